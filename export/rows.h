// The columns of an answer record, and a record as a row of their cells:
// every form nuxaexport writes takes its values from these.
#pragma once

#include "host/answerfile.h"
#include "host/records.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace nuxaexport {

// The columns, in the order of the record; "deleted" only with --all. chars:
// the most characters a cell can hold (a spreadsheet's column is made that
// wide, up to a limit).
enum class kind { number, text, flag };
struct column {
    const char* name;
    kind k;
    int chars;
};
inline constexpr column columns[] = {
    {"record", kind::number, 8}, {"alias", kind::text, 30},      {"name", kind::text, 20},
    {"number", kind::number, 6}, {"occupation", kind::text, 30}, {"sysop", kind::text, 1},
    {"bbsname", kind::text, 30}, {"bbsphone", kind::text, 12},   {"law", kind::text, 1},
    {"nuxa1", kind::text, 76},   {"nuxa2", kind::text, 76},      {"nuxa3", kind::text, 76},
    {"sl", kind::number, 3},     {"dsl", kind::number, 3},       {"deleted", kind::flag, 1}};
inline constexpr size_t record_columns = 14; // without "deleted"
inline constexpr size_t deleted_column = record_columns;

// The columns a sysop scans first, which the table shows on a terminal
// unless --columns chooses others.
inline constexpr size_t first_columns[] = {0, 1, 4, 5, 6, 8};

// The column of that name, or none.
inline std::optional<size_t> column_named(std::string_view name) {
    for (size_t c = 0; c < std::size(columns); ++c)
        if (name == columns[c].name) return c;
    return {};
}

// One cell of a record: a number, or a text (its bytes up to the NUL, or the
// whole field when it has none, as the reader shows it).
struct value {
    long n = 0;
    std::string_view s;
};

// The record's cells in column order; a one-letter answer is a text of one
// letter, or none for a NUL; deleted is 1 and "Y" for a deleted record, 0
// and "N" for a live one.
using row_values = std::array<value, std::size(columns)>;
inline void cells(long index, const nuxarec& r, row_values& v) {
    auto single = [](const char& c) { return c ? std::string_view(&c, 1) : std::string_view(); };
    v[0].n = index;
    v[1].s = gettext(r.alias);
    v[2].s = gettext(r.name);
    v[3].n = r.number;
    v[4].s = gettext(r.occupation);
    v[5].s = single(r.sysop);
    v[6].s = gettext(r.bbsname);
    v[7].s = gettext(r.bbsphone);
    v[8].s = single(r.law);
    v[9].s = gettext(r.nuxa1);
    v[10].s = gettext(r.nuxa2);
    v[11].s = gettext(r.nuxa3);
    v[12].n = r.sl;
    v[13].n = r.dsl;
    v[deleted_column].n = r.number == 0;
    v[deleted_column].s = r.number == 0 ? "Y" : "N";
}

} // namespace nuxaexport
