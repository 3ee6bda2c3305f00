// User list access: USER.LST is found once, then opened for each single
// operation (a read lock to read, a write lock to write) and closed again, so
// no other node is ever kept out of the list for longer than one record.
#include "util/util.h"

#include "platform/dosfile.h"

#include <cerrno>
#include <string>
#include <unistd.h>

int userfile = -1;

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
    if (!exist(p)) fatal("User List not found!", 1, 1);
    userpath = dos_path(p);
    found_for = key;
}

// Opens the list for one operation into userfile.
void open_list(unsigned access, unsigned mode) {
    find_user_list();
    userfile = sh_close(userfile);
    userfile = sh_open(userpath, static_cast<int>(access), mode);
    busy = (userfile < 0 && sh_busy()) ? 1 : 0;
}

void close_user() {
    userfile = sh_close(userfile);
}

// Whole user records in the open list, less record 0; -1 when not open.
int count_users() {
    long len = filelength(userfile);
    if (len < 0) return -1;
    return static_cast<int>(len / reclen() - 1);
}

} // namespace

// Opens the list for reading (other nodes may read meanwhile, not write).
void open_user() {
    open_list(dos_rdonly | dos_binary, dos_iread);
}

int number_userrecs() {
    open_user();
    int n = count_users();
    close_user();
    return n;
}

user_read read_user(unsigned un, userrec* u) {
    open_user();
    un &= 0xFFFF;
    user_read r = user_read::ok;
    long at = static_cast<long>(un) * reclen();
    if (userfile == -1)
        r = busy ? user_read::busy : user_read::failed;
    else if (un == 0 || static_cast<long>(un) > count_users())
        r = user_read::absent;
    else if (sh_lseek(userfile, at, 0) != at ||
             sh_read(userfile, u, static_cast<unsigned>(reclen())) != reclen())
        r = user_read::failed;
    close_user();
    if (r != user_read::ok) {
        *u = userrec{};
        u->inact = 1;
    }
    fix_user_rec(u);
    return r;
}

void write_user(unsigned un, const userrec* u) {
    open_list(dos_rdwr | dos_binary, dos_iread | dos_iwrite);
    sh_lseek(userfile, static_cast<long>(un & 0xFFFF) * reclen(), 0);
    sh_write(userfile, u, static_cast<unsigned>(reclen()));
    close_user();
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
            buf += static_cast<char>(c + 32);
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

long userlist_length() {
    open_user();
    long len = filelength(userfile);
    int e = errno;
    close_user();
    errno = e;
    return len;
}
