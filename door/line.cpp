// The caller's line and the local console's output: both are gathered into
// bursts and written with as few system calls as possible at the same flush
// points (a key read, a wait, the end); keys are read one byte at a time from
// fd 0, with telnet commands taken out on a socket or a pseudo-terminal and
// every line end made one Enter.
#include "door/line.h"

#include "door/telnet.h"
#include "platform/sys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Output waiting for one descriptor. The bytes sit in a fixed array and the
// counts are sig_atomic_t, so that the signal handler can send what is queued
// without allocating: a byte is copied in before `used` counts it, `sent`
// moves on as writes succeed, and an emptied queue drops `used` first.
struct queue {
    int fd;
    char bytes[65536];
    volatile sig_atomic_t used;
    volatile sig_atomic_t sent;
    sig_atomic_t burst; // a queue this full goes out at once; 0: not asked yet
};

// Someone may be reading a terminal, socket or pipe as the bytes come, so a
// long screen starts going out once 4 KiB are queued; a file (a nightly
// run's log) is written a full queue at a time. Asked only of a queue that
// has 4 KiB, so a short run asks nothing.
sig_atomic_t burst_of(queue& q) {
    if (q.burst == 0) {
        struct stat st;
        bool file = fstat(q.fd, &st) == 0 && S_ISREG(st.st_mode);
        q.burst = file ? static_cast<sig_atomic_t>(sizeof q.bytes) : 4096;
    }
    return q.burst;
}

queue to_caller{1, {}, 0, 0, 0};
queue to_console{2, {}, 0, 0, 0};
int input_fd = 0;
bool gone = false;  // a write to the caller failed
bool ended = false; // the caller hung up: line_hangup has run

// The caller's keys as they come off the line. On a socket no telnet server
// stands between the client and us, and a pseudo-terminal may be fed by a
// relay of a telnet connection, so on both the client's commands are taken
// out here. A CR leaves after_cr set, so that the LF or NUL a client sends
// behind it is dropped whenever it comes. Keys read off the line and not
// yet taken (by a wait, or by a look ahead) wait in order in `pending`: a
// byte makes at most the bytes a telnet command held and one more, and a
// look ahead reads only as far as it looks.
enum class line_kind { unknown, other, socket, pty };
line_kind input_kind = line_kind::unknown;
telnet_decoder telnet;
bool after_cr = false;
struct key_queue {
    static constexpr size_t room = 4 * telnet_decoder::sub_limit;
    unsigned char keys[room];
    size_t first, count;
    void push(unsigned char k) {
        if (count == room) return; // never: see above
        keys[(first + count++) % room] = k;
    }
    int at(size_t i) const { return i < count ? keys[(first + i) % room] : -1; }
    void drop(size_t n) {
        n = std::min(n, count);
        first = (first + n) % room;
        count -= n;
    }
    int pop() {
        int k = at(0);
        drop(1);
        return k;
    }
};
key_queue pending{};

// Whether standard output and standard error reach the same terminal or
// file (-1: not asked yet). When they do, the console's bytes join the
// caller's queue, so one write keeps the order in which both were produced;
// the screen cannot tell which descriptor a byte came through.
volatile sig_atomic_t one_stream = -1;

// Set once an escape sequence has been queued for the caller (colours).
volatile sig_atomic_t caller_escape = 0;

// line_init has run: the signals are caught and the way out registered.
bool line_set_up = false;

struct termios saved_termios;
volatile sig_atomic_t raw_entered = 0;

constexpr int ending_signals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

// What the program does last on every way out, after the terminal is back.
void (*volatile end_hook)() = nullptr;

void run_end_hook() {
    if (void (*hook)() = end_hook) hook();
}

bool same_file(int a, int b) {
    struct stat x, y;
    if (fstat(a, &x) != 0 || fstat(b, &y) != 0) return false;
    if (S_ISCHR(x.st_mode) && S_ISCHR(y.st_mode)) return x.st_rdev == y.st_rdev;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool console_joins_line() {
    if (one_stream < 0) one_stream = same_file(to_caller.fd, to_console.fd) ? 1 : 0;
    return one_stream == 1;
}

// Writes what q holds and empties it; false when the descriptor failed (the
// rest is dropped). Only async-signal-safe calls: the handler uses it too.
bool send(queue& q) {
    bool ok = true;
    while (q.sent < q.used) {
        io_result w = sys_write(q.fd, q.bytes + q.sent, static_cast<size_t>(q.used - q.sent));
        if (w.n > 0) {
            q.sent = q.sent + static_cast<sig_atomic_t>(w.n);
        } else if (w.n == -1 && w.err == EINTR) {
            continue;
        } else if (w.n == -1 && w.err == EAGAIN) {
            struct pollfd p {
                q.fd, POLLOUT, 0
            };
            poll(&p, 1, 1000);
        } else {
            ok = false; // EPIPE, EIO after hang-up, or a closed descriptor
            break;
        }
    }
    q.used = 0;
    q.sent = 0;
    return ok;
}

void flush(queue& q) {
    if (q.used == 0) return;
    if (&q == &to_caller && gone) {
        q.used = 0;
    } else if (!send(q) && &q == &to_caller) {
        gone = true;
    }
}

void add(queue& q, const char* s, size_t n) {
    constexpr auto room = static_cast<sig_atomic_t>(sizeof q.bytes);
    while (n > 0) {
        if (q.used == room) flush(q);
        size_t k = std::min(n, static_cast<size_t>(room - q.used));
        std::memcpy(q.bytes + q.used, s, k);
        q.used = q.used + static_cast<sig_atomic_t>(k);
        s += k;
        n -= k;
    }
    if (q.used >= 4096 && q.used >= burst_of(q)) flush(q);
}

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

// An ending signal: show what the local console still holds, put the
// terminal and its colours back and go. Output queued for a caller on a line
// of its own is dropped, as the line may be gone. Locks are released by the
// kernel with the descriptors; nothing half-written can be left because the
// updates that matter run under line_hold.
void on_signal(int sig) {
    if (one_stream == 1 && !gone) send(to_caller);
    send(to_console);
    line_restore();
    run_end_hook();
    _exit(128 + sig);
}

// Unix98 pseudo-terminal slaves, /dev/pts/N, have these major numbers.
constexpr unsigned pty_first_major = 136, pty_last_major = 143;

line_kind kind_of_input() {
    if (input_kind != line_kind::unknown) return input_kind;
    struct stat st;
    input_kind = line_kind::other;
    if (fstat(input_fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
        input_kind = line_kind::socket;
        // Urgent data stays in the stream: the DM of a telnet SYNCH then
        // comes behind its IAC and goes with it, not as a byte of its own.
        int one = 1;
        setsockopt(input_fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
        telnet.reset(telnet_decoder::line::socket);
    } else if (S_ISCHR(st.st_mode) && major(st.st_rdev) >= pty_first_major &&
               major(st.st_rdev) <= pty_last_major) {
        input_kind = line_kind::pty;
        telnet.reset(telnet_decoder::line::terminal);
    }
    return input_kind;
}

bool input_is_socket() {
    return kind_of_input() == line_kind::socket;
}

// A socket closed while it still holds bytes the caller sent (the LF of a
// last CR LF) is reset instead of closed, and a reset throws away what was
// sent last. At the end such bytes are read and dropped (a bounded number,
// should the client keep sending), so the close is an orderly one.
void settle_socket() {
    if (!input_is_socket()) return;
    char buf[4096];
    for (int i = 0; i < 16; ++i) {
        struct pollfd p {
            input_fd, POLLIN, 0
        };
        if (poll(&p, 1, 0) <= 0 || read(input_fd, buf, sizeof buf) <= 0) return;
    }
}

// A typed byte as a key: CR, CR LF, CR NUL and a bare LF are each one Enter
// (13); the second byte of a line end makes none.
void add_key(unsigned char b) {
    bool second = after_cr && (b == '\n' || b == '\0');
    after_cr = b == '\r';
    if (!second) pending.push(b == '\n' ? '\r' : b);
}

void take_telnet_output() {
    for (unsigned char t; telnet.take(t);) add_key(t);
}

// The keys one byte from the caller makes: none for part of a telnet command.
void decode(unsigned char b) {
    if (kind_of_input() == line_kind::other) return add_key(b);
    telnet.feed(b);
    take_telnet_output();
}

// True when a byte (or the end of the line) is there to be read at once.
bool byte_waiting() {
    struct pollfd p {
        input_fd, POLLIN, 0
    };
    io_result r;
    while ((r = sys_poll(&p, 1, 0)).n == -1 && r.err == EINTR) {
    }
    return r.n != 0; // an error too: the read meets it
}

// When a subnegotiation has not ended and nothing more is waiting, its bytes
// were typed (a client sends one whole): they become keys. True when it gave
// any back.
bool settle_command() {
    if (!telnet.holding() || byte_waiting()) return false;
    telnet.idle();
    take_telnet_output();
    return true;
}

// Reads one waiting byte into keys: false when the line has nothing more
// (or has ended, which the next line_getkey reports).
bool read_waiting() {
    if (!byte_waiting()) return false;
    unsigned char c;
    io_result r;
    while ((r = sys_read(input_fd, &c, 1)).n == -1 && r.err == EINTR) {
    }
    if (r.n != 1) return false;
    decode(c);
    return true;
}

void at_exit() {
    line_flush();
    settle_socket();
    line_restore();
    run_end_hook();
}

// On a socket the caller's client speaks telnet, where the byte 255 starts
// a command: a 255 of the text goes out doubled, as telnet sends it.
void put_caller(const char* s, size_t n) {
    if (ended) return;
    if (!input_is_socket()) return add(to_caller, s, n);
    for (const char* end = s + n; s < end;) {
        const char* iac = std::find(s, end, '\xff');
        add(to_caller, s, static_cast<size_t>(iac - s));
        if (iac == end) break;
        add(to_caller, "\xff\xff", 2);
        s = iac + 1;
    }
}

} // namespace

void line_init(void (*at_end)()) {
    if (line_set_up) return;
    line_set_up = true;
    end_hook = at_end;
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
    // On a TCP connection the caller's echo and prompts go out at once, as
    // they do on a terminal, not held back for the last write's ACK.
    int one = 1;
    if (input_is_socket()) setsockopt(to_caller.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void line_restore() {
    if (raw_entered) {
        tcsetattr(input_fd, TCSAFLUSH, &saved_termios);
        raw_entered = 0;
    }
}

void line_put(char c) {
    if (ended) return;
    if (c == 27) caller_escape = 1;
    put_caller(&c, 1);
}

void line_write(std::string_view s) {
    if (ended) return;
    if (s.find('\x1b') != std::string_view::npos) caller_escape = 1;
    put_caller(s.data(), s.size());
}

bool line_coloured_console() {
    return caller_escape && console_joins_line(); // fstat only: safe in a handler
}

void line_console(std::string_view s) {
    if (ended) return;
    add(console_joins_line() ? to_caller : to_console, s.data(), s.size());
}

bool line_console_apart() {
    return !console_joins_line();
}

void line_flush() {
    flush(to_caller);
    flush(to_console);
}

void line_hangup() {
    if (ended) return;
    // What the caller was to get is dropped, unless it carries the console's
    // bytes too: then the two share one file, and the console shows it all.
    if (one_stream == 1)
        flush(to_caller);
    else
        to_caller.used = 0;
    flush(to_console);
    line_restore();
    ended = true;
}

int line_getkey() {
    line_flush();
    if (gone) line_hangup();
    if (ended) return line_gone;
    for (;;) {
        if (pending.count > 0) return pending.pop();
        if (settle_command()) continue;
        unsigned char c;
        io_result r = sys_read(input_fd, &c, 1);
        if (r.n == 1) {
            decode(c);
            continue;
        }
        if (r.n == -1 && r.err == EINTR) continue;
        if (r.n == -1 && r.err == EAGAIN) {
            struct pollfd p {
                input_fd, POLLIN, 0
            };
            poll(&p, 1, -1);
            continue;
        }
        line_hangup();
        return line_gone;
    }
}

bool line_wait(long ms) {
    line_flush();
    if (ended) return true; // the key read reports it
    using clk = std::chrono::steady_clock;
    auto deadline = clk::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    // Bytes that make no key (a telnet command, the LF of a CR LF) are read
    // and the wait goes on, so that a true answer means a key: the read
    // that follows never blocks.
    while (pending.count == 0) {
        if (settle_command()) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clk::now());
        struct pollfd p {
            input_fd, POLLIN, 0
        };
        io_result r =
            sys_poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
        if (r.n == -1 && r.err == EINTR) continue;
        if (r.n <= 0) return false;
        unsigned char c;
        io_result got = sys_read(input_fd, &c, 1);
        if (got.n == 1)
            decode(c);
        else if (got.n == 0 || (got.err != EINTR && got.err != EAGAIN))
            return true; // the end or a broken line: the key read meets it again
    }
    return true;
}

bool line_waiting() {
    return line_wait(0);
}

int line_key_now() {
    line_wait(0);
    return pending.pop();
}

int line_peek(int n) {
    if (ended || n < 0 || static_cast<size_t>(n) >= key_queue::room / 2) return -1;
    auto want = static_cast<size_t>(n);
    while (pending.count <= want)
        if (!read_waiting() && !settle_command()) return -1;
    return pending.at(want);
}

void line_skip(int n) {
    if (n > 0) pending.drop(static_cast<size_t>(n));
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

void line_output_fd(int caller, int console) {
    line_flush();
    to_caller.fd = caller;
    to_console.fd = console;
    one_stream = -1; // the descriptors are looked at again when next used
    to_caller.burst = to_console.burst = 0;
}

void line_input_fd(int fd) {
    input_fd = fd;
    ended = false;
    input_kind = line_kind::unknown;
    telnet.reset(telnet_decoder::line::socket);
    after_cr = false;
    pending = key_queue{};
}
