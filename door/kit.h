// Puts all of the kit's state (host records and where the configuration
// came from, cpath, caller context, rip, where the user list and the log
// are, the paths found on the disk) back as a new process has it, and unsets
// ANSI and BBS: for a process that runs the kit many times, as the tests do.
// Each module puts back its own part (chain_reset, userlist_reset, log_reset).
#pragma once

void kit_reset();
