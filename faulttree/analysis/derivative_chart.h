// The "Partial Derivatives" bar chart of a derivative run: one series per event, with the
// partial derivative and the maximum impact as its two bars.
#pragma once

#include <cstdint>

#include "faulttree/analysis/cut_set_command.h"

namespace jov {
class CBarGraphDoc;
class CJovDoc;
}  // namespace jov

namespace jov::ft {

// Makes the chart in the workspace for the model with that key: a series per event in the
// outcome's order, labelled by its display name with '_' shown as a blank; bar 0 the derivative
// (from 0 to it), bar 1 the maximum impact; both points carry the event's probability. The
// series are sorted by the maximum impact (by_impact) or the derivative, largest first.
CBarGraphDoc& chart_derivatives(CJovDoc& workspace, std::int32_t model_key, const DerivativeOutcome& outcome,
                                bool by_impact);

}  // namespace jov::ft
