// The risk profile chart: its slots following the workspace's profiles, data ranges, hiding,
// series numbering and detaching on rename.
#include "results/distribution_document.h"

#include <gtest/gtest.h>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "core/util.h"
#include "results/risk_profile_statistics.h"
#include "tests/results/profile_builder.h"
#include "tests/support/output_views.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using testing_profiles::Interval;
using testing_profiles::make_points;
using testing_profiles::make_profile;

// Checks how risk profile charts stay in step with the profiles of their workspace. The tests put
// small profiles into the workspace's distribList, open charts with NewChart and connect chart
// slots to the profiles; then they change the list, the slots or the chart's name. A slot holds a
// pointer to its profile and a copy of its header, while the list counts the uses, so both sides
// have to change together. Percentile charts take their profiles from the chart's own private_list
// instead. SetUp opens the workspace before a test makes charts, and TearDown closes it.
class DistributionDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
        // The workspace gets a pointer to views, so a test can set callbacks there later and see
        // what the charts report.
        workspace = &open_new_workspace(nullptr, &views);
    }
    void TearDown() override { close_workspace(); }

    CDistribDoc& NewChart(std::int32_t model_key = 7) {
        auto doc = make_document<CDistribDoc>(test_workspace());
        // The key must equal the model key given to list().Add, 7 in these tests, or slots that
        // look for a run's profile by kind would not find it.
        doc->main_model_key = model_key;
        // The workspace takes ownership, so the returned reference is good until the document or
        // the workspace is closed. The cast is valid because the object was made as a CDistribDoc
        // just above.
        return static_cast<CDistribDoc&>(workspace->AddDocument(std::move(doc)));
    }
    DistribList& list() { return workspace->distribList; }

    fixture::TestHost host;
    std::vector<std::string> boxes;
    fixture::TestOutputViews views;
    CJovDoc* workspace = nullptr;
};

// A chart made for a workspace dates from the workspace's last run; one made for none, from now.
TEST_F(DistributionDocumentTest, AChartDatesFromItsWorkspacesLastRun) {
    workspace->lastRunTime = 123456;
    EXPECT_EQ(make_document<CDistribDoc>(workspace)->change_time, 123456);
    // This workspace is not the open one, which shows that the time comes from the workspace
    // passed in.
    CJovDoc apart;
    apart.lastRunTime = 654321;
    EXPECT_EQ(make_document<CDistribDoc>(&apart)->change_time, 654321);
    // Read before the chart is made, so the comparison holds even if the clock moves on in
    // between.
    const std::int64_t before = current_time();
    EXPECT_GE(make_document<CDistribDoc>(nullptr)->change_time, static_cast<std::int32_t>(before));
}

TEST_F(DistributionDocumentTest, SlotsFindTheirProfilesByKindAndCountTheirUse) {
    list().Add(make_points({{1, 1}}), "Expected Value", 0, 7, 1, 0, 0, -1);
    list().Add(make_points({{2, 1}}), "Attr", 0, 7, 15, 2, 0, -1);
    list().Add(make_points({{3, 1}}), "Attr (CE)", 0, 7, 16, 2, 1, -1);
    list().Add(make_points({{4, 1}}), "Named", 0, 0, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart();
    // Slot kinds are one above the list's kinds here: slot kind 2 finds list kind 1, and slot kind
    // 1 finds a named profile of kind 0. The name is not needed for a run's own profile.
    chart.SetProfileSlot(0, 2, "", nullptr, 0, 1);
    EXPECT_EQ(chart.slots[0].data, list().GetData(0));
    EXPECT_EQ(list().GetUseCount(0), 1);
    EXPECT_EQ(chart.display_flags16 & kDistribNoFill, 0);  // slot 0 alone: still filled
    // Slot kind 5 covers two list kinds, and the ending " (CE)" selects 16 instead of 15. A second
    // filled slot also turns the filling off.
    chart.SetProfileSlot(1, 5, "Attr (CE)", nullptr, 2, 1);
    EXPECT_EQ(chart.slots[1].data, list().GetData(2));
    EXPECT_EQ(chart.slots[1].sub_index2, 1);
    EXPECT_NE(chart.display_flags16 & kDistribNoFill, 0);
    chart.SetProfileSlot(2, 5, "Attr", nullptr, 2, 0);  // no " (CE)": kind 15
    EXPECT_EQ(chart.slots[2].data, list().GetData(1));
    chart.SetProfileSlot(3, 1, "Named", nullptr, 0, 0);
    EXPECT_EQ(chart.slots[3].data, list().GetData(3));
    // The slot keeps its own copy of the header. The single point at 4 makes the minimum 4.
    EXPECT_EQ(read_profile_header(chart.slots[3].header.data()).minimum, 4.0);
    // Setting the same profile again does not count twice.
    chart.SetProfileSlot(3, 1, "", list().GetData(3), 0, 0);
    EXPECT_EQ(list().GetUseCount(3), 1);
    // Nothing found: the slot empties and gives its use back.
    chart.SetProfileSlot(3, 1, "Missing", nullptr, 0, 0);
    EXPECT_EQ(chart.slots[3].kind, 0);
    EXPECT_EQ(chart.slots[3].data, nullptr);
    EXPECT_EQ(list().GetUseCount(3), 0);
    // Slots 0 to 2 still have their data, yet one request without a result is enough for state 1.
    // Naming an existing profile brings the state back to 0.
    EXPECT_EQ(chart.GetDataState(), 1);
    chart.SetProfileSlot(3, 1, "Named", nullptr, 0, 0);
    EXPECT_EQ(chart.GetDataState(), 0);
}

TEST_F(DistributionDocumentTest, ChartFollowsANewRunOfItsModel) {
    list().Add(make_points({{1, 1}}), "Expected Value", 0, 7, 1, 0, 0, -1);
    list().Add(make_points({{2, 1}}), "Certain Equivalent", 0, 7, 2, 0, 1, -1);
    CDistribDoc& chart = NewChart();
    chart.SetProfileSlot(0, 2, "", nullptr, 0, 0);
    chart.SetProfileSlot(1, 3, "", nullptr, 0, 0);
    chart.slots[1].flags |= kSlotHidden;
    // The next run replaces both profiles.
    list().Add(make_points({{10, 1}}), "Expected Value", 0, 7, 1, 0, 0, -1);
    list().Add(make_points({{20, 1}}), "Certain Equivalent", 0, 7, 2, 0, 1, -1);
    ASSERT_EQ(list().GetCount(), 2);
    int reloads = 0;
    views.reload_view = [&](CGraphDoc&) { ++reloads; };
    chart.UpdateProfileSlots(-1, false, false, -1);
    // The callback refers to a local variable, and TearDown closes the workspace after that
    // variable is gone, so it is removed here.
    views.reload_view = nullptr;
    EXPECT_EQ(chart.slots[0].data, list().GetData(0));
    EXPECT_EQ(chart.slots[1].data, list().GetData(1));
    EXPECT_EQ(read_profile_header(chart.slots[1].header.data()).minimum, 20.0);
    // The update shows a hidden series again.
    EXPECT_EQ(chart.slots[1].flags & kSlotHidden, 0);
    // The use moved to the new profile: one chart slot, one use.
    EXPECT_EQ(list().GetUseCount(0), 1);
    // Two slots changed, but the view is reloaded once for the whole update.
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(chart.DropMissingProfiles());
}

TEST_F(DistributionDocumentTest, PendingAlternativeSlotsTakeEachAlternative) {
    for (int i = 0; i < 3; ++i)
        list().Add(make_points({{double(i), 1}}), "Alt", 0, 7, 3, i, 0, -1);
    CDistribDoc& chart = NewChart();
    // Kind -1 marks a slot that waits for alternatives. The first such slot starts the filling,
    // which then runs on into the following slots.
    chart.slots[0].kind = -1;
    chart.slots[4].kind = -1;
    // The last argument limits the filling to two alternatives although the list has three. Slot 1
    // was not marked before and takes the second one.
    chart.UpdateProfileSlots(-1, false, false, 2);
    EXPECT_EQ(chart.slots[0].data, list().GetData(0));
    EXPECT_EQ(chart.slots[1].data, list().GetData(1));
    EXPECT_EQ(chart.slots[1].kind, -1);
    EXPECT_EQ(chart.slots[2].data, nullptr);  // beyond the two alternatives asked for
    // A waiting slot that gets no alternative is emptied and doesn't keep waiting.
    EXPECT_EQ(chart.slots[4].kind, 0);
}

TEST_F(DistributionDocumentTest, DataRangesOfRiskProfileAndPercentileCharts) {
    const double tolerance = number_display.zero_threshold;
    ASSERT_GT(tolerance, 0);
    list().Add(make_profile({{10, 0.5, 12}, {15, 0.5, 20}}), "A", 0, 7, 0, 0, 0, -1);
    list().Add(make_points({{100, 1}}), "B", 0, 7, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart();
    int xs = -1, ys = -1;
    chart.CalcDataRange(&xs, &ys);
    // A chart without profiles falls back to the range 0 to 1.
    EXPECT_EQ(chart.x_data_range[0], 0.0);
    EXPECT_EQ(chart.x_data_range[1], 1.0);
    EXPECT_EQ(xs, 1);
    chart.SetProfileSlot(0, 1, "A", nullptr, 0, 0);
    chart.CalcDataRange(&xs, &ys);
    EXPECT_DOUBLE_EQ(chart.x_data_range[0], 10.0);
    // The last interval ends at 20, and a margin of 0.25 is added at the upper end alone.
    EXPECT_DOUBLE_EQ(chart.x_data_range[1], 20.25);
    chart.display_flags16 |= kDistribDecumulative;
    chart.CalcDataRange(&xs, &ys);
    // For the decumulative curve the same margin moves to the lower end: 10 - 0.25 = 9.75, while
    // the upper end is exactly 20.
    EXPECT_DOUBLE_EQ(chart.x_data_range[0], 9.75);
    EXPECT_DOUBLE_EQ(chart.x_data_range[1], 20.0);
    chart.SetProfileSlot(0, 1, "B", nullptr, 0, 0);
    chart.CalcDataRange(&xs, &ys);
    // A single value has no width from which to take a margin, so 5 percent of the value is used
    // on both sides: 100 - 5 and 100 + 5.
    EXPECT_DOUBLE_EQ(chart.x_data_range[0], 95.0);
    EXPECT_DOUBLE_EQ(chart.x_data_range[1], 105.0);
    EXPECT_EQ(xs, 0);
    EXPECT_EQ(chart.y_data_range[1], 1.0);

    CDistribDoc& percentiles = NewChart();
    std::vector<Interval> periods;
    // Values run from 10 - 50 = -40 in period 1 to 120 - 50 = 70 in period 12. The Y range is
    // exactly that, and the X range leaves one period free at both ends, 0 to 13.
    for (int p = 1; p <= 12; ++p) periods.push_back({double(p), 10.0 * p - 50, double(p)});
    percentiles.private_list.Add(make_profile(periods), "P50", 0, 7, 9, 0, 0, -1);
    percentiles.SetPortfolioMode(false, false, 0);
    percentiles.CalcDataRange(&xs, &ys);
    EXPECT_EQ(percentiles.x_data_range[0], 0.0);
    EXPECT_EQ(percentiles.x_data_range[1], 13.0);
    EXPECT_EQ(percentiles.y_data_range[0], -40.0);
    EXPECT_EQ(percentiles.y_data_range[1], 70.0);
    EXPECT_EQ(ys, 1);
}

TEST_F(DistributionDocumentTest, HidingNumberingAndBands) {
    for (int i = 0; i < 4; ++i)
        list().Add(make_points({{double(i), 1}}), "S" + std::to_string(i), 0, 7, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart();
    chart.SetProfileSlot(0, 1, "S0", nullptr, 0, 0);
    // One series is shown so far, so hiding it is refused with a message.
    EXPECT_FALSE(chart.SetSeriesHidden(0, true));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "You may not hide all series in a chart.");
    for (int i = 1; i < 4; ++i) chart.SetProfileSlot(i, 1, "S" + std::to_string(i), nullptr, 0, 0);
    EXPECT_TRUE(chart.SetSeriesHidden(2, true));
    // Series numbers count the visible slots. With slot 2 hidden, series 0 and 1 are slots 0 and
    // 1, and series 2 is slot 3, so a number must be looked up again after hiding.
    EXPECT_EQ(chart.GetSlotOfSeries(2), 3);
    EXPECT_EQ(chart.GetSlotOfSeries(1), 1);
    EXPECT_EQ(chart.GetSlotOfSeries(31), -1);
    EXPECT_EQ(chart.CountVisibleSeries(), 3);
    std::vector<std::string> names;
    std::vector<int> numbers;
    EXPECT_EQ(chart.GetSeriesNames(names, numbers), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"S2"}));
    EXPECT_EQ(numbers, (std::vector<int>{2}));
    EXPECT_TRUE(chart.SetSeriesColourOverride(false, 0x123456, 2));  // series 2 is slot 3
    EXPECT_EQ(chart.slots[3].colour, 0x123456);
    EXPECT_TRUE(chart.HasColourOverride(2));
    EXPECT_FALSE(chart.HasColourOverride(1));

    // A percentile chart with one group of four series, slots 1 and 2 bounding a band.
    CDistribDoc& bands = NewChart();
    for (int i = 0; i < 4; ++i)
        bands.private_list.Add(make_points({{1, double(i)}}), "P" + std::to_string(i), 0, 7, 9, 0, i, -1);
    bands.SetPortfolioMode(false, false, 0);
    bands.series_count = 4;
    bands.ResetSeriesStyles(nullptr);
    bands.slots[1].flags |= kSlotBand;
    bands.slots[2].flags |= kSlotBand;
    int first = -1, second = -1;
    // The two flagged slots are found as the edges of one band in group 0.
    EXPECT_TRUE(bands.FindBandSlots(0, &first, &second, true));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(bands.GetSlotOfSeries(0), 1);  // the band is drawn first
    // The band counts as one series and takes number 0, which moves slot 0 to number 1 and slot 3
    // to number 2. Four slots thus give three visible series.
    EXPECT_EQ(bands.GetSlotOfSeries(1), 0);
    EXPECT_EQ(bands.GetSlotOfSeries(2), 3);
    EXPECT_EQ(bands.CountVisibleSeries(), 3);
    EXPECT_TRUE(bands.SetSeriesHidden(1, true));
    // Hiding one edge hides the other too, since a band can't be drawn with a single edge. The
    // search for a visible band then fails.
    EXPECT_NE(bands.slots[2].flags & kSlotHidden, 0);
    EXPECT_FALSE(bands.FindBandSlots(0, &first, &second, true));
    EXPECT_TRUE(bands.HasSeparateSeries());
    bands.display_flags16 |= kDistribErrorBars;
    EXPECT_FALSE(bands.HasSeparateSeries());
}

TEST_F(DistributionDocumentTest, RenamingDetachesTheRunProfiles) {
    list().Add(make_points({{1, 1}}), "Chart A", 0, 7, 1, 0, 0, -1);
    std::string relabelled;
    views.relabel_profile_item = [&](int index, const std::string& label) {
        relabelled = std::to_string(index) + " " + label;
    };
    CDistribDoc& single = NewChart();
    single.SetProfileSlot(0, 2, "", nullptr, 0, 0);
    // The profile has the chart's old name, so it takes the new one. Its kind drops from 1 to 0
    // and the slot's from 2 to 1: it is now a named data set that a later run won't replace.
    EXPECT_EQ(single.DetachRunProfiles("Chart A", "Chart B"), 1);
    EXPECT_EQ(list().GetName(0), "Chart B");
    EXPECT_EQ(list().GetKind(0), 0);
    EXPECT_EQ(single.slots[0].kind, 1);
    // The view is told the list index and the new label, which is in braces.
    EXPECT_EQ(relabelled, "0 {Chart B}");
    // Removed because it refers to a local string, and the renaming further down must not change
    // the recorded text.
    views.relabel_profile_item = nullptr;

    list().Add(make_points({{1, 1}}), "Expected Value", 0, 7, 1, 0, 0, -1);
    list().Add(make_points({{2, 1}}), "Certain Equivalent", 0, 7, 2, 0, 1, -1);
    CDistribDoc& pair = NewChart();
    pair.SetProfileSlot(0, 2, "", nullptr, 0, 0);
    pair.SetProfileSlot(1, 3, "", nullptr, 0, 0);
    // Another chart showing the same run profile follows it as a named data set.
    CDistribDoc& other = NewChart();
    other.SetProfileSlot(0, 2, "", nullptr, 0, 0);
    CDistribDoc& unrelated = NewChart();
    unrelated.SetProfileSlot(0, 3, "", nullptr, 0, 0);
    // Without data the slot has nothing in common with the pair, so its kind must stay 3 when the
    // pair is detached.
    unrelated.slots[0].data = nullptr;  // shows nothing of the pair
    // Both profiles are detached, hence 2. Unlike the single profile above, they keep their own
    // names, even the one that equals the old chart name.
    EXPECT_EQ(pair.DetachRunProfiles("Expected Value", "New"), 2);
    EXPECT_EQ(list().GetName(1), "Expected Value");
    EXPECT_EQ(list().GetKind(1), 0);
    // The second index was 1 while the profile belonged to the run, and detaching resets it to -1.
    EXPECT_EQ(list().GetSubIndex(2, 1), -1);
    EXPECT_EQ(pair.slots[1].kind, 1);
    EXPECT_EQ(other.slots[0].kind, 1);
    // The other chart keeps pointing at the same data; its slot kind changes and no copy is made.
    EXPECT_EQ(other.slots[0].data, pair.slots[0].data);
    EXPECT_EQ(unrelated.slots[0].kind, 3);
    // A later run adds beside them instead of replacing them.
    list().Add(make_points({{3, 1}}), "Expected Value", 0, 7, 1, 0, 0, -1);
    // Three profiles existed before. The detached "Expected Value" has kind 0 and no longer
    // matches the new one of kind 1, so a fourth is added.
    EXPECT_EQ(list().GetCount(), 4);

    CDistribDoc& percentiles = NewChart();
    percentiles.mode_flags = kModePercentile;
    // A percentile chart has no run profiles to detach, and -1 tells this apart from a count.
    EXPECT_EQ(percentiles.DetachRunProfiles("a", "b"), -1);
}

TEST_F(DistributionDocumentTest, DestroyingAChartGivesItsUseCountsBack) {
    list().Add(make_points({{1, 1}}), "A", 0, 7, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart();
    chart.SetProfileSlot(0, 1, "A", nullptr, 0, 0);
    chart.SetProfileSlot(1, 1, "A", nullptr, 0, 0);
    // Uses are counted by slot, not by chart, so one chart showing the profile twice accounts for
    // 2.
    EXPECT_EQ(list().GetUseCount(0), 2);
    // Closing must give back both uses. The reference chart is invalid from here on.
    workspace->CloseDocument(&chart);
    EXPECT_EQ(list().GetUseCount(0), 0);
}

}  // namespace
}  // namespace jov
