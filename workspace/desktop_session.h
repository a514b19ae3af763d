// One desktop session: the open workspace, the run in progress and the desktop settings. The
// desktop program makes one and hands it to each window, dialog and run at construction; the
// process-wide `theWorkspaceDoc` and `current_run_context` stay only for batch code and the
// headless layers, and this is the desktop's one writer of them.
#pragma once

#include <string>

#include "engine/run_context.h"
#include "workspace/desktop_settings.h"
#include "workspace/workspace.h"

namespace jov {

class DesktopSession {
public:
    DesktopSession() = default;
    // A session whose workspaces show their documents' windows through `windows` and tell
    // `outputs` of their results (the desktop's; not owned).
    DesktopSession(WindowPlaces* windows, OutputViews* outputs) : windows_(windows), outputs_(outputs) {}
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // The open workspace, or null.
    CJovDoc* Workspace() const { return theWorkspaceDoc; }
    // The workspace's main model (the document runs act on), or null.
    CJovInputDoc* MainModel() const { return theWorkspaceDoc ? theWorkspaceDoc->mainModel : nullptr; }

    // The run context being compiled or run, or null; a run sets it while it prepares and
    // runs, and clears it after.
    RunContext* Run() const { return current_run_context; }
    void SetRun(RunContext* context) { current_run_context = context; }

    // The workspace: a new empty one, one read from a file (null when it could not be read;
    // the new empty workspace then stays open), or none.
    CJovDoc& OpenNew() { return open_new_workspace(windows_, outputs_); }
    CJovDoc* OpenFile(const std::string& path, bool recovery = false) {
        return open_workspace_file(path, recovery, windows_, outputs_);
    }
    void Close() { close_workspace(); }

    // The desktop settings in force: taken from the profile at start-up, changed by the
    // options, Page Setup and the tips switch, and written back to the profile at exit.
    DesktopSettings& Settings() { return settings_; }
    const DesktopSettings& Settings() const { return settings_; }

private:
    DesktopSettings settings_;
    WindowPlaces* windows_ = nullptr;
    OutputViews* outputs_ = nullptr;
};

}  // namespace jov
