// DOS file services on POSIX.
//
// Sharing modes as locks
// ----------------------
// A DOS open names a sharing mode, and the system refuses any other open that
// conflicts with it. Linux has no such thing, so every open that names a mode
// takes a whole-file advisory lock right after open(2):
//
//   deny read and write (0x10)  ->  write lock (F_WRLCK)
//   deny write (0x20)           ->  read lock  (F_RDLCK)
//
// A conflicting lock on a local file system is waited for in the kernel
// (F_OFD_SETLKW), for as long as the caller allows: the kernel hands the
// lock over the moment its holder lets go, where polling would find it only
// at the next try and could keep missing it while readers come and go. The
// end of the allowance is a timer signal that interrupts the wait; the timer
// repeats every few milliseconds after that, so a signal that comes just
// before the wait starts cannot leave it blocked. On a network file system
// the wait is tries of our own instead (see take_lock): there the kernel
// does not hand a lock over at once. When the allowance runs out, the open
// fails with "access denied": the descriptor is closed again and the caller
// decides what comes next. A write lock needs a descriptor open for
// writing, which every exclusive open of the program is.
//
// The locks are open-file-description locks (F_OFD_SETLK), not classic POSIX
// record locks. Classic locks belong to the process: a second open of the same
// file in the same process would not conflict with the first, and closing any
// descriptor of the file would silently drop every lock the process holds on
// it. OFD locks belong to the open file itself, so two opens in one process
// conflict just as two processes do, and a lock lives exactly as long as its
// handle. They still conflict with the classic locks of other programs.
//
// Files replaced by rename
// ------------------------
// Maintenance replaces the answer file by renaming a new file over it. A
// process that opened the old file and waited for its lock would otherwise
// end up holding a file that no longer has a name. So once the lock is
// taken, the path is opened a second time and the two descriptors are
// compared (device and inode); when they differ, the open starts over and
// gets the file that the name now stands for. A second open, not a stat: an
// NFS client may answer a stat of the path from its attribute cache for a
// minute, but asks the server again at every open. Not always, though: an
// NFSv4.1 client that another client renamed a file over may still look the
// name up in its own cache and open the old file again (whose attributes then
// read ESTALE), until it has checked the directory itself with the server.
// So the directory is opened and closed first, which makes the client do
// that, and a stale handle on either side of the compare means "moved":
// start over, never "the same". All that is for the file systems whose
// client keeps names and attributes of its own: which file system a file is
// on is asked once per device (fstatfs), and on a local one (ext4, xfs,
// btrfs, tmpfs and the like) the path is compared with a stat, which the
// kernel answers from the directory as it is now.
//
// A lock refused for any reason but another holder (ENOLCK from an NFS mount
// whose lock service is not running) fails the open at once as "lock", with
// the system's reason in errno, so that the caller can say what is wrong.
//
// Links
// -----
// Another local account may put a symbolic link where a file of the BBS is
// opened, and the open would read or write through it a file of their
// choosing. So a link at the last part of a path is followed only when it
// belongs to the account the program runs as, to root, or to the owner of
// the directory the link is in (the kernel's protected_symlinks rule, taken
// to every directory and every file). The check and the use are about one
// and the same object: the directory is opened (links above the last part
// are followed as always: they are the sysop's), the last part is opened
// relative to it without following it (O_NOFOLLOW), and only when that
// meets a link is the link itself opened (O_PATH), its owner looked at on
// that descriptor, and its contents read from it (readlinkat), so that a
// link swapped for another meanwhile is never followed unlooked at. Its
// target is opened the same way, relative to the link's directory. The
// directory and the final name are kept for the caller (dos_where), which
// renames within that directory later.
//
// Only regular files are opened: every open says O_NONBLOCK, so a FIFO
// never keeps it waiting, and anything but a regular file is refused once
// opened, before anything is read.
//
// Truncation (0x0200) is done only after the lock is held, never by open(2),
// so an open that is refused cannot empty a file somebody else is using.
#include "platform/dosfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

long opens = 0;
long lock_waits = 0;
void (*before_wait)() = nullptr;

void on_alarm(int) {}

// The wait's end: SIGALRM, caught without SA_RESTART so the blocked fcntl
// returns EINTR. Armed for the remaining time, then every 5 ms until
// disarmed; unblocked meanwhile. The handler stays once installed, so an
// alarm still pending after the wait can never end the program.
class lock_timer {
  public:
    explicit lock_timer(steady::duration left) {
        static bool installed = false;
        if (!installed) {
            struct sigaction sa {};
            sa.sa_handler = on_alarm;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGALRM, &sa, nullptr);
            installed = true;
        }
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &alarm, &old_mask_);
        auto us = std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
        struct itimerval t {};
        t.it_value.tv_sec = static_cast<time_t>(us / 1000000);
        t.it_value.tv_usec = static_cast<suseconds_t>(us % 1000000);
        t.it_interval.tv_usec = 5000;
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    ~lock_timer() {
        struct itimerval off {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    lock_timer(const lock_timer&) = delete;
    lock_timer& operator=(const lock_timer&) = delete;

  private:
    sigset_t old_mask_;
};

// Takes a whole-file lock of the type, waiting for a holder until the
// deadline. -1 with errno EAGAIN when the lock stayed held. On a network
// file system (poll) the wait is a try of our own every few milliseconds,
// the pause growing to a tenth of a second: a waiting request there is
// the server's to grant later (NFSv3's lock manager, by a call back to the
// client) or the client's to try again after a pause that grows to 30
// seconds (NFSv4), so a lock let go can stay untaken for longer than a
// whole allowance, and a request given up at the deadline is one more for
// the server to undo. The pause differs from process to process, so that
// waiters do not try in step.
int take_lock(int fd, short type, deadline until, bool poll) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return -1;
    if (steady::now() >= until) {
        errno = EAGAIN;
        return -1;
    }
    ++lock_waits;
    if (before_wait) before_wait();
    if (poll) {
        for (long pause_us = 2000 + getpid() % 1000;; pause_us = std::min(pause_us * 2, 100000L)) {
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(until - steady::now());
            if (left.count() <= 0) {
                errno = EAGAIN;
                return -1;
            }
            long us = std::min<long>(pause_us, static_cast<long>(left.count()));
            struct timespec ts {
                us / 1000000, (us % 1000000) * 1000
            };
            nanosleep(&ts, nullptr);
            if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
            if (errno != EAGAIN && errno != EACCES) return -1;
        }
    }
    lock_timer timer(until - steady::now());
    for (;;) {
        if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) return 0;
        if (errno != EINTR) return -1;
        if (steady::now() >= until) {
            errno = EAGAIN;
            return -1;
        }
    }
}

// Closes fd after a failure of the open in progress: the reason, taken
// before the close may change errno.
int close_failed(int fd) {
    int e = errno;
    close(fd);
    return e;
}

// A path as directory and last part ("." for a path with no directory).
void split_path(std::string_view p, std::string& dir, std::string& last) {
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) {
        dir = ".";
        last = std::string(p);
    } else {
        dir = slash == 0 ? "/" : std::string(p.substr(0, slash));
        last = std::string(p.substr(slash + 1));
    }
}

std::string join(const std::string& dir, std::string_view name);

} // namespace

std::string dos_absolute(const std::string& p) {
    if (p.starts_with('/')) return p;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return p;
    std::string_view rest = p;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    return join(cwd, rest == "." ? std::string_view() : rest);
}

namespace {

// How deep links may lead from one path.
constexpr int max_links = 8;

// Opens the last part of the Linux path with flags (O_PATH for a look
// only), following a link only as dos_open says: the descriptor, or -1
// with errno, ELOOP and at.link_owner set for a link refused. at gets the
// last name looked at and its path, also when the open failed, and with
// want_dir (or after a link) the directory that name is in (empty when it
// is not there). A path with no link at its end, the common case, costs
// one open; the directory is opened only when asked for, and then checked
// to hold the file opened under its name.
int open_last(const std::string& path, int flags, mode_t mode, dos_where& at,
              bool want_dir = false) {
    std::string dir, last;
    split_path(path, dir, last);
    at.link_owner = -1;
    if (!(flags & O_PATH) && !last.empty()) {
        int fd = openat(AT_FDCWD, path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        int e = errno;
        if (fd >= 0 || e != ELOOP) {
            at.path = path;
            at.name = last;
            at.dir.reset();
            if (!want_dir) return fd;
            at.dir = dos_handle(openat(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            struct stat held, named;
            if (fd < 0 || (at.dir && fstat(fd, &held) == 0 &&
                           fstatat(at.dir.get(), last.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                           held.st_dev == named.st_dev && held.st_ino == named.st_ino)) {
                errno = e;
                return fd;
            }
            close(fd); // the directory changed meanwhile: the careful way
        }
    }
    dos_handle d(openat(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string shown_dir = dir;
    auto stop = [&](int fd) {
        int e = errno;
        at.path = shown_dir == "." ? last : join(shown_dir, last);
        at.name = last;
        at.dir = std::move(d);
        errno = e;
        return fd;
    };
    for (int links = 0;;) {
        if (!d) return stop(-1);
        int fd = -1;
        if (last.empty())
            errno = EISDIR;
        else
            fd = openat(d.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        dos_handle link;
        struct stat l;
        if (fd >= 0) {
            // A look (O_PATH) opens a link itself rather than failing.
            if (!(flags & O_PATH) || fstat(fd, &l) != 0 || !S_ISLNK(l.st_mode)) return stop(fd);
            link = dos_handle(fd);
        } else if (errno == ELOOP) {
            link = dos_handle(openat(d.get(), last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!link) {
                if (errno == ENOENT && ++links <= max_links) continue; // gone meanwhile: again
                return stop(-1);
            }
        } else {
            return stop(-1);
        }
        struct stat ds;
        if (fstat(link.get(), &l) != 0 || fstat(d.get(), &ds) != 0) return stop(-1);
        if (++links > max_links) {
            errno = ELOOP;
            return stop(-1);
        }
        if (!S_ISLNK(l.st_mode)) continue; // a file took the link's place meanwhile: open it
        if (l.st_uid != geteuid() && l.st_uid != 0 && l.st_uid != ds.st_uid) {
            stop(-1);
            at.link_owner = static_cast<long>(l.st_uid);
            errno = ELOOP;
            return -1;
        }
        // The contents of the very link approved.
        char buf[PATH_MAX];
        ssize_t n = readlinkat(link.get(), "", buf, sizeof buf);
        if (n < 0) return stop(-1);
        if (n == 0 || static_cast<size_t>(n) == sizeof buf) {
            errno = n == 0 ? ENOENT : ENAMETOOLONG;
            return stop(-1);
        }
        std::string target(buf, static_cast<size_t>(n));
        std::string tdir;
        split_path(target, tdir, last);
        if (target.find('/') == std::string::npos) continue; // beside the link
        bool absolute = target.starts_with('/');
        d = dos_handle(
            openat(absolute ? AT_FDCWD : d.get(), tdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        shown_dir = absolute || shown_dir == "." ? tdir : join(shown_dir, tdir);
    }
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool same_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// DOS wildcards: * any run of characters, ? any one character, no case.
bool wild_match(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || lower(pat[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

// Opens and closes the directory of path, so that an NFS client checks the
// directory with the server and forgets names it has cached from before a
// rename by another client. Nothing to do where that fails: the open that
// follows tells.
void revalidate_dir(const std::string& path) {
    int d = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d != -1) close(d);
}

// What a file system is to the opens and checks: local, where the kernel
// answers from the disk as it is now; NFS, a network file system whose
// client may answer from its cache, and whose files are read and written
// past that cache (see dos_open); or another network one (SMB, FUSE, 9p,
// Ceph and the like, and any this list does not know), treated as careful
// as NFS for names but read and written as it is.
enum class fs_kind : char { local, nfs, network };

// The kind of each device met in this run: asked once per device
// (fstatfs), since the answer cannot change while the device stays mounted.
std::map<dev_t, fs_kind> device_kinds;
// The kind of each directory a file was opened in, so that the next open
// there can ask for what the file system needs from the open itself.
std::map<std::string, fs_kind, std::less<>> directory_kinds;
bool network_met = false; // a network file system was met in this run

fs_kind fs_kind_of(int fd, dev_t dev) {
    if (auto it = device_kinds.find(dev); it != device_kinds.end()) return it->second;
    struct statfs fs;
    if (fstatfs(fd, &fs) == -1) return fs_kind::network; // not known: the careful way, not kept
    // The local file systems a BBS directory is kept on; anything else
    // (NFS 0x6969, SMB and CIFS, FUSE, 9p, Ceph, AFS and others) is treated
    // as a network one.
    static constexpr unsigned long local[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // xfs
        0x9123683E, // btrfs
        0x01021994, // tmpfs
        0xF2F52010, // f2fs
        0x2FC12FC1, // zfs
        0x794C7630, // overlayfs
        0x3153464A, // jfs
        0x52654973, // reiserfs
        0x4D44,     // vfat
        0x2011BAB0, // exfat
        0x5346544E, // ntfs3
        0x858458F6, // ramfs
    };
    constexpr unsigned long nfs_magic = 0x6969;
    auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    fs_kind kind = type == nfs_magic ? fs_kind::nfs
                   : std::find(std::begin(local), std::end(local), type) == std::end(local)
                       ? fs_kind::network
                       : fs_kind::local;
    device_kinds[dev] = kind;
    if (kind != fs_kind::local) network_met = true;
    return kind;
}

// Whether a lock on the file system is waited for by tries of our own
// rather than in the kernel (see take_lock).
bool polls(fs_kind kind) {
    return kind != fs_kind::local;
}

// Whether the file open as fd (on device dev) is on a file system whose
// client may answer for a name from what it cached: NFS and the other
// network and cluster file systems, and any the list above does not know.
// On the local file systems a stat of the path is the directory's own
// answer, so the moved-file check needs no directory check first.
bool network_fs(int fd, dev_t dev) {
    return fs_kind_of(fd, dev) != fs_kind::local;
}

// What is known, before an open, of the file system of the directory dir:
// what an open there found, else (only in a run that met a network file
// system, so that a run on local disks makes no call for it) the kind of
// the device that the directory is on when that device is known. A look
// that asks the client for nothing: no attributes fetched again.
fs_kind directory_kind(const std::string& dir) {
    if (auto it = directory_kinds.find(dir); it != directory_kinds.end()) return it->second;
    if (!network_met) return fs_kind::local;
    struct statx sx;
    if (statx(AT_FDCWD, dir.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE, &sx) != 0)
        return fs_kind::local;
    auto it = device_kinds.find(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    return it == device_kinds.end() ? fs_kind::local : it->second;
}

// Told once in a run when the NFS client refuses direct reads and writes.
void (*direct_refused_hook)(const std::string& path, int err) = nullptr;
bool direct_refused = false;

void tell_direct_refused(const std::string& path, int err) {
    if (direct_refused) return;
    direct_refused = true;
    if (direct_refused_hook) direct_refused_hook(path, err);
}

// What a file read and written through the client's cache needs after each
// lock when direct reads and writes were refused: its cached pages dropped
// (posix_fadvise DONTNEED), so that every read asks the server, and its
// attributes fetched from the server (statx with AT_STATX_FORCE_SYNC), so
// that its length is the server's.
void drop_cache(int fd) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    struct statx sx;
    statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx);
}

// Whether the NFS file open as fd goes past the client's cache, and when it
// does not (open_flags are those it was opened with), makes it: direct reads
// and writes (O_DIRECT, which NFS takes at any offset and length), else the
// cache dropped after each lock. True when the cache must be dropped after
// each lock.
bool go_direct(int fd, int open_flags, const std::string& path) {
    if (open_flags & O_DIRECT) return false;
    if (direct_refused) return true;
    // F_SETFL sets the status flags whole: the open's O_NONBLOCK stays.
    if (fcntl(fd, F_SETFL, (open_flags & O_NONBLOCK) | O_DIRECT) == 0) return false;
    tell_direct_refused(path, errno);
    return true;
}

// The moved-file check: what path names now, against the file that held
// (an fstat of the open file, or at least its device and inode) describes,
// its last part followed only as dos_open follows it. same when it is that
// file; other when it names another file, or when the path's file reads as
// a stale handle (a file replaced by another client); none when nothing is
// there; unknown with errno when that cannot be told, ELOOP for a link there
// now that would be refused (another account's, which tells nothing about
// where the file open here went). On a local file system a look at the path
// is the directory's own answer: one fstatat (lstat) of the path, unless a
// link is there. On any other the directory is checked with the server first,
// since its client may answer a stat, or even an open of a name it has
// cached, from before another client's rename: the directory's open and
// close fetch its attributes again, and a directory that changed makes the
// client look its names up again. Then one look at the name that fetches no
// attributes of the file (statx with AT_STATX_DONT_SYNC, for its type and
// inode only): on NFS one round trip to the server when the directory did
// not change, two when it did. A link there is opened again (with
// open_flags) and followed as dos_open follows it.
dos_named_result named_now(const std::string& path, const struct stat& held, bool network,
                           int open_flags, bool dir_checked = false) {
    struct stat named;
    dos_where at;
    auto compare = [&]() -> dos_named_result {
        return {named.st_dev == held.st_dev && named.st_ino == held.st_ino ? dos_named::same
                                                                           : dos_named::other,
                0};
    };
    auto unknown = [](int err) -> dos_named_result { return {dos_named::unknown, err}; };
    if (!network) {
        // One look at the path itself; only a link there takes the walk.
        if (lstat(path.c_str(), &named) != 0)
            return errno == ENOENT ? dos_named_result{dos_named::none, 0} : unknown(errno);
        if (S_ISLNK(named.st_mode)) {
            int fd = open_last(path, O_PATH, 0, at);
            int e = fd == -1 && at.link_owner >= 0 ? ELOOP : errno;
            if (fd == -1) return e == ENOENT ? dos_named_result{dos_named::none, 0} : unknown(e);
            bool seen = fstat(fd, &named) == 0;
            e = errno;
            close(fd);
            if (!seen) return unknown(e);
        }
        return compare();
    }
    // The directory checked with the server, then a look at the name that
    // asks for nothing but the entry: when the directory changed, the
    // client looks the name up again; when it did not, the entry it has is
    // the server's. No attributes of the file are fetched.
    if (!dir_checked) revalidate_dir(path);
    auto failed = [&](int e) -> dos_named_result {
        return e == ENOENT   ? dos_named_result{dos_named::none, 0}
               : e == ESTALE ? dos_named_result{dos_named::other, 0}
                             : unknown(e);
    };
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_INO, &sx) != 0)
        return failed(errno);
    if (S_ISLNK(sx.stx_mode)) {
        int again = open_last(path, open_flags, 0, at);
        if (again == -1) return failed(at.link_owner >= 0 ? ELOOP : errno);
        // A fresh descriptor that cannot be looked at is no sign of this file.
        bool seen = fstat(again, &named) == 0;
        close(again);
        return seen ? compare() : dos_named_result{dos_named::other, 0};
    }
    named.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    named.st_ino = sx.stx_ino;
    return compare();
}

// The same as 1 (that file), 0 (another or none) or -1 (not known, err why).
dos_check names_now(const std::string& path, const struct stat& held, bool network,
                    int open_flags) {
    dos_named_result r = named_now(path, held, network, open_flags);
    switch (r.is) {
    case dos_named::same:
        return {1, 0};
    case dos_named::unknown:
        return {-1, r.err};
    default:
        return {0, 0};
    }
}

std::string join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

// The entries of dir that satisfy the test, sorted byte-wise; *opened tells
// whether the directory could be read at all, *kinds (when given) gets
// those of them that the directory shows as files ('f') or directories
// ('d'), and *as_read (when given) the directory's own status as it was
// read (st_ino 0 when that is not known).
template <typename Test>
std::vector<std::string> entries(const std::string& dir, Test test, bool* opened = nullptr,
                                 std::vector<std::pair<std::string, char>>* kinds = nullptr,
                                 struct stat* as_read = nullptr, fs_kind* on = nullptr) {
    std::vector<std::string> found;
    // The directory's entries straight from the kernel: one open, the
    // reads, one close (and the one fstat that as_read asks for).
    int d = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (opened) *opened = d >= 0;
    if (as_read) *as_read = {};
    if (on) *on = fs_kind::network;
    if (d < 0) return found;
    if (as_read && fstat(d, as_read) != 0) *as_read = {};
    if (on && as_read && as_read->st_ino != 0) *on = fs_kind_of(d, as_read->st_dev);
    alignas(struct dirent64) char buf[32768];
    for (;;) {
        ssize_t n;
        do n = getdents64(d, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            // A scan cut short shows only some names: it is no listing to
            // keep, nor one that tells a name is missing.
            if (opened) *opened = false;
            if (as_read) *as_read = {};
            break;
        }
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            at += e->d_reclen;
            std::string_view name = e->d_name;
            if (name == "." || name == ".." || !test(name)) continue;
            found.emplace_back(name);
            if (kinds && (e->d_type == DT_REG || e->d_type == DT_DIR))
                kinds->emplace_back(name, e->d_type == DT_REG ? 'f' : 'd');
        }
    }
    close(d);
    std::sort(found.begin(), found.end());
    return found;
}

std::string normalise(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
        s[1] == ':')
        s.replace(0, 2, 1, '/'); // the drive letter stands for the root
    return s;
}

// Resolved paths
// --------------
// A part of a DOS path that is not on the disk under its exact name is looked
// for in a scan of its directory, and a run opens the same few files again
// and again. So what is found is kept for the run: the Linux path each DOS
// directory and file was found at, and the names each scanned directory
// held. A path found before is not looked up again; in a directory scanned
// before, a part is looked up among the names kept (its exact name first,
// then the smallest case-blind match) without asking the disk; elsewhere the
// exact name comes first (one lstat). Each directory is scanned once per
// run: a name its scan did not show is not scanned for again but taken as
// given, which the open or test that follows finds at once when another
// node has made it since (every node makes a file under the name given),
// and a miss there is no reason to look again while the directory itself
// is still there (one stat). When finding the last
// part showed it to be a file or a directory (the lstat of its exact name,
// or the scan that listed it, when the name is first looked up; a link is
// looked at again), the test for a file below needs no second look: a
// path's first lookup needs no more than the one call that finds it.
// Nothing kept is trusted past a miss: when an open or a test finds nothing
// at a path that came (partly) from what was kept, everything kept is
// dropped and the path is resolved again, so a directory renamed meanwhile,
// or another working directory, is found as it is now.
std::map<std::string, std::string, std::less<>> known;                 // DOS path -> Linux
std::map<std::string, std::vector<std::string>, std::less<>> listings; // Linux dir -> names
// For each directory scanned on a local file system in a clock tick after
// its last change, its identity and that change's time as the scan saw
// them: a later change of its entries gives it another time (the file
// system stamps a change with the clock's tick, and a change in the tick
// of the scan comes after the scan's look). While a stat shows the same,
// its names are the ones the scan saw, and a name they lack is not there.
struct scanned {
    dev_t dev;
    ino_t ino;
    struct timespec mtime;
};
std::map<std::string, scanned, std::less<>> unchanged_since;
// What a scan showed each listed name to be ('f' a file, 'd' a directory),
// for that name's first lookup only.
std::map<std::string, char, std::less<>> listed; // Linux path -> kind

struct resolved {
    std::string path;
    bool kept = false;   // some part came from what was kept, unchecked
    char kind = 0;       // what the disk just showed the last part to be ('f', 'd'), 0 not known
    bool absent = false; // the last part is not there: a scan of its directory just now, or
                         // one that the directory is unchanged since, does not show it
};

char kind_of(mode_t mode) {
    return S_ISREG(mode) ? 'f' : S_ISDIR(mode) ? 'd' : 0;
}

// The entry of dir for one part: the exact name when it is there, else the
// byte-wise smallest case-blind match; *found is false when there is none
// (the exact name is then given back, for a file about to be created).
// *kind is what the disk showed the entry to be just now, 0 when not asked.
std::string find_entry(const std::string& dir, std::string_view part, bool* found, bool* kept,
                       char* kind, bool* seen = nullptr) {
    std::string exact = join(dir, part);
    *found = true;
    *kind = 0;
    bool dummy;
    if (!seen) seen = &dummy;
    *seen = false;
    auto match = [&](const std::vector<std::string>& names) {
        auto m = std::find(names.begin(), names.end(), part);
        if (m != names.end()) return m;
        return std::find_if(names.begin(), names.end(),
                            [&](const std::string& n) { return same_nocase(n, part); });
    };
    // A directory scanned before answers from its names (the exact one
    // first): nothing is asked of the disk until an open misses.
    if (auto it = listings.find(dir); it != listings.end()) {
        if (auto m = match(it->second); m != it->second.end()) {
            *kept = true;
            std::string path = join(dir, *m);
            if (auto k = listed.find(path); k != listed.end()) {
                *kind = k->second;
                listed.erase(k);
            }
            return path;
        }
        // A directory known unchanged since its scan does not hold the name:
        // no scan again.
        struct stat now;
        if (auto u = unchanged_since.find(dir);
            u != unchanged_since.end() && stat(dir.empty() ? "." : dir.c_str(), &now) == 0 &&
            now.st_dev == u->second.dev && now.st_ino == u->second.ino &&
            now.st_mtim.tv_sec == u->second.mtime.tv_sec &&
            now.st_mtim.tv_nsec == u->second.mtime.tv_nsec) {
            *found = false;
            *seen = true;
            return exact;
        }
        unchanged_since.erase(dir);
    }
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) {
        *kind = kind_of(st.st_mode);
        return exact;
    }
    bool opened = false;
    std::vector<std::pair<std::string, char>> kinds;
    struct timespec tick {};
    clock_gettime(CLOCK_REALTIME_COARSE, &tick);
    struct stat as_read;
    fs_kind on = fs_kind::network;
    auto names = entries(
        dir, [](std::string_view) { return true; }, &opened, &kinds, &as_read, &on);
    bool older = as_read.st_mtim.tv_sec < tick.tv_sec ||
                 (as_read.st_mtim.tv_sec == tick.tv_sec && as_read.st_mtim.tv_nsec < tick.tv_nsec);
    if (opened && as_read.st_ino != 0 && older && on == fs_kind::local)
        unchanged_since[dir] = {as_read.st_dev, as_read.st_ino, as_read.st_mtim};
    else
        unchanged_since.erase(dir);
    auto m = match(names);
    std::string found_name = m == names.end() ? std::string() : join(dir, *m);
    for (const auto& [name, k] : kinds) {
        if (m != names.end() && name == *m)
            *kind = k;
        else
            listed[join(dir, name)] = k;
    }
    if (opened) listings[dir] = std::move(names);
    *found = !found_name.empty();
    *seen = opened && !*found;
    return *found ? found_name : exact;
}

resolved resolve(std::string_view path) {
    std::string s = normalise(path);
    std::vector<std::string_view> parts;
    for (size_t i = 0; i < s.size();) {
        size_t j = std::min(s.find('/', i), s.size());
        if (j > i) parts.emplace_back(s.data() + i, j - i);
        i = j + 1;
    }
    resolved r;
    std::string root = (!s.empty() && s[0] == '/') ? "/" : "";
    // keys[k]: the DOS path of parts 0 to k, as the cache knows it.
    std::vector<std::string> keys;
    for (std::string_view part : parts)
        keys.push_back(join(keys.empty() ? root : keys.back(), part));
    r.path = root;
    size_t done = 0;
    for (size_t n = parts.size() + 1; n-- > 1;) {
        if (auto it = known.find(keys[n - 1]); it != known.end()) {
            r.path = it->second;
            r.kept = true;
            done = n;
            break;
        }
    }
    bool found = true;
    for (size_t i = done; i < parts.size(); ++i) {
        // Below a part that is not there, nothing is: the rest stays as given.
        if (!found || parts[i] == "." || parts[i] == "..") {
            r.path = join(r.path, parts[i]);
            r.kind = 0;
            continue;
        }
        bool seen = false;
        r.path = find_entry(r.path, parts[i], &found, &r.kept, &r.kind, &seen);
        if (found) known[keys[i]] = r.path;
        r.absent = seen && i + 1 == parts.size();
    }
    if (!s.empty() && s.back() == '/' && !r.path.empty() && r.path.back() != '/') r.path += '/';
    return r;
}

void forget_paths() {
    known.clear();
    listings.clear();
    unchanged_since.clear();
    listed.clear();
}

// Whether a miss at the path resolved as r may come from what was kept
// being out of date (a part found before has moved): not when the last
// part was just seen not to be there.
bool may_be_stale(const resolved& r) {
    return r.kept && !r.absent;
}

// Runs use on the resolved path. When it misses (gives false) on a path that
// came partly from what was kept, it runs once more on the path resolved anew.
template <typename Use>
bool on_path(std::string_view dpath, Use use) {
    resolved r = resolve(dpath);
    if (use(r.path)) return true;
    if (!may_be_stale(r)) return false;
    forget_paths();
    return use(resolve(dpath).path);
}

} // namespace

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string dos_path(std::string_view path) {
    return resolve(path).path;
}

void dos_forget() {
    forget_paths();
}

bool dos_exists(std::string_view path) {
    if (path.empty()) return false;
    struct stat st;
    return on_path(path, [&](const std::string& p) { return stat(p.c_str(), &st) == 0; });
}

bool dos_findfirst(std::string_view path) {
    std::string s = normalise(path);
    size_t slash = s.rfind('/');
    std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : s.substr(0, slash);
    std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
    if (last.empty()) return false;
    struct stat st;
    if (last.find_first_of("*?") == std::string::npos) {
        // A name the disk has just shown as a file or a directory needs no
        // second look.
        if (resolved r = resolve(s); r.kind) return r.kind == 'f';
        return on_path(s, [&](const std::string& p) { return stat(p.c_str(), &st) == 0; }) &&
               S_ISREG(st.st_mode);
    }
    bool any = false;
    on_path(dir, [&](const std::string& d) {
        bool opened = false;
        auto found = entries(
            d, [&](std::string_view n) { return wild_match(last, n); }, &opened);
        any = std::any_of(found.begin(), found.end(), [&](const std::string& n) {
            return stat(join(d, n).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        });
        return opened;
    });
    return any;
}

dos_opened dos_open(std::string_view dpath, unsigned access, unsigned share, unsigned perm,
                    deadline until, dos_where* at) {
    dos_fail reason = dos_fail::none;
    dos_fail* why = &reason;
    auto failed = [&](int err) { return dos_opened{-1, err, reason}; };
    dos_where local;
    dos_where& w = at ? *at : local;
    resolved where = resolve(dpath);
    const std::string& path = where.path;
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (access & dos_rdwr)
        flags |= O_RDWR;
    else if (access & dos_wronly)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (access & dos_creat) flags |= O_CREAT;
    mode_t mode = ((perm & dos_iread) ? 0444 : 0) | ((perm & dos_iwrite) ? 0222 : 0);
    const bool locks = share == dos_denyall || share == dos_denywrite;
    // On NFS a file opened under a sharing mode is read and written past the
    // client's cache, asked for by the open itself where the directory is
    // known to be on NFS (over NFSv4.1 and later that also tells the server
    // to hand this open no delegation), else set right after the open.
    std::string dir = directory_of(path);
    if (locks && !direct_refused && directory_kind(dir) == fs_kind::nfs) flags |= O_DIRECT;

    // A file replaced again and again while we wait cannot keep us here.
    // One whose fresh descriptor reads as stale every time is no file
    // replaced meanwhile but a file that cannot be used: that is its failure.
    bool stale = false;
    auto opened = [&] {
        errno = ENOENT;
        if (path.empty()) return -1;
        int fd = open_last(path, flags, mode, w, w.want_dir);
        if (fd == -1 && errno == EINVAL && (flags & O_DIRECT)) { // refused by the client
            tell_direct_refused(path, EINVAL);
            flags &= ~O_DIRECT;
            fd = open_last(path, flags, mode, w, w.want_dir);
        }
        return fd;
    };
    for (int attempt = 0; attempt < 16; ++attempt) {
        ++opens;
        int fd = opened();
        if (fd == -1 && w.link_owner < 0 && (errno == ENOENT || errno == ENOTDIR) &&
            may_be_stale(where)) {
            forget_paths(); // not where it was found before: look again
            where = resolve(dpath);
            fd = opened();
        }
        if (fd == -1) {
            *why = w.link_owner >= 0 ? dos_fail::link
                   : errno == ENOENT ? dos_fail::missing
                                     : dos_fail::other;
            return failed(errno);
        }
        struct stat held;
        bool unusable = fstat(fd, &held) == -1;
        stale = unusable && errno == ESTALE;
        if (stale) { // the file was replaced meanwhile
            close(fd);
            revalidate_dir(path);
            continue;
        }
        if (!unusable && !S_ISREG(held.st_mode)) {
            // Nothing but a regular file is a file of the BBS: a FIFO would
            // keep the read waiting, a device (/dev/zero) never end.
            *why = S_ISDIR(held.st_mode) ? dos_fail::other : dos_fail::kind;
            w.kind = held.st_mode;
            close(fd);
            return failed(S_ISDIR(held.st_mode) ? EISDIR : EINVAL);
        }
        if (unusable) {
            *why = dos_fail::other;
            return failed(close_failed(fd));
        }
        long length = static_cast<long>(held.st_size);
        if (locks) {
            short type = share == dos_denyall ? F_WRLCK : F_RDLCK;
            fs_kind kind = fs_kind_of(fd, held.st_dev);
            directory_kinds[dir] = kind;
            bool network = kind != fs_kind::local;
            bool drop = kind == fs_kind::nfs && go_direct(fd, flags, path);
            if (take_lock(fd, type, until, polls(kind)) == -1) {
                *why = (errno == EAGAIN || errno == EACCES) ? dos_fail::denied : dos_fail::lock;
                return failed(close_failed(fd));
            }
            if (drop) drop_cache(fd);
            // A caller that looks at the path itself once it holds its locks
            // needs no check here; the length is then its to take.
            bool check = !network || w.network_check;
            if (!check) length = -1;
            dos_check named = check ? names_now(path, held, network, flags & ~(O_CREAT | O_DIRECT))
                                    : dos_check{1, 0};
            if (named.is == -1 &&
                named.err == ELOOP) { // a link put there meanwhile: the next open tells
                close(fd);
                continue;
            }
            if (named.is == -1) {
                *why = dos_fail::other;
                close(fd);
                return failed(named.err);
            }
            // A stale handle on our side too means a file replaced meanwhile.
            // On a network file system this look also takes the length the
            // server gives now that the lock is held.
            struct stat locked;
            bool same = !check || (named.is == 1 && (!network || fstat(fd, &locked) == 0));
            if (!same) {
                close(fd);
                continue;
            }
            if (network && check) length = static_cast<long>(locked.st_size);
            w.checked = check;
        }
        if ((access & dos_trunc) && ftruncate(fd, 0) == -1) {
            *why = dos_fail::other;
            return failed(close_failed(fd));
        }
        w.length = (access & dos_trunc) ? 0 : length;
        w.dev = held.st_dev;
        w.ino = held.st_ino;
        return dos_opened{fd, 0, dos_fail::none};
    }
    *why = stale ? dos_fail::other : dos_fail::denied;
    return failed(stale ? ESTALE : EAGAIN);
}

void dos_on_lock_wait(void (*hook)()) {
    before_wait = hook;
}

dos_check dos_names(std::string_view dpath, int h) {
    struct stat held;
    if (fstat(h, &held) != 0) return {-1, errno};
    return names_now(dos_path(dpath), held, network_fs(h, held.st_dev),
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

dos_named_result dos_named_now(std::string_view dpath, dev_t dev, ino_t ino, int h,
                               bool dir_checked) {
    struct stat held {};
    held.st_dev = dev;
    held.st_ino = ino;
    return named_now(dos_path(dpath), held, network_fs(h, dev),
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, dir_checked);
}

dos_check dos_still_at(std::string_view dpath, int h) {
    struct stat held;
    // A stale handle is a file removed on the server (another client's
    // rename over it); no link left, a file removed or renamed over here.
    if (fstat(h, &held) != 0) return errno == ESTALE ? dos_check{0, 0} : dos_check{-1, errno};
    if (held.st_nlink == 0) return {0, 0};
    return names_now(dos_path(dpath), held, network_fs(h, held.st_dev),
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool dos_network(int h) {
    struct stat st;
    return fstat(h, &st) != 0 || network_fs(h, st.st_dev);
}

int dos_lock(int h, bool exclusive, deadline until) {
    struct stat st;
    if (fstat(h, &st) != 0) return errno;
    fs_kind kind = fs_kind_of(h, st.st_dev);
    if (take_lock(h, exclusive ? F_WRLCK : F_RDLCK, until, polls(kind)) != 0)
        return errno == EACCES ? EAGAIN : errno;
    // A file of NFS that its open could not make direct: its cache goes.
    if (kind == fs_kind::nfs) {
        int fl = fcntl(h, F_GETFL);
        if (fl != -1 && !(fl & O_DIRECT)) drop_cache(h);
    }
    return 0;
}

int dos_uncached_flag(std::string_view dpath) {
    if (direct_refused) return 0;
    return directory_kind(directory_of(dos_path(dpath))) == fs_kind::nfs ? O_DIRECT : 0;
}

int dos_uncached_flag(dev_t dev) {
    if (direct_refused) return 0;
    auto it = device_kinds.find(dev);
    return it != device_kinds.end() && it->second == fs_kind::nfs ? O_DIRECT : 0;
}

void dos_on_direct_refused(void (*hook)(const std::string& path, int err)) {
    direct_refused_hook = hook;
}

void dos_note_direct_refused(const std::string& path, int err) {
    tell_direct_refused(path, err);
}

int dos_unlock(int h) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    return fcntl(h, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

int dos_can_write(std::string_view dpath, bool* there, dos_where* at) {
    std::string path = dos_path(dpath);
    dos_where local;
    dos_where& w = at ? *at : local;
    bool dummy;
    if (!there) there = &dummy;
    // Opened the way the writers open it: past the cache on NFS, so that
    // this look is handed no delegation either.
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | dos_uncached_flag(dpath);
    int fd = open_last(path, flags, 0, w, true);
    if (fd == -1 && errno == EINVAL && (flags & O_DIRECT)) {
        tell_direct_refused(path, EINVAL);
        fd = open_last(path, flags & ~O_DIRECT, 0, w, true);
    }
    int e = errno;
    *there = fd >= 0 || e != ENOENT || w.link_owner >= 0;
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    if (w.link_owner >= 0) return ELOOP;
    if (e != ENOENT || !w.dir) return e;
    // Nothing there: the directory the file would be made in must take it.
    return faccessat(w.dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int dos_lookup(std::string_view dpath, struct stat* st) {
    dos_where w;
    std::string path = dos_path(dpath);
    if (lstat(path.c_str(), st) != 0) return errno;
    if (!S_ISLNK(st->st_mode)) return 0;
    int fd = open_last(path, O_PATH, 0, w);
    if (fd == -1) return errno;
    int r = fstat(fd, st) == 0 ? 0 : errno;
    close(fd);
    return r;
}

std::string dos_name_in(int dir, std::string_view name) {
    struct stat st;
    std::string exact(name);
    if (fstatat(dir, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    int d = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = d >= 0 ? fdopendir(d) : nullptr;
    if (!listing) {
        if (d >= 0) close(d);
        return exact;
    }
    std::string best;
    while (struct dirent* e = readdir(listing)) {
        std::string_view n = e->d_name;
        if (same_nocase(n, name) && (best.empty() || n < best)) best = n;
    }
    closedir(listing);
    return best.empty() ? exact : best;
}

dos_handle& dos_handle::operator=(dos_handle&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

int dos_handle::release() noexcept {
    return std::exchange(fd_, -1);
}

void dos_handle::reset() noexcept {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
}

io_result dos_read(int h, void* buf, unsigned len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(h, static_cast<char*>(buf) + got, len - got);
        if (n == -1 && errno == EINTR) continue;
        if (n == -1) return got ? io_result{static_cast<long>(got), 0} : io_result{-1, errno};
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return {static_cast<long>(got), 0};
}

io_result dos_write(int h, const void* buf, unsigned len) {
    size_t put = 0;
    while (put < len) {
        ssize_t n = write(h, static_cast<const char*>(buf) + put, len - put);
        if (n == -1 && errno == EINTR) continue;
        if (n <= 0) {
            if (put) return {static_cast<long>(put), 0};
            return {-1, n == 0 ? EIO : errno};
        }
        put += static_cast<size_t>(n);
    }
    return {static_cast<long>(put), 0};
}

io_result dos_seek(int h, long offset, int fromwhere) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (fromwhere < 0 || fromwhere > 2) return {-1, EINVAL};
    off_t r = lseek(h, offset, whence[fromwhere]);
    return r == -1 ? io_result{-1, errno} : io_result{static_cast<long>(r), 0};
}

io_result dos_length(int h) {
    struct stat st;
    if (h < 0) return {-1, EBADF};
    if (fstat(h, &st) == -1) return {-1, errno};
    return {static_cast<long>(st.st_size), 0};
}

int dos_close(int h) {
    if (h < 0) return EBADF;
    return close(h) == 0 ? 0 : errno;
}

int dos_read_at(int h, void* buf, size_t len, long offset, long* got) {
    size_t done = 0;
    *got = 0;
    while (done < len) {
        ssize_t n = pread(h, static_cast<char*>(buf) + done, len - done,
                          static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n == -1 && errno == EINTR) continue;
        if (n == -1) return errno;
        if (n == 0) break;
        done += static_cast<size_t>(n);
        *got = static_cast<long>(done);
    }
    return 0;
}

int dos_write_at(int h, const void* buf, size_t len, long offset, long* put) {
    size_t done = 0;
    long ignored = 0;
    if (!put) put = &ignored;
    *put = 0;
    while (done < len) {
        ssize_t n = pwrite(h, static_cast<const char*>(buf) + done, len - done,
                           static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n == -1 && errno == EINTR) continue;
        if (n == -1) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
        *put = static_cast<long>(done);
    }
    return 0;
}

int dos_fstat(int h, struct stat* st) {
    return fstat(h, st) == 0 ? 0 : errno;
}

int dos_size(int h, long* bytes) {
    struct stat st;
    if (fstat(h, &st) == -1) return errno;
    *bytes = static_cast<long>(st.st_size);
    return 0;
}

int dos_flush(int h) {
    return fsync(h) == 0 ? 0 : errno;
}

int dos_close_checked(dos_handle& h) {
    int fd = h.release();
    if (fd < 0) return EBADF;
    return close(fd) == 0 ? 0 : errno;
}

int dos_commit_close(dos_handle& h) {
    if (!h) return EBADF;
    int synced = dos_flush(h.get());
    int closed = dos_close_checked(h);
    return synced ? synced : closed;
}

int dos_chsize(int h, long size) {
    return ftruncate(h, size) == 0 ? 0 : errno;
}

int dos_commit(int h) {
    return fsync(h) == 0 ? 0 : errno;
}

long dos_opens() {
    return opens;
}

long dos_lock_waits() {
    return lock_waits;
}
