// The level raise as the real program makes it: a level only rises, each of
// the two by itself; the record read fresh under the raise's own lock
// decides, not the one read when the call began; and the drop file must be
// about the user of its record, or the run stops before the first question.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

// The interview of a plain caller who says they run a BBS.
const std::string raise_keys = "acme\ry\rmy bbs\ry\rn\r\r";

std::string raised(const std::string& who) {
    return "   Nuxa Info raised " + who +
           "'s security level,\r\n"
           "   because they are a Sysop\r\n";
}

TEST(Raise, LevelsOnlyRise) {
    struct row {
        const char* what;
        int sl, dsl;       // the caller's levels in the user list
        const char* level; // the switch
        int want_sl, want_dsl;
        bool told; // logged and sent to the sysop
    };
    const row rows[] = {
        {"both below", 50, 50, "/L90", 90, 90, true},
        {"dsl above", 50, 95, "/L90", 90, 95, true},
        {"sl above", 95, 50, "/L90", 95, 90, true},
        {"both above", 100, 120, "/L90", 100, 120, false},
        {"equal", 90, 90, "/L90", 90, 90, false},
        {"the sysop at 255", 255, 255, "/L90", 255, 255, false},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.setup.users[1].sl = r.sl;
        b.setup.users[1].dsl = r.dsl;
        b.write();
        std::string before = bbs_read_file(b.data("user.lst"));
        launch s = b.run({"/S", r.level});
        s.pipe = true;
        program p(s);
        p.send(raise_keys);
        ASSERT_EQ(p.wait(), 0) << r.what << ": " << p.err();
        EXPECT_EQ(b.user(2).sl, r.want_sl) << r.what;
        EXPECT_EQ(b.user(2).dsl, r.want_dsl) << r.what;
        ASSERT_EQ(b.answers().size(), 1u) << r.what;
        EXPECT_EQ(b.answers()[0].sl, r.want_sl) << r.what; // what the list holds
        EXPECT_EQ(b.answers()[0].dsl, r.want_dsl) << r.what;
        EXPECT_EQ(b.log(), r.told ? raised("John Smith #2") : "") << r.what;
        EXPECT_EQ(b.messages().size(), r.told ? 2u : 0u) << r.what;
        if (!r.told) {
            EXPECT_EQ(bbs_read_file(b.data("user.lst")), before) << r.what;
        }
    }
}

// The user list is busy while the call begins (another node's raise taking
// a while to reach the disk), so the caller's record is not read then; by
// the time the caller says they run a BBS it is free, and the raise reads
// the record itself.
TEST(Raise, DecidedByItsOwnFreshRead) {
    e2e_bbs b;
    b.write();
    auto other = std::make_unique<holder>(b.data("user.lst"), dos_denyall, 1500);
    launch s = b.run({"/S", "/L90"});
    s.pipe = true;
    program p(s);
    p.send(raise_keys);
    ASSERT_EQ(p.wait(), 0) << p.err();
    EXPECT_NE(p.err().find("user.lst: Resource temporarily unavailable"), std::string::npos)
        << p.err(); // the read at the start
    EXPECT_EQ(b.user(2).sl, 90);
    EXPECT_EQ(b.log(), raised("John Smith #2"));
    ASSERT_EQ(b.answers().size(), 1u);
    EXPECT_EQ(b.answers()[0].sl, 90);
}

// A drop file that is not about the user of its record is refused before
// the first question, and nothing is written anywhere.
TEST(Raise, DropFileOfAnotherUserIsRefused) {
    e2e_bbs b;
    b.write();
    // A DOOR32.SYS: connection type 2 (telnet), the socket, the speed, the
    // software, the record number, the real name, the alias, the level...
    const std::string door32 = "2\r\n5\r\n115200\r\nSome BBS 1.0\r\n2\r\nJohn Smith\r\n"
                               "JOHN SMITH\r\n50\r\n60\r\n1\r\n1\r\n";
    bbs_write_file(b.dir / "DOOR32.SYS", door32);
    auto lines = bbs_chain_lines(b.setup, b.chain);
    lines[1] = "MARY-JANE"; // user 3's alias on user 2's number
    std::string other;
    for (const auto& l : lines) other += l + "\r\n";
    bbs_write_file(b.dir / "other.txt", other);
    struct row {
        const char* file;
        std::string says;
    };
    const row rows[] = {
        {"DOOR32.SYS", "'DOOR32.SYS' looks like a DOOR32.SYS, not a CHAIN.TXT: it names '5' as "
                       "user #2, who is 'JOHN SMITH' in the user list!"},
        {"other.txt", "'other.txt' names 'MARY-JANE' as user #2, who is 'JOHN SMITH' in the user "
                      "list!"},
    };
    for (const row& r : rows) {
        std::string list = bbs_read_file(b.data("user.lst"));
        launch s = b.run({"/S", "/L90", std::string("/F") + r.file});
        s.pipe = true;
        program p(s);
        EXPECT_EQ(p.wait(), 1) << r.file;
        EXPECT_EQ(p.err(), r.says + "\r\n") << r.file;
        EXPECT_EQ(p.out().find("Occupation"), std::string::npos) << r.file;
        EXPECT_EQ(bbs_read_file(b.data("user.lst")), list) << r.file;
        EXPECT_FALSE(exist(b.data("NUXADATA.DAT"))) << r.file;
        EXPECT_EQ(b.log(), "") << r.file;
    }
    // Case and the blanks around a name do not matter.
    lines[1] = "  john smith ";
    other.clear();
    for (const auto& l : lines) other += l + "\r\n";
    bbs_write_file(b.dir / "other.txt", other);
    launch s = b.run({"/Fother.txt"});
    s.pipe = true;
    program p(s);
    p.send("acme\rn\r\r");
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(b.answers().size(), 1u);
}

// When the record cannot tell at the start (a host that writes the new
// user after the door: no name yet; or a list that is busy), the interview
// goes on, and the raise's own read refuses a record that is not the
// caller's, saying why in the log.
TEST(Raise, RecordThatIsNotTheCallersGetsNoRaise) {
    struct row {
        const char* what;
        std::string name; // user 2's name in the list
        std::string why;
    };
    const row rows[] = {
        {"no name yet", "", "the user record holds no name yet"},
        {"another user", "MARY-JANE", "user #2 of the user list is 'MARY-JANE', not 'JOHN SMITH'"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.setup.users[1].name = r.name;
        b.write();
        std::string list = bbs_read_file(b.data("user.lst"));
        // The list is held while the call begins, so the record is not read
        // then.
        auto other = std::make_unique<holder>(b.data("user.lst"), dos_denyall, 1500);
        launch s = b.run({"/S", "/L90"});
        s.pipe = true;
        program p(s);
        p.send(raise_keys);
        ASSERT_EQ(p.wait(), 0) << r.what << ": " << p.err();
        EXPECT_EQ(bbs_read_file(b.data("user.lst")), list) << r.what;
        EXPECT_EQ(b.log(),
                  "   Nuxa Info could not raise John Smith #2's security level: " + r.why + "\r\n")
            << r.what;
        EXPECT_TRUE(b.messages().empty()) << r.what;
        ASSERT_EQ(b.answers().size(), 1u) << r.what;
        EXPECT_EQ(b.answers()[0].sl, 50) << r.what; // the drop file's level
    }
}

} // namespace
