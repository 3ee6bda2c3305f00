// RIP detection and the fixed RIPscrip command lines.
#pragma once

// 1 when the caller's terminal answered the RIP query.
extern int rip;
// What the caller's terminal said to the RIP query.
enum class rip_reply { answered, none, hung_up };
// Sends the RIP query and waits about 3.3 s for an R; sets rip.
rip_reply ripcheck();
// The RIPscrip lines that save and restore the screen around a dialog,
// sound the blip, and reset the windows to a text window of the whole
// screen; nothing unless rip.
void ripcut();
void rippaste();
void ripblip();
void ripbig();
