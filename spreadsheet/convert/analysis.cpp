/*
 * Builds the reference graph of a workbook that has been read in, finds out which cells and names
 * are used, and decides which cells and ranges get names. The phases run in a fixed order:
 * formulas yield ranges, holes are filled, neighbouring runs are joined into groups, names and
 * then formulas are linked to cells, use spreads along the links, and finally cells are named and
 * ranges nested. Later phases read the flags and links that earlier ones leave on the nodes, so
 * they cannot be reordered freely. Nodes are reached through buckets: 0 to total_rows hold cells
 * and names, and total_rows + 1 holds the names that stand for formulas.
 */
#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/pump.h"
#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/convert_internal.h"
#include "spreadsheet/convert/convert_options.h"

namespace jov {
namespace convert_detail {

bool is_cell(const WorkbookNode* n) { return n && !n->is_name(); }
CellNode* as_cell(WorkbookNode* n) { return is_cell(n) ? static_cast<CellNode*>(n) : nullptr; }
NameNode* as_name(WorkbookNode* n) { return n && n->is_name() ? static_cast<NameNode*>(n) : nullptr; }
// A name has no position of its own and counts as row 0, so relative references in a name's
// formula are measured from the sheet's origin.
std::int32_t node_row(const WorkbookNode* n) {
    return is_cell(n) ? static_cast<const CellNode*>(n)->row : 0;
}
std::int32_t node_col(const WorkbookNode* n) {
    return is_cell(n) ? static_cast<const CellNode*>(n)->column : 0;
}

bool name_is_one_cell(const NameNode* n) {
    return n->first_col == n->last_col && n->first_row == n->last_row;
}

bool is_label(const CellNode* c) { return c->type == kRecLabel || c->type == kRecLabelSst; }

// Gives null for a cell outside a group. A member finds its head through its first reference link
// alone, so that link must stay the one phase_groups made.
CellNode* group_head(CellNode* c) {
    if (!c || !(c->flags & kCellRun)) return nullptr;
    if (c->flags & kCellGroupHead) return c;
    if (c->references) {
        CellNode* h = as_cell(c->references->node);
        if (h && (h->flags & kCellGroupHead)) return h;
    }
    return nullptr;
}

// The four bytes after the token code hold the index of the name, low byte first.
NameDefinition* token_definition(const WorkbookModel& m, const std::uint8_t* token) {
    return name_definition_at(m, static_cast<std::int32_t>(get_le32(token + 1)));
}

// Tokens are in postfix order, so a reference followed directly by a one-argument ROW or COLUMN is
// that function's argument. These functions need the position and not the value, and callers then
// record no dependency.
bool followed_by_row_or_column(const std::uint8_t* next, const std::uint8_t* end) {
    if (end - next < 4 || next[0] != kPtgFuncVar || (next[1] & 0x7F) != 1) return false;
    const unsigned f = get_le16(next + 2) & 0x7FFF;
    return f == 8 || f == 9;
}

namespace {

// Relative rows wrap round the sheet as the older formats do: in BIFF8, row 2 with offset -3 gives
// 65535, and in BIFF5 it gives 16383. Later formats keep the sum as it is.
std::int32_t wrap_row(const WorkbookModel& m, std::int64_t r) {
    if (m.format_level == kLevelBiff5) return static_cast<std::int32_t>(r & 0x3FFF);
    if (m.format_level == kLevelBiff8) return static_cast<std::int32_t>(r & 0xFFFF);
    return static_cast<std::int32_t>(r);
}
// Up to BIFF8 a sheet has 256 columns, so column 254 with offset 5 gives 259 and wraps to 3.
std::int32_t wrap_col(const WorkbookModel& m, std::int64_t c) {
    if (m.format_level <= kLevelBiff8) return static_cast<std::int32_t>(c & 0xFF);
    return static_cast<std::int32_t>(c);
}

}  // namespace

// Turns one corner of a reference token into a sheet, row and column, as seen from the node that
// owns the formula. When other_book is set, sheet_base still names the owner's sheet and must not
// be used to look up cells.
Place ref_place(const WorkbookModel& m, const WorkbookNode* owner, const std::uint8_t* token,
                Corner corner) {
    Place p;
    p.sheet_base = owner->sheet_base;
    const std::uint8_t code = token[0];
    const bool three_d = code == kPtgRef3d || code == kPtgArea3d || code == kPtgArea3dRun;
    const std::int32_t stored_row = ref_row(m, token, corner);
    const std::int32_t stored_col = ref_col(m, token, corner);
    const bool row_rel = ref_row_relative(m, token, corner);
    const bool col_rel = ref_col_relative(m, token, corner);
    // The sum is made in 64 bits so that a large stored offset cannot overflow before it is
    // wrapped.
    p.row = row_rel ? wrap_row(m, static_cast<std::int64_t>(node_row(owner)) + stored_row) : stored_row;
    p.col = col_rel ? wrap_col(m, static_cast<std::int64_t>(node_col(owner)) + stored_col) : stored_col;
    if (!three_d) return p;
    if (m.format_level == kLevelBiff5) {
        const std::int16_t index = static_cast<std::int16_t>(get_le16(token + 1));
        const std::int16_t sheet = static_cast<std::int16_t>(get_le16(token + 11));
        // Here a negative index marks a sheet of this workbook; an index of 0 or more, or a sheet
        // number out of range, counts as another book.
        if (index >= 0 || sheet < 0 || sheet >= m.sheet_count || !m.sheet_array) {
            p.other_book = true;
            return p;
        }
        p.sheet_base = m.sheet_array[sheet]->row_base;
        return p;
    }
    const std::int32_t ixti = get_ixti(m, token);
    if (ixti < 0 || ixti >= m.xti_count || !m.xti) {
        p.other_book = true;
        return p;
    }
    const XtiEntry& x = m.xti[ixti];
    // A book index out of range gives null, which is not taken as external; the sheet check below
    // then decides.
    const SupBookEntry* book =
        (x.book >= 0 && x.book < m.supbook_count && m.supbook_array) ? m.supbook_array[x.book] : nullptr;
    if (book && book->kind == kBookExternal) {
        p.other_book = true;
        return p;
    }
    if (x.first_sheet < 0 || x.first_sheet >= m.sheet_count || !m.sheet_array) {
        p.other_book = true;
        return p;
    }
    p.sheet_base = m.sheet_array[x.first_sheet]->row_base;
    return p;
}

// A sheet without cells has no entry and gets the default extent.
SheetExtent sheet_extent(const WorkbookModel& m, std::int32_t sheet_base) {
    const auto it = m.sheet_extents.find(sheet_base);
    return it == m.sheet_extents.end() ? SheetExtent{} : it->second;
}

// run_length counts the columns after the first, so a cell at column 3 with run_length 2 reaches
// column 5. The extents must exist before ranges are marked, because mark_range_cells cuts areas
// with them.
void set_sheet_extents(WorkbookModel& m, std::int32_t total_rows) {
    m.sheet_extents.clear();
    for (std::int32_t b = 0; b <= total_rows; ++b)
        for (const CellNode* c = m.buckets[b].cells; c; c = c->next_cell()) {
            SheetExtent& e = m.sheet_extents[c->sheet_base];
            e.last_row = std::max(e.last_row, c->row);
            e.last_col = std::max(e.last_col, c->column + c->run_length);
        }
}

}  // namespace convert_detail

using namespace convert_detail;

namespace {

constexpr std::uint16_t kStateVisitedUse = kStateVisited;
// The most holes of named and referenced ranges a conversion fills with empty cells; a
// workbook that needs more is refused as too large for memory.
constexpr std::int64_t kMaxEmptyCells = 2'000'000;

// The state the phases share for one workbook. The count of empty cells runs on over all ranges,
// so the limit applies to the whole conversion and not to a single range.
struct Analysis {
    WorkbookModel& m;
    std::int32_t total_rows;
    std::vector<const NameDefinition*> scanning;  // names being scanned (recursion guard)
    std::int64_t empty_cells = 0;

    // The next cell is fetched before f runs, so a cell that f inserts directly behind the current
    // one is not visited. In phase 1 those are empty cells, which have no formula to scan.
    void each_bucket_cell(auto&& f) {
        for (std::int32_t b = 0; b <= total_rows; ++b)
            for (CellNode* c = m.buckets[b].cells; c;) {
                CellNode* next = c->next_cell();
                f(c, b);
                c = next;
            }
    }
    void each_bucket_name(auto&& f) {
        for (std::int32_t b = 0; b <= total_rows; ++b)
            for (NameNode* n = m.buckets[b].names; n; n = n->next_name()) f(n, b);
    }
    // Reads one bucket beyond those the other walks cover, so the bucket array needs at least
    // total_rows + 2 entries.
    void each_formula_name(auto&& f) {
        for (NameNode* n = m.buckets[total_rows + 1].names; n; n = n->next_name()) f(n);
    }

    // Sets the bits on the cells of a range and adds empty cells where there are none. For an area
    // over rows 0 to 65535 on a sheet whose last cell lies in row 40, the loop ends at row 40.
    void mark_range_cells(std::int32_t fc, std::int32_t fr, std::int32_t lc, std::int32_t lr,
                          std::uint16_t bits, std::int32_t base) {
        // An area is cut at the last row and column the sheet's cells reach; one cell is kept
        // wherever it lies, since a formula that names it needs its (empty) cell.
        const bool one_cell = fc == lc && fr == lr;
        if (!one_cell) {
            const SheetExtent e = sheet_extent(m, base);
            lr = std::min(lr, e.last_row);
            lc = std::min(lc, e.last_col);
        }
        for (std::int32_t r = fr; r <= lr; ++r) {
            // Holes of areas are filled only in the sheet's own rows; positions outside them
            // keep what cells they have.
            const bool own_row = one_cell || bucket_index(m, base, r) != total_rows;
            for (std::int32_t c = fc; c <= lc; ++c) {
                CellNode* cell = find_cell(m, base, r, c);
                if (!cell) {
                    if (!own_row) continue;
                    if (++empty_cells > kMaxEmptyCells) raise_engine_error(kErrInsufficientMemory);
                    cell = add_empty_cell(m, base, c, r, total_rows);
                } else {
                    // Goes to the last column of the found cell's run; a run from column 3 with
                    // run_length 2 is flagged once, and the loop goes on at column 6.
                    c = cell->column + cell->run_length;
                }
                cell->flags |= bits;
            }
            if ((r & 0xFF) == 0) pump_messages_check_cancel(1);
        }
    }

    // A range is walked at most twice: a plain pass, and later a series pass if a run refers to
    // it, which adds the column-relative flag. A series pass that comes first makes the plain one
    // unnecessary, since it fills the same holes.
    void mark_name_range(NameNode* n, bool series) {
        if (n->state & kStateRangeSeries) return;
        if ((n->state & kStateRangeMarked) && !series) return;
        n->state |= series ? (kStateRangeMarked | kStateRangeSeries) : kStateRangeMarked;
        if (n->first_row < 0 || n->first_col < 0) return;
        mark_range_cells(n->first_col, n->first_row, n->last_col, n->last_row,
                         series ? kCellColumnRelative : 0, n->sheet_base);
    }

    // Phase 1 over one formula: ranges and the cells single references name.
    void scan_formula_ranges(WorkbookNode* node, const std::uint8_t* tokens, std::uint32_t length,
                             std::uint8_t* writable, NameNode* scanned_name) {
        const std::uint8_t* end = tokens + length;
        CellNode* cell = as_cell(node);
        // Inside the formula of a name that has a record, ranges belong to that name and are not
        // widened by the run of the cell that uses it.
        const bool run = cell && (cell->flags & kCellRun) && !scanned_name;
        for (const std::uint8_t* p = tokens; p < end;) {
            const std::uint8_t code = *p;
            const std::uint32_t size = (code >= 0xF9 && code <= 0xFB) ? 1 : token_size(m, p, end);
            // A size of 0 would keep the loop on the same token for ever. The two run codes are
            // written by this scan itself, so a formula whose tokens were already changed cannot
            // be scanned again.
            if (size == 0 || code == kPtgAreaNRun || code == kPtgArea3dRun)
                raise_error_text("Unimplemented function while scanning formula");
            const std::uint8_t* next = p + size;
            switch (code) {
            case kPtgName:
            case kPtgNameX: {
                NameDefinition* d = token_definition(m, p);
                if ((d->flags & kDefRange) && followed_by_row_or_column(next, end)) break;
                // A name that stands for a formula is linked as a node of its own, and run() scans
                // its formula separately. Other names are scanned in place on behalf of the node
                // that uses them.
                if (d->flags & kDefFormula) {
                    if (d->name_record) {
                        d->name_record->state |= kStateUsed;
                        link_reference(m, d->name_record, node, false);
                    }
                } else if (std::find(scanning.begin(), scanning.end(), d) == scanning.end()) {
                    // The stack of open names ends the recursion when a name leads back to itself,
                    // directly or through others.
                    scanning.push_back(d);
                    scan_formula_ranges(node, d->formula(), d->cce, nullptr,
                                        d->name_record ? d->name_record : scanned_name);
                    scanning.pop_back();
                }
                break;
            }
            case kPtgRefN:
            case kPtgRef3d: {
                if (followed_by_row_or_column(next, end)) break;
                const Place at = ref_place(m, node, p, Corner::First);
                if (at.other_book) break;
                const bool col_rel = ref_col_relative(m, p, Corner::First);
                // One formula stored for a run shifts its relative column with each cell. With
                // run_length 3 and a first reference to column 5, the run reads columns 5 to 8.
                if (run && cell->run_length > 0 && col_rel) {
                    const std::int32_t first = at.col, last = at.col + cell->run_length;
                    // Same-row references that overlap or touch the run are not away. For a run
                    // over columns 4 to 6, references to 1 to 3 touch it (3 + 1 is not below 4),
                    // while 0 to 2 are away and become a named range.
                    const bool away = at.sheet_base != cell->sheet_base || at.row != cell->row ||
                                      last + 1 < cell->column ||
                                      first > cell->column + cell->run_length + 1;
                    if (away) {
                        mark_area(node, at.sheet_base, first, at.row, last, at.row, true, nullptr);
                    } else {
                        // The column-relative flag lets phase_groups join these cells with the run
                        // into one group.
                        mark_range_cells(first, at.row, last, at.row, kCellColumnRelative,
                                         at.sheet_base);
                    }
                } else {
                    // Makes sure the cell exists; the link to it is made in phase 5.
                    mark_range_cells(at.col, at.row, at.col, at.row, 0, at.sheet_base);
                }
                break;
            }
            case kPtgAreaN:
            case kPtgArea3d: {
                if (followed_by_row_or_column(next, end)) break;
                Place a = ref_place(m, node, p, Corner::First);
                Place b = ref_place(m, node, p, Corner::Last);
                if (a.other_book) {
                    if (!(a.row == b.row && a.col == b.col)) node->flags |= kCellExternalArea;
                    break;
                }
                // Relative corners can come out in reverse order after wrapping, and the range
                // code expects first not to exceed last.
                if (a.row > b.row) std::swap(a.row, b.row);
                if (a.col > b.col) std::swap(a.col, b.col);
                bool series = false;
                const bool first_rel = ref_col_relative(m, p, Corner::First);
                const bool last_rel = ref_col_relative(m, p, Corner::Last);
                if (run && (first_rel || last_rel)) {
                    // Changes just the token code, in place, so the offsets of the following
                    // tokens stay valid. Names pass no writable pointer, because their formula is
                    // shared by the nodes that use it.
                    if (writable) {
                        std::uint8_t* w = writable + (p - tokens);
                        *w = (code == kPtgArea3d && m.format_level != kLevelBiff5) ? kPtgArea3dRun
                                                                                    : kPtgAreaNRun;
                    }
                    // The last corner moves to where the last cell of the run sees it: columns 2
                    // to 4 with run_length 3 become 2 to 7. A one-row area counts as a series.
                    if (last_rel) b.col += cell->run_length;
                    series = a.row == b.row;
                }
                mark_area(node, a.sheet_base, a.col, a.row, b.col, b.row, series, scanned_name);
                break;
            }
            default:
                if ((code >= 0x01 && code <= 0x22) || code == 0xF9 || code == 0xFA || code == 0xFB)
                    break;
                raise_error_text("Unimplemented function while scanning formula");
            }
            p = next;
        }
    }

    // Within a name's formula the name itself stands for the range, and its own bounds are marked.
    // Otherwise the name for these bounds is looked up or added, so equal areas share one node.
    void mark_area(WorkbookNode* node, std::int32_t base, std::int32_t fc, std::int32_t fr,
                   std::int32_t lc, std::int32_t lr, bool series, NameNode* scanned_name) {
        NameNode* n = scanned_name ? scanned_name
                                   : find_or_add_array_name(m, base, fc, fr, lc, lr, total_rows, true);
        mark_name_range(n, series);
        n->state |= kStateUsed;
        link_reference(m, n, node, false);
    }

    // Phase 5 over one formula: links to the cells single references name.
    void scan_formula_cells(WorkbookNode* node, const std::uint8_t* tokens, std::uint32_t length) {
        const std::uint8_t* end = tokens + length;
        CellNode* cell = as_cell(node);
        for (const std::uint8_t* p = tokens; p < end;) {
            const std::uint8_t code = *p;
            const std::uint32_t size = (code >= 0xF9 && code <= 0xFB) ? 1 : token_size(m, p, end);
            if (size == 0) raise_error_text("Unimplemented function while scanning formula");
            const std::uint8_t* next = p + size;
            if (code == kPtgRefN || code == kPtgRef3d) {
                // A reference that moves along a run was already treated as a range in phase 1, so
                // a link to its first cell alone would be wrong here.
                const bool rel_run = cell && (cell->flags & kCellRun) && cell->run_length > 0 &&
                                     ref_col_relative(m, p, Corner::First);
                const Place at = ref_place(m, node, p, Corner::First);
                if (!rel_run && !followed_by_row_or_column(next, end) && !at.other_book) {
                    CellNode* found = find_cell(m, at.sheet_base, at.row, at.col);
                    if (found) {
                        CellNode* h1 = group_head(cell);
                        CellNode* h2 = group_head(found);
                        // Two cells of one group are not linked to each other, as the group is
                        // handled as one unit.
                        if (!(h1 && h1 == h2)) {
                            WorkbookNode* target = found;
                            // A cell that lies in a named range is reached through that range,
                            // provided the range extends to the referenced column. This needs the
                            // array links of phase_names_to_cells.
                            if ((found->flags & kCellInRange) && !found->enclosing_name &&
                                found->array_link && found->array_link->last_col >= at.col)
                                target = found->array_link;
                            link_reference(m, target, node, false);
                        }
                    }
                }
            } else if (code == kPtgName || code == kPtgNameX) {
                NameDefinition* d = token_definition(m, p);
                // A name for a single-cell range is left out before ROW or COLUMN, unless it is
                // the last token. A name for an area is followed here only when nothing comes
                // after it; otherwise the link to the range from phase 1 stands.
                if (!(d->flags & kDefFormula) &&
                    (next >= end || !(d->flags & kDefRange) ||
                     (!(d->flags & kDefArea) && !followed_by_row_or_column(next, end))) &&
                    std::find(scanning.begin(), scanning.end(), d) == scanning.end()) {
                    scanning.push_back(d);
                    scan_formula_cells(node, d->formula(), d->cce);
                    scanning.pop_back();
                }
            }
            p = next;
        }
    }

    // Phase 6: a node is used when it is a formula to evaluate, when what contains it is used,
    // or when a node that refers to it is used. Walked without native recursion.
    bool mark_used(WorkbookNode* start) {
        // Steps 0 to 2 stand for the three names that can contain a cell, step 3 for the first
        // referrer and step 4 for the following ones; link remembers the referrer reached so far.
        struct Frame {
            WorkbookNode* node;
            int step;
            RefLink* link;
        };
        auto own_links = [](WorkbookNode* n, int i) -> WorkbookNode* {
            CellNode* c = as_cell(n);
            if (!c) return nullptr;
            return i == 0 ? c->array_link : i == 1 ? c->enclosing_name : c->own_name;
        };
        if (start->state & kStateVisitedUse) return start->state & kStateUsed;
        std::vector<Frame> stack;
        start->state |= kStateVisitedUse;
        stack.push_back({start, 0, nullptr});
        while (!stack.empty()) {
            // This reference is invalid once push_back moves the stack. The loop below therefore
            // ends right after a push, and the frame is fetched again.
            Frame& f = stack.back();
            WorkbookNode* n = f.node;
            if (n->flags & kCellEvaluate) n->state |= kStateUsed;
            bool descended = false;
            // Stops at the first sign of use; the remaining containers and referrers cannot change
            // the answer.
            while (!(n->state & kStateUsed) && !descended) {
                WorkbookNode* child = nullptr;
                if (f.step < 3) {
                    child = own_links(n, f.step++);
                } else {
                    f.link = f.step == 3 ? n->references : (f.link ? f.link->next : nullptr);
                    f.step = 4;
                    if (!f.link) break;
                    child = f.link->node;
                }
                if (!child) continue;
                if (child->state & kStateVisitedUse) {
                    if (child->state & kStateUsed) n->state |= kStateUsed;
                    continue;
                }
                child->state |= kStateVisitedUse;
                stack.push_back({child, 0, nullptr});
                descended = true;
            }
            if (descended) continue;
            const bool used = n->state & kStateUsed;
            stack.pop_back();
            // Passes the result down to the waiting frame, whose loop then ends without looking at
            // further links.
            if (used && !stack.empty()) stack.back().node->state |= kStateUsed;
        }
        return start->state & kStateUsed;
    }

    // Takes the group's own members out of the node's referrers, so that a reference within the
    // group does not count as use from outside. Holding the address of the link lets the first
    // entry be removed like the others.
    void unlink_run_reference(WorkbookNode* node, CellNode* head) {
        RefLink** link = &node->references;
        while (*link) {
            CellNode* member = as_cell((*link)->node);
            if (member && (member->flags & kCellRun) && group_head(member) == head) {
                --member->referring_count;
                *link = (*link)->next;
            } else {
                link = &(*link)->next;
            }
        }
    }

    // A cell at column 2 with run_length 3 ends at column 5, so its neighbour must start at column
    // 6 in the same row and sheet.
    static bool adjacent(const CellNode* prev, const CellNode* c) {
        return prev && prev->sheet_base == c->sheet_base && prev->row == c->row &&
               static_cast<std::int64_t>(prev->column) + prev->run_length + 1 == c->column;
    }

    // Joins touching runs, and the plain cells they refer to, into groups with the leftmost cell
    // as head. It relies on the buckets listing a row's cells in column order, and on phase 1
    // having set the column-relative flags.
    void phase_groups() {
        for (std::int32_t b = 0; b <= total_rows; ++b) {
            CellNode* head = nullptr;
            CellNode* prev = nullptr;
            for (CellNode* c = m.buckets[b].cells; c; prev = c, c = c->next_cell()) {
                // A cell that is neither a run nor read by one ends the group, even if a run
                // follows directly.
                if (!(c->flags & (kCellRun | kCellColumnRelative))) {
                    head = nullptr;
                    continue;
                }
                if (head && adjacent(prev, c)) {
                    // A plain cell that continues the group becomes a run member, and its
                    // column-relative flag has done its work.
                    if (c->flags & kCellColumnRelative) {
                        c->flags &= ~kCellColumnRelative;
                        if (!(c->flags & kCellRun)) {
                            c->flags |= kCellRun;
                            unlink_run_reference(c, head);
                        }
                    }
                    // The head has to be the member's first link, since group_head looks no
                    // further.
                    link_reference(m, c, head, true);
                    continue;
                }
                if (c->flags & kCellRun) {
                    head = c;
                    c->flags = static_cast<std::uint16_t>((c->flags | kCellRun | kCellGroupHead) &
                                                          ~kCellColumnRelative);
                    continue;
                }
                head = nullptr;
                const CellNode* last = c;
                const CellNode* d = c->next_cell();
                // Looks ahead over plain column-relative cells for a run that touches them. With
                // such cells in columns 1 and 2 and a run at 3, column 1 becomes the head and the
                // next rounds add 2 and 3. If no run follows, the cells stay ungrouped.
                while (d && adjacent(last, d) && (d->flags & kCellColumnRelative) && !(d->flags & kCellRun)) {
                    last = d;
                    d = d->next_cell();
                }
                if (d && adjacent(last, d) && (d->flags & kCellRun)) {
                    head = c;
                    c->flags = static_cast<std::uint16_t>((c->flags | kCellRun | kCellGroupHead) &
                                                          ~kCellColumnRelative);
                    unlink_run_reference(c, c);
                }
            }
        }
    }

    void phase_names_to_cells() {
        each_bucket_name([&](NameNode* n, std::int32_t) {
            if (n->flags & kNameArray) return;
            if (n->first_row < 0 || n->first_col < 0) return;
            // An unmarked name is tied to the one cell at its first corner, while a marked one
            // below is tied to the cells of its range.
            if (!(n->flags & kNameMarked)) {
                CellNode* c = find_cell(m, n->sheet_base, n->first_row, n->first_col);
                if (!c) return;
                // A label under a name that nothing refers to gets no link, though the name can
                // still become the cell's own.
                if (!(n->referred_count == 0 && is_label(c))) link_reference(m, c, n, false);
                // A name that points into the middle of a run does not become the run's own name,
                // because the run starts at an earlier column.
                if (!c->own_name && c->column == n->first_col) c->own_name = n;
                return;
            }
            if (!(n->state & kStateUsed)) return;
            for (std::int32_t r = n->first_row; r <= n->last_row; ++r) {
                for (CellNode* c = m.buckets[bucket_index(m, n->sheet_base, r)].cells; c;
                     c = c->next_cell()) {
                    // A bucket can hold cells of other rows or sheets, so both are compared before
                    // the column order is used to leave early.
                    if (c->sheet_base != n->sheet_base || c->row != r) continue;
                    if (c->column > n->last_col) break;
                    // A run counts as soon as part of it lies in the range: columns 2 to 5 are
                    // taken by a name that starts at column 5.
                    if (c->column + c->run_length < n->first_col) continue;
                    link_reference(m, c, n, false);
                    // The first name to reach a cell becomes its array; later names that overlap
                    // it still get their link.
                    if (!c->array_link) {
                        c->array_link = n;
                        c->flags |= kCellInRange;
                    }
                }
            }
        });
    }

    // Looks at the first referrer alone, which is enough because it is asked only for cells with
    // exactly one.
    bool referrer_embeds(const CellNode* c) {
        const WorkbookNode* r = c->references ? c->references->node : nullptr;
        return r && ((r->flags & kCellEvaluate) || r->is_name());
    }

    // Gives names to the cells that need a value of their own, and to each group one name over its
    // whole span. It follows the use phase, because its choices depend on the used state.
    void phase_cell_arrays() {
        for (std::int32_t b = 0; b <= total_rows; ++b) {
            for (CellNode* c = m.buckets[b].cells; c; c = c->next_cell()) {
                bool just_named = false;
                if (!c->own_name && !(c->flags & kCellGroupHead)) {
                    bool give;
                    // Cells of runs, arrays and ranges are reached through the name of the whole,
                    // so they get no name here.
                    if (c->flags & (kCellRun | kCellArrayMember | kCellInRange)) {
                        give = false;
                    } else if (convert_options.ignore_unreferenced && !(c->state & kStateUsed)) {
                        give = false;
                    } else if (!(c->flags & kCellFromArray) && c->referred_count <= 1) {
                        // A formula without referrers is an end result and is named, while a
                        // constant without referrers is not. With one referrer, both are named
                        // unless the options let that referrer take them in.
                        if (c->is_formula()) {
                            give = c->referred_count == 0 ||
                                   !(convert_options.embed_formulas && referrer_embeds(c));
                        } else {
                            give = c->referred_count == 1 &&
                                   !(convert_options.embed_constants && referrer_embeds(c));
                        }
                    } else {
                        give = true;
                    }
                    if (give) {
                        c->own_name = add_name_node(
                            m, cell_name_text(m, c->column, c->sheet_base, c->row, true),
                            c->sheet_base, c->column, c->row, c->column, c->row, total_rows, 0);
                        just_named = true;
                    }
                }
                if (!(c->flags & kCellGroupHead)) {
                    if ((c->flags & kCellRun) && !just_named && c->own_name &&
                        name_is_one_cell(c->own_name) && !c->is_formula())
                        c->own_name->flags |= kNameSeries;
                    continue;
                }
                // Follows the members to the end of the group: a head at column 2, then cells at 3
                // and 4, the last with run_length 5, give a span that ends at column 9.
                std::int32_t span_end = c->column + c->run_length;
                for (CellNode* d = c->next_cell(), *last = c;
                     d && adjacent(last, d) && (d->flags & kCellRun) && !(d->flags & kCellGroupHead);
                     last = d, d = d->next_cell())
                    span_end = d->column + d->run_length;
                NameNode* g;
                bool skip_own = false;
                if (!c->own_name) {
                    g = find_or_add_array_name(m, c->sheet_base, c->column, c->row, span_end,
                                               c->row, total_rows, true);
                    g->flags &= ~kNameMarked;
                } else {
                    // A name that already covers exactly the span serves as the group's name.
                    // Failing that, the head's own name takes the part, and if it is a one-cell
                    // name on a constant it keeps its place as the head's name too.
                    g = find_name_node(m, c->sheet_base, c->column, c->row, span_end, c->row,
                                       total_rows);
                    if (g) {
                        g->flags &= ~kNameMarked;
                    } else {
                        g = c->own_name;
                        if (name_is_one_cell(g) && !c->is_formula()) {
                            g->flags |= kNameSeries;
                            skip_own = true;
                        }
                    }
                }
                if (!skip_own) {
                    // A formula head is known by its group name alone; a constant head keeps a
                    // name for exactly its own cell, if there is one. When that is the group name
                    // itself, the series flag records the double role.
                    if (c->is_formula()) {
                        c->own_name = nullptr;
                    } else {
                        c->own_name = find_name_node(m, c->sheet_base, c->column, c->row,
                                                     c->column, c->row, total_rows);
                        if (c->own_name == g) g->flags |= kNameSeries;
                    }
                }
                NameNode* enclosing;
                // A name defined in the workbook keeps its bounds, and a separate array name
                // encloses the group. A name without a definition is stretched to the end of the
                // span.
                if (g->definition) {
                    enclosing = find_or_add_array_name(m, c->sheet_base, c->column, c->row,
                                                       span_end, c->row, total_rows, true);
                } else {
                    g->last_col = span_end;
                    enclosing = g;
                }
                c->enclosing_name = enclosing;
                if (g == c->array_link)
                    g->flags |= (g->flags & kNameSeries) ? kNameGroupArrayWide : kNameGroupArray;
                link_reference(m, c, g->definition ? enclosing : g, false);
                // The use phase is already over, so the head's use must be handed to the group
                // name here.
                if (c->state & kStateUsed) g->state |= kStateUsed;
            }
            if ((b & 0x3FF) == 0) pump_messages_check_cancel(1);
        }
    }

    // The bounds are inclusive, so two names with equal ranges enclose each other;
    // attach_to_enclosing_name has to guard against the ring this could make.
    static bool encloses(const NameNode* outer, const NameNode* inner) {
        return outer->sheet_base == inner->sheet_base && outer->first_row <= inner->first_row &&
               outer->last_row >= inner->last_row && outer->first_col <= inner->first_col &&
               outer->last_col >= inner->last_col;
    }

    // Searches upwards from the name's first row, since a range that encloses it cannot start
    // lower. A name in bucket total_rows, outside the sheets' own rows, finds no enclosing name.
    void attach_to_enclosing_name(NameNode* n) {
        if (n->enclosing) return;
        const std::int32_t sheet_first = std::max(0, n->sheet_base);
        for (std::int32_t b = bucket_index(m, n->sheet_base, n->first_row);
             b >= sheet_first && b < total_rows; --b) {
            NameNode* candidate = nullptr;
            for (NameNode* c = m.buckets[b].names; c; c = c->next_name()) {
                // Names are expected in order of first column, so none after this one can enclose
                // n.
                if (c->first_col > n->first_col) break;
                if (c == n || !(c->state & kStateUsed) || !encloses(c, n)) continue;
                // Prefers the tighter range: with columns 0 to 9 as candidate, a name over columns
                // 1 to 6 replaces it.
                if (!candidate || encloses(candidate, c)) candidate = c;
            }
            if (!candidate) continue;
            NameNode* top = candidate;
            bool reaches_self = top == n;
            // Climbs to the outermost name, or to the first one with a definition. If the climb
            // meets n, attaching would close a ring, and the search goes on one bucket higher.
            for (int guard = 0; !top->definition && top->enclosing && guard < 1 << 20; ++guard) {
                top = top->enclosing;
                if (top == n) reaches_self = true;
            }
            if (reaches_self || top == n) continue;
            // The referrers of n move to the end of the enclosing name's list, so from here on
            // they count as referrers of the enclosing name.
            n->enclosing = top;
            RefLink** tail = &top->references;
            while (*tail) tail = &(*tail)->next;
            *tail = n->references;
            n->references = nullptr;
            return;
        }
    }

    void run() {
        // Has to come first, since phase 1 already cuts areas at these extents.
        set_sheet_extents(m, total_rows);
        // Phase 1: ranges.
        each_bucket_cell([&](CellNode* c, std::int32_t) {
            if (c->is_formula())
                scan_formula_ranges(c, c->tokens(), c->cce(), c->data() + 2, nullptr);
        });
        each_formula_name([&](NameNode* n) {
            if (n->definition) scan_formula_ranges(n, n->definition->formula(), n->definition->cce, nullptr, nullptr);
        });
        pump_messages_check_cancel(1);
        // Phase 2: every named range gets its holes filled.
        each_bucket_name([&](NameNode* n, std::int32_t) { mark_name_range(n, false); });
        pump_messages_check_cancel(1);
        // Needs the flags of both phases before it and the filled holes, as a missing cell would
        // break a group in two.
        phase_groups();
        pump_messages_check_cancel(1);
        phase_names_to_cells();
        pump_messages_check_cancel(1);
        // Phase 5: cells.
        each_bucket_cell([&](CellNode* c, std::int32_t) {
            if (c->is_formula()) scan_formula_cells(c, c->tokens(), c->cce());
        });
        each_formula_name([&](NameNode* n) {
            if (n->definition) scan_formula_cells(n, n->definition->formula(), n->definition->cce);
        });
        pump_messages_check_cancel(1);
        // Phase 6: use.
        each_bucket_cell([&](CellNode* c, std::int32_t) { mark_used(c); });
        each_bucket_name([&](NameNode* n, std::int32_t) { mark_used(n); });
        pump_messages_check_cancel(1);
        phase_cell_arrays();
        pump_messages_check_cancel(1);
        // Phase 8: nesting arrays.
        each_bucket_name([&](NameNode* n, std::int32_t) {
            if (!(n->flags & kNameArray) && (n->flags & kNameMarked) && (n->state & kStateUsed))
                attach_to_enclosing_name(n);
        });
    }
};

}  // namespace

// Expects a model whose buckets are filled; one without them is refused as an invalid file. The
// analysis changes the model in place, and errors and cancelling leave it partly changed.
void analyse_workbook(WorkbookModel& m, std::int32_t total_rows) {
    if (!m.buckets) raise_engine_error(kErrInvalidFileFormat);
    Analysis{m, total_rows, {}, 0}.run();
}

}  // namespace jov
