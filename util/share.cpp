// Shared file access: opens under a sharing mode that wait a bounded time
// for another process to let the file go, the patience of the writes that end
// an interview, handle operations that report a file that could not be
// opened, and the line that tells the sysop why a host file failed.
#include "util/util.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "util/kit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

dos_fail last_fail = dos_fail::none;
int last_errno = 0;
// The file (resolved) whose lock the system refused at the last open that
// failed, so that its report says it was the lock.
std::string lock_refused;
using steady = std::chrono::steady_clock;
// While an sh_patience lives: the end of its time, which every open may
// wait for. No patience is the epoch, long past.
steady::time_point patience_end{};

// The DOS open bits of the access word that the platform takes.
constexpr unsigned access_bits =
    dos_rdonly | dos_wronly | dos_rdwr | dos_creat | dos_trunc | dos_binary;

// How long an open waits for a holder: about as long as the DOS schedule
// took (51 waits of 10 ms for handles, 100 for streams).
constexpr long handle_wait_ms = 510;
constexpr long stream_wait_ms = 1000;

// Opens, waiting for a holder in the kernel up to the budget. A missing file
// is never waited for; any other failure is tried once more, 10 ms later.
// On failure errno is the reason of the last open.
int open_waiting(std::string_view path, unsigned access, unsigned share, unsigned perm,
                 long budget_ms) {
    lock_refused.clear();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(patience_end - steady::now());
    long wait = std::max<long>(budget_ms, static_cast<long>(left.count()));
    int h = dos_open(path, access & access_bits, share, perm, &last_fail, wait);
    if (h >= 0) return h;
    last_errno = errno;
    if (last_fail != dos_fail::denied && dos_exists(path)) {
        delay_ms(10);
        h = dos_open(path, access & access_bits, share, perm, &last_fail, wait);
        if (h >= 0) return h;
        last_errno = errno;
        if (last_fail == dos_fail::lock) lock_refused = dos_path(path);
    }
    errno = last_errno;
    return -1;
}

long sharing_error() {
    prt(4, 0, 1, "SHARING ERROR!");
    nl(1);
    return -1;
}

} // namespace

int sh_open(std::string_view path, int file_access, unsigned mode) {
    unsigned access = static_cast<unsigned>(file_access);
    bool writes = (access & (dos_wronly | dos_rdwr)) || (mode & dos_iwrite);
    int h = open_waiting(path, access, writes ? dos_denyall : dos_denywrite, mode, handle_wait_ms);
    if (h >= 0) last_fail = dos_fail::none;
    return h;
}

int sh_open1(std::string_view path, int access) {
    unsigned a = static_cast<unsigned>(access);
    unsigned mode = 0;
    if (a & (dos_wronly | dos_rdwr)) mode |= dos_iwrite;
    if (a & (dos_rdonly | dos_rdwr)) mode |= dos_iread;
    return sh_open(path, access, mode);
}

long sh_read(int handle, void* buf, unsigned len) {
    return handle == -1 ? sharing_error() : dos_read(handle, buf, len);
}

long sh_write(int handle, const void* buf, unsigned len) {
    return handle == -1 ? sharing_error() : dos_write(handle, buf, len);
}

long sh_lseek(int handle, long offset, int fromwhere) {
    return handle == -1 ? sharing_error() : dos_seek(handle, offset, fromwhere);
}

int sh_close(int f) {
    if (f != -1) dos_close(f);
    return -1;
}

shstream fsh_open(std::string_view path, std::string_view mode) {
    if (mode != "r" && mode != "rt") return nullptr; // the only stream the kit reads
    int h = open_waiting(path, dos_rdonly, dos_denywrite, dos_iread | dos_iwrite, stream_wait_ms);
    if (h < 0) return nullptr;
    last_fail = dos_fail::none;
    return std::make_unique<textstream>(h);
}

void fsh_close(shstream& f) {
    f.reset();
}

long filelength(int handle) {
    return dos_length(handle);
}

int sh_busy() {
    return last_fail == dos_fail::denied ? 1 : 0;
}

int sh_errno() {
    return last_errno;
}

sh_patience::sh_patience(long ms) : old_end_(patience_end) {
    patience_end = std::max(patience_end, steady::now() + std::chrono::milliseconds(ms));
}

sh_patience::~sh_patience() {
    patience_end = old_end_;
}

void host_file_error(std::string_view path, int err) {
    std::string full = dos_path(path);
    bool lock = !full.empty() && full == lock_refused && err == last_errno;
    if (!full.starts_with('/')) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + (full.empty() ? "" : "/") + full;
    }
    if (wherex() != 1) cputs("\r\n");
    cputs(full + (lock ? ": can't lock it: " : ": ") + std::strerror(err) + "\r\n");
}

void fatal_file(std::string_view msg, int blink, int lines, std::string_view path, int err) {
    prt(4, 0, blink, msg);
    nl(lines);
    host_file_error(path, err);
    std::exit(1);
}

void share_reset() {
    last_fail = dos_fail::none;
    last_errno = 0;
    lock_refused.clear();
    patience_end = {};
}
