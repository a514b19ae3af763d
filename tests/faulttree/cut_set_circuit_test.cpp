// The circuit of a cut-sets document: built from the top event's formula, a cut set marked on it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "faulttree/geometry/cut_set_circuit.h"

namespace jov::ft {
namespace {

// TOP = OR(AND(A, NOT B), AND(B, C))
FaultTreeFormula fixture_three() {
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.1);
    const auto b = f.add_event("B", 0.2);
    const auto c = f.add_event("C", 0.3);
    const auto g1 = f.add_gate("G1", GateOp::kAnd, {event_operand(a), event_operand(b, true)});
    const auto g2 = f.add_gate("G2", GateOp::kAnd, {event_operand(b), event_operand(c)});
    f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, {gate_operand(g1), gate_operand(g2)}));
    return f;
}

TEST(CutSetCircuit, ShapeFollowsTheFormulaWithNotPushedToTheInputs) {
    const FaultTreeFormula f = fixture_three();
    Circuit c;
    std::string error;
    ASSERT_EQ(build_cut_set_circuit(f, "TOP", 4, 10, 32, c, error), 1);
    EXPECT_EQ(c.root->identifier, "TOP");
    CircuitElement* series = c.root->child;
    ASSERT_EQ(series->kind, kCircuitSeries);
    CircuitElement* p1 = series->child;
    CircuitElement* p2 = p1->next;
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p1->kind, kCircuitParallel);
    EXPECT_EQ(p2->kind, kCircuitParallel);
    EXPECT_EQ(p1->child->identifier, "A");
    EXPECT_EQ(p1->child->flags, kCircuitOutsideCutSet);
    EXPECT_EQ(p1->child->next->flags, kCircuitOutsideCutSet | kCircuitNegated | kCircuitRepeated);
    EXPECT_EQ(p2->child->flags, kCircuitOutsideCutSet | kCircuitRepeated);
    // Under a NOT the OR becomes parallel and the ANDs series.
    FaultTreeFormula g = f;
    g.top.negated = true;
    ASSERT_EQ(build_cut_set_circuit(g, "TOP", 4, 10, 32, c, error), 1);
    EXPECT_EQ(c.root->child->kind, kCircuitParallel);
    EXPECT_EQ(c.root->child->child->kind, kCircuitSeries);
    EXPECT_EQ(c.root->child->child->child->flags & kCircuitNegated, kCircuitNegated);
}

TEST(CutSetCircuit, OnlyOrAndAndNotBuild) {
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.1);
    const auto b = f.add_event("B", 0.1);
    f.top = gate_operand(f.add_gate("K", GateOp::kAtLeast, {event_operand(a), event_operand(b)}, 1));
    Circuit c;
    std::string error;
    EXPECT_EQ(build_cut_set_circuit(f, "K", 4, 10, 32, c, error), 0);
    EXPECT_EQ(error, "Circuit diagram is empty");
    EXPECT_EQ(c.root, nullptr);
}

TEST(CutSetCircuit, TheCutSetOnShowMarksInputsAndConductingBlocks) {
    Circuit c;
    std::string error;
    ASSERT_EQ(build_cut_set_circuit(fixture_three(), "TOP", 4, 10, 32, c, error), 1);
    show_cut_set(c, {{"A", false}, {"B", true}});
    CircuitElement* series = c.root->child;
    CircuitElement* p1 = series->child;
    CircuitElement* p2 = p1->next;
    CircuitElement* a = p1->child;
    CircuitElement* not_b = a->next;
    CircuitElement* b = p2->child;
    CircuitElement* cc = b->next;
    // A plain a and a negated ~b in the cut set do not conduct; the plain b does.
    EXPECT_EQ(a->flags, 0u);
    EXPECT_EQ(not_b->flags, kCircuitNegated | kCircuitEventFalse | kCircuitRepeated);
    EXPECT_EQ(b->flags, kCircuitConducting | kCircuitOutsideCutSet | kCircuitRepeated);
    EXPECT_EQ(cc->flags, kCircuitConducting | kCircuitOutsideCutSet);
    EXPECT_TRUE(p2->flags & kCircuitConducting);
    EXPECT_FALSE(p1->flags & kCircuitConducting);
    EXPECT_FALSE(series->flags & kCircuitConducting);
    // The next cut set starts from clean marks.
    show_cut_set(c, {{"C", false}});
    EXPECT_EQ(b->flags, kCircuitOutsideCutSet | kCircuitRepeated);
    EXPECT_EQ(cc->flags, 0u);
    EXPECT_FALSE(p2->flags & kCircuitConducting);
}

// With every event given, the circuit conducts exactly when the top event does not occur.
TEST(CutSetCircuit, FullAssignmentsConductExactlyWhenTheTopIsFalse) {
    Circuit c;
    std::string error;
    ASSERT_EQ(build_cut_set_circuit(fixture_three(), "TOP", 4, 10, 32, c, error), 1);
    for (unsigned mask = 0; mask < 8; ++mask) {
        const bool a = mask & 1, b = mask & 2, cc = mask & 4;
        show_cut_set(c, {{"A", !a}, {"B", !b}, {"C", !cc}});
        const bool top = (a && !b) || (b && cc);
        EXPECT_EQ((c.root->child->flags & kCircuitConducting) != 0, !top) << mask;
    }
}

}  // namespace
}  // namespace jov::ft
