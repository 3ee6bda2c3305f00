// Test support: scratch directories, captured output, typed keys, the
// environment, and a runner that starts the real program on a pseudo-terminal.
#pragma once

#include "nuxainfo/nuxainfo.h"
#include "tools/bbsdir.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// A fresh directory under /tmp (or under), removed with everything in it at
// the end. With enter, the test's working directory is the scratch directory
// meanwhile.
class scratch {
  public:
    explicit scratch(bool enter = false, const std::string& under = "/tmp");
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    std::string old_cwd_;
};

// What the door sends the caller, and what the local console shows, into
// strings for the life of the object.
class captured {
  public:
    explicit captured(bool console_terminal = false);
    ~captured();
    captured(const captured&) = delete;
    captured& operator=(const captured&) = delete;
    std::string out();     // everything sent to the caller so far
    std::string console(); // everything on the local console so far
    void clear();

  private:
    // Files in memory that the caller's and the console's output go to.
    int out_, console_;
};

// Keys for the line input: what is typed so far waits on a pipe that the kit
// reads as the caller's line, and the pipe's far end is closed. A test that
// runs out of keys therefore meets the end of input at once, which the key
// read reports as a hang-up instead of blocking until the test's time runs
// out.
class keys {
  public:
    keys();
    ~keys();
    void type(const std::string& k);

  private:
    int fd_ = -1; // the read end the kit takes its keys from
};

// A caller as a drop file gives them to the door's prompts: plain or with
// the ANSI flag, and with a terminal that answered the RIP query or not.
caller test_caller(bool ansi = false, bool rip = false);

// Sets (or with value nullptr removes) an environment variable for the life
// of the object.
class env_var {
  public:
    env_var(const char* name, const char* value);
    ~env_var();

  private:
    std::string name_;
    bool had_;
    std::string old_;
};

// Another process (another node) that opens a file with a sharing mode and
// holds it until released, or for hold_ms milliseconds when that is given.
// replace() makes it put a new file with the text "new" in the file's place
// by rename and then let the old one go.
class holder {
  public:
    holder(const std::string& path, unsigned share, long hold_ms = -1);
    ~holder();
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;
    void replace();
    void release();

  private:
    pid_t pid_ = -1;
    int ready_[2], go_[2];
};

// True once some process waits for a lock on the file, as /proc/locks shows
// a blocked request ("->") for its device and inode; false when none does
// within timeout_ms.
bool lock_waited_for(const std::string& path, int timeout_ms);
// The same for any of the files.
bool lock_waited_for(const std::vector<std::string>& paths, int timeout_ms);

// In a child process: when running as root, becomes an ordinary user (so
// that file modes bind) who may still enter the directory `dir`.
void without_root(const std::string& dir);

// Whether the tests may run the program as other accounts (nobody, the
// accounts of a BBS group) and give files to them: only root may. A test
// that needs them skips elsewhere, with this reason.
bool other_accounts();
inline const char* const needs_root =
    "needs root: runs the program as other accounts and gives files to them";

// A program or library the build made, as another account can reach it:
// when the build lies in a private directory (a home of mode 0700), a copy
// in a scratch directory open to all, made once and removed at the end of
// the test program; the path itself when no copy is needed.
std::string reachable(const std::string& path);

// Runs check in a child process whose files may not grow past limit bytes
// (a full disk, as the writes see it: short, EFBIG, never SIGXFSZ); true
// when check returned true there.
bool under_size_limit(long limit, const std::function<bool()>& check);

// The kit's and the program's state back to that of a fresh program run.
void reset_globals();

// The three users of the test BBS: 1 THE SYSOP (255), 2 JOHN SMITH (50),
// 3 MARY-JANE (20).
std::vector<bbs_user> test_users();

// A BBS in a scratch directory with three users, loaded into host as
// start-up would load it.
struct test_bbs {
    scratch dir{true};
    bbs_setup setup;
    bbs_paths host; // the host as load() found it (cpath empty: the current directory)
    test_bbs();
    void write();                                    // writes the files of setup
    std::string data(const std::string& name) const; // path in the data directory
    void load();                                     // CONFIG.DAT into the host's configuration
};

// ---- The real program on a pseudo-terminal ------------------------------

struct launch {
    std::string cwd;
    std::vector<std::string> args;
    // Added to a clean environment, which has PATH and LC_ALL=C.
    std::vector<std::pair<std::string, std::string>> env;
    bool pipe = false; // standard input and output are pipes instead of a terminal
    // Standard input and output are one TCP connection on the loopback, as
    // socat, nc or a systemd socket unit hand a caller over: no telnet
    // server between the caller's client and the program.
    bool socket = false;
    bool null_input = false; // pipe runs: standard input is /dev/null, as under cron
    // Terminal runs: standard error on the terminal too, as for a sysop at a
    // shell, so the screen shows the local console; err() then stays empty.
    bool err_on_terminal = false;
    // Answer the RIP query "\e[!" with this text (empty: never answer).
    std::string rip_reply;
    // A file size limit in bytes, standing for a full disk (0: none).
    long fsize_limit = 0;
    std::string bin;             // the program to run; empty for nuxainfo
    unsigned short columns = 80; // the terminal's width
    // Run without root (see without_root), so that file modes bind.
    bool unprivileged = false;
    // Descriptors closed at the start (1 and 2: as cron may start it).
    std::vector<int> closed;
    // Run as the unprivileged user and group nobody (65534), as another
    // local account would.
    bool as_nobody = false;
};

class program {
  public:
    explicit program(const launch& how);
    ~program();
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    void send(const std::string& keys);
    // Socket runs: sends the bytes as TCP urgent data (MSG_OOB), as telnet
    // sends the IAC of its SYNCH; the last byte is the urgent one.
    void send_urgent(const std::string& bytes);
    // A dialogue: for each step, waits for the prompt, then types the keys.
    // Returns the first prompt that did not come, or "" when all came.
    std::string dialogue(const std::vector<std::pair<std::string, std::string>>& steps);
    // Waits until the output since the last expect holds `text`; true if it
    // came within the timeout. The mark moves behind the text.
    bool expect(const std::string& text, int timeout_ms = 10000);
    bool expect_err(const std::string& text, int timeout_ms = 10000);
    // Waits for the end; the exit status, 128+signal for a signal, or -1
    // when it did not end in time (it is then killed).
    int wait(int timeout_ms = 20000);
    // Lets the program run for us microseconds, reading what it writes.
    void run_for(long us);
    // Pipe runs: reads nothing more of the program's output until its pipe
    // holds all it can, so the program is stopped at its next write (its
    // standard error is still read). True if that came within the timeout.
    bool output_filled(int timeout_ms = 10000);
    // Stops reading the program's output (pipe runs): its writes then fail.
    void close_output();
    // Closes the terminal (or the input pipe), as a caller who hangs up.
    void hangup();
    // The terminal's local modes as the program left them (terminal runs).
    unsigned local_modes() const;
    const std::string& out() const { return out_; }
    // Socket runs: the connection ended with a reset, not an orderly close
    // (a reset may throw away what the program sent last).
    bool reset() const { return reset_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

  private:
    void pump(int timeout_ms);
    bool wait_for(const std::string& buf, size_t& mark, const std::string& text, int timeout_ms);
    pid_t pid_ = -1;
    int master_ = -1; // terminal master, or the program's stdout pipe
    bool out_done_ = false;
    int input_ = -1; // where keys go (the master, or the stdin pipe)
    int errfd_ = -1;
    std::string out_, err_;
    size_t mark_ = 0, errmark_ = 0;
    std::string rip_reply_;
    bool rip_answered_ = false;
    bool reset_ = false;
    int status_ = -2;
};

std::string nuxainfo_path();

// The keys of a whole interview as the default drop file's caller types
// them, each yes/no answer with its Enter: without the sysop question's
// yes, and with it (the BBS "my bbs", its number confirmed, no law).
inline const std::string plain_interview = "diver\rn\r\r";
inline const std::string raise_interview = "diver\ry\rmy bbs\ry\rn\r\r";
std::string mkbbs_path();

// A BBS for the real program: three users, today's log, and a drop file for
// a plain local caller (user 2, JOHN SMITH, level 50) unless changed. For a
// 5.x host's layout (bbs_use_v5), run() gives the door the drop file with
// /F, as that host does.
struct e2e_bbs {
    scratch dir;
    bbs_setup setup;
    bbs_chain chain;
    explicit e2e_bbs(const std::string& under = "/tmp"); // the directory made for it
    void write();
    launch run(std::vector<std::string> args = {}) const;
    std::string data(const std::string& name) const;
    std::vector<nuxarec> answers() const;
    std::string log() const;
    userrec user(int n) const;
    std::vector<shortmsgrec> messages() const;
};

// The real program with calls failing for one file, through the fault shim
// (tests/support/faultshim.cpp): call and file as NUXA_FAULT_CALL and
// NUXA_FAULT_FILE take them; err another error number to fail with (0: the
// call's own); after, how many such calls go through first; times, how many
// fail after those (-1: all). Standard input and output are pipes.
struct fault_spec {
    int err = 0;
    int after = 0;
    int times = -1;
};
launch with_fault(const e2e_bbs& b, std::vector<std::string> args, const char* call,
                  const char* file, fault_spec f = {});

// A point where the fault shim stops the real program until the test lets
// it go on: a run given with_pause waits there (see faultshim.cpp: the
// calls pause_lock, pause_rename and pause_open), so that another process
// can act at exactly that moment. Two FIFOs at base.at and base.go, open to
// every account, made here and removed at the end.
class pause_point {
  public:
    explicit pause_point(const std::string& base);
    ~pause_point();
    pause_point(const pause_point&) = delete;
    pause_point& operator=(const pause_point&) = delete;
    const std::string& base() const { return base_; }
    // True once the program has come to the point, false when it did not
    // within timeout_ms (it ended, or went another way).
    bool reached(int timeout_ms = 20000);
    // Lets the program go on from the point reached.
    void go();

  private:
    std::string base_;
    int at_ = -1;
};

// The run s stopped at p by the fault shim: at the first call of the kind
// (pause_lock, pause_rename, pause_open) for the file (its name, in any
// case). Standard input and output are pipes.
launch with_pause(launch s, const char* call, const char* file, const pause_point& p);

// The real program under strace: options (-P paths, -e what to trace or
// inject) come before it and args after it; the trace goes to trace_file.
// The keys are piped and the leak check is off, since it cannot run under
// ptrace. Tests skip where strace is missing or cannot trace.
inline const std::string strace_bin = "/usr/bin/strace";
launch under_strace(const e2e_bbs& b, const std::string& trace_file,
                    std::vector<std::string> options, std::vector<std::string> args = {});
// True when a run under strace ended because strace could not trace here.
bool strace_refused(const program& p, int exit_status);

// ---- A terminal emulator that shows the screen as a caller sees it ------

struct cell {
    char ch;
    int fg; // ANSI colour index 0 to 7, or -1 for the default
    int bg;
    bool bold;
    bool blink;
};

class screen {
  public:
    screen();
    ~screen();
    screen(const screen&) = delete;
    screen& operator=(const screen&) = delete;
    void feed(const std::string& bytes);
    std::string row(int r) const; // 1-based, trailing blanks removed
    cell at(int r, int c) const;  // 1-based
    int cursor_row() const;
    int cursor_col() const;

  private:
    struct impl;
    std::unique_ptr<impl> p_;
};
