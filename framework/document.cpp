#include "framework/document.h"

#include <QMdiSubWindow>
#include <algorithm>

#include "framework/application.h"

namespace jov::fw {

Document::~Document() {
    // Views outlive their document only while their frames close; they must not reach back.
    for (View* v : views_) v->document_ = nullptr;
}

QString Document::Title() const {
    const Application* app = Application::Instance();
    return subdoc_ != nullptr && app != nullptr ? app->DocumentTitle(*subdoc_) : QString();
}

void Document::UpdateAllViews(View* sender, int hint) {
    // Every child frame shows the document's title as it is now (a rename comes this way).
    const QString title = Title();
    for (View* v : views_)
        if (auto* frame = qobject_cast<QMdiSubWindow*>(v->parentWidget()))
            frame->setWindowTitle(title);
    for (View* v : std::vector<View*>(views_))
        if (v != sender) v->OnUpdate(sender, hint);
}

View::View(Document* document, QWidget* parent) : QWidget(parent), document_(document) {
    if (document_) document_->views_.push_back(this);
}

View::~View() {
    if (document_) std::erase(document_->views_, this);
}

void View::OnUpdate(View*, int) { update(); }

void View::OnActivateView(bool) {}

}  // namespace jov::fw
