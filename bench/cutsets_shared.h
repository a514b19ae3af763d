// Generated fault trees whose gates share events: the top is an OR of groups, each group an AND
// of two ORs of basic events of its own, and the first OR of each group also takes one of C
// shared support events, chosen at random. Written "shared:GROUPS:EVENTS:C" (EVENTS basic
// events in each OR), so a tree holds GROUPS·2·EVENTS + C basic events.
//
// Given its support event, each group is independent of the others; the groups that share a
// support event are independent of the rest. The exact top-event probability is therefore a
// product over the support events of the probability that none of their groups fails, each
// conditioned on its support event, which is worked out here without diagrams. So is the number
// of minimal cut sets: each group has EVENTS·EVENTS pairs of one event of each OR, and EVENTS
// pairs of its support event with an event of its second OR.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "faulttree/analysis/formula.h"

namespace jov::bench {

struct SharedTree {
    int groups = 0, events = 0, support = 0;
    jov::ft::FaultTreeFormula formula;
    double probability = 0.0;        // exact, by conditioning on each support event
    std::uint64_t minimal_sets = 0;  // every minimal cut set
    std::uint64_t sets_within(double bound) const;
    std::vector<double> pair_products;  // the probability of every minimal cut set
};

inline std::uint64_t SharedTree::sets_within(double bound) const {
    std::uint64_t n = 0;
    for (double p : pair_products) n += p >= bound ? 1 : 0;
    return n;
}

inline bool is_shared_tree_name(const std::string& name) { return name.rfind("shared:", 0) == 0; }

inline SharedTree shared_tree(const std::string& name) {
    SharedTree t;
    int fanout = 0;
    const int fields =
        std::sscanf(name.c_str(), "shared:%d:%d:%d:%d", &t.groups, &t.events, &t.support, &fanout);
    if (fields < 3 || t.groups < 1 || t.events < 1 || t.support < 1 || (fields == 4 && fanout < 2))
        throw std::runtime_error(
            "a generated tree is written shared:GROUPS:EVENTS:SUPPORT[:FANOUT]");
    std::mt19937_64 random(20261216);
    const double basic_scale = fields == 4 ? 0.2 : 1.0;
    std::uniform_real_distribution<double> basic(1e-3 * basic_scale, 1e-2 * basic_scale),
        support(1e-3, 1e-2);
    std::uniform_int_distribution<int> pick(0, t.support - 1);
    using namespace jov::ft;
    FaultTreeFormula& f = t.formula;
    std::vector<std::int32_t> supports;
    std::vector<double> support_p;
    for (int c = 0; c < t.support; ++c) {
        support_p.push_back(support(random));
        supports.push_back(f.add_event("S" + std::to_string(c), support_p.back()));
    }
    // By support event: the probability that none of its groups fails with it false, true.
    std::vector<double> none_without(static_cast<std::size_t>(t.support), 1.0);
    std::vector<double> none_with(static_cast<std::size_t>(t.support), 1.0);
    std::vector<Operand> groups;
    for (int g = 0; g < t.groups; ++g) {
        const int c = pick(random);
        std::vector<Operand> first, second;
        double first_none = 1.0, second_none = 1.0;
        std::vector<double> first_p, second_p;
        for (int e = 0; e < t.events; ++e) {
            const double p = basic(random);
            first_p.push_back(p);
            first_none *= 1.0 - p;
            first.push_back(event_operand(f.add_event("A" + std::to_string(g) + "_" + std::to_string(e), p)));
        }
        for (int e = 0; e < t.events; ++e) {
            const double p = basic(random);
            second_p.push_back(p);
            second_none *= 1.0 - p;
            second.push_back(event_operand(f.add_event("B" + std::to_string(g) + "_" + std::to_string(e), p)));
        }
        first.push_back(event_operand(supports[static_cast<std::size_t>(c)]));
        const std::int32_t a = f.add_gate("GA" + std::to_string(g), GateOp::kOr, first);
        const std::int32_t b = f.add_gate("GB" + std::to_string(g), GateOp::kOr, second);
        groups.push_back(gate_operand(f.add_gate("G" + std::to_string(g), GateOp::kAnd, {gate_operand(a), gate_operand(b)})));
        const double second_fails = 1.0 - second_none;
        none_without[static_cast<std::size_t>(c)] *= 1.0 - (1.0 - first_none) * second_fails;
        none_with[static_cast<std::size_t>(c)] *= 1.0 - second_fails;
        for (double pb : second_p) {
            for (double pa : first_p) t.pair_products.push_back(pa * pb);
            t.pair_products.push_back(support_p[static_cast<std::size_t>(c)] * pb);
        }
    }
    // The intermediate gates, level by level; a last gate of one operand is not made.
    for (int depth = 0; fanout >= 2 && groups.size() > static_cast<std::size_t>(fanout); ++depth) {
        std::vector<Operand> next;
        const auto width = static_cast<std::size_t>(fanout);
        for (std::size_t i = 0; i < groups.size(); i += width) {
            std::vector<Operand> ops(
                groups.begin() + static_cast<std::ptrdiff_t>(i),
                groups.begin() + static_cast<std::ptrdiff_t>(std::min(groups.size(), i + width)));
            next.push_back(ops.size() == 1 ? ops[0]
                                           : gate_operand(f.add_gate("I" + std::to_string(depth) +
                                                                         "_" + std::to_string(i),
                                                                     GateOp::kOr, ops)));
        }
        groups = std::move(next);
    }
    f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, groups));
    double none = 1.0;
    for (std::size_t c = 0; c < support_p.size(); ++c)
        none *= support_p[c] * none_with[c] + (1.0 - support_p[c]) * none_without[c];
    t.probability = 1.0 - none;
    t.minimal_sets = t.pair_products.size();
    return t;
}

}  // namespace jov::bench
