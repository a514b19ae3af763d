/*
 * Lets the arrow keys drive a splitter's first bar for as long as one KeyboardSplit object lives.
 * The constructor records the pane sizes and the focus, then makes the handle take the keyboard
 * and installs itself as its event filter. From there the filter turns key presses into Move or
 * Finish, and Finish gives everything back and schedules the object's deletion.
 */
#include "views/ui/keyboard_split.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QSplitter>
#include <QSplitterHandle>
#include <algorithm>

namespace jov {

KeyboardSplit* KeyboardSplit::Start(QSplitter* splitter) {
    if (!splitter || splitter->count() < 2) return nullptr;
    return new KeyboardSplit(splitter);
}

KeyboardSplit::KeyboardSplit(QSplitter* splitter) : QObject(splitter), splitter_(splitter) {
    before_ = splitter->sizes();
    focus_before_ = QApplication::focusWidget();
    // Handle 1 lies between panes 0 and 1; Start has made sure there are two. The focus was read
    // above, before setFocus below moves it.
    QSplitterHandle* handle = splitter->handle(1);
    handle->setFocusPolicy(Qt::StrongFocus);
    handle->installEventFilter(this);
    handle->setFocus(Qt::OtherFocusReason);
    handle->grabKeyboard();
}

void KeyboardSplit::Move(int delta) {
    QList<int> sizes = splitter_->sizes();
    const int total = sizes[0] + sizes[1];
    // The clamp keeps the sum unchanged: from 5 and 300, a step of -8 gives 0 and 305.
    sizes[0] = std::clamp(sizes[0] + delta, 0, total);
    sizes[1] = total - sizes[0];
    splitter_->setSizes(sizes);
}

void KeyboardSplit::Finish(bool keep) {
    // Deletion is deferred, so a second call can still arrive and must do nothing.
    if (done_) return;
    done_ = true;
    if (splitter_) {
        QSplitterHandle* handle = splitter_->handle(1);
        handle->releaseKeyboard();
        handle->removeEventFilter(this);
        handle->setFocusPolicy(Qt::NoFocus);
        if (!keep) splitter_->setSizes(before_);
        if (focus_before_)
            focus_before_->setFocus(Qt::OtherFocusReason);
        else if (splitter_->widget(0))
            splitter_->widget(0)->setFocus(Qt::OtherFocusReason);
    }
    // Finish runs inside this object's own eventFilter, so an immediate delete would pull it away
    // mid-call.
    deleteLater();
}

bool KeyboardSplit::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::FocusOut || event->type() == QEvent::MouseButtonPress) {
        Finish(true);
        // False lets the handle still process the press or focus change.
        return false;
    }
    if (event->type() != QEvent::KeyPress || done_) return false;
    const bool rows = splitter_ && splitter_->orientation() == Qt::Vertical;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Up:
        if (rows) Move(-kStep);
        return true;
    case Qt::Key_Down:
        if (rows) Move(kStep);
        return true;
    case Qt::Key_Left:
        if (!rows) Move(-kStep);
        return true;
    case Qt::Key_Right:
        if (!rows) Move(kStep);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: Finish(true); return true;
    case Qt::Key_Escape: Finish(false); return true;
    default: return true;
    }
}

}  // namespace jov
