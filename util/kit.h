// The door kit's own state, each part put back by the module that keeps it;
// kit_reset (util/kit.cpp) calls them all. Not for use outside util/.
#pragma once

void chain_reset();    // the drop file's lines and the caller context
void userlist_reset(); // where the user list was found
void log_reset();      // the path of the day's log
