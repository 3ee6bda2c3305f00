// mkbbs: makes a small working BBS directory to try NUXAINFO against, and
// shows the answers it has collected.
//
//   mkbbs DIR [--user N] [--ansi] [--remote]   write the BBS and a CHAIN.TXT
//   mkbbs --show DIR                            list the answer records
#include "platform/dosfile.h"
#include "tools/bbsdir.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

const std::vector<bbs_user> demo_users = {
    {"THE SYSOP", "Sam Sysop", "555-010-0001", 255, 255, false},
    {"NEW CALLER", "Nora Newman", "555-010-0002", 10, 10, false},
    {"BOARD RUNNER", "Bob Runner", "555-010-0003", 50, 50, false},
};

int usage() {
    std::fprintf(stderr, "usage: mkbbs DIR [--user N] [--ansi] [--remote]\n"
                         "       mkbbs --show DIR\n");
    return 2;
}

void field(const char* label, std::string_view value) {
    std::printf("  %-12s %.*s\n", label, static_cast<int>(value.size()), value.data());
}

int show(const std::string& dir) {
    std::string path = dos_path(dir + "/DATA/NUXADATA.DAT");
    std::vector<nuxarec> recs = bbs_read_answers(path);
    std::printf("%s: %zu record(s)\n", path.c_str(), recs.size());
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
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ansi") == 0)
            c.ansi = true;
        else if (std::strcmp(argv[i], "--remote") == 0)
            c.remote = true;
        else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc)
            c.usernumber = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (c.usernumber < 1 || c.usernumber > static_cast<int>(b.users.size())) return usage();
    const bbs_user& u = b.users[static_cast<size_t>(c.usernumber - 1)];
    c.alias = u.name;
    c.realname = u.realname;
    c.sl = u.sl;
    c.sysop = c.usernumber == 1;
    bbs_write(b);
    bbs_write_chain(b.root + "/chain.txt", b, c);
    std::printf("BBS written to %s (caller: %s #%d, %s, %s)\n", b.root.c_str(), u.name.c_str(),
                c.usernumber, c.ansi ? "ANSI" : "plain", c.remote ? "remote" : "local");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "mkbbs: %s\n", e.what());
    return 1;
}
