// CSV and JSON, a row at a time.
#include "export/csv.h"

#include "export/rows.h"

namespace nuxaexport {

namespace {

// RFC 4180: fields with a comma, a quote or a line break are quoted, quotes
// doubled; records end in CR LF. For a spreadsheet, a text that would start
// with = + - @ TAB or CR (a formula to a spreadsheet) gets a ' first, which
// the spreadsheet shows as text and hides, and is quoted: a spreadsheet that
// reads the ' as a quote of its own (Gnumeric) would otherwise run the text
// on into the next columns up to the next '.
void csv_text(output& out, std::string_view s, const letters& l, bool spreadsheet) {
    bool mark = spreadsheet && !s.empty() && l.risky[static_cast<unsigned char>(s[0])];
    bool quote = mark;
    for (char c : s) quote = quote || l.needs_quotes[static_cast<unsigned char>(c)];
    if (quote) out.put('"');
    if (mark) out.put('\'');
    append(out, s, quote ? l.quoted : l.text);
    if (quote) out.put('"');
}

} // namespace

void csv_head(output& out, const std::vector<size_t>& cols) {
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) out.put(',');
        out.put(columns[cols[i]].name);
    }
    out.put("\r\n");
}

void csv_row(output& out, long index, const nuxarec& r, const std::vector<size_t>& cols,
             const letters& l, bool spreadsheet) {
    row_values v;
    cells(index, r, v);
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) out.put(',');
        size_t c = cols[i];
        if (columns[c].k == kind::number)
            out.number(v[c].n);
        else if (columns[c].k == kind::flag)
            out.put(v[c].s);
        else
            csv_text(out, v[c].s, l, spreadsheet);
    }
    out.put("\r\n");
}

// The keys of the JSON objects, each with what goes before it, indented by
// two as a JSON library writes them.
std::vector<std::string> json_keys(const std::vector<size_t>& cols) {
    std::vector<std::string> k;
    for (size_t i = 0; i < cols.size(); ++i)
        k.push_back(std::string(i ? ",\n" : "") + "    \"" + columns[cols[i]].name + "\": ");
    return k;
}

// One object of the JSON array: numbers as numbers, deleted as true or false.
void json_row(output& out, bool first, long index, const nuxarec& r,
              const std::vector<size_t>& cols, const std::vector<std::string>& keys,
              const letters& l) {
    row_values v;
    cells(index, r, v);
    out.put(first ? "[\n  {\n" : ",\n  {\n");
    for (size_t i = 0; i < cols.size(); ++i) {
        size_t c = cols[i];
        out.put(keys[i]);
        if (columns[c].k == kind::number) {
            out.number(v[c].n);
        } else if (columns[c].k == kind::flag) {
            out.put(v[c].n ? "true" : "false");
        } else {
            out.put('"');
            append(out, v[c].s, l.json);
            out.put('"');
        }
    }
    out.put("\n  }");
}

} // namespace nuxaexport
