// Maintenance as the sysop runs it: which answers survive, what the sysop
// sees, and that the answer file is whole whatever happens meanwhile.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
        // Numbers that name nobody, before and after a matching record:
        // each is dropped on its own account, silently.
        {"negative number after a match",
         {john(), numbered(john(), -5)},
         {john()},
         {"Checking John Smith #2..."}},
        {"negative number before a match",
         {numbered(mary(), -1), mary()},
         {mary()},
         {"Checking Mary-Jane #3..."}},
        {"number past the list after a match",
         {mary(), numbered(mary(), 4)},
         {mary()},
         {"Checking Mary-Jane #3..."}},
        {"largest number",
         {numbered(john(), 32767), john()},
         {john()},
         {"Checking John Smith #2..."}},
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
        EXPECT_EQ(m.seen, want) << r.name;
        EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(r.after))) << r.name;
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
    int h = dos_open(b.data("user.lst"), dos_rdwr, dos_denyall, 0x180, nullptr, no_wait());
    ASSERT_GE(h, 0);
    maint_result m = run_maintenance(b);
    dos_close(h);
    EXPECT_EQ(m.seen,
              (std::vector<std::string>{opening, "", "User List is busy, Maintenance stopped!"}));
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(before)));
}

// A list of n users: the test users, then "USER 4" onwards.
void many_users(e2e_bbs& b, int n) {
    for (int k = static_cast<int>(b.setup.users.size()) + 1; k <= n; ++k)
        b.setup.users.push_back({"USER " + std::to_string(k), "User " + std::to_string(k),
                                 "555-010-0002", 20, 20, false});
}

// User k's answer, with the name the list gives them.
nuxarec answer_of(const e2e_bbs& b, int k) {
    const bbs_user& u = b.setup.users[static_cast<size_t>(k - 1)];
    return bbs_answer(k, u.name, u.realname);
}

TEST(Maintenance, UserListBusyMidwayLeavesTheFileUnchanged) {
    e2e_bbs b;
    // Users are read a run at a time: with this many, the list is opened
    // again and again in the course of the pass.
    many_users(b, 3000);
    b.write();
    // Far more progress lines than the output pipe holds: while the test
    // does not read, the program stops in the middle of the pass.
    std::vector<nuxarec> before = {with_name(mary(), "Someone Else")}; // judged before the lock
    for (int round = 0; round < 2; ++round)
        for (int k = 1; k <= 3000; ++k) before.push_back(answer_of(b, k));
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    launch s = b.run({"/M"});
    s.env = {{"BBS", "1"}};
    s.pipe = true;
    program m(s);
    ASSERT_TRUE(m.expect("Checking Mary-Jane #3..."));
    usleep(200 * 1000); // it fills the pipe and waits
    int h = dos_open(b.data("user.lst"), dos_rdwr, dos_denyall, 0x180, nullptr, no_wait());
    ASSERT_GE(h, 0);
    // Maintenance waits for the list as the reader does, 30 s for each read.
    EXPECT_TRUE(m.expect("User List is busy, Maintenance stopped!", 45000));
    EXPECT_EQ(m.wait(), unsaved_status);
    dos_close(h);
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(before)));
}

// Thousands of answers of every kind, in no particular order of users: the
// result and every line the sysop sees follow from the rule alone.
TEST(Maintenance, LargeFileFollowsTheRule) {
    e2e_bbs b;
    constexpr int users = 1500;
    many_users(b, users);
    b.write();
    std::vector<nuxarec> before;
    for (int i = 0; i < 9000; ++i) {
        // Users in a scattered order, now and then out of the list's range.
        int k = static_cast<int>((static_cast<long>(i) * 7919) % (users + 40)) + 1;
        nuxarec r = answer_of(b, std::min(k, users));
        r.number = static_cast<std::int16_t>(k);
        switch (i % 11) {
        case 3:
            r.number = 0; // deleted
            break;
        case 5:
            settext(r.name, "Renamed Since"); // renamed
            break;
        case 7:
            r.number = static_cast<std::int16_t>(-1 - i % 300); // names nobody
            break;
        default:
            break;
        }
        settext(r.nuxa1, "answer " + std::to_string(i));
        before.push_back(r);
    }
    bbs_write_answers(b.data("NUXADATA.DAT"), before);

    std::vector<nuxarec> after;
    std::vector<std::string> want = {opening, ""};
    for (const nuxarec& r : before) {
        if (r.number == 0) continue;
        int k = static_cast<std::uint16_t>(r.number);
        if (k > users) continue; // gone: no line
        userrec u = bbs_userrec(b.setup.users[static_cast<size_t>(k - 1)]);
        want.push_back(std::string("Checking ") + nam(&u, static_cast<unsigned>(k)) + "...");
        if (std::string(u.realname) == gettext(r.name)) after.push_back(r);
    }
    want.insert(want.end(), {"", closing, ""});
    ASSERT_GT(after.size(), 4000u);
    ASSERT_LT(after.size(), before.size() - 2000);

    maint_result m = run_maintenance(b);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.seen, want);
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(after)));
    EXPECT_EQ(exist(b.data("TEMPDATA.DAT")), 0);
}

bool seen(const maint_result& m, const std::string& line) {
    return std::find(m.seen.begin(), m.seen.end(), line) != m.seen.end();
}

TEST(Maintenance, UserListsThatCannotBeTrustedLeaveTheFileAlone) {
    struct row {
        const char* name;
        std::string list; // USER.LST's bytes; empty with unreadable
        bool unreadable;  // not readable by the account maintenance runs as
        std::string said;
    };
    const std::string rec(1024, '\0');
    const row rows[] = {
        {"unreadable", "", true, "Can't open @ (Permission denied), Maintenance stopped!"},
        {"empty", "", false, "@ holds no user, Maintenance stopped!"},
        {"record 0 only", rec, false, "@ holds no user, Maintenance stopped!"},
        {"ragged", rec + rec + rec.substr(0, 700), false,
         "@ is 2748 bytes, not a whole number of 1024-byte records, Maintenance stopped!"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        std::vector<nuxarec> before = {john(), with_name(mary(), "Someone Else"),
                                       numbered(john(), 9)};
        bbs_write_answers(b.data("NUXADATA.DAT"), before);
        launch s = b.run({"/M"});
        s.env = {{"BBS", "1"}};
        s.pipe = true;
        if (r.unreadable && other_accounts()) {
            // The owner's own list, run by another account to whom
            // everything else is open.
            chmod(b.dir.path().c_str(), 0755);
            chmod(b.data("").c_str(), 0777);
            chmod(b.data("NUXADATA.DAT").c_str(), 0666);
            chmod(b.data("user.lst").c_str(), 0600);
            s.as_nobody = true;
        } else if (r.unreadable) {
            chmod(b.data("user.lst").c_str(), 0); // not even its owner's to read
        } else {
            bbs_write_file(b.data("user.lst"), r.list);
        }
        program p(s);
        EXPECT_EQ(p.wait(), unsaved_status) << r.name;
        // The list named by its path on the disk.
        std::string said = r.said;
        said.replace(said.find('@'), 1, b.data("user.lst"));
        std::vector<std::string> want = {opening, "", said};
        EXPECT_EQ(lines(p.out()), want) << r.name;
        EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(before))) << r.name;
        EXPECT_EQ(exist(b.data("TEMPDATA.DAT")), 0) << r.name;
    }
}

TEST(Maintenance, FullDiskLeavesTheAnswerFileAsItWas) {
    e2e_bbs b;
    b.write();
    std::vector<nuxarec> before(40, john());
    before[0] = with_name(mary(), "Someone Else");
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    maint_result m = run_maintenance(b, 20 * 364); // the new file cannot be written whole
    EXPECT_EQ(m.status, unsaved_status);           // not killed by the limit's signal
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(before)));
    EXPECT_TRUE(seen(m, "Can't write " + b.data("TEMPDATA.DAT") + " (File too large), " +
                            b.data("NUXADATA.DAT") + " left as it was!"))
        << m.out;
    EXPECT_FALSE(seen(m, closing));
    EXPECT_EQ(exist(b.data("TEMPDATA.DAT")), 0);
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

TEST(Maintenance, DirectoryThatTakesNoNewFileLeavesTheAnswerFileAsItWas) {
    struct row {
        bool lock_file; // the writers' lock file is there from an earlier run
        const char* cannot;
    };
    const row rows[] = {
        {true, "with its lock file"},
        // No lock file and none can be made: maintenance goes without it,
        // as writers did before it existed, and stops at the scratch file.
        {false, "without a lock file"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        const std::string cannot = "Can't create " + b.data("TEMPDATA.DAT");
        const std::string then = ", " + b.data("NUXADATA.DAT") + " left as it was!";
        std::vector<nuxarec> before = {john(), with_name(mary(), "Someone Else"), john()};
        bbs_write_answers(b.data("NUXADATA.DAT"), before);
        if (r.lock_file) bbs_write_file(b.data("NUXADATA.LCK"), "");
        maint_result m;
        {
            immutable_dir lock(bbs_dir(b.setup, b.setup.datadir));
            if (!lock.set()) GTEST_SKIP() << "this file system cannot make a directory immutable";
            m = run_maintenance(b);
        }
        EXPECT_EQ(m.status, unsaved_status) << r.cannot;
        EXPECT_TRUE(seen(m, cannot + " (Permission denied)" + then) ||
                    seen(m, cannot + " (Operation not permitted)" + then))
            << m.out;
        EXPECT_FALSE(seen(m, closing)) << r.cannot;
        EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(before))) << r.cannot;
    }
}

// A data directory that every account may write, with the sticky bit: the
// other account may make files there but not rename over root's answer file.
launch as_other_account(e2e_bbs& b) {
    chmod(b.dir.path().c_str(), 0755);
    chmod(b.data("").c_str(), 01777);
    chmod(b.data("NUXADATA.DAT").c_str(), 0666);
    launch s = b.run({"/M"});
    s.env = {{"BBS", "1"}};
    s.pipe = true;
    s.as_nobody = true;
    return s;
}

TEST(Maintenance, FailedRenameLeavesTheAnswerFileAndNoScratchFile) {
    if (!other_accounts()) GTEST_SKIP() << needs_root;
    e2e_bbs b;
    b.write();
    std::vector<nuxarec> before = {john(), with_name(mary(), "Someone Else"), john()};
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    // Root's file in the other account's group: the new file can get the
    // group, not the owner, and the rename is refused by the sticky bit.
    ASSERT_EQ(chown(b.data("NUXADATA.DAT").c_str(), 0, 65534), 0);
    program p(as_other_account(b));
    maint_result m{p.wait(), lines(p.out()), p.out()};
    EXPECT_EQ(m.status, unsaved_status);
    EXPECT_TRUE(seen(m, "Can't give " + b.data("TEMPDATA.DAT") + " the owner of " +
                            b.data("NUXADATA.DAT") +
                            " (Operation not permitted); its group and mode are kept."))
        << m.out;
    EXPECT_TRUE(seen(m, "Can't replace " + b.data("NUXADATA.DAT") + " (Operation not permitted), " +
                            b.data("NUXADATA.DAT") + " left as it was!"))
        << m.out;
    EXPECT_FALSE(seen(m, closing));
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(before)));
    EXPECT_EQ(exist(b.data("TEMPDATA.DAT")), 0);
}

TEST(Maintenance, OwnerGroupAndModeSurvive) {
    if (!other_accounts()) GTEST_SKIP() << needs_root;
    e2e_bbs b;
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), {john(), with_name(mary(), "Someone Else")});
    // The BBS's own account, not the one maintenance runs as.
    ASSERT_EQ(chown(b.data("NUXADATA.DAT").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(b.data("NUXADATA.DAT").c_str(), 0640), 0);
    maint_result m = run_maintenance(b);
    EXPECT_EQ(m.status, 0);
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image({john()})));
    struct stat st {};
    ASSERT_EQ(stat(b.data("NUXADATA.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Maintenance, WhateverIsAtTheScratchNameIsNotUsed) {
    e2e_bbs b;
    b.write();
    std::vector<nuxarec> before = {john(), with_name(mary(), "Someone Else")};
    auto check = [&](const char* what) -> void {
        maint_result m = run_maintenance(b);
        EXPECT_EQ(m.status, 0) << what;
        EXPECT_TRUE(seen(m, closing)) << what;
        struct stat st {};
        ASSERT_EQ(lstat(b.data("NUXADATA.DAT").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
        EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image({john()}))) << what;
        EXPECT_EQ(lstat(b.data("TEMPDATA.DAT").c_str(), &st), -1) << what;
    };

    // A link another account planted, to a file of root's.
    scratch elsewhere;
    std::string victim = elsewhere / "passwd";
    bbs_write_file(victim, "precious\n");
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    ASSERT_EQ(symlink(victim.c_str(), b.data("tempdata.dat").c_str()), 0);
    check("link");
    EXPECT_EQ(bbs_read_file(victim), "precious\n");

    // A file another account made and keeps open, to read what comes.
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    int spy = open(b.data("TEMPDATA.DAT").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(spy, 0);
    check("open file");
    struct stat held {
    }, named{};
    ASSERT_EQ(fstat(spy, &held), 0);
    ASSERT_EQ(stat(b.data("NUXADATA.DAT").c_str(), &named), 0);
    EXPECT_NE(held.st_ino, named.st_ino);
    char buf[16];
    EXPECT_EQ(pread(spy, buf, sizeof buf, 0), 0); // nothing of the answers reached it
    close(spy);
}

TEST(Maintenance, SecondRunWaitsForTheFirst) {
    e2e_bbs b;
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), {john(), with_name(mary(), "Someone Else")});
    holder first(b.data("NUXADATA.DAT"), dos_denyall, 2500); // five times an open's retries
    maint_result m = run_maintenance(b);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.seen.front(),
              "Waiting for " + b.data("NUXADATA.DAT") + ", another node is using it...");
    EXPECT_TRUE(seen(m, closing));
    EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image({john()})));
}

TEST(Maintenance, ClosedOutputAndErrorLeaveTheAnswerFileRight) {
    struct row {
        std::vector<int> closed;
        bool ansi; // the lines go to standard output, else to standard error
    };
    const row rows[] = {{{1, 2}, true}, {{1, 2}, false}, {{2}, false}, {{1}, true}};
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        // Enough progress lines to fill the output's burst on the way.
        std::vector<nuxarec> before(300, john()), after(300, john());
        before.push_back(with_name(mary(), "Someone Else"));
        bbs_write_answers(b.data("NUXADATA.DAT"), before);
        launch s = b.run({"/M"});
        if (r.ansi) s.env = {{"BBS", "1"}};
        s.pipe = true;
        s.closed = r.closed;
        program p(s);
        EXPECT_EQ(p.wait(), 0) << r.closed.size() << r.ansi;
        EXPECT_TRUE(same_file(bbs_read_file(b.data("NUXADATA.DAT")), image(after)))
            << r.closed.size() << r.ansi;
    }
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
    std::vector<nuxarec> after;
    for (size_t i = 0; i < before.size(); ++i)
        if (i % 4) after.push_back(before[i]);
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
        // The old file, untouched.
        ASSERT_TRUE(same_file(now, image(before))) << "round " << round;
        ++old_seen;
    }
    EXPECT_EQ(old_seen + new_seen, 30);
}

} // namespace
