// The whole kit's state put back as a new process has it.
#include "util/util.h"

#include "platform/dosfile.h"
#include "util/hostconfig.h"
#include "util/kit.h"

#include <cstdlib>

void kit_reset() {
    syscfg = configrec{};
    host_config_set_source(config_source::none);
    status = statusrec{};
    thisuser = userrec{};
    cpath[0] = '\0';
    rip = 0;
    chain_reset();
    userlist_reset();
    log_reset();
    dos_forget();
    unsetenv("ANSI");
    unsetenv("BBS");
}
