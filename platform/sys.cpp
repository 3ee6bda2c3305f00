// System calls with the system's reason as their result.
#include "platform/sys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

io_result counted(long n) {
    // A result of 0, such as a read at end of file or a poll that timed out, is a success with err
    // 0.
    return n < 0 ? io_result{-1, errno} : io_result{n, 0};
}

int status(int r) {
    return r == 0 ? 0 : errno;
}

// Descriptor 0 is a valid result, so only a negative one takes errno.
fd_result opened(int fd) {
    return fd < 0 ? fd_result{-1, errno} : fd_result{fd, 0};
}

} // namespace

io_result sys_read(int fd, void* buf, size_t len) {
    return counted(read(fd, buf, len));
}

io_result sys_write(int fd, const void* buf, size_t len) {
    // A short write is no failure: n is then below len with err 0, and the caller must send the
    // rest.
    return counted(write(fd, buf, len));
}

io_result sys_poll(struct pollfd* fds, nfds_t n, int timeout_ms) {
    return counted(poll(fds, n, timeout_ms));
}

int sys_chdir(const char* path) {
    return status(chdir(path));
}

int sys_rename(const char* from, const char* to) {
    return status(rename(from, to));
}

int sys_fchmod(int fd, mode_t mode) {
    return status(fchmod(fd, mode));
}

fd_result sys_open(const char* path, int flags, mode_t mode) {
    return opened(open(path, flags, mode));
}

fd_result sys_mkstemp(char* templ) {
    // The name is written into templ itself, so it must be writable memory.
    return opened(mkstemp(templ));
}
