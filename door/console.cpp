// The local console on standard error. The cursor is tracked here, so wherex
// and wherey never have to ask the terminal; colours become ANSI sequences
// when standard error is a terminal and are dropped when it is a file. The
// bytes are queued and sent by the line's writer (door/line.cpp).
#include "door/console.h"

#include "door/keys.h"
#include "door/line.h"
#include "platform/cp437.h"
#include "platform/sys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int cols = 80;
constexpr int rows = 25;

// The local console's terminal state, the one owned global of the console
// (as the line's is in line.cpp): its attributes and cursor, and what its
// terminal was last sent. console_reset puts it back.
struct console_state {
    int fore = 7, back = 0;
    bool blink = false;
    int cx = 1, cy = 1;
    int as_terminal = -1;   // -1: not asked yet
    std::string shown_attr; // the attribute sequence the terminal now has
    // The last thing prt showed went to the console and no line end has
    // followed it (nl then ends the console's line too).
    bool message_open = false;
};
console_state con;
// Set once a colour has been sent, so that the way out resets the colours
// only of a terminal that got one: a plain caller whose standard error is
// their own line receives no escape sequence they never asked for.
volatile sig_atomic_t coloured = 0;

bool terminal() {
    if (con.as_terminal < 0) con.as_terminal = isatty(2) ? 1 : 0;
    return con.as_terminal == 1;
}

// Console output joins the line's queue, so it goes out at the line's flush
// points and keeps its order against the caller's output on a shared screen.
void emit(std::string_view s) {
    if (!s.empty()) line_console(s);
}

// The SGR sequence of the current attributes, PC hue order mapped to ANSI.
std::string attr_sequence() {
    static const char ansi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
    std::string s = "\x1b[0;";
    if (con.fore & 8) s += "1;";
    if (con.blink) s += "5;";
    s += '3';
    s += ansi[con.fore & 7];
    s += ";4";
    s += ansi[con.back & 7];
    s += 'm';
    return s;
}

void advance(char c, bool utf8) {
    // The bytes that go on a UTF-8 character take no cell of their own.
    auto b = static_cast<unsigned char>(c);
    if (utf8 && b >= 0x80 && b <= 0xBF) return;
    switch (c) {
    case '\r':
        con.cx = 1;
        break;
    case '\n':
        ++con.cy;
        break;
    case '\b':
        if (con.cx > 1) --con.cx;
        break;
    case '\a':
        break;
    default:
        if (++con.cx > cols) {
            con.cx = 1;
            ++con.cy;
        }
    }
    if (con.cy > rows) con.cy = rows;
}

} // namespace

bool console_is_terminal() {
    return terminal();
}

void textcolor(int c) {
    con.fore = c & 15;
    con.blink = (c & 128) != 0;
}

void textbackground(int c) {
    con.back = c & 7;
}

void cputs(std::string_view s) {
    if (terminal()) {
        std::string a = attr_sequence();
        if (a != con.shown_attr) {
            emit(a);
            con.shown_attr = a;
            coloured = 1;
        }
    }
    bool utf8 = screen_utf8();
    for (size_t i = 0; i < s.size();) {
        // Printable ASCII characters take one cell each: the common case, a
        // run of them moves the cursor at once.
        size_t run = i;
        while (run < s.size() && static_cast<unsigned char>(s[run]) >= 0x20 &&
               static_cast<unsigned char>(s[run]) < 0x7F)
            ++run;
        if (run > i) {
            size_t at = static_cast<size_t>(con.cx - 1) + (run - i);
            con.cx = static_cast<int>(at % cols) + 1;
            con.cy =
                static_cast<int>(std::min<size_t>(static_cast<size_t>(con.cy) + at / cols, rows));
            i = run;
            continue;
        }
        advance(s[i++], utf8);
    }
    emit(s);
}

void cprintf(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    cputs(buf);
}

void clrscr() {
    if (terminal()) {
        con.shown_attr = attr_sequence();
        coloured = 1;
        emit(con.shown_attr + "\x1b[2J\x1b[H");
    }
    con.cx = con.cy = 1;
}

void gotoxy(int x, int y) {
    if (x < 1 || x > cols || y < 1 || y > rows) return;
    con.cx = x;
    con.cy = y;
    if (terminal()) emit("\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H");
}

int wherex() {
    return con.cx;
}
int wherey() {
    return con.cy;
}

std::optional<std::string> cgets(int maxlen) {
    std::string s;
    key_decoder typed;
    for (;;) {
        key k = key_read(typed);
        if (k.hung_up) return std::nullopt;
        if (k.utf8()) {
            // Kept as its CP437 byte, shown as typed; dropped unseen when
            // CP437 has no such character.
            if (k.code >= 0 && static_cast<int>(s.size()) < maxlen) {
                s += static_cast<char>(k.code);
                cputs(k.as_typed());
            }
            continue;
        }
        int c = k.code;
        if (c == 13) break;
        if (c == 8 || c == 127) {
            if (!s.empty()) {
                s.pop_back();
                cputs("\b \b");
            }
        } else if (c >= 32 && static_cast<int>(s.size()) < maxlen) {
            s += static_cast<char>(c);
            cputs(cp437_show(std::string_view(&s.back(), 1)));
        }
    }
    return s;
}

void console_restore() {
    // Only async-signal-safe calls here: tcgetattr is the terminal test.
    static const char normal[] = "\x1b[0m";
    struct termios t;
    if (!(coloured || line_coloured_console()) || tcgetattr(2, &t) != 0) return;
    io_result w;
    while ((w = sys_write(2, normal, sizeof normal - 1)).n == -1 && w.err == EINTR) {
    }
}

void console_reset(int terminal) {
    con.as_terminal = terminal < 0 ? -1 : terminal ? 1 : 0;
    con.shown_attr.clear();
    coloured = 0;
    con.fore = 7;
    con.back = 0;
    con.blink = false;
    con.cx = con.cy = 1;
    con.message_open = false;
}

void console_message(bool open) {
    con.message_open = open;
}

bool console_message_open() {
    return con.message_open;
}
