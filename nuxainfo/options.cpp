// The command line: switches into run options, the help text.
#include "nuxainfo/nuxainfo.h"

namespace {

// Each argument must fit the 80-character working buffer; a longer one is
// refused rather than cut into a different path.
constexpr size_t max_arg = 80;

void help() {
    outs("\nNew User Help.\r\n");
    outs("Switches:\r\n\n");
    outs("/A or -A      : Ansi is enabled vice normal screen writes.\r\n");
    outs("/Csss or -Csss: Path to CONFIG.DAT file. Default is current directory.\r\n");
    outs("/Fsss or -Fsss: CHAIN drop file name and path. CHAIN.TXT is the default.\r\n");
    outs("/R or -R      : Accesses the Reader.\r\n");
    outs("/S or -S      : Allow for Sysop Question.\r\n");
    outs("/Lxxx or -Lxxx: Security level if Sysop.\r\n");
    outs("/M or -M      : Runs the Maintenance procedure.\r\n");
    outs("/H or -H      : Command Line Help.\r\n\n");
    outs("End of help.\r\n");
}

} // namespace

int parse_args(int argc, const char* const* argv, runopts& o) {
    o = runopts{};
    cpath[0] = '\0';
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() > max_arg) {
            outs("Argument longer than %zu characters '%.*s...'!\r\n", max_arg,
                 static_cast<int>(max_arg), argv[i]);
            return 1;
        }
        // The two long options every Linux program answers; any other
        // argument keeps its DOS meaning ("--x" is a switch "-" and ignored).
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
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) {
            outs("Switch not found '%s'!\r\n", argv[i]);
            return 1;
        }
        char letter = arg.size() > 1 ? arg[1] : '\0';
        letter = upcase(letter);
        std::string_view value = arg.size() > 2 ? arg.substr(2) : std::string_view();
        switch (letter) {
        case 'A':
            add_env();
            break;
        case 'C':
            if (!value.empty() && value.back() == '\\') value.remove_suffix(1);
            settext(cpath, value);
            break;
        case 'F':
            o.chain = value;
            break;
        case 'H':
            help();
            return 0;
        case 'L':
            o.level = numval(value) & 0xFF;
            break;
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
