// The chain drop file: 32 lines that describe the caller, the line and the
// system, read once at start-up into the caller's value.
#include "host/chain.h"

#include "host/records.h"
#include "host/text.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// The room each line has, in the order of the file: what a line holds is
// one less (its NUL). The program uses lines 1 to 3 (number, alias, real
// name), 11 to 15 (security level, co-sysop and sysop flags, ANSI flag,
// remote flag); the others it reads past.
constexpr size_t room[] = {12, 50, 50, 20, 9, 2,  8,  9, 4, 4, 4, 2, 2, 2, 2, 9,
                           81, 81, 11, 7,  2, 81, 81, 8, 8, 5, 5, 5, 5, 4, 6, 6};
static_assert(std::size(room) == 32);

// Reads one line of room bytes into dst. What does not fit is skipped up to
// the line feed; at the end of the data the line (and every later one) comes
// out empty; a NUL ends the text, as it ends a field. True when the line was
// longer than its room holds.
bool read_line(textstream& f, size_t room_of, std::string& dst) {
    dst.clear();
    bool cut = false;
    for (int temp = f.get(); temp != -1 && temp != '\n'; temp = f.get()) {
        if (dst.size() + 1 < room_of)
            dst += static_cast<char>(temp);
        else
            cut = true;
    }
    dst.resize(strnlen(dst.data(), dst.size()));
    return cut;
}

// A user number read whole: blanks around it, digits only, 1 to 65535;
// anything else is 0, which names no user.
int whole_user_number(std::string_view s, bool cut) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (cut || s.empty() || s.size() > 5) return 0;
    long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= 65535 ? static_cast<int>(n) : 0;
}

} // namespace

std::string_view caller::line(int n) const {
    if (n < 1 || n > static_cast<int>(lines.size())) return {};
    return lines[static_cast<size_t>(n - 1)];
}

bool caller::ansi() const {
    return numval(line(14)) != 0;
}

sh_result readchain(std::string_view s3, int /*alias*/, caller& c) {
    std::string path(s3);
    // Read whole, as a regular file of a drop file's size: a FIFO or a
    // device (/dev/zero) at the path is refused at once, never waited on
    // or read without end.
    std::string bytes;
    sh_result opened = sh_read_whole(path, chain_limit, bytes, sh_stream_wait_ms, usual_wait());
    if (!opened) return opened;
    shstream f = std::make_unique<textstream>(std::move(bytes));

    caller read;
    bool number_cut = false;
    for (size_t i = 0; i < read.lines.size(); ++i) {
        bool cut = read_line(*f, room[i], read.lines[i]);
        if (i == 0) number_cut = cut;
    }
    fsh_close(f);
    read.incom = numval(read.line(15));
    read.usernumber = whole_user_number(read.charusernumber(), number_cut);
    read.usersl = numval(read.line(11));
    c = std::move(read);
    return opened;
}
