// The host's files as nuxaexport reads them: the BBS's configuration, the
// answer file where the door finds it, a block of records at a time under
// the door's read lock, and the tool's words for a file it cannot read.
#pragma once

#include "host/answerfile.h"
#include "host/share.h"
#include "host/userlist.h"
#include "platform/clock.h"

#include <algorithm>
#include <string>
#include <vector>

namespace nuxaexport {

// How long each open waits for another process that holds the file, as the
// reader does; a file still held then is told as locked.
inline constexpr long open_wait_ms = answers_wait_ms;

// path as an absolute path, from the current directory.
std::string absolute(const std::string& path);

// Why a file could not be opened, in the tool's words.
std::string open_failure(const std::string& path, const sh_result& r);

// A sysop at a terminal is told why the tool waits; a script's standard
// error gets nothing unless the wait fails.
void tell_waiting(const std::string& path);

// Loads the configuration of the BBS the door would run in, as the door
// does (a 5.x host's config.json, else CONFIG.DAT read whole under the door's
// read lock, waited for as the other files are): the tool works from that
// directory, so the data directory and its fallback resolve as in the door.
bool load_config(const std::string& dir, bbs_paths& bbs);

// The answer file where the reader finds it: the data directory, else the
// fallback under cpath. Empty, with the reason told, when neither has one.
std::string answer_path(const bbs_paths& bbs);

// Records the tool reads at once, under one read lock: about 730 KiB, a
// block of its own size (the door's block_records is maintenance's).
inline constexpr long listing_block = 2048;

// The answer file read one block of records at a time. The file the first
// open found stays open for the whole run, so everything read is of that one
// file; each block is read under a read lock of its own on it, which goes
// before the block's rows are written: a pager that waits for the sysop, or
// a full pipe, never keeps a node from saving. Under each block's lock the
// path must still name that file: a file put in its place meanwhile (by
// maintenance) stops the run rather than go on with the old file's rest as
// though it were the answers now. The file being held open, its inode
// cannot be handed to a new file while the run lasts, and a file that lost
// its name, or a stale handle (NFS), counts as replaced too. The records are
// the ones the first open counted; records appended meanwhile are not
// listed.
class answer_blocks {
  public:
    // The first open (of the answer file of bbs, which must outlive this):
    // the file's length. False, with the reason told, when the file cannot
    // be opened or measured.
    bool start(const bbs_paths& bbs, const std::string& path);
    long records() const { return records_; }
    long bytes() const { return bytes_; }

    // Records first to first + n - 1 (all of them there) into block. False,
    // with the reason told, on any failure.
    bool read(long first, long n, record_block& block);

    // Calls each(index, record) for every record from `from` to the end, a
    // block at a time; false when a block could not be read or each returned
    // false.
    template <typename Each>
    bool scan(long from, Each each) {
        for (long first = std::max(0L, from); first < records_; first += listing_block) {
            long n = std::min(listing_block, records_ - first);
            if (!read(first, n, block_)) return false;
            for (long i = 0; i < n; ++i)
                if (!each(first + i, block_[static_cast<size_t>(i)])) return false;
        }
        return true;
    }

  private:
    bool fail(const sh_result& r);

    std::string path_;
    answer_file f_;
    long records_ = 0, bytes_ = 0;
    record_block block_;
};

} // namespace nuxaexport
