// Cell and formula records of a worksheet into the model, at every format level: value cells,
// formulas with their token scan (relative references made offsets, 3D references checked and
// rewritten, unsupported tokens replaced), array formulas and shared formulas.
#include <cstring>
#include <string>

#include "core/bytes.h"
#include "core/errors.h"
#include "spreadsheet/workbook/workbook.h"

namespace jov {

namespace {

// Turns one worksheet record at a time, held in the shared record buffer, into cells of the
// workbook model. read_sheet_record stores value cells directly and sends the three kinds of
// formula record to their readers, which scan the tokens in place and then copy them from the
// buffer into a cell. The scan edits the buffer as it goes and gathers the cell's flags in a
// FormulaScan, so a cell must be made before the next record is read. A shared formula takes two
// records: the FORMULA of its first cell is set aside, and the SHRFMLA that follows restores it
// and reads it again. Later members find the shared tokens through current_shared or through the
// cell that owns them. Names are resolved before the first formula is scanned, because the scan
// tests their classification.
constexpr std::uint16_t kFormulaSharedBit = 0x0008;
constexpr std::uint16_t kFlagsArrayRange = 0xD0;
constexpr std::uint16_t kFlagsArraySingle = 0x50;
constexpr std::uint16_t kFlagsArrayMembers = kCellFromArray | kCellArrayMember;

// The wide form has 32-bit rows and columns, so the fields after them lie further into the record;
// the narrow form has 16-bit ones.
bool wide(const WorkbookModel& m) { return m.format_level > kLevelBiff8; }

// Offsets of the fields of the records by form.
struct Layout {
    std::uint32_t value;          // value field of a value cell
    std::uint32_t formula_opts;   // FORMULA options word
    std::uint32_t formula_cce;    // FORMULA cce
    std::uint32_t array_cce;      // ARRAY cce
    std::uint32_t shrfmla_cce;    // SHRFMLA cce
    // A formula of one ptgExp token and nothing else. Narrow: cce at 20, tokens at 22, plus a
    // token of 5 bytes gives 27. Wide: 24 + 2 + 9 = 35.
    std::uint32_t anchor_length;  // the saved anchor FORMULA
};
Layout layout(const WorkbookModel& m) {
    if (wide(m)) return {10, 18, 24, 22, 18, 35};
    return {6, 14, 20, 12, 8, 27};
}

std::int32_t cell_row(const WorkbookModel& m) {
    return wide(m) ? static_cast<std::int32_t>(get_le32(m.record)) : get_le16(m.record);
}
std::int32_t cell_col(const WorkbookModel& m) {
    return wide(m) ? static_cast<std::int32_t>(get_le32(m.record + 4)) : get_le16(m.record + 2);
}

// Must run before the fields are read: it checks that the record reaches the given byte count and
// also that its length does not exceed the buffer. The count is an end offset, so a field of 8
// bytes at offset 6 needs 14.
void need(WorkbookModel& m, std::uint32_t bytes) {
    if (m.record_length < bytes || m.record_length > kRecordBufferSize) raise_invalid_workbook(m);
}

// Latin-1 or UTF-16LE characters of a binary string as UTF-8.
void append_utf8(std::string& out, std::uint32_t c) {
    // The lead byte carries the high bits and each following byte six more. 0xE9 becomes C3 A9,
    // and 0x20AC becomes E2 82 AC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// ---- Accepted functions ---------------------------------------------------------------------------
struct VarFunction {
    std::uint16_t number;
    int min_args;
    int max_args;  // -1: any
};
// The lookup stops at the first row with the number, so a function needs a single row that holds
// its whole range.
constexpr VarFunction kVarFunctions[] = {
    {0, 0, -1},   {4, 0, -1},   {5, 0, -1},   {6, 0, -1},   {7, 0, -1},   {36, 0, -1},
    {37, 0, -1},  {46, 0, -1},  {100, 0, -1}, {183, 0, -1}, {193, 0, -1}, {227, 0, -1},
    {228, 0, -1}, {1, 1, 3},    {8, 0, 1},    {9, 0, 1},    {11, 2, 2},   {29, 2, 3},
    {64, 2, 3},   {56, 3, 3},   {57, 3, 3},   {59, 3, 3},   {58, 4, 4},   {60, 4, 4},
    {144, 4, 4},  {62, 1, 2},   {101, 3, 4},  {102, 3, 4},  {109, 1, 2},  {197, 1, 1},
};
// Functions whose token has no argument count, so the number alone decides. A number may also
// stand in the table above, as 101 and 102 do, since the two token kinds are checked separately.
constexpr std::uint16_t kFixedFunctions[] = {10,  19,  20,  21,  22,  23,  24,  25,  27,  34,
                                             35,  38,  39,  76,  77,  83,  101, 102, 130, 131,
                                             142, 143, 212, 213, 325, 326};

// ---- The token scan ---------------------------------------------------------------------------------

enum class ScanEnd { Done, NotImplemented, Dropped };

// State of one scan, also used afterwards to make the cell. The row and column are the base for
// relative references. The flags start with the caller's value and change as tokens are met, and
// array_name is set by read_array or by a ptgExp that belongs to an array formula.
struct FormulaScan {
    WorkbookModel& m;
    std::int32_t sheet_base;
    std::int32_t row;
    std::int32_t col;
    std::uint32_t tok_off;  // first token in the record buffer
    std::uint16_t flags;
    NameNode* array_name = nullptr;
};

// Makes the relative parts of a 2D reference (at `at` in the buffer, in the 2D layout of the
// level) offsets from the formula cell. Corner 0 only for a ref, both for an area.
void make_offsets(WorkbookModel& m, std::uint8_t* t, bool area, std::int32_t row,
                  std::int32_t col) {
    // Wide layout of a ref: row at 1, column at 5, flags at 9. An area has its rows at 1 and 5,
    // then first column at 9 with flags at 13, and last column at 15 with flags at 19. Bit 0x80
    // marks a relative row and 0x40 a relative column. The subtraction is unsigned, so a reference
    // two rows up is stored as 0xFFFFFFFE.
    if (wide(m)) {
        if (!area) {
            std::uint16_t f = get_le16(t + 9);
            if (f & 0x80) put_le32(t + 1, get_le32(t + 1) - static_cast<std::uint32_t>(row));
            if (f & 0x40) put_le32(t + 5, get_le32(t + 5) - static_cast<std::uint32_t>(col));
            return;
        }
        for (int k = 0; k < 2; ++k) {
            std::uint16_t f = get_le16(t + (k ? 19 : 13));
            std::uint8_t* r = t + 1 + 4 * k;
            std::uint8_t* c = t + (k ? 15 : 9);
            if (f & 0x80) put_le32(r, get_le32(r) - static_cast<std::uint32_t>(row));
            if (f & 0x40) put_le32(c, get_le32(c) - static_cast<std::uint32_t>(col));
        }
        return;
    }
    int corners = area ? 2 : 1;
    for (int k = 0; k < corners; ++k) {
        // The column word holds both flags in its top bits and the column in its low byte, so the
        // offset wraps within 8 bits and the high byte is kept. Column word 0xC001 seen from
        // column 3 becomes 0xC0FE, an offset of -2.
        if (m.format_level == kLevelBiff8) {
            std::uint8_t* r = t + 1 + 2 * k;
            std::uint8_t* c = t + 1 + (area ? 4 : 2) + 2 * k;
            std::uint16_t cw = get_le16(c);
            if (cw & 0x8000) put_le16(r, static_cast<std::uint16_t>(get_le16(r) - row));
            if (cw & 0x4000)
                put_le16(c, static_cast<std::uint16_t>((cw & 0xFF00) |
                                                       ((cw - static_cast<std::uint16_t>(col)) & 0xFF)));
        } else {
            // Here the flags sit in the row word, above a 14-bit row, and the column is a plain
            // byte. Row word 0xC002 seen from row 5 becomes 0xFFFD: the flags stay and the low 14
            // bits hold -3.
            std::uint8_t* r = t + 1 + 2 * k;
            std::uint8_t* c = t + 1 + (area ? 4 : 2) + k;
            std::uint16_t rw = get_le16(r);
            if (rw & 0x8000)
                put_le16(r, static_cast<std::uint16_t>((rw & 0xC000) | ((rw - row) & 0x3FFF)));
            if (rw & 0x4000) *c = static_cast<std::uint8_t>(*c - col);
        }
    }
}

// Size of a string token including its token byte, or 0 when its header does not fit before the
// end; the scan loop raises an error for 0. Past the Biff5 level a flag byte follows the length,
// and its low bit means two bytes per character: three such characters take 3 + 6 = 9 bytes.
std::uint32_t str_size(const WorkbookModel& m, const std::uint8_t* t, const std::uint8_t* end) {
    if (end - t < 2) return 0;
    if (m.format_level == kLevelBiff5) return 2u + t[1];
    if (end - t < 3) return 0;
    return 3u + t[1] * ((t[2] & 0x01) ? 2u : 1u);
}

// Scans the tokens of the formula in the record buffer; cce is at tok_off - 2.
ScanEnd scan_tokens(FormulaScan& s, std::int32_t total_rows, std::uint16_t next_type,
                    bool& saved_anchor);

ScanEnd scan_3d(FormulaScan& s, std::uint8_t* t, std::uint32_t size, bool whole) {
    WorkbookModel& m = s.m;
    bool area = t[0] == kPtgArea3d;
    if (m.format_level == kLevelBiff5) {
        // In this form the token itself carries the sheet range. A negative index means sheets of
        // this workbook, with first and last as 0-based positions; a positive one is a 1-based
        // position among the current sheet's extern sheets.
        auto index = static_cast<std::int16_t>(get_le16(t + 1));
        auto first = static_cast<std::int16_t>(get_le16(t + 11));
        auto last = static_cast<std::int16_t>(get_le16(t + 13));
        if (first < 0 || last < 0) return ScanEnd::NotImplemented;
        if (index < 0) {
            if (first >= m.sheet_count || last >= m.sheet_count) raise_invalid_workbook(m);
            if (first != last) return ScanEnd::NotImplemented;
            SheetRecord* sheet = m.sheet_array[first];
            std::uint16_t rw = get_le16(t + 15);
            // A reference that starts below the sheet's rows cannot be converted, whereas an area
            // that merely ends below them is cut to the last row. With 100 rows, a last row of
            // 0x3FFF becomes 99 and the two flag bits above it stay. An empty sheet fails the
            // first test.
            if ((rw & 0x3FFF) >= sheet->row_count) return ScanEnd::NotImplemented;
            if (area) {
                std::uint16_t lw = get_le16(t + 17);
                if ((lw & 0x3FFF) >= sheet->row_count && sheet->row_count > 0)
                    put_le16(t + 17, static_cast<std::uint16_t>((lw & 0xC000) | (sheet->row_count - 1)));
            }
            // Puts a 2D token byte just before the row word, over the high byte of the last sheet
            // index, which has already been read. From offset 14 on, the bytes then form an
            // ordinary 2D reference that make_offsets can handle.
            t[14] = area ? kPtgAreaN : kPtgRefN;
            make_offsets(m, t + 14, area, s.row, s.col);
            if (whole) s.flags &= static_cast<std::uint16_t>(~kCellEvaluate);
        } else {
            SheetRecord* sheet = s.m.current_sheet;
            std::int32_t count = sheet ? sheet->extern_sheet_count : 0;
            if (index < 1 || index > count) raise_invalid_workbook(m);
            if (index != last) return ScanEnd::NotImplemented;
            std::uint16_t rw = get_le16(t + 15);
            // Relative references into an extern sheet are not converted, so a flag bit in either
            // row word gives up the formula.
            if (rw & 0xC000) return ScanEnd::NotImplemented;
            if (area && (get_le16(t + 17) & 0xC000)) return ScanEnd::NotImplemented;
            t[14] = area ? kPtgAreaN : kPtgRefN;
        }
        (void)size;
        return ScanEnd::Done;
    }
    std::int32_t ixti = get_ixti(m, t, true);
    if (ixti >= m.xti_count) raise_invalid_workbook(m);
    const XtiEntry& x = m.xti[ixti];
    if (x.book < 0 || x.book >= m.supbook_count || !m.supbook_array) raise_invalid_workbook(m);
    SupBookEntry* book = m.supbook_array[x.book];
    if (x.first_sheet >= book->sheet_count || x.last_sheet >= book->sheet_count)
        raise_invalid_workbook(m);
    // A negative sheet index or a range over several sheets is valid in the file but not
    // converted, so it leads to a replacement. An index past the end was raised as damage just
    // above.
    if (x.first_sheet < 0 || x.last_sheet < 0 || x.first_sheet != x.last_sheet)
        return ScanEnd::NotImplemented;
    // Work on the 2D layout: at level 9 the token as read has the index first; rewrite it to
    // row, column(s), index before anything else so that the accessors read one layout.
    if (m.format_level == kLevelBiff8) {
        // The index moves behind the reference fields. In an 11-byte area token the 8 bytes at 3
        // to 10 go to 1 to 8 and the index goes to 9 and 10. The copy is needed because source and
        // target overlap.
        std::uint8_t tmp[16];
        std::uint32_t body = size - 3;  // the fields after the index
        std::memcpy(tmp, t + 3, body);
        std::uint8_t idx[2] = {t[1], t[2]};
        std::memcpy(t + 1, tmp, body);
        t[1 + body] = idx[0];
        t[2 + body] = idx[1];
    }
    if (book->kind == kBookThis) {
        if (x.first_sheet >= m.sheet_count || !m.sheet_array) raise_invalid_workbook(m);
        SheetRecord* sheet = m.sheet_array[x.first_sheet];
        std::int32_t first_row = ref_row(m, t, Corner::First);
        if (first_row < 0 || first_row >= sheet->row_count) return ScanEnd::NotImplemented;
        // An area that runs past the sheet's last row, such as a whole column, is cut to it. This
        // must come before make_offsets, since afterwards the field may hold an offset and not a
        // row.
        if (area && ref_row(m, t, Corner::Last) >= sheet->row_count) {
            if (wide(m))
                put_le32(t + 5, static_cast<std::uint32_t>(sheet->row_count - 1));
            else
                put_le16(t + 3, static_cast<std::uint16_t>(sheet->row_count - 1));
        }
        make_offsets(m, t, area, s.row, s.col);
        if (whole) s.flags &= static_cast<std::uint16_t>(~kCellEvaluate);
        return ScanEnd::Done;
    }
    // References into another workbook stay absolute: the relative flags are cleared and the row
    // and column numbers are left as read.
    if (book->kind == kBookExternal) {
        if (wide(m)) {
            if (area) {
                put_le16(t + 13, 0);
                put_le16(t + 19, 0);
            } else {
                put_le16(t + 9, 0);
            }
        } else {
            int corners = area ? 2 : 1;
            for (int k = 0; k < corners; ++k) {
                std::uint8_t* c = t + 1 + (area ? 4 : 2) + 2 * k;
                put_le16(c, static_cast<std::uint16_t>(get_le16(c) & 0x3FFF));
            }
        }
        return ScanEnd::Done;
    }
    return ScanEnd::NotImplemented;
}

// Resolves the definition of a name token and writes its position; NotImplemented for names
// that hold something not implemented or are special.
ScanEnd scan_name(FormulaScan& s, std::uint8_t* t, bool whole) {
    WorkbookModel& m = s.m;
    std::int32_t index = 0;
    if (t[0] == kPtgName) {
        index = get_le16(t + 1);
        // The index is taken out first, then the payload is cleared, and the index goes back as a
        // 32-bit value at offset 1. Name tokens of every form thus hold the definition's position
        // in the same place, with zeros after it.
        std::memset(t + 1, 0, m.format_level == kLevelBiff5 ? 14 : 4);
    } else if (m.format_level == kLevelBiff5) {
        if (static_cast<std::int16_t>(get_le16(t + 1)) >= 0) return ScanEnd::NotImplemented;
        index = get_le16(t + 11);
        std::memset(t + 1, 0, 24);
    } else {
        std::uint16_t ixti = get_le16(t + 1);
        if (ixti >= m.xti_count) raise_invalid_workbook(m);
        std::int16_t book = m.xti[ixti].book;
        if (book < 0 || book >= m.supbook_count || !m.supbook_array) raise_invalid_workbook(m);
        // A name that lives in another workbook has no definition in this model's list, so the
        // formula cannot be kept.
        if (m.supbook_array[book]->kind == kBookExternal) return ScanEnd::NotImplemented;
        index = get_le16(t + 3);
        std::memset(t + 1, 0, 6);
    }
    NameDefinition* d = name_definition_at(m, index);
    put_le32(t + 1, static_cast<std::uint32_t>(index));
    if (d->flags & (kDefNotImplemented | kDefSpecial)) return ScanEnd::NotImplemented;
    // A formula that is just the name of a range is a plain reference, so it loses the evaluate
    // flag in the same way as a lone cell reference.
    if (whole && (d->flags & kDefRange)) s.flags &= static_cast<std::uint16_t>(~kCellEvaluate);
    return ScanEnd::Done;
}

// Copies the shared formula covering the ptgExp position into the record after cce; false when
// none covers it.
SharedFormulaEntry* find_shared(WorkbookModel& m, std::int32_t sheet_base, std::int32_t row,
                                std::int32_t col) {
    auto covers = [&](const SharedFormulaEntry* e) {
        return record_row(m, kRecShrFmla, Corner::First, e) <= row &&
               row <= record_row(m, kRecShrFmla, Corner::Last, e) &&
               record_col(m, kRecShrFmla, Corner::First, e) <= col &&
               col <= record_col(m, kRecShrFmla, Corner::Last, e);
    };
    (void)sheet_base;
    // Tests just the current shared formula, the one last read or last found. On null the caller
    // searches the list of the cell at the ptgExp position and makes its match the current one, so
    // neighbouring members find it here at once.
    if (m.current_shared && covers(m.current_shared)) return m.current_shared;
    return nullptr;
}

ScanEnd scan_tokens(FormulaScan& s, std::int32_t total_rows, std::uint16_t next_type,
                    bool& saved_anchor) {
    WorkbookModel& m = s.m;
    const Layout L = layout(m);
    std::uint8_t* rec = m.record;
    // The token length is a 16-bit word directly before the first token. Bytes of the record after
    // the tokens are not scanned, but make_formula_cell stores them with the cell.
    std::uint16_t cce = get_le16(rec + s.tok_off - 2);
    if (s.tok_off + cce > m.record_length) raise_invalid_workbook(m);
    std::uint8_t* p = rec + s.tok_off;
    std::uint8_t* end = p + cce;
    while (p < end) {
        // The normalised token byte is written back, because the size and reference helpers below
        // read it from the buffer.
        std::uint8_t t = normalise_token(*p);
        *p = t;
        std::uint32_t size = 0;
        bool whole = false;
        switch (t) {
        case kPtgAdd: case kPtgSub: case kPtgMul: case kPtgDiv: case kPtgPower:
        case kPtgLt: case kPtgLe: case kPtgEq: case kPtgGe: case kPtgGt: case kPtgNe:
        case kPtgUplus: case kPtgUminus: case kPtgPercent: case kPtgParen: case kPtgMissArg:
            size = 1;
            break;
        case kPtgStr:
            size = str_size(m, p, end);
            break;
        case kPtgAttr:
            size = token_size(m, p, end);
            // The data word of these attribute tokens is cleared. A size of 0 marks a token that
            // does not fit, so nothing is written then and the check after the switch raises the
            // error.
            if (size && (p[1] == 0x01 || p[1] == 0x10 || p[1] == 0x20 || p[1] == 0x40))
                put_le16(p + 2, 0);
            break;
        case kPtgErr: case kPtgBool:
            size = 2;
            break;
        case kPtgInt: case kPtgNum:
            size = t == kPtgInt ? 3 : 9;
            // A formula made of this single number is a constant and needs no evaluation. For an
            // integer that means a cce of 3; in a longer formula such as 1+2 the flags stay as
            // they are.
            if (size == cce) s.flags = static_cast<std::uint16_t>((s.flags & ~kCellEvaluate) | kCellConstant);
            break;
        case kPtgArray:
            size = wide(m) ? 12 : 8;
            // Clears the bytes after the token byte, but only if the whole token fits; otherwise
            // the check after the switch raises the error.
            if (static_cast<std::uint32_t>(end - p) >= size) std::memset(p + 1, 0, size - 1);
            break;
        case kPtgFunc:
            size = 3;
            if (end - p < 3) raise_invalid_workbook(m);
            if (!is_accepted_fixed_function(get_le16(p + 1))) return ScanEnd::NotImplemented;
            break;
        case kPtgFuncVar: {
            size = 4;
            if (end - p < 4) raise_invalid_workbook(m);
            std::uint8_t n = p[1];
            std::uint16_t f = get_le16(p + 2);
            // The top bit of the argument count or of the function number marks a form that is not
            // converted, so it is refused before the table is searched.
            if ((n & 0x80) || (f & 0x8000) || !is_accepted_variable_function(f, n))
                return ScanEnd::NotImplemented;
            break;
        }
        case kPtgName: case kPtgNameX: {
            size = token_size(m, p, end);
            if (static_cast<std::uint32_t>(end - p) < size) raise_invalid_workbook(m);
            if (scan_name(s, p, size == cce) == ScanEnd::NotImplemented) return ScanEnd::NotImplemented;
            break;
        }
        case kPtgRef: case kPtgArea:
            size = get_ref_op_size(m, p);
            if (static_cast<std::uint32_t>(end - p) < size) raise_invalid_workbook(m);
            // The offsets are taken while the token still has its absolute type; then it becomes
            // the N type, which tells later readers that relative parts hold offsets.
            make_offsets(m, p, t == kPtgArea, s.row, s.col);
            *p = t == kPtgRef ? kPtgRefN : kPtgAreaN;
            whole = size == cce;
            break;
        case kPtgRefN: case kPtgAreaN:
            size = get_ref_op_size(m, p);
            if (static_cast<std::uint32_t>(end - p) < size) raise_invalid_workbook(m);
            // N tokens already hold offsets and are expected only in the tokens copied from a
            // shared formula. Elsewhere the formula is replaced.
            if (!m.inside_shared) return ScanEnd::NotImplemented;
            whole = size == cce;
            break;
        case kPtgRef3d: case kPtgArea3d: {
            size = get_ref_op_size(m, p);
            if (static_cast<std::uint32_t>(end - p) < size) raise_invalid_workbook(m);
            // scan_3d and scan_name clear the evaluate flag themselves when the token is the whole
            // formula, so whole stays false in these cases.
            if (scan_3d(s, p, size, size == cce) == ScanEnd::NotImplemented)
                return ScanEnd::NotImplemented;
            break;
        }
        case kPtgExp: {
            size = get_ref_op_size(m, p);
            if (static_cast<std::uint32_t>(end - p) < size) raise_invalid_workbook(m);
            std::int32_t er = ref_row(m, p, Corner::First);
            std::int32_t ec = ref_col(m, p, Corner::First);
            // A ptgExp has two meanings: a member of a shared formula if this is a FORMULA record
            // with the shared bit, otherwise a member of an array formula. The record type is
            // tested first because only a FORMULA has the options word at that offset.
            bool shared = m.record_type == kRecFormula &&
                          (get_le16(rec + L.formula_opts) & kFormulaSharedBit);
            if (shared) {
                if (m.pending_anchor || m.record_length != L.anchor_length) raise_invalid_workbook(m);
                // The first cell of a shared formula comes before the SHRFMLA that holds its
                // tokens. The record is saved whole and no cell is made yet; read_shrfmla puts it
                // back. On that second pass next_type is 0, so this branch is not taken again.
                if (er == s.row && ec == s.col && next_type == kRecShrFmla) {
                    std::memcpy(m.anchor_save, rec, L.anchor_length);
                    m.anchor_save_length = L.anchor_length;
                    m.pending_anchor = true;
                    saved_anchor = true;
                    return ScanEnd::Done;
                }
                SharedFormulaEntry* e = find_shared(m, s.sheet_base, er, ec);
                if (!e) {
                    // The shared formula may have been read well before this cell, with others
                    // since. The cell at the ptgExp position keeps a list of those it anchors, put
                    // there by make_formula_cell. No such cell, or no entry covering the position,
                    // means a damaged file.
                    CellNode* owner = find_cell(m, s.sheet_base, er, ec);
                    if (!owner || (owner->type != kRecFormula && owner->type != kRecBoolErr &&
                                   owner->type != kRecRk && owner->type != kRecInteger))
                        raise_invalid_workbook(m);
                    for (SharedFormulaEntry* c = owner->shared_formulas; c; c = c->next) {
                        if (record_row(m, kRecShrFmla, Corner::First, c) <= er &&
                            er <= record_row(m, kRecShrFmla, Corner::Last, c) &&
                            record_col(m, kRecShrFmla, Corner::First, c) <= ec &&
                            ec <= record_col(m, kRecShrFmla, Corner::Last, c)) {
                            e = c;
                            break;
                        }
                    }
                    if (!e) raise_invalid_workbook(m);
                    m.current_shared = e;
                }
                std::uint32_t cce_at = s.tok_off - 2;
                if (cce_at + static_cast<std::uint32_t>(e->formula_length) > kRecordBufferSize ||
                    e->formula_length < 2)
                    raise_invalid_workbook(m);
                // Start of cce in the stored SHRFMLA body. The copy replaces this record's cce and
                // its ptgExp with the shared cce, tokens and trailing data. In the narrow form a
                // 20-byte SHRFMLA gives formula_length 12; copied to offset 20, it makes the
                // record 32 bytes long.
                std::uint32_t from = wide(m) ? 18 : 8;
                std::memcpy(rec + cce_at, e->body() + from, static_cast<std::size_t>(e->formula_length));
                m.record_length = cce_at + static_cast<std::uint32_t>(e->formula_length);
                // Set before the second scan so that N tokens are accepted. That scan starts again
                // at the first token with the new cce, and absolute parts of the shared formula
                // pass through the same checks.
                m.inside_shared = true;
                return scan_tokens(s, total_rows, 0, saved_anchor);
            }
            // An array formula: the array name of the range that starts at the position.
            NameNode* name = nullptr;
            // Array names are found through the bucket of their first row. They must match the
            // sheet, the first row and the first column, because other names may share the bucket.
            std::int32_t bucket = bucket_index(m, s.sheet_base, er);
            for (NameNode* n = m.buckets[bucket].names; n; n = n->next_name()) {
                if ((n->flags & kNameArray) && n->sheet_base == s.sheet_base &&
                    n->first_row == er && n->first_col == ec) {
                    name = n;
                    break;
                }
            }
            // read_array makes no name for a single cell, and the ARRAY record of a range follows
            // the FORMULA of its first cell. Such a FORMULA is dropped, and read_array makes the
            // cell instead.
            if (!name) return ScanEnd::Dropped;
            s.array_name = name;
            s.flags = static_cast<std::uint16_t>((s.flags | kCellArrayMember) & ~kCellEvaluate);
            break;
        }
        default:
            return ScanEnd::NotImplemented;
        }
        // Shared check for tokens not measured against the end earlier. A size of 0 also stops
        // here, without which the loop would never advance.
        if (size == 0 || static_cast<std::uint32_t>(end - p) < size) raise_invalid_workbook(m);
        if (whole) s.flags &= static_cast<std::uint16_t>(~kCellEvaluate);
        p += size;
    }
    return ScanEnd::Done;
}

// Makes the formula cell from the record (data from cce to the end of the record).
CellNode* make_formula_cell(FormulaScan& s, bool anchor) {
    WorkbookModel& m = s.m;
    std::uint32_t cce_at = s.tok_off - 2;
    CellNode* c = add_cell_at(m, kRecFormula, s.sheet_base, s.row, s.col,
                              m.record_length - cce_at, kFormulaPad, m.record + cce_at, s.flags);
    // The first cell of a shared formula takes the entry at the head of its list, which is where
    // later members look once another shared formula has become current.
    if (anchor && m.current_shared) {
        m.current_shared->next = c->shared_formulas;
        c->shared_formulas = m.current_shared;
    }
    // A member cell refers to the name of its array range. read_array makes the link with the two
    // arguments the other way round, from the name to the cell that holds the formula.
    if (s.flags & kCellArrayMember) {
        c->array_link = s.array_name;
        link_reference(m, c, s.array_name, false);
    }
    return c;
}

// The replacement of a formula that holds something not implemented: the cell keeps a formula
// of the one replacement token, so that it is written as a statement of its own whether or not
// another formula refers to it.
CellNode* replace_formula(FormulaScan& s, bool anchor) {
    WorkbookModel& m = s.m;
    warn_not_implemented(m, s.sheet_base, s.row, s.col);
    const bool na = !m.options.replace_with_zero;
    const std::uint32_t cce_at = s.tok_off - 2;
    // The buffer must have room for the longer of the two replacements, 3 bytes, since the tokens
    // may start near its end.
    if (m.record_length < s.tok_off || kRecordBufferSize - s.tok_off < 3) raise_invalid_workbook(m);
    std::uint8_t* t = m.record + s.tok_off;
    std::uint16_t cce;
    if (na) {
        t[0] = kPtgErr;
        t[1] = kErrorNa;
        cce = 2;
    } else {
        t[0] = kPtgInt;
        put_le16(t + 1, 0);
        cce = 3;
    }
    put_le16(m.record + cce_at, cce);
    // Cuts the record after the one token, so no remains of the old formula or its trailing data
    // reach the cell.
    m.record_length = s.tok_off + cce;
    // The flags a formula of that one token gets from the scan: #N/A is evaluated, 0 is a
    // numeric constant; membership of an array formula stays.
    if ((s.flags & kFlagsArrayMembers) != kFlagsArrayMembers) {
        const std::uint16_t array_bits = s.flags & (kCellFromArray | kCellArrayMember);
        s.flags = static_cast<std::uint16_t>(array_bits | (na ? kCellEvaluate : kCellConstant));
    }
    // The anchor is still passed on: a replaced first cell must own its shared formula, because
    // other members may yet look it up there. The stored body is untouched by the replacement.
    return make_formula_cell(s, anchor);
}

void read_formula(WorkbookModel& m, std::int32_t total_rows, std::int32_t sheet_base,
                  std::uint16_t next_type, bool anchor) {
    const Layout L = layout(m);
    need(m, L.formula_cce + 2);
    // Done here and not earlier so that it happens once, at the first formula or array; scan_name
    // relies on the flags the resolution sets. The hook may be null, in which case nothing is
    // resolved.
    if (!m.names_resolved && m.resolve_names) {
        m.resolve_names(m, total_rows);
        m.names_resolved = true;
    }
    FormulaScan s{m, sheet_base, cell_row(m), cell_col(m), L.formula_cce + 2, kCellEvaluate};
    // Left over from an earlier record, this flag would let N tokens pass in an ordinary formula.
    m.inside_shared = false;
    bool saved = false;
    ScanEnd end = scan_tokens(s, total_rows, next_type, saved);
    // The record now waits in anchor_save; the cell is made when the SHRFMLA is read.
    if (saved) return;
    if (end == ScanEnd::Dropped) return;
    if (end == ScanEnd::NotImplemented) {
        replace_formula(s, anchor);
    } else {
        make_formula_cell(s, anchor);
    }
    m.inside_shared = false;
}

void read_array(WorkbookModel& m, std::int32_t total_rows, std::int32_t sheet_base) {
    const Layout L = layout(m);
    need(m, L.array_cce + 2);
    std::int32_t fr = record_row(m, kRecArray, Corner::First);
    std::int32_t lr = record_row(m, kRecArray, Corner::Last);
    std::int32_t fc = record_col(m, kRecArray, Corner::First);
    std::int32_t lc = record_col(m, kRecArray, Corner::Last);
    // An inverted or negative range means a damaged record. Equal corners are allowed and describe
    // an array formula of one cell.
    if (lr < fr || lc < fc || fr < 0 || fc < 0) raise_invalid_workbook(m);
    if (!m.names_resolved && m.resolve_names) {
        m.resolve_names(m, total_rows);
        m.names_resolved = true;
    }
    NameNode* name = nullptr;
    std::uint16_t flags = kFlagsArraySingle;
    // Only a range of several cells gets a name, by which the ptgExp of its other cells find it.
    // It is made before the scan, and relative references count from the range's first cell.
    if (lr > fr || lc > fc) {
        flags = kFlagsArrayRange;
        name = find_or_add_array_name(m, sheet_base, fc, fr, lc, lr, total_rows, true);
        name->flags |= kNameArray;
    }
    FormulaScan s{m, sheet_base, fr, fc, L.array_cce + 2, flags};
    s.array_name = name;
    m.inside_shared = false;
    bool saved = false;
    // The scan reads the shared bit only for a FORMULA record, so the type must say ARRAY while it
    // runs.
    m.record_type = kRecArray;
    ScanEnd end = scan_tokens(s, total_rows, 0, saved);
    m.record_type = kRecFormula;
    CellNode* c;
    if (end == ScanEnd::Done || end == ScanEnd::Dropped) {
        c = make_formula_cell(s, false);
    } else {
        c = replace_formula(s, false);
    }
    if (name) {
        c->array_link = name;
        link_reference(m, name, c, false);
    }
}

void read_shrfmla(WorkbookModel& m, std::int32_t total_rows, std::int32_t sheet_base) {
    const Layout L = layout(m);
    // A SHRFMLA is valid only directly after the first cell's FORMULA has been saved.
    if (!m.pending_anchor) raise_invalid_workbook(m);
    need(m, L.shrfmla_cce + 2);
    std::uint16_t cce = get_le16(m.record + L.shrfmla_cce);
    if (L.shrfmla_cce + 2u + cce > m.record_length) raise_invalid_workbook(m);
    // The entry and a copy of the whole record share one block from model_alloc. The copy is
    // needed because the buffer is overwritten below and the tokens serve later members too.
    auto* e = new (model_alloc(m, sizeof(SharedFormulaEntry) + m.record_length)) SharedFormulaEntry();
    // Counts the cce word as well as the tokens and any data behind them, as the copy in
    // scan_tokens expects.
    e->formula_length = static_cast<std::int32_t>(m.record_length - L.shrfmla_cce);
    e->body_length = m.record_length;
    std::memcpy(e->body(), m.record, m.record_length);
    m.current_shared = e;
    std::memcpy(m.record, m.anchor_save, m.anchor_save_length);
    m.record_length = m.anchor_save_length;
    m.record_type = kRecFormula;
    // Must be cleared before the formula is read again, as the scan raises an error for a shared
    // member while an anchor is pending. The new entry is already current, so the ptgExp finds it
    // if its range covers the position.
    m.pending_anchor = false;
    read_formula(m, total_rows, sheet_base, 0, true);
}

}  // namespace

bool is_accepted_fixed_function(std::uint16_t number) {
    for (std::uint16_t f : kFixedFunctions)
        if (f == number) return true;
    return false;
}

bool is_accepted_variable_function(std::uint16_t number, int argument_count) {
    for (const VarFunction& f : kVarFunctions) {
        if (f.number != number) continue;
        return argument_count >= f.min_args && (f.max_args < 0 || argument_count <= f.max_args);
    }
    return false;
}

int read_sheet_record(WorkbookModel& m, std::int32_t total_rows, std::int32_t sheet_base,
                      std::uint16_t next_type) {
    const Layout L = layout(m);
    // The row base of the sheet being read takes precedence over the argument.
    if (m.current_sheet) sheet_base = m.current_sheet->row_base;
    switch (m.record_type) {
    case kRecNumber:
        need(m, L.value + 8);
        add_cell_at(m, kRecNumber, sheet_base, cell_row(m), cell_col(m), 8, 0, m.record + L.value, 0);
        break;
    case kRecRk:
        need(m, L.value + 4);
        add_cell_at(m, kRecRk, sheet_base, cell_row(m), cell_col(m), 4, 0, m.record + L.value, 0);
        break;
    case kRecLabelSst: {
        if (m.format_level == kLevelBiff5) raise_invalid_workbook(m);
        need(m, L.value + 4);
        std::uint32_t index = get_le32(m.record + L.value);
        // The cell stores just the index, so it is checked here against the string table, which
        // must have been read already.
        if (!m.has_sst || index >= static_cast<std::uint32_t>(m.sst.unique_count))
            raise_invalid_workbook(m);
        add_cell_at(m, kRecLabelSst, sheet_base, cell_row(m), cell_col(m), 4, 0, m.record + L.value, 0);
        break;
    }
    case kRecLabel: {
        need(m, L.value + 2);
        std::uint32_t n = get_le16(m.record + L.value);
        // The stored text starts with an apostrophe and ends with a zero byte, both counted in its
        // length: abc is stored as 5 bytes.
        std::string text = "'";
        std::uint32_t at = L.value + 2;
        if (m.format_level == kLevelBiff8) {
            // The flag byte must be known to exist before its low bit can tell how many bytes the
            // characters take. The length is then checked again for the text itself.
            need(m, at + 1);
            bool sixteen = m.record[at] & 0x01;
            ++at;
            need(m, at + n * (sixteen ? 2 : 1));
            for (std::uint32_t i = 0; i < n; ++i)
                append_utf8(text, sixteen ? get_le16(m.record + at + 2 * i) : m.record[at + i]);
        } else {
            need(m, at + n);
            text.append(reinterpret_cast<const char*>(m.record + at), n);
        }
        text += '\0';
        add_cell_at(m, kRecLabel, sheet_base, cell_row(m), cell_col(m),
                    static_cast<std::uint32_t>(text.size()), 0,
                    reinterpret_cast<const std::uint8_t*>(text.data()), 0);
        break;
    }
    case kRecBoolErr:
        need(m, L.value + 2);
        add_cell_at(m, kRecBoolErr, sheet_base, cell_row(m), cell_col(m), 2, 0, m.record + L.value, 0);
        break;
    case kRecInteger: {
        // This value lies 8 bytes beyond the usual value field: 10 + 8 in the wide form, 6 + 8 in
        // the narrow one.
        std::uint32_t at = wide(m) ? 18 : 14;
        need(m, at + 4);
        add_cell_at(m, kRecInteger, sheet_base, cell_row(m), cell_col(m), 4, 0, m.record + at, 0);
        break;
    }
    case kRecFormula:
        read_formula(m, total_rows, sheet_base, next_type, false);
        break;
    case kRecArray:
        read_array(m, total_rows, sheet_base);
        break;
    case kRecShrFmla:
        read_shrfmla(m, total_rows, sheet_base);
        break;
    // Other record types are ignored here and give the same result as those handled.
    default:
        break;
    }
    return 1;
}

}  // namespace jov
