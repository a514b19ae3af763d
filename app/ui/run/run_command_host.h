// What the run set-up commands (tornados, option value, rainbows, time series percentiles, cut
// sets and derivatives, reductions, the commands on the active fault tree) work with: the
// session (the workspace, its main model, the run in progress), the frame's shell (the window,
// the choosers, the status bar, the command update) and the few pieces of the desktop that only
// run commands ask for, behind RunCommandHost. The desktop program implements the host once
// (app/ui/hosts/run_command_host.h).
#pragma once

#include <functional>

namespace jov {

class CEditTextDoc;
class CJovSubDoc;
class DesktopSession;
struct RunContext;
namespace fw {
class Shell;
}

class RunCommandHost {
public:
    virtual ~RunCommandHost() = default;

    // The document the run commands act on (the active window's model, program or fault tree)
    // becomes the workspace's main model.
    virtual void TakeModelToRun() = 0;
    // Runs `work` under the run status dialog (`title` and `status_text` null: its own); the
    // frame is disabled meanwhile, and an error goes on to the caller once the dialog is gone.
    // `context`: the run whose display the dialog follows (null: none).
    virtual void RunWithStatus(const std::function<void()>& work, const char* title,
                               const char* status_text, RunContext* context) = 0;
    // The document of the active window, or null.
    virtual CJovSubDoc* ActiveDocument() = 0;
    // The document of the project tree's current row, or null; `focused` tells whether the tree
    // has the keyboard focus.
    virtual CJovSubDoc* TreeDocument(bool* focused = nullptr) = 0;
    // Opens the program in its window, ready for typing.
    virtual void ShowProgram(CEditTextDoc& program) = 0;
    // Brings the Session Log pane forward.
    virtual void ShowSessionLog() = 0;
    // The ribbon's run selectors are refilled once the command has returned.
    virtual void RefreshRunSelectors() = 0;
    // Once the command has returned, the split buttons of ribbon slot `slot` show and run
    // `command`.
    virtual void ShowSplitCommand(int slot, int command) = 0;
};

// The three a run command receives.
struct RunCommandEnv {
    DesktopSession& session;
    fw::Shell& shell;
    RunCommandHost& host;
};

}  // namespace jov
