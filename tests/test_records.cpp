// Record layouts: the numbers sit little-endian at their offsets, and the
// fields that the door changes change only their own bytes.
#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// Checks that the record structs can be copied byte for byte to and from a file image. Numbers are
// tested in both directions: bytes put into an image are read through the struct, and values set
// in the struct are looked up as bytes. Random contents with a fixed seed then show that setting
// one flag leaves the other bytes alone, the same way on each run.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

TEST(Records, NumbersAreLittleEndianAtTheirOffsets) {
    std::string image(sizeof(configrec), '\0');
    image[5313] = 0x00;
    image[5314] = 0x04; // userreclen 1024
    image[980] = 0x40;  // sysconfig: print the log
    image[981] = 0x01;
    configrec c;
    std::memcpy(&c, image.data(), sizeof c);
    EXPECT_EQ(c.userreclen, 1024);
    EXPECT_EQ(c.sysconfig, 0x0140);

    userrec u{};
    // Four different bytes, so that any wrong order shows: the lowest, 04, comes first.
    u.sysstatus = 0x01020304u;
    const auto* b = reinterpret_cast<const unsigned char*>(&u);
    EXPECT_EQ(b[800], 0x04);
    EXPECT_EQ(b[803], 0x01);
    u.gold = 1.5f;
    EXPECT_EQ(b[888 + 3], 0x3f); // IEEE single 1.5 = 0x3fc00000
    EXPECT_EQ(b[888 + 2], 0xc0);

    nuxarec n{};
    // In 16 bits -2 is 0xfffe, stored as fe ff.
    n.number = -2;
    const auto* nb = reinterpret_cast<const unsigned char*>(&n);
    EXPECT_EQ(nb[52], 0xfe);
    EXPECT_EQ(nb[53], 0xff);
    EXPECT_EQ(static_cast<int>(n.number), -2);
}

TEST(Records, SmwFlagChangesOnlyItsByte) {
    std::string image = random_bytes(sizeof(userrec), 7);
    userrec u;
    std::memcpy(&u, image.data(), sizeof u);
    u.sysstatus = u.sysstatus | sysstatus_smw;
    std::string after(reinterpret_cast<const char*>(&u), sizeof u);
    for (size_t i = 0; i < sizeof u; ++i)
        if (i != 800) {
            EXPECT_EQ(after[i], image[i]) << "byte " << i;
        }
    // The old bits of the byte must survive beside the new 0x20.
    EXPECT_EQ(static_cast<unsigned char>(after[800]),
              static_cast<unsigned char>(image[800]) | 0x20);
}

TEST(Records, TextFieldsKeepTheirTerminator) {
    char f[5];
    settext(f, "toolong");
    // Five bytes hold four characters and the NUL.
    EXPECT_EQ(std::string(f, 5), std::string("tool\0", 5));
    EXPECT_EQ(gettext(f), "tool");
    char full[3] = {'a', 'b', 'c'};
    EXPECT_EQ(gettext(full), "abc"); // never reads past the field
}

} // namespace
