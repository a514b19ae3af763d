// Undo captions of the tree: Perform Subtree names one or several performing end nodes; a node
// made from the tree names what the tree gets of it.
#include <gtest/gtest.h>

#include "model/draw_doc.h"
#include "tests/views/tree_fixture.h"
#include "views/diagram_edit.h"
#include "views/tree_drag.h"

namespace jov {
namespace {

TEST(TreeCaptions, PerformSubtreeCountsTheSelectedEndNodes) {
    fixture::SmallTree t;
    TreeNode* other_end = fixture::tree_node(t.doc, t.chance, nullptr, kTreeEndpoint, 0, {2}, 800, 200, 500);
    t.doc.Select(kSelTreeNode, t.chance, false);
    EXPECT_EQ(perform_subtree_caption(t.doc), "Perform Subtree");
    t.doc.Select(kSelTreeNode, t.end, false);
    EXPECT_EQ(perform_subtree_caption(t.doc), "Perform Subtree");
    t.doc.Select(kSelTreeNode, other_end, false);
    EXPECT_EQ(perform_subtree_caption(t.doc), "Perform Subtrees");
}

// A node made from the tree names what the tree gets: a value its get/pay, others an instance.
TEST(TreeCaptions, ANewNodeFromTheTreeNamesWhatTheTreeGets) {
    const std::pair<int, const char*> cases[] = {
        {kToolDecision, "Add Decision and Instance"},
        {kToolDiscreteChance, "Add Discrete Chance and Instance"},
        {kToolContinuousChance, "Add Continuous Chance and Instance"},
        {kToolControlled, "Add Controlled and Instance"},
        {kToolValue, "Add Value and Get/Pay"},
    };
    for (const auto& [tool, caption] : cases) EXPECT_EQ(tree_add_caption(tool), caption);
}

}  // namespace
}  // namespace jov
