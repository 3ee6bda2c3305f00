// Line input: what a typed key sequence leaves in the buffer and what the
// caller sees echoed.
#include "tests/support/harness.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

struct LineInputTest : ::testing::Test {
    void SetUp() override { reset_globals(); }
};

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
        keys k;
        captured c;
        k.type(r.typed);
        char buf[81];
        std::memset(buf, '#', sizeof buf);
        input1(buf, r.maxlen, r.lc, 1);
        EXPECT_STREQ(buf, r.stored.c_str()) << r.name;
        EXPECT_EQ(c.out(), r.echo) << r.name;
    }
}

TEST_F(LineInputTest, NeverWritesPastTheBuffer) {
    keys k;
    captured c;
    k.type(std::string(80, 'a') + "\r");
    char buf[8];
    input1(buf, 77, 0, 0);
    EXPECT_STREQ(buf, "AAAAAAA");
    EXPECT_EQ(c.out(), "AAAAAAA"); // nothing echoed past the limit, no line end
}

TEST_F(LineInputTest, InputWrapsTheEchoForAnAnsiCaller) {
    settext(useransi, "1");
    env_var ansi("ANSI", "ENABLED");
    keys k;
    captured c;
    k.type("ok\r");
    char buf[31];
    input(buf, 30);
    EXPECT_STREQ(buf, "OK");
    EXPECT_EQ(c.out(), "\x1b[1;37;44mOK\r\n\x1b[40m\x1b[44m\x1b[0m");
}

TEST_F(LineInputTest, InputOnTheLocalConsole) {
    settext(useransi, "1"); // ANSI caller, but the terminal is not known to speak it
    keys k;
    captured c(true);
    k.type("ab\x7f"
           "c\r");
    char buf[31];
    input(buf, 30);
    EXPECT_STREQ(buf, "ac"); // the console editor leaves letters as typed
    EXPECT_EQ(c.out(), "\r\n");
    EXPECT_EQ(c.console(), "\x1b[0;1;37;44ma"
                           "b"
                           "\b \b"
                           "c");
}

TEST_F(LineInputTest, GetkeyReturnsEveryByte) {
    keys k;
    k.type(std::string("\0\xff", 2));
    EXPECT_EQ(getkey(), '\0');
    EXPECT_EQ(static_cast<unsigned char>(getkey()), 0xff);
}

} // namespace
