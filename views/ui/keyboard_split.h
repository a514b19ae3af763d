// Moving a splitter's bar with the keyboard: the arrow keys move the bar between the first two
// panes, Enter keeps the place, Escape puts the bar back where it was; losing the focus keeps
// the place too.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QSplitter;

namespace jov {

class KeyboardSplit : public QObject {
public:
    // Starts the move on the splitter's first bar; the object deletes itself when it ends.
    static KeyboardSplit* Start(QSplitter* splitter);

    // The bar moves this many pixels per arrow key.
    static constexpr int kStep = 8;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyboardSplit(QSplitter* splitter);
    void Move(int delta);
    void Finish(bool keep);

    QPointer<QSplitter> splitter_;
    QPointer<QWidget> focus_before_;  // gets the focus back when the move ends
    QList<int> before_;
    bool done_ = false;
};

}  // namespace jov
