// Calls of built-in functions with argument lists: the generic argument-list
// parser (also used by user-function library calls), the nodes of the
// aggregate, lookup, index, choose and transpose built-ins, the fault-tree
// operators, the four-argument built-ins, and their folding when every
// argument is constant.
#include <cmath>
#include <cstdio>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "lang/compiled_model.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

namespace {

// Turns a call with an argument list into one operation node, or into a constant when no argument
// needs code. parse_builtin_call picks limits and slot layout for a token, parse_argument_list
// collects the arguments as linked records, and build_argument_node moves them into node slots.
// The caller then fills the leading slots and folds the node if its child count is zero. Results
// travel through the shared ctx.operand, which each nested parse overwrites, so it is copied at
// once. last_item_count and shortcut_series_leaf are also shared and are read straight after the
// list returns.
constexpr const char* kFaultTreeInArrayFormula =
    "Fault tree operators may not be used in array formulas.";
constexpr const char* kInvalidFaultTreeOperand = "Invalid operand for fault tree operator";
// Limits slots rather than written arguments: a table with bounds is one argument but takes three
// or five items.
constexpr int kMaxItems = 65535;
// The largest count that fits the 16-bit field which the aggregate nodes pack above the token
// code.
constexpr int kMaxArguments = 65535;
constexpr int kInternalFourArgumentFold = 11;
constexpr int kMaxArrayChooseArguments = 4;

// One argument while the list is read.
struct ArgumentRecord {
    Operand operand;
    TaggedValue preset = 0.0;        // what the slot holds before the argument is delivered
    ArgumentRecord* next = nullptr;  // arguments in reverse order
    int position = 0;                // 1-based argument number; 0 for a sub-range bound
};

// The kinds that can stand as a whole table in an argument: arrays, series and array formulas.
bool is_table_kind(std::int32_t kind) {
    return kind == kKwArray || kind == kKwSeries || kind == kSymbolArrayFormula;
}

bool is_fault_tree_code(std::int32_t code) { return (code & kFaultTreeOpcodeBit) != 0; }

// Links the new record at the front, so the list runs from the last argument to the first;
// build_argument_node relies on this and fills slots downwards.
ArgumentRecord* push_record(CompiledModel& model, ArgumentRecord*& list) {
    auto* record = static_cast<ArgumentRecord*>(expr_alloc(model, sizeof(ArgumentRecord)));
    record->operand = Operand{};
    record->next = list;
    list = record;
    return record;
}

// Wraps a bare leaf as an operand with code, so that it is adopted into a slot like an expression
// instead of being stored as a constant.
Operand leaf_operand(CodeLeaf* leaf) {
    Operand op;
    op.root = leaf;
    op.root_is_leaf = true;
    return op;
}

// A name at the current token that stands for a whole array, array formula
// or series; null otherwise. Does not consume the token.
Symbol* whole_table_name(CompiledModel& model) {
    if (current_token() != kTokenName) return nullptr;
    // A following parenthesis, bracket or dot means the name is called, subscripted or qualified,
    // so it is left to the expression parser.
    int after = peek_token();
    if (after == kOpLParen || after == kOpLBracket || after == kOpDot) return nullptr;
    Symbol* s = lookup_value(model, kNoCheck, true);
    return (s && is_table_kind(s->kind)) ? s : nullptr;
}

// Records what the formula depends on when it names a whole table. An array formula must already
// hold a computed array, otherwise the reference is refused.
void table_influences(CompiledModel& model, Symbol* s) {
    if (s->kind == kSymbolArrayFormula) {
        ValueCell* cell = symbol_cell(s, 0);
        if (!cell || value_tag(cell->value) != kTagArray || !value_payload(cell->value))
            raise_engine_error(kErrArrayReferenceInvalid);
        add_value_dependency(model, s);
    } else if (s->kind == kKwArray && s->element_count == 0 &&
               !(s->state_word & kLinkDeclaredOnly)) {
        // An array with no elements that is not merely declared gets an element entry with -1 for
        // both indices instead of a value dependency.
        add_array_element_entry(model, -1, -1);
    } else {
        add_value_dependency(model, s);
    }
}

// Materialises a whole-array argument of a user call as an ArrayValue buffer.
void materialise_array_argument(CompiledModel& model, Operand& op, TaggedValue ref) {
    Symbol* s = value_pointer<Symbol>(ref);
    std::uint32_t flags = 0;
    // Sizes are kept in 64 bits so that neither the series length nor the element product
    // overflows before the size limit is checked.
    std::int64_t rows = 1, columns = 1;
    if (s->kind == kKwSeries) {
        // A series becomes a single row with both bounds included: bounds 5 to 9 give 9 - 5 + 1 =
        // 5 columns.
        columns = std::int64_t{s->high_bound()} - s->low_bound() + 1;
    } else if (s->kind == kSymbolArrayFormula) {
        ValueCell* cell = symbol_cell(s, 0);
        auto* value = cell ? value_pointer<ArrayValue>(cell->value) : nullptr;
        if (value) {
            rows = value->rows;
            columns = value->columns;
            if (value->flags & 0x1) flags = 1;
        }
    } else {
        rows = s->rows;
        columns = s->columns;
    }
    // An empty table, or an array formula without a value, still gets a buffer of at least one
    // element.
    if (rows < 1) rows = 1;
    if (columns < 1) columns = 1;
    const std::uint64_t elements =
        static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns);
    // This must come before the allocation and before the narrowing to 32-bit rows and columns
    // below.
    if (array_block_bytes_counted(elements) > kMaxArrayBytes) raise_engine_error(kErrArrayTooLarge);
    auto* buffer = static_cast<ArrayValue*>(expr_alloc(model, array_value_bytes(elements)));
    buffer->flags = flags;
    buffer->rows = static_cast<std::int32_t>(rows);
    buffer->columns = static_cast<std::int32_t>(columns);
    CodeNode* node = new_code_node(model, OP_ARRAY_VALUE, 2);
    // Slot 0 holds the buffer to fill and slot 1 the table reference. The original operand becomes
    // the node's one child, and op is then replaced by the node, so the caller sees an ordinary
    // operand with code.
    node->slots[0] = make_tagged(kTagArray, buffer);
    node->slots[1] = ref;
    adopt_operand(op, node, 1);
    node->children = 1;
    node->countdown = 1;
    op = node_operand(node);
}

// Reads "{" lo ".." hi "}" bounds into two records of their own.
void parse_bound_range(CompiledModel& model, ArgumentRecord*& list, int& items) {
    ExpressionContext& ctx = expression_globals.expression_context;
    // Both bounds are counted before either is read, so an oversized list fails before more
    // records are added.
    items += 2;
    if (items > kMaxItems) raise_engine_error(kErrTooManyArguments);
    next_token();
    parse_conditional(model);
    ArgumentRecord* lo = push_record(model, list);
    lo->operand = ctx.operand;
    // A bound with code shows "not available" in its slot until its value is delivered; a constant
    // bound is stored directly when the node is built.
    lo->preset = ctx.operand.has_code() ? not_available_value() : 0.0;
    if (current_token() != kOpRange) raise_engine_error(kErrInvalidRange);
    next_token();
    parse_conditional(model);
    ArgumentRecord* hi = push_record(model, list);
    hi->operand = ctx.operand;
    hi->preset = ctx.operand.has_code() ? not_available_value() : 0.0;
    if (current_token() != kOpRBrace) raise_engine_error(kErrInvalidRange);
    // Steps past the closing brace, so the caller can test at once for a second range, a comma or
    // the end of the list.
    next_token();
}

// Writes a note to the session log only; parsing goes on. Codes outside the built-in range, which
// have no display name, are reported as "@function".
void note_mixed_arguments(std::int32_t code) {
    std::string name = (code >= kFirstBuiltinCode && code <= kLastBuiltinCode)
                           ? builtin_display_name(code)
                           : std::string("@function");
    char text[256];
    std::snprintf(text, sizeof text, "Argument list of %s contains both values and strings.\n",
                  name.c_str());
    session_log_write(text);
}

// The series-index shortcut of xlindex and @index: the two index arguments
// after the series; one is kept as the current operand.
void parse_series_index(CompiledModel& model, std::int32_t code) {
    ExpressionContext& ctx = expression_globals.expression_context;
    next_token();
    // These leaf positions bracket what each index adds to the leaf list, so that the leaves of
    // the index not kept can be removed again.
    CodeLeaf* before_first = ctx.last_leaf;
    Operand first;
    if (current_token() == kOpComma) {
        // Only xlindex may leave an index empty; @index needs both.
        if (code == OP_INDEX) raise_engine_error(kErrInvalidExpression);
        first.value = make_tagged(kTagDeferred, nullptr);
    } else {
        parse_conditional(model);
        first = ctx.operand;
    }
    CodeLeaf* after_first = ctx.last_leaf;
    expect_token(kOpComma, kErrExpectedComma);
    next_token();
    Operand second;
    if (current_token() == kOpRParen && code == OP_XLINDEX) {
        second.value = make_tagged(kTagDeferred, nullptr);
    } else {
        parse_conditional(model);
        second = ctx.operand;
    }
    CodeLeaf* after_second = ctx.last_leaf;
    expect_token(kOpRParen, kErrExpectedRightParen);
    next_token();
    // xlindex keeps its second index and @index its first. For a series s, xlindex(s,1,7) leaves 7
    // as the current operand, while @index(s,7,0) leaves 7 by dropping the 0. The dropped index is
    // still parsed, so syntax errors in it are reported.
    if (code == OP_XLINDEX) {
        discard_leaves(model, before_first, after_first);
        ctx.operand = second;
    } else {
        discard_leaves(model, after_first, after_second);
        ctx.operand = first;
    }
}

// Tells whether a constant goes into its slot unchanged, so that a string survives, or must pass
// through operand_number. User calls and lists with the strings flag keep every constant; the
// match, lookup and transpose functions keep only their first argument.
bool stores_raw_constant(std::int32_t code, int strings, int position) {
    if (code == OP_USER_CALL || strings) return true;
    return position == 1 &&
           (code == OP_XLMATCH || code == OP_TRANSPOSE || code == OP_HLOOKUP || code == OP_VLOOKUP);
}

// Folds a built-in node whose arguments are all constant; the node and the
// arrays in its argument slots are released.
void fold_call(CompiledModel& model, CodeNode* node, int first_argument, int argument_slots) {
    TaggedValue result = fold_node_now(model, node);
    // When the result is the very array held in slot 0, the slot is cleared first. Otherwise
    // releasing the node would also release the array that now belongs to the result.
    if (value_tag(result) == kTagArray && value_payload(result) == value_payload(node->slots[0]))
        node->slots[0] = 0.0;
    release_folded_node(model, node, first_argument, argument_slots);
    expression_globals.expression_context.operand = Operand{};
    expression_globals.expression_context.operand.value = result;
}

// @choose over constant arguments: an index that is no number inside the
// choices is refused here, before any routine reads the choices.
void check_constant_choose_index(const CodeNode* node, int index_slot, int choices) {
    TaggedValue index = node->slots[index_slot];
    // Fractions are cut towards zero, so with three choices 2.7 selects index 2 and 3.0 is
    // refused. A tagged value such as a string becomes NaN, which fails both comparisons; the
    // negated test therefore catches it too.
    double i = is_tagged(index) ? std::nan("") : std::trunc(index);
    if (!(i >= 0.0 && i < static_cast<double>(choices)))
        raise_error_text("@choose, index out of range");
}

// ---- The argument list ------------------------------------------------------------------------

// One argument list while it is read: the arguments so far (last first) and what they showed.
struct ArgumentList {
    CompiledModel& model;
    const std::int32_t code;
    // The 1-based position of the argument that must be a table or array; 0 lets any argument name
    // a whole table, and -1 lets none do so.
    const int ref;
    const bool user_call;
    // Whether strings and values are checked for being mixed; a table with bounds switches the
    // check off for the rest of the list.
    bool string_rule;
    ArgumentRecord* list = nullptr;
    // The array expression at position ref, which the wrapped form passes whole instead of element
    // by element.
    ArgumentRecord* kept_aside = nullptr;
    // Counts written arguments, while items counts the slots they need, bounds included.
    int count = 0;
    int items = 0;
    bool array_arguments = false;
    bool omitted = false;
    bool seen_string = false;
    bool seen_value = false;
    // Limits the note about mixed arguments to one for each call.
    bool noted = false;
};

// An argument naming a whole table, with its bound range when "{" follows. True when an xlindex
// or @index over a series took the shortcut: the caller then returns at once.
bool read_table_argument(ArgumentList& a, ArgumentRecord* record, Symbol* table,
                         bool by_reference) {
    CompiledModel& model = a.model;
    ExpressionContext& ctx = expression_globals.expression_context;
    const std::int32_t code = a.code;
    ArgumentRecord*& list = a.list;
    int& items = a.items;
    if (ctx.modes.const_required) raise_engine_error(kErrConstantRequired);
    next_token();
    const int after = current_token();
    // A whole table must be the entire argument. Any other token, such as an operator, means the
    // name was used inside an expression without a subscript.
    if (after != kOpComma && after != kOpRParen && after != kOpLBrace)
        raise_unsubscripted_reference(model, table);
    if (by_reference && after == kOpLBrace) raise_error_text("Invalid reference");
    CodeLeaf* leaf = new_reference_leaf(model, table, 0);
    table_influences(model, table);
    if ((code == OP_XLINDEX || code == OP_INDEX) && table->kind == kKwSeries && after == kOpComma) {
        // Saved for parse_builtin_call, which applies the kept index to this leaf after the list
        // parser has returned -1.
        expression_globals.shortcut_series_leaf = leaf;
        parse_series_index(model, code);
        return true;
    }
    record->operand = leaf_operand(leaf);
    // The leaf names the table as a whole; the routine reads the
    // bounds that follow it in the slots.
    leaf->flags |= kLeafWhole;
    if (after == kOpLBrace) {
        // This tag marks a table whose bounds follow in the next slots; a table without bounds
        // gets the symbol tag below.
        record->preset = make_tagged(kTagEmpty, table);
        parse_bound_range(model, list, items);
        if (table->kind != kKwSeries) {
            if (current_token() == kOpLBrace) {
                parse_bound_range(model, list, items);
            } else {
                // Arrays and array formulas with bounds take five slots even when one range is
                // written: the table, two bounds and two more records without code. A series has
                // one dimension and takes three.
                items += 2;
                if (items > kMaxItems) raise_engine_error(kErrTooManyArguments);
                push_record(model, list);
                push_record(model, list);
            }
        }
        a.string_rule = false;
    } else {
        record->preset = make_tagged(kTagSymbol, table);
    }
    return false;
}

// Any other argument: an expression, an array formula, or an omitted xlindex index; it notes
// array arguments and a mix of strings and values.
void read_expression_argument(ArgumentList& a, ArgumentRecord* record, bool by_reference,
                              bool array_value) {
    CompiledModel& model = a.model;
    ExpressionContext& ctx = expression_globals.expression_context;
    const std::int32_t code = a.code;
    const int ref = a.ref;
    const bool user_call = a.user_call;
    const int count = a.count;
    const int token = current_token();
    // An empty xlindex index is stored as a deferred value; the table argument itself cannot be
    // left out. No token is consumed here, so the list loop still sees the comma or parenthesis.
    if (code == OP_XLINDEX && (token == kOpComma || token == kOpRParen) && count != ref) {
        record->operand.value = make_tagged(kTagDeferred, nullptr);
        a.omitted = true;
    } else {
        if (array_value) {
            if (!whole_table_name(model)) raise_engine_error(kErrExpectedArrayOrSeries);
            // The earlier mode is restored afterwards because this call may itself sit inside an
            // array formula.
            const int saved = ctx.array_formula;
            ctx.array_formula = 1;
            parse_conditional(model);
            ctx.array_formula = saved;
        } else if (by_reference) {
            raise_error_text("Invalid reference");
        } else if (token == kOpLBrace && !ctx.array_formula) {
            // A braced array is accepted only where a table is expected, or anywhere when ref is
            // 0. The mode is on just for this argument and goes back to 0, which the branch
            // condition guarantees it was.
            if (!(count == ref || ref == 0)) raise_engine_error(kErrInvalidExpression);
            ctx.array_formula = 1;
            parse_conditional(model);
            ctx.array_formula = 0;
        } else {
            parse_conditional(model);
        }
        record->operand = ctx.operand;
        TaggedValue array_ref;
        // An array at position ref is kept whole; an array anywhere else is marked to be spread
        // over its elements. Since count starts at 1, a ref of 0 or -1 never sets one aside.
        if (operand_array_reference(model, record->operand, &array_ref, 1)) {
            if (is_fault_tree_code(code)) raise_error_text(kFaultTreeInArrayFormula);
            if (record->operand.has_code()) record->preset = array_ref;
            if (count == ref) {
                a.kept_aside = record;
            } else {
                a.array_arguments = true;
                // A user function receives the table as a filled buffer. The new node delivers it,
                // so the slot no longer needs the array reference as its preset.
                if (user_call && record->operand.has_code() && value_tag(array_ref) == kTagSymbol) {
                    materialise_array_argument(model, record->operand, array_ref);
                    record->preset = 0.0;
                }
            }
        } else {
            // @npv is the exception: its second argument may also be a plain value.
            if (count == ref && code != OP_NPV) raise_engine_error(kErrExpectedArrayOrSeries);
            // A constant -1 as an xlindex index means the same as leaving the index empty. Only a
            // literal constant is caught here; an index with code is passed on as it is.
            if (code == OP_XLINDEX && !record->operand.has_code() &&
                !is_tagged(record->operand.value) && record->operand.value == -1.0) {
                record->operand.value = make_tagged(kTagDeferred, nullptr);
                a.omitted = true;
            }
            // The first argument of atleast and exactly is the occurrence count k,
            // a plain number the operator reads as such; every other argument of a
            // fault-tree operator must be a fault-tree operand.
            const bool occurrence_count =
                count == 1 && (code == OP_FT_ATLEAST || code == OP_FT_EXACTLY);
            if (is_fault_tree_code(code) && !occurrence_count) {
                if (!operand_is_fault_tree(record->operand))
                    raise_error_text(kInvalidFaultTreeOperand);
                record->preset = fault_tree_operand_value(record->operand);
            }
        }
    }
    // The first argument is left out of the comparison; in @choose it is the index, so a number
    // there followed by strings is no mix. An argument with code counts as a value, and a tagged
    // constant that is not a string counts as neither.
    if (a.string_rule && count >= 2 && !a.noted) {
        const Operand& op = record->operand;
        if (!op.has_code() && is_string_value(op.value))
            a.seen_string = true;
        else if (op.has_code() || !is_tagged(op.value))
            a.seen_value = true;
        if (a.seen_string && a.seen_value) {
            note_mixed_arguments(code);
            a.noted = true;
        }
    }
}

// One argument, after its "&" (by reference) or "@" (array value) mark in a user function call.
// True when the xlindex or @index shortcut ended the list.
bool read_one_argument(ArgumentList& a, int max) {
    CompiledModel& model = a.model;
    ExpressionContext& ctx = expression_globals.expression_context;
    const bool user_call = a.user_call;
    const int ref = a.ref;
    next_token();
    const int count = ++a.count;
    if (count > max) raise_engine_error(kErrTooManyArguments);
    if (++a.items > kMaxItems) raise_engine_error(kErrTooManyArguments);
    ArgumentRecord* record = push_record(model, a.list);
    record->position = count;

    bool by_reference = false, array_value = false;
    if (user_call && current_token() == kOpAmp) {
        by_reference = true;
        next_token();
    } else if (user_call && current_token() == kTokenAt) {
        array_value = true;
        next_token();
    }

    Symbol* table = nullptr;
    // Inside an array formula a bare name goes to the expression parser, so it can be read as an
    // array operand; the by-reference mark still forces the whole-table reading. If no table is
    // found after that mark, read_expression_argument raises the error.
    if (!array_value && (by_reference || (!ctx.array_formula && (count == ref || ref == 0))))
        table = whole_table_name(model);

    if (table) return read_table_argument(a, record, table, by_reference);
    read_expression_argument(a, record, by_reference, array_value);
    return false;
}

// The operation node of the call: the arguments in their slots, wrapped in an array call when
// array arguments are spread element by element, or with a slot for an omitted index.
void build_argument_node(ArgumentList& a, int extra, int strings) {
    CompiledModel& model = a.model;
    ExpressionContext& ctx = expression_globals.expression_context;
    const std::int32_t code = a.code;
    ArgumentRecord* const list = a.list;
    ArgumentRecord* const kept_aside = a.kept_aside;
    const int count = a.count;
    const int items = a.items;
    const bool array_arguments = a.array_arguments;
    const bool omitted = a.omitted;
    // Slot order: arguments as written; in the wrapped form the argument
    // kept aside follows the element operands.
    const bool wrapped = array_arguments && code != OP_USER_CALL && code != OP_AGGREGATE &&
                         code != OP_MEDIAN && code != OP_SUMPRODUCT;
    const bool index_omitted = omitted && !array_arguments;
    const int kept = (wrapped && kept_aside) ? 1 : 0;
    // In the wrapped form the extra slots end up behind the arguments instead of in front, because
    // slots 0 and 1 are taken by the result array and the opcode pair. @choose puts its count
    // there.
    const int slot_count = extra + items + (wrapped ? 2 : 0) + (index_omitted ? 1 : 0);
    std::int32_t opcode = code;
    int first_argument = extra;
    if (wrapped) {
        opcode = OP_ARRAY_CALL;
        first_argument = 2;
    } else if (index_omitted) {
        opcode = OP_INDEX_OMITTED;
        first_argument = 1;
    }
    CodeNode* node = new_code_node(model, opcode, slot_count);
    if (wrapped) {
        node->slots[0] = make_tagged(kTagArray, nullptr);
        // Names the operation to run for each element and how many operands are spread; the array
        // kept aside is not counted.
        node->slots[1] = make_int_pair(code, count - kept);
    } else if (index_omitted) {
        node->slots[0] = make_tagged(kTagArray, nullptr);
    }
    // Starts at the number of slots and drops by one for each constant, which leaves the number of
    // arguments that still have to deliver a value.
    int remaining = items;

    int slot = first_argument + items - 1;
    auto place = [&](ArgumentRecord* r, int at) {
        if (r->operand.has_code()) {
            // The preset is written first, and adopt_operand then ties the argument's code to this
            // slot.
            node->slots[at] = r->preset;
            adopt_operand(r->operand, node, at);
        } else {
            TaggedValue v = r->operand.value;
            // An element call has no omitted-index form, so an omitted index becomes 0.
            if (wrapped && value_tag(v) == kTagDeferred) v = 0.0;
            node->slots[at] =
                stores_raw_constant(code, strings, r->position) ? v : operand_number(model, v);
            --remaining;
        }
    };
    // Takes the last argument slot before the others are placed. For an xlmatch with an array as
    // first argument and an array expression as second, argument 2 goes to slot 4, argument 3 to
    // slot 3 and argument 1 to slot 2.
    if (kept) place(kept_aside, slot--);
    for (ArgumentRecord* r = list; r; r = r->next) {
        if (kept && r == kept_aside) continue;
        place(r, slot--);
    }
    // The children count is 16 bits wide: more arguments with code than it
    // holds cannot be run.
    if (remaining > 0x7FFF) raise_engine_error(kErrTooManyArguments);
    node->children = static_cast<std::int16_t>(remaining);
    node->countdown = node->children;
    // Set only after all nested calls have been parsed, so the value is this call's own when the
    // caller folds.
    expression_globals.last_item_count = items;
    // The operands now sit in the node, so only the records themselves are freed.
    for (ArgumentRecord* r = list; r;) {
        ArgumentRecord* next = r->next;
        expr_free(model, r);
        r = next;
    }

    if (wrapped)
        size_array_node(model, node, count - kept, 2, 0);
    else if (index_omitted)
        size_array_node(model, node, 1, 1, 1);
    ctx.operand = node_operand(node);
}

}  // namespace

// Reads the list from the function name to just past the closing parenthesis and leaves the node
// in ctx.operand. It returns the number of written arguments, or -1 when the series shortcut left
// only an index there and no node exists. The caller must fill the extra slots it asked for.
int parse_argument_list(CompiledModel& model, std::int32_t code, int max, int min, int extra,
                        int ref, int strings) {
    const bool user_call = code == OP_USER_CALL;
    next_token();
    expect_token(kOpLParen, kErrExpectedLeftParen);

    ArgumentList a{model, code, ref, user_call, strings || user_call};
    // An empty list is found by looking ahead, so the loop can assume that each round has an
    // argument to read; count stays 0 and is judged against min.
    if (peek_token() == kOpRParen) {
        next_token();
    } else {
        for (;;) {
            if (read_one_argument(a, max)) return -1;
            if (current_token() == kOpComma) continue;
            if (current_token() == kOpRParen) break;
            raise_engine_error(kErrExpectedComma);
        }
    }
    if (a.count < min) raise_engine_error(kErrExpectedComma);
    next_token();

    build_argument_node(a, extra, strings);
    return a.count;
}

// ---- Four-argument built-ins --------------------------------------------------------------------

void parse_four_arguments(CompiledModel& model, std::int32_t code) {
    ExpressionContext& ctx = expression_globals.expression_context;
    next_token();
    expect_token(kOpLParen, kErrExpectedLeftParen);
    Operand ops[4];
    for (int i = 0; i < 4; ++i) {
        next_token();
        parse_conditional(model);
        ops[i] = ctx.operand;
        if (i < 3) expect_token(kOpComma, kErrExpectedComma);
    }
    expect_token(kOpRParen, kErrExpectedRightParen);
    next_token();

    bool any_code = false, any_array = false;
    // Looks at all four operands first, because folding is possible only when none has code, and a
    // constant array among them calls for the array form.
    for (const Operand& op : ops) {
        any_code = any_code || op.has_code();
        any_array = any_array || (!op.has_code() && value_tag(op.value) == kTagArray);
    }
    if (!any_code) {
        CodeNode* node;
        if (any_array) {
            node = new_code_node(model, OP_ARRAY_CALL, 6);
            node->slots[0] = make_tagged(kTagArray, nullptr);
            node->slots[1] = make_int_pair(code, 4);
            for (int i = 0; i < 4; ++i) node->slots[2 + i] = operand_number(model, ops[i].value);
            fold_call(model, node, 2, 4);
            return;
        }
        // The plain fold handles just these two operations; any other code arriving here is an
        // internal error, not a user error.
        if (code != OP_DDB && code != OP_SYD) fatal_internal_error(kInternalFourArgumentFold);
        node = new_code_node(model, code, 4);
        for (int i = 0; i < 4; ++i) node->slots[i] = operand_number(model, ops[i].value);
        // All slots hold plain numbers here, so there are no argument arrays to release.
        fold_call(model, node, 0, 0);
        return;
    }

    bool array_call = false;
    TaggedValue refs[4] = {0.0, 0.0, 0.0, 0.0};
    // Operands are spread over array elements only inside an array formula; elsewhere each goes
    // through wrap_array_operand instead.
    if (ctx.array_formula)
        for (int i = 0; i < 4; ++i)
            if (operand_array_reference(model, ops[i], &refs[i], 1)) array_call = true;
    CodeNode* node;
    int first;
    if (array_call) {
        node = new_code_node(model, OP_ARRAY_CALL, 6);
        node->slots[0] = make_tagged(kTagArray, nullptr);
        node->slots[1] = make_int_pair(code, 4);
        // The references go in before the node is sized; the loop below then replaces the entries
        // of constant operands with their numbers.
        for (int i = 0; i < 4; ++i) node->slots[2 + i] = refs[i];
        size_array_node(model, node, 4, 2, 0);
        first = 2;
    } else {
        for (Operand& op : ops) wrap_array_operand(model, op);
        node = new_code_node(model, code, 4);
        first = 0;
    }
    // Starts from four and drops for each constant: with one computed argument and three
    // constants, one child remains. It cannot reach zero, since the case without any code has
    // already returned.
    node->children = 4;
    node->countdown = 4;
    for (int i = 0; i < 4; ++i) {
        if (ops[i].has_code()) {
            adopt_operand(ops[i], node, first + i);
        } else {
            node->slots[first + i] = operand_number(model, ops[i].value);
            --node->children;
            --node->countdown;
        }
    }
    ctx.operand = node_operand(node);
}

// ---- Dispatch
// -------------------------------------------------------------------------------------

bool is_list_builtin(int token) {
    switch (token) {
    case kFnSum:
    case kFnAvg:
    case kFnMin:
    case kFnMax:
    case kFnStd:
    case kFnVar:
    case kFnCount:
    case kFnProduct:
    case kKwXlor:
    case kKwXland:
    case kKwXlmedian:
    case kFnSumproduct:
    case kFnChoose:
    case kFnIrr:
    case kFnNpv:
    case kKwXlmatch:
    case kFnHlookup:
    case kFnVlookup:
    case kKwXlindex:
    case kFnIndex:
    case kKwXlsmall:
    case kKwXllarge:
    case kFnSmall:
    case kFnLarge:
    case kFnCols:
    case kFnRows:
    case kKwXltranspose:
    case kKwOr:
    case kKwAnd:
    case kKwAtleast:
    case kKwExactly:
    case kFnDdb:
    case kFnSyd:
        return true;
    default:
        return false;
    }
}

// Parses the call for a token accepted by is_list_builtin and leaves its node or folded value in
// ctx.operand. The slots reserved through the extra argument are filled only after the list is
// read, because their contents depend on the argument count and on whether the node was wrapped.
void parse_builtin_call(CompiledModel& model, int token) {
    ExpressionContext& ctx = expression_globals.expression_context;
    switch (token) {
    case kFnSum:
    case kFnAvg:
    case kFnMin:
    case kFnMax:
    case kFnStd:
    case kFnVar:
    case kFnCount:
    case kFnProduct:
    case kKwXlor:
    case kKwXland:
    case kKwXlmedian: {
        const std::int32_t code = token == kKwXlmedian ? OP_MEDIAN : OP_AGGREGATE;
        int n = parse_argument_list(model, code, kMaxArguments, 1, 1, 0, 0);
        CodeNode* node = ctx.operand.node();
        // The routine is named by the function's token code; the count rides in the tag.
        node->slots[0] =
            value_from_bits((static_cast<std::uint64_t>(static_cast<std::uint16_t>(n)) << 48) |
                            static_cast<std::uint64_t>(token));
        if (node->children == 0) fold_call(model, node, 1, expression_globals.last_item_count);
        return;
    }
    case kFnSumproduct: {
        int n = parse_argument_list(model, OP_SUMPRODUCT, kMaxArguments, 1, 1, 0, 0);
        CodeNode* node = ctx.operand.node();
        // Needs only the argument count, as the opcode already names the operation.
        node->slots[0] = make_int_pair(n, 0);
        if (node->children == 0) fold_call(model, node, 1, expression_globals.last_item_count);
        return;
    }
    case kFnChoose: {
        int n = parse_argument_list(model, OP_CHOOSE, kMaxArguments, 2, 1, -1, 1);
        CodeNode* node = ctx.operand.node();
        const bool wrapped = node->opcode == OP_ARRAY_CALL;
        if (wrapped && n > kMaxArrayChooseArguments)
            raise_error_text("Array form of @choose cannot have more than four arguments");
        // The wrapped form has its header in slots 0 and 1 and n arguments from slot 2, so the
        // count goes into the spare slot behind them.
        const int count_slot = wrapped ? 2 + n : 0;
        const int first = wrapped ? 2 : 1;
        // Stores the highest valid zero-based index: an index and three choices make n = 4, so 2
        // is stored, while the check below receives the number of choices, 3.
        node->slots[count_slot] = static_cast<double>(n - 2);
        if (node->children == 0) {
            if (!wrapped) check_constant_choose_index(node, first, n - 1);
            fold_call(model, node, first, expression_globals.last_item_count);
        }
        return;
    }
    case kFnIrr:
    case kFnNpv:
    case kKwXlmatch:
    case kFnHlookup:
    case kFnVlookup:
    case kKwXlindex:
    case kFnIndex:
    case kKwXlsmall:
    case kKwXllarge:
    case kFnSmall:
    case kFnLarge:
    case kFnCols:
    case kFnRows:
    case kKwXltranspose: {
        std::int32_t code = token;
        // The defaults fit the small and large functions: exactly two arguments, the table first,
        // no leading slot. The inner switch changes only what differs.
        int max = 2, min = 2, extra = 0, ref = 1;
        switch (token) {
        case kFnIrr:
        case kFnNpv:
            ref = 2;
            break;
        case kKwXlmatch:
            max = 3;
            min = 3;
            extra = 1;
            ref = 2;
            break;
        case kFnHlookup:
        case kFnVlookup:
            max = 4;
            min = 3;
            extra = 1;
            ref = 2;
            break;
        case kKwXlindex:
        case kFnIndex:
            max = 3;
            min = 3;
            break;
        case kFnCols:
        case kFnRows:
            code = OP_ROWS_COLS;
            max = 1;
            min = 1;
            extra = 1;
            break;
        case kKwXltranspose:
            code = OP_TRANSPOSE;
            max = 1;
            min = 1;
            extra = 1;
            break;
        default:
            break;
        }
        int n = parse_argument_list(model, code, max, min, extra, ref, 0);
        // The list ended through the series shortcut, so ctx.operand is the kept index and not a
        // node; asking for its node below would be wrong.
        if (n < 0) {
            apply_series_subscript(model, expression_globals.shortcut_series_leaf, ctx.operand,
                                   false);
            return;
        }
        CodeNode* node = ctx.operand.node();
        const bool wrapped = node->opcode == OP_ARRAY_CALL;
        // In a wrapped node slot 0 belongs to the result array, so the leading values are written
        // only in the plain form. The match and lookup functions store their argument count, which
        // shows whether the optional fourth lookup argument was given.
        if (!wrapped) {
            if (token == kKwXlmatch || token == kFnHlookup || token == kFnVlookup)
                node->slots[0] = static_cast<double>(n);
            else if (token == kFnCols || token == kFnRows)
                node->slots[0] = make_int_pair(token, 0);
            else if (token == kKwXltranspose) {
                node->slots[0] = make_tagged(kTagArray, nullptr);
                size_array_node(model, node, 1, 1, 0);
            }
        }
        if (node->children == 0) {
            // The first argument slot depends on the form: 2 after an array call header, 1 after
            // the result slot of an omitted index, otherwise the number of leading slots.
            const int first = wrapped ? 2 : (node->opcode == OP_INDEX_OMITTED ? 1 : extra);
            fold_call(model, node, first, expression_globals.last_item_count);
        }
        return;
    }
    case kKwOr:
    case kKwAnd:
    case kKwAtleast:
    case kKwExactly: {
        const std::int32_t code = kFaultTreeOpcodeBit | token;
        // atleast and exactly need one argument more, because the occurrence count comes before at
        // least two operands.
        const int min = (token == kKwOr || token == kKwAnd) ? 2 : 3;
        int n = parse_argument_list(model, code, kMaxArguments, min, 2, -1, 0);
        // Fault-tree nodes are not folded here, even when no operand has code.
        ctx.operand.node()->slots[1] = make_int_pair(n, 0);
        return;
    }
    case kFnDdb:
    case kFnSyd:
        parse_four_arguments(model, token);
        return;
    default:
        raise_engine_error(kErrInvalidExpression);
    }
}

}  // namespace jov
