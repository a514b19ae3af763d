// Time Series Percentiles: the main model is run once with one risk profile per attribute (one
// attribute per period), and the percentiles of each period's profile become the lines of a
// new percentile chart, one line per percentile over the chosen periods.
#include <algorithm>
#include <cmath>
#include <memory>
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
#include "runs/portfolio_run.h"
#include "runs/prepare.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr char kOneAttribute[] =
    "Cannot run Time Series Percentiles because there is only one attribute. To use Time Series Percentiles, you must define an attribute for each time period.";

int compiled_attribute_count(const CompiledModel& model) {
    return model.settings.attribute_offset_bytes / 8 + 1;
}

// "90th Percentile": the level's whole percent, cut (0.999 is the 99th), with its ordinal. The
// level is a fraction the user typed as a whole percent, so the cut allows for the rounding of
// percent / 100 (0.57 times 100 is a hair below 57).
std::string percentile_name(double level) {
    const int p = static_cast<int>(std::floor(level * 100.0 + 1e-9));
    const int last = p % 10;
    const char* suffix = "th";
    if (!(last == 0 || last > 3 || (p >= 10 && p <= 20))) suffix = last == 1 ? "st" : last == 2 ? "nd" : "rd";
    return std::to_string(p) + suffix + " Percentile";
}

// A band's two members are named once as one range on the higher member, which the band
// shows: "10th - 90th Percentile", each end cut before " Percentile" and without blanks.
std::string band_end(const std::string& name) {
    std::string end = name.substr(0, name.find(" Percentile"));
    end.erase(std::remove(end.begin(), end.end(), ' '), end.end());
    return end;
}

// The percentile lines of the periods' expected-value profiles, or of their certain-equivalent
// profiles (the profiles of the policy chosen by the utility function).
std::vector<std::vector<std::uint8_t>> time_series_percentile_blocks(
    const std::vector<PortfolioProfilePair>& period_profiles, const std::vector<double>& levels,
    int first_position, bool certain_equivalent) {
    std::vector<const std::vector<std::uint8_t>*> profiles;
    for (const PortfolioProfilePair& pair : period_profiles)
        profiles.push_back(certain_equivalent ? &pair.certain_equivalent : &pair.expected_value);
    return compute_fractiles(profiles, levels, first_position);
}

// The manual axis limits start from the range of the lines shown.
void take_data_range_as_scale(CDistribDoc& chart) {
    chart.CalcDataRange(nullptr, nullptr);
    for (int i = 0; i < 2; ++i) {
        chart.x_scale[i] = chart.x_data_range[i];
        chart.y_scale[i] = chart.y_data_range[i];
    }
}

// "Show EV/CE only" leaves the last line of each group.
void show_last_lines_only(CDistribDoc& chart, std::size_t series, std::size_t per_group) {
    chart.display_flags16 &= static_cast<std::uint16_t>(~0x10);
    for (std::size_t s = 0; s < series && s < chart.slots.size(); ++s)
        if (s % per_group + 1 != per_group) chart.slots[s].flags |= kSlotHidden;
    take_data_range_as_scale(chart);
}

}  // namespace

CDistribDoc& add_time_series_chart(CJovDoc& workspace, std::int32_t model_key, const std::string& title,
                                   const std::vector<std::vector<std::uint8_t>>& series,
                                   const std::vector<double>& levels, const std::vector<int>& kinds,
                                   const std::vector<std::string>& groups, bool certain_equivalent) {
    auto made = std::make_unique<CDistribDoc>();
    made->key = workspace.NewSubDocKey();
    made->main_model_key = model_key;
    made->mode_flags = kModePercentile;
    made->display_flags16 |= 0x10;  // each period's percentiles joined
    made->display_flags |= kGraphSeriesLines;
    made->legend_position = 4;  // the percentiles named on the right
    const std::size_t group_count = groups.size() > 1 ? groups.size() : 1;
    const std::size_t per_group = levels.size() + 1;
    for (std::size_t s = 0; s < series.size(); ++s) {
        const std::size_t g = s / per_group;
        const std::size_t line = s % per_group;
        const bool ev = line + 1 == per_group;
        std::string name = !ev                ? percentile_name(levels[levels.size() - 1 - line])
                           : certain_equivalent ? "Certain Equivalent"
                                                : "Expected Value";
        if (group_count > 1 && g < groups.size()) name += " (" + groups[g] + ")";
        made->private_list.Add(series[s], name, 0, model_key, certain_equivalent ? 10 : 9, 0,
                               static_cast<std::int32_t>(s), -1, true);
    }
    made->styles.resize(series.size());
    if (group_count > 1) {
        // Each series knows its group; the view colours and bands the groups apart.
        made->mode_flags |= kModeGrouped;
        for (std::size_t s = 0; s < series.size(); ++s) made->styles[s].group = static_cast<std::int32_t>(s / per_group);
    }
    made->SetPortfolioMode(certain_equivalent, false, 0);
    // The range minimum and maximum are band members, drawn as the band between them (both or
    // neither: a band needs its two ends), in every group.
    std::vector<std::size_t> range;
    for (std::size_t s = 0; s < levels.size(); ++s) {
        const std::size_t level = levels.size() - 1 - s;
        if (level < kinds.size() && (kinds[level] == kPercentileRangeMin || kinds[level] == kPercentileRangeMax))
            range.push_back(s);
    }
    if (range.size() == 2)
        for (std::size_t g = 0; g < group_count; ++g) {
            const std::size_t higher = g * per_group + range[0];
            const std::size_t lower = g * per_group + range[1];
            if (lower >= series.size()) continue;
            made->slots[higher].flags |= kSlotBand;
            made->slots[lower].flags |= kSlotBand;
            const std::string suffix = group_count > 1 && g < groups.size() ? " (" + groups[g] + ")" : "";
            const int higher_index = static_cast<int>(higher);
            made->private_list.SetName(higher_index,
                                       band_end(made->private_list.GetName(static_cast<int>(lower))) + " - " +
                                           band_end(made->private_list.GetName(higher_index)) + " Percentile" + suffix);
        }
    auto& chart = static_cast<CDistribDoc&>(workspace.AddDocument(std::move(made)));
    chart.title = workspace.GetDefaultSubDocName(&chart, title, false);
    take_data_range_as_scale(chart);
    return chart;
}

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
                               compiled_attribute_count(workspace->mainModel->compiled_model) < 2;
        if (!prepare_set_up_run(env, kSecondRunContext, recompile, kReplayOffer) || env.session.Run() == nullptr ||
            env.session.Run()->compiled_model == nullptr || workspace->mainModel == nullptr) {
            end_time_series_run(env.session, *workspace);
            return;
        }
        RunContext& context = *env.session.Run();
        CompiledModel& compiled = *context.compiled_model;
        CJovInputDoc& model = *workspace->mainModel;
        const int attributes = compiled_attribute_count(compiled);
        if (compiled.main_sequence != nullptr && attributes < 2) {
            show_warning(kOneAttribute);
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

        if (context.distribution_intervals == 0) context.distribution_intervals = kDefaultDistributionIntervals;
        // A model with a utility function also gets the chart of its certain-equivalent profiles.
        const bool certain_equivalent = compiled.utility_defined != 0;
        EndpointExportRequest request;
        request.method = apply_evaluation_method(context);
        request.first_attribute = from + 1;
        request.attribute_count = to - from + 1;
        request.form = certain_equivalent ? ProfileForm::kBoth : ProfileForm::kExpectedValue;
        request.portfolio_run = false;
        request.silent = false;
        request.per_alternative = dialog.initial_alternatives != 0 && alternative_count > 0;
        std::vector<PortfolioProfilePair> profiles;
        PortfolioAlternatives alternatives;
        env.host.RunWithStatus(
            [&] { run_analysis_with_endpoint_export(context, request, &profiles, &alternatives); },
            "Time Series Percentiles", "Analyzing ... ", &context);

        // One group of lines per alternative when the run split them, else one of the run.
        const bool split = request.per_alternative && !alternatives.profiles.empty();
        const std::vector<std::string> groups = split ? alternatives.names : std::vector<std::string>{};
        const auto lines = [&](bool ce) {
            std::vector<std::vector<std::uint8_t>> blocks;
            if (!split) return time_series_percentile_blocks(profiles, levels, dialog.first_time_period + from, ce);
            for (const std::vector<PortfolioProfilePair>& own : alternatives.profiles)
                for (std::vector<std::uint8_t>& b :
                     time_series_percentile_blocks(own, levels, dialog.first_time_period + from, ce))
                    blocks.push_back(std::move(b));
            return blocks;
        };
        const std::size_t per_group = levels.size() + 1;
        const std::vector<std::vector<std::uint8_t>> ev_blocks = lines(false);
        chart = &add_time_series_chart(*workspace, model.key, certain_equivalent ? "Percentile Chart (EV)" : "",
                                       ev_blocks, levels, last.kinds, groups);
        if (dialog.show_ev_ce_only != 0) show_last_lines_only(*chart, ev_blocks.size(), per_group);
        if (certain_equivalent) {
            const std::vector<std::vector<std::uint8_t>> ce_blocks = lines(true);
            CDistribDoc& ce = add_time_series_chart(*workspace, model.key, "Percentile Chart (CE)", ce_blocks,
                                                    levels, last.kinds, groups, true);
            if (dialog.show_ev_ce_only != 0) show_last_lines_only(ce, ce_blocks.size(), per_group);
            // Both charts share one scale: the expected-value chart's.
            for (int i = 0; i < 2; ++i) {
                ce.x_data_range[i] = ce.x_scale[i] = chart->x_data_range[i];
                ce.y_data_range[i] = ce.y_scale[i] = chart->y_data_range[i];
            }
            env.shell.WorkspaceChanged();
            env.shell.ActivateDocument(chart);
            chart = &ce;
        }
    } catch (const JovError&) {
        chart = nullptr;  // the run has reported it; no chart comes forward
    }
    end_time_series_run(env.session, *workspace);
    env.shell.WorkspaceChanged();
    if (chart != nullptr) env.shell.ActivateDocument(chart);
    env.shell.UpdateCommands();
}

}  // namespace jov
