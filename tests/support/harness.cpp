// Test support: scratch directories, capture, keys, and the program runner.
#include "tests/support/harness.h"

#include "door/console.h"
#include "door/line.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

// ---- scratch --------------------------------------------------------------

scratch::scratch(bool enter, const std::string& under) {
    // mkdtemp writes the name it chose over the six X's, so the template has to be a writable
    // string, and tmpl holds the real path afterwards.
    std::string tmpl = under + "/nuxa-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    if (enter) {
        // old_cwd_ stays empty when the directory is not entered; the destructor goes by that to
        // know whether there is a directory to return to.
        char cwd[4096];
        old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
        if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
    }
}

scratch::~scratch() {
    // The process has to leave the directory before it is removed. A destructor cannot usefully
    // throw, so failing to get back ends the run instead of letting later tests work in the wrong
    // place.
    if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) std::abort();
    // FTW_DEPTH hands over a directory after its contents, when remove can delete it. FTW_PHYS
    // keeps the walk from following symbolic links, so a link goes and its target stays.
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// ---- captured, keys, env_var ----------------------------------------------

namespace {

// Everything written to the file in memory fd so far.
std::string read_back(int fd) {
    line_flush();
    // Seeking to the end gives the size and leaves the offset where the next write belongs. pread
    // then reads from 0 without moving that offset, so capturing can go on after a look.
    std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("captured output could not be read back");
    return bytes;
}

// Truncating does not move the file offset: without the seek, the next write would land at the old
// position and leave a run of zero bytes before it.
void empty_file(int fd) {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("captured output could not be emptied");
}

} // namespace

// Output goes to files in memory, not pipes, so a long screen cannot block the code under test
// while nobody reads.
captured::captured(bool console_terminal)
    : out_(memfd_create("caller", MFD_CLOEXEC)), console_(memfd_create("console", MFD_CLOEXEC)) {
    if (out_ == -1 || console_ == -1) throw std::runtime_error("memfd_create failed");
    line_output_fd(out_, console_);
    console_reset(console_terminal ? 1 : 0);
}

// The kit is pointed back at 1 and 2 before the files are closed, so that it never holds a
// descriptor number that is closed or already given to something else.
captured::~captured() {
    line_output_fd(1, 2);
    console_reset(-1);
    close(out_);
    close(console_);
}

std::string captured::out() {
    return read_back(out_);
}

std::string captured::console() {
    return read_back(console_);
}

// The flush comes first: text the kit still held would otherwise turn up in the file after it was
// emptied.
void captured::clear() {
    line_flush();
    empty_file(out_);
    empty_file(console_);
}

namespace {

// Set while a keys object feeds the kit: an exit meanwhile means that the
// code under test read past the keys the test gave it.
bool keys_in_use = false;

// Registered with atexit, so it speaks on an ordinary exit; a forked child that ends with _exit
// does not run it.
void note_out_of_keys() {
    if (keys_in_use) fprintf(stderr, "\nThe code under test read past the keys it was given.\n");
}

// A pipe holding bytes, its write end already closed; the read end.
int pipe_of(const std::string& bytes) {
    int fd[2];
    if (pipe(fd) != 0) throw std::runtime_error("pipe failed");
    // Nobody reads from the pipe yet, so the bytes have to fit into its buffer in one write.
    bool ok = write(fd[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // With the write end closed, a reader gets the bytes and then end of file, where it would
    // otherwise wait for more.
    close(fd[1]);
    if (!ok) throw std::runtime_error("key pipe full");
    return fd[0];
}

} // namespace

keys::keys() {
    // The static's initialiser runs once per process, so the handler is registered a single time
    // however many keys objects a test makes.
    static bool noted = (std::atexit(note_out_of_keys), true);
    (void)noted;
    keys_in_use = true;
    // The first pipe is empty and already at its end: code that reads before type() was called
    // finds the input closed and does not hang.
    fd_ = pipe_of("");
    line_input_fd(fd_);
}

keys::~keys() {
    keys_in_use = false;
    line_input_fd(0);
    close(fd_);
}

// The keys not read yet and the new ones go on a fresh pipe, under the
// same descriptor: for the kit the line goes on (a CR read before still
// drops the LF typed now).
void keys::type(const std::string& k) {
    // Unread keys are drained first and put in front of the new ones: with "AB" unread, type("C")
    // leaves a pipe that holds "ABC".
    std::string pending;
    int flags = fcntl(fd_, F_GETFL);
    // O_NONBLOCK belongs to the old pipe and goes away with it at the dup2 below; the fresh pipe
    // is a blocking one again.
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
        pending.append(buf, static_cast<size_t>(n));
    int fresh = pipe_of(pending + k);
    if (dup2(fresh, fd_) != fd_) throw std::runtime_error("dup2 failed");
    close(fresh);
}

// The old value is copied before the change, because setenv and unsetenv may invalidate the
// pointer getenv gave. had_ keeps a variable that was unset apart from one that was set to an
// empty string. A null value unsets the variable.
env_var::env_var(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

env_var::~env_var() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// A forked child opens the file with the given share mode and keeps it, so that the test meets a
// lock of another process. The child reports over ready_ and takes orders over go_. With hold_ms
// of 0 or more it lets go by itself after that time; with a negative one it stays until release().
holder::holder(const std::string& path, unsigned share, long hold_ms) {
    // Close-on-exec: a program started meanwhile must not keep the holder's
    // pipes open, or the holder would never see its release.
    if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(go_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        // The child must drop its own copy of go_'s write end. While it held that, its read on go_
        // could never see the end that release() makes by closing the parent's copy.
        close(ready_[0]);
        close(go_[1]);
        unsigned access = share == dos_denyall ? dos_rdwr : dos_rdonly;
        // Another program may hold the file for a moment (an export reading
        // a block): the holder waits for it as a node would.
        int h = dos_open(path, access, share, dos_iread | dos_iwrite, deadline_in(10000)).fd;
        char c = h >= 0 ? '1' : '0';
        if (write(ready_[1], &c, 1) != 1) _exit(1);
        // A timed holder never reads go_, so replace() is of use just with a negative hold_ms.
        // Ending the process closes the file and gives up the lock.
        if (hold_ms >= 0) {
            usleep(static_cast<useconds_t>(hold_ms * 1000));
            _exit(0);
        }
        while (read(go_[0], &c, 1) == 1) {
            // The new file is renamed over the path while the old one is still held. A program
            // waiting for the lock therefore gets it on a file that no longer has the name. The
            // answer is sent last, so replace() returns when all of this is done.
            if (c == 'r') {
                bbs_write_file(path + ".new", "new");
                rename((path + ".new").c_str(), path.c_str());
                close(h);
                if (write(ready_[1], &c, 1) != 1) _exit(1);
            }
        }
        // _exit keeps the child from running the exit handlers and static destructors it inherited
        // from the test process.
        _exit(0);
    }
    close(ready_[1]);
    close(go_[0]);
    // The constructor returns once the child has the file, so the test starts with the lock in
    // place. A child that died gives end of file here, and one that could not open the file sends
    // '0'; both throw.
    char c = 0;
    if (read(ready_[0], &c, 1) != 1 || c != '1') throw std::runtime_error("holder failed");
}

holder::~holder() {
    release();
}

void holder::replace() {
    char c = 'r';
    if (write(go_[1], &c, 1) != 1 || read(ready_[0], &c, 1) != 1)
        throw std::runtime_error("holder gone");
}

void holder::release() {
    // A second call does nothing, which lets a test release early and leave the destructor to call
    // it again.
    if (pid_ <= 0) return;
    // Closing go_ ends the child's read loop, so it has to come before the wait; the other way
    // round the two would wait for each other. A timed holder is waited for until its time is up.
    close(go_[1]);
    waitpid(pid_, nullptr, 0);
    close(ready_[0]);
    pid_ = -1;
}

// The check runs in a child because the limit covers the whole process, and an ordinary one cannot
// raise its hard limit again. Only the true or false comes back: whatever check changes in memory
// is lost with the child.
bool under_size_limit(long limit, const std::function<bool()>& check) {
    pid_t child = fork();
    if (child == 0) {
        // Ignored, the signal no longer kills the process, and a write beyond the limit fails with
        // EFBIG, which the code under test can handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {
            static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)
        };
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(check() ? 0 : 1);
    }
    int st = 0;
    waitpid(child, &st, 0);
    // A child killed by a signal counts as a failed check.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Meant for a child process, since giving up root cannot be undone. Without root it changes
// nothing, neither modes nor account.
void without_root(const std::string& dir) {
    if (getuid() != 0) return;
    // The directories up to dir let the ordinary user through, and what is
    // under dir is theirs to use, except a file a test made unreadable.
    for (std::string d = dir; d.size() > 1; d = d.substr(0, d.rfind('/'))) {
        // Only directories below /tmp are opened up. For /tmp/x/y the loop changes /tmp/x/y and
        // /tmp/x, leaves /tmp itself alone as it does not start with "/tmp/", and ends at the
        // empty string.
        struct stat st;
        if (d.starts_with("/tmp/") && stat(d.c_str(), &st) == 0)
            chmod(d.c_str(), st.st_mode | 0755);
    }
    nftw(
        dir.c_str(),
        [](const char* p, const struct stat* st, int, struct FTW*) {
            // A mode of 0000 marks a file a test closed on purpose, and it stays so. Otherwise
            // bits are added and none taken: a file of 0640 becomes 0666, a directory of 0755
            // becomes 0777.
            if ((st->st_mode & 0777) != 0)
                chmod(p, st->st_mode | (S_ISDIR(st->st_mode) ? 0777 : 0666));
            return 0;
        },
        16, FTW_PHYS);
    // The group goes first: once the user has changed, the process may no longer change its group.
    // _exit is used because the caller is a forked child.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
}

bool other_accounts() {
    return getuid() == 0;
}

namespace {

// Whether an account that is neither the owner nor in the group may run
// (or load) the file at path: every directory above it searchable by
// others, the file readable and executable by them.
bool open_to_others(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH))
        return false;
    // The path has to be absolute, as the loop ends when cutting at the last slash leaves nothing:
    // /usr/bin/x checks /usr/bin, then /usr, then stops.
    for (std::string d = path.substr(0, path.rfind('/')); !d.empty(); d = d.substr(0, d.rfind('/')))
        if (stat(d.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    return true;
}

// The scratch directory of the copies, removed by the process that made it.
struct copies {
    std::string dir;
    pid_t maker = 0;
    std::vector<std::pair<std::string, std::string>> made; // path, copy
    ~copies() {
        // A forked child inherits this object. If it ran the destructor without the check, it
        // would delete copies the parent still starts programs from.
        if (dir.empty() || getpid() != maker) return;
        for (const auto& [path, copy] : made) unlink(copy.c_str());
        rmdir(dir.c_str());
    }
};

} // namespace

// Gives path itself when the tests do not run as root or others can already use the file, else a
// copy under /tmp. Each path is copied once and the copy reused for the rest of the run.
std::string reachable(const std::string& path) {
    static copies c;
    if (!other_accounts() || open_to_others(path)) return path;
    for (const auto& [from, copy] : c.made)
        if (from == path) return copy;
    if (c.dir.empty()) {
        std::string tmpl = "/tmp/nuxa-bin-XXXXXX";
        // mkdtemp makes the directory with mode 0700, which would shut out the very account the
        // copy is for.
        if (!mkdtemp(tmpl.data()) || chmod(tmpl.c_str(), 0755) != 0)
            throw std::runtime_error("no scratch directory for the programs");
        c.dir = tmpl;
        c.maker = getpid();
    }
    // The copy keeps the file's own name: /a/b/prog becomes /prog in the scratch directory. Two
    // paths that end in the same name would meet there, and O_EXCL turns that into an error, not
    // an overwritten program.
    std::string copy = c.dir + path.substr(path.rfind('/'));
    std::string bytes = bbs_read_file(path);
    int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    bool ok =
        fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // The file is closed before it is used, since Linux refuses to run a program that is open for
    // writing. The mode is set again because the umask may have taken bits from the one given to
    // open.
    if (fd >= 0 && (close(fd) != 0 || fchmodat(AT_FDCWD, copy.c_str(), 0755, 0) != 0)) ok = false;
    if (!ok) throw std::runtime_error("could not copy " + path + " to " + copy);
    c.made.emplace_back(path, copy);
    return copy;
}

bool lock_waited_for(const std::string& path, int timeout_ms) {
    return lock_waited_for(std::vector<std::string>{path}, timeout_ms);
}

// True as soon as some process waits for a lock on one of the files. They are looked up by device
// and inode once, at the start: a path that does not exist then is left out, and a file renamed
// onto a path later is not noticed.
bool lock_waited_for(const std::vector<std::string>& paths, int timeout_ms) {
    std::vector<std::string> ids;
    for (const std::string& path : paths) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        char id[64];
        // Written the way /proc/locks shows a file, device numbers in hex and the inode in
        // decimal: device 8:1 with inode 1234 gives " 08:01:1234 ". The trailing space stops inode
        // 123 from matching 1234.
        std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                      static_cast<unsigned long>(st.st_ino));
        ids.emplace_back(id);
    }
    if (ids.empty()) return false;
    // The time is counted in sleeps of 5 ms, so a timeout of 100 means 20 looks; the time taken to
    // read the list comes on top.
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        std::ifstream in("/proc/locks");
        // The kernel marks a blocked request with "->" and lists it under the lock it waits for; a
        // line without the arrow is a lock that is held.
        for (std::string line; std::getline(in, line);)
            for (const std::string& id : ids)
                if (line.find("->") != std::string::npos && line.find(id) != std::string::npos)
                    return true;
        usleep(5000);
    }
    return false;
}

void reset_globals() {
    dos_forget(); // the paths found on the disk looked for anew
    unsetenv("ANSI");
    unsetenv("BBS");
    screen_utf8(false);
}

caller test_caller(bool ansi, bool rip) {
    caller c;
    if (ansi) c.lines[13] = "1";
    c.rip = rip ? 1 : 0;
    return c;
}

// ---- test_bbs -------------------------------------------------------------

std::vector<bbs_user> test_users() {
    // Order and values matter: e2e_bbs describes its caller as number 2, JOHN SMITH, with 50,
    // which has to agree with the second entry here.
    return {
        {"THE SYSOP", "Sam Sysop", "555-010-0001", 255, 255, false},
        {"JOHN SMITH", "John Smith", "555-010-0002", 50, 50, false},
        {"MARY-JANE", "Mary Jane", "", 20, 20, false},
    };
}

// Nothing is on the disk yet, so a test can change setup first and then call write(), and load()
// after that.
test_bbs::test_bbs() {
    reset_globals();
    setup.root = dir.path();
    setup.date = "03/15/94";
    setup.users = test_users();
}

void test_bbs::write() {
    bbs_write(setup);
}

std::string test_bbs::data(const std::string& name) const {
    return bbs_dir(setup, setup.datadir) + "/" + name;
}

void test_bbs::load() {
    // Starts from a fresh value, so that a second load() keeps nothing of the first.
    host = bbs_paths{};
    if (setup.layout == bbs_layout::v5) {
        host.from = load_host_config(setup.root, host.cfg, usual_wait()).from;
    } else {
        std::string c = bbs_read_file(setup.root + "/config.dat");
        // The smaller size is copied: a short config.dat leaves the rest of cfg as it was reset,
        // and a long one is cut off.
        std::memcpy(&host.cfg, c.data(), std::min(c.size(), sizeof host.cfg));
        host.from = config_source::config_dat;
    }
}

// ---- program --------------------------------------------------------------

std::string nuxainfo_path() {
    return NUXAINFO_BIN;
}
std::string mkbbs_path() {
    return MKBBS_BIN;
}

namespace {

// The program a launch runs, a program of the build it hands on (strace's
// nuxainfo) and its environment's fault shim, where the account it runs as
// can reach them.
launch for_its_account(launch how) {
    if (!how.as_nobody && !how.unprivileged) return how;
    // An empty bin stands for nuxainfo and has to be filled in here, before a copy of it can be
    // looked for.
    how.bin = reachable(how.bin.empty() ? nuxainfo_path() : how.bin);
    for (std::string& a : how.args)
        if (a == nuxainfo_path() || a == mkbbs_path()) a = reachable(a);
    for (auto& [k, v] : how.env)
        if (k == "LD_PRELOAD" && v == FAULTSHIM_LIB) v = reachable(v);
    return how;
}

// The program's words and environment, made before the fork: a child of a
// process with other threads may not allocate (another thread may have held
// the allocator's lock at the fork, and the child would wait for it for good).
struct exec_plan {
    // argv and envp point into the strings of words and env, so the pointers are taken after both
    // lists are complete. Adding a string later, or using a copy of the plan after the original is
    // gone, would leave them dangling.
    std::vector<std::string> words, env;
    std::vector<char*> argv, envp;
    explicit exec_plan(const launch& how) {
        words = {how.bin.empty() ? nuxainfo_path() : how.bin};
        words.insert(words.end(), how.args.begin(), how.args.end());
        // The C locale unless a test names another: the expected bytes are
        // the stored ones, which a local run on a UTF-8 terminal shows as
        // UTF-8.
        std::vector<std::pair<std::string, std::string>> vars = {{"PATH", "/usr/bin:/bin"},
                                                                 {"LC_ALL", "C"}};
        // A variable the launch gives replaces the default of the same name, and of two with one
        // name the later wins. The test process's own environment is not passed on.
        for (const auto& given : how.env) {
            auto same = std::find_if(vars.begin(), vars.end(),
                                     [&](const auto& kv) { return kv.first == given.first; });
            if (same != vars.end())
                same->second = given.second;
            else
                vars.emplace_back(given.first, given.second);
        }
        for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// Runs between fork and exec. The exit status tells which step failed: 126 for the directory, 125
// for the change of account, 127 for the exec itself.
[[noreturn]] void exec_child(const launch& how, const exec_plan& plan) {
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
    if (how.fsize_limit > 0) {
        // An ignored signal stays ignored across execve. Setting the default here makes the
        // outcome depend on the program's own handling, not on what the test runner had set.
        signal(SIGXFSZ, SIG_DFL); // the program itself must not die of it
        struct rlimit lim {
            static_cast<rlim_t>(how.fsize_limit), static_cast<rlim_t>(how.fsize_limit)
        };
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (how.unprivileged) without_root(how.cwd);
    // Groups are dropped while the process is still root: after setuid it could change neither its
    // extra groups nor its main one.
    if (how.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(125);
    // Closed last, after the standard descriptors are in place, so that 0, 1 or 2 can be among
    // them.
    for (int fd : how.closed) close(fd);
    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    _exit(127);
}

void nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A TCP connection on the loopback: the program's end and ours.
std::pair<int, int> loopback_connection() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int ours = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address has port 0, so bind takes a free port and getsockname tells which, before
    // connect uses it. connect succeeds against the listen queue without a waiting accept, which
    // is why one thread can make both ends.
    if (listener < 0 || ours < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        connect(ours, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("loopback connection failed");
    int theirs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (theirs < 0) throw std::runtime_error("accept failed");
    int one = 1; // what a test sends leaves at once, in the writes it was given
    setsockopt(ours, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {theirs, ours};
}

// The steady clock is used for timeouts because setting the system time does not move it.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Starts the program on a socket, a terminal or a pair of pipes. master_ is where its output is
// read and input_ where keys are written. For a socket or terminal both are the same descriptor,
// and the other methods go by that equality to tell these from pipes.
program::program(const launch& given) : rip_reply_(given.rip_reply) {
    const launch how = for_its_account(given);
    const exec_plan plan(how);
    // Close-on-exec does not carry over to the copy dup2 makes, so the program keeps descriptor 2
    // and not the pipe ends themselves.
    int errp[2];
    if (pipe2(errp, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (how.socket) {
        auto [theirs, ours] = loopback_connection();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(theirs, 0);
            dup2(theirs, 1);
            dup2(errp[1], 2);
            exec_child(how, plan);
        }
        close(theirs);
        master_ = input_ = ours;
    } else if (!how.pipe) {
        struct winsize ws {
            25, how.columns, 0, 0
        };
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (!how.err_on_terminal) dup2(errp[1], 2);
            exec_child(how, plan);
        }
        input_ = master_;
    } else {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            // With null_input the program reads /dev/null and nobody holds the read end of the key
            // pipe after the exec, so send() finds the pipe closed and drops its keys.
            int null = how.null_input ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
            dup2(null >= 0 ? null : in[0], 0);
            dup2(out[1], 1);
            dup2(errp[1], 2);
            exec_child(how, plan);
        }
        // The program's ends are closed here; if the parent kept the write end of out, reading
        // master_ would never come to an end.
        close(in[0]);
        close(out[1]);
        master_ = out[0];
        input_ = in[1];
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
    close(errp[1]);
    errfd_ = errp[0];
    // Reads in pump() must not stall. For a socket or terminal this makes writing non-blocking
    // too, as it is the same descriptor; the key pipe stays a blocking one.
    nonblocking(master_);
    nonblocking(errfd_);
}

program::~program() {
    // A status_ of -2 means that the program's end has not been collected yet. It is killed and
    // waited for, so that a failed test leaves no process behind.
    if (status_ == -2 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (input_ >= 0 && input_ != master_) close(input_);
    if (errfd_ >= 0) close(errfd_);
}

// Waits once, up to timeout_ms, and then takes at most 4096 bytes from each stream. Callers loop
// until they have what they need.
void program::pump(int timeout_ms) {
    // poll skips negative descriptors, so a stream that has ended is given as -1 and no longer
    // wakes it.
    struct pollfd p[2] = {{out_done_ ? -1 : master_, POLLIN, 0}, {errfd_, POLLIN, 0}};
    if ((master_ < 0 || out_done_) && errfd_ < 0) return;
    if (poll(p, 2, timeout_ms) <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? master_ : errfd_;
        if (fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (i == 0 && out_done_) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // End of file and real errors both end the stream; a terminal, for one, reports EIO
            // once the program's side is closed. A connection reset is noted separately.
            if (n < 0 && errno == ECONNRESET) reset_ = true;
            if (i == 0 && fd == input_) {
                out_done_ = true; // the terminal stays open for its modes
            } else {
                close(fd);
                fd = -1;
            }
        }
    }
    // All the output so far is searched, so a query split over two reads is still found.
    // rip_answered_ is set before sending because send() may call pump() again, which would
    // otherwise answer a second time.
    if (!rip_reply_.empty() && !rip_answered_ && out_.find("\x1b[!") != std::string::npos) {
        rip_answered_ = true;
        send(rip_reply_);
    }
}

void program::send(const std::string& k) {
    if (input_ < 0) return;
    // Keys for a program that has already ended (its input pipe closed)
    // are lost, as a caller's would be; they must not end the test with
    // SIGPIPE. The signal is held while writing and taken back if it came.
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    size_t off = 0;
    while (off < k.size()) {
        ssize_t n = write(input_, k.data() + off, k.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
        } else if (n == -1 && errno == EAGAIN) {
            // The program is not taking keys, perhaps because it is itself stuck writing. Reading
            // its output lets both sides move on.
            pump(10);
        } else {
            if (n == -1 && errno == EPIPE) {
                // With a time of zero, sigtimedwait takes the pending signal without waiting,
                // before the old mask lets it through.
                const timespec now{};
                sigtimedwait(&pipe_signal, nullptr, &now);
            }
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Works for a launch with a socket; on a terminal or pipe the call fails and throws. TCP marks the
// last byte of b as the urgent one.
void program::send_urgent(const std::string& b) {
    if (input_ < 0) return;
    if (::send(input_, b.data(), b.size(), MSG_OOB) != static_cast<ssize_t>(b.size()))
        throw std::runtime_error("urgent data not sent");
}

// Returns the first prompt that did not come, for the test's message, or an empty string when
// every step went through.
std::string program::dialogue(const std::vector<std::pair<std::string, std::string>>& steps) {
    for (const auto& [prompt, keys] : steps) {
        if (!expect(prompt)) return prompt;
        send(keys);
    }
    return "";
}

// The search starts at mark, which moves past each match, so text is not matched twice: in "Name?
// Name? " the first search for "Name?" sets mark to 5 and the next finds the one at 6. Without a
// match mark stays, so text that arrives in pieces is still found.
bool program::wait_for(const std::string& buf, size_t& mark, const std::string& text,
                       int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    for (;;) {
        size_t at = buf.find(text, mark);
        if (at != std::string::npos) {
            mark = at + text.size();
            return true;
        }
        long long left = end - now_ms();
        // Checked after the search, so that text brought by the last pump() still counts. When
        // both streams have ended nothing more can come, and the rest of the time is not waited
        // out.
        if (left <= 0 || ((master_ < 0 || out_done_) && errfd_ < 0)) return false;
        pump(static_cast<int>(std::min<long long>(left, 100)));
    }
}

bool program::expect(const std::string& text, int timeout_ms) {
    return wait_for(out_, mark_, text, timeout_ms);
}

bool program::expect_err(const std::string& text, int timeout_ms) {
    return wait_for(err_, errmark_, text, timeout_ms);
}

// Gives the exit status, 128 plus the signal number, or -1 for a program killed at the timeout.
// The result is kept, so later calls return it without waiting for a process already collected.
int program::wait(int timeout_ms) {
    if (status_ != -2) return status_;
    long long end = now_ms() + timeout_ms;
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) break;
        if (now_ms() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status_ = -1;
            return status_;
        }
        // Output is read while waiting: a program blocked on a full pipe would never get to its
        // end.
        pump(20);
    }
    // What is still in the pipes after the end.
    for (int i = 0; i < 50 && ((master_ >= 0 && !out_done_) || errfd_ >= 0); ++i) pump(20);
    // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

// Unlike expect(), this lasts the whole time even when the program ends early, and collects output
// meanwhile.
void program::run_for(long us) {
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        long left = std::chrono::duration_cast<std::chrono::microseconds>(end - now).count();
        if ((master_ < 0 || out_done_) && errfd_ < 0) {
            usleep(static_cast<useconds_t>(left));
            return;
        }
        // pump() counts in milliseconds: 2500 microseconds left become 2, and 400 are raised to 1,
        // since a wait of 0 would spin.
        pump(static_cast<int>(std::max(1L, left / 1000)));
    }
}

// For a program on pipes only. It must be still running and not yet waited for, as its descriptor
// is reached through /proc.
bool program::output_filled(int timeout_ms) {
    if (master_ < 0 || master_ == input_ || pid_ <= 0) return false;
    // A second write end of the program's own pipe, which is never written:
    // a pipe polls writable while it has a free buffer left, so once it
    // does not, the program's next write cannot go through.
    std::string end_path = "/proc/" + std::to_string(pid_) + "/fd/1";
    int end = open(end_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (end < 0) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool full = false;
    while (!full && std::chrono::steady_clock::now() < until) {
        // master_ is left unread on purpose, because reading it would empty the pipe that is to
        // fill. Standard error is read, so that the program does not get stuck there instead.
        struct pollfd p[2] = {{end, POLLOUT, 0}, {errfd_, POLLIN, 0}};
        if (poll(p, 2, 0) < 0 && errno != EINTR) break;
        full = !(p[0].revents & POLLOUT);
        if (full) break;
        // Nothing tells when a pipe fills: standard error is read meanwhile,
        // and the pipe looked at again after a short wait for it.
        if (poll(&p[1], 1, 2) > 0 && errfd_ >= 0) {
            char buf[4096];
            ssize_t n = read(errfd_, buf, sizeof buf);
            if (n > 0) err_.append(buf, static_cast<size_t>(n));
        }
    }
    // While this extra write end is open, master_ would not see the end of the output even after
    // the program has gone.
    close(end);
    return full;
}

// On Linux the master side reports the modes the program set on its terminal. The result is 0 when
// there is no terminal to ask.
unsigned program::local_modes() const {
    struct termios t {};
    if (master_ < 0 || tcgetattr(master_, &t) != 0) return 0;
    return t.c_lflag;
}

// For pipes only: the program's next write then fails for want of a reader. On a socket or
// terminal nothing happens, since closing would take the input away too.
void program::close_output() {
    if (master_ >= 0 && master_ != input_) {
        close(master_);
        master_ = -1;
    }
}

void program::hangup() {
    if (input_ >= 0) close(input_);
    // With a shared descriptor the output is gone as well, and forgetting it keeps the destructor
    // from closing the number again. On pipes the output can still be read.
    if (input_ == master_) master_ = -1;
    input_ = -1;
}

// ---- e2e_bbs --------------------------------------------------------------

e2e_bbs::e2e_bbs(const std::string& under) : dir(false, under) {
    // The test process does not enter the directory; run() hands it to the program as its working
    // directory.
    setup.root = dir.path();
    setup.date = "03/15/94";
    setup.users = test_users();
    chain = {2, "JOHN SMITH", "John Smith", 50, false, false, false, false};
}

void e2e_bbs::write() {
    bbs_write(setup);
    bbs_write_chain(bbs_chain_path(setup), setup, chain);
}

launch e2e_bbs::run(std::vector<std::string> args) const {
    launch s;
    s.cwd = dir.path();
    s.args = std::move(args);
    // A 5.x host names its drop file with /F, in full.
    if (setup.layout == bbs_layout::v5) s.args.insert(s.args.begin(), "/F" + bbs_chain_path(setup));
    return s;
}

launch with_fault(const e2e_bbs& b, std::vector<std::string> args, const char* call,
                  const char* file, fault_spec f) {
    launch s = b.run(std::move(args));
    s.pipe = true;
    // The shim is loaded ahead of the AddressSanitizer runtime, which an instrumented program
    // refuses at its start unless verify_asan_link_order is 0.
    s.env = {{"LD_PRELOAD", FAULTSHIM_LIB},
             {"NUXA_FAULT_CALL", call},
             {"NUXA_FAULT_FILE", file},
             {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    if (f.err) s.env.emplace_back("NUXA_FAULT_ERRNO", std::to_string(f.err));
    if (f.after) s.env.emplace_back("NUXA_FAULT_AFTER", std::to_string(f.after));
    // Zero is a real value here, meaning that no call fails, so a negative number stands for
    // unset. With after at 2 and times at 1, two calls pass, the third fails and the rest pass.
    if (f.times >= 0) s.env.emplace_back("NUXA_FAULT_TIMES", std::to_string(f.times));
    return s;
}

pause_point::pause_point(const std::string& base) : base_(base) {
    for (const char* end : {".at", ".go"}) {
        std::string fifo = base + end;
        // A FIFO left under this name would make mkfifo fail. The chmod restores the bits the
        // umask took, as the program may run under another account.
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0666) != 0 || chmod(fifo.c_str(), 0666) != 0)
            throw std::runtime_error("mkfifo " + fifo + ": " + std::strerror(errno));
    }
    // Listening from the start: the program's open to write never waits.
    at_ = open((base + ".at").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

pause_point::~pause_point() {
    if (at_ >= 0) close(at_);
    unlink((base_ + ".at").c_str());
    unlink((base_ + ".go").c_str());
}

bool pause_point::reached(int timeout_ms) {
    struct pollfd p {
        at_, POLLIN, 0
    };
    // POLLIN is checked by itself because a FIFO whose writer has gone reports a hangup with
    // nothing to read.
    if (poll(&p, 1, timeout_ms) != 1 || !(p.revents & POLLIN)) return false;
    char c;
    return read(at_, &c, 1) == 1;
}

void pause_point::go() {
    // The program listens on base.go from before it said it was here.
    int g = open((base_ + ".go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Opened without blocking, a FIFO that nobody reads gives an error, so go() returns at once
    // when no program is paused there.
    if (g < 0) return;
    (void)!write(g, "g", 1);
    close(g);
}

launch with_pause(launch s, const char* call, const char* file, const pause_point& p) {
    s.pipe = true;
    // Added to the launch's own variables, and exec_plan lets the later of two win.
    // NUXA_FAULT_TIMES of 1 stops the program at the first matching call and not at later ones.
    s.env.insert(s.env.end(), {{"LD_PRELOAD", reachable(FAULTSHIM_LIB)},
                               {"NUXA_FAULT_CALL", call},
                               {"NUXA_FAULT_FILE", file},
                               {"NUXA_FAULT_TIMES", "1"},
                               {"NUXA_PAUSE", p.base()},
                               {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    return s;
}

launch under_strace(const e2e_bbs& b, const std::string& trace_file,
                    std::vector<std::string> options, std::vector<std::string> args) {
    launch s = b.run();
    s.bin = strace_bin;
    // The arguments run() made are replaced, so args has to hold all that nuxainfo is to get. The
    // trace goes to its own file, which leaves strace's messages on standard error for
    // strace_refused() to find.
    s.args = {"-f", "-qq", "-o", trace_file};
    s.args.insert(s.args.end(), options.begin(), options.end());
    s.args.push_back(nuxainfo_path());
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.pipe = true;
    // Leak detection does not work in a process that is being traced.
    s.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    return s;
}

// Both signs are needed: a failing status alone may be the program's own. Standard error must have
// been collected first, as wait() does.
bool strace_refused(const program& p, int exit_status) {
    return exit_status != 0 && p.err().find("strace: ") != std::string::npos;
}

std::string e2e_bbs::data(const std::string& name) const {
    return bbs_dir(setup, setup.datadir) + "/" + name;
}

std::vector<nuxarec> e2e_bbs::answers() const {
    return bbs_read_answers(data("NUXADATA.DAT"));
}

// The name is the setup's date, 03/15/94, as year, month and day; it is fixed here and does not
// follow a date the test changes.
std::string e2e_bbs::log() const {
    return bbs_read_file(bbs_dir(setup, setup.gfilesdir) + "/940315.log");
}

userrec e2e_bbs::user(int n) const {
    std::string list = bbs_read_file(data("user.lst"));
    userrec u{};
    // Records are userreclen bytes apart, which may differ from sizeof(userrec): at 700 bytes,
    // user 2 starts at 1400. A shorter record end leaves zeros in u, and a number beyond the list
    // gives an all-zero record.
    size_t at = static_cast<size_t>(n) * static_cast<size_t>(setup.userreclen);
    if (at < list.size()) std::memcpy(&u, list.data() + at, std::min(sizeof u, list.size() - at));
    return u;
}

std::vector<shortmsgrec> e2e_bbs::messages() const {
    std::string b = bbs_read_file(data("smw.dat"));
    // The division drops an incomplete record at the end of the file.
    std::vector<shortmsgrec> v(b.size() / sizeof(shortmsgrec));
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(shortmsgrec));
    return v;
}

// ---- screen ---------------------------------------------------------------

struct screen::impl {
    // s belongs to vt and is freed along with it, so the destructor frees vt alone.
    VTerm* vt;
    VTermScreen* s;
};

screen::screen() : p_(std::make_unique<impl>()) {
    p_->vt = vterm_new(25, 80);
    // Bytes are taken one by one and not as UTF-8, since the program's output is in a single-byte
    // character set. The reset below is needed before the screen is fed.
    vterm_set_utf8(p_->vt, 0);
    p_->s = vterm_obtain_screen(p_->vt);
    vterm_screen_reset(p_->s, 1);
}

screen::~screen() {
    vterm_free(p_->vt);
}

void screen::feed(const std::string& bytes) {
    // The terminal keeps its state between calls, so an escape sequence may be split over two of
    // them.
    vterm_input_write(p_->vt, bytes.data(), bytes.size());
}

// Rows and columns count from 1, as in ANSI cursor positions, and libvterm's from 0: at(1, 1) is
// its cell 0, 0.
cell screen::at(int r, int c) const {
    VTermScreenCell vc;
    vterm_screen_get_cell(p_->s, VTermPos{r - 1, c - 1}, &vc);
    auto colour = [](const VTermColor& col, bool fg) {
        // A colour gives -1 for the terminal's default, its palette index, or -2 for a direct RGB
        // value. The default is tested first, because such a colour also carries one of the other
        // two kinds.
        if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&col) : VTERM_COLOR_IS_DEFAULT_BG(&col)) return -1;
        return VTERM_COLOR_IS_INDEXED(&col) ? static_cast<int>(col.indexed.idx) : -2;
    };
    cell out;
    // A cell never written holds 0 and is shown as a space. The cast keeps a single byte of the
    // character.
    out.ch = vc.chars[0] ? static_cast<char>(vc.chars[0]) : ' ';
    out.fg = colour(vc.fg, true);
    out.bg = colour(vc.bg, false);
    out.bold = vc.attrs.bold;
    out.blink = vc.attrs.blink;
    return out;
}

// Trailing spaces are cut, so a test compares the text without padding, and a blank row is an
// empty string.
std::string screen::row(int r) const {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += at(r, c).ch;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int screen::cursor_row() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(p_->vt), &pos);
    return pos.row + 1;
}

int screen::cursor_col() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(p_->vt), &pos);
    return pos.col + 1;
}
