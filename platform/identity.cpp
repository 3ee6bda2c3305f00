// A run as root takes the identity of the BBS directory's owner. The BBS's
// account owns CONFIG.DAT, which names the directories, and every directory
// of the BBS: whatever root would open there, that account chose, so no rule
// about links alone could make a root run safe. Running as that account, the
// program can do nothing the account could not do itself.
#include "platform/identity.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string become_owner(const std::string& dir, identity_taken* taken) {
    *taken = identity_taken{};
    if (geteuid() != 0) return {};
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return dir + ": " + std::strerror(errno) +
               "; run as root, the program first takes the identity of the BBS directory's owner";
    if (st.st_uid == 0) return {};
    const uid_t uid = st.st_uid;
    errno = 0;
    const passwd* pw = getpwuid(uid);
    if (!pw)
        return "run as root, the program takes the identity of the owner of " + dir +
               ", but no account has its uid " + std::to_string(uid) +
               "; run it as the BBS's account";
    const std::string name = pw->pw_name;
    const gid_t gid = pw->pw_gid;
    auto failed = [&](const char* step) {
        return std::string("run as root, the program takes the identity of ") + name + " (uid " +
               std::to_string(uid) + "), the owner of " + dir + ", but " + step +
               " failed: " + std::strerror(errno);
    };
    if (initgroups(name.c_str(), gid) != 0) return failed("initgroups");
    if (setresgid(gid, gid, gid) != 0) return failed("setresgid");
    if (setresuid(uid, uid, uid) != 0) return failed("setresuid");
    // Once done it cannot be undone: root must be out of reach.
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (setuid(0) == 0 || seteuid(0) == 0 || getresuid(&ru, &eu, &su) != 0 ||
        getresgid(&rg, &eg, &sg) != 0 || ru != uid || eu != uid || su != uid || rg != gid ||
        eg != gid || sg != gid) {
        errno = EPERM;
        return failed("the check that root cannot be taken back");
    }
    taken->changed = true;
    taken->uid = uid;
    taken->gid = gid;
    taken->name = name;
    return {};
}

std::string identity_note(const char* program, const std::string& dir,
                          const identity_taken& taken) {
    return std::string(program) + ": run as root: working as " + taken.name + " (uid " +
           std::to_string(taken.uid) + ", gid " + std::to_string(taken.gid) +
           ", and its groups), the owner of " + dir;
}
