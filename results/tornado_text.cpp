// The texts the bar chart view shows beside the bars: the fly-over text of a segment (which
// series and bar, the input setting, the values and, for tornados, the policy of each decision
// at that setting) and the value label of a segment. Numbers follow the workspace's number
// settings and are written in the C locale.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/number_display.h"
#include "core/util.h"
#include "results/bar_graph_doc.h"
#include "results/graph_text.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Capacity of the fixed buffer that holds only the policy part of a fly-over; the lines before it
// are built in strings and do not count against it.
constexpr std::size_t kPolicyBuffer = 1750;
constexpr int kInputDecimals = 6;

// `format` with each "%s" replaced, in order, by the next of `texts`.
std::string fill_texts(const char* format, std::initializer_list<std::string> texts) {
    // The search resumes after each inserted text, so a "%s" inside a replacement is not filled
    // again. Spare texts are ignored, and a "%s" with no text left stays as it is.
    std::string out = format;
    std::size_t at = 0;
    for (const std::string& t : texts) {
        at = out.find("%s", at);
        if (at == std::string::npos) break;
        out.replace(at, 2, t);
        at += t.size();
    }
    return out;
}

std::string line_of(const std::string& title, std::int32_t id) {
    return (title.empty() ? std::to_string(id) : title) + "\n";
}

struct ValueText {
    double multiplier;
    std::string format;
    int decimals;
    std::string operator()(double x) const { return format_number(format, decimals, multiplier * x); }
};

// The scale flag decides the multiplier before the percent flag does, while the percent flag alone
// decides the sign. With percent only and one decimal, 0.25 becomes "25.0%"; with both flags it is
// multiplied by value_scale and still ends in "%".
ValueText value_text(const CBarGraphDoc& d) {
    const bool percent = d.display_flags & kGraphYPercent;
    const double m = (d.display_flags & kGraphYScaled) ? d.value_scale : percent ? 100.0 : 1.0;
    return {m, percent ? "%.*lf%%" : "%.*lf", number_display.decimal_places};
}

std::string input_text(double v) { return format_number("%.*lf", kInputDecimals, v); }

std::string probability_text(double p) {
    const int dp = number_display.probability_decimal_places;
    return number_display.probabilities_as_percents ? format_number("%.*lf%%", dp, 100.0 * p)
                                                    : format_number("%.*lf", dp, p);
}

}  // namespace

// Builds the text in three parts: a and b name the series and the bar and stay empty for a
// tornado, and c collects the input, value and policy lines. The offset is subtracted only from
// tornado results; the other graphs print their values as stored.
std::string CBarGraphDoc::GetTornadoFlyover(const BarSeries& s, const BarItem& bar,
                                            const BarPoint& point, double offset) const {
    const ValueText value = value_text(*this);
    const bool tornado = IsTornado();
    const bool event = kind & kBarKindEventTornado;
    const bool ce = two_value && (state & kBarStateShowCe);
    const std::uint32_t f = point.flags;
    const bool low = f & kPointLowSetting, high = f & kPointHighSetting;
    const std::string prefix = offset != 0 ? "Change " : "";
    // The nominal segment of a tornado shows its full value even when the others show changes.
    // With offset 40, a low result of 25 reads "Low Change EV: -15", while the nominal result of
    // 40 reads "Nominal EV: 40".
    const double o = (tornado && (f & kPointResult) && !low && !high) ? 0.0 : offset;

    std::string a, b, c;
    if (!tornado) {
        a = line_of(s.title, s.id);
        b = point.label.empty() ? line_of(bar.title, bar.id) : "Segment: " + point.label + "\n";
    }
    // An input value takes precedence over an input state. The state line needs a bar label and a
    // state of at least 0, and it uses the label only up to its first '|', or the whole label when
    // there is none.
    if (f & kPointInputValue) {
        c += std::string((kind & kBarKindPartialDerivatives) ? "Probability" : "Input value") + ": " +
             input_text(point.input_value) + "\n";
    } else if (tornado && !bar.label.empty() && (f & kPointInputState) && point.input_state >= 0) {
        c += std::string(low ? "Low" : high ? "High" : "Nominal") + " state for " +
             bar.label.substr(0, bar.label.find('|')) + "\n";
    }
    std::string setting;
    if (event)
        setting = low ? "P10 to P50 of " : high ? "P50 to P90 of " : "";
    else if (tornado)
        setting = low ? "Low " + prefix : high ? "High " + prefix : "Nominal ";
    else
        setting = prefix;
    const char* set_word = ce ? "CE: " : "EV: ";
    std::string v;
    // A low or high segment of an event tornado covers a range, so both of its ends are printed
    // and the offset is not applied to them.
    if (event && (f & kPointResult) && (low || high)) {
        v = setting + set_word + value(point.low) + " to " + value(point.high);
    } else if (tornado && (f & kPointResult)) {
        v = setting + set_word + value(point.result - o);
    } else if (tornado) {
        v = setting + ": No EV/CE value";
    } else if (f & kPointSingleValue) {
        v = std::string(ce ? "CE: " : (s.flags & kSeriesEv) ? "EV: " : "Value: ") + value(point.low);
    } else {
        // The spread of the segment, as a change from the base or as its two ends.
        struct SpreadTexts {
            const char* change;
            const char* ends;
        };
        static constexpr SpreadTexts kCe{"Change in CE: %s", "Min CE: %s, Max CE: %s"};
        static constexpr SpreadTexts kEv{"Change in EV: %s", "Min EV: %s, Max EV: %s"};
        static constexpr SpreadTexts kPlain{"Change: %s", "Min: %s, Max: %s"};
        const SpreadTexts& texts = ce ? kCe : (s.flags & kSeriesEv) ? kEv : kPlain;
        // With the base-delta state the segment is given by its width: ends of 10 and 35 give
        // "Change: 25" instead of "Min: 10, Max: 35".
        v = (state & kBarStateBaseDelta) ? fill_texts(texts.change, {value(point.high - point.low)})
                                         : fill_texts(texts.ends, {value(point.low), value(point.high)});
    }
    // The separate result is added only for a graph that is neither a tornado nor a project value
    // range. A tornado's v already holds its result.
    if (tornado || (kind & kBarKindProjectValueRange) || !(f & kPointResult))
        c += v + "\n";
    else
        c += v + ((s.flags & kSeriesEv) ? ", EV: " : ", Value: ") + value(point.result) + "\n";

    // A key of -1 means the point has no policy table. Without decision names the lookup is
    // skipped too, since the table holds only numbers and its rows could not be labelled.
    const PolicyValueTable* table =
        tornado && point.value_table_key != -1 && !decisions.empty() ? FindValueTable(point.value_table_key)
                                                                     : nullptr;
    if (table) {
        // Zero filling makes the buffer an empty string, which the first append needs as its
        // starting point.
        char buffer[kPolicyBuffer] = {};
        std::string heading = point.value_table_key < first_non_nominal_key ? "Nominal "
                              : low                                        ? "Low "
                              : high                                       ? "High "
                                                                           : setting;
        // The heading and the table set follow the same ce switch as the value line, so the policy
        // shown belongs to the measure shown.
        heading += ce ? "CE policy:\n" : "EV policy:\n";
        append_truncated(buffer, heading.c_str(), sizeof buffer);
        const auto& set = ce ? table->ce : table->ev;
        const double tol = ZeroTolerance();
        for (std::size_t i = 0; i < decisions.size(); ++i) {
            const std::string name = name_record_text(decisions[i].name);
            std::string line = name + ": ";
            double sum = 0;
            for (std::size_t k = 0; k < decisions[i].alternatives.size(); ++k) {
                // The table may hold fewer decisions or alternatives than there are names; a
                // missing entry counts as probability 0 and is then left out.
                const double p = i < set.size() && k < set[i].size() ? set[i][k] : 0.0;
                if (!(p > tol)) continue;
                const std::string alt = name_record_text(decisions[i].alternatives[k]);
                line += alt + "=" + probability_text(p) + " ";
                sum += p;
            }
            // Whatever the listed alternatives leave short of 1 is shown as DNO. Probabilities of
            // 0.6 and 0.3 sum to 0.9, which leaves 0.1 for it; a decision with no listed
            // alternative gets the full 1.
            if (std::fabs(sum - 1) > tol) line += "(DNO=" + probability_text(1 - sum) + ")";
            line += "\n";
            append_truncated(buffer, line.c_str(), sizeof buffer);
        }
        c += buffer;
    } else if (tornado && !event) {
        // An event tornado without a table gets no such notice; its text ends with the value line.
        c += "No policy information\navailable.";
    }
    std::string text = a + b + c;
    // Each line brings its own newline, so the last one is removed to keep the text from ending in
    // an empty line.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The first matching case wins, so the order of the tests matters. A tornado result is preceded by
// its literal label, else its input value, else its input state, else nothing: label "A", result
// 25 and offset 40 give "A / -15" with no decimals.
std::string CBarGraphDoc::FormatBarLabel(const BarPoint& point, double offset) const {
    const ValueText value = value_text(*this);
    const bool tornado = IsTornado();
    const std::uint32_t f = point.flags;
    const bool result = f & kPointResult;
    const bool has_label = !point.label.empty();
    const bool label_is_format = f & kPointLabelFormat;
    if (tornado && has_label && !label_is_format && result)
        return point.label + " / " + value(point.result - offset);
    if (tornado && (f & kPointInputValue) && result)
        return input_text(point.input_value) + " / " + value(point.result - offset);
    if (tornado && (f & kPointInputState) && result)
        return std::to_string(point.input_state) + " / " + value(point.result - offset);
    if (tornado && result) return value(point.result - offset);
    if (has_label && !label_is_format) return point.label;
    // Tornado results have returned by now, so a label serves as the number format only in the
    // other graphs. The multiplier still applies, but a percent sign appears only if the label's
    // format has one.
    if (has_label && label_is_format && result)
        return format_number(point.label, number_display.decimal_places,
                             value.multiplier * (point.result - offset));
    if (!tornado && result) return value(point.result - offset);
    // Reached without a result when there is no label, or when the label is a format and has no
    // number to fill it.
    return {};
}

}  // namespace jov
