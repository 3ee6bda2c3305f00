// The command line: what each switch sets, and what ends the run at once.
#include "tests/support/harness.h"

#include <gtest/gtest.h>

namespace {

// What one run of parse_args leaves behind. cpath repeats o.cpath as a std::string, so that
// EXPECT_EQ compares text.
struct parsed {
    // -1 when the run goes on, 0 when help or the version ended it, 1 when an argument was
    // refused.
    int result;
    runopts o;
    std::string cpath;
    std::string out;
};

// Runs parse_args once from a fresh state. The globals are reset before the call and not after it,
// so a test can still ask ansi_ok() what the last parse did, while nothing leaks into the next
// row.
parsed parse(std::vector<std::string> words) {
    reset_globals();
    // Must come before the pointers are collected: an insert moves the strings and would leave
    // argv dangling.
    words.insert(words.begin(), "nuxainfo");
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    captured c;
    parsed p{};
    // argv has no null pointer at its end, so parse_args has to stop at the count.
    p.result = parse_args(static_cast<int>(argv.size()), argv.data(), p.o);
    p.cpath = p.o.cpath;
    p.out = c.out();
    return p;
}

TEST(Options, Defaults) {
    parsed p = parse({});
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.o.chain, "CHAIN.TXT");
    EXPECT_EQ(p.cpath, "");
    EXPECT_EQ(p.o.level + p.o.sysop + p.o.reader + p.o.maint, 0);
}

TEST(Options, Values) {
    struct row {
        std::vector<std::string> args;
        std::string cpath, chain;
        int level;
    };
    const row rows[] = {
        {{"/CC:\\WWIV\\"}, "C:\\WWIV", "CHAIN.TXT", 0},
        {{"/C"}, "", "CHAIN.TXT", 0},
        {{"/C\\"}, "", "CHAIN.TXT", 0},
        {{"-cD:\\BBS\\\\"}, "D:\\BBS\\", "CHAIN.TXT", 0},
        {{"/FD:\\BBS\\CHAIN.TXT"}, "", "D:\\BBS\\CHAIN.TXT", 0},
        {{"/F"}, "", "", 0},
        {{"/Fdoor\\"}, "", "door\\", 0},
        {{"/L255"}, "", "CHAIN.TXT", 255},
        {{"/L0"}, "", "CHAIN.TXT", 0},
        {{"/L-0"}, "", "CHAIN.TXT", 0},
        {{"/L+9"}, "", "CHAIN.TXT", 9},
        {{"/Lx"}, "", "CHAIN.TXT", 0},
        {{"/Lx300"}, "", "CHAIN.TXT", 0},
        {{"/L"}, "", "CHAIN.TXT", 0},
        {{"/L50\\"}, "", "CHAIN.TXT", 50},
        {{"-l 7"}, "", "CHAIN.TXT", 7},
        // A bare /C or /F before a switch, or before a name without a
        // further slash, keeps its meaning.
        {{"/C", "/R"}, "", "CHAIN.TXT", 0},
        {{"/C", "/Srv"}, "", "CHAIN.TXT", 0},
        {{"/F", "-L5"}, "", "", 5},
        {{"/C", "/"}, "", "CHAIN.TXT", 0},
        {{"/L10", "/L20", "/Cone", "/Ctwo"}, "two", "CHAIN.TXT", 20},
        {{"-Q", "/", "-", "/9", "/Z"}, "", "CHAIN.TXT", 0},
    };
    for (const row& r : rows) {
        parsed p = parse(r.args);
        // The label is the first word only, so a failure marked /C may belong to any of four rows.
        EXPECT_EQ(p.result, -1) << r.args[0];
        EXPECT_EQ(p.cpath, r.cpath) << r.args[0];
        EXPECT_EQ(p.o.chain, r.chain) << r.args[0];
        EXPECT_EQ(p.o.level, r.level) << r.args[0];
        EXPECT_EQ(p.out, "") << r.args[0];
    }
}

TEST(Options, Flags) {
    parsed p = parse({"/Sysop", "-r", "/M", "/a"});
    EXPECT_EQ(p.o.sysop, 1);
    EXPECT_EQ(p.o.reader, 1);
    EXPECT_EQ(p.o.maint, 1);
    // The ANSI switch is the one of the four that is read back from global state, not from
    // runopts.
    EXPECT_EQ(ansi_ok(), 1);
}

TEST(Options, RefusedArguments) {
    parsed bad = parse({"C:\\WWIV", "/H"});
    // 1 and not 0: the run ended at the first word and never got to the /H behind it.
    EXPECT_EQ(bad.result, 1);
    EXPECT_EQ(bad.out, "Switch not found 'C:\\WWIV'!\r\n");
    EXPECT_EQ(parse({""}).out, "Switch not found ''!\r\n");

    // 2 + 79 = 81 characters, one too many; the message quotes the first 80.
    std::string long_path = "/C" + std::string(79, 'x');
    parsed tl = parse({long_path});
    EXPECT_EQ(tl.result, 1);
    EXPECT_EQ(tl.cpath, ""); // never cut into a different path
    EXPECT_EQ(tl.out,
              "Argument longer than 80 characters '" + long_path.substr(0, 80) + "...'!\r\n");
    EXPECT_EQ(parse({"/C" + std::string(78, 'x')}).result, -1); // 80 fit
}

// A level that no user record holds, and a path typed after a space behind
// /C or /F, end the run before anything else is done.
TEST(Options, RefusedSwitches) {
    struct row {
        std::vector<std::string> args;
        std::string out;
    };
    // The range is checked on the full number: 65536 cut to 16 bits would pass as 0. A word after
    // a bare /C or /F counts as a path once it holds a further slash, and the message joins the
    // two as typed.
    const row rows[] = {
        {{"/L300"}, "Security level must be 0 to 255: '/L300'!\r\n"},
        {{"/L256"}, "Security level must be 0 to 255: '/L256'!\r\n"},
        {{"/L-1"}, "Security level must be 0 to 255: '/L-1'!\r\n"},
        {{"-l 65536"}, "Security level must be 0 to 255: '-l 65536'!\r\n"},
        {{"/L99999999999999999999"},
         "Security level must be 0 to 255: '/L99999999999999999999'!\r\n"},
        {{"/S", "/L90", "/L300", "/H"}, "Security level must be 0 to 255: '/L300'!\r\n"},
        {{"/C", "/mnt/bbs", "/R"},
         "Write the path right after /C, with no space: '/C/mnt/bbs'!\r\n"},
        {{"-c", "-x/y"}, "Write the path right after -c, with no space: '-c-x/y'!\r\n"},
        {{"/F", "/tmp/chain.txt"},
         "Write the path right after /F, with no space: '/F/tmp/chain.txt'!\r\n"},
        {{"/f", "//"}, "Write the path right after /f, with no space: '/f//'!\r\n"},
    };
    for (const row& r : rows) {
        parsed p = parse(r.args);
        EXPECT_EQ(p.result, 1) << r.args[0];
        EXPECT_EQ(p.out, r.out) << r.args[0];
        // /mnt/bbs read as a switch would be /M and set maint, and the /R behind it would set
        // reader.
        EXPECT_EQ(p.o.reader + p.o.maint, 0) << r.args[0]; // nothing after it was taken
    }
    // A value written right after the switch is the value, whatever follows.
    parsed p = parse({"/C/mnt/bbs", "/R"});
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.cpath, "/mnt/bbs");
    EXPECT_EQ(p.o.reader, 1);
}

TEST(Options, HelpEndsAfterWhatCameBefore) {
    parsed p = parse({"/A", "/Z", "-h", "bad"});
    // The word behind -h would have been refused with 1 if it had been read.
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(ansi_ok(), 1);
    EXPECT_TRUE(p.out.starts_with("\nNew User Help.\r\n"));
}

TEST(Options, LongOptions) {
    const std::string version = std::string("nuxainfo ") + NUXA_VERSION + "\n";
    struct row {
        std::vector<std::string> args;
        int result;
        std::string out; // the start of what is printed
        int ansi;        // whether the switches before took effect
    };
    // Long options are matched whole and in lower case, unlike the single letters, which work in
    // either case.
    const row rows[] = {
        {{"--help"}, 0, "\nNew User Help.\r\n", 0},
        {{"/A", "--help", "bad"}, 0, "\nNew User Help.\r\n", 1},
        {{"--version"}, 0, version, 0},
        {{"/A", "--version", "bad"}, 0, version, 1},
        // Anything else that starts with "--" is refused, in its turn.
        {{"--helpme"}, 1, "Option not found '--helpme'! See nuxainfo /H.\r\n", 0},
        {{"/A", "--Version", "/H"}, 1, "Option not found '--Version'! See nuxainfo /H.\r\n", 1},
        {{"--HELP"}, 1, "Option not found '--HELP'! See nuxainfo /H.\r\n", 0},
        {{"--"}, 1, "Option not found '--'! See nuxainfo /H.\r\n", 0},
        {{"/M", "--quiet=yes"}, 1, "Option not found '--quiet=yes'! See nuxainfo /H.\r\n", 0},
        // A single dash keeps its DOS rule: another letter is ignored.
        {{"-Q", "-", "-9"}, -1, "", 0},
    };
    for (const row& r : rows) {
        parsed p = parse(r.args);
        EXPECT_EQ(p.result, r.result) << r.args[0];
        EXPECT_TRUE(p.out.starts_with(r.out)) << r.args[0] << ": " << p.out;
        // Each string starts with the empty one, so a row that expects silence needs its own
        // check.
        if (r.out.empty()) {
            EXPECT_EQ(p.out, "") << r.args[0];
        }
        EXPECT_EQ(ansi_ok(), r.ansi) << r.args[0];
    }
    // The rows compare only the start; this shows that nothing follows the version line.
    EXPECT_EQ(parse({"--version"}).out, version);
}

} // namespace
