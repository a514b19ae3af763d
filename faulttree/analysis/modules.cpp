#include "faulttree/analysis/modules.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace jov::ft {

std::vector<char> find_modules(const FaultTreeFormula& formula) {
    const std::size_t gates = formula.gates.size();
    std::vector<char> module(gates, 0);
    if (!formula.top.is_gate) return module;

    // Nodes: gates 0..gates-1, then the events.
    auto node_of = [gates](const Operand& o) {
        return o.is_gate ? static_cast<std::size_t>(o.index) : gates + static_cast<std::size_t>(o.index);
    };
    const std::size_t nodes = gates + formula.events.size();
    std::vector<std::int64_t> first(nodes, 0), last(nodes, 0), left(gates, 0);
    std::vector<std::size_t> post_order;
    std::int64_t date = 0;

    struct Frame {
        std::size_t gate;
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto meet = [&](std::size_t node) {
        ++date;
        if (first[node] != 0) {
            last[node] = date;
            return;
        }
        first[node] = last[node] = date;
        if (node < gates) stack.push_back(Frame{node, 0});
    };
    meet(node_of(formula.top));
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto& operands = formula.gates[f.gate].operands;
        if (f.next < operands.size()) {
            meet(node_of(operands[f.next++]));  // may grow the stack: f is not used after
            continue;
        }
        left[f.gate] = last[f.gate] = ++date;
        post_order.push_back(f.gate);
        stack.pop_back();
    }

    // The earliest first date and the latest last date met under each gate, children first.
    std::vector<std::int64_t> low(gates, std::numeric_limits<std::int64_t>::max()), high(gates, 0);
    for (std::size_t g : post_order) {
        for (const Operand& o : formula.gates[g].operands) {
            const std::size_t n = node_of(o);
            low[g] = std::min(low[g], first[n]);
            high[g] = std::max(high[g], last[n]);
            if (n < gates) {
                low[g] = std::min(low[g], low[n]);
                high[g] = std::max(high[g], high[n]);
            }
        }
        module[g] = first[g] < low[g] && high[g] < left[g] ? 1 : 0;
    }
    module[static_cast<std::size_t>(formula.top.index)] = 1;
    return module;
}

}  // namespace jov::ft
