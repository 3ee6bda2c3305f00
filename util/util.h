// The door kit, one header per module: host records and files (records,
// chain, userlist, sysoplog), shared file access (share), the door console
// (colour, lineinput, yesno, rip) and text helpers (text). This header
// brings them all.
#pragma once

#include "util/chain.h"
#include "util/colour.h"
#include "util/hostconfig.h"
#include "util/lineinput.h"
#include "util/records.h"
#include "util/rip.h"
#include "util/share.h"
#include "util/sysoplog.h"
#include "util/text.h"
#include "util/userlist.h"
#include "util/yesno.h"

// Puts all of the kit's state (host records and where the configuration
// came from, cpath, caller context, rip, where the user list and the log
// are, the paths found on the disk) back as a new process has it, and unsets ANSI and BBS: for a
// process that runs the kit many times, as the tests do.
void kit_reset();
