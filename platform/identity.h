// A run as root is never a way up: before it opens any file of the BBS it
// takes the identity of the BBS directory's owner.
#pragma once

#include <string>
#include <sys/types.h>

// What become_owner did: nothing (not root, or the directory is root's),
// or took the owner's identity, told here.
struct identity_taken {
    bool changed = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name; // the account's name
};

// When the program runs as root (effective uid 0), takes the identity of
// the owner of the directory dir: its uid, the primary group of that
// account and the account's supplementary groups, all of real, effective
// and saved ids, and checks that root cannot be taken back. Nothing to do
// when the directory belongs to root itself. Empty when done (or nothing
// was needed); otherwise a sentence for standard error saying why it
// could not be done, and the run must stop before it opens anything.
std::string become_owner(const std::string& dir, identity_taken* taken);

// The line a run as root shows once, on a terminal, after taking the
// owner's identity.
std::string identity_note(const char* program, const std::string& dir, const identity_taken& taken);
