// The grouping of a tree instance's states and the names of a model's objective functions,
// against groupings and names worked by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "nodedef/instance_grouping.h"

namespace jov {
namespace {

TEST(InstanceGrouping, GroupAndUngroup) {
    StateGrouping g;
    g.group_of.assign(4, 0u);
    EXPECT_FALSE(g.Group({}));
    ASSERT_TRUE(g.Group({3, 1}));
    ASSERT_TRUE(g.Group({0}));
    EXPECT_EQ(g.group_of, (std::vector<unsigned>{2, 1, 0, 1}));
    EXPECT_FALSE(g.AllGrouped());
    ASSERT_TRUE(g.Group({2}));
    EXPECT_TRUE(g.AllGrouped());
    EXPECT_EQ(g.group_count, 3);
    // Ungrouping the only state of group 2 removes the group; group 3 becomes 2.
    g.Ungroup({0});
    EXPECT_EQ(g.group_of, (std::vector<unsigned>{0, 1, 2, 1}));
    EXPECT_EQ(g.group_count, 2);
    EXPECT_FALSE(g.AllGrouped());
    // Ungrouping one state of a group of two keeps the group.
    g.Ungroup({1});
    EXPECT_EQ(g.group_of, (std::vector<unsigned>{0, 0, 2, 1}));
    EXPECT_EQ(g.group_count, 2);
    g.Reset();
    EXPECT_EQ(g.group_of, (std::vector<unsigned>{0, 0, 0, 0}));
    EXPECT_EQ(g.group_count, 0);
}

TEST(InstanceGrouping, FromTheInstanceChildren) {
    CDrawDoc doc;
    // An instance of a three-state node with two children: states 0 and 2 together (the
    // second stored complemented), state 1 alone.
    TreeNode* instance = doc.NewTreeNode(0, 0);
    TreeNode* a = doc.NewTreeNode(0, 2);
    TreeNode* b = doc.NewTreeNode(0, 1);
    a->branches[0] = 0;
    a->branches[1] = -3;
    b->branches[0] = 1;
    instance->first_child = a;
    a->next_sibling = b;
    const StateGrouping g = instance_grouping(*instance, 3);
    EXPECT_EQ(g.group_of, (std::vector<unsigned>{1, 2, 1}));
    EXPECT_EQ(g.group_count, 2);
    EXPECT_EQ(instance_grouping_kind(*instance, 3), kGroupingMixed);
    a->next_sibling = nullptr;
    EXPECT_EQ(instance_grouping_kind(*instance, 3), kGroupingSymmetric);
    EXPECT_EQ(instance_grouping(*instance, 3).group_count, 0);
    TreeNode* c = doc.NewTreeNode(0, 1);
    a->branch_count = 1;
    a->next_sibling = b;
    b->next_sibling = c;
    EXPECT_EQ(instance_grouping_kind(*instance, 3), kGroupingAsymmetric);
}

TEST(InstanceGrouping, ObjectiveNames) {
    CDrawDoc doc;
    doc.objective_text = "{Profit}|Weighted\r\nCost\r\nRisk|";
    EXPECT_EQ(objective_name(doc, 0), "Weighted");
    EXPECT_EQ(objective_name(doc, 1), "Obj Fn 2");
    EXPECT_EQ(objective_name(doc, 2), "Obj Fn 3");
    EXPECT_EQ(objective_name(doc, 3), "");
    EXPECT_EQ(objective_name(doc, -1), "");
}

}  // namespace
}  // namespace jov
