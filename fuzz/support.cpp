// Shared pieces of the fuzz targets.
#include "fuzz/support.h"

#include "door/console.h"
#include "door/line.h"
#include "nuxainfo/nuxainfo.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Gives a fuzz target its surroundings: a private directory, the caller's line redirected to
// descriptors it controls, and a cursor over the input bytes. A run empties the captured output,
// queues keys on a descriptor the line reads from, lets the door code run and then reads back what
// it sent. The capture file and the scratch directory live as long as the process, while queued
// keys last as long as their object. Failed setup or a failed check aborts, so the run stops at
// the input that caused it.
std::string scratch_path;
pid_t scratch_owner = 0;

// remove takes files and emptied directories alike; a nonzero result stops the nftw walk.
int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
    return remove(p);
}

void remove_scratch() {
    // A child that a test forked must not take its parent's directory away.
    if (getpid() == scratch_owner)
        nftw(scratch_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace

const std::string& fuzz_scratch() {
    if (scratch_path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuxa-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        scratch_path = buf.data();
        scratch_owner = getpid();
        // Registered once, since scratch_path is set from here on. The string was constructed
        // before this call, so it is destroyed after the handler has used it. An abort skips the
        // handler and leaves the directory behind.
        std::atexit(remove_scratch);
    }
    return scratch_path;
}

void fuzz_mkdirs(const std::string& path) {
    // Starting at 1 skips a leading slash: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4. An
    // empty path makes nothing.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0777) == -1 && errno != EEXIST) {
            std::perror(part.c_str());
            std::abort();
        }
    }
}

void fuzz_empty_dir(const std::string& dir) {
    // The names are collected before anything is removed, so the directory is not read while it
    // changes. FTW_DEPTH empties a directory before removing it, and FTW_PHYS removes a link
    // rather than following it.
    for (const std::string& name : fuzz_list(dir))
        nftw((dir + "/" + name).c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> fuzz_list(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order; sorting keeps runs repeatable. A directory that cannot be
    // opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string fuzz_read_file(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An unopenable file looks the same to the caller as an empty one.
    if (fd == -1) return bytes;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

void fuzz_write_file(const std::string& path, std::string_view bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok =
        fd != -1 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd != -1) close(fd);
    if (!ok) {
        std::perror(path.c_str());
        std::abort();
    }
}

void fuzz_chdir(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) {
        std::perror(dir.c_str());
        std::abort();
    }
}

void fuzz_check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void fuzz_reset_globals() {
    dos_forget(); // the paths found on the disk looked for anew
    unsetenv("ANSI");
    unsetenv("BBS");
    screen_utf8(false);
}

fuzz_output& fuzz_capture() {
    static fuzz_output out;
    if (out.fd_ == -1) {
        out.fd_ = memfd_create("caller", MFD_CLOEXEC);
        int console = open("/dev/null", O_WRONLY | O_CLOEXEC);
        fuzz_check(out.fd_ != -1 && console != -1, "files for the caller's and console's output");
        line_output_fd(out.fd_, console);
    }
    // Bytes still pending from the previous input must land before the cut, or they would show up
    // in the next one's output.
    line_flush();
    // Truncating does not move the file offset; without the seek the next write would leave a gap
    // of zero bytes in front.
    fuzz_check(ftruncate(out.fd_, 0) == 0 && lseek(out.fd_, 0, SEEK_SET) == 0,
               "the caller's output is emptied");
    console_reset(0);
    return out;
}

std::string fuzz_output::line() const {
    line_flush();
    // The seek to the end yields the size, and pread leaves the offset there, so later output is
    // still appended.
    std::string bytes(static_cast<size_t>(lseek(fd_, 0, SEEK_END)), '\0');
    fuzz_check(pread(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
               "the caller's output is read back");
    return bytes;
}

namespace {

void write_all(int fd, const std::string& bytes) {
    size_t off = 0;
    // write may take fewer bytes than asked, so the rest is offered again from off.
    while (off < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) {
            std::perror("key line");
            std::abort();
        }
        off += static_cast<size_t>(n);
    }
}

} // namespace

fuzz_keys::fuzz_keys(std::string_view keys, std::string_view ending, fuzz_line line) {
    std::string all(keys.substr(0, fuzz_keys_max));
    all.append(ending.substr(0, 1024));
    int p[2];
    if (line == fuzz_line::pty) {
        // Raw, and a read with nothing left returns at once with nothing,
        // which the line takes for its end, as a pipe's.
        if (openpty(&master_, &fd_, nullptr, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::abort();
        }
        struct termios t;
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        // Raw mode has to be set before the keys are written, or the terminal would edit,
        // translate or echo them.
        tcsetattr(fd_, TCSANOW, &t);
        // The ending is kept whole: it is what finishes the question.
        size_t end = std::min(ending.size(), size_t{1024});
        // Cuts the tail of the keys, just before the ending: 5000 keys and an ending of 10 make
        // 5010 bytes, so 1010 go from offset 3990 and 4000 remain.
        if (all.size() > fuzz_pty_max) all.erase(fuzz_pty_max - end, all.size() - fuzz_pty_max);
        write_all(master_, all);
        // What the master is given reaches the slave a moment later.
        int ready = 0;
        // Polls up to 10000 times with 100 microsecond pauses, about a second at least, before the
        // check below gives up.
        for (int i = 0; i < 10000 && ready < static_cast<int>(all.size()); ++i) {
            if (ioctl(fd_, FIONREAD, &ready) != 0) break;
            if (ready < static_cast<int>(all.size())) usleep(100);
        }
        fuzz_check(ready == static_cast<int>(all.size()), "the keys reach the terminal");
    } else {
        bool socket = line == fuzz_line::socket;
        if (socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, p) != 0 : pipe(p) != 0) {
            std::perror(socket ? "socketpair" : "pipe");
            std::abort();
        }
        // Nobody reads yet, so a pipe must hold everything at once: at most 60000 + 1024 = 61024
        // bytes, under 65536.
        write_all(p[1], all);
        // With the writing end closed, the reader meets the end of the line after the last key
        // instead of blocking.
        close(p[1]);
        fd_ = p[0];
    }
    line_input_fd(fd_);
}

fuzz_keys::~fuzz_keys() {
    // The line goes back to standard input first, so it is not left pointing at a closed
    // descriptor.
    line_input_fd(0);
    close(fd_);
    if (master_ >= 0) close(master_);
}

unsigned fuzz_input::byte() {
    if (s_.empty()) return 0;
    auto b = static_cast<unsigned char>(s_[0]);
    s_.remove_prefix(1);
    return b;
}

unsigned fuzz_input::u16() {
    // Read in its own statement because the operands of | have no fixed order: bytes 0x34 0x12
    // give 0x1234.
    unsigned lo = byte();
    return lo | byte() << 8;
}

std::string_view fuzz_input::text() {
    size_t nul = s_.find('\0');
    std::string_view t = s_.substr(0, nul);
    // Steps over the NUL as well: "ab", NUL, "cd" returns "ab" and leaves "cd". The view points
    // into the input, which must outlive it.
    s_.remove_prefix(nul == std::string_view::npos ? s_.size() : nul + 1);
    return t;
}

std::string_view fuzz_input::take(size_t n) {
    std::string_view t = s_.substr(0, n);
    // Advances by what was actually taken, since substr shortens n at the end of the input.
    s_.remove_prefix(t.size());
    return t;
}

std::string_view fuzz_input::rest() {
    return take(s_.size());
}
