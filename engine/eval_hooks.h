// The built-ins' narrow road to evaluation on demand.
//
// The built-ins read the cells of arrays and the elements of series, and those may not be
// computed yet. Computing them is the evaluator's business, which sits beside the built-ins in
// the engine and installs its routines here at start-up; tests install small stand-ins over
// hand-built symbols and cells. Every routine may raise an engine error or throw the
// deferred-series restart (int 2); the built-ins let both pass.
#pragma once

#include <cstdint>

#include "lang/code.h"

namespace jov {

struct RunContext;
struct Symbol;

struct EvaluationHooks {
    // The value of a cell, computing it first when its valid flag (0x1) is clear.
    TaggedValue (*evaluate_value)(RunContext& context, ValueCell* cell) = nullptr;
    // Makes the elements first..last of a series evaluated, computing the series first when
    // its evaluated range stops short of last. Recursion raises engine message 46 or, under a
    // restart point, throws 2.
    void (*evaluate_series_elements)(RunContext& context, Symbol* series, std::int32_t first,
                                     std::int32_t last) = nullptr;
    // Evaluates a value symbol when its cell is not evaluated yet, caches the result and marks
    // the symbol cached; returns the value. Used before a derivative walks the code of a value.
    TaggedValue (*evaluate_value_symbol)(RunContext& context, Symbol* value) = nullptr;
};

// The installed routines (owned here; written by the evaluator at start-up and by tests).
extern EvaluationHooks evaluation_hooks;

// Installs a set of routines and returns the set installed before.
EvaluationHooks install_evaluation_hooks(const EvaluationHooks& hooks);

// ---- The built-ins' calls -----------------------------------------------------------------
// A cell's value: a valid cell is read as it stands; any other goes to the evaluator (an
// internal error when none is installed).
TaggedValue demand_cell_value(RunContext& context, ValueCell* cell);

// Makes series elements first..last evaluated. Without an evaluator the elements are read as
// they stand; an element never computed then fails as an internal error.
void demand_series_elements(RunContext& context, Symbol* series, std::int32_t first,
                            std::int32_t last);

// Makes sure a value symbol's cell is evaluated (see evaluate_value_symbol).
void demand_value_symbol(RunContext& context, Symbol* value);

// ---- Run-globals reset ----------------------------------------------------------------------
// The engine units that keep run globals (evaluator, built-ins) add a step here; a run-context
// reset runs every step once, in the order added, then the step installed before the engine's.
// Adding a step again, or in another order, changes nothing.
void add_run_globals_reset_step(void (*step)());

}  // namespace jov
