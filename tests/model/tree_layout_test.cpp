// Tree geometry worked out by hand: branch rows and lines, label rectangles and how labels
// fit on a fixed-width canvas, perform letters in paint order, policy value columns, stepping
// through data-tree leaves, and what policy trees, summaries and the data tree label.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

// u = 8, r = 5, g = 2, half sizes 4; characters 10 wide.
struct Layout {
    // Declared before doc because doc keeps a plain pointer to it: members are destroyed in
    // reverse order, so the canvas outlives the document.
    ModelCanvas canvas{10, 40};
    CDrawDoc doc;
    Layout() {
        doc.canvas = &canvas;
        doc.tree_x_spacing = 8;
        doc.tree_y_spacing = 5;
        doc.tree_label_gap = 2;
        doc.tree_half_width = 4;
        doc.tree_half_height = 4;
    }
    // Adds one node at a hand-picked position. With no parent it becomes a tree head, otherwise
    // the last child of parent. The call order fixes both the sibling order and the document
    // order, and several expected results below depend on it.
    TreeNode* node(TreeNode* parent, int branches, std::int32_t x, std::int32_t y, std::int32_t branch_x) {
        TreeNode* t = doc.NewTreeNodeAt(x, y, branch_x);
        if (branches != 1) {
            // The old list has to go back to the pool before the pointer to it is overwritten.
            pool_free(doc.pool, t->branches);
            // Two bytes per 16-bit entry plus one spare entry, so a node with 0 branches still
            // owns a valid two-byte block.
            t->branches = static_cast<std::int16_t*>(pool_alloc_checked(doc.pool, 2u * static_cast<unsigned>(branches) + 2));
            for (int i = 0; i < branches; ++i) t->branches[i] = static_cast<std::int16_t>(i);
            t->branch_count = static_cast<std::int16_t>(branches);
        }
        if (!parent) {
            t->flags |= kTreeHead;
        } else {
            t->parent = parent;
            // Siblings are appended, not pushed to the front, so parent->first_child stays the
            // child that was made first.
            TreeNode* last = parent->first_child;
            while (last && last->next_sibling) last = last->next_sibling;
            t->prev_sibling = last;
            (last ? last->next_sibling : parent->first_child) = t;
            // The kind is not updated when this node later gets children of its own, so an inner
            // node built here still carries kTreeEndpoint.
            t->tree_kind = kTreeEndpoint;
        }
        // Done last, when the parent and sibling links are already in place.
        doc.AppendTreeNode(t);
        return t;
    }
};

// The expected rows follow from step * (branches - 1) / 2 in whole numbers, then one step down per
// branch. Three branches with step 10 start at 10 * 2 / 2 = 10 and give 10, 0, -10. Two branches
// with step 5 start at 5 / 2 = 2 and give 2, -3, so they are not symmetric about the node.
TEST(TreeLayout, BranchRowsAndLines) {
    struct Case {
        const char* what;
        int branches;
        std::uint32_t parent_flags;
        bool get_pay;
        std::vector<std::int32_t> rows;  // relative to iy
    };
    const std::vector<Case> cases = {
        {"one branch", 1, 0, false, {0}},
        {"three branches, step 2r", 3, 0, false, {10, 0, -10}},
        {"two branches", 2, 0, false, {5, -5}},
        {"compact parent, no get/pay: step r", 3, 0x400, false, {5, 0, -5}},
        {"compact parent, a get/pay shown: step 2r", 3, 0x400, true, {10, 0, -10}},
        {"compact parent, get/pay hidden: step r", 2, 0x400 | 0x800, true, {2, -3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Layout l;
        TreeNode* p = l.node(nullptr, 0, 100, 200, 80);
        // Or-ed in, because node() has already set the head flag and an assignment would lose it.
        p->flags |= k.parent_flags;
        TreeNode* n = l.node(p, k.branches, 300, 150, 200);
        // The get/pay text sits on the node whose branches are drawn, while the flags that make it
        // compact or hide the text sit on its parent.
        if (k.get_pay) n->get_pay = pool_strdup_checked(l.doc.pool, "1", 1);
        const auto lines = l.doc.GetBranchLines(n, false);
        // ASSERT stops here on a wrong count, because the loop below indexes k.rows with the index
        // of the line.
        ASSERT_EQ(lines.size(), k.rows.size());
        // The lines end at the left side of the node, 300 - 4 = 296. With more than one branch
        // they stop another 8 short of it, at 288.
        const std::int32_t x0 = 300 - 4 - (k.branches > 1 ? 8 : 0);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Each line has three points: the parent's position, the branch column at the row's
            // height, and the end beside the node. From the second point on it is horizontal.
            EXPECT_EQ(lines[i].count, 3);
            EXPECT_EQ(lines[i].points[0].x, 100);
            EXPECT_EQ(lines[i].points[0].y, 200);
            EXPECT_EQ(lines[i].points[1].x, 200);
            EXPECT_EQ(lines[i].points[1].y, 150 + k.rows[i]);
            EXPECT_EQ(lines[i].points[2].x, x0);
            EXPECT_EQ(lines[i].points[2].y, 150 + k.rows[i]);
        }
    }
    Layout l;
    // A head has no parent to start from, so its single line has two points and runs from its own
    // branch column, 80, to its left side, 100 - 4 = 96.
    TreeNode* head = l.node(nullptr, 0, 100, 200, 80);
    auto lines = l.doc.GetBranchLines(head, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].count, 2);
    EXPECT_EQ(lines[0].points[0].x, 80);
    EXPECT_EQ(lines[0].points[1].x, 96);
    // A parent without a position: the line runs off the canvas vertically.
    TreeNode* n = l.node(head, 1, 300, 250, 200);
    // The line then begins in the child's branch column, x = 200, and no longer at the parent's x
    // = 100.
    head->flags |= 0x4000;
    lines = l.doc.GetBranchLines(n, false);
    EXPECT_EQ(lines[0].points[0].x, 200);
    EXPECT_EQ(lines[0].points[0].y, -1000000);
    // A node without a position under a placed parent: one vertical line from the parent.
    head->flags &= ~0x4000u;
    // The 0x4000 flag was first cleared on the parent, so only the child lacks a position now. The
    // line stays at the parent's x and ends far off the canvas in the other direction, at
    // +1000000.
    n->flags |= 0x4000;
    lines = l.doc.GetBranchLines(n, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].points[0].x, 100);
    EXPECT_EQ(lines[0].points[1].x, 100);
    EXPECT_EQ(lines[0].points[1].y, 1000000);
    // Its continuous band: h = 1.5 r = 7.5.
    n->flags &= ~0x4000u;
    // Both edges are measured from the parent's y, not from the node's 250: 200 + 7.5 gives 207
    // and 200 - 7.5 gives 192 after the fraction is dropped.
    const auto band = l.doc.GetContinuousBand(n);
    ASSERT_EQ(band.size(), 5u);
    EXPECT_EQ(band[0].x, 296);
    EXPECT_EQ(band[0].y, 207);
    EXPECT_EQ(band[1].x, 200);
    EXPECT_EQ(band[2].x, 100);
    EXPECT_EQ(band[2].y, 200);
    EXPECT_EQ(band[3].y, 192);
}

// Each rectangle is r - g = 3 high. Kinds 0 and 2 lie on the side of the row where y grows, kinds
// 1 and 3 on the other side. For kind 0 the row at 150 gives 150 + g = 152 and 150 + r = 155; for
// kind 1 it gives 150 - r = 145 and 150 - g = 148.
TEST(TreeLayout, LabelRectangles) {
    // q = u >> 2 = 2; left = branch_ix + u - q = 206; right = ix - hw - q = 294 (kind 2: 298).
    struct Case {
        int kind;
        Rect expected;
    };
    const std::vector<Case> cases = {
        {0, {206, 152, 294, 155}},
        {1, {206, 145, 294, 148}},
        {2, {206, 157, 298, 160}},
        {3, {206, 137, 294, 140}},
    };
    Layout l;
    TreeNode* head = l.node(nullptr, 0, 100, 200, 80);
    TreeNode* n = l.node(head, 1, 300, 150, 200);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        Rect r{};
        // The row's y is passed separately from the node, since a node with several branches has
        // several rows. With one branch the row is the node's own y.
        l.doc.GetBranchLabelRect(n, k.kind, 150, r);
        EXPECT_EQ(r.left, k.expected.left);
        EXPECT_EQ(r.top, k.expected.top);
        EXPECT_EQ(r.right, k.expected.right);
        EXPECT_EQ(r.bottom, k.expected.bottom);
    }
}

// The same label, too wide by 10, is fitted in three modes, and each mode has its own way out: ask
// for a relayout, move the node, or cut the text. The 30 comes from 42 less 6 at each end, by the
// same margins as in the rectangles above.
TEST(TreeLayout, LabelsFitOrMoveTheirNode) {
    // ix - branch_ix = 42 makes the label 30 wide; "abc" plus a blank is 40: 10 too wide.
    struct Case {
        const char* what;
        // Both false stands for normal drawing on the screen.
        bool relayout_pass, printing;
        bool draw, trimmed, requested;
        std::int32_t moved;
    };
    const std::vector<Case> cases = {
        {"on screen: a relayout is asked for", false, false, false, false, true, 0},
        {"relayout pass: moved by 10 + u", true, false, false, false, false, 18},
        {"printing: drawn with an ellipsis", false, true, true, true, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Layout l;
        TreeNode* head = l.node(nullptr, 0, 100, 200, 80);
        TreeNode* n = l.node(head, 1, 242, 150, 200);
        // Only in this mode may the fit change the node's position. On the screen it merely sets
        // relayout_requested, and nothing is drawn for the label.
        l.doc.paint.relayout_pass = k.relayout_pass;
        l.doc.paint.printing_active = k.printing;
        const std::string text = "abc";
        const LabelFit fit = l.doc.FitBranchLabel(n, 0, 150, &text, nullptr);
        EXPECT_FALSE(fit.fits);
        EXPECT_EQ(fit.draw, k.draw);
        EXPECT_EQ(fit.trimmed, k.trimmed);
        EXPECT_EQ(l.doc.paint.relayout_requested, k.requested);
        EXPECT_EQ(fit.moved_by, k.moved);
        // In the relayout pass the node goes from 242 to 260; in the other two modes it has to
        // stay where it was.
        EXPECT_EQ(n->ix, 242 + k.moved);
        // The stored width is the one measured before the move, so it is 30 even when the node has
        // just been shifted by 18.
        EXPECT_EQ(n->label_width, 30);
    }
    // A label that fits is drawn as it is.
    Layout l;
    TreeNode* head = l.node(nullptr, 0, 100, 200, 80);
    TreeNode* n = l.node(head, 1, 300, 150, 200);
    const std::string left = "ab", right = "c";
    // "ab   c " is 7 characters, 70; the label is 88 wide.
    const LabelFit fit = l.doc.FitBranchLabel(n, 0, 150, &left, &right);
    EXPECT_TRUE(fit.fits && fit.draw && !fit.split);
    // A kind-0 right text with the mark is split: "abc " is 40 wide, at most 0.8 x 88.
    const std::string marked = "ab|c";
    // The mark itself takes no room: "ab|c" counts as "abc" plus a blank, 40. The limit is 0.8 x
    // 88 = 70.4, so the split is accepted.
    const LabelFit split = l.doc.FitBranchLabel(n, 0, 150, nullptr, &marked);
    EXPECT_TRUE(split.split);
    // Measured from the rectangle's right edge, 294: the right area starts at 246 and the left
    // area ends at 238, which leaves a gap of 8 between them.
    EXPECT_EQ(split.right_area.left, 294 - 40 - 8);
    EXPECT_EQ(split.left_area.right, 294 - 40 - 16);
    // The same marked text on a kind-1 label is not split, so the kind matters as well as the
    // mark.
    EXPECT_FALSE(l.doc.FitBranchLabel(n, 1, 150, nullptr, &marked).split);
    // The middle part is the word after the mark and ends at the comma. The comma stays with the
    // rest, and the ']' further on does not split anything.
    EXPECT_EQ(split_marked_label("Go|on,then]x"), (std::vector<std::string>{"Go", "on", ",then]x"}));
    // Without a mark the whole text comes back as one part, so the result is not empty.
    EXPECT_EQ(split_marked_label("plain"), (std::vector<std::string>{"plain"}));
}

TEST(TreeLayout, PerformLettersFollowThePaint) {
    // Indexes 0 to 25 are small letters and 26 to 51 capitals, checked at both ends of each range.
    // Index 52 has no letter left and gives an empty text.
    EXPECT_EQ(perform_letter(0), "a");
    EXPECT_EQ(perform_letter(25), "z");
    EXPECT_EQ(perform_letter(26), "A");
    EXPECT_EQ(perform_letter(51), "Z");
    EXPECT_EQ(perform_letter(52), "");
    Layout l;
    // Two free trees made first, then the root whose endpoints perform them in the other
    // order.
    TreeNode* h1 = l.node(nullptr, 0, 500, 100, 480);
    TreeNode* h2 = l.node(nullptr, 0, 500, 300, 480);
    TreeNode* root = l.node(nullptr, 0, 100, 200, 80);
    TreeNode* x = l.node(root, 1, 200, 210, 150);
    TreeNode* y = l.node(root, 1, 200, 190, 150);
    // Puts e at the front of the list of nodes that perform h. Each head gets a single performer
    // here, so the order within that list plays no part.
    auto perform = [](TreeNode* e, TreeNode* h) {
        e->perform = h;
        e->perform_next = h->performed_by;
        h->performed_by = e;
    };
    // x is the first child but performs the second head. If the letters followed the order of the
    // endpoints, h2 would get 0 and the checks below would fail.
    perform(x, h2);
    perform(y, h1);
    // This call hands out the letters, so the links made by perform() have to be in place before
    // it.
    l.doc.BeginTreePaint();
    // The document list is walked head by head: h1 first (it heads a tree), then h2, then
    // the root; each performed head takes the next letter when its walk starts.
    EXPECT_EQ(h1->perform_label, 0);
    EXPECT_EQ(h2->perform_label, 1);
    // A performer shows the index of the head it performs: y performs h1 and so shows 0, although
    // x comes before it among the siblings.
    EXPECT_EQ(l.doc.ShownPerformIndex(y, nullptr), 0);
    EXPECT_EQ(l.doc.ShownPerformIndex(x, nullptr), 1);
    // The root neither performs a tree nor is performed, so it has no letter.
    EXPECT_EQ(l.doc.ShownPerformIndex(root, nullptr), -1);
    // The dragged node of a perform drag shows the letter the new pair would get.
    l.doc.edit_flags |= 0x400;
    // Indexes 0 and 1 are taken by h1 and h2, so the next free one is 2. The second argument names
    // the dragged node.
    EXPECT_EQ(l.doc.ShownPerformIndex(root, root), 2);
    l.doc.EndTreePaint();
    // -1 means that no paint is running, so a letter counter cannot carry over into the next one.
    EXPECT_EQ(l.doc.paint.next_perform_label, -1);
    l.doc.doc_flags |= 0x20;
    // y still performs h1 at this point; the links have not been touched.
    EXPECT_EQ(l.doc.ShownPerformIndex(y, nullptr), -1);
}

// A column counts as shown when its word contains bit 0x20. The words 0x20, 0, 0x21 therefore give
// 2: the extra low bit in the last one does no harm, and 0 is skipped.
TEST(TreeLayout, ShownValueColumns) {
    struct Case {
        const char* what;
        // With kind 0 the result is 0 even though all three words ask for a column, so the kind is
        // decisive before the words are.
        std::uint32_t kind;
        int attributes, objectives;
        bool objective_data;
        std::vector<std::uint32_t> words;
        int expected;
    };
    const std::vector<Case> cases = {
        {"not a policy tree", 0, 3, 0, false, {0x20, 0x20, 0x20}, 0},
        {"one attribute: one column whatever the words", 1, 1, 0, false, {0}, 1},
        {"three attributes, two shown", 1, 3, 0, false, {0x20, 0, 0x21}, 2},
        {"objective data adds its shown words", 1, 2, 2, true, {0x20, 0x20, 0, 0x20}, 3},
        {"one attribute with objective data: only objective words", 1, 1, 2, true, {0x20, 0x20, 0}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A document without canvas or nodes is enough, because the count depends on the five
        // fields set below.
        CDrawDoc doc;
        doc.kind_flags = k.kind;
        doc.policy_attribute_count = k.attributes;
        doc.policy_objective_count = k.objectives;
        doc.has_objective_data = k.objective_data;
        doc.policy_column_flags = k.words;
        EXPECT_EQ(doc.CountShownValueColumns(), k.expected);
    }
}

// The leaves in tree order are a1, a2, b1; the inner nodes a and b are passed over. Direction 0
// goes forward and 1 goes back, both wrapping at the ends, and 2 stays on the given leaf.
TEST(TreeLayout, SteppingThroughLeavesWraps) {
    Layout l;
    TreeNode* root = l.node(nullptr, 0, 0, 0, 0);
    TreeNode* a = l.node(root, 1, 100, 100, 50);
    TreeNode* b = l.node(root, 1, 100, -100, 50);
    // The children of a come before b1 in tree order although b was created before them, so
    // stepping cannot simply follow the document list.
    TreeNode* a1 = l.node(a, 1, 200, 150, 150);
    TreeNode* a2 = l.node(a, 1, 200, 50, 150);
    TreeNode* b1 = l.node(b, 1, 200, -100, 150);
    // Here top is the larger y. The leaves at y = 150, 50 and -100 all lie between 200 and -200,
    // so no scrolling is needed.
    const Rect clip{0, 200, 300, -200};
    // Starts as true so that the first step has to clear it for the check to pass.
    bool scrolled = true;
    EXPECT_EQ(l.doc.StepCurrentEndpoint(a1, 0, clip, scrolled), a2);
    EXPECT_FALSE(scrolled);
    EXPECT_EQ(l.doc.StepCurrentEndpoint(a2, 0, clip, scrolled), b1);
    EXPECT_EQ(l.doc.StepCurrentEndpoint(b1, 0, clip, scrolled), a1);
    EXPECT_EQ(l.doc.StepCurrentEndpoint(a1, 1, clip, scrolled), b1);
    EXPECT_EQ(l.doc.StepCurrentEndpoint(b1, 1, clip, scrolled), a2);
    EXPECT_EQ(l.doc.StepCurrentEndpoint(a2, 2, clip, scrolled), a2);
    // This clip covers only y = 0 to -50. The target b1 lies at -100, outside it, so the step
    // reports that it had to scroll.
    EXPECT_EQ(l.doc.StepCurrentEndpoint(a2, 0, Rect{0, 0, 300, -50}, scrolled), b1);
    EXPECT_TRUE(scrolled);
}

// ---- labels of policy trees, summaries and the data tree

TEST(TreeLabels, PolicyHeadLabelsFollowTheOptions) {
    const PolicyHeadTexts texts{"Root", "V=5", "A=1", "N=5", "L:1,2"};
    struct Case {
        std::uint32_t options;
        std::vector<std::string> expected;  // "kind:left/right", '-' for a missing text
    };
    // Texts are dropped one by one, and a label that loses both is left out. 0x4 drops the right
    // text of kind 1. 0x8 alone changes nothing, but together with 0x100 it drops the left one.
    // With all three bits set, the kind-1 entry disappears.
    const std::vector<Case> cases = {
        {0, {"2:-/Root", "1:A=1/V=5", "0:N=5/L:1,2"}},
        {0x1, {"1:A=1/V=5", "0:N=5/L:1,2"}},
        {0x4, {"2:-/Root", "1:A=1/-", "0:N=5/L:1,2"}},
        {0x8, {"2:-/Root", "1:A=1/V=5", "0:N=5/L:1,2"}},
        {0x8 | 0x100, {"2:-/Root", "1:-/V=5", "0:N=5/L:1,2"}},
        {0x4 | 0x8 | 0x100, {"2:-/Root", "0:N=5/L:1,2"}},
        {0x2, {"2:-/Root", "1:A=1/V=5", "0:-/L:1,2"}},
        {0x2 | 0x10 | 0x80, {"2:-/Root", "1:A=1/V=5"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        Layout l;
        l.doc.kind_flags = kPolicyTree;
        l.doc.tree_options = k.options;
        TreeNode* root = l.node(nullptr, 0, 300, 0, 290);
        // Set by hand because the new branch column is measured from the left edge of this
        // rectangle.
        root->rect = Rect{296, -4, 304, 4};
        std::vector<std::string> got;
        for (const TreeLabelText& t : l.doc.PolicyTreeHeadLabels(root, texts))
            got.push_back(std::to_string(t.kind) + ":" + (t.has_left ? t.left : "-") + "/" + (t.has_right ? t.right : "-"));
        EXPECT_EQ(got, k.expected);
        // "L:1,2" and four blanks is the wider text: 90; the branches start left of it.
        EXPECT_EQ(root->label_width, 90);
        // 206 replaces the 290 given to node(), so asking for the labels also changes the root. It
        // comes out the same for all the options, even in the last case, where the wide text is
        // not shown.
        EXPECT_EQ(root->branch_ix, 296 - 90);
    }
}

// Passed in as the number format, so the rounding of the shown probabilities is chosen by the
// caller and not by the document.
std::string three_decimals(double p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", p);
    return buffer;
}

// The caller gives one probability and one name fewer than there are branches; the last branch
// gets what is left to 1 and the text "(does not occur)".
TEST(TreeLabels, SummaryBranchesAndBars) {
    CDrawDoc doc;
    doc.tree_y_spacing = 8;
    doc.kind_flags = kPolicySummary;
    SummaryInput in;
    in.branch_count = 4;
    in.rows = {30, 10, -10, -30};
    in.states = {"lo", "mid", "hi"};
    in.probabilities = {0.25, 0.25, 0.4995};
    in.tolerance = 0.001;
    in.x0 = 0;
    in.length = 200;
    in.pixel_width = 1;
    in.format = three_decimals;
    auto b = doc.PolicySummaryBranches(in);
    ASSERT_EQ(b.size(), 4u);
    // The fourth branch: 1 - 0.9995 = 0.0005, below the tolerance, so 0 and no bar.
    EXPECT_EQ(b[3].labels[0].left, "(does not occur)");
    EXPECT_EQ(b[3].probability, 0);
    EXPECT_EQ(b[3].labels[1].right, "0.000");
    EXPECT_TRUE(b[3].bars.empty());
    EXPECT_EQ(b[0].labels[0].left, "lo");
    EXPECT_EQ(b[0].labels[1].kind, 1);
    EXPECT_EQ(b[0].labels[1].right, "0.250");
    // Bar of 0.25: x0 + 1 + 50, spanning y + r/4 - r/2 .. y + r/4.
    ASSERT_EQ(b[0].bars.size(), 1u);
    EXPECT_EQ(b[0].bars[0].right, 51);
    // With r = 8 the row at 30 gives 30 + 2 - 4 = 28 for the lower edge.
    EXPECT_EQ(b[0].bars[0].lower, 30 + 2 - 4);
    EXPECT_EQ(b[0].bars[0].upper, 32);
    // A probability equal to the tolerance draws no bar; 1 draws the whole length plus one.
    in.branch_count = 3;
    in.states = {"x", "y"};
    // 0.001 is exactly the tolerance, so a bar needs a probability strictly above it.
    in.probabilities = {0.001, 0.999};
    b = doc.PolicySummaryBranches(in);
    EXPECT_TRUE(b[0].bars.empty());
    in.probabilities = {1.0, 0.0};
    b = doc.PolicySummaryBranches(in);
    // 0 + 1 + 1.0 x 200 = 201.
    EXPECT_EQ(b[0].bars[0].right, 201);
    // Without a state list: s1, s2.
    in.states.clear();
    b = doc.PolicySummaryBranches(in);
    EXPECT_EQ(b[1].labels[0].left, "s2");
    // The second column: the state names move next to "<q>".
    doc.kind_flags |= 0x80;
    in.states = {"x", "y"};
    in.probabilities = {0.5, 0.25};
    // The remainder is worked out for each column on its own: 1 - 0.75 = 0.25 for the first and 1
    // - 0.625 = 0.375 for the second.
    in.second_probabilities = {0.125, 0.5};
    b = doc.PolicySummaryBranches(in);
    ASSERT_EQ(b[0].labels.size(), 2u);
    EXPECT_EQ(b[0].labels[0].right, "0.500");
    EXPECT_EQ(b[0].labels[1].left, "x");
    EXPECT_EQ(b[0].labels[1].right, "<0.125>");
    EXPECT_EQ(b[2].labels[1].left, "(does not occur)");
    EXPECT_EQ(b[2].labels[1].right, "<0.375>");
    ASSERT_EQ(b[0].bars.size(), 2u);
    // The second bar is scaled like the first: 0.125 x 200 = 25, plus one.
    EXPECT_EQ(b[0].bars[1].right, 1 + 25);
    EXPECT_TRUE(b[0].bars[1].second);
}

TEST(TreeLabels, DataTreeCellTexts) {
    const std::string values = "=42";
    // Stands in for the database lookup. rfind with position 0 matches only at the start of the
    // text, and out is written only on success, so "=7" is refused and takes the ordinary path
    // that strips the '='.
    auto db = [](const std::string& text, std::string& out) {
        if (text.rfind("=DB(", 0) != 0) return false;
        out = "Sales.Q1";
        return true;
    };
    struct Case {
        const char* what;
        std::string slot0;
        // Null means there is no second table. The cases hold the address of values, which
        // therefore has to live as long as they do.
        const std::string* slot1;
        int kind;
        bool values_only;
        std::string left, right;  // "" none
    };
    // The leading byte 0xFE marks a named distribution, and the label shows only the name up to
    // the first ';'.
    const std::string fe = "\xFE" "normal;1;2;";
    const std::vector<Case> cases = {
        {"value cell without '='", "=7", nullptr, kValueNode, false, "", "7"},
        {"database link form", "=DB(Sales,Q1)", nullptr, kValueNode, false, "", "Sales.Q1"},
        {"chance with both tables", "0.4", &values, kChanceNode, false, "0.4", "42"},
        {"chance, values only", "5", nullptr, kChanceNode, true, "", "5"},
        {"named distribution", fe, nullptr, kChanceNode, false, "normal", ""},
    };
    CDrawDoc doc;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DataCellInput in;
        in.slot0 = k.slot0;
        in.slot1 = k.slot1;
        in.node_kind = k.kind;
        in.values_only = k.values_only;
        in.database_link = db;
        const TreeLabelText t = doc.DataTreeCellLabel(in);
        EXPECT_EQ(t.kind, 1);
        // A missing text and an empty one look the same here, because both are compared as "".
        EXPECT_EQ(t.has_left ? t.left : "", k.left);
        EXPECT_EQ(t.has_right ? t.right : "", k.right);
    }
}

TEST(TreeLabels, DataTreeHighlight) {
    using H = CellHighlight;
    struct Case {
        const char* what;
        CellHighlightInput in;
        H expected;
    };
    // Returns a fresh input for each case: the current cell of a chance node that has values and
    // three states. Each case then changes only what it is about.
    auto base = [] {
        CellHighlightInput in;
        in.cell = 4;
        in.current_cell = 4;
        in.chance = true;
        in.slot1_empty = false;
        in.parent_states = 3;
        return in;
    };
    std::vector<Case> cases;
    {
        Case k{"printing shows nothing", base(), H::kNone};
        k.in.printing = true;
        cases.push_back(k);
    }
    {
        Case k{"another cell, not highlighted", base(), H::kNone};
        // Cell 5 is in the same row as cell 4, yet nothing is highlighted. Sharing a row counts
        // only for cells whose first byte is 0xFE.
        k.in.current_cell = 5;
        cases.push_back(k);
    }
    {
        Case k{"current cell of a value node", base(), H::kWhole};
        k.in.chance = false;
        cases.push_back(k);
    }
    {
        Case k{"current cell of a chance node: the probability half", base(), H::kLeftHalf};
        k.in.on_probability = true;
        cases.push_back(k);
    }
    cases.push_back({"current cell of a chance node: the value half", base(), H::kRightHalf});
    {
        Case k{"a chance node without values: whole", base(), H::kWhole};
        // With no values there is no second half to tell apart, so the whole cell is highlighted.
        k.in.slot1_empty = true;
        cases.push_back(k);
    }
    {
        Case k{"shared distribution in the current cell's row", base(), H::kLeftHalf};
        k.in.current_cell = 3;  // cells 3, 4, 5 form one row of three states
        k.in.first_byte = 0xFE;
        k.in.on_probability = true;
        cases.push_back(k);
    }
    {
        Case k{"shared distribution in another row", base(), H::kNone};
        // 2 / 3 = 0 but 4 / 3 = 1, so the current cell belongs to the row before.
        k.in.current_cell = 2;
        k.in.first_byte = 0xFE;
        k.in.on_probability = true;
        cases.push_back(k);
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(data_tree_cell_highlight(k.in), k.expected);
    }
    // Two parts 40 and 20 wide at (500, 100), u = 8, r = 5: centre 500 - 20 - 24 = 456.
    const auto at = data_tree_name_part_positions({40, 20}, 500, 100, 8, 5);
    ASSERT_EQ(at.size(), 2u);
    // Each part is centred on 456: 456 - 40 / 2 = 436 and 456 - 20 / 2 = 446. The parts are
    // stacked in steps of r, with the last one r above the node's y and the first at 2r.
    EXPECT_EQ(at[0].x, 436);
    EXPECT_EQ(at[0].y, 110);
    EXPECT_EQ(at[1].x, 446);
    EXPECT_EQ(at[1].y, 105);
}

}  // namespace
}  // namespace jov
