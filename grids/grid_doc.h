// The grid document (`CGridDoc`): the result document that holds tables. Reports and the
// endpoint databases a run recorded are both grids: one or more sheets, each a rectangle of
// cells with its fixed (heading) rows at the top and fixed columns at the left. A cell is a
// flags word and an 8-byte value word holding a double or a tagged reference to a text of the
// document's own text pool; texts are released only all at once. The document also keeps per
// sheet the row states (shown, hidden, excluded), column widths, sort keys, row order and
// filter text, and is stored in the workspace file as one block (grid_storage.cpp).
// GUI thread only; no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "portfolio/portfolio.h"
#include "results/grid_doc_options.h"
#include "workspace/subdoc.h"

namespace jov {

struct EndpointDatabase;

// Document flags.
inline constexpr std::uint32_t kGridResultsGrid = 0x1;
inline constexpr std::uint32_t kGridInputSummary = 0x2;
inline constexpr std::uint32_t kGridEndpointDatabase = 0x4;
inline constexpr std::uint32_t kGridCurrentEndpoints = 0x8;
inline constexpr std::uint32_t kGridReconnected = 0x10;
inline constexpr std::uint32_t kGridUpdatable = 0x20;
inline constexpr std::uint32_t kGridTotalsRow = 0x40;
inline constexpr std::uint32_t kGridProjectIdColumn = 0x80;

// Kind word: the order table permutes data columns rather than rows.
inline constexpr std::int32_t kGridKindColumnOrder = 0x1;

// Cell flags.
inline constexpr std::uint32_t kCellEmpty = 0x1;
inline constexpr std::uint32_t kCellProbability = 0x2;
inline constexpr std::uint32_t kCellGrouped = 0x4;
inline constexpr std::uint32_t kCellRight = 0x40;
inline constexpr std::uint32_t kCellCentred = 0x80;
inline constexpr std::uint32_t kCellLeft = 0x100;
inline constexpr std::uint32_t kCellInteger = 0x1000;
inline constexpr std::uint32_t kCellRowLabel = 0x2000;
inline constexpr std::uint32_t kCellColumnLabel = 0x4000;
inline constexpr std::uint32_t kCellText = 0x8000;
inline constexpr std::uint32_t kCellScaled = 0x10000;
inline constexpr std::uint32_t kCellPercent = 0x20000;

// Row states.
inline constexpr std::int32_t kRowShown = 0;
inline constexpr std::int32_t kRowHidden = -1;
inline constexpr std::int32_t kRowExcluded = -32767;

// Longest cell text; a longer one keeps its first kCellTextCut characters and "...".
inline constexpr std::size_t kMaxCellText = 4095;
inline constexpr std::size_t kCellTextCut = 4092;

// Value words of text cells carry this tag in their top 16 bits (-3); -2 is an older text tag.
inline constexpr std::uint64_t kTextTag = 0xFFFD;
inline constexpr std::uint64_t kOlderTextTag = 0xFFFE;

struct GridSheet {
    std::string name;
    std::int32_t data_rows = 0;
    std::int32_t fixed_rows = 0;
    std::int32_t data_cols = 0;
    std::int32_t fixed_cols = 0;
    // Row-major, (fixed + data rows) x (fixed + data columns).
    std::vector<std::uint32_t> flags;
    std::vector<std::uint64_t> values;
    std::vector<std::int32_t> row_states;   // one per row
    std::vector<std::int32_t> col_widths;   // one per column: > 0 width, < 0 hidden, 0 unset
    std::vector<std::int32_t> row_label_counts;  // empty while the document has none
    std::vector<std::int32_t> col_label_counts;
    std::array<std::int32_t, 3> sort_cols{-1, -1, -1};
    std::array<std::int32_t, 3> sort_dirs{-1, -1, -1};
    std::vector<std::int32_t> order;  // empty while the document has none
    std::string filter;

    std::int32_t Rows() const { return fixed_rows + data_rows; }
    std::int32_t Cols() const { return fixed_cols + data_cols; }
    std::size_t At(std::int32_t row, std::int32_t col) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(Cols()) +
               static_cast<std::size_t>(col);
    }
};

class CGridDoc : public CJovOutputDoc {
public:
    CGridDoc();
    ~CGridDoc() override;

    // Stored form (grid_storage.cpp).
    void Serialize(Archive& ar) override;
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;
    int GetSheetCount() const override { return static_cast<int>(sheets.size()); }

    int GetDataRows(int s) const { return sheets[static_cast<std::size_t>(s)].data_rows; }
    int GetDataCols(int s) const { return sheets[static_cast<std::size_t>(s)].data_cols; }
    int GetFixedRows(int s) const { return sheets[static_cast<std::size_t>(s)].fixed_rows; }
    int GetFixedCols(int s) const { return sheets[static_cast<std::size_t>(s)].fixed_cols; }
    GridSheet& Sheet(int s) { return sheets[static_cast<std::size_t>(s)]; }
    const GridSheet& Sheet(int s) const { return sheets[static_cast<std::size_t>(s)]; }
    // Data rows neither hidden nor excluded.
    int CountShownRows(int s) const;
    int GetSourceRow(int s, int i) const;
    int GetSourceCol(int s, int j) const;
    // Label k of a row's (column's) label list, the row counted with the fixed rows; "" when
    // k lies outside the list.
    std::string GetRowLabel(int s, int row, int k) const;
    std::string GetColumnLabel(int s, int col, int k) const;
    int RowLabelCount(int s, int row) const;
    int ColumnLabelCount(int s, int col) const;

    std::uint32_t CellFlags(int s, int row, int col) const { return Sheet(s).flags[Sheet(s).At(row, col)]; }
    double CellValue(int s, int row, int col) const;
    // The text of a text cell ("" for any other).
    const std::string& CellTextRef(int s, int row, int col) const;
    // The cell as text: "" for an empty cell, the text of a text cell; with `number` given and
    // the integer bit set, the truncated value goes there and the text is ""; a non-empty
    // `format` (one double) formats the value; otherwise "%d" for integers, "%lf" else.
    std::string GetCellText(int s, int row, int col, const char* format = nullptr,
                            int* number = nullptr) const;

    // Stores a text cell (cleaned); the other flag bits stay.
    void SetCellText(int s, int row, int col, const std::string& text);
    // A non-empty text, or no number: the text; otherwise an integer cell of `number`.
    void SetCell(int s, int row, int col, const std::string& text, const int* number);
    // Stores a number; the flags become `flags` (the empty and text bits cleared).
    void SetCellNumber(int s, int row, int col, double value, std::uint32_t flags);
    static std::string CleanCellText(const std::string& text);
    void BlankHeaderCells(bool corner_only);

    // Sets the flags, kind and title (made unique in the workspace), the keys when not 0, and
    // stamps the time.
    void Setup(std::uint32_t flags, std::int32_t kind, const std::string& title,
               std::int32_t model_key, std::int32_t portfolio_key);
    // Adds a sheet of the given counts: zeroed cells (flags 0, value 0), all rows shown, widths 0.
    GridSheet& AddSheet(const std::string& name, int data_rows, int fixed_rows, int data_cols,
                        int fixed_cols);
    void CopyFrom(const CGridDoc& source);
    void ClearContent();
    void PadFilterTexts() {}
    void Touch();

    // Appends a label to the document-wide list of a column's labels; the columns' lists lie
    // in column order, sheet after sheet, so labels are appended in that order.
    void AppendColumnLabel(int s, int col, const std::string& label);
    void AppendRowLabel(int s, int row, const std::string& label);

    // The text pool: every cell text lives here until the document goes.
    std::uint64_t PoolText(const std::string& text);

    GridDocOptions options;
    LabelCodeTable label_codes;
    std::uint32_t doc_flags = 0;
    std::int32_t kind = 0;
    std::vector<GridSheet> sheets;
    std::vector<std::string> row_labels;
    std::vector<std::string> col_labels;
    std::vector<std::string> row_keys;
    bool has_row_labels = false;
    bool has_col_labels = false;
    bool has_sort = false;
    bool has_order = false;
    std::int32_t current_sheet = 0;
    std::int32_t portfolio_key = 0;
    // The category set as stored after its count word, kept as it was read so that a save
    // writes it back unchanged; an empty set is one 0 word.
    std::vector<std::uint8_t> category_bytes;
    std::int32_t category_count = -1;
    // The endpoint database of the model the grid shows (not owned); null for reports.
    EndpointDatabase* endpoint_database = nullptr;
    std::vector<std::string> displayed_projects;

private:
    // Offset of a row's (column's) labels in the document-wide list.
    std::size_t LabelOffset(bool rows, int s, int index) const;
    std::vector<std::string> texts_;
    std::string empty_;
};

// Registers the grid documents' block kinds (26 reports, 31 endpoint databases) and their
// sub-document kinds with the workspace. Safe to call more than once.
void register_grid_documents();

// The sub-document kinds of grids in the project tree.
inline constexpr int kKindReportGrid = 18;

}  // namespace jov
