// Default node names, diagram rectangles of nodes and collections measured on a fixed-width
// canvas, and the element lists that fill node data from array nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

// The default name is a base word, chosen by kind or by the collection flag, followed by the
// lowest number from 1 whose name is still free. With Decision1 and Decision2 present the next is
// Decision3; with Decision2 alone it is Decision1.
TEST(NodeNames, DefaultNames) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::string>> present;
        int kind;
        bool collection;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"first decision", {}, kDecisionNode, false, "Decision1"},
        {"after two", {{0, "Decision1"}, {0, "Decision2"}}, kDecisionNode, false, "Decision3"},
        {"a gap is filled", {{0, "Decision2"}}, kDecisionNode, false, "Decision1"},
        // Names are compared in identifier form, and across kinds.
        {"identifier form", {{3, "Chance1 "}}, kChanceNode, false, "Chance2"},
        {"another kind holds the name", {{3, "Controlled1"}}, kControlledNode, false, "Controlled2"},
        {"value", {}, kValueNode, false, "Value1"},
        {"collection", {{3, "Value1"}}, kValueNode, true, "Collection1"},
        {"no such kind", {}, 4, false, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh document for each case, since nodes left over from an earlier case would hold
        // numbers and shift the expected name.
        CDrawDoc doc;
        for (const auto& [kind, name] : k.present) doc.AddNode(kind, name);
        // Kind 4 has no base word, so the answer is an empty string and not an error. The
        // collection flag wins over the kind: a value node asked for as a collection gets
        // Collection1.
        EXPECT_EQ(doc.MakeDefaultNodeName(k.kind, k.collection), k.expected);
    }
}

// Characters 10 wide on average and 14 at most, lines 30 high.
class MetricCanvas : public ModelCanvas {
public:
    // The average goes to the base class and is also kept here, because the override of
    // average_char_width has to return the same figure for any font.
    explicit MetricCanvas(std::int32_t average) : ModelCanvas(average, 30), average_(average) {}
    std::int32_t max_char_width(const LogFont&) const override { return 14; }
    std::int32_t average_char_width(const LogFont&) const override { return average_; }

private:
    std::int32_t average_;
};

// ComputeNodeRect starts from the node's box and changes it by state. A collapsed collection keeps
// the left and bottom edges, takes its width from the title and one line of height: 260 - 30 = 230
// for the top. The extra flag then lowers the bottom by half a line, 260 + 15 = 275.
TEST(NodeNames, NodeAndCollectionRectangles) {
    struct Case {
        const char* what;
        std::string name;
        bool collection, collapsed, expand, extra;
        std::int32_t average;
        Rect expected;
    };
    // The box is (100, 200, 150, 260); half the line height is 15.
    const std::vector<Case> cases = {
        {"plain node", "N", false, false, false, false, 10, {100, 200, 150, 260}},
        {"plain node inflated", "N", false, false, true, true, 10, {97, 197, 153, 263}},
        // Title: 14 + 3 x 10 = 44 wide; the minimum 4 x 10 = 40 is exceeded.
        {"collapsed", "Abc", true, true, false, false, 10, {100, 230, 144, 260}},
        {"collapsed, extra", "Abc", true, true, false, true, 10, {100, 230, 144, 275}},
        // A one-letter title: 14 + 10 = 24 is below the minimum 40.
        {"collapsed short title", "A", true, true, false, false, 10, {100, 230, 140, 260}},
        {"open, expand, narrow font pads by 4", "Abc", true, false, true, false, 10, {96, 196, 154, 275}},
        {"open, expand, wide font pads by a quarter", "Abc", true, false, true, false, 20, {95, 195, 155, 275}},
        {"open, extra", "Abc", true, false, false, true, 10, {100, 200, 150, 275}},
        {"open", "Abc", true, false, false, false, 10, {100, 200, 150, 260}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // For an open collection with expand the padding is a quarter of the average width but at
        // least 4: width 10 gives 10 / 4 = 2, so 4 is used; width 20 gives 5. The bottom moves by
        // the half line of 15 instead of the padding.
        MetricCanvas canvas(k.average);
        CDrawDoc doc;
        doc.canvas = &canvas;
        doc.infl_min_unit = 10;
        ModelNode* n = doc.AddNode(kValueNode, k.name);
        n->box = Rect{100, 200, 150, 260};
        if (k.collection) n->flags |= kNodeCollection;
        if (k.collapsed) n->flags |= kNodeCollapsed;
        const Rect r = doc.ComputeNodeRect(n, k.expand, k.extra);
        EXPECT_EQ(r.left, k.expected.left);
        EXPECT_EQ(r.top, k.expected.top);
        EXPECT_EQ(r.right, k.expected.right);
        EXPECT_EQ(r.bottom, k.expected.bottom);
        if (k.collection) {
            // Measuring a collection leaves the character width and half the line height behind in
            // the document, so a call changes more than its return value.
            EXPECT_EQ(doc.char_width, k.average);
            EXPECT_EQ(doc.half_char_height, 15);
        }
    }
}

TEST(NodeNames, CollapseBoxAndCollectionBounds) {
    // Width 11 shows the order of the arithmetic: 11 / 2 is cut to 5 before the multiplication,
    // giving 20. Multiplying first would give 22.
    for (std::int32_t average : {10, 11}) {
        SCOPED_TRACE(average);
        MetricCanvas canvas(average);
        CDrawDoc doc;
        doc.canvas = &canvas;
        ModelNode* g = doc.AddNode(kValueNode, "G");
        g->flags |= kNodeCollection;
        g->box = Rect{100, 200, 150, 260};
        // side = 4 x (width / 2) = 20 for both widths.
        const Rect box = doc.GetCollapseBoxRect(g);
        // The collapse box sits in the lower left corner, 2 units in from both edges: left 100 +
        // 2, bottom 260 - 2, and 20 up and to the right from there.
        EXPECT_EQ(box.left, 102);
        EXPECT_EQ(box.top, 260 - 20 - 2);
        EXPECT_EQ(box.right, 100 + 20 + 2);
        EXPECT_EQ(box.bottom, 258);
    }
    CDrawDoc doc;
    ModelNode* g = doc.AddNode(kValueNode, "G");
    const Rect none = doc.GetCollectionBounds(g);
    // Or-ing the four edges gives 0 only when each of them is 0, so one check covers the whole
    // rectangle of a node that is no collection.
    EXPECT_EQ(none.left | none.top | none.right | none.bottom, 0);
    g->flags |= kNodeCollection;
    // A collection without members has no bounds either; setting the flag alone changes nothing.
    EXPECT_EQ(doc.GetCollectionBounds(g).right, 0);
    ModelNode* a = doc.AddNode(kChanceNode, "A");
    ModelNode* b = doc.AddNode(kChanceNode, "B");
    a->box = Rect{10, 50, 40, 90};
    b->box = Rect{30, 20, 80, 60};
    doc.NewArc(kArcMembership, g, a);
    doc.NewArc(kArcMembership, g, b);
    // The bounds are the union of the members' boxes and ignore the collection's own box: left
    // min(10, 30) = 10, top min(50, 20) = 20, right max(40, 80) = 80, bottom max(90, 60) = 90.
    const Rect u = doc.GetCollectionBounds(g);
    EXPECT_EQ(u.left, 10);
    EXPECT_EQ(u.top, 20);
    EXPECT_EQ(u.right, 80);
    EXPECT_EQ(u.bottom, 90);
}

// Shared state for the fill tests: message boxes are caught in a list and answered from a
// variable, so a test can steer the row or column question and compare the exact wording.
class FillTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    std::string log;
    fixture::TestHost host;
    std::vector<std::string> boxes;
    int answer = IDYES;
    void SetUp() override {
        // The handler captures this and reads answer at the moment of the call, so a test may
        // change answer between two fills without installing a new handler.
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return answer;
        };
    }

private:
    // Members are destroyed in reverse order of declaration, so the compiler state and the engine
    // go before the host and its box handler.
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

// FillNodeData takes its starting cell from the brackets in the source, while first and last only
// set how many cells are wanted. R[1] with 2 to 3 asks for two cells and gives R[1][0] and
// R[2][0].
TEST_F(FillTest, ArraysFillByColumnsRowsOrTheAnsweredDirection) {
    CDrawDoc doc;
    ModelNode* a = add_node(doc, kValueNode, "A", {});
    a->dimensions = 1;
    a->columns = 4;
    ModelNode* m = add_node(doc, kValueNode, "M", {});
    m->dimensions = 2;
    m->rows = 2;
    m->columns = 3;
    ModelNode* r = add_node(doc, kValueNode, "R", {});
    r->dimensions = 1;
    r->rows = 3;
    add_node(doc, kValueNode, "S", {});
    struct Case {
        const char* what;
        std::string source;
        int first, last;
        int answer;
        int result;
        std::string out;
        std::string warning;
    };
    // Output ends at the edge of the array even if more was asked for: A[2] with 0 to 4 wants five
    // cells, but A has four columns, so A[2] and A[3] are all. A tab follows each cell, the last
    // one included.
    const std::vector<Case> cases = {
        {"stops at the array's end", "A[2]", 0, 4, IDYES, 1, "A[2]\tA[3]\t", ""},
        {"a start past the end falls back to 0", "A[9]", 0, 1, IDYES, 1, "A[0]\tA[1]\t", ""},
        {"first row", "M", 0, 5, IDYES, 1, "M[0][0]\tM[0][1]\tM[0][2]\t", "Fill with the first row of the array?\n(No will fill with first column.)"},
        {"first column", "M", 0, 5, IDNO, 1, "M[0][0]\tM[1][0]\t", "Fill with the first row of the array?\n(No will fill with first column.)"},
        // The row form takes its start from the second bracket.
        {"second bracket", "M[0][1]", 0, 5, IDYES, 1, "M[0][1]\tM[0][2]\t", "Fill with the first row of the array?\n(No will fill with first column.)"},
        {"rows", "R[1]", 2, 3, IDYES, 1, "R[1][0]\tR[2][0]\t", ""},
        {"unknown node", "Q[1]", 0, 3, IDYES, 0, "", "Node \"Q\" not found. Unable to continue."},
        {"scalar", "S", 0, 3, IDYES, 0, "", "Node \"S\" is a scalar. Unable to continue."},
        {"empty", "", 0, 3, IDYES, 0, "", "Please specify data to fill."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        boxes.clear();
        answer = k.answer;
        // The old content must be gone after a failed call too; the cases with result 0 expect an
        // empty string here.
        std::string out = "stale";
        EXPECT_EQ(doc.FillNodeData(k.source, k.first, k.last, out, false, model), k.result);
        EXPECT_EQ(out, k.out);
        if (k.warning.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            // A fatal check, because the next line reads the first element and must not run on an
            // empty list.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], k.warning);
        }
        // Quiet: no box; the two-dimensional case takes columns.
        boxes.clear();
        doc.FillNodeData(k.source, k.first, k.last, out, true, model);
        EXPECT_TRUE(boxes.empty());
    }
    std::string out;
    // The answer is still IDYES from the last case, which would mean the first row. The column
    // comes out all the same, so a quiet call does not consult the answer.
    doc.FillNodeData("M", 0, 5, out, true, model);
    EXPECT_EQ(out, "M[0][0]\tM[1][0]\t");
}

// For a node with instances the fill runs over index values instead of positions.
// ResolveInstanceIndex supplies the number of indexes, whether the first one is a plain number,
// and otherwise the name it is built on.
TEST_F(FillTest, SeriesFillFromTheirFirstIndexOrTheirNamedBase) {
    CDrawDoc doc;
    // Instances 1990 .. 1994 of one value. Without constants nothing is compiled: the count
    // is the sum of the instances' ranges.
    ModelNode* s = add_node(doc, kValueNode, "S", {});
    s->dimensions = 1;
    s->instance_count = 1;
    // The entry reads first index, last index, value. The count is therefore 1994 - 1990 + 1 = 5.
    set_table(doc, s, 1, {"1990;1994;7"}, 1);
    std::string out;
    int is_number = -1;
    // Both outputs start with values that the call must replace, so a result left unwritten would
    // show.
    std::string base = "x";
    EXPECT_EQ(doc.ResolveInstanceIndex(s, is_number, base, model), 5);
    EXPECT_EQ(is_number, 1);
    EXPECT_EQ(base, "");
    ASSERT_EQ(doc.FillNodeData("S", 0, 2, out, true, model), 1);
    EXPECT_EQ(out, "S[1990]\tS[1991]\tS[1992]\t");
    // The range ends at 1994.
    ASSERT_EQ(doc.FillNodeData("S[1993]", 0, 5, out, true, model), 1);
    EXPECT_EQ(out, "S[1993]\tS[1994]\t");

    // Instances from a named constant start: start .. start + 3, compiled, and the compile
    // logged under the model's title.
    fixture::BatchSession unlogged_time{{.batch = 1, .log = 0, .plain_log = 1}};
    // From here the session log lands in the fixture's string, which outlives this capture because
    // it is a member.
    fixture::SessionLogCapture capture{log};
    CDrawDoc named;
    named.title = "Series";
    ModelNode* start = add_node(named, kValueNode, "start", {});
    // The constant flag lets the name start be used inside T's index expressions. With start =
    // 2000 the range runs to 2003, so the count is 4.
    start->flags |= kNodeConstant;
    set_table(named, start, 1, {"2000"}, 1);
    ModelNode* t = add_node(named, kValueNode, "T", {});
    t->dimensions = 1;
    t->instance_count = 1;
    set_table(named, t, 1, {"start;start+3;7"}, 1);
    EXPECT_EQ(named.ResolveInstanceIndex(t, is_number, base, model), 4);
    EXPECT_EQ(log, "\r\nCompiling: Series\r\nComplete\r\n");
    EXPECT_EQ(is_number, 0);
    EXPECT_EQ(base, "start");
    ASSERT_EQ(named.FillNodeData("T", 0, 2, out, true, model), 1);
    // The first index is written as the bare name without an offset of 0. The next fill reads
    // start+2 without blanks and still writes it in the spaced form, up to the last index start +
    // 3.
    EXPECT_EQ(out, "T[start]\tT[start + 1]\tT[start + 2]\t");
    ASSERT_EQ(named.FillNodeData("T[start+2]", 0, 5, out, true, model), 1);
    EXPECT_EQ(out, "T[start + 2]\tT[start + 3]\t");

    // Other nodes have no instance count.
    ModelNode* plain = add_node(doc, kValueNode, "P", {});
    // -1 tells a node without instances apart from a count.
    EXPECT_EQ(doc.ResolveInstanceIndex(plain, is_number, base, model), -1);
}

}  // namespace
}  // namespace jov
