// RIP detection and the fixed RIPscrip command lines.
#include "door/rip.h"

#include "door/colour.h"
#include "door/line.h"
#include "door/lineinput.h"
#include "platform/clock.h"

namespace {

// The PC clock's ticks (18.2 a second).
long timer1() {
    return clock_ticks();
}

// A pause of ms milliseconds, with what is due to the caller sent first.
void pause_ms(long ms) {
    line_flush();
    delay_ms(ms);
}

// 1 when no byte from the caller is waiting.
int empty() {
    return line_waiting() ? 0 : 1;
}

// Throws away what the terminal still sends, one byte each 100 ms, so that
// none of it reaches the first key read of the run. False when the caller
// hung up.
bool drain() {
    while (!empty()) {
        pause_ms(100);
        if (getkey() == line_gone) return false;
    }
    return true;
}

void rip_line(const caller& c, std::string_view text) {
    if (!c.rip) return;
    outc('\x01');
    outstr(text);
}

} // namespace

rip_reply ripcheck() {
    pause_ms(100);
    if (!drain()) return rip_reply::hung_up;
    outstr("\x1b[!");
    long window_end = timer1() + 60;
    for (long now = timer1(); now < window_end; now = timer1()) {
        // Sleep until a byte comes or the window closes; never spin.
        if (!line_wait((window_end - now) * 10000 / 182 + 1)) continue;
        int c = getkey();
        if (c == line_gone) return rip_reply::hung_up;
        if (c == 'R' || c == 'r') {
            pause_ms(100);
            if (!drain()) return rip_reply::hung_up;
            return rip_reply::answered;
        }
    }
    // A terminal that does not speak RIP reads the query as the start of a
    // control sequence of its own, and would take what comes next (the
    // banner's first letter, behind its blanks) to finish it: CAN (24) ends
    // a sequence in progress, and shows nothing anywhere.
    outc('\x18');
    pause_ms(100);
    if (!drain()) return rip_reply::hung_up;
    return rip_reply::none;
}

void ripcut(const caller& c) {
    rip_line(c, "|1\x1b"
                "0000$SAVE$|1\x1b"
                "0000$STW$|1\x1b"
                "0000$SCB$|1\x1b"
                "0000$SMF$|1\x1b"
                "0000$COFF$\r");
}

void rippaste(const caller& c) {
    rip_line(c, "|1\x1b"
                "0000$RESTORE$|1\x1b"
                "0000$RTW$|1\x1b"
                "0000$RCB$|1\x1b"
                "0000$RMF$|1\x1b"
                "0000$CON$\r");
}

void ripblip(const caller& c) {
    rip_line(c, "|1\x1b"
                "0000$BLIP$\r");
}

void ripbig(const caller& c) {
    rip_line(c, "|*|w0000270O12\r\n");
}
