// The chain drop file: 32 lines that describe the caller, the line and the
// system, read once at start-up into the caller's value.
#pragma once

#include "host/share.h"

#include <array>
#include <string>
#include <string_view>

// The caller as the drop file describes them. Start-up reads it once and
// hands it to what needs it; nothing changes it afterwards but the RIP check.
struct caller {
    // Line n (1 to 32) of the drop file as readchain read it, cut to the room
    // its field has (and at a NUL byte): empty past the end of the data.
    std::array<std::string, 32> lines;
    // usernumber: see readchain; usersl: the security level line's value;
    // incom: the remote line's value (nonzero for a caller on the modem).
    int usernumber = 0, usersl = 0, incom = 0;
    // 1 when the caller's terminal answered the RIP query.
    int rip = 0;

    // Line n, or nothing for any other n.
    std::string_view line(int n) const;
    std::string_view charusernumber() const { return line(1); } // line 1 (11 characters at most)
    std::string_view alias() const { return line(2); }
    std::string_view realname() const { return line(3); }
    std::string_view cosys() const { return line(12); }
    std::string_view sysop() const { return line(13); }
    // The caller's ANSI flag: the drop file's ANSI line is a nonzero number.
    bool ansi() const;
};

// Reads the drop file at s3 into c; not ok when it cannot be opened, and
// then no line has been read and c is as it was. usernumber is the whole
// number of line 1 when that names a user of the list's numbering (1 to
// 65535, digits only), otherwise 0: it is never cut into another user's
// number. alias is taken for the system's call and not used. (Start-up
// sets the ANSI variable for an ANSI caller.)
sh_result readchain(std::string_view s3, int alias, caller& c);
