// The host's files: the drop file, the user list, the sysop log and short
// messages.
#include "tests/support/harness.h"

#include "platform/dosfile.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the drop file reader, the user list, the sysop log and short messages against a small BBS
// that is written to disk and loaded afresh before each test. A test that needs another BBS
// changes bbs.setup and writes it again, while a change to bbs.host alters only what the program
// believes about the files. Outcomes are checked twice where it matters: by the returned code, and
// by comparing the bytes left in the file. Locks held by another node, forked children and a file
// size limit bring about the failures.
struct HostTest : ::testing::Test {
    test_bbs bbs;
    void SetUp() override {
        bbs.write();
        bbs.load();
    }
    // This is the log of 03/15/94, so a test that expects lines here first gives that date to sl1
    // with sl1_name.
    std::string log_path() const { return bbs_dir(bbs.setup, "GFILES") + "/940315.log"; }
};

// ---- the drop file --------------------------------------------------------

struct chain_values {
    // The texts are copies, because the caller object they are taken from ends when read_chain
    // returns.
    int usernumber, usersl, incom;
    std::string alias, ansi, netsysnum, timefrommid, timeon;
    std::string first, realname, fifth; // lines 1, 3 and 5
    // The defaulted comparison covers each field, so a field added here is compared between the
    // two line-end forms without further work.
    bool operator==(const chain_values&) const = default;
};

// Writes the text as CHAIN.TXT in the current directory, reads it back and gathers the fields the
// tests look at. It has a side effect: an ANSI flag in the file marks the process environment,
// which outlasts the call and can be seen through ansi_ok.
chain_values read_chain(const std::string& text) {
    bbs_write_file("CHAIN.TXT", text);
    caller c;
    if (readchain("CHAIN.TXT", 0, c) && c.ansi()) add_env(); // as start-up marks it
    // The values are matched to the members of chain_values by position, so both orders must
    // change together.
    return {c.usernumber,
            c.usersl,
            c.incom,
            std::string(c.alias()),
            std::string(c.line(14)),
            std::string(c.line(32)),
            std::string(c.line(24)),
            std::string(c.line(25)),
            std::string(c.charusernumber()),
            std::string(c.realname()),
            std::string(c.line(5))};
}

// The end follows the last line too, so a file without a final line end has to be written out by
// hand.
std::string join(const std::vector<std::string>& lines, const std::string& end) {
    std::string t;
    for (const auto& l : lines) t += l + end;
    return t;
}

TEST_F(HostTest, ChainLineEndsDoNotMatter) {
    bbs_chain c{2, "JOHN SMITH", "John Smith", 50, true, true, false, false};
    auto lines = bbs_chain_lines(bbs.setup, c);
    lines[23] = "43200";
    lines[24] = "61";
    chain_values crlf = read_chain(join(lines, "\r\n"));
    chain_values lf = read_chain(join(lines, "\n"));
    EXPECT_EQ(crlf, lf);
    EXPECT_EQ(crlf.usernumber, 2);
    EXPECT_EQ(crlf.usersl, 50);
    EXPECT_EQ(crlf.incom, 1);
    EXPECT_EQ(crlf.alias, "JOHN SMITH");
    EXPECT_EQ(crlf.timefrommid, "43200"); // line 24 before line 25
    EXPECT_EQ(crlf.timeon, "61");
    EXPECT_EQ(ansi_ok(), 1); // the ANSI flag marked the environment
}

TEST_F(HostTest, ChainLongShortAndOverlongFiles) {
    bbs_chain c{3, "MARY-JANE", "Mary Jane", 20, false, false, false, false};
    auto lines = bbs_chain_lines(bbs.setup, c);
    // Forty lines: everything after line 32 is never read.
    auto forty = lines;
    for (int i = 0; i < 8; ++i) forty.push_back("extra " + std::to_string(i));
    EXPECT_EQ(read_chain(join(forty, "\r\n")).netsysnum, "0");
    EXPECT_EQ(ansi_ok(), 0);

    // An over-long line is cut at its capacity; the next line is intact.
    auto over = lines;
    over[1] = std::string(200, 'A');
    over[0] = "123456";
    chain_values v = read_chain(join(over, "\r\n"));
    EXPECT_EQ(v.alias, std::string(49, 'A'));
    EXPECT_EQ(v.usernumber, 0); // never cut into user 1234
    EXPECT_EQ(v.first, "123456");
    EXPECT_EQ(v.realname, "Mary Jane");

    // Five lines: the rest is empty, and reading ends.
    chain_values five = read_chain("7\r\nFIVE\r\nFive Lines\r\n\r\n30");
    // The text stops straight after "30" with no line end, and that last line still counts.
    EXPECT_EQ(five.usernumber, 7);
    EXPECT_EQ(five.alias, "FIVE");
    EXPECT_EQ(five.fifth, "30");
    EXPECT_EQ(five.ansi, "");
    EXPECT_EQ(five.incom, 0);
    EXPECT_EQ(five.netsysnum, "");

    // Ctrl-Z ends the data.
    EXPECT_EQ(read_chain(std::string("9\r\nZED\x1a\r\nlost\r\n")).alias, "ZED");
}

TEST_F(HostTest, ChainFlagsAsNumbers) {
    const std::pair<const char*, int> ansi[] = {{"1", 1}, {"0", 0}, {"x", 0}, {"", 0}, {"9", 1}};
    for (const auto& [flag, want] : ansi) {
        // A round with flag "1" leaves ANSI set in the environment, so without this the next
        // round, "0", would still find ansi_ok at 1.
        unsetenv("ANSI");
        auto lines = bbs_chain_lines(bbs.setup, {});
        // Indexes 13 and 14 are the ANSI flag and the incom flag. Both are read as numbers: "9"
        // counts as set, while "x" and an empty line count as 0.
        lines[13] = flag;
        lines[14] = flag;
        chain_values v = read_chain(join(lines, "\n"));
        EXPECT_EQ(ansi_ok(), want) << flag;
        EXPECT_EQ(v.incom != 0, want != 0) << flag;
    }
}

TEST_F(HostTest, ChainUserNumberIsReadWhole) {
    // The whole line must be a number from 1 to 65535, with blanks allowed around it but no sign
    // and nothing after it. The big values guard against wrapping: 70000 cut to 16 bits would be
    // user 4464, a wrong but plausible user.
    const std::pair<const char*, int> cases[] = {
        {"2", 2},     {" 17 ", 17},        {"65535", 65535}, {"0", 0}, {"-1", 0}, {"65536", 0},
        {"70000", 0}, {"abc", 0},          {"12x", 0},       {"", 0},  {"+3", 0}, {"00007", 7},
        {"1 2", 0},   {"123456789012", 0},
    };
    for (const auto& [text, want] : cases) {
        auto lines = bbs_chain_lines(bbs.setup, {});
        lines[0] = text;
        EXPECT_EQ(read_chain(join(lines, "\r\n")).usernumber, want) << '"' << text << '"';
    }
}

TEST_F(HostTest, MissingChainIsToldAndReadsNothing) {
    env_var ansi("ANSI", "");
    captured c;
    caller who;
    // A number that no file supplied, so that it would show if a failed read cleared or changed
    // the caller.
    who.usernumber = 5;
    sh_result r = readchain("NOPE\\CHAIN.TXT", 0, who);
    EXPECT_EQ(r.what, sh_outcome::missing);
    EXPECT_EQ(r.err, ENOENT);
    EXPECT_EQ(r.path, "NOPE\\CHAIN.TXT");
    EXPECT_EQ(who.usernumber, 5);         // nothing read
    EXPECT_EQ(c.out() + c.console(), ""); // the program says it, not the kit
}

// ---- the user list ----------------------------------------------------------

TEST_F(HostTest, UserListCountsWholeRecords) {
    // The result is the highest user number, which is the count of whole records less one, because
    // record 0 belongs to no user. For 2560 bytes that is 2 whole records and so 1; an empty file
    // gives -1.
    const std::pair<size_t, int> cases[] = {{0, -1}, {1024, 0}, {3 * 1024, 2}, {2 * 1024 + 512, 1}};
    for (const auto& [bytes, want] : cases) {
        bbs_write_file(bbs.data("user.lst"), std::string(bytes, '\0'));
        EXPECT_EQ(number_userrecs(bbs.host), want) << bytes;
    }
}

TEST_F(HostTest, ReadUserInAndPastTheList) {
    EXPECT_EQ(number_userrecs(bbs.host), 3);
    userrec u{};
    EXPECT_EQ(read_user(bbs.host, 2, &u, nullptr, usual_wait()), user_read::ok);
    EXPECT_STREQ(u.name, "JOHN SMITH");
    EXPECT_EQ(u.sl, 50);
    EXPECT_EQ(u.inact, 0);

    // Not read: a zeroed record marked inactive, whatever the buffer held.
    userrec none{};
    none.inact = 1;
    auto same = [&](const userrec& a) { return std::memcmp(&a, &none, sizeof a) == 0; };
    userrec past;
    // Old bytes in the buffer would show up in the comparison if the failed read left any of them
    // in place.
    std::memset(&past, 'q', sizeof past);
    EXPECT_EQ(read_user(bbs.host, 4, &past, nullptr, usual_wait()), user_read::absent);
    EXPECT_TRUE(same(past));
    EXPECT_EQ(read_user(bbs.host, 0, &u, nullptr, usual_wait()),
              user_read::absent); // record 0 belongs to no user
    EXPECT_TRUE(same(u));
    EXPECT_EQ(read_user(bbs.host, 70000, &u, nullptr, usual_wait()), user_read::absent);

    bbs_write_file(bbs.data("user.lst"), "");
    EXPECT_EQ(read_user(bbs.host, 1, &u, nullptr, usual_wait()), user_read::absent);
    EXPECT_TRUE(same(u));

    // A partial record at the end is no user.
    bbs_write_file(bbs.data("user.lst"), std::string(2 * 1024 + 10, 'x'));
    // Records 0 and 1 are whole, so user 1 can be read, but user 2 has just 10 bytes of a record.
    EXPECT_EQ(read_user(bbs.host, 1, &u, nullptr, usual_wait()), user_read::ok);
    EXPECT_EQ(read_user(bbs.host, 2, &u, nullptr, usual_wait()), user_read::absent);
}

TEST_F(HostTest, UserListThatCannotBeReadIsReported) {
    {
        // While the list is held with deny-all, reading, changing and counting must all fail. The
        // count has no code of its own for this in its result: it gives -1, the same as for an
        // empty list.
        holder h(bbs.data("user.lst"), dos_denyall);
        userrec u;
        sh_result why;
        EXPECT_EQ(read_user(bbs.host, 2, &u, &why, usual_wait()), user_read::busy);
        // The record was not initialised, so the mark comes from the failed read: a busy list also
        // gives an inactive user.
        EXPECT_EQ(u.inact, 1);
        EXPECT_TRUE(why.busy());
        EXPECT_EQ(set_user_levels(bbs.host, 2, 9, 9, nullptr, nullptr, usual_wait()),
                  user_change::busy);
        EXPECT_EQ(number_userrecs(bbs.host), -1);
        EXPECT_EQ(bbs.dir / dos_path(why.path), bbs.data("user.lst"));
    }
    // A list this process may not read; file modes bind only without root.
    chmod(bbs.data("user.lst").c_str(), 0);
    // Rights are given up in a child so that the test process keeps its own. A failed expectation
    // in the child would not reach the parent, so the checks are folded into one exit status.
    pid_t p = fork();
    if (p == 0) {
        without_root(bbs.dir.path());
        userrec u;
        sh_result why;
        bool ok = read_user(bbs.host, 2, &u, &why, usual_wait()) == user_read::failed &&
                  !why.busy() && bbs.dir / dos_path(why.path) == bbs.data("user.lst") &&
                  why.err == EACCES;
        // Leaving with _exit skips the destructors and exit handlers the child inherited, which
        // belong to the parent's run.
        _exit(ok ? 0 : 1);
    }
    int st;
    waitpid(p, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(HostTest, FixUserRecTerminatesTheTextFields) {
    std::string rec(1024, 'X');
    bbs_write_file(bbs.data("user.lst"), std::string(1024, '\0') + rec);
    userrec u;
    read_user(bbs.host, 1, &u, nullptr, usual_wait());
    EXPECT_EQ(std::string(u.name), std::string(30, 'X'));
    // These are the offsets at which reading puts a terminator. The name, for example, keeps 30
    // characters and gets its zero at offset 30. Since the record on disk is filled with X, the
    // loop below also catches a zero written anywhere else.
    const size_t zeroed[] = {30, 51, 58, 71, 173, 182, 252, 333, 414, 495};
    std::string bytes(reinterpret_cast<const char*>(&u), sizeof u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bool z = std::find(std::begin(zeroed), std::end(zeroed), i) != std::end(zeroed);
        EXPECT_EQ(bytes[i], z ? '\0' : 'X') << "byte " << i;
    }
}

// Another node's bytes in every field, then one change: exactly the changed
// bytes differ afterwards, and the record as written comes back.
TEST_F(HostTest, ChangesInPlaceTouchOnlyTheirBytes) {
    // One kind of change: apply makes it in the file and hands back the record through its
    // argument, and expect makes the same change on a plain copy in memory.
    struct change {
        const char* what;
        std::function<user_change(userrec*)> apply;
        std::function<void(userrec&)> expect;
    };
    const change changes[] = {
        {"levels",
         [this](userrec* now) {
             return set_user_levels(bbs.host, 2, 10, 11, now, nullptr, usual_wait());
         },
         [](userrec& r) {
             r.sl = 10;
             r.dsl = 11;
         }},
        {"message flag",
         [this](userrec* now) {
             return set_user_sysstatus(bbs.host, 2, sysstatus_smw, now, nullptr, usual_wait());
         },
         [](userrec& r) { r.sysstatus = r.sysstatus | sysstatus_smw; }},
    };
    for (const change& c : changes) {
        std::string rec(1024, '\0');
        // The step of 7 gives neighbouring bytes different values, so a write that lands one byte
        // off is noticed. The pattern also leaves text fields without the terminators a normal
        // record would have.
        for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(i * 7 + 1);
        std::string list = bbs_read_file(bbs.data("user.lst"));
        // User 2's record starts at 2 * 1024, after record 0 and user 1.
        list.replace(2 * 1024, 1024, rec);
        bbs_write_file(bbs.data("user.lst"), list);

        userrec now;
        EXPECT_EQ(c.apply(&now), user_change::done) << c.what;
        userrec want;
        // The expected record is copied from the raw bytes and not fetched with read_user, which
        // would put terminators into the text fields. The change must leave those foreign bytes in
        // the file as they were.
        std::memcpy(&want, rec.data(), sizeof want);
        c.expect(want);
        std::string after = bbs_read_file(bbs.data("user.lst"));
        EXPECT_EQ(after.substr(0, 2 * 1024), list.substr(0, 2 * 1024)) << c.what;
        EXPECT_EQ(after.substr(2 * 1024, 1024),
                  std::string(reinterpret_cast<const char*>(&want), sizeof want))
            << c.what;
        EXPECT_EQ(after.size(), list.size()) << c.what;
        userrec read;
        ASSERT_EQ(read_user(bbs.host, 2, &read, nullptr, usual_wait()), user_read::ok) << c.what;
        // What the change hands back is compared with a fresh read, not with the raw bytes: both
        // carry the terminators that reading adds.
        EXPECT_EQ(std::memcmp(&now, &read, sizeof now), 0) << c.what;
    }
}

TEST_F(HostTest, ChangesNeverGrowTheList) {
    std::string before = bbs_read_file(bbs.data("user.lst"));
    // The list ends at user 3, so 4 is the first number past it. Writing there would make the file
    // longer.
    for (unsigned un : {0u, 4u, 65535u, 70000u}) {
        EXPECT_EQ(set_user_levels(bbs.host, un, 10, 10, nullptr, nullptr, usual_wait()),
                  user_change::absent)
            << un;
        EXPECT_EQ(set_user_sysstatus(bbs.host, un, sysstatus_smw, nullptr, nullptr, usual_wait()),
                  user_change::absent)
            << un;
    }
    EXPECT_EQ(bbs_read_file(bbs.data("user.lst")), before);
}

TEST_F(HostTest, ChangeThatCannotBeWrittenSaysSo) {
    // A list that is readable and lockable but refuses writes (full disk
    // stands in as a file size limit below the list's size).
    std::string before = bbs_read_file(bbs.data("user.lst"));
    // The limit of 1024 bytes lies below offset 2048, where user 2's record starts, so the write
    // fails with EFBIG. The record handed back must then show the old level 50, not the 10 that
    // was asked for.
    EXPECT_TRUE(under_size_limit(1024, [this] {
        userrec now;
        sh_result why;
        user_change r = set_user_levels(bbs.host, 2, 10, 10, &now, &why, usual_wait());
        return r == user_change::not_written && now.sl == 50 && why.err == EFBIG;
    }));
    EXPECT_EQ(bbs_read_file(bbs.data("user.lst")), before);
}

TEST_F(HostTest, ShortRecordLength) {
    // The setup is written and loaded again so that the files on disk and the loaded configuration
    // agree on 700 bytes per record.
    bbs.setup.userreclen = 700;
    bbs.write();
    bbs.load();
    userrec u;
    // Byte 700 is the first one the file does not supply. It has to be cleared by the read, or the
    // m from this fill would remain.
    std::memset(&u, 'm', sizeof u);
    read_user(bbs.host, 3, &u, nullptr, usual_wait());
    EXPECT_STREQ(u.name, "MARY-JANE");
    EXPECT_EQ(reinterpret_cast<const char*>(&u)[700], '\0'); // beyond the file's record
    EXPECT_EQ(bbs_read_file(bbs.data("user.lst")).size(), 4u * 700);
}

TEST_F(HostTest, RecordLengthOutsideTheRecordIsRefused) {
    // 1025 is one byte more than the record in memory holds, so reading that much would run past
    // its end. Zero and negative lengths give no usable offset either. Both the reading and the
    // changing side have to refuse before touching the file.
    for (int len : {0, -5, 1025}) {
        bbs.host.cfg.userreclen = static_cast<std::int16_t>(len);
        userrec u{};
        EXPECT_EQ(read_user(bbs.host, 1, &u, nullptr, usual_wait()), user_read::bad_reclen) << len;
        EXPECT_EQ(set_user_levels(bbs.host, 1, 9, 9, nullptr, nullptr, usual_wait()),
                  user_change::bad_reclen)
            << len;
    }
    EXPECT_EQ(bbs_read_file(bbs.data("user.lst")).size(), 4u * 1024);
}

TEST_F(HostTest, MissingUserListIsToldAsSuch) {
    unlink(bbs.data("user.lst").c_str());
    // Starts as ok, so the no_list seen below must have been set by the call.
    user_read r = user_read::ok;
    sh_result why;
    EXPECT_EQ(number_userrecs(bbs.host, &r, &why), -1);
    EXPECT_EQ(r, user_read::no_list);
    EXPECT_EQ(why.path, "DATA\\USER.LST");
    userrec u{};
    EXPECT_EQ(read_user(bbs.host, 1, &u, nullptr, usual_wait()), user_read::no_list);
    EXPECT_EQ(set_user_sysstatus(bbs.host, 1, sysstatus_smw, nullptr, nullptr, usual_wait()),
              user_change::no_list);
}

TEST_F(HostTest, UserListFoundFromCpath) {
    // The scratch directory becomes the current one, so the relative data directory leads nowhere
    // from here and the list can be found only under cpath.
    scratch elsewhere(true);
    bbs.host.cpath = bbs.dir.path();
    userrec u{};
    read_user(bbs.host, 2, &u, nullptr, usual_wait());
    EXPECT_STREQ(u.realname, "John Smith");
}

TEST_F(HostTest, NamCapitalisesWords) {
    // A letter is lowered when a letter or digit stands before it, which makes R2D2 into R2d2.
    // After a blank, an apostrophe or other punctuation it stays as it is. Nothing is ever raised,
    // so the j of "joe COOL" remains small. An empty name still gets its blank and number.
    const std::pair<const char*, const char*> cases[] = {
        {"JOHN SMITH", "John Smith #12"},
        {"O'BRIEN", "O'Brien #12"},
        {"MARY-JANE", "Mary-Jane #12"},
        {"R2D2", "R2d2 #12"},
        {"", " #12"},
        {"joe COOL", "joe Cool #12"},
        {"A.B/C", "A.B/C #12"},
        {"X:YZ", "X:yz #12"},
    };
    for (const auto& [name, want] : cases) {
        userrec u{};
        settext(u.name, name);
        EXPECT_STREQ(nam(&u, 12), want) << name;
        EXPECT_STREQ(u.name, name);
    }
}

// ---- the sysop log ----------------------------------------------------------

TEST_F(HostTest, LogIsNamedAfterTheDate) {
    settext(bbs.host.cfg.gfilesdir, "GFILES\\");
    // The date comes as month/day/year and the file name as year, month, day: 03/15/94 becomes
    // 940315.
    sl1(bbs.host, sl1_name, "03/15/94");
    sysoplog(bbs.host, "first");
    EXPECT_EQ(bbs_read_file(log_path()), "   first\r\n");

    // No log of that day yet: the name moves under cpath.
    bbs.host.cpath = bbs.dir.path();
    sl1(bbs.host, sl1_name, "12/31/99");
    sysoplog(bbs.host, "second");
    EXPECT_EQ(bbs_read_file(bbs.dir.path() + "/gfiles/991231.LOG"), "   second\r\n");
}

TEST_F(HostTest, LogWithoutCpathStaysInTheCurrentDirectory) {
    // The host names no general-files directory and no log of the day exists:
    // the log is made here, never at the root of the file system.
    settext(bbs.host.cfg.gfilesdir, "");
    bbs.host.cpath.clear();
    sl1(bbs.host, sl1_name, "11/29/79");
    sysoplog(bbs.host, "here");
    EXPECT_EQ(bbs_read_file(bbs.dir.path() + "/791129.LOG"), "   here\r\n");
    EXPECT_EQ(access("/791129.LOG", F_OK), -1);
}

TEST_F(HostTest, LogLosesItsCtrlZ) {
    bbs_write_file(log_path(), "old line\r\n\x1a");
    sl1(bbs.host, sl1_name, "03/15/94");
    sysoplog(bbs.host, "new");
    // A line added with sl1_add gets no three-blank indent, unlike one from sysoplog, and is cut
    // to 177 characters before its line end.
    sl1(bbs.host, sl1_add, std::string(300, 'L'));
    EXPECT_EQ(bbs_read_file(log_path()), "old line\r\n   new\r\n" + std::string(177, 'L') + "\r\n");
}

TEST_F(HostTest, PrinterGetsTheSameLine) {
    std::string printer = bbs.dir.path() + "/printer.out";
    env_var p("NUXAINFO_PRINTER", printer.c_str());
    sl1(bbs.host, sl1_name, "03/15/94");
    sysoplog(bbs.host, "not printed");
    // Set between the two lines, so the first shows that a printer named in the environment gets
    // nothing until the host's configuration asks for it.
    bbs.host.cfg.sysconfig = sysconfig_printlog;
    sysoplog(bbs.host, "printed");
    EXPECT_EQ(bbs_read_file(printer), "   printed\r\n");
    EXPECT_EQ(bbs_read_file(log_path()), "   not printed\r\n   printed\r\n");
}

TEST_F(HostTest, LogThatCannotBeOpened) {
    env_var ansi("ANSI", "");
    settext(bbs.host.cfg.gfilesdir, "NOWHERE\\");
    sl1(bbs.host, sl1_name, "03/15/94");
    captured c;
    sysoplog(bbs.host, "lost");
    const std::string e = "\x1b[0;5;31mSHARING ERROR!\x1b[0m\r\n";
    // One lost line shows the caller the error three times, while the console gets the reason
    // once.
    EXPECT_EQ(c.out(), e + e + e);
    const std::string why = bbs.dir / "NOWHERE/940315.LOG: No such file or directory\r\n";
    EXPECT_EQ(c.console(), why);
    c.clear();
    // Two lines make six errors for the caller, three for each, but still a single reason on the
    // console.
    EXPECT_FALSE(
        sysoplog(bbs.host, {"one", "two"}, usual_wait())); // each line shows what one line shows
    EXPECT_EQ(c.out(), e + e + e + e + e + e);
    EXPECT_EQ(c.console(), why);
}

TEST_F(HostTest, EntryOfSeveralLinesIsOneAppend) {
    bbs_write_file(log_path(), "old\r\n\x1a");
    sl1(bbs.host, sl1_name, "03/15/94");
    EXPECT_TRUE(sysoplog(bbs.host, {"first", "second"}, usual_wait()));
    EXPECT_EQ(bbs_read_file(log_path()), "old\r\n   first\r\n   second\r\n");
    // Held by another node past the wait: nothing of the entry is written.
    holder h(log_path(), dos_denyall);
    captured c;
    EXPECT_FALSE(sysoplog(bbs.host, {"third", "fourth"}, usual_wait()));
    EXPECT_EQ(bbs_read_file(log_path()), "old\r\n   first\r\n   second\r\n");
}

TEST_F(HostTest, LogIsNotHeldBetweenLines) {
    sl1(bbs.host, sl1_name, "03/15/94");
    sysoplog(bbs.host, "one");
    // The log is opened from a second process, as another node would do it, and the child's exit
    // status tells whether that worked.
    pid_t p = fork();
    if (p == 0) {
        // Another node can write the log right away.
        int h = sh_open(log_path(), 0x8104, 0x180, nullptr, usual_wait());
        _exit(h >= 0 ? 0 : 1);
    }
    int st;
    waitpid(p, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// ---- short messages ---------------------------------------------------------

shortmsgrec slot(bool used, const char* text = "old") {
    // A free slot keeps its old text and differs from a used one by touser being 0. Sending into
    // it must therefore replace the whole record, not just mark it as used.
    shortmsgrec m{};
    settext(m.message, text);
    if (used) m.touser = 3;
    return m;
}

// Joins the raw bytes of the records, which gives the file's contents and lets a whole file be
// compared in one step.
std::string slots(const std::vector<shortmsgrec>& v) {
    std::string s;
    for (const auto& m : v) s += std::string(reinterpret_cast<const char*>(&m), sizeof m);
    return s;
}

TEST_F(HostTest, ShortMessageSlots) {
    struct row {
        std::vector<bool> used;
        size_t slot;
    };
    // The message goes after the last used slot, not into the first gap: with slots 0 and 2 used
    // it lands in 3, and the free slot 1 stays as it is. When the last slot is used the file grows
    // by one record.
    const row rows[] = {
        {{}, 0},
        {{true, false, true, false, false}, 3},
        {{false, false, false}, 0},
        {{true, true}, 2},
        {{false, true}, 2},
    };
    for (const row& r : rows) {
        std::vector<shortmsgrec> before;
        for (bool u : r.used) before.push_back(slot(u));
        bbs_write_file(bbs.data("smw.dat"), slots(before));
        ssm(bbs.host, 1, 0, "hello sysop", nullptr, usual_wait());
        std::string after = bbs_read_file(bbs.data("smw.dat"));
        std::vector<shortmsgrec> want = before;
        if (r.slot >= want.size()) want.resize(r.slot + 1);
        shortmsgrec m{};
        settext(m.message, "hello sysop");
        m.touser = 1;
        want[r.slot] = m;
        EXPECT_EQ(after, slots(want)) << "slot " << r.slot;
    }
}

TEST_F(HostTest, ShortMessageSetsTheFlagAndNothingElse) {
    userrec before{};
    read_user(bbs.host, 1, &before, nullptr, usual_wait());
    ssm(bbs.host, 1, 0, std::string(100, 'T'), nullptr, usual_wait());
    userrec after{};
    read_user(bbs.host, 1, &after, nullptr, usual_wait());
    EXPECT_EQ(after.sysstatus, before.sysstatus | 0x20);
    // The one bit that may differ is put back, so the comparison of the whole record covers
    // everything else.
    after.sysstatus = before.sysstatus;
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    shortmsgrec m;
    std::string smw = bbs_read_file(bbs.data("smw.dat"));
    ASSERT_EQ(smw.size(), 85u);
    std::memcpy(&m, smw.data(), 85);
    // Of the 100 characters sent 80 are kept, followed by a terminator.
    EXPECT_EQ(std::string(m.message), std::string(80, 'T'));
}

TEST_F(HostTest, ShortMessagesThatAreNotSent) {
    // The setup's users count from 0 and the list's from 1, so this entry is user 2.
    bbs.setup.users[1].deleted = true;
    bbs.write();
    ssm(bbs.host, 2, 0, "to a deleted user", nullptr, usual_wait());
    ssm(bbs.host, 0, 0, "to nobody", nullptr, usual_wait());
    ssm(bbs.host, 65535, 0, "to nobody", nullptr, usual_wait());
    ssm(bbs.host, 9, 0, "past the list", nullptr, usual_wait());
    EXPECT_EQ(bbs_read_file(bbs.data("smw.dat")), "");
    // User 0 is nobody: not even the user list is looked for, so its absence
    // does not end the program, and nothing is said or written.
    unlink(bbs.data("user.lst").c_str());
    captured c;
    ssm(bbs.host, 0, 0, "no list test for user 0", nullptr, usual_wait());
    EXPECT_EQ(c.out(), "");
    EXPECT_EQ(c.console(), "");
    EXPECT_EQ(bbs_read_file(bbs.data("smw.dat")), "");
}

TEST_F(HostTest, MissingSmwIsToldAndNeverCreated) {
    unlink(bbs.data("smw.dat").c_str());
    sh_result where;
    // User 1 is on the list, so the send gets as far as the message file, and that is the file
    // named as missing.
    EXPECT_EQ(ssm(bbs.host, 1, 0, "x", &where, usual_wait()), ssm_sent::no_smw);
    EXPECT_EQ(where.path, "DATA\\SMW.DAT");
    EXPECT_EQ(exist(bbs.data("smw.dat")), 0); // never created
}

} // namespace
