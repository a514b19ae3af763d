// A borderless one-field editor laid exactly over the place where a text is drawn (a title, a
// label): it widens with the text, Enter or a click outside it accepts, Escape discards. The
// multi-line form takes Enter as a new line. The caller sets the members, runs it and reads the
// text back when it was accepted.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>

class QLineEdit;
class QPlainTextEdit;

namespace jov {

class CEditStringDlg : public QDialog {
    Q_OBJECT
public:
    explicit CEditStringDlg(QWidget* parent = nullptr);

    QRect rectangle;  // global coordinates; its width follows the text
    QString text;
    QFont font;
    int multi_line = 0;

    int exec() override;
    void accept() override;
    // The width the editor takes for its text: the text followed by four W's in its font.
    int FitWidth() const;
    QWidget* ActiveEdit() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // F1 opens the editor's help.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitToText();
    QString EditText() const;

    QLineEdit* single_;
    QPlainTextEdit* multi_;
};

}  // namespace jov
