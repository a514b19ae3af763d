/*
 * Runs a pop-up text editor that resizes itself while the user types. exec() hands the caller's
 * font, rectangle and text to one of two child editors, chosen by multi_line, and a text change in
 * either leads to FitToText, which sets the new width and moves the widgets to it. accept() copies
 * the edited text back into the member before the dialog closes, while a rejected run leaves that
 * member as the caller set it.
 */
#include "framework/edit_string_dlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>

#include "framework/dialogs.h"

namespace jov {

CEditStringDlg::CEditStringDlg(QWidget* parent) : QDialog(parent, Qt::Popup | Qt::FramelessWindowHint) {
    single_ = new QLineEdit(this);
    multi_ = new QPlainTextEdit(this);
    single_->setAlignment(Qt::AlignCenter);
    // Explicitly hidden children stay hidden when the dialog itself is shown, so exec() can reveal
    // just the one in use.
    single_->hide();
    multi_->hide();
    single_->setFrame(false);
    multi_->setFrameShape(QFrame::NoFrame);
    connect(single_, &QLineEdit::textChanged, this, [this] { FitToText(); });
    connect(multi_, &QPlainTextEdit::textChanged, this, [this] { FitToText(); });
    connect(single_, &QLineEdit::returnPressed, this, &CEditStringDlg::accept);
    multi_->installEventFilter(this);
}

void CEditStringDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        fw::ShowHelpTopic("IDD_EDIT_STRING");
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QWidget* CEditStringDlg::ActiveEdit() const {
    return multi_line ? static_cast<QWidget*>(multi_) : static_cast<QWidget*>(single_);
}

QString CEditStringDlg::EditText() const { return multi_line ? multi_->toPlainText() : single_->text(); }

int CEditStringDlg::FitWidth() const {
    const QFontMetrics metrics(font);
    int widest = 0;
    // An empty text still splits into one empty line, so an empty editor keeps the width of the
    // four W's.
    for (const QString& line : EditText().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line + QStringLiteral("WWWW")));
    return widest;
}

int CEditStringDlg::exec() {
    setFont(font);
    single_->setFont(font);
    multi_->setFont(font);
    QWidget* edit = ActiveEdit();
    setGeometry(rectangle);
    edit->setGeometry(0, 0, rectangle.width(), rectangle.height());
    edit->show();
    if (multi_line) {
        // Filling the editor emits textChanged, so FitToText can adjust the width here, before the
        // dialog is shown.
        multi_->setPlainText(text);
        multi_->selectAll();
    } else {
        single_->setText(text);
        single_->selectAll();
    }
    edit->setFocus();
    return QDialog::exec();
}

void CEditStringDlg::FitToText() {
    rectangle.setWidth(FitWidth());
    setGeometry(rectangle);
    ActiveEdit()->setGeometry(0, 0, rectangle.width(), rectangle.height());
}

void CEditStringDlg::accept() {
    text = EditText();
    QDialog::accept();
}

void CEditStringDlg::mousePressEvent(QMouseEvent* event) {
    // A pop-up receives the clicks outside it: they accept the text.
    if (!rect().contains(event->position().toPoint())) {
        accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

bool CEditStringDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == multi_ && event->type() == QEvent::KeyPress) {
        // The focused editor would get the key before the dialog; returning true ends its handling
        // here, after the reject.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace jov
