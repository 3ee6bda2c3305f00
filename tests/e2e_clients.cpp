// Callers' clients the door did not write, through the real program: on a
// pseudo-terminal and on a raw TCP connection (no telnet server between),
// every line end, the line end sent with a yes/no key, the sequences that
// terminals and telnet clients send, UTF-8 keys, and a local UTF-8 screen.
#include "tests/support/harness.h"

#include <clocale>
#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

const std::string law1 = "Are you associated with any law enforcement agency conducting";
const std::string law2 = "an investigation of this BBS";

enum class line { pty, socket };

const line both[] = {line::pty, line::socket};

const char* name(line l) {
    return l == line::pty ? "pty" : "socket";
}

launch over(const e2e_bbs& b, line l, std::vector<std::string> args = {}) {
    launch how = b.run(std::move(args));
    how.socket = l == line::socket;
    return how;
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size()))
        ++n;
    return n;
}

TEST(Clients, EachLineEndIsOneEnter) {
    for (line l : both) {
        for (const std::string& e : {"\r"s, "\r\n"s, "\r\0"s, "\n"s}) {
            e2e_bbs b;
            b.write();
            program p(over(b, l, {"/S"}));
            ASSERT_EQ(
                p.dialogue({
                    {"Your Occupation\r\n:", "a" + e + "engineer" + e}, // one letter: asked again
                    {"Sysop of a BBS? ", e},                            // Enter answers no
                    {"this BBS? ", "y" + e},
                    {"(3 lines)\r\n:", "line one" + e + "line two" + e + e},
                }),
                "")
                << name(l) << " " << testing::PrintToString(e);
            ASSERT_EQ(p.wait(), 0);
            const std::string expected = "               New User Nuxa Info by Orvalis\r\n\r\n\r\n"
                                         "Your Occupation\r\n:A\r\n\r\n"
                                         "Your Occupation\r\n:ENGINEER\r\n\r\n\r\n"
                                         "Are you a Sysop of a BBS? No\r\n\r\n\r\n" +
                                         law1 + "\r\n" + law2 + "? Yes\r\n\r\n\r\n" +
                                         "Any other information you wish to include (3 lines)\r\n"
                                         ":LINE ONE\r\n:LINE TWO\r\n:\r\n";
            EXPECT_EQ(p.out(), expected) << name(l) << " " << testing::PrintToString(e);
            EXPECT_FALSE(p.reset()) << name(l) << " " << testing::PrintToString(e);
            auto recs = b.answers();
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_STREQ(recs[0].occupation, "Engineer");
            EXPECT_EQ(recs[0].sysop, 'N');
            EXPECT_EQ(recs[0].law, 'Y');
            EXPECT_STREQ(recs[0].nuxa2, "LINE TWO");
            EXPECT_STREQ(recs[0].nuxa3, "");
        }
    }
}

// A client in line mode sends "y", CR and LF in one packet: the line end
// goes with the answer at every yes/no question, and the next question
// waits for its own keys.
TEST(Clients, LineEndSentWithAYesOrNoGoesWithIt) {
    struct row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> steps;
        char sysop;
        const char* phone;
        char law;
    };
    const row rows[] = {
        {"yes, yes, yes",
         {{"Sysop of a BBS? ", "y\r\n"},
          {"name of your BBS\r\n:", "my bbs\r"},
          {"Is your BBS Number 555-010-0002? ", "y\r\n"},
          {"this BBS? ", "y\r\n"}},
         'Y',
         "555-010-0002",
         'Y'},
        {"yes, no, no",
         {{"Sysop of a BBS? ", "y\r\n"},
          {"name of your BBS\r\n:", "my bbs\r"},
          {"Is your BBS Number 555-010-0002? ", "n\r\n"},
          {"(XXX-XXX-XXXX)\r\n:", "555-999-8888\r"},
          {"this BBS? ", "n\r\n"}},
         'Y',
         "555-999-8888",
         'N'},
        {"no, no", {{"Sysop of a BBS? ", "n\r\n"}, {"this BBS? ", "n\r\n"}}, 'N', "", 'N'},
    };
    for (line l : both) {
        for (const row& r : rows) {
            e2e_bbs b;
            b.write();
            program p(over(b, l, {"/S"}));
            auto steps = r.steps;
            steps.insert(steps.begin(), {"Your Occupation\r\n:", "engineer\r"});
            steps.push_back({"(3 lines)\r\n:", "x\r"});
            ASSERT_EQ(p.dialogue(steps), "") << name(l) << " " << r.name;
            ASSERT_EQ(p.wait(), 0) << name(l) << " " << r.name;
            // Every question was asked once: no Enter answered one that came next.
            for (const auto& [prompt, keys] : steps)
                EXPECT_EQ(count(p.out(), prompt), 1u) << name(l) << " " << r.name << ": " << prompt;
            auto recs = b.answers();
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0].sysop, r.sysop) << name(l) << " " << r.name;
            EXPECT_STREQ(recs[0].bbsphone, r.phone) << name(l) << " " << r.name;
            EXPECT_EQ(recs[0].law, r.law) << name(l) << " " << r.name;
            EXPECT_STREQ(recs[0].nuxa1, "X") << name(l) << " " << r.name;
        }
    }
}

// Typing "eng", a sequence, "ineer" and Enter leaves only what was typed.
TEST(Clients, SequencesLeaveOnlyWhatWasTyped) {
    struct row {
        const char* name;
        std::string sent;
        std::string echo; // what the caller sees of it
        bool socket_only; // a telnet command: on a pty, 255 is a typed character
    };
    const row rows[] = {
        {"IAC SB NAWS ... IAC SE", "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s, "", true},
        {"IAC WILL TTYPE, IAC DO ECHO", "\xff\xfb\x18\xff\xfd\x01", "", true},
        {"ESC O A", "\x1bOA", "", false},
        {"ESC O P", "\x1bOP", "", false},
        {"ESC [ [ A", "\x1b[[A", "", false},
        {"ESC [ A", "\x1b[A", "", false},
        {"ESC [ 1 ; 5 C", "\x1b[1;5C", "", false},
        {"e acute then Backspace", "\xc3\xa9\x7f", "\xc3\xa9\b \b", false},
        {"e acute then Backspace as 8", "\xc3\xa9\b", "\xc3\xa9\b \b", false},
    };
    for (line l : both) {
        for (const row& r : rows) {
            if (r.socket_only && l == line::pty) continue;
            e2e_bbs b;
            b.write();
            program p(over(b, l));
            ASSERT_TRUE(p.expect("Your Occupation\r\n:"));
            p.send("eng");
            p.send(r.sent);
            p.send("ineer\r");
            ASSERT_EQ(p.dialogue({{"this BBS? ", "n\r"}, {"(3 lines)\r\n:", "\r"}}), "")
                << name(l) << " " << r.name;
            ASSERT_EQ(p.wait(), 0) << name(l) << " " << r.name;
            EXPECT_NE(p.out().find("Occupation\r\n:ENG" + r.echo + "INEER\r\n"), std::string::npos)
                << name(l) << " " << r.name;
            auto recs = b.answers();
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_STREQ(recs[0].occupation, "Engineer") << name(l) << " " << r.name;
        }
    }
}

// A UTF-8 character is one character: echoed as typed, erased whole,
// counted once at the field's end, and stored as its CP437 byte.
TEST(Clients, Utf8TypedErasedAndCut) {
    const std::string e_acute = "\xc3\xa9";
    for (line l : both) {
        e2e_bbs b;
        b.write();
        program p(over(b, l));
        std::string long_line;
        for (int i = 0; i < 80; ++i) long_line += e_acute;
        ASSERT_EQ(p.dialogue({
                      // the euro sign has no CP437 byte: dropped unseen
                      {"Your Occupation\r\n:", "caf" + e_acute + "\xe2\x82\xacs\x7f\xc3\xbc\x7f\r"},
                      {"this BBS? ", "n\r"},
                      {"(3 lines)\r\n:", long_line + "\r\r"},
                  }),
                  "")
            << name(l);
        ASSERT_EQ(p.wait(), 0);
        std::string shown_line;
        for (int i = 0; i < 76; ++i) shown_line += e_acute;
        EXPECT_NE(p.out().find(":CAF" + e_acute + "S\b \b\xc3\xbc\b \b\r\n"), std::string::npos)
            << name(l);
        EXPECT_NE(p.out().find(":" + shown_line + "\r\n"), std::string::npos) << name(l);
        auto recs = b.answers();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_STREQ(recs[0].occupation, "Caf\x82") << name(l);
        EXPECT_EQ(std::string(recs[0].nuxa1), std::string(76, '\x82')) << name(l);
    }
}

// A telnet client on a raw socket negotiates from the start, and its
// commands may come in the middle of the RIP reply or of a word: the RIP
// check drains them without waiting, and none is typed.
TEST(Clients, RemoteTelnetClientOnARawSocket) {
    e2e_bbs b;
    b.chain.ansi = true;
    b.chain.remote = true;
    b.write();
    launch how = over(b, line::socket, {"/S"});
    how.rip_reply = "\xff\xfb\x18RIP\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0SCRIP015400"s;
    program p(how);
    p.send("\xff\xfd\x01\xff\xfb\x1f\xff\xfd\x03"); // before the door reads anything
    ASSERT_TRUE(p.expect("RIP Script Enabled."));
    ASSERT_TRUE(p.expect("\x1b[30D"));
    p.send("far\xff\xfa\x18\x00\xff\xf0mer\r\n"s);
    ASSERT_TRUE(p.expect("<>No<>N|#|#|#\r"));
    p.send("n\r\n");
    ASSERT_TRUE(p.expect("\x01|@5W4Vof this BBS?\r"));
    p.send("y\r\n");
    ASSERT_TRUE(p.expect("\x1b[77D"));
    p.send("\r\n");
    ASSERT_EQ(p.wait(), 0);
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_STREQ(recs[0].occupation, "Farmer");
    EXPECT_EQ(recs[0].sysop, 'N');
    EXPECT_EQ(recs[0].law, 'Y');
    EXPECT_STREQ(recs[0].nuxa1, "");
}

// On a socket a stored byte 255 (CP437's no-break space) goes out as telnet
// sends it, doubled, so the client does not take it for a command; a
// terminal gets it once.
TEST(Clients, ByteTwoFiftyFiveGoesOutAsTelnetSendsIt) {
    for (line l : {line::socket, line::pty}) {
        e2e_bbs b;
        b.chain = {1, "THE SYSOP", "Sam Sysop", 255, true, true, true, false};
        b.write();
        nuxarec rec = bbs_answer(2, "JOHN SMITH", "John Smith");
        settext(rec.occupation, "A\xff"
                                "B");
        bbs_write_answers(b.data("NUXADATA.DAT"), {rec});
        launch how = over(b, l, {"/R"});
        how.rip_reply = "RIPSCRIP015400";
        program p(how);
        ASSERT_TRUE(p.expect("(Q)uit")) << name(l);
        p.send("q");
        ASSERT_EQ(p.wait(), 0) << name(l);
        bool doubled = p.out().find("A\xff\xff"
                                    "B") != std::string::npos;
        EXPECT_EQ(doubled, l == line::socket) << name(l);
        EXPECT_NE(p.out().find("A\xff"), std::string::npos) << name(l);
    }
}

// The reader from a shell: on a UTF-8 terminal the stored DOS letters are
// shown as UTF-8, in the caller's colours and on the local console alike,
// and what is typed is stored as CP437 without its echo being encoded
// twice; for a remote caller the bytes go as stored, and in the C locale as
// stored but for 0x80 to 0x9F, which such a terminal would take for 8-bit
// controls.
TEST(Clients, LocalUtf8TerminalShowsTheDosLetters) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "this system has no C.UTF-8 locale";
    std::setlocale(LC_CTYPE, "C");
    struct row {
        const char* name;
        const char* locale;
        bool ansi, remote;
        bool utf8;
    };
    const row rows[] = {
        {"UTF-8, colours", "C.UTF-8", true, false, true},
        {"UTF-8, local console", "C.UTF-8", false, false, true},
        {"C, colours", "C", true, false, false},
        {"C, local console", "C", false, false, false},
        {"UTF-8, remote caller", "C.UTF-8", true, true, false},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.chain = {1, "THE SYSOP", "Sam Sysop", 255, r.ansi, r.remote, true, false};
        b.write();
        nuxarec rec = bbs_answer(2, "JOHN SMITH", "John Smith");
        settext(rec.occupation, "Caf\x82 \xc9\xcd\xbb");
        bbs_write_answers(b.data("NUXADATA.DAT"), {rec});
        launch how = b.run({"/R"});
        how.env = {{"LC_ALL", r.locale}};
        how.err_on_terminal = true; // the local console on the sysop's terminal too
        if (r.remote) how.rip_reply = "RIPSCRIP015400";
        program p(how);
        ASSERT_TRUE(p.expect("0-9: ")) << r.name;
        // A local terminal that is not UTF-8 never gets 0x80 to 0x9F, which
        // it would take for 8-bit controls: é (0x82) and à (0x85) show as '?'.
        const std::string shown = r.utf8     ? "Caf\xc3\xa9 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"
                                  : r.remote ? "Caf\x82 \xc9\xcd\xbb"
                                             : "Caf? \xc9\xcd\xbb";
        EXPECT_NE(p.out().find(shown), std::string::npos) << r.name;
        p.send("2");
        ASSERT_TRUE(p.expect("New User Occupation:")) << r.name;
        p.send("d\xc3\xa9j\xc3\xa0 vu\r");
        ASSERT_TRUE(p.expect("0-9: ")) << r.name;
        p.send("Q");
        ASSERT_EQ(p.wait(), 0) << r.name;
        EXPECT_NE(p.out().find("D\xc3\xa9J\xc3\xa0 VU\r\n"), std::string::npos) << r.name;
        EXPECT_EQ(p.out().find("\xc3\x83"), std::string::npos) << r.name; // never encoded twice
        const std::string redrawn = r.utf8     ? "D\xc3\xa9J\xc3\xa0 VU"
                                    : r.remote ? "D\x82J\x85 VU"
                                               : "D?J? VU";
        EXPECT_NE(p.out().find(redrawn, p.out().find("D\xc3\xa9J\xc3\xa0 VU\r\n") + 1),
                  std::string::npos)
            << r.name;
        EXPECT_STREQ(b.answers().at(0).occupation, "D\x82J\x85 VU") << r.name;
    }
}

} // namespace
