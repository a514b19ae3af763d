// Two kinds of symbol whose reads are a small computation over events rather than one cell:
// - a value given per combination of influencing event states whose influencing event has no
//   known state during a run (its node averages its branches): the value is the
//   probability-weighted average of its cells over that event's allowed states;
// - a prob symbol, prob(E.s) in a pay or receive expression: the conditional probability of state
//   s of chance event E given what is known at that payoff step, from the prob evaluator.
// The compiler records, for every payoff step that reads a prob symbol, a snapshot of the prob
// evaluator's ordering (the symbol's scopes); a read restores the snapshot of the step being
// evaluated, which `current_payoff_cells` names.
//
// Reading a plain value symbol (evaluate_value_symbol) is engine/evaluate.h's; it calls
// average_over_unknown_events through the evaluator's services.
#pragma once

#include "lang/program.h"

namespace jov {

struct RunContext;
struct CompiledModel;
struct ConditioningEntry;

// One payoff step that reads a prob symbol: the step's key (the address of its payoff node's
// cells pointer) and the prob evaluator's ordering there. A prob symbol keeps its list of scopes
// in its `cells` field (its cell count stays 0); its target state is its `element_count` and its
// event its `owning_event`.
struct ProbScope {
    ProbScope* next;
    ValueCell** key;
    ConditioningEntry* entries;
};

ProbScope*& prob_symbol_scopes(Symbol& symbol);

// The averaged value of a value symbol over its influencing events that are unknown at an
// averaging node, into the symbol's cached value. 0 when no run is in progress (the read is then
// deferred) or when a cell had to be deferred. Raises "Influencing event \"%s\" is not in a
// known state." for an influencing event whose state is unknown at a node that does not average.
int average_over_unknown_events(RunContext& context, Symbol* symbol, CodeLeaf* leaf,
                                int* volatile_out);

// The conditional probability of the prob symbol's target state at the payoff step being
// evaluated. Leaves the event in state 0. Engine message 68 when every state has probability 0.
double evaluate_prob_symbol(RunContext& context, Symbol* symbol);

// The compiler's bookkeeping of a prob reference at the payoff step being compiled: orders the
// prob evaluator for the event there, adds the conditioning events to the prob symbol's
// influences and pushes the scope. The event must not be fixed already (engine errors 16, 17);
// a conditioning event inside a "dont" lottery raises engine error 70.
void add_prob_scope(CompiledModel& model, Symbol* prob, Event* event);

// Installs the averaging and the prob symbol read into the evaluator's services and
// add_prob_scope as the compiler's prob scopes; installs the prob evaluator too.
void install_value_symbols();

}  // namespace jov
