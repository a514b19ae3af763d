/*
 * Turns the selected nodes into formula texts and stores them in a new value node.
 * create_calculated_node gathers the operands with selected_operands, has calculated_definition
 * check and combine them, and places the node only when no warning came back, so a refused
 * selection opens no undo step. calculated_definition works on the operand records alone: one loop
 * classifies them and finds the common extents, a second writes the expression.
 */
#include "views/calculated_node.h"

#include <algorithm>

#include "core/errors.h"
#include "lang/compiled_model.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/generate.h"
#include "model/string_table.h"
#include "views/diagram_edit.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

// Every occurrence of `what` in `text` replaced by `with`.
std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// A negative current extent means none has been seen yet: -1 with 4 gives 4, and 4 with 3 gives 3.
int lower_extent(int current, int value) { return current < 0 ? value : std::min(current, value); }

const char* operator_text(CalcOperation operation) {
    switch (operation) {
    case CalcOperation::kSum: return " + ";
    case CalcOperation::kDifference: return " - ";
    default: return " * ";
    }
}

const char* undo_caption(CalcOperation operation) {
    switch (operation) {
    case CalcOperation::kSum: return "Create Summation Node";
    case CalcOperation::kDifference: return "Create Difference Node";
    default: return "Create Product Node";
    }
}

}  // namespace

std::string calculated_definition(const std::vector<CalcOperand>& operands, CalcOperation operation,
                                  CalcDefinition& out) {
    // The result is cleared first and filled only after the checks, which is why each warning
    // return leaves it empty.
    out = CalcDefinition{};
    int R = -1, C = -1, K = -1, I = -1;
    bool all_scalar = true, all_2d = true, series_mode = true, numeric_lower = true, has_series = false;
    int rows_form = 2;  // 2 undecided, 1 a row (columns only), 0 a column (rows)
    int N = 0, L = 0, L0 = 0;
    std::string T, U;
    for (const CalcOperand& op : operands) {
        const bool series = op.intervals != 0;
        all_scalar &= op.dimensions == 0;
        all_2d &= op.dimensions == 0 || op.dimensions == 2;
        // Stays true only while each operand is a scalar, a series or a one-dimensional array with
        // columns and no rows.
        series_mode &= op.dimensions == 0 ||
                       (op.dimensions == 1 && (series || (op.columns != 0 && op.rows == 0)));
        if (op.dimensions == 0) continue;
        // The first operand that is not a scalar fixes the dimension count the others must match.
        // A series in that place leaves R and C unset, because its length is tracked in L.
        if (K < 0) {
            K = op.dimensions;
            if (!series) {
                if (op.dimensions == 1) rows_form = op.rows == 0;
                R = op.rows;
                C = op.columns;
            }
        }
        // The first series supplies the bounds that later series are compared with; L0 keeps its
        // own length while L shrinks to the shortest.
        if (series && !has_series) {
            has_series = true;
            I = op.intervals;
            N = op.lower;
            L0 = L = op.length;
            T = op.lower_text;
            numeric_lower = op.numeric_lower;
            if (!numeric_lower) U = op.upper_text;
        }
        if (op.dimensions == 1 && !series && rows_form == 2) rows_form = op.rows == 0;
        if (op.dimensions != K) return kCalcMixedDimensions;
        if (series) {
            if (op.lower != N || op.numeric_lower != numeric_lower || op.lower_text != T) return kCalcSeriesBounds;
            L = std::min(L, op.length);
            // A series has no rows or columns to merge; its length joins C after the loop.
            continue;
        }
        if (op.dimensions == 1 && ((rows_form == 1 && op.rows != 0) || (rows_form == 0 && op.columns != 0)))
            return kCalcRowsAndColumns;
        // Arrays of 3 by 4 and 2 by 5 leave R at 2 and C at 4, so each index used exists in both.
        if (op.dimensions == 2) {
            R = lower_extent(R, op.rows);
            C = lower_extent(C, op.columns);
        } else if (op.rows != 0) {
            R = lower_extent(R, op.rows);
        } else {
            C = lower_extent(C, op.columns);
        }
    }
    series_mode = series_mode && !all_scalar;
    // A series of length 5 beside an array of 3 columns gives C = 3; without such an array C takes
    // the series length.
    if (I >= 1) C = C >= 1 ? std::min(L, C) : L;
    if (series_mode && !has_series) N = 0;

    std::string expression;
    const std::string op_text = operator_text(operation);
    for (const CalcOperand& op : operands) {
        std::string term = op.name;
        if (all_scalar || op.dimensions == 0) {
        } else if (series_mode && (op.intervals != 0 || numeric_lower)) {
            term += "[$]";
        } else if (series_mode) {
            term += "[$ - " + T + "]";
        } else if (all_2d) {
            term += "[|rows|][|cols|]";
        } else if (rows_form == 0) {
            term += "[|rows|][0]";
        } else {
            term += "[|cols|]";
        }
        if (!expression.empty()) expression += op_text;
        expression += term;
    }

    const int rows = std::max(R, 1), columns = std::max(C, 1);
    out.dimensions = all_scalar ? 0 : K;
    if (all_scalar) {
        out.cells.push_back(expression);
    } else if (series_mode) {
        out.intervals = 1;
        std::string upper;
        // The first series' own upper bound text fits only when the result kept that full length.
        // Otherwise the bound is computed, so a start of t0 with C = 3 ends at t0 + 2.
        if (has_series && C == L0 && !numeric_lower) upper = U;
        else if (numeric_lower) upper = std::to_string(N + C - 1);
        else upper = T + " + " + std::to_string(C - 1);
        const std::string lower = numeric_lower ? std::to_string(N) : T;
        // Arrays a and b of 3 and 5 columns, summed, give 0;2;a[$] + b[$].
        out.cells.push_back(lower + ";" + upper + ";" + expression);
    } else {
        if (all_2d) {
            out.rows = rows;
            out.columns = columns;
        } else if (rows_form == 0) {
            out.rows = rows;
        } else {
            out.columns = columns;
        }
        // The product of two 2 by 2 arrays a and b starts with a[0][0] * b[0][0], followed by
        // a[0][1] * b[0][1].
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                out.cells.push_back(
                    replace_all(replace_all(expression, "|rows|", std::to_string(i)), "|cols|", std::to_string(j)));
    }
    return {};
}

std::vector<CalcOperand> selected_operands(CDrawDoc& doc) {
    std::vector<CalcOperand> out;
    CompiledModel compiled;
    for (SelectionEntry* e = doc.sel_first; e; e = e->next) {
        if (e->kind != kSelNode) continue;
        ModelNode* n = static_cast<ModelNode*>(e->item);
        if (n->flags & kNodeCollection) continue;
        CalcOperand op;
        op.name = node_identifier(*n);
        op.dimensions = n->dimensions;
        op.rows = n->rows;
        op.columns = n->columns;
        op.intervals = n->dimensions == 1 ? n->instance_count : 0;
        if (op.intervals != 0) {
            op.lower = n->GetInstanceBound(0, true);
            int is_number = 1;
            std::string base;
            op.length = std::max(doc.ResolveInstanceIndex(n, is_number, base, compiled), 0);
            op.numeric_lower = is_number != 0;
            op.lower_text = op.numeric_lower ? std::string() : base;
            if (!op.numeric_lower) {
                std::string range;
                // The bar separates the two bounds of the last interval; the text behind it is
                // kept, or an empty text when no bar is found.
                n->GetInstanceRangeText(range, op.intervals - 1, "|");
                const std::size_t bar = range.find('|');
                op.upper_text = bar == std::string::npos ? std::string() : range.substr(bar + 1);
            }
        }
        out.push_back(std::move(op));
    }
    return out;
}

ModelNode* create_calculated_node(CDrawDoc& doc, CalcOperation operation) {
    const std::vector<CalcOperand> operands = selected_operands(doc);
    if (operands.empty()) return nullptr;
    CalcDefinition d;
    if (const std::string warning = calculated_definition(operands, operation, d); !warning.empty()) {
        show_warning(warning);
        return nullptr;
    }
    const BoundingBox extent = diagram_extent(doc);
    const DiagramMetrics m = diagram_metrics(doc);
    // Six lines below the drawing (y grows upwards), at the left margin.
    const double y = extent.min_y <= extent.max_y ? extent.min_y - 6.0 * m.char_height : 0.0;
    ModelNode* node = place_diagram_node(doc, kToolValue, 0.0, y, undo_caption(operation));
    if (!node) return nullptr;
    node->dimensions = d.dimensions;
    node->rows = d.rows;
    node->columns = d.columns;
    node->instance_count = d.intervals;
    // A scalar or series definition has one text and no extents. A 1 by 1 array also has one text,
    // but its extents of 1 send it down the table path.
    if (d.cells.size() == 1 && d.rows == 0 && d.columns == 0) {
        node->SetTextTable(doc.pool, d.cells.front().c_str(), 1, 1);
    } else if (!store_string_table(doc.pool, *node, 1, d.cells, std::max(d.columns, 1))) {
        raise_engine_error(kErrInsufficientMemory);
    }
    doc.ClearSelection();
    doc.Select(kSelNode, node, true);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return node;
}

}  // namespace jov
