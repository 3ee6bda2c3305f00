// The real program's start: help and switches, the host files it needs, and
// several nodes starting at once.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string help_text =
    "\nNew User Help.\r\n"
    "Switches:\r\n\n"
    "/A or -A      : Ansi is enabled vice normal screen writes.\r\n"
    "/Csss or -Csss: Path to CONFIG.DAT file. Default is current directory.\r\n"
    "/Fsss or -Fsss: CHAIN drop file name and path. CHAIN.TXT is the default.\r\n"
    "              : Write the path right after /C or /F, with no space.\r\n"
    "/R or -R      : Accesses the Reader.\r\n"
    "/S or -S      : Allow for Sysop Question.\r\n"
    "/Lxxx or -Lxxx: Security level if Sysop.\r\n"
    "/M or -M      : Runs the Maintenance procedure.\r\n"
    "--quiet       : With /M, nothing is shown unless it fails.\r\n"
    "--version     : The program's name and version.\r\n"
    "/H or -H      : Command Line Help.\r\n\n"
    "End of help.\r\n";

struct run_result {
    int status;
    std::string out, err;
};

run_result run(const launch& how) {
    program p(how);
    int st = p.wait();
    return {st, p.out(), p.err()};
}

TEST(Startup, HelpAndSwitchErrors) {
    scratch dir;
    launch s;
    s.cwd = dir.path();
    s.pipe = true;
    const std::tuple<std::vector<std::string>, int, std::string> cases[] = {
        {{"/H"}, 0, help_text},
        {{"-h"}, 0, help_text},
        {{"/Z", "/H"}, 0, help_text},
        {{"--help"}, 0, help_text},
        {{"--version", "/H"}, 0, std::string("nuxainfo ") + NUXA_VERSION + "\n"},
        {{"--quite", "/H"}, 1, "Option not found '--quite'! See nuxainfo /H.\r\n"},
        {{"/H", "--quite"}, 0, help_text},
        {{"bad", "/H"}, 1, "Switch not found 'bad'!\r\n"},
        {{"C:\\WWIV"}, 1, "Switch not found 'C:\\WWIV'!\r\n"},
        {{"/L300", "/H"}, 1, "Security level must be 0 to 255: '/L300'!\r\n"},
        {{"-l-1"}, 1, "Security level must be 0 to 255: '-l-1'!\r\n"},
        {{"/C", "/mnt/bbs", "/H"},
         1,
         "Write the path right after /C, with no space: '/C/mnt/bbs'!\r\n"},
        {{"-F", "-x/chain.txt"},
         1,
         "Write the path right after -F, with no space: '-F-x/chain.txt'!\r\n"},
    };
    for (const auto& [args, status, out] : cases) {
        s.args = args;
        run_result r = run(s);
        EXPECT_EQ(r.status, status) << args[0];
        EXPECT_EQ(r.out, out) << args[0];
    }
}

// In a BBS directory too, a path typed after a space behind /C and a level
// that no user record holds end the run before any file is touched (the M
// of /mnt would run maintenance, the S of /srv ask the sysop question);
// a bare /C, /L0, /Lx and a bare /L still start the interview.
TEST(Startup, SwitchesThatWouldBiteEndTheRunAtOnce) {
    e2e_bbs b;
    b.write();
    // Maintenance would drop the second answer.
    bbs_write_answers(b.data("nuxadata.dat"),
                      {bbs_answer(2, "JOHN SMITH", "John Smith"), bbs_answer(9, "GONE", "Gone")});
    const std::string answers = bbs_read_file(b.data("nuxadata.dat"));
    const std::string log = b.log();
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"/C", "/mnt/bbs", "/R"},
         "Write the path right after /C, with no space: '/C/mnt/bbs'!\r\n"},
        {{"/S", "/L90", "/C", "/srv/bbs"},
         "Write the path right after /C, with no space: '/C/srv/bbs'!\r\n"},
        {{"/S", "/L300"}, "Security level must be 0 to 255: '/L300'!\r\n"},
        {{"/S", "/L-1"}, "Security level must be 0 to 255: '/L-1'!\r\n"},
        // A crontab's typing error: maintenance would drop the second answer.
        {{"/C" + b.dir.path(), "/M", "--quite"},
         "Option not found '--quite'! See nuxainfo /H.\r\n"},
        {{"/M", "--", "--quiet"}, "Option not found '--'! See nuxainfo /H.\r\n"},
    };
    for (const auto& [args, says] : refused) {
        launch s = b.run(args);
        s.pipe = true;
        run_result r = run(s);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.out, says);
        EXPECT_EQ(r.err, "") << args.back();
        EXPECT_EQ(bbs_read_file(b.data("nuxadata.dat")), answers) << args.back();
        EXPECT_EQ(b.log(), log) << args.back();
    }
    const std::vector<std::vector<std::string>> accepted = {
        {"/C"}, {"/C", "/L0"}, {"/S", "/L"}, {"/S", "/Lx"}, {"/C", "/S"}};
    for (const auto& args : accepted) {
        program p(b.run(args));
        EXPECT_TRUE(p.expect("Your Occupation")) << args.back();
    }
}

TEST(Startup, HostFilesThatAreMissing) {
    e2e_bbs b;
    b.write();
    std::string upper = allcaps(b.dir.path());
    // After the message, the local console names the path tried and why.
    auto why = [](const std::string& path) {
        return "\r\n" + path + ": No such file or directory\r\n";
    };

    // CONFIG.DAT, with and without /C; nothing else is read first. The
    // local console names the 5.x host's config.json too.
    unlink((b.dir / "chain.txt").c_str());
    rename((b.dir / "config.dat").c_str(), (b.dir / "config.bak").c_str());
    const std::string no_json = b.dir / "config.json: No such file or directory\r\n";
    run_result r = run(b.run());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "CONFIG.DAT NOT FOUND!" + why(b.dir / "CONFIG.DAT") + no_json);
    r = run(b.run({"/C" + b.dir.path() + "\\"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, upper + "\\CONFIG.DAT NOT FOUND!" + why(b.dir / "CONFIG.DAT") + no_json);
    // In colour on the caller's line when the terminal speaks ANSI.
    launch ansi = b.run();
    ansi.env = {{"ANSI", "1"}};
    r = run(ansi);
    EXPECT_EQ(r.out, "\x1b[0;5;31mCONFIG.DAT NOT FOUND!\x1b[0m");
    EXPECT_EQ(r.err, b.dir / "CONFIG.DAT: No such file or directory\r\n" + no_json);
    rename((b.dir / "config.bak").c_str(), (b.dir / "config.dat").c_str());

    // STATUS.DAT at neither path: the message names the fallback, which
    // without /C starts in the current directory.
    rename(b.data("status.dat").c_str(), (b.dir / "status.bak").c_str());
    r = run(b.run());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DATA\\STATUS.DAT NOT FOUND!" + why(b.dir / "data/STATUS.DAT"));
    rename((b.dir / "status.bak").c_str(), b.data("status.dat").c_str());

    // The drop file.
    r = run(b.run());
    EXPECT_EQ(r.status, 1);
    // The console says how a sysop at a shell gives the door one.
    const std::string hint =
        "The BBS writes the drop file before it starts the door. From a shell, give the\r\n"
        "door a drop file of your own with /F (see EXAMPLES in man nuxainfo).\r\n";
    EXPECT_EQ(r.err, "Can't Open 'CHAIN.TXT'!" + why(b.dir / "CHAIN.TXT") + hint);
    r = run(b.run({"/Fdoor\\chain.txt"}));
    EXPECT_EQ(r.err, "Can't Open 'door\\chain.txt'!" + why(b.dir / "door/chain.txt") + hint);

    // The user list, at the first use.
    b.write();
    unlink(b.data("user.lst").c_str());
    r = run(b.run());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "User List not found!" + why(b.dir / "data/USER.LST"));
    EXPECT_EQ(r.out, "\r\n");
}

TEST(Startup, StatusFoundUnderCpathFromElsewhere) {
    e2e_bbs b;
    b.write();
    scratch elsewhere;
    bbs_write_file(elsewhere / "chain.txt", bbs_read_file(b.dir / "chain.txt"));
    launch s = b.run({"/C" + b.dir.path()});
    s.cwd = elsewhere.path();
    program p(s);
    EXPECT_TRUE(p.expect("Your Occupation"));
}

TEST(Startup, ShortHostFilesAreReadAsFarAsTheyGo) {
    e2e_bbs b;
    b.write();
    std::string cfg = bbs_read_file(b.dir / "config.dat");
    bbs_write_file(b.dir / "config.dat", cfg.substr(0, 150)); // no data directory name
    program p(b.run());
    EXPECT_EQ(p.wait(), 1); // the data directory name is missing: no STATUS.DAT
    EXPECT_EQ(p.err(),
              "STATUS.DAT NOT FOUND!\r\n" + b.dir / "STATUS.DAT: No such file or directory\r\n");
}

// Start-up reads the host's records under a read lock, so nodes starting
// together never keep each other out, and a node that meets the host
// writing CONFIG.DAT waits for it instead of failing.
TEST(Startup, NodesStartWhileOthersHoldTheHostFiles) {
    e2e_bbs b;
    b.write();
    {
        // Another node is reading both records for the whole time.
        holder config(b.dir / "config.dat", dos_denywrite);
        holder status(b.data("status.dat"), dos_denywrite);
        program one(b.run()), two(b.run());
        EXPECT_TRUE(one.expect("Your Occupation"));
        EXPECT_TRUE(two.expect("Your Occupation"));
        EXPECT_EQ(one.err() + two.err(), "");
    }
    {
        // The host holds CONFIG.DAT for writing a little while (well inside
        // the open's patience) as both nodes start.
        holder host(b.dir / "config.dat", dos_denyall, 200);
        program one(b.run()), two(b.run());
        EXPECT_TRUE(one.expect("Your Occupation"));
        EXPECT_TRUE(two.expect("Your Occupation"));
        EXPECT_EQ(one.err() + two.err(), "");
    }
}

} // namespace
