// Shared file access: sharing modes as locks between processes and within
// one, the bounded lock waits (counted, not timed), the patience of the last
// writes, files replaced by rename, text streams, and operations on a file
// that could not be opened.
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int rw_create = dos_rdwr | dos_creat | dos_binary;
constexpr unsigned rw_perm = dos_iread | dos_iwrite;

struct ShareTest : ::testing::Test {
    scratch dir{true};
    void SetUp() override {
        reset_globals();
        bbs_write_file("FILE.DAT", "old");
    }
};

// Opens tried, waits in the kernel for a lock, and sleeps between tries.
struct counted {
    long opens, lock_waits, sleeps;
};

template <typename F>
counted count(F f) {
    long o = dos_opens(), l = dos_lock_waits(), w = clock_delays();
    f();
    return {dos_opens() - o, dos_lock_waits() - l, clock_delays() - w};
}

TEST_F(ShareTest, ExclusiveHolderMakesBothOpensGiveUp) {
    // One open that waits for the lock until its budget ends, no polling.
    holder h("FILE.DAT", dos_denyall);
    captured c;
    int got = 0;
    sh_result r;
    counted n = count([&] { got = sh_open("FILE.DAT", rw_create, rw_perm, &r, usual_wait()); });
    EXPECT_EQ(got, -1);
    EXPECT_EQ(n.opens, 1);
    EXPECT_EQ(n.lock_waits, 1);
    EXPECT_EQ(n.sleeps, 0);
    EXPECT_TRUE(r.busy());
    EXPECT_EQ(r.err, EAGAIN);

    shstream s;
    n = count([&] { s = fsh_open("FILE.DAT", "r"); });
    EXPECT_FALSE(s);
    EXPECT_EQ(n.opens, 1);
    EXPECT_EQ(n.lock_waits, 1);
    EXPECT_EQ(c.out() + c.console(), ""); // a failed open shows nothing itself
}

TEST_F(ShareTest, LockReleasedDuringTheWaitIsTakenByThatWait) {
    for (unsigned share : {dos_denyall, dos_denywrite}) {
        holder h("FILE.DAT", share, 150);
        int got = -1;
        counted n =
            count([&] { got = sh_open("FILE.DAT", rw_create, rw_perm, nullptr, usual_wait()); });
        EXPECT_GE(got, 0) << share;
        EXPECT_EQ(n.opens, 1) << share;
        EXPECT_EQ(n.lock_waits, 1) << share;
        EXPECT_EQ(n.sleeps, 0) << share;
        sh_close(got);
    }
}

TEST_F(ShareTest, DeadlineOutlastsTheUsualWait) {
    holder h("FILE.DAT", dos_denyall);
    EXPECT_EQ(sh_open("FILE.DAT", rw_create, rw_perm, nullptr, usual_wait()),
              -1); // the usual half second
    std::thread later([&] {
        usleep(900 * 1000);
        h.release();
    });
    int got = -1;
    counted n;
    {
        deadline until = deadline_in(30000);
        n = count([&] { got = sh_open("FILE.DAT", rw_create, rw_perm, nullptr, until); });
        // A missing file is still not waited for.
        counted missing =
            count([&] { EXPECT_EQ(sh_open1("NONE.DAT", dos_rdwr, nullptr, until), -1); });
        EXPECT_EQ(missing.lock_waits + missing.sleeps, 0);
    }
    later.join();
    EXPECT_GE(got, 0);
    EXPECT_EQ(n.opens, 1);
    EXPECT_EQ(n.lock_waits, 1);
    sh_close(got);
}

TEST_F(ShareTest, DenyWriteLetsReadersInAndKeepsWritersOut) {
    holder h("FILE.DAT", dos_denywrite);
    shstream s = fsh_open("FILE.DAT", "r");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get(), 'o');
    int r = sh_open1("FILE.DAT", dos_rdonly | dos_binary, nullptr,
                     usual_wait()); // read-only: deny write too
    EXPECT_GE(r, 0);
    sh_close(r);
    counted n = count(
        [&] { EXPECT_EQ(sh_open("FILE.DAT", rw_create, rw_perm, nullptr, usual_wait()), -1); });
    EXPECT_EQ(n.opens, 1);
    EXPECT_EQ(n.lock_waits, 1);
    h.release();
    EXPECT_EQ(sh_open("FILE.DAT", rw_create, rw_perm, nullptr, usual_wait()),
              -1); // our own reader holds it too
    fsh_close(s);
    int w = sh_open("FILE.DAT", rw_create, rw_perm, nullptr, usual_wait());
    EXPECT_GE(w, 0);
    sh_close(w);
}

TEST_F(ShareTest, TwoOpensInOneProcessConflict) {
    int first = sh_open("FILE.DAT", rw_create, rw_perm, nullptr, usual_wait());
    ASSERT_GE(first, 0);
    EXPECT_EQ(sh_open("file.dat", rw_create, rw_perm, nullptr, usual_wait()), -1);
    // Closing some other descriptor of the file keeps the lock.
    int plain = open("FILE.DAT", O_RDONLY);
    close(plain);
    EXPECT_EQ(sh_open1("FILE.DAT", dos_rdonly, nullptr, usual_wait()), -1);
    sh_close(first);
    int again = sh_open("FILE.DAT", rw_create, rw_perm, nullptr, usual_wait());
    EXPECT_GE(again, 0);
    sh_close(again);
}

TEST_F(ShareTest, MissingFilesAndOtherFailures) {
    sh_result r;
    counted n = count(
        [&] { EXPECT_EQ(sh_open1("CONFIG.DAT", dos_rdwr | dos_binary, &r, usual_wait()), -1); });
    EXPECT_EQ(n.opens, 1);
    EXPECT_EQ(n.sleeps, 0);
    EXPECT_EQ(r.what, sh_outcome::missing);
    EXPECT_EQ(r.err, ENOENT);

    int h = -1;
    n = count([&] { h = sh_open("NEW.DAT", rw_create, rw_perm, nullptr, usual_wait()); });
    EXPECT_GE(h, 0);
    EXPECT_EQ(n.opens, 1);
    EXPECT_EQ(filelength(h), 0);
    sh_close(h);
    EXPECT_EQ(exist("NEW.DAT"), 1);
    struct stat st;
    stat("NEW.DAT", &st);
    EXPECT_TRUE(st.st_mode & S_IWUSR);

    // Something is there but cannot be opened (a directory): one retry.
    mkdir("ADIR", 0777);
    n = count([&] { EXPECT_EQ(sh_open("ADIR", rw_create, rw_perm, &r, usual_wait()), -1); });
    EXPECT_EQ(n.opens, 2);
    EXPECT_EQ(n.sleeps, 1);
    EXPECT_EQ(n.lock_waits, 0);
    EXPECT_FALSE(r.busy());
    EXPECT_EQ(r.err, EISDIR);
}

TEST_F(ShareTest, TruncationWaitsForTheLock) {
    {
        holder h("FILE.DAT", dos_denyall);
        EXPECT_EQ(sh_open("FILE.DAT", rw_create | dos_trunc, rw_perm, nullptr, usual_wait()), -1);
        EXPECT_EQ(bbs_read_file("FILE.DAT"), "old");
    }
    int t = sh_open("FILE.DAT", rw_create | dos_trunc, rw_perm, nullptr, usual_wait());
    EXPECT_EQ(filelength(t), 0);
    sh_close(t);
}

TEST_F(ShareTest, WaiterEndsUpWithTheFileThatReplacedTheOldOne) {
    holder h("FILE.DAT", dos_denyall);
    pid_t replacer = fork();
    if (replacer == 0) {
        usleep(100 * 1000);
        h.replace();
        _exit(0);
    }
    int got = sh_open("FILE.DAT", rw_create, rw_perm, nullptr, usual_wait());
    waitpid(replacer, nullptr, 0);
    ASSERT_GE(got, 0);
    char buf[8] = {};
    EXPECT_EQ(sh_read(got, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "new");
    sh_close(got);
}

holder* hook_holder = nullptr;

} // namespace

// This test binary's fstat: once armed with hook_holder, the holder replaces
// and releases the file before the first fstat, which an open makes right
// after open(2) and before its lock, the moment a node on another machine
// may do the same; otherwise the C library's fstat.
extern "C" int fstat(int fd, struct stat* st) noexcept {
    using real_fstat = int (*)(int, struct stat*);
    static auto real = reinterpret_cast<real_fstat>(dlsym(RTLD_NEXT, "fstat"));
    if (hook_holder) std::exchange(hook_holder, nullptr)->replace();
    return real(fd, st);
}

namespace {

TEST_F(ShareTest, LockOnAFileThatLostItsNameIsGivenBack) {
    // The old file is replaced and released between our open and our lock:
    // the lock is granted on a file without a name, which must be noticed.
    holder h("FILE.DAT", dos_denyall);
    hook_holder = &h;
    int got = -1;
    counted n =
        count([&] { got = sh_open("FILE.DAT", rw_create, rw_perm, nullptr, usual_wait()); });
    hook_holder = nullptr;
    ASSERT_GE(got, 0);
    EXPECT_EQ(n.opens, 2); // the first lock was on the old file
    char buf[8] = {};
    sh_read(got, buf, sizeof buf);
    EXPECT_STREQ(buf, "new");
    sh_close(got);
}

TEST_F(ShareTest, TextStreamDropsCarriageReturnsAndEndsAtCtrlZ) {
    bbs_write_file("CHAIN.TXT", std::string("one\r\ntwo\r\n\x1a"
                                            "after",
                                            16));
    shstream s = fsh_open("chain.txt", "r");
    ASSERT_TRUE(s);
    std::string text;
    for (int c = s->get(); c != -1; c = s->get()) text += static_cast<char>(c);
    EXPECT_EQ(text, "one\ntwo\n");
    EXPECT_EQ(s->get(), -1);
    fsh_close(s);
    EXPECT_FALSE(s);
    EXPECT_FALSE(fsh_open("chain.txt", "w")); // only reading streams exist
}

TEST_F(ShareTest, OperationsOnNoFileReportOnceEach) {
    env_var ansi("ANSI", "");
    captured c;
    char b[4];
    EXPECT_EQ(sh_read(-1, b, 4), -1);
    EXPECT_EQ(sh_write(-1, b, 4), -1);
    EXPECT_EQ(sh_lseek(-1, 0, seek_start), -1);
    EXPECT_EQ(sh_close(-1), -1);
    const std::string once = "\x1b[0;5;31mSHARING ERROR!\x1b[0m\r\n";
    EXPECT_EQ(c.out(), once + once + once);
    EXPECT_EQ(filelength(-1), -1);
}

TEST_F(ShareTest, PermissionWordOfCreatedFiles) {
    int h = sh_open("RO.DAT", dos_rdwr | dos_creat, dos_iread, nullptr, usual_wait());
    sh_close(h);
    struct stat st;
    stat("RO.DAT", &st);
    EXPECT_FALSE(st.st_mode & S_IWUSR);
    EXPECT_TRUE(st.st_mode & S_IRUSR);
}

// Paths and names on the console and in the log: control bytes and stray
// 8-bit controls as '?', UTF-8 letters of a Linux path kept.
TEST(SharePrintable, ControlsBecomeQuestionMarks) {
    const std::pair<std::string, std::string> cases[] = {
        {"/srv/bbs/data/USER.LST", "/srv/bbs/data/USER.LST"},
        {"/srv/caf\xc3\xa9/\xe2\x95\x94", "/srv/caf\xc3\xa9/\xe2\x95\x94"},
        {"DATA\x1b]52;c;x\x07\\", "DATA?]52;c;x?\\"},
        {"\x9b"
         "2J\x9d\x7f\r\n",
         "?2J????"},
        {"\xc2\x9b"
         "2J",
         "?2J"},                   // a C1 control written in UTF-8
        {"D\x82J\xc9", "D?J\xc9"}, // CP437 bytes that are no UTF-8
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(sh_printable(in), want) << in;
}

} // namespace
