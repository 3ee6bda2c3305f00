// New files and whole-file replacements: a private new file, a fresh scratch
// file beside the file it replaces (with that file's owner, group and mode),
// and a rename that survives a crash.
#pragma once

#include <string_view>
#include <sys/types.h>

// Creates an empty file with the mode (less the umask) unless something is
// there already. Returns 0 (also when something is there), or -1 with errno.
int create_new(std::string_view path, mode_t mode);

// Creates an empty file unless something is there already (a link is never
// followed), with the owner, group and read/write bits of the file at like
// when there is one, and else with mode less the umask. An owner that cannot
// be given (not root) is left as it is. Returns 0 (also when something is
// there), or -1 with errno.
int create_like(std::string_view path, std::string_view like, mode_t mode);

// Removes whatever is at the path (a link is removed, never followed) and
// creates a new empty file there that no other process can have open:
// O_CREAT | O_EXCL | O_NOFOLLOW, readable and writable by the owner only
// until scratch_like gives it its final mode. Returns the descriptor, or -1
// with errno.
int scratch_create(std::string_view path);

// Gives the scratch file fd the owner, group and mode of the file open as
// like. Returns 0; 1 when only the owner or group could not be set (errno
// tells why; the mode is set all the same); -1 when the mode could not be
// set.
int scratch_like(int fd, int like);

// Closes the scratch file fd and removes it, if the path still names it.
void scratch_drop(int fd, std::string_view path);

// Which step of a replace failed.
enum class rename_step { done, moved, rename, dirsync };

// Puts the scratch file fd, named from, in the place of to (in the same
// directory): checks that from still names fd (moved when not), renames,
// and flushes the directory so that the rename itself is on the disk.
// Returns done, or the step that failed with errno set. After a dirsync
// failure the new file is in place.
rename_step durable_rename(int fd, std::string_view from, std::string_view to);
