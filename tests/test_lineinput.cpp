// Line input: what a typed key sequence leaves in the buffer and what the
// caller sees echoed.
#include "tests/support/harness.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct LineInputTest : ::testing::Test {
    void SetUp() override { reset_globals(); }
};

// What one line typed leaves: the bytes stored (the buffer starts full of
// '#', so a missing NUL shows) and the echo the caller saw.
struct typed_line {
    std::string stored, echo;
};
typed_line type_line(const std::string& typed, int maxlen, int lc) {
    keys k;
    captured c;
    k.type(typed);
    char buf[81];
    std::memset(buf, '#', sizeof buf);
    EXPECT_TRUE(input1(buf, maxlen, lc, 1));
    return {buf, c.out()};
}

TEST_F(LineInputTest, EditingKeys) {
    struct row {
        const char* name;
        std::string typed;
        int maxlen;
        int lc;
        std::string stored;
        std::string echo;
    };
    const row rows[] = {
        {"upper case", "abc\r", 30, 0, "ABC", "ABC\r\n"},
        {"backspace", "ab\bc\r", 30, 0, "AC", "AB\b \bC\r\n"},
        {"backspace as del",
         "ab\x7f"
         "c\r",
         30, 0, "AC", "AB\b \bC\r\n"},
        {"del on empty",
         "\x7f\x7f"
         "a\x7f\x7f\r",
         30, 0, "", "A\b \b\r\n"},
        {"del at the limit",
         "abcd\x7f"
         "e\r",
         3, 0, "ABE", "ABC\b \bE\r\n"},
        {"limit", "abcd\r", 3, 0, "ABC", "ABC\r\n"},
        {"cursor key", "\x1b[Aq\r", 30, 0, "Q", "Q\r\n"},
        {"long sequence", "\x1b[1;5Hz\r", 30, 0, "Z", "Z\r\n"},
        {"escape letter", "\x1bx\r", 30, 0, "X", "X\r\n"},
        {"escape escape", "\x1b\x1b[Bk\r", 30, 0, "K", "K\r\n"},
        {"high bytes", "\x80\xe9\xff\r", 30, 0, "\x80\xe9\xff", "\x80\xe9\xff\r\n"},
        {"ctrl-w", "abc def\x17\r", 30, 0, "ABC ", "ABC DEF\b \b\b \b\b \b\r\n"},
        {"ctrl-w twice", "abc def\x17\x17\r", 30, 0, "",
         "ABC DEF\b \b\b \b\b \b\b \b\b \b\b \b\b \b\r\n"},
        {"ctrl-u", "ab\x15x\r", 30, 0, "X", "AB\b \b\b \bX\r\n"},
        {"ctrl-x", "ab\x18\r", 30, 0, "", "AB\b \b\b \b\r\n"},
        {"editing on empty", "\b\x15\x17\x18\r", 30, 0, "", "\r\n"},
        {"bare line feed ends", "ok\n", 30, 0, "OK", "OK\r\n"},
        {"other controls",
         "\t\x01\x1a\x1f"
         "a\r",
         30, 0, "A", "A\r\n"},
        {"ctrl-n ends", "hi\x0e", 30, 0, "HI", "HI\r\n"},
        {"keep case", "abc\r", 30, 1, "abc", "abc\r\n"},
        {"empty", "\r", 30, 0, "", "\r\n"},
    };
    for (const row& r : rows) {
        typed_line t = type_line(r.typed, r.maxlen, r.lc);
        EXPECT_EQ(t.stored, r.stored) << r.name;
        EXPECT_EQ(t.echo, r.echo) << r.name;
    }
}

// What a terminal or a client sends besides the keys themselves: the
// sequences of cursor and function keys, and UTF-8 characters.
TEST_F(LineInputTest, SequencesAndUtf8Characters) {
    struct row {
        const char* name;
        std::string typed;
        int maxlen;
        std::string stored;
        std::string echo;
    };
    const row rows[] = {
        {"cursor up, application mode", "a\x1bOAb\r", 30, "AB", "AB\r\n"},
        {"F1 as tmux and xterm send it", "a\x1bOPb\r", 30, "AB", "AB\r\n"},
        {"F1 on the Linux console", "a\x1b[[Ab\r", 30, "AB", "AB\r\n"},
        {"ctrl-right", "a\x1b[1;5Cb\r", 30, "AB", "AB\r\n"},
        {"private parameters", "a\x1b[?25hb\r", 30, "AB", "AB\r\n"},
        {"intermediate byte", "a\x1b[1 qb\r", 30, "AB", "AB\r\n"},
        {"enter inside a sequence", "ab\x1b[1\r", 30, "AB", "AB\r\n"},
        {"enter after escape O", "ab\x1bO\r", 30, "AB", "AB\r\n"},
        {"backspace inside a sequence", "ab\x1b[\x7f\r", 30, "A", "AB\b \b\r\n"},
        {"escape inside a sequence", "a\x1b[1\x1b[Bb\r", 30, "AB", "AB\r\n"},
        {"escape then a letter", "\x1bo\r", 30, "O", "O\r\n"},
        {"e acute", "caf\xc3\xa9\r", 30, "CAF\x82", "CAF\xc3\xa9\r\n"},
        {"e acute erased whole",
         "a\xc3\xa9\x7f"
         "b\r",
         30, "AB", "A\xc3\xa9\b \bB\r\n"},
        {"box drawing, three bytes", "\xe2\x95\x94\xe2\x95\x90\r", 30, "\xc9\xcd",
         "\xe2\x95\x94\xe2\x95\x90\r\n"},
        {"not in CP437: dropped unseen",
         "a\xe2\x82\xac\xf0\x9f\x98\x80"
         "b\r",
         30, "AB", "AB\r\n"},
        {"a DOS glyph of the control range", "a\xe2\x98\xba\xe2\x8c\x82\r", 30, "A", "A\r\n"},
        {"escape then e acute", "\x1b\xc3\xa9\r", 30, "\x82", "\xc3\xa9\r\n"},
        {"cut counts characters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\r", 3, "\x82\x82\x82",
         "\xc3\xa9\xc3\xa9\xc3\xa9\r\n"},
        {"broken off by a letter", "\xc3x\r", 30, "\xc3X", "\xc3X\r\n"},
        {"broken off by enter", "\xe2\x95\r", 30, "\xe2\x95", "\xe2\x95\r\n"},
        {"overlong form", "\xc0\xaf\xe0\x80\xaf\r", 30, "\xc0\xaf\xe0\x80\xaf",
         "\xc0\xaf\xe0\x80\xaf\r\n"},
        {"surrogate", "\xed\xa0\x80\r", 30, "\xed\xa0\x80", "\xed\xa0\x80\r\n"},
        {"CP437 byte as a DOS terminal sends it", "caf\x82\r", 30, "CAF\x82", "CAF\x82\r\n"},
    };
    for (const row& r : rows) {
        typed_line t = type_line(r.typed, r.maxlen, 0);
        EXPECT_EQ(t.stored, r.stored) << r.name;
        EXPECT_EQ(t.echo, r.echo) << r.name;
    }
}

// CR, CR LF, CR NUL and a bare LF each end one line; the LF or NUL behind a
// CR is dropped also when it comes after the line was taken.
TEST_F(LineInputTest, EveryLineEndIsOneEnter) {
    keys k;
    captured c;
    k.type("one\rtwo\r\nthree\r\0four\nfive\n\r\r"s);
    std::vector<std::string> lines;
    for (int i = 0; i < 7; ++i) {
        char buf[31];
        EXPECT_TRUE(input1(buf, 30, 0, 1));
        lines.emplace_back(buf);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"ONE", "TWO", "THREE", "FOUR", "FIVE", "", ""}));
    char buf[31];
    k.type("\nsix\r"); // the LF of the last CR, typed later
    EXPECT_TRUE(input1(buf, 30, 0, 1));
    EXPECT_STREQ(buf, "SIX");
    k.type("\0seven\r"s); // a NUL after no CR is a control key as before
    EXPECT_TRUE(input1(buf, 30, 0, 1));
    EXPECT_STREQ(buf, "SEVEN");
}

TEST_F(LineInputTest, NeverWritesPastTheBuffer) {
    keys k;
    captured c;
    k.type(std::string(80, 'a') + "\r");
    char buf[8];
    EXPECT_TRUE(input1(buf, 77, 0, 0));
    EXPECT_STREQ(buf, "AAAAAAA");
    EXPECT_EQ(c.out(), "AAAAAAA"); // nothing echoed past the limit, no line end
}

TEST_F(LineInputTest, InputWrapsTheEchoForAnAnsiCaller) {
    const caller who = test_caller(true);
    env_var ansi("ANSI", "ENABLED");
    keys k;
    captured c;
    k.type("ok\r");
    char buf[31];
    EXPECT_TRUE(input(who, buf, 30));
    EXPECT_STREQ(buf, "OK");
    EXPECT_EQ(c.out(), "\x1b[1;37;44mOK\r\n\x1b[40m\x1b[44m\x1b[0m");
}

TEST_F(LineInputTest, InputOnTheLocalConsole) {
    const caller who = test_caller(true); // ANSI caller, but the terminal is not known to speak it
    keys k;
    captured c(true);
    k.type("ab\x7f"
           "c\r");
    char buf[31];
    EXPECT_TRUE(input(who, buf, 30));
    EXPECT_STREQ(buf, "ac"); // the console editor leaves letters as typed
    EXPECT_EQ(c.out(), "\r\n");
    EXPECT_EQ(c.console(), "\x1b[0;1;37;44ma"
                           "b"
                           "\b \b"
                           "c");
}

TEST_F(LineInputTest, LocalConsoleEditorTakesUtf8AndSequences) {
    const caller who = test_caller(true); // ANSI caller, but the terminal is not known to speak it
    keys k;
    captured c(true);
    k.type("caf\xc3\xa9\x1b[A\xe2\x82\xac!\n");
    char buf[31];
    EXPECT_TRUE(input(who, buf, 30));
    EXPECT_STREQ(buf, "caf\x82!");
    EXPECT_EQ(c.console(), "\x1b[0;1;37;44mc"
                           "a"
                           "f"
                           "\xc3\xa9"
                           "!");
}

TEST_F(LineInputTest, GetkeyReturnsEveryByte) {
    keys k;
    k.type(std::string("\0\xff", 2));
    EXPECT_EQ(getkey(), '\0');
    EXPECT_EQ(static_cast<unsigned char>(getkey()), 0xff);
}

} // namespace
