#include "runs/run_driver.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/util.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "runs/risk_profile.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

enum class Driver { kAnalysis, kMonteCarlo };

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
        context_.rollback_state.run_in_progress = 0;
        context_.rollback_state.running = 0;
    }
    void complete() { completed_ = true; }
    DriverGuard(const DriverGuard&) = delete;
    DriverGuard& operator=(const DriverGuard&) = delete;

private:
    RunContext& context_;
    bool completed_ = false;
};

void log_analyzing(RunContext& context, AnalysisMethod method) {
    std::string text = analysis_method_name(method);
    if (context.endpoint_database.flags & kEndpointsPlayingBack) text += ", playing endpoints";
    if (method == AnalysisMethod::kDiscreteSimulation || method == AnalysisMethod::kMonteCarlo)
        rollback_append_sample_counts(context.rollback_state, text);
    session_log_line("\r\n", "Analyzing ... ", text.c_str());
}

void log_complete(RunContext& context, double elapsed) {
    if (!context.rollback_state.log_completion) return;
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

AnalysisResult drive(RunContext& context, AnalysisRequest request, Driver driver) {
    CompiledModel& model = *context.compiled_model;
    const RunOptions* options = context.run_options;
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
    }

    DriverGuard guard(context);
    if (!driver_mode && theWorkspaceDoc && theWorkspaceDoc->mainModel)
        theWorkspaceDoc->DeleteModelResults(theWorkspaceDoc->mainModel->key);

    EndpointDatabase& db = context.endpoint_database;
    const bool recording = (db.flags & kEndpointsRecording) != 0;
    if (recording) db.BuildEventIndex();

    const AnalysisMethod method = request.method;
    request.steps = {};
    if (!driver_mode || monte_carlo) {
        request.steps.rollback_starting = [&context, method] { log_analyzing(context, method); };
        request.steps.rollback_finished = [&context](double elapsed) {
            log_complete(context, elapsed);
        };
    }
    request.steps.results_ready = [&context, options, driver_mode, monte_carlo,
                                   recording](RunContext& run) {
        finish_recording(context, recording);
        if (driver_mode) return;
        const bool policy = options && (options->policy_tree || options->policy_summary);
        const bool other_output =
            policy || (options && options->value_correlations) ||
            (!monte_carlo && options && options->value_of_information);
        const bool result_box = !other_output && run.distribution_intervals == 0;
        const std::string summary = write_summary(run, "\r\n", nullptr);
        if (result_box) message_box(summary, MB_ICONINFORMATION);
        create_risk_profiles(run);
    };

    AnalysisResult result = run_analysis_request(context, request);
    rethrow_analysis_error(result);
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

AnalysisResult run_analysis(RunContext& context, AnalysisRequest request) {
    return drive(context, std::move(request), Driver::kAnalysis);
}

AnalysisResult run_decision_analysis(RunContext& context, AnalysisRequest request) {
    request.outputs.policy_outputs_suppressed = false;
    return run_analysis(context, std::move(request));
}

AnalysisResult run_analysis_quiet(RunContext& context, AnalysisRequest request) {
    return drive(context, std::move(request), Driver::kMonteCarlo);
}

AnalysisResult run_simulation(RunContext& context, AnalysisRequest request) {
    request.outputs.policy_outputs_suppressed = false;
    return run_analysis_quiet(context, std::move(request));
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

void clear_tree_node_state_marks(CompiledModel& model) {
    for (EventNode* node = model.sequence.event_nodes; node; node = node->next_in_model)
        node->flags = static_cast<std::uint16_t>(node->flags & ~kNodeFixed);
}

}  // namespace jov
