// The save at the end of each interview: the caller's record appended to the
// answer file, and what the caller and the sysop log are told when it could
// not be.
#include "nuxainfo/nuxainfo.h"

#include "platform/line.h"

namespace {

void report_unsaved(const nuxarec& r, const userrec& caller) {
    const char* msg = "Sorry, your answers could not be saved!";
    if (ansi_ok())
        prt(4, 0, 1, msg);
    else // prt would show it on the local console only, and the caller must read it
        outstr(msg);
    nl(1);
    sysoplog(std::string("Nuxa Info could not save the answers of ") +
             nam(&caller, static_cast<std::uint16_t>(r.number)));
}

} // namespace

bool savenuxa(const nuxarec& r, const userrec& caller, deadline until) {
    line_hold hold; // a hang-up now must not cut the record in two
    answer_file f;
    sh_result res = f.open(answers_path(answers_fallback::with_cpath),
                           answer_file::access::write_create, until);
    if (res) {
        // Saved only once the record is on the disk and the file closed.
        res = f.append(r);
        if (sh_result closed = f.close(); res && !closed) res = closed;
    }
    if (res) return true;
    if (!res.busy()) host_file_error(res);
    report_unsaved(r, caller);
    return false;
}
