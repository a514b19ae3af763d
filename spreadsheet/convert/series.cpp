// A group of adjacent cells written as one series statement: the group is cut into segments
// of parts that share one expression (equal values, equal formulas, or integers that grow by a
// regular step), and each segment's expression is written once.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/pump.h"
#include "spreadsheet/convert/convert_internal.h"
#include "spreadsheet/convert/formula_text.h"
#include "spreadsheet/convert/generator_internal.h"

namespace jov {

using namespace convert_detail;

namespace {

// A null cell gives false, so the end of the cell chain can be passed straight in. The head itself
// is not a member, which is what stops a walk at the start of the next group.
bool is_member(const CellNode* c) {
    return c && (c->flags & kCellRun) && !(c->flags & kCellGroupHead);
}

// The value of an integer-like part in 0..32767, when it has one.
bool small_integer(const CellNode* c, std::int32_t& v) {
    // A record of any other type returns false with v untouched. Integers outside the range are
    // refused by the test at the end, after v has already been set.
    if (c->type == kRecInteger) {
        v = static_cast<std::int32_t>(get_le32(c->data()));
    } else if (c->type == kRecRk) {
        std::int32_t i = 0;
        double d = 0;
        if (decode_rk_value(get_le32(c->data()), i, d)) {
            v = i;
        } else {
            // The range is tested before the cast because converting a double that does not fit an
            // int is undefined. A NaN differs from its own floor, so it is refused here too.
            if (d != std::floor(d) || d < 0 || d > 32767) return false;
            v = static_cast<std::int32_t>(d);
        }
    } else {
        return false;
    }
    return v >= 0 && v <= 32767;
}

// The cell at a position, or the run covering it, when it belongs to a group: the group's head.
CellNode* referenced_group(WorkbookModel& m, const Place& at) {
    // A reference into another workbook has no group here, and callers treat null as a reason not
    // to join.
    if (at.other_book) return nullptr;
    return group_head(find_cell(m, at.sheet_base, at.row, at.col));
}

bool column_relative_reference(WorkbookModel& m, const std::uint8_t* t) {
    return (t[0] == kPtgRefN || t[0] == kPtgRef3d) && ref_col_relative(m, t, Corner::First);
}

// References whose cells move with the formula's column but that a joined segment could not
// write for all of its cells: relative areas (their array names cover one part only) and
// names defined by relative references (written inline for the first part's position).
bool moves_outside_series(WorkbookModel& m, const std::uint8_t* t) {
    switch (t[0]) {
    case kPtgAreaN:
    case kPtgArea3d:
    case kPtgAreaNRun:
    case kPtgArea3dRun:
        return ref_col_relative(m, t, Corner::First) || ref_col_relative(m, t, Corner::Last);
    case kPtgName:
    case kPtgNameX: return (token_definition(m, t)->flags & kDefRelative) != 0;
    default: return false;
    }
}

std::uint32_t series_token_size(WorkbookModel& m, const std::uint8_t* t, const std::uint8_t* end) {
    const std::size_t size = formula_token_size(m.format_level, t, end);
    // The walks in join_formula advance by this size, so a zero would leave them standing on the
    // same token. It is raised as an error instead.
    if (size == 0) raise_reader_error(m, "Unimplemented function, operator or operand while generating series");
    return static_cast<std::uint32_t>(size);
}

// Stores the low 16 bits, low byte first, the order in which get_le16 reads them back. Higher bits
// are dropped, so a value that must not wrap has to be checked by the caller.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The value c + d * floor((i - a) / b) of a step or series-reference token (fields at `at`).
std::int64_t step_value(const std::uint8_t* at, std::int64_t i) {
    // The fields are unsigned, so d cannot describe a fall. With a = 2, b = 3, c = 10, d = 5 the
    // positions 2 to 4 give 10 and 5 to 7 give 15. The -1 for a position before a, or for b = 0,
    // can equal no 16-bit integer operand.
    const std::int64_t a = get_le16(at), b = get_le16(at + 2), c = get_le16(at + 4), d = get_le16(at + 6);
    if (b == 0 || i < a) return -1;
    return c + d * ((i - a) / b);
}

// The progression of a segment of plain integers: a is the series index where it starts, b the
// number of cells that share one value, c the first value and d the growth per b cells. While on
// is false the segment holds one constant value. at() does not check its index, so callers pass
// positions from a onwards.
struct Step {
    bool on = false;
    std::uint32_t a = 0, b = 1, c = 0, d = 0;
    std::int64_t at(std::int64_t i) const {
        return static_cast<std::int64_t>(c) + static_cast<std::int64_t>(d) * ((i - a) / b);
    }
};

}  // namespace

// Each turn of the outer loop writes one segment. It starts with the part in cur, adds following
// parts as long as joins accepts them, and then writes one expression for the whole stretch.
// Joining works out the step or the synthesised formula as a side effect, and the writing branches
// further down depend on which of the two was set.
void Generator::write_series_definition(CellNode* head) {
    NameNode* s = head->enclosing_name;
    if (!s) raise_reader_error(m, "Array name not found");
    out += "\r\nseries ";
    out += full_name(s);
    out += " = ";
    s->state |= kGenWritten | kGenDeclared;
    head->state |= kGenSeriesWritten;
    // The next part must start right where this one ends, on the same sheet and row. run_length
    // counts the cells after the first, so a part at column 4 with run_length 2 covers 4 to 6 and
    // its successor must be at column 7. A gap ends the series.
    auto next_member = [](const CellNode* c) -> CellNode* {
        CellNode* n = c->next_cell();
        if (!is_member(n) || n->sheet_base != c->sheet_base || n->row != c->row ||
            static_cast<std::int64_t>(c->column) + c->run_length + 1 != n->column)
            return nullptr;
        return n;
    };
    if (next_member(head)) out += "\r\n\t";
    // Set while the segments' expressions are being written and cleared after the closing
    // semicolon, before the enclosed arrays are written.
    series_filter = s->text;
    right_to_left_warned = false;

    // Index within the series of the first cell of cur, counted from 0 at the head. It is not a
    // sheet column.
    std::int64_t start = 0;
    CellNode* cur = head;
    while (cur) {
        out += "from " + std::to_string(start);
        // Cells in the segment so far. While a candidate part is being tested, start + count is
        // the series index of its first cell, so count may grow only after the part has been
        // accepted.
        std::int64_t count = cur->run_length + 1;
        CellNode* next = next_member(cur);
        Step step;
        // The segment's synthesised formula: tokens, then the first part's array constants.
        std::vector<std::uint8_t> synth;
        // Marks where the tokens end in synth and the array constants begin. The two lengths are
        // handed to the writer separately.
        std::uint32_t synth_tokens = 0;
        bool synthesised = false;
        // Whether a column-relative single-cell reference, seen from C and from P, names cells
        // of one and the same group: only then can the segment write it as a series element.
        auto same_group = [&](const std::uint8_t* ct, CellNode* p, const std::uint8_t* pt) {
            if (!column_relative_reference(m, ct)) return true;
            // Each reference is resolved from its own part's position, since equal relative tokens
            // name different cells when seen from different columns. Two targets outside any group
            // do not count as the same group.
            CellNode* g1 = referenced_group(m, ref_place(m, cur, ct, Corner::First));
            CellNode* g2 = referenced_group(m, ref_place(m, p, pt, Corner::First));
            return g1 && g1 == g2;
        };
        // The first successful join compares the tokens of cur and p and builds synth from them.
        // Later joins compare p with synth, because by then the step is fixed and a new part has
        // to fit it. The new formula is built in a local vector, so a refusal leaves synth as it
        // was.
        auto join_formula = [&](CellNode* p) -> bool {
            // Series indexes of the first and last cell of p. All cells of p share one expression,
            // so a step must give the same value at both ends. As steps do not fall, equal ends
            // mean that the cells between agree as well.
            const std::int64_t first = start + count, last = first + p->run_length;
            const std::uint8_t* pt = p->tokens();
            const std::uint8_t* pend = pt + p->cce();
            if (synthesised) {
                const std::uint8_t* st = synth.data();
                const std::uint8_t* send = st + synth_tokens;
                while (st < send && pt < pend) {
                    const std::uint32_t ss = series_token_size(m, st, send);
                    const std::uint32_t ps = series_token_size(m, pt, pend);
                    if (st[0] == pt[0]) {
                        // Equal bytes are not enough by themselves: a column-relative reference
                        // must also still land in the same group.
                        if (ss != ps || std::memcmp(st, pt, ss) != 0) return false;
                        if (moves_outside_series(m, pt) || !same_group(st, p, pt)) return false;
                    } else if (st[0] == kTokenStep && pt[0] == kPtgInt) {
                        const std::int64_t w = get_le16(pt + 1);
                        if (step_value(st + 1, first) != w || step_value(st + 1, last) != w) return false;
                    } else if (st[0] == kTokenSeriesRef && pt[0] == kPtgRefN) {
                        const bool rel = ref_col_relative(m, pt, Corner::First);
                        if ((st[1] != 0) != rel ||
                            get_le16(st + 2) != (static_cast<std::uint32_t>(ref_row(m, pt, Corner::First)) & 0xFFFF) ||
                            ref_row_relative(m, pt, Corner::First) != ((st[1] & 0x02) != 0))
                            return false;
                        CellNode* head = nullptr;
                        // The token carries the group head as raw pointer bytes at an offset that
                        // need not be aligned, hence the copy instead of a cast.
                        std::memcpy(&head, st + 4, sizeof head);
                        const Place at = ref_place(m, p, pt, Corner::First);
                        if (!head || referenced_group(m, at) != head) return false;
                        // For a column-relative reference the series index is subtracted, leaving
                        // the distance that the step has to explain. An absolute reference uses
                        // its plain position within the group.
                        const std::int64_t k = at.col - head->column - (rel ? first : 0);
                        if (step_value(st + 12, first) != k || step_value(st + 12, last) != k) return false;
                    } else {
                        return false;
                    }
                    st += ss;
                    pt += ps;
                }
                // Both formulas must run out together; otherwise one is just the beginning of the
                // other.
                return st == send && pt == pend;
            }
            const std::uint8_t* ct = cur->tokens();
            const std::uint8_t* cend = ct + cur->cce();
            std::vector<std::uint8_t> made;
            bool replaced = false;
            while (ct < cend && pt < pend) {
                const std::uint32_t cs = series_token_size(m, ct, cend);
                const std::uint32_t ps = series_token_size(m, pt, pend);
                if (ct[0] != pt[0]) return false;
                if (moves_outside_series(m, ct) || moves_outside_series(m, pt)) return false;
                if (cs == ps && std::memcmp(ct, pt, cs) == 0) {
                    if (!same_group(ct, p, pt)) return false;
                    if (replaced) made.insert(made.end(), ct, ct + cs);
                } else {
                    // One token per formula may vary. A second difference refuses the join, even
                    // if it would follow a regular step of its own.
                    if (replaced) return false;
                    // Up to the first difference nothing has been copied, so the equal tokens
                    // before it are taken over here in one go.
                    made.assign(cur->tokens(), ct);
                    std::uint8_t token[20] = {};
                    std::size_t size = 0;
                    // Number of whole steps from the start of the segment to the last cell of p.
                    // Three cells of 10 followed by three of 15 give n = (3 + 2) / 3 = 1 and d =
                    // 5, and 1 * 5 + 10 matches 15. Were p four cells long, n would be 2 and 20
                    // would not match, as its last cell would already need the next value.
                    const std::int64_t n = (count + p->run_length) / count;
                    if (ct[0] == kPtgInt) {
                        const std::uint32_t v = get_le16(ct + 1), w = get_le16(pt + 1);
                        // The mask turns a fall into a large rise, which the next test refuses:
                        // from 5 to 3, d is 65534 and 65534 + 5 is not 3.
                        const std::uint32_t d = (w - v) & 0xFFFF;
                        if (n * d + v != w) return false;
                        // Layout of the step token: the code, then start, cells per step, first
                        // value and growth as 16-bit fields. step_value reads the same four fields
                        // in this order.
                        token[0] = kTokenStep;
                        put16(token + 1, static_cast<std::uint32_t>(start));
                        put16(token + 3, static_cast<std::uint32_t>(count));
                        put16(token + 5, v);
                        put16(token + 7, d);
                        size = 9;
                    } else if (ct[0] == kPtgRefN) {
                        const bool rel = ref_col_relative(m, ct, Corner::First);
                        if (rel != ref_col_relative(m, pt, Corner::First) ||
                            ref_row(m, ct, Corner::First) != ref_row(m, pt, Corner::First) ||
                            ref_row_relative(m, ct, Corner::First) != ref_row_relative(m, pt, Corner::First))
                            return false;
                        const Place from_c = ref_place(m, cur, ct, Corner::First);
                        const Place from_p = ref_place(m, p, pt, Corner::First);
                        CellNode* g = referenced_group(m, from_c);
                        if (!g || referenced_group(m, from_p) != g) return false;
                        // Take parts of one cell where index 0 refers to element 0 of the other
                        // group and index 1 to element 3, both column-relative. Then k = 0, k2 = 3
                        // - 1 = 2 and d = 2, so index i names element i + 2 * i.
                        const std::int64_t k = from_c.col - g->column - (rel ? start : 0);
                        const std::int64_t k2 = from_p.col - g->column - (rel ? first : 0);
                        // Offsets are kept as 16-bit fields: a negative base or a decreasing
                        // step never joins.
                        if (k < 0 || k > 0xFFFF) return false;
                        const std::uint32_t c = static_cast<std::uint32_t>(k);
                        const std::uint32_t d = static_cast<std::uint32_t>(k2 - k) & 0xFFFF;
                        if (n * d + c != k2) return false;
                        // Layout of the series-reference token: code, flags (1 for a relative
                        // column, 2 for a relative row), row, the group head's pointer from byte
                        // 4, and the four step fields from byte 12. The comparison with later
                        // parts reads these same offsets, so both places must change together.
                        token[0] = kTokenSeriesRef;
                        token[1] = static_cast<std::uint8_t>((rel ? 0x01 : 0) |
                                                             (ref_row_relative(m, ct, Corner::First) ? 0x02 : 0));
                        put16(token + 2, static_cast<std::uint32_t>(ref_row(m, ct, Corner::First)) & 0xFFFF);
                        std::memcpy(token + 4, &g, sizeof g);
                        put16(token + 12, static_cast<std::uint32_t>(start));
                        put16(token + 14, static_cast<std::uint32_t>(count));
                        put16(token + 16, c);
                        put16(token + 18, d);
                        size = 20;
                    } else {
                        return false;
                    }
                    made.insert(made.end(), token, token + size);
                    replaced = true;
                }
                ct += cs;
                pt += ps;
            }
            if (ct != cend || pt != pend) return false;
            // With no differing token the segment is the formula of cur unchanged. It is still
            // stored in synth so that later parts are compared with it.
            if (!replaced) made.assign(cur->tokens(), cend);
            synth_tokens = static_cast<std::uint32_t>(made.size());
            // The array constants lie directly behind the tokens in the cell's data, so they are
            // appended after synth_tokens has been taken.
            const std::uint8_t* extra = cur->tokens() + cur->cce();
            made.insert(made.end(), extra, extra + cur->extra_length);
            synth = std::move(made);
            synthesised = true;
            return true;
        };
        // Array members are gathered by their flags, without comparing tokens; join_formula would
        // not take them, because joins refuses formula parts that are array members. A part with
        // kCellFromArray ends the stretch.
        if (cur->flags & kCellArrayMember) {
            while (next && (next->flags & kCellArrayMember) && !(next->flags & kCellFromArray)) {
                count += next->run_length + 1;
                next = next_member(next);
            }
        }
        auto joins = [&](CellNode* p) -> bool {
            // A part whose own name is already declared can be written by that name, so it is kept
            // out of joined segments on either side.
            if ((cur->own_name && declared(cur->own_name)) || (p->own_name && declared(p->own_name)))
                return false;
            if (cur->type != p->type) return false;
            switch (cur->type) {
            case kCellEmpty: return true;
            case kRecNumber: {
                double x, y;
                std::memcpy(&x, cur->data(), sizeof x);
                std::memcpy(&y, p->data(), sizeof y);
                return x == y;
            }
            case kRecLabel:
            case kRecLabelSst:
                return cur->data_length == p->data_length &&
                       std::memcmp(cur->data(), p->data(), cur->data_length) == 0;
            case kRecInteger:
            case kRecRk: {
                std::int32_t v = 0, w = 0;
                // Values outside 0 to 32767 can still join when their raw records are equal, but
                // not once a step has begun.
                if (!small_integer(cur, v) || !small_integer(p, w))
                    return get_le32(cur->data()) == get_le32(p->data()) && !step.on;
                const std::int64_t first = start + count;
                // The first value that differs fixes the step, with the cells gathered so far as
                // its width. For single cells 5, 5, 7 the first two join as equal, then 7 sets b =
                // 2, c = 5, d = 2, so index 3 must hold 7 and index 4 must hold 9. A falling value
                // wraps in d, fails the test and switches the step off again.
                if (!step.on) {
                    if (v == w) return true;
                    step.on = true;
                    step.a = static_cast<std::uint32_t>(start);
                    step.b = static_cast<std::uint32_t>(count);
                    step.c = static_cast<std::uint32_t>(v);
                    step.d = static_cast<std::uint16_t>(w - v);
                    if (step.at(first) == w) return true;
                    step.on = false;
                    return false;
                }
                return step.at(first) == w && step.at(first + p->run_length) == w;
            }
            case kRecFormula:
                if ((cur->flags & kCellArrayMember) || (p->flags & kCellArrayMember)) return false;
                return join_formula(p);
            default: return false;
            }
        };
        while (next && joins(next)) {
            count += next->run_length + 1;
            next = next_member(next);
        }
        // The end index is written for the last segment alone; an earlier one ends where the next
        // "from" begins. Six cells in two segments read "from 0 : x," and then "from 4 to 5 : y;".
        if (!next) {
            out += " to " + std::to_string(start + count - 1) + " : ";
        } else {
            out += " : ";
        }
        if ((cur->flags & kCellArrayMember) && cur->array_link) {
            NameNode* a = cur->array_link;
            out += full_name(a);
            // The row index is written just for arrays of more than one row. The column part is
            // the distance from the array's first column: cur in column 5 of an array starting at
            // column 3 gives [$+2].
            if (a->last_row > a->first_row) out += "[" + std::to_string(cur->row - a->first_row) + "]";
            const std::int32_t k = cur->column - a->first_col;
            out += k == 0 ? std::string("[$]") : "[$" + std::string(k > 0 ? "+" : "") + std::to_string(k) + "]";
        } else if (step.on) {
            write_step_index(step.a, step.b, step.c, step.d, out);
        } else if (synthesised) {
            // The segment is written from its first part, as if that part's run covered it.
            struct RunLength {
                CellNode* c;
                std::int32_t saved;
                ~RunLength() { c->run_length = saved; }
            } keep{cur, cur->run_length};
            // run_length excludes the first cell, so a segment of count cells is a run of count -
            // 1.
            cur->run_length = static_cast<std::int32_t>(count - 1);
            write_formula_definition(cur, synth.data(), synth_tokens,
                                     static_cast<std::uint32_t>(synth.size() - synth_tokens), true);
        } else if (cur->own_name && declared(cur->own_name)) {
            out += cur->own_name->text;
        } else {
            write_cell_value(cur);
        }
        if (!next) break;
        out += ",\r\n\t";
        // Moves on by the whole segment, so the next "from" continues without a gap.
        start += count;
        cur = next;
    }
    out += ';';
    series_filter.clear();
    write_enclosed_arrays(s);
    pump_messages_check_cancel(1);
}

}  // namespace jov
