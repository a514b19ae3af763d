// The defined names of a workbook, for both readers.
//
// Each NAME record (the .xls reader's, or one the .xlsx reader builds in the wide form) becomes
// a NameDefinition of the model, in record order: formula tokens name a definition by its
// 1-based position. Once the globals are read, the resolution classifies every definition as a
// range name (one cell or rectangle of one sheet of this workbook), a formula name, a name that
// depends on relative references or other workbooks, or one holding something the conversion
// does not support, and makes the name records of the first two.
#pragma once

#include <cstdint>

#include "spreadsheet/workbook/workbook.h"

namespace jov {

// Reads the NAME body in the record buffer (m.record, m.record_length) and appends its
// definition; returns it. A record of binary data (option bit 0x1000) makes a definition that
// is never converted, so that the positions of the later ones still match the file's; after
// the resolution such a record is ignored (null). Raises "Invalid file format." for a damaged
// body or any other NAME met after the resolution.
NameDefinition* read_name_record(WorkbookModel& m);

// Classifies every definition and makes its name record (once; later calls do nothing).
void resolve_name_definitions(WorkbookModel& m, std::int32_t total_rows);

// The texts of the name warnings.
inline constexpr const char* kCellRefInName = "Cell reference found in name definition";
inline constexpr const char* kAreaRefInName = "Area reference found in name definition";
inline constexpr const char* kFixNameMessage =
    "You may fix an incorrectly marked name by redefining it in Excel.";

}  // namespace jov
