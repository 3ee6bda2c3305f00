// The spreadsheet file of --xlsx, written with libxlsxwriter.
#include "export/xlsx.h"

#include "export/rows.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

namespace nuxaexport {

namespace {

// Rows of a sheet, its head among them; the records go on in further sheets,
// each with its head.
constexpr long sheet_rows = LXW_ROW_MAX;

// The spreadsheet of --xlsx: written by libxlsxwriter a row at a time in its
// constant-memory mode (each row goes to a scratch file as soon as the next
// begins), so memory stays the same whatever the file's size. It is written
// beside the file it is to be, flushed and renamed over it, so a run that
// fails leaves no half spreadsheet and the old file, if any, as it was.
// Every text is a text cell (never a formula, whatever it begins with), in
// Unicode, with control bytes shown as the DOS screen shows them; numbers
// are numbers. The head row is bold and frozen, with an autofilter.
class spreadsheet {
  public:
    spreadsheet(const std::vector<size_t>& cols, const letters& l) : cols_(cols), l_(l) {}
    ~spreadsheet() {
        if (wb_) workbook_close(wb_);
        if (!temp_.empty()) unlink(temp_.c_str());
    }
    spreadsheet(const spreadsheet&) = delete;
    spreadsheet& operator=(const spreadsheet&) = delete;

    // Starts the workbook for target (an absolute path); false, told, when
    // it cannot be made there.
    bool start(const std::string& target, long records) {
        target_ = target;
        struct stat st {};
        if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            complain(target + ": not a regular file; --xlsx writes a spreadsheet file of its own");
            return false;
        }
        size_t slash = target.rfind('/');
        std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
        int fd = mkstemp(temp.data());
        if (fd < 0) {
            complain(target.substr(0, std::max<size_t>(slash, 1)) + ": " + std::strerror(errno));
            return false;
        }
        close(fd);
        temp_ = temp;
        const char* tmpdir = std::getenv("TMPDIR");
        tmpdir_ = tmpdir && *tmpdir ? tmpdir : "";
        lxw_workbook_options opt{};
        opt.constant_memory = LXW_TRUE;
        opt.tmpdir = tmpdir_.empty() ? nullptr : tmpdir_.data();
        // A workbook past 4 GB needs ZIP64, which older readers lack.
        opt.use_zip64 = records > 8 * sheet_rows ? LXW_TRUE : LXW_FALSE;
        wb_ = workbook_new_opt(temp_.c_str(), &opt);
        if (!wb_) {
            complain(target + ": could not begin the spreadsheet");
            return false;
        }
        head_ = workbook_add_format(wb_);
        format_set_bold(head_);
        return sheet();
    }

    // One record as a row; false, told, when it could not be written.
    bool row(long index, const nuxarec& r) {
        if (row_ == sheet_rows && !(end_sheet() && sheet())) return false;
        cells(index, r, v_);
        for (size_t i = 0; i < cols_.size(); ++i) {
            size_t c = cols_[i];
            auto col = static_cast<lxw_col_t>(i);
            auto at = static_cast<lxw_row_t>(row_);
            lxw_error e = LXW_NO_ERROR;
            if (columns[c].k == kind::number) {
                e = worksheet_write_number(ws_, at, col, static_cast<double>(v_[c].n), nullptr);
            } else {
                text_.clear();
                if (columns[c].k == kind::flag)
                    text_ = v_[c].s;
                else
                    append(text_, v_[c].s, l_.shown);
                if (!text_.empty())
                    e = worksheet_write_string(ws_, at, col, text_.c_str(), nullptr);
            }
            if (e != LXW_NO_ERROR) return failed(e);
        }
        ++row_;
        return true;
    }

    // Writes the workbook, flushes it and puts it at the target; false, told,
    // when any of it failed.
    bool finish() {
        if (!end_sheet()) return false;
        lxw_error e = workbook_close(wb_);
        wb_ = nullptr;
        if (e != LXW_NO_ERROR) return failed(e);
        mode_t mask = umask(0);
        umask(mask);
        int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0) {
            complain(target_ + ": " + std::strerror(errno));
            if (fd >= 0) close(fd);
            return false;
        }
        close(fd);
        if (rename(temp_.c_str(), target_.c_str()) != 0) {
            complain(target_ + ": " + std::strerror(errno));
            return false;
        }
        temp_.clear();
        return true;
    }

  private:
    // A new sheet with its head: "Answers", then "Answers 2" and on.
    bool sheet() {
        ++sheets_;
        std::string name = sheets_ == 1 ? "Answers" : "Answers " + std::to_string(sheets_);
        ws_ = workbook_add_worksheet(wb_, name.c_str());
        if (!ws_) return failed(LXW_ERROR_MEMORY_MALLOC_FAILED);
        for (size_t i = 0; i < cols_.size(); ++i) {
            const column& c = columns[cols_[i]];
            // As wide as the field can be, and its name, up to 40 characters.
            int chars = std::min(40, std::max(c.chars, static_cast<int>(std::strlen(c.name))));
            auto col = static_cast<lxw_col_t>(i);
            lxw_error e = worksheet_set_column(ws_, col, col, chars + 2, nullptr);
            if (e == LXW_NO_ERROR) e = worksheet_write_string(ws_, 0, col, c.name, head_);
            if (e != LXW_NO_ERROR) return failed(e);
        }
        worksheet_freeze_panes(ws_, 1, 0);
        row_ = 1;
        return true;
    }
    bool end_sheet() {
        lxw_error e = worksheet_autofilter(ws_, 0, 0, static_cast<lxw_row_t>(row_ - 1),
                                           static_cast<lxw_col_t>(cols_.size() - 1));
        return e == LXW_NO_ERROR || failed(e);
    }
    bool failed(lxw_error e) {
        complain(target_ + ": could not be written (" + lxw_strerror(e) + ")");
        return false;
    }

    const std::vector<size_t>& cols_;
    const letters& l_;
    std::string target_, temp_, tmpdir_;
    lxw_workbook* wb_ = nullptr;
    lxw_worksheet* ws_ = nullptr;
    lxw_format* head_ = nullptr;
    long row_ = 0;
    int sheets_ = 0;
    row_values v_;
    std::string text_;
};

} // namespace

int write_xlsx(const options& o, answer_blocks& file, const letters& l,
               const std::vector<size_t>& cols) {
    spreadsheet sheet(cols, l);
    if (!sheet.start(o.xlsx, file.records())) return trouble;
    bool written = true;
    bool read = file.scan(first_wanted(o, file.records()), [&](long i, const nuxarec& r) {
        if (!wanted(o, r)) return true;
        written = sheet.row(i, r);
        return written;
    });
    if (!read || !written || !sheet.finish()) return trouble;
    return done;
}

} // namespace nuxaexport
