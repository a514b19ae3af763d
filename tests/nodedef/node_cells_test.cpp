// The node data cells: loading and storing over the grid of conditioning and own states, and
// the change of a column's form, against tables written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "model/string_table.h"
#include "nodedef/node_cells.h"
#include "core/errors.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::entries;
using fixture::set_table;

const std::string kAlt(1, static_cast<char>(0xFE));
const std::string kSampled(1, static_cast<char>(0xFD));

TEST(NodeCells, GridOfConditioningThenOwnStates) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "Invest", {"Yes", "No"});
    ModelNode* c = add_node(doc, kChanceNode, "Market", {"Good", "Fair", "Bad"});
    ModelNode* v = add_node(doc, kValueNode, "Profit", {});
    doc.NewArc(kArcValues, d, v);
    doc.NewArc(kArcValues, c, v);
    set_table(doc, v, 1, {"1", "2", "3", "4", "5", "6"}, 1);
    NodeCells cells = load_node_cells(doc, *v, kDataValues);
    ASSERT_EQ(cells.Count(), 6);
    EXPECT_EQ(cells.dim_names, (std::vector<std::string>{"Invest", "Market"}));
    // Cell 4 is Invest = No (1), Market = Fair (1): row-major, the last dimension fastest.
    EXPECT_EQ(cells.Indices(4), (std::vector<int>{1, 1}));
    EXPECT_EQ(cells.tables[0][4], "5");
    EXPECT_EQ(cells.ColumnStart(4), 3);
    cells.tables[0][4] = "50";
    commit_node_cells(doc, *v, cells);
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"1", "2", "3", "4", "50", "6"}));
    // All cells empty: the table goes.
    for (auto& t : cells.tables[0]) t.clear();
    commit_node_cells(doc, *v, cells);
    EXPECT_EQ(v->tables[1], nullptr);
    EXPECT_EQ(v->table_entries[1], 0);
}

// The text of the error loading the node's data raises, or "" when it loads.
std::string load_error(CDrawDoc& doc, const ModelNode& node, int mode) {
    try {
        load_node_cells(doc, node, mode);
    } catch (const JovError& e) {
        return e.text();
    }
    return {};
}

TEST(NodeCells, DataOverTooManyOrUnnamedEventsIsRefused) {
    fixture::TestHost host;
    CDrawDoc doc;
    // Fifteen conditioning events and the node's own states: 16 dimensions, accepted.
    ModelNode* c = add_node(doc, kChanceNode, "C", {"a", "b"});
    for (int i = 0; i < 15; ++i)
        doc.NewArc(kArcProbabilities, add_node(doc, kDecisionNode, "D" + std::to_string(i), {"y", "n"}), c);
    EXPECT_EQ(load_node_cells(doc, *c, kDataProbabilities).Count(), 1 << 16);
    // A sixteenth conditioning event makes 17.
    doc.NewArc(kArcProbabilities, add_node(doc, kDecisionNode, "D15", {"y", "n"}), c);
    EXPECT_EQ(load_error(doc, *c, kDataProbabilities), "Too many influences for data entry -- enter data in Jov code.");
    // An influence without states.
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    doc.NewArc(kArcValues, add_node(doc, kDecisionNode, "E", {}), v);
    EXPECT_EQ(load_error(doc, *v, kDataValues), "Events require names and state names.");
}

TEST(NodeCells, OldNamedDistributionsAreShownInTheCurrentForm) {
    fixture::TestHost host;
    std::vector<std::string> warnings;
    host.box = [&warnings](const std::string& text, unsigned) {
        warnings.push_back(text);
        return 1;
    };
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "Demand", {"Low", "High"});
    const std::string old(1, static_cast<char>(0xFF));
    set_table(doc, c, 0, {old + "normal(10,2)", old + "normal(10,2)"}, 2);
    NodeCells cells = load_node_cells(doc, *c, kDataProbabilities);
    EXPECT_EQ(cells.tables[0], std::vector<std::string>(2, kAlt + "normal;10;2;"));
    commit_node_cells(doc, *c, cells);
    EXPECT_EQ(entries(c, 0), std::vector<std::string>(2, kAlt + "normal;10;2;"));
    EXPECT_TRUE(warnings.empty());
    // Without its parentheses, or with a marker of no form, the data is refused as corrupt.
    for (const std::string& bad : {old + "normal 10,2", std::string(1, static_cast<char>(0x85)) + "x"}) {
        set_table(doc, c, 0, {bad, "0.5"}, 2);
        EXPECT_THROW(load_node_cells(doc, *c, kDataProbabilities), JovError);
    }
    EXPECT_EQ(warnings, std::vector<std::string>(2, "Node data corrupt -- invalid NAMEDIST signature"));
}

TEST(NodeCells, ANodeKnowsWhetherItsNamedDistributionsAreAllTheSame) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "Demand", {"Low", "High"});
    ModelNode* d = add_node(doc, kDecisionNode, "Plan", {"A", "B"});
    doc.NewArc(kArcProbabilities, d, c);
    NodeCells cells = load_node_cells(doc, *c, kDataProbabilities);
    ASSERT_EQ(cells.Count(), 4);
    struct Case {
        std::vector<std::string> texts;
        std::uint32_t flags;  // 0x4 and 0x8000
    };
    const std::vector<Case> cases = {
        {{"0.5", "0.5", "0.2", "0.8"}, 0},
        {{kAlt + "normal;1;2;", kAlt + "normal;1;2;", "0.2", "0.8"}, 0x8004},
        {{kAlt + "normal;1;2;", kAlt + "normal;1;2;", kSampled + "normal;5;1;", kSampled + "normal;5;1;"}, 0x8004},
        {{kAlt + "normal;1;2;", kAlt + "normal;1;2;", kAlt + "uniform;0;1;", kAlt + "uniform;0;1;"}, 0x4},
    };
    for (const Case& k : cases) {
        cells.tables[0] = k.texts;
        c->flags |= 0x8000 | kNodeNamedDistributions;
        commit_node_cells(doc, *c, cells);
        EXPECT_EQ(c->flags & (0x8000u | kNodeNamedDistributions), k.flags) << k.texts[0];
    }
}

TEST(NodeCells, ChanceNodeShowsProbabilitiesAndValuesTogether) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "Market", {"Good", "Bad"});
    set_table(doc, c, 0, {"0.6", "0.4"}, 2);
    NodeCells cells = load_node_cells(doc, *c, kDataBoth);
    ASSERT_EQ(cells.Count(), 2);
    EXPECT_EQ(cells.tables[0], (std::vector<std::string>{"0.6", "0.4"}));
    EXPECT_EQ(cells.tables[1], (std::vector<std::string>{"", ""}));
    cells.tables[1] = {"10", "20"};
    commit_node_cells(doc, *c, cells);
    EXPECT_EQ(entries(c, 0), (std::vector<std::string>{"0.6", "0.4"}));
    EXPECT_EQ(entries(c, 1), (std::vector<std::string>{"10", "20"}));
    EXPECT_EQ(node_table_of(kDataBoth, 1), 1);
    EXPECT_EQ(node_table_of(kDataProbabilities, 0), 0);
    EXPECT_EQ(node_table_of(kDataValues, 0), 1);
}

TEST(NodeCells, ColumnFormsOfANamedDistribution) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "Demand", {"Low", "Mid", "High"});
    NodeCells cells = load_node_cells(doc, *c, kDataBoth);
    ASSERT_EQ(cells.Count(), 3);
    // "normal" on a discrete column: one shared text with empty parameters, values "*".
    ASSERT_TRUE(set_column_form(cells, 1, "normal", false));
    EXPECT_EQ(cells.tables[0], std::vector<std::string>(3, kAlt + "normal;;;"));
    EXPECT_EQ(cells.tables[1], std::vector<std::string>(3, "*"));
    commit_node_cells(doc, *c, cells);
    EXPECT_TRUE(c->flags & kNodeNamedDistributions);
    // The column's entries share one text in the stored table: the offsets are equal.
    std::uint32_t offsets[3];
    std::memcpy(offsets, c->tables[0], sizeof offsets);
    EXPECT_EQ(offsets[0], offsets[2]);
    EXPECT_EQ(offsets[1], offsets[2]);
    // Back to discrete: empty probabilities and values.
    ASSERT_TRUE(set_column_form(cells, 2, "", false));
    EXPECT_EQ(cells.tables[0], std::vector<std::string>(3, ""));
    EXPECT_EQ(cells.tables[1], std::vector<std::string>(3, ""));
    commit_node_cells(doc, *c, cells);
    EXPECT_FALSE(c->flags & kNodeNamedDistributions);
    // normal with mean 10 to triangular: the mode takes 10; back: the mean takes the mode.
    cells.tables[0].assign(3, kAlt + "normal;10;2;");
    ASSERT_TRUE(set_column_form(cells, 0, "triangular", false));
    EXPECT_EQ(cells.tables[0][0], kAlt + "triangular;;;10;");
    ASSERT_TRUE(set_column_form(cells, 0, "normal", false));
    EXPECT_EQ(cells.tables[0][0], kAlt + "normal;10;;");
    // A linked first parameter stays where it is.
    cells.tables[0].assign(3, kAlt + "normal;=Sheet1!A1;2;");
    ASSERT_TRUE(set_column_form(cells, 0, "triangular", false));
    EXPECT_EQ(cells.tables[0][0], kAlt + "triangular;=Sheet1!A1;2;;");
    // A name outside the table changes nothing.
    EXPECT_FALSE(set_column_form(cells, 0, "cauchy", false));
    EXPECT_EQ(cells.tables[0][0], kAlt + "triangular;=Sheet1!A1;2;;");
}

TEST(NodeCells, NamedCellTexts) {
    const NamedCell n = parse_named_cell(kSampled + "normal;10;2;");
    EXPECT_EQ(n.marker, 0xFD);
    EXPECT_EQ(n.name, "normal");
    EXPECT_EQ(n.parameters, (std::vector<std::string>{"10", "2"}));
    EXPECT_EQ(parse_named_cell("0.5").marker, 0);
    EXPECT_EQ(compose_named_cell(0xFE, "poisson", {"3"}), kAlt + "poisson;3;");
    // The text after the marker stops at 1023 characters.
    const std::string long_text = compose_named_cell(0xFE, "normal", {std::string(2000, '1'), "2"});
    EXPECT_EQ(long_text.size(), 1024u);
}

TEST(NodeCells, DatabaseLinkCleanUp) {
    struct Case {
        std::string in, out;
        int changes;
    };
    for (const Case& c : {Case{"=[ T.f ] [0]", "=[T.f][1]", 4}, Case{"=[T.f][]", "=[T.f]", 1},
                          Case{"=Sheet1!A1", "=Sheet1!A1", 0}, Case{"=[T.f]", "=[T.f]", 0}}) {
        std::string text = c.in;
        EXPECT_EQ(clean_database_link(text), c.changes) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
}

}  // namespace
}  // namespace jov
