// The node definition commands that the model window offers through the application: the
// probability estimation from outcome data, the model's Objective & Utility sheet and the
// branch definition sheet; and the desktop's choosers behind the node definition sheet's name
// buttons.
#pragma once

#include <string>

#include "nodedef/ui/node_sheet.h"

class QWidget;

namespace jov {

class CMainFrame;
struct TreeNode;
namespace fw {
struct CommandState;
}

// The variable chooser on the model, or the function templates, for the sheet's "&v" and "&f"
// buttons, over the active window.
class DesktopNodeSheetHost : public NodeSheetHost {
public:
    std::string Pick(CDrawDoc& model, QLineEdit* field, bool function, const std::string& exclude,
                     bool constants_only) override;
    LinkDialogHost* Links() override { return links; }
    // The link dialogs' host of the model windows.
    LinkDialogHost* links = nullptr;
};

// The branch definition sheet for the branch into the tree node, opened for the request
// (kBranchRequestDefine, kBranchRequestControl, Edit Get/Pay or Edit Branch Utility) over
// `parent`. Afterwards the document of the frame's active window is redrawn, the frame's title
// and the ribbon's branch control follow, and "Go to Attributes" goes on to the objectives page.
void edit_branch_definition(CMainFrame* frame, CDrawDoc& model, TreeNode& child, int request, QWidget* parent);

// Estimate Probs, Update Probs, the Objective & Utility commands, Edit Get/Pay and Edit Branch
// Utility on the model of the frame's active window, and their enabled state.
void run_node_definition_command(CMainFrame* frame, int id);
void update_node_definition_command(const CMainFrame* frame, fw::CommandState& state);

}  // namespace jov
