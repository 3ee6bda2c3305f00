// The benchmark behind bench/run: runs the real program against BBS
// directories written by tools/bbsdir and prints each figure beside the
// anchor it is judged by, measured side by side in the same run. Times are
// medians of interleaved runs; writes, system calls and peak memory come
// from tracing the program with ptrace. Nothing here needs the test
// libraries.
#include "platform/dosfile.h"
#include "tools/bbsdir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;
using steps = std::vector<std::pair<std::string, std::string>>;

// Timed runs of each figure and of its anchor: fewer of the long ones.
constexpr int long_runs = 5, short_runs = 9;

double ms_between(clk::time_point a, clk::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string root; // the scratch directory that holds every BBS of the run

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "nuxabench: %s\n", what.c_str());
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
    std::exit(1);
}

[[noreturn]] void fail_errno(const std::string& what) {
    fail(what + ": " + std::strerror(errno));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ---- Starting a program -------------------------------------------------

struct start {
    std::string cwd;
    std::vector<std::string> args; // behind the program's own path
    std::vector<std::string> env;  // NAME=value, added to a bare environment
    std::string program = NUXAINFO_BIN;
    bool terminal = true; // descriptors 0, 1 and 2 on a fresh pseudo-terminal, else /dev/null
};

// In the child: the descriptors, the directory, the environment, the exec.
[[noreturn]] void exec_child(const start& s, int slave) {
    if (slave >= 0) {
        if (login_tty(slave) != 0) _exit(125);
    } else {
        int null = open("/dev/null", O_RDWR);
        if (null < 0) _exit(125);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        if (null > 2) close(null);
    }
    if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> words = {s.program};
    words.insert(words.end(), s.args.begin(), s.args.end());
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    env.insert(env.end(), s.env.begin(), s.env.end());
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

int open_terminal(int& slave) {
    struct winsize ws {
        25, 80, 0, 0
    };
    int master = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) fail_errno("openpty");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    return master;
}

// What a traced run counted. Counting begins once the program is exec'd.
struct counts {
    long peak_kb = -1;    // the program's peak resident memory (VmHWM)
    long before_key = -1; // system calls before the first read of fd 0
    long total = 0;
    long writes = 0;    // writes to fd 1 and fd 2, the caller and the console
    long key_reads = 0; // reads of fd 0
    int status = -1;
};

bool is_write(unsigned long long nr) {
    return nr == SYS_write || nr == SYS_writev || nr == SYS_pwrite64 || nr == SYS_pwritev ||
           nr == SYS_pwritev2;
}

enum class trace { none, memory, syscalls };

// The program's own peak resident memory, read as it exits. The rusage of
// a forked child would count the driver's pages from before the exec too.
long peak_kb(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// The tracer, a process of its own between the driver and the program, so
// that the driver stays free to read the terminal and type the keys. It
// stops the program at each system call only when they are counted, and
// sends its counts down `report` when the program has ended.
[[noreturn]] void tracer(const start& s, int slave, int report, trace what) {
    pid_t pid = fork();
    if (pid < 0) _exit(124);
    if (pid == 0) {
        close(report);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(123);
        raise(SIGSTOP);
        exec_child(s, slave);
    }
    if (slave >= 0) close(slave);
    counts c;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) _exit(124);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    bool execd = false;
    int deliver = 0;
    auto request = what == trace::syscalls ? PTRACE_SYSCALL : PTRACE_CONT;
    for (;;) {
        ptrace(request, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
        deliver = 0;
        if (waitpid(pid, &st, 0) != pid) break;
        if (WIFEXITED(st)) {
            c.status = WEXITSTATUS(st);
            break;
        }
        if (WIFSIGNALED(st)) {
            c.status = 128 + WTERMSIG(st);
            break;
        }
        if (!WIFSTOPPED(st)) continue;
        int sig = WSTOPSIG(st);
        if (sig == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <=
                0)
                continue;
            if (!execd || info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
            unsigned long long nr = info.entry.nr, fd = info.entry.args[0];
            if (nr == SYS_read && fd == 0) {
                if (c.before_key < 0) c.before_key = c.total;
                ++c.key_reads;
            }
            if (is_write(nr) && (fd == 1 || fd == 2)) ++c.writes;
            ++c.total;
        } else if (sig == SIGTRAP && (st >> 16) == PTRACE_EVENT_EXEC) {
            execd = true;
        } else if (sig == SIGTRAP && (st >> 16) == PTRACE_EVENT_EXIT) {
            c.peak_kb = peak_kb(pid);
        } else if (sig != SIGTRAP && sig != SIGSTOP) {
            deliver = sig;
        }
    }
    if (write(report, &c, sizeof c) != static_cast<ssize_t>(sizeof c)) _exit(124);
    _exit(0);
}

// One running program, its terminal, and the dialogue typed into it.
struct session {
    pid_t pid = -1;
    int master = -1; // terminal master, -1 for /dev/null runs
    int report = -1; // the tracer's counts, for traced runs
    steps dialogue;  // wait for the text, then type the keys
    size_t step = 0;
    std::string out;
    size_t mark = 0;
    std::vector<clk::time_point> met; // when each step's text came
    bool ended = false;               // terminal closed (or none)
    int status = -1;
    counts traced;
};

void launch(session& ss, const start& s, trace what = trace::none) {
    bool traced = what != trace::none;
    int slave = -1;
    if (s.terminal) ss.master = open_terminal(slave);
    int rep[2] = {-1, -1};
    if (traced && pipe2(rep, O_CLOEXEC) != 0) fail_errno("pipe");
    ss.pid = fork();
    if (ss.pid < 0) fail_errno("fork");
    if (ss.pid == 0) {
        if (traced) {
            close(rep[0]);
            tracer(s, slave, rep[1], what);
        }
        exec_child(s, slave);
    }
    if (slave >= 0) close(slave);
    if (traced) {
        close(rep[1]);
        ss.report = rep[0];
    }
    ss.ended = ss.master < 0;
}

void type_keys(int master, const std::string& keys) {
    dos_write(master, keys.data(), static_cast<unsigned>(keys.size()));
}

// Moves the dialogue on as far as the output so far allows.
void advance(session& ss) {
    while (ss.step < ss.dialogue.size()) {
        const auto& [text, keys] = ss.dialogue[ss.step];
        size_t at = ss.out.find(text, ss.mark);
        if (at == std::string::npos) return;
        ss.mark = at + text.size();
        ss.met.push_back(clk::now());
        type_keys(ss.master, keys);
        ++ss.step;
    }
}

// Reads every terminal and types the dialogues until all terminals have
// closed, then collects the programs. A run that stalls ends the benchmark.
void finish(std::vector<session*> all) {
    for (session* ss : all) advance(*ss);
    auto last = clk::now();
    std::vector<pollfd> fds;
    std::vector<session*> who;
    char buf[65536];
    for (;;) {
        fds.clear();
        who.clear();
        for (session* ss : all)
            if (!ss->ended) {
                fds.push_back({ss->master, POLLIN, 0});
                who.push_back(ss);
            }
        if (fds.empty()) break;
        int r = poll(fds.data(), fds.size(), 1000);
        if (r < 0 && errno != EINTR) fail_errno("poll");
        if (r <= 0) {
            if (ms_between(last, clk::now()) > 60000) {
                for (session* ss : who) {
                    std::string tail =
                        ss->out.substr(ss->out.size() > 300 ? ss->out.size() - 300 : 0);
                    std::fprintf(stderr, "stalled at step %zu, last output: %s\n", ss->step,
                                 tail.c_str());
                    kill(ss->pid, SIGKILL);
                }
                fail("a run stalled for a minute");
            }
            continue;
        }
        last = clk::now();
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            session& ss = *who[i];
            ssize_t n = read(ss.master, buf, sizeof buf);
            if (n > 0) {
                ss.out.append(buf, static_cast<size_t>(n));
                advance(ss);
            } else if (n == 0 || errno != EINTR) {
                ss.ended = true; // EIO: the program and all it started are gone
            }
        }
    }
    for (session* ss : all) {
        int st = 0;
        if (waitpid(ss->pid, &st, 0) != ss->pid) fail_errno("waitpid");
        ss->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (ss->report >= 0) {
            if (read(ss->report, &ss->traced, sizeof ss->traced) !=
                static_cast<ssize_t>(sizeof ss->traced))
                fail("the tracer sent no counts (does this machine allow ptrace?)");
            close(ss->report);
            ss->status = ss->traced.status;
        }
        if (ss->master >= 0) close(ss->master);
    }
}

session run_one(const start& s, const steps& d = {}, trace what = trace::none) {
    session ss;
    ss.dialogue = d;
    launch(ss, s, what);
    finish({&ss});
    if (ss.step != d.size())
        fail(s.program + " ended at step " + std::to_string(ss.step) + " of its dialogue");
    return ss;
}

// ---- The BBS directories ------------------------------------------------

bbs_chain local_caller(int user, const std::string& alias, const std::string& name, bool ansi) {
    bbs_chain c;
    c.usernumber = user;
    c.alias = alias;
    c.realname = name;
    c.sl = 255;
    c.ansi = ansi;
    c.sysop = true;
    return c;
}

const std::vector<bbs_user> three_users = {
    {"THE SYSOP", "Sam Sysop", "555-010-0001", 255, 255, false},
    {"JOHN SMITH", "John Smith", "555-010-0002", 50, 50, false},
    {"MARY-JANE", "Mary Jane", "", 20, 20, false},
};

bbs_setup small_bbs(const std::string& name, bool dos_case = false) {
    bbs_setup b;
    b.root = root + "/" + name;
    b.date = "03/15/94";
    b.users = three_users;
    b.dos_case = dos_case;
    return b;
}

std::string chain_path(const bbs_setup& b) {
    return b.root + (b.dos_case ? "/CHAIN.TXT" : "/chain.txt");
}

std::string answers_path(const bbs_setup& b) {
    return bbs_dir(b, b.datadir) + (b.dos_case ? "/NUXADATA.DAT" : "/nuxadata.dat");
}

std::string userlist_path(const bbs_setup& b) {
    return bbs_dir(b, b.datadir) + (b.dos_case ? "/USER.LST" : "/user.lst");
}

std::string pristine_path(const bbs_setup& b) {
    return b.root + "/answers.orig";
}

// A BBS of n users and n answers for maintenance: user numbers go round the
// range a record can hold, every tenth answer is deleted already and every
// seventh has a real name that no longer matches, so it is dropped. The
// answers are kept beside the BBS too, to put back before each run; the
// driver keeps nothing large in memory, so each fork stays cheap.
bbs_setup make_big(const std::string& name, int n, long& keep) {
    bbs_setup b = small_bbs(name);
    {
        std::vector<bbs_user> users;
        users.reserve(static_cast<size_t>(n));
        for (int i = 1; i <= n; ++i)
            users.push_back({"USER " + std::to_string(i), "User " + std::to_string(i),
                             "555-010-0002", 20, 20, false});
        b.users.swap(users);
        bbs_write(b);
        b.users.clear();
        b.users.shrink_to_fit();
    }
    std::vector<nuxarec> answers;
    answers.reserve(static_cast<size_t>(n));
    keep = 0;
    for (int k = 0; k < n; ++k) {
        int num = k % 32767 + 1;
        nuxarec r = bbs_answer(num, "USER " + std::to_string(num),
                               k % 7 == 6 ? "Someone Else" : "User " + std::to_string(num));
        if (k % 10 == 9) r.number = 0;
        if (r.number != 0 && k % 7 != 6) ++keep;
        answers.push_back(r);
    }
    bbs_write_answers(pristine_path(b), answers);
    bbs_write_chain(chain_path(b), b, local_caller(1, "USER 1", "User 1", false));
    malloc_trim(0);
    return b;
}

void put_back_answers(const bbs_setup& b) {
    fs::copy_file(pristine_path(b), answers_path(b), fs::copy_options::overwrite_existing);
}

// ---- The anchors --------------------------------------------------------

// Reads a whole file in large blocks; with `to`, writes each block there.
void stream_file(const std::string& from, int to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail_errno("open " + from);
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0) fail_errno("read " + from);
        if (n == 0) break;
        if (to >= 0 && write(to, buf.data(), static_cast<size_t>(n)) != n) fail_errno("write copy");
    }
    close(in);
}

// What maintenance cannot do with less: copy the answer file onto the disk
// and read the user list once.
double copy_anchor(const bbs_setup& b) {
    std::string copy = bbs_dir(b, b.datadir) + "/anchor.dat";
    auto t = clk::now();
    int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) fail_errno("open " + copy);
    stream_file(answers_path(b), out);
    if (fsync(out) != 0) fail_errno("fsync");
    close(out);
    stream_file(userlist_path(b), -1);
    double ms = ms_between(t, clk::now());
    unlink(copy.c_str());
    return ms;
}

// ---- The table ----------------------------------------------------------

void heading() {
    std::printf("%-50s %14s  %-44s %8s  %s\n", "what", "now", "anchor", "ratio", "goal");
    std::printf("%s\n", std::string(134, '-').c_str());
}

void row(const std::string& what, const std::string& now, const std::string& anchor, double ratio,
         const std::string& goal) {
    std::printf("%-50s %14s  %-44s %8.2f  %s\n", what.c_str(), now.c_str(), anchor.c_str(), ratio,
                goal.c_str());
    std::fflush(stdout);
}

std::string fixed(double v, const char* unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, unit);
    return buf;
}

std::string count(long v, const char* unit) {
    return std::to_string(v) + " " + unit;
}

// ---- The figures --------------------------------------------------------

start program_in(const bbs_setup& b, std::vector<std::string> args,
                 std::vector<std::string> env = {}, bool terminal = true) {
    start s;
    s.cwd = b.root;
    s.args = std::move(args);
    s.env = std::move(env);
    s.terminal = terminal;
    return s;
}

// Maintenance as a nightly event starts it: no terminal, no ANSI, the
// console on /dev/null. The answer file is put back before every run. One
// more run, traced for its exit only, gives the peak memory.
void maintenance_figures(int n, const char* label, long& peak) {
    long keep = 0;
    bbs_setup b = make_big(std::string("maint") + std::to_string(n), n, keep);
    start s = program_in(b, {"/M"}, {}, false);
    std::vector<double> prog, anchor;
    for (int i = 0; i < long_runs; ++i) {
        put_back_answers(b);
        auto t = clk::now();
        session ss = run_one(s);
        prog.push_back(ms_between(t, clk::now()));
        if (ss.status != 0) fail("maintenance ended with status " + std::to_string(ss.status));
        // A run that did not do the work would time nothing.
        auto kept = static_cast<long>(fs::file_size(answers_path(b)) / sizeof(nuxarec));
        if (kept != keep)
            fail("maintenance kept " + std::to_string(kept) + " answers, not " +
                 std::to_string(keep));
        put_back_answers(b);
        anchor.push_back(copy_anchor(b));
    }
    double p = median(prog), a = median(anchor);
    row(std::string("maintenance, ") + label + " answers and users", fixed(p, "ms"),
        fixed(a, "ms") + " copy+fsync, list read once", p / a, "<= 3");
    put_back_answers(b);
    peak = run_one(s, {}, trace::memory).traced.peak_kb;
    fs::remove_all(b.root);
}

const std::string reader_prompt = "0-9: ";

// The reader for the sysop at an ANSI screen, started, shown its first
// screen, given `keys` screen by screen, then told to quit.
double reader_run(const bbs_setup& b, const std::vector<std::string>& keys,
                  double* first_screen = nullptr, const std::string& last_shown = "") {
    steps d;
    for (const std::string& k : keys) d.push_back({reader_prompt, k});
    d.push_back({reader_prompt, "q"});
    auto t = clk::now();
    session ss = run_one(program_in(b, {"/R"}), d);
    double ms = ms_between(t, clk::now());
    if (first_screen) *first_screen = ms_between(t, ss.met.front());
    if (ss.status != 0) fail("the reader ended with status " + std::to_string(ss.status));
    if (ss.out.rfind(last_shown) == std::string::npos)
        fail("the reader did not show \"" + last_shown + "\"");
    return ms;
}

bbs_setup reader_bbs(const std::string& name, const std::vector<nuxarec>& recs) {
    bbs_setup b = small_bbs(name);
    bbs_write(b);
    bbs_write_chain(chain_path(b), b, local_caller(1, "THE SYSOP", "Sam Sysop", true));
    bbs_write_answers(answers_path(b), recs);
    return b;
}

void reader_figures() {
    const nuxarec john = bbs_answer(2, "JOHN SMITH", "John Smith");
    bbs_setup big = reader_bbs("reader32767", std::vector<nuxarec>(32767, john));
    bbs_setup one = reader_bbs("reader1", {john});
    std::vector<double> a, b;
    for (int i = 0; i < short_runs; ++i) {
        double t = 0;
        reader_run(big, {}, &t);
        a.push_back(t);
        reader_run(one, {}, &t);
        b.push_back(t);
    }
    row("reader, first screen on 32,767 records", fixed(median(a), "ms"),
        fixed(median(b), "ms") + " same on 1 record", median(a) / median(b), "<= 1.5");

    std::vector<nuxarec> holes(32767, john);
    for (size_t i = 1; i <= 32765; ++i) holes[i].number = 0;
    bbs_setup gap = reader_bbs("readergap", holes);
    holes = {};
    a.clear();
    b.clear();
    for (int i = 0; i < short_runs; ++i) {
        a.push_back(reader_run(gap, {"n"}, nullptr, "Record Number    : \x1b[0m\x1b[0;1;36m32766"));
        b.push_back(reader_run(gap, {}));
    }
    row("reader, N past 32,765 deleted records", fixed(median(a), "ms"),
        fixed(median(b), "ms") + " quitting at once", median(a) / median(b), "<= 2");
    fs::remove_all(big.root);
    fs::remove_all(one.root);
    fs::remove_all(gap.root);
}

// The local console: the sysop at a terminal that is not ANSI, so the
// program's colours go through the console on standard error.
void console_figures() {
    const nuxarec john = bbs_answer(2, "JOHN SMITH", "John Smith");
    bbs_setup b = small_bbs("console");
    bbs_write(b);
    bbs_write_chain(chain_path(b), b, local_caller(1, "THE SYSOP", "Sam Sysop", false));
    bbs_write_answers(answers_path(b), {john, john, john});
    constexpr int screens = 5;
    steps d(screens - 1, {reader_prompt, "n"});
    d.push_back({reader_prompt, "q"});
    session ss = run_one(program_in(b, {"/R"}), d, trace::syscalls);
    const counts& c = ss.traced;
    double anchor = static_cast<double>(c.key_reads + screens);
    row("local console (plain sysop), writes per screen",
        fixed(static_cast<double>(c.writes) / screens, "writes"),
        fixed(anchor / screens, "") + "key reads + screens", static_cast<double>(c.writes) / anchor,
        "<= 1");

    // Maintenance of 200 answers, watched at the console and at an ANSI screen.
    b.users.clear();
    std::vector<nuxarec> recs;
    for (int i = 1; i <= 200; ++i) {
        b.users.push_back(
            {"USER " + std::to_string(i), "User " + std::to_string(i), "", 20, 20, false});
        recs.push_back(bbs_answer(i, "USER " + std::to_string(i), "User " + std::to_string(i)));
    }
    bbs_write(b);
    bbs_write_answers(answers_path(b), recs);
    session plain = run_one(program_in(b, {"/M"}), {}, trace::syscalls);
    bbs_write_answers(answers_path(b), recs);
    session ansi = run_one(program_in(b, {"/M"}, {"BBS=1"}), {}, trace::syscalls);
    row("maintenance on the local console, 200 records", count(plain.traced.writes, "writes"),
        count(ansi.traced.writes, "writes") + " ANSI, same run",
        static_cast<double>(plain.traced.writes) / static_cast<double>(ansi.traced.writes), "<= 2");
    fs::remove_all(b.root);
}

// The interview of a plain local caller: 43 keys in all.
const steps interview_keys = {
    {"Your Occupation\r\n:", "acme widgets\r"},
    {"this BBS? ", "n"},
    {"(3 lines)\r\n:", "line one\rline two\rline three\r"},
};

void startup_figures() {
    bbs_setup lower = small_bbs("lowercase");
    bbs_setup upper = small_bbs("doscase", true);
    session runs_[2];
    int i = 0;
    for (bbs_setup* b : {&lower, &upper}) {
        bbs_write(*b);
        bbs_write_chain(chain_path(*b), *b, local_caller(2, "JOHN SMITH", "John Smith", false));
        runs_[i++] = run_one(program_in(*b, {}), interview_keys, trace::syscalls);
    }
    const counts &lc = runs_[0].traced, &uc = runs_[1].traced;
    if (lc.status != 0 || uc.status != 0) fail("an interview did not end well");
    row("system calls before the first key (local caller)", count(lc.before_key, "calls"),
        count(uc.before_key, "calls") + " on-disk-case names",
        static_cast<double>(lc.before_key) / static_cast<double>(uc.before_key), "<= 1.1");
    long keys = 0;
    for (const auto& step : interview_keys) keys += static_cast<long>(step.second.size());
    double anchor = static_cast<double>(lc.key_reads + 1);
    row("interview output, " + std::to_string(keys) + " keys typed", count(lc.writes, "writes"),
        count(lc.key_reads + 1, "") + "key reads + screens",
        static_cast<double>(lc.writes) / anchor, "keep");
    fs::remove_all(lower.root);
    fs::remove_all(upper.root);
}

// ---- Many nodes at once -------------------------------------------------

constexpr int node_users = 256;

bbs_setup nodes_bbs() {
    bbs_setup b = small_bbs("nodes");
    b.users.clear();
    for (int i = 1; i <= node_users; ++i)
        b.users.push_back({"NODE USER " + std::to_string(i), "Node User " + std::to_string(i),
                           "555-010-0002", 20, 20, false});
    return b;
}

std::string node_chain(int node) {
    char name[32];
    std::snprintf(name, sizeof name, "node%03d.txt", node);
    return name;
}

// A fresh BBS for each round: no answers yet, an empty log and SMW.DAT.
void reset_nodes(const bbs_setup& b, int nodes) {
    bbs_write(b);
    bbs_write_answers(answers_path(b), {});
    for (int k = 1; k <= nodes; ++k)
        bbs_write_chain(b.root + "/" + node_chain(k), b,
                        local_caller(k + 1, "NODE USER " + std::to_string(k + 1),
                                     "Node User " + std::to_string(k + 1), false));
}

enum class node_kind { true_, interview, raise };

// Starts `nodes` programs at once, each on its own terminal with its own
// dialogue, and times them from the first start to the last end.
double nodes_round(const bbs_setup& b, int nodes, node_kind kind) {
    reset_nodes(b, nodes);
    std::vector<session> all(static_cast<size_t>(nodes));
    std::vector<session*> ptrs;
    auto t = clk::now();
    for (int k = 0; k < nodes; ++k) {
        session& ss = all[static_cast<size_t>(k)];
        start s = program_in(b, {"/F" + node_chain(k + 1)});
        if (kind == node_kind::true_) {
            s.program = "/bin/true";
            s.args.clear();
        } else if (kind == node_kind::raise) {
            s.args.push_back("/S");
            s.args.push_back("/L90");
            ss.dialogue = {
                {"Your Occupation\r\n:", "node operator\r"},
                {"Are you a Sysop of a BBS? ", "y"},
                {"Enter the name of your BBS\r\n:", "node board\r"},
                {"Is your BBS Number 555-010-0002? ", "y"},
                {"this BBS? ", "n"},
                {"(3 lines)\r\n:", "\r"},
            };
        } else {
            ss.dialogue = {
                {"Your Occupation\r\n:", "node operator\r"},
                {"this BBS? ", "n"},
                {"(3 lines)\r\n:", "\r"},
            };
        }
        launch(ss, s);
        ptrs.push_back(&ss);
    }
    finish(ptrs);
    double ms = ms_between(t, clk::now());
    for (const session& ss : all)
        if (ss.status != 0 || ss.step != ss.dialogue.size())
            fail("a node ended with status " + std::to_string(ss.status) + " at step " +
                 std::to_string(ss.step));
    if (kind != node_kind::true_) {
        size_t saved = bbs_read_answers(answers_path(b)).size();
        if (saved != static_cast<size_t>(nodes))
            fail(std::to_string(saved) + " answers saved by " + std::to_string(nodes) + " nodes");
    }
    return ms;
}

void nodes_figures() {
    bbs_setup b = nodes_bbs();
    for (int nodes : {16, 255}) {
        std::vector<double> t, plain, raised;
        for (int i = 0; i < short_runs; ++i) {
            t.push_back(nodes_round(b, nodes, node_kind::true_));
            plain.push_back(nodes_round(b, nodes, node_kind::interview));
            raised.push_back(nodes_round(b, nodes, node_kind::raise));
        }
        std::string n = std::to_string(nodes);
        std::string anchor = fixed(median(t), "ms") + " " + n + " x /bin/true";
        row(n + " interviews at once", fixed(median(plain), "ms"), anchor,
            median(plain) / median(t), "-");
        row(n + " interviews at once, with the raise", fixed(median(raised), "ms"), anchor,
            median(raised) / median(t), "-");
    }
    fs::remove_all(b.root);
}

} // namespace

int main(int argc, char** argv) {
    std::string base =
        argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string tmpl = base + "/nuxabench.XXXXXX";
    if (!mkdtemp(tmpl.data())) fail_errno("mkdtemp " + tmpl);
    root = tmpl;
    try {
        heading();
        long peak32 = 0, peak100 = 0;
        maintenance_figures(32767, "32,767", peak32);
        maintenance_figures(100000, "100,000", peak100);
        reader_figures();
        console_figures();
        startup_figures();
        row("peak memory, maintenance of 100,000", count(peak100, "KiB"),
            count(peak32, "KiB") + " same on 32,767",
            static_cast<double>(peak100) / static_cast<double>(peak32), "flat (1.0)");
        nodes_figures();
    } catch (const std::exception& e) {
        fail(e.what());
    }
    fs::remove_all(root);
    std::printf("\nTimes are medians of %d interleaved runs (%d for maintenance); counts come from "
                "one traced run.\n",
                short_runs, long_runs);
    return 0;
}
