// Fuzz target: the host files and the answer file as another program or
// another node may have left them. One input gives a user record length
// (any 16-bit value), two user numbers, the date of STATUS.DAT and the bytes
// of USER.LST, SMW.DAT and NUXADATA.DAT (any lengths). The user list is
// counted and read, a short message is sent, a log line is added and
// maintenance runs; each result is checked against the files as written.
//
// Input: u16 record length, u16 user to read, u16 user to message, 8 bytes
// of date, u16 length of USER.LST, u16 length of SMW.DAT, then the bytes of
// USER.LST, of SMW.DAT, and the rest as NUXADATA.DAT.
#include "fuzz/support.h"

#include "nuxainfo/nuxainfo.h"

#include <cstring>
#include <set>

namespace {

// The BBS sits two directories below the scratch directory, so that a log
// name that climbs out of its directory still lands where the check sees it.
std::string outer, bbs, datadir, gfiles;

void setup() {
    outer = fuzz_scratch() + "/x/y";
    bbs = outer + "/bbs";
    datadir = bbs + "/DATA";
    gfiles = bbs + "/GFILES";
    fuzz_mkdirs(datadir);
    fuzz_mkdirs(gfiles);
    fuzz_chdir(bbs);
}

const std::string msg_text = "Fuzzed message";

// The offsets in a user record that reading forces to NUL.
std::vector<size_t> forced_nul() {
    std::vector<size_t> at = {offsetof(userrec, name) + 30,    offsetof(userrec, realname) + 20,
                              offsetof(userrec, callsign) + 6, offsetof(userrec, phone) + 12,
                              offsetof(userrec, pw) + 8,       offsetof(userrec, laston) + 8,
                              offsetof(userrec, note) + 60};
    for (size_t i = 0; i < 3; ++i) at.push_back(offsetof(userrec, macros) + i * 81 + 80);
    return at;
}

// The record of user un as the file holds it (reclen bytes).
std::string_view record(std::string_view list, long reclen, unsigned un) {
    return list.substr(static_cast<size_t>(un) * static_cast<size_t>(reclen),
                       static_cast<size_t>(reclen));
}

// The user's record after reading: the file's bytes, with the forced NULs.
bool read_matches(const userrec& u, std::string_view rec) {
    std::string want(rec);
    for (size_t at : forced_nul())
        if (at < want.size()) want[at] = '\0';
    return std::memcmp(&u, want.data(), want.size()) == 0;
}

// Whether ssm may have changed user un's record from before to after: bit
// 0x20 of sysstatus set, a forced NUL written or not, nothing else.
bool flagged(std::string_view before, std::string_view after) {
    if (before.size() != after.size()) return false;
    std::set<size_t> nul;
    for (size_t at : forced_nul()) nul.insert(at);
    size_t flag_at = offsetof(userrec, sysstatus);
    for (size_t i = 0; i < before.size(); ++i) {
        char want = before[i];
        if (i == flag_at) want = static_cast<char>(want | sysstatus_smw);
        if (after[i] == want) continue;
        if (nul.count(i) && after[i] == '\0') continue;
        return false;
    }
    return true;
}

bool slot_free(std::string_view slot) {
    return slot.substr(81, 4) == std::string_view("\0\0\0\0", 4);
}

// SMW.DAT after a message to un: the slot after the last one in use (slot 0
// when none is), holding the text, system 0 and the user.
std::string with_message(std::string smw, unsigned un) {
    size_t slots = smw.size() / sizeof(shortmsgrec), slot = 0;
    for (size_t i = 0; i < slots; ++i)
        if (!slot_free(std::string_view(smw).substr(i * sizeof(shortmsgrec), sizeof(shortmsgrec))))
            slot = i + 1;
    shortmsgrec m{};
    settext(m.message, msg_text);
    m.touser = static_cast<std::uint16_t>(un);
    size_t at = slot * sizeof m;
    if (smw.size() < at + sizeof m) smw.resize(at + sizeof m);
    smw.replace(at, sizeof m, reinterpret_cast<const char*>(&m), sizeof m);
    return smw;
}

void check_user_list(const bbs_paths& host, long reclen, unsigned read_un, unsigned msg_un) {
    const std::string list_path = datadir + "/USER.LST", smw_path = datadir + "/SMW.DAT";
    const std::string list = fuzz_read_file(list_path);
    const long users = static_cast<long>(list.size()) / reclen - 1;

    fuzz_check(number_userrecs(host) == users, "the user count is the whole records less one");

    userrec u;
    std::memset(&u, 0xA5, sizeof u);
    read_user(host, read_un, &u, nullptr, usual_wait());
    // Record 0 is no user: it may be read as stored or refused as absent.
    bool refused_zero = read_un == 0 && (u.inact & inact_deleted);
    if (static_cast<long>(read_un) > users)
        fuzz_check(u.inact & inact_deleted, "a user beyond the list comes back inactive");
    else if (!refused_zero)
        fuzz_check(read_matches(u, record(list, reclen, read_un)), "a user is read as stored");
    std::string name = nam(&u, read_un);
    std::string suffix = " #" + std::to_string(read_un);
    fuzz_check(name.size() == strnlen(u.name, sizeof u.name) + suffix.size() &&
                   name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0,
               "nam gives the name and the number");

    const std::string smw = fuzz_read_file(smw_path);
    bool sent = msg_un != 0 && msg_un != 65535 && static_cast<long>(msg_un) <= users;
    if (sent && reclen > static_cast<long>(offsetof(userrec, inact)))
        sent = !(record(list, reclen, msg_un)[offsetof(userrec, inact)] & inact_deleted);
    ssm(host, msg_un, 0, msg_text, nullptr, usual_wait());
    const std::string list_after = fuzz_read_file(list_path);
    if (sent) {
        fuzz_check(fuzz_read_file(smw_path) == with_message(smw, msg_un),
                   "the message goes after the last slot in use");
        fuzz_check(list_after.size() == list.size(), "ssm keeps the user list's length");
        for (long i = 0; i <= users; ++i) {
            auto un = static_cast<unsigned>(i);
            std::string_view before = record(list, reclen, un),
                             after = record(list_after, reclen, un);
            fuzz_check(un == msg_un ? flagged(before, after) : before == after,
                       "ssm changes only the addressee's flag");
        }
    } else {
        fuzz_check(fuzz_read_file(smw_path) == smw && list_after == list,
                   "a message that is not sent changes nothing");
    }
}

// The answers maintenance keeps: live records of a user inside the list
// whose real name is the record's name. With a record shorter than the
// real name's end the name cannot be compared, and only the order and the
// liveness of what is kept are checked.
void check_maintenance(const bbs_paths& host, long reclen) {
    const std::string path = datadir + "/NUXADATA.DAT";
    const std::string list = fuzz_read_file(datadir + "/USER.LST");
    const std::string before = fuzz_read_file(path);
    const long users = static_cast<long>(list.size()) / reclen - 1;
    const bool names_known = reclen >= static_cast<long>(offsetof(userrec, realname) + 21);

    std::vector<std::string> live, kept;
    for (size_t at = 0; at + nuxa_size <= before.size(); at += nuxa_size) {
        nuxarec r;
        std::memcpy(&r, before.data() + at, sizeof r);
        if (r.number == 0) continue;
        live.push_back(before.substr(at, nuxa_size));
        if (!names_known || r.number < 1 || r.number > users) continue;
        std::string_view rec = record(list, reclen, static_cast<unsigned>(r.number));
        std::string_view realname =
            rec.substr(offsetof(userrec, realname), 20); // the 21st byte is forced to NUL
        realname = realname.substr(0, realname.find('\0'));
        if (realname == gettext(r.name)) kept.push_back(live.back());
    }

    maintenance(host);

    const std::string after = fuzz_read_file(path);
    fuzz_check(fuzz_list(datadir) ==
                   std::vector<std::string>{"NUXADATA.DAT", "NUXADATA.LCK", "SMW.DAT", "USER.LST"},
               "maintenance leaves no scratch file behind");
    // A file without a live answer needs no judge: it is rewritten without
    // its deleted records (and any partial one), whatever the list holds.
    if (live.empty()) {
        fuzz_check(after.empty(), "maintenance empties a file of deleted records");
        return;
    }
    // A list with no user, or one that is not a whole number of records,
    // judges nothing: maintenance stops and the answers stay as they were.
    if (list.size() % static_cast<size_t>(reclen) != 0 || users < 1) {
        fuzz_check(after == before, "maintenance that cannot judge changes nothing");
        return;
    }
    fuzz_check(after.size() % nuxa_size == 0, "the new answer file holds whole records");
    std::vector<std::string> now;
    for (size_t at = 0; at < after.size(); at += nuxa_size)
        now.push_back(after.substr(at, nuxa_size));
    if (names_known) {
        fuzz_check(now == kept, "maintenance keeps exactly the answers of listed users");
    } else {
        size_t k = 0;
        for (const std::string& r : now) {
            while (k < live.size() && live[k] != r) ++k;
            fuzz_check(k < live.size(), "maintenance keeps live answers in their order");
            ++k;
        }
    }
}

// A log line lands in the general-files directory, whatever the date says.
void check_log(bbs_paths& host, std::string_view date) {
    statusrec status{};
    std::memcpy(status.date1, date.data(), std::min(date.size(), sizeof status.date1));
    sl1(host, sl1_name, std::string_view(status.date1, sizeof status.date1));
    sysoplog(host, "Fuzzed log line");
    fuzz_check(fuzz_list(fuzz_scratch()) == std::vector<std::string>{"x"} &&
                   fuzz_list(fuzz_scratch() + "/x") == std::vector<std::string>{"y"} &&
                   fuzz_list(outer) == std::vector<std::string>{"bbs"} &&
                   fuzz_list(bbs) == std::vector<std::string>{"DATA", "GFILES"},
               "the log stays in its directory");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (bbs.empty()) setup();
    fuzz_input in(data, size);
    auto raw_reclen = static_cast<std::int16_t>(static_cast<std::uint16_t>(in.u16()));
    unsigned read_un = in.u16(), msg_un = in.u16();
    std::string_view date = in.take(8);
    size_t list_len = in.u16(), smw_len = in.u16();
    std::string_view list = in.take(list_len), smw = in.take(smw_len), answers = in.rest();

    fuzz_reset_globals();
    fuzz_capture();
    bbs_paths host;
    settext(host.cfg.datadir, "DATA\\");
    settext(host.cfg.gfilesdir, "GFILES\\");
    host.cfg.userreclen = raw_reclen;
    host.cpath = ".";
    fuzz_empty_dir(datadir);
    fuzz_empty_dir(gfiles);
    fuzz_write_file(datadir + "/USER.LST", list);
    fuzz_write_file(datadir + "/SMW.DAT", smw);
    fuzz_write_file(datadir + "/NUXADATA.DAT", answers);

    check_log(host, date);
    // A length the list refuses ends the program before any record moves;
    // a fuzzer cannot go past that, so such inputs stop here.
    if (raw_reclen < 1 || raw_reclen > 1024) return 0;
    check_user_list(host, raw_reclen, read_un, msg_un);
    check_maintenance(host, raw_reclen);
    return 0;
}
