// User list access: USER.LST is found once, then opened for each single
// operation (a read lock to read, a write lock to change a record) and closed
// again, so no other node is ever kept out of the list for longer than one
// record, or one block of records read together. A change reads the record
// fresh under its write lock and writes back only what it changed, so
// nothing another node wrote is reverted.
#include "host/userlist.h"

#include "host/text.h"
#include "platform/dosfile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Finds USER.LST on first use; refuses a record length that does not fit
// the record in memory before any record is moved. Once found, the list is
// not looked for again: an open that fails later is a failure of that
// operation.
user_read find_user_list(const bbs_paths& bbs, sh_result* why) {
    long reclen = userlist_reclen(bbs);
    if (reclen < 1 || reclen > 1024) return user_read::bad_reclen;
    if (bbs.userlist.found) return user_read::ok;
    bool found = false;
    bbs.userlist.path = userlist_lookup(bbs, &found);
    if (!found) {
        if (why) *why = sh_missing(bbs.userlist.path);
        return user_read::no_list;
    }
    bbs.userlist.found = true;
    return user_read::ok;
}

// The list opened for one operation: a read lock, or a write lock to change.
// Never creates it: the list is the host's. `opened` is how the open went,
// `found` how finding the list did (set first, into opened when not found).
struct open_list {
    const bbs_paths& bbs;
    sh_result opened;
    user_read found;
    dos_handle h;

    open_list(const bbs_paths& b, bool change, deadline until)
        : bbs(b), found(find_user_list(b, &opened)) {
        if (found != user_read::ok) return;
        const std::string& path = bbs.userlist.path;
        h = dos_handle(
            change ? sh_open(path, dos_rdwr | dos_binary, dos_iread | dos_iwrite, &opened, until)
                   : sh_open(path, dos_rdonly | dos_binary, dos_iread, &opened, until));
    }
    const std::string& path() const { return bbs.userlist.path; }
    long reclen() const { return userlist_reclen(bbs); }

    // How the open went, as a read: ok, or why there is no list to read.
    user_read status() const {
        if (found != user_read::ok) return found;
        if (h) return user_read::ok;
        return opened.busy() ? user_read::busy : user_read::failed;
    }
};

// Ends the ten text fields of a record just read with a NUL.
void fix_user_rec(userrec* u) {
    u->name[30] = 0;
    u->realname[20] = 0;
    u->callsign[6] = 0;
    u->phone[12] = 0;
    u->pw[8] = 0;
    u->laston[8] = 0;
    u->note[60] = 0;
    for (auto& m : u->macros) m[80] = 0;
}

user_read not_read(user_read why, userrec* u) {
    *u = userrec{};
    u->inact = 1;
    return why;
}

void tell(sh_result* why, const sh_result& r) {
    if (why) *why = r;
}

// Whole user records in the open list, less record 0, into *users (-1 when
// there is none).
user_read count_users(const open_list& l, int* users, sh_result* why) {
    *users = -1;
    if (user_read s = l.status(); s != user_read::ok) {
        tell(why, l.opened);
        return s;
    }
    long len = 0;
    if (int e = dos_size(l.h.get(), &len); e != 0) {
        tell(why, sh_failed(l.path(), sh_step::length, e));
        return user_read::failed;
    }
    *users = static_cast<int>(len / l.reclen() - 1);
    return user_read::ok;
}

// Reads users first to first + n - 1 of the open list, fewer when it ends
// sooner, into `into`, which has room for n records; *got is the number of
// whole records read. ok only when user first was read. The read itself
// tells where the list ends: a record cut short by the end is not there.
user_read read_records(const open_list& l, unsigned first, unsigned n, char* into, unsigned* got,
                       sh_result* why) {
    *got = 0;
    if (user_read s = l.status(); s != user_read::ok) {
        tell(why, l.opened);
        return s;
    }
    if (first == 0) return user_read::absent;
    auto reclen = static_cast<size_t>(l.reclen());
    long read = 0;
    int e = dos_read_at(l.h.get(), into, static_cast<size_t>(n) * reclen,
                        static_cast<long>(first) * l.reclen(), &read);
    if (e != 0) {
        tell(why, sh_failed(l.path(), sh_step::read, e));
        return user_read::failed;
    }
    auto whole = static_cast<unsigned>(static_cast<size_t>(read) / reclen);
    if (whole == 0) return user_read::absent;
    *got = whole;
    return user_read::ok;
}

// Reads user un's record bytes into *u (the rest of *u zero). Anything but
// ok leaves *u as not_read makes it.
user_read read_record(const open_list& l, unsigned un, userrec* u, sh_result* why) {
    *u = userrec{};
    unsigned got = 0;
    user_read r = read_records(l, un, 1, reinterpret_cast<char*>(u), &got, why);
    return r == user_read::ok ? r : not_read(r, u);
}

user_change as_change(user_read r) {
    switch (r) {
    case user_read::ok:
        return user_change::done;
    case user_read::busy:
        return user_change::busy;
    case user_read::failed:
        return user_change::failed;
    case user_read::absent:
        return user_change::absent;
    case user_read::no_list:
        return user_change::no_list;
    case user_read::bad_reclen:
        return user_change::bad_reclen;
    }
    return user_change::failed;
}

// The change in place: read fresh, change, write the record's bytes back,
// all under one write lock; written means flushed to the disk. Only the
// bytes the edit changed are taken from it; every other byte goes back as
// it was read (text fields that the edit saw ended included). A write or
// flush that fails is undone while the lock is still held, by writing the
// bytes as read back and flushing them: what the caller is told is then
// what the list holds. A change past the file's record length is refused.
user_change change_user(const bbs_paths& bbs, unsigned un, const user_edit& edit, userrec* now,
                        sh_result* why, deadline until) {
    userrec scratch;
    if (!now) now = &scratch;
    if (un > 0xFFFF) {
        not_read(user_read::absent, now);
        return user_change::absent;
    }
    open_list l(bbs, true, until);
    if (user_read r = read_record(l, un, now, why); r != user_read::ok) return as_change(r);
    const userrec raw = *now;
    userrec seen = raw;
    fix_user_rec(&seen);
    userrec changed = seen;
    bool write = edit(changed);
    *now = seen;
    if (!write) return user_change::unchanged;
    userrec written = raw;
    auto len = static_cast<size_t>(l.reclen());
    {
        auto* to = reinterpret_cast<unsigned char*>(&written);
        const auto* was = reinterpret_cast<const unsigned char*>(&seen);
        const auto* is = reinterpret_cast<const unsigned char*>(&changed);
        for (size_t i = 0; i < sizeof written; ++i) {
            if (is[i] == was[i]) continue;
            if (i >= len) {
                not_read(user_read::failed, now);
                return user_change::failed;
            }
            to[i] = is[i];
        }
    }
    long at = static_cast<long>(un) * l.reclen();
    sh_step step = sh_step::write;
    long put = 0;
    int e = dos_write_at(l.h.get(), &written, len, at, &put);
    if (e == 0) {
        step = sh_step::flush;
        e = dos_flush(l.h.get());
    }
    if (e != 0) {
        // A write refused before its first byte left nothing to put back.
        bool back = (step == sh_step::write && put == 0) ||
                    (dos_write_at(l.h.get(), &raw, len, at) == 0 && dos_flush(l.h.get()) == 0);
        tell(why, sh_failed(l.path(), step, e));
        return back ? user_change::not_written : user_change::maybe_written;
    }
    *now = written;
    fix_user_rec(now);
    // On the disk already: a close that fails now is told, not undone.
    if (int c = dos_close_checked(l.h); c != 0) tell(why, sh_failed(l.path(), sh_step::close, c));
    return user_change::done;
}

} // namespace

std::string userlist_lookup(const bbs_paths& bbs, bool* found) {
    return host_path(bbs, gettext(bbs.cfg.datadir), "USER.LST", false, found);
}

long userlist_reclen(const bbs_paths& bbs) {
    return static_cast<std::int16_t>(bbs.cfg.userreclen);
}

int number_userrecs(const bbs_paths& bbs, user_read* r, sh_result* why) {
    int users = -1;
    user_read got = count_users(open_list(bbs, false, {}), &users, why);
    if (r) *r = got;
    return users;
}

user_read userlist_length(const bbs_paths& bbs, long& bytes, sh_result* why, deadline until) {
    bytes = -1;
    open_list l(bbs, false, until);
    if (user_read s = l.status(); s != user_read::ok) {
        tell(why, l.opened);
        return s;
    }
    if (int e = dos_size(l.h.get(), &bytes); e != 0) {
        bytes = -1;
        tell(why, sh_failed(l.path(), sh_step::length, e));
        return user_read::failed;
    }
    return user_read::ok;
}

user_read read_user(const bbs_paths& bbs, unsigned un, userrec* u, sh_result* why, deadline until) {
    if (un > 0xFFFF) return not_read(user_read::absent, u);
    user_read r = read_record(open_list(bbs, false, until), un, u, why);
    fix_user_rec(u);
    return r;
}

user_read read_users(const bbs_paths& bbs, unsigned first, unsigned n, user_block& b,
                     sh_result* why, deadline until) {
    b.first_ = first;
    b.count_ = 0;
    b.reclen_ = static_cast<size_t>(userlist_reclen(bbs));
    if (first > 0xFFFF || n == 0) return user_read::absent;
    open_list l(bbs, false, until);
    if (l.status() == user_read::ok) b.bytes_.resize(static_cast<size_t>(n) * b.reclen_);
    return read_records(l, first, n, b.bytes_.data(), &b.count_, why);
}

void user_block::get(unsigned un, userrec* u) const {
    *u = userrec{};
    std::memcpy(u, bytes_.data() + static_cast<size_t>(un - first_) * reclen_, reclen_);
    fix_user_rec(u);
}

user_change change_user_levels(const bbs_paths& bbs, unsigned un, const user_edit& edit,
                               userrec* now, sh_result* why, deadline until) {
    return change_user(
        bbs, un,
        [&](userrec& u) {
            // Only the levels may change.
            userrec before = u;
            bool write = edit(u);
            u8 sl = u.sl, dsl = u.dsl;
            u = before;
            u.sl = sl;
            u.dsl = dsl;
            return write;
        },
        now, why, until);
}

user_change set_user_levels(const bbs_paths& bbs, unsigned un, u8 sl, u8 dsl, userrec* now,
                            sh_result* why, deadline until) {
    return change_user_levels(
        bbs, un,
        [&](userrec& u) {
            u.sl = sl;
            u.dsl = dsl;
            return true;
        },
        now, why, until);
}

user_change set_user_sysstatus(const bbs_paths& bbs, unsigned un, std::uint32_t bits, userrec* now,
                               sh_result* why, deadline until) {
    // Bits that are set already are what was asked for: nothing to write.
    user_change c = change_user(
        bbs, un,
        [&](userrec& u) {
            if ((u.sysstatus & bits) == bits) return false; // set already
            u.sysstatus = u.sysstatus | bits;
            return true;
        },
        now, why, until);
    return c == user_change::unchanged ? user_change::done : c;
}

const char* user_reason(user_read r) {
    switch (r) {
    case user_read::ok:
        return "done";
    case user_read::busy:
        return "the user list is busy";
    case user_read::failed:
        return "the user record could not be read";
    case user_read::absent:
        return "the user is not in the user list";
    case user_read::no_list:
        return "the user list is not there";
    case user_read::bad_reclen:
        return "the user record length is wrong";
    }
    return "";
}

const char* user_reason(user_change c) {
    switch (c) {
    case user_change::done:
        return "done";
    case user_change::busy:
        return user_reason(user_read::busy);
    case user_change::failed:
        return user_reason(user_read::failed);
    case user_change::absent:
        return user_reason(user_read::absent);
    case user_change::unchanged:
        return "nothing to change";
    case user_change::not_written:
        return "the user list could not be written";
    case user_change::maybe_written:
        return "the user list could not be written, nor the old record put back";
    case user_change::no_list:
        return user_reason(user_read::no_list);
    case user_change::bad_reclen:
        return user_reason(user_read::bad_reclen);
    }
    return "";
}

const char* nam(const userrec* u1, unsigned un) {
    static std::string buf;
    buf.clear();
    bool word_start = true;
    for (char c : gettext(u1->name)) {
        bool upper = c >= 'A' && c <= 'Z';
        // The name goes into log lines, short messages and onto the
        // console: a control byte there is shown as '?', never sent.
        char shown = static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
        if (word_start) {
            buf += shown;
            if (upper) word_start = false;
        } else if (upper) {
            buf += downcase(c);
        } else {
            buf += shown;
            if (c >= 32 && c <= 47) word_start = true;
        }
    }
    char number[8];
    auto end = std::to_chars(number, number + sizeof number, un & 0xFFFF).ptr;
    buf += " #";
    buf.append(number, end);
    return buf.c_str();
}
