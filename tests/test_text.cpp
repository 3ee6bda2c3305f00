// Text helpers and DOS paths on a case-sensitive disk.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes a file of one byte. The tests here look only at names and kinds of files, never at the
// content.
void touch(const std::string& path) {
    bbs_write_file(path, "x");
}

TEST(Proper, CasesOfTheInterview) {
    // BBS, IBM and WWIV stay in capitals only behind a blank, so they turn into Bbs and Ibm at the
    // start of the text. The letter after a blank, a hyphen, Mc or O' is raised, but a blank in
    // the very first place does not count, and neither does the apostrophe in Rock'n'roll.
    const std::pair<const char*, const char*> cases[] = {
        {"ACME WIDGETS", "Acme Widgets"},
        {"JOHN MCDONALD", "John McDonald"},
        {"PAT O'BRIEN", "Pat O'Brien"},
        {"MY BBS", "My BBS"},
        {"BBS SYSOP", "Bbs Sysop"},
        {"SUPPORT FOR IBM", "Support For IBM"},
        {"IBM SUPPORT", "Ibm Support"},
        {"THE WWIV BOARD", "The WWIV Board"},
        {"MY PC-BOARD", "My PC-Board"},
        {"A TAG LINE", "A TAG Line"},
        {"NEW-AGE MUSIC", "New-Age Music"},
        {"ROCK'N'ROLL", "Rock'n'roll"},
        {"3D ARTIST", "3d Artist"},
        {" HELLO WORLD", " hello World"},
        {"DR MC", "Dr Mc"},
        {"", ""},
        {"X", "X"},
        {"MC", "Mc"},
        {"JO O'", "Jo O'"},
        {"AL MC DONALD", "Al Mc donald"}, // the blank behind a prefix is no separator
        {"THE TAG", "The Tag"},           // "tag" only before a blank
        {"BIG  GAP", "Big  Gap"},
        {"\xE9T\xC9 TIME", "\xE9t\xC9 Time"}, // bytes above 127 stay as they are
    };
    for (const auto& [in, want] : cases) {
        char buf[31];
        settext(buf, in);
        proper(buf);
        EXPECT_STREQ(buf, want) << "proper(\"" << in << "\")";
    }
}

TEST(Proper, FullFieldWithoutTerminatorStaysInside) {
    char buf[5] = {'A', 'B', ' ', 'C', 'D'}; // no NUL: the field's size bounds it
    proper(buf);
    // Built with its length, because a comparison up to a NUL would run past the field.
    EXPECT_EQ(std::string(buf, 5), "Ab Cd");
}

TEST(Allcaps, CopiesIntoItsOwnBuffer) {
    std::string arg = "c:\\wwiv";
    const char* first = allcaps(arg);
    // Has to be checked before the second call, which overwrites the text that first points to.
    EXPECT_STREQ(first, "C:\\WWIV");
    EXPECT_EQ(arg, "c:\\wwiv");
    const char* second = allcaps("data\\");
    // Compares the two addresses, not the texts.
    EXPECT_EQ(first, second); // the same static buffer, overwritten
    EXPECT_STREQ(second, "DATA\\");
}

TEST(Numval, ReadsLikeAConversionToLong) {
    // The number is first held within a 32-bit long, then its low 16 bits are taken as a signed
    // value. 65535 is FFFF hex and gives -1; 4294967296 is held at 7FFFFFFF, whose low half gives
    // -1 too; -99999999999 is held at 80000000, whose low half is 0.
    const std::pair<const char*, int> cases[] = {
        {"12", 12},        {"  -7", -7},        {"+3x", 3},          {"x3", 0},
        {"", 0},           {"300", 300},        {"\t\n 5", 5},       {"65535", -1},
        {"32768", -32768}, {"99999999999", -1}, {"-99999999999", 0}, {"4294967296", -1},
        {"1 2", 1},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(numval(in), want) << "numval(\"" << in << "\")";
}

TEST(DosPath, FindsFilesWhateverTheCase) {
    scratch s(true);
    mkdir("srv", 0777);
    mkdir("srv/bbs", 0777);
    mkdir("srv/bbs/data", 0777);
    touch("srv/bbs/data/user.lst");
    // Each part of the path is looked up in turn. After a part that is not found the rest stays as
    // given, with only the backslashes turned, and "." and ".." are kept, not resolved.
    const std::pair<std::string, std::string> cases[] = {
        {"SRV\\BBS\\DATA\\USER.LST", "srv/bbs/data/user.lst"},
        {"srv/Bbs/DATA/user.LST", "srv/bbs/data/user.lst"},
        {"SRV\\BBS\\DATA\\NUXADATA.DAT", "srv/bbs/data/NUXADATA.DAT"}, // new: name as given
        {"SRV\\BBS\\DATA\\", "srv/bbs/data/"},
        {"SRV\\.\\BBS\\..\\BBS\\DATA", "srv/./bbs/../bbs/data"},
        {"NOWHERE\\USER.LST", "NOWHERE/USER.LST"},
    };
    for (const auto& [dos, want] : cases) EXPECT_EQ(dos_path(dos), want) << dos;
    // A drive letter stands for the root.
    std::string abs = s.path();
    // Copied into a string, since allcaps returns its shared buffer.
    std::string upper = allcaps(abs);
    EXPECT_EQ(dos_path("C:" + upper + "\\SRV\\BBS\\DATA\\USER.LST"),
              abs + "/srv/bbs/data/user.lst");
    EXPECT_EQ(dos_path("c:\\"), "/");
}

TEST(DosPath, SeveralMatchesChooseTheSmallestName) {
    scratch s(true);
    touch("User.lst");
    touch("user.LST");
    touch("uSer.lst");
    EXPECT_EQ(dos_path("USER.LST"), "User.lst"); // byte-wise smallest
    // The exact name first, also among the names of a directory already
    // scanned.
    mkdir("data", 0777);
    touch("data/User.lst");
    touch("data/USER.LST");
    touch("data/user.lst");
    // USER.LST sorts before user.lst, so picking the smallest name would give the wrong file here.
    EXPECT_EQ(dos_path("DATA/user.lst"), "data/user.lst"); // not the smallest: exact
    EXPECT_EQ(dos_path("DATA/user.lst"), "data/user.lst"); // the same from the names kept
    EXPECT_EQ(dos_path("DATA/User.LST"), "data/USER.LST"); // no exact name: the smallest
}

// What was found is kept, but a file or directory that has moved since, or
// another working directory, is found as it is now.
TEST(DosPath, FoundAgainAfterAMove) {
    scratch s(true);
    mkdir("srv", 0777);
    mkdir("srv/data", 0777);
    touch("srv/data/user.lst");
    // Closes what it opens, so no descriptor or lock is left to disturb the next step.
    auto opens = [](const std::string& p) {
        int h = dos_open(p, dos_rdonly, 0, 0, no_wait()).fd;
        if (h >= 0) dos_close(h);
        return h >= 0;
    };
    EXPECT_EQ(exist("SRV\\DATA\\USER.LST"), 1);
    EXPECT_TRUE(opens("SRV\\DATA\\USER.LST"));
    ASSERT_EQ(rename("srv/data", "srv/Data"), 0);
    // exist, opens and dos_exists each get a turn at being the first to meet a move, because the
    // first call could refresh what was kept and hide a stale answer from the others.
    EXPECT_EQ(exist("SRV\\DATA\\USER.LST"), 1);
    ASSERT_EQ(rename("srv/Data", "srv/dATA"), 0);
    EXPECT_TRUE(opens("SRV\\DATA\\USER.LST"));
    EXPECT_EQ(dos_path("SRV\\DATA\\USER.LST"), "srv/dATA/user.lst");
    ASSERT_EQ(rename("srv/dATA/user.lst", "srv/dATA/User.Lst"), 0);
    EXPECT_TRUE(dos_exists("SRV\\DATA\\USER.LST"));
    EXPECT_TRUE(opens("SRV\\DATA\\USER.LST"));
    unlink("srv/dATA/User.Lst");
    EXPECT_EQ(exist("SRV\\DATA\\USER.LST"), 0);
    EXPECT_FALSE(opens("SRV\\DATA\\USER.LST"));

    // The same relative path in another directory.
    scratch other(true);
    // Spelled differently from the first tree, so a path remembered from there would not lead to
    // this file.
    mkdir("SRV", 0777);
    mkdir("SRV/data", 0777);
    touch("SRV/data/USER.lst");
    EXPECT_EQ(exist("SRV\\DATA\\USER.LST"), 1);
    EXPECT_TRUE(opens("SRV\\DATA\\USER.LST"));
    EXPECT_EQ(dos_path("SRV\\DATA\\USER.LST"), "SRV/data/USER.lst");
}

TEST(Exist, RegularFilesOnly) {
    scratch s(true);
    mkdir("dir", 0777);
    touch("plain.dat");
    touch(".hidden");
    touch("readonly.dat");
    // Being there is what counts, not being writable.
    chmod("readonly.dat", 0444);
    symlink("plain.dat", "link.dat");
    symlink("dir", "dirlink");
    mkfifo("pipe.dat", 0666);
    // Links are judged by what they point to. D* matches dir and dirlink, yet gives 0 because
    // neither is a regular file.
    const std::pair<const char*, int> cases[] = {
        {"PLAIN.DAT", 1}, {"plain.dat", 1}, {".HIDDEN", 1}, {"READONLY.DAT", 1},
        {"LINK.DAT", 1},  {"DIR", 0},       {"DIRLINK", 0}, {"PIPE.DAT", 0},
        {"MISSING", 0},   {"", 0},          {"P*.DAT", 1},  {"PL?IN.*", 1},
        {"*.TXT", 0},     {"D*", 0},        {"*", 1},       {"PLAIN.DA", 0},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(exist(name), want) << name;
}

TEST(HostPath, FallsBackUnderUpperCaseCpath) {
    scratch s(true);
    reset_globals();
    mkdir("bbs", 0777);
    mkdir("bbs/data", 0777);
    touch("bbs/data/user.lst");
    bbs_paths b;
    b.cpath = s.path() + "/bbs";
    std::string up = allcaps(s.path() + "/bbs");
    // There is no DATA in the working directory yet, so the answer lies under cpath. It comes back
    // in capitals with DOS separators, and the real spelling is found only when the path is used,
    // as the next check shows.
    EXPECT_EQ(host_path(b, "DATA\\", "USER.LST", false), up + "\\DATA\\USER.LST");
    EXPECT_EQ(exist(host_path(b, "DATA\\", "USER.LST", false)), 1);
    touch("bbs/data/here.dat");
    mkdir("DATA", 0777);
    touch("DATA/HERE.DAT");
    // The file now exists in both places, and the one below the working directory wins.
    EXPECT_EQ(host_path(b, "DATA\\", "HERE.DAT", false), "DATA\\HERE.DAT");
    b.cpath.clear();
    EXPECT_EQ(host_path(b, "DATA\\", "NONE.DAT", false), "DATA\\NONE.DAT"); // never under the root
    EXPECT_EQ(host_path(b, "DATA\\", "NONE.DAT", true), "DATA\\NONE.DAT");
}

} // namespace
