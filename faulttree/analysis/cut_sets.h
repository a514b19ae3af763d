// Minimal cut sets (prime implicants when the structure has negations), the exact top-event
// probability and the partial derivatives of a fault-tree formula.
//
// The top event's function is built as a BDD over the participating basic events. The cut
// sets are the prime implicants of that function, found on the BDD and kept as a ZDD:
//   PI(f) = PI(f0·f1) ∪ x·(PI(f1) \ PI(f0·f1)) ∪ ¬x·(PI(f0) \ PI(f0·f1)),
// which for a coherent function (f0 ≤ f1) is MCS(f0) ∪ x·(MCS(f1) \ MCS(f0)). The probability
// and cost bounds are pushed down: x's branch is computed under the bound divided by p(x) and
// the cost bound less x's cost, and branches whose best set cannot pass are not built. A
// sub-result may hold extra sets that fail the bounds; the final filter drops them, so what is
// listed is exactly the prime implicants that pass both bounds.
//
// Modules (gates whose subtrees share nothing with the rest) get a BDD of their own and stand
// as one variable in the gates above, with the module's probability. Their families of sets
// are found apart and put in place of the variable's literal; as the variables of the parts
// are disjoint, the sets so joined are exactly the prime implicants of the whole. Each
// module's events take the levels right after the module's own variable, so a module's sets
// are put in place by hanging the sets that go with its literal under each of them. Before
// that, gates are regrouped so that more of the structure falls into modules.
//
// The BDD is built when first needed. When it outgrows the node budget in the structure's own
// order, it is tried again with the gates' operands clustered by the shared events they use,
// which keeps trees whose gates share events in a scattered way small and exact, also where the
// gates that share an event sit under different intermediate gates: the operands are clustered
// after gates used once are merged into their users of the same kind. The budget is in memory
// and grows with the tree (see bdd_budget_for). Where that
// order gathers more of the tree into modules, both orders are first tried under a small budget,
// so that such a tree does not fill the whole budget in its own order before the clustered one.
// The minimal cut sets of a coherent structure within a probability bound need none: when its
// BDD outgrows a node budget they are built gate by gate as ZDDs with the bound applied as they
// are made (see direct_cut_sets). The exact probability of their union then stands in for the
// top-event probability: every set found is a cut set, so it is a lower bound, short of the
// exact value by what the sets under the bound add.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "faulttree/analysis/diagrams.h"
#include "faulttree/analysis/formula.h"

namespace jov::ft {

struct CutSetBounds {
    bool probability_enabled = true;
    double probability = 1e-06;  // keep sets with probability >= this
    bool cost_enabled = false;
    double cost = 1000000.0;  // keep sets with cost <= this
};

enum class CostUse { kNone, kTrueCosts, kTrueAndFalseCosts };

struct CutSetLiteral {
    std::int32_t index = 0;  // position in the participating list (the set's bit)
    bool negated = false;
};

struct FoundCutSet {
    double probability = 0.0;
    double cost = 0.0;  // 0 without costs
    std::vector<CutSetLiteral> literals;  // by participating index
};

class CutSetAnalysis {
public:
    // Builds the BDD of the formula's top event. costs says which cost data the sets carry;
    // events without a false cost cost 0 when they do not occur.
    // While the BDD is built, the nodes no longer needed are freed when the nodes in use pass
    // collect_at, and then each time they double (after every gate when it is 0).
    static constexpr std::size_t kCollectAt = std::size_t{1} << 20;
    // bdd_budget: the most BDD nodes in use while the BDD is built for the sets within a
    // probability bound of a coherent structure; beyond it they are built without the BDD.
    // kBddBudget: a budget in memory that grows with the tree (see bdd_budget_for).
    static constexpr std::size_t kBddBudget = SIZE_MAX - 1;
    // What a BDD node costs with its share of the unique table, the computed table and the
    // values kept by node; the budget in bytes is turned into nodes at this rate.
    static constexpr std::size_t kBddBytesPerNode = 96;
    // The budget's bytes: kBddBytesPerPart for each gate and event of the tree, no fewer than
    // kBddLeastBytes, and no more than half of the memory the system has free or the process
    // may still map, whichever is less (but never below kBddFloorBytes).
    static constexpr std::size_t kBddBytesPerPart = std::size_t{64} << 10;
    static constexpr std::size_t kBddLeastBytes = std::size_t{768} << 20;
    static constexpr std::size_t kBddFloorBytes = std::size_t{64} << 20;
    static std::size_t bdd_budget_for(const FaultTreeFormula& formula);
    CutSetAnalysis(const FaultTreeFormula& formula, CostUse costs, std::size_t collect_at = kCollectAt,
                   std::size_t bdd_budget = kBddBudget);

    // The participating basic events (formula event indexes), in declaration order.
    const std::vector<std::int32_t>& participants() const { return participants_; }

    // The exact top-event probability, from the BDD built without a budget.
    double top_probability();

    // Whether the BDD fits within the node budget given to the constructor, in the structure's
    // order or in the clustered one: builds it under the budget when that was not tried yet. A BDD that did not fit is not tried again here
    // nor for the sets within a probability bound.
    bool bdd_within_budget();

    // The min-cut upper bound 1 - Π(1 - P(C)) over the sets C of a family that pass the
    // bounds. For the minimal cut sets of a coherent structure it is at least the exact
    // top-event probability when the bounds drop no set; it needs no BDD.
    double min_cut_upper_bound(NodeRef family, const CutSetBounds& bounds);

    // The exact probability that at least one set of the family that passes the bounds occurs,
    // from a BDD of their union; NaN when that BDD outgrows node_budget nodes (kBddBudget: the
    // budget in memory for the tree, whatever budget the analysis was given) or the memory. Each
    // set implies the top event, so this is at most the top-event probability, and equal to it when
    // the bounds drop no prime implicant. It needs no BDD of the structure.
    double union_probability(NodeRef family, const CutSetBounds& bounds, std::size_t node_budget = kBddBudget);

    // d P(top) / d p(event) for each participating event, in participating order.
    std::vector<double> derivatives();

    // Gives the participating events (in participating order) other probabilities, for
    // top_probability and derivatives only: the bounds of prime_implicants keep the
    // probabilities the analysis was built with.
    void set_probabilities(const std::vector<double>& by_participant);

    // The ZDD of the prime implicants within the bounds (plus, possibly, sets that fail them).
    NodeRef prime_implicants(const CutSetBounds& bounds);

    // The number of sets of a family that pass the bounds.
    std::uint64_t count(NodeRef family, const CutSetBounds& bounds);

    // The sets of a family that pass the bounds, with their probabilities and costs computed
    // over their literals in index order; in family order.
    std::vector<FoundCutSet> list(NodeRef family, const CutSetBounds& bounds);

    // One past the greatest BDD reference (the arrays kept by BDD node take this many entries),
    // and the BDD's nodes, its terminal included.
    std::size_t bdd_size() const { return bdd_.size(); }
    std::size_t bdd_nodes() const { return bdd_.nodes(); }
    std::size_t zdd_size() const { return zdd_.size(); }
    bool coherent() const { return coherent_; }
    // The parts of modules built side by side that did not fit beside the others and were
    // built again (see make_bdd).
    std::size_t parts_built_again() const { return parts_built_again_; }

private:
    struct Module {
        std::int32_t level = -1;  // of its variable in the parent; -1 for the top
        NodeRef root = DiagramStore::kZero;
        NodeRef negated_root = DiagramStore::kZero;
        bool negated_built = false;
        NodeRef family = DiagramStore::kZero;  // its sets with the inner modules put in place
        NodeRef negated_family = DiagramStore::kZero;
        bool negated_family_built = false;
    };
    // A family remembered with the probability bound it was built under; the cost bounds, where
    // there are any, are kept apart (see bound_costs).
    struct Memo {
        double probability_bound = 0.0;
        NodeRef family = 0;
        bool set = false;
    };
    // A family remembered by BDD reference: the code of the probability bound it was built under
    // (see bound_code) and the family; kUnbuilt: none yet.
    struct BddMemo {
        std::int32_t bound;
        NodeRef family;
    };
    // The probability bounds a BDD reference's family is built or planned under are rounded (see
    // rounded_bound), and kept by their codes, in half or a quarter of the room of a double and a
    // flag: these arrays have an entry for each BDD reference.
    static constexpr std::int32_t kBoundExponentBias = 1100;
    static constexpr std::int32_t kInfiniteBound = std::numeric_limits<std::int32_t>::max();
    static constexpr std::int32_t kUnplanned = -1;
    static std::int32_t bound_code(double bound);
    static double bound_of(std::int32_t code);
    struct FamilyStats {
        double max_p, min_p, min_c, max_c;
        std::uint64_t count;
    };
    // FamilyStats as kept for a ZDD node: the costs apart, and only when some literal has a cost
    // (they are all 0 otherwise).
    struct ProbabilityStats {
        double max_p, min_p;
        std::uint64_t count;
    };
    struct CostStats {
        double min_c, max_c;
    };

    bool build_bdd(std::size_t budget = SIZE_MAX);
    bool try_bdd(std::size_t budget);
    bool try_both_orders(FaultTreeFormula clustered);
    std::size_t probe_budget() const;
    bool more_modules(const FaultTreeFormula& structure) const;
    void adopt(FaultTreeFormula structure);  // by value: it may be given input_ itself
    void make_bdd();
    NodeRef build_module(Bdd& bdd, std::int32_t gate, const std::vector<NodeRef>& constant,
                         std::vector<NodeRef>& built, std::vector<std::int32_t>& uses,
                         const std::vector<NodeRef>& kept, std::size_t& collect_at) const;
    NodeRef negated_root(Module& m);
    NodeRef negated_family(Module& m);
    NodeRef expand(NodeRef z);
    void add_derivatives(NodeRef root, double weight, std::vector<double>& by_level);
    double probability(NodeRef f);
    double best_probability(NodeRef f);
    double least_cost(NodeRef f);
    // flipped: f comes from the negation of a module, whose polarities are the other way round.
    NodeRef implicants(NodeRef f, double p_bound, double c_bound, bool flipped);
    void plan_bounds(NodeRef root, double p_bound, double c_bound, bool flipped);
    NodeRef conjunction(NodeRef f);  // f0·f1 of a node, remembered by node
    void size_memos();
    void size_plans();
    void release_step();
    void bound_costs(double cost_bound);
    FamilyStats stats(NodeRef z);
    double literal_probability(std::int32_t literal) const;
    double literal_cost(std::int32_t literal) const;
    // Where the bounds lie within rounding of a set's probability or cost, the set is decided
    // as the listing decides it: over its literals (path) in index order.
    // by_path is set when some set below was decided over the path's literals.
    std::uint64_t count_within(NodeRef z, double p_bound, double c_bound, std::vector<std::int32_t>& path,
                               const CutSetBounds& bounds, bool& by_path);
    bool set_passes(const std::vector<std::int32_t>& path, const CutSetBounds& bounds, FoundCutSet* set) const;
    // Calls `visit` for each set of z that passes the bounds, in listing order.
    void visit_within(NodeRef z, double p_bound, double c_bound, std::vector<std::int32_t>& path,
                      const CutSetBounds& bounds, const std::function<void(FoundCutSet&)>& visit);

    // Minimal cut sets of a coherent structure within a probability bound, made over the event
    // literals without the BDD.
    NodeRef direct_cut_sets(double p_bound);
    NodeRef product(NodeRef a, NodeRef b, double p_bound);
    NodeRef truncated(NodeRef z, double p_bound);
    double family_best(NodeRef z);  // the greatest probability of a set of the family

    FaultTreeFormula input_;    // as given
    CostUse costs_ = CostUse::kNone;
    bool clustered_tried_ = false;  // the orders were tried for a BDD within the budget
    FaultTreeFormula formula_;  // regrouped
    std::vector<std::int32_t> event_level_;  // by event; -1 when not participating
    std::vector<std::int32_t> gate_module_;  // by gate: its module, -1 when it is none
    std::vector<char> gate_seen_;            // by gate: reached from the top
    std::size_t collect_at_ = kCollectAt;
    std::size_t parts_built_again_ = 0;
    std::size_t bdd_budget_ = kBddBudget;
    bool budget_in_memory_ = false;  // bdd_budget_ is the one kBddBudget stands for
    bool bdd_built_ = false;
    bool bdd_over_budget_ = false;  // building it under bdd_budget_ failed
    Bdd bdd_;
    Zdd zdd_;
    NodeRef top_ = DiagramStore::kZero;
    bool coherent_ = true;
    bool cost_pushdown_ = true;
    bool has_costs_ = false;  // some level has a true or false cost other than 0
    std::vector<std::int32_t> participants_;
    std::vector<std::int32_t> level_index_;  // BDD level -> participating index; -1 for a module
    std::vector<std::int32_t> level_module_;  // BDD level -> module index; -1 for an event
    // The top is modules_[0]; a module comes before the modules inside it.
    std::vector<Module> modules_;
    std::vector<std::uint8_t> polarity_;  // by level: kPlain | kNegated as it occurs in its module
    std::vector<double> p_, true_cost_, false_cost_;  // by BDD level
    // By level, the greatest probability and the least cost of a set that the level's true
    // (false) literal stands for: the literal's own for an event, over the module's sets for a
    // module.
    std::vector<double> best_true_, best_false_, least_true_, least_false_;
    double bound_p_ = 0.0, bound_c_ = 0.0;  // of the last prime_implicants call, pushed down
    NodeArray<NodeRef> expanded_;  // by family ZDD node, during prime_implicants; kUnbuilt = not yet
    // The arrays by BDD reference hold an entry for each reference of a structure with
    // negations and one for each node of a structure without: a function without negations
    // holds where its variables all fail only when it is constant, so no reference but true is
    // complemented. slot(f) is f's entry.
    unsigned memo_shift_ = 0;
    std::size_t slot(NodeRef f) const { return f >> memo_shift_; }
    NodeArray<double> probability_, best_p_, least_c_;  // by BDD reference; NaN = not yet
    NodeArray<BddMemo> memo_;  // by BDD reference
    // By BDD reference: the code of the loosest probability bound it is reached with; kUnplanned = none.
    NodeArray<std::int32_t> planned_;
    // Their cost bounds, once some call bounds costs (cost_memos_): the bound a memo was built
    // under (infinite before), the loosest a planned node is reached with.
    bool cost_memos_ = false;
    NodeArray<double> memo_cost_, planned_cost_;
    std::vector<NodeRef> planned_nodes_;  // the nodes with planned bounds
    NodeArray<NodeRef> conjunction_;  // by BDD reference; kUnbuilt = not yet
    NodeArray<std::uint32_t> stats_index_;  // by ZDD node: 1 + its place in stats_; 0 = not yet
    NodeArray<ProbabilityStats> stats_;
    NodeArray<CostStats> cost_stats_;  // only with has_costs_
    std::vector<NodeRef> stats_stack_;  // the nodes stats() has still to do
    NodeArray<double> family_best_;  // by ZDD node; NaN = not yet
    NodeArray<Memo> truncated_;      // by ZDD node
    std::unordered_map<std::uint64_t, Memo> products_;
    // The counts of a count() call by (node, probability bound, cost bound), where they do not
    // depend on the path to the node; at most kCountMemoEntries of them. An open-addressed
    // table (node 0: an empty slot, as the terminals are never entered) that doubles when three
    // quarters full: hundreds of thousands of entries are looked up millions of times.
    struct CountEntry {
        double p_bound;
        std::uint64_t count;
        NodeRef node;
    };
    static std::size_t count_slot(NodeRef node, double p_bound, double c_bound) {
        std::uint64_t a, b;
        std::memcpy(&a, &p_bound, sizeof a);
        std::memcpy(&b, &c_bound, sizeof b);
        std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull + node;
        h ^= h >> 31;
        h *= 0xC4CEB9FE1A85EC53ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
    const CountEntry* find_count(NodeRef node, double p_bound, double c_bound) const;
    void remember_count(NodeRef node, double p_bound, double c_bound, std::uint64_t count);
    static constexpr std::size_t kCountMemoEntries = std::size_t{1} << 22;
    static constexpr std::size_t kCountTableFirst = std::size_t{1} << 12;
    NodeArray<CountEntry> counts_;
    NodeArray<double> counts_cost_;  // the entries' cost bounds, by slot; empty when infinite
    std::size_t counts_used_ = 0;
};

}  // namespace jov::ft
