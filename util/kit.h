// The door kit's own state, each part put back by the module that keeps it;
// kit_reset (util/records.cpp) calls them all. Not for use outside util/.
#pragma once

void chain_reset();    // the drop file's lines and the caller context
void userlist_reset(); // where the user list was found, and its busy flag
void log_reset();      // the path of the day's log
void share_reset();    // the last failed open, and no patience
