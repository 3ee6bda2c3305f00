// Yes/no prompts, in plain text, in colour, or as a RIP dialog with buttons.
#pragma once

#include "host/chain.h"

#include <string>
#include <string_view>

// Asks caller c the question s and s1 (the RIP dialog when their terminal
// speaks RIP, in colour when they are an ANSI caller) and waits for Y, N
// or Enter; 1 for Y, 0 otherwise, the answer shown. yn_hung_up when the
// caller hung up instead (nothing more is sent): test for it before the
// answer.
inline constexpr int yn_hung_up = -1;
[[nodiscard]] int yn(const caller& c, std::string_view s, std::string_view s1);
// The RIP yes/no dialog with the question laid out on up to four lines.
void ripyn(const caller& c, std::string_view s, std::string_view s1);
// Removes the blanks at the end of s.
void trimstr(std::string& s);
// s with each run of two blanks made one (the first character kept).
std::string remspace(std::string_view s);
