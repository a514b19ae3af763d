// The desktop program's side of the model windows: page margins, the project tree, the
// program views, the list choosers, the zoom pane and slider, the hover-tip switch and the
// run settings sheet.
#pragma once

#include "views/ui/infl_view.h"

namespace jov {

class CJovApp;

class DesktopModelViewHost : public ModelViewHost {
public:
    explicit DesktopModelViewHost(const CJovApp& app) : app_(app) {}

    fw::PrintMargins PageMargins() override;
    bool CanDefineNodes() override;
    void DefineNode(CDrawDoc& model, ModelNode& node, int command) override;
    void ShowProgram(CEditTextDoc& program) override;
    void WorkspaceChanged() override;
    void ModelChanged(CDrawDoc& model) override;
    int ChooseFromList(const std::string& caption, const std::vector<std::string>& lines,
                       const std::string& help_topic) override;
    void SetZoomPane(int percent) override;
    int AskZoom(int percent) override;
    void RunWithCancel(const std::function<void()>& work, const char* message) override;
    bool TipsOn() override;
    void SetTips(bool on) override;
    std::vector<int> ChooseSeveralFromList(const std::string& caption, const std::vector<std::string>& lines) override;
    void SettingsSheet(CDrawDoc& model, int command) override;
    ValueChoice ManageValues(const std::vector<std::string>& lines) override;

private:
    const CJovApp& app_;
    // The status bar's zoom slider reaches the active model view once it is connected.
};

}  // namespace jov
