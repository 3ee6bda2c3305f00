// New files and whole-file replacements: a private new file, a fresh scratch
// file beside the file it replaces (with that file's owner, group and mode),
// and a rename that survives a crash.
#pragma once

#include "platform/sys.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// Creates an empty file unless something is there already (a link is never
// followed), with exactly the mode, whatever the umask, and the group gid
// (-1: the creator's own); a group the creator may not give is left as the
// system made it. Another process never finds the file at its name before
// it has its group and mode (see make_whole in replace.cpp). made is 1 when
// it created the file, 0 when something is there, or -1 with err the reason.
struct create_result {
    int made = -1;
    int err = 0;
};
create_result create_new(std::string_view path, mode_t mode, gid_t gid = static_cast<gid_t>(-1));

// Creates an empty file unless something is there already (a link is never
// followed), with the owner, group and read/write bits of the file at like
// when there is one, and else as create_new does with mode and gid. An
// owner that cannot be given (not root) is left as it is. As create_new.
create_result create_like(std::string_view path, std::string_view like, mode_t mode,
                          gid_t gid = static_cast<gid_t>(-1));

// The mode a file created with mode gets under the process's umask.
mode_t under_umask(mode_t mode);

// Flushes the directory that holds the file at the DOS path, so that the
// name of a file just created there survives a power cut as the file's own
// flush does not make it. dir gets the directory's path (for a message).
// not_opened: the directory cannot be opened for reading (nothing could be
// flushed); failed: its flush failed. err tells why.
enum class dir_flush { done, not_opened, failed };
struct dir_flush_result {
    dir_flush step = dir_flush::done;
    int err = 0;
};
dir_flush_result flush_directory(std::string_view path, std::string* dir = nullptr);

// Removes whatever is at name in the directory dir (a link is removed,
// never followed) and creates a new empty file there that no other process
// can have open: O_CREAT | O_EXCL | O_NOFOLLOW, readable and writable by
// the owner only until scratch_like gives it its final mode. Returns the
// descriptor, or -1 with the reason. Until scratch_drop or a durable_rename
// that is done, an ending signal removes the file (scratch_abandon).
// uncached is added to the open's flags (O_DIRECT on NFS, see dosfile.h):
// the file becomes the answer file, and no delegation of it may stay with
// the client that made it.
fd_result scratch_create(int dir, const std::string& name, int uncached = 0);

// Gives the scratch file fd the owner, group and mode of the file open as
// like. given is 0; 1 when the owner could not be given but the group and
// the mode were (err tells why); -1 when the group or the mode could not
// be given, so the new file would shut out users the old one let in.
struct like_result {
    int given = -1;
    int err = 0; // why the owner, the group or the mode could not be given
};
like_result scratch_like(int fd, int like);

// Removes the scratch file of a replace still under way, if its name still
// names it. Safe inside a signal handler: the program's ending signals call
// it, so a copy of the answers is never left behind.
void scratch_abandon();

// Closes the scratch file fd and removes it from dir, if name still names it.
void scratch_drop(int fd, int dir, const std::string& name);

// Which step of a replace failed: moved, the scratch file's name names
// another file now; replaced, the name to be replaced no longer holds the
// file that was read.
enum class rename_step { done, moved, replaced, rename, dirsync };

// Puts the scratch file fd, named from in the directory dir, in the place
// of to in the same directory: checks that from still names fd and that to
// still holds the file old describes (its device and inode, a regular
// file, no link), renames within dir, and flushes dir so that the rename
// itself is on the disk. Returns done, or the step that failed with err
// the reason. After a dirsync failure the new file is in place.
struct rename_result {
    rename_step step = rename_step::done;
    int err = 0;
};
rename_result durable_rename(int fd, int dir, const std::string& from, const std::string& to,
                             const struct stat& old);
