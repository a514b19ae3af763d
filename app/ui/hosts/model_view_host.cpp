#include "app/ui/hosts/model_view_host.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListView>
#include <QStringList>
#include <QStringListModel>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/hosts/program_sheets.h"
#include "core/command_ids.h"
#include "app/ui/shell/ribbon_controls.h"
#include "model/draw_doc.h"
#include "platform/profile.h"
#include "workspace/ui/program_view.h"

namespace jov {

fw::PrintMargins DesktopModelViewHost::PageMargins() {
    return app_.Shell().PageMargins();
}

bool DesktopModelViewHost::CanDefineNodes() { return static_cast<bool>(model_view_hooks().define_node); }

void DesktopModelViewHost::DefineNode(CDrawDoc& model, ModelNode& node, int command) {
    if (model_view_hooks().define_node) model_view_hooks().define_node(model, node, command);
}

void DesktopModelViewHost::ShowProgram(CEditTextDoc& program) {
    if (CMainFrame* frame = app_.Frame()) show_program_view(*frame, program);
}

void DesktopModelViewHost::WorkspaceChanged() {
    app_.Shell().WorkspaceChanged();
}

void DesktopModelViewHost::ModelChanged(CDrawDoc&) {
    if (CMainFrame* frame = app_.Frame()) frame->UpdateFrameTitle();
}

int DesktopModelViewHost::ChooseFromList(const std::string& caption, const std::vector<std::string>& lines,
                                         const std::string& help_topic) {
    return app_.Shell().ChooseFromList(caption, lines, help_topic);
}

void DesktopModelViewHost::SetZoomPane(int percent) {
    app_.Shell().ShowZoom(percent);
}

int DesktopModelViewHost::AskZoom(int percent) {
    return app_.Shell().AskZoom(percent);
}

void DesktopModelViewHost::RunWithCancel(const std::function<void()>& work, const char* message) {
    app_.Shell().RunWithCancel(work, message);
}

std::vector<int> DesktopModelViewHost::ChooseSeveralFromList(const std::string& caption,
                                                             const std::vector<std::string>& lines) {
    return app_.Shell().ChooseSeveralFromList(caption, lines);
}

void DesktopModelViewHost::SettingsSheet(CDrawDoc& model, int command) {
    if (command == kRunSettings || command == kSensitivitySettings) {
        CRunSettingsSheet sheet(app_.Session(), model, command, app_.Frame(), model.RequiresSimulation() ? 1 : 2);
        sheet.exec();
        model.UpdateStatusFlags(0, 0, 1, 1);
        return;
    }
    CProgramLinksSheet sheet(model, model.append_table_name != 0, command, app_.Frame());
    if (sheet.exec() != QDialog::Accepted) return;
    const ProgramLinks v = sheet.Values();
    store_program_links(model, v);
    model.append_table_name = v.links.append_table_name ? 1 : 0;
    ApplyProfileWrites(LinksDefaults(v.links));
    ApplyProfileWrites(TreeDefaults(v.sequence));
}

ModelViewHost::ValueChoice DesktopModelViewHost::ManageValues(const std::vector<std::string>& lines) {
    CSelectFromListDlg dialog(lines, app_.Frame());
    dialog.setObjectName(QStringLiteral("ManageValuesDialog"));
    for (std::size_t i = 0; i < lines.size(); ++i) dialog.m_pItemData.push_back(i);
    dialog.m_bEditMode = true;
    dialog.m_strCaption = "Select Value";
    dialog.m_strHelpTopic = "IDD_SEL_VALUE";
    ValueChoice choice;
    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        choice.edit = dialog.Chosen();
    } else if (result == CSelectFromListDlg::kClosed) {
        for (std::uintptr_t d : dialog.m_arrSelectedData) choice.deleted.push_back(static_cast<int>(d));
    }
    return choice;
}

bool DesktopModelViewHost::TipsOn() { return app_.Shell().TipsOn(); }

void DesktopModelViewHost::SetTips(bool on) {
    app_.Shell().SetTips(on);
}

}  // namespace jov
