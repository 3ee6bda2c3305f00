// The process's own set-up. A program started by cron or a service manager
// may find its standard descriptors closed; the first files it opened would
// then take their numbers, and output meant for the caller or the console
// would be written into them.
#include "platform/process.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void process_init() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        int n = open("/dev/null", O_RDWR | O_NOCTTY);
        if (n != -1 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
    signal(SIGXFSZ, SIG_IGN);
}
