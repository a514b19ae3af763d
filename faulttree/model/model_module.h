// Fault-tree modules embedded in a model's influence diagram: the tree the model owns for them,
// the choice of the module, the value node that becomes the module's event, and the event's
// declaration in the model's program text.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace jov {
class CDrawDoc;
struct ModelNode;
}

namespace jov::ft {

class CFaultTreeDoc;
struct FaultTreeNode;
struct FaultTreeInputLink;

// What the embedding asks of the user; the desktop program fills it in (empty: nothing is
// chosen, so nothing is embedded).
struct ModelModuleUi {
    // The tree to embed among the candidates, or null.
    std::function<CFaultTreeDoc*(const std::vector<CFaultTreeDoc*>&)> choose_module;
    // The input inside the module node's tree that a new arc feeds (its candidates marked),
    // leaving out `linked` (the inputs the arc feeds already), or null.
    std::function<FaultTreeNode*(FaultTreeNode* module, FaultTreeInputLink* linked)> choose_input;
};
ModelModuleUi& model_module_ui();

// The Fault Tree Module command on the model: makes the model's own tree when it has none and
// lets the user choose the module. True when the next value node placed becomes its event; a
// tree made for nothing is closed again.
bool embed_fault_tree_module(CDrawDoc& model);

// Turns the value node just placed into the event of the chosen module: a module node of the
// model's tree stands for it, it is marked tied and an event, it becomes a dummy, and it takes
// the module's title for its name (numbered when that name is taken).
void make_module_event(CDrawDoc& model, ModelNode* node);

// The declaration of the event in the model's program: the module's declarations, then
// "binary <event> = <module's top event>;". Readable names with `readable`. Raises (silently,
// the tree shows its own message) when the module cannot be written.
std::string module_event_text(CDrawDoc& model, ModelNode* node, bool readable);

// An arc drawn from `from` into the event: the tree connects the node standing for `from` to
// the event's module node, the user choosing the module input (one more input when they are
// connected already). False when the tree refuses or no input is chosen; a tree node made for
// `from` by this call then goes again.
bool connect_model_arc(CDrawDoc& model, ModelNode* from, ModelNode* event);


}  // namespace jov::ft
