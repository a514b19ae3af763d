/*
 * Keeps the framework's windows in step with the workspace's documents. One part observes a single
 * workspace at a time and closes the windows of documents that are removed or whose workspace
 * closes; it hears of nothing until Watch has registered it. The other part records and restores
 * window places and refreshes, shows or opens the views of output documents. Both work from the
 * workspace's document, for which the framework's own document and its first view are looked up
 * when needed.
 */
#include "app/ui/shell/document_windows.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "framework/application.h"
#include "framework/doc_template.h"
#include "workspace/desktop_session.h"
#include "framework/document.h"
#include "framework/frame.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

void close_document_windows(const CJovSubDoc* document) {
    fw::Application* app = fw::Application::Instance();
    if (app == nullptr || document == nullptr) return;
    // Every template is asked, because the one that holds the document is not known here.
    for (const auto& doc_template : app->Templates()) doc_template->CloseDocument(document);
}

DocumentWindows::~DocumentWindows() {
    // Without this the workspace would go on notifying an observer that no longer exists.
    if (watched_ != nullptr) watched_->RemoveObserver(this);
}

void DocumentWindows::Watch(const CJovSubDoc* document) {
    // The document's own workspace comes before the session's, which serves when there is no
    // document or it belongs to none.
    CJovDoc* workspace =
        document != nullptr && document->workspace != nullptr ? document->workspace : session_.Workspace();
    // Returning for the workspace already watched keeps this observer from being registered twice.
    if (workspace == nullptr || workspace == watched_) return;
    if (watched_ != nullptr) watched_->RemoveObserver(this);
    watched_ = workspace;
    watched_->AddObserver(this);
}

void DocumentWindows::OnDocumentEvent(DocumentEvent event, const CJovSubDoc* document) {
    if (event == DocumentEvent::kRemoved) close_document_windows(document);
}

void DocumentWindows::OnWorkspaceClosing(CJovDoc& workspace) {
    // Forgotten before it goes away, so that neither the destructor nor a later Watch calls
    // RemoveObserver on a workspace that is gone.
    if (&workspace == watched_) watched_ = nullptr;
    // The documents still exist while their workspace tells of its closing.
    for (const auto& document : workspace.documents()) close_document_windows(document.get());
}

namespace {

// The frame's child window that shows the document, or null.
QMdiSubWindow* document_window(const CJovApp& app, const CJovSubDoc* document) {
    fw::Document* shown = app.FindDocument(document);
    fw::View* view = shown != nullptr ? shown->FirstView() : nullptr;
    // The view must sit directly in the child window; with any other parent the cast gives null
    // and the document counts as having no window.
    return view != nullptr ? qobject_cast<QMdiSubWindow*>(view->parentWidget()) : nullptr;
}

}  // namespace

bool WorkspaceWindows::PlacementOf(const CJovSubDoc& document, SavedWindowPlace& place) const {
    CMainFrame* frame = app_.Frame();
    QMdiSubWindow* child = document_window(app_, &document);
    if (child == nullptr || frame == nullptr) return false;
    QRect normal = child->normalGeometry();
    // normalGeometry() is the size a maximised or minimised window returns to. When it is not
    // usable, the present geometry stands in.
    if (!normal.isValid() || normal.isEmpty()) normal = child->geometry();
    place.rect[0] = normal.left();
    place.rect[1] = normal.top();
    // The right and bottom edges lie one past the last pixel, unlike QRect::right(): left 10 and
    // width 300 give 310, and Restore gets 300 back as 310 - 10. A width or height of at least 1
    // keeps the rectangle from being empty.
    place.rect[2] = normal.left() + std::max(normal.width(), 1);
    place.rect[3] = normal.top() + std::max(normal.height(), 1);
    // In the tabbed area every window fills the area: it counts as maximised.
    if (frame->MdiArea()->viewMode() == QMdiArea::TabbedView || child->isMaximized())
        place.show = kEntryMaximized;
    else if (child->isMinimized())
        place.show = kEntryMinimized;
    return true;
}

void WorkspaceWindows::Restore(const std::vector<LoadedWindow>& windows) {
    CMainFrame* frame = app_.Frame();
    if (frame == nullptr) return;
    for (const LoadedWindow& w : windows) {
        // The document is activated before its window is looked up; an entry that still has no
        // window is passed over.
        frame->ActivateDocument(w.document);
        QMdiSubWindow* child = document_window(app_, w.document);
        if (child == nullptr || frame->MdiArea()->viewMode() == QMdiArea::TabbedView) continue;
        const SavedWindowPlace& p = w.placement;
        // The normal place is set before the window is minimised or maximised, so that it has this
        // place to return to.
        child->setGeometry(QRect(QPoint(p.rect[0], p.rect[1]), QSize(p.rect[2] - p.rect[0], p.rect[3] - p.rect[1])));
        // The states are tested as bits, and minimised wins if both are set.
        if (p.show & kEntryMinimized)
            child->showMinimized();
        else if (p.show & kEntryMaximized)
            child->showMaximized();
    }
}

void WorkspaceWindows::ReloadView(CJovOutputDoc& document) {
    if (fw::Document* d = app_.FindDocument(&document))
        if (fw::View* v = d->FirstView()) v->OnUpdate(nullptr, 0);
}

// False means there was no view or frame to bring forward; nothing is opened here, which is
// OpenView's part.
bool WorkspaceWindows::ShowView(CJovOutputDoc& document) {
    fw::Document* d = app_.FindDocument(&document);
    if (d == nullptr || d->FirstView() == nullptr || app_.MainFrame() == nullptr) return false;
    app_.MainFrame()->ActivateView(d->FirstView());
    return true;
}

void WorkspaceWindows::OpenView(CJovOutputDoc& document) {
    if (app_.MainFrame() == nullptr) return;
    fw::Document* d = app_.FindDocument(&document);
    // A framework document may exist without a view, so both cases go through the template, and an
    // existing view is reused and not doubled.
    if (d == nullptr || d->FirstView() == nullptr) {
        fw::DocTemplate* doc_template = app_.TemplateFor(document);
        if (doc_template == nullptr || !doc_template->HasView()) return;
        d = &doc_template->DocumentFor(&document);
        // When no view could be opened the function stops here, because the activation below needs
        // the document's first view.
        if (doc_template->OpenView(*app_.MainFrame(), *d) == nullptr) return;
    }
    app_.MainFrame()->ActivateView(d->FirstView());
}

}  // namespace jov
