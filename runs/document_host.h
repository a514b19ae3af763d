// The headless host of a program that has a workspace but no windows (batch mode, tests of
// runs): a program document stands for its own editor, so a compile is logged under the
// document's title ("Compiling: <title>"), a compile error is shown at its line in the program's
// editor, and "#include TITLE" in a workspace program reads the program of that title in the
// workspace open in the holder the host was given, compared ignoring case, which becomes a
// source of the compile. A model's released
// policy data takes its policy tree with it. Everything else is the HeadlessHost's.
#pragma once

#include <string>

#include "core/host_interface.h"

namespace jov {

class CJovDoc;
class WorkspaceHolder;

class DocumentHost : public HeadlessHost {
public:
    // `workspaces`: where the program keeps its open workspace (not owned; null: no workspace's
    // programs are included).
    explicit DocumentHost(const WorkspaceHolder* workspaces = nullptr) : workspaces_(workspaces) {}

    std::string editor_title(const CEditTextDoc* program) override;
    bool capture_workspace_program(const std::string& title) override;
    void show_error_location(CEditTextDoc* program, const std::string& source, int in_include,
                             int line, int column) override;
    void close_policy_windows(CJovInputDoc* attached_model, int close_mode) override;
    // A model being compiled keeps the node of the override check's last problem and their
    // number, for the compile error to point at.
    void begin_override_check(CJovSubDoc* document) override;
    void locate_override_problem(CJovSubDoc* document, const char* name, int is_event) override;

private:
    const CJovDoc* Workspace() const;

    const WorkspaceHolder* workspaces_;
};

}  // namespace jov
