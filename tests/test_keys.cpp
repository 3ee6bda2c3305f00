// The caller's line as keys: telnet commands taken out on a socket and on a
// pty (where a typed 255 stays) and kept as typed on a pipe, any line end one
// Enter, a wait that says a key is there only when one is, and a look ahead
// that leaves the keys where they are.
#include "door/line.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

enum class kind { pipe, socket, pty };

// Waits until the terminal slave fd has n bytes to read: what is written to a
// pty's master reaches its slave a moment later.
void arrived(int fd, int n) {
    for (int i = 0, ready = 0; i < 5000; ++i) {
        if (ioctl(fd, FIONREAD, &ready) == 0 && ready >= n) return;
        usleep(1000);
    }
    throw std::runtime_error("the bytes did not reach the terminal");
}

// The bytes given, on a pipe or socket whose far end is then closed, or on
// a raw pseudo-terminal whose master stays open, as the caller's line for
// the life of the object.
struct line_of {
    int near = -1, far = -1;
    line_of(kind k, const std::string& bytes) {
        int fd[2];
        bool made = k == kind::socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fd) == 0
                    : k == kind::pty  ? openpty(&fd[1], &fd[0], nullptr, nullptr, nullptr) == 0
                                      : pipe(fd) == 0;
        if (!made) throw std::runtime_error("no pipe, socket or terminal");
        near = fd[0];
        far = fd[1];
        if (k == kind::pty) {
            struct termios t;
            tcgetattr(near, &t);
            cfmakeraw(&t);
            tcsetattr(near, TCSANOW, &t);
        }
        put(bytes);
        if (k == kind::pty) {
            arrived(near, static_cast<int>(bytes.size()));
        } else {
            close(far);
            far = -1;
        }
        line_input_fd(near);
    }
    ~line_of() {
        line_input_fd(0);
        close(near);
        if (far >= 0) close(far);
    }
    void put(const std::string& b) const {
        if (write(far, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
            throw std::runtime_error("short write");
    }
    // Every key the bytes make, read without waiting.
    std::string keys() {
        std::string s;
        for (int k; (k = line_key_now()) >= 0;) s += static_cast<char>(k);
        return s;
    }
};

// On a socket every IAC begins a telnet command. On a pty only a command
// byte after it does, a subnegotiation ends within 64 bytes, and a command
// left unfinished with nothing more waiting was typed. On a pipe every
// byte is as typed.
TEST(CallersLine, TelnetCommandsOnASocketAndAPty) {
    struct row {
        const char* name;
        std::string bytes, on_socket, on_pty, on_pipe;
    };
    const std::string x59(59, 'x'), x60(60, 'x');
    const row rows[] = {
        {"window size",
         "a\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
         "b"s,
         "ab", "ab",
         "a\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
         "b"s},
        {"will terminal type, do echo",
         "a\xff\xfb\x18\xff\xfd\x01"
         "b",
         "ab", "ab",
         "a\xff\xfb\x18\xff\xfd\x01"
         "b"},
        {"two-byte commands",
         "a\xff\xf1\xff\xf6"
         "b",
         "ab", "ab",
         "a\xff\xf1\xff\xf6"
         "b"},
        {"Ctrl-C in line mode: IP, DO TIMING-MARK",
         "a\xff\xf4\xff\xfd\x06"
         "b",
         "ab", "ab",
         "a\xff\xf4\xff\xfd\x06"
         "b"},
        {"IAC IAC is 255",
         "a\xff\xff"
         "b",
         "a\xff"
         "b",
         "a\xff"
         "b",
         "a\xff\xff"
         "b"},
        {"255 inside a subnegotiation",
         "a\xff\xfa\x18\x00\xff\xff\x41\xff\xf0"
         "b"s,
         "ab", "ab",
         "a\xff\xfa\x18\x00\xff\xff\x41\xff\xf0"
         "b"s},
        {"255 and a letter",
         "a\xff"
         "Xb",
         "ab",
         "a\xff"
         "Xb",
         "a\xff"
         "Xb"},
        {"255 240",
         "a\xff\xf0"
         "b",
         "ab",
         "a\xff\xf0"
         "b",
         "a\xff\xf0"
         "b"},
        {"255 before CR LF", "a\xff\r\nb", "a\rb", "a\xff\rb", "a\xff\rb"},
        {"255 250 and nothing more",
         "a\xff\xfa"
         "bc",
         "a",
         "a\xff\xfa"
         "bc",
         "a\xff\xfa"
         "bc"},
        {"a 255 waits for the byte after it", "a\xff", "a", "a", "a\xff"},
        {"IAC WILL waits for its option", "a\xff\xfb", "a", "a", "a\xff\xfb"},
        {"a subnegotiation of 64 bytes", "a\xff\xfa\x18" + x59 + "\xff\xf0" + "b", "ab", "ab",
         "a\xff\xfa\x18" + x59 + "\xff\xf0" + "b"},
        {"one of 65 bytes was typed", "a\xff\xfa\x18" + x60 + "\xff\xf0" + "b", "ab",
         "a\xff\xfa\x18" + x60 + "\xff\xf0" + "b", "a\xff\xfa\x18" + x60 + "\xff\xf0" + "b"},
        {"a command inside a typed 255 250",
         "a\xff\xfa"
         "x\xff\xfb\x01y",
         "a",
         "a\xff\xfa"
         "xy",
         "a\xff\xfa"
         "x\xff\xfb\x01y"},
        {"a command between CR and LF", "a\r\xff\xf1\nb", "a\rb", "a\rb", "a\r\xff\xf1\rb"},
        {"line ends", "a\r\nb\r\0c\nd\re"s, "a\rb\rc\rd\re", "a\rb\rc\rd\re", "a\rb\rc\rd\re"},
        {"two line feeds are two Enters", "a\n\nb\r\n\nc", "a\r\rb\r\rc", "a\r\rb\r\rc",
         "a\r\rb\r\rc"},
    };
    for (const row& r : rows) {
        {
            line_of l(kind::socket, r.bytes);
            EXPECT_EQ(l.keys(), r.on_socket) << r.name << " on a socket";
        }
        {
            line_of l(kind::pty, r.bytes);
            EXPECT_EQ(l.keys(), r.on_pty) << r.name << " on a pty";
        }
        line_of l(kind::pipe, r.bytes);
        EXPECT_EQ(l.keys(), r.on_pipe) << r.name << " on a pipe";
    }
}

// A start-up that drains what the terminal sent must never block on bytes
// that make no key: a client's negotiation, or the LF of a CR LF.
TEST(CallersLine, WaitingMeansAKey) {
    int fd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    line_input_fd(fd[1]);
    auto put = [&](const std::string& b) {
        ASSERT_EQ(write(fd[0], b.data(), b.size()), static_cast<ssize_t>(b.size()));
    };
    put("\xff\xfb\x18\xff\xfa\x1f\x00\x50");
    EXPECT_FALSE(line_waiting()); // a subnegotiation not ended yet
    put("\x00\x18\xff\xf0\r"s);
    EXPECT_TRUE(line_waiting());
    EXPECT_EQ(line_getkey(), '\r');
    put("\n");
    EXPECT_FALSE(line_wait(0));
    put("x");
    EXPECT_TRUE(line_waiting());
    EXPECT_TRUE(line_waiting()); // asking again takes nothing
    EXPECT_EQ(line_getkey(), 'x');
    line_input_fd(0);
    close(fd[0]);
    close(fd[1]);
}

// On a pty a client's command comes whole and makes no key, and a 255 waits
// for the byte after it; a subnegotiation that stops short with nothing more
// on the line was typed and is keys at once.
TEST(CallersLine, WaitingOnAPty) {
    line_of l(kind::pty, "\xff\xfb\x18\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s);
    EXPECT_FALSE(line_waiting());
    l.put("\xff");
    arrived(l.near, 1);
    EXPECT_FALSE(line_waiting());
    l.put("\xfa\x1f");
    arrived(l.near, 2);
    EXPECT_TRUE(line_waiting());
    EXPECT_EQ(l.keys(), "\xff\xfa\x1f");
    l.put("\xff");
    arrived(l.near, 1);
    EXPECT_FALSE(line_waiting());
    l.put("A");
    arrived(l.near, 1);
    EXPECT_EQ(l.keys(), "\xff"
                        "A");
}

// A look ahead sees the keys already sent, as line_getkey will return
// them, and takes none unless told to.
TEST(CallersLine, LookAheadLeavesTheKeys) {
    for (kind k : {kind::pipe, kind::socket, kind::pty}) {
        line_of l(k, "ab\r\n\xff\xfb\x18"
                     "c\xff\xfa"s);
        EXPECT_EQ(line_peek(1), 'b');
        EXPECT_EQ(line_peek(0), 'a');
        EXPECT_EQ(line_peek(2), '\r');
        EXPECT_EQ(line_getkey(), 'a');
        line_skip(2);
        if (k == kind::pipe) {
            EXPECT_EQ(l.keys(), "\xff\xfb\x18"
                                "c\xff\xfa");
            continue;
        }
        EXPECT_EQ(line_peek(0), 'c');
        // On a pty the 255 250 that stops short was typed.
        EXPECT_EQ(line_peek(1), k == kind::pty ? 0xff : -1);
        EXPECT_EQ(line_peek(2), k == kind::pty ? 0xfa : -1);
        EXPECT_EQ(line_peek(9), -1);
        EXPECT_EQ(l.keys(), k == kind::pty ? "c\xff\xfa" : "c");
    }
}

} // namespace
