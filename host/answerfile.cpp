// The answer file NUXADATA.DAT: the record layout, where the file and its
// scratch and lock files are, and the opens, locks, reads, writes, appends
// and the replace that every user of the file goes through.
#include "host/answerfile.h"

#include "host/text.h"
#include "host/userlist.h"
#include "platform/dosfile.h"
#include "platform/replace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>

#define AT(field, off) static_assert(offsetof(nuxarec, field) == (off), "nuxarec." #field)
static_assert(sizeof(nuxarec) == nuxa_size);
AT(alias, 0);
AT(name, 31);
AT(number, 52);
AT(occupation, 54);
AT(sysop, 85);
AT(bbsname, 86);
AT(bbsphone, 117);
AT(law, 130);
AT(nuxa1, 131);
AT(nuxa2, 208);
AT(nuxa3, 285);
AT(sl, 362);
AT(dsl, 363);
#undef AT

namespace {

// The answers include who is with the law: a new file is for the BBS's own
// account and group only.
constexpr mode_t answers_mode = 0660;

// A writer that finds, with both locks held, that the lock file it holds is
// not the one at its path starts again in the one lock order, as long as
// its deadline allows: each time is a cleanup job and maintenance at work,
// and the next time it waits for maintenance's lock file. After the first
// few times it pauses before it starts again, from 2 ms doubling to 100 ms,
// so that a lock file removed again and again never keeps it busy. A lock
// file whose path cannot be looked at is a failure at the third time.
constexpr int quick_rounds = 4;
constexpr long longest_pause_ms = 100;
constexpr int unknown_rounds = 3;

// The group of USER.LST, which the nodes' accounts share: a new answer file
// and lock file get it, so every node can write them. Looked up only when a
// file is to be made. -1 when the list is
// not found (the files then get the creator's group).
gid_t list_group(const bbs_paths* bbs) {
    if (!bbs) return static_cast<gid_t>(-1);
    bool found = false;
    std::string list = userlist_lookup(*bbs, &found);
    struct stat st;
    if (!found || stat(dos_path(list).c_str(), &st) != 0) return static_cast<gid_t>(-1);
    return st.st_gid;
}

// The file called name in the answer file's directory: every path of the
// answer file ends in its name, which name takes the place of.
std::string beside(std::string_view path, std::string_view name) {
    path.remove_suffix(std::min(path.size(), answers_name.size()));
    return std::string(path) + std::string(name);
}

// Opens path with the access word while a node may hold it: the usual half
// second first, then, once waiting has been told (under the answer file's
// name), until `until`. Only a file that stays busy is waited for; any other
// failure is final at once.
dos_handle open_patient(const std::string& path, unsigned access, deadline until,
                        const answers_waiting& waiting, const std::string& shown, sh_result* r,
                        dos_where* at = nullptr) {
    auto a = static_cast<int>(access);
    return dos_handle(sh_patient(
        until, [&](deadline d) { return sh_open1(path, a, r, d, at); },
        [&](int h) { return h < 0 && r->busy(); },
        [&] {
            if (waiting) waiting(shown);
        }));
}

} // namespace

std::string answers_path(const bbs_paths& bbs, answers_fallback when, bool* found) {
    return host_path(bbs, gettext(bbs.cfg.datadir), answers_name,
                     when == answers_fallback::with_cpath, found);
}

std::string answers_scratch_path(std::string_view path) {
    return beside(path, "TEMPDATA.DAT");
}

std::string answers_lock_path(std::string_view path) {
    return beside(path, "NUXADATA.LCK");
}

// The writers' lock: NUXADATA.LCK, opened and locked, and created when
// missing. Mostly it is there: one open, and no look or creation before it.
// A lock file that is gone between its creation and its open, as a cleanup
// job that removes *.LCK leaves it, is made again and tried once more. With
// none there and none to be made, the writer goes without it (fallback_
// says why) and the answer file's own lock keeps the writers apart instead.
// The open makes no moved-file check after its lock: the writer looks at
// the lock file's path itself once it holds the answer file too (open).
sh_result answer_file::take_writers_lock(deadline until, const answers_waiting& waiting) {
    std::string lock = answers_lock_path(path_);
    sh_result r;
    for (int tries = 0; tries < 3; ++tries) {
        if (tries > 0) {
            create_result made = create_like(lock, path_, answers_mode, list_group(bbs_));
            if (made.made == 1) lock_made_ = true;
            if (made.made < 0 && !dos_exists(lock)) {
                fallback_ = sh_failed(lock, sh_step::create, made.err);
                return {};
            }
        }
        dos_where at;
        at.network_check = false;
        writers_ = open_patient(lock, dos_rdwr | dos_binary, until, waiting, path_, &r, &at);
        if (writers_) {
            lock_dev_ = at.dev;
            lock_ino_ = at.ino;
            return {};
        }
        if (r.what != sh_outcome::missing) break;
    }
    return r;
}

dos_named_result answer_file::writers_lock_at_path() const {
    std::string lock = answers_lock_path(path_);
    // Without a lock file held, the answer file stands for the file system
    // the lock file would be on (it is beside it); no lock file is it.
    return writers_ ? dos_named_now(lock, lock_dev_, lock_ino_, writers_.get())
                    : dos_named_now(lock, at_.dev, at_.ino, h_.get());
}

dos_named_result answer_file::answers_at_path() const {
    // The directory was checked with the server by the look at the lock
    // file beside it, right before.
    return dos_named_now(path_, at_.dev, at_.ino, h_.get(), true);
}

sh_result answer_file::open(const bbs_paths& bbs, const std::string& path, access how,
                            deadline until, const answers_waiting& waiting) {
    bbs_ = &bbs;
    path_ = path;
    bool writes = how == access::write || how == access::write_create;
    bool creates = how == access::read_create || how == access::write_create;
    unflushed_ = {};
    made_ = lock_made_ = false;
    unsigned bits = dos_binary;
    switch (how) {
    case access::read:
        bits |= dos_rdonly;
        break;
    case access::write:
        bits |= dos_rdwr;
        break;
    case access::read_create:
    case access::write_create:
        bits |= dos_rdwr | dos_creat;
        break;
    }
    // A writer writes only while it holds the lock file that is at its path
    // (or, without one, while there is none): that is the lock maintenance
    // holds until its new file is in place, while on NFS it lets go of the
    // answer file's own lock before its rename (see replace). A cleanup job that removes
    // the lock file while a writer holds it, and the next writer or
    // maintenance that makes a new one, would otherwise leave two writers
    // each holding a lock file of its own; a writer that went without one
    // would not see the one maintenance made meanwhile. So once the answer
    // file is locked, and before a byte is written, the lock file is looked
    // at again; when it is not the one held, both locks go (the answer
    // file's first) and the writer starts again in the one order: the lock
    // file, then the answer file. Nothing waits for the lock file while
    // holding the answer file, so no two writers can wait for each other.
    sh_result r;
    int unknown = 0;
    for (int round = 1;; ++round) {
        h_.reset();
        writers_.reset();
        at_ = dos_where{};
        at_.want_dir = true;
        fallback_ = {};
        if (writes) {
            if (r = take_writers_lock(until, waiting); !r) return r;
        }
        // On a network file system a writer that holds the lock file checks
        // the answer file's path itself below, together with the lock
        // file's, with one check of their directory; any other open checks
        // it after its lock as every open does.
        at_.network_check = !writers_;
        // Mostly the file is there: opened as it is, and made only when
        // missing. The open tells what failed. A new file only a writer
        // fills.
        h_ = open_patient(path, bits & ~dos_creat, until, waiting, path, &r, &at_);
        if (!h_ && creates && r.what == sh_outcome::missing) {
            if (create_new(path, answers_mode, list_group(bbs_)).made == 1 && writes) made_ = true;
            h_ = open_patient(path, bits, until, waiting, path, &r, &at_);
        }
        if (!h_) {
            writers_.reset();
            return r;
        }
        if (!writes) return r;
        dos_named_result lock_now = writers_lock_at_path();
        if (lock_now.is == (writers_ ? dos_named::same : dos_named::none)) {
            if (at_.checked) return r;
            // The lock file held is at its path, so no maintenance can put
            // a new answer file in place until it is let go: the file held
            // is the one to write when it is the one at its path now.
            dos_named_result answers_now = answers_at_path();
            if (answers_now.is == dos_named::same) return r;
            h_.reset();
            writers_.reset();
            if (answers_now.is == dos_named::unknown)
                return sh_failed(path, sh_step::open, answers_now.err);
            if (std::chrono::steady_clock::now() >= until)
                return sh_failed(path, sh_step::moved, EAGAIN);
            continue; // a file put in place before this writer's lock: the new one
        }
        h_.reset();
        writers_.reset();
        // A lock file that cannot be looked at, or that is replaced at every
        // look until the deadline: no write without it.
        std::string lock = answers_lock_path(path);
        if (lock_now.is == dos_named::unknown && ++unknown == unknown_rounds)
            return sh_failed(lock, sh_step::open, lock_now.err);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return sh_failed(lock, sh_step::moved, EAGAIN);
        if (round >= quick_rounds)
            delay_ms(std::min({2L << std::min(round - quick_rounds, 6), longest_pause_ms,
                               static_cast<long>(left)}));
    }
}

sh_result answer_file::count(long* records, long* bytes) const {
    long length = 0;
    *records = 0;
    if (bytes) *bytes = 0;
    if (int e = dos_size(h_.get(), &length); e != 0) return sh_failed(path_, sh_step::length, e);
    *records = length / nuxa_size;
    if (bytes) *bytes = length;
    return {};
}

sh_result answer_file::read(long first, long n, record_block& block) const {
    block.resize(static_cast<size_t>(std::max(0L, n)));
    long got = 0;
    int e = dos_read_at(h_.get(), block.data(), block.size() * sizeof(nuxarec),
                        record_offset(first), &got);
    block.resize(e == 0 ? static_cast<size_t>(got / nuxa_size) : 0);
    return e == 0 ? sh_result{} : sh_failed(path_, sh_step::read, e);
}

sh_result answer_file::write(long n, const nuxarec& r) {
    int e = dos_write_at(h_.get(), &r, sizeof r, record_offset(n));
    return e == 0 ? sh_result{} : sh_failed(path_, sh_step::write, e);
}

sh_result answer_file::append(const nuxarec& r) {
    // A length that cannot be taken is a failure, never a reason to write
    // at 0.
    long records = 0;
    if (sh_result c = count(&records); !c) return c;
    long at = record_offset(records);
    sh_result w = write(records, r);
    if (w) w = flush();
    if (w) w = flush_new_names();
    if (!w) { // no partial record left behind, and the cut on the disk too
        dos_chsize(h_.get(), at);
        dos_flush(h_.get());
    }
    return w;
}

sh_result answer_file::flush_new_names() {
    if (!made_ && !lock_made_) return {};
    bool answers = made_;
    made_ = lock_made_ = false;
    std::string dir;
    dir_flush_result d = flush_directory(path_, &dir);
    if (d.step == dir_flush::done) return {};
    if (d.step == dir_flush::failed && answers) return sh_failed(dir, sh_step::dirsync, d.err);
    unflushed_ = sh_failed(answers ? path_ : answers_lock_path(path_),
                           d.step == dir_flush::failed ? sh_step::dirsync : sh_step::open, d.err);
    return {};
}

sh_result answer_file::let_lock_go() {
    int e = dos_unlock(h_.get());
    return e == 0 ? sh_result{} : sh_failed(path_, sh_step::open, e);
}

sh_result answer_file::lock_again(deadline until, const answers_waiting& waiting) {
    if (!h_) return sh_failed(path_, sh_step::open, EBADF);
    int e = dos_lock(h_.get(), false, std::min(deadline_in(sh_handle_wait_ms), until));
    if (e == EAGAIN && std::chrono::steady_clock::now() < until) {
        if (waiting) waiting(path_);
        e = dos_lock(h_.get(), false, until);
    }
    if (e == 0) return {};
    sh_result r = sh_failed(path_, sh_step::open, e);
    if (e == EAGAIN) r.what = sh_outcome::busy;
    if (e == ENOLCK) r.what = sh_outcome::refused;
    r.disk = at_.path;
    return r;
}

dos_check answer_file::still_at_path() const {
    return dos_still_at(path_, h_.get());
}

sh_result answer_file::flush() {
    int e = dos_flush(h_.get());
    return e == 0 ? sh_result{} : sh_failed(path_, sh_step::flush, e);
}

bool answer_file::still_named() const {
    // While the lock file at its path is held, nothing puts another answer
    // file in place: open found this one at its path with that lock held.
    // Only on a local file system, where the look is one stat, is it made
    // all the same (a file renamed over it by a program that takes no lock).
    if (h_ && writers_ && !at_.checked) return true;
    return h_ && dos_names(path_, h_.get()).is != 0;
}

sh_result answer_file::commit_close() {
    int e = dos_commit_close(h_);
    writers_.reset();
    return e == 0 ? sh_result{} : sh_failed(path_, sh_step::flush, e);
}

sh_result answer_file::close() {
    int e = dos_close_checked(h_);
    writers_.reset();
    return e == 0 || e == EBADF ? sh_result{} : sh_failed(path_, sh_step::close, e);
}

std::string answer_file::disk() const {
    return at_.path.empty() ? sh_full_path(path_) : dos_absolute(at_.path);
}

answer_file::replaced answer_file::replace(long records, const block_judge& judge) {
    replaced out;
    // Everything happens in the directory the answer file was opened in
    // (a link's target's, so the link stays), held since the open: no name
    // is looked up again on the way.
    const int dir = at_.dir.get();
    const std::string& name = at_.name;
    const std::string scratch_name = dos_name_in(dir, "TEMPDATA.DAT");
    std::string shown = disk();
    const std::string scratch =
        shown.substr(0, shown.size() - std::min(shown.size(), name.size())) + scratch_name;
    auto failed = [&](sh_step step, int e, const std::string& disk) {
        sh_result r = sh_failed(disk, step, e);
        r.disk = disk;
        return r;
    };
    // A failure of the new file's side (it cannot be made, or written) is
    // kept and told once every block has been judged, as when the judging
    // came first: the file is still read and judged to its end, only no
    // more is written.
    sh_result later;
    struct stat read_from {};
    int tempfile = -1;
    int looked = dir < 0 ? EBADF : dos_fstat(h_.get(), &read_from);
    if (looked != 0) {
        later = failed(sh_step::open, looked, disk());
    } else {
        fd_result made = scratch_create(dir, scratch_name, dos_uncached_flag(read_from.st_dev));
        tempfile = made.fd;
        if (!made) later = failed(sh_step::create, made.err, scratch);
    }
    auto fail = [&](sh_result r) {
        if (tempfile >= 0) scratch_drop(tempfile, dir, scratch_name);
        out.r = std::move(r);
        return out;
    };
    // Judged and written as the blocks come: one read and at most one
    // write per block.
    record_block block, kept;
    block.reserve(static_cast<size_t>(std::min(block_records, records)));
    kept.reserve(block.capacity());
    long written = 0;
    for (long first = 0; first < records; first += block_records) {
        long n = std::min(block_records, records - first);
        if (sh_result r = read(first, n, block); !r) return fail(r);
        if (static_cast<long>(block.size()) != n) return fail(failed(sh_step::read, EIO, disk()));
        kept.clear();
        if (!judge(first, block, kept)) {
            out.stopped = true;
            return fail({});
        }
        if (kept.empty() || !later) continue;
        if (int e = dos_write_at(tempfile, kept.data(), kept.size() * sizeof(nuxarec),
                                 record_offset(written));
            e != 0)
            later = failed(sh_step::write, e, scratch);
        written += static_cast<long>(kept.size());
    }
    if (!later) return fail(later);
    like_result like = scratch_like(tempfile, h_.get());
    if (like.given < 0) return fail(failed(sh_step::mode, like.err, scratch));
    if (like.given > 0) out.owner = failed(sh_step::mode, like.err, scratch);
    if (int e = dos_flush(tempfile); e != 0) return fail(failed(sh_step::flush, e, scratch));
    // The answer file is only read: nothing to flush. On a local file
    // system its lock stays held through the rename, so a writer that waits
    // for it meanwhile finds, once it has it, the new file at the name and
    // goes to that one. On NFS (and any file system not known to be local)
    // it goes before the rename: a client that has the target of a rename
    // open first renames it aside (to .nfsXXXX) and only then renames the
    // new file in, two steps with no answer file in between. That opens the
    // old file to a writer that was waiting for it, but no writer writes
    // before it has found, holding the answer file's lock, the lock file it
    // holds at that lock file's path (or, without one, none there); and the
    // lock file at that path is the one held here until the rename is done,
    // as looked at right below. So such a writer lets the old file go again,
    // waits for the lock file and appends to the new file. (Only a lock
    // file removed in the instant between that look and the rename, and a
    // whole save made in that instant with a lock file of its own, would
    // still go into the old file: never remove it while nodes run.) Without
    // the lock file the answer file's own lock is what keeps the writers
    // out, so it stays held everywhere.
    if (writers_ && dos_network(h_.get())) h_.reset();
    // Only a lock file known to be the one held will do.
    if (writers_) {
        std::string lock = answers_lock_path(path_);
        dos_named_result at = dos_named_now(lock, lock_dev_, lock_ino_, writers_.get());
        if (at.is != dos_named::same)
            return fail(at.is != dos_named::unknown ? sh_failed(lock, sh_step::moved, ENOENT)
                                                    : sh_failed(lock, sh_step::open, at.err));
    }
    rename_result renamed = durable_rename(tempfile, dir, scratch_name, name, read_from);
    switch (renamed.step) {
    case rename_step::done:
        break;
    case rename_step::moved:
        return fail(failed(sh_step::moved, renamed.err, scratch));
    case rename_step::replaced:
        return fail(failed(sh_step::moved, renamed.err, disk()));
    case rename_step::rename:
        return fail(failed(sh_step::rename, renamed.err, disk()));
    case rename_step::dirsync:
        out.r = failed(sh_step::dirsync, renamed.err, disk());
        break;
    }
    h_.reset();
    dos_close(tempfile);
    return out;
}

sh_result answers_writable(const std::string& path) {
    auto refused = [](const std::string& p, bool there, int e, const dos_where& at) {
        sh_result r = sh_failed(p, there ? sh_step::open : sh_step::create, e);
        r.disk = at.path;
        if (e == ELOOP && at.link_owner >= 0) {
            r.what = sh_outcome::link;
            r.link_owner = at.link_owner;
        }
        return r;
    };
    bool there = false;
    dos_where at;
    if (int e = dos_can_write(path, &there, &at); e != 0) return refused(path, there, e, at);
    std::string lock = answers_lock_path(path);
    bool lock_there = false;
    dos_where lock_at;
    int e = dos_can_write(lock, &lock_there, &lock_at);
    // A lock file that cannot be made is no failure while the answer file
    // is there to be locked itself.
    if (e != 0 && (lock_there || !there)) return refused(lock, lock_there, e, lock_at);
    return {};
}
