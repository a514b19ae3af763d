#include "engine/analysis.h"

#include <chrono>

#include "core/pump.h"
#include "engine/collector.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/sample_chunks.h"
#include "engine/user_library.h"

namespace jov {

namespace {

// The rollback state's method flags for a method.
void set_method_flags(RollbackState& rb, AnalysisMethod method) {
    rb.flags.fast_sequence = method == AnalysisMethod::kFastSequence ? 1 : 0;
    rb.flags.simulation_mode = method == AnalysisMethod::kMonteCarlo           ? 2
                         : method == AnalysisMethod::kDiscreteSimulation ? 1
                                                                         : 0;
}

// The run's settings of the request, in the rollback state the walk reads.
void apply_request(RollbackState& rb, const AnalysisRequest& request) {
    const AnalysisOutputs& out = request.outputs;
    set_method_flags(rb, request.method);
    rb.policy.record_policy = out.record_policy ? 1 : 0;
    if (out.policy_depth != kPolicyDepthOfModel) rb.policy.policy_depth = out.policy_depth;
    rb.output.skip_outputs = out.policy_outputs_suppressed ? 1 : 0;
    rb.output.tree_display_levels = out.tree_display_levels;
    rb.output.show_progress = out.show_progress ? 1 : 0;
}

// The mode word handed to the libraries' BEGIN_ANALYSIS.
int library_mode_bits(AnalysisMethod method, const RunOptions* options) {
    switch (method) {
    case AnalysisMethod::kFullEnumeration:
        return 1;
    case AnalysisMethod::kFastSequence:
        return 2;
    case AnalysisMethod::kDiscreteSimulation:
    case AnalysisMethod::kMonteCarlo:
        break;
    }
    int bits = 4;
    if (options) {
        if (options->pure_monte_carlo) bits |= 0x10;
        if (options->distributed_sampling) bits |= 0x20;
        if (!options->sample_branch_randomly) bits |= 0x40;
    }
    return bits;
}

// Sets the not-rolled-back mark on every decide and gamble step of the model. The marks of the
// run's own preparation go: a later run that marks only the changed steps keeps every result.
void mark_nodes_not_rolled_back(CompiledModel& model) {
    for (EventNode* n = sequence_fields(model).event_nodes; n; n = n->next_in_model)
        n->flags = static_cast<std::uint16_t>((n->flags | kNodeNotRolledBack) &
                                              ~kNodeResultNotFound);
}

// Releases the policy store in use (a run without policy data keeps none).
void release_policy_store(RunContext& context) {
    if (context.policy_store_in_use) policy_store_release(*context.policy_store_in_use, true, 0);
}

// Spans a run: on every way out the run is no longer in progress and has no node of interest.
// A run that did not complete is put back by discard_analysis_results.
class RunGuard {
public:
    RunGuard(RunContext& context, bool own_marks) : context_(context), own_marks_(own_marks) {}
    ~RunGuard() {
        RollbackState& rb = context_.rollback_state;
        if (!completed_)
            discard_analysis_results(context_);
        else if (!own_marks_ && context_.compiled_model)
            // A run that marked every step (a driver's run with changed inputs) leaves its
            // subtree results to be evaluated again by a run that marks only changed steps.
            mark_nodes_not_rolled_back(*context_.compiled_model);
        rb.profile.node_of_interest = nullptr;
        rb.flags.run_in_progress = 0;
    }
    void complete() { completed_ = true; }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    RunContext& context_;
    const bool own_marks_;
    bool completed_ = false;
};

AnalysisResult analyze(RunContext& context, const AnalysisRequest& request) {
    RollbackState& rb = context.rollback_state;
    DistributionCollector& collector = context.distribution_collector;
    const RunOptions* options = context.run_options;
    const AnalysisSteps& steps = request.steps;
    AnalysisResult result;

    apply_request(rb, request);
    RunGuard guard(context, static_cast<bool>(steps.mark_steps));

    const bool collect = request.outputs.risk_profile && context.distribution_intervals != 0;
    const bool samples = request.outputs.risk_profile && request.outputs.all_samples &&
                         context.distribution_intervals == 0 &&
                         request.method == AnalysisMethod::kMonteCarlo;
    if (collect) {
        collector_begin(collector);
        context.endpoint_hook_on = 1;
    } else if (samples) {
        collector_alloc_samples(collector);
        context.endpoint_hook_on = 1;
    } else {
        collector.per_attribute_rows = 0;
        collector.per_objective_rows = 0;
        context.endpoint_hook_on = 0;
    }

    rb.flags.run_in_progress = 1;
    context.depth = 1;

    // A value-of-information re-run leaves the analysis's policy data alone.
    if (rb.policy.policy_depth == 0 && !rb.information.information_mode &&
        !(context.endpoint_database.flags & kEndpointsPlayingBack))
        release_policy_store(context);

    rollback_allocate_arrays(rb);
    if (steps.mark_steps)
        steps.mark_steps();
    else
        // Every step is marked for evaluation: the results of an earlier run are not reused.
        prepare_rollback_nodes(rb);

    begin_analysis_user_libraries(
        request.quiet ? 1 : 0, rb.flags.event_tornado, library_mode_bits(request.method, options),
        options ? options->samples_initial : 0, options ? options->samples_restart : 0);
    context.ResetEvents();
    context.ClearSymbolFlags();
    collector.results_present = 0;

    if (steps.rollback_starting) steps.rollback_starting();
    const auto start = std::chrono::steady_clock::now();
    if (!roll_back_sample_chunks(rb, request)) roll_back_tree(rb);
    result.elapsed_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (steps.rollback_finished) steps.rollback_finished(result.elapsed_seconds);

    context.ResetEvents();
    context.ClearSymbolFlags();
    end_analysis_user_libraries();

    context.endpoint_database.flags &= ~kEndpointsPlayingBack;
    collector.results_present = 1;
    context.endpoint_hook_on = 0;

    result.expected_value = context.expected_value;
    result.certain_equivalent = context.certain_equivalent;
    if ((collect && collector.base_record) || (samples && collector.sample_probabilities))
        result.profile = &collector;
    result.profiled_decision = rb.profile.node_of_interest;
    result.profiled_alternatives = rb.profile.node_of_interest ? rb.profile.profiled_alternatives : 0;
    const AlternativeCapture& capture = rollback_globals().alternative_capture;
    for (int k = 0; rb.profile.node_of_interest && k < capture.count; ++k)
        result.alternatives.push_back({captured_alternative_record(context, k, false),
                                       captured_alternative_record(context, k, true),
                                       capture.expected_values[k], capture.certain_equivalents[k]});
    if (rb.policy.record_policy && context.policy_store_in_use)
        result.policy = context.policy_store_in_use;
    // A driver reads the run's attribute and objective arrays after the run.
    if (!request.quiet) rollback_free_arrays(rb);
    result.status = AnalysisStatus::kComplete;
    guard.complete();
    return result;
}

}  // namespace

const char* analysis_method_name(AnalysisMethod method) {
    switch (method) {
    case AnalysisMethod::kFastSequence:
        return "Fast sequence evaluation";
    case AnalysisMethod::kDiscreteSimulation:
        return "Discrete tree simulation";
    case AnalysisMethod::kMonteCarlo:
        return "Monte Carlo simulation";
    case AnalysisMethod::kFullEnumeration:
        break;
    }
    return "Full tree enumeration";
}

AnalysisResult run_analysis_request(RunContext& context, const AnalysisRequest& request) {
    // The error path and the collector's hooks work on the context being run.
    RunBinding binding(context);
    try {
        return analyze(context, request);
    } catch (...) {
        // The guards have put the context back; the error has been shown and logged.
        AnalysisResult result;
        result.status =
            pump_state.cancel_requested ? AnalysisStatus::kCancelled : AnalysisStatus::kFailed;
        result.error = std::current_exception();
        return result;
    }
}

void rethrow_analysis_error(const AnalysisResult& result) {
    if (result.error) std::rethrow_exception(result.error);
}

void discard_analysis_results(RunContext& context) {
    // Subtree results of a run that did not end are not reused by a run that marks only the
    // changed steps.
    if (context.compiled_model) mark_nodes_not_rolled_back(*context.compiled_model);
    context.endpoint_hook_on = 0;
    context.endpoint_database.flags &= ~kEndpointsPlayingBack;
    context.ResetEvents();
    context.ReleaseResults(true, true);
    collector_free(context.distribution_collector);
}

}  // namespace jov
