// What the mouse does with the decision tree's items: the selected tree nodes and text blocks
// dragged to a new place (a tree's head moves with its tree, a node among its siblings is
// reordered by where it is put down, a head put down on an endpoint continues the tree there, a
// text block goes where it is put down), a dragged node's event reordered before another, a
// subtree performed by the endpoint it is dropped on, a node dragged out into a tree of its own,
// and the tree items chosen by a selection rubber band.
#pragma once

#include <string>

#include "model/draw_doc.h"

namespace jov {

// The undo caption of a move: "Move Node", or "Move Nodes" with several items selected;
// "Detach Node" or "Detach Nodes" for a move that detaches.
std::string tree_move_caption(const CDrawDoc& doc, bool detach = false);
// "Perform Subtree", or "Perform Subtrees" when two or more end nodes are selected to perform it.
std::string perform_subtree_caption(const CDrawDoc& doc);

// Moves the selected tree nodes by (dx, dy) logical units, the grabbed one (the last selected)
// first when it heads a tree; a node below another selected node goes with it, and a node
// inside a performed subtree stays. With stretch the branch into a moved node keeps its length
// and moves with it. With detach each moved node that is no endpoint and performs nothing
// leaves its place (an endpoint in its stead) and heads a new tree where it is put down.
// Selected text blocks of the tree go by the same offset when the grabbed
// item (grabbed_block, null when a tree node was grabbed) is a text block, or when they are free
// blocks; a tree node's name block otherwise moves with its node only. One undo step; false,
// with nothing changed, when nothing could move.
bool move_selected_tree_nodes(CDrawDoc& doc, double dx, double dy, const TextBlock* grabbed_block = nullptr,
                              bool stretch = false, bool detach = false);

// What putting a dragged tree node down does.
enum class TreeDrop {
    Move,     // the selection moves (a node among its siblings, a head with its tree)
    Detach,   // the node leaves its place and heads a new tree there
    Perform,  // the endpoint under the pointer performs the dragged node's subtree
    Reorder,  // the dragged node's event goes just before the event under the pointer
};

// The drop of the dragged tree node at the logical point (x, y), (dx, dy) from where it was
// grabbed: a reorder when the node under the point is one it may be reordered with
// (CanAttachTreeNode), else a perform when that node is an endpoint that may perform the
// dragged subtree (CanDropTreeNode; a head of a tree, or onto a sibling, only with shift_and_ctrl),
// else a detach when the dragged node heads no tree, is no endpoint, performs nothing and was
// drawn more than 10.5 characters to the right and more than half its height up or down, else
// a move. The model's drag bits (edit_flags 0x200, 0x400, 0x8000) are set to match; without a
// dragged node they are only cleared.
TreeDrop decide_tree_drop(CDrawDoc& doc, TreeNode* dragged, double x, double y, double dx, double dy,
                          bool shift_and_ctrl);

// Puts the dragged tree node down at (x, y) as decided, under one undo step ("Reorder Node",
// "Perform Subtree", "Detach Node" or "Move Node", with "s" for several items where it counts).
// False, with nothing changed and no undo step, when the tree refuses the drop.
bool drop_tree_node(CDrawDoc& doc, TreeNode* dragged, TreeDrop drop, double x, double y, double dx, double dy);

// The text block of the tree canvas at the logical point: the shown name block of a tree node
// first, else the free text block of the tree drawn last; null when there is none.
TextBlock* tree_text_block_at(CDrawDoc& doc, std::int32_t x, std::int32_t y);

// Puts the tree text block's centre at (x, y) (on the tree's grid when its snap is on) and
// measures it again.
void place_tree_text_block(CDrawDoc& doc, TextBlock* block, double x, double y);

// A new free text block on the tree, centred at (x, y), in the tree's font; it becomes the
// selection. One undo step "Add Text".
TextBlock* add_tree_text_block(CDrawDoc& doc, const std::string& text, double x, double y);

// Deletes the selected tree items: tree nodes with their subtrees, free text blocks of the tree,
// and hides selected name blocks of tree nodes; selected branches lose their get/pay
// expressions. One undo step; false when nothing was selected.
bool delete_selected_tree_items(CDrawDoc& doc);

// Selects the tree nodes whose centre, the branches whose branch area's centre, and the free
// text blocks of the tree whose centre lie inside the rectangle (logical units, either corner
// order), and unselects the others. The number of items whose selection changed.
int select_tree_in_band(CDrawDoc& doc, double x0, double y0, double x1, double y1);

}  // namespace jov
