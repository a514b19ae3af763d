/*
 * Paints a text window in a scroll area and passes the user's scrolling on to the model, which
 * holds the position. Font and size changes reach the model's page measures through UpdatePage;
 * scroll bar actions, the wheel and new text change the model, and ApplyRepaint turns its answer
 * into a viewport update. The paint event that follows lays out the page and only then sets the
 * scroll bars, since the layout computes values they show.
 */
#include "framework/text_window_view.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "framework/file_dialog.h"
#include "framework/fonts.h"
#include "framework/text.h"

namespace jov::fw {

LogFont text_font{};
// A QPointer turns null by itself when its widget is destroyed, so the null test in
// reset_text_window_font also covers a window that is gone.
QPointer<TextWindowView> active_text_window;

void reset_text_window_font() {
    if (active_text_window.isNull()) return;
    active_text_window->SetTextFont(make_font(text_font));
    active_text_window->viewport()->update();
}

int TextWindowView::Print(QPagedPaintDevice* printer, const PrintMargins& margins,
                          int tab_size) const {
    return print_text(printer, model_.Text(), font_, margins, tab_size);
}

TextWindowView::TextWindowView(QWidget* parent) : QAbstractScrollArea(parent) {
    verticalScrollBar()->setRange(0, kTextScrollRange);
    horizontalScrollBar()->setRange(0, kTextMaxColumn);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            &TextWindowView::OnVerticalAction);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            &TextWindowView::OnHorizontalAction);
    SetTextFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

// With height 16 and leading 2, lines are 18 pixels apart and the first starts at 2; a negative
// leading counts as 0. The measures must be set before UpdatePage hands them to the model.
void TextWindowView::SetTextFont(const QFont& font) {
    font_ = font;
    const QFontMetrics metrics(font_);
    char_width_ = std::max(1, metrics.averageCharWidth());
    descent_ = metrics.descent();
    top_ = metrics.leading() > 0 ? metrics.leading() : 0;
    line_height_ = std::max(1, metrics.height() + std::max(0, metrics.leading()));
    UpdatePage();
    viewport()->update();
}

void TextWindowView::UpdatePage() {
    model_.SetClientSize(viewport()->width(), viewport()->height(), line_height_, char_width_,
                         top_, descent_);
}

void TextWindowView::AppendText(std::string_view text, bool show) {
    model_.AppendText(text, show, isMinimized());
    if (show) ApplyRepaint(true);
}

void TextWindowView::ClearText() {
    model_.Clear();
    viewport()->update();
}

bool TextWindowView::SaveToFile(FileKindPath& record, bool ask, int filter_id,
                                const std::string& title) {
    if (ask && ask_file_name(record, filter_id, kSaveFileDialog, true, title) == 0) {
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restoring in a destructor puts the cursor back on every way out, including an exception
    // thrown while the model saves.
    struct RestoreCursor {
        ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    model_.SaveToFile(file_kind_path_string(record));
    return true;
}

void TextWindowView::VScroll(int code, int position) {
    if (model_.OnVScroll(code, position)) ApplyRepaint(true);
}

void TextWindowView::HScroll(int code, int position) {
    if (model_.OnHScroll(code, position)) ApplyRepaint(false);
}

// OnHScroll leaves LinesMoved as the last vertical move set it, so pixels are shifted for vertical
// moves only. Three lines down at 16 pixels a line shift the picture 48 pixels up.
void TextWindowView::ApplyRepaint(bool vertical) {
    switch (model_.Repaint()) {
    case TextRepaint::kNone: break;
    case TextRepaint::kScrollPixels:
        if (vertical) {
            viewport()->scroll(0, -model_.LinesMoved() * line_height_);
        }
        viewport()->update();
        break;
    case TextRepaint::kWhole: viewport()->update(); break;
    }
}

void TextWindowView::OnVerticalAction(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: VScroll(0); break;
    case QAbstractSlider::SliderSingleStepAdd: VScroll(1); break;
    case QAbstractSlider::SliderPageStepSub: VScroll(2); break;
    case QAbstractSlider::SliderPageStepAdd: VScroll(3); break;
    // The slider position is read because the bar's value is not yet updated when actionTriggered
    // arrives.
    case QAbstractSlider::SliderMove: VScroll(4, verticalScrollBar()->sliderPosition()); break;
    case QAbstractSlider::SliderToMinimum: VScroll(6); break;
    case QAbstractSlider::SliderToMaximum: VScroll(7); break;
    default: break;
    }
    // The bar shows where the model is, not where the action would have put it.
    SyncScrollBars();
}

void TextWindowView::OnHorizontalAction(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: HScroll(0); break;
    case QAbstractSlider::SliderSingleStepAdd: HScroll(1); break;
    case QAbstractSlider::SliderPageStepSub: HScroll(2); break;
    case QAbstractSlider::SliderPageStepAdd: HScroll(3); break;
    case QAbstractSlider::SliderMove: HScroll(4, horizontalScrollBar()->sliderPosition()); break;
    case QAbstractSlider::SliderToMinimum: HScroll(6); break;
    case QAbstractSlider::SliderToMaximum: HScroll(7); break;
    default: break;
    }
    SyncScrollBars();
}

void TextWindowView::SyncScrollBars() {
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    // Blocked, so that setting the bars does not come back as a scroll action. The horizontal
    // range is set before the position, because a bar keeps its position within its range.
    const QSignalBlocker block_v(v);
    const QSignalBlocker block_h(h);
    v->setSliderPosition(model_.VerticalPosition());
    h->setRange(0, std::max(model_.WidestLine() - model_.VisibleColumns() + 1, 0));
    h->setSliderPosition(model_.HorizontalOffset());
}

void TextWindowView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().base());
    if (model_.Text().empty()) return;
    painter.setFont(font_);
    painter.setPen(palette().text().color());
    const QFontMetrics metrics(font_);
    const std::vector<std::string> lines = model_.LayOutPage();
    const int offset = model_.HorizontalOffset();
    int y = top_;
    for (const std::string& line : lines) {
        const QRect rect(0, y, viewport()->width(), line_height_);
        // Lines outside the damaged area are skipped but still advance y. The length test also
        // guards substr, which throws when the offset lies beyond the end of the line.
        if (rect.intersects(event->rect()) && static_cast<int>(line.size()) > offset) {
            painter.drawText(char_width_, y + metrics.ascent(),
                             to_qstring(std::string_view(line).substr(offset)));
        }
        y += line_height_;
    }
    SyncScrollBars();
}

void TextWindowView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdatePage();
}

void TextWindowView::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120, and turning it away from the user is positive, hence the minus
    // sign: 240 gives 2 steps and scrolls 6 lines up.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0) VScroll(256, -steps * 3);
    event->accept();
}

void TextWindowView::scrollContentsBy(int, int) {
    // The model moves the page; the scroll bars only report actions.
}

}  // namespace jov::fw
