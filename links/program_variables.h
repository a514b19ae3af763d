// The names the node dialogs offer: the model's nodes and the variables of the model's two
// programs (its data definitions and its calculation program), and the variable entries that
// adding linked values from the calculation program needs: one text per variable,
//   name | kind (55 value, 56 array, 69 series, ...) | dimensions | rows | columns | values | integer
#pragma once

#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

class CEditTextDoc;

// list_program_variables modes.
inline constexpr int kProgramNamesOnly = 0;
inline constexpr int kProgramVariableEntries = 2;

// Fills `names` (emptied first) with the identifier form of every node but collections and the
// one named `leave_out` (only those with flag 0x400 when only_flagged), unless without_nodes;
// with programs, also the names of the data definitions program (unless which_programs is 2)
// and of the calculation program (unless it is 0). 1 done, 0 a program gave no names.
int fill_node_name_list(CDrawDoc& model, std::vector<std::string>& names, const std::string& leave_out,
                        bool with_programs, bool without_nodes, int which_programs, bool only_flagged);
// The variables of a program read from its text: names only (mode 0) or entries (mode 2, with
// empty rows and columns and the declaration's text after the name as its values). 1 entries
// found; 2 none ("Include file empty/no valid values found.") or a text that cannot be read
// ("Unable to parse include file.").
int list_program_variables(const std::string& program_text, std::vector<std::string>& entries, int mode);
// The same for a program document of the workspace (its editor's text).
int list_program_variables(CEditTextDoc& program, std::vector<std::string>& entries, int mode);

// Where the name chooser puts its choice: the edit's text with the selection [start, end)
// replaced by the chosen text; for a function template the first argument name is selected
// (select_start, select_end) as lang/function_templates.h finds it, "halt()" selects the place between the parentheses, a template
// without "(" leaves the caret after it.
struct InsertedName {
    std::string text;
    int select_start = 0;
    int select_end = 0;
};
InsertedName insert_chosen_text(const std::string& edit_text, int start, int end, const std::string& chosen,
                                bool function_template);

}  // namespace jov
