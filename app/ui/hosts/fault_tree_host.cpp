/*
 * Connects the fault-tree windows and a model's embedded modules to the running application. Each
 * request reaches the frame or the session through the application object at the time of the call,
 * so a frame created or closed later is respected. The module choosers are callbacks that hold a
 * reference to the application, which must outlive them.
 */
#include "app/ui/hosts/fault_tree_host.h"

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "faulttree/model/model_module.h"
#include "faulttree/ui/ft_canvas.h"
#include "faulttree/ui/ft_dialogs.h"
#include "faulttree/ui/ft_node_sheet.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Chooses a module input in "Select Module Input" for a tree without a window of its own, and
// one level down when the chosen input is itself a module.
class ModuleInputChooser : public ft::FaultTreeUi {
public:
    explicit ModuleInputChooser(CJovApp& app) : app_(app) {}
    ft::FaultTreeNode* ChooseModuleInput(ft::FaultTreeNode* module, ft::FaultTreeInputLink* linked) override {
        if (!module) return nullptr;
        ft::CFTSelectModuleInput dialog(*module, linked, this, app_.Frame());
        return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : nullptr;
    }

private:
    CJovApp& app_;
};

}  // namespace

bool DesktopFaultTreeHost::DefineNode(ft::CFaultTreeDoc& tree, ft::FaultTreeNode& node, int) {
    // The sheet receives only the tree, so the node to define travels as the tree's current node
    // and has to be set first.
    tree.m_pCurNode = &node;
    return ft::DefineNode(tree, app_.Frame());
}

void DesktopFaultTreeHost::TreeChanged(ft::CFaultTreeDoc&) {
    if (CMainFrame* frame = app_.Frame()) frame->UpdateFrameTitle();
}

CJovDoc* DesktopFaultTreeHost::Workspace() { return app_.Session().Workspace(); }

std::vector<ft::CFaultTreeDoc*> DesktopFaultTreeHost::FaultTrees() {
    std::vector<ft::CFaultTreeDoc*> trees;
    // The workspace mixes kinds of documents, so the cast keeps the fault trees, in workspace
    // order. The pointers stay owned by the workspace, and without one the list is empty.
    if (CJovDoc* workspace = Workspace())
        for (const auto& d : workspace->documents())
            if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(d.get())) trees.push_back(tree);
    return trees;
}

void install_model_module_choosers(CJovApp& app) {
    ft::model_module_ui().choose_module = [&app](const std::vector<ft::CFaultTreeDoc*>& candidates) {
        std::vector<std::string> titles;
        for (const ft::CFaultTreeDoc* t : candidates) titles.push_back(t->title);
        ft::CFTModuleDlg dialog(titles, app.Frame());
        // The cast gives both returns of the lambda the same type, which its deduced result needs.
        if (dialog.exec() != QDialog::Accepted) return static_cast<ft::CFaultTreeDoc*>(nullptr);
        const int k = dialog.Chosen();
        // The titles were listed in the order of the candidates, so the chosen position indexes
        // them directly.
        return k >= 0 && k < static_cast<int>(candidates.size()) ? candidates[static_cast<std::size_t>(k)] : nullptr;
    };
    ft::model_module_ui().choose_input = [&app](ft::FaultTreeNode* module, ft::FaultTreeInputLink* linked) {
        ModuleInputChooser chooser(app);
        return chooser.ChooseModuleInput(module, linked);
    };
}

}  // namespace jov
