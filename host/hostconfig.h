// The host's configuration, from the BBS directory: a 5.x host's
// config.json when it holds the fields the program uses, else CONFIG.DAT.
// The door, the reader, maintenance and nuxaexport all load it here.
#pragma once

#include "host/bbs.h"
#include "host/records.h"
#include "host/share.h"
#include "platform/clock.h"

#include <functional>
#include <string>
#include <string_view>

// What a config.json gives the program: its object "config" with the
// directories (texts, relative to the BBS directory) and two numbers.
struct config_json_fields {
    std::string datadir, gfilesdir;
    int userreclen = 0;
    unsigned sysconfig = 0; // its low 16 bits go to the record
};

// Parses the text of a config.json. Empty when the fields are all there
// and usable (they are then in out); else what is wrong, in words for the
// sysop ("config.datadir is missing").
std::string parse_config_json(std::string_view text, config_json_fields& out);

// What loading found.
struct host_config {
    config_source from = config_source::none;
    std::string path; // the file the configuration came from; CONFIG.DAT's path when none
    long bytes = 0;   // how many bytes of CONFIG.DAT were read
    sh_result dat;    // CONFIG.DAT's open or read, when it failed
    std::string json_path;
    bool json_found = false;
    std::string json_why; // why a config.json found is not the host's
};

// Loads the configuration of the BBS directory `base` (a DOS path without
// a trailing separator; empty for the current directory) into cfg, which
// starts as all zeros. A config.json there (any case) that holds the
// fields is the host's configuration, whatever CONFIG.DAT holds; else
// CONFIG.DAT is read whole (as far as it goes) under a read lock, waiting
// for a holder until `until` (about half a second with usual_wait()). With
// waiting, the usual half second comes first, then waiting(path) is told
// and the open waits on until `until`.
host_config load_host_config(std::string_view base, configrec& cfg, deadline until,
                             const std::function<void(const std::string&)>& waiting = {});

// Why the config.json that loading looked for is not the host's
// configuration, in words to follow its path ("No such file or directory"
// when there is none).
std::string config_json_why(const host_config& c);
