#include "faulttree/analysis/modules.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace jov::ft {

namespace {

// The dates of a depth-first walk from the top that meets the operands of each gate in order
// and expands a gate when first met. Nodes: gates 0..gates-1, then the events.
struct VisitDates {
    std::vector<std::int64_t> first, last;  // by node: first and last meeting
    std::vector<std::int64_t> left;         // by gate: when its expansion ended
    // By gate: the earliest first date and the latest last date of everything below it.
    std::vector<std::int64_t> low, high;
    std::vector<std::size_t> post_order;  // the gates reached, children first
};

std::size_t node_of(const FaultTreeFormula& formula, const Operand& o) {
    return o.is_gate ? static_cast<std::size_t>(o.index) : formula.gates.size() + static_cast<std::size_t>(o.index);
}

VisitDates visit_dates(const FaultTreeFormula& formula) {
    const std::size_t gates = formula.gates.size();
    const std::size_t nodes = gates + formula.events.size();
    VisitDates d;
    d.first.assign(nodes, 0);
    d.last.assign(nodes, 0);
    d.left.assign(gates, 0);
    std::int64_t date = 0;

    struct Frame {
        std::size_t gate;
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto meet = [&](std::size_t node) {
        ++date;
        if (d.first[node] != 0) {
            d.last[node] = date;
            return;
        }
        d.first[node] = d.last[node] = date;
        if (node < gates) stack.push_back(Frame{node, 0});
    };
    meet(node_of(formula, formula.top));
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto& operands = formula.gates[f.gate].operands;
        if (f.next < operands.size()) {
            meet(node_of(formula, operands[f.next++]));  // may grow the stack: f is not used after
            continue;
        }
        d.left[f.gate] = d.last[f.gate] = ++date;
        d.post_order.push_back(f.gate);
        stack.pop_back();
    }

    d.low.assign(gates, std::numeric_limits<std::int64_t>::max());
    d.high.assign(gates, 0);
    for (std::size_t g : d.post_order) {
        for (const Operand& o : formula.gates[g].operands) {
            const std::size_t n = node_of(formula, o);
            d.low[g] = std::min(d.low[g], d.first[n]);
            d.high[g] = std::max(d.high[g], d.last[n]);
            if (n < gates) {
                d.low[g] = std::min(d.low[g], d.low[n]);
                d.high[g] = std::max(d.high[g], d.high[n]);
            }
        }
    }
    return d;
}

bool is_and_or(GateOp op) { return op == GateOp::kAnd || op == GateOp::kOr; }

// Merges into each AND or OR gate the plain operand gates of the same kind that nothing else
// uses, children first, so that a gate's operands are as many as the structure allows.
void merge_single_use_gates(FaultTreeFormula& f) {
    const VisitDates d = visit_dates(f);
    std::vector<std::int32_t> uses(f.gates.size(), 0);
    for (std::size_t g : d.post_order)
        for (const Operand& o : f.gates[g].operands)
            if (o.is_gate) ++uses[static_cast<std::size_t>(o.index)];
    for (std::size_t g : d.post_order) {
        const GateOp op = f.gates[g].op;
        if (!is_and_or(op)) continue;
        std::vector<Operand> merged;
        bool changed = false;
        for (const Operand& o : f.gates[g].operands) {
            const auto oi = static_cast<std::size_t>(o.index);
            if (o.is_gate && !o.negated && f.gates[oi].op == op && uses[oi] == 1) {
                merged.insert(merged.end(), f.gates[oi].operands.begin(), f.gates[oi].operands.end());
                changed = true;
            } else {
                merged.push_back(o);
            }
        }
        if (changed) f.gates[g].operands = std::move(merged);
    }
}

// Gathers the operands of each AND or OR gate that share nothing with the gate's other
// operands nor with anything outside the gate under new gates of the same kind.
//
// The range of an operand is the span of the first and last dates of everything in and below
// it. Two operands with a node in common both span that node's dates, so operands whose
// ranges do not overlap share nothing; the operands are cut into groups of overlapping
// ranges. A group whose range lies within the gate's expansion is met only from inside the
// gate, so nothing outside reaches it but through the gate. The independent groups together
// become one new gate (a module), and within it each group of two or more operands another.
void group_independent_operands(FaultTreeFormula& f) {
    const VisitDates d = visit_dates(f);
    const std::size_t gates = f.gates.size();
    auto name_of_new = [&f] { return "#group" + std::to_string(f.gates.size()); };
    for (std::size_t g : d.post_order) {
        if (!is_and_or(f.gates[g].op) || f.gates[g].operands.size() < 3) continue;
        const GateOp op = f.gates[g].op;
        const std::vector<Operand> operands = f.gates[g].operands;
        const std::size_t n = operands.size();
        struct Range {
            std::int64_t lo, hi;
            std::size_t operand;
        };
        std::vector<Range> ranges;
        ranges.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The dates are by the nodes as numbered before this pass added gates: an event's
            // node follows the gates there were then.
            const Operand& o = operands[i];
            const std::size_t node = o.is_gate ? static_cast<std::size_t>(o.index)
                                               : gates + static_cast<std::size_t>(o.index);
            Range r{d.first[node], d.last[node], i};
            if (node < gates) {
                r.lo = std::min(r.lo, d.low[node]);
                r.hi = std::max(r.hi, d.high[node]);
            }
            ranges.push_back(r);
        }
        std::sort(ranges.begin(), ranges.end(),
                  [](const Range& a, const Range& b) { return a.lo != b.lo ? a.lo < b.lo : a.operand < b.operand; });
        // group_of[i]: the group of operand i when its group is independent, else -1.
        std::vector<std::int32_t> group_of(n, -1);
        std::vector<std::size_t> group_sizes;
        std::size_t independent = 0;
        for (std::size_t start = 0; start < n;) {
            std::size_t end = start + 1;
            std::int64_t hi = ranges[start].hi;
            while (end < n && ranges[end].lo <= hi) hi = std::max(hi, ranges[end++].hi);
            if (ranges[start].lo > d.first[g] && hi < d.left[g]) {
                for (std::size_t k = start; k < end; ++k)
                    group_of[ranges[k].operand] = static_cast<std::int32_t>(group_sizes.size());
                group_sizes.push_back(end - start);
                independent += end - start;
            }
            start = end;
        }
        if (independent < 2 || (independent == n && group_sizes.size() < 2)) continue;
        // The groups of two or more operands get gates of their own when they are not all
        // there is; their operands keep their order.
        std::vector<std::int32_t> group_gate(group_sizes.size(), -1);
        if (group_sizes.size() >= 2) {
            for (std::size_t k = 0; k < group_sizes.size(); ++k) {
                if (group_sizes[k] < 2) continue;
                std::vector<Operand> members;
                for (std::size_t i = 0; i < n; ++i)
                    if (group_of[i] == static_cast<std::int32_t>(k)) members.push_back(operands[i]);
                group_gate[k] = f.add_gate(name_of_new(), op, std::move(members));
            }
        }
        // The independent operands (or their groups' gates) in order, each group at its first
        // operand's place.
        std::vector<Operand> gathered;
        std::vector<char> placed(group_sizes.size(), 0);
        std::vector<Operand> rest;
        std::size_t first_independent = n;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t k = group_of[i];
            if (k < 0) {
                rest.push_back(operands[i]);
                continue;
            }
            first_independent = std::min(first_independent, rest.size());
            const auto ku = static_cast<std::size_t>(k);
            if (group_gate[ku] < 0) {
                gathered.push_back(operands[i]);
            } else if (!placed[ku]) {
                placed[ku] = 1;
                gathered.push_back(gate_operand(group_gate[ku]));
            }
        }
        if (independent == n) {
            f.gates[g].operands = std::move(gathered);
            continue;
        }
        const std::int32_t module = f.add_gate(name_of_new(), op, std::move(gathered));
        rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(first_independent), gate_operand(module));
        f.gates[g].operands = std::move(rest);
    }
}

}  // namespace

std::vector<char> find_modules(const FaultTreeFormula& formula) {
    std::vector<char> module(formula.gates.size(), 0);
    if (!formula.top.is_gate) return module;
    const VisitDates d = visit_dates(formula);
    // A gate is a module when everything below it is first met after it is entered and last
    // met before it is left.
    for (std::size_t g : d.post_order) module[g] = d.first[g] < d.low[g] && d.high[g] < d.left[g] ? 1 : 0;
    module[static_cast<std::size_t>(formula.top.index)] = 1;
    return module;
}

FaultTreeFormula with_clustered_operands(const FaultTreeFormula& formula, bool& changed) {
    FaultTreeFormula f = formula;
    changed = false;
    if (!f.top.is_gate) return f;
    const VisitDates d = visit_dates(f);
    const std::size_t gates = f.gates.size();
    // Nodes: gates 0..gates-1, then the events; a node is shared when two or more operand
    // places of the gates reached name it.
    std::vector<std::int32_t> uses(gates + f.events.size(), 0);
    for (std::size_t g : d.post_order)
        for (const Operand& o : f.gates[g].operands) ++uses[node_of(f, o)];
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    // first_shared[g]: the least shared node in or below gate g's operands.
    std::vector<std::size_t> first_shared(gates, kNone);
    auto key_of = [&](const Operand& o) {
        const std::size_t n = node_of(f, o);
        std::size_t key = uses[n] > 1 ? n : kNone;
        if (o.is_gate) key = std::min(key, first_shared[static_cast<std::size_t>(o.index)]);
        return key;
    };
    for (std::size_t g : d.post_order)
        for (const Operand& o : f.gates[g].operands) first_shared[g] = std::min(first_shared[g], key_of(o));
    for (std::size_t g : d.post_order) {
        std::vector<Operand>& operands = f.gates[g].operands;
        std::vector<std::pair<std::size_t, Operand>> keyed;  // the gate operands with their keys
        for (const Operand& o : operands)
            if (o.is_gate) keyed.emplace_back(key_of(o), o);
        if (keyed.size() < 2) continue;
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Back into the places the gate operands held; the event operands stay where they were.
        std::size_t next = 0;
        for (Operand& o : operands) {
            if (!o.is_gate) continue;
            const Operand moved = keyed[next++].second;
            if (moved.index != o.index || moved.negated != o.negated) changed = true;
            o = moved;
        }
    }
    return f;
}

FaultTreeFormula with_grouped_modules(const FaultTreeFormula& formula) {
    FaultTreeFormula f = formula;
    if (!f.top.is_gate) return f;
    merge_single_use_gates(f);
    group_independent_operands(f);
    return f;
}

}  // namespace jov::ft
