// NUXAINFO: the new-user questionnaire, its answer file, and the sysop's
// reader and maintenance of that file.
#pragma once

#include "door/colour.h"
#include "door/lineinput.h"
#include "door/rip.h"
#include "door/shio.h"
#include "door/sysoplog.h"
#include "door/yesno.h"
#include "host/answerfile.h"
#include "host/chain.h"
#include "host/hostconfig.h"
#include "host/records.h"
#include "host/share.h"
#include "host/text.h"
#include "host/userlist.h"
#include "platform/clock.h"

#include <optional>
#include <string>

// ---- The interview's answers ----------------------------------------------

// Appends r to the answer file behind its last whole record, waiting for
// other nodes until `until`; when it could not be saved, tells the caller
// and the sysop log, under the caller's name from their user record. True
// when the record is on the disk.
bool savenuxa(const bbs_paths& bbs, const nuxarec& r, const userrec& caller, deadline until);

// Looked at once before the first question: true when a save could write
// the answer file (answers_writable). When not, the caller reads that their
// answers could not be kept and the local console the file and the reason.
bool answers_can_be_saved(const bbs_paths& bbs);

// The sysop log says once in a run that a writer of the answer file goes
// without NUXADATA.LCK, and why, when f does: noted is the run's own flag,
// false until it has been said.
void note_lock_fallback(const bbs_paths& bbs, const answer_file& f, bool& noted);

// Exit status of a run that could not write the answer file as it meant to:
// the interview's answers not saved, maintenance stopped, a reader's change
// not saved.
inline constexpr int unsaved_status = 3;

// ---- Run options --------------------------------------------------------

struct runopts {
    std::string chain = "CHAIN.TXT";
    std::string cpath; // /C: the directory of CONFIG.DAT, without a trailing backslash
    int level = 0;
    int sysop = 0;
    int reader = 0;
    int maint = 0;
    int quiet = 0; // --quiet: maintenance shows nothing unless it fails
};

// Reads the switches. Returns -1 to go on, or the exit status to end with
// (0 after the help or --version, 1 for an argument that is refused).
int parse_args(int argc, const char* const* argv, runopts& o);

// ---- Screens ------------------------------------------------------------

// A text in light blue, centred on row y.
void centred(int y, std::string_view text);

// The head of a screen: an ANSI caller's screen is cleared and gets the
// title centred on row 1; a plain caller gets it behind 15 blanks, where
// the cursor is.
void title_screen(const caller& who, std::string_view title);

// The sysop's notice that an operation on the answer file at path waits for
// another node, sent at once.
void tell_waiting(const std::string& path);

// " (", the system's words for the error number e, and ")": how a failure's
// line for the sysop ends.
std::string reason(int e);

// ---- The run ------------------------------------------------------------

// What ends a run before its mode is done, for the driver to show: the
// message in red (blinking when blink) and `lines` line ends; then, on the
// local console, the file and the system's reason when file is set, and
// note when there is one. The run ends with exit status 1. A caller who
// hung up is a stop too, one that shows nothing (the line is ended) and ends
// the run with line_hangup_status: nothing saved, no raise.
struct stop {
    std::string msg;
    int blink = 1;
    int lines = 1;
    std::optional<sh_result> file;
    std::string note;
    bool hung_up = false;
};

// How a mode ended: the exit status it calls for (0, or unsaved_status), or
// the stop that ended it.
struct run_end {
    int status = 0;
    std::optional<stop> stopped;
};

// How a mode ends when the caller hung up.
inline run_end caller_hung_up() {
    stop s;
    s.hung_up = true;
    return {0, s};
}

// The stop for a user list that has no record to give at all: not found
// (why names the path tried), or a record length no record fits. None for
// any other outcome.
std::optional<stop> user_list_stop(const bbs_paths& bbs, user_read r, const sh_result& why);

// Loads CONFIG.DAT and STATUS.DAT, names the day's log, reads the caller,
// detects RIP. A stop when the host is not there, or when a remote caller
// who is not a sysop asks for the reader. Maintenance reads a drop file
// only when there is one, and never the caller's keys.
struct started {
    bbs_paths bbs; // the host as start-up found it, and the day's log named
    caller who;    // as the drop file says, with the RIP check's answer
    std::optional<stop> stopped;
};
started startup(const runopts& o);

// The three modes, for the caller who. The reader and maintenance wait up
// to wait_ms for each operation on the answer file while another node holds
// it.
run_end interview(const runopts& o, const bbs_paths& bbs, const caller& who);
run_end readinfo(const bbs_paths& bbs, const caller& who, long wait_ms = answers_wait_ms);
// A quiet maintenance shows only what went wrong, on the local console.
run_end maintenance(const bbs_paths& bbs, long wait_ms = answers_wait_ms, bool quiet = false);

// The whole program: switches, start-up, one mode, shutdown.
int nuxainfo_main(int argc, const char* const* argv);
