// nuxaexport's command line: the options, what they ask of the records, the
// exit statuses, and the one way the tool tells of trouble.
#pragma once

#include "host/answerfile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nuxaexport {

enum class format { table, csv, spreadsheet, json, xlsx };

struct options {
    std::string bbs = ".";
    bool bbs_given = false;
    std::string file;
    bool file_given = false;
    format fmt = format::table;
    const char* fmt_name = nullptr; // the option that chose the format
    bool raw = false;
    bool all = false;
    unsigned user = 0;
    bool user_given = false;
    bool sysops = false;
    bool law = false;
    long last = 0;
    bool last_given = false;
    bool check = false;
    std::string xlsx;         // the spreadsheet file of --xlsx
    std::vector<size_t> cols; // the columns --columns chose, in its order
    bool cols_given = false;
};

// Exit statuses.
inline constexpr int done = 0;
inline constexpr int found = 1;
inline constexpr int trouble = 2;

// A message on standard error; a byte of a path or a name that would be a
// control there is shown as '?'.
void complain(const std::string& what);

// The command line into o: -1 to go on, or the exit status to end with (after
// the help, the version, or a refused option, which is told on standard
// error in a sentence of its own).
int parse_options(int argc, char** argv, options& o);
// Whether the options ask for the record.
inline bool wanted(const options& o, const nuxarec& r) {
    if (r.number == 0 && !o.all) return false;
    if (o.user_given && static_cast<std::uint16_t>(r.number) != o.user) return false;
    if (o.sysops && r.sysop != 'Y') return false;
    if (o.law && r.law != 'Y') return false;
    return true;
}

// The first record that --last leaves, of count.
inline long first_wanted(const options& o, long count) {
    return o.last_given && o.last < count ? count - o.last : 0;
}

} // namespace nuxaexport
