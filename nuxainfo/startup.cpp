// Start-up and the run as a whole: host files, the caller, RIP, one mode,
// and the shutdown that gives the caller's screen back. This is the one
// place that ends the run: every other part returns what happened.
#include "nuxainfo/nuxainfo.h"

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/line.h"
#include "platform/process.h"

#include <cerrno>

namespace {

// Host files are opened for reading with others kept from writing them, read
// whole and closed at once: the other nodes need them too.
int open_host(const std::string& path, sh_result* r) {
    return sh_open1(path, dos_rdonly | dos_binary, r);
}

// A host file that is not there, by its path.
sh_result not_there(const std::string& path) {
    return {sh_outcome::missing, sh_step::open, ENOENT, path};
}

// The answers are private: only the sysop (or a co-sysop, or whoever sits at
// the local console) may read or change them. A caller who may not is told
// at once, before the RIP query, and the local console says how the sysop
// starts the reader from a shell.
std::optional<stop> check_reader() {
    if (!incom || numval(gettext(usersysop)) || numval(gettext(usercosys))) return {};
    return stop{
        "The Reader is for the Sysop only!",
        1,
        1,
        {},
        "To read the answers from a shell, start the reader with a drop file of your own\r\n"
        "that says local (line 15 is 0): nuxainfo /R /F/path/to/sysop-chain.txt\r\n"};
}

std::optional<stop> read_caller(const std::string& chain) {
    sh_result r = readchain(chain, 0);
    if (r) return {};
    return stop{"Can't Open '" + chain + "'!", 0, 0, r, {}};
}

// Shows what stopped the run; its exit status.
int end_stopped(const stop& s) {
    prt(4, 0, s.blink, s.msg);
    nl(s.lines);
    if (s.file) host_file_error(*s.file);
    if (!s.note.empty()) cputs(s.note);
    return 1;
}

// The DOS letters of the texts (CP437) are shown as UTF-8 when the run is
// local and its terminal speaks UTF-8, as a sysop's shell does; a caller's
// line always gets them byte for byte.
void show_local_text() {
    screen_utf8(!incom && utf8_terminal(1));
}

} // namespace

std::optional<stop> user_list_stop(user_read r, const sh_result& why) {
    if (r == user_read::no_list) return stop{"User List not found!", 1, 1, why, {}};
    if (r == user_read::bad_reclen)
        return stop{"CONFIG.DAT gives a user record length of " +
                        std::to_string(userlist_reclen()) + ", not 1 to 1024!",
                    1,
                    1,
                    {},
                    {}};
    return {};
}

std::optional<stop> startup(const runopts& o) {
    std::string upper = allcaps(gettext(cpath));
    std::string config = cpath[0] ? upper + "\\CONFIG.DAT" : "CONFIG.DAT";
    sh_result opened;
    int h = open_host(config, &opened);
    if (h < 0) return stop{config + " NOT FOUND!", 1, 0, opened, {}};
    syscfg = configrec{};
    sh_read(h, &syscfg, sizeof syscfg);
    sh_close(h);

    std::string_view datadir = gettext(syscfg.datadir);
    bool found = false;
    std::string statuspath = host_path(datadir, "STATUS.DAT", false, &found);
    if (!found) return stop{statuspath + " NOT FOUND!", 1, 0, not_there(statuspath), {}};
    status = statusrec{};
    h = open_host(statuspath, &opened);
    sh_read(h, &status, sizeof status);
    if (h < 0) host_file_error(opened);
    sh_close(h);

    sl1(sl1_name, std::string_view(status.date1, sizeof status.date1));
    if (o.maint) {
        // Maintenance needs no caller: cron and timers start it with no
        // terminal and no drop file. One that is there still chooses ANSI;
        // no RIP query is sent and no key is ever read.
        if (exist(o.chain)) {
            if (auto s = read_caller(o.chain)) return s;
        }
        show_local_text();
        return {};
    }
    if (auto s = read_caller(o.chain)) return s;
    show_local_text();
    if (o.reader) {
        if (auto s = check_reader()) return s;
    }
    line_raw();
    if (incom) ripcheck();
    ripbig();
    return {};
}

int nuxainfo_main(int argc, const char* const* argv) {
    process_init();             // before anything is opened
    line_init(console_restore); // the local console's colours back on every way out
    runopts o;
    if (int r = parse_args(argc, argv, o); r >= 0) return r;
    if (auto s = startup(o)) return end_stopped(*s);
    run_end e = o.maint ? maintenance() : o.reader ? readinfo() : interview(o);
    if (e.stopped) return end_stopped(*e.stopped);
    if (!o.maint && !o.reader && ansi_caller()) {
        if (ansi_ok()) {
            outs("\x1b[0m");
        } else { // adding ANSI=ENABLED failed at start-up: the local console was coloured
            textcolor(7);
            textbackground(0);
        }
    }
    ripbig();
    return e.status;
}
