// Colour output and screen helpers: the exact bytes the caller receives, and
// the local console when the terminal is not known to speak ANSI.
#include "door/console.h"
#include "tests/support/harness.h"

#include <gtest/gtest.h>

namespace {

// Prints through the screen helpers and compares the captured bytes with exact expected strings.
// The caller's stream and the console are captured separately, so a test can also show that one of
// them stayed silent. The ANSI or BBS variable, set for a scope, selects escape sequences for the
// caller; captured(true) selects the local terminal instead. The captured object has to exist
// before the helper runs, and clear() drops earlier output between steps.
struct ColourTest : ::testing::Test {
    void SetUp() override { reset_globals(); }
};

TEST_F(ColourTest, SgrFormatsOfEveryTellingRow) {
    env_var ansi("ANSI", "ENABLED");
    struct row {
        int fore, back, blink;
        const char* lead;
        const char* trail;
    };
    // DOS and SGR number red and blue the other way round, so 4 becomes 31, and 9, which is 8 + 1,
    // becomes 1;34. A non-zero background gives a trailer that sets 40 and the background again
    // before the reset. The leading 0 is not regular: 9 on 1 has none, yet the same pair with
    // blink has it.
    const row rows[] = {
        {14, 0, 0, "\x1b[0;1;33m", "\x1b[0m"},
        {4, 0, 1, "\x1b[0;5;31m", "\x1b[0m"},
        {9, 0, 0, "\x1b[0;1;34m", "\x1b[0m"},
        {0, 0, 0, "\x1b[0;30m", "\x1b[0m"},
        {7, 0, 0, "\x1b[0m", "\x1b[0m"},
        {7, 0, 1, "\x1b[0;5m", "\x1b[0m"},
        {15, 0, 0, "\x1b[0;1m", "\x1b[0m"},
        {15, 0, 1, "\x1b[0;1;5m", "\x1b[0m"},
        {3, 5, 0, "\x1b[0;36;45m", "\x1b[40m\x1b[45m\x1b[0m"},
        {7, 3, 0, "\x1b[0;37;46m", "\x1b[40m\x1b[46m\x1b[0m"},
        {0, 6, 1, "\x1b[0;5;30;43m", "\x1b[40m\x1b[43m\x1b[0m"},
        {9, 1, 0, "\x1b[1;34;44m", "\x1b[40m\x1b[44m\x1b[0m"},
        {9, 1, 1, "\x1b[0;1;5;34;44m", "\x1b[40m\x1b[44m\x1b[0m"},
        {8, 2, 1, "\x1b[1;5;30;42m", "\x1b[40m\x1b[42m\x1b[0m"},
        {15, 4, 0, "\x1b[1;37;41m", "\x1b[40m\x1b[41m\x1b[0m"},
        {12, 7, 1, "\x1b[0;1;5;31;47m", "\x1b[40m\x1b[47m\x1b[0m"},
        {6, 0, 0, "\x1b[0;33m", "\x1b[0m"},
        {10, 0, 1, "\x1b[0;1;5;32m", "\x1b[0m"},
    };
    for (const row& r : rows) {
        captured c;
        prt(r.fore, r.back, r.blink, "Text");
        EXPECT_EQ(c.out(), std::string(r.lead) + "Text" + r.trail)
            << r.fore << "," << r.back << "," << r.blink;
        EXPECT_EQ(c.console(), "");
    }
}

TEST_F(ColourTest, OutOfRangeColoursWriteNothing) {
    env_var ansi("ANSI", "");
    // One value in each row is out of range: foregrounds run from 0 to 15, backgrounds from 0 to
    // 7, and blink is 0 or 1.
    const int bad[][3] = {{16, 0, 0}, {-1, 0, 0}, {7, 8, 0}, {7, -1, 0}, {7, 0, 2}, {7, 0, -1}};
    for (const auto& b : bad) {
        captured c;
        prt(b[0], b[1], b[2], "gone");
        EXPECT_EQ(c.out(), "") << b[0] << "," << b[1] << "," << b[2];
    }
}

TEST_F(ColourTest, TextIsNeverAFormat) {
    env_var ansi("BBS", "1"); // BBS alone also means ANSI
    captured c;
    prt(7, 0, 0, "100% %d %s");
    EXPECT_EQ(c.out(), "\x1b[0m100% %d %s\x1b[0m");
}

TEST_F(ColourTest, LongTextKeepsTheTrailer) {
    env_var ansi("ANSI", "");
    captured c;
    prt(12, 7, 1, std::string(600, 'x'));
    std::string out = c.out();
    // Lead and trailer take 14 bytes each, which leaves room for 483 of the 600 x's.
    EXPECT_EQ(out.size(), 511u);
    EXPECT_TRUE(out.ends_with("\x1b[40m\x1b[47m\x1b[0m"));
}

TEST_F(ColourTest, LocalConsoleTakesColoursAndLeavesStandardOutputAlone) {
    {
        captured c(true);
        prt(4, 0, 1, "SHARING ERROR!");
        // Blink 2 counts as blink here, though the caller's line refuses it.
        prt(7, 0, 2, "odd blink");
        prt(14, 8, 0, "x"); // the console keeps the low bits of a bad background
        EXPECT_EQ(c.out(), "");
        EXPECT_EQ(c.console(), "\x1b[0;5;31;40mSHARING ERROR!"
                               "\x1b[0;5;37;40modd blink"
                               "\x1b[0;1;33;40mx");
    }
    captured c(false); // standard error is a file: plain text
    prt(4, 0, 1, "SHARING ERROR!");
    EXPECT_EQ(c.console(), "SHARING ERROR!");
    EXPECT_EQ(c.out(), "");
}

TEST_F(ColourTest, AnsiTestFollowsTheEnvironment) {
    EXPECT_EQ(ansi_ok(), 0);
    {
        env_var bbs("BBS", "");
        EXPECT_EQ(ansi_ok(), 1);
    }
    EXPECT_EQ(ansi_ok(), 0);
    add_env();
    EXPECT_EQ(ansi_ok(), 1);
    EXPECT_STREQ(getenv("ANSI"), "ENABLED");
}

TEST_F(ColourTest, LineEndsCursorAndFields) {
    env_var ansi("ANSI", "");
    captured c;
    nl(0);
    nl(-3);
    EXPECT_EQ(c.out(), "");
    nl(2);
    EXPECT_EQ(c.out(), "\r\n\r\n");
    c.clear();
    goxy(18, 1);
    EXPECT_EQ(c.out(), "\x1b[1;18H");
    c.clear();
    mpl(30);
    EXPECT_EQ(c.out(), "\x1b[1;37;44m" + std::string(30, ' ') + "\x1b[30D");
}

TEST_F(ColourTest, LocalFieldReturnsToItsStart) {
    captured c(true);
    gotoxy(5, 3);
    c.clear();
    // The local field goes back by absolute position, row 3 column 5, not by a move to the left.
    mpl(4);
    EXPECT_EQ(c.console(), "\x1b[0;1;37;44m    \x1b[3;5H");
    EXPECT_EQ(c.out(), "");
}

TEST_F(ColourTest, CenterOnEightyColumns) {
    // The result is half of 80 minus the length, in signed arithmetic that rounds toward zero: 29
    // gives 51 / 2 = 25, 81 gives -1 / 2 = 0 and 82 gives -1. An unsigned subtraction would wrap
    // for texts longer than 80.
    const std::pair<size_t, int> cases[] = {{44, 18}, {0, 40},  {79, 0}, {80, 0},
                                            {81, 0},  {82, -1}, {29, 25}};
    for (const auto& [len, want] : cases) EXPECT_EQ(center(std::string(len, 'x')), want) << len;
}

TEST_F(ColourTest, OutsCutsAtTheWorkBuffer) {
    captured c;
    outs("%s", std::string(700, 'y').c_str());
    EXPECT_EQ(c.out(), std::string(511, 'y'));
}

} // namespace
