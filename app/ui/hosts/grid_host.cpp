/*
 * Carries out what the grid windows ask of the program: it clears a model's results, shows the
 * endpoint grid under a status dialog, and runs the export and list dialogs on their behalf.
 */
#include "app/ui/hosts/grid_host.h"

#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "framework/file_dialog.h"
#include "results/results_lifecycle.h"

namespace jov {

bool DesktopGridHost::ClearModelMemory(CJovInputDoc& model) {
    return clear_model_results(model, true, true, true, false, true) != 0;
}

void DesktopGridHost::ShowEndpointGrid(CJovInputDoc& model) {
    CMainFrame* frame = app_.Frame();
    // The status dialog belongs to the frame, so without a frame no grid is shown.
    if (frame == nullptr) return;
    frame->RunWithStatusDialog([&] { app_.ShowEndpointGrid(model); }, "Endpoints",
                               "Displaying Endpoint Grid", true, false, true, nullptr);
}

std::string DesktopGridHost::AskExportPath(const std::string& proposed, const std::string& title) {
    fw::CJovFileDialog dialog(false, ".csv", proposed, true,
                              "Comma Separated Values (*.CSV)|*.csv|XML (*.XML)|*.xml|", title);
    // An empty path tells the caller that the user cancelled.
    return dialog.DoModal() == 1 ? dialog.PathName() : std::string();
}

bool DesktopGridHost::ChooseSeveral(const std::string& caption,
                                    const std::vector<std::string>& names,
                                    std::vector<std::string>& chosen) {
    CSelectFromListDlg dialog(names, app_.Frame());
    // The settings must precede exec, because the chooser applies them when it is first shown.
    dialog.m_bMultiple = true;
    dialog.m_strCaption = caption;
    // On cancel the caller's list keeps its former contents.
    if (dialog.exec() != QDialog::Accepted) return false;
    chosen = dialog.m_arrSelectedText;
    return true;
}

}  // namespace jov
