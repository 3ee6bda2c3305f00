// The table: aligned columns for a terminal or a pager.
#pragma once

#include "export/files.h"
#include "export/options.h"
#include "export/output.h"

#include <cstddef>
#include <vector>

namespace nuxaexport {

// Columns of the terminal when standard output is one; 0 for no limit.
size_t terminal_columns();

// Aligned columns, two blanks apart, numbers to the right. On a terminal
// that is too narrow the widest texts give way first, down to a few
// characters each, then the gaps shrink to one blank; numbers are never cut.
// What is still too long is cut at the edge: a row never wraps. The file is
// read twice: once for the widths, once for the rows.
// left_out: below the table, which columns it leaves out and how to see them.
int print_table(const options& o, answer_blocks& file, const letters& l, output& out,
                const std::vector<size_t>& cols, bool left_out);

} // namespace nuxaexport
