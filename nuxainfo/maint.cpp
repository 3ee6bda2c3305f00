// Answer-file maintenance: answers whose user is gone from the user list, or
// whose user's real name has changed, are dropped, and the file is rewritten
// with the live records only.
//
// Maintenance holds the writers' lock (NUXADATA.LCK, see answer_file) from
// before the first read until the new file has replaced the old one, so an
// interview on another node waits (and then appends to the new file)
// instead of appending to a file about to be replaced. Until the rename the
// answer file is only read, in one pass: each block is judged as it comes
// and its records to keep are written to the new file beside it, which is
// then given the old file's owner, group and mode and flushed to the disk
// before one rename puts it in place. On NFS the answer file is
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
// read block_records at a time, so memory stays the same whatever its size.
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

    bool judge(answer_judge& rule, const record_block& block, record_block& kept);
    void told(const answer_file::replaced& done, long tail);

    const bbs_paths& bbs_;
    long wait_ms_;
    bool quiet_;
    answer_file f_;
    bool unsaved_ = false;
    bool ansi_ = false;
    std::string line_;         // the progress line, kept for the run
    std::optional<stop> stop_; // a stop the user list asked for
};

// Judges the answers of a block by the one rule (host/judge.h): those of
// users who are still there under the same real name go into kept. Each
// answer whose user the list holds gets its progress line; a number beyond
// the list names nobody and is dropped without one. False, after telling
// the sysop, when the list gives nothing to judge an answer by: it cannot
// be opened, holds no user, is not a whole number of records, or a user
// cannot be read. A file of deleted records only needs no list.
bool maint_run::judge(answer_judge& rule, const record_block& block, record_block& kept) {
    for (const nuxarec& a : block) {
        std::optional<verdict> v = rule.judge(a);
        if (!v) {
            if ((stop_ = user_list_stop(bbs_, rule.list_read(), rule.why()))) return false;
            host_file_error(rule.list_read(), rule.why());
            stopped(rule.fault_reason(list_shown(bbs_)));
            return false;
        }
        if (*v == verdict::keep || *v == verdict::name_changed) {
            if (!quiet_) {
                line_.assign("Checking ")
                    .append(nam(&rule.user(), rule.user_number()))
                    .append("...");
                prt_line_stored(ansi_, 13, line_);
            }
        }
        if (*v == verdict::keep) kept.push_back(a);
    }
    return true;
}

// What the rewrite came to, told in the order the sysop always saw it: the
// partial record left out, then the new file's outcome.
void maint_run::told(const answer_file::replaced& done, long tail) {
    if (tail != 0)
        say(14, "Left out " + std::to_string(tail) + " bytes of a partial record at the end.");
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
    ansi_ = ansi_ok() != 0;
    answer_judge rule(
        bbs_, [this](const answer_judge::read_fn& read) { return read(deadline_in(wait_ms_)); });
    answer_file::replaced done =
        f_.replace(records, [&](long, const record_block& block, record_block& kept) {
            return judge(rule, block, kept);
        });
    if (stop_) return {0, stop_};
    if (done.stopped) return end();
    if (done.r.step == sh_step::read) { // as a read of the judging always told it
        host_file_error(done.r);
        stopped("Can't read " + f_.disk() + reason(done.r.err));
        return end();
    }
    told(done, length % nuxa_size);
    return end();
}

} // namespace

run_end maintenance(const bbs_paths& bbs, long wait_ms, bool quiet) {
    return maint_run(bbs, wait_ms, quiet).run();
}
