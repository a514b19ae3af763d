// The cut-set input taken from a compiled program: the binary events that a top event depends
// on through fault-tree operators, with their probabilities and costs evaluated by the engine.
#pragma once

#include <cstdint>

#include "faulttree/analysis/cut_sets.h"
#include "faulttree/analysis/formula.h"
#include "faulttree/model/records.h"

namespace jov {
struct RunContext;
struct Symbol;
}  // namespace jov

namespace jov::ft {

// The structure of the top binary over the basic binaries of the current compiled model: or,
// and, not, atleast and exactly, and the conditioning terms the compiler makes of shared
// events (p(A)·X, (1−p(A))·X, and their sum). Probabilities (and, with costs, the true and
// false costs) are evaluated in the context. Raises "Invalid fault tree expression" for a
// structure it cannot read.
// With a series top event, period selects the interval of each series definition and the
// element of each series value; a series event under a scalar top event, or a series without
// the period, is refused with the command's messages.
// Without evaluate_values the structure alone is read: every value stays 0 (the event values
// are then collected by collect_event_values).
FaultTreeFormula formula_from_model(RunContext& context, Symbol* top, CostUse costs,
                                    std::int32_t period = kNoPeriod, bool evaluate_values = true);

// The binary of that name in the compiled model, or null.
Symbol* find_binary(RunContext& context, const char* name);

}  // namespace jov::ft
