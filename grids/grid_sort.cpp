#include "grids/grid_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "grids/grid_doc.h"

namespace jov {

namespace {

constexpr std::uint32_t kTextual = kCellText | kCellRowLabel | kCellColumnLabel;
constexpr double kEmpty = -std::numeric_limits<double>::infinity();

// One key's cells, read once before the sort, in the order of the rows being sorted.
//
// Two cells compare as follows: two column-label cells by their labels' places among the
// column's labels sorted by text; two cells neither of which shows text (or two empty cells) by
// number, an empty cell below every number; any other pair by the texts the cells show. Where a
// column mixes numbers with texts those rules need not agree with each other, so such a column
// keeps every cell's category, number and text and the sort asks the same questions of them.
// Where a column holds numbers only (no NaN), or texts only, one number per cell orders it
// wholly, and the rows are sorted by that number.
struct KeyColumn {
    int column = -1;
    bool descending = false;
    std::vector<std::string> labels;  // the column's labels, for label cells
    std::vector<int> rank;            // each label's place among the labels sorted by text

    enum class Kind { kNumbers, kTexts, kMixed };
    Kind kind = Kind::kNumbers;
    // kNumbers and kTexts: each row's place in the column's total order, smallest first.
    std::vector<std::uint64_t> order;
    // kMixed: per row whether the cell is empty and whether it shows text, its label rank (-1
    // when it is no label cell), its number (empty: below every number) and its text's place
    // among the column's texts.
    std::vector<std::uint8_t> empty;
    std::vector<std::uint8_t> textual;
    std::vector<int> label_rank;
    std::vector<double> number;
    std::vector<std::uint32_t> text_place;
};

// A code whose unsigned order is the numeric order of doubles that are not NaN; 0 and -0 share
// one code, as they compare equal.
std::uint64_t number_code(double v) {
    if (v == 0.0) v = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The place of each text among the distinct texts, in byte order.
std::vector<std::uint32_t> text_places(const std::vector<std::string>& texts) {
    std::vector<std::uint32_t> by_text(texts.size());
    for (std::size_t i = 0; i < by_text.size(); ++i) by_text[i] = static_cast<std::uint32_t>(i);
    std::sort(by_text.begin(), by_text.end(),
              [&](std::uint32_t x, std::uint32_t y) { return texts[x] < texts[y]; });
    std::vector<std::uint32_t> place(texts.size());
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < by_text.size(); ++i) {
        if (i > 0 && texts[by_text[i]] != texts[by_text[i - 1]]) ++next;
        place[by_text[i]] = next;
    }
    return place;
}

class KeyReader {
public:
    KeyReader(const CGridDoc& doc, int sheet) : doc_(doc), sheet_(sheet), sh_(doc.Sheet(sheet)) {}

    // What the column's cells at the rows hold.
    KeyColumn::Kind KindOf(int column, const std::vector<int>& rows) const {
        bool textual = false;
        bool numbers = false;  // a non-empty cell that shows no text
        bool nan = false;
        for (const int row : rows) {
            const std::size_t at = sh_.At(sh_.fixed_rows + row, column);
            const std::uint32_t f = sh_.flags[at];
            if (f & kTextual) {
                textual = true;
            } else if (!(f & kCellEmpty)) {
                numbers = true;
                if (std::isnan(std::bit_cast<double>(sh_.values[at]))) nan = true;
            }
        }
        return !textual && !nan ? KeyColumn::Kind::kNumbers
               : !numbers       ? KeyColumn::Kind::kTexts
                                : KeyColumn::Kind::kMixed;
    }

    // The order code of the cell of a numbers column at `row`.
    std::uint64_t NumberCode(int column, int row) const {
        const std::size_t at = sh_.At(sh_.fixed_rows + row, column);
        return number_code((sh_.flags[at] & kCellEmpty) ? kEmpty
                                                        : std::bit_cast<double>(sh_.values[at]));
    }

    KeyColumn Read(const GridSortKey& k, const std::vector<int>& rows) const {
        KeyColumn c;
        c.column = k.column;
        c.descending = k.descending;
        ReadLabels(c);
        const std::size_t n = rows.size();
        c.kind = KindOf(c.column, rows);
        if (c.kind == KeyColumn::Kind::kNumbers) {
            c.order.resize(n);
            for (std::size_t i = 0; i < n; ++i) c.order[i] = NumberCode(c.column, rows[i]);
            return c;
        }
        // The texts the cells show: a label cell names one of the column's labels, which come
        // first; every other cell adds its text.
        std::vector<std::string> texts = c.labels;
        std::vector<std::size_t> text_of_row(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int r = sh_.fixed_rows + rows[i];
            const std::size_t label = LabelIndex(c, r);
            if (label < c.labels.size()) {
                text_of_row[i] = label;
            } else {
                text_of_row[i] = texts.size();
                texts.push_back(TextOf(c, r));
            }
        }
        const std::vector<std::uint32_t> place = text_places(texts);
        if (c.kind == KeyColumn::Kind::kTexts) {
            c.order.resize(n);
            for (std::size_t i = 0; i < n; ++i) c.order[i] = place[text_of_row[i]];
            return c;
        }
        c.text_place.resize(n);
        for (std::size_t i = 0; i < n; ++i) c.text_place[i] = place[text_of_row[i]];
        c.empty.resize(n);
        c.textual.resize(n);
        c.label_rank.resize(n);
        c.number.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = sh_.At(sh_.fixed_rows + rows[i], c.column);
            const std::uint32_t f = sh_.flags[at];
            const double v = std::bit_cast<double>(sh_.values[at]);
            c.empty[i] = (f & kCellEmpty) ? 1 : 0;
            c.textual[i] = (f & kTextual) ? 1 : 0;
            c.number[i] = (f & kCellEmpty) ? kEmpty : v;
            const std::size_t label = text_of_row[i];
            c.label_rank[i] = label < c.labels.size() ? c.rank[label] : -1;
        }
        return c;
    }

private:
    void ReadLabels(KeyColumn& c) const {
        for (int i = 0; i < doc_.ColumnLabelCount(sheet_, c.column); ++i)
            c.labels.push_back(doc_.GetColumnLabel(sheet_, c.column, i));
        std::vector<std::uint32_t> place = text_places(c.labels);
        c.rank.assign(place.begin(), place.end());
    }

    // The index of the column label a label cell shows, or the label count for any other cell
    // (and for a label cell whose index lies outside the labels); r counts the fixed rows.
    std::size_t LabelIndex(const KeyColumn& c, int r) const {
        const std::size_t at = sh_.At(r, c.column);
        const std::uint32_t f = sh_.flags[at];
        if (!(f & kCellColumnLabel) || (f & (kCellEmpty | kCellText))) return c.labels.size();
        const double v = std::bit_cast<double>(sh_.values[at]);
        const long k = std::isfinite(v) ? static_cast<long>(v) : -1;
        return k >= 0 && k < static_cast<long>(c.labels.size()) ? static_cast<std::size_t>(k)
                                                                 : c.labels.size();
    }

    // The text a cell shows (labels resolved); r counts the fixed rows.
    std::string TextOf(const KeyColumn& c, int r) const {
        const std::size_t at = sh_.At(r, c.column);
        const std::uint32_t f = sh_.flags[at];
        if (f & kCellEmpty) return {};
        if (f & kCellText) return doc_.CellTextRef(sheet_, r, c.column);
        const double v = std::bit_cast<double>(sh_.values[at]);
        if (f & kCellColumnLabel) {
            const long k = std::isfinite(v) ? static_cast<long>(v) : -1;
            return k >= 0 && k < static_cast<long>(c.labels.size())
                       ? c.labels[static_cast<std::size_t>(k)]
                       : std::string();
        }
        if (f & kCellRowLabel) {
            const int k = std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<int>(v) : -1;
            return doc_.GetRowLabel(sheet_, r, k);
        }
        return doc_.GetCellText(sheet_, r, c.column);
    }

    const CGridDoc& doc_;
    const int sheet_;
    const GridSheet& sh_;
};

int sign_of(auto a, auto b) { return a > b ? 1 : a < b ? -1 : 0; }

// -1, 0 or 1 as row i of a mixed column comes before, with or after row j.
int compare_mixed(const KeyColumn& c, std::size_t i, std::size_t j) {
    const int ka = c.label_rank[i];
    const int kb = c.label_rank[j];
    if (ka >= 0 && kb >= 0) return sign_of(ka, kb);
    if (!(c.textual[i] | c.textual[j]) || (c.empty[i] && c.empty[j]))
        return sign_of(c.number[i], c.number[j]);
    return sign_of(c.text_place[i], c.text_place[j]);
}

}  // namespace

void sort_grid_rows(const CGridDoc& doc, int sheet, std::span<const GridSortKey> keys,
                    std::vector<int>& rows) {
    const GridSheet& sh = doc.Sheet(sheet);
    const KeyReader reader(doc, sheet);
    const std::size_t n = rows.size();
    // One key on a column of numbers: the rows are sorted by (code, position) pairs made
    // straight from the cells, and the pairs then carry the rows back.
    std::vector<const GridSortKey*> valid;
    for (const GridSortKey& k : keys)
        if (k.column >= 0 && k.column < sh.Cols()) valid.push_back(&k);
    if (valid.size() == 1 && reader.KindOf(valid[0]->column, rows) == KeyColumn::Kind::kNumbers) {
        const int column = valid[0]->column;
        const std::uint64_t flip = valid[0]->descending ? ~std::uint64_t{0} : 0;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
        entries.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            entries.emplace_back(reader.NumberCode(column, rows[i]) ^ flip,
                                 static_cast<std::uint32_t>(i));
        std::sort(entries.begin(), entries.end());
        for (auto& e : entries) e.second = static_cast<std::uint32_t>(rows[e.second]);
        for (std::size_t i = 0; i < n; ++i) rows[i] = static_cast<int>(entries[i].second);
        return;
    }
    std::vector<KeyColumn> columns;
    for (const GridSortKey& k : keys) {
        if (k.column < 0 || k.column >= sh.Cols()) continue;
        columns.push_back(reader.Read(k, rows));
    }
    if (columns.empty()) return;
    const bool ordered = std::all_of(columns.begin(), columns.end(), [](const KeyColumn& c) {
        return c.kind != KeyColumn::Kind::kMixed;
    });
    std::vector<int> sorted(n);
    if (ordered && columns.size() == 1) {
        // Every pair of rows compares one way: an unstable sort of (code, position) gives the
        // stable order.
        const KeyColumn& c = columns.front();
        const std::uint64_t flip = c.descending ? ~std::uint64_t{0} : 0;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> entries(n);
        for (std::size_t i = 0; i < n; ++i)
            entries[i] = {c.order[i] ^ flip, static_cast<std::uint32_t>(i)};
        std::sort(entries.begin(), entries.end());
        for (std::size_t i = 0; i < n; ++i) sorted[i] = rows[entries[i].second];
    } else if (ordered) {
        std::vector<std::uint32_t> at(n);
        for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<std::uint32_t>(i);
        std::sort(at.begin(), at.end(), [&](std::uint32_t a, std::uint32_t b) {
            for (const KeyColumn& c : columns) {
                if (c.order[a] == c.order[b]) continue;
                return (c.order[a] < c.order[b]) != c.descending;
            }
            return a < b;
        });
        for (std::size_t i = 0; i < n; ++i) sorted[i] = rows[at[i]];
    } else {
        // A mixed column may order three rows in a ring: the stable sort is asked exactly the
        // questions of the rows it would ask of the cells, so the order is the same.
        std::vector<int> at(n);
        for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<int>(i);
        std::stable_sort(at.begin(), at.end(), [&](int a, int b) {
            const auto i = static_cast<std::size_t>(a);
            const auto j = static_cast<std::size_t>(b);
            for (const KeyColumn& c : columns) {
                int order;
                if (c.kind == KeyColumn::Kind::kMixed)
                    order = compare_mixed(c, i, j);
                else
                    order = sign_of(c.order[i], c.order[j]);
                if (order != 0) return c.descending ? order > 0 : order < 0;
            }
            return false;
        });
        for (std::size_t i = 0; i < n; ++i) sorted[i] = rows[static_cast<std::size_t>(at[i])];
    }
    rows = std::move(sorted);
}

}  // namespace jov
