#include "views/tree_drag.h"

#include <algorithm>
#include <vector>

#include "model/drawing_undo.h"

namespace jov {

namespace {

// TreeNode.ui_flags: moved by this drag.
constexpr std::uint32_t kMoved = kMarkVisited;

std::vector<TreeNode*> selected_tree_nodes(const CDrawDoc& doc) {
    std::vector<TreeNode*> selected;
    for (SelectionEntry* e = doc.sel_first; e; e = e->next)
        if (e->kind == kSelTreeNode) selected.push_back(static_cast<TreeNode*>(e->item));
    return selected;
}

// Not moved yet, not below another selected node (it goes with that one) and not inside a
// performed subtree.
bool movable(const CDrawDoc& doc, const TreeNode* t) {
    if (t->ui_flags & kMoved) return false;
    for (const TreeNode* s : selected_tree_nodes(doc))
        if (s != t && t->IsInSubtree(s, false)) return false;
    return !t->parent || !t->parent->perform;
}

bool inside(double x, double y, double x0, double y0, double x1, double y1) {
    return x >= std::min(x0, x1) && x <= std::max(x0, x1) && y >= std::min(y0, y1) && y <= std::max(y0, y1);
}

}  // namespace

std::string tree_move_caption(const CDrawDoc& doc) {
    return selected_tree_nodes(doc).size() >= 2 ? "Move Nodes" : "Move Node";
}

bool move_selected_tree_nodes(CDrawDoc& doc, double dx, double dy) {
    if (selected_tree_nodes(doc).empty() || (dx == 0 && dy == 0)) return false;
    save_drawing_undo(doc, tree_move_caption(doc));
    doc.ClearTreeFlags(kMoved);
    int moved = 0;
    auto move = [&](TreeNode* t) {
        doc.drag_x = t->x + dx;
        doc.drag_y = t->y + dy;
        t->ui_flags |= kMoved;
        doc.MoveTreeNode(t, 1, true);
        ++moved;
    };
    TreeNode* grabbed = doc.last_tree_node;
    if (grabbed && (grabbed->flags & kTreeHead) && doc.FindSelected(kSelTreeNode, grabbed) &&
        movable(doc, grabbed))
        move(grabbed);
    // A move may replace a node by another standing in its place: walk the selection afresh.
    for (bool again = true; again;) {
        again = false;
        for (SelectionEntry* e = doc.sel_first; e; e = e->next) {
            if (e->kind != kSelTreeNode) continue;
            auto* t = static_cast<TreeNode*>(e->item);
            if (!movable(doc, t)) continue;
            move(t);
            again = true;
            break;
        }
    }
    doc.ClearTreeFlags(kMoved);
    if (moved == 0) {
        cancel_drawing_undo(doc);
        return false;
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    doc.Canvas().invalidate_tree_canvas();
    return true;
}

int select_tree_in_band(CDrawDoc& doc, double x0, double y0, double x1, double y1) {
    int changed = 0;
    // Selects the item as kind when its point lies inside, unselects it when outside.
    auto follow = [&](std::int32_t kind, TreeNode* t, double x, double y) {
        const bool in = inside(x, y, x0, y0, x1, y1);
        SelectionEntry* on = doc.FindSelected(kind, t);
        if (in == (on != nullptr)) return;
        if (in)
            doc.Select(kind, t, true);
        else
            doc.Unselect(on, true);
        ++changed;
    };
    for (TreeNode* t = doc.tree_first; t; t = t->next) {
        follow(kSelTreeNode, t, t->x, t->y);
        const Rect& b = t->branch_rect;
        if (t->parent) follow(kSelTreeBranch, t, (b.left + b.right) / 2.0, (b.top + b.bottom) / 2.0);
    }
    return changed;
}

}  // namespace jov
