// The probabilities and costs of the basic events of a cut-set or derivative run, taken from
// the compiled model: evaluated directly, or, when some of them depend on chance events, as
// their expected values over an analysis run of the model.
#pragma once

#include <cstdint>
#include <vector>

#include "faulttree/analysis/cut_sets.h"
#include "faulttree/analysis/formula.h"

namespace jov {
struct RunContext;
struct Symbol;
}  // namespace jov

namespace jov::ft {

// Whether a value of the model depends on chance events.
bool value_is_uncertain(const Symbol* s);

struct EventValues {
    // Some value came from an analysis run (the top event's probability or a participating
    // event's probability or used cost depends on chance events).
    bool uncertain = false;
    // Per participating event, in participating order: its probability or a used cost is
    // uncertain (the report lists these).
    std::vector<bool> event_uncertain;
};

// Fills the probability (and, by `costs`, the true and false cost) of every participating event
// of the formula, read from the compiled model of the context for the period (kNoPeriod: scalar
// top event). With uncertain values the model is analysed once by full tree enumeration with
// the event-value collection on; the evaluation method, the policy-tree level count and the
// collection flag it changes are put back afterwards, also when the run fails (the events are
// then at their defaults and the error passes on). A model without a main sequence asks the
// host for its get/pay expression; a refusal raises an error without text.
// Errors name the basic event: "Cannot compute expected probabilities for "%s"" and
// "Cannot compute expected costs for "%s"".
EventValues collect_event_values(RunContext& context, Symbol* top, FaultTreeFormula& formula, CostUse costs,
                                 std::int32_t period);

// Derivative mode: the probability of every participating event and the partial derivative of
// the top event's probability with respect to it, in participating order. When the top event's
// probability depends on chance events, both are expected values over one analysis run of the
// model (the derivative taken at each endpoint with the events' probabilities on its path), and
// the formula's probabilities become the expected ones; otherwise they are evaluated directly.
// The run's settings are put back as by collect_event_values.
struct EventDerivatives {
    EventValues values;
    std::vector<double> probabilities;
    std::vector<double> derivatives;
};
EventDerivatives collect_event_derivatives(RunContext& context, Symbol* top, FaultTreeFormula& formula,
                                           std::int32_t period);

}  // namespace jov::ft
