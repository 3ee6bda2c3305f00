// The power-cut test's negative controls, loaded into the real program with
// LD_PRELOAD: flushes that report success and do nothing, so the test must
// find states that lose what the program was told is saved.
//
//   NUXA_NOSYNC=all   fsync and fdatasync do nothing
//   NUXA_NOSYNC=dirs  only those of a directory do nothing
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool skipped(int fd) {
    const char* mode = std::getenv("NUXA_NOSYNC");
    if (!mode) return false;
    if (std::strcmp(mode, "all") == 0) return true;
    struct stat st;
    return std::strcmp(mode, "dirs") == 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int fsync(int fd) {
    return skipped(fd) ? 0 : next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
    return skipped(fd) ? 0 : next<int (*)(int)>("fdatasync")(fd);
}
}
