// Shared file access: opens under a sharing mode that wait a bounded time for
// another process to let the file go, each giving back what happened.
#include "host/share.h"

#include "platform/clock.h"
#include "platform/dosfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The DOS open bits of the access word that the platform takes.
constexpr unsigned access_bits =
    dos_rdonly | dos_wronly | dos_rdwr | dos_creat | dos_trunc | dos_binary;

// Turns the platform's reason into the outcome callers see. A denied open means another process
// holds the file, hence busy, while a lock the system itself turned down is refused. There is no
// default label, so a compiler can warn about a reason added later; until then it counts as
// failed.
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
    case dos_fail::kind:
        return sh_outcome::unfit;
    case dos_fail::other:
        break;
    }
    return sh_outcome::failed;
}

// Opens, waiting for a holder in the kernel until the deadline, or for the
// usual time when there is none. A missing file is never waited for; any
// other failure is tried once more, 10 ms later.
int open_waiting(std::string_view path, unsigned access, unsigned share, unsigned perm,
                 long usual_ms, deadline until, sh_result* r, dos_where* at) {
    // An empty deadline is a marker, not a time, so it is replaced before the platform sees it.
    // The end is fixed once, and the second try below shares it instead of starting a new wait.
    deadline end = until == usual_wait() ? deadline_in(usual_ms) : until;
    dos_fail why = dos_fail::none;
    dos_where local;
    // The platform always gets a place to report to, because the result below needs the disk path
    // even when the caller asked for none.
    dos_where& w = at ? *at : local;
    int h = dos_open(path, access & access_bits, share, perm, &why, end, &w);
    // Saved at once, since dos_exists and the delay may change errno.
    int err = errno;
    // A denied open has already waited its time, and a link or a wrong kind of file would be
    // turned down again. The file must also exist, so a missing one returns without the delay, yet
    // one that has appeared since the first try gets its second.
    if (h < 0 && why != dos_fail::denied && why != dos_fail::link && why != dos_fail::kind &&
        dos_exists(path)) {
        delay_ms(10);
        h = dos_open(path, access & access_bits, share, perm, &why, end, &w);
        err = errno;
    }
    // The result is reset first, so one that is used again keeps nothing from an earlier call.
    // Both paths are set on success too, which lets a later message name the file.
    if (r) {
        *r = sh_result{};
        r->path = std::string(path);
        r->disk = w.path;
        if (h < 0) {
            r->what = outcome_of(why);
            r->step = sh_step::open;
            r->err = err;
            r->link_owner = w.link_owner;
            r->kind = w.kind;
        }
    }
    return h;
}

// What kind of file the mode is, in words.
const char* kind_of(mode_t m) {
    // These tests look at the type bits of the mode alone; the permission bits don't matter.
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    if (S_ISDIR(m)) return "a directory";
    return "not a regular file";
}

} // namespace

// An error number of 0 becomes EIO, so that the words made from it never describe a success. The
// disk path stays empty unless the caller fills it in.
sh_result sh_failed(std::string_view path, sh_step step, int err) {
    sh_result r;
    r.what = sh_outcome::failed;
    r.step = step;
    r.err = err ? err : EIO;
    r.path = std::string(path);
    return r;
}

// ENOENT gives sh_reason its words; only the outcome differs from a plain failure.
sh_result sh_missing(std::string_view path) {
    sh_result r = sh_failed(path, sh_step::open, ENOENT);
    r.what = sh_outcome::missing;
    return r;
}

// A link and an unfit file are explained from their own fields, and every other outcome from its
// error number.
std::string sh_reason(const sh_result& r) {
    if (r.what == sh_outcome::link) {
        // The lookup is skipped for an unknown owner (-1), and a uid without an account is shown
        // as the number alone. getpwuid returns shared storage, so the name is copied into the
        // text at once.
        std::string who = "uid " + std::to_string(r.link_owner);
        if (const passwd* pw =
                r.link_owner >= 0 ? getpwuid(static_cast<uid_t>(r.link_owner)) : nullptr)
            who += " (" + sh_printable(pw->pw_name) + ")";
        return "a link owned by " + who +
               ", who is neither this account, root nor the directory's owner; not followed";
    }
    if (r.what == sh_outcome::unfit) {
        // A kind of 0 marks a regular file that is too large: with size 70000 and limit 65536 the
        // text begins "70000 bytes, more than the 65536".
        if (r.kind != 0)
            return std::string("not a regular file but ") + kind_of(r.kind) + "; not read";
        return std::to_string(r.size) + " bytes, more than the " + std::to_string(r.limit) +
               " such a file may have; not read";
    }
    std::string why = std::strerror(r.err);
    return r.what == sh_outcome::refused ? "can't lock it: " + why : why;
}

int sh_open(std::string_view path, int file_access, unsigned mode, sh_result* r, deadline until,
            dos_where* at) {
    unsigned access = static_cast<unsigned>(file_access);
    // Write permission in mode counts as writing too, so a caller that passes dos_iwrite gets the
    // file exclusively even with a read-only access word.
    bool writes = (access & (dos_wronly | dos_rdwr)) || (mode & dos_iwrite);
    return open_waiting(path, access, writes ? dos_denyall : dos_denywrite, mode, sh_handle_wait_ms,
                        until, r, at);
}

int sh_open1(std::string_view path, int access, sh_result* r, deadline until, dos_where* at) {
    unsigned a = static_cast<unsigned>(access);
    unsigned mode = 0;
    // dos_rdwr sets both permissions. A pure reader gets no dos_iwrite, which is what makes
    // sh_open choose deny-write for it.
    if (a & (dos_wronly | dos_rdwr)) mode |= dos_iwrite;
    if (a & (dos_rdonly | dos_rdwr)) mode |= dos_iread;
    return sh_open(path, access, mode, r, until, at);
}

// On every failure bytes is left empty, so text from an earlier call cannot be taken for this
// file's.
sh_result sh_read_whole(std::string_view path, long limit, std::string& bytes, long usual_ms,
                        deadline until) {
    bytes.clear();
    sh_result r;
    dos_where at;
    dos_handle h(open_waiting(path, dos_rdonly | dos_binary, dos_denywrite, dos_iread, usual_ms,
                              until, &r, &at));
    if (!h) return r;
    // Tested before the buffer is sized, so memory use stays within limit; a file of exactly limit
    // bytes passes. The open's result is reused and keeps its disk path, and its kind of 0 makes
    // sh_reason tell the sizes.
    if (at.length > limit) {
        r.what = sh_outcome::unfit;
        r.step = sh_step::open;
        r.err = EFBIG;
        r.size = at.length;
        r.limit = limit;
        return r;
    }
    // The length the open found, which is within the bound: what a writer
    // adds meanwhile is not read.
    bytes.resize(static_cast<size_t>(std::max(0L, at.length)));
    // The length can't be relied on for what was read: if 5,660 bytes were expected and got is
    // 5,000, bytes is cut to 5,000 and the result is still ok. Callers that need a full record
    // must check the size.
    long got = 0;
    int e = dos_read_at(h.get(), bytes.data(), bytes.size(), 0, &got);
    if (e != 0) {
        bytes.clear();
        // A fresh result has no disk path, so the one the open found is carried over for the
        // message.
        sh_result f = sh_failed(path, sh_step::read, e);
        f.disk = r.disk;
        return f;
    }
    bytes.resize(static_cast<size_t>(got));
    return r;
}

// A relative path is put after the current directory, and an empty one gives that directory
// without a trailing slash. If getcwd fails, the path stays relative.
std::string sh_full_path(std::string_view path) {
    std::string full = dos_path(path);
    if (!full.starts_with('/')) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + (full.empty() ? "" : "/") + full;
    }
    return full;
}

// Prefers the path the open reported, which may differ from the one asked for after a link.
// Cleaning comes last, so it covers the directory part as well.
std::string sh_shown(const sh_result& r) {
    return sh_printable(r.disk.empty() ? sh_full_path(r.path) : dos_absolute(r.disk));
}

// Walks the text one letter at a time. C3 A9 is kept as a two-byte letter, C2 85 becomes a single
// '?', and a lone 9B becomes '?'.
std::string sh_printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += b < 32 || b == 127 ? '?' : static_cast<char>(b);
            ++i;
            continue;
        }
        // A whole UTF-8 letter stays; a C1 control in UTF-8 (U+0080 to
        // U+009F) and any byte of no letter become '?'.
        size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
        // The length is tested first, so a letter cut off by the end of the text is not whole and
        // the loop below never reads past it.
        bool whole = n > 0 && i + n <= s.size();
        for (size_t k = 1; whole && k < n; ++k)
            whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (whole && n == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            out += '?';
            i += 2;
            continue;
        }
        if (whole) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // A stray byte from 0xA0 up stays as it is, so the output need not be valid UTF-8.
            // Only one byte is passed over, and the next is judged afresh: in C3 41 the 'A'
            // survives.
            out += b >= 0xA0 ? static_cast<char>(b) : '?';
            ++i;
        }
    }
    return out;
}

// The fixed return value lets a caller write h = sh_close(h), after which a second close does
// nothing.
int sh_close(int f) {
    if (f != -1) dos_close(f);
    return -1;
}

shstream fsh_open(std::string_view path, std::string_view mode, sh_result* r) {
    if (mode != "r" && mode != "rt") { // the only stream the kit reads
        if (r) *r = sh_failed(path, sh_step::open, EINVAL);
        return nullptr;
    }
    // The empty deadline selects the usual time, here the longer one for streams. Calling
    // open_waiting directly keeps the deny-write mode; through sh_open the dos_iwrite in this
    // permission word would make the open exclusive.
    int h = open_waiting(path, dos_rdonly, dos_denywrite, dos_iread | dos_iwrite, sh_stream_wait_ms,
                         {}, r, nullptr);
    if (h < 0) return nullptr;
    return std::make_unique<textstream>(h);
}

// Destroying the stream is all that happens here; an f that is already empty is left as it is.
void fsh_close(shstream& f) {
    f.reset();
}

long filelength(int handle) {
    return dos_length(handle);
}
