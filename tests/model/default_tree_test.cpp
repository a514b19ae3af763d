// The default decision tree: the chain the diagram's walk builds, its columns worked by hand
// from the layout rules, the modes, and the tree part of changing a node's states.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/util.h"
#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using fixture::add_node;

// Follows first children from the first tree node and ignores siblings, so the size checks in the
// tests measure depth. A document without a tree gives an empty vector, so check the size before
// indexing the result.
std::vector<TreeNode*> chain(const CDrawDoc& doc) {
    std::vector<TreeNode*> v;
    for (TreeNode* t = doc.tree_first; t; t = t->first_child) v.push_back(t);
    return v;
}

// Copies the raw entries, sign included: a branch that is not open is stored as the complement of
// its state index, so ~1 stays distinct from 1.
std::vector<int> branches_of(const TreeNode* t) { return std::vector<int>(t->branches, t->branches + t->branch_count); }

// Both half sizes come from the row height and the gap by integer division: r 40 and gap 10 give
// 25, r 4 and gap 0 give 2. Set the metrics before generating, because the layout reads them then.
void metrics(CDrawDoc& doc, int u, int r, int gap) {
    doc.tree_x_spacing = u;
    doc.tree_y_spacing = r;
    doc.tree_label_gap = gap;
    doc.tree_half_width = doc.tree_half_height = (r + gap) / 2;
}

// A value node is not an event, so nothing can head a tree. The document still counts as being in
// default mode, which keeps "no tree yet" apart from "edited by hand".
TEST(DefaultTree, DiagramWithoutEventsHasNoTree) {
    CDrawDoc doc;
    add_node(doc, kValueNode, "V", {});
    doc.GenerateDefaultTree(false);
    EXPECT_EQ(doc.tree_first, nullptr);
    EXPECT_TRUE(doc.IsDefaultTree());
    EXPECT_TRUE(doc.doc_flags & kDocDefaultTree);
}

TEST(DefaultTree, DecisionThenEndpointGettingTheValueNode) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b", "c"});
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    // No arc leads into this value node, so it must stay out of the endpoint's get text, which is
    // exactly "V".
    add_node(doc, kValueNode, "Loose", {});
    doc.NewArc(kArcValues, d, v);
    doc.GenerateDefaultTree(false);
    const auto c = chain(doc);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0]->model_node, d);
    EXPECT_EQ(c[0]->flags & 0x30u, 0x30u);
    // Branch entries sit on the child and index the states of its parent. The root has no parent
    // and therefore none, while the endpoint below carries the three states of D.
    EXPECT_EQ(c[0]->branch_count, 0);
    ASSERT_NE(c[0]->text_block, nullptr);
    EXPECT_EQ(std::string(c[0]->text_block->text), "D");
    EXPECT_TRUE(c[0]->text_block->font.underline);
    EXPECT_EQ(c[1]->tree_kind, 3);
    EXPECT_EQ(c[1]->model_node, nullptr);
    EXPECT_EQ(branches_of(c[1]), (std::vector<int>{0, 1, 2}));
    ASSERT_NE(c[1]->get_pay, nullptr);
    EXPECT_EQ(std::string(c[1]->get_pay), "V");
    EXPECT_EQ(d->first_tree_node, c[0]);
    EXPECT_EQ(doc.tree_last, c[1]);
}

// The walk: decisions before the chance nodes they do not depend on; a chance node observed
// before a decision comes first; value nodes are got as soon as their inputs are placed.
TEST(DefaultTree, WalkOrderFollowsInformationAndGetsValuesOnTheWay) {
    CDrawDoc doc;
    ModelNode* d1 = add_node(doc, kDecisionNode, "D1", {"a", "b"});
    ModelNode* d2 = add_node(doc, kDecisionNode, "D2", {"a", "b"});
    ModelNode* c1 = add_node(doc, kChanceNode, "C1", {"x", "y", "z"});
    ModelNode* c2 = add_node(doc, kChanceNode, "C2", {"x", "y"});
    ModelNode* cost = add_node(doc, kValueNode, "Cost", {});
    ModelNode* gain = add_node(doc, kValueNode, "Gain", {});
    // This arc is the only thing that puts C1 ahead of D2. C2 has no such arc and comes after both
    // decisions.
    doc.NewArc(kArcInformation, c1, d2);       // C1 is seen before D2
    doc.NewArc(kArcValues, d1, cost);
    doc.NewArc(kArcValues, d2, gain);
    doc.NewArc(kArcValues, c2, gain);
    doc.GenerateDefaultTree(false);
    const auto c = chain(doc);
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0]->model_node, d1);
    EXPECT_EQ(c[1]->model_node, c1);
    // A get is stored on the node that the branch leads to. Cost needs only D1, so it lands on
    // D1's child C1; Gain needs D2 and C2, so it has to wait for the endpoint.
    EXPECT_EQ(std::string(c[1]->get_pay), "Cost");
    EXPECT_EQ(c[2]->model_node, d2);
    EXPECT_EQ(c[3]->model_node, c2);
    EXPECT_EQ(c[4]->tree_kind, 3);
    EXPECT_EQ(std::string(c[4]->get_pay), "Gain");
    // The counts follow the parent again: C1 hangs under D1 with two states, D2 under C1 with
    // three.
    EXPECT_EQ(branches_of(c[1]), (std::vector<int>{0, 1}));
    EXPECT_EQ(branches_of(c[2]), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(c[1]->tree_kind, 1);
    EXPECT_EQ(c[2]->tree_kind, 0);
}

TEST(DefaultTree, ColumnsWorkedByHand) {
    CDrawDoc doc;
    // The fixed-width canvas measures 10 units a character, which makes "Yes" 30 and "Value" 50.
    // The expected columns below depend on these widths.
    ModelCanvas canvas(10, 40);
    doc.canvas = &canvas;
    metrics(doc, 10, 40, 10);  // u 10, half sizes 25
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"Yes", "No"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"1st", "B"});
    ModelNode* v = add_node(doc, kValueNode, "Value", {});
    doc.NewArc(kArcValues, d, v);
    doc.NewArc(kArcValues, c, v);
    doc.GenerateDefaultTree(false);
    const auto t = chain(doc);
    ASSERT_EQ(t.size(), 3u);
    // Column of D: widest label "Yes" (30): C = 30 + 25 + 30 = 85, step 115.
    // Column of C: the get text "Value" (50) is wider than "Nst" (30): C = 105, step 135.
    const double min_x = 1000 - 1000000.0;
    // With min_x = -999000 the raw columns are -998975, -998860 and -998725, so the span is 250.
    const double x0 = min_x + 25, x1 = x0 + 115, x2 = x1 + 135;
    const double span = x2 - x0;
    // The tree is laid out far to the left and then shifted as a whole. Here the extent is 300 +
    // 50 = 350, half of it 175, and dx = 998975 - 175 = 998800, which leaves the three nodes at
    // -175, -60 and 75.
    const double dx = -x0 - ((x2 + 25) - min_x + 50) / 2;
    EXPECT_DOUBLE_EQ(t[0]->x, x0 + dx);
    EXPECT_DOUBLE_EQ(t[0]->x, -span / 2 - 50);
    EXPECT_DOUBLE_EQ(t[1]->x, x1 + dx);
    EXPECT_DOUBLE_EQ(t[2]->x, x2 + dx);
    // A branch starts 30 to the right of its parent: -60 - 85 = -145 is -175 + 30, and 75 - 105 =
    // -30 is -60 + 30.
    EXPECT_DOUBLE_EQ(t[1]->branch_x, t[1]->x - 85);
    EXPECT_DOUBLE_EQ(t[2]->branch_x, t[2]->x - 105);
    EXPECT_DOUBLE_EQ(t[0]->branch_x, t[0]->x);
    for (TreeNode* n : t) EXPECT_EQ(n->iy, 0);
    // Name blocks: centred over the column, (states + 2) rows up.
    EXPECT_DOUBLE_EQ(t[0]->text_block->cx, x0 + 115.0 / 2 + dx);
    EXPECT_EQ(t[0]->text_block->y, 4 * 40);
    EXPECT_EQ(t[1]->text_block->y, 4 * 40);
    // The centre is kept as a double in cx but the block's x is an integer. The raw value is -60 +
    // 67.5 = 7.5, so the expectation goes through round_to_int instead of fixing how a half is
    // rounded.
    EXPECT_EQ(t[1]->text_block->x, round_to_int(x1 + 135.0 / 2 + dx));
}

TEST(DefaultTree, NarrowColumnIsFourUnitsWide) {
    CDrawDoc doc;
    ModelCanvas canvas(1, 10);
    doc.canvas = &canvas;
    metrics(doc, 100, 4, 0);  // half width 2, labels of 1 or 2 units
    add_node(doc, kDecisionNode, "D", {"a", "b"});
    add_node(doc, kDecisionNode, "E", {"a", "b"});
    doc.GenerateDefaultTree(false);
    const auto t = chain(doc);
    ASSERT_EQ(t.size(), 3u);
    // The step is the minimum column of 4 * 100 plus the three units between a node and the start
    // of its branches: 400 + 300 = 700.
    EXPECT_DOUBLE_EQ(t[1]->x - t[0]->x, 700);
    EXPECT_DOUBLE_EQ(t[1]->x - t[1]->branch_x, 400);
}

TEST(DefaultTree, StaleDefaultTreeIsRebuiltAndAnEditedOneIsKept) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"x", "y"});
    doc.GenerateDefaultTree(false);
    ASSERT_EQ(chain(doc).size(), 3u);
    // C is now seen before D, so the order in the existing tree is out of date. The arc only
    // raises a redraw flag; the next generation acts on it and clears it.
    doc.NewArc(kArcInformation, c, d);
    EXPECT_TRUE(doc.redraw_flags & kRedrawArcsChanged);
    doc.GenerateDefaultTree(false);
    EXPECT_FALSE(doc.redraw_flags & kRedrawArcsChanged);
    // The chain is read again after generating, since pointers from before a rebuild may no longer
    // belong to the tree.
    auto t = chain(doc);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0]->model_node, c);
    EXPECT_EQ(t[1]->model_node, d);
    // An edit ends default mode: regenerating keeps the tree.
    doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    // A position the layout would not produce serves as a marker: a rebuild would overwrite it.
    t[0]->x = 12345;
    doc.GenerateDefaultTree(false);
    EXPECT_EQ(chain(doc).front()->x, 12345);
}

TEST(DefaultTree, BuildingOnRequestAsksOnceAndNoChangesNothing) {
    fixture::TestHost host;
    std::vector<std::string> asked;
    int answer = IDNO;
    // The callback captures answer by reference, so changing the variable later changes the reply
    // to the next question.
    host.box = [&](const std::string& text, unsigned) {
        asked.push_back(text);
        return answer;
    };
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    doc.GenerateDefaultTree(false);
    doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    TreeNode* before = doc.tree_first;
    doc.Select(kSelTreeNode, before, false);
    // Without the request flag an edited tree is neither questioned nor replaced; the pointer
    // check after the refused request covers this call too.
    doc.BuildDefaultTree(false, true);
    EXPECT_TRUE(asked.empty());
    doc.BuildDefaultTree(true, true);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "The current decision tree will be replaced with the automatically generated default tree. Continue?");
    EXPECT_EQ(doc.tree_first, before);
    EXPECT_EQ(doc.last_tree_node, before);
    EXPECT_TRUE(doc.doc_flags & kDocTreeEdited);
    answer = IDYES;
    // The earlier No is not remembered: a new request asks again, hence two questions in total.
    doc.BuildDefaultTree(true, true);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(doc.IsDefaultTree());
    // The selection moves to the new tree node of the same model node.
    ASSERT_NE(doc.last_tree_node, nullptr);
    EXPECT_EQ(doc.last_tree_node, d->first_tree_node);
}

TEST(DefaultTree, SnappingOnlyOutsideLoading) {
    for (bool loading : {true, false}) {
        CDrawDoc doc;
        metrics(doc, 10, 40, 10);
        doc.tree_vis_flags = 0x2;
        // The grid step is tree_unit * tree_grid_size = 7 * 3 = 21, the divisor used for the
        // remainder below.
        doc.tree_unit = 7;
        doc.tree_grid_size = 3;
        add_node(doc, kDecisionNode, "D", {"a", "b"});
        doc.GenerateDefaultTree(loading);
        const double x = doc.tree_first->x;
        const double remainder = std::fmod(std::fabs(x), 21.0);
        EXPECT_EQ(remainder != 0.0, loading) << x;
        // Moving nodes onto the grid does not count as an edit, so the tree stays in default mode.
        EXPECT_TRUE(doc.IsDefaultTree());
    }
}

// ---- the tree part of a change of states

struct StatesTree {
    CDrawDoc doc;
    ModelNode* d;
    TreeNode* root;
    // The tree is linked by hand instead of generated, so a test can choose how the states are
    // divided among the children.
    StatesTree() {
        d = add_node(doc, kDecisionNode, "D", {"a", "b"});
        doc.tree_y_spacing = 30;
        root = doc.NewTreeNode(kTreeHead | kTreeTextBranches, 0);
        root->model_node = d;
        doc.AppendTreeNode(root);
    }
    // Appends a child endpoint under the root with the given entries. The child must be joined to
    // both the sibling chain and the document's own node list, and calls must come in display
    // order.
    TreeNode* kid(std::vector<std::int16_t> b) {
        TreeNode* t = doc.NewTreeNode(0, static_cast<int>(b.size()));
        for (std::size_t i = 0; i < b.size(); ++i) t->branches[i] = b[i];
        t->tree_kind = 3;
        t->parent = root;
        TreeNode* last = root->first_child;
        while (last && last->next_sibling) last = last->next_sibling;
        t->prev_sibling = last;
        (last ? last->next_sibling : root->first_child) = t;
        doc.AppendTreeNode(t);
        return t;
    }
};

TEST(NodeStatesTree, AddedStatesGetEndpointsBelowTheLastChild) {
    StatesTree s;
    TreeNode* a = s.kid({0});
    TreeNode* b = s.kid({~1});
    b->flags |= kTreeBranchBlock;
    // Only the last child needs a position, because the new endpoints are placed from it.
    b->ix = 300, b->iy = -100, b->x = 300, b->y = -100, b->branch_ix = 100, b->branch_x = 100;
    s.doc.SetNodeStates(s.d, {"a", "x", "b", "y"}, 1);
    EXPECT_EQ(branches_of(a), (std::vector<int>{0}));
    // Inserting x moves b from state 1 to state 2. The closed entry ~1 also comes back open, as 2,
    // and its block flag goes.
    EXPECT_EQ(branches_of(b), (std::vector<int>{2}));
    EXPECT_FALSE(b->flags & kTreeBranchBlock);
    TreeNode* x = b->next_sibling;
    ASSERT_NE(x, nullptr);
    TreeNode* y = x->next_sibling;
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->next_sibling, nullptr);
    EXPECT_EQ(branches_of(x), (std::vector<int>{1}));
    EXPECT_EQ(branches_of(y), (std::vector<int>{3}));
    EXPECT_EQ(x->tree_kind, 3);
    EXPECT_EQ(x->parent, s.root);
    // New endpoints go down two rows of 30 at a time: -100 - 60 = -160, then -220. They take their
    // column and branch start from the last child.
    EXPECT_EQ(x->iy, -160);
    EXPECT_EQ(y->iy, -220);
    EXPECT_EQ(y->ix, 300);
    EXPECT_EQ(y->branch_ix, 100);
    EXPECT_EQ(s.doc.tree_last, y);
}

TEST(NodeStatesTree, SingleChildTakesEveryStateAndRemovedStatesAreTrimmed) {
    StatesTree s;
    TreeNode* only = s.kid({0, 1});
    only->flags |= kTreeBranchControl;
    s.doc.SetNodeStates(s.d, {"a", "x", "b"}, 1);
    // A lone child is widened to carry the new state instead of gaining a sibling, and its control
    // is dropped.
    EXPECT_EQ(branches_of(only), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(only->flags & kTreeBranchControl);
    // Removing x: the entry goes and b moves down to 1.
    s.doc.SetNodeStates(s.d, {"a", "b"}, 0);
    EXPECT_EQ(branches_of(only), (std::vector<int>{0, 1}));

    StatesTree t;
    TreeNode* a = t.kid({0});
    TreeNode* x = t.kid({1});
    TreeNode* b = t.kid({2});
    // Sets three names on the node directly to match the three children already linked. Going
    // through SetNodeStates here would alter the tree before the removal under test.
    t.d->SetStateNames({"a", "x", "b"}, t.doc.pool);
    t.doc.SetNodeStates(t.d, {"a", "b"}, 0);
    EXPECT_EQ(a->next_sibling, b);
    EXPECT_EQ(branches_of(b), (std::vector<int>{1}));
    // The child for x loses its only entry and leaves the tree. It is looked for by address and
    // never read, since the removal may have released it.
    bool x_listed = false;
    for (TreeNode* n = t.doc.tree_first; n; n = n->next) x_listed |= n == x;
    EXPECT_FALSE(x_listed);
}

}  // namespace
}  // namespace jov
