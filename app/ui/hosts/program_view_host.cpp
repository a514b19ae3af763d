/*
 * Passes what a program view asks for on to the main frame, its dialogs and the page settings. The
 * one state held is the application reference, and the frame is fetched from it on each call,
 * since it may be null. Requests that act on the frame are then dropped, while the dialog calls
 * pass the null on as their parent. Dialog results go straight back to the caller, so nothing is
 * remembered between calls.
 */
#include "app/ui/hosts/program_view_host.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolButton>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/hosts/program_sheets.h"
#include "app/ui/shell/project_tree_view.h"
#include "nodedef/ui/replace_dialog.h"
#include "app/ui/shell/ribbon_controls.h"
#include "app/ui/hosts/select_dialogs.h"
#include "core/command_ids.h"
#include "engine/run_context.h"
#include "framework/ribbon_bar.h"
#include "workspace/workspace.h"

namespace jov {

// Three answers: -1 when there is no log or the focus is elsewhere, 0 when the log has the focus
// without a selection, 1 when text is selected. A caller must test for -1 and not treat the result
// as a boolean.
int DesktopProgramViewHost::LogFocus() {
    CMainFrame* frame = app_.Frame();
    CLogEdit* log = frame ? frame->Log() : nullptr;
    if (log == nullptr || !log->hasFocus()) return -1;
    return log->textCursor().hasSelection() ? 1 : 0;
}

void DesktopProgramViewHost::LogCommand(int command) {
    CMainFrame* frame = app_.Frame();
    if (!frame) return;
    // Edit commands other than these four are ignored without any sign to the caller.
    switch (command) {
    case kEditClear: frame->OnLogClearAll(); break;
    case kEditCut: frame->OnLogCut(); break;
    case kEditCopy: frame->OnLogCopy(); break;
    case kEditPaste: frame->OnLogPaste(); break;
    default: break;
    }
}

void DesktopProgramViewHost::TreeChanged() {
    if (CMainFrame* frame = app_.Frame()) frame->RebuildProjectTree();
}

void DesktopProgramViewHost::ShowCommandTab(bool show) {
    CMainFrame* frame = app_.Frame();
    if (frame && frame->Ribbon()) frame->Ribbon()->ShowTab(kTabCommand, show);
}

void DesktopProgramViewHost::SettingsSheet(CEditTextDoc& document, int command) {
    run_program_settings_sheet(app_.Session(), document, command, app_.Frame());
}

// The context's compiled model is dereferenced, so the run must have one before this is called. An
// empty result means that the user cancelled.
std::string DesktopProgramViewHost::ChooseEventValue(RunContext& context, bool value_mode) {
    CSelectEventValueDlg dialog(*context.compiled_model, &context, value_mode, app_.Frame());
    return dialog.exec() == QDialog::Accepted ? dialog.OutputText() : std::string();
}

void DesktopProgramViewHost::FindReplace(CEditTextDoc& document, int command,
                                         std::function<void()> refresh) {
    find_replace_in_text(document, command, std::move(refresh), app_.Frame());
}

void DesktopProgramViewHost::SelectInTree(CEditTextDoc& document) {
    CMainFrame* frame = app_.Frame();
    auto* tree = frame ? dynamic_cast<CProjectTreeView*>(frame->ProjectTree()) : nullptr;
    if (tree == nullptr) return;
    if (const QModelIndex item = tree->FindDocumentIndex(&document); item.isValid()) {
        // Selecting only: the tree keeps from opening the item and taking the focus.
        const QSignalBlocker quiet(tree);
        // The blocker silences the signals of the tree itself and lasts to the end of this block.
        // The selection model is a separate object whose signals still go out.
        tree->setCurrentIndex(item);
        tree->viewport()->update();
    }
}

void DesktopProgramViewHost::ClearStatusPane(int pane) {
    CMainFrame* frame = app_.Frame();
    if (!frame) return;
    if (pane == kStatusPaneCoordinates) {
        if (QLabel* label = frame->CoordinatesPane()) label->setText(QString());
        return;
    }
    // The other panes are found by object name: pane 3, say, is looked up as "StatusPane3".
    // Renaming the buttons would make this clear nothing, as a failed search is passed over.
    const QString name = QStringLiteral("StatusPane%1").arg(pane);
    if (auto* button = frame->statusBar()->findChild<QToolButton*>(name)) button->setText(QString());
}

void DesktopProgramViewHost::SetZoomPane(int percent) {
    CMainFrame* frame = app_.Frame();
    if (auto* slider = frame ? qobject_cast<CJovZoomSlider*>(frame->ZoomSlider()) : nullptr)
        slider->SetSliderPos(percent);
}

fw::PrintMargins DesktopProgramViewHost::PageMargins() {
    return app_.Shell().PageMargins();
}

}  // namespace jov
