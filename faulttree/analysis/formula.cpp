/*
 * Builds and checks the index-linked graph of events and gates, and answers questions about the
 * part below the top event. The add methods append without looking at the operands, so a gate may
 * refer to one added later. The two queries use operand indexes unchecked and so rely on indexes
 * that check_formula would accept. Both share one walk from the top, so what it does not reach has
 * no effect on their results.
 */
#include "faulttree/analysis/formula.h"

#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace jov::ft {

std::int32_t FaultTreeFormula::add_event(std::string name, double probability) {
    BasicEvent event;
    event.name = std::move(name);
    event.probability = probability;
    events.push_back(std::move(event));
    return static_cast<std::int32_t>(events.size() - 1);
}

std::int32_t FaultTreeFormula::add_gate(std::string name, GateOp op, std::vector<Operand> operands,
                                        std::int32_t count) {
    Gate gate;
    gate.name = std::move(name);
    gate.op = op;
    gate.count = count;
    gate.operands = std::move(operands);
    gates.push_back(std::move(gate));
    return static_cast<std::int32_t>(gates.size() - 1);
}

namespace {

bool operand_valid(const FaultTreeFormula& formula, const Operand& operand) {
    const std::size_t limit = operand.is_gate ? formula.gates.size() : formula.events.size();
    return operand.index >= 0 && static_cast<std::size_t>(operand.index) < limit;
}

}  // namespace

void check_formula(const FaultTreeFormula& formula) {
    if (!operand_valid(formula, formula.top)) raise_error_text("The top event is not defined.");
    // The index checks of all gates come before the walk below, which addresses state by operand
    // index.
    for (const Gate& gate : formula.gates) {
        for (const Operand& operand : gate.operands) {
            if (!operand_valid(formula, operand))
                raise_error_text("Gate \"" + gate.name + "\" has an undefined operand.");
        }
        const auto n = static_cast<std::int32_t>(gate.operands.size());
        if (gate.operands.empty()) raise_error_text("Gate \"" + gate.name + "\" has no operands.");
        if (gate.op == GateOp::kNot && n != 1)
            raise_error_text("Gate \"" + gate.name + "\" must have exactly one operand.");
        // Both ends are allowed: with three operands the counts 0 to 3 pass and 4 raises.
        if ((gate.op == GateOp::kAtLeast || gate.op == GateOp::kExactly) &&
            (gate.count < 0 || gate.count > n))
            raise_error_text("Gate \"" + gate.name + "\" has an invalid count.");
    }
    for (const BasicEvent& event : formula.events) {
        // Written as a negated range test so that NaN, for which the comparisons are false, is
        // refused too.
        if (!(event.probability >= 0.0 && event.probability <= 1.0))
            raise_error_text("Basic event \"" + event.name + "\" has a probability outside 0..1.");
    }
    // Depth-first walk with an explicit stack: 0 unseen, 1 on the path, 2 done.
    std::vector<char> state(formula.gates.size(), 0);
    std::vector<std::pair<std::int32_t, std::size_t>> stack;
    // Starting from each gate still unseen, not just the top, also finds cycles the top does not
    // reach.
    for (std::size_t root = 0; root < formula.gates.size(); ++root) {
        if (state[root] != 0) continue;
        stack.emplace_back(static_cast<std::int32_t>(root), 0);
        state[root] = 1;
        while (!stack.empty()) {
            // Both names refer into the stack's last element, which emplace_back below may move.
            // next is advanced before that push, and neither name is used after it.
            auto& [gate, next] = stack.back();
            const auto& operands = formula.gates[static_cast<std::size_t>(gate)].operands;
            if (next == operands.size()) {
                state[static_cast<std::size_t>(gate)] = 2;
                stack.pop_back();
                continue;
            }
            const Operand& operand = operands[next++];
            if (!operand.is_gate) continue;
            const auto child = static_cast<std::size_t>(operand.index);
            // A gate still on the path feeds itself: if gates 0 and 1 are each other's input, both
            // are at 1 when gate 0 comes up again. A gate at 2 is merely shared and is not walked
            // again.
            if (state[child] == 1)
                raise_error_text("Gate \"" + formula.gates[child].name + "\" is its own input.");
            if (state[child] == 0) {
                state[child] = 1;
                stack.emplace_back(operand.index, 0);
            }
        }
    }
}

namespace {

// Calls visit(gate) once for every gate the top reaches and marks every event reached.
template <typename Visit>
void walk_from_top(const FaultTreeFormula& formula, std::vector<char>& event_seen, Visit visit) {
    std::vector<char> gate_seen(formula.gates.size(), 0);
    std::vector<Operand> stack{formula.top};
    while (!stack.empty()) {
        const Operand operand = stack.back();
        stack.pop_back();
        if (!operand.is_gate) {
            event_seen[static_cast<std::size_t>(operand.index)] = 1;
            continue;
        }
        const auto g = static_cast<std::size_t>(operand.index);
        // A shared gate can be on the stack several times; the mark set at its first pop keeps
        // visit to one call and ends the walk even on a cycle.
        if (gate_seen[g]) continue;
        gate_seen[g] = 1;
        visit(formula.gates[g]);
        for (const Operand& o : formula.gates[g].operands) stack.push_back(o);
    }
}

}  // namespace

std::vector<std::int32_t> participating_events(const FaultTreeFormula& formula) {
    std::vector<char> seen(formula.events.size(), 0);
    walk_from_top(formula, seen, [](const Gate&) {});
    std::vector<std::int32_t> out;
    // Scanning by index gives ascending order whatever way the walk took: a top over events 2 and
    // 0 yields 0, 2.
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i]) out.push_back(static_cast<std::int32_t>(i));
    return out;
}

bool formula_has_negation(const FaultTreeFormula& formula) {
    std::vector<char> seen(formula.events.size(), 0);
    // The walk does not report the top operand's own flag, so it is read here.
    bool negation = formula.top.negated;
    walk_from_top(formula, seen, [&](const Gate& gate) {
        // Xor and exactly count as negation since one more true input can turn them false: exactly
        // 1 of 2 holds with one input true and fails with both.
        if (gate.op == GateOp::kNot || gate.op == GateOp::kXor || gate.op == GateOp::kExactly)
            negation = true;
        for (const Operand& o : gate.operands)
            if (o.negated) negation = true;
    });
    return negation;
}

}  // namespace jov::ft
