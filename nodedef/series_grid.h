// The series grid of a value node with dimensions: a row vector, a column vector, a matrix or a
// vector given as index intervals, each interval with its own expression. The grid is read from
// the node's values table, edited, and written back in the table's layout: row by row, an
// interval's entry being From;To;Expression with To kept only for the last interval.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace jov {

class CDrawDoc;
struct ModelNode;

inline constexpr int kMaxSeriesRows = 8000;
inline constexpr int kMaxSeriesColumns = 255;

struct SeriesGrid {
    bool matrix = false;
    bool column_vector = false;
    int rows = 1;       // of a plain grid
    int columns = 1;    // data columns shown of a plain grid (a vector has 1)
    int intervals = 0;  // not 0 exactly while the grid holds intervals
    // One row per element or interval. A plain row holds its data columns' texts (cells beyond
    // the shown columns are kept until the grid is stored); an interval row holds From, To and
    // the expression.
    std::vector<std::vector<std::string>> cells;

    int RowCount() const { return intervals ? intervals : rows; }
    int DataColumns() const { return intervals ? 3 : columns; }
    const std::string& Text(int row, int column) const;
    void SetText(int row, int column, const std::string& text);
    // An interval's To cell can be edited only on the last interval.
    bool Editable(int row, int column) const;
    // The text a cell shows: a To cell before the last shows the next From less one when that
    // From is an integer written plainly.
    std::string Shown(int row, int column) const;
};

// The grid of the node's shape and values.
SeriesGrid load_series_grid(const ModelNode& node);
// Writes the grid's shape and texts into the node (a plain grid without any text keeps no
// table); the first cell's database link is cleaned first. Raises "Insufficient memory."
void store_series_grid(CDrawDoc& doc, ModelNode& node, SeriesGrid& grid);

// Row (or interval) and column counts: false, with nothing changed, outside 1..8000 and
// 1..255. Added rows and columns are empty; fewer columns keep the hidden texts.
bool set_series_rows(SeriesGrid& grid, int count);
bool set_series_columns(SeriesGrid& grid, int count);
// Switches between plain rows and intervals, keeping the expressions.
void set_series_intervals(SeriesGrid& grid, bool on);

// The integer a text starts with (blanks, a sign and digits), 0 without digits.
long leading_integer(const std::string& text);

// A value node's change between scalar (0), one (1) and two (2) dimensions, converting its
// sizes and values table. ask is called before values are deleted; false from it leaves the
// node unchanged and returns false.
bool convert_value_dimensions(CDrawDoc& doc, ModelNode& node, int to,
                              const std::function<bool(const std::string&)>& ask);

}  // namespace jov
