// The chart data layout of a bar chart holding a table: the series, bars and segments a rebuild
// makes for each layout, compared with values and ends worked out by hand from a small table,
// and the layout read back from a rebuilt chart.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "charts/bar_layout.h"
#include "charts/format_color_dialog.h"
#include "results/bar_graph_doc.h"

namespace jov {
namespace {

// These tests rebuild a bar chart from one small table and compare every series, bar and segment
// with hand-worked numbers. Each test fills a chart with fill_table, describes a layout in a
// BarDataLayout, calls RebuildFromTable and then reads the chart's series. The last test goes the
// other way and reads a fresh layout back from a rebuilt chart. Throughout, the lists clusters,
// bars and segments give the drawing order, while the hidden, point and colour arrays are indexed
// by the row or column id.
double missing() {
    // All exponent bits are set and the fraction is not zero, so this is a NaN. It compares
    // unequal to everything, itself included, which is why the expected tables write 0 for a
    // missing value. Copying the bytes keeps the exact bit pattern.
    const std::uint64_t bits = 0xFFFF000000000000ull;
    double v;
    static_assert(sizeof v == sizeof bits);
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Rows A, B, C; columns X, Y; one category type "Region" (North, South).
//   A: X 5, Y -2 (North)   B: X missing, Y 3 (South)   C: X 0, Y 4 (North)
void fill_table(CBarGraphDoc& chart) {
    // Three rows, two columns and one category type. This has to come first, because the next line
    // dereferences chart.results.
    chart.SetupFromTable(nullptr, 3, 2, 1);
    PortfolioResults& t = *chart.results;
    t.project_names = {"A", "B", "C"};
    t.column_names = {"X", "Y"};
    t.rows = {{5.0, -2.0}, {missing(), 3.0}, {0.0, 4.0}};
    // These keys appear as bar colours only in the test that sets project_integers to 1.
    t.integers[1] = {10, 11, 12};
    // One code per row and category type, an index into the type's labels: A and C are North (0),
    // B is South (1).
    t.categories = {{0}, {1}, {0}};
    t.set_names = {"Region"};
    t.set_labels = {{"North", "South"}};
}

// One expected segment, in the order id, low, high, value, flags, colour. Flags of 0 mean an empty
// segment, whose other numbers are not compared.
struct Expect {
    std::int32_t id;
    double low, high, value;
    std::uint32_t flags;
    std::int32_t colour;
};

// The size check guards the indexing below. A failed ASSERT leaves only this helper, so the
// calling test goes on to its next bar.
void check_points(const BarItem& bar, const std::vector<Expect>& want) {
    ASSERT_EQ(bar.points.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "bar " << bar.title << " point " << k);
        const BarPoint& p = bar.points[k];
        EXPECT_EQ(p.flags, want[k].flags);
        if (want[k].flags == 0) continue;  // an empty segment
        EXPECT_EQ(p.id, want[k].id);
        EXPECT_DOUBLE_EQ(p.low, want[k].low);
        EXPECT_DOUBLE_EQ(p.high, want[k].high);
        EXPECT_DOUBLE_EQ(p.result, want[k].value);
        EXPECT_EQ(p.colour, want[k].colour);
    }
}

// Layout 0 makes a cluster of each column and a bar of each row; layout 1 swaps the two. The tests
// fill the clusters and bars lists themselves, and what they leave out is not drawn.
BarDataLayout clustered(int layout) {
    BarDataLayout l;
    l.layout = layout;
    l.cluster_names = layout == 0 ? std::vector<std::string>{"X", "Y"} : std::vector<std::string>{"A", "B", "C"};
    l.bar_names = layout == 0 ? std::vector<std::string>{"A", "B", "C"} : std::vector<std::string>{"X", "Y"};
    // Sized by the names, not by the bars drawn, so an entry belongs to a row or column wherever
    // its bar stands in the list.
    l.bar_hidden.assign(l.bar_names.size(), 0);
    l.bar_point.assign(l.bar_names.size(), 0);
    // -1 stands for no colour of its own.
    l.bar_colour.assign(l.bar_names.size(), -1);
    l.changed = 1;
    return l;
}

TEST(BarDataLayoutTest, ClusteredByColumnsTakesRowsAsBars) {
    CBarGraphDoc chart;
    fill_table(chart);
    chart.project_integers = 1;
    BarDataLayout l = clustered(0);
    l.clusters = {{"X", 0}, {"Y", 1}};
    // The order differs from the table's to show that the titles follow this list while the
    // settings below follow the ids: bar_hidden[0] hides A, which is drawn second.
    l.bars = {{"C", 2}, {"A", 0}, {"B", 1}};
    l.bar_hidden[0] = 1;                // A hidden
    l.bar_point[2] = 1;                 // C drawn as a point
    l.bar_colour[1] = 0x00FF00;         // B in its own colour
    l.RebuildFromTable(chart);
    ASSERT_EQ(chart.series.size(), 2u);
    EXPECT_NE(chart.kind & kBarKindReportByColumn, 0u);
    // Hand-worked: colour is the row key (10, 11, 12) unless the bar has its own colour.
    const std::vector<std::vector<Expect>> want_x = {{{-1, 0, 0, 0, 0x40008, 12}},
                                                     {{-1, 0, 5, 5, 0x20B, 10}},
                                                     {{-1, 0, 0, 0, 0x10B | kPointOwnColour, 0x00FF00}}};
    // Bars run between zero and their value: A's -2 gives low -2 and high 0, B's 3 gives 0 to 3. C
    // is a point, so both of its ends are 4.
    const std::vector<std::vector<Expect>> want_y = {{{-1, 4, 4, 4, 0x40008, 12}},
                                                     {{-1, -2, 0, -2, 0x10B, 10}},
                                                     {{-1, 0, 3, 3, 0x20B | kPointOwnColour, 0x00FF00}}};
    const std::vector<std::string> titles = {"C", "A", "B"};
    // A hidden bar is still made with its values and is only marked by the flag.
    const std::vector<std::uint32_t> bar_flags = {3, 3 | kBarHidden, 3};
    int s = 0;
    for (const BarSeries& series : chart.series) {
        EXPECT_EQ(series.title, s == 0 ? "X" : "Y");
        EXPECT_EQ(series.id, s);
        ASSERT_EQ(series.bars.size(), 3u);
        int b = 0;
        for (const BarItem& bar : series.bars) {
            EXPECT_EQ(bar.title, titles[static_cast<std::size_t>(b)]);
            EXPECT_EQ(bar.flags, bar_flags[static_cast<std::size_t>(b)]);
            check_points(bar, (s == 0 ? want_x : want_y)[static_cast<std::size_t>(b)]);
            ++b;
        }
        ++s;
    }
    // A chart without series that now holds two shows its legend on the right.
    EXPECT_NE(chart.state & kBarStateLegend, 0u);
    EXPECT_EQ(chart.legend_position, 4);
}

TEST(BarDataLayoutTest, ClusteredByRowsColoursByTheCategoryOfTheValuesRow) {
    CBarGraphDoc chart;
    fill_table(chart);
    chart.display_flags |= kBarColourByCategory;
    chart.category_column = 0;
    // Set beforehand so that the check after the rebuild shows a layout by rows clearing it.
    chart.kind |= kBarKindReportByColumn;
    BarDataLayout l = clustered(1);
    // Row C is left out, so the three-row table gives two series.
    l.clusters = {{"A", 0}, {"B", 1}};
    l.bars = {{"X", 0}, {"Y", 1}};
    l.RebuildFromTable(chart);
    EXPECT_EQ(chart.kind & kBarKindReportByColumn, 0u);
    ASSERT_EQ(chart.series.size(), 2u);
    const BarSeries& a = chart.series.front();
    const BarSeries& b = chart.series.back();
    // Series A (North, code 0): X 5, Y -2. Series B (South, code 1): X missing (0), Y 3.
    check_points(a.bars.front(), {{-1, 0, 5, 5, 0x20B, 0}});
    check_points(a.bars.back(), {{-1, -2, 0, -2, 0x10B, 0}});
    // In a clustered layout a missing value still makes a bar, with value 0 and flags set. The
    // stacked layout leaves such a segment empty instead. Both bars of this series have colour 1,
    // the code of row B.
    check_points(b.bars.front(), {{-1, 0, 0, 0, 0x10B, 1}});
    check_points(b.bars.back(), {{-1, 0, 3, 3, 0x20B, 1}});
}

// One series without clusters: a bar for each row, and in it a segment for each column, whose id
// is the column index.
BarDataLayout stacked_by_columns() {
    BarDataLayout l;
    l.layout = 0;
    l.stacked = 1;
    l.bar_names = {"A", "B", "C"};
    l.bar_hidden.assign(3, 0);
    l.bar_point.assign(3, 0);
    l.bar_colour.assign(3, -1);
    l.segment_names = {"X", "Y"};
    l.segment_point.assign(2, 0);
    l.segment_colour.assign(2, -1);
    l.segment_count = 2;
    l.bars = {{"A", 0}, {"B", 1}, {"C", 2}};
    l.segments = {{"X", 0}, {"Y", 1}};
    l.changed = 1;
    return l;
}

// Values above and below zero pile up separately. Bar A has X from 0 to 5, and its Y of -2 runs
// from 0 down to -2 instead of starting at 5.
TEST(BarDataLayoutTest, StackedSegmentsRunFromTheSumsAboveAndBelowZero) {
    struct Case {
        const char* name;
        bool x_as_point;
        std::vector<std::vector<Expect>> want;  // per bar A, B, C
    };
    const Case cases[] = {
        {"bars",
         false,
         {{{0, 0, 5, 5, 0x2020A, 0}, {1, -2, 0, -2, 0x2010A, 1}},
          {{0, 0, 0, 0, 0, 0}, {1, 0, 3, 3, 0x2020A, 1}},  // X missing: empty
          {{0, 0, 0, 0, 0x2020A, 0}, {1, 0, 4, 4, 0x2020A, 1}}}},
        {"X as points",
         true,
         {{{0, 5, 5, 5, 0x40008, 0}, {1, -2, 0, -2, 0x2010A, 1}},
          {{0, 0, 0, 0, 0, 0}, {1, 0, 3, 3, 0x2020A, 1}},
          {{0, 0, 0, 0, 0x40008, 0}, {1, 0, 4, 4, 0x2020A, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBarGraphDoc chart;
        fill_table(chart);
        // Set beforehand so that the check below shows stacking by columns clearing it.
        chart.kind |= kBarKindCategoryColumn;
        BarDataLayout l = stacked_by_columns();
        // As a point, X has both ends at its value, 5 and 5 for bar A, while Y keeps the same ends
        // in both cases.
        l.segment_point[0] = c.x_as_point ? 1 : 0;
        l.RebuildFromTable(chart);
        EXPECT_EQ(chart.kind & kBarKindCategoryColumn, 0u);
        ASSERT_EQ(chart.series.size(), 1u);
        ASSERT_EQ(chart.series.front().bars.size(), 3u);
        std::size_t b = 0;
        for (const BarItem& bar : chart.series.front().bars) check_points(bar, c.want[b++]);
        EXPECT_NE(chart.state & kBarStateLegend, 0u);
    }
}

TEST(BarDataLayoutTest, CategorySubtotalsSumEachColumnOverTheRowsOfALabel) {
    CBarGraphDoc chart;
    fill_table(chart);
    BarDataLayout l;
    l.layout = 1;
    l.stacked = 1;
    l.subtotals = 1;
    l.category_type = 0;
    l.bar_names = {"X", "Y"};
    l.bar_hidden.assign(2, 0);
    l.bar_point.assign(2, 0);
    l.bar_colour.assign(2, -1);
    // Must come before the next line, which writes segment_colour[1] and so needs the entries for
    // both labels to exist.
    l.SetCategoryCandidates(chart, 0);
    l.segment_colour[1] = 0x123456;
    l.bars = {{"X", 0}, {"Y", 1}};
    l.segments = {{"North", 0}, {"South", 1}};
    l.changed = 1;
    l.RebuildFromTable(chart);
    EXPECT_NE(chart.kind & kBarKindCategoryColumn, 0u);
    EXPECT_EQ(chart.category_column, 0);
    ASSERT_EQ(chart.series.size(), 1u);
    // In bar X the South sum is 0, yet its segment is not empty: it sits at 5 to 5, where North
    // ended, with flags and its own colour.
    const BarItem& x = chart.series.front().bars.front();
    const BarItem& y = chart.series.front().bars.back();
    // X: North A 5 + C 0 = 5; South only B, missing, so 0. Y: North -2 + 4 = 2; South 3 on top.
    check_points(x, {{0, 0, 5, 5, 0x2020A, 0}, {1, 5, 5, 0, 0x2020A | kPointOwnColour, 0x123456}});
    check_points(y, {{0, 0, 2, 2, 0x2020A, 0}, {1, 2, 5, 3, 0x2020A | kPointOwnColour, 0x123456}});
    EXPECT_EQ(x.points[0].label, "North");
    EXPECT_EQ(y.points[1].label, "South");
}

TEST(BarDataLayoutTest, ReloadReadsTheListsAndFlagsBackFromTheChart) {
    CBarGraphDoc chart;
    fill_table(chart);
    // Column X and row C stay out of the chart, so reading back must still give them entries with
    // default settings.
    BarDataLayout made = clustered(0);
    made.clusters = {{"Y", 1}};
    made.bars = {{"B", 1}, {"A", 0}};
    made.bar_hidden[1] = 1;
    made.bar_point[0] = 1;
    made.bar_colour[0] = 0xABCDEF;
    made.RebuildFromTable(chart);
    // A single series added to an empty chart leaves the legend alone.
    EXPECT_EQ(chart.state & kBarStateLegend, 0u);

    BarDataLayout back;
    // The reader is told which layout to expect before it reads; the stacked case below also sets
    // stacked first.
    back.layout = 0;
    ASSERT_TRUE(back.ReloadFromChart(chart, true));
    ASSERT_EQ(back.clusters.size(), 1u);
    EXPECT_EQ(back.clusters[0].name, "Y");
    EXPECT_EQ(back.clusters[0].id, 1);
    ASSERT_EQ(back.bars.size(), 2u);
    EXPECT_EQ(back.bars[0].id, 1);
    EXPECT_EQ(back.bars[1].id, 0);
    // Indexed by row id, so B's hidden mark is at 1 although B is drawn first. C was not drawn and
    // gets the defaults.
    EXPECT_EQ(back.bar_hidden, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(back.bar_point, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(back.bar_colour, (std::vector<std::int32_t>{0xABCDEF, -1, -1}));
    // The names come from the whole table, including the column that was not drawn.
    EXPECT_EQ(back.cluster_names, (std::vector<std::string>{"X", "Y"}));
    EXPECT_TRUE(back.segments.empty());

    // A stacked chart reads its segments from the first bar's points.
    CBarGraphDoc stacked;
    fill_table(stacked);
    BarDataLayout s = stacked_by_columns();
    s.segments = {{"Y", 1}, {"X", 0}};
    // Index 1 is column Y, although Y is drawn first; it is read back at the same index.
    s.segment_point[1] = 1;
    s.RebuildFromTable(stacked);
    BarDataLayout again;
    again.layout = 0;
    again.stacked = 1;
    ASSERT_TRUE(again.ReloadFromChart(stacked, true));
    ASSERT_EQ(again.segments.size(), 2u);
    EXPECT_EQ(again.segments[0].name, "Y");
    EXPECT_EQ(again.segments[1].id, 0);
    EXPECT_EQ(again.segment_point, (std::vector<int>{0, 1}));
    EXPECT_EQ(again.segment_count, 2);
    EXPECT_TRUE(again.clusters.empty());
}

}  // namespace
}  // namespace jov
