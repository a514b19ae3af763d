// The main frame's commands on the project tree's selected item, and the tree's entries that
// give way to the application's new-document commands.
#include <QDockWidget>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "framework/application.h"
#include "framework/document.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The application's command behind an "&Add to Workspace" entry.
int new_document_command(int id) {
    switch (id) {
    case kCommandTreeNewModel: return kCommandNewModel;
    case kCommandTreeNewProgram: return kCommandNewProgram;
    case kCommandTreeNewFaultTree: return kCommandNewFaultTree;
    default: return kCommandNewCommandProgram;
    }
}

}  // namespace

void CMainFrame::OnDockWorkspacePane() {
    if (QDockWidget* pane = Pane(kPaneWorkspaceManager)) pane->setFloating(!pane->isFloating());
}

void CMainFrame::OnUpdateDockWorkspacePane(fw::CommandState& state) {
    QDockWidget* pane = Pane(kPaneWorkspaceManager);
    state.Enable(pane != nullptr);
    state.SetCheck(pane != nullptr && !pane->isFloating());
}

void CMainFrame::OnDeleteItem() { tree_->Delete(tree_->currentIndex()); }

void CMainFrame::OnRenameItem() {
    const QModelIndex item = tree_->currentIndex();
    if (item.isValid() && tree_->CanRename(item)) tree_->edit(item);
}

void CMainFrame::OnDuplicateItem() { tree_->Duplicate(tree_->currentIndex()); }

void CMainFrame::OnDuplicateActive() {
    // The active window's document, selected first; only models and fault trees duplicate.
    fw::View* view = ActiveView();
    fw::Document* document = view ? view->GetDocument() : nullptr;
    CJovSubDoc* subdoc = document ? document->SubDoc() : nullptr;
    const QModelIndex item = subdoc ? tree_->FindDocumentIndex(subdoc) : QModelIndex();
    if (!item.isValid()) return;
    tree_->setCurrentIndex(item);
    tree_->Duplicate(item);
}

void CMainFrame::OnExportItem() { tree_->Export(tree_->currentIndex()); }

void CMainFrame::OnItemProperties() { tree_->ShowProperties(tree_->currentIndex()); }

void CMainFrame::OnUpdateItemProperties(fw::CommandState& state) {
    state.Enable(tree_->CanShowProperties(tree_->currentIndex()));
}

void CMainFrame::OnUpdateTreeSelection(fw::CommandState& state) {
    state.Enable(tree_->currentIndex().isValid());
}

void CMainFrame::OnUpdateExportItem(fw::CommandState& state) {
    state.Enable(tree_->CanExport(tree_->currentIndex()));
}

void CMainFrame::OnTreeNewDocument(int id) {
    // Add > Command: a command program of the driver program selected here, else of the
    // document to run.
    if (id == kCommandTreeNewCommand) {
        if (CJovApp* app = CJovApp::Instance()) {
            app->NewCommandProgram(true);
            tree_->setFocus();
            app->UpdateCommands();
        }
        return;
    }
    fw::Application* app = fw::Application::Instance();
    if (app && app->RouteCommand(new_document_command(id))) tree_->setFocus();
}

void CMainFrame::OnUpdateTreeNewDocument(fw::CommandState& state) {
    // Add > Command also takes a driver program selected here.
    if (state.id == kCommandTreeNewCommand) {
        const ProjectTreeItem* item = tree_->ItemOf(tree_->currentIndex());
        const auto* program = item ? dynamic_cast<const CEditTextDoc*>(item->document) : nullptr;
        if (session_.Workspace() != nullptr && program != nullptr && program->IsDriverProgram() &&
            !program->IsCommandProgram()) {
            state.Enable(true);
            return;
        }
    }
    // Enabled exactly as the application's command is (disabled while nothing handles it).
    fw::Application* app = fw::Application::Instance();
    state.Enable(app != nullptr && session_.Workspace() != nullptr &&
                 app->QueryCommandState(new_document_command(state.id)).enabled);
}

}  // namespace jov
