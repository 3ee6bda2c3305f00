// The DOS character set (CP437) against Unicode: what a byte of the BBS's
// texts shows, which byte stands for a character typed on a UTF-8
// terminal, and whether this run's screen shows text as UTF-8.
#pragma once

#include <string>
#include <string_view>

// The character that byte b (0x80 to 0xFF) shows.
char32_t cp437_char(unsigned char b);

// The glyph the DOS screen shows for a control byte (0 to 31, and 127):
// a smiling face for 1, a note for 13, an arrow for 27 (ESC), a house for
// 127; byte 0 shows as a blank. 0 for any other byte.
char32_t cp437_control(unsigned char b);

// The byte 0x80 to 0xFF that shows c, or -1 when none does. The bytes
// below 0x80 are never given: there a character of the DOS screen's
// glyphs (a smiling face, a house) would be a control key or Backspace.
int cp437_byte(char32_t c);

// c as UTF-8.
std::string utf8(char32_t c);

// True when standard output's terminal (fd) takes UTF-8: it is a terminal
// and the locale's character set (LC_CTYPE from the environment) is UTF-8.
// The process's own locale is left as it was.
bool utf8_terminal(int fd);

// Whether text goes to the screen as UTF-8 (set once at start-up for a
// local run on a UTF-8 terminal); off by default, and then text goes out as
// its CP437 bytes.
void screen_utf8(bool on);
bool screen_utf8();

// Whether text goes to a local terminal that is neither UTF-8 nor a
// caller's line (a sysop's shell in the C locale, say): there the bytes 0x80
// to 0x9F, CP437 letters, would be taken for 8-bit controls (0x9B is CSI,
// 0x9D OSC). Set once at start-up, off by default.
void screen_local_terminal(bool on);
bool screen_local_terminal();

// A stored text (an answer, a name from a host file) as a screen may show
// it, never as a control: on a UTF-8 screen every byte as the character
// CP437 has for it (a control byte as its glyph, 27 as an arrow); on any
// other, a control byte (0 to 31, 127) as '?', and the letters 0x80 to
// 0x9F as '?' too where on_terminal says the text goes to a local terminal
// that is neither UTF-8 nor a caller's line; any other byte as stored (a
// caller's line gets CP437).
std::string cp437_stored(std::string_view s, bool utf8, bool on_terminal);
// The same into out (its old content replaced), for a caller that keeps one
// buffer for many texts.
void cp437_stored_into(std::string& out, std::string_view s, bool utf8, bool on_terminal);

// s as the screen shows it: with screen_utf8, every byte from 0x80 up as
// its character in UTF-8; otherwise s itself. Bytes below 0x80 (text,
// escape sequences, RIP lines) are never changed.
std::string cp437_show(std::string_view s);
