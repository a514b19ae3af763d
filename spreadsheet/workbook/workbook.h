// The in-memory workbook of a conversion and the conversion job.
//
// A workbook file is read into one WorkbookModel: its sheets, its cells filed in per-row
// buckets, its defined names and their name records, the shared strings, the references to other
// workbooks with their cached values, and the formulas as token streams in the published binary
// encoding (the .xlsx reader writes a wide form of the same tokens, with 32-bit rows and
// columns). The readers fill it record by record through the routines below; the reference
// analysis and the program-text generator then walk it. Every record is cut from the model's
// pool and lives until the job ends.
//
// A model is owned by whoever runs a conversion and handed to every routine; the job resets it
// at the start and releases its pool at the end. Everything runs on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/pool.h"

namespace jov {

// ---- Format levels ----------------------------------------------------------------------------
inline constexpr std::int32_t kLevelBiff5 = 8;     // stream "Book", BOF version 0x0500
inline constexpr std::int32_t kLevelBiff8 = 9;     // stream "Workbook", BOF version 0x0600
inline constexpr std::int32_t kLevelOpenXml = 10;  // .xlsx/.xlsm; records and tokens in wide form

// ---- Record types (the binary format's numbers, low 9 bits) ----------------------------------
inline constexpr std::uint16_t kRecDimensions = 0x00;
inline constexpr std::uint16_t kRecInteger = 0x02;  // a cell with a 4-byte integer value
inline constexpr std::uint16_t kRecNumber = 0x03;
inline constexpr std::uint16_t kRecLabel = 0x04;
inline constexpr std::uint16_t kRecBoolErr = 0x05;
inline constexpr std::uint16_t kRecFormula = 0x06;
inline constexpr std::uint16_t kRecBof = 0x09;
inline constexpr std::uint16_t kRecEof = 0x0A;
inline constexpr std::uint16_t kRecRefMode = 0x0F;
inline constexpr std::uint16_t kRecExternCount = 0x16;
inline constexpr std::uint16_t kRecExternSheet = 0x17;
inline constexpr std::uint16_t kRecName = 0x18;
inline constexpr std::uint16_t kRecArray = 0x21;
inline constexpr std::uint16_t kRecExternName = 0x23;
inline constexpr std::uint16_t kRecFilePass = 0x2F;
inline constexpr std::uint16_t kRecContinue = 0x3C;
inline constexpr std::uint16_t kRecDefColWidth = 0x55;
inline constexpr std::uint16_t kRecXct = 0x59;
inline constexpr std::uint16_t kRecCrn = 0x5A;
inline constexpr std::uint16_t kRecObj = 0x5D;
inline constexpr std::uint16_t kRecColInfo = 0x7D;
inline constexpr std::uint16_t kRecRk = 0x7E;
inline constexpr std::uint16_t kRecBoundSheet = 0x85;
inline constexpr std::uint16_t kRecShrFmla = 0xBC;
inline constexpr std::uint16_t kRecMulRk = 0xBD;
inline constexpr std::uint16_t kRecSst = 0xFC;
inline constexpr std::uint16_t kRecLabelSst = 0xFD;
inline constexpr std::uint16_t kRecSupBook = 0x1AE;
inline constexpr std::uint16_t kCellEmpty = 0x00;  // placeholder cell made by the analysis

// ---- Formula tokens (first byte after normalisation to the reference class) -----------------
inline constexpr std::uint8_t kPtgExp = 0x01;
inline constexpr std::uint8_t kPtgAdd = 0x03;
inline constexpr std::uint8_t kPtgSub = 0x04;
inline constexpr std::uint8_t kPtgMul = 0x05;
inline constexpr std::uint8_t kPtgDiv = 0x06;
inline constexpr std::uint8_t kPtgPower = 0x07;
inline constexpr std::uint8_t kPtgConcat = 0x08;
inline constexpr std::uint8_t kPtgLt = 0x09;
inline constexpr std::uint8_t kPtgLe = 0x0A;
inline constexpr std::uint8_t kPtgEq = 0x0B;
inline constexpr std::uint8_t kPtgGe = 0x0C;
inline constexpr std::uint8_t kPtgGt = 0x0D;
inline constexpr std::uint8_t kPtgNe = 0x0E;
inline constexpr std::uint8_t kPtgUplus = 0x12;
inline constexpr std::uint8_t kPtgUminus = 0x13;
inline constexpr std::uint8_t kPtgPercent = 0x14;
inline constexpr std::uint8_t kPtgParen = 0x15;
inline constexpr std::uint8_t kPtgMissArg = 0x16;
inline constexpr std::uint8_t kPtgStr = 0x17;
inline constexpr std::uint8_t kPtgAttr = 0x19;
inline constexpr std::uint8_t kPtgErr = 0x1C;
inline constexpr std::uint8_t kPtgBool = 0x1D;
inline constexpr std::uint8_t kPtgInt = 0x1E;
inline constexpr std::uint8_t kPtgNum = 0x1F;
inline constexpr std::uint8_t kPtgArray = 0x20;
inline constexpr std::uint8_t kPtgFunc = 0x21;
inline constexpr std::uint8_t kPtgFuncVar = 0x22;
inline constexpr std::uint8_t kPtgName = 0x23;
inline constexpr std::uint8_t kPtgRef = 0x24;
inline constexpr std::uint8_t kPtgArea = 0x25;
inline constexpr std::uint8_t kPtgRefN = 0x2C;
inline constexpr std::uint8_t kPtgAreaN = 0x2D;
inline constexpr std::uint8_t kPtgNameX = 0x39;
inline constexpr std::uint8_t kPtgRef3d = 0x3A;
inline constexpr std::uint8_t kPtgArea3d = 0x3B;
inline constexpr std::uint8_t kPtgAreaNRun = 0xFE;    // relative area inside a run of formulas
inline constexpr std::uint8_t kPtgArea3dRun = 0xFF;   // the same for a 3D area

inline constexpr std::uint8_t kAttrIf = 0x02;
inline constexpr std::uint8_t kAttrChoose = 0x04;
inline constexpr std::uint8_t kAttrSkip = 0x08;
inline constexpr std::uint8_t kErrorNa = 0x2A;  // #N/A

// The token byte in the reference class: bit 0x40 sets 0x20, then the byte is masked to 0x3F.
inline std::uint8_t normalise_token(std::uint8_t b) {
    if (b & 0x40) b |= 0x20;
    return static_cast<std::uint8_t>(b & 0x3F);
}

// ---- Cell and name flags --------------------------------------------------------------------
inline constexpr std::uint16_t kCellEvaluate = 0x10;     // formula to be evaluated
inline constexpr std::uint16_t kCellConstant = 0x20;     // formula is one numeric constant
inline constexpr std::uint16_t kCellFromArray = 0x40;    // made from an ARRAY record
inline constexpr std::uint16_t kCellArrayMember = 0x80;  // member of an array formula
inline constexpr std::uint16_t kCellRun = 0x1000;        // run of identical formulas
inline constexpr std::uint16_t kStateUsed = 0x01;
inline constexpr std::uint16_t kStateVisited = 0x800;

inline constexpr std::uint16_t kNameMarked = 0x01;
inline constexpr std::uint16_t kNameArray = 0x40;
inline constexpr std::uint16_t kNameFormula = 0x14;  // to be evaluated, formula name

// Definition flags.
inline constexpr std::uint16_t kDefRange = 0x01;
inline constexpr std::uint16_t kDefRelative = 0x02;
inline constexpr std::uint16_t kDefFormula = 0x04;
inline constexpr std::uint16_t kDefNotImplemented = 0x08;
inline constexpr std::uint16_t kDefSpecial = 0x10;
inline constexpr std::uint16_t kDefArea = 0x20;
inline constexpr std::uint16_t kDefSheetLocal = 0x40;
inline constexpr std::uint16_t kDefOddFirst = 0x80;

// Sheet-type mask of a sheet's options word: 0 is a worksheet.
inline constexpr std::uint16_t kSheetTypeMask = 0x0F00;
inline constexpr int kMaxColumns = 16384;
inline constexpr std::int32_t kMaxRows = 1048576;
inline constexpr std::size_t kRecordBufferSize = 8234;
inline constexpr std::size_t kFormulaPad = 12;
inline constexpr std::size_t kAnchorSaveSize = 35;

struct NameNode;
struct NameDefinition;
struct RefLink;
struct CrnEntry;
struct SharedFormulaEntry;

// ---- Records ---------------------------------------------------------------------------------
// The BIFF5 external sheet of EXTERNSHEET (one workbook-level array; one per sheet as well).
struct ExternSheetEntry {
    CrnEntry* cached = nullptr;  // chain of cached rows
    std::int32_t self = 0;       // 1 when the body is exactly 0x01 0x00
    std::uint8_t name_length = 0;
    char* name = nullptr;        // NUL-terminated, without a leading code byte
};

struct SheetRecord {
    SheetRecord* next = nullptr;
    ExternSheetEntry* extern_sheets = nullptr;
    std::int32_t extern_sheet_count = 0;
    std::int32_t row_base = 0;     // first row bucket; also the sheet's identity in records
    std::int32_t row_count = 0;    // last row + 1; 0 for sheets that are not worksheets
    std::int32_t column_count = 0; // Open XML: from the dimension; 0 for the binary formats
    std::int32_t a1 = 0;           // 1 A1 notation, 0 R1C1
    std::int32_t in_row_space = 0; // cells filed by row base; found by find_sheet_by_base
    std::uint8_t* column_widths = nullptr;  // kMaxColumns widths, or null when not kept
    // The BOUNDSHEET entry: stream offset, options (high byte: sheet type), character flags of
    // the name as read (level 9), and the stored name (identifier form, lowered on request).
    std::uint32_t stream_offset = 0;
    std::uint16_t options = 0;
    std::uint8_t name_flags = 0;
    std::uint16_t name_length = 0;
    char* name = nullptr;

    bool is_worksheet() const { return (options & kSheetTypeMask) == 0; }
};

// What cells and name records share; the reference analysis links them through RefLinks.
struct WorkbookNode {
    WorkbookNode* next = nullptr;   // next in the bucket list
    RefLink* references = nullptr;  // nodes this one is linked with
    std::uint16_t type = 0;         // record type & 0x1FF it was made from; 0x18 for names
    std::int32_t referring_count = 0;
    std::int32_t referred_count = 0;
    std::uint16_t flags = 0;
    std::uint16_t state = 0;
    std::int32_t sheet_base = 0;

    bool is_name() const { return type == kRecName; }
};

struct CellNode : WorkbookNode {
    std::int32_t column = 0;
    std::int32_t row = 0;
    std::int32_t run_length = 0;    // further cells to the right with the identical formula
    std::int32_t prepend_count = 0;
    SheetRecord* sheet = nullptr;   // the current sheet when the cell was made
    NameNode* own_name = nullptr;
    NameNode* enclosing_name = nullptr;
    NameNode* array_link = nullptr;
    // Formula cells only (the 12-byte pad): shared formulas owned, bytes after the tokens.
    SharedFormulaEntry* shared_formulas = nullptr;
    std::int32_t extra_length = 0;
    std::uint32_t data_length = 0;  // bytes of data() (a formula: cce, tokens, extra)

    CellNode* next_cell() const { return static_cast<CellNode*>(next); }
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1); }
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
    bool is_formula() const { return type == kRecFormula; }
    // A formula's token length and tokens.
    std::uint16_t cce() const;
    const std::uint8_t* tokens() const { return data() + 2; }
};

struct NameNode : WorkbookNode {
    // Range; -1 values mean that the name has no range.
    std::int32_t first_col = -1, first_row = -1, last_col = -1, last_row = -1;
    // The range as created; find_name_node matches against it.
    std::int32_t created_first_col = -1, created_first_row = -1, created_last_col = -1,
                 created_last_row = -1;
    NameNode* enclosing = nullptr;
    NameDefinition* definition = nullptr;  // null for array names
    NameNode* chain = nullptr;             // next in the chain of all names
    char* text = nullptr;                  // NUL-terminated

    NameNode* next_name() const { return static_cast<NameNode*>(next); }
};

// A defined name as read. Tokens naming a defined name carry its 1-based list position.
struct NameDefinition {
    NameDefinition* next = nullptr;
    NameNode* name_record = nullptr;
    std::uint16_t flags = 0;
    // The NAME header: options, shortcut key, name length cch, formula length cce.
    std::uint16_t options = 0;
    std::uint8_t key = 0;
    std::uint8_t cch = 0;
    std::uint16_t cce = 0;
    // cch bytes of name (identifier form), then the cce formula bytes and the rest of the body.
    std::uint8_t* bytes = nullptr;
    std::uint32_t byte_length = 0;
    std::int32_t position = 0;  // 1-based place in the definition list

    std::string_view name() const { return {reinterpret_cast<const char*>(bytes), cch}; }
    std::uint8_t* formula() { return bytes + cch; }
    const std::uint8_t* formula() const { return bytes + cch; }
    std::uint32_t formula_bytes() const { return byte_length - cch; }  // cce and what follows
};

struct RefLink {
    WorkbookNode* node = nullptr;
    RefLink* next = nullptr;
};

// A shared string is stored as count (uint16), flags (uint8: 0x01 16-bit, 0x04 extended data,
// 0x08 rich runs), [run count (uint16)], [extended size (uint32)], characters, [runs], [ext].
struct SharedStringTable {
    std::uint8_t* body = nullptr;  // the SST body (with its continuations)
    std::uint32_t body_length = 0;
    std::uint8_t** strings = nullptr;  // one per unique string, at its count
    std::int32_t unique_count = 0;
    std::int32_t total_count = 0;
};

struct XtiEntry {
    std::int16_t book = 0;
    std::int16_t first_sheet = 0;
    std::int16_t last_sheet = 0;
};

inline constexpr std::uint16_t kBookThis = 1;
inline constexpr std::uint16_t kBookAddIn = 2;
inline constexpr std::uint16_t kBookExternal = 4;
inline constexpr std::uint16_t kBookDde = 8;

struct SupBookEntry {
    SupBookEntry* next = nullptr;
    std::uint16_t kind = 0;
    std::int16_t sheet_count = 0;
    CrnEntry** cached = nullptr;  // one chain head per sheet of an external workbook
};

// One cached row of an external sheet: the CRN body (wide form: last column, first column and
// row as int32 each, then one value item per column).
struct CrnEntry {
    CrnEntry* next = nullptr;
    std::uint32_t length = 0;
    std::uint8_t* body() { return reinterpret_cast<std::uint8_t*>(this + 1); }
    const std::uint8_t* body() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
};

// A SHRFMLA body. Binary form: first row, last row (uint16), first column, last column (uint8),
// reserved (uint16), cce, tokens, extra. Wide form: first row, last row, first column, last
// column (int32), 2 reserved bytes, cce at 18, tokens at 20.
struct SharedFormulaEntry {
    SharedFormulaEntry* next = nullptr;
    std::int32_t formula_length = 0;  // bytes from cce to the end of the record
    std::uint32_t body_length = 0;
    std::uint8_t* body() { return reinterpret_cast<std::uint8_t*>(this + 1); }
    const std::uint8_t* body() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
};

struct RowBucket {
    NameNode* names = nullptr;  // names whose range starts in the row, by first column
    CellNode* cells = nullptr;  // cells of the row, by column
};

// ---- Options by role (the conversion options map onto these) ---------------------------------
struct WorkbookOptions {
    bool lower_case = false;         // names of sheets and definitions stored in lower case
    bool keep_column_widths = false; // the display option: column widths kept
    bool only_used = false;          // name records start unused
    bool no_series = false;          // identical formulas along a row are not joined
    bool no_warnings = false;        // the not-implemented warning is not given
    bool replace_with_zero = false;  // unsupported formulas become 0 (else @na)
    bool sheet_prefix = false;       // cell names always carry their sheet prefix
    bool fix_macro_names = true;     // names marked as macro functions taken as ordinary names
};

// ---- The model --------------------------------------------------------------------------------
// The rows and columns a sheet's cells reach (the cells read from the file, before the
// analysis adds any): ranges are filled and written only as far as these reach, so that a
// whole-column or whole-sheet range costs what the sheet holds, not what the format allows.
struct SheetExtent {
    std::int32_t last_row = -1;
    std::int32_t last_col = -1;
};

// The workbook stream of the .xls reader: its bytes and the reading position, the full type of
// the current record's header and a header read ahead.
struct XlsStream {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    std::uint16_t type = 0;
    bool peeked = false;
    std::uint16_t peek_type = 0, peek_length = 0;
};

struct WorkbookModel {
    MemoryPool pool;
    WorkbookOptions options;
    std::int32_t format_level = 0;
    std::string path;  // the workbook being converted

    // The current record: type (low 9 bits) and body length, the body in the buffer.
    std::uint8_t* record = nullptr;  // kRecordBufferSize bytes
    std::uint16_t record_type = 0;
    std::uint32_t record_length = 0;
    // The .xls reader's workbook stream, from read_xls_globals to release_xls; null while none
    // is open.
    std::unique_ptr<XlsStream> xls_stream;
    bool inside_substream = false;
    // The anchor FORMULA of a shared formula whose SHRFMLA follows (27 bytes, 35 wide).
    std::uint8_t anchor_save[kAnchorSaveSize] = {};
    std::uint32_t anchor_save_length = 0;
    bool pending_anchor = false;
    SharedFormulaEntry* current_shared = nullptr;
    CellNode* anchor_owner = nullptr;  // the cell the pending SHRFMLA belongs to

    // Sheets in file order and, once the globals are read, by 0-based index.
    SheetRecord* sheets_head = nullptr;
    SheetRecord* sheets_tail = nullptr;
    std::int32_t sheet_count = 0;
    SheetRecord** sheet_array = nullptr;
    SheetRecord* current_sheet = nullptr;
    SheetRecord* width_target = nullptr;
    // Sheet names as read and in identifier form; for Open XML also both ordered by decreasing
    // length of the name as read.
    std::vector<std::string> sheet_names_read;
    std::vector<std::string> sheet_names_ident;
    std::vector<std::string> sheet_names_by_length_read;
    std::vector<std::string> sheet_names_by_length_ident;
    // External sheets of an Open XML workbook: display "[n]name", identifier "[n]ident", and
    // the pair ordered by decreasing length of the display entry.
    std::vector<std::string> external_display;
    std::vector<std::string> external_ident;
    std::vector<std::string> external_rewrite_read;
    std::vector<std::string> external_rewrite_ident;

    // Row buckets: total_rows + 2 (the overflow bucket, then names without a range).
    RowBucket* buckets = nullptr;
    std::int32_t total_rows = 0;
    NameNode* name_chain = nullptr;  // all name records, newest first

    NameDefinition* definitions_head = nullptr;
    NameDefinition* definitions_tail = nullptr;
    std::vector<NameDefinition*> definitions;  // by position - 1
    // The full names as read (Open XML: the sheet's identifier form and "_" before a local
    // name), parallel to definitions; cell formulas find names by them.
    std::vector<std::string> definition_names_read;

    SharedStringTable sst;
    bool has_sst = false;

    XtiEntry* xti = nullptr;
    std::int32_t xti_count = 0;
    SupBookEntry* supbooks_head = nullptr;
    SupBookEntry* supbooks_tail = nullptr;
    std::int32_t supbook_count = 0;
    SupBookEntry** supbook_array = nullptr;
    ExternSheetEntry* extern_sheets = nullptr;  // BIFF5 workbook level
    std::int32_t extern_sheet_count = 0;

    std::int32_t current_a1 = 1;
    bool several_worksheets = false;
    bool names_resolved = false;
    bool unicode_replaced = false;  // a character had no single-byte form and became '?'
    bool warnings_displayed = true; // "Continue displaying warnings?" still asked
    bool fix_message_shown = false;
    bool inside_shared = false;     // the formula being scanned was copied from a shared one
    // Resolves the defined names the first time a formula is met (set by the job).
    std::function<void(WorkbookModel&, std::int32_t total_rows)> resolve_names;
    // The last row and column each sheet's cells reach, by the sheet's row base (set by the
    // conversion's analysis).
    std::unordered_map<std::int32_t, SheetExtent> sheet_extents;

    // Back to the empty model (the pool released, every list and flag cleared); the options,
    // the path and the warnings flag are kept.
    void reset();
    ~WorkbookModel();
};

// ---- Model services -----------------------------------------------------------------------------
// The name of a cell: with the sheet's stored name and "_" in front when with_sheet is set and
// the workbook has several non-empty worksheets or the prefix option is on; A1 letters or
// "r%ic%i" in R1C1 notation.
std::string cell_name_text(const WorkbookModel& m, std::int32_t column, std::int32_t sheet_base,
                           std::int32_t row, bool with_sheet);
// The bijective base-26 letters of a 0-based column: 0 A, 25 Z, 26 AA, 16383 XFD.
std::string column_letters(std::int32_t column);
// The in-row-space sheet with that row base, or null.
SheetRecord* find_sheet_by_base(const WorkbookModel& m, std::int32_t base);
// 0-based position of the sheet whose stored name equals the text, or -1.
std::int32_t find_sheet_position(const WorkbookModel& m, std::string_view text);
// First character 'N' unless an ASCII letter; every other character '_' unless a letter or digit.
void make_identifier_in_place(char* text, std::size_t n);
std::string identifier_form(std::string_view text);

// A pooled copy of n bytes (engine error 4 when the pool is exhausted).
void* model_alloc(WorkbookModel& m, std::size_t n);
char* model_strdup(WorkbookModel& m, std::string_view text);

// Appends a sheet record with the given entry; lists the name as read and in identifier form
// (the stored name; lowered with the lower-case option). For Open XML the length-ordered lists
// are updated and the column widths start at 8 with the display option.
SheetRecord* add_sheet_record(WorkbookModel& m, std::string_view name_as_read,
                              std::uint32_t stream_offset, std::uint16_t options,
                              std::uint8_t name_flags);
// Builds the 0-based sheet array from the list.
void build_sheet_array(WorkbookModel& m);
// Makes the SUPBOOK record of the record buffer a supporting workbook (kind by the uint16 at 2).
SupBookEntry* add_supbook(WorkbookModel& m);
void build_supbook_array(WorkbookModel& m);
// Copies the EXTERNSHEET body of the record buffer (count, then 6-byte entries) into the table.
void read_xti_table(WorkbookModel& m);
// Copies the CRN in the record buffer into a new entry (appended by the caller).
CrnEntry* copy_crn_record(WorkbookModel& m);
// Appends a defined name: its header, its name text (already in final form) and the formula
// bytes (cce tokens, then the rest of the body). Engine error 61 once the names are resolved.
NameDefinition* append_name_definition(WorkbookModel& m, std::uint16_t options, std::uint8_t key,
                                       std::string_view name, std::uint16_t cce,
                                       const std::uint8_t* formula, std::uint32_t formula_bytes,
                                       std::uint16_t flags);
// Allocates the row buckets for total_rows rows (zero-filled, two more at the end).
void allocate_row_buckets(WorkbookModel& m, std::int32_t total_rows);
// Index of the bucket for a position: the row's own, or the overflow bucket total_rows.
std::int32_t bucket_index(const WorkbookModel& m, std::int32_t sheet_base, std::int32_t row);

// Files a cell made from the current record (row and column taken from it), or extends a run
// of identical formulas; engine error 61 when the position is already taken.
CellNode* add_cell_node(WorkbookModel& m, std::uint32_t data_length, std::uint32_t pad_length,
                        const std::uint8_t* data, std::int32_t total_rows, std::uint16_t flags,
                        std::int32_t sheet_base);
// The same at an explicit position (the readers' common path).
CellNode* add_cell_at(WorkbookModel& m, std::uint16_t type, std::int32_t sheet_base,
                      std::int32_t row, std::int32_t column, std::uint32_t data_length,
                      std::uint32_t pad_length, const std::uint8_t* data, std::uint16_t flags);
CellNode* add_empty_cell(WorkbookModel& m, std::int32_t sheet_base, std::int32_t column,
                         std::int32_t row, std::int32_t total_rows);
// The cell that starts at the column or whose run covers it, or null.
CellNode* find_cell(const WorkbookModel& m, std::int32_t sheet_base, std::int32_t row,
                    std::int32_t column);

NameNode* add_name_node(WorkbookModel& m, std::string_view text, std::int32_t sheet_base,
                        std::int32_t first_col, std::int32_t first_row, std::int32_t last_col,
                        std::int32_t last_row, std::int32_t total_rows, std::uint16_t flags);
NameNode* find_name_node(const WorkbookModel& m, std::int32_t sheet_base, std::int32_t first_col,
                         std::int32_t first_row, std::int32_t last_col, std::int32_t last_row,
                         std::int32_t total_rows);
NameNode* find_or_add_array_name(WorkbookModel& m, std::int32_t sheet_base, std::int32_t first_col,
                                 std::int32_t first_row, std::int32_t last_col,
                                 std::int32_t last_row, std::int32_t total_rows, bool may_create);
// The n-th (1-based) definition; engine error 61 when there is none.
NameDefinition* name_definition_at(const WorkbookModel& m, std::int32_t n);

// Links the source into the target's reference list (the referring node is the source):
// run members are redirected to their own name or group head unless prepending; the target's
// referred count always grows; a link already held is not made twice; a prepended link goes
// first and counts in the source's prepend count, an appended one last and in its referring
// count.
void link_reference(WorkbookModel& m, WorkbookNode* target, WorkbookNode* source, bool prepend);

// Handles the cell or formula record in the record buffer (body in place, record_type and
// record_length set): NUMBER, RK, LABELSST, LABEL, BOOLERR, the integer cell, FORMULA, ARRAY and
// SHRFMLA, at every format level. next_type is the type of the record that follows (0xBC when a
// SHRFMLA follows an anchor). Other record types are left to the caller. Returns 1.
int read_sheet_record(WorkbookModel& m, std::int32_t total_rows, std::int32_t sheet_base,
                      std::uint16_t next_type);
// The accepted worksheet functions: fixed-argument ones, and variable-argument ones with their
// allowed argument counts.
bool is_accepted_fixed_function(std::uint16_t number);
bool is_accepted_variable_function(std::uint16_t number, int argument_count);

// A stage of the conversion: a time-stamped session-log line and the run-status text.
void conversion_status(const char* log_text, const char* window_text);

// The not-implemented warning for a cell (session log, and the question while warnings are
// displayed; Cancel ends the job with a silent error).
void warn_not_implemented(WorkbookModel& m, std::int32_t sheet_base, std::int32_t row,
                          std::int32_t column);
// The same warning for a defined name: "... in name "X" is not implemented."
void warn_name_not_implemented(WorkbookModel& m, std::string_view name);
// The identifier for a new definition: the text itself, or when an earlier definition already
// holds it (two names as read that give one identifier), the text with "_2", "_3", ... added.
std::string unique_definition_identifier(const WorkbookModel& m, const std::string& identifier);
// Raises the text (engine error 61 "Invalid file format." for raise_invalid_workbook).
[[noreturn]] void raise_reader_error(WorkbookModel& m, const char* text);
[[noreturn]] void raise_invalid_workbook(WorkbookModel& m);

// ---- Token accessors (layouts by format level) ------------------------------------------------
enum class Corner { First, Last };
// Size of a reference token (0x01, 0x24, 0x25, 0x2C, 0x2D, 0x3A, 0x3B, 0xFE, 0xFF); any other
// raises "Invalid call to get_ref_op_size".
std::uint32_t get_ref_op_size(const WorkbookModel& m, const std::uint8_t* token);
// Row and column of a reference token as stored (relative ones are offsets), without flags.
std::int32_t ref_row(const WorkbookModel& m, const std::uint8_t* token, Corner corner,
                     bool as_read = false);
std::int32_t ref_col(const WorkbookModel& m, const std::uint8_t* token, Corner corner,
                     bool as_read = false);
bool ref_row_relative(const WorkbookModel& m, const std::uint8_t* token, Corner corner,
                      bool as_read = false);
bool ref_col_relative(const WorkbookModel& m, const std::uint8_t* token, Corner corner,
                      bool as_read = false);
// XTI (or BIFF5 external sheet) index of a 3D token; other tokens raise "Invalid call to get_ixti".
std::int32_t get_ixti(const WorkbookModel& m, const std::uint8_t* token, bool as_read = false);
// Size of any token at the model's level (reference tokens, operators, constants, functions);
// 0 for a code the model does not know. `end` bounds ptgStr and ptgAttr reads.
std::uint32_t token_size(const WorkbookModel& m, const std::uint8_t* token,
                         const std::uint8_t* end);

// Position fields of the current record (ARRAY and SHRFMLA give the first or last row and
// column; other records the cell's), or of a kept shared formula.
std::int32_t record_row(const WorkbookModel& m, std::uint16_t type, Corner corner,
                        const SharedFormulaEntry* shared = nullptr);
std::int32_t record_col(const WorkbookModel& m, std::uint16_t type, Corner corner,
                        const SharedFormulaEntry* shared = nullptr);

// Shortest decimal text that reads back as exactly the same double (C locale).
std::string number_text(double value);

}  // namespace jov
