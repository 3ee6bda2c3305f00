// User list access: USER.LST is found once, then opened for each single
// operation (a read lock to read, a write lock to change a record) and closed
// again, so no other node is ever kept out of the list for longer than one
// record. A change reads the record fresh under its write lock and writes
// back only what it changed, so nothing another node wrote is reverted.
#include "util/util.h"

#include "platform/dosfile.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <unistd.h>

namespace {

std::string userpath;  // where USER.LST was found, resolved
std::string found_for; // the directories it was found for
int busy = 0;

long reclen() {
    return static_cast<std::int16_t>(syscfg.userreclen);
}

// Finds USER.LST on first use, or ends the program; refuses a record length
// that does not fit the record in memory before any record is moved.
void find_user_list() {
    if (reclen() < 1 || reclen() > 1024)
        fatal("CONFIG.DAT gives a user record length of " + std::to_string(reclen()) +
                  ", not 1 to 1024!",
              1, 1);
    char cwd[4096];
    std::string key = std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + '\n' +
                      std::string(gettext(syscfg.datadir)) + '\n' + std::string(gettext(cpath));
    if (!userpath.empty() && key == found_for) return;
    std::string p = host_path(gettext(syscfg.datadir), "USER.LST", false);
    if (!exist(p)) fatal_file("User List not found!", 1, 1, p, ENOENT);
    userpath = dos_path(p);
    found_for = key;
}

// Opens the list for one operation: a read lock, or a write lock to change.
// Never creates it: the list is the host's.
dos_handle open_list(bool change) {
    find_user_list();
    dos_handle h(change ? sh_open(userpath, dos_rdwr | dos_binary, dos_iread | dos_iwrite)
                        : sh_open(userpath, dos_rdonly | dos_binary, dos_iread));
    busy = (!h && sh_busy()) ? 1 : 0;
    if (!h) host_file_error(userpath, sh_errno());
    return h;
}

// Whole user records in the open list, less record 0; -1 when not open.
int count_users(const dos_handle& h) {
    long len = filelength(h.get());
    if (len < 0) return -1;
    return static_cast<int>(len / reclen() - 1);
}

user_read not_read(user_read why, userrec* u) {
    *u = userrec{};
    u->inact = 1;
    return why;
}

// Positions the open list at user un and reads the record's bytes into *u
// (the rest of *u zero). Anything but ok leaves *u as not_read makes it.
user_read read_record(const dos_handle& h, unsigned un, userrec* u) {
    if (!h) return not_read(busy ? user_read::busy : user_read::failed, u);
    if (filelength(h.get()) < 0) return not_read(user_read::failed, u);
    int n = count_users(h);
    if (un == 0 || static_cast<long>(un) > n) return not_read(user_read::absent, u);
    *u = userrec{};
    auto len = static_cast<unsigned>(reclen());
    errno = 0;
    if (dos_seek(h.get(), static_cast<long>(un) * reclen(), 0) < 0 ||
        dos_read(h.get(), u, len) != static_cast<long>(len)) {
        host_file_error(userpath, errno ? errno : EIO);
        return not_read(user_read::failed, u);
    }
    return user_read::ok;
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
    dos_handle h = open_list(true);
    switch (read_record(h, un, now)) {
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
    bool written = dos_seek(h.get(), static_cast<long>(un) * reclen(), 0) >= 0 &&
                   dos_write(h.get(), &changed, len) == static_cast<long>(len) &&
                   dos_commit_close(h) == 0;
    if (written) *now = changed;
    fix_user_rec(now);
    if (!written) {
        host_file_error(userpath, errno ? errno : EIO);
        return user_change::not_written;
    }
    return user_change::done;
}

} // namespace

int number_userrecs() {
    return count_users(open_list(false));
}

long userlist_length() {
    dos_handle h = open_list(false);
    if (!h) {
        errno = sh_errno();
        return -1;
    }
    return filelength(h.get());
}

user_read read_user(unsigned un, userrec* u) {
    if (un > 0xFFFF) return not_read(user_read::absent, u);
    user_read r = read_record(open_list(false), un, u);
    fix_user_rec(u);
    return r;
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
