#include "runs/run_driver.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "engine/collector.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "lang/run_context.h"
#include "lang/user_library.h"
#include "runs/risk_profile.h"
#include "workspace/workspace.h"

namespace jov {

RunDriverServices run_driver_services;

namespace {

// The mode word handed to the libraries' BEGIN_ANALYSIS.
int library_mode_bits(const RollbackState& rb, const RunOptions* options) {
    if (!rb.simulation_mode) return rb.fast_sequence ? 2 : 1;
    int bits = 4;
    if (options) {
        if (options->pure_monte_carlo) bits |= 0x10;
        if (options->distributed_sampling) bits |= 0x20;
        if (!options->sample_branch_randomly) bits |= 0x40;
    }
    return bits;
}

// Releases the policy store in use (a run without policy data keeps none).
void release_policy_store(RunContext& context) {
    if (context.policy_store_in_use) policy_store_release(*context.policy_store_in_use, true, 0);
}

}  // namespace

const char* evaluation_method_name(const RunContext& context) {
    const RollbackState& rb = context.rollback_state;
    if (rb.simulation_mode == 2) return "Monte Carlo simulation";
    if (rb.simulation_mode == 1) return "Discrete tree simulation";
    return rb.fast_sequence ? "Fast sequence evaluation" : "Full tree enumeration";
}

void run_analysis(RunContext& context, int force) {
    RollbackState& rb = context.rollback_state;
    DistributionCollector& collector = context.distribution_collector;
    CompiledModel& model = *context.compiled_model;
    RunOptions* options = context.run_options;
    const bool driver_mode = rb.no_outputs != 0;
    try {
        if (!model.main_sequence) {
            if (!run_driver_services.edit_get_pay) raise_error_text(kNoSequenceText);
            if (!run_driver_services.edit_get_pay(context)) raise_error_text(nullptr);
        }

        if (context.distribution_intervals != 0) {
            collector_begin(collector);
            context.endpoint_hook_on = 1;
        } else {
            collector.per_attribute_rows = 0;
            collector.per_objective_rows = 0;
            context.endpoint_hook_on = 0;
        }

        rb.run_in_progress = 1;
        context.depth = 1;

        if (!driver_mode && theWorkspaceDoc && theWorkspaceDoc->mainModel)
            theWorkspaceDoc->DeleteModelResults(theWorkspaceDoc->mainModel->key);

        if (rb.policy_depth == 0 && !(context.endpoint_database.flags & kEndpointsPlayingBack))
            release_policy_store(context);

        rollback_allocate_arrays(rb);

        // Every step is marked for evaluation: the results of an earlier run are not reused.
        (void)force;
        prepare_rollback_nodes(rb);

        begin_analysis_user_libraries(driver_mode ? 1 : 0, rb.event_tornado,
                                      library_mode_bits(rb, options),
                                      options ? options->samples_initial : 0,
                                      options ? options->samples_restart : 0);
        context.ResetEvents();
        context.ClearSymbolFlags();
        collector.results_present = 0;

        if (!driver_mode) {
            std::string method = evaluation_method_name(context);
            if (context.endpoint_database.flags & kEndpointsPlayingBack) method += ", playing endpoints";
            if (rb.simulation_mode == 1) rollback_append_sample_counts(rb, method);
            session_log_line("\r\n", "Analyzing ... ", method.c_str());
        }

        const auto start = std::chrono::steady_clock::now();
        roll_back_tree(rb);
        const auto elapsed = std::chrono::steady_clock::now() - start;

        if (!driver_mode && rb.log_completion) {
            session_log_line(nullptr, "Complete", nullptr);
            const double seconds =
                plain_log_mode ? 0.0 : std::chrono::duration<double>(elapsed).count();
            char line[64];
            std::snprintf(line, sizeof line, "Elapsed time: %.3lfs\r\n", seconds);
            session_log_write(line);
        }

        context.ResetEvents();
        context.ClearSymbolFlags();
        end_analysis_user_libraries();

        context.endpoint_database.flags &= ~kEndpointsPlayingBack;
        collector.results_present = 1;
        context.endpoint_hook_on = 0;

        if (!driver_mode) {
            const bool other_output = options && (options->policy_tree || options->policy_summary ||
                                                  options->value_of_information ||
                                                  options->value_correlations);
            const bool result_box = !other_output && context.distribution_intervals == 0;
            const std::string summary = write_summary(context, "\r\n", nullptr);
            if (result_box) message_box(summary, MB_ICONINFORMATION);
            create_risk_profiles(context);
            rollback_free_arrays(rb);
        }
        rb.node_of_interest = nullptr;
        rb.run_in_progress = 0;
    } catch (const JovError&) {
        context.endpoint_hook_on = 0;
        context.ResetEvents();
        context.ReleaseResults(true, true);
        rb.node_of_interest = nullptr;
        // A failed run is no longer running: the evaluator must not see it as one.
        rb.run_in_progress = 0;
        throw;
    }
}

void run_decision_analysis(RunContext& context) {
    context.rollback_state.skip_outputs = 0;
    run_analysis(context, 0);
}

}  // namespace jov
