// The BBS directory writer. Files and directories get lower-case names on
// the disk, as a Linux BBS keeps them; the program finds them from the
// upper-case DOS names that CONFIG.DAT holds. A setup with dos_case keeps
// the DOS names as they are.
#include "tools/bbsdir.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// Changes the letters A to Z alone, whatever the locale: USER.LST becomes user.lst, and digits,
// dots and slashes stay.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

void make_dirs(const std::string& path) {
    // Makes each parent in turn: /tmp/x/data gives /tmp, /tmp/x, then /tmp/x/data. Starting at 1
    // keeps a leading slash from giving an empty name. EEXIST passes, so a second run over the
    // same tree works.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0777) == -1 && errno != EEXIST)
                throw std::runtime_error("cannot create " + part + ": " + std::strerror(errno));
        }
    }
}

template <typename Rec>
std::string bytes_of(const Rec& r, size_t n = sizeof(Rec)) {
    // Copies the record's memory as it lies, so n must not exceed sizeof(Rec).
    return std::string(reinterpret_cast<const char*>(&r), n);
}

// MM/DD/YY to the log's name YYMMDD.LOG.
std::string log_name(const std::string& date) {
    // 03/15/94 gives 940315.LOG. The parts are taken by position, so the date must have its full
    // eight characters.
    return date.substr(6, 2) + date.substr(0, 2) + date.substr(3, 2) + ".LOG";
}

// A DOS name as the setup keeps it on the disk.
std::string disk_name(const bbs_setup& b, const std::string& dos) {
    return b.dos_case ? dos : lower(dos);
}

// A 5.x host's config.json: its object "config" with the fields the door
// reads and a few others beside them.
std::string config_json(const bbs_setup& b) {
    nlohmann::ordered_json config = {{"systemname", "Nuxa Demo BBS"},
                                     {"sysopname", "The Sysop"},
                                     {"msgsdir", "msgs"},
                                     {"gfilesdir", b.gfilesdir},
                                     {"datadir", b.datadir},
                                     {"dloadsdir", "dloads"},
                                     {"maxusers", 500},
                                     {"sysconfig", b.sysconfig},
                                     {"userreclen", b.userreclen}};
    nlohmann::ordered_json top = {{"config", config}};
    return top.dump(2) + "\n";
}

// A 5.x host's STATUS.DAT: 151 bytes, the date where the door reads it, the
// rest laid out as that host lays it, which the door never reads.
std::string status_v5(const std::string& date) {
    std::string bytes(151, '\0');
    // Copies no terminator: byte 8 stays zero from the fill and ends the date.
    std::memcpy(bytes.data(), date.data(), std::min<size_t>(date.size(), 8));
    // Starts past that zero byte. The pattern runs 64, 71, 78 and wraps at 256, so byte 37 (260)
    // becomes 4.
    for (size_t i = 9; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    return bytes;
}

} // namespace

void bbs_use_v5(bbs_setup& b) {
    // Replaces directories set earlier, so call this before asking for paths or writing the BBS.
    b.layout = bbs_layout::v5;
    b.datadir = "data";
    b.gfilesdir = "gfiles";
}

std::string bbs_chain_path(const bbs_setup& b) {
    // bbs_write creates e/1/temp for this layout; writing the drop file does not, so it has to
    // come after.
    return b.root + (b.layout == bbs_layout::v5 ? "/e/1/temp/chain.txt" : "/chain.txt");
}

std::string bbs_today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Three ints of up to 11 characters, two slashes and the NUL need 36 bytes, so nothing is cut.
    char buf[40]; // the host keeps a two-digit year
    // tm_mon counts from 0 and tm_year from 1900: a year of 105 prints as 05.
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
    return buf;
}

std::string bbs_dir(const bbs_setup& b, const std::string& dosdir) {
    std::string d = dosdir;
    for (char& c : d)
        if (c == '\\') c = '/';
    while (!d.empty() && d.back() == '/') d.pop_back();
    return d.empty() ? b.root : b.root + "/" + disk_name(b, d);
}

std::string bbs_read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void bbs_write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this test covers the open too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

userrec bbs_userrec(const bbs_user& u) {
    // Fields not set below stay zero, so the record's contents do not depend on old memory.
    userrec r{};
    settext(r.name, u.name);
    settext(r.realname, u.realname);
    settext(r.dataphone, u.dataphone);
    settext(r.phone, u.dataphone);
    settext(r.pw, "SECRET");
    settext(r.laston, "01/01/94");
    settext(r.firston, "01/01/94");
    r.sl = static_cast<u8>(u.sl);
    r.dsl = static_cast<u8>(u.dsl);
    r.inact = u.deleted ? 1 : 0;
    r.screenchars = 80;
    r.screenlines = 25;
    r.logons = 1;
    return r;
}

void bbs_write(const bbs_setup& b) {
    // Resolved once, so STATUS.DAT and the log's name agree even if midnight passes.
    // bbs_chain_lines resolves an empty date again for itself.
    std::string date = b.date.empty() ? bbs_today() : b.date;
    std::string data = bbs_dir(b, b.datadir), gfiles = bbs_dir(b, b.gfilesdir);
    make_dirs(b.root);
    make_dirs(data);
    make_dirs(gfiles);

    if (b.layout == bbs_layout::v5) {
        make_dirs(b.root + "/e/1/temp");
        bbs_write_file(b.root + "/config.json", config_json(b));
        bbs_write_file(data + "/" + disk_name(b, "STATUS.DAT"), status_v5(date));
    } else {
        configrec cfg{};
        settext(cfg.systemname, "Nuxa Demo BBS");
        settext(cfg.sysopname, "The Sysop");
        // The configuration gets the names as the setup has them; lower case applies to the disk
        // alone.
        settext(cfg.datadir, b.datadir);
        settext(cfg.gfilesdir, b.gfilesdir);
        settext(cfg.msgsdir, "MSGS\\");
        cfg.userreclen = static_cast<std::int16_t>(b.userreclen);
        cfg.sysconfig = static_cast<std::uint16_t>(b.sysconfig);
        cfg.maxusers = 500;
        bbs_write_file(b.root + "/" + disk_name(b, "CONFIG.DAT"), bytes_of(cfg));

        statusrec st{};
        settext(st.date1, date);
        // Counts deleted users too, since they also take a record in USER.LST.
        st.users = static_cast<std::uint16_t>(b.users.size());
        bbs_write_file(data + "/" + disk_name(b, "STATUS.DAT"), bytes_of(st));
    }

    // The list goes out in blocks, so that a list of many users never has
    // to be whole in memory.
    std::string listpath = data + "/" + disk_name(b, "USER.LST");
    std::ofstream out(listpath, std::ios::binary | std::ios::trunc);
    // User n is found at n times this length, so records must follow without gaps. This holds for
    // lengths up to sizeof(userrec); a shorter one drops the tail of each record.
    size_t len = static_cast<size_t>(b.userreclen);
    std::string block(len, '\0'); // record 0 belongs to no user
    for (const bbs_user& u : b.users) {
        block += bytes_of(bbs_userrec(u), std::min(len, sizeof(userrec)));
        // Tested after a record is added, so a block can pass 1 MiB by less than one record.
        // Record 0 counts in the first block.
        if (block.size() >= 1 << 20) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    // Flushing here brings a late write error into the test; the stream's destructor would not
    // report it.
    if (!out.flush()) throw std::runtime_error("cannot write " + listpath);

    if (b.smw) bbs_write_file(data + "/" + disk_name(b, "SMW.DAT"), "");
    if (b.daylog) bbs_write_file(gfiles + "/" + disk_name(b, log_name(date)), "");
}

std::vector<std::string> bbs_chain_lines(const bbs_setup& b, const bbs_chain& c) {
    std::string date = b.date.empty() ? bbs_today() : b.date;
    // The drop file carries the DOS name in capitals even when the log on the disk is in lower
    // case.
    std::string upper_log = log_name(date);
    // A line's meaning is its position, so nothing may be inserted or left out; the blank fourth
    // entry holds a place. A remote caller changes entries 14, 19, 20 and 30, counted from 0.
    std::vector<std::string> lines = {std::to_string(c.usernumber),
                                      c.alias,
                                      c.realname,
                                      "",
                                      "30",
                                      "M",
                                      "0",
                                      date,
                                      "80",
                                      "25",
                                      std::to_string(c.sl),
                                      c.cosysop ? "1" : "0",
                                      c.sysop ? "1" : "0",
                                      c.ansi ? "1" : "0",
                                      c.remote ? "1" : "0",
                                      "3600",
                                      b.gfilesdir,
                                      b.datadir,
                                      upper_log,
                                      c.remote ? "14400" : "0",
                                      c.remote ? "1" : "0",
                                      "Nuxa Demo BBS",
                                      "The Sysop",
                                      "43200",
                                      "0",
                                      "0",
                                      "0",
                                      "0",
                                      "0",
                                      "N81",
                                      c.remote ? "14400" : "0",
                                      "0"};
    if (b.layout == bbs_layout::v5) {
        // The gold and the seconds as decimals, the log of this node's call,
        // each longer than the door keeps; five lines more at the end.
        lines[6] = "    100.00";
        lines[15] = "     563.00";
        lines[18] = "inst-001.log";
        for (const char* more : {"1", "0", "0", "english", "0"}) lines.push_back(more);
    }
    return lines;
}

void bbs_write_chain(const std::string& path, const bbs_setup& b, const bbs_chain& c,
                     const std::string& line_end) {
    std::string text;
    // The last line gets its line end too.
    for (const std::string& l : bbs_chain_lines(b, c)) text += l + line_end;
    bbs_write_file(path, text);
}

std::vector<nuxarec> bbs_read_answers(const std::string& path) {
    std::string bytes = bbs_read_file(path);
    // The division drops a partial record at the end: two records and 10 stray bytes give two. A
    // missing file gives none.
    std::vector<nuxarec> recs(bytes.size() / sizeof(nuxarec));
    if (!recs.empty()) std::memcpy(recs.data(), bytes.data(), recs.size() * sizeof(nuxarec));
    return recs;
}

void bbs_write_answers(const std::string& path, const std::vector<nuxarec>& recs) {
    // Replaces the whole file. There is no header, so record i starts at i * sizeof(nuxarec), and
    // an empty list leaves an empty file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(recs.data()),
              static_cast<std::streamsize>(recs.size() * sizeof(nuxarec)));
    if (!out) throw std::runtime_error("cannot write " + path);
}

nuxarec bbs_answer(int number, const std::string& alias, const std::string& name) {
    nuxarec r{};
    settext(r.alias, alias);
    settext(r.name, name);
    // Number 0 marks a deleted record, so pass another number for a live answer; it must fit 16
    // signed bits.
    r.number = static_cast<std::int16_t>(number);
    settext(r.occupation, "Engineer");
    r.sysop = 'N';
    r.law = 'N';
    settext(r.nuxa1, "HELLO");
    r.sl = 20;
    r.dsl = 20;
    return r;
}
