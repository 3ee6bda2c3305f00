// The chain drop file: 32 lines that describe the caller, the line and the
// system, read once at start-up into the caller-context globals.
#include "host/chain.h"

#include "host/records.h"
#include "host/text.h"

#include <cstring>
#include <memory>
#include <string>

char useralias[50], userrealname[50], usercosys[2], usersysop[2], useransi[2];
int usernumber, usersl, incom;
char charusernumber[12];

namespace {

// The lines the program reads past without using them; each keeps the room
// the system gave it.
char usercallsign[20], userage[9], usersex[2], usergold[8], userlaston[9], usercolums[4],
    userwidth[4], charusersl[4], userremote[2], userseconds[9], sysgfilesdir[81], sysdatadir[81],
    syslog[11], sysbaud[7], syscomport[2], sysname[81], syssysop[81], timefrommid[8], timeon[8],
    useruploadk[5], usernumupload[5], userdownloadk[5], usernumdownload[5], userparity[4],
    comspeed[6], netsysnum[6];

// Every line in the order of the file.
const std::span<char> lines[] = {
    charusernumber, useralias,   userrealname,  usercallsign,  userage,         usersex,
    usergold,       userlaston,  usercolums,    userwidth,     charusersl,      usercosys,
    usersysop,      useransi,    userremote,    userseconds,   sysgfilesdir,    sysdatadir,
    syslog,         sysbaud,     syscomport,    sysname,       syssysop,        timefrommid,
    timeon,         useruploadk, usernumupload, userdownloadk, usernumdownload, userparity,
    comspeed,       netsysnum};
static_assert(std::size(lines) == 32);

// Reads one line into dst. What does not fit is skipped up to the line feed;
// at the end of the data the line (and every later one) comes out empty.
// True when the line was longer than dst holds.
bool read_line(textstream& f, std::span<char> dst) {
    size_t counter = 0;
    bool cut = false;
    for (int temp = f.get(); temp != -1 && temp != '\n'; temp = f.get()) {
        if (counter + 1 < dst.size())
            dst[counter++] = static_cast<char>(temp);
        else
            cut = true;
    }
    dst[counter] = '\0';
    return cut;
}

// A user number read whole: blanks around it, digits only, 1 to 65535;
// anything else is 0, which names no user.
int whole_user_number(std::string_view s, bool cut) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (cut || s.empty() || s.size() > 5) return 0;
    long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= 65535 ? static_cast<int>(n) : 0;
}

} // namespace

void chain_reset() {
    for (std::span<char> l : lines) l[0] = '\0';
    usernumber = usersl = incom = 0;
}

std::string_view chain_line(int n) {
    if (n < 1 || n > static_cast<int>(std::size(lines))) return {};
    std::span<char> l = lines[n - 1];
    return {l.data(), strnlen(l.data(), l.size())};
}

bool ansi_caller() {
    return numval(gettext(useransi)) != 0;
}

sh_result readchain(std::string_view s3, int /*alias*/) {
    std::string path(s3);
    // Read whole, as a regular file of a drop file's size: a FIFO or a
    // device (/dev/zero) at the path is refused at once, never waited on
    // or read without end.
    std::string bytes;
    sh_result opened = sh_read_whole(path, chain_limit, bytes, sh_stream_wait_ms, usual_wait());
    if (!opened) return opened;
    shstream f = std::make_unique<textstream>(std::move(bytes));

    bool number_cut = false;
    for (size_t i = 0; i < std::size(lines); ++i) {
        bool cut = read_line(*f, lines[i]);
        if (i == 0) number_cut = cut;
        if (lines[i].data() == userremote) incom = numval(gettext(userremote));
    }
    fsh_close(f);
    usernumber = whole_user_number(gettext(charusernumber), number_cut);
    usersl = numval(gettext(charusersl));
    return opened;
}
