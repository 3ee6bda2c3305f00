// Fuzz target: the chain drop file. Any bytes as CHAIN.TXT must fill every
// line with a terminated text that fits its field, and the numbers and
// the ANSI flag must follow from the lines that were read.
#include "fuzz/support.h"

#include "nuxainfo/nuxainfo.h"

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

    if (readchain(path, 0) && ansi_caller()) add_env(); // as start-up marks it

    bool all_fit = fits(charusernumber) && fits(useralias) && fits(userrealname) &&
                   fits(usercosys) && fits(usersysop) && fits(useransi);
    fuzz_check(all_fit, "every drop-file line the program uses fits its field");
    bool one_line_each = true;
    for (int n = 1; n <= 32; ++n)
        one_line_each = one_line_each && chain_line(n).find('\n') == std::string_view::npos;
    fuzz_check(one_line_each && chain_line(0).empty() && chain_line(33).empty(),
               "each of the 32 lines holds one line of the file");
    fuzz_check(chain_line(2) == gettext(useralias) && chain_line(14) == gettext(useransi),
               "the lines the program uses are the lines read");
    fuzz_check(incom == numval(chain_line(15)), "the remote flag is the remote line's value");
    fuzz_check(ansi_caller() == (std::getenv("ANSI") != nullptr),
               "the ANSI variable is set exactly for an ANSI caller");
    // A number is taken whole or not at all: 0 stands for one that names no
    // user, never a cut or wrapped number.
    fuzz_check(usernumber >= 0 && usernumber <= 65535,
               "the user number is a user of the list or 0");
    std::string_view first = gettext(charusernumber);
    size_t from = first.find_first_not_of(" \t"), to = first.find_last_not_of(" \t");
    std::string_view digits = from == first.npos ? "" : first.substr(from, to - from + 1);
    fuzz_check(usernumber == 0 || (digits.find_first_not_of("0123456789") == digits.npos &&
                                   std::stol(std::string(digits)) == usernumber),
               "a user number is the first line's digits");
    return 0;
}
