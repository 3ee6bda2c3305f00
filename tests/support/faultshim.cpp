// A fault for the real program, loaded with LD_PRELOAD by the tests only:
// one call fails for one file, as it can on a network file system, while
// everything else runs as it would.
//
//   NUXA_FAULT_CALL   fsync  fsync and fdatasync fail with EIO
//                     close  close closes, then reports EIO (as NFS does
//                            when a write-back fails at the close)
//                     close_flushed  the same, only for a descriptor that
//                            was flushed with fsync before
//                     lock   taking a lock with fcntl fails with ENOLCK
//                     fstat  fstat fails with ESTALE (a file replaced on
//                            the NFS server)
//                     write  a write or pwrite puts half its bytes and
//                            returns that count, the next one fails with
//                            ENOSPC (a disk that fills up on the way)
//                     create an open that would create the file, or a
//                            link made at its name, fails with EACCES (a
//                            directory that takes no new files, for this
//                            file only)
//                     direct an open that asks for O_DIRECT, or an fcntl
//                            that sets it, fails with EINVAL (an NFS client
//                            that takes no direct reads and writes)
//                     nodirect  an open's or an fcntl's O_DIRECT is left out
//                            and the call made without it, so the file is
//                            read and written through the client's cache
//                            (NUXA_FAULT_FILE * for every file): what direct
//                            reads and writes cost, measured against it
//                     pause_lock    the program stops before it takes a
//                            write lock on the file
//                     pause_rename  the program stops before it renames a
//                            file onto the file's name
//                     pause_open    the program stops right before it opens
//                            the file for reading and writing
//                            A program that stops opens NUXA_PAUSE.at to
//                            write, which waits for the test to listen,
//                            writes a byte, and goes on once the test has
//                            written a byte into NUXA_PAUSE.go (two FIFOs;
//                            tests/support/harness.h, pause_point).
//   NUXA_FAULT_FILE   the file's name, without its directory, in any case
//                     (a directory's own name for its calls: data fails the
//                     fsync of the data directory)
//   NUXA_FAULT_ERRNO  another error number to fail with (optional)
//   NUXA_FAULT_AFTER  let this many of the calls through first (optional)
//   NUXA_FAULT_TIMES  how many calls fail after those (optional; unset: all)
//
// Without both variables every call goes straight through.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// True when the named call is the one to fail and fd is open on the file.
bool faulty(const char* call, int fd) {
    const char* want = getenv("NUXA_FAULT_CALL");
    const char* file = getenv("NUXA_FAULT_FILE");
    if (!want || !file || std::strcmp(want, call) != 0 || fd < 0) return false;
    int e = errno;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    errno = e;
    if (n <= 0) return false;
    target[n] = '\0';
    const char* base = std::strrchr(target, '/');
    if (strcasecmp(base ? base + 1 : target, file) != 0) return false;
    static long seen = 0;
    const char* after = getenv("NUXA_FAULT_AFTER");
    const char* times = getenv("NUXA_FAULT_TIMES");
    long n_after = after ? std::atol(after) : 0, k = seen++;
    return k >= n_after && (!times || k < n_after + std::atol(times));
}

// True when an open of path with flags creates, and path is the file whose
// creation is to fail.
bool creation_fails(const char* path, int flags) {
    const char* want = getenv("NUXA_FAULT_CALL");
    const char* file = getenv("NUXA_FAULT_FILE");
    if (!want || !file || std::strcmp(want, "create") != 0 || !(flags & O_CREAT)) return false;
    const char* base = std::strrchr(path, '/');
    return strcasecmp(base ? base + 1 : path, file) == 0;
}

// Whether the named call is the one to make and this is one of the calls
// it is made at (NUXA_FAULT_AFTER, NUXA_FAULT_TIMES), for a file's path.
bool at_named(const char* call, const char* path) {
    const char* want = getenv("NUXA_FAULT_CALL");
    const char* file = getenv("NUXA_FAULT_FILE");
    if (!want || !file || !path || std::strcmp(want, call) != 0) return false;
    const char* base = std::strrchr(path, '/');
    if (strcasecmp(base ? base + 1 : path, file) != 0) return false;
    static long seen = 0;
    const char* after = getenv("NUXA_FAULT_AFTER");
    const char* times = getenv("NUXA_FAULT_TIMES");
    long n_after = after ? std::atol(after) : 0, k = seen++;
    return k >= n_after && (!times || k < n_after + std::atol(times));
}

// Stops the program until the test lets it go on: NUXA_PAUSE.at is opened
// to write (which waits until the test listens) and a byte written, then a
// byte is waited for on NUXA_PAUSE.go, opened before, so that the test's
// byte can never come too early. errno is as it was.
void pause_here() {
    const char* base = getenv("NUXA_PAUSE");
    if (!base) return;
    int e = errno;
    auto real_open = next<int (*)(const char*, int, ...)>("open");
    auto real_close = next<int (*)(int)>("close");
    std::string at = std::string(base) + ".at", go = std::string(base) + ".go";
    int g = real_open(go.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int a;
    while ((a = real_open(at.c_str(), O_WRONLY | O_CLOEXEC)) == -1 && errno == EINTR) {
    }
    if (a >= 0) {
        (void)!next<ssize_t (*)(int, const void*, size_t)>("write")(a, "p", 1);
        real_close(a);
    }
    if (g >= 0) {
        struct pollfd p {
            g, POLLIN, 0
        };
        while (poll(&p, 1, -1) == -1 && errno == EINTR) {
        }
        char c;
        (void)!read(g, &c, 1);
        real_close(g);
    }
    errno = e;
}

// The error to fail with: the call's own, unless NUXA_FAULT_ERRNO says.
int fail(int e) {
    if (const char* n = getenv("NUXA_FAULT_ERRNO")) e = std::atoi(n);
    errno = e;
    return -1;
}

bool takes_lock(int cmd, void* arg) {
    if (cmd != F_SETLK && cmd != F_SETLKW && cmd != F_OFD_SETLK && cmd != F_OFD_SETLKW)
        return false;
    return static_cast<struct flock*>(arg)->l_type != F_UNLCK;
}

// Whether O_DIRECT is to be left out of every call (nodirect, for all files).
bool no_direct() {
    const char* want = getenv("NUXA_FAULT_CALL");
    return want && std::strcmp(want, "nodirect") == 0;
}

int fcntl_through(const char* name, int fd, int cmd, void* arg) {
    if (cmd == F_SETFL && no_direct())
        arg = reinterpret_cast<void*>(reinterpret_cast<long>(arg) & ~static_cast<long>(O_DIRECT));
    if (cmd == F_SETFL && (reinterpret_cast<long>(arg) & O_DIRECT) && faulty("direct", fd))
        return fail(EINVAL);
    if (faulty("lock", fd) && takes_lock(cmd, arg)) return fail(ENOLCK);
    if (takes_lock(cmd, arg) && static_cast<struct flock*>(arg)->l_type == F_WRLCK &&
        faulty("pause_lock", fd))
        pause_here();
    return next<int (*)(int, int, void*)>(name)(fd, cmd, arg);
}

// Descriptors flushed so far, for close_flushed.
bool flushed[4096];

// Descriptors whose last write was cut short, for write: the next one fails.
bool full[4096];

// A write of count bytes on fd as the write fault makes it: through when fd
// is not the file, else half of it, then ENOSPC.
template <typename F>
ssize_t write_through(int fd, size_t count, F real) {
    if (!faulty("write", fd) || fd >= 4096) return real(count);
    if (!full[fd] && count >= 2) {
        full[fd] = true;
        return real(count / 2);
    }
    full[fd] = false;
    return fail(ENOSPC);
}

} // namespace

extern "C" {

int fsync(int fd) {
    if (faulty("fsync", fd)) return fail(EIO);
    int r = next<int (*)(int)>("fsync")(fd);
    if (r == 0 && fd >= 0 && fd < 4096) flushed[fd] = true;
    return r;
}

int fdatasync(int fd) {
    if (faulty("fsync", fd)) return fail(EIO);
    return next<int (*)(int)>("fdatasync")(fd);
}

int close(int fd) {
    bool was_flushed = fd >= 0 && fd < 4096 && flushed[fd];
    if (fd >= 0 && fd < 4096) flushed[fd] = false;
    bool fails = faulty("close", fd) || (was_flushed && faulty("close_flushed", fd));
    int r = next<int (*)(int)>("close")(fd);
    return fails && r == 0 ? fail(EIO) : r;
}

// An open for reading and writing: paused right before it, when that is asked for.
void opening(const char* path, int flags) {
    if ((flags & O_ACCMODE) == O_RDWR && at_named("pause_open", path)) pause_here();
}

// An open that asks for direct reads and writes of the file, refused.
bool direct_refused(const char* path, int flags) {
    return (flags & O_DIRECT) && at_named("direct", path);
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, unsigned));
    va_end(ap);
    if (creation_fails(path, flags)) return fail(EACCES);
    if (direct_refused(path, flags)) return fail(EINVAL);
    if (no_direct()) flags &= ~O_DIRECT;
    opening(path, flags);
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, unsigned));
    va_end(ap);
    if (creation_fails(path, flags)) return fail(EACCES);
    if (direct_refused(path, flags)) return fail(EINVAL);
    if (no_direct()) flags &= ~O_DIRECT;
    opening(path, flags);
    return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, unsigned));
    va_end(ap);
    if (direct_refused(path, flags)) return fail(EINVAL);
    if (no_direct()) flags &= ~O_DIRECT;
    opening(path, flags);
    return next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

// A file made without a name and then linked in at its name is created
// there: the create fault fails the link.
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if (creation_fails(to, O_CREAT)) return fail(EACCES);
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir,
                                                                            to, flags);
}

int rename(const char* from, const char* to) {
    if (at_named("pause_rename", to)) pause_here();
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (at_named("pause_rename", to)) pause_here();
    return next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir,
                                                                         to);
}

ssize_t write(int fd, const void* buf, size_t count) {
    return write_through(fd, count, [&](size_t n) {
        return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n);
    });
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t at) {
    return write_through(fd, count, [&](size_t n) {
        return next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buf, n, at);
    });
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t at) {
    return write_through(fd, count, [&](size_t n) {
        return next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64")(fd, buf, n, at);
    });
}

int fstat(int fd, struct stat* st) {
    if (faulty("fstat", fd)) return fail(ESTALE);
    return next<int (*)(int, struct stat*)>("fstat")(fd, st);
}

int fstat64(int fd, struct stat64* st) {
    if (faulty("fstat", fd)) return fail(ESTALE);
    return next<int (*)(int, struct stat64*)>("fstat64")(fd, st);
}

int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return fcntl_through("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return fcntl_through("fcntl64", fd, cmd, arg);
}
}
