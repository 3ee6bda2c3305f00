// The answer file NUXADATA.DAT: the record layout, the open that every user
// of the file shares, and the append at the end of each interview.
#include "nuxainfo/nuxainfo.h"

#include "platform/dosfile.h"
#include "platform/line.h"
#include "platform/replace.h"

#include <cerrno>

nuxarec nuxa;
long answers_wait_ms = 30000;
bool answers_unsaved = false;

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

// The answers include who is with the law: a new file is for the BBS's own
// account and group only.
constexpr mode_t answers_mode = 0660;

// An interview must not lose its answers, nor the reader take a busy file for
// an empty one, because a node holds the file for a while: keep trying, but
// only while the file is there and locked; any other failure is final at once.
int open_answers(const std::string& path, unsigned access, bool tell) {
    if (access & dos_creat) create_new(path, answers_mode); // the open tells what failed
    int h = sh_open1(path, static_cast<int>(access));
    if (h >= 0 || !sh_busy()) return h;
    if (tell) {
        prt(14, 0, 0, "Waiting for " + path + ", another node is using it...");
        nl(1);
        line_flush();
    }
    sh_patience patient(answers_wait_ms);
    return sh_open1(path, static_cast<int>(access));
}

namespace {

void report_unsaved() {
    answers_unsaved = true;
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
    int h = open_answers(path, dos_rdwr | dos_creat | dos_binary, false);
    bool saved = false;
    if (h >= 0) {
        // At the end of the last whole record: a partial record that a killed
        // writer left behind is overwritten, never built on. A length that
        // cannot be taken is a failure, never a reason to write at 0.
        long length = filelength(h);
        long pos = length < 0 ? -1 : length / nuxa_size * nuxa_size;
        saved =
            pos >= 0 && sh_lseek(h, pos, 0) == pos && sh_write(h, &nuxa, sizeof nuxa) == nuxa_size;
        if (!saved && pos >= 0) dos_chsize(h, pos); // no partial record left behind
        sh_close(h);
    }
    if (!saved) report_unsaved();
}
