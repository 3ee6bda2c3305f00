// The answer file NUXADATA.DAT: the record layout, where the file and its
// scratch and lock files are, the open and the lock that every user of the
// file shares, and the append at the end of each interview.
#include "nuxainfo/nuxainfo.h"

#include "platform/dosfile.h"
#include "platform/line.h"
#include "platform/replace.h"

#include <cerrno>

nuxarec nuxa;
long answers_wait_ms = 30000;
bool answers_unsaved = false;

#define AT(field, off) static_assert(offsetof(nuxarec, field) == (off), "nuxarec." #field)
static_assert(sizeof(nuxarec) == nuxa_size);
AT(alias, 0);
AT(name, 31);
AT(number, 52);
AT(occupation, 54);
AT(sysop, 85);
AT(bbsname, 86);
AT(bbsphone, 117);
AT(law, 130);
AT(nuxa1, 131);
AT(nuxa2, 208);
AT(nuxa3, 285);
AT(sl, 362);
AT(dsl, 363);
#undef AT

constexpr std::string_view answers_name = "NUXADATA.DAT";

// The answers include who is with the law: a new file is for the BBS's own
// account and group only.
constexpr mode_t answers_mode = 0660;

namespace {

// The file called name in the answer file's directory: every path of the
// answer file ends in its name, which name takes the place of.
std::string beside(std::string_view path, std::string_view name) {
    path.remove_suffix(answers_name.size());
    return std::string(path) + std::string(name);
}

// An interview must not lose its answers, nor the reader take a busy file for
// an empty one, because a node holds the file for a while: keep trying, but
// only while the file is there and locked; any other failure is final at once.
// The sysop is told of a wait under the answer file's name.
int open_patient(const std::string& path, unsigned access, bool tell, const std::string& shown) {
    int h = sh_open1(path, static_cast<int>(access));
    if (h >= 0 || !sh_busy()) return h;
    if (tell) {
        prt(14, 0, 0, "Waiting for " + shown + ", another node is using it...");
        nl(1);
        line_flush();
    }
    sh_patience patient(answers_wait_ms);
    return sh_open1(path, static_cast<int>(access));
}

// A failure other than a file that stayed busy, on the local console with
// the path and the reason; errno is kept.
void tell_failure(const std::string& path, int err) {
    if (sh_busy()) return;
    host_file_error(path, err);
    errno = err;
}

} // namespace

std::string answers_path(answers_fallback when, bool* found) {
    return host_path(gettext(syscfg.datadir), answers_name, when == answers_fallback::with_cpath,
                     found);
}

std::string answers_scratch_path(std::string_view path) {
    return beside(path, "TEMPDATA.DAT");
}

std::string answers_lock_path(std::string_view path) {
    return beside(path, "NUXADATA.LCK");
}

int open_answers(const std::string& path, unsigned access, bool tell) {
    if (access & dos_creat) create_new(path, answers_mode); // the open tells what failed
    int h = open_patient(path, access, tell, path);
    if (h < 0) tell_failure(path, sh_errno());
    return h;
}

dos_handle lock_answers(const std::string& path, bool tell) {
    std::string lock = answers_lock_path(path);
    int made = create_like(lock, path, answers_mode);
    int e = errno;
    dos_handle h(open_patient(lock, dos_rdwr | dos_binary, tell, path));
    if (!h) tell_failure(lock, made == 0 ? sh_errno() : e); // why it is not there, if it is not
    return h;
}

namespace {

void report_unsaved() {
    answers_unsaved = true;
    const char* msg = "Sorry, your answers could not be saved!";
    if (ansi_ok())
        prt(4, 0, 1, msg);
    else // prt would show it on the local console only, and the caller must read it
        outstr(msg);
    nl(1);
    sysoplog(std::string("Nuxa Info could not save the answers of ") +
             nam(&thisuser, static_cast<std::uint16_t>(nuxa.number)));
}

} // namespace

void savenuxa() {
    line_hold hold; // a hang-up now must not cut the record in two
    std::string path = answers_path(answers_fallback::with_cpath);
    bool saved = false;
    if (dos_handle writers = lock_answers(path, false)) {
        dos_handle h(open_answers(path, dos_rdwr | dos_creat | dos_binary, false));
        if (h) {
            // At the end of the last whole record: a partial record that a
            // killed writer left behind is overwritten, never built on. A
            // length that cannot be taken is a failure, never a reason to
            // write at 0. Saved only once the record is on the disk.
            long length = filelength(h.get());
            long pos = length < 0 ? -1 : record_offset(length / nuxa_size);
            errno = 0;
            saved = pos >= 0 && sh_lseek(h.get(), pos, seek_start) == pos &&
                    sh_write(h.get(), &nuxa, sizeof nuxa) == nuxa_size && dos_commit(h.get()) == 0;
            int e = errno;
            if (!saved && pos >= 0) dos_chsize(h.get(), pos); // no partial record left behind
            // Flushed above already: the close is checked, not flushed again.
            if (dos_close(h.release()) != 0 && saved) {
                saved = false;
                e = errno;
            }
            if (!saved) host_file_error(path, e ? e : EIO);
        }
    }
    if (!saved) report_unsaved();
}
