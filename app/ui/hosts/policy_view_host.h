// The desktop program's side of the policy tree and policy summary windows: the session's
// workspace, the subtree risk profile's set-up dialog and the run-status dialogs; and the
// policy documents a decision analysis leaves, opened in their own windows.
#pragma once

#include "views/ui/policy_view_host.h"

namespace jov {

class CJovApp;
class CJovSubDoc;

class DesktopPolicyViewHost : public PolicyViewHost {
public:
    explicit DesktopPolicyViewHost(const CJovApp& app) : app_(app) {}

    CJovDoc* Workspace() override;
    bool SubtreeSetup(RunContext& context, CJovInputDoc& model, const std::string& caption) override;
    void RunWithStatus(const std::function<void()>& run, RunContext& context) override;
    void RunWithTitledStatus(const std::function<void()>& run, const char* title, const std::string& text) override;

    // After a run of `model` (which the run may have closed): when it recorded a policy tree
    // or summary, the model's policy documents are made or read again and shown; no policy
    // tree when the analyst declined it for the run.
    void ShowRunPolicyDocuments(const CJovSubDoc* model, bool policy_tree_declined);

private:
    const CJovApp& app_;
};

}  // namespace jov
