// The fly-over text and value labels of bar chart segments, and the number texts under them.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "results/graph_text.h"
#include "results/tornado_run_document.h"
#include "tests/results/bar_fixture.h"
#include "tests/results/comma_locale.h"

namespace jov {
namespace {

// Zeros go when the number ends the text or a percent sign follows it, so 12.50 becomes 12.5 and
// 12.50% becomes 12.5%. With " kg" behind it the number keeps its padding. Only zeros after the
// decimal point count, so 100 stays whole, and -0.001 at two places loses its sign along with its
// zeros and reads 0.
TEST(NumberText, DropsTrailingZerosAsTheProgramShowsNumbers) {
    struct Row {
        const char* format;
        int decimals;
        double value;
        const char* text;
    } rows[] = {
        {"%.*lf", 2, 12.5, "12.5"},      {"%.*lf", 3, 3, "3"},
        {"%.*lf", 0, 100, "100"},        {"%.*lf", 2, -0.001, "0"},
        {"%.*lf%%", 2, 12.5, "12.5%"},   {"%.*lf", 2, 100, "100"},
        {"%.*lf", 6, 0.000125, "0.000125"}, {"%.*lf", 2, -3.1, "-3.1"},
        {"%.*lf kg", 2, 12.5, "12.50 kg"},  {"%.*f", 1, 2.0, "2"},
        // Conversions other than the value's are text, never read as arguments.
        {"%s%n%.*lf", 2, 12.5, "%s%n12.5"}, {"", 2, 1, ""},
    };
    // The format is printed on failure because several rows share the same value and differ in
    // nothing else.
    for (const Row& r : rows) EXPECT_EQ(format_number(r.format, r.decimals, r.value), r.text) << r.format;
}

// fixed_text keeps the padding and the sign that format_number drops: -0.0 at one decimal must
// give -0.0, as printf does. The other values cover rounding to nothing (1e-13 at 12 places),
// large magnitudes and a repeating fraction.
TEST(NumberText, FixedNotationMatchesPrintfInTheCLocale) {
    const double values[] = {0, -0.0, 1, -1, 0.1, 1e-13, 123456789.123456789, -2.5e-7, 1e15, 7.0 / 3};
    for (double v : values)
        for (int decimals : {0, 1, 6, 12}) {
            char expected[128];
            std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
            EXPECT_EQ(fixed_text(v, decimals), expected) << v << " " << decimals;
        }
}

TEST(NumberText, FixedNotationIgnoresTheUsersLocale) {
    // The locale must be in force before any number is formatted. Where the system has no locale
    // with a decimal comma the test is skipped, since it would then pass without proving anything.
    testing_locale::CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be set";
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.2f", 1.5);
    EXPECT_STREQ(printed, "1,50");  // the locale is really in force
    EXPECT_EQ(fixed_text(1.5, 2), "1.50");
    EXPECT_EQ(format_number("%.*lf%%", 2, 12.25), "12.25%");
}

// In a bar built here, point 0 is the low end, point 1 the nominal result and point 3 the high
// end; the tests below index the points by that order.
class TornadoTextTest : public BarFixture {
protected:
    // A chart with one bar 8 .. 10 .. 15 built from settings 1, 2 and 3.
    BarItem& TornadoBar(CBarGraphDoc& d, std::uint32_t kind, int low_changed = 0, int low_key = -1) {
        // The kind is set before the bar is added. The series is made on the first call and reused
        // afterwards, so a second bar would join the same series.
        d.kind = kind;
        BarSeries& s = d.series.empty() ? d.AddSeries(0, -1, -1, "EV", kSeriesEv) : d.series.front();
        BarItem& b = d.InsertBar(s, d.NewBar(s, 4, 0, -1, "X", 0, "X"));
        // The arguments run low, high, nominal: setting 1 with result 8, setting 3 with result 15,
        // then setting 2 with result 10. low_changed and low_key tie the low end to a policy
        // table; the high end keeps key -1.
        d.AddTornadoBar(b, 1, low_changed, 8, low_key, 3, 0, 15, -1, 2, 10, 0, 0, 1, 1, 1, -1, -1,
                        -1, 0, nullptr);
        return b;
    }
};

TEST_F(TornadoTextTest, BaseCaseFlyoverAgainstTheBase) {
    CBarGraphDoc& d = NewChart();
    BarItem& b = TornadoBar(d, kBarKindBaseCaseTornado);
    const BarSeries& s = d.series.front();
    // The last argument is the base that is subtracted: 8 - 10 = -2, and the line then says
    // Change.
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[0], 10),
              "Input value: 1\nLow Change EV: -2\nNo policy information\navailable.");
    // The nominal point shows its result without the offset.
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[1], 10),
              "Input value: 2\nNominal EV: 10\nNo policy information\navailable.");
    // With a base of 0 the result is shown as it stands and the word Change is left out.
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[3], 0),
              "Input value: 3\nHigh EV: 15\nNo policy information\navailable.");
    // Both the second value set and the show flag are set to get the CE wording. The bar's stored
    // result is not touched, so the number stays 15.
    d.two_value = 1;
    d.state |= kBarStateShowCe;
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[3], 0),
              "Input value: 3\nHigh CE: 15\nNo policy information\navailable.");
}

TEST_F(TornadoTextTest, StateLineNamesTheLabelUpToTheBar) {
    CBarGraphDoc& d = NewChart();
    d.kind = kBarKindBaseCaseTornado;
    BarSeries& s = d.AddSeries(0, -1, -1, "EV", kSeriesEv);
    BarItem& b = d.InsertBar(s, d.NewBar(s, 4, 0, -1, "Demand", kBarHasStates, "Demand|units"));
    // States with the high setting not shown: its point has no input value, only a state.
    d.AddTornadoBar(b, 0, 0, 8, -1, 2, 0, 15, -1, 1, 10, 0, 1, 1, 0, 1, 0, 2, 1, 0, nullptr);
    // The name is Demand, not Demand|units, and the state line takes the place of the input value
    // line.
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[3], 0),
              "High state for Demand\nHigh EV: 15\nNo policy information\navailable.");
}

TEST_F(TornadoTextTest, PolicyLinesListTheLikelyAlternatives) {
    CBarGraphDoc& d = NewChart();
    BarItem& b = TornadoBar(d, kBarKindValueTornado, 1, 1);
    DecisionNames invest;
    invest.name = make_name_record("Invest");
    for (const char* a : {"s1", "s2", "s3"}) invest.alternatives.push_back(make_name_record(a));
    // Each table row belongs to one decision and holds one probability per alternative, in the
    // order of the names above.
    d.decisions = {invest};
    // Tables are keyed in the order they are added: this one gets key 0 and serves the nominal
    // point, the next gets key 1, which the low end was given as low_key.
    d.AddValueTable({{1, 0, 0}}, nullptr, true);
    d.AddValueTable({{0.5, 0.25, 0}}, nullptr, true);
    d.first_non_nominal_key = 1;
    const BarSeries& s = d.series.front();
    // s3 has probability 0 and is not listed. DNO is what the row leaves over: 1 - 0.5 - 0.25 =
    // 0.25.
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[0], 0),
              "Input value: 1\nLow EV: 8\nLow EV policy:\nInvest: s1=50% s2=25% (DNO=25%)");
    // A row that sums to 1 has no DNO part, and the blank after the last alternative remains.
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[1], 0),
              "Input value: 2\nNominal EV: 10\nNominal EV policy:\nInvest: s1=100% ");
    // The display settings are read when the text is made, so the same chart now gives fractions.
    // Two places would print 0.50, but the trailing zero is dropped.
    number_display.probabilities_as_percents = 0;
    number_display.probability_decimal_places = 2;
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[0], 0),
              "Input value: 1\nLow EV: 8\nLow EV policy:\nInvest: s1=0.5 s2=0.25 (DNO=0.25)");
}

TEST_F(TornadoTextTest, PolicyTextIsCutAtItsBuffer) {
    CBarGraphDoc& d = NewChart();
    BarItem& b = TornadoBar(d, kBarKindValueTornado, 1, 0);
    DecisionNames many;
    many.name = make_name_record(std::string(200, 'D'));
    // Twenty long names, each with probability 0.05, make a policy line far longer than its
    // buffer.
    for (int i = 0; i < 20; ++i) many.alternatives.push_back(make_name_record(std::string(100, 'a')));
    d.decisions = {many};
    d.AddValueTable({std::vector<double>(20, 0.05)}, nullptr, true);
    const std::string text = d.GetTornadoFlyover(d.series.front(), b, b.points[0], 0);
    // The heading lies outside the limit, so it is taken off before the policy part is measured.
    const std::string heading = "Input value: 1\nLow EV: 8\n";
    ASSERT_EQ(text.substr(0, heading.size()), heading);
    const std::string policy = text.substr(heading.size());
    EXPECT_EQ(policy.size(), 1748u);  // cut to fit 1750 bytes, ending in "..."
    EXPECT_EQ(policy.substr(policy.size() - 3), "...");
}

TEST_F(TornadoTextTest, EventTornadoWithoutPoliciesHasNoPolicyText) {
    CBarGraphDoc& d = NewChart();
    CCycloneDoc old;
    old.flags = 0x1;
    CycloneBar bar;
    bar.name = "Sales";
    bar.low_ev = 2;
    bar.low_setting = 5;
    bar.high_ev = 9;
    old.InsertBar(std::move(bar));
    d.ConvertFrom(old);
    const BarSeries& s = d.series.front();
    const BarItem& b = s.bars.front();
    // The settings are not shown here although the low one is 5. The converted bar has its high
    // end at point 1, not at point 3 as in the bars with a nominal point.
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[0], 0), "EV: 2");
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[1], 0), "EV: 9");
}

TEST_F(TornadoTextTest, PlainBarsNameSeriesBarOrSegment) {
    CBarGraphDoc& d = NewChart();
    BarSeries& s = d.AddSeries(4, -1, -1, "Revenue", kSeriesEv);
    BarSeries& untitled = d.AddSeries(5, -1, -1, "", 0);
    BarItem& b = AddSimpleBar(d, s, 0, "North", 1, 3);
    // The lines are the series, the bar, then the two ends followed by the segment's own result.
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[0], 0), "Revenue\nNorth\nMin EV: 1, Max EV: 3, EV: 3");
    // A segment label replaces the bar's title in the second line.
    b.points[0].label = "seg1";
    EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[0], 0), "Revenue\nSegment: seg1\nMin EV: 1, Max EV: 3, EV: 3");
    BarItem& c = AddSimpleBar(d, untitled, 7, "", 1, 3);
    d.state |= kBarStateBaseDelta;
    // Without titles the ids 5 and 7 stand in. The change is the segment's own span, 3 - 1 = 2,
    // and the base of 2 passed here does not alter the result 3.
    EXPECT_EQ(d.GetTornadoFlyover(untitled, c, c.points[0], 2), "5\n7\nChange: 2, Value: 3");
    // The single value form shows just the lower end, and it wins over the change form, whose
    // state bit is still set.
    c.points[0].flags |= kPointSingleValue;
    EXPECT_EQ(d.GetTornadoFlyover(untitled, c, c.points[0], 0), "5\n7\nValue: 1, Value: 3");
}

// The spread line of a segment without its own result: certain equivalents when the chart
// holds both sets and shows CE, else expected values on an EV series, else plain values; as a
// change from the base or as its two ends. A segment 1 .. 3.5 gives change 2.5.
TEST_F(TornadoTextTest, SpreadLinesFollowTheValueSetAndTheBaseDelta) {
    // The fourth row asks for CE without a second value set and must fall back to EV.
    const struct {
        bool two_sets, show_ce, ev_series, delta;
        const char* line;
    } cases[] = {
        {true, true, true, false, "Min CE: 1, Max CE: 3.5"},
        {true, true, false, true, "Change in CE: 2.5"},
        {true, false, true, false, "Min EV: 1, Max EV: 3.5"},
        {false, true, true, true, "Change in EV: 2.5"},
        {false, false, false, false, "Min: 1, Max: 3.5"},
        {false, false, false, true, "Change: 2.5"},
    };
    for (const auto& c : cases) {
        CBarGraphDoc& d = NewChart();
        d.two_value = c.two_sets ? 1 : 0;
        if (c.show_ce) d.state |= kBarStateShowCe;
        if (c.delta) d.state |= kBarStateBaseDelta;
        BarSeries& s = d.AddSeries(1, -1, -1, "S", c.ev_series ? kSeriesEv : 0u);
        BarItem& b = AddSimpleBar(d, s, 0, "B", 1, 3.5);
        // AddSimpleBar gives the point a result, which would add its own value after the spread.
        b.points[0].flags &= ~kPointResult;
        EXPECT_EQ(d.GetTornadoFlyover(s, b, b.points[0], 0), std::string("S\nB\n") + c.line) << c.line;
    }
}

TEST_F(TornadoTextTest, ValueLabels) {
    CBarGraphDoc& d = NewChart();
    BarItem& b = TornadoBar(d, kBarKindBaseCaseTornado);
    EXPECT_EQ(d.FormatBarLabel(b.points[0], 10), "1 / -2");  // the input value and the change
    // A label on the point takes the place of the input value; the change after the slash stays.
    b.points[0].label = "weak";
    EXPECT_EQ(d.FormatBarLabel(b.points[0], 10), "weak / -2");
    b.points[0].label.clear();
    // With the input value flag off and the state flag on, the state number 4 leads. The base is
    // 0, so the result 8 follows unchanged.
    b.points[0].flags &= ~kPointInputValue;
    b.points[0].flags |= kPointInputState;
    b.points[0].input_state = 4;
    EXPECT_EQ(d.FormatBarLabel(b.points[0], 0), "4 / 8");

    CBarGraphDoc& plain = NewChart();
    BarSeries& s = plain.AddSeries(0, -1, -1, "S", 0);
    BarItem& bar = AddSimpleBar(plain, s, 0, "b", 0, 0.126);
    EXPECT_EQ(plain.FormatBarLabel(bar.points[0], 0), "0.13");
    plain.display_flags |= kGraphYPercent;
    EXPECT_EQ(plain.FormatBarLabel(bar.points[0], 0), "12.6%");
    // Plain assignment also clears the percent flag, so just the scale applies: 0.126 * 1000 =
    // 126.
    plain.display_flags = kGraphYScaled;
    plain.value_scale = 1000;
    EXPECT_EQ(plain.FormatBarLabel(bar.points[0], 0), "126");
    // The scaled flag stays set, but a factor of 1 leaves 0.126 as it is.
    plain.value_scale = 1;
    bar.points[0].label = "%.*lf kg";
    // The label is used as a number format only while its flag is set; once the flag is cleared
    // the same text is shown literally.
    bar.points[0].flags |= kPointLabelFormat;
    EXPECT_EQ(plain.FormatBarLabel(bar.points[0], 0), "0.13 kg");
    bar.points[0].flags &= ~kPointLabelFormat;
    EXPECT_EQ(plain.FormatBarLabel(bar.points[0], 0), "%.*lf kg");
    // With neither a label nor a result there is nothing to show, and the text is empty rather
    // than 0.
    bar.points[0].label.clear();
    bar.points[0].flags &= ~kPointResult;
    EXPECT_EQ(plain.FormatBarLabel(bar.points[0], 0), "");
}

}  // namespace
}  // namespace jov
