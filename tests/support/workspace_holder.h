// How a test reaches the open workspace, as a program's entry hands it down: the place the
// workspace layer keeps it (workspace_place, for a session or holder a test makes), one holder
// over that place (test_workspaces, for the connections and links a test makes) and the
// workspace open now (test_workspace).
#pragma once

#include "workspace/workspace.h"

namespace jov {

inline CJovDoc* const& workspace_place() { return theWorkspaceDoc; }

inline WorkspaceHolder& test_workspaces() {
    static WorkspaceHolder holder(workspace_place());
    return holder;
}

// The open workspace, or null.
inline CJovDoc* test_workspace() { return test_workspaces().Workspace(); }

}  // namespace jov
