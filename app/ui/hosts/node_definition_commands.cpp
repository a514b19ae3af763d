// The node definition commands that the model window offers through the application: the
// probability estimation from outcome data, the model's Objective & Utility sheet and the
// branch definition sheet.
#include "app/ui/hosts/node_definition_commands.h"

#include <QApplication>
#include <QTimer>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/main_frame.h"
#include "framework/dialogs.h"
#include "framework/document.h"
#include "framework/text.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "nodedef/ui/branch_pages.h"
#include "nodedef/ui/estimate_probs_dialog.h"
#include "nodedef/ui/general_page.h"
#include "nodedef/ui/objective_page.h"
#include "nodedef/ui/tolerance_pages.h"
#include "views/ui/infl_view.h"

namespace jov {

namespace {

constexpr char kObjectiveUtility[] = "Objective & Utility";

// The document of the active window.
fw::Document* active_document() {
    fw::View* view = theMainFrame ? theMainFrame->ActiveView() : nullptr;
    return view ? view->GetDocument() : nullptr;
}

// The model of the active window, unless it is a derived document (a policy tree or summary).
CDrawDoc* active_ordinary_model() {
    fw::Document* document = active_document();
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

// The branch definition sheet for the branch into the tree node; "Go to Attributes" goes on to
// the objectives page once the sheet has closed.
void edit_branch(CDrawDoc& model, TreeNode& child, int request, QWidget* parent) {
    const int answer = open_branch_definition(model, child, request, expression_pickers(model, parent), parent);
    if (fw::Document* document = active_document()) document->UpdateAllViews(nullptr);
    if (CJovApp* app = CJovApp::Instance()) {
        if (app->Frame()) app->Frame()->UpdateFrameTitle();
        app->RefreshRibbonControls(kRibbonBranchControl);
        if (answer == 1 || answer == 2)
            QTimer::singleShot(0, app, [] {
                if (CJovApp* a = CJovApp::Instance()) a->RouteCommand(kCommandEditObjective);
            });
    }
}

}  // namespace

void register_branch_definition() {
    node_sheet_hooks().page_margins = [] {
        if (CJovApp* app = CJovApp::Instance()) return app->Shell().PageMargins();
        const PageSettings page;
        return fw::PrintMargins{page.left, page.top, page.right, page.bottom};
    };
    node_sheet_hooks().pick = [](CDrawDoc& model, QLineEdit* field, bool function, const std::string& exclude,
                                 bool constants_only) {
        return edit_link_text_for_control(model, field, function ? kPickFunction : kPickVariable, 0, exclude, true, 0,
                                          0, QApplication::activeWindow(), constants_only);
    };
    model_view_hooks().define_branch = [](CDrawDoc& model, TreeNode& child) {
        edit_branch(model, child, kBranchRequestDefine, QApplication::activeWindow());
    };
    model_view_hooks().control_branch = [](CDrawDoc& model, TreeNode& child) {
        edit_branch(model, child, kBranchRequestControl, QApplication::activeWindow());
    };
}

void CJovApp::OnNodeDefinitionCommand(int id) {
    CDrawDoc* model = active_ordinary_model();
    if (!model) return;
    switch (id) {
    case kCommandEstimateProbs:
    case kCommandUpdateProbs:
        if (id == kCommandUpdateProbs && model->estimation_file.empty()) return;
        estimate_probabilities_from_data(*model, id == kCommandUpdateProbs ? model->estimation_file : std::string(),
                                         frame_.get());
        break;
    case kCommandEditGetPay:
    case kCommandEditBranchUtility:
        if (TreeNode* child = current_branch(*model)) edit_branch(*model, *child, id, frame_.get());
        return;
    default:
        if (!model->GetTreeRoot()) return;
        edit_objective_utility(*model, id, frame_.get());
        break;
    }
    // The model's windows draw what changed.
    if (fw::Document* document = active_document()) document->UpdateAllViews(nullptr);
    if (frame_) frame_->UpdateFrameTitle();
}

void CJovApp::OnUpdateNodeDefinitionCommand(fw::CommandState& state) {
    const CDrawDoc* model = active_ordinary_model();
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
