// Fuzz target: the chain drop file. Any bytes as CHAIN.TXT must fill every
// caller global with a terminated text that fits it, and the numbers and
// the ANSI flag must follow from the lines that were read.
#include "fuzz/support.h"

#include "util/util.h"

#include <cstdlib>
#include <cstring>

namespace {

template <size_t N>
bool fits(const char (&field)[N]) {
    return strnlen(field, N) < N;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz_scratch() + "/CHAIN.TXT";
    fuzz_reset_globals();
    fuzz_capture();
    fuzz_write_file(path, std::string_view(reinterpret_cast<const char*>(data), size));

    readchain(path, 0);

    bool all_fit = fits(useralias) && fits(userrealname) && fits(usercallsign) && fits(userage) &&
                   fits(usersex) && fits(usergold) && fits(userlaston) && fits(usercolums) &&
                   fits(userwidth) && fits(usercosys) && fits(usersysop) && fits(useransi) &&
                   fits(userremote) && fits(userseconds) && fits(sysgfilesdir) &&
                   fits(sysdatadir) && fits(syslog) && fits(sysbaud) && fits(syscomport) &&
                   fits(sysname) && fits(syssysop) && fits(timefrommid) && fits(timeon) &&
                   fits(useruploadk) && fits(usernumupload) && fits(userdownloadk) &&
                   fits(usernumdownload) && fits(userparity) && fits(comspeed) && fits(netsysnum);
    fuzz_check(all_fit, "every drop-file line fits its field");
    fuzz_check(incom == numval(gettext(userremote)), "the remote flag is the remote line's value");
    fuzz_check(ansi_caller() == (std::getenv("ANSI") != nullptr),
               "the ANSI variable is set exactly for an ANSI caller");
    fuzz_check(usernumber >= -32768 && usernumber <= 32767, "the user number is 16 bits");
    return 0;
}
