// Changing a node's type: states, data tables, remembered low and high values, arcs and tree
// nodes, checked against tables worked out by hand; after each change of a round trip the
// model's generated program still compiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/distribution_library.h"
#include "engine/named_distributions.h"
#include "lang/driver.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "tests/model/model_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::entries;
using fixture::set_table;

const std::string kFD = "\xFD";
const std::string kFE = "\xFE";

std::vector<std::string> states_of(const ModelNode* n) {
    std::vector<std::string> s;
    n->GetStateNames(s, true);
    return s;
}

struct Change {
    int cancelled = 0;
    int states_changed = 0;
    int confirmed = 0;
};

Change change(CDrawDoc& doc, ModelNode* n, int kind, bool continuous, int count = -1, const std::string& names = "",
              int confirmed = 0) {
    Change c;
    c.confirmed = confirmed;
    const bool was = (n->flags & kNodeContinuous) != 0;
    doc.ChangeNodeType(n, kind, continuous, was, c.cancelled, c.states_changed, c.confirmed, count, names);
    return c;
}

bool in_kind_list(const CDrawDoc& doc, const ModelNode* n, int kind) {
    for (ModelNode* m = doc.node_first[kind]; m; m = m->next)
        if (m == n) return true;
    return false;
}

// The two remembered values of each row of table 2 (nan for empty).
std::vector<std::pair<double, double>> remembered(const ModelNode* n) {
    std::vector<std::pair<double, double>> out;
    for (int r = 0; r < n->table_entries[1] && n->tables[2]; ++r) {
        double v[2];
        for (int k = 0; k < 2; ++k) {
            std::uint64_t bits;
            std::memcpy(&bits, n->tables[2] + 24 * r + 8 * k, 8);
            if ((bits >> 48) == 0xFFFF)
                v[k] = std::nan("");
            else
                std::memcpy(&v[k], &bits, 8);
        }
        out.emplace_back(v[0], v[1]);
    }
    return out;
}

// ---- Round trip with the compiler

class NodeChangeCompileTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void SetUp() override {
        saved_parser_ = set_named_distribution_parser(nullptr);
        install_named_distributions();
        load_named_distribution_library(JOV_NADIS_PATH);
        ASSERT_TRUE(named_distribution_library_loaded());
    }
    void TearDown() override {
        unload_named_distribution_library();
        set_named_distribution_parser(saved_parser_);
    }
    void expect_compiles(CDrawDoc& doc, const char* step) {
        SCOPED_TRACE(step);
        ModelCompileError error;
        int result = 0;
        try {
            result = compile_model(doc, model, &error);
        } catch (const JovError& e) {
            ADD_FAILURE() << "compile failed: " << e.what() << "\n" << generate_program(doc).text;
            return;
        }
        EXPECT_GE(result, 1);
    }
    NamedDistributionParser saved_parser_ = nullptr;
    std::string log;
    fixture::TestHost host_;

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

// D {a, b} conditions the value node V (10 for a, 20 for b). V becomes a discrete chance
// node, gets probabilities and low and high values by hand, goes back to a value node and
// becomes a chance node again: the low and high values come back from table 2.
TEST_F(NodeChangeCompileTest, ValueToChanceToValueToChanceRestoresLowAndHigh) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    ModelArc* arc = doc.NewArc(kArcValues, d, v);
    set_table(doc, v, 1, {"10", "20"}, 1);
    expect_compiles(doc, "start");

    Change c = change(doc, v, kChanceNode, false);
    EXPECT_EQ(c.cancelled, 0);
    EXPECT_EQ(c.states_changed, 1);
    EXPECT_EQ(v->kind, kChanceNode);
    EXPECT_TRUE(in_kind_list(doc, v, kChanceNode));
    EXPECT_FALSE(in_kind_list(doc, v, kValueNode));
    EXPECT_EQ(states_of(v), (std::vector<std::string>{"Low", "Nominal", "High"}));
    EXPECT_EQ(v->default_state, 1);
    // With an incoming arc every value repeats for each new state; the arc now also
    // conditions the probabilities.
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"10", "10", "10", "20", "20", "20"}));
    EXPECT_EQ(arc->flags, kArcValues | kArcProbabilities);
    EXPECT_EQ(v->tables[0], nullptr);
    // The user fills in probabilities and spreads the values.
    set_table(doc, v, 0, {"0.2", "0.5", "0.3", "0.1", "0.1", "0.8"}, 3);
    set_table(doc, v, 1, {"5", "10", "15", "18", "20", "-22"}, 3);
    expect_compiles(doc, "chance");

    c = change(doc, v, kValueNode, false, -1, "", 0);
    EXPECT_EQ(c.cancelled, 0);
    EXPECT_EQ(v->kind, kValueNode);
    EXPECT_EQ(v->state_count, 0);
    EXPECT_EQ(v->state_names, nullptr);
    EXPECT_EQ(v->default_state, -1);
    EXPECT_EQ(v->tables[0], nullptr);
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"10", "20"}));
    const auto items = remembered(v);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], std::make_pair(5.0, 15.0));
    EXPECT_EQ(items[1], std::make_pair(18.0, -22.0));
    // The arc conditioned values and probabilities; it keeps only the values.
    EXPECT_EQ(arc->flags, kArcValues);
    expect_compiles(doc, "value");

    c = change(doc, v, kChanceNode, false, 3);
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"5", "10", "15", "18", "20", "-22"}));
    EXPECT_EQ(v->tables[2], nullptr);
    set_table(doc, v, 0, {"0.2", "0.5", "0.3", "0.1", "0.1", "0.8"}, 3);
    expect_compiles(doc, "chance again");
}

TEST_F(NodeChangeCompileTest, ContinuousRoundTripCompiles) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    ModelNode* w = add_node(doc, kValueNode, "W", {});
    doc.NewArc(kArcValues, d, w);
    set_table(doc, v, 1, {"5"}, 1);
    set_table(doc, w, 1, {"1", "2"}, 1);
    expect_compiles(doc, "start");
    // Continuous chance: one state "cont", the normal with the old value as its mean.
    Change c = change(doc, v, kChanceNode, true);
    EXPECT_EQ(states_of(v), (std::vector<std::string>{"cont"}));
    EXPECT_EQ(entries(v, 0), (std::vector<std::string>{kFD + "normal;5;1;"}));
    EXPECT_EQ(v->tables[1], nullptr);
    EXPECT_EQ(v->flags & (0x4u | 0x800u | 0x8000u), 0x4u | 0x800u | 0x8000u);
    // (The continuous form is sampled through the simulation library, which is not loaded
    // here; its program is not compiled.)
    // Back to discrete: the distribution is spread over the default outcomes, values "*".
    c = change(doc, v, kChanceNode, false);
    EXPECT_EQ(c.states_changed, 1);
    EXPECT_EQ(states_of(v), (std::vector<std::string>{"Low", "Nominal", "High"}));
    EXPECT_EQ(entries(v, 0), std::vector<std::string>(3, kFE + "normal;5;1;"));
    EXPECT_EQ(entries(v, 1), std::vector<std::string>(3, "*"));
    EXPECT_EQ(v->flags & 0x800u, 0u);
    expect_compiles(doc, "discrete");
}

// ---- Cases worked by hand, without the compiler

TEST(NodeChange, ValueNodeWithOneValueBecomesChance) {
    struct Case {
        const char* what;
        bool continuous;
        int count;
        const char* names;
        std::vector<std::string> states;
        std::vector<std::string> table0;
        std::vector<std::string> table1;
        int default_state;
    };
    const std::vector<Case> cases = {
        {"three default outcomes", false, -1, "", {"Low", "Nominal", "High"}, {}, {"5", "5", "5"}, 1},
        {"four named", false, 4, "w|x|y|z", {"w", "x", "y", "z"}, {}, {"5", "5", "5", "5"}, 1},
        {"two numbered", false, 2, "", {"Outcome1", "Outcome2"}, {}, {"5", "5"}, 0},
        {"continuous", true, -1, "", {"cont"}, {kFD + "normal;5;1;"}, {}, 7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CDrawDoc doc;
        ModelNode* v = add_node(doc, kValueNode, "V", {});
        v->default_state = 7;
        v->flags |= kNodeConstant | kNodeInteger;
        set_table(doc, v, 1, {"5"}, 1);
        Change c = change(doc, v, kChanceNode, k.continuous, k.count, k.names);
        EXPECT_EQ(c.states_changed, 1);
        EXPECT_EQ(states_of(v), k.states);
        EXPECT_EQ(v->tables[0] ? entries(v, 0) : std::vector<std::string>(), k.table0);
        EXPECT_EQ(v->tables[1] ? entries(v, 1) : std::vector<std::string>(), k.table1);
        EXPECT_EQ(v->default_state, k.default_state);
        EXPECT_EQ(v->flags & (kNodeConstant | kNodeInteger), 0u);
        EXPECT_TRUE(v->flags & kNodeIndependent);
    }
}

TEST(NodeChange, InstanceValuesLoseTheirIndexWhenTheNodeBecomesADecision) {
    CDrawDoc doc;
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    v->dimensions = 1;
    v->instance_count = 3;
    set_table(doc, v, 1, {"1;a", "2;b", "3;3;c"}, 1);
    change(doc, v, kDecisionNode, false);
    EXPECT_EQ(states_of(v), (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(v->dimensions, 0);
    EXPECT_EQ(v->instance_count, 0);
    EXPECT_EQ(v->default_state, 0);
}

TEST(NodeChange, RememberedValuesOnlyForPlainNumbers) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"Low", "Nominal", "High"});
    set_table(doc, c, 0, {"0.3", "0.4", "0.3"}, 3);
    set_table(doc, c, 1, {"x+1", "7", "2.5e3"}, 3);
    Change r = change(doc, c, kValueNode, false, -1, "", 1);
    EXPECT_EQ(r.cancelled, 0);
    const auto items = remembered(c);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(std::isnan(items[0].first));
    EXPECT_EQ(items[0].second, 2500.0);
    EXPECT_EQ(entries(c, 1), (std::vector<std::string>{"7"}));
    // Back: the expression's state keeps the copied middle value; the high value returns.
    change(doc, c, kChanceNode, false, 3);
    EXPECT_EQ(entries(c, 1), (std::vector<std::string>{"7", "7", "2500"}));
}

TEST(NodeChange, QuestionsAreAskedOnceAndARefusalCancels) {
    fixture::TestHost host;
    std::vector<std::string> asked;
    int answer = IDCANCEL;
    host.box = [&](const std::string& text, unsigned) {
        asked.push_back(text);
        return answer;
    };
    {
        // Refusing the tree question leaves kind, states and data as they were.
        CDrawDoc doc;
        ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
        doc.GenerateDefaultTree(false);
        doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
        ASSERT_NE(d->first_tree_node, nullptr);
        Change c = change(doc, d, kValueNode, false);
        EXPECT_EQ(c.cancelled, 1);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], "References to this node in the decision tree will be removed.");
        EXPECT_EQ(d->kind, kDecisionNode);
        EXPECT_EQ(states_of(d), (std::vector<std::string>{"a", "b"}));
        EXPECT_NE(d->first_tree_node, nullptr);
    }
    asked.clear();
    {
        // A chance node with data: the first question's answer carries to the second node.
        CDrawDoc doc;
        ModelNode* a = add_node(doc, kChanceNode, "A", {"p", "q"});
        ModelNode* b = add_node(doc, kChanceNode, "B b", {"p", "q"});
        set_table(doc, a, 0, {"0.5", "0.5"}, 2);
        set_table(doc, b, 0, {"0.5", "0.5"}, 2);
        answer = IDOK;
        int confirmed = 0, cancelled = 0, states = 0;
        doc.ChangeNodeType(b, kDecisionNode, false, false, cancelled, states, confirmed, -1, "");
        doc.ChangeNodeType(a, kDecisionNode, false, false, cancelled, states, confirmed, -1, "");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], "Change in type will result in node data being deleted. Continue?");
        EXPECT_EQ(cancelled, 0);
        EXPECT_EQ(a->tables[0], nullptr);
        EXPECT_EQ(b->tables[0], nullptr);
    }
    asked.clear();
    {
        // Refusing the data question on a chance node that conditions another.
        CDrawDoc doc;
        ModelNode* a = add_node(doc, kChanceNode, "A", {"p", "q"});
        ModelNode* v = add_node(doc, kValueNode, "V", {});
        doc.NewArc(kArcValues, a, v);
        set_table(doc, a, 0, {"0.5", "0.5"}, 2);
        answer = IDCANCEL;
        Change c = change(doc, a, kDecisionNode, false);
        EXPECT_EQ(c.cancelled, 1);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0],
                  "Node \"A\"conditions node \"V\". Data in V corresponding to A's states will be deleted. Continue?");
        EXPECT_EQ(entries(a, 0), (std::vector<std::string>{"0.5", "0.5"}));
    }
}

TEST(NodeChange, ChanceToDecisionMarksArcsAsInformationAndDropsProbabilityOnlyArcs) {
    CDrawDoc doc;
    ModelNode* x = add_node(doc, kChanceNode, "X", {"p", "q"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"l", "h"});
    ModelNode* y = add_node(doc, kDecisionNode, "Y", {"s", "t"});
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    ModelArc* probs_only = doc.NewArc(kArcProbabilities, x, c);
    ModelArc* both = doc.NewArc(kArcProbabilities | kArcValues, y, c);
    ModelArc* out = doc.NewArc(kArcValues, c, v);
    (void)probs_only;
    set_table(doc, c, 0, {"0.5", "0.5", "0.5", "0.5", "0.1", "0.9", "0.2", "0.8"}, 2);
    Change r = change(doc, c, kDecisionNode, false, -1, "", 1);
    EXPECT_EQ(r.cancelled, 0);
    // X -> C conditioned only probabilities: gone. Y -> C keeps its value bit.
    int in_count = 0;
    for (ModelArc* a = c->first_in_arc; a; a = a->in_next) ++in_count;
    EXPECT_EQ(in_count, 1);
    EXPECT_EQ(c->first_in_arc, both);
    EXPECT_EQ(both->flags, kArcValues | kArcInformation);
    EXPECT_EQ(out->flags, kArcValues | kArcInformation);
    EXPECT_EQ(c->flags & (kNodeIndependent | kNodeNamedDistributions), 0u);
    EXPECT_EQ(c->tables[0], nullptr);
    EXPECT_EQ(states_of(c), (std::vector<std::string>{"l", "h"}));
}

TEST(NodeChange, DiscreteChanceBecomesContinuous) {
    // A spread named distribution keeps its text for the continuous node.
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"l", "m", "h"});
    c->flags |= kNodeNamedDistributions;
    const std::string dist = kFE + "normal;2;3;";
    set_table(doc, c, 0, {dist, dist, dist}, 3);
    Change r = change(doc, c, kChanceNode, true, -1, "", 1);
    EXPECT_EQ(r.cancelled, 0);
    EXPECT_EQ(states_of(c), (std::vector<std::string>{"cont"}));
    EXPECT_EQ(entries(c, 0), (std::vector<std::string>{kFD + "normal;2;3;"}));
    EXPECT_EQ(c->default_state, -1);
    // Plain probabilities give way to the standard normal, and a probability-only arc goes.
    CDrawDoc doc2;
    ModelNode* x = add_node(doc2, kChanceNode, "X", {"p", "q"});
    ModelNode* c2 = add_node(doc2, kChanceNode, "C", {"l", "h"});
    doc2.NewArc(kArcProbabilities, x, c2);
    set_table(doc2, c2, 0, {"0.5", "0.5", "0.1", "0.9"}, 2);
    change(doc2, c2, kChanceNode, true, -1, "", 1);
    EXPECT_EQ(entries(c2, 0), (std::vector<std::string>{kFD + "normal;0;1;"}));
    EXPECT_EQ(c2->first_in_arc, nullptr);
}

TEST(NodeChange, ContinuousToDiscreteGivesTheSingleTreeChildEveryState) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"cont"});
    c->flags |= kNodeContinuous | kNodeNamedDistributions;
    set_table(doc, c, 0, {kFD + "normal;0;1;"}, 1);
    doc.GenerateDefaultTree(false);
    doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    TreeNode* t = c->first_tree_node;
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->first_child, nullptr);
    change(doc, c, kChanceNode, false);
    TreeNode* only = t->first_child;
    EXPECT_EQ(only->next_sibling, nullptr);
    ASSERT_EQ(only->branch_count, 3);
    EXPECT_EQ(std::vector<std::int16_t>(only->branches, only->branches + 3), (std::vector<std::int16_t>{0, 1, 2}));
    EXPECT_EQ(t->tree_kind, kChanceNode);
}

TEST(NodeChange, ContinuousChanceKeepsOneBranchInAnEditedTree) {
    fixture::TestHost host;
    std::vector<std::string> asked;
    host.box = [&](const std::string& text, unsigned) {
        asked.push_back(text);
        return IDOK;
    };
    // C {l, h} heads the tree; under l an endpoint, under h the event E with its endpoint.
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"l", "h"});
    ModelNode* e = add_node(doc, kChanceNode, "E", {"x"});
    set_table(doc, c, 0, {"0.5", "0.5"}, 2);
    doc.tree_half_width = 4;
    TreeNode* head = doc.NewTreeNode(kTreeHead | kTreeTextBranches, 0);
    head->tree_kind = kChanceNode;
    head->model_node = c;
    head->rect = Rect{96, -4, 104, 4};
    head->ix = 100;
    doc.AppendTreeNode(head);
    TreeNode* to_l = doc.NewTreeNodeAt(200, 50, 150);
    TreeNode* to_h = doc.NewTreeNodeAt(200, -50, 160);
    to_h->branches[0] = 1;
    to_h->tree_kind = kChanceNode;
    to_h->model_node = e;
    to_l->parent = to_h->parent = head;
    head->first_child = to_l;
    to_l->next_sibling = to_h;
    to_h->prev_sibling = to_l;
    doc.AppendTreeNode(to_l);
    doc.AppendTreeNode(to_h);
    TreeNode* e_end = doc.NewTreeNodeAt(300, -50, 250);
    e_end->parent = to_h;
    to_h->first_child = e_end;
    doc.AppendTreeNode(e_end);
    doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);

    Change r = change(doc, c, kChanceNode, true, -1, "", 1);
    EXPECT_EQ(r.cancelled, 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "References to this node in the decision tree will be removed.");
    // One new endpoint child at the box's right + half width, on the node's row, its branch
    // starting where the first child's did.
    TreeNode* only = head->first_child;
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->next_sibling, nullptr);
    EXPECT_EQ(only->tree_kind, kTreeEndpoint);
    EXPECT_EQ(only->ix, 108);
    EXPECT_EQ(only->iy, 0);
    EXPECT_EQ(only->branch_ix, 150);
    ASSERT_EQ(only->branch_count, 1);
    EXPECT_EQ(only->branches[0], 0);
    // E went into a tree of its own with its endpoint.
    TreeNode* e_head = e->first_tree_node;
    ASSERT_NE(e_head, nullptr);
    EXPECT_TRUE(e_head->flags & kTreeHead);
    EXPECT_EQ(e_head->parent, nullptr);
    EXPECT_EQ(e_head->first_child, e_end);
    EXPECT_EQ(e_end->parent, e_head);
    int listed = 0;
    for (TreeNode* t = doc.tree_first; t; t = t->next) ++listed;
    EXPECT_EQ(listed, 4);  // head, its new child, E's new head and E's endpoint
}

}  // namespace
}  // namespace jov
