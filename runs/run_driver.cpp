#include "runs/run_driver.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include <limits>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/pump.h"
#include "core/stack_guard.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/util.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/subtree_reuse.h"
#include "lang/code.h"
#include "results/results_lifecycle.h"
#include "runs/endpoint_display.h"
#include "runs/risk_profile.h"
#include "runs/value_correlations.h"
#include "runs/voi_run.h"
#include "runs/worker_runs.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

enum class Driver { kAnalysis, kMonteCarlo };

// The largest run-status range of a rollback's endpoints.
constexpr double kMaxProgress = 2147483647.0;

// Spans a driver's run. Whatever way the run ends without completing, the context keeps no
// endpoint recording or replay under way, no partly recorded set, no event held at a fixed
// state, and is not running.
class DriverGuard {
public:
    explicit DriverGuard(RunContext& context) : context_(context) {}
    ~DriverGuard() {
        if (completed_) return;
        EndpointDatabase& db = context_.endpoint_database;
        // A recording that did not reach its end holds only part of the tree.
        if ((db.flags & kEndpointsRecording) && !(db.flags & kEndpointsComplete)) db.Clear();
        db.flags &= ~(kEndpointsRecording | kEndpointsPlayingBack);
        if (context_.compiled_model) clear_tree_node_state_marks(*context_.compiled_model);
        context_.rollback_state.flags.run_in_progress = 0;
        context_.rollback_state.flags.running = 0;
    }
    void complete() { completed_ = true; }
    DriverGuard(const DriverGuard&) = delete;
    DriverGuard& operator=(const DriverGuard&) = delete;

private:
    RunContext& context_;
    bool completed_ = false;
};

void log_complete(RunContext& context, double elapsed) {
    if (!context.rollback_state.output.log_completion) return;
    session_log_line(nullptr, "Complete", nullptr);
    const double seconds = log_state.plain_log_mode ? 0.0 : elapsed;
    char line[64];
    std::snprintf(line, sizeof line, "Elapsed time: %.3lfs\r\n", seconds);
    session_log_write(line);
}

// A recording run's set is complete once the rollback has passed every endpoint.
void finish_recording(RunContext& context, bool recording) {
    if (!recording) return;
    EndpointDatabase& db = context.endpoint_database;
    db.flags = kEndpointsComplete;
    db.time_stamp = current_time();
}

// A step kind the walk of the changed steps does not know.
constexpr int kInternalUnknownStep = 9;

// The walk of mark_changed_steps: the cells found with their compiled mark, cleared when the
// walk is over (a copied step shares its cells with the original).
struct ChangeWalk {
    std::vector<ValueCell*> changed_cells;
    std::int32_t attribute_count = 1;
    bool cacheable = false;
};

bool collect_changed_cells(ChangeWalk& w, ValueCell* cells, std::int32_t count) {
    bool changed = false;
    for (std::int32_t i = 0; cells && i < count; ++i) {
        if (!(cells[i].flags & kCellCompiled)) continue;
        w.changed_cells.push_back(&cells[i]);
        changed = true;
    }
    return changed;
}

// Marks the decide and gamble steps of the sequence from `node` whose subtree changed (or
// all of them with `force`); returns whether anything in the sequence changed.
bool mark_step_changes(ChangeWalk& w, SequenceNode* node, bool force) {
    check_native_stack();
    bool changed = false;
    while (node) {
        switch (node->verb) {
        case kVerbPay:
        case kVerbReceive: {
            auto* payoff = reinterpret_cast<PayoffNode*>(node);
            changed |= collect_changed_cells(w, payoff->cells, w.attribute_count);
            node = node->next;
            break;
        }
        case kVerbUtility:
            changed |= collect_changed_cells(w, reinterpret_cast<PayoffNode*>(node)->cells, 2);
            node = node->next;
            break;
        case kVerbTolerance:
            changed |= collect_changed_cells(w, reinterpret_cast<PayoffNode*>(node)->cells, 1);
            node = node->next;
            break;
        case kVerbSet:
            node = node->next;
            break;
        case kVerbStop:
            return changed;
        case kVerbMaxDecision:
        case kVerbMinDecision:
        case kVerbChance: {
            auto* n = reinterpret_cast<EventNode*>(node);
            bool below = false;
            for (BranchGroup* g = n->first_group; g; g = g->next_group)
                below |= mark_step_changes(w, g->next, force);
            std::uint16_t flags = n->flags & ~kNodeCacheable;
            if (w.cacheable) flags |= kNodeCacheable;
            if (flags & kNodeNotRolledBack) {
                flags &= ~kNodeNotRolledBack;
                below = true;
            }
            if (below || force) {
                flags |= kNodeValueStale | kNodeProbabilitiesStale;
                if (flags & kNodeLotteryCache) {
                    auto* cache = static_cast<LotteryCache*>(n->influences);
                    std::memset(cache->data, 0xFF, static_cast<std::size_t>(cache->data_size));
                }
            }
            n->flags = flags;
            return changed || below;
        }
        case kVerbKnownOutcome:
            for (auto* g = reinterpret_cast<BranchGroup*>(node); g; g = g->next_group)
                changed |= mark_step_changes(w, g->next, force);
            return changed;
        default:
            fatal_internal_error(kInternalUnknownStep);
        }
    }
    return changed;
}

// Clears the compiled mark of the objective and constraint functions; true when one had it.
bool take_objective_marks(CompiledModel& model) {
    bool marked = false;
    for (ObjectiveCell* o = model.objectives; o; o = o->next) {
        marked |= (o->cell.flags & kCellCompiled) != 0;
        o->cell.flags &= ~kCellCompiled;
    }
    if (model.constraint) {
        marked |= (model.constraint->flags & kCellCompiled) != 0;
        model.constraint->flags &= ~kCellCompiled;
    }
    return marked;
}

// The run's marking of the steps to evaluate: everything when the caller forces it, when no
// results of an earlier run stand, in a simulation, after a change of the objective or
// constraint function, or when the run needs every endpoint (risk profiles, policy data under
// fast sequence evaluation, a store of policy data that is empty); otherwise only the steps
// whose subtree changed.
void mark_steps_of_run(RunContext& context, bool force, bool monte_carlo,
                       const AnalysisRequest& request) {
    CompiledModel& model = *context.compiled_model;
    const RollbackState& rb = context.rollback_state;
    const bool objective_changed = take_objective_marks(model);
    if (monte_carlo) {
        mark_changed_steps(context, true);
        return;
    }
    force = force || context.distribution_collector.results_present == 0 ||
            rb.flags.simulation_mode != 0 || objective_changed;
    const PolicyDataStore* store = context.policy_store_in_use;
    const bool policy_data = request.outputs.record_policy && request.outputs.policy_depth != 0;
    const bool store_empty = policy_data && (!store || store->used_size == 0);
    force = force || store_empty || context.distribution_intervals != 0 ||
            (policy_data && rb.flags.fast_sequence);
    mark_changed_steps(context, force);
}

// The run-status range of a rollback: its endpoints, or in a simulation its expected samples.
void start_progress(RunContext& context) {
    RollbackState& rb = context.rollback_state;
    if (!rb.output.show_progress) return;
    const double endpoints = std::floor(sequence_fields(*context.compiled_model).path_count);
    const double range = rb.flags.simulation_mode ? expected_sample_count(context)
                         : endpoints > kMaxProgress ? kMaxProgress
                                                    : endpoints;
    pump_state.theRunStatus.SetRange(range, 0.0);
    if (!rb.flags.portfolio_run) pump_state.pump_last_tick = pump_tick_count();
}

void finish_progress(const RunContext& context) {
    if (context.rollback_state.output.show_progress)
        pump_state.theRunStatus.SetPosition(pump_state.theRunStatus.range_maximum);
}

// The policy-data mode of a run: the tree levels whose policy data it records, 0 for none.
int policy_mode_of(const RunContext& context, const AnalysisRequest& request) {
    const AnalysisOutputs& out = request.outputs;
    if (!out.record_policy || out.policy_depth == 0) return 0;
    return out.policy_depth == kPolicyDepthOfModel ? context.rollback_state.policy.policy_depth
                                                   : out.policy_depth;
}

// Before a decision analysis that is not a subtree run: the policy data of the last run stays
// only when this run records it the same way, over steps that give the same tree, from the same
// kind of endpoints; otherwise the store is released with the policy windows that show it. The
// open policy windows of kept data drop what they show (the run records it again), except for
// a run on the application's default context.
void keep_or_release_policy_data(const CJovDoc* workspace, RunContext& context,
                                 const AnalysisRequest& request, bool replaying) {
    PolicyDataStore* store = context.policy_store_in_use;
    if (!store || context.rollback_state.flags.subtree_run) return;
    const CompiledModel& model = *context.compiled_model;
    const bool simulation = request.method == AnalysisMethod::kDiscreteSimulation ||
                            request.method == AnalysisMethod::kMonteCarlo;
    const bool cached_steps = request.method == AnalysisMethod::kFastSequence &&
                              context.distribution_intervals != 0 && model.cache_bytes > 0;
    const bool from_replay = (store->flags & kPolicyFlagFromReplay) != 0;
    if (store->recorded_depth != policy_mode_of(context, request) || store->used_size == 0 ||
        cached_steps || simulation || model.settings.halt_used || from_replay != replaying) {
        policy_store_release(*store, true, 0);
        return;
    }
    if (&context == application_run_context) return;
    const CJovInputDoc* main = workspace ? workspace->mainModel : nullptr;
    const RunOptions* options = context.run_options;
    OutputViews* v = main && main->workspace ? main->workspace->outputViews : nullptr;
    if (!v || !options) return;
    const auto tell = [v](CJovSubDoc* window) {
        if (window && v->HasFrame(*window)) v->SendCommand(*window, kPolicyWindowClosing);
    };
    if (options->policy_tree) tell(main->policy_tree_doc);
    if (options->policy_summary) tell(main->second_policy_tree_doc);
}

// After a decision analysis that is not a subtree run and left policy data, unless its policy
// outputs are suppressed: the value of information and control of every chance event, when the
// run options ask for it. The run status shows no progress of its own meanwhile.
void value_of_information_outputs(CJovDoc* workspace, RunContext& context,
                                  const AnalysisRequest& request) {
    const RunOptions* options = context.run_options;
    const PolicyDataStore* store = context.policy_store_in_use;
    if (!options || !options->value_of_information || context.rollback_state.flags.subtree_run ||
        request.outputs.policy_outputs_suppressed || !store || store->used_size == 0)
        return;
    CompiledModel& model = *context.compiled_model;
    if (!sequence_fields(model).chance_used) {
        show_warning(
            "Chance nodes are required for VOIC analysis.\r\n\r\nVOIC output will not be generated.");
        return;
    }
    RollbackState& rb = context.rollback_state;
    struct Kept {
        RunContext& context;
        std::int32_t show_progress;
        std::int32_t depth;
        ~Kept() {
            context.rollback_state.output.show_progress = show_progress;
            context.depth = depth;
        }
    } kept{context, rb.output.show_progress, context.depth};
    rb.output.show_progress = 0;
    run_value_of_information(context, {.method = request.method, .workspace = workspace});
    // Data kept only for the calculation belongs to no policy window.
    if (!options->policy_tree && !options->policy_summary &&
        context.policy_store_in_use == &context.own_policy_store)
        context.own_policy_store.attached_result = nullptr;
}

// Spans the reporting of a complete run: the run counts as in progress until it is reported,
// and a reporting that fails leaves the context as a failed run does.
class ReportGuard {
public:
    explicit ReportGuard(RunContext& context) : context_(context) {
        context.rollback_state.flags.run_in_progress = 1;
    }
    ~ReportGuard() {
        if (!completed_) discard_analysis_results(context_);
        context_.rollback_state.flags.run_in_progress = 0;
    }
    void complete() { completed_ = true; }
    ReportGuard(const ReportGuard&) = delete;
    ReportGuard& operator=(const ReportGuard&) = delete;

private:
    RunContext& context_;
    bool completed_ = false;
};

// The store notes the levels of the policy data the run recorded, which its save walk follows,
// and whether they came from replayed endpoints; data just recorded is not converted to certain
// equivalents. A value-of-information sub-run leaves the data of the analysis it borrowed the
// store from.
void note_recorded_policy_data(RunContext& context, const AnalysisResult& result,
                               bool replaying) {
    const RollbackState& rb = context.rollback_state;
    if (PolicyDataStore* store = result.policy; store && !rb.policy.keep_policy_data) {
        store->recorded_depth = rb.policy.policy_depth;
        store->flags = replaying ? kPolicyFlagFromReplay : 0u;
    }
}

// Reports a complete run from its result. A driver's run reports nothing but the profile of
// its Monte Carlo samples for the event tornado, which reads it. Otherwise the summary goes to
// the session log, and to a box when the run makes no other output (policy windows, value
// correlations, the value of information, risk profiles), then the risk profiles and the chart
// of the value correlations (`correlations`, the run's).
void report_analysis(CJovDoc* workspace, RunContext& context, const AnalysisResult& result,
                     bool driver_mode, bool monte_carlo, CorrelationState& correlations) {
    const RunOptions* options = context.run_options;
    const RollbackState& rb = context.rollback_state;
    if (driver_mode) {
        if (monte_carlo && rb.flags.event_tornado && options && options->all_samples)
            create_risk_profiles(workspace, context, result);
        return;
    }
    const bool policy = options && (options->policy_tree || options->policy_summary);
    const bool other_output = policy || (options && options->value_correlations) ||
                              (!monte_carlo && options && options->value_of_information);
    const bool result_box = !other_output && context.distribution_intervals == 0 && !rb.flags.subtree_run;
    const std::string summary =
        write_summary(workspace, context, result.expected_value, result.certain_equivalent, "\r\n", nullptr);
    if (result_box) message_box(summary, MB_ICONINFORMATION);
    create_risk_profiles(workspace, context, result);
    if (rb.profile.correlations) {
        create_correlation_chart(workspace, correlations, context);
        end_correlations(correlations, context);
    }
}

AnalysisResult drive(CJovDoc* workspace, RunContext& context, AnalysisRequest request,
                     Driver driver, bool force, const EndpointDisplay& display) {
    CompiledModel& model = *context.compiled_model;
    const bool driver_mode = request.quiet;
    const bool monte_carlo = driver == Driver::kMonteCarlo;
    if (!model.main_sequence) {
        if (!host().can_edit_get_pay()) raise_error_text(kNoSequenceText);
        if (!host().edit_get_pay(context)) raise_error_text(nullptr);
    }
    if (monte_carlo) {
        request.method = AnalysisMethod::kMonteCarlo;
        if (RunOptions* o = context.run_options) {
            o->distributed_sampling = 0;
            o->pure_monte_carlo = 1;
            o->sample_branch_randomly = 1;
        }
        // A simulation keeps no policy data of an earlier run.
        if (context.policy_store_in_use)
            policy_store_release(*context.policy_store_in_use, true, 0);
        // Its samples may go to workers in chunks, each compiling the program.
        if (request.worker_program.empty()) {
            WorkerProgram program = program_for_sample_chunks(context);
            request.worker_program = std::move(program.text);
            request.worker_program_name = std::move(program.name);
        }
    }

    DriverGuard guard(context);
    // The sums of value correlations live for this run only, whichever way it ends.
    struct CorrelationRun {
        RunContext& context;
        CorrelationState state;
        ~CorrelationRun() {
            if (state.context == &context) end_correlations(state, context);
        }
    } correlation_run{context, {}};
    if (context.rollback_state.profile.correlations) begin_correlations(correlation_run.state, context);
    if (!driver_mode && workspace && workspace->mainModel)
        delete_run_profiles(*workspace, workspace->mainModel->key);

    EndpointDatabase& db = context.endpoint_database;
    const bool recording = (db.flags & kEndpointsRecording) != 0;
    const bool replaying = (db.flags & kEndpointsPlayingBack) != 0;
    if (!monte_carlo) keep_or_release_policy_data(workspace, context, request, replaying);
    if (recording) db.BuildEventIndex();

    const AnalysisMethod method = request.method;
    request.steps = {};
    const AnalysisRequest& marked = request;
    request.steps.mark_steps = [&context, force, monte_carlo, &marked] {
        mark_steps_of_run(context, force, monte_carlo, marked);
    };
    const bool logged = !driver_mode || monte_carlo;
    // A driver's runs roll back without progress of their own: the driver keeps the range of
    // all its runs in the run status.
    request.steps.rollback_starting = [&context, method, logged, driver_mode] {
        if (logged) log_analyzing(context, method);
        if (!driver_mode) start_progress(context);
    };
    request.steps.rollback_finished = [&context, logged, driver_mode](double elapsed) {
        if (!driver_mode) finish_progress(context);
        if (logged) log_complete(context, elapsed);
    };
    AnalysisResult result = run_analysis_request(context, request);
    rethrow_analysis_error(result);
    {
        ReportGuard reporting(context);
        finish_recording(context, recording);
        // The complete set is shown before the run's summary and outputs.
        if (recording) display_recorded_endpoints(workspace, context, display);
        note_recorded_policy_data(context, result, replaying);
        report_analysis(workspace, context, result, driver_mode, monte_carlo, correlation_run.state);
        reporting.complete();
    }
    // The risk profiles filed in the workspace took the collector's records with them.
    const DistributionCollector& collector = context.distribution_collector;
    if (!collector.base_record && !collector.sample_probabilities) result.profile = nullptr;
    if (!driver_mode && !monte_carlo) value_of_information_outputs(workspace, context, request);
    guard.complete();
    return result;
}

// The first decide or gamble step of a sequence, passing over the steps that only continue.
const EventNode* first_branching_step(const SequenceNode* node) {
    while (node) {
        switch (node->verb) {
        case kVerbMaxDecision:
        case kVerbMinDecision:
        case kVerbChance:
            return reinterpret_cast<const EventNode*>(node);
        case kVerbPay:
        case kVerbReceive:
        case kVerbSet:
        case kVerbUtility:
        case kVerbTolerance:
            node = node->next;
            break;
        default:
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

void log_analyzing(RunContext& context, AnalysisMethod method) {
    std::string text = analysis_method_name(method);
    if (context.endpoint_database.flags & kEndpointsPlayingBack) text += ", playing endpoints";
    if (method == AnalysisMethod::kDiscreteSimulation || method == AnalysisMethod::kMonteCarlo)
        rollback_append_sample_counts(context.rollback_state, text);
    session_log_line("\r\n", "Analyzing ... ", text.c_str());
}

AnalysisResult run_analysis(CJovDoc* workspace, RunContext& context, AnalysisRequest request,
                            bool force, const EndpointDisplay& display) {
    return raising_memory_errors([&] {
        return drive(workspace, context, std::move(request), Driver::kAnalysis, force, display);
    });
}

AnalysisResult run_decision_analysis(CJovDoc* workspace, RunContext& context,
                                     AnalysisRequest request, const EndpointDisplay& display) {
    request.outputs.policy_outputs_suppressed = false;
    return run_analysis(workspace, context, std::move(request), false, display);
}

AnalysisResult run_analysis_quiet(CJovDoc* workspace, RunContext& context, AnalysisRequest request) {
    return raising_memory_errors([&] {
        return drive(workspace, context, std::move(request), Driver::kMonteCarlo, true, {});
    });
}

AnalysisResult run_simulation(CJovDoc* workspace, RunContext& context, AnalysisRequest request) {
    request.outputs.policy_outputs_suppressed = false;
    return run_analysis_quiet(workspace, context, std::move(request));
}

std::int32_t expected_sample_count(RunContext& context) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    const RunOptions* options = context.run_options;
    const CompiledModel* model = context.compiled_model;
    std::int64_t count = options ? options->samples_initial : 0;
    if (count < 0) count = 0;
    if (!model) return static_cast<std::int32_t>(count);
    const EventNode* first = first_branching_step(model->main_sequence);
    const Event* first_event = first ? first->event : nullptr;
    const std::int64_t restart = options ? options->samples_restart : 0;
    // Each factor is below 2^31 and the count is held at kMax, so no product overflows.
    const auto times = [&](std::int64_t factor) {
        if (factor < 0) factor = 0;
        count = count * factor;
        if (count > kMax) count = kMax;
    };
    for (const Event* e = model->event_list; e; e = e->next) {
        if (e->kind != kEventDecision) continue;
        times(e->state_count);
        if (first && e != first_event) times(restart);
    }
    return static_cast<std::int32_t>(count);
}

void mark_changed_steps(RunContext& context, bool force) {
    CompiledModel& model = *context.compiled_model;
    const RollbackState& rb = context.rollback_state;
    ChangeWalk w;
    w.attribute_count = sequence_fields(model).attribute_count;
    w.cacheable = subtree_results_reusable(rb);
    mark_step_changes(w, model.main_sequence, force);
    mark_results_not_found(context.rollback_state, force);
    for (ValueCell* cell : w.changed_cells) cell->flags &= ~kCellCompiled;
}

void clear_tree_node_state_marks(CompiledModel& model) {
    for (EventNode* node = model.sequence.event_nodes; node; node = node->next_in_model)
        node->flags = static_cast<std::uint16_t>(node->flags & ~kNodeFixed);
}

}  // namespace jov
