/*
 * Grows a tree depth first from a list of dimensions, lays it out and finds the endpoint under a
 * point. build_data_tree makes the root and add_children recurses one dimension per level,
 * collecting endpoints as they are reached. That order gives each endpoint its cell index, which
 * CellOf recovers by position.
 */
#include "views/data_tree.h"

#include <algorithm>
#include <cstdlib>

#include "core/errors.h"
#include "views/tree_paint.h"

namespace jov {

namespace {

// TreeNode.flags of the data tree's root (head of the tree, no incoming branch list) and of
// every other node (its text block and its children's get/pay texts are not drawn).
constexpr std::uint16_t kDataRootFlags = kTreeHead | kTreeTextBranches;
constexpr std::uint16_t kDataNodeFlags = 0xA00;

TreeNode* new_node(CDrawDoc& g, std::uint16_t flags, int branches) {
    TreeNode* t = g.NewTreeNode(flags, branches);
    if (!t) raise_engine_error(kErrInsufficientMemory);
    t->perform_label = -1;
    g.AppendTreeNode(t);
    return t;
}

void add_children(CDrawDoc& g, TreeNode* parent, const std::vector<DataTreeDim>& dims, std::size_t level,
                  std::vector<TreeNode*>& endpoints) {
    TreeNode* previous = nullptr;
    // A dimension with no states still gets one branch, so the levels below it are built and an
    // endpoint is reached.
    for (int v = 0; v < std::max(1, dims[level].state_count); ++v) {
        TreeNode* t = new_node(g, kDataNodeFlags, 1);
        t->branches[0] = static_cast<std::int16_t>(v);
        t->parent = parent;
        if (previous) {
            previous->next_sibling = t;
            t->prev_sibling = previous;
        } else {
            parent->first_child = t;
        }
        previous = t;
        // A child carries the event of the next level, while its branch number is the state of
        // this one.
        if (level + 1 < dims.size()) {
            t->tree_kind = static_cast<std::uint16_t>(dims[level + 1].node ? dims[level + 1].node->kind : 0);
            t->model_node = dims[level + 1].node;
            // Recursing before the next sibling makes the last dimension vary fastest: with 2 and
            // 3 states, states 1 and 1 give endpoint 1 * 3 + 1 = 4, counting from 0.
            add_children(g, t, dims, level + 1, endpoints);
        } else {
            t->tree_kind = kTreeEndpoint;
            endpoints.push_back(t);
        }
    }
}

}  // namespace

int DataTreeCells::CellOf(const TreeNode* endpoint) const {
    const auto at = std::find(endpoints.begin(), endpoints.end(), endpoint);
    return at == endpoints.end() ? -1 : static_cast<int>(at - endpoints.begin());
}

std::vector<TreeNode*> build_data_tree(CDrawDoc& g, const std::vector<DataTreeDim>& dims) {
    g.kind_flags |= kDataTree;
    std::vector<TreeNode*> endpoints;
    TreeNode* root = new_node(g, kDataRootFlags, 0);
    if (dims.empty()) {
        root->tree_kind = kTreeEndpoint;
        endpoints.push_back(root);
        return endpoints;
    }
    root->tree_kind = static_cast<std::uint16_t>(dims.front().node ? dims.front().node->kind : 0);
    root->model_node = dims.front().node;
    add_children(g, root, dims, 0, endpoints);
    return endpoints;
}

void lay_out_data_tree(CDrawDoc& g) {
    if (g.tree_x_spacing == 0 || g.tree_y_spacing == 0) g.ApplyTreeFontMetrics();
    g.LayoutTreeColumns(g.tree_first);
    lay_out_tree(g);
}

TreeNode* data_tree_endpoint_at(CDrawDoc& g, std::int32_t x, std::int32_t y, bool& on_probability) {
    TreeNode* hit = nullptr;
    // On a miss on_probability keeps the caller's value, so it is meaningful only with a non-null
    // result.
    if (g.HitTestTree(x, y, 0, true, false, true, &hit, false, false) == 0 || !hit) return nullptr;
    on_probability = std::abs(x - hit->branch_rect.left) <= std::abs(x - hit->branch_rect.right);
    return hit;
}

}  // namespace jov
