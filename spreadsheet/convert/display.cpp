// The display command program: prints the converted sheets row by row, each value in its
// column's width, by the names the converted program declared.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/bytes.h"
#include "core/pump.h"
#include "core/util.h"
#include "spreadsheet/convert/convert_internal.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/convert/formula_text.h"
#include "spreadsheet/convert/generator_internal.h"

namespace jov {

using namespace convert_detail;

namespace {

// The result is cut at 1023 characters, so label text, which may be long, is appended outside this
// helper. The arguments are passed on unchecked and must match the conversions in f.
std::string format(const char* f, auto... args) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, f, args...);
    return buffer;
}

}  // namespace

// Needs a generated model, because it relies on kGenWritten and on which names are declared. Each
// statement starts with p, the name of the output function to call. For a cell the first form that
// fits is used: label, own name, series element, array element, then the plain constant.
void write_display_procedure(WorkbookModel& m, const std::string& p, std::int32_t rows,
                             std::string& out) {
    SheetRecord* next_sheet = m.sheets_head;
    while (next_sheet && !next_sheet->is_worksheet()) next_sheet = next_sheet->next;
    const std::uint8_t* widths = nullptr;
    // Width 8 stands in before the first sheet heading, for a sheet without stored widths and for
    // columns out of range.
    auto width_of = [&](std::int32_t col) -> int {
        if (!widths || col < 0 || col >= kMaxColumns) return 8;
        return widths[col];
    };
    // Rows are numbered through all sheets, so a new sheet begins where its row_base equals i.
    for (std::int32_t i = 0; i < rows; ++i) {
        pump_messages_check_cancel(1);
        while (next_sheet && next_sheet->row_base == i && !next_sheet->is_worksheet()) next_sheet = next_sheet->next;
        if (next_sheet && next_sheet->row_base == i) {
            const std::string name(next_sheet->name, next_sheet->name_length);
            // Centres the name in about 60 characters: "Sheet1" gets (58 - 6) / 2 = 26 dashes on
            // each side. Long names still get 10.
            const int k = std::max(10, (58 - static_cast<int>(name.size())) / 2);
            const std::string dashes(static_cast<std::size_t>(k), '-');
            out += p + "(\"" + dashes + " " + name + " " + dashes + "\\n\");\r\n";
            widths = next_sheet->column_widths;
            // Moves on to the next worksheet that has rows; its row_base is what a later i is
            // compared with.
            do next_sheet = next_sheet->next;
            while (next_sheet && (!next_sheet->is_worksheet() || next_sheet->row_count == 0));
        }
        // Characters printed so far in this row, measured against x, the left edge of the cell's
        // column.
        std::int64_t position = 0;
        for (CellNode* c = m.buckets[i].cells; c; c = c->next_cell()) {
            std::int64_t x = 0;
            for (std::int32_t col = 0; col < c->column; ++col) x += width_of(col);
            while (position < x) {
                // Padding is an empty string printed in a wide field, at most 100 at a time: a gap
                // of 250 becomes 100, 100 and 50.
                const std::int64_t gap = std::min<std::int64_t>(x - position, 100);
                out += format("%s(\"\",\"%%%llds\");\r\n", p.c_str(), static_cast<long long>(gap));
                position += gap;
            }
            position = x;
            // A cell skipped from here on has its left padding already written. As position stands
            // at x, the next cell's padding also covers the skipped width.
            if (!(c->state & kGenWritten)) continue;
            const bool label = is_label(c) && !(c->flags & kCellGroupHead);
            if (convert_options.ignore_unreferenced && !(c->state & kStateUsed)) {
                // An unused cell is still shown when the array it belongs to is used, or when it
                // is a label.
                const bool array_used = (c->flags & (kCellArrayMember | kCellInRange)) && c->array_link &&
                                        (c->array_link->state & kStateUsed);
                if (!array_used && !label) continue;
            }
            // A formula cell with none of these flags is left blank.
            if (c->is_formula() && !(c->flags & (kCellEvaluate | kCellConstant | kCellArrayMember))) continue;
            const int w = width_of(c->column);
            if (label) {
                std::string text;
                bool written_by_name = false;
                if (c->own_name && declared(c->own_name)) {
                    text = c->own_name->text;
                    written_by_name = true;
                } else {
                    bool replaced = false;
                    const std::string s = cell_value_string(m, c, replaced);
                    // A string of one NUL character stands for a value printed as @na. Other text
                    // has its quotes escaped so that it stays one string literal.
                    text = (s.size() == 1 && s[0] == '\0') ? "@na" : "\"" + escape_quotes(s) + "\"";
                }
                // Cells of type kRecLabel are left-aligned, other labels right-aligned: with width
                // 8, "%-8s" against "%8s".
                out += p + "(" + text + format(",\"%%%s%is\");\r\n", c->type == kRecLabel ? "-" : "", w);
                position += written_by_name ? w : std::max<std::int64_t>(w, static_cast<std::int64_t>(text.size()));
                continue;
            }
            if (c->own_name && declared(c->own_name)) {
                out += format("%s(%s,\"%%%ilg\");\r\n", p.c_str(), c->own_name->text, w);
                position += w;
                continue;
            }
            if (c->flags & kCellRun) {
                CellNode* h = group_head(c);
                NameNode* s = h ? h->enclosing_name : nullptr;
                if (s && declared(s)) {
                    // The index counts columns from the group's head. One node covers run_length +
                    // 1 cells, so a head with run_length 3 gives 0 to 3.
                    const std::int64_t first = c->column - h->column;
                    std::int64_t cells = c->run_length + 1;
                    CellNode* last = c;
                    // Adjoining nodes of the same series are merged into one loop: if that head is
                    // in column 2, a node in column 6 with run_length 1 extends it to 0 to 5. A
                    // gap or another group head ends the loop.
                    for (CellNode* d = c->next_cell();
                         d && (d->flags & kCellRun) && !(d->flags & kCellGroupHead) &&
                         d->column == last->column + last->run_length + 1;
                         d = d->next_cell()) {
                        cells += d->run_length + 1;
                        last = d;
                    }
                    out += format("for(xindex=%lld to %lld) %s(%s%s[xindex],\"%%%ilg\");\r\n",
                                  static_cast<long long>(first), static_cast<long long>(first + cells - 1),
                                  p.c_str(), name_prefix(s).c_str(), s->text, w);
                    position += cells * w;
                    // Resumes after the last merged node, so its cells are not printed twice. All
                    // of them use the first cell's width.
                    c = last;
                    continue;
                }
            }
            if ((c->flags & (kCellArrayMember | kCellInRange)) && c->array_link) {
                NameNode* a = outermost(c->array_link);
                if (declared(a) && c->row >= a->first_row && c->row <= a->last_row &&
                    c->column >= a->first_col && c->column <= a->last_col) {
                    // off is the cell's index in its row of the array and e the number of elements
                    // after it. For an array over columns 1 to 4 and a cell in column 2, the loop
                    // runs from 1 to 3.
                    const std::int32_t off = c->column - a->first_col;
                    const std::int32_t e = a->last_col - c->column;
                    const std::string prefix = name_prefix(a);
                    if (a->last_row > a->first_row) {
                        out += format("for(xindex=%i to %i) %s(%s%s[%i][xindex],\"%%%ilg\");\r\n", off,
                                      off + e, p.c_str(), prefix.c_str(), a->text, c->row - a->first_row, w);
                    } else {
                        out += format("for(xindex=%i to %i) %s(%s%s[xindex],\"%%%ilg\");\r\n", off, off + e,
                                      p.c_str(), prefix.c_str(), a->text, w);
                    }
                    position += static_cast<std::int64_t>(e + 1) * w;
                    // The loop just written prints the rest of the array's row, so the cells under
                    // it are passed over.
                    while (c->next_cell() && c->next_cell()->sheet_base == c->sheet_base &&
                           c->next_cell()->row == c->row && c->next_cell()->column <= a->last_col)
                        c = c->next_cell();
                    continue;
                }
            }
            // With no declared name to refer to, the constant itself is written. Other record
            // types print nothing and leave position at the cell's left edge.
            switch (c->type) {
            case kRecRk: {
                std::int32_t iv = 0;
                double d = 0;
                // The packed value decodes either to an integer in iv or to a double in d; the
                // result tells which one to print.
                if (decode_rk_value(get_le32(c->data()), iv, d)) {
                    out += format("%s(%li,\"%%%ilg\");\r\n", p.c_str(), static_cast<long>(iv), w);
                } else {
                    out += format("%s(%s,\"%%%ilg\");\r\n", p.c_str(), number_literal(d).c_str(), w);
                }
                position += w;
                break;
            }
            case kRecInteger:
                out += format("%s(%i,\"%%%ilg\");\r\n", p.c_str(), static_cast<std::int32_t>(get_le32(c->data())), w);
                position += w;
                break;
            case kRecNumber: {
                double d;
                std::memcpy(&d, c->data(), sizeof d);
                out += format("%s(%s,\"%%%ilg\");\r\n", p.c_str(), number_literal(d).c_str(), w);
                position += w;
                break;
            }
            default: break;
            }
        }
        // Written for empty rows too, which keeps the vertical spacing of the sheet.
        out += p + "(\"\\n\");\r\n";
    }
}

}  // namespace jov
