// The benchmark behind bench/run: each job of the door timed against its
// floor (bench/floor.c, a small C program that does only the job's
// unavoidable work), in one run, on BBS directories written by tools/bbsdir.
// Door and floor run the same way (keys through pipes, or on pseudo-
// terminals for many nodes at once, or a nightly run's files), one after the
// other, and before any timing each floor is checked to write the door's
// very bytes: to the caller, to the console and into every file. Times are
// medians of interleaved runs; system calls, flushes and peak memory come
// from one run of each under ptrace. Nothing here needs the test libraries.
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
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;
using steps = std::vector<std::pair<std::string, std::string>>;

// Timed runs of each side of a job: fewer of the long ones.
constexpr int short_runs = 15, node_runs = 5, long_runs = 5;

double ms_between(clk::time_point a, clk::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string root;             // the scratch directory that holds every BBS of the run
std::string floor_bin;        // bench/floor.c, built by bench/run
std::string floor_export_bin; // bench/floor_export.c, built by bench/run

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

// How a run is connected: a fresh pseudo-terminal on descriptors 0 to 2;
// pipes (keys in, the caller's bytes and the console's out, each read by
// the driver); or a nightly run's: no input, the two outputs into files.
enum class wiring { pty, pipes, files };

struct start {
    std::string cwd;
    std::vector<std::string> args; // behind the program's own path
    std::vector<std::string> env;  // NAME=value, added to a bare environment
    std::string program = NUXAINFO_BIN;
    wiring how = wiring::pipes;
    std::string out_file, err_file; // for wiring::files
};

start door(const std::string& cwd, std::vector<std::string> args, wiring how) {
    start s;
    s.cwd = cwd;
    s.args = std::move(args);
    s.how = how;
    return s;
}

start floor_of(const std::string& cwd, std::vector<std::string> args, wiring how) {
    start s = door(cwd, std::move(args), how);
    s.program = floor_bin;
    return s;
}

// The child's descriptors 0, 1 and 2 (-1: /dev/null for 0).
struct child_fds {
    int in = -1, out = -1, err = -1;
    int tty = -1; // a pty's slave, for login_tty
};

// In the child: the descriptors, the directory, the environment, the exec.
[[noreturn]] void exec_child(const start& s, const child_fds& c) {
    if (c.tty >= 0) {
        if (login_tty(c.tty) != 0) _exit(125);
    } else {
        int null = open("/dev/null", O_RDWR);
        if (null < 0) _exit(125);
        if (dup2(c.in >= 0 ? c.in : null, 0) < 0 || dup2(c.out, 1) < 0 || dup2(c.err, 2) < 0)
            _exit(125);
        for (int fd : {null, c.in, c.out, c.err})
            if (fd > 2) close(fd);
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

// What a traced run counted, from the exec on.
struct counts {
    long peak_kb = -1;    // the program's peak resident memory (VmHWM)
    long total = 0;       // system calls
    long before_out = -1; // system calls before the first write to the caller
    long fsyncs = 0;
    int status = -1;
};

enum class trace { none, calls };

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
// that the driver stays free to read the outputs and type the keys. It
// stops the program at each system call and sends its counts down `report`
// when the program has ended.
[[noreturn]] void tracer(const start& s, const child_fds& c, int report) {
    pid_t pid = fork();
    if (pid < 0) _exit(124);
    if (pid == 0) {
        close(report);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(123);
        raise(SIGSTOP);
        exec_child(s, c);
    }
    counts n;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) _exit(124);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    bool execd = false;
    int deliver = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
        deliver = 0;
        if (waitpid(pid, &st, 0) != pid) break;
        if (WIFEXITED(st)) {
            n.status = WEXITSTATUS(st);
            break;
        }
        if (WIFSIGNALED(st)) {
            n.status = 128 + WTERMSIG(st);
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
            if (n.before_out < 0 && (nr == SYS_write || nr == SYS_writev) && fd == 1)
                n.before_out = n.total;
            if (nr == SYS_fsync || nr == SYS_fdatasync) ++n.fsyncs;
            ++n.total;
        } else if (sig == SIGTRAP && (st >> 16) == PTRACE_EVENT_EXEC) {
            execd = true;
        } else if (sig == SIGTRAP && (st >> 16) == PTRACE_EVENT_EXIT) {
            n.peak_kb = peak_kb(pid);
        } else if (sig != SIGTRAP && sig != SIGSTOP) {
            deliver = sig;
        }
    }
    if (write(report, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(124);
    _exit(0);
}

// One running program, its outputs, and the dialogue typed into it.
struct session {
    pid_t pid = -1;
    int keys = -1;          // where keys are typed: the pty master or the input pipe
    int out = -1, err = -1; // read ends: the pty master (out only) or the pipes
    int report = -1;        // the tracer's counts, for traced runs
    steps dialogue;         // wait for the text, then type the keys
    size_t step = 0;
    std::string caller, console; // what came out
    size_t mark = 0;
    clk::time_point started, first_byte, ended_at;
    bool got_byte = false;
    int status = -1;
    long maxrss_kb = -1; // the kernel's peak for the child, for untraced runs
    double cpu_ms = 0;   // the child's user and system time, from the kernel
    counts traced;
};

void launch(session& ss, const start& s, trace what = trace::none) {
    child_fds c;
    int keep_in = -1, keep_out = -1, keep_err = -1;
    if (s.how == wiring::pty) {
        struct winsize ws {
            25, 80, 0, 0
        };
        int master = -1;
        if (openpty(&master, &c.tty, nullptr, nullptr, &ws) != 0) fail_errno("openpty");
        fcntl(master, F_SETFD, FD_CLOEXEC);
        ss.keys = ss.out = master;
    } else if (s.how == wiring::pipes) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            fail_errno("pipe");
        c.in = in[0];
        c.out = out[1];
        c.err = err[1];
        ss.keys = in[1];
        ss.out = out[0];
        ss.err = err[0];
        keep_in = in[0];
        keep_out = out[1];
        keep_err = err[1];
    } else {
        c.out = open(s.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        c.err = open(s.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (c.out < 0 || c.err < 0) fail_errno("open " + s.out_file);
        keep_out = c.out;
        keep_err = c.err;
    }
    int rep[2] = {-1, -1};
    if (what != trace::none && pipe2(rep, O_CLOEXEC) != 0) fail_errno("pipe");
    ss.started = clk::now();
    ss.pid = fork();
    if (ss.pid < 0) fail_errno("fork");
    if (ss.pid == 0) {
        if (what != trace::none) {
            close(rep[0]);
            tracer(s, c, rep[1]);
        }
        exec_child(s, c);
    }
    for (int fd : {c.tty, keep_in, keep_out, keep_err})
        if (fd >= 0) close(fd);
    if (what != trace::none) {
        close(rep[1]);
        ss.report = rep[0];
    }
}

// Moves the dialogue on as far as the caller's output so far allows.
void advance(session& ss) {
    while (ss.step < ss.dialogue.size()) {
        const auto& [text, keys] = ss.dialogue[ss.step];
        size_t at = ss.caller.find(text, ss.mark);
        if (at == std::string::npos) return;
        ss.mark = at + text.size();
        dos_write(ss.keys, keys.data(), static_cast<unsigned>(keys.size()));
        ++ss.step;
    }
}

// Reads every output and types the dialogues until all outputs have closed,
// then collects the programs. A run that stalls ends the benchmark.
void finish(const std::vector<session*>& all) {
    for (session* ss : all) advance(*ss);
    auto last = clk::now();
    std::vector<pollfd> fds;
    std::vector<std::pair<session*, bool>> who; // the session, and whether it is the console
    static char buf[1 << 16];
    for (;;) {
        fds.clear();
        who.clear();
        for (session* ss : all) {
            if (ss->out >= 0) {
                fds.push_back({ss->out, POLLIN, 0});
                who.push_back({ss, false});
            }
            if (ss->err >= 0) {
                fds.push_back({ss->err, POLLIN, 0});
                who.push_back({ss, true});
            }
        }
        if (fds.empty()) break;
        int r = poll(fds.data(), fds.size(), 1000);
        if (r < 0 && errno != EINTR) fail_errno("poll");
        if (r <= 0) {
            if (ms_between(last, clk::now()) > 60000) {
                for (auto& [ss, console] : who) {
                    std::string tail =
                        ss->caller.substr(ss->caller.size() > 300 ? ss->caller.size() - 300 : 0);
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
            auto [ss, console] = who[i];
            int& fd = console ? ss->err : ss->out;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                if (!console && !ss->got_byte) {
                    ss->got_byte = true;
                    ss->first_byte = last;
                }
                (console ? ss->console : ss->caller).append(buf, static_cast<size_t>(n));
                if (!console) advance(*ss);
            } else if (n == 0 || errno != EINTR) {
                // The end: for a pty, EIO once the program and all it started are gone.
                if (fd != ss->keys) close(fd);
                fd = -1;
            }
        }
    }
    for (session* ss : all) {
        int st = 0;
        struct rusage ru {};
        if (wait4(ss->pid, &st, 0, &ru) != ss->pid) fail_errno("waitpid");
        ss->ended_at = clk::now();
        ss->maxrss_kb = ru.ru_maxrss;
        ss->cpu_ms = (static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3);
        ss->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (ss->report >= 0) {
            if (read(ss->report, &ss->traced, sizeof ss->traced) !=
                static_cast<ssize_t>(sizeof ss->traced))
                fail("the tracer sent no counts (does this machine allow ptrace?)");
            close(ss->report);
            ss->status = ss->traced.status;
        }
        if (ss->keys >= 0) close(ss->keys);
        ss->keys = -1;
    }
}

session run_one(const start& s, const steps& d = {}, trace what = trace::none, int may_end = 0) {
    session ss;
    ss.dialogue = d;
    launch(ss, s, what);
    finish({&ss});
    if (ss.step != d.size())
        fail(s.program + " ended at step " + std::to_string(ss.step) + " of its dialogue");
    if (ss.status != 0 && ss.status != may_end)
        fail(s.program + " ended with status " + std::to_string(ss.status));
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

bbs_setup small_bbs(const std::string& name) {
    bbs_setup b;
    b.root = root + "/" + name;
    b.date = "03/15/94";
    b.users = three_users;
    return b;
}

std::string data_file(const bbs_setup& b, const std::string& name) {
    return bbs_dir(b, b.datadir) + "/" + name;
}

// The files a job may change, each kept as it was at the start to be put
// back before every run, and read after a run to compare the door's with
// the floor's.
struct kept_files {
    std::vector<std::string> paths;

    void save() const {
        for (const std::string& p : paths)
            if (fs::exists(p)) fs::copy_file(p, p + ".orig", fs::copy_options::overwrite_existing);
    }
    void put_back() const {
        for (const std::string& p : paths) {
            if (fs::exists(p + ".orig"))
                fs::copy_file(p + ".orig", p, fs::copy_options::overwrite_existing);
            else
                fs::remove(p);
        }
    }
    std::vector<std::string> now() const {
        std::vector<std::string> v;
        for (const std::string& p : paths) v.push_back(fs::exists(p) ? bbs_read_file(p) : "");
        return v;
    }
};

// A BBS for the interview: three users, the caller John Smith (not ANSI),
// an empty answer file and NUXADATA.LCK beside it, an empty SMW.DAT and
// log.
struct interview_bbs {
    bbs_setup b;
    kept_files files;
};

interview_bbs make_interview_bbs(const std::string& name) {
    interview_bbs i{small_bbs(name), {}};
    bbs_write(i.b);
    bbs_write_chain(i.b.root + "/chain.txt", i.b,
                    local_caller(2, "JOHN SMITH", "John Smith", false));
    bbs_write_answers(data_file(i.b, "nuxadata.dat"), {});
    bbs_write_file(data_file(i.b, "NUXADATA.LCK"), "");
    i.files.paths = {data_file(i.b, "nuxadata.dat"), data_file(i.b, "user.lst"),
                     data_file(i.b, "smw.dat"), bbs_dir(i.b, i.b.gfilesdir) + "/940315.log"};
    i.files.save();
    return i;
}

// A BBS of n answers and `users` users for maintenance: user numbers go
// round the users, every tenth answer is deleted already and every seventh
// has a real name that no longer matches, so it is dropped.
bbs_setup make_maint_bbs(const std::string& name, int n, int users, long& keep) {
    bbs_setup b = small_bbs(name);
    {
        std::vector<bbs_user> list;
        list.reserve(static_cast<size_t>(users));
        for (int i = 1; i <= users; ++i)
            list.push_back({"USER " + std::to_string(i), "User " + std::to_string(i),
                            "555-010-0002", 20, 20, false});
        b.users.swap(list);
        bbs_write(b);
        b.users.clear();
        b.users.shrink_to_fit();
    }
    std::vector<nuxarec> answers;
    answers.reserve(static_cast<size_t>(n));
    keep = 0;
    for (int k = 0; k < n; ++k) {
        int num = k % users + 1;
        nuxarec r = bbs_answer(num, "USER " + std::to_string(num),
                               k % 7 == 6 ? "Someone Else" : "User " + std::to_string(num));
        if (k % 10 == 9) r.number = 0;
        if (r.number != 0 && k % 7 != 6) ++keep;
        answers.push_back(r);
    }
    bbs_write_answers(data_file(b, "nuxadata.dat"), answers);
    bbs_write_file(data_file(b, "NUXADATA.LCK"), "");
    bbs_write_chain(b.root + "/chain.txt", b, local_caller(1, "USER 1", "User 1", false));
    malloc_trim(0);
    return b;
}

// ---- The table ----------------------------------------------------------

// A row's goal: the ratio of door to floor it must not pass (0: none), and
// the door's peak memory it must not pass (0: none).
struct goal {
    double ratio = 0;
    long peak_kb = 0;
};

std::string goal_text(const goal& g) {
    if (g.ratio <= 0 && g.peak_kb <= 0) return "-";
    char buf[48];
    std::string s;
    if (g.ratio > 0) {
        std::snprintf(buf, sizeof buf, "<= %.2f", g.ratio);
        s = buf;
    }
    if (g.peak_kb > 0)
        s +=
            (s.empty() ? "" : ", ") + std::string("<= ") + std::to_string(g.peak_kb / 1024) + " MB";
    return s;
}

// The rows that missed their goals, for the end of the run.
std::vector<std::string> missed;

void heading() {
    std::printf("%-44s %10s %10s %7s %-15s %-22s %s\n", "job", "door", "floor", "ratio", "goal",
                "memory door / floor", "calls, fsyncs door / floor");
    std::printf("%s\n", std::string(148, '-').c_str());
}

std::string kb(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(v) / 1024);
    return buf;
}

void row(const std::string& what, double door_ms, double floor_ms, const goal& g, const counts& d,
         const counts& f, bool first_byte = false) {
    char times[2][32];
    std::snprintf(times[0], sizeof times[0], "%.2f ms", door_ms);
    std::snprintf(times[1], sizeof times[1], "%.2f ms", floor_ms);
    std::string mem = d.peak_kb < 0 ? "-" : kb(d.peak_kb) + " / " + kb(f.peak_kb);
    std::string calls = "-";
    if (d.total > 0) {
        calls = first_byte ? std::to_string(d.before_out) + " / " + std::to_string(f.before_out) +
                                 " calls before it"
                           : std::to_string(d.total) + " / " + std::to_string(f.total) + ", " +
                                 std::to_string(d.fsyncs) + " / " + std::to_string(f.fsyncs);
    }
    double ratio = door_ms / floor_ms;
    bool slow = g.ratio > 0 && !(ratio <= g.ratio);
    bool big = g.peak_kb > 0 && d.peak_kb > g.peak_kb;
    std::printf("%-44s %10s %10s %7.2f %-15s %-22s %s%s\n", what.c_str(), times[0], times[1], ratio,
                goal_text(g).c_str(), mem.c_str(), calls.c_str(), slow || big ? "   MISSED" : "");
    std::fflush(stdout);
    if (slow || big) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "ratio %.2f", ratio);
        missed.push_back(what + ": " + (slow ? buf : "") + (slow && big ? ", " : "") +
                         (big ? "peak " + kb(d.peak_kb) : "") + " against " + goal_text(g));
    }
}

// Interleaved runs of door and floor. Each run gives one or more figures
// (a time, a first byte); a figure's ratio is the median of the door's
// over the median of the floor's. A batch is `runs` pairs; when a figure
// misses its goal after a batch, another batch joins it, up to
// max_batches, so that a moment's load on a shared machine does not fail a
// row while a real miss still does.
constexpr int max_batches = 3;

struct timings {
    std::vector<std::vector<double>> door, floor; // [figure][run]
    double door_ms(size_t k) const { return median(door[k]); }
    double floor_ms(size_t k) const { return median(floor[k]); }
};

template <class F>
timings interleaved(int runs, const std::vector<double>& goals, F&& one) {
    timings t;
    t.door.resize(goals.size());
    t.floor.resize(goals.size());
    for (int b = 0; b < max_batches; ++b) {
        for (int r = 0; r < runs; ++r) {
            for (bool is_door : {true, false}) {
                std::vector<double> v = one(is_door);
                for (size_t k = 0; k < goals.size(); ++k)
                    (is_door ? t.door : t.floor)[k].push_back(v[k]);
            }
        }
        bool miss = false;
        for (size_t k = 0; k < goals.size(); ++k)
            if (goals[k] > 0 && t.door_ms(k) / t.floor_ms(k) > goals[k]) miss = true;
        if (!miss) break;
    }
    return t;
}

// The door's and the floor's bytes must be the same, or the floor does not
// do the door's job.
void same_bytes(const std::string& job, const std::string& what, const std::string& d,
                const std::string& f) {
    if (d == f) return;
    size_t at = 0;
    while (at < d.size() && at < f.size() && d[at] == f[at]) ++at;
    fail("the floor of " + job + " differs from the door in " + what + " at byte " +
         std::to_string(at) + " (" + std::to_string(d.size()) + " and " + std::to_string(f.size()) +
         " bytes)");
}

// ---- The interview ------------------------------------------------------

// Each yes/no key has its line end after it, as a caller's terminal in line
// mode sends it: the interview then reaches its end and saves.
const steps plain_keys = {
    {"Your Occupation\r\n:", "acme widgets\r"},
    {"this BBS? ", "n\r"},
    {"(3 lines)\r\n:", "line one\r"},
    {":", "line two\r"},
    {":", "line three\r"},
};

const steps raise_keys = {
    {"Your Occupation\r\n:", "node operator\r"},
    {"Are you a Sysop of a BBS? ", "y\r"},
    {"Enter the name of your BBS\r\n:", "node board\r"},
    {"Is your BBS Number 555-010-0002? ", "y\r"},
    {"this BBS? ", "n\r"},
    {"(3 lines)\r\n:", "\r"},
};

// After every run the caller's answers must be in the answer file: one
// record, John Smith's, with the occupation typed; a run that saved nothing
// would time a shorter job.
void check_saved(const interview_bbs& i, const std::string& program, const char* occupation) {
    std::vector<nuxarec> recs = bbs_read_answers(data_file(i.b, "nuxadata.dat"));
    if (recs.size() != 1 || recs[0].number != 2 || std::strcmp(recs[0].name, "John Smith") != 0 ||
        std::strcmp(recs[0].occupation, occupation) != 0)
        fail(program + " did not save the caller's answers (" + std::to_string(recs.size()) +
             " records in the answer file)");
}

// The door and its floor, checked to write the same bytes to the caller,
// the console and the files, then timed in turn; the first-byte times come
// from the same runs.
void interview_figures(const char* label, const std::vector<std::string>& door_args,
                       const std::vector<std::string>& floor_args, const steps& keys,
                       const char* occupation, const goal& g, bool with_first_byte) {
    interview_bbs i =
        make_interview_bbs(std::string("interview-") + (door_args.empty() ? "p" : "r"));
    start d = door(i.b.root, door_args, wiring::pipes),
          f = floor_of(i.b.root, floor_args, wiring::pipes);
    i.files.put_back();
    session dt = run_one(d, keys, trace::calls);
    check_saved(i, d.program, occupation);
    auto door_files = i.files.now();
    i.files.put_back();
    session ft = run_one(f, keys, trace::calls);
    check_saved(i, f.program, occupation);
    auto floor_files = i.files.now();
    same_bytes(label, "the caller's bytes", dt.caller, ft.caller);
    same_bytes(label, "the console's bytes", dt.console, ft.console);
    for (size_t k = 0; k < door_files.size(); ++k)
        same_bytes(label, fs::path(i.files.paths[k]).filename(), door_files[k], floor_files[k]);

    const goal first_byte{1.25, 0};
    timings t = interleaved(short_runs, {g.ratio, with_first_byte ? first_byte.ratio : 0},
                            [&](bool is_door) {
                                i.files.put_back();
                                const start& s = is_door ? d : f;
                                session ss = run_one(s, keys);
                                check_saved(i, s.program, occupation);
                                return std::vector<double>{ms_between(ss.started, ss.ended_at),
                                                           ms_between(ss.started, ss.first_byte)};
                            });
    row(label, t.door_ms(0), t.floor_ms(0), g, dt.traced, ft.traced);
    if (with_first_byte)
        row("time to the first byte to the caller", t.door_ms(1), t.floor_ms(1), first_byte,
            dt.traced, ft.traced, true);
    fs::remove_all(i.b.root);
}

// ---- Many nodes at once -------------------------------------------------

constexpr int node_users = 256;

std::string node_chain(int node) {
    char name[32];
    std::snprintf(name, sizeof name, "node%03d.txt", node);
    return name;
}

// A fresh BBS for each round: no answers yet, an empty log and SMW.DAT.
void reset_nodes(bbs_setup& b, int nodes) {
    bbs_write(b);
    bbs_write_answers(data_file(b, "nuxadata.dat"), {});
    bbs_write_file(data_file(b, "NUXADATA.LCK"), "");
    for (int k = 1; k <= nodes; ++k)
        bbs_write_chain(b.root + "/" + node_chain(k), b,
                        local_caller(k + 1, "NODE USER " + std::to_string(k + 1),
                                     "Node User " + std::to_string(k + 1), false));
}

// What a round of many nodes took: the wall time from the first start to
// the last end, the CPU time of all its programs together, and the largest
// peak memory of any of them.
struct round_figures {
    double wall_ms = 0, cpu_ms = 0;
    long peak_kb = 0;
};

// Starts `nodes` raises at once, each on its own terminal with its own
// dialogue. Every answer, log line and short message must be there.
round_figures nodes_round(bbs_setup& b, int nodes, bool is_door,
                          std::vector<std::string>* outputs) {
    reset_nodes(b, nodes);
    std::vector<session> all(static_cast<size_t>(nodes));
    std::vector<session*> ptrs;
    auto t = clk::now();
    for (int k = 0; k < nodes; ++k) {
        session& ss = all[static_cast<size_t>(k)];
        std::string chain = node_chain(k + 1);
        start s = is_door ? door(b.root, {"/F" + chain, "/S", "/L90"}, wiring::pty)
                          : floor_of(b.root, {"interview", chain, "90"}, wiring::pty);
        ss.dialogue = raise_keys;
        launch(ss, s);
        ptrs.push_back(&ss);
    }
    finish(ptrs);
    round_figures r;
    r.wall_ms = ms_between(t, clk::now());
    for (const session& ss : all) {
        if (ss.status != 0 || ss.step != ss.dialogue.size())
            fail("a node ended with status " + std::to_string(ss.status) + " at step " +
                 std::to_string(ss.step));
        r.cpu_ms += ss.cpu_ms;
        r.peak_kb = std::max(r.peak_kb, ss.maxrss_kb);
    }
    size_t saved = bbs_read_answers(data_file(b, "nuxadata.dat")).size();
    auto smw = static_cast<long>(fs::file_size(data_file(b, "smw.dat")));
    std::string log = bbs_read_file(bbs_dir(b, b.gfilesdir) + "/940315.log");
    auto lines = std::count(log.begin(), log.end(), '\n');
    if (saved != static_cast<size_t>(nodes) || smw != 2L * nodes * 85 || lines != 2L * nodes)
        fail(std::to_string(saved) + " answers, " + std::to_string(smw / 85) + " messages and " +
             std::to_string(lines) + " log lines from " + std::to_string(nodes) + " raises");
    if (outputs) {
        outputs->clear();
        for (const session& ss : all) outputs->push_back(ss.caller);
    }
    return r;
}

void nodes_figures() {
    bbs_setup b = small_bbs("nodes");
    b.users.clear();
    for (int i = 1; i <= node_users; ++i)
        b.users.push_back({"NODE USER " + std::to_string(i), "Node User " + std::to_string(i),
                           "555-010-0002", 20, 20, false});
    constexpr int nodes = 255;
    std::vector<std::string> door_out, floor_out;
    nodes_round(b, nodes, true, &door_out);
    nodes_round(b, nodes, false, &floor_out);
    for (size_t k = 0; k < door_out.size(); ++k)
        same_bytes("255 raises", node_chain(static_cast<int>(k + 1)) + "'s terminal", door_out[k],
                   floor_out[k]);
    const goal wall{1.5, 0}, cpu{1.25, 0};
    counts dc, fc;
    timings t = interleaved(node_runs, {wall.ratio, cpu.ratio}, [&](bool is_door) {
        round_figures r = nodes_round(b, nodes, is_door, nullptr);
        counts& c = is_door ? dc : fc;
        c.peak_kb = std::max(c.peak_kb, r.peak_kb);
        return std::vector<double>{r.wall_ms, r.cpu_ms};
    });
    row("255 raises at once, each on a terminal", t.door_ms(0), t.floor_ms(0), wall, dc, fc);
    row("255 raises at once, CPU time of all", t.door_ms(1), t.floor_ms(1), cpu, dc, fc);
    fs::remove_all(b.root);
}

// ---- Maintenance and the reader ------------------------------------------

// Maintenance as a nightly event starts it: no input, no ANSI, the caller's
// and the console's output into files. The answer file is put back before
// every run.
void maintenance_figures(int n, const char* label, const goal& g) {
    long keep = 0;
    bbs_setup b = make_maint_bbs(std::string("maint") + std::to_string(n), n, 32767, keep);
    kept_files files{{data_file(b, "nuxadata.dat")}};
    files.save();
    std::string out = root + "/maint.out", err = root + "/maint.err";
    start d = door(b.root, {"/M"}, wiring::files), f = floor_of(b.root, {"maint"}, wiring::files);
    for (start* s : {&d, &f}) {
        s->out_file = out;
        s->err_file = err;
    }
    files.put_back();
    session dt = run_one(d, {}, trace::calls);
    std::string d_out = bbs_read_file(out), d_err = bbs_read_file(err);
    std::string d_file = files.now()[0];
    if (static_cast<long>(d_file.size()) != keep * nuxa_size)
        fail("maintenance kept " + std::to_string(d_file.size() / nuxa_size) + " answers, not " +
             std::to_string(keep));
    files.put_back();
    session ft = run_one(f, {}, trace::calls);
    same_bytes(label, "the caller's bytes", d_out, bbs_read_file(out));
    same_bytes(label, "the console's bytes", d_err, bbs_read_file(err));
    same_bytes(label, "the answer file", d_file, files.now()[0]);
    d_out.clear();
    d_err.clear();
    d_file.clear();
    d_file.shrink_to_fit();
    malloc_trim(0);
    timings t = interleaved(long_runs, {g.ratio}, [&](bool is_door) {
        files.put_back();
        session s = run_one(is_door ? d : f);
        return std::vector<double>{ms_between(s.started, s.ended_at)};
    });
    row(std::string("maintenance, ") + label + " answers, 32,767 users", t.door_ms(0),
        t.floor_ms(0), g, dt.traced, ft.traced);
    fs::remove_all(b.root);
    fs::remove(out);
    fs::remove(err);
}

// The reader for the sysop (ANSI), keys piped: the first screen, then Q.
// Only the last of 1,000,000 records is live.
void reader_figures() {
    bbs_setup b = small_bbs("reader");
    bbs_write(b);
    bbs_write_chain(b.root + "/sysop.txt", b, local_caller(1, "THE SYSOP", "Sam Sysop", true));
    {
        constexpr size_t n = 1000000;
        std::vector<nuxarec> recs(n, bbs_answer(2, "JOHN SMITH", "John Smith"));
        for (size_t k = 0; k + 1 < n; ++k) recs[k].number = 0;
        bbs_write_answers(data_file(b, "nuxadata.dat"), recs);
    }
    malloc_trim(0);
    const steps keys = {{"0-9: ", "q"}};
    start d = door(b.root, {"/R", "/Fsysop.txt"}, wiring::pipes),
          f = floor_of(b.root, {"reader", "sysop.txt"}, wiring::pipes);
    session dt = run_one(d, keys, trace::calls), ft = run_one(f, keys, trace::calls);
    const char* label = "reader, 1M records, only the last live";
    same_bytes(label, "the caller's bytes", dt.caller, ft.caller);
    same_bytes(label, "the console's bytes", dt.console, ft.console);
    const goal g{1.1, 0};
    timings t = interleaved(short_runs, {g.ratio}, [&](bool is_door) {
        session s = run_one(is_door ? d : f, keys);
        return std::vector<double>{ms_between(s.started, s.ended_at)};
    });
    row(label, t.door_ms(0), t.floor_ms(0), g, dt.traced, ft.traced);
    fs::remove_all(b.root);
}

#ifdef NUXAEXPORT_BIN
// A BBS of bench/export_fixture's: `users` users and `records` answers;
// "random" fills the texts with random DOS bytes.
std::string export_fixture(const std::string& name, long records, bool random) {
    std::string dir = root + "/" + name;
    start fixture;
    fixture.program = EXPORT_FIXTURE_BIN;
    fixture.args = {dir, "32767", std::to_string(records)};
    if (random) fixture.args.push_back("random");
    fixture.how = wiring::files;
    fixture.out_file = fixture.err_file = root + "/fixture.out";
    run_one(fixture);
    fs::remove(root + "/fixture.out");
    return dir;
}

start export_run(const std::string& dir, const char* job, bool is_door, const std::string& out,
                 const std::string& err) {
    start s;
    if (is_door) {
        s.program = NUXAEXPORT_BIN;
        s.args = {"--bbs", dir, std::string("--") + job};
    } else {
        s.program = floor_export_bin;
        s.args = {job, dir};
    }
    s.how = wiring::files;
    s.out_file = out;
    s.err_file = err;
    return s;
}

// nuxaexport --check of 1,000,000 answers, --csv and --json of 200,000,
// with 32,767 users (bench/export_fixture), output into a file, against
// bench/floor_export.c; --check ends with status 1 when it found
// something. Before any timing every form is compared with its floor's on
// 200,000 answers of random DOS text as well. Not traced: an export that
// makes a system call per answer would take minutes under ptrace. The peak
// memory is the kernel's for each run's process (the driver it was forked
// from holds nothing large).
void export_figures() {
    std::string out = root + "/export.out", err = root + "/export.err";
    {
        std::string dir = export_fixture("export-random", 200000, true);
        for (const char* job : {"check", "csv", "json"}) {
            run_one(export_run(dir, job, true, out, err), {}, trace::none, 1);
            std::string d_out = bbs_read_file(out);
            run_one(export_run(dir, job, false, out, err), {}, trace::none, 1);
            same_bytes(std::string("nuxaexport --") + job + " of random DOS text", "the output",
                       d_out, bbs_read_file(out));
        }
        fs::remove_all(dir);
    }
    const goal g{1.25, 8 * 1024};
    struct job {
        const char* name;
        long records;
        const char* label;
    };
    std::string dir;
    long made = 0;
    for (const job& j :
         {job{"check", 1000000, "1M"}, job{"csv", 200000, "200k"}, job{"json", 200000, "200k"}}) {
        if (made != j.records) {
            if (!dir.empty()) fs::remove_all(dir);
            dir = export_fixture("export", j.records, false);
            made = j.records;
        }
        start d = export_run(dir, j.name, true, out, err),
              f = export_run(dir, j.name, false, out, err);
        std::string label = std::string("nuxaexport --") + j.name + ", " + j.label + " answers";
        run_one(d, {}, trace::none, 1);
        std::string d_out = bbs_read_file(out);
        run_one(f, {}, trace::none, 1);
        same_bytes(label, "the output", d_out, bbs_read_file(out));
        d_out.clear();
        d_out.shrink_to_fit();
        malloc_trim(0);
        counts dc, fc;
        timings t = interleaved(long_runs, {g.ratio}, [&](bool is_door) {
            session s = run_one(is_door ? d : f, {}, trace::none, 1);
            counts& c = is_door ? dc : fc;
            c.peak_kb = std::max(c.peak_kb, s.maxrss_kb);
            return std::vector<double>{ms_between(s.started, s.ended_at)};
        });
        row(label, t.door_ms(0), t.floor_ms(0), g, dc, fc);
    }
    fs::remove_all(dir);
    fs::remove(out);
    fs::remove(err);
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: nuxabench FLOORDIR [JOB]...   (jobs: interview raise nodes "
                             "maint reader export; default all)\n");
        return 2;
    }
    floor_bin = fs::absolute(std::string(argv[1]) + "/floor");
    floor_export_bin = fs::absolute(std::string(argv[1]) + "/floor_export");
    std::vector<std::string> jobs(argv + 2, argv + argc);
    auto wanted = [&](const char* job) {
        return jobs.empty() || std::find(jobs.begin(), jobs.end(), job) != jobs.end();
    };
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string tmpl = base + "/nuxabench.XXXXXX";
    if (!mkdtemp(tmpl.data())) fail_errno("mkdtemp " + tmpl);
    root = tmpl;
    try {
        heading();
        if (wanted("interview"))
            interview_figures("interview, keys piped", {}, {"interview", "chain.txt"}, plain_keys,
                              "Acme Widgets", goal{1.2, 0}, true);
        if (wanted("raise"))
            interview_figures("interview with the raise, keys piped", {"/S", "/L90"},
                              {"interview", "chain.txt", "90"}, raise_keys, "Node Operator", goal{},
                              false);
        if (wanted("nodes")) nodes_figures();
        if (wanted("maint")) {
            maintenance_figures(100000, "100,000", goal{});
            maintenance_figures(1000000, "1,000,000", goal{1.25, 0});
        }
        if (wanted("reader")) reader_figures();
#ifdef NUXAEXPORT_BIN
        if (wanted("export")) export_figures();
#endif
    } catch (const std::exception& e) {
        fail(e.what());
    }
    fs::remove_all(root);
    std::printf(
        "\nTimes are medians of %d interleaved runs (%d for many nodes, maintenance and "
        "nuxaexport), up to %d times as many when a row misses its goal; memory, calls and "
        "fsyncs come from one traced run of each (the peak memory of many nodes and of "
        "nuxaexport from the kernel's peaks of their runs: the largest node, the largest run).\n",
        short_runs, long_runs, max_batches);
    if (!missed.empty()) {
        std::printf("\n%zu row%s missed %s goal:\n", missed.size(), missed.size() == 1 ? "" : "s",
                    missed.size() == 1 ? "its" : "their");
        for (const std::string& m : missed) std::printf("  %s\n", m.c_str());
        return 1;
    }
    return 0;
}
