// The answer file NUXADATA.DAT as a file of records: the record, where the
// file and its scratch and lock files are, and every way the program opens,
// locks, reads, writes, appends and replaces it. Every call says what
// happened (a result with the step that failed and the system's reason);
// nothing here shows anything.
#pragma once

#include "host/bbs.h"
#include "host/records.h"
#include "host/share.h"
#include "platform/blocks.h"
#include "platform/clock.h"
#include "platform/dosfile.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---- The answer record --------------------------------------------------

// One caller's answers, 364 bytes, as NUXADATA.DAT holds them. A record
// whose number is 0 is deleted.
struct nuxarec {
    char alias[31];
    char name[21];
    i16 number;
    char occupation[31];
    char sysop;
    char bbsname[31];
    char bbsphone[13];
    char law;
    char nuxa1[77];
    char nuxa2[77];
    char nuxa3[77];
    u8 sl;
    u8 dsl;
};

inline constexpr long nuxa_size = 364;

// Records in memory for block reads and writes: page-aligned (see
// platform/blocks.h).
using record_block = block_of<nuxarec>;

// Where record n starts in the answer file; the length of n whole records.
inline constexpr long record_offset(long n) {
    return n * nuxa_size;
}

// Records moved at once when the whole file is gone through (maintenance's
// one pass of judging and rewriting): as many as fit in 1 MiB, few reads
// and writes, and memory stays the same whatever the file's size.
inline constexpr long block_records = (1L << 20) / nuxa_size;

// ---- Where the answer file and its companions are ----------------------

// The answer file's name, in the data directory or under the fallback.
inline constexpr std::string_view answers_name = "NUXADATA.DAT";

// When a user of the answer file turns to the fallback path under cpath
// because the data directory holds no answer file: the save only when /C
// gave a base directory, the reader and maintenance always.
enum class answers_fallback { always, with_cpath };

// NUXADATA.DAT in the data directory, or the fallback path as when says.
// With found, also tells whether there is a file at the path returned.
std::string answers_path(const bbs_paths& bbs, answers_fallback when, bool* found = nullptr);

// TEMPDATA.DAT, maintenance's scratch copy, beside the answer file at path.
std::string answers_scratch_path(std::string_view path);

// NUXADATA.LCK, the writers' lock file, beside the answer file at path.
std::string answers_lock_path(std::string_view path);

// ---- The file ------------------------------------------------------------

// How long one operation on the answer file (a save, a block the reader
// reads, a reader's change, a maintenance run) may wait in all while
// another node holds the file or its lock file.
inline constexpr long answers_wait_ms = 30000;

// Told, with the answer file's path, when an open is about to wait longer
// than the usual half second for another node; the caller's to show.
using answers_waiting = std::function<void(const std::string& path)>;

// The answer file opened for one operation, with the locks that operation
// needs; they go when it is closed or destroyed. Move-only.
class answer_file {
  public:
    // read: the file's read lock. read_create: a missing file is created
    // first, and the file's write lock taken (the reader's first look).
    // write: the writers' lock (see open), then the file's write lock.
    // write_create: the same, a missing file created first.
    enum class access { read, read_create, write, write_create };

    // Opens the answer file at path, of the BBS bbs (whose user list gives a
    // new file its group; bbs must outlive the open file). A writer first takes the write lock on
    // NUXADATA.LCK beside it and holds it until the file is closed: a file
    // that is never renamed or removed, so the lock holds while maintenance
    // puts a new answer file in place. NUXADATA.LCK is created when missing
    // with the answer file's owner, group and mode; a new answer file (and a
    // lock file made before it) gets USER.LST's group and mode 0660 exactly,
    // whatever the umask: the nodes may run as different users of the BBS's
    // group, and the answers say who is with the law, so never the world.
    // Only when NUXADATA.LCK is missing and cannot be created (a directory
    // that takes no new files) does a writer go without it, as writers did
    // before the lock file existed: it holds the answer file's own write
    // lock, and fallback() says why. A lock file that is there but cannot be
    // opened is a failure; one that is gone between its creation and its
    // open (a cleanup job's) is made again and tried once more. Holding
    // both locks, before anything is written, a writer looks at the lock
    // file's path again: when it no longer names the lock file held (or,
    // for a writer without one, when a lock file has appeared there), both
    // locks go and the writer starts again, lock file first, until its
    // deadline (pausing a little after the first few times; a path that
    // cannot be looked at fails it). A link at the last part of any of these paths is followed only
    // as dos_open allows. Every wait of the open ends at until; waiting is
    // told once for each lock that has to wait past the usual half second.
    sh_result open(const bbs_paths& bbs, const std::string& path, access how, deadline until,
                   const answers_waiting& waiting = {});

    const std::string& path() const { return path_; }
    // The file opened as it is on the disk: its absolute Linux path (a
    // link's target when a link was followed), for messages.
    std::string disk() const;

    // Not ok when this writer goes without NUXADATA.LCK: why it could not
    // be created.
    const sh_result& fallback() const { return fallback_; }

    // The whole records in the file now, and its length in bytes.
    sh_result count(long* records, long* bytes = nullptr) const;

    // Reads records first to first + n - 1 into block; fewer at the end of
    // the file (whole records only): block.size() is the number read.
    sh_result read(long first, long n, record_block& block) const;

    // Writes r as record n.
    sh_result write(long n, const nuxarec& r);

    // For a file opened to read, read a block at a time under locks of its
    // own: let_lock_go lets the read lock go, the file staying open, and
    // lock_again takes it again on that same open file, waiting for a
    // holder as open waits (busy when it stayed held until `until`).
    sh_result let_lock_go();
    sh_result lock_again(deadline until, const answers_waiting& waiting = {});

    // Whether the file open here is still the one at its path, for a reader
    // that must never mix two files: 1 when it is, 0 when it is not (the
    // path names another file or none, or the file open here has lost its
    // name or reads as a stale handle), -1 when that cannot be told (err).
    dos_check still_at_path() const;

    // Writes r behind the last whole record and flushes it to the disk. A
    // partial record that a killed writer left is overwritten, never built
    // on; on any failure the file is cut back to its whole records (and
    // that flushed), so a failure told is a record that is not there. When
    // this open created the answer file or the lock file, their directory
    // is flushed too, so that the names survive a power cut: for a new
    // answer file a failed flush is a failed append (the record would go
    // with the name); for a new lock file alone it is only noted in
    // unflushed(), since the lock file holds nothing and the next writer
    // makes it anew. A directory that cannot be opened to be flushed is
    // noted there too, and the record counts as saved.
    sh_result append(const nuxarec& r);

    // Not ok when an append counted as saved although the name of a file
    // this open created may not survive a power cut (host_file_unflushed
    // tells it).
    const sh_result& unflushed() const { return unflushed_; }

    // Puts everything written on the disk. Once this succeeded, the data
    // is saved, whatever a later close says.
    sh_result flush();

    // False only when the answer file's path is known to name another file
    // than the one open here, or none (a save that finds it replaced writes
    // its record again into the file that is there now); a look that fails
    // tells nothing, and the record stays where it was flushed (so does a
    // link of another account put at the name meanwhile: it is no file
    // that replaced this one).
    bool still_named() const;

    // Flushes what was written, closes the file and lets its locks go: the
    // flush and the close are both checked.
    sh_result commit_close();

    // Closes the file (checked) and lets its locks go, for a file already
    // flushed or only read.
    sh_result close();

    // Maintenance's rewrite in one pass, for a file opened to write: the
    // first `records` records are read a block at a time and each block is
    // handed to judge(first, block, kept), which puts the records to keep
    // into kept, in order, or gives false to stop the rewrite (having told
    // why): then nothing is replaced, no TEMPDATA.DAT is left and stopped is
    // set. The records kept go, as each block is judged, into a new
    // TEMPDATA.DAT beside the file (whatever was at that
    // name is removed, never opened), which gets this file's owner, group
    // and mode and is flushed; the new one is then renamed into this one's
    // place and this one closed, with the writers' lock held throughout
    // (the answer file's own lock too, for a writer without NUXADATA.LCK or
    // on a local file system; on NFS this file is closed before the
    // rename). When
    // the answer file's path is a link, its target is replaced, in the
    // target's own directory, and the link kept. Before the rename the lock
    // file held must still be the one at its path (a cleanup job may have
    // removed it, and a save that made a new one would append to the old
    // file), else nothing is replaced. On a failure before the rename the
    // answer file is as it was and no TEMPDATA.DAT is left. A read of the
    // answer file that fails ends the rewrite at once; a new file that
    // cannot be made or written is told only after every block has been
    // judged, as if the judging had come first. `owner` is not ok when the
    // new file has the old file's group and mode but not its owner; a group
    // or mode that cannot be given is a failure.
    struct replaced {
        sh_result r;
        sh_result owner;
        bool stopped = false;
    };
    using block_judge =
        std::function<bool(long first, const record_block& block, record_block& kept)>;
    replaced replace(long records, const block_judge& judge);

  private:
    sh_result flush_new_names();
    sh_result take_writers_lock(deadline until, const answers_waiting& waiting);
    // What NUXADATA.LCK's path names now, against the lock file held, or,
    // without one, against none.
    dos_named_result writers_lock_at_path() const;
    // What the answer file's path names now, against the file held, right
    // after writers_lock_at_path (whose check of the directory it shares).
    dos_named_result answers_at_path() const;

    const bbs_paths* bbs_ = nullptr;
    std::string path_;
    dos_handle writers_, h_;
    dev_t lock_dev_ = 0; // the lock file held, as its open found it
    ino_t lock_ino_ = 0;
    dos_where at_; // where the answer file was opened
    sh_result fallback_, unflushed_;
    bool made_ = false, lock_made_ = false; // created by this open, their names not yet flushed
};

// Whether a save to the answer file at path could be made by this process,
// looked at once before the interview asks anything: the answer file opened
// for writing (or, when it is new, its directory taking new files) and the
// writers' lock file (or, when it is missing and cannot be made, the answer
// file itself), without taking a lock. Not ok names the file and the reason.
sh_result answers_writable(const std::string& path);
