// What the mouse does with the decision tree's items: the selected tree nodes dragged to a new
// place (a tree's head moves with its tree, a node among its siblings is reordered by where it
// is put down, a head put down on an endpoint continues the tree there) and the tree items
// chosen by a selection rubber band.
#pragma once

#include <string>

#include "model/draw_doc.h"

namespace jov {

// The undo caption of a move: "Move Node", or "Move Nodes" with several items selected.
std::string tree_move_caption(const CDrawDoc& doc);

// Moves the selected tree nodes by (dx, dy) logical units, the grabbed one (the last selected)
// first when it heads a tree; a node below another selected node goes with it, and a node
// inside a performed subtree stays. One undo step; false, with nothing changed, when nothing
// could move.
bool move_selected_tree_nodes(CDrawDoc& doc, double dx, double dy);

// Selects the tree nodes whose centre, and the branches whose branch area's centre, lie inside
// the rectangle (logical units, either corner order), and unselects the others. The number of
// items whose selection changed.
int select_tree_in_band(CDrawDoc& doc, double x0, double y0, double x1, double y1);

}  // namespace jov
