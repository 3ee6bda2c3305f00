// The table: aligned columns, cut to a terminal's width.
#include "export/table.h"

#include "export/rows.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace nuxaexport {

namespace {

// Columns a shown text takes: UTF-8 characters, or bytes when raw.
size_t width(std::string_view s, bool raw) {
    if (raw) return s.size();
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The text cut to at most w columns, the cut marked in its last column.
std::string cut(const std::string& s, size_t w, bool raw) {
    if (width(s, raw) <= w) return s;
    if (w == 0) return "";
    size_t keep = w - 1, cols = 0, at = 0;
    for (; at < s.size(); ++at) {
        bool starts = raw || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
        if (starts && cols++ == keep) break;
    }
    return s.substr(0, at) + (raw ? "~" : "…");
}

size_t digits_of(long n) {
    char b[24];
    return static_cast<size_t>(std::to_chars(b, b + sizeof b, n).ptr - b);
}

// Below a table that leaves columns out, which they are and how to see
// them, in lines of at most limit columns.
void tell_left_out(output& out, const std::vector<size_t>& cols, size_t limit) {
    std::string text = "Not shown:";
    bool first = true;
    for (size_t c = 0; c < record_columns; ++c) {
        if (std::find(cols.begin(), cols.end(), c) != cols.end()) continue;
        text += first ? " " : ", ";
        text += columns[c].name;
        first = false;
    }
    if (first) return;
    text += ". --columns all shows every column, --columns LIST (names as above, with "
            "commas) chooses them; --csv and --json have them all.";
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string_view word(text.data() + at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > limit) {
            out.put(line);
            out.put('\n');
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        at = end + 1;
    }
    if (!line.empty()) {
        out.put(line);
        out.put('\n');
    }
}

} // namespace

// Columns of the terminal when standard output is one; 0 for no limit.
size_t terminal_columns() {
    if (!isatty(STDOUT_FILENO)) return 0;
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* c = std::getenv("COLUMNS"); c && std::atoi(c) > 0)
        return static_cast<size_t>(std::atoi(c));
    return 80;
}

// Aligned columns, two blanks apart, numbers to the right. On a terminal
// that is too narrow the widest texts give way first, down to a few
// characters each, then the gaps shrink to one blank; numbers are never cut.
// What is still too long is cut at the edge: a row never wraps. The file is
// read twice: once for the widths, once for the rows.
int print_table(const options& o, answer_blocks& file, const letters& l, output& out,
                const std::vector<size_t>& cols, bool left_out) {
    const size_t n = cols.size();
    std::vector<size_t> w(n), least(n);
    std::vector<bool> numeric(n);
    for (size_t i = 0; i < n; ++i) w[i] = std::strlen(columns[cols[i]].name);
    auto text_width = [&](std::string_view s) {
        size_t width = 0;
        for (char ch : s) width += l.columns[static_cast<unsigned char>(ch)];
        return width;
    };
    const long from = first_wanted(o, file.records());
    row_values v;
    bool any = false;
    bool read = file.scan(from, [&](long index, const nuxarec& r) {
        if (!wanted(o, r)) return true;
        any = true;
        cells(index, r, v);
        for (size_t i = 0; i < n; ++i) {
            size_t c = cols[i];
            bool num = columns[c].k == kind::number;
            size_t cw = num ? digits_of(v[c].n) : text_width(v[c].s);
            w[i] = std::max(w[i], cw);
            if (num) least[i] = std::max(least[i], cw);
        }
        return true;
    });
    if (!read) return trouble;
    // The kinds of the columns, as the rows show them; a table without
    // rows has none.
    for (size_t i = 0; i < n && any; ++i) numeric[i] = columns[cols[i]].k == kind::number;
    constexpr size_t narrowest = 4;
    for (size_t i = 0; i < n; ++i)
        least[i] = numeric[i] ? std::max<size_t>(least[i], 3) : std::min(w[i], narrowest);

    size_t limit = terminal_columns();
    size_t gap = 2;
    auto squeeze = [&] {
        for (;;) {
            size_t total = gap * (n - 1);
            for (size_t x : w) total += x;
            if (total <= limit) return true;
            size_t widest = n;
            for (size_t i = 0; i < w.size(); ++i)
                if (w[i] > least[i] && (widest == n || w[i] > w[widest])) widest = i;
            if (widest == n) return false;
            --w[widest];
        }
    };
    if (std::vector<size_t> natural = w; limit > 0 && !squeeze()) {
        w = natural;
        gap = 1;
        squeeze();
    }
    std::string line;
    auto emit = [&](const std::vector<std::string>& cellv, bool right_numbers) {
        line.clear();
        for (size_t i = 0; i < cellv.size(); ++i) {
            const std::string* cell = &cellv[i];
            std::string shortened;
            size_t vw = width(*cell, o.raw);
            if (vw > w[i]) {
                shortened = cut(*cell, w[i], o.raw);
                cell = &shortened;
                vw = width(shortened, o.raw);
            }
            bool right = right_numbers && numeric[i];
            if (right) line.append(w[i] - vw, ' ');
            line += *cell;
            if (!right) line.append(w[i] - vw, ' ');
            if (i + 1 < cellv.size()) line.append(gap, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (limit > 0 && width(line, o.raw) > limit) line = cut(line, limit, o.raw);
        line += '\n';
        out.put(line);
    };
    std::vector<std::string> shown(n);
    for (size_t i = 0; i < n; ++i) shown[i] = columns[cols[i]].name;
    emit(shown, false);
    for (size_t i = 0; i < n; ++i) shown[i] = std::string(w[i], '-');
    emit(shown, false);
    read = file.scan(from, [&](long index, const nuxarec& r) {
        if (!wanted(o, r)) return true;
        cells(index, r, v);
        for (size_t i = 0; i < n; ++i) {
            size_t c = cols[i];
            shown[i].clear();
            if (columns[c].k == kind::number)
                shown[i] = std::to_string(v[c].n);
            else if (columns[c].k == kind::flag)
                shown[i] = v[c].s;
            else
                append(shown[i], v[c].s, l.shown);
        }
        emit(shown, true);
        return !out.failed();
    });
    if (read && left_out) tell_left_out(out, cols, limit);
    return read ? done : trouble;
}

} // namespace nuxaexport
