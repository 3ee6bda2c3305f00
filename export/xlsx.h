// The spreadsheet file of --xlsx.
#pragma once

#include "export/files.h"
#include "export/options.h"
#include "export/output.h"

#include <cstddef>
#include <vector>

namespace nuxaexport {

// Writes the records the options ask for, in the columns cols, to the
// spreadsheet file o.xlsx; done, or trouble with the reason told.
int write_xlsx(const options& o, answer_blocks& file, const letters& l,
               const std::vector<size_t>& cols);

} // namespace nuxaexport
