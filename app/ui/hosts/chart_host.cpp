/*
 * Answers the chart windows' requests by passing them to the application and its main frame. The
 * frame is fetched anew on each call and may be absent, in which case the palette queries fall
 * back to a default folder, an empty path or false. Rerunning a tornado also switches the
 * workspace's main model for the length of the call.
 */
#include "app/ui/hosts/chart_host.h"

#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_galleries.h"
#include "core/command_ids.h"
#include "results/bar_graph_doc.h"
#include "workspace/workspace.h"

namespace jov {

// A folder set on the frame wins; without a frame or a setting, the palette folder beside the
// program is used.
std::string DesktopChartHost::PaletteFolder() {
    CMainFrame* frame = app_.Frame();
    if (frame != nullptr && !frame->palette_folder.empty()) return frame->palette_folder;
    return CJovApp::ModuleFolder() + "/" + kPaletteFolder;
}

std::string DesktopChartHost::PalettePath(int index) {
    CMainFrame* frame = app_.Frame();
    return frame != nullptr ? frame->FillPaletteGallery(false, index) : std::string();
}

bool DesktopChartHost::HasPalettes() {
    CMainFrame* frame = app_.Frame();
    return frame != nullptr && frame->HasPalettes();
}

void DesktopChartHost::ReduceDistribution() { app_.OnReduceDistribution(); }

void DesktopChartHost::ModifyTornado(CBarGraphDoc& chart, bool refresh) {
    CJovDoc* workspace = app_.Session().Workspace();
    CJovInputDoc* model =
        workspace != nullptr ? workspace->FindRunnableByKey(chart.main_model_key) : nullptr;
    // Also covers a missing workspace, so the dereference in the guard below is sound.
    if (model == nullptr) return;
    // The chart's model is the main model while its tornado runs again.
    struct MainModelGuard {
        // The destructor puts the former main model back on every way out, exceptions included.
        // The guard has to be created before SetMainModel, or it would remember the chart's model
        // instead.
        CJovDoc& workspace;
        CJovInputDoc* before;
        ~MainModelGuard() { workspace.SetMainModel(before); }
    } guard{*workspace, workspace->mainModel};
    workspace->SetMainModel(model);
    app_.ModifyTornado(chart, refresh);
}

void DesktopChartHost::ShowSelectionFont() { app_.RefreshRibbonControls(kRefillFontGroup); }

// Cancelling returns false and leaves chosen as it was. Accepting clears it first, and returns
// false if no line was picked.
bool DesktopChartHost::ChooseItems(QWidget* parent, const std::string& caption,
                                   const std::vector<std::string>& names,
                                   const std::vector<std::string>& preselected, bool multiple,
                                   std::vector<int>& chosen) {
    CSelectFromListDlg dialog(names, parent);
    dialog.m_strCaption = caption;
    dialog.m_bMultiple = multiple;
    dialog.m_pPreselect = preselected;
    // Each line carries its position, which the dialog hands back for the lines chosen.
    for (std::size_t i = 0; i < names.size(); ++i) dialog.m_pItemData.push_back(i);
    if (dialog.exec() != QDialog::Accepted) return false;
    chosen.clear();
    // Multiple choice reads the list of positions. Single choice reads one value, where all bits
    // set means that no line was selected.
    if (multiple)
        for (std::uintptr_t d : dialog.m_arrSelectedData) chosen.push_back(static_cast<int>(d));
    else if (dialog.m_dwSelectedData != ~std::uintptr_t{0})
        chosen.push_back(static_cast<int>(dialog.m_dwSelectedData));
    return !chosen.empty();
}

}  // namespace jov
