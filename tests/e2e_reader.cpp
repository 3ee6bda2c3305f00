// The answer reader as the sysop uses it: paging, jumping, deleting and
// editing, read off the screen through a terminal emulator.
#include "door/line.h"
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const std::string prompt = "(N)ext - (P)revious - (R)etrieve - (D)elete - (Q)uit - 0-9: \x1b[0m";

// A sysop at the local console with an ANSI terminal, and an answer file.
struct ReaderTest : ::testing::Test {
    e2e_bbs b;
    std::unique_ptr<program> p;
    size_t shown_from = 0;

    void start(const std::vector<nuxarec>& recs, bool write_chain = true) {
        b.chain = {1, "THE SYSOP", "Sam Sysop", 255, true, false, true, false};
        if (write_chain) b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), recs);
        p = std::make_unique<program>(b.run({"/R"}));
    }

    // The next record screen, as the terminal shows it.
    std::unique_ptr<screen> next() {
        EXPECT_TRUE(p->expect(prompt));
        auto s = std::make_unique<screen>();
        const std::string& out = p->out();
        size_t at = out.rfind("\x1b[2J");
        s->feed(out.substr(at));
        return s;
    }

    // The record number on the next screen.
    int shown() {
        std::string row = next()->row(5);
        const std::string label = " - Record Number    : ";
        EXPECT_TRUE(row.starts_with(label)) << row;
        return std::atoi(row.c_str() + label.size());
    }

    std::string file() const { return bbs_read_file(b.data("NUXADATA.DAT")); }
};

std::vector<nuxarec> live(int n) {
    std::vector<nuxarec> v;
    for (int i = 0; i < n; ++i) v.push_back(bbs_answer(2, "JOHN SMITH", "John Smith"));
    return v;
}

TEST_F(ReaderTest, PagesAroundBothEnds) {
    start(live(3));
    EXPECT_EQ(shown(), 0);
    p->send("P");
    EXPECT_EQ(shown(), 2);
    p->send("n");
    EXPECT_EQ(shown(), 0);
    p->send(" ");
    EXPECT_EQ(shown(), 1);
    p->send("\r");
    EXPECT_EQ(shown(), 2);
    p->send("N");
    EXPECT_EQ(shown(), 0);
    p->send("xz!Q"); // other keys are ignored
    EXPECT_EQ(p->wait(), 0);
}

// Each line end moves on once; the digits of a cursor or function key's
// sequence never choose a field.
TEST_F(ReaderTest, LineEndsAndFunctionKeys) {
    start(live(4));
    const std::string before = file();
    EXPECT_EQ(shown(), 0);
    p->send("\r\n");
    EXPECT_EQ(shown(), 1);
    p->send(std::string("\r\0", 2));
    EXPECT_EQ(shown(), 2);
    p->send("\n");
    EXPECT_EQ(shown(), 3);
    p->send("\x1b[2~\x1b[5~\x1b[1;5D\x1bOQ\x1b[[B"); // Insert, Page Up, ctrl-left, F2, F2
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
    size_t screens = 0;
    for (size_t at = 0; (at = p->out().find(prompt, at)) != std::string::npos; at += prompt.size())
        ++screens;
    EXPECT_EQ(screens, 4u); // no line end moved on twice, no key redrew the record
    for (const char* entry : {"New Security Level:", "New Download Security Level:",
                              "New User Occupation:", "New BBS Phone Number:"})
        EXPECT_EQ(p->out().find(entry), std::string::npos) << entry; // no field was asked for
    EXPECT_EQ(file(), before);
}

TEST_F(ReaderTest, StepsOverDeletedRecordsInTheDirectionOfTravel) {
    auto recs = live(4);
    recs[0].number = 0;
    recs[2].number = 0;
    start(recs);
    EXPECT_EQ(shown(), 1); // the first live record
    p->send("N");
    EXPECT_EQ(shown(), 3);
    p->send("N");
    EXPECT_EQ(shown(), 1); // past the end, over record 0
    p->send("P");
    EXPECT_EQ(shown(), 3); // back over 0, wrapping, to 3
    p->send("P");
    EXPECT_EQ(shown(), 1);
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
}

// Long runs of deleted records, longer than any one read, inside the file,
// at its end and at its start: the search lands on the right record in
// both directions and round both ends.
TEST_F(ReaderTest, StepsOverLongRunsOfDeletedRecords) {
    auto numbered = [](int n, const std::vector<int>& alive) {
        std::vector<nuxarec> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            v[static_cast<size_t>(i)] = bbs_answer(2, "CALLER " + std::to_string(i), "John Smith");
            v[static_cast<size_t>(i)].number = 0;
        }
        for (int i : alive) v[static_cast<size_t>(i)].number = 2;
        return v;
    };
    // The record on the next screen, by its number and by its own alias.
    auto record = [&] {
        auto s = next();
        std::string num = s->row(5), alias = s->row(6);
        std::string want = " - Alias            : CALLER " + num.substr(num.rfind(' ') + 1);
        EXPECT_EQ(alias, want);
        return std::atoi(num.c_str() + num.rfind(' ') + 1);
    };
    start(numbered(6000, {3100, 3101, 5998}));
    EXPECT_EQ(record(), 3100); // over 3100 deleted ones at the start
    const std::pair<std::string, int> steps[] = {
        {"N", 3101}, {"N", 5998}, {"N", 3100},              // round the end, over both runs
        {"P", 5998}, {"P", 3101}, {"P", 3100}, {"P", 5998}, // and back round the start
        {"P", 3101}, {"N", 5998},
    };
    for (const auto& [key, want] : steps) {
        p->send(key);
        EXPECT_EQ(record(), want) << key;
    }
    p->send("R");
    ASSERT_TRUE(p->expect("Record to Retrieve (0-5999):"));
    p->send("40\r"); // into the first run: on to the next live one
    EXPECT_EQ(record(), 3100);
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
}

TEST_F(ReaderTest, RetrieveByNumber) {
    start(live(10));
    EXPECT_EQ(shown(), 0);
    const std::pair<std::string, int> cases[] = {{"7", 7}, {"999", 0}, {"-1", 9}, {"", 0},
                                                 {"x", 0}, {"10", 0},  {"-20", 9}};
    for (const auto& [entry, want] : cases) {
        p->send("R");
        ASSERT_TRUE(p->expect("Record to Retrieve (0-9):"));
        p->send(entry + "\r");
        EXPECT_EQ(shown(), want) << entry;
    }
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(file(), bbs_read_file(b.data("NUXADATA.DAT")));
}

TEST_F(ReaderTest, DeleteAsksFirst) {
    start(live(3));
    std::string before = file();
    EXPECT_EQ(shown(), 0);
    p->send("D");
    ASSERT_TRUE(p->expect("Are you sure? \x1b[0m"));
    p->send("n");
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(file(), before);
    p->send("D");
    ASSERT_TRUE(p->expect("Are you sure? \x1b[0m"));
    p->send("y");
    EXPECT_EQ(shown(), 1); // the next live record
    std::string after = file();
    EXPECT_EQ(after.size(), before.size());
    auto recs = bbs_read_answers(b.data("NUXADATA.DAT"));
    EXPECT_EQ(recs[0].number, 0);
    recs[0].number = 2;
    EXPECT_EQ(std::memcmp(recs.data(), before.data(), before.size()), 0); // nothing else
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
}

TEST_F(ReaderTest, DeletingTheLastLiveRecordEndsTheReader) {
    auto recs = live(2);
    recs[1].number = 0;
    start(recs);
    EXPECT_EQ(shown(), 0);
    p->send("Dy");
    ASSERT_TRUE(p->expect("No Records Available!"));
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(bbs_read_answers(b.data("NUXADATA.DAT"))[0].number, 0);
}

TEST_F(ReaderTest, EditsAreWrittenAtOnce) {
    start(live(2));
    EXPECT_EQ(shown(), 0);
    struct edit {
        std::string keys;
        std::string prompt;
    };
    const edit edits[] = {
        {"0", "New Security Level:"},   {"1", "New Download Security Level:"},
        {"2", "New User Occupation:"},  {"4", "New BBS Name:"},
        {"5", "New BBS Phone Number:"}, {"7", "New Nuxa Info Line 1:"},
        {"8", "New Nuxa Info Line 2:"}, {"9", "New Nuxa Info Line 3:"},
    };
    const std::string entries[] = {
        "300", "", "miner", "big board", "555-1", std::string(80, 'w'), "second", "third"};
    for (size_t i = 0; i < std::size(edits); ++i) {
        p->send(edits[i].keys);
        ASSERT_TRUE(p->expect(edits[i].prompt)) << edits[i].prompt;
        p->send(entries[i] + "\r");
        EXPECT_EQ(shown(), 0);
    }
    p->send("6");
    EXPECT_EQ(shown(), 0);
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
    nuxarec r = bbs_read_answers(b.data("NUXADATA.DAT"))[0];
    EXPECT_EQ(r.sl, 44);
    EXPECT_EQ(r.dsl, 0);
    EXPECT_STREQ(r.occupation, "MINER");
    EXPECT_STREQ(r.bbsname, "BIG BOARD");
    EXPECT_STREQ(r.bbsphone, "555-1");
    EXPECT_EQ(std::string(r.nuxa1), std::string(76, 'W')); // 77 typed, 76 kept
    EXPECT_STREQ(r.nuxa2, "SECOND");                       // the next field untouched by it
    EXPECT_STREQ(r.nuxa3, "THIRD");
    EXPECT_EQ(r.law, 'Y');
    EXPECT_EQ(b.user(2).sl, 50); // the user list is never changed
}

TEST_F(ReaderTest, SysopToggleBringsTheBbsLines) {
    start(live(1));
    auto s = next();
    EXPECT_EQ(s->row(12), "3. Sysop            : N");
    EXPECT_TRUE(s->row(19).starts_with("(N)ext - (P)revious"));
    EXPECT_EQ(s->at(19, 1).fg, 6); // cyan
    EXPECT_EQ(s->row(13), "6. Law Enforcement  : N");
    p->send("3");
    s = next();
    EXPECT_EQ(s->row(12), "3. Sysop            : Y");
    EXPECT_EQ(s->row(13), "4. BBS Name         :");
    EXPECT_EQ(s->row(14), "5. BBS Phone        :");
    EXPECT_TRUE(s->row(21).starts_with("(N)ext - (P)revious"));
    p->send("5");
    ASSERT_TRUE(p->expect("New BBS Phone Number:"));
    p->send("555-2\r");
    s = next();
    EXPECT_EQ(s->row(14), "5. BBS Phone        : 555-2");
    p->send("3");
    s = next();
    EXPECT_TRUE(s->row(19).starts_with("(N)ext - (P)revious"));
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(bbs_read_answers(b.data("NUXADATA.DAT"))[0].sysop, 'N');
}

TEST_F(ReaderTest, ScreenLayoutAndTemporaryLevels) {
    auto recs = live(2);
    recs[0].sl = 60; // saved above the user's level now (50)
    recs[0].dsl = 50;
    recs[1].sl = 40;
    recs.push_back(recs[0]);
    recs[2].number = 9;
    start(recs);
    auto s = next();
    EXPECT_EQ(s->row(1), std::string(21, ' ') + "New User Nuxa Info Reader by Orvalis");
    EXPECT_EQ(s->row(2), std::string(32, ' ') + "Ansi Enabled.");
    const char* rows[] = {" - Record Number    : 0",
                          " - Alias            : JOHN SMITH",
                          " - Number           : 2",
                          " - Realname         : John Smith",
                          "0. Security Level   : 60 (Temporaraly 50)",
                          "1. DL Security Level: 50",
                          "2. Occupation       : Engineer",
                          "3. Sysop            : N",
                          "6. Law Enforcement  : N",
                          " - Extra Information:",
                          "7: HELLO",
                          "8:",
                          "9:"};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(s->row(5 + i), rows[i]);
    EXPECT_EQ(s->at(5, 1).fg, 3);  // label yellow
    EXPECT_EQ(s->at(5, 23).fg, 6); // value light cyan
    EXPECT_TRUE(s->at(5, 23).bold);
    p->send("N");
    s = next();
    EXPECT_EQ(s->row(9), "0. Security Level   : 40"); // no note at or below the level
    p->send("N");
    s = next();
    EXPECT_EQ(s->row(7), " - Number           : 9");
    EXPECT_EQ(s->row(9), "0. Security Level   : 60"); // no user 9: nothing to compare with
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
}

TEST_F(ReaderTest, NoRecords) {
    for (bool create : {false, true}) {
        e2e_bbs fresh;
        fresh.chain = {1, "THE SYSOP", "Sam Sysop", 255, true, false, true, false};
        fresh.write();
        if (create) {
            auto recs = live(2);
            recs[0].number = recs[1].number = 0;
            bbs_write_answers(fresh.data("NUXADATA.DAT"), recs);
        }
        program r(fresh.run({"/R"}));
        EXPECT_EQ(r.wait(), 0);
        screen s;
        s.feed(r.out());
        EXPECT_EQ(s.row(1), std::string(28, ' ') + "No Records Available!");
        // A missing file is created empty at the fallback path, which
        // without /C is the same place in the current directory.
        EXPECT_EQ(exist(fresh.data("NUXADATA.DAT")), 1);
    }
}

TEST_F(ReaderTest, PartialLastRecordIsNeverShown) {
    auto recs = live(3);
    b.chain = {1, "THE SYSOP", "Sam Sysop", 255, true, false, true, false};
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), recs);
    bbs_write_file(b.data("NUXADATA.DAT"), file() + std::string(100, 'p'));
    p = std::make_unique<program>(b.run({"/R"}));
    EXPECT_EQ(shown(), 0);
    p->send("R");
    ASSERT_TRUE(p->expect("Record to Retrieve (0-2):"));
    p->send("3\r");
    EXPECT_EQ(shown(), 0);
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
}

TEST_F(ReaderTest, InterviewOnAnotherNodeIsSavedMeanwhile) {
    start(live(1));
    EXPECT_EQ(shown(), 0);
    bbs_write_chain(b.dir / "caller.txt", b.setup,
                    {3, "MARY-JANE", "Mary Jane", 20, false, false, false, false});
    program caller(b.run({"/Fcaller.txt"}));
    ASSERT_TRUE(caller.expect("Your Occupation\r\n:"));
    caller.send("pilot\rn\r\r");
    EXPECT_EQ(caller.wait(), 0);
    EXPECT_EQ(caller.err(), "");
    auto recs = bbs_read_answers(b.data("NUXADATA.DAT"));
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_STREQ(recs[1].occupation, "Pilot");
    p->send("0");
    ASSERT_TRUE(p->expect("New Security Level:"));
    p->send("99\r");
    EXPECT_EQ(shown(), 0);
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
    recs = bbs_read_answers(b.data("NUXADATA.DAT"));
    EXPECT_EQ(recs[0].sl, 99);
    EXPECT_STREQ(recs[1].occupation, "Pilot");
}

TEST_F(ReaderTest, EditOfARecordThatChangedMeanwhileIsNotSaved) {
    auto recs = live(2);
    start(recs);
    EXPECT_EQ(shown(), 0);
    // Maintenance on another node has replaced the file: record 0 is now
    // another caller's.
    nuxarec other = bbs_answer(3, "MARY-JANE", "Mary Jane");
    bbs_write_answers(b.data("NUXADATA.DAT"), {other});
    p->send("2");
    ASSERT_TRUE(p->expect("New User Occupation:"));
    p->send("changed\r");
    ASSERT_TRUE(p->expect("changed on another node; not saved"));
    p->send("x");
    EXPECT_EQ(shown(), 0);
    p->send("Q");
    EXPECT_EQ(p->wait(), unsaved_status);
    EXPECT_STREQ(bbs_read_answers(b.data("NUXADATA.DAT"))[0].occupation, "Engineer");
}

// The sysop's line ends wherever the reader waits for a key: the run ends at
// once with the hang-up's status, and a change half typed is not saved.
TEST(Reader, HangUpAtEveryKeyEndsTheRunAndSavesNothing) {
    struct row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> steps; // prompt, keys
    };
    const row rows[] = {
        {"at the command", {{prompt, ""}}},
        {"in a field", {{prompt, "2"}, {"New User Occupation:", "half"}}},
        {"at the record number", {{prompt, "R"}, {"Record to Retrieve", "1"}}},
        {"at are you sure", {{prompt, "D"}, {"Are you sure? ", ""}}},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.chain = {1, "THE SYSOP", "Sam Sysop", 255, true, false, true, false};
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), live(2));
        const std::string before = bbs_read_file(b.data("NUXADATA.DAT"));
        launch how = b.run({"/R"});
        how.pipe = true; // the end of input, not a terminal's SIGHUP
        program p(how);
        for (const auto& [want, keys] : r.steps) {
            ASSERT_TRUE(p.expect(want)) << r.name;
            if (!keys.empty()) p.send(keys);
        }
        p.hangup();
        EXPECT_EQ(p.wait(10000), line_hangup_status) << r.name;
        EXPECT_EQ(bbs_read_file(b.data("NUXADATA.DAT")), before) << r.name;
    }
}

TEST_F(ReaderTest, FileHeldByAnotherNodeIsWaitedFor) {
    // At the start: the file is held past an open's retries, five times over.
    b.chain = {1, "THE SYSOP", "Sam Sysop", 255, true, false, true, false};
    b.write();
    bbs_write_answers(b.data("NUXADATA.DAT"), live(3));
    {
        holder other(b.data("NUXADATA.DAT"), dos_denyall, 2500);
        p = std::make_unique<program>(b.run({"/R"}));
        ASSERT_TRUE(
            p->expect("Waiting for " + b.data("NUXADATA.DAT") + ", another node is using it..."));
        EXPECT_EQ(shown(), 0);
    }
    // While paging: the next record is shown, not taken for a deleted one.
    {
        holder other(b.data("NUXADATA.DAT"), dos_denyall, 2500);
        p->send("N");
        ASSERT_TRUE(
            p->expect("Waiting for " + b.data("NUXADATA.DAT") + ", another node is using it..."));
        EXPECT_EQ(shown(), 1);
    }
    // And an edit.
    {
        holder other(b.data("NUXADATA.DAT"), dos_denyall, 2500);
        p->send("2");
        ASSERT_TRUE(p->expect("New User Occupation:"));
        p->send("welder\r");
        EXPECT_EQ(shown(), 1);
    }
    p->send("Q");
    EXPECT_EQ(p->wait(), 0);
    EXPECT_STREQ(bbs_read_answers(b.data("NUXADATA.DAT"))[1].occupation, "WELDER");
}

TEST_F(ReaderTest, EditThatCannotBeWrittenSaysSo) {
    start(live(2));
    EXPECT_EQ(shown(), 0);
    // Something has taken the answer file's place.
    std::string file = b.data("NUXADATA.DAT");
    ASSERT_EQ(rename(file.c_str(), (file + ".old").c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    p->send("2");
    ASSERT_TRUE(p->expect("New User Occupation:"));
    p->send("welder\r");
    EXPECT_TRUE(p->expect("The change was not saved: Can't open " + file +
                          " (Is a directory)! Press a key."));
    p->send("x");
    EXPECT_EQ(p->wait(), unsaved_status);
    EXPECT_STREQ(bbs_read_answers(file + ".old")[0].occupation, "Engineer");
}

TEST(ReaderAccess, OnlyTheSysopMayRead) {
    struct row {
        bool remote, sysop, cosysop;
        int status;
    };
    const row rows[] = {{true, false, false, 1},
                        {true, true, false, 0},
                        {true, false, true, 0},
                        {false, false, false, 0}};
    for (const row& r : rows) {
        e2e_bbs b;
        b.chain = {2, "JOHN SMITH", "John Smith", 50, true, r.remote, r.sysop, r.cosysop};
        b.write();
        launch how = b.run({"/R"});
        how.rip_reply = "R"; // answered at once and in one byte: RIP is not the point here
        program p(how);
        if (r.status == 0) {
            ASSERT_TRUE(p.expect("No Records Available!"));
        }
        EXPECT_EQ(p.wait(), r.status);
        if (r.status == 1) {
            EXPECT_NE(p.out().find("The Reader is for the Sysop only!"), std::string::npos);
            EXPECT_EQ(exist(b.data("NUXADATA.DAT")), 0); // nothing opened for writing
        }
    }
}

} // namespace
