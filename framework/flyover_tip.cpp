/*
 * Connects the Flyover logic to Qt: a single-shot timer calls OnTimer, which calls back into
 * DrawTip, where the text is laid out and shown as a child widget of the view. The host keeps at
 * most one current tip, in a QPointer that turns null if the view is destroyed with its children.
 * Timer ids, not timer objects, tell a current timer from an outdated one.
 */
#include "framework/flyover_tip.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPainter>
#include <QTimer>

#include "framework/text.h"

namespace jov::fw {

namespace {
// The handle must have been made from a QWidget pointer, since a cast from void* cannot adjust the
// address of another base class.
QWidget* as_widget(const void* window) {
    return static_cast<QWidget*>(const_cast<void*>(window));
}
}  // namespace

FlyoverTipWidget::FlyoverTipWidget(QWidget* parent, FlyoverTip tip, QFont font)
    : QWidget(parent), tip_(std::move(tip)), font_(std::move(font)) {
    // Mouse events pass through to the view below, so the tip does not take the pointer from it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(tip_.box.left, tip_.box.top, tip_.box.Width(), tip_.box.Height());
}

void FlyoverTipWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(Qt::black);
    painter.setFont(font_);
    const QFontMetrics metrics(font_);
    for (std::size_t i = 0; i < tip_.lines.size(); ++i) {
        const FlyPoint origin = tip_.line_origins[i];
        // Origins are in the view's coordinates, so the box corner is subtracted; drawText wants
        // the baseline, hence the ascent. Origin y 69, box top 66 and ascent 11 give 14.
        painter.drawText(origin.x - tip_.box.left, origin.y - tip_.box.top + metrics.ascent(),
                         to_qstring(tip_.lines[i]));
    }
}

void QtFlyoverHost::EraseBox(const void*, const FlyRect&) {
    if (tip_ != nullptr) tip_->deleteLater();
    // Deletion waits for the event loop, so the tip is hidden at once.
    if (tip_ != nullptr) tip_->hide();
    tip_ = nullptr;
}

int QtFlyoverHost::StartTimer(const void* window, int delay_ms) {
    // Ids count up from 1, because the Flyover reads 0 as no timer.
    const int id = ++next_timer_ > 0 ? next_timer_ : (next_timer_ = 1);
    // The widget is the timer's context: a view that goes away takes its timer along.
    QTimer::singleShot(delay_ms, as_widget(window), [window, id] {
        the_flyover().OnTimer(window, id, flyover_clock_ms());
    });
    return id;
}

void QtFlyoverHost::KillTimer(const void*, int) {
    // A timer the flyover no longer holds is ignored when it fires.
}

FlyRect QtFlyoverHost::DrawTip(const void* window, std::string_view text, FlyPoint tip_point) {
    QWidget* widget = as_widget(window);
    if (widget == nullptr) return {};
    const QFont font = flyover_font();
    const QFontMetrics metrics(font);
    const QRect client = widget->rect();
    // QRect's right() and bottom() are the last pixels inside: a view 800 wide gives 799, so 1 is
    // added for FlyRect's exclusive edges.
    FlyoverTip tip = lay_out_flyover_tip(
        text, tip_point, FlyRect{client.left(), client.top(), client.right() + 1,
                                 client.bottom() + 1},
        metrics.averageCharWidth(), metrics.height(), metrics.leading(),
        [&metrics](std::string_view line) {
            return metrics.horizontalAdvance(to_qstring(line));
        });
    // Copied first, because tip is moved into the widget below.
    const FlyRect box = tip.box;
    if (tip_ != nullptr) tip_->deleteLater();
    tip_ = new FlyoverTipWidget(widget, std::move(tip), font);
    tip_->show();
    tip_->raise();
    return box;
}

Flyover& the_flyover() {
    static Flyover flyover(&the_flyover_host());
    return flyover;
}

QtFlyoverHost& the_flyover_host() {
    static QtFlyoverHost host;
    return host;
}

// The clock starts at the first call, so only differences between its readings mean something.
long long flyover_clock_ms() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

QFont flyover_font() {
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Light);
    return font;
}

}  // namespace jov::fw
