// RIP detection and the fixed RIPscrip command lines.
#pragma once

// 1 when the caller's terminal answered the RIP query.
extern int rip;
// Sends the RIP query and waits about 3.3 s for an R; sets rip.
void ripcheck();
// The RIPscrip lines that save and restore the screen around a dialog,
// sound the blip, and reset the windows to a text window of the whole
// screen; nothing unless rip.
void ripcut();
void rippaste();
void ripblip();
void ripbig();
