// How often the real program touches the files it reads, counted under
// strace: a host file whose name is found at once, each directory scanned
// for DOS names once, the user list and the answer file during
// maintenance, and the answer file while the reader looks for a live record.
// Counts and bytes only, never times.
#include "tests/support/harness.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// One traced call on the files of interest: its name and the line strace
// wrote for it.
struct traced_call {
    std::string name, line;
};

// Runs the program under strace, tracing only the calls on the files given
// (as paths below the BBS directory), with keys piped; the calls that
// succeeded or failed, in order. An empty result with *skip set when strace
// cannot run here.
std::vector<traced_call> calls_on(const e2e_bbs& b, std::vector<std::string> args,
                                  const std::string& keys, const std::vector<std::string>& files,
                                  std::string* skip) {
    std::string trace = b.dir / "trace";
    std::vector<std::string> paths;
    for (const std::string& f : files) paths.insert(paths.end(), {"-P", b.dir / f, "-P", f});
    program p(under_strace(b, trace, paths, std::move(args)));
    p.send(keys);
    int status = p.wait(60000);
    if (strace_refused(p, status)) {
        *skip = "strace cannot trace here: " + p.err();
        return {};
    }
    EXPECT_EQ(status, 0) << p.err();
    std::vector<traced_call> calls;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find_first_not_of("0123456789 ");
        if (at == std::string::npos) continue;
        line = line.substr(at);
        size_t paren = line.find('(');
        if (paren == std::string::npos || line.starts_with("+++")) continue;
        calls.push_back({line.substr(0, paren), line});
    }
    return calls;
}

// The bytes the traced reads returned.
long bytes_read(const std::vector<traced_call>& calls) {
    long bytes = 0;
    for (const traced_call& c : calls)
        if (c.name == "pread64" || c.name == "read")
            bytes += std::max(0L, std::atol(c.line.c_str() + c.line.rfind(" = ") + 3));
    return bytes;
}

long count(const std::vector<traced_call>& calls, const std::string& name) {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const traced_call& c) { return c.name == name; });
}

// Whether the test directory is on one of the local file systems where the
// check after a lock is a stat of the path.
// Users 1 to 600, "USER n" and "User n", in place of the fixture's own.
void six_hundred_users(e2e_bbs& b) {
    b.setup.users.clear();
    for (int i = 1; i <= 600; ++i)
        b.setup.users.push_back(
            {"USER " + std::to_string(i), "User " + std::to_string(i), "", 20, 20, false});
}

bool local_file_system(const std::string& dir) {
    struct statfs fs;
    if (statfs(dir.c_str(), &fs) != 0) return false;
    auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    return type == 0xEF53 || type == 0x58465342 || type == 0x9123683E || type == 0x01021994;
}

TEST(Calls, HostFileFoundAtOnce) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    // Names on the disk as DOS writes them, so each is found at its exact
    // name: one lstat finds it (and tells it is there), then open, the
    // lock, the read and the close, and the check that the path still names
    // the locked file: an fstat of it and, on a local file system, a stat of
    // the path, with no second open.
    struct row {
        const char* file;
        int calls;
    };
    const row rows[] = {{"DATA/STATUS.DAT", 7}, {"DATA/USER.LST", 7}};
    for (const row& r : rows) {
        e2e_bbs b;
        if (!local_file_system(b.dir / "")) GTEST_SKIP() << "not a local file system";
        b.setup.dos_case = true;
        b.write();
        std::string skip;
        auto calls = calls_on(b, {}, "diver\rn\r\r", {r.file}, &skip);
        if (!skip.empty()) GTEST_SKIP() << skip;
        // The first read of the file: up to its first close.
        auto closed = std::find_if(calls.begin(), calls.end(),
                                   [](const traced_call& c) { return c.name == "close"; });
        if (closed != calls.end()) calls.erase(closed + 1, calls.end());
        std::string all;
        for (const traced_call& c : calls) all += c.line + "\n";
        EXPECT_EQ(static_cast<long>(calls.size()), r.calls) << r.file << ":\n" << all;
        EXPECT_EQ(count(calls, "openat"), 1) << r.file << ":\n" << all;
        EXPECT_EQ(count(calls, "fcntl"), 1) << r.file << ":\n" << all;
    }
}

TEST(Calls, MaintenanceReadsEachBlockOfTheUserListOnce) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    // 600 users of 1 KiB, read 256 at a time: three blocks. The answers go
    // round the users three times, and each block is still read once, with
    // one more open that measures the list.
    e2e_bbs b;
    six_hundred_users(b);
    std::vector<nuxarec> answers;
    for (int round = 0; round < 3; ++round)
        for (int i = 1; i <= 600; ++i)
            answers.push_back(
                bbs_answer(i, "USER " + std::to_string(i),
                           round == 2 && i % 2 ? "Moved Away" : "User " + std::to_string(i)));
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), answers);
    std::string list = b.data("user.lst").substr(b.dir.path().size() + 1);
    std::string skip;
    auto calls = calls_on(b, {"/M"}, "", {list}, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(count(calls, "openat"), 4);
    EXPECT_EQ(bytes_read(calls), 600L * 1024); // every user once
    EXPECT_EQ(b.answers().size(), 1500u);      // the answers whose real name changed are dropped
}

TEST(Calls, EachDirectoryScannedOnce) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    // Every file under a lower-case name, so that each DOS name is found by
    // scanning its directory, and names that are not there at all
    // (config.json, the day's log): each directory is read once in the run,
    // however many names are looked for in it and however often a missing
    // one is.
    e2e_bbs b;
    if (!local_file_system(b.dir / "")) GTEST_SKIP() << "not a local file system";
    b.write();
    bbs_write_answers(b.data("nuxadata.dat"), {});
    bbs_write_file(b.data("nuxadata.lck"), "");
    // Directories last changed a while ago, as a BBS's are: one changed in
    // the clock tick of its scan is scanned again at a miss, since a change
    // in that same tick would not show in its time.
    std::string trace = b.dir / "trace";
    bbs_write_file(trace, "");
    for (const std::string& dir : {b.dir / "", b.dir / "data", b.dir / "gfiles"}) {
        struct timespec before[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), before, 0), 0) << dir;
    }
    program p(under_strace(b, trace, {"-e", "trace=getdents64", "-y"}, {}));
    p.send("diver\rn\r\r");
    int status = p.wait(60000);
    if (strace_refused(p, status)) GTEST_SKIP() << "strace cannot trace here: " << p.err();
    EXPECT_EQ(status, 0) << p.err();
    EXPECT_EQ(bbs_read_answers(b.data("nuxadata.dat")).size(), 1u);
    // A scan is two reads of the directory: its entries, then its end.
    std::map<std::string, int> reads;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("getdents64(");
        size_t from = line.find('<', at), to = line.find('>', from);
        if (at == std::string::npos || from == std::string::npos || to == std::string::npos)
            continue;
        ++reads[line.substr(from + 1, to - from - 1)];
    }
    EXPECT_EQ(reads.size(), 3u); // the BBS directory, data and gfiles
    for (const auto& [dir, n] : reads) EXPECT_EQ(n, 2) << dir;
}

TEST(Calls, MaintenanceReadsTheAnswerFileOnce) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    // 7,000 answers of 600 users, all of them kept: the file is read once,
    // in blocks of 1 MiB (three), each block's answers written to the new
    // file in one write as it is judged.
    e2e_bbs b;
    six_hundred_users(b);
    std::vector<nuxarec> answers;
    for (int k = 0; k < 7000; ++k) {
        int i = k % 600 + 1;
        answers.push_back(bbs_answer(i, "USER " + std::to_string(i), "User " + std::to_string(i)));
    }
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), answers);
    auto below = [&](const std::string& name) {
        return b.data(name).substr(b.dir.path().size() + 1);
    };
    std::string skip;
    auto calls = calls_on(b, {"/M"}, "", {below("NUXADATA.DAT"), below("TEMPDATA.DAT")}, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(bytes_read(calls), 7000L * static_cast<long>(sizeof(nuxarec)));
    EXPECT_EQ(count(calls, "pwrite64") + count(calls, "write"), 3);
    EXPECT_EQ(b.answers().size(), 7000u);
}

TEST(Calls, ReaderReadsEachRecordOnceAndSearchesUnderOneOpen) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    // 5,000 records. With only the last live, the first look reads as far
    // as it and the first screen shows it, with no second read. With the
    // first and the last live, N searches the 4,998 deleted ones between
    // under one open.
    struct row {
        const char* what;
        bool first_live;
        std::string keys;
        long opens;
        long most_records; // read in all
    };
    const row rows[] = {
        {"only the last live", false, "Q", 1, 5000},
        {"the first and the last, then N", true, "NQ", 2, 5000 + 16},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.chain = {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false};
        b.write();
        std::vector<nuxarec> recs(5000, bbs_answer(2, "JOHN SMITH", "John Smith"));
        for (size_t i = r.first_live ? 1 : 0; i + 1 < recs.size(); ++i) recs[i].number = 0;
        bbs_write_answers(b.data("NUXADATA.DAT"), recs);
        std::string file = b.data("NUXADATA.DAT").substr(b.dir.path().size() + 1);
        std::string skip;
        auto calls = calls_on(b, {"/R"}, r.keys, {file}, &skip);
        if (!skip.empty()) GTEST_SKIP() << skip;
        EXPECT_EQ(count(calls, "openat"), r.opens) << r.what;
        long bytes = bytes_read(calls);
        EXPECT_LE(bytes, r.most_records * static_cast<long>(sizeof(nuxarec))) << r.what;
        EXPECT_GE(bytes, 4999L * static_cast<long>(sizeof(nuxarec))) << r.what;
    }
}

} // namespace
