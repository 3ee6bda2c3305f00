// Answer-file maintenance: answers whose user is gone from the user list, or
// whose user's real name has changed, are dropped, and the file is rewritten
// with the live records only.
//
// Maintenance holds the writers' lock (NUXADATA.LCK, see answer_file) from
// before the first read until the new file has replaced the old one, so an
// interview on another node waits (and then appends to the new file)
// instead of appending to a file about to be replaced. Until the rename the
// answer file is only read: the drops are decided in memory, the new file is
// written beside it, given the old file's owner, group and mode, and flushed
// to the disk before one rename puts it in place. On NFS the answer file is
// closed before that rename: an NFS client that has the target of a rename
// open moves it aside first (to .nfsXXXX) and renames in a second step, and
// between the two there would be no answer file at all; every writer then
// finds, before it writes, that the lock file held here is at its name, and
// waits for it. On a local file system the answer file stays locked until
// the new one is in place (see answer_file::replace). A crash at any
// moment leaves the old file or the new one, whole; a failure leaves the old
// file as it was and no scratch file behind.
#include "host/judge.h"
#include "nuxainfo/nuxainfo.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The user list as it is on the disk.
std::string list_shown(const bbs_paths& bbs) {
    return sh_printable(sh_full_path(bbs.userlist.path));
}

// One maintenance run: the answer file, and whether the run ended without
// doing what it meant to (told to the sysop as it happened). The file is
// read block_records at a time in the first pass, so memory stays the same
// whatever its size; only one bit per record (keep it or not) lives through
// to the rewrite.
class maint_run {
  public:
    maint_run(const bbs_paths& bbs, long wait_ms, bool quiet)
        : bbs_(bbs), wait_ms_(wait_ms), quiet_(quiet) {}
    run_end run();

  private:
    // A line for the sysop. A quiet run (cron's) shows only failures, red,
    // and those on the local console, which is standard error.
    void say(int colour, const std::string& text) const {
        if (quiet_) {
            if (colour == 4) console_line(colour, text);
            return;
        }
        prt(colour, 0, colour == 4 ? 1 : 0, text);
        nl(1);
    }
    void stopped(const std::string& why) {
        unsaved_ = true;
        say(4, why + ", Maintenance stopped!");
    }
    void left_as_it_was(const std::string& why) {
        unsaved_ = true;
        say(4, why + ", " + f_.disk() + " left as it was!");
    }
    run_end end() const { return {unsaved_ ? unsaved_status : 0, {}}; }

    std::optional<stop> judge(long records, std::vector<bool>& keep, bool& judged);
    void replace(const std::vector<bool>& keep);

    const bbs_paths& bbs_;
    long wait_ms_;
    bool quiet_;
    answer_file f_;
    bool unsaved_ = false;
};

// Judges every live answer by the one rule (host/judge.h): those of users
// who are still there under the same real name are marked in keep. Each
// answer whose user the list holds gets its progress line; a number beyond
// the list names nobody and is dropped without one. judged is false, after
// telling the sysop, when the list gave nothing to judge an answer by: it
// cannot be opened, holds no user, is not a whole number of records, or a
// user cannot be read. A file of deleted records only needs no list.
std::optional<stop> maint_run::judge(long records, std::vector<bool>& keep, bool& judged) {
    judged = false;
    answer_judge rule(
        bbs_, [this](const answer_judge::read_fn& read) { return read(deadline_in(wait_ms_)); });
    std::vector<nuxarec> block;
    bool ansi = ansi_ok() != 0;
    std::string line;
    for (long first = 0; first < records; first += block_records) {
        long n = std::min(block_records, records - first);
        sh_result r = f_.read(first, n, block);
        if (r && static_cast<long>(block.size()) != n) r = sh_failed(f_.path(), sh_step::read, EIO);
        if (!r) {
            host_file_error(r);
            stopped("Can't read " + f_.disk() + reason(r.err));
            return {};
        }
        for (long i = 0; i < n; ++i) {
            std::optional<verdict> v = rule.judge(block[static_cast<size_t>(i)]);
            if (!v) {
                if (auto s = user_list_stop(bbs_, rule.list_read(), rule.why())) return s;
                host_file_error(rule.list_read(), rule.why());
                stopped(rule.fault_reason(list_shown(bbs_)));
                return {};
            }
            if (*v == verdict::keep || *v == verdict::name_changed) {
                if (!quiet_) {
                    line.assign("Checking ")
                        .append(nam(&rule.user(), rule.user_number()))
                        .append("...");
                    prt_line_stored(ansi, 13, line);
                }
            }
            keep[static_cast<size_t>(first + i)] = *v == verdict::keep;
        }
    }
    judged = true;
    return {};
}

// Writes the new file beside the old one and puts it in the old one's place.
void maint_run::replace(const std::vector<bool>& keep) {
    auto records = static_cast<long>(keep.size());
    answer_file::replaced done =
        f_.replace(records, [&](long i) { return keep[static_cast<size_t>(i)]; });
    const sh_result& r = done.r;
    if (!done.owner)
        say(14, "Can't give " + sh_shown(done.owner) + " the owner of " + f_.disk() +
                    reason(done.owner.err) + "; its group and mode are kept.");
    switch (r.step) {
    case sh_step::none:
        if (quiet_) return;
        nl(1);
        prt(11, 0, 0, "NUXAINFO Maintenance complete...");
        nl(2);
        return;
    case sh_step::create:
        return left_as_it_was("Can't create " + sh_shown(r) + reason(r.err));
    case sh_step::read:
        return left_as_it_was("Can't read " + sh_shown(r) + reason(r.err));
    case sh_step::mode:
        return left_as_it_was("Can't give " + sh_shown(r) + " the group and mode of " + f_.disk() +
                              reason(r.err));
    case sh_step::moved:
        if (r.path == answers_lock_path(f_.path()))
            return left_as_it_was(sh_shown(r) + " was removed or replaced meanwhile");
        if (r.path == f_.disk())
            return left_as_it_was(sh_shown(r) +
                                  " is no longer the file that was read (another file or a link "
                                  "was put at its name meanwhile)");
        return left_as_it_was(sh_shown(r) + " was changed by someone else");
    case sh_step::rename:
        return left_as_it_was("Can't replace " + sh_shown(r) + reason(r.err));
    case sh_step::open:
        return left_as_it_was("Can't open " + sh_shown(r) + reason(r.err));
    case sh_step::dirsync:
        unsaved_ = true;
        say(4, sh_shown(r) + " is replaced, but its directory could not be flushed" +
                   reason(r.err) + "; a crash may bring the old file back!");
        return;
    default: // a write or the flush of the new file
        return left_as_it_was("Can't write " + sh_shown(r) + reason(r.err));
    }
}

run_end maint_run::run() {
    std::string path = answers_path(bbs_, answers_fallback::always);
    if (sh_result r = f_.open(bbs_, path, answer_file::access::write_create, deadline_in(wait_ms_),
                              quiet_ ? answers_waiting{} : answers_waiting{tell_waiting});
        !r) {
        if (!r.busy()) host_file_error(r);
        stopped(r.busy() ? sh_shown(r) + " is busy"
                         : "Can't open " + sh_shown(r) + " (" + sh_reason(r) + ")");
        return end();
    }
    bool noted = false;
    note_lock_fallback(bbs_, f_, noted);
    if (!quiet_) {
        prt(10, 0, 0, "Running NUXAINFO Maintenance.......");
        nl(2);
    }
    long records = 0, length = 0;
    if (sh_result r = f_.count(&records, &length); !r) {
        host_file_error(r);
        stopped("Can't read " + f_.path() + reason(r.err));
        return end();
    }
    std::vector<bool> keep(static_cast<size_t>(records), false);
    bool judged = false;
    if (auto s = judge(records, keep, judged)) return {0, s};
    if (!judged) return end();
    if (long tail = length % nuxa_size; tail != 0)
        say(14, "Left out " + std::to_string(tail) + " bytes of a partial record at the end.");
    replace(keep);
    return end();
}

} // namespace

run_end maintenance(const bbs_paths& bbs, long wait_ms, bool quiet) {
    return maint_run(bbs, wait_ms, quiet).run();
}
