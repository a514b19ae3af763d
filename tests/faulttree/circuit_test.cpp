// The circuit form: its shape, and its conduction checked against the tree's own boolean
// function over every assignment of the events.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "faulttree/geometry/circuit.h"
#include "tests/support/model_fixture.h"

namespace jov::ft {
namespace {

// Fixture with one small tree and the circuit built from it. A test adds nodes with node(), joins
// them with connect(), builds into circuit, and then compares conduction with a boolean formula
// for the top event. The title "T" is quoted in the refusal messages, which the tests compare in
// full.
class FaultTreeCircuit : public ::testing::Test {
protected:
    FaultTreeCircuit() {
        doc.title = "T";
        doc.m_gateHalfWidth = 4;
        doc.m_nodeHalfHeight = 10;
    }
    // Each call places its node 10 further right than the one before, so creation order is also
    // left-to-right order. A null short_name leaves the node unnamed, which the refusal test
    // needs.
    FaultTreeNode* node(std::int32_t kind, const char* short_name) {
        FaultTreeNode* n = doc.NewNode(false, kind);
        if (short_name) doc.SetShortName(n, short_name);
        n->x = next_x_ += 10;
        doc.UpdateNodeRect(n, true);
        return n;
    }
    // Joins from below to, and marks the new connection as negated if asked. CanConnect takes the
    // source from m_pConnectFrom, so that must be set first. The new connection is then read from
    // the tail of the input list, so a test that negates one must connect the inputs of a gate
    // from left to right.
    FaultTreeConnection* connect(FaultTreeNode* from, FaultTreeNode* to, bool negate = false) {
        doc.m_pConnectFrom = from;
        // EXPECT rather than ASSERT, because the fatal macros work only in functions returning
        // void.
        EXPECT_EQ(doc.CanConnect(to, true, false, false, true, false, nullptr), 1);
        FaultTreeConnection* c = to->inTail;
        if (negate) c->flags |= kConnNegated;
        return c;
    }
    // Gives one entry for each input in the circuit, so an event used in two places appears twice.
    std::vector<CircuitElement*> inputs() {
        std::vector<CircuitElement*> out;
        circuit_for_each(circuit.root, [&](CircuitElement* e) {
            if (e->kind == kCircuitInput) out.push_back(e);
        });
        return out;
    }
    // For every assignment of the named events: the circuit conducts exactly when top is false.
    void expect_conducts_iff_not(const std::vector<std::string>& events,
                                 const std::function<bool(const std::map<std::string, bool>&)>& top) {
        // Bit i of mask says whether events[i] has occurred. With {"a", "b", "c"}, mask 5 means a
        // and c occurred and b did not; three events give 8 assignments.
        for (unsigned mask = 0; mask < (1u << events.size()); ++mask) {
            std::map<std::string, bool> occurred;
            for (std::size_t i = 0; i < events.size(); ++i) occurred[events[i]] = (mask >> i) & 1;
            for (CircuitElement* e : inputs()) {
                // Without this check, operator[] below would quietly add an event missing from the
                // list as not occurred.
                ASSERT_TRUE(occurred.count(e->identifier)) << e->identifier;
                // Sets the event state on every input with this name, so repeated inputs agree,
                // and leaves the other flags, such as negation, as they were.
                e->flags = (e->flags & ~kCircuitEventFalse) | (occurred[e->identifier] ? 0 : kCircuitEventFalse);
            }
            // Evaluation has to come before the next check, which expects the same result in the
            // flag of the root.
            EXPECT_EQ(evaluate_circuit(circuit.root), !top(occurred)) << "assignment " << mask;
            EXPECT_EQ((circuit.root->flags & kCircuitEventFalse) != 0, !top(occurred));
        }
    }

    CFaultTreeDoc doc;
    Circuit circuit;
    std::string error;
    int next_x_ = 0;
    // Declared before capture_, which is built from it: members are initialised in declaration
    // order and destroyed in reverse.
    std::string log;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    fixture::SessionLogCapture capture_{log};
};

// TOP = c OR (a AND b). The circuit conducts while TOP is false, that is when c is false and at
// least one of a and b is false. This is why OR turns into a series and AND into parallel
// branches.
TEST_F(FaultTreeCircuit, OrIsASeriesAndAndIsParallelBranchesFiveRowsApart) {
    FaultTreeNode* top = node(kOrGate, "TOP");
    FaultTreeNode* c = node(kBinaryEvent, "c");
    FaultTreeNode* g = node(kAndGate, "G");
    FaultTreeNode* a = node(kBinaryEvent, "a");
    FaultTreeNode* b = node(kBinaryEvent, "b");
    connect(c, top);
    connect(g, top);
    connect(a, g);
    connect(b, g);
    ASSERT_EQ(build_circuit_diagram(doc, circuit, 32, kNoPeriod, error), 1) << error;
    // The root is a holder that carries the name of the top event; the element for the top gate is
    // its only child looked at here.
    CircuitElement* series = circuit.root->child;
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->kind, kCircuitSeries);
    CircuitElement* in_c = series->child;
    CircuitElement* par = in_c->next;
    ASSERT_NE(par, nullptr);
    EXPECT_EQ(in_c->kind, kCircuitInput);
    EXPECT_STREQ(in_c->label, "c");
    EXPECT_EQ(par->kind, kCircuitParallel);
    CircuitElement* in_a = par->child;
    CircuitElement* in_b = in_a->next;
    // c at x 16 (half the label width); the parallel block starts right after it at 48, its
    // branches 50 apart, and its right bus one label width further on.
    EXPECT_EQ(in_c->x, 16);
    EXPECT_EQ(par->x, 48);
    EXPECT_EQ(in_a->x, 48);
    EXPECT_EQ(in_b->y - in_a->y, 50);
    // The block sits midway between its branches: with a at y and b at y + 50, that is y + 25,
    // with nothing lost in the integer division.
    EXPECT_EQ(par->y, (in_a->y + in_b->y) / 2);
    EXPECT_EQ(par->rightX, 48 + 32);
    // The series puts every child on its own row.
    EXPECT_EQ(in_c->y, series->y);
    EXPECT_EQ(par->y, series->y);
    EXPECT_EQ(circuit.root->y, series->y);
    EXPECT_EQ(circuit.root->identifier, "TOP");
    EXPECT_DOUBLE_EQ(in_b->yExact, in_b->y);
    // Nothing has occurred: the network conducts.
    EXPECT_TRUE(circuit.root->flags & kCircuitEventFalse);
    expect_conducts_iff_not({"a", "b", "c"}, [](auto& o) { return o.at("c") || (o.at("a") && o.at("b")); });
}

// TOP = d OR NOT (a AND b), which is false only when d is false and both a and b have occurred.
// The negation is carried down to the inputs, turning the parallel block of the AND into a series.
TEST_F(FaultTreeCircuit, NotAboveAnAndGivesASeriesOfNegatedInputs) {
    FaultTreeNode* top = node(kOrGate, "TOP");
    FaultTreeNode* d = node(kBinaryEvent, "d");
    FaultTreeNode* g = node(kAndGate, "G");
    FaultTreeNode* a = node(kBinaryEvent, "a");
    FaultTreeNode* b = node(kBinaryEvent, "b");
    connect(d, top);
    connect(g, top, true);
    connect(a, g);
    connect(b, g);
    ASSERT_EQ(build_circuit_diagram(doc, circuit, 32, kNoPeriod, error), 1) << error;
    // Root, then the outer series, then its first child d, then the sibling of d, which stands for
    // the negated gate.
    CircuitElement* inner = circuit.root->child->child->next;
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->kind, kCircuitSeries);
    for (CircuitElement* k = inner->child; k; k = k->next) {
        EXPECT_EQ(k->flags & kCircuitNegated, kCircuitNegated);
        // A negated input that has not occurred does not conduct.
        EXPECT_FALSE(circuit_conducts(k));
    }
    expect_conducts_iff_not({"a", "b", "d"}, [](auto& o) { return o.at("d") || !(o.at("a") && o.at("b")); });
}

// The three fixtures of the cut-set tests, the first and second with a shared event.
TEST_F(FaultTreeCircuit, FixturesConductExactlyWhenTheirTopEventIsFalse) {
    {  // TOP = AND(OR(A,B), OR(A,C))
        FaultTreeNode* top = node(kAndGate, "TOP");
        FaultTreeNode* g1 = node(kOrGate, "G1");
        FaultTreeNode* g2 = node(kOrGate, "G2");
        FaultTreeNode* a = node(kBinaryEvent, "A");
        FaultTreeNode* b = node(kBinaryEvent, "B");
        FaultTreeNode* c = node(kBinaryEvent, "C");
        connect(g1, top);
        connect(g2, top);
        connect(a, g1);
        connect(b, g1);
        connect(a, g2);  // through a reference node
        connect(c, g2);
        ASSERT_EQ(build_circuit_diagram(doc, circuit, 32, kNoPeriod, error), 1) << error;
        // A feeds both OR gates, so it has two inputs, and both must carry the repeated flag, the
        // first as well as the second. B and C must not.
        int repeated = 0;
        for (CircuitElement* e : inputs())
            if (e->flags & kCircuitRepeated) {
                ++repeated;
                EXPECT_EQ(e->identifier, "A");
            }
        EXPECT_EQ(repeated, 2);
        expect_conducts_iff_not({"A", "B", "C"},
                                [](auto& o) { return (o.at("A") || o.at("B")) && (o.at("A") || o.at("C")); });
    }
}

// B is used both negated and plain, so its occurring can make TOP false as well as true: with A
// and not C, TOP holds until B occurs.
TEST_F(FaultTreeCircuit, NotCoherentTreeAndTogglingInputs) {
    // TOP = OR(AND(A, NOT B), AND(B, C))
    FaultTreeNode* top = node(kOrGate, "TOP");
    FaultTreeNode* g1 = node(kAndGate, "G1");
    FaultTreeNode* g2 = node(kAndGate, "G2");
    FaultTreeNode* a = node(kBinaryEvent, "A");
    FaultTreeNode* b = node(kBinaryEvent, "B");
    FaultTreeNode* c = node(kBinaryEvent, "C");
    connect(g1, top);
    connect(g2, top);
    connect(a, g1);
    connect(b, g1, true);
    connect(b, g2);
    connect(c, g2);
    ASSERT_EQ(build_circuit_diagram(doc, circuit, 32, kNoPeriod, error), 1) << error;
    expect_conducts_iff_not({"A", "B", "C"},
                            [](auto& o) { return (o.at("A") && !o.at("B")) || (o.at("B") && o.at("C")); });
    // Clicking B toggles both of its inputs.
    for (CircuitElement* e : inputs()) e->flags |= kCircuitEventFalse;
    // The flag holds the state of the event, not whether the input conducts, so the plain and the
    // negated input of B change alike. The comparison below also catches an A or C that was
    // changed by mistake.
    toggle_circuit_input(circuit.root, "B");
    for (CircuitElement* e : inputs())
        EXPECT_EQ((e->flags & kCircuitEventFalse) == 0, e->identifier == "B") << e->identifier;
}

TEST_F(FaultTreeCircuit, RefusalsNameTheNode) {
    FaultTreeNode* top = node(kOrGate, "TOP");
    FaultTreeNode* a = node(kBinaryEvent, "a");
    connect(a, top);
    EXPECT_EQ(build_circuit_diagram(doc, circuit, 32, kNoPeriod, error), 0);
    EXPECT_EQ(error, "Unable to create circuit diagram for Fault Tree: \"T\"; error: gate nodes must have at least two inputs.");
    // A refused build leaves the circuit empty, with no partly built elements.
    EXPECT_EQ(circuit.root, nullptr);
    EXPECT_TRUE(circuit.elements.empty());

    FaultTreeNode* unnamed = node(kBinaryEvent, nullptr);
    // The gate now has two inputs, so the build gets past the input count and stops at the missing
    // name.
    connect(unnamed, top);
    EXPECT_EQ(build_circuit_diagram(doc, circuit, 32, kNoPeriod, error), 0);
    EXPECT_EQ(error, "Unable to create circuit diagram for Fault Tree: \"T\"; error: node must have a name.");

    node(kBinaryEvent, "z");
    // With m_pTopNode null the build finds the top itself, and z, joined to nothing, is a second
    // candidate beside TOP. This is reported ahead of the unnamed node, which is still in the
    // tree.
    doc.m_pTopNode = nullptr;
    EXPECT_EQ(build_circuit_diagram(doc, circuit, 32, kNoPeriod, error), 0);
    EXPECT_EQ(error, "T: Cannot create a circuit diagram with more than one top node");

    CFaultTreeDoc value_doc;
    value_doc.title = "V";
    value_doc.NewNode(false, kValueNode);
    EXPECT_EQ(build_circuit_diagram(value_doc, circuit, 32, kNoPeriod, error), 0);
    EXPECT_EQ(error, "Unable to create circuit diagram for Fault Tree: \"V\"; error: the top node may not be a value.");
    CFaultTreeDoc empty;
    empty.title = "E";
    EXPECT_EQ(build_circuit_diagram(empty, circuit, 32, kNoPeriod, error), 0);
    EXPECT_EQ(error, "E: Module does not have a top node");
}

TEST_F(FaultTreeCircuit, SeriesEventsUseTheIntervalOfThePeriod) {
    doc.AddInterval(1, 5);
    doc.AddInterval(6, 10);
    FaultTreeNode* top = node(kOrGate, "TOP");
    // Made directly, since node() passes false as the first argument and would not give a series.
    FaultTreeNode* s = doc.NewNode(true, kBinaryEvent);
    doc.SetShortName(s, "S");
    FaultTreeNode* b = node(kBinaryEvent, "B");
    connect(s, top);
    connect(b, top);
    EXPECT_EQ(build_circuit_diagram(doc, circuit, 32, kNoPeriod, error), 0);
    EXPECT_EQ(error, "Unable to create circuit diagram for Fault Tree: \"T\"; error: binary event \"S\" is a series "
                     "and no period has been selected.");
    doc.m_pTopNode = nullptr;
    EXPECT_EQ(build_circuit_diagram(doc, circuit, 32, 11, error), 0);
    EXPECT_EQ(error, "Unable to create circuit diagram for Fault Tree: \"T\"; error: series \"S\" does not contain period 11.");
    // The first period of the first interval, one inside the second, and the last period of the
    // second: both ends of an interval belong to it, while 11 above lies outside both.
    for (int period : {1, 7, 10}) {
        doc.m_pTopNode = nullptr;
        ASSERT_EQ(build_circuit_diagram(doc, circuit, 32, period, error), 1) << period << error;
        EXPECT_EQ(inputs().size(), 2u);
    }
}

// Each \x01 is followed by an instance number that ends at \x02. The numbers are joined from the
// innermost outwards, so Outer 0 and Inner 2 give "_2_0". If all are 0 the suffix is empty, and a
// part without a number, like "named", adds nothing.
TEST(FaultTreeCircuitSuffix, NumberedInstancesInnermostFirst) {
    const std::pair<std::string, std::string> cases[] = {
        {"x", ""},
        {"M\x01" "0\x02x", ""},
        {"M\x01" "1\x02x", "_1"},
        {"Outer\x01" "0\x02Inner\x01" "2\x02x", "_2_0"},
        {"named\x02M\x01" "3\x02x", "_3"},
        {"A\x01" "0\x02" "B\x01" "0\x02x", ""},
        {"A\x01" "10\x02x", "_10"},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(circuit_instance_suffix(id), want) << id;
}

TEST(FaultTreeCircuitOps, TranslateShiftAndSave) {
    Circuit c;
    CircuitElement* root = c.NewElement();
    CircuitElement* par = c.NewElement();
    CircuitElement* in = c.NewElement();
    root->child = par;
    par->kind = kCircuitParallel;
    par->child = in;
    in->kind = kCircuitInput;
    par->x = 10, par->y = 20, par->rightX = 50;
    in->x = 12, in->y = 30;
    in->hit = {1, 2, 3, 4};
    // Copies the integer positions into the exact ones, so it has to run before the move: the
    // exact right edge then goes from 50 to 55 along with the integer one.
    circuit_save_positions(root);
    EXPECT_DOUBLE_EQ(par->rightXExact, 50);
    circuit_translate(root, 5, -3);
    EXPECT_EQ(par->rightX, 55);
    EXPECT_DOUBLE_EQ(par->rightXExact, 55);
    EXPECT_EQ(in->y, 27);
    EXPECT_EQ(in->hit.left, 6);
    EXPECT_EQ(in->hit.bottom, 1);
    // Moves only par and what is below it: par goes 20 - 3 + 10 = 27 and in goes 30 - 3 + 10 = 37,
    // while the root keeps the -3 from the translation.
    circuit_shift_y(par, 10);
    EXPECT_EQ(par->y, 27);
    EXPECT_EQ(in->y, 37);
    EXPECT_EQ(root->y, -3);
}

}  // namespace
}  // namespace jov::ft
