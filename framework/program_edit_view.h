// The program editor's window: paints the editor's lines from its top line in a fixed-pitch
// font with the selection highlighted and the caret in its cell, and turns keys (characters,
// Tab, Backspace, Delete, the Ctrl line keys, Insert, Shift with the caret keys, Ctrl+Z or F4
// for undo, Ctrl+Y or Ctrl+Shift+Z for redo, the clipboard keys), clicks and drags,
// scroll-bar actions and the wheel into the editor's recorded edits, caret moves, selections
// and scroll codes. The text, the caret and the
// undo ring are the plain classes of workspace/text_editor.h and workspace/text_undo.h, which
// the window does not own.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <utility>

#include "workspace/text_editor.h"
#include "workspace/text_undo.h"

namespace jov::fw {

class ProgramEditView : public QAbstractScrollArea {
    Q_OBJECT
public:
    ProgramEditView(TextEditorState& state, TextUndoRing& ring, QWidget* parent = nullptr);

    TextEditorState& State() { return state_; }
    TextUndoRing& Ring() { return ring_; }

    // Measures the font and sets the editor's page from the viewport's size.
    void SetTextFont(const QFont& font);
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
    // The text line and column of the character cell nearest to a point of the viewport.
    std::pair<std::int32_t, std::int32_t> CellAt(const QPoint& at) const;
    void Changed();

    TextEditorState& state_;
    TextUndoRing& ring_;
    QFont font_;
    int line_height_ = 1;
    int char_width_ = 1;
    int ascent_ = 0;
    bool dragging_ = false;  // the left button is down in the text
};

}  // namespace jov::fw
