// The cut-set command without its dialog and document: chooses whether costs are used, writes
// the session-log report of a generation, and gives the texts a cut-set document keeps. The
// dialog supplies the settings; the document stores the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "faulttree/analysis/cut_set_report.h"
#include "faulttree/analysis/cut_sets.h"
#include "faulttree/analysis/formula.h"

namespace jov {
class CJovInputDoc;
struct RunContext;
struct Symbol;
}  // namespace jov

namespace jov::ft {

// The settings that persist between generations and are the dialog's defaults.
struct CutSetRun {
    CutSetBounds bounds;     // probability >= 1e-06 enabled, cost <= 1000000 disabled
    std::int32_t sort_key = 0;  // 0 probability, 1 cost
    std::int32_t period = static_cast<std::int32_t>(0x80000000u);  // none
};

struct CutSetOutcome {
    bool ended = false;          // the user declined a question; nothing was generated
    std::int32_t count = 0;      // the sets found within the bounds
    CutSetListing listing;       // events in bit order and the sets in report order
    std::vector<CutSetText> texts;  // what the cut-set document keeps (empty when count is 0)
    // The sets are in report order; false when no memory was left to sort them (the report
    // lists them in generation order and no cut-set document is made).
    bool sorted = false;
    // The exact top-event probability when the BDD fits the analysis' node budget (or is needed
    // for the sets anyway). Otherwise, for a coherent structure whose sets within a probability
    // bound were built without the BDD, the exact probability of the union of those sets, a
    // lower bound; or, when the union's own BDD outgrows the budget too, the min-cut upper
    // bound over those sets, an estimate that bounds neither way once sets were dropped.
    double top_probability = 0.0;
    bool top_probability_is_lower_bound = false;
    bool top_probability_is_estimate = false;
};

// Generates the cut sets of the formula's top event named top_name, asking about missing
// costs (ask_yes_no; batch mode answers Yes), and writes the report to the session log with
// decimal_places. An empty result still gives an outcome, so that the cut-set document is
// emptied rather than left showing the previous generation.
// top_is_series: the formula was read for run.period, which the log then names.
// bdd_budget: the most BDD nodes tried for the sets within a probability bound of a coherent
// structure; CutSetAnalysis::kBddBudget, a budget in memory that grows with the tree.
CutSetOutcome generate_cut_sets(const FaultTreeFormula& formula, const std::string& top_name, CutSetRun& run,
                                int decimal_places, bool top_is_series = false,
                                std::size_t bdd_budget = CutSetAnalysis::kBddBudget);

// The command on a compiled model: the structure of the top binary is read from the context's
// compiled model, the costs settled (asking as above), the events' probabilities and costs
// collected for run.period (a series top event) or the scalar values, as expected values over
// an analysis run when some depend on chance events (the report then lists them), and the sets
// generated and reported. With a run document, the sets go into its cut-sets document, made
// when sets were found and it has none; an empty result empties an existing one.
CutSetOutcome generate_cut_sets(RunContext& context, Symbol* top, CutSetRun& run, int decimal_places,
                                CJovInputDoc* run_document = nullptr);

// Partial derivatives of the top event's probability with respect to one basic event (index
// into formula.events; the report names it and no chart is wanted) or, with -1, to every
// participating event (the report lists them by maximum impact when by_impact, else by the
// absolute derivative). Writes the report to the session log and returns the derivatives in
// participating order (one entry for a single event).
struct DerivativeOutcome {
    std::vector<std::string> names;
    std::vector<double> derivatives;
    std::vector<double> probabilities;
};
DerivativeOutcome generate_derivatives(const FaultTreeFormula& formula, const std::string& top_name,
                                       std::int32_t with_respect_to, bool by_impact, int decimal_places,
                                       bool top_is_series = false, std::int32_t period = 0);

// The derivative command on a compiled model: with respect to one binary (with_respect_to) or,
// when it is null, to every basic event the top event depends on. When the top event's
// probability depends on chance events, derivatives and probabilities are expected values over
// an analysis run, and the report marks the uncertain probabilities with '*'. For every event,
// a run document in a workspace also gets a "Partial Derivatives" chart of the outcome.
DerivativeOutcome generate_derivatives(RunContext& context, Symbol* top, Symbol* with_respect_to, bool by_impact,
                                       int decimal_places, std::int32_t period,
                                       CJovInputDoc* run_document = nullptr);

}  // namespace jov::ft
