// The whole kit's state put back as a new process has it.
#include "door/kit.h"

#include "door/rip.h"
#include "door/sysoplog.h"
#include "host/chain.h"
#include "host/hostconfig.h"
#include "host/records.h"
#include "host/text.h"
#include "host/userlist.h"
#include "platform/dosfile.h"

#include <cstdlib>

void kit_reset() {
    syscfg = configrec{};
    host_config_set_source(config_source::none);
    cpath[0] = '\0';
    userlist_reset();
    log_reset();
    dos_forget();
    unsetenv("ANSI");
    unsetenv("BBS");
}
