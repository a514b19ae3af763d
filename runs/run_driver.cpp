#include "runs/run_driver.h"

#include <cstdio>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "runs/risk_profile.h"
#include "workspace/workspace.h"

namespace jov {

AnalysisResult run_analysis(RunContext& context, AnalysisRequest request) {
    CompiledModel& model = *context.compiled_model;
    const RunOptions* options = context.run_options;
    const bool driver_mode = request.quiet;
    if (!model.main_sequence) {
        if (!host().can_edit_get_pay()) raise_error_text(kNoSequenceText);
        if (!host().edit_get_pay(context)) raise_error_text(nullptr);
    }

    if (!driver_mode && theWorkspaceDoc && theWorkspaceDoc->mainModel)
        theWorkspaceDoc->DeleteModelResults(theWorkspaceDoc->mainModel->key);

    request.steps = {};
    if (!driver_mode) {
        request.steps.rollback_starting = [&context, &request] {
            std::string method = analysis_method_name(request.method);
            if (context.endpoint_database.flags & kEndpointsPlayingBack)
                method += ", playing endpoints";
            if (request.method == AnalysisMethod::kDiscreteSimulation)
                rollback_append_sample_counts(context.rollback_state, method);
            session_log_line("\r\n", "Analyzing ... ", method.c_str());
        };
        request.steps.rollback_finished = [&context](double elapsed) {
            if (!context.rollback_state.log_completion) return;
            session_log_line(nullptr, "Complete", nullptr);
            const double seconds = log_state.plain_log_mode ? 0.0 : elapsed;
            char line[64];
            std::snprintf(line, sizeof line, "Elapsed time: %.3lfs\r\n", seconds);
            session_log_write(line);
        };
        request.steps.results_ready = [options](RunContext& run) {
            const bool other_output =
                options && (options->policy_tree || options->policy_summary ||
                            options->value_of_information || options->value_correlations);
            const bool result_box = !other_output && run.distribution_intervals == 0;
            const std::string summary = write_summary(run, "\r\n", nullptr);
            if (result_box) message_box(summary, MB_ICONINFORMATION);
            create_risk_profiles(run);
        };
    }

    AnalysisResult result = run_analysis_request(context, request);
    rethrow_analysis_error(result);
    return result;
}

AnalysisResult run_decision_analysis(RunContext& context, AnalysisRequest request) {
    request.outputs.policy_outputs_suppressed = false;
    return run_analysis(context, std::move(request));
}

}  // namespace jov
