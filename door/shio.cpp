// What the door shows of shared files, on the caller's screen and the local
// console.
#include "door/shio.h"

#include "door/colour.h"
#include "door/console.h"
#include "host/userlist.h"
#include "platform/dosfile.h"

#include <cstring>
#include <unistd.h>

namespace {

// Returns -1 as a long, so each wrapper below can hand it straight back in place of a byte count
// or offset.
long sharing_error() {
    prt(4, 0, 1, "SHARING ERROR!");
    nl(1);
    return -1;
}

} // namespace

// Handle -1 never reaches dos_read. The log append relies on this, passing -1 on purpose to show
// the message when its open failed.
long sh_read(int handle, void* buf, unsigned len) {
    return handle == -1 ? sharing_error() : dos_read(handle, buf, len);
}

long sh_write(int handle, const void* buf, unsigned len) {
    return handle == -1 ? sharing_error() : dos_write(handle, buf, len);
}

long sh_lseek(int handle, long offset, int fromwhere) {
    return handle == -1 ? sharing_error() : dos_seek(handle, offset, fromwhere);
}

void host_file_error(const sh_result& r) {
    // A cursor past column 1 means a half-written line, so the report moves to a fresh one; at
    // column 1 no blank line is added.
    if (wherex() != 1) cputs("\r\n");
    cputs(sh_shown(r) + ": " + sh_reason(r) + "\r\n");
}

void host_file_unflushed(const sh_result& r) {
    if (wherex() != 1) cputs("\r\n");
    // Any step other than open is worded as a failed flush.
    std::string what = r.step == sh_step::open ? "its directory can't be opened to be flushed"
                                               : "its directory could not be flushed";
    cputs(sh_full_path(r.path) + ": written, but may not survive a power cut (" + what + ": " +
          std::strerror(r.err) + ")\r\n");
}

void host_file_uncached(const std::string& path, int err) {
    if (wherex() != 1) cputs("\r\n");
    cputs(sh_printable(dos_absolute(path)) + ": NFS refused direct reads and writes (" +
          std::strerror(err) +
          "); this run drops the cached pages of each shared file after each lock "
          "(posix_fadvise) and takes its length from the server (statx) instead\r\n");
}

// ssm passes every read result here unfiltered, so ok, no_list and bad_reclen must stay silent.
void host_file_error(user_read r, const sh_result& why) {
    if (r == user_read::busy || r == user_read::failed) host_file_error(why);
}

// why is taken by reference because ssm fills it in the same call expression that yields c; the
// body reads it afterwards.
void host_file_error(user_change c, const sh_result& why) {
    bool told = c == user_change::busy || c == user_change::failed ||
                c == user_change::not_written || c == user_change::maybe_written ||
                (c == user_change::done && !why);
    if (told) host_file_error(why);
}
