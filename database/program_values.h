// Value nodes made from the values a model's calculation program declares: the program's
// value, array and series declarations are read as entries "name|kind|check|rows|cols|data|flag",
// and each chosen one becomes a value node of the model's diagram, a driver node (its value is
// sent to the program) or a metric node (the program computes it), with the declaration's shape
// and data.
#pragma once

#include <string>
#include <vector>

namespace jov {

class CDrawDoc;
struct ModelNode;

// Declaration kinds of the entries.
inline constexpr int kDeclaredValue = 55;
inline constexpr int kDeclaredArray = 56;
inline constexpr int kDeclaredSeries = 69;

// Reads the declarations of a program text, in their order: `value`, `const`, `integer`
// (kind 55), `array` (56) and `series` (69) with a data text after "="; the rows and columns
// are those written in brackets after the name (-1 when none; a series' one bracket is its
// periods), the check -1 (every data item is tested). `sequence` ends the declarations.
// Returns 1 when the text was read; `compiled` tells whether fields 2 to 4 are meaningful.
int collect_program_values(const std::string& text, std::vector<std::string>& entries, int& compiled);

// One entry taken apart.
struct ProgramValue {
    std::string name;
    int kind = 0;
    int check = -1;
    int rows = -1;
    int cols = -1;
    std::string text;  // the data text with its closing ';'
    int flag = 0;
};
// Fields 1, 3, 4 and 6 as numbers; 2 to 4 only when `compiled`, else -1.
ProgramValue parse_program_value(const std::string& entry, bool compiled);

// Whether a data item is a number ("0123456789.+-Ee" only), "@true" or "@false".
bool is_numeric_item(const std::string& item);

// Makes one value node per value in the model's diagram, the first beside what the diagram
// holds and the others below it (the command that offers the values takes the undo snapshot). What could not be taken is written to the
// session log, one line per value; `incomplete` tells whether any was. Returns the nodes.
std::vector<ModelNode*> add_program_value_nodes(CDrawDoc& model, const std::vector<ProgramValue>& values,
                                                bool as_metric, bool& incomplete);

inline constexpr char kDataNotFullySpecified[] =
    "Data not fully specified for newly created node(s). See Session Log for details.";
inline constexpr char kListBoxFull[] = "List box full, additional items ignored.";

}  // namespace jov
