// Time Series Percentiles: the main model is run once with one risk profile per attribute (one
// attribute per period), and the percentiles of each period's profile become the lines of a
// new percentile chart, one line per percentile over the chosen periods.
#include "runs/time_series_percentiles.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "results/distribution_document.h"
#include "runs/portfolio_run.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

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

int time_series_attribute_count(const CompiledModel& model) {
    return model.settings.attribute_offset_bytes / 8 + 1;
}

CDistribDoc& add_time_series_chart(CJovDoc& workspace, std::int32_t model_key, const std::string& title,
                                   const std::vector<std::vector<std::uint8_t>>& series,
                                   const std::vector<double>& levels, const std::vector<int>& kinds,
                                   const std::vector<std::string>& groups, bool certain_equivalent) {
    auto made = make_document<CDistribDoc>(&workspace);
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

std::vector<CDistribDoc*> run_time_series_charts(RunContext& context, CJovDoc& workspace, CJovInputDoc& model,
                                                 const TimeSeriesRequest& request,
                                                 const std::function<void(const std::function<void()>&)>& with_status) {
    CompiledModel& compiled = *context.compiled_model;
    if (context.distribution_intervals == 0) context.distribution_intervals = kDefaultDistributionIntervals;
    // A model with a utility function also gets the chart of its certain-equivalent profiles.
    const bool certain_equivalent = compiled.utility_defined != 0;
    EndpointExportRequest run;
    run.method = apply_evaluation_method(context);
    run.first_attribute = request.first_attribute;
    run.attribute_count = request.period_count;
    run.form = certain_equivalent ? ProfileForm::kBoth : ProfileForm::kExpectedValue;
    run.portfolio_run = false;
    run.silent = false;
    run.per_alternative = request.per_alternative;
    std::vector<PortfolioProfilePair> profiles;
    PortfolioAlternatives alternatives;
    with_status([&] { run_analysis_with_endpoint_export(context, run, &profiles, &alternatives); });

    // One group of lines per alternative when the run split them, else one of the run.
    const bool split = run.per_alternative && !alternatives.profiles.empty();
    const std::vector<std::string> groups = split ? alternatives.names : std::vector<std::string>{};
    const auto lines = [&](bool ce) {
        std::vector<std::vector<std::uint8_t>> blocks;
        if (!split) return time_series_percentile_blocks(profiles, request.levels, request.first_position, ce);
        for (const std::vector<PortfolioProfilePair>& own : alternatives.profiles)
            for (std::vector<std::uint8_t>& b : time_series_percentile_blocks(own, request.levels, request.first_position, ce))
                blocks.push_back(std::move(b));
        return blocks;
    };
    const std::size_t per_group = request.levels.size() + 1;
    std::vector<CDistribDoc*> made;
    const std::vector<std::vector<std::uint8_t>> ev_blocks = lines(false);
    CDistribDoc& chart = add_time_series_chart(workspace, model.key, certain_equivalent ? "Percentile Chart (EV)" : "",
                                               ev_blocks, request.levels, request.kinds, groups);
    made.push_back(&chart);
    if (request.ev_ce_only) show_last_lines_only(chart, ev_blocks.size(), per_group);
    if (certain_equivalent) {
        const std::vector<std::vector<std::uint8_t>> ce_blocks = lines(true);
        CDistribDoc& ce = add_time_series_chart(workspace, model.key, "Percentile Chart (CE)", ce_blocks,
                                                request.levels, request.kinds, groups, true);
        if (request.ev_ce_only) show_last_lines_only(ce, ce_blocks.size(), per_group);
        // Both charts share one scale: the expected-value chart's.
        for (int i = 0; i < 2; ++i) {
            ce.x_data_range[i] = ce.x_scale[i] = chart.x_data_range[i];
            ce.y_data_range[i] = ce.y_scale[i] = chart.y_data_range[i];
        }
        made.push_back(&ce);
    }
    return made;
}

}  // namespace jov
