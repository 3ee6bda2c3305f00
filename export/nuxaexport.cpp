// nuxaexport: the answer file from the shell. Lists the answers as a table,
// CSV (plain, or for a spreadsheet), JSON or a spreadsheet file, and checks
// the file for what maintenance would do and what the reader cannot show.
// It only reads, a block of records at a time under the door's read lock,
// and writes each row as it comes, so its memory stays the same whatever
// the file's size.
#include "host/answerfile.h"
#include "host/hostconfig.h"
#include "host/judge.h"
#include "host/records.h"
#include "host/share.h"
#include "host/text.h"
#include "host/userlist.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/identity.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <xlsxwriter.h>

namespace {

// ---- Columns --------------------------------------------------------------

// The columns, in the order of the record; "deleted" only with --all. chars:
// the most characters a cell can hold (a spreadsheet's column is made that
// wide, up to a limit).
enum class kind { number, text, flag };
struct column {
    const char* name;
    kind k;
    int chars;
};
constexpr column columns[] = {
    {"record", kind::number, 8}, {"alias", kind::text, 30},      {"name", kind::text, 20},
    {"number", kind::number, 6}, {"occupation", kind::text, 30}, {"sysop", kind::text, 1},
    {"bbsname", kind::text, 30}, {"bbsphone", kind::text, 12},   {"law", kind::text, 1},
    {"nuxa1", kind::text, 76},   {"nuxa2", kind::text, 76},      {"nuxa3", kind::text, 76},
    {"sl", kind::number, 3},     {"dsl", kind::number, 3},       {"deleted", kind::flag, 1}};
constexpr size_t record_columns = 14; // without "deleted"
constexpr size_t deleted_column = record_columns;

// The columns a sysop scans first, which the table shows on a terminal
// unless --columns chooses others.
constexpr size_t first_columns[] = {0, 1, 4, 5, 6, 8};

// The column of that name, or none.
std::optional<size_t> column_named(std::string_view name) {
    for (size_t c = 0; c < std::size(columns); ++c)
        if (name == columns[c].name) return c;
    return {};
}

// ---- Options --------------------------------------------------------------

enum class format { table, csv, spreadsheet, json, xlsx };

struct options {
    std::string bbs = ".";
    bool bbs_given = false;
    std::string file;
    bool file_given = false;
    format fmt = format::table;
    const char* fmt_name = nullptr; // the option that chose the format
    bool raw = false;
    bool all = false;
    unsigned user = 0;
    bool user_given = false;
    bool sysops = false;
    bool law = false;
    long last = 0;
    bool last_given = false;
    bool check = false;
    std::string xlsx;         // the spreadsheet file of --xlsx
    std::vector<size_t> cols; // the columns --columns chose, in its order
    bool cols_given = false;
};

// Exit statuses.
constexpr int done = 0;
constexpr int found = 1;
constexpr int trouble = 2;

// A message on standard error; a byte of a path or a name that would be a
// control there is shown as '?'.
void complain(const std::string& what) {
    std::fprintf(stderr, "nuxaexport: %s\n", sh_printable(what).c_str());
}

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

// The command line into o: -1 to go on, or the exit status to end with (after
// the help, the version, or a refused option, which is told on standard
// error in a sentence of its own).
int parse_options(int argc, char** argv, options& o) {
    struct flag {
        const char* name;
        bool* on;
    };
    const flag flags[] = {{"--raw", &o.raw},
                          {"--all", &o.all},
                          {"--sysops", &o.sysops},
                          {"--law", &o.law},
                          {"--check", &o.check}};
    auto refuse = [](const std::string& why) {
        complain(why);
        return trouble;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(help_text, stdout);
            return std::fflush(stdout) == 0 ? done : trouble;
        }
        if (arg == "--version") {
            std::printf("nuxaexport %s\n", NUXA_VERSION);
            return std::fflush(stdout) == 0 ? done : trouble;
        }
        if (!arg.starts_with("--") || arg == "--") {
            if (arg.size() > 1 && arg[0] == '-')
                return refuse("unknown option '" + std::string(arg) + "'; see nuxaexport --help");
            return refuse("unexpected argument '" + std::string(arg) +
                          "'; every option starts with --");
        }
        std::string_view name = arg, value;
        bool has_value = false;
        if (size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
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
                if (o.fmt_name && o.fmt != fmt)
                    return refuse(std::string(o.fmt_name) + " and " + shown +
                                  " cannot be used together");
                o.fmt = fmt;
                o.fmt_name = fname;
                is_format = true;
            }
        if (is_format) continue;
        if (name == "--since")
            return refuse("there is no --since (an answer has no date); --last N lists the last "
                          "N records");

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
            if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--"))
                return refuse(shown + " needs a value: " + shown + " " + what);
            value = argv[++i];
        }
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
            if (value == "all") continue; // every column, as without the option
            for (size_t at = 0;;) {
                size_t comma = value.find(',', at);
                std::string_view one = value.substr(at, comma - at);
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
            if (!digits(value, 65535, &n) || n < 1 || n > 65535)
                return refuse("--user takes a user number from 1 to 65535, not '" +
                              std::string(value) + "'");
            o.user = static_cast<unsigned>(n);
            o.user_given = true;
        } else {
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
    if (o.check) {
        if (o.fmt_name) return refuse(std::string("--check cannot be used with ") + o.fmt_name);
        if (o.cols_given) return refuse("--check cannot be used with --columns");
        const std::pair<bool, const char*> lists[] = {{o.all, "--all"},
                                                      {o.user_given, "--user"},
                                                      {o.sysops, "--sysops"},
                                                      {o.law, "--law"},
                                                      {o.last_given, "--last"}};
        for (const auto& [given, opt] : lists)
            if (given) return refuse(std::string("--check cannot be used with ") + opt);
    }
    return -1;
}

// ---- Host files -----------------------------------------------------------

// How long each open waits for another process that holds the file, as the
// reader does; a file still held then is told as locked.
constexpr long open_wait_ms = answers_wait_ms;

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    return std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
}

// Why a file could not be opened, in the tool's words.
std::string open_failure(const std::string& path, const sh_result& r) {
    std::string shown = absolute(dos_path(path));
    if (r.busy()) return shown + ": locked by another process; try again when it is done";
    if (r.what == sh_outcome::missing) return shown + ": no such file";
    if (r.err == EISDIR) return shown + ": is a directory";
    if (r.what == sh_outcome::link || r.what == sh_outcome::unfit)
        return sh_shown(r) + ": " + sh_reason(r);
    return shown + ": " + std::strerror(r.err);
}

// A sysop at a terminal is told why the tool waits; a script's standard
// error gets nothing unless the wait fails.
void tell_waiting(const std::string& path) {
    if (isatty(STDERR_FILENO))
        complain(absolute(dos_path(path)) + ": another process holds it; waiting up to " +
                 std::to_string(open_wait_ms / 1000) + " s");
}

bool busy(user_read r) {
    return r == user_read::busy;
}

// Runs an open with the usual half second first and, when the file stays
// busy, tells the wait and tries again until the open's full wait is over.
// open(until) returns the open's result; path names the file for the notice.
template <typename Open>
auto patient(const std::string& path, Open open) {
    deadline until = deadline_in(open_wait_ms);
    auto r = open(std::min(deadline_in(sh_handle_wait_ms), until));
    if (!busy(r)) return r;
    tell_waiting(path);
    return open(until);
}

// Loads the configuration of the BBS the door would run in, as the door
// does (a 5.x host's config.json, else CONFIG.DAT read whole under the door's
// read lock, waited for as the other files are): the tool works from that
// directory, so the data directory and its fallback resolve as in the door.
bool load_config(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) {
        complain(dir + ": " + std::strerror(errno));
        return false;
    }
    host_config c = load_host_config("", syscfg, deadline_in(open_wait_ms), tell_waiting);
    if (c.from == config_source::none) {
        complain(c.dat.step == sh_step::open ? open_failure(c.path, c.dat)
                                             : sh_shown(c.dat) + ": " + sh_reason(c.dat));
        complain(absolute(dos_path(c.json_path)) + ": " + config_json_why(c));
        return false;
    }
    constexpr size_t needed = offsetof(configrec, datadir) + sizeof configrec::datadir;
    if (c.from == config_source::config_dat && static_cast<size_t>(c.bytes) < needed) {
        complain(absolute(dos_path(c.path)) + ": too short for a CONFIG.DAT (" +
                 std::to_string(c.bytes) + " bytes)");
        return false;
    }
    return true;
}

// The answer file where the reader finds it: the data directory, else the
// fallback under cpath. Empty, with the reason told, when neither has one.
std::string answer_path() {
    std::string_view datadir = gettext(syscfg.datadir);
    std::string first = host_dir(datadir) + "NUXADATA.DAT";
    bool there = false;
    std::string p = answers_path(answers_fallback::always, &there);
    if (there) return p;
    complain("no answer file at " + absolute(dos_path(first)) + " or " +
             absolute(dos_path(fallback_path(datadir, "NUXADATA.DAT"))));
    return "";
}

// ---- The answer file, a block at a time -----------------------------------

// Records read at once: about 730 KiB.
constexpr long block_records = 2048;

// The answer file read one block of records at a time. The file the first
// open found stays open for the whole run, so everything read is of that one
// file; each block is read under a read lock of its own on it, which goes
// before the block's rows are written: a pager that waits for the sysop, or
// a full pipe, never keeps a node from saving. Under each block's lock the
// path must still name that file: a file put in its place meanwhile (by
// maintenance) stops the run rather than go on with the old file's rest as
// though it were the answers now. The file being held open, its inode
// cannot be handed to a new file while the run lasts, and a file that lost
// its name, or a stale handle (NFS), counts as replaced too. The records are
// the ones the first open counted; records appended meanwhile are not
// listed.
class answer_blocks {
  public:
    // The first open: the file's length. False, with the reason told, when
    // the file cannot be opened or measured.
    bool start(const std::string& path) {
        path_ = path;
        sh_result r = f_.open(path_, answer_file::access::read, deadline_in(open_wait_ms),
                              [this](const std::string&) { tell_waiting(path_); });
        if (!r) {
            complain(open_failure(path_, r));
            return false;
        }
        if (r = f_.count(&records_, &bytes_); !r) return fail(r);
        if (r = f_.let_lock_go(); !r) return fail(r);
        return true;
    }
    long records() const { return records_; }
    long bytes() const { return bytes_; }

    // Records first to first + n - 1 (all of them there) into block. False,
    // with the reason told, on any failure.
    bool read(long first, long n, record_block& block) {
        sh_result r = f_.lock_again(deadline_in(open_wait_ms),
                                    [this](const std::string&) { tell_waiting(path_); });
        if (!r) {
            complain(open_failure(path_, r));
            return false;
        }
        int same = f_.still_at_path();
        if (same == 1) r = f_.read(first, n, block);
        int e = errno;
        f_.let_lock_go();
        if (same == 0) {
            complain(absolute(dos_path(path_)) +
                     ": replaced (by maintenance) while it was being read; what was written is "
                     "incomplete: run nuxaexport again");
            return false;
        }
        if (same < 0) return fail(sh_failed(path_, sh_step::open, e));
        if (!r) return fail(r);
        if (static_cast<long>(block.size()) != n) {
            complain(absolute(dos_path(path_)) +
                     ": shorter than when it was first read; what was written is incomplete: "
                     "run nuxaexport again");
            return false;
        }
        return true;
    }

    // Calls each(index, record) for every record from `from` to the end, a
    // block at a time; false when a block could not be read or each returned
    // false.
    template <typename Each>
    bool scan(long from, Each each) {
        for (long first = std::max(0L, from); first < records_; first += block_records) {
            long n = std::min(block_records, records_ - first);
            if (!read(first, n, block_)) return false;
            for (long i = 0; i < n; ++i)
                if (!each(first + i, block_[static_cast<size_t>(i)])) return false;
        }
        return true;
    }

  private:
    bool fail(const sh_result& r) {
        f_.close();
        complain(absolute(dos_path(path_)) + ": " + std::strerror(r.err));
        return false;
    }

    std::string path_;
    answer_file f_;
    long records_ = 0, bytes_ = 0;
    record_block block_;
};

// ---- Output ---------------------------------------------------------------

// Standard output through one buffer that is written when it fills and at
// the end. A write that fails is kept (and nothing more is written), for
// the run to stop at its next look and tell the system's reason.
class output {
  public:
    void put(std::string_view t) {
        while (t.size() > size) { // more than the buffer holds: in pieces
            put(t.substr(0, size));
            t.remove_prefix(size);
        }
        char* p = room(t.size());
        std::memcpy(p, t.data(), t.size());
        used_ += t.size();
    }
    void put(char c) {
        if (used_ == size) drain();
        buf_[used_++] = c;
    }
    void number(long n) {
        char* p = room(24);
        used_ = static_cast<size_t>(std::to_chars(p, p + 24, n).ptr - buf_.get());
    }
    // Room for n more bytes at the end of what is buffered (n at most the
    // buffer's size), to be written at the pointer and then handed back by
    // filled(end).
    char* room(size_t n) {
        if (used_ + n > size) drain();
        return buf_.get() + used_;
    }
    void filled(const char* end) { used_ = static_cast<size_t>(end - buf_.get()); }
    bool failed() const { return err_ != 0; }
    // Writes what is buffered; the system's error number of a failed write,
    // or 0.
    int finish() {
        drain();
        return err_;
    }

  private:
    static constexpr size_t size = 1 << 16;
    void drain() {
        const char* p = buf_.get();
        size_t left = used_;
        while (left > 0 && err_ == 0) {
            ssize_t w = ::write(STDOUT_FILENO, p, left);
            if (w < 0) {
                if (errno != EINTR) err_ = errno;
                continue;
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
        used_ = 0;
    }
    std::unique_ptr<char[]> buf_ = std::make_unique<char[]>(size);
    size_t used_ = 0;
    int err_ = 0;
};

// ---- Text -----------------------------------------------------------------

// What one DOS byte becomes in a form the tool writes (at most 6 bytes, a
// JSON \u escape): copied 8 bytes at a time, of which n count.
struct glyph {
    char s[7] = {};
    unsigned char n = 0;
    void add(std::string_view t) {
        for (char c : t)
            if (n < sizeof s) s[n++] = c;
    }
};
static_assert(sizeof(glyph) == 8);
using glyphs = std::array<glyph, 256>;

// The bytes of a text in each form the tool writes it, for each of the 256
// DOS bytes: CP437 has one character for every byte, so a text is written
// byte by byte from these tables, built once (with --raw, from the bytes
// themselves).
//
// The table never sends a control byte: what the DOS screen shows for bytes
// 1 to 31 and 127 (a line break or an escape in an answer is never one on
// the sysop's terminal), or '.' with --raw. CSV written to a terminal does
// the same: each control byte as its glyph (as '?' with --raw); to a file
// or a pipe the bytes stay as they are. With --raw on a terminal the bytes
// 0x80 to 0x9F, CP437 letters that a terminal would take for 8-bit
// controls, are shown as '.' in the table and '?' in CSV.
class letters {
  public:
    letters(bool raw, bool terminal) {
        for (unsigned b = 0; b < 256; ++b) {
            auto byte = static_cast<unsigned char>(b);
            std::string u =
                raw || b < 0x80 ? std::string(1, static_cast<char>(b)) : utf8(cp437_char(byte));
            bool control = b < 32 || b == 127;
            bool c1 = raw && b >= 0x80 && b <= 0x9F;
            std::string t = u; // CSV's form of the byte
            if (terminal && control) t = raw ? "?" : utf8(cp437_control(byte));
            if (terminal && c1) t = "?";
            text[b].add(t);
            for (char c : t) {
                std::string_view one(&c, 1);
                quoted[b].add(c == '"' ? "\"\"" : one);
                if (c == ',' || c == '"' || c == '\r' || c == '\n') needs_quotes[b] = true;
            }
            for (char c : u) {
                auto x = static_cast<unsigned char>(c);
                std::string_view one(&c, 1);
                json[b].add(json_escaped(x));
                if (raw)
                    shown[b].add(x < 32 || x == 127 || (terminal && c1) ? "." : one);
                else if (x < 32 || x == 127)
                    shown[b].add(utf8(cp437_control(x)));
                else
                    shown[b].add(one);
                if (raw || (x & 0xC0) != 0x80) ++columns[b];
            }
            char first = t.empty() ? '\0' : t[0];
            risky[b] = first == '=' || first == '+' || first == '-' || first == '@' ||
                       first == '\t' || first == '\r';
        }
    }

    glyphs text, quoted, json, shown;
    std::array<bool, 256> needs_quotes{}, risky{};
    std::array<unsigned char, 256> columns{};

  private:
    // A byte of UTF-8 text inside a JSON string: quote, backslash and the
    // control characters escaped, everything else as it is.
    static std::string json_escaped(unsigned char x) {
        switch (x) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            break;
        }
        if (x < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", x);
            return u;
        }
        return std::string(1, static_cast<char>(x));
    }
};

// Puts the text s as table t has it at p, which has room for a whole glyph
// per byte; the end of what was put.
char* put_glyphs(char* p, std::string_view s, const glyphs& t) {
    for (char c : s) {
        const glyph& g = t[static_cast<unsigned char>(c)];
        std::memcpy(p, &g, sizeof g);
        p += g.n;
    }
    return p;
}

// Writes the text s as table t has it.
void append(output& out, std::string_view s, const glyphs& t) {
    out.filled(put_glyphs(out.room(s.size() * sizeof(glyph)), s, t));
}

// Appends the text s as table t has it.
void append(std::string& out, std::string_view s, const glyphs& t) {
    size_t at = out.size();
    out.resize(at + s.size() * sizeof(glyph));
    char* end = put_glyphs(out.data() + at, s, t);
    out.resize(static_cast<size_t>(end - out.data()));
}

// Columns a shown text takes: UTF-8 characters, or bytes when raw.
size_t width(std::string_view s, bool raw) {
    if (raw) return s.size();
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The text cut to at most w columns, the cut marked in its last column.
std::string cut(const std::string& s, size_t w, bool raw) {
    if (width(s, raw) <= w) return s;
    if (w == 0) return "";
    size_t keep = w - 1, cols = 0, at = 0;
    for (; at < s.size(); ++at) {
        bool starts = raw || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
        if (starts && cols++ == keep) break;
    }
    return s.substr(0, at) + (raw ? "~" : "…");
}

// ---- Records as rows ------------------------------------------------------

// One cell of a record: a number, or a text (its bytes up to the NUL, or the
// whole field when it has none, as the reader shows it).
struct value {
    long n = 0;
    std::string_view s;
};

// The record's cells in column order; a one-letter answer is a text of one
// letter, or none for a NUL; deleted is 1 and "Y" for a deleted record, 0
// and "N" for a live one.
using row_values = std::array<value, std::size(columns)>;
void cells(long index, const nuxarec& r, row_values& v) {
    auto single = [](const char& c) { return c ? std::string_view(&c, 1) : std::string_view(); };
    v[0].n = index;
    v[1].s = gettext(r.alias);
    v[2].s = gettext(r.name);
    v[3].n = r.number;
    v[4].s = gettext(r.occupation);
    v[5].s = single(r.sysop);
    v[6].s = gettext(r.bbsname);
    v[7].s = gettext(r.bbsphone);
    v[8].s = single(r.law);
    v[9].s = gettext(r.nuxa1);
    v[10].s = gettext(r.nuxa2);
    v[11].s = gettext(r.nuxa3);
    v[12].n = r.sl;
    v[13].n = r.dsl;
    v[deleted_column].n = r.number == 0;
    v[deleted_column].s = r.number == 0 ? "Y" : "N";
}

// Whether the options ask for the record.
bool wanted(const options& o, const nuxarec& r) {
    if (r.number == 0 && !o.all) return false;
    if (o.user_given && static_cast<std::uint16_t>(r.number) != o.user) return false;
    if (o.sysops && r.sysop != 'Y') return false;
    if (o.law && r.law != 'Y') return false;
    return true;
}

// The first record that --last leaves, of count.
long first_wanted(const options& o, long count) {
    return o.last_given && o.last < count ? count - o.last : 0;
}

size_t digits_of(long n) {
    char b[24];
    return static_cast<size_t>(std::to_chars(b, b + sizeof b, n).ptr - b);
}

// ---- CSV and JSON ---------------------------------------------------------

// RFC 4180: fields with a comma, a quote or a line break are quoted, quotes
// doubled; records end in CR LF. For a spreadsheet, a text that would start
// with = + - @ TAB or CR (a formula to a spreadsheet) gets a ' first, which
// the spreadsheet shows as text and hides, and is quoted: a spreadsheet that
// reads the ' as a quote of its own (Gnumeric) would otherwise run the text
// on into the next columns up to the next '.
void csv_text(output& out, std::string_view s, const letters& l, bool spreadsheet) {
    bool mark = spreadsheet && !s.empty() && l.risky[static_cast<unsigned char>(s[0])];
    bool quote = mark;
    for (char c : s) quote = quote || l.needs_quotes[static_cast<unsigned char>(c)];
    if (quote) out.put('"');
    if (mark) out.put('\'');
    append(out, s, quote ? l.quoted : l.text);
    if (quote) out.put('"');
}

void csv_head(output& out, const std::vector<size_t>& cols) {
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) out.put(',');
        out.put(columns[cols[i]].name);
    }
    out.put("\r\n");
}

void csv_row(output& out, long index, const nuxarec& r, const std::vector<size_t>& cols,
             const letters& l, bool spreadsheet) {
    row_values v;
    cells(index, r, v);
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) out.put(',');
        size_t c = cols[i];
        if (columns[c].k == kind::number)
            out.number(v[c].n);
        else if (columns[c].k == kind::flag)
            out.put(v[c].s);
        else
            csv_text(out, v[c].s, l, spreadsheet);
    }
    out.put("\r\n");
}

// The keys of the JSON objects, each with what goes before it, indented by
// two as a JSON library writes them.
std::vector<std::string> json_keys(const std::vector<size_t>& cols) {
    std::vector<std::string> k;
    for (size_t i = 0; i < cols.size(); ++i)
        k.push_back(std::string(i ? ",\n" : "") + "    \"" + columns[cols[i]].name + "\": ");
    return k;
}

// One object of the JSON array: numbers as numbers, deleted as true or false.
void json_row(output& out, bool first, long index, const nuxarec& r,
              const std::vector<size_t>& cols, const std::vector<std::string>& keys,
              const letters& l) {
    row_values v;
    cells(index, r, v);
    out.put(first ? "[\n  {\n" : ",\n  {\n");
    for (size_t i = 0; i < cols.size(); ++i) {
        size_t c = cols[i];
        out.put(keys[i]);
        if (columns[c].k == kind::number) {
            out.number(v[c].n);
        } else if (columns[c].k == kind::flag) {
            out.put(v[c].n ? "true" : "false");
        } else {
            out.put('"');
            append(out, v[c].s, l.json);
            out.put('"');
        }
    }
    out.put("\n  }");
}

// ---- The spreadsheet ------------------------------------------------------

// Rows of a sheet, its head among them; the records go on in further sheets,
// each with its head.
constexpr long sheet_rows = LXW_ROW_MAX;

// The spreadsheet of --xlsx: written by libxlsxwriter a row at a time in its
// constant-memory mode (each row goes to a scratch file as soon as the next
// begins), so memory stays the same whatever the file's size. It is written
// beside the file it is to be, flushed and renamed over it, so a run that
// fails leaves no half spreadsheet and the old file, if any, as it was.
// Every text is a text cell (never a formula, whatever it begins with), in
// Unicode, with control bytes shown as the DOS screen shows them; numbers
// are numbers. The head row is bold and frozen, with an autofilter.
class spreadsheet {
  public:
    spreadsheet(const std::vector<size_t>& cols, const letters& l) : cols_(cols), l_(l) {}
    ~spreadsheet() {
        if (wb_) workbook_close(wb_);
        if (!temp_.empty()) unlink(temp_.c_str());
    }
    spreadsheet(const spreadsheet&) = delete;
    spreadsheet& operator=(const spreadsheet&) = delete;

    // Starts the workbook for target (an absolute path); false, told, when
    // it cannot be made there.
    bool start(const std::string& target, long records) {
        target_ = target;
        struct stat st {};
        if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            complain(target + ": not a regular file; --xlsx writes a spreadsheet file of its own");
            return false;
        }
        size_t slash = target.rfind('/');
        std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
        int fd = mkstemp(temp.data());
        if (fd < 0) {
            complain(target.substr(0, std::max<size_t>(slash, 1)) + ": " + std::strerror(errno));
            return false;
        }
        close(fd);
        temp_ = temp;
        const char* tmpdir = std::getenv("TMPDIR");
        tmpdir_ = tmpdir && *tmpdir ? tmpdir : "";
        lxw_workbook_options opt{};
        opt.constant_memory = LXW_TRUE;
        opt.tmpdir = tmpdir_.empty() ? nullptr : tmpdir_.data();
        // A workbook past 4 GB needs ZIP64, which older readers lack.
        opt.use_zip64 = records > 8 * sheet_rows ? LXW_TRUE : LXW_FALSE;
        wb_ = workbook_new_opt(temp_.c_str(), &opt);
        if (!wb_) {
            complain(target + ": could not begin the spreadsheet");
            return false;
        }
        head_ = workbook_add_format(wb_);
        format_set_bold(head_);
        return sheet();
    }

    // One record as a row; false, told, when it could not be written.
    bool row(long index, const nuxarec& r) {
        if (row_ == sheet_rows && !(end_sheet() && sheet())) return false;
        cells(index, r, v_);
        for (size_t i = 0; i < cols_.size(); ++i) {
            size_t c = cols_[i];
            auto col = static_cast<lxw_col_t>(i);
            auto at = static_cast<lxw_row_t>(row_);
            lxw_error e = LXW_NO_ERROR;
            if (columns[c].k == kind::number) {
                e = worksheet_write_number(ws_, at, col, static_cast<double>(v_[c].n), nullptr);
            } else {
                text_.clear();
                if (columns[c].k == kind::flag)
                    text_ = v_[c].s;
                else
                    append(text_, v_[c].s, l_.shown);
                if (!text_.empty())
                    e = worksheet_write_string(ws_, at, col, text_.c_str(), nullptr);
            }
            if (e != LXW_NO_ERROR) return failed(e);
        }
        ++row_;
        return true;
    }

    // Writes the workbook, flushes it and puts it at the target; false, told,
    // when any of it failed.
    bool finish() {
        if (!end_sheet()) return false;
        lxw_error e = workbook_close(wb_);
        wb_ = nullptr;
        if (e != LXW_NO_ERROR) return failed(e);
        mode_t mask = umask(0);
        umask(mask);
        int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0) {
            complain(target_ + ": " + std::strerror(errno));
            if (fd >= 0) close(fd);
            return false;
        }
        close(fd);
        if (rename(temp_.c_str(), target_.c_str()) != 0) {
            complain(target_ + ": " + std::strerror(errno));
            return false;
        }
        temp_.clear();
        return true;
    }

  private:
    // A new sheet with its head: "Answers", then "Answers 2" and on.
    bool sheet() {
        ++sheets_;
        std::string name = sheets_ == 1 ? "Answers" : "Answers " + std::to_string(sheets_);
        ws_ = workbook_add_worksheet(wb_, name.c_str());
        if (!ws_) return failed(LXW_ERROR_MEMORY_MALLOC_FAILED);
        for (size_t i = 0; i < cols_.size(); ++i) {
            const column& c = columns[cols_[i]];
            // As wide as the field can be, and its name, up to 40 characters.
            int chars = std::min(40, std::max(c.chars, static_cast<int>(std::strlen(c.name))));
            auto col = static_cast<lxw_col_t>(i);
            lxw_error e = worksheet_set_column(ws_, col, col, chars + 2, nullptr);
            if (e == LXW_NO_ERROR) e = worksheet_write_string(ws_, 0, col, c.name, head_);
            if (e != LXW_NO_ERROR) return failed(e);
        }
        worksheet_freeze_panes(ws_, 1, 0);
        row_ = 1;
        return true;
    }
    bool end_sheet() {
        lxw_error e = worksheet_autofilter(ws_, 0, 0, static_cast<lxw_row_t>(row_ - 1),
                                           static_cast<lxw_col_t>(cols_.size() - 1));
        return e == LXW_NO_ERROR || failed(e);
    }
    bool failed(lxw_error e) {
        complain(target_ + ": could not be written (" + lxw_strerror(e) + ")");
        return false;
    }

    const std::vector<size_t>& cols_;
    const letters& l_;
    std::string target_, temp_, tmpdir_;
    lxw_workbook* wb_ = nullptr;
    lxw_worksheet* ws_ = nullptr;
    lxw_format* head_ = nullptr;
    long row_ = 0;
    int sheets_ = 0;
    row_values v_;
    std::string text_;
};

int write_xlsx(const options& o, answer_blocks& file, const letters& l,
               const std::vector<size_t>& cols) {
    spreadsheet sheet(cols, l);
    if (!sheet.start(o.xlsx, file.records())) return trouble;
    bool written = true;
    bool read = file.scan(first_wanted(o, file.records()), [&](long i, const nuxarec& r) {
        if (!wanted(o, r)) return true;
        written = sheet.row(i, r);
        return written;
    });
    if (!read || !written || !sheet.finish()) return trouble;
    return done;
}

// ---- The table ------------------------------------------------------------

// Columns of the terminal when standard output is one; 0 for no limit.
size_t terminal_columns() {
    if (!isatty(STDOUT_FILENO)) return 0;
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* c = std::getenv("COLUMNS"); c && std::atoi(c) > 0)
        return static_cast<size_t>(std::atoi(c));
    return 80;
}

// Below a table that leaves columns out, which they are and how to see
// them, in lines of at most limit columns.
void tell_left_out(output& out, const std::vector<size_t>& cols, size_t limit) {
    std::string text = "Not shown:";
    bool first = true;
    for (size_t c = 0; c < record_columns; ++c) {
        if (std::find(cols.begin(), cols.end(), c) != cols.end()) continue;
        text += first ? " " : ", ";
        text += columns[c].name;
        first = false;
    }
    if (first) return;
    text += ". --columns all shows every column, --columns LIST (names as above, with "
            "commas) chooses them; --csv and --json have them all.";
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string_view word(text.data() + at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > limit) {
            out.put(line);
            out.put('\n');
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        at = end + 1;
    }
    if (!line.empty()) {
        out.put(line);
        out.put('\n');
    }
}

// Aligned columns, two blanks apart, numbers to the right. On a terminal
// that is too narrow the widest texts give way first, down to a few
// characters each, then the gaps shrink to one blank; numbers are never cut.
// What is still too long is cut at the edge: a row never wraps. The file is
// read twice: once for the widths, once for the rows.
int print_table(const options& o, answer_blocks& file, const letters& l, output& out,
                const std::vector<size_t>& cols, bool left_out) {
    const size_t n = cols.size();
    std::vector<size_t> w(n), least(n);
    std::vector<bool> numeric(n);
    for (size_t i = 0; i < n; ++i) w[i] = std::strlen(columns[cols[i]].name);
    auto text_width = [&](std::string_view s) {
        size_t width = 0;
        for (char ch : s) width += l.columns[static_cast<unsigned char>(ch)];
        return width;
    };
    const long from = first_wanted(o, file.records());
    row_values v;
    bool any = false;
    bool read = file.scan(from, [&](long index, const nuxarec& r) {
        if (!wanted(o, r)) return true;
        any = true;
        cells(index, r, v);
        for (size_t i = 0; i < n; ++i) {
            size_t c = cols[i];
            bool num = columns[c].k == kind::number;
            size_t cw = num ? digits_of(v[c].n) : text_width(v[c].s);
            w[i] = std::max(w[i], cw);
            if (num) least[i] = std::max(least[i], cw);
        }
        return true;
    });
    if (!read) return trouble;
    // The kinds of the columns, as the rows show them; a table without
    // rows has none.
    for (size_t i = 0; i < n && any; ++i) numeric[i] = columns[cols[i]].k == kind::number;
    constexpr size_t narrowest = 4;
    for (size_t i = 0; i < n; ++i)
        least[i] = numeric[i] ? std::max<size_t>(least[i], 3) : std::min(w[i], narrowest);

    size_t limit = terminal_columns();
    size_t gap = 2;
    auto squeeze = [&] {
        for (;;) {
            size_t total = gap * (n - 1);
            for (size_t x : w) total += x;
            if (total <= limit) return true;
            size_t widest = n;
            for (size_t i = 0; i < w.size(); ++i)
                if (w[i] > least[i] && (widest == n || w[i] > w[widest])) widest = i;
            if (widest == n) return false;
            --w[widest];
        }
    };
    if (std::vector<size_t> natural = w; limit > 0 && !squeeze()) {
        w = natural;
        gap = 1;
        squeeze();
    }
    std::string line;
    auto emit = [&](const std::vector<std::string>& cellv, bool right_numbers) {
        line.clear();
        for (size_t i = 0; i < cellv.size(); ++i) {
            const std::string* cell = &cellv[i];
            std::string shortened;
            size_t vw = width(*cell, o.raw);
            if (vw > w[i]) {
                shortened = cut(*cell, w[i], o.raw);
                cell = &shortened;
                vw = width(shortened, o.raw);
            }
            bool right = right_numbers && numeric[i];
            if (right) line.append(w[i] - vw, ' ');
            line += *cell;
            if (!right) line.append(w[i] - vw, ' ');
            if (i + 1 < cellv.size()) line.append(gap, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (limit > 0 && width(line, o.raw) > limit) line = cut(line, limit, o.raw);
        line += '\n';
        out.put(line);
    };
    std::vector<std::string> shown(n);
    for (size_t i = 0; i < n; ++i) shown[i] = columns[cols[i]].name;
    emit(shown, false);
    for (size_t i = 0; i < n; ++i) shown[i] = std::string(w[i], '-');
    emit(shown, false);
    read = file.scan(from, [&](long index, const nuxarec& r) {
        if (!wanted(o, r)) return true;
        cells(index, r, v);
        for (size_t i = 0; i < n; ++i) {
            size_t c = cols[i];
            shown[i].clear();
            if (columns[c].k == kind::number)
                shown[i] = std::to_string(v[c].n);
            else if (columns[c].k == kind::flag)
                shown[i] = v[c].s;
            else
                append(shown[i], v[c].s, l.shown);
        }
        emit(shown, true);
        return !out.failed();
    });
    if (read && left_out) tell_left_out(out, cols, limit);
    return read ? done : trouble;
}

// ---- The check ------------------------------------------------------------

// The reader's Retrieve takes at most 3 characters, so the entries -99 to
// 999: 0 to 999 name a record (numbers past the file's end mean record 0),
// every negative entry means the last record, and a retrieve that lands on a
// deleted record goes forward to the next live one, round the end. So of
// the live records from 1000 on, only the first live one from 999 on and
// the last record are reached. The runs of the others are told after every
// other finding, from one bit per record kept while the file is read (1 MiB
// for eight million records); a larger file is read a second time instead.
class retrieve_limit {
  public:
    explicit retrieve_limit(long count) : count_(count) {
        if (count - 1000 > max_bits)
            again_ = true;
        else if (count > 1000)
            live_.assign(static_cast<size_t>(count - 1000 + 63) / 64, 0);
    }

    // Record i, in order, and whether it is live.
    void see(long i, bool live) {
        if (!live || i < 999) return;
        if (first_from_999_ < 0) first_from_999_ = i;
        if (i >= 1000 && !again_) {
            auto bit = static_cast<size_t>(i - 1000);
            live_[bit / 64] |= std::uint64_t(1) << (bit % 64);
        }
    }

    // Calls say(first, last) for each run of records no entry leads to;
    // false when the second reading of a large file failed.
    template <typename Say>
    bool tell(answer_blocks& file, Say say) {
        long a = -1, b = -1;
        auto next = [&](long i, bool live) {
            if (live && i != first_from_999_ && i != count_ - 1) {
                if (a >= 0 && i == b + 1) {
                    b = i;
                    return;
                }
                if (a >= 0) say(a, b);
                a = b = i;
            }
        };
        if (again_) {
            if (!file.scan(1000, [&](long i, const nuxarec& r) {
                    next(i, r.number != 0);
                    return true;
                }))
                return false;
        } else {
            for (long i = 1000; i < count_; ++i) {
                auto bit = static_cast<size_t>(i - 1000);
                next(i, live_[bit / 64] >> (bit % 64) & 1);
            }
        }
        if (a >= 0) say(a, b);
        return true;
    }

  private:
    static constexpr long max_bits = long(8) << 20;
    long count_;
    long first_from_999_ = -1;
    bool again_ = false;
    std::vector<std::uint64_t> live_; // record 1000 + n is bit n
};

// The findings, one line each, written straight into the output (a large
// file may have one for every record).
struct checker {
    const letters& l;
    output& out;
    bool any = false;

    void say(const std::string& s) {
        any = true;
        out.put(s);
        out.put('\n');
    }
    // "record i: " and what follows.
    void record(long i, std::string_view what) {
        any = true;
        out.put("record ");
        out.number(i);
        out.put(what);
    }
    void user(long i, int number) {
        record(i, ": user number ");
        out.number(number);
    }

    template <size_t N>
    void terminated(long i, std::string_view name, const char (&f)[N]) {
        if (std::memchr(f, 0, N) != nullptr) return;
        record(i, ": ");
        out.put(name);
        out.put(" is not terminated inside its ");
        out.number(static_cast<long>(N));
        out.put(" bytes\n");
    }

    void texts(long i, const nuxarec& r) {
        terminated(i, "alias", r.alias);
        terminated(i, "name", r.name);
        terminated(i, "occupation", r.occupation);
        terminated(i, "bbsname", r.bbsname);
        terminated(i, "bbsphone", r.bbsphone);
        terminated(i, "nuxa1", r.nuxa1);
        terminated(i, "nuxa2", r.nuxa2);
        terminated(i, "nuxa3", r.nuxa3);
    }

    // What maintenance does with a live record, by its own rule: a
    // record it drops is told with the rule's reason.
    void maintenance(long i, const nuxarec& r, verdict v, const answer_judge& rule) {
        if (v == verdict::keep || v == verdict::deleted) return;
        record(i, ": ");
        rule.reason(v, r, why);
        append(out, why, l.shown);
        out.put("; maintenance drops it\n");
    }
    std::string why; // kept from one reason to the next
};

// Why the user list could not be read, in the tool's words; empty when the
// list was read and maintenance itself would stop at what it holds.
std::string read_failure(const answer_judge& rule) {
    const sh_result& why = rule.why();
    std::string shown = absolute(dos_path(why.path.empty() ? userlist_path : why.path));
    switch (rule.fault()) {
    case list_fault::busy:
        return rule.user_number() ? "user " + std::to_string(rule.user_number()) +
                                        ": the user list is locked by another process"
                                  : shown + ": locked by another process";
    case list_fault::unreadable:
        return shown + ": " + std::strerror(why.err);
    case list_fault::user_unread:
        return "user " + std::to_string(rule.user_number()) + ": cannot be read from the user list";
    default:
        return "";
    }
}

int check(answer_blocks& file, bool users_known, const letters& l, output& out) {
    checker c{l, out, false, {}};
    answer_judge rule(
        [](const answer_judge::read_fn& read) { return patient(userlist_path, read); });
    bool judging = users_known;
    retrieve_limit far(file.records());
    bool read = file.scan(0, [&](long i, const nuxarec& r) {
        far.see(i, r.number != 0);
        if (r.number == 0) return true;
        c.texts(i, r);
        if (judging) {
            if (std::optional<verdict> v = rule.judge(r)) {
                c.maintenance(i, r, *v, rule);
            } else {
                judging = false;
                // A list that maintenance refuses is a finding: it would
                // stop there and change nothing.
                if (read_failure(rule).empty()) {
                    append(out, rule.fault_reason(absolute(dos_path(userlist_path))), l.shown);
                    c.say("; maintenance would stop there and change nothing");
                }
            }
        }
        return !out.failed();
    });
    if (!read) return trouble;
    long bytes = file.bytes();
    if (long tail = bytes % nuxa_size; tail != 0)
        c.say("partial record of " + std::to_string(tail) + " bytes at byte " +
              std::to_string(bytes - tail) +
              "; the reader does not show it and maintenance leaves it out");
    read = far.tell(file, [&](long a, long b) {
        std::string which = a == b ? "record " + std::to_string(a)
                                   : "records " + std::to_string(a) + " to " + std::to_string(b);
        c.say(which + ": the reader's Retrieve takes at most 3 digits and cannot reach " +
              (a == b ? "it" : "them") + "; page with N and P");
    });
    if (!read) return trouble;
    if (!users_known) complain("no BBS directory given: user numbers and names not checked");
    if (std::string failed = read_failure(rule); !failed.empty()) {
        complain(failed + "; user numbers and names not checked");
        return trouble;
    }
    return c.any ? found : done;
}

// ---- The listing ----------------------------------------------------------

// The columns to write: those --columns chose; else on a terminal's table
// the ones a sysop scans first (left_out then says so), or every one; with
// --all, deleted last.
std::vector<size_t> chosen_columns(const options& o, bool& left_out) {
    left_out = false;
    if (o.cols_given && !o.cols.empty()) return o.cols;
    std::vector<size_t> cols;
    if (!o.cols_given && o.fmt == format::table && terminal_columns() > 0) {
        cols.assign(std::begin(first_columns), std::end(first_columns));
        left_out = true;
    } else {
        for (size_t c = 0; c < record_columns; ++c) cols.push_back(c);
    }
    if (o.all) cols.push_back(deleted_column);
    return cols;
}

int list(const options& o, answer_blocks& file, const letters& l, output& out) {
    bool left_out = false;
    std::vector<size_t> cols = chosen_columns(o, left_out);
    if (o.fmt == format::table) return print_table(o, file, l, out, cols, left_out);
    if (o.fmt == format::xlsx) return write_xlsx(o, file, l, cols);
    bool csv = o.fmt != format::json;
    if (o.fmt == format::spreadsheet) out.put("\xEF\xBB\xBF"); // UTF-8, to a spreadsheet
    if (csv) csv_head(out, cols);
    const std::vector<std::string> keys = json_keys(cols);
    bool first = true;
    bool read = file.scan(first_wanted(o, file.records()), [&](long i, const nuxarec& r) {
        if (!wanted(o, r)) return true;
        if (csv)
            csv_row(out, i, r, cols, l, o.fmt == format::spreadsheet);
        else
            json_row(out, first, i, r, cols, keys, l);
        first = false;
        return !out.failed();
    });
    if (!csv) out.put(first ? "[]\n" : "\n]\n");
    return read ? done : trouble;
}

// Run as root, the tool first takes the identity of the owner of the BBS
// directory (--bbs, or the current one), or, for --file alone, of the
// directory the file is in: root reads nothing that account could not.
// False, told, when it cannot.
bool become_the_owner(const options& o) {
    std::string dir = o.bbs;
    if (!o.file.empty() && !o.bbs_given) {
        size_t slash = o.file.rfind('/');
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : o.file.substr(0, slash);
    }
    identity_taken took;
    if (std::string why = become_owner(dir, &took); !why.empty()) {
        complain(why);
        return false;
    }
    if (took.changed && isatty(STDERR_FILENO))
        std::fprintf(stderr, "%s\n",
                     sh_printable(identity_note("nuxaexport", absolute(dir), took)).c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    options o;
    if (int r = parse_options(argc, argv, o); r >= 0) return r;
    if (!become_the_owner(o)) return trouble;

    // CSV and the table to a terminal never carry a control byte.
    letters l(o.raw, isatty(STDOUT_FILENO) != 0);

    std::string path = absolute(o.file);
    o.xlsx = absolute(o.xlsx); // before the tool changes to the BBS directory
    bool users_known = false;
    if (o.file.empty() || (o.check && o.bbs_given)) {
        if (!load_config(o.bbs)) return trouble;
        users_known = true;
        if (o.file.empty()) path = answer_path();
        if (path.empty()) return trouble;
    }
    answer_blocks file;
    if (!file.start(path)) return trouble;

    output out;
    int outcome = o.check ? check(file, users_known, l, out) : list(o, file, l, out);
    if (int e = out.finish(); e != 0) {
        complain(std::string("standard output: ") + std::strerror(e));
        return trouble;
    }
    return outcome;
}
