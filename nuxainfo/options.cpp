// The command line: switches into run options, the help text.
#include "nuxainfo/nuxainfo.h"

#include <algorithm>
#include <cstdint>

namespace {

// Each argument must fit the 80-character working buffer; a longer one is
// refused rather than cut into a different path.
constexpr size_t max_arg = 80;

// The value /L gives: the decimal number at its start as the standard
// conversion to a 32-bit long reads it (blanks and a sign first, digits up
// to the first other character, 0 without digits, saturating).
std::int64_t level_value(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    constexpr std::int64_t most = INT32_MAX;
    std::int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<std::int64_t>(v * 10 + (s[i] - '0'), most + 1);
    return neg ? -v : std::min(v, most);
}

// A path typed after a space: an argument that starts like a switch but
// holds a further "/" ("/C /srv/bbs" would otherwise read /srv as /S).
bool looks_like_path(std::string_view next) {
    return next.size() > 1 && (next[0] == '/' || next[0] == '-') &&
           next.find('/', 1) != std::string_view::npos;
}

void help() {
    outs("\nNew User Help.\r\n");
    outs("Switches:\r\n\n");
    outs("/A or -A      : Ansi is enabled vice normal screen writes.\r\n");
    outs("/Csss or -Csss: Path to CONFIG.DAT file. Default is current directory.\r\n");
    outs("/Fsss or -Fsss: CHAIN drop file name and path. CHAIN.TXT is the default.\r\n");
    outs("              : Write the path right after /C or /F, with no space.\r\n");
    outs("/R or -R      : Accesses the Reader.\r\n");
    outs("/S or -S      : Allow for Sysop Question.\r\n");
    outs("/Lxxx or -Lxxx: Security level if Sysop.\r\n");
    outs("/M or -M      : Runs the Maintenance procedure.\r\n");
    outs("--quiet       : With /M, nothing is shown unless it fails.\r\n");
    outs("--version     : The program's name and version.\r\n");
    outs("/H or -H      : Command Line Help.\r\n\n");
    outs("End of help.\r\n");
}

} // namespace

int parse_args(int argc, const char* const* argv, runopts& o) {
    o = runopts{};
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() > max_arg) {
            outs("Argument longer than %zu characters '%.*s...'!\r\n", max_arg,
                 static_cast<int>(max_arg), argv[i]);
            return 1;
        }
        // The long options: the two every Linux program answers, and
        // maintenance's for cron. Any other word that starts with "--" is a
        // typing error (a crontab's "--quite"), never a switch "-" to ignore.
        if (arg == "--help") {
            help();
            return 0;
        }
        if (arg == "--quiet") { // maintenance for cron: nothing shown unless it fails
            o.quiet = 1;
            continue;
        }
        if (arg == "--version") {
            outs("nuxainfo %s\n", NUXA_VERSION);
            return 0;
        }
        if (arg.starts_with("--")) {
            outs("Option not found '%s'! See nuxainfo /H.\r\n", argv[i]);
            return 1;
        }
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) {
            outs("Switch not found '%s'!\r\n", argv[i]);
            return 1;
        }
        char letter = arg.size() > 1 ? arg[1] : '\0';
        letter = upcase(letter);
        std::string_view value = arg.size() > 2 ? arg.substr(2) : std::string_view();
        // A bare /C still means the current directory and a bare /F an empty
        // name, but not when a path follows after a space.
        if ((letter == 'C' || letter == 'F') && arg.size() == 2 && i + 1 < argc &&
            looks_like_path(argv[i + 1])) {
            outs("Write the path right after %s, with no space: '%s%s'!\r\n", argv[i], argv[i],
                 argv[i + 1]);
            return 1;
        }
        switch (letter) {
        case 'A':
            add_env();
            break;
        case 'C':
            if (!value.empty() && value.back() == '\\') value.remove_suffix(1);
            o.cpath = std::string(value);
            break;
        case 'F':
            o.chain = value;
            break;
        case 'H':
            help();
            return 0;
        case 'L': {
            // A level no user record can hold is refused, never cut to 8 bits.
            std::int64_t level = level_value(value);
            if (level < 0 || level > 255) {
                outs("Security level must be 0 to 255: '%s'!\r\n", argv[i]);
                return 1;
            }
            o.level = static_cast<int>(level);
            break;
        }
        case 'M':
            o.maint = 1;
            break;
        case 'R':
            o.reader = 1;
            break;
        case 'S':
            o.sysop = 1;
            break;
        default:
            break; // other letters, digits and a bare switch are ignored
        }
    }
    return -1;
}
