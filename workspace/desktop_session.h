// One desktop session: the open workspace, the run in progress and the desktop settings. The
// desktop program makes one and hands it to each window, dialog and run at construction; the
// process-wide `current_run_context` stays only for batch code and the headless layers, and
// this is the desktop's one writer of it. The workspace is reached through the holder the
// desktop's entry gives the session.
#pragma once

#include <string>

#include "engine/run_context.h"
#include "workspace/desktop_settings.h"
#include "workspace/workspace.h"

namespace jov {

class DesktopSession : public WorkspaceHolder {
public:
    // A session over the place the program keeps its open workspace; its workspaces show their
    // documents' windows through `windows` and tell `outputs` of their results (the
    // desktop's; not owned; null: none).
    explicit DesktopSession(WorkspacePlace& open, WindowPlaces* windows = nullptr, OutputViews* outputs = nullptr)
        : WorkspaceHolder(open, windows, outputs) {}

    // The run context being compiled or run, or null; a run sets it while it prepares and
    // runs, and clears it after.
    RunContext* Run() const { return current_run_context; }
    void SetRun(RunContext* context) { current_run_context = context; }

    // The desktop settings in force: taken from the profile at start-up, changed by the
    // options, Page Setup and the tips switch, and written back to the profile at exit.
    DesktopSettings& Settings() { return settings_; }
    const DesktopSettings& Settings() const { return settings_; }

private:
    DesktopSettings settings_;
};

}  // namespace jov
