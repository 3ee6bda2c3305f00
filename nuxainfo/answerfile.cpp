// The answer file NUXADATA.DAT: the record layout, where the file and its
// scratch and lock files are, and the opens, locks, reads, writes, appends
// and the replace that every user of the file goes through.
#include "nuxainfo/answerfile.h"

#include "platform/dosfile.h"
#include "platform/replace.h"
#include "util/text.h"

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

constexpr std::string_view answers_name = "NUXADATA.DAT";

// The answers include who is with the law: a new file is for the BBS's own
// account and group only.
constexpr mode_t answers_mode = 0660;

// Records moved at once by the rewrite, in both directions: about 256 KiB,
// so memory stays the same whatever the file's size.
constexpr long block_records = 720;

// The group of USER.LST, which the nodes' accounts share: a new answer file
// and lock file get it, so every node can write them. -1 when the list is
// not found (the files then get the creator's group).
gid_t list_group() {
    bool found = false;
    std::string list = host_path(gettext(syscfg.datadir), "USER.LST", false, &found);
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
    int h = sh_open1(path, a, r, std::min(deadline_in(sh_handle_wait_ms), until), at);
    if (h >= 0 || !r->busy() || std::chrono::steady_clock::now() >= until) return dos_handle(h);
    if (waiting) waiting(shown);
    return dos_handle(sh_open1(path, a, r, until, at));
}

} // namespace

std::string answers_path(answers_fallback when, bool* found) {
    return host_path(gettext(syscfg.datadir), answers_name, when == answers_fallback::with_cpath,
                     found);
}

std::string answers_scratch_path(std::string_view path) {
    return beside(path, "TEMPDATA.DAT");
}

std::string answers_lock_path(std::string_view path) {
    return beside(path, "NUXADATA.LCK");
}

sh_result answer_file::open(const std::string& path, access how, deadline until,
                            const answers_waiting& waiting) {
    path_ = path;
    h_.reset();
    writers_.reset();
    at_ = dos_where{};
    at_.want_dir = true;
    fallback_ = {};
    unflushed_ = {};
    made_ = lock_made_ = false;
    sh_result r;
    bool writes = how == access::write || how == access::write_create;
    bool creates = how == access::read_create || how == access::write_create;
    gid_t group = creates || writes ? list_group() : static_cast<gid_t>(-1);
    if (writes) {
        std::string lock = answers_lock_path(path);
        int made = create_like(lock, path, answers_mode, group);
        int made_err = errno;
        lock_made_ = made == 1;
        if (made < 0 && !dos_exists(lock)) {
            // No lock file, and none can be made: the answer file's own
            // lock, held to the end, keeps the writers apart instead.
            fallback_ = sh_failed(lock, sh_step::create, made_err);
        } else {
            writers_ = open_patient(lock, dos_rdwr | dos_binary, until, waiting, path, &r);
            if (!writers_) return r;
        }
    }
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
        // The open tells what failed. A new file only a writer fills.
        made_ = create_new(path, answers_mode, group) == 1 && writes;
        bits |= dos_rdwr | dos_creat;
        break;
    }
    h_ = open_patient(path, bits, until, waiting, path, &r, &at_);
    if (!h_) writers_.reset();
    return r;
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

sh_result answer_file::read(long first, long n, std::vector<nuxarec>& block) const {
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
    dir_flush d = flush_directory(path_, &dir);
    if (d == dir_flush::done) return {};
    if (d == dir_flush::failed && answers) return sh_failed(dir, sh_step::dirsync, errno);
    unflushed_ = sh_failed(answers ? path_ : answers_lock_path(path_),
                           d == dir_flush::failed ? sh_step::dirsync : sh_step::open, errno);
    return {};
}

sh_result answer_file::flush() {
    int e = dos_flush(h_.get());
    return e == 0 ? sh_result{} : sh_failed(path_, sh_step::flush, e);
}

bool answer_file::still_named() const {
    return h_ && dos_names(path_, h_.get()) != 0;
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

answer_file::replaced answer_file::replace(long records, const std::function<bool(long)>& keep) {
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
    struct stat read_from {};
    if (dir < 0 || fstat(h_.get(), &read_from) != 0) {
        out.r = failed(sh_step::open, errno ? errno : EBADF, disk());
        return out;
    }
    int tempfile = scratch_create(dir, scratch_name);
    if (tempfile < 0) {
        out.r = failed(sh_step::create, errno, scratch);
        return out;
    }
    auto fail = [&](sh_result r) {
        scratch_drop(tempfile, dir, scratch_name);
        out.r = std::move(r);
        return out;
    };
    // The records to keep into the scratch file, one write per block read.
    std::vector<nuxarec> block, kept;
    long written = 0;
    for (long first = 0; first < records; first += block_records) {
        long n = std::min(block_records, records - first);
        if (sh_result r = read(first, n, block); !r) return fail(r);
        if (static_cast<long>(block.size()) != n) return fail(failed(sh_step::read, EIO, disk()));
        kept.clear();
        for (long i = 0; i < n; ++i)
            if (keep(first + i)) kept.push_back(block[static_cast<size_t>(i)]);
        if (kept.empty()) continue;
        if (int e = dos_write_at(tempfile, kept.data(), kept.size() * sizeof(nuxarec),
                                 record_offset(written));
            e != 0)
            return fail(failed(sh_step::write, e, scratch));
        written += static_cast<long>(kept.size());
    }
    int like = scratch_like(tempfile, h_.get());
    if (like < 0) return fail(failed(sh_step::mode, errno, scratch));
    if (like > 0) out.owner = failed(sh_step::mode, errno, scratch);
    if (int e = dos_flush(tempfile); e != 0) return fail(failed(sh_step::flush, e, scratch));
    // The answer file is only read: nothing to flush. Without the lock file
    // its own lock is what keeps the writers out, so it stays held.
    if (writers_) h_.reset();
    // Only a lock file known to be the one held will do.
    if (writers_) {
        std::string lock = answers_lock_path(path_);
        if (int same = dos_names(lock, writers_.get()); same != 1)
            return fail(same == 0 ? sh_failed(lock, sh_step::moved, ENOENT)
                                  : sh_failed(lock, sh_step::open, errno));
    }
    switch (durable_rename(tempfile, dir, scratch_name, name, read_from)) {
    case rename_step::done:
        break;
    case rename_step::moved:
        return fail(failed(sh_step::moved, errno, scratch));
    case rename_step::replaced:
        return fail(failed(sh_step::moved, errno, disk()));
    case rename_step::rename:
        return fail(failed(sh_step::rename, errno, disk()));
    case rename_step::dirsync:
        out.r = failed(sh_step::dirsync, errno, disk());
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
