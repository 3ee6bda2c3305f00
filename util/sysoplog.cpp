// The sysop log and short messages: lines added to the host's log of the day,
// and one-line messages to a user in SMW.DAT with the user's flag set.
#include "util/util.h"

#include "platform/dosfile.h"
#include "platform/printer.h"

#include <cstring>

namespace {

std::string f; // path of the day's log, set by command 2
int slf = -1;  // the log's handle while a line is being added

constexpr size_t line_buffer = 180; // a log line with its CR LF

void close_log() {
    if (slf >= 0) slf = sh_close(slf);
}

// Adds one line. The log is opened for this line only, so the host and the
// other nodes can write to it between our lines. A Ctrl-Z that ends the file
// is overwritten.
void add_line(std::string_view s) {
    std::string line(s.substr(0, line_buffer - 3));
    if (slf < 0) slf = sh_open(f, dos_rdwr | dos_creat | dos_binary, dos_iread | dos_iwrite);
    if (filelength(slf) != 0) {
        sh_lseek(slf, -1, 2);
        char last = 0;
        sh_read(slf, &last, 1);
        if (last == 26) sh_lseek(slf, -1, 2);
    }
    line += "\r\n";
    if (syscfg.sysconfig & sysconfig_printlog) printer_write(line);
    sh_write(slf, line.data(), static_cast<unsigned>(line.size()));
    close_log();
}

bool slot_free(const shortmsgrec& m) {
    return m.tosys == 0 && m.touser == 0;
}

} // namespace

void sl1(int cmd, std::string_view s) {
    switch (cmd) {
    case 0:
        add_line(s);
        break;
    case 1:
        close_log();
        break;
    case 2: {
        close_log();
        // MM/DD/YY names the file YYMMDD.LOG.
        char d[9] = {};
        if (!s.empty()) std::memcpy(d, s.data(), std::min(s.size(), sizeof d - 1));
        char name[] = {d[6], d[7], d[0], d[1], d[3], d[4], 0};
        // A damaged date must not make the name a path that climbs out of
        // the directory or names a drive: such characters become '_'.
        for (char& c : std::span(name, 6))
            if (c == '/' || c == '\\' || c == ':') c = '_';
        f = std::string(gettext(syscfg.gfilesdir)) + name + ".LOG";
        if (!exist(f)) f = std::string(allcaps(gettext(cpath))) + "\\" + f;
        break;
    }
    default:
        break;
    }
}

void sysoplog(std::string_view s) {
    sl1(0, "   " + std::string(s));
}

void ssm(unsigned un, unsigned sy, std::string_view s) {
    un &= 0xFFFF;
    if (un == 0 || un == 65535) return;
    std::string_view datadir = gettext(syscfg.datadir);
    if (!exist(host_path(datadir, "USER.LST", false))) fatal("User List not found!", 1, 1);
    userrec u{};
    read_user(un, &u);
    if (u.inact & inact_deleted) return;
    std::string path = host_path(datadir, "SMW.DAT", false);
    if (!exist(path)) fatal("SMW.DAT not found!", 1, 1);
    int h = sh_open(path, dos_rdwr | dos_creat | dos_binary, dos_iread | dos_iwrite);
    if (h < 0) return;

    // Right after the last slot in use: free slots at the end are reused
    // from the lowest, free slots between used ones are left alone.
    long n = filelength(h) / static_cast<long>(sizeof(shortmsgrec));
    long slot = 0;
    if (n > 0) {
        shortmsgrec m{};
        long i = n - 1;
        sh_lseek(h, i * static_cast<long>(sizeof m), 0);
        sh_read(h, &m, sizeof m);
        while (slot_free(m) && i > 0) {
            --i;
            sh_lseek(h, i * static_cast<long>(sizeof m), 0);
            sh_read(h, &m, sizeof m);
        }
        slot = slot_free(m) ? 0 : i + 1;
    }
    shortmsgrec m{};
    settext(m.message, s.substr(0, 80));
    m.tosys = static_cast<std::uint16_t>(sy);
    m.touser = static_cast<std::uint16_t>(un);
    sh_lseek(h, slot * static_cast<long>(sizeof m), 0);
    sh_write(h, &m, sizeof m);
    sh_close(h);

    u.sysstatus = u.sysstatus | sysstatus_smw;
    write_user(un, &u);
}
