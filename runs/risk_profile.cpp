/*
 * Turns the distributions a run has collected into risk-profile blocks in the workspace's
 * distribList and shows them in charts. create_risk_profiles drives the work: it reads the
 * collector's rows or Monte Carlo samples, files each as a block with a log entry, frees the
 * collector, and offers the new profiles to the model's open charts before it opens a new one.
 * Charts point straight at the filed blocks, so delete_run_profiles clears those pointers before
 * it removes old profiles and leaves the slot kinds in place for matching. The run's closing
 * result text is formed separately by write_summary.
 */
#include "runs/risk_profile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/bytes.h"
#include "core/cumulative.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/pool.h"
#include "core/util.h"
#include "results/distribution_document.h"
#include "runs/fixed_places_text.h"
#include "results/results_lifecycle.h"
#include "results/risk_profile_charts.h"
#include "results/risk_profile_statistics.h"
#include "engine/analysis.h"
#include "engine/collector.h"
#include "engine/run_context.h"
#include "engine/rollback.h"
#include "lang/code.h"
#include "lang/sequence.h"
#include "model/draw_doc.h"
#include "portfolio/portfolio.h"
#include "workspace/workspace.h"

namespace jov {

// Replaced only when a run yields a sample block, including an event tornado run that files
// nothing in the list; after other runs it still holds the earlier samples.
std::vector<std::uint8_t> last_sample_profile;

namespace {

constexpr double kProbabilitySumHigh = 1.0000001192092896;  // 1 + 2^-23
constexpr double kProbabilitySumLow = 0.9999998807907104;   // 1 - 2^-23

constexpr char kFastSequenceSumWarning[] =
    "Risk profile probabilities do not sum to 1.0. This can occur if you run Fast Sequence Evaluation with a non-linear objective and/or constraint function. Try running Full Tree Enumeration.";
constexpr char kArithmeticSumWarning[] =
    "Risk profile probabilities do not sum to 1.0. This can occur due to limitations of machine arithmetic in models with very small probabilities or very deep trees. Contact Quorvane for assistance.";

// A value that rounds to zero at these places is written "0", never "-0.0".
std::string format_fixed(const char* format, int places, double v) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, places, v);
    std::string text = buffer;
    const std::size_t minus = text.find('-');
    if (minus != std::string::npos) {
        std::size_t end = minus + 1;
        while (end < text.size() && (text[end] == '0' || text[end] == '.')) ++end;
        // The scan stops at the first character that is neither 0 nor a point. For "-0.05" that is
        // the 5, so the sign stays; for "-0.00" nothing follows and the sign goes.
        const bool digit_follows = end < text.size() && text[end] >= '1' && text[end] <= '9';
        // The second test keeps the sign of "-inf", where the scan never moved.
        if (!digit_follows && end > minus + 1) text.erase(minus, 1);
    }
    return text;
}

bool has_utility(const RunContext& context) {
    return context.compiled_model && context.compiled_model->utility_defined != 0;
}

// The key the run's profiles are filed under: the portfolio's in a portfolio run, else the
// main model's.
std::int32_t profile_key(const RunContext& context, const CJovDoc& workspace) {
    // Profiles are filed and charts are looked up under this one key, so both sides must go on
    // using it. Without a main model the key is 0.
    if (context.rollback_state.flags.portfolio_run) return portfolio_of(workspace).Key;
    return workspace.mainModel ? workspace.mainModel->key : 0;
}

// Whether the run's chart shows probabilities (a histogram) rather than cumulative ones: as
// the run options' graph format says, and for a Monte Carlo model when it says nothing.
bool histogram_style(const RunContext& context) {
    const int format = context.run_options ? context.run_options->distribution_graph_format : -1;
    if (format < 0)
        return context.compiled_model && context.compiled_model->settings.requires_monte_carlo;
    return format == 1;
}

// Walks the model's linked list of objective cells. No compiled model counts as zero, which
// objective_label treats like a single objective and create_risk_profiles raises to one.
int objective_count_of(const RunContext& context) {
    int n = 0;
    if (context.compiled_model)
        for (auto* o = static_cast<const ObjectiveCell*>(context.compiled_model->objective_function);
             o; o = o->next)
            ++n;
    return n;
}

// A subtree run names every profile it makes "Subtree ...".
constexpr char kSubtreePrefix[] = "Subtree ";

std::string profile_prefix(const RunContext& context) {
    return context.rollback_state.flags.subtree_run ? kSubtreePrefix : "";
}

bool fault_tree_calculation(const CJovDoc* workspace) {
    return workspace && workspace->mainModel && workspace->mainModel->IsFaultTree();
}

// The name of objective i: "Expected Value" for a model of fewer than two objectives, else the
// main model's name of the objective; its certain equivalent "Certain Equivalent" or the name
// followed by " (CE)".
std::string objective_label(const CJovDoc* workspace, const RunContext& context, int i,
                            bool certain_equivalent) {
    const int objectives = objective_count_of(context);
    const std::string prefix = profile_prefix(context);
    if (objectives < 2 || !workspace || !workspace->mainModel)
        return prefix + (certain_equivalent ? "Certain Equivalent" : "Expected Value");
    const std::string name = prefix + workspace->mainModel->GetObjectiveName(i);
    return certain_equivalent ? name + " (CE)" : name;
}

// The name of attribute j: the identifier of line j + 1 of the main model's attribute names,
// else the portfolio's attribute name for a portfolio run, else "Attribute<j + 1>"; with
// certain equivalents it ends in " (EV)" or " (CE)".
std::string attribute_label(const CJovDoc* workspace, const RunContext& context, int j,
                            bool certain_equivalent) {
    std::string name;
    const CJovInputDoc* main = workspace ? workspace->mainModel : nullptr;
    if (const auto* model = dynamic_cast<const CDrawDoc*>(main);
        model && !model->attribute_names.empty()) {
        const std::string& list = model->attribute_names;
        // Steps over j line ends to reach the wanted line. In "Cost\r\nTime" with j = 1 the break
        // is found at 4, so the name starts at 6; too few lines leave pos at npos.
        std::size_t pos = 0;
        for (int k = 0; k < j && pos != std::string::npos; ++k) {
            pos = list.find("\r\n", pos);
            if (pos != std::string::npos) pos += 2;
        }
        if (pos != std::string::npos && pos < list.size()) {
            const std::size_t end = list.find("\r\n", pos);
            const std::string line =
                list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            name = model_name_form(line.data(), line.size(), false);
        }
    } else if (context.rollback_state.flags.portfolio_run && workspace && j >= 0 &&
               static_cast<std::size_t>(j) < portfolio_of(*workspace).AttributeNames.size()) {
        name = portfolio_of(*workspace).AttributeNames[static_cast<std::size_t>(j)];
    }
    // Also catches a model whose list has no such line: once the model has any attribute names,
    // the portfolio's names are not tried.
    if (name.empty()) name = "Attribute" + std::to_string(j + 1);
    if (has_utility(context)) name += certain_equivalent ? " (CE)" : " (EV)";
    return profile_prefix(context) + name;
}

}  // namespace

// Tells which state each active event holds in a subtree run, such as "Price.High, Demand.s2", in
// the order of the compiled event list. Any other run gives an empty string. create_risk_profiles
// passes the text on to the new charts it opens.
std::string subtree_condition_text(const CJovDoc* workspace, const RunContext& context) {
    const auto display_text = [workspace](const std::string& node, const std::string& state) {
        if (workspace) return workspace->GetDisplayText(node, state);
        return state.empty() ? node : state;
    };
    std::string text;
    if (!context.rollback_state.flags.subtree_run || !context.compiled_model) return text;
    for (const Event* e = context.compiled_model->event_list; e; e = e->next) {
        // Only events active on the path hold a state; the others keep a stale one.
        const int state = e->current_state;
        if (!e->current_group || state < 0 || state >= e->state_count) continue;
        const std::string name(e->name, e->name_length);
        std::string state_text;
        if (e->state_names && e->state_names[state]) {
            const StateName* s = e->state_names[state];
            state_text.assign(s->text, s->length);
        }
        text += display_text(name, "");
        text += '.';
        // States are counted from 1 in the text, so an unnamed state at index 1 appears as "s2".
        text += state_text.empty() ? "s" + std::to_string(state + 1)
                                   : display_text(name, state_text);
        text += ", ";
    }
    // Drops the separator left after the last event. The guard is needed because size minus 2
    // would wrap round on an empty string.
    if (!text.empty()) text.resize(text.size() - 2);
    return text;
}

// Serialises points in a fixed order: magic, version, expected value, largest probability, highest
// value, lowest value, point count, then low, probability and high of each point. The points must
// already ascend, because the extremes are taken from the last and first one without a search.
std::vector<std::uint8_t> write_risk_profile_data(const std::vector<ProfilePoint>& points,
                                                  double value, bool compute_ev) {
    std::vector<std::uint8_t> out;
    out.reserve(kRiskProfileHeaderBytes + kRiskProfilePointBytes * points.size());
    ByteWriter w(out);
    w.bytes(kRiskProfileMagic, sizeof kRiskProfileMagic);
    w.u16(kRiskProfileVersion);
    // An empty profile is a header alone, with zero extremes and count 0. Returning here also
    // keeps front and back from being called on an empty vector.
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
    for (std::uint32_t k = 0; k < count; ++k) {
        const CollectorInterval i = record_interval(*record, k);
        points.push_back({i.low, i.probability, i.high});
    }
    return points;
}

ProfileStatistics profile_statistics(const std::vector<ProfilePoint>& points) {
    // The fourth level is a stop that no probability reaches, so the inner loop ends at k = 3 and
    // does not write past the three percentiles.
    static constexpr double kLevels[4] = {0.1, 0.5, 0.9, DBL_MAX};
    ProfileStatistics s;
    CumulativeProbability cumulative;
    int k = 0;
    double m = 0.0;
    for (const ProfilePoint& p : points) {
        s.probability_sum += p.probability;
        cumulative.Add(p.probability);
        m = (p.low + p.high) / 2.0;
        while (cumulative.Reaches(kLevels[k])) s.percentiles[k++] = m;
        s.expected_value += m * p.probability;
    }
    // Levels the sum did not reach, as when the probabilities add up to less than 0.9, take the
    // last midpoint, or 0 when there were no points.
    for (; k < 3; ++k) s.percentiles[k] = m;
    return s;
}

bool probability_sum_acceptable(double sum) {
    return sum <= kProbabilitySumHigh && sum >= kProbabilitySumLow;
}

// Files one accumulated record as a profile and logs its expected value and percentiles. Returns
// the index in distribList, or -1 with nothing filed or logged when the record has no points or
// there is no workspace. With compute_ev the expected value is formed from the points; otherwise
// the caller's value is stored unchanged.
int add_accumulated_profile(CJovDoc* workspace, RunContext& context,
                            const DistributionRecord* record, double value, bool compute_ev,
                            const std::string& name, int kind, int sub_index1, int sub_index2,
                            bool initial_alternatives_run) {
    const std::vector<ProfilePoint> points = record_points(record);
    if (points.empty() || !workspace) return -1;
    const ProfileStatistics stats = profile_statistics(points);
    const double ev = compute_ev ? stats.expected_value : value;

    const std::int32_t key = profile_key(context, *workspace);
    const int index = workspace->distribList.Add(write_risk_profile_data(points, value, compute_ev),
                                                name, static_cast<std::int32_t>(current_time()),
                                                key, kind, sub_index1, sub_index2, -1);

    if (!probability_sum_acceptable(stats.probability_sum)) {
        const CompiledModel* model = context.compiled_model;
        // The advice to try full enumeration is given only for a fast-sequence run, outside a
        // portfolio, whose model has objectives or a constraint set. Other bad sums are put down
        // to arithmetic. Either way the profile is already filed and stays.
        const bool nonlinear = model && (model->objectives || model->constraint);
        const bool fast = context.rollback_state.flags.fast_sequence != 0;
        show_warning(fast && nonlinear && !context.rollback_state.flags.portfolio_run
                         ? kFastSequenceSumWarning
                         : kArithmeticSumWarning);
    }

    // The log follows the display's decimal places but not its scaling factor, unlike
    // format_result_line.
    const int places = number_display.decimal_places;
    std::string line;
    if (initial_alternatives_run) line = "Initial alternative: " + name + "\r\n";
    line += "EV";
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

// Makes every sample a point of its own; equal values are not merged. Sorting gives the ascending
// order write_risk_profile_data expects, and pairing keeps each weight with its value. Both arrays
// must hold count entries.
std::vector<std::uint8_t> sample_profile_data(const double* values, const double* weights,
                                              std::uint32_t count, double value,
                                              bool compute_ev) {
    std::vector<std::pair<double, double>> samples(count);
    for (std::uint32_t i = 0; i < count; ++i) samples[i] = {values[i], weights[i]};
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ProfilePoint> points;
    points.reserve(count);
    // Low and high are both the sample, so the midpoint that later statistics use is the sample
    // itself.
    for (const auto& [v, w] : samples) points.push_back({v, w, v});
    double ev = 0.0;
    for (const auto& [v, w] : samples) ev += v * w;
    // The mean is settled here, hence the false: the writer stores it as given instead of summing
    // again.
    return write_risk_profile_data(points, compute_ev ? ev : value, false);
}

// Files the collector's samples as one profile, logs its figures and returns the block. An event
// tornado run or a missing workspace still gets the log line and the block, but nothing enters the
// list. An empty return means there were no samples.
std::vector<std::uint8_t> add_sample_profile(CJovDoc* workspace, RunContext& context,
                                             double value, bool compute_ev,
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
    if (!context.rollback_state.flags.event_tornado && workspace) {
        const std::int32_t key = profile_key(context, *workspace);
        workspace->distribList.Add(block, name, static_cast<std::int32_t>(current_time()), key,
                                  kind, sub_index1, sub_index2, -1);
    }
    if (!probability_sum_acceptable(sum)) show_warning(kArithmeticSumWarning);
    std::vector<double> percentiles;
    risk_profile_percentiles(block.data(), {0.1, 0.5, 0.9}, percentiles);
    percentiles.resize(3, 0.0);
    double ev;
    // The expected value follows the magic and the two-byte version, at byte 10. That offset is
    // not a multiple of eight, so the bytes are copied rather than read through a double pointer.
    // Reading it back logs exactly what was stored.
    std::memcpy(&ev, block.data() + 10, sizeof ev);
    char line[512];
    std::snprintf(line, sizeof line,
                  "EV%s %.15lg, Percentiles 10/50/90:\r\n%.15lg,%.15lg,%.15lg\r\n",
                  compute_ev ? "(formed):" : ":", ev, percentiles[0], percentiles[1],
                  percentiles[2]);
    session_log_write(line);
    return block;
}

namespace {

// The expected-value and certain-equivalent profiles of row `row` of the run's records: the
// expected value's profile is made first, the certain equivalent's only when it was made and
// the run has certain-equivalent records. Indexes in the DistribList, -1 when not made.
struct ProfilePair {
    int ev = -1;
    int ce = -1;
};

// The certain equivalent is filed under the kind after the expected value's: 1 and 2 for an
// objective, 15 and 16 for an attribute. Their sub_index2 is 0 and 1.
ProfilePair add_row_profiles(CJovDoc* workspace, RunContext& context, const AnalysisResult& result, int row,
                             int ev_kind, int index, const std::string& ev_name,
                             const std::string& ce_name, bool compute) {
    DistributionCollector& c = context.distribution_collector;
    const bool initial = result.profiled_decision != nullptr;
    ProfilePair made;
    made.ev = add_accumulated_profile(workspace, context, collector_row(c, c.base_record, row),
                                      result.expected_value, compute, ev_name, ev_kind, index, 0,
                                      initial);
    // An expected value that came out empty rules out its twin, so a pair never has ce without ev.
    if (made.ev >= 0 && has_utility(context) && c.base_utility_record)
        made.ce = add_accumulated_profile(workspace, context, collector_row(c, c.base_utility_record, row),
                                          result.certain_equivalent, compute, ce_name,
                                          ev_kind + 1, index, 1, initial);
    return made;
}

// A chart name without its " (EV)" when the model has certain equivalents (the chart shows
// both).
std::string chart_name(const RunContext& context, std::string name) {
    constexpr char kEv[] = " (EV)";
    if (has_utility(context) && name.size() >= 5 && name.compare(name.size() - 5, 5, kEv) == 0)
        name.resize(name.size() - 5);
    return name;
}

// The open risk-profile charts of the run's model (the portfolio's in a portfolio run), in
// workspace order.
std::vector<CDistribDoc*> open_profile_charts(const CJovDoc* workspace, const RunContext& context) {
    // The result is a snapshot of plain pointers. Closing a chart while walking it leaves a
    // pointer behind that still_open must test before use.
    std::vector<CDistribDoc*> charts;
    if (!workspace) return charts;
    const std::int32_t key = profile_key(context, *workspace);
    for (const auto& d : workspace->documents()) {
        auto* chart = dynamic_cast<CDistribDoc*>(d.get());
        if (chart && !chart->IsPercentileChart() && chart->main_model_key == key)
            charts.push_back(chart);
    }
    return charts;
}

// Only the address is compared and the chart itself is never read, so a pointer to a closed
// document may be passed.
bool still_open(const CJovDoc* workspace, const CDistribDoc* chart) {
    if (!workspace) return false;
    for (const auto& d : workspace->documents())
        if (d.get() == chart) return true;
    return false;
}

bool kept_open(const CDistribDoc& chart) {
    return (chart.display_flags16 & kDistribCustomised) != 0;
}

// A chart that lost its profiles goes: its project-tree items, its window, the document.
void close_profile_chart(CJovDoc* workspace, CDistribDoc& chart) {
    // The views go first, while the document they belong to still exists. After CloseDocument the
    // reference must not be used again.
    if (OutputViews* views = output_views_of(chart)) {
        views->RemoveTreeItems(chart);
        views->DestroyWindow(chart);
    }
    if (workspace) workspace->CloseDocument(&chart);
}

// A chart that took a run's profiles follows the number display's output scaling and comes to
// the front.
void show_taken_chart(CDistribDoc& chart) {
    // Scaling is set on the chart alone; the profile blocks keep their unscaled numbers. The else
    // branch is needed because a chart scaled for an earlier run would otherwise keep its old
    // factor.
    if (number_display.scaling_exponent != 0) {
        chart.display_flags |= kGraphXScaled;
        chart.value_scale = number_display.scale_factor;
    } else {
        chart.display_flags &= ~kGraphXScaled;
        chart.value_scale = 1.0;
    }
    if (OutputViews* views = output_views_of(chart)) {
        views->ReloadView(chart);
        views->ShowView(chart);
    }
}

// The title of a chart that took a run's profiles says whether the run was a subtree run: the
// "Subtree " prefix is added in a subtree run and removed otherwise; the project tree's label
// follows.
void correct_subtree_title(const RunContext& context, CDistribDoc& chart) {
    // The sizeof counts the terminating null, so one is taken off, which leaves the 8 characters
    // of "Subtree ". Testing for the prefix first keeps repeated subtree runs from stacking it.
    constexpr std::size_t kPrefixLength = sizeof kSubtreePrefix - 1;
    const bool has = chart.title.compare(0, kPrefixLength, kSubtreePrefix) == 0;
    const bool subtree = context.rollback_state.flags.subtree_run != 0;
    if (subtree && !has)
        chart.title = kSubtreePrefix + chart.title;
    else if (!subtree && has)
        chart.title.erase(0, kPrefixLength);
    if (OutputViews* views = output_views_of(chart)) views->RetitleTreeItem(chart);
}

void activate_chart(CDistribDoc& chart) {
    if (OutputViews* views = output_views_of(chart)) views->ActivateDocument(chart);
}

}  // namespace

// Offers the run's new objective or initial-alternative profiles to one chart and returns whether
// any still wait for a chart. A negative alternatives means the run made no alternative profiles.
// The chart may be closed on the way, so a caller must ask still_open before touching it again.
bool refresh_profile_chart(CJovDoc* workspace, CDistribDoc& chart, RunContext& context, int alternatives,
                           PendingProfiles& pending) {
    bool taken = false;
    if (!chart.HasPendingSlots()) {
        // A chart of the objective: its slots go over to the run's new objective profiles.
        const int wanted = has_utility(context) ? 3 : 2;
        // The first slot of the wanted kind decides, and a chart without one is left alone. In a
        // model with utility that is the certain equivalent's kind 3, so a chart showing only kind
        // 2 does not match.
        int slot = -1;
        for (int i = 0; i < kProfileSlotCount && slot < 0; ++i)
            if (chart.slots[static_cast<std::size_t>(i)].kind == wanted) slot = i;
        if (slot >= 0) {
            chart.UpdateProfileSlots(-1, false, false, -1);
            // No data after the update means the slot found no new profile, so the chart does not
            // count as taken and the pending flag stays set for the next one.
            if (!chart.slots[static_cast<std::size_t>(slot)].data) {
                if (!kept_open(chart)) close_profile_chart(workspace, chart);
            } else {
                pending.objective = false;
                taken = true;
            }
        }
    } else if (alternatives < 0) {
        // A chart of initial alternatives, and the run made none.
        if (!kept_open(chart)) close_profile_chart(workspace, chart);
    } else {
        chart.UpdateProfileSlots(-1, false, false, alternatives);
        pending.alternatives = false;
        taken = true;
    }
    if (taken) show_taken_chart(chart);
    return pending.objective || pending.alternatives;
}

// Moves a chart over to the run's new profiles if its slots already show the same objective or
// attribute; otherwise it changes nothing and returns false. A negative sub_index2 matches any.
bool refresh_matching_profile_chart(CDistribDoc& chart, RunContext& context, int index,
                                    bool attribute, int sub_index2) {
    const bool portfolio = context.rollback_state.flags.portfolio_run != 0;
    // Chart slots number their kinds apart from distribList: slots 2 and 3 show objectives filed
    // as 1 and 2, and slots 4 and 5 show attributes filed as 15 and 16. A portfolio run uses 6 and
    // 7 whatever attribute says.
    const int ev = portfolio ? 6 : attribute ? 4 : 2;
    const int ce = ev + 1;
    const ProfileSlot& first = chart.slots[0];
    const ProfileSlot& second = chart.slots[1];
    if (first.kind != ev || first.sub_index1 != index ||
        (sub_index2 >= 0 && first.sub_index2 != sub_index2))
        return false;
    // The second slot, when used, shows the certain equivalent of the same quantity.
    if (second.kind != 0 && (second.kind != ce || second.sub_index1 != index)) return false;
    chart.UpdateProfileSlots(index, attribute, portfolio, sub_index2);
    show_taken_chart(chart);
    return true;
}

namespace {

// Offers a made pair of one objective or attribute to the model's open charts until one takes
// it, else opens a new chart of it. Returns the chart that shows it.
CDistribDoc* chart_pair(CJovDoc* workspace, RunContext& context, const ProfilePair& pair, int index, bool attribute,
                        const std::string& name, const std::string& condition, bool histogram) {
    if (pair.ev < 0 || !workspace || context.rollback_state.flags.event_tornado) return nullptr;
    for (CDistribDoc* chart : open_profile_charts(workspace, context)) {
        if (!refresh_matching_profile_chart(*chart, context, index, attribute, -1)) continue;
        correct_subtree_title(context, *chart);
        return chart;
    }
    DistribList& list = workspace->distribList;
    return create_risk_profile_doc(*workspace, list.GetData(pair.ev), name,
                                   pair.ce >= 0 ? list.GetData(pair.ce) : nullptr, false, 0,
                                   condition, histogram,
                                   context.rollback_state.flags.portfolio_run != 0);
}

}  // namespace

// Works in a fixed order: profiles from the accumulated rows, release of their blocks, the Monte
// Carlo samples, then the charts. The collector must still hold the run's data on entry and has
// given it up on return, so a second call would find nothing to file.
void create_risk_profiles(CJovDoc* workspace, RunContext& context, const AnalysisResult& result) {
    DistributionCollector& c = context.distribution_collector;
    const RollbackState& rb = context.rollback_state;
    const bool histogram = histogram_style(context);
    const bool utility = has_utility(context);
    const int objective_functions = objective_count_of(context);
    // Quantities are numbered with the objectives first and the attributes after them. With two
    // objectives, quantity 3 is attribute index 1; a model without an objective list still counts
    // as having one, so its first attribute is quantity 1.
    const int objectives = objective_functions > 0 ? objective_functions : 1;
    const int quantity = rb.profile.profile_measure;
    const std::string condition = subtree_condition_text(workspace, context);
    PendingProfiles pending;
    // When set, the step at the end finds or opens the chart. Rows filed one by one for each
    // objective or attribute get theirs at once through chart_pair.
    bool chart_due = false;
    int alternatives_made = -1;  // the alternative count, when alternative profiles were made
    ProfilePair single;          // the single profile (or the samples' profile) and its twin
    int first_alternative = -1;
    if (c.base_record && c.group_size > 0) {
        const int attributes =
            context.compiled_model ? sequence_fields(*context.compiled_model).attribute_count : 1;
        // The run's own expected value belongs to quantity 0, so the value of any other quantity
        // is formed from its points.
        const bool compute = quantity != 0;
        chart_due = c.accumulate != 0;
        // Rows lie in the order accumulated quantity, objectives, attributes, and the counter runs
        // on from one loop to the next. With no accumulated row, two objectives and three
        // attributes, the objectives are rows 0 and 1 and the attributes rows 2 to 4.
        int row = 0;
        if (result.profiled_decision && result.profiled_alternatives > 0) {
            // One profile per alternative of the initial decision, from its captured records.
            const auto* node = reinterpret_cast<const EventNode*>(result.profiled_decision);
            const Event* event = node->event;
            const std::string event_name =
                event ? std::string(event->name, static_cast<std::size_t>(event->name_length))
                      : std::string();
            const int captured = static_cast<int>(result.alternatives.size());
            for (int k = 0; k < captured; ++k) {
                const CapturedAlternative& alternative = result.alternatives[static_cast<std::size_t>(k)];
                const char* state =
                    sequence_state_name(*context.compiled_model, node, k);
                std::string label =
                    profile_prefix(context) +
                    (workspace ? workspace->GetDisplayText(event_name, state ? state : "")
                               : std::string(state ? state : ""));
                // Filed as kind 3 under the alternative's index k, with the certain equivalent as
                // kind 4 under the same k. An alternative without points is passed over and leaves
                // a gap in the indexes.
                const int made = add_accumulated_profile(
                    workspace, context, collector_row(c, alternative.value_records, 0),
                    alternative.expected_value, compute, utility ? label + " (EV)" : label, 3, k,
                    0, true);
                // The first profile actually made is kept for the new chart, since alternative 0
                // may have been empty.
                if (made >= 0 && first_alternative < 0) first_alternative = made;
                if (made >= 0 && utility && alternative.utility_records)
                    add_accumulated_profile(workspace, context, collector_row(c, alternative.utility_records, 0),
                                            alternative.certain_equivalent, compute,
                                            label + " (CE)", 4, k, 1, true);
            }
            if (first_alternative < 0) {
                show_warning(
                    "No initial decision alternative has a risk profile with more than two points.");
            } else {
                pending.alternatives = true;
                // Counts every captured alternative, empty ones included, because the filed index
                // k runs over that whole range.
                alternatives_made = captured;
            }
            row = c.accumulate ? 1 : 0;
        } else if (c.accumulate) {
            // The chosen quantity: an objective, or an attribute after the objectives.
            const bool attribute = quantity >= objectives;
            const int index = attribute ? quantity - objectives : quantity;
            const std::string ev_name = attribute ? attribute_label(workspace, context, index, false)
                                                  : objective_label(workspace, context, index, false);
            const std::string ce_name = attribute ? attribute_label(workspace, context, index, true)
                                                  : objective_label(workspace, context, index, true);
            single = add_row_profiles(workspace, context, result, 0, attribute ? 15 : 1, index, ev_name,
                                      ce_name, compute);
            if (single.ev < 0)
                show_warning(ev_name + " distribution empty -- not generated");
            else if (utility && c.base_utility_record && single.ce < 0)
                show_warning(ce_name + " distribution empty -- not generated");
            if (single.ev >= 0) pending.objective = true;
            row = 1;
        }
        if (!c.accumulate && c.per_objective_rows) {
            // Every objective in turn; an empty one is passed over without a word.
            for (int i = 0; i < objective_functions; ++i, ++row) {
                const ProfilePair made = add_row_profiles(
                    workspace, context, result, row, 1, i, objective_label(workspace, context, i, false),
                    objective_label(workspace, context, i, true), i != 0);
                CDistribDoc* chart =
                    chart_pair(workspace, context, made, i, false,
                               chart_name(context, objective_label(workspace, context, i, false)),
                               condition, histogram);
                if (chart && i == 0 && !chart_due) activate_chart(*chart);
            }
        }
        if (c.per_attribute_rows) {
            for (int j = 0; j < attributes; ++j, ++row) {
                // In a portfolio run the first attribute takes the run's own expected value as it
                // stands; the other attribute values are formed from their points.
                const ProfilePair made = add_row_profiles(
                    workspace, context, result, row, 15, j, attribute_label(workspace, context, j, false),
                    attribute_label(workspace, context, j, true), !(j == 0 && rb.flags.portfolio_run));
                chart_pair(workspace, context, made, j, true,
                           chart_name(context, attribute_label(workspace, context, j, false)), condition,
                           histogram);
            }
        }
    }
    // The run's two accumulation blocks go back to the engine pool with the collector.
    for (void** block : {&c.base_record, &c.base_utility_record}) {
        // The rows read above lie in these blocks, so freeing them has to wait until the last
        // accumulated profile is filed.
        if (*block) pool_free(context.engine_pool, *block);
        *block = nullptr;
    }
    c.current_record = c.current_utility_record = nullptr;
    c.Release();

    if (c.sample_probabilities) {
        // The objective's Monte Carlo samples, kept whole.
        const bool compute_ev = quantity != 0;
        std::vector<std::uint8_t> block =
            add_sample_profile(workspace, context, result.expected_value, compute_ev,
                               profile_prefix(context) + "Expected Value", 1, 0, 0);
        collector_free(c);
        if (!block.empty()) {
            last_sample_profile = block;
            if (!rb.flags.event_tornado && workspace) {
                chart_due = true;
                pending.objective = true;
                // add_sample_profile files the block under the same two conditions tested here, so
                // the profile is the newest entry of the list.
                single.ev = workspace->distribList.GetCount() - 1;
                single.ce = -1;
            }
        }
    }

    const bool made = pending.objective || pending.alternatives;
    if (chart_due && made && workspace && !rb.flags.event_tornado) {
        // The new profiles go to an open chart of the model, else to a new chart.
        CDistribDoc* taken = nullptr;
        // A sole objective goes through refresh_profile_chart, which also handles charts of
        // initial alternatives. Any other quantity needs a chart that already shows that same
        // quantity.
        const bool first_quantity = quantity == 0 && objectives == 1;
        const bool attribute = quantity >= objectives;
        const int index = attribute ? quantity - objectives : quantity;
        for (CDistribDoc* chart : open_profile_charts(workspace, context)) {
            if (!pending.objective && !pending.alternatives) break;
            if (!still_open(workspace, chart)) continue;
            if (first_quantity) {
                const PendingProfiles before = pending;
                refresh_profile_chart(workspace, *chart, context, alternatives_made, pending);
                // A pending flag that changed shows that this chart took something. Asking
                // still_open first keeps a chart that was just closed from being remembered as the
                // taker.
                if (still_open(workspace, chart) && (before.objective != pending.objective ||
                                          before.alternatives != pending.alternatives))
                    taken = chart;
            } else if (refresh_matching_profile_chart(*chart, context, index, attribute, -1)) {
                pending = {};
                taken = chart;
            }
        }
        if (taken) {
            correct_subtree_title(context, *taken);
            activate_chart(*taken);
        } else {
            DistribList& list = workspace->distribList;
            if (alternatives_made >= 0)
                create_risk_profile_doc(*workspace, list.GetData(first_alternative),
                                        "Initial Decision Alternatives", nullptr, true,
                                        alternatives_made, condition, histogram,
                                        rb.flags.portfolio_run != 0);
            else if (single.ev >= 0)
                create_risk_profile_doc(*workspace, list.GetData(single.ev),
                                        chart_name(context, list.GetName(single.ev)),
                                        single.ce >= 0 ? list.GetData(single.ce) : nullptr,
                                        false, 0, condition, histogram,
                                        rb.flags.portfolio_run != 0);
        }
    }
    // Charts of the model that lost every profile to this run's deletion of its old results go.
    if (workspace && workspace->mainModel && !rb.flags.event_tornado)
        close_model_charts(*workspace->mainModel);
}

// Clears out the profiles filed under one model key; entries of other models and entries without a
// kind stay. For each profile the chart pointers go first, then the tree items, then the list
// entry.
void delete_run_profiles(CJovDoc& workspace, std::int32_t model_key) {
    DistribList& list = workspace.distribList;
    bool removed = false;
    // Runs backwards so that a removal does not shift the entries still to be visited.
    for (int i = list.GetCount(); i-- > 0;) {
        if (list.GetModelKey(i) != model_key || !list.HasKind(i)) continue;
        removed = true;
        const std::uint8_t* block = list.GetData(i);
        // A chart keeps the kind of the slot that showed the profile: the run's new profile of
        // that kind takes its place.
        for (const auto& d : workspace.documents()) {
            // Charts of every model are searched, percentile charts aside, since a pointer left in
            // a slot would outlive its block.
            auto* chart = dynamic_cast<CDistribDoc*>(d.get());
            if (!chart || chart->IsPercentileChart()) continue;
            for (ProfileSlot& slot : chart->slots)
                if (slot.data == block) slot.data = nullptr;
        }
        // Must come before RemoveAt: the items are found by index i, which no longer names this
        // profile afterwards.
        if (workspace.outputViews) workspace.outputViews->RemoveProfileItems(i);
        list.RemoveAt(i);
    }
    // Only a removal changes what the workspace file holds.
    if (removed) workspace.lastChangeTime = stored_now();
}

std::string format_result_line(const std::string& name, double value, const char* prefix) {
    // The double may carry a tag instead of a number; tags from string to symbol are shown as 0.
    if (value_tag(value) >= kTagString && value_tag(value) <= kTagSymbol) value = 0.0;
    if (number_display.scaling_exponent != 0) value *= number_display.scale_factor;
    // Compared after scaling, so the threshold applies to the number shown: 400 at a factor of
    // 0.001 becomes 0.4 and turns to zero only under a threshold above 0.4.
    if (std::fabs(value) < number_display.zero_threshold) value = 0.0;
    std::string text = prefix ? prefix : "";
    text += name;
    // The number alone, then its surroundings: the line printf's form gave, as long as the
    // whole fits the 511 bytes that form kept.
    const std::string number = fixed_places_text(value, number_display.decimal_places);
    // The 5 covers " = " and the line end, 3 + 2 characters, so numbers of up to 506 characters
    // take this path. For longer ones format_fixed keeps the first 511 characters of the whole.
    if (number.size() + 5 <= 511) {
        text += " = ";
        text += number;
        text += "\r\n";
    } else {
        text += format_fixed(" = %.*lf\r\n", number_display.decimal_places, value);
    }
    return text;
}

// Logs the result lines and returns the same lines under a completion heading, which itself is not
// logged. A fault tree's value is reported as a probability, and its certain equivalent is
// ignored.
std::string write_summary(const CJovDoc* workspace, const RunContext& context,
                          double expected_value, double certain_equivalent, const char* prefix,
                          const char* ce_prefix) {
    if (fault_tree_calculation(workspace)) {
        const std::string line = format_result_line("Probability", expected_value, prefix);
        session_log_write(line);
        return "Calculation Complete.\n" + line;
    }
    std::string lines = format_result_line("Expected value", expected_value, prefix);
    if (has_utility(context))
        lines += format_result_line("Certain equivalent", certain_equivalent, ce_prefix);
    session_log_write(lines);
    return "Analysis Complete.\n" + lines;
}

}  // namespace jov
