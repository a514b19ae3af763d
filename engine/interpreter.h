// The interpreter of compiled code. A cell's code is a small data-flow graph: operation nodes
// that know their parent and the operand slot they feed, and a chain of leaves that read
// symbols, events and run values. The interpreter walks the leaf chain once; each leaf's value
// goes into its parent's slot, a node whose last pending operand arrives fires at once and
// passes its result upward, and the root's result becomes the cell's value. Nodes keep their
// operand values between evaluations, so a re-evaluation fetches only the leaves that
// invalidation marked.
#pragma once

#include <cstdint>

#include "lang/code.h"

namespace jov {

struct RunContext;

// 1 when the cell's value is complete (valid unless volatile), 0 when it had to defer.
int interpret_expression(RunContext& context, ValueCell* cell);

// Computes one operation node from its slots, as the walk does when its last operand arrives
// (no conditionals; they need the walk). Used by the series plans.
TaggedValue compute_operation(RunContext& context, ValueCell* cell, CodeNode* node, bool from_plan);

// The "display" built-in: writes slot 1 to the session log, formatted by slot 2.
double display_value(RunContext& context, CodeNode* node);

// Forgets a cell's partial evaluation so the next one starts from scratch.
void reset_cell_evaluation(RunContext& context, ValueCell* cell);

// Writes "Evaluating variable: <name>\r\n" for the innermost cell under evaluation that has an
// owner into the message buffer, or makes it empty.
void describe_evaluation_context();

// Decimal places of numbers the engine writes to the session log: the application's
// "DecimalPlaces" setting itself, number_display.decimal_places (core/number_display.h).

// Rounds half away from zero (integer results).
double round_half_away(double v);

}  // namespace jov
