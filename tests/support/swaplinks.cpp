// Exchanges two names in one step (renameat2 with RENAME_EXCHANGE), again
// and again, as another account that swaps a link of its own with the
// sysop's while the door runs. Stops when killed, or after a fixed number
// of exchanges; prints the count done when its standard output is asked.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: swaplinks NAME OTHER\n");
        return 2;
    }
    for (long i = 0; i < 100'000'000L; ++i) {
        if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
            std::perror("renameat2");
            return 1;
        }
    }
    return 0;
}
