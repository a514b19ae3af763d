#include "model/fault_tree_module.h"

#include "model/records.h"

namespace jov {

ModelFaultTreeModuleHooks& model_fault_tree_module_hooks() {
    static ModelFaultTreeModuleHooks hooks;
    return hooks;
}

bool fault_tree_event_pending(const CDrawDoc& model) {
    const auto& h = model_fault_tree_module_hooks();
    return h.event_pending && h.event_pending(model);
}

void cancel_fault_tree_event(CDrawDoc& model) {
    const auto& h = model_fault_tree_module_hooks();
    if (h.cancel_event) h.cancel_event(model);
}

void make_fault_tree_event(CDrawDoc& model, ModelNode* node) {
    const auto& h = model_fault_tree_module_hooks();
    if (h.make_event && fault_tree_event_pending(model)) h.make_event(model, node);
}

void untie_fault_tree_node(CDrawDoc& model, ModelNode* node) {
    const auto& h = model_fault_tree_module_hooks();
    if (h.untie) h.untie(model, node);
}

bool arc_feeds_fault_tree_event(const ModelNode* to) {
    return to && (to->role_flags & kRoleFaultTreeModuleEvent) && model_fault_tree_module_hooks().connect_event;
}

bool connect_fault_tree_event(CDrawDoc& model, ModelNode* from, ModelNode* event) {
    const auto& h = model_fault_tree_module_hooks();
    return !h.connect_event || h.connect_event(model, from, event);
}

void fault_tree_arc_removed(CDrawDoc& model, ModelNode* head, ModelNode* tail) {
    const auto& h = model_fault_tree_module_hooks();
    if (h.arc_removed && head && (head->role_flags & kRoleTiedToFaultTree)) h.arc_removed(model, head, tail);
}

std::string fault_tree_link_text(CDrawDoc& model, const ModelNode* node) {
    const auto& h = model_fault_tree_module_hooks();
    return h.link_text && node && (node->role_flags & kRoleTiedToFaultTree) ? h.link_text(model, node) : std::string();
}

}  // namespace jov
