// Answer-file maintenance: answers whose user is gone from the user list, or
// whose user's real name has changed, are dropped, and the file is rewritten
// with the live records only.
//
// Maintenance holds the writers' lock (NUXADATA.LCK, see lock_answers) from
// before the first read until the new file has replaced the old one, so an
// interview on another node waits (and then appends to the new file)
// instead of appending to a file about to be replaced. Until the rename the
// answer file is only read: the drops are decided in memory, the new file is
// written beside it, given the old file's owner, group and mode, and flushed
// to the disk before one rename puts it in place. The answer file is closed
// before that rename: an NFS client that has the target of a rename open
// moves it aside first (to .nfsXXXX) and renames in a second step, and
// between the two there would be no answer file at all. A crash at any
// moment leaves the old file or the new one, whole; a failure leaves the old
// file as it was and no scratch file behind.
#include "nuxainfo/nuxainfo.h"

#include "platform/dosfile.h"
#include "platform/replace.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string answer_path, scratch_path, list_path;

void say(int colour, const std::string& text) {
    prt(colour, 0, colour == 4 ? 1 : 0, text);
    nl(1);
}

std::string reason(int e) {
    return std::string(" (") + std::strerror(e ? e : EIO) + ")";
}

void stopped(const std::string& why) {
    answers_unsaved = true;
    say(4, why + ", Maintenance stopped!");
}

void left_as_it_was(const std::string& why) {
    answers_unsaved = true;
    say(4, why + ", " + answer_path + " left as it was!");
}

// The number of users, measured once; -1, after telling the sysop, when the
// list gives nothing to judge an answer against: it cannot be opened, holds
// no user, or is not a whole number of records (a wrong record length would
// judge every answer against the wrong bytes).
int users_in_list() {
    long length = userlist_length();
    int e = errno;
    list_path = host_path(gettext(syscfg.datadir), "USER.LST", false);
    if (length < 0) {
        stopped(userlist_busy() ? std::string("User List is busy")
                                : "Can't open " + list_path + reason(e));
        return -1;
    }
    long reclen = syscfg.userreclen;
    if (length % reclen != 0) {
        stopped(list_path + " is " + std::to_string(length) + " bytes, not a whole number of " +
                std::to_string(reclen) + "-byte records");
        return -1;
    }
    if (length / reclen < 2) {
        stopped(list_path + " holds no user");
        return -1;
    }
    return static_cast<int>(length / reclen - 1);
}

// Judges every live answer against its own user's record, and marks in drop
// those of users who are gone or renamed. A number beyond the list (also a
// negative one, which names user 65536 less it) names nobody and is dropped
// without a progress line. False, after telling the sysop, when an answer
// could not be judged.
bool judge(const std::vector<nuxarec>& recs, int users, std::vector<char>& drop) {
    for (size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].number == 0) continue;
        unsigned un = static_cast<std::uint16_t>(recs[i].number);
        if (un > static_cast<unsigned>(users)) {
            drop[i] = 1;
            continue;
        }
        switch (read_user(un, &thisuser)) {
        case user_read::ok:
            break;
        case user_read::busy:
            stopped("User List is busy");
            return false;
        default:
            stopped("Can't read user #" + std::to_string(un) + " from " + list_path);
            return false;
        }
        say(13, std::string("Checking ") + nam(&thisuser, un) + "...");
        drop[i] = gettext(thisuser.realname) != gettext(recs[i].name);
    }
    return true;
}

// Every whole record of the answer file.
bool read_all(int clientfile, long records, std::vector<nuxarec>& recs) {
    recs.resize(static_cast<size_t>(records));
    long bytes = records * nuxa_size;
    errno = 0;
    if (sh_lseek(clientfile, 0, 0) == 0 &&
        sh_read(clientfile, recs.data(), static_cast<unsigned>(bytes)) == bytes)
        return true;
    stopped("Can't read " + answer_path + reason(errno));
    return false;
}

// The live records into the scratch file, in bursts; false with errno when a
// write fails or comes back short (a full disk, a file-size limit).
constexpr size_t burst = 64 * 1024;

bool write_live(int tempfile, const std::vector<nuxarec>& recs, const std::vector<char>& drop) {
    std::vector<char> out;
    out.reserve(burst);
    auto flush = [&] {
        errno = 0;
        bool ok =
            out.empty() || sh_write(tempfile, out.data(), static_cast<unsigned>(out.size())) ==
                               static_cast<long>(out.size());
        out.clear();
        return ok;
    };
    for (size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].number == 0 || drop[i]) continue;
        const char* p = reinterpret_cast<const char*>(&recs[i]);
        out.insert(out.end(), p, p + sizeof recs[i]);
        if (out.size() >= burst && !flush()) return false;
    }
    return flush();
}

// Writes the new file beside the old one, closes the old one (clientfile is
// -1 then) and puts the new one in its place.
void replace(int& clientfile, const std::vector<nuxarec>& recs, const std::vector<char>& drop) {
    int tempfile = scratch_create(scratch_path);
    if (tempfile < 0) {
        left_as_it_was("Can't create " + scratch_path + reason(errno));
        return;
    }
    auto fail = [&](const std::string& why) {
        scratch_drop(tempfile, scratch_path);
        left_as_it_was(why);
    };
    if (!write_live(tempfile, recs, drop))
        return fail("Can't write " + scratch_path + reason(errno));
    int like = scratch_like(tempfile, clientfile);
    if (like < 0)
        return fail("Can't give " + scratch_path + " the mode of the old file" + reason(errno));
    if (like > 0)
        say(14, "Can't give " + scratch_path + " the owner and group of " + answer_path +
                    reason(errno) + "; its mode is kept.");
    errno = 0;
    if (dos_commit(tempfile) != 0) return fail("Can't write " + scratch_path + reason(errno));
    clientfile = sh_close(clientfile); // only read: nothing to flush
    switch (durable_rename(tempfile, scratch_path, answer_path)) {
    case rename_step::done:
        dos_close(tempfile);
        nl(1);
        prt(11, 0, 0, "NUXAINFO Maintenance complete...");
        nl(2);
        return;
    case rename_step::moved:
        return fail(scratch_path + " was changed by someone else");
    case rename_step::rename:
        return fail("Can't replace " + answer_path + reason(errno));
    case rename_step::dirsync:
        answers_unsaved = true;
        dos_close(tempfile);
        say(4, answer_path + " is replaced, but its directory could not be flushed" +
                   reason(errno) + "; a crash may bring the old file back!");
        return;
    }
}

// Judges the answers, then replaces the file (closing clientfile); every
// failure on the way has been told to the sysop when it returns.
void maintain(int& clientfile) {
    long length = filelength(clientfile);
    if (length < 0) return stopped("Can't read " + answer_path + reason(errno));
    int users = users_in_list();
    if (users < 0) return;
    std::vector<nuxarec> recs;
    if (!read_all(clientfile, length / nuxa_size, recs)) return;
    std::vector<char> drop(recs.size(), 0);
    if (!judge(recs, users, drop)) return;
    if (long tail = length % nuxa_size; tail != 0)
        say(14, "Left out " + std::to_string(tail) + " bytes of a partial record at the end.");
    replace(clientfile, recs, drop);
}

} // namespace

void maintenance() {
    answer_path = host_path(gettext(syscfg.datadir), "NUXADATA.DAT", false);
    scratch_path = answer_path.substr(0, answer_path.size() - 12) + "TEMPDATA.DAT";
    dos_handle writers = lock_answers(answer_path, true);
    if (!writers) {
        int e = errno;
        stopped(sh_busy() ? answer_path + " is busy"
                          : "Can't open " + answers_lock_path(answer_path) + reason(e));
        return;
    }
    int clientfile = open_answers(answer_path, dos_rdwr | dos_creat | dos_binary, true);
    if (clientfile < 0) {
        int e = errno;
        stopped(sh_busy() ? answer_path + " is busy" : "Can't open " + answer_path + reason(e));
        return;
    }
    prt(10, 0, 0, "Running NUXAINFO Maintenance.......");
    nl(2);
    maintain(clientfile);
    sh_close(clientfile);
}
