/*
 * Serves the model views with the main frame, modal dialogs, the define-node hook and the desktop
 * settings. Questions to the user open a dialog on the stack and return plain values, with -1 or
 * an empty result for a cancel. Settings are copied into the model or the global settings only
 * after the dialog has closed. The one state kept here between calls, besides the application, is
 * whether the zoom slider is already connected.
 */
#include "app/ui/model_view_host.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListView>
#include <QStringList>
#include <QStringListModel>
#include <QVBoxLayout>
#include <algorithm>

#include "app/desktop_settings.h"
#include "app/ui/desktop_app.h"
#include "app/ui/link_text_picker.h"
#include "app/ui/main_frame.h"
#include "app/ui/program_sheets.h"
#include "core/command_ids.h"
#include "app/ui/ribbon_controls.h"
#include "model/draw_doc.h"
#include "platform/profile.h"
#include "workspace/ui/program_view.h"

namespace jov {

fw::PrintMargins DesktopModelViewHost::PageMargins() {
    const PageSettings& page = desktop_settings.page;
    return {page.left, page.top, page.right, page.bottom};
}

// Tells callers whether the hook is set at this moment. DefineNode() tests it again, so calling
// that without a hook does nothing.
bool DesktopModelViewHost::CanDefineNodes() { return static_cast<bool>(model_view_hooks().define_node); }

void DesktopModelViewHost::DefineNode(CDrawDoc& model, ModelNode& node, int command) {
    if (model_view_hooks().define_node) model_view_hooks().define_node(model, node, command);
}

void DesktopModelViewHost::ShowProgram(CEditTextDoc& program) {
    if (CMainFrame* frame = app_.Frame()) show_program_view(*frame, program);
}

void DesktopModelViewHost::WorkspaceChanged() {
    if (CMainFrame* frame = app_.Frame()) {
        frame->RebuildProjectTree();
        frame->UpdateFrameTitle();
    }
}

void DesktopModelViewHost::ModelChanged(CDrawDoc&) {
    if (CMainFrame* frame = app_.Frame()) frame->UpdateFrameTitle();
}

// The answer is a position in `lines`, or -1 when the dialog was not accepted, so callers must
// check it before indexing.
int DesktopModelViewHost::ChooseFromList(const std::string& caption, const std::vector<std::string>& lines) {
    QStringList items;
    for (const std::string& line : lines) items << QString::fromStdString(line);
    CSelectFromListDlg dialog(caption, std::string(), items, app_.Frame());
    return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : -1;
}

void DesktopModelViewHost::SetZoomPane(int percent) {
    CMainFrame* frame = app_.Frame();
    auto* slider = frame ? qobject_cast<CJovZoomSlider*>(frame->ZoomSlider()) : nullptr;
    if (!slider) return;
    slider->SetZoom(percent);
    // Each connect call with a lambda adds another connection, so without this flag one slider
    // step would zoom once for each earlier call. The flag is set only after a slider was found,
    // so a call made before the frame exists does not use it up.
    if (slider_connected_) return;
    slider_connected_ = true;
    // Moving the slider zooms the active model view by its scroll steps; a dragged thumb
    // snaps to 100 % near it.
    QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [slider, frame](int action) {
        // The active view is looked up at each action, so the slider follows the user from window
        // to window; a view of another kind is left alone.
        auto* view = dynamic_cast<CInflView*>(frame->ActiveView());
        if (!view) return;
        // Qt emits actionTriggered after moving the slider position but before the value follows,
        // which is why the position is read here.
        view->OnZoomSlider(slider->StepZoom(ZoomScrollCode(action), slider->sliderPosition()));
    });
}

// Returns -1 when the user cancels, so the result must be tested before it is used as a
// percentage.
int DesktopModelViewHost::AskZoom(int percent) {
    CJovZoomDialog dialog(percent, app_.Frame());
    return dialog.exec() == QDialog::Accepted ? dialog.GetZoom() : -1;
}

void DesktopModelViewHost::RunWithCancel(const std::function<void()>& work, const char* message) {
    if (CMainFrame* frame = app_.Frame())
        frame->RunWithCancelDialog(work, message);
    else
        work();
}

std::vector<int> DesktopModelViewHost::ChooseSeveralFromList(const std::string& caption,
                                                             const std::vector<std::string>& lines) {
    QStringList items;
    for (const std::string& line : lines) items << QString::fromStdString(line);
    QDialog dialog(app_.Frame());
    dialog.setObjectName(QStringLiteral("ChooseSeveralDialog"));
    dialog.setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(&dialog);
    auto* model = new QStringListModel(items, &dialog);
    auto* list = new QListView(&dialog);
    list->setObjectName(QStringLiteral("ChoiceList"));
    list->setModel(model);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows of a string list model are editable by default; without this a double click would open
    // an editor on the choice.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    std::vector<int> chosen;
    // A cancel and an OK with nothing selected both give an empty vector, so the caller cannot
    // tell them apart.
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) chosen.push_back(index.row());
    // The selection's order need not be that of the list. Picking row 4 and then row 1 gives 1, 4,
    // so callers can rely on ascending positions.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

void DesktopModelViewHost::SettingsSheet(CDrawDoc& model, int command) {
    if (command == kRunSettings || command == kSensitivitySettings) {
        CRunSettingsSheet sheet(model, command, app_.Frame(), model.RequiresSimulation() ? 1 : 2);
        sheet.exec();
        // Runs whichever button closed the sheet, as the result of exec() is not looked at.
        model.UpdateStatusFlags(0, 0, 1, 1);
        return;
    }
    CProgramLinksSheet sheet(model, model.append_table_name != 0, command, app_.Frame());
    // A cancel leaves both the model and the profile as they were; everything below happens only
    // after OK.
    if (sheet.exec() != QDialog::Accepted) return;
    const ProgramLinks v = sheet.Values();
    store_program_links(model, v);
    // The table name box is a model's own setting, held as 0 or 1, and is copied here next to the
    // shared link values.
    model.append_table_name = v.links.append_table_name ? 1 : 0;
    ApplyProfileWrites(LinksDefaults(v.links));
    ApplyProfileWrites(TreeDefaults(v.sequence));
}

ModelViewHost::ValueChoice DesktopModelViewHost::ManageValues(const std::vector<std::string>& lines) {
    CSelectFromListDlg dialog(lines, app_.Frame());
    dialog.setObjectName(QStringLiteral("ManageValuesDialog"));
    // Each line carries its own position as item data: three lines get 0, 1 and 2. The data
    // returned for deleted lines can so be read as positions in `lines` as it was passed in.
    for (std::size_t i = 0; i < lines.size(); ++i) dialog.m_pItemData.push_back(i);
    dialog.m_bEditMode = true;
    dialog.m_strCaption = "Select Value";
    dialog.m_strHelpTopic = "IDD_SEL_VALUE";
    ValueChoice choice;
    const int result = dialog.exec();
    // An edit is reported only for an accepted dialog and deletions only for a closed one. Any
    // other result returns the choice as it was constructed.
    if (result == QDialog::Accepted) {
        choice.edit = dialog.Chosen();
    } else if (result == CSelectFromListDlg::kClosed) {
        for (std::uintptr_t d : dialog.m_arrSelectedData) choice.deleted.push_back(static_cast<int>(d));
    }
    return choice;
}

bool DesktopModelViewHost::TipsOn() { return desktop_settings.tips_enabled != 0; }

void DesktopModelViewHost::SetTips(bool on) {
    // The setting in memory changes first, because the profile is then written from it; TipsOn()
    // sees the new value at once.
    desktop_settings.tips_enabled = on ? 1 : 0;
    profile_put_int("Tips", desktop_settings.tips_enabled);
}

}  // namespace jov
