// The door kit: host records and files, shared file access, the door
// console (colour output, line input, yes/no prompts, RIP) and text helpers.
#pragma once

#include "platform/textstream.h"
#include "util/records.h"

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

// Reads the drop file; ends the program when it cannot be opened.
void readchain(std::string_view s3, int alias);

// ---- User list ----------------------------------------------------------

extern int userfile;
void open_user();
// Users in the list (whole records less record 0), or -1 when the list could
// not be opened or measured.
int number_userrecs();
// How a read of one user record ended: ok only when the whole record was
// read; absent for number 0 or a number beyond the list; busy when the list
// stayed locked past the retries; failed for any other error. On anything but
// ok, *u is a zeroed record with inact set, never to be written back.
enum class user_read { ok, busy, failed, absent };
user_read read_user(unsigned un, userrec* u);
void write_user(unsigned un, const userrec* u);
void fix_user_rec(userrec* u);
const char* nam(const userrec* u1, unsigned un);
// 1 when the last user-list operation found the list locked past the retries.
int userlist_busy();
// The length of USER.LST in bytes, measured under a read lock; -1 when the
// list could not be opened (errno tells why, userlist_busy whether it stayed
// locked).
long userlist_length();

// ---- Sysop log and short messages ---------------------------------------

void sl1(int cmd, std::string_view s);
void sysoplog(std::string_view s);
void ssm(unsigned un, unsigned sy, std::string_view s);

// ---- Shared file access -------------------------------------------------

int sh_open(std::string_view path, int file_access, unsigned mode);
int sh_open1(std::string_view path, int access);
long sh_read(int handle, void* buf, unsigned len);
long sh_write(int handle, const void* buf, unsigned len);
long sh_lseek(int handle, long offset, int fromwhere);
int sh_close(int f);
shstream fsh_open(std::string_view path, std::string_view mode);
void fsh_close(shstream& f);
// Length of an open file, -1 for a handle that is not open.
long filelength(int handle);
// 1 when the last open that failed gave up because the file stayed locked.
int sh_busy();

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
