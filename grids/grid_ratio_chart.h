// Bubble, X-Y and ratio charts made from the rows of a report grid's sheet: one point per
// usable row, its attributes the sheet's data columns. The chart is a new bubble document of
// the grid's workspace that the caller shows (after its "Format Chart" sheet) or closes. GUI
// thread only; no Qt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jov {

class CBubbleDoc;
class CGridDoc;

// Chart kind words of the grid's commands.
inline constexpr std::uint32_t kGridBubbleChart = 0x0;
inline constexpr std::uint32_t kGridRatioChart = 0x1;
inline constexpr std::uint32_t kGridXYChart = 0x4;

// An attribute's name: the texts of the sheet's fixed rows in that document column, each
// followed by a blank, double blanks made one, the last character dropped.
std::string grid_attribute_name(const CGridDoc& grid, int sheet, int column);

// Adds one point to series `series` per data row of the sheet that is not excluded and has no
// empty data cell: its values are the row's data cells, its label the row's name, codes 0 and
// 1 from the row's key ("a|b"), code 2 the row's index. Colours come from `colours` (one per
// data row, -1: none) when given. `has_data` tells whether a point was added; `has_categories`
// is always false.
void fill_bubble_from_grid(const CGridDoc& grid, CBubbleDoc& chart, int series, int sheet,
                           bool& has_data, bool& has_categories,
                           const std::vector<std::int32_t>* colours = nullptr);

// Makes the chart of kind `kind` (kGridBubbleChart, kGridRatioChart or kGridXYChart) from the
// sheet; it is left in the grid's workspace and returned. Null when the grid belongs to no
// workspace or no row was usable (nothing is left behind then).
CBubbleDoc* build_grid_ratio_chart(CGridDoc& grid, int sheet, std::uint32_t kind);

}  // namespace jov
