// Rainbow documents: merging and numbering policies, ranges, region colours and texts.
#include "results/sensitivity_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/bytes.h"
#include "core/number_display.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/sequence.h"

namespace jov {
namespace {

// The texts under test depend on the global number_display. The fixture saves it, sets whole
// percents for probabilities, and puts it back afterwards, so a test may change the settings
// halfway without affecting the next one.
class SensitivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = number_display;
        number_display.zero_threshold = 1e-12;
        number_display.probabilities_as_percents = 1;
        number_display.probability_decimal_places = 0;
        number_display.decimal_places = 2;
    }
    void TearDown() override { number_display = saved_; }

    // Decisions given as name and alternative names.
    static void Decisions(CSensDoc& doc,
                          const std::vector<std::pair<std::string, std::vector<std::string>>>& list) {
        doc.decisions.clear();
        for (const auto& [name, alternatives] : list) {
            PolicyDecision d;
            d.name = make_name_record(name, static_cast<std::uint16_t>(name.size()));
            for (const std::string& a : alternatives)
                d.alternatives.push_back(make_name_record(a, static_cast<std::uint16_t>(a.size())));
            doc.decisions.push_back(std::move(d));
        }
    }
    // Rows run from 0 and columns from 10, both in steps of 1, and a single column gets step 0.
    // The ranges must be set before AllocResults, since the step counts give the number of cells.
    static void Grid(CSensDoc& doc, int rows, int columns, bool ce) {
        const std::int32_t steps[2] = {rows, columns};
        const double starts[2] = {0, 10}, ends[2] = {rows - 1.0, 10 + columns - 1.0};
        const double sizes[2] = {1, columns > 1 ? 1.0 : 0.0};
        doc.SetRanges(steps, starts, ends, sizes, ce);
        doc.AllocResults();
    }
    NumberDisplaySettings saved_{};
};

// One decision of two alternatives: EV policy chooses a with probability pa, CE with qa.
struct TwoWayChoice {
    double ev[2];
    double ce[2];
    // These pointers refer to arrays inside the same object, so a copied TwoWayChoice would still
    // point into the original.
    const double* ev_arrays[1] = {ev};
    const double* ce_arrays[1] = {ce};
    TwoWayChoice(double pa, double qa) : ev{pa, 1 - pa}, ce{qa, 1 - qa} {}
};

TEST_F(SensitivityTest, PoliciesDifferingOnlyInTheirCePolicyShareTheEvNumber) {
    CSensDoc doc;
    Decisions(doc, {{"D", {"a", "b"}}});
    Grid(doc, 3, 1, true);
    // All three choose a by expected value. By certain equivalent the second chooses b, which is
    // the one difference between them.
    TwoWayChoice first(1, 1), second(1, 0), third(1, 1);
    doc.SetResult(0, 0, first.ev_arrays, first.ce_arrays, 1, 0.5);
    doc.SetResult(1, 0, second.ev_arrays, second.ce_arrays, 2, 1.5);
    doc.SetResult(2, 0, third.ev_arrays, third.ce_arrays, 3, 2.5);
    ASSERT_EQ(doc.policies.size(), 2u);  // strict merging keeps the CE difference
    // The third result equals the first in both parts, so its cell points to the same record and
    // no third policy is stored.
    EXPECT_EQ(doc.Cell(2, 0).policy, doc.Cell(0, 0).policy);
    doc.NumberPolicies();
    // Merging and numbering are separate: two records remain, but without the CE flag they count
    // as one policy. Numbering again after setting the flag tells them apart.
    EXPECT_EQ(doc.distinct_policy_count, 1);
    EXPECT_EQ(doc.Cell(1, 0).number, 0);
    doc.rainbow_flags |= kRainbowShowCe;
    doc.NumberPolicies();
    EXPECT_EQ(doc.distinct_policy_count, 2);
    EXPECT_EQ(doc.Cell(1, 0).number, 1);
    EXPECT_EQ(doc.Cell(2, 0).number, 0);
    // Without CE in the document, showing CE is switched off by the numbering.
    CSensDoc plain;
    Decisions(plain, {{"D", {"a", "b"}}});
    // The document also lacks an initial decision, so the second flag cannot be honoured either
    // and is cleared with the first.
    plain.rainbow_flags |= kRainbowShowCe | kRainbowInitialOnly;
    plain.NumberPolicies();
    EXPECT_EQ(plain.rainbow_flags & (kRainbowShowCe | kRainbowInitialOnly), 0u);
}

TEST_F(SensitivityTest, InitialDecisionOnlyMergesPoliciesThatDifferLater) {
    CSensDoc doc;
    Decisions(doc, {{"First", {"a", "b"}}, {"Later", {"x", "y"}}});
    doc.content_flags |= kSensInitialDecision;
    doc.initial_decision = 0;
    Grid(doc, 2, 1, false);
    // Both policies choose a at First and part at Later, x against y.
    double a[2] = {1, 0}, x[2] = {1, 0}, y[2] = {0, 1};
    const double* p1[2] = {a, x};
    const double* p2[2] = {a, y};
    doc.SetResult(0, 0, p1, nullptr, 1, 0);
    doc.SetResult(1, 0, p2, nullptr, 1, 0);
    doc.NumberPolicies();
    EXPECT_EQ(doc.distinct_policy_count, 2);
    doc.rainbow_flags |= kRainbowInitialOnly;
    doc.NumberPolicies();
    EXPECT_EQ(doc.distinct_policy_count, 1);
    // With the flag set the text also stops after the initial decision, so policies that share a
    // number share their text.
    EXPECT_EQ(doc.GetPolicyText(*doc.policies[1]), "First: a=100%");
    // Once the document no longer has an initial decision, the next numbering drops the option by
    // itself and the count returns to 2.
    doc.content_flags &= ~kSensInitialDecision;
    doc.NumberPolicies();
    EXPECT_EQ(doc.rainbow_flags & kRainbowInitialOnly, 0u);
    EXPECT_EQ(doc.distinct_policy_count, 2);
}

// Null probability arrays are accepted because the document is marked as having no decisions. All
// four cells then share a single empty policy, whose text is a fixed title.
TEST_F(SensitivityTest, ModelWithoutDecisionsHasOnePolicy) {
    CSensDoc doc;
    doc.content_flags |= kSensNoDecisions;
    Grid(doc, 4, 1, false);
    for (int r = 0; r < 4; ++r) doc.SetResult(r, 0, nullptr, nullptr, r, 0);
    EXPECT_EQ(doc.policies.size(), 1u);
    EXPECT_TRUE(doc.policies[0]->ev.empty());
    EXPECT_EQ(doc.GetPolicyText(*doc.policies[0]), "Sensitivity Results");
}

TEST_F(SensitivityTest, RangesOfFallingInputsAndFlatValues) {
    CSensDoc doc;
    const std::int32_t steps[2] = {3, 1};
    // The input falls from 10 to 4 in steps of -3. SetRanges puts the smaller end first, while the
    // later call of CalcRanges restores the order from start to end.
    const double starts[2] = {10, 0}, ends[2] = {4, 0}, sizes[2] = {-3, 0};
    doc.SetRanges(steps, starts, ends, sizes, 0);
    EXPECT_EQ(doc.x_data_range[0], 4);  // sorted for the chart
    doc.ev_minimum = doc.ev_maximum = 20;
    // The -1 in both variables shows that CalcRanges writes the two answers itself, also when a
    // range is empty.
    int x_non_empty = -1, y_non_empty = -1;
    doc.CalcRanges(1, &x_non_empty, &y_non_empty);
    EXPECT_EQ(doc.x_data_range[0], 10);  // as stored: start first
    EXPECT_EQ(doc.x_data_range[1], 4);
    EXPECT_EQ(x_non_empty, 1);
    EXPECT_EQ(y_non_empty, 0);
    EXPECT_EQ(doc.y_data_range[0], 0);
    // A flat value would give an axis without height. The range is stretched to take in 0 and goes
    // 5 percent beyond the value, so 20 gives 0 to 21 and -20 gives -21 to 0.
    EXPECT_DOUBLE_EQ(doc.y_data_range[1], 21);
    EXPECT_DOUBLE_EQ(doc.y_scale[1], 21);
    doc.ev_minimum = doc.ev_maximum = -20;
    doc.CalcRanges(0, &x_non_empty, &y_non_empty);
    EXPECT_DOUBLE_EQ(doc.y_data_range[0], -21);
    EXPECT_EQ(doc.y_data_range[1], 0);
    // Two different values are used as they are, with no margin.
    doc.ev_minimum = -5;
    doc.ev_maximum = 7;
    doc.CalcRanges(0, &x_non_empty, &y_non_empty);
    EXPECT_EQ(doc.y_data_range[0], -5);
    EXPECT_EQ(doc.y_data_range[1], 7);
}

// A grid whose cells' policies have the given numbers (one policy record per number).
void fill_numbers(CSensDoc& doc, const std::vector<std::vector<int>>& numbers) {
    doc.content_flags |= kSensNoDecisions;
    const std::int32_t steps[2] = {static_cast<std::int32_t>(numbers.size()),
                                   static_cast<std::int32_t>(numbers[0].size())};
    const double zero[2] = {0, 0};
    doc.SetRanges(steps, zero, zero, zero, 0);
    doc.AllocResults();
    int highest = 0;
    for (const auto& row : numbers)
        for (int n : row) highest = std::max(highest, n);
    doc.policies.clear();
    // A record is made for each number up to the highest, used or not, so that policies[n] has
    // number n. Numbers 300 and 301 thus need 302 records.
    for (int i = 0; i <= highest; ++i) {
        doc.policies.push_back(std::make_unique<SensPolicy>());
        doc.policies.back()->number = i;
    }
    for (std::size_t r = 0; r < numbers.size(); ++r)
        for (std::size_t c = 0; c < numbers[r].size(); ++c) {
            SensCell& cell = doc.Cell(static_cast<int>(r), static_cast<int>(c));
            // The cell holds a plain pointer while the document's policies vector owns the record,
            // so the records have to be complete before the cells are filled.
            cell.policy = doc.policies[static_cast<std::size_t>(numbers[r][c])].get();
            cell.number = cell.policy->number;
        }
}

// Whether two 8-connected cells of different policies share a colour.
bool touching_share_a_colour(const CSensDoc& doc) {
    for (int r = 0; r < doc.step_counts[0]; ++r)
        for (int c = 0; c < doc.step_counts[1]; ++c)
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int nr = r + dr, nc = c + dc;
                    // Neighbours beyond the edge are skipped, so cells on the border have fewer
                    // than eight.
                    if (nr < 0 || nc < 0 || nr >= doc.step_counts[0] || nc >= doc.step_counts[1]) continue;
                    const SensCell& a = doc.Cell(r, c);
                    const SensCell& b = doc.Cell(nr, nc);
                    if (a.policy->number != b.policy->number && a.number == b.number) return true;
                }
    return false;
}

TEST_F(SensitivityTest, RegionColoursKeepTouchingRegionsApart) {
    CSensDoc one;
    // The colour is counted from 0 and is not taken from the policy number, here 5.
    fill_numbers(one, {{5, 5, 5}, {5, 5, 5}});
    one.ColourRegions();
    for (const SensCell& c : one.cells) EXPECT_EQ(c.number, 0);

    // A chequered grid of policies 300 and 301: every cell touches the other policy, so the
    // colours alternate (0 for the first region, then the next free colour, and so on).
    CSensDoc chequer;
    std::vector<std::vector<int>> numbers(6, std::vector<int>(6));
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) numbers[r][c] = 300 + (r + c) % 2;
    fill_numbers(chequer, numbers);
    chequer.ColourRegions();
    EXPECT_FALSE(touching_share_a_colour(chequer));
    // Diagonal contact joins each policy into one region: two colours in all.
    std::set<int> colours;
    for (const SensCell& c : chequer.cells) colours.insert(c.number);
    EXPECT_EQ(colours, (std::set<int>{0, 1}));
    // Colouring changes the numbers of the cells alone. The policies' own numbers are still needed
    // to tell regions apart.
    EXPECT_EQ(chequer.policies[300]->number, 300);  // policies keep their numbers

    // Stripes 7, 8, 7, 9: the colour counter carries over from region to region, so the third
    // stripe does not go back to colour 0 though it does not touch the first; the fourth
    // touches the third's colour 2, so it takes the next one.
    CSensDoc stripes;
    fill_numbers(stripes, {{7, 8, 7, 9}, {7, 8, 7, 9}});
    stripes.ColourRegions();
    EXPECT_EQ(stripes.Cell(1, 0).number, 0);
    EXPECT_EQ(stripes.Cell(1, 1).number, 1);
    EXPECT_EQ(stripes.Cell(1, 2).number, 2);
    EXPECT_EQ(stripes.Cell(1, 3).number, 3);
    // Regions that do not touch may share a colour: the last region (2) keeps the counter's
    // colour 2 from the region of 3 before it, which it does not touch.
    CSensDoc apart;
    fill_numbers(apart, {{1, 0, 3}, {2, 0, 3}});
    apart.ColourRegions();
    EXPECT_EQ(apart.Cell(0, 0).number, 0);
    EXPECT_EQ(apart.Cell(0, 1).number, 1);
    EXPECT_EQ(apart.Cell(0, 2).number, 2);
    // This cell meets colour 0 above it and colour 1 beside it, which leaves 2 as the lowest that
    // is free.
    EXPECT_EQ(apart.Cell(1, 0).number, 2);
    EXPECT_FALSE(touching_share_a_colour(apart));
}

// Runs on both sides of the limit: 224 policies still have a colour each, and the 225th makes
// NumberPolicies set the flag for shared colours.
TEST_F(SensitivityTest, MoreThan224DistinctPoliciesShareColours) {
    for (int distinct : {224, 225}) {
        SCOPED_TRACE(distinct);
        CSensDoc doc;
        // All alternatives bear the same name "s", so the policies differ just in which position
        // has probability 1.
        Decisions(doc, {{"D", std::vector<std::string>(static_cast<std::size_t>(distinct), "s")}});
        Grid(doc, distinct, 1, false);
        std::vector<double> p(static_cast<std::size_t>(distinct), 0.0);
        for (int r = 0; r < distinct; ++r) {
            // The same vector is refilled for each row. The distinct count further down can hold
            // only if SetResult keeps its own copy of the probabilities.
            std::fill(p.begin(), p.end(), 0.0);
            p[static_cast<std::size_t>(r)] = 1.0;
            const double* arrays[1] = {p.data()};
            doc.SetResult(r, 0, arrays, nullptr, r, 0);
        }
        doc.NumberPolicies();
        EXPECT_EQ(doc.distinct_policy_count, distinct);
        const bool shared = (doc.rainbow_flags & kRainbowSharedColours) != 0;
        EXPECT_EQ(shared, distinct > 224);
        // Sharing must still keep neighbours apart: with 225 rows the last has colour 0 and the
        // one before it 223.
        EXPECT_FALSE(touching_share_a_colour(doc));
        int highest = 0;
        for (const SensCell& c : doc.cells) highest = std::max(highest, c.number);
        // A column of distinct policies: each row takes the next colour, so the 225th row wraps
        // round to colour 0.
        EXPECT_EQ(highest, 223);
        if (shared) {
            EXPECT_EQ(doc.Cell(224, 0).number, 0);
        }
    }
}

TEST_F(SensitivityTest, PolicyTextsAndFlyovers) {
    CSensDoc doc;
    Decisions(doc, {{"Invest", {"Yes", "No"}}, {"Test", {"Survey", "Skip"}}});
    doc.content_flags |= kSensHasCe;
    Grid(doc, 2, 1, true);
    // Probabilities need not add up to 1. The remainder is shown as DNO: 0.6 leaves 40 percent,
    // and two zeros give DNO=100%.
    double invest[2] = {1, 0}, test[2] = {0.6, 0}, nothing[2] = {0, 0};
    const double* ev[2] = {invest, test};
    const double* ce[2] = {nothing, test};
    doc.SetResult(0, 0, ev, ce, 12.5, -3);
    // The expected value arrays are passed for both parts, so this row has the same policy under
    // either measure.
    doc.SetResult(1, 0, ev, ev, 13, 4);
    // The records are held through unique_ptr, so this reference stays valid when a later
    // SetResult makes the vector grow.
    const SensPolicy& p = *doc.policies[0];
    // Alternatives with probability 0, such as No, do not appear in the text.
    EXPECT_EQ(doc.GetPolicyText(p), "Invest: Yes=100%; Test: Survey=60%, DNO=40%");
    doc.rainbow_flags |= kRainbowShowCe;
    EXPECT_EQ(doc.GetPolicyText(p), "Invest: DNO=100%; Test: Survey=60%, DNO=40%");
    EXPECT_EQ(doc.GetFlyoverText(0, 0), "CE: -3; EV: 12.5");
    int position = 7;
    // The search compares against the text as it is currently displayed, here the CE policy in
    // percents. The position is set to 0 on a match and to -1 without one.
    EXPECT_EQ(doc.FindPolicyByText("Invest: DNO=100%; Test: Survey=60%, DNO=40%", &position), &p);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(doc.FindPolicyByText("none", &position), nullptr);
    EXPECT_EQ(position, -1);

    std::string tip = "unchanged";
    doc.ev_minimum = 12.5;
    doc.ev_maximum = 13;
    doc.ce_minimum = -3;
    doc.ce_maximum = 4;
    // The tip is written only when a grid point is hit, so the caller's text survives a miss.
    EXPECT_EQ(doc.GetRainbowFlyover(0.5, -3, tip), 0);  // between the grid points
    EXPECT_EQ(tip, "unchanged");
    // While CE is shown the second coordinate is compared with the CE value, -3. After the flag is
    // cleared below, row 1 is found by its expected value 13.
    EXPECT_EQ(doc.GetRainbowFlyover(0, -3, tip), 1);
    EXPECT_EQ(tip,
              "CE: -3   EV: 12.5\nCE policy:\nInvest: (DNO=100%)\nTest: Survey=60% (DNO=40%)\n"
              "EV policy:\nInvest: Yes=100% \nTest: Survey=60% (DNO=40%)");
    doc.rainbow_flags &= ~kRainbowShowCe;
    EXPECT_EQ(doc.GetFlyoverText(1, 0), "EV: 13");
    EXPECT_EQ(doc.GetRainbowFlyover(1, 13, tip), 1);
    // The first 26 characters cover both opening lines. The shown measure now comes first, in the
    // values and in the policy heading.
    EXPECT_EQ(tip.substr(0, 26), "EV: 13   CE: 4\nEV policy:\n");

    number_display.probabilities_as_percents = 0;
    number_display.probability_decimal_places = 2;
    double quarter[2] = {0.25, 0.75};
    const double* q[2] = {quarter, quarter};
    // Replaces the result of row 1. Its policy is new and therefore the last record, and as 0.25
    // and 0.75 add up to 1 no DNO part appears.
    doc.SetResult(1, 0, q, q, 1, 1);
    EXPECT_EQ(doc.GetPolicyText(*doc.policies.back()), "Invest: Yes=0.25, No=0.75; Test: Survey=0.25, Skip=0.75");

    CSensDoc& labelled = doc;
    // The label belongs to the policy of the cell and takes the place of the generated text. An
    // empty label brings that text back.
    labelled.SetCellPolicyLabel(1, 0, "Mine");
    EXPECT_EQ(doc.GetPolicyText(*doc.policies.back()), "Mine");
    labelled.SetCellPolicyLabel(1, 0, "");
    EXPECT_NE(doc.GetPolicyText(*doc.policies.back()), "Mine");
    // The policy is found by its text under the present settings, so Yes=1 is needed here where
    // Yes=100% matched before. The first argument 0 stores the colour and sets bit 0 of the flags,
    // and 1 in the call below clears the bit.
    EXPECT_EQ(doc.SetPolicyColour(0, 0x0FF000, "Invest: Yes=1; Test: Survey=0.6, DNO=0.4"), 1);
    EXPECT_EQ(doc.policies[0]->flags & 1u, 1u);
    EXPECT_EQ(doc.policies[0]->own_colour, 0x0FF000);
    EXPECT_EQ(doc.SetPolicyColour(1, 0, "Invest: Yes=1; Test: Survey=0.6, DNO=0.4"), 1);
    EXPECT_EQ(doc.policies[0]->flags & 1u, 0u);
    // A text that matches no policy returns 0.
    EXPECT_EQ(doc.SetPolicyColour(0, 1, "nothing"), 0);
}

TEST_F(SensitivityTest, DecisionsComeFromTheCompiledModel) {
    // decide on D1 (two named states), a chance event, then D2 without state names.
    alignas(StateName) char yes_bytes[8] = {}, no_bytes[8] = {};
    auto* yes = reinterpret_cast<StateName*>(yes_bytes);
    auto* no = reinterpret_cast<StateName*>(no_bytes);
    yes->length = 3;
    std::memcpy(yes->text, "yes", 4);
    no->length = 2;
    std::memcpy(no->text, "no", 3);
    StateName* names[2] = {yes, no};
    Event d1{}, c{}, d2{};
    d1.kind = kEventDecision;
    d1.state_count = 2;
    d1.state_names = names;
    d1.name_length = 3;
    std::memcpy(d1.name, "Bid", 4);
    c.kind = kEventChance;
    d2.kind = kEventDecision;
    d2.state_count = 3;
    d2.name_length = 5;
    std::memcpy(d2.name, "Price", 6);
    // The list starts with the chance event, which BuildPolicyList has to pass over: of three
    // events, two become decisions.
    c.next = &d1;
    d1.next = &d2;
    // The main sequence opens with the second decision. The initial decision is thus index 1,
    // taken from the sequence and not from the order of the event list.
    EventNode second{};
    second.verb = kVerbMaxDecision;
    second.event = &d2;
    CompiledModel model;
    model.event_list = &c;
    model.main_sequence = reinterpret_cast<SequenceNode*>(&second);

    CSensDoc doc;
    EXPECT_EQ(doc.BuildPolicyList(&model), 2);
    EXPECT_NE(doc.content_flags & kSensInitialDecision, 0u);
    EXPECT_EQ(doc.initial_decision, 1);
    EXPECT_EQ(name_record_text(doc.decisions[0].name), "Bid");
    EXPECT_EQ(name_record_text(doc.decisions[0].alternatives[1]), "no");
    // The event has no state names, so the alternatives are numbered from 1 and index 2 becomes
    // s3.
    EXPECT_EQ(name_record_text(doc.decisions[1].alternatives[2]), "s3");
    EXPECT_EQ(get_le16(doc.decisions[1].alternatives[2].data()), 3);  // length plus one

    CSensDoc placeholder;
    // Without policy information the model's decisions are ignored. One decision with one
    // alternative stands in for them, and the flag for an initial decision is cleared since there
    // is none to point to.
    placeholder.content_flags = kSensNoPolicyInfo | kSensInitialDecision;
    EXPECT_EQ(placeholder.BuildPolicyList(&model), 1);
    EXPECT_EQ(placeholder.content_flags & kSensInitialDecision, 0u);
    EXPECT_EQ(placeholder.decisions[0].alternatives.size(), 1u);

    CompiledModel no_decisions;
    no_decisions.event_list = &c;
    // Cuts the list after the chance event, which leaves a model without decisions.
    c.next = nullptr;
    CSensDoc none;
    EXPECT_EQ(none.BuildPolicyList(&no_decisions), 0);
    EXPECT_NE(none.content_flags & kSensNoDecisions, 0u);
    // The events and the node live on the stack and are not the models' property, so they are
    // detached before the models are destroyed.
    model.event_list = nullptr;
    model.main_sequence = nullptr;
    no_decisions.event_list = nullptr;
}

// An older series has no policies, just markers. The marker at index 3 starts a second one, so
// rows 0 to 2 share a record and rows 3 and 4 share another.
TEST_F(SensitivityTest, ConvertedOlderSeriesStartsAPolicyAtEachMarker) {
    CGraphDoc older;
    older.SetTitle("Input", kXTitle);
    older.title = "Old";
    older.key = 77;
    CSensDoc::OlderSeries s;
    s.count = 5;
    s.start = 1;
    s.step = 0.5;
    // The arrays are longer than the count of 5, and the zeros behind it must be ignored: the
    // minimum below is 1, not 0.
    s.values = {5, 4, 3, 2, 1, 0, 0, 0, 0, 0};
    s.markers = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    auto doc = CSensDoc::ConvertFrom(older, s);
    EXPECT_EQ(doc->policies.size(), 2u);
    EXPECT_EQ(doc->Cell(0, 0).policy, doc->Cell(2, 0).policy);
    EXPECT_NE(doc->Cell(3, 0).policy, doc->Cell(2, 0).policy);
    // The end is worked out from start, step and count: 1 + 4 · 0.5 = 3.
    EXPECT_EQ(doc->ends[0], 3.0);
    EXPECT_EQ(doc->ev_minimum, 1);
    EXPECT_EQ(doc->ev_maximum, 5);
    EXPECT_EQ(doc->titles[kYTitle], "Expected Value");
    EXPECT_EQ(doc->titles[kXTitle], "Input");
    EXPECT_EQ(doc->key, 77);
    EXPECT_EQ(doc->GetPolicyText(*doc->policies[1]), "Sensitivity Results");
    std::string tip;
    EXPECT_EQ(doc->GetRainbowFlyover(1.5, 3, tip), 0);  // row 1 lies at 1.5 with the value 4
    // Row 2 lies at 2 with the value 3, so both coordinates match. The tip has no CE part, and a
    // fixed note replaces the policy.
    ASSERT_EQ(doc->GetRainbowFlyover(2, 3, tip), 1);
    EXPECT_EQ(tip, "EV: 3\nNo policy information\navailable.");
}

}  // namespace
}  // namespace jov
