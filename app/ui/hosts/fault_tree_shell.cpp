/*
 * Fills the hook table through which fault-tree windows reach the frame, the zoom controls and the
 * workspace, and the two callbacks that choose an embedded module and its input. The hooks look up
 * the frame on each call and do without it where it is null. Zoom runs both ways: a window sets
 * the slider through a hook, and a slider move is sent to the active fault-tree window. The
 * application is captured by reference and must outlive the hooks.
 */
#include "app/ui/hosts/fault_tree_shell.h"

#include <QVariant>
#include <array>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_controls.h"
#include "faulttree/model/model_module.h"
#include "faulttree/ui/ft_canvas.h"
#include "faulttree/ui/ft_dialogs.h"
#include "faulttree/ui/ft_node_sheet.h"
#include "faulttree/ui/ft_view.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Name of the dynamic property that marks a slider whose moves are already connected.
constexpr char kFaultTreeSliderConnected[] = "faultTreeSliderConnected";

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

void install_fault_tree_shell(CJovApp& app) {
    ft::FaultTreeViewHooks& hooks = ft::fault_tree_view_hooks();
    hooks.changed = [&app](ft::CFaultTreeDoc&) {
        if (CMainFrame* frame = app.Frame()) frame->UpdateFrameTitle();
    };
    hooks.workspace_changed = [&app] {
        if (CMainFrame* frame = app.Frame()) {
            frame->RebuildProjectTree();
            frame->UpdateFrameTitle();
        }
    };
    hooks.define_node = [&app](ft::CFaultTreeDoc& tree, ft::FaultTreeNode& node, int) {
        // The sheet takes the node from the tree's current node, so this comes before the call.
        tree.m_pCurNode = &node;
        return ft::DefineNode(tree, app.Frame());
    };
    hooks.tips_on = [&app] { return app.Shell().TipsOn(); };
    hooks.zoom_pane = [&app](int percent) {
        CMainFrame* frame = app.Frame();
        // The cast gives null for a slider of another class, which ends the hook just as a missing
        // frame does.
        auto* slider = frame ? qobject_cast<CJovZoomSlider*>(frame->ZoomSlider()) : nullptr;
        if (!slider) return;
        slider->SetZoom(percent);
        // Moving the slider zooms the active fault-tree window by the slider's steps.
        if (slider->property(kFaultTreeSliderConnected).toBool()) return;
        // The hook runs for each zoom shown, so without this mark every call would add a
        // connection and one move would zoom several times. The mark belongs to the slider, so a
        // newly created slider is connected afresh.
        slider->setProperty(kFaultTreeSliderConnected, true);
        QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [slider, frame](int action) {
            ft::CFaultTreeView* view = ft::ActiveFaultTreeView(*frame);
            if (!view) return;
            // When Qt emits actionTriggered the slider position has already moved but the value
            // has not, so the position is the one to read.
            view->OnZoomSlider(slider->StepZoom(ZoomScrollCode(action), slider->sliderPosition()));
        });
    };
    hooks.page_margins = [&app] { return app.Shell().PageMargins(); };
    hooks.ask_zoom = [&app](int percent) {
        CJovZoomDialog dialog(percent, app.Frame());
        // A cancelled dialog is reported as -1.
        return dialog.exec() == QDialog::Accepted ? dialog.GetZoom() : -1;
    };
    // The module a model embeds is chosen in the same dialog as a tree's Add Module.
    ft::model_module_ui().choose_module = [&app](const std::vector<ft::CFaultTreeDoc*>& candidates) {
        std::vector<std::string> titles;
        for (const ft::CFaultTreeDoc* t : candidates) titles.push_back(t->m_title);
        ft::CFTModuleDlg dialog(titles, app.Frame());
        if (dialog.exec() != QDialog::Accepted) return static_cast<ft::CFaultTreeDoc*>(nullptr);
        const int k = dialog.Chosen();
        return k >= 0 && k < static_cast<int>(candidates.size()) ? candidates[static_cast<std::size_t>(k)] : nullptr;
    };
    // The input an arc drawn into a model's module event feeds.
    ft::model_module_ui().choose_input = [&app](ft::FaultTreeNode* module, ft::FaultTreeInputLink* linked) {
        ModuleInputChooser chooser(app);
        return chooser.ChooseModuleInput(module, linked);
    };
    hooks.fault_trees = [] {
        std::vector<ft::CFaultTreeDoc*> trees;
        // The workspace is read when the hook is called, so the list follows the one open at that
        // moment and is empty without one.
        if (theWorkspaceDoc)
            for (const auto& d : theWorkspaceDoc->documents())
                if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(d.get())) trees.push_back(tree);
        return trees;
    };
}

}  // namespace jov
