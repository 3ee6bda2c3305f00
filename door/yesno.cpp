// Yes/no prompts, in plain text, in colour, or as a RIP dialog with buttons.
#include "door/yesno.h"

#include "door/colour.h"
#include "door/lineinput.h"
#include "door/rip.h"
#include "host/chain.h"
#include "host/text.h"

#include "door/keys.h"
#include "door/line.h"

#include <array>

namespace {

// A question part ends at its first "?"; the prompt adds its own.
std::string_view cut_question(std::string_view s) {
    return s.substr(0, s.find('?'));
}

// Writes one piece of the prompt: yellow for an ANSI caller, plain otherwise.
void piece(const caller& c, std::string_view s) {
    if (c.ansi())
        prt(14, 0, 0, s);
    else
        outstr(s);
}

// The dialog's four text lines: lines 1 to 3 break at a blank once they
// hold 20 characters, and a word that carried a line past 28 moves down.
std::array<std::string, 4> rip_layout(const std::string& text) {
    std::array<std::string, 4> line;
    if (text.empty()) return line;
    size_t cur = 0, x = 1;
    line[0] = text[0];
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (cur < 3 && x >= 20 && c == ' ') {
            size_t blank = line[cur].rfind(' ');
            if (x > 28 && blank != std::string::npos) {
                std::string word = line[cur].substr(blank + 1);
                line[cur].resize(blank);
                line[++cur] = word + " ";
                x = word.size();
            } else {
                ++cur;
                if (i + 1 < text.size()) line[cur] += text[++i];
                x = 1;
            }
            continue;
        }
        line[cur] += c;
        ++x;
    }
    for (size_t k = 0; k < 3; ++k) {
        size_t blank = line[k].rfind(' ');
        if (line[k].size() <= 28 || blank == std::string::npos) continue;
        line[k + 1] = line[k].substr(blank + 1) + " " + line[k + 1];
        line[k].resize(blank);
    }
    return line;
}

// A RIP text line: an empty line is one blank; the last one with text
// carries the "?".
void rip_text(std::string_view cmd, const std::string& text, bool more) {
    outc('\x01');
    outstr(cmd);
    outstr(text.empty() ? " " : text);
    if (!more && !text.empty()) outc('?');
    outc('\r');
}

// What was sent with the answer key: a client in line mode sends "y",
// "yes" or "No" with its line end in one packet, and none of that may
// answer what is asked next. Of the keys waiting already, the rest of the
// word goes when all of it is there (any case), then one line end if one
// comes next; every other key stays, as typed, for the next prompt, so a
// caller who types ahead answers the questions still to come. A key typed
// later is a key as always.
void drop_what_came_with(char answer) {
    std::string_view rest = answer == 'Y' ? "ES" : "O";
    int n = 0;
    for (char c : rest) {
        int k = line_peek(n);
        if (k < 0 || upcase(static_cast<char>(k)) != c) break;
        ++n;
    }
    if (n < static_cast<int>(rest.size())) n = 0;
    if (line_peek(n) == 13) ++n;
    line_skip(n);
}

} // namespace

void trimstr(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

std::string remspace(std::string_view s) {
    std::string out;
    if (s.empty()) return out;
    out += s[0];
    for (size_t i = 1; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
    }
    return out;
}

void ripyn(const caller& c, std::string_view s, std::string_view s1) {
    ripblip(c);
    std::string text = remspace(s) + " " + remspace(s1);
    trimstr(text);
    std::array<std::string, 4> line = rip_layout(text);
    ripcut(c);
    outstr("\x01|1K|1B00000200LK050F000B010300000003000000|1U522JCN6V0000\r");
    outstr("\x01|1B00000206JK000E0000000200000000000000|Y00000100\r");
    outstr("\x01|1U5D2RCC340000<>Yes or No?<>|Y00000100|=00000001|c01|L5B35CD35|c0B\r");
    outstr("\x01|L5B36CD36|c00\r");
    // Line 1 is written as it is, even when empty; "?" when line 2 is empty.
    outstr("\x01|@5W3Y");
    outstr(line[0]);
    if (line[1].empty()) outc('?');
    outc('\r');
    rip_text("|@5W49", line[1], !line[2].empty());
    rip_text("|@5W4K", line[2], !line[3].empty());
    rip_text("|@5W4V", line[3], false);
    outstr("\x01|1K|1B280P0201EA0400000B010300020403000000|Y00000100|1U6B5N280P2H00<>Yes<>Y\r");
    outstr("\x01|1U985N280P2620<>No<>N|#|#|#\r");
}

int yn(const caller& c, std::string_view s, std::string_view s1) {
    s = cut_question(s);
    s1 = cut_question(s1);
    if (c.rip) {
        ripyn(c, s, s1);
    } else {
        std::string s2 = remspace(s), s3 = remspace(s1);
        trimstr(s2);
        trimstr(s3);
        if (s3.empty()) {
            piece(c, s2 + "? ");
        } else if (!s2.empty() && s2.back() == '.') {
            piece(c, s2);
            nl(1);
            piece(c, s3 + "? ");
        } else if (std::string both = s2 + " " + s3 + "? "; both.size() < 79) {
            piece(c, both);
        } else {
            piece(c, s2);
            nl(1);
            piece(c, s3);
            piece(c, "? ");
        }
    }
    key_decoder typed; // no cursor or function key answers
    char answer_key;
    do {
        key k = key_read(typed);
        if (k.hung_up) return yn_hung_up;
        answer_key = k.utf8() ? '\0' : upcase(static_cast<char>(k.code));
    } while (answer_key != 'Y' && answer_key != 'N' && answer_key != 13);
    if (answer_key != 13) drop_what_came_with(answer_key); // Enter is its own line end
    if (c.rip) {
        outstr("!|1K|#|#|#\r\n");
        rippaste(c);
    } else {
        std::string_view answer = answer_key == 'Y' ? "Yes" : "No";
        if (c.ansi())
            prt(12, 0, 0, answer);
        else
            outstr(answer);
        nl(2);
    }
    return answer_key == 'Y' ? 1 : 0;
}
