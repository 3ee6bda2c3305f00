// What the sweeps share: a fresh BBS for one traced run, its removal, and
// the test that no lock is left behind.
#include "tools/sweepbbs.h"

#include "tools/bbsdir.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

// Builds a BBS with three users in a new directory under /tmp and returns its root, which stays on
// disk until remove_tree is given it. A failed mkdtemp ends the whole process.
std::string sweep_bbs(const std::string& keys, const std::string& old) {
    char tmpl[] = "/tmp/nuxa-sweep-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    bbs_setup b;
    b.root = tmpl;
    b.date = "03/15/94";
    b.users = {{"THE SYSOP", "Sam Sysop", "555-010-0001", 255, 255, false},
               {"JOHN SMITH", "John Smith", "555-010-0002", 50, 50, false},
               {"MARY-JANE", "Mary Jane", "", 20, 20, false}};
    bbs_write(b);
    bbs_write_chain(b.root + "/chain.txt", b, {2, "JOHN SMITH", "John Smith", 50});
    bbs_write_chain(b.root + "/sysop.txt", b,
                    {1, "THE SYSOP", "Sam Sysop", 255, false, false, true, false});
    bbs_write_file(b.root + "/keys", keys);
    bbs_write_file(bbs_dir(b, b.datadir) + "/NUXADATA.DAT", old);
    return b.root;
}

void remove_tree(const std::string& dir) {
    // Depth-first order empties each directory before remove reaches it, and FTW_PHYS removes a
    // symbolic link itself, not its target.
    nftw(
        dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
}

bool unlocked(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return true; // not there: nothing to hold
    // Zeroed start and length cover the whole file, and OFD locks require l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // An OFD lock belongs to this open, so it conflicts even with locks this same process holds
    // elsewhere.
    bool free = fcntl(fd, F_OFD_SETLK, &fl) == 0;
    close(fd);
    return free;
}
