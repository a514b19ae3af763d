// The rows' order by up to three key columns: compared with a plain comparator written here
// cell by cell (the cell's text made afresh at every comparison) under std::stable_sort, over
// random grids of numbers, texts, blanks and labels; and a small grid ordered by hand.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "grids/grid_sort.h"
#include "tests/grids/grid_fixture.h"

namespace jov {
namespace {

// The order of the rows as the plain rules give it: two column-label cells by their labels'
// texts, two cells that show no text (or two empty cells) by number with an empty cell lowest,
// any other pair by the texts the cells show. Equal rows keep their order.
std::vector<int> plain_order(const CGridDoc& doc, int sheet, const std::vector<GridSortKey>& keys,
                             std::vector<int> rows) {
    const GridSheet& sh = doc.Sheet(sheet);
    constexpr std::uint32_t kTextual = kCellText | kCellRowLabel | kCellColumnLabel;
    auto value = [&](int r, int col) { return std::bit_cast<double>(sh.values[sh.At(r, col)]); };
    auto label_index = [&](int r, int col) -> long {
        const std::uint32_t f = sh.flags[sh.At(r, col)];
        if (!(f & kCellColumnLabel) || (f & (kCellEmpty | kCellText))) return -1;
        const double v = value(r, col);
        const long k = std::isfinite(v) ? static_cast<long>(v) : -1;
        return k < doc.ColumnLabelCount(sheet, col) ? k : -1;
    };
    auto text = [&](int r, int col) -> std::string {
        const std::uint32_t f = sh.flags[sh.At(r, col)];
        if (f & kCellEmpty) return "";
        if (f & kCellText) return doc.CellTextRef(sheet, r, col);
        const double v = value(r, col);
        if (f & kCellColumnLabel) {
            const long k = std::isfinite(v) ? static_cast<long>(v) : -1;
            return doc.GetColumnLabel(sheet, col, static_cast<int>(k));
        }
        if (f & kCellRowLabel) {
            const int k = std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<int>(v) : -1;
            return doc.GetRowLabel(sheet, r, k);
        }
        return doc.GetCellText(sheet, r, col);
    };
    auto before = [&](int a, int b) {
        const int ra = sh.fixed_rows + a;
        const int rb = sh.fixed_rows + b;
        for (const GridSortKey& k : keys) {
            if (k.column < 0 || k.column >= sh.Cols()) continue;
            const std::uint32_t fa = sh.flags[sh.At(ra, k.column)];
            const std::uint32_t fb = sh.flags[sh.At(rb, k.column)];
            int order;
            const long la = label_index(ra, k.column);
            const long lb = label_index(rb, k.column);
            if (la >= 0 && lb >= 0) {
                const std::string ta = doc.GetColumnLabel(sheet, k.column, static_cast<int>(la));
                const std::string tb = doc.GetColumnLabel(sheet, k.column, static_cast<int>(lb));
                order = ta < tb ? -1 : tb < ta ? 1 : 0;
            } else if (!((fa | fb) & kTextual) || ((fa & kCellEmpty) && (fb & kCellEmpty))) {
                const double inf = std::numeric_limits<double>::infinity();
                const double va = (fa & kCellEmpty) ? -inf : value(ra, k.column);
                const double vb = (fb & kCellEmpty) ? -inf : value(rb, k.column);
                order = va < vb ? -1 : vb < va ? 1 : 0;
            } else {
                const std::string ta = text(ra, k.column);
                const std::string tb = text(rb, k.column);
                order = ta < tb ? -1 : tb < ta ? 1 : 0;
            }
            if (order != 0) return k.descending ? order > 0 : order < 0;
        }
        return false;
    };
    std::stable_sort(rows.begin(), rows.end(), before);
    return rows;
}

// What a random column holds.
enum class Fill { kNumbers, kNumbersWithNaN, kTexts, kLabels, kMixed };

class GridSortTest : public GridFixture {
protected:
    static constexpr int kDataCols = 4;

    // A grid of `rows` data rows below one heading row, a heading column, and kDataCols data
    // columns filled as `fills` say. Values are drawn from few choices so that ties are many.
    CGridDoc& RandomGrid(int rows, const std::array<Fill, kDataCols>& fills, std::mt19937& random) {
        CGridDoc& g = NewGrid();
        g.AddSheet("Data", rows, 1, kDataCols, 1);
        const char* labels[] = {"low", "high", "10", "9", "low", "Mid"};
        for (int c = 1; c <= kDataCols; ++c)
            for (const char* l : labels) g.AppendColumnLabel(0, c, l);
        for (int r = 1; r <= rows; ++r)
            for (const char* l : {"b", "A", "2"}) g.AppendRowLabel(0, r, l);
        const char* texts[] = {"", "10", "9", "9.5", "abc", "Abc", "-1", "zz", "1e3", " 2"};
        const double numbers[] = {0.0, -0.0, 1.0, 2.0, 10.0, 9.5, -1.0, 1e3, -3.25,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        for (int r = 1; r <= rows; ++r) {
            g.SetCellNumber(0, r, 0, r, kCellInteger);
            for (int c = 1; c <= kDataCols; ++c) {
                const Fill fill = fills[static_cast<std::size_t>(c - 1)];
                auto number = [&] {
                    const double v = numbers[pick(std::size(numbers))];
                    g.SetCellNumber(0, r, c, v, pick(2) ? kCellInteger : 0);
                };
                auto label = [&] {
                    // Now and then an index outside the labels, which shows no text.
                    const double k = pick(8) == 0 ? 7.0 : pick(std::size(labels));
                    g.SetCellNumber(0, r, c, k, kCellInteger | kCellColumnLabel);
                };
                auto text = [&] { g.SetCellText(0, r, c, texts[pick(std::size(texts))]); };
                auto row_label = [&] { g.SetCellNumber(0, r, c, pick(4), kCellRowLabel); };
                auto blank = [&] { g.Sheet(0).flags[g.Sheet(0).At(r, c)] = kCellEmpty; };
                const int choice = pick(10);
                switch (fill) {
                case Fill::kNumbers:
                    choice < 2 ? blank() : number();
                    break;
                case Fill::kNumbersWithNaN:
                    if (choice == 0)
                        g.SetCellNumber(0, r, c, std::numeric_limits<double>::quiet_NaN(), 0);
                    else
                        choice < 3 ? blank() : number();
                    break;
                case Fill::kTexts:
                    choice < 2 ? blank() : choice < 6 ? text() : choice < 8 ? label() : row_label();
                    break;
                case Fill::kLabels:
                    choice < 1 ? blank() : label();
                    break;
                case Fill::kMixed:
                    choice < 2   ? blank()
                    : choice < 5 ? number()
                    : choice < 7 ? text()
                    : choice < 9 ? label()
                                 : row_label();
                    break;
                }
            }
        }
        return g;
    }
};

// Random grids, random key lists (ascending and descending, one to three keys, a column outside
// the sheet among them) and random subsets of rows in random order: the sort gives the plain
// comparator's order exactly, also where a column mixing numbers and texts orders some rows in a
// ring.
TEST_F(GridSortTest, OrderIsThePlainComparatorsOrder) {
    const std::array<Fill, kDataCols> layouts[] = {
        {Fill::kNumbers, Fill::kLabels, Fill::kTexts, Fill::kMixed},
        {Fill::kNumbersWithNaN, Fill::kMixed, Fill::kNumbers, Fill::kLabels},
        {Fill::kMixed, Fill::kMixed, Fill::kTexts, Fill::kNumbersWithNaN},
    };
    std::mt19937 random(2024);
    int rounds = 0;
    for (const auto& layout : layouts) {
        for (int rows : {1, 2, 7, 60, 900}) {
            CGridDoc& g = RandomGrid(rows, layout, random);
            for (int trial = 0; trial < 12; ++trial) {
                std::vector<GridSortKey> keys;
                const int count = 1 + static_cast<int>(random() % 3);
                for (int k = 0; k < count; ++k)
                    keys.push_back({1 + static_cast<int>(random() % kDataCols), random() % 2 == 0});
                if (trial == 5) keys.insert(keys.begin(), GridSortKey{kDataCols + 3, true});
                std::vector<int> subset(static_cast<std::size_t>(rows));
                for (int i = 0; i < rows; ++i) subset[static_cast<std::size_t>(i)] = i;
                std::shuffle(subset.begin(), subset.end(), random);
                if (trial % 3 == 2) subset.resize(subset.size() / 2 + 1);
                std::vector<int> sorted = subset;
                sort_grid_rows(g, 0, keys, sorted);
                std::string described;
                for (const GridSortKey& k : keys)
                    described += std::to_string(k.column) + (k.descending ? "d " : "a ");
                ASSERT_EQ(sorted, plain_order(g, 0, keys, subset))
                    << "rows " << rows << ", keys " << described;
                ++rounds;
            }
        }
    }
    EXPECT_EQ(rounds, 3 * 5 * 12);
}

// A small grid ordered by hand: numbers with blanks below them and ties in their first order,
// then a second key breaking the ties, descending.
TEST_F(GridSortTest, NumbersWithBlanksAndTiesByHand) {
    CGridDoc& g = NewGrid();
    g.AddSheet("Data", 6, 1, 2, 0);
    const double first[] = {3, 0, 3, -2, 0, 3};
    const double second[] = {1, 5, 2, 0, 0, 1};
    for (int i = 0; i < 6; ++i) {
        g.SetCellNumber(0, 1 + i, 0, first[i], 0);
        g.SetCellNumber(0, 1 + i, 1, second[i], 0);
    }
    g.Sheet(0).flags[g.Sheet(0).At(1 + 4, 0)] = kCellEmpty;  // row 4's 0 becomes a blank

    std::vector<int> rows = {0, 1, 2, 3, 4, 5};
    const GridSortKey ascending{0, false};
    sort_grid_rows(g, 0, std::span<const GridSortKey>(&ascending, 1), rows);
    EXPECT_EQ(rows, (std::vector<int>{4, 3, 1, 0, 2, 5}));

    rows = {5, 4, 3, 2, 1, 0};
    const GridSortKey descending{0, true};
    sort_grid_rows(g, 0, std::span<const GridSortKey>(&descending, 1), rows);
    EXPECT_EQ(rows, (std::vector<int>{5, 2, 0, 1, 3, 4}));

    rows = {0, 1, 2, 3, 4, 5};
    const GridSortKey both[] = {{0, true}, {1, true}};
    sort_grid_rows(g, 0, both, rows);
    EXPECT_EQ(rows, (std::vector<int>{2, 0, 5, 1, 3, 4}));
}

// Label cells order by their labels' texts (bytes: capitals first, "10" before "9"), and a
// text cell among them by its own text.
TEST_F(GridSortTest, LabelsOrderByTheirTexts) {
    CGridDoc& g = NewGrid();
    g.AddSheet("Data", 5, 1, 1, 0);
    for (const char* l : {"low", "Mid", "9", "10"}) g.AppendColumnLabel(0, 0, l);
    const int label_of_row[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i)
        g.SetCellNumber(0, 1 + i, 0, label_of_row[i], kCellInteger | kCellColumnLabel);
    g.SetCellText(0, 5, 0, "M");
    std::vector<int> rows = {0, 1, 2, 3, 4};
    const GridSortKey key{0, false};
    sort_grid_rows(g, 0, std::span<const GridSortKey>(&key, 1), rows);
    // "10" < "9" < "M" < "Mid" < "low"
    EXPECT_EQ(rows, (std::vector<int>{3, 2, 4, 1, 0}));
}

}  // namespace
}  // namespace jov
