// The prob evaluator: exact probabilities of event states from the conditional probability
// tables of a compiled model. Every chance event holds one row of state probabilities per
// combination of its conditioning events' states. The evaluator orders the relevant events into
// one evaluation chain; the value of the chain is the product of the chain events' conditional
// probabilities, summed over the states of every chain event that is not fixed. Conditioning on
// evidence divides that joint probability by the probability of the evidence alone.
//
// Its users: the sequence parser and the rollback (branch probabilities of a gamble step, through
// prob_condition_begin), prob symbols and averaged values (engine/value_symbols.h), value of
// information, and the probability query statement of command programs.
//
// The bookkeeping lives in fields of the Event records (flags, links, pending count) and in the one
// ProbState below. GUI thread only; a nested calculation brackets itself with
// push_prob_state/pop_prob_state.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/pool.h"
#include "lang/program.h"

namespace jov {

struct RunContext;
struct CompiledModel;
struct ConditioningEntry;

// ---- Event flag bits of the prob evaluator ----------------------------------------------------
inline constexpr std::uint32_t kProbKnown = 0x01;     // state fixed (path, query or enumeration)
inline constexpr std::uint32_t kProbTarget = 0x02;    // target, or a decision the query enumerates
inline constexpr std::uint32_t kProbRelevant = 0x04;  // relevant and not yet placed
inline constexpr std::uint32_t kProbPlaced = 0x08;    // placed in the ordering
inline constexpr std::uint32_t kProbHolding = 0x10;   // waiting children not yet released
inline constexpr std::uint32_t kProbGiven = 0x40;     // state given in the query (E.s)
inline constexpr std::uint32_t kProbKeptBit = 0x80;   // the default-state check's bit

// Event fields the evaluator keeps its bookkeeping in.
inline Event*& prob_chain_link(Event& e) { return reinterpret_cast<Event*&>(e.work_links[0]); }
inline Event*& prob_target_link(Event& e) { return reinterpret_cast<Event*&>(e.work_links[1]); }
inline Event*& prob_query_link(Event& e) { return reinterpret_cast<Event*&>(e.work_links[2]); }
// Unknown chance conditioning events not yet in the chain.
inline std::uint16_t& prob_pending_count(Event& e) { return e.reserved16; }

// ---- Work state --------------------------------------------------------------------------------
struct ProbState {
    Event* chain_head = nullptr;
    Event* target_head = nullptr;
    Event* free_head = nullptr;  // free targets of a query
    Event* free_tail = nullptr;
    Event* condition_head = nullptr;  // conditions a query enumerates
    Event* condition_tail = nullptr;
    int evidence = 0;                      // an evidence event was placed
    int in_progress = 0;                   // a chain is being evaluated (nested use must save)
    double* numerators = nullptr;          // one per combination of free targets
    MemoryPool* numerator_pool = nullptr;  // the engine pool they came from
    double* cursor = nullptr;
    double total = 0.0;
    int first_pass = 0;
    // Set while the expression compiler records the scope of a prob reference: known
    // conditioning events then record their influence through record_influence_links only.
    // Its guard sets and restores it; clear_prob_work leaves it alone.
    int prob_scope_recording = 0;
};
// The one work state (owned here; cleared by reset_analysis_state).
// Constant-initialised and trivially destroyed, so that a use in another unit reads it
// directly instead of calling a thread-local initialisation first, at its fixed offset from the
// thread pointer (no module links these libraries in for loading at run time).
static_assert(std::is_trivially_destructible_v<ProbState>);
extern thread_local constinit ProbState prob_state [[gnu::tls_model("initial-exec")]];

// Clears the work state but for the scope-recording flag.
void clear_prob_work();

// ---- Calculations
// --------------------------------------------------------------------------------- Starts a
// calculation for target event T at the current point: every known chance event becomes evidence, T
// the only target, then prob_order_events(mode). Returns the default-state check's result.
// Afterwards the placed events carry kProbPlaced, their pending counts are set and the context's
// prob work count says how many there are; prob_state.chain_head is the chain.
int prob_condition_begin(RunContext& context, Event& target, int mode);

// Marks the relevant events from the chain and places the targets. Mode 1 also follows values
// referenced by probability expressions. Returns the default-state check's result.
int prob_order_events(RunContext& context, int mode);

// prob_order_events after clearing the placed-event count (the averaging's entry).
int prob_prepare(RunContext& context, int mode);

// Value of the chain from `event` onward under the current states.
double prob_chain_value(RunContext& context, Event* event);

// Value of the whole chain (1.0 when it is empty), writing the formula to the session log while
// formulas are traced (the rollback state's prob mode).
double prob_chain_value_traced(RunContext& context);

// The probability of the current configuration of the chain's events: the chain value from
// `chain` (normally prob_state.chain_head), 1.0 for an empty chain.
double prob_of_current_state(RunContext& context, Event* chain);

// The probability cell `index` of the event, with its row evaluated and its last cell completed
// as 1 minus the others. "Invalid probabilities for event ..." for a negative value or a row
// summing above 1.
ValueCell* prob_state_cell(RunContext& context, Event& event, std::int64_t index);

// Restores a snapshot of the ordering: the listed events get their flags and pending counts,
// those with a zero count form the chain; every other event's flags become 0. The list ends
// with a null event and follows the model's event order.
void prob_restore_marks(RunContext& context, const ConditioningEntry* entries);

// Copies the placed events {event, flags without kProbTarget, pending count} into a zero-ended
// array from `pool` (engine error 4 when it fails).
ConditioningEntry* prob_snapshot_marks(RunContext& context, MemoryPool& pool);

// ---- Nesting
// ------------------------------------------------------------------------------------- Saves the
// chain head and every event's chain link, flags, pending count and state on the run context's save
// stack (engine error 4 when the engine pool fails).
void push_prob_state(RunContext& context);
// Restores the top block (states through set_event_state) and frees it.
void pop_prob_state(RunContext& context);
// Frees the top block without restoring anything (an error left the calculation).
void drop_prob_state(RunContext& context);

// ---- Query statement
// ------------------------------------------------------------------------------- The probability
// query of a command program; the scanner's current token is its first event name. Writes the
// answer to the session log and leaves the token after the statement current.
void run_probability_query(RunContext& context);
inline void answer_prob_query(RunContext& context) { run_probability_query(context); }

// Empties the work state, zeroes the placed-event count, returns the numerator buffer and, unless
// a sequence is being compiled, resets every event to its default state with its flags cleared.
void reset_analysis_state(RunContext& context);

// ---- Start-up
// --------------------------------------------------------------------------------------- Installs
// prob_condition_begin as the compiler's conditioning analysis and the work-state reset into the
// run-context reset.
void install_prob_evaluator();

}  // namespace jov
