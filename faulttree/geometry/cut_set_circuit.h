// The circuit of a cut-sets document: built from the compiled top event (or, and and not over
// basic events), with one cut set at a time marked on it.
#pragma once

#include <string>
#include <vector>

#include "faulttree/analysis/formula.h"
#include "faulttree/geometry/circuit.h"

namespace jov::ft {

// Builds the circuit of the formula's top event; u and v are the gate half width and node half
// height. Other operations than or, and and not build nothing. Returns 1, or 0 with the circuit
// freed and "Circuit diagram is empty" in error.
int build_cut_set_circuit(const FaultTreeFormula& formula, const std::string& top_name, std::int32_t u,
                          std::int32_t v, std::int32_t label_width, Circuit& circuit, std::string& error);

// One literal of the cut set on show.
struct CircuitLiteral {
    std::string identifier;
    bool negated = false;
};

// Marks the cut set: its events' inputs come inside the cut set (a complemented event as not
// occurred), then every element that conducts under them is marked Conducting with everything
// below it, whose inputs go outside again.
void show_cut_set(Circuit& circuit, const std::vector<CircuitLiteral>& cut_set);

}  // namespace jov::ft
