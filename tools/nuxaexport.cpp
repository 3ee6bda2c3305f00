// nuxaexport: the answer file from the shell. Lists the answers as a table,
// CSV or JSON, and checks the file for what maintenance would drop and what
// the reader cannot show. It only reads: every file is opened under the
// door's read lock, so it may run while callers are on.
#include "nuxainfo/answerfile.h"
#include "platform/dosfile.h"
#include "util/records.h"
#include "util/share.h"
#include "util/text.h"
#include "util/userlist.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- Options --------------------------------------------------------------

enum class format { table, csv, json };

struct options {
    std::string bbs = ".";
    bool bbs_given = false;
    std::string file;
    format fmt = format::table;
    bool raw = false;
    bool all = false;
    int user = 0;
    bool sysops = false;
    bool law = false;
    long since = 0;
    bool check = false;
    bool user_given = false, since_given = false;
};

// Exit statuses.
constexpr int done = 0;
constexpr int found = 1;
constexpr int trouble = 2;

void complain(const std::string& what) {
    std::fprintf(stderr, "nuxaexport: %s\n", what.c_str());
}

// ---- Host files -----------------------------------------------------------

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
    return shown + ": " + std::strerror(r.err);
}

// CONFIG.DAT, read whole under the door's read lock (other nodes may read it
// meanwhile, none may write), waiting for a writer as long as the door
// does. The lock is held only while the bytes are read.
bool read_config(std::string& bytes) {
    const std::string path = "CONFIG.DAT";
    sh_result r;
    dos_handle h(sh_open(path, dos_rdonly | dos_binary, dos_iread, &r));
    if (!h) {
        complain(open_failure(path, r));
        return false;
    }
    bytes.assign(sizeof(configrec), '\0');
    long got = 0;
    if (int e = dos_read_at(h.get(), bytes.data(), bytes.size(), 0, &got); e != 0) {
        complain(absolute(dos_path(path)) + ": " + std::strerror(e));
        return false;
    }
    bytes.resize(static_cast<size_t>(got));
    return true;
}

// The answer file, read whole under its read lock, into recs; bytes is its
// length. The lock is held only while the records are read.
bool read_answers(const std::string& path, std::vector<nuxarec>& recs, long& bytes) {
    answer_file f;
    sh_result r = f.open(path, answer_file::access::read, deadline_in(sh_handle_wait_ms));
    if (!r) {
        complain(open_failure(path, r));
        return false;
    }
    long records = 0;
    if (r = f.count(&records, &bytes); r) r = f.read(0, records, recs);
    if (r && static_cast<long>(recs.size()) != records) r = sh_failed(path, sh_step::read, EIO);
    if (!r) {
        complain(absolute(dos_path(path)) + ": " + std::strerror(r.err));
        return false;
    }
    return true;
}

// Loads CONFIG.DAT of the BBS the door would run in: the tool works from that
// directory, so the data directory and its fallback resolve as in the door.
bool load_config(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) {
        complain(dir + ": " + std::strerror(errno));
        return false;
    }
    std::string bytes;
    if (!read_config(bytes)) return false;
    constexpr size_t needed = offsetof(configrec, datadir) + sizeof configrec::datadir;
    if (bytes.size() < needed) {
        complain(absolute(dos_path("CONFIG.DAT")) + ": too short for a CONFIG.DAT (" +
                 std::to_string(bytes.size()) + " bytes)");
        return false;
    }
    syscfg = configrec{};
    std::memcpy(&syscfg, bytes.data(), std::min(bytes.size(), sizeof syscfg));
    return true;
}

// The answer file where the reader finds it: the data directory, else the
// fallback under cpath. Empty, with the reason told, when neither has one.
std::string answer_path() {
    std::string_view datadir = gettext(syscfg.datadir);
    std::string first = std::string(datadir) + "NUXADATA.DAT";
    bool there = false;
    std::string p = answers_path(answers_fallback::always, &there);
    if (there) return p;
    complain("no answer file at " + absolute(dos_path(first)) + " or " +
             absolute(dos_path(fallback_path(datadir, "NUXADATA.DAT"))));
    return "";
}

// ---- The user list --------------------------------------------------------

// The user list, as maintenance reads it: users in the list or -1, and one
// user's record. When the list cannot tell, problem says why.
struct user_list {
    std::string problem; // empty while the list can be used
    int users = -1;

    // Why the list could not be read, in the tool's words.
    std::string failure(user_read r, const sh_result& why) {
        switch (r) {
        case user_read::bad_reclen:
            return "CONFIG.DAT gives a user record length of " + std::to_string(userlist_reclen()) +
                   ", not 1 to 1024";
        case user_read::no_list:
            return absolute(dos_path(why.path)) + ": no such file";
        case user_read::busy:
            return absolute(dos_path(why.path)) + ": locked by another process";
        default:
            return absolute(dos_path(why.path)) + ": cannot be read";
        }
    }

    void open() {
        user_read r = user_read::ok;
        sh_result why;
        users = number_userrecs(&r, &why);
        if (r != user_read::ok) problem = failure(r, why);
    }

    // How one user's record came back: number 0 and numbers past the list
    // are absent; a list locked or unreadable meanwhile is busy or failed.
    user_read read(unsigned un, userrec* u) { return read_user(un & 0xFFFF, u); }
};

// ---- Text -----------------------------------------------------------------

// CP437 to UTF-8 through iconv; every CP437 byte has a character.
class cp437 {
  public:
    cp437() : cd_(iconv_open("UTF-8", "CP437")) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("UTF-8", "IBM437");
    }
    ~cp437() {
        if (ok()) iconv_close(cd_);
    }
    cp437(const cp437&) = delete;
    cp437& operator=(const cp437&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::string operator()(std::string_view s) {
        std::string out(s.size() * 3 + 4, '\0');
        char* in = const_cast<char*>(s.data());
        size_t inleft = s.size();
        char* to = out.data();
        size_t outleft = out.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (inleft > 0) {
            if (iconv(cd_, &in, &inleft, &to, &outleft) == static_cast<size_t>(-1)) {
                // A byte without a character (none in CP437): keep a mark.
                if (outleft < 3) break;
                std::memcpy(to, "\xEF\xBF\xBD", 3);
                to += 3;
                outleft -= 3;
                ++in;
                --inleft;
            }
        }
        out.resize(out.size() - outleft);
        return out;
    }

  private:
    iconv_t cd_;
};

// What the DOS screen shows for the control bytes 1 to 31 and 127, so that a
// line break or an escape in an answer never reaches the sysop's terminal as
// such. Byte 0 never occurs in a text.
const char* const control_glyph[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                                       "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                       "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

std::string screen_safe(std::string_view s, bool raw) {
    std::string out;
    for (char c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 32)
            out += raw ? "." : control_glyph[b];
        else if (b == 127)
            out += raw ? "." : "⌂";
        else
            out += c;
    }
    return out;
}

// Columns a text takes: UTF-8 characters, or bytes when raw.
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

struct cell {
    enum kind { number, text, flag } k;
    long n = 0;
    std::string s; // the text, or the number written out
    bool b = false;
};

struct row {
    long record;
    bool deleted;
    std::vector<cell> cells;
};

std::vector<std::string> headers(bool all) {
    std::vector<std::string> h = {"record", "alias",   "name",     "number", "occupation",
                                  "sysop",  "bbsname", "bbsphone", "law",    "nuxa1",
                                  "nuxa2",  "nuxa3",   "sl",       "dsl"};
    if (all) h.push_back("deleted");
    return h;
}

cell num(long n) {
    return {cell::number, n, std::to_string(n)};
}

row make_row(long index, const nuxarec& r, bool all, bool raw, cp437& conv) {
    // A text is its bytes up to the NUL, or the whole field when it has
    // none, as the reader shows it.
    auto text = [&](std::string_view s) {
        return cell{cell::text, 0, raw ? std::string(s) : conv(s)};
    };
    auto single = [&](char c) { return text(c ? std::string_view(&c, 1) : std::string_view()); };
    row out{index, r.number == 0, {}};
    out.cells = {num(index),
                 text(gettext(r.alias)),
                 text(gettext(r.name)),
                 num(r.number),
                 text(gettext(r.occupation)),
                 single(r.sysop),
                 text(gettext(r.bbsname)),
                 text(gettext(r.bbsphone)),
                 single(r.law),
                 text(gettext(r.nuxa1)),
                 text(gettext(r.nuxa2)),
                 text(gettext(r.nuxa3)),
                 num(r.sl),
                 num(r.dsl)};
    if (all) out.cells.push_back({cell::flag, 0, out.deleted ? "Y" : "N", out.deleted});
    return out;
}

bool wanted(const options& o, long index, long count, const nuxarec& r) {
    if (r.number == 0 && !o.all) return false;
    if (o.since_given && index < count - o.since) return false;
    if (o.user_given && r.number != o.user) return false;
    if (o.sysops && r.sysop != 'Y') return false;
    if (o.law && r.law != 'Y') return false;
    return true;
}

// ---- Output ---------------------------------------------------------------

void put(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
}

// Columns of the terminal when standard output is one; 0 for no limit.
size_t terminal_columns() {
    if (!isatty(STDOUT_FILENO)) return 0;
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* c = std::getenv("COLUMNS"); c && std::atoi(c) > 0)
        return static_cast<size_t>(std::atoi(c));
    return 80;
}

// Aligned columns, two blanks apart, numbers to the right. On a terminal
// that is too narrow the widest texts give way first, down to a few
// characters each, then the gaps shrink to one blank; numbers are never cut.
// What is still too long is cut at the edge: a row never wraps.
void print_table(const std::vector<std::string>& head, const std::vector<row>& rows, bool raw) {
    std::vector<std::vector<std::string>> shown;
    shown.reserve(rows.size());
    std::vector<size_t> w(head.size()), least(head.size());
    std::vector<bool> numeric(head.size());
    for (size_t c = 0; c < head.size(); ++c) w[c] = head[c].size();
    for (const row& r : rows) {
        std::vector<std::string> line;
        for (size_t c = 0; c < r.cells.size(); ++c) {
            line.push_back(screen_safe(r.cells[c].s, raw));
            size_t cw = width(line.back(), raw);
            w[c] = std::max(w[c], cw);
            numeric[c] = r.cells[c].k == cell::number;
            if (numeric[c]) least[c] = std::max(least[c], cw);
        }
        shown.push_back(std::move(line));
    }
    constexpr size_t narrowest = 4;
    for (size_t c = 0; c < head.size(); ++c)
        least[c] = numeric[c] ? std::max<size_t>(least[c], 3) : std::min(w[c], narrowest);

    size_t limit = terminal_columns();
    size_t gap = 2;
    auto squeeze = [&] {
        for (;;) {
            size_t total = gap * (head.size() - 1);
            for (size_t x : w) total += x;
            if (total <= limit) return true;
            size_t widest = head.size();
            for (size_t c = 0; c < w.size(); ++c)
                if (w[c] > least[c] && (widest == head.size() || w[c] > w[widest])) widest = c;
            if (widest == head.size()) return false;
            --w[widest];
        }
    };
    if (std::vector<size_t> natural = w; limit > 0 && !squeeze()) {
        w = natural;
        gap = 1;
        squeeze();
    }
    auto emit = [&](const std::vector<std::string>& line, bool right_numbers) {
        std::string out;
        for (size_t c = 0; c < line.size(); ++c) {
            std::string v = cut(line[c], w[c], raw);
            std::string pad(w[c] - width(v, raw), ' ');
            out += right_numbers && numeric[c] ? pad + v : v + pad;
            if (c + 1 < line.size()) out += std::string(gap, ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        if (limit > 0) out = cut(out, limit, raw);
        put(out + "\n");
    };
    emit(head, false);
    std::vector<std::string> rule;
    for (size_t c = 0; c < head.size(); ++c) rule.push_back(std::string(w[c], '-'));
    emit(rule, false);
    for (const std::vector<std::string>& line : shown) emit(line, true);
}

// RFC 4180: fields with a comma, a quote or a line break are quoted, quotes
// doubled; records end in CR LF.
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

void print_csv(const std::vector<std::string>& head, const std::vector<row>& rows) {
    auto line = [](const std::vector<std::string>& f) {
        std::string out;
        for (size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + csv_field(f[i]);
        put(out + "\r\n");
    };
    line(head);
    for (const row& r : rows) {
        std::vector<std::string> f;
        for (const cell& c : r.cells) f.push_back(c.s);
        line(f);
    }
}

void print_json(const std::vector<std::string>& head, const std::vector<row>& rows) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const row& r : rows) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        for (size_t c = 0; c < r.cells.size(); ++c) {
            const cell& v = r.cells[c];
            if (v.k == cell::number)
                o[head[c]] = v.n;
            else if (v.k == cell::flag)
                o[head[c]] = v.b;
            else
                o[head[c]] = v.s;
        }
        out.push_back(std::move(o));
    }
    put(out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

// ---- The check ------------------------------------------------------------

// The reader's Retrieve takes at most 3 characters, so the entries -99 to
// 999: 0 to 999 name a record (numbers past the file's end mean record 0),
// every negative entry means the last record, and a retrieve that lands on a
// deleted record goes forward to the next live one, round the end. Returns
// the live records that no entry leads to.
std::vector<long> beyond_retrieve(const std::vector<nuxarec>& recs) {
    long count = static_cast<long>(recs.size());
    std::vector<long> next_live(recs.size(), -1);
    long first_live = -1;
    for (long i = count - 1; i >= 0; --i)
        if (recs[i].number != 0) first_live = i;
    long seen = first_live;
    for (long i = count - 1; i >= 0; --i) {
        if (recs[i].number != 0) seen = i;
        next_live[i] = seen;
    }
    std::vector<bool> reached(recs.size());
    auto retrieve = [&](long n) {
        if (n >= 0 && n < count && next_live[n] >= 0) reached[next_live[n]] = true;
    };
    for (long n = 0; n <= 999 && n < count; ++n) retrieve(n);
    retrieve(count - 1);
    std::vector<long> out;
    for (long i = 0; i < count; ++i)
        if (recs[i].number != 0 && !reached[i]) out.push_back(i);
    return out;
}

struct checker {
    bool raw;
    cp437& conv;
    bool any = false;

    void say(const std::string& s) {
        any = true;
        put(s + "\n");
    }
    std::string text(std::string_view s) {
        return screen_safe(raw ? std::string(s) : conv(s), raw);
    }

    template <size_t N>
    void terminated(long i, const char* name, const char (&f)[N]) {
        if (std::memchr(f, 0, N) == nullptr)
            say("record " + std::to_string(i) + ": " + name + " is not terminated inside its " +
                std::to_string(N) + " bytes");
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

    // What maintenance decides for a live record: a number beyond the list,
    // or a real name that is not exactly the user's, drops it. A user the
    // list has no record for (a negative number) has no real name. When the
    // list cannot tell, the reason goes into list.problem.
    void maintenance(long i, const nuxarec& r, user_list& list) {
        std::string at =
            "record " + std::to_string(i) + ": user number " + std::to_string(r.number);
        if (r.number > list.users) {
            say(at + " lies beyond the user list (" + std::to_string(list.users) +
                " users); maintenance drops it");
            return;
        }
        userrec u;
        user_read got = list.read(static_cast<std::uint16_t>(r.number), &u);
        if (got == user_read::busy || got == user_read::failed) {
            list.problem = "user " + std::to_string(r.number) +
                           (got == user_read::busy ? ": the user list is locked by another process"
                                                   : ": cannot be read from the user list");
            return;
        }
        if (got == user_read::absent)
            say(at + " is no user of the list; maintenance drops it");
        else if (gettext(u.realname) != gettext(r.name))
            say(at + ": real name \"" + text(gettext(r.name)) + "\" is not the user's \"" +
                text(gettext(u.realname)) + "\"; maintenance drops it");
    }
};

int check(long bytes, const std::vector<nuxarec>& recs, bool users_known, bool raw, cp437& conv) {
    checker c{raw, conv};
    user_list list;
    if (users_known) list.open();
    for (long i = 0; i < static_cast<long>(recs.size()); ++i) {
        const nuxarec& r = recs[i];
        if (r.number == 0) continue;
        c.texts(i, r);
        if (users_known && list.problem.empty()) c.maintenance(i, r, list);
    }
    if (long tail = bytes % nuxa_size; tail != 0)
        c.say("partial record of " + std::to_string(tail) + " bytes at byte " +
              std::to_string(bytes - tail) +
              "; the reader does not show it and maintenance leaves it out");
    std::vector<long> far = beyond_retrieve(recs);
    for (size_t a = 0; a < far.size();) {
        size_t b = a;
        while (b + 1 < far.size() && far[b + 1] == far[b] + 1) ++b;
        std::string which =
            a == b ? "record " + std::to_string(far[a])
                   : "records " + std::to_string(far[a]) + " to " + std::to_string(far[b]);
        c.say(which + ": the reader's Retrieve takes at most 3 digits and cannot reach " +
              (a == b ? "it" : "them") + "; page with N and P");
        a = b + 1;
    }
    if (!users_known) complain("no BBS directory given: user numbers and names not checked");
    if (!list.problem.empty()) {
        complain(list.problem + "; user numbers and names not checked");
        return trouble;
    }
    return c.any ? found : done;
}

} // namespace

int main(int argc, char** argv) {
    options o;
    bool as_csv = false, as_json = false;
    CLI::App app{"Lists the NUXAINFO answer file as a table, CSV or JSON, or checks it.",
                 "nuxaexport"};
    app.set_version_flag("--version", std::string("nuxaexport ") + NUXA_VERSION);
    auto* bbs =
        app.add_option("--bbs", o.bbs, "BBS directory the door runs in (default: the current one)")
            ->type_name("DIR");
    app.add_option("--file", o.file, "the answer file itself, instead of the BBS's")
        ->type_name("PATH");
    auto* csv = app.add_flag("--csv", as_csv, "CSV with a header row (RFC 4180)");
    auto* json = app.add_flag("--json", as_json, "JSON: an array of objects, one per record");
    auto* raw = app.add_flag("--raw", o.raw, "keep the texts' DOS bytes (no CP437 to UTF-8)");
    auto* all = app.add_flag("--all", o.all, "also the deleted records, marked");
    auto* user = app.add_option("--user", o.user, "only the answers of user number N")
                     ->type_name("N")
                     ->check(CLI::Range(-32768, 32767));
    auto* sysops = app.add_flag("--sysops", o.sysops, "only callers who run a BBS");
    auto* law = app.add_flag("--law", o.law, "only callers who said they are law enforcement");
    auto* since = app.add_option("--since", o.since, "only the last N records of the file")
                      ->type_name("N")
                      ->check(CLI::NonNegativeNumber);
    auto* chk = app.add_flag("--check", o.check,
                             "report what maintenance would drop and what the reader cannot "
                             "show; exit status 1 when something is found");
    csv->excludes(json);
    raw->excludes(json);
    for (CLI::Option* opt : std::vector<CLI::Option*>{csv, json, all, user, sysops, law, since})
        chk->excludes(opt);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int r = app.exit(e);
        return r == 0 ? done : trouble;
    }
    o.bbs_given = bbs->count() > 0;
    o.user_given = user->count() > 0;
    o.since_given = since->count() > 0;
    if (as_csv) o.fmt = format::csv;
    if (as_json) o.fmt = format::json;

    cp437 conv;
    if (!o.raw && !conv.ok()) {
        complain("this system's iconv has no CP437; use --raw");
        return trouble;
    }

    std::string path = absolute(o.file);
    bool users_known = false;
    if (o.file.empty() || (o.check && o.bbs_given)) {
        if (!load_config(o.bbs)) return trouble;
        users_known = true;
        if (o.file.empty()) path = answer_path();
        if (path.empty()) return trouble;
    }
    std::vector<nuxarec> recs;
    long bytes = 0;
    if (!read_answers(path, recs, bytes)) return trouble;

    if (o.check) return check(bytes, recs, users_known, o.raw, conv);

    std::vector<row> rows;
    long count = static_cast<long>(recs.size());
    for (long i = 0; i < count; ++i)
        if (wanted(o, i, count, recs[i])) rows.push_back(make_row(i, recs[i], o.all, o.raw, conv));
    std::vector<std::string> head = headers(o.all);
    if (o.fmt == format::csv)
        print_csv(head, rows);
    else if (o.fmt == format::json)
        print_json(head, rows);
    else
        print_table(head, rows, o.raw);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain(std::string("standard output: ") + std::strerror(errno));
        return trouble;
    }
    return done;
}
