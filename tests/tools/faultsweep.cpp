// Signal and error sweeps beside the kill sweep: the real program runs under
// ptrace, once for each point, and at that point either gets an ending
// signal (SIGTERM, SIGHUP, SIGINT) at the entry of its k-th system call, or
// has its k-th call on a file of the BBS fail with an error (EIO, EINTR,
// ESTALE, ENOSPC, ENOLCK), the call skipped as a failing file system would
// (a close is made, and then reported failed, as Linux always closes).
// After every run: the files are the old ones or the new ones, whole; no
// lock is left; TEMPDATA.DAT is left only when the injected error hit its
// own removal; and what the run told (exit status, the caller's line, the
// sysop log) agrees with what the files hold.
//
//   faultsweep PROGRAM signals|errors save|raise|edit|maint [NAME K]
//
// With NAME (SIGTERM, EIO, ...) and K, runs that one point alone and keeps
// its BBS directory for a look.
//
// Prints a table row per signal or error; exits 0 when every run passed, 1
// when one did not, 77 when this system does not allow ptrace (or is not
// x86-64, whose system call registers the error sweep uses).
#include "tests/tools/sweepbbs.h"
#include "tools/bbsdir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string program_path;

// ---- Scenarios -------------------------------------------------------------

struct scenario {
    std::string name;
    std::vector<std::string> args;
    std::string keys;
    std::vector<nuxarec> old; // the answer file before the run
};

const nuxarec john = bbs_answer(2, "JOHN SMITH", "John Smith");
const nuxarec gone = bbs_answer(3, "MARY-JANE", "Someone Else");

std::string image(const std::vector<nuxarec>& v) {
    std::string s;
    for (const nuxarec& r : v) s.append(reinterpret_cast<const char*>(&r), sizeof r);
    return s;
}

scenario scenario_named(const std::string& name) {
    std::vector<nuxarec> three = {john, gone, john};
    if (name == "save") return {name, {}, "diver\rn\r\r", three};
    if (name == "raise") return {name, {"/S", "/L90"}, "diver\ry\rmy bbs\ry\rn\r\r", three};
    // The law answer of record 0 toggled; a key for a "not saved" notice;
    // quit.
    if (name == "edit") return {name, {"/R", "/Fsysop.txt"}, "6QQ", three};
    std::vector<nuxarec> mixed;
    for (int i = 0; i < 12; ++i) mixed.push_back(i % 3 ? john : gone);
    return {"maint", {"/M"}, "", mixed};
}

// ---- Tracing ---------------------------------------------------------------

// What to do to the run: nothing, an ending signal at the entry of system
// call `at`, or error `err` for file call `at` (counted from 1).
struct fault {
    enum { none, signal, error } kind = none;
    long at = 0;
    int sig = 0, err = 0;
};

// What a run did: its system calls and file calls, how it ended, and the
// file call that was failed (its name and path).
struct traced {
    long calls = 0, file_calls = 0;
    int status = -1; // exit status, 128 + signal, or -1 when it had to be stopped
    std::string failed_call, failed_path;
};

std::string read_string(pid_t pid, unsigned long addr) {
    std::string s;
    char buf[256];
    while (s.size() < 4096) {
        struct iovec local {
            buf, sizeof buf
        };
        struct iovec remote {
            reinterpret_cast<void*>(addr + s.size()), sizeof buf
        };
        ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n <= 0) break;
        size_t len = strnlen(buf, static_cast<size_t>(n));
        s.append(buf, len);
        if (len < static_cast<size_t>(n)) break;
    }
    return s;
}

std::string fd_path(pid_t pid, long fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/%d/fd/%ld", pid, fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    return std::string(target, static_cast<size_t>(n));
}

// The calls on files the sweep fails: by descriptor, and by path.
const std::map<long, const char*> fd_calls = {
    {SYS_read, "read"},         {SYS_write, "write"},           {SYS_pread64, "pread64"},
    {SYS_pwrite64, "pwrite64"}, {SYS_lseek, "lseek"},           {SYS_fstat, "fstat"},
    {SYS_fcntl, "fcntl"},       {SYS_fsync, "fsync"},           {SYS_fdatasync, "fdatasync"},
    {SYS_close, "close"},       {SYS_ftruncate, "ftruncate"},   {SYS_fchown, "fchown"},
    {SYS_fchmod, "fchmod"},     {SYS_getdents64, "getdents64"},
};
const std::map<long, const char*> path_calls = {
    {SYS_open, "open"},         {SYS_stat, "stat"},     {SYS_lstat, "lstat"},
    {SYS_access, "access"},     {SYS_unlink, "unlink"}, {SYS_rename, "rename"},
    {SYS_readlink, "readlink"},
};
const std::map<long, const char*> at_calls = {
    // path in the second argument
    {SYS_openat, "openat"},         {SYS_newfstatat, "newfstatat"}, {SYS_unlinkat, "unlinkat"},
    {SYS_renameat, "renameat"},     {SYS_renameat2, "renameat2"},   {SYS_faccessat, "faccessat"},
    {SYS_faccessat2, "faccessat2"},
};

// The file a system call works on, when it is a file of the BBS in dir:
// its name and path; empty otherwise.
std::pair<std::string, std::string> file_call(pid_t pid, const user_regs_struct& r,
                                              const std::string& dir) {
    long nr = static_cast<long>(r.orig_rax);
    auto in_bbs = [&](std::string p) -> std::string {
        if (p.empty()) return {};
        if (p[0] != '/') p = dir + "/" + p; // the runs start in the BBS
        return p.compare(0, dir.size() + 1, dir + "/") == 0 && p != dir + "/keys" ? p : "";
    };
    if (auto it = fd_calls.find(nr); it != fd_calls.end()) {
        long fd = static_cast<long>(r.rdi);
        if (fd <= 2) return {};
        return {it->second, in_bbs(fd_path(pid, fd))};
    }
    if (auto it = path_calls.find(nr); it != path_calls.end())
        return {it->second, in_bbs(read_string(pid, r.rdi))};
    if (auto it = at_calls.find(nr); it != at_calls.end()) {
        std::string p = read_string(pid, r.rsi);
        if (p.empty() && nr == SYS_newfstatat) p = fd_path(pid, static_cast<long>(r.rdi));
        return {it->second, in_bbs(p)};
    }
    return {};
}

// Runs the program in dir under ptrace with the fault; the run is stopped
// after 60 s, which no run should come near.
traced run_traced(const std::string& dir, const scenario& sc, const fault& f) {
    traced t;
    pid_t pid = start_traced(program_path, sc.args, dir, true, "faultsweep");
    int st = 0;
    alarm(60);
    bool in_call = false, done = false, fail_exit = false;
    int pass = 0;
    for (;;) {
        int req = done ? PTRACE_CONT : PTRACE_SYSCALL;
        if (ptrace(static_cast<__ptrace_request>(req), pid, nullptr,
                   reinterpret_cast<void*>(long(pass))) != 0)
            break;
        pass = 0;
        pid_t w = waitpid(pid, &st, 0);
        if (w == -1 && errno == EINTR) { // the alarm: stop it
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            t.status = -1;
            alarm(0);
            return t;
        }
        if (w != pid) break;
        if (WIFEXITED(st)) {
            t.status = WEXITSTATUS(st);
            break;
        }
        if (WIFSIGNALED(st)) {
            t.status = 128 + WTERMSIG(st);
            break;
        }
        int sig = WSTOPSIG(st);
        if (sig != (SIGTRAP | 0x80)) {
            if (sig != SIGTRAP && sig != SIGSTOP) pass = sig; // the program's own go through
            continue;
        }
        in_call = !in_call;
        user_regs_struct regs;
        ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        if (!in_call) { // the exit of a call
            if (fail_exit) {
                regs.rax = static_cast<unsigned long long>(-static_cast<long long>(f.err));
                ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
                fail_exit = false;
                done = true;
            }
            continue;
        }
        ++t.calls;
        if (f.kind == fault::signal && t.calls == f.at) {
            kill(pid, f.sig);
            done = true;
            continue;
        }
        auto [call, path] = file_call(pid, regs, dir);
        if (path.empty()) continue;
        ++t.file_calls;
        if (f.kind == fault::error && t.file_calls == f.at) {
            t.failed_call = call;
            t.failed_path = path;
            fail_exit = true;
            if (call != "close") { // skipped: the kernel runs no call -1
                regs.orig_rax = static_cast<unsigned long long>(-1);
                ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
            }
        }
    }
    alarm(0);
    return t;
}

// ---- Checks ----------------------------------------------------------------

bool has(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// What the run left and told, and whether the two agree.
struct verdict {
    bool old_files = false, new_files = false;
    int locks = 0;
    bool scratch = false, scratch_allowed = false;
    std::string disagreement; // empty when what was told agrees with the files
};

// The files after an undisturbed run: the answer file and the user list.
struct finals {
    std::string answers, users;
};

verdict judge(const scenario& sc, const std::string& dir, const traced& t, const finals& fresh,
              const std::string& old_users, bool signalled) {
    verdict v;
    std::string answers = bbs_read_file(dir + "/data/NUXADATA.DAT");
    std::string users = bbs_read_file(dir + "/data/user.lst");
    // The caller's line and the local console: told is what either shows.
    std::string out = bbs_read_file(dir + "/out") + bbs_read_file(dir + "/err");
    std::string log = bbs_read_file(dir + "/gfiles/940315.log");
    std::string old = image(sc.old);
    for (const char* f : {"/data/NUXADATA.DAT", "/data/NUXADATA.LCK", "/data/user.lst",
                          "/data/smw.dat", "/data/status.dat", "/config.dat", "/gfiles/940315.log"})
        if (!unlocked(dir + f)) ++v.locks;
    struct stat st;
    v.scratch = lstat((dir + "/data/TEMPDATA.DAT").c_str(), &st) == 0;
    v.scratch_allowed = has(t.failed_path, "TEMPDATA.DAT") &&
                        (t.failed_call == "unlink" || t.failed_call == "unlinkat");
    auto disagree = [&](const std::string& why) {
        if (v.disagreement.empty()) v.disagreement = why;
    };
    bool ended_by_signal = signalled && t.status > 128;
    if (t.status == -1) disagree("did not end");

    if (sc.name == "raise" || sc.name == "save") {
        // New: one more record, the fresh run's but for the names and
        // levels (a user record that could not be read leaves the drop
        // file's), and the levels are what the user list holds now.
        bool users_old = users == old_users, users_new = users == fresh.users;
        // The sysop's flag is set once, after both short messages are on
        // the disk: a raise whose messages could not be sent, or whose flag
        // could not be set, leaves the list raised without the flag, and the
        // console says which file failed. A flag set with the messages not
        // there would have the host send the sysop to nothing.
        std::string unflagged = fresh.users;
        constexpr size_t sysop_flag = 1024 + offsetof(userrec, sysstatus);
        if (unflagged.size() > sysop_flag) unflagged[sysop_flag] &= ~sysstatus_smw;
        bool users_unflagged = sc.name == "raise" && !users_new && users == unflagged;
        bool host_file_told = has(out, "/data/smw.dat: ") || has(out, "/data/user.lst: ");
        if (users_unflagged && !host_file_told)
            disagree("the sysop's flag is not set, and no failure was told");
        if (!users_old && !users_new && !users_unflagged)
            disagree("the user list is neither old nor new");
        if (sc.name == "raise" && users_new) {
            std::string smw = bbs_read_file(dir + "/data/smw.dat");
            if (!has(smw, "'s security level,") || !has(smw, "because they are a Sysop"))
                disagree("the sysop's flag is set, the short messages are not on the disk");
        }
        long sl_now = users.size() >= 3 * 1024
                          ? static_cast<unsigned char>(users[2 * 1024 + offsetof(userrec, sl)])
                          : -1; // user 2's level
        v.old_files = answers == old;
        if (answers.size() == old.size() + sizeof(nuxarec) &&
            answers.compare(0, old.size(), old) == 0) {
            nuxarec got, want;
            std::memcpy(&got, answers.data() + old.size(), sizeof got);
            std::memcpy(&want, fresh.answers.data() + old.size(), sizeof want);
            bool levels_told = got.sl == sl_now || got.sl == 50;
            if (sc.name == "raise") levels_told = got.sl == sl_now;
            std::memcpy(got.alias, want.alias, sizeof got.alias);
            std::memcpy(got.name, want.name, sizeof got.name);
            std::memcpy(got.bbsphone, want.bbsphone, sizeof got.bbsphone); // the record's phone
            got.sl = want.sl;
            got.dsl = want.dsl;
            v.new_files = std::memcmp(&got, &want, sizeof got) == 0;
            if (v.new_files && !levels_told)
                disagree("the answer record's level is not the user list's");
        }
        if (has(log, "could not raise") && !users_old)
            disagree("the log says not raised, the user list is raised");
        if (has(log, "Nuxa Info raised") && !users_new && !users_unflagged)
            disagree("the log says raised, the user list is not");
    } else {
        v.old_files = answers == old;
        v.new_files = answers == fresh.answers;
    }
    if (!v.old_files && !v.new_files) disagree("the answer file is neither old nor new");
    if (ended_by_signal) return v; // nothing was told: old or new are both right

    bool unsaved_told = has(out, "could not be saved") || has(out, "could not be kept");
    switch (t.status) {
    case 0:
        if (!v.new_files) disagree("exit 0, the answer file is old");
        if (unsaved_told || has(out, "not saved") || has(out, "stopped") ||
            has(out, "left as it was"))
            disagree("exit 0, a failure was told");
        if (sc.name == "maint" && !has(out, "Maintenance complete"))
            disagree("exit 0 without the closing line");
        if ((sc.name == "save" || sc.name == "raise") && has(log, "could not save"))
            disagree("exit 0, the log says not saved");
        break;
    case 1: // stopped: start-up, or a save known to be impossible
        if (!v.old_files) disagree("exit 1, the answer file is new");
        if (out.empty()) disagree("exit 1, and nothing was said");
        break;
    case 3:
        // A reader that could not read the file on (after a change that was
        // saved), and a replace whose directory could not be flushed, say so.
        if (sc.name == "edit" && !has(out, "not saved") &&
            (has(out, "Can't read") || has(out, "Can't open")))
            break;
        if (sc.name == "maint" && has(out, "is replaced, but its directory could not be flushed")) {
            if (!v.new_files) disagree("said replaced, the answer file is old");
            break;
        }
        if (!v.old_files) disagree("exit 3, the answer file is new");
        if (sc.name == "maint" && has(out, "Maintenance complete"))
            disagree("maintenance failed, and said complete");
        if ((sc.name == "save" || sc.name == "raise") && !unsaved_told)
            disagree("not saved, and the caller was not told");
        if (sc.name == "edit" && !has(out, "not saved") && !has(out, "Can't"))
            disagree("the reader failed, and did not say so");
        break;
    default:
        disagree("exit status " + std::to_string(t.status));
    }
    return v;
}

// ---- The sweep -------------------------------------------------------------

struct tally {
    long runs = 0, old_files = 0, new_files = 0, other = 0, locks = 0, scratch = 0,
         scratch_allowed = 0, disagree = 0;
};

// One row of the table: every point for one signal or one error, a few runs
// at once (each in its own BBS).
tally sweep_row(const scenario& sc, fault base, long points, const finals& fresh,
                const std::string& old_users, const char* label) {
    tally n;
    const long jobs = std::clamp(sysconf(_SC_NPROCESSORS_ONLN) / 2, 1L, 4L);
    std::vector<int> pipes;
    std::vector<pid_t> kids;
    for (long w = 0; w < jobs; ++w) {
        int p[2];
        if (pipe(p) != 0) std::exit(1);
        pid_t kid = fork();
        if (kid == 0) {
            close(p[0]);
            tally mine;
            for (long k = 1 + w; k <= points; k += jobs) {
                fault f = base;
                f.at = k;
                std::string dir = sweep_bbs(sc.keys, image(sc.old));
                traced t = run_traced(dir, sc, f);
                verdict v = judge(sc, dir, t, fresh, old_users, f.kind == fault::signal);
                ++mine.runs;
                mine.old_files += v.old_files;
                mine.new_files += v.new_files && !v.old_files;
                mine.other += !v.old_files && !v.new_files;
                mine.locks += v.locks;
                mine.scratch += v.scratch && !v.scratch_allowed;
                mine.scratch_allowed += v.scratch && v.scratch_allowed;
                if (!v.disagreement.empty() || v.locks || (v.scratch && !v.scratch_allowed)) {
                    ++mine.disagree;
                    std::fprintf(stderr, "%s %s at %s %ld (%s %s): exit %d: %s%s%s\n",
                                 sc.name.c_str(), label,
                                 f.kind == fault::signal ? "call" : "file call", k,
                                 t.failed_call.c_str(), t.failed_path.c_str(), t.status,
                                 v.disagreement.c_str(), v.locks ? "; a lock left" : "",
                                 v.scratch && !v.scratch_allowed ? "; TEMPDATA.DAT left" : "");
                }
                remove_tree(dir);
            }
            if (write(p[1], &mine, sizeof mine) != sizeof mine) _exit(1);
            _exit(0);
        }
        close(p[1]);
        pipes.push_back(p[0]);
        kids.push_back(kid);
    }
    for (size_t i = 0; i < kids.size(); ++i) {
        tally part;
        if (read(pipes[i], &part, sizeof part) == sizeof part) {
            n.runs += part.runs;
            n.old_files += part.old_files;
            n.new_files += part.new_files;
            n.other += part.other;
            n.locks += part.locks;
            n.scratch += part.scratch;
            n.scratch_allowed += part.scratch_allowed;
            n.disagree += part.disagree;
        } else {
            ++n.disagree; // a worker that died
        }
        close(pipes[i]);
        waitpid(kids[i], nullptr, 0);
    }
    std::printf("%-6s %-8s %5ld runs: %5ld old, %4ld new, %ld other; %ld locks left; "
                "%ld scratch left (%ld where its own removal failed); %ld disagree\n",
                sc.name.c_str(), label, n.runs, n.old_files, n.new_files, n.other, n.locks,
                n.scratch, n.scratch_allowed, n.disagree);
    std::fflush(stdout);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc != 4 && argc != 6) ||
        (std::strcmp(argv[2], "signals") != 0 && std::strcmp(argv[2], "errors") != 0)) {
        std::fprintf(stderr, "usage: faultsweep PROGRAM signals|errors save|raise|edit|maint\n");
        return 2;
    }
    program_path = sweep_program(argv[1]);
    if (program_path.empty()) return 2;
    // The alarm ends the wait for a run that hangs: caught, no SA_RESTART.
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, nullptr);

    scenario sc = scenario_named(argv[3]);
    std::string dir = sweep_bbs(sc.keys, image(sc.old));
    std::string old_users = bbs_read_file(dir + "/data/user.lst");
    traced base = run_traced(dir, sc, {});
    finals fresh{bbs_read_file(dir + "/data/NUXADATA.DAT"), bbs_read_file(dir + "/data/user.lst")};
    remove_tree(dir);
    if (base.status != 0 || fresh.answers == image(sc.old)) {
        std::fprintf(stderr, "faultsweep: the undisturbed %s run did not succeed (exit %d)\n",
                     sc.name.c_str(), base.status);
        return 1;
    }
    std::printf("%s: %ld system calls, %ld of them on the BBS's files\n", sc.name.c_str(),
                base.calls, base.file_calls);
    bool ok = true;
    const std::pair<int, const char*> sigs[] = {
        {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    const std::pair<int, const char*> errs[] = {
        {EIO, "EIO"}, {EINTR, "EINTR"}, {ESTALE, "ESTALE"}, {ENOSPC, "ENOSPC"}, {ENOLCK, "ENOLCK"}};
    if (argc == 6) {
        fault f;
        for (auto [n, name] : sigs)
            if (std::strcmp(argv[4], name) == 0) f = {fault::signal, 0, n, 0};
        for (auto [n, name] : errs)
            if (std::strcmp(argv[4], name) == 0) f = {fault::error, 0, 0, n};
        f.at = std::atol(argv[5]);
        std::string one = sweep_bbs(sc.keys, image(sc.old));
        traced t = run_traced(one, sc, f);
        verdict v = judge(sc, one, t, fresh, old_users, f.kind == fault::signal);
        std::printf("%s: exit %d, %s %s failed; %s\n", one.c_str(), t.status, t.failed_call.c_str(),
                    t.failed_path.c_str(),
                    v.disagreement.empty() ? "agrees" : v.disagreement.c_str());
        return v.disagreement.empty() ? 0 : 1;
    }
    if (std::strcmp(argv[2], "signals") == 0) {
        for (auto [sig, name] : sigs) {
            fault f;
            f.kind = fault::signal;
            f.sig = sig;
            tally n = sweep_row(sc, f, base.calls, fresh, old_users, name);
            ok = ok && n.disagree == 0 && n.other == 0;
        }
    } else {
        for (auto [err, name] : errs) {
            fault f;
            f.kind = fault::error;
            f.err = err;
            tally n = sweep_row(sc, f, base.file_calls, fresh, old_users, name);
            ok = ok && n.disagree == 0 && n.other == 0;
        }
    }
    return ok ? 0 : 1;
}
