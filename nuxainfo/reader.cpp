// The answer reader: the sysop pages through the answer file, edits fields
// of a record and deletes records. The file is locked only while one record
// is read or written, never while the reader waits for a key, so interviews
// on other nodes can append meanwhile; while another node holds the file
// (maintenance), the reader waits as the save does.
#include "nuxainfo/nuxainfo.h"

#include "door/keys.h"
#include "door/line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::string_view no_records = "No Records Available!";

// Records read at once while looking for a live one: a few to begin with,
// as the next record is mostly live, then more and more up to about 364 KiB,
// which stays in the processor's cache (larger blocks are slower).
constexpr long first_block = 16, max_block = 1024;

// How looking for a record ended.
enum class got { record, none, error };

void say_failure(const std::string& text) {
    nl(1);
    prt(4, 0, 1, text);
    nl(1);
}

// The reader's run: the answer file and how long each of its operations may
// wait for another node, and whether a change did not reach the file.
class reader {
  public:
    reader(const bbs_paths& bbs, long wait_ms) : bbs_(bbs), wait_ms_(wait_ms) {}

    int scan_answers(long& num_max, long& first_live, nuxarec& found);
    got find_live(int& n, int step, long num_max, nuxarec& found);
    void write_record(int n, const nuxarec& shown, const nuxarec& r);
    // A change not saved, or the file not read for a reason other than
    // another node holding it.
    bool unsaved() const { return unsaved_ || failed_; }
    // The caller hung up at a "Press a key."
    bool hung_up() const { return hung_up_; }

  private:
    // Opens the answer file for one operation; a failure other than a file
    // that stayed busy is told on the local console with the path and the
    // reason.
    sh_result open(answer_file& f, answer_file::access how) {
        sh_result r = f.open(bbs_, path_, how, deadline_in(wait_ms_), tell_waiting);
        if (!r && !r.busy()) {
            host_file_error(r);
            failed_ = true;
        }
        if (r) note_lock_fallback(bbs_, f, noted_);
        return r;
    }

    // Why the answer file could not be opened, for the sysop.
    std::string open_failure(const sh_result& r) const {
        return r.busy() ? sh_shown(r) + " is busy, try again later!"
                        : "Can't open " + sh_shown(r) + " (" + sh_reason(r) + ")!";
    }

    // The file could not be read: told to the sysop, and the run ends with
    // the status of a file the reader could not use.
    void cannot_read(const sh_result& r) {
        failed_ = true;
        host_file_error(r);
        say_failure("Can't read " + sh_shown(r) + reason(r.err) + "!");
    }

    // A change that did not reach the file is said plainly, and waits for a
    // key.
    void not_saved(const std::string& why) {
        unsaved_ = true;
        goxy(1, 24);
        prt(12, 0, 0, why + " Press a key.");
        if (getkey() == line_gone) hung_up_ = true;
    }

    bool read_records(answer_file& f, long first, long n, record_block& block);

    const bbs_paths& bbs_;
    std::string path_;
    // Every block the run reads, in one page-aligned allocation of the
    // largest block.
    record_block block_ = [] {
        record_block b;
        b.reserve(max_block);
        return b;
    }();
    long wait_ms_;
    bool unsaved_ = false, failed_ = false, hung_up_ = false;
    bool noted_ = false; // the log has said that the lock file is not used
};

// Records first to first + n - 1 of the open file into block. Records that
// are not there (the file became shorter meanwhile) come back all zeros, as
// deleted ones; a file that cannot be read is an error, told to the sysop,
// and never taken for deleted records.
bool reader::read_records(answer_file& f, long first, long n, record_block& block) {
    if (sh_result r = f.read(first, n, block); !r) {
        cannot_read(r);
        return false;
    }
    block.resize(static_cast<size_t>(n)); // a record cut short by the end is not there
    return true;
}

// From record n on, in the direction step (1 or -1) and round past either
// end, finds the first live record of the num_max records and reads it into
// found; n becomes its number. Each record is looked at once at most, so a
// file with no live record left ends the search. The records are read a
// block at a time, the blocks growing while they hold deleted records only,
// all of them under one open and read lock, which waits while another node
// holds the file.
got reader::find_live(int& n, int step, long num_max, nuxarec& found) {
    answer_file f;
    if (sh_result r = open(f, answer_file::access::read); !r) {
        say_failure(open_failure(r));
        return got::error;
    }
    record_block& block = block_;
    long want = first_block;
    for (long looked = 0; looked < num_max;) {
        // Up to the end of the file in the direction of the search.
        long room = step > 0 ? num_max - n : n + 1;
        long count = std::min({want, room, num_max - looked});
        long first = step > 0 ? n : n - count + 1;
        if (!read_records(f, first, count, block)) return got::error;
        for (long k = 0; k < count; ++k) {
            long at = step > 0 ? first + k : first + count - 1 - k;
            const nuxarec& r = block[static_cast<size_t>(at - first)];
            if (r.number == 0) continue;
            found = r;
            n = static_cast<int>(at);
            return got::record;
        }
        looked += count;
        n = static_cast<int>(step > 0 ? (first + count == num_max ? 0 : first + count)
                                      : (first == 0 ? num_max - 1 : first - 1));
        want = std::min(want * 2, max_block);
    }
    return got::none;
}

// Writes r as record n under the writers' lock and the file's write lock,
// but only while the record in the file is still the one that was shown:
// maintenance or another reader may have changed the file since, and an edit
// must not land on another record. Saved once it is flushed to the disk; a
// flush that fails puts the shown bytes back (flushed too), so that what the
// sysop is told is what the file holds, and a close that fails after a good
// flush is told on the local console while the change counts as saved.
void reader::write_record(int n, const nuxarec& shown, const nuxarec& r) {
    answer_file f;
    if (sh_result o = open(f, answer_file::access::write); !o) {
        not_saved("The change was not saved: " + open_failure(o));
        return;
    }
    record_block& now = block_;
    bool same =
        f.read(n, 1, now) && now.size() == 1 && std::memcmp(&now[0], &shown, sizeof shown) == 0;
    sh_result written;
    if (same && (written = f.write(n, r))) written = f.flush();
    if (same && !written) {
        f.write(n, shown);
        f.flush();
    }
    if (sh_result closed = f.close(); written && !closed) host_file_error(closed);
    if (!same)
        not_saved("This record was changed on another node; not saved.");
    else if (!written)
        not_saved("The change was not saved" + reason(written.err) + "!");
}

// Creates the file when missing, counts its whole records and tells whether
// any of them is live, reading only as far as the first live one, which it
// gives back (its number and the record) so that the first screen needs no
// second read; -1 when the file could not be opened or read (told to the
// sysop).
int reader::scan_answers(long& num_max, long& first_live, nuxarec& live_record) {
    bool found = false;
    path_ = answers_path(bbs_, answers_fallback::always, &found);
    answer_file f;
    sh_result r = open(f, found ? answer_file::access::read : answer_file::access::read_create);
    if (!r) {
        say_failure(open_failure(r));
        return -1;
    }
    // A length that cannot be taken is a failure, never an empty file.
    if (r = f.count(&num_max); !r) {
        cannot_read(r);
        return -1;
    }
    record_block& block = block_;
    bool ok = false;
    for (long first = 0, n = first_block; first < num_max && !ok;
         first += n, n = std::min(n * 2, max_block)) {
        n = std::min(n, num_max - first);
        r = f.read(first, n, block);
        if (r && static_cast<long>(block.size()) != n) r = sh_failed(path_, sh_step::read, EIO);
        if (!r) {
            cannot_read(r);
            return -1;
        }
        auto live = std::find_if(block.begin(), block.end(),
                                 [](const nuxarec& x) { return x.number != 0; });
        ok = live != block.end();
        if (ok) {
            first_live = first + (live - block.begin());
            live_record = *live;
        }
    }
    return ok ? 1 : 0;
}

void show_none() {
    centred(1, no_records);
}

// One line of the record screen: the label, its value in another colour
// (as stored, but never sent as a control), a note behind the value when
// there is one, and the line end.
void line(std::string_view label, std::string_view value, std::string_view note = {}) {
    prt(14, 0, 0, label);
    prt_stored(11, 0, 0, value); // what a caller typed, never a control
    if (!note.empty()) prt(11, 0, 0, note);
    nl(1);
}

std::string chr(char c) {
    return c ? std::string(1, c) : std::string();
}

// The note on a saved level above the user's level now.
std::string temporary(unsigned saved, unsigned current) {
    return current < saved ? " (Temporaraly " + std::to_string(current) + ")" : std::string();
}

// The record's screen; a stop when the user list is not there to say the
// user's levels now.
std::optional<stop> show_record(const bbs_paths& bbs, const caller& who, int clientnum,
                                const nuxarec& r) {
    title_screen(who, "New User Nuxa Info Reader by Orvalis");
    if (who.ansi() && ansi_ok()) centred(2, "Ansi Enabled.");
    nl(3);
    // The notes compare with the user's level now, when the user is there.
    userrec user;
    sh_result why;
    user_read got = read_user(bbs, static_cast<std::uint16_t>(r.number), &user, &why, usual_wait());
    if (auto s = user_list_stop(bbs, got, why)) return s;
    host_file_error(got, why);
    bool known = got == user_read::ok;
    line(" - Record Number    : ", std::to_string(clientnum));
    line(" - Alias            : ", gettext(r.alias));
    line(" - Number           : ", std::to_string(r.number));
    line(" - Realname         : ", gettext(r.name));
    line("0. Security Level   : ", std::to_string(r.sl), temporary(r.sl, known ? user.sl : r.sl));
    line("1. DL Security Level: ", std::to_string(r.dsl),
         temporary(r.dsl, known ? user.dsl : r.dsl));
    line("2. Occupation       : ", gettext(r.occupation));
    line("3. Sysop            : ", chr(r.sysop));
    if (r.sysop == 'Y') {
        line("4. BBS Name         : ", gettext(r.bbsname));
        line("5. BBS Phone        : ", gettext(r.bbsphone));
    }
    line("6. Law Enforcement  : ", chr(r.law));
    prt(14, 0, 0, " - Extra Information: ");
    nl(1);
    line("7: ", gettext(r.nuxa1));
    line("8: ", gettext(r.nuxa2));
    line("9: ", gettext(r.nuxa3));
    nl(1);
    prt(3, 0, 0, "(N)ext - (P)revious - (R)etrieve - (D)elete - (Q)uit - 0-9: ");
    return {};
}

// The next command key; a cursor or function key's sequence is swallowed
// whole, so that its digits never choose a field. Nothing when the caller
// hung up.
std::optional<char> command_key() {
    key_decoder typed;
    for (;;) {
        key got = key_read(typed);
        if (got.hung_up) return std::nullopt;
        if (got.utf8()) continue;
        char k = upcase(static_cast<char>(got.code));
        if (k != '\0' && std::strchr("NPQ \r0123456789RD", k)) return k;
    }
}

// Where an entry's ":" goes: before the field, or behind it (the phone
// number's).
enum class layout { colon_field, field_colon };

// The prompted entry at the foot of the screen; false when the caller hung
// up.
bool entry(const caller& who, std::string_view prompt, char (&s1)[81], int n,
           layout l = layout::colon_field) {
    goxy(1, 23);
    prt(15, 0, 0, prompt);
    nl(1);
    if (l == layout::field_colon) {
        mpl(n);
        prt(14, 0, 0, ":");
    } else {
        prt(14, 0, 0, ":");
        mpl(n);
    }
    return input(who, s1, n);
}

// The bytes of field m of a record.
template <auto m>
std::span<char> of(nuxarec& r) {
    auto& f = r.*m;
    return {reinterpret_cast<char*>(&f), sizeof f};
}

// What a field key does: a level takes the low 8 bits of the number typed,
// a text is typed anew, a toggle turns Y into N and anything else into Y.
enum class edit { level, text, toggle };

// The field keys: what each does to which field, and the entry it asks for.
struct field_edit {
    char key;
    edit kind;
    std::span<char> (*field)(nuxarec&);
    std::string_view prompt; // a toggle asks for nothing
    int width;
    layout l;
};

constexpr field_edit field_edits[] = {
    {'0', edit::level, of<&nuxarec::sl>, "New Security Level:", 3, layout::colon_field},
    {'1', edit::level, of<&nuxarec::dsl>, "New Download Security Level:", 3, layout::colon_field},
    {'2', edit::text, of<&nuxarec::occupation>, "New User Occupation:", 30, layout::colon_field},
    {'3', edit::toggle, of<&nuxarec::sysop>, "", 0, layout::colon_field},
    {'4', edit::text, of<&nuxarec::bbsname>, "New BBS Name:", 30, layout::colon_field},
    {'5', edit::text, of<&nuxarec::bbsphone>, "New BBS Phone Number:", 12, layout::field_colon},
    {'6', edit::toggle, of<&nuxarec::law>, "", 0, layout::colon_field},
    {'7', edit::text, of<&nuxarec::nuxa1>, "New Nuxa Info Line 1:", 77, layout::colon_field},
    {'8', edit::text, of<&nuxarec::nuxa2>, "New Nuxa Info Line 2:", 77, layout::colon_field},
    {'9', edit::text, of<&nuxarec::nuxa3>, "New Nuxa Info Line 3:", 77, layout::colon_field},
};

// What a key did to the record.
enum class edited { no_field, changed, hung_up };

// The edit of field key k into r, asking the sysop for the new value.
edited edit_field(const caller& who, char k, nuxarec& r) {
    const field_edit* e = std::find_if(std::begin(field_edits), std::end(field_edits),
                                       [k](const field_edit& f) { return f.key == k; });
    if (e == std::end(field_edits)) return edited::no_field;
    std::span<char> f = e->field(r);
    if (e->kind == edit::toggle) {
        f[0] = f[0] == 'Y' ? 'N' : 'Y';
        return edited::changed;
    }
    char s1[81] = {};
    if (!entry(who, e->prompt, s1, e->width, e->l)) return edited::hung_up;
    if (e->kind == edit::level)
        f[0] = static_cast<char>(numval(s1) & 0xFF);
    else
        settext(f, s1);
    return edited::changed;
}

} // namespace

run_end readinfo(const bbs_paths& bbs, const caller& who, long wait_ms) {
    reader rd(bbs, wait_ms);
    long num_max = 0, first_live = -1;
    nuxarec scanned{};
    int live = rd.scan_answers(num_max, first_live, scanned);
    if (live < 0) return {rd.unsaved() ? unsaved_status : 0, {}};
    if (live == 0) {
        show_none();
        return {0, {}};
    }

    int clientnum = 0;
    char ch = '\0';
    auto end = [&] { return run_end{rd.unsaved() ? unsaved_status : 0, {}}; };
    for (;;) {
        if (clientnum >= num_max) clientnum = 0;
        if (clientnum < 0) clientnum = static_cast<int>(num_max - 1);
        nuxarec rec{};
        // The first screen is the first live record, which the scan has read.
        got g = first_live >= 0 ? got::record
                                : rd.find_live(clientnum, ch == 'P' ? -1 : 1, num_max, rec);
        if (first_live >= 0) {
            clientnum = static_cast<int>(first_live);
            rec = scanned;
            first_live = -1;
        }
        if (g == got::error) return end();
        if (g == got::none) { // every record deleted since the start
            show_none();
            return end();
        }
        const nuxarec shown = rec;
        if (auto s = show_record(bbs, who, clientnum, rec)) return {0, s};

        std::optional<char> typed = command_key();
        if (!typed) return caller_hung_up();
        ch = *typed;
        char s1[81] = {};
        bool changed = true;
        switch (ch) {
        case 'N':
        case ' ':
        case '\r':
            ++clientnum;
            changed = false;
            break;
        case 'P':
            --clientnum;
            changed = false;
            break;
        case 'R':
            if (!entry(who, "Record to Retrieve (0-" + std::to_string(num_max - 1) + "):", s1, 3))
                return caller_hung_up();
            clientnum = numval(s1);
            changed = false;
            break;
        case 'D': {
            goxy(1, 23);
            int sure = yn(who, "Are you sure?", "");
            if (sure == yn_hung_up) return caller_hung_up();
            changed = sure != 0;
            nl(1);
            if (changed) rec.number = 0;
            break;
        }
        case 'Q':
            return end();
        default: {
            edited e = edit_field(who, ch, rec);
            if (e == edited::hung_up) return caller_hung_up();
            changed = e == edited::changed;
            break;
        }
        }
        if (changed) rd.write_record(clientnum, shown, rec);
        if (rd.hung_up()) return caller_hung_up();
    }
}
