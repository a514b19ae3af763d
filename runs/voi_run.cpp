/*
 * Works out what the objective would be if a chance event's outcome were known ahead of the
 * decisions before it, and if that outcome could be chosen, then charts both against the base run.
 * Each question marks steps and branches of the main sequence, re-lays a copy by those marks and
 * rolls the copy back, while a guard keeps the original sequence, event fields and engine pool and
 * returns them afterwards. The order is fixed: clear the old marks, mark, copy, roll back,
 * restore. The base values must already stand in the run context, because they are read first and
 * fill in for events that give no result.
 */
#include "runs/voi_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/pool.h"
#include "core/pump.h"
#include "core/stack_guard.h"
#include "engine/prob.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "results/bar_graph_doc.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Internal errors of inconsistent walks: a conditioning set step or decision met while the
// decision is already collected, and branches of one step that disagree.
constexpr int kInternalVoiSetCollected = 111;
constexpr int kInternalVoiDecisionCollected = 112;
constexpr int kInternalVoiBranchesDisagree = 113;
constexpr char kNoCopyText[] = "The re-laid decision tree is empty.";

// Chart words of the value-of-information-and-control chart.
constexpr std::uint32_t kVoicChartKind = kBarKindColumns | kBarKindVoic | kBarKindLinkedOutput;
// State bits a refilled chart keeps as they stood. A new chart starts with both of them on.
constexpr std::uint32_t kVoicCarriedState = kBarStateLegend | kBarStateBaseDelta;
// Added only when the chart is first made, so a refill does not force them back on.
constexpr std::uint32_t kVoicNewChartState = kBarStateGridValue | kBarStateValueLabels;
constexpr std::uint32_t kVoicPointFlagsMax = 0x0A0A;
constexpr std::uint32_t kVoicPointFlagsMin = 0x050A;

// This test and the next accept null, because a step without a name has no event.
bool is_chance(const Event* e) { return e && e->kind == kEventChance; }
bool prob_known(const Event* e) { return e && (e->flags & kProbKnown); }

std::string fixed(int places, double v) {
    char buffer[512];
    // The bounded write cuts an overlong number at 511 characters instead of running past the
    // buffer.
    std::snprintf(buffer, sizeof buffer, "%.*lf", places, v);
    return buffer;
}

// ---- Collecting the decisions ahead of which the event goes ---------------------------------

struct InformationWalk {
    RunContext& context;
    CompiledModel& model;
    Event* target;
    std::vector<EventNode*> collected;  // outermost first
    // Set when the decisions were placed below a conditioning step. The list is empty again by
    // then, so this flag is what tells the caller that there is still a copy to roll back.
    bool stopped = false;
    // Numbers the steps without an event in visiting order, since they have no event to hold a
    // count.
    unsigned unnamed_count = 0;
    // The visiting number of each step, kept from the walk because logging happens later, when the
    // running counts have moved on.
    std::unordered_map<const EventNode*, unsigned> occurrence;
};

// Logs the collected decisions and marks each to get the event's gamble in front of it.
void log_placements(InformationWalk& w) {
    for (EventNode* step : w.collected) {
        const unsigned n = w.occurrence[step];
        char line[400];
        if (step->event)
            std::snprintf(line, sizeof line, "\tPlaced ahead of decision \"%s\" (%u)\r\n",
                          step->event->name, n);
        else
            std::snprintf(line, sizeof line, "\tPlaced ahead of unnamed decision (%u)\r\n", n);
        session_log_write(line);
        // The only place that sets this flag. It stays on the original step, so it has to be
        // cleared before the next question is marked.
        step->flags |= kNodeInsertInformation;
    }
    // Emptied so that the same decisions are not placed a second time when the walk has returned
    // to its caller.
    w.collected.clear();
}

// Whether a payoff cell's code reads a prob symbol.
bool cell_uses_prob(const ValueCell& cell) {
    if (!cell.code) return false;
    // An influence record wraps the code, so its chain is the leaf list. Otherwise the code
    // pointer is itself the first leaf.
    const CodeLeaf* leaf = (cell.flags & kCellInfluenceRecord)
                               ? static_cast<const InfluenceRecord*>(cell.code)->chain
                               : static_cast<const CodeLeaf*>(cell.code);
    for (; leaf; leaf = leaf->next_leaf)
        if (leaf->symbol && !(leaf->flags & kLeafBranch) && leaf->symbol->kind == kKwProb)
            return true;
    return false;
}

// 0: the event is not reached (or cannot be moved); 1: reached; 2: reached and the walk
// stopped at a decision that conditions the event. `node` is the first step of the list.
int mark_preceding_decisions(InformationWalk& w, SequenceNode* node, bool collected);

// Handles one decision or chance step. It asks each branch for its result and combines them: 0 is
// ignored, and the others have to agree. Decisions are collected on the way back up, after the
// branches have been walked. With decision A leading to decision B leading to the event, B is
// inserted first and A is then put in front of it, giving A, B.
int walk_event_step(InformationWalk& w, EventNode* step, bool collected) {
    Event* q = step->event;
    // The target ends the path. As a "dont" lottery it counts as not reached, so nothing above it
    // is collected on its account.
    if (q == w.target) return (step->flags & kNodeDont) ? 0 : 1;

    const bool decision = step->verb != kVerbChance;
    unsigned n = 0;
    if (q) {
        // Counts each visit to the event, whether or not the step is collected, so the third step
        // of one decision is logged as (3). The caller zeroes these counts before the walk.
        n = ++prob_pending_count(*q);
    } else {
        n = ++w.unnamed_count;
    }
    w.occurrence[step] = n;
    int b = 0;
    for (BranchGroup* g = step->first_group; g; g = g->next_group) {
        int c = g->next ? mark_preceding_decisions(w, g->next, collected) : 0;
        if (c == 0) continue;
        if (c == 1 && decision) {
            if (prob_known(q)) {
                // No decision lies between this conditioning decision and the event, so there is
                // nothing to move the event ahead of. The branch is left unmarked and counts as
                // not reached.
                if (w.collected.empty()) continue;
                if (collected) fatal_internal_error(kInternalVoiDecisionCollected);
                // The event may not move ahead of a decision that conditions it, so the decisions
                // collected further down are placed here. Result 2 then keeps the steps above from
                // collecting themselves, as they do so only on 1.
                log_placements(w);
                w.stopped = true;
                c = 2;
            } else if (!collected) {
                w.collected.insert(w.collected.begin(), step);
                // Tells the remaining branches that this step is already collected, so decisions
                // inside them are not added as well. One placement ahead of this step covers them.
                collected = true;
            }
        }
        // Zero results were skipped above, so this compares only 1 with 2. One branch that still
        // waits for a placement and another that has already made one cannot share a step.
        if (b != 0 && c != b) fatal_internal_error(kInternalVoiBranchesDisagree);
        b = c;
        g->group_flags |= kGroupInformationPath;
    }
    if (b != 0) return b;
    // No branch led to the target. A chance event flagged as placed still counts as reached, which
    // lets the decisions above it be collected.
    return is_chance(q) && (q->flags & kProbPlaced) ? 1 : 0;
}

// Walks one list of steps up to its first decision or chance step, whose branches hold the rest of
// the tree. `collected` says that a decision above on this path is already collected, whereas
// `w.collected` is filled from below as calls return. Set and pay steps that matter hand the rest
// of the list to a nested call, because they have to act on its result.
int mark_preceding_decisions(InformationWalk& w, SequenceNode* node, bool collected) {
    check_native_stack();
    for (; node; node = node->next) {
        switch (node->verb) {
        case kVerbSet: {
            auto* set = reinterpret_cast<SetNode*>(node);
            // Only a set step on a known event that is not a chance event limits the move. Other
            // set steps are passed over.
            if (is_chance(set->event) || !prob_known(set->event)) continue;
            const int res = mark_preceding_decisions(w, node->next, collected);
            if (res != 1) return res;
            // The event is reached but no decision lies after this set step, so it cannot be moved
            // and the path counts as not reached.
            if (w.collected.empty()) return 0;
            if (collected) fatal_internal_error(kInternalVoiSetCollected);
            // The event has to stay after the set step that conditions it, so the decisions found
            // beyond it get their marks now.
            log_placements(w);
            w.stopped = true;
            return 2;
        }
        case kVerbPay:
        case kVerbReceive: {
            auto* pay = reinterpret_cast<PayoffNode*>(node);
            const int cells = w.model.sequence.attribute_count;
            bool uses_prob = false;
            for (int i = 0; i < cells && !uses_prob; ++i) uses_prob = cell_uses_prob(pay->cells[i]);
            if (!uses_prob) continue;
            const int res = mark_preceding_decisions(w, node->next, collected);
            // Result 1 means the event would move from behind this payoff to somewhere ahead of
            // it, while the payoff reads prob. Result 2 is passed on, since the placement then
            // lies wholly after the payoff.
            if (res == 1) raise_error_text(kVoicProbPreventsText);
            return res;
        }
        case kVerbMaxDecision:
        case kVerbMinDecision:
        case kVerbChance:
            return walk_event_step(w, reinterpret_cast<EventNode*>(node), collected);
        default:
            continue;
        }
    }
    return 0;
}

// Whether the control event is gambled (not as a "dont" lottery) somewhere in the tree; marks
// the branches that lead to it.
int mark_control_gambles(Event* control, SequenceNode* node) {
    check_native_stack();
    for (; node; node = node->next) {
        if (node->verb != kVerbMaxDecision && node->verb != kVerbMinDecision &&
            node->verb != kVerbChance)
            continue;
        auto* step = reinterpret_cast<EventNode*>(node);
        if (step->event == control) return (step->flags & kNodeDont) ? 0 : 1;
        int any = 0;
        for (BranchGroup* g = step->first_group; g; g = g->next_group) {
            // The loop does not stop at the first hit, because each branch that leads to the event
            // needs its own mark.
            if (g->next && mark_control_gambles(control, g->next)) {
                g->group_flags |= kGroupInformationPath;
                any = 1;
            }
        }
        return any;
    }
    return 0;
}

// Clears the placement marks and the branch bits of every decision and gamble step.
void clear_step_marks(CompiledModel& model) {
    // Reaches steps through the model's list, not through the tree. While a copy is laid that list
    // belongs to the copy, so call this only when the original fields are back in place.
    for (EventNode* n = model.sequence.event_nodes; n; n = n->next_in_model) {
        n->flags &= static_cast<std::uint16_t>(~kNodeInsertInformation);
        for (BranchGroup* g = n->first_group; g; g = g->next_group)
            g->group_flags &= ~kGroupInformationPath;
    }
}

// ---- The re-run -----------------------------------------------------------------------------

// Sets aside what a re-laid copy replaces and puts it back on every way out. When the error
// path has released the compiled model, the saved anchors point into freed memory: they are
// dropped, and the set-aside engine pool (whose results the reset has let go) is released.
class RelayoutGuard {
public:
    // Has to be built before the main sequence is touched, as it saves the anchors and event
    // fields that re-laying overwrites.
    explicit RelayoutGuard(RunContext& context)
        : context_(context), model_(*context.compiled_model) {
        RollbackState& rb = context.rollback_state;
        main_sequence_ = model_.main_sequence;
        main_sequence_last_ = model_.main_sequence_last;
        fields_ = model_.sequence;
        cache_bytes_ = model_.cache_bytes;
        releases_ = model_.releases;
        for (Event* e = model_.event_list; e; e = e->next)
            events_.push_back({e, e->sequence_uses[0], e->sequence_uses[1], e->flags});
        engine_pool_ = context.engine_pool;
        // The re-run starts on an empty pool, so releasing its memory later leaves the base run's
        // results alone.
        context.engine_pool = MemoryPool{};
        distribution_intervals_ = context.distribution_intervals;
        expected_value_ = context.expected_value;
        certain_equivalent_ = context.certain_equivalent;
        policy_depth_ = rb.policy.policy_depth;
        record_policy_ = rb.policy.record_policy;
        rb.information.information_mode = 1;
    }
    ~RelayoutGuard() {
        RollbackState& rb = context_.rollback_state;
        // At this point the context still holds the re-run's pool. It has to go before the saved
        // pool is put back over it.
        pool_release_all(context_.engine_pool);
        // The pointers are compared first, so the model's release count is read only while the
        // context still holds that model. A changed count means that the saved anchors no longer
        // apply, even at the same address.
        const bool model_kept =
            context_.compiled_model == &model_ && model_.releases == releases_;
        if (model_kept) {
            context_.engine_pool = engine_pool_;
            model_.main_sequence = main_sequence_;
            model_.main_sequence_last = main_sequence_last_;
            model_.sequence = fields_;
            model_.cache_bytes = cache_bytes_;
            for (const SavedEvent& s : events_) {
                s.event->sequence_uses[0] = s.uses0;
                s.event->sequence_uses[1] = s.uses1;
                s.event->flags = s.flags;
                // Cleared and not restored, since it may point to a group of the copy.
                s.event->current_group = nullptr;
            }
        } else {
            pool_release_all(engine_pool_);
        }
        // Switched off here too, because an error during copying skips the line that normally does
        // it.
        sequence_globals.influence_tracking = 0;
        context_.distribution_intervals = distribution_intervals_;
        context_.expected_value = expected_value_;
        context_.certain_equivalent = certain_equivalent_;
        rb.policy.policy_depth = policy_depth_;
        rb.policy.record_policy = record_policy_;
        rb.information.information_event = nullptr;
        rb.information.control_event = nullptr;
        rb.information.information_mode = 0;
        rb.flags.run_in_progress = 0;
    }
    RelayoutGuard(const RelayoutGuard&) = delete;
    RelayoutGuard& operator=(const RelayoutGuard&) = delete;

private:
    struct SavedEvent {
        Event* event;
        void* uses0;
        void* uses1;
        std::uint32_t flags;
    };
    RunContext& context_;
    CompiledModel& model_;
    SequenceNode* main_sequence_ = nullptr;
    SequenceNode* main_sequence_last_ = nullptr;
    SequenceFields fields_;
    std::int32_t cache_bytes_ = 0;
    std::uint32_t releases_ = 0;
    std::vector<SavedEvent> events_;
    MemoryPool engine_pool_;
    std::int32_t distribution_intervals_ = 0;
    double expected_value_ = 0.0;
    double certain_equivalent_ = 0.0;
    std::int32_t policy_depth_ = 0;
    std::int32_t record_policy_ = 0;
};

// Levels of nested decision and chance steps below `node`, and of decision steps among them, in
// a re-laid copy (whose known-outcome groups the compiler's tally does not walk).
struct CopyDepth {
    int levels = 0;
    int decisions = 0;
};

// Returns the largest depth over the branches, taking levels and decisions separately, so the two
// maxima may come from different branches. A chance step leading to one decision gives 1 level and
// 1 decision for the inner step, then 2 levels and 1 decision for the whole.
CopyDepth copy_depth(SequenceNode* node) {
    check_native_stack();
    for (; node; node = node->next) {
        if (node->verb == kVerbKnownOutcome) {
            CopyDepth best;
            // The node is itself the first of its groups. It adds no level of its own, unlike a
            // decision or chance step.
            for (auto* g = reinterpret_cast<BranchGroup*>(node); g; g = g->next_group) {
                const CopyDepth d = copy_depth(g->next);
                best.levels = std::max(best.levels, d.levels);
                best.decisions = std::max(best.decisions, d.decisions);
            }
            return best;
        }
        if (node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision ||
            node->verb == kVerbChance) {
            auto* step = reinterpret_cast<EventNode*>(node);
            CopyDepth best;
            for (BranchGroup* g = step->first_group; g; g = g->next_group) {
                const CopyDepth d = copy_depth(g->next);
                best.levels = std::max(best.levels, d.levels);
                best.decisions = std::max(best.decisions, d.decisions);
            }
            ++best.levels;
            if (node->verb != kVerbChance) ++best.decisions;
            return best;
        }
        if (node->verb == kVerbStop) break;
    }
    return {};
}

// Copies the main sequence as the marks and the information or control event say, makes the
// copy the main sequence and sizes the rollback's levels for it.
void relay_main_sequence(RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    SequenceFields& f = model.sequence;
    for (Event* e = model.event_list; e; e = e->next) {
        e->sequence_uses[0] = nullptr;
        e->sequence_uses[1] = nullptr;
        e->flags = 0;
        e->current_group = nullptr;
    }
    SequenceNode* original = model.main_sequence;
    // A temporary open step for the copy to hang from. Its first group becomes the new main
    // sequence, so the anchor is not part of the tree that is rolled back.
    auto* anchor = static_cast<EventNode*>(sequence_alloc(model, sizeof(EventNode)));
    f.event_nodes = nullptr;
    f.set_nodes = nullptr;
    f.outermost_open = f.innermost_open = anchor;
    f.open_depth = 0;
    f.current_group = nullptr;
    model.main_sequence_last = reinterpret_cast<SequenceNode*>(anchor);
    context.rollback_state.information.information_flag = 0;
    context.partial_copy = 0;
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    st.perform_position = nullptr;
    st.first_copy_pending = 0;
    sequence_globals.influence_tracking = 1;
    SequenceNode start{original, 0, 0, 0};
    copy_sequence(model, &start, nullptr);
    sequence_globals.influence_tracking = 0;
    model.main_sequence = reinterpret_cast<SequenceNode*>(anchor->first_group);
    if (!model.main_sequence) raise_error_text(kNoCopyText);
    const CopyDepth depth = copy_depth(model.main_sequence);
    // Depths are only raised here. A copy with 4 nested steps needs 5 levels; if the model already
    // allows 6, it stays at 6. The guard returns the old figures with the other sequence fields.
    f.tree_levels = std::max(f.tree_levels, depth.levels + 1);
    f.max_decision_depth = std::max(f.max_decision_depth, depth.decisions);
    context.depth = 1;
}

struct VariantResult {
    double ev;
    double ce;
};

// Runs one marked question from copy to logged report. The base values come in as arguments
// because the re-run works in the same context. The result is returned by value, as the guard puts
// the context's base values back on leaving.
VariantResult roll_back_variant(RunContext& context, const VoicSettings& settings, bool control,
                                double base_ev, double base_ce) {
    RelayoutGuard guard(context);
    relay_main_sequence(context);
    context.ResetEvents();
    context.distribution_intervals = 0;

    AnalysisRequest request;
    request.method = settings.method;
    request.outputs.risk_profile = false;
    request.outputs.record_policy = false;
    request.outputs.policy_depth = 0;
    request.outputs.policy_outputs_suppressed = true;
    request.outputs.tree_display_levels = 0;
    request.quiet = true;
    const AnalysisResult result = run_analysis_request(context, request);
    // Freed before the error check, so that a failed re-run does not leave its arrays behind.
    rollback_free_arrays(context.rollback_state);
    rethrow_analysis_error(result);
    if (context.rollback_state.output.log_completion) session_log_line(nullptr, "Complete", nullptr);

    const VariantResult out{result.expected_value, result.certain_equivalent};
    std::string report = format_voic_result(out.ev, base_ev, "expected value", control);
    if (context.compiled_model->utility_defined)
        report += format_voic_result(out.ce, base_ce, "certain equivalent", control);
    session_log_write(report);
    return out;
}

std::string event_label(const CJovDoc* workspace, const Event& e) {
    if (workspace) {
        std::string text = workspace->GetDisplayText(e.name, "");
        if (!text.empty()) return text;
    }
    return e.name;
}

// Overwrites the base values that were pushed for the current event, so it may be called only
// after that push.
void record(std::vector<double>& ev, std::vector<double>& ce, double e, double c) {
    ev.back() = e;
    ce.back() = c;
}

}  // namespace

std::string format_voic_result(double current, double base, const char* value_name,
                               bool control) {
    double values[3] = {current, base, std::fabs(current - base)};
    for (double& v : values) {
        if (number_display.scaling_exponent != 0) v *= number_display.scale_factor;
        // The threshold is applied to the scaled number, the one that gets printed, and also keeps
        // a tiny negative from showing as minus zero.
        if (std::fabs(v) < number_display.zero_threshold) v = 0.0;
    }
    const int places = number_display.decimal_places;
    std::string text = "\r\nCurrent ";
    text += value_name;
    text += ": " + fixed(places, values[0]) + "\r\nOriginal " + value_name + ": " +
            fixed(places, values[1]) + "\r\nValue of " +
            (control ? "control" : "perfect information") + ": " + fixed(places, values[2]) +
            "\r\n";
    return text;
}

// Goes through the chance events in list order and asks for information first, then control. All
// result lists grow together, so index i means the same event in each of them and in the labels.
VoicResults compute_value_of_information(RunContext& context, const VoicSettings& settings) {
    CompiledModel& model = *context.compiled_model;
    RollbackState& rb = context.rollback_state;
    VoicResults r;
    r.base_ev = context.expected_value;
    r.base_ce = context.certain_equivalent;
    r.certain_equivalents = model.utility_defined != 0;
    // The calculation runs in the context; the direction of controlled events is its own.
    struct Restore {
        int direction;
        ~Restore() { sequence_globals.value_of_control_direction = direction; }
    } restore{sequence_globals.value_of_control_direction};
    // Locals are destroyed in reverse order: the marks are cleared first, then this binding ends,
    // and the direction is put back last.
    RunBinding binding(context);
    // However the calculation ends, no placement mark and no information or control event
    // stays on a model that is still compiled.
    struct MarksRestore {
        RunContext& context;
        CompiledModel& model;
        std::uint32_t releases;
        ~MarksRestore() {
            context.rollback_state.information.information_event = nullptr;
            context.rollback_state.information.control_event = nullptr;
            if (context.compiled_model == &model && model.releases == releases &&
                model.main_sequence)
                clear_step_marks(model);
        }
    } marks_restore{context, model, model.releases};

    for (Event* event = model.event_list; event; event = event->next) {
        if (!is_chance(event)) continue;
        r.labels.push_back(event_label(settings.workspace, *event));
        // Each event starts at the base value, so one that gets no re-run later shows a difference
        // of zero.
        for (auto* list : {&r.ev_information, &r.ev_control}) list->push_back(r.base_ev);
        for (auto* list : {&r.ce_information, &r.ce_control}) list->push_back(r.base_ce);
        const char* name = event->name;
        session_log_line("\r\n",
                         ("Forming value of perfect information for event \"" +
                          std::string(name) + "\"")
                             .c_str(),
                         nullptr);

        // Which events are gambled and which stand in "dont" lotteries, found afresh for each
        // event so that one calculation's findings never reach the next.
        clear_step_marks(model);
        std::unordered_map<const Event*, unsigned> uses;
        bool both = false;
        for (EventNode* n = model.sequence.event_nodes; n && !both; n = n->next_in_model) {
            if (!is_chance(n->event)) continue;
            unsigned& u = uses[n->event];
            // Bit 1 stands for gambled and bit 2 for a "dont" lottery. An event met once each way
            // collects 1 and 2, which makes 3.
            u |= (n->flags & kNodeDont) ? 2u : 1u;
            both = u == 3u;
        }
        if (both) {
            session_log_line(nullptr,
                             ("Event \"" + std::string(name) +
                              "\" is both gambled and don't gambled. Unable to calculate value of "
                              "perfect information and control.")
                                 .c_str(),
                             nullptr);
            pump_messages_check_cancel(1);
            continue;
        }

        // Value of perfect information.
        rb.information.information_event = event;
        rb.information.control_event = nullptr;
        rb.flags.run_in_progress = 0;
        context.ResetEvents();
        int v = 0;
        InformationWalk walk{context, model, event, {}, false, 0, {}};
        const int ordered = prob_condition_begin(context, *event, 1);
        if (ordered != 0) {
            // The walk numbers steps with these counts, so they start from zero for each event.
            for (Event* e = model.event_list; e; e = e->next) prob_pending_count(*e) = 0;
            v = mark_preceding_decisions(walk, model.main_sequence, false);
        }
        // A re-run needs an event that was reached and at least one decision to place it before.
        // Those decisions either still wait in the list or were placed when the walk stopped.
        if (ordered != 0 && v != 0 && (!walk.collected.empty() || walk.stopped)) {
            // Decisions still listed met no conditioning step on the way up, so their marks are
            // set only now.
            if (!walk.collected.empty()) log_placements(walk);
            const VariantResult got = roll_back_variant(context, settings, false, r.base_ev, r.base_ce);
            record(r.ev_information, r.ce_information, got.ev, got.ce);
        } else {
            rb.information.information_event = nullptr;
            const std::string text =
                ordered != 0 && v != 0
                    ? "No decisions precede event \"" + std::string(name) +
                          "\". Value of perfect information is zero."
                    : "Unable to calculate value of perfect information for event \"" +
                          std::string(name) + "\".";
            session_log_line(nullptr, text.c_str(), nullptr);
        }
        rb.information.information_event = nullptr;

        // Value of control.
        session_log_write("\r\n");
        session_log_line(
            nullptr, ("Forming value of control for event \"" + std::string(name) + "\"").c_str(),
            nullptr);
        // The branch marks of the information question would otherwise steer the control copy as
        // well.
        clear_step_marks(model);
        rb.information.control_event = event;
        if (mark_control_gambles(event, model.main_sequence)) {
            // The direction is settled at the first event that needs it and then kept for the
            // later ones, so the question is put at most once in a calculation.
            if (r.direction == 0) {
                r.direction = settings.control_direction;
                if (r.direction == 0)
                    r.direction =
                        ask_yes_no(kVoicDirectionQuestion) ? kVerbMaxDecision : kVerbMinDecision;
            }
            sequence_globals.value_of_control_direction = r.direction;
            const VariantResult got = roll_back_variant(context, settings, true, r.base_ev, r.base_ce);
            record(r.ev_control, r.ce_control, got.ev, got.ce);
        } else {
            rb.information.control_event = nullptr;
            session_log_line(nullptr,
                             ("Event \"" + std::string(name) +
                              "\" set to don't gamble. Value of control is zero.")
                                 .c_str(),
                             nullptr);
        }
        rb.information.control_event = nullptr;
        clear_step_marks(model);
        pump_messages_check_cancel(1);
    }
    clear_step_marks(model);
    context.ResetEvents();
    return r;
}

// Refills the first chart of this kind that has the same model key, or adds a new one. The
// workspace holds the document; the returned reference only borrows it.
CBarGraphDoc& make_voic_chart(CJovDoc& workspace, const VoicResults& r, std::int32_t model_key) {
    CBarGraphDoc* chart = nullptr;
    for (const auto& d : workspace.documents()) {
        auto* bar = dynamic_cast<CBarGraphDoc*>(d.get());
        if (bar && (bar->kind & kBarKindVoic) && bar->main_model_key == model_key) {
            chart = bar;
            break;
        }
    }
    const bool reused = chart != nullptr;
    std::uint32_t carried = kVoicCarriedState;
    std::string old_title;
    if (reused) {
        while (!chart->series.empty()) chart->DeleteSeries(&chart->series.front());
        while (!chart->labels.empty()) chart->RemoveLabel(0);
        // Read before SetupChart is called, as that call is given a new state and an empty title.
        carried = chart->state & kVoicCarriedState;
        old_title = chart->title;
    } else {
        auto made = make_document<CBarGraphDoc>(&workspace);
        made->workspace = &workspace;
        chart = static_cast<CBarGraphDoc*>(&workspace.AddDocument(std::move(made)));
    }

    const bool two = r.certain_equivalents;
    std::uint32_t state = carried | kBarStateHasBases;
    if (two) state |= kBarStateShowCe;
    chart->SetupChart(kVoicChartKind, state, "", two ? 1 : 0, 1, r.base_ev, r.base_ce, model_key,
                      0, 0, 2, -2, false, reused);
    if (reused) {
        chart->title = old_title;
        chart->display_flags &= ~kGraphYScaled;
    } else {
        chart->state |= kVoicNewChartState;
    }
    // Set from the present number display. A refilled chart had the flag cleared above, so an
    // earlier scaling does not linger.
    if (number_display.scaling_exponent != 0) chart->display_flags |= kGraphYScaled;

    const bool minimise = r.direction == kVerbMinDecision;
    const double zero = number_display.zero_threshold;
    const std::size_t n = r.labels.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto id = static_cast<std::int32_t>(i);
        BarSeries& s = chart->AddSeries(id, id, -1, r.labels[i],
                                        kSeriesEv | (two ? kSeriesCe : 0u));
        const double values[4] = {r.ev_information[i], r.ev_control[i], r.ce_information[i],
                                  r.ce_control[i]};
        const double bases[4] = {r.base_ev, r.base_ev, r.base_ce, r.base_ce};
        // Bars 0 and 1 are information and control by expected value, 2 and 3 the same by certain
        // equivalent. Even indexes are therefore information and odd ones control.
        for (int j = 0; j < (two ? 4 : 2); ++j) {
            std::uint32_t bar_flags = j >= 2 ? kBarCe : 0u;
            if (j == 0 && two) bar_flags |= kBarHidden;
            BarItem bar = chart->NewBar(s, 1, j, j, j % 2 == 0 ? "Information" : "Control",
                                        bar_flags, "");
            const double now = values[j], base = bases[j];
            const std::int32_t colour = std::fabs(now - base) <= zero ? kColourNoChange
                                        : j % 2 == 0                  ? kColourInformation
                                                                      : kColourControl;
            // The first two values change places with the direction. With a base of 100, a
            // maximising result of 130 passes 130 then 100, and a minimising result of 80 passes
            // 100 then 80, so an improvement puts the larger first.
            if (minimise)
                chart->SetBarPoint(bar, 0, -1, base, now, now, kVoicPointFlagsMin, colour, "",
                                   -1.0, -1, -1);
            else
                chart->SetBarPoint(bar, 0, -1, now, base, now, kVoicPointFlagsMax, colour, "",
                                   -1.0, -1, -1);
            chart->InsertBar(s, std::move(bar));
        }
    }
    chart->ResetSeriesStyles();
    // Sorts by the information bar: index 2, its certain equivalent, when both measures are
    // present, otherwise index 0.
    chart->SortSeriesByBar(two ? 2 : 0, kBarStateSortDescending);
    chart->CalcDataRange(nullptr, nullptr);
    if (!reused) {
        chart->SetTitle(two ? "CE of Perfect Information/Control" : "EV of Perfect Information/Control",
                        3);
        // Taken from the range just calculated, so it has to follow CalcDataRange. A refilled
        // chart does not get its scale or title replaced here.
        chart->y_scale[0] = chart->y_data_range[0];
        chart->y_scale[1] = chart->y_data_range[1];
    }
    chart->Touch();
    return *chart;
}

// The calculation and its log lines happen even without a workspace; only the chart is left out
// and null returned. A run without a document uses key 0.
CBarGraphDoc* run_value_of_information(RunContext& context, const VoicSettings& settings) {
    const VoicResults r = compute_value_of_information(context, settings);
    if (!settings.workspace) return nullptr;
    const std::int32_t key = context.run_document ? context.run_document->key : 0;
    return &make_voic_chart(*settings.workspace, r, key);
}

}  // namespace jov
