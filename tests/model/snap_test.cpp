// Snapping diagram and tree items to the grid of their canvas.
#include <gtest/gtest.h>

#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

// Checks how positions are rounded to a grid whose step is the grid size times the unit. Each test
// sets both on a bare document, adds items off the grid, runs a snap and compares the coordinates.
// Diagram items go through SnapToGridIfSet and tree nodes with their notes through SnapTreeToGrid;
// the two grids have separate sizes and units.
TEST(SnapToGrid, NodeCentresGoToTheNearestLineWithHalvesGoingUp) {
    CDrawDoc doc;
    doc.infl_grid_size = 3;
    doc.infl_unit = 10;  // step 30
    struct Case {
        double x, y, sx, sy;
    };
    // The results match floor(v / 30 + 0.5) * 30: 45 goes up to 60, but -15 goes to 0 and -45 to
    // -30, because a half moves towards larger values, not away from zero.
    const Case cases[] = {{44, -16, 30, -30}, {45, 15, 60, 30}, {-15, -45, 0, -30}, {-46, 0, -60, 0}};
    std::vector<ModelNode*> nodes;
    for (const Case& c : cases) {
        ModelNode* n = doc.AddNode(kDecisionNode, "N");
        n->cx = c.x;
        n->cy = c.y;
        nodes.push_back(n);
    }
    EXPECT_EQ(doc.SnapToGridIfSet(false, false), 0);  // the grid option is off
    EXPECT_EQ(nodes[0]->cx, 44);
    // Bit 0x2 matters when the first argument is false; the next test passes true and snaps
    // without it.
    doc.infl_vis_flags |= 0x2;
    EXPECT_NE(doc.SnapToGridIfSet(false, false), 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i]->cx, cases[i].sx) << i;
        EXPECT_EQ(nodes[i]->cy, cases[i].sy) << i;
        EXPECT_EQ(nodes[i]->x, static_cast<int>(cases[i].sx));
        EXPECT_EQ(nodes[i]->y, static_cast<int>(cases[i].sy));
    }
}

TEST(SnapToGrid, CollectionsMoveWholeAndOnlyAnchoredLabelsFollow) {
    CDrawDoc doc;
    doc.infl_grid_size = 1;
    doc.infl_unit = 30;
    ModelNode* group = doc.AddNode(kValueNode, "G");
    group->flags |= kNodeCollection;
    group->box = Rect{44, 200, 144, 95};  // left, top, right, bottom
    group->cx = 94, group->cy = 147;
    ModelNode* a = doc.AddNode(kDecisionNode, "A");
    ModelNode* b = doc.AddNode(kDecisionNode, "B");
    b->cx = 44, b->cy = 44;
    ModelArc* anchored = doc.NewArc(kArcValues | kArcCurved, a, b);
    anchored->label_x = 10, anchored->label_y = 10;
    ModelNode* c = doc.AddNode(kDecisionNode, "C");
    c->cx = 44, c->cy = 44;
    ModelArc* loose = doc.NewArc(kArcValues, a, c);
    loose->label_x = 10, loose->label_y = 10;
    doc.SnapToGridIfSet(true, false);
    // Only left and bottom are rounded, 44 to 30 and 95 to 90. Their shifts of -14 and -5 carry
    // the opposite edges and the centre along.
    EXPECT_EQ(group->box.left, 30);
    EXPECT_EQ(group->box.bottom, 90);
    EXPECT_EQ(group->box.right, 130);  // width 100 kept
    EXPECT_EQ(group->box.top, 195);    // height 105 kept
    EXPECT_EQ(group->cx, 80);
    EXPECT_EQ(group->cy, 142);
    EXPECT_EQ(anchored->label_x, -4);  // moved with B by (-14, -14)
    EXPECT_EQ(anchored->label_y, -4);
    EXPECT_EQ(loose->label_x, 10);
}

TEST(SnapToGrid, SiblingsStayAtLeastOneStepApartAndNotesSnapWithTheirNode) {
    CDrawDoc doc;
    doc.tree_grid_size = 3;
    doc.tree_unit = 10;
    TreeNode* root = doc.NewTreeNode(kTreeHead, 0);
    doc.AppendTreeNode(root);
    TreeNode* first = doc.NewTreeNode(0, 1);
    TreeNode* second = doc.NewTreeNode(0, 1);
    for (TreeNode* t : {first, second}) {
        t->parent = root;
        doc.AppendTreeNode(t);
    }
    root->first_child = first;
    first->next_sibling = second;
    second->prev_sibling = first;
    first->y = 301, second->y = 295;  // both would snap to 300
    TextBlock* note = new_text_block(doc.pool, 0);
    note->flags = kBlockOnTree | kBlockAttached;
    note->cx = 14, note->cy = 16;
    second->text_block = note;
    TextBlock* free_block = doc.AddTextBlock("x");
    free_block->flags = kBlockOnTree;
    free_block->cx = 16;
    EXPECT_NE(doc.SnapTreeToGrid(nullptr), 0);
    EXPECT_EQ(first->y, 300);
    // Siblings run from larger to smaller y, so the later one gives way by a full step of 30.
    EXPECT_EQ(second->y, 270);
    EXPECT_EQ(second->iy, 270);
    EXPECT_EQ(note->cx, 0);
    EXPECT_EQ(note->cy, 30);
    EXPECT_EQ(free_block->cx, 30);
    // A zero unit makes the step zero, so there is no grid to round to: the call returns 0 and
    // leaves the nodes alone.
    doc.tree_unit = 0;
    first->y = 301;
    EXPECT_EQ(doc.SnapTreeToGrid(nullptr), 0);
    EXPECT_EQ(first->y, 301);
    EXPECT_NE(doc.SnapToGridIfSet(true, false), 0);
}

}  // namespace
}  // namespace jov
