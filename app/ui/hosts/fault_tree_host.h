// The desktop program's side of the fault-tree windows: the node definition sheet, the frame's
// modified mark and the session's workspace with its trees; and the choosers a model's embedded
// module asks for.
#pragma once

#include "faulttree/ui/fault_tree_host.h"

namespace jov {

class CJovApp;

class DesktopFaultTreeHost : public ft::FaultTreeHost {
public:
    explicit DesktopFaultTreeHost(const CJovApp& app) : app_(app) {}

    bool DefineNode(ft::CFaultTreeDoc& tree, ft::FaultTreeNode& node, int command) override;
    void TreeChanged(ft::CFaultTreeDoc& tree) override;
    CJovDoc* Workspace() override;
    std::vector<ft::CFaultTreeDoc*> FaultTrees() override;

private:
    const CJovApp& app_;
};

// The module a model embeds, and the input an arc drawn into it feeds, are chosen in the
// dialogs of the fault-tree windows. Called once at start-up.
void install_model_module_choosers(CJovApp& app);

}  // namespace jov
