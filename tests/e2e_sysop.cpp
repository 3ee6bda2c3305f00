// The door as a Linux sysop meets it: Backspace keys that send DEL,
// maintenance from cron or a timer, the reader from a shell, and the
// terminal's colours on every way out.
#include "tests/support/harness.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Awaited by BackspaceAsEightOrDel before it answers n; a fragment of the question is enough, and
// the same one serves the plain and the ANSI caller.
const std::string law = "this BBS";

// The records laid end to end as raw memory, so a comparison with the answer file covers each
// byte, also those behind a string's end.
std::string image(const std::vector<nuxarec>& recs) {
    return std::string(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(nuxarec));
}

// The attributes of the shell's next prompt: a character written where the
// program left the cursor, after everything it sent.
cell next_text(const std::string& shown) {
    screen s;
    s.feed(shown);
    // The position is taken before the $ is fed, because writing it moves the cursor on. The cell
    // at that position then carries whatever attributes the output left switched on.
    int r = s.cursor_row(), c = s.cursor_col();
    s.feed("$");
    return s.at(r, c);
}

// A colour of -1 means none was chosen. A colour set to a number, even 0 for black, does not count
// as normal, nor does bold or blink with default colours.
bool normal(const cell& c) {
    return c.fg == -1 && c.bg == -1 && !c.bold && !c.blink;
}

// Compares whole rows, not parts of them: a wrong character left behind by an erase, as in ":LINE
// ONEX", makes the search for ":LINE ONE" fail.
bool has_row(const screen& s, const std::string& text) {
    for (int r = 1; r <= 25; ++r)
        if (s.row(r) == text) return true;
    return false;
}

// Sends the same keystrokes for each pairing of terminal and erase byte, then looks for the same
// result in three places: the record's fields, the raw file and the caller's screen.
TEST(Sysop, BackspaceAsEightOrDel) {
    struct row {
        const char* name;
        bool ansi;
        char erase;
    };
    const row rows[] = {
        {"plain caller, 8", false, '\b'},
        {"plain caller, DEL", false, '\x7f'},
        {"ANSI caller, 8", true, '\b'},
        {"ANSI caller, DEL", true, '\x7f'},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.chain.ansi = r.ansi;
        b.write();
        program p(b.run());
        // Held as a string because adding a char to a literal such as "acme wdi" would move the
        // pointer instead of appending.
        const std::string e(1, r.erase);
        // What shows that the program is ready for input differs by terminal. With ANSI it is the
        // cursor moving left, 30 columns for the occupation and 77 for an information line; a
        // plain caller gets no such sequence, so the prompt's own text is awaited.
        const std::string field = r.ansi ? "\x1b[30D" : "Your Occupation\r\n:";
        const std::string line = r.ansi ? "\x1b[77D" : "(3 lines)\r\n:";
        // Two erases turn "acme wdi" into "acme w", and "idgets" completes it. "line onx" loses
        // its x and gains an e. The erases at the start of the second and third lines have nothing
        // to remove and must not reach back into the line before; the empty third line then ends
        // the entry.
        ASSERT_EQ(p.dialogue({
                      {field, "acme wdi" + e + e + "idgets\r"},
                      {law, "n"},
                      {line, "line onx" + e + "e\r" + e + e + "two\r" + e + "\r"},
                  }),
                  "")
            << r.name;
        ASSERT_EQ(p.wait(), 0) << r.name;
        auto recs = b.answers();
        ASSERT_EQ(recs.size(), 1u) << r.name;
        EXPECT_STREQ(recs[0].occupation, "Acme Widgets") << r.name;
        EXPECT_STREQ(recs[0].nuxa1, "LINE ONE") << r.name;
        EXPECT_STREQ(recs[0].nuxa2, "TWO") << r.name;
        EXPECT_STREQ(recs[0].nuxa3, "") << r.name;
        std::string file = bbs_read_file(b.data("NUXADATA.DAT"));
        // The string comparisons above stop at the terminating zero. Counting over the whole file
        // also finds an erase byte stored behind it.
        EXPECT_EQ(std::count(file.begin(), file.end(), '\x7f'), 0) << r.name;
        EXPECT_EQ(std::count(file.begin(), file.end(), '\b'), 0) << r.name;
        // The caller's screen shows the corrected text.
        screen s;
        // Typed text is echoed in capitals, so the screen shows ACME WIDGETS where the record
        // holds Acme Widgets.
        s.feed(p.out());
        EXPECT_TRUE(has_row(s, ":ACME WIDGETS")) << r.name;
        EXPECT_TRUE(has_row(s, ":LINE ONE")) << r.name;
    }
}

TEST(Sysop, MaintenanceWithNoCaller) {
    // How each is set up below: at_end closes the input with hangup once the program runs,
    // dev_null sets null_input, and terminal leaves pipe off.
    enum class input { at_end, dev_null, terminal };
    enum class drop { none, remote_plain, remote_ansi };
    struct row {
        const char* name;
        input in;
        drop dropfile;
        bool elsewhere;     // started in another directory, with /C
        bool output_unread; // no one reads standard output
    };
    const row rows[] = {
        {"remote ANSI drop file, input at its end", input::at_end, drop::remote_ansi, false, false},
        {"remote ANSI drop file, /dev/null, output unread", input::dev_null, drop::remote_ansi,
         false, true},
        {"nightly job: no drop file, another directory", input::dev_null, drop::none, true, false},
        {"no drop file, on a terminal", input::terminal, drop::none, false, false},
        {"remote plain drop file, on a terminal", input::terminal, drop::remote_plain, false,
         false},
    };
    const std::vector<nuxarec> before = {
        bbs_answer(2, "JOHN SMITH", "John Smith"),
        bbs_answer(0, "JOHN SMITH", "John Smith"),  // deleted
        bbs_answer(3, "MARY-JANE", "Someone Else"), // renamed
        bbs_answer(7, "NOBODY", "Nobody"),          // beyond the list
    };
    // One record of four stays: the second has number 0, the third's real name does not match user
    // 3, and there is no user 7.
    const std::vector<nuxarec> after = {before[0]};
    for (const row& r : rows) {
        e2e_bbs b;
        b.chain.remote = r.dropfile != drop::none;
        b.chain.ansi = r.dropfile == drop::remote_ansi;
        b.write();
        // The drop file has to be removed after write(), which creates it along with the host's
        // other files.
        if (r.dropfile == drop::none) unlink((b.dir / "chain.txt").c_str());
        bbs_write_answers(b.data("NUXADATA.DAT"), before);
        scratch elsewhere;
        launch how = r.elsewhere ? b.run({"/C" + b.dir.path(), "/M"}) : b.run({"/M"});
        // The scratch directory is empty, so the run can find the BBS through /C alone.
        if (r.elsewhere) how.cwd = elsewhere.path();
        how.pipe = r.in != input::terminal;
        how.null_input = r.in == input::dev_null;
        how.rip_reply = "RIP"; // a RIP query would be answered, and so seen
        program p(how);
        if (r.in == input::at_end) p.hangup();
        // From here on the program's output has no reader. The run must still finish its work on
        // the file and end with status 0.
        if (r.output_unread) p.close_output();
        EXPECT_EQ(p.wait(30000), 0) << r.name;
        EXPECT_EQ(p.out().find("\x1b[!"), std::string::npos) << r.name;
        std::string file = bbs_read_file(b.data("NUXADATA.DAT"));
        // Compared inside EXPECT_TRUE so that a failure prints the file's size and not its binary
        // contents. The size tells at once how many records were left.
        EXPECT_TRUE(file == image(after)) << r.name << ": " << file.size() << " bytes";
        EXPECT_EQ(exist(b.data("TEMPDATA.DAT")), 0) << r.name;
        // With the output closed there is no text to look for, so this row ends with the checks on
        // the files.
        if (r.output_unread) continue;
        // A drop file that says ANSI still chooses colours on the line;
        // otherwise the sysop reads the run on the local console.
        const std::string& seen = r.dropfile == drop::remote_ansi ? p.out() : p.err();
        EXPECT_NE(seen.find("Running NUXAINFO Maintenance"), std::string::npos) << r.name;
        EXPECT_NE(seen.find("NUXAINFO Maintenance complete..."), std::string::npos) << r.name;
        // Compares two yes-or-no answers: the bold green heading must be on the line with the
        // remote ANSI drop file and must be absent from it in the other rows.
        EXPECT_EQ(p.out().find("\x1b[0;1;32mRunning") != std::string::npos,
                  r.dropfile == drop::remote_ansi)
            << r.name;
    }
}

TEST(Sysop, ReaderRefusedBeforeAnyRipQuery) {
    for (bool ansi : {false, true}) {
        e2e_bbs b;
        // The values are, in order: user number, alias, real name, security level, ANSI, remote,
        // sysop, co-sysop. This is a remote caller with neither sysop flag, so the reader must
        // refuse.
        b.chain = {2, "JOHN SMITH", "John Smith", 50, ansi, true, false, false};
        b.write();
        launch how = b.run({"/R"});
        how.rip_reply = "RIP";
        program p(how); // no key is ever typed
        EXPECT_EQ(p.wait(), 1) << ansi;
        EXPECT_EQ(p.out().find("\x1b[!"), std::string::npos) << ansi;
        // The refusal goes to the caller's line in ANSI and to the local console otherwise. The
        // hint about an own drop file is expected on the local console in both cases.
        const std::string& refusal = ansi ? p.out() : p.err();
        EXPECT_NE(refusal.find("The Reader is for the Sysop only!"), std::string::npos) << ansi;
        EXPECT_NE(p.err().find("start the reader with a drop file of your own\r\n"
                               "that says local (line 15 is 0): nuxainfo /R /F"),
                  std::string::npos)
            << ansi;
        // A reader that is let in creates a missing answer file, so its absence shows that the
        // refusal came before the file was opened.
        EXPECT_EQ(exist(b.data("NUXADATA.DAT")), 0) << ansi;
    }
}

TEST(Sysop, ReaderFromAShellWithAnOwnDropFile) {
    e2e_bbs b;
    b.write();
    // With the BBS's own drop file gone, only the one named by /F can supply the caller.
    unlink((b.dir / "chain.txt").c_str());
    bbs_write_answers(b.data("NUXADATA.DAT"), {bbs_answer(2, "JOHN SMITH", "John Smith")});
    // User 1, sysop flag (line 13), ANSI (line 14), local (line 15 is 0).
    scratch home;
    bbs_write_file(home / "sysop-chain.txt",
                   "1\nTHE SYSOP\n" + std::string(10, '\n') + "1\n1\n0\n");
    launch how = b.run({"/C" + b.dir.path(), "/F" + (home / "sysop-chain.txt"), "/R"});
    how.cwd = home.path();
    program p(how);
    ASSERT_TRUE(p.expect("(Q)uit - 0-9: "));
    EXPECT_NE(p.out().find("JOHN SMITH"), std::string::npos);
    p.send("q");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.out().find("\x1b[!"), std::string::npos);
}

// The sysop's terminal shows both the line and the local console, as at a
// shell; whatever colours the run left on it, the prompt after it is normal.
TEST(Sysop, ColoursResetAfterAFatalMessage) {
    struct row {
        const char* name;
        const char* removed;
        std::string message;
    };
    const row rows[] = {
        {"CONFIG.DAT", "config.dat", "CONFIG.DAT NOT FOUND!"},
        {"drop file", "chain.txt", "Can't Open 'CHAIN.TXT'!"},
        {"user list", "data/user.lst", "User List not found!"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        unlink((b.dir / r.removed).c_str());
        launch how = b.run();
        // Puts standard error on the same terminal as standard output, so p.out() holds both, and
        // the colours of one can affect the other.
        how.err_on_terminal = true;
        program p(how);
        EXPECT_EQ(p.wait(), 1) << r.name;
        screen s;
        s.feed(p.out());
        // The find gives an offset from 0 while screen columns count from 1, hence the 1 added
        // below: a message at offset 0 is checked at column 1.
        size_t at = s.row(1).find(r.message);
        ASSERT_NE(at, std::string::npos) << r.name << ": " << s.row(1);
        EXPECT_EQ(s.at(1, static_cast<int>(at) + 1).fg, 1) << r.name; // red while shown
        EXPECT_TRUE(normal(next_text(p.out()))) << r.name;
    }
}

TEST(Sysop, ColoursResetAfterSigterm) {
    struct row {
        const char* name;
        bbs_chain chain;
        std::vector<std::string> args;
        std::string waiting_for;
        std::string keys;
        // The echo to wait for after the keys. Seeing AB proves that the program has taken both
        // letters before the signal is sent.
        std::string typed;
    };
    const row rows[] = {
        {"ANSI caller typing an answer",
         {2, "JOHN SMITH", "John Smith", 50, true, false, false, false},
         {},
         "\x1b[30D",
         "ab",
         "AB"},
        {"sysop in the reader on the local console",
         {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false},
         {"/R"},
         "(Q)uit - 0-9: ",
         "",
         ""},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.chain = r.chain;
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), {bbs_answer(2, "JOHN SMITH", "John Smith")});
        launch how = b.run(r.args);
        how.err_on_terminal = true;
        program p(how);
        ASSERT_TRUE(p.expect(r.waiting_for)) << r.name;
        p.send(r.keys);
        ASSERT_TRUE(p.expect(r.typed)) << r.name;
        // Without this check the test would also pass for a program that never set a colour, and
        // the reset at the end would prove nothing.
        EXPECT_FALSE(normal(next_text(p.out()))) << r.name; // coloured meanwhile
        kill(p.pid(), SIGTERM);
        // 143 on Linux, the shell's usual status for a run ended by signal 15.
        EXPECT_EQ(p.wait(), 128 + SIGTERM) << r.name;
        EXPECT_TRUE(normal(next_text(p.out()))) << r.name;
    }
}

TEST(Sysop, ColoursResetAfterANormalEnd) {
    e2e_bbs b;
    b.chain = {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false};
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), {bbs_answer(2, "JOHN SMITH", "John Smith")});
    launch how = b.run({"/R"});
    how.err_on_terminal = true;
    program p(how);
    ASSERT_TRUE(p.expect("(Q)uit - 0-9: "));
    EXPECT_FALSE(normal(next_text(p.out()))); // the prompt's colour, on the console
    p.send("q");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(normal(next_text(p.out())));
}

// A sysop at a shell sees the line and the local console on one terminal:
// the console's labels and values and the line's new lines land on the
// screen in the order the program produced them, with their colours.
TEST(Sysop, LineAndConsoleShareOneScreenInOrder) {
    struct shown {
        int row;
        std::string text;
        // Colours are the ANSI numbers: 2 green, 3 yellow, 5 magenta, 6 cyan. A -1 leaves the
        // colour unchecked; it does not demand the default one.
        int fg; // the first character's colour
    };
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::vector<nuxarec> answers;
        std::string waiting_for; // then q; empty: the run ends by itself
        std::vector<shown> rows;
    };
    // John is listed on both sides of Mary in the maintenance row, so lines printed out of order
    // would show up on screen rows 3 to 5.
    const nuxarec john = bbs_answer(2, "JOHN SMITH", "John Smith");
    const nuxarec mary = bbs_answer(3, "MARY-JANE", "Mary Jane");
    const row rows[] = {
        {"reader",
         {"/R"},
         {john},
         "(Q)uit - 0-9: ",
         {{1, std::string(15, ' ') + "New User Nuxa Info Reader by Orvalis", -1},
          {4, " - Record Number    : 0", 3},
          {5, " - Alias            : JOHN SMITH", 3},
          {8, "0. Security Level   : 20", 3},
          {11, "3. Sysop            : N", 3},
          {13, " - Extra Information:", 3},
          {14, "7: HELLO", 3},
          {18, "(N)ext - (P)revious - (R)etrieve - (D)elete - (Q)uit - 0-9:", 6}}},
        {"maintenance",
         {"/M"},
         {john, mary, john},
         "",
         {{1, "Running NUXAINFO Maintenance.......", 2},
          {2, "", -1},
          {3, "Checking John Smith #2...", 5},
          {4, "Checking Mary-Jane #3...", 5},
          {5, "Checking John Smith #2...", 5},
          {6, "", -1},
          {7, "NUXAINFO Maintenance complete...", 6}}},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.chain = {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false};
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), r.answers);
        launch how = b.run(r.args);
        how.err_on_terminal = true;
        program p(how);
        if (!r.waiting_for.empty()) {
            ASSERT_TRUE(p.expect(r.waiting_for)) << r.name;
            p.send("q");
        }
        EXPECT_EQ(p.wait(), 0) << r.name;
        screen s;
        s.feed(p.out());
        for (const shown& w : r.rows) {
            EXPECT_EQ(s.row(w.row), w.text) << r.name << ", row " << w.row;
            // An empty row must carry -1: it has no first character, and the column worked out
            // below would be meaningless.
            if (w.fg < 0) continue;
            // Skips leading blanks: " - Alias" has its first character at offset 1, so column 2 is
            // checked.
            int col = 1 + static_cast<int>(w.text.find_first_not_of(' '));
            EXPECT_EQ(s.at(w.row, col).fg, w.fg) << r.name << ", row " << w.row;
        }
    }
}

struct tool_result {
    int status;
    std::string out; // standard output and standard error
};

// Runs the demo maker through the shell. The arguments are pasted in unquoted, so they are split
// at blanks and a path must hold no blanks or shell characters. The status is -1 if the command
// can't be started or doesn't exit by itself.
tool_result mkbbs(const std::string& args) {
    tool_result r{-1, ""};
    FILE* f = popen((mkbbs_path() + " " + args + " 2>&1").c_str(), "r");
    if (!f) return r;
    char buf[4096];
    // Reads to the end of the output before pclose, so the tool can write all it has. An element
    // size of 1 makes fread return a count of bytes.
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) r.out.append(buf, n);
    int st = pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Lengths are in bytes without the newline: 80 pass, 81 fail. The loop sees only lines that end in
// a newline; the final return checks what follows the last one.
bool fits_80_columns(const std::string& text) {
    size_t at = 0;
    for (size_t e; (e = text.find('\n', at)) != std::string::npos; at = e + 1)
        if (e - at > 80) return false;
    return text.size() - at <= 80;
}

TEST(Sysop, DemoMakerLeavesADirectoryInUseAlone) {
    scratch dir;
    bbs_write_file(dir / "config.dat", "the sysop's own");
    tool_result r = mkbbs(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("--force"), std::string::npos) << r.out;
    EXPECT_EQ(bbs_read_file(dir / "config.dat"), "the sysop's own");
    // No chain.txt either: the refusal comes before a single file is added, not just before
    // config.dat is replaced.
    EXPECT_EQ(exist(dir / "chain.txt"), 0);
    EXPECT_TRUE(fits_80_columns(r.out)) << r.out;

    r = mkbbs(dir.path() + " --user 2 --force");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(bbs_read_file(dir / "config.dat"), "the sysop's own");
    EXPECT_EQ(exist(dir / "chain.txt"), 1);

    scratch fresh;
    EXPECT_EQ(mkbbs(fresh.path()).status, 0);  // an empty directory is fine
    EXPECT_EQ(mkbbs(fresh / "new").status, 0); // and so is a new one
}

TEST(Sysop, DemoMakerTextsFit80Columns) {
    scratch top;
    // A path long enough to go on a line of its own, and no longer than a
    // line (a path is never broken).
    std::string dir = top / std::string(36, 'd');
    ASSERT_EQ(mkbbs(dir).status, 0);
    bbs_setup setup;
    setup.root = dir;
    nuxarec full = bbs_answer(2, "JOHN SMITH", "John Smith");
    // Long values in the fields make --show print its widest lines; 76 characters is also the most
    // the reader keeps for an information line.
    settext(full.nuxa1, std::string(76, 'x'));
    settext(full.bbsname, std::string(30, 'b'));
    settext(full.bbsphone, std::string(12, '5'));
    bbs_write_answers(bbs_dir(setup, setup.datadir) + "/NUXADATA.DAT", {full});
    // The order matters: --force runs before --show, so the row of x looked for at the end is
    // found only if remaking the demo leaves this answer file in place. The unknown switch brings
    // up the error text, which has to fit too.
    for (const std::string& args : {dir + " --force", "--show " + dir, std::string("--bad")}) {
        tool_result r = mkbbs(args);
        EXPECT_TRUE(fits_80_columns(r.out)) << args << ":\n" << r.out;
    }
    tool_result shown = mkbbs("--show " + dir);
    // Dropping newlines and blanks joins the pieces of a wrapped value again, so all 76 x stand
    // together whatever the indentation.
    std::string flat;
    for (char c : shown.out)
        if (c != '\n' && c != ' ') flat += c;
    EXPECT_NE(flat.find(std::string(76, 'x')), std::string::npos); // wrapped, not cut
}

// The listing on a terminal that shows UTF-8 (the demo's last screen) has
// the DOS letters as their characters, wrapped by the characters a line
// holds; a pipe gets the stored bytes. No control byte reaches either.
TEST(Sysop, DemoListingShowsTheLettersOnAUtf8Terminal) {
    scratch top;
    std::string dir = top / "bbs";
    ASSERT_EQ(mkbbs(dir).status, 0);
    bbs_setup setup;
    setup.root = dir;
    nuxarec r = bbs_answer(2, "JOHN SMITH", "John Smith");
    settext(r.occupation, "Sysop Of Caf\x82");
    settext(r.nuxa1, std::string(70, 'x') + "\x82\x82\x82\x82\x82\x82");
    settext(r.nuxa2, "bell\x07\x1b[2J");
    bbs_write_answers(bbs_dir(setup, setup.datadir) + "/NUXADATA.DAT", {r});

    launch s;
    s.bin = mkbbs_path();
    s.args = {"--show", dir};
    s.env = {{"LC_ALL", "C.UTF-8"}};
    program p(s);
    ASSERT_EQ(p.wait(), 0) << p.out();
    std::string out = p.out();
    std::erase(out, '\r');
    EXPECT_NE(out.find("  occupation   Sysop Of Café\n"), std::string::npos) << out;
    // 65 characters a line behind the label: the letters stay whole.
    EXPECT_NE(out.find("  extra 1      " + std::string(65, 'x') + "\n               " +
                       std::string(5, 'x') + "éééééé\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  extra 2      bell??[2J\n"), std::string::npos) << out;

    tool_result piped = mkbbs("--show " + dir);
    EXPECT_NE(piped.out.find("Sysop Of Caf\x82\n"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find_first_of("\x07\x1b"), std::string::npos);
}

} // namespace
