// How a grid view shows a cell: labels resolved, numbers with the program's decimal places
// (those for probabilities with bit 0x2), integers without decimals, grouped cells without
// trailing zeros, percent cells times 100 with "%", scaled cells times the document's scale.
// GUI thread only; no Qt.
#pragma once

#include <string>

namespace jov {

class CGridDoc;

// The text of cell (row, col) of sheet `s` (absolute row and column). `value` receives the
// number the text shows (after the percent and scale multiplications), NaN for texts.
std::string grid_cell_display_text(const CGridDoc& doc, int s, int row, int col, double* value = nullptr);

// Whether the cell shows as text (text or label cells) rather than as a number.
bool grid_cell_is_textual(const CGridDoc& doc, int s, int row, int col);

}  // namespace jov
