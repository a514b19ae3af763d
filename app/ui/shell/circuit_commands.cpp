// Circuit Diagram: the circuit window of the active fault tree.
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/circuit_view.h"

namespace jov {

namespace {

// Returns the document as a fault tree if it has nodes and is not a cut set document, else null; a
// null argument also gives null.
ft::CFaultTreeDoc* plain_tree(CJovSubDoc* d) {
    auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(d);
    return tree != nullptr && !(tree->m_flags & ft::kDocCutSets) && tree->m_nodeHead != nullptr ? tree : nullptr;
}

}  // namespace

void CJovApp::OnCircuitDiagram() {
    if (!frame_) return;
    if (ft::CFaultTreeDoc* tree = plain_tree(ActiveFaultTree())) ft::open_circuit_diagram(*frame_, shell_, *tree);
    UpdateCommands();
}

void CJovApp::OnUpdateCircuitDiagram(fw::CommandState& state) {
    // Uses the same test as OnCircuitDiagram, so the command is enabled just when it would open
    // something.
    state.Enable(frame_ && plain_tree(ActiveFaultTree()) != nullptr);
}

}  // namespace jov
