// How a formula, an array element or a named cell refers to cells, ranges and names of the
// workbook, and the formula translation's view of the workbook through one owner.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/util.h"
#include "spreadsheet/convert/convert_internal.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/convert/formula_text.h"
#include "spreadsheet/convert/generator_internal.h"

namespace jov {

using namespace convert_detail;

namespace {

// Codes whose token has a second corner. Callers test this before they read Corner::Last, since a
// single reference holds one corner.
bool is_area_code(std::uint8_t c) {
    return c == kPtgAreaN || c == kPtgArea3d || c == kPtgAreaNRun || c == kPtgArea3dRun;
}

// The one reference a name defined by relative references stands for, or null when its
// formula is anything else. Such a name names a different cell or area from each cell that
// uses it, so it is written as that reference seen from the using cell.
const std::uint8_t* relative_name_reference(const WorkbookModel& m, const NameDefinition* d) {
    // An empty formula has to be turned away before its first byte is read.
    if (!(d->flags & kDefRelative) || d->cce == 0) return nullptr;
    const std::uint8_t* t = d->formula();
    const std::uint8_t code = t[0];
    if (code != kPtgRefN && code != kPtgRef3d && code != kPtgAreaN && code != kPtgArea3d) return nullptr;
    // The token has to fill the whole formula. A reference followed by an operator gives a size
    // below cce, so null comes back and write_name writes the name as an embedded formula instead.
    // The pointer returned leads into the definition's own tokens, which must not be changed.
    return token_size(m, t, t + d->cce) == d->cce ? t : nullptr;
}

// Answers the formula writer's questions about the workbook as seen from one owner, a cell or a
// name. Several methods ignore the string they are given and append to the generator's text, and
// write_name does both, so the two must be one string for the text to come out in order.
// write_formula_definition sees to that by passing its own out.
class OwnerSite : public TranslationSite {
public:
    OwnerSite(Generator& g, WorkbookNode* owner) : g_(g), m_(g.m), owner_(owner) {}

    int level() const override { return m_.format_level; }
    int owner_row() const override { return node_row(owner_); }
    int owner_col() const override { return node_col(owner_); }
    bool owner_is_formula_name() const override {
        const NameNode* n = as_name(owner_);
        return n && (n->flags & kNameFormulaName);
    }
    bool owner_is_array_formula() const override {
        return (owner_->flags & (kCellFromArray | kCellExternalArea)) != 0;
    }
    std::string owner_text() const override {
        const NameNode* n = as_name(owner_);
        return n ? n->text : std::string();
    }

    // A single cell goes to write_cell_at, whatever the mode. An area is first brought into order
    // and widened over the owner's run, then handed to write_area. References into another
    // workbook become their cached values, as there is no cell here to name.
    void write_reference(const std::uint8_t* t, int mode, std::string&) override {
        if (t[0] == kPtgRefN || t[0] == kPtgRef3d) {
            const Place p = ref_place(m_, owner_, t, Corner::First);
            if (p.other_book) {
                g_.write_cached_external_values(owner_, t);
                return;
            }
            // The token goes along so that write_cell_reference can tell a reference that moves
            // with the column from a fixed one.
            g_.write_cell_at(p.col, p.sheet_base, p.row, t, owner_);
            return;
        }
        // An area of a relative name used by a run of formulas: the analysis registered it as
        // the run's moving area (the name's own tokens are shared, so they keep their code).
        std::uint8_t run_copy[32];
        // This relies on write_name having pushed the name before calling here: the last entry
        // must belong to this owner for the area to count as the name's own.
        if (!g_.inline_names.empty() && g_.inline_names.back().second == owner_ &&
            (t[0] == kPtgAreaN || t[0] == kPtgArea3d)) {
            const CellNode* c = as_cell(owner_);
            const std::uint32_t size = token_size(m_, t, t + sizeof run_copy);
            if (c && (c->flags & kCellRun) && size <= sizeof run_copy &&
                (ref_col_relative(m_, t, Corner::First) || ref_col_relative(m_, t, Corner::Last))) {
                std::memcpy(run_copy, t, size);
                run_copy[0] = (t[0] == kPtgArea3d && m_.format_level != kLevelBiff5) ? kPtgArea3dRun
                                                                                       : kPtgAreaNRun;
                // From here on t points into run_copy, which is why the buffer is declared outside
                // this block: it has to live until write_area returns.
                t = run_copy;
            }
        }
        Place a = ref_place(m_, owner_, t, Corner::First);
        Place b = ref_place(m_, owner_, t, Corner::Last);
        if (a.other_book) {
            g_.write_cached_external_values(owner_, t);
            return;
        }
        // The corners are resolved from the owner one by one, so the first may lie below or to the
        // right of the last. The code from here on takes first <= last for granted.
        if (a.row > b.row) std::swap(a.row, b.row);
        if (a.col > b.col) std::swap(a.col, b.col);
        // The array must hold what the last element of the run sees too. With columns 0 to 1 and a
        // run_length of 3, the area asked for is columns 0 to 4. write_area takes the 3 off again
        // when it writes the head cell's part.
        if ((t[0] == kPtgAreaNRun || t[0] == kPtgArea3dRun) && ref_col_relative(m_, t, Corner::Last))
            if (CellNode* c = as_cell(owner_)) b.col += c->run_length;
        g_.write_area(owner_, t, a.sheet_base, a.col, a.row, b.col, b.row, mode, nullptr);
    }

    // A relative name is written out in place, as its one reference or as its formula. Other names
    // are written by what they stand for: a formula name by its text, an area through write_area,
    // a single cell through write_cell_at.
    void write_name(const std::uint8_t* t, int mode, std::string& out) override {
        NameDefinition* d = token_definition(m_, t);
        if (d->flags & kDefRelative) {
            const std::pair<const NameDefinition*, const WorkbookNode*> site{d, owner_};
            if (std::find(g_.inline_names.begin(), g_.inline_names.end(), site) != g_.inline_names.end())
                raise_reader_error(m_, "Recursion while generating operand");
            out += "/*" + std::string(d->name()) + "=*/";
            // The entry goes in before the name's content is written, because both the recursion
            // test and the run handling in write_reference look for it there.
            g_.inline_names.push_back(site);
            // Takes the entry off on each way out, a raised error included, so that a later use of
            // the same name for this owner is not mistaken for recursion.
            struct Pop {
                std::vector<std::pair<const NameDefinition*, const WorkbookNode*>>& v;
                ~Pop() { v.pop_back(); }
            } pop{g_.inline_names};
            // A name for one reference is that reference in the mode the name is used in (an
            // area given to a function stays an area).
            if (const std::uint8_t* r = relative_name_reference(m_, d)) {
                write_reference(r, mode, out);
                return;
            }
            // Bytes behind the cce bytes of tokens are passed on as extra data. The comparison
            // keeps the unsigned subtraction from wrapping round when there are none.
            const std::uint32_t extra = d->formula_bytes() > d->cce ? d->formula_bytes() - d->cce : 0;
            // The formula becomes part of one already being written for this owner. Passing false
            // leaves the owner's kGenInFormula mark alone: testing it would report a recursion,
            // and clearing it on return would end the outer formula's protection too early.
            g_.write_formula_definition(owner_, d->formula(), d->cce, extra, false);
            return;
        }
        NameNode* n = d->name_record;
        if (!n) {
            out += not_implemented();
            return;
        }
        if (d->flags & kDefFormula) {
            out += n->text;
            return;
        }
        if (d->flags & kDefArea) {
            // The name's record is passed as the known array, so write_area uses it as it is and
            // does not look up or add one for the same range.
            g_.write_area(owner_, t, n->sheet_base, n->first_col, n->first_row, n->last_col,
                          n->last_row, mode, n);
            return;
        }
        // A negative first row means that the name has no place on a sheet.
        if (n->first_row < 0) {
            out += not_implemented();
            return;
        }
        // With no token the position counts as fixed, so the index written does not move along the
        // owner's run.
        g_.write_cell_at(n->first_col, n->sheet_base, n->first_row, nullptr, owner_);
    }

    // An element of another group's series, its index a step pattern over this series' index
    // (added to it when the reference moves with the column).
    void write_series_reference(const std::uint8_t* t, std::string& out) override {
        CellNode* head = nullptr;
        // The token carries a pointer to the head cell of the other series from byte 4. It is
        // copied out because token bytes need not be aligned for a pointer. The four 16-bit
        // numbers of the step pattern start at byte 12.
        std::memcpy(&head, t + 4, sizeof head);
        NameNode* e = head ? head->enclosing_name : nullptr;
        // The other series must be declared before it is referred to here, so the order in which
        // series are written matters.
        if (!e || !declared(e)) raise_reader_error(m_, "Invalid operand");
        out += full_name(e);
        out += (t[1] & 0x01) ? "[$+" : "[";
        write_step_index(get_le16(t + 12), get_le16(t + 14), get_le16(t + 16), get_le16(t + 18), out);
        out += ']';
    }

    void write_first_cell(const std::uint8_t* t, std::string&) override {
        Place a = ref_place(m_, owner_, t, Corner::First);
        Place b = ref_place(m_, owner_, t, Corner::Last);
        if (a.other_book) {
            g_.write_cached_external_values(owner_, t);
            return;
        }
        // The smaller row and the smaller column are taken separately, which gives the top left
        // cell whichever way the corners lie. Corners at row 4, column 2 and row 6, column 0 give
        // row 4, column 0.
        g_.write_cell_at(std::min(a.col, b.col), a.sheet_base, std::min(a.row, b.row), nullptr, owner_);
    }

    // Gives the rectangle an operand covers, seen from the owner. It returns true or raises an
    // error, which lets name_range_size ignore its result.
    bool operand_rect(const std::uint8_t* t, RefRect& r) override {
        if (t[0] == kPtgName || t[0] == kPtgNameX) {
            NameDefinition* d = token_definition(m_, t);
            // This calls itself once at most: the token found is a reference or an area, not
            // another name.
            if (const std::uint8_t* ref = relative_name_reference(m_, d)) return operand_rect(ref, r);
            if (!(d->flags & kDefRange) || !d->name_record) raise_engine_error(kErrInvalidFileFormat);
            const NameNode* n = d->name_record;
            r = {n->first_row, n->first_col, n->last_row, n->last_col};
            return true;
        }
        Place a = ref_place(m_, owner_, t, Corner::First);
        // A single cell has the same place for both corners and so gives a rectangle of one row
        // and one column.
        Place b = is_area_code(t[0]) ? ref_place(m_, owner_, t, Corner::Last) : a;
        r = {std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row),
             std::max(a.col, b.col)};
        return true;
    }

    bool operand_is_one_column(const std::uint8_t* t) override {
        if (t[0] == kPtgName || t[0] == kPtgNameX) {
            NameDefinition* d = token_definition(m_, t);
            if (const std::uint8_t* ref = relative_name_reference(m_, d)) return operand_is_one_column(ref);
            const NameNode* n = d->name_record;
            return n && n->first_col == n->last_col;
        }
        if (!is_area_code(t[0])) return true;
        // Equal columns are not enough. If one corner is fixed and the other moves, the area is
        // one column wide in one cell of a run and wider in the next, so both corners must move or
        // both must stay.
        return ref_col(m_, t, Corner::First) == ref_col(m_, t, Corner::Last) &&
               ref_col_relative(m_, t, Corner::First) == ref_col_relative(m_, t, Corner::Last);
    }

    bool name_range_size(const std::uint8_t* t, int& rows, int& cols) override {
        NameDefinition* d = token_definition(m_, t);
        if (const std::uint8_t* ref = relative_name_reference(m_, d)) {
            // A relative name has no size of its own, so its reference is measured from this
            // owner. Both ends count: rows 2 to 5 give 4.
            RefRect r;
            operand_rect(ref, r);
            rows = r.last_row - r.first_row + 1;
            cols = r.last_col - r.first_col + 1;
            return true;
        }
        const NameNode* n = d->name_record;
        if (!n || n->first_row < 0) return false;
        rows = n->last_row - n->first_row + 1;
        cols = n->last_col - n->first_col + 1;
        return true;
    }

    // Gives the column that the head of the owner's run refers to, or the head's own column when t
    // is null. It returns false for a cell outside a run, a run of one cell and a reference that
    // does not move.
    bool series_column(const std::uint8_t* t, int& column) override {
        CellNode* c = as_cell(owner_);
        if (!c || !(c->flags & kCellRun) || c->run_length == 0) return false;
        CellNode* h = group_head(c);
        if (!h) return false;
        if (!t) {
            column = h->column;
            return true;
        }
        if (!ref_col_relative(m_, t, Corner::First)) return false;
        const Place p = ref_place(m_, owner_, t, Corner::First);
        // Moves the column back by the owner's distance from the head. With the head in column 2,
        // the owner in column 5 and a reference to column 9, the result is 9 - 3 = 6.
        column = p.col - (c->column - h->column);
        return true;
    }

    // Warns and returns the text to stand in for the operand; appending it is left to the caller.
    // An owner that is a name gets its own message here, as it has no cell position to report.
    std::string not_implemented() override {
        const char* replacement = convert_options.replace_with_na ? "@na" : "0";
        if (const NameNode* n = as_name(owner_)) {
            if (!convert_options.suppress_warnings) {
                const std::string text =
                    std::string("Function, operator, operand type, or reference in Excel name \"") +
                    n->text + "\" is not implemented.\r\nFormula replaced with \"" + replacement + "\".";
                // The log gets the message whether or not message boxes are still shown.
                session_log_write(text + "\r\n");
                if (m_.warnings_displayed) {
                    const int answer = ask_yes_no_cancel(text + "\n\nContinue displaying warnings?");
                    // Cancel gives up by raising an error without a text. No turns off the message
                    // boxes for the whole model, while later messages still reach the log.
                    if (answer == IDCANCEL) raise_error_text(static_cast<const char*>(nullptr));
                    if (answer == IDNO) m_.warnings_displayed = false;
                }
            }
        } else {
            warn_not_implemented(m_, owner_->sheet_base, node_row(owner_), node_col(owner_));
        }
        return replacement;
    }

    void character_replaced() override { m_.unicode_replaced = true; }
    FormulaWriting& writing() override { return g_.formula_writing; }

private:
    Generator& g_;
    WorkbookModel& m_;
    WorkbookNode* owner_;
};

}  // namespace

// Translates tokens for the owner and appends the result to the generator's text. A true
// definition marks the owner for as long as its own formula is being written, so coming back to
// the same owner in that time is reported as a circular definition instead of recursing without
// end.
void Generator::write_formula_definition(WorkbookNode* owner, const std::uint8_t* tokens,
                                         std::uint32_t length, std::uint32_t extra, bool definition) {
    if (definition) {
        if (owner->state & kGenInFormula) raise_reader_error(m, "Recursion while generating formula definition");
        owner->state |= kGenInFormula;
    }
    // Takes the mark off again when an error is raised as well. It is set up after the test above,
    // so a recursion error does not clear the mark of the outer call from here.
    struct Clear {
        WorkbookNode* n;
        bool on;
        ~Clear() {
            if (on) n->state &= ~kGenInFormula;
        }
    } clear{owner, definition};
    OwnerSite site(*this, owner);
    write_formula_text(site, tokens, length, extra, out);
}

// Finds the cell at a position and writes the reference to it. The result is null when 0 was
// written for a place off the used sheet, so callers cannot count on a node. A cell missing inside
// the used extent is an error, raised by write_cell_reference.
CellNode* Generator::write_cell_at(std::int32_t col, std::int32_t sheet_base, std::int32_t row,
                                   const std::uint8_t* token, WorkbookNode* owner) {
    CellNode* cell = find_cell(m, sheet_base, row, col);
    if (!cell && owner) {
        // Past the last row or column the sheet's cells reach, where the analysis makes no
        // cells for a moving reference (a name's offset that leads off the sheet): empty, 0.
        const SheetExtent e = sheet_extent(m, sheet_base);
        // Either direction is enough: if the sheet's last row is 9, a reference to row 12 gives 0
        // in whatever column it lies.
        if (row > e.last_row || col > e.last_col) {
            out += '0';
            return nullptr;
        }
    }
    return write_cell_reference(cell, owner, token, sheet_base, row, col, nullptr);
}

// Tries the ways to name a cell in a fixed order: its own name, its element in a run's series, its
// element in an array, its label name, its value, and last the cell its formula refers to. The
// order matters, as a cell can qualify for several. array_def is the array the cell must not be
// read from, which keeps an array from being defined by its own element.
CellNode* Generator::write_cell_reference(CellNode* cell, WorkbookNode* owner,
                                          const std::uint8_t* token, std::int32_t sheet_base,
                                          std::int32_t row, std::int32_t col, NameNode* array_def) {
    if (!cell) raise_reader_error(m, "Unexpected invalid cell to generate");
    CellNode* owner_cell = as_cell(owner);
    // Relative means that the target moves with the column along the owner's run, so one text has
    // to suit the whole run and must be an index built on $.
    bool relative = false;
    if (owner && token) {
        if (token[0] == kPtgAreaNRun || token[0] == kPtgArea3dRun) {
            relative = true;
        } else if (owner_cell && (owner_cell->flags & kCellRun) && owner_cell->run_length > 0 &&
                   (token[0] == kPtgRefN || token[0] == kPtgRef3d) &&
                   ref_col_relative(m, token, Corner::First)) {
            relative = true;
        }
    }
    // Along the run the target covers the columns from col to col + span. Column 4 and a
    // run_length of 3 reach from 4 to 7.
    const std::int32_t span = relative && owner_cell ? owner_cell->run_length : 0;
    NameNode* own = cell->own_name;
    // The name of one cell cannot stand for a target that moves, so it is passed over for a
    // relative reference.
    if (own && declared(own) && name_is_one_cell(own) && !relative) {
        out += own->text;
        return cell;
    }
    if (cell->flags & kCellRun) {
        CellNode* h = group_head(cell);
        NameNode* e = h ? h->enclosing_name : nullptr;
        if (e && declared(e)) {
            out += full_name(e);
            out += '[';
            // Elements count from the head's column, which has index 0.
            const std::int32_t k = col - h->column;
            if (!relative) {
                out += std::to_string(k) + "]";
            } else {
                const std::int32_t g = group_index(owner_cell);
                // The offset is the target's index less the owner's index in its own group. Index
                // 3 seen from index 1 gives [$+2], and equal indexes give [$]. A negative number
                // brings its own sign, so a plus is added for positive ones alone.
                out += k == g ? std::string("$]") : "$" + std::string(k - g > 0 ? "+" : "") +
                                                         std::to_string(k - g) + "]";
                // Here the head needs an element with a higher index than its own. One such
                // message is given per generator, however many series call for it.
                if (owner_cell == h && k - g > 0 && !right_to_left_warned) {
                    right_to_left_warned = true;
                    const std::string text = "Series at cell " +
                                             cell_name_text(m, h->column, h->sheet_base, h->row, true) +
                                             " requires evaluation from right to left";
                    session_log_write(text + "\r\n");
                    if (m.warnings_displayed) show_warning(text);
                }
            }
            return cell;
        }
    }
    if ((cell->flags & (kCellArrayMember | kCellInRange)) && cell->array_link) {
        NameNode* a = cell->array_link;
        NameNode* r = nullptr;
        // Picks the array to index: the outermost one if its text is the series filter, otherwise
        // the nearest one going outwards that has a definition, and failing that the outermost.
        // write_area chooses in the same way and the two must stay in step, or a cell and an area
        // of one array would count from different corners.
        if (!series_filter.empty() && outermost(a)->text == series_filter) {
            r = outermost(a);
        } else {
            for (NameNode* x = a; x && !r; x = x->enclosing)
                if (x->definition) r = x;
            if (!r) r = outermost(a);
        }
        // The array must hold the target for the whole run, not just for its first cell. An array
        // over columns 2 to 5 does not serve column 3 with a span of 3, which reaches column 6.
        if (declared(r) && r != array_def && r->first_row <= row && r->last_row >= row &&
            r->first_col <= col && r->last_col >= col + span) {
            out += full_name(r);
            // An array of one row is read with its column index alone. In an array that starts at
            // row 10, column 2 and has more rows, the cell at row 11, column 4 is [1][2].
            if (r->last_row > r->first_row) out += "[" + std::to_string(row - r->first_row) + "]";
            const std::int32_t k = col - r->first_col;
            if (relative) {
                const std::int32_t g = group_index(owner_cell);
                out += k == g ? std::string("[$]") : "[$" + std::string(k - g > 0 ? "+" : "") +
                                                        std::to_string(k - g) + "]";
            } else {
                out += "[" + std::to_string(k) + "]";
            }
            return cell;
        }
        // What follows can write one fixed cell, which would be wrong for the other elements of
        // the run, so a moving reference has to stop here.
        if (relative) raise_reader_error(m, "Unable to find range containing desired interval");
    }
    // Without an owner an empty cell adds no text; the cell is still returned.
    if (!owner && cell->type == kCellEmpty) return cell;
    if (relative) raise_reader_error(m, "Unexpected relative range");
    // A text cell with a statement of its own under its cell name is read by that name.
    if (is_label(cell) && (cell->state & kGenValueWritten) && !(own && declared(own))) {
        out += cell_name_text(m, col, sheet_base, row, true);
        return cell;
    }
    if (!cell->is_formula() || (cell->flags & (kCellEvaluate | kCellConstant))) {
        write_cell_value(cell);
        // Ties the cell to the array whose definition has just taken up its value, so that later
        // references can be written as an element of that array.
        if (array_def) cell->array_link = array_def;
        return cell;
    }
    // A formula that is one reference: what it refers to, lined up with the position asked.
    const std::uint8_t* t = cell->tokens();
    if (cell->cce() == 0) raise_reader_error(m, "Unexpected non-reference type operand while generating cell");
    switch (t[0]) {
    case kPtgErr: out += "@na"; return cell;
    case kPtgRefN:
    case kPtgRef3d: {
        const Place p = ref_place(m, cell, t, Corner::First);
        if (p.other_book) {
            write_cached_external_values(cell, t);
            return cell;
        }
        // A cell whose formula refers to itself would lead straight back here.
        if (p.sheet_base == sheet_base && p.row == row && p.col == col)
            raise_reader_error(m, "Recursion while generating formula definition");
        // The reference is followed for the same owner but without a token, so the cell it leads
        // to is written as a fixed position.
        return write_cell_at(p.col, p.sheet_base, p.row, nullptr, owner);
    }
    case kPtgAreaN:
    case kPtgArea3d:
    case kPtgName: {
        std::int32_t base, fr, fc, lr, lc;
        if (t[0] == kPtgName) {
            NameDefinition* d = token_definition(m, t);
            NameNode* n = d->name_record;
            if (!n || !(d->flags & kDefRange)) {
                out += "@na";
                return cell;
            }
            base = n->sheet_base;
            fr = n->first_row, fc = n->first_col, lr = n->last_row, lc = n->last_col;
        } else {
            Place a = ref_place(m, cell, t, Corner::First);
            Place b = ref_place(m, cell, t, Corner::Last);
            // One value is wanted here, and write_cached_external_values would write a whole table
            // for an area.
            if (a.other_book) {
                out += "@na";
                return cell;
            }
            base = a.sheet_base;
            fr = std::min(a.row, b.row), lr = std::max(a.row, b.row);
            fc = std::min(a.col, b.col), lc = std::max(a.col, b.col);
        }
        // A one-column area gives the cell in the row asked for. With rows 2 to 8 of column 3, a
        // request for row 5 leads to row 5, column 3, and a request for row 9 gives @na. A one-row
        // area below works the same way by column, and an area of one cell is followed from
        // wherever it is asked.
        if (fc == lc) {
            if (fr == lr) return write_cell_at(fc, base, fr, nullptr, owner);
            if (row < fr || row > lr) {
                out += "@na";
                return cell;
            }
            return write_cell_at(fc, base, row, nullptr, owner);
        }
        if (fr == lr) {
            if (col < fc || col > lc) {
                out += "@na";
                return cell;
            }
            return write_cell_at(col, base, fr, nullptr, owner);
        }
        // An area of several rows and columns has no single cell to line up with the position
        // asked.
        out += "@na";
        return cell;
    }
    default: raise_reader_error(m, "Unexpected non-reference type operand while generating cell");
    }
}

// Writes the name of an array that holds the area, then the part that the mode calls for: one
// element in value mode, a part in braces in array or range mode if the area is not the whole
// array. The area's corners must come in order, first before last.
void Generator::write_area(WorkbookNode* owner, const std::uint8_t* token, std::int32_t sheet_base,
                           std::int32_t fc, std::int32_t fr, std::int32_t lc, std::int32_t lr,
                           int mode, NameNode* known) {
    NameNode* a = known ? known : find_or_add_array_name(m, sheet_base, fc, fr, lc, lr, total_rows, false);
    NameNode* r = nullptr;
    // The array chosen may be larger than the area, so the indexes below are counted from r's
    // first row and column, not from the area's.
    if (!series_filter.empty() && outermost(a)->text == series_filter) {
        r = outermost(a);
    } else {
        for (NameNode* x = a; x && !r; x = x->enclosing)
            if (x->definition) r = x;
        if (!r) r = outermost(a);
    }
    out += full_name(r);
    CellNode* oc = as_cell(owner);
    const std::int32_t orow = node_row(owner), ocol = node_col(owner);
    const std::uint8_t code = token ? token[0] : kPtgAreaN;
    const bool run_area = code == kPtgAreaNRun || code == kPtgArea3dRun;
    if (mode == kModeValue) {
        // Value mode on one column takes the element in the owner's row. With an array from row 2,
        // column 1, an owner in row 7 and an area in column 3, this writes [5][2].
        if (a->created_first_col == a->created_last_col || (known && fc == lc)) {
            const std::int32_t i = orow - r->first_row;
            if (i >= 0) out += "[" + std::to_string(i) + "][" + std::to_string(fc - r->first_col) + "]";
            return;
        }
        if (a->created_first_row == a->created_last_row || (known && fr == lr)) {
            const std::int32_t j = ocol - r->first_col;
            // One row is read at the owner's column, and the owner's whole run has to end within
            // the array. Otherwise the code goes on to the error below.
            if (j >= 0 && ocol + (oc ? oc->run_length : 0) <= r->last_col) {
                if (r->last_row > r->first_row) out += "[" + std::to_string(fr - r->first_row) + "]";
                if (oc && (oc->flags & kCellRun)) {
                    // A run shares one statement, so the index is written relative to $. An owner
                    // in column 4 of an array from column 2 has j = 2; with a group index of 1
                    // that gives [$+1].
                    const std::int32_t g = group_index(oc);
                    out += j == g ? std::string("[$]")
                                  : "[$" + std::string(j - g > 0 ? "+" : "") + std::to_string(j - g) + "]";
                } else {
                    out += "[" + std::to_string(j) + "]";
                }
                return;
            }
        }
        raise_reader_error(m, ("Invalid array reference at cell " +
                               cell_name_text(m, ocol, owner->sheet_base, orow, true))
                                  .c_str());
    }
    // A range inside a larger array is written as its part of that array, in range mode as
    // well: the whole array would give a function more values than the range holds.
    if (mode == kModeArray || mode == kModeRange) {
        // An area that moves along a run needs its part written out even if its widened form
        // matches the array exactly, because one element sees less than the whole.
        const bool differs = fc != r->first_col || fr != r->first_row || lc != r->last_col ||
                             lr != r->last_row || run_area;
        if (!differs) return;
        out += '{';
        // An array's part names its rows as well, also when it has one row (an array has
        // rows and columns); a series has only elements.
        const CellNode* head = find_cell(m, r->sheet_base, r->first_row, r->first_col);
        const bool series = r->last_row == r->first_row && head && head->column == r->first_col &&
                            (head->flags & kCellGroupHead) && head->enclosing_name == r;
        if (!series)
            out += std::to_string(fr - r->first_row) + ".." + std::to_string(lr - r->first_row) + "}{";
        if (run_area) {
            const std::int32_t c = fc - r->first_col;
            const std::int32_t g = group_index(oc);
            // Inside a range the offset stands behind the brackets, as in [$]+2, unlike the [$+2]
            // of a single element. A corner that does not move is a plain number.
            auto index = [&](std::int32_t v, bool rel) {
                if (!rel) return std::to_string(v);
                return v == g ? std::string("[$]") : "[$]" + std::string(v - g > 0 ? "+" : "") + std::to_string(v - g);
            };
            // A last corner that moves with the column was widened by the run's length to
            // size the array; the head cell's own area ends that much earlier.
            const bool last_rel = ref_col_relative(m, token, Corner::Last);
            // Continuing the case of a run_length of 3: an area widened to columns 2 to 6 in an
            // array from column 2 gives 6 - 2 - 3 = 1. For the head, with group index 0, the part
            // reads [$]..[$]+1.
            const std::int32_t last = lc - r->first_col - (last_rel && oc ? oc->run_length : 0);
            out += index(c, ref_col_relative(m, token, Corner::First)) + "..";
            out += index(last, last_rel) + "}";
        } else {
            // Both ends count from the array's first column and are included: columns 3 to 4 of an
            // array from column 1 become 2..3.
            out += std::to_string(fc - r->first_col) + ".." + std::to_string(lc - r->first_col) + "}";
        }
    }
}

// Writes the values the workbook keeps of another workbook's cells, as one literal or as a table
// in braces. The list of cached rows is found first, in a way that depends on the format level. An
// index out of range on the way leaves the list empty and raises no error.
void Generator::write_cached_external_values(WorkbookNode* owner, const std::uint8_t* token) {
    // Cached rows of the supporting workbook's sheet.
    const CrnEntry* rows = nullptr;
    if (m.format_level >= kLevelBiff8) {
        const std::int32_t ixti = get_ixti(m, token);
        if (ixti >= 0 && ixti < m.xti_count && m.xti) {
            const XtiEntry& x = m.xti[ixti];
            if (x.book >= 0 && x.book < m.supbook_count && m.supbook_array) {
                const SupBookEntry* book = m.supbook_array[x.book];
                if (book && book->cached && x.first_sheet >= 0 && x.first_sheet < book->sheet_count)
                    rows = book->cached[x.first_sheet];
            }
        }
    } else {
        const std::int16_t index = static_cast<std::int16_t>(get_le16(token + 1));
        const SheetRecord* sheet = find_sheet_by_base(m, owner->sheet_base);
        // The index counts from 1, with a sign: 3 leads to entry 2 and -1 to entry 0, while 0
        // becomes -1 and finds nothing. The sheet's own table is tried before the workbook's.
        const std::int32_t i = index < 0 ? -index - 1 : index - 1;
        if (sheet && i >= 0 && i < sheet->extern_sheet_count) rows = sheet->extern_sheets[i].cached;
        else if (i >= 0 && i < m.extern_sheet_count) rows = m.extern_sheets[i].cached;
    }
    const bool area = is_area_code(token[0]);
    const std::int32_t r1 = ref_row(m, token, Corner::First), c1 = ref_col(m, token, Corner::First);
    const std::int32_t r2 = area ? ref_row(m, token, Corner::Last) : r1;
    const std::int32_t c2 = area ? ref_col(m, token, Corner::Last) : c1;
    const bool wide = m.format_level > kLevelBiff8;
    // Looks up one cell in the list and returns its literal, or an empty string if it is not
    // there. An entry covers the columns first to last of one row.
    auto value_at = [&](std::int32_t r, std::int32_t c) -> std::string {
        for (const CrnEntry* e = rows; e; e = e->next) {
            const std::uint8_t* b = e->body();
            // The wide layout starts with three 32-bit numbers: last column, first column and row.
            // The other has a byte for each column and 16 bits for the row.
            const std::uint32_t head = wide ? 12 : 4;
            if (e->length < head) continue;
            const std::int32_t last = wide ? static_cast<std::int32_t>(get_le32(b)) : b[0];
            const std::int32_t first = wide ? static_cast<std::int32_t>(get_le32(b + 4)) : b[1];
            const std::int32_t row = wide ? static_cast<std::int32_t>(get_le32(b + 8)) : get_le16(b + 2);
            if (row != r || c < first || c > last) continue;
            const std::uint8_t* p = b + head;
            const std::uint8_t* end = b + e->length;
            // The values differ in size, so column c can be reached only by stepping over those
            // before it. With first = 2 and c = 5, three values are passed.
            for (std::int32_t k = first; k <= last && p < end; ++k) {
                const std::uint8_t type = *p;
                std::string text;
                // A type byte and eight more bytes, the size of each value that is not a string.
                std::size_t size = 9;
                if (type == 2) {
                    if (m.format_level == kLevelBiff5) {
                        if (end - p < 2) raise_engine_error(kErrInvalidFileFormat);
                        // Type byte, length byte, then the characters: a text of three characters
                        // takes 5 bytes.
                        size = 2u + p[1];
                        if (static_cast<std::size_t>(end - p) < size) raise_engine_error(kErrInvalidFileFormat);
                        text = "\"" + escape_quotes(std::string(reinterpret_cast<const char*>(p + 2), p[1])) + "\"";
                    } else {
                        if (end - p < 4) raise_engine_error(kErrInvalidFileFormat);
                        const unsigned count = get_le16(p + 1);
                        const std::size_t body = string_data_length(count, p + 3, end);
                        if (body == 0) raise_engine_error(kErrInvalidFileFormat);
                        size = 3 + body;
                        bool replaced = false;
                        // A text above 4095 characters is replaced by @na. Its size has been
                        // worked out by then, so the step to the next value still lands in the
                        // right place.
                        text = count > 4095 ? "@na" : "\"" + escape_quotes(string_characters(count, p + 3, replaced)) + "\"";
                        if (replaced) m.unicode_replaced = true;
                    }
                } else {
                    if (end - p < 9) raise_engine_error(kErrInvalidFileFormat);
                    double d;
                    switch (type) {
                    case 1: std::memcpy(&d, p + 1, sizeof d); text = number_literal(d); break;
                    case 4: text = p[1] ? "@true" : "@false"; break;
                    case 16: text = "@na"; break;
                    // The size of an unknown type is not known, so the values behind it could not
                    // be found either.
                    default: raise_engine_error(kErrInvalidFileFormat);
                    }
                }
                if (k == c) return text;
                p += size;
            }
        }
        return {};
    };
    // An area whose corners coincide is written as a single value, without braces. A single cell
    // with no cached value becomes 0.
    if (!area || (r1 == r2 && c1 == c2)) {
        const std::string v = value_at(r1, c1);
        out += v.empty() ? "0" : v;
        return;
    }
    out += '{';
    // Commas part the columns and semicolons the rows, so two rows of two values read {1,2;3,4}.
    // The corners may come in either order, hence the minimum and maximum.
    for (std::int32_t r = std::min(r1, r2); r <= std::max(r1, r2); ++r) {
        if (r > std::min(r1, r2)) out += ';';
        for (std::int32_t c = std::min(c1, c2); c <= std::max(c1, c2); ++c) {
            if (c > std::min(c1, c2)) out += ',';
            out += value_at(r, c);
        }
    }
    out += '}';
}

}  // namespace jov
