// The fault tree a model document owns, as the model documents reach it: undo in step with the
// model's drawing undo, and a copy of the tree for a copy of the model.
#pragma once

namespace jov {
class CDrawDoc;
}

namespace jov::ft {

class CFaultTreeDoc;

// The tree of the model's workspace that the model owns, or null.
CFaultTreeDoc* owned_fault_tree(CDrawDoc& model);
// Gives `copy` (a model of the same workspace, just filled from `source`) a tree of its own
// made from the source's tree, its nodes linked to the copy's nodes of the same names. Nothing
// when the source owns no tree.
void copy_owned_fault_tree(CDrawDoc& source, CDrawDoc& copy);
// Fills the model documents' fault-tree hooks with the functions above.
void install_model_fault_tree_hooks();

}  // namespace jov::ft
