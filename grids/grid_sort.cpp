#include "grids/grid_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "grids/grid_doc.h"

namespace jov {

namespace {

// One key's view of the cells of its column: the number of each row, or the text it shows.
struct KeyColumn {
    int column;
    bool descending;
    std::vector<std::string> labels;  // the column's labels, for label cells
    std::vector<int> rank;            // each label's place among the labels sorted by text
};

}  // namespace

void sort_grid_rows(const CGridDoc& doc, int sheet, std::span<const GridSortKey> keys,
                    std::vector<int>& rows) {
    const GridSheet& sh = doc.Sheet(sheet);
    std::vector<KeyColumn> columns;
    for (const GridSortKey& k : keys) {
        if (k.column < 0 || k.column >= sh.Cols()) continue;
        KeyColumn c{k.column, k.descending, {}, {}};
        for (int i = 0; i < doc.ColumnLabelCount(sheet, k.column); ++i)
            c.labels.push_back(doc.GetColumnLabel(sheet, k.column, i));
        std::vector<int> by_text(c.labels.size());
        for (std::size_t i = 0; i < by_text.size(); ++i) by_text[i] = static_cast<int>(i);
        std::stable_sort(by_text.begin(), by_text.end(), [&](int x, int y) {
            return c.labels[static_cast<std::size_t>(x)] < c.labels[static_cast<std::size_t>(y)];
        });
        c.rank.resize(by_text.size());
        for (std::size_t i = 0; i < by_text.size(); ++i) {
            // Equal texts share a rank.
            const bool same = i > 0 && c.labels[static_cast<std::size_t>(by_text[i])] ==
                                           c.labels[static_cast<std::size_t>(by_text[i - 1])];
            c.rank[static_cast<std::size_t>(by_text[i])] =
                same ? c.rank[static_cast<std::size_t>(by_text[i - 1])] : static_cast<int>(i);
        }
        columns.push_back(std::move(c));
    }
    if (columns.empty()) return;
    const int fixed = sh.fixed_rows;
    constexpr double kEmpty = -std::numeric_limits<double>::infinity();
    // The text a cell shows (labels resolved), for cells that are not plain numbers.
    auto text_of = [&](const KeyColumn& c, int r) -> std::string {
        const std::uint32_t f = sh.flags[sh.At(r, c.column)];
        if (f & kCellEmpty) return {};
        if (f & kCellText) return doc.CellTextRef(sheet, r, c.column);
        const double v = std::bit_cast<double>(sh.values[sh.At(r, c.column)]);
        if (f & kCellColumnLabel) {
            const long k = std::isfinite(v) ? static_cast<long>(v) : -1;
            return k >= 0 && k < static_cast<long>(c.labels.size()) ? c.labels[static_cast<std::size_t>(k)] : std::string();
        }
        if (f & kCellRowLabel) {
            const int k = std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<int>(v) : -1;
            return doc.GetRowLabel(sheet, r, k);
        }
        return doc.GetCellText(sheet, r, c.column);
    };
    auto compare = [&](int a, int b) {
        const int ra = fixed + a;
        const int rb = fixed + b;
        for (const KeyColumn& c : columns) {
            const std::uint32_t fa = sh.flags[sh.At(ra, c.column)];
            const std::uint32_t fb = sh.flags[sh.At(rb, c.column)];
            constexpr std::uint32_t kTextual = kCellText | kCellRowLabel | kCellColumnLabel;
            int order = 0;
            const auto label_rank = [&](std::uint32_t f, int r) {
                if (!(f & kCellColumnLabel) || (f & (kCellEmpty | kCellText))) return -1;
                const double v = std::bit_cast<double>(sh.values[sh.At(r, c.column)]);
                const long k = std::isfinite(v) ? static_cast<long>(v) : -1;
                return k >= 0 && k < static_cast<long>(c.rank.size()) ? c.rank[static_cast<std::size_t>(k)] : -1;
            };
            const int ka = label_rank(fa, ra);
            const int kb = label_rank(fb, rb);
            if (ka >= 0 && kb >= 0) {
                order = ka > kb ? 1 : ka < kb ? -1 : 0;
            } else if (!((fa | fb) & kTextual) || ((fa & kCellEmpty) && (fb & kCellEmpty))) {
                const double va = (fa & kCellEmpty) ? kEmpty : std::bit_cast<double>(sh.values[sh.At(ra, c.column)]);
                const double vb = (fb & kCellEmpty) ? kEmpty : std::bit_cast<double>(sh.values[sh.At(rb, c.column)]);
                order = va > vb ? 1 : va < vb ? -1 : 0;
            } else {
                order = text_of(c, ra).compare(text_of(c, rb));
                order = order > 0 ? 1 : order < 0 ? -1 : 0;
            }
            if (order != 0) return c.descending ? order > 0 : order < 0;
        }
        return false;
    };
    std::stable_sort(rows.begin(), rows.end(), compare);
}

}  // namespace jov
