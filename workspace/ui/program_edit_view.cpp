/*
 * Turns Qt key, mouse, wheel, scroll bar and paint events into operations on the editor state, and
 * draws that state. An edit usually runs through a recording helper, which opens and closes one
 * message on the undo ring; where a method changes the state itself, it brackets the change with
 * BeginMessage and EndMessage. Changed then brings the scroll bars, the picture and the
 * TextChanged signal into line with the state. Columns are byte positions in a line's display text
 * with its tabs expanded, and ColumnX and CellAt convert between them and pixels, so drawing and
 * mouse hits must keep using the same measure.
 */
#include "workspace/ui/program_edit_view.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QApplication>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "framework/text.h"
#include "workspace/text_edit_find.h"
#include "workspace/text_edit_moves.h"
#include "workspace/program_text.h"

namespace jov {

namespace {

// The highlight under selected text.
const QColor kSelectionBackground(255, 255, 0);

// The system clipboard's text for the editor's copy, cut and paste.
class QtEditClipboard : public EditTextClipboard {
public:
    // Empty text clears the clipboard instead of storing an empty string. False means only that
    // the application has no clipboard object.
    bool SetText(const std::string& text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) return false;
        if (text.empty())
            clipboard->clear();
        else
            clipboard->setText(fw::to_qstring(text));
        return true;
    }
    // A clipboard without text gives an empty string and still returns true, so Paste raises its
    // error only when there is no clipboard at all. On false, `text` is left as it was.
    bool GetText(std::string& text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) return false;
        text = fw::to_bytes(clipboard->text());
        return true;
    }
};

}  // namespace

// The change count is taken over at the start, so text already loaded does not count as a change
// on the first call of Changed.
ProgramEditView::ProgramEditView(TextEditorState& state, TextUndoRing& ring, QWidget* parent)
    : QAbstractScrollArea(parent), state_(state), ring_(ring), seen_changes_(state.change_count) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt emits actionTriggered for the user's actions and not for setValue, and does so before the
    // bar's value is updated. The handler can therefore move the editor first and then write the
    // position the editor really reached back to the bar.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            &ProgramEditView::OnVerticalAction);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            &ProgramEditView::OnHorizontalAction);
    // Sets the character and line sizes that UpdatePage and the painting divide and multiply by,
    // and fills in the first page size.
    SetTextFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void ProgramEditView::SetTextFont(const QFont& font) {
    font_ = font;
    const QFontMetrics metrics(font_);
    // Width and height are kept at 1 or more because UpdatePage and CellAt divide by them.
    char_width_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('x')));
    line_height_ = std::max(1, metrics.height());
    ascent_ = metrics.ascent();
    UpdatePage();
    viewport()->update();
}

// Counts whole lines and columns only. One column is taken off for the blank cell left of the
// text: 805 pixels at 8 per character give 100 - 1 = 99. The lower limit of 1 covers a viewport
// too small for a single cell.
void ProgramEditView::UpdatePage() {
    state_.lines_per_page = std::max(1, viewport()->height() / line_height_);
    state_.visible_columns = std::max(1, viewport()->width() / char_width_ - 1);
    SyncScrollBars();
}

void ProgramEditView::SyncScrollBars() {
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    // Blocked signals keep the values written below from coming back as scrolling; the editor
    // state is the source and the bars follow it.
    const QSignalBlocker block_v(v);
    const QSignalBlocker block_h(h);
    // The range comes before the value, since setValue clamps to the range in force. The last line
    // is the maximum, so it can be scrolled up to the top row; an empty text gives the range 0 to
    // 0.
    v->setRange(0, std::max(state_.line_count - 1, 0));
    v->setPageStep(std::max(state_.lines_per_page, 1));
    v->setValue(state_.top_line);
    h->setRange(0, kMaxLineColumns - 1);
    h->setPageStep(std::max(state_.visible_columns, 1));
    h->setValue(state_.horizontal_offset);
}

// To be called after whatever may have altered the state. Caret moves and scrolling only refresh
// the view, while a different change count also emits TextChanged, once however many changes were
// made in between.
void ProgramEditView::Changed() {
    SyncScrollBars();
    viewport()->update();
    if (state_.change_count != seen_changes_) {
        // Stored before the signal goes out, so a slot that leads back into Changed does not emit
        // again for the same change.
        seen_changes_ = state_.change_count;
        Q_EMIT TextChanged();
    }
}

void ProgramEditView::SelectAll() {
    ring_.BeginMessage(state_);
    // The old selection is cancelled through the helper so that undo has a record of it; the new
    // anchor below is then written directly.
    text_edit_shift_select(state_, ring_, false, false);
    if (state_.line_count > 0) {
        const std::int32_t last = state_.line_count - 1;
        text_edit_set_caret(state_, 0, 0);
        state_.anchor_line = state_.anchor_column = 0;
        text_edit_set_caret(state_, last, LineWidth(last));
        // Takes the caret, now at the end of the last line, as the selection's end. A text of one
        // empty line would give an empty selection, which is dropped here.
        text_edit_settle_selection(state_, false);
    }
    ring_.CaretMoved();
    ring_.EndMessage(state_);
    Changed();
}

// Searches for the next occurrence of the selected text. With nothing selected, the search flags
// stay as they are and the message closes without a search.
void ProgramEditView::FindSelection() {
    ring_.BeginMessage(state_);
    if (!text_edit_get_selection(state_).empty()) {
        state_.status |= kEditFindFromSelection;
        state_.status &= ~kEditFindFromStart;
        text_edit_find_next(state_, true, &ring_);
    }
    ring_.EndMessage(state_);
    Changed();
}

// Negative targets become 0, so callers may pass line - 1 from the first line or column -1 from
// StepColumn without a check. There is no upper limit here.
void ProgramEditView::MoveCaret(std::int32_t line, std::int32_t column, bool shift) {
    text_edit_move_recorded(state_, ring_, std::max(line, 0), std::max(column, 0), shift);
    Changed();
}

void ProgramEditView::VScroll(int code, std::int32_t count) {
    ring_.BeginMessage(state_);
    // The ring hears of a caret move only when the request succeeded and lines really scrolled; a
    // scroll against the edge of the text is not reported as one.
    if (text_edit_goto(state_, code, count) != 0 && state_.lines_scrolled != 0) ring_.CaretMoved();
    ring_.EndMessage(state_);
    Changed();
}

void ProgramEditView::OnVerticalAction(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: VScroll(kGotoLineUp); break;
    case QAbstractSlider::SliderSingleStepAdd: VScroll(kGotoLineDown); break;
    case QAbstractSlider::SliderPageStepSub: VScroll(kGotoPageUp); break;
    case QAbstractSlider::SliderPageStepAdd: VScroll(kGotoPageDown); break;
    case QAbstractSlider::SliderMove:
        // The slider's position is read because value() still holds the old one while the action
        // is being handled.
        VScroll(kGotoTopLine, verticalScrollBar()->sliderPosition());
        break;
    case QAbstractSlider::SliderToMinimum: VScroll(kGotoTopLine, 0); break;
    case QAbstractSlider::SliderToMaximum: VScroll(kGotoEnd); break;
    default: break;
    }
    // An action that matches no case has not gone through Changed, so the bar is set back to the
    // editor's top line here.
    SyncScrollBars();
}

void ProgramEditView::OnHorizontalAction(int action) {
    // As a vertical scroll does, the caret keeps its window cell.
    const std::int32_t page = std::max(state_.visible_columns, 1);
    // Works out the wanted offset without limits first; the clamp after the switch handles both
    // ends for every action.
    std::int32_t first = state_.horizontal_offset;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: --first; break;
    case QAbstractSlider::SliderSingleStepAdd: ++first; break;
    case QAbstractSlider::SliderPageStepSub: first -= page; break;
    case QAbstractSlider::SliderPageStepAdd: first += page; break;
    case QAbstractSlider::SliderMove: first = horizontalScrollBar()->sliderPosition(); break;
    case QAbstractSlider::SliderToMinimum: first = 0; break;
    case QAbstractSlider::SliderToMaximum: first = kMaxLineColumns - page; break;
    default: break;
    }
    // The last allowed offset still shows a full page of columns. The bar's own range reaches
    // further, so a slider dragged beyond this point is put back by Changed. The inner max keeps
    // the upper bound from falling below the lower one, which std::clamp does not allow.
    first = std::clamp(first, 0, std::max(kMaxLineColumns - page, 0));
    ring_.BeginMessage(state_);
    if (first != state_.horizontal_offset) {
        state_.horizontal_offset = first;
        ring_.CaretMoved();
    }
    ring_.EndMessage(state_);
    Changed();
}

bool ProgramEditView::focusNextPrevChild(bool) {
    // Tab is a character of the text, not a move to the next widget.
    return false;
}

void ProgramEditView::Type(int ch) {
    text_edit_type_recorded(state_, ring_, ch);
    Changed();
}

void ProgramEditView::Undo() {
    ring_.Undo(state_);
    Changed();
}

void ProgramEditView::Redo() {
    ring_.Redo(state_);
    Changed();
}

void ProgramEditView::DeleteSelection() {
    text_edit_delete_selection_recorded(state_, ring_);
    Changed();
}

void ProgramEditView::Copy() {
    QtEditClipboard clipboard;
    text_edit_copy(state_, clipboard);
}

void ProgramEditView::Cut() {
    // The copy has to come first, as the deletion removes the selection it reads.
    Copy();
    DeleteSelection();
}

void ProgramEditView::Paste() {
    QtEditClipboard clipboard;
    std::string text;
    // Raised before the text or the undo ring is touched.
    if (!clipboard.GetText(text)) raise_engine_error(kErrClipboardUnavailable);
    text_edit_paste_recorded(state_, ring_, text);
    Changed();
}

void ProgramEditView::InsertText(const std::string& text) {
    text_edit_insert_text_recorded(state_, ring_, text);
    Changed();
}

void ProgramEditView::ToggleOverwrite() {
    text_edit_toggle_overwrite_recorded(state_, ring_);
    Changed();
}

// Keys with a meaning of their own return from the first switch. Those that break out go on to the
// Ctrl letters, then to plain typing, and what is left goes to the base class. So Z without Ctrl
// leaves the switch and is typed as a letter.
void ProgramEditView::keyPressEvent(QKeyEvent* event) {
    const std::int32_t line = state_.caret_line();
    const std::int32_t column = state_.caret_text_column();
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    // An anchor line of -1 stands for no selection.
    const bool selection = state_.anchor_line >= 0;
    try {
        switch (event->key()) {
        case Qt::Key_Left:
            if (control)
                text_edit_word_left_recorded(state_, ring_, shift);
            else
                MoveCaret(line, StepColumn(line, column, -1), shift);
            // Needed for the word move. After MoveCaret it is a repeat that emits nothing, since
            // the change count has already been seen.
            Changed();
            return;
        case Qt::Key_Right:
            if (control)
                text_edit_word_right_recorded(state_, ring_, shift);
            else
                MoveCaret(line, StepColumn(line, column, 1), shift);
            Changed();
            return;
        case Qt::Key_Up: MoveCaret(line - 1, column, shift); return;
        case Qt::Key_Down: MoveCaret(line + 1, column, shift); return;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            const bool up = event->key() == Qt::Key_PageUp;
            if (control)
                text_edit_caret_to_edge_recorded(state_, ring_, up, shift);
            else
                text_edit_page_recorded(state_, ring_, up, shift);
            Changed();
            return;
        }
        case Qt::Key_Home: MoveCaret(control ? 0 : line, 0, shift); return;
        case Qt::Key_End: {
            if (control) {
                text_edit_caret_to_end_recorded(state_, ring_, shift);
                Changed();
                return;
            }
            MoveCaret(line, LineWidth(line), shift);
            return;
        }
        case Qt::Key_Escape:
            if (selection) {
                ring_.BeginMessage(state_);
                text_edit_shift_select(state_, ring_, false, false);
                ring_.EndMessage(state_);
                Changed();
            }
            return;
        case Qt::Key_Tab: Type(kKeyTab); return;
        case Qt::Key_Backspace: Type(kKeyBackspace); return;
        case Qt::Key_Return:
        case Qt::Key_Enter: Type(control ? kKeyOpenLine : kKeyEnter); return;
        case Qt::Key_Delete:
            // The order decides combined keys: Shift cuts even when Ctrl is held, and a selection
            // is deleted before Ctrl+Delete can act on the line.
            if (shift) {
                Cut();
            } else if (selection) {
                DeleteSelection();
            } else {
                Type(control ? kKeyDeleteLine : kKeyDelete);
            }
            return;
        case Qt::Key_Insert:
            if (control)
                Copy();
            else if (shift)
                Paste();
            else
                ToggleOverwrite();
            return;
        case Qt::Key_Backslash:
            if (control) {
                Type(kKeyCutToEnd);
                return;
            }
            break;
        case Qt::Key_F4: Undo(); return;
        case Qt::Key_Z:
            if (control) {
                if (shift)
                    Redo();
                else
                    Undo();
                return;
            }
            break;
        case Qt::Key_Y:
            if (control) {
                Redo();
                return;
            }
            break;
        default: break;
        }
        if (control) {
            // The Ctrl letters that place the caret line or scroll the view by one step.
            int ch = 0;
            switch (event->key()) {
            case Qt::Key_B: ch = kKeyCaretToBottom; break;
            case Qt::Key_T: ch = kKeyCaretToTop; break;
            case Qt::Key_D: ch = kKeyScrollUp; break;
            case Qt::Key_U: ch = kKeyScrollDown; break;
            case Qt::Key_L: ch = kKeyScrollRight; break;
            case Qt::Key_R: ch = kKeyScrollLeft; break;
            default: break;
            }
            // A Ctrl letter outside the table leaves `ch` at 0 and falls through. It is not typed
            // either, because the typing branch below requires Ctrl to be up.
            if (ch != 0 && text_edit_scroll_key_recorded(state_, ring_, ch, shift)) {
                Changed();
                return;
            }
        }
        // A typed character: ASCII as one key, any other as its UTF-8 bytes in one step.
        const QString text = event->text();
        // Control characters and 127 are kept out; the editing keys among them were handled by key
        // code above. "a" goes to Type as 97, while "é" is one QString unit above 126 and goes in
        // as its two bytes C3 A9, so one undo removes both.
        if (!control && !text.isEmpty() && text[0].unicode() >= 32 && text[0].unicode() != 127) {
            if (text.size() == 1 && text[0].unicode() <= 126) {
                Type(text[0].unicode());
            } else {
                text_edit_type_text_recorded(state_, ring_, fw::to_bytes(text));
                Changed();
            }
            return;
        }
    } catch (const JovError&) {
        // The error has been shown; the editor stays usable with what the edit stored.
        Changed();
        return;
    }
    // Only keys that nothing above took get here.
    QAbstractScrollArea::keyPressEvent(event);
}

// Width in display columns, with tabs expanded at the current tab size. A line that has no record
// counts as 0 wide.
std::int32_t ProgramEditView::LineWidth(std::int32_t line) const {
    const std::int32_t record = text_edit_record_of_line(state_, line);
    return record == kNoRecord ? 0
                               : static_cast<std::int32_t>(text_display_width(
                                     text_edit_line_text(state_, record), state_.tab_size));
}

namespace {

// Whether byte `i` of `text` starts a character (UTF-8 continuation bytes do not).
bool starts_character(std::string_view text, std::size_t i) {
    // Continuation bytes have the top bits 10. In "é", C3 masks to C0 and starts a character,
    // while A9 masks to 80 and does not. A position at or past the end counts as a start, so
    // searches for a boundary stop there.
    return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

}  // namespace

// Reads the line through the same GetLine that paintEvent uses, so a column found here indexes the
// same text that is drawn. A missing line and an empty one both give an empty string.
std::string ProgramEditView::DisplayLine(std::int32_t line) const {
    const std::int32_t record = text_edit_record_of_line(state_, line);
    if (record == kNoRecord) return {};
    EditTextPrint lines(state_);
    lines.Seek(record);
    std::vector<char> buffer(static_cast<std::size_t>(kMaxLineColumns));
    const int length = lines.GetLine(buffer.data());
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

// The x of a column's left edge, allowing for the horizontal scroll. Columns left of the offset
// give positions left of the text: at 8 pixels per character and offset 10, column 8 gives 8 * (8
// - 10 + 1) = -8.
int ProgramEditView::ColumnX(std::string_view text, std::int32_t column) const {
    const std::int32_t offset = state_.horizontal_offset;
    const auto length = static_cast<std::int32_t>(text.size());
    // Text starts one character in from the left.
    if (column <= offset || offset >= length) return char_width_ * (column - offset + 1);
    // A column inside a character measures to the character's start.
    std::size_t end = static_cast<std::size_t>(std::min(column, length));
    while (end > static_cast<std::size_t>(offset) && !starts_character(text, end)) --end;
    const QFontMetrics metrics(font_);
    // The visible part is measured as drawn, since bytes and glyphs do not match one to one beyond
    // ASCII. Here `end` is never below `offset`, so the length passed to substr cannot wrap
    // around.
    const int drawn = metrics.horizontalAdvance(
        fw::to_qstring(text.substr(static_cast<std::size_t>(offset), end - static_cast<std::size_t>(offset))));
    // Columns past the text count as one cell each. With "abc" at 8 pixels per character and
    // offset 0, column 5 lies at 8 + 24 + 16 = 48.
    return char_width_ + drawn + char_width_ * std::max(column - length, 0);
}

// Moves one character, not one byte. In "aé" (three bytes), a step right from column 1 passes the
// continuation byte at 2 and ends at 3, and a step left from 3 ends at 1. Past the end of the text
// each step is one column. The result may be -1, which MoveCaret raises to 0.
std::int32_t ProgramEditView::StepColumn(std::int32_t line, std::int32_t column, int step) const {
    const std::string text = DisplayLine(line);
    std::int32_t next = column + step;
    while (next > 0 && next < static_cast<std::int32_t>(text.size()) &&
           !starts_character(text, static_cast<std::size_t>(next)))
        next += step;
    return next;
}

// The row may lie below the last line, as the line is not limited here. A point above the
// viewport, which a drag can reach, counts as the first row.
std::pair<std::int32_t, std::int32_t> ProgramEditView::CellAt(const QPoint& at) const {
    // Rows by truncation; the column whose boundary lies nearest to the point.
    const std::int32_t row = std::max(at.y(), 0) / line_height_;
    const std::int32_t line = state_.top_line + row;
    const std::string text = DisplayLine(line);
    const std::int32_t offset = state_.horizontal_offset;
    const auto length = static_cast<std::int32_t>(text.size());
    const int end_x = ColumnX(text, std::max(length, offset));
    if (at.x() >= end_x) {
        // Half a cell is added to round to the nearest boundary: with cells of 8 pixels, 11 pixels
        // past the end give (11 + 4) / 8 = 1 column, and 3 pixels give 0.
        const int beyond = (at.x() - end_x + char_width_ / 2) / char_width_;
        return {line, std::max(length, offset) + beyond};
    }
    std::int32_t best = offset;
    int best_distance = std::abs(at.x() - ColumnX(text, offset));
    for (std::int32_t c = offset + 1; c <= length; ++c) {
        if (!starts_character(text, static_cast<std::size_t>(c))) continue;
        const int distance = std::abs(at.x() - ColumnX(text, c));
        // The strict comparison keeps the left column on a tie: between boundaries at 8 and 16, a
        // point at 12 stays with the one at 8. A point left of the text gets the first visible
        // column.
        if (distance < best_distance) {
            best = c;
            best_distance = distance;
        }
    }
    return {line, best};
}

void ProgramEditView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Only a left press sets this, and moves and releases are ignored without it, so a drag always
    // has an anchor from its own press.
    dragging_ = true;
    const auto [line, column] = CellAt(event->position().toPoint());
    text_edit_press_recorded(state_, ring_, std::max(line, 0), std::max(column, 0));
    Changed();
}

void ProgramEditView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const auto [line, column] = CellAt(event->position().toPoint());
    text_edit_drag_recorded(state_, ring_, std::max(line, 0), std::max(column, 0));
    Changed();
}

void ProgramEditView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a drag does not end it.
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    text_edit_release_recorded(state_, ring_);
    Changed();
}

void ProgramEditView::wheelEvent(QWheelEvent* event) {
    // Accepted even when Ctrl makes the wheel do nothing, so the event does not pass on to a
    // parent widget.
    event->accept();
    // Ctrl with the wheel does nothing here; otherwise whole notches times the system's lines
    // per notch, one line at a time, the caret staying on its text line.
    if (event->modifiers() & Qt::ControlModifier) return;
    // One notch is 120 units. A delta of -240 with 3 lines per notch gives -6, which is six single
    // steps down.
    const int n = (event->angleDelta().y() / 120) * QApplication::wheelScrollLines();
    for (int i = 0; i < std::abs(n); ++i) ScrollLine(n > 0 ? kGotoLineUp : kGotoLineDown);
}

void ProgramEditView::ScrollLine(int code) {
    text_edit_vscroll_recorded(state_, ring_, code);
    Changed();
}

void ProgramEditView::scrollContentsBy(int, int) {
    // The editor moves the page; the scroll bars only report actions.
}

void ProgramEditView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Paging and painting both rely on the page size, so it has to follow the viewport.
    UpdatePage();
}

void ProgramEditView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().base());
    painter.setFont(font_);
    painter.setPen(palette().text().color());
    // Lines from the top line, tabs expanded; text starts one character in from the left.
    EditTextPrint lines(state_);
    // GetLine moves on by one line per call, so the loop below must call it exactly once per row
    // to keep `row` and the text in step.
    lines.Seek(state_.top_record);
    std::vector<char> buffer(static_cast<std::size_t>(kMaxLineColumns));
    const std::int32_t offset = state_.horizontal_offset;
    // The selection's ends in order; its rows get the highlight under their selected columns.
    std::int32_t start_line = state_.anchor_line, start_column = state_.anchor_column;
    std::int32_t end_line = state_.end_line, end_column = state_.end_column;
    // Line and column are compared as a pair, because a selection made backwards has its end
    // before its anchor. Anchor (5, 3) with end (2, 7) becomes start (2, 7) and end (5, 3).
    if (std::tie(end_line, end_column) < std::tie(start_line, start_column)) {
        std::swap(start_line, end_line);
        std::swap(start_column, end_column);
    }
    // Tested on the state, because start_line may hold the other end after the swap.
    const bool selection = state_.anchor_line >= 0;
    // One more column than the page counts, to cover the partly visible cell at the right: 805
    // pixels at 8 per character need 100 columns, not 99.
    const int columns = state_.visible_columns + 1;
    std::string caret_text;  // the display text of the caret's row
    // The extra row draws the line cut off by the bottom edge. A height of 410 with lines of 16
    // holds 25 whole rows, and row 25 fills the remaining 10 pixels.
    for (int row = 0; row <= state_.lines_per_page; ++row) {
        const int length = lines.GetLine(buffer.data());
        // A negative length marks the end of the text; an empty line has length 0 and the loop
        // goes on.
        if (length < 0) break;
        const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
        const std::int32_t line = state_.top_line + row;
        if (row == state_.caret_row) caret_text.assign(text);
        if (selection && line >= start_line && line <= end_line) {
            const std::int32_t from = std::max(line == start_line ? start_column : 0, offset);
            const std::int32_t to = std::min(line == end_line ? end_column : offset + columns,
                                             offset + columns);
            // Fails when the selected part of the row is scrolled out to the left: at offset 10, a
            // last line selected up to column 3 gives from 10 and to 3.
            if (to > from) {
                const int left = ColumnX(text, from);
                painter.fillRect(QRect(left, row * line_height_, ColumnX(text, to) - left, line_height_),
                                 kSelectionBackground);
            }
        }
        // Also protects substr, which throws when its start lies beyond the text.
        if (length > offset) {
            painter.drawText(char_width_, row * line_height_ + ascent_,
                             fw::to_qstring(text.substr(static_cast<std::size_t>(offset))));
        }
    }
    {
        const std::int32_t column = state_.caret_text_column();
        const int x = ColumnX(caret_text, column);
        const int y = state_.caret_row * line_height_;
        // Insert mode shows a bar of 2 pixels. Overwrite mode covers the span to the next column,
        // which past the end of the text is one cell.
        const int width = (state_.status & kEditOverwrite) ? ColumnX(caret_text, column + 1) - x : 2;
        painter.fillRect(QRect(x, y, std::max(width, 2), line_height_), palette().text());
    }
}

}  // namespace jov
