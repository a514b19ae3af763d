// What the fault-tree windows ask of the program around them, beyond what any window asks of
// the frame: the definition of a node, the notice that a tree changed, and the workspace with
// its fault trees.
#pragma once

#include <vector>

namespace jov {
class CJovDoc;
}

namespace jov::ft {

class CFaultTreeDoc;
struct FaultTreeNode;

class FaultTreeHost {
public:
    virtual ~FaultTreeHost() = default;

    // Opens the node's definition (command: Edit, or 0 for a node just placed); false when
    // the user cancelled.
    virtual bool DefineNode(CFaultTreeDoc& tree, FaultTreeNode& node, int command) = 0;
    // The tree changed: the frame's modified mark follows.
    virtual void TreeChanged(CFaultTreeDoc& tree) = 0;
    // The workspace open now, or null.
    virtual CJovDoc* Workspace() = 0;
    // Every fault tree of the open workspace (the candidates for modules).
    virtual std::vector<CFaultTreeDoc*> FaultTrees() = 0;
};

}  // namespace jov::ft
