// The save at the end of each interview: the caller's record appended to the
// answer file, and what the caller and the sysop log are told when it could
// not be.
#include "nuxainfo/nuxainfo.h"

#include "door/line.h"

namespace {

// A save that finds, after its flush, that the path names another file (one
// that replaced the file it wrote) writes its record again into that one;
// this many times at most, as each new file is a maintenance run finished.
constexpr int save_tries = 4;

void tell_caller(const char* msg) {
    if (ansi_ok())
        prt(4, 0, 1, msg);
    else // prt would show it on the local console only, and the caller must read it
        outstr(msg);
    nl(1);
}

void report_unsaved(const bbs_paths& bbs, const nuxarec& r, const userrec& caller) {
    tell_caller("Sorry, your answers could not be saved!");
    sysoplog(bbs, std::string("Nuxa Info could not save the answers of ") +
                      nam(&caller, static_cast<std::uint16_t>(r.number)));
}

} // namespace

void note_lock_fallback(const bbs_paths& bbs, const answer_file& f, bool& noted) {
    if (f.fallback() || noted) return;
    noted = true;
    const sh_result& why = f.fallback();
    sysoplog(bbs, "Nuxa Info locks " + sh_printable(f.disk()) + " itself: " + sh_shown(why) +
                      " cannot be created (" + sh_reason(why) + ")");
}

bool savenuxa(const bbs_paths& bbs, const nuxarec& r, const userrec& caller, deadline until) {
    line_hold hold; // a hang-up now must not cut the record in two
    std::string path = answers_path(bbs, answers_fallback::with_cpath);
    sh_result res;
    bool noted = false;
    for (int attempt = 0; attempt < save_tries; ++attempt) {
        answer_file f;
        res = f.open(bbs, path, answer_file::access::write_create, until);
        if (!res) break;
        note_lock_fallback(bbs, f, noted);
        // Saved once the record is flushed to the disk: a close that fails
        // after that is told, and the record counts as saved.
        res = f.append(r);
        if (!res) break;
        if (!f.unflushed()) host_file_unflushed(f.unflushed());
        bool named = f.still_named();
        if (sh_result closed = f.close(); !closed) host_file_error(closed);
        if (named) return true;
    }
    if (res) { // written each time into a file that was replaced at once
        res = sh_failed(path, sh_step::moved, EAGAIN);
    }
    if (!res.busy()) host_file_error(res);
    report_unsaved(bbs, r, caller);
    return false;
}

bool answers_can_be_saved(const bbs_paths& bbs) {
    sh_result r = answers_writable(answers_path(bbs, answers_fallback::with_cpath));
    if (r) return true;
    tell_caller("Sorry, your answers could not be kept!");
    host_file_error(r);
    return false;
}
