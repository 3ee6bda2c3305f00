// DOS file services on POSIX.
//
// Sharing modes as locks
// ----------------------
// A DOS open names a sharing mode, and the system refuses any other open that
// conflicts with it. Linux has no such thing, so every open that names a mode
// takes a whole-file advisory lock right after open(2):
//
//   deny read and write (0x10)  ->  write lock (F_WRLCK)
//   deny write (0x20)           ->  read lock  (F_RDLCK)
//
// A conflicting lock makes the open fail with "access denied": the descriptor
// is closed again and the caller's retry schedule decides what happens next.
// A write lock needs a descriptor open for writing, which every exclusive
// open of the program is.
//
// The locks are open-file-description locks (F_OFD_SETLK), not classic POSIX
// record locks. Classic locks belong to the process: a second open of the same
// file in the same process would not conflict with the first, and closing any
// descriptor of the file would silently drop every lock the process holds on
// it. OFD locks belong to the open file itself, so two opens in one process
// conflict just as two processes do, and a lock lives exactly as long as its
// handle. They still conflict with the classic locks of other programs.
//
// Files replaced by rename
// ------------------------
// Maintenance replaces the answer file by renaming a new file over it while
// holding its lock. A process that opened the old file and waited for that
// lock would otherwise end up holding a file that no longer has a name. So
// once the lock is taken, the path is looked up again and compared (device
// and inode) with the descriptor; when they differ, the open starts over and
// gets the file that the name now stands for.
//
// Truncation (0x0200) is done only after the lock is held, never by open(2),
// so an open that is refused cannot empty a file somebody else is using.
#include "platform/dosfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

long opens = 0;
void (*open_hook)() = nullptr;

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool same_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// DOS wildcards: * any run of characters, ? any one character, no case.
bool wild_match(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || lower(pat[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

std::string join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

// The entries of dir that satisfy the test, sorted byte-wise.
template <typename Test>
std::vector<std::string> entries(const std::string& dir, Test test) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return found;
    while (struct dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != ".." && test(name)) found.emplace_back(name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// Splits a DOS path into its directory part (resolved) and its last part.
struct split_path {
    std::string dir;
    std::string last;
};

std::string normalise(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
        s[1] == ':')
        s = "/" + s.substr(2);
    return s;
}

split_path split(std::string_view path) {
    std::string s = normalise(path);
    size_t slash = s.rfind('/');
    if (slash == std::string::npos) return {"", s};
    std::string dir = slash == 0 ? "/" : dos_path(s.substr(0, slash));
    return {dir, s.substr(slash + 1)};
}

} // namespace

std::string dos_path(std::string_view path) {
    std::string s = normalise(path);
    std::string out = (!s.empty() && s[0] == '/') ? "/" : "";
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string_view part(s.data() + i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        std::string exact = join(out, part);
        struct stat st;
        if (part == "." || part == ".." || lstat(exact.c_str(), &st) == 0) {
            out = exact;
            continue;
        }
        auto found = entries(out, [&](std::string_view n) { return same_nocase(n, part); });
        out = found.empty() ? exact : join(out, found.front());
    }
    if (!s.empty() && s.back() == '/' && !out.empty() && out.back() != '/') out += '/';
    return out;
}

bool dos_exists(std::string_view path) {
    struct stat st;
    return !path.empty() && stat(dos_path(path).c_str(), &st) == 0;
}

bool dos_findfirst(std::string_view path) {
    auto regular = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    split_path sp = split(path);
    if (sp.last.empty()) return false;
    if (sp.last.find_first_of("*?") == std::string::npos) return regular(dos_path(path));
    auto found = entries(sp.dir, [&](std::string_view n) { return wild_match(sp.last, n); });
    return std::any_of(found.begin(), found.end(),
                       [&](const std::string& n) { return regular(join(sp.dir, n)); });
}

int dos_open(std::string_view dpath, unsigned access, unsigned share, unsigned perm,
             dos_fail* why) {
    dos_fail dummy;
    if (!why) why = &dummy;
    *why = dos_fail::none;
    std::string path = dos_path(dpath);
    int flags = O_CLOEXEC | O_NOCTTY;
    if (access & dos_rdwr)
        flags |= O_RDWR;
    else if (access & dos_wronly)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (access & dos_creat) flags |= O_CREAT;
    mode_t mode = ((perm & dos_iread) ? 0444 : 0) | ((perm & dos_iwrite) ? 0222 : 0);

    // A file replaced again and again while we wait cannot keep us here.
    for (int attempt = 0; attempt < 16; ++attempt) {
        ++opens;
        int fd = path.empty() ? -1 : open(path.c_str(), flags, mode);
        if (fd == -1) {
            *why = (errno == ENOENT || path.empty()) ? dos_fail::missing : dos_fail::other;
            return -1;
        }
        if (open_hook) open_hook();
        struct stat held;
        if (fstat(fd, &held) == -1 || S_ISDIR(held.st_mode)) {
            close(fd);
            *why = dos_fail::other;
            return -1;
        }
        if (share == dos_denyall || share == dos_denywrite) {
            struct flock fl {};
            fl.l_type = share == dos_denyall ? F_WRLCK : F_RDLCK;
            fl.l_whence = SEEK_SET;
            if (fcntl(fd, F_OFD_SETLK, &fl) == -1) {
                int e = errno;
                close(fd);
                *why = (e == EAGAIN || e == EACCES) ? dos_fail::denied : dos_fail::other;
                return -1;
            }
            struct stat named;
            if (stat(path.c_str(), &named) == -1 || named.st_dev != held.st_dev ||
                named.st_ino != held.st_ino) {
                close(fd);
                continue;
            }
        }
        if ((access & dos_trunc) && ftruncate(fd, 0) == -1) {
            close(fd);
            *why = dos_fail::other;
            return -1;
        }
        return fd;
    }
    *why = dos_fail::denied;
    return -1;
}

long dos_read(int h, void* buf, unsigned len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(h, static_cast<char*>(buf) + got, len - got);
        if (n == -1 && errno == EINTR) continue;
        if (n == -1) return got ? static_cast<long>(got) : -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

long dos_write(int h, const void* buf, unsigned len) {
    size_t put = 0;
    while (put < len) {
        ssize_t n = write(h, static_cast<const char*>(buf) + put, len - put);
        if (n == -1 && errno == EINTR) continue;
        if (n <= 0) return put ? static_cast<long>(put) : -1;
        put += static_cast<size_t>(n);
    }
    return static_cast<long>(put);
}

long dos_seek(int h, long offset, int fromwhere) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (fromwhere < 0 || fromwhere > 2) return -1;
    off_t r = lseek(h, offset, whence[fromwhere]);
    return r == -1 ? -1 : static_cast<long>(r);
}

long dos_length(int h) {
    struct stat st;
    if (h < 0 || fstat(h, &st) == -1) return -1;
    return static_cast<long>(st.st_size);
}

int dos_close(int h) {
    return h < 0 ? -1 : close(h);
}

int dos_chsize(int h, long size) {
    return ftruncate(h, size);
}

int dos_commit(int h) {
    return fsync(h);
}

long dos_opens() {
    return opens;
}

void dos_open_hook(void (*hook)()) {
    open_hook = hook;
}
