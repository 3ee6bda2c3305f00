// The results of the platform's calls, and the few system calls the layers
// above make on descriptors and names of their own (the line, the console,
// the export's output files), each with the system's reason as a value: the
// layers above never read errno.
#pragma once

#include <cstddef>
#include <poll.h>
#include <sys/types.h>

// A descriptor, or fd -1 and err the system's reason.
struct fd_result {
    int fd = -1;
    int err = 0;
    explicit operator bool() const { return fd >= 0; }
};

// A count (or an offset), or n -1 and err the system's reason.
struct io_result {
    long n = -1;
    int err = 0;
};

// One read(2), write(2) or poll(2) as the system makes it: n is what the call
// returned; a call a signal cut short is n -1, err EINTR. Safe inside a
// signal handler.
io_result sys_read(int fd, void* buf, size_t len);
io_result sys_write(int fd, const void* buf, size_t len);
io_result sys_poll(struct pollfd* fds, nfds_t n, int timeout_ms);

// Changes the working directory, renames a file, gives a file its mode: 0, or
// the system's reason.
int sys_chdir(const char* path);
int sys_rename(const char* from, const char* to);
int sys_fchmod(int fd, mode_t mode);
// Opens a file (open(2) with flags and mode); a new file of a unique name
// made from a template ending in XXXXXX, which it fills (mkstemp(3)).
fd_result sys_open(const char* path, int flags, mode_t mode = 0);
fd_result sys_mkstemp(char* templ);
