// The desktop program's side of the program views: the session log, the project tree, the
// ribbon and status bar of the main frame, the dialogs and the page settings.
#pragma once

#include "workspace/ui/program_view.h"

namespace jov {

class CJovApp;

class DesktopProgramViewHost : public ProgramViewHost {
public:
    explicit DesktopProgramViewHost(const CJovApp& app) : app_(app) {}

    int LogFocus() override;
    void LogCommand(int command) override;
    void TreeChanged() override;
    void ShowCommandTab(bool show) override;
    void SettingsSheet(CEditTextDoc& document, int command) override;
    std::string ChooseEventValue(RunContext& context, bool value_mode) override;
    void FindReplace(CEditTextDoc& document, int command, std::function<void()> refresh) override;
    void SelectInTree(CEditTextDoc& document) override;
    void ClearStatusPane(int pane) override;
    void SetZoomPane(int percent) override;
    fw::PrintMargins PageMargins() override;

private:
    const CJovApp& app_;
};

}  // namespace jov
