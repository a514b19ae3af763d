// The node definition commands that the model window offers through the application: the
// probability estimation from outcome data and the model's Objective & Utility sheet.
#include "app/ui/desktop_app.h"
#include "app/ui/main_frame.h"
#include "framework/dialogs.h"
#include "framework/document.h"
#include "framework/text.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "nodedef/ui/estimate_probs_dialog.h"
#include "nodedef/ui/tolerance_pages.h"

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

// The Objective & Utility sheet; its risk tolerance page edits the tree's root.
void edit_objective_utility(CDrawDoc& model, QWidget* parent) {
    save_drawing_undo(model, std::string("Edit ") + kObjectiveUtility);
    fw::PropertySheet sheet(fw::to_qstring(std::string(kObjectiveUtility) + " - " + model.title), parent);
    sheet.AddPage(new CTolerance(model));
    if (sheet.exec() == QDialog::Accepted)
        model.UpdateStatusFlags(0, 0, 1, 1);
    else
        cancel_drawing_undo(model);
}

}  // namespace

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
    default:
        if (!model->GetTreeRoot()) return;
        edit_objective_utility(*model, frame_.get());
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
    default: state.Enable(model != nullptr && model->GetTreeRoot() != nullptr); break;
    }
}

}  // namespace jov
