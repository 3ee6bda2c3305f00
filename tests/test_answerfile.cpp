// The answer file as a file of records, through a scratch directory: the
// opens and what they make, the records appended and read back, the locks
// between two users of the file, the writers' lock file and the moved-file
// checks, the rewrite, and the failures each call reports.
#include "host/answerfile.h"
#include "tests/support/harness.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using acc = answer_file::access;

struct AnswerFileTest : ::testing::Test {
    scratch dir{true};
    std::string path = dir / "NUXADATA.DAT";
    std::string lock = dir / "NUXADATA.LCK";
    std::string temp = dir / "TEMPDATA.DAT";
    bbs_paths host; // a BBS with no user list: new files get the run's own group
    void SetUp() override { reset_globals(); }
};

// Answers of users 1 to n, each told apart by its number.
std::vector<nuxarec> answers(int n, int first = 1) {
    std::vector<nuxarec> v;
    for (int k = first; k < first + n; ++k)
        v.push_back(bbs_answer(k, "USER " + std::to_string(k), "User " + std::to_string(k)));
    return v;
}

std::string image(const std::vector<nuxarec>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(nuxarec));
}

template <class Records>
std::vector<int> numbers(const Records& v) {
    std::vector<int> n;
    for (const nuxarec& r : v) n.push_back(r.number);
    return n;
}

// A judge that keeps the records whose index (in the whole file) keep says.
answer_file::block_judge by_index(std::function<bool(long)> keep) {
    return [keep](long first, const record_block& block, record_block& kept) {
        for (size_t i = 0; i < block.size(); ++i)
            if (keep(first + static_cast<long>(i))) kept.push_back(block[i]);
        return true;
    };
}

mode_t mode_of(const std::string& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

bool there(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

TEST_F(AnswerFileTest, EachAccessOpensMakesAndLocksWhatItSays) {
    struct row {
        acc how;
        bool file_before;
        sh_outcome what;
        bool file_after, lock_after;
    };
    const row rows[] = {
        {acc::read, false, sh_outcome::missing, false, false},
        {acc::read, true, sh_outcome::ok, true, false},
        {acc::read_create, false, sh_outcome::ok, true, false},
        // A writer takes the lock file first, whether or not the answer
        // file is there.
        {acc::write, false, sh_outcome::missing, false, true},
        {acc::write, true, sh_outcome::ok, true, true},
        {acc::write_create, false, sh_outcome::ok, true, true},
    };
    for (const row& r : rows) {
        unlink(path.c_str());
        unlink(lock.c_str());
        if (r.file_before) bbs_write_answers(path, answers(2));
        mode_t old = umask(077); // a new file's mode is the answers' own, whatever the umask
        answer_file f;
        sh_result got = f.open(host, path, r.how, deadline_in(0));
        umask(old);
        std::string row_name =
            std::to_string(static_cast<int>(r.how)) + "/" + std::to_string(r.file_before);
        EXPECT_EQ(got.what, r.what) << row_name << ": " << sh_reason(got);
        EXPECT_EQ(there(path), r.file_after) << row_name;
        EXPECT_EQ(there(lock), r.lock_after) << row_name;
        if (r.file_after && !r.file_before) {
            EXPECT_EQ(mode_of(path), 0660u);
        }
        if (got) {
            long records = -1, bytes = -1;
            EXPECT_TRUE(f.count(&records, &bytes));
            EXPECT_EQ(records, r.file_before ? 2 : 0) << row_name;
            EXPECT_EQ(f.disk(), dir / "NUXADATA.DAT");
            EXPECT_TRUE(f.close());
        }
        if (!got) {
            EXPECT_EQ(got.err, ENOENT) << row_name;
        }
    }
}

TEST_F(AnswerFileTest, AppendGoesBehindTheLastWholeRecordAndReadsBack) {
    struct row {
        long before;  // bytes in the file first
        long records; // whole records then
    };
    const row rows[] = {{0, 0}, {200, 0}, {2 * 364, 2}, {2 * 364 + 100, 2}};
    const std::vector<nuxarec> old = answers(3, 10);
    for (const row& r : rows) {
        bbs_write_file(path, image(old).substr(0, static_cast<size_t>(r.before)));
        answer_file f;
        ASSERT_TRUE(f.open(host, path, acc::write, deadline_in(0)));
        std::vector<nuxarec> added = answers(2, 50);
        for (const nuxarec& a : added) ASSERT_TRUE(f.append(a));
        long records = 0, bytes = 0;
        ASSERT_TRUE(f.count(&records, &bytes));
        EXPECT_EQ(records, r.records + 2) << r.before;
        EXPECT_EQ(bytes, record_offset(r.records + 2)) << r.before; // a partial record overwritten
        // Reads stop at the end of the file, whole records only.
        record_block back;
        ASSERT_TRUE(f.read(r.records, 10, back));
        EXPECT_EQ(numbers(back), numbers(added)) << r.before;
        ASSERT_TRUE(f.read(records + 1, 3, back));
        EXPECT_TRUE(back.empty());
        EXPECT_TRUE(f.commit_close());
        std::vector<nuxarec> want(old.begin(), old.begin() + r.records);
        want.insert(want.end(), added.begin(), added.end());
        EXPECT_EQ(bbs_read_file(path), image(want)) << r.before;
    }
}

TEST_F(AnswerFileTest, TwoUsersOfTheFileKeepEachOtherOut) {
    struct row {
        acc first, second;
        sh_outcome what; // for the second, while the first holds the file
    };
    const row rows[] = {
        {acc::read, acc::read, sh_outcome::ok},          // readers share the file
        {acc::read, acc::write, sh_outcome::busy},       // a writer waits for readers
        {acc::write, acc::read, sh_outcome::busy},       // and readers for a writer
        {acc::write, acc::write, sh_outcome::busy},      // the lock file keeps writers apart
        {acc::read_create, acc::read, sh_outcome::busy}, // the reader's first look writes
    };
    bbs_write_answers(path, answers(1));
    for (const row& r : rows) {
        std::string row_name = std::to_string(static_cast<int>(r.first)) + "/" +
                               std::to_string(static_cast<int>(r.second));
        answer_file one, two;
        ASSERT_TRUE(one.open(host, path, r.first, deadline_in(0))) << row_name;
        sh_result got = two.open(host, path, r.second, deadline_in(0));
        EXPECT_EQ(got.what, r.what) << row_name << ": " << sh_reason(got);
        one.close();
        // Once the first has gone, the second gets in.
        if (!got) {
            EXPECT_TRUE(two.open(host, path, r.second, deadline_in(0))) << row_name;
        }
    }
}

TEST_F(AnswerFileTest, ReadersLockCanGoAndComeBack) {
    bbs_write_answers(path, answers(2));
    answer_file reader, writer;
    ASSERT_TRUE(reader.open(host, path, acc::read, deadline_in(0)));
    ASSERT_TRUE(reader.let_lock_go());
    ASSERT_TRUE(writer.open(host, path, acc::write, deadline_in(0)));
    sh_result again = reader.lock_again(deadline_in(0));
    EXPECT_TRUE(again.busy()) << sh_reason(again);
    EXPECT_EQ(again.disk, dir / "NUXADATA.DAT");
    ASSERT_TRUE(writer.append(answers(1, 7)[0]));
    writer.close();
    ASSERT_TRUE(reader.lock_again(deadline_in(0)));
    record_block block;
    ASSERT_TRUE(reader.read(0, 5, block));
    EXPECT_EQ(numbers(block), (std::vector<int>{1, 2, 7}));
}

// A longer wait is told once, and what happens while it is told (another
// node's doing) is what the writer finds once it holds both locks.
TEST_F(AnswerFileTest, WriterThatWaitedFindsTheFilesAtTheirPathsNow) {
    struct row {
        const char* what;
        std::function<void(const std::string& dir)> meanwhile;
        std::vector<int> after; // the answer file's records once the writer appended 9
    };
    const row rows[] = {
        {"nothing", [](const std::string&) {}, {1, 2, 9}},
        // A cleanup job removed the lock file: the writer takes a new one.
        {"lock file removed",
         [](const std::string& d) { unlink((d + "/NUXADATA.LCK").c_str()); },
         {1, 2, 9}},
        // Maintenance put a new answer file in place: the writer goes to it.
        {"answer file replaced",
         [](const std::string& d) {
             bbs_write_answers(d + "/new", answers(1, 5));
             rename((d + "/new").c_str(), (d + "/NUXADATA.DAT").c_str());
         },
         {5, 9}},
    };
    for (const row& r : rows) {
        bbs_write_answers(path, answers(2));
        unlink(lock.c_str());
        auto reader = std::make_unique<answer_file>();
        ASSERT_TRUE(reader->open(host, path, acc::read, deadline_in(0)));
        std::vector<std::string> told;
        answer_file writer;
        sh_result got = writer.open(host, path, acc::write, deadline_in(answers_wait_ms),
                                    [&](const std::string& p) {
                                        told.push_back(p);
                                        r.meanwhile(dir.path());
                                        reader.reset(); // the reader lets the file go
                                    });
        ASSERT_TRUE(got) << r.what << ": " << sh_reason(got);
        EXPECT_EQ(told, std::vector<std::string>{path}) << r.what;
        ASSERT_TRUE(writer.append(answers(1, 9)[0]));
        EXPECT_TRUE(writer.still_named()) << r.what;
        EXPECT_TRUE(writer.commit_close());
        EXPECT_EQ(numbers(bbs_read_answers(path)), r.after) << r.what;
        // The lock file held was the one at its path: another writer is
        // kept out by it while this one is open.
        answer_file a, b;
        ASSERT_TRUE(a.open(host, path, acc::write, deadline_in(0)));
        EXPECT_TRUE(b.open(host, path, acc::write, deadline_in(0)).busy()) << r.what;
    }
}

// Another node holds the answer file and puts a new one in its place while
// a writer waits for its lock: the writer, once it has the old file's lock,
// finds another file at the path and writes into that one.
TEST_F(AnswerFileTest, WriterWaitingWhileTheFileIsReplacedWritesIntoTheNewOne) {
    bbs_write_answers(path, answers(2));
    holder node(path, dos_denyall);
    pid_t replacer = fork();
    if (replacer == 0) {
        bool waited = lock_waited_for(path, 10000);
        if (waited) node.replace(); // "new": a partial record, overwritten
        _exit(waited ? 0 : 1);
    }
    answer_file f;
    sh_result got = f.open(host, path, acc::write, deadline_in(answers_wait_ms));
    int status = -1;
    waitpid(replacer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no writer waited";
    ASSERT_TRUE(got) << sh_reason(got);
    ASSERT_TRUE(f.append(answers(1, 9)[0]));
    EXPECT_TRUE(f.commit_close());
    EXPECT_EQ(bbs_read_file(path), image(answers(1, 9)));
}

TEST_F(AnswerFileTest, MovedFileIsToldApartFromTheOneOpen) {
    struct row {
        const char* what;
        std::function<void(const std::string& path)> change;
        int still_at; // still_at_path()
    };
    const row rows[] = {
        {"untouched", [](const std::string&) {}, 1},
        {"removed", [](const std::string& p) { unlink(p.c_str()); }, 0},
        {"renamed over",
         [](const std::string& p) {
             bbs_write_answers(p + ".new", answers(1, 5));
             rename((p + ".new").c_str(), p.c_str());
         },
         0},
        {"renamed away", [](const std::string& p) { rename(p.c_str(), (p + ".old").c_str()); }, 0},
    };
    for (acc how : {acc::read, acc::write}) {
        for (const row& r : rows) {
            bbs_write_answers(path, answers(2));
            answer_file f;
            ASSERT_TRUE(f.open(host, path, how, deadline_in(0)));
            r.change(path);
            EXPECT_EQ(f.still_at_path().is, r.still_at) << r.what;
            EXPECT_EQ(f.still_named(), r.still_at == 1) << r.what;
            f.close();
        }
    }
}

TEST_F(AnswerFileTest, ReplaceKeepsTheChosenRecordsInOrder) {
    struct row {
        long records;                   // in the file
        long rewritten;                 // how many of them the rewrite looks at
        std::function<bool(long)> keep; // by index
        size_t kept;
    };
    const row rows[] = {
        {0, 0, [](long) { return true; }, 0},
        {5, 5, [](long) { return false; }, 0},
        {5, 5, [](long i) { return i != 2; }, 4},
        // More than one block of the rewrite, every other record kept.
        {1500, 1500, [](long i) { return i % 2 == 1; }, 750},
        // Records behind the count given are not the rewrite's.
        {6, 4, [](long) { return true; }, 4},
    };
    for (const row& r : rows) {
        std::vector<nuxarec> before = answers(static_cast<int>(r.records));
        bbs_write_answers(path, before);
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        answer_file f;
        ASSERT_TRUE(f.open(host, path, acc::write, deadline_in(0)));
        answer_file::replaced out = f.replace(r.rewritten, by_index(r.keep));
        ASSERT_TRUE(out.r) << r.records << ": " << sh_reason(out.r);
        EXPECT_TRUE(out.owner);
        f.close();
        std::vector<nuxarec> want;
        for (long i = 0; i < r.rewritten; ++i)
            if (r.keep(i)) want.push_back(before[static_cast<size_t>(i)]);
        EXPECT_EQ(want.size(), r.kept);
        EXPECT_EQ(bbs_read_file(path), image(want)) << r.records;
        EXPECT_EQ(mode_of(path), 0640u) << r.records;
        EXPECT_FALSE(there(temp)) << r.records;
    }
}

TEST_F(AnswerFileTest, ReplaceThroughALinkKeepsTheLink) {
    scratch elsewhere;
    std::string target = elsewhere / "answers.dat";
    bbs_write_answers(target, answers(3));
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    answer_file f;
    ASSERT_TRUE(f.open(host, path, acc::write, deadline_in(0)));
    EXPECT_EQ(f.disk(), target);
    ASSERT_TRUE(f.replace(3, by_index([](long i) { return i == 1; })).r);
    f.close();
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(numbers(bbs_read_answers(target)), std::vector<int>{2});
    EXPECT_FALSE(there(elsewhere / "TEMPDATA.DAT"));
    EXPECT_FALSE(there(temp));
}

TEST_F(AnswerFileTest, FailuresSayWhichStepAndLeaveTheFileAsItWas) {
    const std::vector<nuxarec> before = answers(3);
    struct row {
        const char* what;
        std::function<sh_result(answer_file& f, const AnswerFileTest& t)> call;
        sh_outcome outcome;
        sh_step step;
        int err;
        std::string path; // the file named, under the scratch directory
    };
    const row rows[] = {
        {"append to a file opened to read",
         [](answer_file& f, const AnswerFileTest& t) {
             EXPECT_TRUE(f.open(t.host, t.path, acc::read, deadline_in(0)));
             return f.append(answers(1, 9)[0]);
         },
         sh_outcome::failed, sh_step::write, EBADF, "NUXADATA.DAT"},
        {"rewrite once the lock file was removed",
         [](answer_file& f, const AnswerFileTest& t) {
             EXPECT_TRUE(f.open(t.host, t.path, acc::write, deadline_in(0)));
             unlink(t.lock.c_str());
             return f.replace(3, by_index([](long) { return false; })).r;
         },
         sh_outcome::failed, sh_step::moved, ENOENT, "NUXADATA.LCK"},
        {"rewrite once the lock file was replaced",
         [](answer_file& f, const AnswerFileTest& t) {
             EXPECT_TRUE(f.open(t.host, t.path, acc::write, deadline_in(0)));
             bbs_write_file(t.lock + ".new", "");
             rename((t.lock + ".new").c_str(), t.lock.c_str());
             return f.replace(3, by_index([](long) { return false; })).r;
         },
         sh_outcome::failed, sh_step::moved, ENOENT, "NUXADATA.LCK"},
        {"a lock file that is a directory",
         [](answer_file& f, const AnswerFileTest& t) {
             mkdir(t.lock.c_str(), 0700);
             return f.open(t.host, t.path, acc::write, deadline_in(0));
         },
         sh_outcome::failed, sh_step::open, EISDIR, "NUXADATA.LCK"},
        {"an answer file that is a FIFO",
         [](answer_file& f, const AnswerFileTest& t) {
             unlink(t.path.c_str());
             mkfifo(t.path.c_str(), 0600);
             return f.open(t.host, t.path, acc::read, deadline_in(0));
         },
         sh_outcome::unfit, sh_step::open, EINVAL, "NUXADATA.DAT"},
        // No lock file can be made there, so the writer goes without it.
        {"a directory that is not there",
         [](answer_file& f, const AnswerFileTest& t) {
             return f.open(t.host, t.dir / "NONE/NUXADATA.DAT", acc::write_create, deadline_in(0));
         },
         sh_outcome::missing, sh_step::open, ENOENT, "NONE/NUXADATA.DAT"},
    };
    for (const row& r : rows) {
        unlink(path.c_str());
        rmdir(lock.c_str());
        unlink(lock.c_str());
        bbs_write_answers(path, before);
        sh_result got;
        {
            answer_file f;
            got = r.call(f, *this);
        }
        EXPECT_EQ(got.what, r.outcome) << r.what << ": " << sh_reason(got);
        EXPECT_EQ(got.step, r.step) << r.what;
        EXPECT_EQ(got.err, r.err) << r.what << ": " << sh_reason(got);
        EXPECT_EQ(got.path, dir / r.path) << r.what;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(bbs_read_file(path), image(before)) << r.what;
        }
        EXPECT_FALSE(there(temp)) << r.what;
    }
}

} // namespace
