// One desktop session: the open workspace, the run in progress and the desktop settings. The
// desktop program makes one and hands it to each window, dialog and run at construction. The
// workspace is reached through the holder the desktop's entry gives the session; the run in
// progress is the session's own record, which it keeps as the run record of the GUI thread.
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
    ~DesktopSession() { forget_run_record(&run_); }

    // The run context being compiled or run, or null; a run sets it while it prepares and
    // runs, and clears it after. Null too once the document whose context it is has gone.
    RunContext* Run() const { return run_; }
    // Setting the run also makes the session's record the run record of the calling (GUI)
    // thread, so that the engine parts that find their run through bound_run_context() see
    // the session's run where no compile or run has bound its own.
    void SetRun(RunContext* context) {
        run_ = context;
        keep_run_record(&run_);
    }

    // The desktop settings in force: taken from the profile at start-up, changed by the
    // options, Page Setup and the tips switch, and written back to the profile at exit.
    DesktopSettings& Settings() { return settings_; }
    const DesktopSettings& Settings() const { return settings_; }

private:
    RunContext* run_ = nullptr;
    DesktopSettings settings_;
};

}  // namespace jov
