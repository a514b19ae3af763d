// The texts of a rainbow (fly-overs and policy names) and its conversion from the sensitivity
// series of an older distribution document.
#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/number_display.h"
#include "model/draw_doc.h"
#include "results/sensitivity_document.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Builds the strings a rainbow shows and turns an older sensitivity series into a rainbow
// document. GetRainbowFlyover finds the grid point at a position and describes its values and
// policies; GetPolicyText names a single policy. Both get names through DecisionName and
// AlternativeName, which ask the model in the workspace and fall back to the stored ids when it
// cannot be found. ConvertFrom fills a new document in a fixed order: ranges, decision list,
// cells, results, numbering.
constexpr std::size_t kPolicyTextMax = 511;
constexpr std::size_t kTipTextMax = 1750;

// Adds only what still fits: at 505 characters with a limit of 511, a 10-character piece gives
// just its first 6.
void append_cut(std::string& text, const std::string& piece, std::size_t limit) {
    if (text.size() >= limit) return;
    text += piece.substr(0, limit - text.size());
}

std::string short_number(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3g", v);
    return buffer;
}

// Null without a workspace, when the key finds nothing or when the input is not a model. The model
// is looked up on each call, so no pointer to it is kept.
const CDrawDoc* model_of(const CSensDoc& doc) {
    const CJovDoc* w = doc.workspace;
    if (!w) return nullptr;
    const CJovInputDoc* input = w->FindRunnableByKey(doc.main_model_key);
    return input && input->IsModel() ? dynamic_cast<const CDrawDoc*>(input) : nullptr;
}

}  // namespace

std::string CSensDoc::DecisionName(int decision) const {
    const std::string id = name_record_text(decisions[static_cast<std::size_t>(decision)].name);
    if (const CDrawDoc* model = model_of(*this)) {
        std::string out;
        return model->GetDisplayText(out, id, nullptr);
    }
    return id;
}

std::string CSensDoc::AlternativeName(int decision, int alternative) const {
    const PolicyDecision& d = decisions[static_cast<std::size_t>(decision)];
    const std::string id = name_record_text(d.alternatives[static_cast<std::size_t>(alternative)]);
    if (const CDrawDoc* model = model_of(*this)) {
        std::string out;
        return model->GetDisplayText(out, name_record_text(d.name), id.c_str());
    }
    return id;
}

std::string CSensDoc::ProbabilityText(double p) const {
    const int places = number_display.probability_decimal_places;
    if (number_display.probabilities_as_percents) return format_number("%.*lf%%", places, 100.0 * p);
    return format_number("%.*lf", places, p);
}

// Row and column must lie inside the grid. The values are shown as stored, without the scale
// GetRainbowFlyover applies.
std::string CSensDoc::GetFlyoverText(int row, int column) const {
    const SensCell& c = Cell(row, column);
    const int places = number_display.decimal_places;
    if (ShowsCe())
        return "CE: " + format_number("%.*lf", places, c.ce) + "; EV: " +
               format_number("%.*lf", places, c.ev);
    return "EV: " + format_number("%.*lf", places, c.ev);
}

int CSensDoc::GetRainbowFlyover(double px, double py, std::string& tip) const {
    const double tolerance = number_display.zero_threshold;
    const bool show_ce = ShowsCe();
    // Applies to the printed values only; the search below compares py with the stored, unscaled
    // values. A two-way rainbow keeps 1.
    double multiplier = 1.0;
    if (!IsTwoWay()) {
        if (display_flags & kGraphYScaled)
            multiplier = value_scale;
        else if (IsPercentAxis(0))
            multiplier = 100.0;
    }
    // Stops at the end value, so the last step may be shorter: from 0 by 0.3 to 1 the points are
    // 0, 0.3, 0.6, 0.9 and 1. A falling axis has a negative step and needs max instead of min.
    auto advance = [](double v, double step, double end) {
        const double next = v + step;
        return step > 0 ? std::min(next, end) : std::max(next, end);
    };
    const SensCell* found = nullptr;
    double x = starts[0];
    // The break below leaves only the column loop; testing found here ends the rows. The first
    // match in scan order wins.
    for (int r = 0; r < step_counts[0] && !found; ++r, x = advance(x, step_sizes[0], ends[0])) {
        double y = starts[1];
        for (int c = 0; c < step_counts[1]; ++c, y = advance(y, step_sizes[1], ends[1])) {
            const SensCell& cell = Cell(r, c);
            const double cell_y = IsTwoWay() ? y : (show_ce ? cell.ce : cell.ev);
            if (std::fabs(x - px) <= tolerance && std::fabs(cell_y - py) <= tolerance) {
                found = &cell;
                break;
            }
        }
    }
    if (!found) return 0;

    std::string header;
    if (show_ce)
        header = "CE: " + short_number(multiplier * found->ce) + "   EV: " +
                 short_number(multiplier * found->ev);
    else
        header = "EV: " + short_number(multiplier * found->ev) +
                 (HasCe() ? "   CE: " + short_number(multiplier * found->ce) : std::string());
    header += "\n";

    std::string ev_text = "EV policy:\n", ce_text = "CE policy:\n";
    // A two-way rainbow gets the policy part whatever these flags say.
    const bool policy_part =
        IsTwoWay() || !(content_flags & (kSensNoDecisions | kSensNoPolicyInfo));
    std::string body;
    if (policy_part && found->policy) {
        auto describe = [&](std::string& text, const std::vector<std::vector<double>>& arrays) {
            // Both bounds are needed: a policy without stored arrays has fewer entries than there
            // are decisions.
            for (std::size_t d = 0; d < decisions.size() && d < arrays.size(); ++d) {
                append_cut(text, DecisionName(static_cast<int>(d)) + ": ", kPolicyTextMax);
                double sum = 0.0;
                for (std::size_t a = 0; a < arrays[d].size(); ++a) {
                    const double p = arrays[d][a];
                    // Written as a negation so that NaN is skipped too.
                    if (!(p > number_display.zero_threshold)) continue;
                    append_cut(text,
                               AlternativeName(static_cast<int>(d), static_cast<int>(a)) + "=" +
                                   ProbabilityText(p) + " ",
                               kPolicyTextMax);
                    sum += p;
                }
                // Whatever the listed alternatives leave of 1 is shown as DNO: 0.5 and 0.3 give
                // DNO=0.20 with two places.
                if (std::fabs(sum - 1.0) > number_display.zero_threshold)
                    append_cut(text, "(DNO=" + ProbabilityText(1.0 - sum) + ")", kPolicyTextMax);
                append_cut(text, "\n", kPolicyTextMax);
            }
        };
        describe(ev_text, found->policy->ev);
        if (HasCe()) describe(ce_text, found->policy->ce);
        if (show_ce)
            body = ce_text + ev_text;
        else
            body = HasCe() ? ev_text + ce_text : ev_text;
    } else {
        body = "No policy information\navailable.";
    }
    std::string text = header + body;
    if (text.size() > kTipTextMax) text = text.substr(0, kTipTextMax - 3) + "...";
    // Each decision ends in a line break, which would otherwise leave an empty last line in the
    // tip.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\t' || text.back() == ' '))
        text.pop_back();
    tip = text;
    return 1;
}

std::string CSensDoc::GetPolicyText(const SensPolicy& policy) const {
    // Comes before the label test, so a one-way document without policy details shows this text
    // even for a labelled policy.
    if (!IsTwoWay() && (content_flags & (kSensNoDecisions | kSensNoPolicyInfo)))
        return "Sensitivity Results";
    if (!policy.label.empty()) return policy.label;
    const std::vector<std::vector<double>>& arrays = ShowsCe() ? policy.ce : policy.ev;
    const bool initial_only = (rainbow_flags & kRainbowInitialOnly) != 0;
    const double tolerance = number_display.zero_threshold;
    std::string text;
    for (std::size_t d = 0; d < decisions.size() && d < arrays.size(); ++d) {
        if (initial_only && static_cast<std::int32_t>(d) != initial_decision) continue;
        append_cut(text, DecisionName(static_cast<int>(d)) + ": ", kPolicyTextMax);
        double sum = 0.0;
        for (std::size_t a = 0; a < arrays[d].size(); ++a) {
            const double p = arrays[d][a];
            if (!(p > tolerance)) continue;
            append_cut(text,
                       AlternativeName(static_cast<int>(d), static_cast<int>(a)) + "=" +
                           ProbabilityText(p) + ", ",
                       kPolicyTextMax);
            sum += p;
        }
        // Takes off the separator after the last alternative. The ending is tested first because
        // append_cut may have dropped it at the limit.
        if (sum > tolerance && text.size() >= 2 && text.compare(text.size() - 2, 2, ", ") == 0)
            text.resize(text.size() - 2);
        // With two places, a listed sum of 0.6 adds ", DNO=0.40"; with nothing listed the text is
        // "DNO=1.00" without the comma.
        if (std::fabs(sum - 1.0) > tolerance)
            append_cut(text, std::string(sum > tolerance ? ", " : "") + "DNO=" + ProbabilityText(1.0 - sum),
                       kPolicyTextMax);
        if (!initial_only && d + 1 < decisions.size()) append_cut(text, "; ", kPolicyTextMax);
    }
    return text;
}

std::unique_ptr<CSensDoc> CSensDoc::ConvertFrom(const CGraphDoc& older, const OlderSeries& series) {
    auto doc = make_document<CSensDoc>(older.workspace);
    CSensDoc& s = *doc;
    // The series holds no policies, only the points where one changed; this flag keeps
    // GetPolicyText and GetRainbowFlyover from showing the made-up ones below.
    s.content_flags = kSensNoPolicyInfo;
    if (series.flags1 & 0x800) s.content_flags |= kSensInitialDecision;
    if (series.flags1 & 0x8) s.content_flags |= 0x40;
    if (series.flags1 & 0x10) s.content_flags |= 0x20;
    s.fonts[0] = older.fonts[0];
    s.fonts[1] = older.fonts[1];
    const std::int32_t n = std::max(series.count, 0);
    const bool ce = (series.flags2 & 0x10) != 0;
    if (ce) {
        s.content_flags |= kSensHasCe;
        if (series.flags2 & 0x2) s.rainbow_flags |= kRainbowShowCe;
    }
    const std::int32_t steps[2] = {n, 1};
    const double starts[2] = {series.start, 0.0};
    const double sizes[2] = {series.step, 0.0};
    // n points span n - 1 steps: 5 points from 10 by 2.5 end at 20.
    const double ends[2] = {series.start + (n - 1) * series.step, 0.0};
    s.SetRanges(steps, starts, ends, sizes, ce ? 1 : 0);
    s.BuildPolicyList(nullptr);
    s.AllocResults();
    const std::size_t count = static_cast<std::size_t>(n);
    // Both halves are required even without CE, because the marker count below reads the second
    // half either way.
    if (series.values.size() < 2 * count || series.markers.size() < 2 * count)
        throw JovError(static_cast<EngineError>(1), "", true);
    int m = 0, mc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        m += series.markers[i] != 0;
        mc += series.markers[count + i] != 0;
    }
    double ev_value = 0.0, ce_value = 0.0;
    int k = 0, kc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // A made-up policy value, the share of markers passed so far. Markers 1, 0, 1, 0 give 0.5,
        // 0.5, 1, 1, so points between two changes pass equal policies to SetResult. Before the
        // first marker it is 0. The division runs only at a marker, so m is not zero there.
        if (series.markers[i] != 0) ev_value = static_cast<double>(++k) / m;
        if (ce && series.markers[count + i] != 0) ce_value = static_cast<double>(++kc) / mc;
        const double ev = series.values[i];
        const double cev = ce ? series.values[count + i] : 0.0;
        s.ev_minimum = i == 0 ? ev : std::min(s.ev_minimum, ev);
        s.ev_maximum = i == 0 ? ev : std::max(s.ev_maximum, ev);
        if (ce) {
            s.ce_minimum = i == 0 ? cev : std::min(s.ce_minimum, cev);
            s.ce_maximum = i == 0 ? cev : std::max(s.ce_maximum, cev);
        }
        const double* ev_policy[1] = {&ev_value};
        const double* ce_policy[1] = {&ce_value};
        s.SetResult(static_cast<int>(i), 0, ev_policy, ce ? ce_policy : nullptr, ev, cev);
    }
    s.NumberPolicies();
    s.SetTitle(older.titles[kXTitle], kXTitle);
    s.SetTitle(older.titles[kSubTitle], kSubTitle);
    // ShowsCe depends on both flag words, which were set near the top.
    s.SetTitle(s.ShowsCe() ? "Certain Equivalent" : "Expected Value", kYTitle);
    s.title = older.title;
    s.key = older.key;
    s.change_time = older.change_time;
    s.main_model_key = older.main_model_key;
    return doc;
}

}  // namespace jov
