#include "app/ui/shell/document_windows.h"

#include "framework/application.h"
#include "framework/doc_template.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

void close_document_windows(const CJovSubDoc* document) {
    fw::Application* app = fw::Application::Instance();
    if (app == nullptr || document == nullptr) return;
    for (const auto& doc_template : app->Templates()) doc_template->CloseDocument(document);
}

DocumentWindows::~DocumentWindows() {
    if (watched_ != nullptr) watched_->RemoveObserver(this);
}

void DocumentWindows::Watch(const CJovSubDoc* document) {
    CJovDoc* workspace =
        document != nullptr && document->workspace != nullptr ? document->workspace : session_.Workspace();
    if (workspace == nullptr || workspace == watched_) return;
    if (watched_ != nullptr) watched_->RemoveObserver(this);
    watched_ = workspace;
    watched_->AddObserver(this);
}

void DocumentWindows::OnDocumentEvent(DocumentEvent event, const CJovSubDoc* document) {
    if (event == DocumentEvent::kRemoved) close_document_windows(document);
}

void DocumentWindows::OnWorkspaceClosing(CJovDoc& workspace) {
    if (&workspace == watched_) watched_ = nullptr;
    // The documents still exist while their workspace tells of its closing.
    for (const auto& document : workspace.documents()) close_document_windows(document.get());
}

}  // namespace jov
