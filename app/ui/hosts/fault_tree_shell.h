// What the fault-tree windows ask of the program around them: the frame's modified mark, the
// zoom pane and dialog, the tips option and the workspace's trees.
#pragma once

namespace jov {

class CJovApp;

void install_fault_tree_shell(CJovApp& app);

}  // namespace jov
