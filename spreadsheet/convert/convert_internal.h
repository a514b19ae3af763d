// What the analysis and the generator share: positions of references seen from the node that
// holds them, and the walk over a formula's tokens.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "spreadsheet/convert/convert.h"

namespace jov::convert_detail {

// A cell position; `other_book` is set for a reference into another workbook.
struct Place {
    std::int32_t sheet_base = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    bool other_book = false;
};

bool is_cell(const WorkbookNode* n);
CellNode* as_cell(WorkbookNode* n);
NameNode* as_name(WorkbookNode* n);
std::int32_t node_row(const WorkbookNode* n);
std::int32_t node_col(const WorkbookNode* n);

// The position one corner of a reference token names, seen from `owner`.
Place ref_place(const WorkbookModel& m, const WorkbookNode* owner, const std::uint8_t* token,
                Corner corner);
// Whether the token is followed by a one-argument ROW or COLUMN call.
bool followed_by_row_or_column(const std::uint8_t* next, const std::uint8_t* end);
// The head of the group a member belongs to (itself for a head), or null.
CellNode* group_head(CellNode* c);
// Single-cell range of a name.
bool name_is_one_cell(const NameNode* n);
bool is_label(const CellNode* c);
// The definition a name token names.
NameDefinition* token_definition(const WorkbookModel& m, const std::uint8_t* token);

// The extent of a sheet by its row base (none: nothing reaches), and filling them into the
// model from its cells (the analysis does, before it adds any).
SheetExtent sheet_extent(const WorkbookModel& m, std::int32_t sheet_base);
void set_sheet_extents(WorkbookModel& m, std::int32_t total_rows);

}  // namespace jov::convert_detail
