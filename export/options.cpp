// nuxaexport's command line: each option read, checked and refused in a
// sentence of its own.
#include "export/options.h"

#include "export/rows.h"
#include "host/share.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string_view>

namespace nuxaexport {

// A message on standard error; a byte of a path or a name that would be a
// control there is shown as '?'.
void complain(const std::string& what) {
    // The message goes in as an argument to a fixed format, so a '%' in a path or an option is
    // printed as it is and never read as a conversion.
    std::fprintf(stderr, "nuxaexport: %s\n", sh_printable(what).c_str());
}

namespace {

// Printed as one piece by --help. The option names here are plain text, apart from the tables and
// comparisons in parse_options, so an option added or renamed there has to be changed here by hand
// too.
const char help_text[] =
    "Usage: nuxaexport [OPTION]...\n"
    "Lists the NUXAINFO answer file as a table, CSV, JSON or a spreadsheet, or\n"
    "checks it.\n"
    "\n"
    "  --bbs DIR      the BBS directory the door runs in (default: the current one)\n"
    "  --file PATH    the answer file itself, instead of the BBS's\n"
    "  --csv          CSV with a header row (RFC 4180), the texts as they are\n"
    "  --xlsx FILE    a spreadsheet (Excel 2007 and later, LibreOffice, Gnumeric)\n"
    "                 written to FILE: every text a text cell, never a formula\n"
    "  --spreadsheet  CSV to open in a spreadsheet: UTF-8 with a byte-order mark,\n"
    "                 and a ' before a text that starts with = + - @ TAB or CR\n"
    "  --json         JSON: an array of objects, one per record\n"
    "  --columns LIST only these columns, in this order (names as in the JSON,\n"
    "                 with commas: record,alias,law), or all; the table on a\n"
    "                 terminal shows record,alias,occupation,sysop,bbsname,law\n"
    "  --raw          keep the texts' DOS bytes (no CP437 to UTF-8)\n"
    "  --all          also the deleted records, marked\n"
    "  --user N       only the answers of user number N (1 to 65535)\n"
    "  --sysops       only callers who run a BBS\n"
    "  --law          only callers who said they are law enforcement\n"
    "  --last N       only the last N records of the file\n"
    "  --check        report what maintenance would drop, or where it would stop,\n"
    "                 and what the reader cannot show; exit status 1 when\n"
    "                 something is found\n"
    "  -h, --help     print this help and end\n"
    "  --version      print the program's name and version and end\n"
    "\n"
    "Exit status: 0 done, 1 --check found something, 2 a refused option or a\n"
    "file that could not be read.\n";

// A whole number of digits only, into *n (saturating at the largest long).
bool digits(std::string_view s, unsigned long long limit, unsigned long long* n) {
    // An empty text is no number, which refuses "--last=" and "--user=". Signs, spaces and a hex
    // prefix fail in the loop below, while leading zeros pass: "007" gives 7.
    if (s.empty()) return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > limit) v = limit + 1; // keeps growing no further
    }
    *n = v;
    return true;
}

} // namespace

// The command line into o: -1 to go on, or the exit status to end with (after
// the help, the version, or a refused option, which is told on standard
// error in a sentence of its own).
int parse_options(int argc, char** argv, options& o) {
    // An option without a value, paired with the field of the caller's options that it turns on.
    // Through the pointer one loop serves them all, and a flag given twice just sets true again.
    struct flag {
        const char* name;
        bool* on;
    };
    const flag flags[] = {{"--raw", &o.raw},
                          {"--all", &o.all},
                          {"--sysops", &o.sysops},
                          {"--law", &o.law},
                          {"--check", &o.check}};
    // Each refusal goes through here, so telling the reason and returning the exit status can't
    // come apart.
    auto refuse = [](const std::string& why) {
        complain(why);
        return trouble;
    };
    // Arguments are taken strictly left to right and the first one refused ends the run: "--help
    // --bogus" prints the help, "--bogus --help" is refused.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(help_text, stdout);
            // Standard output is buffered, so a failed write, to a full disk for one, may show
            // only at the flush. Its result decides the exit status.
            return std::fflush(stdout) == 0 ? done : trouble;
        }
        if (arg == "--version") {
            std::printf("nuxaexport %s\n", NUXA_VERSION);
            return std::fflush(stdout) == 0 ? done : trouble;
        }
        // Single-dash arguments other than -h, a bare "-" and a bare "--" all end here. The size
        // test tells "-x" and "--", reported as unknown options, from "-" and plain words,
        // reported as unexpected arguments.
        if (!arg.starts_with("--") || arg == "--") {
            if (arg.size() > 1 && arg[0] == '-')
                return refuse("unknown option '" + std::string(arg) + "'; see nuxaexport --help");
            return refuse("unexpected argument '" + std::string(arg) +
                          "'; every option starts with --");
        }
        std::string_view name = arg, value;
        bool has_value = false;
        // Only the first '=' splits, so a value may hold more of them: "--file=a=b" gives the name
        // --file and the value "a=b".
        if (size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            // Kept apart from the value itself, because "--file=" has a value that is empty and
            // must not go on to take the next argument.
            has_value = true;
        }
        const std::string shown(name);

        bool is_flag = false;
        for (const flag& f : flags)
            if (name == f.name) {
                if (has_value) return refuse(shown + " takes no value");
                *f.on = true;
                is_flag = true;
            }
        if (is_flag) continue;
        const std::pair<const char*, format> formats[] = {{"--csv", format::csv},
                                                          {"--spreadsheet", format::spreadsheet},
                                                          {"--json", format::json}};
        bool is_format = false;
        for (const auto& [fname, fmt] : formats)
            if (name == fname) {
                if (has_value) return refuse(shown + " takes no value");
                // The same format given again is let through; only a different one is refused, so
                // "--csv --csv" passes and "--csv --json" does not.
                if (o.fmt_name && o.fmt != fmt)
                    return refuse(std::string(o.fmt_name) + " and " + shown +
                                  " cannot be used together");
                o.fmt = fmt;
                // Set along with the format, since the refusals here and after the loop append
                // this name to a std::string, which must not be given a null pointer.
                o.fmt_name = fname;
                is_format = true;
            }
        if (is_format) continue;
        if (name == "--since")
            return refuse("there is no --since (an answer has no date); --last N lists the last "
                          "N records");

        // It also serves as the list of known names: whatever gets past this chain is one of the
        // six options handled below.
        const char* what = nullptr; // the kind of value the option takes
        if (name == "--bbs")
            what = "DIR";
        else if (name == "--file")
            what = "PATH";
        else if (name == "--user" || name == "--last")
            what = "N";
        else if (name == "--xlsx")
            what = "FILE";
        else if (name == "--columns")
            what = "LIST";
        else
            return refuse("unknown option '" + shown + "'; see nuxaexport --help");
        // The value is the next argument unless that is another option (a
        // value that starts with -- can be given as --file=--name).
        if (!has_value) {
            // Only "--" stops a value, not a single dash. So "--last -5" takes "-5" as its value
            // and is refused as a bad number, which tells the user more than a missing value
            // would.
            if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--"))
                return refuse(shown + " needs a value: " + shown + " " + what);
            // Stepping i here keeps the loop from reading the value again as an option.
            value = argv[++i];
        }
        // Gives -1 when the option is new and the exit status when it was given before; the
        // callers return only what is 0 or more.
        auto twice = [&](bool given) { return given ? refuse(shown + " is given twice") : -1; };
        if (name == "--bbs") {
            if (int r = twice(o.bbs_given); r >= 0) return r;
            if (value.empty()) return refuse("--bbs needs a directory");
            o.bbs = value;
            o.bbs_given = true;
        } else if (name == "--file") {
            if (int r = twice(o.file_given); r >= 0) return r;
            if (value.empty()) return refuse("--file needs a path");
            o.file = value;
            o.file_given = true;
        } else if (name == "--xlsx") {
            // The clash of formats is tested before the repeat. After that the format can be xlsx
            // only through an earlier --xlsx, so it serves as the "given" mark.
            if (o.fmt_name && o.fmt != format::xlsx)
                return refuse(std::string(o.fmt_name) + " and --xlsx cannot be used together");
            if (int r = twice(o.fmt == format::xlsx); r >= 0) return r;
            if (value.empty() || value == "-")
                return refuse("--xlsx writes a spreadsheet to a file, never to standard output: "
                              "--xlsx FILE");
            o.xlsx = value;
            o.fmt = format::xlsx;
            o.fmt_name = "--xlsx";
        } else if (name == "--columns") {
            if (int r = twice(o.cols_given); r >= 0) return r;
            o.cols_given = true;
            // The column list is left as it is, but the option still counts as given, so a second
            // --columns or a --check is refused.
            if (value == "all") continue; // every column, as without the option
            for (size_t at = 0;;) {
                size_t comma = value.find(',', at);
                // At the last name comma is npos, and substr cuts the huge count down to the end.
                // With "alias,law" the first turn takes 5 characters from 0, the second starts at
                // 6 and takes "law".
                std::string_view one = value.substr(at, comma - at);
                // column_named decides which names pass; the refusal below spells them out by
                // hand, so a new column has to be added to that sentence as well.
                std::optional<size_t> c = column_named(one);
                if (!c)
                    return refuse("--columns: no column '" + std::string(one) +
                                  "'; the columns are record, alias, name, number, occupation, "
                                  "sysop, bbsname, bbsphone, law, nuxa1, nuxa2, nuxa3, sl, dsl "
                                  "and deleted, or all");
                if (std::find(o.cols.begin(), o.cols.end(), *c) != o.cols.end())
                    return refuse("--columns names " + std::string(one) + " twice");
                o.cols.push_back(*c);
                if (comma == std::string_view::npos) break;
                at = comma + 1;
            }
        } else if (name == "--user") {
            if (int r = twice(o.user_given); r >= 0) return r;
            unsigned long long n = 0;
            // A number over the limit still comes back as true, held at 65536: "70000" passes
            // digits and is refused by the range test, as "0" is.
            if (!digits(value, 65535, &n) || n < 1 || n > 65535)
                return refuse("--user takes a user number from 1 to 65535, not '" +
                              std::string(value) + "'");
            o.user = static_cast<unsigned>(n);
            // Marked apart from the number, here and for --last, where 0 is a value the user may
            // really give.
            o.user_given = true;
        } else {
            // The last branch is reached by --last alone. A new option with a value needs its own
            // branch above, or it would be read as a record count.
            if (int r = twice(o.last_given); r >= 0) return r;
            constexpr auto most = static_cast<unsigned long long>(LONG_MAX);
            unsigned long long n = 0;
            if (!digits(value, most, &n))
                return refuse("--last takes a number of records (0 or more), not '" +
                              std::string(value) + "'");
            o.last = static_cast<long>(std::min(n, most)); // more than the file holds: all
            o.last_given = true;
        }
    }

    // What cannot go together.
    if (o.raw && (o.fmt == format::json || o.fmt == format::spreadsheet || o.fmt == format::xlsx))
        return refuse(std::string("--raw cannot be used with ") + o.fmt_name +
                      " (its text is UTF-8)");
    // Tested after the loop, so the order on the command line doesn't matter. --bbs, --file and
    // --raw may still go with --check.
    if (o.check) {
        if (o.fmt_name) return refuse(std::string("--check cannot be used with ") + o.fmt_name);
        if (o.cols_given) return refuse("--check cannot be used with --columns");
        // With several of these given, the first in this table is named: "--check --last 5 --all"
        // complains about --all.
        const std::pair<bool, const char*> lists[] = {{o.all, "--all"},
                                                      {o.user_given, "--user"},
                                                      {o.sysops, "--sysops"},
                                                      {o.law, "--law"},
                                                      {o.last_given, "--last"}};
        for (const auto& [given, opt] : lists)
            if (given) return refuse(std::string("--check cannot be used with ") + opt);
    }
    // Only here is o complete; after a refusal it still holds what the earlier arguments had set.
    return -1;
}

} // namespace nuxaexport
