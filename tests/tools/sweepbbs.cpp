// What the sweeps share: a fresh BBS for one traced run, its removal, and
// the test that no lock is left behind.
#include "tests/tools/sweepbbs.h"

#include "tools/bbsdir.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds a throwaway BBS and runs a program in it as a ptrace child. The directory sweep_bbs
// returns is the dir that start_traced takes: the child changes into it and reads keys there, so
// the BBS comes first and remove_tree last. start_traced hands back a child that is stopped, and
// the caller must resume it. unlocked can then probe a file of that BBS by trying to lock it.
std::string sweep_bbs(const std::string& keys, const std::string& old) {
    char tmpl[] = "/tmp/nuxa-sweep-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    bbs_setup b;
    b.root = tmpl;
    b.date = "03/15/94";
    // A user's place in this list is the user number, so JOHN SMITH must stay second to match the
    // 2 in chain.txt.
    b.users = {{"THE SYSOP", "Sam Sysop", "555-010-0001", 255, 255, false},
               {"JOHN SMITH", "John Smith", "555-010-0002", 50, 50, false},
               {"MARY-JANE", "Mary Jane", "", 20, 20, false}};
    bbs_write(b);
    bbs_write_chain(b.root + "/chain.txt", b, {2, "JOHN SMITH", "John Smith", 50});
    bbs_write_chain(b.root + "/sysop.txt", b,
                    {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false});
    bbs_write_file(b.root + "/keys", keys);
    bbs_write_file(bbs_dir(b, b.datadir) + "/NUXADATA.DAT", old);
    return b.root;
}

void remove_tree(const std::string& dir) {
    // FTW_DEPTH hands over a directory after its contents, since remove fails on one that still
    // holds entries. A remove that fails ends the walk.
    nftw(
        dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
}

bool unlocked(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return true; // not there: nothing to hold
    // Zero start and length cover the whole file, and an open file description lock needs l_pid to
    // be zero.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // Such a lock belongs to this open, so it also conflicts with one held through another open in
    // the same process. F_OFD_SETLK returns at once instead of waiting, and the close drops the
    // lock again.
    bool free = fcntl(fd, F_OFD_SETLK, &fl) == 0;
    close(fd);
    return free;
}

std::string sweep_program(const char* arg) {
    char* full = realpath(arg, nullptr);
    if (!full) {
        std::perror(arg);
        return "";
    }
    std::string path = full;
    std::free(full);
    return path;
}

pid_t start_traced(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, bool keep, const char* who) {
    pid_t pid = fork();
    if (pid == 0) {
        // _exit, unlike exit, leaves the stdio buffers copied from the parent unflushed, so no
        // output appears twice.
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open("keys", O_RDONLY);
        int out =
            keep ? open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600) : open("/dev/null", O_WRONLY);
        int err = keep ? open("err", O_WRONLY | O_CREAT | O_TRUNC, 0600) : out;
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // argv points into these strings, so the copy must stay alive and unchanged until execv.
        std::vector<std::string> words = args;
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (std::string& a : words) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A sanitizer build's leak check stops the process with ptrace of
        // its own, which a traced process cannot.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
        // Stops before execv, so the parent can set the trace options first; the exec itself runs
        // after the caller's first resume.
        raise(SIGSTOP);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 77) {
        std::fprintf(stderr, "%s: ptrace is not allowed here\n", who);
        // The test run's list of skipped tests and why, when ctest keeps one.
        if (const char* log = std::getenv("NUXA_SKIP_LOG"); log && *log)
            if (FILE* f = std::fopen(log, "a")) {
                std::fprintf(f, "%s: ptrace is not allowed here\n", who);
                std::fclose(f);
            }
        std::exit(77);
    }
    // TRACESYSGOOD makes a system call stop report SIGTRAP | 0x80 (5 + 128 = 133), which tells it
    // from a plain SIGTRAP. EXITKILL kills the child if the tracer ends.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    return pid;
}
