#include "model/fault_tree_module.h"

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

}  // namespace jov
