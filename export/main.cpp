// nuxaexport: the answer file from the shell. Lists the answers as a table,
// CSV (plain, or for a spreadsheet), JSON or a spreadsheet file, and checks
// the file for what maintenance would do and what the reader cannot show.
// It only reads, a block of records at a time under the door's read lock,
// and writes each row as it comes, so its memory stays the same whatever
// the file's size.
#include "export/check.h"
#include "export/csv.h"
#include "export/files.h"
#include "export/options.h"
#include "export/output.h"
#include "export/rows.h"
#include "export/table.h"
#include "export/xlsx.h"
#include "host/share.h"
#include "platform/identity.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace nuxaexport;

namespace {

// The columns to write: those --columns chose; else on a terminal's table
// the ones a sysop scans first (left_out then says so), or every one; with
// --all, deleted last.
std::vector<size_t> chosen_columns(const options& o, bool& left_out) {
    left_out = false;
    if (o.cols_given && !o.cols.empty()) return o.cols;
    std::vector<size_t> cols;
    if (!o.cols_given && o.fmt == format::table && terminal_columns() > 0) {
        cols.assign(std::begin(first_columns), std::end(first_columns));
        left_out = true;
    } else {
        for (size_t c = 0; c < record_columns; ++c) cols.push_back(c);
    }
    if (o.all) cols.push_back(deleted_column);
    return cols;
}

int list(const options& o, answer_blocks& file, const letters& l, output& out) {
    bool left_out = false;
    std::vector<size_t> cols = chosen_columns(o, left_out);
    if (o.fmt == format::table) return print_table(o, file, l, out, cols, left_out);
    if (o.fmt == format::xlsx) return write_xlsx(o, file, l, cols);
    bool csv = o.fmt != format::json;
    if (o.fmt == format::spreadsheet) out.put("\xEF\xBB\xBF"); // UTF-8, to a spreadsheet
    if (csv) csv_head(out, cols);
    const std::vector<std::string> keys = json_keys(cols);
    bool first = true;
    bool read = file.scan(first_wanted(o, file.records()), [&](long i, const nuxarec& r) {
        if (!wanted(o, r)) return true;
        if (csv)
            csv_row(out, i, r, cols, l, o.fmt == format::spreadsheet);
        else
            json_row(out, first, i, r, cols, keys, l);
        first = false;
        return !out.failed();
    });
    if (!csv) out.put(first ? "[]\n" : "\n]\n");
    return read ? done : trouble;
}

// Run as root, the tool first takes the identity of the owner of the BBS
// directory (--bbs, or the current one), or, for --file alone, of the
// directory the file is in: root reads nothing that account could not.
// False, told, when it cannot.
bool become_the_owner(const options& o) {
    std::string dir = o.bbs;
    if (!o.file.empty() && !o.bbs_given) {
        size_t slash = o.file.rfind('/');
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : o.file.substr(0, slash);
    }
    identity_taken took;
    if (std::string why = become_owner(dir, &took); !why.empty()) {
        complain(why);
        return false;
    }
    if (took.changed && isatty(STDERR_FILENO))
        std::fprintf(stderr, "%s\n",
                     sh_printable(identity_note("nuxaexport", absolute(dir), took)).c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    options o;
    if (int r = parse_options(argc, argv, o); r >= 0) return r;
    if (!become_the_owner(o)) return trouble;

    // CSV and the table to a terminal never carry a control byte.
    letters l(o.raw, isatty(STDOUT_FILENO) != 0);

    std::string path = absolute(o.file);
    o.xlsx = absolute(o.xlsx); // before the tool changes to the BBS directory
    bool users_known = false;
    bbs_paths bbs; // the BBS the door would run in, when the tool looks at it
    if (o.file.empty() || (o.check && o.bbs_given)) {
        if (!load_config(o.bbs, bbs)) return trouble;
        users_known = true;
        if (o.file.empty()) path = answer_path(bbs);
        if (path.empty()) return trouble;
    }
    answer_blocks file;
    if (!file.start(bbs, path)) return trouble;

    output out;
    int outcome = o.check ? check(bbs, file, users_known, l, out) : list(o, file, l, out);
    if (int e = out.finish(); e != 0) {
        complain(std::string("standard output: ") + std::strerror(e));
        return trouble;
    }
    return outcome;
}
