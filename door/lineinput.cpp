// Line input: single keys from the caller, and a line editor with echo,
// upper-casing, erase keys (Backspace as 8 or as DEL), terminal escape
// sequences swallowed and a UTF-8 character taken as its CP437 byte.
#include "door/lineinput.h"

#include "door/colour.h"
#include "host/chain.h"
#include "host/records.h"
#include "host/text.h"

#include "door/console.h"
#include "door/keys.h"
#include "door/line.h"

#include <algorithm>
#include <cstring>

namespace {

// Erases the character before the cursor on the caller's screen.
void backspace() {
    outs("\b \b");
}

} // namespace

int getkey() {
    return line_getkey();
}

bool input1(std::span<char> s, int maxlen, int lc, int crend) {
    if (s.empty()) return true;
    // Never more than the buffer holds with its NUL, whatever maxlen says.
    int limit = std::min(maxlen, static_cast<int>(s.size()) - 1);
    int curpos = 0;
    key_decoder typed; // cursor and function keys never reach the line
    for (bool done = false; !done;) {
        key k = key_read(typed);
        if (k.hung_up) {
            s[curpos] = '\0';
            return false;
        }
        if (k.utf8()) {
            // One character: one cell on the caller's screen, echoed as the
            // caller's terminal sent it, and one CP437 byte in the line. One
            // that CP437 lacks is dropped unseen, as a key past the limit.
            if (k.code >= 0 && curpos < limit) {
                s[curpos++] = static_cast<char>(k.code);
                line_write(k.as_typed());
            }
            continue;
        }
        int b = k.code;
        // DEL is the Backspace key of Linux terminals, tmux, PuTTY and telnet.
        if (b >= 32 && b != 127) {
            if (curpos < limit) {
                char c = static_cast<char>(b);
                if (!lc) c = upcase(c);
                s[curpos++] = c;
                outc(c);
            }
            continue;
        }
        switch (b) {
        case 8:
        case 127:
            if (curpos > 0) {
                --curpos;
                backspace();
            }
            break;
        case 13: // any line end: the line layer makes each one 13
        case 14:
            s[curpos] = '\0';
            done = true;
            if (crend) nl(1);
            break;
        case 21:
        case 24:
            while (curpos > 0) {
                --curpos;
                backspace();
            }
            break;
        case 23:
            if (curpos > 0) {
                do {
                    --curpos;
                    backspace();
                } while (curpos > 0 && s[curpos - 1] != ' ');
            }
            break;
        default:
            break;
        }
    }
    return true;
}

bool input(const caller& c, std::span<char> s, int len) {
    if (!c.ansi()) return input1(s, len, 0, 1);
    if (ansi_ok()) {
        // Also sent by the interview around its answers; here for every entry, the reader's too.
        outs("\x1b[1;37;44m");
        if (!input1(s, len, 0, 1)) return false;
        outs("\x1b[40m\x1b[44m\x1b[0m");
    } else {
        // Only when adding ANSI=ENABLED failed at start-up: no escapes, so the local console.
        textcolor(15);
        textbackground(1);
        int limit = std::min(len, static_cast<int>(s.size()) - 1);
        std::optional<std::string> typed = cgets(limit < 0 ? 0 : limit);
        if (!typed) return false;
        if (!s.empty()) settext(s, *typed);
        textcolor(7);
        textbackground(0);
        nl(1);
    }
    return true;
}
