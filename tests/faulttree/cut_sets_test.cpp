// Minimal cut sets, prime implicants, top-event probability and derivatives, checked against
// hand-worked fixtures and against a plain enumerator over every state of small random trees.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/worker_pool.h"
#include "core/stack_guard.h"
#include "faulttree/analysis/cut_set_command.h"
#include "faulttree/analysis/cut_sets.h"
#include "faulttree/analysis/formula.h"
#include "faulttree/analysis/modules.h"
#include "tests/support/memory_limit.h"
#include "tests/support/test_host.h"

namespace jov::ft {
namespace {

// ---- The independent enumerator: the formula evaluated directly on every state. ----

// The gates' values in one state, each gate evaluated once (trees whose gates share operands
// would take exponential time evaluated as trees).
struct StateValues {
    const FaultTreeFormula& f;
    std::uint32_t state;
    std::vector<signed char> gate;  // -1: not yet

    StateValues(const FaultTreeFormula& formula, std::uint32_t s) : f(formula), state(s), gate(formula.gates.size(), -1) {}

    bool operand(const Operand& o) {
        const bool v = o.is_gate ? of_gate(static_cast<std::size_t>(o.index)) : ((state >> o.index) & 1u) != 0;
        return o.negated ? !v : v;
    }
    bool of_gate(std::size_t i) {
        if (gate[i] >= 0) return gate[i] != 0;
        const Gate& g = f.gates[i];
        int true_count = 0;
        for (const Operand& o : g.operands) true_count += operand(o) ? 1 : 0;
        const int n = static_cast<int>(g.operands.size());
        bool v = false;
        switch (g.op) {
        case GateOp::kOr: v = true_count > 0; break;
        case GateOp::kAnd: v = true_count == n; break;
        case GateOp::kNot: v = true_count == 0; break;
        case GateOp::kXor: v = true_count % 2 == 1; break;
        case GateOp::kAtLeast: v = true_count >= g.count; break;
        case GateOp::kExactly: v = true_count == g.count; break;
        }
        gate[i] = v ? 1 : 0;
        return v;
    }
};

bool eval_operand(const FaultTreeFormula& f, const Operand& o, std::uint32_t state) {
    StateValues values(f, state);
    return values.operand(o);
}

struct Term {  // bit i of plus: event i occurs; of minus: event i does not occur
    std::uint32_t plus = 0, minus = 0;
    bool operator<(const Term& o) const { return plus != o.plus ? plus < o.plus : minus < o.minus; }
    bool operator==(const Term& o) const { return plus == o.plus && minus == o.minus; }
};

struct Truth {
    std::vector<char> value;  // by state
    explicit Truth(const FaultTreeFormula& f) {
        const std::uint32_t n = static_cast<std::uint32_t>(f.events.size());
        value.resize(1u << n);
        for (std::uint32_t s = 0; s < (1u << n); ++s) value[s] = eval_operand(f, f.top, s);
    }
    bool implies(const Term& t, std::uint32_t n) const {
        for (std::uint32_t s = 0; s < (1u << n); ++s)
            if ((s & t.plus) == t.plus && (s & t.minus) == 0 && !value[s]) return false;
        return true;
    }
};

std::set<Term> brute_prime_implicants(const FaultTreeFormula& f) {
    const auto n = static_cast<std::uint32_t>(f.events.size());
    const Truth truth(f);
    std::set<Term> out;
    std::uint32_t total = 1;
    for (std::uint32_t i = 0; i < n; ++i) total *= 3;
    for (std::uint32_t code = 0; code < total; ++code) {
        Term t;
        std::uint32_t c = code;
        for (std::uint32_t i = 0; i < n; ++i, c /= 3) {
            if (c % 3 == 1) t.plus |= 1u << i;
            if (c % 3 == 2) t.minus |= 1u << i;
        }
        if (!truth.implies(t, n)) continue;
        bool prime = true;
        for (std::uint32_t i = 0; i < n && prime; ++i) {
            const std::uint32_t bit = 1u << i;
            if ((t.plus | t.minus) & bit) {
                Term shorter{t.plus & ~bit, t.minus & ~bit};
                if (truth.implies(shorter, n)) prime = false;
            }
        }
        if (prime) out.insert(t);
    }
    return out;
}

double brute_probability(const FaultTreeFormula& f, int fixed_event = -1, bool fixed_value = false) {
    const auto n = static_cast<std::uint32_t>(f.events.size());
    double sum = 0.0;
    for (std::uint32_t s = 0; s < (1u << n); ++s) {
        if (fixed_event >= 0 && (((s >> fixed_event) & 1u) != 0) != fixed_value) continue;
        if (!eval_operand(f, f.top, s)) continue;
        double p = 1.0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (static_cast<int>(i) == fixed_event) continue;
            const double pi = f.events[i].probability;
            p *= ((s >> i) & 1u) ? pi : 1.0 - pi;
        }
        sum += p;
    }
    return sum;
}

double term_probability(const FaultTreeFormula& f, const Term& t) {
    double p = 1.0;
    for (std::size_t i = 0; i < f.events.size(); ++i) {
        if ((t.plus >> i) & 1u) p *= f.events[i].probability;
        if ((t.minus >> i) & 1u) p *= 1.0 - f.events[i].probability;
    }
    return p;
}

double term_cost(const FaultTreeFormula& f, const Term& t) {
    double c = 0.0;
    for (std::size_t i = 0; i < f.events.size(); ++i) {
        if ((t.plus >> i) & 1u) c += f.events[i].true_cost;
        if ((t.minus >> i) & 1u) c += f.events[i].has_false_cost ? f.events[i].false_cost : 0.0;
    }
    return c;
}

// The probability that at least one of the terms holds, summed over the states where one does.
double union_probability_of(const FaultTreeFormula& f, const std::set<Term>& terms) {
    const auto n = static_cast<std::uint32_t>(f.events.size());
    double sum = 0.0;
    for (std::uint32_t s = 0; s < (1u << n); ++s) {
        if (std::none_of(terms.begin(), terms.end(),
                         [s](const Term& t) { return (s & t.plus) == t.plus && (s & t.minus) == 0; }))
            continue;
        double p = 1.0;
        for (std::uint32_t i = 0; i < n; ++i)
            p *= ((s >> i) & 1u) ? f.events[i].probability : 1.0 - f.events[i].probability;
        sum += p;
    }
    return sum;
}

// ---- Helpers on the analysis' results. ----

Term as_term(const CutSetAnalysis& a, const FoundCutSet& s) {
    Term t;
    for (const CutSetLiteral& l : s.literals) {
        const auto event = static_cast<std::uint32_t>(a.participants()[static_cast<std::size_t>(l.index)]);
        (l.negated ? t.minus : t.plus) |= 1u << event;
    }
    return t;
}

std::string text_of(const FaultTreeFormula& f, const CutSetAnalysis& a, const FoundCutSet& s) {
    std::string out;
    for (const CutSetLiteral& l : s.literals) {
        if (!out.empty()) out += ",";
        if (l.negated) out += "~";
        out += f.events[static_cast<std::size_t>(a.participants()[static_cast<std::size_t>(l.index)])].name;
    }
    return out;
}

std::vector<FoundCutSet> sorted_by_probability(std::vector<FoundCutSet> sets) {
    std::stable_sort(sets.begin(), sets.end(),
                     [](const FoundCutSet& a, const FoundCutSet& b) { return a.probability > b.probability; });
    return sets;
}

CutSetBounds no_bounds() {
    CutSetBounds b;
    b.probability_enabled = false;
    b.cost_enabled = false;
    return b;
}

// ---- Fixtures with answers worked by hand. ----

// T1: TOP = AND(OR(A,B), OR(A,C)) = A + B·C. Cut sets {A} (0.1) and {B,C} (0.2·0.3 = 0.06).
// P(top) = P(A) + P(BC) − P(ABC) = 0.1 + 0.06 − 0.006 = 0.154.
// dP/dA = 1 − P(BC) = 0.94; dP/dB = P(C)·(1 − P(A)) = 0.3·0.9 = 0.27; dP/dC = 0.2·0.9 = 0.18.
FaultTreeFormula fixture_t1() {
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.1), b = f.add_event("B", 0.2), c = f.add_event("C", 0.3);
    const auto g1 = f.add_gate("G1", GateOp::kOr, {event_operand(a), event_operand(b)});
    const auto g2 = f.add_gate("G2", GateOp::kOr, {event_operand(a), event_operand(c)});
    f.top = gate_operand(f.add_gate("TOP", GateOp::kAnd, {gate_operand(g1), gate_operand(g2)}));
    return f;
}

// T2: TOP = OR(AND(A,B), AND(C, OR(B,D))) = AB + BC + CD, with p 0.01, 0.02, 0.03, 0.04.
// Sets: {C,D} 0.03·0.04 = 0.0012, {B,C} 0.02·0.03 = 0.0006, {A,B} 0.01·0.02 = 0.0002.
// P(top) by inclusion-exclusion over the three sets:
//   0.0002 + 0.0006 + 0.0012 − P(ABC) − P(ABCD) − P(BCD) + P(ABCD)
//   = 0.002 − 0.000006 − 0.000024 = 0.00197.
// dP/dA = P(B) − P(BC) − P(BCD) + P(BCD) ... = P(B)·(1 − P(C)) = 0.02·0.97 = 0.0194.
// dP/dB = P(A + C + CD) − P(CD) with B on and off: (1 − 0.99·0.97) − 0.0012 = 0.0397 − 0.0012
//       = 0.0385.
// dP/dC = P(B + D + AB) − P(AB) = (1 − 0.98·0.96) − 0.0002 = 0.0592 − 0.0002 = 0.059.
// dP/dD = P(C + AB + BC) − P(AB + BC) with D on and off = P(C)·(1 − P(B)) = 0.03·0.98 = 0.0294.
// True costs 5, 1, 2, 4: {C,D} 6, {B,C} 3, {A,B} 6; cost bound 5 keeps {B,C} only.
FaultTreeFormula fixture_t2() {
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.01), b = f.add_event("B", 0.02);
    const auto c = f.add_event("C", 0.03), d = f.add_event("D", 0.04);
    const double costs[] = {5, 1, 2, 4};
    for (std::size_t i = 0; i < 4; ++i) {
        f.events[i].has_true_cost = true;
        f.events[i].true_cost = costs[i];
    }
    const auto ab = f.add_gate("G1", GateOp::kAnd, {event_operand(a), event_operand(b)});
    const auto bd = f.add_gate("G3", GateOp::kOr, {event_operand(b), event_operand(d)});
    const auto cbd = f.add_gate("G2", GateOp::kAnd, {event_operand(c), gate_operand(bd)});
    f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, {gate_operand(ab), gate_operand(cbd)}));
    return f;
}

// T3: TOP = OR(AND(A, NOT B), AND(B, C)). Prime implicants {A,~B} 0.1·0.8 = 0.08,
// {B,C} 0.2·0.3 = 0.06 and the consensus {A,C} 0.1·0.3 = 0.03.
// P(top) = P(A)·P(~B) + P(B)·P(C) (the two terms are disjoint) = 0.08 + 0.06 = 0.14.
FaultTreeFormula fixture_t3() {
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.1), b = f.add_event("B", 0.2), c = f.add_event("C", 0.3);
    const auto nb = f.add_gate("NB", GateOp::kNot, {event_operand(b)});
    const auto g1 = f.add_gate("G1", GateOp::kAnd, {event_operand(a), gate_operand(nb)});
    const auto g2 = f.add_gate("G2", GateOp::kAnd, {event_operand(b), event_operand(c)});
    f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, {gate_operand(g1), gate_operand(g2)}));
    return f;
}

struct Expected {
    std::string text;
    double probability;
};

void expect_sets(const FaultTreeFormula& f, CutSetAnalysis& a, const CutSetBounds& bounds,
                 const std::vector<Expected>& expected) {
    const auto sets = sorted_by_probability(a.list(a.prime_implicants(bounds), bounds));
    ASSERT_EQ(sets.size(), expected.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(text_of(f, a, sets[i]), expected[i].text) << i;
        EXPECT_NEAR(sets[i].probability, expected[i].probability, 1e-15) << i;
    }
    EXPECT_EQ(a.count(a.prime_implicants(bounds), bounds), expected.size());
}

TEST(CutSets, FixtureOneAndGateOverTwoOrGates) {
    const FaultTreeFormula f = fixture_t1();
    CutSetAnalysis a(f, CostUse::kNone);
    expect_sets(f, a, no_bounds(), {{"A", 0.1}, {"B,C", 0.06}});
    EXPECT_NEAR(a.top_probability(), 0.154, 1e-15);
    const auto d = a.derivatives();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_NEAR(d[0], 0.94, 1e-15);
    EXPECT_NEAR(d[1], 0.27, 1e-15);
    EXPECT_NEAR(d[2], 0.18, 1e-15);
}

TEST(CutSets, FixtureTwoWithProbabilityAndCostBounds) {
    const FaultTreeFormula f = fixture_t2();
    CutSetAnalysis plain(f, CostUse::kNone);
    expect_sets(f, plain, no_bounds(), {{"C,D", 0.0012}, {"B,C", 0.0006}, {"A,B", 0.0002}});
    EXPECT_NEAR(plain.top_probability(), 0.00197, 1e-15);
    const auto d = plain.derivatives();
    EXPECT_NEAR(d[0], 0.0194, 1e-15);
    EXPECT_NEAR(d[1], 0.0385, 1e-15);
    EXPECT_NEAR(d[2], 0.059, 1e-15);
    EXPECT_NEAR(d[3], 0.0294, 1e-15);

    CutSetBounds bound = no_bounds();
    bound.probability_enabled = true;
    bound.probability = 5e-4;
    expect_sets(f, plain, bound, {{"C,D", 0.0012}, {"B,C", 0.0006}});

    CutSetAnalysis costed(f, CostUse::kTrueCosts);
    CutSetBounds cost = no_bounds();
    cost.cost_enabled = true;
    cost.cost = 5;
    const auto sets = costed.list(costed.prime_implicants(cost), cost);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(text_of(f, costed, sets[0]), "B,C");
    EXPECT_EQ(sets[0].cost, 3.0);
}

TEST(CutSets, FixtureThreeIsNotCoherent) {
    const FaultTreeFormula f = fixture_t3();
    CutSetAnalysis a(f, CostUse::kNone);
    EXPECT_FALSE(a.coherent());
    expect_sets(f, a, no_bounds(), {{"A,~B", 0.08}, {"B,C", 0.06}, {"A,C", 0.03}});
    EXPECT_NEAR(a.top_probability(), 0.14, 1e-15);
}

// A bound equal to a set's probability keeps it; a set just below is dropped.
TEST(CutSets, BoundIsInclusive) {
    const FaultTreeFormula f = fixture_t1();
    CutSetAnalysis a(f, CostUse::kNone);
    CutSetBounds b = no_bounds();
    b.probability_enabled = true;
    b.probability = 0.2 * 0.3;  // the product the listing computes for {B,C}
    expect_sets(f, a, b, {{"A", 0.1}, {"B,C", 0.06}});
    b.probability = std::nextafter(0.2 * 0.3, 1.0);
    expect_sets(f, a, b, {{"A", 0.1}});
}

// k-of-n gates take part with every operand: atleast(2, A, B, C) has the three pairs as its
// cut sets, exactly(1, A, B) is A·~B + ~A·B.
TEST(CutSets, AtLeastAndExactlyAreExpanded) {
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.1), b = f.add_event("B", 0.2), c = f.add_event("C", 0.3);
    f.top = gate_operand(f.add_gate("V", GateOp::kAtLeast,
                                    {event_operand(a), event_operand(b), event_operand(c)}, 2));
    CutSetAnalysis vote(f, CostUse::kNone);
    expect_sets(f, vote, no_bounds(), {{"B,C", 0.06}, {"A,C", 0.03}, {"A,B", 0.02}});
    // 0.02 + 0.03 + 0.06 − 2·0.006 = 0.098
    EXPECT_NEAR(vote.top_probability(), 0.098, 1e-15);

    FaultTreeFormula g;
    const auto x = g.add_event("A", 0.1), y = g.add_event("B", 0.2);
    g.top = gate_operand(g.add_gate("X", GateOp::kExactly, {event_operand(x), event_operand(y)}, 1));
    CutSetAnalysis one(g, CostUse::kNone);
    expect_sets(g, one, no_bounds(), {{"~A,B", 0.18}, {"A,~B", 0.08}});
    EXPECT_NEAR(one.top_probability(), 0.26, 1e-15);
}

// A negative cost turns the cost pushdown off: the set {A,B} costs −1 + 3 = 2 and stays under
// the bound 2.5 although B alone costs more than the bound.
TEST(CutSets, NegativeCostDoesNotPruneWrongly) {
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.5), b = f.add_event("B", 0.5), c = f.add_event("C", 0.5);
    const double costs[] = {-1, 3, 4};
    for (std::size_t i = 0; i < 3; ++i) {
        f.events[i].has_true_cost = true;
        f.events[i].true_cost = costs[i];
    }
    const auto ab = f.add_gate("G", GateOp::kAnd, {event_operand(b), event_operand(a)});
    f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, {gate_operand(ab), event_operand(c)}));
    CutSetAnalysis an(f, CostUse::kTrueCosts);
    CutSetBounds bound = no_bounds();
    bound.cost_enabled = true;
    bound.cost = 2.5;
    const auto sets = an.list(an.prime_implicants(bound), bound);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(text_of(f, an, sets[0]), "A,B");
    EXPECT_EQ(sets[0].cost, 2.0);
}

// ---- Random small trees against the enumerator. ----

FaultTreeFormula random_tree(std::mt19937& rng, bool coherent) {
    FaultTreeFormula f;
    const int n = 2 + static_cast<int>(rng() % 6);
    std::uniform_real_distribution<double> prob(0.0, 1.0);
    for (int i = 0; i < n; ++i) {
        const auto e = f.add_event("E" + std::to_string(i), rng() % 10 == 0 ? 0.5 : prob(rng));
        f.events[static_cast<std::size_t>(e)].has_true_cost = true;
        f.events[static_cast<std::size_t>(e)].true_cost = static_cast<double>(rng() % 5);
        f.events[static_cast<std::size_t>(e)].has_false_cost = !coherent && rng() % 2;
        f.events[static_cast<std::size_t>(e)].false_cost = static_cast<double>(rng() % 3);
    }
    const int gates = 1 + static_cast<int>(rng() % 6);
    for (int g = 0; g < gates; ++g) {
        std::vector<Operand> ops;
        const int k = 1 + static_cast<int>(rng() % 3);
        for (int j = 0; j < k; ++j) {
            const bool gate = g > 0 && rng() % 3 == 0;
            Operand o = gate ? gate_operand(static_cast<std::int32_t>(rng() % static_cast<unsigned>(g)))
                             : event_operand(static_cast<std::int32_t>(rng() % static_cast<unsigned>(n)));
            o.negated = !coherent && rng() % 4 == 0;
            ops.push_back(o);
        }
        GateOp op = rng() % 2 ? GateOp::kOr : GateOp::kAnd;
        std::int32_t count = 0;
        const unsigned pick = rng() % 10;
        if (pick == 0) {
            op = GateOp::kAtLeast;
            count = 1 + static_cast<std::int32_t>(rng() % ops.size());
        } else if (!coherent && pick == 1) {
            op = GateOp::kExactly;
            count = static_cast<std::int32_t>(rng() % (ops.size() + 1));
        } else if (!coherent && pick == 2) {
            op = GateOp::kXor;
        } else if (!coherent && pick == 3) {
            op = GateOp::kNot;
            ops.resize(1);
        }
        f.add_gate("G" + std::to_string(g), op, ops, count);
    }
    f.top = gate_operand(static_cast<std::int32_t>(f.gates.size() - 1));
    return f;
}

// collect_at 0 frees the nodes no longer needed after every gate.
// bdd_budget 0: a coherent tree's sets within a probability bound are built without the BDD.
void compare_with_enumerator(const FaultTreeFormula& f, unsigned seed, std::size_t collect_at = CutSetAnalysis::kCollectAt,
                             std::size_t bdd_budget = CutSetAnalysis::kBddBudget) {
    const std::set<Term> primes = brute_prime_implicants(f);
    CutSetAnalysis a(f, CostUse::kTrueAndFalseCosts, collect_at, bdd_budget);
    EXPECT_NEAR(a.top_probability(), brute_probability(f), 1e-12) << seed;

    // Derivatives: P(top | e) − P(top | ~e); zero for events the top does not reach.
    const auto d = a.derivatives();
    for (std::size_t i = 0; i < a.participants().size(); ++i) {
        const int e = a.participants()[i];
        EXPECT_NEAR(d[i], brute_probability(f, e, true) - brute_probability(f, e, false), 1e-12)
            << seed << " event " << e;
    }

    // A bound equal to a prime implicant's probability: that set is kept, lower ones dropped.
    std::vector<double> term_probabilities;
    for (const Term& t : primes) term_probabilities.push_back(term_probability(f, t));
    std::sort(term_probabilities.begin(), term_probabilities.end());
    const double middle = term_probabilities.empty() ? 0.5 : term_probabilities[term_probabilities.size() / 2];
    const CutSetBounds cases[] = {
        no_bounds(),
        {true, middle, false, 0},
        {true, 0.01, false, 0},
        {true, 0.2, false, 0},
        {false, 0, true, 3},
        {true, 0.05, true, 4},
        {true, 0.0, false, 0},
    };
    for (const CutSetBounds& b : cases) {
        std::set<Term> want;
        for (const Term& t : primes) {
            if (b.probability_enabled && term_probability(f, t) < b.probability) continue;
            if (b.cost_enabled && term_cost(f, t) > b.cost) continue;
            want.insert(t);
        }
        const NodeRef family = a.prime_implicants(b);
        std::set<Term> got;
        for (const FoundCutSet& s : a.list(family, b)) {
            const Term t = as_term(a, s);
            EXPECT_TRUE(got.insert(t).second) << seed << ": a set is listed twice";
            EXPECT_NEAR(s.probability, term_probability(f, t), 1e-15) << seed;
            EXPECT_NEAR(s.cost, term_cost(f, t), 1e-12) << seed;
        }
        EXPECT_EQ(got, want) << seed << " bounds " << b.probability_enabled << " "
                             << b.probability << " " << b.cost_enabled << " " << b.cost;
        EXPECT_EQ(a.count(family, b), want.size()) << seed;
    }
}

TEST(CutSets, RandomCoherentTreesMatchTheEnumerator) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        compare_with_enumerator(random_tree(rng, true), seed);
    }
}

TEST(CutSets, RandomTreesWithNegationMatchTheEnumerator) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed * 7919u);
        compare_with_enumerator(random_tree(rng, false), seed);
    }
}

// Trees built top-down with fresh events in every subtree, now and then reusing an event or a
// gate made before, so that some gates are modules (also under negations) and some are not.
// max_width: the most operands of a gate (at least 3).
FaultTreeFormula random_nested_tree(std::mt19937& rng, bool coherent, int max_width = 3) {
    FaultTreeFormula f;
    const int max_events = 3 + static_cast<int>(rng() % 6);  // at most 8: the enumerator is 3^n·2^n
    std::uniform_real_distribution<double> prob(0.01, 0.99);
    auto fresh_event = [&]() {
        const auto e = f.add_event("E" + std::to_string(f.events.size()), prob(rng));
        f.events[static_cast<std::size_t>(e)].has_true_cost = true;
        f.events[static_cast<std::size_t>(e)].true_cost = static_cast<double>(rng() % 5);
        f.events[static_cast<std::size_t>(e)].has_false_cost = !coherent && rng() % 2;
        f.events[static_cast<std::size_t>(e)].false_cost = static_cast<double>(rng() % 3);
        return event_operand(e);
    };
    auto make = [&](auto&& self, int depth) -> Operand {
        std::vector<Operand> ops;
        const int k = 2 + static_cast<int>(rng() % static_cast<unsigned>(max_width - 1));
        for (int j = 0; j < k; ++j) {
            const unsigned pick = rng() % 10;
            Operand o;
            if (pick < 4 && depth < 3 && static_cast<int>(f.events.size()) + 2 <= max_events) {
                o = self(self, depth + 1);
            } else if (pick < 6 && !f.events.empty()) {
                o = event_operand(static_cast<std::int32_t>(rng() % f.events.size()));
            } else if (pick == 6 && !f.gates.empty()) {
                o = gate_operand(static_cast<std::int32_t>(rng() % f.gates.size()));
            } else if (static_cast<int>(f.events.size()) < max_events) {
                o = fresh_event();
            } else {
                o = event_operand(static_cast<std::int32_t>(rng() % f.events.size()));
            }
            o.negated = !coherent && rng() % 4 == 0;
            ops.push_back(o);
        }
        GateOp op = rng() % 2 ? GateOp::kOr : GateOp::kAnd;
        std::int32_t count = 0;
        const unsigned pick = rng() % 8;
        if (pick == 0) {
            op = GateOp::kAtLeast;
            count = 1 + static_cast<std::int32_t>(rng() % ops.size());
        } else if (!coherent && pick == 1) {
            op = GateOp::kXor;
        } else if (!coherent && pick == 2) {
            op = GateOp::kNot;
            ops.resize(1);
        }
        return gate_operand(f.add_gate("G" + std::to_string(f.gates.size()), op, ops, count));
    };
    f.top = make(make, 0);
    return f;
}

// The definition: a gate reached from the top is a module when nothing below it (gate or
// event) can be reached from the top on a path that does not pass through it.
std::vector<char> brute_modules(const FaultTreeFormula& f) {
    const std::size_t gates = f.gates.size();
    auto reach = [&](std::size_t from_gate, int blocked) {
        std::vector<char> seen(gates + f.events.size(), 0);
        std::vector<std::size_t> stack{from_gate};
        while (!stack.empty()) {
            const std::size_t g = stack.back();
            stack.pop_back();
            for (const Operand& o : f.gates[g].operands) {
                const std::size_t n = o.is_gate ? static_cast<std::size_t>(o.index)
                                                : gates + static_cast<std::size_t>(o.index);
                if (static_cast<int>(n) == blocked || seen[n]) continue;
                seen[n] = 1;
                if (o.is_gate) stack.push_back(n);
            }
        }
        return seen;
    };
    const auto top = static_cast<std::size_t>(f.top.index);
    const std::vector<char> from_top = reach(top, -1);
    std::vector<char> out(gates, 0);
    for (std::size_t g = 0; g < gates; ++g) {
        if (g != top && !from_top[g]) continue;
        if (g == top) {
            out[g] = 1;
            continue;
        }
        const std::vector<char> below = reach(g, -1);
        const std::vector<char> elsewhere = reach(top, static_cast<int>(g));
        bool shared = false;
        for (std::size_t n = 0; n < below.size(); ++n)
            if (below[n] && elsewhere[n]) shared = true;
        out[g] = shared ? 0 : 1;
    }
    return out;
}

TEST(CutSets, ModulesAreTheGatesThatShareNothingBelowThem) {
    int modules = 0, others = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed * 104729u);
        const FaultTreeFormula f = seed % 2 ? random_nested_tree(rng, seed % 4 == 1) : random_tree(rng, true);
        const std::vector<char> want = brute_modules(f);
        const std::vector<char> got = find_modules(f);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t g = 0; g < want.size(); ++g) {
            EXPECT_EQ(got[g], want[g]) << seed << " gate " << g;
            (want[g] ? modules : others) += 1;
        }
    }
    // Both kinds occur, so the comparison says something about each.
    EXPECT_GT(modules, 0);
    EXPECT_GT(others, 0);
}

// A hand-made case: G1 = OR(A, B) is used twice and shares nothing; G2 = AND(B, C) shares B
// with G1, so neither G2 nor G1 is a module; G3 = AND(D, E) is one.
TEST(CutSets, ModulesOfASmallTree) {
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.1), b = f.add_event("B", 0.2), c = f.add_event("C", 0.3);
    const auto d = f.add_event("D", 0.3), e = f.add_event("E", 0.5);
    const auto g1 = f.add_gate("G1", GateOp::kOr, {event_operand(a), event_operand(b)});
    const auto g2 = f.add_gate("G2", GateOp::kAnd, {event_operand(b), event_operand(c)});
    const auto g3 = f.add_gate("G3", GateOp::kAnd, {event_operand(d), event_operand(e)});
    const auto g4 = f.add_gate("G4", GateOp::kOr, {gate_operand(g1), gate_operand(g3)});
    const auto g5 = f.add_gate("G5", GateOp::kAnd, {gate_operand(g1), gate_operand(g2)});
    f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, {gate_operand(g4), gate_operand(g5)}));
    const std::vector<char> m = find_modules(f);
    EXPECT_EQ(m, (std::vector<char>{0, 0, 1, 0, 0, 1}));
    // TOP = A + B + D·E + (A + B)·B·C = A + B + D·E: {B} 0.2, {D,E} 0.15, {A} 0.1.
    CutSetAnalysis an(f, CostUse::kNone);
    expect_sets(f, an, no_bounds(), {{"B", 0.2}, {"D,E", 0.15}, {"A", 0.1}});
    // 1 − (1 − P(A))·(1 − P(B))·(1 − P(DE)) = 1 − 0.9·0.8·0.85 = 0.388
    EXPECT_NEAR(an.top_probability(), 0.388, 1e-15);
}

TEST(CutSets, RandomNestedTreesMatchTheEnumerator) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed * 31337u);
        compare_with_enumerator(random_nested_tree(rng, true), seed);
    }
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed * 65537u);
        compare_with_enumerator(random_nested_tree(rng, false), 1000 + seed);
    }
}

// Trees whose events occur both plain and negated, with small event probabilities, so that
// the bound decides a great deal below such events: the prime implicants of the conjunctions
// of cofactors are found on diagrams with the parts under the bound left out. Every prime
// implicant's probability serves as a bound, then just above it, in falling and then rising
// order on one analysis (results kept under one bound serve the next); each listing and count
// must be the enumerator's sets within that bound.
TEST(CutSets, TreesWithNegationMatchTheEnumeratorAtEveryBound) {
    int swept = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 rng(seed * 911u);
        FaultTreeFormula f = random_nested_tree(rng, false, 4);
        std::uniform_real_distribution<double> small(-3.0, -0.3);
        for (BasicEvent& e : f.events) e.probability = std::pow(10.0, small(rng));
        const std::set<Term> primes = brute_prime_implicants(f);
        std::vector<double> bounds;
        for (const Term& t : primes) {
            bounds.push_back(term_probability(f, t));
            bounds.push_back(term_probability(f, t) * 1.0000001);
        }
        std::sort(bounds.begin(), bounds.end(), std::greater<>());
        std::vector<double> rising(bounds.rbegin(), bounds.rend());
        bounds.insert(bounds.end(), rising.begin(), rising.end());
        CutSetAnalysis a(f, CostUse::kNone);
        for (double bound : bounds) {
            const CutSetBounds b{true, bound, false, 0};
            std::set<Term> want;
            for (const Term& t : primes)
                if (term_probability(f, t) >= bound) want.insert(t);
            const NodeRef family = a.prime_implicants(b);
            std::set<Term> got;
            for (const FoundCutSet& s : a.list(family, b)) got.insert(as_term(a, s));
            EXPECT_EQ(got, want) << seed << " bound " << bound;
            EXPECT_EQ(a.count(family, b), want.size()) << seed << " bound " << bound;
            ++swept;
        }
    }
    EXPECT_GT(swept, 1000);  // the trees have sets to sweep
}

// Gates of up to six operands, where regrouping has operands to gather; also with a BDD budget
// of no nodes or of a few, which some trees' BDDs outgrow part way: the BDD is tried again in
// the clustered order, the sets of coherent trees within a bound are built without the BDD when
// that does not fit either, and the BDD is built again for the probabilities.
TEST(CutSets, RandomWideTreesMatchTheEnumerator) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed * 2654435761u);
        const FaultTreeFormula f = random_nested_tree(rng, seed % 2 == 0, 6);
        compare_with_enumerator(f, 4000 + seed);
        compare_with_enumerator(f, 5000 + seed, CutSetAnalysis::kCollectAt, seed % 4 == 0 ? 0 : 12);
    }
}

// Regrouping keeps the function on every state, and every gate it adds is a module by the
// definition (nothing below it is reached from the top but through it).
TEST(CutSets, RegroupingKeepsTheFunctionAndAddsModules) {
    int added = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed * 40503u);
        const FaultTreeFormula f = random_nested_tree(rng, seed % 3 != 0, 6);
        const FaultTreeFormula g = with_grouped_modules(f);
        ASSERT_EQ(g.events.size(), f.events.size());
        EXPECT_EQ(Truth(g).value, Truth(f).value) << seed;
        const std::vector<char> modules = brute_modules(g);
        std::vector<char> reached(g.gates.size(), 0);
        std::vector<std::int32_t> stack{g.top.index};
        reached[static_cast<std::size_t>(g.top.index)] = 1;
        while (!stack.empty()) {
            const Gate& gate = g.gates[static_cast<std::size_t>(stack.back())];
            stack.pop_back();
            for (const Operand& o : gate.operands)
                if (o.is_gate && !reached[static_cast<std::size_t>(o.index)]) {
                    reached[static_cast<std::size_t>(o.index)] = 1;
                    stack.push_back(o.index);
                }
        }
        for (std::size_t k = f.gates.size(); k < g.gates.size(); ++k) {
            EXPECT_TRUE(reached[k]) << seed << " gate " << k;
            EXPECT_EQ(modules[k], 1) << seed << " gate " << k;
            ++added;
        }
    }
    EXPECT_GT(added, 0);
}

// Clustering the operands by the shared nodes they use keeps the function on every state, and
// leaves the operands where they were only when it says so.
TEST(CutSets, ClusteredOperandsKeepTheFunction) {
    int moved = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed * 7919u);
        const FaultTreeFormula f = random_nested_tree(rng, seed % 3 != 0, 6);
        bool changed = false;
        const FaultTreeFormula g = with_clustered_operands(f, changed);
        ASSERT_EQ(g.events.size(), f.events.size());
        ASSERT_EQ(g.gates.size(), f.gates.size());
        EXPECT_EQ(Truth(g).value, Truth(f).value) << seed;
        bool same = true;
        for (std::size_t k = 0; k < f.gates.size(); ++k)
            for (std::size_t i = 0; i < f.gates[k].operands.size(); ++i) {
                const Operand& a = f.gates[k].operands[i];
                const Operand& b = g.gates[k].operands[i];
                same = same && a.is_gate == b.is_gate && a.index == b.index && a.negated == b.negated;
            }
        EXPECT_EQ(changed, !same) << seed;
        moved += changed ? 1 : 0;
    }
    EXPECT_GT(moved, 0);
}

// A tree of groups under an OR, each group an AND of two ORs of its own events, the first OR
// also taking one of a few shared events chosen at random. Given its shared event each group is
// independent of the rest, so the exact probability is a product over the shared events of the
// chance that none of their groups fails, conditioned on the event; the derivative with respect
// to a shared event is the difference that conditioning makes times the other factors. The
// minimal cut sets are the pairs of an event of each OR and of the shared event with an event of
// the second OR.
struct ScatteredTree {
    FaultTreeFormula f;
    std::vector<std::int32_t> shared;
    std::vector<double> none_without, none_with, factor;  // by shared event
    std::vector<double> pair_p;                            // each minimal cut set's probability
    double none = 1.0;                                     // of the top event
};

ScatteredTree scattered_tree(int groups, int shared_events, unsigned seed) {
    ScatteredTree t;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> prob(0.001, 0.05);
    FaultTreeFormula& f = t.f;
    std::vector<double> shared_p;
    for (int c = 0; c < shared_events; ++c) {
        shared_p.push_back(prob(rng));
        t.shared.push_back(f.add_event("S" + std::to_string(c), shared_p.back()));
    }
    t.none_without.assign(static_cast<std::size_t>(shared_events), 1.0);
    t.none_with.assign(static_cast<std::size_t>(shared_events), 1.0);
    std::vector<Operand> operands;
    for (int g = 0; g < groups; ++g) {
        const auto c = static_cast<std::size_t>(rng() % static_cast<unsigned>(shared_events));
        const double a1 = prob(rng), a2 = prob(rng), b1 = prob(rng), b2 = prob(rng);
        const std::string n = std::to_string(g);
        const auto ea1 = f.add_event("A1_" + n, a1), ea2 = f.add_event("A2_" + n, a2);
        const auto eb1 = f.add_event("B1_" + n, b1), eb2 = f.add_event("B2_" + n, b2);
        const auto first = f.add_gate("GA" + n, GateOp::kOr, {event_operand(ea1), event_operand(ea2), event_operand(t.shared[c])});
        const auto second = f.add_gate("GB" + n, GateOp::kOr, {event_operand(eb1), event_operand(eb2)});
        operands.push_back(gate_operand(f.add_gate("G" + n, GateOp::kAnd, {gate_operand(first), gate_operand(second)})));
        const double first_fails = 1.0 - (1.0 - a1) * (1.0 - a2), second_fails = 1.0 - (1.0 - b1) * (1.0 - b2);
        t.none_without[c] *= 1.0 - first_fails * second_fails;
        t.none_with[c] *= 1.0 - second_fails;
        for (double pb : {b1, b2})
            for (double pa : {a1, a2, shared_p[c]}) t.pair_p.push_back(pa * pb);
    }
    f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, operands));
    for (std::size_t c = 0; c < shared_p.size(); ++c) {
        t.factor.push_back(shared_p[c] * t.none_with[c] + (1.0 - shared_p[c]) * t.none_without[c]);
        t.none *= t.factor.back();
    }
    return t;
}

// In the order the tree is written the shared events are all open across the groups and the BDD
// outgrows a budget of 5,000 nodes; with the groups clustered by their shared event it is small.
TEST(CutSets, ScatteredSharedEventsStillGetTheExactProbability) {
    fixture::TestHost host;
    host.log_pane = [](std::string_view, const LogCharFormat*, int) {};
    constexpr int kShared = 8;
    const ScatteredTree t = scattered_tree(60, kShared, 4242);
    const double exact = 1.0 - t.none;
    constexpr std::size_t kBudget = 5000;

    CutSetAnalysis a(t.f, CostUse::kNone, CutSetAnalysis::kCollectAt, kBudget);
    ASSERT_TRUE(a.bdd_within_budget());
    EXPECT_NEAR(a.top_probability(), exact, 1e-14);
    const std::vector<double> d = a.derivatives();
    for (std::size_t c = 0; c < kShared; ++c) {
        ASSERT_EQ(a.participants()[c], t.shared[c]);  // each shared event is used
        EXPECT_NEAR(d[c], (t.none_without[c] - t.none_with[c]) * t.none / t.factor[c], 1e-14) << c;
    }
    const NodeRef all = a.prime_implicants(no_bounds());
    EXPECT_EQ(a.count(all, no_bounds()), t.pair_p.size());
    const CutSetBounds within{true, 2e-4, false, 0};
    const auto want = static_cast<std::uint64_t>(std::count_if(t.pair_p.begin(), t.pair_p.end(), [](double p) { return p >= 2e-4; }));
    EXPECT_EQ(a.count(a.prime_implicants(within), within), want);

    // The command gives the exact probability, neither a bound nor an estimate.
    CutSetRun run;
    run.bounds = within;
    const CutSetOutcome o = generate_cut_sets(t.f, "TOP", run, 4, false, kBudget);
    EXPECT_NEAR(o.top_probability, exact, 1e-14);
    EXPECT_FALSE(o.top_probability_is_lower_bound);
    EXPECT_FALSE(o.top_probability_is_estimate);
    EXPECT_EQ(static_cast<std::uint64_t>(o.count), want);
}

// Larger scattered trees under the analysis' own budget and under budgets that one order, both
// or neither fits: the probability, the derivatives with respect to the shared events and the
// number of sets stay those of conditioning on the shared events, whichever order the BDD is
// finally built in, and whether the BDD fits is said as the case expects.
TEST(CutSets, ScatteredSharedEventsExactWhicheverOrderFits) {
    struct Case {
        int groups, shared;
        unsigned seed;
        std::size_t budget;
        bool fits;
    };
    const Case cases[] = {
        {300, 16, 17, CutSetAnalysis::kBddBudget, true},  // its own order outgrows the small budget
        {200, 12, 5, 5000, true},  // the small budget is no smaller than the budget: not tried
        {120, 6, 23, CutSetAnalysis::kBddBudget, true},
        {60, 8, 31, 100, false},  // neither order fits: built without a budget for the probability
    };
    for (const Case& c : cases) {
        const ScatteredTree t = scattered_tree(c.groups, c.shared, c.seed);
        const std::string name = std::to_string(c.groups) + ":" + std::to_string(c.shared) + " budget " + std::to_string(c.budget);
        CutSetAnalysis a(t.f, CostUse::kNone, CutSetAnalysis::kCollectAt, c.budget);
        EXPECT_EQ(a.bdd_within_budget(), c.fits) << name;
        EXPECT_NEAR(a.top_probability(), 1.0 - t.none, 1e-14) << name;
        const std::vector<double> d = a.derivatives();
        for (std::size_t k = 0; k < t.shared.size(); ++k) {
            ASSERT_EQ(a.participants()[k], t.shared[k]) << name;
            EXPECT_NEAR(d[k], (t.none_without[k] - t.none_with[k]) * t.none / t.factor[k], 1e-14) << name << " event " << k;
        }
        EXPECT_EQ(a.count(a.prime_implicants(no_bounds()), no_bounds()), t.pair_p.size()) << name;
    }
}

using test::exit_status_with_memory_headroom;

// All the sets of a tree whose BDD fits no budget in either order (twenty shared events, a
// budget of 100 nodes) need the BDD whatever its size; when memory runs out on the way, the
// command ends with "Insufficient memory." and lets nothing else escape.
TEST(CutSets, CommandOutOfMemorySaysInsufficientMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    fixture::TestHost host;
    host.log_pane = [](std::string_view, const LogCharFormat*, int) {};
    const ScatteredTree t = scattered_tree(400, 20, 99);
    const int status = exit_status_with_memory_headroom(std::uint64_t{128} << 20, [&t] {
        CutSetRun run;
        run.bounds = no_bounds();
        try {
            generate_cut_sets(t.f, "TOP", run, 4, false, 100);
        } catch (const JovError& e) {
            return e.text() == "Insufficient memory." ? 0 : 3;
        }
        return 4;  // finished: the tree did not need the memory it was meant to
    });
    EXPECT_EQ(status, 0);
}

// The union of the sets within a bound, when memory runs out before its node budget, did not
// fit: NaN, and the min-cut estimate over those sets is still there.
TEST(CutSets, UnionOutOfMemoryIsNotANumber) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    const ScatteredTree t = scattered_tree(400, 20, 99);
    const int status = exit_status_with_memory_headroom(std::uint64_t{128} << 20, [&t] {
        CutSetAnalysis a(t.f, CostUse::kNone, CutSetAnalysis::kCollectAt, 100);
        const CutSetBounds b{true, 1e-7, false, 0};
        const NodeRef family = a.prime_implicants(b);
        if (a.count(family, b) != t.pair_p.size()) return 5;
        if (!std::isnan(a.union_probability(family, b, SIZE_MAX))) return 4;
        double none = 1.0;
        for (double p : t.pair_p) none *= 1.0 - p;
        return std::fabs(a.min_cut_upper_bound(family, b) - (1.0 - none)) < 1e-12 ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
}

// TOP = AND(G1, G2), G1 = OR(A, OR(B, X)), G2 = OR(C, X): the inner OR is merged into G1, whose
// A and B share nothing with X or the rest and are gathered under a new OR; X stays.
TEST(CutSets, RegroupingGathersTheOperandsThatShareNothing) {
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.1), b = f.add_event("B", 0.2), c = f.add_event("C", 0.3);
    const auto x = f.add_event("X", 0.4);
    const auto inner = f.add_gate("I", GateOp::kOr, {event_operand(b), event_operand(x)});
    const auto g1 = f.add_gate("G1", GateOp::kOr, {event_operand(a), gate_operand(inner)});
    const auto g2 = f.add_gate("G2", GateOp::kOr, {event_operand(c), event_operand(x)});
    f.top = gate_operand(f.add_gate("TOP", GateOp::kAnd, {gate_operand(g1), gate_operand(g2)}));
    const FaultTreeFormula g = with_grouped_modules(f);
    ASSERT_EQ(g.gates.size(), f.gates.size() + 1);
    const Gate& added = g.gates.back();
    EXPECT_EQ(added.op, GateOp::kOr);
    ASSERT_EQ(added.operands.size(), 2u);
    EXPECT_EQ(added.operands[0].index, a);
    EXPECT_EQ(added.operands[1].index, b);
    const Gate& first = g.gates[static_cast<std::size_t>(g1)];
    ASSERT_EQ(first.operands.size(), 2u);
    EXPECT_TRUE(first.operands[0].is_gate);
    EXPECT_EQ(first.operands[0].index, static_cast<std::int32_t>(g.gates.size() - 1));
    EXPECT_FALSE(first.operands[1].is_gate);
    EXPECT_EQ(first.operands[1].index, x);
    // (A + B + X)(C + X) = X + A·C + B·C: {X} 0.4, {B,C} 0.06, {A,C} 0.03.
    CutSetAnalysis an(f, CostUse::kNone);
    expect_sets(f, an, no_bounds(), {{"X", 0.4}, {"B,C", 0.06}, {"A,C", 0.03}});
    // 1 − (1 − 0.4)·(1 − P(A + B)·P(C)) with P(A + B) = 1 − 0.9·0.8 = 0.28: 1 − 0.6·(1 − 0.084).
    EXPECT_NEAR(an.top_probability(), 1.0 - 0.6 * (1.0 - 0.28 * 0.3), 1e-15);
}

// Regrouping a lower gate adds a gate before the higher gates are looked at: their events'
// dates must still be read by the numbers they were taken with. G1 = OR(A, B, X) gathers A and
// B under a new OR; under TOP = AND(G1, G2, C, D), with G2 = OR(X, Y), G1 and G2 share X, and C
// and D share nothing: G1 and G2 go under a new AND, C and D stay. (Reading each event's dates
// one node on would take D's for C and A's for D, and put D with G1 and G2.)
TEST(CutSets, RegroupingAfterAnAddedGateReadsEachEventsOwnDates) {
    FaultTreeFormula f;
    const auto x = f.add_event("X", 0.1), y = f.add_event("Y", 0.2), c = f.add_event("C", 0.3);
    const auto d = f.add_event("D", 0.4), a = f.add_event("A", 0.5), b = f.add_event("B", 0.6);
    const auto g1 =
        f.add_gate("G1", GateOp::kOr, {event_operand(a), event_operand(b), event_operand(x)});
    const auto g2 = f.add_gate("G2", GateOp::kOr, {event_operand(x), event_operand(y)});
    const auto top =
        f.add_gate("TOP", GateOp::kAnd,
                   {gate_operand(g1), gate_operand(g2), event_operand(c), event_operand(d)});
    f.top = gate_operand(top);
    const FaultTreeFormula g = with_grouped_modules(f);
    ASSERT_EQ(g.gates.size(), f.gates.size() + 2);
    EXPECT_EQ(Truth(g).value, Truth(f).value);
    // G1's new OR of A and B comes first, then TOP's AND of G1 and G2.
    const Gate& gathered = g.gates[f.gates.size()];
    EXPECT_EQ(gathered.op, GateOp::kOr);
    ASSERT_EQ(gathered.operands.size(), 2u);
    EXPECT_EQ(gathered.operands[0].index, a);
    EXPECT_EQ(gathered.operands[1].index, b);
    const Gate& shared = g.gates[f.gates.size() + 1];
    EXPECT_EQ(shared.op, GateOp::kAnd);
    ASSERT_EQ(shared.operands.size(), 2u);
    EXPECT_TRUE(shared.operands[0].is_gate && shared.operands[1].is_gate);
    EXPECT_EQ(shared.operands[0].index, g1);
    EXPECT_EQ(shared.operands[1].index, g2);
    const Gate& t = g.gates[static_cast<std::size_t>(top)];
    ASSERT_EQ(t.operands.size(), 3u);
    EXPECT_TRUE(t.operands[0].is_gate);
    EXPECT_EQ(t.operands[0].index, static_cast<std::int32_t>(f.gates.size() + 1));
    EXPECT_FALSE(t.operands[1].is_gate);
    EXPECT_EQ(t.operands[1].index, c);
    EXPECT_FALSE(t.operands[2].is_gate);
    EXPECT_EQ(t.operands[2].index, d);
}

// A coherent tree whose BDD outgrows the budget (here 0 nodes) has its sets within a
// probability bound found without the BDD, and they are the enumerator's; the BDD is made when
// the probability is asked for.
TEST(CutSets, CoherentSetsWithinABoundNeedNoBdd) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed * 97u);
        const FaultTreeFormula f = random_nested_tree(rng, true, 6);
        const std::set<Term> primes = brute_prime_implicants(f);
        CutSetBounds b = no_bounds();
        b.probability_enabled = true;
        b.probability = 0.02;
        CutSetAnalysis a(f, CostUse::kNone, CutSetAnalysis::kCollectAt, 0);
        const NodeRef family = a.prime_implicants(b);
        EXPECT_EQ(a.bdd_size(), 2u) << seed;  // the terminals only
        std::set<Term> want, got;
        for (const Term& t : primes)
            if (term_probability(f, t) >= b.probability) want.insert(t);
        for (const FoundCutSet& set : a.list(family, b)) got.insert(as_term(a, set));
        EXPECT_EQ(got, want) << seed;
        EXPECT_NEAR(a.top_probability(), brute_probability(f), 1e-12) << seed;
        EXPECT_GT(a.bdd_size(), 2u) << seed;
    }
}

// A coherent tree whose BDD does not fit the budget still gives the min-cut upper bound over
// the sets within the bound: 1 - Π(1 - P(C)) worked over the enumerator's minimal cut sets.
// With every set kept it bounds the exact probability from above. The exact probability is
// there when asked for, and where the BDD fits.
TEST(CutSets, MinCutUpperBoundOverBudgetMatchesTheEnumerator) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed * 131u);
        const FaultTreeFormula f = seed % 2 ? random_nested_tree(rng, true, 6) : random_tree(rng, true);
        const std::set<Term> minimal = brute_prime_implicants(f);
        const double exact = brute_probability(f);
        for (const double bound : {0.0, 1e-3, 0.05, 0.3}) {
            CutSetBounds b = no_bounds();
            b.probability_enabled = bound > 0.0;
            b.probability = bound;
            double none = 1.0;
            for (const Term& t : minimal)
                if (term_probability(f, t) >= bound) none *= 1.0 - term_probability(f, t);

            CutSetAnalysis over(f, CostUse::kNone, CutSetAnalysis::kCollectAt, 0);
            EXPECT_FALSE(over.bdd_within_budget()) << seed;
            const NodeRef family = over.prime_implicants(b);
            const double upper = over.min_cut_upper_bound(family, b);
            EXPECT_NEAR(upper, 1.0 - none, 1e-14) << seed << " bound " << bound;
            if (bound == 0.0) {
                EXPECT_GE(upper, exact - 1e-14) << seed;
            }
            // The exact probability is still there when asked for.
            if (bound == 0.3) {
                EXPECT_NEAR(over.top_probability(), exact, 1e-12) << seed;
            }

            CutSetAnalysis fits(f, CostUse::kNone);
            EXPECT_TRUE(fits.bdd_within_budget()) << seed;
            EXPECT_NEAR(fits.top_probability(), exact, 1e-12) << seed;
        }
    }
}

// The probability of the union of the sets within the bounds, against the enumerator's sum over
// the states where one of its sets within the bounds holds: at most the exact top-event
// probability, and equal to it without bounds. Over its node budget it gives NaN.
TEST(CutSets, UnionOfTheSetsWithinTheBoundsMatchesTheEnumerator) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed * 4099u);
        const bool coherent = seed % 3 != 0;
        const FaultTreeFormula f = seed % 2 ? random_nested_tree(rng, coherent, 6) : random_tree(rng, coherent);
        const std::set<Term> primes = brute_prime_implicants(f);
        const double exact = brute_probability(f);
        const struct {
            double probability, cost;  // 0: no probability bound; -1: no cost bound
        } cases[] = {{0.0, -1.0}, {1e-3, -1.0}, {0.02, -1.0}, {0.1, -1.0}, {1e-3, 6.0}, {0.0, 4.0}};
        for (const auto& c : cases) {
            const double bound = c.probability;
            const std::string where = "seed " + std::to_string(seed) + " bound " + std::to_string(bound) +
                                      " cost " + std::to_string(c.cost);
            CutSetBounds b = no_bounds();
            b.probability_enabled = bound > 0.0;
            b.probability = bound;
            b.cost_enabled = c.cost >= 0.0;
            b.cost = c.cost;
            std::set<Term> within;
            for (const Term& t : primes)
                if (term_probability(f, t) >= bound && (!b.cost_enabled || term_cost(f, t) <= c.cost))
                    within.insert(t);
            const double want = union_probability_of(f, within);

            // Coherent trees take the sets built gate by gate (budget 0), the rest the BDD's.
            CutSetAnalysis a(f, CostUse::kTrueAndFalseCosts, CutSetAnalysis::kCollectAt, 0);
            const NodeRef family = a.prime_implicants(b);
            const double got = a.union_probability(family, b);
            EXPECT_NEAR(got, want, 1e-12) << where;
            EXPECT_LE(got, exact + 1e-12) << where;
            if (bound == 0.0 && !b.cost_enabled) {
                EXPECT_NEAR(got, exact, 1e-12) << where;
            }
            const bool some_literal =
                std::any_of(within.begin(), within.end(), [](const Term& t) { return (t.plus | t.minus) != 0; });
            if (some_literal) {
                EXPECT_TRUE(std::isnan(a.union_probability(family, b, 0))) << where;
            }
        }
    }
}

// TOP = atleast 2 of A, B, C with p 0.1, 0.2, 0.3: sets {A,B} 0.02, {A,C} 0.03, {B,C} 0.06 and
// P(top) = 0.02 + 0.03 + 0.06 − 2·0.006 = 0.098. Within 0.025, {A,C} and {B,C}: their union
// C·(A + B) has 0.3·(0.1 + 0.2 − 0.02) = 0.084, and the min-cut upper bound over them
// 1 − 0.97·0.94 = 0.0882 falls below P(top) too: it bounds nothing once sets are dropped.
TEST(CutSets, CommandOverBudgetGivesTheUnionOfTheSetsAsALowerBound) {
    fixture::TestHost host;
    host.log_pane = [](std::string_view, const LogCharFormat*, int) {};
    FaultTreeFormula f;
    const auto a = f.add_event("A", 0.1), b = f.add_event("B", 0.2), c = f.add_event("C", 0.3);
    f.top = gate_operand(
        f.add_gate("TOP", GateOp::kAtLeast, {event_operand(a), event_operand(b), event_operand(c)}, 2));
    CutSetRun run;
    run.bounds.probability_enabled = true;
    run.bounds.probability = 0.025;
    const CutSetOutcome o = generate_cut_sets(f, "TOP", run, 4, false, 0);
    EXPECT_EQ(o.count, 2);
    EXPECT_TRUE(o.top_probability_is_lower_bound);
    EXPECT_FALSE(o.top_probability_is_estimate);
    EXPECT_NEAR(o.top_probability, 0.084, 1e-15);
    EXPECT_LT(o.top_probability, 0.098);

    CutSetAnalysis analysis(f, CostUse::kNone, CutSetAnalysis::kCollectAt, 0);
    const NodeRef family = analysis.prime_implicants(run.bounds);
    EXPECT_NEAR(analysis.min_cut_upper_bound(family, run.bounds), 0.0882, 1e-15);
    EXPECT_NEAR(analysis.top_probability(), 0.098, 1e-15);
}

// The cut-set command takes the exact top-event probability when the BDD fits (or is needed
// for the sets anyway: no probability bound, or negations) and otherwise, for a coherent tree
// within a probability bound, the probability of the union of the sets built without the BDD,
// worked here over the states where one of the enumerator's minimal cut sets within the bound
// holds. Either way the sets listed are the enumerator's within the bound.
// Whether the structure reached from the top has no negation: no negated operand and no NOT,
// XOR or exactly gate. A tree drawn with negations may still have none where they fell.
bool has_no_negation(const FaultTreeFormula& f) {
    std::function<bool(const Operand&)> plain = [&](const Operand& o) {
        if (o.negated) return false;
        if (!o.is_gate) return true;
        const Gate& g = f.gates[static_cast<std::size_t>(o.index)];
        if (g.op == GateOp::kNot || g.op == GateOp::kXor || g.op == GateOp::kExactly) return false;
        return std::all_of(g.operands.begin(), g.operands.end(), plain);
    };
    return plain(f.top);
}

TEST(CutSets, CommandTakesTheUnionOfTheSetsWhenTheBddDoesNotFit) {
    fixture::TestHost host;
    host.log_pane = [](std::string_view, const LogCharFormat*, int) {};
    struct Case {
        bool coherent;
        double bound;  // 0: no probability bound
        std::size_t budget;
        bool lower_bound;  // the probability is that of the union of the sets
    };
    const Case cases[] = {
        {true, 1e-3, 0, true},
        {true, 0.05, 0, true},
        {true, 0.0, 0, false},  // every set wanted: the BDD is built whatever its size
        {true, 1e-3, CutSetAnalysis::kBddBudget, false},
        {true, 0.0, CutSetAnalysis::kBddBudget, false},
        {false, 1e-3, 0, false},  // sets with negations need the BDD
        {false, 0.0, CutSetAnalysis::kBddBudget, false},
    };
    for (unsigned seed = 1; seed <= 240; ++seed) {
        std::mt19937 rng(seed * 977u);
        FaultTreeFormula f = seed % 2 ? random_nested_tree(rng, seed % 4 != 1, 5) : random_tree(rng, seed % 4 != 0);
        const bool coherent = has_no_negation(f);
        for (BasicEvent& e : f.events) e.has_true_cost = e.has_false_cost = false;
        const std::set<Term> primes = brute_prime_implicants(f);
        const double exact = brute_probability(f);
        for (const Case& c : cases) {
            if (c.coherent != coherent) continue;
            const std::string where = "seed " + std::to_string(seed) + " bound " + std::to_string(c.bound) +
                                      " budget " + std::to_string(c.budget);

            std::set<Term> want;
            for (const Term& t : primes)
                if (c.bound <= 0.0 || term_probability(f, t) >= c.bound) want.insert(t);

            CutSetRun run;
            run.bounds.probability_enabled = c.bound > 0.0;
            run.bounds.probability = c.bound;
            const CutSetOutcome o = generate_cut_sets(f, "TOP", run, 4, false, c.budget);
            ASSERT_FALSE(o.ended) << where;
            std::set<Term> got;
            for (const FoundCutSet& s : o.listing.sets) {
                Term t;
                for (const CutSetLiteral& l : s.literals) {
                    const std::string& name = o.listing.names[static_cast<std::size_t>(l.index)];
                    std::uint32_t event = 0;
                    while (f.events[event].name != name) ++event;
                    (l.negated ? t.minus : t.plus) |= 1u << event;
                }
                got.insert(t);
            }
            EXPECT_EQ(got, want) << where;
            EXPECT_EQ(static_cast<std::size_t>(o.count), want.size()) << where;
            EXPECT_EQ(o.top_probability_is_lower_bound, c.lower_bound) << where;
            EXPECT_FALSE(o.top_probability_is_estimate) << where;
            if (c.lower_bound) {
                EXPECT_NEAR(o.top_probability, union_probability_of(f, want), 1e-12) << where;
                EXPECT_LE(o.top_probability, exact + 1e-12) << where;
            } else {
                EXPECT_NEAR(o.top_probability, exact, 1e-12) << where;
            }
        }
    }
}

// ---- The ZDD operations on families of sets, against plain sets of sets. ----

using Family = std::set<std::vector<std::int32_t>>;  // each set's literals ascending

// Up to six sets of the literals 0 to 4, each literal in a set with probability 1/3.
Family random_small_family(std::mt19937& rng) {
    Family f;
    const int sets = static_cast<int>(rng() % 7);
    for (int i = 0; i < sets; ++i) {
        std::vector<std::int32_t> set;
        for (std::int32_t l = 0; l < 5; ++l)
            if (rng() % 3 == 0) set.push_back(l);
        f.insert(set);
    }
    return f;
}

NodeRef zdd_of(Zdd& z, const Family& family) {
    NodeRef r = DiagramStore::kZero;
    for (const auto& set : family) {
        NodeRef one = DiagramStore::kOne;
        for (auto it = set.rbegin(); it != set.rend(); ++it) one = z.make(*it, one, DiagramStore::kZero);
        r = z.set_union(r, one);
    }
    return r;
}

void read_family(const Zdd& z, NodeRef n, std::vector<std::int32_t>& path, Family& out) {
    if (n == DiagramStore::kZero) return;
    if (n == DiagramStore::kOne) {
        out.insert(path);
        return;
    }
    path.push_back(z.top(n));
    read_family(z, z.hi(n), path, out);
    path.pop_back();
    read_family(z, z.lo(n), path, out);
}

bool holds(const std::vector<std::int32_t>& big, const std::vector<std::int32_t>& small) {
    return std::includes(big.begin(), big.end(), small.begin(), small.end());
}

// Pairs of events under a tree of ORs of eight: each pair and each OR a module, and the sets of
// the whole one ZDD whose chain of lo branches is as long as there are pairs, longer than the
// call stack holds frames for a walk that recurses down it.
TEST(CutSets, CountingAFamilyLongerThanTheCallStackNeedsNoRecursion) {
    constexpr int kPairs = 50000;
    constexpr double kP = 0.1;
    FaultTreeFormula f;
    std::vector<Operand> level;
    for (int i = 0; i < kPairs; ++i) {
        const std::int32_t a = f.add_event("A" + std::to_string(i), kP);
        const std::int32_t b = f.add_event("B" + std::to_string(i), kP);
        level.push_back(gate_operand(f.add_gate("P" + std::to_string(i), GateOp::kAnd, {event_operand(a), event_operand(b)})));
    }
    for (int depth = 0; level.size() > 1; ++depth) {
        std::vector<Operand> next;
        for (std::size_t i = 0; i < level.size(); i += 8) {
            std::vector<Operand> ops(level.begin() + static_cast<std::ptrdiff_t>(i),
                                     level.begin() + static_cast<std::ptrdiff_t>(std::min(i + 8, level.size())));
            next.push_back(gate_operand(f.add_gate("O" + std::to_string(depth) + "_" + std::to_string(i), GateOp::kOr, ops)));
        }
        level = std::move(next);
    }
    f.top = level[0];
    CutSetAnalysis a(f, CostUse::kNone);
    // The pairs occur independently, each with probability kP².
    EXPECT_NEAR(a.top_probability(), -std::expm1(kPairs * std::log1p(-kP * kP)), 1e-12);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's frames are several times larger: the implicants' construction, which
    // recurses down the chain, reaches the stack's reserve and ends with the error, not a crash.
    try {
        a.prime_implicants(no_bounds());
        ADD_FAILURE() << "the construction fitted the sanitizer's stack";
    } catch (const JovError& error) {
        EXPECT_EQ(error.text(), kStackExhaustedText);
    }
    return;
#endif
    const struct {
        CutSetBounds bounds;
        std::uint64_t sets;
    } cases[] = {
        {no_bounds(), kPairs},
        {{true, kP * kP, false, 0}, kPairs},  // inclusive: every pair passes
        {{true, kP * kP * 1.5, false, 0}, 0},
    };
    for (const auto& c : cases) {
        const NodeRef family = a.prime_implicants(c.bounds);
        EXPECT_EQ(a.count(family, c.bounds), c.sets) << c.bounds.probability;
        EXPECT_NEAR(a.min_cut_upper_bound(family, c.bounds),
                    c.sets == 0 ? 0.0 : -std::expm1(kPairs * std::log1p(-kP * kP)), 1e-12);
    }
}

TEST(CutSets, ZddWithoutSupersetsAndMinimalMatchPlainSets) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 500; ++round) {
        Zdd z;
        const Family a = random_small_family(rng), b = random_small_family(rng);
        Family without, minimal;
        for (const auto& s : a) {
            if (std::none_of(b.begin(), b.end(), [&](const auto& t) { return holds(s, t); })) without.insert(s);
            if (std::none_of(a.begin(), a.end(), [&](const auto& t) { return t != s && holds(s, t); }))
                minimal.insert(s);
        }
        std::vector<std::int32_t> path;
        Family got_without, got_minimal;
        read_family(z, z.without_supersets(zdd_of(z, a), zdd_of(z, b)), path, got_without);
        read_family(z, z.minimal(zdd_of(z, a)), path, got_minimal);
        EXPECT_EQ(got_without, without) << round;
        EXPECT_EQ(got_minimal, minimal) << round;
    }
}

// A store with its operation cache open to the test.
struct OpenStore : DiagramStore {
    explicit OpenStore(unsigned shift) : DiagramStore(shift) {}
    using DiagramStore::cached;
    using DiagramStore::remember;
};

// While a store borrows another's cache its results go there: they are found while the loan
// lasts, forgotten when the lender forgets its own (a new generation of the one cache), and
// not found in the borrower's own cache once the loan ends.
TEST(CutSets, ABorrowedCacheIsTheLendersOwn) {
    constexpr std::uint32_t kOp = 3;
    OpenStore lender(1), borrower(0);
    NodeRef r = 0;
    {
        const CacheLoan loan(borrower, lender);
        borrower.remember(kOp, 5, 9, 77);
        ASSERT_TRUE(borrower.cached(kOp, 5, 9, r));
        EXPECT_EQ(r, 77u);
        lender.collect({});
        EXPECT_FALSE(borrower.cached(kOp, 5, 9, r));
        borrower.remember(kOp, 5, 9, 78);
    }
    EXPECT_FALSE(borrower.cached(kOp, 5, 9, r));
    borrower.remember(kOp, 5, 9, 79);
    {
        const CacheLoan loan(borrower, lender);
        ASSERT_TRUE(borrower.cached(kOp, 5, 9, r));
        EXPECT_EQ(r, 78u);
    }
    ASSERT_TRUE(borrower.cached(kOp, 5, 9, r));
    EXPECT_EQ(r, 79u);
}

// A ZDD whose operations keep their results in a BDD's cache, with BDD conjunctions made
// between them over the same reference numbers: each family is still the plain sets' result and
// each function its truth table, so no result of one kind is taken for the other's.
TEST(CutSets, ZddInABddsCacheMatchesPlainSetsAndTruthTables) {
    std::mt19937 rng(4242);
    constexpr int kVars = 5;
    auto eval = [](const Bdd& bdd, NodeRef f, unsigned state) {
        while (f > DiagramStore::kOne) f = ((state >> bdd.top(f)) & 1u) ? bdd.hi(f) : bdd.lo(f);
        return f == DiagramStore::kOne;
    };
    Bdd bdd;
    Zdd z;
    const CacheLoan loan(z, bdd);
    std::vector<std::pair<NodeRef, std::uint32_t>> functions;  // (reference, truth table)
    for (int v = 0; v < kVars; ++v) {
        std::uint32_t table = 0;
        for (unsigned s = 0; s < (1u << kVars); ++s) table |= ((s >> v) & 1u) << s;
        functions.emplace_back(bdd.variable(v), table);
    }
    for (int round = 0; round < 500; ++round) {
        const auto& [f, tf] = functions[rng() % functions.size()];
        const auto& [g, tg] = functions[rng() % functions.size()];
        const bool negate = rng() % 2 == 0;
        const NodeRef h = bdd.apply_and(negate ? Bdd::negate(f) : f, g);
        functions.emplace_back(h, (negate ? ~tf : tf) & tg);
        const Family a = random_small_family(rng), b = random_small_family(rng);
        Family both = a, only_a;
        both.insert(b.begin(), b.end());
        for (const auto& set : a)
            if (!b.count(set)) only_a.insert(set);
        std::vector<std::int32_t> path;
        Family got_both, got_only_a;
        read_family(z, z.set_union(zdd_of(z, a), zdd_of(z, b)), path, got_both);
        read_family(z, z.set_difference(zdd_of(z, a), zdd_of(z, b)), path, got_only_a);
        EXPECT_EQ(got_both, both) << round;
        EXPECT_EQ(got_only_a, only_a) << round;
    }
    for (const auto& [f, table] : functions)
        for (unsigned s = 0; s < (1u << kVars); ++s) EXPECT_EQ(eval(bdd, f, s), ((table >> s) & 1u) != 0) << s;
}

// The same trees with the unused BDD nodes freed after every gate: what is kept must still be
// the right functions, and nodes made in freed slots must not be mistaken for old ones.
TEST(CutSets, FreeingUnusedNodesKeepsTheResults) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed * 31337u);
        compare_with_enumerator(random_nested_tree(rng, seed % 2 == 0), 2000 + seed, 0);
        std::mt19937 rng2(seed * 7919u);
        compare_with_enumerator(random_tree(rng2, seed % 2 == 0), 3000 + seed, 0);
    }
}

// The store on its own: after collect() the roots keep their functions (checked on every
// assignment against the formulas they were built from), the rest is freed, and new nodes
// take the freed slots without clashing with the kept ones.
TEST(CutSets, CollectKeepsTheRootsAndReusesFreedSlots) {
    Bdd bdd;
    const int n = 6;
    auto eval = [&](NodeRef f, unsigned state) {
        while (f > DiagramStore::kOne) f = ((state >> bdd.top(f)) & 1u) ? bdd.hi(f) : bdd.lo(f);
        return f == DiagramStore::kOne;
    };
    std::vector<NodeRef> x;
    for (int i = 0; i < n; ++i) x.push_back(bdd.variable(i));
    // kept: (x0 + x3)·(x1 + x4)·(x2 + x5); dropped: its xor with x0·x1·x2.
    const NodeRef kept = bdd.apply_and(bdd.apply_and(bdd.apply_or(x[0], x[3]), bdd.apply_or(x[1], x[4])),
                                       bdd.apply_or(x[2], x[5]));
    const NodeRef triple = bdd.apply_and(bdd.apply_and(x[0], x[1]), x[2]);
    const NodeRef dropped = bdd.apply_or(bdd.apply_and(kept, bdd.negate(triple)), bdd.apply_and(bdd.negate(kept), triple));
    (void)dropped;
    const std::size_t before = bdd.live();
    bdd.collect({kept});
    EXPECT_LT(bdd.live(), before);
    auto kept_value = [](unsigned s) {
        auto b = [s](int i) { return ((s >> i) & 1u) != 0; };
        return (b(0) || b(3)) && (b(1) || b(4)) && (b(2) || b(5));
    };
    for (unsigned s = 0; s < (1u << n); ++s) EXPECT_EQ(eval(kept, s), kept_value(s)) << s;
    // Rebuilt after the collection, in reused slots: the functions are right and the kept
    // diagram is found again as the same node. Room made for fewer nodes than the freed slots
    // sets nothing aside.
    bdd.reserve(1);
    const std::size_t slots = bdd.size();
    std::vector<NodeRef> y;
    for (int i = 0; i < n; ++i) y.push_back(bdd.variable(i));
    const NodeRef again = bdd.apply_and(bdd.apply_and(bdd.apply_or(y[0], y[3]), bdd.apply_or(y[1], y[4])),
                                        bdd.apply_or(y[2], y[5]));
    EXPECT_EQ(again, kept);
    const NodeRef t2 = bdd.apply_and(bdd.apply_and(y[0], y[1]), y[2]);
    const NodeRef x2 = bdd.apply_or(bdd.apply_and(kept, bdd.negate(t2)), bdd.apply_and(bdd.negate(kept), t2));
    EXPECT_EQ(bdd.size(), slots);  // everything fitted into freed slots
    for (unsigned s = 0; s < (1u << n); ++s) {
        const bool t = ((s & 7u) == 7u);
        EXPECT_EQ(eval(x2, s), kept_value(s) != t) << s;
        EXPECT_EQ(eval(t2, s), t) << s;
    }
    // Room for many more nodes grows the table at once: every node is still found.
    bdd.reserve(1u << 17);
    EXPECT_EQ(bdd.apply_or(bdd.apply_and(kept, bdd.negate(t2)), bdd.apply_and(bdd.negate(kept), t2)), x2);
    EXPECT_EQ(bdd.apply_and(bdd.apply_and(bdd.apply_or(x[0], x[3]), bdd.apply_or(x[1], x[4])), bdd.apply_or(x[2], x[5])),
              kept);
    EXPECT_EQ(bdd.size(), slots);
}


// Functions over six variables built in one store by AND, OR and negation in random order,
// each beside its truth table (bit s: its value in state s): every reference reads as its
// function on every state, a function built again in another way is the same reference, its
// negation costs no node, and a reference is complemented exactly when its function holds with
// every variable false (a node's own function never does), so that diagrams without negations
// keep plain references.
TEST(CutSets, BddWithComplementEdgesKeepsEachFunctionOnce) {
    constexpr int n = 6;
    auto eval = [](const Bdd& bdd, NodeRef f, unsigned state) {
        while (f > DiagramStore::kOne) f = ((state >> bdd.top(f)) & 1u) ? bdd.hi(f) : bdd.lo(f);
        return f == DiagramStore::kOne;
    };
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed * 2246822519u);
        Bdd bdd;
        std::vector<std::pair<NodeRef, std::uint64_t>> built;  // (reference, truth table)
        for (int i = 0; i < n; ++i) {
            std::uint64_t truth = 0;
            for (unsigned s = 0; s < 64; ++s)
                if ((s >> i) & 1u) truth |= std::uint64_t{1} << s;
            built.emplace_back(bdd.variable(i), truth);
        }
        std::map<std::uint64_t, NodeRef> by_truth{{0, DiagramStore::kZero}, {~std::uint64_t{0}, DiagramStore::kOne}};
        for (const auto& [f, truth] : built) by_truth[truth] = f;
        for (int step = 0; step < 300; ++step) {
            const auto [a, ta] = built[rng() % built.size()];
            const auto [b, tb] = built[rng() % built.size()];
            NodeRef r;
            std::uint64_t truth;
            switch (rng() % 4) {
            case 0: r = bdd.apply_and(a, b), truth = ta & tb; break;
            case 1: r = bdd.apply_or(a, b), truth = ta | tb; break;
            case 2: {
                const std::size_t before = bdd.nodes();
                r = bdd.negate(a), truth = ~ta;
                EXPECT_EQ(bdd.nodes(), before) << seed;
                break;
            }
            default:  // exclusive or, as the sum of two products
                r = bdd.apply_or(bdd.apply_and(a, bdd.negate(b)), bdd.apply_and(bdd.negate(a), b)), truth = ta ^ tb;
                break;
            }
            const auto [known, fresh] = by_truth.emplace(truth, r);
            EXPECT_EQ(known->second, r) << seed << " step " << step << ": one function, two references";
            EXPECT_EQ(bdd.negate(bdd.negate(r)), r);
            if (r > DiagramStore::kOne) {
                EXPECT_EQ(Bdd::complemented(r), (truth & 1u) != 0) << seed << " step " << step;
            }
            for (unsigned s = 0; s < 64; ++s)
                ASSERT_EQ(eval(bdd, r, s), ((truth >> s) & 1u) != 0) << seed << " step " << step << " state " << s;
            if (fresh) built.emplace_back(r, truth);
        }
        // Each distinct function of more than one literal, and its complement, from one node.
        std::set<std::size_t> nodes;
        for (const auto& [truth, f] : by_truth)
            if (f > DiagramStore::kOne) nodes.insert(Bdd::node_of(f));
        EXPECT_LE(nodes.size(), bdd.nodes() - 1);
        EXPECT_GT(by_truth.size(), nodes.size()) << seed << ": some function came with its complement";
    }
}

// Trees whose functions the BDD holds through complemented references: negated modules (also a
// module used both ways), exclusive or and exactly of modules, at-least over negated operands,
// negations over shared events, a negated top. Each with moderate, rare and near-certain event
// probabilities against the enumerator (sets, derivatives, the top-event probability), and the
// top-event probability of the tree and of its negation compared relatively, so that a tiny one
// keeps its digits: near-certain events negated over shared events make a tiny function that
// holds where every event fails, held as the complement of a node. (Trees with a module are
// compared relatively only with moderate and rare events: a module stands as one variable with
// one probability, and where that is near one its complement has only the digits left over.)
TEST(CutSets, ComplementedReferencesMatchTheEnumerator) {
    struct Case {
        const char* name;
        std::function<void(FaultTreeFormula&, const std::vector<std::int32_t>&)> build;  // over events A..E
        bool has_module = true;  // below the top
    };
    auto ev = [](std::int32_t e, bool negated = false) { return event_operand(e, negated); };
    const Case cases[] = {
        {"A and not M, M = B + C D",
         [&](FaultTreeFormula& f, const std::vector<std::int32_t>& e) {
             const auto cd = f.add_gate("CD", GateOp::kAnd, {ev(e[2]), ev(e[3])});
             const auto m = f.add_gate("M", GateOp::kOr, {ev(e[1]), gate_operand(cd)});
             f.top = gate_operand(f.add_gate("TOP", GateOp::kAnd, {ev(e[0]), gate_operand(m, true)}));
         }},
        {"A M + E not M, M = B C",
         [&](FaultTreeFormula& f, const std::vector<std::int32_t>& e) {
             const auto m = f.add_gate("M", GateOp::kAnd, {ev(e[1]), ev(e[2])});
             const auto not_m = f.add_gate("NM", GateOp::kNot, {gate_operand(m)});
             const auto g1 = f.add_gate("G1", GateOp::kAnd, {ev(e[0]), gate_operand(m)});
             const auto g2 = f.add_gate("G2", GateOp::kAnd, {ev(e[4]), gate_operand(not_m)});
             f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, {gate_operand(g1), gate_operand(g2)}));
         }},
        {"xor of two modules and an event",
         [&](FaultTreeFormula& f, const std::vector<std::int32_t>& e) {
             const auto m1 = f.add_gate("M1", GateOp::kOr, {ev(e[0]), ev(e[1])});
             const auto m2 = f.add_gate("M2", GateOp::kAnd, {ev(e[2]), ev(e[3], true)});
             f.top = gate_operand(f.add_gate("TOP", GateOp::kXor, {gate_operand(m1), gate_operand(m2), ev(e[4])}));
         }},
        {"exactly one of three modules",
         [&](FaultTreeFormula& f, const std::vector<std::int32_t>& e) {
             const auto m1 = f.add_gate("M1", GateOp::kAnd, {ev(e[0]), ev(e[1])});
             const auto m2 = f.add_gate("M2", GateOp::kOr, {ev(e[2]), ev(e[3])});
             f.top = gate_operand(f.add_gate("TOP", GateOp::kExactly, {gate_operand(m1), gate_operand(m2), ev(e[4])}, 1));
         }},
        {"at least two of A, not B, C, not D, E",
         [&](FaultTreeFormula& f, const std::vector<std::int32_t>& e) {
             f.top = gate_operand(f.add_gate("TOP", GateOp::kAtLeast,
                                             {ev(e[0]), ev(e[1], true), ev(e[2]), ev(e[3], true), ev(e[4])}, 2));
         }},
        {"negations over shared events",
         [&](FaultTreeFormula& f, const std::vector<std::int32_t>& e) {
             const auto bc = f.add_gate("BC", GateOp::kOr, {ev(e[1]), ev(e[2])});
             const auto ac = f.add_gate("AC", GateOp::kAnd, {ev(e[0]), ev(e[2])});
             const auto g1 = f.add_gate("G1", GateOp::kAnd, {ev(e[0]), gate_operand(bc, true)});
             const auto g2 = f.add_gate("G2", GateOp::kAnd, {ev(e[1]), gate_operand(ac, true), ev(e[3])});
             const auto g3 = f.add_gate("G3", GateOp::kNot, {gate_operand(g1)});
             const auto g4 = f.add_gate("G4", GateOp::kAnd, {gate_operand(g3), ev(e[4])});
             f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, {gate_operand(g1), gate_operand(g2), gate_operand(g4)}));
         },
         false},
        {"none of A, B, C, D, E over shared ors",
         [&](FaultTreeFormula& f, const std::vector<std::int32_t>& e) {
             const auto ab = f.add_gate("AB", GateOp::kOr, {ev(e[0]), ev(e[1])});
             const auto bc = f.add_gate("BC", GateOp::kOr, {ev(e[1]), ev(e[2])});
             const auto cde = f.add_gate("CDE", GateOp::kOr, {ev(e[2]), ev(e[3]), ev(e[4])});
             const auto ae = f.add_gate("AE", GateOp::kAnd, {ev(e[0]), ev(e[4])});
             f.top = gate_operand(f.add_gate("TOP", GateOp::kAnd,
                                             {gate_operand(ab, true), gate_operand(bc, true), gate_operand(cde, true),
                                              gate_operand(ae, true)}));
         },
         false},
        {"negated top over two ors",
         [&](FaultTreeFormula& f, const std::vector<std::int32_t>& e) {
             const auto g1 = f.add_gate("G1", GateOp::kOr, {ev(e[0]), ev(e[1])});
             const auto g2 = f.add_gate("G2", GateOp::kOr, {ev(e[2]), ev(e[3]), ev(e[4])});
             f.top = gate_operand(f.add_gate("TOP", GateOp::kAnd, {gate_operand(g1), gate_operand(g2)}), true);
         }},
        {"not of an or of events",
         [&](FaultTreeFormula& f, const std::vector<std::int32_t>& e) {
             const auto g = f.add_gate("G", GateOp::kOr, {ev(e[0]), ev(e[1]), ev(e[2])});
             const auto m = f.add_gate("M", GateOp::kAnd, {ev(e[3]), ev(e[4])});
             f.top = gate_operand(f.add_gate("TOP", GateOp::kAnd, {gate_operand(g, true), gate_operand(m, true)}));
         }},
    };
    const std::vector<std::vector<double>> probabilities = {
        {0.3, 0.2, 0.45, 0.1, 0.6},
        {1e-3, 2e-4, 5e-5, 3e-6, 1e-2},
        {1 - 1e-7, 1 - 3e-6, 1 - 2e-8, 1 - 5e-5, 1 - 1e-6},
    };
    unsigned seed = 7000;
    for (const Case& c : cases) {
        for (const std::vector<double>& p : probabilities) {
            FaultTreeFormula f;
            std::vector<std::int32_t> e;
            for (std::size_t i = 0; i < p.size(); ++i) e.push_back(f.add_event(std::string(1, static_cast<char>('A' + i)), p[i]));
            c.build(f, e);
            ++seed;
            compare_with_enumerator(f, seed);
            if (p[0] > 0.9 && c.has_module) continue;
            CutSetAnalysis a(f, CostUse::kNone);
            const double want = brute_probability(f);
            EXPECT_NEAR(a.top_probability(), want, 1e-12 * want) << c.name << " " << p[0];
            // The negation of the whole tree: one less, as the enumerator has it.
            FaultTreeFormula negated = f;
            negated.top.negated = !negated.top.negated;
            CutSetAnalysis an(negated, CostUse::kNone);
            const double want_negated = brute_probability(negated);
            EXPECT_NEAR(an.top_probability(), want_negated, 1e-12 * want_negated) << c.name << " negated " << p[0];
        }
    }
}

// compact() keeps the roots' functions (checked on every assignment against the formulas they
// were built from), leaves exactly the nodes they reach, numbered without gaps, and forgets
// the results cached under the old numbers: operations afterwards give the right functions
// and find the kept diagrams again.
TEST(CutSets, CompactKeepsTheRootsAndRenumbersDensely) {
    Bdd bdd;
    const int n = 6;
    auto eval = [&](NodeRef f, unsigned state) {
        while (f > DiagramStore::kOne) f = ((state >> bdd.top(f)) & 1u) ? bdd.hi(f) : bdd.lo(f);
        return f == DiagramStore::kOne;
    };
    auto b = [](unsigned s, int i) { return ((s >> i) & 1u) != 0; };
    std::vector<NodeRef> x;
    for (int i = 0; i < n; ++i) x.push_back(bdd.variable(i));
    // Made first and dropped, so that the kept nodes sit above gaps and move down.
    const NodeRef dropped =
        bdd.apply_or(bdd.apply_and(x[0], bdd.negate(x[5])), bdd.apply_and(bdd.apply_or(x[1], x[2]), x[4]));
    (void)dropped;
    const NodeRef kept = bdd.apply_and(bdd.apply_and(bdd.apply_or(x[0], x[3]), bdd.apply_or(x[1], x[4])),
                                       bdd.apply_or(x[2], x[5]));
    const NodeRef other = bdd.apply_or(bdd.apply_and(x[1], x[3]), bdd.negate(x[2]));
    auto kept_value = [&](unsigned s) { return (b(s, 0) || b(s, 3)) && (b(s, 1) || b(s, 4)) && (b(s, 2) || b(s, 5)); };
    auto other_value = [&](unsigned s) { return (b(s, 1) && b(s, 3)) || !b(s, 2); };

    std::vector<NodeRef> roots{kept, other, DiagramStore::kOne};
    const std::size_t before = bdd.nodes();
    bdd.compact(roots);
    EXPECT_EQ(roots[2], DiagramStore::kOne);
    // The nodes the new roots reach, counted by a walk of their own, are all there is besides
    // the terminal node (a function and its complement share their node).
    std::set<std::size_t> reached;
    std::vector<NodeRef> stack{roots[0], roots[1]};
    while (!stack.empty()) {
        const NodeRef f = stack.back();
        stack.pop_back();
        if (f <= DiagramStore::kOne || !reached.insert(Bdd::node_of(f)).second) continue;
        stack.push_back(bdd.hi(f));
        stack.push_back(bdd.lo(f));
    }
    EXPECT_LT(bdd.nodes(), before);
    EXPECT_EQ(bdd.nodes(), reached.size() + 1);
    EXPECT_EQ(bdd.live(), bdd.nodes());
    EXPECT_EQ(*reached.rbegin(), bdd.nodes() - 1);
    for (unsigned s = 0; s < (1u << n); ++s) {
        EXPECT_EQ(eval(roots[0], s), kept_value(s)) << s;
        EXPECT_EQ(eval(roots[1], s), other_value(s)) << s;
    }

    // Built again after the compaction: the kept diagrams are found as the same nodes, and
    // new functions come out right although their operands now carry numbers that named
    // other nodes before.
    std::vector<NodeRef> y;
    for (int i = 0; i < n; ++i) y.push_back(bdd.variable(i));
    const NodeRef again = bdd.apply_and(bdd.apply_and(bdd.apply_or(y[0], y[3]), bdd.apply_or(y[1], y[4])),
                                        bdd.apply_or(y[2], y[5]));
    EXPECT_EQ(again, roots[0]);
    EXPECT_EQ(bdd.apply_or(bdd.apply_and(y[1], y[3]), bdd.negate(y[2])), roots[1]);
    const NodeRef mixed = bdd.apply_and(roots[0], bdd.negate(roots[1]));
    const NodeRef rebuilt_dropped =
        bdd.apply_or(bdd.apply_and(y[0], bdd.negate(y[5])), bdd.apply_and(bdd.apply_or(y[1], y[2]), y[4]));
    for (unsigned s = 0; s < (1u << n); ++s) {
        EXPECT_EQ(eval(mixed, s), kept_value(s) && !other_value(s)) << s;
        EXPECT_EQ(eval(rebuilt_dropped, s), (b(s, 0) && !b(s, 5)) || ((b(s, 1) || b(s, 2)) && b(s, 4))) << s;
    }
}

// Arrays kept by node move from ordinary blocks to large 2 MB-aligned ones as they grow and
// back when they are copied small; their contents survive every move.
TEST(CutSets, NodeArraysKeepTheirContentsAcrossLargeBlocks) {
    NodeArray<std::uint32_t> a;
    const std::uint32_t n = 3u << 20;  // 12 MB
    for (std::uint32_t i = 0; i < n; ++i) a.push_back(i * 2654435761u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % (std::uintptr_t{2} << 20), 0u);
    for (std::uint32_t i = 0; i < n; i += 4099) ASSERT_EQ(a[i], i * 2654435761u) << i;
    NodeArray<std::uint32_t> small(a.begin(), a.begin() + 100);
    a.assign(16, 7u);
    a.shrink_to_fit();
    for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(small[i], i * 2654435761u);
    EXPECT_EQ(a, NodeArray<std::uint32_t>(16, 7u));
}

// Zeroed arrays start as zeros whether their block is small or mapped from the system, again
// after a reset over written entries, and copy and move their contents.
TEST(CutSets, ZeroedArraysStartAsZerosAndKeepWhatIsWritten) {
    for (std::size_t n : {std::size_t{100}, std::size_t{3} << 20}) {
        ZeroedArray<std::uint32_t> a(n);
        ASSERT_EQ(a.size(), n);
        EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](std::uint32_t v) { return v == 0; })) << n;
        for (std::size_t i = 0; i < n; i += 7) a[i] = static_cast<std::uint32_t>(i) | 1u;
        const ZeroedArray<std::uint32_t> copy(a);
        ZeroedArray<std::uint32_t> moved(std::move(a));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t expected = i % 7 == 0 ? (static_cast<std::uint32_t>(i) | 1u) : 0u;
            ASSERT_EQ(copy[i], expected) << n << " at " << i;
            ASSERT_EQ(moved[i], expected) << n << " at " << i;
        }
        moved.reset(n);
        EXPECT_TRUE(std::all_of(moved.begin(), moved.end(), [](std::uint32_t v) { return v == 0; })) << n;
    }
}

// A node vector follows a std::vector through pushes, shrinks and growths past the sizes where
// its block moves from the heap to mapped memory and is then moved by its pages; entries it
// grows by with grow_zeroed are zero, also where it held entries before it shrank.
TEST(CutSets, NodeVectorsKeepTheirEntriesAsTheyGrow) {
    struct Entry {
        std::int32_t a;
        std::uint32_t b;
        std::uint32_t c;
    };
    auto same = [](const NodeVector<Entry>& v, const std::vector<Entry>& model) {
        if (v.size() != model.size()) return false;
        for (std::size_t i = 0; i < model.size(); ++i)
            if (v[i].a != model[i].a || v[i].b != model[i].b || v[i].c != model[i].c) return false;
        return true;
    };
    NodeVector<Entry> v;
    std::vector<Entry> model;
    std::uint32_t next = 1;
    auto push = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++next) {
            const Entry e{static_cast<std::int32_t>(next), next * 3u, ~next};
            v.push_back(e);
            model.push_back(e);
        }
    };
    // From a few entries on the heap to megabytes of mapped memory, grown page by page.
    for (std::size_t n : {std::size_t{10}, std::size_t{100000}, std::size_t{400000}, std::size_t{1} << 20}) {
        push(n);
        ASSERT_TRUE(same(v, model)) << model.size();
    }
    // Shrunk, then grown by zeroed entries over the old ones and past the capacity.
    v.resize(model.size() / 3);
    model.resize(model.size() / 3);
    const std::size_t grown = v.capacity() + (std::size_t{3} << 19);
    v.grow_zeroed(grown);
    model.resize(grown, Entry{0, 0, 0});
    ASSERT_TRUE(same(v, model));
    // Written in the middle and at the end, grown by a value, copied and moved.
    v[grown / 2] = model[grown / 2] = Entry{-1, 2, 3};
    v[grown - 1] = model[grown - 1] = Entry{4, 5, 6};
    v.resize(grown + 1000, Entry{-7, 8, 9});
    model.resize(grown + 1000, Entry{-7, 8, 9});
    push(5000);
    ASSERT_TRUE(same(v, model));
    const NodeVector<Entry> copy(v);
    NodeVector<Entry> moved(std::move(v));
    EXPECT_TRUE(same(copy, model));
    EXPECT_TRUE(same(moved, model));
    moved.clear();
    EXPECT_TRUE(moved.empty());
    moved.grow_zeroed(10);
    EXPECT_TRUE(same(moved, std::vector<Entry>(10, Entry{0, 0, 0})));
}

// ---- Trees whose gates share events at depth. ----

// The groups of a scattered tree hung under intermediate ORs, `fanout` to a gate and level by
// level, in the order they were written: the groups that share an event mostly sit under
// different intermediate gates. The function, and so every reference value, stays the same.
void hang_under_intermediate_ors(ScatteredTree& t, std::size_t fanout) {
    FaultTreeFormula& f = t.f;
    Gate& top = f.gates[static_cast<std::size_t>(f.top.index)];
    std::vector<Operand> level = top.operands;
    int made = 0;
    while (level.size() > fanout) {
        std::vector<Operand> next;
        for (std::size_t i = 0; i < level.size(); i += fanout) {
            std::vector<Operand> ops(
                level.begin() + static_cast<std::ptrdiff_t>(i),
                level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), i + fanout)));
            next.push_back(ops.size() == 1 ? ops[0]
                                           : gate_operand(f.add_gate("I" + std::to_string(made++),
                                                                     GateOp::kOr, ops)));
        }
        level = std::move(next);
    }
    f.gates[static_cast<std::size_t>(f.top.index)].operands = level;
}

// Groups that share events under different intermediate ORs: the probability, the derivatives
// and the sets stay those of conditioning on the shared events, and the command gives the
// exact probability, neither the union of the sets nor the min-cut estimate. The large tree is
// the size of the smallest generated tree of bench_cutsets (12,000 sets, 600 shared events).
TEST(CutSets, SharedEventsUnderIntermediateGatesGetTheExactProbability) {
    fixture::TestHost host;
    host.log_pane = [](std::string_view, const LogCharFormat*, int) {};
    struct Case {
        int groups, shared;
        unsigned seed;
        std::size_t fanout, budget;
    };
    const Case cases[] = {
        {60, 8, 4242, 4, 5000},
        {300, 16, 17, 3, 20000},
        {2000, 600, 7, 8, CutSetAnalysis::kBddBudget},
    };
    for (const Case& c : cases) {
        ScatteredTree t = scattered_tree(c.groups, c.shared, c.seed);
        hang_under_intermediate_ors(t, c.fanout);
        const std::string name = std::to_string(c.groups) + ":" + std::to_string(c.shared);
        const double exact = 1.0 - t.none;
        CutSetAnalysis a(t.f, CostUse::kNone, CutSetAnalysis::kCollectAt, c.budget);
        EXPECT_TRUE(a.bdd_within_budget()) << name;
        EXPECT_NEAR(a.top_probability(), exact, 1e-14) << name;
        // A shared event no group drew takes no part (and would have the derivative 0).
        const std::vector<double> d = a.derivatives();
        const std::vector<std::int32_t>& part = a.participants();
        for (std::size_t k = 0; k < t.shared.size(); ++k) {
            const auto at = std::find(part.begin(), part.end(), t.shared[k]);
            const double want = (t.none_without[k] - t.none_with[k]) * t.none / t.factor[k];
            if (at == part.end()) {
                EXPECT_EQ(want, 0.0) << name << " event " << k;
                continue;
            }
            EXPECT_NEAR(d[static_cast<std::size_t>(at - part.begin())], want, 1e-14)
                << name << " event " << k;
        }
        EXPECT_EQ(a.count(a.prime_implicants(no_bounds()), no_bounds()), t.pair_p.size()) << name;

        CutSetRun run;
        run.bounds = CutSetBounds{true, 1e-9, false, 0};
        const CutSetOutcome o = generate_cut_sets(t.f, "TOP", run, 4, false, c.budget);
        EXPECT_NEAR(o.top_probability, exact, 1e-14) << name;
        EXPECT_FALSE(o.top_probability_is_lower_bound) << name;
        EXPECT_FALSE(o.top_probability_is_estimate) << name;
        EXPECT_EQ(static_cast<std::size_t>(o.count), t.pair_p.size()) << name;
    }
}

// The minimal cut sets of a coherent formula by their definition: the states where the top
// holds and stops holding when any one of their events is taken away.
std::set<Term> brute_minimal_cut_sets(const FaultTreeFormula& f) {
    const auto n = static_cast<std::uint32_t>(f.events.size());
    std::vector<char> value(std::size_t{1} << n);
    for (std::uint32_t s = 0; s < (1u << n); ++s) value[s] = eval_operand(f, f.top, s);
    std::set<Term> out;
    for (std::uint32_t s = 0; s < (1u << n); ++s) {
        if (!value[s]) continue;
        bool minimal = true;
        for (std::uint32_t i = 0; i < n && minimal; ++i)
            if (((s >> i) & 1u) && value[s & ~(1u << i)]) minimal = false;
        if (minimal) out.insert(Term{s, 0});
    }
    return out;
}

// A small tree whose events are shared at every depth: three layers of gates, each gate of a
// layer taking two or three gates of the layer below (each used by one gate above, so that
// ORs under ORs and ANDs under ANDs are merged) and, often, an event that other gates of other
// layers use too. Gates are OR, AND and atleast; with negations, operands are negated now and
// then and a NOT gate stands over some gates.
FaultTreeFormula deep_shared_tree(std::mt19937& rng, int events, bool coherent) {
    FaultTreeFormula f;
    std::uniform_real_distribution<double> prob(0.05, 0.6);
    for (int e = 0; e < events; ++e) f.add_event("E" + std::to_string(e), prob(rng));
    auto any_event = [&] {
        return event_operand(static_cast<std::int32_t>(rng() % static_cast<unsigned>(events)));
    };
    auto gate_of = [&](std::vector<Operand> ops) {
        GateOp op = rng() % 2 ? GateOp::kOr : GateOp::kAnd;
        std::int32_t count = 0;
        if (rng() % 5 == 0 && ops.size() >= 3) {
            op = GateOp::kAtLeast;
            count = 2;
        }
        if (!coherent)
            for (Operand& o : ops) o.negated = rng() % 5 == 0;
        Operand g = gate_operand(
            f.add_gate("G" + std::to_string(f.gates.size()), op, std::move(ops), count));
        if (!coherent && rng() % 6 == 0)
            g = gate_operand(f.add_gate("N" + std::to_string(f.gates.size()), GateOp::kNot, {g}));
        return g;
    };
    // The bottom layer: two or three events each, drawn from all of them.
    std::vector<Operand> layer;
    for (int g = 0; g < 8; ++g) {
        std::vector<Operand> ops;
        const int k = 2 + static_cast<int>(rng() % 2);
        for (int j = 0; j < k; ++j) ops.push_back(any_event());
        layer.push_back(gate_of(std::move(ops)));
    }
    while (layer.size() > 1) {
        std::shuffle(layer.begin(), layer.end(), rng);
        std::vector<Operand> next;
        for (std::size_t i = 0; i < layer.size();) {
            const std::size_t k = std::min(layer.size() - i, std::size_t{2} + rng() % 2);
            std::vector<Operand> ops(layer.begin() + static_cast<std::ptrdiff_t>(i),
                                     layer.begin() + static_cast<std::ptrdiff_t>(i + k));
            i += k;
            if (rng() % 2) ops.push_back(any_event());  // shared with gates at other depths
            next.push_back(ops.size() == 1 ? ops[0] : gate_of(std::move(ops)));
        }
        layer = std::move(next);
    }
    f.top = layer[0];
    if (!f.top.is_gate || f.top.negated)
        f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, {f.top, any_event()}));
    return f;
}

std::set<Term> terms_of(const CutSetAnalysis& a, const std::vector<FoundCutSet>& sets) {
    std::set<Term> out;
    for (const FoundCutSet& s : sets) out.insert(as_term(a, s));
    return out;
}

// Small trees with events shared at every depth, under ORs, ANDs, atleast and NOT: the exact
// probability against the sum over every state of the events, under the analysis' own budget,
// under budgets that one order or none fits, and from the command; the sets from the BDD, from
// the gate-by-gate method (a coherent tree over its budget, within a probability bound) and
// from the command against the minimal cut sets (prime implicants with negations) found by
// their definition over every state.
TEST(CutSets, TreesSharingEventsAtDepthMatchTheEnumerator) {
    fixture::TestHost host;
    host.log_pane = [](std::string_view, const LogCharFormat*, int) {};
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 rng(seed * 7919u);
        const bool coherent = seed % 3 != 0;
        // The enumerator of prime implicants is 3^n·2^n: fewer events with negations.
        const int events =
            coherent ? 10 + static_cast<int>(seed % 7) : 6 + static_cast<int>(seed % 3);
        FaultTreeFormula f = deep_shared_tree(rng, events, coherent);
        const std::string where = "seed " + std::to_string(seed);
        const double exact = brute_probability(f);
        for (std::size_t budget : {CutSetAnalysis::kBddBudget, std::size_t{40}, std::size_t{0}}) {
            CutSetAnalysis a(f, CostUse::kNone, CutSetAnalysis::kCollectAt, budget);
            EXPECT_NEAR(a.top_probability(), exact, 1e-12) << where << " budget " << budget;
        }
        const bool negations = !has_no_negation(f);
        const std::set<Term> want =
            negations ? brute_prime_implicants(f) : brute_minimal_cut_sets(f);
        CutSetAnalysis bdd(f, CostUse::kNone);
        EXPECT_EQ(terms_of(bdd, bdd.list(bdd.prime_implicants(no_bounds()), no_bounds())), want)
            << where;
        if (!negations) {
            // Over a budget of no nodes, within a bound no set falls under: gate by gate.
            const CutSetBounds all_within{true, 1e-300, false, 0};
            CutSetAnalysis direct(f, CostUse::kNone, CutSetAnalysis::kCollectAt, 0);
            EXPECT_FALSE(direct.bdd_within_budget()) << where;
            EXPECT_EQ(
                terms_of(direct, direct.list(direct.prime_implicants(all_within), all_within)),
                want)
                << where;
        }
        CutSetRun run;
        run.bounds.probability_enabled = false;
        const CutSetOutcome o =
            generate_cut_sets(f, "TOP", run, 4, false, CutSetAnalysis::kBddBudget);
        EXPECT_NEAR(o.top_probability, exact, 1e-12) << where;
        EXPECT_FALSE(o.top_probability_is_lower_bound || o.top_probability_is_estimate) << where;
        EXPECT_EQ(static_cast<std::size_t>(o.count), want.size()) << where;
    }
}

// Where neither the BDD nor the union of the sets fits its budget, the probability is the
// min-cut upper bound over the sets within the bound, said to be an estimate: 1 - Π(1 - P(C))
// worked here over the minimal cut sets found by their definition. The budget in memory grows
// with the tree and stays within half of what the process may map.
TEST(CutSets, OverEveryBudgetTheProbabilityIsTheMinCutEstimate) {
    fixture::TestHost host;
    host.log_pane = [](std::string_view, const LogCharFormat*, int) {};
    std::mt19937 rng(4711);
    const FaultTreeFormula f = deep_shared_tree(rng, 14, true);
    const std::set<Term> sets = brute_minimal_cut_sets(f);
    const CutSetBounds within{true, 1e-4, false, 0};
    double none = 1.0;
    for (const Term& t : sets)
        if (term_probability(f, t) >= within.probability) none *= 1.0 - term_probability(f, t);
    CutSetAnalysis a(f, CostUse::kNone, CutSetAnalysis::kCollectAt, 0);
    const NodeRef family = a.prime_implicants(within);
    EXPECT_FALSE(a.bdd_within_budget());
    EXPECT_TRUE(std::isnan(a.union_probability(family, within, 3)));
    EXPECT_NEAR(a.min_cut_upper_bound(family, within), 1.0 - none, 1e-12);
    EXPECT_NEAR(a.top_probability(), brute_probability(f), 1e-12);  // asked for, it is built anyway

    FaultTreeFormula big;
    for (int e = 0; e < 200000; ++e) big.add_event("E" + std::to_string(e), 0.1);
    EXPECT_GE(CutSetAnalysis::bdd_budget_for(big), CutSetAnalysis::bdd_budget_for(f));
    // In a process limited to what it holds now: half of that at most.
    const int status = test::exit_status_with_memory_headroom(0, [&] {
        rlimit limit{};
        if (getrlimit(RLIMIT_AS, &limit) != 0) return 2;
        const std::size_t bytes =
            CutSetAnalysis::bdd_budget_for(big) * CutSetAnalysis::kBddBytesPerNode;
        return bytes <= std::max(CutSetAnalysis::kBddFloorBytes,
                                 static_cast<std::size_t>(limit.rlim_cur) / 2)
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
}

// ---- Modules built on several workers. ----

struct WorkersGuard {
    ~WorkersGuard() { set_worker_count(0); }
};

// A tree of `blocks` modules of 70 gates each over `events` events of their own, under a top of
// a random kind; gates alternate AND and OR and each takes the two gates before it of the other
// kind, so that no regrouping merges them and every block stays one module with all of its gates.
// A block may hold the next block's top as an operand (a module inside a module), and with
// negations a block may be constant (its last gate ANDs or ORs a gate with its own negation).
FaultTreeFormula tree_of_large_modules(std::mt19937& rng, bool coherent, int blocks, int events) {
    FaultTreeFormula f;
    std::uniform_real_distribution<double> prob(0.05, 0.6);
    std::vector<std::int32_t> block_top(static_cast<std::size_t>(blocks), -1);
    std::vector<char> nested(static_cast<std::size_t>(blocks), 0);
    for (int b = blocks; b-- > 0;) {
        std::vector<std::int32_t> ev;
        for (int e = 0; e < events; ++e)
            ev.push_back(f.add_event("B" + std::to_string(b) + "E" + std::to_string(e), prob(rng)));
        auto any_event = [&] {
            Operand o = event_operand(ev[rng() % ev.size()]);
            o.negated = !coherent && rng() % 5 == 0;
            return o;
        };
        std::vector<std::int32_t> gates;
        const bool holds_next = b + 1 < blocks && rng() % 2 == 0;
        if (holds_next) nested[static_cast<std::size_t>(b + 1)] = 1;
        for (int i = 0; i < 70; ++i) {
            std::vector<Operand> ops{any_event()};
            if (i >= 1) ops.push_back(gate_operand(gates[static_cast<std::size_t>(i - 1)], !coherent && rng() % 6 == 0));
            if (i >= 3) ops.push_back(gate_operand(gates[static_cast<std::size_t>(i - 3)]));
            if (i < 2) ops.push_back(any_event());
            if (i == 0 && holds_next) ops.push_back(gate_operand(block_top[static_cast<std::size_t>(b + 1)]));
            gates.push_back(f.add_gate("B" + std::to_string(b) + "G" + std::to_string(i),
                                       i % 2 ? GateOp::kOr : GateOp::kAnd, ops));
        }
        std::int32_t top = gates.back();
        if (!coherent && rng() % 4 == 0) {
            const GateOp op = rng() % 2 ? GateOp::kAnd : GateOp::kOr;
            top = f.add_gate("B" + std::to_string(b) + "C", op, {gate_operand(top), gate_operand(top, true)});
        }
        block_top[static_cast<std::size_t>(b)] = top;
    }
    std::vector<Operand> tops;
    for (int b = 0; b < blocks; ++b)
        if (!nested[static_cast<std::size_t>(b)]) tops.push_back(gate_operand(block_top[static_cast<std::size_t>(b)]));
    GateOp op = GateOp::kOr;
    std::int32_t count = 0;
    switch (rng() % 3) {
    case 0: break;
    case 1: op = GateOp::kAnd; break;
    default:
        op = GateOp::kAtLeast;
        count = 1 + static_cast<std::int32_t>(rng() % tops.size());
    }
    if (tops.size() == 1) op = GateOp::kOr;
    f.top = gate_operand(f.add_gate("TOP", op, tops, op == GateOp::kAtLeast ? count : 0));
    return f;
}

// What a run gives: the sets in listing order with their probabilities, the count, the
// probability and the derivatives.
struct ParallelRun {
    std::vector<std::pair<Term, double>> sets;
    std::uint64_t count = 0;
    double probability = 0.0;
    std::vector<double> derivatives;
    bool fits = true;
    std::size_t built_again = 0;
    // The sets as their literals (2 × event, plus one when negated), for trees of more events
    // than a Term holds.
    std::vector<std::pair<std::vector<std::int32_t>, double>> listed;
};

ParallelRun run_on(const FaultTreeFormula& f, unsigned workers, const CutSetBounds& bounds,
                   std::size_t budget = CutSetAnalysis::kBddBudget,
                   std::size_t collect_at = CutSetAnalysis::kCollectAt) {
    set_worker_count(workers);
    CutSetAnalysis a(f, CostUse::kNone, collect_at, budget);
    ParallelRun r;
    r.fits = a.bdd_within_budget();
    r.built_again = a.parts_built_again();
    const NodeRef family = a.prime_implicants(bounds);
    for (const FoundCutSet& s : a.list(family, bounds)) {
        if (f.events.size() <= 32) r.sets.emplace_back(as_term(a, s), s.probability);
        std::vector<std::int32_t> literals;
        for (const CutSetLiteral& l : s.literals)
            literals.push_back(2 * a.participants()[static_cast<std::size_t>(l.index)] + (l.negated ? 1 : 0));
        r.listed.emplace_back(std::move(literals), s.probability);
    }
    r.count = a.count(family, bounds);
    r.probability = a.top_probability();
    r.derivatives = a.derivatives();
    return r;
}

// A run on several workers gives exactly what one worker gives: the same sets in the same
// order, the same numbers to the bit.
void expect_as_one_worker(const ParallelRun& r, const ParallelRun& one, const std::string& where) {
    EXPECT_EQ(r.sets, one.sets) << where;
    EXPECT_EQ(r.count, one.count) << where;
    EXPECT_EQ(r.probability, one.probability) << where;
    EXPECT_EQ(r.derivatives, one.derivatives) << where;
}

// The modules of a wave are built side by side when at least two of them are large: each
// count of workers gives the enumerator's prime implicants, probability and derivatives, and
// exactly what one worker gives (the same sets in the same order, the same numbers to the bit).
TEST(CutSetsParallel, ModulesBuiltSideBySideMatchTheEnumeratorAndOneWorker) {
    WorkersGuard guard;
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed * 104729u);
        const bool coherent = seed % 2 == 1;
        const int blocks = 2 + static_cast<int>(seed % 3);
        const FaultTreeFormula f = tree_of_large_modules(rng, coherent, blocks, blocks == 4 ? 2 : 3);
        const std::set<Term> primes = brute_prime_implicants(f);
        const double exact = brute_probability(f);
        const CutSetBounds none = no_bounds();
        const ParallelRun one = run_on(f, 1, none);
        for (unsigned workers : {1u, 2u, 4u, 8u}) {
            const ParallelRun r = workers == 1 ? one : run_on(f, workers, none);
            std::set<Term> got;
            for (const auto& [t, p] : r.sets) {
                got.insert(t);
                EXPECT_NEAR(p, term_probability(f, t), 1e-15) << seed;
            }
            EXPECT_EQ(got, primes) << seed << " on " << workers;
            EXPECT_NEAR(r.probability, exact, 1e-12) << seed << " on " << workers;
            for (std::size_t i = 0; i < r.derivatives.size(); ++i) {
                const int e = static_cast<int>(i);  // every event takes part: they are all reached
                EXPECT_NEAR(r.derivatives[i], brute_probability(f, e, true) - brute_probability(f, e, false), 1e-12)
                    << seed << " on " << workers;
            }
            expect_as_one_worker(r, one, std::to_string(seed) + " on " + std::to_string(workers));
        }
    }
}

// Under node budgets from too small to enough, every count of workers decides as one worker
// does whether the BDD fits, and gives its sets within a bound and its probability.
TEST(CutSetsParallel, ANodeBudgetIsDecidedAsOnOneWorker) {
    WorkersGuard guard;
    CutSetBounds within;
    within.probability = 1e-3;
    int fitted = 0, not_fitted = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed * 7u);
        const FaultTreeFormula f = tree_of_large_modules(rng, true, 3, 3);
        for (std::size_t budget : {std::size_t{8}, std::size_t{20}, std::size_t{40}, std::size_t{80},
                                   std::size_t{160}, std::size_t{100000}}) {
            const ParallelRun one = run_on(f, 1, within, budget);
            (one.fits ? fitted : not_fitted) += 1;
            for (unsigned workers : {2u, 4u, 8u}) {
                const ParallelRun r = run_on(f, workers, within, budget);
                EXPECT_EQ(r.fits, one.fits) << seed << " budget " << budget << " on " << workers;
                EXPECT_EQ(r.sets, one.sets) << seed << " budget " << budget << " on " << workers;
                EXPECT_EQ(r.probability, one.probability) << seed << " budget " << budget;
            }
        }
    }
    // The budgets cover both outcomes.
    EXPECT_GT(fitted, 0);
    EXPECT_GT(not_fitted, 0);
}

// Under budgets of a few steps of the shared budget, the stores built side by side outgrow it
// together while each part fits alone: the parts that did not fit are built again and the rest
// kept. A BDD that fits on one worker fits on several, with its sets and probability; some of
// the runs that fit built parts again (what was written for the parts given up is undone). The
// workers' stores each free their own nodes no gate needs, so that near the budget the BDD may
// fit on several workers and not on one: those runs give the sets and probability of one
// worker without a budget.
TEST(CutSetsParallel, PartsThatDoNotFitBesideTheOthersAreBuiltAgain) {
    WorkersGuard guard;
    CutSetBounds within;
    within.probability = 1e-5;
    int kept_and_built_again = 0;
    for (unsigned seed : {1u, 3u, 4u, 6u}) {  // trees with sets within the bound
        std::mt19937 rng(seed * 31u);
        const FaultTreeFormula f = tree_of_large_modules(rng, seed % 2 == 1, 6, 20);
        const ParallelRun whole = run_on(f, 1, within);
        ASSERT_TRUE(whole.fits);
        ASSERT_FALSE(whole.listed.empty()) << seed;
        for (std::size_t steps = 2; steps <= 12; ++steps) {
            const std::size_t budget = steps * SharedNodeBudget::kStep;
            const ParallelRun one = run_on(f, 1, within, budget);
            for (unsigned workers : {4u, 8u}) {
                const ParallelRun r = run_on(f, workers, within, budget);
                if (one.fits) {
                    EXPECT_TRUE(r.fits) << seed << " budget " << budget << " on " << workers;
                }
                const ParallelRun& same = one.fits ? one : whole;
                if (!r.fits) continue;
                EXPECT_EQ(r.listed, same.listed) << seed << " budget " << budget << " on " << workers;
                EXPECT_EQ(r.count, same.count) << seed << " budget " << budget << " on " << workers;
                EXPECT_EQ(r.probability, same.probability) << seed << " budget " << budget;
                kept_and_built_again += r.built_again > 0;
            }
        }
    }
    EXPECT_GT(kept_and_built_again, 0);
}

// ---- Conjunctions worked out by several threads in one store. ----

// A random function over n variables, the OR of `terms` ANDs of three literals, built in the
// store; `terms_out` keeps the literals (variable, negated) to evaluate it without the BDD.
using Literal3 = std::vector<std::pair<int, bool>>;
NodeRef random_dnf(Bdd& bdd, std::mt19937& rng, int n, int terms, std::vector<Literal3>& terms_out) {
    NodeRef f = Bdd::kZero;
    for (int t = 0; t < terms; ++t) {
        Literal3 term;
        NodeRef c = Bdd::kOne;
        for (int k = 0; k < 3; ++k) {
            const int v = static_cast<int>(rng() % static_cast<unsigned>(n));
            const bool negated = rng() % 3 == 0;
            term.emplace_back(v, negated);
            c = bdd.apply_and(c, negated ? Bdd::negate(bdd.variable(v)) : bdd.variable(v));
        }
        terms_out.push_back(term);
        f = bdd.apply_or(f, c);
    }
    return f;
}

bool dnf_value(const std::vector<Literal3>& terms, const std::vector<char>& x) {
    for (const Literal3& t : terms) {
        bool all = true;
        for (const auto& [v, negated] : t) all = all && (x[static_cast<std::size_t>(v)] != 0) != negated;
        if (all) return true;
    }
    return false;
}

bool bdd_value(const Bdd& bdd, NodeRef f, const std::vector<char>& x) {
    while (f > DiagramStore::kOne) f = x[static_cast<std::size_t>(bdd.top(f))] ? bdd.hi(f) : bdd.lo(f);
    return f == DiagramStore::kOne;
}

// One case: two random functions in a store, built as on one thread.
struct SharedCase {
    Bdd bdd;
    std::vector<Literal3> f_terms, g_terms;
    NodeRef f = 0, g = 0;
    SharedCase(unsigned seed, int n, int terms) {
        std::mt19937 rng(seed);
        f = random_dnf(bdd, rng, n, terms, f_terms);
        g = random_dnf(bdd, rng, n, terms, g_terms);
    }
};

// Conjunctions large enough to be split (tens of thousands of steps, up to some 200,000 new
// nodes, more than the first room made for them, so that the threads run out of room and take
// their parts up again) give, on 2 to 8 workers, the function of their operands: checked on
// random points against the formulas, and against the conjunction worked out again on one
// thread in the same store, which must find the very same node. Between two rounds the
// conjunctions' nodes are freed and their slots taken by other nodes: the second round must not
// take the results the first left in the cache.
TEST(CutSetsParallel, SharedConjunctionsGiveTheFunctionOfOneThread) {
    WorkersGuard guard;
    bool outgrew_first_room = false;
    for (const auto& [n, terms] : {std::pair{30, 30}, std::pair{32, 32}, std::pair{34, 34}})
        for (unsigned seed = 1; seed <= 3; ++seed)
            for (unsigned workers : {2u, 4u, 8u}) {
                SharedCase c(seed, n, terms);
                Bdd& bdd = c.bdd;
                auto check = [&](const std::vector<std::pair<NodeRef, NodeRef>>& pairs, const char* round) {
                    std::mt19937 points(seed);
                    for (int k = 0; k < 400; ++k) {
                        std::vector<char> x(static_cast<std::size_t>(n));
                        for (char& v : x) v = static_cast<char>(points() % 2);
                        const bool fv = dnf_value(c.f_terms, x), gv = dnf_value(c.g_terms, x);
                        ASSERT_EQ(bdd_value(bdd, pairs[0].first, x), fv && gv) << round << seed << " on " << workers;
                        ASSERT_EQ(bdd_value(bdd, pairs[1].first, x), fv && !gv) << round << seed << " on " << workers;
                    }
                };
                const std::size_t before = bdd.live();
                std::vector<std::pair<NodeRef, NodeRef>> pairs{
                    {c.f, c.g}, {c.f, Bdd::negate(c.g)}, {c.g, c.f}, {c.f, DiagramStore::kOne}, {c.g, Bdd::negate(c.g)}};
                bdd.apply_and_on(workers, pairs);
                outgrew_first_room = outgrew_first_room || bdd.live() - before > std::max<std::size_t>(65536, before / 8);
                EXPECT_EQ(pairs[2].first, pairs[0].first);
                EXPECT_EQ(pairs[3].first, c.f);
                EXPECT_EQ(pairs[4].first, DiagramStore::kZero);
                check(pairs, "first round ");
                // Only the operands kept (entered into the table again on the workers); other
                // functions take the freed slots.
                bdd.collect({c.f, c.g}, workers);
                std::mt19937 rng(seed + 1000);
                std::vector<Literal3> other_terms;
                const NodeRef other = random_dnf(bdd, rng, n, terms, other_terms);
                std::vector<std::pair<NodeRef, NodeRef>> again{{c.f, c.g}, {c.f, Bdd::negate(c.g)}};
                bdd.apply_and_on(workers, again);
                check(again, "second round ");
                // Freeing forgets every cached result: one thread then makes its way to the same
                // nodes.
                bdd.collect({c.f, c.g, other, again[0].first, again[1].first});
                EXPECT_EQ(bdd.apply_and(c.f, c.g), again[0].first) << seed << " on " << workers;
                EXPECT_EQ(bdd.apply_and(c.f, Bdd::negate(c.g)), again[1].first) << seed << " on " << workers;
            }
    EXPECT_TRUE(outgrew_first_room);
}

// A collection and a compaction on 2 to 8 workers keep the nodes one thread keeps, free the
// same slots in the same order (the nodes made next take the same numbers) and renumber alike;
// the functions kept are checked on random points against their formulas.
TEST(CutSetsParallel, CollectionsAndCompactionsOnTheWorkersKeepWhatOneThreadKeeps) {
    for (unsigned seed = 1; seed <= 2; ++seed)
        for (unsigned workers : {2u, 4u, 8u}) {
            const int n = 30;
            SharedCase one(seed, n, 30), many(seed, n, 30);
            ASSERT_EQ(one.f, many.f);
            const NodeRef h = one.bdd.apply_and(one.f, one.g);
            ASSERT_EQ(many.bdd.apply_and(many.f, many.g), h);
            one.bdd.apply_and(one.f, Bdd::negate(one.g));
            many.bdd.apply_and(many.f, Bdd::negate(many.g));
            ASSERT_GT(many.bdd.nodes(), 8u * 4096u);

            one.bdd.collect({one.f, h}, 1);
            many.bdd.collect({many.f, h}, workers);
            EXPECT_EQ(many.bdd.live(), one.bdd.live()) << seed << " on " << workers;
            EXPECT_LT(many.bdd.live(), many.bdd.nodes()) << seed << " on " << workers;
            std::vector<Literal3> other_terms, unused;
            std::mt19937 rng_one(seed + 7), rng_many(seed + 7);
            const NodeRef other = random_dnf(one.bdd, rng_one, n, 30, other_terms);
            EXPECT_EQ(random_dnf(many.bdd, rng_many, n, 30, unused), other) << seed << " on " << workers;
            EXPECT_EQ(many.bdd.nodes(), one.bdd.nodes()) << seed << " on " << workers;

            std::vector<NodeRef> roots_one{one.f, h, other}, roots_many{many.f, h, other};
            one.bdd.compact(roots_one, 1);
            many.bdd.compact(roots_many, workers);
            EXPECT_EQ(roots_many, roots_one) << seed << " on " << workers;
            EXPECT_EQ(many.bdd.nodes(), one.bdd.nodes()) << seed << " on " << workers;
            EXPECT_EQ(many.bdd.live(), many.bdd.nodes()) << seed << " on " << workers;
            std::mt19937 points(seed);
            for (int k = 0; k < 400; ++k) {
                std::vector<char> x(static_cast<std::size_t>(n));
                for (char& v : x) v = static_cast<char>(points() % 2);
                const bool fv = dnf_value(one.f_terms, x), gv = dnf_value(one.g_terms, x);
                ASSERT_EQ(bdd_value(many.bdd, roots_many[0], x), fv) << seed << " on " << workers;
                ASSERT_EQ(bdd_value(many.bdd, roots_many[1], x), fv && gv) << seed << " on " << workers;
                ASSERT_EQ(bdd_value(many.bdd, roots_many[2], x), dnf_value(other_terms, x)) << seed << " on " << workers;
            }
            // Built again, the functions are found in the table as the nodes kept.
            std::mt19937 rng(seed);
            std::vector<Literal3> f_again, g_again;
            const NodeRef f = random_dnf(many.bdd, rng, n, 30, f_again);
            const NodeRef g = random_dnf(many.bdd, rng, n, 30, g_again);
            EXPECT_EQ(f, roots_many[0]) << seed << " on " << workers;
            EXPECT_EQ(many.bdd.apply_and(f, g), roots_many[1]) << seed << " on " << workers;
        }
}

// A tree of shared events under intermediate gates, whose work lies in one module with
// conjunctions large enough to go to the workers: on 2 to 8 workers its probability is the
// exact one, worked out from its groups, and its sets, count, probability and derivatives are
// one worker's, to the bit.
TEST(CutSetsParallel, OneModulesLargeConjunctionsOnTheWorkersGiveOneWorkersResults) {
    WorkersGuard guard;
    ScatteredTree t = scattered_tree(2000, 600, 7);
    hang_under_intermediate_ors(t, 8);
    const CutSetBounds none = no_bounds();
    const ParallelRun one = run_on(t.f, 1, none);
    EXPECT_NEAR(one.probability, 1.0 - t.none, 1e-14);
    EXPECT_EQ(one.count, t.pair_p.size());
    for (unsigned workers : {2u, 4u, 8u}) {
        const ParallelRun r = run_on(t.f, workers, none);
        EXPECT_TRUE(r.fits) << workers;
        EXPECT_EQ(r.listed, one.listed) << workers;
        EXPECT_EQ(r.count, one.count) << workers;
        EXPECT_EQ(r.probability, one.probability) << workers;
        EXPECT_EQ(r.derivatives, one.derivatives) << workers;
    }
}

// One module of gates in layers: each layer's gates take events and gates of the layers below
// (some negated), so that many gates stand at each height, of every kind.
FaultTreeFormula layered_module(std::mt19937& rng, int events) {
    FaultTreeFormula f;
    std::uniform_real_distribution<double> prob(0.05, 0.6);
    std::vector<Operand> below;
    for (int e = 0; e < events; ++e) below.push_back(event_operand(f.add_event("E" + std::to_string(e), prob(rng))));
    const std::size_t first_gate = below.size();
    for (int layer = 0, width = 10; layer < 4; ++layer, width = std::max(2, width / 2)) {
        std::vector<Operand> made;
        for (int i = 0; i < width; ++i) {
            const GateOp ops[] = {GateOp::kAnd, GateOp::kOr, GateOp::kOr, GateOp::kXor, GateOp::kAtLeast, GateOp::kNot};
            const GateOp op = ops[rng() % 6];
            std::vector<Operand> in;
            const std::size_t n = op == GateOp::kNot ? 1 : 2 + rng() % 3;
            while (in.size() < n) {
                // Gates of the layer just below first, so that the gate stands one above them.
                const bool low = layer > 0 && in.empty();
                Operand o = low ? below[first_gate + rng() % (below.size() - first_gate)] : below[rng() % below.size()];
                o.negated = rng() % 4 == 0;
                in.push_back(o);
            }
            made.push_back(gate_operand(f.add_gate("L" + std::to_string(layer) + "G" + std::to_string(i), op, in,
                                                   op == GateOp::kAtLeast ? 2 : 0)));
        }
        below.insert(below.end(), made.begin(), made.end());
    }
    f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, {below[below.size() - 1], below[below.size() - 2]}));
    return f;
}

// On several workers a module's gates are built a height at a time, the conjunctions of a
// height's gates shared out together: its prime implicants and probability are the
// enumerator's, and its sets, count, probability and derivatives are one worker's to the bit,
// with the nodes no gate needs freed after each height or only past the usual count.
TEST(CutSetsParallel, GatesBuiltAHeightAtATimeGiveOneWorkersResults) {
    WorkersGuard guard;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        std::mt19937 rng(seed * 7919u);
        const FaultTreeFormula f = layered_module(rng, 9);
        const std::set<Term> primes = brute_prime_implicants(f);
        const double exact = brute_probability(f);
        const CutSetBounds none = no_bounds();
        for (std::size_t collect_at : {std::size_t{0}, CutSetAnalysis::kCollectAt}) {
            const ParallelRun one = run_on(f, 1, none, CutSetAnalysis::kBddBudget, collect_at);
            for (unsigned workers : {1u, 2u, 4u, 8u}) {
                const ParallelRun r = workers == 1 ? one : run_on(f, workers, none, CutSetAnalysis::kBddBudget, collect_at);
                std::set<Term> got;
                for (const auto& [t, p] : r.sets) got.insert(t);
                EXPECT_EQ(got, primes) << seed << " on " << workers;
                EXPECT_NEAR(r.probability, exact, 1e-12) << seed << " on " << workers;
                expect_as_one_worker(r, one, std::to_string(seed) + " on " + std::to_string(workers));
            }
        }
    }
}

// A product of literals over events 0..31: the events it holds plain and those it holds negated.
struct LiteralTerm {
    std::uint32_t positive = 0;
    std::uint32_t negative = 0;
};

// Whether a sum of products is true wherever `given` is: the products `given` leaves open are
// split on the variable most of them hold, until one is true or none is left.
bool covers(const std::vector<LiteralTerm>& products, LiteralTerm given) {
    std::vector<LiteralTerm> open;
    int uses[32] = {};
    for (const LiteralTerm& t : products) {
        if ((t.positive & given.negative) || (t.negative & given.positive)) continue;  // false here
        const LiteralTerm rest{t.positive & ~given.positive, t.negative & ~given.negative};
        if ((rest.positive | rest.negative) == 0) return true;  // true here
        open.push_back(rest);
        for (std::uint32_t bits = rest.positive | rest.negative; bits; bits &= bits - 1)
            ++uses[__builtin_ctz(bits)];
    }
    if (open.empty()) return false;
    const auto x = std::uint32_t{1} << (std::max_element(uses, uses + 32) - uses);
    return covers(open, LiteralTerm{given.positive | x, given.negative}) &&
           covers(open, LiteralTerm{given.positive, given.negative | x});
}

// Whether a product implies the sum and no product with one literal fewer does.
bool is_prime_implicant(const std::vector<LiteralTerm>& products, const LiteralTerm& t) {
    if (!covers(products, t)) return false;
    for (std::uint32_t bits = t.positive | t.negative; bits; bits &= bits - 1) {
        const std::uint32_t x = bits & (~bits + 1);
        if (covers(products, LiteralTerm{t.positive & ~x, t.negative & ~x})) return false;
    }
    return true;
}

// A tree with negations whose BDD has hundreds of nodes on a level where the variable occurs
// both ways: the conjunctions of their cofactors are made on the workers, a level at a time.
TEST(CutSetsParallel, ConjunctionsOfThePrimeImplicantStepOnTheWorkersGiveOneWorkersSets) {
    WorkersGuard guard;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed * 3571u);
        // An OR of small functions of events shared by all, plain and negated.
        FaultTreeFormula f;
        std::uniform_real_distribution<double> prob(0.05, 0.5);
        std::vector<std::int32_t> ev;
        for (int e = 0; e < 24; ++e) ev.push_back(f.add_event("E" + std::to_string(e), prob(rng)));
        std::vector<Operand> parts;
        for (int g = 0; g < 30; ++g) {
            std::vector<Operand> in;
            for (int i = 0; i < 3; ++i) {
                Operand o = event_operand(ev[rng() % ev.size()]);
                o.negated = rng() % 3 == 0;
                in.push_back(o);
            }
            parts.push_back(gate_operand(f.add_gate("G" + std::to_string(g), GateOp::kAnd, in)));
        }
        f.top = gate_operand(f.add_gate("TOP", GateOp::kOr, parts));
        const CutSetBounds none = no_bounds();
        const ParallelRun one = run_on(f, 1, none);
        // Each set is a prime implicant of the sum of products, by a check of its own.
        std::vector<LiteralTerm> products;
        for (const Gate& g : f.gates)
            if (g.op == GateOp::kAnd) {
                LiteralTerm t;
                for (const Operand& o : g.operands) (o.negated ? t.negative : t.positive) |= 1u << o.index;
                products.push_back(t);
            }
        ASSERT_FALSE(one.listed.empty());
        std::vector<LiteralTerm> listed;
        for (const auto& [literals, p] : one.listed) {
            LiteralTerm t;
            for (std::int32_t l : literals) (l & 1 ? t.negative : t.positive) |= 1u << (l >> 1);
            EXPECT_TRUE(is_prime_implicant(products, t)) << seed;
            listed.push_back(t);
        }
        // And together they are the tree's function: each of its products implies their sum
        // (a product holding an event both ways is false, and implies anything).
        for (const LiteralTerm& t : products)
            if (!(t.positive & t.negative)) {
                EXPECT_TRUE(covers(listed, t)) << seed;
            }
        for (unsigned workers : {2u, 4u}) {
            const ParallelRun r = run_on(f, workers, none);
            EXPECT_EQ(r.listed, one.listed) << seed << " on " << workers;
            EXPECT_EQ(r.count, one.count) << seed;
            EXPECT_EQ(r.probability, one.probability) << seed;
        }
    }
}

// A node budget stops a shared conjunction exactly where it stops one thread: with one node
// fewer than the conjunction makes it runs past the budget, with as many it fits.
TEST(CutSetsParallel, SharedConjunctionsKeepToTheNodeBudgetAsOneThread) {
    WorkersGuard guard;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SharedCase measured(seed, 32, 32);
        const std::size_t before = measured.bdd.live();
        measured.bdd.apply_and(measured.f, measured.g);
        const std::size_t made = measured.bdd.live() - before;
        ASSERT_GT(made, 20000u);
        for (unsigned workers : {1u, 4u, 8u}) {
            for (std::size_t budget : {before + made - 1, before + made, before + made / 3}) {
                SharedCase c(seed, 32, 32);
                c.bdd.set_node_budget(budget);
                bool over = false;
                try {
                    c.bdd.apply_and_on(workers, c.f, c.g);
                } catch (const DiagramBudgetExceeded&) {
                    over = true;
                }
                EXPECT_EQ(over, budget < before + made) << seed << " budget " << budget << " on " << workers;
                EXPECT_LE(c.bdd.live(), budget);
            }
        }
    }
}

}  // namespace
}  // namespace jov::ft
