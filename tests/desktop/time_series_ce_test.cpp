// Time Series Percentiles on a model with a utility function, through the running desktop
// program, offscreen: besides the expected-value chart the run makes the chart of the
// certain-equivalent profiles. The policy each chart follows is worked out by hand (expected
// value and exponential certain equivalent of each alternative's total), and each period's lines
// against a plain sort of the chosen alternative's outcomes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/run/time_series_fractiles.h"
#include "charts/other_views.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "framework/chart_canvas.h"
#include "framework/document.h"
#include "results/distribution_document.h"
#include "results/risk_profile_statistics.h"
#include "tests/support/desktop_app.h"
#include "tests/support/time_series_runs.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// An initial decision under exponential utility (risk tolerance 50); three attributes, one per
// period, whose sum is the objective. "bold" has the larger expected total, "safe" the larger
// certain equivalent.
constexpr char kVenture[] =
    "decision D.{safe, bold};\n"
    "chance A.{a, b, c, d} = {0.15, 0.25, 0.35};\n"
    "value V1 given D, A = 8, 10, 12, 10, 0, 2, 30, 20;\n"
    "value V2 given D, A = 25, 30, 35, 30, 0, 3, 90, 60;\n"
    "value V3 given D, A = 50, 60, 70, 60, 0, 5, 180, 120;\n"
    "sequence(attributes = 3):\n"
    "use tolerance 50 then decide on D then gamble on A then get V1, V2, V3\n";

constexpr double kTolerance = 50.0;
constexpr double kProbabilities[] = {0.15, 0.25, 0.35, 0.25};
// [alternative][period][outcome]
const std::vector<std::vector<std::vector<double>>> kOutcomes = {
    {{8, 10, 12, 10}, {25, 30, 35, 30}, {50, 60, 70, 60}},
    {{0, 2, 30, 20}, {0, 3, 90, 60}, {0, 5, 180, 120}},
};

double expected(const std::vector<double>& values) {
    double sum = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) sum += kProbabilities[i] * values[i];
    return sum;
}

// -r ln E[exp(-x / r)]
double certain_equivalent(const std::vector<double>& values) {
    double sum = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) sum += kProbabilities[i] * std::exp(-values[i] / kTolerance);
    return -kTolerance * std::log(sum);
}

// Each outcome's total over the periods of one alternative.
std::vector<double> totals(int alternative) {
    std::vector<double> t(4, 0.0);
    for (const std::vector<double>& period : kOutcomes[static_cast<std::size_t>(alternative)])
        for (std::size_t i = 0; i < 4; ++i) t[i] += period[i];
    return t;
}

// The smallest outcome whose cumulative probability reaches `level`, after a plain sort.
double sorted_percentile(const std::vector<double>& values, double level) {
    return fixture::sorted_percentile(values, kProbabilities, level);
}

class TimeSeriesCeTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-tsce-"};

    TimeSeriesCeTest() {
        desktop_.Start();
        desktop_.host->box = [](const std::string&, unsigned) { return IDOK; };
        QApplication::processEvents();
    }
    ~TimeSeriesCeTest() override { desktop_.Stop(); }

    // Runs Time Series Percentiles on `text` (as the program "Venture") with the dialog filled
    // by `fill`; false when no dialog came up.
    bool Run(const char* text, std::function<void(CTimeSeriesFractilesDlg*)> fill) {
        return fixture::run_time_series(*desktop_.app, "Venture", text, std::move(fill));
    }

    std::vector<CDistribDoc*> PercentileCharts() const { return fixture::percentile_charts(); }

    // Checks a chart's lines (90, 50, 10 %, then the mean) against alternative `a`'s outcomes.
    static void ExpectLinesOf(const CDistribDoc& chart, int a, int first_period) {
        const std::vector<double> levels = {0.9, 0.5, 0.1};
        for (int s = 0; s < 4; ++s) {
            const ProfileSlot& slot = chart.slots[static_cast<std::size_t>(s)];
            ASSERT_NE(slot.data, nullptr) << s;
            ASSERT_EQ(slot.Count(), 3u) << s;
            for (std::uint32_t j = 0; j < 3; ++j) {
                const std::vector<double>& values = kOutcomes[static_cast<std::size_t>(a)][j];
                const double want =
                    s < 3 ? sorted_percentile(values, levels[static_cast<std::size_t>(s)]) : expected(values);
                const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
                const ProfileInterval v = read_profile_interval(slot.data, j);
                EXPECT_EQ(v.low, first_period + static_cast<double>(j)) << s << " " << j;
                EXPECT_NEAR(v.probability, want, (*hi - *lo) / 500.0 + 1e-9) << chart.title << " " << s << " " << j;
            }
        }
    }
};

TEST_F(TimeSeriesCeTest, AUtilityFunctionAddsTheCertainEquivalentChart) {
    // Worked by hand: the expected totals pick "bold", the certain equivalents "safe".
    const int by_ev = expected(totals(1)) > expected(totals(0)) ? 1 : 0;
    const int by_ce = certain_equivalent(totals(1)) > certain_equivalent(totals(0)) ? 1 : 0;
    ASSERT_EQ(by_ev, 1);
    ASSERT_EQ(by_ce, 0);

    ASSERT_TRUE(Run(kVenture, [](CTimeSeriesFractilesDlg* d) {
        d->FirstPeriodEdit()->setText(QStringLiteral("2030"));
        d->OkButton()->click();
    }));
    const std::vector<CDistribDoc*> charts = PercentileCharts();
    ASSERT_EQ(charts.size(), 2u);
    CDistribDoc& ev = *charts[0];
    CDistribDoc& ce = *charts[1];
    EXPECT_EQ(ev.title, "Percentile Chart (EV)");
    EXPECT_EQ(ce.title, "Percentile Chart (CE)");

    // The expected-value chart follows the policy of the larger expected value, the other one
    // the policy of the larger certain equivalent.
    ExpectLinesOf(ev, by_ev, 2030);
    ExpectLinesOf(ce, by_ce, 2030);

    const std::vector<std::string> ev_names = {"90th Percentile", "50th Percentile", "10th Percentile",
                                               "Expected Value"};
    const std::vector<std::string> ce_names = {"90th Percentile", "50th Percentile", "10th Percentile",
                                               "Certain Equivalent"};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(ev.private_list.GetName(s), ev_names[static_cast<std::size_t>(s)]);
        EXPECT_EQ(ce.private_list.GetName(s), ce_names[static_cast<std::size_t>(s)]);
        EXPECT_EQ(ev.private_list.entries()[static_cast<std::size_t>(s)].kind, 9);
        EXPECT_EQ(ce.private_list.entries()[static_cast<std::size_t>(s)].kind, 10);
    }

    // Both charts keep the expected-value chart's range as their axis limits: periods 0 to 4
    // (one beyond each end of three), values from the lowest to the highest line of "bold".
    double lo = 1e300, hi = -1e300;
    for (const std::vector<double>& period : kOutcomes[1]) {
        for (double level : {0.1, 0.5, 0.9}) {
            lo = std::min(lo, sorted_percentile(period, level));
            hi = std::max(hi, sorted_percentile(period, level));
        }
        lo = std::min(lo, expected(period));
        hi = std::max(hi, expected(period));
    }
    for (const CDistribDoc* c : {&ev, &ce}) {
        EXPECT_DOUBLE_EQ(c->x_scale[0], 0.0) << c->title;
        EXPECT_DOUBLE_EQ(c->x_scale[1], 4.0) << c->title;
        EXPECT_NEAR(c->y_scale[0], lo, 180.0 / 500.0) << c->title;
        EXPECT_NEAR(c->y_scale[1], hi, 180.0 / 500.0) << c->title;
    }

    // The certain-equivalent chart is the one in front, drawn by the percentile view with its
    // lines named in the legend.
    auto* view = dynamic_cast<CJovTSPView*>(desktop_.app->Frame()->ActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDistribDoc(), &ce);
    std::vector<std::string> legend;
    for (const fw::ChartSeries& s : view->Chart().series)
        if (s.in_legend) legend.push_back(s.name.toStdString());
    EXPECT_EQ(legend, ce_names);
}

TEST_F(TimeSeriesCeTest, SplitByAlternativeAndShowCeOnlyApplyToBothCharts) {
    ASSERT_TRUE(Run(kVenture, [](CTimeSeriesFractilesDlg* d) {
        d->SplitBox()->click();
        d->EvCeOnlyBox()->click();
        d->FirstPeriodEdit()->setText(QStringLiteral("1"));
        d->OkButton()->click();
    }));
    const std::vector<CDistribDoc*> charts = PercentileCharts();
    ASSERT_EQ(charts.size(), 2u);
    const std::vector<std::string> names = {"safe", "bold"};
    for (int c = 0; c < 2; ++c) {
        const CDistribDoc& chart = *charts[static_cast<std::size_t>(c)];
        ASSERT_EQ(chart.private_list.GetCount(), 8);
        EXPECT_EQ(chart.GetGroupCount(), 2);
        for (int g = 0; g < 2; ++g) {
            // Only the last line of each group is shown; it is each alternative's mean per period
            // in both charts (each alternative's own outcomes, whatever the policy).
            for (int s = 0; s < 3; ++s)
                EXPECT_NE(chart.slots[static_cast<std::size_t>(g * 4 + s)].flags & kSlotHidden, 0);
            const ProfileSlot& last = chart.slots[static_cast<std::size_t>(g * 4 + 3)];
            EXPECT_EQ(last.flags & kSlotHidden, 0);
            EXPECT_EQ(chart.private_list.GetName(g * 4 + 3),
                      std::string(c == 0 ? "Expected Value" : "Certain Equivalent") + " (" +
                          names[static_cast<std::size_t>(g)] + ")");
            ASSERT_EQ(last.Count(), 3u);
            for (std::uint32_t j = 0; j < 3; ++j) {
                const std::vector<double>& values = kOutcomes[static_cast<std::size_t>(g)][j];
                const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
                EXPECT_NEAR(read_profile_interval(last.data, j).probability, expected(values),
                            (*hi - *lo) / 500.0 + 1e-9)
                    << c << " " << g << " " << j;
            }
        }
    }
}

TEST_F(TimeSeriesCeTest, WithoutAUtilityFunctionOnlyTheExpectedValueChartIsMade) {
    std::string text = kVenture;
    const std::string use = "use tolerance 50 then ";
    text.erase(text.find(use), use.size());
    ASSERT_TRUE(Run(text.c_str(), [](CTimeSeriesFractilesDlg* d) {
        d->FirstPeriodEdit()->setText(QStringLiteral("1"));
        d->OkButton()->click();
    }));
    const std::vector<CDistribDoc*> charts = PercentileCharts();
    ASSERT_EQ(charts.size(), 1u);
    // The kind's default title, and the lines of the policy of the larger expected value.
    EXPECT_EQ(charts[0]->title.find("(EV)"), std::string::npos);
    EXPECT_EQ(charts[0]->private_list.GetName(3), "Expected Value");
    ExpectLinesOf(*charts[0], 1, 1);
}

}  // namespace
}  // namespace jov
