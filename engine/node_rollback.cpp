// Rollback of decision and chance nodes: branch probabilities, sample distribution in the
// simulation modes, the branch loop, the choice of the best alternative (with the rollback
// constraint), probability-weighted averages, and the reuse of cached subtree results.

#include <array>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/pump.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/plain_walk.h"
#include "engine/prob.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/subtree_reuse.h"
#include "engine/utility.h"
#include "lang/declarations.h"
#include "lang/events.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

namespace {

constexpr int kInternalChanceWithoutEvent = 3006;
constexpr double kTinyProbability = 1e-300;
constexpr std::uint32_t kPumpIntervalMs = 125;
// The pump reads the clock at the first node and then at every 256th: a node of the walk takes
// well under a microsecond, so the interval is kept to within a fraction of a millisecond.
constexpr std::uint32_t kNodesPerClockRead = 256;
constexpr std::uint16_t kNodeHeldOrFixed = kNodeFixed | kNodeCalibrationHeld;

// Whether an alternative's value and utility beat the best so far at a decision, each side on
// its own: strictly greater at a maximising decision, strictly less at a minimising one.
inline void compare_alternative(std::int32_t verb, double cand_value, double best_value, double cand_utility,
                                double best_utility, bool& take_value, bool& take_utility) {
    // An ordered comparison with a NaN raises the invalid-operation flag.
    if (std::isnan(cand_value) || std::isnan(best_value) || std::isnan(cand_utility) || std::isnan(best_utility))
        note_fp_work();
    if (verb == kVerbMaxDecision) {
        take_value = cand_value > best_value;
        take_utility = cand_utility > best_utility;
    } else {
        take_value = cand_value < best_value;
        take_utility = cand_utility < best_utility;
    }
}
constexpr std::uint16_t kNodeOneBranchPerGroup = kNodeDont | kNodeAveraged;
constexpr std::uint16_t kNodeNoAveraging =
    kNodeDont | kNodeAlways | kNodeFixed | kNodeCalibrationHeld;
constexpr char kNoAlternativeFormat[] =
    "No alternative for decision %s satisfies roll back constraint.";
constexpr char kZeroSumFormat[] =
    "Cannot compute probability of event \"%s\" (requires division by zero).";

thread_local StopNode static_stop{nullptr, kVerbStop, 0, 0};

DistributionCollector& collector() {
    return walk_globals().rollback_walk.context->distribution_collector;
}

void*& node_value_record(EventNode& n) { return n.rollback_work[0]; }
void*& node_utility_record(EventNode& n) { return n.rollback_work[1]; }

double* take_zeroed(RunContext& context, std::size_t bytes) {
    if (bytes > kPoolMaxChunk) raise_engine_error(kErrInsufficientMemory);
    auto* p = static_cast<double*>(
        pool_alloc_checked(context.engine_pool, static_cast<std::uint32_t>(bytes)));
    std::memset(p, 0, bytes);
    return p;
}

// ---- Probabilities -------------------------------------------------------------------------

void compute_probabilities(RollbackState& state, EventNode& node, double p) {
    RunContext& context = *state.run_context;
    Event& e = *node.event;
    double* prob = node_probabilities(node);
    const bool rebuild = (node.flags & kNodeAveraged) != 0;
    note_fp_work();
    node.flags &= static_cast<std::uint16_t>(~kNodeProbabilitiesStale);
    if (rebuild) {
        // An averaged node conditions on the events fixed above it that are not averaged.
        for (InfluenceLink* l = e.dependants; l; l = l->next_of_event)
            if (l->symbol && (l->symbol->kind == kKwState || l->symbol->kind == kKwStatename))
                raise_engine_error(kErrDontLotteryScope);
        prob_condition_begin(context, e, 0);
    } else {
        prob_restore_marks(context, node.conditioning);
    }
    for (int b = 0; b < node.state_count; ++b) {
        if (e.current_state != b) set_event_state(context, &e, b);
        prob[b] = prob_of_current_state(context, prob_state.chain_head);
    }
    check_fp_status(context);
    double sum = 0.0;
    for (int b = 0; b < node.state_count; ++b) sum += prob[b];
    if (sum == 1.0) return;
    if (sum != 0.0) {
        for (int b = 0; b < node.state_count; ++b) prob[b] /= sum;
    } else if (!walk_globals().zero_probability_path && p != 0.0) {
        char text[kNameField + sizeof kZeroSumFormat];
        std::snprintf(text, sizeof text, kZeroSumFormat, e.name);
        raise_error_text(text);
    } else {
        for (int b = 0; b < node.state_count; ++b) prob[b] = 1.0 / node.state_count;
    }
}

// ---- Collector rows --------------------------------------------------------------------------

// The value a row of a record group is shifted by for the current path: the profile measure for
// the accumulate row, the objective values, then the path's attribute values.
double row_offset(const RollbackState& state, int row, double measure, double path_value) {
    const DistributionCollector& c = collector();
    if (c.accumulate) {
        if (row == 0) return measure;
        --row;
    } else if (c.per_objective_rows) {
        const int n = walk_globals().rollback_walk.objective_functions;
        if (row < n)
            return (n >= 2 && state.buffers.objective_values) ? state.buffers.objective_values[row] : measure;
        row -= n;
    }
    return row == 0 ? path_value : state.buffers.attribute_vector[row - 1];
}

// Points the collector's current records at the node's own records and empties them.
struct OwnRecords {
    bool active = false;
    void* saved_value = nullptr;
    void* saved_utility = nullptr;

    void begin(EventNode& node) {
        DistributionCollector& c = collector();
        active = true;
        saved_value = c.current_record;
        c.current_record = node_value_record(node);
        collector_reset_record(c, c.current_record);
        if (node_utility_record(node)) {
            saved_utility = c.current_utility_record;
            c.current_utility_record = node_utility_record(node);
            collector_reset_record(c, c.current_utility_record);
        }
    }
};

// Gives a cacheable node without a lottery cache the collector records of its level.
void borrow_level_records(EventNode& node) {
    DistributionCollector& c = collector();
    if (node_value_record(node) || !c.level_slots) return;
    auto* slot = static_cast<CollectorLevelSlot*>(c.level_slots) +
                 (walk_globals().rollback_walk.context->depth - 2);
    if (slot->owner) {
        node_value_record(*slot->owner) = nullptr;
        node_utility_record(*slot->owner) = nullptr;
        slot->owner->flags |= kNodeLostRecords;
    }
    slot->owner = &node;
    node_value_record(node) = slot->value_record;
    node_utility_record(node) = slot->utility_record;
    node.flags &= static_cast<std::uint16_t>(~kNodeLostRecords);
}

// ---- Pump -----------------------------------------------------------------------------------

[[gnu::noinline]] void pump_now(RollbackState& state) {
    RollbackGlobals& globals = walk_globals();
    RollbackWalk& w = globals.rollback_walk;
    w.nodes_to_clock = kNodesPerClockRead - 1;
    const std::uint32_t now = pump_tick_count();
    if (now - w.last_pump <= kPumpIntervalMs) return;
    w.last_pump = now;
    // Whatever runs while messages are pumped may leave floating-point flags behind.
    note_fp_work();
    if (state.output.show_progress)
        pump_state.theRunStatus.SetPosition(globals.rollback_walk.simulation
                                                ? globals.rollback_endpoint_count
                                                : globals.rollback_node_count);
    if (pump_messages_check_cancel(0)) {
        pump_state.theRunStatus.Finish();
        raise_engine_error(kErrRunCancelled);
    }
    const EndpointDatabase& db = state.run_context->endpoint_database;
    if ((db.flags & kEndpointsParallelServer) && !db.cancel_file.empty() &&
        file_is_free(db.cancel_file)) {
        pump_state.theRunStatus.Finish();
        raise_error_text(nullptr);
    }
}

// Counts the node; every kNodesPerClockRead nodes pump_now reads the clock.
[[gnu::always_inline]] inline void pump(RollbackState& state) {
    RollbackWalk& w = walk_globals().rollback_walk;
    if (w.nodes_to_clock > 0) [[likely]] {
        --w.nodes_to_clock;
        return;
    }
    pump_now(state);
}

// ---- Tree display ----------------------------------------------------------------------------

void print_branch(RollbackState& state, EventNode& node, BranchGroup& group, int state_index,
                  double q, int depth) {
    RunContext& context = *state.run_context;
    note_fp_work();
    if (host().show_branch(context, group, depth)) return;
    if (depth > state.output.tree_display_levels + 1) return;
    walk_globals().display_depth = depth;
    std::string line(static_cast<std::size_t>(depth > 1 ? depth - 1 : 0), ' ');
    char text[kNameField * 2 + 64];
    const Event* e = node.event;
    if (e && (node.flags & kNodeOneBranchPerGroup)) {
        std::snprintf(text, sizeof text, "%s.*\r\n", e->name);
    } else if (e && e->state_names) {
        std::snprintf(text, sizeof text, "%s.%s\r\n", e->name, e->state_names[state_index]->text);
    } else if (e) {
        std::snprintf(text, sizeof text, "%s.s%d\r\n", e->name, state_index + 1);
    } else if (node.verb == kVerbChance) {
        std::snprintf(text, sizeof text, "(lottery constant = %.*lf)\r\n", 4, q);
    } else {
        std::snprintf(text, sizeof text, "(decision alternative %d)\r\n", state_index + 1);
    }
    session_log_write(line + text);
}

// ---- Sampling --------------------------------------------------------------------------------

// Spreads n samples over the states: the integer parts of n x probability first, the rest drawn
// by the fractions.
void distribute_samples(RunContext& context, EventNode& node, std::int64_t n) {
    SampleSlot* slots = node_sample_slots(node);
    const double* prob = node_probabilities(node);
    std::int64_t remaining = n;
    double fraction_sum = 0.0;
    for (int i = 0; i < node.state_count; ++i) {
        const double share = static_cast<double>(n) * prob[i];
        const double whole = std::floor(share);
        slots[i].count = static_cast<std::int32_t>(whole);
        slots[i].fraction = share - whole;
        fraction_sum += slots[i].fraction;
        remaining -= slots[i].count;
    }
    while (remaining > 0) {
        const double r = fraction_sum * engine_uniform_random(context.engine_random_state);
        int pick = node.state_count - 1;
        double running = 0.0;
        for (int i = 0; i < node.state_count; ++i) {
            if (slots[i].fraction == 0.0) continue;
            running += slots[i].fraction;
            if (running > r) {
                pick = i;
                break;
            }
        }
        fraction_sum -= slots[pick].fraction;
        slots[pick].fraction = 0.0;
        ++slots[pick].count;
        --remaining;
    }
}

// In Monte Carlo runs the values a sampling library bound to the event must be drawn again
// for the next branch.
void invalidate_event_symbols(RunContext& context, std::span<Symbol* const> sampled) {
    for (Symbol* s : sampled) invalidate_dependents(context, s, kAllLow, kAllHigh);
}

// ---- One visit of a node -----------------------------------------------------------------------

// The node's record in the policy data at a recorded level, and what its attribute block is
// filled from.
struct PolicyRecord {
    PolicyRecord(EventNode* node, double* run_block, int block, double x, bool mc_event)
        : node(node), run_block(run_block), block(block), x(x), mc_event(mc_event) {}

    EventNode* const node;
    double* const run_block;
    const int block;
    const double x;
    const bool mc_event;
    bool recorded = false;
    bool writing = false;
    std::uint8_t* record_at = nullptr;
    NodeRecord record;
    NodeRecord stored;
};

// The locals that the steps of one decision or chance node visit share.
struct ChoiceVisit {
    ChoiceVisit(RollbackState& state, double p, PolicyRecord& policy, OwnRecords& own)
        : state(state),
          context(*state.run_context),
          globals(walk_globals()),
          w(globals.rollback_walk),
          options(w.options),
          node(policy.node),
          e(node->event),
          decision(node->verb != kVerbChance),
          mc_event(policy.mc_event),
          decision_records(decision && w.collecting),
          x(policy.x),
          p0(p),
          c(context.distribution_collector),
          run_block(policy.run_block),
          half(w.half),
          block(policy.block),
          policy(policy),
          own(own) {}

    RollbackState& state;
    RunContext& context;
    // This thread's rollback state, read once for the node's steps.
    RollbackGlobals& globals;
    RollbackWalk& w;
    RunOptions* options;
    EventNode* node;
    Event* e;
    const bool decision;
    const bool mc_event;          // a continuous event sampled by Monte Carlo
    const bool decision_records;  // a decision while distributions are collected
    const double x;
    const double p0;  // the path probability the node was entered with
    DistributionCollector& c;
    double* const run_block;
    const int half;
    const int block;

    PolicyRecord& policy;
    OwnRecords& own;

    // The rest is set when the node is expanded: a node that ends the path or reuses its cached
    // result never needs it.
    void begin_expansion() {
        saved_samples = globals.current_sample_count;
        node_block = nullptr;
        marker = 1;
        snapshot[0] = snapshot[1] = nullptr;
        best[0] = best[1] = nullptr;
        accepted_any = false;
        first_alternative = true;
        many_samples = false;
        use_slots = false;
        sample_total = 0;
    }

    SampleCount saved_samples;
    double* node_block;

    // Decision: the first-alternative marker, the collector's records before the decision and
    // the records of the best alternative so far.
    int marker;
    void* snapshot[2];
    void* best[2];
    DecisionCorrelationSums correlation_sums;
    bool accepted_any;
    bool first_alternative;

    // Chance: how the samples go down the branches.
    bool many_samples;  // fractional sample counts flow down to every branch
    bool use_slots;
    std::int64_t sample_total;

    // Monte Carlo runs: the values drawn afresh after each branch of the node's event.
    std::span<Symbol* const> sampled;

    // The event's group and state on entry, and the branch probabilities (set before the branches).
    BranchGroup* saved_group;
    std::int32_t saved_state;
    const double* prob;
};

// ---- Entry and endpoint -------------------------------------------------------------------------

// Policy data: takes the node record and its attribute block at a recorded level; a replay reads
// the stored record.
void open_node_record(ChoiceVisit& v) {
    RollbackState& state = v.state;
    RollbackWalk& w = v.w;
    EventNode* node = v.node;
    Event* e = v.e;
    if (w.store && v.block && !v.globals.first_fat_node) v.globals.first_fat_node = node;
    const bool recorded = v.policy.recorded = policy_recorded_level(state);
    v.policy.writing = recorded && (state.policy.record_policy || !state.policy.keep_policy_data);
    if (recorded) {
        v.policy.record_at = policy_take(kNodeRecordSize, "lottery data", e);
        if (w.policy_block) policy_take(w.policy_block, "lottery fat", e);
        if (!state.policy.record_policy) v.policy.stored = read_node_record(v.policy.record_at);
    }
}

// Writes the node record and its attribute block: the run-wide block for the first node with
// a block, the path's objective and attribute values for a cacheable node, else zeros.
void write_record(RollbackState& state, PolicyRecord& policy, bool path_block) {
    RollbackGlobals& globals = walk_globals();
    RollbackWalk& w = globals.rollback_walk;
    EventNode* node = policy.node;
    NodeRecord& record = policy.record;
    const NodeRecord& stored = policy.stored;
    std::uint8_t* const record_at = policy.record_at;
    double* const run_block = policy.run_block;
    const int block = policy.block;
    const double x = policy.x;
    if (!policy.writing) {
        if (!state.policy.record_policy) w.store->cursor = position_from_bits(stored.end);
        return;
    }
    record.end = state.policy.record_policy ? position_bits(w.store->cursor) : stored.end;
    record.sample_count =
        (state.policy.record_policy && policy.mc_event) ? node->first_group->state_count : 0;
    write_node_record(record_at, record);
    if (!w.policy_block) return;
    std::vector<double> values(w.policy_block / sizeof(double), 0.0);
    if (node == globals.first_fat_node && run_block) {
        std::memcpy(values.data(), run_block, sizeof(double) * block);
    } else if (path_block) {
        std::size_t k = 0;
        for (int i = 0; i < state.buffers.objective_count && state.buffers.objective_values; ++i)
            values[k++] = state.buffers.objective_values[i];
        if (state.buffers.recorded_attribute_count) {
            values[k++] = x;
            for (int a = 1; a < w.attribute_count; ++a) values[k++] = state.buffers.attribute_vector[a - 1];
        }
    }
    std::memcpy(record_at + kNodeRecordSize, values.data(), w.policy_block);
}

// The node ends the path with the registers as they stand (already-active event, or a cut by
// the constraint function).
void end_as_endpoint(RollbackState& state, PolicyRecord& policy, const OwnRecords& own, double p) {
    RollbackGlobals& globals = walk_globals();
    RunContext& context = *state.run_context;
    RollbackWalk& w = globals.rollback_walk;
    EventNode* node = policy.node;
    NodeRecord& record = policy.record;
    const bool recorded = policy.recorded;
    ++globals.rollback_node_count;
    if (!w.utility) context.certain_equivalent = context.expected_value;
    if (recorded && state.policy.record_policy) {
        set_node_expected_value(*node, context.expected_value);
        set_node_expected_utility(*node, context.certain_equivalent);
        record = NodeRecord{};
        record.value = cell_from_double(context.expected_value);
        record.second_value = cell_from_double(context.certain_equivalent);
        record.cell_a = with_mark(0, kMarkHalted);
        write_record(state, policy, false);
    } else if (recorded) {
        w.store->cursor = position_from_bits(policy.stored.end);
    }
    if (own.active) {
        DistributionCollector& c = collector();
        c.current_record = own.saved_value;
        if (node_utility_record(*node)) c.current_utility_record = own.saved_utility;
    }
    if (context.endpoint_hook_on &&
        (collector_globals.endpoint_hook != &expected_derivatives_callback ||
         collector_globals.derivatives_mode))
        note_fp_work();
    if (context.endpoint_hook_on && collector_globals.endpoint_hook)
        collector_globals.endpoint_hook(p, context.expected_value);
    evaluator_state().halted = 0;
    globals.policy_endpoint_flag = globals.utility_endpoint_flag = 1;
}

// ---- Reuse of a cached subtree result -----------------------------------------------------------

// Whether a cacheable node's stored result still holds: its lottery cache may hold the result for
// the current path; a node without one borrows its level's collector records for the expansion.
bool cached_result_valid(ChoiceVisit& v) {
    RollbackWalk& w = v.w;
    EventNode* node = v.node;
    bool valid = !(node->flags & (kNodeProbabilitiesStale | kNodeValueStale | kNodeLostRecords));
    if (!valid && (node->flags & kNodeLotteryCache)) {
        auto& cache = *static_cast<LotteryCache*>(node->influences);
        update_lottery_index(cache);
        if (w.collecting && node->rollback_work[2]) {
            const std::size_t offset =
                static_cast<std::size_t>(cache.reserved /
                                         static_cast<std::int32_t>(kLotterySlotBytes)) *
                static_cast<std::size_t>(collector().group_size);
            node_value_record(*node) = static_cast<std::uint8_t*>(node->rollback_work[2]) + offset;
            if (node->rollback_work[3])
                node_utility_record(*node) =
                    static_cast<std::uint8_t*>(node->rollback_work[3]) + offset;
        }
        LotterySlot slot;
        if (read_lottery_slot(cache, slot)) {
            set_node_expected_value(*node, slot.expected_value);
            set_node_expected_utility(*node, slot.expected_utility);
            set_node_record_position(*node, position_from_bits(slot.record_position));
            node_value_endpoints(*node) = slot.value_endpoints;
            node_utility_endpoints(*node) = slot.utility_endpoints;
            node->flags &= static_cast<std::uint16_t>(~(kNodeProbabilitiesStale | kNodeValueStale));
            valid = true;
        }
    } else if (!valid && w.collecting) {
        borrow_level_records(*node);
    }
    return valid;
}

// Puts the stored result, relative to the path, back on the current path: registers, attribute
// block, endpoint counts, collector rows and the node record.
void reuse_cached_result(ChoiceVisit& v, double p) {
    RollbackState& state = v.state;
    RunContext& context = v.context;
    RollbackWalk& w = v.w;
    EventNode* node = v.node;
    NodeRecord& record = v.policy.record;
    NodeRecord& stored = v.policy.stored;
    double* const run_block = v.run_block;
    const int half = v.half;
    const int block = v.block;
    const bool recorded = v.policy.recorded;
    const double x = v.x;
    double m = x;
    if (w.objective_flag) {
        double objective = x;
        evaluate_objectives(context, objective, m, p, 1, 1);
    }
    const double ev = node_expected_value(*node) + x;
    note_fp_result(ev);
    const double* stored_block = block && run_block ? node_attribute_block(*node) : nullptr;
    auto path_objective = [&](int i) {
        return state.buffers.objective_values ? state.buffers.objective_values[i] : x;
    };
    if (stored_block) {
        note_fp_work();
        for (int i = half; i < block; ++i)
            run_block[i] = stored_block[i] + path_objective(i - half);
    }
    if (w.utility) {
        apply_utility(context, node_expected_utility(*node) + x, 1);
    } else {
        context.certain_equivalent = node_expected_utility(*node) + x;
        note_fp_result(context.certain_equivalent);
    }
    context.expected_value = ev;
    v.globals.utility_endpoint_flag = node_utility_endpoints(*node);
    v.globals.policy_endpoint_flag = node_value_endpoints(*node);
    if (stored_block)
        for (int i = 0; i < half; ++i) run_block[i] = stored_block[i] + path_objective(i);
    if (w.collecting && node_value_record(*node)) {
        DistributionCollector& c = collector();
        const int rows = collector_row_count(c);
        for (int r = 0; r < rows; ++r) {
            const double offset = row_offset(state, r, m, x);
            collector_add_scaled(collector_row(c, node_value_record(*node), r),
                                 collector_row(c, c.current_record, r), p, offset);
            if (node_utility_record(*node) && c.current_utility_record)
                collector_add_scaled(collector_row(c, node_utility_record(*node), r),
                                     collector_row(c, c.current_utility_record, r), p, offset);
        }
    }
    if (recorded && state.policy.record_policy) {
        record.value = with_mark(0, kMarkReference);
        record.second_value = position_bits(node_record_position(*node));
        record.cell_a = cell_from_double(x);
        write_record(v.state, v.policy, true);
    } else if (recorded) {
        if (!state.policy.keep_policy_data) {
            stored.cell_a = cell_from_double(x);
            write_node_record(v.policy.record_at, stored);
        }
        w.store->cursor = position_from_bits(stored.end);
    }
    check_fp_status(context);
}

// A cacheable node that is expanded while distributions are collected gathers its subtree into
// its own records; a path of (almost) zero probability is then rolled back with probability 1.
void prepare_own_records(ChoiceVisit& v, double& p) {
    EventNode* node = v.node;
    if (v.w.collecting && node_value_record(*node)) {
        v.own.begin(*node);
        if (p < kTinyProbability) {
            if (p > 0.0) v.globals.denormal_probability_seen = 1;
            p = 1.0;
            v.globals.zero_probability_path = 1;
        }
    }
}

// ---- Set-up -------------------------------------------------------------------------------------

// Decision: snapshots of the collector's records, so that every alternative starts from the same
// distribution, and the restart sample count in the simulation runs.
void set_up_decision(ChoiceVisit& v) {
    RollbackWalk& w = v.w;
    RunOptions* const options = v.options;
    DistributionCollector& c = v.c;
    void** const snapshot = v.snapshot;
    void** const best = v.best;
    v.correlation_sums.begin(v.context);
    if (v.decision_records) {
        snapshot[0] = collector_area_take(c);
        best[0] = collector_area_take(c);
        collector_copy_record(c, snapshot[0], c.current_record);
        if (c.current_utility_record) {
            snapshot[1] = collector_area_take(c);
            best[1] = collector_area_take(c);
            collector_copy_record(c, snapshot[1], c.current_utility_record);
        }
    }
    if (w.simulation && options) {
        SampleCount& cur = v.globals.current_sample_count;
        if (cur.fractional) {
            if (std::trunc(0.5 + cur.fraction) < options->samples_restart)
                cur.fraction = options->samples_restart;
        } else if (cur.count < options->samples_restart) {
            cur.count = options->samples_restart;
        }
    }
}

// Chance: clears the node's sums and decides how the samples of a simulation run go down its
// branches: sample slots, fractional counts to every branch, or one averaged branch.
void set_up_chance(ChoiceVisit& v) {
    RollbackState& state = v.state;
    RunContext& context = v.context;
    RollbackWalk& w = v.w;
    RunOptions* const options = v.options;
    EventNode* node = v.node;
    NodeRecord& record = v.policy.record;
    double* const node_block = v.node_block;
    const int block = v.block;
    const bool recorded = v.policy.recorded;
    bool& many_samples = v.many_samples;
    bool& use_slots = v.use_slots;
    set_node_expected_value(*node, 0.0);
    set_node_expected_utility(*node, 0.0);
    node_value_endpoints(*node) = node_utility_endpoints(*node) = 0;
    if (node_block) std::memset(node_block, 0, sizeof(double) * block);
    if (w.simulation && options) {
        SampleCount& cur = v.globals.current_sample_count;
        if (v.mc_event) {
            // Every run gives the node this run's samples: a node expanded by an earlier run
            // (one that failed, or had another sample count) would keep that run's array.
            if (v.globals.sample_index_array) {
                node->state_count = options->samples_initial;
                node->first_group->states = v.globals.sample_index_array;
            }
            node->first_group->state_count = static_cast<std::int32_t>(
                cur.fractional ? std::trunc(0.5 + cur.fraction) : cur.count);
        } else {
            if (cur.fractional) {
                const auto n = static_cast<std::int64_t>(std::trunc(0.5 + cur.fraction));
                if (3 * node->state_count >= n) {
                    cur = SampleCount{false, n > 1 ? n : 1, 0.0};
                } else {
                    many_samples = true;
                    node_sample_slots(*node) = nullptr;
                }
            }
            if (!many_samples) {
                if (cur.count > 1) {
                    use_slots = true;
                } else if (options->sample_branch_randomly) {
                    use_slots = true;
                } else {
                    if (!(node->flags & kNodeNoAveraging)) {
                        node->flags |= kNodeAveraged;
                        if (recorded && state.policy.record_policy)
                            record.cell_b = with_mark(record.cell_b, kMarkSingleSample);
                    }
                    node_sample_slots(*node) = nullptr;
                }
            }
            if (use_slots && !(node->flags & kNodeHeldOrFixed) && !node_sample_slots(*node)) {
                auto* slots = reinterpret_cast<SampleSlot*>(take_zeroed(
                    context, sizeof(SampleSlot) * static_cast<std::size_t>(node->state_count)));
                node_sample_slots(*node) = slots;
            }
            use_slots = use_slots && node_sample_slots(*node);
        }
    }
}

// Writes the branch probabilities into the policy data (a fixed node: 1 at its chosen state).
void record_probabilities(ChoiceVisit& visit) {
    EventNode* node = visit.node;
    Event* e = visit.e;
    const double* prob = visit.prob;
    const bool mc_event = visit.mc_event;
    const int count = mc_event ? e->state_count : node->state_count;
    std::uint8_t* at =
        policy_take(sizeof(double) * static_cast<std::uint32_t>(count), "probabilities", e);
    if (visit.policy.writing) {
        for (int b = 0; b < count; ++b) {
            double v = mc_event ? 1.0 : prob ? prob[b] : 0.0;
            if (node->flags & kNodeFixed) v = b == e->chosen_state ? 1.0 : 0.0;
            std::memcpy(at + sizeof(double) * b, &v, sizeof v);
        }
    }
}

// Sample counts of the branches: pure Monte Carlo or a single sample draws every sample, more
// samples are spread by the probabilities; a Monte Carlo event notes a single sample.
void assign_sample_counts(ChoiceVisit& v) {
    RollbackState& state = v.state;
    RunContext& context = v.context;
    RunOptions* const options = v.options;
    EventNode* node = v.node;
    NodeRecord& record = v.policy.record;
    const double* prob = v.prob;
    const bool recorded = v.policy.recorded;
    const std::int64_t n = v.globals.current_sample_count.count;
    if (v.mc_event) {
        if (n == 1) {
            node->flags |= kNodeMonteCarloSingle;
            if (recorded && state.policy.record_policy)
                record.cell_b = with_mark(record.cell_b, kMarkSingleSample);
        } else {
            node->flags &= static_cast<std::uint16_t>(~kNodeMonteCarloSingle);
        }
    } else if ((options && options->pure_monte_carlo) || n == 1) {
        SampleSlot* slots = node_sample_slots(*node);
        for (int i = 0; i < node->state_count; ++i) slots[i].count = 0;
        for (std::int64_t k = 0; k < n; ++k)
            ++slots[draw_branch(context, prob, node->state_count)].count;
    } else {
        distribute_samples(context, *node, n);
    }
    v.sample_total = n;
}

// ---- One branch ---------------------------------------------------------------------------------

// A chance branch's probability q: its share of the samples or its probability; a dont or averaged
// node takes the whole group as one branch, a fixed node only its chosen state (false for the
// others).
bool branch_probability(ChoiceVisit& v, const BranchGroup& group, std::int32_t s, double& q,
                        bool& whole_group) {
    RollbackWalk& w = v.w;
    EventNode* node = v.node;
    const BranchGroup* const g = &group;
    const double* prob = v.prob;
    const bool use_slots = v.use_slots;
    const bool mc_event = v.mc_event;
    const std::int64_t sample_total = v.sample_total;
    if (w.simulation && (use_slots || mc_event)) {
        const std::int32_t count = mc_event ? 1 : node_sample_slots(*node)[s].count;
        v.globals.current_sample_count = SampleCount{false, count, 0.0};
        q = sample_total ? static_cast<double>(count) / static_cast<double>(sample_total) : 0.0;
    } else {
        q = prob[s];
    }
    if ((node->flags & kNodeOneBranchPerGroup) && !mc_event) {
        whole_group = true;
        q = 0.0;
        if (w.simulation && use_slots) {
            // The group's one branch carries every sample drawn for any of its states.
            std::int64_t samples = 0;
            for (int j = 0; j < g->state_count; ++j)
                samples += node_sample_slots(*node)[g->states[j]].count;
            v.globals.current_sample_count = SampleCount{false, samples, 0.0};
            q = sample_total ? static_cast<double>(samples) / static_cast<double>(sample_total)
                             : 0.0;
        } else {
            for (int j = 0; j < g->state_count; ++j) q += prob[g->states[j]];
        }
    } else if ((node->flags & kNodeFixed) && !mc_event) {
        if (s != v.e->chosen_state) return false;
        q = 1.0;
    }
    if (v.many_samples)
        v.globals.current_sample_count = SampleCount{
            true, 0, static_cast<double>(static_cast<float>(v.saved_samples.fraction * q))};
    return true;
}

// Fixes the event on the branch's group and state, and marks the nodes that depend on it stale.
void enter_branch(ChoiceVisit& v, BranchGroup& group, std::int32_t s, bool whole_group) {
    RunContext& context = v.context;
    EventNode* node = v.node;
    Event* e = v.e;
    BranchGroup* const g = &group;
    const bool mc_event = v.mc_event;
    e->current_group = g;
    if (mc_event && !v.sampled.empty())
        draw_sample_blocks(context, v.sampled, v.globals.sampled_values.blocks_of(v.sampled),
                           v.globals.sampled_values.blocks);
    if (!mc_event || (node->flags & kNodeOneBranchPerGroup)) {
        const std::int32_t target = whole_group ? -1 : s;
        if (e->current_state != target) set_event_state(context, e, target);
    }
    if (!mc_event) {
        for (auto* l = static_cast<NodeListEntry*>(g->linked_nodes); l; l = l->next)
            l->node->flags |= kNodeValueStale;
        for (auto* l = static_cast<NodeListEntry*>(g->dependents); l; l = l->next)
            l->node->flags |= kNodeProbabilitiesStale;
    }
}

// Takes the alternative record at a recorded level. A sampled chance branch with no samples gets
// its record and no subtree data: false, the branch is not rolled back.
bool open_alternative_record(ChoiceVisit& v, double q, std::uint8_t*& alt_at,
                             AlternativeRecord& alt) {
    RollbackState& state = v.state;
    RollbackWalk& w = v.w;
    Event* e = v.e;
    const bool sampled = !v.decision && w.simulation && (v.use_slots || v.mc_event);
    const bool unsampled = sampled && q == 0.0;
    alt_at = policy_take(
        static_cast<std::uint32_t>(v.globals.alternative_record_bytes),
        unsampled ? "lottery alternative data (monte - zero prob)" : "lottery alternative data", e);
    if (w.policy_block)
        policy_take(w.policy_block,
                    unsampled ? "lottery alternative fat (monte - zero prob)" : "lottery alternative fat", e);
    if (!state.policy.record_policy)
        alt = read_alternative_record(alt_at, w.utility);
    else if (sampled)
        alt.set_probability(static_cast<float>(q));
    else
        alt.set_no_probability();
    if (unsampled) {
        // A zero-probability alternative has its record and no subtree data.
        if (v.policy.writing) {
            alt.value = alt.utility_value = 0;
            alt.end = position_bits(w.store->cursor);
            write_alternative_record(alt_at, alt, w.utility);
            if (w.policy_block)
                std::memset(alt_at + v.globals.alternative_record_bytes, 0, w.policy_block);
        }
        return false;
    }
    return true;
}

// Completes the alternative record with the alternative's results.
void complete_alternative_record(ChoiceVisit& v, std::uint8_t* alt_at, AlternativeRecord& alt) {
    RunContext& context = v.context;
    RollbackWalk& w = v.w;
    double* const run_block = v.run_block;
    const int half = v.half;
    const int i = v.decision ? v.node->objective : 0;
    alt.value = cell_from_double((i && run_block) ? run_block[i] : context.expected_value);
    alt.utility_value =
        cell_from_double((i && run_block) ? run_block[half + i] : context.certain_equivalent);
    alt.end = position_bits(w.store->cursor);
    write_alternative_record(alt_at, alt, w.utility);
    if (w.policy_block && run_block)
        std::memcpy(alt_at + v.globals.alternative_record_bytes, run_block, w.policy_block);
}

// The rollback constraint judges the alternative just rolled back: false rejects it. When no
// alternative of the decision is left, the decision fails.
bool passes_rollback_constraint(ChoiceVisit& v, const BranchGroup& group, int k) {
    RollbackState& state = v.state;
    RunContext& context = v.context;
    RollbackWalk& w = v.w;
    Event* e = v.e;
    const BranchGroup* const g = &group;
    int& marker = v.marker;
    state.flags.evaluating_constraint = 1;
    struct ConstraintFlag {
        RollbackState& s;
        ~ConstraintFlag() { s.flags.evaluating_constraint = 0; }
    } constraint_flag{state};
    evaluate_number(context, w.constraint);
    if (evaluator_state().halted) {
        evaluator_state().halted = 0;
        if (!v.accepted_any && k == g->state_count - 1 && !g->next_group) {
            char text[kNameField + sizeof kNoAlternativeFormat];
            std::snprintf(text, sizeof text, kNoAlternativeFormat, e ? e->name : "");
            raise_error_text(text);
        }
        if (marker == 1) marker = 2;
        return false;
    }
    return true;
}

// Decision: the first accepted alternative is taken, a later one when it is strictly better
// (value and utility sides compared and taken independently; a fixed node takes its chosen state).
void choose_alternative(ChoiceVisit& v, const BranchGroup& group, int k, std::int32_t s) {
    RollbackState& state = v.state;
    RunContext& context = v.context;
    RollbackWalk& w = v.w;
    EventNode* node = v.node;
    Event* e = v.e;
    DistributionCollector& c = v.c;
    void* const* best = v.best;
    double* const node_block = v.node_block;
    double* const run_block = v.run_block;
    const int half = v.half;
    const int block = v.block;
    const bool decision_records = v.decision_records;
    int& marker = v.marker;
    if (w.constraint && w.rollback_constraint && !passes_rollback_constraint(v, group, k)) return;
    v.accepted_any = true;
    bool take_value = marker != 0;
    bool take_utility = marker != 0;
    if (marker == 0) {
        const int i = node->objective;
        if (node->flags & kNodeFixed) {
            take_value = take_utility = (s == e->chosen_state);
        } else {
            const double best_value =
                (i && node_block) ? node_block[i] : node_expected_value(*node);
            const double cand_value = (i && run_block) ? run_block[i] : context.expected_value;
            const double best_utility =
                (i && node_block) ? node_block[half + i] : node_expected_utility(*node);
            const double cand_utility =
                (i && run_block) ? run_block[half + i] : context.certain_equivalent;
            compare_alternative(node->verb, cand_value, best_value, cand_utility, best_utility, take_value,
                                take_utility);
        }
    }
    marker = 0;
    if (take_value) {
        set_node_expected_value(*node, context.expected_value);
        if (node_block && run_block) std::memcpy(node_block, run_block, sizeof(double) * half);
        node_value_endpoints(*node) = v.globals.policy_endpoint_flag;
        if (decision_records) collector_copy_record(c, best[0], c.current_record);
        v.correlation_sums.take(false);
    }
    if (take_utility) {
        v.correlation_sums.take(true);
        set_node_expected_utility(*node, context.certain_equivalent);
        if (node_block && run_block)
            std::memcpy(node_block + half, run_block + half, sizeof(double) * (block - half));
        node_utility_endpoints(*node) = v.globals.utility_endpoint_flag;
        if (decision_records && best[1])
            collector_copy_record(c, best[1], c.current_utility_record);
    }
    if (decision_records && reinterpret_cast<SequenceNode*>(node) == state.profile.node_of_interest)
        capture_alternative(state);
}

// Chance: adds the branch's results, weighted by its probability, to the node's sums.
void accumulate_branch(ChoiceVisit& v, double q) {
    RunContext& context = v.context;
    EventNode* node = v.node;
    Event* e = v.e;
    double* const node_block = v.node_block;
    double* const run_block = v.run_block;
    const int block = v.block;
    if (!e) fatal_internal_error(kInternalChanceWithoutEvent);
    if (!v.sampled.empty()) invalidate_event_symbols(context, v.sampled);
    set_node_expected_value(*node, node_expected_value(*node) + context.expected_value * q);
    set_node_expected_utility(*node, node_expected_utility(*node) + context.certain_equivalent * q);
    note_fp_result(node_expected_value(*node));
    note_fp_result(node_expected_utility(*node));
    if (node_block && run_block) {
        note_fp_work();
        for (int j = 0; j < block; ++j) node_block[j] += run_block[j] * q;
    }
    add_endpoint_count(node_value_endpoints(*node), v.globals.policy_endpoint_flag);
    add_endpoint_count(node_utility_endpoints(*node), v.globals.utility_endpoint_flag);
}

// ---- Exit ---------------------------------------------------------------------------------------

// Restores the event and the collector's records (the best alternative's, for a decision) and
// puts the node's results in the registers. (An error leaves the events as they are: the run
// context's reset after an error releases the compiled model and everything in it.)
void finish_node(ChoiceVisit& v) {
    if (v.e) {
        if (!v.mc_event) v.e->current_group = v.saved_group;
        if (v.e->current_state != v.saved_state) set_event_state(v.context, v.e, v.saved_state);
    }
    if (v.decision_records) {
        collector_copy_record(v.c, v.c.current_record, v.best[0]);
        if (v.best[1]) collector_copy_record(v.c, v.c.current_utility_record, v.best[1]);
        collector_area_give_back(v.c, v.best[1] ? 4 : 2);
    }
    if (v.decision) v.correlation_sums.leave();
    v.context.expected_value = node_expected_value(*v.node);
    v.context.certain_equivalent = node_expected_utility(*v.node);
    if (v.node_block && v.run_block)
        std::memcpy(v.run_block, v.node_block, sizeof(double) * v.block);
    v.globals.policy_endpoint_flag = node_value_endpoints(*v.node);
    v.globals.utility_endpoint_flag = node_utility_endpoints(*v.node);
    check_fp_status(v.context);
    if (v.policy.recorded) {
        const int i = v.decision ? v.node->objective : 0;
        v.policy.record.value =
            cell_from_double((i && v.node_block) ? v.node_block[i] : node_expected_value(*v.node));
        v.policy.record.second_value = cell_from_double(
            (i && v.node_block) ? v.node_block[v.half + i] : node_expected_utility(*v.node));
    }
}

// Cacheable node: keeps the result relative to the path so that a later visit can reuse it, in
// the node, its record, its lottery cache and its own collector records.
void store_relative_result(ChoiceVisit& v) {
    RollbackState& state = v.state;
    RunContext& context = v.context;
    RollbackWalk& w = v.w;
    EventNode* node = v.node;
    DistributionCollector& c = v.c;
    NodeRecord& record = v.policy.record;
    const OwnRecords& own = v.own;
    double* const node_block = v.node_block;
    const int half = v.half;
    const int block = v.block;
    const double x = v.x;
    const double p0 = v.p0;
    node->flags &= static_cast<std::uint16_t>(~kNodeValueStale);
    double y = x;
    double m = x;
    if (w.objective_flag) evaluate_objectives(context, y, m, p0, 0, 1);
    if (node_block) note_fp_work();
    if (w.utility) {
        set_node_expected_utility(*node,
                                  inverse_utility(context, node_expected_utility(*node), -1) - y);
    } else {
        set_node_expected_utility(*node, node_expected_utility(*node) - y);
    }
    set_node_expected_value(*node, node_expected_value(*node) - y);
    note_fp_result(node_expected_value(*node));
    note_fp_result(node_expected_utility(*node));
    if (node_block) {
        for (int i = 0; i < half; ++i)
            node_block[i] -= state.buffers.objective_values ? state.buffers.objective_values[i] : y;
        for (int i = half; i < block; ++i) {
            const int j = i - half;
            node_block[i] = inverse_utility(context, node_block[i], j) -
                            (state.buffers.objective_values ? state.buffers.objective_values[j] : y);
        }
    }
    if (v.policy.recorded) {
        record.cell_a = record.cell_b = cell_from_double(y);
        write_record(v.state, v.policy, true);
        set_node_record_position(*node, v.policy.record_at);
    }
    if (node->flags & kNodeLotteryCache) {
        LotterySlot slot{node_expected_value(*node), node_expected_utility(*node),
                         position_bits(node_record_position(*node)), node_value_endpoints(*node),
                         node_utility_endpoints(*node)};
        write_lottery_slot(*static_cast<LotteryCache*>(node->influences), slot);
    }
    if (own.active) {
        c.current_record = own.saved_value;
        if (node_utility_record(*node)) c.current_utility_record = own.saved_utility;
        const int rows = collector_row_count(c);
        for (int r = 0; r < rows; ++r) {
            const double offset = row_offset(state, r, m, x);
            collector_fold_node_row(collector_row(c, node_value_record(*node), r),
                                    collector_row(c, c.current_record, r), p0, offset);
            if (node_utility_record(*node) && c.current_utility_record)
                collector_fold_node_row(collector_row(c, node_utility_record(*node), r),
                                        collector_row(c, c.current_utility_record, r), p0, offset);
        }
    }
    // The registers hold the node's absolute results again.
    state.buffers.path_value = x;
    check_fp_status(context);
}

}  // namespace

// ---- The node ----------------------------------------------------------------------------------

namespace {

// A chance node's sums and endpoint counts.
struct ChanceSums {
    double ev;
    double eu;
    std::int32_t value_endpoints;
    std::int32_t utility_endpoints;
};

// Adds a branch of probability q whose subtree left `r` to a chance node's sums.
[[gnu::always_inline]] inline void add_branch(ChanceSums& sums, const EndpointResult& r,
                                              double q) {
    sums.ev = sums.ev + r.expected_value * q;
    sums.eu = sums.eu + r.certain_equivalent * q;
    note_fp_result(sums.ev);
    note_fp_result(sums.eu);
    add_endpoint_count(sums.value_endpoints, walk_globals().policy_endpoint_flag);
    add_endpoint_count(sums.utility_endpoints, walk_globals().utility_endpoint_flag);
}

// Whether setting the event's state has nothing to mark: every value that depends on it is
// marked changed already (and none is a series), as plain_set_event_state finds.
[[gnu::always_inline]] inline bool event_dependants_marked(const Event* e) {
    for (const InfluenceLink* l = e->dependants; l; l = l->next_of_event) {
        const Symbol* s = l->symbol;
        if (s && (!(s->state_word & kSymbolDirty) || s->kind == kKindSeries)) return false;
    }
    return true;
}

// Branches the leaf loop takes in one block.
constexpr int kLeafBlock = 16;

// u[j] := -exp(u[j]) for the first n: a function of its own, so that nothing of the caller
// lives in the registers every call of exp may change.
[[gnu::noinline]] void negated_exponentials(double* u, int n) {
    for (int j = 0; j < n; ++j) u[j] = -std::exp(u[j]);
}

// The leaf loop of plain_leaf_branches for a tail of P payoffs: the branches go in blocks, first
// the payoffs that vary with the event for the whole block, then every branch's value and
// utility exponent, then the exponentials in a loop of their own
// (nothing else lives across the calls), then the weighted sums `ev` and `eu` in branch order.
// Each payoff that does not vary with the event is added as its signed value read for the
// visit (a sign of 1 or -1 makes the product exact, so the sums are those of plain_tail_path).
// Stops before a branch whose payoff cannot be read directly, whose value is not finite or whose
// utility is out of range, and after a weighted sum that is not finite (with fp_check_due set).
// With `profile`, each block's endpoints (path probability p times the branch's, and value) go
// to the risk-profile collector in branch order once their sums are taken.
// Returns the branches taken; the last one's value and utility are at (k - 1) % kLeafBlock of
// `ys` and `us`.
template <int P, bool profile>
[[gnu::always_inline]] inline int leaf_branch_sums(const BranchGroup* g, const PlainTail& tail,
                                                   TailVisit& visit, const double* prob,
                                                   double p, double x,
                                                   bool exponential, double tolerance,
                                                   double& ev, double& eu, double* ys,
                                                   double* us) {
    constexpr int kP = P > 0 ? P : 1;
    double fixed[kP];
    bool varies[kP];
#pragma GCC unroll 4
    for (int i = 0; i < P; ++i) {
        varies[i] = tail.payoffs[i].varies;
        fixed[i] = varies[i] ? 0.0 : tail.signs[i] * visit.values[i];
    }
    const std::int32_t* const states = g->states;
    const int count = g->state_count;
    // Values the collector would take the long way end the block path (its checks stay).
    constexpr int large_exponent = profile ? kCollectorLargeExponent : 1024;
    static_assert(kLeafBlock <= kMaxTailBlock);
    double cells[kP][kLeafBlock];
    double ps[kLeafBlock];
    int k = 0;
    bool more = true;
    while (more && k < count) {
        const int first = k;
        const int block = std::min(count - first, kLeafBlock);
        // The payoffs that vary, each read for the block's branches together: the block ends
        // before the first branch of a payoff that cannot be read directly.
        int readable = block;
#pragma GCC unroll 4
        for (int i = 0; i < P; ++i)
            if (varies[i] && readable > 0)
                readable = read_tail_payoff_block(tail.payoffs[i], visit, i, states + first,
                                                  readable, cells[i]);
        int ready = 0;
        for (; ready < readable; ++ready) {
            double y = x;
#pragma GCC unroll 4
            for (int i = 0; i < P; ++i) {
                double v = fixed[i];
                if (varies[i]) v = tail.signs[i] * cells[i][ready];
                y += v;
            }
            if (fp_exponent_at_least(y, large_exponent)) break;
            ys[ready] = y;
            if (exponential) {
                const double t = -y / tolerance;
                if (!(std::fabs(t) <= kMaxUtilityExponent)) break;
                us[ready] = t;
            }
        }
        if (exponential)
            negated_exponentials(us, ready);
        else
            for (int j = 0; j < ready; ++j) us[j] = ys[j];
        more = ready == block;
        // The sums of a whole block are checked once at its end: a sum that is not finite
        // stays so (the terms are finite), and the block is then summed again one branch at
        // a time to stop after the one that made it so. The walk's flags are clear on entry
        // (fp_check_due is) and nothing before the sums of a whole block raises one, so those
        // the first sums raised are cleared first: the second raises exactly the flags of the
        // branches it takes.
        if (ready == block) [[likely]] {
            double block_ev = ev;
            double block_eu = eu;
            for (int j = 0; j < ready; ++j) {
                const double q = prob[states[first + j]];
                block_ev = block_ev + ys[j] * q;
                block_eu = block_eu + us[j] * q;
                if constexpr (profile) ps[j] = p * q;
            }
            if (!fp_exponent_at_least(block_ev, 1024) && !fp_exponent_at_least(block_eu, 1024))
                [[likely]] {
                ev = block_ev;
                eu = block_eu;
                k += ready;
                if constexpr (profile) collector_add_endpoints(ps, ys, ready);
                continue;
            }
            std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        }
        for (int j = 0; j < ready; ++j) {
            const double q = prob[states[first + j]];
            if constexpr (profile) ps[j] = p * q;
            ev = ev + ys[j] * q;
            eu = eu + us[j] * q;
            ++k;
            if (fp_exponent_at_least(ev, 1024) || fp_exponent_at_least(eu, 1024)) {
                walk_globals().fp_check_due = true;
                if constexpr (profile) collector_add_endpoints(ps, ys, k - first);
                return k;
            }
        }
        if constexpr (profile) collector_add_endpoints(ps, ys, k - first);
    }
    return k;
}

// leaf_branch_sums for a tail of `payoffs` payoffs.
template <bool profile>
[[gnu::always_inline]] inline int leaf_branch_sums_of(int payoffs, const BranchGroup* g,
                                                      const PlainTail& tail, TailVisit& visit,
                                                      const double* prob, double p, double x,
                                                      bool exponential, double tolerance,
                                                      double& ev, double& eu, double* ys,
                                                      double* us) {
    static_assert(PlainTail::kMaxPayoffs == 4);
    switch (payoffs) {
    case 0:
        return leaf_branch_sums<0, profile>(g, tail, visit, prob, p, x, exponential, tolerance,
                                            ev, eu, ys, us);
    case 1:
        return leaf_branch_sums<1, profile>(g, tail, visit, prob, p, x, exponential, tolerance,
                                            ev, eu, ys, us);
    case 2:
        return leaf_branch_sums<2, profile>(g, tail, visit, prob, p, x, exponential, tolerance,
                                            ev, eu, ys, us);
    case 3:
        return leaf_branch_sums<3, profile>(g, tail, visit, prob, p, x, exponential, tolerance,
                                            ev, eu, ys, us);
    default:
        return leaf_branch_sums<4, profile>(g, tail, visit, prob, p, x, exponential, tolerance,
                                            ev, eu, ys, us);
    }
}

// The first branches of plain_tail_chance_branches when each endpoint leaves nothing but its
// registers (no endpoint hook or correlations; no utility, or an exponential one of a known
// tolerance) and setting the event's state marks nothing: each branch's payoff sum, utility and
// weighted sums in the same order and arithmetic as plain_tail_path, endpoint and add_branch
// take them, and what the branches leave behind (the event's state, the registers, the payoff
// cell and error context, the endpoint count and flags) written once after the last. Stops
// before a branch that needs more (a payoff not read directly, a sum that is not finite, a
// utility out of range), which the caller takes the long way; returns the branches taken.
// With `profile` the endpoints go to the risk-profile collector as well.
template <bool profile>
[[gnu::always_inline]] inline int plain_leaf_body(RunContext& context, Event* e,
                                                  const BranchGroup* g, const PlainTail& tail,
                                                  TailVisit& visit, const double* prob, double p,
                                                  double x, ChanceSums& sums) {
    RollbackGlobals& globals = walk_globals();
    if (globals.fp_check_due ||
        (context.rollback_state.profile.correlations && collector_globals.correlation_hook))
        return 0;
    bool exponential = false;
    double tolerance = 0.0;
    if (globals.rollback_walk.utility) {
        const auto* scope = static_cast<const PayoffNode*>(context.current_utility_node);
        // The block sums take the risk-averse form only.
        if (!scope || scope->verb != kVerbTolerance || !(scope->cells[0].flags & kCellValid) ||
            !(scope->cells[0].value > 0.0))
            return 0;
        exponential = true;
        tolerance = scope->cells[0].value;
    }
    if (!event_dependants_marked(e)) return 0;
    const int payoffs = tail.count;
    static_assert(PlainTail::kMaxPayoffs == 4);
    double ev = sums.ev;
    double eu = sums.eu;
    int k = 0;
    double ys[kLeafBlock];
    double us[kLeafBlock];
    k = leaf_branch_sums_of<profile>(payoffs, g, tail, visit, prob, p, x, exponential, tolerance,
                                     ev, eu, ys, us);
    constexpr int kBlock = kLeafBlock;
    const double last_x = k ? ys[(k - 1) % kBlock] : 0.0;
    const double last_u = k ? us[(k - 1) % kBlock] : 0.0;
    const std::int32_t last_state = k ? g->states[k - 1] : 0;
    if (k == 0) return 0;
    sums.ev = ev;
    sums.eu = eu;
    add_endpoint_count(sums.value_endpoints, k);
    add_endpoint_count(sums.utility_endpoints, k);
    globals.rollback_node_count += static_cast<std::uint32_t>(k);
    e->current_group = const_cast<BranchGroup*>(g);
    e->current_state = last_state;
    if (payoffs) {
        const PlainTail::Payoff& last = tail.payoffs[payoffs - 1];
        globals.current_payoff_cell = &const_cast<PayoffNode*>(last.node)->cells;
        builtin_globals.error_context_symbol = last.read.context_symbol;
    }
    context.expected_value = last_x;
    if (exponential) {
        context.rollback_state.buffers.path_value = last_x;
        builtin_globals.error_context_symbol = nullptr;
    }
    context.certain_equivalent = last_u;
    globals.policy_endpoint_flag = globals.utility_endpoint_flag = 1;
    return k;
}

// The block path while the risk profile is collected: out of line, so that the walk without one
// keeps its code as it is.
[[gnu::noinline]] int plain_leaf_branches_collected(RunContext& context, Event* e,
                                                    const BranchGroup* g, const PlainTail& tail,
                                                    TailVisit& visit, const double* prob,
                                                    double p, double x, ChanceSums& sums) {
    return plain_leaf_body<true>(context, e, g, tail, visit, prob, p, x, sums);
}

// An endpoint hook other than the risk-profile collector's own needs every endpoint the long
// way; the collector's takes each block's endpoints in branch order once their sums are taken.
[[gnu::always_inline]] inline int plain_leaf_branches(RunContext& context, Event* e,
                                                      const BranchGroup* g, const PlainTail& tail,
                                                      TailVisit& visit, const double* prob,
                                                      double p, double x, ChanceSums& sums) {
    if (context.endpoint_hook_on) [[unlikely]]
        return collector_takes_endpoint_blocks()
                   ? plain_leaf_branches_collected(context, e, g, tail, visit, prob, p, x, sums)
                   : 0;
    return plain_leaf_body<false>(context, e, g, tail, visit, prob, p, x, sums);
}

// The branches of group `g` of a chance node of event `e` whose path is `tail`, the group
// having no linked or dependent nodes to mark: the same steps as the branch loop of
// plain_chance takes, in a loop of their own. Returns the branches taken, from the first; it
// stops before a branch whose payoff cannot be read directly, which the loop takes with the
// rest.
[[gnu::noinline]] int plain_tail_chance_branches(RunContext& context, Event* e, BranchGroup* g,
                                                 const PlainTail& tail, TailVisit& visit,
                                                 const double* prob, double p, double x,
                                                 ChanceSums& sums) {
    ChanceSums local = sums;
    const int n = g->state_count;
    int k = plain_leaf_branches(context, e, g, tail, visit, prob, p, x, local);
    for (; k < n; ++k) {
        const std::int32_t s = g->states[k];
        const double q = prob[s];
        e->current_group = g;
        if (e->current_state != s) plain_set_event_state(context, e, s);
        EndpointResult r;
        if (!plain_tail_path(context, tail, visit, s, p * q, x, r)) break;
        add_branch(local, r, q);
    }
    sums = local;
    return k;
}

// The end of a plain chance node: the node's results and endpoint counts, the event put back as
// the node found it, and the run's registers and endpoint flags set from the sums.
[[gnu::always_inline]] inline void finish_plain_chance(RunContext& context, EventNode& node,
                                                       Event* e, BranchGroup* saved_group,
                                                       std::int32_t saved_state,
                                                       const ChanceSums& sums) {
    set_node_expected_value(node, sums.ev);
    set_node_expected_utility(node, sums.eu);
    node_value_endpoints(node) = sums.value_endpoints;
    node_utility_endpoints(node) = sums.utility_endpoints;
    e->current_group = saved_group;
    if (e->current_state != saved_state) plain_set_event_state(context, e, saved_state);
    context.expected_value = sums.ev;
    context.certain_equivalent = sums.eu;
    walk_globals().policy_endpoint_flag = sums.value_endpoints;
    walk_globals().utility_endpoint_flag = sums.utility_endpoints;
    check_fp_status(context);
}

// Keeps the depth of the run context one deeper while a node is rolled back.
struct DepthScope {
    RunContext& context;
    explicit DepthScope(RunContext& c) : context(c) { ++context.depth; }
    ~DepthScope() { --context.depth; }
};

// A node visit that may mark its path as one of zero probability: one level deeper while it runs,
// and on every way out the depth and the path's mark as they were before it.
struct NodeVisitScope {
    RunContext& context;
    const std::int32_t saved_zero;
    explicit NodeVisitScope(RunContext& c)
        : context(c), saved_zero(walk_globals().zero_probability_path) {
        ++context.depth;
    }
    ~NodeVisitScope() {
        walk_globals().zero_probability_path = saved_zero;
        --context.depth;
    }
    NodeVisitScope(const NodeVisitScope&) = delete;
    NodeVisitScope& operator=(const NodeVisitScope&) = delete;
};

// The group's tail (or lead) and what this visit reads of it, or null when the group's path is
// neither.
[[gnu::always_inline]] inline const PlainTail* visit_tail(const BranchGroup* g, const Event* e,
                                                          TailVisit& visit) {
    if (g->state_count <= 0) return nullptr;
    const PlainTail& t = plain_tail_of(g, e);
    return (t.usable || t.lead) && prepare_tail_visit(t, visit) ? &t : nullptr;
}

// A branch's path through the tail or lead of group `g` of event `e` at the event's state `s`,
// its registers in `r`; false, having done nothing, when there is none or it cannot take the
// branch. The nodes below an earlier branch (a lead's, or those of a branch that took
// plain_path) find their own groups' tails in the same table, and may have taken the slot of
// this one: it is found again first (the same tail: what `visit` holds stays).
[[gnu::always_inline]] inline bool plain_branch_path(RollbackState& state, const PlainTail* tail,
                                                     const BranchGroup* g, const Event* e,
                                                     TailVisit& visit, std::int32_t s, double p,
                                                     double x, EndpointResult& r) {
    if (!tail) return false;
    if (tail->group != g || tail->walk != walk_globals().form_serial) [[unlikely]]
        find_plain_tail(const_cast<PlainTail&>(*tail), g, e);
    RunContext& context = *state.run_context;
    if (tail->usable) return plain_tail_path(context, *tail, visit, s, p, x, r);
    if (!plain_lead_path(state, *tail, visit, s, p, x)) return false;
    r = {context.expected_value, context.certain_equivalent};
    return true;
}

template <bool profile>
[[gnu::noinline]] int plain_leaf_children(RollbackState& state, Event* e, BranchGroup* g,
                                          const PlainTail& tail, TailVisit& visit,
                                          const double* prob, double p, double x,
                                          ChanceSums& sums);

[[gnu::noinline]] void plain_chance_branches(RollbackState& state, Event* e, BranchGroup* g,
                                             const PlainTail* tail, TailVisit& visit,
                                             const double* prob, double p, double x, int k,
                                             ChanceSums& sums);

// A visit of a plain chance node: the node's depth, the pump, its probabilities, its branches
// added up by `branches(prob, sums)`, and the node's end (finish_plain_chance).
template <typename Branches>
[[gnu::always_inline]] inline void plain_chance_visit(RollbackState& state, EventNode* node,
                                                      double p, Branches&& branches) {
    Event* const e = node->event;
    RunContext& context = *state.run_context;
    if (std::isnan(p)) note_fp_work();
    DepthScope depth{context};
    pump(state);

    BranchGroup* const saved_group = e->current_group;
    const std::int32_t saved_state = e->current_state;
    if (node->flags & kNodeProbabilitiesStale) compute_probabilities(state, *node, p);
    const double* const prob = node_probabilities(*node);

    ChanceSums sums{0.0, 0.0, 0, 0};
    branches(prob, sums);
    finish_plain_chance(context, *node, e, saved_group, saved_state, sums);
}

// The plain walk's chance node: the probability-weighted sums of its branches.
[[gnu::noinline]] bool plain_chance(RollbackState& state, EventNode* node, double p, double x) {
    plain_chance_visit(state, node, p, [&](const double* prob, ChanceSums& sums) {
        Event* const e = node->event;
        RunContext& context = *state.run_context;
        for (BranchGroup* g = node->first_group; g; g = g->next_group) {
            // A group whose path is a tail of payoffs reads the fixed ones here, once.
            TailVisit visit;
            const PlainTail* tail = visit_tail(g, e, visit);
            int k = 0;
            if (tail) {
                if (tail->usable) {
                    if (!g->linked_nodes && !g->dependents)
                        k = plain_tail_chance_branches(context, e, g, *tail, visit, prob, p, x,
                                                       sums);
                } else {
                    // While the risk profile is collected the leaf blocks hand it their endpoints.
                    if (!context.endpoint_hook_on)
                        k = plain_leaf_children<false>(state, e, g, *tail, visit, prob, p, x,
                                                       sums);
                    else if (collector_takes_endpoint_blocks())
                        k = plain_leaf_children<true>(state, e, g, *tail, visit, prob, p, x,
                                                      sums);
                    if (tail->group != g || tail->walk != walk_globals().form_serial) [[unlikely]]
                        find_plain_tail(const_cast<PlainTail&>(*tail), g, e);
                }
            }
            if (k < g->state_count)
                plain_chance_branches(state, e, g, tail, visit, prob, p, x, k, sums);
        }
    });
    return true;
}

// The branches of group `g` of a chance node of event `e` from the k-th on, as plain_chance's
// loop takes them: each marks the group's linked and dependent nodes, then takes its path
// through `tail` (the group's tail or lead, read for this visit in `visit`; null: none), else
// through plain_path.
[[gnu::noinline]] void plain_chance_branches(RollbackState& state, Event* e, BranchGroup* g,
                                             const PlainTail* tail, TailVisit& visit,
                                             const double* prob, double p, double x, int k,
                                             ChanceSums& sums) {
    RunContext& context = *state.run_context;
    for (; k < g->state_count; ++k) {
        const std::int32_t s = g->states[k];
        const double q = prob[s];
        e->current_group = g;
        if (e->current_state != s) plain_set_event_state(context, e, s);
        for (auto* l = static_cast<NodeListEntry*>(g->linked_nodes); l; l = l->next)
            l->node->flags |= kNodeValueStale;
        for (auto* l = static_cast<NodeListEntry*>(g->dependents); l; l = l->next)
            l->node->flags |= kNodeProbabilitiesStale;
        EndpointResult r;
        if (!plain_branch_path(state, tail, g, e, visit, s, p * q, x, r)) {
            SequenceNode* next = g->next ? g->next : reinterpret_cast<SequenceNode*>(&static_stop);
            plain_path(state, next, p * q, x, kInternalVerbAfterBranch);
            r = {context.expected_value, context.certain_equivalent};
        }
        add_branch(sums, r, q);
    }
}

// plain_chance for a node of one branch group, marking no other node, whose path is a tail:
// the same steps, in a function of its own that the walk's most frequent node (the last chance
// event before the endpoints) enters without the general node's frame. False, having done
// nothing, when the node is not such a node.
[[gnu::noinline]] bool plain_tail_chance(RollbackState& state, EventNode* node, double p,
                                         double x) {
    BranchGroup* const g = node->first_group;
    if (!g || g->next_group || g->linked_nodes || g->dependents || g->state_count <= 0)
        return false;
    Event* const e = node->event;
    const PlainTail& tail = plain_tail_of(g, e);
    if (!tail.usable) return false;
    plain_chance_visit(state, node, p, [&](const double* prob, ChanceSums& sums) {
        TailVisit visit;
        const bool direct = prepare_tail_visit(tail, visit);
        const int k =
            direct ? plain_leaf_branches(*state.run_context, e, g, tail, visit, prob, p, x, sums)
                   : 0;
        if (k < g->state_count)
            plain_chance_branches(state, e, g, direct ? &tail : nullptr, visit, prob, p, x, k,
                                  sums);
    });
    return true;
}

// What every visit of a last chance node before the endpoints reads the same while the
// branches of the node above it are taken: its branches' probabilities and, for each branch,
// the signed payoffs of its tail in their order (each a plain number read from a table of
// constants whose key events other than the node's own keep their states meanwhile).
struct LeafBlock {
    int count = 0;    // the node's branches
    int payoffs = 0;  // the payoffs of each branch's tail
    bool exponential = false;
    double tolerance = 0.0;
    const PlainTail::Payoff* last = nullptr;  // the tail's last payoff, if any
    // Only the first `count` are filled, once per visit of the node above: not zeroed first.
    std::array<double, kLeafBlock> probabilities;
    std::array<std::array<double, PlainTail::kMaxPayoffs>, kLeafBlock> values;
};

// Fills `block` for `node` (branch group `g`, its tail `tail` read for this visit in `visit`);
// false when a visit needs more than LeafBlock holds: an endpoint hook (other than the
// risk-profile collector's with `profile`) or correlations, a utility other than an exponential
// one of a known tolerance, probabilities to compute, more branches than a block, or a payoff
// cell that is not a plain number.
bool plan_leaf_block(RunContext& context, const EventNode& node, const BranchGroup* g,
                     const PlainTail& tail, const TailVisit& visit, bool profile,
                     LeafBlock& block) {
    if ((context.endpoint_hook_on && !(profile && collector_takes_endpoint_blocks())) ||
        (context.rollback_state.profile.correlations && collector_globals.correlation_hook) ||
        (node.flags & kNodeProbabilitiesStale) || g->state_count > kLeafBlock)
        return false;
    if (walk_globals().rollback_walk.utility) {
        const auto* scope = static_cast<const PayoffNode*>(context.current_utility_node);
        // The block sums take the risk-averse form only.
        if (!scope || scope->verb != kVerbTolerance || !(scope->cells[0].flags & kCellValid) ||
            !(scope->cells[0].value > 0.0))
            return false;
        block.exponential = true;
        block.tolerance = scope->cells[0].value;
    }
    block.count = g->state_count;
    block.payoffs = tail.count;
    block.last = tail.count ? &tail.payoffs[tail.count - 1] : nullptr;
    const double* prob = node_probabilities(const_cast<EventNode&>(node));
    for (int j = 0; j < block.count; ++j) {
        const std::int32_t s = g->states[j];
        if (s < 0) return false;
        block.probabilities[j] = prob[s];
        for (int i = 0; i < tail.count; ++i) {
            const PlainTail::Payoff& t = tail.payoffs[i];
            double v = visit.values[i];
            if (t.varies && !read_tail_payoff(t, visit, i, s, v)) return false;
            block.values[j][i] = t.sign * v;
        }
    }
    return true;
}

// The endpoints of consecutive leaf blocks, in order, on their way to the risk-profile
// collector: handed over in one call once no room is left for another block, before anything
// else adds points, and on every exit (an error's included).
class GatheredEndpoints {
public:
    static constexpr int kCapacity = 10 * kLeafBlock;

    GatheredEndpoints() = default;
    GatheredEndpoints(const GatheredEndpoints&) = delete;
    GatheredEndpoints& operator=(const GatheredEndpoints&) = delete;
    ~GatheredEndpoints() { hand_over(); }

    // Where the next block writes its endpoints; keep(n) takes the first n of them.
    double* next_probabilities() { return probabilities_ + used_; }
    double* next_values() { return values_ + used_; }
    void keep(int n) { used_ += n; }
    // Room for a block of n endpoints, after handing over what is gathered when there is none.
    void make_room(int n) {
        if (used_ + n > kCapacity) hand_over();
    }
    void hand_over() {
        if (used_ > 0) collector_add_endpoints(probabilities_, values_, used_);
        used_ = 0;
    }

private:
    int used_ = 0;
    double probabilities_[kCapacity];
    double values_[kCapacity];
};

// The walk without the profile gathers nothing.
struct NoGatheredEndpoints {};
inline GatheredEndpoints* gathered_of(GatheredEndpoints& gathered) { return &gathered; }
inline GatheredEndpoints* gathered_of(NoGatheredEndpoints&) { return nullptr; }

// A visit of the node of `block` reached with path value x, as plain_tail_chance takes it
// when its branches go in one block: each branch's payoff sum, utility and weighted sums in
// the same order and arithmetic, and what the node leaves behind written once (its results
// and endpoint counts, the registers, the payoff cell and error context, the endpoint count
// and flags; the event as the visit found it). False when a branch's sum is not finite, its
// utility out of range or a weighted sum not finite: nothing is written then, and the
// floating-point flags the attempt raised are still raised.
// With `profile` the node's endpoints (path probability p times the branch's, and value) join
// `gathered` (which has room for them) in branch order, for the risk-profile collector; a
// value the collector would take the long way makes the visit take the long way too.
template <bool profile>
[[gnu::always_inline]] inline bool take_leaf_block(RunContext& context, EventNode& node,
                                                   const LeafBlock& block, double x, double p,
                                                   ChanceSums& sums,
                                                   [[maybe_unused]] GatheredEndpoints* gathered) {
    const int n = block.count;
    const int payoffs = block.payoffs;
    constexpr int large_exponent = profile ? kCollectorLargeExponent : 1024;
    [[maybe_unused]] double own_ys[profile ? 1 : kLeafBlock];
    double* const ys = profile ? gathered->next_values() : own_ys;
    double us[kLeafBlock];
    for (int j = 0; j < n; ++j) {
        double y = x;
        for (int i = 0; i < payoffs; ++i) y += block.values[j][i];
        if (fp_exponent_at_least(y, large_exponent)) return false;
        ys[j] = y;
        if (block.exponential) {
            const double t = -y / block.tolerance;
            if (!(std::fabs(t) <= kMaxUtilityExponent)) return false;
            us[j] = t;
        }
    }
    // Without an exponential utility each branch's utility is its value.
    if (block.exponential) negated_exponentials(us, n);
    const double* const utilities = block.exponential ? us : ys;
    double ev = 0.0;
    double eu = 0.0;
    [[maybe_unused]] double* const ps = profile ? gathered->next_probabilities() : nullptr;
    for (int j = 0; j < n; ++j) {
        const double q = block.probabilities[j];
        ev = ev + ys[j] * q;
        eu = eu + utilities[j] * q;
        if constexpr (profile) ps[j] = p * q;
    }
    if (fp_exponent_at_least(ev, 1024) || fp_exponent_at_least(eu, 1024)) return false;
    if constexpr (profile) gathered->keep(n);
    RollbackGlobals& globals = walk_globals();
    globals.rollback_node_count += static_cast<std::uint32_t>(n);
    if (block.last) {
        globals.current_payoff_cell = &const_cast<PayoffNode*>(block.last->node)->cells;
        builtin_globals.error_context_symbol = block.last->read.context_symbol;
    }
    if (block.exponential) {
        context.rollback_state.buffers.path_value = ys[n - 1];
        builtin_globals.error_context_symbol = nullptr;
    }
    sums = {ev, eu, n, n};
    set_node_expected_value(node, ev);
    set_node_expected_utility(node, eu);
    node_value_endpoints(node) = n;
    node_utility_endpoints(node) = n;
    context.expected_value = ev;
    context.certain_equivalent = eu;
    globals.policy_endpoint_flag = n;
    globals.utility_endpoint_flag = n;
    return true;
}

// The signed payoffs of `tail` (read for this visit in `visit`) for each branch of group `g`,
// in their order, as plain_tail_payoffs reads them; false when the group has more branches
// than a block or a payoff cannot be read directly at a branch's state.
bool read_payoffs_by_branch(
    const BranchGroup* g, const PlainTail& tail, TailVisit& visit,
    std::array<std::array<double, PlainTail::kMaxPayoffs>, kLeafBlock>& out) {
    if (g->state_count > kLeafBlock) return false;
    for (int k = 0; k < g->state_count; ++k) {
        const std::int32_t s = g->states[k];
        for (int i = 0; i < tail.count; ++i) {
            const PlainTail::Payoff& t = tail.payoffs[i];
            double v = visit.values[i];
            if (t.varies && !read_tail_payoff(t, visit, i, s, v)) return false;
            out[k][i] = t.sign * v;
        }
    }
    return true;
}

// The branches of the last chance node before the endpoints, taken for every branch of the
// node above it at once: for branch group `g` of event `e`, whose path's payoffs (`tail`, read
// for this visit in `visit`) lead to such a node; each branch marks the group's linked and
// dependent nodes as plain_chance_branches marks them. The node below is taken as
// plain_tail_chance takes it, with what does not change from one branch above to the next
// found once: its tail, the payoffs of its tail when none depends on this node's event (else
// they are read on each branch), its probabilities and the tests that hold for the whole loop
// (LeafBlock). A branch whose node below needs
// more (the general walk, its probabilities, a floating-point check) takes the steps of
// plain_lead_path, and ends the loop. Returns the branches taken, from the first; the caller
// takes the rest and finds its tail again when the slot went to another group's.
// With `profile` (the risk-profile collector's endpoint hook on, taking endpoints in blocks)
// the blocks hand the collector their endpoints; without it no endpoint hook may be on.
template <bool profile>
[[gnu::noinline]] int plain_leaf_children(RollbackState& state, Event* e, BranchGroup* g,
                                          const PlainTail& tail, TailVisit& visit,
                                          const double* prob, double p, double x,
                                          ChanceSums& sums) {
    RollbackGlobals& globals = walk_globals();
    RunContext& context = *state.run_context;
    EventNode* const node = tail.lead;
    if ((context.endpoint_hook_on != 0) != profile || node->verb != kVerbChance) return 0;
    Event* const le = node->event;
    BranchGroup* const lg = node->first_group;
    if (!le || le == e || !lg || lg->next_group || lg->linked_nodes || lg->dependents ||
        lg->state_count <= 0)
        return 0;
    // The tail below in its slot (nothing in the loop finds another tail there), or a copy
    // when that slot is this group's tail's, which is found again next.
    const PlainTail& slot = plain_tail_of(lg, le);
    std::optional<PlainTail> copied;
    if (&slot == &tail) copied.emplace(slot);
    const PlainTail& leaf = copied ? *copied : slot;
    if (tail.group != g || tail.walk != globals.form_serial)
        find_plain_tail(const_cast<PlainTail&>(tail), g, e);
    if (!leaf.usable) return 0;
    // The payoffs below are read for the whole loop when none depends on this node's event,
    // else on each branch, as the node's own visit reads them.
    bool per_branch = false;
    for (int i = 0; i < leaf.count && !per_branch; ++i) {
        if (leaf.payoffs[i].compact) {
            per_branch = leaf.payoffs[i].compact->depends_on(&e->current_state);
            continue;
        }
        const DirectRead& read = leaf.payoffs[i].read;
        for (int j = 0; j < read.keys; ++j)
            per_branch = per_branch || read.states[j] == &e->current_state;
    }
    TailVisit leaf_visit;
    if (!per_branch && !prepare_tail_visit(leaf, leaf_visit)) return 0;
    LeafBlock block;
    const bool planned =
        !per_branch && plan_leaf_block(context, *node, lg, leaf, leaf_visit, profile, block);
    // This group's own payoffs, signed, by branch, when all can be read directly.
    std::array<std::array<double, PlainTail::kMaxPayoffs>, kLeafBlock> above;
    const bool above_read = read_payoffs_by_branch(g, tail, visit, above);
    const PlainTail::Payoff* const above_last = tail.count ? &tail.payoffs[tail.count - 1] : nullptr;
    constexpr std::uint16_t kGeneralOrStale = kNodeOneBranchPerGroup | kNodeHeldOrFixed |
                                              kNodeLotteryCache | kNodeProbabilitiesStale;
    // Whether the node keeps its result is set before the walk.
    const bool keeps_result = node_keeps_result(node->flags);
    const double* const leaf_prob = node_probabilities(*node);
    const int n = g->state_count;
    const int leaf_n = lg->state_count;
    // With the profile the blocks' endpoints go to the collector together; whatever else may
    // add points, read or clear the floating-point flags, or pump messages comes after those
    // gathered so far are handed over.
    [[maybe_unused]] std::conditional_t<profile, GatheredEndpoints, NoGatheredEndpoints> gathered;
    auto hand_over = [&gathered] {
        if constexpr (profile) gathered.hand_over();
    };
    int k = 0;
    for (; k < n; ++k) {
        const std::int32_t s = g->states[k];
        const double q = prob[s];
        e->current_group = g;
        if (e->current_state != s) plain_set_event_state(context, e, s);
        for (auto* l = static_cast<NodeListEntry*>(g->linked_nodes); l; l = l->next)
            l->node->flags |= kNodeValueStale;
        for (auto* l = static_cast<NodeListEntry*>(g->dependents); l; l = l->next)
            l->node->flags |= kNodeProbabilitiesStale;
        // The payoffs read before added as plain_tail_payoffs adds them; when the sum is not
        // finite it takes them again (the flags the first sum raised are cleared: they were
        // clear before it, as fp_check_due is), and finds the step that raised one.
        double y = x;
        bool added = false;
        if (above_read && !globals.fp_check_due) [[likely]] {
            for (int i = 0; i < tail.count; ++i) y += above[k][i];
            added = !fp_exponent_at_least(y, 1024);
            if (added && above_last) {
                globals.current_payoff_cell = &const_cast<PayoffNode*>(above_last->node)->cells;
                builtin_globals.error_context_symbol = above_last->read.context_symbol;
            } else if (!added) {
                hand_over();
                std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
                y = x;
            }
        }
        if (!added) [[unlikely]] {
            hand_over();
            if (!plain_tail_payoffs(context, tail, visit, s, y)) break;
        }
        check_native_stack();
        const double pq = p * q;
        if (le->current_group || (node->flags & kGeneralOrStale) || keeps_result ||
            std::isnan(pq) || globals.fp_check_due) [[unlikely]] {
            hand_over();
            if (!roll_back_plain_choice(state, node, pq, y)) roll_back_choice(state, node, pq, y);
            add_branch(sums, {context.expected_value, context.certain_equivalent}, q);
            return k + 1;
        }
        ChanceSums below{0.0, 0.0, 0, 0};
        const bool fast = planned && event_dependants_marked(le);
        {
            DepthScope depth{context};
            if (globals.rollback_walk.nodes_to_clock == 0) [[unlikely]]
                hand_over();
            pump(state);
            bool taken = false;
            if (fast && !globals.fp_check_due) [[likely]] {
                if constexpr (profile) gathered.make_room(block.count);
                taken = take_leaf_block<profile>(context, *node, block, y, pq, below,
                                                 gathered_of(gathered));
                // The flags were clear before the block (fp_check_due is): those it raised
                // go with it, and the long way below raises its own.
                if (!taken) {
                    hand_over();
                    std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
                }
            }
            if (!taken) {
                hand_over();
                const std::int32_t saved_state = le->current_state;
                const bool direct = !per_branch || prepare_tail_visit(leaf, leaf_visit);
                const int j = direct ? plain_leaf_branches(context, le, lg, leaf, leaf_visit,
                                                           leaf_prob, pq, y, below)
                                     : 0;
                if (j < leaf_n)
                    plain_chance_branches(state, le, lg, direct ? &leaf : nullptr, leaf_visit,
                                          leaf_prob, pq, y, j, below);
                finish_plain_chance(context, *node, le, nullptr, saved_state, below);
            }
        }
        add_branch(sums, {below.ev, below.eu}, q);
    }
    return k;
}

// The plain walk's decision: the best alternative on the value side and on the utility side.
[[gnu::noinline]] bool plain_decision(RollbackState& state, EventNode* node, double p, double x) {
    RollbackGlobals& globals = walk_globals();
    Event* const e = node->event;
    RunContext& context = *state.run_context;
    // While the risk profile is collected every alternative of a decision starts from the
    // collector's records as the decision found them, and the best alternative's are kept.
    const bool decision_records = globals.rollback_walk.collecting;
    DistributionCollector& c = context.distribution_collector;
    if (std::isnan(p)) note_fp_work();
    DepthScope depth{context};
    pump(state);

    CollectorDecision records(c, decision_records);
    DecisionCorrelationSums correlation_sums;
    correlation_sums.begin(context);
    BranchGroup* const saved_group = e->current_group;
    const std::int32_t saved_state = e->current_state;

    // The best results so far and their endpoint counts.
    double ev = node_expected_value(*node);
    double eu = node_expected_utility(*node);
    std::int32_t value_endpoints = node_value_endpoints(*node);
    std::int32_t utility_endpoints = node_utility_endpoints(*node);
    bool first = true;
    for (BranchGroup* g = node->first_group; g; g = g->next_group) {
        SequenceNode* next = g->next ? g->next : reinterpret_cast<SequenceNode*>(&static_stop);
        TailVisit visit;
        const PlainTail* tail = visit_tail(g, e, visit);
        for (int k = 0; k < g->state_count; ++k) {
            const std::int32_t s = g->states[k];
            e->current_group = g;
            if (e->current_state != s) plain_set_event_state(context, e, s);
            for (auto* l = static_cast<NodeListEntry*>(g->linked_nodes); l; l = l->next)
                l->node->flags |= kNodeValueStale;
            for (auto* l = static_cast<NodeListEntry*>(g->dependents); l; l = l->next)
                l->node->flags |= kNodeProbabilitiesStale;
            records.begin_alternative(first);
            if (!first) correlation_sums.restore_entry();
            EndpointResult r;
            if (!plain_branch_path(state, tail, g, e, visit, s, p, x, r)) {
                plain_path(state, next, p, x, kInternalVerbAfterBranch);
                r = {context.expected_value, context.certain_equivalent};
            }
            // The first alternative is taken, a later one when it is strictly better, the
            // value and utility sides each on their own.
            bool take_value = first;
            bool take_utility = first;
            if (!first) {
                const double cand_value = r.expected_value;
                const double cand_utility = r.certain_equivalent;
                compare_alternative(node->verb, cand_value, ev, cand_utility, eu, take_value, take_utility);
            }
            first = false;
            if (take_value) {
                ev = r.expected_value;
                value_endpoints = globals.policy_endpoint_flag;
                records.take(false);
                correlation_sums.take(false);
            }
            if (take_utility) {
                correlation_sums.take(true);
                eu = r.certain_equivalent;
                utility_endpoints = globals.utility_endpoint_flag;
                records.take(true);
            }
            if (decision_records && reinterpret_cast<SequenceNode*>(node) == state.profile.node_of_interest)
                capture_alternative(state);
        }
    }

    set_node_expected_value(*node, ev);
    set_node_expected_utility(*node, eu);
    node_value_endpoints(*node) = value_endpoints;
    node_utility_endpoints(*node) = utility_endpoints;
    e->current_group = saved_group;
    if (e->current_state != saved_state) plain_set_event_state(context, e, saved_state);
    records.finish();
    correlation_sums.leave();
    context.expected_value = ev;
    context.certain_equivalent = eu;
    globals.policy_endpoint_flag = value_endpoints;
    globals.utility_endpoint_flag = utility_endpoints;
    check_fp_status(context);
    return true;
}

}  // namespace

bool roll_back_plain_choice(RollbackState& state, EventNode* node, double p, double x) {
    Event* const e = node->event;
    constexpr std::uint16_t kGeneralOnly =
        kNodeOneBranchPerGroup | kNodeHeldOrFixed | kNodeLotteryCache;
    if (!e || e->current_group || (node->flags & kGeneralOnly) || node_keeps_result(node->flags))
        return false;
    if (node->verb != kVerbChance) return plain_decision(state, node, p, x);
    return plain_tail_chance(state, node, p, x) || plain_chance(state, node, p, x);
}

namespace {

void roll_back_general_choice(RollbackState& state, EventNode* node, double p, double x,
                              bool mc_event);

// A Monte Carlo chance node that carries one sample (in pure Monte Carlo every node below the
// first): one branch, no policy record, no attribute block, nothing kept for reuse. The same steps
// in the same order as the general visit below takes for such a node, without the set-up of the
// cases it cannot meet; any other node takes the general visit from here. Out of line, as the
// general visit is: the entry that chooses between them keeps no frame of its own.
[[gnu::noinline]] void roll_back_single_sample(RollbackState& state, EventNode* node, double p, double x) {
    RollbackGlobals& globals = walk_globals();
    RunContext& context = *state.run_context;
    RollbackWalk& w = globals.rollback_walk;
    const SampleCount saved_samples = globals.current_sample_count;
    BranchGroup* const g = node->first_group;
    if (node->verb != kVerbChance || !w.single_sample_run || saved_samples.fractional ||
        saved_samples.count != 1 || !g || g->next_group || (node->flags & kNodeOneBranchPerGroup) ||
        node_keeps_result(node->flags) || state.buffers.attribute_vector ||
        state.output.tree_display_levels ||
        (w.store && state.policy.policy_depth >= context.depth + 1))
        return roll_back_general_choice(state, node, p, x, true);
    Event* const e = node->event;
    note_fp_work();
    NodeVisitScope scope{context};
    pump(state);
    const std::span<Symbol* const> sampled = globals.sampled_values.of(e);
    set_node_expected_value(*node, 0.0);
    set_node_expected_utility(*node, 0.0);
    node_value_endpoints(*node) = node_utility_endpoints(*node) = 0;
    if (globals.sample_index_array) {  // this run's samples, as above
        node->state_count = w.options->samples_initial;
        g->states = globals.sample_index_array;
    }
    g->state_count = 1;
    const std::int32_t saved_state = e->current_state;
    node->flags |= kNodeMonteCarloSingle;

    // The one branch: all of the node's one sample.
    const double q = 1.0;
    globals.current_sample_count = SampleCount{false, 1, 0.0};
    e->current_group = g;
    if (!sampled.empty())
        draw_sample_blocks(context, sampled, globals.sampled_values.blocks_of(sampled),
                           globals.sampled_values.blocks);
    SequenceNode* next = g->next ? g->next : reinterpret_cast<SequenceNode*>(&static_stop);
    roll_back_node(state, next, p * q, x, kInternalVerbAfterBranch);
    if (!sampled.empty()) invalidate_event_symbols(context, sampled);
    set_node_expected_value(*node, node_expected_value(*node) + context.expected_value * q);
    set_node_expected_utility(*node, node_expected_utility(*node) + context.certain_equivalent * q);
    note_fp_result(node_expected_value(*node));
    note_fp_result(node_expected_utility(*node));
    add_endpoint_count(node_value_endpoints(*node), globals.policy_endpoint_flag);
    add_endpoint_count(node_utility_endpoints(*node), globals.utility_endpoint_flag);

    if (e->current_state != saved_state) set_event_state(context, e, saved_state);
    context.expected_value = node_expected_value(*node);
    context.certain_equivalent = node_expected_utility(*node);
    globals.policy_endpoint_flag = node_value_endpoints(*node);
    globals.utility_endpoint_flag = node_utility_endpoints(*node);
    check_fp_status(context);
    globals.current_sample_count = saved_samples;
    node->flags &= static_cast<std::uint16_t>(~kNodeAveraged);
}

// The general visit of a decision or chance node. Out of line: its frame is large, and the
// single-sample visit, the one a Monte Carlo run takes for every sample of every node but the
// first, runs in a small frame of its own.
[[gnu::noinline]] void roll_back_general_choice(RollbackState& state, EventNode* node, double p,
                                                double x, bool mc_event) {
    RollbackGlobals& globals = walk_globals();
    Event* const e = node->event;
    PolicyRecord policy(node, state.buffers.attribute_block, globals.rollback_walk.block_doubles, x,
                        mc_event);
    OwnRecords own;
    ChoiceVisit v(state, p, policy, own);
    RunContext& context = v.context;
    RollbackWalk& w = v.w;
    const bool decision = v.decision;

    // A path probability that is not a number fails the ordered comparisons below; a simulation's
    // sample arithmetic is not followed step by step.
    if (w.simulation || std::isnan(p)) note_fp_work();

    NodeVisitScope scope{context};

    open_node_record(v);

    if (e && e->current_group && state.flags.simulation_mode != 2) {
        const double penalty =
            v.options ? v.options->AlreadyActivePenalty : kDefaultAlreadyActivePenalty;
        context.expected_value = context.certain_equivalent = penalty;
        end_as_endpoint(state, policy, own, p);
        return;
    }

    const bool keeps_result = node_keeps_result(node->flags);
    if (keeps_result) {
        if (cached_result_valid(v)) {
            reuse_cached_result(v, p);
            return;
        }
        prepare_own_records(v, p);
    }

    pump(state);

    if (w.constraint && !w.rollback_constraint) {
        state.buffers.path_value = x;
        state.buffers.path_probability = p;
        evaluate_number(context, w.constraint);
        if (evaluator_state().halted) {
            end_as_endpoint(state, policy, own, p);
            return;
        }
    }

    v.begin_expansion();
    if (state.flags.simulation_mode == 2 && !decision) v.sampled = globals.sampled_values.of(e);
    if (v.block) {
        if (!node_attribute_block(*node))
            node_attribute_block(*node) = take_zeroed(context, sizeof(double) * v.block);
        v.node_block = node_attribute_block(*node);
    }
    if (decision) {
        set_up_decision(v);
    } else {
        set_up_chance(v);
    }

    // Branch probabilities, conditioned on the events fixed higher on the path.
    v.saved_group = e ? e->current_group : nullptr;
    v.saved_state = e ? e->current_state : 0;
    if (!decision && e && (node->flags & kNodeProbabilitiesStale) &&
        !(node->flags & kNodeHeldOrFixed) && !mc_event)
        compute_probabilities(state, *node, p);
    v.prob = decision ? nullptr : node_probabilities(*node);
    if (policy.recorded && e && (!decision || e == state.information.control_event)) record_probabilities(v);
    if (!decision && w.simulation && (v.use_slots || mc_event)) assign_sample_counts(v);

    // The branch loop: every state of every group, a dont or averaged group as one branch.
    DistributionCollector& c = v.c;
    const std::size_t vector_bytes =
        sizeof(double) * static_cast<std::size_t>(w.attribute_count - 1);
    for (BranchGroup* g = node->first_group; g; g = g->next_group) {
        for (int k = 0; k < g->state_count; ++k) {
            const std::int32_t s = g->states[k];
            double q = 1.0;
            bool whole_group = false;
            if (!decision && !branch_probability(v, *g, s, q, whole_group)) continue;
            if (e) enter_branch(v, *g, s, whole_group);
            std::uint8_t* alt_at = nullptr;
            AlternativeRecord alt;
            if (policy.recorded && !open_alternative_record(v, q, alt_at, alt)) {
                if (whole_group) break;
                continue;
            }
            if (!policy.recorded && !decision && w.simulation && q == 0.0 && !own.active) {
                if (whole_group) break;
                continue;
            }
            if (state.output.tree_display_levels) print_branch(state, *node, *g, s, q, context.depth);
            // Each alternative of a decision starts from the collector records the decision was
            // entered with; every branch works on its own copy of the attribute vector.
            if (v.decision_records && !v.first_alternative) {
                collector_copy_record(c, c.current_record, v.snapshot[0]);
                if (v.snapshot[1])
                    collector_copy_record(c, c.current_utility_record, v.snapshot[1]);
            }
            if (decision && !v.first_alternative) v.correlation_sums.restore_entry();
            v.first_alternative = false;
            double* saved_vector = state.buffers.attribute_vector;
            if (saved_vector) {
                std::memcpy(saved_vector + (w.attribute_count - 1), saved_vector, vector_bytes);
                state.buffers.attribute_vector = saved_vector + (w.attribute_count - 1);
            }
            SequenceNode* next = g->next ? g->next : reinterpret_cast<SequenceNode*>(&static_stop);
            roll_back_node(state, next, decision ? p : p * q, x, kInternalVerbAfterBranch);
            state.buffers.attribute_vector = saved_vector;
            if (policy.recorded && policy.writing) complete_alternative_record(v, alt_at, alt);
            if (decision) {
                choose_alternative(v, *g, k, s);
            } else {
                accumulate_branch(v, q);
            }
            if (whole_group) break;
        }
    }

    finish_node(v);
    if (keeps_result) {
        store_relative_result(v);
    } else if (policy.recorded) {
        write_record(state, policy, false);
    }

    if (w.simulation) {
        globals.current_sample_count = v.saved_samples;
        node->flags &= static_cast<std::uint16_t>(~kNodeAveraged);
    }
}

}  // namespace

void roll_back_choice(RollbackState& state, EventNode* node, double p, double x) {
    // The general walk reads and writes the collector's records in many ways.
    if (collector_holding_points()) [[unlikely]]
        collector_settle_decisions();
    Event* const e = node->event;
    const bool mc_event = e && (e->table_flags & kTableContinuous) && state.flags.simulation_mode == 2;
    if (mc_event && walk_globals().single_sample_allowed)
        return roll_back_single_sample(state, node, p, x);
    roll_back_general_choice(state, node, p, x, mc_event);
}

}  // namespace jov
