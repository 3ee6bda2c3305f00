// Many nodes on one BBS: what other nodes write into the user list while an
// interview runs survives the raise, a caller record that cannot be read is
// never written, drop-file user numbers that name nobody are refused, log
// entries stay whole, and a printer that takes nothing does not stop a node.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string raised = "   Nuxa Info raised John Smith #2's security level,\r\n"
                           "   because they are a Sysop\r\n";

// The interview of a plain caller who runs a BBS, from the sysop question on.
const std::vector<std::pair<std::string, std::string>> after_sysop_question = {
    {"name of your BBS\r\n:", "my bbs\r"},
    {"Is your BBS Number", "y"},
    {"this BBS? ", "n"},
    {"(3 lines)\r\n:", "\r"},
};

std::string record_bytes(const std::string& list, int n) {
    return list.substr(static_cast<size_t>(n) * 1024, 1024);
}

// Another node writes its own bytes into user n's record, under its own lock.
void other_node_writes(const e2e_bbs& b, int n, const std::function<void(userrec&)>& change) {
    int h = dos_open(b.data("user.lst"), dos_rdwr, dos_denyall, 0x180, deadline_in(5000)).fd;
    ASSERT_GE(h, 0);
    userrec u{};
    dos_seek(h, n * 1024L, seek_start);
    ASSERT_EQ(dos_read(h, &u, 1024).n, 1024);
    change(u);
    dos_seek(h, n * 1024L, seek_start);
    ASSERT_EQ(dos_write(h, &u, 1024).n, 1024);
    dos_close(h);
}

TEST(Nodes, WhatAnotherNodeWroteSurvivesTheRaise) {
    e2e_bbs b;
    b.write();
    program p(b.run({"/S", "/L90"}));
    ASSERT_TRUE(p.expect("Your Occupation\r\n:"));
    // While the caller thinks, the host writes a note, access flags, a logon
    // count and another message-waiting bit into both records.
    other_node_writes(b, 2, [](userrec& u) {
        settext(u.note, "NOTE FROM NODE 2");
        u.ar = 0x1234;
        u.logons = 77;
    });
    other_node_writes(b, 1, [](userrec& u) {
        settext(u.note, "SYSOP NOTE");
        u.sysstatus = 0x40001;
        u.logons = 500;
    });
    std::string before = bbs_read_file(b.data("user.lst"));
    ASSERT_EQ(p.dialogue({{"", "acme\r"}, {"Sysop of a BBS? ", "y"}}), "");
    ASSERT_EQ(p.dialogue(after_sysop_question), "");
    ASSERT_EQ(p.wait(), 0);

    std::string after = bbs_read_file(b.data("user.lst"));
    ASSERT_EQ(after.size(), before.size());
    userrec caller = bbs_userrec(test_users()[1]), sysop{};
    std::memcpy(&caller, record_bytes(before, 2).data(), 1024);
    std::memcpy(&sysop, record_bytes(before, 1).data(), 1024);
    caller.sl = caller.dsl = 90;
    sysop.sysstatus = sysop.sysstatus | 0x20;
    EXPECT_EQ(record_bytes(after, 2), std::string(reinterpret_cast<char*>(&caller), 1024));
    EXPECT_EQ(record_bytes(after, 1), std::string(reinterpret_cast<char*>(&sysop), 1024));
    EXPECT_EQ(record_bytes(after, 0) + record_bytes(after, 3),
              record_bytes(before, 0) + record_bytes(before, 3));
    EXPECT_EQ(b.log(), raised);
    EXPECT_EQ(b.answers().at(0).sl, 90);
}

// The caller's record cannot be read at the start, or the raise cannot be
// written: the answers are still saved (under the drop file's names when the
// record was not read), the user list is left as it was, and the log says
// why the raise was not made.
TEST(Nodes, RaiseNotMadeLeavesTheListAsItWas) {
    struct row {
        const char* what;
        int usernumber;
        bool lock_list, unreadable;
        long fsize_limit;
        std::string reason, console;
    };
    const row rows[] = {
        {"locked", 2, true, false, 0, "the user list is busy",
         "user.lst: Resource temporarily unavailable\r\n"},
        {"unreadable", 2, false, true, 0, "the user record could not be read",
         "user.lst: Permission denied\r\n"},
        {"beyond the list", 12345, false, false, 0, "the user is not in the user list", ""},
        {"full disk", 2, false, false, 2048, "the user list could not be written",
         "user.lst: File too large\r\n"},
    };
    for (const row& r : rows) {
        e2e_bbs b;
        b.chain.usernumber = r.usernumber;
        b.write();
        std::string before = bbs_read_file(b.data("user.lst"));
        launch how = b.run({"/S", "/L90"});
        how.fsize_limit = r.fsize_limit;
        std::unique_ptr<holder> other;
        if (r.lock_list) other = std::make_unique<holder>(b.data("user.lst"), dos_denyall);
        if (r.unreadable) {
            chmod(b.data("user.lst").c_str(), 0);
            how.unprivileged = true;
        }
        program p(how);
        ASSERT_EQ(p.dialogue({{"Your Occupation\r\n:", "acme\r"}, {"Sysop of a BBS? ", "y"}}), "")
            << r.what;
        // The raise reads the record afresh under its own lock, and waits for
        // a list that stays locked as long as the raise may: 30 s.
        ASSERT_TRUE(p.expect(after_sysop_question[0].first, 45000)) << r.what;
        p.send(after_sysop_question[0].second);
        ASSERT_EQ(p.dialogue({after_sysop_question.begin() + 1, after_sysop_question.end()}), "")
            << r.what;
        EXPECT_EQ(p.wait(40000), 0) << r.what;
        other.reset();
        chmod(b.data("user.lst").c_str(), 0644);

        EXPECT_EQ(bbs_read_file(b.data("user.lst")), before) << r.what;
        std::string who = "John Smith #" + std::to_string(r.usernumber);
        EXPECT_EQ(b.log(),
                  "   Nuxa Info could not raise " + who + "'s security level: " + r.reason + "\r\n")
            << r.what;
        EXPECT_TRUE(b.messages().empty()) << r.what;
        auto recs = b.answers();
        ASSERT_EQ(recs.size(), 1u) << r.what;
        EXPECT_STREQ(recs[0].alias, "JOHN SMITH") << r.what;
        EXPECT_STREQ(recs[0].name, "John Smith") << r.what;
        EXPECT_EQ(recs[0].number, static_cast<std::int16_t>(r.usernumber)) << r.what;
        EXPECT_EQ(recs[0].sl, 50) << r.what; // the level the caller has; no raise
        EXPECT_TRUE(p.err().ends_with(r.console)) << r.what << ": " << p.err();
    }
}

TEST(Nodes, DropFileNumbersThatNameNoUserAreRefused) {
    for (const char* number : {"0", "-1", "70000", "abc", "", "2x"}) {
        e2e_bbs b;
        b.write();
        auto lines = bbs_chain_lines(b.setup, b.chain);
        lines[0] = number;
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        bbs_write_file(b.dir / "chain.txt", text);
        std::string before = bbs_read_file(b.data("user.lst"));
        program p(b.run({"/S", "/L90"}));
        EXPECT_EQ(p.wait(), 1) << number;
        // The message is a line of its own on the local console.
        EXPECT_EQ(p.err(), "'" + std::string(number) + "' in 'CHAIN.TXT' is not a user number!\r\n")
            << number;
        EXPECT_EQ(p.out().find("Occupation"), std::string::npos) << number;
        EXPECT_TRUE(b.answers().empty()) << number;
        EXPECT_EQ(bbs_read_file(b.data("user.lst")), before) << number;
        EXPECT_EQ(b.log(), "") << number;
    }
}

TEST(Nodes, RaiseLinesStayTogetherUnderManyNodes) {
    e2e_bbs b;
    constexpr int nodes = 12;
    // One caller per node, each of level 50.
    b.setup.users = {test_users()[0]};
    for (int i = 0; i < nodes; ++i)
        b.setup.users.push_back({"CALLER " + std::to_string(i), "Caller " + std::to_string(i),
                                 "555-000-0000", 50, 50, false});
    b.write();
    std::vector<std::unique_ptr<program>> ps;
    for (int i = 0; i < nodes; ++i) {
        std::string chain = "node" + std::to_string(i) + ".txt";
        bbs_write_chain(b.dir / chain, b.setup,
                        {i + 2, "CALLER " + std::to_string(i), "Caller " + std::to_string(i), 50,
                         false, false, false, false});
        ps.push_back(std::make_unique<program>(b.run({"/S", "/L90", "/F" + chain})));
    }
    for (auto& p : ps) {
        ASSERT_TRUE(p->expect("Your Occupation\r\n:"));
        p->send("acme\r");
    }
    for (auto& p : ps) ASSERT_TRUE(p->expect("Sysop of a BBS? "));
    for (auto& p : ps) p->send("y"); // all raise at once
    for (auto& p : ps) ASSERT_EQ(p->dialogue(after_sysop_question), "");
    for (auto& p : ps) EXPECT_EQ(p->wait(), 0);
    // Every raise's two lines, each pair whole, in whatever order the nodes
    // came.
    std::string log = b.log();
    std::set<std::string> pairs;
    for (int i = 0; i < nodes; ++i) {
        std::string pair = "   Nuxa Info raised Caller " + std::to_string(i) + " #" +
                           std::to_string(i + 2) +
                           "'s security level,\r\n   because they are a Sysop\r\n";
        EXPECT_NE(log.find(pair), std::string::npos) << pair;
        pairs.insert(pair);
    }
    size_t total = 0;
    for (const std::string& pair : pairs) total += pair.size();
    EXPECT_EQ(log.size(), total);
    EXPECT_EQ(b.messages().size(), 2u * nodes);
    EXPECT_EQ(b.answers().size(), static_cast<size_t>(nodes));
}

TEST(Nodes, PrinterThatTakesNothingDoesNotStopTheNode) {
    // Nobody reads the FIFO: nobody opened it, or a reader that never reads
    // let it fill up.
    for (bool full : {false, true}) {
        e2e_bbs b;
        b.setup.sysconfig = sysconfig_printlog;
        b.write();
        std::string fifo = b.dir / "printer";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        int reader = -1;
        if (full) {
            reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            std::string chunk(4096, 'x');
            while (write(w, chunk.data(), chunk.size()) > 0) {
            }
            close(w);
        }
        launch how = b.run({"/S", "/L90"});
        how.env = {{"NUXAINFO_PRINTER", fifo}};
        program p(how);
        ASSERT_EQ(p.dialogue({{"Your Occupation\r\n:", "acme\r"}, {"Sysop of a BBS? ", "y"}}), "")
            << full;
        ASSERT_EQ(p.dialogue(after_sysop_question), "") << full;
        EXPECT_EQ(p.wait(), 0) << full;
        EXPECT_EQ(b.log(), raised) << full;
        EXPECT_EQ(b.answers().size(), 1u) << full;
        if (reader >= 0) close(reader);
    }
}

} // namespace
