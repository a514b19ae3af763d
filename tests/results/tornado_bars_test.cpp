// Tornado data: decision names, policy tables, the four segments of a tornado bar, and the
// conversion of older tornado and value of information results.
#include <cstring>
#include <memory>

#include "results/tornado_run_document.h"
#include "tests/results/bar_fixture.h"

namespace jov {
namespace {

// An event of a compiled model with its name area and, optionally, state names.
class TestEvent {
public:
    // The texts are copied, so the arguments may be temporaries. Without names, state_names is
    // left as the value-initialised event_ has it.
    TestEvent(int kind, const std::string& name, int states, std::vector<std::string> names = {}) {
        event_.kind = kind;
        event_.state_count = states;
        event_.name_length = static_cast<std::uint16_t>(name.size());
        std::memcpy(event_.name, name.data(), name.size());
        for (const std::string& n : names) {
            // The size is in 16-bit units: for "low" it is 2 + 1 + 1 = 4 units, or 8 bytes, which
            // holds the length word and three characters. The last + 1 makes up for the half that
            // the division drops from an odd length. make_unique zeroes the block, so the bytes
            // after the text are zero.
            auto block = std::make_unique<std::uint16_t[]>(2 + n.size() / 2 + 1);
            auto* s = reinterpret_cast<StateName*>(block.get());
            s->length = static_cast<std::uint16_t>(n.size());
            std::memcpy(s->text, n.data(), n.size());
            pointers_.push_back(s);
            blocks_.push_back(std::move(block));
        }
        // Taken only after the loop, because each push_back may move the pointer array. The blocks
        // themselves stay where they are on the heap.
        if (!pointers_.empty()) event_.state_names = pointers_.data();
    }
    Event* get() { return &event_; }
    // Only the address is stored, so both events must outlive every walk along the chain.
    void link(TestEvent& next) { event_.next = next.get(); }

private:
    Event event_{};
    std::vector<std::unique_ptr<std::uint16_t[]>> blocks_;
    std::vector<StateName*> pointers_;
};

using TornadoBarsTest = BarFixture;

TEST_F(TornadoBarsTest, DecisionNamesOfTheDecisionEvents) {
    // The chain is Invest, Demand, Price. The chance event in the middle is passed over, so Price
    // becomes decision 1 and not 2. Invest has three states but no names for them, which brings
    // out the made-up names s1 to s3.
    TestEvent unnamed(kEventDecision, "Invest", 3);
    TestEvent chance(1, "Demand", 2, {"low", "high"});
    TestEvent named(kEventDecision, "Price", 2, {"cheap", "dear"});
    unnamed.link(chance);
    chance.link(named);
    CBarGraphDoc& d = NewChart();
    d.StoreDecisionNames(unnamed.get());
    ASSERT_EQ(d.decisions.size(), 2u);
    EXPECT_EQ(name_record_text(d.decisions[0].name), "Invest");
    ASSERT_EQ(d.decisions[0].alternatives.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const NameRecord& r = d.decisions[0].alternatives[static_cast<std::size_t>(i)];
        EXPECT_EQ(name_record_text(r), "s" + std::to_string(i + 1));
        // The first two bytes of a record hold its length, low byte first.
        EXPECT_EQ(r[0] | (r[1] << 8), 3);  // "sN" and its terminating zero
    }
    EXPECT_EQ(name_record_text(d.decisions[1].alternatives[1]), "dear");
    // A null event list is allowed and clears the names stored before.
    d.StoreDecisionNames(nullptr);
    EXPECT_TRUE(d.decisions.empty());
}

TEST_F(TornadoBarsTest, PolicyTablesAreSharedByEqualPolicies) {
    // 0.25, 0.5 and 0.75 are exact in binary, so the comparison at exactly the tolerance below
    // does not hang on rounding.
    number_display.zero_threshold = 0.25;
    TestEvent decision(kEventDecision, "D", 2);
    CBarGraphDoc& d = NewChart();
    d.StoreDecisionNames(decision.get());
    const std::vector<std::vector<double>> a = {{0.5, 0.5}};
    // The result is the table's key. An equal policy gets the key of the table already there, and
    // the list does not grow.
    EXPECT_EQ(d.AddValueTable(a, nullptr, false), 0);
    EXPECT_EQ(d.AddValueTable(a, nullptr, false), 0);
    EXPECT_EQ(d.value_tables.size(), 1u);
    // With the last argument true a new table is added even though an equal one exists.
    EXPECT_EQ(d.AddValueTable(a, nullptr, true), 1);
    EXPECT_EQ(d.value_tables.size(), 2u);
    // Entries apart by exactly the tolerance compare equal; by more, different.
    EXPECT_EQ(d.CompareValueTable(d.value_tables.front(), {{0.75, 0.25}}, nullptr, 1, 0), 1);
    EXPECT_EQ(d.CompareValueTable(d.value_tables.front(), {{0.8, 0.5}}, nullptr, 1, 0), 0);
    // 1.0 and 0.5 are 0.5 apart, twice the tolerance, so this policy matches neither stored table
    // and gets the next key.
    EXPECT_EQ(d.AddValueTable({{1.0, 0.0}}, nullptr, false), 2);
    // One value set: certain-equivalent comparisons are always equal.
    EXPECT_EQ(d.CompareValueTables(d.value_tables.front(), d.value_tables.back(), 0, 0), 1);
    EXPECT_EQ(d.CompareValueTables(d.value_tables.front(), d.value_tables.back(), 1, 0), 0);
    // The skipped decision takes no part when skip is set.
    d.skipped_decision = 0;
    EXPECT_EQ(d.CompareValueTables(d.value_tables.front(), d.value_tables.back(), 1, 1), 1);
    EXPECT_EQ(d.FindValueTable(2), &d.value_tables.back());
    d.FreeValueTables();
    EXPECT_TRUE(d.value_tables.empty());
    // Keys start again from 0 once the tables are freed.
    EXPECT_EQ(d.AddValueTable(a, nullptr, false), 0);
}

TEST_F(TornadoBarsTest, TwoValueSetsCompareBothUnlessAsked) {
    TestEvent decision(kEventDecision, "D", 2);
    CBarGraphDoc& d = NewChart();
    d.two_value = 1;
    d.StoreDecisionNames(decision.get());
    const std::vector<std::vector<double>> ev = {{1, 0}}, ce1 = {{1, 0}}, ce2 = {{0, 1}};
    EXPECT_EQ(d.AddValueTable(ev, &ce1, false), 0);
    EXPECT_EQ(d.AddValueTable(ev, &ce2, false), 1);  // differs in the certain equivalents
    const auto& first = d.value_tables.front();
    const auto& second = d.value_tables.back();
    // The third argument picks what is compared: 1 the expected value policies, which agree here,
    // 0 the certain equivalent ones, which don't, and 2 both, so that one difference is enough.
    EXPECT_EQ(d.CompareValueTables(first, second, 1, 0), 1);
    EXPECT_EQ(d.CompareValueTables(first, second, 0, 0), 0);
    EXPECT_EQ(d.CompareValueTables(first, second, 2, 0), 0);
}

struct Expected {
    double low, high, result;
    std::uint32_t flags;
    std::int32_t colour;
    std::int32_t key;
};

// An ASSERT leaves only this function, which must therefore return void. After a wrong segment
// count the calling test carries on, but no point out of range is read.
void expect_segments(const BarItem& b, const std::vector<Expected>& want) {
    ASSERT_EQ(b.points.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const BarPoint& p = b.points[i];
        SCOPED_TRACE("segment " + std::to_string(i));
        EXPECT_DOUBLE_EQ(p.low, want[i].low);
        EXPECT_DOUBLE_EQ(p.high, want[i].high);
        EXPECT_DOUBLE_EQ(p.result, want[i].result);
        EXPECT_EQ(p.flags, want[i].flags);
        EXPECT_EQ(p.colour, want[i].colour);
        EXPECT_EQ(p.value_table_key, want[i].key);
        EXPECT_EQ(p.id, -1);
    }
}

// The flags shared by all segments that expect_segments is given. They apply to a numeric input;
// an input with states can lose kPointInputValue.
constexpr std::uint32_t kBase = kPointInRange | kPointResult | kPointInputValue;

class TornadoBarShapes : public BarFixture {
protected:
    // Bars go into the first series, which is made on first use. The bar's number is the count
    // before insertion, so a test's first bar is 0 and its second is 1.
    BarItem& Bar() {
        CBarGraphDoc& d = Chart();
        BarSeries& s = d.series.empty() ? d.AddSeries(0, -1, -1, "EV", kSeriesEv) : d.series.front();
        return d.InsertBar(s, d.NewBar(s, 4, static_cast<int>(s.bars.size()), -1, "X", 0, "X"));
    }
    CBarGraphDoc& Chart() {
        // The chart is made once per test, so that all calls of Bar and Chart work on the same
        // document.
        if (!chart_) chart_ = &NewChart();
        return *chart_;
    }
    CBarGraphDoc* chart_ = nullptr;
};

TEST_F(TornadoBarShapes, NoMovementGivesFourEmptySegments) {
    BarItem& b = Bar();
    // After the bar come four values for the low run: setting, policy changed, result and table
    // key. The same four follow for the high run, then the nominal setting, result and key. Both
    // runs are marked as changed here, with keys 5 and 6, but their results equal the nominal 10,
    // so every segment keeps key 0 and colour 34.
    Chart().AddTornadoBar(b, 1, 1, 10, 5, 3, 1, 10, 6, 2, 10, 0, 0, 1, 0, 1, -1, -1, -1, 3, nullptr);
    expect_segments(b, {{10, 10, 10, kBase | kPointLowSetting, 34, 0},
                        {10, 10, 10, kBase, 34, 0},
                        {10, 10, 10, kBase | kPointSecondNominal, 34, 0},
                        {10, 10, 10, kBase | kPointHighSetting, 34, 0}});
    // A setting that is not shown has no input value (the flag stays: the input has no states).
    EXPECT_EQ(b.points[3].input_value, -1);
    EXPECT_EQ(b.points[0].input_value, 1);
}

TEST_F(TornadoBarShapes, UsualBarWithoutPolicyChangeIsJoinedThroughout) {
    BarItem& b = Bar();
    // Each side is split halfway: (8 + 10) / 2 = 9 and (10 + 15) / 2 = 12.5. The outer segments
    // carry the result of their setting, the inner ones the nominal 10. Neither policy changed, so
    // keys 5 and 6 are not used and all segments join.
    Chart().AddTornadoBar(b, 1, 0, 8, 5, 3, 0, 15, 6, 2, 10, 0, 0, 1, 1, 1, -1, -1, -1, 2, nullptr);
    // The argument before the event shifts the colours by 32 for each step: 2 gives 64 here, while
    // 0 in later tests leaves plain 35.
    const std::int32_t c35 = 35 + 64;
    expect_segments(
        b, {{8, 9, 8, kBase | kPointLowSetting | kPointStartsLowest | kPointLowerOuter | kPointJoinedNext, c35, 0},
            {9, 10, 10, kBase | kPointJoinedNext | kPointJoinedPrevious, c35, 0},
            {10, 12.5, 10, kBase | kPointSecondNominal | kPointJoinedPrevious | kPointJoinedNext, c35, 0},
            {12.5, 15, 15, kBase | kPointHighSetting | kPointEndsHighest | kPointUpperOuter | kPointJoinedPrevious, c35, 0}});
    EXPECT_EQ(b.points[0].input_value, 1);
    EXPECT_EQ(b.points[1].input_value, 2);
    EXPECT_EQ(b.points[3].input_value, 3);
}

TEST_F(TornadoBarShapes, ChangedLowPolicyTakesItsColourAndKey) {
    BarItem& b = Bar();
    // This differs from the usual bar only in the low run's changed mark. The outer low segment
    // gets colour 36 instead of 35, takes key 5 and loses its join to the inner one; the other
    // joins stay.
    Chart().AddTornadoBar(b, 1, 1, 8, 5, 3, 0, 15, 6, 2, 10, 0, 0, 1, 1, 1, -1, -1, -1, 2, nullptr);
    EXPECT_EQ(b.points[0].colour, 36 + 64);
    EXPECT_EQ(b.points[0].value_table_key, 5);
    EXPECT_FALSE(b.points[0].flags & kPointJoinedNext);
    EXPECT_FALSE(b.points[1].flags & kPointJoinedPrevious);
    EXPECT_TRUE(b.points[1].flags & kPointJoinedNext);
    EXPECT_EQ(b.points[3].value_table_key, 0);  // the high run kept the nominal policy
}

TEST_F(TornadoBarShapes, LowEqualToNominalLeavesTwoEmptySegments) {
    BarItem& b = Bar();
    // The low result equals the nominal, so both low segments shrink to nothing at 10 and take
    // colour 34. Unlike a bar without any movement, the outer one is still marked as the lower
    // end, because the high side reaches 14.
    Chart().AddTornadoBar(b, 1, 0, 10, -1, 3, 0, 14, -1, 2, 10, 0, 0, 1, 1, 1, -1, -1, -1, 0, nullptr);
    expect_segments(
        b, {{10, 10, 10, kBase | kPointLowSetting | kPointStartsLowest | kPointLowerOuter, 34, 0},
            {10, 10, 10, kBase | kPointJoinedNext | kPointJoinedPrevious, 34, 0},
            {10, 12, 10, kBase | kPointSecondNominal | kPointJoinedPrevious | kPointJoinedNext, 35, 0},
            {12, 14, 14, kBase | kPointHighSetting | kPointEndsHighest | kPointUpperOuter | kPointJoinedPrevious, 35, 0}});
}

TEST_F(TornadoBarShapes, HighSettingLoweringTheResultMirrorsTheBar) {
    BarItem& b = Bar();
    // The high setting gives 6 and the low one 14. Segments run by rising result, so the high
    // setting comes first, and the low setting is last. Its changed policy shows as colour 37,
    // where a changed low run has 36, and breaks the join at 8.
    Chart().AddTornadoBar(b, 1, 0, 14, -1, 3, 1, 6, 9, 2, 10, 0, 0, 1, 1, 1, -1, -1, -1, 0, nullptr);
    expect_segments(
        b, {{6, 8, 6, kBase | kPointHighSetting | kPointStartsLowest | kPointLowerOuter, 37, 9},
            {8, 10, 10, kBase | kPointJoinedNext, 35, 0},
            {10, 12, 10, kBase | kPointSecondNominal | kPointJoinedPrevious | kPointJoinedNext, 35, 0},
            {12, 14, 14, kBase | kPointLowSetting | kPointEndsHighest | kPointUpperOuter | kPointJoinedPrevious, 35, 0}});
}

TEST_F(TornadoBarShapes, BothSettingsOnOneSideMakeTwoHalves) {
    BarItem& below = Bar();
    // Results 4 and 8 both lie below 10, so each run gets a half of its own that ends at the
    // nominal: 4 to 7 to 10 for the low run and 8 to 9 to 10 for the high one. The halves overlap
    // from 8 to 10, and each has its own lower end.
    Chart().AddTornadoBar(below, 1, 0, 4, -1, 3, 1, 8, 7, 2, 10, 0, 0, 1, 1, 1, -1, -1, -1, 0, nullptr);
    expect_segments(
        below,
        {{4, 7, 4, kBase | kPointLowHalf | kPointLowSetting | kPointStartsLowest | kPointLowerOuter | kPointJoinedNext, 35, 0},
         {7, 10, 10, kBase | kPointLowHalf | kPointJoinedPrevious, 35, 0},
         {8, 9, 8, kBase | kPointHighHalf | kPointHighSetting | kPointStartsLowest | kPointLowerOuter, 37, 7},
         {9, 10, 10, kBase | kPointHighHalf | kPointSecondNominal, 35, 0}});
    BarItem& above = Bar();
    // Above the nominal the halves start at 10 instead, so the setting's segment is the second of
    // each pair: 13 to 16 for the low run, 11 to 12 for the high one.
    Chart().AddTornadoBar(above, 1, 1, 16, 4, 3, 0, 12, -1, 2, 10, 0, 0, 1, 1, 1, -1, -1, -1, 0, nullptr);
    expect_segments(
        above,
        {{10, 13, 10, kBase | kPointLowHalf, 35, 0},
         {13, 16, 16, kBase | kPointLowHalf | kPointLowSetting | kPointEndsHighest | kPointUpperOuter, 36, 4},
         {10, 11, 10, kBase | kPointHighHalf | kPointSecondNominal | kPointJoinedNext, 35, 0},
         {11, 12, 12, kBase | kPointHighHalf | kPointHighSetting | kPointEndsHighest | kPointUpperOuter | kPointJoinedPrevious, 35, 0}});
}

TEST_F(TornadoBarShapes, StatesLabelTheSegments) {
    TestEvent input(1, "Demand", 3, {"weak", "normal", "strong"});
    BarItem& b = Bar();
    // The states passed near the end are low 0, high 2 and nominal 1. The inner low segment is
    // labelled with the nominal state, and the high label is set even though that setting is not
    // shown.
    Chart().AddTornadoBar(b, 0, 0, 8, -1, 2, 0, 15, -1, 1, 10, 0, 1, 1, 0, 1, 0, 2, 1, 0, input.get());
    EXPECT_EQ(b.points[0].label, "weak");
    EXPECT_EQ(b.points[1].label, "normal");
    EXPECT_EQ(b.points[3].label, "strong");
    EXPECT_EQ(b.points[0].input_state, 0);
    EXPECT_EQ(b.points[3].input_state, 2);
    EXPECT_TRUE(b.points[0].flags & kPointInputState);
    // The high setting is not shown: no input value and no input-value flag.
    EXPECT_EQ(b.points[3].input_value, -1);
    EXPECT_FALSE(b.points[3].flags & kPointInputValue);
    EXPECT_TRUE(b.points[0].flags & kPointInputValue);
}

TEST_F(TornadoBarsTest, ConvertedValueTornadoWithoutALowSetting) {
    CCycloneDoc old;
    old.flags = 0x10 | 0x20;  // value labels, gridlines
    old.nominal_ev = 10;
    old.titles[0] = "Old tornado";
    CycloneBar bar;
    // With this flag the low setting becomes -1, whatever low_setting holds, while the low result
    // 8 still shapes the bar.
    bar.flags = 0x2;  // no low setting
    bar.name = "Pfx:Price";
    bar.display = "Price";
    bar.low_ev = 8;
    bar.high_setting = 3;
    bar.high_ev = 15;
    bar.nominal_setting = 2;
    old.InsertBar(std::move(bar));
    int frames = 0;
    // The comma expression counts the call and then returns true, so the conversion sees a frame
    // that was made. One conversion must ask for exactly one frame.
    bar_chart_views().create_frame = [&](CBarGraphDoc&) { return ++frames, true; };
    CBarGraphDoc& d = NewChart();
    d.ConvertFrom(old);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(d.kind, kBarKindValueTornado);
    EXPECT_EQ(d.state, kBarStateHasBases | kBarStateValueLabels | kBarStateGridValue | kBarStateSeriesSelected);
    EXPECT_EQ(d.titles[0], "Old tornado");
    ASSERT_EQ(d.series.size(), 1u);
    EXPECT_EQ(d.series.front().title, "Expected Value");
    // Masking and comparing with the whole constant demands all of its bits, not just one of them.
    EXPECT_EQ(d.series.front().flags & kSeriesDescending, kSeriesDescending);
    const BarItem& b = d.series.front().bars.front();
    EXPECT_EQ(b.title, "Price");
    EXPECT_EQ(b.label, "Pfx:Price");
    EXPECT_EQ(b.points[0].input_value, -1);
    EXPECT_TRUE(b.points[0].flags & kPointInputValue);  // without states the flag stays
    EXPECT_EQ(b.points[0].low, 8);
    EXPECT_EQ(b.points[3].high, 15);
    EXPECT_EQ(b.points[0].value_table_key, 0);
}

TEST_F(TornadoBarsTest, ConvertedEventTornadoKeepsItsPercentiles) {
    CCycloneDoc old;
    old.flags = 0x1 | 0x800;
    CycloneBar bar;
    bar.name = "Sales";
    // An event tornado reuses the fields of a value tornado: low_setting holds a result here, the
    // one where the two segments meet.
    bar.low_ev = 2;       // P10
    bar.low_setting = 5;  // P50
    bar.high_ev = 5;      // P90, equal to P50
    old.InsertBar(std::move(bar));
    CBarGraphDoc& d = NewChart();
    d.ConvertFrom(old);
    EXPECT_EQ(d.kind, kBarKindEventTornado);
    EXPECT_EQ(d.event_tornado_type, 64);
    const BarItem& b = d.series.front().bars.front();
    ASSERT_EQ(b.points.size(), 2u);
    EXPECT_EQ(b.points[0].low, 2);
    // The lower segment runs from 2 to 5. The upper one would run from 5 to 5, so it has no width
    // and takes the no-change colour.
    EXPECT_EQ(b.points[0].high, 5);
    EXPECT_EQ(b.points[0].colour, kColourEventLower);
    EXPECT_EQ(b.points[1].colour, kColourNoChange);
    EXPECT_EQ(b.points[1].result, 5);
}

TEST_F(TornadoBarsTest, ConvertedVoicWithBothSetsSortsByControlOfCertainEquivalents) {
    CCycloneDoc old;
    old.two_value = 1;
    old.flags = 0x1000;
    old.sort_word = 0x4;
    old.nominal_ev = 10;
    old.nominal_ce = 8;
    // The value lists run parallel to the variables: index 0 belongs to A and index 1 to B.
    old.variables = {"A", "B"};
    old.info_ev = {12, 11};
    old.control_ev = {13, 10};
    old.info_ce = {9, 9.5};
    old.control_ce = {9, 11};
    CBarGraphDoc& d = NewChart();
    d.ConvertVoicFrom(old);
    EXPECT_EQ(d.kind, kBarKindVoic | kBarKindColumns);
    EXPECT_TRUE(d.state & kBarStateShowCe);
    EXPECT_TRUE(d.state & kBarStateSortByControl);
    EXPECT_TRUE(d.state & kBarStateSortDescending);
    // Bar 3 (control, certain equivalent) spans 8 to 9 for A and 8 to 11 for B: B ranks first.
    EXPECT_EQ(d.FindSeriesById(1, false)->sort_rank, 0);
    EXPECT_EQ(d.FindSeriesById(0, false)->sort_rank, 1);
    const BarSeries& a = d.series.front();
    ASSERT_EQ(a.bars.size(), 4u);
    const BarItem* control_ce = CBarGraphDoc::FindBarById(&d.series.front(), 3, false);
    ASSERT_NE(control_ce, nullptr);
    EXPECT_TRUE(control_ce->flags & kBarSortKey);
    // Both bits must be set: the bar that decides the order is itself hidden.
    EXPECT_EQ(control_ce->flags & (kBarCe | kBarHidden), kBarCe | kBarHidden);
    EXPECT_EQ(control_ce->points[0].low, 8);
    EXPECT_EQ(control_ce->points[0].high, 9);
    EXPECT_EQ(control_ce->points[0].colour, kColourControl);
    const BarItem* control_ev_b = CBarGraphDoc::FindBarById(&d.series.back(), 1, false);
    EXPECT_EQ(control_ev_b->points[0].colour, kColourNoChange);  // B's control value is the base
    EXPECT_EQ(d.legend_position, 2);
}

}  // namespace
}  // namespace jov
