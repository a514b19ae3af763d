// Fault trees for tests that embed them in a model as modules: a new tree from the ribbon, filled
// in as its window would (named nodes with their probabilities, inputs connected to a gate), and
// the tree a model owns, found in the workspace apart from the code under test.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <gtest/gtest.h>

#include "app/ui/shell/desktop_app.h"
#include "core/command_ids.h"
#include "faulttree/model/fault_tree_doc.h"
#include "model/draw_doc.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov::fixture {

// New Fault Tree from the ribbon; the tree it added (the workspace's last), titled `title`, or
// null when there is none.
inline ft::CFaultTreeDoc* new_fault_tree(CJovApp& app, const char* title) {
    app.RouteCommand(kCommandNewFaultTree);
    settle(app);
    ft::CFaultTreeDoc* made = nullptr;
    for (const auto& d : test_workspace()->documents())
        if (auto* t = dynamic_cast<ft::CFaultTreeDoc*>(d.get())) made = t;
    if (made != nullptr) made->title = title;
    return made;
}

// A node of `kind` named `name` in `tree`, with the probability `probability` (none when null).
inline ft::FaultTreeNode* add_tree_node(ft::CFaultTreeDoc& tree, std::int32_t kind, const char* name,
                                        const char* probability) {
    ft::FaultTreeNode* n = tree.NewNode(false, kind);
    tree.SetShortName(n, name);
    if (probability) tree.SetEntryData(n->slotHead[0], probability);
    return n;
}

// Connects each of `inputs` to `gate`, in order; every connection must be made.
inline void connect_inputs(ft::CFaultTreeDoc& tree, std::initializer_list<ft::FaultTreeNode*> inputs,
                           ft::FaultTreeNode* gate) {
    for (ft::FaultTreeNode* input : inputs) {
        tree.m_pConnectFrom = input;
        ASSERT_EQ(tree.CanConnect(gate, true, false, true, true, false, nullptr), 1);
    }
}

// The tree `model` owns; null when it owns none.
inline ft::CFaultTreeDoc* owned_tree(const CDrawDoc& model) {
    for (const auto& d : test_workspace()->documents())
        if (auto* t = dynamic_cast<ft::CFaultTreeDoc*>(d.get()); t && t->m_pOwnerModel == &model) return t;
    return nullptr;
}

}  // namespace jov::fixture
