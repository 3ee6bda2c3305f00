// How nuxaexport writes: standard output through one buffer, and the bytes
// each of the 256 DOS bytes becomes in each form the tool writes.
#pragma once

#include "platform/cp437.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace nuxaexport {

// Standard output through one buffer that is written when it fills and at
// the end. A write that fails is kept (and nothing more is written), for
// the run to stop at its next look and tell the system's reason.
class output {
  public:
    void put(std::string_view t) {
        while (t.size() > size) { // more than the buffer holds: in pieces
            put(t.substr(0, size));
            t.remove_prefix(size);
        }
        char* p = room(t.size());
        std::memcpy(p, t.data(), t.size());
        used_ += t.size();
    }
    void put(char c) {
        if (used_ == size) drain();
        buf_[used_++] = c;
    }
    void number(long n) {
        char* p = room(24);
        used_ = static_cast<size_t>(std::to_chars(p, p + 24, n).ptr - buf_.get());
    }
    // Room for n more bytes at the end of what is buffered (n at most the
    // buffer's size), to be written at the pointer and then handed back by
    // filled(end).
    char* room(size_t n) {
        if (used_ + n > size) drain();
        return buf_.get() + used_;
    }
    void filled(const char* end) { used_ = static_cast<size_t>(end - buf_.get()); }
    bool failed() const { return err_ != 0; }
    // Writes what is buffered; the system's error number of a failed write,
    // or 0.
    int finish() {
        drain();
        return err_;
    }

  private:
    static constexpr size_t size = 1 << 16;
    void drain() {
        const char* p = buf_.get();
        size_t left = used_;
        while (left > 0 && err_ == 0) {
            ssize_t w = ::write(STDOUT_FILENO, p, left);
            if (w < 0) {
                if (errno != EINTR) err_ = errno;
                continue;
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
        used_ = 0;
    }
    std::unique_ptr<char[]> buf_ = std::make_unique<char[]>(size);
    size_t used_ = 0;
    int err_ = 0;
};

// What one DOS byte becomes in a form the tool writes (at most 6 bytes, a
// JSON \u escape): copied 8 bytes at a time, of which n count.
struct glyph {
    char s[7] = {};
    unsigned char n = 0;
    void add(std::string_view t) {
        for (char c : t)
            if (n < sizeof s) s[n++] = c;
    }
};
static_assert(sizeof(glyph) == 8);
using glyphs = std::array<glyph, 256>;

// The bytes of a text in each form the tool writes it, for each of the 256
// DOS bytes: CP437 has one character for every byte, so a text is written
// byte by byte from these tables, built once (with --raw, from the bytes
// themselves).
//
// The table never sends a control byte: what the DOS screen shows for bytes
// 1 to 31 and 127 (a line break or an escape in an answer is never one on
// the sysop's terminal), or '.' with --raw. CSV written to a terminal does
// the same: each control byte as its glyph (as '?' with --raw); to a file
// or a pipe the bytes stay as they are. With --raw on a terminal the bytes
// 0x80 to 0x9F, CP437 letters that a terminal would take for 8-bit
// controls, are shown as '.' in the table and '?' in CSV.
class letters {
  public:
    letters(bool raw, bool terminal) {
        for (unsigned b = 0; b < 256; ++b) {
            auto byte = static_cast<unsigned char>(b);
            std::string u =
                raw || b < 0x80 ? std::string(1, static_cast<char>(b)) : utf8(cp437_char(byte));
            bool control = b < 32 || b == 127;
            bool c1 = raw && b >= 0x80 && b <= 0x9F;
            std::string t = u; // CSV's form of the byte
            if (terminal && control) t = raw ? "?" : utf8(cp437_control(byte));
            if (terminal && c1) t = "?";
            text[b].add(t);
            for (char c : t) {
                std::string_view one(&c, 1);
                quoted[b].add(c == '"' ? "\"\"" : one);
                if (c == ',' || c == '"' || c == '\r' || c == '\n') needs_quotes[b] = true;
            }
            for (char c : u) {
                auto x = static_cast<unsigned char>(c);
                std::string_view one(&c, 1);
                json[b].add(json_escaped(x));
                if (raw)
                    shown[b].add(x < 32 || x == 127 || (terminal && c1) ? "." : one);
                else if (x < 32 || x == 127)
                    shown[b].add(utf8(cp437_control(x)));
                else
                    shown[b].add(one);
                if (raw || (x & 0xC0) != 0x80) ++columns[b];
            }
            char first = t.empty() ? '\0' : t[0];
            risky[b] = first == '=' || first == '+' || first == '-' || first == '@' ||
                       first == '\t' || first == '\r';
        }
    }

    glyphs text, quoted, json, shown;
    std::array<bool, 256> needs_quotes{}, risky{};
    std::array<unsigned char, 256> columns{};

  private:
    // A byte of UTF-8 text inside a JSON string: quote, backslash and the
    // control characters escaped, everything else as it is.
    static std::string json_escaped(unsigned char x) {
        switch (x) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            break;
        }
        if (x < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", x);
            return u;
        }
        return std::string(1, static_cast<char>(x));
    }
};

// Puts the text s as table t has it at p, which has room for a whole glyph
// per byte; the end of what was put.

inline char* put_glyphs(char* p, std::string_view s, const glyphs& t) {
    for (char c : s) {
        const glyph& g = t[static_cast<unsigned char>(c)];
        std::memcpy(p, &g, sizeof g);
        p += g.n;
    }
    return p;
}

// Writes the text s as table t has it.
inline void append(output& out, std::string_view s, const glyphs& t) {
    out.filled(put_glyphs(out.room(s.size() * sizeof(glyph)), s, t));
}

// Appends the text s as table t has it.
inline void append(std::string& out, std::string_view s, const glyphs& t) {
    size_t at = out.size();
    out.resize(at + s.size() * sizeof(glyph));
    char* end = put_glyphs(out.data() + at, s, t);
    out.resize(static_cast<size_t>(end - out.data()));
}

} // namespace nuxaexport
