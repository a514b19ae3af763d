// The data tree of the node data page: a tree of the node's conditioning events in the order
// they are shown, one level per event and one branch per state, whose endpoints are the cells
// of the node's data in display order. It lives in a drawing record of its own (kind flag
// kDataTree) and is laid out in columns and rows like a policy tree; the tree drawing labels
// its endpoints with the cells' texts and highlights the current one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

// One displayed dimension: the event it stands for and its number of states.
struct DataTreeDim {
    ModelNode* node = nullptr;
    int state_count = 1;
};

// What the endpoints show: the cell texts of table 0 and (when the page shows two tables)
// table 1, both in display order, and how the page edits them.
struct DataTreeCells {
    std::vector<std::string> slot0, slot1;
    bool has_slot1 = false;
    int node_kind = 0;           // kind of the edited node
    bool values_only = false;    // table 0 holds values and no probabilities are shown
    int current_cell = 0;        // display index of the current cell
    bool on_probability = true;  // the probability side of the current cell is active
    std::vector<TreeNode*> endpoints;  // display order
    // Parses a database link form into its shown text; false when it is none.
    std::function<bool(const std::string&, std::string&)> database_link;

    // The display index of an endpoint, or -1.
    int CellOf(const TreeNode* endpoint) const;
};

// Builds the tree of the dimensions in the empty drawing record (which becomes a data tree):
// the root stands for the first dimension (or is the one endpoint when there is none), every
// state of a dimension a child standing for the next dimension, the last level endpoints.
// Returns the endpoints in display order. Raises "Insufficient memory." when the record's
// pool runs out (the nodes built so far stay in the record).
std::vector<TreeNode*> build_data_tree(CDrawDoc& graphic, const std::vector<DataTreeDim>& dims);

// Places the tree in columns (one per level) and rows (one per endpoint) and computes every
// node's box and branch area.
void lay_out_data_tree(CDrawDoc& graphic);

// The endpoint a click at the logical point picks, with the side it picks: the probability
// side when the point lies at least as near the left edge of the endpoint's branch area as its
// right edge. Null when the point holds no endpoint.
TreeNode* data_tree_endpoint_at(CDrawDoc& graphic, std::int32_t x, std::int32_t y, bool& on_probability);

}  // namespace jov
