// The program editor's window: paints the editor's lines from its top line in a fixed-pitch
// font (any font the user picks measures as it draws) with the selection highlighted and the
// caret at its column, and turns keys (characters,
// Tab, Backspace, Delete, the Ctrl line keys, Insert, Shift with the caret keys, Ctrl with
// Left and Right (words) or PgUp and PgDn, the Ctrl scroll letters, Ctrl+Z or F4
// for undo, Ctrl+Y or Ctrl+Shift+Z for redo, the clipboard keys), clicks and drags,
// scroll-bar actions and the wheel into the editor's recorded edits, caret moves, selections
// and scroll codes. The text, the caret and the
// undo ring are the plain classes of workspace/text_editor.h and workspace/text_undo.h, which
// the window does not own.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "workspace/text_editor.h"
#include "workspace/text_undo.h"

namespace jov {

class ProgramEditView : public QAbstractScrollArea {
    Q_OBJECT
public:
    ProgramEditView(TextEditorState& state, TextUndoRing& ring, QWidget* parent = nullptr);

    TextEditorState& State() { return state_; }
    TextUndoRing& Ring() { return ring_; }

    // Measures the font and sets the editor's page from the viewport's size.
    void SetTextFont(const QFont& font);
    const QFont& TextFont() const { return font_; }
    int LineHeight() const { return line_height_; }
    int CharWidth() const { return char_width_; }

    // Vertical scroll by the editor's codes (kGoto...) as one handled message: the caret keeps
    // its window cell, so the ring records the caret's move.
    void VScroll(int code, std::int32_t count = 0);

    // The editing commands, each one handled message on the ring.
    void Type(int ch);
    void Undo();
    void Redo();
    void DeleteSelection();
    void Copy();
    void Cut();
    void Paste();
    void ToggleOverwrite();
    // Types `text` at the caret as one undoable step (a selection stays).
    void InsertText(const std::string& text);
    // Select All: from the start of the text to the end of its last line.
    void SelectAll();
    // Finds the next occurrence of the one-line selection (or of the search text).
    void FindSelection();
    // Scrolls the view one line up (kGotoLineUp) or down with the caret on its text line.
    void ScrollLine(int code);
    // Shows the text and caret as they are now (after a change made elsewhere).
    void Refresh() { Changed(); }

Q_SIGNALS:
    // The text changed through the window.
    void TextChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdatePage();
    void SyncScrollBars();
    void OnVerticalAction(int action);
    void OnHorizontalAction(int action);
    void MoveCaret(std::int32_t line, std::int32_t column, bool shift = false);
    // The display width of line `line` (0 below the text).
    std::int32_t LineWidth(std::int32_t line) const;
    // The text line and column of the character boundary nearest to a point of the viewport.
    std::pair<std::int32_t, std::int32_t> CellAt(const QPoint& at) const;
    // The display text of text line `line` (tabs expanded; empty below the text).
    std::string DisplayLine(std::int32_t line) const;
    // The viewport x of display column `column` of a line whose display text is `text`:
    // the text as the font draws it, and beyond its end one average character per column.
    int ColumnX(std::string_view text, std::int32_t column) const;
    // The column one character left (`step` -1) or right (+1) of `column` on `line`: a
    // character beyond ASCII is several bytes of the text, passed over as one.
    std::int32_t StepColumn(std::int32_t line, std::int32_t column, int step) const;
    void Changed();

    TextEditorState& state_;
    TextUndoRing& ring_;
    QFont font_;
    int line_height_ = 1;
    int char_width_ = 1;
    int ascent_ = 0;
    bool dragging_ = false;  // the left button is down in the text
    std::uint64_t seen_changes_ = 0;
};

}  // namespace jov
