// The expression compiler: turns one expression of the modelling language,
// read from the program scanner, into a ValueCell (a constant, or a code
// graph of lang/code.h that the interpreter runs on demand).
//
// Every routine works on the one compile state `expression_context` and the
// one scanner `the_scanner`: a parse routine starts at the current token and
// leaves its result in the current operand, with the first token after its
// text current. Errors are raised through core/errors.h and end the compile;
// compile_expression leaves the cell empty before the error continues, unless the
// error path has already released the compile pool (and a pooled cell with it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/errors.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/scanner.h"
#include "lang/symbols.h"

namespace jov {

struct CompiledModel;
struct Symbol;
struct Event;
struct BranchGroup;

// ---- Entry points ---------------------------------------------------------------------------
// Compiles the expression at the scanner's current token into `cell`.
void compile_expression(CompiledModel& model, ValueCell* cell, int const_required,
                        int no_event_dependence, int prob_allowed, int utility_mode,
                        int objective_mode, int series_mode, int boundary_mode,
                        int functions_allowed, int array_result, int ranges_allowed, Symbol* owner);
void compile_expression(CompiledModel& model, ValueCell* cell, const ExpressionModes& modes,
                        Symbol* owner);

// Releases everything compile_expression attached to the cell; leaves it empty.
void free_expression(CompiledModel& model, ValueCell* cell);

// Reads one expression and returns its value at once, evaluated in the model's run.
double evaluate_expression_now(CompiledModel& model, int const_required);
// Reads one expression for evaluation now: true with `value` set when it is a
// number or folds to a constant, else false with its code in `cell` (the
// caller evaluates it, then releases it with free_expression).
bool read_expression_now(CompiledModel& model, int const_required, ValueCell& cell, double& value);

// True when the pool holds at least one block.
inline bool pool_in_use(const MemoryPool& pool) { return pool.first_block != nullptr; }

// ---- Routines shared by the units of the compiler -------------------------------------------
// A zero-filled record from the compile pool ("Insufficient memory." when none).
void* expr_alloc(CompiledModel& model, std::size_t bytes);
// expr_alloc in place, for the records made at every step.
inline void* expr_alloc_inline(CompiledModel& model, std::size_t bytes) {
    if (bytes > kPoolMaxChunk) raise_engine_error(kErrInsufficientMemory);
    void* p = pool_alloc_zeroed(model.compile_pool, static_cast<std::uint32_t>(bytes));
    if (!p) raise_engine_error(kErrInsufficientMemory);
    return p;
}
void expr_free(CompiledModel& model, void* p);
// A zero-filled node with `slots` slots, parent null, slot -1. Inline, as every operator
// step makes one.
inline CodeNode* new_code_node(CompiledModel& model, std::int32_t opcode, int slots) {
    auto* node = static_cast<CodeNode*>(expr_alloc_inline(model, code_node_bytes(slots)));
    node->slot = kSlotRoot;
    node->opcode = opcode;
    return node;
}
// A copy of `text` (n bytes) with its NUL in the compile pool.
char* expr_copy_string(CompiledModel& model, const char* text, std::size_t n);

// A reference leaf appended after the last leaf, entered in the symbol's referrers (an
// attribute leaf without a symbol), as the current operand. Inline, as every name makes one.
inline CodeLeaf* new_reference_leaf(CompiledModel& model, Symbol* symbol, int index) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (ctx.modes.no_event_dependence && symbol && (symbol->value_flags & kValueHasInfluences))
        raise_engine_error(kErrExpressionDependsOnEvents);
    auto* leaf = static_cast<CodeLeaf*>(expr_alloc_inline(model, sizeof(CodeLeaf)));
    CodeLeaf*& head =
        ctx.last_leaf ? ctx.last_leaf->next_leaf : reinterpret_cast<CodeLeaf*&>(ctx.cell->code);
    leaf->next_leaf = head;
    head = leaf;
    ctx.last_leaf = leaf;
    leaf->parent = nullptr;
    leaf->slot = symbol ? kSlotUnadoptedSymbol : kSlotRoot;
    leaf->index = index;
    leaf->flags = symbol ? kLeafSymbolFlags : kLeafAttributeFlags;
    leaf->cell = ctx.cell;
    leaf->symbol = symbol;
    leaf->owner = ctx.owner;
    if (symbol) {
        leaf->next_referrer = symbol->referrer_list;
        symbol->referrer_list = leaf;
    }
    ctx.operand.root = leaf;
    ctx.operand.root_is_leaf = true;
    return leaf;
}
CodeLeaf* new_branch_leaf(CompiledModel& model, CodeLeaf* after, CodeLeaf* target);
// Appends a join branch leaf (target null, flag 0x8 clear) and makes it the last leaf.
CodeLeaf* append_join_leaf(CompiledModel& model);
void discard_leaves(CompiledModel& model, CodeLeaf* before, CodeLeaf* last);

// Makes `node` the receiver of the operand's code at `slot`. Inline, as every operator step
// calls it and the next one reads the operand at once.
inline void adopt_operand(const Operand& operand, CodeNode* node, int slot) {
    if (operand.root_is_leaf) {
        auto* leaf = operand.leaf();
        leaf->parent = node;
        leaf->slot = slot;
    } else if (CodeNode* root = operand.node()) {
        root->parent = node;
        root->slot = slot;
    }
}
// The operand with `node` as its root.
inline Operand node_operand(CodeNode* node) {
    Operand op;
    op.root = node;
    op.root_is_leaf = false;
    return op;
}
// The root of an operand as a fault-tree operand (tag -7 leaf, -8 node).
TaggedValue fault_tree_operand_value(const Operand& operand);

// A string operand reads as 0 where a number is wanted; a pool string is released.
TaggedValue string_operand_number(CompiledModel& model, TaggedValue value);
// The operand as a number: a string reads as 0 (a pool string is released), anything else is
// itself.
inline TaggedValue operand_number(CompiledModel& model, TaggedValue value) {
    const int tag = value_tag(value);
    if (tag == kTagPoolString || tag == kTagString) return string_operand_number(model, value);
    return value;
}
bool operand_array_reference(CompiledModel& model, const Operand& operand, TaggedValue* ref,
                             int quiet);
// False when the operand is certainly no array (operand_array_reference would refuse it): a
// constant that is no array block, a leaf not naming a whole array or series, a node whose
// result slot holds no array.
inline bool operand_may_be_array(const Operand& operand) {
    if (!operand.has_code()) return value_tag(operand.value) == kTagArray;
    if (operand.root_is_leaf) return (operand.leaf()->flags & kLeafWhole) != 0;
    return value_tag(operand.node()->slots[0]) == kTagArray;
}
// An array operand where one value is wanted becomes its first element: a constant array is
// replaced by it, code is wrapped in an OP_FIRST_ELEMENT node.
void wrap_array_operand_now(CompiledModel& model, Operand& operand);
inline void wrap_array_operand(CompiledModel& model, Operand& operand) {
    if (operand_may_be_array(operand)) wrap_array_operand_now(model, operand);
}
[[noreturn]] void raise_unsubscripted_reference(CompiledModel& model, Symbol* symbol);

// Releases an ArrayValue owned by the compile pool.
void release_array_value(CompiledModel& model, TaggedValue value);
// The node and the ArrayValues in its operand slots (after a fold).
void release_folded_node(CompiledModel& model, CodeNode* node, int first_slot, int count);

// Has the engine fold a node whose operands are all constant.
TaggedValue fold_node_now(CompiledModel& model, CodeNode* node);
// Runs the engine's sizing of an array node, when the engine has installed it.
void size_array_node(CompiledModel& model, CodeNode* node, int count, int first_slot, int fold);

// Token helpers over the program scanner; the parsers ask for the current token at almost every
// step, so they read it in place.
inline int current_token() { return scanner_globals.the_scanner.current_kind; }
inline int next_token() { return scan_next_token(scanner_globals.the_scanner); }
inline int peek_token() { return scan_peek_token(scanner_globals.the_scanner); }
// Requires the current token to be `kind`, else raises engine error `error`.
void expect_token(int kind, EngineError error);

// Makes the expression volatile and not cacheable.
void mark_volatile();

// ---- Operators --------------------------------------------------------------------------------
using OperandParser = void (*)(CompiledModel& model);

// Parentheses, unary operators, calls, subscripts, array literals and conditional arms that
// may enclose one operand; deeper text is refused with a compile error.
inline constexpr int kMaxExpressionNesting = 1000;

// The compile error for an operand enclosed more than kMaxExpressionNesting deep.
[[noreturn]] void raise_nesting_too_deep();

// The checks of an operand at the current level: refuses one enclosed more than
// kMaxExpressionNesting deep and checks the native stack. An operand that reads no other
// operand (a number) needs only these.
inline void check_expression_nesting() {
    if (expression_globals.expression_nesting > kMaxExpressionNesting) raise_nesting_too_deep();
    check_native_stack();
}

// Held by each parse step that reads an operand: counts the level for the operands it reads
// after check_expression_nesting.
class ExpressionNesting {
public:
    ExpressionNesting() {
        check_expression_nesting();
        ++expression_globals.expression_nesting;
    }
    ~ExpressionNesting() { --expression_globals.expression_nesting; }
    ExpressionNesting(const ExpressionNesting&) = delete;
    ExpressionNesting& operator=(const ExpressionNesting&) = delete;
};

void parse_conditional(CompiledModel& model);

// Binding levels of the binary operators, loosest first; the operators of one level associate
// to the left.
enum BinaryLevel : int {
    kLevelOr,              // ||
    kLevelAnd,             // &&
    kLevelEquality,        // == !=
    kLevelRelational,      // < > <= >=
    kLevelAdditive,        // + -
    kLevelMultiplicative,  // * /
    kLevelPower,           // ^
    kLevelPrimary,         // no binary operator
};
// Parses an operand whose binary operators bind at `level` or tighter.
void parse_binary(CompiledModel& model, int level);

// Combines `left` (whose leaves end at left_last) with the current operand.
void binary_step(CompiledModel& model, const Operand& left, CodeLeaf* left_last,
                 std::int32_t opcode);
void apply_unary_operator(CompiledModel& model, OperandParser parser, std::int32_t code);
// Applies a unary operator to the current operand.
void unary_step(CompiledModel& model, std::int32_t code);
// The current operand is the third operand.
void make_ternary_node(CompiledModel& model, const Operand& a, const Operand& b, std::int32_t code,
                       CodeLeaf* a_last, CodeLeaf* b_last, int fold);

// The branch a conditional takes by its condition: 1 the first, 2 the second, 0 when the
// condition is not a constant number or string.
int decided_branch(const Operand& condition);
// Parses one operand with `parse`, marked as a dead branch while `dead`.
void parse_branch(CompiledModel& model, OperandParser parse, bool dead);

// Constant folding of the plain operators on doubles (internal error 14 for another code),
// with the checks the interpreter applies to the same step.
double fold_binary_number(CompiledModel& model, std::int32_t opcode, double l, double r);

// ---- Arithmetic as the interpreter computes it ----------------------------------------------
// Folds and the interpreter share these, so a constant folds to what the run would compute or
// is refused with the run's error.
// The operators that compute on numbers (a string operand makes them an invalid operation).
bool is_arithmetic_opcode(std::int32_t opcode);
// Arithmetic on a string: "Floating point math: invalid" as the run reports it.
[[noreturn]] void raise_string_arithmetic();
// log and log10 (`fn`, named `name` in the error): a negative argument is a domain error, 0
// a singularity; sqrt of a negative number is a domain error; pow of 0 to a negative power is
// a singularity and of a negative base to a fractional power a domain error.
double checked_log(const char* name, double x, double (*fn)(double));
double checked_sqrt(double x);
double checked_pow(double x, double y);

// ---- Folding -----------------------------------------------------------------------------------
// True while the operand being parsed lies in a branch that a constant condition of "?",
// @if, "&&" or "||" never lets the run evaluate; the branch is discarded, so its folds skip the
// run's checks.
bool in_dead_branch();
// Clears the floating-point status for one fold; check() raises the run's floating-point error
// for an invalid operation, a zero divide or an overflow the fold flagged (not in a dead branch).
struct FoldCheck {
    FoldCheck();
    void check() const;
};
// Text comparison under strings_case_sensitive: negative, 0 or positive.
int compare_strings(const char* a, const char* b);

// ---- Primaries ----------------------------------------------------------------------------------
void parse_primary(CompiledModel& model);
// parse_primary for a name, the current token: the binary operators read most operands this
// way, without the dispatch over every kind of primary.
void parse_name_operand(CompiledModel& model);
bool is_fault_tree_operand(CompiledModel& model);
bool operand_is_fault_tree(const Operand& operand);
// A series element at `sub` through the series leaf: a constant becomes the
// leaf's index, code an OP_SERIES_ELEMENT node; the result is the current operand.
void apply_series_subscript(CompiledModel& model, CodeLeaf* leaf, Operand sub, bool relative);
// The const value of a Symbol's cell i, or a null cell.
inline ValueCell* symbol_cell(const Symbol* symbol, int index) {
    if (!symbol || !symbol->cells || index < 0) return nullptr;
    if (symbol->value_flags & kValueCellPointers)
        return static_cast<ValueCell**>(symbol->cells)[index];
    return static_cast<ValueCell*>(symbol->cells) + index;
}

// ---- Built-in calls -------------------------------------------------------------------------
// Returns the argument count, or -1 for the series-index shortcut.
int parse_argument_list(CompiledModel& model, std::int32_t code, int max, int min, int extra,
                        int ref, int strings);
void parse_four_arguments(CompiledModel& model, std::int32_t code);
// Compiles a call of a built-in with an argument list; the current token is its name.
void parse_builtin_call(CompiledModel& model, int token);
// True for the token codes parse_builtin_call handles.
bool is_list_builtin(int token);

// ---- Influences --------------------------------------------------------------------------------
void add_influencing_event(CompiledModel& model, void* target, int value_dependency);
void collect_value_influences(CompiledModel& model, Symbol* value);
void collect_symbol_influences(CompiledModel& model, Symbol* symbol, int n);
// collect_symbol_influences(model, symbol, 1), with the usual cases in place: a symbol visited
// already or the owner adds nothing, nor does a valid cell or plain code. For plain code the
// walk would only check the native stack: the caller, a parse step that reads an operand, has
// checked it at this level already.
inline void collect_single_cell_influences(CompiledModel& model, Symbol* symbol) {
    const ValueCell* cell = symbol_cell(symbol, 0);
    if (cell && !(symbol->state_word & kSymbolMarked) &&
        symbol != expression_globals.expression_context.owner) {
        if (cell->flags & kCellValid) return;
        if (!(cell->flags & (kCellInfluenceRecord | kCellNamedDistribution)) &&
            value_tag(cell->value) != kTagDeferred)
            return;
    }
    collect_symbol_influences(model, symbol, 1);
}
void collect_cell_influences(CompiledModel& model, ValueCell* cell);
void compile_influencing_events(CompiledModel& model, ValueCell* cell, int keep);
int resolve_deferred_influences(CompiledModel& model, Symbol* array, ValueCell* cell);
// The influences of a reference to a whole Symbol.
void add_value_dependency(CompiledModel& model, Symbol* symbol);
// An array-element entry (-1 where not known) that defers the cell's influences.
void add_array_element_entry(CompiledModel& model, int row, int column);
// Releases every entry of an influence list.
void release_influence_list(CompiledModel& model, InfluenceEntry* list);

// ---- Services of the sequence parser --------------------------------------------------------
// The sequence parser installs these (each may be null); the engine's share
// goes through lang/engine_interface.h.
struct ExpressionServices {
    // Sequence section: the influences of an event entry's branch group, and
    // of a volatile cell on the open nodes.
    void (*record_influence_links)(CompiledModel& model, BranchGroup* group) = nullptr;
    void (*record_open_node_influences)(CompiledModel& model, ValueCell* cell) = nullptr;
};
extern ExpressionServices expression_services;

}  // namespace jov
