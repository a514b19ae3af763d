// Add to Workspace > Excel Linked Model...: an empty model in the active window, else a new
// blank model, gets value nodes linked to a workbook's ranges through the spreadsheet chooser
// and the range-names dialog, named after the workbook, by its window's linked-values command.
// A new model is taken out again when the user cancels.
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "model/draw_doc.h"
#include "views/ui/infl_view.h"
#include "workspace/workspace.h"

namespace jov {

void CJovApp::OnExcelLinkedModel() {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr || !frame_) return;
    fw::View* view = frame_->ActiveView();
    fw::Document* document = view ? view->GetDocument() : nullptr;
    CDrawDoc* model = document ? dynamic_cast<CDrawDoc*>(document->SubDoc()) : nullptr;
    int command = kCommandExcelLinkedModel;
    if (model == nullptr || model->kind_flags != 0 || !model->IsEmpty(false, false)) {
        model = dynamic_cast<CDrawDoc*>(NewModel());
        command = kCommandCreateModelFromExcel;
    }
    if (model == nullptr) return;
    model->tree_canvas_active = false;
    frame_->ActivateDocument(model);
    auto* window = dynamic_cast<CInflView*>(frame_->ActiveView());
    const bool made = window != nullptr && !window->Detached() && &window->Doc() == model
                          ? window->AddLinkedValues(command)
                          : model_view_host_.AddLinkedValues(*model, command);
    if (!made && command == kCommandCreateModelFromExcel) {
        workspace->CloseDocument(model);
        frame_->RebuildProjectTree();
    }
    UpdateCommands();
}

}  // namespace jov
