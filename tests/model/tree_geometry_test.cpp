// Tree geometry: boxes and branch areas worked by hand, hit tests against a plain scan of
// the rectangles, the policy-tree layout against positions worked from its rules.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

using fixture::add_node;

// Checks the geometry of decision trees: node boxes, branch areas, fans, label widths, layout
// positions, hit tests and line trimming. The helpers set the spacings and link nodes by hand, so
// the expected numbers follow from a few inputs. Spacings go in before any measuring or layout
// call, because sizes derive from them. Policy and data trees go through LayoutTreeColumns first
// and then ComputeTreeNodeBounds, since the boxes are built around the positions the layout
// writes.
void set_metrics(CDrawDoc& doc, int u, int r, int gap) {
    doc.tree_x_spacing = u;
    doc.tree_y_spacing = r;
    doc.tree_label_gap = gap;
    doc.tree_half_width = doc.tree_half_height = (r + gap) / 2;
}

// Without a parent the node becomes a head. Otherwise it goes last among its siblings, so the
// order of calls is the order of the rows. It also joins the document list, whose order decides
// ties in hit tests. The branches get states 0, 1, 2 and so on.
TreeNode* add(CDrawDoc& doc, TreeNode* parent, int branches, std::uint16_t kind = 3) {
    TreeNode* t = doc.NewTreeNode(parent ? 0 : kTreeHead, branches);
    for (int i = 0; i < branches; ++i) t->branches[i] = static_cast<std::int16_t>(i);
    t->tree_kind = kind;
    if (parent) {
        t->parent = parent;
        TreeNode* last = parent->first_child;
        while (last && last->next_sibling) last = last->next_sibling;
        t->prev_sibling = last;
        (last ? last->next_sibling : parent->first_child) = t;
    }
    doc.AppendTreeNode(t);
    return t;
}

TEST(TreeGeometry, BoxAndBranchAreaWorkedByHand) {
    CDrawDoc doc;
    set_metrics(doc, 8, 40, 10);  // half sizes 25
    TreeNode* root = add(doc, nullptr, 0, 0);
    TreeNode* t = add(doc, root, 3);
    t->ix = 1000;
    t->iy = -200;
    t->branch_ix = 700;
    // The return value is the low y edge of the branch area. Each branch adds one y spacing on
    // both sides of the centre, so three branches reach 3 * 40 = 120 from it.
    EXPECT_EQ(doc.SetTreeNodeRect(t), -200 - 120);
    EXPECT_EQ(t->rect.left, 975);
    EXPECT_EQ(t->rect.right, 1025);
    EXPECT_EQ(t->rect.top, -225);
    EXPECT_EQ(t->rect.bottom, -175);
    // The area starts one x spacing, less 2, to the right of branch_ix and ends where the box
    // begins, so the two rectangles meet without overlapping.
    EXPECT_EQ(t->branch_rect.left, 700 + 8 - 2);
    EXPECT_EQ(t->branch_rect.right, 975);
    EXPECT_EQ(t->branch_rect.bottom, -200 + 120);
    // Halved under a parent flagged for it, when the node has no get/pay text.
    root->flags |= kTreeHalfBranch;
    EXPECT_EQ(doc.SetTreeNodeRect(t), -200 - 60);
    t->get_pay = pool_strdup_checked(doc.pool, "5", 1);
    // The text cancels the halving although the parent's flag is still set.
    EXPECT_EQ(doc.SetTreeNodeRect(t), -200 - 120);
    // A branch start right of the box is pulled back to the box.
    t->branch_ix = 2000;
    doc.SetTreeNodeRect(t);
    EXPECT_EQ(t->branch_rect.left, 975);
    // Far out positions are clipped to the drawing's limits.
    t->ix = 1500000;
    doc.SetTreeNodeRect(t);
    EXPECT_EQ(t->rect.right, 1000000);
}

TEST(TreeGeometry, ChildOfAContinuousChanceNodeHasTwoAndAHalfRows) {
    CDrawDoc doc;
    set_metrics(doc, 8, 40, 10);
    ModelNode* c = add_node(doc, kChanceNode, "C", {"x"});
    c->flags |= kNodeContinuous;
    TreeNode* root = add(doc, nullptr, 0, 1);
    root->model_node = c;
    TreeNode* t = add(doc, root, 5);
    // The five branches would give 5 * 40 = 200; under a continuous parent the extent is 2.5 * 40
    // = 100 whatever their number.
    EXPECT_EQ(doc.SetTreeNodeRect(t), -100);
    TreeNode* one = add(doc, nullptr, 1);
    // A head has no parent to change the rule, so one branch gives one spacing of 40.
    EXPECT_EQ(doc.SetTreeNodeRect(one), -40);
}

TEST(TreeGeometry, BoundsUniteBoxNoteAndFans) {
    CDrawDoc doc;
    set_metrics(doc, 8, 40, 10);
    ModelCanvas canvas(10, 30);
    doc.canvas = &canvas;
    TreeNode* root = add(doc, nullptr, 0, 0);
    TreeNode* a = add(doc, root, 2);
    TreeNode* b = add(doc, root, 1);
    a->ix = 300, a->iy = 400;
    b->ix = 300, b->iy = -500;
    TextBlock* note = new_text_block(doc.pool, 6);
    std::memcpy(note->text, "abcdef", 6);
    note->x = 0, note->y = 100;
    root->text_block = note;
    doc.ComputeTreeNodeBounds(root);
    EXPECT_TRUE(root->flags & kTreeLaidOut);
    EXPECT_EQ(note->box.left, -30);
    EXPECT_EQ(note->box.right, 30);
    // Each side comes from a different part: the left from the note, six characters of 10 centred
    // on 0, which is wider than the box at -25. The right is the children's ix, not the far edge
    // of their boxes. The top is b's -500 - 40 and the bottom a's 400 + 2 * 40.
    EXPECT_EQ(root->drawn_rect.left, -30);
    EXPECT_EQ(root->drawn_rect.right, 300);
    EXPECT_EQ(root->drawn_rect.top, -540);
    EXPECT_EQ(root->drawn_rect.bottom, 480);
    // A child kept out of the fans and a hidden note leave the box alone.
    a->flags |= kTreeNoFan;
    b->flags |= kTreeNoFan;
    root->flags |= kTreeNoBlock;
    doc.ComputeTreeNodeBounds(root);
    EXPECT_EQ(root->drawn_rect.right, 25);
    EXPECT_EQ(root->drawn_rect.top, -25);
}

TEST(TreeGeometry, LabelWidthTakesTheWidestStateAndAFloor) {
    CDrawDoc doc;
    set_metrics(doc, 8, 40, 10);
    ModelCanvas canvas(10, 30);
    doc.canvas = &canvas;
    ModelNode* m = add_node(doc, kDecisionNode, "D", {"ab", "abcdef", "xyz"});
    TreeNode* t = add(doc, nullptr, 0, 0);
    EXPECT_EQ(doc.MeasureTreeNodeWidth(t, false, nullptr), 0);
    t->model_node = m;
    // The sum is three x spacings (24), the half width of the box (25) and the widest state name,
    // six characters of 10. Passing true adds another three x spacings.
    EXPECT_EQ(doc.MeasureTreeNodeWidth(t, false, nullptr), 24 + 25 + 60);
    EXPECT_EQ(doc.MeasureTreeNodeWidth(t, true, nullptr), 24 + 25 + 60 + 24);
    // A negative entry leaves out the state at that index, here "abcdef", so "xyz" with 30 becomes
    // the widest.
    const int filter[3] = {0, -1, 0};
    EXPECT_EQ(doc.MeasureTreeNodeWidth(t, false, filter), 24 + 25 + 30);
    // The sum would be 300 + 2 + 30 = 332, below four x spacings of 100, so the floor decides.
    set_metrics(doc, 100, 4, 0);  // the floor of four units
    EXPECT_EQ(doc.MeasureTreeNodeWidth(t, false, filter), 400);
}

// Hit tests against a plain scan: among the laid-out nodes whose rectangle holds the point,
// the largest stamp wins and the later node in the list wins ties.
TEST(TreeGeometry, HitTestsAgreeWithAScanOfTheRectangles) {
    CDrawDoc doc;
    set_metrics(doc, 8, 20, 0);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(-200, 200);
    // Only four stamp values for 41 nodes force many equal stamps, so the rule for ties is
    // exercised too.
    std::uniform_int_distribution<int> stamp(0, 3);
    std::vector<TreeNode*> nodes;
    TreeNode* root = add(doc, nullptr, 0, 0);
    nodes.push_back(root);
    for (int i = 0; i < 40; ++i) {
        TreeNode* t = add(doc, nodes[static_cast<std::size_t>(i) / 3], 1 + i % 3);
        nodes.push_back(t);
    }
    for (TreeNode* t : nodes) {
        t->ix = pos(rng);
        t->iy = pos(rng);
        t->branch_ix = t->ix - 60;
        t->stamp = static_cast<std::uint32_t>(stamp(rng));
        doc.ComputeTreeNodeBounds(t);
        // This has to follow ComputeTreeNodeBounds, which sets the flag. The node keeps valid
        // rectangles, so a hit test that ignored the flag would disagree with the scan.
        if (stamp(rng) == 0) t->flags &= ~kTreeLaidOut;
    }
    auto scan = [&](bool branch, int x, int y) {
        TreeNode* best = nullptr;
        for (TreeNode* t = doc.tree_first; t; t = t->next) {
            if (!(t->flags & kTreeLaidOut)) continue;
            const Rect& r = branch ? t->branch_rect : t->rect;
            // Left and top belong to the rectangle, right and bottom do not, so a point on a
            // shared edge falls in just one of two adjoining rectangles.
            if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) continue;
            if (!best || t->stamp >= best->stamp) best = t;
        }
        return best;
    };
    // The step of 7 is smaller than the 20 by 20 boxes, so every box gets sampled.
    for (int y = -240; y <= 240; y += 7)
        for (int x = -280; x <= 240; x += 7) {
            EXPECT_EQ(doc.HitTestTreeNodes(doc.tree_first, x, y, false, false), scan(false, x, y)) << x << "," << y;
            EXPECT_EQ(doc.HitTestTreeBranches(doc.tree_first, x, y), scan(true, x, y)) << x << "," << y;
            // Boxes come before branch areas: a box under the point wins even over a branch area
            // with a larger stamp.
            TreeNode* either = scan(false, x, y);
            if (!either) either = scan(true, x, y);
            EXPECT_EQ(doc.HitTestTreeNodes(doc.tree_first, x, y, true, false), either);
        }
}

TEST(TreeGeometry, OverlappingBoxesGoToTheLargestStampThenTheLaterNode) {
    CDrawDoc doc;
    set_metrics(doc, 8, 40, 10);
    TreeNode* a = add(doc, nullptr, 0, 3);
    TreeNode* b = add(doc, nullptr, 0, 3);
    for (TreeNode* t : {a, b}) doc.ComputeTreeNodeBounds(t);
    EXPECT_EQ(doc.HitTestTreeNodes(doc.tree_first, 0, 0, false, false), b);
    a->stamp = 5;
    EXPECT_EQ(doc.HitTestTreeNodes(doc.tree_first, 0, 0, false, false), a);
    // The canvas hit test selects what it hits, and a second click in mode 1 unselects it.
    TreeNode* hit = nullptr;
    EXPECT_EQ(doc.HitTestTree(0, 0, 1, false, false, false, &hit, false, false), 1);
    EXPECT_EQ(hit, a);
    EXPECT_TRUE(a->ui_flags & kMarkSelected);
    EXPECT_EQ(doc.HitTestTree(0, 0, 1, false, false, false, &hit, false, false), 0);
    EXPECT_FALSE(a->ui_flags & kMarkSelected);
    EXPECT_EQ(doc.HitTestTree(500, 500, 1, false, false, false, &hit, false, false), 0);
    // Making current without an entry reports it.
    EXPECT_EQ(doc.HitTestTree(0, 0, 0, false, false, false, &hit, false, true), 2);
}

// The policy layout worked by hand: u 10, r' 20 (y spacing 16 + gap 4), scale 1, spacing 1.
TEST(TreeGeometry, PolicyLayoutPlacesLeavesInRowsAndParentsMidway) {
    CDrawDoc doc;
    doc.kind_flags = kPolicyTree;
    set_metrics(doc, 10, 16, 4);
    TreeNode* root = add(doc, nullptr, 0, 0);
    TreeNode* c1 = add(doc, root, 1, 1);
    TreeNode* e2 = add(doc, root, 1);
    TreeNode* g1 = add(doc, c1, 1);
    TreeNode* g2 = add(doc, c1, 1);
    doc.LayoutTreeColumns(root);
    // W is one column of 32 units of 10, and A the advance from one level to the next, three units
    // plus a column. Rows run from M towards smaller y, columns from -M towards larger x.
    const double M = 999999, W = 320, A = 30 + W;
    EXPECT_EQ(doc.column_width, 32);
    // Leaves take rows of 2r' from M - 2r'; g2 ends a group of endpoints with a sibling (no
    // gap), e2 too.
    EXPECT_DOUBLE_EQ(g1->y, (M - 40 + 0 + M - 80) * 0.5);
    EXPECT_DOUBLE_EQ(g2->y, (M - 80 + 0 + M - 120) * 0.5);
    EXPECT_DOUBLE_EQ(c1->y, (M - 40 + 0 + M - 120) * 0.5);
    EXPECT_DOUBLE_EQ(e2->y, (M - 120 + 0 + M - 160) * 0.5);
    // A parent sits midway between the outer edges of its leaf rows, not between its children's
    // centres: this gives M - 100, while the mean of c1 at M - 80 and e2 at M - 140 would be M -
    // 110.
    EXPECT_DOUBLE_EQ(root->y, (M - 40 + 0 + M - 160) * 0.5);
    EXPECT_DOUBLE_EQ(root->x, W - M);
    EXPECT_DOUBLE_EQ(c1->x, W - M + A);
    EXPECT_DOUBLE_EQ(g1->x, W - M + 2 * A);
    EXPECT_DOUBLE_EQ(g1->branch_x, W - M + 2 * A - W);
    EXPECT_DOUBLE_EQ(doc.tree_bbox.max_x, W - M + 2 * A);
    // The box begins half a column left of the root, but its other sides pass through node
    // centres: g1 at M - 60 and e2 at M - 140.
    EXPECT_DOUBLE_EQ(doc.tree_bbox.min_x, W / 2 - M);
    EXPECT_DOUBLE_EQ(doc.tree_bbox.max_y, M - 60);
    EXPECT_DOUBLE_EQ(doc.tree_bbox.min_y, M - 160 + 20);
    // The layout writes positions only; ComputeTreeNodeBounds must follow before the node can be
    // hit.
    EXPECT_FALSE(root->flags & kTreeLaidOut);
}

TEST(TreeGeometry, OnlyChildLeafLeavesAGapBelowIt) {
    CDrawDoc doc;
    doc.kind_flags = kPolicyTree;
    set_metrics(doc, 10, 16, 4);
    TreeNode* root = add(doc, nullptr, 0, 0);
    TreeNode* c = add(doc, root, 1, 1);
    TreeNode* only = add(doc, c, 1);
    TreeNode* e = add(doc, root, 1);
    doc.LayoutTreeColumns(root);
    const double M = 999999;
    // The only child drops a row and a gap: g = -r'.
    EXPECT_DOUBLE_EQ(only->y, (M - 40 - 20 + M - 80 - 20) * 0.5);
    EXPECT_DOUBLE_EQ(c->y, (M - 40 - 20 + M - 80 - 20) * 0.5);
    // The shift carries on to later rows: e starts at M - 100, where the shifted row ends, and not
    // at M - 80.
    EXPECT_DOUBLE_EQ(e->y, (M - 100 + M - 140) * 0.5);
}

TEST(TreeGeometry, ColumnScaleFromTheValueColumns) {
    struct Case {
        int columns;
        int decimals;
        double largest;
        double scale;
        int width;
    };
    // k = (n (d + ceil(log10 v) + 2) + 25) / 32, kept between 1 and 10, rounded up to 0.01.
    for (const Case& c : {Case{2, 2, 1234, 1.29, 41}, Case{2, 0, 5, 1.0, 32}, Case{40, 8, 1e9, 10.0, 320}}) {
        CDrawDoc doc;
        doc.kind_flags = kPolicyTree;
        set_metrics(doc, 10, 16, 4);
        doc.shown_value_columns = c.columns;
        doc.value_decimals = c.decimals;
        doc.largest_value = c.largest;
        // The scale and column width come from the document's value settings alone, so no tree is
        // needed.
        doc.LayoutTreeColumns(nullptr);
        EXPECT_NEAR(doc.scale_a, c.scale, 1e-9) << c.columns;
        EXPECT_EQ(doc.column_width, c.width) << c.columns;
    }
}

TEST(TreeGeometry, PolicyTreeSearchFindsNothingLeftOfANodeRightEdge) {
    CDrawDoc doc;
    doc.kind_flags = kPolicyTree;
    set_metrics(doc, 10, 16, 4);
    TreeNode* root = add(doc, nullptr, 0, 0);
    TreeNode* a = add(doc, root, 1);
    TreeNode* b = add(doc, root, 1);
    // The rows put a at M - 60, the root at M - 80 and b at M - 100. With a half height of 10 the
    // root's box does not reach a's row, which the miss below relies on.
    doc.LayoutTreeColumns(root);
    for (TreeNode* t : {root, a, b}) doc.ComputeTreeNodeBounds(t);
    EXPECT_EQ(root->FindNodeAt(a->ix, a->iy, 3.4e38, -3.4e38), a);
    EXPECT_EQ(root->FindNodeAt(b->ix, b->iy, 3.4e38, -3.4e38), b);
    // Left of the root's right edge, outside its box: nothing.
    EXPECT_EQ(root->FindNodeAt(root->rect.left, a->iy, 3.4e38, -3.4e38), nullptr);
    TreeNode* hit = nullptr;
    EXPECT_EQ(doc.HitTestTree(b->ix, b->iy, 1, false, false, false, &hit, false, false), 1);
    EXPECT_EQ(hit, b);
}

TEST(TreeGeometry, DataTreeHitsOnlyEndpointsAndTellsWhichSide) {
    CDrawDoc doc;
    doc.kind_flags = kDataTree;
    set_metrics(doc, 10, 16, 4);
    TreeNode* root = add(doc, nullptr, 0, 0);
    TreeNode* a = add(doc, root, 1);
    TreeNode* b = add(doc, root, 1);
    doc.LayoutTreeColumns(root);
    for (TreeNode* t : {root, a, b}) doc.ComputeTreeNodeBounds(t);
    // Endpoints follow their parent by the column advance 3u + 32u.
    EXPECT_DOUBLE_EQ(a->x - root->x, 30 + 320);
    TreeNode* hit = nullptr;
    // The point is the centre of the root's box, yet it counts as a miss because the root is not
    // an endpoint.
    EXPECT_EQ(doc.HitTestTree(root->ix, root->iy, 1, false, false, false, &hit, false, false), 0);
    const Rect& area = b->branch_rect;
    // The offsets of 1 keep both probes inside the area. Its left end sets data_on_probability to
    // 1 and its right end to 0.
    EXPECT_EQ(doc.HitTestTree(area.left + 1, b->iy, 1, false, false, false, &hit, false, false), 1);
    EXPECT_EQ(hit, b);
    EXPECT_EQ(doc.data_on_probability, 1);
    // A second hit on the same node in mode 1 still returns 1 here, where the overlapping boxes
    // above were unselected by it.
    EXPECT_EQ(doc.HitTestTree(area.right - 1, b->iy, 1, false, false, false, &hit, false, false), 1);
    EXPECT_EQ(doc.data_on_probability, 0);
}

TEST(TreeGeometry, LinesAreTrimmedToTheBoxEdge) {
    double ex = 100, ey = 50;
    // The box is centred on the end point with half sizes of 20. The line is flat, so it meets a
    // vertical side: x loses 20 of 100, and y shrinks by the same factor of 0.8.
    trim_line_to_box(0, 0, ex, ey, 20, 20);
    EXPECT_DOUBLE_EQ(ex, 80);
    EXPECT_DOUBLE_EQ(ey, 40);
    ex = 10, ey = 100;
    // A steep line meets a horizontal side instead: y loses 20 of 100 and x follows from 10 to 8.
    trim_line_to_box(0, 0, ex, ey, 20, 20);
    EXPECT_DOUBLE_EQ(ex, 8);
    EXPECT_DOUBLE_EQ(ey, 80);
}

}  // namespace
}  // namespace jov
