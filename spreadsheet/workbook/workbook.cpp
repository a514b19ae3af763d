// The workbook model's records and services: sheets, row buckets, cells and runs of identical
// formulas, name records, definitions, supporting workbooks, and the token accessors.
#include "spreadsheet/workbook/workbook.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/pump.h"

namespace jov {

namespace {

// Fills the column width table of new sheets in Open XML workbooks when widths are kept; at the
// other levels that table starts at 0.
constexpr std::uint8_t kDefaultColumnWidth = 8;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// Changes ASCII letters without consulting the locale. That is enough for identifiers, which
// identifier_form has already reduced to ASCII letters, digits and underscores.
void lower_in_place(char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

// Inserts the pair before the first entry whose read text is shorter, keeping equal lengths in
// arrival order.
void insert_by_length(std::vector<std::string>& read, std::vector<std::string>& ident,
                      const std::string& as_read, const std::string& id) {
    // The two vectors are parallel, so both insertions must use the same index. Longest-first
    // order lets a scan that stops at the first match meet "Sheet10" before "Sheet1".
    std::size_t at = 0;
    while (at < read.size() && read[at].size() >= as_read.size()) ++at;
    read.insert(read.begin() + static_cast<std::ptrdiff_t>(at), as_read);
    ident.insert(ident.begin() + static_cast<std::ptrdiff_t>(at), id);
}

// True for levels above BIFF8, where rows and columns in records and tokens are 32-bit fields.
bool wide(const WorkbookModel& m) { return m.format_level > kLevelBiff8; }

}  // namespace

// The first two bytes of a formula cell's data hold the length of its token bytes; data too short
// to hold that field counts as 0.
std::uint16_t CellNode::cce() const { return data_length >= 2 ? get_le16(data()) : 0; }

// Sheets, cells, names and links all live in the pool, so pointers to them die with the model.
// Their own destructors are not run here.
WorkbookModel::~WorkbookModel() { pool_release_all(pool); }

// Returns the model to its initial state in place, so references to the model itself stay usable
// while every pointer into its pool becomes stale. The options, the path and the warning choice
// survive.
void WorkbookModel::reset() {
    // These must be copied to locals first, because the destructor call below ends the lifetime of
    // the members they come from.
    WorkbookOptions keep_options = options;
    std::string keep_path = path;
    bool keep_warnings = warnings_displayed;
    pool_release_all(pool);
    // The pool record is all zero again; the rest goes back to its initial values.
    this->~WorkbookModel();
    new (this) WorkbookModel();
    options = keep_options;
    path = keep_path;
    warnings_displayed = keep_warnings;
}

// Central allocator for the model's records. It raises an error instead of returning null, so
// callers use the result unchecked, and there is no matching free: storage goes back when the
// whole pool is released.
void* model_alloc(WorkbookModel& m, std::size_t n) {
    // Tested before the cast to 32 bits, which could otherwise turn an oversized request into a
    // small one.
    if (n > kPoolMaxChunk) raise_engine_error(kErrInsufficientMemory);
    // A zero-byte request becomes one byte, so even an empty item gets a real address.
    void* p = pool_alloc_raw(m.pool, static_cast<std::uint32_t>(n == 0 ? 1 : n));
    if (!p) raise_engine_error(kErrInsufficientMemory);
    return p;
}

// The copy is terminated, but text may itself contain zero bytes, so callers that need the exact
// length must keep it separately, as SheetRecord does in name_length.
char* model_strdup(WorkbookModel& m, std::string_view text) {
    auto* p = static_cast<char*>(model_alloc(m, text.size() + 1));
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

void raise_reader_error(WorkbookModel&, const char* text) { raise_error_text(text); }

void raise_invalid_workbook(WorkbookModel&) { raise_engine_error(kErrInvalidFileFormat); }

// ---- Names and sheets --------------------------------------------------------------------------

void make_identifier_in_place(char* text, std::size_t n) {
    // Characters are replaced one for one, so the length stays the same: "2023 Q1" becomes
    // "N023_Q1". Different inputs can give the same result, as "A-B" and "A B" both give "A_B". A
    // multi-byte character yields one replacement per byte.
    if (n == 0) return;
    if (!is_ascii_letter(text[0])) text[0] = 'N';
    for (std::size_t i = 1; i < n; ++i)
        if (!is_ascii_alnum(text[i])) text[i] = '_';
}

std::string identifier_form(std::string_view text) {
    std::string s(text);
    make_identifier_in_place(s.data(), s.size());
    return s;
}

// Takes a zero-based column and gives an empty string for a negative one.
std::string column_letters(std::int32_t column) {
    std::string s;
    std::int64_t c = column;
    if (c < 0) return s;
    // Bijective base 26: A..Z, AA..ZZ, AAA..
    do {
        s.insert(s.begin(), static_cast<char>('A' + c % 26));
        // The -1 is needed because there is no zero digit. Column 26 first gives 'A', then 26 / 26
        // - 1 = 0 gives another 'A', so the result is "AA"; column 25 leaves -1 and stops at "Z".
        c = c / 26 - 1;
    } while (c >= 0);
    return s;
}

// Skips sheets outside the row space even when their row_base equals the one sought. The match is
// on the exact base, not on a row inside the sheet.
SheetRecord* find_sheet_by_base(const WorkbookModel& m, std::int32_t base) {
    for (SheetRecord* s = m.sheets_head; s; s = s->next)
        if (s->in_row_space && s->row_base == base) return s;
    return nullptr;
}

// Compares against the stored identifier form, lower-cased if that option is on, and not against
// the name as read. With duplicates the first sheet wins; -1 means no match.
std::int32_t find_sheet_position(const WorkbookModel& m, std::string_view text) {
    std::int32_t i = 0;
    for (SheetRecord* s = m.sheets_head; s; s = s->next, ++i)
        if (std::string_view(s->name, s->name_length) == text) return i;
    return -1;
}

// Builds the text for a cell from zero-based coordinates: row 4, column 2 gives "C5" in A1 style
// or "r5c3" otherwise, with "Sales_" in front when the sheet prefix applies.
std::string cell_name_text(const WorkbookModel& m, std::int32_t column, std::int32_t sheet_base,
                           std::int32_t row, bool with_sheet) {
    std::string out;
    int a1 = m.current_a1;
    if (m.several_worksheets || m.options.sheet_prefix) {
        if (SheetRecord* s = find_sheet_by_base(m, sheet_base)) {
            // The sheet's own style replaces the current one even when with_sheet is false, so
            // both corners of a range come out in the same notation. If no sheet has this base,
            // the current style is used and there is no prefix.
            a1 = s->a1;
            if (with_sheet) {
                out.append(s->name, s->name_length);
                out += '_';
            }
        }
    }
    if (!a1) {
        // Widened to 64 bits before adding 1, so the largest 32-bit index does not overflow.
        out += "r" + std::to_string(static_cast<std::int64_t>(row) + 1) + "c" +
               std::to_string(static_cast<std::int64_t>(column) + 1);
    } else {
        out += column_letters(column);
        out += std::to_string(static_cast<std::int64_t>(row) + 1);
    }
    return out;
}

// Creates a sheet, records its name in the parallel name vectors and appends it to the list, so
// list order is the order of the calls. The options parameter is the sheet's own field and is
// distinct from m.options.
SheetRecord* add_sheet_record(WorkbookModel& m, std::string_view name_as_read,
                              std::uint32_t stream_offset, std::uint16_t options,
                              std::uint8_t name_flags) {
    // Identifier conversion keeps the length, so this check also guarantees that the later cast of
    // name_length to 16 bits loses nothing.
    if (name_as_read.size() > 0xFFFF) raise_invalid_workbook(m);
    auto* s = new (model_alloc(m, sizeof(SheetRecord))) SheetRecord();
    std::string ident = identifier_form(name_as_read);
    if (m.options.lower_case) lower_in_place(ident.data(), ident.size());
    m.sheet_names_read.emplace_back(name_as_read);
    m.sheet_names_ident.push_back(ident);
    if (wide(m)) {
        insert_by_length(m.sheet_names_by_length_read, m.sheet_names_by_length_ident,
                         std::string(name_as_read), ident);
    }
    s->stream_offset = stream_offset;
    s->options = options;
    s->name_flags = name_flags;
    s->name_length = static_cast<std::uint16_t>(ident.size());
    s->name = model_strdup(m, ident);
    s->a1 = m.current_a1;
    // Up to BIFF8 a sheet joins the row space at creation and find_sheet_by_base can return it at
    // once. Open XML sheets are left out at this point.
    if (m.format_level <= kLevelBiff8) s->in_row_space = 1;
    if (m.options.keep_column_widths) {
        s->column_widths = static_cast<std::uint8_t*>(model_alloc(m, kMaxColumns));
        std::memset(s->column_widths, wide(m) ? kDefaultColumnWidth : 0, kMaxColumns);
    }
    if (m.sheets_tail)
        m.sheets_tail->next = s;
    else
        m.sheets_head = s;
    m.sheets_tail = s;
    ++m.sheet_count;
    return s;
}

// Gives access by position to the sheets linked so far. It is a snapshot: a sheet added afterwards
// is in the list but not in the array until this runs again.
void build_sheet_array(WorkbookModel& m) {
    m.sheet_array = static_cast<SheetRecord**>(
        model_alloc(m, sizeof(SheetRecord*) * static_cast<std::size_t>(std::max(m.sheet_count, 1))));
    // List order becomes array order, so an index here equals the position that
    // find_sheet_position returns.
    std::int32_t i = 0;
    for (SheetRecord* s = m.sheets_head; s; s = s->next) m.sheet_array[i++] = s;
}

// Reads the current record as a sheet count followed by a marker and appends the resulting entry.
// Validation comes before linking, so a rejected record leaves the list and the count unchanged.
SupBookEntry* add_supbook(WorkbookModel& m) {
    if (m.record_length < 4) raise_invalid_workbook(m);
    // The count is signed, so 0xFFFF becomes -1 and fails the positive-count test for external
    // books below.
    auto sheets = static_cast<std::int16_t>(get_le16(m.record));
    std::uint16_t marker = get_le16(m.record + 2);
    auto* b = new (model_alloc(m, sizeof(SupBookEntry))) SupBookEntry();
    b->sheet_count = sheets;
    if (marker == 0x0401) {
        b->kind = kBookThis;
        // The count must agree with the sheets already added, so all sheet records have to be in
        // place before this entry is read.
        if (sheets != m.sheet_count) raise_invalid_workbook(m);
    } else if (marker == 0x0001) {
        b->kind = kBookAddIn;
    } else if (marker == 0x0201) {
        b->kind = kBookDde;
    } else {
        b->kind = kBookExternal;
        if (sheets <= 0) raise_invalid_workbook(m);
        // One slot per sheet of the external book, which is why the count must be positive. The
        // slots start out null because the pool memory is not cleared here.
        b->cached = static_cast<CrnEntry**>(
            model_alloc(m, sizeof(CrnEntry*) * static_cast<std::size_t>(sheets)));
        std::fill(b->cached, b->cached + sheets, nullptr);
    }
    if (m.supbooks_tail)
        m.supbooks_tail->next = b;
    else
        m.supbooks_head = b;
    m.supbooks_tail = b;
    ++m.supbook_count;
    return b;
}

// As with the sheet array, this reflects the list at the time of the call and needs a new call
// after further entries. At least one slot is allocated, so the pointer is valid for an empty
// list.
void build_supbook_array(WorkbookModel& m) {
    m.supbook_array = static_cast<SupBookEntry**>(model_alloc(
        m, sizeof(SupBookEntry*) * static_cast<std::size_t>(std::max(m.supbook_count, 1))));
    std::int32_t i = 0;
    for (SupBookEntry* b = m.supbooks_head; b; b = b->next) m.supbook_array[i++] = b;
}

void read_xti_table(WorkbookModel& m) {
    if (m.record_length < 2) raise_invalid_workbook(m);
    std::uint16_t count = get_le16(m.record);
    // The length must match exactly, with no trailing bytes: 3 entries need 2 + 6 * 3 = 20 bytes.
    // This check is what allows the loop to read without testing each entry.
    if (m.record_length != 2u + 6u * count) raise_invalid_workbook(m);
    // An empty table still gets one slot, but xti_count stays 0, so lookups must be bounded by the
    // count and not by the pointer.
    m.xti = static_cast<XtiEntry*>(model_alloc(m, sizeof(XtiEntry) * std::max<std::size_t>(count, 1)));
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t* e = m.record + 2 + 6 * i;
        // All three fields are signed 16-bit values, so 0xFFFE is stored as -2. Code that uses
        // them as indexes has to allow for negatives.
        m.xti[i] = XtiEntry{static_cast<std::int16_t>(get_le16(e)),
                            static_cast<std::int16_t>(get_le16(e + 2)),
                            static_cast<std::int16_t>(get_le16(e + 4))};
    }
    m.xti_count = count;
}

CrnEntry* copy_crn_record(WorkbookModel& m) {
    // Header and record bytes share one allocation, with the bytes reached through body(). The
    // copy does not depend on the contents of m.record afterwards.
    auto* c = new (model_alloc(m, sizeof(CrnEntry) + m.record_length)) CrnEntry();
    c->length = m.record_length;
    std::memcpy(c->body(), m.record, m.record_length);
    return c;
}

// Stores the name and its formula and files the definition both in the linked list and in the
// vector. The vector index fixes the one-based number under which name_definition_at finds it.
NameDefinition* append_name_definition(WorkbookModel& m, std::uint16_t options, std::uint8_t key,
                                       std::string_view name, std::uint16_t cce,
                                       const std::uint8_t* formula, std::uint32_t formula_bytes,
                                       std::uint16_t flags) {
    // Definitions are refused once names are resolved. The 255 limit lets the length fit the 8-bit
    // cch field, and formula_bytes may exceed cce, because data can follow the tokens.
    if (m.names_resolved || name.empty() || name.size() > 255 || formula_bytes < cce)
        raise_invalid_workbook(m);
    auto* d = new (model_alloc(m, sizeof(NameDefinition))) NameDefinition();
    d->options = options;
    d->key = key;
    d->cch = static_cast<std::uint8_t>(name.size());
    d->cce = cce;
    d->flags = flags;
    // The name and formula are stored back to back without a separator, so the formula starts at
    // bytes + cch.
    d->byte_length = static_cast<std::uint32_t>(name.size()) + formula_bytes;
    d->bytes = static_cast<std::uint8_t*>(model_alloc(m, d->byte_length));
    std::memcpy(d->bytes, name.data(), name.size());
    if (formula_bytes) std::memcpy(d->bytes + name.size(), formula, formula_bytes);
    if (m.definitions_tail)
        m.definitions_tail->next = d;
    else
        m.definitions_head = d;
    m.definitions_tail = d;
    m.definitions.push_back(d);
    // Taken after push_back, so the first definition gets position 1.
    d->position = static_cast<std::int32_t>(m.definitions.size());
    return d;
}

// Accepts 1 up to the number of definitions; 0, negative and larger numbers raise an error, so the
// result needs no check for a missing entry.
NameDefinition* name_definition_at(const WorkbookModel& m, std::int32_t n) {
    if (n < 1 || static_cast<std::size_t>(n) > m.definitions.size())
        raise_engine_error(kErrInvalidFileFormat);
    return m.definitions[static_cast<std::size_t>(n) - 1];
}

// ---- Row buckets and cells ------------------------------------------------------------------------

void allocate_row_buckets(WorkbookModel& m, std::int32_t total_rows) {
    if (total_rows < 0) raise_invalid_workbook(m);
    // The two extra buckets hold what has no row of its own. With 100 rows, indexes 0 to 99 are
    // rows, 100 takes positions outside the row space, and 101 takes names whose first row and
    // column are both -1.
    std::uint64_t count = static_cast<std::uint64_t>(total_rows) + 2;
    if (count * sizeof(RowBucket) > 0xFFFFFFF0ull) raise_engine_error(kErrInsufficientMemory);
    // The buckets are not initialised here, yet add_cell_at and add_name_node read the list heads
    // straight away, so the block has to arrive filled with zeros.
    void* p = pool_new_block(m.pool.first_block, static_cast<std::uint32_t>(count),
                             static_cast<std::uint32_t>(sizeof(RowBucket)));
    if (!p) raise_engine_error(kErrInsufficientMemory);
    m.buckets = static_cast<RowBucket*>(p);
    m.total_rows = total_rows;
}

// Sheets share one row space: base 100 and row 5 give bucket 105. Only the total is checked, not
// the end of the sheet, so a row past its sheet can land in another sheet's bucket. That is why
// callers also compare sheet_base and row.
std::int32_t bucket_index(const WorkbookModel& m, std::int32_t sheet_base, std::int32_t row) {
    if (sheet_base >= 0 && row >= 0 &&
        static_cast<std::int64_t>(sheet_base) + row < m.total_rows)
        return sheet_base + row;
    return m.total_rows;
}

namespace {

// The bytes compared include the length field and any data after the tokens, so equality covers
// the whole formula. Of the flags, only the two bits in 0xC0 have to agree.
bool same_formula(const CellNode* a, std::uint16_t flags, const std::uint8_t* data,
                  std::uint32_t length) {
    return a->is_formula() && ((a->flags ^ flags) & 0xC0) == 0 && a->data_length == length &&
           std::memcmp(a->data(), data, length) == 0;
}

}  // namespace

// Files a cell, or extends a neighbouring run when the formula is identical. The returned node may
// therefore be an existing one that starts in another column and covers several cells; callers
// must not assume that it describes just this position.
CellNode* add_cell_at(WorkbookModel& m, std::uint16_t type, std::int32_t sheet_base,
                      std::int32_t row, std::int32_t column, std::uint32_t data_length,
                      std::uint32_t pad_length, const std::uint8_t* data, std::uint16_t flags) {
    if (!m.buckets) raise_invalid_workbook(m);
    RowBucket& bucket = m.buckets[bucket_index(m, sheet_base, row)];
    // The overflow bucket holds cells of several positions: only cells of this sheet and row
    // are neighbours. The list is in column order.
    auto same_place = [&](const CellNode* c) { return c->sheet_base == sheet_base && c->row == row; };
    // The scan ends with left as the nearest cell before the column and right as the first one at
    // or after it, both from this sheet and row.
    CellNode* left = nullptr;
    CellNode* right = nullptr;
    for (CellNode* c = bucket.cells; c; c = c->next_cell()) {
        if (!same_place(c)) continue;
        if (c->column < column) {
            left = c;
        } else {
            right = c;
            break;
        }
    }
    // A position may be filled once. run_length counts the columns after the first, so a cell at
    // column 3 with run_length 2 covers 3 to 5, and adding column 4 raises an error.
    if ((right && right->column == column) ||
        (left && static_cast<std::int64_t>(left->column) + left->run_length >= column))
        raise_invalid_workbook(m);

    bool joinable = type == kRecFormula && !(flags & kCellArrayMember) && !m.options.no_series;
    if (joinable && left && static_cast<std::int64_t>(left->column) + left->run_length + 1 == column &&
        same_formula(left, flags, data, data_length)) {
        // The new cell gets no node: the left node simply covers one more column, and its data and
        // other fields stand for the whole run.
        ++left->run_length;
        left->flags |= kCellRun;
        // Open XML only: a following run of the same formula merges in.
        if (wide(m) && right && right->column == column + 1 &&
            same_formula(right, flags, data, data_length)) {
            // The extra 1 is the right node's own first column. If left covers 2 to 5 (run_length
            // 3) and right covers 6 to 7 (run_length 1), the sum is 5 and left covers 2 to 7. The
            // unlinked node stays in the pool, so pointers to it no longer lead to a listed cell.
            left->run_length += right->run_length + 1;
            // Unlink right.
            CellNode** link = &bucket.cells;
            while (*link != right) link = reinterpret_cast<CellNode**>(&(*link)->next);
            *link = right->next_cell();
        }
        return left;
    }
    if (joinable && right && right->column == column + 1 &&
        same_formula(right, flags, data, data_length)) {
        // The run grows at its front: the node's first column moves back by one, and the length
        // grows by one so that its last column stays put.
        --right->column;
        ++right->run_length;
        right->flags |= kCellRun;
        return right;
    }
    (void)pad_length;  // the formula pad is the cell's own fields
    // The data is stored behind the node in the same allocation, so its size cannot grow later.
    auto* c = new (model_alloc(m, sizeof(CellNode) + data_length)) CellNode();
    c->type = type;
    c->flags = flags;
    c->sheet_base = sheet_base;
    c->column = column;
    c->row = row;
    c->sheet = m.current_sheet;
    c->data_length = data_length;
    if (type == kRecFormula && data_length >= 2) {
        std::uint32_t cce = get_le16(data);
        // What remains after the 2-byte length and the tokens is extra data: 20 bytes with a cce
        // of 12 leave 6. If cce claims more than is there, extra_length keeps its initial value.
        if (cce + 2 <= data_length) c->extra_length = static_cast<std::int32_t>(data_length - 2 - cce);
    }
    // The test allows a null data pointer when the length is 0.
    if (data_length) std::memcpy(c->data(), data, data_length);
    // Insert before `at`, after every cell of a smaller column.
    CellNode** link = &bucket.cells;
    while (*link && (*link)->column < column) link = reinterpret_cast<CellNode**>(&(*link)->next);
    c->next = *link;
    *link = c;
    return c;
}

// Adds a cell whose position comes from the current record, while its contents come from data. The
// record and its type must therefore still be loaded in the model.
CellNode* add_cell_node(WorkbookModel& m, std::uint32_t data_length, std::uint32_t pad_length,
                        const std::uint8_t* data, std::int32_t total_rows, std::uint16_t flags,
                        std::int32_t sheet_base) {
    (void)total_rows;
    // The current sheet's base takes precedence; the argument counts only when no sheet is
    // current.
    std::int32_t base = m.current_sheet ? m.current_sheet->row_base : sheet_base;
    std::int32_t row = record_row(m, m.record_type, Corner::First);
    std::int32_t col = record_col(m, m.record_type, Corner::First);
    return add_cell_at(m, m.record_type, base, row, col, data_length, pad_length, data, flags);
}

// Column comes before row in this parameter list, the reverse of add_cell_at. A position already
// covered by a cell or a run raises an error, so check with find_cell first if that is possible.
CellNode* add_empty_cell(WorkbookModel& m, std::int32_t sheet_base, std::int32_t column,
                         std::int32_t row, std::int32_t total_rows) {
    (void)total_rows;
    static const std::uint8_t zero[4] = {};
    return add_cell_at(m, kCellEmpty, sheet_base, row, column, 4, 0, zero, 0);
}

// Returns the node that covers the position, which for a run may start further left: a request for
// column 5 can return a node at column 3 with run_length 2. Null means no such cell, or no buckets
// yet.
CellNode* find_cell(const WorkbookModel& m, std::int32_t sheet_base, std::int32_t row,
                    std::int32_t column) {
    if (!m.buckets) return nullptr;
    for (CellNode* c = m.buckets[bucket_index(m, sheet_base, row)].cells; c; c = c->next_cell()) {
        if (c->sheet_base != sheet_base || c->row != row) continue;
        // Cells of one row are in column order, so once one starts past the column, no later one
        // can cover it.
        if (c->column > column) break;
        if (static_cast<std::int64_t>(c->column) + c->run_length >= column) return c;
    }
    return nullptr;
}

// ---- Name records ---------------------------------------------------------------------------------

NameNode* add_name_node(WorkbookModel& m, std::string_view text, std::int32_t sheet_base,
                        std::int32_t first_col, std::int32_t first_row, std::int32_t last_col,
                        std::int32_t last_row, std::int32_t total_rows, std::uint16_t flags) {
    (void)total_rows;
    if (!m.buckets) raise_invalid_workbook(m);
    auto* n = new (model_alloc(m, sizeof(NameNode))) NameNode();
    n->type = kRecName;
    n->flags = flags;
    // Names start out as used unless the only_used option is on, in which case use has to be
    // established later.
    n->state = m.options.only_used ? 0 : kStateUsed;
    n->sheet_base = sheet_base;
    // The bounds are stored twice. find_name_node compares the created_ copies, so a name is still
    // found by its original range if its current bounds change.
    n->first_col = n->created_first_col = first_col;
    n->first_row = n->created_first_row = first_row;
    n->last_col = n->created_last_col = last_col;
    n->last_row = n->created_last_row = last_row;
    n->text = model_strdup(m, text);
    // Names without a first cell go to the last bucket, apart from names whose position merely
    // falls outside the row space.
    std::int32_t index = (first_row == -1 && first_col == -1) ? m.total_rows + 1
                                                                : bucket_index(m, sheet_base, first_row);
    NameNode** link = &m.buckets[index].names;
    while (*link && (*link)->first_col <= first_col)
        link = reinterpret_cast<NameNode**>(&(*link)->next);
    n->next = *link;
    *link = n;
    // Besides its bucket, each name is on one chain through the whole model, newest first.
    n->chain = m.name_chain;
    m.name_chain = n;
    return n;
}

NameNode* find_name_node(const WorkbookModel& m, std::int32_t sheet_base, std::int32_t first_col,
                         std::int32_t first_row, std::int32_t last_col, std::int32_t last_row,
                         std::int32_t total_rows) {
    (void)total_rows;
    if (!m.buckets) return nullptr;
    for (NameNode* n = m.buckets[bucket_index(m, sheet_base, first_row)].names; n;
         n = n->next_name()) {
        // A last_col of -1 matches any last column; the other three bounds and the sheet base must
        // match exactly.
        if (n->sheet_base == sheet_base && n->created_first_row == first_row &&
            n->created_first_col == first_col && n->created_last_row == last_row &&
            (last_col == -1 || n->created_last_col == last_col))
            return n;
    }
    return nullptr;
}

// Looks up the name for an array range and creates it if allowed, so repeated calls for one range
// share a node.
NameNode* find_or_add_array_name(WorkbookModel& m, std::int32_t sheet_base, std::int32_t first_col,
                                 std::int32_t first_row, std::int32_t last_col,
                                 std::int32_t last_row, std::int32_t total_rows, bool may_create) {
    NameNode* n = find_name_node(m, sheet_base, first_col, first_row, last_col, last_row, total_rows);
    if (!n) {
        if (!may_create) raise_reader_error(m, "Array name not found");
        // The sheet prefix goes on the first corner only: rows 1 to 3 and columns 1 to 3 on sheet
        // Sales can give "Sales_B2_D4".
        std::string text = cell_name_text(m, first_col, sheet_base, first_row, true) + "_" +
                           cell_name_text(m, last_col, sheet_base, last_row, false);
        n = add_name_node(m, text, sheet_base, first_col, first_row, last_col, last_row, total_rows,
                          0);
    }
    // Set on both paths, so a name that already existed is marked as well.
    n->flags |= kNameMarked;
    return n;
}

// Records that source refers to target. The target may first be redirected to another node, so the
// link can end up on a different node from the one passed in; null on either side is ignored.
void link_reference(WorkbookModel& m, WorkbookNode* target, WorkbookNode* source, bool prepend) {
    if (!target || !source) return;
    // Applies to ordinary links between cells where the target is a run. A run without a formula
    // passes the link to its own name if that name covers a single cell; otherwise, unless the
    // 0x2000 bit is set, it goes to the node that was linked first.
    if (!prepend && !source->is_name() && !target->is_name() && (target->flags & kCellRun) &&
        !(target->flags & kCellArrayMember)) {
        auto* cell = static_cast<CellNode*>(target);
        NameNode* own = cell->own_name;
        if (own && own->first_col == own->last_col && own->first_row == own->last_row &&
            !cell->is_formula()) {
            target = own;
        } else if (!(cell->flags & 0x2000) && cell->references) {
            target = cell->references->node;
        }
    }
    // A reference to a cell of an array formula waits for the formula's first cell, which
    // writes the whole array: the cell itself holds no formula of its own to wait for.
    if (!prepend && !target->is_name()) {
        auto* cell = static_cast<CellNode*>(target);
        NameNode* a = cell->array_link;
        // The test against source lets the array's own name link to a member cell without being
        // sent to the first cell.
        if ((cell->flags & kCellArrayMember) && !(cell->flags & kCellFromArray) && a && source != a) {
            CellNode* anchor = find_cell(m, a->sheet_base, a->first_row, a->first_col);
            if (anchor && (anchor->flags & kCellFromArray) && anchor->array_link == a) target = anchor;
        }
    }
    if (target == source) {
        // A formula that refers to its own cell is counted, not linked (the link could never be
        // released): the cell keeps a name of its own and is never embedded in its own formula.
        if (!target->is_name() && !(target->flags & kCellRun)) ++target->referred_count;
        return;
    }
    // Raised before the duplicate check, so it counts references, while the list holds one link
    // per source: three references from one formula give a count of 3 and one link.
    ++target->referred_count;
    RefLink** link = &target->references;
    for (RefLink* l = target->references; l; l = l->next)
        if (l->node == source) return;
    auto* l = new (model_alloc(m, sizeof(RefLink))) RefLink();
    l->node = source;
    if (prepend) {
        l->next = target->references;
        target->references = l;
        // Prepended links are counted in the source's prepend_count, not in its referring_count.
        // Code that releases links has to lower the matching counter.
        if (!source->is_name()) ++static_cast<CellNode*>(source)->prepend_count;
        return;
    }
    while (*link) link = &(*link)->next;
    *link = l;
    // Reached once per newly appended link, so repeated references from the same source do not
    // raise it.
    ++source->referring_count;
}

// The log and the status window receive separate texts, so the two can differ in detail.
void conversion_status(const char* log_text, const char* window_text) {
    session_log_line(nullptr, log_text, nullptr);
    pump_state.theRunStatus.SetText(window_text);
}

// ---- Warnings -------------------------------------------------------------------------------------

void warn_not_implemented(WorkbookModel& m, std::int32_t sheet_base, std::int32_t row,
                          std::int32_t column) {
    // This option silences both the log and the dialog, whereas warnings_displayed affects only
    // the dialog.
    if (m.options.no_warnings) return;
    std::string text = "Function, operator, operand type, or reference at cell " +
                       cell_name_text(m, column, sheet_base, row, true) +
                       " is not implemented.\r\nFormula replaced with " +
                       (m.options.replace_with_zero ? "\"0\"." : "\"@na\".");
    session_log_write(text + "\r\n");
    if (!m.warnings_displayed) return;
    int answer = ask_yes_no_cancel(text + "\n\nContinue displaying warnings?");
    // Cancel stops the conversion by raising an error with a null text; the cast selects the
    // pointer overload.
    if (answer == IDCANCEL) raise_error_text(static_cast<const char*>(nullptr));
    // No turns off later dialogs, including those for names, while logging continues. reset()
    // keeps this choice.
    if (answer == IDNO) m.warnings_displayed = false;
}

void warn_name_not_implemented(WorkbookModel& m, std::string_view name) {
    if (m.options.no_warnings) return;
    std::string text = "Function, operator, operand type, or reference in name \"" +
                       std::string(name) + "\" is not implemented.";
    session_log_write(text + "\r\n");
    if (!m.warnings_displayed) return;
    int answer = ask_yes_no_cancel(text + "\n\nContinue displaying warnings?");
    if (answer == IDCANCEL) raise_error_text(static_cast<const char*>(nullptr));
    if (answer == IDNO) m.warnings_displayed = false;
}

// Compares exactly, including case, against all definitions. If "Rate" is taken it tries "Rate_2",
// then "Rate_3", and so on.
std::string unique_definition_identifier(const WorkbookModel& m, const std::string& identifier) {
    auto taken = [&](const std::string& t) {
        for (const NameDefinition* d : m.definitions)
            if (d->name() == t) return true;
        return false;
    };
    if (!taken(identifier)) return identifier;
    for (int k = 2;; ++k) {
        std::string t = identifier + "_" + std::to_string(k);
        if (t.size() <= 255 && !taken(t)) return t;
        // Suffixed texts only get longer, so this ends the search: once one passes 255 bytes, the
        // identifier is returned unchanged.
        if (t.size() > 255) return identifier;
    }
}

// ---- Token accessors ------------------------------------------------------------------------------

namespace {

[[noreturn]] void bad_ref_call() { raise_error_text("Invalid call to get_ref_op_size"); }

// Lists the tokens whose row and column the accessors below can read. kPtgExp is among them but
// has a layout of its own, so each accessor handles it separately.
bool is_ref_token(std::uint8_t t) {
    switch (t) {
    case kPtgExp: case kPtgRef: case kPtgArea: case kPtgRefN: case kPtgAreaN:
    case kPtgRef3d: case kPtgArea3d: case kPtgAreaNRun: case kPtgArea3dRun:
        return true;
    default:
        return false;
    }
}

bool is_area(std::uint8_t t) {
    return t == kPtgArea || t == kPtgAreaN || t == kPtgArea3d || t == kPtgAreaNRun ||
           t == kPtgArea3dRun;
}
bool is_3d(std::uint8_t t) { return t == kPtgRef3d || t == kPtgArea3d || t == kPtgArea3dRun; }

// Offset of the 2D part of a token at level 8 (a 3D token carries it from offset 14).
std::uint32_t biff5_base(std::uint8_t t) { return is_3d(t) ? 14 : 0; }

// Level 9: 3D tokens as read have the index first; rewritten ones have it last.
std::uint32_t biff8_base(std::uint8_t t, bool as_read) { return is_3d(t) && as_read ? 2 : 0; }

}  // namespace

// Sizes include the token byte. Any token outside is_ref_token raises an error, so callers with
// arbitrary tokens should go through token_size.
std::uint32_t get_ref_op_size(const WorkbookModel& m, const std::uint8_t* token) {
    std::uint8_t t = token[0];
    if (!is_ref_token(t)) bad_ref_call();
    int level = m.format_level;
    if (t == kPtgExp) return level > kLevelBiff8 ? 9 : 5;
    bool area = is_area(t);
    bool three = is_3d(t);
    // An area here is 1 + 4 * 4 bytes of coordinates + 2 * 2 of flags = 21, and a single reference
    // is 1 + 4 + 4 + 2 = 11. The sheet index of a 3D token adds 2.
    if (level > kLevelBiff8) return three ? (area ? 23 : 13) : (area ? 21 : 11);
    if (level == kLevelBiff8) return three ? (area ? 11 : 7) : (area ? 9 : 5);
    // A single reference is 1 + 2 + 1 = 4 bytes and an area 1 + 2 * 2 + 2 = 7. A 3D token adds 14
    // bytes before that part, giving 18 and 21.
    return three ? (area ? 21 : 18) : (area ? 7 : 4);
}

std::int32_t ref_row(const WorkbookModel& m, const std::uint8_t* token, Corner corner,
                     bool as_read) {
    std::uint8_t t = token[0];
    // Asking for the last corner of a single reference gives its only corner, so callers need not
    // tell the two apart.
    bool last = corner == Corner::Last && is_area(t);
    if (t == kPtgExp) {
        return m.format_level > kLevelBiff8 ? static_cast<std::int32_t>(get_le32(token + 1))
                                            : get_le16(token + 1);
    }
    if (m.format_level > kLevelBiff8)
        return static_cast<std::int32_t>(get_le32(token + 1 + (last ? 4 : 0)));
    if (m.format_level == kLevelBiff8) {
        std::uint32_t b = biff8_base(t, as_read);
        return static_cast<std::int16_t>(get_le16(token + 1 + b + (last ? 2 : 0)));
    }
    std::uint32_t b = biff5_base(t);
    std::uint16_t w = get_le16(token + 1 + b + (last ? 2 : 0));
    // The top two bits are flags. 0xBFFF leaves 0x3FFF and has the relative bit set, so it becomes
    // -1; the absolute word 0x3FFF stays 16383.
    std::int32_t r = w & 0x3FFF;
    // A relative row is a 14-bit signed offset.
    if ((w & 0x8000) && (r & 0x2000)) r -= 0x4000;
    return r;
}

// as_read matters at the BIFF8 level, where it tells whether a 3D token still has its index in
// front. Passing the wrong value shifts every field by two bytes.
std::int32_t ref_col(const WorkbookModel& m, const std::uint8_t* token, Corner corner,
                     bool as_read) {
    std::uint8_t t = token[0];
    bool last = corner == Corner::Last && is_area(t);
    bool area = is_area(t);
    if (t == kPtgExp) {
        return m.format_level > kLevelBiff8 ? static_cast<std::int32_t>(get_le32(token + 5))
                                            : get_le16(token + 3);
    }
    if (m.format_level > kLevelBiff8) {
        if (!area) return static_cast<std::int32_t>(get_le32(token + 5));
        // An area holds both rows at 1 and 5, then the first column at 9 with flags at 13, and the
        // last column at 15 with flags at 19.
        return static_cast<std::int32_t>(get_le32(token + (last ? 15 : 9)));
    }
    if (m.format_level == kLevelBiff8) {
        std::uint32_t b = biff8_base(t, as_read);
        std::uint16_t w = get_le16(token + 1 + b + (area ? (last ? 6 : 4) : 2));
        std::int32_t c = w & 0xFF;
        // A relative column is an 8-bit signed offset: the word 0xC0FF gives 255 and then -1,
        // while 0x00FF stays column 255.
        if ((w & 0x4000) && c >= 0x80) c -= 0x100;
        return c;
    }
    std::uint32_t b = biff5_base(t);
    std::int32_t c = token[1 + b + (area ? (last ? 5 : 4) : 2)];
    // At this level the column is a single byte without room for flags, so its relative bit is
    // taken from the row word of the same corner.
    std::uint16_t rw = get_le16(token + 1 + b + (last ? 2 : 0));
    if ((rw & 0x4000) && c >= 0x80) c -= 0x100;
    return c;
}

bool ref_row_relative(const WorkbookModel& m, const std::uint8_t* token, Corner corner,
                      bool as_read) {
    std::uint8_t t = token[0];
    if (t == kPtgExp) return false;
    bool area = is_area(t);
    bool last = corner == Corner::Last && area;
    if (m.format_level > kLevelBiff8) {
        // Each corner has its own flag word after its column, where 0x80 marks the row and 0x40
        // the column as relative.
        std::uint32_t at = area ? (last ? 19 : 13) : 9;
        return (get_le16(token + at) & 0x80) != 0;
    }
    if (m.format_level == kLevelBiff8) {
        std::uint32_t b = biff8_base(t, as_read);
        // Both relative bits sit at the top of the column word, 0x8000 for the row and 0x4000 for
        // the column.
        return (get_le16(token + 1 + b + (area ? (last ? 6 : 4) : 2)) & 0x8000) != 0;
    }
    return (get_le16(token + 1 + biff5_base(t) + (last ? 2 : 0)) & 0x8000) != 0;
}

bool ref_col_relative(const WorkbookModel& m, const std::uint8_t* token, Corner corner,
                      bool as_read) {
    std::uint8_t t = token[0];
    if (t == kPtgExp) return false;
    bool area = is_area(t);
    bool last = corner == Corner::Last && area;
    if (m.format_level > kLevelBiff8) {
        std::uint32_t at = area ? (last ? 19 : 13) : 9;
        return (get_le16(token + at) & 0x40) != 0;
    }
    if (m.format_level == kLevelBiff8) {
        std::uint32_t b = biff8_base(t, as_read);
        return (get_le16(token + 1 + b + (area ? (last ? 6 : 4) : 2)) & 0x4000) != 0;
    }
    return (get_le16(token + 1 + biff5_base(t) + (last ? 2 : 0)) & 0x4000) != 0;
}

std::int32_t get_ixti(const WorkbookModel& m, const std::uint8_t* token, bool as_read) {
    std::uint8_t t = token[0];
    if (!is_3d(t)) raise_error_text("Invalid call to get_ixti");
    bool area = is_area(t);
    // Here the index follows the coordinates whether or not the token has been rewritten, so
    // as_read makes no difference.
    if (m.format_level > kLevelBiff8) return get_le16(token + (area ? 21 : 11));
    if (m.format_level == kLevelBiff8) {
        if (as_read) return get_le16(token + 1);
        return get_le16(token + (area ? 9 : 5));
    }
    // The one level at which the result can be negative, so callers must not use it as an index
    // without checking.
    return static_cast<std::int16_t>(get_le16(token + 1));
}

// Returns the full size of a token including its first byte, or 0 if the token is unknown or too
// short to work out its length. The size can exceed the bytes left before end, so callers walking
// a formula must compare the two before advancing.
std::uint32_t token_size(const WorkbookModel& m, const std::uint8_t* token,
                         const std::uint8_t* end) {
    std::uint8_t t = token[0];
    std::ptrdiff_t left = end - token;
    if (is_ref_token(t)) return get_ref_op_size(m, token);
    switch (t) {
    case kPtgAdd: case kPtgSub: case kPtgMul: case kPtgDiv: case kPtgPower: case kPtgConcat:
    case kPtgLt: case kPtgLe: case kPtgEq: case kPtgGe: case kPtgGt: case kPtgNe:
    case 0x0F: case 0x10: case 0x11:
    case kPtgUplus: case kPtgUminus: case kPtgPercent: case kPtgParen: case kPtgMissArg:
        return 1;
    case kPtgStr: {
        if (left < 2) return 0;
        std::uint32_t n = token[1];
        if (m.format_level == kLevelBiff5) return 2 + n;
        if (left < 3) return 0;
        // The count is in characters, and the low flag bit selects two bytes for each: 5
        // characters take 3 + 10 = 13 bytes, or 8 with the bit clear.
        return 3 + n * ((token[2] & 0x01) ? 2 : 1);
    }
    case kPtgAttr: {
        if (left < 4) return 0;
        // The jump table has one more 2-byte entry than its count: a count of 3 gives 4 + 2 * 4 =
        // 12 bytes.
        if (token[1] & kAttrChoose) return 4 + 2 * (get_le16(token + 2) + 1u);
        return 4;
    }
    case kPtgErr: case kPtgBool: return 2;
    case kPtgInt: return 3;
    case kPtgNum: return 9;
    case kPtgArray: return m.format_level > kLevelBiff8 ? 12 : 8;
    case kPtgFunc: return 3;
    case kPtgFuncVar: return 4;
    case kPtgName: return m.format_level == kLevelBiff5 ? 15 : 5;
    case kPtgNameX: return m.format_level == kLevelBiff5 ? 25 : 7;
    default: return 0;
    }
}

// Reads from the shared formula's copy if one is given, otherwise from the current record. No
// length is checked here, so the caller must know that the record holds these fields.
std::int32_t record_row(const WorkbookModel& m, std::uint16_t type, Corner corner,
                        const SharedFormulaEntry* shared) {
    const std::uint8_t* r = shared ? shared->body() : m.record;
    bool range = shared || type == kRecArray || type == kRecShrFmla;
    bool last = corner == Corner::Last && range;
    if (m.format_level > kLevelBiff8) {
        if (range) return static_cast<std::int32_t>(get_le32(r + (last ? 4 : 0)));
        return static_cast<std::int32_t>(get_le32(r));
    }
    if (range) return get_le16(r + (last ? 2 : 0));
    return get_le16(r);
}

std::int32_t record_col(const WorkbookModel& m, std::uint16_t type, Corner corner,
                        const SharedFormulaEntry* shared) {
    const std::uint8_t* r = shared ? shared->body() : m.record;
    bool range = shared || type == kRecArray || type == kRecShrFmla;
    bool last = corner == Corner::Last && range;
    if (m.format_level > kLevelBiff8) {
        // Range records hold both rows first, at 0 and 4, then both columns, at 8 and 12; a cell
        // record has its column directly after the row.
        if (range) return static_cast<std::int32_t>(get_le32(r + (last ? 12 : 8)));
        return static_cast<std::int32_t>(get_le32(r + 4));
    }
    // Below Open XML the columns of a range are single bytes after two 16-bit rows, whereas a cell
    // record has a 16-bit column.
    if (range) return r[last ? 5 : 4];
    return get_le16(r + 2);
}

std::string number_text(double value) {
    char buf[64];
    // Without a precision argument, to_chars gives the shortest text that reads back as the same
    // double, independent of the locale. That is far below 64 characters, and no terminator is
    // written, so the end comes from res.ptr.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

}  // namespace jov
