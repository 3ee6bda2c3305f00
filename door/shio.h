// What the door shows of shared files: the handle operations that report a
// file that could not be opened on the caller's screen, and the local
// console's line that tells the sysop why a host file (the user list among
// them) failed. host/ shows nothing; the door tells what its results say.
#pragma once

#include "host/share.h"
#include "host/userlist.h"

#include <string>

// Read and write: the bytes moved, or -1; seek: the new offset from the
// start, or -1. On the handle -1 each shows "SHARING ERROR!" and returns -1.
long sh_read(int handle, void* buf, unsigned len);
long sh_write(int handle, const void* buf, unsigned len);
long sh_lseek(int handle, long offset, int fromwhere);

// After the message of a host file that could not be opened, read or
// written: one line on the local console with the full path tried and the
// system's reason ("can't lock it" when the system refused the lock).
void host_file_error(const sh_result& r);

// Tells on the local console that the file at r.path was written (and
// counts as saved) but that its name may not survive a power cut, since the
// directory it was created in could not be flushed: r.step is open when the
// directory cannot be opened for reading, dirsync when its flush failed.
void host_file_unflushed(const sh_result& r);

// Tells on the local console, once in a run, that the NFS client refused
// direct reads and writes for the file at path (err says why), and what is
// done instead (see dosfile.h).
void host_file_uncached(const std::string& path, int err);

// On the local console (for the door, not the tools): the path and reason of
// a list that could not be opened, read, written or closed, after a read or
// change that says so (busy, failed, not_written, maybe_written, or done with
// a close that failed); nothing for any other outcome.
void host_file_error(user_read r, const sh_result& why);
void host_file_error(user_change c, const sh_result& why);
