// The DOS character table against the system's own converter, and text
// shown as UTF-8 only where the screen takes it.
#include "door/console.h"
#include "platform/cp437.h"
#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace {

struct Cp437Test : ::testing::Test {
    void SetUp() override { reset_globals(); }
    void TearDown() override { screen_utf8(false); }
};

std::string iconv_utf8(unsigned char b) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    char in = static_cast<char>(b), out[8];
    char *ip = &in, *op = out;
    size_t il = 1, ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? "" : std::string(out, static_cast<size_t>(op - out));
}

TEST_F(Cp437Test, TableAgreesWithTheSystemsConverter) {
    if (iconv_utf8(0x82).empty()) GTEST_SKIP() << "this system's iconv has no IBM437";
    for (int b = 0x80; b <= 0xFF; ++b) {
        auto byte = static_cast<unsigned char>(b);
        EXPECT_EQ(utf8(cp437_char(byte)), iconv_utf8(byte)) << std::hex << b;
        EXPECT_EQ(cp437_byte(cp437_char(byte)), b) << std::hex << b;
    }
    EXPECT_EQ(cp437_byte(U'\u263A'), -1); // the smiling face of byte 1 is no key
    EXPECT_EQ(cp437_byte(U'\u2302'), -1); // nor the house of 127
    EXPECT_EQ(cp437_byte(U'\u20AC'), -1); // the euro came after CP437
    EXPECT_EQ(cp437_byte(U'A'), -1);
}

TEST_F(Cp437Test, ShownAsUtf8OnlyOnAUtf8Screen) {
    env_var ansi("ANSI", "ENABLED");
    const std::string text = "Caf\x82 \xc9\xcd\xbb";
    {
        captured c;
        prt(14, 0, 0, text);
        EXPECT_EQ(c.out(), "\x1b[0;1;33m" + text + "\x1b[0m"); // the caller's line: as stored
    }
    screen_utf8(true);
    captured c;
    prt(14, 0, 0, text);
    outc('\x9c');
    EXPECT_EQ(c.out(), "\x1b[0;1;33mCaf\xc3\xa9 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\x1b[0m"
                       "\xc2\xa3");
}

TEST_F(Cp437Test, LocalConsoleCountsCellsNotBytes) {
    screen_utf8(true);
    captured c(true);
    prt(7, 0, 0, "Caf\x82");
    EXPECT_EQ(c.console(), "\x1b[0;37;40mCaf\xc3\xa9");
    EXPECT_EQ(wherex(), 5);
    cputs("/srv/bbs/caf\xc3\xa9"); // a path is the system's bytes, shown as they are
    EXPECT_EQ(c.console(), "\x1b[0;37;40mCaf\xc3\xa9/srv/bbs/caf\xc3\xa9");
    EXPECT_EQ(wherex(), 18);
}

// A stored text on each kind of screen: never a control byte, and the
// letters 0x80 to 0x9F never raw on a local terminal that is not UTF-8.
TEST_F(Cp437Test, StoredTextIsNeverAControl) {
    const std::string stored = "a\x1b]0;t\x07\x7f\x82\x9b\xc9";
    struct row {
        const char* screen;
        bool utf8, local_terminal;
        std::string shown;
    };
    const row rows[] = {
        {"caller's line", false, false, "a?]0;t??\x82\x9b\xc9"},
        {"local terminal, C locale", false, true, "a?]0;t????\xc9"},
        {"UTF-8 terminal", true, false,
         "a\xe2\x86\x90]0;t\xe2\x80\xa2\xe2\x8c\x82\xc3\xa9\xc2\xa2\xe2\x95\x94"},
    };
    for (const row& r : rows)
        EXPECT_EQ(cp437_stored(stored, r.utf8, r.local_terminal), r.shown) << r.screen;
}

} // namespace
