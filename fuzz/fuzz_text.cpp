// Fuzz target: the text helpers on arbitrary text. proper, nam and
// remspace keep their promises about what they change, and the RIP
// dialog shows every character of its question on its four lines.
//
// Input: a mode byte (proper, nam, remspace, the RIP dialog), then the
// text; nam takes a 16-bit user number first, the dialog two texts ended
// by a NUL.
#include "fuzz/support.h"

#include "door/line.h"
#include "nuxainfo/nuxainfo.h"

#include <algorithm>
#include <cstring>

namespace {

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string no_blanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

void check_proper(std::string_view text, bool terminated) {
    // Exactly the text's bytes (and a NUL when asked), so that a look past
    // the end of the buffer is caught.
    std::vector<char> buf(text.begin(), text.end());
    if (terminated) buf.push_back('\0');
    std::vector<char> before = buf;
    proper(buf);
    size_t n = before.empty() ? 0 : strnlen(before.data(), before.size());
    for (size_t i = 0; i < buf.size(); ++i) {
        if (i >= n) {
            fuzz_check(buf[i] == before[i], "proper leaves the bytes after the text alone");
        } else {
            fuzz_check(buf[i] == before[i] ||
                           (is_letter(before[i]) && lower(buf[i]) == lower(before[i])),
                       "proper changes only the case of letters");
        }
    }
    // The result depends on the letters only, not on their case: proper
    // of its own result gives the same.
    std::vector<char> again = buf;
    proper(again);
    fuzz_check(again == buf, "proper of a proper text is the same text");
}

void check_nam(fuzz_input& in) {
    unsigned un = in.u16();
    std::string_view name = in.rest();
    userrec u{};
    std::memcpy(u.name, name.data(), std::min(name.size(), sizeof u.name));
    const userrec before = u;
    std::string got = nam(&u, un);
    fuzz_check(std::memcmp(&before, &u, sizeof u) == 0, "nam leaves the record alone");
    size_t n = strnlen(u.name, sizeof u.name);
    std::string suffix = " #" + std::to_string(un);
    fuzz_check(got.size() == n + suffix.size() && got.substr(n) == suffix,
               "nam is the name, a blank, '#' and the number");
    // A control byte or DEL of the stored name is shown as '?', so the name
    // never reaches a log or a screen as a control.
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(u.name[i]);
        bool control = c < 32 || c == 127;
        fuzz_check(control ? got[i] == '?'
                           : got[i] == u.name[i] ||
                                 (is_letter(u.name[i]) && lower(got[i]) == lower(u.name[i])),
                   "nam changes only the case of letters and shows controls as '?'");
    }
}

void check_remspace(std::string_view s) {
    std::string r = remspace(s);
    fuzz_check(r.size() <= s.size(), "remspace never lengthens a text");
    fuzz_check(s.empty() || r[0] == s[0], "remspace keeps the first character");
    fuzz_check(no_blanks(r) == no_blanks(s), "remspace removes blanks only");
    std::string t = r;
    trimstr(t);
    fuzz_check(t.empty() || t.back() != ' ', "trimstr leaves no trailing blank");
    fuzz_check(r.compare(0, t.size(), t) == 0, "trimstr removes from the end only");
}

// The four text lines of the dialog, read back from what was sent.
std::vector<std::string> dialog_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (std::string_view cmd : {"\x01|@5W3Y", "\x01|@5W49", "\x01|@5W4K", "\x01|@5W4V"}) {
        size_t at = out.find(cmd);
        if (at == std::string::npos) return {};
        at += cmd.size();
        lines.push_back(out.substr(at, out.find('\r', at) - at));
    }
    return lines;
}

void check_dialog(fuzz_input& in) {
    std::string s(in.text()), s1(in.text());
    // As the prompt gives them: each part up to its "?".
    s = s.substr(0, s.find('?'));
    s1 = s1.substr(0, s1.find('?'));
    fuzz_output& out = fuzz_capture();
    caller who;
    who.rip = 1;
    ripyn(who, s, s1);
    line_flush();
    std::string text = remspace(s) + " " + remspace(s1);
    trimstr(text);
    // Texts that hold the command bytes themselves cannot be read back.
    if (text.find_first_of("\r\x01") != std::string::npos) return;
    std::vector<std::string> lines = dialog_lines(out.line());
    fuzz_check(lines.size() == 4, "the dialog has four text lines");
    std::string shown;
    for (std::string& l : lines) {
        if (!l.empty() && l.back() == '?') l.pop_back();
        shown += l;
    }
    fuzz_check(no_blanks(shown) == no_blanks(text),
               "the dialog shows every character of the question");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    unsigned mode = in.byte();
    fuzz_reset_globals();
    fuzz_capture();
    switch (mode % 5) {
    case 0:
        check_proper(in.rest(), false);
        break;
    case 1:
        check_proper(in.rest(), true);
        break;
    case 2:
        check_nam(in);
        break;
    case 3:
        check_remspace(in.rest());
        break;
    default:
        check_dialog(in);
        break;
    }
    return 0;
}
