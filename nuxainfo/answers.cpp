// The answer file NUXADATA.DAT: the record layout, and the append at the end
// of each interview.
#include "nuxainfo/nuxainfo.h"

#include "platform/dosfile.h"
#include "platform/line.h"

#include <chrono>

nuxarec nuxa;
long savenuxa_wait_ms = 30000;

#define AT(field, off) static_assert(offsetof(nuxarec, field) == (off), "nuxarec." #field)
static_assert(sizeof(nuxarec) == nuxa_size);
AT(alias, 0);
AT(name, 31);
AT(number, 52);
AT(occupation, 54);
AT(sysop, 85);
AT(bbsname, 86);
AT(bbsphone, 117);
AT(law, 130);
AT(nuxa1, 131);
AT(nuxa2, 208);
AT(nuxa3, 285);
AT(sl, 362);
AT(dsl, 363);
#undef AT

namespace {

// A finished interview must not lose its answers to a node that holds the
// file for a while (maintenance of a large file): keep trying, but only while
// the file is there and locked; any other failure is final at once.
int open_answers(const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int h = sh_open(path, dos_rdwr | dos_creat | dos_binary, dos_iread | dos_iwrite);
        if (h >= 0 || !sh_busy()) return h;
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (waited.count() >= savenuxa_wait_ms) return -1;
    }
}

void report_unsaved() {
    const char* msg = "Sorry, your answers could not be saved!";
    if (ansi_ok())
        prt(4, 0, 1, msg);
    else
        outstr(msg);
    nl(1);
    sysoplog(std::string("Nuxa Info could not save the answers of ") +
             nam(&thisuser, static_cast<std::uint16_t>(nuxa.number)));
}

} // namespace

void savenuxa() {
    line_hold hold; // a hang-up now must not cut the record in two
    std::string path = host_path(gettext(syscfg.datadir), "NUXADATA.DAT", true);
    int h = open_answers(path);
    bool saved = false;
    if (h >= 0) {
        // Behind the last record (and behind a partial one); a file shorter
        // than one record is written from its start.
        long pos = filelength(h) / nuxa_size >= 1 ? sh_lseek(h, 0, 2) : sh_lseek(h, 0, 0);
        saved = pos >= 0 && sh_write(h, &nuxa, sizeof nuxa) == nuxa_size;
        if (!saved && pos >= 0) dos_chsize(h, pos); // no partial record left behind
        sh_close(h);
    }
    if (!saved) report_unsaved();
}
