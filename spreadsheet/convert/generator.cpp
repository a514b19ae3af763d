/*
 * Turns the workbook model into program text, ordering statements by what they depend on. A node
 * becomes due when its referring_count falls to zero; writing it leads to its release, and
 * release_node counts down the nodes in its references list, which may become due in turn. The run
 * makes six passes: cells, formula names and arrays that are due, then bare declarations that let
 * nodes held up by cycles go on. State bits on the nodes are shared by the whole walk and stop
 * repeated writing, and recursion past a depth limit is put off to flush_deferred_releases.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/pump.h"
#include "core/util.h"
#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/convert_internal.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/convert/formula_text.h"
#include "spreadsheet/convert/generator_internal.h"

namespace jov {

using namespace convert_detail;

namespace convert_detail {

// The wide flag is tested first, so a name carrying both it and kNameGroupArray gets the wide
// prefix.
std::string name_prefix(const NameNode* n) {
    if (n->flags & kNameGroupArrayWide) return kWideArrayPrefix;
    if (n->flags & (kNameGroupArray | kNameSeries)) return kSeriesPrefix;
    return "";
}

std::string full_name(const NameNode* n) { return name_prefix(n) + n->text; }

NameNode* outermost(NameNode* n) {
    // The guard ends the climb after 2^20 steps, so enclosing links that form a loop cannot hang
    // it; the node reached by then is returned.
    for (int guard = 0; n->enclosing && guard < 1 << 20; ++guard) n = n->enclosing;
    return n;
}

// Distance in columns from the head of the owner's run: with the head in column 2, an owner in
// column 5 gives 3. A null owner, a cell outside a run, a missing head and the head itself give 0.
std::int32_t group_index(CellNode* owner) {
    if (!owner || !(owner->flags & kCellRun)) return 0;
    CellNode* h = group_head(owner);
    return (!h || h == owner) ? 0 : owner->column - h->column;
}

bool declared(const WorkbookNode* n) { return n && (n->state & kGenDeclared); }

// A kRecLabel cell holds its text inline, ending at data_length or the first NUL; other cells hold
// a 32-bit index into the shared strings. A result of exactly one NUL character is a marker, which
// the callers write as @na.
std::string cell_value_string(const WorkbookModel& m, const CellNode* c, bool& replaced) {
    if (c->type == kRecLabel) {
        const char* t = reinterpret_cast<const char*>(c->data());
        std::size_t n = strnlen(t, c->data_length);
        // One leading apostrophe is dropped: the four characters 'abc give abc.
        if (n > 0 && t[0] == '\'') return std::string(t + 1, n - 1);
        return std::string(t, n);
    }
    const std::uint32_t index = get_le32(c->data());
    if (!m.has_sst || static_cast<std::int32_t>(index) >= m.sst.unique_count || !m.sst.strings)
        raise_engine_error(kErrInvalidFileFormat);
    const std::uint8_t* s = m.sst.strings[index];
    const unsigned count = get_le16(s);
    // Strings of 4096 characters or more are not written; the one-NUL marker stands in for them.
    if (count >= 4096) return std::string(1, '\0');
    // The first two bytes are the character count, so the flags byte that string_characters
    // expects is at s + 2.
    return string_characters(count, s + 2, replaced);
}

}  // namespace convert_detail

namespace {

// Nesting of release_node beyond which a node is flagged for later instead of being followed,
// which bounds the stack used on long dependency chains.
constexpr int kReleaseDepthLimit = 32;
// The most elements an array keeps past the last row and column its sheet's cells reach.
constexpr std::int64_t kWholeArrayCells = 65536;


}  // namespace


// Output is appended directly to the caller's string, which must outlive the generator. The model
// needs buckets up to index rows + 1, since run reads formula names from that one.
Generator::Generator(WorkbookModel& model, std::int32_t rows, std::string& text)
    : m(model), total_rows(rows), out(text) {}

// ---- Values --------------------------------------------------------------------------------

void Generator::write_signed(double v, bool integer_value) {
    // A value below zero gets an extra space, so its minus sign stands apart from the text already
    // written.
    if (v < 0) out += ' ';
    if (integer_value) {
        // The detour through double loses nothing for the 32-bit integers passed here, as a double
        // holds them exactly.
        out += std::to_string(static_cast<long long>(v));
    } else {
        out += number_literal(v);
    }
}

// Writes only the value, without statement head or semicolon. It may run once per cell and only
// when referring_count is zero; breaking either rule raises a reader error, since the text would
// be duplicated or would use something not yet written.
void Generator::write_cell_value(CellNode* c) {
    if (c->state & kGenValueWritten) raise_reader_error(m, "Duplicate generation of cell definition");
    if (c->referring_count != 0) raise_reader_error(m, "Generation of cell definition before predecessors");
    c->state |= kGenValueWritten;
    switch (c->type) {
    case kCellEmpty:
    case kRecInteger: write_signed(static_cast<std::int32_t>(get_le32(c->data())), true); return;
    case kRecNumber: {
        double d;
        std::memcpy(&d, c->data(), sizeof d);
        write_signed(d, false);
        return;
    }
    case kRecLabel:
    case kRecLabelSst: {
        bool replaced = false;
        const std::string s = cell_value_string(m, c, replaced);
        if (replaced) m.unicode_replaced = true;
        // This is the marker from cell_value_string; an empty string is different and is written
        // as "".
        if (s.size() == 1 && s[0] == '\0') {
            out += "@na";
        } else {
            out += '"';
            out += escape_quotes(s);
            out += '"';
        }
        return;
    }
    case kRecBoolErr:
        // The second byte marks an error value and wins over the first: bytes 1,0 give @true, 0,0
        // give @false, and a nonzero second byte gives @na.
        out += c->data()[1] ? "@na" : c->data()[0] ? "@true" : "@false";
        return;
    case kRecFormula: write_formula_definition(c, c->tokens(), c->cce(), c->extra_length, true); return;
    case kRecRk: {
        std::int32_t i = 0;
        double d = 0;
        if (decode_rk_value(get_le32(c->data()), i, d)) {
            write_signed(i, true);
        } else {
            write_signed(d, false);
        }
        return;
    }
    default: raise_reader_error(m, "Unrecognized cell type while generating definition");
    }
}

// ---- Ordering ------------------------------------------------------------------------------

void Generator::release_node(WorkbookNode* n) {
    // Releasing is idempotent, so callers may release a node without checking whether another path
    // got there first.
    if (n->state & kGenReleased) return;
    // At the limit the node stays unreleased and is only flagged. The flush starts again from the
    // buckets it scans, at depth zero.
    if (depth >= kReleaseDepthLimit) {
        n->state |= kGenDeferred;
        (n->is_name() ? names_deferred : cells_deferred) = true;
        return;
    }
    ++depth;
    // Set before the links are followed, so a cycle leading back to this node stops at the check
    // above.
    n->state |= kGenReleased;
    RefLink* list = n->references;
    CellNode* c = as_cell(n);
    // For a run member other than the head, the first link leads to the head and is counted in
    // prepend_count, not referring_count. It is therefore taken off the list before the rest is
    // visited.
    if (c && (c->flags & kCellRun) && !(c->flags & kCellGroupHead) && list) {
        CellNode* head = as_cell(list->node);
        list = list->next;
        if (head && head->prepend_count != 0) {
            // The old value decides: with a prepend_count of 3, the first two members take it to 2
            // and 1, and the third sees 1 and writes the head, provided nothing else holds the
            // head up.
            const int was = head->prepend_count--;
            if (was == 1 && head->referring_count == 0) {
                write_cell_definition(head);
            } else if (!(c->flags & kCellArrayMember)) {
                // The series is not written yet, so nodes using this member must wait. Clearing
                // the bit lets write_cell_definition release the member again after the series;
                // otherwise those nodes would never be counted down.
                c->state &= ~kGenReleased;
                --depth;
                return;
            }
        }
    }
    visit_referring_nodes(list);
    --depth;
}

void Generator::visit_referring_nodes(RefLink* list) {
    for (RefLink* l = list; l; l = l->next) {
        WorkbookNode* n = l->node;
        // The count drops on every link, but only the step from 1 to 0 goes on. A node linked
        // twice is counted down twice, so its count must include both links.
        if (n->referring_count-- != 1) continue;
        if (CellNode* c = as_cell(n)) {
            write_cell_definition(c);
            continue;
        }
        NameNode* name = static_cast<NameNode*>(n);
        if ((name->flags & kNameMarked) && !(name->flags & kNameArray)) {
            if (name->state & kGenWritten) {
                name->state |= kGenReleasedAgain;
                release_node(name);
            } else {
                write_array_definition(name);
            }
        } else if (name->flags & kNameMarked) {
            release_node(name);
        } else if (name->flags & kNameFormulaName) {
            write_formula_name(name);
            release_node(name);
        } else {
            // A name made for a single cell becomes a value statement, unless it is already
            // declared. In either case it is released below, so nodes waiting on it can proceed.
            if (!(name->state & kGenDeclared) && name->created_first_col == name->created_last_col &&
                name->created_first_row == name->created_last_row && name->first_row >= 0) {
                name->state |= kGenWritten;
                out += "\r\nvalue ";
                out += name->text;
                out += " = ";
                write_cell_at(name->first_col, name->sheet_base, name->first_row, nullptr, nullptr);
                out += ';';
                name->state |= kGenDeclared;
            }
            release_node(name);
        }
    }
}

void Generator::flush_deferred_releases() {
    // Releases made here can go too deep again and set the flags anew. Each flag is cleared before
    // its scan, so a deferral raised during the scan causes another round.
    while (cells_deferred || names_deferred) {
        if (cells_deferred) {
            cells_deferred = false;
            for (std::int32_t b = 0; b <= total_rows; ++b)
                for (CellNode* c = m.buckets[b].cells; c; c = c->next_cell())
                    if (c->state & kGenDeferred) {
                        c->state &= ~kGenDeferred;
                        release_node(c);
                    }
        }
        if (names_deferred) {
            names_deferred = false;
            for (std::int32_t b = 0; b < total_rows; ++b)
                for (NameNode* n = m.buckets[b].names; n; n = n->next_name())
                    if (n->state & kGenDeferred) {
                        n->state &= ~kGenDeferred;
                        release_node(n);
                    }
            for (NameNode* n = m.buckets[total_rows].names; n; n = n->next_name())
                if (n->state & kGenDeferred) {
                    n->state &= ~kGenDeferred;
                    release_node(n);
                }
        }
    }
}

// ---- Statements ----------------------------------------------------------------------------

void Generator::write_cell_definition(CellNode* c) {
    // Marks the cell written, emits the statement its kind calls for, if any, and releases it. A
    // plain cell without a name of its own gets no statement here but is still released.
    c->state |= kGenWritten;
    // The array statement is written once, from the formula of this member. Its dimensions are
    // inclusive counts: rows 2 to 4 and columns 1 to 2 give [3][2]. Control then continues with
    // the cell's own handling below.
    if ((c->flags & kCellFromArray) && (c->flags & kCellArrayMember) && !(c->state & kGenArrayWritten) &&
        c->array_link) {
        NameNode* a = c->array_link;
        a->state |= kGenWritten | kGenDeclared;
        c->state |= kGenArrayWritten;
        out += "\r\narray " + name_prefix_array(a) + a->text + "[" +
               std::to_string(a->last_row - a->first_row + 1) + "][" +
               std::to_string(a->last_col - a->first_col + 1) + "] = ";
        write_formula_definition(c, c->tokens(), c->cce(), c->extra_length, true);
        out += ';';
        write_enclosed_arrays(a);
        release_node(c);
    }
    if (c->flags & kCellRun) {
        NameNode* own = c->own_name;
        if (own && !(own->state & kGenWritten)) {
            // A formula in a run only has its name marked here, without a statement; a constant
            // gets its own value statement.
            if (c->is_formula()) {
                own->state |= kGenWritten;
            } else {
                own->state |= kGenWritten | kGenDeclared;
                out += "\r\nvalue ";
                out += own->text;
                out += " = ";
                write_cell_value(c);
                out += ';';
                if (!(c->flags & kCellGroupHead)) release_node(own);
            }
        }
        if ((c->flags & kCellGroupHead) && !(c->state & kGenSeriesWritten)) {
            // A head with members still to be counted returns without being released. The
            // release_node call that brings prepend_count to zero calls this function again for
            // it, so arriving here with kGenWritten already set is normal.
            if (c->prepend_count == 0) {
                write_series_definition(c);
                if (c->enclosing_name) release_node(c->enclosing_name);
                // Members follow their head in the bucket's chain, so the next head or the first
                // cell outside a run ends the group. This is the second release for members that
                // were set back earlier.
                for (CellNode* d = c->next_cell(); d && (d->flags & kCellRun) && !(d->flags & kCellGroupHead);
                     d = d->next_cell())
                    release_node(d);
            } else if (!(c->flags & kCellArrayMember)) {
                return;
            }
        }
    } else if (is_label(c)) {
        // A label needs a statement if the option demands it, or if it is referred to and is
        // named, used more than once, or neither embedding option is on. An unnamed label used
        // once with embed_constants on therefore gets none.
        const bool written =
            convert_options.labels_to_strings ||
            (c->references && (c->own_name || c->referred_count > 1 ||
                               (!convert_options.embed_constants && !convert_options.embed_formulas)));
        if (written) {
            NameNode* own = c->own_name;
            bool named_here = false;
            if (!own || (own->state & kGenWritten)) {
                out += "\r\nstring " + cell_name_text(m, c->column, c->sheet_base, c->row, true) + " = ";
            } else {
                own->state |= kGenWritten | kGenDeclared;
                out += "\r\nstring ";
                out += own->text;
                out += " = ";
                named_here = true;
            }
            bool replaced = false;
            const std::string s = cell_value_string(m, c, replaced);
            if (replaced) m.unicode_replaced = true;
            if (s.size() == 1 && s[0] == '\0') {
                out += "@na;";
            } else {
                out += '"' + escape_quotes(s) + "\";";
            }
            // The text was written without write_cell_value, so its flag is set by hand; a later
            // call for this cell then raises the duplicate error.
            c->state |= kGenValueWritten;
            if (named_here) release_node(own);
        }
    } else {
        NameNode* own = c->own_name;
        if (own && !(own->state & kGenWritten)) {
            own->state |= kGenWritten;
            // A formula that is neither kCellEvaluate nor kCellConstant gets no statement at this
            // point, though its name still counts as written and is released.
            if (!(c->is_formula() && !(c->flags & (kCellEvaluate | kCellConstant)))) {
                out += "\r\nvalue ";
                out += own->text;
                out += " = ";
                own->state |= kGenDeclared;
                write_cell_value(c);
                out += ';';
            }
            release_node(own);
        }
    }
    release_node(c);
    pump_messages_check_cancel(1);
}

std::string Generator::name_prefix_array(const NameNode* a) { return name_prefix(a); }

// Writes the range as a literal, then the arrays it encloses, then releases it. An enclosed array
// without a definition is only marked and gets no statement.
void Generator::write_array_definition(NameNode* a) {
    if (NameNode* e = a->enclosing) {
        if (!a->definition) {
            a->state |= kGenWritten | kGenReleasedAgain;
            return;
        }
        // Nothing is marked on this return, because the enclosing array has to come first;
        // write_enclosed_arrays calls again once that one is written.
        if (e->definition && !(e->state & kGenWritten)) return;
    }
    a->state |= kGenWritten | kGenReleasedAgain;
    out += "\r\narray " + full_name(a) + " = {";
    a->state |= kGenDeclared;
    // Rows and columns past the last the sheet's cells reach hold nothing: a large range
    // (whole columns) leaves them out; a small one keeps them as empty elements, so that it
    // has the rows and columns of the range.
    const SheetExtent extent = sheet_extent(m, a->sheet_base);
    const std::int32_t max_col = m.format_level > kLevelBiff8 ? kMaxColumns - 1 : 255;
    // Counted in 64 bits: 1048576 rows by 16384 columns is 2^34 cells, which would overflow 32
    // bits.
    const std::int64_t cells = (static_cast<std::int64_t>(a->last_row) - a->first_row + 1) *
                               (static_cast<std::int64_t>(a->last_col) - a->first_col + 1);
    const bool whole = cells <= kWholeArrayCells && a->last_col <= max_col;
    // For two columns of 65536 rows (131072 cells, over the limit), with cells down to row 99 and
    // total_rows 120, this takes the least of 65535, 119 and 99. The inner maximum keeps a range
    // starting below the sheet's last cell from being cut before its first row by the extent.
    const std::int32_t last_row =
        whole ? a->last_row : std::min({a->last_row, total_rows - 1, std::max(extent.last_row, a->first_row)});
    const std::int32_t last_col =
        whole ? a->last_col : std::min({a->last_col, max_col, std::max(extent.last_col, a->first_col)});
    if (a->last_row > a->first_row) out += "\r\n\t";
    for (std::int32_t r = a->first_row; r <= last_row; ++r) {
        if (r > a->first_row) out += ";\r\n\t";
        for (std::int32_t col = a->first_col; col <= last_col; ++col) {
            if (col > a->first_col) out += ',';
            // A line over 8192 characters is broken here, after a separator and before the next
            // element, so an element is never split.
            const std::size_t line = out.rfind('\n');
            if (out.size() - (line == std::string::npos ? 0 : line) > 8192) out += "\r\n\t\t";
            // A missing cell writes nothing but keeps its separators, so later elements stay in
            // position: a row whose middle cell is missing reads a,,c.
            CellNode* cell = find_cell(m, a->sheet_base, r, col);
            if (cell) write_cell_reference(cell, nullptr, nullptr, a->sheet_base, r, col, a);
        }
    }
    out += "};";
    write_enclosed_arrays(a);
    release_node(a);
    pump_messages_check_cancel(1);
}

void Generator::write_enclosed_arrays(const NameNode* outer) {
    // The map is filled at the start of run; an array that encloses nothing has no entry.
    const auto it = enclosed.find(outer);
    if (it == enclosed.end()) return;
    for (NameNode* n : it->second)
        if (!(n->state & kGenWritten)) write_array_definition(n);
}

// Writes the statement but does not release the name; callers do that afterwards. With a
// definition, the formula writer supplies the statement head, so only the semicolon is added here.
void Generator::write_formula_name(NameNode* n) {
    n->state |= kGenWritten | kGenDeclared;
    NameDefinition* d = n->definition;
    if (!d || d->cce == 0) {
        out += "\r\nvalue ";
        out += n->text;
        out += " = @na";
    } else {
        // The definitions being written form a stack. Meeting one of them again means the name
        // depends on itself, and the error stops what would be endless recursion.
        if (std::find(names_in_progress.begin(), names_in_progress.end(), d) != names_in_progress.end())
            raise_reader_error(m, "Recursion while generating a defined name");
        names_in_progress.push_back(d);
        // Bytes beyond the tokens are the array constants: 40 bytes with a cce of 25 leave 15. The
        // comparison keeps the unsigned subtraction from wrapping when formula_bytes is the
        // smaller.
        const std::uint32_t extra = d->formula_bytes() > d->cce ? d->formula_bytes() - d->cce : 0;
        write_formula_definition(n, d->formula(), d->cce, extra, false);
        names_in_progress.pop_back();
    }
    out += ';';
    pump_messages_check_cancel(1);
}

// ---- The program -----------------------------------------------------------------------------

void Generator::run(const std::string& time_text) {
    // A given time text is written unchanged, which makes the output repeatable; the local clock
    // is used only when it is empty.
    std::string when = time_text;
    if (when.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char month[32];
        std::strftime(month, sizeof month, "%B", &local);
        // Twelve-hour clock: hour 0 is written as 12 AM, 12 as 12 PM and 13 as 1 PM.
        const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%d:%02d %s; %s %d, %d", hour, local.tm_min,
                      local.tm_hour < 12 ? "AM" : "PM", month, local.tm_mday, local.tm_year + 1900);
        when = buffer;
    }
    out += "// Time and date converted: " + when + "\r\n";
    out += "// Sheet name translations, " + std::to_string(m.sheet_names_read.size()) + " sheets\r\n";
    for (std::size_t i = 0; i < m.sheet_names_read.size(); ++i)
        out += "// \"" + m.sheet_names_read[i] + "\" " +
               (i < m.sheet_names_ident.size() ? m.sheet_names_ident[i] : std::string()) + "\r\n";
    out += "#options +x,+i\r\n";
    depth = 0;
    cells_deferred = names_deferred = false;
    enclosed.clear();
    // Groups enclosed arrays by their direct encloser once, so that write_enclosed_arrays need not
    // walk the whole chain for each array.
    for (NameNode* n = m.name_chain; n; n = n->chain)
        if (n->enclosing) enclosed[n->enclosing].push_back(n);
    series_filter.clear();

    NameNode* const formula_names = m.buckets[total_rows + 1].names;
    // Pass 1: cells.
    for (std::int32_t b = 0; b <= total_rows; ++b)
        for (CellNode* c = m.buckets[b].cells; c; c = c->next_cell()) {
            if (convert_options.ignore_unreferenced && !(c->state & kStateUsed)) {
                // Skipped cells are marked as finished, or the cycle check at the end would report
                // them.
                c->state |= kGenWritten | kGenReleased;
            } else if (!(c->state & kGenWritten) && c->referring_count == 0) {
                // This can write many more cells through the releases it sets off, which is why
                // the state is tested for each cell as the scan reaches it.
                write_cell_definition(c);
            }
        }
    // Deferred releases are settled before the next pass, since their countdowns decide which
    // nodes that pass finds at zero.
    flush_deferred_releases();
    // Pass 2: formula names.
    for (NameNode* n = formula_names; n; n = n->next_name())
        if (!(n->state & kGenWritten) && n->referring_count == 0) {
            write_formula_name(n);
            release_node(n);
        }
    flush_deferred_releases();
    // Pass 3: arrays.
    for (std::int32_t b = 0; b <= total_rows; ++b)
        for (NameNode* n = m.buckets[b].names; n; n = n->next_name())
            if ((n->flags & kNameMarked) && !(n->state & kGenWritten) && n->referring_count == 0 &&
                (n->state & kStateUsed))
                write_array_definition(n);
    flush_deferred_releases();
    // Looks only in the given bucket, so a name counts as a series when a cell of that same bucket
    // has it as enclosing_name.
    auto encloses_a_cell_of = [&](std::int32_t b, const NameNode* n) {
        for (CellNode* c = m.buckets[b].cells; c; c = c->next_cell())
            if (c->enclosing_name == n) return true;
        return false;
    };
    // Pass 4: declarations of arrays left over.
    for (std::int32_t b = 0; b <= total_rows; ++b)
        for (NameNode* n = m.buckets[b].names; n; n = n->next_name()) {
            // Arrays still unreleased here are held up, for instance by a cycle. A bare
            // declaration makes the name known, and releasing it lets its users be written before
            // the array has its contents.
            if (!(n->flags & kNameMarked) || (n->state & kGenReleased) || !(n->state & kStateUsed) ||
                !n->references)
                continue;
            // One declaration may free many nodes, so pending releases run first and the test is
            // repeated; an array released meanwhile needs no forced declaration.
            flush_deferred_releases();
            if (n->state & kGenReleased) continue;
            if (!n->enclosing) {
                out += encloses_a_cell_of(b, n) ? "\r\nseries " : "\r\narray ";
                out += full_name(n);
                out += ';';
                n->state |= kGenDeclared;
            } else {
                // What refers to an enclosed array is written through the enclosing name that
                // has a definition (else the outermost): that one is declared first.
                NameNode* r = nullptr;
                for (NameNode* x = n; x && !r; x = x->enclosing)
                    if (x->definition) r = x;
                if (!r) r = outermost(n);
                // Several enclosed arrays can share this name, and it must be declared only once.
                if (!declared(r)) {
                    out += "\r\narray " + full_name(r) + ";";
                    r->state |= kGenDeclared;
                }
            }
            release_node(n);
        }
    flush_deferred_releases();
    // Pass 5: formula names left over.
    for (NameNode* n = formula_names; n; n = n->next_name()) {
        // The same forced declaration as for arrays, applied to formula names that are still
        // waiting.
        if ((n->state & kGenReleased) || !n->references) continue;
        flush_deferred_releases();
        if (n->state & kGenReleased) continue;
        out += encloses_a_cell_of(total_rows + 1, n) ? "\r\nseries " : "\r\narray ";
        out += full_name(n);
        out += ';';
        n->state |= kGenDeclared;
        release_node(n);
    }
    flush_deferred_releases();
    // Pass 6: series left over.
    for (std::int32_t b = 0; b <= total_rows; ++b)
        for (CellNode* c = m.buckets[b].cells; c; c = c->next_cell()) {
            NameNode* s = c->enclosing_name;
            // Only the head of a used group whose enclosing name is unreleased qualifies, so a
            // series is declared once and not once per member.
            if (!(c->flags & kCellGroupHead) || !(c->state & kStateUsed) || !s || (s->state & kGenReleased))
                continue;
            out += "\r\nseries " + full_name(s) + ";";
            s->state |= kGenDeclared;
            release_node(c);
            release_node(s);
            if (c->own_name) release_node(c->own_name);
            for (CellNode* d = c->next_cell(); d && (d->flags & kCellRun) && !(d->flags & kCellGroupHead);
                 d = d->next_cell()) {
                if (d->own_name) release_node(d->own_name);
                if (!(d->state & kGenReleased) && d->references) {
                    // The first link, to the head, stays so that a later release of this member
                    // still counts down prepend_count. The rest is cut off before it is visited,
                    // because that visit may release the member and would otherwise count the same
                    // nodes down twice.
                    RefLink* rest = d->references->next;
                    d->references->next = nullptr;
                    visit_referring_nodes(rest);
                }
            }
        }
    flush_deferred_releases();
    // The first cell a cycle left out is reported.
    for (std::int32_t b = 0; b <= total_rows && cycle_cell.empty(); ++b)
        for (CellNode* c = m.buckets[b].cells; c; c = c->next_cell())
            if (!(c->state & kGenWritten)) {
                // Only the first unwritten cell is named: the break leaves the chain, and the
                // non-empty cycle_cell ends the outer loop.
                cycle_cell = cell_name_text(m, c->column, c->sheet_base, c->row, true);
                const std::string text = "Cycle detected at cell " + cycle_cell + " was not generated";
                session_log_write(text + "\r\n");
                if (m.warnings_displayed) show_warning(text);
                break;
            }
    out += "\r\n";
    if (convert_options.display_procedure) out += "value xindex = 0;\r\n";
}

void generate_program_text(WorkbookModel& m, std::int32_t total_rows, WorkbookProgram& result,
                           const std::string& time_text) {
    // The program text goes straight into result.program, so only cycle_cell has to be copied
    // after the run.
    Generator g(m, total_rows, result.program);
    g.run(time_text);
    result.cycle_cell = g.cycle_cell;
    if (convert_options.display_procedure) {
        // One more than the highest row bucket that has cells: if the last is bucket 6, n is 7,
        // and with no cells it stays 0. The scan starts at total_rows - 1, leaving out the extra
        // buckets after the rows.
        std::int32_t n = 0;
        for (std::int32_t b = total_rows - 1; b >= 0; --b)
            if (m.buckets[b].cells) {
                n = b + 1;
                break;
            }
        write_display_procedure(m, "display", n, result.display);
    }
}

}  // namespace jov
