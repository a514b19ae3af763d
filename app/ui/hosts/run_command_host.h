// The desktop program's side of the run set-up commands: the run status dialog, the active
// window and the project tree's row, the program window, the Session Log pane and the ribbon's
// run selectors and split buttons, all of the main frame.
#pragma once

#include "app/ui/run/run_command_host.h"

namespace jov {

class CJovApp;

class DesktopRunCommandHost : public RunCommandHost {
public:
    explicit DesktopRunCommandHost(CJovApp& app) : app_(app) {}

    void TakeModelToRun() override;
    void RunWithStatus(const std::function<void()>& work, const char* title, const char* status_text,
                       RunContext* context) override;
    CJovSubDoc* ActiveDocument() override;
    CJovSubDoc* TreeDocument(bool* focused) override;
    void ShowProgram(CEditTextDoc& program) override;
    void ShowSessionLog() override;
    void RefreshRunSelectors() override;
    void ShowSplitCommand(int slot, int command) override;

private:
    CJovApp& app_;
};

}  // namespace jov
