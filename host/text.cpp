// Text and file helpers: existence, upper and proper case, numbers typed as
// text, and the host paths with their upper-case fallback under cpath.
#include "host/text.h"

#include "host/hostconfig.h"
#include "host/records.h"

#include "platform/dosfile.h"

#include <climits>
#include <cstdint>

namespace {

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

// Upper-cases n characters at p when they spell `word` (in lower case).
bool special(char* s, size_t len, size_t p, std::string_view word, size_t n) {
    if (p + word.size() > len || std::string_view(s + p, word.size()) != word) return false;
    for (size_t i = 0; i < n; ++i) s[p + i] = upcase(s[p + i]);
    return true;
}

} // namespace

int exist(std::string_view s) {
    return dos_findfirst(s) ? 1 : 0;
}

const char* allcaps(std::string_view s) {
    static std::string buf;
    buf.assign(s);
    for (char& c : buf) c = upcase(c);
    return buf.c_str();
}

void proper(std::span<char> buf) {
    if (buf.empty()) return; // no text at all, and no pointer to measure one
    char* s = buf.data();
    size_t n = strnlen(s, buf.size());
    for (size_t i = 0; i < n; ++i) s[i] = downcase(s[i]);
    if (n == 0) return;
    s[0] = upcase(s[0]);
    for (size_t p = 1; p < n; ++p) {
        if (!((s[p] == ' ' || s[p] == '-') && p + 1 < n && is_lower(s[p + 1]))) continue;
        ++p;
        // Mc and O' prefixes: the prefix and the letter behind it.
        if (p + 1 < n && ((s[p] == 'm' && s[p + 1] == 'c') || (s[p] == 'o' && s[p + 1] == '\''))) {
            s[p] = upcase(s[p]);
            p += 2;
            if (p >= n) break;
            s[p] = upcase(s[p]);
        }
        // Words that are written in capitals; p ends on their last letter.
        if (special(s, n, p, "ibm", 3)) p += 2;
        if (special(s, n, p, "bbs", 3)) p += 2;
        if (special(s, n, p, "wwiv", 4)) p += 3;
        if (special(s, n, p, "pc-b", 4)) p += 3;
        if (special(s, n, p, "tag ", 2)) p += 2;
        s[p] = upcase(s[p]);
    }
}

std::string no_controls(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return out;
}

int numval(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // A 32-bit long saturates on overflow, as the standard conversion does.
    std::int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > std::int64_t(INT32_MAX) + 1) v = std::int64_t(INT32_MAX) + 1;
    }
    std::int64_t r = neg ? -v : (v > INT32_MAX ? INT32_MAX : v);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(r & 0xFFFF));
}

std::string host_dir(const bbs_paths& bbs, std::string_view dir) {
    std::string d(dir);
    if (d.empty() || d.back() == '\\' || d.back() == '/') return d;
    size_t last = d.find_last_of("\\/");
    if (last != std::string::npos)
        d += d[last];
    else
        d += bbs.from == config_source::config_json ? '/' : '\\';
    return d;
}

std::string fallback_path(const bbs_paths& bbs, std::string_view dir, std::string_view file) {
    // Without /C the base is the current directory, never the root.
    std::string p;
    if (!bbs.cpath.empty()) {
        p = allcaps(bbs.cpath);
        p += '\\';
    }
    p += host_dir(bbs, dir);
    p += file;
    return p;
}

std::string host_path(const bbs_paths& bbs, std::string_view dir, std::string_view file,
                      bool fallback_needs_cpath, bool* found) {
    std::string p = host_dir(bbs, dir) + std::string(file);
    bool there = exist(p) != 0;
    if (!there && (!fallback_needs_cpath || !bbs.cpath.empty())) {
        p = fallback_path(bbs, dir, file);
        if (found) there = exist(p) != 0;
    }
    if (found) *found = there;
    return p;
}
