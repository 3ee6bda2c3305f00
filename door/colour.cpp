// Colour output and screen helpers: text to the caller, colours as ANSI
// sequences or on the local console, cursor placement, centring, fields.
#include "door/colour.h"

#include "door/console.h"
#include "door/line.h"
#include "platform/cp437.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// PC hue (low three bits of a colour number) to the ANSI colour digit.
constexpr char ansi_digit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// One formatted result holds at most 511 characters, as the work buffer.
constexpr size_t work_size = 512;

// Appends s in the colours as ANSI sequences, the attributes reset behind it,
// to out.
void ansi_into(std::string& out, int fore, int back, int blink, std::string_view s) {
    if (fore < 0 || fore > 15 || back < 0 || back > 7 || blink < 0 || blink > 1) return;
    std::string fg = std::string("3") + ansi_digit[fore & 7];
    std::string bg = std::string("4") + ansi_digit[back];
    std::string lead, trail;
    if (back == 0) {
        lead = "0";
        if (fore >= 8) lead += ";1";
        if (blink) lead += ";5";
        if (fore != 7 && fore != 15) lead += ";" + fg;
        trail = "\x1b[0m";
    } else {
        if (fore < 8)
            lead = blink ? "0;5;" : "0;";
        else if (!blink)
            lead = "1;";
        else
            lead = fore == 8 ? "1;5;" : "0;1;5;";
        lead += fg + ";" + bg;
        trail = "\x1b[40m\x1b[" + bg + "m\x1b[0m";
    }
    // The whole result fits the work buffer: the text gives way, the trailer
    // that restores the attributes never does.
    size_t room = work_size - 1 - (lead.size() + 3) - trail.size();
    std::string_view text = s.substr(0, std::min(s.size(), room));
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    out += "\x1b[";
    out += lead;
    out += 'm';
    out += text;
    out += trail;
}

void get_ansi(int fore, int back, int blink, std::string_view s) {
    std::string out;
    ansi_into(out, fore, back, blink, s);
    outstr(out);
}

// s in the colours on the local console, the colours put back behind it;
// a stored text as the console may show it.
void console_text(int fore, int back, int blink, std::string_view s, bool stored = false) {
    textcolor(blink ? fore + 128 : fore);
    textbackground(back);
    s = s.substr(0, std::min(s.find('\0'), s.size()));
    if (stored) {
        std::string shown;
        cp437_stored_into(shown, s, screen_utf8(), console_is_terminal());
        cputs(shown);
    } else {
        cputs(cp437_show(s));
    }
    console_message(true);
    textcolor(7);
    textbackground(0);
}

// A stored text as the caller's line (or the local terminal) may show it,
// in the bytes that go out as they are.
std::string line_form(std::string_view s) {
    return cp437_stored(s.substr(0, std::min(s.find('\0'), s.size())), screen_utf8(),
                        screen_local_terminal());
}

// What nl does after its line ends.
void end_console_line(int i) {
    if (i > 0 && console_message_open() && wherex() != 1 && line_console_apart()) cputs("\r\n");
    console_message(false);
}

} // namespace

int ansi_ok() {
    return (getenv("ANSI") || getenv("BBS")) ? 1 : 0;
}

void add_env() {
    setenv("ANSI", "ENABLED", 1);
}

void outc(char c) {
    // On a local UTF-8 terminal a DOS letter is shown as its character; a
    // caller's line gets the byte as stored.
    if (screen_utf8() && static_cast<unsigned char>(c) >= 0x80)
        line_write(cp437_show(std::string_view(&c, 1)));
    else
        line_put(c);
}

void outstr(std::string_view s) {
    s = s.substr(0, std::min(s.find('\0'), s.size()));
    if (!screen_utf8()) {
        line_write(s); // every byte as stored, at once
        return;
    }
    for (char c : s) outc(c);
}

void outs(const char* fmt, ...) {
    char buf[work_size];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    outstr(buf);
}

void nl(int i) {
    for (int k = 0; k < i; ++k) line_write("\r\n");
    // A message that prt showed on a local console of its own ends its line
    // there too, so that two messages never run together on the sysop's
    // screen.
    end_console_line(i);
}

void goxy(int x, int y) {
    if (ansi_ok())
        outs("\x1b[%d;%dH", y, x);
    else
        gotoxy(x, y);
}

int center(std::string_view s) {
    auto len = static_cast<std::int16_t>(s.size() > 32767 ? 32767 : s.size());
    return static_cast<std::int16_t>(80 - len) / 2;
}

void prt(int fore, int back, int blink, std::string_view s) {
    if (ansi_ok()) {
        get_ansi(fore, back, blink, s);
        return;
    }
    console_text(fore, back, blink, s);
}

void prt_stored(int fore, int back, int blink, std::string_view s) {
    if (ansi_ok()) {
        // Already in the screen's bytes: written as they are.
        std::string out;
        ansi_into(out, fore, back, blink, line_form(s));
        line_write(out);
        return;
    }
    console_text(fore, back, blink, s, true);
}

void prt_line_stored(bool ansi, int fore, std::string_view s) {
    if (ansi) {
        std::string out;
        ansi_into(out, fore, 0, 0, line_form(s));
        out += "\r\n";
        line_write(out);
    } else {
        console_text(fore, 0, 0, s, true);
        line_write("\r\n");
    }
    end_console_line(1);
}

void console_line(int fore, std::string_view s) {
    textcolor(fore);
    cputs(std::string(s) + "\r\n");
    textcolor(7);
}

void prt_line(bool ansi, int fore, std::string_view s) {
    if (ansi) {
        std::string out;
        ansi_into(out, fore, 0, 0, s);
        out += "\r\n";
        outstr(out);
    } else {
        console_text(fore, 0, 0, s);
        line_write("\r\n");
    }
    end_console_line(1);
}

void mpl(int i) {
    if (ansi_ok()) {
        outs("\x1b[1;37;44m");
        for (int k = 0; k < i; ++k) outs(" ");
        outs("\x1b[%dD", i);
        return;
    }
    int x = wherex(), y = wherey();
    textbackground(1);
    textcolor(15);
    for (int k = 0; k < i; ++k) cprintf(" ");
    textbackground(0);
    textcolor(7);
    goxy(x, y);
}
