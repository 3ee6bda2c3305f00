// The output writer: what the caller's line and the local console send, in
// which order and in how many writes, on one file or on two. Standard output
// and standard error are sequenced-packet sockets here, so that every write
// arrives as one packet and the writes can be counted.
#include "door/console.h"
#include "door/line.h"
#include "platform/clock.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using packets = std::vector<std::string>;

enum class ending { key_read, wait, delay, exit, hangup, signal };

// Every packet a socket got until its other end closed.
packets drain(int fd) {
    packets v;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        v.emplace_back(buf, static_cast<size_t>(n));
    return v;
}

struct result {
    int status = -1;
    packets out, err; // with one file, everything is in out
};

// Runs `produce` in a child whose fds 1 and 2 are one socket or two, ends it
// the way given, and collects what arrived.
template <typename F>
result run(bool one_file, ending how, F produce) {
    int a[2], b[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, a) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET, 0, b) != 0)
        return {};
    int keys[2];
    if (pipe(keys) != 0 || write(keys[1], "k", 1) != 1) return {};
    pid_t child = fork();
    if (child == 0) {
        dup2(a[1], 1);
        dup2(one_file ? a[1] : b[1], 2);
        for (int fd : {a[0], a[1], b[0], b[1], keys[1]}) close(fd);
        console_reset(-1);
        line_output_fd(1, 2);
        line_input_fd(keys[0]);
        produce();
        switch (how) {
        case ending::key_read:
            line_getkey();
            break;
        case ending::wait:
            line_wait(0);
            break;
        case ending::delay:
            delay_ms(1);
            break;
        case ending::exit:
            line_init();
            std::exit(0);
        case ending::hangup:
            line_hangup();
            std::exit(line_hangup_status);
        case ending::signal:
            line_init();
            raise(SIGTERM);
            break;
        }
        _exit(0); // nothing queued after the flush point is sent
    }
    for (int fd : {a[1], b[1], keys[0], keys[1]}) close(fd);
    result r;
    r.out = drain(a[0]);
    r.err = drain(b[0]);
    close(a[0]);
    close(b[0]);
    int st = 0;
    waitpid(child, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

void mixed() {
    cputs("con1 ");
    line_write("line1 ");
    cputs("con2 ");
    line_put('!');
}

TEST(Output, FlushPointsSendBothStreams) {
    struct row {
        const char* name;
        bool one_file;
        ending how;
        int status;
        packets out, err;
    };
    const packets all = {"con1 line1 con2 !"}, line = {"line1 !"}, console = {"con1 con2 "};
    const row rows[] = {
        {"one file, key read", true, ending::key_read, 0, all, {}},
        {"one file, wait", true, ending::wait, 0, all, {}},
        // A pause is no flush point: its caller sends what is due first.
        {"one file, delay", true, ending::delay, 0, {}, {}},
        {"one file, exit", true, ending::exit, 0, all, {}},
        {"one file, hang-up", true, ending::hangup, line_hangup_status, all, {}},
        {"one file, signal", true, ending::signal, 128 + SIGTERM, all, {}},
        {"two files, key read", false, ending::key_read, 0, line, console},
        {"two files, wait", false, ending::wait, 0, line, console},
        {"two files, delay", false, ending::delay, 0, {}, {}},
        {"two files, exit", false, ending::exit, 0, line, console},
        // The caller is gone or going: only the console's bytes still matter.
        {"two files, hang-up", false, ending::hangup, line_hangup_status, {}, console},
        {"two files, signal", false, ending::signal, 128 + SIGTERM, {}, console},
    };
    for (const row& r : rows) {
        result got = run(r.one_file, r.how, mixed);
        EXPECT_EQ(got.status, r.status) << r.name;
        EXPECT_EQ(got.out, r.out) << r.name;
        EXPECT_EQ(got.err, r.err) << r.name;
    }
}

// Progress lines, the console's text and the line's new lines in turn, go
// out in bursts of at least 4 KiB rather than a write or two a line.
TEST(Output, ManyShortLinesGoOutInBursts) {
    std::string want_all, want_console, want_line;
    for (int i = 0; i < 300; ++i) {
        std::string text = "Checking User " + std::to_string(i) + "...";
        want_all += text + "\r\n";
        want_console += text;
        want_line += "\r\n";
    }
    auto produce = [] {
        for (int i = 0; i < 300; ++i) {
            cputs("Checking User " + std::to_string(i) + "...");
            line_write("\r\n");
        }
    };
    ASSERT_GT(want_all.size(), 4096u);
    ASSERT_LT(want_all.size(), 2 * 4096u);
    result one = run(true, ending::exit, produce);
    ASSERT_EQ(one.out.size(), 2u); // the first 4 KiB, then the rest at the end
    EXPECT_EQ(one.out[0] + one.out[1], want_all);
    EXPECT_TRUE(one.err.empty());

    result two = run(false, ending::exit, produce);
    ASSERT_EQ(two.err.size(), 2u);
    EXPECT_EQ(two.err[0] + two.err[1], want_console);
    EXPECT_EQ(two.out, packets{want_line});
}

// Output larger than the queue goes out whole and in order.
TEST(Output, TextLongerThanTheQueue) {
    const std::string big(20000, 'x');
    result one = run(true, ending::exit, [&] {
        line_write("a");
        cputs(big);
        line_write("b");
    });
    std::string joined;
    for (const std::string& p : one.out) joined += p;
    EXPECT_EQ(joined, "a" + big + "b");
    EXPECT_LE(one.out.size(), 4u);
}

} // namespace
