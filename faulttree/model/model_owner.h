// The fault tree a model document owns, as the model documents reach it: undo in step with the
// model's drawing undo, a copy of the tree for a copy of the model, and the module events of
// its diagram. A tree that takes a model as its owner gives the model the ModelFaultTree
// through which it asks.
#pragma once

namespace jov {
class CDrawDoc;
class ModelFaultTree;
}

namespace jov::ft {

class CFaultTreeDoc;

// The tree of the model's workspace that the model owns, or null.
CFaultTreeDoc* owned_fault_tree(CDrawDoc& model);
// Gives `copy` (a model of the same workspace, just filled from `source`) a tree of its own
// made from the source's tree, its nodes linked to the copy's nodes of the same names. Nothing
// when the source owns no tree.
void copy_owned_fault_tree(CDrawDoc& source, CDrawDoc& copy);
// What a model asks of the tree it owns (model/fault_tree_module.h).
ModelFaultTree& model_fault_tree();
// The tree takes `model` as its owner (null: none); the model then asks it through
// model_fault_tree().
void set_owner_model(CFaultTreeDoc& tree, CDrawDoc* model);

}  // namespace jov::ft
