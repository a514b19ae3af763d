// The interpreter of compiled code: one walk over a cell's leaf chain, nodes fired as their
// operands arrive, the value caches per combination of event states, and the display built-in.
#include "engine/interpreter.h"

#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/fp_status.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "engine/builtins.h"
#include "engine/evaluate.h"
#include "engine/fast_paths.h"
#include "engine/run_context.h"
#include "lang/expr.h"
#include "lang/sheet_link.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

// With basic_arithmetic set, deliver tries the four basic operations inline before calling
// operate. Both routes compute the same values, because operate also returns a finite sum,
// difference, product or quotient without reading the flags.
EngineFastPaths engine_fast_paths;

namespace {

// The leaf chain of a cell, wherever it is kept.
CodeLeaf* leaf_chain(const ValueCell* cell) {
    // The flag decides what cell->code points to: an InfluenceRecord that holds the chain, or the
    // first leaf itself. The pointer and the flag must change together, or the cast here reads the
    // wrong type.
    if (!cell || !cell->code) return nullptr;
    if (cell->flags & kCellInfluenceRecord) return static_cast<InfluenceRecord*>(cell->code)->chain;
    return static_cast<CodeLeaf*>(cell->code);
}

// The numbers passed to fatal_internal_error: this one when fetch_leaf meets a symbol kind it has
// no case for, the next one when operate meets an opcode that is neither its own nor a built-in.
constexpr int kInternalUnknownKind = 31;
constexpr int kInternalUnknownOpcode = 32;

// With value, the operand is in the out parameter. With nothing, the operand has arrived but
// brings no number, so the parent's slot keeps what it holds while its count still drops. With
// defer, the cell cannot be finished now: interpret_expression resets it and returns 0.
enum class Fetch { value, nothing, defer };

struct OpResult {
    Fetch kind;
    TaggedValue value;
};

// A NaN counts as true, and so does a tagged value, which is stored as one; both zeros are false.
// OP_NOT agrees with this, since its comparison with 0.0 fails on a NaN and gives 0.
bool truthy(double v) { return v != 0.0 || std::isnan(v); }

// The symbol tag doubles as the mark for "no value here": in a cache entry not filled yet, in a
// conditional's slot whose operand has not arrived, and in the format slot of a display call
// without a format.
bool is_not_available(TaggedValue v) { return value_tag(v) == kTagSymbol; }

// The text of a raise with the error-context symbol's name, or the plain engine error.
[[noreturn]] void raise_named_or_engine(const char* format, EngineError code) {
    // The format expects one name. Without a recorded symbol there is nothing to put in it, so the
    // text is dropped and the numbered engine error is raised.
    if (builtin_globals.error_context_symbol) {
        std::snprintf(error_state.message_buffer, kMessageBufferSize, format,
                      builtin_globals.error_context_symbol->name);
        raise_error_text(error_state.message_buffer);
    }
    raise_engine_error(code);
}

[[noreturn]] void raise_formatted(const char* format, const char* name) {
    std::snprintf(error_state.message_buffer, kMessageBufferSize, format, name);
    raise_error_text(error_state.message_buffer);
}

// The first reference leaf of a cell's chain (branch leaves skipped).
CodeLeaf* first_reference_leaf(ValueCell* cell) {
    for (CodeLeaf* l = leaf_chain(cell); l; l = l->next_leaf)
        if (!(l->flags & kLeafBranch)) return l;
    return nullptr;
}

Symbol* cell_owner_symbol(ValueCell* cell) {
    // The owner pointer is untyped. For these two kinds of cell it is an Event or a distribution,
    // so the flags must be tested before the cast to Symbol.
    if (cell->flags & (kCellEventProbability | kCellNamedDistribution)) return nullptr;
    CodeLeaf* l = first_reference_leaf(cell);
    return l ? static_cast<Symbol*>(l->owner) : nullptr;
}

[[noreturn]] void raise_invalid_probability(ValueCell* cell) {
    // The name comes from the owning event or symbol, read through the type the cell's flags call
    // for. A named distribution, or a cell without an owner, falls back on the last deferred
    // symbol, and after that on the question mark.
    const char* name = "?";
    CodeLeaf* l = first_reference_leaf(cell);
    if (l && l->owner && !(cell->flags & kCellNamedDistribution)) {
        name = (cell->flags & kCellEventProbability) ? static_cast<Event*>(l->owner)->name
                                                     : static_cast<Symbol*>(l->owner)->name;
    } else if (evaluator_state().deferred_symbol) {
        name = evaluator_state().deferred_symbol->name;
    }
    raise_formatted("prob value \"%s\": invalid probability value", name);
}

// The limits 0 and 1 are themselves allowed. These comparisons are quiet: a NaN, and so a tagged
// value, answers false to both and passes, and no floating-point flag is raised by asking.
bool outside_probability(double v) { return std::isless(v, 0.0) || std::isgreater(v, 1.0); }

// Recursion on a value or a whole series under evaluation.
Fetch recursion(Symbol* symbol) {
    // The order of the tests matters. While a series is being computed the read is only postponed,
    // because the missing element may become available later. With an unwind mark, the pending
    // entries down to that mark are dropped and the series restarts through the exception. Only
    // when neither applies is the recursion reported to the user.
    if (evaluator_state().computing_series) {
        evaluator_state().deferred_symbol = symbol;
        return Fetch::defer;
    }
    if (evaluator_state().series_unwind_mark) {
        unwind_evaluation(*bound_run_context(), evaluator_state().series_unwind_mark);
        throw DeferredSeriesRestart{};
    }
    if (symbol->value_flags & kValueCellDefinition)
        raise_error_text("\"cell\" definitions are recursively defined");
    raise_formatted("Value \"%s\" is recursively defined", symbol->name);
}

// The elements are stored from the low bound on: with a low bound of 5, index 7 is entry 2. There
// is no bounds check here, so callers compare the index with both bounds first.
bool element_missing(const Symbol* s, std::int32_t index) {
    return value_tag(s->element_values[index - s->low_bound()]) == kTagSymbol;
}

// Reads element `index` of a series (bounds, computation, consumption of the read).
Fetch read_series_element(RunContext& context, Symbol* s, std::int32_t index, bool relative,
                          TaggedValue& out) {
    // A series without intervals has no element storage to read; its value at an index is the
    // index itself, so subscript 4 gives 4.0. This test must come before the bounds check and the
    // element access.
    if (series_interval_count(s) == 0) {
        out = static_cast<double>(index);
        return Fetch::value;
    }
    if (index < s->low_bound() || index > s->high_bound())
        raise_formatted("Series \"%s\" subscript is out of bounds", s->name);
    if (element_missing(s, index)) {
        // Three attempts follow, from the widest to the narrowest: the whole series unless it is
        // already being evaluated, repeated passes while an interrupted series asks for them, and
        // at last the single element. If that fails too, the symbol is recorded and the read
        // deferred.
        if (!(s->state_word & kSymbolEvaluating)) evaluate_series(context, s);
        while (element_missing(s, index) && evaluator_state().retry_requested &&
               (s->state_word & kSymbolSeriesInterrupted) && !(s->state_word & kSymbolEvaluating)) {
            // The request is cleared before the pass, so the loop goes on only if the pass asks
            // again. Left set, it would repeat passes that nobody requested.
            evaluator_state().retry_requested = 0;
            evaluator_state().in_retry_pass = 1;
            evaluate_series(context, s);
            evaluator_state().in_retry_pass = 0;
        }
        if (element_missing(s, index) && !evaluate_series_element(context, s, index, 1)) {
            evaluator_state().deferred_symbol = s;
            return Fetch::defer;
        }
    }
    out = s->element_values[index - s->low_bound()];
    SeriesInterval* current = evaluator_state().current_cell;
    if (evaluator_state().computing_series && current && current->plan && relative) {
        // A relative read inside an interval stands for the same read at every index of that
        // interval, so the marks of the whole shifted range are consumed at once. With an interval
        // from 3 to 10, current index 5 and element 4 read, the shift is -1 and the marks of 2 to
        // 9 are consumed.
        const std::int32_t shift = index - evaluator_state().current_series_index;
        consume_dirty_marks(context, s, current->from + shift, current->to + shift);
    } else {
        consume_dirty_marks(context, s, index, index);
    }
    return Fetch::value;
}

// The "s<n>" text of a state without a name, kept with the statename symbol.
const char* scratch_state_text(RunContext& context, Symbol* s, int state) {
    constexpr std::uint32_t kScratchBytes = 16;
    // The buffer is allocated once and then reused, so the text returned for a symbol is
    // overwritten by the next call for the same symbol. States count from 0 and the text from 1:
    // state 0 reads "s1".
    if (!s->element_flags) {
        MemoryPool& pool =
            context.compiled_model ? context.compiled_model->compile_pool : context.engine_pool;
        s->element_flags = static_cast<std::uint8_t*>(pool_alloc_checked(pool, kScratchBytes));
    }
    char* text = reinterpret_cast<char*>(s->element_flags);
    std::snprintf(text, kScratchBytes, "s%d", state + 1);
    return text;
}

// A value read that may start a long chain of value reads: the chain is walked in stretches.
// A read inside a stretch that finds the native stack down to kChainStretchEnd queues its value
// and defers; the nearest read with at least kChainAnchorRoom left (the anchor) sees the queue
// grow, evaluates the queued value from its own depth, and restarts. The values
// waiting in the queue are marked under evaluation, so a cycle still reads as recursion.
constexpr std::size_t kChainStretchEnd = std::size_t{1} << 20;
// Twice the stretch end, so a stretch begun by an anchor has at least 1 MiB of stack to use before
// one of its reads has to queue.
constexpr std::size_t kChainAnchorRoom = std::size_t{2} << 20;

// Works on positions first up to, but not including, end. Positions stay good when the queue grows
// and moves its storage, which pointers into it would not. The flag is the one fetch_leaf tests to
// detect recursion.
void mark_waiting(std::size_t first, std::size_t end, bool waiting) {
    for (std::size_t i = first; i < end; ++i) {
        Symbol* s = evaluator_state().chain_work[i].symbol;
        if (waiting)
            s->state_word |= kSymbolEvaluating;
        else
            s->state_word &= ~kSymbolEvaluating;
    }
}

// Returns what evaluate_value_symbol returns, or 0 when the read was queued for the anchor. Inside
// a restartable stretch it queues or goes deeper; outside one it becomes an anchor if there is
// stack enough, and otherwise evaluates in the plain recursive way.
int read_value_in_chain(RunContext& context, Symbol* s, CodeLeaf* leaf, int* is_volatile) {
    if (evaluator_state().chain_restartable) {
        if (native_stack_left() < kChainStretchEnd) {
            // Deferred like a value not computed yet: every frame up to the anchor is a value
            // read, and each returns without keeping anything of the stretch.
            evaluator_state().chain_work.push_back({s, leaf});
            return 0;
        }
        evaluator_state().chain_request = true;
        return evaluate_value_symbol(context, s, leaf, is_volatile);
    }
    if (native_stack_left() < kChainAnchorRoom)
        return evaluate_value_symbol(context, s, leaf, is_volatile);

    std::vector<ChainWorkItem>& work = evaluator_state().chain_work;
    const std::size_t mark = work.size();
    const std::uint64_t generation = evaluator_state().generation;
    // Runs on a return and on an exception alike: it removes the evaluating mark from whatever
    // still waits above the anchor's start and cuts the queue back to its old length. It touches
    // nothing once the evaluator's generation differs from the one noted at the start.
    struct Drop {
        std::size_t mark;
        std::uint64_t generation;
        ~Drop() {
            if (generation != evaluator_state().generation) return;
            mark_waiting(mark, evaluator_state().chain_work.size(), false);
            evaluator_state().chain_work.resize(mark);
        }
    } drop{mark, generation};
    work.push_back({s, leaf});
    bool restarts = true;
    // The newest item is worked first. Suppose A starts a long chain and the stack runs low at K:
    // the queue becomes A, K. K is evaluated from the anchor's depth and popped, then A is
    // evaluated again and finds K cached, so its next stretch gets further down the chain.
    for (;;) {
        const ChainWorkItem item = work.back();
        // The waiting mark has to come off the item about to be evaluated, or its own evaluation
        // would look like a recursion.
        item.symbol->state_word &= ~kSymbolEvaluating;
        const std::size_t queued = work.size();
        Symbol* const deferred = evaluator_state().deferred_symbol;
        int item_volatile = 0;
        evaluator_state().chain_request = restarts;
        const int done = evaluate_value_symbol(context, item.symbol, item.leaf, &item_volatile);
        // A longer queue is the sign that the evaluation stopped for lack of stack and not for a
        // real deferral. The frames that returned have overwritten the deferred symbol on their
        // way up, so the earlier one is put back before the next round.
        if (work.size() > queued) {
            evaluator_state().deferred_symbol = deferred;
            mark_waiting(mark, work.size(), true);
            continue;
        }
        work.pop_back();
        // Back at the starting length, the item just done is the value the caller asked for, and
        // only its result and its volatility are passed on. Values read ahead are not reported;
        // their reader finds them in their caches.
        if (work.size() == mark) {
            if (item_volatile) *is_volatile = 1;
            return done;
        }
        // A value read ahead of its reader must stay cached, or restarting gains nothing: the
        // first value is then read again the plain way.
        if (!done || !(item.symbol->state_word & kSymbolCached)) {
            mark_waiting(mark, work.size(), false);
            work.resize(mark + 1);
            restarts = false;
        }
    }
}

// Fetches the value of one reference leaf.
Fetch fetch_leaf(RunContext& context, ValueCell* cell, CodeLeaf* leaf, TaggedValue& out,
                 bool& volatile_marker) {
    (void)cell;
    Symbol* s = leaf->symbol;
    if (!s) {
        // A leaf without a symbol reads the state of the rollback. Index 0 is the path value, a
        // negative index the path probability, and index 2 is attribute_vector[1]. During a
        // constraint the block is used instead, at objective_count plus the index. These values
        // change without dirty marks, so the cell is made volatile and not kept as valid.
        const RollbackState& rb = context.rollback_state;
        volatile_marker = true;
        if (rb.flags.evaluating_constraint && rb.buffers.attribute_block) {
            out = rb.buffers.attribute_block[rb.buffers.objective_count + leaf->index];
        } else if (leaf->index == 0) {
            out = rb.buffers.path_value;
        } else if (leaf->index < 0) {
            out = rb.buffers.path_probability;
        } else {
            out = rb.buffers.attribute_vector ? rb.buffers.attribute_vector[leaf->index - 1] : 0.0;
        }
        return Fetch::value;
    }
    // Kept for the error texts, but OP_POKE relies on it too: it takes the symbol fetched last as
    // the source of its data.
    if (s->name_length) builtin_globals.error_context_symbol = s;
    switch (s->kind) {
    case kKindArrayFormula:
    case kKindArray:
        // An array brings no number, yet the read counts, so its dirty mark is consumed before the
        // operand is reported as arrived.
        if (s->state_word & kSymbolDirty) consume_dirty_marks(context, s, 0, 0);
        return Fetch::nothing;
    case kKindProb:
        if (!evaluator_services.evaluate_prob_symbol)
            raise_error_text("\"prob\" values cannot be computed here");
        out = evaluator_services.evaluate_prob_symbol(context, s);
        return Fetch::value;
    case kKindValue: {
        if (s->state_word & kSymbolEvaluating) return recursion(s);
        int is_volatile = 0;
        if (!(s->state_word & kSymbolCached)) {
            // A "cell" definition the sheet has not initialised yet reads as 0 and is cached as
            // such, without running its expression.
            if ((s->value_flags & kValueCellDefinition) &&
                !(s->value_flags & kValueSheetInitialised)) {
                value_symbol_cache(context, s) = 0.0;
                s->state_word |= kSymbolCached;
            } else if (!read_value_in_chain(context, s, leaf, &is_volatile)) {
                evaluator_state().deferred_symbol = s;
                return Fetch::defer;
            }
        }
        // Only an evaluation done for this very read can set the marker; a value already cached
        // leaves the reading cell cacheable as well.
        if (is_volatile) volatile_marker = true;
        out = value_symbol_cache(context, s);
        if (s->state_word & kSymbolDirty) consume_dirty_marks(context, s, 0, 0);
        return Fetch::value;
    }
    case kKindState: {
        const Event* e = s->owning_event;
        const int state = e ? e->current_state : 0;
        // States are numbered from 1 in expressions: internal state 2 reads as 3.0. State 0, an
        // unknown negative state and a symbol without an event all read as 1.0.
        out = state > 0 ? state + 1.0 : 1.0;
        s->state_word &= ~kSymbolDirty;
        return Fetch::value;
    }
    case kKindSeries: {
        if (leaf->flags & kLeafWhole) {
            // Naming a whole series while it is being evaluated is accepted only when the parent's
            // slot carries the empty tag. With anything else in the slot, or with no parent node,
            // it is treated as recursion.
            if (s->state_word & kSymbolEvaluating) {
                CodeNode* parent = parent_node(leaf);
                if (!parent || value_tag(parent->slots[leaf->slot]) != kTagEmpty)
                    return recursion(s);
            }
            return Fetch::nothing;
        }
        const bool relative = (leaf->flags & kLeafRelative) != 0;
        // A relative subscript is an offset from the element being computed, so it has a meaning
        // only while a series is computed. The result differs for each index, which is why the
        // cell must be read again: at current index 6, a leaf index of -1 reads element 5.
        if (relative) {
            if (!evaluator_state().computing_series)
                raise_named_or_engine(
                    "Relative subscript encountered while not computing series, evaluating %s.",
                    kErrRelativeSubscript);
            volatile_marker = true;
        }
        // The subscript is still to be computed. The leaf reports its arrival without a value, and
        // the OP_SERIES_ELEMENT node reads the element once the subscript is there.
        if (leaf->flags & kLeafComputedSubscript) return Fetch::nothing;
        std::int32_t index = leaf->index;
        if (relative) index += evaluator_state().current_series_index;
        return read_series_element(context, s, index, relative, out);
    }
    case kKindRequest:
    case kKindRequestMultiple:
        s->state_word &= ~kSymbolDirty;
        return Fetch::nothing;
    case kKindStatename: {
        const Event* e = s->owning_event;
        int state = e ? e->current_state : 0;
        if (state < 0) state = 0;
        if (e && e->state_names && e->state_names[state]) {
            out = make_tagged(kTagString, e->state_names[state]->text);
        } else {
            out = make_tagged(kTagString, scratch_state_text(context, s, state));
        }
        s->state_word &= ~kSymbolDirty;
        return Fetch::value;
    }
    case kKindNa:
        raise_named_or_engine("\"@na\" encountered evaluating %s", kErrNaEncountered);
    default:
        fatal_internal_error(kInternalUnknownKind);
    }
}

bool both_strings(TaggedValue a, TaggedValue b) { return is_string_value(a) && is_string_value(b); }

double compare_relation(std::int32_t op, TaggedValue a, TaggedValue b) {
    // Two strings are ordered by compare_strings. If just one operand is a string, it is a NaN to
    // the quiet comparisons below, and all four relations give 0. The default branch in both
    // switches is OP_GE.
    if (both_strings(a, b)) {
        const int c = compare_strings(string_text(a), string_text(b));
        switch (op) {
        case OP_LT:
            return c < 0;
        case OP_GT:
            return c > 0;
        case OP_LE:
            return c <= 0;
        default:
            return c >= 0;
        }
    }
    switch (op) {
    case OP_LT:
        return std::isless(a, b);
    case OP_GT:
        return std::isgreater(a, b);
    case OP_LE:
        return std::islessequal(a, b);
    default:
        return std::isgreaterequal(a, b);
    }
}

bool values_equal(TaggedValue a, TaggedValue b) {
    const bool sa = is_string_value(a), sb = is_string_value(b);
    if (sa && sb) return compare_strings(string_text(a), string_text(b)) == 0;
    // A string and a number are unequal, whatever the string contains, so OP_NE gives 1 for such a
    // pair.
    if (sa != sb) return false;
    return a == b;
}

double floor_of(double x) {
    // Truncation goes toward zero, so a negative fraction needs one step down: -2.5 truncates to
    // -2, the remainder is -0.5, and the result is -3. For 2.5 the remainder is positive and 2
    // stands.
    const double t = std::trunc(x);
    return (x - t < 0.0) ? t - 1.0 : t;
}

RunContext* link_context_of(RunContext& context) {
    return context.link_context ? context.link_context : &context;
}

void require_string(TaggedValue v) {
    if (!is_string_value(v)) raise_engine_error(kErrDdeItemNotString);
}

Symbol* leaf_owner(ValueCell* cell) {
    CodeLeaf* l = first_reference_leaf(cell);
    // The leaf of a named-distribution element is owned by the distribution, not by a Symbol.
    if (cell->flags & (kCellEventProbability | kCellNamedDistribution)) return nullptr;
    return l ? static_cast<Symbol*>(l->owner) : nullptr;
}

double user_call(RunContext& context, ValueCell* cell, CodeNode* node, bool from_plan) {
    // Slot 0 packs two things: the top 16 bits hold the size of the arguments in bytes, the
    // payload bits the address of the function. A size of 24 means three doubles, which start at
    // slot 3.
    const std::uint64_t bits = value_bits(node->slots[0]);
    const int bytes = static_cast<std::uint16_t>(bits >> 48);
    int count = bytes / static_cast<int>(sizeof(double));
    double* block = nullptr;
    const bool mode_argument = !from_plan && (cell->flags & kCellSeriesPosition);
    // A short argument block lives on the stack; a longer one comes from the engine pool.
    constexpr int kLocalArguments = 16;
    double local[kLocalArguments];
    if (count > 0) {
        // The room for the extra mode argument must be counted before choosing the storage: 16
        // arguments fit the local array, but with the mode argument they are 17 and need the pool.
        // A call without arguments gets no mode argument.
        const int total = count + (mode_argument ? 1 : 0);
        if (total <= kLocalArguments) {
            block = local;
        } else {
            block = static_cast<double*>(pool_alloc(
                context.engine_pool, static_cast<std::uint32_t>(total * sizeof(double))));
            if (!block) raise_engine_error(kErrInsufficientMemory);
        }
        std::memcpy(block, &node->slots[3], static_cast<std::size_t>(count) * sizeof(double));
        if (mode_argument)
            block[count++] =
                (evaluator_state().prob_eval_mode && evaluator_state().prob_target) ? 1.0 : 0.0;
    }
    // Frees a pool block on return and when the called function leaves by an exception. The block
    // is left alone if the evaluator's generation has changed since, and for the local array the
    // pointer is null.
    struct BlockGuard {
        RunContext& c;
        double* b;
        std::uint64_t generation = evaluator_state().generation;
        ~BlockGuard() {
            if (b && generation == evaluator_state().generation) pool_free(c.engine_pool, b);
        }
    } guard{context, block == local ? nullptr : block};
    // An installed service takes the call over completely. Without one, the address is called
    // directly, with 2 as its first argument.
    if (evaluator_services.call_user_function)
        return evaluator_services.call_user_function(context, node, block, count);
    using Entry = double (*)(int, double*, int);
    auto entry = reinterpret_cast<Entry>(static_cast<std::uintptr_t>(bits & kPayloadMask));
    return entry(2, block, count);
}

// Clears the checked floating-point flags before a step; the step's flags are checked after.
struct FpStep {
    FpStep() { fp_clear_checked_flags(); }
    void check(double result) {
        if (fp_checked_flags_after(result) != 0) raise_on_fp_exceptions();
    }
};

// Whether a result is finite, read from its exponent bits (a comparison could raise a flag).
// An addition, subtraction, multiplication or division with a finite result raised no checked
// flag (an invalid operation gives a NaN, a zero divisor and an overflow an infinity), so its
// flags need not be read again.
inline bool finite_result(double r) {
    return ((std::bit_cast<std::uint64_t>(r) >> 52) & 0x7FF) != 0x7FF;
}

}  // namespace

// Halves go away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double v) { return std::round(v); }

namespace {

// The fast step of the four basic operations, beside operate: true with the result when the
// node is one of them and its result is finite. A finite result raised no checked flag (an
// invalid operation gives a NaN, a zero divisor and an overflow an infinity), so it is taken
// without reading the flags, the costly part of such a step; an operand that is a string or
// another tagged value is a NaN, and so is the result. Any other node or result goes to operate,
// which computes it again from clear flags and checks it.
inline bool basic_arithmetic(const CodeNode* node, double& r) {
    const double a = node->slots[0];
    const double b = node->slots[1];
    switch (node->opcode) {
    case OP_ADD: r = a + b; break;
    case OP_SUB: r = a - b; break;
    case OP_MUL: r = a * b; break;
    case OP_DIV: r = a / b; break;
    default: return false;
    }
    return finite_result(r);
}

}  // namespace

// Computes a node other than the conditionals.
OpResult operate(RunContext& context, ValueCell* cell, CodeNode* node, bool from_plan) {
    TaggedValue* s = node->slots;
    // Arithmetic on a string is an invalid operation; an operator node's unused slots hold 0.
    if ((is_string_value(s[0]) || is_string_value(s[1])) && is_arithmetic_opcode(node->opcode))
        raise_string_arithmetic();
    // The flags are cleared here so that nothing left by an earlier node is blamed on this one.
    // Cases that leave the switch by break have their result checked at the end; cases that return
    // directly skip that check, so a new case that can overflow or divide by zero should break.
    FpStep fp;
    double r = 0.0;
    switch (node->opcode) {
    case OP_USER_CALL:
        r = user_call(context, cell, node, from_plan);
        break;
    case OP_SERIES_ELEMENT: {
        auto* leaf = value_pointer<CodeLeaf>(s[0]);
        // A fractional subscript is cut toward zero: 2.9 reads element 2. A NaN, an infinity or a
        // value beyond the 32-bit range must be refused before the cast, because converting it to
        // an integer is undefined.
        double sub = std::trunc(s[1]);
        if (!std::isfinite(sub) || std::fabs(sub) > 2147483647.0)
            raise_formatted("Series \"%s\" subscript is out of bounds", leaf->symbol->name);
        std::int32_t index = static_cast<std::int32_t>(sub);
        const bool relative = (leaf->flags & kLeafRelative) != 0;
        if (relative) index += evaluator_state().current_series_index;
        TaggedValue out = 0.0;
        Fetch f = read_series_element(context, leaf->symbol, index, relative, out);
        return {f, out};
    }
    case OP_HALT_CE:
        // The values a halt leaves become the path's value and utility: a string there is an
        // invalid operation, as arithmetic on it is, not a NaN the rollback would carry on.
        if (is_string_value(s[1]) || is_string_value(s[2])) raise_string_arithmetic();
        context.certain_equivalent = s[2];
        context.expected_value = s[1];
        evaluator_state().halted = 1;
        return {Fetch::value, s[1]};
    case OP_HALT:
        if (context.compiled_model && context.compiled_model->utility_defined)
            raise_engine_error(kErrHaltNeedsTwoArguments);
        if (is_string_value(s[1])) raise_string_arithmetic();
        context.expected_value = s[1];
        evaluator_state().halted = 1;
        return {Fetch::value, s[1]};
    case OP_MAX:
        // The comparison is quiet and false for a NaN, so if either operand is one, the result is
        // slot 1. OP_MIN behaves the same way.
        return {Fetch::value, std::isgreater(s[0], s[1]) ? s[0] : s[1]};
    case OP_MIN:
        return {Fetch::value, std::isless(s[0], s[1]) ? s[0] : s[1]};
    case OP_LOG:
        r = checked_log("log", s[0], [](double x) { return std::log(x); });
        break;
    case OP_LOG10:
        r = checked_log("log10", s[0], [](double x) { return std::log10(x); });
        break;
    case OP_EXP:
        r = std::exp(s[0]);
        break;
    case OP_ABS:
        r = std::fabs(s[0]);
        break;
    case OP_SQRT:
        r = checked_sqrt(s[0]);
        break;
    case OP_MOD:
    case OP_MOD_AT:
        r = std::fmod(s[0], s[1]);
        break;
    case OP_POW:
        r = checked_pow(s[0], s[1]);
        break;
    case OP_FLOOR:
        r = floor_of(s[0]);
        break;
    case OP_XLMOD:
        // The result takes the sign of the divisor, unlike fmod: for -7 and 3 the quotient is
        // floored to -3 and the result is -7 + 9 = 2, where OP_MOD gives -1.
        r = s[0] - s[1] * floor_of(s[0] / s[1]);
        break;
    case OP_TRUNC:
        r = std::trunc(s[0]);
        break;
    case OP_NEG:
        r = -s[0];
        break;
    case OP_ADD:
        r = s[0] + s[1];
        if (finite_result(r)) return {Fetch::value, r};
        break;
    case OP_SUB:
        r = s[0] - s[1];
        if (finite_result(r)) return {Fetch::value, r};
        break;
    case OP_MUL:
        r = s[0] * s[1];
        if (finite_result(r)) return {Fetch::value, r};
        break;
    case OP_DIV:
        r = s[0] / s[1];
        if (finite_result(r)) return {Fetch::value, r};
        break;
    case OP_NOT:
        return {Fetch::value, s[0] == 0.0 ? 1.0 : 0.0};
    case OP_LT:
    case OP_GT:
    case OP_LE:
    case OP_GE:
        return {Fetch::value, compare_relation(node->opcode, s[0], s[1])};
    case OP_EQ:
        return {Fetch::value, values_equal(s[0], s[1]) ? 1.0 : 0.0};
    case OP_NE:
        return {Fetch::value, values_equal(s[0], s[1]) ? 0.0 : 1.0};
    case OP_TO_STRING:
        return {Fetch::value, is_string_value(s[0]) ? s[0] : make_tagged(kTagString, "")};
    case OP_POKE: {
        require_string(s[1]);
        // The last named symbol fetched decides the kind of write: an array, an array formula or a
        // series is written as a whole, anything else as the single value in slot 2. The order in
        // which operands are fetched therefore matters here. Run from a plan, the node writes the
        // single value.
        Symbol* last = builtin_globals.error_context_symbol;
        if (!from_plan && last &&
            (last->kind == kKindArray || last->kind == kKindSeries ||
             last->kind == kKindArrayFormula)) {
            r = sheet_link_write_array(value_bits(s[0]), string_text(s[1]),
                                       link_context_of(context), last);
        } else {
            r = sheet_link_write_value(value_bits(s[0]), string_text(s[1]),
                                       link_context_of(context), s[2], 1);
        }
        return {Fetch::value, r};
    }
    case OP_REQUEST: {
        require_string(s[2]);
        // A row of -1 stands for a read that is not by index. Only an owner declared as a series
        // by index passes its first leaf's index as the row. From a plan, both settings keep their
        // defaults.
        int row = -1;
        int string_flag = 0;
        if (!from_plan) {
            Symbol* owner = leaf_owner(cell);
            CodeLeaf* first = first_reference_leaf(cell);
            if (owner && (owner->value_flags & kValueSeriesByIndex) && first) row = first->index;
            if (owner && (owner->value_flags & kValueString)) string_flag = 1;
        }
        const RunOptions* options = context.run_options;
        r = sheet_link_read(value_bits(s[1]), string_text(s[2]), link_context_of(context), 1, row,
                            options ? options->IgnoreUnsuppDataTypes : 0, string_flag, 0);
        return {Fetch::value, r};
    }
    case OP_EXECUTE:
        require_string(s[2]);
        return {Fetch::value, sheet_link_execute(value_bits(s[1]), string_text(s[2]),
                                                 link_context_of(context), 1)};
    case OP_TERMINATE:
        return {Fetch::value,
                sheet_link_release_channel(value_bits(s[0]), link_context_of(context))};
    case OP_DISPLAY:
        return {Fetch::value, display_value(context, node)};
    case OP_LOAD_MULTIPLE:
        parse_initializer_list(context, s[0], s[1], leaf_owner(cell), 1);
        return {Fetch::value, cell->value};
    case OP_REQUEST_MULTIPLE: {
        require_string(s[2]);
        const RunOptions* options = context.run_options;
        const TaggedValue data =
            sheet_link_read(value_bits(s[1]), string_text(s[2]), link_context_of(context), 2, -1,
                            options ? options->IgnoreUnsuppDataTypes : 0, 0, 0);
        parse_initializer_list(context, data, s[3], leaf_owner(cell), 0);
        return {Fetch::value, cell->value};
    }
    case OP_FT_TERM_P:
        return {Fetch::value, s[0]};
    case OP_FT_TERM_T:
        r = s[0] * s[1];
        break;
    case OP_FT_TERM_F:
        r = (1.0 - s[0]) * s[1];
        break;
    case OP_FT_TERM_TF:
        // The same as p * t + (1 - p) * f with one multiplication less. With p = 0.25, t = 10 and
        // f = 2 it is 0.25 * 8 + 2 = 4.
        r = s[0] * (s[1] - s[2]) + s[2];
        break;
    case OP_FT_OR:
        r = fault_tree_or(&s[1]);
        break;
    case OP_FT_AND:
        r = fault_tree_and(&s[1]);
        break;
    case OP_FT_ATLEAST:
        r = fault_tree_atleast(&s[1]);
        break;
    case OP_FT_EXACTLY:
        r = fault_tree_exactly(&s[1]);
        break;
    case OP_FT_NOT:
        r = 1.0 - s[2];
        break;
    default: {
        if (!is_builtin_opcode(node->opcode)) fatal_internal_error(kInternalUnknownOpcode);
        const TaggedValue v = dispatch_builtin(context, node);
        // The routines carry no guards of their own against zero divisors and overflow.
        fp.check(v);
        // These operations work on arrays, so they report that no number has to be stored in the
        // parent's slot. deliver then ignores v and only counts the arrival.
        switch (node->opcode) {
        case OP_ARRAY_CALL:
        case OP_ARRAY_VALUE:
        case OP_ARRAY_ASSIGN_GLOBAL:
        case OP_SUBRANGE:
        case OP_INDEX_OMITTED:
        case OP_TRANSPOSE:
            return {Fetch::nothing, v};
        default:
            return {Fetch::value, v};
        }
    }
    }
    fp.check(r);
    return {Fetch::value, r};
}

TaggedValue compute_operation(RunContext& context, ValueCell* cell, CodeNode* node,
                              bool from_plan) {
    // The kind of the result is dropped: the value is returned even for the array operations,
    // whose value deliver would ignore.
    OpResult r = operate(context, cell, node, from_plan);
    return r.value;
}

namespace {

// The branch leaf that skips the code of a conditional's value slot.
CodeLeaf* branch_of_slot(CodeNode* node, int slot) {
    // Slot 1 of a conditional is the condition or left operand and has no branch. The branch
    // before slot 2 is kept in slot 0 as a pointer; the one before the third slot of an OP_COND is
    // in skip_leaf.
    if (slot == 2) return value_pointer<CodeLeaf>(node->slots[0]);
    if (slot == 3 && node->opcode == OP_COND) return node->skip_leaf;
    return nullptr;
}

void set_skipped(CodeLeaf* branch, bool skipped) {
    if (!branch) return;
    // With the flag set, the leaf walk jumps to the branch's target and so passes over the
    // operand's code; without it, the walk enters that code.
    if (skipped)
        branch->flags |= kLeafTakeTarget;
    else
        branch->flags &= ~kLeafTakeTarget;
}

bool is_conditional(std::int32_t opcode) {
    return opcode == OP_COND || opcode == OP_AND || opcode == OP_OR;
}

enum class Fire { value, nothing, resume, defer };

struct FireResult {
    Fire kind;
    TaggedValue value;
};

// A conditional node fired by the arrival of slot `slot`.
FireResult fire_conditional(CodeNode* node, int slot) {
    TaggedValue* s = node->slots;
    if (node->opcode == OP_COND) {
        // Any slot but 1 is the chosen alternative arriving, so its value is the result. When the
        // condition arrives, the branches are set for the walk that follows. An alternative still
        // held from an earlier evaluation answers at once; otherwise the count becomes 1 and the
        // node waits for that single arrival.
        if (slot != 1) return {Fire::value, s[slot]};
        const bool take_then = truthy(s[1]);
        set_skipped(node->skip_leaf, take_then);
        set_skipped(value_pointer<CodeLeaf>(s[0]), !take_then);
        const int chosen = take_then ? 2 : 3;
        if (!is_not_available(s[chosen])) return {Fire::value, s[chosen]};
        node->countdown = 1;
        return {Fire::resume, 0.0};
    }
    if (slot != 1) return {Fire::value, truthy(s[2]) ? 1.0 : 0.0};
    const bool left = truthy(s[1]);
    // A false left operand settles an AND and a true one settles an OR; the right operand's code
    // is then skipped. The result is 1.0 or 0.0 and not the operand itself: 5 OR x gives 1.
    const bool decides = node->opcode == OP_AND ? !left : left;
    CodeLeaf* branch = value_pointer<CodeLeaf>(s[0]);
    set_skipped(branch, decides);
    if (decides) return {Fire::value, left ? 1.0 : 0.0};
    if (!is_not_available(s[2])) return {Fire::value, truthy(s[2]) ? 1.0 : 0.0};
    node->countdown = 1;
    return {Fire::resume, 0.0};
}

// The nodes at which the walk up a read's path does more than set the count: the multiple loads
// and the conditionals, told from the others by one look-up.
constexpr std::array<bool, 256> kMarkedSpecially = [] {
    std::array<bool, 256> marked{};
    // The entries are set at compile time, so an opcode outside the 256 entries would stop the
    // build and not write past the array.
    for (const std::int32_t op : {OP_LOAD_MULTIPLE, OP_REQUEST_MULTIPLE, OP_COND, OP_AND, OP_OR})
        marked[static_cast<std::size_t>(op)] = true;
    return marked;
}();
inline bool marked_specially(std::int32_t opcode) {
    // The cast turns a negative opcode into a large number, so one comparison covers both ends of
    // the table.
    return static_cast<std::uint32_t>(opcode) < kMarkedSpecially.size() &&
           kMarkedSpecially[static_cast<std::size_t>(opcode)];
}

// Raises the pending counts from (node, slot) upward as invalidation or a reset does; a copy for
// each, as every invalidation of a read walks up here.
template <bool reset>
void walk_up_marking(void* parent, std::int32_t slot) {
    // An ordinary node counts the operands it still waits for. If both operands of a sum are
    // invalidated, the first raises the count from 0 to 1 and goes on to the parent, the second
    // raises it to 2 and stops, as the nodes above already wait. A reset instead puts the full
    // count back at each node it passes, so repeating it for several leaves does no harm.
    while (slot >= 0 && parent) {
        auto* node = static_cast<CodeNode*>(parent);
        if (marked_specially(node->opcode)) [[unlikely]] {
            if (node->opcode == OP_LOAD_MULTIPLE || node->opcode == OP_REQUEST_MULTIPLE) {
                const TaggedValue target = node->slots[node->opcode == OP_LOAD_MULTIPLE ? 1 : 3];
                auto* cells = value_pointer<ValueCell>(target);
                // The top 8 bits of the target hold the number of cells and the rest their
                // address. The loop starts at 1, so a count of 4 makes cells 1 to 3 invalid and
                // leaves cell 0 to its own invalidation.
                const int count = static_cast<int>(value_bits(target) >> 56);
                for (int i = 1; cells && i < count; ++i) {
                    cells[i].flags &= ~kCellValid;
                    if (cells[i].flags & kCellEventProbability) cells[i].flags |= kCellProbStale;
                }
            }
            if (is_conditional(node->opcode)) {
                if (slot > 1) {
                    // The old value has to go, or fire_conditional would take it as already there.
                    // If the walk currently jumps over this operand, the node's result does not
                    // depend on it and nothing above needs to wait.
                    node->slots[slot] = not_available_value();
                    CodeLeaf* branch = branch_of_slot(node, slot);
                    if (branch && (branch->flags & kLeafTakeTarget)) return;
                }
                if constexpr (reset) {
                    node->countdown = node->children;
                } else if (node->countdown != 0) {
                    return;
                }
            }
        }
        if constexpr (reset) {
            node->countdown = node->children;
        } else if (node->countdown++ != 0) {
            return;
        }
        slot = node->slot;
        parent = node->parent;
    }
}

// Stores a finished result in the cell (and its value cache).
void finish_root(ValueCell* cell, bool has_value, TaggedValue v, std::int64_t cache_index) {
    if (has_value) {
        // Rounding comes before the probability check, so in a cell with both flags 1.4 becomes 1
        // and is accepted. The cache below receives the rounded and checked value, which can then
        // be served without doing either again.
        if ((cell->flags & kCellIntegerResult) && !is_tagged(v)) v = round_half_away(v);
        if ((cell->flags & kCellProbability) && outside_probability(v))
            raise_invalid_probability(cell);
        cell->value = v;
        if (cache_index >= 0) {
            auto* record = static_cast<InfluenceRecord*>(cell->code);
            record->cache[cache_index] = v;
            cell->flags |= kCellCacheHasEntries;
        }
        return;
    }
    // Without a number, the result may be an array already in the cell. Its elements are rounded
    // and checked in place, and tagged elements are passed over. The element count is computed in
    // 64 bits, since the product of rows and columns could overflow an int.
    if (value_tag(cell->value) != kTagArray) return;
    auto* block = value_pointer<ArrayValue>(cell->value);
    if (!block) return;
    const std::int64_t n = static_cast<std::int64_t>(block->rows) * block->columns;
    for (std::int64_t i = 0; i < n; ++i) {
        TaggedValue& e = block->values[i];
        if (is_tagged(e)) continue;
        if (cell->flags & kCellIntegerResult) e = round_half_away(e);
        if ((cell->flags & kCellProbability) && outside_probability(e))
            raise_invalid_probability(cell);
    }
}

// With more, some node still waits and the walk goes on to the next leaf. With done, the value has
// reached the cell. With defer, a node could not be computed yet and the whole cell is to be
// reset.
enum class Walk { more, done, defer };

// Delivers a leaf's value (or nothing) into its parent and fires what completes.
Walk deliver(RunContext& context, ValueCell* cell, void* parent, std::int32_t slot, bool has_value,
             TaggedValue v, std::int64_t cache_index) {
    // For 2 + 3 * 4 the 2 lowers the sum's count to 1 and the 3 lowers the product's to 1. The 4
    // completes the product, its 12 goes into the sum's slot and completes it, and 14 arrives at
    // slot -1, which stands for the cell itself.
    for (;;) {
        if (slot < 0) {
            finish_root(cell, has_value, v, cache_index);
            return Walk::done;
        }
        auto* node = static_cast<CodeNode*>(parent);
        if (has_value) node->slots[slot] = v;
        if (--node->countdown > 0) return Walk::more;
        if (is_conditional(node->opcode)) {
            FireResult fr = fire_conditional(node, slot);
            if (fr.kind == Fire::resume) return Walk::more;
            has_value = true;
            v = fr.value;
        } else if (double x = 0.0; engine_fast_paths.basic_arithmetic && basic_arithmetic(node, x)) {
            has_value = true;
            v = x;
        } else {
            OpResult r = operate(context, cell, node, false);
            if (r.kind == Fetch::defer) return Walk::defer;
            has_value = r.kind == Fetch::value;
            v = r.value;
        }
        slot = node->slot;
        parent = node->parent;
    }
}

// The offset of the cell's value cache for the current event states; -1 when some influencing
// event has no known state.
std::int64_t cache_offset(ValueCell* cell) {
    auto* record = static_cast<InfluenceRecord*>(cell->code);
    InfluenceRecordEntry* entries = influence_entries(record);
    std::int64_t offset = 0;
    for (std::uint32_t i = 0; i < record->count; ++i) {
        // Each event contributes its state times its stride: with strides 1 and 3 and states 2 and
        // 1 the offset is 2 + 3 = 5. Entries with stride -1 have no part in the cache. An unknown
        // state ends the search before the offset is marked current.
        if (entries[i].stride == -1) continue;
        const int s = static_cast<Event*>(entries[i].target)->current_state;
        if (s < 0) return -1;
        entries[i].contribution = s * entries[i].stride;
        entries[i].last_state = s;
        offset += entries[i].contribution;
    }
    record->index = static_cast<std::int32_t>(offset);
    cell->flags |= kCellCacheOffsetCurrent;
    return offset;
}

// A value served from the cache still consumes the reads its code makes.
void consume_cached_reads(RunContext& context, ValueCell* cell) {
    for (CodeLeaf* l = leaf_chain(cell); l; l = l->next_leaf) {
        Symbol* s = l->symbol;
        if (!s) continue;
        if (s->name_length) builtin_globals.error_context_symbol = s;
        if (s->kind == kKindSeries) {
            if (series_interval_count(s) == 0) continue;
            // For these leaves the element read is not known without evaluating, so the marks of
            // the entire series are consumed; a plain subscript consumes just its own element.
            if (l->flags & (kLeafWhole | kLeafComputedSubscript | kLeafRelative))
                consume_dirty_marks(context, s, s->low_bound(), s->high_bound());
            else
                consume_dirty_marks(context, s, l->index, l->index);
        } else if (s->state_word & kSymbolDirty) {
            consume_dirty_marks(context, s, 0, 0);
        }
    }
}

// Pops the cell's entry from the pending stack when an exception leaves the interpretation
// without the error path having unwound it. Every normal exit clears `active`, so a guard still
// active is one that an exception unwinds.
struct PendingGuard {
    RunContext& context;
    PendingEntry entry;
    bool active = true;
    ~PendingGuard() {
        if (!active) return;
        // The entry lies in a stack frame that is about to vanish, so it must not stay linked. The
        // search comes first because an error path may have removed it already, and then there is
        // nothing to unwind.
        for (PendingEntry* p = evaluator_state().pending_stack; p; p = p->next) {
            if (p == &entry) {
                unwind_evaluation(context, entry.next);
                break;
            }
        }
    }
};

}  // namespace

// Only the counts are raised. The leaf must also carry kLeafFetch, or the walk passes it by and
// the nodes above wait for an arrival that does not come.
void schedule_leaf_path(CodeLeaf* leaf) { walk_up_marking<false>(leaf->parent, leaf->slot); }

int interpret_expression(RunContext& context, ValueCell* cell) {
    check_native_stack();
    // Only an interpretation started by a value read of a chain may restart its stretch.
    struct ChainScope {
        bool saved = evaluator_state().chain_restartable;
        ~ChainScope() { evaluator_state().chain_restartable = saved; }
    } chain_scope;
    // The handoff is meant for one interpretation: it is moved to the restartable flag and
    // cleared, so the cells evaluated from here do not inherit it. The scope object has saved the
    // previous flag before this line and restores it on every way out.
    evaluator_state().chain_restartable = evaluator_state().chain_handoff;
    evaluator_state().chain_handoff = false;
    std::int64_t cache_index = -1;
    if ((cell->flags & kCellValueCache) && !evaluator_state().value_cache_disabled) {
        cache_index = cache_offset(cell);
        if (cache_index >= 0) {
            auto* record = static_cast<InfluenceRecord*>(cell->code);
            const TaggedValue cached = record->cache[cache_index];
            // A filled entry for the current states ends the evaluation here, before anything is
            // put on the pending stack. An empty one leaves cache_index set, and finish_root fills
            // that entry later.
            if (!is_not_available(cached)) {
                cell->value = cached;
                cell->flags |= kCellValid;
                consume_cached_reads(context, cell);
                return 1;
            }
        }
    }
    CodeLeaf* leaf = leaf_chain(cell);
    if (!leaf) raise_engine_error(kErrInvalidExpression);
    // The cell is already being interpreted further up. Leaving before the guard is built matters,
    // since the flag and the pending entry belong to that outer call.
    if (cell->flags & kCellEvaluating) return 0;

    cell->flags |= kCellEvaluating;
    PendingGuard guard{context, {evaluator_state().pending_stack, cell}};
    evaluator_state().pending_stack = &guard.entry;
    bool volatile_marker = false;

    // A volatile cell is not marked valid. Its volatile leaves are set to be fetched again and
    // their paths counted up, so the next interpretation reads just those and reuses the other
    // operands still in their slots. A leaf already marked for fetching is passed over, because
    // counting it twice would make its parent wait for two arrivals.
    auto finish = [&]() {
        if (volatile_marker) {
            for (CodeLeaf* l = leaf_chain(cell); l; l = l->next_leaf) {
                if ((l->flags & (kLeafBranch | kLeafFetch)) != 0) continue;
                if (!(l->flags & (kLeafVolatileRead | kLeafAttribute | kLeafRelative))) continue;
                l->flags = (l->flags | kLeafFetch) & ~kLeafVolatileRead;
                schedule_leaf_path(l);
            }
        } else {
            cell->flags |= kCellValid;
        }
        evaluator_state().pending_stack = guard.entry.next;
        guard.active = false;
        cell->flags &= ~kCellEvaluating;
        return 1;
    };

    if (cell->flags & kCellNamedDistribution) {
        if (evaluator_services.evaluate_named_distribution)
            evaluator_services.evaluate_named_distribution(context, cell);
        return finish();
    }

    // The chain is walked in order, following the branches set by conditionals that fired earlier
    // in the same walk. A leaf without kLeafFetch has its operand in the parent's slot already and
    // is not counted there.
    while (leaf) {
        if (leaf->flags & kLeafBranch) {
            leaf = (leaf->flags & kLeafTakeTarget) ? branch_target(leaf) : leaf->next_leaf;
            continue;
        }
        if (!(leaf->flags & kLeafFetch)) {
            leaf = leaf->next_leaf;
            continue;
        }
        TaggedValue v = 0.0;
        Fetch f = fetch_leaf(context, cell, leaf, v, volatile_marker);
        Walk w = Walk::defer;
        if (f != Fetch::defer) {
            leaf->flags &= ~kLeafFetch;
            // A leaf with a negative slot is the whole expression. Its value goes straight to the
            // cell, and the parent pointer is not used as a node.
            w = deliver(context, cell, leaf->slot < 0 ? static_cast<void*>(cell) : leaf->parent,
                        leaf->slot, f == Fetch::value, v, cache_index);
        }
        if (w == Walk::defer) {
            // The operands gathered so far are given up: the reset marks them all for fetching, so
            // a later call starts from the beginning with full counts.
            reset_cell_evaluation(context, cell);
            evaluator_state().pending_stack = guard.entry.next;
            guard.active = false;
            cell->flags &= ~kCellEvaluating;
            return 0;
        }
        if (w == Walk::done) break;
        leaf = leaf->next_leaf;
    }
    return finish();
}

void reset_cell_evaluation(RunContext& context, ValueCell* cell) {
    (void)context;
    cell->flags &= ~kCellEvaluating;
    CodeLeaf* first = first_reference_leaf(cell);
    if (first && first->owner &&
        !(cell->flags & (kCellEventProbability | kCellNamedDistribution))) {
        auto* owner = static_cast<Symbol*>(first->owner);
        if (owner->kind == kKindSeries) {
            // A series cell is the start of its SeriesInterval, which is what the cast relies on.
            // The pointer is used only after it has been found among the owner's 2n - 1 cells,
            // five for three intervals, and then the interval's busy mark is cleared.
            auto* interval = reinterpret_cast<SeriesInterval*>(cell);
            const int n = series_interval_count(owner);
            for (int i = 0; i < 2 * n - 1; ++i) {
                if (series_cell(owner, i) == interval) interval->boundary &= ~kIntervalBusy;
            }
        }
    }
    for (CodeLeaf* l = leaf_chain(cell); l; l = l->next_leaf) {
        if (l->flags & kLeafBranch) continue;
        // All reference leaves are set to be fetched, including those in alternatives now skipped,
        // and each path gets its full counts. The walk also empties the alternative slots of the
        // conditionals, so no old value is taken for a new one.
        l->flags = (l->flags & ~kLeafVolatileRead) | kLeafFetch;
        walk_up_marking<true>(l->parent, l->slot);
    }
}

namespace {

// Checks a display format: literal text, "%%", and exactly one conversion of the given class
// (numeric: e, f, g, a in either case with an optional 'l'; text: s), with flags, a width and a
// precision written as digits. Anything else could read arguments that are not there.
bool valid_display_format(const std::string& format, bool text) {
    // For a number, "%8.2lf" and "100%% %g" pass; "%d", "%*f" and "%f%f" do not. For a string only
    // the s conversion passes. A format without a conversion is refused too, and so is one ending
    // in a lone percent sign.
    int conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        if (i < format.size() && format[i] == '%') continue;
        while (i < format.size() && std::strchr("-+ #0", format[i])) ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        }
        if (!text && i < format.size() && format[i] == 'l') ++i;
        if (i >= format.size()) return false;
        const char c = format[i];
        const bool ok = text ? c == 's' : std::strchr("eEfFgGaA", c) != nullptr;
        if (!ok) return false;
        ++conversions;
    }
    return conversions == 1;
}

[[noreturn]] void invalid_display_format() { raise_error_text("Invalid display format string"); }

}  // namespace

double display_value(RunContext& context, CodeNode* node) {
    (void)context;
    evaluator_state().display_pending = 0;
    const TaggedValue value = node->slots[1];
    const TaggedValue format_value = node->slots[2];
    const bool has_format = is_string_value(format_value);
    // A call without a format carries the not-available mark in this slot. Anything else that is
    // not a string, such as a number, is refused.
    if (!has_format && !is_not_available(format_value)) invalid_display_format();
    std::string format = has_format ? string_text(format_value) : "";
    std::string text;
    if (is_string_value(value)) {
        if (!has_format) {
            text = string_text(value);
        } else {
            // Lets a format written for numbers serve a string value: the first "lg" after the
            // first percent sign becomes "s", so "%10lg" turns into "%10s". The check comes after
            // the replacement, because the numeric form would fail it.
            const std::size_t percent = format.find('%');
            if (percent != std::string::npos) {
                const std::size_t lg = format.find("lg", percent);
                if (lg != std::string::npos) format.replace(lg, 2, "s");
            }
            if (!valid_display_format(format, true)) invalid_display_format();
            // The first call only measures; the second writes. The extra byte in its size is for
            // the terminator, for which std::string keeps room behind its characters. A measuring
            // error gives an empty text.
            const int n = std::snprintf(nullptr, 0, format.c_str(), string_text(value));
            text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
            std::snprintf(text.data(), text.size() + 1, format.c_str(), string_text(value));
        }
    } else if (has_format) {
        if (!valid_display_format(format, false)) invalid_display_format();
        const int n = std::snprintf(nullptr, 0, format.c_str(), value);
        text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        std::snprintf(text.data(), text.size() + 1, format.c_str(), value);
    } else {
        const int places = number_display.decimal_places;
        // The width is the number of decimals plus 10, filled with zeros: with 2 decimals, 3.14159
        // is shown as 000000003.14.
        const int n = std::snprintf(nullptr, 0, "%0*.*lf", places + 10, places, value);
        text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        std::snprintf(text.data(), text.size() + 1, "%0*.*lf", places + 10, places, value);
    }
    session_log_write(text);
    // A display call is an operand like any other and must yield a number, so it counts as 0 in
    // the expression around it.
    return 0.0;
}

void describe_evaluation_context() {
    // The newest pending cell that belongs to a symbol is named; event probabilities and named
    // distributions are passed over. The text goes into the shared message buffer, which the raise
    // functions above also write, so a message still needed must be copied out first. Without such
    // a cell the buffer is emptied.
    for (PendingEntry* p = evaluator_state().pending_stack; p; p = p->next) {
        Symbol* owner = cell_owner_symbol(p->cell);
        if (owner) {
            std::snprintf(error_state.message_buffer, kMessageBufferSize,
                          "Evaluating variable: %s\r\n", owner->name);
            return;
        }
    }
    error_state.message_buffer[0] = '\0';
}

}  // namespace jov
