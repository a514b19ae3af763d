// The one-way rainbow's chart in the running desktop program, offscreen: the thin black curve
// through every step, the policy areas that stand on the lowest value and change colour halfway
// between two steps, the policy markers, and the ribbon's Color Fill, Markers, Lines and Weight
// acting on them. Every point is worked out by hand from the invest model's value
// 0.6 g - 0.4 x 80 (or 0 without investing) at gains 0, 50, 100 and 150.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/run/rainbow_setup.h"
#include "charts/other_views.h"
#include "framework/chart_canvas.h"
#include "framework/ribbon_bar.h"
#include "results/sensitivity_document.h"
#include "tests/support/chart_window.h"
#include "tests/support/sensitivity_runs.h"
#include "tests/support/invest_model.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using XY = std::pair<double, double>;

// By hand: not investing pays 0 at gains 0 and 50 (0.6 g - 32 is -32 and -2); investing pays 28
// at 100 and 58 at 150. The lowest value, 0, is the areas' baseline; the policy changes at 75,
// halfway between 50 and 100, where the curve is at (0 + 28) / 2 = 14.
const std::vector<XY> kCurve = {{0, 0}, {50, 0}, {100, 28}, {150, 58}};
const std::vector<XY> kNoArea = {{0, 0}, {0, 0}, {25, 0}, {50, 0}, {75, 14}, {75, 0}};
const std::vector<XY> kYesArea = {{75, 0}, {75, 14}, {100, 28}, {125, 43}, {150, 58}, {150, 0}};
const std::vector<XY> kNoMarkers = {{0, 0}, {50, 0}};
const std::vector<XY> kYesMarkers = {{100, 28}, {150, 58}};

std::vector<XY> points_of(const fw::ChartSeries& s) {
    std::vector<XY> out;
    for (const fw::ChartDataPoint& p : s.points) out.emplace_back(p.x, p.y);
    return out;
}

void expect_points(const fw::ChartSeries& s, const std::vector<XY>& want) {
    const std::vector<XY> got = points_of(s);
    ASSERT_EQ(got.size(), want.size()) << s.name.toStdString();
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-9) << s.name.toStdString() << " " << i;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << s.name.toStdString() << " " << i;
    }
}

class RainbowOneWayTest : public fixture::ChartWindowTest {
protected:
    RainbowOneWayTest() : fixture::ChartWindowTest("jov-rainbow-one-") {}

    CJovRainbowView* InvestRainbow() {
        // The hand values above come from the model's own formula.
        for (const XY& c : kCurve) EXPECT_NEAR(fixture::invest_value(c.first, 0.6), c.second, 1e-9);
        CSensDoc* rainbow = fixture::run_invest_gain_rainbow(App());
        if (rainbow == nullptr) return nullptr;
        Frame().ActivateDocument(rainbow);
        return Active<CJovRainbowView>();
    }


    // What a series is, in short: "Line", "Area no", "Points yes"...
    static std::vector<std::string> Shape(const fw::ChartModel& m) {
        std::vector<std::string> out;
        for (const fw::ChartSeries& s : m.series) {
            const std::string kind = s.kind == fw::SeriesKind::Area     ? "Area"
                                     : s.kind == fw::SeriesKind::Points ? "Points"
                                     : s.kind == fw::SeriesKind::Line   ? "Line"
                                                                        : "?";
            const std::string name = s.name.toStdString();
            out.push_back(kind == "Line" ? name
                                         : kind + (name.find("no") != std::string::npos ? " no" : " yes"));
        }
        return out;
    }
};

TEST_F(RainbowOneWayTest, TheCurveThePolicyAreasAndTheMarkersLandWhereWorkedOut) {
    CJovRainbowView* view = InvestRainbow();
    ASSERT_NE(view, nullptr);
    const fw::ChartModel& m = view->Chart();
    ASSERT_EQ(Shape(m), (std::vector<std::string>{"Line", "Area no", "Points no", "Area yes", "Points yes"}));

    // The curve: black, one pixel, in no legend, through all four steps.
    const fw::ChartSeries& line = m.series[0];
    EXPECT_EQ(line.kind, fw::SeriesKind::Line);
    EXPECT_EQ(line.colour, fw::kChartBlack);
    EXPECT_EQ(line.line_width, 1.0);
    EXPECT_FALSE(line.in_legend);
    expect_points(line, kCurve);

    // Each policy: its area down to the baseline and its markers, both in its colour; with
    // markers shown only the markers are named in the legend.
    expect_points(m.series[1], kNoArea);
    expect_points(m.series[2], kNoMarkers);
    expect_points(m.series[3], kYesArea);
    expect_points(m.series[4], kYesMarkers);
    EXPECT_EQ(m.series[1].colour, m.series[2].colour);
    EXPECT_EQ(m.series[3].colour, m.series[4].colour);
    EXPECT_NE(m.series[1].colour, m.series[3].colour);
    EXPECT_EQ(m.series[1].tag, m.series[2].tag);
    EXPECT_EQ(m.series[3].tag, m.series[4].tag);
    EXPECT_NE(m.series[1].tag, m.series[3].tag);
    EXPECT_FALSE(m.series[1].in_legend);
    EXPECT_TRUE(m.series[2].in_legend);
    EXPECT_FALSE(m.series[3].in_legend);
    EXPECT_TRUE(m.series[4].in_legend);
    // Area borders are drawn one pixel wide (the rainbow run shows series lines).
    EXPECT_TRUE(m.series[1].line_visible);
    EXPECT_EQ(m.series[3].line_width, 1.0);
    EXPECT_EQ(m.series[2].marker_size, 10);

    // Drawn: the yes area's polygon in its own colour (see-through) covers the corner
    // (150, baseline) of the plot.
    fw::RecordingChartPainter painter;
    const fw::ChartLayout layout = view->Canvas()->Layout();
    layout.Draw(painter);
    const QPointF corner = layout.Map(150.0, 0.0);
    bool filled = false;
    for (const auto& call : painter.calls) {
        if (call.op != fw::RecordingChartPainter::Op::Polygon || call.brush == 0) continue;
        if ((call.brush & 0x00FFFFFFu) != (m.series[3].colour & 0x00FFFFFFu)) continue;
        for (const QPointF& p : call.points) filled = filled || QLineF(p, corner).length() < 0.5;
    }
    EXPECT_TRUE(filled);
}

TEST_F(RainbowOneWayTest, ColorFillMarkersAndLinesSwitchTheirPartsFromTheRibbon) {
    CJovRainbowView* view = InvestRainbow();
    ASSERT_NE(view, nullptr);
    CSensDoc* doc = view->GetSensDoc();
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(Checked(kCommandColorFill));
    EXPECT_TRUE(Checked(kCommandMarkers));
    EXPECT_TRUE(Enabled(kCommandLines));
    EXPECT_TRUE(Checked(kCommandLines));

    // Fill off: the curve and the markers only; the axis leaves a margin beside both ends;
    // Lines (the area borders) has nothing to act on.
    Click(kCommandColorFill);
    EXPECT_EQ(doc->rainbow_flags & kRainbowColourFill, 0u);
    EXPECT_FALSE(Checked(kCommandColorFill));
    EXPECT_FALSE(Enabled(kCommandLines));
    ASSERT_EQ(Shape(view->Chart()), (std::vector<std::string>{"Line", "Points no", "Points yes"}));
    expect_points(view->Chart().series[0], kCurve);
    expect_points(view->Chart().series[1], kNoMarkers);
    expect_points(view->Chart().series[2], kYesMarkers);
    // Larger markers without the areas.
    EXPECT_EQ(view->Chart().series[1].marker_size, 12);
    // The run fixes the X axis to the gains; scaled automatically, the axis leaves a margin
    // beside the first and last markers.
    EXPECT_EQ(view->Chart().x.minimum, 0.0);
    EXPECT_EQ(view->Chart().x.maximum, 150.0);
    Frame().Ribbon()->SelectTab(kTabFormat);
    QTest::mouseClick(view->Canvas(), Qt::LeftButton, Qt::NoModifier,
                      view->Canvas()->Layout().XAxisRect().center().toPoint());
    Settle();
    ASSERT_EQ(view->Chart().selection.part, fw::ChartPart::XAxis);
    ASSERT_FALSE(Checked(kCommandAxisAuto));
    Click(kCommandAxisAuto);
    ASSERT_TRUE(Checked(kCommandAxisAuto));
    EXPECT_LT(view->Chart().x.minimum, 0.0);
    EXPECT_GT(view->Chart().x.maximum, 150.0);

    // Fill on and markers off: the areas are named in the legend instead.
    Click(kCommandColorFill);
    Click(kCommandMarkers);
    EXPECT_NE(doc->rainbow_flags & kRainbowColourFill, 0u);
    EXPECT_EQ(doc->rainbow_flags & kRainbowMarkers, 0u);
    ASSERT_EQ(Shape(view->Chart()), (std::vector<std::string>{"Line", "Area no", "Area yes"}));
    expect_points(view->Chart().series[1], kNoArea);
    expect_points(view->Chart().series[2], kYesArea);
    EXPECT_TRUE(view->Chart().series[1].in_legend);
    EXPECT_TRUE(view->Chart().series[2].in_legend);
    // The areas reach the ends of the automatic axis.
    EXPECT_EQ(view->Chart().x.minimum, 0.0);
    EXPECT_EQ(view->Chart().x.maximum, 150.0);

    // Lines off: the areas lose their borders; the curve stays.
    const std::uint32_t yes_colour = view->Chart().series[2].colour;
    const auto border_drawn = [&] {
        fw::RecordingChartPainter painter;
        view->Canvas()->Layout().Draw(painter);
        for (const auto& call : painter.calls)
            if (call.op == fw::RecordingChartPainter::Op::Polyline && call.pen == yes_colour) return true;
        return false;
    };
    EXPECT_TRUE(border_drawn());
    Click(kCommandLines);
    EXPECT_FALSE(Checked(kCommandLines));
    EXPECT_FALSE(view->Chart().series[2].line_visible);
    EXPECT_FALSE(border_drawn());
    EXPECT_TRUE(view->Chart().series[0].line_visible);
    Click(kCommandLines);
    EXPECT_TRUE(border_drawn());
}

TEST_F(RainbowOneWayTest, AWeightTypedForAPolicyThickensItsAreaBorderNotTheCurve) {
    CJovRainbowView* view = InvestRainbow();
    ASSERT_NE(view, nullptr);
    CSensDoc* doc = view->GetSensDoc();
    // A click on the yes area's left edge, halfway up, selects that area.
    const fw::ChartLayout layout = view->Canvas()->Layout();
    QTest::mouseClick(view->Canvas(), Qt::LeftButton, Qt::NoModifier, layout.Map(75.0, 7.0).toPoint());
    Settle();
    ASSERT_EQ(view->SelectionKind(), 10);
    ASSERT_EQ(view->Chart().selection.series, 3);
    const int policy = view->Chart().series[3].tag;
    Type(kCommandLineWeight, "4");
    ASSERT_GT(doc->styles.size(), static_cast<std::size_t>(policy));
    EXPECT_EQ(doc->styles[static_cast<std::size_t>(policy)].line_weight, 4);
    // Built again from the document: the yes area's border is 4 wide, the no area's and the
    // curve stay at 1.
    view->RebuildChart(-1);
    ASSERT_EQ(view->Chart().series.size(), 5u);
    EXPECT_EQ(view->Chart().series[3].line_width, 4.0);
    EXPECT_EQ(view->Chart().series[1].line_width, 1.0);
    EXPECT_EQ(view->Chart().series[0].line_width, 1.0);
}

// The x axis steps by the common step of the input's step and its start (0.25 and 0 give
// 0.25), so that every grid line falls on a sample point; where that rule gives more than 20
// lines (50 and 0 are whole numbers: a step of 1, 150 lines from 0 to 150) the lines are taken
// whole times over (8 lines' worth: 1 x ceil(150 / 20)), never a step the rule would not give.
TEST_F(RainbowOneWayTest, TheAxisStepsBySamplePointsAndCapsItsGridLines) {
    fixture::use_program(App(), "Invest", fixture::kInvest);
    CSensDoc* fine = fixture::run_one_way_rainbow(App(), QStringLiteral("Gain"), QStringLiteral("0"),
                                                  QStringLiteral("1.5"), QStringLiteral("7"));
    ASSERT_NE(fine, nullptr);
    ASSERT_NEAR(fine->step_sizes[0], 0.25, 1e-12);
    // A run gives its axis the input's step as a manual unit; switched to automatic, the axis
    // takes the rule's step.
    Frame().ActivateDocument(fine);
    CJovRainbowView* view = Active<CJovRainbowView>();
    ASSERT_NE(view, nullptr);
    fine->x_automatic = 1;
    view->LoadOptions();
    view->RebuildChart(-1);
    EXPECT_NEAR(view->Chart().x.major, 0.25, 1e-12);
    // Every grid line on a sample point 0, 0.25, ..., 1.5.
    const double first = std::ceil(view->Chart().x.minimum / view->Chart().x.major - 1e-9) * view->Chart().x.major;
    for (double v = first; v <= view->Chart().x.maximum + 1e-9; v += view->Chart().x.major) {
        const double steps = v / 0.25;
        EXPECT_NEAR(steps, std::round(steps), 1e-9) << v;
    }

    CSensDoc* coarse = fixture::run_one_way_rainbow(App(), QStringLiteral("Gain"), QStringLiteral("0"),
                                                    QStringLiteral("150"), QStringLiteral("4"));
    ASSERT_NE(coarse, nullptr);
    ASSERT_NE(coarse, fine);
    Frame().ActivateDocument(coarse);
    view = Active<CJovRainbowView>();
    ASSERT_NE(view, nullptr);
    coarse->x_automatic = 1;
    view->LoadOptions();
    view->RebuildChart(-1);
    EXPECT_NEAR(view->Chart().x.major, 8.0, 1e-12);
    EXPECT_LE((view->Chart().x.maximum - view->Chart().x.minimum) / view->Chart().x.major, 20.0);
}

// The set-up's two step fields follow each other as the user types: a number of steps typed
// over "5" gives the step size for it, on a first opening and when the last request is offered
// again; the run then takes that step.
TEST_F(RainbowOneWayTest, TheStepSizeFollowsATypedNumberOfSteps) {
    fixture::use_program(App(), "Invest", fixture::kInvest);
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "offered again" : "first opening");
        std::string shown_before, shown_after;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<CRBSensitivityAnalysisDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            if (!again) {
                QTimer::singleShot(0, [] {
                    auto* v = qobject_cast<CSensitivityValueDlg*>(QApplication::activeModalWidget());
                    ASSERT_NE(v, nullptr);
                    v->Values()->setCurrentIndex(v->Values()->findText(QStringLiteral("Gain")));
                    v->OkButton()->click();
                });
                d->Select(0)->click();
                d->From(0)->clear();
                d->To(0)->clear();
                QTest::keyClicks(d->From(0), QStringLiteral("0"));
                QTest::keyClicks(d->To(0), QStringLiteral("240"));
                d->Steps(0)->selectAll();
                QTest::keyClicks(d->Steps(0), QStringLiteral("5"));
            }
            shown_before = d->StepSize(0)->text().toStdString();
            d->Steps(0)->setFocus();
            d->Steps(0)->selectAll();
            QTest::keyClicks(d->Steps(0), QStringLiteral("6"));
            shown_after = d->StepSize(0)->text().toStdString();
            d->OkButton()->click();
        });
        App().RouteCommand(kCommandOneWayRainbow);
        Settle();
        EXPECT_EQ(shown_before, again ? "48" : "60");
        EXPECT_EQ(shown_after, "48");  // 240 / (6 - 1)
        CSensDoc* rainbow = fixture::last_document<CSensDoc>();
        ASSERT_NE(rainbow, nullptr);
        EXPECT_EQ(rainbow->step_counts[0], 6);
        EXPECT_NEAR(rainbow->step_sizes[0], 48.0, 1e-9);
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

}  // namespace
}  // namespace jov
