#include "faulttree/analysis/cut_sets.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/errors.h"
#include "core/stack_guard.h"
#include "core/system_memory.h"
#include "engine/worker_pool.h"
#include "faulttree/analysis/modules.h"

namespace jov::ft {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr NodeRef kUnbuilt = 0xFFFFFFFFu;
// Bits of a level's polarity: its variable occurs plain, negated.
constexpr std::uint8_t kPlain = 1;
constexpr std::uint8_t kNegated = 2;
// The small budget each order of a tree is first tried under: this many nodes for each gate and
// event of the tree, and no fewer than kProbeLeast.
constexpr std::size_t kProbeNodesPerPart = 16;
constexpr std::size_t kProbeLeast = std::size_t{1} << 16;
// Bounds pushed into the enumeration are loosened by this much so that rounding in the
// divisions never drops a set that the exact filter at the end would keep.
constexpr double kSlack = 1e-12;
// A module of fewer gates of its own is built where its parent is: it takes less time than
// copying it from a worker's store.
constexpr std::size_t kParallelLeastGates = 64;

double divided_bound(double bound, double p) {
    if (bound <= 0.0) return 0.0;
    return p > 0.0 ? bound / p : kInf;
}

bool is_unset(double v) { return std::isnan(v); }

// The value of `root` over the BDD, bottom-up: the terminals give `zero` and `one`, a node
// combine(level, value of its high child, value of its low child). Values are kept by
// reference in `memo` (NaN: not yet known): a complemented reference is walked as the function
// it stands for, so that its value is summed over its own paths (a probability taken as one
// less that of the complement would lose its digits where that is near one); a reference's entry
// is reference >> shift (see memo_shift_). The walk keeps a stack of its own, children first,
// so that a diagram as deep as it has variables (tens of thousands) needs no call stack.
template <class Combine>
double bottom_up(const Bdd& bdd, NodeRef root, double zero, double one, NodeArray<double>& memo, unsigned shift,
                 Combine combine) {
    if (memo.size() < bdd.size() >> shift) memo.resize(bdd.size() >> shift, std::nan(""));
    const auto value = [&](NodeRef n) {
        return n == DiagramStore::kZero ? zero : n == DiagramStore::kOne ? one : memo[n >> shift];
    };
    // Each entry is a node and whether its children were pushed already; a node is valued once
    // its children have been (a NaN value, from a NaN input, is passed up and not waited for).
    std::vector<std::pair<NodeRef, bool>> stack{{root, false}};
    while (!stack.empty()) {
        auto& [f, expanded] = stack.back();
        if (f <= DiagramStore::kOne || !is_unset(memo[f >> shift])) {
            stack.pop_back();
            continue;
        }
        const NodeRef hi = bdd.hi(f);
        const NodeRef lo = bdd.lo(f);
        if (!expanded) {
            expanded = true;
            if (is_unset(value(hi))) stack.emplace_back(hi, false);
            if (is_unset(value(lo))) stack.emplace_back(lo, false);
            continue;
        }
        memo[f >> shift] = combine(static_cast<std::size_t>(bdd.top(f)), value(hi), value(lo));
        stack.pop_back();
    }
    return value(root);
}

// A probability bound rounded down to one of eight steps per power of two. A node's family
// is remembered with the bound it was built under and reused under any tighter bound; the
// bounds that reach a node along different paths differ by products of literal probabilities,
// so without the rounding a node could be built again for each of many nearly equal bounds.
// Loosening a bound only lets extra sets through, which the final filter drops.
double rounded_bound(double bound) {
    if (!(bound > 0.0) || bound == kInf) return bound;
    int exponent = 0;
    const double mantissa = std::frexp(bound, &exponent);  // in [0.5, 1)
    return std::ldexp(std::floor(mantissa * 16.0) / 16.0, exponent);
}

}  // namespace

// The code of a rounded bound (0, infinite, or an eighth step of a power of two): codes order as
// the bounds do, and a bound comes back from its code exactly. An unrounded bound takes the
// code of the step below it.
std::int32_t CutSetAnalysis::bound_code(double bound) {
    if (!(bound > 0.0)) return 0;
    if (bound == kInf) return kInfiniteBound;
    int exponent = 0;
    const double mantissa = std::frexp(bound, &exponent);  // in [0.5, 1)
    return 1 + (exponent + kBoundExponentBias) * 8 + (static_cast<std::int32_t>(mantissa * 16.0) - 8);
}

double CutSetAnalysis::bound_of(std::int32_t code) {
    if (code == 0) return 0.0;
    if (code == kInfiniteBound) return kInf;
    const std::int32_t step = (code - 1) % 8, exponent = (code - 1) / 8 - kBoundExponentBias;
    return std::ldexp((step + 8) / 16.0, exponent);
}

std::size_t CutSetAnalysis::bdd_budget_for(const FaultTreeFormula& formula) {
    const std::size_t parts = formula.events.size() + formula.gates.size();
    std::size_t bytes = std::max(
        kBddLeastBytes, parts > SIZE_MAX / kBddBytesPerPart ? SIZE_MAX : parts * kBddBytesPerPart);
    // Half of what the system could give now and of what the process may still map: the
    // diagrams of the sets and of the union need room beside the BDD.
    std::size_t room = available_memory();
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room = std::min(room, static_cast<std::size_t>(limit.rlim_cur));
    bytes = std::max(kBddFloorBytes, std::min(bytes, room / 2));
    return bytes / kBddBytesPerNode;
}

CutSetAnalysis::CutSetAnalysis(const FaultTreeFormula& input, CostUse costs, std::size_t collect_at,
                               std::size_t bdd_budget) {
    check_formula(input);
    input_ = input;
    costs_ = costs;
    // Regrouped so that more of the structure falls into modules, each with a small diagram.
    formula_ = with_grouped_modules(input);
    const FaultTreeFormula& formula = formula_;
    collect_at_ = collect_at;
    bdd_budget_ = bdd_budget == kBddBudget ? bdd_budget_for(input) : bdd_budget;
    budget_in_memory_ = bdd_budget == kBddBudget;
    participants_ = participating_events(formula);
    coherent_ = !formula_has_negation(formula);
    memo_shift_ = coherent_ ? 1 : 0;
    const std::vector<char> is_module = find_modules(formula);

    // Levels: the events in the order a depth-first walk from the top first meets them, which
    // keeps events that share gates close together in the BDD. A module below the top takes a
    // level for its variable when first met, and its own events follow it at once (nothing in
    // it is met from elsewhere).
    std::vector<std::int32_t> participating_index(formula.events.size(), -1);
    for (std::size_t i = 0; i < participants_.size(); ++i)
        participating_index[static_cast<std::size_t>(participants_[i])] = static_cast<std::int32_t>(i);
    std::vector<std::int32_t>& event_level = event_level_;
    std::vector<std::int32_t>& gate_module = gate_module_;
    std::vector<char>& gate_seen = gate_seen_;
    event_level.assign(formula.events.size(), -1);
    gate_module.assign(formula.gates.size(), -1);
    gate_seen.assign(formula.gates.size(), 0);
    modules_.push_back(Module{});
    if (formula.top.is_gate) gate_module[static_cast<std::size_t>(formula.top.index)] = 0;
    std::vector<Operand> stack{formula.top};
    while (!stack.empty()) {
        const Operand o = stack.back();
        stack.pop_back();
        const auto i = static_cast<std::size_t>(o.index);
        if (!o.is_gate) {
            if (event_level[i] < 0) {
                event_level[i] = static_cast<std::int32_t>(level_index_.size());
                level_index_.push_back(participating_index[i]);
                level_module_.push_back(-1);
            }
            continue;
        }
        if (gate_seen[i]) continue;
        gate_seen[i] = 1;
        if (is_module[i] && gate_module[i] < 0) {
            Module m;
            m.level = static_cast<std::int32_t>(level_index_.size());
            gate_module[i] = static_cast<std::int32_t>(modules_.size());
            level_index_.push_back(-1);
            level_module_.push_back(gate_module[i]);
            modules_.push_back(m);
        }
        const auto& operands = formula.gates[i].operands;
        // Event operands first on the stack, so the subtrees' events are met before them.
        for (auto it = operands.rbegin(); it != operands.rend(); ++it)
            if (!it->is_gate) stack.push_back(*it);
        for (auto it = operands.rbegin(); it != operands.rend(); ++it)
            if (it->is_gate) stack.push_back(*it);
    }
    const std::size_t n = level_index_.size();
    p_.assign(n, 0.0);
    true_cost_.assign(n, 0.0);
    false_cost_.assign(n, 0.0);
    for (std::size_t level = 0; level < n; ++level) {
        if (level_index_[level] < 0) continue;
        const auto event_index = static_cast<std::size_t>(participants_[static_cast<std::size_t>(level_index_[level])]);
        const BasicEvent& e = formula.events[event_index];
        p_[level] = e.probability;
        if (costs != CostUse::kNone) true_cost_[level] = e.true_cost;
        if (costs == CostUse::kTrueAndFalseCosts && e.has_false_cost) false_cost_[level] = e.false_cost;
        if (true_cost_[level] < 0.0 || false_cost_[level] < 0.0) cost_pushdown_ = false;
        if (true_cost_[level] != 0.0 || false_cost_[level] != 0.0) has_costs_ = true;
    }
    best_true_ = p_;
    best_false_.assign(n, 0.0);
    for (std::size_t level = 0; level < n; ++level) best_false_[level] = 1.0 - p_[level];
    least_true_ = true_cost_;
    least_false_ = false_cost_;

    // How each level's variable occurs in its module's function (the top's with its negation):
    // walk each module's gates with the parity of the negations passed; xor and exactly pass
    // both.
    polarity_.assign(n, 0);
    {
        std::vector<std::int32_t> module_gate(modules_.size(), -1);
        for (std::size_t g = 0; g < formula.gates.size(); ++g)
            if (gate_module[g] >= 0) module_gate[static_cast<std::size_t>(gate_module[g])] = static_cast<std::int32_t>(g);
        if (!formula.top.is_gate)
            polarity_[static_cast<std::size_t>(event_level[static_cast<std::size_t>(formula.top.index)])] =
                formula.top.negated ? kNegated : kPlain;
        std::vector<std::uint8_t> walked(formula.gates.size(), 0);  // parities met, by gate
        std::vector<std::pair<std::int32_t, std::uint8_t>> walk;  // (gate, kPlain or kNegated)
        for (std::size_t m = 0; m < modules_.size(); ++m) {
            if (module_gate[m] < 0) continue;
            walk.emplace_back(module_gate[m], m == 0 && formula.top.negated ? kNegated : kPlain);
            while (!walk.empty()) {
                const auto [g, parity] = walk.back();
                walk.pop_back();
                const auto gi = static_cast<std::size_t>(g);
                if (walked[gi] & parity) continue;
                walked[gi] |= parity;
                const Gate& gate = formula.gates[gi];
                const bool either = gate.op == GateOp::kXor || gate.op == GateOp::kExactly;
                for (const Operand& o : gate.operands) {
                    const bool flip = o.negated != (gate.op == GateOp::kNot);
                    const std::uint8_t q = either ? (kPlain | kNegated) : flip ? parity ^ (kPlain | kNegated) : parity;
                    const auto oi = static_cast<std::size_t>(o.index);
                    if (!o.is_gate) {
                        polarity_[static_cast<std::size_t>(event_level[oi])] |= q;
                    } else if (gate_module[oi] > 0) {
                        polarity_[static_cast<std::size_t>(modules_[static_cast<std::size_t>(gate_module[oi])].level)] |= q;
                    } else {
                        for (std::uint8_t one : {kPlain, kNegated})
                            if (q & one) walk.emplace_back(o.index, one);
                    }
                }
            }
        }
    }
}

// The BDD of every module over its variables, made when first needed. Given a budget, the
// building stops and the nodes made are dropped when more nodes than that would be in use;
// returns whether the BDD is there.
//
// When the BDD does not fit the analysis' own budget in the structure's order, the structure is
// tried once more with its gate operands clustered by the shared nodes they use (see
// with_clustered_operands), when more of the tree then falls into modules. The clustering is of
// the regrouped structure, whose gates used once are merged into users of the same kind: groups
// that share an event under different intermediate ORs are then operands of one gate, and are
// clustered and gathered into modules together; for trees whose gates
// share events in a scattered way that order makes a BDD of a size near the tree's. Both orders
// are first tried under a small budget (see try_both_orders). The clustered order is kept when
// its BDD fits; otherwise the structure's own order comes back for a build without budget,
// which behaves as it did before the second try.
bool CutSetAnalysis::build_bdd(std::size_t budget) {
    if (bdd_built_) return true;
    if (!bdd_over_budget_) {
        if (budget < bdd_budget_) return try_bdd(budget);
        if (!clustered_tried_) {
            clustered_tried_ = true;
            bool changed = false;
            FaultTreeFormula clustered = with_clustered_operands(formula_, changed);
            if (changed && more_modules(clustered)) {
                if (try_both_orders(std::move(clustered))) return true;
            } else if (try_bdd(bdd_budget_)) {
                return true;
            }
        }
        bdd_over_budget_ = true;
    }
    if (budget <= bdd_budget_) return false;
    // Without a budget, memory decides: running out of it is the caller's to report.
    bdd_.set_node_budget(SIZE_MAX);
    make_bdd();
    bdd_built_ = true;
    return true;
}

// The BDD within the budget in the structure's order, else in the clustered one. Each order is
// first tried under a small budget: a tree that fits only in the clustered order would otherwise
// fill the whole budget in its own order before the clustered one is tried, while a tree that
// fits in its own order within the small budget keeps that order.
bool CutSetAnalysis::try_both_orders(FaultTreeFormula clustered) {
    const std::size_t probe = probe_budget();
    if (probe < bdd_budget_) {
        if (try_bdd(probe)) return true;
        adopt(clustered);
        if (try_bdd(probe)) return true;
        adopt(input_);
    }
    if (try_bdd(bdd_budget_)) return true;
    adopt(std::move(clustered));
    if (try_bdd(bdd_budget_)) return true;
    adopt(input_);
    return false;
}

// A BDD in a good order is seldom more than a few nodes for each gate and event of the tree,
// with the nodes made on the way that are not yet freed.
std::size_t CutSetAnalysis::probe_budget() const {
    return std::max(kProbeLeast, kProbeNodesPerPart * (input_.events.size() + input_.gates.size()));
}

// One attempt at the BDD within a budget. Running out of memory before the budget is reached
// counts as not fitting: the nodes made so far are dropped and the memory is free again.
bool CutSetAnalysis::try_bdd(std::size_t budget) {
    bdd_.set_node_budget(budget);
    try {
        make_bdd();
    } catch (const DiagramBudgetExceeded&) {
        bdd_ = Bdd{};
        return false;
    } catch (const std::bad_alloc&) {
        bdd_ = Bdd{};
        return false;
    }
    bdd_.set_node_budget(SIZE_MAX);
    bdd_built_ = true;
    return true;
}

// Whether another form of the structure falls into more modules than this one once regrouped:
// only then is its BDD tried, since an order that gathers nothing new into modules seldom
// makes a BDD that outgrew the budget fit.
bool CutSetAnalysis::more_modules(const FaultTreeFormula& structure) const {
    const std::vector<char> is_module = find_modules(with_grouped_modules(structure));
    return static_cast<std::size_t>(std::count(is_module.begin(), is_module.end(), 1)) > modules_.size();
}

// Starts the analysis afresh over another form of the same structure (the same events, the same
// function), keeping the original form and what was tried.
void CutSetAnalysis::adopt(FaultTreeFormula structure) {
    FaultTreeFormula original = std::move(input_);
    const bool tried = clustered_tried_, in_memory = budget_in_memory_;
    *this = CutSetAnalysis(structure, costs_, collect_at_, bdd_budget_);
    input_ = std::move(original);
    clustered_tried_ = tried;
    budget_in_memory_ = in_memory;
}

namespace {

// The function of each AND or OR gate from its operands' functions (ops[k] and lists[k]), left
// in lists[k][0]. Operands are combined in pairs, then the pairs' results in pairs, and so on:
// the partial results stay over fewer variables than when each operand in turn is joined to one
// growing result, and fewer intermediate nodes are made. The pairs of a round, of every gate, go
// to the workers together. A disjunction is the complement of the conjunction of the complements.
void conjoin_in_rounds(Bdd& bdd, const std::vector<GateOp>& ops, std::vector<std::vector<NodeRef>>& lists,
                       unsigned workers) {
    for (std::size_t k = 0; k < lists.size(); ++k)
        if (ops[k] == GateOp::kOr)
            for (NodeRef& v : lists[k]) v = bdd.negate(v);
    for (;;) {
        std::vector<std::pair<NodeRef, NodeRef>> pairs;
        for (const std::vector<NodeRef>& list : lists)
            for (std::size_t i = 0; i + 1 < list.size(); i += 2) pairs.emplace_back(list[i], list[i + 1]);
        if (pairs.empty()) break;
        bdd.apply_and_on(workers, pairs);
        std::size_t next_pair = 0;
        for (std::vector<NodeRef>& list : lists) {
            if (list.size() < 2) continue;
            std::vector<NodeRef> next;
            for (std::size_t i = 0; i + 1 < list.size(); i += 2) next.push_back(pairs[next_pair++].first);
            if (list.size() % 2) next.push_back(list.back());
            list = std::move(next);
        }
    }
    for (std::size_t k = 0; k < lists.size(); ++k) {
        if (lists[k].empty()) lists[k].push_back(DiagramStore::kOne);
        if (ops[k] == GateOp::kOr) lists[k][0] = bdd.negate(lists[k][0]);
    }
}

// The function of a gate from its operands' functions; a large conjunction or disjunction
// goes to up to `workers` threads.
NodeRef combine_gate(Bdd& bdd, const Gate& gate, const std::vector<NodeRef>& in, unsigned workers) {
    auto apply_and = [&bdd, workers](NodeRef a, NodeRef b) { return bdd.apply_and_on(workers, a, b); };
    auto apply_or = [&bdd, workers](NodeRef a, NodeRef b) { return bdd.apply_or_on(workers, a, b); };
    NodeRef r = DiagramStore::kZero;
    switch (gate.op) {
    case GateOp::kOr:
    case GateOp::kAnd: {
        std::vector<std::vector<NodeRef>> lists{in};
        conjoin_in_rounds(bdd, {gate.op}, lists, workers);
        r = lists[0][0];
        break;
    }
    case GateOp::kNot:
        r = bdd.negate(in[0]);
        break;
    case GateOp::kXor:
        for (NodeRef v : in)
            r = apply_or(apply_and(r, bdd.negate(v)), apply_and(bdd.negate(r), v));
        break;
    case GateOp::kAtLeast:
    case GateOp::kExactly: {
        // row[j]: the function of the operands from i on having at least (exactly) j true.
        const bool exact = gate.op == GateOp::kExactly;
        const auto k = static_cast<std::size_t>(gate.count);
        std::vector<NodeRef> row(k + 1, DiagramStore::kZero);
        row[0] = DiagramStore::kOne;
        for (std::size_t i = in.size(); i-- > 0;) {
            std::vector<NodeRef> next(k + 1);
            for (std::size_t j = 0; j <= k; ++j) {
                const NodeRef with = j == 0 ? (exact ? DiagramStore::kZero : DiagramStore::kOne)
                                            : apply_and(in[i], row[j - 1]);
                const NodeRef without = exact ? apply_and(bdd.negate(in[i]), row[j]) : row[j];
                next[j] = (j == 0 && !exact) ? DiagramStore::kOne : apply_or(with, without);
            }
            row = std::move(next);
        }
        r = row[k];
        break;
    }
    }
    return r;
}

// The diagrams under some roots of one store, taken out to be copied into another store later
// (a worker's, taken out on the worker, copied on the calling thread): the make calls a copy
// children first makes, in its order. A child or root is a terminal, or kListed + i for the
// node that the list's entry i makes.
struct DiagramList {
    static constexpr NodeRef kListed = 2;
    struct Entry {
        std::int32_t top;
        NodeRef hi;
        NodeRef lo;
    };
    std::vector<Entry> entries;
    std::vector<NodeRef> roots;
};

// Appends the diagram under root to the list, children first; map (by reference of `from`;
// kUnbuilt where not listed yet) is kept between the roots of one store, so nodes they share
// are listed once.
template <class Diagram>
void list_diagram(DiagramList& list, const Diagram& from, NodeRef root, NodeArray<NodeRef>& map) {
    if (root <= DiagramStore::kOne) {
        list.roots.push_back(root);
        return;
    }
    if (map.size() < from.size()) map.resize(from.size(), kUnbuilt);
    auto listed = [&map](NodeRef n) { return n <= DiagramStore::kOne ? n : map[n]; };
    std::vector<NodeRef> stack{root};
    while (!stack.empty()) {
        const NodeRef f = stack.back();
        if (map[f] != kUnbuilt) {
            stack.pop_back();
            continue;
        }
        const NodeRef h = listed(from.hi(f)), l = listed(from.lo(f));
        if (h == kUnbuilt || l == kUnbuilt) {
            if (h == kUnbuilt) stack.push_back(from.hi(f));
            if (l == kUnbuilt) stack.push_back(from.lo(f));
            continue;
        }
        map[f] = DiagramList::kListed + static_cast<NodeRef>(list.entries.size());
        list.entries.push_back({from.top(f), h, l});
        stack.pop_back();
    }
    list.roots.push_back(map[root]);
}

// Makes the listed nodes in `to`, in the list's order; the roots as made there.
template <class Diagram>
std::vector<NodeRef> copy_listed(Diagram& to, const DiagramList& list) {
    std::vector<NodeRef> made(list.entries.size());
    auto in_to = [&made](NodeRef n) { return n < DiagramList::kListed ? n : made[n - DiagramList::kListed]; };
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const DiagramList::Entry& e = list.entries[i];
        made[i] = to.make(e.top, in_to(e.hi), in_to(e.lo));
    }
    std::vector<NodeRef> roots;
    roots.reserve(list.roots.size());
    for (NodeRef r : list.roots) roots.push_back(in_to(r));
    return roots;
}

// Undoes what build_module wrote of the module whose gate is `gate`, built or begun: its own
// gates are unbuilt again and their operands' counts of uses restored.
void unbuild_module(const FaultTreeFormula& formula, const std::vector<std::int32_t>& gate_module,
                    std::int32_t gate, std::vector<NodeRef>& built, std::vector<std::int32_t>& uses) {
    std::vector<char> met(formula.gates.size(), 0);
    std::vector<std::int32_t> stack{gate};
    met[static_cast<std::size_t>(gate)] = 1;
    while (!stack.empty()) {
        const auto gi = static_cast<std::size_t>(stack.back());
        stack.pop_back();
        const bool was_built = built[gi] != kUnbuilt;
        built[gi] = kUnbuilt;
        for (const Operand& o : formula.gates[gi].operands) {
            if (!o.is_gate) continue;
            const auto oi = static_cast<std::size_t>(o.index);
            if (was_built) ++uses[oi];
            if (gate_module[oi] < 0 && !met[oi]) {
                met[oi] = 1;
                stack.push_back(o.index);
            }
        }
    }
}

// Contiguous parts of a list for the workers: a few for each, so that one large item does not
// leave the others idle.
std::vector<std::pair<std::size_t, std::size_t>> parts_of(std::size_t n, unsigned workers) {
    const std::size_t parts = std::min<std::size_t>(n, std::size_t{4} * workers);
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t p = 0; p < parts; ++p) out.emplace_back(n * p / parts, n * (p + 1) / parts);
    return out;
}

}  // namespace

// The function of the module whose gate is `gate`, built into `bdd`: its own gates in
// post-order, each once, an inner module standing as its variable (or as its constant, for a
// module whose function is one). Reads the analysis and writes only `bdd` and the entries of
// built and uses that belong to the module's gates (its operands' counts), so that modules can
// be built side by side. Nodes no gate needs any more are freed when the nodes in use pass
// collect_at; `kept` are the roots of other modules in the same store.
NodeRef CutSetAnalysis::build_module(Bdd& bdd, std::int32_t gate, const std::vector<NodeRef>& constant,
                                     std::vector<NodeRef>& built, std::vector<std::int32_t>& uses,
                                     const std::vector<NodeRef>& kept, std::size_t& collect_at) const {
    const FaultTreeFormula& formula = formula_;
    auto value_of = [&](const Operand& o) {
        const auto i = static_cast<std::size_t>(o.index);
        NodeRef v;
        if (!o.is_gate) {
            v = bdd.variable(event_level_[i]);
        } else if (const std::int32_t m = gate_module_[i]; m > 0) {
            // A constant module stays a constant: its variable would stand for sets that do not
            // exist (false) or for the empty set, which absorbs everything (true).
            const auto mi = static_cast<std::size_t>(m);
            v = constant[mi] != kUnbuilt ? constant[mi] : bdd.variable(modules_[mi].level);
        } else {
            v = built[i];
        }
        return o.negated ? bdd.negate(v) : v;
    };
    // Large conjunctions go to the workers, but in a store built beside others (one counted
    // against a shared budget), which keeps to its own thread.
    const unsigned workers = bdd.shares_budget() ? 1 : worker_count();
    std::vector<std::int32_t> own;  // the module's gates built so far
    // Frees the nodes no gate needs any more once the nodes in use pass collect_at.
    auto collect_when_due = [&] {
        if (bdd.live() <= collect_at) return;
        std::vector<NodeRef> roots(kept);
        for (std::int32_t b : own)
            if (b == gate || uses[static_cast<std::size_t>(b)] > 0) roots.push_back(built[static_cast<std::size_t>(b)]);
        bdd.collect(roots, workers);
        if (collect_at > 0) collect_at = std::max(collect_at, 2 * bdd.live());
    };
    auto done = [&](std::int32_t g, NodeRef f) {
        built[static_cast<std::size_t>(g)] = f;
        own.push_back(g);
        for (const Operand& o : formula.gates[static_cast<std::size_t>(g)].operands)
            if (o.is_gate) --uses[static_cast<std::size_t>(o.index)];
    };
    // Whether an operand is a gate of the module not built yet.
    auto own_gate = [&](const Operand& o) {
        const auto oi = static_cast<std::size_t>(o.index);
        return o.is_gate && gate_module_[oi] < 0 && built[oi] == kUnbuilt;
    };
    // Those gates in post-order, each after its own gate operands (which go on the stack above it).
    std::vector<std::int32_t> order;
    {
        std::unordered_set<std::int32_t> listed;
        std::vector<std::pair<std::int32_t, bool>> work{{gate, false}};
        while (!work.empty()) {
            auto [g, expanded] = work.back();
            work.pop_back();
            if (listed.count(g)) continue;
            if (expanded) {
                listed.insert(g);
                order.push_back(g);
                continue;
            }
            work.emplace_back(g, true);
            for (const Operand& o : formula.gates[static_cast<std::size_t>(g)].operands)
                if (own_gate(o) && !listed.count(o.index)) work.emplace_back(o.index, false);
        }
    }
    // A wave's AND and OR gates have the pairs of each round go to the workers together.
    auto build_wave = [&](const std::vector<std::int32_t>& wave) {
        std::vector<std::int32_t> paired;
        std::vector<GateOp> ops;
        std::vector<std::vector<NodeRef>> lists;
        for (std::int32_t g : wave) {
            const Gate& gt = formula.gates[static_cast<std::size_t>(g)];
            std::vector<NodeRef> in;
            for (const Operand& o : gt.operands) in.push_back(value_of(o));
            if (gt.op == GateOp::kAnd || gt.op == GateOp::kOr) {
                paired.push_back(g);
                ops.push_back(gt.op);
                lists.push_back(std::move(in));
            } else {
                done(g, combine_gate(bdd, gt, in, workers));
            }
        }
        conjoin_in_rounds(bdd, ops, lists, workers);
        for (std::size_t k = 0; k < paired.size(); ++k) done(paired[k], lists[k][0]);
    };
    // On several workers the gates are built in waves of equal height (a gate stands one above
    // the highest of its own gate operands), so that the conjunctions of a wave's gates go to
    // the workers together: many gates have conjunctions each too small to share. The waves
    // hold more nodes at a time than the post-order, so they are left for budgets that only
    // stand for memory: a probe's or a caller's budget decides as on one thread. A module whose
    // waves run past the budget is built again in post-order, which decides then.
    if (workers > 1 && (bdd.node_budget() == SIZE_MAX || (budget_in_memory_ && bdd.node_budget() >= bdd_budget_))) {
        try {
            std::unordered_map<std::int32_t, std::size_t> height;
            std::vector<std::vector<std::int32_t>> waves;
            for (std::int32_t g : order) {
                std::size_t h = 0;
                for (const Operand& o : formula.gates[static_cast<std::size_t>(g)].operands)
                    if (own_gate(o)) h = std::max(h, height.at(o.index) + 1);
                height.emplace(g, h);
                if (waves.size() <= h) waves.resize(h + 1);
                waves[h].push_back(g);
            }
            for (const std::vector<std::int32_t>& wave : waves) {
                build_wave(wave);
                collect_when_due();
            }
            return built[static_cast<std::size_t>(gate)];
        } catch (const DiagramBudgetExceeded&) {
            unbuild_module(formula, gate_module_, gate, built, uses);
            own.clear();
            bdd.collect(kept, workers);
        }
    }
    for (std::int32_t g : order) {
        const Gate& gt = formula.gates[static_cast<std::size_t>(g)];
        std::vector<NodeRef> in;
        in.reserve(gt.operands.size());
        for (const Operand& o : gt.operands) in.push_back(value_of(o));
        done(g, combine_gate(bdd, gt, in, workers));
        collect_when_due();
    }
    return built[static_cast<std::size_t>(gate)];
}

// The function of every module over its variables, a module after the modules inside it (in
// waves of equal height). On several workers, the modules of a wave that holds two large ones
// are built side by side, each part of them in a store of its own under a share of the node
// budget, and copied into the analysis' store in module order; the diagrams are reduced and
// ordered, so they are the ones a single worker builds. A part whose store does not fit beside
// the others is built again when they are done. Where a part does not fit even alone, or the
// memory runs out, the modules are built again one after the other in the analysis' store, as
// on one worker. A BDD that fits on one worker thus fits on several; as each worker's store
// frees its own nodes that no gate needs, one that only just outgrows the budget on one worker
// may fit on several.
void CutSetAnalysis::make_bdd() {
    const FaultTreeFormula& formula = formula_;
    if (!formula.top.is_gate) {
        const NodeRef v = bdd_.variable(event_level_[static_cast<std::size_t>(formula.top.index)]);
        modules_[0].root = formula.top.negated ? bdd_.negate(v) : v;
        top_ = modules_[0].root;
        return;
    }
    const std::size_t count = modules_.size();
    std::vector<std::int32_t> module_gate(count, -1);
    for (std::size_t g = 0; g < formula.gates.size(); ++g)
        if (gate_seen_[g] && gate_module_[g] >= 0)
            module_gate[static_cast<std::size_t>(gate_module_[g])] = static_cast<std::int32_t>(g);
    // Each module's height above the modules inside it (a module's inner ones come after it),
    // and the number of its own gates.
    std::vector<std::int32_t> height(count, 0);
    std::vector<std::size_t> own_gates(count, 1);
    {
        std::vector<char> met(formula.gates.size(), 0);
        for (std::size_t m = count; m-- > 0;) {
            std::vector<std::int32_t> stack{module_gate[m]};
            while (!stack.empty()) {
                const auto gi = static_cast<std::size_t>(stack.back());
                stack.pop_back();
                for (const Operand& o : formula.gates[gi].operands) {
                    const auto oi = static_cast<std::size_t>(o.index);
                    if (!o.is_gate) continue;
                    if (gate_module_[oi] > 0) {
                        height[m] = std::max(height[m], height[static_cast<std::size_t>(gate_module_[oi])] + 1);
                    } else if (!met[oi]) {
                        met[oi] = 1;
                        ++own_gates[m];
                        stack.push_back(o.index);
                    }
                }
            }
        }
    }
    std::vector<std::vector<std::size_t>> waves(static_cast<std::size_t>(height[0]) + 1);
    for (std::size_t m = 0; m < count; ++m) waves[static_cast<std::size_t>(height[m])].push_back(m);

    // uses[g]: the references to g from gates not built yet.
    std::vector<std::int32_t> uses(formula.gates.size(), 0);
    for (std::size_t g = 0; g < formula.gates.size(); ++g)
        if (gate_seen_[g])
            for (const Operand& o : formula.gates[g].operands)
                if (o.is_gate) ++uses[static_cast<std::size_t>(o.index)];
    const std::vector<std::int32_t> all_uses = uses;
    std::vector<NodeRef> built(formula.gates.size(), kUnbuilt);
    std::vector<NodeRef> constant(count, kUnbuilt);
    std::vector<NodeRef> kept;  // the modules' functions in the analysis' store
    std::size_t collect_at = collect_at_;
    auto build_here = [&](std::size_t m) {
        const NodeRef r = build_module(bdd_, module_gate[m], constant, built, uses, kept, collect_at);
        modules_[m].root = r;
        kept.push_back(r);
        if (r <= DiagramStore::kOne) constant[m] = r;
    };
    // A wave is built side by side when at least two of its modules have gates enough to be
    // worth a worker: small modules build faster than they are copied.
    const unsigned workers = worker_count();
    auto side_by_side = [&](const std::vector<std::size_t>& wave) {
        if (workers < 2) return false;
        std::size_t large = 0;
        for (std::size_t m : wave) large += own_gates[m] >= kParallelLeastGates;
        return large >= 2;
    };
    bool parallel = std::any_of(waves.begin(), waves.end(), side_by_side);
    if (parallel) {
        const std::size_t budget = bdd_.node_budget();
        SharedNodeBudget shared(budget);
        try {
            for (const std::vector<std::size_t>& wave : waves) {
                if (!side_by_side(wave)) {
                    for (std::size_t m : wave) build_here(m);
                    continue;
                }
                // The nodes of the analysis' store count against the workers' budget too.
                const std::size_t held = bdd_.live();
                if (!shared.take(held)) throw DiagramBudgetExceeded{};
                const auto parts = parts_of(wave.size(), workers);
                // Each part's modules are listed and its store let go on its worker; the
                // calling thread only makes the listed nodes, in module order.
                std::vector<DiagramList> lists(parts.size());
                std::vector<std::size_t> kept_back(parts.size(), 0);
                auto build_part = [&](std::size_t p) {
                    Bdd store;
                    store.set_node_budget(budget);
                    store.share_budget(&shared);
                    try {
                        std::vector<NodeRef> part_kept;
                        std::size_t part_collect_at = collect_at_;
                        for (std::size_t w = parts[p].first; w < parts[p].second; ++w) {
                            const std::size_t m = wave[w];
                            const NodeRef r = build_module(store, module_gate[m], constant, built, uses,
                                                           part_kept, part_collect_at);
                            part_kept.push_back(r);
                            if (r <= DiagramStore::kOne) constant[m] = r;
                        }
                        NodeArray<NodeRef> map;
                        for (NodeRef r : part_kept) list_diagram(lists[p], store, r, map);
                    } catch (const DiagramBudgetExceeded&) {
                        // The part is built again later: what its builds wrote is undone and
                        // its store's share goes back to the others.
                        for (std::size_t w = parts[p].first; w < parts[p].second; ++w) {
                            unbuild_module(formula, gate_module_, module_gate[wave[w]], built, uses);
                            constant[wave[w]] = kUnbuilt;
                        }
                        lists[p] = DiagramList{};
                        store.release_share();
                        return false;
                    }
                    // The listed nodes go on counting against the shared budget until they are
                    // made in the analysis' store, which counts them against its own.
                    kept_back[p] = store.release_share_keeping(lists[p].entries.size());
                    return true;
                };
                // The stores built side by side may together outgrow the budget that each
                // one alone fits in: the parts that did not fit are built again in rounds,
                // beside fewer others, and one after another when a round builds none. A
                // part that does not fit alone leaves the whole to the single store below.
                std::vector<std::size_t> pending(parts.size());
                for (std::size_t p = 0; p < pending.size(); ++p) pending[p] = p;
                unsigned round_workers = 0;  // all of them
                while (!pending.empty()) {
                    std::vector<char> fitted(pending.size(), 0);
                    parallel_for(pending.size(), [&](std::size_t i) { fitted[i] = build_part(pending[i]); },
                                 round_workers);
                    std::vector<std::size_t> left;
                    for (std::size_t i = 0; i < pending.size(); ++i)
                        if (!fitted[i]) left.push_back(pending[i]);
                    if (left.size() == pending.size()) {
                        if (round_workers == 1 || pending.size() == 1) throw DiagramBudgetExceeded{};
                        round_workers = 1;
                    }
                    parts_built_again_ += left.size();
                    pending = std::move(left);
                }
                std::size_t listed = 0;
                for (const DiagramList& list : lists) listed += list.entries.size();
                bdd_.reserve(listed);
                for (std::size_t p = 0; p < parts.size(); ++p) {
                    const std::vector<NodeRef> roots = copy_listed(bdd_, lists[p]);
                    for (std::size_t w = parts[p].first; w < parts[p].second; ++w) {
                        const std::size_t m = wave[w];
                        modules_[m].root = roots[w - parts[p].first];
                        kept.push_back(modules_[m].root);
                    }
                    shared.give(kept_back[p]);
                    lists[p] = DiagramList{};
                }
                // The copied nodes are all in use: a collection as soon as the next gate is
                // built would free none of them.
                if (collect_at > 0) collect_at = std::max(collect_at, 2 * bdd_.live());
                shared.give(held);
            }
        } catch (const DiagramBudgetExceeded&) {
            parallel = false;
        } catch (const std::bad_alloc&) {
            parallel = false;
        }
        if (!parallel) {
            bdd_ = Bdd{};
            bdd_.set_node_budget(budget);
            uses = all_uses;
            built.assign(built.size(), kUnbuilt);
            constant.assign(count, kUnbuilt);
            kept.clear();
            collect_at = collect_at_;
        }
    }
    if (!parallel)
        for (const std::vector<std::size_t>& wave : waves)
            for (std::size_t m : wave) build_here(m);
    if (formula.top.negated) modules_[0].root = bdd_.negate(modules_[0].root);
    top_ = modules_[0].root;
    // From here on only the modules' diagrams are used: the nodes of the gates in between are
    // dropped and the rest renumbered, so that the arrays kept by node stay as small as the
    // diagrams themselves.
    {
        std::vector<NodeRef> roots;
        roots.reserve(modules_.size());
        for (const Module& m : modules_) roots.push_back(m.root);
        bdd_.compact(roots, workers);
        for (std::size_t i = 0; i < modules_.size(); ++i) modules_[i].root = roots[i];
        top_ = modules_[0].root;
    }

    // Inner modules first: a module's probability, best set and least cost are its variable's.
    auto module_values = [&](std::size_t i) {
        Module& m = modules_[i];
        const auto level = static_cast<std::size_t>(m.level);
        p_[level] = probability(m.root);
        best_true_[level] = best_probability(m.root);
        least_true_[level] = least_cost(m.root);
        if (!coherent_) {
            best_false_[level] = best_probability(negated_root(m));
            least_false_[level] = least_cost(negated_root(m));
        }
    };
    // The modules of a wave read only the levels of the waves below and the memo entries of
    // their own nodes, which no other module shares: a wave of large modules goes to the
    // workers, with the memos grown beforehand so that no walk resizes them.
    const std::size_t memo_size = bdd_.size() >> memo_shift_;
    for (NodeArray<double>* memo : {&probability_, &best_p_, &least_c_})
        if (memo->size() < memo_size) memo->resize(memo_size, std::nan(""));
    for (const std::vector<std::size_t>& wave : waves) {
        if (!side_by_side(wave)) {
            for (std::size_t m : wave)
                if (m > 0) module_values(m);
            continue;
        }
        const auto parts = parts_of(wave.size(), workers);
        parallel_for(parts.size(), [&](std::size_t p) {
            for (std::size_t w = parts[p].first; w < parts[p].second; ++w)
                if (wave[w] > 0) module_values(wave[w]);
        });
    }
}

NodeRef CutSetAnalysis::negated_root(Module& m) {
    if (!m.negated_built) {
        m.negated_root = bdd_.negate(m.root);
        m.negated_built = true;
    }
    return m.negated_root;
}

double CutSetAnalysis::probability(NodeRef f) {
    return bottom_up(bdd_, f, 0.0, 1.0, probability_, memo_shift_, [this](std::size_t level, double p1, double p0) {
        const double p = p_[level];
        return p * p1 + (1.0 - p) * p0;
    });
}

double CutSetAnalysis::top_probability() {
    build_bdd();
    return probability(top_);
}

bool CutSetAnalysis::bdd_within_budget() { return build_bdd(bdd_budget_); }

void CutSetAnalysis::set_probabilities(const std::vector<double>& by_participant) {
    build_bdd();
    for (std::size_t level = 0; level < p_.size(); ++level)
        if (level_index_[level] >= 0) p_[level] = by_participant[static_cast<std::size_t>(level_index_[level])];
    probability_.assign(probability_.size(), std::nan(""));
    // Inner modules first, as a module's variable stands for its function.
    for (std::size_t i = modules_.size(); i-- > 1;) p_[static_cast<std::size_t>(modules_[i].level)] = probability(modules_[i].root);
}

// Adds weight · d root / d x to by_level[x] for each variable x of the diagram: over the nodes
// reached from the root, the probability of reaching a node times the difference its variable
// makes there is that node's share of the variable's derivative.
void CutSetAnalysis::add_derivatives(NodeRef root, double weight, std::vector<double>& by_level) {
    if (root <= DiagramStore::kOne) return;
    std::vector<NodeRef> nodes;
    std::unordered_map<NodeRef, double> reach;
    std::vector<NodeRef> stack{root};
    reach[root] = 0.0;
    while (!stack.empty()) {
        const NodeRef f = stack.back();
        stack.pop_back();
        nodes.push_back(f);
        for (NodeRef c : {bdd_.hi(f), bdd_.lo(f)})
            if (c > DiagramStore::kOne && reach.emplace(c, 0.0).second) stack.push_back(c);
    }
    std::sort(nodes.begin(), nodes.end(), [&](NodeRef a, NodeRef b) { return bdd_.top(a) < bdd_.top(b); });
    reach[root] = weight;
    for (NodeRef f : nodes) {
        const auto level = static_cast<std::size_t>(bdd_.top(f));
        const double p = p_[level];
        const double r = reach[f];
        by_level[level] += r * (probability(bdd_.hi(f)) - probability(bdd_.lo(f)));
        if (bdd_.hi(f) > DiagramStore::kOne) reach[bdd_.hi(f)] += r * p;
        if (bdd_.lo(f) > DiagramStore::kOne) reach[bdd_.lo(f)] += r * (1.0 - p);
    }
}

std::vector<double> CutSetAnalysis::derivatives() {
    build_bdd();
    // The chain rule down the modules: an event's derivative is its derivative within its
    // module times the derivative of the top with respect to the module's variable.
    std::vector<double> by_level(level_index_.size(), 0.0);
    add_derivatives(top_, 1.0, by_level);
    for (std::size_t i = 1; i < modules_.size(); ++i) {
        const Module& m = modules_[i];
        const double weight = by_level[static_cast<std::size_t>(m.level)];
        if (weight != 0.0) add_derivatives(m.root, weight, by_level);
    }
    std::vector<double> out(participants_.size(), 0.0);
    for (std::size_t level = 0; level < by_level.size(); ++level)
        if (level_index_[level] >= 0) out[static_cast<std::size_t>(level_index_[level])] = by_level[level];
    return out;
}

double CutSetAnalysis::best_probability(NodeRef f) {
    return bottom_up(bdd_, f, -1.0, 1.0, best_p_, memo_shift_, [this](std::size_t level, double b1, double b0) {
        if (coherent_) return std::max(best_true_[level] * b1, b0);
        return std::max({best_true_[level] * b1, best_false_[level] * b0, std::min(b0, b1)});
    });
}

double CutSetAnalysis::least_cost(NodeRef f) {
    return bottom_up(bdd_, f, kInf, 0.0, least_c_, memo_shift_, [this](std::size_t level, double c1, double c0) {
        if (coherent_) return std::min(least_true_[level] + c1, c0);
        return std::min({least_true_[level] + c1, least_false_[level] + c0, std::max(c0, c1)});
    });
}

NodeRef CutSetAnalysis::implicants(NodeRef f, double pb, double cb, bool flipped) {
    if (f == DiagramStore::kZero) return DiagramStore::kZero;
    // A diagram deeper than the thread's stack can walk ends with an error, not a crash.
    check_native_stack();
    pb = rounded_bound(pb);
    if (f == DiagramStore::kOne) return (pb <= 1.0 && cb >= 0.0) ? DiagramStore::kOne : DiagramStore::kZero;
    if (pb > 0.0 && best_probability(f) < pb) return DiagramStore::kZero;
    if (cost_pushdown_ && cb < kInf && least_cost(f) > cb) return DiagramStore::kZero;
    size_memos();
    size_plans();
    const std::size_t at = slot(f);
    if (memo_[at].family != kUnbuilt && pb >= bound_of(memo_[at].bound) && cb <= (cost_memos_ ? memo_cost_[at] : kInf))
        return memo_[at].family;
    // Built under the loosest bounds any path reaches f with (see plan_bounds), so that a later
    // path with looser bounds than this one does not build f again.
    if (planned_[at] != kUnplanned) {
        pb = std::min(pb, bound_of(planned_[at]));
        if (cost_memos_) cb = std::max(cb, planned_cost_[at]);
    }

    const std::int32_t level = bdd_.top(f);
    const auto lv = static_cast<std::size_t>(level);
    const NodeRef f1 = bdd_.hi(f), f0 = bdd_.lo(f);
    const double cb1 = cost_pushdown_ ? cb - least_true_[lv] : kInf;
    const double cb0 = cost_pushdown_ ? cb - least_false_[lv] : kInf;
    // Where the variable occurs only one way, f is monotone in it and f0·f1 is the smaller
    // cofactor: f0 ≤ f1 for a variable that occurs only plain, f1 ≤ f0 for one that occurs
    // only negated (the other way round in the negation of a module).
    std::uint8_t sign = polarity_[lv];
    if (flipped && (sign == kPlain || sign == kNegated)) sign ^= kPlain | kNegated;
    NodeRef result;
    if (sign == kPlain) {
        const NodeRef m0 = implicants(f0, pb, cb, flipped);
        const NodeRef m1 = implicants(f1, divided_bound(pb, best_true_[lv]), cb1, flipped);
        result = zdd_.make(2 * level, zdd_.set_difference(m1, m0), m0);
    } else if (sign == kNegated) {
        const NodeRef m1 = implicants(f1, pb, cb, flipped);
        const NodeRef m0 = implicants(f0, divided_bound(pb, best_false_[lv]), cb0, flipped);
        result = zdd_.make(2 * level + 1, zdd_.set_difference(m0, m1), m1);
    } else {
        // A set of f0·f1 is one of f0 and of f1: when either has no set within the bounds,
        // neither has the conjunction, which is then not built.
        const bool none_common = (pb > 0.0 && (best_probability(f0) < pb || best_probability(f1) < pb)) ||
                                 (cost_pushdown_ && cb < kInf && std::max(least_cost(f0), least_cost(f1)) > cb);
        const NodeRef common = none_common ? DiagramStore::kZero : implicants(conjunction(f), pb, cb, flipped);
        const NodeRef m1 = implicants(f1, divided_bound(pb, best_true_[lv]), cb1, flipped);
        const NodeRef m0 = implicants(f0, divided_bound(pb, best_false_[lv]), cb0, flipped);
        const NodeRef negative = zdd_.make(2 * level + 1, zdd_.set_difference(m0, common), common);
        result = zdd_.make(2 * level, zdd_.set_difference(m1, common), negative);
    }
    size_memos();
    memo_[at] = BddMemo{bound_code(pb), result};
    if (cost_memos_) memo_cost_[at] = cb;
    return result;
}

// The arrays of implicants and plan_bounds by BDD node, as large as the BDD (which grows with
// the conjunctions they make).
void CutSetAnalysis::size_memos() {
    const std::size_t slots = bdd_.size() >> memo_shift_;
    if (memo_.size() >= slots) return;
    memo_.resize(slots, BddMemo{0, kUnbuilt});
    if (cost_memos_) memo_cost_.resize(slots, kInf);
}

// The planned bounds by BDD node, as large as the BDD, during the prime-implicant step.
void CutSetAnalysis::size_plans() {
    const std::size_t slots = bdd_.size() >> memo_shift_;
    if (planned_.size() >= slots) return;
    planned_.resize(slots, kUnplanned);
    if (cost_memos_) planned_cost_.resize(slots, -kInf);
}

// From the first call whose cost bound is finite on, the memos keep the cost bounds too; before
// it every bound was infinite.
void CutSetAnalysis::bound_costs(double cost_bound) {
    if (cost_memos_ || cost_bound == kInf) return;
    cost_memos_ = true;
    memo_cost_.assign(memo_.size(), kInf);
    planned_cost_.assign(planned_.size(), -kInf);
}

NodeRef CutSetAnalysis::conjunction(NodeRef f) {
    const std::size_t slots = bdd_.size() >> memo_shift_;
    if (conjunction_.size() < slots) conjunction_.resize(slots, kUnbuilt);
    if (conjunction_[slot(f)] != kUnbuilt) return conjunction_[slot(f)];
    const NodeRef r = bdd_.apply_and(bdd_.hi(f), bdd_.lo(f));
    if (conjunction_.size() < bdd_.size() >> memo_shift_) conjunction_.resize(bdd_.size() >> memo_shift_, kUnbuilt);
    conjunction_[slot(f)] = r;
    return r;
}

// The loosest bounds each node under root is reached with by implicants(root, pb, cb, flipped):
// the nodes in the order of their levels (a node's cofactors and their conjunction lie below
// it, so every path to a node is in before it is passed on), each passing its bounds down as implicants does and skipping what implicants would
// not build. Without it, a node met first on a path with tight bounds is built again for each
// later path with looser ones; on trees with negations that was a third of the nodes built.
void CutSetAnalysis::plan_bounds(NodeRef root, double pb, double cb, bool flipped) {
    if (root <= DiagramStore::kOne) return;
    // The nodes reached and not yet passed on, lowest level first.
    std::priority_queue<std::pair<std::int32_t, NodeRef>, std::vector<std::pair<std::int32_t, NodeRef>>,
                        std::greater<>>
        waiting;
    auto reach = [&](NodeRef f, double p, double c) {
        if (f <= DiagramStore::kOne) return;
        p = rounded_bound(p);
        if (p > 0.0 && best_probability(f) < p) return;
        if (cost_pushdown_ && c < kInf && least_cost(f) > c) return;
        size_plans();
        std::int32_t& planned = planned_[slot(f)];
        if (planned == kUnplanned) {
            planned = bound_code(p);
            planned_nodes_.push_back(f);
            waiting.emplace(bdd_.top(f), f);
        } else {
            planned = std::min(planned, bound_code(p));
        }
        if (cost_memos_) planned_cost_[slot(f)] = std::max(planned_cost_[slot(f)], c);
    };
    // Planned bounds of an earlier call (another module, or earlier bounds) are not this one's.
    for (NodeRef f : planned_nodes_) {
        planned_[slot(f)] = kUnplanned;
        if (cost_memos_) planned_cost_[slot(f)] = -kInf;
    }
    planned_nodes_.clear();
    reach(root, pb, cb);
    // The bound a node passes on and the way its variable occurs there.
    auto bounds_of = [&](NodeRef f, double& p, double& c, std::uint8_t& sign) {
        p = bound_of(planned_[slot(f)]);
        c = cost_memos_ ? planned_cost_[slot(f)] : kInf;
        sign = polarity_[static_cast<std::size_t>(bdd_.top(f))];
        if (flipped && (sign == kPlain || sign == kNegated)) sign ^= kPlain | kNegated;
    };
    auto none_common_of = [&](NodeRef f, double p, double c) {
        const NodeRef f1 = bdd_.hi(f), f0 = bdd_.lo(f);
        return (p > 0.0 && (best_probability(f0) < p || best_probability(f1) < p)) ||
               (cost_pushdown_ && c < kInf && std::max(least_cost(f0), least_cost(f1)) > c);
    };
    const unsigned workers = worker_count();
    std::vector<NodeRef> batch;
    while (!waiting.empty()) {
        // The nodes of one level: every path to them is in, and the nodes they reach lie below,
        // so that their conjunctions can be made first, side by side on the workers.
        batch.clear();
        const std::int32_t batch_top = waiting.top().first;
        while (!waiting.empty() && waiting.top().first == batch_top) {
            batch.push_back(waiting.top().second);
            waiting.pop();
        }
        if (workers > 1 && batch.size() > 1) {
            const std::size_t slots = bdd_.size() >> memo_shift_;
            if (conjunction_.size() < slots) conjunction_.resize(slots, kUnbuilt);
            std::vector<std::pair<NodeRef, NodeRef>> pairs;
            std::vector<NodeRef> of;
            for (NodeRef f : batch) {
                double p, c;
                std::uint8_t sign;
                bounds_of(f, p, c, sign);
                if (sign == kPlain || sign == kNegated || conjunction_[slot(f)] != kUnbuilt || none_common_of(f, p, c))
                    continue;
                pairs.emplace_back(bdd_.hi(f), bdd_.lo(f));
                of.push_back(f);
            }
            bdd_.apply_and_each_on(workers, pairs);
            for (std::size_t i = 0; i < of.size(); ++i) conjunction_[slot(of[i])] = pairs[i].first;
        }
        for (NodeRef f : batch) {
            const auto level = static_cast<std::size_t>(batch_top);
            double p, c;
            std::uint8_t sign;
            bounds_of(f, p, c, sign);
            const NodeRef f1 = bdd_.hi(f), f0 = bdd_.lo(f);
            const double c1 = cost_pushdown_ ? c - least_true_[level] : kInf;
            const double c0 = cost_pushdown_ ? c - least_false_[level] : kInf;
            if (sign == kPlain) {
                reach(f0, p, c);
                reach(f1, divided_bound(p, best_true_[level]), c1);
            } else if (sign == kNegated) {
                reach(f1, p, c);
                reach(f0, divided_bound(p, best_false_[level]), c0);
            } else {
                if (!none_common_of(f, p, c)) reach(conjunction(f), p, c);
                reach(f1, divided_bound(p, best_true_[level]), c1);
                reach(f0, divided_bound(p, best_false_[level]), c0);
            }
        }
    }
}

NodeRef CutSetAnalysis::prime_implicants(const CutSetBounds& bounds) {
    const double pb = bounds.probability_enabled ? std::max(0.0, bounds.probability) * (1.0 - kSlack) : 0.0;
    // The statistics of the families counted so far make room for the new family's nodes; a
    // family counted again finds them again.
    NodeArray<std::uint32_t>().swap(stats_index_);
    NodeArray<ProbabilityStats>().swap(stats_);
    NodeArray<CostStats>().swap(cost_stats_);
    // A coherent structure whose BDD outgrows the budget still has its sets within a bound.
    if (coherent_ && pb > 0.0 && !build_bdd(bdd_budget_)) return direct_cut_sets(pb);
    build_bdd();
    // The conjunctions in the BDD and the set differences in the ZDD alternate: one cache
    // serves both. It starts small, as what it held was forgotten when the BDD was compacted,
    // and grows with the diagram that grows: a structure without negations makes no BDD nodes
    // here, and its ZDD's results stay in a cache of the ZDD's size.
    bdd_.release_cache();
    const CacheLoan loan(zdd_, bdd_);
    const double cb = bounds.cost_enabled && cost_pushdown_
                          ? bounds.cost + kSlack * std::max(1.0, std::fabs(bounds.cost))
                          : kInf;
    // A module's sets are joined with sets of probability at most 1 and cost at least
    // least-cost-elsewhere: the bounds of the whole hold for each module's own sets. Inner
    // modules first, so that their families are ready when the modules above are expanded.
    bound_p_ = pb;
    bound_c_ = cb;
    bound_costs(cb);
    expanded_.clear();
    for (std::size_t i = modules_.size(); i-- > 0;) {
        Module& m = modules_[i];
        plan_bounds(m.root, pb, cb, false);
        m.family = expand(implicants(m.root, pb, cb, false));
        m.negated_family_built = false;
    }
    release_step();
    return modules_[0].family;
}

// What only the prime-implicant step uses goes back to the system when it ends: the bounds
// planned by node, the expanded families by node, the diagrams' operation cache, and the best
// probabilities and least costs by node, which a later step with bounds finds again for the
// nodes it meets (one without bounds needs none).
void CutSetAnalysis::release_step() {
    NodeArray<double>().swap(best_p_);
    NodeArray<double>().swap(least_c_);
    std::vector<NodeRef>().swap(planned_nodes_);
    NodeArray<std::int32_t>().swap(planned_);
    NodeArray<double>().swap(planned_cost_);
    NodeArray<NodeRef>().swap(expanded_);
    bdd_.release_cache();
    zdd_.release_cache();
}

NodeRef CutSetAnalysis::negated_family(Module& m) {
    if (!m.negated_family_built) {
        plan_bounds(negated_root(m), bound_p_, bound_c_, true);
        m.negated_family = expand(implicants(negated_root(m), bound_p_, bound_c_, true));
        m.negated_family_built = true;
    }
    return m.negated_family;
}

// The family with every module literal replaced by the module's sets (of the module's
// function for the true literal, of its negation for the false one).
NodeRef CutSetAnalysis::expand(NodeRef z) {
    if (z <= DiagramStore::kOne) return z;
    if (expanded_.size() < zdd_.size()) expanded_.resize(zdd_.size(), kUnbuilt);
    if (expanded_[z] != kUnbuilt) return expanded_[z];
    const std::int32_t literal = zdd_.top(z);
    const NodeRef h = expand(zdd_.hi(z));
    const NodeRef l = expand(zdd_.lo(z));
    const std::int32_t module = level_module_[static_cast<std::size_t>(literal >> 1)];
    NodeRef r;
    if (module < 0) {
        r = zdd_.make(literal, h, l);
    } else {
        Module& m = modules_[static_cast<std::size_t>(module)];
        const NodeRef sets = (literal & 1) ? negated_family(m) : m.family;
        r = zdd_.set_union(zdd_.join_below(sets, h), l);
    }
    if (expanded_.size() < zdd_.size()) expanded_.resize(zdd_.size(), kUnbuilt);
    expanded_[z] = r;
    return r;
}

double CutSetAnalysis::literal_probability(std::int32_t literal) const {
    const double p = p_[static_cast<std::size_t>(literal >> 1)];
    return (literal & 1) ? 1.0 - p : p;
}

double CutSetAnalysis::literal_cost(std::int32_t literal) const {
    const auto level = static_cast<std::size_t>(literal >> 1);
    return (literal & 1) ? false_cost_[level] : true_cost_[level];
}

// Children before parents, from a stack of its own: a chain of lo branches can be as long as
// there are literals, tens of thousands on the largest trees, too deep for the call stack.
CutSetAnalysis::FamilyStats CutSetAnalysis::stats(NodeRef z) {
    // The ZDD does not grow while its families are counted or listed: the index takes its size
    // exactly rather than the next doubling. The statistics themselves are kept only for the
    // nodes reached, in the order they are first met: a family is often a small part of its ZDD.
    if (stats_index_.size() < zdd_.size()) {
        stats_index_.reserve(zdd_.size());
        stats_index_.resize(zdd_.size(), 0);
    }
    auto known = [this](NodeRef n, FamilyStats& out) {
        if (n == DiagramStore::kZero) {
            out = FamilyStats{-kInf, kInf, kInf, -kInf, 0};
        } else if (n == DiagramStore::kOne) {
            out = FamilyStats{1.0, 1.0, 0.0, 0.0, 1};
        } else if (const std::uint32_t at = stats_index_[n]; at != 0) {
            const ProbabilityStats& k = stats_[at - 1];
            out = has_costs_ ? FamilyStats{k.max_p, k.min_p, cost_stats_[at - 1].min_c, cost_stats_[at - 1].max_c, k.count}
                             : FamilyStats{k.max_p, k.min_p, 0.0, 0.0, k.count};
        } else {
            return false;
        }
        return true;
    };
    FamilyStats result;
    if (known(z, result)) return result;
    std::vector<NodeRef>& stack = stats_stack_;
    stack.assign(1, z);
    while (!stack.empty()) {
        const NodeRef n = stack.back();
        FamilyStats h, l;
        const bool hi_known = known(zdd_.hi(n), h), lo_known = known(zdd_.lo(n), l);
        if (!hi_known || !lo_known) {
            if (!hi_known) stack.push_back(zdd_.hi(n));
            if (!lo_known) stack.push_back(zdd_.lo(n));
            continue;
        }
        stack.pop_back();
        if (stats_index_[n] != 0) continue;  // pushed twice, done the first time
        const double lp = literal_probability(zdd_.top(n));
        const double lc = literal_cost(zdd_.top(n));
        const std::uint64_t sum = h.count + l.count;
        const FamilyStats s{std::max(lp * h.max_p, l.max_p), std::min(lp * h.min_p, l.min_p),
                            std::min(lc + h.min_c, l.min_c), std::max(lc + h.max_c, l.max_c),
                            sum < h.count ? UINT64_MAX : sum};
        stats_.push_back(ProbabilityStats{s.max_p, s.min_p, s.count});
        if (has_costs_) cost_stats_.push_back(CostStats{s.min_c, s.max_c});
        stats_index_[n] = static_cast<std::uint32_t>(stats_.size());
    }
    known(z, result);
    return result;
}

// The set of the path's literals: its probability and cost over the literals in index order,
// then the exact bounds. Fills set when given.
bool CutSetAnalysis::set_passes(const std::vector<std::int32_t>& path, const CutSetBounds& bounds,
                                FoundCutSet* set) const {
    std::vector<std::pair<std::int32_t, std::int32_t>> by_index;  // (index, literal)
    for (std::int32_t lit : path) by_index.emplace_back(level_index_[static_cast<std::size_t>(lit >> 1)], lit);
    std::sort(by_index.begin(), by_index.end());
    double p = 1.0, c = 0.0;
    for (const auto& [index, lit] : by_index) {
        if (set) set->literals.push_back(CutSetLiteral{index, (lit & 1) != 0});
        p *= literal_probability(lit);
        c += literal_cost(lit);
    }
    if (bounds.probability_enabled && p < bounds.probability) return false;
    if (bounds.cost_enabled && c > bounds.cost) return false;
    if (set) {
        set->probability = p;
        set->cost = c;
    }
    return true;
}

// The count under a node depends on the path to it only where a set lies within rounding of the
// bounds and is decided over its literals; elsewhere it depends on the node and the bounds alone,
// and is remembered by them. The bounds that reach a node along different paths are products of
// the same few literal probabilities and costs, so the same (node, bounds) comes back often:
// without the memo the walk visits every path that ends near the bounds, many millions where
// the sets run into the hundreds of millions.
std::uint64_t CutSetAnalysis::count_within(NodeRef z, double pb, double cb, std::vector<std::int32_t>& path,
                                           const CutSetBounds& bounds, bool& by_path) {
    if (z == DiagramStore::kZero) return 0;
    const FamilyStats s = stats(z);
    const double c_slack = cb == kInf ? 0.0 : kSlack * std::max(1.0, std::fabs(cb));
    if (s.max_p < pb * (1.0 - kSlack) || s.min_c > cb + c_slack) return 0;
    // Every set clear of the bounds by more than rounding: all pass.
    if (s.min_p >= pb * (1.0 + kSlack) && (cb == kInf || s.max_c <= cb - c_slack)) return s.count;
    if (z == DiagramStore::kOne) {
        by_path = true;
        return set_passes(path, bounds, nullptr) ? 1 : 0;
    }
    if (const CountEntry* found = find_count(z, pb, cb)) return found->count;
    const std::int32_t lit = zdd_.top(z);
    bool below_by_path = false;
    path.push_back(lit);
    const std::uint64_t a = count_within(zdd_.hi(z), divided_bound(pb, literal_probability(lit)),
                                         cb - literal_cost(lit), path, bounds, below_by_path);
    path.pop_back();
    const std::uint64_t b = count_within(zdd_.lo(z), pb, cb, path, bounds, below_by_path);
    const std::uint64_t r = a + b < a ? UINT64_MAX : a + b;
    if (below_by_path)
        by_path = true;
    else if (counts_used_ < kCountMemoEntries)
        remember_count(z, pb, cb, r);
    return r;
}

// The cost bound of an entry is compared only where the count's cost bound is finite: an
// infinite one stays infinite all the way down.
const CutSetAnalysis::CountEntry* CutSetAnalysis::find_count(NodeRef node, double pb, double cb) const {
    const std::size_t mask = counts_.size() - 1;
    for (std::size_t slot = count_slot(node, pb, cb) & mask;; slot = (slot + 1) & mask) {
        const CountEntry& e = counts_[slot];
        if (e.node == 0) return nullptr;
        if (e.node == node && e.p_bound == pb && (counts_cost_.empty() || counts_cost_[slot] == cb)) return &e;
    }
}

void CutSetAnalysis::remember_count(NodeRef node, double pb, double cb, std::uint64_t count) {
    if (4 * (counts_used_ + 1) > 3 * counts_.size()) {
        NodeArray<CountEntry> old(2 * counts_.size(), CountEntry{0.0, 0, 0});
        NodeArray<double> old_cost(counts_cost_.empty() ? 0 : old.size(), 0.0);
        old.swap(counts_);
        old_cost.swap(counts_cost_);
        const std::size_t mask = counts_.size() - 1;
        for (std::size_t i = 0; i < old.size(); ++i) {
            const CountEntry& e = old[i];
            if (e.node == 0) continue;
            const double c = old_cost.empty() ? kInf : old_cost[i];
            std::size_t slot = count_slot(e.node, e.p_bound, c) & mask;
            while (counts_[slot].node != 0) slot = (slot + 1) & mask;
            counts_[slot] = e;
            if (!counts_cost_.empty()) counts_cost_[slot] = c;
        }
    }
    const std::size_t mask = counts_.size() - 1;
    std::size_t slot = count_slot(node, pb, cb) & mask;
    while (counts_[slot].node != 0) slot = (slot + 1) & mask;
    counts_[slot] = CountEntry{pb, count, node};
    if (!counts_cost_.empty()) counts_cost_[slot] = cb;
    ++counts_used_;
}

std::uint64_t CutSetAnalysis::count(NodeRef family, const CutSetBounds& bounds) {
    std::vector<std::int32_t> path;
    bool by_path = false;
    const double cb = bounds.cost_enabled ? bounds.cost : kInf;
    counts_.assign(kCountTableFirst, CountEntry{0.0, 0, 0});
    counts_cost_.assign(cb == kInf ? 0 : kCountTableFirst, 0.0);
    counts_used_ = 0;
    const std::uint64_t r = count_within(family, bounds.probability_enabled ? bounds.probability : 0.0, cb, path,
                                         bounds, by_path);
    NodeArray<CountEntry>().swap(counts_);
    NodeArray<double>().swap(counts_cost_);
    return r;
}

void CutSetAnalysis::visit_within(NodeRef z, double pb, double cb, std::vector<std::int32_t>& path,
                                  const CutSetBounds& bounds, const std::function<void(FoundCutSet&)>& visit) {
    if (z == DiagramStore::kZero) return;
    const FamilyStats s = stats(z);
    if (s.max_p < pb * (1.0 - kSlack)) return;
    if (s.min_c > cb + kSlack * std::max(1.0, std::fabs(cb))) return;
    if (z == DiagramStore::kOne) {
        FoundCutSet set;
        if (set_passes(path, bounds, &set)) visit(set);
        return;
    }
    const std::int32_t lit = zdd_.top(z);
    path.push_back(lit);
    visit_within(zdd_.hi(z), divided_bound(pb, literal_probability(lit)), cb - literal_cost(lit), path,
                 bounds, visit);
    path.pop_back();
    visit_within(zdd_.lo(z), pb, cb, path, bounds, visit);
}

double CutSetAnalysis::min_cut_upper_bound(NodeRef family, const CutSetBounds& bounds) {
    // Summed as logarithms: a product of millions of factors near 1 keeps its precision.
    double log_none = 0.0;
    std::vector<std::int32_t> path;
    visit_within(family, bounds.probability_enabled ? bounds.probability : 0.0,
                 bounds.cost_enabled ? bounds.cost : kInf, path, bounds,
                 [&log_none](FoundCutSet& set) { log_none += std::log1p(-set.probability); });
    return -std::expm1(log_none);
}

double CutSetAnalysis::union_probability(NodeRef family, const CutSetBounds& bounds, std::size_t node_budget) {
    // The family's union as a BDD over the same levels: a ZDD literal is 2·level, or 2·level + 1
    // for the level's variable false. Below a node whose every set passes the bounds the union is
    // taken whole and remembered; elsewhere the bounds are carried down as in the counting and
    // each set is decided over its literals.
    Bdd u;
    u.set_node_budget(node_budget == kBddBudget ? bdd_budget_for(input_) : node_budget);
    NodeArray<NodeRef> whole;  // by ZDD node: the union of all its sets; kUnbuilt = not yet
    auto literal_of = [&u](std::int32_t literal) {
        const NodeRef x = u.variable(literal >> 1);
        return (literal & 1) ? u.negate(x) : x;
    };
    std::function<NodeRef(NodeRef)> union_of_all = [&](NodeRef z) {
        if (z <= DiagramStore::kOne) return z;
        if (whole.size() < zdd_.size()) whole.resize(zdd_.size(), kUnbuilt);
        if (whole[z] != kUnbuilt) return whole[z];
        const NodeRef with = u.apply_and(literal_of(zdd_.top(z)), union_of_all(zdd_.hi(z)));
        const NodeRef r = u.apply_or(with, union_of_all(zdd_.lo(z)));
        whole[z] = r;
        return r;
    };
    std::vector<std::int32_t> path;
    std::function<NodeRef(NodeRef, double, double)> union_within = [&](NodeRef z, double pb, double cb) {
        if (z == DiagramStore::kZero) return DiagramStore::kZero;
        const FamilyStats s = stats(z);
        const double c_slack = cb == kInf ? 0.0 : kSlack * std::max(1.0, std::fabs(cb));
        if (s.max_p < pb * (1.0 - kSlack) || s.min_c > cb + c_slack) return DiagramStore::kZero;
        if (s.min_p >= pb * (1.0 + kSlack) && (cb == kInf || s.max_c <= cb - c_slack)) return union_of_all(z);
        if (z == DiagramStore::kOne) return set_passes(path, bounds, nullptr) ? DiagramStore::kOne : DiagramStore::kZero;
        const std::int32_t lit = zdd_.top(z);
        path.push_back(lit);
        const NodeRef h = union_within(zdd_.hi(z), divided_bound(pb, literal_probability(lit)), cb - literal_cost(lit));
        path.pop_back();
        const NodeRef l = union_within(zdd_.lo(z), pb, cb);
        return u.apply_or(u.apply_and(literal_of(lit), h), l);
    };
    NodeRef sets = DiagramStore::kZero;
    try {
        sets = union_within(family, bounds.probability_enabled ? bounds.probability : 0.0,
                            bounds.cost_enabled ? bounds.cost : kInf);
    } catch (const DiagramBudgetExceeded&) {
        return std::nan("");
    } catch (const std::bad_alloc&) {
        return std::nan("");  // memory ran out before the budget: it did not fit either
    }
    NodeArray<double> p(u.size(), std::nan(""));
    p[DiagramStore::kZero] = 0.0;
    p[DiagramStore::kOne] = 1.0;
    // Children before parents, found by walking from the root.
    std::vector<NodeRef> stack{sets};
    while (!stack.empty()) {
        const NodeRef f = stack.back();
        if (!is_unset(p[f])) {
            stack.pop_back();
            continue;
        }
        const NodeRef h = u.hi(f), l = u.lo(f);
        if (is_unset(p[h]) || is_unset(p[l])) {
            if (is_unset(p[h])) stack.push_back(h);
            if (is_unset(p[l])) stack.push_back(l);
            continue;
        }
        const double q = p_[static_cast<std::size_t>(u.top(f))];
        p[f] = q * p[h] + (1.0 - q) * p[l];
        stack.pop_back();
    }
    return p[sets];
}

std::vector<FoundCutSet> CutSetAnalysis::list(NodeRef family, const CutSetBounds& bounds) {
    std::vector<FoundCutSet> out;
    std::vector<std::int32_t> path;
    visit_within(family, bounds.probability_enabled ? bounds.probability : 0.0,
                 bounds.cost_enabled ? bounds.cost : kInf, path, bounds,
                 [&out](FoundCutSet& set) { out.push_back(std::move(set)); });
    return out;
}

// ---- Minimal cut sets of a coherent structure without its BDD ------------------------------
//
// Each gate's family of minimal cut sets is built from its operands' as ZDDs over the event
// literals, children first: an OR gate's is the union of its operands' less the sets that hold
// another, an AND gate's the minimal sets of the products, an atleast gate's the union of the
// products of its operands' k-subsets. Sets under the probability bound are dropped as they are
// made: a set's subsets are at least as probable, so every set the whole keeps is made of parts
// that were kept, and a set that a dropped one would have absorbed is under the bound itself.
// Bounds are rounded down as in the BDD's recursion, so a family may keep a few sets under the
// bound; counting and listing decide each set exactly.

double CutSetAnalysis::family_best(NodeRef z) {
    if (z == DiagramStore::kZero) return -1.0;
    if (z == DiagramStore::kOne) return 1.0;
    if (family_best_.size() < zdd_.size()) family_best_.resize(zdd_.size(), std::nan(""));
    if (!is_unset(family_best_[z])) return family_best_[z];
    const double p = best_true_[static_cast<std::size_t>(zdd_.top(z) >> 1)];
    const double v = std::max(p * family_best(zdd_.hi(z)), family_best(zdd_.lo(z)));
    if (family_best_.size() < zdd_.size()) family_best_.resize(zdd_.size(), std::nan(""));
    family_best_[z] = v;
    return v;
}

NodeRef CutSetAnalysis::truncated(NodeRef z, double pb) {
    if (z <= DiagramStore::kOne) return z;
    pb = rounded_bound(pb);
    if (family_best(z) < pb) return DiagramStore::kZero;
    if (truncated_.size() < zdd_.size()) truncated_.resize(zdd_.size());
    if (truncated_[z].set && pb >= truncated_[z].probability_bound) return truncated_[z].family;
    const std::int32_t literal = zdd_.top(z);
    const double p = best_true_[static_cast<std::size_t>(literal >> 1)];
    const NodeRef h = truncated(zdd_.hi(z), divided_bound(pb, p));
    const NodeRef l = truncated(zdd_.lo(z), pb);
    const NodeRef r = zdd_.make(literal, h, l);
    if (truncated_.size() < zdd_.size()) truncated_.resize(zdd_.size());
    truncated_[z] = Memo{pb, r, true};
    return r;
}

// Every set of a joined with every set of b, less the joins under the bound (not minimal).
NodeRef CutSetAnalysis::product(NodeRef a, NodeRef b, double pb) {
    if (a == DiagramStore::kZero || b == DiagramStore::kZero) return DiagramStore::kZero;
    pb = rounded_bound(pb);
    // A join is no more probable than either of its parts (they may share literals).
    if (std::min(family_best(a), family_best(b)) < pb) return DiagramStore::kZero;
    if (a == DiagramStore::kOne) return truncated(b, pb);
    if (b == DiagramStore::kOne) return truncated(a, pb);
    if (zdd_.top(b) < zdd_.top(a) || (zdd_.top(a) == zdd_.top(b) && b < a)) std::swap(a, b);
    const std::uint64_t key = (std::uint64_t{a} << 32) | b;
    const auto found = products_.find(key);
    if (found != products_.end() && pb >= found->second.probability_bound) return found->second.family;
    const std::int32_t literal = zdd_.top(a);
    const double pl = divided_bound(pb, best_true_[static_cast<std::size_t>(literal >> 1)]);
    NodeRef h, l;
    if (zdd_.top(b) != literal) {
        h = product(zdd_.hi(a), b, pl);
        l = product(zdd_.lo(a), b, pb);
    } else {
        const NodeRef a1 = zdd_.hi(a), a0 = zdd_.lo(a), b1 = zdd_.hi(b), b0 = zdd_.lo(b);
        h = zdd_.set_union(product(a1, b1, pl), zdd_.set_union(product(a1, b0, pl), product(a0, b1, pl)));
        l = product(a0, b0, pb);
    }
    const NodeRef r = zdd_.make(literal, h, l);
    products_[key] = Memo{pb, r, true};
    return r;
}

NodeRef CutSetAnalysis::direct_cut_sets(double pb) {
    const FaultTreeFormula& formula = formula_;
    auto event_family = [&](std::int32_t e) {
        const NodeRef sets = zdd_.make(2 * event_level_[static_cast<std::size_t>(e)], DiagramStore::kOne,
                                       DiagramStore::kZero);
        return truncated(sets, pb);
    };
    if (!formula.top.is_gate) return event_family(formula.top.index);
    std::vector<NodeRef> family(formula.gates.size(), kUnbuilt);
    auto value_of = [&](const Operand& o) {
        return o.is_gate ? family[static_cast<std::size_t>(o.index)] : event_family(o.index);
    };
    std::vector<std::pair<std::int32_t, bool>> work{{formula.top.index, false}};
    while (!work.empty()) {
        auto [g, expanded] = work.back();
        work.pop_back();
        const auto gi = static_cast<std::size_t>(g);
        if (family[gi] != kUnbuilt) continue;
        const Gate& gate = formula.gates[gi];
        if (!expanded) {
            work.emplace_back(g, true);
            for (const Operand& o : gate.operands)
                if (o.is_gate && family[static_cast<std::size_t>(o.index)] == kUnbuilt) work.emplace_back(o.index, false);
            continue;
        }
        std::vector<NodeRef> in;
        in.reserve(gate.operands.size());
        for (const Operand& o : gate.operands) in.push_back(value_of(o));
        NodeRef r = DiagramStore::kZero;
        if (gate.op == GateOp::kOr) {
            // The sets of r that hold none of v's, then v's that hold none of those: a set in
            // both stays once.
            for (NodeRef v : in) {
                const NodeRef kept = zdd_.without_supersets(r, v);
                r = zdd_.set_union(kept, zdd_.without_supersets(v, kept));
            }
        } else if (gate.op == GateOp::kAnd) {
            r = DiagramStore::kOne;
            for (NodeRef v : in) {
                r = zdd_.minimal(product(r, v, pb));
                if (r == DiagramStore::kZero) break;
            }
        } else {
            // atleast (the only other gate of a structure without negations): row[j] holds
            // the sets of the operands from i on with j of them true.
            const auto k = static_cast<std::size_t>(gate.count);
            std::vector<NodeRef> row(k + 1, DiagramStore::kZero);
            row[0] = DiagramStore::kOne;
            for (std::size_t i = in.size(); i-- > 0;)
                for (std::size_t j = k; j >= 1; --j)
                    row[j] = zdd_.set_union(row[j], product(in[i], row[j - 1], pb));
            r = zdd_.minimal(row[k]);
        }
        family[gi] = r;
    }
    return family[static_cast<std::size_t>(formula.top.index)];
}

}  // namespace jov::ft
