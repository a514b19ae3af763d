/*
 * Creates documents on demand for workspace sub-documents, opens windows on them and tears both
 * down again. ShowDocumentView asks the application for the matching template, finds or makes the
 * document there, and prefers its first view to building another. Closing runs the other way: the
 * views go first, while the document still exists, and then the document is erased from the list
 * that owns it.
 */
#include "framework/doc_template.h"

#include <QMdiSubWindow>
#include <algorithm>

#include "framework/application.h"
#include "framework/frame.h"

namespace jov::fw {

DocTemplate::DocTemplate(int resource_id, std::string document_string, Matcher matches,
                         ViewFactory make_view)
    : resource_id_(resource_id),
      document_string_(std::move(document_string)),
      matches_(std::move(matches)),
      make_view_(std::move(make_view)) {}

std::string DocTemplate::DocString(DocStringIndex index) const {
    // Skips one line break per index: for "A\nB\nC" and index 1, start moves to 2 and the field
    // ends at the break at 3, which gives "B".
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        const std::size_t end = document_string_.find('\n', start);
        if (end == std::string::npos) return {};
        start = end + 1;
    }
    const std::size_t end = document_string_.find('\n', start);
    return document_string_.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Document& DocTemplate::DocumentFor(CJovSubDoc* subdoc) {
    if (Document* d = FindDocument(subdoc)) return *d;
    // The list holds pointers, so references handed out earlier stay valid when it grows.
    documents_.push_back(std::make_unique<Document>(subdoc, this));
    return *documents_.back();
}

Document* DocTemplate::FindDocument(const CJovSubDoc* subdoc) const {
    for (const auto& d : documents_)
        if (d->SubDoc() == subdoc) return d.get();
    return nullptr;
}

void DocTemplate::CloseDocument(const CJovSubDoc* subdoc) {
    auto it = std::find_if(documents_.begin(), documents_.end(),
                           [subdoc](const auto& d) { return d->SubDoc() == subdoc; });
    if (it == documents_.end()) return;
    // Deleting a view's frame deletes the view, which leaves the document's list.
    Application* app = Application::Instance();
    MainFrameBase* main_frame = app != nullptr ? app->MainFrame() : nullptr;
    // Walks a copy, because a destroyed view erases itself from the document's own list and would
    // upset the iteration.
    for (View* v : std::vector<View*>((*it)->Views())) {
        if (main_frame != nullptr) {
            main_frame->CloseView(v);
            continue;
        }
        // The MDI window may be several parents up; deleting it takes the view along as its
        // descendant.
        QWidget* frame = v->parentWidget();
        while (frame && !qobject_cast<QMdiSubWindow*>(frame)) frame = frame->parentWidget();
        if (frame) {
            delete frame;
        } else {
            delete v;
        }
    }
    documents_.erase(it);
}

void DocTemplate::CloseAllDocuments() {
    while (!documents_.empty()) CloseDocument(documents_.back()->SubDoc());
}

View* DocTemplate::OpenView(MainFrameBase& frame, Document& document) {
    if (!make_view_) return nullptr;
    View* view = make_view_(document);
    if (view == nullptr) return nullptr;
    frame.AddChildFrame(view, document.Title());
    return view;
}

View* ShowDocumentView(MainFrameBase& frame, CJovSubDoc& subdoc) {
    Application* app = Application::Instance();
    DocTemplate* doc_template = app != nullptr ? app->TemplateFor(subdoc) : nullptr;
    // Checked before DocumentFor, so that a kind without views does not gain a document here.
    if (doc_template == nullptr || !doc_template->HasView()) return nullptr;
    Document& d = doc_template->DocumentFor(&subdoc);
    View* view = d.FirstView() != nullptr ? d.FirstView() : doc_template->OpenView(frame, d);
    if (view == nullptr) return nullptr;
    frame.ActivateView(view);
    return view;
}

}  // namespace jov::fw
