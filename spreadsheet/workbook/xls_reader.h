// Reading .xls workbooks (BIFF5/BIFF7 in the stream "Book", BIFF8 in "Workbook").
//
// The reader takes the workbook's bytes, finds its stream in the compound file and reads the
// globals (sheets, shared strings, external references, defined names) and then every
// worksheet's cells. Formulas are kept as BIFF token streams with each token byte normalised to
// its reference class and relative references turned into offsets from the formula's own cell,
// so that a formula filled along a row has the same bytes in every cell. Texts reach the book as
// UTF-8. Every structural fault raises engine error 61 "Invalid file format.".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/workbook/names_defs.h"

namespace jov::workbook {

// Format levels of a workbook.
inline constexpr int kLevelBiff5 = 8;
inline constexpr int kLevelBiff8 = 9;

// Rows a worksheet may have: 16,384 in BIFF5, 65,536 in BIFF8.
inline constexpr std::int32_t kMaxRowsBiff5 = 0x4000;
inline constexpr std::int32_t kMaxRowsBiff8 = 0x10000;
inline constexpr std::int32_t kMaxColumns = 256;

// Longest shared string accepted, and the largest shared-string pool.
inline constexpr int kMaxSharedStringLength = 4095;
inline constexpr std::uint64_t kMaxStringPool = 0x3FFFFFEC;

// Options of a conversion that the reader follows.
struct XlsReadOptions {
    bool lower_case = false;         // sheet and name identifiers in lower case
    bool keep_widths = false;        // keep column widths (for the display program)
    bool suppress_series = false;    // identical formulas along a row stay separate cells
    bool suppress_warnings = false;  // nothing is logged or asked for unsupported formulas
    bool replace_with_zero = false;  // unsupported formulas become 0 instead of #N/A
    bool sheet_prefix = false;       // cell and range names always carry their sheet's name
    bool fix_macro_names = true;     // names marked as macro functions are taken as ordinary
    bool display_warnings = false;   // ask whether to go on after each unsupported formula
};

// A cached value of another workbook: the body of one CRN record.
using CrnRecord = std::vector<std::uint8_t>;

// One EXTERNSHEET of a BIFF5 workbook or sheet.
struct ExternSheetEntry {
    bool self = false;           // the body is exactly 0x01 0x00: a reference to this workbook
    std::string name;            // without its leading encoding byte
    std::vector<CrnRecord> crns; // cached values that follow it
};

// One SUPBOOK of a BIFF8 workbook.
struct SupBookEntry {
    enum Kind : std::uint16_t { kSelf = 1, kSpecial = 2, kExternal = 4, kAddIn = 8 };
    std::uint16_t kind = kSelf;
    std::int16_t sheet_count = 0;
    std::vector<std::vector<CrnRecord>> crns;  // one chain per sheet of an external workbook
};

struct XlsSheet {
    std::string name_as_read;  // UTF-8
    std::string name;          // identifier form (lowered with the lower-case option)
    std::uint8_t type = 0;     // 0 worksheet, 1 macro sheet, 2 chart, 6 module
    std::uint32_t offset = 0;  // stream position of its BOF
    std::int32_t row_base = 0;
    std::int32_t row_count = 0;
    int a1 = 0;                 // 1 A1 notation, 0 R1C1 (from REFMODE)
    std::vector<ExternSheetEntry> extern_sheets;  // BIFF5 sheet-level EXTERNSHEETs
    std::vector<std::uint8_t> widths;             // column widths in characters (keep_widths)
};

// A shared formula: the SHRFMLA range and its tokens (cce, tokens, extra bytes).
struct SharedFormula {
    std::int32_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;
    std::vector<std::uint8_t> formula;
    bool covers(std::int32_t row, std::int32_t col) const {
        return row >= first_row && row <= last_row && col >= first_col && col <= last_col;
    }
};

// The range of an array formula.
struct ArrayRange {
    std::int32_t sheet_base = 0;
    std::int32_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;
};

// Cell flags.
inline constexpr std::uint16_t kCellEvaluate = 0x10;
inline constexpr std::uint16_t kCellNumericConstant = 0x20;
inline constexpr std::uint16_t kCellFromArray = 0x40;
inline constexpr std::uint16_t kCellArrayMember = 0x80;
inline constexpr std::uint16_t kCellRun = 0x1000;

// One cell as read.
struct XlsCell {
    std::uint16_t type = 0;   // 3 NUMBER, 4 LABEL, 5 BOOLERR, 6 FORMULA, 0x7E RK, 0xFD LABELSST, 2
    std::uint16_t flags = 0;
    std::int32_t sheet_base = 0;
    std::int32_t row = 0, col = 0;
    std::int32_t run_length = 0;  // further cells to the right with the identical formula
    // Value cells: the record's value field; LABEL: an apostrophe, the UTF-8 text and a NUL;
    // FORMULA: cce (uint16), the tokens, the extra bytes.
    std::vector<std::uint8_t> data;
    std::int32_t extra_length = 0;                     // FORMULA: bytes after the tokens
    std::vector<const SharedFormula*> shared;          // shared formulas anchored here
    int array = -1;                                    // index into XlsBook::arrays
};

// Everything read from a workbook.
struct XlsBook {
    int level = 0;
    std::string stream_name;
    std::vector<XlsSheet> sheets;
    std::int32_t total_rows = 0;
    bool several_worksheets = false;
    std::vector<std::string> shared_strings;  // UTF-8
    std::vector<ExternSheetEntry> extern_sheets;  // BIFF5 workbook-level
    std::vector<XtiEntry> xti;
    std::vector<SupBookEntry> supbooks;
    NameTable names;
    std::vector<std::unique_ptr<SharedFormula>> shared_formulas;
    std::vector<ArrayRange> arrays;
    std::vector<XlsCell> cells;  // in file order, sheet by sheet
    std::vector<std::string> warnings;  // texts written to the session log

    // The sheet whose row base is `base` among the worksheets, or null.
    const XlsSheet* sheet_by_base(std::int32_t base) const;
    // The cell that starts at, or whose run covers, the position; null when there is none.
    const XlsCell* cell_at(std::int32_t base, std::int32_t row, std::int32_t col) const;
    // Position index, filled while cells are read: (base+row, col) -> cell index.
    std::map<std::pair<std::int64_t, std::int32_t>, std::size_t> position_index;
};

// Reads the workbook in `bytes` (a whole .xls file). Raises engine error 61 "Invalid file
// format." for any structural fault and the reader's own texts (see the .cpp).
void read_xls(std::string_view bytes, const XlsReadOptions& options, XlsBook& book);

// Reads the file at `path` (a file error on the path when it cannot be read).
void read_xls_file(const std::string& path, const XlsReadOptions& options, XlsBook& book);

// The value of an RK field.
double rk_value(std::uint32_t rk);

// Cell names: "A1" style for 0-based row and column ("r1c1" style when a1 is false).
std::string cell_name(std::int32_t col, std::int32_t row, bool a1 = true);

}  // namespace jov::workbook
