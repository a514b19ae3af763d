/*
 * Edits program text in a scrollable Qt widget and ties that editor to its document, the command
 * system and the workspace. Keys, mouse and scroll actions become recorded operations on a shared
 * editor state and undo ring; Changed then brings scroll bars, painting and the TextChanged signal
 * in line with the state. CEditTextView wraps the editor, routes menu commands to it or to the
 * document, and decides which commands are enabled. What lies outside the view, such as the
 * session log, project tree and settings sheets, is reached through optional hooks that are tested
 * before each call.
 */
#include "framework/program_edit_view.h"
#include "core/command_ids.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QApplication>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPrinter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "framework/application.h"
#include "framework/doc_template.h"
#include "framework/frame.h"
#include "framework/dialogs.h"
#include "framework/text.h"
#include "framework/text_print.h"
#include "lang/compiled_model.h"
#include "engine/run_context.h"
#include "model/draw_doc.h"
#include "portfolio/portfolio.h"
#include "results/results_lifecycle.h"
#include "runs/command_run.h"
#include "workspace/document_settings.h"
#include "workspace/text_edit_find.h"
#include "workspace/text_edit_moves.h"
#include "workspace/workspace.h"
#include "workspace/program_text.h"

namespace jov::fw {

namespace {

// The highlight under selected text.
const QColor kSelectionBackground(255, 255, 0);

// The system clipboard's text for the editor's copy, cut and paste.
class QtEditClipboard : public EditTextClipboard {
public:
    // False means there is no clipboard to write to. Empty text clears the clipboard instead of
    // placing an empty string on it.
    bool SetText(const std::string& text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) return false;
        if (text.empty())
            clipboard->clear();
        else
            clipboard->setText(to_qstring(text));
        return true;
    }
    // On failure `text` is left as it was, so the caller has to look at the result before using
    // it.
    bool GetText(std::string& text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) return false;
        text = to_bytes(clipboard->text());
        return true;
    }
};

}  // namespace

// The change count is taken over as already seen, so edits made before this view existed do not
// raise TextChanged.
ProgramEditView::ProgramEditView(TextEditorState& state, TextUndoRing& ring, QWidget* parent)
    : QAbstractScrollArea(parent), state_(state), ring_(ring), seen_changes_(state.change_count) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // actionTriggered reports what the user does with a bar, not values set by the program, so
    // SyncScrollBars cannot lead back into the scroll handlers.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            &ProgramEditView::OnVerticalAction);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            &ProgramEditView::OnHorizontalAction);
    SetTextFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void ProgramEditView::SetTextFont(const QFont& font) {
    font_ = font;
    const QFontMetrics metrics(font_);
    // Both cell sizes are kept at 1 or more because page sizes, rows and columns are found by
    // dividing by them.
    char_width_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('x')));
    line_height_ = std::max(1, metrics.height());
    ascent_ = metrics.ascent();
    UpdatePage();
    viewport()->update();
}

void ProgramEditView::UpdatePage() {
    // Only whole lines count: a viewport 205 pixels high with lines of 16 gives 12. One column is
    // taken off the width for the left margin of one character, so 640 pixels at 8 per character
    // give 79. Neither falls below 1, however small the window.
    state_.lines_per_page = std::max(1, viewport()->height() / line_height_);
    state_.visible_columns = std::max(1, viewport()->width() / char_width_ - 1);
    SyncScrollBars();
}

void ProgramEditView::SyncScrollBars() {
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    // The bars only mirror the editor state here; with their signals blocked, setting range and
    // value sets off no scrolling in return.
    const QSignalBlocker block_v(v);
    const QSignalBlocker block_h(h);
    // Any line may be the top line, so the range ends at the last line, not a page before it. An
    // empty text gives the range 0 to 0.
    v->setRange(0, std::max(state_.line_count - 1, 0));
    v->setPageStep(std::max(state_.lines_per_page, 1));
    v->setValue(state_.top_line);
    h->setRange(0, kMaxLineColumns - 1);
    h->setPageStep(std::max(state_.visible_columns, 1));
    h->setValue(state_.horizontal_offset);
}

// The common last step of the operations that alter the text, caret or scroll position. Comparing
// change counts lets a caret move or scroll repaint without announcing a text change.
void ProgramEditView::Changed() {
    SyncScrollBars();
    viewport()->update();
    if (state_.change_count != seen_changes_) {
        // Stored before the signal goes out, so a slot that comes back into Changed does not
        // announce the same edit again.
        seen_changes_ = state_.change_count;
        Q_EMIT TextChanged();
    }
}

// Works as one recorded message: the old selection is ended, the anchor is put at the start and
// the caret is moved to the end. An empty text only loses its old selection.
void ProgramEditView::SelectAll() {
    ring_.BeginMessage(state_);
    text_edit_shift_select(state_, ring_, false, false);
    if (state_.line_count > 0) {
        const std::int32_t last = state_.line_count - 1;
        text_edit_set_caret(state_, 0, 0);
        state_.anchor_line = state_.anchor_column = 0;
        text_edit_set_caret(state_, last, LineWidth(last));
        text_edit_settle_selection(state_, false);
    }
    ring_.CaretMoved();
    ring_.EndMessage(state_);
    Changed();
}

void ProgramEditView::FindSelection() {
    ring_.BeginMessage(state_);
    if (!text_edit_get_selection(state_).empty()) {
        // The search term is to come from the selection, so this bit is set, and the start-of-text
        // bit cleared, before the find runs. Without a selection nothing is searched, but the
        // message is still closed.
        state_.status |= kEditFindFromSelection;
        state_.status &= ~kEditFindFromStart;
        text_edit_find_next(state_, true, &ring_);
    }
    ring_.EndMessage(state_);
    Changed();
}

void ProgramEditView::MoveCaret(std::int32_t line, std::int32_t column, bool shift) {
    text_edit_move_recorded(state_, ring_, std::max(line, 0), std::max(column, 0), shift);
    Changed();
}

void ProgramEditView::VScroll(int code, std::int32_t count) {
    ring_.BeginMessage(state_);
    // The ring hears of a caret move only when the view really scrolled; a request at the edge of
    // the text that moves nothing leaves no trace of one.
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
        // During a drag the bar's value still lags behind when this signal arrives; sliderPosition
        // already holds the new place.
        VScroll(kGotoTopLine, verticalScrollBar()->sliderPosition());
        break;
    case QAbstractSlider::SliderToMinimum: VScroll(kGotoTopLine, 0); break;
    case QAbstractSlider::SliderToMaximum: VScroll(kGotoEnd); break;
    default: break;
    }
    // Qt takes the slider position as the bar's value once this handler returns. Setting the bar
    // to the state's top line here makes it settle where the text really stands.
    SyncScrollBars();
}

void ProgramEditView::OnHorizontalAction(int action) {
    // As a vertical scroll does, the caret keeps its window cell.
    const std::int32_t page = std::max(state_.visible_columns, 1);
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
    // The first column stops a page short of kMaxLineColumns, so the last column can be shown but
    // not scrolled past. Paging left from offset 10 with a page of 79 gives -69, which becomes 0.
    first = std::clamp(first, 0, std::max(kMaxLineColumns - page, 0));
    ring_.BeginMessage(state_);
    if (first != state_.horizontal_offset) {
        state_.horizontal_offset = first;
        ring_.CaretMoved();
    }
    ring_.EndMessage(state_);
    Changed();
}

// Qt asks this when Tab or Shift+Tab is pressed; answering false lets the key go on to
// keyPressEvent, whose Key_Tab case types it.
bool ProgramEditView::focusNextPrevChild(bool) {
    // Tab is a character of the text, not a move to the next widget.
    return false;
}

// `ch` is either a character or one of the kKey codes for Enter, Delete and the like; both take
// the same recorded path, so both can be undone.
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

// The copy has to come first, because the deletion removes the text it reads.
void ProgramEditView::Cut() {
    Copy();
    DeleteSelection();
}

void ProgramEditView::Paste() {
    QtEditClipboard clipboard;
    std::string text;
    // Raised before the paste, so a clipboard that cannot be reached leaves the text untouched.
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

// A key is offered to three stages: the editing and movement keys, the Ctrl letters that scroll,
// and plain typing. A case that returns has consumed the key; one that breaks passes it to the
// next stage, and what no stage takes goes to the base class.
void ProgramEditView::keyPressEvent(QKeyEvent* event) {
    const std::int32_t line = state_.caret_line();
    const std::int32_t column = state_.caret_text_column();
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    // A negative anchor line is the mark for "no selection".
    const bool selection = state_.anchor_line >= 0;
    try {
        switch (event->key()) {
        case Qt::Key_Left:
            if (control)
                text_edit_word_left_recorded(state_, ring_, shift);
            else
                MoveCaret(line, StepColumn(line, column, -1), shift);
            // Needed after the word move. After MoveCaret it is a repeat that only repaints, as
            // the change count has been seen by then.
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
        // Ctrl changes the target line to 0; without it the caret stays on its line. Shift extends
        // the selection in both cases.
        case Qt::Key_Home: MoveCaret(control ? 0 : line, 0, shift); return;
        case Qt::Key_End: {
            if (control) {
                text_edit_caret_to_end_recorded(state_, ring_, shift);
                Changed();
                return;
            }
            // The end is the display width with tabs expanded, since caret columns count display
            // cells and not the stored characters.
            MoveCaret(line, LineWidth(line), shift);
            return;
        }
        case Qt::Key_Escape:
            // Escape is consumed even when nothing is selected, so it does not travel on to a
            // parent widget.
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
            // Shift is tested first, so Shift+Delete cuts. A selection then takes precedence over
            // Ctrl: Ctrl+Delete removes a whole line only when nothing is selected.
            if (shift) {
                Cut();
            } else if (selection) {
                DeleteSelection();
            } else {
                Type(control ? kKeyDeleteLine : kKeyDelete);
            }
            return;
        case Qt::Key_Insert:
            // Ctrl+Insert copies, Shift+Insert pastes and Insert alone switches overwriting; with
            // both modifiers held, Ctrl wins.
            if (control)
                Copy();
            else if (shift)
                Paste();
            else
                ToggleOverwrite();
            return;
        case Qt::Key_Backslash:
            // Without Ctrl the backslash is ordinary text, so the case breaks and the typing stage
            // below enters it. Z and Y do the same.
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
            // If the scroll key is not taken, it is not typed either, because the typing stage
            // requires Ctrl to be up; it ends in the base class.
            if (ch != 0 && text_edit_scroll_key_recorded(state_, ring_, ch, shift)) {
                Changed();
                return;
            }
        }
        // A typed character: ASCII as one key, any other as its UTF-8 bytes in one step.
        const QString text = event->text();
        // Codes below 32 and code 127 are control characters and are not entered. "A" (65) goes in
        // as one key, while "é" (233) is over 126 and goes in as its two UTF-8 bytes, recorded
        // together so that one undo removes both.
        if (!control && !text.isEmpty() && text[0].unicode() >= 32 && text[0].unicode() != 127) {
            if (text.size() == 1 && text[0].unicode() <= 126) {
                Type(text[0].unicode());
            } else {
                text_edit_type_text_recorded(state_, ring_, to_bytes(text));
                Changed();
            }
            return;
        }
    } catch (const JovError&) {
        // The error has been shown; the editor stays usable with what the edit stored.
        Changed();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// The width in display columns with tabs expanded, or 0 for a line that has no record, such as one
// past the end.
std::int32_t ProgramEditView::LineWidth(std::int32_t line) const {
    const std::int32_t record = text_edit_record_of_line(state_, line);
    return record == kNoRecord ? 0
                               : static_cast<std::int32_t>(text_display_width(
                                     text_edit_line_text(state_, record), state_.tab_size));
}

namespace {

// Whether byte `i` of `text` starts a character (UTF-8 continuation bytes do not).
bool starts_character(std::string_view text, std::size_t i) {
    // The top two bits of a continuation byte are 10. For "é", stored as C3 A9, C3 & C0 is C0 and
    // starts a character, while A9 & C0 is 80 and does not. The end of the text counts as a start,
    // so loops that search for a boundary stop there.
    return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

}  // namespace

// Uses the same line reader as paintEvent, so columns measured on this text agree with what is
// drawn. A line without a record gives an empty string.
std::string ProgramEditView::DisplayLine(std::int32_t line) const {
    const std::int32_t record = text_edit_record_of_line(state_, line);
    if (record == kNoRecord) return {};
    EditTextPrint lines(state_);
    lines.Seek(record);
    std::vector<char> buffer(static_cast<std::size_t>(kMaxLineColumns));
    const int length = lines.GetLine(buffer.data());
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

// Turns a display column, which is a byte index into the expanded line, into a pixel position in
// the viewport. The visible part is measured with the font, because several bytes may draw as one
// character; columns beyond the text count as one cell each.
int ProgramEditView::ColumnX(std::string_view text, std::int32_t column) const {
    const std::int32_t offset = state_.horizontal_offset;
    const auto length = static_cast<std::int32_t>(text.size());
    // Text starts one character in from the left.
    if (column <= offset || offset >= length) return char_width_ * (column - offset + 1);
    // A column inside a character measures to the character's start.
    std::size_t end = static_cast<std::size_t>(std::min(column, length));
    while (end > static_cast<std::size_t>(offset) && !starts_character(text, end)) --end;
    const QFontMetrics metrics(font_);
    const int drawn = metrics.horizontalAdvance(
        to_qstring(text.substr(static_cast<std::size_t>(offset), end - static_cast<std::size_t>(offset))));
    // Left margin, drawn text, then the empty cells after the line. For "abc" in 8-pixel cells,
    // column 5 at offset 0 gives 8 + 24 + 16 = 48.
    return char_width_ + drawn + char_width_ * std::max(column - length, 0);
}

// Moves one byte and then on in the same direction until a character starts. In "aéb", where "é"
// takes bytes 1 and 2, a step right from 1 lands on 3 and a step left from 3 lands on 1. Stepping
// left from 0 gives -1, which MoveCaret raises to 0.
std::int32_t ProgramEditView::StepColumn(std::int32_t line, std::int32_t column, int step) const {
    const std::string text = DisplayLine(line);
    std::int32_t next = column + step;
    while (next > 0 && next < static_cast<std::int32_t>(text.size()) &&
           !starts_character(text, static_cast<std::size_t>(next)))
        next += step;
    return next;
}

// The inverse of ColumnX for the mouse: a viewport point becomes a text line and display column.
// The line may lie past the last one; no upper limit is applied here.
std::pair<std::int32_t, std::int32_t> ProgramEditView::CellAt(const QPoint& at) const {
    // Rows by truncation; the column whose boundary lies nearest to the point.
    const std::int32_t row = std::max(at.y(), 0) / line_height_;
    const std::int32_t line = state_.top_line + row;
    const std::string text = DisplayLine(line);
    const std::int32_t offset = state_.horizontal_offset;
    const auto length = static_cast<std::int32_t>(text.size());
    // When the line ends left of the scroll offset, the offset column stands in for its end, so
    // the space past it still maps to visible columns.
    const int end_x = ColumnX(text, std::max(length, offset));
    if (at.x() >= end_x) {
        // Half a cell is added to round to the nearest boundary: 13 pixels past the end with
        // 8-pixel cells is (13 + 4) / 8 = 2 columns beyond.
        const int beyond = (at.x() - end_x + char_width_ / 2) / char_width_;
        return {line, std::max(length, offset) + beyond};
    }
    std::int32_t best = offset;
    int best_distance = std::abs(at.x() - ColumnX(text, offset));
    // Each boundary is measured because drawn widths need not match byte counts. Columns inside a
    // character are skipped so the caret cannot land there, and on a tie the left boundary stays.
    for (std::int32_t c = offset + 1; c <= length; ++c) {
        if (!starts_character(text, static_cast<std::size_t>(c))) continue;
        const int distance = std::abs(at.x() - ColumnX(text, c));
        if (distance < best_distance) {
            best = c;
            best_distance = distance;
        }
    }
    return {line, best};
}

void ProgramEditView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Marks the drag that mouseMoveEvent and mouseReleaseEvent wait for; without a left press in
    // this view both do nothing.
    dragging_ = true;
    const auto [line, column] = CellAt(event->position().toPoint());
    text_edit_press_recorded(state_, ring_, std::max(line, 0), std::max(column, 0));
    Changed();
}

void ProgramEditView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    // While the button is held Qt keeps sending moves from outside the viewport, so the point may
    // be negative; the column is clamped below for that reason, the row in CellAt.
    const auto [line, column] = CellAt(event->position().toPoint());
    text_edit_drag_recorded(state_, ring_, std::max(line, 0), std::max(column, 0));
    Changed();
}

void ProgramEditView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    text_edit_release_recorded(state_, ring_);
    Changed();
}

void ProgramEditView::wheelEvent(QWheelEvent* event) {
    event->accept();
    // Ctrl with the wheel does nothing here; otherwise whole notches times the system's lines
    // per notch, one line at a time, the caret staying on its text line.
    if (event->modifiers() & Qt::ControlModifier) return;
    // Qt reports 120 units for one notch of a usual wheel. A delta of -240 at 3 lines per notch
    // gives -6, which scrolls six lines down.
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

// The number of whole lines and columns depends on the viewport, so both are worked out anew after
// the base class has handled the resize.
void ProgramEditView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdatePage();
}

// Paints in layers: background, then for each row the selection highlight and the text over it,
// and the caret last. All positions come from the editor state and ColumnX, the measure that
// CellAt uses for the mouse.
void ProgramEditView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().base());
    painter.setFont(font_);
    painter.setPen(palette().text().color());
    // Lines from the top line, tabs expanded; text starts one character in from the left.
    EditTextPrint lines(state_);
    // Reading starts at the record of the top line and goes on line by line, while line numbers
    // are counted from top_line. The two must name the same line, or the highlight would fall on
    // the wrong rows.
    lines.Seek(state_.top_record);
    std::vector<char> buffer(static_cast<std::size_t>(kMaxLineColumns));
    const std::int32_t offset = state_.horizontal_offset;
    // The selection's ends in order; its rows get the highlight under their selected columns.
    std::int32_t start_line = state_.anchor_line, start_column = state_.anchor_column;
    std::int32_t end_line = state_.end_line, end_column = state_.end_column;
    if (std::tie(end_line, end_column) < std::tie(start_line, start_column)) {
        std::swap(start_line, end_line);
        std::swap(start_column, end_column);
    }
    const bool selection = state_.anchor_line >= 0;
    // One column more than the whole visible ones, so the highlight also covers a cell cut off at
    // the right edge.
    const int columns = state_.visible_columns + 1;
    std::string caret_text;  // the display text of the caret's row
    // Runs one row past the page because the viewport may show part of a further line at the
    // bottom.
    for (int row = 0; row <= state_.lines_per_page; ++row) {
        const int length = lines.GetLine(buffer.data());
        // A negative length marks the end of the text. An empty line has length 0 and is still
        // handled, as it may hold the caret or lie in the selection.
        if (length < 0) break;
        const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
        const std::int32_t line = state_.top_line + row;
        if (row == state_.caret_row) caret_text.assign(text);
        if (selection && line >= start_line && line <= end_line) {
            // The first line starts at the selection's column, later ones at 0, but none before
            // the scroll offset. Lines before the last are highlighted to the right edge, even
            // past their text. With offset 10 and 80 columns, a middle line covers columns 10 to
            // 90.
            const std::int32_t from = std::max(line == start_line ? start_column : 0, offset);
            const std::int32_t to = std::min(line == end_line ? end_column : offset + columns,
                                             offset + columns);
            if (to > from) {
                const int left = ColumnX(text, from);
                painter.fillRect(QRect(left, row * line_height_, ColumnX(text, to) - left, line_height_),
                                 kSelectionBackground);
            }
        }
        // A line that ends at or before the scroll offset has nothing left to draw.
        if (length > offset) {
            painter.drawText(char_width_, row * line_height_ + ascent_,
                             to_qstring(text.substr(static_cast<std::size_t>(offset))));
        }
    }
    {
        const std::int32_t column = state_.caret_text_column();
        const int x = ColumnX(caret_text, column);
        const int y = state_.caret_row * line_height_;
        // Overwriting shows a block as wide as the character at the caret, inserting a bar of 2
        // pixels. Beyond the line's text the block is one cell wide.
        const int width = (state_.status & kEditOverwrite) ? ColumnX(caret_text, column + 1) - x : 2;
        painter.fillRect(QRect(x, y, std::max(width, 2), line_height_), palette().text());
    }
}

}  // namespace jov::fw

// ---- CEditTextView ----------------------------------------------------------------------------

namespace jov::fw {

// One set of hooks shared by all program views, made on first use. A hook may be empty, so each
// caller tests it before the call.
ProgramViewHooks& program_view_hooks() {
    static ProgramViewHooks hooks;
    return hooks;
}

namespace {

// The clear-results question unless the model's don't-ask mark is set; 1 when cleared.
int clear_results(CJovInputDoc& model) {
    return clear_model_results(model, model.run_options.clear_outputs_silently == 0, true, true,
                               false, true);
}

void tree_changed() {
    if (program_view_hooks().tree_changed) program_view_hooks().tree_changed();
}

}  // namespace

// Switches a program's role as driver on or off. Switching off asks first if outputs exist;
// switching on is refused with a warning while other models refer to the program. The status flags
// are updated in every case, also after a refusal.
void program_toggle_driver(CEditTextDoc& document) {
    CJovDoc* workspace = document.workspace != nullptr ? document.workspace : theWorkspaceDoc;
    if (document.IsDriverProgram()) {
        const bool has_outputs = workspace != nullptr && workspace->ModelHasOutputs(document.key);
        if (!has_outputs || ask_yes_no(kDriverOffQuestion)) {
            document.status &= ~kProgramDriver;
            if (workspace != nullptr && workspace->mainModel == &document) {
                // The second argument is the "ask first" choice, as in clear_results; it is false
                // here because the user has just been asked, or there were no outputs to ask
                // about.
                clear_model_results(document, false, true, true, false, true);
                // The main model is emptied before a new one is selected, so the workspace does
                // not go on pointing to a program that is no longer a driver.
                workspace->mainModel = nullptr;
                workspace->SelectMainModel(true, nullptr);
            }
            tree_changed();
        }
    } else if (document.model_reference_count != 0) {
        show_warning(kReferencedDriverWarning);
    } else {
        document.status |= kProgramDriver;
        tree_changed();
    }
    document.UpdateStatusFlags(0, 0, 1, 0);
}

// Finds whose results belong to this program and clears those. A driver owns its results, a
// referenced program leads to the model that includes it, a command program to its parent; any
// other program clears its own if it has been compiled.
void program_clear_memory(CEditTextDoc& document) {
    CJovDoc* workspace = document.workspace != nullptr ? document.workspace : theWorkspaceDoc;
    CJovInputDoc* target = nullptr;
    if (document.IsDriverProgram()) {
        clear_results(document);
        return;
    }
    if (document.model_reference_count != 0) {
        if (workspace == nullptr) return;
        target = workspace->FindModelIncludingProgram(document.title);
        if (target == nullptr) return;
    } else if (document.IsCommandProgram()) {
        if (workspace == nullptr) return;
        target = workspace->FindRunnableByKey(document.main_model_key);
        if (target == nullptr) return;
        // A parent that is not a model is cleared straight away, without the portfolio test below.
        if (!target->IsModel()) {
            clear_results(*target);
            return;
        }
    } else {
        if (!compiled_model_is_empty(document.compiled_model)) clear_results(document);
        return;
    }
    // A portfolio model's results are the portfolio's risk-profile data.
    const auto* drawing = dynamic_cast<const CDrawDoc*>(target);
    if (drawing != nullptr && (drawing->doc_flags & kDocTakeAttributes) != 0 &&
        the_portfolio.ContainsModel(*target)) {
        the_portfolio.ClearRiskProfileData(*workspace, true);
        return;
    }
    clear_results(*target);
}

CEditTextView::CEditTextView(Document* document, QWidget* parent)
    : View(document, parent),
      doc_(dynamic_cast<CEditTextDoc*>(document != nullptr ? document->SubDoc() : nullptr)) {
    // Raised before the document is first used; the lines below and the command handlers rely on
    // doc_ being set.
    if (doc_ == nullptr) raise_error_text("The program view needs a program document.");
    doc_->undo.SetLimit(doc_->editor, document_settings.edit_undo_levels);
    // The editor works on the document's own text state and undo ring, so the text must not be
    // freed while this view is open.
    editor_ = new ProgramEditView(doc_->editor, doc_->undo, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor_);
    // Focus given to the view goes to the editor, which is what makes the setFocus in
    // show_program_view reach the text.
    setFocusProxy(editor_);
    editor_->installEventFilter(this);
    // Commands the editor's keys run reach the document's title and change time as typing
    // does; the view only repaints.
    connect(editor_, &ProgramEditView::TextChanged, this, [this] {
        if (Document* d = GetDocument()) d->UpdateAllViews(this);
    });
}

// The table is built on the first call and shared by all views of this class; it holds member
// function pointers and no view, so nothing in it may depend on one instance.
const CommandTable& CEditTextView::Commands() const {
    static const CommandTable table = [] {
        CommandTable t;
        for (int id : {kEditClear, kEditCopy, kEditCut, kEditPaste, kEditSelectAll, kCommandUndo,
                       kEditRedo, kCommandFrameUndo, kFindSelection, kCommandRun, kCommandEcho,
                       kCommandFormulas, kCommandClear, kInsertValue, kInsertEvent, kTextFind,
                       kTextFindNext, kTextReplace})
            t.OnRange(id, id, &CEditTextView::OnEditCommand);
        for (int id : {kProgramDriverToggle, kClearMemory, kRunSettings, kSensitivitySettings,
                       kProgramLinks, kProgramSequence, kClearOutput, kClearOutputSilently})
            t.OnRange(id, id, &CEditTextView::OnDocumentCommand);
        t.OnRange(kFilePrint, kFilePrint, &CEditTextView::OnPrint)
            .OnRange(kFilePrintPreview, kFilePrintPreview, &CEditTextView::OnPrint);
        // This list is longer than the handled ones on purpose: commands such as kEditFind or
        // kCommandZoomFull have no handler here, but their update ends in a branch that disables
        // them.
        for (int id : {kEditClear, kEditClearAll, kEditCopy, kEditCut, kEditFind, kEditPaste,
                       kEditPasteLink, kEditRepeat, kEditReplaceAll, kEditReplace, kEditSelectAll, kCommandUndo,
                       kEditRedo, kCommandFrameUndo, kProgramDriverToggle, kClearMemory, kCommandRun,
                       kCommandEcho, kCommandFormulas, kCommandClear, kRunSettings,
                       kSensitivitySettings, kProgramLinks, kProgramSequence, kClearOutput,
                       kClearOutputSilently, kCommandZoomFull, kCommandZoomPrevious, kCommandZoomSlider, kCommandZoomTo, kStatusPaneCoordinates,
                       kInsertValue, kInsertEvent, kTextFind, kTextFindNext, kTextReplace})
            t.OnUpdate(id, &CEditTextView::OnUpdateCommand);
        return t;
    }();
    return table;
}

void CEditTextView::OnEditCommand(int id) {
    ProgramViewHooks& hooks = program_view_hooks();
    // The clipboard commands go to the session log while it has the focus.
    if ((id == kEditClear || id == kEditCut || id == kEditCopy || id == kEditPaste) &&
        hooks.log_focus && hooks.log_focus() >= 0) {
        // The command stops here even when no log_command hook is set, so a cut meant for the log
        // never deletes program text.
        if (hooks.log_command) hooks.log_command(id);
        return;
    }
    try {
        switch (id) {
        case kEditClear: editor_->DeleteSelection(); break;
        case kEditCopy: editor_->Copy(); break;
        case kEditCut: editor_->Cut(); break;
        case kEditPaste: editor_->Paste(); break;
        case kEditSelectAll: editor_->SelectAll(); break;
        case kCommandUndo:
        case kCommandFrameUndo: editor_->Undo(); break;
        case kEditRedo: editor_->Redo(); break;
        case kFindSelection: editor_->FindSelection(); break;
        case kInsertValue:
        case kInsertEvent: InsertEventValue(id == kInsertValue); break;
        case kTextFind:
        case kTextFindNext:
        case kTextReplace:
            // The callback holds a bare pointer to this view, so it may be called only while the
            // view exists.
            if (hooks.find_replace) hooks.find_replace(*doc_, id, [this] { editor_->Refresh(); });
            break;
        case kCommandRun:
            // The command program runs against its parent model; its Clear option empties
            // the session log first. The run may have added results to the project tree.
            run_text_edit_command(*doc_, id, [&hooks] {
                if (hooks.log_command) hooks.log_command(kEditClear);
            });
            if (hooks.tree_changed) hooks.tree_changed();
            break;
        default:
            // Echo, Formulas and Clear toggle the command program's options.
            text_edit_command(doc_->editor, id);
            break;
        }
    } catch (const JovError&) {
        // Shown by the error path; the editor keeps what the command stored.
    }
    // Reached after an error as well, since a command that failed midway may already have changed
    // the text.
    editor_->viewport()->update();
}

void CEditTextView::OnPrint(int id) {
    const PrintMargins margins = program_view_hooks().print_margins
                                     ? program_view_hooks().print_margins()
                                     : PrintMargins{0.5, 0.5, 0.5, 0.5};
    const std::string text = program_text(doc_->editor);
    const QFont font = editor_->TextFont();
    const int tab_size = text_edit_tab_size(doc_->editor);
    // The flag has to stand for the whole dialog and be taken back afterwards; an early return
    // added in between would leave the program in its printing state.
    rendering_flags[kPrintingFlag] = 1;
    try {
        run_print_dialog(id == kFilePrintPreview,
                         [&](QPrinter& printer) { print_text(&printer, text, font, margins, tab_size); },
                         this);
    } catch (const JovError&) {
        // Shown by the error path (the printer could not be reached).
    }
    rendering_flags[kPrintingFlag] = 0;
}

// Compiles the command program's parent, lets the user pick a name from the resulting run context
// and inserts it at the caret. Without a chooser hook the name stays empty.
void CEditTextView::InsertEventValue(bool value_mode) {
    RunContext& context = compile_command_parent(*doc_);
    std::string name;
    try {
        if (program_view_hooks().choose_event_value)
            name = program_view_hooks().choose_event_value(context, value_mode);
    } catch (...) {
        // The global run context is reset on both ways out, here before the exception goes on to
        // OnEditCommand, so no later code finds this temporary context still current.
        current_run_context = nullptr;
        throw;
    }
    current_run_context = nullptr;
    // Longer names are cut to kMaxInsertedName bytes.
    if (name.size() > kMaxInsertedName) name.resize(kMaxInsertedName);
    editor_->InsertText(name);
}

void CEditTextView::OnDocumentCommand(int id) {
    CJovDoc* workspace = doc_->workspace != nullptr ? doc_->workspace : theWorkspaceDoc;
    try {
        switch (id) {
        case kProgramDriverToggle: program_toggle_driver(*doc_); break;
        case kClearMemory: program_clear_memory(*doc_); break;
        case kClearOutput:
        case kClearOutputSilently:
            if (workspace != nullptr)
                workspace->DeleteModelOutputs(doc_, doc_->key, id == kClearOutput, false);
            tree_changed();
            break;
        default:
            // The remaining ids of the table, the run and sensitivity settings, links and
            // sequence, share one hook that tells them apart by id.
            if (program_view_hooks().settings_sheet) program_view_hooks().settings_sheet(*doc_, id);
            break;
        }
    } catch (const JovError&) {
        // Shown by the error path.
    }
}

// Sets the enabled and checked state of one command from the document, the workspace, the log and
// the clipboard. Ids without a case of their own are disabled.
void CEditTextView::OnUpdateCommand(CommandState& state) {
    CEditTextDoc& d = *doc_;
    const bool command = d.IsCommandProgram();
    CJovDoc* workspace = d.workspace != nullptr ? d.workspace : theWorkspaceDoc;
    switch (state.id) {
    case kProgramDriverToggle:
        // A command program is never a driver program.
        if (command) d.status &= ~kProgramDriver;
        state.SetCheck(d.IsDriverProgram());
        state.Enable(!command);
        break;
    case kClearMemory:
        state.Enable(command || d.model_reference_count != 0 || d.HasMemoryToClear());
        break;
    case kTextFind:
    case kTextFindNext:
    case kTextReplace: state.Enable(true); break;
    case kCommandRun:
    case kInsertValue:
    case kInsertEvent: state.Enable(command); break;
    case kCommandEcho:
    case kCommandFormulas:
    case kCommandClear: {
        // Each of the three options is one bit of the document's status; the check mark shows only
        // for a command program, whatever the bit holds.
        const std::uint32_t bit = state.id == kCommandEcho       ? kEditEcho
                                  : state.id == kCommandFormulas ? kEditFormulas
                                                                 : kEditClearLog;
        state.Enable(command);
        state.SetCheck(command && (d.status & bit) != 0);
        break;
    }
    case kRunSettings:
    case kSensitivitySettings: state.Enable(d.IsDriverProgram() && !command); break;
    case kProgramLinks:
    case kProgramSequence: state.Enable(!command); break;
    case kClearOutput:
    case kClearOutputSilently:
        // Memory results or stored outputs are each enough to enable clearing, but only for a
        // driver program.
        state.Enable(d.IsDriverProgram() &&
                     (d.HasMemoryToClear() ||
                      (workspace != nullptr && workspace->ModelHasOutputs(d.key))));
        break;
    case kEditClear:
    case kEditCopy:
    case kEditCut: {
        // A negative value means the log lacks the focus and the editor's selection decides. With
        // the log in focus, 0 disables the commands even if the editor has a selection, and a
        // positive value enables them.
        const int log = program_view_hooks().log_focus ? program_view_hooks().log_focus() : -1;
        if (log >= 0)
            state.Enable(log > 0);
        else
            state.Enable(editor_->hasFocus() && d.editor.anchor_line >= 0);
        break;
    }
    case kEditPaste: {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        state.Enable(clipboard != nullptr && !clipboard->text().isEmpty());
        break;
    }
    case kEditSelectAll: state.Enable(d.editor.line_count > 0); break;
    case kEditRedo: state.Enable(d.undo.CanRedo(d.editor)); break;
    case kCommandUndo:
    case kCommandFrameUndo: state.Enable(true); break;
    case kCommandZoomTo:
    case kStatusPaneCoordinates:
        // No zoom and no pointer position in a text.
        if (program_view_hooks().clear_status_pane) program_view_hooks().clear_status_pane(state.id);
        state.Enable(false);
        break;
    case kCommandZoomSlider:
        if (program_view_hooks().set_zoom_pane) program_view_hooks().set_zoom_pane(100);
        state.Enable(false);
        break;
    default:
        // The drawing commands and the other edit commands have nothing to act on here.
        state.Enable(false);
        break;
    }
}

// Refreshes whichever view sent the update, because several views may show the same text state.
void CEditTextView::OnUpdate(View*, int) { editor_->Refresh(); }

// Watches the editor from outside. Gaining focus is only noted, to select the document in the
// tree, and the event still reaches the editor; F1 is answered with true, which keeps it from the
// editor's own key handling.
bool CEditTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_) {
        if (event->type() == QEvent::FocusIn && program_view_hooks().select_in_tree) {
            program_view_hooks().select_in_tree(*doc_);
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
            ShowHelpTopic(doc_->IsCommandProgram() ? kCommandProgramHelpTopic
                                                   : kProgramHelpTopic);
            return true;
        }
    }
    return View::eventFilter(watched, event);
}

// Brings up the view of a program, opening one only if the document has none yet. Null means there
// is no application, no template with a view, or the view could not be opened.
View* show_program_view(MainFrameBase& frame, CEditTextDoc& document) {
    Application* app = Application::Instance();
    DocTemplate* doc_template = app != nullptr ? app->TemplateFor(document) : nullptr;
    if (doc_template == nullptr || !doc_template->HasView()) return nullptr;
    Document& d = doc_template->DocumentFor(&document);
    View* view = d.FirstView() != nullptr ? d.FirstView() : doc_template->OpenView(frame, d);
    if (view == nullptr) return nullptr;
    frame.ActivateView(view);
    // Null as the sender leaves no view out, so the one just activated is brought up to date too.
    d.UpdateAllViews(nullptr);
    view->setFocus();
    return view;
}

void CEditTextView::OnActivateView(bool active) {
    if (active) {
        if (program_view_hooks().show_command_tab)
            program_view_hooks().show_command_tab(doc_->IsCommandProgram());
        CJovDoc* workspace = doc_->workspace != nullptr ? doc_->workspace : theWorkspaceDoc;
        // A driver program becomes the main model when its view is activated, but not while the
        // workspace is opening or busy. The last test avoids setting the same model again each
        // time the user returns to the view.
        if (workspace != nullptr && workspace->opening == 0 && workspace->busy == 0 &&
            doc_->IsDriverProgram() && workspace->mainModel != doc_) {
            workspace->SetMainModel(doc_);
            tree_changed();
        }
    }
    View::OnActivateView(active);
}

}  // namespace jov::fw
