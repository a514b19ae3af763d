// Entry points of the expression compiler, the records of compiled code and
// their release: compile_expression, free_expression, the leaf chain, the
// operand helpers and evaluate_expression_now.
#include <cstring>

#include "core/errors.h"
#include "lang/compiled_model.h"
#include "lang/engine_interface.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

// Turns the tokens at the scanner into either a constant or a chain of code leaves and nodes hung
// on a ValueCell, and releases that code again. The parser reports its result through the
// per-thread context kept here, so a compile fills that context first, parses, then attaches the
// root operand to the cell. Leaves form a singly linked chain from cell->code, while nodes are
// reached through the parent pointers of their children, so release runs along the chain and
// climbs upward. Records come from the model's compile pool, which an error may empty before the
// cleanup here runs. The immediate evaluator compiles into a temporary cell, runs it through the
// engine and frees it.
thread_local ExpressionGlobals expression_globals;

// Leaves optimization_model and optimization_setting as they are, so the remembered option
// outlasts a reset.
void ExpressionGlobals::Reset() {
    expression_context = ExpressionContext{};
    expression_model_marks = ExpressionModelMarks{};
    shortcut_series_leaf = nullptr;
    last_item_count = 0;
}
// Shared by all threads, unlike the thread-local globals above.
ExpressionServices expression_services;

namespace {

// Internal error raised when no engine folds built-ins.
constexpr int kInternalNoFoldHook = 16;

// Function codes of OP_ARRAY_CALL whose operand list holds one slot more
// than the operand count (the table argument kept aside).
bool array_call_has_extra_operand(std::int32_t code) {
    switch (code) {
    case 81:
    case 82:
    case 116:
    case 117:
    case 134:
    case 138:
    case 139:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Columns are the opcode, its printed name, its slot count or kArgumentListSlots, and a flag set
// only for OP_COND, OP_AND and OP_OR. Those are the same three opcodes that release_upward counts
// in two stages.
const OpcodeInfo opcode_table[] = {
    {OP_USER_CALL, "OP_USER_CALL", kArgumentListSlots, false},
    {OP_AGGREGATE, "OP_AGGREGATE", kArgumentListSlots, false},
    {OP_MEDIAN, "OP_MEDIAN", kArgumentListSlots, false},
    {OP_SERIES_ELEMENT, "OP_SERIES_ELEMENT", 2, false},
    {OP_HALT_CE, "OP_HALT_CE", 3, false},
    {OP_ARRAY_CALL, "OP_ARRAY_CALL", kArgumentListSlots, false},
    {OP_FIRST_ELEMENT, "OP_FIRST_ELEMENT", 2, false},
    {OP_ARRAY_VALUE, "OP_ARRAY_VALUE", 2, false},
    {OP_SUBRANGE, "OP_SUBRANGE", kArgumentListSlots, false},
    {OP_INDEX_OMITTED, "OP_INDEX_OMITTED", kArgumentListSlots, false},
    {OP_MAX, "OP_MAX", 2, false},
    {OP_MIN, "OP_MIN", 2, false},
    {OP_LOG, "OP_LOG", 1, false},
    {OP_EXP, "OP_EXP", 1, false},
    {OP_ABS, "OP_ABS", 1, false},
    {OP_MOD, "OP_MOD", 2, false},
    {OP_POW, "OP_POW", 2, false},
    {OP_SQRT, "OP_SQRT", 1, false},
    {OP_POKE, "OP_POKE", 3, false},
    {OP_HALT, "OP_HALT", 2, false},
    {OP_LOG10, "OP_LOG10", 1, false},
    {OP_FLOOR, "OP_FLOOR", 1, false},
    {OP_XLMOD, "OP_XLMOD", 2, false},
    {OP_DISPLAY, "OP_DISPLAY", 3, false},
    {OP_REQUEST, "OP_REQUEST", 3, false},
    {OP_EXECUTE, "OP_EXECUTE", 3, false},
    {OP_XLMATCH, "OP_XLMATCH", kArgumentListSlots, false},
    {OP_XLINDEX, "OP_XLINDEX", kArgumentListSlots, false},
    {OP_XLSMALL, "OP_XLSMALL", kArgumentListSlots, false},
    {OP_XLLARGE, "OP_XLLARGE", kArgumentListSlots, false},
    {OP_TERMINATE, "OP_TERMINATE", 1, false},
    {OP_DERIVATIVE, "OP_DERIVATIVE", 3, false},
    {OP_TRANSPOSE, "OP_TRANSPOSE", kArgumentListSlots, false},
    {OP_LOAD_MULTIPLE, "OP_LOAD_MULTIPLE", 1, false},
    {OP_REQUEST_MULTIPLE, "OP_REQUEST_MULTIPLE", 4, false},  // slot 3: the cells to fill
    {OP_TO_STRING, "OP_TO_STRING", 1, false},
    {OP_FV, "OP_FV", 3, false},
    {OP_PV, "OP_PV", 3, false},
    {OP_TRUNC, "OP_TRUNC", 1, false},
    {OP_MOD_AT, "OP_MOD", 2, false},
    {OP_IRR, "OP_IRR", kArgumentListSlots, false},
    {OP_NPV, "OP_NPV", kArgumentListSlots, false},
    {OP_PMT, "OP_PMT", 3, false},
    {OP_DDB, "OP_DDB", 4, false},
    {OP_SLN, "OP_SLN", 3, false},
    {OP_SYD, "OP_SYD", 4, false},
    {OP_RATE, "OP_RATE", 3, false},
    {OP_TERM, "OP_TERM", 3, false},
    {OP_ROWS_COLS, "OP_ROWS_COLS", kArgumentListSlots, false},
    {OP_ROUND, "OP_ROUND", 2, false},
    {OP_CTERM, "OP_CTERM", 3, false},
    {OP_INDEX, "OP_INDEX", kArgumentListSlots, false},
    {OP_SMALL, "OP_SMALL", kArgumentListSlots, false},
    {OP_LARGE, "OP_LARGE", kArgumentListSlots, false},
    {OP_CHOOSE, "OP_CHOOSE", kArgumentListSlots, false},
    {OP_HLOOKUP, "OP_HLOOKUP", kArgumentListSlots, false},
    {OP_VLOOKUP, "OP_VLOOKUP", kArgumentListSlots, false},
    {OP_ROUNDUP, "OP_ROUNDUP", 2, false},
    {OP_ROUNDDOWN, "OP_ROUNDDOWN", 2, false},
    {OP_SUMPRODUCT, "OP_SUMPRODUCT", kArgumentListSlots, false},
    {OP_NEG, "OP_NEG", 1, false},
    {OP_ADD, "OP_ADD", 2, false},
    {OP_SUB, "OP_SUB", 2, false},
    {OP_MUL, "OP_MUL", 2, false},
    {OP_DIV, "OP_DIV", 2, false},
    {OP_NOT, "OP_NOT", 1, false},
    {OP_LT, "OP_LT", 2, false},
    {OP_GT, "OP_GT", 2, false},
    {OP_COND, "OP_COND", 5, true},
    {OP_AND, "OP_AND", 3, true},
    {OP_OR, "OP_OR", 3, true},
    {OP_EQ, "OP_EQ", 2, false},
    {OP_LE, "OP_LE", 2, false},
    {OP_GE, "OP_GE", 2, false},
    {OP_NE, "OP_NE", 2, false},
    {OP_FT_TERM_P, "OP_FT_TERM_P", 1, false},
    {OP_FT_TERM_T, "OP_FT_TERM_T", 2, false},
    {OP_FT_TERM_F, "OP_FT_TERM_F", 2, false},
    {OP_FT_TERM_TF, "OP_FT_TERM_TF", 3, false},
    {OP_FT_OR, "OP_FT_OR", kArgumentListSlots, false},
    {OP_FT_AND, "OP_FT_AND", kArgumentListSlots, false},
    {OP_FT_NOT, "OP_FT_NOT", 3, false},
    {OP_FT_ATLEAST, "OP_FT_ATLEAST", kArgumentListSlots, false},
    {OP_FT_EXACTLY, "OP_FT_EXACTLY", kArgumentListSlots, false},
};
// Computed from the array, so adding or removing a row needs no second edit.
const int opcode_table_size = static_cast<int>(sizeof(opcode_table) / sizeof(opcode_table[0]));

// Linear search that does not depend on the order of the rows. An opcode without a row gives null,
// which the caller has to test.
const OpcodeInfo* find_opcode(std::int32_t opcode) {
    for (const OpcodeInfo& row : opcode_table)
        if (row.opcode == opcode) return &row;
    return nullptr;
}

void reset_expression_globals() { expression_globals.Reset(); }

// ---- Records --------------------------------------------------------------------------------

void* expr_alloc(CompiledModel& model, std::size_t bytes) {
    return expr_alloc_inline(model, bytes);
}

// Null is accepted. The block must come from this same model's compile pool.
void expr_free(CompiledModel& model, void* p) {
    if (p) pool_free(model.compile_pool, p);
}

// Copies exactly n bytes and adds the terminator itself, so text may be a slice of a longer
// buffer: n = 3 on "abcdef" allocates 4 bytes and yields "abc". The copy is a pool block to be
// released with expr_free.
char* expr_copy_string(CompiledModel& model, const char* text, std::size_t n) {
    auto* copy = static_cast<char*>(expr_alloc(model, n + 1));
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Does nothing for a value of another tag or an array with a null payload, so callers can pass any
// slot without testing it. The value passed in still carries the old pointer afterwards; a slot or
// cell that lives on must be overwritten by the caller.
void release_array_value(CompiledModel& model, TaggedValue value) {
    if (value_tag(value) == kTagArray && value_payload(value))
        expr_free(model, value_payload(value));
}

// Releases the array operands in slots first_slot to first_slot + count - 1 and then the node, in
// that order because the slots lie inside the node. With first_slot 2 and count 3, slots 2, 3 and
// 4 are visited.
void release_folded_node(CompiledModel& model, CodeNode* node, int first_slot, int count) {
    for (int i = 0; i < count; ++i) release_array_value(model, node->slots[first_slot + i]);
    expr_free(model, node);
}

// Evaluates a built-in during compilation through the engine. The node is not released here;
// release_folded_node does that together with its array operands.
TaggedValue fold_node_now(CompiledModel& model, CodeNode* node) {
    CompilerEngine& engine = compiler_engine();
    if (!engine.folds_builtins()) fatal_internal_error(kInternalNoFoldHook);
    // Constructed before the fold and checked after it, so that the check spans the engine call.
    FoldCheck step;
    TaggedValue result = engine.fold_builtin(model, node);
    step.check();
    return result;
}

void size_array_node(CompiledModel& model, CodeNode* node, int count, int first_slot, int fold) {
    compiler_engine().size_array_node(model, node, count, first_slot, fold);
}

// ---- Tokens ---------------------------------------------------------------------------------

void expect_token(int kind, EngineError error) {
    // Only tests the current token. The caller still has to step past it with next_token.
    if (scanner_globals.the_scanner.current_kind != kind) raise_engine_error(error);
}

// Both fields change together: a volatile expression must not stay cacheable. The volatile mark
// also makes attach_root call compile_influencing_events for an expression that has no influences.
void mark_volatile() {
    expression_globals.expression_context.is_volatile = 1;
    expression_globals.expression_context.cacheable = 0;
}

// ---- Leaves ---------------------------------------------------------------------------------

namespace {

// Returns a reference into the cell, so assigning through it replaces the head of the chain.
CodeLeaf*& chain_head(ValueCell* cell) { return reinterpret_cast<CodeLeaf*&>(cell->code); }

// Walks the links rather than the leaves, so removing the head of the symbol's list needs no
// special case. A leaf that is not in the list leaves it unchanged.
void unlink_referrer(CodeLeaf* leaf) {
    Symbol* symbol = leaf->symbol;
    CodeLeaf** link = &symbol->referrer_list;
    while (*link && *link != leaf) link = &(*link)->next_referrer;
    if (*link) *link = leaf->next_referrer;
}

bool array_in_slot(const CodeNode* node, int slot) {
    return value_tag(node->slots[slot]) == kTagArray && value_payload(node->slots[slot]);
}

// Walks up from a released leaf or node: every node whose last child has
// gone is released in turn.
void release_upward(CompiledModel& model, ValueCell* cell, void* parent, std::int32_t slot) {
    // The parent of a root is the cell, not a node, so the slot test has to end the walk before
    // the cast below.
    while (parent && slot >= 0) {
        auto* node = static_cast<CodeNode*>(parent);
        --node->children;
        // Other children still refer to this node. The one that brings the count to zero frees it
        // and carries on to the next parent.
        if (node->children > 0) return;
        const std::int32_t op = node->opcode;
        if (op == OP_LOAD_MULTIPLE || op == OP_REQUEST_MULTIPLE) {
            TaggedValue run = node->slots[op == OP_LOAD_MULTIPLE ? 1 : 3];
            // The run packs a cell count into the top eight bits and the address of the first cell
            // below them. A top byte of 3 therefore means that cells[0] to cells[2] are cleared.
            std::uint64_t bits = value_bits(run);
            auto* cells =
                reinterpret_cast<ValueCell*>(static_cast<std::uintptr_t>(bits & kPayloadMask));
            int count = static_cast<int>(bits >> 56);
            for (int i = 0; cells && i < count; ++i) {
                // With flags and code cleared, a later free_expression on one of these cells finds
                // no chain to walk into the released records.
                cells[i].flags = 0;
                cells[i].code = nullptr;
            }
        }
        // The count first covers only what hangs on slot 1. When that is gone, one is added if
        // slot 0 has a payload and, for OP_COND, one more if there is a skip leaf. An OP_COND with
        // both goes from 0 to 2 and survives until two more children have been released.
        if ((op == OP_COND || op == OP_AND || op == OP_OR) && slot == 1) {
            if (value_payload(node->slots[0])) ++node->children;
            if (op == OP_COND && node->skip_leaf) ++node->children;
            if (node->children > 0) return;
        }
        bool had_array = false;
        // An array in slot 0 is also referred to by the slot of the parent, or by the cell when
        // this node is the root. That second reference is zeroed along with the release, otherwise
        // the same block would be freed again further up.
        if (array_in_slot(node, 0)) {
            release_array_value(model, node->slots[0]);
            node->slots[0] = 0.0;
            had_array = true;
            if (node->slot >= 0 && node->parent)
                static_cast<CodeNode*>(node->parent)->slots[node->slot] = 0.0;
            else if (cell && value_tag(cell->value) == kTagArray)
                cell->value = 0.0;
        }
        // Array operands are released only for nodes that held an array in slot 0 and for
        // OP_FIRST_ELEMENT, whose array sits in slot 1.
        if (had_array || op == OP_FIRST_ELEMENT) {
            if (op == OP_ARRAY_CALL) {
                // Slot 1 of an array call packs the function code in its low half and the operand
                // count in its high half; operands start at slot 2. Code 81 with count 3 has the
                // extra operand, so slots 2 to 5 are visited.
                std::int32_t code = int_pair_low(node->slots[1]);
                int count = int_pair_high(node->slots[1]);
                if (array_call_has_extra_operand(code)) ++count;
                for (int i = 0; i < count; ++i) release_array_value(model, node->slots[2 + i]);
            } else {
                release_array_value(model, node->slots[1]);
            }
        }
        // Parent and slot are saved because the node that holds them is about to be freed.
        void* up = node->parent;
        std::int32_t up_slot = node->slot;
        expr_free(model, node);
        parent = up;
        slot = up_slot;
    }
}

// Frees every leaf from the given one to the end of the chain. Nodes are not in the chain; each
// goes when its last child is released. The cell is passed on so that an array value it shares
// with the root node can be cleared.
void release_chain(CompiledModel& model, ValueCell* cell, CodeLeaf* leaf) {
    while (leaf) {
        CodeLeaf* next = leaf->next_leaf;
        // A branch leaf keeps its jump target in next_referrer and belongs to no symbol's list, so
        // it must not be unlinked.
        if (!(leaf->flags & kLeafBranch) && leaf->symbol) unlink_referrer(leaf);
        void* parent = leaf->parent;
        std::int32_t slot = leaf->slot;
        expr_free(model, leaf);
        release_upward(model, cell, parent, slot);
        leaf = next;
    }
}

}  // namespace

// Inserts the leaf behind after, or at the head of the chain when after is null. The context's
// last_leaf is not moved, so a caller that inserts at the end has to do that itself, as
// append_join_leaf does.
CodeLeaf* new_branch_leaf(CompiledModel& model, CodeLeaf* after, CodeLeaf* target) {
    ExpressionContext& ctx = expression_globals.expression_context;
    auto* leaf = static_cast<CodeLeaf*>(expr_alloc_inline(model, sizeof(CodeLeaf)));
    leaf->parent = nullptr;
    leaf->slot = kSlotRoot;
    leaf->index = 0;
    leaf->flags = kLeafBranchFlags;
    // Holds the last leaf of the skipped part for now; attach_root moves it on by one once the
    // chain is complete.
    leaf->next_referrer = target;
    // Tells attach_root that the chain has targets to adjust, which spares other expressions the
    // walk.
    ctx.branch_leaves = 1;
    if (after) {
        leaf->next_leaf = after->next_leaf;
        after->next_leaf = leaf;
    } else {
        leaf->next_leaf = chain_head(ctx.cell);
        chain_head(ctx.cell) = leaf;
    }
    return leaf;
}

CodeLeaf* append_join_leaf(CompiledModel& model) {
    CodeLeaf* join =
        new_branch_leaf(model, expression_globals.expression_context.last_leaf, nullptr);
    // A join leaf has no target, so it is excluded from the adjustment in attach_root.
    join->flags &= ~kLeafTakeTarget;
    expression_globals.expression_context.last_leaf = join;
    return join;
}

// Removes the leaves after before, up to and including last; a null before means from the head. In
// a chain A, B, C, D with before = A and last = C, B and C are released and A is linked to D.
void discard_leaves(CompiledModel& model, CodeLeaf* before, CodeLeaf* last) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (before == last || !last) return;
    CodeLeaf* first = before ? before->next_leaf : chain_head(ctx.cell);
    if (!first) return;
    CodeLeaf* rest = last->next_leaf;
    // Cutting the chain here stops release_chain at last instead of running on into the leaves
    // that stay.
    last->next_leaf = nullptr;
    if (ctx.last_leaf == last) ctx.last_leaf = before;
    if (before)
        before->next_leaf = rest;
    else
        chain_head(ctx.cell) = rest;
    // A scratch cell stands in for the real one, so releasing a part of the expression cannot
    // alter the value of the cell being compiled.
    ValueCell scratch{};
    release_chain(model, &scratch, first);
}

TaggedValue fault_tree_operand_value(const Operand& operand) {
    return make_tagged(operand.root_is_leaf ? kTagFaultLeaf : kTagFaultNode, operand.root);
}

// ---- Operand helpers --------------------------------------------------------------------------

TaggedValue string_operand_number(CompiledModel& model, TaggedValue value) {
    if (value_tag(value) == kTagPoolString) expr_free(model, value_payload(value));
    return 0.0;
}

// Accepts three forms: a constant array, a whole array or series symbol whose leaf no node has
// adopted yet, and a node with an array in slot 0. Otherwise ref becomes 0, and the call either
// raises the error or, when quiet is nonzero, returns false. Ownership does not change: ref points
// to the same block or symbol as the operand.
bool operand_array_reference(CompiledModel& model, const Operand& operand, TaggedValue* ref,
                             int quiet) {
    (void)model;
    if (!operand.has_code()) {
        *ref = operand.value;
        if (value_tag(operand.value) == kTagArray) return true;
    } else if (CodeLeaf* leaf = operand.leaf()) {
        Symbol* s = leaf->symbol;
        if (leaf->slot == kSlotUnadoptedSymbol && (leaf->flags & kLeafWhole) && s &&
            (s->kind == kKwArray || s->kind == kKwSeries || s->kind == kSymbolArrayFormula)) {
            *ref = make_tagged(kTagSymbol, s);
            return true;
        }
    } else if (CodeNode* node = operand.node()) {
        if (value_tag(node->slots[0]) == kTagArray) {
            *ref = node->slots[0];
            return true;
        }
    }
    *ref = 0.0;
    if (!quiet) raise_engine_error(kErrExpectedArrayOrSeries);
    return false;
}

namespace {

// The first element of a constant array, the array released; an empty
// element reads as 0.
TaggedValue first_element_of(CompiledModel& model, TaggedValue array) {
    auto* block = value_pointer<ArrayValue>(array);
    TaggedValue first = 0.0;
    // A null block or one without rows or columns yields 0. The element is read before the
    // release, because it lies inside the block.
    if (block && block->rows > 0 && block->columns > 0) first = block->values[0];
    if (value_tag(first) == kTagEmpty) first = 0.0;
    release_array_value(model, array);
    return first;
}

}  // namespace

// Reduces an array operand to its first element: a constant at once, code by a new
// OP_FIRST_ELEMENT node above it. Operands that are no array reference pass unchanged, since the
// lookup is quiet.
void wrap_array_operand_now(CompiledModel& model, Operand& operand) {
    if (!operand.has_code()) {
        if (value_tag(operand.value) == kTagArray)
            operand.value = first_element_of(model, operand.value);
        return;
    }
    TaggedValue ref;
    if (!operand_array_reference(model, operand, &ref, 1)) return;
    CodeNode* node = new_code_node(model, OP_FIRST_ELEMENT, 2);
    node->slots[0] = 0.0;
    node->slots[1] = ref;
    node->children = 1;
    node->countdown = 1;
    // The old operand must be adopted into slot 1 before the variable is overwritten with the new
    // node, otherwise its root would be lost.
    adopt_operand(operand, node, 1);
    operand = node_operand(node);
}

void raise_unsubscripted_reference(CompiledModel& model, Symbol* symbol) {
    (void)model;
    std::string text = "Unsubscripted ";
    // A null symbol is reported as an array.
    text += (symbol && symbol->kind == kKwSeries) ? "series" : "array";
    text += " reference invalid";
    raise_error_text(text);
}

// ---- compile_expression -----------------------------------------------------------------------

void compile_expression(CompiledModel& model, ValueCell* cell, int const_required,
                        int no_event_dependence, int prob_allowed, int utility_mode,
                        int objective_mode, int series_mode, int boundary_mode,
                        int functions_allowed, int array_result, int ranges_allowed,
                        Symbol* owner) {
    ExpressionModes modes;
    modes.const_required = const_required;
    modes.no_event_dependence = no_event_dependence;
    modes.prob_allowed = prob_allowed;
    modes.utility_mode = utility_mode;
    modes.objective_mode = objective_mode;
    modes.series_mode = series_mode;
    modes.boundary_mode = boundary_mode;
    modes.functions_allowed = functions_allowed;
    modes.array_result = array_result;
    modes.ranges_allowed = ranges_allowed;
    compile_expression(model, cell, modes, owner);
}

namespace {

int expression_optimization_on(const CompiledModel& model) {
    // Only a model with its own run follows the optimisation option.
    if (!model.owning_run_context) return 0;
    // The setting remembered for one model saves asking the engine on each compile. Another model
    // is always looked up.
    if (&model == expression_globals.optimization_model)
        return expression_globals.optimization_setting;
    return compiler_engine().setting(&model, RunSetting::ExpressionOptimization);
}

// Finishes an expression that has code: reduces an array result if none is wanted, ties the root
// to the cell, fixes branch targets, and then either stores the influences for later or compiles
// them now.
void attach_root(CompiledModel& model, ValueCell* cell, Operand& operand) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (!ctx.modes.array_result) wrap_array_operand(model, operand);
    if (operand.root_is_leaf)
        operand.leaf()->parent = cell;
    else
        operand.node()->parent = cell;
    // A branch leaf's target is the last leaf of the part it skips: it now becomes the leaf
    // after it, where the run continues.
    if (ctx.branch_leaves) {
        for (CodeLeaf* leaf = chain_head(cell); leaf; leaf = leaf->next_leaf) {
            // If the skipped part ends at leaf C and D follows, the target changes from C to D.
            // This has to wait until the whole chain exists, because D may not have been created
            // when the branch leaf was.
            if ((leaf->flags & kLeafTakeTarget) && leaf->next_referrer)
                leaf->next_referrer = leaf->next_referrer->next_leaf;
        }
    }
    if (ctx.deferred) {
        // The record takes over the influence list and a snapshot of the context, which the next
        // compile overwrites. Clearing ctx.influences marks the hand-over.
        auto* record =
            static_cast<DeferredInfluence*>(expr_alloc(model, sizeof(DeferredInfluence)));
        record->list = ctx.influences;
        record->token = current_token();
        record->entry_count = ctx.entry_count;
        // The product is kept wider than the 32-bit field, so larger values are held at 0x7FFFFFFF
        // instead of wrapping.
        record->state_product = static_cast<std::int32_t>(
            ctx.state_product > 0x7FFFFFFF ? 0x7FFFFFFF : ctx.state_product);
        record->cacheable = ctx.cacheable;
        record->is_volatile = ctx.is_volatile;
        record->series_position = ctx.series_position;
        ctx.influences = nullptr;
        ctx.entry_count = 0;
        cell->value = make_tagged(kTagDeferred, record);
    } else {
        // Without influences, marks or "~" there is neither a record to build nor a mark to set.
        if (ctx.influences || ctx.is_volatile || ctx.series_position ||
            current_token() == kOpTilde) {
            int keep = (ctx.owner && (ctx.owner->value_flags & 0x20000)) ? 1 : 0;
            compile_influencing_events(model, cell, keep);
        }
        // Drops the tag bits, so the value of a cell with code is not taken for a string or array.
        cell->value = value_from_bits(value_bits(cell->value) & kPayloadMask);
    }
}

}  // namespace

void compile_expression(CompiledModel& model, ValueCell* cell, const ExpressionModes& modes,
                        Symbol* owner) {
    ExpressionContext& ctx = expression_globals.expression_context;
    // The leaf helpers insert at cell->code, so the chain must start empty. Code already in the
    // cell is not released here; the caller frees it beforehand.
    cell->code = nullptr;
    cell->flags = kCellCompiled;
    const int optimization = expression_optimization_on(model);
    // The context field by field in its order, so that neighbouring fields are set together;
    // the influence bookkeeping starts fresh.
    ctx.modes = modes;
    ctx.operand = Operand{};
    ctx.cell = cell;
    ctx.owner = owner;
    ctx.last_leaf = nullptr;
    ctx.influences = nullptr;
    ctx.entry_count = 0;
    // One is the neutral start for a product.
    ctx.state_product = 1;
    // Caching needs the optimization option and none of series mode, functions or an array result.
    // Parsing can still withdraw it through mark_volatile.
    ctx.cacheable =
        (optimization && (modes.series_mode | modes.functions_allowed | modes.array_result) == 0)
            ? 1
            : 0;
    ctx.is_volatile = 0;
    ctx.series_position = 0;
    ctx.deferred = 0;
    ctx.branch_leaves = 0;
    ctx.dead_branch = 0;
    ctx.subscript_dollar = 0;

    // Raised before the try block, when no code has been built yet, so there is nothing to clean
    // up.
    if (optimization && expression_globals.expression_model_marks.monte_carlo) [[unlikely]] {
        if (!model.quiet)
            show_warning(
                "Selected compile time optimizations not compatible with Monte Carlo simulation");
        raise_error_text(static_cast<const char*>(nullptr));
    }

    const bool pool_was_in_use = pool_in_use(model.compile_pool);
    try {
        ctx.array_formula = 0;
        // Both tokens must match before either is consumed; a left brace followed by anything else
        // is left to parse_conditional.
        if (current_token() == kOpLBrace && peek_token() == kOpAssign) {
            ctx.array_formula = 1;
            next_token();
            next_token();
        }
        parse_conditional(model);
        if (ctx.operand.has_code()) {
            // A copy, because attach_root may replace the operand with a wrapping node.
            Operand operand = ctx.operand;
            attach_root(model, cell, operand);
        } else {
            // A constant is stored directly and the cell marked valid, which is how
            // read_expression_now recognises it. Any influences gathered on the way are released,
            // since no code remains to use them.
            TaggedValue value = ctx.operand.value;
            if (value_tag(value) == kTagArray && !ctx.modes.array_result)
                value = first_element_of(model, value);
            cell->value = value;
            cell->flags |= kCellValid;
            if (ctx.influences) release_influence_list(model, ctx.influences);
            ctx.influences = nullptr;
            ctx.entry_count = 0;
        }
        if (current_token() == kOpTilde) next_token();
        if (ctx.array_formula) {
            expect_token(kOpRBrace, kErrExpectedRightBrace);
            next_token();
        }
    } catch (...) {
        // The error path may already have released the pool with the records,
        // and with them the cell itself when it was a pool record: it is then
        // left alone. A cell compiled while the pool was empty is no pool record.
        if (pool_in_use(model.compile_pool)) {
            free_expression(model, cell);
        } else if (!pool_was_in_use) {
            cell->flags = 0;
            cell->code = nullptr;
        }
        throw;
    }
}

// ---- free_expression ----------------------------------------------------------------------------

void free_expression(CompiledModel& model, ValueCell* cell) {
    // The chain pointer is fetched from an influence record before that record is freed. Without a
    // chain the cell may own a constant string or array, which is freed and its tag cleared, so a
    // second call finds nothing to release.
    CodeLeaf* chain = nullptr;
    if (cell->flags & kCellInfluenceRecord) {
        auto* record = static_cast<InfluenceRecord*>(cell->code);
        if (record) {
            chain = record->chain;
            expr_free(model, record);
        }
    } else {
        chain = static_cast<CodeLeaf*>(cell->code);
    }
    if (chain) {
        release_chain(model, cell, chain);
    } else {
        int tag = value_tag(cell->value);
        if (tag == kTagPoolString || tag == kTagArray) {
            expr_free(model, value_payload(cell->value));
            cell->value = value_from_bits(value_bits(cell->value) & kPayloadMask);
        }
    }
    cell->flags = 0;
    cell->code = nullptr;
}

// ---- evaluate_expression_now --------------------------------------------------------------------

namespace {

// Binary operators and the question mark, any of which after a number means that the number is
// only the first part of a longer expression.
bool continues_expression(int kind) {
    switch (kind) {
    case kOpPlus:
    case kOpMinus:
    case kOpStar:
    case kOpSlash:
    case kOpLess:
    case kOpGreater:
    case kOpCaret:
    case kOpQuestion:
    case kOpAndAnd:
    case kOpOrOr:
    case kOpEqual:
    case kOpLessEqual:
    case kOpGreaterEqual:
    case kOpNotEqual:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Returns true with the value when the expression is constant. On false the cell holds compiled
// code that the caller has to evaluate and free.
bool read_expression_now(CompiledModel& model, int const_required, ValueCell& cell, double& value) {
    // A lone number skips the compiler and leaves the cell untouched: "5" followed by a comma
    // gives 5 at once, while "5 + 2" takes the full path because of the plus.
    if (current_token() == kTokenNumber && !continues_expression(peek_token())) {
        value = scan_token_number(scanner_globals.the_scanner);
        next_token();
        return true;
    }
    compile_expression(model, &cell, const_required, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    if (!(cell.flags & kCellValid)) return false;
    value = cell.value;
    return true;
}

double evaluate_expression_now(CompiledModel& model, int const_required) {
    ValueCell cell{};
    double value;
    if (read_expression_now(model, const_required, cell, value)) return value;
    CompilerEngine& engine = compiler_engine();
    // The expression has code, so it fails if a constant is required or the engine cannot run the
    // model yet. The code is freed first, because raising the error leaves this function.
    if (const_required || !engine.can_evaluate(&model)) {
        free_expression(model, &cell);
        raise_engine_error(kErrConstantRequired);
    }
    try {
        value = engine.evaluate_value(&model, &cell);
    } catch (...) {
        // If the error has already emptied the pool, the records are gone and must not be walked
        // again.
        if (engine.engine_pool_in_use(model)) free_expression(model, &cell);
        throw;
    }
    free_expression(model, &cell);
    return value;
}

}  // namespace jov
