// Add to Workspace > Converted Spreadsheet...: asks for a workbook, converts it in the
// conversion dialog and adds the program (and, when asked for, its display command program) to
// the workspace, opened in its window.
#include <QFileDialog>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "engine/command.h"
#include "spreadsheet/ui/conversion_dialog.h"
#include "workspace/ui/program_view.h"
#include "workspace/workspace.h"

namespace jov {

void CJovApp::OnConvertedSpreadsheet() {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr) return;
    QWidget* parent = frame_ ? static_cast<QWidget*>(frame_.get()) : nullptr;
    const QString chosen = QFileDialog::getOpenFileName(parent, "Open", QString(), "Excel Files (*.xl*)");
    if (chosen.isEmpty()) return;
    CConversionDlg dialog(parent, [this](const std::function<void()>& work, const char* message) {
        if (frame_) {
            frame_->RunWithCancelDialog(work, message);
        } else {
            work();
        }
    });
    dialog.path = chosen.toStdString();
    if (dialog.exec() != QDialog::Accepted) return;
    auto program = make_document<CEditTextDoc>(workspace);
    program->title = dialog.program_name;
    // Standing on its own (no owning model), the program is runnable, so that its display
    // command program has a parent to run against.
    if (dialog.second_document_flag != 0 && dialog.owning_model == nullptr) program->status |= kProgramDriver;
    program->SetText(dialog.program_text);
    CEditTextDoc* made = program.get();
    workspace->AddDocument(std::move(program));
    CEditTextDoc* display = nullptr;
    if (dialog.display_wanted && !dialog.display_text.empty()) {
        auto command = make_document<CEditTextDoc>(workspace);
        command->status |= kProgramCommand | kProgramOptionEcho | kEditClearLog;
        command->main_model_key = made->key;
        command->title = made->title + "_display";
        command->SetText(dialog.display_text);
        display = command.get();
        workspace->AddDocument(std::move(command));
    }
    if (frame_) {
        frame_->RebuildProjectTree();
        show_program_view(*frame_, *made);
        if (display) show_program_view(*frame_, *display);
    }
    UpdateCommands();
}

}  // namespace jov
