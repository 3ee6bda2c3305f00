// The heads of the interview's and the reader's screens (a centred title in
// light blue for an ANSI caller, the title behind 15 blanks for a plain
// one), the notice of a wait for another node, and the system's reason at
// the end of a failure's line.
#include "nuxainfo/nuxainfo.h"

#include "door/console.h"
#include "door/line.h"

#include <cstring>

void centred(int y, std::string_view text) {
    goxy(center(text), y);
    prt(9, 0, 0, text);
}

void title_screen(const caller& who, std::string_view title) {
    if (!who.ansi()) {
        outstr(std::string(15, ' ') + std::string(title));
        return;
    }
    if (ansi_ok())
        outs("\x1b[2J");
    else // only when adding ANSI=ENABLED failed at start-up: no escapes, so the local console
        clrscr();
    centred(1, title);
}

void tell_waiting(const std::string& path) {
    prt(14, 0, 0,
        "Waiting for " + sh_printable(sh_full_path(path)) + ", another node is using it...");
    nl(1);
    line_flush();
}

std::string reason(int e) {
    return std::string(" (") + std::strerror(e) + ")";
}
