#include "views/tree_drag.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/canvas.h"
#include "core/errors.h"
#include "model/drawing_undo.h"

namespace jov {

namespace {

// TreeNode.ui_flags: moved by this drag.
constexpr std::uint32_t kMoved = kMarkVisited;
// CDrawDoc.edit_flags: the tree move takes the start of the moved node's branch along, the bit
// CDrawDoc::MoveTreeNode reads.
constexpr std::uint32_t kEditStretch = 0x100;
// CDrawDoc.edit_flags: the move detaches the moved nodes, and the drag's drop would perform a
// subtree (the reorder bit is CanAttachTreeNode's kEditAttachAllowed).
constexpr std::uint32_t kEditDetach = 0x200;
constexpr std::uint32_t kEditPerform = 0x400;
constexpr std::uint32_t kEditDropBits = kEditDetach | kEditPerform | kEditAttachAllowed;
// A drag detaches only farther right than this many characters of the tree's font.
constexpr double kDetachCharacters = 10.5;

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

bool contains(const Rect& r, std::int32_t x, std::int32_t y) {
    return x >= std::min(r.left, r.right) && x <= std::max(r.left, r.right) && y >= std::min(r.top, r.bottom) &&
           y <= std::max(r.top, r.bottom);
}

bool free_tree_block(const TextBlock* b) { return (b->flags & kBlockOnTree) && !(b->flags & kBlockAttached); }

// The tree node a name block belongs to.
TreeNode* owner_of(const TextBlock* b) {
    return (b->flags & kBlockAttached) ? static_cast<TreeNode*>(b->prev) : nullptr;
}

std::vector<TextBlock*> selected_tree_blocks(const CDrawDoc& doc) {
    std::vector<TextBlock*> blocks;
    for (SelectionEntry* e = doc.sel_first; e; e = e->next) {
        if (e->kind != kSelTextBlock) continue;
        auto* b = static_cast<TextBlock*>(e->item);
        if (b->flags & (kBlockOnTree | kBlockAttached)) blocks.push_back(b);
    }
    return blocks;
}

bool alive(const CDrawDoc& doc, const TreeNode* t) {
    for (const TreeNode* s = doc.tree_first; s; s = s->next)
        if (s == t) return true;
    return false;
}

}  // namespace

std::string tree_move_caption(const CDrawDoc& doc, bool detach) {
    const char* verb = detach ? "Detach Node" : "Move Node";
    return std::string(verb) + (selected_tree_nodes(doc).size() >= 2 ? "s" : "");
}

std::string perform_subtree_caption(const CDrawDoc& doc) {
    int ends = 0;
    for (const SelectionEntry* e = doc.sel_first; e; e = e->next)
        if (e->kind == kSelTreeNode && static_cast<const TreeNode*>(e->item)->tree_kind == kTreeEndpoint) ++ends;
    return ends >= 2 ? "Perform Subtrees" : "Perform Subtree";
}

bool move_selected_tree_nodes(CDrawDoc& doc, double dx, double dy, const TextBlock* grabbed_block, bool stretch,
                              bool detach) {
    const std::vector<TextBlock*> blocks = selected_tree_blocks(doc);
    if ((selected_tree_nodes(doc).empty() && blocks.empty()) || (dx == 0 && dy == 0)) return false;
    save_drawing_undo(doc, tree_move_caption(doc, detach));
    int moved = 0;
    // The text blocks first, each from where it stands now: a name block whose node moves
    // afterwards is not among them (it goes with its node).
    const bool grabbed_is_block = grabbed_block != nullptr;
    for (TextBlock* b : blocks) {
        const TreeNode* owner = owner_of(b);
        if (owner && !grabbed_is_block) continue;
        if (owner && doc.FindSelected(kSelTreeNode, const_cast<TreeNode*>(owner))) continue;
        place_tree_text_block(doc, b, b->cx + dx, b->cy + dy);
        ++moved;
    }
    doc.ClearTreeFlags(kMoved);
    // A stretched node takes the start of its branch along.
    const std::uint32_t edit_before = doc.edit_flags;
    if (stretch) doc.edit_flags |= kEditStretch;
    if (detach) doc.edit_flags |= kEditDetach;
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
    // Selected nodes the move left in place (below a moved one) are detached where they are.
    if (detach) doc.DetachTreeNode(true, false, false);
    doc.edit_flags = (doc.edit_flags & ~(kEditStretch | kEditDetach)) | (edit_before & (kEditStretch | kEditDetach));
    if (moved == 0) {
        cancel_drawing_undo(doc);
        return false;
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    doc.Canvas().invalidate_tree_canvas();
    return true;
}

TreeDrop decide_tree_drop(CDrawDoc& doc, TreeNode* dragged, double x, double y, double dx, double dy,
                          bool shift_and_ctrl) {
    doc.edit_flags &= ~kEditDropBits;
    if (!dragged) return TreeDrop::Move;
    TreeNode* target = doc.HitTestTreeNodes(doc.tree_first, static_cast<std::int32_t>(std::floor(x)),
                                            static_cast<std::int32_t>(std::floor(y)), false, true);
    if (doc.CanAttachTreeNode(dragged, target)) return TreeDrop::Reorder;
    if (doc.CanDropTreeNode(target, dragged, shift_and_ctrl)) {
        doc.edit_flags |= kEditPerform;
        return TreeDrop::Perform;
    }
    const double character = std::max(1, doc.Canvas().average_char_width(doc.tree_base_font));
    const double half_height = std::abs(dragged->rect.bottom - dragged->rect.top) / 2.0;
    if ((dragged->flags & kTreeHead) || dragged->tree_kind == kTreeEndpoint || dragged->perform ||
        dx <= kDetachCharacters * character || std::abs(dy) <= half_height)
        return TreeDrop::Move;
    doc.edit_flags |= kEditDetach;
    return TreeDrop::Detach;
}

bool drop_tree_node(CDrawDoc& doc, TreeNode* dragged, TreeDrop drop, double x, double y, double dx, double dy) {
    // The drag's bits end with the drag; the undo step keeps none of them.
    doc.edit_flags &= ~kEditDropBits;
    if (drop == TreeDrop::Move || drop == TreeDrop::Detach)
        return move_selected_tree_nodes(doc, dx, dy, nullptr, false, drop == TreeDrop::Detach);
    if (!dragged) return false;
    const bool perform = drop == TreeDrop::Perform;
    save_drawing_undo(doc, perform ? std::string("Perform Subtree") + (doc.CountSelectedItems(false) >= 2 ? "s" : "")
                                   : std::string("Reorder Node"));
    doc.drag_x = x;
    doc.drag_y = y;
    int done = 0;
    try {
        done = perform ? doc.AttachSubtree(dragged, true) : doc.EndTreeDrag(dragged);
    } catch (const JovError&) {
        cancel_drawing_undo(doc);
        throw;
    }
    if (!done) {
        cancel_drawing_undo(doc);
        doc.Canvas().invalidate_tree_canvas();
        return false;
    }
    // The endpoints Perform Subtree went through keep no mark.
    doc.ClearTreeFlags(kMarkVisited);
    doc.Canvas().invalidate_tree_canvas();
    return true;
}

TextBlock* tree_text_block_at(CDrawDoc& doc, std::int32_t x, std::int32_t y) {
    for (TreeNode* t = doc.tree_first; t; t = t->next) {
        TextBlock* b = t->text_block;
        if (!b || (t->flags & kTreeNoBlock)) continue;
        measure_text_block(doc.Canvas(), *b);
        if (contains(b->box, x, y)) return b;
    }
    TextBlock* best = nullptr;
    for (TextBlock* b = doc.block_first; b; b = b->next) {
        if (!free_tree_block(b)) continue;
        measure_text_block(doc.Canvas(), *b);
        if (contains(b->box, x, y) && (!best || b->drawn_at >= best->drawn_at)) best = b;
    }
    return best;
}

void place_tree_text_block(CDrawDoc& doc, TextBlock* block, double x, double y) {
    doc.Canvas().invalidate_text_block(block);
    const double g = doc.tree_grid_size * doc.tree_unit;
    if ((doc.tree_vis_flags & 0x2) && g > 0) {
        x = g * std::floor((x + g / 2) / g);
        y = g * std::floor((y + g / 2) / g);
    }
    block->cx = x;
    block->cy = y;
    block->x = static_cast<std::int32_t>(std::lround(x));
    block->y = static_cast<std::int32_t>(std::lround(y));
    measure_text_block(doc.Canvas(), *block);
    if (TreeNode* owner = owner_of(block)) owner->flags &= ~kTreeLaidOut;
    doc.Canvas().invalidate_text_block(block);
}

TextBlock* add_tree_text_block(CDrawDoc& doc, const std::string& text, double x, double y) {
    save_drawing_undo(doc, "Add Text");
    doc.ClearSelection();
    TextBlock* block = doc.AddTextBlock(text);
    block->flags = kBlockOnTree;
    block->font = doc.tree_base_font;
    block->nominal_font = doc.tree_base_font;
    place_tree_text_block(doc, block, x, y);
    doc.Select(kSelTextBlock, block, true);
    doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 1);
    return block;
}

bool delete_selected_tree_items(CDrawDoc& doc) {
    std::vector<TreeNode*> nodes = selected_tree_nodes(doc);
    std::vector<TextBlock*> blocks;
    std::vector<TreeNode*> branches;
    // A name block whose node is deleted goes, or stays, with its node.
    for (TextBlock* blk : selected_tree_blocks(doc)) {
        const TreeNode* owner = owner_of(blk);
        if (!owner || !doc.FindSelected(kSelTreeNode, const_cast<TreeNode*>(owner))) blocks.push_back(blk);
    }
    for (SelectionEntry* e = doc.sel_first; e; e = e->next)
        if (e->kind == kSelTreeBranch) branches.push_back(static_cast<TreeNode*>(e->item));
    if (nodes.empty() && blocks.empty() && branches.empty()) return false;
    // Selected branches lose their get/pay expressions, under the step of the other items when
    // there are any.
    const char* caption = !nodes.empty() || !blocks.empty()
                              ? ((doc.edit_flags & kEditMultiSelect) ? "Delete Items"
                                 : !nodes.empty()                    ? "Delete Tree Node"
                                                                     : "Delete Text")
                              : (branches.size() < 2 ? "Delete Get/Pay" : "Delete Get/Pays");
    save_drawing_undo(doc, caption);
    int removed = 0;
    for (TreeNode* t : nodes) {
        // A node may have gone with a tree removed before it.
        if (!alive(doc, t)) continue;
        doc.RemoveTreeNode(t, false, false);
        ++removed;
    }
    for (TextBlock* b : blocks) {
        // A block that went with a removed tree is no longer selected: it is not touched.
        if (!doc.FindSelected(kSelTextBlock, b)) continue;
        // The name block of a remaining node is hidden, a free block deleted.
        if (b->flags & kBlockAttached) {
            TreeNode* owner = owner_of(b);
            if (!owner || !alive(doc, owner) || owner->text_block != b || (owner->flags & kTreeNoBlock)) continue;
            doc.Unselect(doc.FindSelected(kSelTextBlock, b), true);
            doc.Canvas().invalidate_text_block(b);
            owner->flags |= kTreeNoBlock;
            owner->flags &= ~kTreeLaidOut;
        } else {
            doc.Canvas().invalidate_text_block(b);
            doc.RemoveTextBlock(b);
        }
        ++removed;
    }
    for (TreeNode* b : branches) {
        // A branch that went with a removed subtree is left alone.
        if (!alive(doc, b) || !doc.FindSelected(kSelTreeBranch, b)) continue;
        doc.Canvas().invalidate_tree_node(b, kTreePartBranch);
        if (b->get_pay) {
            pool_free(doc.pool, b->get_pay);
            b->get_pay = nullptr;
        }
        b->flags &= ~kTreeLaidOut;
        ++removed;
    }
    if (removed == 0) {
        cancel_drawing_undo(doc);
        return false;
    }
    doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 1);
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
    // The text blocks by their centre, kept in a list first: selecting may change the list's
    // order of entries, never the blocks.
    std::vector<TextBlock*> blocks;
    for (TextBlock* b = doc.block_first; b; b = b->next)
        if (free_tree_block(b)) blocks.push_back(b);
    for (TextBlock* b : blocks) {
        const bool in = inside(b->cx, b->cy, x0, y0, x1, y1);
        SelectionEntry* on = doc.FindSelected(kSelTextBlock, b);
        if (in == (on != nullptr)) continue;
        if (in)
            doc.Select(kSelTextBlock, b, true);
        else
            doc.Unselect(on, true);
        ++changed;
    }
    return changed;
}

}  // namespace jov
