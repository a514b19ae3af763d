// The cut-sets document of a run document: made by the first generation that finds sets, given
// each later generation's sets, and closed when the run's policy data is released or by the
// user. It belongs to the workspace and carries the run document's key as its main-model key;
// the two find each other by that key, so neither holds a pointer that could outlive the other.
#pragma once

#include "faulttree/analysis/cut_set_command.h"
#include "faulttree/model/fault_tree_doc.h"

namespace jov {
class CJovInputDoc;
struct RunContext;
}  // namespace jov

namespace jov::ft {

// The run document's cut-sets document in its workspace, or null.
CFaultTreeDoc* find_cut_set_document(const CJovInputDoc& run_document);

// The run document's cut-sets document, made when it has none: a fault-tree document flagged
// as cut sets, keyed to the run document, titled "Cut Sets" made unique, and added to the run
// document's workspace. Null when the run document is not in a workspace.
CFaultTreeDoc* cut_set_document(CJovInputDoc& run_document);

// Replaces what the cut-sets document keeps with the outcome of a generation: the events in
// bit order, the sets and their texts in report order, and the count; with the structure of the
// top event they were generated for, the circuit's; the first set becomes the one on show.
void store_cut_sets(CFaultTreeDoc& cut_sets, const CutSetOutcome& outcome,
                    const FaultTreeFormula* formula = nullptr, const std::string& top_name = {});

// When the document has a cut-sets document: closes it.
void release_cut_set_document(CJovInputDoc& run_document);

// Readies the compiled code for a walk of the fault tree: every binary of the fault-tree
// structure is invalidated with its elements and everything computed from it, so that the next
// evaluation reads the events' values afresh (an event-value run leaves values of its last path
// behind).
void link_fault_tree_code(RunContext& context);

}  // namespace jov::ft
