// The dependence arcs a model's formulas call for: every node a node's definition names gets an
// arc into that node, and arcs that no formula uses and that carry no conditioning are offered
// for removal.
#pragma once

#include "model/draw_doc.h"

namespace jov {

inline constexpr char kConstructArcsCaption[] = "Construct Arcs from Formulas";

// A dependence arc (flag 0x4) from `from` to `to` at the end of the arc lists; null when both
// are the same node. Raises "Insufficient memory." when the pool is exhausted.
ModelArc* add_dependence_arc(CDrawDoc& doc, ModelNode* from, ModelNode* to);

// Marks (arc mark 0x1) the arc into `node` from every other node its tables name, making the
// dependence arcs that are missing. Returns the number of arcs made.
int mark_formula_arcs(CDrawDoc& doc, ModelNode* node);

// Clears the arc marks, marks the arcs every node's formulas need (making missing ones) and
// then removes the arcs no formula uses: each after a question, or all without one.
// `added` and `removed` receive the counts.
void delete_superfluous_arcs(CDrawDoc& doc, bool without_asking, int* added = nullptr, int* removed = nullptr);

// The command: under one undo snapshot, arcs from formulas with asking, then the model is
// marked changed and its default tree rebuilt. False (and no snapshot kept) when no arc was
// made or removed.
bool construct_arcs_from_formulas(CDrawDoc& doc);

}  // namespace jov
