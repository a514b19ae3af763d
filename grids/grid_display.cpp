/*
 * Builds the text a grid cell shows, and on request the number behind it, by testing the cell's
 * flags in a fixed order in which the first match decides: empty, text, label, integer, then other
 * numbers.
 */
#include "grids/grid_display.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/number_display.h"
#include "grids/grid_doc.h"
#include "results/graph_text.h"

namespace jov {

namespace {

// A stored number too large for int, infinite or NaN becomes -1, which the label lookups answer
// with empty text; 2.9 becomes 2.
int label_index(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 2147483647.0) return -1;
    return static_cast<int>(v);
}

}  // namespace

bool grid_cell_is_textual(const CGridDoc& doc, int s, int row, int col) {
    return (doc.CellFlags(s, row, col) & (kCellRowLabel | kCellColumnLabel | kCellText)) != 0;
}

std::string grid_cell_display_text(const CGridDoc& doc, int s, int row, int col, double* value) {
    const std::uint32_t f = doc.CellFlags(s, row, col);
    // Set before the first return so that empty and text cells report NaN.
    if (value) *value = std::numeric_limits<double>::quiet_NaN();
    if (f & kCellEmpty) return {};
    if (f & kCellText) return doc.CellTextRef(s, row, col);
    const double v = doc.CellValue(s, row, col);
    if (f & (kCellRowLabel | kCellColumnLabel)) {
        if (value) *value = v;
        const int k = label_index(v);
        return (f & kCellRowLabel) ? doc.GetRowLabel(s, row, k) : doc.GetColumnLabel(s, col, k);
    }
    const int d = (f & kCellProbability) ? number_display.probability_decimal_places
                                         : number_display.decimal_places;
    const char* format = (f & kCellPercent) ? "%.*lf%%" : "%.*lf";
    if (f & kCellInteger) {
        if (value) *value = v;
        return format_number("%.*lf", 0, v);
    }
    // Percent wins over the document's scale: 0.256 becomes 25.6 and, with one decimal, shows as
    // "25.6%".
    const double m = (f & kCellPercent) ? 100.0 : (f & kCellScaled) ? doc.value_scale : 1.0;
    if (value) *value = m * v;
    if (f & kCellGrouped) return format_number(format, d, (f & kCellPercent) ? 100.0 * v : v);
    char buffer[512];
    if (f & kCellPercent)
        std::snprintf(buffer, sizeof buffer, "%.*f%%", d, m * v);
    else
        std::snprintf(buffer, sizeof buffer, "%.*f", d, m * v);
    return buffer;
}

}  // namespace jov
