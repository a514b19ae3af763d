// Time Series Percentiles through the running desktop program, offscreen: the dialog filled as
// a user would, the run, and the percentile chart it opens. Each period's percentiles are
// checked against a plain sort of that period's outcomes (inverted-CDF rule) and the expected
// values against the probability-weighted sum.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/run/time_series_fractiles.h"
#include "charts/other_views.h"
#include "framework/chart_canvas.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "core/prompt.h"
#include "framework/document.h"
#include "results/distribution_document.h"
#include "results/risk_profile_statistics.h"
#include "tests/support/desktop_app.h"
#include "tests/support/time_series_runs.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

// The Cash program's outcomes (fixture::kCashProgram), worked out by hand.
constexpr double kProbabilities[] = {0.15, 0.25, 0.35, 0.25};
const std::vector<std::vector<double>> kOutcomes = {{4, 1, 3, 2}, {10, 40, 20, 30}, {300, 100, 400, 200}};

// The smallest outcome whose cumulative probability reaches `level`, after a plain sort.
double sorted_percentile(const std::vector<double>& values, double level) {
    return fixture::sorted_percentile(values, kProbabilities, level);
}

// The probability-weighted sum of a period's outcomes.
double expected_value(const std::vector<double>& values) {
    double ev = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) ev += kProbabilities[i] * values[i];
    return ev;
}

// How near a run's percentile lands: within one of its 500 intervals over the outcomes' span.
double run_tolerance(const std::vector<double>& values) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return (*hi - *lo) / 500.0 + 1e-9;
}

// A slot of a percentile chart against its periods' outcomes: period j is numbered
// `first_period` + j and holds the percentile at `level`, or with a negative level the expected
// value.
void expect_periods(const ProfileSlot& slot, const std::vector<std::vector<double>>& outcomes, double level,
                    double first_period) {
    ASSERT_NE(slot.data, nullptr);
    ASSERT_EQ(slot.Count(), outcomes.size());
    for (std::uint32_t j = 0; j < outcomes.size(); ++j) {
        const std::vector<double>& values = outcomes[j];
        const double expected = level < 0.0 ? expected_value(values) : sorted_percentile(values, level);
        const ProfileInterval v = read_profile_interval(slot.data, j);
        EXPECT_EQ(v.low, first_period + j) << "period " << j;
        EXPECT_NEAR(v.probability, expected, run_tolerance(values)) << "period " << j;
    }
}

// The names of a chart's series shown in its legend, in order.
std::vector<std::string> legend_of(const fw::ChartModel& chart) {
    std::vector<std::string> legend;
    for (const fw::ChartSeries& s : chart.series)
        if (s.in_legend) legend.push_back(s.name.toStdString());
    return legend;
}

class TimeSeriesRunTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-tsp-"};
    std::vector<std::string> boxes_;

    TimeSeriesRunTest() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
        QApplication::processEvents();
    }
    ~TimeSeriesRunTest() override { desktop_.Stop(); }

    // Runs Time Series Percentiles on the Cash program with the dialog filled by `fill`; false
    // when no dialog came up.
    bool RunCash(std::function<void(CTimeSeriesFractilesDlg*)> fill) {
        return RunProgram("Cash", fixture::kCashProgram, std::move(fill));
    }

    // Runs Time Series Percentiles on `text` (as a program named `title`); see RunCash.
    bool RunProgram(const std::string& title, const char* text, std::function<void(CTimeSeriesFractilesDlg*)> fill) {
        return fixture::run_time_series(*desktop_.app, title, text, std::move(fill));
    }

    std::vector<CDistribDoc*> PercentileCharts() const { return fixture::percentile_charts(); }

    // The active window's percentile view, or null.
    CJovTSPView* PercentileView() const { return dynamic_cast<CJovTSPView*>(desktop_.app->Frame()->ActiveView()); }
};

TEST_F(TimeSeriesRunTest, PercentilesOfEachPeriodMatchASortOfItsOutcomes) {
    ASSERT_TRUE(RunCash([](CTimeSeriesFractilesDlg* d) {
        EXPECT_EQ(d->FromBox()->count(), 3);
        d->EndEdit(3, "25");  // adds the 25th percentile to 10, 50 and 90
        d->FirstPeriodEdit()->setText(QStringLiteral("2030"));
        d->OkButton()->click();
    }));
    ASSERT_EQ(PercentileCharts().size(), 1u);
    CDistribDoc& chart = *PercentileCharts().front();
    const std::vector<double> levels = {0.9, 0.5, 0.25, 0.1};  // highest first, then EV
    ASSERT_EQ(chart.private_list.GetCount(), 5);
    for (int s = 0; s < 5; ++s) {
        SCOPED_TRACE(s);
        ASSERT_NO_FATAL_FAILURE(expect_periods(chart.slots[static_cast<std::size_t>(s)], kOutcomes,
                                               s < 4 ? levels[static_cast<std::size_t>(s)] : -1.0, 2030.0));
    }
    EXPECT_EQ(chart.private_list.GetName(0), "90th Percentile");
    EXPECT_EQ(chart.private_list.GetName(2), "25th Percentile");
    EXPECT_EQ(chart.private_list.GetName(4), "Expected Value");

    // The chart opened in the percentile view with one series per percentile line.
    CJovTSPView* view = PercentileView();
    ASSERT_NE(view, nullptr);
    int profile_series = 0;
    for (const fw::ChartSeries& series : view->Chart().series) profile_series += series.in_legend ? 1 : 0;
    EXPECT_EQ(profile_series, 5);
}

TEST_F(TimeSeriesRunTest, OneAttributeIsRefused) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Flat");
    p.SetText("chance A.{a, b} = {0.5};\nvalue V given A = 1, 2;\nsequence: gamble on A then get V\n");
    desktop_workspace()->SetMainModel(&p);
    desktop_.app->RouteCommand(kCommandTimeSeries);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_NE(boxes_.back().find("only one attribute"), std::string::npos);
    EXPECT_TRUE(PercentileCharts().empty());
}

TEST_F(TimeSeriesRunTest, ARangeOfTwoPercentilesIsDrawnAsABandBetweenThem) {
    ASSERT_TRUE(RunCash([](CTimeSeriesFractilesDlg* d) {
        // 10 (row 0) the range minimum, 90 (row 2) its maximum, 50 a point.
        const std::vector<PercentileRow> rows = d->Rows();
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0].text, "10");
        EXPECT_EQ(rows[2].text, "90");
        d->List()->selectRow(0);
        d->OnKindCommand(kMenuPercentileRangeMin);
        d->List()->selectRow(2);
        d->OnKindCommand(kMenuPercentileRangeMax);
        d->OkButton()->click();
    }));
    ASSERT_EQ(PercentileCharts().size(), 1u);
    CDistribDoc& chart = *PercentileCharts().front();
    // Slots: 90 %, 50 %, 10 %, EV; the range's two ends are the band.
    ASSERT_EQ(chart.private_list.GetCount(), 4);
    EXPECT_NE(chart.slots[0].flags & kSlotBand, 0);
    EXPECT_EQ(chart.slots[1].flags & kSlotBand, 0);
    EXPECT_NE(chart.slots[2].flags & kSlotBand, 0);
    EXPECT_EQ(chart.slots[3].flags & kSlotBand, 0);

    CJovTSPView* view = PercentileView();
    ASSERT_NE(view, nullptr);
    const fw::ChartModel& m = view->Chart();
    ASSERT_FALSE(m.series.empty());
    // The band comes first: one range per period from the 10th to the 90th percentile of that
    // period's outcomes.
    const fw::ChartSeries& band = m.series[0];
    EXPECT_EQ(band.kind, fw::SeriesKind::RangeBars);
    // The higher end names the band by both ends.
    EXPECT_EQ(band.name.toStdString(), "10th - 90th Percentile");
    ASSERT_EQ(band.points.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        const std::vector<double>& values = kOutcomes[j];
        const double tolerance = run_tolerance(values);
        EXPECT_NEAR(band.points[j].y, sorted_percentile(values, 0.1), tolerance) << j;
        EXPECT_NEAR(band.points[j].y2, sorted_percentile(values, 0.9), tolerance) << j;
    }
    // In the legend: the band, the 50th percentile and the expected values; the band's ends are
    // no lines of their own.
    EXPECT_EQ(legend_of(m), (std::vector<std::string>{"10th - 90th Percentile", "50th Percentile", "Expected Value"}));
    // Drawn: one band rectangle per period in the band colour inside the plot.
    fw::RecordingChartPainter painter;
    const fw::ChartLayout layout = view->Canvas()->Layout();
    layout.Draw(painter);
    int rects = 0;
    for (const auto& call : painter.calls)
        rects += call.op == fw::RecordingChartPainter::Op::Rect && call.brush == band.colour &&
                         layout.Plot().contains(QRectF(call.points[0], call.points[1]).center())
                     ? 1
                     : 0;
    EXPECT_EQ(rects, 3);
}

TEST_F(TimeSeriesRunTest, AsErrorBarJoinsEachPeriodsPercentilesAndTogglesBack) {
    ASSERT_TRUE(RunCash([](CTimeSeriesFractilesDlg* d) {
        d->FirstPeriodEdit()->setText(QStringLiteral("2030"));
        d->OkButton()->click();
    }));
    ASSERT_EQ(PercentileCharts().size(), 1u);
    CDistribDoc& chart = *PercentileCharts().front();
    CJovTSPView* view = PercentileView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->errorBars);
    const std::vector<double> levels = {0.9, 0.5, 0.1};

    // Error-bar mode: per period one vertical line from its lowest to its highest percentile
    // (expected value included), the percentiles themselves markers only.
    const auto check_error_bars = [&] {
        const fw::ChartLayout layout = view->Canvas()->Layout();
        fw::RecordingChartPainter painter;
        layout.Draw(painter);
        for (std::size_t j = 0; j < 3; ++j) {
            const std::vector<double>& values = kOutcomes[j];
            std::vector<double> expected;
            for (double level : levels) expected.push_back(sorted_percentile(values, level));
            expected.push_back(expected_value(values));
            const auto [lo, hi] = std::minmax_element(expected.begin(), expected.end());
            const double x = layout.ArgumentPosition(2030.0 + static_cast<double>(j));
            const double span = layout.ValuePosition(*lo) - layout.ValuePosition(*hi);
            int found = 0;
            for (const auto& call : painter.calls) {
                if (call.op != fw::RecordingChartPainter::Op::Polyline || call.points.size() != 4) continue;
                bool vertical = true;
                double top = call.points[0].y(), bottom = call.points[0].y();
                for (const QPointF& p : call.points) {
                    vertical = vertical && std::fabs(p.x() - x) < 0.01;
                    top = std::min(top, p.y());
                    bottom = std::max(bottom, p.y());
                }
                if (vertical && std::fabs((bottom - top) - span) < 2.0) ++found;
            }
            EXPECT_EQ(found, 1) << "period " << j;
        }
        int lines_across = 0;
        for (const fw::ChartSeries& s : view->Chart().series)
            lines_across += s.in_legend && s.kind == fw::SeriesKind::Line ? 1 : 0;
        EXPECT_EQ(lines_across, 0);
    };
    check_error_bars();
    EXPECT_NE(chart.display_flags16 & 0x10, 0);

    // Off: no vertical lines; each percentile and the expected values one line over the three
    // periods.
    desktop_.app->RouteCommand(kCommandAsErrorBar);
    QApplication::processEvents();
    EXPECT_FALSE(view->errorBars);
    EXPECT_EQ(chart.display_flags16 & 0x10, 0);
    {
        const fw::ChartLayout layout = view->Canvas()->Layout();
        fw::RecordingChartPainter painter;
        layout.Draw(painter);
        int across = 0;
        for (const auto& call : painter.calls) {
            if (call.op != fw::RecordingChartPainter::Op::Polyline || call.points.size() < 2) continue;
            EXPECT_GT(std::fabs(call.points.back().x() - call.points.front().x()), 1.0);
            if (call.points.size() == 3 &&
                std::fabs(call.points[0].x() - layout.ArgumentPosition(2030.0)) < 0.01 &&
                std::fabs(call.points[2].x() - layout.ArgumentPosition(2032.0)) < 0.01)
                ++across;
        }
        EXPECT_EQ(across, 4);
    }

    // On again: the chart and the document's flag as before.
    desktop_.app->RouteCommand(kCommandAsErrorBar);
    QApplication::processEvents();
    EXPECT_TRUE(view->errorBars);
    EXPECT_NE(chart.display_flags16 & 0x10, 0);
    check_error_bars();
}

// SERIES > Labels > Show on a percentile chart labels each percentile's points with their values
// ("%.*lf" with the decimal places), never the error-bar lines; the document keeps the choice.
// Weight is offered for a selected percentile only while its lines are drawn.
TEST_F(TimeSeriesRunTest, PercentileChartsLabelTheirValuesAndOfferWeightOnlyWithLines) {
    // The percentile chart's mode flag of shown labels.
    constexpr std::uint16_t kDataLabelsMode = 0x400;
    ASSERT_TRUE(RunCash([](CTimeSeriesFractilesDlg* d) {
        d->FirstPeriodEdit()->setText(QStringLiteral("2030"));
        d->OkButton()->click();
    }));
    ASSERT_EQ(PercentileCharts().size(), 1u);
    CDistribDoc& chart = *PercentileCharts().front();
    CJovTSPView* view = PercentileView();
    ASSERT_NE(view, nullptr);
    CJovApp& app = *desktop_.app;
    auto enabled = [&app](int id) {
        app.UpdateCommands();
        return app.QueryCommandState(id).enabled;
    };
    ASSERT_TRUE(enabled(kCommandShowLabels));
    app.RouteCommand(kCommandShowLabels);
    QApplication::processEvents();
    EXPECT_NE(chart.mode_flags & kDataLabelsMode, 0);
    EXPECT_TRUE(app.QueryCommandState(kCommandShowLabels).checked.value_or(false));
    int labelled = 0;
    for (const fw::ChartSeries& s : view->Chart().series)
        for (const fw::ChartDataPoint& p : s.points) {
            if (!s.in_legend) {
                EXPECT_FALSE(p.label_visible) << s.name.toStdString();
                continue;
            }
            EXPECT_TRUE(p.label_visible);
            char text[64];
            std::snprintf(text, sizeof text, "%.*f", number_display.decimal_places, p.y);
            EXPECT_EQ(p.label.toStdString(), text);
            ++labelled;
        }
    // Four lines (10th, 50th, 90th percentile and the expected value) over three periods.
    EXPECT_EQ(labelled, 12);
    // The 90th percentile of the second period, worked by hand, is what its label reads.
    bool found = false;
    for (const fw::ChartSeries& s : view->Chart().series)
        if (s.name == QStringLiteral("90th Percentile") && s.points.size() == 3) {
            found = true;
            EXPECT_NEAR(s.points[1].y, sorted_percentile(kOutcomes[1], 0.9), run_tolerance(kOutcomes[1]));
        }
    EXPECT_TRUE(found);
    app.RouteCommand(kCommandShowLabels);
    QApplication::processEvents();
    EXPECT_EQ(chart.mode_flags & kDataLabelsMode, 0);
    for (const fw::ChartSeries& s : view->Chart().series)
        for (const fw::ChartDataPoint& p : s.points) EXPECT_FALSE(p.label_visible);

    // Weight: a selected percentile in error-bar mode has no line; drawn as lines it has;
    // with Lines off again it has none.
    auto select_first_percentile = [&] {
        const fw::ChartModel& m = view->Chart();
        for (std::size_t i = 0; i < m.series.size(); ++i)
            if (m.series[i].in_legend && !m.series[i].points.empty()) {
                const fw::ChartLayout layout = view->Canvas()->Layout();
                const fw::ChartDataPoint& p = m.series[i].points[1];
                const QPoint at(static_cast<int>(layout.ArgumentPosition(p.x)), static_cast<int>(layout.ValuePosition(p.y)));
                QTest::mouseClick(view->Canvas(), Qt::LeftButton, Qt::NoModifier, at);
                QApplication::processEvents();
                return;
            }
    };
    select_first_percentile();
    ASSERT_NE(view->SelectionKind(), -1);
    EXPECT_FALSE(enabled(kCommandLineWeight));
    app.RouteCommand(kCommandAsErrorBar);
    QApplication::processEvents();
    ASSERT_FALSE(view->errorBars);
    ASSERT_TRUE(view->showLines);
    select_first_percentile();
    ASSERT_NE(view->SelectionKind(), -1);
    EXPECT_TRUE(enabled(kCommandLineWeight));
    EXPECT_TRUE(enabled(kCommandMarkerSize));
    app.RouteCommand(kCommandLines);
    QApplication::processEvents();
    ASSERT_FALSE(view->showLines);
    select_first_percentile();
    ASSERT_NE(view->SelectionKind(), -1);
    EXPECT_FALSE(enabled(kCommandLineWeight));
    EXPECT_TRUE(enabled(kCommandMarkerSize));
}

// An initial decision: the safe plan pays the same whatever happens, the bold one as Cash.
constexpr char kPlan[] =
    "decision D.{safe, bold};\n"
    "chance A.{a, b, c, d} = {0.15, 0.25, 0.35};\n"
    "value V1 given D, A = 5, 5, 5, 5, 4, 1, 3, 2;\n"
    "value V2 given D, A = 25, 25, 25, 25, 10, 40, 20, 30;\n"
    "value V3 given D, A = 50, 60, 70, 80, 300, 100, 400, 200;\n"
    "sequence(attributes = 3):\n"
    "decide on D then gamble on A then get V1, V2, V3\n";

TEST_F(TimeSeriesRunTest, SplitByInitialAlternativesGivesEachAlternativeItsOwnLines) {
    const std::vector<std::vector<std::vector<double>>> outcomes = {
        {{5, 5, 5, 5}, {25, 25, 25, 25}, {50, 60, 70, 80}}, kOutcomes};
    const std::vector<std::string> names = {"safe", "bold"};
    ASSERT_TRUE(RunProgram("Plan", kPlan, [](CTimeSeriesFractilesDlg* d) {
        ASSERT_TRUE(d->SplitBox()->isEnabled());
        d->SplitBox()->click();
        ASSERT_TRUE(d->SplitBox()->isChecked());
        // 32 slots for two alternatives: 15 rows each.
        EXPECT_EQ(d->Rows().size(), 15u);
        d->FirstPeriodEdit()->setText(QStringLiteral("1"));
        d->OkButton()->click();
    }));
    ASSERT_EQ(PercentileCharts().size(), 1u);
    CDistribDoc& chart = *PercentileCharts().front();
    ASSERT_EQ(chart.private_list.GetCount(), 8);
    EXPECT_EQ(chart.GetGroupCount(), 2);
    const std::vector<double> levels = {0.9, 0.5, 0.1};
    for (int g = 0; g < 2; ++g) {
        for (int s = 0; s < 4; ++s) {
            const int k = g * 4 + s;
            SCOPED_TRACE(k);
            ASSERT_NO_FATAL_FAILURE(expect_periods(chart.slots[static_cast<std::size_t>(k)],
                                                   outcomes[static_cast<std::size_t>(g)],
                                                   s < 3 ? levels[static_cast<std::size_t>(s)] : -1.0, 1.0));
            EXPECT_EQ(chart.styles[static_cast<std::size_t>(k)].group, g) << k;
            const std::string name = chart.private_list.GetName(k);
            const std::string suffix = " (" + names[static_cast<std::size_t>(g)] + ")";
            ASSERT_GE(name.size(), suffix.size());
            EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix) << name;
        }
    }
    EXPECT_EQ(chart.private_list.GetName(0), "90th Percentile (safe)");
    EXPECT_EQ(chart.private_list.GetName(7), "Expected Value (bold)");

    // The view: each alternative's four lines in the legend, and per period one error bar per
    // alternative.
    CJovTSPView* view = PercentileView();
    ASSERT_NE(view, nullptr);
    int in_legend = 0;
    int error_bars = 0;
    for (const fw::ChartSeries& series : view->Chart().series) {
        in_legend += series.in_legend ? 1 : 0;
        error_bars += !series.in_legend && series.kind == fw::SeriesKind::Line ? 1 : 0;
    }
    EXPECT_EQ(in_legend, 8);
    EXPECT_EQ(error_bars, 6);
}

TEST_F(TimeSeriesRunTest, ShowEvOnlyLeavesEachAlternativesExpectedValues) {
    ASSERT_TRUE(RunProgram("Plan", kPlan, [](CTimeSeriesFractilesDlg* d) {
        d->SplitBox()->click();
        ASSERT_TRUE(d->EvCeOnlyBox()->isEnabled());
        d->EvCeOnlyBox()->click();
        d->OkButton()->click();
    }));
    ASSERT_EQ(PercentileCharts().size(), 1u);
    CJovTSPView* view = PercentileView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(legend_of(view->Chart()), (std::vector<std::string>{"Expected Value (safe)", "Expected Value (bold)"}));
}

TEST_F(TimeSeriesRunTest, TheSplitIsNotOfferedWithoutAnInitialDecision) {
    bool enabled = true;
    ASSERT_TRUE(RunCash([&enabled](CTimeSeriesFractilesDlg* d) {
        enabled = d->SplitBox()->isEnabled();
        d->OkButton()->click();
    }));
    EXPECT_FALSE(enabled);
    ASSERT_EQ(PercentileCharts().size(), 1u);
    EXPECT_EQ(PercentileCharts().front()->GetGroupCount(), 1);
}

}  // namespace
}  // namespace jov
