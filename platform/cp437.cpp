// CP437, the DOS screen's characters, and UTF-8: one table both ways.
#include "platform/cp437.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <unistd.h>

namespace {

// The characters of bytes 0x80 to 0xFF, in byte order.
constexpr char32_t high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The glyphs of the control bytes 0 to 31 on the DOS screen.
constexpr char32_t low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Of the conversions here only cp437_show reads this flag; cp437_stored and cp437_stored_into go
// by the arguments their caller passes.
bool utf8_screen = false;
bool plain_terminal = false;

} // namespace

// A byte below 0x80 comes back as its own code, so a control byte stays a control here;
// cp437_control gives its glyph.
char32_t cp437_char(unsigned char b) {
    return b < 0x80 ? b : high[b - 0x80];
}

char32_t cp437_control(unsigned char b) {
    // Entry 0 of the table is a space, not 0, so a result of 0 can only mean that b is no control
    // byte.
    if (b < 32) return low[b];
    return b == 127 ? 0x2302 : 0;
}

// A linear search whose index is the byte's offset from 0x80: 0x00E9 stands at index 2, so it
// gives 0x82.
int cp437_byte(char32_t c) {
    for (int i = 0; i < 128; ++i)
        if (high[i] == c) return 0x80 + i;
    return -1;
}

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x2502, a box-drawing line, becomes E2 94 82.
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

bool utf8_terminal(int fd) {
    if (!isatty(fd)) return false;
    // The environment's character set is asked for and the C locale put
    // back: nothing else in the program may start reading bytes as UTF-8.
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    // Copied because the next setlocale call may overwrite the string that old points to.
    std::string keep = old ? old : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "")) {
        const char* set = nl_langinfo(CODESET);
        // Must run before the old locale is put back, since nl_langinfo answers for the locale in
        // force. If the environment's locale cannot be set, the answer stays false.
        utf8 = set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, keep.c_str());
    return utf8;
}

void screen_utf8(bool on) {
    utf8_screen = on;
}

bool screen_utf8() {
    return utf8_screen;
}

void screen_local_terminal(bool on) {
    plain_terminal = on;
}

bool screen_local_terminal() {
    return plain_terminal;
}

// s must not view out's own text, which is cleared before s is read. The reserve is only a first
// guess: in UTF-8 one stored byte can take three.
void cp437_stored_into(std::string& out, std::string_view s, bool utf8_out, bool on_terminal) {
    out.clear();
    out.reserve(s.size());
    // Printable ASCII, most of any text, stays as it is: copied as runs.
    auto plain = [](unsigned char b) { return b >= 32 && b < 127; };
    // Each pass copies a run of plain bytes, then converts the one byte that ended it. For the
    // bytes 61 62 1B 63 the first pass copies two and converts 1B, and the second starts at index
    // 3, copies 63 and leaves at the break.
    for (size_t i = 0; i < s.size();) {
        size_t run = i;
        while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
        out.append(s.data() + i, run - i);
        if (run == s.size()) break;
        char c = s[run];
        i = run + 1;
        auto b = static_cast<unsigned char>(c);
        bool control = b < 32 || b == 127;
        // UTF-8 output is decided first, so on_terminal matters only without it. Byte 0x9B becomes
        // U+00A2 (C2 A2) in UTF-8, '?' on a local terminal and stays 0x9B otherwise; byte 27
        // becomes U+2190 or '?', never itself.
        if (utf8_out && (control || b >= 0x80))
            out += utf8(control ? cp437_control(b) : high[b - 0x80]);
        else if (control || (on_terminal && b >= 0x80 && b <= 0x9F))
            out += '?';
        else
            out += c;
    }
}

std::string cp437_stored(std::string_view s, bool utf8_out, bool on_terminal) {
    std::string out;
    cp437_stored_into(out, s, utf8_out, on_terminal);
    return out;
}

// Unlike cp437_stored, this lets control bytes through. Convert a text only once: 0x82 becomes C3
// A9, and a second pass would turn each of those two bytes into a character of its own.
std::string cp437_show(std::string_view s) {
    if (!utf8_screen) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Where char is signed, 0x82 would be negative without the cast and pass the test below as
        // ASCII.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            out += utf8(high[b - 0x80]);
    }
    return out;
}
