// Evaluation on demand: every value of a compiled program lives in a ValueCell that is
// computed only when somebody asks for it and kept until something it was computed from
// changes. This unit owns the demand entry with its recursion budget, the stack of cells under
// evaluation and its unwinding, invalidation of dependants, the consumption of dirty marks,
// event state changes, series evaluation element by element with deferral and retry, and the
// loading of several cells at once from external data. Interpreting one cell's code is
// engine/interpreter.h.
//
// All state is process-wide, used on the GUI thread only, and reset with the run context.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/symbols.h"

namespace jov {

struct RunContext;
struct Symbol;
struct Event;

// ---- Series cells ------------------------------------------------------------------------
// The cells of a series are 2n - 1 pointers to SeriesIntervals (lang/declarations.h), interval
// cells and boundary cells alternating (interval 0, boundary 1, interval 1, ...). Boundary cell
// k gives the first element index of interval k. The boundary word is 1 for a boundary cell;
// bit 2 is set while an interval cell is under evaluation.
inline constexpr std::int32_t kBoundaryCell = 0x1;
inline constexpr std::int32_t kIntervalBusy = 0x2;

// Series plan steps: packed records in execution order, each starting with a kind word (bit 4
// on the last step) and the address of the target slot.
inline constexpr std::int32_t kPlanCopy = 0;       // + element base pointer, int32 offset: 24 bytes
inline constexpr std::int32_t kPlanOperation = 1;  // + code node pointer: 20 bytes
inline constexpr std::int32_t kPlanIndex = 2;      // + int32 offset: 16 bytes
inline constexpr std::int32_t kPlanLastStep = 0x4;

// ---- Symbol bits read and written by the evaluator ---------------------------------------
// (kValueAllConstant and kValueVolatileCells are in lang/declarations.h.)
inline constexpr std::uint32_t kSymbolEvaluating = 0x1;
inline constexpr std::uint32_t kSymbolDirty = 0x2;
inline constexpr std::uint32_t kSymbolCached = 0x4;
inline constexpr std::uint32_t kSymbolSeriesInterrupted = 0x10;

// The evaluator's names for value flags the declaration parser sets.
inline constexpr std::uint32_t kValueBoundsEvaluated = kValueElementCache;
inline constexpr std::uint32_t kValueCellDefinition = 0x10;  // without 0x20: reads as 0
inline constexpr std::uint32_t kValueSheetInitialised = kValueSpreadsheet;
inline constexpr std::uint32_t kValueAlwaysCached = kValueOwnLibrary;
inline constexpr std::uint32_t kValueSeriesByIndex = kValueWholeRange;

// Cell flags of the evaluator.
inline constexpr std::uint32_t kCellCacheHasEntries = 0x200;  // on a cell with a value cache
inline constexpr std::uint32_t kCellCacheOffsetCurrent = 0x400;
inline constexpr std::uint32_t kCellProbStale = 0x1000;

// Ranges meaning "every element".
inline constexpr std::int32_t kAllLow = INT32_MIN;
inline constexpr std::int32_t kAllHigh = INT32_MAX;

// ---- Evaluator state ------------------------------------------------------------------------
// Thrown, not an error: a value a series element needs is not computed yet, so the deferred
// series evaluation under way unwinds to its mark and restarts. Only the evaluator catches it.
struct DeferredSeriesRestart {};

// A value a chain of value reads needs when the chain reached the end of the native stack's
// share for one stretch: the nearest read with room evaluates it and restarts the stretch, so a
// chain's length is bounded by memory, not by the native stack (see the interpreter).
struct ChainWorkItem {
    Symbol* symbol;
    CodeLeaf* leaf;
};

// One entry of the stack of cells under evaluation; it lives in the interpretation.
struct PendingEntry {
    PendingEntry* next;
    ValueCell* cell;
};

struct InvalidationItem {
    Symbol* symbol;
    std::int32_t low;
    std::int32_t high;
};

// The values the spreadsheet reads leave for a multiple load (filled by the link layer).
struct InitializerLists {
    std::vector<double> numbers;
    std::vector<std::string> strings;
};

struct EvaluatorState {
    PendingEntry* pending_stack = nullptr;
    PendingEntry* series_unwind_mark = nullptr;
    int computing_series = 0;
    std::int32_t current_series_index = 0;
    SeriesInterval* current_cell = nullptr;
    int retry_requested = 0;
    int in_retry_pass = 0;
    Symbol* deferred_symbol = nullptr;
    std::vector<InvalidationItem> invalidation_list;
    int selective_cache_invalidation = 0;
    int value_cache_disabled = 0;
    int halted = 0;
    int prob_eval_mode = 0;
    Symbol* prob_target = nullptr;
    int display_pending = 0;
    TaggedValue value_register = 0.0;
    // Advanced by every reset: clean-up that runs while an error leaves an evaluation skips
    // the records a reset may already have released.
    std::uint64_t generation = 0;
    InitializerLists initializer_lists;
    // Values of deep chains waiting to be evaluated, the deepest last.
    std::vector<ChainWorkItem> chain_work;
    // Set by a value read for the evaluate_value_symbol it calls next (chain_request), passed on
    // to the interpretation it starts (chain_handoff), and true while that interpretation's
    // reads may restart their stretch (chain_restartable).
    bool chain_request = false;
    bool chain_handoff = false;
    bool chain_restartable = false;
};
// The one evaluator state of a thread (owned here).
extern thread_local EvaluatorState evaluator;
// The same state reached through a pointer read inline (evaluator_state()), set at the thread's
// first use of it, where a use of `evaluator` outside evaluate.cpp would call its thread-local
// initialisation first; read at its fixed offset from the thread pointer (no module links these
// libraries in for loading at run time).
extern thread_local constinit EvaluatorState* evaluator_of_thread
    [[gnu::tls_model("initial-exec")]];
EvaluatorState& bind_evaluator_state();
inline EvaluatorState& evaluator_state() {
    EvaluatorState* const state = evaluator_of_thread;
    return state ? *state : bind_evaluator_state();
}

// Clears the evaluator state (the run-context reset).
void reset_evaluator_state();

// ---- Services of other engine units ----------------------------------------------------------
// Parts of evaluation that belong to other units; each may be null.
struct EvaluatorServices {
    // Averages a value over its influencing events that have no known state during a run;
    // the result goes to the value's cached value. 0 when not possible.
    int (*average_over_unknown_events)(RunContext& context, Symbol* symbol, CodeLeaf* leaf,
                                       int* volatile_out) = nullptr;
    // The conditional probability of a prob symbol's state.
    double (*evaluate_prob_symbol)(RunContext& context, Symbol* symbol) = nullptr;
    // Computes the cells of a named distribution (the owner of the first leaf of `cell`).
    void (*evaluate_named_distribution)(RunContext& context, ValueCell* cell) = nullptr;
    // Calls a user-function entry with its argument block; the node's notification symbols
    // are the library layer's business too.
    double (*call_user_function)(RunContext& context, CodeNode* node, double* arguments,
                                 int count) = nullptr;
};
extern EvaluatorServices evaluator_services;

// ---- Demand evaluation ----------------------------------------------------------------------
// The cell's value, evaluating it first when its valid flag is clear.
TaggedValue evaluate_value(RunContext& context, ValueCell* cell);

// Reads one expression at the scanner's current token and returns its value, evaluated now in
// `context` (the command programs' statements). "Constant required" when `const_required` and
// the expression is not constant.
double evaluate_expression_now(RunContext& context, int const_required);

// Pops pending_stack down to (not including) mark, resetting each popped cell; null empties it.
void unwind_evaluation(RunContext& context, PendingEntry* mark);

// ---- Invalidation -----------------------------------------------------------------------------
// Invalidates everything computed from elements low..high of the symbol.
void invalidate_dependents(RunContext& context, Symbol* symbol, std::int32_t low,
                           std::int32_t high);
// One step of invalidation.
void mark_dependents(RunContext& context, Symbol* symbol, std::int32_t low, std::int32_t high);
// Clears the cache entries reachable from a base index over the entries not fixed by an active
// event.
void clear_cache_entries(RunContext& context, ValueCell* cell, InfluenceRecordEntry* entries,
                         int count, std::int64_t index);
// Clears the symbol's dirty bit and the dirty marks of what its value over low..high was
// computed from.
void consume_dirty_marks(RunContext& context, Symbol* symbol, std::int32_t low, std::int32_t high);

// Raises the pending counts on the path from a leaf to the root, as invalidation does.
void schedule_leaf_path(CodeLeaf* leaf);

// ---- Events -------------------------------------------------------------------------------------
void set_event_state(RunContext& context, Event* event, int state);
void reset_event_states(RunContext& context);
void invalidate_event_definition(RunContext& context, Event* event);

// ---- Series
// ---------------------------------------------------------------------------------------
void evaluate_series(RunContext& context, Symbol* symbol);
// 1 when element index was computed, 0 when it had to defer.
int evaluate_series_element(RunContext& context, Symbol* symbol, std::int32_t index,
                            int defer_next);
// Makes elements first..last of a series computed (the built-ins' road in).
void evaluate_series_elements(RunContext& context, Symbol* symbol, std::int32_t first,
                              std::int32_t last);
// The series' interval cell i (0-based over the 2n - 1 cells).
SeriesInterval* series_cell(const Symbol* symbol, int i);
int series_interval_count(const Symbol* symbol);

// ---- Value symbols
// --------------------------------------------------------------------------------- The cached
// value of a value symbol: its element slot, made on first use. Inline: every read of a value
// takes it.
TaggedValue& make_value_symbol_cache(RunContext& context, Symbol* symbol);
inline TaggedValue& value_symbol_cache(RunContext& context, Symbol* symbol) {
    return symbol->element_values ? *symbol->element_values
                                  : make_value_symbol_cache(context, symbol);
}
// Brings a value symbol's cached value up to date; 0 when it had to defer.
int evaluate_value_symbol(RunContext& context, Symbol* symbol, CodeLeaf* leaf, int* volatile_out);

// ---- Loading several cells ------------------------------------------------------------------
// The values the spreadsheet reads leave for a multiple load: evaluator_state().initializer_lists.

// Fills several consecutive cells from external data; returns the count.
int parse_initializer_list(RunContext& context, TaggedValue data, TaggedValue target, void* owner,
                           int counted_block);

// ---- Start-up
// --------------------------------------------------------------------------------------- Installs
// the evaluator's routines into the built-ins' hooks, offers evaluation and initializer lists to
// the compiler, and installs the event-state setter and the run-context reset hooks.
void install_evaluator();

}  // namespace jov
