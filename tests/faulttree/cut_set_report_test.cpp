// The cut-set listing, histogram, comma-separated and XML exports and the derivative reports,
// compared with texts written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faulttree/analysis/cut_set_report.h"
#include "faulttree/analysis/cut_sets.h"
#include "tests/support/memory_limit.h"

namespace jov::ft {
namespace {

// T1: TOP = AND(OR(A,B), OR(A,C)) with A 0.1, B 0.2, C 0.3; its sets are {A} 0.1, {B,C} 0.06.
CutSetListing t1_listing() {
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.1), b = f.add_event("B", 0.2), c = f.add_event("C", 0.3);
    const auto g1 = f.add_gate("G1", GateOp::kOr, {event_operand(a), event_operand(b)});
    const auto g2 = f.add_gate("G2", GateOp::kOr, {event_operand(a), event_operand(c)});
    // Multiplied out, the AND gives A, A·C, A·B and B·C; A absorbs the two products that contain
    // it, which leaves {A} and {B,C}.
    f.top = gate_operand(f.add_gate("TOP", GateOp::kAnd, {gate_operand(g1), gate_operand(g2)}));
    CutSetAnalysis analysis(f, CostUse::kNone);
    CutSetBounds bounds;
    // With the probability bound off, no set is dropped for being improbable.
    bounds.probability_enabled = false;
    CutSetListing listing;
    // A literal's index counts the events that take part in the tree, not names. This hand-written
    // list matches because all three events are reached from the top and stand in the order they
    // were added.
    listing.names = {"A", "B", "C"};
    listing.sets = analysis.list(analysis.prime_implicants(bounds), bounds);
    // False sorts by probability, so {A} at 0.1 comes before {B,C} at 0.06. The expected texts and
    // the index in texts[1] below rely on that order.
    sort_cut_sets(listing.sets, false);
    return listing;
}

// Keeps the listing's order, so entry i of the result belongs to set i and, in the XML export, to
// cutset ID i.
std::vector<CutSetText> texts_of(const CutSetListing& listing) {
    std::vector<CutSetText> out;
    for (const FoundCutSet& s : listing.sets)
        out.push_back(CutSetText{s.probability, s.cost, cut_set_text(listing, s)});
    return out;
}

// Sets told apart by their first literal's index, which is their place in generation order.
std::vector<FoundCutSet> numbered_sets(const std::vector<std::pair<double, double>>& probability_cost) {
    std::vector<FoundCutSet> sets;
    for (std::size_t i = 0; i < probability_cost.size(); ++i)
        sets.push_back(FoundCutSet{probability_cost[i].first, probability_cost[i].second,
                                   {CutSetLiteral{static_cast<std::int32_t>(i), false}}});
    return sets;
}

// Reads the order back after a sort. Each set needs at least one literal, since at(0) throws on an
// empty one.
std::vector<std::int32_t> generation_places(const std::vector<FoundCutSet>& sets) {
    std::vector<std::int32_t> out;
    for (const FoundCutSet& s : sets) out.push_back(s.literals.at(0).index);
    return out;
}

TEST(CutSetReport, SortOrdersByProbabilityOrCostKeepingTies) {
    // By probability the groups are 0.7 (set 3), 0.5 (1 and 4), 0.2 (0 and 2) and 0.1 (5); by cost
    // they are 1 (1 and 5), 3 (2), 5 (0 and 3) and 9 (4).
    const std::vector<std::pair<double, double>> values = {
        {0.2, 5.0}, {0.5, 1.0}, {0.2, 3.0}, {0.7, 5.0}, {0.5, 9.0}, {0.1, 1.0}};
    struct Case {
        bool by_cost;
        std::vector<std::int32_t> order;
    };
    const Case cases[] = {
        // Most probable first; 1 before 4 and 0 before 2 as generated.
        {false, {3, 1, 4, 0, 2, 5}},
        // Cheapest first; 1 before 5 and 0 before 3 as generated.
        {true, {1, 5, 2, 0, 3, 4}},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh sets because the sort works in place. Sorting the first
        // case's result by cost would meet set 3 before set 0, and their tie at cost 5 would come
        // out the other way round.
        std::vector<FoundCutSet> sets = numbered_sets(values);
        EXPECT_TRUE(sort_cut_sets(sets, c.by_cost));
        EXPECT_EQ(generation_places(sets), c.order) << c.by_cost;
    }
}

// Without memory for the sort's arrays the sets stay in generation order.
TEST(CutSetReport, SortWithoutMemoryLeavesGenerationOrder) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    // Enough sets that each array takes several megabytes, ordered least probable first.
    constexpr std::size_t kSets = std::size_t{1} << 18;
    std::vector<std::pair<double, double>> values;
    // Probabilities rise from 1/2^18 to 1 without ties, so the sorted order is the exact reverse
    // of generation order and a sort that went ahead cannot be mistaken for one that did not.
    for (std::size_t i = 0; i < kSets; ++i) values.emplace_back(static_cast<double>(i + 1) / kSets, 0.0);
    // Built before the limit applies, so that the sets' own memory does not count against the
    // headroom.
    std::vector<FoundCutSet> sets = numbered_sets(values);
    // The headroom is 1 MiB, less than one of the sort's arrays needs. The lambda's result comes
    // back as the status: 1 means the sort reported success, 2 that it failed but had moved sets,
    // 0 that it failed and left them alone.
    const int status = test::exit_status_with_memory_headroom(std::uint64_t{1} << 20, [&sets] {
        if (sort_cut_sets(sets, false)) return 1;
        for (std::size_t i = 0; i < sets.size(); ++i)
            if (sets[i].literals.at(0).index != static_cast<std::int32_t>(i)) return 2;
        return 0;
    });
    EXPECT_EQ(status, 0);
    // With memory the same sets are sorted, most probable first.
    ASSERT_TRUE(sort_cut_sets(sets, false));
    EXPECT_EQ(sets.front().literals.at(0).index, static_cast<std::int32_t>(kSets - 1));
    EXPECT_EQ(sets.back().literals.at(0).index, 0);
}

TEST(CutSetReport, FixtureOneListingAndHistogram) {
    const CutSetListing listing = t1_listing();
    // Values are padded to 12 characters and histogram numbers right-aligned to 15. The histogram
    // has one row per set size, smallest first: one set of one event, one set of two.
    EXPECT_EQ(list_cut_sets(listing, 2),
              "Probability\tEvents\r\n"
              "------------\t------------\r\n"
              "0.1         \tA\r\n"
              "0.06        \tB, C\r\n"
              "\r\n#Cut Sets\t\tw/ #Events\r\n"
              "              1\t              1\r\n"
              "              1\t              2\r\n");
    EXPECT_EQ(cut_set_report_body(listing, false, {}, 2),
              "\r\nCut sets: 2\r\n\r\n" + list_cut_sets(listing, 2));
}

TEST(CutSetReport, FixtureOneExports) {
    const std::vector<CutSetText> texts = texts_of(t1_listing());
    ASSERT_EQ(texts.size(), 2u);
    // The export text joins names with a bare comma, where the listing writes a comma and a space.
    // The exports split it at the commas again, giving two CSV fields and two event elements.
    EXPECT_EQ(texts[1].text, "B,C");
    // Each event is followed by a comma, the last one too. The empty field after the probability
    // is the cost.
    EXPECT_EQ(export_cut_sets_csv(texts, 2, nullptr),
              "Minimal Cut Sets\r\n\r\n"
              "Probability,Cost,Events\r\n"
              "0.100000000000,,A,\r\n"
              "0.060000000000,,B,C,\r\n");
    // The last argument is written unchanged ahead of the root element, and IDs count from 0 in
    // the order of the texts.
    EXPECT_EQ(export_cut_sets_xml(texts, 2, nullptr, "<?xml?>\r\n"),
              "<?xml?>\r\n"
              "<cut_sets>\r\n"
              "<cutset ID=\"0\">\r\n"
              "<probability>0.100000000000</probability>\r\n"
              "<events>\r\n<event>A</event>\r\n</events>\r\n"
              "</cutset>\r\n"
              "<cutset ID=\"1\">\r\n"
              "<probability>0.060000000000</probability>\r\n"
              "<events>\r\n<event>B</event>\r\n<event>C</event>\r\n</events>\r\n"
              "</cutset>\r\n"
              "</cut_sets>\r\n");
}

// Costs: a Cost column in the listing; a cost of 0 leaves the CSV field empty and writes no
// cost element.
TEST(CutSetReport, CostsInListingAndExports) {
    CutSetListing listing;
    listing.names = {"P", "Q"};
    listing.true_costs = true;
    // The third set has no literals: its Events column stays empty and it counts in the histogram
    // as size 0. The rows keep the order given here, while the histogram is ordered by size.
    listing.sets = {FoundCutSet{0.5, 3, {{0, false}}}, FoundCutSet{0.25, 0, {{0, true}, {1, false}}},
                    FoundCutSet{1.0, 0, {}}};
    EXPECT_EQ(list_cut_sets(listing, 3),
              "Probability\tCost\tEvents\r\n"
              "------------\t------------\t------------\r\n"
              "0.5         \t3           \tP\r\n"
              "0.25        \t0           \t~P, Q\r\n"
              "1           \t0           \t\r\n"
              "\r\n#Cut Sets\t\tw/ #Events\r\n"
              "              1\t              0\r\n"
              "              1\t              1\r\n"
              "              1\t              2\r\n");
    std::vector<CutSetText> texts;
    for (const FoundCutSet& s : listing.sets) texts.push_back({s.probability, s.cost, cut_set_text(listing, s)});
    EXPECT_EQ(texts[1].text, "~P,Q");
    EXPECT_EQ(export_cut_sets_csv({texts[0], texts[1]}, 2, nullptr),
              "Minimal Cut Sets\r\n\r\nProbability,Cost,Events\r\n"
              "0.500000000000,3.000000000000,P,\r\n"
              "0.250000000000,,~P,Q,\r\n");
    const std::string xml = export_cut_sets_xml({texts[0], texts[1]}, 2, nullptr, "");
    EXPECT_NE(xml.find("<probability>0.500000000000</probability>\r\n<cost>3.000000000000</cost>\r\n"),
              std::string::npos);
    // The search starts at the second set, because the first one does have a cost element.
    EXPECT_EQ(xml.find("<cost>", xml.find("ID=\"1\"")), std::string::npos);
}

// Names from the labels: a label with a comma or quote is quoted in the CSV; XML escapes markup;
// a Windows-1252 byte is written as UTF-8; the module separators become "_".
TEST(CutSetReport, ExportedNamesAreQuotedEscapedAndUtf8) {
    const std::vector<CutSetText> texts = {{0.5, 0, "Pump,Valve"}};
    // The exports' second argument reaches this function as the type: the CSV call passes 0 and
    // gets the quoted label, the XML call passes 1 and gets the one with markup.
    auto label = [](const std::string& id, int type) -> std::string {
        if (id == "Pump") return type == 0 ? "Pump \"A\", main" : "P<&>";
        if (id == "Valve") return "Caf\xe9";
        return "";
    };
    // The text is split into ids before the labels are looked up, so the comma inside the first
    // label stays in its field. The quotes around that field come from the export, and those
    // inside it are doubled.
    EXPECT_EQ(export_cut_sets_csv(texts, 0, label),
              "Minimal Cut Sets\r\n\r\nProbability,Cost,Events\r\n"
              "0.500000000000,,\"Pump \"\"A\"\", main\",Caf\xc3\xa9,\r\n");
    const std::string xml = export_cut_sets_xml(texts, 1, label, "");
    EXPECT_NE(xml.find("<event>P&lt;&amp;&gt;</event>\r\n<event>Caf\xc3\xa9</event>"), std::string::npos);
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the 0 would become part of it.
    EXPECT_EQ(export_cut_sets_csv({{0.5, 0, "Mod\x01" "0\x02X"}}, 2, nullptr),
              "Minimal Cut Sets\r\n\r\nProbability,Cost,Events\r\n0.500000000000,,Mod_0_X,\r\n");
    // Text that is already valid UTF-8 passes through unchanged; otherwise it would be encoded
    // twice.
    EXPECT_EQ(text_as_utf8("plain \xc3\xa9"), "plain \xc3\xa9");
    // Neither byte is valid UTF-8, so both are read as Windows-1252: 0x80 is the euro sign, three
    // bytes in UTF-8, and 0xff is ÿ, two bytes.
    EXPECT_EQ(text_as_utf8("\x80\xff"), "\xe2\x82\xac\xc3\xbf");
}

// T1's derivatives 0.94, 0.27, 0.18 with probabilities 0.1, 0.2, 0.3: impacts 0.094, 0.054,
// 0.054; sorted by the absolute derivative.
TEST(CutSetReport, DerivativeReports) {
    // The names are paired differently from T1: A gets 0.18, B 0.94 and C 0.27, so the input is
    // out of order and the report has to sort it. A positive derivative's impact is d·p, as in
    // 0.94·0.1 = 0.094. The third flag puts the star on C.
    EXPECT_EQ(derivative_report_all("TOP", {"A", "B", "C"}, {0.27 - 0.09, 0.94, 0.27}, {0.3, 0.1, 0.2},
                                    {false, false, true}, false, false, 0, 2),
              "\r\nPartial derivatives of \"TOP\" with respect to all basic binary events (* = expected "
              "probability)\r\n"
              "\r\nPartial\t\t\t\tMaximum\r\nDeriv\t\tProbability\tImpact\t\tEvent\r\n"
              "----------\t\t-----------\t\t------\t\t------\r\n"
              "0.94        \t0.1          \t0.094       \tB\r\n"
              "0.27        \t0.2         *\t0.054       \tC\r\n"
              "0.18        \t0.3          \t0.054       \tA\r\n"
              "\r\n");
    // A negative derivative's impact is d·(p − 1): −0.5 at p 0.2 gives 0.4.
    EXPECT_DOUBLE_EQ(maximum_impact(-0.5, 0.2), 0.4);
    EXPECT_EQ(derivative_report_one("T\x01" "0\x02X", "A", -0.5, 0.2, true, 3, 2),
              "\r\nPartial derivative of \"T_0_X\" with respect to \"A\"\r\n"
              "  = -0.5 (probability = 0.2, maximum impact = 0.4)\r\nPeriod = 3\r\n");
}

}  // namespace
}  // namespace jov::ft
