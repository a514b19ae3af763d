/*
 * Fills a range of grid cells with indexed references built from the text of the range's first
 * cell. The work runs in a fixed order: settle the range, split the first cell into a base name
 * and start indexes, cut the range to what the named node holds, ask before overwriting, then
 * write. Nothing in the grid is changed before the writing loop, so each earlier return leaves it
 * as it was.
 */
#include "nodedef/series_fill.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "model/draw_doc.h"
#include "model/records.h"
#include "nodedef/series_grid.h"

namespace jov {

namespace {

constexpr char kNothingToFill[] = "Please specify data to fill.";
constexpr char kOverwrite[] = "Existing data in cells will be overwritten. Continue?";

// Shortens the run first..last to at most n cells; false when n is 0 or less.
bool cut(int first, int& last, int n) {
    if (n <= 0) return false;
    // With first 2, last 9 and n 3 the run becomes 2..4; a run already shorter than n is left
    // alone.
    last = std::min(last, first + n - 1);
    return true;
}

}  // namespace

int fill_series_range(CDrawDoc& doc, SeriesGrid& grid, const FillRange& range, const FillServices& services) {
    const bool matrix = grid.matrix;
    const int last_row = grid.RowCount() - 1;
    // Only the expression of an interval can be filled, so column 2 is used whatever column was
    // selected; a plain vector has its texts in column 0.
    const int expression = grid.intervals ? 2 : 0;
    const int last_column = grid.intervals ? 2 : grid.columns - 1;
    int top, bottom, left, right;
    if (range.block && (range.top != range.bottom || range.left != range.right)) {
        top = range.top;
        bottom = range.bottom;
        left = matrix ? range.left : expression;
        right = matrix ? range.right : expression;
    } else {
        top = range.row;
        bottom = last_row;
        left = matrix ? range.column : expression;
        right = matrix ? last_column : expression;
    }
    if (top < 0 || top > last_row) return 0;
    const std::string pattern = grid.Text(top, left);
    if (pattern.empty()) {
        if (services.warn) services.warn(kNothingToFill);
        return 0;
    }
    const std::size_t open = pattern.find('[');
    const std::string base = pattern.substr(0, open);
    const ModelNode* source = doc.FindNode(base);
    int start_row = 0, start_column = 0;
    bool literal = false;
    bool two = source ? source->dimensions == 2 : matrix;
    if (open != std::string::npos) {
        const std::size_t close = pattern.find(']', open);
        const std::string first = pattern.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        // A "$" inside the first brackets of an interval expression makes the text literal: it is
        // repeated unchanged in each cell, and the source's size does not limit the range.
        if (grid.intervals && first.find('$') != std::string::npos) {
            literal = true;
        } else {
            std::string digits;
            for (char c : first)
                if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
            start_row = digits.empty() ? 0 : std::atoi(digits.c_str());
            const std::size_t last_open = pattern.rfind('[');
            two = last_open != open;
            if (two) start_column = std::max(0, std::atoi(pattern.c_str() + last_open + 1));
        }
    }
    const bool source_column = source && source->rows != 0 && source->columns == 0;
    // A column source takes a fixed second index, so "Sales" gives Sales[0][0], Sales[1][0] and so
    // on.
    const char* format = two ? "[%d][%d]" : (source_column || (!source && grid.column_vector && !matrix) ? "[%d][0]" : "[%d]");
    if (source && !literal) {
        if (source->dimensions == 2) {
            if (!cut(top, bottom, source->rows - start_row) || !cut(left, right, source->columns - start_column)) return 0;
        } else {
            int length = source->rows != 0 ? source->rows : source->columns;
            if (length == 0) length = services.interval_count ? services.interval_count(base) : -1;
            if (length < 0) return 0;
            // A one-dimensional source goes down the first column when the matrix range is exactly
            // as tall as the source is long, and otherwise along the top row, where the start
            // index counts columns.
            if (matrix && bottom - top + 1 == length) {
                right = left;
                if (!cut(top, bottom, length - start_row)) return 0;
            } else if (matrix) {
                bottom = top;
                start_column = start_row;
                if (!cut(left, right, length - start_column)) return 0;
            } else if (!cut(top, bottom, length - start_row)) {
                return 0;
            }
        }
    }
    bool others = false;
    // The first cell is left out because it holds the pattern itself, and the range is already
    // cut, so the question concerns only cells that will be written.
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            if ((r != top || c != left) && !grid.Text(r, c).empty()) others = true;
    if (others && services.ask_yes_no && !services.ask_yes_no(kOverwrite)) return 0;
    const bool single_column = left == right;
    int written = 0;
    char index[64];
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            const int k = r - top, l = c - left;
            std::string text;
            if (literal) {
                text = pattern;
            } else if (two) {
                std::snprintf(index, sizeof index, format, start_row + k, start_column + l);
                text = base + index;
            } else {
                std::snprintf(index, sizeof index, format, single_column ? start_row + k : start_column + l);
                text = base + index;
            }
            grid.SetText(r, c, text);
            ++written;
        }
    return written;
}

}  // namespace jov
