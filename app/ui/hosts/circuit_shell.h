// What the circuit windows ask of the program: the FAULT TREE tab and the status text of the
// cut set on show.
#pragma once

namespace jov {

class CJovApp;
class CMainFrame;

void install_circuit_shell(CJovApp& app, CMainFrame& frame);

}  // namespace jov
