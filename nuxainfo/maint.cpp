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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string answer_path, scratch_path;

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
    const std::string& list_path = userlist_path;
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

// The answer file is read a block of records at a time, in both passes, so
// memory stays the same whatever its size; only one bit per record (keep it
// or not) lives through from the first pass to the second.
constexpr long block_records = 720; // about 256 KiB

// Records first to first + n - 1 of the answer file into block; false with
// errno when they could not be read whole.
bool read_block(int clientfile, long first, long n, std::vector<nuxarec>& block) {
    block.resize(static_cast<size_t>(n));
    long bytes = n * nuxa_size;
    errno = 0;
    return sh_lseek(clientfile, record_offset(first), seek_start) == record_offset(first) &&
           sh_read(clientfile, block.data(), static_cast<unsigned>(bytes)) == bytes;
}

// The users are read a block at a time too, each block under its own short
// read lock. Answers come mostly in the order the users joined, so the block
// read last usually holds the next answer's user as well.
unsigned users_per_block() {
    return static_cast<unsigned>(
        std::max<long>(1, 256 * 1024 / static_cast<std::int16_t>(syscfg.userreclen)));
}

// Judges every live answer against its own user's record, and marks in keep
// those of users who are still there under the same real name. A number
// beyond the list (also a negative one, which names user 65536 less it)
// names nobody and is dropped without a progress line. False, after telling
// the sysop, when an answer could not be judged.
bool judge(int clientfile, long records, int users, std::vector<bool>& keep) {
    std::vector<nuxarec> block;
    user_block list;
    unsigned per = users_per_block();
    for (long first = 0; first < records; first += block_records) {
        long n = std::min(block_records, records - first);
        if (!read_block(clientfile, first, n, block)) {
            stopped("Can't read " + answer_path + reason(errno));
            return false;
        }
        for (long i = 0; i < n; ++i) {
            const nuxarec& r = block[static_cast<size_t>(i)];
            if (r.number == 0) continue;
            unsigned un = static_cast<std::uint16_t>(r.number);
            if (un > static_cast<unsigned>(users)) continue;
            if (!list.holds(un)) {
                if (read_users((un - 1) / per * per + 1, per, list) == user_read::busy) {
                    stopped("User List is busy");
                    return false;
                }
                // Not read, or the list has become shorter since it was measured.
                if (!list.holds(un)) {
                    stopped("Can't read user #" + std::to_string(un) + " from " + userlist_path);
                    return false;
                }
            }
            list.get(un, &thisuser);
            say(13, std::string("Checking ") + nam(&thisuser, un) + "...");
            keep[static_cast<size_t>(first + i)] = gettext(thisuser.realname) == gettext(r.name);
        }
    }
    return true;
}

// The records to keep into the scratch file, one write per block read; false
// with errno when a read or a write fails or comes back short (a full disk,
// a file-size limit), and *what names the file that failed.
bool write_live(int clientfile, int tempfile, const std::vector<bool>& keep,
                const std::string** what) {
    std::vector<nuxarec> block, out;
    auto records = static_cast<long>(keep.size());
    for (long first = 0; first < records; first += block_records) {
        long n = std::min(block_records, records - first);
        *what = &answer_path;
        if (!read_block(clientfile, first, n, block)) return false;
        out.clear();
        for (long i = 0; i < n; ++i)
            if (keep[static_cast<size_t>(first + i)]) out.push_back(block[static_cast<size_t>(i)]);
        if (out.empty()) continue;
        *what = &scratch_path;
        auto bytes = static_cast<long>(out.size()) * nuxa_size;
        errno = 0;
        if (sh_write(tempfile, out.data(), static_cast<unsigned>(bytes)) != bytes) return false;
    }
    return true;
}

// Writes the new file beside the old one, closes the old one (clientfile is
// -1 then) and puts the new one in its place.
void replace(int& clientfile, const std::vector<bool>& keep) {
    int tempfile = scratch_create(scratch_path);
    if (tempfile < 0) {
        left_as_it_was("Can't create " + scratch_path + reason(errno));
        return;
    }
    auto fail = [&](const std::string& why) {
        scratch_drop(tempfile, scratch_path);
        left_as_it_was(why);
    };
    if (const std::string* what = nullptr; !write_live(clientfile, tempfile, keep, &what))
        return fail((what == &answer_path ? "Can't read " : "Can't write ") + *what +
                    reason(errno));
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
    std::vector<bool> keep(static_cast<size_t>(length / nuxa_size), false);
    if (!judge(clientfile, length / nuxa_size, users, keep)) return;
    if (long tail = length % nuxa_size; tail != 0)
        say(14, "Left out " + std::to_string(tail) + " bytes of a partial record at the end.");
    replace(clientfile, keep);
}

} // namespace

void maintenance() {
    answer_path = answers_path(answers_fallback::always);
    scratch_path = answers_scratch_path(answer_path);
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
