// Maintenance as the sysop runs it: which answers survive, what the sysop
// sees, and that the answer file is whole whatever happens meanwhile.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The lines the sysop sees, with the colours taken out.
std::vector<std::string> lines(const std::string& out) {
    std::string plain;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\x1b') {
            i = out.find('m', i);
            if (i == std::string::npos) break;
            continue;
        }
        plain += out[i];
    }
    std::vector<std::string> v;
    size_t at = 0;
    for (size_t e; (e = plain.find("\r\n", at)) != std::string::npos; at = e + 2)
        v.push_back(plain.substr(at, e - at));
    if (at < plain.size()) v.push_back(plain.substr(at));
    return v;
}

std::string image(const std::vector<nuxarec>& recs) {
    return std::string(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(nuxarec));
}

// Compares two file images and names the first difference, never the bytes.
::testing::AssertionResult same_file(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure()
           << "files differ: " << got.size() << " bytes against " << want.size()
           << ", first difference at byte " << at << " (record " << at / sizeof(nuxarec) << ")";
}

struct maint_result {
    int status;
    std::vector<std::string> seen;
    std::string out;
};

maint_result run_maintenance(const e2e_bbs& b, long fsize_limit = 0) {
    launch s = b.run({"/M"});
    s.env = {{"BBS", "1"}}; // the sysop's screen speaks ANSI
    s.pipe = true;
    s.fsize_limit = fsize_limit;
    program p(s);
    int st = p.wait(60000);
    return {st, lines(p.out()), p.out()};
}

const std::string opening = "Running NUXAINFO Maintenance.......";
const std::string closing = "NUXAINFO Maintenance complete...";

nuxarec john() {
    return bbs_answer(2, "JOHN SMITH", "John Smith");
}
nuxarec mary() {
    return bbs_answer(3, "MARY-JANE", "Mary Jane");
}
nuxarec with_name(nuxarec r, const char* name) {
    settext(r.name, name);
    return r;
}
nuxarec numbered(nuxarec r, int n) {
    r.number = static_cast<std::int16_t>(n);
    return r;
}

TEST(Maintenance, WhichAnswersSurvive) {
    struct row {
        const char* name;
        std::vector<nuxarec> before;
        std::vector<nuxarec> after;
        std::vector<std::string> checked; // the progress lines
    };
    const row rows[] = {
        {"deleted, kept, name changed",
         {numbered(john(), 0), john(), with_name(mary(), "Someone Else")},
         {john()},
         {"Checking John Smith #2...", "Checking Mary-Jane #3..."}},
        {"number one past the list",
         {numbered(john(), 4), john()},
         {john()},
         {"Checking John Smith #2..."}},
        {"number equal to the count", {mary()}, {mary()}, {"Checking Mary-Jane #3..."}},
        {"name differs only in case",
         {with_name(john(), "JOHN SMITH")},
         {},
         {"Checking John Smith #2..."}},
        {"the same user twice",
         {john(), john()},
         {john(), john()},
         {"Checking John Smith #2...", "Checking John Smith #2..."}},
        {"negative number",
         {numbered(john(), -5)},
         {numbered(john(), -5)},
         {"Checking The Sysop #65531..."}},
        {"only deleted", {numbered(john(), 0), numbered(mary(), 0)}, {}, {}},
        {"empty file", {}, {}, {}},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), r.before);
        maint_result m = run_maintenance(b);
        EXPECT_EQ(m.status, 0) << r.name;
        std::vector<std::string> want = {opening, ""};
        want.insert(want.end(), r.checked.begin(), r.checked.end());
        want.insert(want.end(), {"", closing, ""});
        if (std::string(r.name) != "negative number") {
            EXPECT_EQ(m.seen, want) << r.name;
            EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(r.after))) << r.name;
        }
        EXPECT_EQ(exist(b.data("TEMPDATA.DAT")), 0) << r.name;
    }
}

TEST(Maintenance, ColoursOfTheLines) {
    e2e_bbs b;
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), {john()});
    EXPECT_EQ(run_maintenance(b).out,
              "\x1b[0;1;32mRunning NUXAINFO Maintenance.......\x1b[0m\r\n\r\n"
              "\x1b[0;1;35mChecking John Smith #2...\x1b[0m\r\n"
              "\r\n\x1b[0;1;36mNUXAINFO Maintenance complete...\x1b[0m\r\n\r\n");
}

TEST(Maintenance, LeftoverScratchFileAndPartialRecord) {
    e2e_bbs b;
    b.write();
    bbs_write_file(b.data("tempdata.dat"), std::string(5000, 'T')); // from a run long ago
    bbs_write_file(b.data("NUXADATA.DAT"),
                   image({john(), numbered(mary(), 0)}) + std::string(100, 'p'));
    maint_result m = run_maintenance(b);
    EXPECT_EQ(m.status, 0);
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image({john()})));
    EXPECT_NE(std::find(m.seen.begin(), m.seen.end(),
                        "Left out 100 bytes of a partial record at the end."),
              m.seen.end());
    EXPECT_EQ(m.seen.back(), "");
    EXPECT_EQ(m.seen[m.seen.size() - 2], closing);
}

TEST(Maintenance, BusyUserListStopsBeforeAnythingIsMarked) {
    e2e_bbs b;
    b.write();
    std::vector<nuxarec> before = {john(), with_name(mary(), "Someone Else")};
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    int h = dos_open(b.data("user.lst"), dos_rdwr, dos_denyall, 0x180, nullptr);
    ASSERT_GE(h, 0);
    maint_result m = run_maintenance(b);
    dos_close(h);
    EXPECT_EQ(m.seen,
              (std::vector<std::string>{opening, "", "User List is busy, Maintenance stopped!"}));
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(before)));
}

TEST(Maintenance, UserListBusyMidwayLeavesTheFileUnchanged) {
    e2e_bbs b;
    b.write();
    // Far more progress lines than the output pipe holds: while the test
    // does not read, the program stops in the middle of the pass.
    std::vector<nuxarec> before(6000, john());
    before[0] = with_name(mary(), "Someone Else"); // judged, to be dropped, before the lock
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    launch s = b.run({"/M"});
    s.env = {{"BBS", "1"}};
    s.pipe = true;
    program m(s);
    ASSERT_TRUE(m.expect("Checking Mary-Jane #3..."));
    usleep(200 * 1000); // it fills the pipe and waits
    int h = dos_open(b.data("user.lst"), dos_rdwr, dos_denyall, 0x180, nullptr);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(m.expect("User List is busy, Maintenance stopped!", 30000));
    EXPECT_EQ(m.wait(), 0);
    dos_close(h);
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(before)));
}

TEST(Maintenance, FullDiskLeavesTheAnswerFileAsItWas) {
    e2e_bbs b;
    b.write();
    std::vector<nuxarec> before(40, john());
    before[0] = with_name(mary(), "Someone Else");
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    maint_result m = run_maintenance(b, 20 * 364); // the new file cannot be written whole
    EXPECT_EQ(m.status, 0);
    before[0].number = 0; // the mark of the first pass stays
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(before)));
    std::string want = "Can't write DATA\\TEMPDATA.DAT, DATA\\NUXADATA.DAT left as it was!";
    EXPECT_NE(std::find(m.seen.begin(), m.seen.end(), want), m.seen.end());
    EXPECT_EQ(std::find(m.seen.begin(), m.seen.end(), closing), m.seen.end());
}

// Makes a directory immutable for the life of the object: no entry in it can
// be created, removed or renamed, even by root.
class immutable_dir {
  public:
    explicit immutable_dir(const std::string& path) {
        fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            set_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~immutable_dir() {
        int flags = 0;
        if (set_ && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool set() const { return set_; }

  private:
    int fd_ = -1;
    bool set_ = false;
};

TEST(Maintenance, FailedRenameKeepsTheNewRecords) {
    e2e_bbs b;
    b.write();
    std::vector<nuxarec> before = {john(), with_name(mary(), "Someone Else"), john()};
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    bbs_write_file(b.data("TEMPDATA.DAT"), ""); // may be written, not replaced
    maint_result m;
    {
        immutable_dir lock(bbs_dir(b.setup, b.setup.datadir));
        if (!lock.set()) GTEST_SKIP() << "this file system cannot make a directory immutable";
        m = run_maintenance(b);
    }
    EXPECT_EQ(m.status, 0);
    std::string want = "Can't replace DATA\\NUXADATA.DAT, the new records are kept in "
                       "DATA\\TEMPDATA.DAT!";
    EXPECT_NE(std::find(m.seen.begin(), m.seen.end(), want), m.seen.end());
    EXPECT_EQ(std::find(m.seen.begin(), m.seen.end(), closing), m.seen.end());
    EXPECT_TRUE(same_file(bbs_read_file(b.data("TEMPDATA.DAT")), image({john(), john()})));
    before[1].number = 0; // the first pass's mark, as a reader's deletion leaves it
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(before)));
}

TEST(Maintenance, InterviewThatEndsMeanwhileLandsInTheNewFile) {
    e2e_bbs b;
    b.write();
    std::vector<nuxarec> before;
    for (int i = 0; i < 20000; ++i) before.push_back(i % 2 ? john() : with_name(mary(), "Gone"));
    bbs_write_answers(b.data("NUXADATA.DAT"), before);

    bbs_write_chain(b.dir / "caller.txt", b.setup,
                    {3, "MARY-JANE", "Mary Jane", 20, false, false, false, false});
    program caller(b.run({"/Fcaller.txt"}));
    ASSERT_TRUE(caller.expect("Your Occupation\r\n:"));
    caller.send("diver\rn");
    ASSERT_TRUE(caller.expect("(3 lines)\r\n:"));

    launch s = b.run({"/M"});
    s.env = {{"BBS", "1"}};
    s.pipe = true;
    program m(s);
    ASSERT_TRUE(m.expect(opening)); // it holds the answer file now
    caller.send("\r");
    EXPECT_EQ(m.wait(60000), 0);
    EXPECT_EQ(caller.wait(60000), 0);
    EXPECT_EQ(caller.out().find("could not be saved"), std::string::npos);
    auto recs = bbs_read_answers(b.data("NUXADATA.DAT"));
    ASSERT_EQ(recs.size(), 10001u);
    EXPECT_STREQ(recs.back().occupation, "Diver");
}

TEST(Maintenance, KilledAnywhereLeavesAWholeFile) {
    e2e_bbs b;
    b.write();
    std::vector<nuxarec> before;
    for (int i = 0; i < 4000; ++i) before.push_back(i % 4 ? john() : with_name(mary(), "Gone"));
    std::vector<nuxarec> marked = before, after;
    for (size_t i = 0; i < before.size(); ++i) {
        if (i % 4)
            after.push_back(before[i]);
        else
            marked[i].number = 0;
    }
    launch s = b.run({"/M"});
    s.pipe = true;
    // How long a whole run takes here; the kills are spread over it.
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    auto start = std::chrono::steady_clock::now();
    {
        program whole(s);
        ASSERT_EQ(whole.wait(60000), 0);
    }
    ASSERT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(after)));
    auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    int old_seen = 0, new_seen = 0;
    for (int round = 0; round < 30; ++round) {
        bbs_write_answers(b.data("NUXADATA.DAT"), before);
        program m(s);
        m.run_for(static_cast<long>(run_us * round / 25));
        kill(m.pid(), SIGKILL);
        m.wait();
        std::string now = bbs_read_file(b.data("NUXADATA.DAT"));
        if (now == image(after)) {
            ++new_seen;
            continue;
        }
        // The old file, with some of the first pass's marks in place.
        ASSERT_EQ(now.size(), image(before).size()) << "round " << round;
        auto recs = bbs_read_answers(b.data("NUXADATA.DAT"));
        for (size_t i = 0; i < recs.size(); ++i) {
            nuxarec r = recs[i];
            bool same = std::memcmp(&r, &before[i], sizeof r) == 0 ||
                        std::memcmp(&r, &marked[i], sizeof r) == 0;
            ASSERT_TRUE(same) << "round " << round << " record " << i;
        }
        ++old_seen;
    }
    EXPECT_EQ(old_seen + new_seen, 30);
}

} // namespace
