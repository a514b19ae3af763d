// The Boolean structure that the cut-set and derivative code works on: basic events with their
// probabilities and costs, and gates over events and other gates. It is built from a compiled
// fault tree, from a fault-tree file of another tool (the benchmark), or by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jov::ft {

enum class GateOp : std::int32_t { kOr, kAnd, kNot, kAtLeast, kExactly, kXor };

// An operand: a basic event (index into events) or a gate (index into gates), maybe negated.
struct Operand {
    bool is_gate = false;
    bool negated = false;
    std::int32_t index = 0;
};

struct BasicEvent {
    std::string name;  // identifier; may hold the module separators 0x01 and 0x02
    double probability = 0.0;
    bool has_true_cost = false;
    double true_cost = 0.0;
    bool has_false_cost = false;
    double false_cost = 0.0;
};

struct Gate {
    std::string name;
    GateOp op = GateOp::kOr;
    std::int32_t count = 0;  // k of atleast and exactly
    std::vector<Operand> operands;
};

struct FaultTreeFormula {
    std::vector<BasicEvent> events;  // declaration order
    std::vector<Gate> gates;
    Operand top;

    std::int32_t add_event(std::string name, double probability);
    std::int32_t add_gate(std::string name, GateOp op, std::vector<Operand> operands,
                          std::int32_t count = 0);
};

inline Operand event_operand(std::int32_t index, bool negated = false) {
    return Operand{false, negated, index};
}
inline Operand gate_operand(std::int32_t index, bool negated = false) {
    return Operand{true, negated, index};
}

// Checks the structure: operand indexes in range, gates acyclic, atleast/exactly counts within
// 0..operands, not with one operand. Raises an error text naming the first fault.
void check_formula(const FaultTreeFormula& formula);

// The basic events the top event depends on through gates, in declaration order.
std::vector<std::int32_t> participating_events(const FaultTreeFormula& formula);

// Whether the structure has a negation anywhere (the function may then not be coherent).
bool formula_has_negation(const FaultTreeFormula& formula);

}  // namespace jov::ft
