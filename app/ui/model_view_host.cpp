#include "app/ui/model_view_host.h"

#include <QStringList>

#include "app/desktop_settings.h"
#include "app/ui/desktop_app.h"
#include "app/ui/link_text_picker.h"
#include "app/ui/main_frame.h"
#include "app/ui/ribbon_controls.h"
#include "platform/profile.h"
#include "workspace/ui/program_view.h"

namespace jov {

fw::PrintMargins DesktopModelViewHost::PageMargins() {
    const PageSettings& page = desktop_settings.page;
    return {page.left, page.top, page.right, page.bottom};
}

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

int DesktopModelViewHost::ChooseFromList(const std::string& caption, const std::vector<std::string>& lines) {
    QStringList items;
    for (const std::string& line : lines) items << QString::fromStdString(line);
    CSelectFromListDlg dialog(caption, std::string(), items, app_.Frame());
    return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : -1;
}

void DesktopModelViewHost::SetZoomPane(int percent) {
    CMainFrame* frame = app_.Frame();
    if (auto* slider = frame ? qobject_cast<CJovZoomSlider*>(frame->ZoomSlider()) : nullptr)
        slider->SetZoom(percent);
}

int DesktopModelViewHost::AskZoom(int percent) {
    CJovZoomDialog dialog(percent, app_.Frame());
    return dialog.exec() == QDialog::Accepted ? dialog.GetZoom() : -1;
}

bool DesktopModelViewHost::TipsOn() { return desktop_settings.tips_enabled != 0; }

void DesktopModelViewHost::SetTips(bool on) {
    desktop_settings.tips_enabled = on ? 1 : 0;
    profile_put_int("Tips", desktop_settings.tips_enabled);
}

}  // namespace jov
