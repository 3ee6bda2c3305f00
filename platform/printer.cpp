// The printer stand-in: each line is appended to the printer file or device,
// without ever waiting for it. A printer (or a FIFO) that takes nothing now
// loses its copy of the line; the node goes on.
#include "platform/printer.h"

#include "platform/dosfile.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void printer_write(std::string_view text) {
    const char* name = getenv("NUXAINFO_PRINTER");
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (name && *name) {
        flags |= O_CREAT;
    } else {
        struct stat st;
        name = "/dev/lp0";
        if (stat(name, &st) == -1 || !S_ISCHR(st.st_mode)) return;
    }
    // A FIFO nobody reads refuses a non-blocking open (ENXIO); a full one
    // refuses the write (EAGAIN). Both end the copy.
    int fd = open(name, flags, 0666);
    if (fd == -1) return;
    dos_write(fd, text.data(), static_cast<unsigned>(text.size()));
    close(fd);
}
