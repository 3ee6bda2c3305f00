// New files and whole-file replacements.
//
// The scratch file of a replace lives in a directory that other local
// accounts may be able to write. Whatever is found at its name is therefore
// removed, never opened: a symbolic link there would make us write through
// it, and a file somebody else created and keeps open would let them read
// the new contents through their descriptor. The new file is made with
// O_EXCL | O_NOFOLLOW, so nobody else can have it open. Everything happens
// in one directory held open from the moment the file to replace was
// opened, never by a path looked up again: right before the rename both
// names are checked to hold the files they held (the scratch file, and the
// file that was read), and the rename is made within that directory.
#include "platform/replace.h"

#include "platform/dosfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The scratch file of the replace under way, for scratch_abandon: its
// directory (a descriptor of its own), its name in a fixed buffer and its
// device and inode, so that a signal handler can check and remove it
// without allocating. `armed` is set last and cleared first.
char scratch_name[NAME_MAX + 1];
int scratch_dir = -1;
dev_t scratch_dev;
ino_t scratch_ino;
volatile sig_atomic_t armed = 0;

void arm(int dir, const std::string& name, int fd) {
    struct stat st;
    if (name.size() >= sizeof scratch_name || fstat(fd, &st) != 0) return;
    int d = fcntl(dir, F_DUPFD_CLOEXEC, 3);
    if (d == -1) return;
    std::memcpy(scratch_name, name.c_str(), name.size() + 1);
    scratch_dir = d;
    scratch_dev = st.st_dev;
    scratch_ino = st.st_ino;
    armed = 1;
}

void disarm() {
    armed = 0;
    if (scratch_dir >= 0) close(scratch_dir);
    scratch_dir = -1;
}

// Whether name in dir is (not following a link) the regular file st describes.
bool holds(int dir, const std::string& name, const struct stat& st) {
    struct stat named;
    return fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

// The group first, then the bits: a change of group may clear mode bits.
// The bits are set exactly, since the umask (022 for most accounts) would
// take the group's write away and lock the other nodes out.
void give_group_and_mode(int fd, gid_t gid, mode_t mode) {
    if (gid != static_cast<gid_t>(-1)) (void)!fchown(fd, static_cast<uid_t>(-1), gid);
    fchmod(fd, mode);
}

// Makes an empty file at path, with the mode bits and then what give does
// to it (its owner, group and exact mode), unless something is there
// already (a link is never followed). Another process never meets it half
// made, with its creator's group or a mode the umask cut, which would
// refuse it the file for that moment: where the file system can, the file
// is made without a name in the path's directory (O_TMPFILE), given
// everything, and only then linked in at its name, which fails when
// something is there. Elsewhere (NFS, or no /proc to link it through) it is
// made at its name and given everything right after. 1 when made, 0 when
// something is there, -1 with the reason.
template <typename Give>
create_result make_whole(const std::string& path, mode_t bits, Give give) {
    // Mostly the file is there: one look, and nothing is made.
    struct stat there;
    if (lstat(path.c_str(), &there) == 0) return {0, 0};
    int fd = open(directory_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, bits);
    if (fd >= 0) {
        give(fd);
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        int linked = linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        int e = errno;
        close(fd);
        if (linked == 0) return {1, 0};
        if (e == EEXIST) return {0, 0};
    }
    // On NFS made as the writers open it, past the client's cache, so that
    // the creating open is handed no delegation of the file (see dosfile.h).
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int uncached = dos_uncached_flag(path);
    fd = open(path.c_str(), flags | uncached, bits);
    if (fd == -1 && errno == EINVAL && uncached) {
        dos_note_direct_refused(path, EINVAL);
        fd = open(path.c_str(), flags, bits);
    }
    if (fd == -1) return errno == EEXIST ? create_result{0, 0} : create_result{-1, errno};
    give(fd);
    close(fd);
    return {1, 0};
}

} // namespace

create_result create_new(std::string_view dpath, mode_t mode, gid_t gid) {
    return make_whole(dos_path(dpath), mode, [&](int fd) { give_group_and_mode(fd, gid, mode); });
}

create_result create_like(std::string_view dpath, std::string_view dlike, mode_t mode, gid_t gid) {
    std::string path = dos_path(dpath);
    struct stat st;
    bool like = dos_lookup(dlike, &st) == 0 && S_ISREG(st.st_mode);
    mode_t bits = like ? (st.st_mode & 0666) : mode;
    return make_whole(path, bits, [&](int fd) {
        if (like) {
            // The owner first: a change of owner may clear mode bits. Without
            // the right to give the owner, the group may still be given.
            if (fchown(fd, st.st_uid, st.st_gid) == -1)
                (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
            fchmod(fd, bits); // the like's bits, which the umask must not cut
        } else {
            give_group_and_mode(fd, gid, mode);
        }
    });
}

mode_t under_umask(mode_t mode) {
    mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

dir_flush_result flush_directory(std::string_view dpath, std::string* dir) {
    std::string d = directory_of(dos_path(dpath));
    if (dir) *dir = d;
    int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) return {dir_flush::not_opened, errno};
    int r = fsync(fd);
    int e = errno;
    close(fd);
    return r == 0 ? dir_flush_result{} : dir_flush_result{dir_flush::failed, e};
}

fd_result scratch_create(int dir, const std::string& name, int uncached) {
    if (unlinkat(dir, name.c_str(), 0) == -1 && errno != ENOENT) return {-1, errno};
    // No ending signal between the file's creation and scratch_abandon
    // knowing it: one that came meanwhile takes effect once it does.
    sigset_t ending, old;
    sigemptyset(&ending);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &old);
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int fd = openat(dir, name.c_str(), flags | uncached, 0600);
    if (fd == -1 && errno == EINVAL && uncached) {
        dos_note_direct_refused(name, EINVAL);
        fd = openat(dir, name.c_str(), flags, 0600);
    }
    int e = errno;
    if (fd >= 0) arm(dir, name, fd);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return fd >= 0 ? fd_result{fd, 0} : fd_result{-1, e};
}

like_result scratch_like(int fd, int like) {
    struct stat st, now;
    if (fstat(like, &st) == -1) return {-1, errno};
    // The owner first: a change of owner may clear mode bits. A member of
    // the file's group who is not its owner can still give the group, and
    // the other nodes, who reach the file through the group, lose nothing.
    int owner = fchown(fd, st.st_uid, st.st_gid);
    int e = errno;
    if (owner == -1 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) == -1) return {-1, errno};
    if (fchmod(fd, st.st_mode & 07777) == -1 || fstat(fd, &now) == -1) return {-1, errno};
    if ((now.st_mode & 07777) != (st.st_mode & 07777)) // setgid dropped, for one
        return {-1, EPERM};
    return owner == 0 ? like_result{0, 0} : like_result{1, e};
}

void scratch_drop(int fd, int dir, const std::string& name) {
    // Removed unless the name is known to be another file's now: a look
    // that fails must not leave a copy of the answers behind.
    struct stat named, held;
    bool there = fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    bool other = there && fstat(fd, &held) == 0 &&
                 (named.st_dev != held.st_dev || named.st_ino != held.st_ino);
    if (!other && (there || errno != ENOENT)) unlinkat(dir, name.c_str(), 0);
    disarm();
    close(fd);
}

void scratch_abandon() {
    if (!armed) return;
    armed = 0;
    struct stat st;
    if (fstatat(scratch_dir, scratch_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == scratch_dev && st.st_ino == scratch_ino)
        unlinkat(scratch_dir, scratch_name, 0);
}

rename_result durable_rename(int fd, int dir, const std::string& from, const std::string& to,
                             const struct stat& old) {
    struct stat held;
    if (fstat(fd, &held) != 0 || !holds(dir, from, held)) return {rename_step::moved, EEXIST};
    // The name must still hold the file that was locked and read: one put
    // in its place meanwhile (a link above all) is not ours to replace.
    if (!holds(dir, to, old)) return {rename_step::replaced, EEXIST};
    if (renameat(dir, from.c_str(), dir, to.c_str()) == -1) return {rename_step::rename, errno};
    disarm();
    int d = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d == -1) return {rename_step::dirsync, errno};
    int r = fsync(d);
    int e = errno;
    close(d);
    return r == 0 ? rename_result{} : rename_result{rename_step::dirsync, e};
}
