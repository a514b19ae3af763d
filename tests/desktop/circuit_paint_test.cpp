// Drawing a circuit through a recording painter: every wire, circle and label of the circuit of
// TOP = AND(OR(A,B), OR(A,C)) where the placement rules put them, worked by hand below; the
// colours by input state; labels too wide for their box; the extents; the hit test's edges;
// and the status text of the cut set on show.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "faulttree/geometry/circuit.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/circuit_paint.h"

namespace jov::ft {
namespace {

// Records each call as text; every character of a label is 7 units wide.
class RecordingPainter : public CircuitPainter {
public:
    std::vector<std::string> calls;

    void Line(CircuitPoint a, CircuitPoint b) override { Add("L %d,%d %d,%d", a.x, a.y, b.x, b.y); }
    void Polyline(const std::vector<CircuitPoint>& points) override {
        std::string s = "P";
        for (const CircuitPoint& p : points) s += " " + std::to_string(p.x) + "," + std::to_string(p.y);
        calls.push_back(s);
    }
    void Ellipse(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                 std::uint32_t fill) override {
        Add("E %d,%d %dx%d %08x", left, top, width, height, fill);
    }
    std::int32_t TextWidth(const std::string& text) override { return 7 * static_cast<std::int32_t>(text.size()); }
    void Text(const FtRect& box, const std::string& text, bool trim) override {
        Add("T %d,%d,%d,%d %s%s", box.left, box.top, box.right, box.bottom, text.c_str(), trim ? "" : " (full)");
    }

private:
    template <class... A>
    void Add(const char* format, A... args) {
        char buf[160];
        std::snprintf(buf, sizeof buf, format, args...);
        calls.emplace_back(buf);
    }
};

class CircuitPaintTest : public ::testing::Test {
protected:
    CircuitPaintTest() {
        doc.title = "T";
        doc.m_gateHalfWidth = 8;
        doc.m_nodeHalfHeight = 10;
    }
    FaultTreeNode* Node(std::int32_t kind, const char* name, const char* long_name = nullptr) {
        FaultTreeNode* n = doc.NewNode(false, kind);
        doc.SetShortName(n, name);
        if (long_name) doc.SetLongName(n, long_name);
        n->x = next_x_ += 10;
        doc.UpdateNodeRect(n, true);
        return n;
    }
    void Connect(FaultTreeNode* from, FaultTreeNode* to) {
        doc.m_pConnectFrom = from;
        ASSERT_EQ(doc.CanConnect(to, true, false, false, true, false, nullptr), 1);
    }
    // TOP = AND(G1, G2), G1 = OR(A, B), G2 = OR(A, C).
    void BuildAndOfOrs(const char* a_long = nullptr) {
        FaultTreeNode* top = Node(kAndGate, "TOP");
        FaultTreeNode* g1 = Node(kOrGate, "G1");
        FaultTreeNode* g2 = Node(kOrGate, "G2");
        FaultTreeNode* a = Node(kBinaryEvent, "A", a_long);
        FaultTreeNode* b = Node(kBinaryEvent, "B");
        FaultTreeNode* c = Node(kBinaryEvent, "C");
        Connect(g1, top);
        Connect(g2, top);
        Connect(a, g1);
        Connect(b, g1);
        Connect(a, g2);
        Connect(c, g2);
        std::string error;
        ASSERT_EQ(build_circuit_diagram(doc, circuit, kMetrics.label_width, kNoPeriod, error), 1) << error;
    }
    CircuitElement* InputAt(int x, int y) {
        CircuitElement* found = nullptr;
        circuit_for_each(circuit.root, [&](CircuitElement* e) {
            if (e->kind == kCircuitInput && e->x == x && e->y == y) found = e;
        });
        return found;
    }

    // u = 8, v = 10, W = 8u = 64, m = 2.
    const CircuitMetrics kMetrics{8, 10, 64, 2};
    CFaultTreeDoc doc;
    Circuit circuit;
    int next_x_ = 0;
};

// By hand: inputs start at x = W/2 = 32. The AND is a parallel block at (32, 0); its first
// branch, the OR of A and B, is a series at row 0 with A at x 32 and B at x 96 (one W on); the
// second branch is 5v = 50 lower with A at 32 and C at 96. Both branches end at x 160, the
// right bus; the block's row is (0 + 50) / 2 = 25, the root's too. Drawing with R = 12, K = 4:
// the start terminal about (0, 25); its label "TOP" (21 wide) centred on 0 + W/2 = 32 in the
// band from 25 - 4v + m = -13, 2v - 2m = 16 high; the position moves to 13. Each input's circle
// centre is x + W/2, its lead wire ends at centre - u, its circle is 2u + 1 by 2u, its label
// sits in the band from y - 3v + m, and the position moves to centre + u + 1. Every input
// conducts (no event has occurred), so the circles are green and the start terminal yellow.
TEST_F(CircuitPaintTest, EveryWireCircleAndLabelSitsWhereThePlacementPutsIt) {
    BuildAndOfOrs();
    ASSERT_EQ(circuit.root->y, 25);
    RecordingPainter p;
    draw_circuit(p, circuit, kMetrics, {});
    const std::vector<std::string> want = {
        "E -12,13 24x24 fff0f04c",
        "T 22,-13,43,3 TOP",
        "L 13,25 32,25",
        "L 32,25 32,0",
        "L 32,0 56,0",
        "E 56,-8 17x16 ff4cf04c",
        "T 61,-28,68,-12 A",
        "L 73,0 120,0",
        "E 120,-8 17x16 ff4cf04c",
        "T 125,-28,132,-12 B",
        "P 137,0 160,0 160,25",
        "L 32,25 32,50",
        "L 32,50 56,50",
        "E 56,42 17x16 ff4cf04c",
        "T 61,22,68,38 A",
        "L 73,50 120,50",
        "E 120,42 17x16 ff4cf04c",
        "T 125,22,132,38 C",
        "P 137,50 160,50 160,25",
        "L 160,25 180,25",
        "E 180,21 8x8 ff000000",
    };
    EXPECT_EQ(p.calls, want);
    // The hit squares: 2u about each circle's centre; the root's about the terminal.
    const CircuitElement* a = InputAt(32, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->hit.left, 56);
    EXPECT_EQ(a->hit.top, -8);
    EXPECT_EQ(a->hit.right, 72);
    EXPECT_EQ(a->hit.bottom, 8);
    EXPECT_EQ(circuit.root->hit.left, -12);
    EXPECT_EQ(circuit.root->hit.bottom, 37);
    // A is used twice: both its inputs are marked repeated.
    EXPECT_TRUE(a->flags & kCircuitRepeated);
    EXPECT_TRUE(InputAt(32, 50)->flags & kCircuitRepeated);
}

// The colours follow the input states: an occurred event blocks (red), its complement conducts;
// with A occurred the circuit of AND(OR(A,B),OR(A,C)) no longer conducts (the top event holds),
// so the start terminal turns grey; a monochrome drawing fills nothing.
TEST_F(CircuitPaintTest, ColoursFollowTheInputStates) {
    BuildAndOfOrs();
    toggle_circuit_input(circuit.root, "A");
    EXPECT_FALSE(evaluate_circuit(circuit.root));
    RecordingPainter p;
    draw_circuit(p, circuit, kMetrics, {});
    EXPECT_EQ(p.calls[0], "E -12,13 24x24 ffc0c0c0");
    EXPECT_EQ(p.calls[5], "E 56,-8 17x16 fff52d2d");    // A occurred
    EXPECT_EQ(p.calls[8], "E 120,-8 17x16 ff4cf04c");   // B not
    EXPECT_EQ(p.calls[13], "E 56,42 17x16 fff52d2d");   // A again

    // An input outside the cut set on show is grey; a negated input whose event has not
    // occurred blocks.
    InputAt(96, 0)->flags |= kCircuitOutsideCutSet;
    InputAt(96, 50)->flags |= kCircuitNegated;
    RecordingPainter q;
    draw_circuit(q, circuit, kMetrics, {});
    EXPECT_EQ(q.calls[8], "E 120,-8 17x16 ffc0c0c0");
    EXPECT_EQ(q.calls[16], "E 120,42 17x16 fff52d2d");
    EXPECT_EQ(q.calls[17], "T 121,22,135,38 ~C");

    CircuitPaintOptions mono;
    mono.colours = false;
    RecordingPainter r;
    draw_circuit(r, circuit, kMetrics, mono);
    EXPECT_EQ(r.calls[0], "E -12,13 24x24 00000000");
    EXPECT_EQ(r.calls[5], "E 56,-8 17x16 00000000");
}

// A label wider than W is drawn in the whole box and its input is marked truncated; a label
// that fits clears the mark. Long names show the long label where there is one, else the short.
TEST_F(CircuitPaintTest, LongLabelsAreCutToTheBoxAndLongNamesPreferTheLongLabel) {
    BuildAndOfOrs("Pump fails to start");  // 19 characters: 133 units, wider than 64
    CircuitElement* a = InputAt(32, 0);
    CircuitPaintOptions long_names;
    long_names.long_names = true;
    RecordingPainter p;
    draw_circuit(p, circuit, kMetrics, long_names);
    EXPECT_EQ(p.calls[6], "T 32,-28,96,-12 Pump fails to start (full)");
    EXPECT_TRUE(a->flags & kCircuitLabelTruncated);
    EXPECT_EQ(p.calls[9], "T 125,-28,132,-12 B");  // no long name: the short one

    RecordingPainter q;
    draw_circuit(q, circuit, kMetrics, {});
    EXPECT_EQ(q.calls[6], "T 61,-28,68,-12 A");
    EXPECT_FALSE(a->flags & kCircuitLabelTruncated);
}

// Extents by hand: the square of side W about the root (0, 25) is (-32, -7, 32, 57); with
// b = (W + u) / 2 = 36 the parallel block reaches 160 + 36 = 196, the inputs reach x + 72 (at
// most 96 + 72 = 168), their rows 0 and 50 and their labels up to 0 - 3v = -30.
TEST_F(CircuitPaintTest, ExtentsCoverTheBlocksInputsAndLabels) {
    BuildAndOfOrs();
    const FtRect e = circuit_extents(circuit, kMetrics);
    EXPECT_EQ(e.left, -32);
    EXPECT_EQ(e.top, -30);
    EXPECT_EQ(e.right, 196);
    EXPECT_EQ(e.bottom, 57);
}

// The hit square includes its left and top edges and excludes its right and bottom ones; the
// start terminal is hit before any input; wires and blocks are never hit.
TEST_F(CircuitPaintTest, HitTestTakesLeftAndTopEdgesButNotRightAndBottom) {
    BuildAndOfOrs();
    RecordingPainter p;
    draw_circuit(p, circuit, kMetrics, {});
    CircuitElement* a = InputAt(32, 0);
    struct Case {
        CircuitPoint at;
        const CircuitElement* want;
    };
    const Case cases[] = {
        {{56, -8}, a}, {{71, 7}, a}, {{72, 0}, nullptr}, {{64, 8}, nullptr}, {{55, 0}, nullptr},
        {{0, 25}, circuit.root}, {{-12, 13}, circuit.root}, {{12, 25}, nullptr}, {{100, 0}, nullptr},
        {{128, 50}, InputAt(96, 50)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hit_test_circuit(circuit, c.at), c.want) << c.at.x << "," << c.at.y;
}

TEST(CutSetStatusText, NamesTheSetItsProbabilityAndCost) {
    EXPECT_EQ(cut_set_status_text(0, 2, 0.1, 0.0, false, false, 4, 1), "Cutset: 1 of 2; Prob: 0.1000");
    EXPECT_EQ(cut_set_status_text(1, 2, 0.06, 0.0, false, true, 1, 1), "Cutset: 2 of 2; Prob: 6.0%");
    EXPECT_EQ(cut_set_status_text(4, 9, 0.25, 12.5, true, false, 2, 1), "Cutset: 5 of 9; Prob: 0.25; Cost: 12.5");
    EXPECT_EQ(cut_set_status_text(0, 1, 0.5, 3.0, true, true, 0, 2), "Cutset: 1 of 1; Prob: 50%; Cost: 3.00");
}

}  // namespace
}  // namespace jov::ft
