// Other accounts are adversaries. The real program against the accounts a
// real install has: the BBS's account that owns the directory, a node user
// of its group, and root. The other accounts are played with numeric ids
// (setpriv for the program's runs, a forked child for what the other
// account does), every hostile link points at a stand-in under the test's
// own scratch directory, and each stand-in must come out byte for byte as
// it was.
#include "tests/support/harness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string setpriv_bin = "/usr/bin/setpriv";

// The BBS's account and group, and a node user of that group.
constexpr uid_t owner = 61000, member = 61001;
constexpr gid_t group = 61000;

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Why the accounts cannot be played here, or "" when they can.
std::string cannot_play_accounts() {
    if (getuid() != 0) return "needs root to play other accounts (setpriv to other ids)";
    if (access(setpriv_bin.c_str(), X_OK) != 0) return "needs " + setpriv_bin;
    return "";
}

// The whole BBS directory given to an account and its group, as an install
// has it: directories group-writable and setgid, files group-readable and
// -writable.
uid_t give_uid;
gid_t give_gid;
void give_bbs(const e2e_bbs& b, uid_t uid, gid_t gid) {
    give_uid = uid;
    give_gid = gid;
    nftw(
        b.dir.path().c_str(),
        [](const char* p, const struct stat* st, int, struct FTW*) {
            if (lchown(p, give_uid, give_gid) != 0) return 1;
            if (S_ISDIR(st->st_mode)) return chmod(p, 02775) == 0 ? 0 : 1;
            if (S_ISREG(st->st_mode)) return chmod(p, 0660) == 0 ? 0 : 1;
            return 0;
        },
        16, FTW_PHYS);
}

// A private place of an account under the scratch directory: a directory
// only it may enter, holding a file only it may read.
std::string private_file(const e2e_bbs& b, const std::string& dir, uid_t uid,
                         const std::string& bytes) {
    std::string d = b.dir / dir;
    EXPECT_EQ(mkdir(d.c_str(), 0700), 0);
    EXPECT_EQ(chown(d.c_str(), uid, uid), 0);
    std::string f = d + "/private.dat";
    bbs_write_file(f, bytes);
    EXPECT_EQ(chown(f.c_str(), uid, uid), 0);
    EXPECT_EQ(chmod(f.c_str(), 0600), 0);
    return f;
}

// The real program as an account: its uid, primary group and groups.
launch as_account(const e2e_bbs& b, std::vector<std::string> args, uid_t uid, gid_t gid,
                  const std::string& groups) {
    launch s = b.run({});
    s.bin = "/bin/sh";
    s.args = {"-c",
              "umask 002 && exec " + setpriv_bin + " --reuid=" + std::to_string(uid) +
                  " --regid=" + std::to_string(gid) + " --groups=" + groups + " -- \"$0\" \"$@\"",
              reachable(nuxainfo_path())};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.pipe = true;
    return s;
}

launch as_owner(const e2e_bbs& b, std::vector<std::string> args) {
    return as_account(b, std::move(args), owner, group, std::to_string(group));
}

// Runs what the node user does, as that user (its own primary group, the
// BBS's group besides); true when it succeeded.
template <typename Do>
bool as_member(Do what) {
    pid_t pid = fork();
    if (pid == 0) {
        gid_t groups[] = {group};
        if (setgroups(1, groups) != 0 || setresgid(member, member, member) != 0 ||
            setresuid(member, member, member) != 0)
            _exit(125);
        _exit(what() ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Puts a link to target at path, as the node user, in one rename.
bool member_links(const std::string& path, const std::string& target) {
    return as_member([&] {
        std::string fresh = path + ".swap";
        return symlink(target.c_str(), fresh.c_str()) == 0 &&
               rename(fresh.c_str(), path.c_str()) == 0;
    });
}

struct stat lstat_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

nuxarec john() {
    return bbs_answer(2, "JOHN SMITH", "John Smith");
}
nuxarec stranger() {
    return bbs_answer(3, "MARY-JANE", "Someone Else");
}

// Records that say, in every text, whose file they are.
std::string secret_records() {
    nuxarec r = bbs_answer(1, "TOPSECRET", "TOPSECRET");
    settext(r.occupation, "TOPSECRET");
    std::string s(reinterpret_cast<const char*>(&r), sizeof r);
    return s + s;
}

// ---- A run as root is never a way up --------------------------------------

TEST(Accounts, RootRunTakesTheBbsOwnersIdentityFirst) {
    if (getuid() != 0) GTEST_SKIP() << "needs root: the run as root is what is tested";
    const passwd* nobody = getpwuid(65534);
    if (!nobody) GTEST_SKIP() << "no account of uid 65534 here";
    const gid_t nobody_gid = nobody->pw_gid;
    const std::string stand_in = "root:x:0:0:stand-in:/root:/bin/sh\n";
    struct row {
        const char* what;
        bool log_link; // else the answer file is the link
        std::vector<std::string> args;
        std::string keys;
    };
    const row rows[] = {
        // The BBS's account links NUXADATA.DAT to a file only root may read
        // and write; maintenance as root used to cut it to 0 bytes.
        {"answer file linked to root's file", false, {"/M"}, ""},
        // It links the day's log to a file that is not there, in a
        // directory only root may write, and its user name holds shell
        // syntax: the raise as root used to create that file.
        {"day's log linked to a new file of root's", true, {"/S", "/L90"}, raise_interview},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.setup.users[1].name = "$(id>x)";
        b.chain.alias = "$(id>x)";
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), {john(), stranger()});
        give_bbs(b, 65534, nobody_gid);
        std::string vault = b.dir / "vault";
        ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
        std::string target = vault + (r.log_link ? "/profile" : "/passwd");
        if (!r.log_link) {
            bbs_write_file(target, stand_in);
            ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        }
        std::string link = r.log_link ? b.dir / "gfiles/940315.log" : b.data("NUXADATA.DAT");
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), 65534, nobody_gid), 0);

        launch s = b.run(r.args);
        s.pipe = true;
        program p(s);
        p.send(r.keys);
        int status = p.wait();
        EXPECT_TRUE(has(p.err(), target + ": Permission denied")) << r.what << ": " << p.err();
        EXPECT_FALSE(has(p.err(), "run as root")) << r.what; // standard error is no terminal
        if (r.log_link) {
            EXPECT_EQ(status, 0) << r.what;
            EXPECT_EQ(access(target.c_str(), F_OK), -1) << r.what; // never created
            EXPECT_EQ(b.user(2).sl, 90) << r.what; // what the account may do, it does
        } else {
            EXPECT_EQ(status, unsaved_status) << r.what;
            EXPECT_EQ(bbs_read_file(target), stand_in) << r.what;
            EXPECT_EQ(lstat_of(target).st_mode & 07777, 0600u) << r.what;
        }
        EXPECT_EQ(access((b.dir / "x").c_str(), F_OK), -1) << r.what;
    }
}

TEST(Accounts, RootRunTellsATerminalOnceAndStopsWithoutAnAccount) {
    if (getuid() != 0) GTEST_SKIP() << "needs root: the run as root is what is tested";
    const passwd* nobody = getpwuid(65534);
    if (!nobody) GTEST_SKIP() << "no account of uid 65534 here";
    const gid_t nobody_gid = nobody->pw_gid;
    {
        e2e_bbs b;
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), {john(), stranger()});
        give_bbs(b, 65534, nobody_gid);
        const std::string note =
            "nuxainfo: run as root: working as " + std::string(nobody->pw_name) + " (uid 65534";
        for (bool quiet : {false, true}) {
            launch s = b.run(quiet ? std::vector<std::string>{"/M", "--quiet"}
                                   : std::vector<std::string>{"/M"});
            s.err_on_terminal = true;
            program p(s);
            EXPECT_EQ(p.wait(), 0) << p.out();
            const std::string& screen = p.out();
            size_t at = screen.find(note);
            EXPECT_EQ(at == std::string::npos, quiet) << screen;
            if (at != std::string::npos) {
                EXPECT_EQ(screen.find(note, at + 1), std::string::npos); // once
            }
        }
        struct stat st = lstat_of(b.data("NUXADATA.DAT"));
        EXPECT_EQ(st.st_uid, 65534u); // the new file made by the BBS's account
        EXPECT_EQ(b.answers().size(), 1u);
    }
    {
        // A directory whose owner has no account: nothing is opened at all.
        e2e_bbs b;
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), {john(), stranger()});
        give_bbs(b, owner, group);
        const std::string before = bbs_read_file(b.data("NUXADATA.DAT"));
        launch s = b.run({"/M"});
        s.pipe = true;
        program p(s);
        EXPECT_EQ(p.wait(), 1);
        EXPECT_TRUE(has(p.err(), "no account has its uid 61000")) << p.err();
        EXPECT_EQ(p.out(), "");
        EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), before);
    }
}

// ---- Maintenance renames over the file it opened ----------------------------

TEST(Accounts, MaintenanceNeverRenamesOverALinkSwappedInWhileItWaits) {
    if (std::string why = cannot_play_accounts(); !why.empty()) GTEST_SKIP() << why;
    e2e_bbs b;
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), {john(), stranger()});
    give_bbs(b, owner, group);
    const std::string secret = private_file(b, "owner-only", owner, secret_records());
    // The member holds USER.LST (the group may write it), and maintenance,
    // its answer file open, waits for the list.
    holder list(b.data("user.lst"), dos_denyall);
    program m(as_owner(b, {"/M"}));
    ASSERT_TRUE(lock_waited_for(b.data("user.lst"), 20000));
    // Meanwhile NUXADATA.DAT becomes the member's link to the owner's file.
    ASSERT_TRUE(member_links(b.data("NUXADATA.DAT"), secret));
    list.release();
    EXPECT_EQ(m.wait(), unsaved_status) << m.out() << m.err();
    EXPECT_TRUE(
        has(m.out() + m.err(), b.data("NUXADATA.DAT") + " is no longer the file that was read"))
        << m.err();
    EXPECT_FALSE(has(m.out() + m.err(), "Maintenance complete"));
    EXPECT_EQ(bbs_read_file(secret), secret_records());
    struct stat st = lstat_of(secret);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(owner));
    EXPECT_TRUE(S_ISLNK(lstat_of(b.data("NUXADATA.DAT")).st_mode)); // left as the member made it
    EXPECT_EQ(access(b.data("TEMPDATA.DAT").c_str(), F_OK), -1);
}

// ---- The link check and the open are one -----------------------------------

TEST(Accounts, LinkSwappedInALoopNeverLeadsToTheOwnersFile) {
    if (std::string why = cannot_play_accounts(); !why.empty()) GTEST_SKIP() << why;
    e2e_bbs b;
    b.write();
    bbs_write_chain(b.dir / "sysop.txt", b.setup,
                    {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false});
    give_bbs(b, owner, group);
    // The README's set-up: the answers on another disk, behind a link the
    // BBS's account made in the group-writable data directory.
    const std::string target = b.dir / "bigdisk/answers.dat";
    ASSERT_EQ(mkdir((b.dir / "bigdisk").c_str(), 02775), 0);
    ASSERT_EQ(chown((b.dir / "bigdisk").c_str(), owner, group), 0);
    const std::vector<nuxarec> before = {john(), stranger(), john()};
    bbs_write_answers(target, before);
    ASSERT_EQ(chown(target.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(target.c_str(), 0660), 0);
    ASSERT_EQ(symlink(target.c_str(), b.data("NUXADATA.DAT").c_str()), 0);
    ASSERT_EQ(lchown(b.data("NUXADATA.DAT").c_str(), owner, group), 0);
    const std::string secret = private_file(b, "owner-only", owner, secret_records());
    // The member's link, swapped with the sysop's in one step, again and again.
    const std::string theirs = b.data(".member");
    ASSERT_TRUE(as_member([&] { return symlink(secret.c_str(), theirs.c_str()) == 0; }));
    const std::string swaplinks = reachable(SWAPLINKS_BIN);
    pid_t swapper = fork();
    if (swapper == 0) {
        gid_t groups[] = {group};
        if (setgroups(1, groups) != 0 || setresgid(member, member, member) != 0 ||
            setresuid(member, member, member) != 0)
            _exit(125);
        execl(swaplinks.c_str(), swaplinks.c_str(), b.data("NUXADATA.DAT").c_str(), theirs.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(swapper, 0);
    constexpr int reader_runs = 25, save_runs = 10;
    int shown = 0, refused = 0, saved = 0;
    for (int i = 0; i < reader_runs; ++i) {
        program p(as_owner(b, {"/R", "/Fsysop.txt"}));
        p.send("Q");
        int status = p.wait();
        std::string seen = p.out() + p.err();
        EXPECT_FALSE(has(seen, "TOPSECRET")) << "reader run " << i;
        EXPECT_TRUE(status == 0 || status == unsaved_status) << status << ": " << seen;
        if (has(seen, "not followed")) ++refused;
        if (has(seen, "John Smith")) ++shown;
    }
    for (int i = 0; i < save_runs; ++i) {
        program p(as_owner(b, {}));
        p.send(plain_interview);
        int status = p.wait();
        EXPECT_TRUE(status == 0 || status == 1 || status == unsaved_status)
            << status << ": " << p.err();
        if (status == 0) ++saved;
    }
    kill(swapper, SIGTERM);
    int st = 0;
    waitpid(swapper, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st)) << "the swapper stopped on its own: " << st;
    EXPECT_EQ(bbs_read_file(secret), secret_records());
    EXPECT_EQ(lstat_of(secret).st_mode & 07777, 0600u);
    // Told saved is saved: every save that ended well is in the sysop's file.
    EXPECT_EQ(bbs_read_answers(target).size(), before.size() + static_cast<size_t>(saved));
    EXPECT_EQ(shown + refused, reader_runs) << shown << " shown, " << refused << " refused";
}

// ---- USER.LST is opened under the same rule ---------------------------------

TEST(Accounts, UserListLinkedToAnotherBbsIsNeverWritten) {
    if (std::string why = cannot_play_accounts(); !why.empty()) GTEST_SKIP() << why;
    e2e_bbs b;
    b.write();
    give_bbs(b, owner, group);
    // Another BBS of the same account, its list private: user #2 there is
    // at level 10, under another name.
    std::string list = bbs_read_file(b.data("user.lst"));
    bbs_user other = {"JOHN SMITH", "Elsewhere Secret", "", 10, 10, false};
    userrec u = bbs_userrec(other);
    std::memcpy(list.data() + 2 * 1024, &u, 1024);
    const std::string theirs = private_file(b, "other-bbs", owner, list);
    ASSERT_TRUE(member_links(b.data("user.lst"), theirs));
    program p(as_owner(b, {"/S", "/L50"}));
    p.send(raise_interview);
    int status = p.wait();
    EXPECT_TRUE(status == 0 || status == 1) << status;
    EXPECT_EQ(bbs_read_file(theirs), list);
    EXPECT_TRUE(has(p.err(), "user.lst: a link owned by uid 61001, who is neither this account, "
                             "root nor the directory's owner; not followed"))
        << p.err();
    EXPECT_FALSE(has(p.out() + p.err(), "Elsewhere")) << p.out();
}

// ---- Nothing stored reaches a terminal as a control ----------------------------

// OSC 52 (the clipboard), OSC 0 (the window title), OSC 8 (a link), CSI 2J
// (clear the screen), and the 8-bit forms of OSC and ST that a caller on a
// UTF-8 terminal stores by typing ¥ and £.
nuxarec hostile_record() {
    nuxarec r = john();
    settext(r.occupation, "A\x1b]52;c;SGVsbG8=\x07Z");
    settext(r.nuxa1, "B\x1b]0;owned\x07\x1b]8;;http://x/\x1b\\L\x1b]8;;\x1b\\Y");
    settext(r.nuxa2, "C\x1b[2JX");
    settext(r.nuxa3, "D\x9d"
                     "52;c;QUJD\x9cW\x7f");
    return r;
}

TEST(Accounts, StoredEscapesNeverReachTheReadersTerminal) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "this system has no C.UTF-8 locale";
    std::setlocale(LC_CTYPE, "C");
    struct row {
        const char* name;
        const char* locale;
        bool ansi, remote;
        std::vector<std::string> shown; // what must be on the screen
    };
    const row rows[] = {
        {"local, C locale, colours",
         "C",
         true,
         false,
         {"A?]52;c;SGVsbG8=?Z", "C?[2JX", "D?52;c;QUJD?W?"}},
        {"local, C locale, local console",
         "C",
         false,
         false,
         {"A?]52;c;SGVsbG8=?Z", "D?52;c;QUJD?W?"}},
        {"local, UTF-8",
         "C.UTF-8",
         true,
         false,
         {"A\xe2\x86\x90]52;c;SGVsbG8=\xe2\x80\xa2Z", "C\xe2\x86\x90[2JX",
          "D\xc2\xa5"
          "52;c;QUJD\xc2\xa3W\xe2\x8c\x82"}},
        // A caller's line gets the CP437 letters as they are.
        {"remote caller",
         "C",
         true,
         true,
         {"A?]52;c;SGVsbG8=?Z", "D\x9d"
                                "52;c;QUJD\x9cW?"}},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.chain = {1, "THE SYSOP", "Sam Sysop", 255, r.ansi, r.remote, true, false};
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), {hostile_record()});
        launch how = b.run({"/R"});
        how.env = {{"LC_ALL", r.locale}};
        how.err_on_terminal = true; // the local console on the sysop's terminal too
        if (r.remote) how.rip_reply = "RIPSCRIP015400";
        program p(how);
        ASSERT_TRUE(p.expect("0-9: ")) << r.name << ": " << p.out();
        p.send("Q");
        EXPECT_EQ(p.wait(), 0) << r.name;
        const std::string& out = p.out();
        for (const char* payload : {"\x1b]", "\x07", "\x1b[2JX", "\x7f"})
            EXPECT_FALSE(has(out, payload)) << r.name << ": " << payload;
        if (!r.remote) {
            EXPECT_FALSE(has(out, "\x9d")) << r.name;
            EXPECT_FALSE(has(out, "\x9c")) << r.name;
        }
        for (const std::string& s : r.shown) EXPECT_TRUE(has(out, s)) << r.name << ": " << s;
    }
}

TEST(Accounts, EscapesInAUserNameNeverReachTheLogTheMessagesOrTheConsole) {
    const std::string name = "JOHN\x1b]0;PWN\x07SMITH";
    e2e_bbs b;
    b.setup.users[1].name = name;
    b.chain.alias = name;
    b.write();
    launch s = b.run({"/S", "/L90"});
    s.pipe = true;
    program raise(s);
    raise.send(raise_interview);
    EXPECT_EQ(raise.wait(), 0) << raise.err();
    EXPECT_EQ(b.log(), "   Nuxa Info raised John?]0;pwn?smith #2's security level,\r\n"
                       "   because they are a Sysop\r\n");
    auto msgs = b.messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_STREQ(msgs[0].message, "Nuxa Info raised John?]0;pwn?smith #2's security level,");
    // Maintenance's progress lines, in colour and on the local console.
    for (bool ansi : {true, false}) {
        bbs_write_answers(b.data("NUXADATA.DAT"), {bbs_answer(2, name, "John Smith")});
        launch m = b.run({"/M"});
        if (ansi) m.env = {{"BBS", "1"}};
        m.pipe = true;
        program p(m);
        EXPECT_EQ(p.wait(), 0) << p.err();
        std::string seen = p.out() + p.err();
        EXPECT_TRUE(has(seen, "Checking John?]0;pwn?smith #2...")) << seen;
        EXPECT_FALSE(has(seen, "\x1b]")) << ansi;
        EXPECT_FALSE(has(seen, "\x07")) << ansi;
    }
    EXPECT_STREQ(b.user(2).name, name.c_str()); // the host's file as it was
}

// ---- Host files of bounded size, and no waiting on a FIFO ----------------------

TEST(Accounts, DropFileAndConfigThatNeverEndAreRefusedAtOnce) {
    struct row {
        const char* what;
        const char* file;         // replaced under the BBS directory, or none
        std::string args;         // a /F switch, or none
        const char* kind;         // a FIFO, or the bytes of a regular file
        std::string message, why; // to the caller, and on the local console
    };
    const row rows[] = {
        {"FIFO drop file", "chain.txt", "", "fifo", "Can't Open 'CHAIN.TXT'!",
         "/chain.txt: not a regular file but a FIFO; not read"},
        {"/F/dev/zero", nullptr, "/F/dev/zero", "", "Can't Open '/dev/zero'!",
         "/dev/zero: not a regular file but a character device; not read"},
        {"drop file of 20,000 bytes", "chain.txt", "", "big", "Can't Open 'CHAIN.TXT'!",
         "/chain.txt: 20000 bytes, more than the 16384 such a file may have; not read"},
        {"FIFO CONFIG.DAT", "config.dat", "", "fifo", "CONFIG.DAT NOT FOUND!",
         "/config.dat: not a regular file but a FIFO; not read"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        if (r.file) {
            std::string at = b.dir / r.file;
            unlink(at.c_str());
            if (std::string(r.kind) == "fifo")
                ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
            else
                bbs_write_file(at, std::string(20000, '\n'));
        }
        launch s =
            b.run(r.args.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.args});
        s.pipe = true;
        program p(s);
        EXPECT_EQ(p.wait(), 1) << r.what; // ends at once, never blocked or spinning
        EXPECT_TRUE(has(p.out() + p.err(), r.message)) << r.what << ": " << p.out() << p.err();
        EXPECT_TRUE(has(p.err(), r.why)) << r.what << ": " << p.err();
    }
}

} // namespace
