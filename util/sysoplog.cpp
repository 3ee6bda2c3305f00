// The sysop log and short messages: lines added to the host's log of the day,
// and one-line messages to a user in SMW.DAT with the user's flag set.
#include "util/util.h"

#include "platform/dosfile.h"
#include "platform/printer.h"
#include "util/kit.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string f; // path of the day's log, set by sl1_name

constexpr size_t line_buffer = 180; // a log line with its CR LF

// Adds lines in one append. The log is opened for this append only, so the
// host and the other nodes can write to it between our entries, never inside
// one. A Ctrl-Z that ends the file is overwritten. Written means on the disk:
// the flush and the close are checked too. The printer gets its copy
// after the log is closed again, so a slow printer never holds the log.
bool add_lines(const std::vector<std::string_view>& lines) {
    std::string text;
    for (std::string_view s : lines) {
        text += s.substr(0, line_buffer - 3);
        text += "\r\n";
    }
    bool written = false;
    {
        dos_handle slf(sh_open(f, dos_rdwr | dos_creat | dos_binary, dos_iread | dos_iwrite));
        if (!slf) {
            int err = sh_errno();
            // What each line's positioning, end test and write show on no file.
            for (size_t i = 0; i < lines.size(); ++i) {
                char last;
                sh_lseek(-1, -1, seek_end);
                sh_read(-1, &last, 1);
                sh_write(-1, text.data(), 0);
            }
            host_file_error(f, err);
        } else {
            errno = 0;
            if (filelength(slf.get()) > 0) {
                char last = 0;
                dos_seek(slf.get(), -1, seek_end);
                if (dos_read(slf.get(), &last, 1) == 1 && last == 26)
                    dos_seek(slf.get(), -1, seek_end);
            } else {
                dos_seek(slf.get(), 0, seek_start);
            }
            written = dos_write(slf.get(), text.data(), static_cast<unsigned>(text.size())) ==
                          static_cast<long>(text.size()) &&
                      dos_commit_close(slf) == 0;
            if (!written) host_file_error(f, errno ? errno : EIO);
        }
    }
    if (syscfg.sysconfig & sysconfig_printlog) printer_write(text);
    return written;
}

bool slot_free(const shortmsgrec& m) {
    return m.tosys == 0 && m.touser == 0;
}

} // namespace

void sl1(int cmd, std::string_view s) {
    switch (cmd) {
    case sl1_add:
        add_lines({s});
        break;
    case sl1_name: {
        // MM/DD/YY names the file YYMMDD.LOG.
        char d[9] = {};
        if (!s.empty()) std::memcpy(d, s.data(), std::min(s.size(), sizeof d - 1));
        char name[] = {d[6], d[7], d[0], d[1], d[3], d[4], 0};
        // A damaged date must not make the name a path that climbs out of
        // the directory or names a drive: such characters become '_'.
        for (char& c : std::span(name, 6))
            if (c == '/' || c == '\\' || c == ':') c = '_';
        f = host_path(gettext(syscfg.gfilesdir), std::string(name) + ".LOG", false);
        break;
    }
    default:
        break;
    }
}

void sysoplog(std::string_view s) {
    sysoplog({s});
}

bool sysoplog(std::initializer_list<std::string_view> lines) {
    std::vector<std::string> indented;
    for (std::string_view s : lines) indented.push_back("   " + std::string(s));
    return add_lines(std::vector<std::string_view>(indented.begin(), indented.end()));
}

void ssm(unsigned un, unsigned sy, std::string_view s) {
    un &= 0xFFFF;
    if (un == 0 || un == 65535) return;
    std::string_view datadir = gettext(syscfg.datadir);
    bool found = false;
    std::string list = host_path(datadir, "USER.LST", false, &found);
    if (!found) fatal_file("User List not found!", 1, 1, list, ENOENT);
    userrec u{};
    if (read_user(un, &u) != user_read::ok || (u.inact & inact_deleted)) return;
    std::string path = host_path(datadir, "SMW.DAT", false, &found);
    if (!found) fatal_file("SMW.DAT not found!", 1, 1, path, ENOENT);
    {
        dos_handle h(sh_open(path, dos_rdwr | dos_creat | dos_binary, dos_iread | dos_iwrite));
        if (!h) {
            host_file_error(path, sh_errno());
            return;
        }

        // Right after the last slot in use: free slots at the end are reused
        // from the lowest, free slots between used ones are left alone. A
        // slot that cannot be read whole counts as in use, so that a failed
        // read never makes a message be written over another.
        long n = filelength(h.get()) / static_cast<long>(sizeof(shortmsgrec));
        long slot = 0;
        if (n > 0) {
            auto free_at = [&](long i) {
                shortmsgrec m{};
                return sh_lseek(h.get(), i * static_cast<long>(sizeof m), seek_start) >= 0 &&
                       sh_read(h.get(), &m, sizeof m) == static_cast<long>(sizeof m) &&
                       slot_free(m);
            };
            long i = n - 1;
            bool free = free_at(i);
            while (free && i > 0) free = free_at(--i);
            slot = free ? 0 : i + 1;
        }
        shortmsgrec m{};
        settext(m.message, s.substr(0, 80));
        m.tosys = static_cast<std::uint16_t>(sy);
        m.touser = static_cast<std::uint16_t>(un);
        errno = 0;
        // The flag is set only for a message that is on the disk.
        if (sh_lseek(h.get(), slot * static_cast<long>(sizeof m), seek_start) < 0 ||
            sh_write(h.get(), &m, sizeof m) != static_cast<long>(sizeof m) ||
            dos_commit_close(h) != 0) {
            host_file_error(path, errno ? errno : EIO);
            return;
        }
    }
    set_user_sysstatus(un, sysstatus_smw);
}

void log_reset() {
    f.clear();
}
