// The chain drop file: 32 lines that describe the caller, the line and the
// system, read once at start-up into the caller-context globals.
#include "util/util.h"

char useralias[50], userrealname[50], usercallsign[20], userage[9], usersex[2], usergold[8],
    userlaston[9], usercolums[4], userwidth[4], usercosys[2], usersysop[2], useransi[2],
    userremote[2], userseconds[9], sysgfilesdir[81], sysdatadir[81], syslog[11], sysbaud[7],
    syscomport[2], sysname[81], syssysop[81], timefrommid[8], timeon[8], useruploadk[5],
    usernumupload[5], userdownloadk[5], usernumdownload[5], userparity[4], comspeed[6],
    netsysnum[6];
int usernumber, usersl, incom;

namespace {

// Reads one line into dst. What does not fit is skipped up to the line feed;
// at the end of the data the line (and every later one) comes out empty.
void read_line(textstream& f, std::span<char> dst) {
    size_t counter = 0;
    for (int temp = f.get(); temp != -1 && temp != '\n'; temp = f.get())
        if (counter + 1 < dst.size()) dst[counter++] = static_cast<char>(temp);
    dst[counter] = '\0';
}

} // namespace

void readchain(std::string_view s3, int /*alias*/) {
    std::string path(s3);
    shstream f = fsh_open(path, "r");
    if (!f) fatal("Can't Open '" + path + "'!", 0, 0);

    char charusernumber[5], charusersl[4];
    std::span<char> lines[] = {
        charusernumber, useralias,   userrealname,  usercallsign,  userage,         usersex,
        usergold,       userlaston,  usercolums,    userwidth,     charusersl,      usercosys,
        usersysop,      useransi,    userremote,    userseconds,   sysgfilesdir,    sysdatadir,
        syslog,         sysbaud,     syscomport,    sysname,       syssysop,        timefrommid,
        timeon,         useruploadk, usernumupload, userdownloadk, usernumdownload, userparity,
        comspeed,       netsysnum};
    static_assert(std::size(lines) == 32);
    for (size_t i = 0; i < std::size(lines); ++i) {
        read_line(*f, lines[i]);
        if (lines[i].data() == useransi && ansi_caller()) add_env();
        if (lines[i].data() == userremote) incom = numval(gettext(userremote));
    }
    fsh_close(f);
    usernumber = numval(gettext(charusernumber));
    usersl = numval(gettext(charusersl));
}
