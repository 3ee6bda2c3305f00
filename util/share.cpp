// Shared file access: opens under a sharing mode that wait a bounded time for
// another process to let the file go, each giving back what happened.
#include "util/share.h"

#include "platform/clock.h"
#include "platform/dosfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The DOS open bits of the access word that the platform takes.
constexpr unsigned access_bits =
    dos_rdonly | dos_wronly | dos_rdwr | dos_creat | dos_trunc | dos_binary | dos_own_links;

sh_outcome outcome_of(dos_fail why) {
    switch (why) {
    case dos_fail::none:
        return sh_outcome::ok;
    case dos_fail::missing:
        return sh_outcome::missing;
    case dos_fail::denied:
        return sh_outcome::busy;
    case dos_fail::lock:
        return sh_outcome::refused;
    case dos_fail::link:
        return sh_outcome::link;
    case dos_fail::other:
        break;
    }
    return sh_outcome::failed;
}

// Opens, waiting for a holder in the kernel until the deadline, or for the
// usual time when there is none. A missing file is never waited for; any
// other failure is tried once more, 10 ms later.
int open_waiting(std::string_view path, unsigned access, unsigned share, unsigned perm,
                 long usual_ms, deadline until, sh_result* r) {
    deadline end = until == deadline{} ? deadline_in(usual_ms) : until;
    dos_fail why = dos_fail::none;
    int h = dos_open(path, access & access_bits, share, perm, &why, end);
    int err = errno;
    if (h < 0 && why != dos_fail::denied && why != dos_fail::link && dos_exists(path)) {
        delay_ms(10);
        h = dos_open(path, access & access_bits, share, perm, &why, end);
        err = errno;
    }
    if (r) {
        *r = sh_result{};
        r->path = std::string(path);
        if (h < 0) {
            r->what = outcome_of(why);
            r->step = sh_step::open;
            r->err = err;
        }
    }
    return h;
}

} // namespace

sh_result sh_failed(std::string_view path, sh_step step, int err) {
    return {sh_outcome::failed, step, err ? err : EIO, std::string(path)};
}

std::string sh_reason(const sh_result& r) {
    if (r.what == sh_outcome::link)
        return "a link that another user made in a directory others may write to; not followed";
    std::string why = std::strerror(r.err);
    return r.what == sh_outcome::refused ? "can't lock it: " + why : why;
}

int sh_open(std::string_view path, int file_access, unsigned mode, sh_result* r, deadline until) {
    unsigned access = static_cast<unsigned>(file_access);
    bool writes = (access & (dos_wronly | dos_rdwr)) || (mode & dos_iwrite);
    return open_waiting(path, access, writes ? dos_denyall : dos_denywrite, mode, sh_handle_wait_ms,
                        until, r);
}

int sh_open1(std::string_view path, int access, sh_result* r, deadline until) {
    unsigned a = static_cast<unsigned>(access);
    unsigned mode = 0;
    if (a & (dos_wronly | dos_rdwr)) mode |= dos_iwrite;
    if (a & (dos_rdonly | dos_rdwr)) mode |= dos_iread;
    return sh_open(path, access, mode, r, until);
}

int sh_close(int f) {
    if (f != -1) dos_close(f);
    return -1;
}

shstream fsh_open(std::string_view path, std::string_view mode, sh_result* r) {
    if (mode != "r" && mode != "rt") { // the only stream the kit reads
        if (r) *r = sh_failed(path, sh_step::open, EINVAL);
        return nullptr;
    }
    int h = open_waiting(path, dos_rdonly, dos_denywrite, dos_iread | dos_iwrite, sh_stream_wait_ms,
                         {}, r);
    if (h < 0) return nullptr;
    return std::make_unique<textstream>(h);
}

void fsh_close(shstream& f) {
    f.reset();
}

long filelength(int handle) {
    return dos_length(handle);
}
