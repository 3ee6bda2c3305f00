// NUXAINFO: the new-user questionnaire, its answer file, and the sysop's
// reader and maintenance of that file.
#pragma once

#include "platform/dosfile.h"
#include "util/util.h"

#include <string>

// ---- The answer record --------------------------------------------------

// One caller's answers, 364 bytes, as NUXADATA.DAT holds them. A record
// whose number is 0 is deleted.
struct nuxarec {
    char alias[31];
    char name[21];
    i16 number;
    char occupation[31];
    char sysop;
    char bbsname[31];
    char bbsphone[13];
    char law;
    char nuxa1[77];
    char nuxa2[77];
    char nuxa3[77];
    u8 sl;
    u8 dsl;
};

inline constexpr long nuxa_size = 364;

// Where record n starts in the answer file; the length of n whole records.
inline constexpr long record_offset(long n) {
    return n * nuxa_size;
}

// ---- Where the answer file and its companions are ----------------------

// When a user of the answer file turns to the fallback path under cpath
// because the data directory holds no answer file: the save only when /C
// gave a base directory, the reader and maintenance always.
enum class answers_fallback { always, with_cpath };

// NUXADATA.DAT in the data directory, or the fallback path as when says.
// With found, also tells whether there is a file at the path returned.
std::string answers_path(answers_fallback when, bool* found = nullptr);

// TEMPDATA.DAT, maintenance's scratch copy, beside the answer file at path.
std::string answers_scratch_path(std::string_view path);

// NUXADATA.LCK, the writers' lock file (see lock_answers), beside the answer
// file at path.
std::string answers_lock_path(std::string_view path);

// The one record buffer of the interview, the reader and maintenance.
extern nuxarec nuxa;

// Appends nuxa to the answer file behind its last whole record; tells the
// caller and the sysop log when the answers could not be saved.
void savenuxa();

// How long a user of the answer file keeps trying while another node holds
// it (maintenance of a large file holds it for seconds).
extern long answers_wait_ms;

// Opens the answer file for one operation, with the access word of sh_open.
// A file the open is to create is created readable and writable by owner and
// group only. While another node holds the file, keeps trying for
// answers_wait_ms; with tell, the sysop is told once that it waits. Returns
// the handle, or -1: sh_busy() then tells whether the file stayed held, and
// errno gives the reason of any other failure, which the local console has
// been told with the path.
int open_answers(const std::string& path, unsigned access, bool tell);

// Every writer of the answer file (the save, a reader's change, maintenance)
// takes this lock before the file's own, and holds it until it is done: the
// write lock on NUXADATA.LCK beside the answer file at path, a file that is
// never renamed or removed, so that the lock holds while maintenance puts a
// new answer file in place. The lock file is created when missing, with the
// answer file's owner, group and mode (0660 when there is no answer file
// yet). Waits as open_answers does; an empty handle when the lock was not
// taken, with sh_busy() and errno as for open_answers.
dos_handle lock_answers(const std::string& path, bool tell);

// Exit status of a run that could not write the answer file as it meant to:
// the interview's answers not saved, maintenance stopped, a reader's change
// not saved.
inline constexpr int unsaved_status = 3;
extern bool answers_unsaved;

// ---- Run options --------------------------------------------------------

struct runopts {
    std::string chain = "CHAIN.TXT";
    int level = 0;
    int sysop = 0;
    int reader = 0;
    int maint = 0;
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
void title_screen(std::string_view title);

// ---- The run ------------------------------------------------------------

// Loads CONFIG.DAT and STATUS.DAT, names the day's log, reads the caller,
// detects RIP. Ends the program with status 1 when the host is not there, or
// when a remote caller who is not a sysop asks for the reader. Maintenance
// reads a drop file only when there is one, and never the caller's keys.
void startup(const runopts& o);
void interview(const runopts& o);
void readinfo();
void maintenance();

// The whole program: switches, start-up, one mode, shutdown.
int nuxainfo_main(int argc, const char* const* argv);
