// What the kill sweep and the signal and error sweeps share: a fresh BBS for
// one traced run, its removal, and the test that no lock is left behind.
#pragma once

#include "host/answerfile.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A fresh BBS in a new directory under /tmp: three users, the drop file of
// JOHN SMITH (user 2) as chain.txt and of the sysop as sysop.txt, the keys
// to type in the file keys, and the answer file holding old (bytes).
std::string sweep_bbs(const std::string& keys, const std::string& old);

// Removes the directory and everything in it (links are removed, never
// followed).
void remove_tree(const std::string& dir);

// True when another process can take a write lock on the file at once (a
// file that is not there holds none).
bool unlocked(const std::string& path);

// The program to sweep, named on the command line, as a full path (the
// runs start in their own directories); "" after telling why it is not
// there.
std::string sweep_program(const char* arg);

// Starts program with args in the BBS directory dir under ptrace, stopped
// before its first instruction and set to report system calls: standard
// input is the file keys, standard output and error the files out and err
// (or /dev/null without keep). Ends the sweep (named who) with status 77
// when this system does not allow ptrace.
pid_t start_traced(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, bool keep, const char* who);
