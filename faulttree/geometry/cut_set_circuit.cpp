/*
 * Turns a formula into a series-parallel circuit and marks the parts that conduct under a cut set.
 * The builder walks the operands recursively, carries negation down to the inputs as a parity, and
 * chains the elements by parent and previous sibling. The circuit conducts where the formula is
 * false, so a plain AND becomes parallel and a plain OR series. Marking works on the finished tree
 * alone: it resets the flags, applies the literals, then evaluates from the inputs upwards.
 */
#include "faulttree/geometry/cut_set_circuit.h"

namespace jov::ft {

namespace {

class FormulaCircuitBuilder {
public:
    FormulaCircuitBuilder(const FaultTreeFormula& f, Circuit& c, std::int32_t u, std::int32_t v, std::int32_t label_width)
        : f_(f), circuit_(c), u_(u), v_(v), place_(c, label_width) {}

    void Run(const std::string& top_name) {
        CircuitElement* root = circuit_.NewElement();
        circuit_.root = root;
        root->identifier = top_name;
        root->label = circuit_.Keep(top_name);
        place_.Start();
        Build(f_.top, 0, root, nullptr);
    }

private:
    // The element of an operand, or null when it builds nothing.
    CircuitElement* Build(const Operand& o, int parity, CircuitElement* parent, CircuitElement* prev) {
        parity ^= o.negated ? 1 : 0;
        if (!o.is_gate) {
            const std::string& name = f_.events[static_cast<std::size_t>(o.index)].name;
            // Looked up before the new element gets its name, or it would find itself; the first
            // input of an event therefore stays unflagged.
            const bool repeated = circuit_find_input(circuit_.root, name, true) != nullptr;
            CircuitElement* e =
                place_.Input(kCircuitOutsideCutSet | (parity ? kCircuitNegated : 0), parent, prev);
            if (repeated) e->flags |= kCircuitRepeated;
            e->identifier = name;
            e->label = circuit_.Keep(name);
            return e;
        }
        const Gate& g = f_.gates[static_cast<std::size_t>(o.index)];
        // A NOT makes no element: its first operand takes its place with the parity flipped, so
        // two nested NOTs cancel.
        if (g.op == GateOp::kNot) return g.operands.empty() ? nullptr : Build(g.operands[0], parity ^ 1, parent, prev);
        if (g.op != GateOp::kOr && g.op != GateOp::kAnd) return nullptr;
        // De Morgan: odd parity swaps the two forms. In NOT (A AND B) the AND arrives with parity
        // 1 and becomes a series block of two negated inputs.
        const bool parallel = (g.op == GateOp::kAnd) == (parity == 0);
        CircuitElement* block = place_.BeginBlock(parallel, u_, parent, prev);
        CircuitElement* last = nullptr;
        for (const Operand& child : g.operands) {
            place_.BeforeChild(block);
            // The first child that builds something is given the block as parent, later ones only
            // their predecessor. A null result leaves last unchanged, so the chain has no hole.
            if (CircuitElement* e = Build(child, parity, last ? nullptr : block, last)) last = e;
            place_.AfterChild(block, u_, v_);
        }
        place_.EndBlock(block, v_);
        return block;
    }

    const FaultTreeFormula& f_;
    Circuit& circuit_;
    std::int32_t u_, v_;
    CircuitPlacer place_;
};

// A plain input conducts when its event is marked as not occurred, a negated one when it occurred;
// an event outside the cut set does not conduct.
bool input_true(const CircuitElement* e) {
    return !(e->flags & kCircuitOutsideCutSet) &&
           (((e->flags & kCircuitNegated) != 0) != ((e->flags & kCircuitEventFalse) != 0));
}

void mark_conducting(CircuitElement* e) {
    e->flags |= kCircuitConducting;
    if (e->kind == kCircuitInput) {
        e->flags = (e->flags | kCircuitOutsideCutSet) & ~kCircuitEventFalse;
        return;
    }
    for (CircuitElement* k = e->child; k; k = k->next) mark_conducting(k);
}

bool evaluate_marking(CircuitElement* e) {
    bool on = false;
    if (e->kind == kCircuitInput) {
        on = input_true(e);
    } else if (e->kind == kCircuitSeries) {
        on = true;
        // The call stands left of && so that every child is evaluated, and marked if it conducts,
        // even after another has failed.
        for (CircuitElement* k = e->child; k; k = k->next) on = evaluate_marking(k) && on;
    } else {
        // Stopping at the first conducting child loses nothing, because the block then marks all
        // its children.
        for (CircuitElement* k = e->child; k && !on; k = k->next) on = evaluate_marking(k);
    }
    if (on) mark_conducting(e);
    return on;
}

}  // namespace

int build_cut_set_circuit(const FaultTreeFormula& formula, const std::string& top_name, std::int32_t u,
                          std::int32_t v, std::int32_t label_width, Circuit& circuit, std::string& error) {
    circuit.Free();
    error.clear();
    FormulaCircuitBuilder(formula, circuit, u, v, label_width).Run(top_name);
    if (!circuit.root->child) {
        circuit.Free();
        error = "Circuit diagram is empty";
        return 0;
    }
    circuit.root->y = circuit.root->child->y;
    circuit_save_positions(circuit.root);
    return 1;
}

void show_cut_set(Circuit& circuit, const std::vector<CircuitLiteral>& cut_set) {
    if (!circuit.root) return;
    circuit_for_each(circuit.root, [](CircuitElement* e) {
        e->flags &= ~kCircuitConducting;
        if (e->kind == kCircuitInput) e->flags = (e->flags | kCircuitOutsideCutSet) & ~kCircuitEventFalse;
    });
    for (const CircuitLiteral& lit : cut_set)
        circuit_for_each(circuit.root, [&](CircuitElement* e) {
            // A repeated event has several inputs, and each one with the identifier takes the
            // literal.
            if (e->kind != kCircuitInput || e->identifier != lit.identifier) return;
            e->flags &= ~kCircuitOutsideCutSet;
            if (lit.negated) e->flags |= kCircuitEventFalse;
            else e->flags &= ~kCircuitEventFalse;
        });
    if (circuit.root->child) evaluate_marking(circuit.root->child);
}

}  // namespace jov::ft
