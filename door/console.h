// The local console: the sysop's own screen, kept on standard error. It has
// the PC text attributes (16 foreground colours, +128 blinks, 8 backgrounds),
// a cursor counted from 1 on an 80 by 25 screen, and a small line editor.
// Its output is queued with the caller's and sent at the same flush points
// (line_flush); it reaches standard output only when that is the same
// terminal or file as standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

void textcolor(int c);
void textbackground(int c);
void cputs(std::string_view s);
void cprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void clrscr();
void gotoxy(int x, int y);
int wherex();
int wherey();

// Reads a line of at most maxlen characters from the keyboard, echoed on the
// console, with backspace; ends with Enter. Returns the text as typed, or
// nothing when the caller hung up.
std::optional<std::string> cgets(int maxlen);

// True when the local console is a terminal (standard error, unless a test
// says otherwise).
bool console_is_terminal();

// Sets the local console back to normal colours when it is a terminal that
// got a colour: from the console, or from the caller's line when the two are
// one terminal. Safe inside a signal handler; called on
// every way out.
void console_restore();

// Whether the last thing prt showed went to the local console with no line
// end since: nl then ends the console's line as well.
void console_message(bool open);
bool console_message_open();
// The console as at start: normal colours, the cursor home, and its output
// taken for a terminal's (1), not (0), or as isatty finds standard error
// (-1). A test that sends it to another descriptor says which it stands for.
void console_reset(int terminal);
