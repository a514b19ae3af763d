/*
 * Links the circuit windows to the main frame and serves the command that opens a circuit diagram.
 * install_circuit_shell fills in the shared shell's callbacks, while the command and its update
 * handler both rely on plain_tree to decide whether the active fault tree qualifies.
 */
#include "app/ui/hosts/circuit_shell.h"

#include <QStatusBar>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/circuit_view.h"
#include "framework/document.h"
#include "framework/ribbon_bar.h"
#include "framework/text.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Gives null for a null or different document, for a cut set document and for a tree without a
// head node.
ft::CFaultTreeDoc* plain_tree(CJovSubDoc* d) {
    auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(d);
    return tree != nullptr && !(tree->m_flags & ft::kDocCutSets) && tree->m_nodeHead != nullptr ? tree : nullptr;
}

}  // namespace

void install_circuit_shell(CJovApp& app, CMainFrame& frame) {
    (void)app;
    ft::CircuitViewShell& shell = ft::circuit_view_shell();
    // The callbacks hold the frame by reference, so they must not be called once it is gone. A
    // false show leaves the selected tab alone.
    shell.show_fault_tree_tab = [&frame](bool show) {
        if (show && frame.Ribbon()) frame.Ribbon()->SelectTab(kTabFaultTree);
    };
    shell.set_status_text = [&frame](const std::string& text) { frame.statusBar()->showMessage(fw::to_qstring(text)); };
}

void CJovApp::OnCircuitDiagram() {
    if (!frame_) return;
    if (ft::CFaultTreeDoc* tree = plain_tree(ActiveFaultTree())) ft::open_circuit_diagram(*frame_, *tree);
    UpdateCommands();
}

void CJovApp::OnUpdateCircuitDiagram(fw::CommandState& state) {
    // The same test as in OnCircuitDiagram, so the command is enabled exactly when it would open
    // something.
    state.Enable(frame_ && plain_tree(ActiveFaultTree()) != nullptr);
}

}  // namespace jov
