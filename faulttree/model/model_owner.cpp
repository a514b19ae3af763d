#include "faulttree/model/model_owner.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "core/errors.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/model/model_module.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "workspace/workspace.h"

namespace jov::ft {

namespace {

// Model node role flags owned by the fault trees (as in model_links.cpp): linked to a tree node,
// and that node is a module.
constexpr std::uint32_t kModelLinkedToTree = 0x1000;
constexpr std::uint32_t kModelLinkedToModule = 0x2000;

}  // namespace

CFaultTreeDoc* owned_fault_tree(CDrawDoc& model) {
    if (!model.workspace) return nullptr;
    for (const auto& d : model.workspace->documents())
        if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get()); t && t->m_pOwnerModel == &model) return t;
    return nullptr;
}

void copy_owned_fault_tree(CDrawDoc& source, CDrawDoc& copy) {
    CFaultTreeDoc* tree = owned_fault_tree(source);
    if (!tree) return;
    if (!copy.workspace) raise_engine_error(kErrInsufficientResources);
    auto made = std::make_unique<CFaultTreeDoc>();
    made->m_title = tree->m_title;
    CFaultTreeDoc& target = static_cast<CFaultTreeDoc&>(copy.workspace->AddDocument(std::move(made)));
    CFaultTreeDoc::CopyViaTempFile(target, *tree);
    target.m_pOwnerModel = &copy;
    target.m_ownerModelId = 0;
    // The copied nodes name the source's model nodes by their stored ids; they take the copy's
    // node of the same name.
    std::unordered_map<std::uint32_t, std::string> names;
    for (int kind = 0; kind < kNodeKindCount; ++kind)
        for (ModelNode* m = source.node_first[kind]; m; m = m->next) names[m->object_id] = m->GetName(true);
    target.m_linkedNodeCount = 0;
    for (FaultTreeNode* n = target.m_nodeHead; n; n = n->next) {
        auto name = names.find(n->modelNodeId);
        if (n->modelNodeId == 0 || name == names.end()) continue;
        ModelNode* found = copy.FindNodeByName(name->second);
        if (!found) continue;
        n->modelNode = found;
        found->role_flags |= n->kind == kModuleNode ? kModelLinkedToTree | kModelLinkedToModule : kModelLinkedToTree;
        ++target.m_linkedNodeCount;
    }
}

void install_model_fault_tree_hooks() {
    ModelFaultTreeHooks& h = model_fault_tree_state.hooks;
    // A snapshot fails when the tree had undo on and lost it taking this one (out of memory);
    // a tree that keeps no undo (off, circuit form, library module) is no failure.
    h.save_undo = [](CDrawDoc& model, const std::string& caption) {
        CFaultTreeDoc* t = owned_fault_tree(model);
        if (!t) return true;
        const bool was_on = (t->m_flags & kDocUndo) != 0;
        return t->SaveUndo(caption.c_str()) || !was_on || (t->m_flags & kDocUndo) != 0;
    };
    h.cancel_undo = [](CDrawDoc& model) {
        if (CFaultTreeDoc* t = owned_fault_tree(model)) t->CancelUndo();
    };
    h.undo = [](CDrawDoc& model, int count) {
        if (CFaultTreeDoc* t = owned_fault_tree(model)) t->Undo(count);
    };
    h.free_undo = [](CDrawDoc& model) {
        if (CFaultTreeDoc* t = owned_fault_tree(model)) t->FreeUndoBuffer();
    };
    h.copy_tree = copy_owned_fault_tree;
    install_model_module_hooks();
}

}  // namespace jov::ft
