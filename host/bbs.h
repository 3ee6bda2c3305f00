// The BBS a run works on, as start-up found it: where its configuration came
// from and what it gives, and the directory every fallback path starts from.
// Start-up builds it once and hands it, as a value, to what reads the host's
// files; nothing else keeps it.
#pragma once

#include "host/records.h"

#include <string>

// Where the configuration came from.
enum class config_source { none, config_dat, config_json };

struct bbs_paths {
    // The directory of CONFIG.DAT (/C) without a trailing backslash; empty for
    // the current directory. Base of every fallback path.
    std::string cpath;
    config_source from = config_source::none;
    // CONFIG.DAT as read, or what a config.json gives of it.
    configrec cfg{};
    // The day's log (YYMMDD.LOG), as sl1 named it.
    std::string log;
    // USER.LST as the run's first operation on it found it: once found, it
    // is not looked for again (an open that fails later is a failure of that
    // operation); until then, the path last tried. The one thing the run's
    // operations change in the value they are given.
    struct found_list {
        std::string path;
        bool found = false;
    };
    mutable found_list userlist;

    // The file name to name the configuration by: "config.json" or
    // "CONFIG.DAT".
    const char* config_name() const {
        return from == config_source::config_json ? "config.json" : "CONFIG.DAT";
    }
};
