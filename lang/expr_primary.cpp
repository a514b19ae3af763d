// Primary expressions: numbers, strings, names of values, arrays and series
// with their subscripts and sub-ranges, the series position "$", attribute
// references, parentheses, array literals, state references and the keyword
// forms that talk to the run and to the spreadsheet.
#include <strings.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "lang/compiled_model.h"
#include "lang/declarations.h"
#include "lang/engine_interface.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/sheet_link.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

namespace {

// Carried in a symbol's state_word. parse_name sets it on a name it meets before the definition;
// while it is set, references record an entry for the symbol itself with add_influencing_event
// instead of collecting influences from its cells.
constexpr std::uint32_t kValueDefinedLater = kLinkDeclaredOnly;
// Set by parse_name on names used ahead of their definition, unless the model is in
// binary_cost_mode, and tested by operand_is_fault_tree.
constexpr std::int32_t kFaultTreeMark = 0x1;
// Tested in the flags of an array formula's value. array_shape turns it into
// ArrayShape::unchecked, which lets a constant subscript outside the value's extents pass without
// an error.
constexpr std::uint32_t kArrayFormulaCellPointers = 0x1;
// Longest application name parse_initiate accepts: 8189 characters pass and 8190 raise
// kErrIdentifierTooLong.
constexpr std::size_t kMaxApplicationName = 8189;
// Both the first capacity of an array literal's buffer and the step by which it grows: the 101st
// element takes it from 100 to 200.
constexpr int kLiteralGrowth = 100;

// The format must hold exactly one %s and nothing else to fill. The name is copied first because a
// string_view need not end in a NUL; a message longer than the buffer is cut off by snprintf.
[[noreturn]] void raise_with_name(const char* format, std::string_view name) {
    std::string n(name);
    char text[1200];
    std::snprintf(text, sizeof text, format, n.c_str());
    raise_error_text(text);
}

// Resets the whole operand before storing the value, so that no node or leaf of an earlier operand
// stays attached to the constant.
void set_constant(TaggedValue v) {
    expression_globals.expression_context.operand = Operand{};
    expression_globals.expression_context.operand.value = v;
}

// Unlike set_constant, this leaves the current operand alone, so it can build an implied argument
// while another operand is still in use.
Operand constant(TaggedValue v) {
    Operand op;
    op.value = v;
    return op;
}

// A record of a hidden Symbol that lives only in the compile pool.
Symbol* pool_symbol(CompiledModel& model, std::int32_t kind) {
    auto* s = static_cast<Symbol*>(expr_alloc(model, sizeof(Symbol)));
    s->kind = kind;
    return s;
}

// A hidden Symbol entered in the model's list with an empty name.
Symbol* hidden_symbol(CompiledModel& model, std::int32_t kind) {
    const std::string_view no_name("", 0);
    lookup_value_name(model, no_name, kNoCheck, false);
    return new_symbol(model, kind, no_name);
}

// A subscript value truncated to an int; false when it is no number in range.
bool subscript_index(TaggedValue v, std::int64_t* out) {
    // Truncation goes toward zero, so 2.9 gives 2 and -1.5 gives -1.
    double x = std::trunc(v);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. The test must come before the cast, because converting NaN or a double too
    // large for the integer type is undefined.
    if (!(x >= -2147483648.0 && x <= 2147483647.0)) return false;
    *out = static_cast<std::int64_t>(x);
    return true;
}

// Only the yes or no answer is wanted here; the reference that operand_array_reference writes is
// dropped.
bool whole_array_reference(CompiledModel& model, const Operand& op) {
    TaggedValue ref;
    return operand_array_reference(model, op, &ref, 1);
}

// Used for arguments that must be one value, such as those of halt, poke and the request forms.
// Call it while the operand is still as parsed, before a node adopts it.
void require_not_whole_array(CompiledModel& model, const Operand& op) {
    if (whole_array_reference(model, op)) raise_engine_error(kErrInvalidExpression);
}

// Steps from the keyword to "(" and leaves "(" current. Callers advance into the first argument
// themselves, except where apply_unary_operator does it for them.
void expect_left_paren() {
    next_token();
    expect_token(kOpLParen, kErrExpectedLeftParen);
}

// The sign of segment_count is ignored: 3 and -3 both give 5 cells, 1 gives 1 and 0 gives 0.
int series_cell_count(const Symbol* s) {
    int n = s->segment_count < 0 ? -s->segment_count : s->segment_count;
    return n > 0 ? 2 * n - 1 : 0;
}

// A result that depends on the series position changes from one position to the next, so the
// expression is marked as not cacheable. In series_mode the marks are left as they are, and in a
// boundary expression the use of "$" is an error.
void set_series_position_dependence() {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (ctx.modes.boundary_mode) raise_engine_error(kErrDollarInBoundary);
    if (!ctx.modes.series_mode) {
        ctx.cacheable = 0;
        ctx.series_position = 1;
    }
}

// Created on first use and then kept in the expression context, so the position references of one
// expression share a single symbol. The context must not keep it beyond the life of the pool it
// came from.
Symbol* position_symbol(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (!ctx.position_symbol) ctx.position_symbol = pool_symbol(model, kKindSeries);
    return ctx.position_symbol;
}

// Reads "$" "]" or "$" offset "]" after "[" with "$" current; the leaf is
// relative to the current series position.
void parse_relative_offset(CompiledModel& model, CodeLeaf* leaf) {
    ExpressionContext& ctx = expression_globals.expression_context;
    leaf->flags |= kLeafRelative;
    set_series_position_dependence();
    next_token();
    // A bare "[$]" means offset 0. Otherwise what follows "$" is parsed as an expression of its
    // own, so in "[$-1]" the "-1" is a unary minus applied to 1 and the leaf gets index -1.
    Operand offset = constant(0.0);
    if (current_token() != kOpRBracket) {
        parse_conditional(model);
        offset = ctx.operand;
    }
    expect_token(kOpRBracket, kErrExpectedRightBracket);
    next_token();
    apply_series_subscript(model, leaf, offset, true);
}

// "{" lo ".." hi "}" with "{" current.
struct RangeBounds {
    // The two leaf marks enclose the leaves that the high bound added, so a caller that needs only
    // the low bound can remove the others with discard_leaves.
    Operand lo, hi;
    CodeLeaf* before_hi = nullptr;  // last leaf before the high bound
    CodeLeaf* after_hi = nullptr;   // last leaf after it
};

// Returns with the token after "}" current. The order of the bounds is not checked here, because a
// bound with code has no value yet; callers compare the bounds that are constant.
RangeBounds parse_range(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    RangeBounds r;
    next_token();
    parse_conditional(model);
    r.lo = ctx.operand;
    if (current_token() != kOpRange) raise_engine_error(kErrInvalidRange);
    // Must be read before the high bound is parsed, while the last leaf is still the one that
    // precedes the high bound's own leaves.
    r.before_hi = ctx.last_leaf;
    next_token();
    parse_conditional(model);
    r.hi = ctx.operand;
    r.after_hi = ctx.last_leaf;
    if (current_token() != kOpRBrace) raise_engine_error(kErrInvalidRange);
    next_token();
    // Each bound has to give one number, so an array or series taken as a whole is refused.
    if (whole_array_reference(model, r.lo) || whole_array_reference(model, r.hi))
        raise_engine_error(kErrInvalidRange);
    return r;
}

// False has two meanings: the bound has code, or it is a constant that gives no int. A caller that
// treats them differently must also test has_code, as parse_array_reference does.
bool constant_bound(const Operand& op, std::int64_t* out) {
    return !op.has_code() && subscript_index(op.value, out);
}

// Stores a bound of a sub-range node: a constant in numeric form, code adopted.
void place_bound(CompiledModel& model, CodeNode* node, int slot, const Operand& bound) {
    if (bound.has_code()) {
        // A bound with code holds "not available" in its slot until it is computed. It also raises
        // children and countdown together, since the node has one more operand to wait for; a
        // constant bound raises neither.
        node->slots[slot] = not_available_value();
        adopt_operand(bound, node, slot);
        ++node->children;
        ++node->countdown;
    } else {
        node->slots[slot] = operand_number(model, bound.value);
    }
}

// A series that is still to be defined is recorded by its symbol. For one already defined, the
// influences of all its cells are collected, because the reference may reach any of them.
void series_influences(CompiledModel& model, Symbol* s) {
    if (s->state_word & kValueDefinedLater)
        add_influencing_event(model, s, 1);
    else
        collect_symbol_influences(model, s, series_cell_count(s));
}

// Takes the forms s[$...], s[e], s{lo..hi} and plain s, and returns with the token after the
// reference current. The leaf is made first, and its flags and index are then settled by the form
// found; the influences cover the whole series in every form.
void parse_series_reference(CompiledModel& model, Symbol* s) {
    ExpressionContext& ctx = expression_globals.expression_context;
    next_token();
    CodeLeaf* leaf = new_reference_leaf(model, s, 0);
    series_influences(model, s);
    // Both modes accept "{lo..hi}" and whole references, but only an array formula builds a
    // sub-range node; with ranges_allowed alone, a range shrinks to its low bound.
    const bool ranges = ctx.array_formula || ctx.modes.ranges_allowed;
    if (current_token() == kOpLBracket) {
        next_token();
        // The test must come before the general parse: parse_dollar would not read this "$" as the
        // start of a series subscript.
        if (current_token() == kTokenDollar) {
            parse_relative_offset(model, leaf);
            return;
        }
        parse_conditional(model);
        Operand sub = ctx.operand;
        expect_token(kOpRBracket, kErrExpectedRightBracket);
        next_token();
        apply_series_subscript(model, leaf, sub, false);
        return;
    }
    if (ranges && current_token() == kOpLBrace) {
        RangeBounds r = parse_range(model);
        std::int64_t lo = 0, hi = 0;
        bool lo_const = constant_bound(r.lo, &lo), hi_const = constant_bound(r.hi, &hi);
        if (!ctx.array_formula) {
            // Outside an array formula s{2..5} means s[2]. The high bound has been parsed already,
            // so its leaves are removed to keep the expression from depending on a value it does
            // not use.
            discard_leaves(model, r.before_hi, r.after_hi);
            apply_series_subscript(model, leaf, r.lo, false);
            return;
        }
        // Only constant bounds can be compared now: {5..2} raises here, while {n..2} with n in
        // code is left to the run. Equal bounds are valid and select one element.
        if (lo_const && hi_const && lo > hi) raise_engine_error(kErrInvalidRange);
        // The limits are tested only when the series has segments. Each constant bound is tested
        // by itself, so s{1..n} still has its 1 checked.
        if (s->segment_count != 0 && ((lo_const && (lo < s->low_bound() || lo > s->high_bound())) ||
                                      (hi_const && (hi < s->low_bound() || hi > s->high_bound()))))
            raise_engine_error(kErrInvalidRange);
        // The leaf names the series as a whole; the node reads the bounds.
        leaf->flags |= kLeafWhole;
        // Slot 0 is for the array result, slot 1 for the series, and slots 2 and 3 for the low and
        // high bounds.
        CodeNode* node = new_code_node(model, OP_SUBRANGE, 4);
        node->slots[0] = make_tagged(kTagArray, nullptr);
        node->slots[1] = make_tagged(kTagEmpty, s);
        Operand leaf_op;
        leaf_op.root = leaf;
        leaf_op.root_is_leaf = true;
        adopt_operand(leaf_op, node, 1);
        // Counts the series leaf; place_bound adds one for each bound with code. For s{1..n} with
        // n in code, both counters end at 2.
        node->children = 1;
        node->countdown = 1;
        place_bound(model, node, 2, r.lo);
        place_bound(model, node, 3, r.hi);
        size_array_node(model, node, 1, 1, 0);
        ctx.operand = node_operand(node);
        return;
    }
    if (ranges) {
        // Where ranges are accepted, a name without a subscript stands for the whole series and
        // not for the element at the current position.
        leaf->flags |= kLeafWhole;
        return;
    }
    // Here an unsubscripted name means element 0, not the current position, so the leaf does not
    // get kLeafRelative. The user is asked first unless the model is quiet.
    if (expression_globals.compiling_sequence_section || ctx.modes.boundary_mode) {
        if (!model.quiet) {
            std::string name(s->name_view());
            char text[400];
            std::snprintf(text, sizeof text,
                          "Unsubscripted array or series reference \"%s\" will refer to the first "
                          "element only.",
                          name.c_str());
            // Cancel ends the compile through the error path with no message text, as the user has
            // just seen the question.
            if (!ask_ok_cancel(text)) raise_error_text(static_cast<const char*>(nullptr));
        }
        leaf->index = 0;
        return;
    }
    // Elsewhere a plain s means s[$], so it takes the same marks as
    // set_series_position_dependence. The boundary test of that function is not needed, since
    // boundary mode returned above.
    leaf->flags |= kLeafRelative;
    leaf->index = 0;
    if (!ctx.modes.series_mode) {
        ctx.cacheable = 0;
        ctx.series_position = 1;
    }
}

// ---- Arrays ------------------------------------------------------------------------------------

struct ArrayShape {
    int rows = 0;
    int columns = 0;
    // While this is false the extents are unknown, and a constant subscript can be checked only
    // for being a number that is not negative.
    bool defined = false;
    // Stays null for an ordinary array, whose elements have cells of their own; array_element uses
    // this to tell the two kinds apart.
    ArrayValue* formula_value = nullptr;  // array formulas
    bool unchecked = false;               // an array formula whose value holds cell pointers
    // The number of cells to collect influences from, not always the number of elements: a 3 by 4
    // array has 12, an array formula of that size has 1.
    int cell_count = 0;
};

// Brings ordinary arrays and array formulas to one form, so that the parsing code needs few tests
// of the kind. The value pointer is borrowed from the symbol's cell.
ArrayShape array_shape(const Symbol* s) {
    ArrayShape shape;
    if (s->kind == kSymbolArrayFormula) {
        ValueCell* cell = symbol_cell(s, 0);
        // An array formula takes its extents from its value, so cell 0 must already hold an array.
        // If it does not, nothing can be said about its shape and the reference is an error.
        if (!cell || value_tag(cell->value) != kTagArray || !value_payload(cell->value))
            raise_engine_error(kErrArrayReferenceInvalid);
        shape.formula_value = value_pointer<ArrayValue>(cell->value);
        shape.rows = shape.formula_value->rows;
        shape.columns = shape.formula_value->columns;
        shape.defined = true;
        shape.unchecked = (shape.formula_value->flags & kArrayFormulaCellPointers) != 0;
        shape.cell_count = 1;
    } else {
        shape.rows = s->rows;
        shape.columns = s->columns;
        shape.defined = s->element_count != 0;
        shape.cell_count = s->element_count;
    }
    return shape;
}

// The order of the tests matters: an array still to be defined has no extents either, but it is a
// valid reference and must not reach the error.
void whole_array_influences(CompiledModel& model, Symbol* s, const ArrayShape& shape) {
    if (s->state_word & kValueDefinedLater)
        add_influencing_event(model, s, 1);
    else if (!shape.defined)
        raise_engine_error(kErrArrayReferenceInvalid);
    else
        collect_symbol_influences(model, s, shape.cell_count);
}

// The element access a[row][column] with both subscripts parsed.
void array_element(CompiledModel& model, Symbol* s, const ArrayShape& shape, Operand row,
                   Operand column) {
    ExpressionContext& ctx = expression_globals.expression_context;
    // A subscript that holds an array counts as not constant even without code, since it names no
    // single element. It goes to make_ternary_node like a computed one.
    const bool row_constant = !row.has_code() && value_tag(row.value) != kTagArray;
    const bool column_constant = !column.has_code() && value_tag(column.value) != kTagArray;
    const bool constant_subscripts = row_constant && column_constant;
    std::int64_t r = 0, c = 0;
    bool in_range = true;
    if (constant_subscripts) {
        bool ok = subscript_index(operand_number(model, row.value), &r) &&
                  subscript_index(operand_number(model, column.value), &c);
        // With 3 columns, column 2 passes and column 3 does not. When the shape is not known the
        // upper limits are skipped.
        in_range =
            ok && r >= 0 && c >= 0 && (!shape.defined || (r < shape.rows && c < shape.columns));
        // Two cases may go out of range without an error: an array formula marked unchecked, and
        // program code in a branch that a constant condition rules out. So @if(0, a[9], 1)
        // compiles even if a has only 3 columns.
        if (!in_range && !shape.unchecked &&
            !(expression_globals.compiling_program && in_dead_branch()))
            raise_engine_error(kErrSubscriptOutOfRange);
        // The node must use the same truncated subscripts that were checked here, so a[1.7] is
        // stored as a[1].
        row = constant(static_cast<double>(r));
        column = constant(static_cast<double>(c));
    }

    if (s->state_word & kValueDefinedLater) add_influencing_event(model, s, 1);
    // With a computed subscript any element may be read, so the influences of all cells are
    // collected. If the array has no cells yet, an entry is added with -1 in place of the row and
    // the column.
    if (!constant_subscripts) {
        if (shape.defined)
            collect_symbol_influences(model, s, shape.cell_count);
        else
            add_array_element_entry(model, -1, -1);
    } else if (!shape.defined) {
        add_array_element_entry(model, static_cast<int>(r), static_cast<int>(c));
    } else {
        // Elements are stored row by row: with 4 columns, a[2][1] is at position 2 * 4 + 1 = 9.
        // The 64-bit product cannot overflow with subscripts that fit an int.
        const std::int64_t position = r * shape.columns + c;
        if (shape.formula_value) {
            const std::int64_t count = std::int64_t{shape.rows} * shape.columns;
            // Only a formula folded to a constant holds its elements now; a computed one
            // holds a result buffer that the run fills.
            const ValueCell* formula = symbol_cell(s, 0);
            const bool constant_formula = !formula->code && (formula->flags & kCellValid);
            if (constant_formula && in_range && position >= 0 && position < count) {
                TaggedValue element = shape.formula_value->values[position];
                // The element is folded only when the program is being compiled and it is a plain
                // number. Returning here avoids both the leaf and the node, so the reference
                // becomes an ordinary constant.
                if (expression_globals.compiling_program && !is_tagged(element)) {
                    set_constant(element);
                    return;
                }
            }
            // The whole formula lives in cell 0, so the influences of that cell hold for whichever
            // element is read.
            collect_cell_influences(model, symbol_cell(s, 0));
        } else {
            ValueCell* element = nullptr;
            if (in_range && position >= 0 && position < shape.cell_count)
                element = symbol_cell(s, static_cast<int>(position));
            // An array that stores cell pointers may have no cell at a valid position. Such an
            // element reads as 0 and becomes a constant.
            if (in_range && !element && (s->value_flags & kValueCellPointers)) {
                set_constant(0.0);
                return;
            }
            // Three conditions protect the fold: the cell must be valid, must have no code that
            // could change its value, and must hold a plain number. Otherwise the element is read
            // through the node below.
            if (element && expression_globals.compiling_program && (element->flags & kCellValid) &&
                !element->code && !is_tagged(element->value)) {
                set_constant(element->value);
                return;
            }
            collect_cell_influences(model, element);
        }
    }

    // The element access is an @index node, whose operands are table, column, row.
    new_reference_leaf(model, s, 0);
    Operand a = ctx.operand;
    // make_ternary_node takes its third operand from the context, so the row is put there after
    // the table operand has been saved. Setting it earlier would lose the row, since
    // new_reference_leaf replaces the current operand.
    ctx.operand = row;
    make_ternary_node(model, a, column, OP_INDEX, nullptr, nullptr, 1);
    CodeNode* node = ctx.operand.node();
    // The node that comes back may be an OP_ARRAY_CALL, which keeps the table's symbol in slot 4;
    // slot 0 is correct only for the plain element access.
    if (node->opcode == OP_ARRAY_CALL)
        node->slots[4] = make_tagged(kTagSymbol, s);
    else
        node->slots[0] = make_tagged(kTagSymbol, s);
}

// One "[" e "]" subscript with "[" current.
Operand parse_array_subscript(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    next_token();
    // Tells parse_dollar that this "$" opens the subscript and means the series position.
    // parse_dollar clears the mark when it uses it, so a second "$" in the same subscript is read
    // by the ordinary rules.
    if (current_token() == kTokenDollar) ctx.subscript_dollar = 1;
    parse_conditional(model);
    ctx.subscript_dollar = 0;
    expect_token(kOpRBracket, kErrExpectedRightBracket);
    next_token();
    return ctx.operand;
}

// Takes a[c], a[r][c], a{rows}, a{rows}{columns} and plain a. The shape is read before any
// subscript is parsed, so an array formula without a value raises first. Each path returns with
// the token after the reference current.
void parse_array_reference(CompiledModel& model, Symbol* s) {
    ExpressionContext& ctx = expression_globals.expression_context;
    ArrayShape shape = array_shape(s);
    next_token();
    if (current_token() == kOpLBracket) {
        Operand first = parse_array_subscript(model);
        if (current_token() == kOpLBracket) {
            Operand second = parse_array_subscript(model);
            array_element(model, s, shape, first, second);
        } else {
            // A single subscript is the column in row 0, so a[3] is a[0][3].
            array_element(model, s, shape, constant(0.0), first);
        }
        return;
    }
    const bool ranges = ctx.array_formula || ctx.modes.ranges_allowed;
    if (ranges && current_token() == kOpLBrace) {
        RangeBounds rows = parse_range(model);
        RangeBounds columns;
        bool column_range = false;
        if (current_token() == kOpLBrace) {
            columns = parse_range(model);
            column_range = true;
        } else {
            // A single range selects rows, and the column is then 0: a{1..3} is the same as
            // a{1..3}{0..0}.
            columns.lo = constant(0.0);
            columns.hi = constant(0.0);
        }
        if (!ctx.array_formula) {
            // The column range is removed first. If the low column bound added no leaf,
            // columns.before_hi is the same leaf as rows.after_hi, and the next call would already
            // have removed it.
            if (column_range) discard_leaves(model, columns.before_hi, columns.after_hi);
            discard_leaves(model, rows.before_hi, rows.after_hi);
            array_element(model, s, shape, rows.lo, columns.lo);
            return;
        }
        // The order matters twice: entries 0 and 1 are checked against the rows and 2 and 3
        // against the columns, and entry i is stored in node slot 2 + i.
        const Operand* bounds[4] = {&rows.lo, &rows.hi, &columns.lo, &columns.hi};
        std::int64_t v[4] = {0, 0, 0, 0};
        bool known[4];
        for (int i = 0; i < 4; ++i) {
            known[i] = constant_bound(*bounds[i], &v[i]);
            // Separates a constant that cannot be a subscript, which is an error now, from a bound
            // with code, which is checked no further here.
            if (!known[i] && !bounds[i]->has_code()) raise_engine_error(kErrInvalidRange);
            int count = i < 2 ? shape.rows : shape.columns;
            // With 4 rows, bound 3 is valid and 4 is not. A count of 0 means the extents are not
            // known, and then only negative bounds are refused.
            if (known[i] && (v[i] < 0 || (count > 0 && v[i] >= count)))
                raise_engine_error(kErrInvalidRange);
        }
        if ((known[0] && known[1] && v[0] > v[1]) || (known[2] && known[3] && v[2] > v[3]))
            raise_engine_error(kErrInvalidRange);
        // Must succeed before the leaf and the node are built, since it raises for an array that
        // has no extents and is not marked as defined later.
        whole_array_influences(model, s, shape);
        CodeLeaf* leaf = new_reference_leaf(model, s, 0);
        Operand leaf_op;
        leaf_op.root = leaf;
        leaf_op.root_is_leaf = true;
        CodeNode* node = new_code_node(model, OP_SUBRANGE, 6);
        node->slots[0] = make_tagged(kTagArray, nullptr);
        node->slots[1] = make_tagged(kTagEmpty, s);
        adopt_operand(leaf_op, node, 1);
        node->children = 1;
        node->countdown = 1;
        // The six slots are the result, the array and the four bounds. Both counters start at 1
        // for the array leaf, and each bound with code adds one, up to 5.
        for (int i = 0; i < 4; ++i) place_bound(model, node, 2 + i, *bounds[i]);
        size_array_node(model, node, 1, 1, 0);
        ctx.operand = node_operand(node);
        return;
    }
    if (ranges) {
        whole_array_influences(model, s, shape);
        CodeLeaf* leaf = new_reference_leaf(model, s, 0);
        leaf->flags |= kLeafWhole;
        return;
    }
    // Unlike a series, an array has no current position to fall back on, so a plain name outside
    // the range modes means a[0][0] whatever the mode.
    if (!model.quiet) {
        std::string name(s->name_view());
        char text[400];
        std::snprintf(
            text, sizeof text,
            "Unsubscripted array or series reference \"%s\" will refer to the first element only.",
            name.c_str());
        if (!ask_ok_cancel(text)) raise_error_text(static_cast<const char*>(nullptr));
    }
    array_element(model, s, shape, constant(0.0), constant(0.0));
}

// ---- Names --------------------------------------------------------------------------------------

void parse_user_call(CompiledModel& model) {
    // The engine compiles the call when it can; only when it answers false is the current token's
    // text turned into the library name for the message.
    if (compiler_engine().compile_user_call(model)) return;
    std::string file(scanner_globals.the_scanner.current.view());
    file += ".dll";
    raise_with_name("User function library \"%s\" not found", file);
}

// Decides between a call, a value, an array and a series by the token after the name and the kind
// of the symbol. The name must stay the current token until the chosen branch moves on, because
// both the lookup and the error text read it.
[[gnu::always_inline]] inline void parse_name(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    // An operator after the name is told without reading it; a call, a subscript or any other
    // token is read as the look-ahead.
    int after = scan_peek_operator(scanner_globals.the_scanner);
    if (after == kNoToken || after == kOpLParen || after == kOpDot || after == kOpLBracket)
        after = peek_token();
    if (after == kOpLParen || after == kOpDot) {
        parse_user_call(model);
        return;
    }
    // The lookup is allowed to fail, since an unknown name is not always an error; the block below
    // settles what it means.
    Symbol* s = lookup_value(model, kNoCheck, true);
    if (!s) {
        // The name is still the current token.
        const std::string_view name = scanner_globals.the_scanner.current.view();
        // In the program, but not in its sequence section, a name may be used before it is
        // defined. The next token decides the kind: x[2] creates a series and x + 1 creates a
        // plain value.
        if (expression_globals.compiling_program &&
            !expression_globals.compiling_sequence_section) {
            s = new_symbol(model, after == kOpLBracket ? kKindSeries : kKindValue, name);
            s->state_word |= kValueDefinedLater;
            model.link_states_used = true;
            if (!model.binary_cost_mode) s->fault_tree_marks |= kFaultTreeMark;
        } else {
            // The engine's text for this error serves as the format, so it has to contain the
            // place for the name.
            raise_with_name(engine_error_text(kErrValueNotFound), name);
        }
    }
    // Set while an array literal's elements are parsed, for example. It applies to names just
    // created too, as these are never of the constant kind.
    if (ctx.modes.const_required && s->kind != kKindConst) raise_engine_error(kErrConstantRequired);
    switch (s->kind) {
    case kKindConst: {
        // A constant is replaced by its value, so no leaf or influence is recorded. One without a
        // cell reads as 0.
        ValueCell* cell = symbol_cell(s, 0);
        TaggedValue v = cell ? cell->value : 0.0;
        // The text stays the constant's: the operand must never release it.
        if (value_tag(v) == kTagPoolString) v = make_tagged(kTagString, value_payload(v));
        set_constant(v);
        next_token();
        return;
    }
    case kKindArray:
    case kSymbolArrayFormula:
        parse_array_reference(model, s);
        return;
    case kKindSeries:
        parse_series_reference(model, s);
        return;
    default:
        new_reference_leaf(model, s, 0);
        // A value still to be defined is recorded by symbol. The middle case is a direct path for
        // a value with one cell and no influence list of its own; other values take the general
        // collection.
        if (s->state_word & kValueDefinedLater)
            add_influencing_event(model, s, 1);
        else if (!s->influence_list && s->cell_count == 1)
            collect_single_cell_influences(model, s);
        else
            collect_value_influences(model, s);
        next_token();
        return;
    }
}

// ---- "$" and "["
// ---------------------------------------------------------------------------------

void parse_dollar(CompiledModel& model) {
    // "$" has three meanings, tried in this order: the series position at the start of an array
    // subscript, an attribute when a number follows, and otherwise the value a utility expression
    // is applied to.
    ExpressionContext& ctx = expression_globals.expression_context;
    if (ctx.subscript_dollar) {
        // Cleared before anything else is parsed, so that the mark serves this one "$" only.
        ctx.subscript_dollar = 0;
        CodeLeaf* leaf = new_reference_leaf(model, position_symbol(model), 0);
        leaf->flags |= kLeafRelative;
        set_series_position_dependence();
        next_token();
        return;
    }
    if (peek_token() == kTokenNumber) {
        if (!ctx.modes.objective_mode)
            raise_error_text("\"$n\" valid only in objective or constraint functions");
        next_token();
        int n = scan_token_integer(scanner_globals.the_scanner);
        // The count itself is a valid number: with 3 attributes, $0 to $3 are accepted and $4
        // raises.
        if (n < 0 || n > expression_globals.expression_model_marks.attribute_count)
            raise_engine_error(kErrInvalidAttributeNumber);
        // Attributes are numbered from 1 in the source and from 0 in the leaf, so $1 gives index 0
        // and $3 gives index 2. $0 gives index -1 and is also recorded in dollar_zero.
        new_reference_leaf(model, nullptr, n - 1);
        expression_globals.expression_model_marks.dollar_zero = n == 0 ? 1 : 0;
        ctx.cacheable = 0;
        next_token();
        return;
    }
    if (!ctx.modes.utility_mode) {
        // In series_mode a "$" that opens a subscript was handled before this point, so one that
        // arrives here stands in the wrong place; the message says so.
        if (ctx.modes.series_mode) raise_error_text("\"$\" must appear at beginning of subscript");
        raise_error_text("\"$\" valid only in utility expressions");
    }
    new_reference_leaf(model, nullptr, 0);
    ctx.cacheable = 0;
    next_token();
}

// "[$...]" without a series name in front refers to the position itself, through the shared
// position symbol. parse_relative_offset expects "$" to be current, hence the check before the
// leaf is made.
void parse_position_bracket(CompiledModel& model) {
    next_token();
    if (current_token() != kTokenDollar) raise_error_text("Expected \"$\"");
    CodeLeaf* leaf = new_reference_leaf(model, position_symbol(model), 0);
    parse_relative_offset(model, leaf);
}

// ---- Array literal ------------------------------------------------------------------------------

void parse_array_literal(CompiledModel& model) {
    // Elements are collected in a buffer that grows, because the size is known only at "}", and
    // are then copied to a block of the exact size. For {1,2;3,4} this gives rows 2, columns 2 and
    // the values in the order 1, 2, 3, 4.
    ExpressionContext& ctx = expression_globals.expression_context;
    if (!ctx.array_formula) raise_engine_error(kErrInvalidExpression);
    next_token();
    int capacity = kLiteralGrowth;
    auto* elements = static_cast<TaggedValue*>(expr_alloc(model, capacity * sizeof(TaggedValue)));
    // columns stays -1 until the first row ends and sets the width for the rest.
    int count = 0, rows = 0, columns = -1, in_row = 0;
    for (;;) {
        TaggedValue element;
        int token = current_token();
        // A separator where an element is due means an empty element: {1,,3} has three elements
        // with the middle one empty, and {} is a 1 by 1 array with one empty element. The token is
        // not consumed here, as the code below needs it.
        if (token == kOpComma || token == kOpSemicolon || token == kOpRBrace) {
            element = make_tagged(kTagEmpty, nullptr);
        } else {
            const int saved = ctx.modes.const_required;
            // Makes parse_name refuse any name that is not a constant. The old setting is put back
            // after each element, so that the surrounding expression keeps its own rule.
            ctx.modes.const_required = 1;
            parse_conditional(model);
            ctx.modes.const_required = saved;
            // Needed besides the mode, which only checks names: an element can also get code from
            // something that is not a name.
            if (ctx.operand.has_code()) raise_engine_error(kErrConstantRequired);
            element = ctx.operand.value;
        }
        if (count == capacity) {
            capacity += kLiteralGrowth;
            if (!pool_realloc(model.compile_pool, elements,
                              static_cast<std::uint32_t>(capacity * sizeof(TaggedValue))))
                raise_engine_error(kErrInsufficientMemory);
        }
        elements[count++] = element;
        ++in_row;
        token = current_token();
        if (token == kOpComma) {
            next_token();
            continue;
        }
        if (token == kOpSemicolon || token == kOpRBrace) {
            // The first row fixes the width. {1,2;3} raises at "}" because the second row has 1
            // element and not 2.
            if (columns < 0)
                columns = in_row;
            else if (in_row != columns)
                raise_engine_error(kErrRowLengthsDiffer);
            ++rows;
            in_row = 0;
            // Done before the loop is left, so the token after "}" is current on return.
            next_token();
            if (token == kOpRBrace) break;
            continue;
        }
        raise_engine_error(kErrExpectedRightBrace);
    }
    auto* block = static_cast<ArrayValue*>(expr_alloc(model, array_value_bytes(count)));
    block->flags = 0;
    block->rows = rows;
    block->columns = columns;
    std::memcpy(block->values, elements, count * sizeof(TaggedValue));
    expr_free(model, elements);
    set_constant(make_tagged(kTagArray, block));
}

// ---- State references ---------------------------------------------------------------------------

Event* parse_event_argument(CompiledModel& model) {
    // Returns with the event's name still the current token; callers advance past it. The event
    // must exist, so the result is used without a null test.
    expect_left_paren();
    next_token();
    return lookup_event(model, kMustExist);
}

void parse_prob(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    // Form: event "." state in parentheses. The probability becomes a hidden symbol that knows its
    // event and state, and the expression gets a leaf for that symbol.
    if (ctx.modes.no_event_dependence) raise_engine_error(kErrExpressionDependsOnEvents);
    if (!ctx.modes.prob_allowed)
        raise_error_text("Valid only in \"receive\" or \"pay\" expressions");
    Event* event = parse_event_argument(model);
    // Checked before the state name is read, since only a chance event has probabilities for its
    // states.
    if (event->kind != kEventChance) raise_engine_error(kErrExpectedChanceEvent);
    next_token();
    expect_token(kOpDot, kErrExpectedPeriod);
    next_token();
    parse_state_name(model, *event, false);
    expect_token(kOpRParen, kErrExpectedRightParen);
    Symbol* prob = hidden_symbol(model, kKindProb);
    prob->owning_event = event;
    // For this kind of symbol element_count holds the state number, not a count. It must be read
    // after parse_state_name, and before anything else changes the event's current_state.
    prob->element_count = event->current_state;
    if (event->flags & kEventActive)
        raise_engine_error(event->current_group ? kErrEventAlreadyActive : kErrEventAlreadySet);
    // A probability varies with whatever its event depends on. Each event in that list is
    // therefore linked to the new symbol and also added to the influences of this expression.
    for (InfluenceLink* l = event->influence_list; l; l = l->next_of_symbol) {
        add_influence(model, l->event, prob);
        add_influencing_event(model, l->event, 0);
    }
    compiler_engine().add_prob_scope(model, prob, event);
    ctx.cacheable = 0;
    new_reference_leaf(model, prob, 0);
    next_token();
}

void parse_state_reference(CompiledModel& model, std::int32_t kind) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (ctx.modes.no_event_dependence) raise_engine_error(kErrExpressionDependsOnEvents);
    Event* event = parse_event_argument(model);
    next_token();
    expect_token(kOpRParen, kErrExpectedRightParen);
    add_influencing_event(model, event, 0);
    Symbol* holder = nullptr;
    // One hidden symbol serves all references of the same kind to an event, so it is looked for
    // among the event's dependants first. The kind is compared because state and statename use
    // separate symbols.
    for (InfluenceLink* l = event->dependants; l; l = l->next_of_event)
        if (l->symbol && l->symbol->kind == kind) {
            holder = l->symbol;
            break;
        }
    if (!holder) {
        holder = hidden_symbol(model, kind);
        holder->owning_event = event;
        // Links the new symbol to its event, which is where the search above looks on the next
        // reference.
        add_influence(model, event, holder);
    }
    new_reference_leaf(model, holder, 0);
    next_token();
}

// ---- derivative and halt ------------------------------------------------------------------------

void parse_derivative(CompiledModel& model) {
    // The first argument is the value to differentiate and the optional second one names a
    // probability value. The first goes into the node twice, as a symbol in slot 0 and as a leaf
    // in slot 2.
    ExpressionContext& ctx = expression_globals.expression_context;
    expect_left_paren();
    next_token();
    Symbol* value = lookup_value(model, kMustExist, true);
    if (value->kind != kKindValue) raise_engine_error(kErrExpectedValueName);
    // The differentiated value must be marked kValueProb and have exactly one cell; the second
    // argument needs the mark but may be a series or an array.
    if (!(value->value_flags & kValueProb) || value->cell_count != 1)
        raise_error_text("Incorrect value type for this operation");
    next_token();
    Symbol* prob = nullptr;
    if (current_token() == kOpComma) {
        next_token();
        prob = lookup_value(model, kMustExist, true);
        if (prob->kind != kKindValue && prob->kind != kKindSeries && prob->kind != kKindArray &&
            prob->kind != kSymbolArrayFormula)
            raise_engine_error(kErrExpectedValueName);
        if (!(prob->value_flags & kValueProb)) raise_error_text("Expected probability value");
        next_token();
    }
    expect_token(kOpRParen, kErrExpectedRightParen);
    CodeLeaf* leaf = new_reference_leaf(model, value, 0);
    if (value->state_word & kValueDefinedLater)
        add_influencing_event(model, value, 1);
    else
        collect_value_influences(model, value);
    CodeNode* node = new_code_node(model, OP_DERIVATIVE, 3);
    node->slots[0] = make_tagged(kTagSymbol, value);
    // 0.0 in this slot means that no second argument was given.
    node->slots[1] = prob ? make_tagged(kTagSymbol, prob) : 0.0;
    Operand leaf_op;
    leaf_op.root = leaf;
    leaf_op.root_is_leaf = true;
    adopt_operand(leaf_op, node, 2);
    // Only the leaf in slot 2 counts as a child; slots 0 and 1 hold symbols, not operands to wait
    // for.
    node->children = 1;
    node->countdown = 1;
    ctx.operand = node_operand(node);
    next_token();
}

void parse_halt(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (!ctx.modes.objective_mode)
        raise_error_text("\"halt\" valid only in objective or constraint functions");
    expect_left_paren();
    // A leaf without a symbol, like the one a bare "$" gives, becomes operand 0. It ensures that
    // the node has a child even when the arguments are constants, as in halt(5).
    new_reference_leaf(model, nullptr, 0);
    Operand trigger = ctx.operand;
    next_token();
    parse_conditional(model);
    Operand value = ctx.operand;
    require_not_whole_array(model, value);
    Operand certain;
    bool two = false;
    if (current_token() == kOpComma) {
        next_token();
        parse_conditional(model);
        certain = ctx.operand;
        require_not_whole_array(model, certain);
        two = true;
    }
    expect_token(kOpRParen, kErrExpectedRightParen);
    CodeNode* node = new_code_node(model, two ? OP_HALT_CE : OP_HALT, two ? 3 : 2);
    adopt_operand(trigger, node, 0);
    node->children = 1;
    const Operand* args[2] = {&value, &certain};
    // Slot 1 takes the first argument and slot 2 the optional second one. Only arguments with code
    // are counted: halt(5) has 1 child, and halt(x, y) with both in code has 3.
    for (int i = 0; i < (two ? 2 : 1); ++i) {
        if (args[i]->has_code()) {
            adopt_operand(*args[i], node, 1 + i);
            ++node->children;
        } else {
            node->slots[1 + i] = operand_number(model, args[i]->value);
        }
    }
    // Set after the loop, once the number of children is final.
    node->countdown = node->children;
    ctx.cacheable = 0;
    expression_globals.expression_model_marks.halt_used = 1;
    ctx.operand = node_operand(node);
    next_token();
}

// ---- Spreadsheet conversation ---------------------------------------------------------------

void parse_poke(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    // A sequence section is let through even where events may not be referenced.
    if (ctx.modes.no_event_dependence && !expression_globals.compiling_sequence_section)
        raise_error_text("\"poke\" not valid in this context");
    expect_left_paren();
    next_token();
    parse_conditional(model);
    Operand channel = ctx.operand;
    require_not_whole_array(model, channel);
    // The last leaf is noted after each argument, because make_ternary_node needs to know where
    // the leaves of the first two operands end. The third argument is simply left as the current
    // operand.
    CodeLeaf* channel_last = ctx.last_leaf;
    expect_token(kOpComma, kErrExpectedComma);
    next_token();
    parse_conditional(model);
    Operand item = ctx.operand;
    require_not_whole_array(model, item);
    CodeLeaf* item_last = ctx.last_leaf;
    expect_token(kOpComma, kErrExpectedComma);
    next_token();
    parse_conditional(model);
    require_not_whole_array(model, ctx.operand);
    expect_token(kOpRParen, kErrExpectedRightParen);
    make_ternary_node(model, channel, item, OP_POKE, channel_last, item_last, 1);
    // Only a result that still has code is marked volatile and recorded in poke_used; one that
    // became a constant has nothing left to run.
    if (ctx.operand.has_code()) {
        mark_volatile();
        expression_globals.expression_model_marks.poke_used = 1;
    }
    next_token();
}

void parse_display(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    expect_left_paren();
    // The leaf without a symbol gives the node an operand with code, so a display of constants is
    // still carried out during the run.
    new_reference_leaf(model, nullptr, 0);
    Operand trigger = ctx.operand;
    CodeLeaf* trigger_last = ctx.last_leaf;
    next_token();
    parse_conditional(model);
    Operand a = ctx.operand;
    CodeLeaf* a_last = ctx.last_leaf;
    if (current_token() == kOpComma) {
        next_token();
        parse_conditional(model);
    } else {
        // An omitted second argument is passed as "not available", so the node has the same three
        // operands in both forms.
        ctx.operand = constant(not_available_value());
    }
    expect_token(kOpRParen, kErrExpectedRightParen);
    make_ternary_node(model, trigger, a, OP_DISPLAY, trigger_last, a_last, 1);
    mark_volatile();
    next_token();
}

void parse_request(CompiledModel& model, std::int32_t code) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (code == OP_REQUEST_MULTIPLE && !ctx.modes.functions_allowed)
        raise_error_text("Function invalid in this context");
    expect_left_paren();
    next_token();
    // Holds the place of operand 0, which is filled below with a leaf for the request symbol if
    // the node has to run.
    Operand zero = constant(0.0);
    CodeLeaf* zero_last = ctx.last_leaf;
    parse_conditional(model);
    Operand channel = ctx.operand;
    CodeLeaf* channel_last = ctx.last_leaf;
    expect_token(kOpComma, kErrExpectedComma);
    next_token();
    parse_conditional(model);
    require_not_whole_array(model, ctx.operand);
    expect_token(kOpRParen, kErrExpectedRightParen);
    make_ternary_node(model, zero, channel, code, zero_last, channel_last,
                      ctx.modes.const_required);
    if (ctx.operand.has_code()) {
        // Where a constant is required, a result that still has code means that the request could
        // not be settled during the compile.
        if (ctx.modes.const_required) raise_engine_error(kErrConstantRequired);
        // The node must be fetched now, because new_reference_leaf replaces the current operand;
        // the operand is pointed back at the node below.
        CodeNode* node = ctx.operand.node();
        // The expressions that share these marks use one hidden request symbol, created when first
        // needed.
        if (!expression_globals.expression_model_marks.request_symbol)
            expression_globals.expression_model_marks.request_symbol =
                hidden_symbol(model, kKindRequest);
        new_reference_leaf(model, expression_globals.expression_model_marks.request_symbol, 0);
        adopt_operand(ctx.operand, node, 0);
        // The placeholder was a constant and not counted, so both counters go up by one when the
        // leaf takes its slot.
        ++node->children;
        ++node->countdown;
        ctx.operand = node_operand(node);
        mark_volatile();
    }
    next_token();
}

void parse_load_multiple(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (!ctx.modes.functions_allowed) raise_error_text("Function invalid in this context");
    expect_left_paren();
    next_token();
    parse_conditional(model);
    require_not_whole_array(model, ctx.operand);
    expect_token(kOpRParen, kErrExpectedRightParen);
    // An argument without code passes through unchanged and no node is made.
    if (ctx.operand.has_code()) {
        CodeNode* node = new_code_node(model, OP_LOAD_MULTIPLE, 2);
        adopt_operand(ctx.operand, node, 0);
        node->children = 1;
        node->countdown = 1;
        ctx.operand = node_operand(node);
    }
    next_token();
}

// The text of a string constant, or of the string a value holds.
std::string string_argument(CompiledModel& model) {
    if (current_token() == kTokenString)
        return std::string(scanner_globals.the_scanner.current.view());
    if (current_token() != kTokenName) raise_engine_error(kErrExpectedString);
    Symbol* s = lookup_value(model, kMustExist, true);
    // The text is needed during the compile, so a value that varies with events cannot supply it.
    if (s->value_flags & kValueHasInfluences) raise_engine_error(kErrStringDependsOnEvents);
    ValueCell* cell = symbol_cell(s, 0);
    if (!cell) raise_engine_error(kErrExpectedString);
    TaggedValue v = cell->value;
    // A cell that is not valid has no usable value yet. It is evaluated at once if the engine can
    // do that now; otherwise the argument is refused.
    if (!(cell->flags & kCellValid)) {
        if (!compiler_engine().can_evaluate(nullptr)) raise_engine_error(kErrExpectedString);
        v = compiler_engine().evaluate_value(nullptr, cell);
    }
    if (!is_string_value(v)) raise_engine_error(kErrExpectedString);
    // Returns a copy, so the text stays usable after the caller moves to the next token. The
    // argument is still the current token on return.
    return std::string(string_text(v));
}

void parse_initiate(CompiledModel& model) {
    // The conversation is opened while the call is compiled, not when the run reaches it, and the
    // expression keeps only the resulting channel.
    if (expression_globals.compiling_sequence_section)
        raise_error_text("Function may not be coded in sequence section");
    expect_left_paren();
    next_token();
    std::string application = string_argument(model);
    if (application.empty()) raise_engine_error(kErrNullString);
    if (application.size() > kMaxApplicationName) raise_engine_error(kErrIdentifierTooLong);
    next_token();
    expect_token(kOpComma, kErrExpectedComma);
    next_token();
    std::string topic = string_argument(model);
    if (topic.empty()) raise_engine_error(kErrNullString);
    next_token();
    expect_token(kOpRParen, kErrExpectedRightParen);
    // The comparison ignores case, so "Excel" and "EXCEL" select the same flag.
    const int flags = strcasecmp(application.c_str(), "EXCEL") == 0 ? 2 : 0;
    std::uint64_t channel = sheet_link_open(flags, application.c_str(), topic.c_str(),
                                            topic.c_str(), compiler_engine().link_context(model));
    // The 64 bits of the channel are kept as they are and not converted to a number, since a
    // conversion to double could change them.
    set_constant(value_from_bits(channel));
    next_token();
}

// ---- Operator forms -------------------------------------------------------------------------

// "(" e ")" with the keyword current.
void parse_unary_form(CompiledModel& model, std::int32_t code) {
    expect_left_paren();
    // No next_token comes before this call: apply_unary_operator steps past the current "("
    // itself, just as it steps past "-" in parse_primary.
    apply_unary_operator(model, parse_conditional, code);
    expect_token(kOpRParen, kErrExpectedRightParen);
    next_token();
}

// "(" e "," e { "," e } ")" with the binary step applied pairwise.
void parse_binary_form(CompiledModel& model, std::int32_t code, bool repeat) {
    ExpressionContext& ctx = expression_globals.expression_context;
    expect_left_paren();
    next_token();
    parse_conditional(model);
    expect_token(kOpComma, kErrExpectedComma);
    // Works from left to right: max(a, b, c) combines a with b and then that result with c.
    // Without repeat the loop ends after one pair, and a third argument fails at the check for
    // ")".
    do {
        Operand left = ctx.operand;
        CodeLeaf* left_last = ctx.last_leaf;
        next_token();
        parse_conditional(model);
        binary_step(model, left, left_last, code);
    } while (repeat && current_token() == kOpComma);
    expect_token(kOpRParen, kErrExpectedRightParen);
    next_token();
}

void parse_ternary_form(CompiledModel& model, std::int32_t code) {
    ExpressionContext& ctx = expression_globals.expression_context;
    expect_left_paren();
    next_token();
    parse_conditional(model);
    Operand a = ctx.operand;
    CodeLeaf* a_last = ctx.last_leaf;
    // @if with a constant condition: the run never evaluates the other choice.
    const int taken = code == OP_COND ? decided_branch(a) : 0;
    expect_token(kOpComma, kErrExpectedComma);
    next_token();
    parse_branch(model, parse_conditional, taken == 2);
    Operand b = ctx.operand;
    CodeLeaf* b_last = ctx.last_leaf;
    expect_token(kOpComma, kErrExpectedComma);
    next_token();
    parse_branch(model, parse_conditional, taken == 1);
    expect_token(kOpRParen, kErrExpectedRightParen);
    make_ternary_node(model, a, b, code, a_last, b_last, 1);
    next_token();
}

}  // namespace

// A constant subscript becomes the leaf's index; one with code reads the
// element through an OP_SERIES_ELEMENT node. The current operand becomes the result.
void apply_series_subscript(CompiledModel& model, CodeLeaf* leaf, Operand sub, bool relative) {
    ExpressionContext& ctx = expression_globals.expression_context;
    Symbol* s = leaf->symbol;
    Operand leaf_op;
    leaf_op.root = leaf;
    leaf_op.root_is_leaf = true;
    wrap_array_operand(model, sub);
    // A constant goes straight into the leaf: s[3] sets index 3 and needs no node.
    if (!sub.has_code()) {
        std::int64_t index = 0;
        TaggedValue v = operand_number(model, sub.value);
        if (!subscript_index(v, &index)) raise_engine_error(kErrSubscriptOutOfRange);
        // The limits are not tested for a relative subscript, which is an offset and not a
        // position: s[$-1] is valid even if s begins at 0. They are also skipped when the leaf has
        // no symbol or the series has no segments.
        if (!relative && s && s->segment_count != 0 &&
            (index < s->low_bound() || index > s->high_bound()))
            raise_engine_error(kErrSubscriptOutOfRange);
        // The narrowing loses nothing, because subscript_index accepted only values in the int
        // range.
        leaf->index = static_cast<std::int32_t>(index);
        ctx.operand = leaf_op;
        return;
    }
    CodeNode* node = new_code_node(model, OP_SERIES_ELEMENT, 2);
    node->slots[0] = make_tagged(0, leaf);
    // Tells readers of the leaf that the element comes from the subscript in slot 1 and not from
    // leaf->index.
    leaf->flags |= kLeafComputedSubscript;
    adopt_operand(leaf_op, node, 0);
    adopt_operand(sub, node, 1);
    node->children = 2;
    node->countdown = 2;
    ctx.operand = node_operand(node);
}

// A constant is never a fault tree. A node is judged by its opcode alone, a series leaf counts
// only as s[$], and other symbols need the mark that parse_name or their definition gave them.
bool operand_is_fault_tree(const Operand& operand) {
    if (!operand.has_code()) return false;
    if (CodeNode* node = operand.node()) return (node->opcode & kFaultTreeOpcodeBit) != 0;
    CodeLeaf* leaf = operand.leaf();
    if (leaf->slot >= 0 || !leaf->symbol) return false;
    const Symbol* s = leaf->symbol;
    if (s->kind == kKindSeries) return (leaf->flags & kLeafRelative) && leaf->index == 0;
    return (s->fault_tree_marks & kFaultTreeMark) != 0;
}

bool is_fault_tree_operand(CompiledModel& model) {
    (void)model;
    return operand_is_fault_tree(expression_globals.expression_context.operand);
}

// Has its own nesting guard, because parse_primary calls it before creating one; a name thus
// counts as one level and not two.
void parse_name_operand(CompiledModel& model) {
    ExpressionNesting nested;
    parse_name(model);
}

// Parses one operand into the context and returns with the token after it current, which the
// operator parsers above rely on. It recurses through parentheses, signs and arguments, and the
// nesting guard covers each level.
void parse_primary(CompiledModel& model) {
    const int token = current_token();
    if (token == kTokenName) {
        parse_name_operand(model);
        return;
    }
    ExpressionNesting nested;
    ExpressionContext& ctx = expression_globals.expression_context;
    switch (token) {
    case kOpMinus:
        // The operand of a sign is another primary and not a full expression, so -a + b negates
        // only a.
        apply_unary_operator(model, parse_primary, OP_NEG);
        return;
    case kOpBang:
        apply_unary_operator(model, parse_primary, OP_NOT);
        return;
    case kOpPlus:
        // A unary plus adds no node, so the operand stays exactly as parsed.
        next_token();
        parse_primary(model);
        return;
    case kTokenNumber:
        set_constant(scan_token_number(scanner_globals.the_scanner));
        next_token();
        return;
    case kTokenString: {
        std::string_view text = scanner_globals.the_scanner.current.view();
        // The text is copied to the pool before next_token, because the view refers to the
        // scanner's current token.
        set_constant(
            make_tagged(kTagPoolString, expr_copy_string(model, text.data(), text.size())));
        next_token();
        return;
    }
    case kTokenDollar:
        parse_dollar(model);
        return;
    case kOpLBracket:
        parse_position_bracket(model);
        return;
    case kOpLParen:
        next_token();
        parse_conditional(model);
        expect_token(kOpRParen, kErrExpectedRightParen);
        next_token();
        return;
    case kOpLBrace:
        parse_array_literal(model);
        return;
    case kKwProb:
        parse_prob(model);
        return;
    case kKwState:
        parse_state_reference(model, kKindState);
        return;
    case kKwStatename:
        parse_state_reference(model, kKindStatename);
        return;
    case kKwDerivative:
        parse_derivative(model);
        return;
    case kKwHalt:
        parse_halt(model);
        return;
    case kKwPoke:
        parse_poke(model);
        return;
    case kKwDisplay:
        parse_display(model);
        return;
    case kKwRequest:
        parse_request(model, OP_REQUEST);
        return;
    case kKwExecute:
        parse_request(model, OP_EXECUTE);
        return;
    case kKwRequestMultiple:
        parse_request(model, OP_REQUEST_MULTIPLE);
        return;
    case kKwLoadMultiple:
        parse_load_multiple(model);
        return;
    case kKwInitiate:
        parse_initiate(model);
        return;
    case kFnPi:
        set_constant(3.141592653589793);
        next_token();
        return;
    case kFnTrue:
        set_constant(1.0);
        next_token();
        return;
    case kFnFalse:
        set_constant(0.0);
        next_token();
        return;
    case kFnNa:
        // The symbol is created once and reused. The result is a reference and not a constant, so
        // the operand counts as having code and is not folded like true or false.
        if (!ctx.na_symbol) ctx.na_symbol = pool_symbol(model, kKindNa);
        new_reference_leaf(model, ctx.na_symbol, 0);
        next_token();
        return;
    case kKwMax:
        parse_binary_form(model, OP_MAX, true);
        return;
    case kKwMin:
        parse_binary_form(model, OP_MIN, true);
        return;
    case kKwMod:
        parse_binary_form(model, OP_MOD, false);
        return;
    case kFnMod:
        parse_binary_form(model, OP_MOD_AT, false);
        return;
    case kKwPow:
        parse_binary_form(model, OP_POW, false);
        return;
    case kKwXlmod:
        parse_binary_form(model, OP_XLMOD, false);
        return;
    case kFnRound:
        parse_binary_form(model, OP_ROUND, false);
        return;
    case kFnRoundup:
        parse_binary_form(model, OP_ROUNDUP, false);
        return;
    case kFnRounddown:
        parse_binary_form(model, OP_ROUNDDOWN, false);
        return;
    // The two spellings of "log" differ: kKwLog goes with kFnLn to OP_LOG, while kFnLog goes with
    // kKwLog10 to OP_LOG10.
    case kKwLog:
    case kFnLn:
        parse_unary_form(model, OP_LOG);
        return;
    case kKwExp:
    case kFnExp:
        parse_unary_form(model, OP_EXP);
        return;
    case kKwAbs:
    case kFnAbs:
        parse_unary_form(model, OP_ABS);
        return;
    case kKwSqrt:
    case kFnSqrt:
        parse_unary_form(model, OP_SQRT);
        return;
    case kKwLog10:
    case kFnLog:
        parse_unary_form(model, OP_LOG10);
        return;
    // Kept apart from kFnInt below, which has a different opcode; the two cases cannot be merged
    // like the pairs above.
    case kKwXlint:
        parse_unary_form(model, OP_FLOOR);
        return;
    case kFnInt:
        parse_unary_form(model, OP_TRUNC);
        return;
    case kFnS:
        parse_unary_form(model, OP_TO_STRING);
        return;
    case kKwNot:
        parse_unary_form(model, OP_FT_NOT);
        return;
    case kKwTerminate:
        parse_unary_form(model, OP_TERMINATE);
        return;
    case kFnIf:
        parse_ternary_form(model, OP_COND);
        return;
    case kFnFv:
    case kFnPv:
    case kFnPmt:
    case kFnSln:
    case kFnRate:
    case kFnTerm:
    case kFnCterm:
        // The token itself is passed as the opcode, so the values of these tokens must stay equal
        // to the opcodes the node is meant to carry.
        parse_ternary_form(model, token);
        return;
    default:
        // Functions that take an argument list are recognised by a test and not by a case each;
        // any token left after that cannot begin an expression.
        if (is_list_builtin(token)) {
            parse_builtin_call(model, token);
            return;
        }
        raise_engine_error(kErrInvalidExpression);
    }
}

}  // namespace jov
