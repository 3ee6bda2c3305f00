// Shared file access: opens under a DOS sharing mode that wait a bounded time
// for another process to let the file go, and the result every operation on
// a shared file gives back: what happened, at which step, and why.
#pragma once

#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/textstream.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

// What happened: ok; busy, another process held the file past the wait;
// missing, the file (or its directory) is not there; refused, the system
// refused the lock itself (no lock service on a network mount); link, a
// symbolic link whose owner is neither this account, root nor the owner of
// its directory, not followed (see dos_open); unfit, not a regular file,
// or larger than its reader allows; failed, any other error.
enum class sh_outcome { ok, busy, missing, refused, link, unfit, failed };

// The step of an operation that failed.
enum class sh_step {
    none,
    open,
    length,
    read,
    write,
    flush,
    close,
    create,
    mode,
    moved,
    rename,
    dirsync
};

// The result of an operation on a shared file: the outcome, the step that
// failed, the system's error number, and the file (as a DOS path); from an
// open, also the file as it is on the disk (its absolute Linux path, after
// any link followed, or the path of the link refused), and what made it
// unfit or the link's owner.
struct sh_result {
    sh_outcome what = sh_outcome::ok;
    sh_step step = sh_step::none;
    int err = 0;
    std::string path;
    std::string disk;           // empty when the open did not say
    long link_owner = -1;       // link: the uid of the link's owner
    mode_t kind = 0;            // unfit: what the file is (st_mode), 0 for one too large
    long size = -1, limit = -1; // unfit: the size of a file too large, and the bound

    explicit operator bool() const { return what == sh_outcome::ok; }
    bool busy() const { return what == sh_outcome::busy; }
};

// A step that failed on the file at path with the system's error number.
sh_result sh_failed(std::string_view path, sh_step step, int err);
// A file not found at path.
sh_result sh_missing(std::string_view path);

// Why it failed, in words for the sysop: the system's reason, after "can't
// lock it: " when the lock was refused; for a link, whose it is; for a
// file that is unfit, what it is or how large.
std::string sh_reason(const sh_result& r);

// The file of a result as it is on the disk, for a message: the absolute
// Linux path opened or looked for, with any control byte shown as '?'.
std::string sh_shown(const sh_result& r);

// How long an open waits for a holder when its caller has no budget of its
// own (usual_wait(), below):
// about as long as the DOS schedule took (51 waits of 10 ms for handles,
// 100 for streams).
inline constexpr long sh_handle_wait_ms = 510;
inline constexpr long sh_stream_wait_ms = 1000;

// The deadline of a caller with no budget of its own: each open of the
// operation waits for a node that holds its file the usual time
// (sh_handle_wait_ms, about half a second; sh_read_whole its usual_ms),
// each from its own start. The calls of this header take it so, and those
// built on them (the user list, the sysop log and short messages, the
// host's configuration); it lies long in the past, so to a platform call it
// is no wait.
inline constexpr deadline usual_wait() {
    return deadline{};
}

// An operation that waits for a node that holds its file (op(deadline): an
// open, or a read of the user list), run with the usual half second first
// (or until `until`, when that is sooner) and, when busy(result) says the
// file stayed held and `until` is still ahead, once more until `until`,
// after told() has told the wait. The last result.
template <typename Op, typename Busy, typename Told>
auto sh_patient(deadline until, Op op, Busy busy, Told told) {
    auto r = op(std::min(deadline_in(sh_handle_wait_ms), until));
    if (!busy(r) || std::chrono::steady_clock::now() >= until) return r;
    told();
    return op(until);
}

// Opens with the DOS access word and permission word (dos_* in
// platform/dosfile.h): exclusive when it writes, deny-write when it only
// reads. A file another process holds is waited for until `until`, about
// half a second with usual_wait() (a deadline that has passed, no_wait(),
// still takes a lock that is free); a missing one not at all; any other
// failure is tried once more, 10 ms later. The handle, or -1; *r (when
// given) says what happened.
// *at (when given) says where the file was found (see dos_open).
int sh_open(std::string_view path, int file_access, unsigned mode, sh_result* r, deadline until,
            dos_where* at = nullptr);
// sh_open with the permission word that the access word implies.
int sh_open1(std::string_view path, int access, sh_result* r, deadline until,
             dos_where* at = nullptr);

// The bounds of the host files that are read whole: a drop file (CHAIN.TXT
// or DOOR32.SYS, under 1 KB as the hosts write them), CONFIG.DAT (5,660
// bytes; 6,228 on hosts converted from later versions), STATUS.DAT (247
// bytes, a few hundred on later versions) and a host's config.json (some
// tens of KB).
inline constexpr long chain_limit = 16 * 1024;
inline constexpr long config_limit = 64 * 1024;
inline constexpr long status_limit = 16 * 1024;
inline constexpr long json_limit = 1024 * 1024;

// Reads a host file whole into bytes: opened as a reader opens it (a
// deny-write lock, a holder waited for as sh_open waits, `usual_ms` with
// usual_wait()), never waiting on a FIFO, refused at once when it is
// not a regular file or is larger than limit bytes (unfit, with what it is
// or its size). ok, or what happened.
sh_result sh_read_whole(std::string_view path, long limit, std::string& bytes, long usual_ms,
                        deadline until);
// Closes f unless it is -1; always returns -1.
int sh_close(int f);
// A text stream for reading ("r"), deny-write; a holder is waited for about
// a second. No stream when it cannot be opened; *r says why.
shstream fsh_open(std::string_view path, std::string_view mode, sh_result* r = nullptr);
// Closes the stream and leaves f empty.
void fsh_close(shstream& f);
// Length of an open file, -1 for a handle that is not open.
long filelength(int handle);

// The origins of a seek (the DOS and lseek numbering).
inline constexpr int seek_start = 0, seek_current = 1, seek_end = 2;

// The full Linux path of a DOS path, as the local console names files.
std::string sh_full_path(std::string_view path);

// A text for a terminal or a log with every control byte (0 to 31 and 127)
// shown as '?', and a byte 0x80 to 0x9F as '?' too unless it belongs to a
// UTF-8 letter (a C1 control in UTF-8 is shown as '?' as well): a name or a
// path from a host file never reaches a terminal as a control.
std::string sh_printable(std::string_view s);
