#include "faulttree/model/model_module.h"

#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "faulttree/convert/conversion.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/model/model_owner.h"
#include "model/draw_doc.h"
#include "model/fault_tree_module.h"
#include "model/records.h"
#include "workspace/workspace.h"

namespace jov::ft {

namespace {

// Node marks of the writer: written in place where used, and declared already (left by the
// last text written).
constexpr std::uint32_t kMarkInline = 0x1;
constexpr std::uint32_t kMarkWritten = 0x2;

// Lends the module choice to a tree that has no window while it asks.
class ChooserUi : public FaultTreeUi {
public:
    CFaultTreeDoc* ChooseModule(const std::vector<CFaultTreeDoc*>& candidates) override {
        return model_module_ui().choose_module ? model_module_ui().choose_module(candidates) : nullptr;
    }
    FaultTreeNode* ChooseModuleInput(FaultTreeNode* module, FaultTreeInputLink* linked_already) override {
        return model_module_ui().choose_input ? model_module_ui().choose_input(module, linked_already) : nullptr;
    }
};

class LentUi {
public:
    LentUi(CFaultTreeDoc& tree, FaultTreeUi* ui) : tree_(tree), saved_(tree.m_pView) {
        if (!tree_.m_pView) tree_.m_pView = ui;
    }
    ~LentUi() { tree_.m_pView = saved_; }
    LentUi(const LentUi&) = delete;
    LentUi& operator=(const LentUi&) = delete;

private:
    CFaultTreeDoc& tree_;
    FaultTreeUi* saved_;
};

// The workspace's fault trees that a module may be taken from (cut-set documents are not trees).
std::vector<CFaultTreeDoc*> workspace_trees(CJovDoc& workspace) {
    std::vector<CFaultTreeDoc*> trees;
    for (const auto& d : workspace.documents())
        if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get()); t && !(t->m_flags & kDocCutSets)) trees.push_back(t);
    return trees;
}

// The model node's name: the title, or the title and the first number from 2 on that no
// other node of the model has.
std::string unused_node_name(const CDrawDoc& model, const std::string& title) {
    const std::string base = title.empty() ? std::string("Module") : title;
    if (!model.FindNodeByName(base)) return base;
    for (int k = 2;; ++k) {
        const std::string name = base + " " + std::to_string(k);
        if (!model.FindNodeByName(name)) return name;
    }
}

}  // namespace

ModelModuleUi& model_module_ui() {
    static ModelModuleUi ui;
    return ui;
}

bool embed_fault_tree_module(CDrawDoc& model) {
    CJovDoc* workspace = model.workspace;
    if (!workspace) raise_engine_error(kErrInsufficientResources);
    CFaultTreeDoc* tree = owned_fault_tree(model);
    const bool made = tree == nullptr;
    if (made) {
        auto doc = make_document<CFaultTreeDoc>(workspace);
        doc->title = model.title;
        doc->key = workspace->NewSubDocKey();
        // The settings of a tree a model owns: no automatic arrangement, owned.
        doc->m_flags = (doc->m_flags & ~kDocAutoArrange) | kDocOwnedByModel;
        set_owner_model(*doc, &model);
        tree = &static_cast<CFaultTreeDoc&>(workspace->AddDocument(std::move(doc)));
    }
    tree->m_pAddModule = nullptr;
    tree->m_modelAddMode = 0;
    int chosen = 0;
    {
        ChooserUi chooser;
        LentUi lent(*tree, &chooser);
        chosen = tree->CheckModuleTitles(false, workspace_trees(*workspace));
    }
    if (chosen && tree->m_pAddModule) {
        tree->m_modelAddMode = kModuleNode;
        return true;
    }
    tree->m_pAddModule = nullptr;
    // A tree made for this command and not used goes again. One the model had already stays:
    // the model's undo steps may still lead back to it.
    if (made) workspace->CloseDocument(tree);
    return false;
}

void make_module_event(CDrawDoc& model, ModelNode* node) {
    CFaultTreeDoc* tree = owned_fault_tree(model);
    if (!tree || !node || tree->m_modelAddMode != kModuleNode || !tree->m_pAddModule) return;
    const std::string title = tree->m_pAddModule->title;
    FaultTreeNode* event = tree->NewNode(false, kModuleNode);
    event->modelNode = node;
    ++tree->m_linkedNodeCount;
    node->role_flags |= kRoleTiedToFaultTree | kRoleFaultTreeModuleEvent;
    node->flags |= kNodeDummy;
    const std::string name = unused_node_name(model, title);
    if (name.size() > 0x7FFF) raise_engine_error(kErrInsufficientMemory);
    char* copy = pool_strdup_checked(model.pool, name.data(), static_cast<std::uint32_t>(name.size()));
    if (node->name) pool_free(model.pool, node->name);
    node->name = copy;
    node->name_length = static_cast<std::int16_t>(name.size());
    // The tree leaves its event-adding mode.
    tree->m_modelAddMode = 0;
    tree->m_pAddModule = nullptr;
    tree->UpdateStatusFlags();
}

std::string module_event_text(CDrawDoc& model, ModelNode* node, bool readable) {
    CFaultTreeDoc* tree = owned_fault_tree(model);
    if (!tree) return {};
    for (FaultTreeNode* n = tree->m_nodeHead; n; n = n->next) n->marks &= ~(kMarkInline | kMarkWritten);
    FaultTreeNode* event = tree->FindNodeForModelNode(node, false);
    CFaultTreeDoc* module = event && event->kind == kModuleNode && event->moduleLink ? event->moduleLink->target : nullptr;
    if (!module) return {};
    const ConversionSetup setup = workspace_conversion_setup(*module);
    GeneratedProgram out;
    // The writer names the event in the module's pool; the name is not kept past this text.
    auto drop_name = [&] {
        if (event->programName) pool_free(module->m_pool, event->programName);
        event->programName = nullptr;
    };
    int written = 0;
    try {
        written = GenerateProgram(*module, true, kOutputInto, event, readable, setup, out);
    } catch (...) {
        drop_name();
        throw;
    }
    drop_name();
    if (!written) throw JovError();
    return out.text;
}

bool connect_model_arc(CDrawDoc& model, ModelNode* from, ModelNode* event) {
    CFaultTreeDoc* tree = owned_fault_tree(model);
    FaultTreeNode* module = tree ? tree->FindNodeForModelNode(event, false) : nullptr;
    // An event that no longer stands for a module takes the arc as any node does.
    if (!module || module->kind != kModuleNode) return true;
    const bool had_node = tree->FindNodeForModelNode(from, false) != nullptr;
    const std::uint32_t had_flags = from->role_flags & kRoleTiedToFaultTree;
    // Nothing of a refused arc stays behind: a node made for it goes again.
    auto drop_made_node = [&] {
        if (had_node) return;
        tree->RemoveModelNode(from);
        from->role_flags = (from->role_flags & ~kRoleTiedToFaultTree) | had_flags;
    };
    FaultTreeNode* source = tree->FindNodeForModelNode(from, true);
    int made = 0;
    {
        ChooserUi chooser;
        LentUi lent(*tree, &chooser);
        tree->m_pConnectFrom = source;
        try {
            made = tree->CanConnect(module, true, false, false, true, false, nullptr);
        } catch (...) {
            tree->m_pConnectFrom = nullptr;
            drop_made_node();
            throw;
        }
        tree->m_pConnectFrom = nullptr;
    }
    if (!made) {
        drop_made_node();
        return false;
    }
    tree->UpdateStatusFlags();
    return true;
}

}  // namespace jov::ft
