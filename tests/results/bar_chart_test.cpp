// The bar chart's records and operations: bar order, measures, axis ranges, selection and
// sorting, hiding, switching value sets and finding and colouring points.
#include <cfloat>

#include "tests/results/bar_fixture.h"

namespace jov {
namespace {

using BarChartTest = BarFixture;

// A bar whose id is already present goes behind the bars that share it. "a2" is added last of all
// and still lands second, right after "a", so an insertion has to pass every equal id before it
// stops.
TEST_F(BarChartTest, BarsGoInIdOrderAndEqualIdsKeepInsertionOrder) {
    CBarGraphDoc& d = NewChart();
    BarSeries& s = d.AddSeries(0, -1, -1, "S", 0);
    for (auto [id, title] : {std::pair{2, "c"}, {0, "a"}, {1, "b"}, {1, "b2"}, {0, "a2"}})
        AddSimpleBar(d, s, id, title, 0, 1);
    EXPECT_EQ(Titles(s), (std::vector<std::string>{"a", "a2", "b", "b2", "c"}));
    EXPECT_EQ(s.bar_count, 5);
    EXPECT_EQ(d.series_count, 1);
}

TEST_F(BarChartTest, SelectedSeriesOrdersBarsByMeasureAndDeselectingRestoresIds) {
    CBarGraphDoc& d = NewChart();
    BarSeries& s = d.AddSeries(0, -1, -1, "S", 0);
    // The series is selected while it is still empty, so the order checked below comes from each
    // insertion placing its bar by measure. Order 2 means descending and order 1 ascending, held
    // in the two low flag bits of the series.
    d.SelectSeries(&s, 2);
    EXPECT_TRUE(d.state & kBarStateSeriesSelected);
    EXPECT_EQ(s.flags & 3u, kSeriesDescending);
    // Value bars: the measure is the highest high.
    AddSimpleBar(d, s, 0, "three", 0, 3, kBarValue);
    AddSimpleBar(d, s, 1, "five", 0, 5, kBarValue);
    AddSimpleBar(d, s, 2, "four", 0, 4, kBarValue);
    EXPECT_EQ(Titles(s), (std::vector<std::string>{"five", "four", "three"}));
    d.SelectSeries(&s, 1);
    EXPECT_EQ(Titles(s), (std::vector<std::string>{"three", "four", "five"}));
    // Without a series the order argument has no effect: the 1 passed here leaves both order bits
    // clear. The bars go back to ids 0, 1, 2, which is the order they were added in and not that
    // of their values 3, 5, 4.
    d.SelectSeries(nullptr, 1);
    EXPECT_FALSE(d.state & kBarStateSeriesSelected);
    EXPECT_EQ(s.flags & 3u, 0u);
    EXPECT_EQ(Titles(s), (std::vector<std::string>{"three", "five", "four"}));
    // With nothing selected the argument decides the outcome: false gives null, while true falls
    // back to a series of the chart, here its only one. Callers that pass false must expect null.
    EXPECT_EQ(d.GetActiveSeries(false), nullptr);
    EXPECT_EQ(d.GetActiveSeries(true), &s);
}

TEST_F(BarChartTest, MeasuresOfBars) {
    // Builds a bar outside any chart, since the measures need only the bar's flags and its points.
    // All spans of one bar share the same point flags, by default those of a point that counts in
    // the range.
    auto bar = [](std::uint32_t flags, std::vector<std::pair<double, double>> spans,
                  std::uint32_t point_flags = kPointInRange) {
        BarItem b;
        b.flags = flags;
        for (auto [lo, hi] : spans) {
            BarPoint p;
            p.low = lo;
            p.high = hi;
            p.flags = point_flags;
            b.points.push_back(p);
        }
        return b;
    };
    // Signed value bar wholly below zero: its lowest low.
    EXPECT_EQ(bar(kBarSignedValue, {{-3, -1}, {-5, -2}}).GetValueRange(), -5);
    // Signed value bar reaching above zero: its top.
    EXPECT_EQ(bar(kBarSignedValue, {{-3, 2}}).GetValueRange(), 2);
    // Tornado bar (no value flag): highest high less lowest low.
    EXPECT_EQ(bar(0, {{8, 9}, {9, 10}, {10, 12.5}, {12.5, 15}}).GetValueRange(), 7);
    // A value bar none of whose points counts in the range.
    EXPECT_EQ(bar(kBarValue, {{1, 2}}, 0).GetValueRange(), -3.4028234663852886e38);

    // Swings: each point kind adds its own span.
    struct Row {
        std::uint32_t flags;
        double low, high, swing;
    } rows[] = {
        {kPointFromZero, 2, 5, 5},
        {kPointLowToHigh, 2, 5, 3},
        {kPointZeroToLow, -4, 0, -4},
        {kPointZeroToLow | kPointLowToHigh, 1, 3, -2},
        {kPointInRange, 2, 5, 0},
    };
    // A point from zero adds its high end, 5, whatever its low end is. Low to high adds 5 - 2 = 3.
    // Both span flags together turn the sign, 1 - 3 = -2, so a swing can be negative. A point that
    // is merely in the range adds nothing.
    for (const Row& r : rows) {
        BarItem b = bar(0, {{r.low, r.high}}, r.flags);
        EXPECT_EQ(b.GetRange(), r.swing) << r.flags;
    }
    // The swings of a bar's points are summed: 2 for the first and 7 - 2 = 5 for the second.
    BarItem two = bar(0, {{0, 2}, {2, 7}}, kPointLowToHigh);
    EXPECT_EQ(two.GetRange(), 7);
}

TEST_F(BarChartTest, AxisRanges) {
    // The odd start value -7 shows whether CalcDataRange wrote its results at all; a chart without
    // series must leave them as they were.
    int category = -7, value = -7;
    CBarGraphDoc& empty = NewChart();
    empty.y_data_range[0] = 11;
    empty.CalcDataRange(&category, &value);
    EXPECT_EQ(empty.y_data_range[0], 11);  // no series: untouched
    EXPECT_EQ(category, -7);

    CBarGraphDoc& flat = NewChart();
    AddSimpleBar(flat, flat.AddSeries(0, -1, -1, "S", 0), 0, "b", 2, 2);
    flat.CalcDataRange(&category, &value);
    // A range of no height could not be drawn, so the single value 2 is widened by 1 on either
    // side, to 1 and 3. The value result is 0 here, and 1 for the points below that do span a
    // range.
    EXPECT_EQ(flat.y_data_range[0], 1);
    EXPECT_EQ(flat.y_data_range[1], 3);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(category, 1);
    EXPECT_EQ(flat.x_data_range[1], 2);  // one bar: categories 0 to 2

    // Points (1, 3) and (3, 5): the low end was lowered once, the high end raised twice.
    for (std::uint32_t kind : {0u, kBarKindBaseCaseTornado}) {
        CBarGraphDoc& d = NewChart();
        d.kind = kind;
        BarSeries& s = d.AddSeries(0, -1, -1, "S", 0);
        BarItem b = d.NewBar(s, 2, 0, -1, "b", 0, "");
        // SetBarPoint takes the high end before the low end, so 3, 1 stands for the span from 1 to
        // 3. The points are filled in first because the bar is then moved into the series, and
        // CalcDataRange reads only what the series holds.
        d.SetBarPoint(b, 0, -1, 3, 1, 0, kPointInRange, 0, "", -1, -1, -1);
        d.SetBarPoint(b, 1, -1, 5, 3, 0, kPointInRange, 0, "", -1, -1, -1);
        d.InsertBar(s, std::move(b));
        d.CalcDataRange(&category, &value);
        EXPECT_EQ(value, 1);
        // The top margin is 5% of the range as found: 5 + 0.05 * (5 - 1) = 5.2. It is added before
        // the low margin is worked out, which is why that one starts from 4.2 and not from 4.
        EXPECT_DOUBLE_EQ(d.y_data_range[1], 5.2);
        // A bar chart whose low end was met by the first point gets no margin there; a tornado
        // always gets 5% of the widened range: 1 - 0.05 * 4.2.
        EXPECT_DOUBLE_EQ(d.y_data_range[0], kind ? 0.79 : 1.0);
    }

    // Additive display: the stack of the series' swings lies on top of the highest high.
    CBarGraphDoc& stacked = NewChart();
    stacked.state = kBarStateAdditive;
    BarSeries& s = stacked.AddSeries(0, -1, -1, "S", 0);
    AddSimpleBar(stacked, s, 0, "a", 0, 2, 0, kPointFromZero);
    AddSimpleBar(stacked, s, 1, "b", 0, 3, 0, kPointFromZero);
    stacked.CalcDataRange(&category, &value);
    // The swings 2 and 3 are stacked on the highest high, 3, which makes 8, and the 5% margin
    // brings it to 8.4. The low end was met by the first point and stays at 0.
    EXPECT_DOUBLE_EQ(stacked.y_data_range[1], (2 + 3 + 3) * 1.05);
    EXPECT_DOUBLE_EQ(stacked.y_data_range[0], 0);
}

TEST_F(BarChartTest, HiddenOnlyPointsLeaveTheValueAxisAlone) {
    CBarGraphDoc& d = NewChart();
    BarSeries& s = d.AddSeries(0, -1, -1, "S", 0);
    AddSimpleBar(d, s, 0, "b", 1, 4, kBarHidden);
    // These start values must survive, as the only bar, 1 to 4, is hidden. The value result still
    // changes from 1 to 0, so the caller learns that no range was found.
    d.y_data_range[0] = -2;
    d.y_data_range[1] = 9;
    int category = 0, value = 1;
    d.CalcDataRange(&category, &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(d.y_data_range[0], -2);
    EXPECT_EQ(d.y_data_range[1], 9);
}

TEST_F(BarChartTest, SortingSeriesByABarGivesRanks) {
    CBarGraphDoc& d = NewChart();
    const double values[] = {1, 3, 2};
    for (int i = 0; i < 3; ++i) {
        BarSeries& s = d.AddSeries(i, -1, -1, "S" + std::to_string(i), 0);
        AddSimpleBar(d, s, 7, "key", 0, values[i], kBarValue);
    }
    // This series has no bar with id 7. Its bar of 9 is larger than all the key bars, but it must
    // not earn the series a rank.
    BarSeries& lacking = d.AddSeries(3, -1, -1, "none", 0);
    AddSimpleBar(d, lacking, 1, "other", 0, 9, kBarValue);
    // Sorting leaves the series where they are stored and only gives them ranks. The key values 1,
    // 3, 2 in descending order put S1 at 0, S2 at 1 and S0 at 2; a series without the key bar gets
    // -1.
    d.SortSeriesByBar(7, kBarStateSortDescending);
    std::vector<int> ranks;
    for (const BarSeries& s : d.series) ranks.push_back(s.sort_rank);
    EXPECT_EQ(ranks, (std::vector<int>{2, 0, 1, -1}));
    EXPECT_TRUE(d.state & kBarStateSortDescending);
    EXPECT_TRUE(d.series.front().bars.front().flags & kBarSortKey);
    // The shown series in rank order.
    std::vector<BarSeries*> shown = d.GetShownSeries();
    // The unranked series is still shown, and comes last although -1 is the smallest rank. A plain
    // sort by rank number would put it first.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0]->title, "S1");
    EXPECT_EQ(shown[1]->title, "S2");
    EXPECT_EQ(shown[2]->title, "S0");
    EXPECT_EQ(shown[3]->title, "none");

    d.SortSeriesByBar(7, kBarStateSortAscending);
    ranks.clear();
    for (const BarSeries& s : d.series) ranks.push_back(s.sort_rank);
    EXPECT_EQ(ranks, (std::vector<int>{0, 2, 1, -1}));
    EXPECT_FALSE(d.state & kBarStateSortDescending);
}

TEST_F(BarChartTest, HidingRefusesTheLastSeriesOrBar) {
    CBarGraphDoc& one = NewChart();
    BarSeries& s = one.AddSeries(0, -1, -1, "Only", 0);
    AddSimpleBar(one, s, 0, "a", 0, 1);
    AddSimpleBar(one, s, 1, "b", 0, 2);
    // The second argument tells whether the title is that of a series or of a bar, the third
    // whether to hide or to show. A refusal returns false and tells the user in a message box.
    EXPECT_FALSE(one.SetHidden("Only", true, true));
    EXPECT_EQ(boxes.back(), "You may not hide all series in a chart.");
    EXPECT_TRUE(one.SetHidden("a", false, true));
    EXPECT_TRUE(s.bars.front().flags & kBarHidden);
    // "a" is already hidden, so "b" is the last bar on show. The refusal has to leave its flag
    // alone, or the chart would end up with no bars.
    EXPECT_FALSE(one.SetHidden("b", false, true));
    EXPECT_EQ(boxes.back(), "You may not hide all bars in a chart.");
    EXPECT_FALSE(s.bars.back().flags & kBarHidden);
    std::vector<std::string> names;
    EXPECT_EQ(one.GetHiddenItems(names, false), 1);
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    EXPECT_TRUE(one.SetHidden("a", false, false));
    EXPECT_EQ(one.GetHiddenItems(names, false), 0);
}

TEST_F(BarChartTest, HidingASeriesKeepsTheOrderByTheSortBar) {
    CBarGraphDoc& d = NewChart();
    for (int i = 0; i < 3; ++i) {
        BarSeries& s = d.AddSeries(i, -1, -1, "S" + std::to_string(i), 0);
        AddSimpleBar(d, s, 0, "k", 0, i + 1.0, kBarValue);
        AddSimpleBar(d, s, 1, "x", 0, 1, kBarValue);
    }
    // The ranks are now S2 0, S1 1 and S0 2. Hiding S2 below has to rank the rest anew by itself,
    // since no second sort is asked for.
    d.SortSeriesByBar(0, kBarStateSortDescending);
    EXPECT_TRUE(d.SetHidden("S2", true, true));
    // S2's bars are hidden, so it leaves the ranking; S1 then leads.
    EXPECT_EQ(d.FindSeriesById(2, false)->sort_rank, -1);
    EXPECT_EQ(d.FindSeriesById(1, false)->sort_rank, 0);
    EXPECT_EQ(d.FindSeriesById(0, false)->sort_rank, 1);
    std::vector<std::string> names;
    // With true the titles of hidden series are collected, so the hidden bars "k" and "x" of S2 do
    // not appear in the list.
    EXPECT_EQ(d.GetHiddenItems(names, true), 1);
    EXPECT_EQ(names, std::vector<std::string>{"S2"});
}

TEST_F(BarChartTest, NegligibleBarsToggleTwice) {
    CBarGraphDoc& d = NewChart();
    BarSeries& s = d.AddSeries(0, -1, -1, "S", 0);
    // The swing decides what is negligible: 2 - 2 = 0 for this bar against 6 - 2 = 4 for the tall
    // one.
    AddSimpleBar(d, s, 0, "flat", 2, 2, 0, kPointLowToHigh);
    AddSimpleBar(d, s, 1, "tall", 2, 6, 0, kPointLowToHigh);
    AddSimpleBar(d, s, 2, "flat by hand", 1, 1, kBarHidden, kPointLowToHigh);
    int redraws = 0;
    bar_chart_views().redraw = [&](CBarGraphDoc&) { ++redraws; };
    d.ToggleHideNegligible();
    auto hidden = [&] {
        std::vector<bool> h;
        for (const BarItem& b : s.bars) h.push_back(b.flags & kBarHidden);
        return h;
    };
    EXPECT_EQ(hidden(), (std::vector<bool>{true, false, true}));
    // Switching off shows every bar again, including the one that was hidden by hand before the
    // first toggle. The earlier hidden flags are not remembered.
    d.ToggleHideNegligible();
    EXPECT_EQ(hidden(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(redraws, 2);
    EXPECT_FALSE(d.state & kBarStateHideNegligible);
}

TEST_F(BarChartTest, SwitchingValueSetsNeedsBoth) {
    CBarGraphDoc& d = NewChart();
    d.SetupChart(0, kBarStateHasBases, "x", 0, 1, 5, 6, 0, 0, 0, 0, -2, false, false);
    // The chart has a base for both value sets, 5 and 6, but bars only for expected values. The
    // bases alone are not enough for a switch, so the state must stay exactly as it was.
    AddSimpleBar(d, d.AddSeries(0, -1, -1, "S", kSeriesEv), 0, "a", 0, 1);
    const std::uint32_t state = d.state;
    d.SwitchEvCe();
    EXPECT_EQ(d.state, state);

    CBarGraphDoc& two = NewChart();
    two.SetupChart(0, kBarStateHasBases | kBarStateSeriesSelected, "y", 1, 1, 5, 6, 0, 0, 0, 0, -2,
                   false, false);
    BarSeries& ev = two.AddSeries(0, -1, -1, "EV", kSeriesEv);
    BarSeries& ce = two.AddSeries(1, -1, -1, "CE", kSeriesCe);
    AddSimpleBar(two, ev, 0, "a", 0, 1);
    AddSimpleBar(two, ce, 0, "a", 0, 4, kBarCe);
    two.SelectSeries(&ev, 2);
    EXPECT_EQ(two.CurrentBase(0), 5);
    two.SwitchEvCe();
    EXPECT_TRUE(two.state & kBarStateShowCe);
    EXPECT_EQ(two.CurrentBase(0), 6);
    // The selection moves along with the value set: the expected-value series loses its order bits
    // and the certain-equivalent series takes over the descending order.
    EXPECT_EQ(ev.flags & 3u, 0u);
    EXPECT_EQ(ce.flags & 3u, kSeriesDescending);
    // The value axis follows the certain-equivalent bar (0 to 4, margins on neither end).
    EXPECT_EQ(two.y_scale[0], 0);
    // The expected-value bar ends at 1, so an end of 4 can come only from the other set.
    // SwitchEvCe brings the scale up to date itself; nothing here calls CalcDataRange.
    EXPECT_EQ(two.y_scale[1], 4);
}

TEST_F(BarChartTest, DeletingAMiddleSeriesKeepsItsNeighbours) {
    CBarGraphDoc& d = NewChart();
    d.AddSeries(0, -1, -1, "a", 0);
    // This reference is used after another series has been added, so adding a series must not move
    // the ones already in the chart.
    BarSeries& middle = d.AddSeries(1, -1, -1, "b", 0);
    d.AddSeries(2, -1, -1, "c", 0);
    d.DeleteSeries(&middle);
    ASSERT_EQ(d.series.size(), 2u);
    EXPECT_EQ(d.series.front().title, "a");
    EXPECT_EQ(d.series.back().title, "c");
    EXPECT_EQ(d.series_count, 2);
    // Deleting lowers series_count at once; renumbering is a separate call, which closes the gap
    // by turning the id of "c" from 2 into 1.
    d.RenumberSeries();
    EXPECT_EQ(d.series.back().id, 1);
}

TEST_F(BarChartTest, FindingAPointAtASingleValueNeedsASingleValuePoint) {
    BarItem b;
    BarPoint span;
    span.low = span.high = 4;  // ends equal to the probe, but no single value
    BarPoint single;
    single.low = single.high = 4;
    single.flags = kPointSingleValue;
    b.points = {span, single};
    int index, id, second;
    const BarPoint* p = b.FindPointAt(4, 4, false, 0, index, id, second, true, 4);
    EXPECT_EQ(p, &b.points[1]);
    EXPECT_EQ(index, 1);
    // Now no point meets both conditions: the first two have equal ends but no single-value flag,
    // and the third has the flag but runs from 4 to 7. A failed search returns null and sets index
    // to -1.
    b.points[1].flags = 0;
    b.points.push_back(span);
    b.points[2].flags = kPointSingleValue;
    b.points[2].high = 7;
    EXPECT_EQ(b.FindPointAt(4, 4, false, 0, index, id, second, true, 4), nullptr);
    EXPECT_EQ(index, -1);
}

TEST_F(BarChartTest, FindingATornadoNominalSpan) {
    // A tornado bar 8 .. 9 .. 10 .. 12.5 .. 15. When the low and high runs kept the nominal
    // policy, the nominal point (the first without a low or high flag) stands for the whole
    // bar, 8 to 15; when both came from varied runs (keys at or above the first non-nominal
    // key), for the span between them, 9 to 12.5.
    CBarGraphDoc& d = NewChart();
    d.kind = kBarKindValueTornado;
    BarSeries& s = d.AddSeries(0, -1, -1, "EV", kSeriesEv);
    BarItem& b = d.InsertBar(s, d.NewBar(s, 4, 0, -1, "X", 0, "X"));
    // The low value is 8, the high 15 and the nominal 10. The inner ends lie halfway: (8 + 10) / 2
    // = 9 and (10 + 15) / 2 = 12.5. Both keys are -1, so both runs count as having the nominal
    // policy.
    d.AddTornadoBar(b, 1, 0, 8, -1, 3, 0, 15, -1, 2, 10, 0, 0, 1, 1, 1, -1, -1, -1, 0, nullptr);
    const auto found = d.FindPointByNames("EV", "X", 8, 15, false, DBL_MAX);
    ASSERT_NE(found.point, nullptr);
    EXPECT_EQ(found.point, &b.points[1]);
    // The index is -1 because 8 to 15 is not the nominal point's own span, which is 9 to 10. A
    // match on a segment's own ends, as for 8 to 9 below, gives that segment's index.
    EXPECT_EQ(found.index, -1);
    EXPECT_EQ(d.FindPointByNames("EV", "X", 9, 12.5, false, DBL_MAX).point, nullptr);
    const auto low = d.FindPointByNames("EV", "X", 8, 9, false, DBL_MAX);
    EXPECT_EQ(low.point, &b.points[0]);
    EXPECT_EQ(low.index, 0);
    EXPECT_EQ(d.FindPointByNames("Other", "Y", 8, 9, false, DBL_MAX).point, nullptr);

    // From here keys of 1 and above count as varied. The call below fills the same bar again with
    // keys 1 and 2, so the nominal point answers to 9 to 12.5 and no longer to 8 to 15.
    d.first_non_nominal_key = 1;
    d.AddTornadoBar(b, 1, 1, 8, 1, 3, 1, 15, 2, 2, 10, 0, 0, 1, 1, 1, -1, -1, -1, 0, nullptr);
    EXPECT_EQ(d.FindPointByNames("EV", "X", 9, 12.5, false, DBL_MAX).point, &b.points[1]);
    EXPECT_EQ(d.FindPointByNames("EV", "X", 8, 15, false, DBL_MAX).point, nullptr);
}

TEST_F(BarChartTest, ColouringAlikePoints) {
    CBarGraphDoc& d = NewChart();
    BarSeries& a = d.AddSeries(0, -1, -1, "A", 0);
    BarSeries& b = d.AddSeries(1, -1, -1, "B", 0);
    AddSimpleBar(d, a, 0, "x", 0, 1);
    AddSimpleBar(d, a, 1, "y", 0, 2);
    AddSimpleBar(d, b, 0, "x", 0, 3);
    AddSimpleBar(d, b, 1, "y", 0, 4);
    // The bar exists but has no point from 5 to 6, so nothing is coloured and the result is false.
    // The ends must match as well as the names.
    EXPECT_FALSE(d.SetPointColour(false, 0x00123456, "A", "x", 5, 6));
    // The bar "x" of series A, 0 to 1: every bar with id 0 takes the colour.
    EXPECT_TRUE(d.SetPointColour(false, 0x00123456, "A", "x", 0, 1));
    auto own = [](const BarItem& bar) { return (bar.points[0].flags & kPointOwnColour) != 0; };
    EXPECT_TRUE(own(a.bars.front()));
    EXPECT_TRUE(own(b.bars.front()));
    EXPECT_FALSE(own(a.bars.back()));
    EXPECT_EQ(b.bars.front().points[0].colour, 0x00123456);
    // With true the points lose their own colour instead. Naming the bar in series B also clears
    // the one in A, as both have id 0. The colour passed is not stored: the old value stays in the
    // point, so only the flag tells whether it applies.
    EXPECT_TRUE(d.SetPointColour(true, 0, "B", "x", 0, 3));
    EXPECT_FALSE(own(a.bars.front()));
    EXPECT_EQ(a.bars.front().points[0].colour, 0x00123456);
}

TEST_F(BarChartTest, RenamingMarksWhatTheUserNamed) {
    CBarGraphDoc& d = NewChart();
    BarSeries& a = d.AddSeries(0, 10, -1, "A", kSeriesEv);
    BarSeries& b = d.AddSeries(1, 11, -1, "B", kSeriesCe);
    BarItem& a0 = d.InsertBar(a, d.NewBar(a, 2, 0, -1, "x", 0, ""));
    // The two points get the ids 3 and 8 at the positions 0 and 1. RenamePoint below goes by
    // position, GetMaxPointId by id.
    d.SetBarPoint(a0, 0, 3, 1, 0, 1, kPointResult, 0, "", -1, -1, -1);
    d.SetBarPoint(a0, 1, 8, 2, 1, 2, kPointResult | kPointHighSetting, 0, "", -1, -1, -1);
    BarItem& b0 = AddSimpleBar(d, b, 0, "x", 0, 1, kBarCe);
    d.RenameSeries("B", "Bee");
    // A bar is renamed in every series that has one of that title, while the series renaming above
    // leaves the flags of A alone.
    d.RenameBar("x", "ex");
    EXPECT_EQ(b.title, "Bee");
    EXPECT_EQ(b.flags, kSeriesCe | kSeriesUserTitle);
    EXPECT_EQ(a.flags, kSeriesEv);
    EXPECT_EQ(a0.title, "ex");
    EXPECT_EQ(b0.flags, kBarCe | kBarUserTitle);
    d.RenamePoint(1, "second");
    EXPECT_EQ(a0.points[1].label, "second");
    EXPECT_TRUE(a0.points[1].flags & kPointUserLabel);
    EXPECT_EQ(b0.points[0].label, "");  // the bar has no second point
    // With true the points that lack the flag are renamed. The second point of a0 has it and keeps
    // "second"; the first points of both bars do not and become "plain".
    d.RenamePointsByFlag(kPointHighSetting, true, "plain");
    EXPECT_EQ(a0.points[0].label, "plain");
    EXPECT_EQ(b0.points[0].label, "plain");
    EXPECT_EQ(a0.points[1].label, "second");
    EXPECT_EQ(d.GetMaxPointId(), 8);
    EXPECT_EQ(d.GetMaxPointCount(), 2);
    EXPECT_TRUE(d.HasStackedBars());
    // With true the series is looked up by the second number given to AddSeries, 10 or 11 here,
    // not by its own id 0 or 1.
    EXPECT_EQ(d.FindSeriesById(11, true), &b);
    // As with the points, true turns the condition round: the result is the first series without
    // the certain-equivalent flag.
    EXPECT_EQ(d.FindSeriesByFlag(kSeriesCe, true), &a);
    EXPECT_EQ(d.CountBars(nullptr, false), 0);
    b0.flags |= kBarHidden;
    EXPECT_EQ(d.CountBars(&b, true), 0);
    EXPECT_EQ(d.CountBars(&b, false), 1);
    EXPECT_EQ(d.CountShownSeries(), 1);  // the certain-equivalent series is not shown
    CBarGraphDoc& empty = NewChart();
    // A chart without series gives -1 for each of these maxima, not 0, so a caller must not use
    // the result as a size unchecked.
    EXPECT_EQ(empty.GetMaxPointCount(), -1);
    EXPECT_EQ(empty.GetMaxPointId(), -1);
    EXPECT_EQ(empty.GetMaxBarCount(), -1);
}

TEST_F(BarChartTest, ColouringATornadoSettingColoursItInEveryBar) {
    CBarGraphDoc& d = NewChart();
    d.kind = kBarKindValueTornado;
    BarSeries& s = d.AddSeries(0, -1, -1, "EV", kSeriesEv);
    // The reference to Y is read again after X has been inserted, so the series must keep its bars
    // in place when it grows.
    BarItem& y = d.InsertBar(s, d.NewBar(s, 4, 0, -1, "Y", 0, "Y"));
    d.AddTornadoBar(y, 1, 0, 5, -1, 3, 0, 20, -1, 2, 12, 0, 0, 1, 1, 1, -1, -1, -1, 0, nullptr);
    BarItem& x = d.InsertBar(s, d.NewBar(s, 4, 1, -1, "X", 0, "X"));
    d.AddTornadoBar(x, 1, 0, 8, -1, 3, 0, 15, -1, 2, 10, 0, 0, 1, 1, 1, -1, -1, -1, 0, nullptr);
    // X's low segment, 8 to 9: the low segment of every bar takes the colour.
    EXPECT_TRUE(d.SetPointColour(false, 0x00FF0000, "EV", "X", 8, 9));
    for (const BarItem* b : {&x, &y}) {
        EXPECT_EQ(b->points[0].colour, 0x00FF0000);
        EXPECT_TRUE(b->points[0].flags & kPointOwnColour);
        for (int i = 1; i < 4; ++i) EXPECT_FALSE(b->points[static_cast<std::size_t>(i)].flags & kPointOwnColour);
    }
    // The whole of Y (its nominal span): the nominal segment of every bar.
    EXPECT_TRUE(d.SetPointColour(false, 0x0000FF00, "EV", "Y", 5, 20));
    EXPECT_EQ(x.points[1].colour, 0x0000FF00);
    EXPECT_EQ(y.points[1].colour, 0x0000FF00);
    // Only the first segment without a low or high flag stands for the nominal span. The segment
    // on the other side of the nominal value, 10 to 12.5 in X, keeps its colour although it lies
    // within the span.
    EXPECT_FALSE(x.points[2].flags & kPointOwnColour);
}

TEST_F(BarChartTest, SetupTitlesByKindAndKeepsBases) {
    CBarGraphDoc& d = NewChart();
    // The empty title asks for one made from the kind of chart. The 3 sets the size of both base
    // lists; only their first entries are filled, with 1.5 and 2.5, and the others start at 0.
    d.SetupChart(kBarKindColumns, kBarStateHasBases | kBarStateLegend, "", 1, 3, 1.5, 2.5, 77, 12,
                 0, 4, -2, false, false);
    EXPECT_EQ(d.title, "Column Chart");
    EXPECT_EQ(d.ev_bases, (std::vector<double>{1.5, 0, 0}));
    EXPECT_EQ(d.ce_bases, (std::vector<double>{2.5, 0, 0}));
    EXPECT_EQ(d.main_model_key, 77);
    EXPECT_EQ(d.source_key, 12);
    EXPECT_EQ(d.legend_position, 4);
    EXPECT_TRUE(d.display_flags & kGraphHorizontalBands);
    EXPECT_FALSE(d.display_flags & kGraphVerticalBands);
    CBarGraphDoc& t = NewChart();
    t.SetupChart(kBarKindValueTornado, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
    EXPECT_EQ(t.title, "Tornado1");
    CBarGraphDoc& p = NewChart();
    // This call differs from the one above both in its kind and in the next to last argument, so
    // the title is pinned for the two together, not for either alone.
    p.SetupChart(kBarKindBaseCaseTornado, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, -2, true, false);
    EXPECT_EQ(p.title, "Portfolio Tornado");
}

}  // namespace
}  // namespace jov
