// The DOS character set (CP437) against Unicode: what a byte of the BBS's
// texts shows, which byte stands for a character typed on a UTF-8
// terminal, and whether this run's screen shows text as UTF-8.
#pragma once

#include <string>
#include <string_view>

// The character that byte b (0x80 to 0xFF) shows.
char32_t cp437_char(unsigned char b);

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

// s as the screen shows it: with screen_utf8, every byte from 0x80 up as
// its character in UTF-8; otherwise s itself. Bytes below 0x80 (text,
// escape sequences, RIP lines) are never changed.
std::string cp437_show(std::string_view s);
