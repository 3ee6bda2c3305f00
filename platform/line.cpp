// The caller's line: output is gathered into bursts and written to fd 1 with
// as few system calls as possible; keys are read one byte at a time from fd 0.
#include "platform/line.h"

#include "platform/console.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string outbuf;
std::string* capture_sink = nullptr;
int input_fd = 0;
bool gone = false;

struct termios saved_termios;
volatile sig_atomic_t raw_entered = 0;

constexpr int ending_signals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

// Raw mode in the usual way: no echo, no line editing, no signal keys, no
// CR/LF translation in either direction, eight clean bits, one byte a read.
void enter_raw() {
    if (!isatty(input_fd) || tcgetattr(input_fd, &saved_termios) == -1) return;
    struct termios raw = saved_termios;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(input_fd, TCSAFLUSH, &raw) == 0) raw_entered = 1;
}

// An ending signal: put the terminal and its colours back and go. Locks are
// released by the kernel with the descriptors; nothing half-written can be
// left because the updates that matter run under line_hold.
void on_signal(int sig) {
    line_restore();
    console_restore();
    _exit(128 + sig);
}

void at_exit() {
    line_flush();
    line_restore();
    console_restore();
}

} // namespace

void line_init() {
    static bool done = false;
    if (done) return;
    done = true;
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : ending_signals) sigaddset(&sa.sa_mask, sig);
    for (int sig : ending_signals) sigaction(sig, &sa, nullptr);
    std::atexit(at_exit);
}

void line_raw() {
    if (!raw_entered) enter_raw();
}

void line_restore() {
    if (raw_entered) {
        tcsetattr(input_fd, TCSAFLUSH, &saved_termios);
        raw_entered = 0;
    }
}

void line_put(char c) {
    outbuf.push_back(c);
    if (outbuf.size() >= 4096) line_flush();
}

void line_write(std::string_view s) {
    outbuf.append(s);
    if (outbuf.size() >= 4096) line_flush();
}

void line_flush() {
    if (outbuf.empty()) return;
    if (capture_sink) {
        capture_sink->append(outbuf);
        outbuf.clear();
        return;
    }
    size_t off = 0;
    while (!gone && off < outbuf.size()) {
        ssize_t n = write(1, outbuf.data() + off, outbuf.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
        } else if (n == -1 && errno == EINTR) {
            continue;
        } else if (n == -1 && errno == EAGAIN) {
            struct pollfd p {
                1, POLLOUT, 0
            };
            poll(&p, 1, 1000);
        } else {
            gone = true; // EPIPE, EIO after hang-up, or a closed descriptor
        }
    }
    outbuf.clear();
}

bool line_gone() {
    return gone;
}

void line_hangup() {
    outbuf.clear();
    line_restore();
    std::exit(line_hangup_status);
}

int line_getkey() {
    line_flush();
    if (gone) line_hangup();
    for (;;) {
        unsigned char c;
        ssize_t n = read(input_fd, &c, 1);
        if (n == 1) return c;
        if (n == -1 && errno == EINTR) continue;
        if (n == -1 && errno == EAGAIN) {
            struct pollfd p {
                input_fd, POLLIN, 0
            };
            poll(&p, 1, -1);
            continue;
        }
        line_hangup();
    }
}

bool line_wait(long ms) {
    line_flush();
    struct pollfd p {
        input_fd, POLLIN, 0
    };
    int r;
    do {
        r = poll(&p, 1, static_cast<int>(ms < 0 ? 0 : ms));
    } while (r == -1 && errno == EINTR);
    return r > 0; // POLLHUP and POLLERR count: the read reports them
}

bool line_waiting() {
    return line_wait(0);
}

line_hold::line_hold() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
}

line_hold::~line_hold() {
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}

void line_capture(std::string* sink) {
    line_flush();
    capture_sink = sink;
}

void line_input_fd(int fd) {
    input_fd = fd;
}
