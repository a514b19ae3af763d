// Bubble, X-Y and ratio charts made from a report sheet's rows, each worked out by hand from a
// small sheet: which rows become points, their values, codes, labels and order, the axes, the
// chart's title and flags, and that a sheet without a usable row leaves nothing behind.
#include <gtest/gtest.h>

#include "grids/grid_ratio_chart.h"
#include "results/bubble_document.h"
#include "results/graph_registry.h"
#include "tests/grids/grid_fixture.h"

namespace jov {
namespace {

class GridRatioChartTest : public GridFixture {
protected:
    // "Projects": 2 fixed rows, 1 fixed column, 5 data rows, 3 data columns ("Net  Cost",
    // "Value", "Chance"). Alpha (2, 10, 0.5) keyed "7|9"; Beta (4, 6, 0.2); Gamma has an empty
    // cell; Delta is excluded; Eps (1, 3, 0.9) is hidden, not excluded.
    CGridDoc& Projects() {
        register_graph_documents();
        CGridDoc& g = NewGrid();
        g.title = "Data Report: Projects";
        g.AddSheet("Projects", 5, 2, 3, 1);
        for (int c = 0; c < 4; ++c) g.Sheet(0).flags[g.Sheet(0).At(0, c)] = kCellEmpty;
        g.SetCellText(0, 0, 1, "Net ");
        g.SetCellText(0, 1, 1, " Cost");
        g.SetCellText(0, 1, 2, "Value");
        g.SetCellText(0, 1, 3, "Chance");
        const char* names[5] = {"Alpha", "Beta", "Gamma", "Delta", "Eps"};
        const double values[5][3] = {{2, 10, 0.5}, {4, 6, 0.2}, {1, 1, 1}, {5, 5, 0.5}, {1, 3, 0.9}};
        for (int i = 0; i < 5; ++i) {
            g.SetCellText(0, 2 + i, 0, names[i]);
            for (int c = 0; c < 3; ++c) g.SetCellNumber(0, 2 + i, 1 + c, values[i][c], 0);
        }
        g.Sheet(0).flags[g.Sheet(0).At(4, 2)] = kCellEmpty;
        g.Sheet(0).row_states[5] = kRowExcluded;
        g.Sheet(0).row_states[6] = kRowHidden;
        g.row_keys = {"7|9"};
        return g;
    }
};

TEST_F(GridRatioChartTest, AttributeNamesJoinTheHeadingTexts) {
    CGridDoc& g = Projects();
    // "Net " + " " + " Cost" + " ": the double blanks become one, the last blank goes.
    EXPECT_EQ(grid_attribute_name(g, 0, 1), "Net Cost");
    EXPECT_EQ(grid_attribute_name(g, 0, 2), " Value");
}

TEST_F(GridRatioChartTest, ABubbleChartHasAPointPerUsableRow) {
    CGridDoc& g = Projects();
    CBubbleDoc* chart = build_grid_ratio_chart(g, 0, kGridBubbleChart);
    ASSERT_NE(chart, nullptr);
    // Three data columns with a size: the chart takes the report's title.
    EXPECT_EQ(chart->title, "Data Report: Projects");
    EXPECT_EQ(chart->chart_kind, kBubbleUpdatable);
    EXPECT_EQ(chart->chart_options, 0x1Du);
    EXPECT_EQ(chart->source_flags, 1);
    EXPECT_EQ(chart->update_source, g.key);
    EXPECT_EQ(chart->source_index, 0);
    ASSERT_EQ(chart->series_names, std::vector<std::string>{"Bubble Data"});
    EXPECT_EQ(chart->attribute_names, (std::vector<std::string>{"Net Cost", " Value", " Chance"}));
    // Across attribute 0, up attribute 2, size attribute 1; largest bubble first: Alpha (10),
    // Eps (3), Beta (6) in size order is Alpha, Beta, Eps.
    EXPECT_EQ(chart->x_attribute, 0);
    EXPECT_EQ(chart->y_attribute, 2);
    EXPECT_EQ(chart->size_attribute, 1);
    ASSERT_EQ(chart->series.size(), 1u);
    const auto& points = chart->series[0];
    ASSERT_EQ(points.size(), 3u);
    struct Expected {
        const char* label;
        double x, y, size;
        std::int32_t code0, code1, code2;
    };
    const Expected expected[3] = {{"Alpha", 2, 0.5, 10, 7, 9, 0}, {"Beta", 4, 0.2, 6, -1, -1, 1}, {"Eps", 1, 0.9, 3, -1, -1, 4}};
    for (int i = 0; i < 3; ++i) {
        const BubblePoint& p = points[static_cast<std::size_t>(i)];
        EXPECT_EQ(p.label, expected[i].label);
        EXPECT_EQ(p.display_name, expected[i].label);
        EXPECT_DOUBLE_EQ(p.x, expected[i].x) << i;
        EXPECT_DOUBLE_EQ(p.y, expected[i].y) << i;
        EXPECT_DOUBLE_EQ(p.size, expected[i].size) << i;
        ASSERT_EQ(p.codes.size(), 15u);
        EXPECT_EQ(p.codes[0], expected[i].code0) << i;
        EXPECT_EQ(p.codes[1], expected[i].code1) << i;
        EXPECT_EQ(p.codes[2], expected[i].code2) << i;
        EXPECT_EQ(p.codes[3], -1);
        EXPECT_EQ(p.flags, kPointSeriesStyle);
        EXPECT_EQ(p.colour, -1);
    }
}

TEST_F(GridRatioChartTest, RatioAndXYChartsHaveNoSize) {
    CGridDoc& g = Projects();
    CBubbleDoc* ratio = build_grid_ratio_chart(g, 0, kGridRatioChart);
    ASSERT_NE(ratio, nullptr);
    EXPECT_EQ(ratio->title, "Ratio Chart");
    EXPECT_EQ(ratio->chart_kind, kBubbleRatio | kBubbleUpdatable);
    EXPECT_EQ(ratio->chart_options, 0x201Cu);
    EXPECT_NE(ratio->display_flags & kGraphSeriesLines, 0u);
    EXPECT_EQ(ratio->series_names, std::vector<std::string>{"Ratio Data"});
    // Across attribute 1, up attribute 0; the ratio y / x orders them: Beta 4/6, Eps 1/3,
    // Alpha 2/10.
    EXPECT_EQ(ratio->x_attribute, 1);
    EXPECT_EQ(ratio->y_attribute, 0);
    EXPECT_EQ(ratio->size_attribute, -1);
    ASSERT_EQ(ratio->series[0].size(), 3u);
    EXPECT_EQ(ratio->series[0][0].label, "Beta");
    EXPECT_NEAR(ratio->series[0][0].size, 4.0 / 6.0, 1e-12);
    EXPECT_EQ(ratio->series[0][1].label, "Eps");
    EXPECT_EQ(ratio->series[0][2].label, "Alpha");
    EXPECT_NEAR(ratio->series[0][2].size, 0.2, 1e-12);

    CBubbleDoc* xy = build_grid_ratio_chart(g, 0, kGridXYChart);
    ASSERT_NE(xy, nullptr);
    EXPECT_EQ(xy->title, "X-Y Chart");
    EXPECT_EQ(xy->series_names, std::vector<std::string>{"XY Data"});
    EXPECT_EQ(xy->x_attribute, 0);
    EXPECT_EQ(xy->y_attribute, 1);
    EXPECT_EQ(xy->size_attribute, -1);
    EXPECT_EQ(xy->display_flags & kGraphSeriesLines, 0u);
}

TEST_F(GridRatioChartTest, TwoColumnsMakeAnXYChartTitledAfterTheReport) {
    register_graph_documents();
    CGridDoc& g = NewGrid();
    g.title = "Two";
    g.AddSheet("S", 1, 1, 2, 1);
    g.SetCellText(0, 1, 0, "Only");
    g.SetCellNumber(0, 1, 1, 3, 0);
    g.SetCellNumber(0, 1, 2, 4, 0);
    CBubbleDoc* xy = build_grid_ratio_chart(g, 0, kGridXYChart);
    ASSERT_NE(xy, nullptr);
    EXPECT_EQ(xy->title.rfind("Two", 0), 0u);
    ASSERT_EQ(xy->series[0].size(), 1u);
    EXPECT_DOUBLE_EQ(xy->series[0][0].x, 3);
    EXPECT_DOUBLE_EQ(xy->series[0][0].y, 4);
}

TEST_F(GridRatioChartTest, ASheetWithoutAUsableRowLeavesNothing) {
    CGridDoc& g = NewGrid();
    g.AddSheet("S", 2, 1, 2, 1);
    // One row with an empty cell, one with a text.
    g.SetCellText(0, 1, 0, "A");
    g.SetCellNumber(0, 1, 1, 1, 0);
    g.Sheet(0).flags[g.Sheet(0).At(1, 2)] = kCellEmpty;
    g.SetCellText(0, 2, 0, "B");
    g.SetCellNumber(0, 2, 1, 1, 0);
    g.SetCellText(0, 2, 2, "n/a");
    const std::size_t before = workspace->documents().size();
    EXPECT_EQ(build_grid_ratio_chart(g, 0, kGridBubbleChart), nullptr);
    EXPECT_EQ(workspace->documents().size(), before);
}

}  // namespace
}  // namespace jov
