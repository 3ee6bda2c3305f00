// Writes a working BBS directory from the host record layouts: CONFIG.DAT
// (or a 5.x host's config.json), STATUS.DAT, USER.LST, SMW.DAT, the day's
// sysop log and CHAIN.TXT. The demo tool and the tests build their BBS with
// it.
#pragma once

#include "host/answerfile.h"
#include "host/records.h"

#include <string>
#include <vector>

struct bbs_user {
    std::string name; // as the host keeps it, in capitals
    std::string realname;
    std::string dataphone;
    int sl = 20;
    int dsl = 20;
    bool deleted = false; // the host's "no usable user" mark
};

// How the host keeps its configuration and its files. dos: CONFIG.DAT with
// DOS directories (DATA\), STATUS.DAT of 247 bytes, a drop file of 32 lines
// in the BBS directory. v5, as a 5.x host on Linux: config.json, whose
// object "config" names the directories relative to the BBS directory
// without a trailing separator (data, gfiles), and no CONFIG.DAT; a
// STATUS.DAT of 151 bytes (the date at 0, the rest the host's own); a drop
// file of 37 lines, three of them longer than the door keeps, in
// e/1/temp/chain.txt, as the host writes it for node 1.
enum class bbs_layout { dos, v5 };

struct bbs_setup {
    std::string root; // Linux directory that becomes the BBS
    bbs_layout layout = bbs_layout::dos;
    std::string datadir = "DATA\\"; // as CONFIG.DAT names them
    std::string gfilesdir = "GFILES\\";
    std::string date; // MM/DD/YY; empty for today
    int userreclen = 1024;
    unsigned sysconfig = 0;
    std::vector<bbs_user> users; // user 1 first; record 0 stays empty
    bool smw = true;             // write an empty SMW.DAT
    bool daylog = true;          // create the day's log, as the host does
    bool dos_case = false;       // names on the disk in upper case, as DOS writes them
};

// One caller's drop file.
struct bbs_chain {
    int usernumber = 1;
    std::string alias;
    std::string realname;
    int sl = 20;
    bool ansi = false;
    bool remote = false;
    bool sysop = false;
    bool cosysop = false;
};

// Today's date as the host writes it, MM/DD/YY.
std::string bbs_today();

// Makes the setup a 5.x host's: the layout, and the directories data and
// gfiles as its config.json names them.
void bbs_use_v5(bbs_setup& b);

// The on-disk directory for one of the setup's DOS directories.
std::string bbs_dir(const bbs_setup& b, const std::string& dosdir);

// Creates the directories and writes every host file of the setup.
void bbs_write(const bbs_setup& b);

// Where the host writes the drop file: CHAIN.TXT in the BBS directory, or
// a 5.x host's e/1/temp/chain.txt (the door then gets it with /F).
std::string bbs_chain_path(const bbs_setup& b);

// The drop file's lines (32, or a 5.x host's 37), and the file itself with
// the given line end.
std::vector<std::string> bbs_chain_lines(const bbs_setup& b, const bbs_chain& c);
void bbs_write_chain(const std::string& path, const bbs_setup& b, const bbs_chain& c,
                     const std::string& line_end = "\r\n");

// A user record as the host would keep it.
userrec bbs_userrec(const bbs_user& u);

// Whole files as bytes, and the answer file as records.
std::string bbs_read_file(const std::string& path);
void bbs_write_file(const std::string& path, const std::string& bytes);
std::vector<nuxarec> bbs_read_answers(const std::string& path);
void bbs_write_answers(const std::string& path, const std::vector<nuxarec>& recs);
nuxarec bbs_answer(int number, const std::string& alias, const std::string& name);
