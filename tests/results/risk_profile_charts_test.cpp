// The workspace's risk-profile charts of stored profiles: making a chart (titles, flags, slot
// kinds, series), finding the single-profile chart again, removing a profile from every chart
// and pinning slots to a renamed profile.
#include "results/risk_profile_charts.h"

#include <gtest/gtest.h>

#include "core/number_display.h"
#include "engine/run_context.h"
#include "results/distribution_document.h"
#include "results/graph_registry.h"
#include "tests/results/profile_builder.h"
#include "tests/support/output_views.h"
#include "tests/support/test_host.h"
#include "workspace/document_services.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using testing_profiles::make_points;

// Works on the real profile list and real chart documents, with only the views replaced. Profiles
// are identified by address throughout: a slot holds the very pointer that the list returns for
// its block, so the tests compare pointers rather than contents.
class RiskProfileChartsTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_graph_documents();
        // The display settings are global. They are saved before the two resets below and put back
        // in TearDown, so a test that switches on percentages or scaling cannot affect the next
        // one.
        saved_display_ = number_display;
        workspace = &open_new_workspace(nullptr, &views);
        number_display.probabilities_as_percents = 0;
        number_display.scaling_exponent = 0;
    }
    void TearDown() override {
        close_workspace();
        // The service hooks are global too and would otherwise carry one test's lambda into the
        // next test.
        workspace_services.portfolio.key = nullptr;
        workspace_services.model.objective_title = nullptr;
        number_display = saved_display_;
    }
    DistribList& list() { return workspace->distribList; }
    // Files a profile and returns its block.
    const std::uint8_t* File(const std::string& name, std::int32_t time, std::int32_t model_key,
                             std::int32_t kind, std::int32_t sub1 = 0, std::int32_t sub2 = 0) {
        // The block's single point lies at the current list length, so every filed profile has
        // contents of its own: the first sits at 0, the second at 1, each with probability 1.
        const int i = list().Add(make_points({{static_cast<double>(list().GetCount()), 1}}), name,
                                 time, model_key, kind, sub1, sub2, -1, true);
        return list().GetData(i);
    }
    CDistribDoc* Create(const std::uint8_t* profile, const std::string& name = {},
                        const std::uint8_t* second = nullptr, bool series = false, int count = 0,
                        const std::string& subtitle = {}, bool density = false) {
        // A refused creation passes through the cast as null, so callers can test the result
        // directly.
        return dynamic_cast<CDistribDoc*>(workspace->CreateRiskProfileDoc(
            profile, name, second, series, count, subtitle, density));
    }
    int Charts() const {
        int n = 0;
        for (const auto& d : workspace->documents()) n += dynamic_cast<CDistribDoc*>(d.get()) != nullptr;
        return n;
    }

    fixture::TestHost host;
    fixture::TestOutputViews views;
    CJovDoc* workspace = nullptr;
    NumberDisplaySettings saved_display_{};
};

TEST_F(RiskProfileChartsTest, SlotKindFollowsTheListKind) {
    // list kind -> slot 0 kind, slot 1 kind; an element without a kind gives 1 to both.
    struct Case {
        std::int32_t list_kind;
        int slot0;
        int slot1;
    };
    // Most list kinds give the same slot kind in both places. Kinds 13 and 14 are the exception:
    // they give 6 and 7 in slot 0 but 1 in slot 1. Kinds 5 and 9 have no mapping and give 0.
    for (const Case c : {Case{0, 1, 1}, Case{1, 2, 2}, Case{2, 3, 3}, Case{3, -1, -1},
                         Case{4, -1, -1}, Case{13, 6, 1}, Case{14, 7, 1}, Case{15, 4, 4},
                         Case{16, 5, 5}, Case{5, 0, 0}, Case{9, 0, 0}}) {
        File("P" + std::to_string(c.list_kind), 0, 3, c.list_kind);
        // Each case appends its profile, so the one under test is the last in the list.
        const int i = list().GetCount() - 1;
        EXPECT_EQ(risk_profile_slot_kind(*workspace, i, false), c.slot0) << c.list_kind;
        EXPECT_EQ(risk_profile_slot_kind(*workspace, i, true), c.slot1) << c.list_kind;
    }
}

TEST_F(RiskProfileChartsTest, ANewChartOfAnExpectedValueProfile) {
    const std::uint8_t* ev = File("Expected Value", 1000, 7, 1);
    CDistribDoc* chart = Create(ev);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->title, "Expected Value");
    EXPECT_EQ(chart->main_model_key, 7);
    EXPECT_EQ(chart->change_time, 1000);
    EXPECT_NE(chart->key, 0);
    EXPECT_EQ(chart->slots[0].data, ev);
    EXPECT_EQ(chart->slots[0].kind, 2);
    // Filling a slot registers one use of the profile in the list.
    EXPECT_EQ(list().GetUseCount(0), 1);
    for (int i = 1; i < kProfileSlotCount; ++i) EXPECT_EQ(chart->slots[static_cast<std::size_t>(i)].data, nullptr);
    EXPECT_EQ(chart->series_count, 32);
    ASSERT_EQ(chart->styles.size(), 32u);
    // The last of the 32 styles is checked to show that the set-up reaches the end of the array.
    EXPECT_EQ(chart->styles[31].series_flags, 1);
    // Probability axis with series lines; cumulative; one profile; no percentages or scaling.
    EXPECT_EQ(chart->display_flags & (0x8u | 0x400u | 0x4u | 0x10u | 0x40u), 0x8u | 0x400u);
    // Both bits go with the cumulative view; a density chart has them clear.
    EXPECT_EQ(chart->display_flags16 & 0x88, 0x88);
    EXPECT_EQ(chart->mode_flags & kModeHistogram, 0);
    EXPECT_EQ(chart->percentile_levels, (std::vector<double>{0.1, 0.5, 0.9}));
    EXPECT_EQ(chart->GetTitle(kYTitle), "Cumulative Probability");
    // Slot kind 2 without a model title: the generic objective title.
    EXPECT_EQ(chart->GetTitle(kXTitle), "Value of Objective Function");
    EXPECT_EQ(chart->GetTitle(kSubTitle), "");
    EXPECT_EQ(workspace->GetSubDocKind(chart), 32);
}

TEST_F(RiskProfileChartsTest, OpeningAProfileTwiceBringsUpTheFirstChart) {
    const std::uint8_t* named = File("Base case", 1000, 0, 0);
    CDistribDoc* first = Create(named);
    ASSERT_NE(first, nullptr);
    // A named profile keeps its slot (kind 1) and names the x axis.
    EXPECT_EQ(first->slots[0].kind, 1);
    EXPECT_EQ(first->GetTitle(kXTitle), "Base case");
    int shown = 0;
    // Returning true tells the caller that the chart has a view and was brought up, which makes it
    // the result instead of a new chart.
    views.show_view = [&](CGraphDoc& d) {
        ++shown;
        return &d == first;
    };
    EXPECT_EQ(Create(named), first);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Charts(), 1);
    // A chart found without a view does not count: a second chart, titled apart.
    views.show_view = [](CGraphDoc&) { return false; };
    CDistribDoc* second = Create(named);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The title "Base case" is already taken by the first chart, so a number is added to it.
    EXPECT_EQ(second->title, "Base case1");
    EXPECT_EQ(list().GetUseCount(0), 2);
    // When the only charts of the profile also show another one, a new chart is made.
    views = fixture::TestOutputViews{};
    const std::uint8_t* other = File("Other", 1000, 0, 0);
    // Slot 4 lies behind the empty slots 1 to 3, so the search must look past the gap to notice
    // that these charts show a second profile.
    for (CDistribDoc* c : {first, second}) c->SetProfileSlot(4, 1, "Other", other, 0, 0);
    CDistribDoc* third = Create(named, "Mine");
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    // A name passed in replaces the title that would come from the profile.
    EXPECT_EQ(third->title, "Mine");
    EXPECT_EQ(Charts(), 3);
}

TEST_F(RiskProfileChartsTest, AProfileOutsideTheListMakesNothing) {
    File("Expected Value", 1000, 7, 1);
    const auto stray = make_points({{1, 1}});
    // The block is well formed, but its address is not in the list, and that is what counts. A
    // null profile is a different case: it makes an empty chart.
    EXPECT_EQ(Create(stray.data()), nullptr);
    EXPECT_EQ(Charts(), 0);
}

TEST_F(RiskProfileChartsTest, ExpectedValueWithItsCertainEquivalent) {
    const std::uint8_t* ev = File("Expected Value", 1000, 7, 1);
    const std::uint8_t* ce = File("Certain Equivalent", 2000, 8, 2);
    // The hook is set so that the generic x title checked at the end cannot be put down to a
    // missing hook.
    workspace_services.model.objective_title = [](const CJovInputDoc&) { return "Net gain"; };
    CDistribDoc* chart = Create(ev, {}, ce, false, 0, "Run 3");
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->slots[0].data, ev);
    EXPECT_EQ(chart->slots[0].kind, 2);
    EXPECT_EQ(chart->slots[1].data, ce);
    EXPECT_EQ(chart->slots[1].kind, 3);
    // The time stamp and owner come from the second profile.
    EXPECT_EQ(chart->change_time, 2000);
    EXPECT_EQ(chart->main_model_key, 8);
    // This flag is clear on a chart of one profile and set when a second profile or a series is
    // asked for.
    EXPECT_NE(chart->display_flags & 0x40u, 0u);
    EXPECT_EQ(chart->GetTitle(kSubTitle), "Run 3");
    // No model of key 8 in the workspace: no objective title to take.
    EXPECT_EQ(chart->GetTitle(kXTitle), "Value of Objective Function");
}

TEST_F(RiskProfileChartsTest, ASeriesLeavesTheSlotsBeforeItsFirstProfileEmpty) {
    // Run profiles (list kind 3) of model 9 with sub-indexes 2, 3, 5 and 33; one of model 4.
    const std::uint8_t* p2 = File("Run 2", 100, 9, 3, 2);
    const std::uint8_t* p3 = File("Run 3", 100, 9, 3, 3);
    const std::uint8_t* p5 = File("Run 5", 100, 9, 3, 5);
    File("Run 33", 100, 9, 3, 33);
    File("Other 4", 100, 4, 3, 4);
    CDistribDoc* chart = Create(p2, {}, nullptr, true, 5);
    ASSERT_NE(chart, nullptr);
    // The profile passed in takes slot 0 although its sub-index is 2, and slot 2 stays empty. The
    // other profiles go to the slot of their own sub-index, so "Run 3" lands in slot 3.
    EXPECT_EQ(chart->slots[0].data, p2);
    EXPECT_EQ(chart->slots[0].kind, -1);
    EXPECT_EQ(chart->slots[1].data, nullptr);
    EXPECT_EQ(chart->slots[2].data, nullptr);
    EXPECT_EQ(chart->slots[3].data, p3);
    EXPECT_EQ(chart->slots[3].kind, -1);
    EXPECT_EQ(chart->slots[4].data, nullptr);  // model 4's profile is not part of it
    EXPECT_EQ(chart->slots[5].data, nullptr);  // count 5 ends before sub-index 5
    EXPECT_NE(chart->display_flags & 0x40u, 0u);
    // A count past the 32 slots leaves the later profiles out.
    CDistribDoc* wide = Create(p2, "Wide", nullptr, true, 40);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->slots[5].data, p5);
    // Counts the filled slots: "Run 2" in slot 0, "Run 3" in 3 and "Run 5" in 5 make three. "Run
    // 33" would need a slot beyond the last one, 31, and is left out even though the count of 40
    // covers it.
    int shown = 0;
    for (const ProfileSlot& s : wide->slots) shown += s.data != nullptr;
    EXPECT_EQ(shown, 3);
}

TEST_F(RiskProfileChartsTest, DensityChartsAndTheNumericOptions) {
    number_display.probabilities_as_percents = 1;
    number_display.scaling_exponent = 3;
    // The factor must match the exponent of 3 set above; the chart takes the factor itself as its
    // value scale.
    number_display.scale_factor = 1e-3;
    const std::uint8_t* ev = File("Expected Value", 1000, 7, 1);
    CDistribDoc* chart = Create(ev, {}, nullptr, false, 0, {}, true);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->mode_flags & kModeHistogram, kModeHistogram);
    EXPECT_EQ(chart->display_flags16 & 0x88, 0);
    EXPECT_EQ(chart->GetTitle(kYTitle), "Probability");
    // This flag and the next stand for percentages and scaling between them. Both are clear when
    // the fixture's default settings are in force.
    EXPECT_NE(chart->display_flags & 0x4u, 0u);
    EXPECT_NE(chart->display_flags & 0x10u, 0u);
    EXPECT_DOUBLE_EQ(chart->value_scale, 1e-3);
}

TEST_F(RiskProfileChartsTest, AnEmptyChartInAPortfolioRunBelongsToThePortfolio) {
    workspace_services.portfolio.key = [](const CJovDoc&) { return 55; };
    auto make = [&](bool portfolio_run) {
        // Calls the free function directly because the workspace's own method, used by Create, has
        // no argument for a portfolio run.
        return create_risk_profile_doc(*workspace, nullptr, {}, nullptr, false, 0, {}, false,
                                       portfolio_run);
    };
    CDistribDoc* first = make(true);
    CDistribDoc* second = make(true);
    CDistribDoc* plain = make(false);
    // Asked for from the workspace (the project tree), outside any run.
    CDistribDoc* outside = Create(nullptr);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->main_model_key, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(first->main_model_key, 55);
    // The portfolio key hook is set here too, but outside a portfolio run the empty chart has no
    // owner.
    EXPECT_EQ(plain->main_model_key, 0);
    EXPECT_EQ(first->title, "Risk Profile Chart");
    EXPECT_EQ(second->title, "Risk Profile Chart1");
    EXPECT_EQ(first->GetTitle(kXTitle), "");
    // There is no profile to take a time stamp from, yet the chart still gets one.
    EXPECT_NE(first->change_time, 0);
}

TEST_F(RiskProfileChartsTest, FindingARenamedProfileRetitlesItsChart) {
    const std::uint8_t* ev = File("Expected Value", 1000, 7, 1);
    CDistribDoc* a = Create(ev);
    // Reporting no view stops the second call from returning the first chart, so two charts of the
    // same profile can exist.
    views.show_view = [](CGraphDoc&) { return false; };
    CDistribDoc* b = Create(ev, "Kept");
    views.show_view = nullptr;
    ASSERT_TRUE(a && b);
    // Hidden beforehand to make the effect of the select argument visible.
    a->slots[0].flags |= kSlotHidden;
    std::vector<CGraphDoc*> retitled;
    views.retitle_tree_item = [&](CGraphDoc& d) { retitled.push_back(&d); };
    list().SetName(0, "Base case");
    // The old name is passed while the list already holds the new one. A chart whose title still
    // equals the old name takes the current name from the list, and its tree item is retitled.
    EXPECT_EQ(workspace->FindRiskProfileDoc(ev, "Expected Value", true, false), a);
    EXPECT_EQ(a->title, "Base case");
    EXPECT_EQ(b->title, "Kept");  // a chart titled otherwise keeps its title
    EXPECT_EQ(retitled, std::vector<CGraphDoc*>{a});
    EXPECT_EQ(a->slots[0].flags & kSlotHidden, 0);  // selected: shown again
    // Without select the slot stays hidden; a chart showing two profiles is not a match.
    a->slots[0].flags |= kSlotHidden;
    const std::uint8_t* other = File("Other", 1000, 0, 0);
    a->SetProfileSlot(2, 1, "Other", other, 0, 0);
    // Chart `a` now shows two profiles and is passed over, so the search goes on to `b`. Because
    // `a` is no match, its hidden flag is not touched.
    EXPECT_EQ(workspace->FindRiskProfileDoc(ev, "Base case", false, false), b);
    EXPECT_NE(a->slots[0].flags & kSlotHidden, 0);
}

TEST_F(RiskProfileChartsTest, RemovingAProfileClosesTheChartsItAloneFilled) {
    const std::uint8_t* ev = File("Expected Value", 1000, 7, 1);
    const std::uint8_t* other = File("Other", 1000, 0, 0);
    views.show_view = [](CGraphDoc&) { return false; };
    CDistribDoc* alone = Create(ev);
    CDistribDoc* edited = Create(ev);
    // Marks the chart as edited by the user, which keeps it open after its only profile is gone.
    edited->display_flags16 |= kDistribCustomised;
    CDistribDoc* shared = Create(ev);
    shared->SetProfileSlot(3, 1, "Other", other, 0, 0);
    // Set so that the checks below can tell a slot that was reset from one that only lost its data
    // pointer.
    shared->slots[0].flags |= kSlotHidden | kSlotOwnColour;
    ASSERT_TRUE(alone && edited && shared);
    std::vector<CGraphDoc*> rebuilt, untreed;
    views.reload_view = [&](CGraphDoc& d) { rebuilt.push_back(&d); };
    views.remove_tree_items = [&](CJovSubDoc& d) { untreed.push_back(dynamic_cast<CGraphDoc*>(&d)); };
    EXPECT_EQ(list().GetUseCount(0), 3);
    // With the last argument true the search becomes a removal: it visits every chart instead of
    // stopping at a match, and returns null.
    EXPECT_EQ(workspace->FindRiskProfileDoc(ev, "Expected Value", false, true), nullptr);
    // All three views are rebuilt, including that of the chart that is closed afterwards.
    EXPECT_EQ(rebuilt, (std::vector<CGraphDoc*>{alone, edited, shared}));
    // `alone` has been destroyed by now; only its address is compared.
    EXPECT_EQ(untreed, std::vector<CGraphDoc*>{alone});
    EXPECT_EQ(Charts(), 2);  // `alone` is closed
    // The user-edited chart stays, empty, its slot kind kept.
    EXPECT_EQ(edited->slots[0].data, nullptr);
    EXPECT_EQ(edited->slots[0].kind, 2);
    // The shared chart's slot is cleared; the other profile stays.
    EXPECT_EQ(shared->slots[0].data, nullptr);
    // In a chart that shows other profiles the slot is reset completely, whereas the edited chart
    // above keeps its slot kind of 2.
    EXPECT_EQ(shared->slots[0].kind, 0);
    EXPECT_EQ(shared->slots[0].flags, 0);
    EXPECT_EQ(shared->slots[3].data, other);
    // All three uses are given back, the closed chart's included; only the other profile's use in
    // the shared chart remains.
    EXPECT_EQ(list().GetUseCount(0), 0);
    EXPECT_EQ(list().GetUseCount(1), 1);
}

TEST_F(RiskProfileChartsTest, MarkingPinsTheProfileInEveryOtherChart) {
    const std::uint8_t* ev = File("Expected Value", 1000, 7, 1);
    views.show_view = [](CGraphDoc&) { return false; };
    CDistribDoc* except = Create(ev);
    CDistribDoc* follower = Create(ev);
    ASSERT_TRUE(except && follower);
    // A recognisable old stamp, so that the new one set by the marking can be told from it.
    follower->change_time = 5;
    std::vector<CGraphDoc*> rebuilt;
    views.reload_view = [&](CGraphDoc& d) { rebuilt.push_back(&d); };
    // Slot kind 2 follows the model's next run and kind 1 stays with the stored profile. Marking
    // turns the follower's 2 into 1, stamps its change time and rebuilds its view, while the chart
    // passed as the exception is left as it was.
    workspace->MarkRiskProfileSeries(except, ev, true);
    EXPECT_EQ(except->slots[0].kind, 2);
    EXPECT_EQ(follower->slots[0].kind, 1);
    EXPECT_NE(follower->change_time, 5);
    EXPECT_EQ(rebuilt, std::vector<CGraphDoc*>{follower});
}

TEST_F(RiskProfileChartsTest, DeletingAModelsOutputsLeavesNoChartOnAFreedProfile) {
    const std::uint8_t* ev = File("Expected Value", 1000, 7, 1);
    const std::uint8_t* kept = File("Kept", 1000, 0, 0);
    views.show_view = [](CGraphDoc&) { return false; };
    CDistribDoc* own = Create(ev);  // belongs to model 7
    CDistribDoc* foreign = Create(kept);  // belongs to nobody, and shows model 7's profile too
    ASSERT_TRUE(own && foreign);
    foreign->SetProfileSlot(1, 1, "Expected Value", ev, 0, 0);
    EXPECT_TRUE(workspace->ModelHasOutputs(7));
    // No model document of key 7 exists in this workspace, so the outputs are found by key alone
    // and the model pointer is null.
    ASSERT_TRUE(workspace->DeleteModelOutputs(nullptr, 7, false, false));
    EXPECT_FALSE(workspace->ModelHasOutputs(7));
    EXPECT_EQ(Charts(), 1);
    ASSERT_EQ(list().GetCount(), 1);
    EXPECT_EQ(list().GetName(0), "Kept");
    // Removing the first entry moves "Kept" from index 1 to 0, and the chart must still point at
    // the block the list holds there.
    EXPECT_EQ(foreign->slots[0].data, list().GetData(0));
    EXPECT_EQ(foreign->slots[1].data, nullptr);
    // Only the data pointer is dropped here and the slot keeps its kind, unlike the removal of a
    // single profile from a shared chart, which resets the kind to 0.
    EXPECT_EQ(foreign->slots[1].kind, 1);
}

}  // namespace
}  // namespace jov
