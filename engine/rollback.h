// The tree rollback: evaluates a compiled model as a decision tree.
//
// Starting at the first node of the main sequence the walk visits every path depth first. Along a
// path it accumulates payoffs; at each endpoint it computes the path's value and utility and
// hands them to the endpoint hook (the risk-profile collector, engine/collector.h). On the way
// back chance nodes take probability-weighted averages and decisions keep their best
// alternative. The run context's expected value and certain equivalent hold the results.
//
// Three exact methods share the walk: full enumeration (no node cacheable), fast sequence
// evaluation (every decision and chance node cacheable: a subtree's result is kept relative to
// the path value and reused until a branch above marks it stale) and lottery-cache reuse (a
// cacheable node with a LotteryCache keeps one result per combination of its key events'
// states). Two simulation modes sample: discrete tree simulation and Monte Carlo.
//
// A caller prepares a RunContext, sets its RollbackState, calls rollback_allocate_arrays,
// prepare_rollback_nodes and roll_back_tree, reads the results and calls rollback_free_arrays.
// The engine-wide variables below make the walk non-re-entrant. GUI thread only.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/sample_blocks.h"
#include "lang/code.h"
#include "lang/sequence.h"

namespace jov {

struct RunContext;
struct RollbackState;

// ---- EventNode flags the rollback reads and writes (the `flags` word) ----------------------
inline constexpr std::uint16_t kNodeValueStale = 0x2;    // the cached subtree result is stale
inline constexpr std::uint16_t kNodeCacheable = 0x4;     // the subtree result can be reused
inline constexpr std::uint16_t kNodeLostRecords = 0x10;  // lost its collector records
inline constexpr std::uint16_t kNodeAveraged = 0x80;     // one sample averages the branches
inline constexpr std::uint16_t kNodeFixed = 0x200;       // held at its event's chosen state
inline constexpr std::uint16_t kNodeMonteCarloSingle = 0x1000;  // took exactly one sample
// Cacheable, but no later visit of the node can find its result (a branch above marks it stale
// before every visit): it keeps none, and is rolled back as in full enumeration, its endpoints
// going to the records of the nearest node that keeps its result (or the run's).
inline constexpr std::uint16_t kNodeResultNotFound = 0x2000;
// Whether the node keeps its subtree result for a later visit.
inline bool node_keeps_result(std::uint16_t flags) {
    return (flags & (kNodeCacheable | kNodeResultNotFound)) == kNodeCacheable;
}

// ---- Rollback work fields of an EventNode ------------------------------------------------------
// rollback_ints hold the expected value and expected utility (relative to the path value for a
// cacheable node); rollback_more the record position and the two endpoint counts; the pointers
// after state_count the sample slots and the attribute block.
inline double node_expected_value(const EventNode& n) {
    double v;
    std::memcpy(&v, &n.rollback_ints[0], sizeof v);
    return v;
}
inline double node_expected_utility(const EventNode& n) {
    double v;
    std::memcpy(&v, &n.rollback_ints[2], sizeof v);
    return v;
}
inline void set_node_expected_value(EventNode& n, double v) {
    std::memcpy(&n.rollback_ints[0], &v, sizeof v);
}
inline void set_node_expected_utility(EventNode& n, double v) {
    std::memcpy(&n.rollback_ints[2], &v, sizeof v);
}
inline std::uint8_t* node_record_position(const EventNode& n) {
    std::uint8_t* p;
    std::memcpy(&p, &n.rollback_more[0], sizeof p);
    return p;
}
inline void set_node_record_position(EventNode& n, std::uint8_t* p) {
    std::memcpy(&n.rollback_more[0], &p, sizeof p);
}
inline std::int32_t& node_value_endpoints(EventNode& n) { return n.rollback_more[2]; }
// Adds to a node's 32-bit endpoint count, wrapping as the stored field does (a count over a
// large tree can pass 2^31).
inline void add_endpoint_count(std::int32_t& count, std::int32_t more) {
    count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + static_cast<std::uint32_t>(more));
}
inline std::int32_t& node_utility_endpoints(EventNode& n) { return n.rollback_more[3]; }

// One sample slot per state of a sampled chance node.
struct SampleSlot {
    double fraction;
    std::int32_t count;
};
inline SampleSlot*& node_sample_slots(EventNode& n) {
    return reinterpret_cast<SampleSlot*&>(n.rollback_pointers[0]);
}
inline double*& node_attribute_block(EventNode& n) {
    return reinterpret_cast<double*&>(n.rollback_pointers[1]);
}
// The branch probabilities of a chance node, one double per state.
inline double* node_probabilities(EventNode& n) {
    return reinterpret_cast<double*>(n.branch_slots);
}

// ---- Engine-wide rollback variables: RollbackGlobals below (set up by every roll_back_tree) --

// Samples assigned to the current subtree: an integer count, or under distributed sampling while
// samples are many, a fractional count.
struct SampleCount {
    bool fractional = false;
    std::int64_t count = 0;
    double fraction = 0.0;
};

// The check-endpoint callback of the update mode: with flag 0x20 it is called with 0 and returns
// the payoff; with 0x10 or 0x40 it receives each evaluated payoff. Null: the check is off.
using EndpointCheckCallback = double (*)(double value);
inline constexpr std::int32_t kUpdateReportPayoffs = 0x10;
inline constexpr std::int32_t kUpdateSupplyPayoffs = 0x20;
inline constexpr std::int32_t kUpdateReportPayoffsChecked = 0x40;

// ---- Risk profile per initial alternative
// -------------------------------------------------------- While distributions are collected, every
// alternative of the state's node of interest (taken or not) appends its record group to the
// collector's capture area (the value records first, the utility records after them with a
// utility), and its expected value and certain equivalent to two arrays from the engine pool. At
// most `profiled alternatives` are kept. Reset by every roll_back_tree; the records live until the
// collector is released.
struct AlternativeCapture {
    std::uint8_t* value_records = nullptr;    // capture area: one record group per alternative
    std::uint8_t* utility_records = nullptr;  // after the value records; null without a utility
    double* expected_values = nullptr;
    double* certain_equivalents = nullptr;  // the expected value without a utility
    std::int32_t capacity = 0;
    std::int32_t count = 0;  // alternatives captured so far
};

// The captured record group of alternative k (value side, or utility side), or null when
// alternative k was not captured.
void* captured_alternative_record(const RunContext& context, int k, bool utility);

// Internal error codes of unknown verbs, by where the verb was met.
inline constexpr int kInternalVerbAtRoot = 35;
inline constexpr int kInternalVerbAfterBranch = 98;
inline constexpr int kInternalVerbAfterUtility = 99;
inline constexpr int kInternalVerbAfterPayoff = 100;
inline constexpr int kInternalVerbAfterSet = 101;
inline constexpr int kInternalVerbAfterKnownOutcome = 114;

// ---- Entry points ------------------------------------------------------------------------------
// Rolls back the compiled model of the state's run context; the context's expected value and
// certain equivalent hold the results. Errors leave by the int exception of core/errors.h.
void roll_back_tree(RollbackState& state);

// Each rolls back the subtree at `node` reached with path probability p and path value x, and
// leaves its expected value and certain equivalent in the run context's registers.
void roll_back_node(RollbackState& state, SequenceNode* node, double p, double x, int error_code);
void roll_back_step(RollbackState& state, SequenceNode* node, double p, double x);
void roll_back_choice(RollbackState& state, EventNode* node, double p, double x);
void roll_back_known_outcome(RollbackState& state, BranchGroup* group, double p, double x);

// ---- RollbackState services ------------------------------------------------------------------
// The attribute stack (one vector of attribute count - 1 doubles per tree level), the run-wide
// attribute block and the objective values, from the run context's engine pool. Engine error 4
// when the pool is exhausted.
void rollback_allocate_arrays(RollbackState& state);
void rollback_free_arrays(RollbackState& state);
// Appends "\r\nInitial samples <n>   Restart samples <m>\r\n".
void rollback_append_sample_counts(const RollbackState& state, std::string& text);

// Marks every decision and chance node of the main sequence for the next run: cacheable when
// subtree results may be reused (subtree_results_reusable), stale (values and probabilities),
// lottery caches emptied.
void prepare_rollback_nodes(RollbackState& state);

// For a run whose steps the caller marked: marks the nodes whose result no later visit can find
// (kNodeResultNotFound), those that every branch of the node above marks stale first, and with
// `all_stale` (every node was marked stale) the first node of the main sequence.
void mark_results_not_found(RollbackState& state, bool all_stale);

// 1 and the value copied into the interpreter's result register when the cell is not a
// reference (tag -1), else 0.
int take_plain_result(const TaggedValue* cell);

}  // namespace jov

// ---- Walk internals (shared by the rollback's own units) ---------------------------------------
namespace jov {

struct CompiledModel;
struct RunOptions;
struct PolicyDataStore;
struct CompactPayoff;

// What the walk reads of the model and the run on every node, fixed at the start of a run.
struct RollbackWalk {
    RunContext* context = nullptr;
    CompiledModel* model = nullptr;
    RunOptions* options = nullptr;
    std::int32_t attribute_count = 1;
    std::int32_t objective_functions = 0;  // functions in the objective list
    bool objective_flag = false;           // objective functions or several attributes
    bool utility = false;                  // the model defines a utility
    std::int32_t half = 0;                 // doubles in each half of an attribute block
    std::int32_t block_doubles = 0;        // doubles of a whole attribute block; 0 none
    ValueCell* constraint = nullptr;
    bool rollback_constraint = false;
    bool collecting = false;  // distributions are collected
    bool simulation = false;
    // The run's part of what a node's single-sample visit asks (roll_back_single_sample): a
    // simulation with run options, no attribute block, no constraint that cuts paths.
    bool single_sample_run = false;
    std::uint32_t last_pump = 0;
    std::uint32_t nodes_to_clock = 0;  // nodes entered before the pump reads the clock again
    // Payoff cells met in this walk, by their address: the table of constants each names, or
    // null when it names none (the payoff steps read such a table directly).
    struct TableRead {
        const ValueCell* cell = nullptr;
        Symbol* table = nullptr;
        const CompactPayoff* compact = nullptr;  // else its arithmetic, or null
    };
    std::array<TableRead, 64> table_reads{};
    PolicyDataStore* store = nullptr;  // the store written or replayed; null: no policy data
    std::uint32_t policy_block = 0;    // bytes of an attribute block in the policy data
    // The run needs none of the walk's optional work but the risk profile (no payoff callbacks,
    // display, policy data, endpoint records, sampling, several attributes or objectives, or
    // constraint): the plain walk of roll_back_plain_node serves it.
    bool plain = false;
    // The run context's depth from which a step lies below the levels the policy data covers:
    // such a step, and the subtree of a decision or chance node entered at one less, take the
    // plain walk when the run needs no optional work but the policy data. 0 in a plain run;
    // kNoPlainDepth when the plain walk takes no step.
    static constexpr std::int32_t kNoPlainDepth = 0x7FFFFFFF;
    std::int32_t plain_depth = kNoPlainDepth;
    // A recording of an endpoint range that may pass over the subtrees outside its range
    // (range_skip_applies): set while the walk is not inside a subtree wholly in the range.
    bool range_limited = false;
};

// The endpoints a full enumeration reaches below a node (the node included), found once per
// walk of a range recording. `exact` when that count holds on every visit of the node whose path
// leaves the subtree's events inactive: no event is met twice on a path through the subtree and
// no node in it keeps a subtree result or is a known outcome.
struct SubtreeEndpoints {
    std::uint64_t count = 0;
    bool exact = false;
    bool exact_below = false;  // the node or a node under it is exact
    // One bit per event of the model's event list that a node of the subtree takes or sets.
    std::vector<std::uint64_t> events;
};

// What a direct read of the table of constants a payoff cell names takes of the table: its
// cells and the state words and strides of its key events (all fixed since the compile), so
// that a read follows no list.
struct DirectRead {
    static constexpr int kKeys = 6;
    Symbol* table = nullptr;           // null: the cell names no table of constants
    Symbol* context_symbol = nullptr;  // what a read leaves in error_context_symbol
    const void* cells = nullptr;       // ValueCells, or ValueCell pointers
    std::int64_t cell_count = 0;
    bool pointers = false;  // the cells are ValueCell pointers
    // Every cell is a plain number. A table of constants keeps its cells through a walk (no
    // evaluation writes a cell without code, and no invalidation reaches one; only commands
    // and runs between walks change them), so they are looked at once per walk, not per read.
    bool all_plain = false;
    std::int32_t keys = 0;  // key events; -1 when there are more than kKeys
    std::array<const std::int32_t*, kKeys> states{};
    std::array<std::int32_t, kKeys> strides{};
};

// The value a part of an arithmetic payoff last gave in this walk, with the states of the events
// it reads then: a visit that finds the same states takes the value again, since the tables it
// reads keep their cells through a walk. A part that reads more events than kMaxEvents is
// computed on every visit.
struct CompactMemo {
    static constexpr int kMaxEvents = 6;
    std::int32_t events = -1;  // the state words read; -1: too many to go by
    std::array<const std::int32_t*, kMaxEvents> words{};
    std::array<std::int32_t, kMaxEvents> states{};
    bool held = false;
    double value = 0.0;
};

// A payoff cell whose value is plain arithmetic ("+", "-", "*", "/", negation) over constants,
// event states and values of constants given some events, directly or through values that are
// such arithmetic themselves: its operations in postfix order, found once per walk, so that the
// plain walk computes it without the interpreter's per-node work (evaluate_compact_payoff in
// engine/plain_walk.h). The interpreter's result is the same to the bit: the same operations
// on the same numbers in the same order.
struct CompactPayoff {
    // kVisit (in a CompactSplit's residual only): a value computed once per visit.
    enum Op : std::uint8_t { kConstant, kTable, kState, kVisit, kAdd, kSub, kMul, kDiv, kNeg };
    struct Step {
        Op op;
        std::uint16_t operand;  // kConstant, kTable, kState, kVisit: the index in its array
    };
    // The steps, reads, constants and states a form may hold, each: far more than a payoff
    // written by hand has.
    static constexpr int kMaxOperands = 0xFFFF;
    static constexpr int kMaxDepth = 8;  // values on the stack at once
    const ValueCell* cell = nullptr;
    std::uint32_t walk = 0;  // the set of forms it belongs to (RollbackGlobals::form_serial)
    bool usable = false;
    std::int32_t step_count = 0;
    std::int32_t table_count = 0;
    std::int32_t constant_count = 0;
    std::int32_t state_count = 0;
    // What evaluating the cell leaves in error_context_symbol: the last named value it reads.
    Symbol* context_symbol = nullptr;
    std::vector<Step> steps;
    std::vector<DirectRead> tables;
    std::vector<double> constants;
    std::vector<const std::int32_t*> states;  // the events' state words
    // The whole form's last value, for reads that substitute no state.
    mutable CompactMemo memo;

    // Whether the value depends on the state word `state` (an event's current_state). The
    // last word asked about and its answer are kept: a walk asks about the same word on every
    // visit of a node, and the form's reads do not change once it is built.
    bool depends_on(const std::int32_t* state) const {
        if (state != asked_state_) {
            asked_answer_ = reads_state(state);
            asked_state_ = state;
        }
        return asked_answer_;
    }
    // depends_on without the kept answer: looks at every read.
    bool reads_state(const std::int32_t* state) const;

private:
    mutable const std::int32_t* asked_state_ = nullptr;
    mutable bool asked_answer_ = false;
};

// An arithmetic payoff split for the branches of one node: the largest parts that do not depend
// on the node's event are computed once per visit (`hoisted`: ranges of the form's steps, each
// leaving one value), the rest for each branch (`residual`, whose kVisit steps read those
// values in order). Each operation still takes the same operands in the same order. Where every
// operation on the way down from the result has at most one operand that is itself an operation
// depending on the event, the residual is a chain: the innermost read (`leaf`), then each
// operation on the value so far and a hoisted value or a read (`chain`, innermost first).
struct CompactSplit {
    static constexpr int kMaxHoisted = 8;
    struct Range {
        std::uint16_t first;
        std::uint16_t end;
    };
    struct Link {
        CompactPayoff::Op op;
        bool left;  // the value so far is the left operand
        // The other operand (unused by kNeg): a hoisted value (kVisit) or a read that depends
        // on the event (kTable, kState).
        CompactPayoff::Step other;
    };
    const CompactPayoff* form = nullptr;
    const std::int32_t* state = nullptr;  // the state word of the node's event
    std::uint32_t walk = 0;  // the set of forms it belongs to (RollbackGlobals::form_serial)
    std::int32_t hoisted_count = 0;
    std::int32_t residual_count = 0;
    std::array<Range, kMaxHoisted> hoisted{};
    mutable std::array<CompactMemo, kMaxHoisted> hoisted_memo{};
    // A hoisted part whose last step is an operation on two parts: where the right operand
    // begins (0: not so split), and a memo for each operand, so that a visit computes again
    // only the operand whose events changed.
    std::array<std::uint16_t, kMaxHoisted> hoisted_right{};
    mutable std::array<std::array<CompactMemo, 2>, kMaxHoisted> operand_memo{};
    std::vector<CompactPayoff::Step> residual;
    bool chained = false;
    CompactPayoff::Step leaf{};
    std::int32_t chain_count = 0;
    std::vector<Link> chain;
    // A chain whose reads (the leaf, then the links' reads in order) are all table reads, at
    // most kMaxChainReads: a visit finds the part of each read's index that the other key
    // events give, and a branch adds its state times the read's stride for the node's event.
    static constexpr int kMaxChainReads = 8;
    bool read_bases = false;
    std::int32_t read_count = 0;
    std::array<std::int64_t, kMaxChainReads> read_strides{};
    // The values a block of states last took through such a chain, after its leaf and after
    // each of its first kMemoLinks links, with what each step read: the leaf's and each read's
    // index part, each hoisted value's bits. A block of the same states whose steps read the
    // same takes those values again and computes only the links after the first that reads
    // otherwise (the tables keep their cells through a walk, so the values are the same to the
    // bit). Held only when the whole chain gave finite values; made anew with the split in each
    // walk.
    static constexpr int kMemoLinks = 8;
    static constexpr int kMemoStates = 16;
    struct BlockMemo {
        const std::int32_t* states = nullptr;
        std::int32_t count = 0;
        std::int32_t held = -1;  // the steps whose values are held: 0 the leaf, k the k-th link
        std::array<std::uint64_t, kMemoLinks + 1> reads{};
        std::array<std::array<double, kMemoStates>, kMemoLinks + 1> values;
    };
    mutable BlockMemo block_memo;
};
// The split of `form` for a node whose event has the state word `state`, made once per walk;
// null when the parts are too many (or the walk's splits are all taken).
const CompactSplit* compact_split_of(const CompactPayoff& form, const std::int32_t* state);

// The payoffs on the path of a branch group when nothing but payoffs that name tables of
// constants follows the group down to its endpoint (a "stop", or no next node), or down to the
// next decision or chance node (`lead`), found once per walk: a decision or chance node reads
// the payoffs whose tables do not depend on its own event once per visit, the others on each
// branch (engine/plain_walk.h).
struct PlainTail {
    static constexpr int kMaxPayoffs = 4;
    struct Payoff {
        const PayoffNode* node = nullptr;
        double sign = 1.0;  // 1 for "receive", -1 for "pay"
        std::int32_t event_stride = 0;  // the strides of the event's keys, summed
        bool varies = false;            // the table depends on the event
        DirectRead read;
        // Set when the payoff is arithmetic (`read` then names no table; its context symbol is
        // the form's), with its split for the group's event when it varies.
        const CompactPayoff* compact = nullptr;
        const CompactSplit* split = nullptr;
    };
    const BranchGroup* group = nullptr;
    const std::int32_t* event_state = nullptr;  // the state word of the group's event
    std::uint32_t walk = 0;  // the set of forms it belongs to (RollbackGlobals::form_serial)
    bool usable = false;     // the path ends after the payoffs
    EventNode* lead = nullptr;  // else the decision or chance node that follows them, if any
    std::int32_t count = 0;
    std::int32_t varying_count = 0;
    std::array<std::int32_t, kMaxPayoffs> varying{};  // payoffs whose tables depend on the event
    std::array<double, kMaxPayoffs> signs{};          // the payoffs' signs, side by side
    std::array<Payoff, kMaxPayoffs> payoffs{};
};

// The values a sampling library binds to the events of their names, made by index_sampled_values
// at the start of a Monte Carlo run: an open-addressed table by event over each event's values,
// in the order of the model's symbol list.
struct SampledValues {
    struct Slot {
        const Event* event = nullptr;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    std::vector<Slot> slots;  // a power of two long, at least twice the events; empty: none
    std::vector<Symbol*> symbols;
    std::vector<SampleBlock> blocks;  // side by side with symbols

    // The blocks of the values `of` gave.
    std::span<SampleBlock> blocks_of(std::span<Symbol* const> values) {
        return {blocks.data() + (values.data() - symbols.data()), values.size()};
    }

    static std::size_t hash(const Event* e) {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(e) >> 4) *
                                        0x9E3779B97F4A7C15ull >> 32);
    }
    // The values bound to the event; empty when it has none.
    std::span<Symbol* const> of(const Event* e) const {
        if (slots.empty()) return {};
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = hash(e) & mask;; i = (i + 1) & mask) {
            const Slot& s = slots[i];
            if (s.event == e) return {symbols.data() + s.first, s.count};
            if (!s.event) return {};
        }
    }
};
// Fills rollback_globals().sampled_values for the model run in `context`; when a value is drawn in
// blocks, takes the run's stream key from the context's library random state and starts each
// block's streams for the run's samples and the machine's workers.
void index_sampled_values(RunContext& context, const CompiledModel& model);

// The rollback's process-wide state, owned by engine/rollback.cpp. roll_back_tree sets up each
// member at the start of a run.
struct RollbackGlobals {
    std::uint32_t rollback_node_count = 0;      // endpoints reached, cut paths included
    std::uint32_t rollback_endpoint_count = 0;  // endpoints completed in simulation runs
    std::int32_t denormal_probability_seen = 0;
    std::int32_t zero_probability_path = 0;
    std::int32_t* sample_index_array = nullptr;  // Monte Carlo sample identities 0..n-1
    EventNode* first_fat_node = nullptr;
    std::int32_t alternative_record_bytes = 20;  // 28 with a utility, else 20
    std::int32_t display_depth = 1;
    std::int32_t tree_drawing_active = 0;
    std::int32_t policy_endpoint_flag = 0;
    std::int32_t utility_endpoint_flag = 0;
    double information_value_offset = 0.0;
    ValueCell** current_payoff_cell = nullptr;
    SampleCount current_sample_count;
    EndpointCheckCallback endpoint_check_callback = nullptr;
    AlternativeCapture alternative_capture;
    RollbackWalk rollback_walk;
    // Set by every step of the walk that may have raised a floating-point flag since
    // check_fp_status last read them (an interpreted evaluation, a computation whose result is
    // not finite, a call out of the engine); while it is clear the flags are as that read found
    // them, clear, and the check need not read them again.
    bool fp_check_due = false;
    // Off: every run takes the general walk, also where the plain walk would serve (the tests
    // compare the two).
    bool plain_walk_allowed = true;
    // Off: every Monte Carlo chance node takes the general visit, also one that carries a single
    // sample (the tests compare the two).
    bool single_sample_allowed = true;
    // Off: the values of sampled events are drawn one sample at a time as the payoff reads them,
    // also those a sampling library draws in blocks (engine/sample_blocks.h; the tests compare
    // the two).
    bool sample_blocks_allowed = true;
    // Off: a block of states through an arithmetic payoff's chain computes every step, also
    // where the chain's block memo holds the values of its first steps (the tests compare the
    // two).
    bool chain_block_memo_allowed = true;
    // Values of parts of arithmetic payoffs by the states of the events they read, beyond the
    // last one each CompactMemo keeps: a part reading few events takes few values in a walk,
    // and one that the walk's nodes above change from visit to visit finds them here again.
    // Slots by the memo's address and the states; an entry holds only in the walk that made it.
    struct PartValue {
        const CompactMemo* memo = nullptr;
        std::uint64_t states = 0;  // the events' states, 16 bits each, plus one
        std::uint32_t walk = 0;
        double value = 0.0;
    };
    std::array<PartValue, 2048> part_values{};
    // Off: a part's value is computed again whenever its memo's last value does not hold (the
    // tests compare the two).
    bool part_values_allowed = true;
    // Counts the walks, so that the values one walk kept (part_values, plain_tables) are not
    // taken by the next.
    std::uint32_t walk_serial = 0;
    // Counts the sets of forms (plain_tails, compact_payoffs, compact_splits): each walk finds a
    // set of its own, unless its caller asked it to take the last walk's set of the same model
    // (keep_payoff_forms_for_next_walk). The forms read the cells of tables of constants and the
    // event states where they lie, so a number written into such a cell leaves them right; the
    // values their memos held are dropped.
    std::uint32_t form_serial = 0;
    const CompiledModel* form_model = nullptr;     // the model of the set form_serial counts
    const CompiledModel* keep_forms_of = nullptr;  // the next walk's request, for this model
    // The tails of the branch groups met in this walk, by the group's address.
    std::array<PlainTail, 32> plain_tails{};
    // Tables of constants whose cells this walk looked at, by the table's address: whether
    // every cell is a plain number (DirectRead::all_plain).
    struct PlainTable {
        const Symbol* table = nullptr;
        std::uint32_t walk = 0;
        bool all_plain = false;
    };
    std::array<PlainTable, 16> plain_tables{};
    // The arithmetic payoff cells of this walk, in the order met; a cell met when all are
    // taken is evaluated by the interpreter.
    std::array<CompactPayoff, 16> compact_payoffs{};
    std::array<CompactSplit, 16> compact_splits{};
    // Off: a range recording walks every subtree, also those wholly outside its range (the
    // tests compare the two).
    bool range_skip_allowed = true;
    // Monte Carlo runs: the values that a sampling library draws, by the event of their name;
    // found once at the start of the run, so that a sampled branch invalidates these and looks
    // at no other symbol.
    SampledValues sampled_values;
    // The endpoint counts of this walk's range recording, by node, and each event's bit.
    std::unordered_map<const SequenceNode*, SubtreeEndpoints> subtree_endpoints;
    std::unordered_map<const Event*, std::uint32_t> event_bits;
};
// This thread's rollback state (rollback_globals()), made at the thread's first use of it. A
// pointer read inline, where a thread-local object of this type would call its initialisation
// at every use outside rollback.cpp; read at its fixed offset from the thread pointer (no module
// links these libraries in for loading at run time).
extern thread_local constinit RollbackGlobals* rollback_globals_of_thread
    [[gnu::tls_model("initial-exec")]];
[[gnu::cold, gnu::noinline]] RollbackGlobals& make_rollback_globals();
inline RollbackGlobals& rollback_globals() {
    RollbackGlobals* const globals = rollback_globals_of_thread;
    if (!globals) [[unlikely]]
        return make_rollback_globals();
    return *globals;
}
// This thread's rollback state inside a walk: roll_back_tree made it before it descended, so
// the walk's steps read the pointer without the check for a state still to be made.
inline RollbackGlobals& walk_globals() { return *rollback_globals_of_thread; }

// The endpoints a full enumeration reaches below `node` in this walk (range recordings only).
const SubtreeEndpoints& subtree_endpoints(const SequenceNode* node);

// The session-log lines that end a walk: a simulation's endpoint count, and the warning of a
// very small probability when the walk met one.
void write_walk_end_lines(bool simulation, std::uint32_t endpoints, bool denormal_probability);

// Appends the current record groups, expected value and certain equivalent of an alternative of
// the node of interest to the capture.
void capture_alternative(RollbackState& state);

// The endpoint work for path probability p and value x. `plain` leaves out the utility transform
// (the end of a utility scope that ends the path).
void roll_back_endpoint(RollbackState& state, double p, double x, bool plain);
// Raises the floating-point error when invalid operation, division by zero or overflow is flagged,
// naming the variable being evaluated first. Reads the flags whatever fp_check_due says.
void check_fp_status_now(RunContext& context);
// check_fp_status_now when a step since the last read of the flags may have raised one
// (rollback_globals().fp_check_due).
inline void check_fp_status(RunContext& context) {
    if (rollback_globals().fp_check_due) check_fp_status_now(context);
}
// A step that may have raised a floating-point flag was taken.
inline void note_fp_work() { rollback_globals().fp_check_due = true; }
// The same, for a computation that raises none while its results are finite. The test reads the
// exponent bits: an ordered comparison with a NaN would itself raise the invalid-operation flag.
inline bool fp_exponent_at_least(double v, int unbiased) {
    return static_cast<int>((std::bit_cast<std::uint64_t>(v) >> 52) & 0x7FF) >= 1023 + unbiased;
}
inline void note_fp_result(double v) {
    if (fp_exponent_at_least(v, 1024)) rollback_globals().fp_check_due = true;
}
// Whether the current depth is a level the policy data covers.
bool policy_recorded_level(const RollbackState& state);
// Advances the policy store's cursor by n bytes and returns where the part taken starts.
std::uint8_t* policy_take(std::uint32_t n, const char* label, const Event* event);
// Evaluates a cell as a plain number, clearing error_context_symbol first.
double evaluate_number(RunContext& context, ValueCell* cell);
// Raises the floating-point error of an invalid operation for a payoff whose value is a string,
// as arithmetic on a string raises it: the string's bits are a quiet NaN, which the payoff sum
// would carry on without raising a flag.
[[noreturn, gnu::cold]] void raise_string_payoff(RunContext& context);
// evaluate_number for a payoff: a string is refused where the value is read.
[[gnu::always_inline]] inline double evaluate_payoff(RunContext& context, ValueCell* cell) {
    const double v = evaluate_number(context, cell);
    if (is_string_value(v)) [[unlikely]]
        raise_string_payoff(context);
    return v;
}
// A value the walk reads as a number where no arithmetic of the interpreter checks it (a
// utility or its inverse, an objective, an average over unknown events): a string ends the run
// there with the same error as a string payoff.
[[gnu::always_inline]] inline double checked_number(RunContext& context, TaggedValue v) {
    if (is_string_value(v)) [[unlikely]]
        raise_string_payoff(context);
    return v;
}
// A payoff cell that only names a value of constants given some events: its constant for the
// events' current states in `out`. False when the cell is anything else. (engine/plain_walk.h
// holds the inline form the plain walk uses.)
bool read_constant_table(const ValueCell* cell, double& out);
// The value of constants given some events that a payoff cell only names, or null when the
// cell is anything else.
Symbol* constant_table_of(const ValueCell* cell);
// The arithmetic form of a payoff cell for this walk, or null when the cell is not such
// arithmetic (or the walk's forms are all taken).
const CompactPayoff* compact_payoff_of(const ValueCell* cell);
// Fills `known` for `cell` with constant_table_of and, without a table, compact_payoff_of;
// returns the table.
[[gnu::cold]] Symbol* remember_constant_table(RollbackWalk::TableRead& known,
                                              const ValueCell* cell);
// Fills `read` for `cell`: the table of constants it names, and that table's key events.
void resolve_direct_read(DirectRead& read, const ValueCell* cell);

// Runs that change nothing but numbers in tables of constants between them (the runs of a value
// tornado) let each walk take the payoff forms, splits and tails the walk before found, instead
// of finding them again. keep_payoff_forms_for_next_walk asks this of the next walk of `model`;
// the caller vouches that since the last walk of it only cells that
// number_change_keeps_payoff_forms accepted were given new numbers. The request holds for one
// walk; drop_payoff_forms_request takes back one that no walk took.
void keep_payoff_forms_for_next_walk(const CompiledModel& model);
void drop_payoff_forms_request();
// Whether giving `cell` of `symbol` another number leaves the forms right: the symbol is a table
// of constants (the forms read its cells where they lie, never a copy) and the cell holds a
// plain number.
bool number_change_keeps_payoff_forms(const Symbol* symbol, const ValueCell* cell);
// Whether the cell holds a plain number: it has no code, is valid and holds no tagged value.
inline bool cell_holds_plain_number(const ValueCell* c) {
    return c && !c->code && (c->flags & kCellValid) && !is_tagged(c->value);
}
// Expected value := x; certain equivalent := the utility of x, or x itself without a utility.
void set_endpoint_registers(RunContext& context, double x);
// For endpoints a range recording passes over: the registers and endpoint flags as an endpoint
// at path value x leaves them.
void leave_registers_as_endpoint(RunContext& context, double x);

// The plain walk: the same steps and arithmetic as roll_back_node and the steps it calls, for a
// run whose RollbackWalk is `plain`, without the tests for the work such a run never does. A
// node it does not serve (a cacheable, fixed, averaged or already active one, a known outcome)
// goes to the general walk.
// `error_code` is the internal error of an unknown verb at `node`.
void roll_back_plain_node(RollbackState& state, SequenceNode* node, double p, double x,
                          int error_code);
// The plain walk's decision or chance node; false when the general walk must take the node.
bool roll_back_plain_choice(RollbackState& state, EventNode* node, double p, double x);

}  // namespace jov
