// Modules of a fault-tree formula: the gates whose subtrees share no gate or event with the
// rest of the structure, so that they reach the top only through the gate itself. A module's
// function depends on variables of its own, and it can be analysed apart and stand as one
// variable in the gates above it.
#pragma once

#include <vector>

#include "faulttree/analysis/formula.h"

namespace jov::ft {

// By gate index: 1 when the gate is reached from the top and is a module. The top gate is
// always one. Found in linear time from the dates at which a depth-first walk from the top
// first enters, leaves and last meets each gate and event: a gate is a module when everything
// below it is first met after the gate is entered and last met before it is left.
std::vector<char> find_modules(const FaultTreeFormula& formula);

// The same function with its AND and OR gates regrouped so that more of it falls into modules:
// an operand gate of the same kind that nothing else uses is merged into its user, and the
// operands of a gate that share nothing with its other operands nor with the rest of the
// structure are gathered under a new gate of the same kind, which is a module. Events keep
// their indexes; the new gates are added after the others, and gates merged away stay
// unreached from the top.
FaultTreeFormula with_grouped_modules(const FaultTreeFormula& formula);

// The same function with the gate operands of every gate reordered so that operands that use
// the same shared node (a gate or event that more than one gate uses) stand next to each other:
// stably sorted by the first shared node met below each. Where the operands of an OR or AND
// share events in a scattered way, a depth-first variable order then keeps each shared event
// close to the operands that use it, and operands that share with nobody else form modules.
// Sets changed to whether any operand moved.
FaultTreeFormula with_clustered_operands(const FaultTreeFormula& formula, bool& changed);

}  // namespace jov::ft
