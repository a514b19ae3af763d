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
#pragma once

#include <cstdint>
#include <string>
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
    CutSetAnalysis(const FaultTreeFormula& formula, CostUse costs);

    // The participating basic events (formula event indexes), in declaration order.
    const std::vector<std::int32_t>& participants() const { return participants_; }

    double top_probability();

    // d P(top) / d p(event) for each participating event, in participating order.
    std::vector<double> derivatives();

    // The ZDD of the prime implicants within the bounds (plus, possibly, sets that fail them).
    NodeRef prime_implicants(const CutSetBounds& bounds);

    // The number of sets of a family that pass the bounds.
    std::uint64_t count(NodeRef family, const CutSetBounds& bounds);

    // The sets of a family that pass the bounds, with their probabilities and costs computed
    // over their literals in index order; in family order.
    std::vector<FoundCutSet> list(NodeRef family, const CutSetBounds& bounds);

    std::size_t bdd_size() const { return bdd_.size(); }
    std::size_t zdd_size() const { return zdd_.size(); }
    bool coherent() const { return coherent_; }

private:
    struct Memo {
        NodeRef family = 0;
        double probability_bound = 0.0;
        double cost_bound = 0.0;
        bool set = false;
    };
    struct FamilyStats {
        double max_p, min_p, min_c, max_c;
        std::uint64_t count;
        bool set = false;
    };

    NodeRef build(const FaultTreeFormula& formula);
    double probability(NodeRef f);
    double best_probability(NodeRef f);
    double least_cost(NodeRef f);
    NodeRef implicants(NodeRef f, double p_bound, double c_bound);
    const FamilyStats& stats(NodeRef z);
    double literal_probability(std::int32_t literal) const;
    double literal_cost(std::int32_t literal) const;
    std::uint64_t count_within(NodeRef z, double p_bound, double c_bound);
    void list_within(NodeRef z, double p_bound, double c_bound, std::vector<std::int32_t>& path,
                     const CutSetBounds& bounds, std::vector<FoundCutSet>& out);

    Bdd bdd_;
    Zdd zdd_;
    NodeRef top_ = DiagramStore::kZero;
    bool coherent_ = true;
    bool cost_pushdown_ = true;
    std::vector<std::int32_t> participants_;
    std::vector<std::int32_t> level_index_;  // BDD level -> participating index
    std::vector<double> p_, true_cost_, false_cost_;  // by BDD level
    std::vector<double> probability_, best_p_, least_c_;  // by BDD node; NaN = not yet
    std::vector<Memo> memo_;
    std::vector<FamilyStats> stats_;
};

}  // namespace jov::ft
