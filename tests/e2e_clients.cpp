// Callers' clients the door did not write, through the real program: on a
// pseudo-terminal and on a raw TCP connection (no telnet server between),
// every line end, the line end sent with a yes/no key, the sequences that
// terminals and telnet clients send, UTF-8 keys, and a local UTF-8 screen.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <clocale>
#include <gtest/gtest.h>
#include <memory>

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
        {"whole words",
         {{"Sysop of a BBS? ", "yes\r\n"},
          {"name of your BBS\r\n:", "my bbs\r"},
          {"Is your BBS Number 555-010-0002? ", "No\r\n"},
          {"(XXX-XXX-XXXX)\r\n:", "555-999-8888\r"},
          {"this BBS? ", "YES\r\n"}},
         'Y',
         "555-999-8888",
         'Y'},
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
// A telnet client's commands come through a pty too (socat with its pty
// option relays them), each in one write as the client sends it.
TEST(Clients, SequencesLeaveOnlyWhatWasTyped) {
    struct row {
        const char* name;
        std::string sent;
        std::string echo; // what the caller sees of it
    };
    const row rows[] = {
        {"IAC SB NAWS ... IAC SE", "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s, ""},
        {"IAC WILL TTYPE, IAC DO ECHO", "\xff\xfb\x18\xff\xfd\x01", ""},
        // telnet's negotiation of character mode
        {"IAC DO SGA, IAC DO ECHO, IAC WONT LINEMODE", "\xff\xfd\x03\xff\xfd\x01\xff\xfc\x22", ""},
        // Ctrl-C in telnet's line mode: Interrupt Process and DO TIMING-MARK
        {"IAC IP, IAC DO TM", "\xff\xf4\xff\xfd\x06", ""},
        {"IAC AYT", "\xff\xf6", ""},
        {"ESC O A", "\x1bOA", ""},
        {"ESC O P", "\x1bOP", ""},
        {"ESC [ [ A", "\x1b[[A", ""},
        {"ESC [ A", "\x1b[A", ""},
        {"ESC [ 1 ; 5 C", "\x1b[1;5C", ""},
        {"e acute then Backspace", "\xc3\xa9\x7f", "\xc3\xa9\b \b"},
        {"e acute then Backspace as 8", "\xc3\xa9\b", "\xc3\xa9\b \b"},
    };
    for (line l : both) {
        for (const row& r : rows) {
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

// Types keys as a client in character mode sends them: each in a write of
// its own, Enter as telnet sends it on a socket (CR NUL) and as a terminal
// sends it on a pty (CR).
void type_keys(program& p, line l, const std::string& keys) {
    for (char c : keys) p.send(c == '\r' && l == line::socket ? "\r\0"s : std::string(1, c));
}

// A caller in character mode types on while the door is busy (here the
// raise waits for the day's log, which another node holds): what they typed
// answers the questions still to come, as typed. A yes/no answer takes
// only what belongs to its key: the rest of its word and one line end.
TEST(Clients, TypedAheadAnswersTheQuestionsThatFollow) {
    struct row {
        const char* name;
        std::string typed; // during the wait, key by key
        const char* phone;
        const char* extra1;
        const char* extra2;
    };
    const row rows[] = {
        {"blanks between", "bb\r y y one\r \r", "555-010-0002", " ONE", " "},
        {"no blanks", "bb\ryyone\r\r", "555-010-0002", "ONE", ""},
        {"each with Enter", "bb\ry\ry\rone\r\r", "555-010-0002", "ONE", ""},
        {"whole words", "bb\ryesYESone\r\r", "555-010-0002", "ONE", ""},
        {"a no and a number", "bb\rno555-999-8888\ry\rone\r\r", "555-999-8888", "ONE", ""},
    };
    for (line l : both) {
        for (const row& r : rows) {
            e2e_bbs b;
            b.write();
            const std::string log = b.dir / "gfiles/940315.log";
            bbs_write_file(log, "");
            auto other = std::make_unique<holder>(log, dos_denyall);
            program p(over(b, l, {"/S", "/L90"}));
            ASSERT_TRUE(p.expect("Your Occupation\r\n:")) << name(l) << " " << r.name;
            type_keys(p, l, "diver\r");
            ASSERT_TRUE(p.expect("Sysop of a BBS? ")) << name(l) << " " << r.name;
            type_keys(p, l, "y");
            ASSERT_TRUE(lock_waited_for(log, 20000)) << name(l) << " " << r.name;
            type_keys(p, l, r.typed);
            other.reset();
            ASSERT_EQ(p.wait(), 0) << name(l) << " " << r.name << ": " << p.out();
            EXPECT_NE(p.out().find("this BBS? Yes\r\n"), std::string::npos)
                << name(l) << " " << r.name;
            auto recs = b.answers();
            ASSERT_EQ(recs.size(), 1u) << name(l) << " " << r.name;
            EXPECT_EQ(recs[0].sysop, 'Y') << name(l) << " " << r.name;
            EXPECT_STREQ(recs[0].bbsname, "Bb") << name(l) << " " << r.name;
            EXPECT_STREQ(recs[0].bbsphone, r.phone) << name(l) << " " << r.name;
            EXPECT_EQ(recs[0].law, 'Y') << name(l) << " " << r.name;
            EXPECT_STREQ(recs[0].nuxa1, r.extra1) << name(l) << " " << r.name;
            EXPECT_STREQ(recs[0].nuxa2, r.extra2) << name(l) << " " << r.name;
            EXPECT_EQ(b.user(2).sl, 90) << name(l) << " " << r.name;
        }
    }
}

// telnet's "send synch" writes IAC as TCP urgent data and then DM. On a
// socket the door takes urgent data inline, so the IAC stays before its DM
// and both go; a relay to a pty (socat with oobinline) passes the two on.
TEST(Clients, TelnetSynchLeavesNothing) {
    for (line l : both) {
        e2e_bbs b;
        b.write();
        program p(over(b, l));
        ASSERT_EQ(p.dialogue({{"Your Occupation\r\n:", "diver\r"},
                              {"this BBS? ", "n\r"},
                              {"(3 lines)\r\n:", "ab"}}),
                  "")
            << name(l);
        ASSERT_TRUE(p.expect("AB")) << name(l);
        if (l == line::socket) {
            p.send_urgent("\xff");
            p.send("\xf2");
        } else {
            p.send("\xff");
            p.send("\xf2");
        }
        p.send("cd\r");
        ASSERT_TRUE(p.expect(":")) << name(l);
        p.send("\r");
        ASSERT_EQ(p.wait(), 0) << name(l);
        auto recs = b.answers();
        ASSERT_EQ(recs.size(), 1u) << name(l);
        EXPECT_STREQ(recs[0].nuxa1, "ABCD") << name(l);
        EXPECT_STREQ(recs[0].nuxa2, "") << name(l);
    }
}

// On a pty a 255 that begins no telnet command is a character the caller
// typed (CP437's no-break space), and so is the byte after it; a typed 255
// 250 is not a subnegotiation that swallows what follows, whether it comes
// key by key or with a whole line in one write.
TEST(Clients, TypedTwoFiftyFiveStaysOnAPty) {
    struct row {
        const char* name;
        std::vector<std::string> writes;
        std::string stored;
    };
    const row rows[] = {
        {"255 250 key by key", {"\xff", "\xfa", "x", "y", "\r"}, "\xff\xfaXY"},
        {"255 250 in one line", {"\xff\xfaxy\r\n"}, "\xff\xfaXY"},
        {"255 250 and 70 more",
         {"\xff\xfa" + std::string(70, 'x') + "\r"},
         "\xff\xfa" + std::string(70, 'X')},
        {"255 and a letter",
         {"a\xff", "b", "\r"},
         "A\xff"
         "B"},
        {"255 240",
         {"a\xff\xf0"
          "b\r"},
         "A\xff\xf0"
         "B"},
        {"255 before Enter", {"ab\xff\r"}, "AB\xff"},
        {"IAC IAC",
         {"a\xff\xff"
          "b\r"},
         "A\xff"
         "B"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.write();
        program p(b.run());
        ASSERT_EQ(p.dialogue({{"Your Occupation\r\n:", "diver\r"}, {"this BBS? ", "n\r"}}), "")
            << r.name;
        ASSERT_TRUE(p.expect("(3 lines)\r\n:")) << r.name;
        for (const std::string& w : r.writes) p.send(w);
        ASSERT_TRUE(p.expect(":")) << r.name;
        p.send("\r");
        ASSERT_EQ(p.wait(), 0) << r.name;
        auto recs = b.answers();
        ASSERT_EQ(recs.size(), 1u) << r.name;
        EXPECT_EQ(std::string(recs[0].nuxa1), r.stored) << r.name;
        EXPECT_STREQ(recs[0].nuxa2, "") << r.name;
    }
}

} // namespace
