// The tree drawing on a recording painter and the plain measurer (every character 20 units
// wide, lines 40 high), against positions worked by hand from the layout rules: a decision
// head D at the origin, a chance node C at x 400 with its two branches starting at x 100, an
// endpoint E at x 800 with three branches starting at x 500 and the get/pay "V"; unit u 20,
// row r 40, no gap, half sizes 20.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"
#include "tests/views/tree_fixture.h"
#include "views/data_tree.h"
#include "views/tree_paint.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::tree_node;

struct Call {
    std::string op;
    std::vector<TreePoint> points;
    Rect rect{};
    std::string text;
    int pen = -1, brush = -2;
    bool highlighted = false, right = false, marked = false;
};

class RecordingTreePainter : public TreePainter {
public:
    void SetPen(int pen) override { pen_ = pen; }
    void SetBrush(int brush, bool highlighted) override {
        brush_ = brush;
        highlighted_ = highlighted;
    }
    void Polyline(const std::vector<TreePoint>& p) override { Add("line", p, {}); }
    void Polygon(const std::vector<TreePoint>& p) override { Add("polygon", p, {}); }
    void Rectangle(const Rect& r) override { Add("rect", {}, r); }
    void Ellipse(const Rect& r) override { Add("ellipse", {}, r); }
    void HalfEllipse(const Rect& r) override { Add("half", {}, r); }
    void Text(const Rect& area, const std::string& text, bool right, bool marked) override {
        Call c = Make("text", {}, area);
        c.text = text;
        c.right = right;
        c.marked = marked;
        calls.push_back(c);
    }
    void TextBlock(const jov::TextBlock& b, bool) override {
        Call c = Make("block", {}, b.box);
        c.text = b.text ? b.text : "";
        calls.push_back(c);
    }

    std::vector<Call> Of(const std::string& op) const {
        std::vector<Call> out;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(out), [&](const Call& c) { return c.op == op; });
        return out;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const Call& c : Of("text")) out.push_back(c.text);
        std::sort(out.begin(), out.end());
        return out;
    }
    const Call* Line(std::vector<TreePoint> points) const {
        for (const Call& c : calls)
            if (c.op == "line" && c.points.size() == points.size() &&
                std::equal(points.begin(), points.end(), c.points.begin(),
                           [](const TreePoint& a, const TreePoint& b) { return a.x == b.x && a.y == b.y; }))
                return &c;
        return nullptr;
    }

    std::vector<Call> calls;

private:
    Call Make(const std::string& op, std::vector<TreePoint> p, Rect r) const {
        Call c;
        c.op = op;
        c.points = std::move(p);
        c.rect = r;
        c.pen = pen_;
        c.brush = brush_;
        c.highlighted = highlighted_;
        return c;
    }
    void Add(const std::string& op, std::vector<TreePoint> p, Rect r) { calls.push_back(Make(op, std::move(p), r)); }
    int pen_ = -1, brush_ = -2;
    bool highlighted_ = false;
};

bool same(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class TreePaintTest : public ::testing::Test, protected fixture::SmallTree {
protected:
    RecordingTreePainter Draw(TreePaintOptions options = {}) {
        RecordingTreePainter p;
        draw_tree(p, doc, options);
        return p;
    }
};

TEST_F(TreePaintTest, SymbolsLinesAndLabelsGoWhereTheLayoutPutsThem) {
    const RecordingTreePainter p = Draw();
    // Symbols: the decision a square, the chance node a circle, the endpoint a triangle with
    // its tip at the middle of its left edge.
    const auto rects = p.Of("rect"), ellipses = p.Of("ellipse"), polygons = p.Of("polygon");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_TRUE(same(rects[0].rect, Rect{-20, -20, 20, 20}));
    EXPECT_EQ(rects[0].brush, kDecisionNode);
    ASSERT_EQ(ellipses.size(), 1u);
    EXPECT_TRUE(same(ellipses[0].rect, Rect{380, -20, 420, 20}));
    ASSERT_EQ(polygons.size(), 1u);
    ASSERT_EQ(polygons[0].points.size(), 3u);
    EXPECT_EQ(polygons[0].points[0].x, 780);
    EXPECT_EQ(polygons[0].points[0].y, 0);
    EXPECT_EQ(polygons[0].points[1].x, 820);
    EXPECT_EQ(polygons[0].points[2].x, 820);
    // Lines: the head's straight piece; two rows 2r apart into C, three into E, each from the
    // parent's centre to the branch start on the row and on to the node's left side.
    EXPECT_NE(p.Line({{0, 0}, {-20, 0}}), nullptr);
    for (int y : {40, -40}) EXPECT_NE(p.Line({{0, 0}, {100, y}, {360, y}}), nullptr) << y;
    for (int y : {80, 0, -80}) EXPECT_NE(p.Line({{400, 0}, {500, y}, {760, y}}), nullptr) << y;
    EXPECT_EQ(p.Of("line").size(), 6u);
    for (const Call& l : p.Of("line")) EXPECT_EQ(l.pen, kTreePenBlack);
    // Labels: the parent's state above each row, the get/pay right-aligned below it.
    EXPECT_EQ(p.Texts(), (std::vector<std::string>{"V ", "V ", "V ", "a ", "b ", "x ", "y ", "z "}));
    for (const Call& t : p.Of("text")) {
        if (t.text == "a ") {
            EXPECT_TRUE(same(t.rect, Rect{115, 40, 375, 80}));
        }
        if (t.text == "z ") {
            EXPECT_TRUE(same(t.rect, Rect{515, -80, 775, -40}));
        }
        if (t.text == "V ") {
            EXPECT_TRUE(t.right);
            EXPECT_EQ(t.rect.left, 515);
            EXPECT_EQ(t.rect.right, 775);
        } else {
            EXPECT_FALSE(t.right);
        }
    }
    // Hit tests prefer what was drawn last: every symbol carries its stamp and the drawn mark.
    for (TreeNode* t : {head, chance, end}) EXPECT_TRUE(t->flags & 0x40u);
}

TEST_F(TreePaintTest, ExtentCoversBoxesAndBranchAreas) {
    const BoundingBox b = tree_extent(doc);
    // E's branch area spans its three rows (3r either side); C's starts at its label room.
    EXPECT_EQ(b.min_x, -20);
    EXPECT_EQ(b.max_x, 820);
    EXPECT_EQ(b.min_y, -120);
    EXPECT_EQ(b.max_y, 120);
}

TEST_F(TreePaintTest, SelectedBranchIsMagentaUnlessPrintedInBlackAndWhite) {
    chance->ui_flags |= kMarkBranchSelected;
    RecordingTreePainter p = Draw();
    EXPECT_EQ(p.Line({{0, 0}, {100, 40}, {360, 40}})->pen, kTreePenMagenta);
    EXPECT_EQ(p.Line({{400, 0}, {500, 80}, {760, 80}})->pen, kTreePenBlack);
    // The label boxes of the selected branch are filled with the highlighted brush.
    int filled = 0;
    for (const Call& r : p.Of("rect")) filled += r.highlighted && same(r.rect, Rect{115, 40, 375, 80});
    EXPECT_EQ(filled, 1);
    TreePaintOptions mono;
    mono.monochrome = true;
    p = Draw(mono);
    EXPECT_EQ(p.Line({{0, 0}, {100, 40}, {360, 40}})->pen, kTreePenBlack);
    EXPECT_EQ(p.Of("rect").size(), 1u);
}

TEST_F(TreePaintTest, ControlledBranchIsThickAndBlockedBranchesDashed) {
    // E's second and third branches blocked under branch control: the open one thick.
    end->branches[1] = static_cast<std::int16_t>(~1);
    end->branches[2] = static_cast<std::int16_t>(~2);
    end->flags |= kTreeBranchControl;
    RecordingTreePainter p = Draw();
    EXPECT_EQ(p.Line({{400, 0}, {500, 80}, {760, 80}})->pen, kTreePenThick);
    EXPECT_EQ(p.Line({{400, 0}, {500, 0}, {760, 0}})->pen, kTreePenBlack);
    end->flags = (end->flags & ~kTreeBranchControl) | kTreeBranchBlock;
    p = Draw();
    EXPECT_EQ(p.Line({{400, 0}, {500, 80}, {760, 80}})->pen, kTreePenBlack);
    EXPECT_EQ(p.Line({{400, 0}, {500, 0}, {760, 0}})->pen, kTreePenDashed);
    EXPECT_EQ(p.Line({{400, 0}, {500, -80}, {760, -80}})->pen, kTreePenDashed);
    // The blocked branches still name their states.
    EXPECT_EQ(p.Texts(), (std::vector<std::string>{"V ", "V ", "V ", "a ", "b ", "x ", "y ", "z "}));
}

TEST_F(TreePaintTest, WithoutLabelsOnlyLinesAndSymbolsAreDrawn) {
    doc.doc_flags |= 0x20;
    const RecordingTreePainter p = Draw();
    EXPECT_TRUE(p.Of("text").empty());
    EXPECT_EQ(p.Of("line").size(), 6u);
    EXPECT_EQ(p.Of("rect").size() + p.Of("ellipse").size() + p.Of("polygon").size(), 3u);
}

TEST_F(TreePaintTest, LabelTooWideMovesItsNodeOnTheNextPaint) {
    // "aaaaaaaaaaaaaaa " is 16 characters, 320 units, in a room of 375 - 115 = 260: C and its
    // subtree move right by 320 - 260 + u = 80, and the label shows on the following paint.
    d->SetStateNames({"aaaaaaaaaaaaaaa", "b"}, doc.pool);
    RecordingTreePainter first;
    EXPECT_TRUE(draw_tree(first, doc, {}));
    const auto texts = first.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "aaaaaaaaaaaaaaa "), 0);
    EXPECT_EQ(chance->ix, 480);
    EXPECT_EQ(end->ix, 880);
    EXPECT_EQ(chance->branch_ix, 100);  // its branches still start where they did
    RecordingTreePainter second;
    EXPECT_FALSE(draw_tree(second, doc, {}));
    const auto shown = second.Texts();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "aaaaaaaaaaaaaaa "), 1);
    EXPECT_EQ(chance->ix, 480);
}

TEST_F(TreePaintTest, PrintingDrawsALabelThatDoesNotFitWithoutMovingAnything) {
    d->SetStateNames({"aaaaaaaaaaaaaaa", "b"}, doc.pool);
    TreePaintOptions print;
    print.printing = true;
    RecordingTreePainter p;
    EXPECT_FALSE(draw_tree(p, doc, print));
    const auto texts = p.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "aaaaaaaaaaaaaaa "), 1);
    EXPECT_EQ(chance->ix, 400);
}

TEST_F(TreePaintTest, FirstIntersectionMarkOfALabelShowsAsTheSign) {
    c->SetStateNames({"A\xC2\xBB" "B\xC2\xBB" "C", "y", "z"}, doc.pool);
    const auto texts = Draw().Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "A\xE2\x88\xA9" "B\xC2\xBB" "C "), texts.end());
}

TEST_F(TreePaintTest, PerformedSubtreeAndItsPerformerShowTheSameLetter) {
    // A second tree headed by H2; the endpoint E performs it.
    ModelNode* d2 = add_node(doc, kDecisionNode, "D2", {"p", "q"});
    TreeNode* h2 = tree_node(doc, nullptr, d2, kDecisionNode, kTreeHead | kTreeTextBranches, {}, 0, -600, 0);
    tree_node(doc, h2, nullptr, kTreeEndpoint, 0, {0, 1}, 400, -600, 100);
    end->perform = h2;
    end->tree_kind = h2->tree_kind;
    h2->performed_by = end;
    const RecordingTreePainter p = Draw();
    std::vector<Rect> letters;
    for (const Call& t : p.Of("text"))
        if (t.text == "a") letters.push_back(t.rect);
    ASSERT_EQ(letters.size(), 2u);
    // Centred on the node, its bottom at the box's lower edge: "a" is 20 wide, 40 high.
    std::sort(letters.begin(), letters.end(), [](const Rect& x, const Rect& y) { return x.left < y.left; });
    EXPECT_TRUE(same(letters[0], Rect{-11, -620, 11, -580}));
    EXPECT_TRUE(same(letters[1], Rect{789, -20, 811, 20}));
    EXPECT_EQ(doc.paint.next_perform_label, -1);
}

TEST_F(TreePaintTest, ProbabilitiesShowOnlyWhenTheParentAsksAndHasNoInfluences) {
    fixture::set_table(doc, c, 0, {"0.2", "0.3", "0.5"}, 3);
    auto texts = Draw().Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "0.2 "), 0);
    chance->flags |= 0x80000;
    texts = Draw().Texts();
    for (const char* prob : {"0.2 ", "0.3 ", "0.5 "}) EXPECT_EQ(std::count(texts.begin(), texts.end(), prob), 1) << prob;
    // An influence into C makes its table conditional: no probabilities on the branches.
    doc.NewArc(kArcProbabilities, d, c);
    texts = Draw().Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "0.2 "), 0);
}

TEST_F(TreePaintTest, EmptyModelShowsTheSampleTreeAndGridOnScreenOnly) {
    CDrawDoc empty;
    empty.tree_y_spacing = 40;
    empty.tree_grid_size = 3;
    empty.tree_vis_flags = 1;
    TreePaintOptions screen;
    screen.visible = Rect{-600, -400, 600, 400};
    RecordingTreePainter p;
    draw_tree(p, empty, screen);
    // Grid: step 3r = 120, 5 steps to the right edge and 4 to the top: 12 vertical lines from
    // -5 to 6 steps, 10 horizontal ones from -4 to 5; then the sample tree's 4 branches.
    EXPECT_EQ(p.Of("line").size(), 12u + 10u + 4u);
    EXPECT_EQ(p.Of("rect").size(), 1u);
    EXPECT_EQ(p.Of("ellipse").size(), 1u);
    EXPECT_EQ(p.Of("polygon").size(), 3u);
    TreePaintOptions print = screen;
    print.printing = true;
    RecordingTreePainter printed;
    draw_tree(printed, empty, print);
    EXPECT_TRUE(printed.calls.empty());
}

// ---- the data tree of the node data page

// Market (chance: lo, hi) conditioned on Invest (a1, a2): four cells, probabilities and values.
class DataTreeTest : public ::testing::Test {
protected:
    DataTreeTest() {
        invest = add_node(model, kDecisionNode, "Invest", {"a1", "a2"});
        market = add_node(model, kChanceNode, "Market", {"lo", "hi"});
        endpoints = build_data_tree(graphic, {{invest, 2}, {market, 2}});
        lay_out_data_tree(graphic);
        cells.endpoints = endpoints;
        cells.slot0 = {"0.3", "0.7", "0.6", "0.4"};
        cells.slot1 = {"10", "20", "=30", "40"};
        cells.has_slot1 = true;
        cells.node_kind = kChanceNode;
        cells.current_cell = 1;
        cells.on_probability = true;
    }
    // The rectangles filled with the highlight pen.
    std::vector<Rect> Highlights(const RecordingTreePainter& p) const {
        std::vector<Rect> out;
        for (const Call& c : p.Of("rect"))
            if (c.pen == kTreePenMagenta) out.push_back(c.rect);
        return out;
    }
    RecordingTreePainter Paint() {
        RecordingTreePainter p;
        TreePaintOptions o;
        o.data = &cells;
        draw_tree(p, graphic, o);
        return p;
    }

    fixture::TestHost host;
    CDrawDoc model;
    CDrawDoc graphic;
    ModelNode* invest;
    ModelNode* market;
    std::vector<TreeNode*> endpoints;
    DataTreeCells cells;
};

TEST_F(DataTreeTest, OneLevelPerDimensionAndTheCellsInRows) {
    // The plain measurer: u = 20, r = 40, no gap, half sizes 20.
    EXPECT_EQ(graphic.tree_x_spacing, 20);
    EXPECT_EQ(graphic.tree_y_spacing, 40);
    EXPECT_TRUE(graphic.kind_flags & kDataTree);
    TreeNode* root = graphic.tree_first;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->model_node, invest);
    ASSERT_EQ(endpoints.size(), 4u);
    TreeNode* first = root->first_child;
    TreeNode* second = first->next_sibling;
    EXPECT_EQ(first->model_node, market);
    EXPECT_EQ(second->branches[0], 1);
    EXPECT_EQ(endpoints[0]->parent, first);
    EXPECT_EQ(endpoints[3]->parent, second);
    EXPECT_EQ(endpoints[3]->branches[0], 1);
    for (TreeNode* e : endpoints) EXPECT_EQ(e->tree_kind, kTreeEndpoint);
    // Rows two lines (80) apart, top to bottom in display order; a node halfway between its
    // first and last child; columns 3u + 32u = 700 apart.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(endpoints[i]->iy - endpoints[i + 1]->iy, 80) << i;
    EXPECT_EQ(first->iy, (endpoints[0]->iy + endpoints[1]->iy) / 2);
    EXPECT_EQ(root->iy, (first->iy + second->iy) / 2);
    EXPECT_EQ(first->ix - root->ix, 700);
    EXPECT_EQ(endpoints[0]->ix - first->ix, 700);
    // A click picks the endpoint and its side: the left part of its branch area is the
    // probability, the right part the value.
    const Rect& area = endpoints[2]->branch_rect;
    bool on_probability = false;
    EXPECT_EQ(data_tree_endpoint_at(graphic, area.left + 5, endpoints[2]->iy, on_probability), endpoints[2]);
    EXPECT_TRUE(on_probability);
    EXPECT_EQ(data_tree_endpoint_at(graphic, area.right - 5, endpoints[2]->iy, on_probability), endpoints[2]);
    EXPECT_FALSE(on_probability);
    EXPECT_EQ(data_tree_endpoint_at(graphic, root->ix, root->iy, on_probability), nullptr);
    EXPECT_EQ(cells.CellOf(endpoints[2]), 2);
    EXPECT_EQ(cells.CellOf(root), -1);
}

TEST_F(DataTreeTest, EndpointsShowTheirCellsAndTheCurrentOneIsHighlighted) {
    RecordingTreePainter p = Paint();
    // States on the branches, the events' names above their nodes, each cell's probability
    // left and its value right ("=30" without its "=").
    const std::vector<std::string> texts = p.Texts();
    for (const char* t : {"a1 ", "a2 ", "lo ", "hi ", "Invest", "Market", "0.3 ", "10 ", "0.6 ", "30 "})
        EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Market"), 2);
    // Cell 1 is current on its probability side: the left half of its lower label.
    Rect r{};
    graphic.GetBranchLabelRect(endpoints[1], 1, endpoints[1]->iy, r);
    const std::int32_t mid = r.left + (r.right - r.left) / 2;
    std::vector<Rect> lit = Highlights(p);
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_TRUE(same(lit[0], Rect{r.left, r.top, mid, r.bottom}));
    // Each cell has its box, since values are shown.
    int boxes = 0;
    for (const Call& c : p.Of("rect")) boxes += c.brush == kTreeBrushWhite ? 1 : 0;
    EXPECT_EQ(boxes, 4);

    cells.on_probability = false;
    lit = Highlights(Paint());
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_TRUE(same(lit[0], Rect{mid, r.top, r.right, r.bottom}));

    // Probabilities alone: the whole label is lit and the cells have no boxes.
    cells.has_slot1 = false;
    cells.slot1.clear();
    RecordingTreePainter alone = Paint();
    lit = Highlights(alone);
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_TRUE(same(lit[0], r));
    for (const Call& c : alone.Of("rect")) EXPECT_NE(c.brush, kTreeBrushWhite);
    // Printing lights nothing.
    RecordingTreePainter printed;
    TreePaintOptions o;
    o.data = &cells;
    o.printing = true;
    draw_tree(printed, graphic, o);
    EXPECT_TRUE(Highlights(printed).empty());
}

TEST(DataTree, ANodeWithoutConditioningIsOneCellAtTheRoot) {
    fixture::TestHost host;
    CDrawDoc graphic;
    const std::vector<TreeNode*> endpoints = build_data_tree(graphic, {});
    lay_out_data_tree(graphic);
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0], graphic.tree_first);
    DataTreeCells cells;
    cells.endpoints = endpoints;
    cells.slot0 = {"=125"};
    cells.node_kind = kValueNode;
    cells.values_only = true;
    RecordingTreePainter p;
    TreePaintOptions o;
    o.data = &cells;
    draw_tree(p, graphic, o);
    const std::vector<std::string> texts = p.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "125 "), texts.end());
}

}  // namespace
}  // namespace jov
