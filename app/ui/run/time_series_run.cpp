// Time Series Percentiles: the main model is run once with one risk profile per attribute (one
// attribute per period), and the percentiles of each period's profile become the lines of a
// new percentile chart, one line per percentile over the chosen periods.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/run/time_series_run.h"

#include "app/ui/run/analysis_setup.h"
#include "app/ui/run/time_series_fractiles.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "framework/shell.h"
#include "lang/compiled_model.h"
#include "results/distribution_document.h"
#include "runs/prepare.h"
#include "runs/time_series_percentiles.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// However the run ends: a set of endpoints taken over for the replay is dropped, the model's
// recorded set is no longer kept on a clear, and the session is left without a run.
void end_time_series_run(DesktopSession& session, CJovDoc& workspace) {
    if (workspace.mainModel != nullptr) {
        EndpointDatabase& replayed = workspace.mainModel->run_contexts[1].endpoint_database;
        if (replayed.flags & kEndpointsComplete) replayed.Clear();
        workspace.mainModel->run_contexts[0].endpoint_database.flags &= ~kEndpointsKeepOnClear;
    }
    session.SetRun(nullptr);
}

}  // namespace

void run_time_series_percentiles(const RunCommandEnv& env, TimeSeriesLevels& last) {
    CJovDoc* workspace = env.session.Workspace();
    if (workspace == nullptr || env.shell.Window() == nullptr) return;
    CDistribDoc* chart = nullptr;
    try {
        // A compile that holds fewer than two attributes is made again (the model may have
        // gained attributes since); the model's recorded endpoints are offered for the run.
        const bool recompile = workspace->mainModel == nullptr ||
                               time_series_attribute_count(workspace->mainModel->compiled_model) < 2;
        if (!prepare_set_up_run(env, kSecondRunContext, recompile, kReplayOffer) || env.session.Run() == nullptr ||
            env.session.Run()->compiled_model == nullptr || workspace->mainModel == nullptr) {
            end_time_series_run(env.session, *workspace);
            return;
        }
        RunContext& context = *env.session.Run();
        CompiledModel& compiled = *context.compiled_model;
        CJovInputDoc& model = *workspace->mainModel;
        const int attributes = time_series_attribute_count(compiled);
        if (compiled.main_sequence != nullptr && attributes < 2) {
            show_warning(kTimeSeriesOneAttribute);
            end_time_series_run(env.session, *workspace);
            return;
        }
        // The split by the initial decision's alternatives is offered when the main sequence
        // starts with a decision of at most 32 alternatives.
        RollbackState& rollback = context.rollback_state;
        SequenceNode* const kept_node = rollback.profile.node_of_interest;
        const std::int32_t kept_alternatives = rollback.profile.profiled_alternatives;
        const int alternative_count =
            find_first_sequence_event(context) ? rollback.profile.profiled_alternatives : 0;
        rollback.profile.node_of_interest = kept_node;
        rollback.profile.profiled_alternatives = kept_alternatives;
        CTimeSeriesFractilesDlg dialog(env.session, &context, env.shell.Window());
        dialog.document = &model;
        dialog.period_count = attributes;
        dialog.from = 0;
        dialog.to = attributes - 1;
        dialog.percentiles = last.levels;
        dialog.percentiles.push_back(kPercentileEnd);
        dialog.percentile_kinds = last.kinds;
        dialog.percentile_kinds.resize(dialog.percentiles.size(), kPercentilePoint);
        dialog.alternative_count = alternative_count;
        dialog.monte_carlo = compiled.settings.requires_monte_carlo != 0;
        dialog.from_endpoints = (context.endpoint_database.flags & kEndpointsPlayingBack) != 0;
        env.shell.Window()->raise();
        if (dialog.exec() != QDialog::Accepted) {
            end_time_series_run(env.session, *workspace);
            return;
        }
        // The percentiles in ascending order with their kinds, without the end entry.
        std::vector<std::pair<double, int>> chosen;
        for (std::size_t i = 0; i + 1 < dialog.percentiles.size(); ++i)
            chosen.push_back({dialog.percentiles[i],
                              i < dialog.percentile_kinds.size() ? dialog.percentile_kinds[i] : kPercentilePoint});
        std::sort(chosen.begin(), chosen.end());
        std::vector<double> levels;
        last.kinds.clear();
        for (const std::pair<double, int>& c : chosen) {
            levels.push_back(c.first);
            last.kinds.push_back(c.second);
        }
        last.levels = levels;
        const int from = std::max(0, dialog.from);
        const int to = std::max(from, dialog.to);

        TimeSeriesRequest request;
        request.first_attribute = from + 1;
        request.period_count = to - from + 1;
        request.first_position = dialog.first_time_period + from;
        request.levels = levels;
        request.kinds = last.kinds;
        request.per_alternative = dialog.initial_alternatives != 0 && alternative_count > 0;
        request.ev_ce_only = dialog.show_ev_ce_only != 0;
        const std::vector<CDistribDoc*> charts = run_time_series_charts(
            context, *workspace, model, request, [&](const std::function<void()>& run) {
                env.host.RunWithStatus(run, "Time Series Percentiles", "Analyzing ... ", &context);
            });
        // The certain-equivalent chart comes forward last, over the expected-value chart.
        if (charts.size() > 1) {
            env.shell.WorkspaceChanged();
            env.shell.ActivateDocument(charts.front());
        }
        chart = charts.empty() ? nullptr : charts.back();
    } catch (const JovError&) {
        chart = nullptr;  // the run has reported it; no chart comes forward
    }
    end_time_series_run(env.session, *workspace);
    env.shell.WorkspaceChanged();
    if (chart != nullptr) env.shell.ActivateDocument(chart);
    env.shell.UpdateCommands();
}

}  // namespace jov
