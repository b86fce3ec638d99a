#pragma once
// The history export: the bytes of a CSV file, UTF-8 with a byte order
// mark, 14 quoted columns, rows separated by CR LF and no line end after the
// last. A field that a spreadsheet would read as a formula (it begins with
// "=", "+", "-", "@", TAB or CR) gets a leading apostrophe. Cannot fail.
#include <span>
#include <string>

#include "model/records.hpp"

namespace kovalin::db {

std::string write_history_csv(std::span<const model::TransferRow> rows);

}  // namespace kovalin::db
