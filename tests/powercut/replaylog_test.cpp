// The power-cut test's replay on logs written here in the dm-log-writes
// format: which states an operation gets (its flush and FUA points, the last
// point before it, the parts of the plain writes after each, the final one),
// and that a replay puts each write's sectors where the log says.
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/harness.h"

namespace {

constexpr std::uint64_t flush = 1, fua = 2, mark = 8;

void put(std::string& s, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct log_entry {
    std::uint64_t sector, flags;
    std::string data; // whole sectors, or a mark's name
};

std::string log_image(const std::vector<log_entry>& entries) {
    std::string s;
    put(s, 0x6a736677736872ULL, 8);
    put(s, 1, 8);
    put(s, entries.size(), 8);
    put(s, 512, 4);
    s.resize(512, '\0');
    for (const log_entry& e : entries) {
        bool is_mark = e.flags & mark;
        std::string head;
        put(head, e.sector, 8);
        put(head, is_mark ? 0 : e.data.size() / 512, 8);
        put(head, e.flags, 8);
        put(head, is_mark ? e.data.size() : 0, 8);
        if (is_mark) head += e.data;
        head.resize(512, '\0');
        s += head;
        if (!is_mark) s += e.data;
    }
    return s;
}

// replaylog's standard output for the arguments, and its exit status.
std::string replaylog(const std::vector<std::string>& args, int* status) {
    std::string cmd = REPLAYLOG_BIN;
    for (const std::string& a : args) cmd += " '" + a + "'";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string sector(char c) {
    return std::string(512, c);
}

// 0 a write, 1 a flush, 2 the start mark, 3 and 4 writes, 5 a write with
// flush and FUA, 6 a write of zeros, 7 the end mark, 8 a flush.
const std::vector<log_entry> operation = {
    {0, 0, sector('A')},         {0, flush, ""},      {0, mark, "op-start"},
    {2, 0, sector('B')},         {3, 0, sector('C')}, {4, flush | fua, sector('D')},
    {1, 0, std::string(512, 0)}, {0, mark, "op-end"}, {0, flush, ""},
};

TEST(ReplayLog, StatesAreThePointsAndPartsOfTheWritesAfterEach) {
    scratch dir;
    std::string log = dir / "log";
    bbs_write_file(log, log_image(operation));
    int status = -1;
    std::string out = replaylog({log, "states", "op-start", "op-end", "5"}, &status);
    ASSERT_EQ(status, 0);
    std::istringstream in(out);
    std::vector<std::string> full;
    std::set<std::string> parts_of_1, parts_of_5;
    long upto, from, to, seed, final_state;
    while (in >> upto >> from >> to >> seed >> final_state) {
        std::string where = std::to_string(upto) + " final " + std::to_string(final_state);
        if (seed == 0) {
            full.push_back(where);
            continue;
        }
        EXPECT_EQ(final_state, upto == 5 ? 1 : 0);
        // The part itself, as the image shows it after the point's state.
        std::string image = dir / ("image" + std::to_string(upto) + "-" + std::to_string(seed));
        bbs_write_file(image, std::string(6 * 512, 'z'));
        replaylog({log, "replay", image, "0", std::to_string(upto)}, &status);
        replaylog(
            {log, "subset", image, std::to_string(from), std::to_string(to), std::to_string(seed)},
            &status);
        ASSERT_EQ(status, 0);
        std::string got = bbs_read_file(image);
        (upto == 1 ? parts_of_1 : parts_of_5)
            .insert(got.substr(2 * 512, 1) + got.substr(3 * 512, 1) + got.substr(512, 1));
    }
    // The last point before the start (old files) and the one inside, which
    // is the last before the end.
    EXPECT_EQ(full, (std::vector<std::string>{"1 final 0", "5 final 1"}));
    // After 1: the two plain writes, each in or out, never the FUA write's
    // data; never all left out (that is the point's own state).
    EXPECT_EQ(parts_of_1, (std::set<std::string>{"Bzz", "zCz", "BCz"}));
    // After 5: the one write of zeros, which punches sector 1.
    EXPECT_EQ(parts_of_5, (std::set<std::string>{std::string("BC") + '\0'}));
}

TEST(ReplayLog, OperationThatFlushedNothingEndsAtThePointBeforeIt) {
    scratch dir;
    std::string log = dir / "log";
    bbs_write_file(log, log_image({{0, 0, sector('A')},
                                   {0, flush, ""},
                                   {0, mark, "op-start"},
                                   {2, 0, sector('B')},
                                   {0, mark, "op-end"},
                                   {0, flush, ""}}));
    int status = -1;
    std::string out = replaylog({log, "states", "op-start", "op-end", "2"}, &status);
    ASSERT_EQ(status, 0);
    // The point, and the one write after it (at whichever seed first takes
    // it), both final.
    std::istringstream in(out);
    std::string first, second, more;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "1 0 0 0 1");
    EXPECT_TRUE(second.starts_with("1 2 3 ") && second.ends_with(" 1")) << second;
    EXPECT_FALSE(std::getline(in, more)) << more;
}

TEST(ReplayLog, ReplayPutsEachWriteAtItsSector) {
    scratch dir;
    std::string log = dir / "log", image = dir / "image";
    bbs_write_file(log, log_image(operation));
    bbs_write_file(image, std::string(6 * 512, 'z'));
    int status = -1;
    replaylog({log, "replay", image, "0", "8"}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(bbs_read_file(image), sector('A') + std::string(512, 0) + sector('B') + sector('C') +
                                        sector('D') + sector('z'));
    std::string listing = replaylog({log, "list"}, &status);
    EXPECT_NE(listing.find("2 ---M- 0 0 op-start\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("5 FU--- 4 1\n"), std::string::npos) << listing;
    bbs_write_file(log, "not a log");
    replaylog({log, "list"}, &status);
    EXPECT_EQ(status, 1);
}

} // namespace
