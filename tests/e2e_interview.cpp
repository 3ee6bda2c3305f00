// The interview as a caller goes through it: typed on a terminal, seen
// through a terminal emulator, and stored byte for byte.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <termios.h>

namespace {

// Each test sets up a board with e2e_bbs, writes it to disk, starts the program on it and plays
// the caller. A test usually waits for a prompt before it sends the keys that answer it, because
// the prompt shows that the program has reached that point. The stored record, the log and the
// user list are read after wait() has returned, when the run can no longer change them. The tests
// cover finished interviews on plain, ANSI and RIP screens, callers who vanish halfway, two
// callers at once, and saves onto a damaged, missing or unwritable answer file.
const std::string law1 = "Are you associated with any law enforcement agency conducting";
// A plain screen shows the question on two lines, so the expected text joins the halves with CR LF
// and adds the question mark after this one.
const std::string law2 = "an investigation of this BBS";

// Builds the record an interview should store before its answers are filled in. It starts from r{}
// so that fields a test leaves alone have known contents, which the byte comparison needs. The one
// level goes into both sl and dsl, and both questions start as answered with N.
nuxarec record(int number, const char* alias, const char* name, int sl) {
    nuxarec r{};
    settext(r.alias, alias);
    settext(r.name, name);
    r.number = static_cast<std::int16_t>(number);
    r.sl = r.dsl = static_cast<u8>(sl);
    r.sysop = 'N';
    r.law = 'N';
    return r;
}

// Takes the whole record by its size, not up to a terminator, so a comparison also covers what
// lies behind the end of each text. EXPECT_STREQ would not notice leftovers there.
std::string bytes(const nuxarec& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

TEST(Interview, PlainCallerWhoRunsABbs) {
    e2e_bbs b;
    b.write();
    program p(b.run({"/S", "/L90"}));
    // The terminal modes are read only after this prompt; before it the program might not have
    // switched them yet.
    ASSERT_TRUE(p.expect("Your Occupation\r\n:"));
    EXPECT_FALSE(p.local_modes() & (ECHO | ICANON)); // raw while it runs
    // dialogue() gives back an empty text when every prompt came. The first pair waits for nothing
    // because the expect() above has already seen its prompt.
    ASSERT_EQ(p.dialogue({
                  {"", "a\r"}, // one letter: asked again
                  {"Your Occupation\r\n:", "acme widgets\r"},
                  {"Are you a Sysop of a BBS? ", "xy"}, // only Y, N and Enter answer
                  {"Enter the name of your BBS\r\n:", "the wwiv board\r"},
                  {"Is your BBS Number 555-010-0002? ", "n"},
                  {"(XXX-XXX-XXXX)\r\n:", "555-999-8888\r"},
                  {"this BBS? ", "\r"},
                  {"(3 lines)\r\n:", "line one\rline two\rx\r"},
              }),
              "");
    ASSERT_EQ(p.wait(), 0);

    // The whole transcript is compared, so keys that must not show are checked too: x leaves no
    // trace and y comes back as Yes. Letters are echoed in capitals, and the refused A stays
    // visible above the repeated question.
    const std::string expected =
        "               New User Nuxa Info by Orvalis\r\n\r\n\r\n"
        "Your Occupation\r\n:A\r\n\r\n"
        "Your Occupation\r\n:ACME WIDGETS\r\n\r\n\r\n"
        "Are you a Sysop of a BBS? Yes\r\n\r\n\r\n"
        "Enter the name of your BBS\r\n:THE WWIV BOARD\r\n\r\n"
        "Is your BBS Number 555-010-0002? No\r\n\r\n\r\n"
        "Enter your BBS phone number (XXX-XXX-XXXX)\r\n:555-999-8888\r\n\r\n" +
        law1 + "\r\n" + law2 + "? No\r\n\r\n\r\n" +
        "Any other information you wish to include (3 lines)\r\n"
        ":LINE ONE\r\n:LINE TWO\r\n:X\r\n";
    EXPECT_EQ(p.out(), expected);
    EXPECT_EQ(p.err(), "");
    EXPECT_TRUE(p.local_modes() & ECHO); // the terminal is given back
    EXPECT_TRUE(p.local_modes() & ICANON);

    // The stored level is already the raised one, 90 from /L90. Occupation and board name are
    // stored in mixed case, with WWIV kept in capitals, while the three extra lines stay as they
    // were echoed.
    nuxarec want = record(2, "JOHN SMITH", "John Smith", 90);
    settext(want.occupation, "Acme Widgets");
    want.sysop = 'Y';
    settext(want.bbsname, "The WWIV Board");
    settext(want.bbsphone, "555-999-8888");
    settext(want.nuxa1, "LINE ONE");
    settext(want.nuxa2, "LINE TWO");
    settext(want.nuxa3, "X");
    auto recs = b.answers();
    // This must stop the test on a wrong count, since recs[0] does not exist in an empty list.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(bytes(recs[0]), bytes(want));

    // The raise: both levels in the user list, two log lines, two messages.
    EXPECT_EQ(b.user(2).sl, 90);
    EXPECT_EQ(b.user(2).dsl, 90);
    EXPECT_EQ(b.log(), "   Nuxa Info raised John Smith #2's security level,\r\n"
                       "   because they are a Sysop\r\n");
    auto msgs = b.messages();
    ASSERT_EQ(msgs.size(), 2u);
    // The messages carry the two lines of the log without its leading blanks and line ends.
    EXPECT_STREQ(msgs[0].message, "Nuxa Info raised John Smith #2's security level,");
    EXPECT_STREQ(msgs[1].message, "because they are a Sysop");
    EXPECT_EQ(msgs[0].touser, 1);
    EXPECT_EQ(msgs[1].tosys, 0);
    // The messages go to user 1, so it is that user's record, not the caller's, that must have
    // this bit set.
    EXPECT_EQ(b.user(1).sysstatus & 0x20u, 0x20u);
}

TEST(Interview, WithoutSysopQuestion) {
    e2e_bbs b;
    b.write();
    // Without /S the question about a BBS is left out, and with it the raise: the level stays 50,
    // the log stays empty and the stored sysop answer remains N.
    program p(b.run());
    ASSERT_EQ(p.dialogue({
                  {"Your Occupation\r\n:", "acme widgets\r"},
                  {"this BBS? ", "y"},
                  {"(3 lines)\r\n:", "\r"}, // an empty first line skips lines 2 and 3
              }),
              "");
    ASSERT_EQ(p.wait(), 0);
    EXPECT_EQ(p.out().find("Sysop of a BBS"), std::string::npos);
    EXPECT_TRUE(p.out().ends_with("(3 lines)\r\n:\r\n"));
    nuxarec want = record(2, "JOHN SMITH", "John Smith", 50);
    settext(want.occupation, "Acme Widgets");
    want.law = 'Y';
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(bytes(recs[0]), bytes(want));
    EXPECT_EQ(b.log(), "");
    EXPECT_EQ(b.user(2).sl, 50);
}

TEST(Interview, SysopWithoutLevelAndOwnPhone) {
    e2e_bbs b;
    b.write();
    // With /L0 the question is still asked and the board's name and number are stored, but a Yes
    // raises nothing: the level stays 50, with no log line and no message.
    program p(b.run({"/S", "/L0"}));
    ASSERT_EQ(p.dialogue({
                  {"Your Occupation\r\n:", "ab\r"},
                  {"Sysop of a BBS? ", "Y"},
                  {"name of your BBS\r\n:", "b\rmy bbs\r"}, // one letter is asked again
                  {"Is your BBS Number 555-010-0002? ", "y"},
                  {"this BBS? ", "n"},
                  {"(3 lines)\r\n:", "x\r"}, // one character also skips the rest
              }),
              "");
    ASSERT_EQ(p.wait(), 0);
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_STREQ(recs[0].occupation, "Ab");
    EXPECT_STREQ(recs[0].bbsname, "My BBS");
    // Answering y takes over the number that was offered, so no prompt for a phone number comes in
    // between.
    EXPECT_STREQ(recs[0].bbsphone, "555-010-0002");
    EXPECT_STREQ(recs[0].nuxa1, "X");
    EXPECT_EQ(recs[0].sl, 50);
    EXPECT_EQ(b.log(), "");
    EXPECT_TRUE(b.messages().empty());
}

TEST(Interview, ExtraLineKeepsToItsField) {
    e2e_bbs b;
    b.write();
    program p(b.run());
    ASSERT_TRUE(p.expect("Your Occupation\r\n:"));
    p.send("ab\rn");
    ASSERT_TRUE(p.expect("(3 lines)\r\n:"));
    // All three lines are sent in one go. If the 77th q were kept for the next line instead of
    // dropped, nuxa2 would begin with a Q.
    p.send(std::string(77, 'q') + "\r" + std::string(76, 'r') + "\r" + "s\r");
    ASSERT_EQ(p.wait(), 0);
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(std::string(recs[0].nuxa1), std::string(76, 'Q')); // the 77th is refused
    EXPECT_EQ(std::string(recs[0].nuxa2), std::string(76, 'R'));
    EXPECT_EQ(std::string(recs[0].nuxa3), "S");
    // The line end must follow the 76th Q directly, so the refused key is not echoed either.
    EXPECT_NE(p.out().find(":" + std::string(76, 'Q') + "\r\n"), std::string::npos);
}

TEST(Interview, AnsiScreenAsTheCallerSeesIt) {
    e2e_bbs b;
    b.chain.ansi = true;
    b.write();
    program p(b.run({"/S"}));
    // This sequence moves the cursor back 30 columns, to the start of the input field just
    // painted. Once it has come, the field is complete and can be typed into.
    ASSERT_TRUE(p.expect("\x1b[30D"));
    p.send("acme");
    // Waits for the echo, or the screen below might be taken before all four letters are on it.
    ASSERT_TRUE(p.expect("ACME"));
    screen s;
    s.feed(p.out());
    EXPECT_EQ(s.row(1), std::string(24, ' ') + "New User Nuxa Info by Orvalis");
    cell banner = s.at(1, 25);
    EXPECT_EQ(banner.fg, 4); // light blue: blue, bright
    EXPECT_TRUE(banner.bold);
    EXPECT_EQ(s.row(2), std::string(32, ' ') + "Ansi Enabled.");
    EXPECT_EQ(s.at(2, 34).fg, 4);
    EXPECT_EQ(s.row(5), "Your Occupation");
    EXPECT_EQ(s.at(5, 1).fg, 5); // magenta question
    EXPECT_EQ(s.at(6, 1).ch, ':');
    EXPECT_EQ(s.at(6, 1).fg, 3); // yellow prompt
    EXPECT_TRUE(s.at(6, 1).bold);
    // The field is the 30 columns after the colon, 2 to 31. Column 2 shows "ACME"[0], the A, and
    // column 5 the E; the rest must be blank but still blue.
    for (int c = 2; c <= 31; ++c) {
        cell f = s.at(6, c);
        EXPECT_EQ(f.bg, 4) << "column " << c; // the field is blue
        EXPECT_EQ(f.ch, c <= 5 ? "ACME"[c - 2] : ' ') << "column " << c;
        if (c <= 5) {
            EXPECT_EQ(f.fg, 7); // typed white on blue, inside the field
            EXPECT_TRUE(f.bold);
        }
    }
    EXPECT_EQ(s.at(6, 32).bg, -1); // nothing past the field
    EXPECT_EQ(s.cursor_row(), 6);
    // Four letters typed from column 2 leave the cursor in column 6.
    EXPECT_EQ(s.cursor_col(), 6);

    p.send(" widgets\r");
    ASSERT_TRUE(p.expect("Sysop of a BBS? \x1b[0m"));
    p.send("n");
    ASSERT_TRUE(p.expect("of this BBS\x1b[0m\x1b[0;1;33m? \x1b[0m"));
    p.send("n");
    ASSERT_TRUE(p.expect("\x1b[77D"));
    p.send("\r");
    ASSERT_EQ(p.wait(), 0);
    EXPECT_TRUE(p.out().ends_with("\x1b[0m")); // colours reset at the end
    // out() holds the run from its beginning, so it is played onto a fresh screen; s has already
    // shown the first part.
    screen end;
    end.feed(p.out());
    EXPECT_EQ(end.row(8), "Are you a Sysop of a BBS? No");
    EXPECT_EQ(end.at(8, 1).fg, 3);  // the question in yellow
    // The question and its blank fill columns 1 to 26, so the answer starts in column 27.
    EXPECT_EQ(end.at(8, 27).fg, 1); // the answer in light red
    EXPECT_TRUE(end.at(8, 27).bold);
    EXPECT_EQ(end.row(12), "an investigation of this BBS? No");
    EXPECT_EQ(b.answers().at(0).occupation, std::string("Acme Widgets"));
}

TEST(Interview, RipCaller) {
    e2e_bbs b;
    b.chain.ansi = true;
    b.chain.remote = true;
    b.write();
    launch how = b.run({"/S"});
    // The reply has to be set before the program starts, because the query is the first thing it
    // sends.
    how.rip_reply = "RIPSCRIP015400";
    program p(how);
    ASSERT_TRUE(p.expect("RIP Script Enabled."));
    ASSERT_TRUE(p.expect("\x1b[30D"));
    p.send("farmer\r");
    ASSERT_TRUE(p.expect("\x01|@5W3YAre you a Sysop of a\r\x01|@5W49BBS?\r"));
    ASSERT_TRUE(p.expect("<>No<>N|#|#|#\r"));
    p.send("n");
    // The literal is split because a hex escape takes in every hex digit that follows: written
    // together, \x1b0000 would be one oversized character instead of ESC and four zeros.
    ASSERT_TRUE(p.expect("!|1K|#|#|#\r\n\x01|1\x1b"
                         "0000$RESTORE$"));
    ASSERT_TRUE(p.expect("\x01|@5W3YAre you associated with\r\x01|@5W49any law enforcement agency\r"
                         "\x01|@5W4Kconducting an investigation\r\x01|@5W4Vof this BBS?\r"));
    p.send("y");
    ASSERT_TRUE(p.expect("\x1b[77D"));
    p.send("\r");
    ASSERT_EQ(p.wait(), 0);
    const std::string& out = p.out();
    EXPECT_TRUE(out.starts_with("\x1b[!\x01|*|w0000270O12\r\n"));
    EXPECT_TRUE(out.ends_with("\x1b[0m\x01|*|w0000270O12\r\n"));
    EXPECT_EQ(out.find("Ansi Enabled."), std::string::npos);
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_STREQ(recs[0].occupation, "Farmer"); // none of the reply was typed
    EXPECT_EQ(recs[0].law, 'Y');
    screen s;
    // Only the output before the first input field is played, so that nothing drawn later can
    // disturb the row being checked.
    s.feed(out.substr(0, out.find("\x1b[30D")));
    EXPECT_EQ(s.row(2), std::string(29, ' ') + "RIP Script Enabled.");
}

TEST(Interview, RemoteCallerWithoutRip) {
    e2e_bbs b;
    b.chain.ansi = true;
    b.chain.remote = true;
    b.write();
    launch how = b.run();
    // A reply that is not a RIP one must lead to plain ANSI, and must not be taken for typing: the
    // occupation is stored as Poet, without an X in front.
    how.rip_reply = "x";
    program p(how);
    ASSERT_TRUE(p.expect("Ansi Enabled."));
    ASSERT_TRUE(p.expect("\x1b[30D"));
    // The last Enter answers the first extra line, which ends the interview.
    p.send("poet\rn\r\r"); // the Enter after n goes with it
    ASSERT_EQ(p.wait(), 0);
    EXPECT_EQ(p.out().find("RIP Script"), std::string::npos);
    EXPECT_EQ(p.out().find("\x01"), std::string::npos); // no RIP command at all
    EXPECT_STREQ(b.answers().at(0).occupation, "Poet");
}

// A plain caller on a terminal that does not answer the RIP query sees the
// whole banner: the query's unfinished sequence is ended before it.
TEST(Interview, RemotePlainCallerSeesTheWholeBanner) {
    e2e_bbs b;
    b.chain.remote = true;
    b.write();
    program p(b.run());
    ASSERT_TRUE(p.expect("Your Occupation"));
    screen s;
    s.feed(p.out());
    // In a control sequence blanks count as intermediate bytes and a letter ends it. A query still
    // open here would therefore swallow the 15 blanks and the N of New.
    EXPECT_EQ(s.row(1), "               New User Nuxa Info by Orvalis");
}

// Tries to open each file with everyone else denied, so a lock that is still held makes the open
// fail. Because dos_creat can make a missing file, the tests look at the answers before they call
// this. Each handle is closed again, or the check would leave locks of its own.
bool no_lock_left(const e2e_bbs& b) {
    for (const char* f : {"NUXADATA.DAT", "user.lst", "smw.dat"}) {
        int h = dos_open(b.data(f), dos_rdwr | dos_creat, dos_denyall, 0x180, nullptr, no_wait());
        if (h < 0) return false;
        dos_close(h);
    }
    return true;
}

TEST(Interview, HangUpOnTheTerminal) {
    e2e_bbs b;
    b.write();
    program p(b.run({"/S", "/L90"}));
    ASSERT_EQ(p.dialogue({
                  {"Your Occupation\r\n:", "acme\r"},
                  {"Sysop of a BBS? ", "y"},
                  {"name of your BBS\r\n:", "half a na"},
              }),
              "");
    // The board's name has been typed without its Enter, so the line drops in the middle of an
    // answer.
    p.hangup();
    int st = p.wait(10000);
    EXPECT_NE(st, 0);
    EXPECT_NE(st, -1); // it ended by itself
    // The record is written only at the end of the interview, whereas the raise is made as soon as
    // the sysop question is answered.
    EXPECT_TRUE(b.answers().empty());
    EXPECT_EQ(b.user(2).sl, 90); // the raise made before stands
    EXPECT_NE(b.log().find("because they are a Sysop"), std::string::npos);
    EXPECT_TRUE(no_lock_left(b));
}

TEST(Interview, EndOfInputOnAPipe) {
    e2e_bbs b;
    b.write();
    launch how = b.run({"/S"});
    how.pipe = true;
    program p(how);
    // The second pair sends nothing; it only makes sure that the input ends while a question is
    // open.
    ASSERT_EQ(p.dialogue({{"Your Occupation\r\n:", "acme\r"}, {"Sysop of a BBS? ", ""}}), "");
    p.hangup();
    EXPECT_EQ(p.wait(10000), 2);
    EXPECT_TRUE(b.answers().empty());
    EXPECT_TRUE(no_lock_left(b));
}

TEST(Interview, BrokenOutputIsACallerWhoIsGone) {
    e2e_bbs b;
    b.write();
    launch how = b.run();
    how.pipe = true;
    program p(how);
    ASSERT_TRUE(p.expect("Your Occupation\r\n:"));
    p.close_output();
    p.send("acme\r");            // the echo finds the line broken
    EXPECT_EQ(p.wait(10000), 2); // not killed by SIGPIPE
    EXPECT_TRUE(b.answers().empty());
}

TEST(Interview, SignalEndsTheRunAndGivesTheTerminalBack) {
    e2e_bbs b;
    b.write();
    program p(b.run());
    // By the first prompt the terminal is in raw mode, so the check on ECHO below shows that the
    // program really restored it.
    ASSERT_TRUE(p.expect("Your Occupation\r\n:"));
    kill(p.pid(), SIGTERM);
    // The status follows the shell's custom for a signal, 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(p.wait(10000), 128 + SIGTERM);
    EXPECT_TRUE(p.local_modes() & ECHO);
    EXPECT_TRUE(b.answers().empty());
}

TEST(Interview, TwoCallersAtOnce) {
    e2e_bbs b;
    b.write();
    // The second caller needs a chain file of their own, named with /F; both programs still share
    // one data directory and one answer file.
    bbs_write_chain(b.dir / "chain3.txt", b.setup,
                    {3, "MARY-JANE", "Mary Jane", 20, true, false, false, false});
    program one(b.run()), two(b.run({"/Fchain3.txt"}));
    ASSERT_TRUE(one.expect("Your Occupation\r\n:"));
    ASSERT_TRUE(two.expect("\x1b[30D"));
    one.send("baker\r");
    two.send("miller\r");
    ASSERT_TRUE(one.expect("this BBS? "));
    ASSERT_TRUE(two.expect("this BBS\x1b[0m\x1b[0;1;33m? "));
    one.send("n");
    two.send("n");
    ASSERT_TRUE(one.expect("(3 lines)\r\n:"));
    ASSERT_TRUE(two.expect("\x1b[77D"));
    // Both callers are kept at the same question until here, so their last keys go out together
    // and the two saves can meet.
    one.send("\r");
    two.send("\r");
    EXPECT_EQ(one.wait(), 0);
    EXPECT_EQ(two.wait(), 0);
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 2u);
    // Either caller may save first, so the occupations are compared as a set. The count was
    // checked before, since a set would hide a record stored twice.
    std::set<std::string> names = {recs[0].occupation, recs[1].occupation};
    EXPECT_EQ(names, (std::set<std::string>{"Baker", "Miller"}));
}

// The keys of a short interview, typed ahead: occupation, the law question
// (the Enter sent with its key goes with it), no extra lines.
const std::string short_interview = "diver\rn\r\r";

TEST(Interview, AnswerFileThatDoesNotExistYetIsPrivate) {
    for (const char* mode : {"", "/R", "/M"}) {
        // A fresh board for each mode makes sure the answer file is missing when the run starts.
        e2e_bbs b;
        b.chain = {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false};
        b.write();
        launch s = *mode ? b.run({mode}) : b.run();
        s.pipe = true;
        program p(s);
        // Only the interview asks anything; /R and /M must finish without a key.
        if (*mode == '\0') p.send(short_interview);
        EXPECT_EQ(p.wait(), 0) << mode;
        struct stat st {};
        ASSERT_EQ(stat(b.data("NUXADATA.DAT").c_str(), &st), 0) << mode;
        // The last octal digit holds the rights of other accounts: mode 0660 passes, while 0664
        // leaves 4 and fails.
        EXPECT_EQ(st.st_mode & 0007, 0u) << mode; // nothing for other accounts
        EXPECT_EQ(st.st_mode & 0600, 0600u) << mode;
    }
}

TEST(Interview, SaveAfterATornTailLeavesWholeRecords) {
    e2e_bbs b;
    b.write();
    nuxarec old = record(3, "MARY-JANE", "Mary Jane", 20);
    std::string two = bytes(old) + bytes(old);
    bbs_write_file(b.data("NUXADATA.DAT"), two + std::string(100, 'p')); // a killed writer's
    launch s = b.run();
    s.pipe = true;
    program p(s);
    p.send(short_interview);
    EXPECT_EQ(p.wait(), 0);
    std::string after = bbs_read_file(b.data("NUXADATA.DAT"));
    // The new record must take the place of the 100 torn bytes. Added behind them, it would start
    // off a record boundary and be read out of step.
    ASSERT_EQ(after.size(), 3 * sizeof(nuxarec));
    EXPECT_EQ(after.substr(0, two.size()), two);
    auto recs = b.answers();
    EXPECT_EQ(recs[2].number, 2);
    EXPECT_STREQ(recs[2].occupation, "Diver");
}

TEST(Interview, ClosedOutputAndErrorLeaveTheAnswerFileRight) {
    // These are the descriptors closed when the program starts. An open takes the lowest free
    // number, so the answer file could become 1 or 2, and prompts or error messages would then be
    // written into it.
    for (const std::vector<int>& closed : {std::vector<int>{1, 2}, std::vector<int>{2}}) {
        e2e_bbs b;
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), {record(3, "MARY-JANE", "Mary Jane", 20)});
        launch s = b.run({"/S"});
        s.pipe = true;
        s.closed = closed;
        program p(s);
        // With /S there is one more question, hence a second n with its Enter.
        p.send("diver\rn\rn\r\r");
        EXPECT_EQ(p.wait(), 0) << closed.size();
        auto recs = b.answers();
        // The size in bytes is checked as well, since stray text in the file need not add up to a
        // whole record.
        ASSERT_EQ(bbs_read_file(b.data("NUXADATA.DAT")).size(), 2 * sizeof(nuxarec));
        EXPECT_STREQ(recs[0].alias, "MARY-JANE");
        EXPECT_STREQ(recs[1].occupation, "Diver");
        EXPECT_EQ(recs[1].sysop, 'N');
    }
}

// A save that cannot be made at all is known before the first question and
// ends the run there (exit 1); one that fails at the end (a full disk)
// tells the caller and ends with its own status.
TEST(Interview, AnswersThatCouldNotBeSavedEndWithTheirOwnStatus) {
    struct row {
        const char* what;
        bool directory; // a directory at the answer file's name
        long fsize_limit;
        int status;
        const char* told;
        bool asked; // the first question came
    };
    const row rows[] = {
        {"no file can be made there", true, 0, 1, "Sorry, your answers could not be kept!", false},
        {"full disk", false, 100, unsaved_status, "Sorry, your answers could not be saved!", true},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        if (r.directory) {
            ASSERT_EQ(mkdir(b.data("NUXADATA.DAT").c_str(), 0755), 0);
        }
        launch s = b.run();
        s.pipe = true;
        // A limit of 100 bytes acts as the full disk: the three extra lines alone hold 76
        // characters each, so no record fits.
        s.fsize_limit = r.fsize_limit;
        program p(s);
        // The keys are sent in both cases, so the run that ends before the first question does so
        // with input waiting.
        p.send(short_interview);
        EXPECT_EQ(p.wait(), r.status) << r.what;
        EXPECT_NE(p.out().find(r.told), std::string::npos) << r.what << ": " << p.out();
        EXPECT_EQ(p.out().find("Your Occupation") != std::string::npos, r.asked) << r.what;
        if (r.directory) {
            EXPECT_NE(p.err().find("NUXADATA.DAT: Is a directory"), std::string::npos) << p.err();
        } else {
            // A save that fails partway must take back what it wrote; otherwise up to 100 bytes of
            // a record would remain.
            EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), "") << r.what;
        }
    }
}

} // namespace
