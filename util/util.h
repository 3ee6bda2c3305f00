// The door kit: host records and files, shared file access, the door
// console (colour output, line input, yes/no prompts, RIP) and text helpers.
#pragma once

#include "platform/textstream.h"
#include "util/records.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- Host records -------------------------------------------------------

// The host's CONFIG.DAT and STATUS.DAT as start-up read them, and the
// caller's own user record.
extern configrec syscfg;
extern statusrec status;
extern userrec thisuser;

// Directory of CONFIG.DAT without a trailing backslash; empty for the current
// directory. Base of every fallback path.
extern char cpath[81];

// Puts all of the kit's state (host records, cpath, caller context, rip,
// where the user list and the log are, the last failed open, the paths
// found on the disk) back as a new process has it, and unsets ANSI and BBS:
// for a process that runs the kit many times, as the tests do.
void kit_reset();

// ---- Caller context, from the chain drop file ---------------------------

// The lines of the drop file the program uses (the others stay in
// util/chain.cpp): alias, real name, co-sysop and sysop flags, ANSI flag.
extern char useralias[50], userrealname[50], usercosys[2], usersysop[2], useransi[2];
// usernumber: see readchain; usersl: the security level line's value;
// incom: the remote line's value (nonzero for a caller on the modem).
extern int usernumber, usersl, incom;
// Line 1 of the drop file as it was read (cut at 11 characters).
extern char charusernumber[12];

// Reads the drop file; ends the program when it cannot be opened.
// usernumber is the whole number of line 1 when that names a user of the
// list's numbering (1 to 65535, digits only), otherwise 0: it is never cut
// into another user's number. An ANSI caller gets the ANSI variable set.
// alias is taken for the system's call and not used.
void readchain(std::string_view s3, int alias);

// Line n (1 to 32) of the drop file as readchain read it, cut to the room
// its field has (empty past the end of the data, or for any other n).
std::string_view chain_line(int n);

// The caller's ANSI flag: the drop file's ANSI line is a nonzero number.
bool ansi_caller();

// ---- User list ----------------------------------------------------------

// The list is opened for each operation below and closed again before it
// returns, so no node keeps another out of it for longer than one record.

// Where the run's first operation found the list (a DOS path); every later
// one uses it. Empty until then.
extern std::string userlist_path;

// Users in the list (whole records less record 0), -1 when the list could
// not be opened or measured.
int number_userrecs();

// The length of USER.LST in bytes, measured under a read lock; -1 when the
// list could not be opened (errno tells why, userlist_busy whether it stayed
// locked).
long userlist_length();

// How a read went: ok only when the whole record was read; absent = number 0
// or beyond the list; busy = locked past the retries; failed = any other
// error (open, read, short read).
enum class user_read { ok, busy, failed, absent };

// Reads user un into *u. On anything but ok, *u holds a zeroed record with
// inact set, which must never be written back anywhere.
user_read read_user(unsigned un, userrec* u);

// A run of consecutive user records, read together under one read lock, for
// a pass over many users that should neither open the list once per user
// nor hold it for the whole pass.
class user_block {
  public:
    // True when user un is among the records read.
    bool holds(unsigned un) const { return un >= first_ && un - first_ < count_; }
    // User un's record as read_user gives it; un must be held.
    void get(unsigned un, userrec* u) const;

  private:
    friend user_read read_users(unsigned first, unsigned n, user_block& b);
    unsigned first_ = 0, count_ = 0;
    std::vector<char> bytes_;
};

// Reads users first to first + n - 1 into b under one read lock, fewer when
// the list, as measured by that same open, ends sooner. ok when user first
// was read; absent when the list does not hold user first; busy and failed
// as for read_user. On anything but ok, b holds no user.
user_read read_users(unsigned first, unsigned n, user_block& b);

// How a change in place went: done, not made because the record was not
// read (busy, failed, absent as for user_read), or not_written when the
// record was read but writing it back failed.
enum class user_change { done, busy, failed, absent, not_written };

// Changes one user's record in place: under one write lock, reads it fresh,
// applies the change, writes the record and closes. Every byte the change
// does not touch stays as the disk had it at that moment. A record that was
// not read is never written, and the list never grows. *now (when given)
// gets the record as it was written (or as read, when the write failed; a
// zeroed record with inact set when it was not read).
// set_user_levels sets sl and dsl; set_user_sysstatus sets bits of
// sysstatus, leaving its other bits.
user_change set_user_levels(unsigned un, u8 sl, u8 dsl, userrec* now = nullptr);
user_change set_user_sysstatus(unsigned un, std::uint32_t bits, userrec* now = nullptr);

// Why a read or a change did not go through, for a log line.
const char* user_reason(user_read r);
const char* user_reason(user_change c);

// "Name #un", each word's first capital kept and its other capitals made
// small; a static buffer that the next call overwrites.
const char* nam(const userrec* u1, unsigned un);
// 1 when the last user-list operation found the list locked past the retries.
int userlist_busy();

// ---- Sysop log and short messages ---------------------------------------

// The day's log: sl1_add adds the line s; sl1_name names the log from the
// date MM/DD/YY in s (YYMMDD.LOG in the general-files directory, or under
// cpath when no such file exists yet). The log is opened for each line only.
inline constexpr int sl1_add = 0, sl1_name = 2;
void sl1(int cmd, std::string_view s);
// Adds "   " and s as one line of the log.
void sysoplog(std::string_view s);
// Adds several lines, each indented as sysoplog does, in one locked append:
// no other node's line comes between them. True when they were written.
bool sysoplog(std::initializer_list<std::string_view> lines);
// Sends the short message s (at most 80 characters) to user un of system
// sy through SMW.DAT and sets the user's message-waiting bit; nothing for
// user 0 or 65535, a user that was not read, or one marked inactive.
void ssm(unsigned un, unsigned sy, std::string_view s);

// ---- Shared file access -------------------------------------------------

// Opens with the DOS access word and permission word (dos_* in
// platform/dosfile.h): exclusive when it writes, deny-write when it only
// reads. A file another node holds is waited for about half a second; a
// missing one not at all. The handle, or -1.
int sh_open(std::string_view path, int file_access, unsigned mode);
// sh_open with the permission word that the access word implies.
int sh_open1(std::string_view path, int access);
// Read and write: the bytes moved, or -1; seek: the new offset from the
// start, or -1. On the handle -1 each shows "SHARING ERROR!" and returns -1.
long sh_read(int handle, void* buf, unsigned len);
long sh_write(int handle, const void* buf, unsigned len);
// The origins of a seek (the DOS and lseek numbering).
inline constexpr int seek_start = 0, seek_current = 1, seek_end = 2;
long sh_lseek(int handle, long offset, int fromwhere);
// Closes f unless it is -1; always returns -1.
int sh_close(int f);
// A text stream for reading ("r"), deny-write; a holder is waited for about
// a second. No stream when it cannot be opened.
shstream fsh_open(std::string_view path, std::string_view mode);
// Closes the stream and leaves f empty.
void fsh_close(shstream& f);
// Length of an open file, -1 for a handle that is not open.
long filelength(int handle);
// 1 when the last open that failed gave up because the file stayed locked.
int sh_busy();
// The system's error number of the last open that failed.
int sh_errno();

// For its life, every open of the process may keep waiting for a file that
// is only locked by another node until ms milliseconds after the object was
// made, instead of the half second (handles) or second (streams) it
// otherwise waits: the writes of one scope share one allowance. For writes
// that must not be lost to a node holding a file for a while, as the save
// of the answers is.
inline constexpr long sh_patience_ms = 30000;
class sh_patience {
  public:
    explicit sh_patience(long ms = sh_patience_ms);
    ~sh_patience();
    sh_patience(const sh_patience&) = delete;
    sh_patience& operator=(const sh_patience&) = delete;

  private:
    std::chrono::steady_clock::time_point old_end_;
};

// After the message of a host file that could not be opened, read or
// written: one line on the local console with the full path tried and the
// system's reason.
void host_file_error(std::string_view path, int err);
// A fatal message as fatal shows it, then that line, then exit status 1.
[[noreturn]] void fatal_file(std::string_view msg, int blink, int lines, std::string_view path,
                             int err);

// ---- Colour output and screen helpers -----------------------------------

// Colours: PC numbers, fore 0 to 15, back 0 to 7, blink 0 or 1. With ANSI
// they go to the caller as escape sequences, otherwise to the local console.

// 1 when the ANSI or BBS variable is set: the terminal speaks ANSI.
int ansi_ok();
// Sets the ANSI variable, so that ansi_ok is 1 from now on.
void add_env();
// One character, or a text up to its first NUL, to the caller.
void outc(char c);
void outstr(std::string_view s);
// A printf-formatted text of at most 511 characters to the caller.
void outs(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// i line ends (CR LF).
void nl(int i);
// Moves the cursor to column x, row y (1-based).
void goxy(int x, int y);
// The column before a text of s's length centred on 80 columns.
int center(std::string_view s);
// s in the colours given, the attributes reset behind it.
void prt(int fore, int back, int blink, std::string_view s);
// An input field of i blanks in white on blue, the cursor left at its start.
void mpl(int i);
// A fatal message in red (blinking or not), `lines` line ends, exit status 1.
[[noreturn]] void fatal(std::string_view msg, int blink, int lines);

// ---- Line input ---------------------------------------------------------

// The caller's next key, waiting for it.
char getkey();
// A line of at most maxlen characters (never more than s holds with its NUL)
// into s, echoed; upper-cased unless lc. Backspace (8 or 127) erases one,
// Ctrl-U and Ctrl-X the line, Ctrl-W a word; terminal escape sequences are
// swallowed; Enter ends it, with a line end echoed when crend.
void input1(std::span<char> s, int maxlen, int lc, int crend);
// input1 in upper case with a line end, in the caller's field colours.
void input(std::span<char> s, int len);

// ---- Yes/no prompts -----------------------------------------------------

// Asks the question s and s1 (the RIP dialog when rip) and waits for Y, N
// or Enter; 1 for Y, 0 otherwise, the answer shown.
int yn(std::string_view s, std::string_view s1);
// The RIP yes/no dialog with the question laid out on up to four lines.
void ripyn(std::string_view s, std::string_view s1);
// Removes the blanks at the end of s.
void trimstr(std::string& s);
// s with each run of two blanks made one (the first character kept).
std::string remspace(std::string_view s);

// ---- RIP ----------------------------------------------------------------

// 1 when the caller's terminal answered the RIP query.
extern int rip;
// Sends the RIP query and waits about 3.3 s for an R; sets rip.
void ripcheck();
// The RIPscrip lines that save and restore the screen around a dialog,
// sound the blip, and reset the windows to a text window of the whole
// screen; nothing unless rip.
void ripcut();
void rippaste();
void ripblip();
void ripbig();

// ---- Text and file helpers ----------------------------------------------

// 1 when a file matches the DOS path s, 0 otherwise.
int exist(std::string_view s);
// A letter a to z in upper case, A to Z in lower case; any other byte as
// it is (the DOS texts have no other letters that change case).
inline char upcase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
// A to Z in lower case, any other byte as it is.
inline char downcase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
// s in upper case; a static buffer that the next call overwrites.
const char* allcaps(std::string_view s);
// The text in s (up to its NUL) as a name is written: each word's first
// letter a capital, Mc and O' prefixes, and IBM, BBS, WWIV, PC-B, TAG.
void proper(std::span<char> s);
// The numeric value of a text: like a conversion to a 32-bit long (blanks,
// sign, digits up to the first other character), low 16 bits taken signed.
int numval(std::string_view s);
// The upper-cased cpath and a backslash (nothing without cpath: the current
// directory), then dir and file.
std::string fallback_path(std::string_view dir, std::string_view file);
// dir and file, or the fallback path when no file is found there (always,
// or only when cpath is set, as the caller says). With found, also tells
// whether exist finds a file at the path returned, without a second look.
std::string host_path(std::string_view dir, std::string_view file, bool fallback_needs_cpath,
                      bool* found = nullptr);
