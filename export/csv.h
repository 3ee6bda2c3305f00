// CSV (plain RFC 4180, or for a spreadsheet) and JSON, a row at a time.
#pragma once

#include "export/output.h"
#include "host/answerfile.h"

#include <cstddef>
#include <string>
#include <vector>

namespace nuxaexport {

// The head row of the columns cols.
void csv_head(output& out, const std::vector<size_t>& cols);
// Record index as a CSV row of the columns cols; for a spreadsheet, a text
// that it would take for a formula is marked as text.
void csv_row(output& out, long index, const nuxarec& r, const std::vector<size_t>& cols,
             const letters& l, bool spreadsheet);

// The keys of the JSON objects, each with what goes before it, indented by
// two as a JSON library writes them.
std::vector<std::string> json_keys(const std::vector<size_t>& cols);

// One object of the JSON array: numbers as numbers, deleted as true or false.
void json_row(output& out, bool first, long index, const nuxarec& r,
              const std::vector<size_t>& cols, const std::vector<std::string>& keys,
              const letters& l);

} // namespace nuxaexport
