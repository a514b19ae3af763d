// The row filter of a grid sheet. A filter text is a condition of the modelling language over
// the sheet's columns, named "Col_1", "Col_2" ... by their index (column 0 has no name),
// optionally behind the marker "**CUSTOM**". It is compiled by the program's compiler and
// evaluated by its engine, row by row. A row whose condition holds is shown, any other hidden;
// excluded rows stay as they are. GUI thread only; no Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jov {

class CGridDoc;
class DesktopSession;

inline constexpr char kCustomFilterMarker[] = "**CUSTOM**";

// The expression of a filter text: the text after the marker when it has one.
std::string filter_expression(const std::string& filter_text);

struct GridSheet;

// The title under which the compiler logs a filter program, and the length of the text before
// the condition on the program's filter line ("value filter = ").
inline constexpr char kFilterProgramTitle[] = "filter";
inline constexpr int kFilterValuePrefix = 15;

// The program a filter is compiled as: "value Col_%d = %.*lf;" for every column after the first,
// with the number (6 decimals) in the sheet's first data row, then "value filter = <expression>
// ? 0 : -1;". Each line ends with "\n".
std::string filter_program_text(const GridSheet& sheet, const std::string& expression);
// The program a custom filter of the filter dialog is checked with: "value Col_%d = 0;" for the
// columns 1 ... last_column, then "value filter = <custom text>;".
std::string custom_filter_check_text(int last_column, const std::string& custom_text);
// Compiles the check program of a custom filter, quietly, in the default run context as the
// session's run; false when it does not compile, with the column of the custom text at which
// the compiler stopped.
bool check_custom_filter(const std::string& custom_text, int last_column, int& error_column,
                         DesktopSession& session);

// Applies (clear false) or removes (clear true) the filter of sheet `sheet`:
// - clear: when the sheet has a filter text, empties it, stamps the document and returns 1;
//   otherwise 0. The row states are the caller's.
// - apply: 0 at once for an empty filter text. Every row not excluded is first shown again;
//   then the filter program (filter_program_text) is compiled with the program's compiler in
//   the default run context as the session's run, and for each data row its numbers are given to
//   the column values and "filter" is evaluated: the row is shown (0) when it is 0 or more, hidden
//   (-1) otherwise. A plain condition is computed straight from the compiled code, a block of
//   rows at a time, with the engine deciding any row whose numbers or arithmetic are not finite
//   (see GridFilterFastPaths). Any function of the modelling language may take part. 1 when every row was
//   evaluated; 0 after a compile or evaluation error (shown by the error facility), rows
//   evaluated so far keeping their new state.
int apply_grid_filter(CGridDoc& doc, int sheet, bool clear, DesktopSession& session);

}  // namespace jov
