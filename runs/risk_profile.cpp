#include "runs/risk_profile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/util.h"
#include "results/risk_profile_charts.h"
#include "results/risk_profile_statistics.h"
#include "engine/collector.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "workspace/workspace.h"

namespace jov {

std::vector<std::uint8_t> last_sample_profile;

namespace {

constexpr double kProbabilitySumHigh = 1.0000001192092896;  // 1 + 2^-23
constexpr double kProbabilitySumLow = 0.9999998807907104;   // 1 - 2^-23

constexpr char kFastSequenceSumWarning[] =
    "Risk profile probabilities do not sum to 1.0. This can occur if you run Fast Sequence "
    "Evaluation with a non-linear objective and/or constraint function. Try running Full Tree "
    "Enumeration.";
constexpr char kArithmeticSumWarning[] =
    "Risk profile probabilities do not sum to 1.0. This can occur due to limitations of machine "
    "arithmetic in models with very small probabilities or very deep trees. Contact Quorvane for "
    "assistance.";

std::string format_fixed(const char* format, int places, double v) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, places, v);
    return buffer;
}

bool has_utility(const RunContext& context) {
    return context.compiled_model && context.compiled_model->utility_defined != 0;
}

}  // namespace

std::vector<std::uint8_t> write_risk_profile_data(const std::vector<ProfilePoint>& points,
                                                  double value, bool compute_ev) {
    std::vector<std::uint8_t> out;
    out.reserve(kRiskProfileHeaderBytes + kRiskProfilePointBytes * points.size());
    ByteWriter w(out);
    w.bytes(kRiskProfileMagic, sizeof kRiskProfileMagic);
    w.u16(kRiskProfileVersion);
    if (points.empty()) {
        w.f64(compute_ev ? 0.0 : value);
        for (int i = 0; i < 3; ++i) w.f64(0.0);
        w.i32(0);
        return out;
    }
    double largest = 0.0;
    double sum = 0.0;
    for (const ProfilePoint& p : points) {
        largest = std::max(largest, p.probability);
        sum += (p.low + p.high) / 2.0 * p.probability;
    }
    w.f64(compute_ev ? sum : value);
    w.f64(largest);
    w.f64(points.back().high);
    w.f64(points.front().low);
    w.i32(static_cast<std::int32_t>(points.size()));
    for (const ProfilePoint& p : points) {
        w.f64(p.low);
        w.f64(p.probability);
        w.f64(p.high);
    }
    return out;
}

std::vector<ProfilePoint> record_points(const DistributionRecord* record) {
    std::vector<ProfilePoint> points;
    if (!record) return points;
    const std::uint32_t count = record_interval_count(*record);
    points.reserve(count);
    std::uint32_t k = 0;
    for (const CollectorInterval* i = record->first; i && k < count; i = i->next, ++k)
        points.push_back({i->low, i->probability, i->high});
    return points;
}

ProfileStatistics profile_statistics(const std::vector<ProfilePoint>& points) {
    static constexpr double kLevels[4] = {0.1, 0.5, 0.9, DBL_MAX};
    ProfileStatistics s;
    int k = 0;
    double m = 0.0;
    for (const ProfilePoint& p : points) {
        s.probability_sum += p.probability;
        m = (p.low + p.high) / 2.0;
        while (kLevels[k] <= s.probability_sum) s.percentiles[k++] = m;
        s.expected_value += m * p.probability;
    }
    for (; k < 3; ++k) s.percentiles[k] = m;
    return s;
}

bool probability_sum_acceptable(double sum) {
    return sum <= kProbabilitySumHigh && sum >= kProbabilitySumLow;
}

int add_accumulated_profile(RunContext& context, const DistributionRecord* record, double value,
                            bool compute_ev, const std::string& name, int kind, int sub_index1,
                            int sub_index2) {
    const std::vector<ProfilePoint> points = record_points(record);
    if (points.empty() || !theWorkspaceDoc) return -1;
    const ProfileStatistics stats = profile_statistics(points);
    const double ev = compute_ev ? stats.expected_value : value;

    CJovDoc& workspace = *theWorkspaceDoc;
    const std::int32_t key = workspace.mainModel ? workspace.mainModel->key : 0;
    const int index = workspace.distribList.Add(write_risk_profile_data(points, value, compute_ev),
                                                name, static_cast<std::int32_t>(current_time()),
                                                key, kind, sub_index1, sub_index2, -1);

    if (!probability_sum_acceptable(stats.probability_sum)) {
        const CompiledModel* model = context.compiled_model;
        const bool nonlinear = model && (model->objectives || model->constraint);
        const bool fast = context.rollback_state.fast_sequence != 0;
        show_warning(fast && nonlinear && !context.rollback_state.portfolio_run
                         ? kFastSequenceSumWarning
                         : kArithmeticSumWarning);
    }

    const int places = number_display.decimal_places;
    std::string line = "EV";
    line += compute_ev ? " (formed):" : ":";
    line += format_fixed(" %.*lf", places, ev);
    line += "\r\nPercentiles:\r\n10th,\t50th,\t90th\r\n";
    line += format_fixed("%.*lf", places, stats.percentiles[0]);
    line += format_fixed(",\t%.*lf", places, stats.percentiles[1]);
    line += format_fixed(",\t%.*lf", places, stats.percentiles[2]);
    line += "\r\n\r\n";
    session_log_write(line);
    return index;
}

std::vector<std::uint8_t> sample_profile_data(const double* values, const double* weights,
                                              std::uint32_t count, double value,
                                              bool compute_ev) {
    std::vector<std::pair<double, double>> samples(count);
    for (std::uint32_t i = 0; i < count; ++i) samples[i] = {values[i], weights[i]};
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ProfilePoint> points;
    points.reserve(count);
    for (const auto& [v, w] : samples) points.push_back({v, w, v});
    double ev = 0.0;
    for (const auto& [v, w] : samples) ev += v * w;
    return write_risk_profile_data(points, compute_ev ? ev : value, false);
}

std::vector<std::uint8_t> add_sample_profile(RunContext& context, double value, bool compute_ev,
                                             const std::string& name, int kind, int sub_index1,
                                             int sub_index2) {
    const DistributionCollector& c = context.distribution_collector;
    const std::uint32_t count = collector_sample_count();
    const double* values = collector_sample_values(c, 0);
    const double* weights = collector_sample_probabilities(c, 0);
    if (count == 0 || !values || !weights) return {};
    std::vector<std::uint8_t> block =
        sample_profile_data(values, weights, count, value, compute_ev);
    double sum = 0.0;
    for (std::uint32_t i = 0; i < count; ++i) sum += weights[i];
    if (!context.rollback_state.event_tornado && theWorkspaceDoc) {
        CJovDoc& workspace = *theWorkspaceDoc;
        const std::int32_t key = workspace.mainModel ? workspace.mainModel->key : 0;
        workspace.distribList.Add(block, name, static_cast<std::int32_t>(current_time()), key,
                                  kind, sub_index1, sub_index2, -1);
    }
    if (!probability_sum_acceptable(sum)) show_warning(kArithmeticSumWarning);
    std::vector<double> percentiles;
    risk_profile_percentiles(block.data(), {0.1, 0.5, 0.9}, percentiles);
    percentiles.resize(3, 0.0);
    double ev;
    std::memcpy(&ev, block.data() + 10, sizeof ev);
    char line[512];
    std::snprintf(line, sizeof line,
                  "EV%s %.15lg, Percentiles 10/50/90:\r\n%.15lg,%.15lg,%.15lg\r\n",
                  compute_ev ? "(formed):" : ":", ev, percentiles[0], percentiles[1],
                  percentiles[2]);
    session_log_write(line);
    return block;
}

void create_risk_profiles(RunContext& context) {
    DistributionCollector& c = context.distribution_collector;
    if (c.sample_probabilities) {
        // The objective's Monte Carlo samples, kept whole.
        const bool compute_ev = context.rollback_state.profile_measure != 0;
        std::vector<std::uint8_t> block = add_sample_profile(
            context, context.expected_value, compute_ev, "Expected Value", 1, 0, 0);
        collector_free(c);
        if (!block.empty()) {
            last_sample_profile = block;
            if (!context.rollback_state.event_tornado && theWorkspaceDoc) {
                DistribList& list = theWorkspaceDoc->distribList;
                const int made = static_cast<int>(list.entries().size()) - 1;
                create_risk_profile_doc(*theWorkspaceDoc, list.GetData(made), {}, nullptr, false,
                                        0, {}, false);
            }
        }
    }
    if (c.accumulate && c.base_record && c.group_size > 0) {
        const bool ce = has_utility(context) && c.base_utility_record;
        const int made =
            add_accumulated_profile(context, collector_row(c, c.base_record, 0),
                                    context.expected_value, false, "Expected Value", 1, 0, 0);
        int made_ce = -1;
        if (made < 0) {
            show_warning("Expected Value distribution empty -- not generated");
        } else if (ce) {
            made_ce = add_accumulated_profile(context, collector_row(c, c.base_utility_record, 0),
                                              context.certain_equivalent, false,
                                              "Certain Equivalent", 2, 0, 1);
            if (made_ce < 0)
                show_warning("Certain Equivalent distribution empty -- not generated");
        }
        // The profiles are shown in the model's risk-profile chart: the one that shows them
        // already, or a new one.
        if (made >= 0 && theWorkspaceDoc && !context.rollback_state.event_tornado) {
            DistribList& list = theWorkspaceDoc->distribList;
            create_risk_profile_doc(*theWorkspaceDoc, list.GetData(made), {},
                                    made_ce >= 0 ? list.GetData(made_ce) : nullptr, false, 0, {},
                                    false);
        }
    }
    // The run's two accumulation blocks go back to the engine pool with the collector.
    for (void** block : {&c.base_record, &c.base_utility_record}) {
        if (*block) pool_free(context.engine_pool, *block);
        *block = nullptr;
    }
    c.current_record = c.current_utility_record = nullptr;
    c.Release();
}

std::string format_result_line(const std::string& name, double value, const char* prefix) {
    if (value_tag(value) >= kTagString && value_tag(value) <= kTagSymbol) value = 0.0;
    if (number_display.scaling_exponent != 0) value *= number_display.scale_factor;
    if (std::fabs(value) < number_display.zero_threshold) value = 0.0;
    std::string text = prefix ? prefix : "";
    text += name;
    text += format_fixed(" = %.*lf\r\n", number_display.decimal_places, value);
    return text;
}

std::string write_summary(RunContext& context, const char* prefix, const char* ce_prefix) {
    std::string lines = format_result_line("Expected value", context.expected_value, prefix);
    if (has_utility(context))
        lines += format_result_line("Certain equivalent", context.certain_equivalent, ce_prefix);
    session_log_write(lines);
    return "Analysis Complete.\n" + lines;
}

}  // namespace jov
