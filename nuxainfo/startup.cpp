// Start-up and the run as a whole: host files, the caller, RIP, one mode,
// and the shutdown that gives the caller's screen back. This is the one
// place that ends the run: every other part returns what happened.
#include "nuxainfo/nuxainfo.h"

#include "door/console.h"
#include "door/line.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "platform/replace.h"
#include "platform/sys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace {

// A host file that is not there, by its path.
sh_result not_there(const std::string& path) {
    return sh_missing(path);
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
std::optional<stop> damaged_status(const statusrec& status, const std::string& path, long got) {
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
    return stop{sh_printable(path) + " IS DAMAGED!",
                1,
                0,
                {},
                sh_printable(sh_full_path(path)) + ": " + what + "\r\n"};
}

// The answers are private: only the sysop (or a co-sysop, or whoever sits at
// the local console) may read or change them. A caller who may not is told
// at once, before the RIP query, and the local console says how the sysop
// starts the reader from a shell.
std::optional<stop> check_reader(const caller& who) {
    if (!who.incom || numval(who.sysop()) || numval(who.cosys())) return {};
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
std::optional<stop> read_caller(const std::string& chain, caller& who) {
    sh_result r = readchain(chain, 0, who);
    if (r) {
        if (who.ansi()) add_env(); // the caller's terminal speaks ANSI
        return {};
    }
    std::string note;
    if (r.what == sh_outcome::missing)
        note = "The BBS writes the drop file before it starts the door. From a shell, give the\r\n"
               "door a drop file of your own with /F (see EXAMPLES in man nuxainfo).\r\n";
    return stop{"Can't Open '" + chain + "'!", 0, 0, r, note};
}

// Shows what stopped the run; its exit status. A quiet run shows it on the
// local console alone, standard error, as its every failure.
int end_stopped(const stop& s, bool quiet) {
    if (s.hung_up) return line_hangup_status;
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
// line always gets them byte for byte; a local terminal that is neither
// never gets the bytes 0x80 to 0x9F of a stored text, its 8-bit controls.
void show_local_text(const caller& who) {
    bool utf8 = !who.incom && utf8_terminal(1);
    screen_utf8(utf8);
    screen_local_terminal(!who.incom && !utf8 && isatty(1));
}

std::optional<stop> start(const runopts& o, bbs_paths& bbs, caller& who);

} // namespace

std::optional<stop> user_list_stop(const bbs_paths& bbs, user_read r, const sh_result& why) {
    if (r == user_read::no_list) return stop{"User List not found!", 1, 1, why, {}};
    if (r == user_read::bad_reclen)
        return stop{std::string(bbs.config_name()) + " gives a user record length of " +
                        std::to_string(userlist_reclen(bbs)) + ", not 1 to 1024!",
                    1,
                    1,
                    {},
                    {}};
    return {};
}

started startup(const runopts& o) {
    started s;
    s.stopped = start(o, s.bbs, s.who);
    return s;
}

namespace {

std::optional<stop> start(const runopts& o, bbs_paths& bbs, caller& who) {
    // A 5.x host's config.json, else CONFIG.DAT. When neither is there, the
    // local console names both files (and what a config.json found lacks).
    bbs.cpath = o.cpath;
    std::string upper = allcaps(bbs.cpath);
    host_config c = load_host_config(bbs.cpath.empty() ? "" : upper, bbs.cfg, usual_wait());
    bbs.from = c.from;
    if (c.from == config_source::none) {
        std::string says = c.dat.step == sh_step::read ? " CAN'T BE READ!" : " NOT FOUND!";
        std::string json =
            sh_printable(sh_full_path(c.json_path)) + ": " + config_json_why(c) + "\r\n";
        return stop{sh_printable(c.path) + says, 1, 0, c.dat, json};
    }

    std::string_view datadir = gettext(bbs.cfg.datadir);
    bool found = false;
    std::string statuspath = host_path(bbs, datadir, "STATUS.DAT", false, &found);
    const std::string shown = sh_printable(statuspath);
    if (!found) return stop{shown + " NOT FOUND!", 1, 0, not_there(statuspath), {}};
    statusrec status{};
    std::string bytes;
    sh_result opened =
        sh_read_whole(statuspath, status_limit, bytes, sh_handle_wait_ms, usual_wait());
    if (!opened && !opened.busy()) return stop{shown + " CAN'T BE READ!", 1, 0, opened, {}};
    if (!opened) { // busy past the wait: the date stays empty, as on DOS
        sh_read(-1, &status, sizeof status);
        host_file_error(opened);
    } else {
        std::memcpy(&status, bytes.data(), std::min(bytes.size(), sizeof status));
        if (auto s = damaged_status(status, statuspath, static_cast<long>(bytes.size()))) return s;
    }

    sl1(bbs, sl1_name, std::string_view(status.date1, sizeof status.date1));
    if (o.maint) {
        // Maintenance needs no caller: cron and timers start it with no
        // terminal and no drop file. One that is there still chooses ANSI;
        // no RIP query is sent and no key is ever read.
        if (exist(o.chain)) {
            if (auto s = read_caller(o.chain, who)) return s;
        }
        show_local_text(who);
        return {};
    }
    if (auto s = read_caller(o.chain, who)) return s;
    show_local_text(who);
    if (o.reader) {
        if (auto s = check_reader(who)) return s;
    }
    line_raw();
    if (who.incom) {
        rip_reply rip = ripcheck();
        if (rip == rip_reply::hung_up) return caller_hung_up().stopped;
        who.rip = rip == rip_reply::answered ? 1 : 0;
    }
    ripbig(who);
    return {};
}

} // namespace

// Run as root, the program first becomes the owner of the BBS directory
// (the /C directory, else the current one), before any file of the BBS is
// opened; a terminal is told once, unless the run is quiet. -1 to go on, or
// the exit status when it cannot.
static int take_owners_identity(const std::string& cpath, bool quiet) {
    std::string dir = cpath.empty() ? "." : dos_path(allcaps(cpath));
    if (dir.empty()) dir = ".";
    identity_taken took;
    std::string why = become_owner(dir, &took);
    auto say = [](const std::string& line) {
        for (size_t at = 0; at < line.size();) {
            io_result w = sys_write(2, line.data() + at, line.size() - at);
            if (w.n <= 0 && w.err != EINTR) return;
            if (w.n > 0) at += static_cast<size_t>(w.n);
        }
    };
    if (!why.empty()) {
        say("nuxainfo: " + sh_printable(why) + "\n");
        return 1;
    }
    dos_forget(); // found as root: looked for again as the owner
    if (took.changed && !quiet && isatty(2))
        say(sh_printable(identity_note("nuxainfo", sh_full_path(dir), took)) + "\n");
    return -1;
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
    dos_on_direct_refused(host_file_uncached);
    runopts o;
    if (int r = parse_args(argc, argv, o); r >= 0) return r;
    bool quiet = o.maint && o.quiet;
    if (int r = take_owners_identity(o.cpath, o.quiet != 0); r >= 0) return r;
    started s = startup(o);
    if (s.stopped) return end_stopped(*s.stopped, quiet);
    const caller& who = s.who;
    const bbs_paths& bbs = s.bbs;
    run_end e = o.maint    ? maintenance(bbs, answers_wait_ms, o.quiet != 0)
                : o.reader ? readinfo(bbs, who)
                           : interview(o, bbs, who);
    if (e.stopped) return end_stopped(*e.stopped, quiet);
    if (!o.maint && !o.reader && who.ansi()) {
        if (ansi_ok()) {
            outs("\x1b[0m");
        } else { // adding ANSI=ENABLED failed at start-up: the local console was coloured
            textcolor(7);
            textbackground(0);
        }
    }
    ripbig(who);
    return e.status;
}
