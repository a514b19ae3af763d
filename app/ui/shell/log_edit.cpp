/*
 * Shows the session log in a plain-text edit that the program appends to and the user can also
 * edit. AppendLog turns incoming line ends into Qt paragraphs and trims old lines from the top,
 * and LogText turns them back into CR LF. Links are found by pattern when the mouse is used, not
 * marked in the text: the press stores the link in pressed_link_ and the release compares against
 * it. The context menu is built from the application's shared actions.
 */
#include "app/ui/shell/log_edit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QUrl>

#include "app/ui/shell/command_ids.h"
#include "core/log.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/text.h"

namespace jov {

namespace {

constexpr char kLogHelpTopic[] = "IDC_SESSION_LOG_EDIT";
// The margin kept free around the text, in pixels.
constexpr int kLogTextMargin = 5;
// Characters between two tab stops.
constexpr int kLogTabCharacters = 8;

// The items of the log's context menu, in order; 0 is a separator.
constexpr int kContextMenu[] = {kCommandDockPane,     0,
                                kCommandLogUndo,      0,
                                kCommandLogCut,       kCommandLogCopy,
                                kCommandLogPaste,     kCommandLogDelete,
                                0,                    kCommandLogSelectAll,
                                kCommandLogClearAll,  0,
                                kCommandLogFont};

// Compiled once, on first use. A match runs up to a blank, a double quote or an angle bracket, so
// a full stop directly after an address counts as part of it.
const QRegularExpression& link_pattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:https?|ftp|file|mailto):[^\s"<>]+|www\.[^\s"<>]+)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

}  // namespace

CLogEdit::CLogEdit(QWidget* parent) : QTextEdit(parent) {
    setObjectName("SessionLog");
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::NoWrap);
    setUndoRedoEnabled(true);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    document()->setDocumentMargin(kLogTextMargin);
    // Called directly because setFont need not send a font change event when the font stays the
    // same.
    SetTabStops();
}

// Qt wants the distance in pixels, so it depends on the font: with a space 7.5 pixels wide a tab
// stop comes every 8 * 7.5 = 60 pixels.
void CLogEdit::SetTabStops() {
    setTabStopDistance(kLogTabCharacters * QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')));
}

void CLogEdit::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) SetTabStops();
}

// Adds the text as it comes, without a line end of its own, so a piece that does not end in one is
// continued by the next. A null format means normal weight, and a line_limit of 0 turns trimming
// off.
void CLogEdit::AppendLog(std::string_view text, const LogCharFormat* format, bool caret_at_start,
                         int line_limit, int lines_to_clear) {
    if (text.empty()) return;
    // Qt's document holds line ends as paragraph breaks: CR LF and a lone LF both end a line,
    // a lone CR is dropped.
    QString piece = fw::to_qstring(text);
    piece.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    piece.remove(QLatin1Char('\r'));
    if (piece.isEmpty()) return;

    // A cursor of its own makes the text go to the end wherever the user's caret is. setTextCursor
    // below then moves the caret and drops the user's selection.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat char_format;
    char_format.setFontWeight(format && format->bold ? QFont::Bold : QFont::Normal);
    // The log's own appends are not steps the user can undo.
    document()->setUndoRedoEnabled(false);
    cursor.insertText(piece, char_format);
    // Qt clears the undo stack when undo is switched off, so each append also ends the undoing of
    // the user's earlier edits.
    document()->setUndoRedoEnabled(true);

    if (caret_at_start) {
        cursor.movePosition(QTextCursor::Start);
    }
    setTextCursor(cursor);
    ensureCursorVisible();

    // With a limit of 1000 and 100 lines to clear, the append that reaches 1001 lines leaves 901.
    // Trimming runs once per append, and afterwards the caret is at the start whatever
    // caret_at_start says.
    if (line_limit > 0 && LineCount() > line_limit && lines_to_clear > 0) {
        QTextCursor head(document());
        head.movePosition(QTextCursor::Start);
        head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, lines_to_clear);
        document()->setUndoRedoEnabled(false);
        head.removeSelectedText();
        document()->setUndoRedoEnabled(true);
        QTextCursor start(document());
        setTextCursor(start);
    }
}

std::string CLogEdit::LogText() const {
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return fw::to_bytes(text);
}

// An empty document counts as one line, and a final line end adds an empty one: "a\nb\n" gives 3.
int CLogEdit::LineCount() const { return document()->blockCount(); }

void CLogEdit::SelectAllText() { selectAll(); }

// `pos` is in viewport coordinates. The end column is exclusive: a link from column 5 to 20 is hit
// at 5 to 19, so a click in the blank space after a link that ends its line does not count.
QString CLogEdit::LinkAt(const QPoint& pos) const {
    const QTextCursor at = cursorForPosition(pos);
    const QTextBlock block = at.block();
    const int column = at.positionInBlock();
    auto it = link_pattern().globalMatch(block.text());
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (column >= m.capturedStart() && column < m.capturedEnd()) return m.captured();
    }
    return {};
}

void CLogEdit::contextMenuEvent(QContextMenuEvent* event) {
    // Only a point inside the text area (not on the scroll bars) opens the menu.
    const QPoint inside = viewport()->mapFromGlobal(event->globalPos());
    if (!viewport()->rect().contains(inside)) return;
    fw::Application* app = fw::Application::Instance();
    if (app == nullptr) return;
    QMenu menu(this);
    // An id for which the application has no action is left out. The menu does not own the actions
    // it shows, so they outlive it.
    for (int id : kContextMenu) {
        if (id == 0) {
            menu.addSeparator();
        } else if (QAction* action = app->Action(id)) {
            menu.addAction(action);
        }
    }
    // Has to come before exec, so that the actions show their current state when the menu opens.
    app->UpdateCommands();
    menu.exec(event->globalPos());
}

void CLogEdit::mousePressEvent(QMouseEvent* event) {
    // A press with another button, or away from a link, stores an empty string, which makes the
    // release do nothing.
    pressed_link_ = event->button() == Qt::LeftButton ? LinkAt(event->position().toPoint())
                                                      : QString();
    QTextEdit::mousePressEvent(event);
}

void CLogEdit::mouseReleaseEvent(QMouseEvent* event) {
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || pressed_link_.isEmpty()) return;
    // A link opens when the button is pressed and released on it.
    const QString link = LinkAt(event->position().toPoint());
    if (link == pressed_link_) {
        const QUrl url = link.startsWith(QLatin1String("www."), Qt::CaseInsensitive)
                             ? QUrl(QStringLiteral("http://") + link)
                             : QUrl(link);
        QDesktopServices::openUrl(url);
    }
    pressed_link_.clear();
}

void CLogEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        fw::ShowHelpTopic(kLogHelpTopic);
        // Accepting the event keeps F1 from going on to the parent widgets, which could open a
        // different help topic.
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

}  // namespace jov
