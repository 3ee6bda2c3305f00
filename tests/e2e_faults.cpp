// What the program tells is what the disk holds, on installs as they are:
// the real program with failing calls (the fault shim, strace), other
// accounts of one group (setpriv), a directory that takes no new files,
// links another account planted, a full disk (a file size limit) and other
// nodes holding files. Each test names the fault it shows.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const std::string raised_lines = "   Nuxa Info raised John Smith #2's security level,\r\n"
                                 "   because they are a Sysop\r\n";
const std::string setpriv_bin = "/usr/bin/setpriv";

// The BBS's group, and accounts of it, as a multi-user install has them.
constexpr gid_t bbs_group = 5555;
constexpr uid_t node_one = 2001, node_two = 2002, sysop_account = 2000;

nuxarec john() {
    return bbs_answer(2, "JOHN SMITH", "John Smith");
}
nuxarec stranger() {
    return bbs_answer(3, "MARY-JANE", "Someone Else");
}

std::string image(const std::vector<nuxarec>& recs) {
    std::string s;
    for (const nuxarec& r : recs) s.append(reinterpret_cast<const char*>(&r), sizeof r);
    return s;
}

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// The real program as another account: uid with its own primary group of
// the same number and the supplementary groups, under umask 022.
launch as_account(const e2e_bbs& b, std::vector<std::string> args, uid_t uid,
                  const std::string& groups) {
    launch s = b.run({});
    s.bin = "/bin/sh";
    s.args = {"-c",
              "umask 022 && exec " + setpriv_bin + " --reuid=" + std::to_string(uid) +
                  " --regid=" + std::to_string(uid) + " --groups=" + groups + " -- \"$0\" \"$@\"",
              reachable(nuxainfo_path())};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.pipe = true;
    return s;
}

// The BBS for several accounts of its group: the directories enterable,
// the host files readable and writable by the group (and with host_mode,
// by others too), the log directory open to all (the host's own), the data
// directory as given.
void for_the_group(e2e_bbs& b, mode_t datadir_mode, mode_t host_mode = 0660) {
    ASSERT_EQ(chmod(b.dir.path().c_str(), 0755), 0);
    for (const char* f : {"config.dat", "chain.txt"}) chmod((b.dir / f).c_str(), 0644);
    for (const char* f : {"user.lst", "status.dat", "smw.dat"}) {
        ASSERT_EQ(chown(b.data(f).c_str(), 0, bbs_group), 0);
        ASSERT_EQ(chmod(b.data(f).c_str(), host_mode), 0);
    }
    ASSERT_EQ(chown(b.data("").c_str(), 0, bbs_group), 0);
    ASSERT_EQ(chmod(b.data("").c_str(), datadir_mode), 0);
    chmod((b.dir / "gfiles").c_str(), 0777);
    chmod((b.dir / "gfiles/940315.log").c_str(), 0666);
}

// ---- 1. A flush that succeeded makes the data saved -------------------------

TEST(Faults, CloseThatFailsAfterAGoodFlushCountsAsSaved) {
    struct row {
        int err;
        const char* reason;
    };
    const row rows[] = {{EIO, "Input/output error"},
                        {EINTR, "Interrupted system call"},
                        {ESTALE, "Stale file handle"}};
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        program save(with_fault(b, {}, "close", "NUXADATA.DAT", {r.err}));
        save.send(plain_interview);
        EXPECT_EQ(save.wait(), 0) << r.reason;
        EXPECT_FALSE(has(save.out(), "could not be saved")) << r.reason;
        EXPECT_TRUE(has(save.err(), "/data/NUXADATA.DAT: " + std::string(r.reason))) << save.err();
        EXPECT_EQ(b.log(), "") << r.reason;
        EXPECT_EQ(b.answers().size(), 1u) << r.reason; // once: answering again adds no twin

        bbs_write_chain(b.dir / "sysop.txt", b.setup,
                        {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false});
        program edit(with_fault(b, {"/R", "/Fsysop.txt"}, "close", "NUXADATA.DAT", {r.err}));
        edit.send("6Q");
        EXPECT_EQ(edit.wait(), 0) << r.reason;
        EXPECT_FALSE(has(edit.out() + edit.err(), "not saved")) << r.reason;
        EXPECT_EQ(b.answers().at(0).law, 'Y') << r.reason;
    }
}

// ---- 2. A new file's name is on the disk before anyone is told ---------------

// The descriptors' paths in a trace made with strace -y: fsync(5</a/b/data>).
std::vector<std::string> flushed_paths(const std::string& trace) {
    std::vector<std::string> paths;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("fsync(");
        size_t open = line.find('<', at), close = line.find(">)", at);
        if (at == std::string::npos || open == std::string::npos || close == std::string::npos)
            continue;
        paths.push_back(line.substr(open + 1, close - open - 1));
    }
    return paths;
}

TEST(NewFiles, TheirDirectoryIsFlushedAfterTheirDataOnlyWhenThisRunMadeThem) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    struct row {
        const char* what;
        bool answers, lock, log;          // there before the run
        std::vector<std::string> flushes; // in this order, below the BBS
    };
    const row rows[] = {
        {"a fresh BBS",
         false,
         false,
         false,
         {"data/user.lst", "gfiles/940315.LOG", "gfiles", "data/smw.dat", "data/user.lst",
          "data/NUXADATA.DAT", "data"}},
        {"every file there",
         true,
         true,
         true,
         {"data/user.lst", "gfiles/940315.log", "data/smw.dat", "data/user.lst",
          "data/NUXADATA.DAT"}},
        {"only the lock file new",
         true,
         false,
         true,
         {"data/user.lst", "gfiles/940315.log", "data/smw.dat", "data/user.lst",
          "data/NUXADATA.DAT", "data"}},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.setup.daylog = r.log;
        b.write();
        if (r.answers) bbs_write_answers(b.data("NUXADATA.DAT"), {john()});
        if (r.lock) bbs_write_file(b.data("NUXADATA.LCK"), "");
        std::string trace = b.dir / "trace";
        program p(under_strace(b, trace, {"-y", "-e", "trace=fsync,fdatasync"}, {"/S", "/L90"}));
        p.send(raise_interview);
        int status = p.wait(60000);
        if (strace_refused(p, status)) GTEST_SKIP() << "strace cannot trace here: " << p.err();
        ASSERT_EQ(status, 0) << r.what << ": " << p.err();
        std::vector<std::string> want;
        for (const std::string& f : r.flushes) want.push_back(b.dir / f);
        EXPECT_EQ(flushed_paths(trace), want) << r.what;
        EXPECT_EQ(b.answers().size(), r.answers ? 2u : 1u) << r.what;
    }
}

TEST(NewFiles, DirectoryThatCannotBeFlushedIsToldAsTheFileWouldBe) {
    struct row {
        const char* what;
        const char* dir; // whose flush fails
        bool answers;    // the answer file there before (the lock file never is)
        int status;
        size_t records;   // in the answer file afterwards
        bool log_written; // the raise's two lines
        const char* told; // on the console
    };
    const row rows[] = {
        // The record would go with the new file's name: not saved, cut back.
        {"a new answer file", "data", false, unsaved_status, 0, true, "/data: Input/output error"},
        // The lock file holds nothing; the record is in a file that was there.
        {"a new lock file only", "data", true, 0, 2, true,
         "/data/NUXADATA.LCK: written, but may not survive a power cut (its directory could not "
         "be flushed: Input/output error)"},
        // The new log's lines would go with its name: cut back, as after a
        // failed flush of the log.
        {"a new log", "gfiles", true, 0, 2, false, "/gfiles: Input/output error"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.setup.daylog = false;
        b.write();
        if (r.answers) bbs_write_answers(b.data("NUXADATA.DAT"), {john()});
        program p(with_fault(b, {"/S", "/L90"}, "fsync", r.dir));
        p.send(raise_interview);
        EXPECT_EQ(p.wait(), r.status) << r.what << ": " << p.err();
        EXPECT_EQ(b.answers().size(), r.records) << r.what;
        EXPECT_EQ(has(p.out(), "could not be saved"), r.status != 0) << r.what;
        EXPECT_TRUE(has(p.err(), b.dir.path() + r.told)) << r.what << ": " << p.err();
        std::string log = bbs_read_file(bbs_dir(b.setup, b.setup.gfilesdir) + "/940315.LOG");
        EXPECT_EQ(has(log, raised_lines), r.log_written) << r.what << ": " << log;
        EXPECT_FALSE(has(log, "raised") && !has(log, raised_lines)) << r.what << ": half an entry";
    }
}

TEST(NewFiles, UnreadableDirectoryLeavesTheDataSavedAndIsTold) {
    // Directories the nodes may enter and write but not list (-wx): the
    // names are found at once, as DOS wrote them, and nothing can open the
    // directory to flush it.
    e2e_bbs b;
    b.setup.daylog = false;
    b.setup.dos_case = true;
    b.write();
    ASSERT_EQ(chmod(b.dir.path().c_str(), 0755), 0);
    for (const char* f : {"CONFIG.DAT", "CHAIN.TXT"}) chmod((b.dir / f).c_str(), 0666);
    for (const char* f : {"USER.LST", "STATUS.DAT", "SMW.DAT"}) chmod(b.data(f).c_str(), 0666);
    for (const char* d : {"DATA", "GFILES"}) ASSERT_EQ(chmod((b.dir / d).c_str(), 0333), 0);
    launch how = b.run({"/S", "/L90"});
    how.pipe = true;
    how.as_nobody = getuid() == 0; // so that the modes bind
    program p(how);
    p.send(raise_interview);
    int status = p.wait();
    for (const char* d : {"DATA", "GFILES"}) chmod((b.dir / d).c_str(), 0755);
    EXPECT_EQ(status, 0) << p.err();
    EXPECT_EQ(b.answers().size(), 1u);
    EXPECT_FALSE(has(p.out(), "could not be saved"));
    for (const char* f : {"/DATA/NUXADATA.DAT", "/GFILES/940315.LOG"})
        EXPECT_TRUE(has(p.err(), b.dir.path() + f +
                                     ": written, but may not survive a power cut (its directory "
                                     "can't be opened to be flushed: Permission denied)"))
            << f << ": " << p.err();
    EXPECT_EQ(bbs_read_file(b.dir / "GFILES/940315.LOG"), raised_lines);
}

// ---- 3. A failure is never read as an empty file -----------------------------

TEST(Faults, ReaderThatCannotMeasureTheFileSaysWhyAndExits3) {
    // The open's own look at the file, and the measure of its length (the
    // second fstat of the file on a local file system, where the check
    // after the lock is a stat of the path).
    for (int after : {0, 1}) {
        e2e_bbs b;
        b.chain = {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false};
        b.write();
        std::vector<nuxarec> live = {john(), john(), john()};
        bbs_write_answers(b.data("NUXADATA.DAT"), live);
        program p(with_fault(b, {"/R"}, "fstat", "NUXADATA.DAT", {ESTALE, after}));
        EXPECT_EQ(p.wait(), unsaved_status) << after;
        EXPECT_FALSE(has(p.out() + p.err(), "No Records Available!")) << after;
        EXPECT_TRUE(has(p.err(), "/data/NUXADATA.DAT: Stale file handle")) << p.err();
        EXPECT_EQ(b.answers().size(), 3u) << after;
    }
}

// ---- 4 and 5. Several accounts of one group ----------------------------------

TEST(Faults, NodesAsDifferentUsersOfOneGroupShareTheNewFiles) {
    if (access(setpriv_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << setpriv_bin;
    if (!other_accounts()) GTEST_SKIP() << needs_root;
    e2e_bbs b;
    b.write();
    for_the_group(b, 0770); // no setgid bit: the group comes from USER.LST
    const std::string groups = std::to_string(bbs_group);
    for (uid_t node : {node_one, node_two}) {
        program p(as_account(b, {}, node, groups));
        p.send(plain_interview);
        EXPECT_EQ(p.wait(), 0) << node << ": " << p.err();
    }
    EXPECT_EQ(b.answers().size(), 2u);
    for (const char* f : {"NUXADATA.DAT", "NUXADATA.LCK"}) {
        struct stat st = stat_of(b.data(f));
        EXPECT_EQ(st.st_gid, bbs_group) << f;
        EXPECT_EQ(st.st_mode & 0777, 0660u) << f; // group rw whatever the umask, never the world
        EXPECT_EQ(st.st_uid, node_one) << f;
    }
}

TEST(Faults, MaintenanceByAGroupMemberKeepsTheGroupOrStops) {
    if (access(setpriv_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << setpriv_bin;
    if (!other_accounts()) GTEST_SKIP() << needs_root;
    struct row {
        const char* who;
        std::string groups; // the sysop account's supplementary groups
        mode_t datadir, answers;
        int status;
    };
    const row rows[] = {
        {"member of the BBS group", std::to_string(bbs_group), 0770, 0660, 0},
        // Not a member, of a file that all may write: the new file could not
        // have its group, and the nodes would lose it, so it stops.
        {"not a member", "4444", 0777, 0666, unsaved_status},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        std::vector<nuxarec> before = {john(), stranger(), john()};
        bbs_write_answers(b.data("NUXADATA.DAT"), before);
        for_the_group(b, r.datadir, 0666);
        ASSERT_EQ(chown(b.data("NUXADATA.DAT").c_str(), 1234, bbs_group), 0);
        ASSERT_EQ(chmod(b.data("NUXADATA.DAT").c_str(), r.answers), 0);
        program m(as_account(b, {"/M"}, sysop_account, r.groups));
        EXPECT_EQ(m.wait(), r.status) << r.who << ": " << m.out() << m.err();
        struct stat st = stat_of(b.data("NUXADATA.DAT"));
        EXPECT_EQ(st.st_gid, bbs_group) << r.who;
        EXPECT_EQ(st.st_mode & 07777, r.answers) << r.who;
        EXPECT_FALSE(exist(b.data("TEMPDATA.DAT"))) << r.who;
        if (r.status == 0) {
            EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), image({john(), john()}));
            // Another node, another account of the group, can still save.
            program node(as_account(b, {}, node_two, std::to_string(bbs_group)));
            node.send(plain_interview);
            EXPECT_EQ(node.wait(), 0) << node.err();
            EXPECT_EQ(b.answers().size(), 3u);
        } else {
            EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), image(before));
            EXPECT_TRUE(has(m.err(), "Can't give " + b.data("TEMPDATA.DAT") +
                                         " the group and mode of " + b.data("NUXADATA.DAT") +
                                         " (Operation not permitted), " + b.data("NUXADATA.DAT") +
                                         " left as it was!"))
                << m.err();
        }
    }
}

// ---- 6. A data directory that takes no new files -------------------------------

TEST(Faults, DirectoryThatTakesNoNewFilesKeepsEveryAnswer) {
    if (!other_accounts()) GTEST_SKIP() << needs_root;
    e2e_bbs b;
    b.chain = {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false};
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), {john()});
    chmod(b.data("NUXADATA.DAT").c_str(), 0666);
    for_the_group(b, 0755, 0666); // root's directory: nobody may create files in it
    bbs_write_chain(b.dir / "caller.txt", b.setup, {2, "JOHN SMITH", "John Smith", 50});
    chmod((b.dir / "caller.txt").c_str(), 0644);

    launch save = b.run({"/Fcaller.txt"});
    save.pipe = true;
    save.as_nobody = true;
    program p(save);
    p.send(plain_interview);
    EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
    launch edit = b.run({"/R"});
    edit.pipe = true;
    edit.as_nobody = true;
    program r(edit);
    r.send("6Q");
    EXPECT_EQ(r.wait(), 0) << r.out() << r.err();
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].law, 'Y');
    EXPECT_FALSE(exist(b.data("NUXADATA.LCK")));
    // Said once in each run, with the reason.
    const std::string why = "   Nuxa Info locks " + b.data("NUXADATA.DAT") +
                            " itself: " + b.data("NUXADATA.LCK") +
                            " cannot be created (Permission denied)\r\n";
    EXPECT_EQ(b.log(), why + why);
}

// A lock file that is there but cannot be opened is a failure, told before
// the first question, as is an answer file the account may not write.
TEST(Faults, SaveThatCannotBeMadeIsToldBeforeTheFirstQuestion) {
    if (!other_accounts()) GTEST_SKIP() << needs_root;
    struct row {
        const char* file;  // made unwritable for the account
        const char* shown; // on the local console
    };
    const row rows[] = {{"NUXADATA.LCK", "/data/NUXADATA.LCK: Permission denied"},
                        {"NUXADATA.DAT", "/data/NUXADATA.DAT: Permission denied"}};
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), {john()});
        bbs_write_file(b.data("NUXADATA.LCK"), "");
        for_the_group(b, 0777, 0666);
        chmod(b.data("NUXADATA.DAT").c_str(), 0666);
        chmod(b.data("NUXADATA.LCK").c_str(), 0666);
        chmod(b.data(r.file).c_str(), 0444);
        launch s = b.run();
        s.pipe = true;
        s.as_nobody = true;
        program p(s);
        p.send(plain_interview);
        EXPECT_EQ(p.wait(), 1) << r.file;
        EXPECT_TRUE(has(p.out(), "Sorry, your answers could not be kept!\r\n")) << p.out();
        EXPECT_FALSE(has(p.out(), "Occupation")) << r.file;
        EXPECT_TRUE(has(p.err(), r.shown)) << p.err();
        EXPECT_EQ(b.answers().size(), 1u) << r.file;
    }
}

// ---- 7. The lock file removed during maintenance -------------------------------

TEST(Faults, LockFileRemovedDuringMaintenanceLosesNoAnswer) {
    e2e_bbs b;
    b.write();
    // Far more progress lines than the output pipe holds: while the test does
    // not read, maintenance stops in its pass, holding both locks.
    std::vector<nuxarec> before(4000, john());
    before.push_back(stranger());
    bbs_write_answers(b.data("NUXADATA.DAT"), before);
    launch lm = b.run({"/M"});
    lm.env = {{"BBS", "1"}};
    lm.pipe = true;
    program m(lm);
    ASSERT_TRUE(m.expect("Checking John Smith #2..."));
    ASSERT_TRUE(m.output_filled());                       // it fills the pipe and waits
    ASSERT_EQ(unlink(b.data("NUXADATA.LCK").c_str()), 0); // a cleanup job's *.LCK
    launch ls = b.run();
    ls.pipe = true;
    program save(ls);
    save.send(plain_interview);
    ASSERT_TRUE(lock_waited_for(b.data("NUXADATA.DAT"), 20000)); // on its new lock file
    EXPECT_EQ(m.wait(60000), unsaved_status);
    EXPECT_TRUE(has(m.out(), b.data("NUXADATA.LCK") + " was removed or replaced meanwhile, " +
                                 b.data("NUXADATA.DAT") + " left as it was!"))
        << m.out().substr(m.out().size() - 300);
    EXPECT_FALSE(has(m.out(), "Maintenance complete"));
    EXPECT_EQ(save.wait(), 0);
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), before.size() + 1);
    EXPECT_STREQ(recs.back().occupation, "Diver");
    EXPECT_FALSE(exist(b.data("TEMPDATA.DAT")));
}

// A save that finds, after its flush, another file at the answer file's path
// (put there by a rename while the flush went on) writes its record again
// into that one.
TEST(Faults, SaveWhoseFileWasReplacedWritesIntoTheNewOne) {
    if (access(strace_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace_bin;
    e2e_bbs b;
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), {john()});
    program p(under_strace(b, "/dev/null",
                           {"-P", b.data("NUXADATA.DAT"), "-e", "trace=fsync", "-e",
                            "inject=fsync:delay_enter=2000000:when=1"}));
    p.send(plain_interview);
    // The record is written; the flush is held back meanwhile.
    for (int i = 0; i < 4000 && bbs_read_file(b.data("NUXADATA.DAT")).size() < 2 * 364; ++i)
        usleep(5000);
    ASSERT_EQ(bbs_read_file(b.data("NUXADATA.DAT")).size(), 2 * sizeof(nuxarec));
    bbs_write_answers(b.data("replacement"), {stranger()});
    ASSERT_EQ(rename(b.data("replacement").c_str(), b.data("NUXADATA.DAT").c_str()), 0);
    int status = p.wait(30000);
    if (strace_refused(p, status)) GTEST_SKIP() << "strace cannot trace here";
    EXPECT_EQ(status, 0) << p.err();
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].number, 3);
    EXPECT_STREQ(recs[1].occupation, "Diver");
}

// ---- 8 and 9. Links ------------------------------------------------------------

// In directories the BBS's group may write to, a link that another account
// planted is never followed: its target stays as it was.
TEST(Faults, LinksPlantedByAnotherAccountAreRefused) {
    if (!other_accounts()) GTEST_SKIP() << needs_root;
    struct row {
        const char* at; // the link, under the BBS directory
        std::vector<std::string> args;
        std::string keys;
        int status;
        bool raised; // the user list has the new level
    };
    const row rows[] = {
        {"data/NUXADATA.DAT", {}, plain_interview, 1, false},
        {"data/NUXADATA.LCK", {}, plain_interview, 1, false},
        {"gfiles/940315.log", {"/S", "/L90"}, raise_interview, 0, true},
        {"data/smw.dat", {"/S", "/L90"}, raise_interview, 0, true},
    };
    if (getuid() != 0) GTEST_SKIP() << "needs root to give a link to another account";
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        ASSERT_EQ(chmod(b.data("").c_str(), 0775), 0);
        ASSERT_EQ(chmod((b.dir / "gfiles").c_str(), 0775), 0);
        const std::string victim = b.dir / "victim";
        bbs_write_file(victim, std::string(680, 'v'));
        unlink((b.dir / r.at).c_str());
        ASSERT_EQ(symlink(victim.c_str(), (b.dir / r.at).c_str()), 0);
        ASSERT_EQ(lchown((b.dir / r.at).c_str(), 65534, 65534), 0);
        launch s = b.run(r.args);
        s.pipe = true;
        program p(s);
        p.send(r.keys);
        EXPECT_EQ(p.wait(), r.status) << r.at;
        EXPECT_EQ(bbs_read_file(victim), std::string(680, 'v')) << r.at;
        EXPECT_TRUE(has(p.err(), std::string(r.at) +
                                     ": a link owned by uid 65534 (nobody), who is neither this "
                                     "account, root nor the directory's owner; not followed"))
            << r.at << ": " << p.err();
        EXPECT_EQ(b.user(2).sl == 90, r.raised) << r.at;
    }
}

// The sysop's own link: followed, and maintenance replaces its target where
// it is and keeps the link.
TEST(Faults, MaintenanceKeepsTheSysopsOwnLink) {
    e2e_bbs b;
    b.write();
    ASSERT_EQ(mkdir((b.dir / "bigdisk").c_str(), 0755), 0);
    const std::string target = b.dir / "bigdisk/answers.dat";
    bbs_write_answers(target, {john(), stranger(), john()});
    ASSERT_EQ(symlink(target.c_str(), b.data("NUXADATA.DAT").c_str()), 0);
    launch s = b.run({"/M"});
    s.pipe = true;
    program m(s);
    EXPECT_EQ(m.wait(), 0) << m.err();
    EXPECT_TRUE(S_ISLNK(stat_of(b.data("NUXADATA.DAT")).st_mode));
    char to[4096] = {};
    ASSERT_GT(readlink(b.data("NUXADATA.DAT").c_str(), to, sizeof to - 1), 0);
    EXPECT_EQ(std::string(to), target);
    EXPECT_EQ(bbs_read_file(target), image({john(), john()}));
    EXPECT_FALSE(exist(b.data("TEMPDATA.DAT")));
    EXPECT_FALSE(exist(b.dir / "bigdisk/TEMPDATA.DAT"));
    launch ls = b.run();
    ls.pipe = true;
    program save(ls);
    save.send(plain_interview);
    EXPECT_EQ(save.wait(), 0);
    EXPECT_EQ(bbs_read_answers(target).size(), 3u); // through the link
}

// ---- 10. Maintenance waits for the user list as the reader does ----------------

TEST(Faults, MaintenanceWaitsForABusyUserList) {
    e2e_bbs b;
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), {john(), stranger()});
    holder other(b.data("user.lst"), dos_denyall, 1500); // a raise's slow flush
    launch s = b.run({"/M"});
    s.pipe = true;
    program m(s);
    EXPECT_EQ(m.wait(), 0) << m.err();
    EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), image({john()}));
}

// ---- 11. The log: never half a line, never two glued ---------------------------

TEST(Faults, LogAppendCutShortIsCutBackAndTheNextStartsOnItsOwnLine) {
    e2e_bbs b;
    b.write();
    std::vector<nuxarec> three = {john(), john(), john()};
    bbs_write_answers(b.data("NUXADATA.DAT"), three);
    const std::string host = std::string(1080, 'h') + "\r\n"; // 1082 bytes of the host's
    bbs_write_file(b.dir / "gfiles/940315.log", host);
    // A full disk at 1100 bytes: neither the record nor the log line fits.
    launch s = b.run();
    s.pipe = true;
    s.fsize_limit = 1100;
    program p(s);
    p.send(plain_interview);
    EXPECT_EQ(p.wait(), unsaved_status);
    EXPECT_EQ(b.log(), host); // nothing of the line that did not fit
    EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), image(three));
}

TEST(Faults, LogThatEndsWithoutALineEndGetsOneFirst) {
    struct row {
        std::string before, after; // the log before the raise, and its head after
    };
    const row rows[] = {
        {"   New Caller #2's secu", "   New Caller #2's secu\r\n"},
        {"   New Caller #2's secu\x1a", "   New Caller #2's secu\r\n"},
        {"whole line\r\n\x1a", "whole line\r\n"},
        {"\x1a", ""},
        {"", ""},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        bbs_write_file(b.dir / "gfiles/940315.log", r.before);
        launch s = b.run({"/S", "/L90"});
        s.pipe = true;
        program p(s);
        p.send(raise_interview);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(b.log(), r.after + raised_lines) << r.before;
    }
}

// ---- 12. STATUS.DAT that cannot name the day's log -----------------------------

TEST(Faults, StatusThatIsShortDamagedOrUnreadableStopsTheStart) {
    if (!other_accounts()) GTEST_SKIP() << needs_root;
    struct row {
        const char* what;
        std::string bytes; // empty: the file kept, made unreadable
        std::string message, reason;
    };
    std::string bad = std::string("13/45/94") + std::string(239, '\0');
    const row rows[] = {
        {"short", "03/15", "IS DAMAGED!", "/data/status.dat: 5 bytes, too short to hold the date"},
        {"not a date", bad, "IS DAMAGED!",
         "/data/status.dat: the date \"13/45/94\" is not a date MM/DD/YY"},
        {"unreadable", "", "CAN'T BE READ!", "/data/status.dat: Permission denied"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        for_the_group(b, 0755, 0666);
        chmod(b.data("status.dat").c_str(), r.bytes.empty() ? 0 : 0644);
        if (!r.bytes.empty()) bbs_write_file(b.data("status.dat"), r.bytes);
        launch s = b.run();
        s.pipe = true;
        s.as_nobody = true;
        program p(s);
        EXPECT_EQ(p.wait(), 1) << r.what;
        EXPECT_TRUE(has(p.err(), "DATA\\STATUS.DAT " + r.message)) << r.what << ": " << p.err();
        EXPECT_TRUE(has(p.err(), r.reason + "\r\n")) << r.what << ": " << p.err();
        EXPECT_FALSE(has(p.out(), "Occupation")) << r.what;
        EXPECT_FALSE(exist(b.dir / "gfiles/.LOG")) << r.what;
    }
}

// ---- 14. Nothing due to the caller waits behind a lock -------------------------

TEST(Faults, CallerSeesEverythingBeforeAnyWaitForALock) {
    struct row {
        const char* held;
        std::vector<std::string> args;
        std::string keys;
        std::string seen; // reaches the caller while the file is held
    };
    const row rows[] = {
        {"gfiles/940315.log", {"/S", "/L90"}, raise_interview, "Yes"},
        {"data/NUXADATA.LCK", {}, "diver\rn\rlast words\r\r", "LAST WORDS\r\n:\r\n"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        bbs_write_file(b.dir / r.held, "");
        auto other = std::make_unique<holder>(b.dir / r.held, dos_denyall);
        launch s = b.run(r.args);
        s.pipe = true;
        program p(s);
        p.send(r.keys);
        ASSERT_TRUE(lock_waited_for(b.dir / r.held, 20000)) << r.held;
        EXPECT_TRUE(p.expect(r.seen, 2000)) << r.held << ": " << p.out();
        other.reset();
        EXPECT_EQ(p.wait(), 0) << r.held;
    }
}

// ---- 15. No escape sequence nobody asked for -----------------------------------

TEST(Faults, PlainCallerWhoseErrorsAreTheirLineGetsNoEscape) {
    e2e_bbs b;
    b.write();
    launch s = b.run();
    s.err_on_terminal = true; // standard error is the caller's terminal too
    program p(s);
    ASSERT_TRUE(p.expect("Your Occupation")); // keys typed before raw mode are dropped
    p.send(plain_interview);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_FALSE(has(p.out(), "\x1b")) << p.out();
}

// ---- 16. Maintenance with no live answer needs no user list --------------------

TEST(Faults, MaintenanceWithNoLiveAnswerNeedsNoUserList) {
    struct row {
        const char* list; // what USER.LST is
        std::string bytes;
        bool remove;
    };
    const row rows[] = {
        {"no user", std::string(1024, '\0'), false},
        {"missing", "", true},
        {"as it is", "", false},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        nuxarec deleted = john();
        deleted.number = 0;
        bbs_write_answers(b.data("NUXADATA.DAT"), {deleted, deleted});
        if (r.remove)
            unlink(b.data("user.lst").c_str());
        else if (!r.bytes.empty())
            bbs_write_file(b.data("user.lst"), r.bytes);
        launch s = b.run({"/M"});
        s.pipe = true;
        program m(s);
        EXPECT_EQ(m.wait(), 0) << r.list << ": " << m.err();
        EXPECT_TRUE(has(m.err(), "NUXAINFO Maintenance complete...")) << r.list;
        EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), "") << r.list;
    }
}

// ---- The local console's lines, and a quiet maintenance ------------------------

TEST(Faults, ConsoleMessagesAreLinesOfTheirOwn) {
    e2e_bbs b;
    b.write();
    unlink((b.dir / "gfiles/940315.log").c_str());
    ASSERT_EQ(mkdir((b.dir / "gfiles/940315.log").c_str(), 0755), 0); // no log can be written
    launch s = b.run({"/S", "/L90"});
    s.pipe = true;
    program p(s);
    p.send(raise_interview);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(has(p.err(), "SHARING ERROR!\r\nSHARING ERROR!\r\nSHARING ERROR!\r\n")) << p.err();
    EXPECT_FALSE(has(p.err(), "SHARING ERROR!SHARING ERROR!")) << p.err();
}

TEST(Faults, QuietMaintenanceShowsOnlyFailures) {
    struct row {
        const char* what;
        bool list; // USER.LST there
        int status;
        std::string err; // all of standard error
    };
    const row rows[] = {
        {"done", true, 0, ""},
        {"no user list", false, 1, "User List not found!\r\n"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), {john(), stranger()});
        if (!r.list) unlink(b.data("user.lst").c_str());
        launch s = b.run({"/M", "--quiet"});
        s.pipe = true;
        s.null_input = true;
        program m(s);
        EXPECT_EQ(m.wait(), r.status) << r.what;
        EXPECT_EQ(m.out(), "") << r.what;
        EXPECT_TRUE(m.err().starts_with(r.err)) << r.what << ": " << m.err();
        if (r.list) {
            EXPECT_EQ(m.err(), "") << r.what;
        }
        EXPECT_EQ(b.answers().size(), r.list ? 1u : 2u) << r.what;
    }
}

// ---- 17. A writer writes only under the lock file that is at its path -----------

// The states in which a writer and maintenance would each hold a lock file
// of their own, or one of them none: the writer's account cannot create
// files in the data directory and NUXADATA.LCK is missing (it locks the
// answer file itself); a cleanup job removes the lock file the writer holds;
// and one removes it between the writer's look and its open. Each with
// maintenance under way, stopped at one of two moments: holding its lock
// file, before it takes the answer file; or having read the answer file,
// at its rename. What the writer is told saved is in the file afterwards,
// once; and while maintenance holds a lock file, the writer writes nothing.
enum class lock_state { fallback, removed, vanished };

// Which writer: the save at the end of an interview, or the reader's edit
// (the law answer of record 0) or deletion (of record 0).
enum class writer_kind { save, edit, erase };

void writer_under_maintenance(lock_state state) {
    const nuxarec mary = bbs_answer(3, "MARY-JANE", "Mary Jane");
    const std::vector<nuxarec> before = {john(), mary}; // both survive maintenance, in place
    struct writer_case {
        const char* what;
        writer_kind kind;
    };
    const writer_case writers[] = {
        {"save", writer_kind::save}, {"edit", writer_kind::edit}, {"delete", writer_kind::erase}};
    for (bool at_rename : {false, true})
        for (const writer_case& w : writers) {
            SCOPED_TRACE(std::string(w.what) + (at_rename ? ", maintenance at its rename"
                                                          : ", maintenance before the answers"));
            e2e_bbs b;
            b.write();
            bbs_write_answers(b.data("NUXADATA.DAT"), before);
            bbs_write_chain(b.dir / "sysop.txt", b.setup,
                            {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false});
            if (state == lock_state::fallback) {
                for_the_group(b, 0755, 0666); // root's data directory: no new file for the node
                ASSERT_EQ(chmod(b.data("NUXADATA.DAT").c_str(), 0666), 0);
                ASSERT_EQ(chmod((b.dir / "sysop.txt").c_str(), 0644), 0);
            } else {
                bbs_write_file(b.data("NUXADATA.LCK"), ""); // as the last writer left it
            }
            pause_point m_stop(b.dir / "maint"), w_stop(b.dir / "writer");
            std::vector<std::string> args;
            std::string keys = plain_interview;
            if (w.kind != writer_kind::save) {
                args = {"/R", "/Fsysop.txt"};
                keys = w.kind == writer_kind::edit ? "6Q" : "DyQ";
            }
            launch ws = state == lock_state::fallback
                            ? as_account(b, args, node_one, std::to_string(bbs_group))
                            : b.run(args);
            // The writer stops where its window would open: holding its lock
            // file (or none), right before it locks the answer file; or,
            // having found the lock file there, right before it opens it.
            ws = state == lock_state::vanished
                     ? with_pause(ws, "pause_open", "NUXADATA.LCK", w_stop)
                     : with_pause(ws, "pause_lock", "NUXADATA.DAT", w_stop);
            launch ms = with_pause(b.run({"/M"}), at_rename ? "pause_rename" : "pause_lock",
                                   "NUXADATA.DAT", m_stop);

            std::unique_ptr<program> m, writer;
            auto start_writer = [&] {
                writer = std::make_unique<program>(ws);
                writer->send(keys);
                return w_stop.reached();
            };
            auto start_maintenance = [&] {
                m = std::make_unique<program>(ms);
                return m_stop.reached();
            };
            ASSERT_TRUE(start_writer()) << writer->out() << writer->err();
            if (state == lock_state::removed) {
                ASSERT_EQ(unlink(b.data("NUXADATA.LCK").c_str()), 0);
            }
            // Maintenance takes the lock file there (a new one of its own
            // when there is none).
            ASSERT_TRUE(start_maintenance()) << m->out() << m->err();
            if (state == lock_state::vanished) {
                // The writer has found the lock file that maintenance now
                // holds, and a cleanup job removes it before the writer opens it.
                ASSERT_EQ(unlink(b.data("NUXADATA.LCK").c_str()), 0);
            }
            w_stop.go();
            if (state == lock_state::vanished && !at_rename) {
                // The writer makes the lock file again and writes: nobody
                // holds a lock file at its path now. Maintenance finds, once
                // it holds the answer file, that its own is gone, and starts
                // again under the writer's.
                EXPECT_EQ(writer->wait(), 0) << writer->out() << writer->err();
            } else {
                // The writer waits for maintenance, and has written nothing.
                EXPECT_TRUE(
                    lock_waited_for({b.data("NUXADATA.LCK"), b.data("NUXADATA.DAT")}, 20000));
                EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), image(before));
            }
            m_stop.go();
            EXPECT_EQ(m->wait(), 0) << m->out() << m->err();
            EXPECT_EQ(writer->wait(), 0) << writer->out() << writer->err();
            std::string told = writer->out() + writer->err();
            EXPECT_FALSE(has(told, "could not be saved")) << told;
            EXPECT_FALSE(has(told, "not saved")) << told;
            EXPECT_FALSE(has(b.log(), "could not save")) << b.log();
            std::vector<nuxarec> want = before;
            if (w.kind == writer_kind::save) {
                nuxarec diver = john();
                settext(diver.occupation, "Diver");
                settext(diver.nuxa1, "");
                diver.sl = diver.dsl = 50;
                want.push_back(diver);
            } else if (w.kind == writer_kind::edit) {
                want[0].law = 'Y';
            } else if (state == lock_state::vanished && !at_rename) {
                want.erase(want.begin()); // deleted before maintenance read the file: dropped
            } else {
                want[0].number = 0;
            }
            EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), image(want));
            EXPECT_FALSE(exist(b.data("TEMPDATA.DAT")));
        }
}

TEST(Faults, WriterWithoutALockFileNeverWritesBesideMaintenance) {
    if (access(setpriv_bin.c_str(), X_OK) != 0 || getuid() != 0)
        GTEST_SKIP() << "needs root and setpriv to run the writer as an account that cannot "
                        "create files";
    writer_under_maintenance(lock_state::fallback);
}

TEST(Faults, WriterWhoseLockFileWasRemovedNeverWritesBesideMaintenance) {
    writer_under_maintenance(lock_state::removed);
}

TEST(Faults, LockFileRemovedBeforeItsOpenIsMadeAgain) {
    writer_under_maintenance(lock_state::vanished);
}

} // namespace
