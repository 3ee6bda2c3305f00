// User list access: USER.LST is found once, then opened for each single
// operation (a read lock to read, a write lock to change a record) and closed
// again, so no other node is ever kept out of the list for longer than one
// record, or one block of records read together. A change reads the record
// fresh under its write lock and writes back only what it changed, so
// nothing another node wrote is reverted.
#include "util/util.h"

#include "platform/dosfile.h"
#include "util/kit.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

std::string userlist_path;

namespace {

int busy = 0;

long reclen() {
    return static_cast<std::int16_t>(syscfg.userreclen);
}

// Finds USER.LST on first use, or ends the program; refuses a record length
// that does not fit the record in memory before any record is moved. Once
// found, the list is not looked for again: an open that fails later is a
// failure of that operation, never the end of the run.
const std::string& find_user_list() {
    if (reclen() < 1 || reclen() > 1024)
        fatal("CONFIG.DAT gives a user record length of " + std::to_string(reclen()) +
                  ", not 1 to 1024!",
              1, 1);
    if (!userlist_path.empty()) return userlist_path;
    bool found = false;
    std::string p = host_path(gettext(syscfg.datadir), "USER.LST", false, &found);
    if (!found) fatal_file("User List not found!", 1, 1, p, ENOENT);
    userlist_path = p;
    return userlist_path;
}

// The list opened for one operation: a read lock, or a write lock to change.
// Never creates it: the list is the host's.
struct open_list {
    std::string path;
    dos_handle h;

    explicit open_list(bool change) : path(find_user_list()) {
        h = dos_handle(change ? sh_open(path, dos_rdwr | dos_binary, dos_iread | dos_iwrite)
                              : sh_open(path, dos_rdonly | dos_binary, dos_iread));
        busy = (!h && sh_busy()) ? 1 : 0;
        if (!h) host_file_error(path, sh_errno());
    }
};

// Whole user records in the open list, less record 0; -1 when there is none
// or the list is not open (with *measured false).
int count_users(const dos_handle& h, bool* measured = nullptr) {
    long len = filelength(h.get());
    if (measured) *measured = len >= 0;
    if (len < 0) return -1;
    return static_cast<int>(len / reclen() - 1);
}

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

// Reads users first to first + n - 1 of the open list, fewer when it ends
// sooner (its length measured now), into `into`, which has room for n
// records; *got is the number read. ok only when user first was read.
user_read read_records(const open_list& l, unsigned first, unsigned n, char* into, unsigned* got) {
    *got = 0;
    if (!l.h) return busy ? user_read::busy : user_read::failed;
    bool measured = false;
    int users = count_users(l.h, &measured);
    if (!measured) return user_read::failed;
    if (first == 0 || static_cast<long>(first) > users) return user_read::absent;
    unsigned take = std::min<unsigned>(n, static_cast<unsigned>(users) - first + 1);
    auto bytes = static_cast<unsigned>(take * reclen());
    errno = 0;
    if (dos_seek(l.h.get(), static_cast<long>(first) * reclen(), seek_start) < 0 ||
        dos_read(l.h.get(), into, bytes) != static_cast<long>(bytes)) {
        host_file_error(l.path, errno ? errno : EIO);
        return user_read::failed;
    }
    *got = take;
    return user_read::ok;
}

// Reads user un's record bytes into *u (the rest of *u zero). Anything but
// ok leaves *u as not_read makes it.
user_read read_record(const open_list& l, unsigned un, userrec* u) {
    *u = userrec{};
    unsigned got = 0;
    user_read r = read_records(l, un, 1, reinterpret_cast<char*>(u), &got);
    return r == user_read::ok ? r : not_read(r, u);
}

// The change in place: read fresh, change, write the record's bytes back,
// all under one write lock; written means flushed to the disk and closed.
// The change must lie inside the file's record.
template <typename Change>
user_change change_user(unsigned un, size_t field_end, Change change, userrec* now) {
    userrec scratch;
    if (!now) now = &scratch;
    if (un > 0xFFFF) {
        not_read(user_read::absent, now);
        return user_change::absent;
    }
    open_list l(true);
    switch (read_record(l, un, now)) {
    case user_read::ok:
        break;
    case user_read::busy:
        return user_change::busy;
    case user_read::failed:
        return user_change::failed;
    case user_read::absent:
        return user_change::absent;
    }
    if (field_end > static_cast<size_t>(reclen())) {
        not_read(user_read::failed, now);
        return user_change::failed;
    }
    userrec changed = *now;
    change(changed);
    auto len = static_cast<unsigned>(reclen());
    errno = 0;
    bool written = dos_seek(l.h.get(), static_cast<long>(un) * reclen(), seek_start) >= 0 &&
                   dos_write(l.h.get(), &changed, len) == static_cast<long>(len) &&
                   dos_commit_close(l.h) == 0;
    if (written) *now = changed;
    fix_user_rec(now);
    if (!written) {
        host_file_error(l.path, errno ? errno : EIO);
        return user_change::not_written;
    }
    return user_change::done;
}

} // namespace

int number_userrecs() {
    return count_users(open_list(false).h);
}

long userlist_length() {
    open_list l(false);
    if (!l.h) {
        errno = sh_errno();
        return -1;
    }
    return filelength(l.h.get());
}

user_read read_user(unsigned un, userrec* u) {
    if (un > 0xFFFF) return not_read(user_read::absent, u);
    user_read r = read_record(open_list(false), un, u);
    fix_user_rec(u);
    return r;
}

user_read read_users(unsigned first, unsigned n, user_block& b) {
    b.first_ = first;
    b.count_ = 0;
    if (first > 0xFFFF || n == 0) return user_read::absent;
    open_list l(false);
    b.bytes_.resize(static_cast<size_t>(n) * static_cast<size_t>(reclen()));
    return read_records(l, first, n, b.bytes_.data(), &b.count_);
}

void user_block::get(unsigned un, userrec* u) const {
    *u = userrec{};
    auto len = static_cast<size_t>(reclen());
    std::memcpy(u, bytes_.data() + static_cast<size_t>(un - first_) * len, len);
    fix_user_rec(u);
}

user_change set_user_levels(unsigned un, u8 sl, u8 dsl, userrec* now) {
    return change_user(
        un, offsetof(userrec, dsl) + 1,
        [&](userrec& u) {
            u.sl = sl;
            u.dsl = dsl;
        },
        now);
}

user_change set_user_sysstatus(unsigned un, std::uint32_t bits, userrec* now) {
    return change_user(
        un, offsetof(userrec, sysstatus) + sizeof(userrec::sysstatus),
        [&](userrec& u) { u.sysstatus = u.sysstatus | bits; }, now);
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
    case user_change::not_written:
        return "the user list could not be written";
    }
    return "";
}

const char* nam(const userrec* u1, unsigned un) {
    static std::string buf;
    userrec copy = *u1;
    buf.clear();
    bool word_start = true;
    for (char c : gettext(copy.name)) {
        bool upper = c >= 'A' && c <= 'Z';
        if (word_start) {
            buf += c;
            if (upper) word_start = false;
        } else if (upper) {
            buf += downcase(c);
        } else {
            buf += c;
            if (c >= 32 && c <= 47) word_start = true;
        }
    }
    buf += " #" + std::to_string(un & 0xFFFF);
    return buf.c_str();
}

int userlist_busy() {
    return busy;
}

void userlist_reset() {
    userlist_path.clear();
    busy = 0;
}
