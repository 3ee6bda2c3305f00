// The chain drop file: 32 lines that describe the caller, the line and the
// system, read once at start-up into the caller-context globals.
#pragma once

#include "host/share.h"

#include <string_view>

// The lines of the drop file the program uses (the others stay in
// host/chain.cpp): alias, real name, co-sysop and sysop flags, ANSI flag.
extern char useralias[50], userrealname[50], usercosys[2], usersysop[2], useransi[2];
// usernumber: see readchain; usersl: the security level line's value;
// incom: the remote line's value (nonzero for a caller on the modem).
extern int usernumber, usersl, incom;
// Line 1 of the drop file as it was read (cut at 11 characters).
extern char charusernumber[12];

// Reads the drop file at s3; not ok when it cannot be opened, and then no
// line has been read. usernumber is the whole number of line 1 when that
// names a user of the list's numbering (1 to 65535, digits only), otherwise
// 0: it is never cut into another user's number. alias is taken for the
// system's call and not used. (Start-up sets the ANSI variable for an
// ANSI caller, see ansi_caller.)
sh_result readchain(std::string_view s3, int alias);

// The drop file's lines and the caller context as a new process has them.
void chain_reset();

// Line n (1 to 32) of the drop file as readchain read it, cut to the room
// its field has (empty past the end of the data, or for any other n).
std::string_view chain_line(int n);

// The caller's ANSI flag: the drop file's ANSI line is a nonzero number.
bool ansi_caller();
