// Documents and views. A document stands for one sub-document of the workspace (the headless
// classes of workspace/ and the other subsystems hold the data and the logic); a view is a
// widget bound to one document, shown in a child frame of the main frame's MDI area. The
// template of the document's kind makes both (framework/doc_template.h).
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "framework/command.h"

namespace jov {
class CJovSubDoc;
}

namespace jov::fw {

class DocTemplate;
class View;

class Document : public CommandTarget {
public:
    Document(CJovSubDoc* subdoc, DocTemplate* doc_template)
        : subdoc_(subdoc), template_(doc_template) {}
    ~Document() override;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The workspace's sub-document behind this document (not owned).
    CJovSubDoc* SubDoc() const { return subdoc_; }
    DocTemplate* Template() const { return template_; }
    QString Title() const;

    const std::vector<View*>& Views() const { return views_; }
    View* FirstView() const { return views_.empty() ? nullptr : views_.front(); }
    // Tells every view but `sender` that the document changed; every view's child frame
    // takes the document's title.
    void UpdateAllViews(View* sender, int hint = 0);

private:
    friend class View;
    CJovSubDoc* subdoc_;
    DocTemplate* template_;
    std::vector<View*> views_;
};

class View : public QWidget, public CommandTarget {
    Q_OBJECT
public:
    explicit View(Document* document, QWidget* parent = nullptr);
    ~View() override;

    Document* GetDocument() const { return document_; }
    // The document changed (UpdateAllViews); the base repaints the view.
    virtual void OnUpdate(View* sender, int hint);
    // The view became the active view, or stopped being it.
    virtual void OnActivateView(bool active);
    // A part of the view (a pane of a split window) that is offered every command before the
    // view itself; null: none.
    virtual CommandTarget* CommandPane() const { return nullptr; }
    // The status bar's zoom slider moved to `percent` while this view is active; views that
    // zoom follow it.
    virtual void OnZoomSlider(int /*percent*/) {}

private:
    friend class Document;
    Document* document_;
};

}  // namespace jov::fw
