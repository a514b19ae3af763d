// The decision-tree commands that act on the selected tree nodes and branches: the branch
// grouping switch (one shared subtree or one subtree per branch), sticky branch controls,
// controlling the selected branches to a state or removing their controls, and the value
// nodes that Manage Values lists and deletes. Each change is one undo step.
#pragma once

#include <vector>

#include "model/draw_doc.h"

namespace jov {

// Whether the selected tree nodes and the parents of the selected branches agree about
// branching: true when each of them shows either one shared subtree for all its states or one
// subtree per state, the same for all; all_per_state then says which.
bool tree_selection_branching(CDrawDoc& doc, bool& all_per_state);

// Switches the grouping of the selected tree nodes and of the parents of the selected
// branches: a node with one shared subtree gets one per state, any other one shared subtree.
// Undo step "Branch Grouping"; true when the tree changed.
bool toggle_branch_grouping(CDrawDoc& doc);

// Makes the controls of the selected branches' groups sticky (box_checked false) or not
// (box_checked true); branches under controlled nodes are left alone. Undo step "Sticky
// Control"; true when a branch qualified.
bool toggle_sticky_controls(CDrawDoc& doc, bool box_checked);

// The undo caption of a control command: "Uncontrol/unblock Selected" or "Control Selected
// to Low", "... to Nominal", "... to High", "... to Default".
const char* control_caption(int command);

// Removes the controls and blocks of the selected branches' groups (Remove), or controls each
// selected branch's group to its low, nominal, high or default state. One undo step; the tree
// stops being the generated default. False when no branch is selected.
bool control_selected_branches(CDrawDoc& doc, int command);

// The model's value nodes that Manage Values lists, in list order.
std::vector<ModelNode*> managed_values(const CDrawDoc& doc);

// Deletes the value nodes with their arcs, asking nothing. The caller holds the undo step.
void delete_value_nodes(CDrawDoc& doc, const std::vector<ModelNode*>& nodes);

}  // namespace jov
