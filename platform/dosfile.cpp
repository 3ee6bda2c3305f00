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
// A conflicting lock is waited for in the kernel (F_OFD_SETLKW), for as long
// as the caller allows: the kernel hands the lock over the moment its holder
// lets go, where polling would find it only at the next try and could keep
// missing it while readers come and go. The end of the allowance is a timer
// signal that interrupts the wait; the timer repeats every few milliseconds
// after that, so a signal that comes just before the wait starts cannot leave
// it blocked. When the allowance runs out, the open fails with "access
// denied": the descriptor is closed again and the caller decides what comes
// next. A write lock needs a descriptor open for writing, which every
// exclusive open of the program is.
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
// minute, but asks the server again at every open.
//
// A lock refused for any reason but another holder (ENOLCK from an NFS mount
// whose lock service is not running) fails the open at once as "lock", with
// the system's reason in errno, so that the caller can say what is wrong.
//
// Truncation (0x0200) is done only after the lock is held, never by open(2),
// so an open that is refused cannot empty a file somebody else is using.
#include "platform/dosfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

long opens = 0;
long lock_waits = 0;
void (*open_hook)() = nullptr;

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
// deadline. -1 with errno EAGAIN when the lock stayed held.
int take_lock(int fd, short type, steady::time_point deadline) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return -1;
    if (steady::now() >= deadline) {
        errno = EAGAIN;
        return -1;
    }
    ++lock_waits;
    lock_timer timer(deadline - steady::now());
    for (;;) {
        if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) return 0;
        if (errno != EINTR) return -1;
        if (steady::now() >= deadline) {
            errno = EAGAIN;
            return -1;
        }
    }
}

// Closes fd and gives the reason back in errno, which close may change.
void close_keeping_errno(int fd) {
    int e = errno;
    close(fd);
    errno = e;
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

std::string join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

// The entries of dir that satisfy the test, sorted byte-wise.
template <typename Test>
std::vector<std::string> entries(const std::string& dir, Test test) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return found;
    while (struct dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != ".." && test(name)) found.emplace_back(name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// Splits a DOS path into its directory part (resolved) and its last part.
struct split_path {
    std::string dir;
    std::string last;
};

std::string normalise(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
        s[1] == ':')
        s.replace(0, 2, 1, '/'); // the drive letter stands for the root
    return s;
}

split_path split(std::string_view path) {
    std::string s = normalise(path);
    size_t slash = s.rfind('/');
    if (slash == std::string::npos) return {"", s};
    std::string dir = slash == 0 ? "/" : dos_path(s.substr(0, slash));
    return {dir, s.substr(slash + 1)};
}

} // namespace

std::string dos_path(std::string_view path) {
    std::string s = normalise(path);
    std::string out = (!s.empty() && s[0] == '/') ? "/" : "";
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string_view part(s.data() + i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        std::string exact = join(out, part);
        struct stat st;
        if (part == "." || part == ".." || lstat(exact.c_str(), &st) == 0) {
            out = exact;
            continue;
        }
        auto found = entries(out, [&](std::string_view n) { return same_nocase(n, part); });
        out = found.empty() ? exact : join(out, found.front());
    }
    if (!s.empty() && s.back() == '/' && !out.empty() && out.back() != '/') out += '/';
    return out;
}

bool dos_exists(std::string_view path) {
    struct stat st;
    return !path.empty() && stat(dos_path(path).c_str(), &st) == 0;
}

bool dos_findfirst(std::string_view path) {
    auto regular = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    split_path sp = split(path);
    if (sp.last.empty()) return false;
    if (sp.last.find_first_of("*?") == std::string::npos) return regular(dos_path(path));
    auto found = entries(sp.dir, [&](std::string_view n) { return wild_match(sp.last, n); });
    return std::any_of(found.begin(), found.end(),
                       [&](const std::string& n) { return regular(join(sp.dir, n)); });
}

int dos_open(std::string_view dpath, unsigned access, unsigned share, unsigned perm, dos_fail* why,
             long wait_ms) {
    dos_fail dummy;
    if (!why) why = &dummy;
    *why = dos_fail::none;
    auto deadline = steady::now() + std::chrono::milliseconds(std::max(0L, wait_ms));
    std::string path = dos_path(dpath);
    int flags = O_CLOEXEC | O_NOCTTY;
    if (access & dos_rdwr)
        flags |= O_RDWR;
    else if (access & dos_wronly)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (access & dos_creat) flags |= O_CREAT;
    mode_t mode = ((perm & dos_iread) ? 0444 : 0) | ((perm & dos_iwrite) ? 0222 : 0);

    // A file replaced again and again while we wait cannot keep us here.
    for (int attempt = 0; attempt < 16; ++attempt) {
        ++opens;
        if (path.empty()) errno = ENOENT;
        int fd = path.empty() ? -1 : open(path.c_str(), flags, mode);
        if (fd == -1) {
            *why = errno == ENOENT ? dos_fail::missing : dos_fail::other;
            return -1;
        }
        if (open_hook) open_hook();
        struct stat held;
        bool unusable = fstat(fd, &held) == -1;
        if (!unusable && S_ISDIR(held.st_mode)) {
            errno = EISDIR;
            unusable = true;
        }
        if (unusable) {
            close_keeping_errno(fd);
            *why = dos_fail::other;
            return -1;
        }
        if (share == dos_denyall || share == dos_denywrite) {
            short type = share == dos_denyall ? F_WRLCK : F_RDLCK;
            if (take_lock(fd, type, deadline) == -1) {
                *why = (errno == EAGAIN || errno == EACCES) ? dos_fail::denied : dos_fail::lock;
                close_keeping_errno(fd);
                return -1;
            }
            int again = open(path.c_str(), flags & ~O_CREAT, 0);
            if (again == -1 && errno != ENOENT) {
                close_keeping_errno(fd);
                *why = dos_fail::other;
                return -1;
            }
            struct stat named;
            bool same = again != -1 && fstat(again, &named) == 0 && named.st_dev == held.st_dev &&
                        named.st_ino == held.st_ino;
            if (again != -1) close(again); // an OFD lock stays with fd
            if (!same) {
                close(fd);
                continue;
            }
        }
        if ((access & dos_trunc) && ftruncate(fd, 0) == -1) {
            close_keeping_errno(fd);
            *why = dos_fail::other;
            return -1;
        }
        return fd;
    }
    *why = dos_fail::denied;
    errno = EAGAIN;
    return -1;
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

long dos_read(int h, void* buf, unsigned len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(h, static_cast<char*>(buf) + got, len - got);
        if (n == -1 && errno == EINTR) continue;
        if (n == -1) return got ? static_cast<long>(got) : -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

long dos_write(int h, const void* buf, unsigned len) {
    size_t put = 0;
    while (put < len) {
        ssize_t n = write(h, static_cast<const char*>(buf) + put, len - put);
        if (n == -1 && errno == EINTR) continue;
        if (n <= 0) return put ? static_cast<long>(put) : -1;
        put += static_cast<size_t>(n);
    }
    return static_cast<long>(put);
}

long dos_seek(int h, long offset, int fromwhere) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (fromwhere < 0 || fromwhere > 2) return -1;
    off_t r = lseek(h, offset, whence[fromwhere]);
    return r == -1 ? -1 : static_cast<long>(r);
}

long dos_length(int h) {
    struct stat st;
    if (h < 0 || fstat(h, &st) == -1) return -1;
    return static_cast<long>(st.st_size);
}

int dos_close(int h) {
    return h < 0 ? -1 : close(h);
}

int dos_commit_close(dos_handle& h) {
    int fd = h.release();
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    int synced = fsync(fd);
    int e = errno;
    int closed = close(fd);
    if (synced != 0) errno = e;
    return synced == 0 && closed == 0 ? 0 : -1;
}

int dos_chsize(int h, long size) {
    return ftruncate(h, size);
}

int dos_commit(int h) {
    return fsync(h);
}

long dos_opens() {
    return opens;
}

long dos_lock_waits() {
    return lock_waits;
}

void dos_open_hook(void (*hook)()) {
    open_hook = hook;
}
