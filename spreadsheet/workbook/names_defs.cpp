/*
 * Turns the NAME records of an .xls workbook into definitions, then decides what each definition
 * is. read_name_record decodes the record held in the model and appends a definition with its text
 * and raw formula tokens. resolve_name_definitions later scans those tokens, for definitions of
 * every format level, and marks each definition as a range, a relative reference, an ordinary
 * formula or not implemented. Names may refer to later names, so it works in passes.
 * names_resolved divides the two phases: it is set after the passes, and an ordinary NAME record
 * that arrives later is refused.
 */
#include "spreadsheet/workbook/names_defs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/log.h"

namespace jov {

namespace {

// Plain range tests keep the result independent of the locale, which isalpha would not.
bool ascii_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_alnum(unsigned char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }
void lower(std::string& s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Bounds of a body: every read goes through these.
struct Body {
    WorkbookModel& m;
    const std::uint8_t* p;
    std::uint32_t n;
    // Comparing count with n - off avoids the sum off + count, which could wrap. With n = 20 and
    // off = 14 there are 6 bytes left, so a count of 6 passes and 7 raises.
    void need(std::uint32_t off, std::uint32_t count) const {
        if (off > n || count > n - off) raise_invalid_workbook(m);
    }
    std::uint8_t u8(std::uint32_t off) const {
        need(off, 1);
        return p[off];
    }
    std::uint16_t u16(std::uint32_t off) const {
        need(off, 2);
        return get_le16(p + off);
    }
};

}  // namespace

NameDefinition* read_name_record(WorkbookModel& m) {
    // Body takes record_length as the end of the readable bytes, so the length must first be known
    // to fit the buffer.
    if (m.record_length > kRecordBufferSize) raise_invalid_workbook(m);
    const Body b{m, m.record, m.record_length};
    std::uint16_t options = b.u16(0);
    // A record of binary data is no name; any other NAME after the resolution is a fault.
    if ((options & 0x1000) && m.names_resolved) return nullptr;
    if (m.names_resolved) raise_invalid_workbook(m);
    // Offset 3 counts characters, not bytes, so a wide name takes twice as many bytes; offset 4
    // gives the size of the formula tokens in bytes.
    const std::uint32_t cch = b.u8(3);
    const std::uint16_t cce = b.u16(4);
    // An empty name is refused here, which is what makes the look at narrow[0] further down valid.
    if (cch == 0) raise_invalid_workbook(m);
    // The name, narrowed to one byte per character ('?' for a character outside one byte).
    std::string narrow;
    // The fixed part of the record takes 14 bytes. In BIFF5 the characters follow at once; from
    // BIFF8 on a flag byte sits at 14 and optional counts may come before the characters.
    std::uint32_t formula_at = 14;
    if (m.format_level >= kLevelBiff8) {
        const std::uint8_t flags = b.u8(14);
        std::uint32_t at = 15;
        // Collects the size of the data that the optional counts announce. That data lies after
        // the characters, so it is only added up here and skipped once the characters are read.
        std::uint32_t extra = 0;
        if (flags & 0x08) {
            extra += 4u * b.u16(at);
            at += 2;
        }
        if (flags & 0x04) {
            b.need(at, 4);
            extra += get_le32(m.record + at);
            at += 4;
        }
        const bool wide = flags & 0x01;
        b.need(at, cch * (wide ? 2 : 1));
        for (std::uint32_t i = 0; i < cch; ++i) {
            if (wide) {
                const std::uint16_t c = get_le16(m.record + at + 2 * i);
                // The flag records that a character was lost, since the '?' in the text cannot be
                // told from a real one.
                if (c > 0xFF) m.unicode_replaced = true;
                narrow += c > 0xFF ? '?' : static_cast<char>(c);
            } else {
                narrow += static_cast<char>(m.record[at + i]);
            }
        }
        // For example, 5 wide characters with flags 0x09 and a run count of 2: the count is at 15,
        // the characters start at 17 and end before 27, and 4 * 2 bytes of extra data put the
        // formula at 35.
        formula_at = at + cch * (wide ? 2 : 1);
        // Checked before the addition, so formula_at stays within the record and cannot wrap.
        b.need(formula_at, extra);
        formula_at += extra;
    } else {
        b.need(14, cch);
        narrow.assign(reinterpret_cast<const char*>(m.record + 14), cch);
        formula_at = 14 + cch;
    }
    b.need(formula_at, cce);
    const std::uint8_t* formula = m.record + formula_at;
    // Runs to the end of the record and not just over the cce token bytes, so data stored behind
    // the tokens is kept with the definition.
    const std::uint32_t formula_bytes = m.record_length - formula_at;
    const bool first_alnum = ascii_alnum(static_cast<unsigned char>(narrow[0]));

    if (options & 0x1000) {
        // Binary data, not a formula: kept only so that later positions stay right.
        return append_name_definition(m, options, b.u8(2), narrow, 0, formula, formula_bytes,
                                      kDefSpecial | kDefNotImplemented);
    }

    bool special = false;
    // Bit 0x0010 alone leaves a name ordinary. Any bit of 0xF025, or other bits without both
    // 0x0002 and 0x0008, makes it special. So 0x0020 is special at once, while 0x000A passes both
    // tests and goes on to the macro name handling.
    if (options & 0xFFEF) {
        if ((options & 0xF025) || !((options & 0x0002) && (options & 0x0008))) {
            special = true;
        } else if (m.options.fix_macro_names) {
            // Clearing the options turns the name into an ordinary one, the same result as
            // answering No below, but without a question.
            options = 0;
        } else {
            const std::string question =
                "\"" + narrow +
                "\" is marked as the name of a function or command on a macro sheet.\n\nDue to an "
                "Excel bug, some names may be marked incorrectly.\n\nIs the name a function or "
                "command on a macro sheet?";
            session_log_line(nullptr, question.c_str(), nullptr);
            const int answer = ask_yes_no_cancel(question);
            // Cancel leaves by an exception with no text, which abandons the whole record and not
            // just this name.
            if (answer == IDCANCEL) raise_error_text(static_cast<const char*>(nullptr));
            if (answer == IDYES) {
                special = true;
            } else {
                options = 0;
                // The flag lives in the model, so the explanation appears once however many names
                // are answered with No.
                if (!m.fix_message_shown) {
                    m.fix_message_shown = true;
                    show_message(kFixNameMessage, MB_OK);
                }
            }
        }
    }
    std::uint16_t flags = 0;
    std::string text;
    // A special name keeps its spelling and skips the identifier and uniqueness steps, because it
    // does not become a program name.
    if (special) {
        flags = kDefSpecial;
        if (!first_alnum) flags |= kDefOddFirst;
        text = narrow;
    } else {
        std::string prefix;
        bool local = false;
        if (m.format_level == kLevelBiff5) {
            const auto ix = static_cast<std::int16_t>(b.u16(6));
            // A positive index counts from 1 in the extern sheet table and names the sheet the
            // name is local to; zero or a negative one leaves the name global.
            if (ix > 0) {
                if (ix > m.extern_sheet_count) raise_invalid_workbook(m);
                prefix = m.extern_sheets[ix - 1].name ? m.extern_sheets[ix - 1].name : "";
                local = true;
            }
        } else if (b.u16(6) == 0 && b.u16(8) != 0) {
            // The sheet number counts from 1, so 3 takes two steps from the head of the list. The
            // check against sheet_count keeps the walk on existing records, and 0 was ruled out
            // above.
            const std::int32_t at = b.u16(8);
            if (at > m.sheet_count) raise_invalid_workbook(m);
            SheetRecord* s = m.sheets_head;
            for (std::int32_t i = 1; i < at; ++i) s = s->next;
            prefix.assign(s->name, s->name_length);
            local = true;
        }
        // A name "Rate" local to sheet "Q1" becomes "Q1_Rate", so equal names on different sheets
        // stay apart.
        text = local ? prefix + "_" + narrow : narrow;
        if (local) flags |= kDefSheetLocal;
        text = identifier_form(text);
        if (m.options.lower_case) lower(text);
        // A local name begins with its sheet's prefix, so an unusual first character matters only
        // for a global one.
        if (!local && !first_alnum) flags |= kDefOddFirst;
        // Two names that become one identifier ("a.b" and "a_b"; "Rate" and "RATE" in lower
        // case) would define one program name twice: the later one gets a number.
        text = unique_definition_identifier(m, text);
    }
    // Tested on the finished text, because the sheet prefix and a number added for uniqueness can
    // lengthen a name that was short in the record.
    if (text.size() > 255) raise_invalid_workbook(m);
    return append_name_definition(m, options, b.u8(2), text, cce, formula, formula_bytes, flags);
}

namespace {

// Settles the definitions in dependency order without building a graph: a definition that refers
// to an open one is put off to the next pass. m_ and its lists are changed in place.
class Resolver {
public:
    Resolver(WorkbookModel& m, std::int32_t total_rows) : m_(m), total_rows_(total_rows) {}

    void run() {
        auto& defs = m_.definitions;
        // With A = B + 1, B = C + 1 and C = 5 in that order, the first pass settles C, the second
        // B and the third A. Another pass is made only after one that settled something and put
        // something off, so the number of passes is bounded by the number of definitions.
        for (;;) {
            bool any_deferred = false, any_resolved = false;
            for (NameDefinition* d : defs) {
                if (resolved(d)) continue;
                bool deferred = false;
                const int v = scan(d, false, deferred);
                if (deferred) {
                    any_deferred = true;
                    continue;
                }
                any_resolved = true;
                settle(d, v);
            }
            if (!(any_deferred && any_resolved)) break;
        }
        // What is still open refers to itself in a circle or waits on such a circle. The final
        // pass does not follow names, so nothing can be put off again and each definition gets
        // settled.
        for (NameDefinition* d : defs) {
            if (resolved(d)) continue;
            bool deferred = false;
            settle(d, scan(d, true, deferred));
        }
    }

private:
    WorkbookModel& m_;
    std::int32_t total_rows_;
    bool stop_questions_ = false;

    // Bits 0x0040 and 0x0080 are left out of the test, so a definition that carries only those
    // still counts as open.
    static bool resolved(const NameDefinition* d) { return (d->flags & 0xFF3F) != 0; }

    // A result of 0 means that the scan found nothing special: the definition is an ordinary
    // formula and gets a name node without a position. Nodes for ranges were already made in scan,
    // and other results get none.
    void settle(NameDefinition* d, int v) {
        if (v != 0) {
            d->flags = static_cast<std::uint16_t>(d->flags | v);
            return;
        }
        d->flags |= kDefFormula;
        NameNode* n = add_name_node(m_, d->name(), -1, -1, -1, -1, -1, total_rows_, kNameFormula);
        n->definition = d;
        d->name_record = n;
    }

    void not_implemented(const NameDefinition* d) {
        if (m_.options.no_warnings) return;
        const std::string text = "Function, operator, operand type, or reference in name \"" +
                                 std::string(d->name()) + "\" is not implemented.";
        session_log_write(text + "\r\n");
        // Answering No stops only the questions; later warnings still go to the log. Cancel raises
        // an error and so ends the resolution.
        if (m_.warnings_displayed && !stop_questions_ && !error_state.batch_mode) {
            const int answer = ask_yes_no_cancel(text + "\n\nContinue displaying warnings?");
            if (answer == IDCANCEL) raise_error_text(static_cast<const char*>(nullptr));
            if (answer == IDNO) stop_questions_ = true;
        }
    }

    // The definition's range name text (see range names below).
    std::string range_text(const NameDefinition* d, bool three_d, std::int32_t sheet_index) const {
        // The sheet's name is put in front only for a global name whose reference names a sheet of
        // this workbook, and only with the prefix option on. The other cases return the text
        // unchanged.
        std::string text(d->name());
        if (!m_.options.sheet_prefix || !three_d || (d->flags & kDefSheetLocal) || sheet_index < 0)
            return text;
        const SheetRecord* s = m_.sheet_array ? m_.sheet_array[sheet_index] : nullptr;
        if (!s) {
            s = m_.sheets_head;
            for (std::int32_t i = 0; i < sheet_index && s; ++i) s = s->next;
        }
        // Global "Rate" on sheet "Q1" becomes "Q1_Rate". With kDefOddFirst the first character
        // gives way to a second underscore, so "_tax" becomes "Q1__tax". If a local name already
        // has the same text, "_global" is added, as in "Q1_Rate_global".
        std::string out(s ? std::string(s->name, s->name_length) : std::string());
        out += (d->flags & kDefOddFirst) ? "__" + text.substr(1) : "_" + text;
        for (const NameDefinition* o : m_.definitions)
            if ((o->flags & kDefSheetLocal) && o->name() == out) {
                out += "_global";
                break;
            }
        return out;
    }

    // The index counts from 0 and must already be checked against sheet_count, because the array
    // is read directly; the list is the slower way when no array has been built.
    SheetRecord* sheet_at(std::int32_t index) const {
        if (m_.sheet_array) return m_.sheet_array[index];
        SheetRecord* s = m_.sheets_head;
        for (std::int32_t i = 0; i < index && s; ++i) s = s->next;
        return s;
    }

    int scan(NameDefinition* d, bool final_pass, bool& deferred);
};

// Scans a copy of the formula; the copy replaces it once the definition is settled, so that a
// deferred definition is scanned from its bytes as read in the next pass.
int Resolver::scan(NameDefinition* d, bool final_pass, bool& deferred) {
    deferred = false;
    const std::uint32_t cce = d->cce;
    std::vector<std::uint8_t> f(d->formula(), d->formula() + cce);
    // Room after the tokens so that the accessors never read past the copy.
    f.resize(cce + 32, 0);
    const std::uint8_t* end = f.data() + cce;
    const int level = m_.format_level;
    const bool biff5 = level == kLevelBiff5;
    const bool wide = level > kLevelBiff8;
    int v = 0;
    std::uint32_t p = 0;
    bool bad = false;
    // A size of 0 is refused because the loop would never advance. Cases that change or read a
    // token's operand call this first, so they stay within the formula's own bytes.
    auto need = [&](std::uint32_t size) {
        if (size == 0 || size > cce - p) raise_invalid_workbook(m_);
    };
    while (p < cce && !bad) {
        std::uint8_t* t = f.data() + p;
        // The normalised code is written into the copy as well, so the stored formula carries it
        // too.
        t[0] = normalise_token(t[0]);
        const std::uint8_t code = t[0];
        std::uint32_t size = 0;
        switch (code) {
        case kPtgAdd: case kPtgSub: case kPtgMul: case kPtgDiv: case kPtgPower: case kPtgLt:
        case kPtgLe: case kPtgEq: case kPtgGe: case kPtgGt: case kPtgNe: case kPtgUplus:
        case kPtgUminus: case kPtgPercent: case kPtgParen: case kPtgMissArg:
        case kPtgErr: case kPtgBool: case kPtgInt: case kPtgNum:
            size = token_size(m_, t, end);
            break;
        case kPtgStr:
            size = token_size(m_, t, end);
            // These are the bits that announce extra data behind a string, as in the NAME record
            // above; inside a formula they make the workbook invalid.
            if (!biff5 && cce - p >= 3 && (t[2] & 0x0C)) raise_invalid_workbook(m_);
            break;
        case kPtgAttr: {
            size = token_size(m_, t, end);
            need(size);
            const std::uint8_t opt = t[1];
            // For these options the two-byte operand is zeroed in the stored formula; with other
            // options it is kept.
            if (opt == 0x01 || opt == 0x10 || opt == 0x20 || opt == 0x40) put_le16(t + 2, 0);
            break;
        }
        case kPtgArray:
            size = token_size(m_, t, end);
            need(size);
            std::memset(t + 1, 0, size - 1);
            break;
        case kPtgFunc:
            size = 3;
            need(size);
            // An unsupported function does not make the workbook invalid: the name is marked not
            // implemented and the conversion goes on.
            if (!is_accepted_fixed_function(get_le16(t + 1))) bad = true;
            break;
        case kPtgFuncVar:
            size = 4;
            need(size);
            if ((t[1] & 0x80) || (get_le16(t + 2) & 0x8000) ||
                !is_accepted_variable_function(get_le16(t + 2), t[1]))
                bad = true;
            break;
        case kPtgName:
        case kPtgNameX: {
            size = token_size(m_, t, end);
            need(size);
            std::uint32_t index = 0;
            if (code == kPtgName) {
                index = get_le16(t + 1);
            } else if (biff5) {
                // In BIFF5 a negative index stands for this workbook. Zero or above leads to
                // another one, whose names are not available here.
                if (static_cast<std::int16_t>(get_le16(t + 1)) >= 0) {
                    bad = true;
                    break;
                }
                index = get_le16(t + 11);
            } else {
                // From BIFF8 on the index leads through the xti table to a book. Both steps are
                // checked before use, and a name in an external book is not implemented.
                const std::int32_t ixti = get_le16(t + 1);
                if (ixti >= m_.xti_count) raise_invalid_workbook(m_);
                const std::int16_t book = m_.xti[ixti].book;
                if (book < 0 || book >= m_.supbook_count) raise_invalid_workbook(m_);
                if (m_.supbook_array[book]->kind == kBookExternal) {
                    bad = true;
                    break;
                }
                index = get_le16(t + 3);
            }
            // The index has been read by now, so the operand is cleared to make room for the
            // target's position. On the final pass it stays zero, since the target may itself be
            // part of a circle.
            std::memset(t + 1, 0, size - 1);
            if (final_pass) break;
            NameDefinition* target = name_definition_at(m_, static_cast<std::int32_t>(index));
            // Leaving here skips the copy back at the end, so the definition keeps its bytes as
            // read. No name node can have been made yet, because that takes a reference that is
            // the whole formula.
            if (!resolved(target)) {
                deferred = true;
                return 0;
            }
            if (target->flags & kDefSpecial) {
                bad = true;
                break;
            }
            put_le32(t + 1, static_cast<std::uint32_t>(target->position));
            // Both properties pass on to whatever uses the name: if A is relative, B = A + 1 is
            // relative as well.
            v |= target->flags & (kDefRelative | kDefNotImplemented);
            break;
        }
        // A reference without a sheet, whose cell does not depend on where the name is used, is
        // not accepted in a name; it raises an error instead of marking the name.
        case kPtgRef:
            raise_error_text(kCellRefInName);
        case kPtgArea:
            raise_error_text(kAreaRefInName);
        case kPtgRefN: case kPtgAreaN: case kPtgRef3d: case kPtgArea3d: {
            size = get_ref_op_size(m_, t);
            need(size);
            const bool area = code == kPtgAreaN || code == kPtgArea3d;
            const bool three_d = code == kPtgRef3d || code == kPtgArea3d;
            // BIFF8 stores the sheet index of a 3-D reference before the rows and columns, while
            // the stored form has it behind them. as_read tells the accessors which of the two
            // they are looking at.
            const bool as_read = three_d && level == kLevelBiff8;
            bool rel = ref_row_relative(m_, t, Corner::First, as_read) ||
                       ref_col_relative(m_, t, Corner::First, as_read) ||
                       (area && (ref_row_relative(m_, t, Corner::Last, as_read) ||
                                 ref_col_relative(m_, t, Corner::Last, as_read)));
            // Absolute positions: unsigned fields (the accessors give offsets for relative ones).
            auto row_at = [&](Corner c) -> std::int64_t {
                // As read, the rows start at offset 3, behind the index, otherwise at 1. The last
                // row of an area follows two bytes later; a single cell gives the same row for
                // both corners.
                if (level == kLevelBiff8) {
                    const std::uint32_t base = as_read ? 3 : 1;
                    return get_le16(t + base + (c == Corner::Last && area ? 2 : 0));
                }
                return ref_row(m_, t, c, as_read);
            };
            auto col_at = [&](Corner c) -> std::int64_t { return ref_col(m_, t, c, as_read); };
            // A relative row is an offset and not a position, so only an absolute one may be
            // compared with the sheet's row count.
            const bool first_row_absolute = !ref_row_relative(m_, t, Corner::First, as_read);
            bool external = false;
            std::int32_t sheet_index = -1;
            if (three_d && biff5) {
                const auto ix = static_cast<std::int16_t>(get_le16(t + 1));
                const auto first = static_cast<std::int16_t>(get_le16(t + 11));
                auto last = static_cast<std::int16_t>(get_le16(t + 13));
                if (first < 0 || last < 0) {
                    bad = true;
                    break;
                }
                if (ix < 0) {
                    if (first >= m_.sheet_count) raise_invalid_workbook(m_);
                    // A last sheet past the end is taken as a reference to the first alone: with 3
                    // sheets, 1 and 7 become 1 and 1.
                    if (last >= m_.sheet_count) last = first;
                    if (first != last || (first_row_absolute && row_at(Corner::First) >= sheet_at(first)->row_count)) {
                        bad = true;
                        break;
                    }
                    sheet_index = first;
                } else {
                    if (ix < 1 || ix > m_.extern_sheet_count) raise_invalid_workbook(m_);
                    if (ix != last || (!m_.extern_sheets[ix - 1].self && rel)) {
                        bad = true;
                        break;
                    }
                    external = true;
                }
            } else if (three_d) {
                const std::int32_t ixti = get_ixti(m_, t, as_read);
                if (ixti < 0 || ixti >= m_.xti_count) raise_invalid_workbook(m_);
                XtiEntry& x = m_.xti[ixti];
                if (x.book < 0 || x.book >= m_.supbook_count) raise_invalid_workbook(m_);
                const SupBookEntry* book = m_.supbook_array[x.book];
                if (book->kind == kBookThis) {
                    if (x.first_sheet >= m_.sheet_count) raise_invalid_workbook(m_);
                    // x refers to the table entry itself, so the correction also holds for later
                    // references through the same entry.
                    if (x.last_sheet >= m_.sheet_count) x.last_sheet = x.first_sheet;
                    // The order matters: negative sheet numbers are ruled out before sheet_at is
                    // called. A reference that spans sheets, or starts at or below the row count
                    // (row 100 in a sheet of 100 rows, counted from 0), is not implemented.
                    if (x.first_sheet < 0 || x.last_sheet < 0 || x.first_sheet != x.last_sheet ||
                        (first_row_absolute &&
                         row_at(Corner::First) >= sheet_at(x.first_sheet)->row_count)) {
                        bad = true;
                        break;
                    }
                    sheet_index = x.first_sheet;
                } else if (book->kind == kBookExternal) {
                    if (x.first_sheet >= book->sheet_count || x.last_sheet >= book->sheet_count)
                        raise_invalid_workbook(m_);
                    // Another workbook can be referred to only on a single sheet and with absolute
                    // positions.
                    if (x.first_sheet < 0 || x.last_sheet < 0 || x.first_sheet != x.last_sheet || rel) {
                        bad = true;
                        break;
                    }
                    external = true;
                } else if (book->kind == kBookAddIn) {
                    external = true;
                } else {
                    bad = true;
                    break;
                }
            }
            // The positions must be taken before the fields are moved below, because the accessors
            // are still told to expect the order as read.
            const std::int64_t fr = row_at(Corner::First), lr = row_at(Corner::Last);
            const std::int64_t fc = col_at(Corner::First), lc = col_at(Corner::Last);
            // For an area, the 8 bytes at 3 to 10 move to 1 to 8 and the index goes to 9 and 10;
            // for a cell, 4 bytes move and the index goes to 5 and 6.
            if (three_d && level == kLevelBiff8) {
                // Rows, columns, then the index.
                std::uint8_t field[10];
                const std::uint32_t n = area ? 8 : 4;
                std::memcpy(field, t + 3, n);
                std::memcpy(field + n, t + 1, 2);
                std::memcpy(t + 1, field, n + 2);
            }
            // An external reference is marked relative too, even with absolute positions, and so
            // gets no range name.
            if (external || rel) {
                v |= kDefRelative;
            } else if (p == 0 && size == cce) {
                const std::int32_t base = sheet_index >= 0 ? sheet_at(sheet_index)->row_base : -1;
                const std::string text = range_text(d, three_d, sheet_index);
                NameNode* n = add_name_node(m_, text, base, static_cast<std::int32_t>(fc),
                                            static_cast<std::int32_t>(fr), static_cast<std::int32_t>(lc),
                                            static_cast<std::int32_t>(lr), total_rows_, area ? 1 : 0);
                n->definition = d;
                d->name_record = n;
                v |= area ? (kDefRange | kDefArea) : kDefRange;
            }
            break;
        }
        default:
            bad = true;
            break;
        }
        // Leaves before the size check, because a token marked bad may still have size 0, which
        // need would report as an invalid workbook.
        if (bad) break;
        need(size);
        p += size;
    }
    // Reached for unsupported formulas as well, so their tokens are stored normalised up to the
    // point where the scan stopped.
    std::memcpy(d->formula(), f.data(), cce);
    (void)wide;
    // Flags gathered from earlier tokens are dropped, so the definition is marked not implemented
    // and nothing else.
    if (bad) {
        not_implemented(d);
        return kDefNotImplemented;
    }
    return v;
}

}  // namespace

// Setting names_resolved comes last: if a scan raises, the names do not count as resolved. A
// second call returns at once, which keeps name nodes from being added twice.
void resolve_name_definitions(WorkbookModel& m, std::int32_t total_rows) {
    if (m.names_resolved) return;
    Resolver(m, total_rows).run();
    m.names_resolved = true;
}

}  // namespace jov
