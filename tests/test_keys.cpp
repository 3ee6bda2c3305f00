// The caller's line as keys: telnet commands taken out on a socket and kept
// as typed on a pipe, any line end one Enter, and a wait that says a key is
// there only when one is.
#include "platform/line.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

// The bytes given, on a socket or a pipe whose far end is then closed, as
// the caller's line for the life of the object.
struct line_of {
    int fd[2] = {-1, -1};
    line_of(bool socket, const std::string& bytes) {
        bool made = socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fd) == 0 : pipe(fd) == 0;
        if (!made) throw std::runtime_error("no socket or pipe");
        int far = socket ? fd[0] : fd[1], near = socket ? fd[1] : fd[0];
        if (write(far, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("short write");
        close(far);
        fd[0] = near;
        fd[1] = -1;
        line_input_fd(near);
    }
    ~line_of() {
        line_input_fd(0);
        close(fd[0]);
    }
    // Every key the bytes make, read without waiting.
    std::string keys() {
        std::string s;
        for (int k; (k = line_key_now()) >= 0;) s += static_cast<char>(k);
        return s;
    }
};

TEST(CallersLine, TelnetCommandsOnlyOnASocket) {
    struct row {
        const char* name;
        std::string bytes, on_socket, on_pipe;
    };
    const row rows[] = {
        {"window size",
         "a\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
         "b"s,
         "ab",
         "a\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
         "b"s},
        {"will terminal type, do echo",
         "a\xff\xfb\x18\xff\xfd\x01"
         "b",
         "ab",
         "a\xff\xfb\x18\xff\xfd\x01"
         "b"},
        {"two-byte commands",
         "a\xff\xf1\xff\xf6"
         "b",
         "ab",
         "a\xff\xf1\xff\xf6"
         "b"},
        {"IAC IAC is 255",
         "a\xff\xff"
         "b",
         "a\xff"
         "b",
         "a\xff\xff"
         "b"},
        {"255 inside a subnegotiation",
         "a\xff\xfa\x18\x00\xff\xff\x41\xff\xf0"
         "b"s,
         "ab",
         "a\xff\xfa\x18\x00\xff\xff\x41\xff\xf0"
         "b"s},
        {"a command between CR and LF", "a\r\xff\xf1\nb", "a\rb", "a\r\xff\xf1\rb"},
        {"line ends", "a\r\nb\r\0c\nd\re"s, "a\rb\rc\rd\re", "a\rb\rc\rd\re"},
        {"two line feeds are two Enters", "a\n\nb\r\n\nc", "a\r\rb\r\rc", "a\r\rb\r\rc"},
    };
    for (const row& r : rows) {
        {
            line_of l(true, r.bytes);
            EXPECT_EQ(l.keys(), r.on_socket) << r.name << " on a socket";
        }
        line_of l(false, r.bytes);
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

} // namespace
