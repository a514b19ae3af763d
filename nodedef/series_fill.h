// The fill command of the series grid: a range of cells gets indexed references to an array
// node, counted on from the range's first cell ("Sales" gives Sales[0], Sales[1], ...; "M[1][2]"
// runs over rows and columns), cut to the elements the source node has.
#pragma once

#include <functional>
#include <string>

namespace jov {

class CDrawDoc;
struct SeriesGrid;

// The grid's block selection (data columns, counted from 0), or the focused cell when the
// block is one cell or none.
struct FillRange {
    bool block = false;
    int top = 0, bottom = 0, left = 0, right = 0;  // the block
    int row = 0, column = 0;                       // the focused cell
};

struct FillServices {
    // The element count of a one-dimensional node given by intervals; -1 when it cannot be
    // worked out.
    std::function<int(const std::string& node_identifier)> interval_count;
    std::function<void(const std::string& text)> warn;
    std::function<bool(const std::string& question)> ask_yes_no;
};

// Fills the range of the grid from its first cell; the number of cells written (0 when the
// first cell is empty, the question was declined, or the source has no element left).
int fill_series_range(CDrawDoc& doc, SeriesGrid& grid, const FillRange& range, const FillServices& services);

}  // namespace jov
