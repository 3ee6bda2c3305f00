// mkbbs: makes a small working BBS directory to try NUXAINFO against, and
// shows the answers it has collected.
//
//   mkbbs DIR [--user N] [--ansi] [--remote] [--layout 4|5] [--force]
//                       write the BBS and a CHAIN.TXT (a directory that holds
//                       anything already is left alone unless --force);
//                       --layout 5 writes a 5.x host's: config.json and no
//                       CONFIG.DAT, and the drop file in e/1/temp/chain.txt
//   mkbbs --show DIR    list the answer records (the DOS letters as UTF-8
//                       on a terminal that shows UTF-8)
//
// What it prints fits 80 columns.
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "tools/bbsdir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::vector<bbs_user> demo_users = {
    {"THE SYSOP", "Sam Sysop", "555-010-0001", 255, 255, false},
    {"NEW CALLER", "Nora Newman", "555-010-0002", 10, 10, false},
    {"BOARD RUNNER", "Bob Runner", "555-010-0003", 50, 50, false},
};

constexpr size_t columns = 80;

int usage() {
    std::fprintf(stderr,
                 "usage: mkbbs DIR [--user N] [--ansi] [--remote] [--layout 4|5] [--force]\n"
                 "       mkbbs --show DIR\n"
                 "Writes a small demo BBS into DIR, with CHAIN.TXT for caller N (1 to 3,\n"
                 "default 1); --layout 5 writes it as a 5.x host keeps it (config.json,\n"
                 "no CONFIG.DAT, the drop file in e/1/temp/chain.txt); --force writes\n"
                 "over a directory that is not empty.\n");
    return 2;
}

// Whether the listing goes to a terminal that shows UTF-8, as a sysop's
// shell does: the stored DOS letters (CP437) are then shown as their
// characters, not as bytes the terminal cannot read.
bool show_utf8 = false;

// A stored text as the listing shows it, one string per character on the
// screen: a DOS letter as UTF-8 on such a terminal, else its byte; a
// control byte as '?', so that none reaches the terminal as a control.
std::vector<std::string> shown(std::string_view text) {
    std::vector<std::string> cells;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127)
            cells.emplace_back("?");
        else if (b >= 0x80 && show_utf8)
            cells.push_back(utf8(cp437_char(b)));
        else
            cells.emplace_back(1, c);
    }
    return cells;
}

// A labelled value; a long one goes on over the next lines, under itself.
void field(const char* label, std::string_view value) {
    constexpr size_t indent = 15; // two blanks, the label in 12, a blank
    constexpr size_t room = columns - indent;
    std::printf("  %-12s ", label);
    std::vector<std::string> cells = shown(value);
    size_t at = 0;
    do {
        std::string part;
        for (size_t n = 0; n < room && at < cells.size(); ++n) part += cells[at++];
        std::printf("%s\n", part.c_str());
        if (at < cells.size()) std::printf("%*s", static_cast<int>(indent), "");
    } while (at < cells.size());
}

// A path on its own line after a label when the two would not fit together;
// the path itself is never broken, so that it can be copied.
void labelled_path(const char* label, const std::string& path, const char* tail) {
    if (std::strlen(label) + 1 + path.size() + std::strlen(tail) <= columns)
        std::printf("%s %s%s\n", label, path.c_str(), tail);
    else
        std::printf("%s\n  %s%s\n", label, path.c_str(), tail);
}

// 1 when dir holds any entry, 0 when it is empty or not there, -1 on error.
int holds_anything(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return errno == ENOENT ? 0 : -1;
    int found = 0;
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) found = 1;
    closedir(d);
    return found;
}

int show(const std::string& dir) {
    show_utf8 = utf8_terminal(STDOUT_FILENO);
    std::string path = dos_path(dir + "/DATA/NUXADATA.DAT");
    std::vector<nuxarec> recs = bbs_read_answers(path);
    labelled_path((std::to_string(recs.size()) + " record(s) in").c_str(), path, "");
    for (size_t i = 0; i < recs.size(); ++i) {
        const nuxarec& r = recs[i];
        std::printf("record %zu%s\n", i, r.number == 0 ? " (deleted)" : "");
        field("user", std::string(gettext(r.alias)) + " #" + std::to_string(r.number));
        field("real name", gettext(r.name));
        field("levels", std::to_string(r.sl) + "/" + std::to_string(r.dsl));
        field("occupation", gettext(r.occupation));
        field("sysop", std::string(1, r.sysop ? r.sysop : ' '));
        field("bbs", std::string(gettext(r.bbsname)) + " " + std::string(gettext(r.bbsphone)));
        field("law", std::string(1, r.law ? r.law : ' '));
        field("extra 1", gettext(r.nuxa1));
        field("extra 2", gettext(r.nuxa2));
        field("extra 3", gettext(r.nuxa3));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) try {
    if (argc == 3 && std::strcmp(argv[1], "--show") == 0) return show(argv[2]);
    if (argc < 2 || argv[1][0] == '-') return usage();
    bbs_setup b;
    b.root = argv[1];
    b.users = demo_users;
    bbs_chain c;
    bool force = false, v5 = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ansi") == 0)
            c.ansi = true;
        else if (std::strcmp(argv[i], "--force") == 0)
            force = true;
        else if (std::strcmp(argv[i], "--remote") == 0)
            c.remote = true;
        else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc)
            c.usernumber = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--layout") == 0 && i + 1 < argc &&
                 (std::strcmp(argv[i + 1], "4") == 0 || std::strcmp(argv[i + 1], "5") == 0))
            v5 = std::strcmp(argv[++i], "5") == 0;
        else
            return usage();
    }
    if (v5) bbs_use_v5(b);
    if (c.usernumber < 1 || c.usernumber > static_cast<int>(b.users.size())) return usage();
    const bbs_user& u = b.users[static_cast<size_t>(c.usernumber - 1)];
    c.alias = u.name;
    c.realname = u.realname;
    c.sl = u.sl;
    c.sysop = c.usernumber == 1;
    if (!force) {
        int held = holds_anything(b.root);
        if (held != 0) {
            if (held < 0)
                std::fprintf(stderr, "mkbbs: cannot read %s: %s\n", b.root.c_str(),
                             std::strerror(errno));
            else
                std::fprintf(stderr,
                             "mkbbs: %s is not empty; nothing written.\n"
                             "Give --force to write the demo BBS over what is there.\n",
                             b.root.c_str());
            return 1;
        }
    }
    bbs_write(b);
    bbs_write_chain(bbs_chain_path(b), b, c);
    labelled_path("BBS written to", b.root, "");
    if (v5) labelled_path("Drop file (give it with /F):", bbs_chain_path(b), "");
    std::printf("Caller: %s #%d, %s, %s\n", u.name.c_str(), c.usernumber, c.ansi ? "ANSI" : "plain",
                c.remote ? "remote" : "local");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "mkbbs: %s\n", e.what());
    return 1;
}
