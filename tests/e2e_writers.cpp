// Writers of the shared files, watched from outside the real program: the
// order of opens, locks, flushes, closes and the rename that keeps the answer
// file whole when the BBS directory is on NFS, a save that waits for the
// writers' lock, and flushes, closes and locks that fail as they can on a
// network mount.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// One system call of a trace, on the files of interest: open (fd is the new
// descriptor), lock (a write lock), fsync, close, rename (file to file2).
struct call {
    std::string what, file, file2;
    int fd = -1;
};

std::string base(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> strings_in(const std::string& line) {
    std::vector<std::string> v;
    for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
        size_t end = line.find('"', at + 1);
        if (end == std::string::npos) break;
        v.push_back(line.substr(at + 1, end - at - 1));
        at = end;
    }
    return v;
}

// The calls of an strace -f -o file, with descriptors named by the path they
// were opened with. Calls that failed are left out.
std::vector<call> read_trace(const std::string& file) {
    std::vector<call> calls;
    std::map<int, std::string> names;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        size_t p = line.find_first_not_of("0123456789 ");
        if (p == std::string::npos) continue;
        line = line.substr(p);
        size_t paren = line.find('('), eq = line.rfind(" = ");
        if (paren == std::string::npos || eq == std::string::npos) continue;
        std::string name = line.substr(0, paren);
        long ret = std::atol(line.c_str() + eq + 3);
        if (ret < 0) continue;
        int fd = std::atoi(line.c_str() + paren + 1);
        auto q = strings_in(line);
        if ((name == "openat" || name == "open") && !q.empty()) {
            names[static_cast<int>(ret)] = base(q[0]);
            calls.push_back({"open", base(q[0]), "", static_cast<int>(ret)});
        } else if (name == "fcntl" && line.find("F_WRLCK") != std::string::npos) {
            calls.push_back({"lock", names[fd], "", fd});
        } else if (name == "fsync" || name == "close") {
            calls.push_back({name, names[fd], "", fd});
            if (name == "close") names.erase(fd);
        } else if (name.starts_with("rename") && q.size() == 2) {
            calls.push_back({"rename", base(q[0]), base(q[1])});
        } else if ((name == "newfstatat" || name == "stat") && !q.empty() && !q[0].empty()) {
            calls.push_back({"stat", base(q[0]), "", -1});
        }
    }
    return calls;
}

// The answer file's writers, checked call by call over a trace: the
// writers' lock is held around every write lock of the answer file, right
// after each such lock comes the check that the path still names the locked
// file (on a network file system its directory opened and closed and then
// the path opened again, which an NFS client answers from the server only
// once it has checked the directory too; on a local one a stat of the path,
// which the kernel answers from the directory), and right after that a look
// at the writers' lock file's path; a writer flushes before its close; and
// the rename comes while the writers' lock is held, on NFS with no
// descriptor of the answer file open (its client would rename it aside
// first), on a local file system with the answer file's lock still held (so
// that no writer waiting for it can take the old file before the rename).
struct trace_check {
    int renames = 0, answer_locks = 0, flushed_closes = 0;
    std::vector<std::string> faults;
};

// Which check the program makes after a lock, by the file system the test
// directory is on: a stat on the usual local ones, the directory and a
// second open on NFS; either elsewhere.
enum class check_kind { local, network, either };

check_kind check_on(const std::string& dir) {
    struct statfs fs;
    if (statfs(dir.c_str(), &fs) != 0) return check_kind::either;
    switch (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
        return check_kind::local;
    case 0x6969: // NFS
        return check_kind::network;
    default:
        return check_kind::either;
    }
}

trace_check check_writers(const std::vector<call>& calls, const std::string& data_dir,
                          check_kind kind) {
    trace_check t;
    std::map<int, std::string> open;
    std::set<int> locked, flushed;
    auto writers_held = [&] {
        for (int fd : locked)
            if (open[fd] == "NUXADATA.LCK") return true;
        return false;
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        const call& c = calls[i];
        if (c.what == "open") {
            open[c.fd] = c.file;
        } else if (c.what == "lock") {
            locked.insert(c.fd);
            if (c.file != "NUXADATA.DAT") continue;
            ++t.answer_locks;
            if (!writers_held()) t.faults.push_back("answer file locked without NUXADATA.LCK");
            bool looked = i + 1 < calls.size() && calls[i + 1].what == "stat" &&
                          calls[i + 1].file == "NUXADATA.DAT";
            if (kind == check_kind::local || (kind == check_kind::either && looked)) {
                if (!looked) t.faults.push_back("answer file's path not looked at after its lock");
                if (kind == check_kind::local &&
                    (i + 2 >= calls.size() || calls[i + 2].what != "stat" ||
                     calls[i + 2].file != "NUXADATA.LCK"))
                    t.faults.push_back("lock file's path not looked at after the answer file's");
            } else if (i + 3 >= calls.size() || calls[i + 1].what != "open" ||
                       calls[i + 1].file != data_dir || calls[i + 2].what != "close" ||
                       calls[i + 2].fd != calls[i + 1].fd)
                t.faults.push_back("answer file's directory not opened after its lock");
            else if (calls[i + 3].what != "open" || calls[i + 3].file != "NUXADATA.DAT")
                t.faults.push_back("answer file not opened again after its lock");
        } else if (c.what == "fsync") {
            flushed.insert(c.fd);
        } else if (c.what == "close") {
            if (c.file == "NUXADATA.DAT" && locked.count(c.fd)) {
                if (!writers_held()) t.faults.push_back("answer file closed after NUXADATA.LCK");
                if (flushed.count(c.fd)) ++t.flushed_closes;
            }
            open.erase(c.fd);
            locked.erase(c.fd);
            flushed.erase(c.fd);
        } else if (c.what == "rename") {
            ++t.renames;
            if (c.file != "TEMPDATA.DAT" || c.file2 != "NUXADATA.DAT")
                t.faults.push_back("rename of " + c.file + " to " + c.file2);
            bool answers_held = false;
            for (const auto& [fd, name] : open) {
                if (name != "NUXADATA.DAT") continue;
                if (kind == check_kind::network)
                    t.faults.push_back("answer file open at the rename");
                if (locked.count(fd)) answers_held = true;
            }
            if (kind == check_kind::local && !answers_held)
                t.faults.push_back("answer file's lock let go before the rename");
            if (!writers_held()) t.faults.push_back("rename without NUXADATA.LCK");
        }
    }
    return t;
}

TEST(Writers, OrderOfLocksClosesAndTheRenameOnTheRealProgram) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    struct row {
        const char* what;
        std::vector<std::string> args;
        std::string keys;
        int renames;        // maintenance replaces the file once
        int flushed_closes; // a save or an edit flushes before its close
    };
    const row rows[] = {
        {"maintenance", {"/M"}, "", 1, 0},
        {"save", {}, plain_interview, 0, 1},
        {"reader edit", {"/R", "/Fsysop.txt"}, "6Q", 0, 1},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        bbs_write_chain(b.dir / "sysop.txt", b.setup,
                        {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false});
        bbs_write_answers(b.data("NUXADATA.DAT"), {bbs_answer(2, "JOHN SMITH", "John Smith"),
                                                   bbs_answer(3, "MARY-JANE", "Someone Else")});
        std::string trace = b.dir / "trace";
        program p(under_strace(b, trace,
                               {"-e", "trace=open,openat,close,fcntl,fsync,rename,renameat,"
                                      "renameat2,stat,newfstatat"},
                               r.args));
        p.send(r.keys);
        int status = p.wait(60000);
        if (strace_refused(p, status)) GTEST_SKIP() << "strace cannot trace here: " << p.err();
        ASSERT_EQ(status, 0) << r.what << ": " << p.err();
        trace_check t = check_writers(read_trace(trace), base(bbs_dir(b.setup, b.setup.datadir)),
                                      check_on(b.dir / ""));
        EXPECT_EQ(t.faults, std::vector<std::string>{}) << r.what;
        EXPECT_GE(t.answer_locks, 1) << r.what;
        EXPECT_EQ(t.renames, r.renames) << r.what;
        EXPECT_EQ(t.flushed_closes, r.flushed_closes) << r.what;
    }
}

// Without a lock file (missing, and none can be made) every writer locks
// the answer file itself, and maintenance holds that lock through its
// rename, so a save that waits appends to the new file; the log says why,
// once in each run.
TEST(Writers, WithoutALockFileMaintenanceHoldsTheAnswerFileThroughItsRename) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    e2e_bbs b;
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), {bbs_answer(2, "JOHN SMITH", "John Smith"),
                                               bbs_answer(3, "MARY-JANE", "Someone Else")});
    std::string trace = b.dir / "trace";
    launch s = under_strace(
        b, trace, {"-e", "trace=open,openat,close,fcntl,rename,renameat,renameat2"}, {"/M"});
    s.env = {{"LD_PRELOAD", FAULTSHIM_LIB},
             {"NUXA_FAULT_CALL", "create"},
             {"NUXA_FAULT_FILE", "NUXADATA.LCK"},
             {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
    program p(s);
    int status = p.wait(60000);
    if (strace_refused(p, status)) GTEST_SKIP() << "strace cannot trace here: " << p.err();
    ASSERT_EQ(status, 0) << p.err();
    EXPECT_EQ(exist(b.data("NUXADATA.LCK")), 0);
    EXPECT_EQ(b.answers().size(), 1u);
    EXPECT_EQ(b.log(), "   Nuxa Info locks " + b.data("NUXADATA.DAT") + " itself: " +
                           b.data("NUXADATA.LCK") + " cannot be created (Permission denied)\r\n");
    std::map<int, std::string> open;
    std::set<int> locked;
    int renames = 0, held_at_rename = 0;
    for (const call& c : read_trace(trace)) {
        if (c.what == "open") {
            open[c.fd] = c.file;
        } else if (c.what == "lock") {
            locked.insert(c.fd);
        } else if (c.what == "close") {
            open.erase(c.fd);
            locked.erase(c.fd);
        } else if (c.what == "rename") {
            ++renames;
            for (int fd : locked)
                if (open[fd] == "NUXADATA.DAT") ++held_at_rename;
        }
    }
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(held_at_rename, 1);
}

TEST(Writers, SaveWaitsWhileAnotherProcessHoldsTheWritersLock) {
    e2e_bbs b;
    b.write();
    bbs_write_file(b.data("NUXADATA.LCK"), "");
    auto other = std::make_unique<holder>(b.data("NUXADATA.LCK"), dos_denyall);
    launch s = b.run();
    s.pipe = true;
    program p(s);
    p.send(plain_interview);
    ASSERT_TRUE(lock_waited_for(b.data("NUXADATA.LCK"), 20000)) << p.out();
    EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), ""); // nothing written meanwhile
    other.reset();
    EXPECT_EQ(p.wait(), 0);
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_STREQ(recs[0].occupation, "Diver");
}

// A save has one allowance of 30 seconds for all its waits: a writers' lock
// let go after 20 s is still taken, and one held for good is given up well
// before twice the allowance, with the caller told and exit status 3. Both
// run at once.
TEST(Writers, SaveWaitsThirtySecondsInAll) {
    struct row {
        long hold_ms; // -1: for good
        int status;
        size_t records;
    };
    const row rows[] = {{20000, 0, 1}, {-1, unsaved_status, 0}};
    struct node {
        e2e_bbs b;
        std::unique_ptr<holder> other;
        std::unique_ptr<program> p;
    };
    std::vector<std::unique_ptr<node>> nodes;
    for (const row& r : rows) {
        auto n = std::make_unique<node>();
        n->b.write();
        bbs_write_file(n->b.data("NUXADATA.LCK"), "");
        n->other = std::make_unique<holder>(n->b.data("NUXADATA.LCK"), dos_denyall, r.hold_ms);
        launch s = n->b.run();
        s.pipe = true;
        n->p = std::make_unique<program>(s);
        n->p->send(plain_interview);
        nodes.push_back(std::move(n));
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        node& n = *nodes[i];
        EXPECT_EQ(n.p->wait(45000), rows[i].status) << rows[i].hold_ms;
        EXPECT_EQ(n.b.answers().size(), rows[i].records) << rows[i].hold_ms;
        bool told = n.p->out().find("Sorry, your answers could not be saved!") != std::string::npos;
        EXPECT_EQ(told, rows[i].status != 0) << rows[i].hold_ms;
    }
}

TEST(Writers, NewLockFileTakesTheAnswerFilesOwnerGroupAndMode) {
    struct row {
        mode_t answers; // 0: no answer file yet
        mode_t want;
    };
    mode_t mask = umask(0);
    umask(mask);
    // A new lock file is made as a new answer file is, readable and writable
    // by owner and group whatever the umask; one beside an answer file gets
    // that file's bits exactly.
    (void)mask;
    const row rows[] = {{0, 0660}, {0666, 0666}, {0640, 0640}};
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        if (r.answers) {
            bbs_write_file(b.data("NUXADATA.DAT"), "");
            chmod(b.data("NUXADATA.DAT").c_str(), r.answers);
            if (getuid() == 0) {
                ASSERT_EQ(chown(b.data("NUXADATA.DAT").c_str(), 65534, 65534), 0);
            }
        }
        launch s = b.run();
        s.pipe = true;
        program p(s);
        p.send(plain_interview);
        p.wait();
        struct stat st {};
        ASSERT_EQ(stat(b.data("NUXADATA.LCK").c_str(), &st), 0) << r.answers;
        EXPECT_EQ(st.st_mode & 0777, r.want) << r.answers;
        if (r.answers && getuid() == 0) {
            EXPECT_EQ(st.st_uid, 65534u) << r.answers;
            EXPECT_EQ(st.st_gid, 65534u) << r.answers;
        }
    }
}

TEST(Writers, FlushCloseOrLockThatFailsIsNeverTakenForSaved) {
    const std::string unsaved = "Sorry, your answers could not be saved!";
    const std::string logged = "   Nuxa Info could not save the answers of John Smith #2\r\n";
    struct row {
        const char* call;
        const char* file;
        std::string told; // on the local console
        bool saved;       // the record is on the disk, and the run says so
    };
    const row rows[] = {
        {"fsync", "NUXADATA.DAT", "NUXADATA.DAT: Input/output error", false},
        // The flush went through: the record is saved, and the close that
        // failed after it is told on the local console.
        {"close", "NUXADATA.DAT", "NUXADATA.DAT: Input/output error", true},
        {"lock", "NUXADATA.DAT", "NUXADATA.DAT: can't lock it: No locks available", false},
        {"lock", "NUXADATA.LCK", "NUXADATA.LCK: can't lock it: No locks available", false},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        program p(with_fault(b, {}, r.call, r.file));
        p.send(plain_interview);
        EXPECT_EQ(p.wait(), r.saved ? 0 : unsaved_status) << r.call << " " << r.file;
        EXPECT_EQ(p.out().find(unsaved) == std::string::npos, r.saved) << r.call << " " << r.file;
        EXPECT_NE(p.err().find(r.told), std::string::npos) << r.call << " " << p.err();
        EXPECT_EQ(b.log(), r.saved ? "" : logged) << r.call << " " << r.file;
        EXPECT_EQ(b.answers().size(), r.saved ? 1u : 0u) << r.call << " " << r.file;
    }
}

TEST(Writers, ReaderEditWhoseFlushFailsIsNotSaved) {
    struct row {
        const char* call;
        bool saved; // a close that fails after a good flush: saved, and told
    };
    for (const row& r : {row{"fsync", false}, row{"close", true}}) {
        e2e_bbs b;
        b.chain = {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false};
        b.write();
        nuxarec before = bbs_answer(2, "JOHN SMITH", "John Smith");
        bbs_write_answers(b.data("NUXADATA.DAT"), {before});
        program p(with_fault(b, {"/R"}, r.call, "NUXADATA.DAT"));
        p.send(r.saved ? "6Q" : "6 Q"); // the law answer toggled, (a key for the message,) quit
        EXPECT_EQ(p.wait(), r.saved ? 0 : unsaved_status) << r.call;
        EXPECT_EQ((p.out() + p.err()).find("The change was not saved (Input/output error)!") ==
                      std::string::npos,
                  r.saved)
            << r.call << ": " << p.err();
        if (r.saved) { // the failed close, on the local console with the path
            EXPECT_NE(p.err().find("NUXADATA.DAT: Input/output error"), std::string::npos)
                << p.err();
        }
        auto recs = b.answers();
        ASSERT_EQ(recs.size(), 1u) << r.call;
        // What the sysop was told is what the file holds.
        EXPECT_EQ(recs[0].law, r.saved ? 'Y' : before.law) << r.call;
    }
}

TEST(Writers, FlushThatFailsOnAHostFileIsToldAndNotBuiltOn) {
    const std::string raised = "   Nuxa Info raised John Smith #2's security level,\r\n"
                               "   because they are a Sysop\r\n";
    const std::string not_raised = "   Nuxa Info could not raise John Smith #2's security level: "
                                   "the user list could not be written\r\n";
    const std::string none;
    const std::string maybe_raised = "   Nuxa Info may have raised John Smith #2's security level: "
                                     "the user list could not be written, nor the old record "
                                     "put back\r\n";
    struct row {
        const char* call;
        const char* file;
        int times; // calls that fail; -1: all
        const char* told;
        const std::string& log;
        size_t messages; // slots written in SMW.DAT
        bool flag_set;   // the sysop's message-waiting flag
        int caller_sl;   // the caller's level in the user list afterwards
    };
    const row rows[] = {
        // A log append whose flush fails is cut back.
        {"fsync", "940315.LOG", -1, "/940315.log: Input/output error", none, 2, true, 90},
        // Messages whose flush fails are taken out again, and the flag is
        // not set; a close that fails after a good flush leaves them sent.
        {"fsync", "SMW.DAT", -1, "smw.dat: Input/output error", raised, 0, false, 90},
        {"close_flushed", "SMW.DAT", -1, "smw.dat: Input/output error", raised, 2, true, 90},
        {"lock", "SMW.DAT", -1, "smw.dat: can't lock it: No locks available", raised, 0, false, 90},
        // The raise's flush fails, and its undo is flushed: the old level stands.
        {"fsync", "USER.LST", 1, "user.lst: Input/output error", not_raised, 0, false, 50},
        // Even the undo cannot be flushed: the log says what may have happened.
        {"fsync", "USER.LST", -1, "user.lst: Input/output error", maybe_raised, 0, false, 50},
        // The raise is on the disk before the close fails: it counts.
        {"close_flushed", "USER.LST", 1, "user.lst: Input/output error", raised, 2, true, 90},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        program p(with_fault(b, {"/S", "/L90"}, r.call, r.file, {0, 0, r.times}));
        p.send(raise_interview);
        EXPECT_EQ(p.wait(), 0) << r.call << " " << r.file; // the answers were saved
        EXPECT_EQ(b.answers().size(), 1u) << r.call << " " << r.file;
        EXPECT_NE(p.err().find(r.told), std::string::npos) << r.call << " " << p.err();
        EXPECT_EQ(b.log(), r.log) << r.call << " " << r.file;
        EXPECT_EQ(b.messages().size(), r.messages) << r.call << " " << r.file;
        EXPECT_EQ((b.user(1).sysstatus & 0x20u) != 0, r.flag_set) << r.call << " " << r.file;
        EXPECT_EQ(b.user(2).sl, r.caller_sl) << r.call << " " << r.file;
        EXPECT_EQ(b.answers().at(0).sl, r.caller_sl) << r.call << " " << r.file;
    }
}

// Short messages that cannot be written or flushed are taken out again:
// SMW.DAT is byte for byte as it was, the free slot's old text and a cut
// slot at its end included, and the sysop's flag stays unset.
TEST(Writers, ShortMessagesThatFailArePutBackByteForByte) {
    std::string old;
    shortmsgrec used{}, freed{};
    std::strncpy(used.message, "a message in use", sizeof used.message - 1);
    used.touser = 1;
    std::strncpy(freed.message, "a message read and freed", sizeof freed.message - 1);
    old.append(reinterpret_cast<const char*>(&used), sizeof used);
    old.append(reinterpret_cast<const char*>(&freed), sizeof freed);
    old.append(std::string(30, 'x')); // half a slot
    struct row {
        const char* call;
        int times; // calls that fail: the write's half and its second call
        const char* told;
    };
    for (const row& r : {row{"fsync", -1, "smw.dat: Input/output error"},
                         row{"write", 2, "smw.dat: No space left on device"}}) {
        const char* call = r.call;
        e2e_bbs b;
        b.write();
        bbs_write_file(b.data("smw.dat"), old);
        program p(with_fault(b, {"/S", "/L90"}, call, "SMW.DAT", {0, 0, r.times}));
        p.send(raise_interview);
        EXPECT_EQ(p.wait(), 0) << call;
        EXPECT_NE(p.err().find(r.told), std::string::npos) << call << ": " << p.err();
        EXPECT_EQ(bbs_read_file(b.data("smw.dat")), old) << call;
        EXPECT_EQ(b.user(1).sysstatus & sysstatus_smw, 0) << call;
        EXPECT_EQ(b.user(2).sl, 90) << call; // the raise itself stands, and is logged
    }
}

TEST(Writers, AShortMessageSlotThatCannotBeReadIsNeverWrittenOver) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    // Two messages from before; the first read of SMW.DAT, the search's look
    // at the last slot, fails. A slot that could not be read is no free slot:
    // both old messages stay, and the raise's two come after them.
    e2e_bbs b;
    b.write();
    std::string smw = b.data("smw.dat");
    std::string old;
    for (const char* text : {"an old message", "the newest old message"}) {
        shortmsgrec m{};
        std::strncpy(m.message, text, sizeof m.message - 1);
        m.touser = 1;
        old.append(reinterpret_cast<const char*>(&m), sizeof m);
    }
    bbs_write_file(smw, old);
    std::string trace = b.dir / "trace";
    program p(under_strace(b, trace,
                           {"-P", smw, "-P", smw.substr(b.dir.path().size() + 1), "-e",
                            "trace=read", "-e", "inject=read:error=EIO:when=1"},
                           {"/S", "/L90"}));
    p.send(raise_interview);
    int status = p.wait(60000);
    if (strace_refused(p, status)) GTEST_SKIP() << "strace cannot trace here: " << p.err();
    ASSERT_EQ(status, 0) << p.err();
    ASSERT_NE(bbs_read_file(trace).find("(INJECTED)"), std::string::npos)
        << "no read of SMW.DAT failed: " << bbs_read_file(trace);
    std::vector<std::string> texts;
    for (const shortmsgrec& m : b.messages()) texts.emplace_back(m.message);
    EXPECT_EQ(texts, (std::vector<std::string>{"an old message", "the newest old message",
                                               "Nuxa Info raised John Smith #2's security level,",
                                               "because they are a Sysop"}));
}

// The raise's short messages: SMW.DAT locked once for both, which go into
// the two slots right after the last one in use (free slots at the end
// reused from the lowest, a free slot between used ones left alone) with
// one write and one flush, the file searched backwards a block at a time,
// and the sysop's flag set after both are on the disk. Every other byte of
// the file stays as it was.
TEST(Writers, RaiseSendsBothShortMessagesInOneLockedWrite) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    struct row {
        const char* what;
        std::vector<bool> used; // the slots of SMW.DAT before the raise
        long slot;              // where the first message goes
    };
    std::vector<bool> long_tail = {true, false, true};
    long_tail.resize(20003, false);
    const row rows[] = {
        {"an empty file", {}, 0},
        {"two in use", {true, true}, 2},
        {"a free slot between, 20,000 free at the end", long_tail, 3},
        {"only free slots", std::vector<bool>(300, false), 0},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        std::string smw = b.data("smw.dat"), list = b.data("user.lst");
        std::string old;
        for (size_t i = 0; i < r.used.size(); ++i) {
            shortmsgrec m{};
            if (r.used[i]) {
                std::snprintf(m.message, sizeof m.message, "old message %zu", i);
                m.touser = 1;
            }
            old.append(reinterpret_cast<const char*>(&m), sizeof m);
        }
        bbs_write_file(smw, old);
        std::string trace = b.dir / "trace";
        std::string top = b.dir.path() + "/";
        program p(under_strace(b, trace,
                               {"-P", smw, "-P", smw.substr(top.size()), "-P", list, "-P",
                                list.substr(top.size()), "-e",
                                "trace=openat,read,pread64,pwrite64,fsync"},
                               {"/S", "/L90"}));
        p.send(raise_interview);
        int status = p.wait(60000);
        if (strace_refused(p, status)) GTEST_SKIP() << "strace cannot trace here: " << p.err();
        ASSERT_EQ(status, 0) << r.what << ": " << p.err();

        std::string want = old;
        want.resize(std::max(old.size(), static_cast<size_t>(r.slot + 2) * sizeof(shortmsgrec)));
        const char* texts[] = {"Nuxa Info raised John Smith #2's security level,",
                               "because they are a Sysop"};
        for (long k = 0; k < 2; ++k) {
            shortmsgrec m{};
            std::strncpy(m.message, texts[k], sizeof m.message - 1);
            m.touser = 1;
            std::memcpy(want.data() + (r.slot + k) * static_cast<long>(sizeof m), &m, sizeof m);
        }
        EXPECT_EQ(bbs_read_file(smw), want) << r.what;
        EXPECT_TRUE(b.user(1).sysstatus & sysstatus_smw) << r.what;

        // The calls on SMW.DAT, each descriptor known by the path it was
        // opened with, and where the flag's write to the user list (its
        // last write) comes.
        int opens = 0, reads = 0, writes = 0, fsyncs = 0;
        long smw_flushed = -1, flag_written = -1, at = 0;
        std::map<std::string, std::string> fds;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line); ++at) {
            size_t p0 = line.find_first_not_of("0123456789 ");
            if (p0 == std::string::npos) continue;
            line = line.substr(p0);
            size_t paren = line.find('('), eq = line.rfind(" = ");
            if (paren == std::string::npos || eq == std::string::npos) continue;
            std::string name = line.substr(0, paren);
            std::string ret = line.substr(eq + 3, line.find(' ', eq + 3) - eq - 3);
            if (name == "openat") {
                std::string file = line.find("smw.dat") != std::string::npos ? "smw" : "list";
                fds[ret] = file;
                if (file == "smw") ++opens;
                continue;
            }
            std::string fd = line.substr(paren + 1, line.find(',', paren) - paren - 1);
            if (fd.find(')') != std::string::npos) fd = fd.substr(0, fd.find(')'));
            bool is_smw = fds[fd] == "smw";
            if (is_smw && (name == "read" || name == "pread64")) ++reads;
            if (is_smw && name == "pwrite64") ++writes;
            if (is_smw && name == "fsync") {
                ++fsyncs;
                smw_flushed = at;
            }
            if (!is_smw && name == "pwrite64") flag_written = at;
        }
        EXPECT_EQ(opens, 1) << r.what;
        EXPECT_EQ(writes, 1) << r.what;
        EXPECT_EQ(fsyncs, 1) << r.what;
        EXPECT_LE(reads, static_cast<int>(r.used.size() / 256 + 1)) << r.what;
        EXPECT_GT(flag_written, smw_flushed) << r.what;
    }
}

} // namespace
