#include "framework/zoom_canvas.h"

#include <QWheelEvent>
#include <cmath>

namespace jov::fw {

WheelTurn read_wheel(const QWheelEvent& event) {
    const int delta = event.angleDelta().y();
    if (event.modifiers() & Qt::ShiftModifier) return {};
    if (event.modifiers() & Qt::ControlModifier) {
        // A tilt of the wheel (no vertical delta) zooms nothing.
        if (delta == 0) return {};
        return {delta > 0 ? WheelTurn::ZoomIn : WheelTurn::ZoomOut, 0};
    }
    const int notches = delta / kWheelNotch;
    if (notches == 0) return {};
    return {WheelTurn::Scroll, notches};
}

bool PressTracker::Away(const QPointF& at, double pixels, bool manhattan) const {
    const QPointF d = at - press_;
    const double distance = manhattan ? std::fabs(d.x()) + std::fabs(d.y()) : std::hypot(d.x(), d.y());
    return distance >= pixels;
}

double band_zoom_factor(const QRectF& band, const QSizeF& window, const QSizeF& min_side) {
    const QRectF b = band.normalized();
    if (b.width() < min_side.width() || b.height() < min_side.height() || !(b.width() > 0) || !(b.height() > 0))
        return 0;
    return std::min(window.width() / b.width(), window.height() / b.height());
}

ViewMapping ViewMapping::Centred(int width, int height, double pixels_per_inch) {
    ViewMapping m;
    m.pixels_per_inch = pixels_per_inch;
    m.origin_x = width / 2;
    m.origin_y = height / 2;
    return m;
}

}  // namespace jov::fw
