// Text and file helpers: existence, upper and proper case, numbers typed as
// text, and the host paths with their upper-case fallback under cpath.
#pragma once

#include "host/bbs.h"

#include <span>
#include <string>
#include <string_view>

// 1 when a file matches the DOS path s, 0 otherwise.
int exist(std::string_view s);
// A letter a to z in upper case, A to Z in lower case; any other byte as
// it is (the DOS texts have no other letters that change case).
inline char upcase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
// A to Z in lower case, any other byte as it is.
inline char downcase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
// s in upper case; a static buffer that the next call overwrites.
const char* allcaps(std::string_view s);
// The text in s (up to its NUL) as a name is written: each word's first
// letter a capital, Mc and O' prefixes, and IBM, BBS, WWIV, PC-B, TAG.
void proper(std::span<char> s);
// s with every control byte (0 to 31, and 127) as '?': a name from a host
// file written into a log, a short message or onto the console never
// carries an escape sequence or a line break there.
std::string no_controls(std::string_view s);
// The numeric value of a text: like a conversion to a 32-bit long (blanks,
// sign, digits up to the first other character), low 16 bits taken signed.
int numval(std::string_view s);
// A directory of the configuration as file names are appended to it: one
// that is not empty and does not end in a separator gets one, the kind it
// uses already, else a slash for a config.json's and a backslash for
// CONFIG.DAT's. Empty stays empty: the current directory.
std::string host_dir(const bbs_paths& bbs, std::string_view dir);
// The upper-cased cpath and a backslash (nothing without cpath: the current
// directory), then dir (as host_dir gives it) and file.
std::string fallback_path(const bbs_paths& bbs, std::string_view dir, std::string_view file);
// dir (as host_dir gives it) and file, or the fallback path when no file is
// found there (always, or only when cpath is set, as the caller says). With
// found, also tells whether exist finds a file at the path returned, without
// a second look.
std::string host_path(const bbs_paths& bbs, std::string_view dir, std::string_view file,
                      bool fallback_needs_cpath, bool* found = nullptr);
