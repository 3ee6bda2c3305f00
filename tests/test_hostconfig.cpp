// The host's configuration: what a config.json must hold to be a 5.x host's,
// how the file is read, which of config.json and CONFIG.DAT is taken, and
// the directories it names as file names are appended to them.
#include "tests/support/harness.h"

#include "platform/dosfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A config.json whose object "config" holds the four fields, with `inner`
// inside it after them.
std::string config(const std::string& inner = "") {
    return R"({"config": {"datadir": "data", "gfilesdir": "gfiles", "userreclen": 1024,
               "sysconfig": 64)" +
           inner + "}}";
}

TEST(ConfigJson, WhatItMustHold) {
    struct row {
        std::string text;
        std::string why; // empty: taken, with the fields below
        std::string datadir = "data";
        int userreclen = 1024;
        unsigned sysconfig = 64;
    };
    const std::string nul_text = std::string(R"({"config": {"datadir": "da)") + "\\u0000" +
                                 R"(ta", "gfilesdir": "g", "userreclen": 1, "sysconfig": 0}})";
    const row rows[] = {
        {config(), ""},
        // What else the file holds is read past.
        {R"({"version": 3, "config": {"sl": [{"a": 1}, {"b": [1, 2, {"datadir": 5}]}],
            "datadir": "data", "gfilesdir": "gfiles", "userreclen": 1024, "sysconfig": 64,
            "newuser": {"datadir": "elsewhere"}}, "other": {"config": 1}})",
         ""},
        {"\xEF\xBB\xBF" + config(), ""}, // a byte-order mark
        // Where a key comes twice, the last one counts.
        {config(R"(, "datadir": "second")"), "", "second"},
        {R"({"config": 1, "config": )" + config().substr(11), ""},
        {config().substr(0, config().size() - 1) + R"(, "config": {}})",
         "config.datadir is missing"},
        {R"({"config": {"datadir": "", "gfilesdir": "", "userreclen": -5, "sysconfig": 0}})", "",
         "", -5, 0},
        {R"({"config": {"datadir": "d", "gfilesdir": "g", "userreclen": 32767,
            "sysconfig": 4294967295}})",
         "", "d", 32767, 4294967295u},
        {std::string(R"({"config": {"datadir": ")") + std::string(80, 'x') +
             R"(", "gfilesdir": "g", "userreclen": 1, "sysconfig": 0}})",
         "", std::string(80, 'x'), 1, 0},
        // Not JSON.
        {"", "does not parse as JSON (byte 1)"},
        {"   ", "does not parse as JSON (byte 4)"},
        {config() + " x", "does not parse as JSON"},
        {"// the host's\n" + config(), "does not parse as JSON (byte 1)"},
        {R"({"config": {"datadir": "d)" + std::string("\xFF") + R"("}})", "does not parse as JSON"},
        {R"({"config": {"datadir": "data",})", "does not parse as JSON"},
        {"{\"config\": {\"datadir\": \"da\nta\"}}", "does not parse as JSON"},
        // No object "config" at the top.
        {"null", "has no object \"config\" at its top"},
        {"[" + config() + "]", "has no object \"config\" at its top"},
        {R"({"name": "another program's", "version": 3})", "has no object \"config\" at its top"},
        {R"({"wwiv": )" + config() + "}", "has no object \"config\" at its top"},
        {R"({"Config": {}})", "has no object \"config\" at its top"},
        {R"({"config": [1, 2]})", "its \"config\" is not an object"},
        {R"({"config": "data"})", "its \"config\" is not an object"},
        {config().substr(0, config().size() - 1) + R"(, "config": null})",
         "its \"config\" is not an object"},
        // Fields missing, or not what they must be; every one is named.
        {R"({"config": {}})", "config.datadir is missing; config.gfilesdir is missing; "
                              "config.userreclen is missing; config.sysconfig is missing"},
        {R"({"config": {"gfilesdir": "g", "userreclen": 1, "sysconfig": 0}})",
         "config.datadir is missing"},
        {R"({"config": {"sub": {"datadir": "d"}, "gfilesdir": "g", "userreclen": 1,
            "sysconfig": 0}})",
         "config.datadir is missing"},
        {R"({"config": {"datadir": 5, "gfilesdir": ["g"], "userreclen": "1024",
            "sysconfig": true}})",
         "config.datadir is not a text; config.gfilesdir is not a text; "
         "config.userreclen is not a whole number; config.sysconfig is not a whole number"},
        {R"({"config": {"datadir": null, "gfilesdir": {}, "userreclen": 1024.0,
            "sysconfig": 1e2}})",
         "config.datadir is not a text; config.gfilesdir is not a text; "
         "config.userreclen is not a whole number; config.sysconfig is not a whole number"},
        {nul_text, "config.datadir holds a NUL"},
        {std::string(R"({"config": {"datadir": ")") + std::string(81, 'x') +
             R"(", "gfilesdir": "g", "userreclen": 1, "sysconfig": 0}})",
         "config.datadir is longer than 80 characters"},
        {R"({"config": {"datadir": "d", "gfilesdir": "g", "userreclen": 32768,
            "sysconfig": -1}})",
         "config.userreclen is not from -32768 to 32767; config.sysconfig is not from 0 to "
         "4294967295"},
        {R"({"config": {"datadir": "d", "gfilesdir": "g", "userreclen": -32769,
            "sysconfig": 4294967296}})",
         "config.userreclen is not from -32768 to 32767; config.sysconfig is not from 0 to "
         "4294967295"},
        {R"({"config": {"datadir": "d", "gfilesdir": "g", "userreclen": 18446744073709551615,
            "sysconfig": 99999999999999999999}})",
         "config.userreclen is not from -32768 to 32767; config.sysconfig is not a whole number"},
    };
    for (const row& r : rows) {
        config_json_fields got;
        got.datadir = "untouched";
        std::string why = parse_config_json(r.text, got);
        if (r.why.empty()) {
            EXPECT_EQ(why, "") << r.text;
            EXPECT_EQ(got.datadir, r.datadir) << r.text;
            EXPECT_EQ(got.userreclen, r.userreclen) << r.text;
            EXPECT_EQ(got.sysconfig, r.sysconfig) << r.text;
        } else {
            EXPECT_TRUE(why.starts_with(r.why)) << r.text << "\n  says: " << why;
            EXPECT_EQ(got.datadir, "untouched") << r.text; // nothing taken from it
        }
    }
}

// Whatever the nesting, the length of a text or the count of values, the
// parse keeps nothing but the four fields and never recurses: it ends with
// its verdict.
TEST(ConfigJson, DeepAndLongTextsAreReadPast) {
    const size_t deep = 400000;
    std::string nested = std::string(deep, '[') + std::string(deep, ']');
    config_json_fields got;
    EXPECT_EQ(parse_config_json(config(", \"deep\": " + nested), got), "");
    EXPECT_EQ(got.gfilesdir, "gfiles");
    EXPECT_TRUE(parse_config_json(config(", \"deep\": " + std::string(deep, '[')), got)
                    .starts_with("does not parse as JSON"));
    std::string objects;
    for (size_t i = 0; i < 100000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(100000, '}');
    EXPECT_EQ(parse_config_json(config(", \"o\": " + objects), got), "");
    std::string many = "[";
    for (size_t i = 0; i < 200000; ++i) many += "1,";
    many += "1]";
    EXPECT_EQ(parse_config_json(config(", \"many\": " + many + ", \"long\": \"" +
                                       std::string(900000, 'y') + "\""),
                                got),
              "");
}

// ---- the file ---------------------------------------------------------------

// The name a run configured as c says loaded names its configuration by.
std::string config_name(const host_config& c) {
    bbs_paths b;
    b.from = c.from;
    return b.config_name();
}

struct HostConfigTest : ::testing::Test {
    scratch dir{true};
    configrec cfg{};
    void SetUp() override { reset_globals(); }
    host_config load() {
        dos_forget();
        return load_host_config("", cfg, usual_wait());
    }
    void write_dat(const std::string& datadir) {
        configrec c{};
        settext(c.datadir, datadir);
        c.userreclen = 700;
        bbs_write_file("CONFIG.DAT", std::string(reinterpret_cast<const char*>(&c), sizeof c));
    }
};

TEST_F(HostConfigTest, WhichFileIsTaken) {
    // config.json alone, in any case.
    bbs_write_file("CONFIG.JSON", config());
    host_config c = load();
    EXPECT_EQ(c.from, config_source::config_json);
    EXPECT_EQ(c.path, "config.json");
    EXPECT_EQ(config_name(c), "config.json");
    EXPECT_EQ(gettext(cfg.datadir), "data");
    EXPECT_EQ(gettext(cfg.gfilesdir), "gfiles");
    EXPECT_EQ(cfg.userreclen, 1024);
    EXPECT_EQ(cfg.sysconfig, 64);
    unlink("CONFIG.JSON");

    // Beside a CONFIG.DAT (a converted one, maybe stale) it still wins, and
    // CONFIG.DAT is never opened: a node that holds it costs no wait.
    write_dat("OLD\\");
    bbs_write_file("config.json", config());
    {
        holder host("CONFIG.DAT", dos_denyall);
        long waits = dos_lock_waits(), opens = dos_opens();
        c = load();
        EXPECT_EQ(c.from, config_source::config_json);
        EXPECT_EQ(dos_lock_waits(), waits);
        EXPECT_EQ(dos_opens(), opens + 1); // config.json's own
    }
    EXPECT_EQ(gettext(cfg.datadir), "data");
    EXPECT_EQ(cfg.userreclen, 1024);

    // One that is not the host's: CONFIG.DAT, as if it were not there.
    bbs_write_file("config.json", R"({"config": {"datadir": "data"}})");
    c = load();
    EXPECT_EQ(c.from, config_source::config_dat);
    EXPECT_EQ(c.path, "CONFIG.DAT");
    EXPECT_EQ(c.bytes, static_cast<long>(sizeof(configrec)));
    EXPECT_EQ(config_name(c), "CONFIG.DAT");
    EXPECT_EQ(gettext(cfg.datadir), "OLD\\");
    EXPECT_EQ(cfg.userreclen, 700);
    EXPECT_TRUE(c.json_found);

    // Neither: both are told.
    unlink("CONFIG.DAT");
    c = load();
    EXPECT_EQ(c.from, config_source::none);
    EXPECT_EQ(c.dat.what, sh_outcome::missing);
    EXPECT_EQ(config_json_why(c), "not a host configuration: config.gfilesdir is missing; "
                                  "config.userreclen is missing; config.sysconfig is missing");
    EXPECT_EQ(gettext(cfg.datadir), ""); // nothing of the file that was refused
    unlink("config.json");
    c = load();
    EXPECT_FALSE(c.json_found);
    EXPECT_EQ(config_json_why(c), "No such file or directory");

    // Under a BBS directory given as a DOS path, as /C gives it upper-cased.
    mkdir("bbs", 0777);
    bbs_write_file("bbs/config.json", config());
    c = load_host_config(allcaps(dir.path() + "/bbs"), cfg, usual_wait());
    EXPECT_EQ(c.from, config_source::config_json);
    EXPECT_EQ(dos_path(c.path), dir.path() + "/bbs/config.json");
}

// config.json is opened only when it is a regular file (or a link to one),
// without ever blocking, and read only up to its bound.
TEST_F(HostConfigTest, WhatKindOfFileIsRead) {
    write_dat("DATA\\");
    std::string at_limit = config();
    at_limit += std::string(static_cast<size_t>(json_limit) - at_limit.size(), ' ');
    struct row {
        const char* what;
        std::function<void()> make;
        std::string why; // empty: taken
    };
    const row rows[] = {
        {"at the bound", [&] { bbs_write_file("config.json", at_limit); }, ""},
        {"a byte past it", [&] { bbs_write_file("config.json", at_limit + " "); },
         "1048577 bytes, more than the 1048576 such a file may have; not read"},
        {"a link to a file",
         [] {
             bbs_write_file("real.json", config());
             symlink("real.json", "config.json");
         },
         ""},
        {"a FIFO, no writer ever", [] { mkfifo("config.json", 0666); },
         "not a regular file but a FIFO; not read"},
        {"a directory", [] { mkdir("config.json", 0777); }, "Is a directory"},
        {"a link to a FIFO",
         [] {
             mkfifo("pipe", 0666);
             symlink("pipe", "config.json");
         },
         "not a regular file but a FIFO; not read"},
        {"a link to nothing", [] { symlink("gone.json", "config.json"); }, "absent"},
        {"a device", [] { symlink("/dev/zero", "config.json"); },
         "not a regular file but a character device; not read"},
    };
    for (const row& r : rows) {
        r.make();
        host_config c = load();
        if (r.why.empty()) {
            EXPECT_EQ(c.from, config_source::config_json) << r.what << ": " << c.json_why;
        } else if (r.why == "absent") {
            EXPECT_FALSE(c.json_found) << r.what;
            EXPECT_EQ(c.from, config_source::config_dat) << r.what;
        } else {
            EXPECT_EQ(c.from, config_source::config_dat) << r.what;
            EXPECT_EQ(c.json_why, r.why) << r.what;
        }
        rmdir("config.json");
        unlink("config.json");
        unlink("real.json");
        unlink("pipe");
    }
}

// ---- the directories ----------------------------------------------------------

TEST(HostDir, ASeparatorWhereNoneEndsTheValue) {
    reset_globals();
    struct row {
        config_source from;
        const char* dir;
        const char* want;
    };
    const row rows[] = {
        {config_source::config_dat, "", ""},
        {config_source::config_json, "", ""},
        {config_source::config_dat, "DATA\\", "DATA\\"},
        {config_source::config_json, "data/", "data/"},
        {config_source::config_json, "DATA\\", "DATA\\"},
        {config_source::config_dat, "DATA", "DATA\\"},
        {config_source::config_dat, "data", "data\\"},
        {config_source::config_json, "data", "data/"},
        {config_source::none, "data", "data\\"},
        {config_source::config_dat, "C:\\WWIV\\DATA", "C:\\WWIV\\DATA\\"},
        {config_source::config_json, "C:\\WWIV\\DATA", "C:\\WWIV\\DATA\\"},
        {config_source::config_dat, "/srv/bbs/data", "/srv/bbs/data/"},
        {config_source::config_dat, "bbs/data\\new", "bbs/data\\new\\"},
        {config_source::config_json, "bbs\\data/new", "bbs\\data/new/"},
    };
    for (const row& r : rows) {
        bbs_paths b;
        b.from = r.from;
        EXPECT_EQ(host_dir(b, r.dir), r.want) << r.dir;
    }
}

// The paths built on a directory without a separator, and the fallback
// under cpath, which is never changed.
TEST(HostDir, PathsOnADirectoryWithoutASeparator) {
    scratch s(true);
    reset_globals();
    mkdir("bbs", 0777);
    mkdir("bbs/data", 0777);
    bbs_write_file("bbs/data/user.lst", "");
    bbs_paths b;
    b.from = config_source::config_json;
    b.cpath = s.path() + "/bbs";
    std::string up = allcaps(s.path() + "/bbs");
    EXPECT_EQ(host_path(b, "data", "USER.LST", false), up + "\\data/USER.LST");
    EXPECT_EQ(exist(host_path(b, "data", "USER.LST", false)), 1);
    EXPECT_EQ(b.cpath, s.path() + "/bbs");
    b.cpath.clear();
    EXPECT_EQ(host_path(b, "", "NONE.DAT", false), "NONE.DAT"); // the current directory
    EXPECT_EQ(host_path(b, "data", "NONE.DAT", false), "data/NONE.DAT");
    b.from = config_source::config_dat;
    EXPECT_EQ(host_path(b, "DATA", "NONE.DAT", true), "DATA\\NONE.DAT");
}

} // namespace
