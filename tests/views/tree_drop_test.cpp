// Dropping diagram nodes into the tree: the get/pay text a dropped value makes, worked by hand
// for one and three attributes; which branch takes the value; and instances put down on an
// endpoint or beside the tree, each one undo step back to the bytes from before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/record_file.h"
#include "tests/views/tree_fixture.h"
#include "views/tree_drop.h"
#include "views/tree_paint.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

using fixture::add_node;

TEST(TreeDrop, GetPayTextAfterADrop) {
    struct Case {
        std::string old_text;
        int attributes;
        std::vector<std::string> refs;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", 1, {"Gain"}, "Gain"},
        {"Cost", 1, {"Gain"}, "Cost+Gain"},
        {"", 3, {"Gain"}, "Gain"},
        // Fewer terms than attributes: the references follow after a comma.
        {"Cost", 3, {"Gain"}, "Cost,Gain"},
        {"Cost", 3, {"G1", "G2"}, "Cost,G1,G2"},
        // Every term present: each gets a plus and one reference while references last.
        {"A,B,C", 3, {"Gain"}, "A+Gain,B,C"},
        {"A,B,C", 3, {"G1", "G2", "G3"}, "A+G1,B+G2,C+G3"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(get_pay_after_drop(k.old_text, k.attributes, k.refs), k.expected) << k.old_text << " " << k.attributes;
}

class TreeDropTest : public ::testing::Test, protected fixture::SmallTree {
protected:
    TreeDropTest() {
        lay_out_tree(doc);
        make_drawing_undo(doc, 8);
    }
    ~TreeDropTest() override { free_drawing_undo(doc); }
    std::vector<unsigned char> Bytes() { return write_model_records(doc, kWorkspaceVersion); }
};

TEST_F(TreeDropTest, ValueGoesOntoTheBranchUnderThePoint) {
    // E's branch area runs from 515 to its box at 780, three rows either side of y 0; C's box
    // is a chance node, no target; D heads the tree and has no branch.
    EXPECT_EQ(find_get_pay_target(doc, 600, 50), end);
    EXPECT_EQ(find_get_pay_target(doc, 800, 0), end);
    EXPECT_EQ(find_get_pay_target(doc, 400, 0), nullptr);
    EXPECT_EQ(find_get_pay_target(doc, 2000, 0), nullptr);
    EXPECT_EQ(find_get_pay_target(doc, 200, 30), chance);
    // Below a node that performs a subtree, no branch takes a value.
    chance->perform = head;
    EXPECT_EQ(find_get_pay_target(doc, 600, 50), nullptr);
    EXPECT_EQ(find_get_pay_target(doc, 800, 0), nullptr);
    chance->perform = nullptr;

    ModelNode* gain = add_node(doc, kValueNode, "Gain", {});
    const std::vector<unsigned char> before = Bytes();
    EXPECT_EQ(drop_value_to_get_pay(doc, gain, 600, 50, true), 1);
    EXPECT_STREQ(end->get_pay, "V+Gain");
    EXPECT_STREQ(chance->get_pay, nullptr);
    undo_drawing(doc, -1);
    EXPECT_EQ(Bytes(), before);
    // Onto the chance node's empty get/pay; outside every branch nothing changes.
    EXPECT_EQ(drop_value_to_get_pay(doc, gain, 200, 30, true), 1);
    EXPECT_STREQ(chance->get_pay, "Gain");
    const std::vector<unsigned char> after = Bytes();
    EXPECT_EQ(drop_value_to_get_pay(doc, gain, 2000, 0, true), 0);
    EXPECT_EQ(Bytes(), after);
}

TEST_F(TreeDropTest, AnArrayValueFillsTheAttributesLeftWithItsElements) {
    // Three attributes; G is a column array of two elements, S a scalar.
    doc.attribute_count = 3;
    ModelNode* g = add_node(doc, kValueNode, "G", {});
    g->dimensions = 1;
    g->columns = 2;
    ModelNode* scalar = add_node(doc, kValueNode, "S", {});
    struct Case {
        const char* old_text;
        ModelNode* value;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // One term of three: the two attributes left take G's first two elements.
        {"Cost", g, "Cost,G[0],G[1]"},
        {"", g, "G[0],G[1]"},
        // Every term present: each term gets a plus and one element while elements last.
        {"A,B,C", g, "A+G[0],B+G[1],C"},
        {"Cost", scalar, "Cost,S"},
        {"A,B,C", scalar, "A+S,B,C"},
    };
    for (const Case& k : cases) {
        end->get_pay = pool_strdup_checked(doc.pool, k.old_text, static_cast<std::uint32_t>(std::strlen(k.old_text)));
        EXPECT_EQ(drop_value_to_get_pay(doc, k.value, 600, 50, false), 1) << k.old_text;
        EXPECT_STREQ(end->get_pay, k.expected) << k.old_text;
    }
    // One attribute: the first element alone after a plus.
    doc.attribute_count = 1;
    end->get_pay = pool_strdup_checked(doc.pool, "Cost", 4);
    EXPECT_EQ(drop_value_to_get_pay(doc, g, 600, 50, false), 1);
    EXPECT_STREQ(end->get_pay, "Cost+G[0]");
}

TEST_F(TreeDropTest, InstancesPutDownOnAnEndpointOrBesideTheTree) {
    ModelNode* e = add_node(doc, kDecisionNode, "E", {"p", "q", "r"});
    ModelNode* f = add_node(doc, kChanceNode, "F", {"s", "t"});
    e->x = 100, e->y = 50;
    f->x = 160, f->y = -30;
    ModelNode* v = add_node(doc, kValueNode, "W", {});
    const std::vector<unsigned char> before = Bytes();
    // On the endpoint: it becomes E's instance with one child carrying all three states.
    TreeNode* at = drop_tree_instances(doc, {e}, 800, 0);
    EXPECT_EQ(at, end);
    EXPECT_EQ(end->model_node, e);
    EXPECT_EQ(end->tree_kind, kDecisionNode);
    ASSERT_NE(end->first_child, nullptr);
    EXPECT_EQ(end->first_child->branch_count, 3);
    EXPECT_EQ(end->first_child->next_sibling, nullptr);
    EXPECT_TRUE(doc.doc_flags & kDocTreeEdited);
    undo_drawing(doc, -1);
    EXPECT_EQ(Bytes(), before);
    // Beside the tree: new trees at the point, the second keeping its place in the diagram
    // relative to the first (60 right, 80 down); the value node gets no instance.
    TreeNode* first = drop_tree_instances(doc, {e, v, f}, 1500, 300);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->model_node, e);
    EXPECT_TRUE(first->flags & kTreeHead);
    EXPECT_EQ(first->ix, 1500);
    EXPECT_EQ(first->iy, 300);
    TreeNode* second = nullptr;
    for (TreeNode* t = doc.tree_first; t; t = t->next)
        if (t->model_node == f) second = t;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->ix, 1560);
    EXPECT_EQ(second->iy, 220);
    EXPECT_EQ(v->first_tree_node, nullptr);
    undo_drawing(doc, -1);
    EXPECT_EQ(Bytes(), before);
    // Nothing that can have an instance: no step at all.
    EXPECT_EQ(drop_tree_instances(doc, {v}, 0, 0), nullptr);
    EXPECT_EQ(Bytes(), before);
}

}  // namespace
}  // namespace jov
