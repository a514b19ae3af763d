// The cut-set input taken from a compiled program: the binary events that a top event depends
// on through fault-tree operators, with their probabilities and costs evaluated by the engine.
#pragma once

#include "faulttree/analysis/cut_sets.h"
#include "faulttree/analysis/formula.h"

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
FaultTreeFormula formula_from_model(RunContext& context, Symbol* top, CostUse costs);

// The binary of that name in the compiled model, or null.
Symbol* find_binary(RunContext& context, const char* name);

}  // namespace jov::ft
