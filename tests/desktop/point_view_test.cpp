// The point view of ratio and bubble charts opened in the main window: a ratio chart chains
// its points from the origin with a zero series, and names the two ends of its colour scale
// in the legend; a point with its own label place keeps it. Each place is worked out by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "charts/other_views.h"
#include "framework/chart_model.h"
#include "core/command_ids.h"
#include "results/bubble_document.h"
#include "results/sensitivity_document.h"
#include "tests/support/chart_window.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class PointViewTest : public fixture::ChartWindowTest {
protected:
    PointViewTest() : fixture::ChartWindowTest("jov-point-view-") {}

    // A ratio chart of the points (x, y) in that order of ratio; attribute 0 is Y, 1 is X.
    CJovPointView* OpenRatio(const std::vector<std::pair<double, double>>& points) {
        auto made = make_document<CBubbleDoc>(test_workspace());
        made->key = desktop_workspace()->NewSubDocKey();
        made->title = "Ratios";
        made->chart_kind = kBubbleRatio;
        made->chart_options = 0x201C;
        const std::vector<std::string> series = {"Ratio Data"};
        made->InitSeries(1, &series);
        made->attribute_count = 2;
        made->attribute_names = {"Value", "Cost"};
        made->SetAxes(1, 0, -1);
        int i = 0;
        for (auto [x, y] : points) {
            const std::string name = "P" + std::to_string(++i);
            made->AddPoint(0, name, name, {y, x}, {-1, -1, i}, kPointSeriesStyle, "", -1, -1, -1);
        }
        CJovSubDoc& doc = desktop_workspace()->AddDocument(std::move(made));
        Frame().ActivateDocument(&doc);
        return Active<CJovPointView>();
    }
};

TEST_F(PointViewTest, ARatioChartChainsItsPointsFromTheOrigin) {
    // Ratios 5, 2 and 1/3: the document keeps them in that order.
    CJovPointView* view = OpenRatio({{1, 5}, {2, 4}, {3, 1}});
    ASSERT_NE(view, nullptr);
    const fw::ChartModel& m = view->Chart();
    ASSERT_GE(m.series.size(), 2u);
    const fw::ChartSeries& zero = m.series[0];
    EXPECT_EQ(zero.name.toStdString(), "Zero Series");
    EXPECT_FALSE(zero.in_legend);
    ASSERT_EQ(zero.points.size(), 2u);
    EXPECT_DOUBLE_EQ(zero.points[0].x, 0);
    EXPECT_DOUBLE_EQ(zero.points[0].y, 0);
    EXPECT_DOUBLE_EQ(zero.points[1].x, 1);
    EXPECT_DOUBLE_EQ(zero.points[1].y, 5);
    for (const fw::ChartDataPoint& p : zero.points) EXPECT_TRUE(p.label.isEmpty());
    // (1, 5), then (1 + 2, 5 + 4), then (3 + 3, 9 + 1).
    const fw::ChartSeries& data = m.series[1];
    ASSERT_EQ(data.points.size(), 3u);
    const double expected[3][2] = {{1, 5}, {3, 9}, {6, 10}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(data.points[static_cast<std::size_t>(i)].x, expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(data.points[static_cast<std::size_t>(i)].y, expected[i][1]) << i;
    }
    // The legend names the highest and the lowest ratio, each in its point's colour.
    std::vector<std::string> legend;
    for (const fw::ChartSeries& s : m.series)
        if (s.in_legend) legend.push_back(s.name.toStdString());
    EXPECT_EQ(legend, (std::vector<std::string>{"Highest Productivity Ratio", "Lowest Productivity Ratio"}));
    EXPECT_EQ(m.series[2].colour, data.points[0].colour);
    EXPECT_EQ(m.series[3].colour, data.points[2].colour);
}

TEST_F(PointViewTest, ASinglePointEndsWithTheLowestText) {
    CJovPointView* view = OpenRatio({{2, 3}});
    ASSERT_NE(view, nullptr);
    std::vector<std::string> legend;
    for (const fw::ChartSeries& s : view->Chart().series)
        if (s.in_legend) legend.push_back(s.name.toStdString());
    EXPECT_EQ(legend, std::vector<std::string>{"Lowest Productivity Ratio"});
}

TEST_F(PointViewTest, APointWithItsOwnLabelPlaceKeepsIt) {
    CJovPointView* view = OpenRatio({{1, 5}, {2, 4}});
    ASSERT_NE(view, nullptr);
    CBubbleDoc* d = view->GetBubbleDoc();
    // The second point loses the series' style: its label sits at 200 degrees, 30 px out,
    // with a connector.
    BubblePoint& p = d->series[0][1];
    p.flags &= ~kPointSeriesStyle;
    d->SetPointLabelStyle(p, 1, 200, 30);
    view->RebuildChart(-1);
    Settle();
    const fw::ChartSeries& data = view->Chart().series[1];
    ASSERT_EQ(data.points.size(), 2u);
    EXPECT_EQ(data.points[0].label_angle, -1);
    EXPECT_EQ(data.points[0].connector, 2);
    EXPECT_EQ(data.points[1].label_angle, 200);
    EXPECT_EQ(data.points[1].label_distance, 30);
    EXPECT_EQ(data.points[1].connector, 1);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// A two-way rainbow of 3 x 2 grid points, X from 50 to 150 by 50 and Y from 40 to 120 by 80,
// in two policies (the first column, the second): the cells at the edges of the grid are half
// cells, clipped to the start and end of each input.
TEST_F(PointViewTest, TwoWayCellsAtTheEdgesAreHalfCells) {
    auto made = make_document<CTwoWaySensDoc>(test_workspace());
    made->key = desktop_workspace()->NewSubDocKey();
    made->title = "Grid";
    made->content_flags = kSensTwoWay | kSensNoPolicyInfo;
    made->rainbow_flags = kRainbowColourFill;
    const std::int32_t steps[2] = {3, 2};
    const double starts[2] = {50, 40}, ends[2] = {150, 120}, sizes[2] = {50, 80};
    made->SetRanges(steps, starts, ends, sizes, 0);
    made->BuildPolicyList(nullptr);
    made->AllocResults();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) {
            const double pseudo = c;
            const double* ev[1] = {&pseudo};
            made->SetResult(r, c, ev, nullptr, 10.0 * r + c, 0.0);
        }
    made->NumberPolicies();
    CJovSubDoc& doc = desktop_workspace()->AddDocument(std::move(made));
    Frame().ActivateDocument(&doc);
    auto* view = Active<CJovRainbowView>();
    ASSERT_NE(view, nullptr);
    const fw::ChartModel& m = view->Chart();
    EXPECT_DOUBLE_EQ(m.x.minimum, 50);
    EXPECT_DOUBLE_EQ(m.x.maximum, 150);
    EXPECT_DOUBLE_EQ(m.y.minimum, 40);
    EXPECT_DOUBLE_EQ(m.y.maximum, 120);
    // Cell (x, y) -> its rectangle: half a step either side, cut at 50 and 150 across and at
    // 40 and 120 up.
    struct Cell {
        double x, y, left, right, bottom, top;
    };
    const Cell expected[] = {{50, 40, 50, 75, 40, 80},    {50, 120, 50, 75, 80, 120},   {100, 40, 75, 125, 40, 80},
                             {100, 120, 75, 125, 80, 120}, {150, 40, 125, 150, 40, 80}, {150, 120, 125, 150, 80, 120}};
    int seen = 0;
    for (const fw::ChartSeries& s : m.series)
        for (const fw::ChartDataPoint& p : s.points)
            for (const Cell& e : expected)
                if (p.x == e.x && p.y == e.y) {
                    ++seen;
                    EXPECT_DOUBLE_EQ(p.cell.left(), e.left) << e.x << "," << e.y;
                    EXPECT_DOUBLE_EQ(p.cell.right(), e.right) << e.x << "," << e.y;
                    EXPECT_DOUBLE_EQ(p.cell.top(), e.bottom) << e.x << "," << e.y;
                    EXPECT_DOUBLE_EQ(p.cell.bottom(), e.top) << e.x << "," << e.y;
                }
    EXPECT_EQ(seen, 6);
    // Lines: one line series per policy, its weight the policy's; Weight is offered.
    Click(kCommandLines);
    int lines = 0;
    for (const fw::ChartSeries& s : view->Chart().series) lines += s.kind == fw::SeriesKind::Line ? 1 : 0;
    EXPECT_EQ(lines, 2);
}

}  // namespace
}  // namespace jov
