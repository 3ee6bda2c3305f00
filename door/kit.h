// Puts all of the kit's state (host records and where the configuration
// came from, cpath, where the user list and the log
// are, the paths found on the disk) back as a new process has it, and unsets
// ANSI and BBS: for a process that runs the kit many times, as the tests do.
// Each module puts back its own part (userlist_reset, log_reset).
#pragma once

void kit_reset();
