// The row filter of a grid sheet. A filter text is a condition over the sheet's columns, named
// "Col_1", "Col_2" ... by their index (column 0 has no name), optionally behind the marker
// "**CUSTOM**". It is read as data: numbers, column names, parentheses and the modelling
// language's arithmetic, comparison, logical and conditional operators, nothing else. A row
// whose condition holds is shown, any other hidden; excluded rows stay as they are.
// GUI thread only; no Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jov {

class CGridDoc;

inline constexpr char kCustomFilterMarker[] = "**CUSTOM**";

// The expression of a filter text: the text after the marker when it has one.
std::string filter_expression(const std::string& filter_text);

// A condition read once and evaluated per row.
class FilterProgram {
public:
    // Reads `expression` over columns 1 ... last_column. Returns null and sets `error` (and
    // `error_column`, 0-based in the expression) when it is not a condition of that form.
    static std::unique_ptr<FilterProgram> Compile(const std::string& expression, int last_column,
                                                  std::string& error, int& error_column);
    // The condition's value for the row whose column values are `columns` (index = column);
    // false in `ok` when the evaluation failed (a division by zero, a value that is no number).
    double Evaluate(const double* columns, bool& ok) const;

    struct Step {
        std::int32_t op;
        std::int32_t arg;
        double number;
    };

private:
    std::vector<Step> steps_;
    int depth_ = 0;
};

// Applies (clear false) or removes (clear true) the filter of sheet `sheet`:
// - clear: when the sheet has a filter text, empties it, stamps the document and returns 1;
//   otherwise 0. The row states are the caller's.
// - apply: 0 at once for an empty filter text. Every row not excluded is first shown again;
//   then each data row is evaluated: shown (0) when the condition's value is 0 or more, hidden
//   (-1) otherwise. 1 when every row was evaluated; 0 after a condition that cannot be read or
//   an evaluation error (shown as a warning), rows evaluated so far keeping their new state.
int apply_grid_filter(CGridDoc& doc, int sheet, bool clear);

}  // namespace jov
