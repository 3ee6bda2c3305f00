// The check: what maintenance would drop or where it would stop, and what
// the reader cannot show.
#pragma once

#include "export/files.h"
#include "export/output.h"

namespace nuxaexport {

// Writes each finding of the answer file as a line; users_known: a BBS
// directory was given, so user numbers and names are judged as maintenance
// judges them. found when there is something to see, done when not,
// trouble (told) when a file could not be read.
int check(const bbs_paths& bbs, answer_blocks& file, bool users_known, const letters& l,
          output& out);

} // namespace nuxaexport
