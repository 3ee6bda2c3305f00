// Line input: single keys from the caller, and a line editor with echo,
// upper-casing, erase keys and terminal escape sequences swallowed.
#pragma once

#include "host/chain.h"

#include <span>

// The caller's next key (0 to 255), waiting for it; line_gone when the
// caller hung up.
int getkey();
// A line of at most maxlen characters (never more than s holds with its NUL)
// into s, echoed; upper-cased unless lc. Backspace (8 or 127) erases one,
// Ctrl-U and Ctrl-X the line, Ctrl-W a word; terminal escape sequences are
// swallowed; Enter ends it, with a line end echoed when crend. False when
// the caller hung up instead: nothing more is sent, and s (what was typed so
// far) is no answer.
[[nodiscard]] bool input1(std::span<char> s, int maxlen, int lc, int crend);
// input1 in upper case with a line end, in the field colours of an ANSI
// caller c; false when the caller hung up.
[[nodiscard]] bool input(const caller& c, std::span<char> s, int len);
