#include "app/ui/hosts/node_definition_commands.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "framework/application.h"
#include "framework/command.h"
#include "framework/dialogs.h"
#include "framework/document.h"
#include "framework/text.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "nodedef/ui/branch_pages.h"
#include "nodedef/ui/estimate_probs_dialog.h"
#include "nodedef/ui/objective_page.h"
#include "nodedef/ui/tolerance_pages.h"

namespace jov {

namespace {

constexpr char kObjectiveUtility[] = "Objective & Utility";

// The document of the frame's active window.
fw::Document* active_document(const CMainFrame* frame) {
    fw::View* view = frame ? frame->ActiveView() : nullptr;
    return view ? view->GetDocument() : nullptr;
}

// The model of the frame's active window, unless it is a derived document (a policy tree or
// summary).
CDrawDoc* active_ordinary_model(const CMainFrame* frame) {
    fw::Document* document = active_document(frame);
    auto* model = document ? dynamic_cast<CDrawDoc*>(document->SubDoc()) : nullptr;
    return model && model->kind_flags == 0 ? model : nullptr;
}

// The choosers behind the objectives page's insert buttons.
ExpressionPickers expression_pickers(CDrawDoc& model, QWidget* parent) {
    ExpressionPickers pickers;
    pickers.choose = [parent](const std::string& caption, const std::vector<std::string>& lines) {
        CSelectFromListDlg dialog(lines, parent);
        dialog.m_strCaption = caption;
        return dialog.exec() == QDialog::Accepted ? dialog.m_strSelected : std::string();
    };
    pickers.pick = [&model, parent](QLineEdit* field, bool function) {
        return edit_link_text_for_control(model, field, function ? kPickFunction : kPickVariable, 0, {}, true, 0, 0,
                                          parent);
    };
    return pickers;
}

// The Objective & Utility sheet: the objectives page and, when the tree has one root, the risk
// tolerance page, which edits that root. The command chooses the page shown first.
void edit_objective_utility(CDrawDoc& model, int command, QWidget* parent) {
    save_drawing_undo(model, std::string("Edit ") + kObjectiveUtility);
    fw::PropertySheet sheet(fw::to_qstring(std::string(kObjectiveUtility) + " - " + model.title), parent);
    sheet.AddPage(new CObjective(model, expression_pickers(model, &sheet)));
    if (model.GetTreeRoot()) {
        sheet.AddPage(new CTolerance(model));
        if (command == kCommandEditRootUtility) sheet.SetActivePage(1);
    }
    if (sheet.exec() == QDialog::Accepted)
        model.UpdateStatusFlags(0, 0, 1, 1);
    else
        cancel_drawing_undo(model);
}

// The branch the branch definition sheet is for: the last selected branch (its child), else
// the last selected tree node.
TreeNode* current_branch(CDrawDoc& model) {
    if (model.last_tree_branch && model.FindSelected(kSelTreeBranch, model.last_tree_branch))
        return model.last_tree_branch;
    if (model.last_tree_node && model.FindSelected(kSelTreeNode, model.last_tree_node)) return model.last_tree_node;
    return nullptr;
}

}  // namespace

std::string DesktopNodeSheetHost::Pick(CDrawDoc& model, QLineEdit* field, bool function, const std::string& exclude,
                                       bool constants_only) {
    return edit_link_text_for_control(model, field, function ? kPickFunction : kPickVariable, 0, exclude, true, 0, 0,
                                      QApplication::activeWindow(), constants_only);
}

void edit_branch_definition(CMainFrame* frame, CDrawDoc& model, TreeNode& child, int request, QWidget* parent) {
    const int answer = open_branch_definition(model, child, request, expression_pickers(model, parent), parent);
    if (fw::Document* document = active_document(frame)) document->UpdateAllViews(nullptr);
    if (frame) {
        frame->UpdateFrameTitle();
        // Posted, so that the refill runs after the sheet's change is complete.
        QTimer::singleShot(0, frame, [keep = QPointer<CMainFrame>(frame)] {
            if (keep) keep->OnRefillRibbonControl(kRibbonBranchControl);
        });
    }
    fw::Application* app = fw::Application::Instance();
    if (app && (answer == 1 || answer == 2))
        QTimer::singleShot(0, app, [app] { app->RouteCommand(kCommandEditObjective); });
}

void run_node_definition_command(CMainFrame* frame, int id) {
    CDrawDoc* model = active_ordinary_model(frame);
    if (!model) return;
    switch (id) {
    case kCommandEstimateProbs:
    case kCommandUpdateProbs:
        if (id == kCommandUpdateProbs && model->estimation_file.empty()) return;
        estimate_probabilities_from_data(*model, id == kCommandUpdateProbs ? model->estimation_file : std::string(),
                                         frame);
        break;
    case kCommandEditGetPay:
    case kCommandEditBranchUtility:
        if (TreeNode* child = current_branch(*model)) edit_branch_definition(frame, *model, *child, id, frame);
        return;
    default:
        if (!model->GetTreeRoot()) return;
        edit_objective_utility(*model, id, frame);
        break;
    }
    // The model's windows draw what changed.
    if (fw::Document* document = active_document(frame)) document->UpdateAllViews(nullptr);
    if (frame) frame->UpdateFrameTitle();
}

void update_node_definition_command(const CMainFrame* frame, fw::CommandState& state) {
    const CDrawDoc* model = active_ordinary_model(frame);
    switch (state.id) {
    case kCommandEstimateProbs: state.Enable(model != nullptr); break;
    case kCommandUpdateProbs: state.Enable(model != nullptr && !model->estimation_file.empty()); break;
    case kCommandEditGetPay:
    case kCommandEditBranchUtility: {
        auto* current = const_cast<CDrawDoc*>(model);
        state.Enable(current != nullptr && current_branch(*current) != nullptr);
        break;
    }
    default: state.Enable(model != nullptr && model->GetTreeRoot() != nullptr); break;
    }
}

}  // namespace jov
