// The answer file: where savenuxa puts a record, which path it takes, and
// that a finished interview is not lost to a busy or full file.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct AnswersTest : ::testing::Test {
    test_bbs bbs;
    userrec user{}; // the caller's user record
    nuxarec nuxa{}; // the caller's answers
    void SetUp() override {
        bbs.write();
        bbs.load();
        sl1(bbs.host, sl1_name, "03/15/94");
        read_user(bbs.host, 2, &user, nullptr, usual_wait()); // the caller
        nuxa = bbs_answer(2, "JOHN SMITH", "John Smith");
    }
    std::string answers() const { return bbs.data("NUXADATA.DAT"); }
    // The save as the interview makes it, waiting for other nodes wait_ms.
    bool save(long wait_ms = answers_wait_ms) {
        return savenuxa(bbs.host, nuxa, user, deadline_in(wait_ms));
    }
    std::string log() const { return bbs_read_file(bbs_dir(bbs.setup, "GFILES") + "/940315.log"); }
};

TEST_F(AnswersTest, AppendsBehindWhatIsThere) {
    struct row {
        long before; // bytes in the file first; -1 for no file
        long at;     // where the record must go
    };
    const row rows[] = {{-1, 0},         {0, 0},     {100, 0},          {364, 364},
                        {3 * 364, 1092}, {400, 364}, {200 * 364, 72800}};
    for (const row& r : rows) {
        unlink(answers().c_str());
        std::string before = r.before < 0 ? "" : std::string(static_cast<size_t>(r.before), 'z');
        if (r.before >= 0) bbs_write_file(answers(), before);
        captured c;
        save();
        std::string after = bbs_read_file(answers());
        ASSERT_EQ(static_cast<long>(after.size()), std::max(r.before, r.at + 364)) << r.before;
        EXPECT_EQ(after.substr(0, static_cast<size_t>(r.at)),
                  before.substr(0, static_cast<size_t>(r.at)));
        EXPECT_EQ(after.substr(static_cast<size_t>(r.at), 364),
                  std::string(reinterpret_cast<const char*>(&nuxa), 364));
        EXPECT_EQ(c.out() + c.console(), "");
    }
}

TEST_F(AnswersTest, SecondPathOnlyWithCpath) {
    // No answer file in DATA\ of the current directory, cpath names the BBS.
    scratch elsewhere(true);
    bbs.host.cpath = bbs.dir.path();
    save();
    EXPECT_EQ(bbs_read_answers(answers()).size(), 1u);
    EXPECT_EQ(exist("DATA\\NUXADATA.DAT"), 0);
}

TEST_F(AnswersTest, FailureIsReportedToCallerAndLog) {
    // An absolute data directory nests under cpath and cannot be created.
    settext(bbs.host.cfg.datadir, "/nonexistent/");
    bbs.host.cpath = bbs.dir.path();
    env_var ansi("ANSI", "");
    captured c;
    save();
    EXPECT_EQ(c.out(), "\x1b[0;5;31mSorry, your answers could not be saved!\x1b[0m\r\n");
    EXPECT_EQ(log(), "   Nuxa Info could not save the answers of John Smith #2\r\n");
}

TEST_F(AnswersTest, BusyFileIsWaitedForBeyondTheRetries) {
    bbs_write_file(answers(), "");
    holder other(answers(), dos_denyall, 1500); // three times what one open waits
    captured out;
    save();
    other.release();
    EXPECT_EQ(bbs_read_answers(answers()).size(), 1u);
    EXPECT_EQ(out.out() + out.console(), "");
}

TEST_F(AnswersTest, GivesUpWhenTheFileStaysBusy) {
    bbs_write_file(answers(), "");
    int h =
        dos_open(answers(), dos_rdwr, dos_denyall, 0x180, no_wait()).fd; // held by "another node"
    ASSERT_GE(h, 0);
    captured c;
    EXPECT_FALSE(save(1200));
    dos_close(h);
    EXPECT_EQ(bbs_read_file(answers()), "");
    EXPECT_EQ(c.console(), "");
    EXPECT_EQ(c.out(), "Sorry, your answers could not be saved!\r\n");
    EXPECT_EQ(log(), "   Nuxa Info could not save the answers of John Smith #2\r\n");
}

TEST_F(AnswersTest, DiskFullLeavesNoPartialRecord) {
    bbs_write_file(answers(), std::string(400, 'z'));
    // A file size limit stands for a full disk: the write comes back short.
    EXPECT_TRUE(under_size_limit(500, [this] {
        captured c;
        save();
        return c.out() == "Sorry, your answers could not be saved!\r\n";
    }));
    // The torn tail behind the last whole record goes as well.
    EXPECT_EQ(bbs_read_file(answers()), std::string(364, 'z'));
}

TEST_F(AnswersTest, MaintenanceAndReaderTellAFileThatStaysBusy) {
    bbs_write_answers(answers(), {nuxa});
    std::string before = bbs_read_file(answers());
    int h =
        dos_open(answers(), dos_rdwr, dos_denyall, 0x180, no_wait()).fd; // held by "another node"
    ASSERT_GE(h, 0);
    // The file named as it is on the disk.
    const std::string waiting = "Waiting for " + answers() + ", another node is using it...";
    {
        captured c;
        run_end e = maintenance(bbs.host, 800);
        std::string seen = c.out() + c.console();
        EXPECT_NE(seen.find(waiting), std::string::npos) << seen;
        EXPECT_NE(seen.find(answers() + " is busy, Maintenance stopped!"), std::string::npos)
            << seen;
        EXPECT_EQ(seen.find("Running"), std::string::npos) << seen;
        EXPECT_EQ(e.status, unsaved_status);
    }
    {
        captured c;
        readinfo(bbs.host, test_caller(), 800);
        std::string seen = c.out() + c.console();
        EXPECT_NE(seen.find(waiting), std::string::npos) << seen;
        EXPECT_NE(seen.find(answers() + " is busy, try again later!"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("No Records Available!"), std::string::npos) << seen;
    }
    dos_close(h);
    EXPECT_EQ(bbs_read_file(answers()), before);
}

} // namespace
