// The windows of the workspace's documents follow the documents: a sub-document that leaves
// its workspace (deleted, replaced by a new run's result, closed with its model) takes its
// windows with it, and a workspace that closes takes the windows of all its documents. A window
// thus never shows, routes commands to or is updated from a document that is gone.
#pragma once

#include "workspace/output_views.h"
#include "workspace/window_placement.h"
#include "workspace/workspace_observer.h"

namespace jov {

class DesktopSession;

class DocumentWindows : public WorkspaceObserver {
public:
    explicit DocumentWindows(const DesktopSession& session) : session_(session) {}
    ~DocumentWindows() override;
    DocumentWindows(const DocumentWindows&) = delete;
    DocumentWindows& operator=(const DocumentWindows&) = delete;

    // Follows the workspace of `document` (its own, else the session's); one workspace at a
    // time, the last one named.
    void Watch(const CJovSubDoc* document);
    const CJovDoc* Watched() const { return watched_; }

    void OnDocumentEvent(DocumentEvent event, const CJovSubDoc* document) override;
    void OnWorkspaceClosing(CJovDoc& workspace) override;

private:
    const DesktopSession& session_;
    CJovDoc* watched_ = nullptr;
};

class CJovApp;

// The main frame's windows of the workspace's documents, as the workspace sees them: where
// they stand (a saved workspace keeps it, one just opened shows them again there), and the
// result documents' windows reloaded, brought forward or opened when a result changes.
class WorkspaceWindows : public WindowPlaces, public OutputViews {
public:
    explicit WorkspaceWindows(CJovApp& app) : app_(app) {}

    bool PlacementOf(const CJovSubDoc& document, SavedWindowPlace& place) const override;
    void Restore(const std::vector<LoadedWindow>& windows) override;

    void ReloadView(CJovOutputDoc& document) override;
    bool ShowView(CJovOutputDoc& document) override;
    void OpenView(CJovOutputDoc& document) override;

private:
    CJovApp& app_;
};

// Closes every window of `document` and forgets its framework document.
void close_document_windows(const CJovSubDoc* document);

}  // namespace jov
