// Array formulas and array copies: the element loop of an array formula with its element
// operations, the assignment of a source into a result of fixed shape, range copies (also
// xlindex with a left-out index) and xltranspose.
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/errors.h"
#include "engine/builtin_internal.h"
#include "engine/builtin_math.h"
#include "engine/builtins.h"
#include "engine/run_context.h"
#include "lang/expr.h"
#include "lang/sheet_link.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

using namespace builtin_detail;

namespace {

// Sizes the operand and value arrays of evaluate_array_formula, which refuses any count outside 1
// to 4 before it fills them. An operation with five operands needs a larger limit here and its own
// branch in array_element_operation.
constexpr int kMaxArrayOperands = 4;
// Room for an element operation's argument block: a count, the operands and a table with its
// bound cells.
constexpr int kElementBlockCells = 16;

// array_formula_active for the duration of an element loop; an inner array formula evaluated
// while an outer one runs hands the flag back as it found it.
class ArrayFormulaScope {
public:
    ArrayFormulaScope() : saved_(builtin_globals.array_formula_active) {
        builtin_globals.array_formula_active = 1;
    }
    ~ArrayFormulaScope() { builtin_globals.array_formula_active = saved_; }
    ArrayFormulaScope(const ArrayFormulaScope&) = delete;
    ArrayFormulaScope& operator=(const ArrayFormulaScope&) = delete;

private:
    int saved_;
};

// A node keeps its result in slot 0. Null means that the slot holds no array yet, which
// prepare_result takes as "still to be sized".
ArrayValue* result_block(CodeNode* node) {
    const TaggedValue v = node->slots[0];
    return value_tag(v) == kTagArray ? value_pointer<ArrayValue>(v) : nullptr;
}

// The array formulas named by the operands are evaluated first, so that their shapes are known
// when the result is sized.
void evaluate_formula_operands(RunContext& context, TaggedValue* cursor, int count) {
    for (int i = 0; i < count; ++i) {
        const TaggedValue cell = *cursor;
        const int tag = value_tag(cell);
        // Both tags can carry a symbol in their payload; a cell with a zero payload names nothing
        // and is skipped.
        if ((tag == kTagSymbol || tag == kTagEmpty) && value_payload(cell)) {
            Symbol* symbol = value_pointer<Symbol>(cell);
            if (symbol->kind == kSymbolArrayFormula) array_formula_block(context, symbol, true);
        }
        // A reference is followed by its bound cells, so the step depends on the cell: one with
        // four bounds moves the cursor by 5, one without bounds by 1.
        cursor += 1 + bound_cell_count(cell);
    }
}

// Hands the node's result to its consumer: the parent's operand slot, or the cell whose value
// the node computes. (The compiler sizes a node before it adopts it, so the consumer may not
// have the block yet.)
void deliver_result(CodeNode* node) {
    if (!node->parent) return;
    // The sign of the slot number tells what the parent pointer really points to: a CodeNode for 0
    // and up, a ValueCell below 0. Whoever sets the parent must set the slot to match, or the cast
    // writes into the wrong kind of object.
    if (node->slot >= 0)
        static_cast<CodeNode*>(node->parent)->slots[node->slot] = node->slots[0];
    else
        static_cast<ValueCell*>(node->parent)->value = node->slots[0];
}

// Makes the node's result unless it has one of fixed shape; returns it.
ArrayValue* prepare_result(RunContext& context, CodeNode* node, int count, int first_slot) {
    ArrayValue* result = result_block(node);
    // A block of fixed shape is kept and refilled in place. One of variable shape goes through
    // evaluate_operands again on each evaluation, because its operands may have changed size.
    if (!result || (result->flags & kArrayVariableShape)) {
        if (!folding()) evaluate_formula_operands(context, &node->slots[first_slot], count);
        evaluate_operands(context, node, count, first_slot, 0);
        // Slot 0 is read again because the pointer taken above may be null or stand for the
        // earlier block.
        result = result_block(node);
        if (!result) fatal_internal_error(kInternalArrayShape);
    }
    return result;
}

// A reference cell read as a whole reference: nodes whose source sits in one slot have no
// bound cells after it.
TaggedValue whole_reference(TaggedValue cell) {
    if (value_tag(cell) == kTagEmpty && value_payload(cell))
        return make_tagged(kTagSymbol, value_payload(cell));
    // Anything else passes unchanged, including an empty cell with no payload, which
    // assign_array_broadcast then treats as a plain value.
    return cell;
}

// Moves only the start of the range, through whichever pointer its kind uses. Rows, columns,
// stride and the series limits stay as they were, so the caller must narrow them itself.
void advance(TableRange& range, std::int64_t offset) {
    switch (range.kind) {
    case TableKind::pointer_cells:
        range.pointers += offset;
        break;
    case TableKind::stored_cells:
        range.cells += offset;
        break;
    case TableKind::array_values:
    case TableKind::series:
        range.values += offset;
        break;
    case TableKind::scalar:
        break;
    }
}

// Copies a range into the result row by row; positions beyond the source are "@na".
void copy_into(RunContext& context, const TableRange& source, ArrayValue* result) {
    demand_range(context, source);
    // The result's shape drives the loops: a larger source is cut off and a smaller one padded.
    // Unlike assign_array_broadcast, a single row or column is not repeated.
    for (std::int32_t r = 0; r < result->rows; ++r) {
        for (std::int32_t c = 0; c < result->columns; ++c) {
            // The row is widened before the multiplication so that the index of a large result
            // does not overflow 32 bits. With 3 columns, row 1 and column 2 land at 1 * 3 + 2 = 5.
            TaggedValue& out = result->values[static_cast<std::int64_t>(r) * result->columns + c];
            out = (r < source.rows && c < source.columns) ? table_element(context, source, r, c)
                                                          : na_value();
        }
    }
}

bool truth(double x) { return x != 0.0; }  // a not-a-number counts as true

// Truncation goes towards zero, so a negative fraction needs one step further down: -2.5 truncates
// to -2, leaves -0.5 and gives -3, while -2 leaves 0 and stays -2.
double language_floor(double x) {
    const double whole = std::trunc(x);
    return (x - whole < 0) ? whole - 1.0 : whole;
}

bool is_comparison(std::int32_t code) {
    return code == OP_LT || code == OP_GT || code == OP_LE || code == OP_GE || code == OP_EQ ||
           code == OP_NE;
}

// Two strings are ordered by compare_strings; any other pair, a string against a number included,
// goes to the plain operators. The default branches stand for OP_NE, so a comparison code added to
// is_comparison needs a case in both switches, or it is answered as "not equal".
double compare(std::int32_t code, TaggedValue a, TaggedValue b) {
    bool result;
    if (is_string_value(a) && is_string_value(b)) {
        const int order = compare_strings(string_text(a), string_text(b));
        switch (code) {
        case OP_LT:
            result = order < 0;
            break;
        case OP_GT:
            result = order > 0;
            break;
        case OP_LE:
            result = order <= 0;
            break;
        case OP_GE:
            result = order >= 0;
            break;
        case OP_EQ:
            result = order == 0;
            break;
        default:
            result = order != 0;
            break;
        }
    } else {
        switch (code) {
        case OP_LT:
            result = a < b;
            break;
        case OP_GT:
            result = a > b;
            break;
        case OP_LE:
            result = a <= b;
            break;
        case OP_GE:
            result = a >= b;
            break;
        case OP_EQ:
            result = a == b;
            break;
        default:
            result = a != b;
            break;
        }
    }
    return result ? 1.0 : 0.0;
}

// An argument block for a built-in computed on one element: the cells before the table, the
// table cell with its bounds, then the cells after it.
class ElementBlock {
public:
    // Cells are appended in call order without a check, so each operation must stay within
    // kElementBlockCells. A lookup whose table has four bounds takes 1 + 1 + 5 + 1 = 8.
    void add(TaggedValue v) { cells_[n_++] = v; }
    // The bounds are copied along with the reference because readers look for them in the cells
    // directly after it.
    void add_table(const TaggedValue* table) {
        const int cells = 1 + bound_cell_count(table[0]);
        for (int i = 0; i < cells; ++i) add(table[i]);
    }
    TaggedValue* data() { return cells_; }

private:
    TaggedValue cells_[kElementBlockCells] = {};
    int n_ = 0;
};

// Operands that take "@na" as their value instead of making the element "@na": the choices of
// @choose and the two value operands of "?".
bool takes_na(std::int32_t code, int operand) {
    // Operand 0, the selector, is left out: an "@na" there still makes the element "@na". With a
    // condition of 1, "?" returns its second operand even when the third is "@na".
    if (code == OP_CHOOSE) return operand >= 1;
    if (code == OP_COND) return operand >= 1;
    return false;
}

}  // namespace

// Computes one element from n operand values, choosing by operand count first and by code second,
// so one code can mean different things. The table is passed whole, not element by element.
// evaluate_array_formula has already turned empty elements into 0 and lets "@na" through only
// where takes_na allows it. A pairing of count and code with no case gives "@na".
TaggedValue array_element_operation(RunContext& context, std::int32_t code, int n,
                                    const TaggedValue* v, TaggedValue* table) {
    const TaggedValue na = na_value();
    ElementBlock block;
    if (code == OP_CHOOSE && n >= 2) {
        // The leading count is derived from n, not read from the table cell. For n = 4 the block
        // is 2, the selector and three choices.
        block.add(static_cast<double>(n - 2));
        for (int i = 0; i < n; ++i) block.add(v[i]);
        return builtin_choose(context, block.data());
    }
    if (n == 1) {
        const double x = v[0];
        switch (code) {
        case OP_NEG:
        // With a single operand, subtraction is a sign change: 3 gives -3.
        case OP_SUB:
            return plain_number(-x);
        case OP_EXP:
            return plain_number(std::exp(x));
        case OP_LOG:
            // A value outside the function's domain makes only this element "@na"; the loop goes
            // on with the others.
            return x <= 0.0 ? na : plain_number(std::log(x));
        case OP_LOG10:
            return x <= 0.0 ? na : plain_number(std::log10(x));
        case OP_ABS:
            return plain_number(std::fabs(x));
        case OP_SQRT:
            return x < 0.0 ? na : plain_number(std::sqrt(x));
        case OP_TRUNC:
            return plain_number(std::trunc(x));
        case OP_FLOOR:
            return plain_number(language_floor(x));
        case OP_NOT:
            return x == 0.0 ? 1.0 : 0.0;
        case OP_TERMINATE:
            // Passes the element's bit pattern, not its numeric value, so x must not be rounded or
            // converted before this point.
            return sheet_link_release_channel(value_bits(x), context.link_context);
        case OP_NPV:
        case OP_IRR:
            // Here the element precedes the table, while the small and large group below puts the
            // table first. The order is what the called built-in reads, so the two groups cannot
            // share a block.
            block.add(x);
            block.add_table(table);
            return code == OP_NPV ? builtin_npv(context, block.data())
                                  : builtin_irr(context, block.data());
        case OP_SMALL:
        case OP_LARGE:
        case OP_XLSMALL:
        case OP_XLLARGE:
            block.add_table(table);
            block.add(x);
            return builtin_large_small(context, block.data(),
                                       code == OP_LARGE || code == OP_XLLARGE,
                                       code == OP_XLSMALL || code == OP_XLLARGE);
        default:
            return na;
        }
    }
    if (n == 2) {
        const double a = v[0], b = v[1];
        if (is_comparison(code)) return compare(code, v[0], v[1]);
        switch (code) {
        case OP_ADD:
            return plain_number(a + b);
        case OP_SUB:
            return plain_number(a - b);
        case OP_MUL:
            return plain_number(a * b);
        case OP_DIV:
            return b == 0.0 ? na : plain_number(a / b);
        case OP_MAX:
            // The operand itself is returned, and the second one when neither is greater.
            return a > b ? v[0] : v[1];
        case OP_MIN:
            return a < b ? v[0] : v[1];
        case OP_MOD:
        case OP_MOD_AT:
            return b == 0.0 ? na : plain_number(std::fmod(a, b));
        case OP_XLMOD:
            // The result takes the sign of the divisor, whereas fmod above keeps that of the
            // dividend. For -7 and 3, the quotient's floor is -3 and the result -7 + 9 = 2; fmod
            // gives -1.
            return b == 0.0 ? na : plain_number(a - b * language_floor(a / b));
        case OP_POW:
            return plain_number(std::pow(a, b));
        case OP_AND:
            return (truth(a) && truth(b)) ? 1.0 : 0.0;
        case OP_OR:
            return (truth(a) || truth(b)) ? 1.0 : 0.0;
        case OP_ROUND:
            return plain_number(builtin_round(v, kRoundNearest));
        case OP_ROUNDUP:
            return plain_number(builtin_round(v, kRoundUp));
        case OP_ROUNDDOWN:
            return plain_number(builtin_round(v, kRoundDown));
        case OP_INDEX:
        case OP_XLINDEX:
            block.add_table(table);
            block.add(a);
            block.add(b);
            return builtin_index(context, block.data(), code == OP_XLINDEX);
        case OP_HLOOKUP:
        case OP_VLOOKUP:
        case OP_XLMATCH:
            // The lookups expect a leading count, unlike the index block above. The table counts
            // as one argument of the three however many bound cells it brings.
            block.add(3.0);
            block.add(v[0]);
            block.add_table(table);
            block.add(b);
            if (code == OP_VLOOKUP) return builtin_vlookup(context, block.data(), 0);
            return builtin_hlookup(context, block.data(), code == OP_XLMATCH);
        default:
            return na;
        }
    }
    if (n == 3) {
        const double a = v[0], b = v[1], c = v[2];
        switch (code) {
        case OP_COND:
            // Both value operands have been read by now, so this only selects; it does not spare
            // the evaluation of the other one.
            return truth(a) ? v[1] : v[2];
        case OP_FV:
            // Zeros are screened before the call so that one such element becomes "@na" by itself.
            // The operand tested differs by operation: the second for OP_FV and OP_PV, the second
            // or third for OP_RATE, the first for OP_TERM, the third for OP_SLN and OP_CTERM.
            return b == 0.0 ? na : plain_number(builtin_fv(v));
        case OP_PV:
            return b == 0.0 ? na : plain_number(builtin_pv(v));
        case OP_PMT:
            return plain_number(builtin_pmt(v));
        case OP_SLN:
            return c == 0.0 ? na : plain_number(builtin_sln(v));
        case OP_RATE:
            return (b == 0.0 || c == 0.0) ? na : plain_number(builtin_rate(v));
        case OP_TERM:
            return a == 0.0 ? na : plain_number(builtin_term(v));
        case OP_CTERM:
            return c == 0.0 ? na : plain_number(builtin_cterm(v));
        default:
            return na;
        }
    }
    if (n == 4) {
        switch (code) {
        case OP_DDB: {
            const double d = builtin_ddb(v, current_builtin_context());
            // The built-in can return "@na" itself, which must pass through as it is and not be
            // treated as a number.
            return is_na_element(d) ? d : plain_number(d);
        }
        case OP_SYD:
            return plain_number(builtin_syd(v));
        default:
            return na;
        }
    }
    return na;
}

// ---- Array formula -------------------------------------------------------------------------

void evaluate_array_formula(RunContext& context, CodeNode* node) {
    // Slot 1 packs the operation code in its low half and the operand count in its high half, so
    // the operands start at slot 2. The other nodes in this file have no such cell and start at
    // slot 1.
    const std::int32_t code = int_pair_low(node->slots[1]);
    const int n = int_pair_high(node->slots[1]);
    if (n < 1 || n > kMaxArrayOperands) fatal_internal_error(kInternalUnknownOpcode);
    ArrayValue* result = prepare_result(context, node, n, 2);

    TableRange operands[kMaxArrayOperands];
    TaggedValue* cursor = &node->slots[2];
    // Each read moves the cursor past the operand and its bound cells. Only after all n reads does
    // it stand on the cells that follow the operands.
    for (int k = 0; k < n; ++k) operands[k] = read_array_operand(context, cursor);
    TaggedValue* table = cursor;  // the table cells, or @choose's count of choices
    if (symbol_name(operands[0].symbol)) builtin_globals.error_context_symbol = operands[0].symbol;

    // Set after the result is sized and the operands are read, so neither step runs under this
    // loop's flag. The destructor also restores it when an exception leaves the loop.
    ArrayFormulaScope active;
    const std::int32_t rows = result->rows, columns = result->columns;
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < columns; ++c) {
            TaggedValue values[kMaxArrayOperands];
            bool na = false;
            // The loop stops at the first "@na" that decides the element. Later operands are then
            // not read and their values stay unset, which is fine because the operation is
            // skipped.
            for (int k = 0; k < n && !na; ++k) {
                const TableRange& op = operands[k];
                // One row repeats down the result, one column along it.
                const std::int32_t rr = op.rows == 1 ? 0 : r;
                // For a 2 by 3 result from a 1 by 3 and a 2 by 1 operand, element (1, 2) reads (0,
                // 2) of the first and (1, 0) of the second.
                const std::int32_t cc = op.columns == 1 ? 0 : c;
                TaggedValue e;
                // An operand that is neither single nor long enough gives "@na" past its end: two
                // columns against three leave the third column "@na".
                if (rr >= op.rows || cc >= op.columns) {
                    e = na_value();
                } else {
                    // Errors raised while reading or computing the element name this operand. One
                    // without a name leaves the previous symbol in place.
                    if (symbol_name(op.symbol)) builtin_globals.error_context_symbol = op.symbol;
                    e = table_element(context, op, rr, cc);
                    // An empty element counts as 0, so empty + 5 gives 5 and not "@na".
                    if (is_empty_element(e)) e = 0.0;
                }
                if (is_na_element(e) && !takes_na(code, k)) na = true;
                values[k] = e;
            }
            result->values[static_cast<std::int64_t>(r) * columns + c] =
                na ? na_value() : array_element_operation(context, code, n, values, table);
        }
    }
    deliver_result(node);
}

// ---- Assignment into a result of fixed shape
// -----------------------------------------------------

void assign_array_broadcast(RunContext& context, CodeNode* node) {
    ArrayValue* result = prepare_result(context, node, 1, 1);
    const std::int32_t rows = result->rows, columns = result->columns;
    TaggedValue* out = result->values;
    const TaggedValue source_cell = whole_reference(node->slots[1]);
    const int tag = value_tag(source_cell);
    if (!(tag == kTagArray || (tag == kTagSymbol && value_payload(source_cell)))) {
        // A source that is neither an array nor a reference fills the whole result: a 2 by 3
        // result gets six copies of it.
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(rows) * columns; ++i)
            out[i] = source_cell;
        deliver_result(node);
        return;
    }

    // Reading goes through a local copy, so the retagged reference does not reach the node's slot.
    TaggedValue cell = source_cell;
    TaggedValue* cursor = &cell;
    const TableRange source = read_table(context, cursor, !folding());
    const std::int32_t r = source.rows, c = source.columns;
    auto at = [&](std::int32_t i, std::int32_t j) -> TaggedValue& {
        return out[static_cast<std::int64_t>(i) * columns + j];
    };
    // The rows the source has must be finished first, because the last step repeats row 0 of the
    // result, including columns already spread along it. A 1 by 1 source thus fills row 0 and then
    // every row; a 2 by 1 source in a 3 by 3 result fills two rows and leaves the third "@na".
    for (std::int32_t i = 0; i < rows && i < r; ++i) {
        for (std::int32_t j = 0; j < columns && j < c; ++j)
            at(i, j) = table_element(context, source, i, j);
        // A one-column source repeats along the row; a wider one leaves the rest "@na".
        for (std::int32_t j = c; j < columns; ++j) at(i, j) = c == 1 ? at(i, c - 1) : na_value();
    }
    // A one-row source repeats down the result; a taller one leaves the rest "@na".
    for (std::int32_t i = r; i < rows; ++i)
        for (std::int32_t j = 0; j < columns; ++j) at(i, j) = r == 1 ? at(0, j) : na_value();
    deliver_result(node);
}

// ---- Range copies
// ---------------------------------------------------------------------------------

void copy_array_range(RunContext& context, CodeNode* node) {
    const bool index_node = node->opcode == OP_INDEX_OMITTED;
    ArrayValue* result = prepare_result(context, node, 1, 1);

    TaggedValue* cursor = &node->slots[1];
    TableRange source;
    if (!index_node && value_tag(*cursor) == kTagSymbol && value_payload(*cursor)) {
        // A sub-range node always carries its bounds after the reference.
        Symbol* symbol = value_pointer<Symbol>(*cursor);
        const int bounds = symbol->kind == kKwSeries ? 2 : 4;
        // A reference tagged as a symbol reads as a whole reference, so the cells are rebuilt with
        // the tag that announces bounds. Five cells hold the reference and at most four bounds;
        // the node's own slots are not changed.
        TaggedValue cells[5] = {make_tagged(kTagEmpty, symbol)};
        for (int i = 0; i < bounds; ++i) cells[1 + i] = cursor[1 + i];
        TaggedValue* p = cells;
        source = read_table_shape(context, p);
    } else {
        // For an index node this also moves the cursor past the source, onto the row and column
        // cells read below.
        source = read_table_shape(context, cursor);
    }

    if (index_node) {
        const TaggedValue row = cursor[0];
        const TaggedValue column = cursor[1];
        // A left-out index is a deferred cell; that dimension keeps its full extent.
        const bool row_given = value_tag(row) != kTagDeferred;
        const bool column_given = value_tag(column) != kTagDeferred;
        std::int64_t i = 0;
        if (source.kind == TableKind::series) {
            // A series has a single row, so the only row index accepted is 0.
            const bool row_bad = row_given && (!truncate_index(row, i) || i != 0);
            // The column is checked last because both checks write i, and the move below needs the
            // column's value. It counts in the series' own numbering, from first to last, not from
            // 0.
            const bool column_bad =
                column_given && (!truncate_index(column, i) || i < source.first || i > source.last);
            if (row_bad || column_bad) {
                std::snprintf(error_state.message_buffer, kMessageBufferSize,
                              "Invalid range for series \"%s\".", source.symbol->name);
                raise_error_text(error_state.message_buffer);
            }
            if (column_given) {
                // The move must come before first is overwritten. In a series from 5 to 9, index 7
                // moves the start by 2, and then both limits become 7.
                advance(source, i - source.first);
                source.first = source.last = static_cast<std::int32_t>(i);
                source.columns = 1;
            }
        } else {
            // Names the symbol in the error context, or else the one being evaluated. The text
            // without a name must end the call, since the format after it needs a name.
            auto invalid = [] {
                const char* name = symbol_name(builtin_globals.error_context_symbol);
                if (!name) name = symbol_name(builtin_globals.evaluating_symbol);
                if (!name) raise_error_text("Invalid array range");
                std::snprintf(error_state.message_buffer, kMessageBufferSize,
                              "Invalid range for array \"%s\".", name);
                raise_error_text(error_state.message_buffer);
            };
            if (row_given) {
                if (!truncate_index(row, i) || i < 0 || i >= source.rows) invalid();
                // Rows lie a stride apart, which can exceed the column count when the source is
                // part of a wider array: with a stride of 5, row 2 starts 10 elements on.
                advance(source, i * source.stride);
                source.rows = 1;
            }
            if (column_given) {
                if (!truncate_index(column, i) || i < 0 || i >= source.columns) invalid();
                // Only the start and the column count change; the stride stays, so going down the
                // rows still follows the chosen column.
                advance(source, i);
                source.columns = 1;
            }
        }
    }
    // The range is narrowed before this call, so copy_into demands only the selected part of the
    // source.
    copy_into(context, source, result);
    deliver_result(node);
}

// ---- xltranspose --------------------------------------------------------------------------------

void transpose_array(RunContext& context, CodeNode* node) {
    ArrayValue* result = prepare_result(context, node, 1, 1);
    TaggedValue* cursor = &node->slots[1];
    const TableRange source = read_table(context, cursor, !folding());
    // Row j of the result is column j of the source. A 2 by 3 source gives 3 by 2, and its element
    // (1, 2) lands in row 2, column 1, at 2 * 2 + 1 = 5. Positions past the source become "@na";
    // nothing is repeated.
    for (std::int32_t j = 0; j < result->rows; ++j) {
        for (std::int32_t i = 0; i < result->columns; ++i) {
            result->values[static_cast<std::int64_t>(j) * result->columns + i] =
                (i < source.rows && j < source.columns) ? table_element(context, source, i, j)
                                                        : na_value();
        }
    }
    deliver_result(node);
}

}  // namespace jov
