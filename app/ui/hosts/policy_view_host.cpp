/*
 * Answers the requests of the policy windows through the application object, and opens the policy
 * documents once a run is over. Session, workspace, frame and shell are looked up at each call and
 * not kept, so the host needs just the application to outlive it. The two run methods work with or
 * without a main frame. ShowRunPolicyDocuments is told by its caller whether the tree was
 * declined, and makes the summary before the tree.
 */
#include "app/ui/hosts/policy_view_host.h"

#include "app/ui/run/analysis_setup.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "engine/collector.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "runs/policy_summary.h"
#include "runs/policy_tree.h"
#include "runs/prepare.h"
#include "views/ui/policy_summary_view.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

CJovDoc* DesktopPolicyViewHost::Workspace() { return app_.Session().Workspace(); }

bool DesktopPolicyViewHost::SubtreeSetup(RunContext& context, CJovInputDoc& model, const std::string& caption) {
    CCompileStructDlg dialog(app_.Session(), context, app_.Frame());
    dialog.model_doc = &model;
    dialog.caption = caption;
    dialog.fixed_rows = true;
    dialog.conditional_mode = true;
    // The dialog is shown just for kShow. The other two results answer for the user, and kAccept
    // returns before the collect mode is set below.
    switch (dialog.InitDialog()) {
    case CCompileStructDlg::Start::kCancel: return false;
    case CCompileStructDlg::Start::kAccept: return true;
    case CCompileStructDlg::Start::kShow: break;
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    set_collect_mode(context.distribution_collector, dialog.CollectMode(), dialog.Objective(), -1);
    return true;
}

void DesktopPolicyViewHost::RunWithStatus(const std::function<void()>& run, RunContext& context) {
    // Without a frame there is no status dialog, but the work is still done by a direct call;
    // `context` is then unused.
    if (CMainFrame* frame = app_.Frame())
        frame->RunWithStatusDialog(run, nullptr, nullptr, false, true, true, &context);
    else
        run();
}

void DesktopPolicyViewHost::RunWithTitledStatus(const std::function<void()>& run, const char* title,
                                                const std::string& text) {
    // `text` belongs to the caller, so its c_str() stays valid while this call lasts. Without a
    // frame, title and text are dropped and the work runs directly.
    if (CMainFrame* frame = app_.Frame())
        frame->RunWithStatusDialog(run, title, text.c_str(), true, true, true, nullptr);
    else
        run();
}

void DesktopPolicyViewHost::ShowRunPolicyDocuments(const CJovSubDoc* model, bool policy_tree_declined) {
    CJovDoc* workspace = Workspace();
    if (workspace == nullptr) return;
    fw::Shell& shell = app_.Shell();
    for (const auto& d : workspace->documents()) {
        // Only the address is compared, because the model may be gone by now; in that case nothing
        // matches and nothing is opened.
        if (d.get() != model) continue;
        auto* input = dynamic_cast<CJovInputDoc*>(d.get());
        if (input == nullptr) return;
        // A model that decides at most once has no policy documents.
        if (sequence_fields(input->compiled_model).max_decision_depth <= 1) return;
        if (input->run_options.policy_summary) {
            CPolicySummaryDoc* summary = nullptr;
            // `summary` is set from inside the callback and stays null when no summary results,
            // which the test below allows for.
            summarise_policy(*this, [&] { summary = make_policy_summary_document(*workspace, *input); }, *input);
            if (summary != nullptr) {
                workspace->Notify(DocumentEvent::kChanged, summary);
                refresh_policy_summary_views(*summary);
                shell.ActivateDocument(summary);
            }
        }
        // A policy tree declined for this run is not made; the option stays for later runs.
        if (input->run_options.policy_tree && !policy_tree_declined)
            if (CPolicyTreeDoc* tree = make_policy_tree_document(*workspace, *input)) shell.ActivateDocument(tree);
        return;
    }
}

}  // namespace jov
