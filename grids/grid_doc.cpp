/*
 * Holds a grid's sheets with their cells, texts, labels and row states. A cell is one 64-bit word
 * plus flags: the word is either the bits of a double or a tagged index into a text pool shared by
 * the sheets, and the flags decide how it is read. Row and column labels lie in two flat lists,
 * where a label is found by adding up the counts before it, so counts and lists have to change
 * together. AddSheet sizes a sheet's arrays, so it comes before writing to that sheet's cells.
 */
#include "grids/grid_doc.h"

#include <bit>
#include <cstdio>

#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// A text word has its tag in the top 16 bits and its pool index in the low 48; index 5 is stored
// as (kTextTag << 48) | 5.
constexpr std::uint64_t kPayloadMask = (std::uint64_t{1} << 48) - 1;

std::uint64_t tag_of(std::uint64_t word) { return word >> 48; }

std::string format_double(const char* format, double v) {
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, v);
    if (n < 0) return {};
    // snprintf returns the full length even when it cuts the text, so up to 511 characters come
    // from the buffer and longer results are formatted again at full size.
    if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, v);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A double truncated toward zero as an int, held within the int range.
int truncated(double v) {
    // NaN is the one value unequal to itself and gives 0. The limits are tested before the cast,
    // which is undefined outside the int range; -3.7 gives -3.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

}  // namespace

CGridDoc::CGridDoc() {
    category_bytes.assign(4, 0);
    ClearContent();
}

CGridDoc::~CGridDoc() {
    // The database forgets the grid it would close; a callback for another grid stays.
    if (endpoint_database && endpoint_database->release_user_data == this) {
        endpoint_database->release_callback = nullptr;
        endpoint_database->release_user_data = nullptr;
    }
}

void CGridDoc::Touch() { change_time = stored_now(); }

int CGridDoc::CountShownRows(int s) const {
    const GridSheet& sh = Sheet(s);
    int n = 0;
    for (std::int32_t i = 0; i < sh.data_rows; ++i) {
        const std::int32_t state = sh.row_states[static_cast<std::size_t>(sh.fixed_rows + i)];
        if (state != kRowHidden && state != kRowExcluded) ++n;
    }
    return n;
}

int CGridDoc::GetSourceRow(int s, int i) const {
    const GridSheet& sh = Sheet(s);
    // A sheet's order list applies to either rows or columns, as the kGridKindColumnOrder bit
    // says, so this method and GetSourceCol never both use it. An index past the list maps to
    // itself.
    if (has_order && !(kind & kGridKindColumnOrder) && static_cast<std::size_t>(i) < sh.order.size())
        return sh.order[static_cast<std::size_t>(i)];
    return i;
}

int CGridDoc::GetSourceCol(int s, int j) const {
    const GridSheet& sh = Sheet(s);
    if (has_order && (kind & kGridKindColumnOrder) && static_cast<std::size_t>(j) < sh.order.size())
        return sh.order[static_cast<std::size_t>(j)];
    return j;
}

// Counts the labels stored before this row or column: those of earlier sheets, then those of lower
// indexes in sheet s. With row counts {2, 0} in sheet 0 and {1, 3} in sheet 1, row 1 of sheet 1
// starts at 2 + 0 + 1 = 3. Negative counts add nothing.
std::size_t CGridDoc::LabelOffset(bool rows, int s, int index) const {
    std::size_t offset = 0;
    for (int k = 0; k <= s; ++k) {
        const GridSheet& sh = Sheet(k);
        const std::vector<std::int32_t>& counts = rows ? sh.row_label_counts : sh.col_label_counts;
        const std::size_t end = k < s ? counts.size() : static_cast<std::size_t>(index);
        for (std::size_t i = 0; i < end && i < counts.size(); ++i)
            offset += static_cast<std::size_t>(counts[i] > 0 ? counts[i] : 0);
    }
    return offset;
}

int CGridDoc::RowLabelCount(int s, int row) const {
    const auto& counts = Sheet(s).row_label_counts;
    return static_cast<std::size_t>(row) < counts.size() ? counts[static_cast<std::size_t>(row)] : 0;
}

int CGridDoc::ColumnLabelCount(int s, int col) const {
    const auto& counts = Sheet(s).col_label_counts;
    return static_cast<std::size_t>(col) < counts.size() ? counts[static_cast<std::size_t>(col)] : 0;
}

std::string CGridDoc::GetRowLabel(int s, int row, int k) const {
    if (k < 0 || k >= RowLabelCount(s, row)) return {};
    const std::size_t at = LabelOffset(true, s, row) + static_cast<std::size_t>(k);
    return at < row_labels.size() ? row_labels[at] : std::string();
}

std::string CGridDoc::GetColumnLabel(int s, int col, int k) const {
    if (k < 0 || k >= ColumnLabelCount(s, col)) return {};
    const std::size_t at = LabelOffset(false, s, col) + static_cast<std::size_t>(k);
    return at < col_labels.size() ? col_labels[at] : std::string();
}

void CGridDoc::AppendColumnLabel(int s, int col, const std::string& label) {
    GridSheet& sh = Sheet(s);
    if (sh.col_label_counts.empty()) sh.col_label_counts.assign(static_cast<std::size_t>(sh.Cols()), 0);
    has_col_labels = true;
    // has_col_labels speaks for the whole document, and AddSheet gives counts to new sheets once
    // it is set, so sheets already there get zeroed counts now.
    for (GridSheet& other : sheets)
        if (other.col_label_counts.empty()) other.col_label_counts.assign(static_cast<std::size_t>(other.Cols()), 0);
    // The new label goes behind the column's last one and pushes those of later columns and sheets
    // up by one. The position is taken before the count grows; afterwards it would be one too far.
    const std::size_t at = LabelOffset(false, s, col) + static_cast<std::size_t>(ColumnLabelCount(s, col));
    col_labels.insert(col_labels.begin() + static_cast<std::ptrdiff_t>(at), label);
    ++sh.col_label_counts[static_cast<std::size_t>(col)];
}

void CGridDoc::AppendRowLabel(int s, int row, const std::string& label) {
    has_row_labels = true;
    for (GridSheet& other : sheets)
        if (other.row_label_counts.empty()) other.row_label_counts.assign(static_cast<std::size_t>(other.Rows()), 0);
    // As with column labels, the position is worked out before the row's count grows.
    const std::size_t at = LabelOffset(true, s, row) + static_cast<std::size_t>(RowLabelCount(s, row));
    row_labels.insert(row_labels.begin() + static_cast<std::ptrdiff_t>(at), label);
    ++Sheet(s).row_label_counts[static_cast<std::size_t>(row)];
}

double CGridDoc::CellValue(int s, int row, int col) const {
    // For a text cell these bits are a tagged pool index, not a number, so test the flags before
    // using the result.
    return std::bit_cast<double>(Sheet(s).values[Sheet(s).At(row, col)]);
}

const std::string& CGridDoc::CellTextRef(int s, int row, int col) const {
    const std::uint64_t word = Sheet(s).values[Sheet(s).At(row, col)];
    // Flag, tag and index must all agree; otherwise the reference returned is to the shared empty
    // string.
    if (!(CellFlags(s, row, col) & kCellText)) return empty_;
    const std::uint64_t tag = tag_of(word);
    if (tag != kTextTag && tag != kOlderTextTag) return empty_;
    const std::uint64_t index = word & kPayloadMask;
    return index < texts_.size() ? texts_[index] : empty_;
}

std::string CGridDoc::GetCellText(int s, int row, int col, const char* format, int* number) const {
    const std::uint32_t f = CellFlags(s, row, col);
    if (f & kCellEmpty) return {};
    if (f & kCellText) return CellTextRef(s, row, col);
    const double v = CellValue(s, row, col);
    // An integer cell hands its value back through number and leaves the text empty, whatever the
    // format; SetCell takes the same pair to write an integer.
    if (number && (f & kCellInteger)) {
        *number = truncated(v);
        return {};
    }
    if (format && *format) return format_double(format, v);
    if (f & kCellInteger) return std::to_string(truncated(v));
    return format_double("%lf", v);
}

std::string CGridDoc::CleanCellText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (c == '\r' || c == '\n') {
            out += ' ';
        } else {
            out += c;
        }
    }
    if (out.size() > kMaxCellText) {
        out.resize(kCellTextCut);
        out += "...";
    }
    return out;
}

std::uint64_t CGridDoc::PoolText(const std::string& text) {
    // Cells keep the slot number, so texts are only added at the end and existing slots stay where
    // they are.
    texts_.push_back(text);
    return (kTextTag << 48) | static_cast<std::uint64_t>(texts_.size() - 1);
}

void CGridDoc::SetCellText(int s, int row, int col, const std::string& text) {
    GridSheet& sh = Sheet(s);
    const std::size_t at = sh.At(row, col);
    const std::uint64_t old = sh.values[at];
    const std::uint64_t tag = tag_of(old);
    // The old text goes back to the pool, which keeps its slot until the document goes.
    if ((tag == kTextTag || tag == kOlderTextTag) && (old & kPayloadMask) < texts_.size())
        std::string().swap(texts_[old & kPayloadMask]);
    sh.values[at] = PoolText(CleanCellText(text));
    sh.flags[at] = (sh.flags[at] & ~kCellEmpty) | kCellText;
}

void CGridDoc::SetCell(int s, int row, int col, const std::string& text, const int* number) {
    // Text wins over a number, and with neither given the cell becomes a text cell holding an
    // empty string, not an empty cell.
    if (!text.empty() || !number) {
        SetCellText(s, row, col, text);
        return;
    }
    GridSheet& sh = Sheet(s);
    const std::size_t at = sh.At(row, col);
    sh.flags[at] = (sh.flags[at] & ~kCellEmpty) | kCellInteger;
    sh.values[at] = std::bit_cast<std::uint64_t>(static_cast<double>(*number));
}

void CGridDoc::SetCellNumber(int s, int row, int col, double value, std::uint32_t flags) {
    GridSheet& sh = Sheet(s);
    const std::size_t at = sh.At(row, col);
    // Replaces the old flags instead of adding to them, so a percent or scaled cell needs its bits
    // passed each time.
    sh.flags[at] = flags & ~(kCellEmpty | kCellText);
    sh.values[at] = std::bit_cast<std::uint64_t>(value);
}

void CGridDoc::BlankHeaderCells(bool corner_only) {
    for (GridSheet& sh : sheets)
        for (std::int32_t r = 0; r < sh.Rows(); ++r)
            for (std::int32_t c = 0; c < sh.Cols(); ++c) {
                const bool fixed_row = r < sh.fixed_rows;
                const bool fixed_col = c < sh.fixed_cols;
                // With 2 fixed rows and 1 fixed column, corner_only marks 2 cells per sheet,
                // otherwise both rows and the whole first column. The stored values stay; only the
                // flag changes.
                if (corner_only ? (fixed_row && fixed_col) : (fixed_row || fixed_col))
                    sh.flags[sh.At(r, c)] |= kCellEmpty;
            }
}

void CGridDoc::Setup(std::uint32_t flags, std::int32_t kind_word, const std::string& proposed,
                     std::int32_t model_key, std::int32_t portfolio) {
    doc_flags = flags;
    kind = kind_word;
    // The title is made unique among the other documents: the grid's own title does not count.
    title.clear();
    title = workspace ? workspace->GetDefaultSubDocName(this, proposed, false) : proposed;
    if (model_key != 0) main_model_key = model_key;
    if (portfolio != 0) portfolio_key = portfolio;
    Touch();
}

GridSheet& CGridDoc::AddSheet(const std::string& name, int data_rows, int fixed_rows, int data_cols,
                              int fixed_cols) {
    GridSheet sh;
    sh.name = name;
    sh.data_rows = data_rows;
    sh.fixed_rows = fixed_rows;
    sh.data_cols = data_cols;
    sh.fixed_cols = fixed_cols;
    const std::size_t cells = static_cast<std::size_t>(sh.Rows()) * static_cast<std::size_t>(sh.Cols());
    // Zero flags and zero bits make each new cell the number 0.0, not an empty cell, so blanks
    // have to be marked kCellEmpty.
    sh.flags.assign(cells, 0);
    sh.values.assign(cells, 0);
    sh.row_states.assign(static_cast<std::size_t>(sh.Rows()), kRowShown);
    sh.col_widths.assign(static_cast<std::size_t>(sh.Cols()), 0);
    if (has_row_labels) sh.row_label_counts.assign(static_cast<std::size_t>(sh.Rows()), 0);
    if (has_col_labels) sh.col_label_counts.assign(static_cast<std::size_t>(sh.Cols()), 0);
    sheets.push_back(std::move(sh));
    return sheets.back();
}

void CGridDoc::CopyFrom(const CGridDoc& source) {
    // This empties the document first, so source must be another grid: copying from itself would
    // lose the sheets. It also puts current_sheet back to 0.
    ClearContent();
    // The copied cells hold indexes into this pool, so sheets and pool have to come from the same
    // source.
    texts_ = source.texts_;
    sheets = source.sheets;
    doc_flags = source.doc_flags;
    kind = source.kind;
    title = source.title;
    main_model_key = source.main_model_key;
    portfolio_key = source.portfolio_key;
    row_labels = source.row_labels;
    col_labels = source.col_labels;
    has_row_labels = source.has_row_labels;
    has_col_labels = source.has_col_labels;
    has_sort = source.has_sort;
    has_order = source.has_order;
    if (!has_sort)
        for (GridSheet& sh : sheets) sh.sort_cols = sh.sort_dirs = {-1, -1, -1};
    row_keys = source.row_keys;
    // Both grids now refer to one database. Its release callback isn't changed here, and the
    // destructor clears it only if it names the grid being destroyed.
    endpoint_database = source.endpoint_database;
    displayed_projects = source.displayed_projects;
    category_bytes = source.category_bytes;
    category_count = source.category_count;
    value_scale = source.value_scale;
    key = stored_now();
    Touch();
}

// Leaves title, document flags, keys and the text pool alone; with the sheets gone no cell refers
// to the old slots, and later texts are added behind them.
void CGridDoc::ClearContent() {
    sheets.clear();
    row_labels.clear();
    col_labels.clear();
    row_keys.clear();
    has_row_labels = has_col_labels = has_sort = has_order = false;
    endpoint_database = nullptr;
    current_sheet = 0;
    displayed_projects.clear();
    category_bytes.assign(4, 0);
    category_count = -1;
}

}  // namespace jov
