// What the circuit windows ask of the program: the FAULT TREE tab and the status text of the
// cut set on show; and the fault tree whose circuit Circuit Diagram opens.
#pragma once

namespace jov {

class CJovApp;
class CMainFrame;

namespace ft {
class CFaultTreeDoc;
}

void install_circuit_shell(CJovApp& app, CMainFrame& frame);
// The fault tree the FAULT TREE tab acts on: the active window's, else the main model when it
// is a fault tree; never a cut-sets document. Null when there is none.
ft::CFaultTreeDoc* active_fault_tree(CMainFrame& frame);

}  // namespace jov
