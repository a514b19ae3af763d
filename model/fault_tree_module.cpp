/*
 * Passes the model code's calls about module events to the ModelFaultTree the document holds,
 * after a null check on that pointer. Arc removal and link text also test the node's role flag
 * first, so untied nodes cost no virtual call.
 */
#include "model/fault_tree_module.h"

#include "model/draw_doc.h"
#include "model/records.h"

namespace jov {

bool fault_tree_event_pending(const CDrawDoc& model) {
    return model.fault_tree && model.fault_tree->EventPending(model);
}

void cancel_fault_tree_event(CDrawDoc& model) {
    if (model.fault_tree) model.fault_tree->CancelEvent(model);
}

void make_fault_tree_event(CDrawDoc& model, ModelNode* node) {
    // The pending test is false for a null tree, so it also guards the dereference.
    if (fault_tree_event_pending(model)) model.fault_tree->MakeEvent(model, node);
}

void untie_fault_tree_node(CDrawDoc& model, ModelNode* node) {
    if (model.fault_tree) model.fault_tree->Untie(model, node);
}

bool arc_feeds_fault_tree_event(const ModelNode* to) {
    return to && (to->role_flags & kRoleFaultTreeModuleEvent);
}

bool connect_fault_tree_event(CDrawDoc& model, ModelNode* from, ModelNode* event) {
    return !model.fault_tree || model.fault_tree->ConnectEvent(model, from, event);
}

void fault_tree_arc_removed(CDrawDoc& model, ModelNode* head, ModelNode* tail) {
    // Only the head's flag is tested; the tail is handed on unchecked, even when null.
    if (model.fault_tree && head && (head->role_flags & kRoleTiedToFaultTree))
        model.fault_tree->ArcRemoved(model, head, tail);
}

std::string fault_tree_link_text(CDrawDoc& model, const ModelNode* node) {
    return model.fault_tree && node && (node->role_flags & kRoleTiedToFaultTree) ? model.fault_tree->LinkText(model, node)
                                                                                : std::string();
}

}  // namespace jov
