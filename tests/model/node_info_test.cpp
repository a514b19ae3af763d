// The node information text and the node data pop-up's table helpers, against texts and
// tables worked by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/node_info.h"
#include "model/string_table.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

// Builds small models in memory and compares the texts their nodes give for type, data summary,
// comments and tooltip with literals worked by hand, then checks the working tables used by the
// node data pop-up. make_working_table yields a block with its entry count and byte size,
// node_data_move_text changes one cell of it, and texts_of decodes the block so that contents can
// be compared apart from their layout. A block that does not decode fails the test and gives an
// empty list.
std::vector<std::string> texts_of(const WorkingTable& t) {
    auto d = decode_string_table(t.block, t.count, t.size);
    EXPECT_TRUE(d.has_value());
    return d ? *d : std::vector<std::string>();
}

// The flags are assigned afresh at each step, while the definition, table and portfolio name stay
// from earlier steps, so the order of the steps is part of each expectation.
TEST(NodeInfoText, TypeLines) {
    CDrawDoc doc;
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    EXPECT_EQ(v->GetTypeText(""), "Local");
    EXPECT_EQ(v->GetTypeText("Pumps"), "Module: Pumps");
    v->flags = kNodeInteger;
    EXPECT_EQ(v->GetTypeText(""), "Local\nInteger");
    v->flags = kNodeDummy;
    EXPECT_EQ(v->GetTypeText(""), "Dummy");
    v->flags = kNodeSharedDefinition;
    v->definition = pool_strdup_checked(doc.pool, "XLMACRO.Calc", 12);
    EXPECT_EQ(v->GetTypeText(""), "Macro: Calc");
    v->definition = pool_strdup_checked(doc.pool, "Sheet!A1", 8);
    EXPECT_EQ(v->GetTypeText(""), "Metric: Sheet!A1");
    // Only the table changes here: with a value of its own, the same shared definition reads as a
    // driver instead of a metric.
    set_table(doc, v, 1, {"5"}, 1);
    EXPECT_EQ(v->GetTypeText(""), "Driver: Sheet!A1");
    v->flags = kNodeMetric;
    v->portfolio_name = pool_strdup_checked(doc.pool, "NPV", 3);
    EXPECT_EQ(v->GetTypeText(""), "Metric: NPV");
    // With both flags set the driver flag decides the label, and the portfolio name is still the
    // text shown.
    v->flags = kNodeWorkbookDriver | kNodeMetric;
    EXPECT_EQ(v->GetTypeText(""), "Driver: NPV");
    v->flags = kNodeCollection;
    EXPECT_EQ(v->GetTypeText(""), "");
}

TEST(NodeInfoText, ChanceNodeSummaryHasOneLinePerState) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"High", "Low"});
    // The default state is an index into the state names, so 1 puts the "(def)" mark on Low.
    c->default_state = 1;
    set_table(doc, c, 0, {"0.4", "0.6"}, 2);
    EXPECT_EQ(c->GetDataSummary(nullptr), "High: p=0.4\nLow (def): p=0.6");
    EXPECT_EQ(c->GetTooltipText(0, "", nullptr), "Local\nHigh: p=0.4\nLow (def): p=0.6");
    // With values too, and a state whose name opens with a digit.
    set_table(doc, c, 1, {"10", "-3"}, 2);
    c->SetStateNames({"1st", "Low"}, doc.pool);
    // The leading digit of "1st" comes out as N.
    EXPECT_EQ(c->GetDataSummary(nullptr), "Nst: p=0.4, v=10\nLow (def): p=0.6, v=-3");
    // A conditioned node, a dummy and a metric show no summary.
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    // C keeps both of its tables, so it is the incoming arc that empties the summary.
    doc.NewArc(kArcProbabilities, d, c);
    EXPECT_EQ(c->GetDataSummary(nullptr), "");
}

TEST(NodeInfoText, DistributionShowsItsNameOnly) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"x"});
    set_table(doc, c, 0, {std::string("\xFD") + "normal;0;1;"}, 1);
    // The text after the marker byte is cut at its first ';', so the parameters 0 and 1 are left
    // out.
    EXPECT_EQ(c->GetDataSummary(nullptr), "dist=normal");
}

TEST(NodeInfoText, ArraySummaryStartsWithItsSize) {
    CDrawDoc doc;
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    v->dimensions = 2;
    v->rows = 1;
    v->columns = 3;
    set_table(doc, v, 1, {"1", "2", "3"}, 3);
    EXPECT_EQ(v->GetDataSummary(nullptr), "Size: 1 row x 3 columns\n1, 2, 3");
    v->rows = 2;
    v->columns = 2;
    set_table(doc, v, 1, {"1", "2", "3", "4"}, 2);
    EXPECT_EQ(v->GetDataSummary(nullptr), "Size: 2 rows x 2 columns\n1, 2\n3, 4");
    // With one dimension the size line names rows only, and the values run on in a single line
    // instead of breaking by row.
    v->dimensions = 1;
    v->rows = 3;
    v->columns = 0;
    set_table(doc, v, 1, {"7", "8", "9"}, 3);
    EXPECT_EQ(v->GetDataSummary(nullptr), "Size: 3 rows\n7, 8, 9");
    // Intervals show their range and the value after the last ';'.
    v->instance_count = 2;
    // rows is still 3, so the instance count takes precedence in the size line. "1;5" has a single
    // ';', so its 5 serves both as the end of the range and as the value.
    set_table(doc, v, 1, {"1;5", "6;9;20"}, 2);
    EXPECT_EQ(v->GetDataSummary(nullptr), "Size: 2 intervals\n1 to 5: 5\n6 to 9: 20");
}

TEST(NodeInfoText, LinkedEntriesAreShownAsReferences) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"a", "b"});
    set_table(doc, c, 0, {"=Sheet!A1", ""}, 2);
    // A reference is followed by an extra line break, hence the blank line before b; the empty
    // entry still shows its "p=".
    EXPECT_EQ(c->GetDataSummary(nullptr), "a: p=Excel(=Sheet!A1)\n\nb: p=");
    LinkSource source{};
    source.flags = 0x1;
    c->link_source = &source;
    // The 27 characters are 24 for the first line, two line breaks and the b.
    EXPECT_EQ(c->GetDataSummary(nullptr).substr(0, 27), "a: p=Database(=Sheet!A1)\n\nb");
    c->link_source = nullptr;
    // The literals are split because a hex escape takes in every hex digit after it: "\x010" would
    // be one character. Only the text between the two marks is shown.
    set_table(doc, c, 0, {std::string("\x01") + "0.3\x01" + "0.5", "0.7"}, 2);
    EXPECT_EQ(c->GetDataSummary(nullptr), "a: p=Multiple Experts: 0.3\nb: p=0.7");
}

TEST(NodeInfoText, LongSummariesBreakBeforeTheLineLimit) {
    CDrawDoc doc;
    std::vector<std::string> states;
    std::vector<std::string> probabilities;
    for (int i = 0; i < 3; ++i) {
        states.push_back("S" + std::to_string(i));
        probabilities.push_back(std::string(120, char('a' + i)));
    }
    ModelNode* c = add_node(doc, kChanceNode, "C", states);
    set_table(doc, c, 0, probabilities, 3);
    const std::string s = c->GetDataSummary(nullptr);
    // "S0: " (4) + "p=" (2) + 120 = 126 per pass, each on its own line anyway; no line is
    // longer than 250 characters.
    std::size_t start = 0;
    // The last line has no break after it, so end becomes the size and start passes it, which ends
    // the loop.
    while (start <= s.size()) {
        std::size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        EXPECT_LE(end - start, 250u);
        start = end + 1;
    }
    // A single piece longer than the limit starts a new line.
    set_table(doc, c, 0, {std::string(249, 'x'), "1", "2"}, 3);
    // "S0: p=" is 6 characters and the piece 249, together 255 and over 250, so the break falls
    // between them.
    EXPECT_EQ(c->GetDataSummary(nullptr).substr(0, 8), "S0: p=\nx");
}

TEST(NodeInfoText, FaultTreeConnectionFollowsTheSummary) {
    // Stands in for the fault tree side and gives the same text for any node, so the checks turn
    // only on where that text is placed.
    struct Links : FaultTreeLinks {
        std::string GetLinkText(const ModelNode*) const override { return "Top event: Pump"; }
    } links;
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"a", "b"});
    // Without a table the link text stands alone, with no line break before it.
    EXPECT_EQ(c->GetDataSummary(&links), "Top event: Pump");
    set_table(doc, c, 0, {"0.5", "0.5"}, 2);
    EXPECT_EQ(c->GetDataSummary(&links), "a: p=0.5\nb: p=0.5\nTop event: Pump");
    c->flags |= kNodeDummy;
    // The dummy flag hides the table's lines but not the connection.
    EXPECT_EQ(c->GetDataSummary(&links), "Top event: Pump");
}

TEST(NodeInfoText, CommentsAreCutToTheirLimit) {
    CDrawDoc doc;
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    EXPECT_EQ(v->GetCommentsText(), "");
    const std::string long_text(2000, 'c');
    v->comment = pool_strdup_checked(doc.pool, long_text.data(), 2000);
    const std::string text = v->GetCommentsText();
    // The limit covers the whole text: 10 characters of "Comments: ", 1011 of the comment and 3
    // dots make 1024.
    EXPECT_EQ(text.size(), 1024u);
    EXPECT_EQ(text.substr(0, 10), "Comments: ");
    EXPECT_EQ(text.substr(1021), "...");
    v->comment = pool_strdup_checked(doc.pool, "short", 5);
    EXPECT_EQ(v->GetTooltipText(0, "", nullptr), "Local\nComments: short");
}

TEST(NodeDataHelpers, MultipleExpertsText) {
    EXPECT_EQ(format_multiple_experts(std::string("\x01") + "Smith 0.4\x01rest"), "Multiple Experts: Smith 0.4");
    // Without a second mark everything after the first is taken; a text with no leading mark comes
    // back unchanged.
    EXPECT_EQ(format_multiple_experts(std::string("\x01") + "all"), "Multiple Experts: all");
    EXPECT_EQ(format_multiple_experts("0.5"), "0.5");
}

TEST(NodeDataHelpers, WorkingTablesCopyFillWithDefaultsOrStayEmpty) {
    CDrawDoc doc;
    // Three defaults for six cells: the list starts over for the second row.
    doc.defaults.probabilities = {".3", ".4", ".3"};
    ModelNode* c = add_node(doc, kChanceNode, "C", {"a", "b", "c"});
    WorkingTable t = make_working_table(doc, *c, 0, 6, true);
    EXPECT_EQ(texts_of(t), (std::vector<std::string>{".3", ".4", ".3", ".3", ".4", ".3"}));
    // Each row has three texts of 2 characters plus a terminator, 9 bytes, and 4 more bytes per
    // cell, 12; two rows make 42.
    EXPECT_EQ(t.size, 2 * (9 + 12));
    // Linked nodes, and probabilities shown alone, start empty: 5 bytes a cell.
    LinkSource source{};
    c->link_source = &source;
    t = make_working_table(doc, *c, 0, 6, true);
    EXPECT_EQ(texts_of(t), std::vector<std::string>(6, ""));
    EXPECT_EQ(t.size, 30);
    c->link_source = nullptr;
    t = make_working_table(doc, *c, 0, 6, false);
    EXPECT_EQ(t.size, 30);
    // A node's own table is copied exactly.
    set_table(doc, c, 0, {"0.1", "0.2", "0.7"}, 3);
    t = make_working_table(doc, *c, 0, 3, true);
    EXPECT_EQ(t.size, c->table_bytes[0]);
    EXPECT_EQ(std::string(t.block, static_cast<std::size_t>(t.size)),
              std::string(c->tables[0], static_cast<std::size_t>(c->table_bytes[0])));
    // The block must be separate memory, or edits to the working copy would change the node's own
    // table.
    EXPECT_NE(t.block, c->tables[0]);
}

TEST(NodeDataHelpers, ReplacingACellMovesTheTextsAfterIt) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"a", "b", "c"});
    set_table(doc, c, 0, {"0.1", "0.2", "0.7"}, 3);
    WorkingTable t = make_working_table(doc, *c, 0, 3, true);
    struct Step {
        int cell;
        std::string text;
        std::vector<std::string> expected;
    };
    // Each step works on the table the one before it left. Together they lengthen a text, empty
    // one, replace one by another of equal length and fill an empty one.
    const std::vector<Step> steps = {
        {1, "0.25", {"0.1", "0.25", "0.7"}},
        {0, "", {"", "0.25", "0.7"}},
        {2, "0.75", {"", "0.25", "0.75"}},
        {2, "0.70", {"", "0.25", "0.70"}},
        {0, "=Sheet!B2", {"=Sheet!B2", "0.25", "0.70"}},
    };
    for (const Step& s : steps) {
        ASSERT_NE(node_data_move_text(doc, t, s.cell, s.text), nullptr);
        EXPECT_EQ(texts_of(t), s.expected);
        // 12 is 4 bytes for each of the three cells. After the first step the total is 12 + 4 + 5
        // + 4 = 25.
        std::size_t bytes = 12;
        for (const std::string& e : s.expected) bytes += e.size() + 1;
        EXPECT_EQ(static_cast<std::size_t>(t.size), bytes);
    }
    // Cells count from 0, so 3 is one past the last and is refused with null.
    EXPECT_EQ(node_data_move_text(doc, t, 3, "x"), nullptr);
}

TEST(NodeDataHelpers, ReplacingKeepsTheNamedDistributionMarkerAndSharedRows) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"a", "b"});
    const std::string dist = std::string("\xFE") + "normal;0;1;";
    // Both entries of the row share the text stored at the row's last entry.
    set_table(doc, c, 0, {dist, dist}, 2);
    WorkingTable t = make_working_table(doc, *c, 0, 2, true);
    // The new text is passed without the marker, yet the stored one must carry it. Cell 1 holds
    // the row's shared text, so cell 0 changes with it.
    ASSERT_NE(node_data_move_text(doc, t, 1, "uniform;0;5;"), nullptr);
    const std::string expected = std::string("\xFE") + "uniform;0;5;";
    EXPECT_EQ(texts_of(t), (std::vector<std::string>{expected, expected}));
}

}  // namespace
}  // namespace jov
