/*
 * Turns wheel, pan, band and undo input into calls on virtual functions that do nothing here, so a
 * canvas overrides just the ones it needs. A wheel turn is reduced to a kind and a count before it
 * is dispatched. A pan runs through BeginPan, FollowPan and EndPan, a band through BeginBand,
 * FollowBand and FinishBand, and the members carry the state between those calls.
 */
#include "framework/zoom_canvas.h"

#include <QPainter>
#include <QPen>
#include <QWheelEvent>
#include <cmath>

namespace jov::fw {

// Shift wins over Ctrl. A Ctrl turn is one zoom step whatever its delta, while a scroll divides by
// 120 towards zero: 240 gives 2 notches, -180 gives -1, and 60 gives none, the remainder being
// dropped.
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

// The smaller ratio is taken so that the whole band stays in view: a 100 by 50 band in a 400 by
// 300 window gives min(4, 6) = 4.
double band_zoom_factor(const QRectF& band, const QSizeF& window, const QSizeF& min_side) {
    const QRectF b = band.normalized();
    // The tests against 0 keep the divisions below defined even when min_side is 0.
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

// ---- ZoomCanvas --------------------------------------------------------------------------------

void ZoomCanvas::ZoomPrevious(bool two_steps) {
    const ZoomStep undo = History().Undo(two_steps);
    if (undo.factor > 0) UndoZoom(undo);
}

void ZoomCanvas::ZoomAround(double, const QPointF&) {}
void ZoomCanvas::ScrollPixels(double, double) {}
void ZoomCanvas::UndoZoom(const ZoomStep&) {}
bool ZoomCanvas::PanStep(const QPointF&, const QPointF&) { return false; }
void ZoomCanvas::ZoomToBand(const QPointF&, const QPointF&) {}

void ZoomCanvas::wheelEvent(QWheelEvent* event) {
    if (!WheelActs()) return;
    const WheelTurn turn = read_wheel(*event);
    if (turn.Zooms())
        ZoomAround(turn.Factor(ZoomInStep(), ZoomOutStep()), event->position());
    else if (turn.kind == WheelTurn::Scroll)
        WheelScroll(turn.notches);
}

void ZoomCanvas::BeginPan(const QPointF& pixel, int start_moves) {
    pan_.Press(pixel);
    pan_last_ = pixel;
    panning_ = true;
    panned_ = false;
    pan_start_moves_ = start_moves;
}

bool ZoomCanvas::FollowPan(const QPointF& pixel) {
    if (!panning_) return false;
    pan_.Move(pixel);
    // With a threshold of 9, the tenth move is the first that can pan.
    if (!pan_.Beyond(pan_start_moves_) || pixel == pan_last_) return false;
    // The first step catches up with the moves that did not pan.
    if (!PanStep(pan_last_, pixel)) return false;
    pan_last_ = pixel;
    panned_ = true;
    return true;
}

// panned_ keeps its value until the next BeginPan, so Panned() still answers after the release.
bool ZoomCanvas::EndPan() {
    panning_ = false;
    return panned_;
}

void ZoomCanvas::BeginBand(BandKind kind, const QPointF& pixel) {
    band_ = kind;
    band_from_ = band_to_ = pixel;
}

void ZoomCanvas::FollowBand(const QPointF& pixel) {
    if (band_ == BandKind::None) return;
    band_to_ = pixel;
    update();
}

ZoomCanvas::BandKind ZoomCanvas::FinishBand(const QPointF& pixel) {
    const BandKind kind = band_;
    // Cleared before ZoomToBand, so that a repaint made from there draws no band.
    band_ = BandKind::None;
    band_to_ = pixel;
    if (kind == BandKind::Zoom) ZoomToBand(band_from_, band_to_);
    return kind;
}

void ZoomCanvas::PaintBand(QPainter& painter) const {
    if (band_ == BandKind::None) return;
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(BandRect());
}

}  // namespace jov::fw
