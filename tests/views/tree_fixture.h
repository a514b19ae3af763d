// A small decision tree laid out by hand for the tree drawing's tests: a decision head D at
// the origin, a chance node C at x 400 with two branches from x 100, an endpoint E at x 800 with
// three branches from x 500 and the get/pay "V"; unit 20, row 40, no gap, half sizes 20.
#pragma once

#include <vector>

#include "core/pool.h"
#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov::fixture {

inline TreeNode* tree_node(CDrawDoc& doc, TreeNode* parent, ModelNode* model, int kind, std::uint16_t flags,
                    std::vector<int> branches, std::int32_t x, std::int32_t y, std::int32_t branch_x) {
    TreeNode* t = doc.NewTreeNode(flags, static_cast<int>(branches.size()));
    for (std::size_t i = 0; i < branches.size(); ++i) t->branches[i] = static_cast<std::int16_t>(branches[i]);
    t->tree_kind = static_cast<std::uint16_t>(kind);
    t->model_node = model;
    t->perform_label = -1;
    t->x = t->ix = x;
    t->y = t->iy = y;
    t->branch_x = t->branch_ix = branch_x;
    t->parent = parent;
    if (parent) {
        TreeNode** slot = &parent->first_child;
        TreeNode* prev = nullptr;
        while (*slot) {
            prev = *slot;
            slot = &(*slot)->next_sibling;
        }
        *slot = t;
        t->prev_sibling = prev;
    }
    doc.AppendTreeNode(t);
    return t;
}

inline void small_tree(CDrawDoc& doc, ModelNode*& d, ModelNode*& c, TreeNode*& head, TreeNode*& chance,
                       TreeNode*& end) {
    doc.tree_x_spacing = 20;
    doc.tree_y_spacing = 40;
    doc.tree_label_gap = 0;
    doc.tree_half_width = doc.tree_half_height = 20;
    doc.tree_vis_flags = 0;
    d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    c = add_node(doc, kChanceNode, "C", {"x", "y", "z"});
    head = tree_node(doc, nullptr, d, kDecisionNode, kTreeHead | kTreeTextBranches, {}, 0, 0, 0);
    chance = tree_node(doc, head, c, kChanceNode, 0, {0, 1}, 400, 0, 100);
    end = tree_node(doc, chance, nullptr, kTreeEndpoint, 0, {0, 1, 2}, 800, 0, 500);
    end->get_pay = pool_strdup_checked(doc.pool, "V", 1);
}

// The small tree in a document of its own, for a test fixture to derive from.
struct SmallTree {
    SmallTree() { small_tree(doc, d, c, head, chance, end); }

    TestHost host;
    CDrawDoc doc;
    ModelNode* d = nullptr;
    ModelNode* c = nullptr;
    TreeNode* head = nullptr;
    TreeNode* chance = nullptr;
    TreeNode* end = nullptr;
};

}  // namespace jov::fixture
