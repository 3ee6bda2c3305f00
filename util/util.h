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

// ---- Host records -------------------------------------------------------

extern configrec syscfg;
extern statusrec status;
extern userrec thisuser;

// Directory of CONFIG.DAT without a trailing backslash; empty for the current
// directory. Base of every fallback path.
extern char cpath[81];

// ---- Caller context, from the chain drop file ---------------------------

extern char useralias[50], userrealname[50], usercallsign[20], userage[9], usersex[2], usergold[8],
    userlaston[9], usercolums[4], userwidth[4], usercosys[2], usersysop[2], useransi[2],
    userremote[2], userseconds[9], sysgfilesdir[81], sysdatadir[81], syslog[11], sysbaud[7],
    syscomport[2], sysname[81], syssysop[81], timefrommid[8], timeon[8], useruploadk[5],
    usernumupload[5], userdownloadk[5], usernumdownload[5], userparity[4], comspeed[6],
    netsysnum[6];
extern int usernumber, usersl, incom;
// Line 1 of the drop file as it was read (cut at 11 characters).
extern char charusernumber[12];

// Reads the drop file; ends the program when it cannot be opened.
// usernumber is the whole number of line 1 when that names a user of the
// list's numbering (1 to 65535, digits only), otherwise 0: it is never cut
// into another user's number.
void readchain(std::string_view s3, int alias);

// ---- User list ----------------------------------------------------------

// The list is opened for each operation below and closed again before it
// returns, so no node keeps another out of it for longer than one record.

// Users in the list (whole records less record 0), -1 when the list could
// not be opened or measured.
int number_userrecs();

// The list's length in bytes, taken under a read lock; -1 (errno set) when
// it could not be opened or measured.
long userlist_length();

// How a read went: ok only when the whole record was read; absent = number 0
// or beyond the list; busy = locked past the retries; failed = any other
// error (open, read, short read).
enum class user_read { ok, busy, failed, absent };

// Reads user un into *u. On anything but ok, *u holds a zeroed record with
// inact set, which must never be written back anywhere.
user_read read_user(unsigned un, userrec* u);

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

// Ends the ten text fields of a record just read with a NUL.
void fix_user_rec(userrec* u);
// "Name #un", each word's first capital kept and its other capitals made
// small; a static buffer that the next call overwrites.
const char* nam(const userrec* u1, unsigned un);
// 1 when the last user-list operation found the list locked past the retries.
int userlist_busy();
// The length of USER.LST in bytes, measured under a read lock; -1 when the
// list could not be opened (errno tells why, userlist_busy whether it stayed
// locked).
long userlist_length();

// ---- Sysop log and short messages ---------------------------------------

// The day's log: command 0 adds the line s, 1 ends the interview's use of
// the log (it is never held between lines), 2 names the log from the date
// MM/DD/YY in s (YYMMDD.LOG in the general-files directory, or under cpath
// when no such file exists yet).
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
// Read, write and seek (fromwhere 0 start, 1 current, 2 end) as the system
// does them; on the handle -1 each shows "SHARING ERROR!" and returns -1.
long sh_read(int handle, void* buf, unsigned len);
long sh_write(int handle, const void* buf, unsigned len);
long sh_lseek(int handle, long offset, int fromwhere);
// Closes f unless it is -1; always returns -1.
int sh_close(int f);
// A text stream for reading ("r"), deny-write; a holder is waited for about
// a second. No stream when it cannot be opened.
shstream fsh_open(std::string_view path, std::string_view mode);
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

int ansi_ok();
void add_env();
void outc(char c);
void outstr(std::string_view s);
void outs(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void nl(int i);
void goxy(int x, int y);
int center(std::string_view s);
void prt(int fore, int back, int blink, std::string_view s);
void get_ansi(int fore, int back, int blink, std::string_view s);
void mpl(int i);
// A fatal message in red (blinking or not), `lines` line ends, exit status 1.
[[noreturn]] void fatal(std::string_view msg, int blink, int lines);

// ---- Line input ---------------------------------------------------------

char getkey();
// Reads at most len characters, and never more than the buffer holds.
void input(std::span<char> s, int len);
void input1(std::span<char> s, int maxlen, int lc, int crend);
void backspace();

// ---- Yes/no prompts -----------------------------------------------------

int yn(std::string_view s, std::string_view s1);
void ripyn(std::string_view s, std::string_view s1);
void trimstr(std::string& s);
std::string remspace(std::string_view s);

// ---- RIP ----------------------------------------------------------------

extern int rip;
void ripcheck();
void ripcut();
void rippaste();
void ripblip();
void ripbig();
long timer1();
int empty();

// ---- Text and file helpers ----------------------------------------------

int exist(std::string_view s);
// A letter a to z in upper case, A to Z in lower case; any other byte as
// it is (the DOS texts have no other letters that change case).
inline char upcase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
inline char downcase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
const char* allcaps(std::string_view s);
void proper(std::span<char> s);
// The numeric value of a text: like a conversion to a 32-bit long (blanks,
// sign, digits up to the first other character), low 16 bits taken signed.
int numval(std::string_view s);
// The caller's ANSI flag: the drop file's ANSI line is a nonzero number.
bool ansi_caller();
// The upper-cased cpath and a backslash (nothing without cpath: the current
// directory), then dir and file.
std::string fallback_path(std::string_view dir, std::string_view file);
// dir and file, or the fallback path when no file is found there (always,
// or only when cpath is set, as the caller says).
std::string host_path(std::string_view dir, std::string_view file, bool fallback_needs_cpath);
