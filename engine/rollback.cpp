// The tree rollback's entry, the dispatch by verb, the value steps ("pay", "receive", "set",
// "stop", "use utility", "use tolerance") with the endpoint work, and the known-outcome groups of
// value-of-information copies. Decision and chance nodes are in node_rollback.cpp.

#include "engine/rollback.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/fp_status.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/interpreter.h"
#include "engine/plain_walk.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "engine/subtree_reuse.h"
#include "engine/utility.h"
#include "engine/worker_pool.h"
#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/expr.h"
#include "lang/symbols.h"

namespace jov {

thread_local constinit RollbackGlobals* rollback_globals_of_thread
    [[gnu::tls_model("initial-exec")]] = nullptr;

namespace {

// The owner of this thread's rollback state, which goes with the thread.
thread_local std::unique_ptr<RollbackGlobals> owned_rollback_globals;

}  // namespace

RollbackGlobals& make_rollback_globals() {
    owned_rollback_globals = std::make_unique<RollbackGlobals>();
    rollback_globals_of_thread = owned_rollback_globals.get();
    return *rollback_globals_of_thread;
}

namespace {

// Internal error codes of unknown verbs, by where the verb was met.
constexpr int kInternalKnownOutcomeOutsideInformation = 115;

constexpr char kEndPointsFormat[] = "End points = %lu\r\n\r\n";
constexpr char kDenormalWarning[] =
    "A very small (denormalized) probability was encountered. Contact support if you are unsure of the cause.\r\n";

int count_objectives(const CompiledModel& model) {
    int n = 0;
    for (auto* o = static_cast<const ObjectiveCell*>(model.objective_function); o; o = o->next) ++n;
    return n;
}

// Masks floating-point exceptions again on every way out of the walk.
struct RunningGuard {
    RollbackState& state;
    ~RunningGuard() {
        std::feclearexcept(FE_ALL_EXCEPT);
        state.flags.running = 0;
    }
};

// Restores the current utility node on every way out of a utility scope.
struct UtilityScope {
    RunContext& context;
    void* saved;
    ~UtilityScope() { context.current_utility_node = saved; }
};

}  // namespace

// ---- Shared steps ------------------------------------------------------------------------------

void check_fp_status_now(RunContext& context) {
    rollback_globals().fp_check_due = false;
    // The status registers read in place (every node of a simulation reads them).
    const int raised = fp_checked_flags();
    if (!raised) return;
    describe_evaluation_context();
    unwind_evaluation(context, nullptr);
    const int sub_code = (raised & FE_INVALID)     ? kFpInvalid
                         : (raised & FE_DIVBYZERO) ? kFpZeroDivide
                                                   : kFpOverflow;
    if (error_state.message_buffer[0] == '\0') fp_exception_handler(SIGFPE, sub_code);
    std::string text = error_state.message_buffer;
    text += "Floating point math: ";
    text += fp_error_text(sub_code);
    fp_reset();
    raise_error_text(text);
}

bool policy_recorded_level(const RollbackState& state) {
    return walk_globals().rollback_walk.store &&
           state.policy.policy_depth >= state.run_context->depth;
}

std::uint8_t* policy_take(std::uint32_t n, const char* label, const Event* event) {
    RollbackGlobals& globals = walk_globals();
    RunContext& context = *globals.rollback_walk.context;
    return policy_store_take(*globals.rollback_walk.store, n, context.depth, label,
                             event ? event->name : nullptr) -
           n;
}

double evaluate_number(RunContext& context, ValueCell* cell) {
    builtin_globals.error_context_symbol = nullptr;
    // A valid cell is read, not computed.
    if (!(cell->flags & kCellValid)) note_fp_work();
    const TaggedValue v = evaluate_value(context, cell);
    check_fp_status(context);
    return v;
}

void raise_string_payoff(RunContext& context) {
    unwind_evaluation(context, nullptr);
    fp_exception_handler(SIGFPE, kFpInvalid);
}

void set_endpoint_registers(RunContext& context, double x) {
    if (rollback_globals().rollback_walk.utility) {
        apply_utility(context, x, 0);
    } else {
        // Without a risk attitude the certain equivalent is the expected value.
        context.expected_value = x;
        context.certain_equivalent = x;
    }
}

namespace {

// roll_back_node's dispatch by verb.
void dispatch_node(RollbackState& state, SequenceNode* node, double p, double x, int error_code) {
    RollbackGlobals& globals = walk_globals();
    switch (node->verb) {
    case kVerbPay:
    case kVerbReceive:
    case kVerbSet:
    case kVerbStop:
    case kVerbUtility:
    case kVerbTolerance:
        if (state.run_context->depth >= globals.rollback_walk.plain_depth)
            roll_back_plain_node(state, node, p, x, error_code);
        else
            roll_back_step(state, node, p, x);
        return;
    case kVerbMaxDecision:
    case kVerbMinDecision:
    case kVerbChance:
        // The node's own depth is one more than the context's.
        if (state.run_context->depth >= globals.rollback_walk.plain_depth - 1 &&
            roll_back_plain_choice(state, reinterpret_cast<EventNode*>(node), p, x))
            return;
        roll_back_choice(state, reinterpret_cast<EventNode*>(node), p, x);
        return;
    case kVerbKnownOutcome:
        roll_back_known_outcome(state, reinterpret_cast<BranchGroup*>(node), p, x);
        return;
    default:
        fatal_internal_error(error_code);
    }
}

// ---- Range recordings ---------------------------------------------------------------------------
// A recording of endpoints first..last numbers the endpoints as the whole walk does. Where the
// endpoint count of a subtree is known (subtree_endpoints) the walk need not enter a subtree whose
// endpoints all lie outside the range: it adds their count and goes on. A subtree wholly inside
// the range is walked without looking its nodes up again.

constexpr std::uint64_t kMostCountedEndpoints = std::uint64_t{1} << 40;

// Whether the walk may pass over subtrees outside the range: a range recording whose endpoint
// numbers follow from the tree alone (no sampling, constraint cuts, known outcomes or policy
// data) and that shows nothing per branch.
bool range_skip_applies(const RollbackState& state, const RollbackWalk& w) {
    const EndpointDatabase& db = state.run_context->endpoint_database;
    return rollback_globals().range_skip_allowed && (db.flags & kEndpointsRecording) &&
           (db.flags & kEndpointsRange) && !(db.flags & kEndpointsPlayingBack) && !w.simulation &&
           !w.constraint && !w.store && !state.information.information_mode &&
           !state.output.tree_display_levels && w.model->main_sequence;
}

// The bits of `events` set in `into`.
void add_events(std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& events) {
    for (std::size_t i = 0; i < into.size(); ++i) into[i] |= events[i];
}

// Sets the event's bit; false when the event is not in the model's list.
bool add_event(std::vector<std::uint64_t>& into, const Event* e) {
    RollbackGlobals& globals = rollback_globals();
    const auto it = globals.event_bits.find(e);
    if (it == globals.event_bits.end()) return false;
    into[it->second / 64] |= std::uint64_t{1} << (it->second % 64);
    return true;
}

bool has_event(const std::vector<std::uint64_t>& events, const Event* e) {
    RollbackGlobals& globals = rollback_globals();
    const auto it = globals.event_bits.find(e);
    return it == globals.event_bits.end() || (events[it->second / 64] >> (it->second % 64)) & 1;
}

// Whether an event of the subtree is on the current path (its node would end the path there).
bool subtree_event_active(const SubtreeEndpoints& sub) {
    for (const auto& [event, bit] : rollback_globals().event_bits)
        if (event->current_group && ((sub.events[bit / 64] >> (bit % 64)) & 1)) return true;
    return false;
}

// Walks the node with range_limited off; puts it back on every way out.
void dispatch_inside_range(RollbackState& state, SequenceNode* node, double p, double x,
                           int error_code) {
    struct Limited {
        ~Limited() { rollback_globals().rollback_walk.range_limited = true; }
    } limited;
    rollback_globals().rollback_walk.range_limited = false;
    dispatch_node(state, node, p, x, error_code);
}

void roll_back_node_in_range(RollbackState& state, SequenceNode* node, double p, double x,
                             int error_code) {
    const SubtreeEndpoints& sub = subtree_endpoints(node);
    if (!sub.exact_below) {
        dispatch_inside_range(state, node, p, x, error_code);
        return;
    }
    // Under a utility the registers after a skip hold the utility of the path value, which
    // needs the utility scope the endpoints below would be in.
    const RunContext& context = *state.run_context;
    const bool registers_known = !rollback_globals().rollback_walk.utility || context.current_utility_node;
    if (sub.exact && registers_known && !subtree_event_active(sub)) {
        const EndpointDatabase& db = state.run_context->endpoint_database;
        const std::uint64_t before = rollback_globals().rollback_node_count;
        const std::uint64_t last = before + sub.count;
        if (last <= 0xFFFFFFFFu && (last < db.range_first || before >= db.range_last)) {
            // Every endpoint below lies outside the range: the registers and flags are left as
            // an endpoint at the path value leaves them.
            rollback_globals().rollback_node_count = static_cast<std::uint32_t>(last);
            leave_registers_as_endpoint(*state.run_context, x);
            return;
        }
        if (last <= 0xFFFFFFFFu && before + 1 >= db.range_first && last <= db.range_last) {
            dispatch_inside_range(state, node, p, x, error_code);
            return;
        }
    }
    dispatch_node(state, node, p, x, error_code);
}

}  // namespace

const SubtreeEndpoints& subtree_endpoints(const SequenceNode* node) {
    RollbackGlobals& globals = rollback_globals();
    auto& memo = globals.subtree_endpoints;
    if (const auto it = memo.find(node); it != memo.end()) return it->second;
    check_native_stack();
    SubtreeEndpoints out;
    out.events.assign((globals.event_bits.size() + 63) / 64, 0);
    out.exact = true;
    // The subtree after a step or a branch: its endpoints, and whether the count still holds
    // when `e` is taken or set above it (an event met again ends the path at its node).
    const auto follow = [&out](const SequenceNode* next, const Event* e, std::uint64_t times) {
        if (!next) {
            out.count += times;
            return;
        }
        const SubtreeEndpoints& sub = subtree_endpoints(next);
        out.count += times * sub.count;
        out.exact = out.exact && sub.exact && !(e && has_event(sub.events, e));
        out.exact_below = out.exact_below || sub.exact_below;
        add_events(out.events, sub.events);
    };
    switch (node->verb) {
    case kVerbPay:
    case kVerbReceive:
    case kVerbUtility:
    case kVerbTolerance:
        follow(node->next, nullptr, 1);
        break;
    case kVerbSet: {
        const Event* e = reinterpret_cast<const SetNode*>(node)->event;
        follow(node->next, e, 1);
        out.exact = add_event(out.events, e) && out.exact;
        break;
    }
    case kVerbStop:
        out.count = 1;
        break;
    case kVerbMaxDecision:
    case kVerbMinDecision:
    case kVerbChance: {
        // The branches roll_back_choice walks: every alternative of a decision; of a chance
        // node one branch per group when it takes a group as one, only the chosen state when
        // it is fixed, else every state.
        const auto* n = reinterpret_cast<const EventNode*>(node);
        const Event* e = n->event;
        const bool decision = node->verb != kVerbChance;
        out.exact = !node_keeps_result(n->flags) && (!e || add_event(out.events, e));
        for (const BranchGroup* g = n->first_group; g; g = g->next_group) {
            std::uint64_t branches = static_cast<std::uint32_t>(std::max(g->state_count, 0));
            if (!decision && (n->flags & (kNodeDont | kNodeAveraged))) {
                branches = g->state_count > 0 ? 1 : 0;
            } else if (!decision && (n->flags & kNodeFixed)) {
                branches = 0;
                for (int k = 0; k < g->state_count; ++k) branches += e && g->states[k] == e->chosen_state;
            }
            follow(g->next, e, branches);
        }
        break;
    }
    default:
        // Known outcomes follow the state of the information event.
        out.exact = false;
        break;
    }
    if (out.count > kMostCountedEndpoints) out.exact = false;
    out.exact_below = out.exact_below || out.exact;
    return memo.emplace(node, std::move(out)).first->second;
}

void leave_registers_as_endpoint(RunContext& context, double x) {
    RollbackGlobals& globals = rollback_globals();
    note_fp_work();
    set_endpoint_registers(context, x);
    check_fp_status(context);
    globals.policy_endpoint_flag = globals.utility_endpoint_flag = 1;
}

void roll_back_node(RollbackState& state, SequenceNode* node, double p, double x, int error_code) {
    check_native_stack();
    if (walk_globals().rollback_walk.range_limited) [[unlikely]] {
        roll_back_node_in_range(state, node, p, x, error_code);
        return;
    }
    dispatch_node(state, node, p, x, error_code);
}

// ---- Risk profile per initial alternative
// --------------------------------------------------------

namespace {

// Points the capture at the collector's capture area when this run profiles a decision.
void start_alternative_capture(RollbackState& state) {
    RollbackGlobals& globals = rollback_globals();
    RunContext& context = *state.run_context;
    const DistributionCollector& c = context.distribution_collector;
    AlternativeCapture& a = globals.alternative_capture;
    a = AlternativeCapture{};
    if (!globals.rollback_walk.collecting || !state.profile.node_of_interest || !c.capture_area ||
        state.profile.profiled_alternatives <= 0)
        return;
    const auto n = static_cast<std::uint32_t>(state.profile.profiled_alternatives);
    a.capacity = state.profile.profiled_alternatives;
    a.value_records = static_cast<std::uint8_t*>(c.capture_area);
    if (c.current_utility_record)
        a.utility_records = a.value_records +
                            static_cast<std::size_t>(n) * static_cast<std::uint32_t>(c.group_size);
    a.expected_values =
        static_cast<double*>(pool_alloc_checked(context.engine_pool, 2 * n * sizeof(double)));
    a.certain_equivalents = a.expected_values + n;
}

}  // namespace

void capture_alternative(RollbackState& state) {
    AlternativeCapture& a = rollback_globals().alternative_capture;
    if (a.count >= a.capacity) return;
    collector_settle_decisions();
    RunContext& context = *state.run_context;
    DistributionCollector& c = context.distribution_collector;
    const std::size_t group = static_cast<std::uint32_t>(c.group_size);
    collector_copy_record(c, a.value_records + group * a.count, c.current_record);
    a.expected_values[a.count] = context.expected_value;
    if (a.utility_records && c.current_utility_record) {
        collector_copy_record(c, a.utility_records + group * a.count, c.current_utility_record);
        a.certain_equivalents[a.count] = inverse_utility(context, context.certain_equivalent, -1);
    } else {
        a.certain_equivalents[a.count] = context.expected_value;
    }
    ++a.count;
}

void* captured_alternative_record(const RunContext& context, int k, bool utility) {
    const AlternativeCapture& a = rollback_globals().alternative_capture;
    if (k < 0 || k >= a.count) return nullptr;
    std::uint8_t* base = utility ? a.utility_records : a.value_records;
    if (!base) return nullptr;
    return base + static_cast<std::size_t>(k) *
                      static_cast<std::uint32_t>(context.distribution_collector.group_size);
}

// ---- Endpoints ---------------------------------------------------------------------------------

void roll_back_endpoint(RollbackState& state, double p, double x, bool plain) {
    RollbackGlobals& globals = walk_globals();
    RunContext& context = *state.run_context;
    ++globals.rollback_node_count;
    EndpointDatabase& db = context.endpoint_database;
    if (db.flags & (kEndpointsRecording | kEndpointsPlayingBack)) note_fp_work();
    if (db.flags & kEndpointsRecording) {
        if (!(db.flags & kEndpointsRange) || (globals.rollback_node_count >= db.range_first &&
                                              globals.rollback_node_count <= db.range_last))
            db.AddEndpoint(p, x, state.buffers.attribute_vector);
    } else if (db.flags & kEndpointsPlayingBack) {
        db.FindEndpoint(x, state.buffers.attribute_vector);
    }
    // A library's own endpoint hook, and the expected-derivatives mode, run code the walk does
    // not follow.
    if (context.endpoint_hook_on &&
        (collector_globals.endpoint_hook != &expected_derivatives_callback ||
         collector_globals.derivatives_mode))
        note_fp_work();
    const bool correlations = state.profile.correlations && collector_globals.correlation_hook;
    if (!globals.rollback_walk.objective_flag) {
        if (context.endpoint_hook_on && collector_globals.endpoint_hook)
            collector_globals.endpoint_hook(p, x);
        if (correlations) {
            note_fp_work();
            collector_globals.correlation_hook(collector_globals.correlation_sink, context, p, x);
        }
    } else {
        double m = 0.0;
        double objective = x;
        note_fp_work();
        evaluate_objectives(context, objective, m, p, 1, 0);
        check_fp_status(context);
        if (context.endpoint_hook_on && collector_globals.endpoint_hook)
            collector_globals.endpoint_hook(p, m);
        if (correlations)
            collector_globals.correlation_hook(collector_globals.correlation_sink, context, p, m);
        const DistributionCollector& c = context.distribution_collector;
        if ((c.per_attribute_rows || c.per_objective_rows) &&
            collector_globals.endpoint_probability_hook)
            collector_globals.endpoint_probability_hook(p);
        if (evaluator_state().halted) {
            // The halting objective left its value in the registers; without a risk attitude
            // that value is the certain equivalent as well.
            evaluator_state().halted = 0;
            if (!globals.rollback_walk.utility) context.certain_equivalent = context.expected_value;
            globals.policy_endpoint_flag = globals.utility_endpoint_flag = 1;
            return;
        }
        x = objective;
    }
    if (plain) {
        context.expected_value = x;
        context.certain_equivalent = x;
    } else {
        set_endpoint_registers(context, x);
    }
    check_fp_status(context);
    globals.policy_endpoint_flag = globals.utility_endpoint_flag = 1;
    if (globals.rollback_walk.simulation) ++globals.rollback_endpoint_count;
}

// ---- Value steps -------------------------------------------------------------------------------

Symbol* constant_table_of(const ValueCell* cell) {
    if (cell->flags & (kCellNamedDistribution | kCellEventProbability | kCellIntegerResult |
                       kCellProbability))
        return nullptr;
    // A value cache by the events' states, when the payoff has one, holds the same constants.
    const CodeLeaf* leaf = static_cast<const CodeLeaf*>(cell->code);
    if (leaf && (cell->flags & kCellInfluenceRecord))
        leaf = static_cast<const InfluenceRecord*>(cell->code)->chain;
    if (!leaf || leaf->next_leaf || leaf->slot >= 0 || leaf->cell != cell ||
        (leaf->flags & (kLeafBranch | kLeafAttribute | kLeafRelative | kLeafWhole |
                        kLeafComputedSubscript)))
        return nullptr;
    Symbol* s = leaf->symbol;
    if (!s || s->kind != kKindValue ||
        (s->value_flags & (kValueVolatileCells | kValueAlias | kValueCellDefinition |
                           kValueString)) != 0 ||
        !(s->value_flags & kValueAllConstant) || s->distribution_chain)
        return nullptr;
    return s;
}

Symbol* remember_constant_table(RollbackWalk::TableRead& known, const ValueCell* cell) {
    Symbol* table = constant_table_of(cell);
    known = {cell, table, table ? nullptr : compact_payoff_of(cell)};
    return known.table;
}

namespace {

// Tables of more cells are not looked at as a whole: their reads look at the cell they take.
constexpr std::int64_t kMostCellsLookedAt = 4096;

// Whether every cell of the table `read` takes is a plain number, looked at once per walk.
bool table_cells_plain(const DirectRead& read) {
    RollbackGlobals& globals = rollback_globals();
    if (read.cell_count > kMostCellsLookedAt) return false;
    auto& known =
        globals.plain_tables[address_slot<std::tuple_size_v<decltype(globals.plain_tables)>>(
            read.table)];
    if (known.table == read.table && known.walk == globals.walk_serial) return known.all_plain;
    bool plain = true;
    for (std::int64_t i = 0; i < read.cell_count && plain; ++i)
        plain = cell_holds_plain_number(
            read.pointers ? static_cast<ValueCell* const*>(read.cells)[i]
                          : static_cast<const ValueCell*>(read.cells) + i);
    known = {read.table, globals.walk_serial, plain};
    return plain;
}

}  // namespace

namespace {

// Fills `read` for the table of constants `s` (found by constant_table_of).
void resolve_table_read(DirectRead& read, Symbol* s) {
    read = DirectRead{};
    // A table without cells has nothing to read.
    if (!s || !s->cells) return;
    read.table = s;
    read.context_symbol = s->name_length ? s : nullptr;
    read.cells = s->cells;
    read.cell_count = s->cell_count;
    read.pointers = (s->value_flags & kValueCellPointers) != 0;
    read.all_plain = table_cells_plain(read);
    for (const InfluenceLink* l = s->influence_list; l; l = l->next_of_symbol) {
        if (read.keys == DirectRead::kKeys) {
            read.keys = -1;
            return;
        }
        read.states[read.keys] = &l->event->current_state;
        read.strides[read.keys] = l->stride;
        ++read.keys;
    }
}

// A value of constants given some events, read as constant_table_of reads the symbol of a cell.
bool is_constant_table(const Symbol* s) {
    return s->kind == kKindValue &&
           !(s->value_flags &
             (kValueVolatileCells | kValueAlias | kValueCellDefinition | kValueString)) &&
           (s->value_flags & kValueAllConstant) && !s->distribution_chain;
}

// A value of one cell, given no event, that the interpreter computes from its code each time
// it is read after a change: its cell can be taken into a compact form of its reader.
bool is_plain_computed_value(const Symbol* s) {
    constexpr std::uint32_t kRefused = kValueVolatileCells | kValueAlias | kValueCellDefinition |
                                       kValueString | kValueSpreadsheet | kValueOwnLibrary |
                                       kValueInteger | kValueProb | kValueAllConstant;
    return s->kind == kKindValue && !(s->value_flags & kRefused) && !s->distribution_chain &&
           !s->influence_list && s->cell_count == 1;
}

// Builds a CompactPayoff from a cell's code: the leaves and operation nodes are taken from the
// root down, each operation's operands in slot order (what the interpreter delivers to each slot
// is what the postfix order computes before the operation).
class CompactBuilder {
public:
    explicit CompactBuilder(CompactPayoff& form) : form_(form) {}

    bool build(const ValueCell* cell) {
        if (!emit_cell(cell, 0) || depth_ != 1) return false;
        std::vector<const Symbol*> read;
        form_.context_symbol = last_read_symbol(cell, read);
        return true;
    }

private:
    // Values nested in values, at most.
    static constexpr int kMostNesting = 4;
    static constexpr std::uint32_t kCellFlagsTaken = kCellValid | kCellInfluenceRecord |
                                                     kCellValueCache | kCellCompiled |
                                                     kCellCacheHasEntries |
                                                     kCellCacheOffsetCurrent;
    static constexpr std::uint32_t kLeafFlagsRefused = kLeafBranch | kLeafAttribute |
                                                       kLeafRelative | kLeafWhole |
                                                       kLeafComputedSubscript | kLeafVolatileRead;

    // The element of a cell's code that delivers to (parent, slot).
    struct Feed {
        const void* parent;
        std::int32_t slot;
        const void* element;
        bool leaf;
    };

    bool step(CompactPayoff::Op op, int operand = 0) {
        if (form_.step_count == CompactPayoff::kMaxOperands) return false;
        form_.steps.push_back({op, static_cast<std::uint16_t>(operand)});
        ++form_.step_count;
        if (op <= CompactPayoff::kState) {
            if (++depth_ > CompactPayoff::kMaxDepth) return false;
        } else if (op != CompactPayoff::kNeg) {
            --depth_;
        }
        return true;
    }

    bool constant(TaggedValue v) {
        if (is_tagged(v) || form_.constant_count == CompactPayoff::kMaxOperands) return false;
        form_.constants.push_back(v);
        return step(CompactPayoff::kConstant, form_.constant_count++);
    }

    bool emit_cell(const ValueCell* cell, int nesting) {
        if (!cell || (cell->flags & ~kCellFlagsTaken)) return false;
        if (!cell->code) return (cell->flags & kCellValid) && constant(cell->value);
        std::vector<Feed> feeds;
        const CodeLeaf* chain = cell_leaf_chain_of(cell);
        for (const CodeLeaf* l = chain; l; l = l->next_leaf) {
            if ((l->flags & kLeafFlagsRefused) || !l->symbol) return false;
            feeds.push_back({l->slot < 0 ? cell : l->parent, l->slot, l, true});
            // The operation nodes above the leaf, each once.
            for (const CodeNode* n = parent_node(l); n; n = parent_node(n)) {
                bool known = false;
                for (const Feed& f : feeds) known = known || f.element == n;
                if (known) break;
                feeds.push_back({n->slot < 0 ? cell : n->parent, n->slot, n, false});
            }
        }
        const Feed* root = nullptr;
        for (const Feed& f : feeds) {
            if (f.slot >= 0) continue;
            if (root || f.parent != cell) return false;
            root = &f;
        }
        if (!root) return false;
        return emit(*root, feeds, nesting);
    }

    bool emit(const Feed& f, const std::vector<Feed>& feeds, int nesting) {
        if (f.leaf) return emit_leaf(static_cast<const CodeLeaf*>(f.element), nesting);
        const auto* n = static_cast<const CodeNode*>(f.element);
        CompactPayoff::Op op;
        int slots = 2;
        switch (n->opcode) {
        case OP_ADD:
            op = CompactPayoff::kAdd;
            break;
        case OP_SUB:
            op = CompactPayoff::kSub;
            break;
        case OP_MUL:
            op = CompactPayoff::kMul;
            break;
        case OP_DIV:
            op = CompactPayoff::kDiv;
            break;
        case OP_NEG:
            op = CompactPayoff::kNeg;
            slots = 1;
            break;
        default:
            return false;
        }
        if (n->skip_leaf) return false;
        int fed = 0;
        for (int slot = 0; slot < slots; ++slot) {
            const Feed* child = nullptr;
            for (const Feed& c : feeds)
                if (c.parent == n && c.slot == slot) child = &c;
            if (child) {
                ++fed;
                if (!emit(*child, feeds, nesting)) return false;
            } else if (!constant(n->slots[slot])) {
                return false;
            }
        }
        return fed == n->children && step(op);
    }

    bool emit_leaf(const CodeLeaf* l, int nesting) {
        Symbol* s = l->symbol;
        if (s->kind == kKindState) {
            if (!s->owning_event || form_.state_count == CompactPayoff::kMaxOperands) return false;
            form_.states.push_back(&s->owning_event->current_state);
            return step(CompactPayoff::kState, form_.state_count++);
        }
        if (s->kind != kKindValue) return false;
        if (is_constant_table(s)) {
            if (form_.table_count == CompactPayoff::kMaxOperands) return false;
            DirectRead& read = form_.tables.emplace_back();
            resolve_table_read(read, s);
            if (!read.table || read.keys < 0) return false;
            return step(CompactPayoff::kTable, form_.table_count++);
        }
        return is_plain_computed_value(s) && nesting < kMostNesting &&
               emit_cell(symbol_cell(s, 0), nesting + 1);
    }

    // What a first evaluation of the cell by the interpreter leaves in error_context_symbol:
    // its reads in the order of the leaves, each naming its value, a computed value's own reads
    // following the first read of it (`read` holds the values read so far, which later reads
    // find computed).
    static Symbol* last_read_symbol(const ValueCell* cell, std::vector<const Symbol*>& read) {
        Symbol* last = nullptr;
        for (const CodeLeaf* l = cell_leaf_chain_of(cell); l; l = l->next_leaf) {
            Symbol* s = l->symbol;
            if (s->name_length) last = s;
            if (!is_plain_computed_value(s) ||
                std::find(read.begin(), read.end(), s) != read.end())
                continue;
            read.push_back(s);
            if (Symbol* inner = last_read_symbol(symbol_cell(s, 0), read)) last = inner;
        }
        return last;
    }

    CompactPayoff& form_;
    int depth_ = 0;
};

}  // namespace

bool CompactPayoff::reads_state(const std::int32_t* state) const {
    for (int i = 0; i < table_count; ++i)
        for (int k = 0; k < tables[i].keys; ++k)
            if (tables[i].states[k] == state) return true;
    for (int i = 0; i < state_count; ++i)
        if (states[i] == state) return true;
    return false;
}

namespace {

// Fills the events of `memo` with those steps [first, end) of `form` read.
void find_memo_events(CompactMemo& memo, const CompactPayoff& form, int first, int end) {
    memo = CompactMemo{};
    memo.events = 0;
    auto add = [&memo](const std::int32_t* word) {
        if (memo.events < 0) return;
        for (int k = 0; k < memo.events; ++k)
            if (memo.words[k] == word) return;
        if (memo.events == CompactMemo::kMaxEvents) {
            memo.events = -1;
            return;
        }
        memo.words[memo.events++] = word;
    };
    for (int i = first; i < end; ++i) {
        const CompactPayoff::Step step = form.steps[i];
        if (step.op == CompactPayoff::kTable) {
            const DirectRead& read = form.tables[step.operand];
            for (int k = 0; k < read.keys; ++k) add(read.states[k]);
        } else if (step.op == CompactPayoff::kState) {
            add(form.states[step.operand]);
        }
    }
}

// Steps [first, end) of `form` as evaluate_compact_steps computes them with no state
// substituted, their value taken from `memo` when its events are in the states it holds.
bool evaluate_compact_part_again(const CompactPayoff& form, int first, int end,
                                 CompactMemo& memo, double& out);

[[gnu::always_inline]] inline bool evaluate_compact_part(const CompactPayoff& form, int first,
                                                         int end, CompactMemo& memo,
                                                         double& out) {
    if (rollback_globals().fp_check_due) return false;
    bool same = memo.held;
    for (int k = 0; same && k < memo.events; ++k) same = *memo.words[k] == memo.states[k];
    if (same) {
        out = memo.value;
        return true;
    }
    return evaluate_compact_part_again(form, first, end, memo, out);
}

// evaluate_compact_part when the memo's last value does not hold: out of line, so that the
// visits whose memos hold keep their code small.
[[gnu::noinline]] bool evaluate_compact_part_again(const CompactPayoff& form, int first,
                                                   int end, CompactMemo& memo, double& out) {
    // The events' states as one key, when they are few and small enough to pack.
    std::uint64_t key = 0;
    bool keyed = rollback_globals().part_values_allowed && memo.events > 0 && memo.events <= 4;
    for (int k = 0; keyed && k < memo.events; ++k) {
        const std::uint64_t state = static_cast<std::uint32_t>(*memo.words[k] + 1);
        keyed = state < 0xFFFF;
        key |= state << (16 * k);
    }
    RollbackGlobals::PartValue* slot = nullptr;
    if (keyed) {
        const std::uint64_t mixed =
            (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&memo)) ^
             (key * 0xD6E8FEB86659FD93ull)) *
            0x9E3779B97F4A7C15ull;
        static_assert(std::tuple_size_v<decltype(rollback_globals().part_values)> == 2048);
        slot = &rollback_globals().part_values[mixed >> 53];
        if (slot->memo == &memo && slot->states == key &&
            slot->walk == rollback_globals().walk_serial) {
            out = slot->value;
            for (int k = 0; k < memo.events; ++k) memo.states[k] = *memo.words[k];
            memo.value = out;
            memo.held = true;
            return true;
        }
    }
    if (!evaluate_compact_steps(form, form.steps.data() + first, end - first, nullptr, nullptr,
                                0, out))
        return false;
    if (memo.events >= 0) {
        for (int k = 0; k < memo.events; ++k) memo.states[k] = *memo.words[k];
        memo.value = out;
        memo.held = true;
    }
    if (slot) *slot = {&memo, key, rollback_globals().walk_serial, out};
    return true;
}

// Where the right operand of the last step of `range` begins, when that step is an operation
// on two operands; 0 when it is not.
int right_operand_start(const CompactPayoff& form, CompactSplit::Range range) {
    if (range.end - range.first < 3) return 0;
    const CompactPayoff::Op root = form.steps[range.end - 1].op;
    if (root != CompactPayoff::kAdd && root != CompactPayoff::kSub &&
        root != CompactPayoff::kMul && root != CompactPayoff::kDiv)
        return 0;
    // Back from the operand's last step until it has taken one value in all.
    int needed = 1;
    for (int i = range.end - 2; i >= range.first; --i) {
        const CompactPayoff::Op op = form.steps[i].op;
        needed += op == CompactPayoff::kNeg ? 0 : op >= CompactPayoff::kAdd ? 1 : -1;
        if (needed == 0) return i > range.first ? i : 0;
    }
    return 0;
}

// Hoisted part k of `split` as evaluate_compact_part computes it, through the memos of its two
// operands when it is an operation on two: the same operations in the same order.
bool evaluate_hoisted_part(const CompactPayoff& form, const CompactSplit& split, int k,
                           double& out) {
    const CompactSplit::Range range = split.hoisted[k];
    const int right = split.hoisted_right[k];
    if (right == 0) return evaluate_compact_part(form, range.first, range.end, split.hoisted_memo[k], out);
    double a, b;
    if (!evaluate_compact_part(form, range.first, right, split.operand_memo[k][0], a) ||
        !evaluate_compact_part(form, right, range.end - 1, split.operand_memo[k][1], b))
        return false;
    double r;
    switch (form.steps[range.end - 1].op) {
    case CompactPayoff::kAdd:
        r = a + b;
        break;
    case CompactPayoff::kSub:
        r = a - b;
        break;
    case CompactPayoff::kMul:
        r = a * b;
        break;
    default:
        r = a / b;
        break;
    }
    if (fp_exponent_at_least(r, 1024)) [[unlikely]] {
        std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        return false;
    }
    out = r;
    return true;
}

}  // namespace

const CompactPayoff* compact_payoff_of(const ValueCell* cell) {
    RollbackGlobals& globals = rollback_globals();
    const std::uint32_t walk = globals.form_serial;
    CompactPayoff* free = nullptr;
    for (CompactPayoff& form : globals.compact_payoffs) {
        if (form.walk != walk) {
            if (!free) free = &form;
            continue;
        }
        if (form.cell == cell) return form.usable ? &form : nullptr;
    }
    if (!free) return nullptr;
    CompactPayoff& form = *free;
    form = CompactPayoff{};
    form.usable = CompactBuilder(form).build(cell);
    // Only the cells taken keep their entry: a cell the interpreter must compute is looked at
    // again when next met, and takes no room from another.
    if (!form.usable) return nullptr;
    find_memo_events(form.memo, form, 0, form.step_count);
    form.cell = cell;
    form.walk = walk;
    return &form;
}

namespace {

// Fills `split` for `form` and the state word `state`; false when the parts are too many.
bool split_compact_payoff(const CompactPayoff& form, const std::int32_t* state,
                          CompactSplit& split) {
    // The form's steps as a tree: each step's operands and the first step of its part.
    struct Part {
        int first;
        int operands[2];
        bool varies;
    };
    std::vector<Part> parts(static_cast<std::size_t>(form.step_count));
    std::array<int, CompactPayoff::kMaxDepth> stack{};
    int top = 0;
    for (int i = 0; i < form.step_count; ++i) {
        const CompactPayoff::Step step = form.steps[i];
        Part& part = parts[i];
        part = {i, {-1, -1}, false};
        if (step.op == CompactPayoff::kTable) {
            const DirectRead& read = form.tables[step.operand];
            for (int k = 0; k < read.keys; ++k) part.varies = part.varies || read.states[k] == state;
        } else if (step.op == CompactPayoff::kState) {
            part.varies = form.states[step.operand] == state;
        } else if (step.op != CompactPayoff::kConstant) {
            const int arity = step.op == CompactPayoff::kNeg ? 1 : 2;
            for (int k = arity - 1; k >= 0; --k) part.operands[k] = stack[--top];
            part.first = parts[part.operands[0]].first;
            for (int k = 0; k < arity; ++k) part.varies = part.varies || parts[part.operands[k]].varies;
        }
        stack[top++] = i;
    }
    if (top != 1) return false;
    auto hoist = [&](int i) -> int {
        if (split.hoisted_count == CompactSplit::kMaxHoisted) return -1;
        split.hoisted[split.hoisted_count] = {static_cast<std::uint16_t>(parts[i].first),
                                              static_cast<std::uint16_t>(i + 1)};
        return split.hoisted_count++;
    };
    // The chain from the innermost read up to the root, where each operation takes at most one
    // operand that is an operation depending on the event; its other operand is hoisted, or read
    // for each branch when it is a read depending on the event.
    if (parts[stack[0]].varies) {
        const int hoisted_before = split.hoisted_count;
        std::vector<CompactSplit::Link> links;
        bool chain = true;
        int i = stack[0];
        while (chain && parts[i].operands[0] >= 0) {
            const Part& part = parts[i];
            const CompactPayoff::Op op = form.steps[i].op;
            if (op == CompactPayoff::kNeg) {
                links.push_back({op, true, {}});
                i = part.operands[0];
                continue;
            }
            const int a = part.operands[0];
            const int b = part.operands[1];
            const bool a_inner = parts[a].varies && parts[a].operands[0] >= 0;
            const bool b_inner = parts[b].varies && parts[b].operands[0] >= 0;
            if (a_inner && b_inner) {
                chain = false;
                break;
            }
            const bool left = a_inner || (!b_inner && parts[a].varies);
            const int other = left ? b : a;
            CompactPayoff::Step other_step = form.steps[other];
            if (!parts[other].varies) {
                const int k = hoist(other);
                if (k < 0) {
                    chain = false;
                    break;
                }
                other_step = {CompactPayoff::kVisit, static_cast<std::uint16_t>(k)};
            }
            links.push_back({op, left, other_step});
            i = left ? a : b;
        }
        if (chain) {
            split.leaf = form.steps[i];
            split.chain.assign(links.rbegin(), links.rend());
            split.chain_count = static_cast<std::int32_t>(links.size());
            split.chained = true;
            // The reads' strides for the node's event, when all are table reads and few.
            auto add_read = [&](CompactPayoff::Step step) {
                if (step.op != CompactPayoff::kTable ||
                    split.read_count == CompactSplit::kMaxChainReads)
                    return false;
                const DirectRead& read = form.tables[step.operand];
                std::int64_t stride = 0;
                for (int k = 0; k < read.keys; ++k)
                    if (read.states[k] == state) stride += read.strides[k];
                split.read_strides[split.read_count++] = stride;
                return true;
            };
            bool bases = add_read(split.leaf);
            for (const CompactSplit::Link& link : split.chain)
                if (bases && link.op != CompactPayoff::kNeg && link.other.op != CompactPayoff::kVisit)
                    bases = add_read(link.other);
            split.read_bases = bases;
            return true;
        }
        split.hoisted_count = hoisted_before;
    }
    // The residual from the root down: a part that does not vary is hoisted whole.
    auto emit = [&](auto&& self, int i) -> bool {
        const Part& part = parts[i];
        if (!part.varies) {
            const int k = hoist(i);
            if (k < 0) return false;
            split.residual.push_back({CompactPayoff::kVisit, static_cast<std::uint16_t>(k)});
            ++split.residual_count;
            return true;
        }
        for (const int operand : part.operands)
            if (operand >= 0 && !self(self, operand)) return false;
        split.residual.push_back(form.steps[i]);
        ++split.residual_count;
        return true;
    };
    return emit(emit, stack[0]);
}

}  // namespace

const CompactSplit* compact_split_of(const CompactPayoff& form, const std::int32_t* state) {
    RollbackGlobals& globals = rollback_globals();
    const std::uint32_t walk = globals.form_serial;
    CompactSplit* free = nullptr;
    for (CompactSplit& split : globals.compact_splits) {
        if (split.walk != walk) {
            if (!free) free = &split;
            continue;
        }
        if (split.form == &form && split.state == state) return &split;
    }
    if (!free) return nullptr;
    CompactSplit& split = *free;
    split = CompactSplit{};
    if (!split_compact_payoff(form, state, split)) return nullptr;
    for (int k = 0; k < split.hoisted_count; ++k) {
        const CompactSplit::Range range = split.hoisted[k];
        find_memo_events(split.hoisted_memo[k], form, range.first, range.end);
        const int right = right_operand_start(form, range);
        if (right > range.first) {
            split.hoisted_right[k] = static_cast<std::uint16_t>(right);
            find_memo_events(split.operand_memo[k][0], form, range.first, right);
            find_memo_events(split.operand_memo[k][1], form, right, range.end - 1);
        }
    }
    split.form = &form;
    split.state = state;
    split.walk = walk;
    return &split;
}

// ---- Arithmetic payoffs, evaluated -------------------------------------------------------------

namespace {

// A table or state operand of an arithmetic payoff, the state word `varying` read as `s`.
[[gnu::always_inline]] inline bool read_compact_operand(const CompactPayoff& form,
                                                        CompactPayoff::Step step,
                                                        const std::int32_t* varying,
                                                        std::int32_t s, double& out) {
    if (step.op == CompactPayoff::kState) {
        // An event's state as the interpreter reads it: one-based, 1 when not known.
        const std::int32_t* word = form.states[step.operand];
        const int state = word == varying ? s : *word;
        out = state > 0 ? state + 1.0 : 1.0;
        return true;
    }
    const DirectRead& read = form.tables[step.operand];
    std::int64_t index = 0;
    for (int k = 0; k < read.keys; ++k) {
        const int state = read.states[k] == varying ? s : *read.states[k];
        if (state < 0) return false;
        index += static_cast<std::int64_t>(state) * read.strides[k];
    }
    return read_direct_cell(read, index, out);
}

}  // namespace

bool evaluate_compact_steps(const CompactPayoff& form, const CompactPayoff::Step* steps,
                            int count, const double* visit_values, const std::int32_t* varying,
                            std::int32_t s, double& out) {
    if (rollback_globals().fp_check_due) return false;
    double stack[CompactPayoff::kMaxDepth];
    int top = 0;
    bool finite = true;
    for (int i = 0; i < count; ++i) {
        const CompactPayoff::Step step = steps[i];
        double r;
        // The operations: kNeg takes the default.
        switch (step.op) {
        case CompactPayoff::kConstant:
            stack[top++] = form.constants[step.operand];
            continue;
        case CompactPayoff::kVisit:
            stack[top++] = visit_values[step.operand];
            continue;
        case CompactPayoff::kTable:
        case CompactPayoff::kState:
            if (!read_compact_operand(form, step, varying, s, stack[top])) return false;
            ++top;
            continue;
        case CompactPayoff::kAdd:
            r = stack[top - 2] + stack[top - 1];
            break;
        case CompactPayoff::kSub:
            r = stack[top - 2] - stack[top - 1];
            break;
        case CompactPayoff::kMul:
            r = stack[top - 2] * stack[top - 1];
            break;
        case CompactPayoff::kDiv:
            r = stack[top - 2] / stack[top - 1];
            break;
        default:
            r = -stack[top - 1];
            break;
        }
        if (step.op != CompactPayoff::kNeg) --top;
        stack[top - 1] = r;
        finite = finite && !fp_exponent_at_least(r, 1024);
    }
    if (!finite) [[unlikely]] {
        std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        return false;
    }
    out = stack[0];
    return true;
}

namespace {

// The chain of a split: the leaf's read, then each link's operation with its other operand (a
// hoisted value or a read). `read(step, value)` reads a table cell for the state; false leaves
// the payoff to the general path.
template <class Read>
bool run_compact_chain(const CompactSplit& split, const double* hoisted, Read&& read, double& out) {
    if (rollback_globals().fp_check_due) return false;
    double v;
    if (!read(split.leaf, v)) return false;
    bool finite = true;
    for (int i = 0; i < split.chain_count; ++i) {
        const CompactSplit::Link link = split.chain[i];
        double k = 0.0;
        if (link.op != CompactPayoff::kNeg) {
            if (link.other.op == CompactPayoff::kVisit)
                k = hoisted[link.other.operand];
            else if (!read(link.other, k))
                return false;
        }
        // The operations: kNeg takes the default.
        switch (link.op) {
        case CompactPayoff::kAdd:
            v = link.left ? v + k : k + v;
            break;
        case CompactPayoff::kSub:
            v = link.left ? v - k : k - v;
            break;
        case CompactPayoff::kMul:
            v = link.left ? v * k : k * v;
            break;
        case CompactPayoff::kDiv:
            v = link.left ? v / k : k / v;
            break;
        default:
            v = -v;
            break;
        }
        finite = finite && !fp_exponent_at_least(v, 1024);
    }
    if (!finite) [[unlikely]] {
        std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        return false;
    }
    out = v;
    return true;
}

}  // namespace

bool evaluate_compact_chain(const CompactPayoff& form, const CompactSplit& split,
                            const double* hoisted, std::int32_t s, double& out) {
    return run_compact_chain(
        split, hoisted,
        [&](CompactPayoff::Step step, double& value) {
            return read_compact_operand(form, step, split.state, s, value);
        },
        out);
}

bool evaluate_compact_payoff(const CompactPayoff& form, const std::int32_t* varying,
                             std::int32_t s, double& out) {
    if (!varying) return evaluate_compact_part(form, 0, form.step_count, form.memo, out);
    return evaluate_compact_steps(form, form.steps.data(), form.step_count, nullptr, varying, s,
                                  out);
}

bool prepare_compact_tail_payoff(const PlainTail::Payoff& t, TailVisit& visit, int i) {
    // What does not vary with the event is computed here, once.
    const CompactSplit& split = *t.split;
    for (int k = 0; k < split.hoisted_count; ++k) {
        if (!evaluate_hoisted_part(*t.compact, split, k, visit.hoisted[i][k]))
            return false;
    }
    if (split.chained && split.read_bases) {
        // The reads in chain order: the leaf, then the links' reads.
        int r = 0;
        auto base_of = [&](CompactPayoff::Step step) {
            const DirectRead& read = t.compact->tables[step.operand];
            std::int64_t base = 0;
            for (int k = 0; k < read.keys; ++k) {
                if (read.states[k] == split.state) continue;
                const int state = *read.states[k];
                if (state < 0) return std::int64_t{-1};
                base += static_cast<std::int64_t>(state) * read.strides[k];
            }
            return base;
        };
        visit.read_base[i][r++] = base_of(split.leaf);
        for (const CompactSplit::Link& link : split.chain)
            if (link.op != CompactPayoff::kNeg && link.other.op != CompactPayoff::kVisit)
                visit.read_base[i][r++] = base_of(link.other);
    }
    return true;
}

namespace {

// A chain with read bases: as evaluate_compact_chain, each read's index its visit's base plus
// the state `s` times its stride.
bool evaluate_based_chain(const CompactPayoff& form, const CompactSplit& split,
                          const double* hoisted, const std::int64_t* bases, std::int32_t s,
                          double& out) {
    int r = 0;
    return run_compact_chain(
        split, hoisted,
        [&](CompactPayoff::Step step, double& value) {
            const std::int64_t base = bases[r];
            const std::int64_t index = base + static_cast<std::int64_t>(s) * split.read_strides[r];
            ++r;
            return base >= 0 && read_direct_cell(form.tables[step.operand], index, value);
        },
        out);
}

}  // namespace

bool read_compact_tail_payoff(const PlainTail::Payoff& t, const TailVisit& visit, int i,
                              std::int32_t s, double& out) {
    const CompactSplit& split = *t.split;
    const double* hoisted = visit.hoisted[i].data();
    if (split.chained && split.read_bases)
        return evaluate_based_chain(*t.compact, split, hoisted, visit.read_base[i].data(), s, out);
    if (split.chained) return evaluate_compact_chain(*t.compact, split, hoisted, s, out);
    return evaluate_compact_steps(*t.compact, split.residual.data(), split.residual_count, hoisted,
                                  split.state, s, out);
}

namespace {

// A block of states through a chain with read bases, each state's value as evaluate_based_chain
// computes it: the leaf's read for every state, then each link's operation for every state.
// False when a state has no read, a read fails or a value on the way is not finite, for any state
// of the block (the caller then takes the states one at a time; the flags such a value raised
// are cleared first).
bool evaluate_based_chain_block(const CompactPayoff& form, const CompactSplit& split,
                                const double* hoisted, const std::int64_t* bases,
                                const std::int32_t* states, int n, double* v) {
    auto read_all = [&](CompactPayoff::Step step, int r, double* out) {
        const std::int64_t base = bases[r];
        const std::int64_t stride = split.read_strides[r];
        const DirectRead& read = form.tables[step.operand];
        if (base < 0) return false;
        for (int j = 0; j < n; ++j) {
            const std::int32_t s = states[j];
            if (s < 0 || !read_direct_cell(read, base + static_cast<std::int64_t>(s) * stride,
                                           out[j]))
                return false;
        }
        return true;
    };
    // What link c reads, as the block memo keeps it: its hoisted value's bits, or its read's
    // index part (`r` the read's number); 0 for a negation.
    auto link_read = [&](const CompactSplit::Link& link, int r) -> std::uint64_t {
        if (link.op == CompactPayoff::kNeg) return 0;
        if (link.other.op == CompactPayoff::kVisit)
            return std::bit_cast<std::uint64_t>(hoisted[link.other.operand]);
        return static_cast<std::uint64_t>(bases[r]);
    };
    CompactSplit::BlockMemo& memo = split.block_memo;
    const bool memo_used =
        rollback_globals().chain_block_memo_allowed && n <= CompactSplit::kMemoStates;
    // The steps computed before for these states that read as they read now: the values after
    // the last of them are taken again. Step 0 is the leaf, step c + 1 the c-th link.
    int held = -1;
    if (memo_used && memo.held >= 0 && memo.states == states && memo.count == n &&
        memo.reads[0] == static_cast<std::uint64_t>(bases[0])) {
        held = 0;
        int r = 1;
        for (int c = 0; c < memo.held; ++c) {
            const CompactSplit::Link& link = split.chain[c];
            const bool reads_table =
                link.op != CompactPayoff::kNeg && link.other.op != CompactPayoff::kVisit;
            if (link_read(link, r) != memo.reads[c + 1]) break;
            r += reads_table ? 1 : 0;
            held = c + 1;
        }
    }
    if (memo_used) memo.held = -1;  // until the chain ends with finite values
    // The values so far: the memo's, until a link writes them to v.
    const double* so_far = v;
    if (held >= 0) {
        so_far = memo.values[held].data();
    } else if (memo_used) {
        if (!read_all(split.leaf, 0, memo.values[0].data())) return false;
        memo.reads[0] = static_cast<std::uint64_t>(bases[0]);
        so_far = memo.values[0].data();
    } else if (!read_all(split.leaf, 0, v)) {
        return false;
    }
    int r = 1;
    bool finite = true;
    double other[kMaxTailBlock];
    double unkept[kMaxTailBlock];
    for (int c = 0; c < split.chain_count; ++c) {
        const CompactSplit::Link link = split.chain[c];
        if (c < held) {
            // Taken with the values held.
            if (link.op != CompactPayoff::kNeg && link.other.op != CompactPayoff::kVisit) ++r;
            continue;
        }
        const std::uint64_t reads = link_read(link, r);
        // The other operand: one value of the visit for every state, or a read for each.
        bool by_visit = true;
        double k = 0.0;
        if (link.op != CompactPayoff::kNeg) {
            if (link.other.op == CompactPayoff::kVisit) {
                k = hoisted[link.other.operand];
            } else if (read_all(link.other, r++, other)) {
                by_visit = false;
            } else {
                if (!finite) std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
                return false;
            }
        }
        // Where the memo keeps this link's values (nowhere past its links).
        double* const kept = memo_used && c < CompactSplit::kMemoLinks
                                 ? memo.values[c + 1].data()
                                 : unkept;
        if (memo_used && c < CompactSplit::kMemoLinks) memo.reads[c + 1] = reads;
        // v[j] := f(value so far, the other operand), each result checked as it is made.
        const auto apply = [&](auto f) {
            bool all = true;
            if (by_visit) {
                for (int j = 0; j < n; ++j) {
                    const double x = f(so_far[j], k);
                    v[j] = x;
                    kept[j] = x;
                    all = all & !fp_exponent_at_least(x, 1024);
                }
            } else {
                for (int j = 0; j < n; ++j) {
                    const double x = f(so_far[j], other[j]);
                    v[j] = x;
                    kept[j] = x;
                    all = all & !fp_exponent_at_least(x, 1024);
                }
            }
            so_far = v;
            finite = finite & all;
        };
        // The operations, with the value so far on its side: kNeg takes the default.
        switch (link.op) {
        case CompactPayoff::kAdd:
            link.left ? apply([](double a, double b) { return a + b; })
                      : apply([](double a, double b) { return b + a; });
            break;
        case CompactPayoff::kSub:
            link.left ? apply([](double a, double b) { return a - b; })
                      : apply([](double a, double b) { return b - a; });
            break;
        case CompactPayoff::kMul:
            link.left ? apply([](double a, double b) { return a * b; })
                      : apply([](double a, double b) { return b * a; });
            break;
        case CompactPayoff::kDiv:
            link.left ? apply([](double a, double b) { return a / b; })
                      : apply([](double a, double b) { return b / a; });
            break;
        default:
            apply([](double a, double) { return -a; });
            break;
        }
    }
    if (!finite) [[unlikely]] {
        std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        return false;
    }
    // Every link was held (or there is none): the values are the memo's.
    if (so_far != v)
        for (int j = 0; j < n; ++j) v[j] = so_far[j];
    if (memo_used) {
        memo.states = states;
        memo.count = n;
        memo.held = std::min(split.chain_count, CompactSplit::kMemoLinks);
    }
    return true;
}

}  // namespace

int read_compact_tail_block(const PlainTail::Payoff& t, const TailVisit& visit, int i,
                            const std::int32_t* states, int n, double* out) {
    // The walk's flags are clear while no floating-point work is due: a read that fails leaves
    // them clear again.
    if (rollback_globals().fp_check_due) return 0;
    const CompactSplit& split = *t.split;
    if (split.chained && split.read_bases &&
        evaluate_based_chain_block(*t.compact, split, visit.hoisted[i].data(),
                                   visit.read_base[i].data(), states, n, out))
        return n;
    for (int j = 0; j < n; ++j) {
        if (states[j] < 0 || !read_compact_tail_payoff(t, visit, i, states[j], out[j])) {
            std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
            return j;
        }
    }
    return n;
}

void resolve_direct_read(DirectRead& read, const ValueCell* cell) {
    resolve_table_read(read, constant_table_of(cell));
}

void find_plain_tail(PlainTail& tail, const BranchGroup* group, const Event* e) {
    tail = PlainTail{};
    tail.group = group;
    tail.event_state = &e->current_state;
    tail.walk = rollback_globals().form_serial;
    for (SequenceNode* node = group->next; node && node->verb != kVerbStop; node = node->next) {
        if (node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision ||
            node->verb == kVerbChance) {
            tail.lead = reinterpret_cast<EventNode*>(node);
            return;
        }
        if ((node->verb != kVerbPay && node->verb != kVerbReceive) ||
            tail.count == PlainTail::kMaxPayoffs)
            return;
        const auto* payoff = reinterpret_cast<const PayoffNode*>(node);
        PlainTail::Payoff& t = tail.payoffs[tail.count];
        t.node = payoff;
        t.sign = payoff->verb == kVerbReceive ? 1.0 : -1.0;
        tail.signs[tail.count] = t.sign;
        resolve_direct_read(t.read, &payoff->cells[0]);
        if (!t.read.table) {
            t.compact = compact_payoff_of(&payoff->cells[0]);
            if (!t.compact) return;
            t.read.context_symbol = t.compact->context_symbol;
            t.varies = t.compact->depends_on(tail.event_state);
            if (t.varies) {
                t.split = compact_split_of(*t.compact, tail.event_state);
                if (!t.split) return;
                tail.varying[tail.varying_count++] = tail.count;
            }
            ++tail.count;
            continue;
        }
        if (t.read.keys < 0) return;
        for (int k = 0; k < t.read.keys; ++k) {
            if (t.read.states[k] != tail.event_state) continue;
            t.varies = true;
            t.event_stride += t.read.strides[k];
        }
        if (t.varies) tail.varying[tail.varying_count++] = tail.count;
        ++tail.count;
    }
    tail.usable = true;
}

bool read_constant_table(const ValueCell* cell, double& out) {
    return read_table_constant(cell, out);
}

namespace {

// One payoff: evaluated, supplied by the update-mode callback, or checked by it.
double payoff_value(RollbackState& state, ValueCell* cell) {
    RollbackGlobals& globals = walk_globals();
    RunContext& context = *state.run_context;
    const std::uint32_t db = context.endpoint_database.flags;
    const std::int32_t mode = state.flags.update_mode;
    // Without a check-endpoint callback the update mode's check is off.
    const bool check = globals.endpoint_check_callback != nullptr;
    const bool supplied = check && (mode & kUpdateSupplyPayoffs);
    const bool reported = check && (mode & (kUpdateReportPayoffs | kUpdateReportPayoffsChecked));
    if (!(db & (kEndpointsRecording | kEndpointsPlayingBack)) && !supplied && !reported &&
        !(mode & kUpdateSupplyPayoffs)) {
        double v;
        if (read_constant_table(cell, v)) return v;
        return evaluate_payoff(context, cell);
    }
    // The payoff comes from or goes to a library's callback.
    note_fp_work();
    if (mode & kUpdateSupplyPayoffs) {
        // A value-of-information run, or one that records zero-probability alternatives, reads
        // the payoff recorded at this point of the policy data.
        const PolicyDataStore* store = globals.rollback_walk.store;
        if ((state.information.information_mode || state.policy.record_zero_probability_alternatives) && store &&
            policy_recorded_level(state) && store->cursor &&
            static_cast<std::uint64_t>(store->cursor - store->base) + sizeof(double) <=
                store->committed_size) {
            double v;
            std::memcpy(&v, store->cursor, sizeof v);
            return v;
        }
        if (supplied) return globals.endpoint_check_callback(0.0);
    }
    if (db & kEndpointsPlayingBack) return 0.0;
    const double v = evaluate_payoff(context, cell);
    if (reported) globals.endpoint_check_callback(v);
    return v;
}

void roll_back_payoff(RollbackState& state, PayoffNode* node, double p, double x) {
    RollbackGlobals& globals = walk_globals();
    RunContext& context = *state.run_context;
    const EndpointDatabase& db = context.endpoint_database;
    if (!node->next && (db.flags & kEndpointsRange)) {
        const std::uint32_t n = globals.rollback_node_count + 1;
        if (n < db.range_first || n > db.range_last) {
            // An endpoint outside the range: its payoff is not computed, and the registers are
            // left as an endpoint at the path value leaves them (the nodes above read them).
            ++globals.rollback_node_count;
            leave_registers_as_endpoint(context, x);
            return;
        }
    }
    globals.current_payoff_cell = &node->cells;
    const double sign = node->verb == kVerbReceive ? 1.0 : -1.0;
    const bool recorded = policy_recorded_level(state);
    const bool write = recorded && (state.policy.record_policy || !state.policy.keep_policy_data);
    for (int k = 1; k <= globals.rollback_walk.attribute_count; ++k) {
        const double v = payoff_value(state, &node->cells[k - 1]);
        if (k == 1) {
            x += sign * v;
            note_fp_result(x);
        } else {
            state.buffers.attribute_vector[k - 2] += sign * v;
            note_fp_result(state.buffers.attribute_vector[k - 2]);
        }
        if (recorded) {
            std::uint8_t* at = policy_take(sizeof v, "payoff", nullptr);
            if (write) std::memcpy(at, &v, sizeof v);
        }
    }
    check_fp_status(context);
    if (!node->next)
        roll_back_endpoint(state, p, x, false);
    else
        roll_back_node(state, node->next, p, x, kInternalVerbAfterPayoff);
}

// How a value step goes on: the general walk's steps, or the plain walk's (engine/plain_walk.h).
struct GeneralSteps {
    static void endpoint(RollbackState& state, double p, double x, bool plain) {
        roll_back_endpoint(state, p, x, plain);
    }
    static void next(RollbackState& state, SequenceNode* node, double p, double x,
                     int error_code) {
        roll_back_node(state, node, p, x, error_code);
    }
};
struct PlainSteps {
    static void endpoint(RollbackState& state, double p, double x, bool plain) {
        plain_endpoint(*state.run_context, p, x, plain);
    }
    static void next(RollbackState& state, SequenceNode* node, double p, double x,
                     int error_code) {
        plain_path(state, node, p, x, error_code);
    }
};

// "set": the rest of the path with the event at the node's state, the event put back after it.
template <typename Steps>
void set_step(RollbackState& state, SetNode* node, double p, double x) {
    RunContext& context = *state.run_context;
    Event* e = node->event;
    BranchGroup* saved_group = e->current_group;
    if (!saved_group) {
        auto* placeholder = sequence_fields(*rollback_globals().rollback_walk.model).set_placeholder;
        e->current_group = placeholder ? &placeholder->group : nullptr;
    }
    const std::int32_t saved_state = e->current_state;
    const bool changed = saved_state != node->state;
    if (changed) set_event_state(context, e, node->state);
    if (!node->next)
        Steps::endpoint(state, p, x, false);
    else
        Steps::next(state, node->next, p, x, kInternalVerbAfterSet);
    // Not restored on an error: the run context's reset releases the model.
    e->current_group = saved_group;
    if (changed) set_event_state(context, e, saved_state);
}

// "use utility", "use tolerance": the rest of the path under the node's utility, its certain
// equivalent (and objective values) taken back through the inverse utility.
template <typename Steps>
void utility_scope_step(RollbackState& state, PayoffNode* node, double p, double x) {
    RollbackGlobals& globals = walk_globals();
    RunContext& context = *state.run_context;
    UtilityScope scope{context, context.current_utility_node};
    context.current_utility_node = node;
    if (!node->next) {
        Steps::endpoint(state, p, x, true);
        return;
    }
    Steps::next(state, node->next, p, x, kInternalVerbAfterUtility);
    context.certain_equivalent = inverse_utility(context, context.certain_equivalent, -1);
    // A plain walk has one objective at most, so no attribute block.
    if (globals.rollback_walk.objective_functions >= 2 && state.buffers.attribute_block) {
        double* block = state.buffers.attribute_block;
        const int b = globals.rollback_walk.half;
        block[b] = context.certain_equivalent;
        for (int i = 1; i < globals.rollback_walk.objective_functions; ++i)
            block[b + i] = inverse_utility(context, block[b + i], i);
    }
    check_fp_status(context);
    context.current_utility_node = scope.saved;
    if (scope.saved) {
        // Re-express the certain equivalent in the enclosing utility.
        const double ev = context.expected_value;
        apply_utility(context, context.certain_equivalent, 0);
        context.expected_value = ev;
        check_fp_status(context);
    }
}

}  // namespace

void roll_back_step(RollbackState& state, SequenceNode* node, double p, double x) {
    switch (node->verb) {
    case kVerbPay:
    case kVerbReceive:
        roll_back_payoff(state, reinterpret_cast<PayoffNode*>(node), p, x);
        return;
    case kVerbSet:
        set_step<GeneralSteps>(state, reinterpret_cast<SetNode*>(node), p, x);
        return;
    case kVerbUtility:
    case kVerbTolerance:
        utility_scope_step<GeneralSteps>(state, reinterpret_cast<PayoffNode*>(node), p, x);
        return;
    case kVerbStop:
        roll_back_endpoint(state, p, x, false);
        return;
    default:
        fatal_internal_error(kInternalVerbAtRoot);
    }
}

// ---- The plain walk ----------------------------------------------------------------------------

void roll_back_plain_node(RollbackState& state, SequenceNode* node, double p, double x,
                          int error_code) {
    check_native_stack();
    switch (node->verb) {
    case kVerbPay:
    case kVerbReceive:
    case kVerbStop:
        plain_path(state, node, p, x, error_code);
        return;
    case kVerbSet:
        set_step<PlainSteps>(state, reinterpret_cast<SetNode*>(node), p, x);
        return;
    case kVerbUtility:
    case kVerbTolerance:
        utility_scope_step<PlainSteps>(state, reinterpret_cast<PayoffNode*>(node), p, x);
        return;
    case kVerbMaxDecision:
    case kVerbMinDecision:
    case kVerbChance:
        if (!roll_back_plain_choice(state, reinterpret_cast<EventNode*>(node), p, x))
            roll_back_choice(state, reinterpret_cast<EventNode*>(node), p, x);
        return;
    default:
        break;
    }
    roll_back_node(state, node, p, x, error_code);
}

// ---- Known outcomes ----------------------------------------------------------------------------

void roll_back_known_outcome(RollbackState& state, BranchGroup* group, double p, double x) {
    RollbackGlobals& globals = walk_globals();
    RunContext& context = *state.run_context;
    if (!state.information.information_mode) fatal_internal_error(kInternalKnownOutcomeOutsideInformation);
    if (globals.rollback_walk.constraint && !globals.rollback_walk.rollback_constraint) {
        state.buffers.path_value = x;
        state.buffers.path_probability = p;
        evaluate_number(context, globals.rollback_walk.constraint);
        if (evaluator_state().halted) {
            ++globals.rollback_node_count;
            evaluator_state().halted = 0;
            globals.policy_endpoint_flag = globals.utility_endpoint_flag = 1;
            return;
        }
    }
    const Event* e = state.information.information_event;
    const std::int32_t current = e ? e->current_state : -1;
    for (BranchGroup* g = group; g; g = g->next_group) {
        bool listed = false;
        for (int i = 0; i < g->state_count && !listed; ++i) listed = g->states[i] == current;
        if (!listed) continue;
        if (g->next) {
            roll_back_node(state, g->next, p, x, kInternalVerbAfterKnownOutcome);
            return;
        }
        break;
    }
    // No continuation: an endpoint without database or correlation work.
    roll_back_endpoint(state, p, x, false);
}

// ---- The entry ---------------------------------------------------------------------------------

void index_sampled_values(RunContext& context, const CompiledModel& model) {
    RollbackGlobals& globals = rollback_globals();
    SampledValues& index = globals.sampled_values;
    index.slots.clear();
    index.symbols.clear();
    index.blocks.clear();
    std::unordered_map<std::string_view, std::vector<Symbol*>> by_name;
    for (Symbol* s = model.symbol_list; s; s = s->next)
        if (s->value_flags & kValueOwnLibrary) by_name[s->name_view()].push_back(s);
    if (by_name.empty()) return;
    std::vector<std::pair<const Event*, const std::vector<Symbol*>*>> bound;
    for (const Event* e = model.event_list; e; e = e->next) {
        const auto found = by_name.find(std::string_view(e->name, e->name_length));
        if (found != by_name.end()) bound.emplace_back(e, &found->second);
    }
    if (bound.empty()) return;
    std::size_t size = 4;
    while (size < 2 * bound.size()) size *= 2;
    index.slots.assign(size, SampledValues::Slot{});
    for (const auto& [event, values] : bound) {
        std::size_t i = SampledValues::hash(event) & (size - 1);
        while (index.slots[i].event) i = (i + 1) & (size - 1);
        index.slots[i] = {event, static_cast<std::uint32_t>(index.symbols.size()),
                          static_cast<std::uint32_t>(values->size())};
        index.symbols.insert(index.symbols.end(), values->begin(), values->end());
    }
    std::size_t active = 0;
    for (const Symbol* s : index.symbols) {
        index.blocks.push_back(globals.sample_blocks_allowed ? SampleBlock::for_value(s)
                                                             : SampleBlock{});
        active += index.blocks.back().active();
    }
    if (active == 0) return;
    // Each sample of a Monte Carlo run draws each sampled value once.
    const std::int64_t expected =
        context.run_options && context.run_options->samples_initial > 0
            ? context.run_options->samples_initial
            : 0;
    const int at_once = sample_blocks_at_once(active, worker_count());
    const std::uint64_t run_key = engine_random_key(context.library_random_state);
    // The values of one name lie side by side: a value's ordinal is its place among them.
    std::uint32_t ordinal = 0;
    for (std::size_t i = 0; i < index.blocks.size(); ++i) {
        const std::string_view name = index.symbols[i]->name_view();
        ordinal = i > 0 && index.symbols[i - 1]->name_view() == name ? ordinal + 1 : 0;
        if (index.blocks[i].active())
            index.blocks[i].start(sample_stream_key(run_key, name, ordinal), expected, at_once);
    }
}

namespace {

// The set of forms of a walk of `model`: the last walk's when it was asked for and that walk
// was of the same model (its memos emptied: they held values of the old numbers), else a new
// one.
void begin_form_set(const CompiledModel& model) {
    RollbackGlobals& g = rollback_globals();
    const bool keep = g.keep_forms_of == &model && g.form_model == &model && g.form_serial != 0;
    g.keep_forms_of = nullptr;
    if (!keep) {
        if (++g.form_serial == 0) ++g.form_serial;
        g.form_model = &model;
        return;
    }
    for (CompactPayoff& form : g.compact_payoffs)
        if (form.walk == g.form_serial) form.memo.held = false;
    for (CompactSplit& split : g.compact_splits) {
        if (split.walk != g.form_serial) continue;
        for (CompactMemo& memo : split.hoisted_memo) memo.held = false;
        for (auto& pair : split.operand_memo)
            for (CompactMemo& memo : pair) memo.held = false;
        split.block_memo.held = -1;
    }
}

}  // namespace

void keep_payoff_forms_for_next_walk(const CompiledModel& model) {
    rollback_globals().keep_forms_of = &model;
}

void drop_payoff_forms_request() { rollback_globals().keep_forms_of = nullptr; }

bool number_change_keeps_payoff_forms(const Symbol* symbol, const ValueCell* cell) {
    return symbol && is_constant_table(symbol) && cell_holds_plain_number(cell);
}

void roll_back_tree(RollbackState& state) {
    RollbackGlobals& globals = rollback_globals();
    RunContext& context = *state.run_context;
    CompiledModel& model = *context.compiled_model;
    RunOptions* options = context.run_options;
    globals.first_fat_node = nullptr;

    RollbackWalk& w = globals.rollback_walk;
    w = RollbackWalk{};
    // Serial 0 marks a tail that no walk has found.
    if (++globals.walk_serial == 0) ++globals.walk_serial;
    begin_form_set(model);
    w.context = &context;
    w.model = &model;
    w.options = options;
    w.attribute_count = sequence_fields(model).attribute_count;
    w.objective_functions = count_objectives(model);
    w.objective_flag = w.objective_functions > 0 || w.attribute_count > 1;
    w.utility = model.utility_defined != 0;
    w.simulation = state.flags.simulation_mode != 0;
    w.collecting =
        context.distribution_intervals != 0 && context.distribution_collector.current_record;
    w.constraint = model.constraint;
    w.rollback_constraint = model.rollback_constraint != 0;

    if (w.simulation) {
        if (!context.distribution_collector.results_present)
            std::memcpy(context.saved_random_state, context.engine_random_state,
                        sizeof context.saved_random_state);
        else if (state.flags.replay_random_sequence)
            std::memcpy(context.engine_random_state, context.saved_random_state,
                        sizeof context.saved_random_state);
        globals.current_sample_count = SampleCount{};
        const std::int32_t n = options ? options->samples_initial : 1;
        if (options && options->distributed_sampling) {
            globals.current_sample_count.fractional = true;
            globals.current_sample_count.fraction = n;
        } else {
            globals.current_sample_count.count = n;
        }
        globals.rollback_endpoint_count = 0;
    }
    globals.display_depth = 1;
    globals.tree_drawing_active = 0;
    globals.rollback_node_count = 0;
    evaluator_state().halted = 0;
    globals.zero_probability_path = 0;
    globals.denormal_probability_seen = 0;
    globals.alternative_record_bytes = w.utility ? 28 : 20;
    state.buffers.objective_count = w.objective_functions >= 2 ? w.objective_functions : 0;
    state.buffers.recorded_attribute_count = 0;
    PolicyDataStore* store = state.policy.policy_depth ? context.policy_store_in_use : nullptr;
    if (store) {
        const bool fat = store->records_attributes != 0;
        state.buffers.recorded_attribute_count = fat ? w.attribute_count : 0;
        w.policy_block = policy_block_size(model, fat);
    }
    w.half = state.buffers.objective_count + state.buffers.recorded_attribute_count;
    w.block_doubles = w.half * (w.utility ? 2 : 1);
    w.single_sample_run =
        w.simulation && w.options && !w.block_doubles && !(w.constraint && !w.rollback_constraint);
    if (w.block_doubles && !state.buffers.attribute_block) rollback_allocate_arrays(state);
    globals.sample_index_array = nullptr;
    const std::int32_t samples =
        options && options->samples_initial > 0 ? options->samples_initial : 1;
    if (store) {
        store->compiled_model = &model;
        if (state.policy.record_policy && !policy_store_reserve(*store)) throw JovError();
        if (state.flags.simulation_mode == 2) {
            if (state.policy.record_policy)
                policy_store_write_sample_table(*store, static_cast<std::uint32_t>(samples));
            else
                store->start_offset = 4ull * static_cast<std::uint32_t>(samples);
            globals.sample_index_array = reinterpret_cast<std::int32_t*>(store->base);
        } else {
            store->start_offset = 0;
        }
        policy_store_rewind(*store);
        w.store = store;
    }
    start_alternative_capture(state);
    if (state.flags.simulation_mode == 2) index_sampled_values(context, model);
    if (state.flags.simulation_mode == 2 && !globals.sample_index_array) {
        globals.sample_index_array = static_cast<std::int32_t*>(pool_alloc_checked(
            context.engine_pool, sizeof(std::int32_t) * static_cast<std::uint32_t>(samples)));
        for (std::int32_t i = 0; i < samples; ++i) globals.sample_index_array[i] = i;
    }

    state.flags.running = 1;
    RunningGuard guard{state};
    fp_reset();
    globals.fp_check_due = false;
    const EndpointDatabase& db = context.endpoint_database;
    // Below the levels the policy data covers the general walk neither writes nor reads the
    // store, so those levels need only what the plain walk does.
    const bool plain_work =
        globals.plain_walk_allowed && !w.simulation && !w.objective_flag &&
        w.attribute_count == 1 && !w.constraint && !w.block_doubles &&
        !state.output.tree_display_levels && !state.information.information_mode &&
        !globals.endpoint_check_callback && !(state.flags.update_mode & kUpdateSupplyPayoffs) &&
        !(db.flags & (kEndpointsRecording | kEndpointsPlayingBack | kEndpointsRange));
    w.plain = plain_work && !store;
    if (plain_work) w.plain_depth = store ? state.policy.policy_depth + 1 : 0;
    globals.subtree_endpoints.clear();
    globals.event_bits.clear();
    w.range_limited = range_skip_applies(state, w);
    if (w.range_limited) {
        std::uint32_t bit = 0;
        for (const Event* e = model.event_list; e; e = e->next)
            globals.event_bits.emplace(e, bit++);
    }
    if (!model.main_sequence) {
        roll_back_endpoint(state, 1.0, 0.0, false);
    } else if (w.plain) {
        roll_back_plain_node(state, model.main_sequence, 1.0, 0.0, kInternalVerbAtRoot);
    } else {
        roll_back_node(state, model.main_sequence, 1.0, 0.0, kInternalVerbAtRoot);
    }
    check_fp_status_now(context);
    if (store && state.policy.record_policy)
        store->used_size = static_cast<std::uint64_t>(store->cursor - store->base);

    write_walk_end_lines(w.simulation, globals.rollback_endpoint_count,
                         globals.denormal_probability_seen != 0);
}

void write_walk_end_lines(bool simulation, std::uint32_t endpoints, bool denormal_probability) {
    if (simulation) {
        char line[64];
        std::snprintf(line, sizeof line, kEndPointsFormat, static_cast<unsigned long>(endpoints));
        session_log_write(line);
    }
    if (denormal_probability) session_log_write(kDenormalWarning);
}

// ---- RollbackState services --------------------------------------------------------------------

void rollback_allocate_arrays(RollbackState& state) {
    RunContext& context = *state.run_context;
    CompiledModel& model = *context.compiled_model;
    const SequenceFields& f = sequence_fields(model);
    const int attributes = f.attribute_count;
    const int levels = f.tree_levels > 0 ? f.tree_levels : 1;
    auto take = [&](std::size_t bytes) {
        if (bytes > kPoolMaxChunk) raise_engine_error(kErrInsufficientMemory);
        auto* p = static_cast<double*>(
            pool_alloc_checked(context.engine_pool, static_cast<std::uint32_t>(bytes)));
        std::memset(p, 0, bytes);
        return p;
    };
    if (attributes > 1) {
        // One vector per level, and one more for the copy pushed at the deepest level.
        state.buffers.attribute_stack = take(sizeof(double) * (attributes - 1) * (levels + 1));
        state.buffers.attribute_vector = state.buffers.attribute_stack;
    } else {
        state.buffers.attribute_stack = state.buffers.attribute_vector = nullptr;
    }
    const int n = count_objectives(model);
    const bool fat = context.policy_store_in_use && context.policy_store_in_use->records_attributes;
    const int half = (n >= 2 ? n : 0) + (fat ? attributes : 0);
    const int block = half * (model.utility_defined ? 2 : 1);
    state.buffers.attribute_block = block ? take(sizeof(double) * block) : nullptr;
    state.buffers.objective_values = n >= 2 ? take(sizeof(double) * n) : nullptr;
}

void rollback_free_arrays(RollbackState& state) {
    MemoryPool& pool = state.run_context->engine_pool;
    for (double** p : {&state.buffers.attribute_stack, &state.buffers.attribute_block, &state.buffers.objective_values}) {
        if (*p) pool_free(pool, *p);
        *p = nullptr;
    }
    state.buffers.attribute_vector = nullptr;
}

void rollback_append_sample_counts(const RollbackState& state, std::string& text) {
    const RunOptions* o = state.run_context->run_options;
    text += "\r\nInitial samples " + std::to_string(o ? o->samples_initial : 0) +
            "   Restart samples " + std::to_string(o ? o->samples_restart : 0) + "\r\n";
}

namespace {

// What prepare_nodes marks by: whether the run may reuse subtree results at all, and the tree
// levels whose nodes the policy data covers (their records keep the relative results).
struct NodePreparation {
    bool cacheable = false;
    std::int32_t policy_depth = 0;
};

// The first decision or chance node on the path from `node`, or null when the path ends first
// or goes on through known-outcome groups.
const EventNode* first_choice_after(const SequenceNode* node) {
    for (; node; node = node->next) {
        switch (node->verb) {
        case kVerbMaxDecision:
        case kVerbMinDecision:
        case kVerbChance:
            return reinterpret_cast<const EventNode*>(node);
        case kVerbKnownOutcome:
        case kVerbStop:
            return nullptr;
        default:
            break;
        }
    }
    return nullptr;
}

bool group_links(const BranchGroup* g, const EventNode* n) {
    for (auto* l = static_cast<const NodeListEntry*>(g->linked_nodes); l; l = l->next)
        if (l->node == n) return true;
    return false;
}

// Whether a visit of `n`, the first node after some group of `parent`, can find the node's
// result of an earlier visit still valid: not when every branch of `parent` that leads to it
// marks it stale first (each branch entry of a node with an event marks its group's linked
// nodes), as where the subtree's payoffs depend on the parent's event.
bool result_may_be_found(const EventNode* parent, const EventNode* n) {
    if (!parent->event) return true;
    for (const BranchGroup* g = parent->first_group; g; g = g->next_group)
        if (first_choice_after(g->next) == n && !group_links(g, n)) return true;
    return false;
}

// Calls `mark(node, level, reusable)` for every decision and chance node from `node` on: `level`
// is the node's nesting level (1 in the main sequence), `reusable` whether a later visit of the
// node may find its result of an earlier one (`first_reusable` for the first node met).
template <typename Mark>
void for_each_choice_node(SequenceNode* node, int level, bool first_reusable, Mark& mark) {
    for (; node;) {
        switch (node->verb) {
        case kVerbMaxDecision:
        case kVerbMinDecision:
        case kVerbChance: {
            auto* n = reinterpret_cast<EventNode*>(node);
            mark(n, level, first_reusable);
            for (BranchGroup* g = n->first_group; g; g = g->next_group) {
                const EventNode* next = first_choice_after(g->next);
                for_each_choice_node(g->next, level + 1, !next || result_may_be_found(n, next),
                                     mark);
            }
            return;
        }
        case kVerbKnownOutcome:
            for (auto* g = reinterpret_cast<BranchGroup*>(node); g; g = g->next_group)
                for_each_choice_node(g->next, level, true, mark);
            return;
        default:
            node = node->next;
        }
    }
}

// Whether a node of nesting `level` keeps no result: the run may reuse results, no later visit
// can find the node's (`reusable` false), and no lottery cache or policy data keeps it.
bool result_not_found(const EventNode& n, int level, bool reusable, const NodePreparation& how) {
    return how.cacheable && !reusable && !(n.flags & kNodeLotteryCache) &&
           level + 1 > how.policy_depth;
}

NodePreparation node_preparation(const RollbackState& state) {
    // The run records or replays policy data at the levels of its policy depth when it has a
    // store to keep it in (as roll_back_tree takes it).
    const bool policy = state.policy.policy_depth && state.run_context->policy_store_in_use;
    return {subtree_results_reusable(state), policy ? state.policy.policy_depth : 0};
}

}  // namespace

void prepare_rollback_nodes(RollbackState& state) {
    CompiledModel* model = state.run_context->compiled_model;
    if (!model) return;
    const NodePreparation how = node_preparation(state);
    auto mark = [&how](EventNode* n, int level, bool reusable) {
        n->flags = static_cast<std::uint16_t>(
            (n->flags & ~(kNodeCacheable | kNodeResultNotFound)) | kNodeValueStale |
            kNodeProbabilitiesStale | (how.cacheable ? kNodeCacheable : 0) |
            (result_not_found(*n, level, reusable, how) ? kNodeResultNotFound : 0));
        if (n->flags & kNodeLotteryCache) {
            auto* cache = static_cast<LotteryCache*>(n->influences);
            std::memset(cache->data, 0xFF, static_cast<std::size_t>(cache->data_size));
        }
    };
    // The first node of the main sequence is visited once per run, after this marked it stale.
    for_each_choice_node(model->main_sequence, 1, false, mark);
}

void mark_results_not_found(RollbackState& state, bool all_stale) {
    CompiledModel* model = state.run_context->compiled_model;
    if (!model) return;
    const NodePreparation how = node_preparation(state);
    auto mark = [&how](EventNode* n, int level, bool reusable) {
        n->flags = static_cast<std::uint16_t>(
            (n->flags & ~kNodeResultNotFound) |
            (result_not_found(*n, level, reusable, how) ? kNodeResultNotFound : 0));
    };
    for_each_choice_node(model->main_sequence, 1, !all_stale, mark);
}

int take_plain_result(const TaggedValue* cell) {
    std::uint64_t bits;
    std::memcpy(&bits, cell, sizeof bits);
    if ((bits >> 48) == 0xFFFF) return 0;
    evaluator_state().value_register = *cell;
    return 1;
}

}  // namespace jov
