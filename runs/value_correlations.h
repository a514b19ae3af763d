// Value correlations of a decision analysis: for each value of the model, and each event
// without a value of its own name, its correlation coefficient with the objective over the
// endpoints of the tree, weighted by the endpoint probabilities; with a risk attitude a second
// series against the endpoint's utility. The run driver begins them before the rollback, the
// rollback adds every endpoint, and after the run they become the model's value-correlations
// bar chart. The sums live in the run's CorrelationState, which the run driver owns for the
// length of the run. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace jov {

class CJovDoc;

struct RunContext;
struct Symbol;
struct Event;
struct ValueCell;
class CBarGraphDoc;

// Weighted sums of one variable over the endpoints: p x, p x x, p x y, p (y the objective's
// value, or its utility in the certain-equivalent series).
struct CorrelationSums {
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
    double s4 = 0.0;
};

// One variable: the objective (first), a value symbol with its cell, or an event.
struct CorrelationVariable {
    std::string name;
    Symbol* symbol = nullptr;  // a value
    Event* event = nullptr;    // an event without a value of its name
};

// The value correlations one run collects; `context` is the run's once they are begun.
struct CorrelationState {
    RunContext* context = nullptr;
    std::vector<CorrelationVariable> variables;
    std::vector<CorrelationSums> ev;  // per variable
    std::vector<CorrelationSums> ce;  // per variable, with a risk attitude; else empty
    // Value cells found not computable at an endpoint of this run: later endpoints skip them
    // at once. Only that cell is left out; the value's other cells are still accumulated.
    std::unordered_set<const ValueCell*> failed_cells;
};

inline constexpr char kNoCorrelationVariables[] =
    "No suitable events or values for correlation coefficient calculations. Output not produced.";

// Counts the variables of the context's compiled model: the objective, every value (in symbol
// order) and every event without a value of its name (in event order). With the objective
// alone the run's value-correlations flag is switched off; otherwise the sums in `st` are set
// to 0 and the rollback's endpoint hook for them installed.
void begin_correlations(CorrelationState& st, RunContext& context);

// Adds one endpoint of probability p and objective value v.
void accumulate_correlations(CorrelationState& st, RunContext& context, double p, double v);

// The correlation coefficient of a variable's sums with the objective's (0 when either has no
// spread or the covariance is within `zero`).
double correlation_coefficient(const CorrelationSums& x, const CorrelationSums& objective,
                               double zero);

// Makes (or refills) the main model's value-correlations chart from the sums: a bar per
// variable accumulated at every endpoint. Warns and makes nothing when no variable besides
// the objective was. Returns the chart, or null.
CBarGraphDoc* create_correlation_chart(CJovDoc* workspace, const CorrelationState& st,
                                       RunContext& context);

// Frees the sums, removes the endpoint hook and switches the run's flag off.
void end_correlations(CorrelationState& st, RunContext& context);

}  // namespace jov
