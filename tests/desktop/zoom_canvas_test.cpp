// The canvas base on a small canvas of its own: a view of logical units at a scale and an
// offset, whose presses on empty space pan, with Shift and Ctrl draw a zoom band and with Shift
// alone a selection band. The wheel, the pan threshold, the band and Zoom Previous are the
// base's; the canvas only says how its view moves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include "framework/zoom_canvas.h"

namespace {

using jov::ZoomStep;
using jov::fw::ZoomCanvas;

class ViewCanvas : public ZoomCanvas {
public:
    ViewCanvas() {
        resize(400, 300);
        show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    }

    // The pixel of a logical point: offset + logical x scale.
    QPointF ToPixel(const QPointF& logical) const { return offset + logical * scale; }
    QPointF ToLogical(const QPointF& pixel) const { return (pixel - offset) / scale; }

    double scale = 1.0;
    QPointF offset{200, 150};
    int scrolls = 0;
    BandKind last_band = BandKind::None;

protected:
    // Every drawn pixel p goes to (p - a) x f + d, and the history follows.
    void Apply(const QPointF& a, double f, const QPointF& d) {
        offset = (offset - a) * f + d;
        scale *= f;
        History().Follow(f, a.x(), a.y(), d.x(), d.y());
    }
    void ZoomAround(double factor, const QPointF& pixel) override {
        History().Push();
        Apply(pixel, factor, pixel);
    }
    void ScrollPixels(double dx, double dy) override {
        ++scrolls;
        Apply(QPointF(), 1.0, QPointF(dx, dy));
    }
    void UndoZoom(const ZoomStep& undo) override {
        History().Push();
        Apply(QPointF(undo.x, undo.y), undo.factor, QPointF());
    }
    bool PanStep(const QPointF& from, const QPointF& to) override {
        Apply(QPointF(), 1.0, to - from);
        return true;
    }
    // The band fills the window, its middle at the middle.
    void ZoomToBand(const QPointF& from, const QPointF& to) override {
        const QPointF a = ToLogical(from), b = ToLogical(to);
        const double f = jov::fw::band_zoom_factor(QRectF(a, b), QSizeF(width() / scale, height() / scale),
                                                   QSizeF(jov::fw::kMinZoomBand, jov::fw::kMinZoomBand));
        if (f == 0) return;
        const QPointF middle = (from + to) / 2;
        History().Push();
        Apply(middle, f, QPointF(width() / 2.0, height() / 2.0));
    }

    void mousePressEvent(QMouseEvent* event) override {
        const auto keys = event->modifiers();
        if (keys & Qt::ShiftModifier)
            BeginBand((keys & Qt::ControlModifier) ? BandKind::Zoom : BandKind::Select, event->position());
        else
            BeginPan(event->position());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (Band() != BandKind::None)
            FollowBand(event->position());
        else
            FollowPan(event->position());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (Band() != BandKind::None)
            last_band = FinishBand(event->position());
        else
            EndPan();
    }
};

void turn_wheel(QWidget& w, const QPointF& at, int delta, Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(at, w.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(&w, &event);
}

void expect_near(const QPointF& a, const QPointF& b) {
    EXPECT_NEAR(a.x(), b.x(), 1e-9);
    EXPECT_NEAR(a.y(), b.y(), 1e-9);
}

// Ctrl and the wheel zoom by the canvas's steps about the pointer (the logical point under it
// stays there); Shift ignores the wheel, a plain turn scrolls whole notches; Zoom Previous
// undoes the last step, and with two_steps the last two.
TEST(ZoomCanvasBase, WheelZoomsAboutThePointerAndZoomPreviousRestores) {
    ViewCanvas c;
    const QPointF pointer(300, 60);
    const QPointF under = c.ToLogical(pointer);
    c.ZoomPrevious();  // nothing to undo yet
    EXPECT_EQ(c.scale, 1.0);

    turn_wheel(c, pointer, jov::fw::kWheelNotch, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(c.scale, jov::fw::kZoomInStep);
    expect_near(c.ToPixel(under), pointer);
    turn_wheel(c, QPointF(50, 250), -jov::fw::kWheelNotch, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(c.scale, jov::fw::kZoomInStep * jov::fw::kZoomOutStep);

    turn_wheel(c, pointer, 2 * jov::fw::kWheelNotch, Qt::ShiftModifier);
    EXPECT_EQ(c.scrolls, 0);
    const QPointF before_scroll = c.offset;
    turn_wheel(c, pointer, 2 * jov::fw::kWheelNotch, Qt::NoModifier);
    EXPECT_EQ(c.scrolls, 1);
    expect_near(c.offset, before_scroll + QPointF(0, 2 * jov::fw::kWheelStepPixels));
    // A turn of less than a notch scrolls nothing.
    turn_wheel(c, pointer, jov::fw::kWheelNotch / 2, Qt::NoModifier);
    EXPECT_EQ(c.scrolls, 1);

    // Zoom Previous puts every point back where it was before the zoom out: the step's anchor
    // moved with the scroll, which is undone with it.
    c.ZoomPrevious();
    EXPECT_NEAR(c.scale, jov::fw::kZoomInStep, 1e-12);
    expect_near(c.ToPixel(under), pointer);

    // Two steps from the start: both zooms are undone.
    ViewCanvas d;
    const QPointF start = d.offset;
    turn_wheel(d, pointer, jov::fw::kWheelNotch, Qt::ControlModifier);
    turn_wheel(d, QPointF(20, 30), jov::fw::kWheelNotch, Qt::ControlModifier);
    d.ZoomPrevious(true);
    EXPECT_NEAR(d.scale, 1.0, 1e-12);
    expect_near(d.offset, start);
}

// A band drawn with Shift and Ctrl zooms so that what it holds fills the window, its middle at
// the window's middle; a band narrower than the smallest side zooms nothing, and a selection
// band never zooms.
TEST(ZoomCanvasBase, ZoomBandFillsTheWindow) {
    struct Case {
        const char* name;
        Qt::KeyboardModifiers keys;
        QPoint from, to;
        double scale;  // after the release
    };
    const Case cases[] = {
        {"wide band: the height limits", Qt::ShiftModifier | Qt::ControlModifier, {100, 100}, {300, 200}, 2.0},
        {"corners in either order", Qt::ShiftModifier | Qt::ControlModifier, {250, 220}, {150, 70}, 2.0},
        {"too low", Qt::ShiftModifier | Qt::ControlModifier, {100, 100}, {300, 110}, 1.0},
        {"selection band", Qt::ShiftModifier, {100, 100}, {300, 200}, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ViewCanvas c;
        QTest::mousePress(&c, Qt::LeftButton, k.keys, k.from);
        QTest::mouseMove(&c, (k.from + k.to) / 2);
        QTest::mouseMove(&c, k.to);
        const QPointF held = c.ToLogical(QPointF(k.from + k.to) / 2);
        EXPECT_EQ(c.BandRect(), QRectF(QPointF(k.from), QPointF(k.to)).normalized());
        QTest::mouseRelease(&c, Qt::LeftButton, k.keys, k.to);
        EXPECT_EQ(c.Band(), ZoomCanvas::BandKind::None);
        EXPECT_EQ(c.last_band,
                  (k.keys & Qt::ControlModifier) ? ZoomCanvas::BandKind::Zoom : ZoomCanvas::BandKind::Select);
        EXPECT_DOUBLE_EQ(c.scale, k.scale);
        if (k.scale != 1.0) {
            expect_near(c.ToPixel(held), QPointF(c.width() / 2.0, c.height() / 2.0));
            // Zoom Previous puts the view back.
            c.ZoomPrevious();
            EXPECT_NEAR(c.scale, 1.0, 1e-12);
            expect_near(c.offset, QPointF(200, 150));
        }
    }
}

// A press on empty space moves the drawing only after more than the pan threshold of moves;
// then the first step catches up with the way the pointer went since the press.
TEST(ZoomCanvasBase, PanStartsAfterTheMoveThreshold) {
    ViewCanvas c;
    const QPoint press(100, 100);
    QTest::mousePress(&c, Qt::LeftButton, Qt::NoModifier, press);
    EXPECT_TRUE(c.Panning());
    for (int i = 1; i <= jov::fw::kPanStartMoves; ++i) {
        QTest::mouseMove(&c, press + QPoint(i, 2 * i));
        expect_near(c.offset, QPointF(200, 150));
    }
    const QPoint next = press + QPoint(jov::fw::kPanStartMoves + 1, 2 * (jov::fw::kPanStartMoves + 1));
    QTest::mouseMove(&c, next);
    expect_near(c.offset, QPointF(200, 150) + QPointF(next - press));
    QTest::mouseMove(&c, next + QPoint(5, -3));
    expect_near(c.offset, QPointF(200, 150) + QPointF(next - press) + QPointF(5, -3));
    QTest::mouseRelease(&c, Qt::LeftButton, Qt::NoModifier, next + QPoint(5, -3));
    EXPECT_FALSE(c.Panning());

    // A trembling click moves nothing.
    ViewCanvas still;
    QTest::mousePress(&still, Qt::LeftButton, Qt::NoModifier, press);
    for (int i = 1; i <= 3; ++i) QTest::mouseMove(&still, press + QPoint(i % 2, 0));
    QTest::mouseRelease(&still, Qt::LeftButton, Qt::NoModifier, press);
    expect_near(still.offset, QPointF(200, 150));
}

}  // namespace
