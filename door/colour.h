// Colour output and screen helpers: text to the caller, colours as ANSI
// sequences or on the local console, cursor placement, centring, fields.
#pragma once

#include <string_view>

// Colours: PC numbers, fore 0 to 15, back 0 to 7, blink 0 or 1. With ANSI
// they go to the caller as escape sequences, otherwise to the local console.

// 1 when the ANSI or BBS variable is set: the terminal speaks ANSI.
int ansi_ok();
// Sets the ANSI variable, so that ansi_ok is 1 from now on.
void add_env();
// One character, or a text up to its first NUL, to the caller.
void outc(char c);
void outstr(std::string_view s);
// A printf-formatted text of at most 511 characters to the caller.
void outs(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// i line ends (CR LF).
void nl(int i);
// Moves the cursor to column x, row y (1-based).
void goxy(int x, int y);
// The column before a text of s's length centred on 80 columns.
int center(std::string_view s);
// s in the colours given, the attributes reset behind it.
void prt(int fore, int back, int blink, std::string_view s);
// prt(fore, 0, 0, s) and nl(1), for a run that shows many lines: ansi is
// ansi_ok() as the caller took it once, and the line goes to the caller's
// queue in one piece.
void prt_line(bool ansi, int fore, std::string_view s);
// prt for a stored text (an answer, a name from a host file): never sent
// as a control, however it is stored (see cp437_stored): on the caller's
// line or the local terminal as the screen may show it, and on the local
// console as that may.
void prt_stored(int fore, int back, int blink, std::string_view s);
// prt_line for a line that holds stored text, shown as prt_stored shows it.
void prt_line_stored(bool ansi, int fore, std::string_view s);

// s and a line end on the local console alone, in colour fore: a quiet
// run's failures, which go to standard error only.
void console_line(int fore, std::string_view s);
// An input field of i blanks in white on blue, the cursor left at its start.
void mpl(int i);
