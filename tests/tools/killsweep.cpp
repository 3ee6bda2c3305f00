// Kill sweep: runs the program under ptrace and kills it with SIGKILL at its
// k-th system call, for every k from the first to the last, once for a save
// at the end of an interview and once for a maintenance run. After each kill
// the answer file must be the old file or the new one, whole, and no lock
// may be left on the files the program shares with other nodes.
//
//   killsweep PROGRAM
//
// Prints one line of figures per scenario; exits 0 when every run passed, 1
// when one did not, and 77 when this system does not allow ptrace.
#include "tests/tools/sweepbbs.h"
#include "tools/bbsdir.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct scenario {
    const char* name;
    std::vector<std::string> args;
    std::string keys; // typed ahead on standard input
    std::string old;  // the answer file before the run
};

std::string program_path;

// Runs the program in dir under ptrace and kills it at the entry of its k-th
// system call (k 0: never). Returns the number of system calls it entered.
long run_traced(const std::string& dir, const scenario& sc, long k) {
    pid_t pid = start_traced(program_path, sc.args, dir, false, "killsweep");
    int st = 0;
    long entered = 0;
    bool in_call = false;
    int pass = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long(pass))) != 0) break;
        pass = 0;
        if (waitpid(pid, &st, 0) != pid || WIFEXITED(st) || WIFSIGNALED(st)) break;
        int sig = WSTOPSIG(st);
        if (sig == (SIGTRAP | 0x80)) {
            in_call = !in_call;
            if (in_call && ++entered == k) {
                kill(pid, SIGKILL);
                while (waitpid(pid, &st, 0) == pid && !WIFEXITED(st) && !WIFSIGNALED(st)) {
                }
                break;
            }
        } else if (sig != SIGTRAP && sig != SIGSTOP) {
            pass = sig; // the program's own signals go through
        }
    }
    return entered;
}

bool sweep(const scenario& sc) {
    std::string dir = sweep_bbs(sc.keys, sc.old);
    long calls = run_traced(dir, sc, 0);
    std::string fresh = bbs_read_file(dir + "/data/NUXADATA.DAT");
    remove_tree(dir);
    long old_seen = 0, new_seen = 0, other = 0, locked = 0, scratch_left = 0;
    for (long k = 1; k <= calls; ++k) {
        dir = sweep_bbs(sc.keys, sc.old);
        run_traced(dir, sc, k);
        std::string now = bbs_read_file(dir + "/data/NUXADATA.DAT");
        if (now == sc.old)
            ++old_seen;
        else if (now == fresh)
            ++new_seen;
        else {
            ++other;
            std::fprintf(stderr, "%s: killed at call %ld, the answer file is %zu bytes\n", sc.name,
                         k, now.size());
        }
        for (const char* f : {"/data/NUXADATA.DAT", "/data/NUXADATA.LCK", "/data/user.lst",
                              "/data/status.dat", "/config.dat", "/gfiles/940315.log"})
            if (!unlocked(dir + f)) ++locked;
        struct stat st;
        if (lstat((dir + "/data/TEMPDATA.DAT").c_str(), &st) == 0) ++scratch_left;
        remove_tree(dir);
    }
    std::printf("%-32s %5ld system calls, %5ld kills: %5ld old file, %5ld new file, %ld other; "
                "%ld locks left; %ld scratch files left\n",
                sc.name, calls, calls, old_seen, new_seen, other, locked, scratch_left);
    return other == 0 && locked == 0 && fresh != sc.old;
}

std::string records(const std::vector<nuxarec>& v) {
    std::string s;
    for (const nuxarec& r : v) s.append(reinterpret_cast<const char*>(&r), sizeof r);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: killsweep PROGRAM\n");
        return 2;
    }
    program_path = sweep_program(argv[1]);
    if (program_path.empty()) return 2;
    nuxarec john = bbs_answer(2, "JOHN SMITH", "John Smith");
    nuxarec gone = bbs_answer(3, "MARY-JANE", "Someone Else");
    std::vector<nuxarec> mixed;
    for (int i = 0; i < 12; ++i) mixed.push_back(i % 3 ? john : gone);

    const scenario scenarios[] = {
        {"save behind 3 records", {}, "diver\rn\r\r", records({john, gone, john})},
        {"save after a torn tail",
         {},
         "diver\rn\r\r",
         records({john, john}) + std::string(100, 'p')},
        {"maintenance of 12 records", {"/M"}, "", records(mixed)},
    };
    bool ok = true;
    for (const scenario& sc : scenarios) ok = sweep(sc) && ok;
    return ok ? 0 : 1;
}
