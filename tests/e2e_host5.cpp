// The door under a 5.x host as that host is installed on Linux: its
// configuration in config.json (directories without a trailing separator,
// no CONFIG.DAT), its files in lower case, a drop file of 37 lines in
// e/<node>/temp, the day's log in the host's case; and what the DOS layout
// keeps where the two differ.
#include "tests/support/harness.h"

#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string raised = "   Nuxa Info raised John Smith #2's security level,\r\n"
                           "   because they are a Sysop\r\n";

// The names in a directory, sorted.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> v;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string n = e->d_name; n != "." && n != "..") v.push_back(n);
        closedir(d);
    }
    std::sort(v.begin(), v.end());
    return v;
}

struct run_result {
    int status;
    std::string out, err;
};

// The raise interview of JOHN SMITH (level 50) with /S /L90.
run_result raise(const e2e_bbs& b, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"/S", "/L90"};
    args.insert(args.end(), more.begin(), more.end());
    launch s = b.run(args);
    s.pipe = true;
    program p(s);
    p.send(raise_interview);
    int st = p.wait();
    return {st, p.out(), p.err()};
}

run_result run(const launch& how) {
    program p(how);
    int st = p.wait();
    return {st, p.out(), p.err()};
}

std::string gfiles(const e2e_bbs& b) {
    return bbs_dir(b.setup, b.setup.gfilesdir);
}

// The call as the host makes it: the first of the day (no log yet), an ANSI
// caller whose drop file has the host's long lines before the ANSI flag.
TEST(Host5, ACallThroughTheHost) {
    e2e_bbs b;
    bbs_use_v5(b.setup);
    b.setup.daylog = false;
    b.chain.ansi = true;
    b.write();
    ASSERT_EQ(bbs_chain_lines(b.setup, b.chain).size(), 37u);
    const std::string status = bbs_read_file(b.data("status.dat"));
    ASSERT_EQ(status.size(), 151u);

    run_result r = raise(b);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The ANSI flag of line 14 was read as such: no line was taken for two.
    EXPECT_NE(r.out.find("\x1b[2J"), std::string::npos);
    ASSERT_EQ(b.answers().size(), 1u);
    EXPECT_EQ(std::string(b.answers()[0].alias), "JOHN SMITH");
    EXPECT_EQ(b.answers()[0].sl, 90);
    EXPECT_EQ(b.user(2).sl, 90);
    EXPECT_EQ(b.user(2).dsl, 90);
    EXPECT_EQ(b.messages().size(), 2u);
    // The day's log in the host's case, where its log viewer shows it.
    EXPECT_EQ(names(gfiles(b)), std::vector<std::string>{"940315.log"});
    EXPECT_EQ(b.log(), raised);
    // The host's files written in place, none created; the door's own
    // under their names.
    EXPECT_EQ(names(bbs_dir(b.setup, "data")),
              (std::vector<std::string>{"NUXADATA.DAT", "NUXADATA.LCK", "smw.dat", "status.dat",
                                        "user.lst"}));
    EXPECT_EQ(names(b.dir.path()),
              (std::vector<std::string>{"config.json", "data", "e", "gfiles"}));
    EXPECT_EQ(bbs_read_file(b.data("status.dat")), status);
}

// The sysop from a shell, with /C from another directory, and the reader and
// maintenance on the host's data.
TEST(Host5, TheSysopsToolsOnTheHostsData) {
    e2e_bbs b;
    bbs_use_v5(b.setup);
    b.write();
    scratch elsewhere;
    launch s = b.run({"/C" + b.dir.path(), "/S", "/L90"});
    s.cwd = elsewhere.path();
    s.pipe = true;
    {
        program p(s);
        p.send(raise_interview);
        ASSERT_EQ(p.wait(), 0) << p.err();
    }
    EXPECT_EQ(b.user(2).sl, 90);
    EXPECT_EQ(b.log(), raised);
    EXPECT_EQ(names(elsewhere.path()), std::vector<std::string>{});

    std::vector<nuxarec> recs = b.answers();
    ASSERT_EQ(recs.size(), 1u);
    recs.push_back(bbs_answer(9, "GONE", "Gone Away"));
    recs.push_back(bbs_answer(3, "MARY-JANE", "Mary Jane"));
    bbs_write_answers(b.data("NUXADATA.DAT"), recs);
    launch m = b.run({"/M"});
    m.pipe = true;
    run_result r = run(m);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(b.answers().size(), 2u);
    EXPECT_EQ(b.answers()[0].number, 2);
    EXPECT_EQ(b.answers()[1].number, 3);

    b.chain = {1, "THE SYSOP", "Sam Sysop", 255, true, false, true, false};
    bbs_write_chain(bbs_chain_path(b.setup), b.setup, b.chain);
    program reader(b.run({"/R"}));
    ASSERT_TRUE(reader.expect("(Q)uit"));
    EXPECT_NE(reader.out().find("JOHN SMITH"), std::string::npos);
    reader.send("Dy");
    ASSERT_TRUE(reader.expect("MARY-JANE"));
    reader.send("Q");
    EXPECT_EQ(reader.wait(), 0);
    EXPECT_EQ(b.answers()[0].number, 0);
}

// A CONFIG.DAT that the host's converter left once, with directories of its
// own, is not used while config.json holds the configuration: nothing it
// names is read or written.
TEST(Host5, ConfigDatBesideConfigJsonIsNotUsed) {
    e2e_bbs b;
    bbs_use_v5(b.setup);
    b.setup.daylog = false;
    b.write();
    bbs_setup old = b.setup;
    old.layout = bbs_layout::dos;
    old.datadir = "OLD\\";
    old.gfilesdir = "OLDG\\";
    old.userreclen = 700;
    old.users[1].name = "SOMEONE ELSE";
    bbs_write(old);
    std::string before;
    for (const char* f : {"old/status.dat", "old/user.lst", "old/smw.dat", "oldg/940315.log"})
        before += bbs_read_file(b.dir / f);

    run_result r = raise(b);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.user(2).sl, 90);
    EXPECT_EQ(b.answers().size(), 1u);
    EXPECT_EQ(b.log(), raised);
    std::string after;
    for (const char* f : {"old/status.dat", "old/user.lst", "old/smw.dat", "oldg/940315.log"})
        after += bbs_read_file(b.dir / f);
    EXPECT_EQ(after, before);
    EXPECT_EQ(names(b.dir / "old"),
              (std::vector<std::string>{"smw.dat", "status.dat", "user.lst"}));
}

// A config.json that is not the host's, and no CONFIG.DAT: the door stops
// before anything is read, and the local console names both files and what
// config.json lacks. A FIFO there is never waited on.
TEST(Host5, ConfigJsonThatIsNotTheHostsIsTold) {
    const std::string no_datadir =
        R"({"config": {"gfilesdir": "gfiles", "userreclen": 1024, "sysconfig": 0}})";
    const std::pair<std::function<void(const std::string&)>, std::string> cases[] = {
        {[&](const std::string& p) { bbs_write_file(p, no_datadir); }, "config.datadir is missing"},
        {[](const std::string& p) { bbs_write_file(p, "{\"config\": {\"datadir\": \"data\","); },
         "does not parse as JSON (byte 31)"},
        {[](const std::string& p) { bbs_write_file(p, std::string(1 << 20, ' ') + "{} "); },
         "1048579 bytes, more than the 1048576 such a file may have; not read"},
        {[](const std::string& p) { mkfifo(p.c_str(), 0666); },
         "not a regular file but a FIFO; not read"},
    };
    for (const auto& [make, why] : cases) {
        e2e_bbs b;
        bbs_use_v5(b.setup);
        b.write();
        unlink((b.dir / "config.json").c_str());
        make(b.dir / "config.json");
        const std::string told = b.dir / "CONFIG.DAT: No such file or directory\r\n" +
                                 b.dir / "config.json: not a host configuration: " + why + "\r\n";
        run_result r = run(b.run());
        EXPECT_EQ(r.status, 1) << why;
        EXPECT_EQ(r.err, "CONFIG.DAT NOT FOUND!\r\n" + told) << why;
        // With /C, as the sysop starts it from elsewhere.
        scratch elsewhere;
        launch s = b.run({"/C" + b.dir.path()});
        s.cwd = elsewhere.path();
        r = run(s);
        EXPECT_EQ(r.status, 1) << why;
        EXPECT_EQ(r.err, std::string(allcaps(b.dir.path())) + "\\CONFIG.DAT NOT FOUND!\r\n" + told)
            << why;
        EXPECT_EQ(names(b.dir / "data"),
                  (std::vector<std::string>{"smw.dat", "status.dat", "user.lst"}));
    }
}

// Beside a CONFIG.DAT, a config.json that is not a host's (another
// program's, or one that lacks the fields, or is no file at all) changes
// nothing: the same screens, the same files.
TEST(Host5, ConfigJsonThatIsNotTheHostsBesideConfigDatChangesNothing) {
    e2e_bbs plain;
    plain.write();
    const run_result want = raise(plain);
    ASSERT_EQ(want.status, 0) << want.err;
    const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
        {"another program's",
         [](const std::string& p) { bbs_write_file(p, R"({"name": "x", "version": 3})"); }},
        {"without datadir",
         [](const std::string& p) {
             bbs_write_file(p, R"({"config": {"gfilesdir": "gfiles", "userreclen": 1024,
                                  "sysconfig": 0}})");
         }},
        {"not JSON", [](const std::string& p) { bbs_write_file(p, "[config]\ndatadir=x\n"); }},
        {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0777); }},
        {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0666); }},
    };
    for (const auto& [what, make] : cases) {
        e2e_bbs b;
        b.write();
        make(b.dir / "config.json");
        run_result r = raise(b);
        EXPECT_EQ(r.status, want.status) << what;
        EXPECT_EQ(r.out, want.out) << what;
        EXPECT_EQ(r.err, want.err) << what;
        EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), bbs_read_file(plain.data("NUXADATA.DAT")))
            << what;
        EXPECT_EQ(bbs_read_file(b.data("user.lst")), bbs_read_file(plain.data("user.lst"))) << what;
        EXPECT_EQ(b.log(), plain.log()) << what;
    }
}

// ---- both layouts -----------------------------------------------------------

enum class logs { none, lower, upper, both };

// The day's log: one that is there is appended whatever its case (the
// exact name first where both are); one that is not is created in the
// host's case.
TEST(BothLayouts, TheDaysLogInTheHostsCase) {
    struct row {
        bbs_layout layout;
        logs there;
        const char* written; // the file that gets the lines
    };
    const row rows[] = {
        {bbs_layout::dos, logs::none, "940315.LOG"},  {bbs_layout::dos, logs::lower, "940315.log"},
        {bbs_layout::dos, logs::upper, "940315.LOG"}, {bbs_layout::dos, logs::both, "940315.LOG"},
        {bbs_layout::v5, logs::none, "940315.log"},   {bbs_layout::v5, logs::lower, "940315.log"},
        {bbs_layout::v5, logs::upper, "940315.LOG"},  {bbs_layout::v5, logs::both, "940315.log"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        if (r.layout == bbs_layout::v5) bbs_use_v5(b.setup);
        b.setup.daylog = false;
        b.write();
        const std::string dir = gfiles(b);
        std::vector<std::string> want;
        for (const char* name : {"940315.LOG", "940315.log"}) {
            bool upper = name[7] == 'L';
            if (r.there == logs::both || (upper && r.there == logs::upper) ||
                (!upper && r.there == logs::lower)) {
                bbs_write_file(dir + "/" + name, "old\r\n");
                want.push_back(name);
            }
        }
        if (r.there == logs::none) want.push_back(r.written);
        std::string where = std::string(r.layout == bbs_layout::v5 ? "5.x, " : "DOS, ") +
                            r.written + " of " + std::to_string(static_cast<int>(r.there));
        run_result got = raise(b);
        ASSERT_EQ(got.status, 0) << where << ": " << got.err;
        EXPECT_EQ(names(dir), want) << where;
        for (const std::string& name : want) {
            std::string text = bbs_read_file(dir + "/" + name);
            std::string old = r.there == logs::none ? "" : "old\r\n";
            EXPECT_EQ(text, name == r.written ? old + raised : "old\r\n") << where << ": " << name;
        }
    }
}

// Directory values with a separator, without one (a converted CONFIG.DAT
// holds data and gfiles, a 5.x config.json always), and empty ones, which
// mean the BBS directory itself, never the root of the file system.
TEST(BothLayouts, DirectoriesWithAndWithoutASeparator) {
    struct row {
        bbs_layout layout;
        const char* datadir;
        const char* gfilesdir;
        const char* missing_status; // the message when STATUS.DAT is not there
    };
    const row rows[] = {
        {bbs_layout::dos, "DATA\\", "GFILES\\", "DATA\\STATUS.DAT NOT FOUND!"},
        {bbs_layout::dos, "DATA", "GFILES", "DATA\\STATUS.DAT NOT FOUND!"},
        {bbs_layout::dos, "data", "gfiles", "data\\STATUS.DAT NOT FOUND!"},
        {bbs_layout::dos, "", "", "STATUS.DAT NOT FOUND!"},
        {bbs_layout::v5, "data", "gfiles", "data/STATUS.DAT NOT FOUND!"},
        {bbs_layout::v5, "data/", "gfiles/", "data/STATUS.DAT NOT FOUND!"},
        {bbs_layout::v5, "bbs\\data", "bbs\\gfiles", "bbs\\data\\STATUS.DAT NOT FOUND!"},
        {bbs_layout::v5, "", "", "STATUS.DAT NOT FOUND!"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.setup.layout = r.layout;
        b.setup.datadir = r.datadir;
        b.setup.gfilesdir = r.gfilesdir;
        b.setup.daylog = false;
        b.write();
        const std::string where =
            std::string(r.layout == bbs_layout::v5 ? "5.x " : "DOS ") + "\"" + r.datadir + "\"";
        run_result got = raise(b);
        ASSERT_EQ(got.status, 0) << where << ": " << got.err;
        EXPECT_EQ(b.answers().size(), 1u) << where;
        EXPECT_EQ(b.user(2).sl, 90) << where;
        std::string log = r.layout == bbs_layout::v5 ? "/940315.log" : "/940315.LOG";
        EXPECT_EQ(bbs_read_file(gfiles(b) + log), raised) << where;
        unlink(b.data("status.dat").c_str());
        got = run(b.run());
        EXPECT_EQ(got.status, 1) << where;
        EXPECT_TRUE(got.err.starts_with(std::string(r.missing_status) + "\r\n")) << got.err;
    }
    for (const char* f : {"/NUXADATA.DAT", "/NUXADATA.LCK", "/940315.LOG", "/940315.log"})
        EXPECT_EQ(access(f, F_OK), -1) << f;
}

} // namespace
