// RIP detection and the fixed RIPscrip command lines.
#pragma once

#include "host/chain.h"

// What the caller's terminal said to the RIP query.
enum class rip_reply { answered, none, hung_up };
// Sends the RIP query and waits about 3.3 s for an R: answered when one
// came (the caller's rip is then 1).
rip_reply ripcheck();
// The RIPscrip lines that save and restore the screen around a dialog,
// sound the blip, and reset the windows to a text window of the whole
// screen; nothing unless the caller's terminal speaks RIP.
void ripcut(const caller& c);
void rippaste(const caller& c);
void ripblip(const caller& c);
void ripbig(const caller& c);
