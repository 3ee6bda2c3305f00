// Start-up and the run as a whole: host files, the caller, RIP, one mode,
// and the shutdown that gives the caller's screen back. This is the one
// place that ends the run: every other part returns what happened.
#include "nuxainfo/nuxainfo.h"

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/line.h"
#include "platform/process.h"
#include "platform/replace.h"

#include <cctype>
#include <cerrno>
#include <cstddef>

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

// The text with every byte that is not printable ASCII shown as '?'.
std::string printable(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c < 32 || c > 126) c = '?';
    return out;
}

// STATUS.DAT read whole (got bytes) must hold a date MM/DD/YY: it names the
// day's log, and a file too short or damaged would send the log lines to a
// file nobody reads (".LOG"). The local console says what is wrong with it.
std::optional<stop> damaged_status(const std::string& path, long got) {
    constexpr long date_end = static_cast<long>(offsetof(statusrec, date1) + 8);
    std::string what;
    if (got < date_end) {
        what = std::to_string(got) + " bytes, too short to hold the date";
    } else {
        std::string_view d(status.date1, 8);
        auto two = [&](size_t at) {
            return std::isdigit(static_cast<unsigned char>(d[at])) &&
                           std::isdigit(static_cast<unsigned char>(d[at + 1]))
                       ? (d[at] - '0') * 10 + (d[at + 1] - '0')
                       : -1;
        };
        int month = two(0), day = two(3), year = two(6);
        if (d[2] != '/' || d[5] != '/' || month < 1 || month > 12 || day < 1 || day > 31 ||
            year < 0)
            what = "the date \"" + printable(d) + "\" is not a date MM/DD/YY";
    }
    if (what.empty()) return {};
    return stop{path + " IS DAMAGED!", 1, 0, {}, sh_full_path(path) + ": " + what + "\r\n"};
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

// A drop file that is not there: the BBS writes one before it starts the
// door, so a sysop who starts it from a shell is told how to give it one.
std::optional<stop> read_caller(const std::string& chain) {
    sh_result r = readchain(chain, 0);
    if (r) return {};
    std::string note;
    if (r.what == sh_outcome::missing)
        note = "The BBS writes the drop file before it starts the door. From a shell, give the\r\n"
               "door a drop file of your own with /F (see EXAMPLES in man nuxainfo).\r\n";
    return stop{"Can't Open '" + chain + "'!", 0, 0, r, note};
}

// Shows what stopped the run; its exit status. A quiet run shows it on the
// local console alone, standard error, as its every failure.
int end_stopped(const stop& s, bool quiet) {
    if (quiet) {
        console_line(4, s.msg);
    } else {
        prt(4, 0, s.blink, s.msg);
        nl(s.lines);
    }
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
    if (h < 0 && !opened.busy()) return stop{statuspath + " CAN'T BE READ!", 1, 0, opened, {}};
    if (h < 0) { // busy past the wait: the date stays empty, as on DOS
        sh_read(h, &status, sizeof status);
        host_file_error(opened);
    } else {
        long got = 0;
        int e = dos_read_at(h, &status, sizeof status, 0, &got);
        sh_close(h);
        if (e != 0)
            return stop{
                statuspath + " CAN'T BE READ!", 1, 0, sh_failed(statuspath, sh_step::read, e), {}};
        if (auto s = damaged_status(statuspath, got)) return s;
    }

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

// Every way out, a signal's too: a scratch copy of the answers is removed,
// and the local console gets its colours back.
static void on_way_out() {
    scratch_abandon();
    console_restore();
}

int nuxainfo_main(int argc, const char* const* argv) {
    process_init(); // before anything is opened
    line_init(on_way_out);
    dos_on_lock_wait(line_flush); // what is due to the caller goes out before any wait
    runopts o;
    if (int r = parse_args(argc, argv, o); r >= 0) return r;
    bool quiet = o.maint && o.quiet;
    if (auto s = startup(o)) return end_stopped(*s, quiet);
    run_end e = o.maint    ? maintenance(answers_wait_ms, o.quiet != 0)
                : o.reader ? readinfo()
                           : interview(o);
    if (e.stopped) return end_stopped(*e.stopped, quiet);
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
