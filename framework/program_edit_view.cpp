#include "framework/program_edit_view.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <vector>

#include "framework/text.h"
#include "workspace/program_text.h"

namespace jov::fw {

ProgramEditView::ProgramEditView(TextEditorState& state, TextUndoRing& ring, QWidget* parent)
    : QAbstractScrollArea(parent), state_(state), ring_(ring) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            &ProgramEditView::OnVerticalAction);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            &ProgramEditView::OnHorizontalAction);
    SetTextFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void ProgramEditView::SetTextFont(const QFont& font) {
    font_ = font;
    const QFontMetrics metrics(font_);
    char_width_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('x')));
    line_height_ = std::max(1, metrics.height());
    ascent_ = metrics.ascent();
    UpdatePage();
    viewport()->update();
}

void ProgramEditView::UpdatePage() {
    state_.lines_per_page = std::max(1, viewport()->height() / line_height_);
    state_.visible_columns = std::max(1, viewport()->width() / char_width_ - 1);
    SyncScrollBars();
}

void ProgramEditView::SyncScrollBars() {
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    const QSignalBlocker block_v(v);
    const QSignalBlocker block_h(h);
    v->setRange(0, std::max(state_.line_count - 1, 0));
    v->setPageStep(std::max(state_.lines_per_page, 1));
    v->setValue(state_.top_line);
    h->setRange(0, kMaxLineColumns - 1);
    h->setPageStep(std::max(state_.visible_columns, 1));
    h->setValue(state_.horizontal_offset);
}

void ProgramEditView::Changed() {
    SyncScrollBars();
    viewport()->update();
}

void ProgramEditView::MoveCaret(std::int32_t line, std::int32_t column) {
    text_edit_move_recorded(state_, ring_, std::max(line, 0), std::max(column, 0));
    Changed();
}

void ProgramEditView::VScroll(int code, std::int32_t count) {
    ring_.BeginMessage(state_);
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
        VScroll(kGotoTopLine, verticalScrollBar()->sliderPosition());
        break;
    case QAbstractSlider::SliderToMinimum: VScroll(kGotoTopLine, 0); break;
    case QAbstractSlider::SliderToMaximum: VScroll(kGotoEnd); break;
    default: break;
    }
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
    first = std::clamp(first, 0, std::max(kMaxLineColumns - page, 0));
    ring_.BeginMessage(state_);
    if (first != state_.horizontal_offset) {
        state_.horizontal_offset = first;
        ring_.CaretMoved();
    }
    ring_.EndMessage(state_);
    Changed();
}

void ProgramEditView::keyPressEvent(QKeyEvent* event) {
    const std::int32_t line = state_.caret_line();
    const std::int32_t column = state_.caret_text_column();
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    switch (event->key()) {
    case Qt::Key_Left: MoveCaret(line, column - 1); return;
    case Qt::Key_Right: MoveCaret(line, column + 1); return;
    case Qt::Key_Up: MoveCaret(line - 1, column); return;
    case Qt::Key_Down: MoveCaret(line + 1, column); return;
    case Qt::Key_PageUp: MoveCaret(line - state_.lines_per_page, column); return;
    case Qt::Key_PageDown: MoveCaret(line + state_.lines_per_page, column); return;
    case Qt::Key_Home: MoveCaret(control ? 0 : line, 0); return;
    case Qt::Key_End: {
        if (control) {
            MoveCaret(std::max(state_.line_count - 1, 0), 0);
            return;
        }
        const std::int32_t record = text_edit_record_of_line(state_, line);
        const auto width =
            record == kNoRecord
                ? 0
                : static_cast<std::int32_t>(
                      text_display_width(text_edit_line_text(state_, record), state_.tab_size));
        MoveCaret(line, width);
        return;
    }
    case Qt::Key_Backspace:
        text_edit_type_recorded(state_, ring_, kKeyBackspace);
        Changed();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        text_edit_type_recorded(state_, ring_, kKeyEnter);
        Changed();
        return;
    case Qt::Key_Z:
        if (control) {
            ring_.Undo(state_);
            Changed();
            return;
        }
        break;
    default: break;
    }
    const QString text = event->text();
    if (!control && text.size() == 1 && text[0].unicode() >= 32 && text[0].unicode() <= 126) {
        text_edit_type_recorded(state_, ring_, text[0].unicode());
        Changed();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void ProgramEditView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    const std::int32_t row = at.y() / line_height_;
    const std::int32_t column = std::max(at.x() - char_width_, 0) / char_width_;
    MoveCaret(state_.top_line + row, state_.horizontal_offset + column);
}

void ProgramEditView::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0) VScroll(kGotoBy, -steps * 3);
    event->accept();
}

void ProgramEditView::scrollContentsBy(int, int) {
    // The editor moves the page; the scroll bars only report actions.
}

void ProgramEditView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdatePage();
}

void ProgramEditView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().base());
    painter.setFont(font_);
    painter.setPen(palette().text().color());
    // Lines from the top line, tabs expanded; text starts one character in from the left.
    EditTextPrint lines(state_);
    lines.Seek(state_.top_record);
    std::vector<char> buffer(static_cast<std::size_t>(kMaxLineColumns));
    const std::int32_t offset = state_.horizontal_offset;
    for (int row = 0; row <= state_.lines_per_page; ++row) {
        const int length = lines.GetLine(buffer.data());
        if (length < 0) break;
        if (length > offset) {
            painter.drawText(char_width_, row * line_height_ + ascent_,
                             to_qstring(std::string_view(buffer.data() + offset,
                                                         static_cast<std::size_t>(length - offset))));
        }
    }
    {
        const int x = char_width_ * (state_.caret_column + 1);
        const int y = state_.caret_row * line_height_;
        const int width = (state_.status & kEditOverwrite) ? char_width_ : 2;
        painter.fillRect(QRect(x, y, width, line_height_), palette().text());
    }
}

}  // namespace jov::fw
