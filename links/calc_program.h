// A spreadsheet's calculation links moved onto the model's calculation program (the workbook
// converted into a program of the workspace) and back. A program-linked node is a driver (flag
// 0x80) or a metric (0x200) and names the program value it uses in ModelNode.portfolio_name
// (null: its own identifier); a spreadsheet-linked node has a definition with its source.
#pragma once

#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

// The model's program records: the data definitions program and the calculation program, each
// the title of a program document of the workspace; empty text frees the record.
void set_model_path_record(CDrawDoc& model, bool calculation, const std::string& text);
bool has_calculation_program(const CDrawDoc& model);
std::string calculation_program_name(const CDrawDoc& model);

// The sheet name translations a converted program begins with: sheet names and the names the
// converter gave them, index by index. Empty without the translations line.
struct SheetTranslations {
    std::vector<std::string> sheets;
    std::vector<std::string> program_names;
};
SheetTranslations read_sheet_translations(const std::string& program_text);

// Turns the calculation links of the workbook `source_name` into program links (macro nodes only
// lose theirs). prefix_sheet: the converter prefixed every name with its sheet's name. Returns
// true when initialization links remain on the workbook (the warning has been shown).
bool move_calc_links_to_program(CDrawDoc& model, const std::string& source_name, bool prefix_sheet);
// Turns the program links back into workbook links of `program_name`'s file (kind_flag 0x10
// Excel into link_sources, 0x20 1-2-3 into lotus_link_sources). 0 failure (the program is not
// in the workspace), 1 restored onto a new source, 2 onto an existing one.
int restore_calc_links_from_program(CDrawDoc& model, const std::string& program_name, std::uint32_t kind_flag);

// "Convert to Calc Program" after the conversion made `program_title`: the record is set and the
// workbook's links move. Refused (false, with its warning) when the model has a calculation
// program already; call before converting. macro_question: ask about macro nodes first.
bool can_convert_to_calc_program(const CDrawDoc& model);
bool confirm_macro_nodes_not_converted(const CDrawDoc& model);
void convert_to_calc_program(CDrawDoc& model, const std::string& source_name, const std::string& program_title,
                             bool prefix_sheet);
// "Revert to Linked": asks first when other workbook sources exist, restores the links onto the
// program's workbook and frees the record. Returns the restore's result (0 when nothing changed).
int revert_to_linked(CDrawDoc& model);

}  // namespace jov
