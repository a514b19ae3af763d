// Moving diagram and tree items onto the grid of their canvas: v becomes g * floor((v + g/2) / g),
// and the integer copies of a position are its value truncated toward zero.
#include <cmath>

#include "model/draw_doc.h"
#include "model/drawing_undo.h"

namespace jov {

namespace {

// The same bit is tested in the diagram's and the tree's visibility flags, so each canvas has its
// own switch.
constexpr std::uint32_t kGridOption = 0x2;
// Starting limit for a run of siblings, high enough that the first one keeps its snapped y.
constexpr double kNoLimit = 3.4028234663852886e38;

// Halves go up: with g = 10, 14 gives 10, 15 gives 20 and -15 gives -10. g must not be 0, so both
// snapping functions return early on a zero grid.
double snap(double v, double g) { return g * std::floor((v + g / 2) / g); }
std::int32_t trunc_int(double v) { return static_cast<std::int32_t>(std::trunc(v)); }

void snap_block(TextBlock* b, double g) {
    b->cx = snap(b->cx, g);
    b->cy = snap(b->cy, g);
    b->x = trunc_int(b->cx);
    b->y = trunc_int(b->cy);
}

}  // namespace

// force snaps both canvases whatever their options say. Returns 0 only when there was nothing to
// do.
int CDrawDoc::SnapToGridIfSet(bool force, bool with_undo) {
    const bool infl = infl_vis_flags & kGridOption, tree = tree_vis_flags & kGridOption;
    if (!force && !infl && !tree) return 0;
    if (force || infl) SnapToGrid(with_undo);
    if (force || tree) SnapTreeToGrid(nullptr);
    return 1;
}

void CDrawDoc::SnapToGrid(bool with_undo) {
    if (with_undo) save_drawing_undo(*this, "Snap to Grid");
    const double g = infl_grid_size * infl_unit;
    if (g == 0) return;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = node_first[k]; n; n = n->next) {
            const double old_x = n->cx, old_y = n->cy;
            // A collection is aligned by the left and bottom edges of its box, and its centre
            // moves by the same amount. With g = 10, a left edge of 23 goes to 20 and cx drops by
            // 3. The right and top edges are shifted first, because they need the old left and
            // bottom.
            if (n->flags & kNodeCollection) {
                const double l = snap(n->box.left, g), b = snap(n->box.bottom, g);
                n->cx += l - n->box.left;
                n->cy += b - n->box.bottom;
                n->box.right += trunc_int(l) - n->box.left;
                n->box.left = trunc_int(l);
                n->box.top += trunc_int(b) - n->box.bottom;
                n->box.bottom = trunc_int(b);
            } else {
                n->cx = snap(n->cx, g);
                n->cy = snap(n->cy, g);
            }
            n->x = trunc_int(n->cx);
            n->y = trunc_int(n->cy);
            // The label point of a curved incoming arc moves by the same distance as the node.
            for (ModelArc* a = n->first_in_arc; a; a = a->in_next)
                if (a->flags & kArcCurved) {
                    a->label_x += n->cx - old_x;
                    a->label_y += n->cy - old_y;
                }
        }
    for (TextBlock* b = block_first; b; b = b->next)
        if (!(b->flags & (kBlockOnTree | kBlockAttached))) snap_block(b, g);
}

// Keeps siblings in descending y after snapping. With g = 10, siblings at 52 and 48 both snap to
// 50; the second is not below the limit, so it goes to 40. limit carries the last y to the next
// sibling.
void CDrawDoc::SnapTreeNodeToGrid(TreeNode* t, double& limit) {
    const double g = tree_grid_size * tree_unit;
    const double x = snap(t->x, g);
    double y = snap(t->y, g);
    if (!(y < limit)) y = limit - g;
    limit = y;
    // A child of a node with perform set is not moved, but its y still lowers the limit and its
    // own children are still visited.
    if (!(t->parent && t->parent->perform)) {
        t->x = x;
        t->y = y;
        t->ix = trunc_int(x);
        t->iy = trunc_int(y);
    }
    if (t->text_block) snap_block(t->text_block, g);
    double child_limit = kNoLimit;
    for (TreeNode* c = t->first_child; c; c = c->next_sibling) SnapTreeNodeToGrid(c, child_limit);
}

// Without a tree_node every tree head is snapped, each with a fresh limit, so separate trees don't
// push one another. Returns 0 for a zero grid or an empty tree.
int CDrawDoc::SnapTreeToGrid(TreeNode* tree_node) {
    const double g = tree_grid_size * tree_unit;
    if (g == 0) return 0;
    TreeNode* start = tree_node ? tree_node : tree_first;
    if (!start) return 0;
    if (tree_node) {
        double limit = kNoLimit;
        SnapTreeNodeToGrid(tree_node, limit);
    } else {
        for (TreeNode* t = tree_first; t; t = t->next)
            if (t->flags & kTreeHead) {
                double limit = kNoLimit;
                SnapTreeNodeToGrid(t, limit);
            }
    }
    for (TextBlock* b = block_first; b; b = b->next)
        if ((b->flags & kBlockOnTree) && !(b->flags & kBlockAttached)) snap_block(b, g);
    // When only a subtree is snapped, the note of the parent above it is aligned too, in y alone.
    if (tree_node && tree_node->parent && tree_node->parent->text_block) {
        TextBlock* note = tree_node->parent->text_block;
        note->cy = snap(note->cy, g);
        note->y = trunc_int(note->cy);
    }
    return 1;
}

}  // namespace jov
