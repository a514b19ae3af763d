// The order of a sheet's data rows sorted by up to three columns. Number cells compare by
// value, text and label cells by the text they show; a number compares with a text as the text
// it shows. Empty cells come before every number. Rows that compare equal on every key keep
// their order. GUI thread only; no Qt.
#pragma once

#include <span>
#include <vector>

namespace jov {

class CGridDoc;

struct GridSortKey {
    int column = -1;  // document column (fixed columns first)
    bool descending = false;
};

// Sorts `rows` (data row indexes of sheet `sheet`) by the keys in order; keys with a column
// outside the sheet are ignored.
void sort_grid_rows(const CGridDoc& doc, int sheet, std::span<const GridSortKey> keys,
                    std::vector<int>& rows);

}  // namespace jov
