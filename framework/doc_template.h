// A document template maps one kind of sub-document to its document and view: it makes the
// framework document of a workspace sub-document, opens views of it in child frames of the
// main frame, and keeps the documents it made.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/document.h"

namespace jov::fw {

class MainFrameBase;

class DocTemplate {
public:
    using Matcher = std::function<bool(const CJovSubDoc&)>;
    using ViewFactory = std::function<View*(Document&)>;
    // Asked when the user closes a window of the kind; false keeps it open.
    using CloseQuery = std::function<bool(View&)>;

    // The fields of a document string, in their order.
    enum DocStringIndex {
        kWindowTitle = 0,
        kDocName,
        kFileNewName,
        kFilterName,
        kFilterExt,
        kRegFileTypeId,
        kRegFileTypeName,
    };

    // `resource_id` and `document_string` name the kind: the string holds the fields of
    // DocStringIndex, each ended by "\n" but the last; `matches` tells whether a sub-document is
    // of it; `make_view` makes a view of a document (null: the kind has no view).
    DocTemplate(int resource_id, std::string document_string, Matcher matches,
                ViewFactory make_view);
    DocTemplate(const DocTemplate&) = delete;
    DocTemplate& operator=(const DocTemplate&) = delete;

    int ResourceId() const { return resource_id_; }
    // One field of the document string; empty when the string has none there.
    std::string DocString(DocStringIndex index) const;
    std::string DocumentName() const { return DocString(kDocName); }
    bool Matches(const CJovSubDoc& subdoc) const { return matches_ && matches_(subdoc); }
    bool HasView() const { return static_cast<bool>(make_view_); }
    // The kind's windows may stand for their documents: closing one asks `query` first.
    void SetCloseQuery(CloseQuery query) { close_query_ = std::move(query); }
    // Whether the user's close of `view`'s window goes on.
    bool QueryClose(View& view) const { return !close_query_ || close_query_(view); }

    // The document of `subdoc`, made when the template holds none yet.
    Document& DocumentFor(CJovSubDoc* subdoc);
    // The document of `subdoc`, or null.
    Document* FindDocument(const CJovSubDoc* subdoc) const;
    // Closes the frames of the document's views and forgets the document.
    void CloseDocument(const CJovSubDoc* subdoc);
    // Closes every document of the template.
    void CloseAllDocuments();
    const std::vector<std::unique_ptr<Document>>& Documents() const { return documents_; }

    // Opens a new view of the document in a child frame of `frame` and shows it; null when the
    // kind has no view.
    View* OpenView(MainFrameBase& frame, Document& document);

private:
    int resource_id_;
    std::string document_string_;
    Matcher matches_;
    ViewFactory make_view_;
    CloseQuery close_query_;
    std::vector<std::unique_ptr<Document>> documents_;
};

// Brings the window of `subdoc` to the front: its first view, or a new one in a child frame of
// `frame`; null when the application has no view for its kind.
View* ShowDocumentView(MainFrameBase& frame, CJovSubDoc& subdoc);
// The same, and when the view is a V its canvas (V::Canvas()) takes the keyboard focus.
template <typename V>
View* ShowDocumentView(MainFrameBase& frame, CJovSubDoc& subdoc) {
    View* view = ShowDocumentView(frame, subdoc);
    if (auto* typed = dynamic_cast<V*>(view)) typed->Canvas()->setFocus();
    return view;
}

}  // namespace jov::fw
