// Small link operations the link pages and dialogs share: the sheet-and-cell joiner, the node
// counter, the finder of the node linked to a range, and the page operations that change
// sources (rename and merge, remove, drop the calculation program's links).
#pragma once

#include <string>

#include "model/draw_doc.h"

namespace jov {

// The sheet text (from its first '!' on dropped, one leading and trailing quote removed), '!' and
// the cell text (up to its first '!' dropped).
std::string join_sheet_and_cell(const std::string& cell, const std::string& sheet);
// Nodes of the four node lists; collections only when asked.
int count_model_nodes(const CDrawDoc& model, bool with_collections);
// The first node (value, controlled, chance, decision) linked to the range sheet!cell of the
// workbook (a bare file name matches by file name); initialization links too unless calc_only.
ModelNode* find_node_linked_to_range(const CDrawDoc& model, const std::string& cell, const std::string& workbook,
                                     const std::string& sheet, bool calc_only);

// Renames a source (kind 0 1-2-3, 1 workbook, 2 database) from old_name to new_name; when
// another source already has the new name (or, for workbooks, the same file name while its own
// file cannot be found) the old one is merged into it. Returns the source that now carries the name (null when old matched none).
LinkSource* rename_link_source(CDrawDoc& model, const std::string& old_name, const std::string& new_name, int kind);
// Removes the calculation and/or initialization links of the source; initialization links also
// free data tables whose first entry is a workbook reference. The source goes when unused.
void remove_source_links(CDrawDoc& model, LinkSource* source, bool calculation, bool initialization);
// Every node loses its program value name and flags 0x80 and 0x200 (the calculation program's
// "(none)").
void clear_calc_program_links(CDrawDoc& model);

}  // namespace jov
