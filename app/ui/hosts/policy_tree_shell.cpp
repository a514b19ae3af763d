/*
 * Connects the policy windows to the program by filling the callbacks of the shared record that
 * policy_view_shell() returns, and opens policy documents after a run. Several callbacks capture
 * the application or the main frame by reference, so both must outlive any call made through the
 * record. show_run_policy_tree works on the global workspace: it finds the model among the open
 * documents, then makes the summary first and the tree second, as the run options ask, bringing
 * each to the front.
 */
#include "app/ui/hosts/policy_tree_shell.h"

#include "app/ui/run/analysis_setup.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "engine/collector.h"
#include "engine/run_context.h"
#include "framework/ribbon_bar.h"
#include "lang/compiled_model.h"
#include "runs/policy_summary.h"
#include "runs/prepare.h"
#include "runs/policy_tree.h"
#include "views/ui/policy_summary_view.h"
#include "views/ui/policy_tree_view.h"
#include "workspace/workspace.h"

namespace jov {

void install_policy_tree_shell(CJovApp& app, CMainFrame& frame) {
    install_policy_tree_view_hooks();
    PolicyViewShell& shell = policy_view_shell();
    shell.show_policy_tab = [&app, &frame](bool show) {
        app.ShowContextTab(kTabPolicy, show ? 1 : 0);
        if (show && frame.Ribbon()) frame.Ribbon()->SelectTab(kTabPolicy);
    };
    shell.subtree_setup = [&frame](RunContext& context, CJovInputDoc& model, const std::string& caption) {
        CCompileStructDlg dialog(context, &frame);
        dialog.model_doc = &model;
        dialog.caption = caption;
        dialog.fixed_rows = true;
        dialog.conditional_mode = true;
        // InitDialog() may settle the set-up without showing the dialog: kCancel and kAccept end
        // it here, and kAccept skips the set_collect_mode call below. With kShow the user's answer
        // decides.
        switch (dialog.InitDialog()) {
        case CCompileStructDlg::Start::kCancel: return false;
        case CCompileStructDlg::Start::kAccept: return true;
        case CCompileStructDlg::Start::kShow: break;
        }
        if (dialog.exec() != QDialog::Accepted) return false;
        set_collect_mode(context.distribution_collector, dialog.CollectMode(), dialog.Objective(), -1);
        return true;
    };
    shell.run_with_status = [&frame](const std::function<void()>& run, RunContext& context) {
        frame.RunWithStatusDialog(run, nullptr, nullptr, false, true, true, &context);
    };
    shell.run_with_titled_status = [&frame](const std::function<void()>& run, const char* title,
                                            const std::string& text) {
        frame.RunWithStatusDialog(run, title, text.c_str(), true, true, true, nullptr);
    };
    shell.activate_document = [&frame](CJovSubDoc* document) { frame.ActivateDocument(document); };
    shell.page_margins = [&app] { return app.Shell().PageMargins(); };
    shell.announce = [](CJovSubDoc* document) {
        if (theWorkspaceDoc) theWorkspaceDoc->Notify(DocumentEvent::kChanged, document);
    };
}

void show_run_policy_tree(CMainFrame& frame, const CJovSubDoc* model) {
    CJovDoc* workspace = theWorkspaceDoc;
    if (workspace == nullptr) return;
    for (const auto& d : workspace->documents()) {
        // The run may have closed the model, so the pointer is compared as an address and not
        // dereferenced. A closed model matches no entry and the function ends without doing
        // anything.
        if (d.get() != model) continue;
        auto* input = dynamic_cast<CJovInputDoc*>(d.get());
        if (input == nullptr) return;
        // A model that decides at most once has no policy documents.
        if (sequence_fields(input->compiled_model).max_decision_depth <= 1) return;
        if (input->run_options.policy_summary) {
            CPolicySummaryDoc* summary = nullptr;
            // The callback fills `summary` by reference; it stays null if the callback is not run
            // or no document is made, and the steps below are then skipped.
            summarise_policy([&] { summary = make_policy_summary_document(*workspace, *input); }, *input);
            if (summary != nullptr) {
                workspace->Notify(DocumentEvent::kChanged, summary);
                refresh_policy_summary_views(*summary);
                frame.ActivateDocument(summary);
            }
        }
        // A policy tree declined for this run is not made; the option stays for later runs.
        if (input->run_options.policy_tree && !policy_tree_declined())
            if (CPolicyTreeDoc* tree = make_policy_tree_document(*workspace, *input)) frame.ActivateDocument(tree);
        // Leaving here, rather than going round the loop again, also keeps the iteration valid if
        // making the policy documents has changed the workspace's list.
        return;
    }
}

}  // namespace jov
