// The export tool as a sysop runs it from the shell: the answers in every
// format, the filters, the check of the answer file, and its manners with
// files that other nodes hold.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct result {
    int status;
    std::string out, err;
};

result run_export(const std::string& cwd, std::vector<std::string> args, bool terminal = false,
                  std::vector<std::pair<std::string, std::string>> env = {},
                  unsigned short columns = 80) {
    launch s;
    s.columns = columns;
    s.bin = NUXAEXPORT_BIN;
    s.cwd = cwd;
    s.args = std::move(args);
    s.pipe = !terminal;
    s.env = std::move(env);
    program p(s);
    int st = p.wait();
    return {st, p.out(), p.err()};
}

result run_export(const e2e_bbs& b, std::vector<std::string> args = {}) {
    return run_export(b.dir.path(), std::move(args));
}

// RFC 4180 read back: quoted fields may hold commas, quotes (doubled) and
// line breaks; records end in CR LF.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string f;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                f += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                f += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(f);
            f.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(f);
            f.clear();
            rows.push_back(row);
            row.clear();
            ++i;
        } else {
            f += c;
        }
    }
    EXPECT_TRUE(f.empty() && row.empty() && !quoted) << "CSV does not end in a line end";
    return rows;
}

// Splits UTF-8 into characters, so that table columns can be cut out.
std::vector<std::string> chars(const std::string& s) {
    std::vector<std::string> v;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && !v.empty())
            v.back() += s[i];
        else
            v.push_back(std::string(1, s[i]));
    }
    return v;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    size_t at = 0;
    for (size_t e; (e = s.find('\n', at)) != std::string::npos; at = e + 1)
        v.push_back(s.substr(at, e - at));
    return v;
}

// The table's cells: the rule under the head gives each column's place.
std::vector<std::vector<std::string>> parse_table(const std::string& out) {
    std::vector<std::string> lines = split_lines(out);
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) return {};
    std::vector<std::pair<size_t, size_t>> cols;
    const std::string& rule = lines[1];
    for (size_t i = 0; i < rule.size();) {
        if (rule[i] != '-') {
            ++i;
            continue;
        }
        size_t e = rule.find(' ', i);
        if (e == std::string::npos) e = rule.size();
        cols.push_back({i, e});
        i = e;
    }
    std::vector<std::vector<std::string>> rows;
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l == 1) continue;
        std::vector<std::string> c = chars(lines[l]), cells;
        for (auto [a, e] : cols) {
            std::string v;
            for (size_t i = a; i < e && i < c.size(); ++i) v += c[i];
            size_t b = v.find_first_not_of(' ');
            v = b == std::string::npos ? "" : v.substr(b, v.find_last_not_of(' ') - b + 1);
            cells.push_back(v);
        }
        rows.push_back(cells);
    }
    return rows;
}

const std::vector<std::string> fields = {"record", "alias",   "name",     "number", "occupation",
                                         "sysop",  "bbsname", "bbsphone", "law",    "nuxa1",
                                         "nuxa2",  "nuxa3",   "sl",       "dsl"};

// One record with every field set apart, DOS letters and the characters
// CSV has to quote among them.
nuxarec full_record() {
    nuxarec r = bbs_answer(2, "JOHN SMITH", "John Smith");
    settext(r.occupation, "M\x84"
                          "dchen, Stra\xE1"
                          "e");
    r.sysop = 'Y';
    settext(r.bbsname, "The \"Best\" Board");
    settext(r.bbsphone, "555-999-8888");
    r.law = 'N';
    settext(r.nuxa1, "ONE\r\nTWO");
    settext(r.nuxa2, "A,B");
    settext(r.nuxa3, "LAST LINE");
    r.sl = 44;
    r.dsl = 45;
    return r;
}

// The same record as the export gives it (record 1 of the file).
const std::vector<std::string> full_values = {
    "1",   "JOHN SMITH",         "John Smith",   "2", "Mädchen, Straße",
    "Y",   "The \"Best\" Board", "555-999-8888", "N", "ONE\r\nTWO",
    "A,B", "LAST LINE",          "44",           "45"};

struct export_test : ::testing::Test {
    e2e_bbs b;
    void SetUp() override { b.write(); }
    void answers(const std::vector<nuxarec>& recs) {
        bbs_write_answers(b.data("nuxadata.dat"), recs);
    }
};

TEST_F(export_test, EveryFieldInCsv) {
    answers({bbs_answer(3, "MARY-JANE", "Mary Jane"), full_record()});
    result r = run_export(b, {"--csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = parse_csv(r.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], fields);
    EXPECT_EQ(rows[2], full_values);
    EXPECT_EQ(r.err, "");
}

TEST_F(export_test, EveryFieldInJson) {
    answers({bbs_answer(3, "MARY-JANE", "Mary Jane"), full_record()});
    result r = run_export(b, {"--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json want = {{"record", 1},
                           {"alias", "JOHN SMITH"},
                           {"name", "John Smith"},
                           {"number", 2},
                           {"occupation", "Mädchen, Straße"},
                           {"sysop", "Y"},
                           {"bbsname", "The \"Best\" Board"},
                           {"bbsphone", "555-999-8888"},
                           {"law", "N"},
                           {"nuxa1", "ONE\r\nTWO"},
                           {"nuxa2", "A,B"},
                           {"nuxa3", "LAST LINE"},
                           {"sl", 44},
                           {"dsl", 45}};
    nlohmann::json got = nlohmann::json::parse(r.out);
    ASSERT_TRUE(got.is_array());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], want);
    EXPECT_EQ(got[0]["name"], "Mary Jane");
}

TEST_F(export_test, EveryFieldInTheTable) {
    answers({bbs_answer(3, "MARY-JANE", "Mary Jane"), full_record()});
    result r = run_export(b);
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = parse_table(r.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], fields);
    // The line break shows as the DOS screen shows it, never as a break.
    std::vector<std::string> want = full_values;
    want[9] = "ONE♪◙TWO";
    EXPECT_EQ(rows[2], want);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST_F(export_test, TableNeverSendsControlBytes) {
    nuxarec r = bbs_answer(2, "JOHN SMITH", "John Smith");
    settext(r.nuxa1, "\x1b[2J\x07\x7f\x84");
    answers({r});
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "←[2J•⌂ä"},
        {{"--raw"}, ".[2J..\x84"},
    };
    for (const auto& [args, want] : cases) {
        result t = run_export(b, args);
        ASSERT_EQ(t.status, 0) << t.err;
        auto rows = parse_table(t.out);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1][9], want);
        EXPECT_EQ(t.out.find_first_of("\x1b\x07\x7f"), std::string::npos);
    }
}

TEST_F(export_test, CsvQuotingReadsBack) {
    const std::vector<std::string> texts = {
        "plain", "a,b", "say \"hi\"", "two\r\nlines", "line\nfeed", "\"", ",", " blank ", "",
    };
    std::vector<nuxarec> recs;
    for (const std::string& t : texts) {
        nuxarec r = bbs_answer(2, "JOHN SMITH", "John Smith");
        settext(r.nuxa2, t);
        recs.push_back(r);
    }
    answers(recs);
    result r = run_export(b, {"--csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = parse_csv(r.out);
    ASSERT_EQ(rows.size(), texts.size() + 1);
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(rows[i + 1].size(), fields.size()) << "text " << i;
        EXPECT_EQ(rows[i + 1][10], texts[i]) << "text " << i;
    }
}

TEST_F(export_test, DosLettersBecomeUnicode) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x84", "ä"}, {"\xE1", "ß"}, {"\x81", "ü"}, {"\x8E", "Ä"},
        {"\x94", "ö"}, {"\x9C", "£"}, {"\xC4", "─"}, {"caf\x82", "café"},
    };
    std::vector<nuxarec> recs;
    for (const auto& [dos, text] : cases) {
        nuxarec r = bbs_answer(2, "JOHN SMITH", "John Smith");
        settext(r.occupation, dos);
        recs.push_back(r);
    }
    answers(recs);
    result utf8 = run_export(b, {"--csv"});
    result raw = run_export(b, {"--csv", "--raw"});
    ASSERT_EQ(utf8.status, 0) << utf8.err;
    ASSERT_EQ(raw.status, 0) << raw.err;
    auto rows = parse_csv(utf8.out), bytes = parse_csv(raw.out);
    ASSERT_EQ(rows.size(), cases.size() + 1);
    ASSERT_EQ(bytes.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i + 1][4], cases[i].second) << "case " << i;
        EXPECT_EQ(bytes[i + 1][4], cases[i].first) << "case " << i;
    }
}

TEST_F(export_test, Filters) {
    nuxarec sysop = bbs_answer(2, "JOHN SMITH", "John Smith");
    sysop.sysop = 'Y';
    nuxarec gone = bbs_answer(0, "GONE", "Gone");
    nuxarec law = bbs_answer(3, "MARY-JANE", "Mary Jane");
    law.law = 'Y';
    nuxarec again = bbs_answer(2, "JOHN SMITH", "John Smith");
    answers({sysop, gone, law, again});
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{}, {"0", "2", "3"}},
        {{"--all"}, {"0", "1", "2", "3"}},
        {{"--user", "2"}, {"0", "3"}},
        {{"--user", "0", "--all"}, {"1"}},
        {{"--sysops"}, {"0"}},
        {{"--law"}, {"2"}},
        {{"--since", "2"}, {"2", "3"}},
        {{"--since", "3"}, {"2", "3"}},
        {{"--since", "3", "--all"}, {"1", "2", "3"}},
        {{"--since", "0"}, {}},
        {{"--since", "9"}, {"0", "2", "3"}},
        {{"--user", "2", "--since", "1"}, {"3"}},
        {{"--sysops", "--law"}, {}},
    };
    for (const auto& [args, want] : cases) {
        std::vector<std::string> a = args;
        a.push_back("--csv");
        result r = run_export(b, a);
        ASSERT_EQ(r.status, 0) << r.err;
        auto rows = parse_csv(r.out);
        ASSERT_FALSE(rows.empty());
        std::vector<std::string> got;
        for (size_t i = 1; i < rows.size(); ++i) got.push_back(rows[i][0]);
        EXPECT_EQ(got, want) << ::testing::PrintToString(args);
    }
}

TEST_F(export_test, DeletedRecordsAreMarked) {
    answers({bbs_answer(2, "JOHN SMITH", "John Smith"), bbs_answer(0, "GONE", "Gone")});
    result csv = run_export(b, {"--csv", "--all"});
    result json = run_export(b, {"--json", "--all"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    auto rows = parse_csv(csv.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].back(), "deleted");
    EXPECT_EQ(rows[1].back(), "N");
    EXPECT_EQ(rows[2].back(), "Y");
    nlohmann::json got = nlohmann::json::parse(json.out);
    EXPECT_EQ(got[0]["deleted"], false);
    EXPECT_EQ(got[1]["deleted"], true);
    EXPECT_EQ(got[1]["alias"], "GONE");
}

TEST_F(export_test, AnswersOfARealInterview) {
    launch s = b.run({"/S", "/L90"});
    {
        program p(s);
        ASSERT_EQ(p.dialogue({
                      {"Your Occupation\r\n:", "acme widgets\r"},
                      {"Are you a Sysop of a BBS? ", "y"},
                      {"Enter the name of your BBS\r\n:", "the wwiv board\r"},
                      {"Is your BBS Number 555-010-0002? ", "n"},
                      {"(XXX-XXX-XXXX)\r\n:", "555-999-8888\r"},
                      {"this BBS? ", "\r"},
                      {"(3 lines)\r\n:", "line, one\rline \"two\"\rx\r"},
                  }),
                  "");
        ASSERT_EQ(p.wait(), 0);
    }
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 1u);
    const nuxarec& n = recs[0];
    result r = run_export(b, {"--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json want = {{"record", 0},
                           {"alias", gettext(n.alias)},
                           {"name", gettext(n.name)},
                           {"number", static_cast<int>(n.number)},
                           {"occupation", "Acme Widgets"},
                           {"sysop", "Y"},
                           {"bbsname", "The WWIV Board"},
                           {"bbsphone", "555-999-8888"},
                           {"law", "N"},
                           {"nuxa1", "LINE, ONE"},
                           {"nuxa2", "LINE \"TWO\""},
                           {"nuxa3", "X"},
                           {"sl", n.sl},
                           {"dsl", n.dsl}};
    EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::array({want}));
    EXPECT_EQ(want["alias"], "JOHN SMITH");
    EXPECT_EQ(want["number"], 2);
    EXPECT_EQ(want["sl"], 90);

    result csv = run_export(b, {"--csv"});
    auto rows = parse_csv(csv.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][9], "LINE, ONE");
    EXPECT_EQ(rows[1][10], "LINE \"TWO\"");
}

// ---- The check ------------------------------------------------------------

std::vector<nuxarec> johns(size_t n) {
    return std::vector<nuxarec>(n, bbs_answer(2, "JOHN SMITH", "John Smith"));
}

struct check_case {
    const char* what;
    std::vector<nuxarec> recs;
    std::string tail; // bytes after the whole records
    std::string want; // the whole report
};

std::vector<check_case> check_cases() {
    std::vector<check_case> v;
    nuxarec r;

    v.push_back({"number beyond the list",
                 {bbs_answer(3, "MARY-JANE", "Mary Jane"), bbs_answer(4, "NOBODY", "No Body")},
                 "",
                 "record 1: user number 4 lies beyond the user list (3 users); maintenance "
                 "drops it\n"});
    v.push_back({"real name differs in case",
                 {bbs_answer(2, "JOHN SMITH", "JOHN SMITH")},
                 "",
                 "record 0: user number 2: real name \"JOHN SMITH\" is not the user's \"John "
                 "Smith\"; maintenance drops it\n"});
    v.push_back({"negative number",
                 {bbs_answer(-3, "WHO", "Who")},
                 "",
                 "record 0: user number -3 is no user of the list; maintenance drops it\n"});
    v.push_back({"negative number, no name to compare",
                 {bbs_answer(-3, "", "")},
                 "",
                 "record 0: user number -3 is no user of the list; maintenance drops it\n"});
    v.push_back({"partial record",
                 {bbs_answer(2, "JOHN SMITH", "John Smith")},
                 std::string(100, 'x'),
                 "partial record of 100 bytes at byte 364; the reader does not show it and "
                 "maintenance leaves it out\n"});
    v.push_back({"only a partial record",
                 {},
                 std::string(363, '\0'),
                 "partial record of 363 bytes at byte 0; the reader does not show it and "
                 "maintenance leaves it out\n"});

    r = bbs_answer(2, "JOHN SMITH", "John Smith");
    std::memset(r.bbsphone, '5', sizeof r.bbsphone);
    v.push_back({"text without its end",
                 {bbs_answer(3, "MARY-JANE", "Mary Jane"), r},
                 "",
                 "record 1: bbsphone is not terminated inside its 13 bytes\n"});
    r = bbs_answer(2, "JOHN SMITH", "John Smith");
    std::memset(r.nuxa3, 'Z', sizeof r.nuxa3);
    std::memset(r.alias, 'A', sizeof r.alias);
    v.push_back({"two texts without their ends",
                 {r},
                 "",
                 "record 0: alias is not terminated inside its 31 bytes\n"
                 "record 0: nuxa3 is not terminated inside its 77 bytes\n"});

    v.push_back({"record past what Retrieve reaches", johns(1002), "",
                 "record 1000: the reader's Retrieve takes at most 3 digits and cannot reach "
                 "it; page with N and P\n"});
    v.push_back({"records past what Retrieve reaches", johns(1005), "",
                 "records 1000 to 1003: the reader's Retrieve takes at most 3 digits and cannot "
                 "reach them; page with N and P\n"});
    // A retrieve of deleted record 999 goes on to record 1000.
    std::vector<nuxarec> gap = johns(1003);
    gap[999].number = 0;
    v.push_back({"deleted record before the limit", gap, "",
                 "record 1001: the reader's Retrieve takes at most 3 digits and cannot reach "
                 "it; page with N and P\n"});

    r = bbs_answer(4, "NOBODY", "No Body");
    std::memset(r.nuxa1, 'Q', sizeof r.nuxa1);
    std::vector<nuxarec> many = johns(1002);
    many[1000] = r;
    v.push_back({"every kind at once", many, "xyz",
                 "record 1000: nuxa1 is not terminated inside its 77 bytes\n"
                 "record 1000: user number 4 lies beyond the user list (3 users); maintenance "
                 "drops it\n"
                 "partial record of 3 bytes at byte 364728; the reader does not show it and "
                 "maintenance leaves it out\n"
                 "record 1000: the reader's Retrieve takes at most 3 digits and cannot reach "
                 "it; page with N and P\n"});
    return v;
}

std::string image(const std::vector<nuxarec>& recs) {
    return std::string(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(nuxarec));
}

TEST_F(export_test, CheckFindsEachKindOfProblem) {
    for (const check_case& c : check_cases()) {
        std::string bytes = image(c.recs) + c.tail;
        bbs_write_file(b.data("nuxadata.dat"), bytes);
        result r = run_export(b, {"--check"});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, c.want) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(bbs_read_file(b.data("nuxadata.dat")), bytes) << c.what << ": file changed";
    }
}

TEST_F(export_test, CheckIsSilentOnACleanFile) {
    // Deleted records, a user the host marks deleted but whose name still
    // matches, the same user twice, and exactly the 1000 records that
    // Retrieve reaches: nothing for maintenance or the reader to object to.
    b.setup.users[2].deleted = true;
    b.write();
    std::vector<nuxarec> recs = johns(1000);
    recs[1] = bbs_answer(0, "GONE", "Gone");
    recs[2] = bbs_answer(3, "MARY-JANE", "Mary Jane");
    recs[3] = bbs_answer(1, "THE SYSOP", "Sam Sysop");
    answers(recs);
    result r = run_export(b, {"--check"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    answers({});
    r = run_export(b, {"--check"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

TEST_F(export_test, CheckOfALoneFileSkipsTheUserList) {
    answers({bbs_answer(9, "FAR", "Far Away")});
    scratch elsewhere;
    std::string file = b.data("nuxadata.dat");
    result r = run_export(elsewhere.path(), {"--check", "--file", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("user numbers and names not checked"), std::string::npos) << r.err;

    r = run_export(elsewhere.path(), {"--check", "--file", file, "--bbs", b.dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "record 0: user number 9 lies beyond the user list (3 users); maintenance "
                     "drops it\n");
}

// ---- Finding the file, and other nodes ------------------------------------

TEST_F(export_test, FindsTheFileFromElsewhere) {
    answers({bbs_answer(3, "MARY-JANE", "Mary Jane")});
    scratch elsewhere;
    // The answer file's name in another case, as DOS names are found.
    std::string data = bbs_dir(b.setup, b.setup.datadir);
    ASSERT_EQ(rename((data + "/nuxadata.dat").c_str(), (data + "/NuxaData.Dat").c_str()), 0);
    const std::vector<std::vector<std::string>> ways = {
        {"--bbs", b.dir.path()},
        {"--file", data + "/NuxaData.Dat"},
    };
    for (const auto& args : ways) {
        std::vector<std::string> a = args;
        a.push_back("--csv");
        result r = run_export(elsewhere.path(), a);
        ASSERT_EQ(r.status, 0) << r.err;
        auto rows = parse_csv(r.out);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1][2], "Mary Jane");
    }
    // A relative --file is taken from where the tool was started.
    result r = run_export(data, {"--csv", "--file", "NuxaData.Dat"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(export_test, FileErrorsAreReported) {
    scratch empty;
    struct error_case {
        std::string cwd;
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<error_case> cases = {
        {b.dir.path(), {}, "no answer file at " + b.data("NUXADATA.DAT")},
        {empty.path(), {}, empty.path() + "/CONFIG.DAT: no such file"},
        {empty.path(), {"--bbs", empty / "none"}, empty / "none"},
        {empty.path(), {"--file", empty / "none.dat"}, empty / "none.dat: no such file"},
        {empty.path(), {"--file", empty.path()}, empty.path() + ": is a directory"},
    };
    for (const error_case& c : cases) {
        result r = run_export(c.cwd, c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_EQ(r.out, "") << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(export_test, LockedAnswerFileIsWaitedForThenReported) {
    answers({bbs_answer(3, "MARY-JANE", "Mary Jane")});
    std::string file = b.data("nuxadata.dat");
    std::string before = bbs_read_file(file);
    {
        holder writer(file, dos_denyall); // a node saving or maintaining
        result r = run_export(b, {"--csv"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(file + ": locked by another process"), std::string::npos) << r.err;
    }
    {
        holder writer(file, dos_denyall, 100); // a fifth of what one open waits
        result r = run_export(b, {"--csv"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(parse_csv(r.out).size(), 2u);
    }
    {
        holder reader(file, dos_denywrite); // another reader does not keep it out
        result r = run_export(b, {"--csv"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(bbs_read_file(file), before);
}

TEST_F(export_test, LockedUserListStopsTheCheck) {
    answers({bbs_answer(3, "MARY-JANE", "Mary Jane")});
    holder writer(b.data("user.lst"), dos_denyall);
    result r = run_export(b, {"--check"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("locked by another process"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not checked"), std::string::npos) << r.err;
}

// ---- The terminal and the command line ------------------------------------

// A cut text is a beginning of the whole one, marked at its end.
::testing::AssertionResult cut_from(const std::string& got, const std::string& whole) {
    const std::string mark = "…";
    if (got == whole) return ::testing::AssertionSuccess();
    if (got.ends_with(mark) && got.size() > mark.size() &&
        whole.starts_with(got.substr(0, got.size() - mark.size())))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << got << "\" is not cut from \"" << whole << "\"";
}

TEST_F(export_test, TableFitsTheTerminal) {
    nuxarec r = full_record();
    settext(r.nuxa1, std::string(76, 'W'));
    answers({r, bbs_answer(3, "MARY-JANE", "Mary Jane")});
    result wide = run_export(b.dir.path(), {}, false, {{"COLUMNS", "40"}});
    ASSERT_EQ(wide.status, 0);
    EXPECT_NE(wide.out.find(std::string(76, 'W')), std::string::npos); // a pipe gets it whole

    result term = run_export(b.dir.path(), {}, true); // a terminal of 80 columns
    ASSERT_EQ(term.status, 0);
    std::string out = term.out;
    std::erase(out, '\r');
    for (const std::string& l : split_lines(out)) EXPECT_LE(chars(l).size(), 80u) << l;
    auto rows = parse_table(out);
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::string> want = full_values;
    want[0] = "0";
    want[9] = std::string(76, 'W');
    for (size_t c = 0; c < fields.size(); ++c) {
        EXPECT_TRUE(cut_from(rows[0][c], fields[c]));
        EXPECT_TRUE(cut_from(rows[1][c], want[c]));
    }
    EXPECT_TRUE(rows[1][9].ends_with("…"));
    for (size_t c : {0, 3, 12, 13}) EXPECT_EQ(rows[1][c], want[c]) << "numbers are never cut";

    // Too narrow even for the shortest columns: the rows are cut at the edge.
    result narrow = run_export(b.dir.path(), {"--all"}, true, {}, 30);
    ASSERT_EQ(narrow.status, 0);
    out = narrow.out;
    std::erase(out, '\r');
    std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& l : lines) {
        EXPECT_EQ(chars(l).size(), 30u) << l;
        EXPECT_TRUE(l.ends_with("…")) << l;
    }
}

TEST_F(export_test, CommandLine) {
    answers({bbs_answer(3, "MARY-JANE", "Mary Jane")});
    const std::vector<std::vector<std::string>> refused = {
        {"--csv", "--json"}, {"--json", "--raw"}, {"--check", "--csv"}, {"--check", "--all"},
        {"--user", "x"},     {"--user", "40000"}, {"--since", "-1"},    {"--bogus"},
        {"extra"},           {"--file"},
    };
    for (const auto& args : refused) {
        result r = run_export(b, args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
        EXPECT_NE(r.err, "") << ::testing::PrintToString(args);
    }
    result help = run_export(b, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* opt : {"--bbs", "--file", "--csv", "--json", "--raw", "--all", "--user",
                            "--sysops", "--law", "--since", "--check", "--version"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    result version = run_export(b, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("nuxaexport ")) << version.out;
}

} // namespace
