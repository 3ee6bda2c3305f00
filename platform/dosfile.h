// DOS file services on POSIX: DOS paths found on a case-sensitive disk, opens
// with DOS sharing modes kept as whole-file locks, and the handle operations.
#pragma once

#include "platform/clock.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>

// Access word bits, as the DOS open call takes them.
inline constexpr unsigned dos_rdonly = 0x0001;
inline constexpr unsigned dos_wronly = 0x0002;
inline constexpr unsigned dos_rdwr = 0x0004;
inline constexpr unsigned dos_creat = 0x0100;
inline constexpr unsigned dos_trunc = 0x0200;
inline constexpr unsigned dos_binary = 0x8000;

// Permission word bits for a file an open creates.
inline constexpr unsigned dos_iwrite = 0x0080;
inline constexpr unsigned dos_iread = 0x0100;

// Sharing modes.
inline constexpr unsigned dos_denyall = 0x10;
inline constexpr unsigned dos_denywrite = 0x20;

// Why an open failed: lock is a lock the system refused for a reason other
// than another holder (no lock service on a network mount, for example);
// link is a link at the last part of a path whose owner may not send us
// elsewhere (see dos_open); kind is something that is not a regular file (a
// FIFO, a device, a socket: errno EINVAL; a directory: EISDIR).
enum class dos_fail { none, missing, denied, lock, link, kind, other };

// The Linux path for a DOS path: "\" or "/" separate, a drive letter stands
// for the root, and each part missing under its exact name is looked up
// case-insensitively in its directory (the byte-wise smallest match wins).
// A part found nowhere keeps the name as given, so new files get that name.
// What is found is kept for the run; the opens and tests below look again
// when a path found before is not there any more.
std::string dos_path(std::string_view path);
// The directory part of a Linux path ("." when it has none, "/" for a
// file at the root).
std::string directory_of(const std::string& path);
// Forgets every path found so far, as a new process knows none.
void dos_forget();

// True when something (of any kind) exists at the path. Does not open it.
bool dos_exists(std::string_view path);

// True when a regular file (or a link to one) matches the path; the last
// part may hold the wildcards * and ?, matched without regard to case. A
// name without wildcards that finding it has just shown to be a file or a
// directory takes no second look.
bool dos_findfirst(std::string_view path);

// Where an open found what it opened, or what it refused: the directory the
// file's name is in, held open, so that a later rename or look happens in
// that very directory whatever is done to the path meanwhile; the name in
// it; the Linux path of that file (for messages: the path as it is on the
// disk, after any link that was followed); and for a link refused, the
// link's owner and its own path.
struct dos_where;

// Opens the path with the access word, sharing mode and permission word.
// A link at the last part of the path is followed only when it belongs to
// the account the program runs as, to root, or to the owner of the
// directory the link is in; any other is refused (dos_fail::link). The
// check is made on the link itself, opened without being followed, and the
// link's contents are read from that same object, so that the file opened
// is the one the approved link names: a link swapped meanwhile is never
// followed unlooked at. A link's target is opened the same way (links
// above the last part of a path are followed as always), at most 8 links
// deep. Only regular files are opened: anything else is refused at once
// (dos_fail::kind), and the open never waits on a FIFO. When another
// process holds a conflicting lock, waits for it in the kernel until the
// deadline (no_wait(): not at all), so a lock released meanwhile is
// taken at once. Returns a handle of 0 or more, or -1 with the reason in
// *why and the system's error number in errno; *at (when given) says where
// the file was found.
int dos_open(std::string_view path, unsigned access, unsigned share, unsigned perm, dos_fail* why,
             deadline until, dos_where* at = nullptr);

// Called right before an open starts to wait for another process's lock:
// the program sends the caller what is queued, so nothing due to them is
// held back while it waits. Must not open files.
void dos_on_lock_wait(void (*hook)());

// Whether the path names the file open as h now (device and inode, the last
// part followed when it is a link dos_open would follow): 1 when it does, 0
// when it names another file or none, -1 when that cannot be told (errno
// says why; ELOOP: a link there now that dos_open would refuse). The same
// check as an open's after its lock: on a local file system a look at the
// path; on a network one the directory is checked with the server and the
// path opened again, a stale handle for the path counting as another file.
int dos_names(std::string_view path, int h);

// What a path names now, against one file: that file, another one, nothing,
// or not known (errno says why; ELOOP: a link there now that dos_open would
// refuse).
enum class dos_named { same, other, none, unknown };

// What the path names now, against the file of device dev and inode ino (as
// dos_where gives them for a file opened), checked as dos_names checks, with
// h an open file on the same file system as the path (which tells how to
// look): on a local file system that is one look at the path (an fstatat),
// nothing else. For a writer that holds one file's lock and must know,
// before it writes, that the file it holds (or, when it holds none, no file
// at all) is at another path: the lock file beside the answer file.
// dir_checked: the path's directory was checked with the server just now
// (by this call for a file beside it), so a network file system needs only
// the look at the name.
dos_named dos_named_now(std::string_view path, dev_t dev, ino_t ino, int h,
                        bool dir_checked = false);

// Whether the file open as h is still the file at the path, for a reader
// that reads one file under many locks and must never take another file for
// it: 1 when it is; 0 when the path names another file or none, when the
// file open here has no name left (a link count of 0: removed, or renamed
// over) or reads as a stale handle (NFS: removed on the server); -1 when
// that cannot be told (errno says why). h is held open meanwhile, so its
// inode cannot be handed to another file: a number seen again at the path
// is another file only if h has lost its name, which is looked at first.
int dos_still_at(std::string_view path, int h);

// Takes a whole-file lock on the open file h, a write lock when exclusive,
// else a read lock, waiting for another holder until the deadline as an
// open does (in the kernel on a local file system, by tries of our own on a
// network one; the wait hook is called first). The lock belongs to h's open
// file description, so another open in this process conflicts with it, and
// it goes with dos_unlock or with h. 0, or the system's reason: EAGAIN when
// another process still held the file at the deadline.
int dos_lock(int h, bool exclusive, deadline until);
// Lets the lock on h go; the file stays open. 0, or the system's reason.
int dos_unlock(int h);

// Whether the file open as h is on a file system whose client may answer
// for a name from what it cached (NFS, SMB, FUSE and the like, and any file
// system not known to be local), as the opens and checks above decide it.
bool dos_network(int h);

// NFS's cache: on NFS every file opened under a sharing mode (dos_open) is
// read and written past the client's cache, with direct reads and writes
// (O_DIRECT: NFS takes them at any offset and length). The open asks for
// them itself where the file's directory is known to be on NFS (which over
// NFSv4.1 and later also asks the server for no delegation of the file),
// else right after it. Where the client refuses them (EINVAL), the file's
// cached pages are dropped after each lock (posix_fadvise DONTNEED) and its
// attributes fetched from the server (statx AT_STATX_FORCE_SYNC) instead,
// and the hook below is told once in the run. Other file systems are read
// and written as they always were.
//
// O_DIRECT for an open of a file about to be made at the path (or in a
// directory on the device dev) when that is known to be on NFS, else 0: so
// that a file made there is never handed a delegation either.
int dos_uncached_flag(std::string_view path);
int dos_uncached_flag(dev_t dev);
// Told once in a run, with the file's path and the reason, when the NFS
// client refused direct reads and writes. Must not open files.
void dos_on_direct_refused(void (*hook)(const std::string& path, int err));
// For an open made elsewhere that the client refused O_DIRECT: told as
// dos_open tells it.
void dos_note_direct_refused(const std::string& path, int err);

// Whether the program, with its effective ids, can write the file at the
// path: open for writing (and closed again, no lock taken) when there is a
// file, else the directory it would be created in takes new files. 0, or
// the system's reason (ELOOP: a link that dos_open would refuse, *at then
// naming it); *there tells whether something is at the path.
int dos_can_write(std::string_view path, bool* there = nullptr, dos_where* at = nullptr);

// What is at the path, as dos_open would find it (an approved link
// followed, any other refused): 0 with *st filled, or the system's reason
// (ELOOP for a link refused).
int dos_lookup(std::string_view path, struct stat* st);

// Owns one descriptor and with it the lock its open took: the lock goes when
// the handle does, on every path. Move-only.
class dos_handle {
  public:
    dos_handle() = default;
    explicit dos_handle(int fd) noexcept : fd_(fd) {}
    dos_handle(dos_handle&& o) noexcept : fd_(o.release()) {}
    dos_handle& operator=(dos_handle&& o) noexcept;
    dos_handle(const dos_handle&) = delete;
    dos_handle& operator=(const dos_handle&) = delete;
    ~dos_handle() { reset(); }

    int get() const { return fd_; } // -1 when nothing is open
    explicit operator bool() const { return fd_ >= 0; }
    int release() noexcept; // gives the descriptor up without closing it
    void reset() noexcept;  // closes it now

  private:
    int fd_ = -1;
};

struct dos_where {
    bool want_dir = false; // set by the caller who wants dir kept
    // Cleared by a caller that, on a network file system, looks itself at
    // what the path names once it holds all its locks (a writer holding the
    // answer file's lock file): the open then makes no moved-file check
    // there after its lock (checked tells whether it made one) and leaves
    // length at -1. On a local file system, where the check is one stat,
    // it is made all the same.
    bool network_check = true;
    bool checked = false; // the path was checked after the lock
    dos_handle dir;       // the directory the file's name is in (O_PATH), when wanted
    std::string name;     // the name in it
    std::string path;     // the Linux path of the file, or of the link refused
    long link_owner = -1; // for a link refused: its owner's uid
    mode_t kind = 0;      // for dos_fail::kind: what the file is (st_mode)
    long length = -1;     // the length of the file opened, as its open found it
    dev_t dev = 0;        // the device and inode of the file opened
    ino_t ino = 0;
};

// The path made absolute (under the working directory), for messages.
std::string dos_absolute(const std::string& path);

// The name of the entry of the directory dir that stands for name: the
// exact name when it is there, else the byte-wise smallest case-blind
// match, else name itself (for a file about to be created).
std::string dos_name_in(int dir, std::string_view name);

// Read and write the whole count unless the file ends or fails (a signal
// does not cut them short): the count done, 0 at the end of the file, or
// -1 when the first try failed.
long dos_read(int h, void* buf, unsigned len);
long dos_write(int h, const void* buf, unsigned len);
// Moves to offset from the start (fromwhere 0), the current offset (1) or the
// end (2); the new offset from the start, or -1.
long dos_seek(int h, long offset, int fromwhere);
long dos_length(int h); // -1 for a handle that is not open
int dos_close(int h);
int dos_chsize(int h, long size);
int dos_commit(int h); // everything written is on the disk

// The calls that a record file's users check, with the system's reason as
// their result: 0 when done, else the error number. A write that the system
// cuts short without a reason (which it does not do for a regular file)
// counts as EIO.
// Reads up to len bytes at offset without moving the handle; *got is the
// count read, less than len only at the end of the file.
int dos_read_at(int h, void* buf, size_t len, long offset, long* got);
// Writes all len bytes at offset without moving the handle; *put (when
// given) is the count written, also when the write failed on the way.
int dos_write_at(int h, const void* buf, size_t len, long offset, long* put = nullptr);
// The file's length in bytes.
int dos_size(int h, long* bytes);
// Everything written through h is on the disk.
int dos_flush(int h);
// Closes h; on a network file system a write may first fail here.
int dos_close_checked(dos_handle& h);
// Puts everything written through h on the disk, then closes h, and checks
// both; the reason of the first step that failed. h is closed either way.
int dos_commit_close(dos_handle& h);

// Counters only: how many opens have been tried, and how many of them waited
// for a lock, since the program started (the tests and benchmarks read them).
long dos_opens();
long dos_lock_waits();
