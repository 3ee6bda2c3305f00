// The host's files as nuxaexport reads them, and its words for each failure.
#include "export/files.h"

#include "export/options.h"
#include "host/hostconfig.h"
#include "host/records.h"
#include "host/text.h"
#include "platform/dosfile.h"
#include "platform/sys.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace nuxaexport {

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    return std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
}

// Why a file could not be opened, in the tool's words.
std::string open_failure(const std::string& path, const sh_result& r) {
    std::string shown = absolute(dos_path(path));
    if (r.busy()) return shown + ": locked by another process; try again when it is done";
    if (r.what == sh_outcome::missing) return shown + ": no such file";
    if (r.err == EISDIR) return shown + ": is a directory";
    if (r.what == sh_outcome::link || r.what == sh_outcome::unfit)
        return sh_shown(r) + ": " + sh_reason(r);
    return shown + ": " + std::strerror(r.err);
}

// A sysop at a terminal is told why the tool waits; a script's standard
// error gets nothing unless the wait fails.
void tell_waiting(const std::string& path) {
    if (isatty(STDERR_FILENO))
        complain(absolute(dos_path(path)) + ": another process holds it; waiting up to " +
                 std::to_string(open_wait_ms / 1000) + " s");
}

// Loads the configuration of the BBS the door would run in, as the door
// does (a 5.x host's config.json, else CONFIG.DAT read whole under the door's
// read lock, waited for as the other files are): the tool works from that
// directory, so the data directory and its fallback resolve as in the door.
bool load_config(const std::string& dir, bbs_paths& bbs) {
    if (int e = sys_chdir(dir.c_str()); e != 0) {
        complain(dir + ": " + std::strerror(e));
        return false;
    }
    host_config c = load_host_config("", bbs.cfg, deadline_in(open_wait_ms), tell_waiting);
    bbs.from = c.from;
    if (c.from == config_source::none) {
        complain(c.dat.step == sh_step::open ? open_failure(c.path, c.dat)
                                             : sh_shown(c.dat) + ": " + sh_reason(c.dat));
        complain(absolute(dos_path(c.json_path)) + ": " + config_json_why(c));
        return false;
    }
    constexpr size_t needed = offsetof(configrec, datadir) + sizeof configrec::datadir;
    if (c.from == config_source::config_dat && static_cast<size_t>(c.bytes) < needed) {
        complain(absolute(dos_path(c.path)) + ": too short for a CONFIG.DAT (" +
                 std::to_string(c.bytes) + " bytes)");
        return false;
    }
    return true;
}

// The answer file where the reader finds it: the data directory, else the
// fallback under cpath. Empty, with the reason told, when neither has one.
std::string answer_path(const bbs_paths& bbs) {
    std::string_view datadir = gettext(bbs.cfg.datadir);
    std::string first = host_dir(bbs, datadir) + std::string(answers_name);
    bool there = false;
    std::string p = answers_path(bbs, answers_fallback::always, &there);
    if (there) return p;
    complain("no answer file at " + absolute(dos_path(first)) + " or " +
             absolute(dos_path(fallback_path(bbs, datadir, answers_name))));
    return "";
}

bool answer_blocks::start(const bbs_paths& bbs, const std::string& path) {
    path_ = path;
    sh_result r = f_.open(bbs, path_, answer_file::access::read, deadline_in(open_wait_ms),
                          [this](const std::string&) { tell_waiting(path_); });
    if (!r) {
        complain(open_failure(path_, r));
        return false;
    }
    if (r = f_.count(&records_, &bytes_); !r) return fail(r);
    if (r = f_.let_lock_go(); !r) return fail(r);
    return true;
}

bool answer_blocks::read(long first, long n, record_block& block) {
    sh_result r = f_.lock_again(deadline_in(open_wait_ms),
                                [this](const std::string&) { tell_waiting(path_); });
    if (!r) {
        complain(open_failure(path_, r));
        return false;
    }
    dos_check same = f_.still_at_path();
    if (same.is == 1) r = f_.read(first, n, block);
    f_.let_lock_go();
    if (same.is == 0) {
        complain(absolute(dos_path(path_)) +
                 ": replaced (by maintenance) while it was being read; what was written is "
                 "incomplete: run nuxaexport again");
        return false;
    }
    if (same.is < 0) return fail(sh_failed(path_, sh_step::open, same.err));
    if (!r) return fail(r);
    if (static_cast<long>(block.size()) != n) {
        complain(absolute(dos_path(path_)) +
                 ": shorter than when it was first read; what was written is incomplete: "
                 "run nuxaexport again");
        return false;
    }
    return true;
}

bool answer_blocks::fail(const sh_result& r) {
    f_.close();
    complain(absolute(dos_path(path_)) + ": " + std::strerror(r.err));
    return false;
}

} // namespace nuxaexport
