#include "faulttree/model/model_owner.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "core/errors.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/model/model_module.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/fault_tree_module.h"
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
    auto made = make_document<CFaultTreeDoc>(copy.workspace);
    made->title = tree->title;
    CFaultTreeDoc& target = static_cast<CFaultTreeDoc&>(copy.workspace->AddDocument(std::move(made)));
    CFaultTreeDoc::CopyViaTempFile(target, *tree);
    set_owner_model(target, &copy);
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

namespace {

class OwnedTree final : public ModelFaultTree {
public:
    // A snapshot fails when the tree had undo on and lost it taking this one (out of memory);
    // a tree that keeps no undo (off, circuit form, library module) is no failure.
    bool SaveUndo(CDrawDoc& model, const std::string& caption) override {
        CFaultTreeDoc* t = owned_fault_tree(model);
        if (!t) return true;
        const bool was_on = (t->m_flags & kDocUndo) != 0;
        return t->SaveUndo(caption.c_str()) || !was_on || (t->m_flags & kDocUndo) != 0;
    }
    void CancelUndo(CDrawDoc& model) override {
        if (CFaultTreeDoc* t = owned_fault_tree(model)) t->CancelUndo();
    }
    void Undo(CDrawDoc& model, int count) override {
        if (CFaultTreeDoc* t = owned_fault_tree(model)) t->Undo(count);
    }
    void FreeUndo(CDrawDoc& model) override {
        if (CFaultTreeDoc* t = owned_fault_tree(model)) t->FreeUndoBuffer();
    }
    void CopyTree(CDrawDoc& source, CDrawDoc& copy) override { copy_owned_fault_tree(source, copy); }

    bool EventPending(const CDrawDoc& model) override {
        const CFaultTreeDoc* tree = owned_fault_tree(const_cast<CDrawDoc&>(model));
        return tree && tree->m_modelAddMode == kModuleNode && tree->m_pAddModule;
    }
    void CancelEvent(CDrawDoc& model) override {
        if (CFaultTreeDoc* tree = owned_fault_tree(model)) {
            tree->m_modelAddMode = 0;
            tree->m_pAddModule = nullptr;
        }
    }
    void MakeEvent(CDrawDoc& model, ModelNode* node) override { make_module_event(model, node); }
    void Untie(CDrawDoc& model, ModelNode* node) override {
        // The links stay with the removed node, so that the model's undo brings both back.
        if (CFaultTreeDoc* tree = owned_fault_tree(model)) tree->RemoveModelNode(node);
    }
    std::string EventText(CDrawDoc& model, ModelNode* node, bool readable) override {
        return module_event_text(model, node, readable);
    }
    void ModelClosing(CDrawDoc& model) override {
        CFaultTreeDoc* tree = owned_fault_tree(model);
        if (!tree || !model.workspace) return;
        tree->m_pOwnerModel = nullptr;
        for (FaultTreeNode* n = tree->m_nodeHead; n; n = n->next) n->modelNode = nullptr;
        model.workspace->CloseDocument(tree);
    }
    bool ConnectEvent(CDrawDoc& model, ModelNode* from, ModelNode* event) override {
        return connect_model_arc(model, from, event);
    }
    void ArcRemoved(CDrawDoc& model, ModelNode* head, ModelNode* tail) override {
        if (CFaultTreeDoc* tree = owned_fault_tree(model)) tree->RemoveModelArc(head, tail);
    }
    std::string LinkText(CDrawDoc& model, const ModelNode* node) override {
        CFaultTreeDoc* tree = owned_fault_tree(model);
        std::string text;
        // Asked only of tied nodes, so the tree's node is there already and nothing is made.
        if (!tree || !tree->FindNodeForModelNode(const_cast<ModelNode*>(node), false)) return text;
        if (!tree->GetModelNodeLinkText(const_cast<ModelNode*>(node), text)) text.clear();
        return text;
    }
};

}  // namespace

ModelFaultTree& model_fault_tree() {
    // Holds nothing of its own: each call finds the model's tree in its workspace.
    static OwnedTree tree;
    return tree;
}

void set_owner_model(CFaultTreeDoc& tree, CDrawDoc* model) {
    tree.m_pOwnerModel = model;
    if (model) model->fault_tree = &model_fault_tree();
}


}  // namespace jov::ft
