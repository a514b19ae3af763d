/*
 * Connects the run commands to the main frame: where the work runs, which document is meant, and
 * what is shown afterwards. The frame is looked up on each call; without one the lookups give null
 * and the display requests do nothing, but the work itself still runs. Only the split button
 * change is delayed to the event loop.
 */
#include "app/ui/hosts/run_command_host.h"

#include <QPointer>
#include <QTimer>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_model.h"
#include "app/ui/shell/project_tree_view.h"
#include "framework/document.h"
#include "workspace/ui/program_view.h"

namespace jov {

void DesktopRunCommandHost::TakeModelToRun() { app_.TakeModelToRun(); }

void DesktopRunCommandHost::RunWithStatus(const std::function<void()>& work, const char* title,
                                          const char* status_text, RunContext* context) {
    // Without a frame there is no dialog to show, yet the work must still be done, so it is called
    // directly; title, status text and context are then unused.
    if (CMainFrame* frame = app_.Frame())
        frame->RunWithStatusDialog(work, title, status_text, false, true, false, context);
    else
        work();
}

CJovSubDoc* DesktopRunCommandHost::ActiveDocument() {
    CMainFrame* frame = app_.Frame();
    fw::View* view = frame ? frame->ActiveView() : nullptr;
    fw::Document* document = view ? view->GetDocument() : nullptr;
    return document ? document->SubDoc() : nullptr;
}

CJovSubDoc* DesktopRunCommandHost::TreeDocument(bool* focused) {
    CMainFrame* frame = app_.Frame();
    CProjectTreeView* tree = frame ? frame->ProjectTreeView() : nullptr;
    // Set before the null return below, so the caller gets a defined value even without a tree. It
    // can be true while the result is null, when the focused tree's current row is not a document.
    if (focused) *focused = tree != nullptr && tree->hasFocus();
    if (tree == nullptr) return nullptr;
    const ProjectTreeItem* item = tree->ItemOf(tree->currentIndex());
    return item != nullptr && item->type == ProjectTreeItem::Type::kDocument ? item->document : nullptr;
}

void DesktopRunCommandHost::ShowProgram(CEditTextDoc& program) {
    if (CMainFrame* frame = app_.Frame()) show_program_view(*frame, program);
}

void DesktopRunCommandHost::ShowSessionLog() {
    if (CMainFrame* frame = app_.Frame()) frame->ShowPane(1);
}

void DesktopRunCommandHost::RefreshRunSelectors() { app_.RefreshRibbonControls(1); }

void DesktopRunCommandHost::ShowSplitCommand(int slot, int command) {
    CMainFrame* frame = app_.Frame();
    if (frame == nullptr) return;
    // Posted: the split button changes once the command that ran has returned.
    QPointer<CMainFrame> guarded = frame;
    // The frame as context object drops the call if it is destroyed first, and the guarded pointer
    // is tested as well. Slot and command are captured by value because this function has returned
    // by then.
    QTimer::singleShot(0, frame, [guarded, slot, command] {
        if (guarded) guarded->OnSetRibbonControlValue(slot, command);
    });
}

}  // namespace jov
