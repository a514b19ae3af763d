// The links between a model document's own fault tree and the model's nodes: the fault-tree
// node that stands for a model node, removing it or the connection between two of them, and
// the text that tells where a model node feeds fault-tree modules.
#include <string>

#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/model/model_owner.h"
#include "model/draw_doc.h"
#include "model/records.h"

namespace jov::ft {

namespace {

// Model node role flags owned by the fault trees: linked to a fault-tree node, and (in addition)
// its fault-tree node is a module.
constexpr std::uint32_t kModelLinkedToTree = 0x1000;
constexpr std::uint32_t kModelLinkedToModule = 0x2000;

}  // namespace

FaultTreeNode* CFaultTreeDoc::FindNodeForModelNode(ModelNode* model_node, bool create) {
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next)
        if (n->modelNode == model_node) return n;
    if (!create || !model_node) return nullptr;
    FaultTreeNode* n = NewNode(false, kValueNode);
    n->modelNode = model_node;
    ++m_linkedNodeCount;
    model_node->role_flags |= kModelLinkedToTree;
    return n;
}

bool CFaultTreeDoc::RemoveModelNode(ModelNode* model_node) {
    FaultTreeNode* n = FindNodeForModelNode(model_node, false);
    if (!n) return false;
    RemoveNode(n, true);
    --m_linkedNodeCount;
    return true;
}

void CFaultTreeDoc::RemoveModelArc(ModelNode* model_node, ModelNode* other) {
    FaultTreeNode* to = FindNodeForModelNode(model_node, false);
    FaultTreeNode* from = FindNodeForModelNode(other, false);
    if (!to || !from) return;
    for (FaultTreeConnection* c = from->outHead; c; c = c->nextOut)
        if (c->dest == to) {
            RemoveConnection(c, true);
            return;
        }
}

int CFaultTreeDoc::GetModelNodeLinkText(ModelNode* model_node, std::string& text) {
    FaultTreeNode* n = FindNodeForModelNode(model_node, true);
    if (!n->outHead) return 0;
    text = "->";
    if (!n->outHead->nextOut) {
        text += ft_append_input_link_text(n->outHead->inputLinkHead);
        return 1;
    }
    for (FaultTreeConnection* c = n->outHead; c; c = c->nextOut) {
        const auto* linked = static_cast<const ModelNode*>(c->dest->modelNode);
        const std::string name = linked ? linked->GetName(true) : std::string();
        text += name.empty() ? "unnamed" : name;
        text += "(" + ft_append_input_link_text(c->inputLinkHead) + ")";
        if (c->nextOut) text += "\n->";
    }
    return 1;
}

void CFaultTreeDoc::RelinkOwnerModel(const std::vector<CDrawDoc*>& models) {
    if (m_ownerModelId == 0) return;
    CDrawDoc* owner = nullptr;
    for (CDrawDoc* m : models)
        if (m->document_file_id == m_ownerModelId) {
            owner = m;
            break;
        }
    if (!owner) return;
    set_owner_model(*this, owner);
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next) {
        if (n->modelNode || n->modelNodeId == 0) continue;
        ModelNode* found = nullptr;
        for (int kind = 0; kind < kNodeKindCount && !found; ++kind)
            for (ModelNode* m = owner->node_first[kind]; m; m = m->next)
                if (m->file_id == n->modelNodeId) {
                    found = m;
                    break;
                }
        if (!found) continue;
        n->modelNode = found;
        found->role_flags |= n->kind == kModuleNode ? kModelLinkedToTree | kModelLinkedToModule : kModelLinkedToTree;
        ++m_linkedNodeCount;
    }
}

}  // namespace jov::ft
