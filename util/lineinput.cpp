// Line input: single keys from the caller, and a line editor with echo,
// upper-casing, erase keys (Backspace as 8 or as DEL) and terminal escape
// sequences swallowed.
#include "util/lineinput.h"

#include "util/chain.h"
#include "util/colour.h"
#include "util/records.h"
#include "util/text.h"

#include "platform/console.h"
#include "platform/line.h"

#include <algorithm>
#include <cstring>

namespace {

// Erases the character before the cursor on the caller's screen.
void backspace() {
    outs("\b \b");
}

} // namespace

char getkey() {
    return static_cast<char>(line_getkey());
}

void input1(std::span<char> s, int maxlen, int lc, int crend) {
    if (s.empty()) return;
    // Never more than the buffer holds with its NUL, whatever maxlen says.
    int limit = std::min(maxlen, static_cast<int>(s.size()) - 1);
    int curpos = 0;
    int in_ansi = 0; // 0 normal, 1 after Escape, 2 inside "\e["
    for (bool done = false; !done;) {
        auto key = static_cast<unsigned char>(getkey());
        if (in_ansi == 1) {
            if (key == '[') {
                in_ansi = 2;
                continue;
            }
            in_ansi = 0;
        } else if (in_ansi == 2) {
            if ((key >= '0' && key <= '9') || key == ';') continue;
            in_ansi = 0;
            continue;
        }
        // DEL is the Backspace key of Linux terminals, tmux, PuTTY and telnet.
        if (key >= 32 && key != 127) {
            if (curpos < limit) {
                char c = static_cast<char>(key);
                if (!lc) c = upcase(c);
                s[curpos++] = c;
                outc(c);
            }
            continue;
        }
        switch (key) {
        case 8:
        case 127:
            if (curpos > 0) {
                --curpos;
                backspace();
            }
            break;
        case 13:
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
        case 27:
            in_ansi = 1;
            break;
        default:
            break;
        }
    }
}

void input(std::span<char> s, int len) {
    if (!ansi_caller()) {
        input1(s, len, 0, 1);
    } else if (ansi_ok()) {
        // Also sent by the interview around its answers; here for every entry, the reader's too.
        outs("\x1b[1;37;44m");
        input1(s, len, 0, 1);
        outs("\x1b[40m\x1b[44m\x1b[0m");
    } else {
        // Only when adding ANSI=ENABLED failed at start-up: no escapes, so the local console.
        textcolor(15);
        textbackground(1);
        int limit = std::min(len, static_cast<int>(s.size()) - 1);
        std::string typed = cgets(limit < 0 ? 0 : limit);
        if (!s.empty()) settext(s, typed);
        textcolor(7);
        textbackground(0);
        nl(1);
    }
}
