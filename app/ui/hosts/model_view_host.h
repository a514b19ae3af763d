// The desktop program's side of the model windows: the node, instance, branch and influence
// definitions and the event chooser of nodedef/, the in-place text editor, the program views,
// the frame's title after a change, the run and model settings sheets and the Manage Values
// list.
#pragma once

#include "app/ui/hosts/link_dialog_host.h"
#include "app/ui/hosts/node_definition_commands.h"
#include "views/ui/model_view_host.h"

namespace jov {

class CJovApp;

class DesktopModelViewHost : public ModelViewHost {
public:
    explicit DesktopModelViewHost(CJovApp& app) : app_(app) { node_sheets_.links = &links_; }

    CJovDoc* Workspace() override;
    void DefineNode(CDrawDoc& model, ModelNode& node, int command) override;
    void DefineInstance(CDrawDoc& model, TreeNode& instance, int command) override;
    void DefineBranch(CDrawDoc& model, TreeNode& child) override;
    void ControlBranch(CDrawDoc& model, TreeNode& child) override;
    bool EditInfluence(CDrawDoc& model, ModelArc& arc, std::uint32_t& defaults) override;
    bool SelectEvent(CDrawDoc& model, const EventChoice& choice, std::vector<ModelNode*>& chosen) override;
    bool EditInPlace(QWidget* parent, const QRect& rectangle, const QFont& font, QString& text) override;
    void ShowProgram(CEditTextDoc& program) override;
    CEditTextDoc* ConvertToProgram(CDrawDoc& model) override;
    void ModelChanged(CDrawDoc& model) override;
    void SettingsSheet(CDrawDoc& model, int command) override;
    ValueChoice ManageValues(const std::vector<std::string>& lines) override;
    bool EmbedFaultTreeModule(CDrawDoc& model) override;
    bool AddLinkedValues(CDrawDoc& model, int command) override;
    void LinkEvents(CDrawDoc& model) override;
    void ManageLinks(CDrawDoc& model) override;
    LinkDialogHost& Links() { return links_; }

private:
    CJovApp& app_;
    DesktopLinkDialogHost links_{app_, *this};
    // The choosers the node definition sheets' pages open.
    DesktopNodeSheetHost node_sheets_;
};

}  // namespace jov
