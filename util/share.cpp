// Shared file access: opens under a sharing mode with a bounded retry while
// another process holds the file, and handle operations that report a file
// that could not be opened.
#include "util/util.h"

#include "platform/clock.h"
#include "platform/dosfile.h"

namespace {

dos_fail last_fail = dos_fail::none;

// The DOS open bits of the access word that the platform takes.
constexpr unsigned access_bits =
    dos_rdonly | dos_wronly | dos_rdwr | dos_creat | dos_trunc | dos_binary;

// Opens with retries. A missing file is never waited for; the first retry is
// made whatever the reason, the others only while access is denied. With
// wait_every, every retry waits 10 ms; otherwise only the first and the even
// ones do (51 waits in 100 retries, about half a second).
int open_retrying(std::string_view path, unsigned access, unsigned share, unsigned perm,
                  bool wait_every) {
    int h = dos_open(path, access & access_bits, share, perm, &last_fail);
    if (h >= 0) return h;
    if (!dos_exists(path)) return -1;
    delay_ms(10);
    h = dos_open(path, access & access_bits, share, perm, &last_fail);
    for (int k = 2; h < 0 && last_fail == dos_fail::denied && k <= 100; ++k) {
        if (wait_every || k % 2 == 0) delay_ms(10);
        h = dos_open(path, access & access_bits, share, perm, &last_fail);
    }
    return h;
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
    int h = open_retrying(path, access, writes ? dos_denyall : dos_denywrite, mode, false);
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
    int h = open_retrying(path, dos_rdonly, dos_denywrite, dos_iread | dos_iwrite, true);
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
