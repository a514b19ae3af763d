// What the workspace tells the views of its documents: a document added, taken out, changed
// (its title, its state, its results after a run) or moved in the list, the main model
// chosen, and the workspace closing. The views (the project tree among them) register with
// CJovDoc::AddObserver and update the rows of the documents named. No Qt here: the desktop's
// models implement it. GUI thread only.
#pragma once

namespace jov {

class CJovDoc;
class CJovSubDoc;

enum class DocumentEvent {
    kAdded,      // in the list; its title and key may still be set after
    kRemoved,    // out of the list; it may be freed once the observers have been told
    kChanged,    // its title, state or results changed: views show it again now
    kMoved,      // its place in the list changed
    kMainModel,  // it became the main model (null: none is)
};

class WorkspaceObserver {
public:
    virtual ~WorkspaceObserver() = default;
    virtual void OnDocumentEvent(DocumentEvent event, const CJovSubDoc* document) = 0;
    // The workspace is being destroyed: the observer forgets it (it is unregistered already).
    virtual void OnWorkspaceClosing(CJovDoc& workspace) = 0;
};

}  // namespace jov
