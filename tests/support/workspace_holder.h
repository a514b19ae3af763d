// How a test reaches the open workspace, as a program's entry hands it down: the one place the
// tests keep it (workspace_place, for a session, holder or desktop program a test makes), one
// holder over that place (test_workspaces, for the hosts, connections and links a test makes),
// the workspace open now (test_workspace), and the holder's opening and closing under the names
// the tests use.
#pragma once

#include <string>

#include "workspace/workspace.h"

namespace jov {

inline WorkspacePlace& workspace_place() {
    static WorkspacePlace place;
    return place;
}

inline WorkspaceHolder& test_workspaces() {
    static WorkspaceHolder holder(workspace_place());
    return holder;
}

// The open workspace, or null.
inline CJovDoc* test_workspace() { return test_workspaces().Workspace(); }

inline CJovDoc& open_new_workspace(WindowPlaces* windows = nullptr, OutputViews* outputs = nullptr) {
    return test_workspaces().OpenNew(windows, outputs);
}
inline CJovDoc* open_workspace_file(const std::string& path, bool recovery = false,
                                    WindowPlaces* windows = nullptr, OutputViews* outputs = nullptr) {
    return test_workspaces().OpenFile(path, recovery, windows, outputs);
}
inline void close_workspace() { test_workspaces().Close(); }
inline bool close_workspace(bool ask_to_save) { return test_workspaces().Close(ask_to_save); }

}  // namespace jov
