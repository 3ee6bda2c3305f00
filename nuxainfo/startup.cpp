// Start-up and the run as a whole: host files, the caller, RIP, one mode,
// and the shutdown that gives the caller's screen back.
#include "nuxainfo/nuxainfo.h"

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/line.h"
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Host files are opened for reading with others kept from writing them, read
// whole and closed at once: the other nodes need them too.
int open_host(const std::string& path) {
    return sh_open1(path, dos_rdonly | dos_binary);
}

// The answers are private: only the sysop (or a co-sysop, or whoever sits at
// the local console) may read or change them. A caller who may not is told
// at once, before the RIP query, and the local console says how the sysop
// starts the reader from a shell.
void check_reader() {
    if (!incom || numval(gettext(usersysop)) || numval(gettext(usercosys))) return;
    prt(4, 0, 1, "The Reader is for the Sysop only!");
    nl(1);
    cputs("To read the answers from a shell, start the reader with a drop file of your own\r\n"
          "that says local (line 15 is 0): nuxainfo /R /F/path/to/sysop-chain.txt\r\n");
    std::exit(1);
}

// The DOS letters of the texts (CP437) are shown as UTF-8 when the run is
// local and its terminal speaks UTF-8, as a sysop's shell does; a caller's
// line always gets them byte for byte.
void show_local_text() {
    screen_utf8(!incom && utf8_terminal(1));
}

} // namespace

void startup(const runopts& o) {
    std::string upper = allcaps(gettext(cpath));
    std::string config = cpath[0] ? upper + "\\CONFIG.DAT" : "CONFIG.DAT";
    int h = open_host(config);
    if (h < 0) fatal_file(config + " NOT FOUND!", 1, 0, config, sh_errno());
    syscfg = configrec{};
    sh_read(h, &syscfg, sizeof syscfg);
    sh_close(h);

    std::string_view datadir = gettext(syscfg.datadir);
    bool found = false;
    std::string statuspath = host_path(datadir, "STATUS.DAT", false, &found);
    if (!found) fatal_file(statuspath + " NOT FOUND!", 1, 0, statuspath, ENOENT);
    status = statusrec{};
    h = open_host(statuspath);
    sh_read(h, &status, sizeof status);
    if (h < 0) host_file_error(statuspath, sh_errno());
    sh_close(h);

    sl1(sl1_name, std::string_view(status.date1, sizeof status.date1));
    if (o.maint) {
        // Maintenance needs no caller: cron and timers start it with no
        // terminal and no drop file. One that is there still chooses ANSI;
        // no RIP query is sent and no key is ever read.
        if (exist(o.chain)) readchain(o.chain, 0);
        show_local_text();
        return;
    }
    readchain(o.chain, 0);
    show_local_text();
    if (o.reader) check_reader();
    line_raw();
    if (incom) ripcheck();
    ripbig();
}

int nuxainfo_main(int argc, const char* const* argv) {
    process_init(); // before anything is opened
    line_init();
    runopts o;
    if (int r = parse_args(argc, argv, o); r >= 0) return r;
    startup(o);
    if (o.maint) {
        maintenance();
    } else if (o.reader) {
        readinfo();
    } else {
        interview(o);
        if (ansi_caller()) {
            if (ansi_ok()) {
                outs("\x1b[0m");
            } else { // adding ANSI=ENABLED failed at start-up: the local console was coloured
                textcolor(7);
                textbackground(0);
            }
        }
    }
    ripbig();
    return answers_unsaved ? unsaved_status : 0;
}
