// Fuzz target: the chain drop file. Any bytes as CHAIN.TXT must fill every
// line with a terminated text that fits its field, and the numbers and
// the ANSI flag must follow from the lines that were read.
#include "fuzz/support.h"

#include "nuxainfo/nuxainfo.h"

#include <cstdlib>
#include <cstring>

namespace {

// The room each line has in the drop file's fields, with its NUL.
constexpr size_t room[] = {12, 50, 50, 20, 9, 2,  8,  9, 4, 4, 4, 2, 2, 2, 2, 9,
                           81, 81, 11, 7,  2, 81, 81, 8, 8, 5, 5, 5, 5, 4, 6, 6};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz_scratch() + "/CHAIN.TXT";
    fuzz_reset_globals();
    fuzz_capture();
    fuzz_write_file(path, std::string_view(reinterpret_cast<const char*>(data), size));

    caller who;
    if (readchain(path, 0, who) && who.ansi()) add_env(); // as start-up marks it

    bool all_fit = true, one_line_each = true;
    for (int n = 1; n <= 32; ++n) {
        std::string_view l = who.line(n);
        all_fit = all_fit && l.size() < room[n - 1] && l.find('\0') == std::string_view::npos;
        one_line_each = one_line_each && l.find('\n') == std::string_view::npos;
    }
    fuzz_check(all_fit, "every drop-file line fits its field");
    fuzz_check(one_line_each && who.line(0).empty() && who.line(33).empty(),
               "each of the 32 lines holds one line of the file");
    fuzz_check(who.alias() == who.line(2) && who.ansi() == (numval(who.line(14)) != 0),
               "the lines the program uses are the lines read");
    fuzz_check(who.incom == numval(who.line(15)), "the remote flag is the remote line's value");
    fuzz_check(who.ansi() == (std::getenv("ANSI") != nullptr),
               "the ANSI variable is set exactly for an ANSI caller");
    // A number is taken whole or not at all: 0 stands for one that names no
    // user, never a cut or wrapped number.
    fuzz_check(who.usernumber >= 0 && who.usernumber <= 65535,
               "the user number is a user of the list or 0");
    std::string_view first = who.charusernumber();
    size_t from = first.find_first_not_of(" \t"), to = first.find_last_not_of(" \t");
    std::string_view digits = from == first.npos ? "" : first.substr(from, to - from + 1);
    fuzz_check(who.usernumber == 0 || (digits.find_first_not_of("0123456789") == digits.npos &&
                                       std::stol(std::string(digits)) == who.usernumber),
               "a user number is the first line's digits");
    return 0;
}
