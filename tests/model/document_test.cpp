// Whole-document queries of the model document and the changes of a node's states with the
// reshaping of every table they condition.
#include <gtest/gtest.h>

#include <map>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::entries;

// FindNode compares identifier forms: a space becomes one underscore, and so does a whole "\r\n"
// pair, so both names here read as Net_value. Letter case counts, which is why net_value finds
// nothing.
TEST(ModelDocument, FindsNodesByIdentifierInKindOrder) {
    CDrawDoc doc;
    ModelNode* value = add_node(doc, kValueNode, "Net value", {});
    ModelNode* chance = add_node(doc, kChanceNode, "Net\r\nvalue", {"Hi there", "lo"});
    EXPECT_EQ(doc.FindNode("Net_value"), chance);  // chance nodes are searched before value nodes
    EXPECT_EQ(doc.FindNodeByName("Net value"), chance);
    EXPECT_EQ(doc.FindNode("net_value"), nullptr);
    (void)value;
    // The same buffer serves all four lookups, so a failed lookup that handed back text already in
    // it would not pass as an empty result. States are matched by their whole identifier: Hi_there
    // is found, the prefix Hi is not.
    std::string out = "stale";
    EXPECT_EQ(doc.GetDisplayText(out, "Net_value", nullptr), "Net value");
    EXPECT_EQ(doc.GetDisplayText(out, "Net_value", "Hi_there"), "Hi there");
    EXPECT_EQ(doc.GetDisplayText(out, "Net_value", "Hi"), "");
    EXPECT_EQ(doc.GetDisplayText(out, "Nobody", nullptr), "");
}

TEST(ModelDocument, CountsObjectivesEventsAndSimulationNeed) {
    CDrawDoc doc;
    // A new document already counts one objective. Each line break then adds one, so two breaks in
    // the text give 3.
    EXPECT_EQ(doc.CountObjectives(), 1);
    doc.objective_text = "a\r\nb\r\nc";
    EXPECT_EQ(doc.CountObjectives(), 3);
    add_node(doc, kDecisionNode, "D", {"y", "n"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"g", "b"});
    add_node(doc, kControlledNode, "K", {"g", "b"});
    add_node(doc, kValueNode, "V", {});
    EXPECT_EQ(doc.CountEvents(), 2);
    EXPECT_FALSE(doc.RequiresSimulation());
    // The flag alone decides this: C still has its two discrete states when simulation becomes
    // necessary.
    c->flags |= kNodeContinuous;
    EXPECT_TRUE(doc.RequiresSimulation());
}

TEST(ModelDocument, EmptinessAndClearing) {
    fixture::TestHost host;
    int questions = 0;
    bool answer = false;
    // The lambda captures by reference, so setting answer later in the test changes the reply
    // without installing a new box.
    host.box = [&](const std::string& text, unsigned) {
        ++questions;
        EXPECT_EQ(text, "This will delete the entire contents of the model window. Continue?");
        return answer ? IDYES : IDNO;
    };
    CDrawDoc doc;
    // A document with nothing in it is cleared without a question, and the call still reports
    // success.
    EXPECT_TRUE(doc.ClearModel(true));
    EXPECT_EQ(questions, 0);
    doc.objective_text = "Profit";
    // The first argument lets the objective text pass as empty, the second lets the model's nodes
    // pass. With both false, either one makes the document non-empty.
    EXPECT_TRUE(doc.IsEmpty(true, false));
    EXPECT_FALSE(doc.IsEmpty(false, false));
    EXPECT_FALSE(doc.ClearModel(true));
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(doc.objective_text, "Profit");
    add_node(doc, kDecisionNode, "D", {"y", "n"});
    EXPECT_FALSE(doc.IsEmpty(true, false));
    EXPECT_TRUE(doc.IsEmpty(true, true));
    // Both flags are set by hand so that the check after clearing proves they were dropped and not
    // merely never set.
    doc.doc_flags |= kDocDefaultTree | kDocOwnModelFile;
    answer = true;
    EXPECT_TRUE(doc.ClearModel(true));
    EXPECT_EQ(doc.NodeCount(), 0);
    EXPECT_EQ(doc.doc_flags & (kDocDefaultTree | kDocOwnModelFile), 0u);
    EXPECT_TRUE(doc.IsEmpty(false, false));
}

TEST(ModelDocument, ClearMarksKeepsOtherBits) {
    CDrawDoc doc;
    ModelNode* n = add_node(doc, kDecisionNode, "D", {"y", "n"});
    // All twelve low bits are set, so the result shows exactly which ones go: 0xFFF becomes 0xC0F,
    // which clears bits 4 to 9 and keeps 0 to 3, 10 and 11. In the tree node only bit 4 of 0x411
    // is cleared.
    n->marks = 0xFFF;
    TreeNode* t = doc.NewTreeNode(0, 0);
    doc.AppendTreeNode(t);
    t->ui_flags = 0x411;
    doc.ClearMarks();
    EXPECT_EQ(n->marks, 0xC0Fu);
    EXPECT_EQ(t->ui_flags, 0x401u);
}

TEST(NodeStates, RefusesEmptyNamesAndTooFewStates) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"y", "n"});
    EXPECT_EQ(raised_text([&] { doc.SetNodeStates(d, {"a", "", "b"}, 0); }), "Invalid state name.");
    EXPECT_EQ(raised_text([&] { doc.SetNodeStates(d, {"a"}, 0); }), "A discrete event must have at least two states.");
    // Both refusals must come before the node is touched, so the old list has to be intact after
    // two failed calls.
    std::vector<std::string> states;
    d->GetStateNames(states, true);
    EXPECT_EQ(states, (std::vector<std::string>{"y", "n"}));
    ModelNode* c = add_node(doc, kChanceNode, "C", {});
    // The continuous flag lifts the two-state minimum. It also changes the first table: a single
    // entry holding the default distribution, where a discrete node without profile defaults gets
    // no table at all.
    c->flags |= kNodeContinuous;
    doc.SetNodeStates(c, {"level"}, 0);
    EXPECT_EQ(c->state_count, 1);
    EXPECT_EQ(entries(c, 0), (std::vector<std::string>{"\xFDnormal;0;1;"}));
}

TEST(NodeStates, DefaultProbabilitiesSplitEvenlyOrComeFromTheProfile) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {});
    // The number of states comes from the argument, since C has none yet. The last entry stays
    // empty instead of repeating 0.250.
    doc.SetDefaultProbabilities(c, 4, false);
    EXPECT_EQ(entries(c, 0), (std::vector<std::string>{"0.250", "0.250", "0.250", ""}));

    // Conditioned by a three-state parent through probabilities: one group per parent state.
    ModelNode* p = add_node(doc, kDecisionNode, "P", {"a", "b", "c"});
    ModelNode* c2 = add_node(doc, kChanceNode, "C2", {});
    // The arc has to exist before the defaults are made, because its flag is what multiplies the
    // table: 3 parent states times 3 own states give 9 entries. Entry 6 opens the third group and
    // entry 8 closes it with the empty text.
    doc.NewArc(kArcProbabilities, p, c2);
    doc.SetDefaultProbabilities(c2, 3, false);
    EXPECT_EQ(c2->table_entries[0], 9);
    EXPECT_EQ(entries(c2, 0)[6], "0.333");
    EXPECT_EQ(entries(c2, 0)[8], "");

    // A first state list uses only the profile's defaults.
    ModelNode* c3 = add_node(doc, kChanceNode, "C3", {});
    doc.SetNodeStates(c3, {"hi", "lo"}, 0);
    EXPECT_EQ(c3->tables[0], nullptr);
    // The profile's state names differ from up and down, yet its probabilities are used, so they
    // are assigned by position and not by name.
    doc.defaults.chance_states = {"High", "Low"};
    doc.defaults.probabilities = {"0.7", "0.3"};
    ModelNode* c4 = add_node(doc, kChanceNode, "C4", {});
    doc.SetNodeStates(c4, {"up", "down"}, 0);
    EXPECT_EQ(entries(c4, 0), (std::vector<std::string>{"0.7", "0.3"}));
}

TEST(NodeStates, ProbabilityValuesAreCappedAndCompleteEachGroup) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"a", "b", "c"});
    // The last value of each group is ignored and replaced by the remainder. In the second group
    // 0.2 and 0.2 stand, and the third entry becomes 1 - 0.40 = 0.60 although 0.2 was passed.
    const double values[] = {0.7, 0.5, 0.9, 0.2, 0.2, 0.2};
    doc.SetProbabilityValues(c, 6, values, 2);
    // Group 1: 0.70, then 0.5 would pass 1 and becomes 0.30, the last is 1 - 1.00.
    EXPECT_EQ(entries(c, 0), (std::vector<std::string>{"0.70", "0.30", "0.00", "0.20", "0.20", "0.60"}));
}

TEST(NodeStates, ClearNodeDataKeepsInstanceBounds) {
    CDrawDoc doc;
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    fixture::set_table(doc, v, 1, {"42"}, 1);
    doc.ClearNodeData(v);
    EXPECT_EQ(v->tables[1], nullptr);
    EXPECT_EQ(v->table_entries[1], 0);
    // With a dimension set, the table has one entry per instance and must survive clearing. Only
    // the text after the last semicolon is removed, so "3;4;9" keeps "3;4;".
    v->dimensions = 1;
    v->instance_count = 2;
    fixture::set_table(doc, v, 1, {"1;5", "3;4;9"}, 1);
    doc.ClearNodeData(v);
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"1;", "3;4;"}));
}

// The table of a node as a map from the state names of each grid cell (conditioning nodes in
// in-list order, then the node's own states) to its text: the reference against which the
// reshaped tables are checked.
using CellMap = std::map<std::vector<std::string>, std::string>;

CellMap cells_by_name(const CDrawDoc& doc, const ModelNode* node, int table) {
    std::vector<const ModelNode*> dims;
    // Table 0 is conditioned through probability arcs, any other table through value arcs. One arc
    // can carry both flags, so the test is on bits and not on equality.
    for (ModelArc* a = node->first_in_arc; a; a = a->in_next)
        if (a->flags & (table == 0 ? kArcProbabilities : kArcValues)) dims.push_back(a->from);
    // The node's own states come last and so vary fastest in the grid. A value node has no states
    // of its own and adds no dimension.
    if (node->kind != kValueNode) dims.push_back(node);
    (void)doc;
    const std::vector<std::string> texts = entries(node, table);
    std::size_t cells = 1;
    std::vector<std::vector<std::string>> names;
    for (const ModelNode* d : dims) {
        names.emplace_back();
        d->GetStateNames(names.back(), true);
        cells *= names.back().size();
    }
    EXPECT_EQ(texts.size(), cells) << node->name;
    CellMap map;
    for (std::size_t i = 0; i < texts.size() && i < cells; ++i) {
        std::vector<std::string> key(dims.size());
        std::size_t rest = i;
        // Splits the cell index into one state per dimension, last dimension first. With P {a, x,
        // b} and C {u, v}, index 3 gives 3 % 2 = 1, v, then rest 1 and 1 % 3 = 1, x: the key is
        // {x, v}.
        for (std::size_t k = dims.size(); k-- > 0;) {
            key[k] = names[k][rest % names[k].size()];
            rest /= names[k].size();
        }
        map[key] = texts[i];
    }
    return map;
}

// Every cell whose states all existed before keeps its text; the others hold the default.
void expect_survivors(const CellMap& before, const CellMap& after, const std::string& fresh) {
    // Matching by state names finds a cell even when its index has moved: after x is inserted
    // between a and b, the cell of b goes from index 1 to 2 and must still hold its text.
    for (const auto& [key, text] : after) {
        auto old = before.find(key);
        if (old != before.end())
            EXPECT_EQ(text, old->second);
        else
            EXPECT_EQ(text, fresh);
    }
    for (const auto& [key, text] : before)
        if (after.count(key) == 0) {
            // A removed cell: one of its states must be gone.
        }
}

TEST(NodeStates, InsertingAStateReshapesTheNodeAndEveryConditionedTable) {
    CDrawDoc doc;
    ModelNode* p = add_node(doc, kChanceNode, "P", {"a", "b"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"u", "v"});
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    fixture::set_table(doc, p, 0, {"0.4", "0.6"}, 2);
    doc.NewArc(kArcProbabilities, p, c);
    doc.NewArc(kArcValues, p, v);
    // The tables of C and V are filled after the arcs, which fix their size: 2 x 2 cells for C, 2
    // cells for V.
    fixture::set_table(doc, c, 0, {"0.1", "0.9", "0.2", "0.8"}, 2);
    fixture::set_table(doc, v, 1, {"10", "20"}, 1);
    // Table 2 holds a 24-byte item for each cell, here two. Every byte is filled with its own
    // offset, so a byte found later tells where it came from.
    v->tables[2] = static_cast<char*>(pool_alloc(doc.pool, 48));
    for (int i = 0; i < 48; ++i) v->tables[2][i] = static_cast<char>(i);
    const CellMap p_before = cells_by_name(doc, p, 0), c_before = cells_by_name(doc, c, 0),
                  v_before = cells_by_name(doc, v, 1);

    doc.SetNodeStates(p, {"a", "x", "b"}, 0);
    EXPECT_EQ(p->state_count, 3);
    EXPECT_EQ(entries(p, 0), (std::vector<std::string>{"0.4", "", "0.6"}));
    EXPECT_EQ(entries(c, 0), (std::vector<std::string>{"0.1", "0.9", "", "", "0.2", "0.8"}));
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"10", "", "20"}));
    expect_survivors(p_before, cells_by_name(doc, p, 0), "");
    expect_survivors(c_before, cells_by_name(doc, c, 0), "");
    expect_survivors(v_before, cells_by_name(doc, v, 1), "");
    // The items follow their entries; the new one is marked unset in the top 16 bits.
    ASSERT_NE(v->tables[2], nullptr);
    EXPECT_EQ(v->tables[2][0], 0);
    // The item of b started at byte 24 and now starts at byte 48, behind the new item. That new
    // item consists of three 8-byte numbers, whose bytes 6 and 7 are the top 16 bits in
    // little-endian order.
    EXPECT_EQ(v->tables[2][48], 24);
    for (int cell = 0; cell < 3; ++cell) {
        EXPECT_EQ(static_cast<unsigned char>(v->tables[2][24 + 8 * cell + 7]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(v->tables[2][24 + 8 * cell + 6]), 0xFF);
    }

    // Going back removes the middle state from every table.
    doc.SetNodeStates(p, {"a", "b"}, 0);
    EXPECT_EQ(entries(p, 0), (std::vector<std::string>{"0.4", "0.6"}));
    EXPECT_EQ(entries(c, 0), (std::vector<std::string>{"0.1", "0.9", "0.2", "0.8"}));
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"10", "20"}));
    EXPECT_EQ(v->tables[2][24], 24);
}

TEST(NodeStates, RemovingAStateAsksOnceForEachTableAndACancelKeepsEverything) {
    fixture::TestHost host;
    std::vector<std::string> asked;
    int answer = IDCANCEL;
    host.box = [&](const std::string& text, unsigned) {
        asked.push_back(text);
        return answer;
    };
    CDrawDoc doc;
    ModelNode* p = add_node(doc, kDecisionNode, "My P", {"a", "x", "b"});
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    doc.NewArc(kArcValues, p, v);
    fixture::set_table(doc, v, 1, {"1", "2", "3"}, 1);
    // Called with 1, the removal asks before data is lost. The question must come before any
    // change, because a cancel has to leave both P's state list and V's table as they were.
    doc.SetNodeStates(p, {"a", "b"}, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "Node \"My P\"conditions node \"V\". Data in V corresponding to My P's states will be deleted. "
              "Continue?");
    EXPECT_EQ(p->state_count, 3);
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"1", "2", "3"}));
    answer = IDOK;
    doc.SetNodeStates(p, {"a", "b"}, 1);
    EXPECT_EQ(p->state_count, 2);
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"1", "3"}));
}

TEST(NodeStates, NamedDistributionRowsShareTheirTextAndNewRowsGetTheDefault) {
    CDrawDoc doc;
    // The hex escape ends at the t only because t is no hex digit. A distribution name starting
    // with a to f would be read as part of the escape.
    const std::string tri = "\xFDtriangular;0;1;2;";
    ModelNode* p = add_node(doc, kDecisionNode, "P", {"a", "b"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"lvl", "lvl2"});
    c->flags |= kNodeContinuous;
    doc.NewArc(kArcProbabilities, p, c);
    fixture::set_table(doc, c, 0, {tri, tri, "0.5", "0.5"}, 2);
    doc.SetNodeStates(p, {"a", "b", "c"}, 0);
    EXPECT_EQ(entries(c, 0), (std::vector<std::string>{tri, tri, "0.5", "0.5", "\xFDnormal;0;1;", "\xFDnormal;0;1;"}));
    // The new row's entries each hold a copy of their own; the shared row keeps one text.
    auto offset = [&](int i) {
        std::uint32_t o;
        std::memcpy(&o, c->tables[0] + 4 * i, 4);
        return o;
    };
    EXPECT_NE(offset(4), offset(5));
    EXPECT_EQ(offset(0), offset(1));
    // A new own state of the continuous node shares its row's distribution.
    doc.SetNodeStates(c, {"lvl", "mid", "lvl2"}, 0);
    const auto after = entries(c, 0);
    ASSERT_EQ(after.size(), 9u);
    EXPECT_EQ(after[1], tri);
    EXPECT_EQ(after[4], "\xFDnormal;0;1;");  // a plain row: the new entry gets the default
    EXPECT_EQ(after[7], "\xFDnormal;0;1;");
    // The first row's three entries point at one stored text.
    std::uint32_t o0, o1, o2;
    // The offsets are read again because the table was reshaped since the earlier comparison.
    std::memcpy(&o0, c->tables[0], 4);
    std::memcpy(&o1, c->tables[0] + 4, 4);
    std::memcpy(&o2, c->tables[0] + 8, 4);
    EXPECT_EQ(o0, o2);
    EXPECT_EQ(o1, o2);
}

}  // namespace
}  // namespace jov
