// The printer: a copy of each sysop-log line. The file or device named by the
// environment variable NUXAINFO_PRINTER receives it (appended); without it a
// parallel printer at /dev/lp0 does, when there is one; otherwise nothing.
// Never blocks: what the printer cannot take at once is dropped.
#pragma once

#include <string_view>

void printer_write(std::string_view text);
