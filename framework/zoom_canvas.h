// What the drawing canvases share about zooming and moving the view: the zoom steps and limits,
// the two-step zoom history that Zoom Previous undoes (kept in core, where the model can hold
// one too), the wheel's rule, the pointer moves after which a press becomes a drag or a pan,
// the band that zooms, and the mapping between logical units and pixels. The canvases hold
// these as parts rather than derive from one base widget, because each already derives from
// QWidget and its document's canvas interface and keeps its zoom where its document does
// (rewritten coordinates or a view scale).
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <algorithm>

#include "core/zoom_history.h"

class QWheelEvent;

namespace jov::fw {

// ---- Zoom steps and limits -------------------------------------------------------------------

// Zoom In and Zoom Out of the influence diagram, the decision tree and the policy tree.
inline constexpr double kZoomInStep = 10.0 / 9.0;
inline constexpr double kZoomOutStep = 0.9;
// Zoom In and Zoom Out of the fault tree.
inline constexpr double kFaultTreeZoomInStep = 1.25;
inline constexpr double kFaultTreeZoomOutStep = 0.8;

// The scales a canvas may take (1 is 100 %).
struct ZoomLimits {
    double min;
    double max;
    bool Allows(double scale) const { return scale >= min && scale <= max; }
    double Clamp(double scale) const { return std::clamp(scale, min, max); }
};
// The influence diagram and the decision tree: 0.009999 to 10 (about 1 % to 1000 %).
inline constexpr ZoomLimits kDrawingZoomLimits{0.009999, 10.0};
// The drawn policy tree, which sizes its widget to the zoomed drawing: 5 % to 800 %.
inline constexpr ZoomLimits kPolicyTreeZoomLimits{0.05, 8.0};
// The fault tree's commands stop at 1000 %; there is no lower limit.
inline constexpr ZoomLimits kFaultTreeZoomLimits{0.0, 10.0};

// ---- Zoom history ----------------------------------------------------------------------------

using jov::ZoomHistory;
using jov::ZoomStep;

// ---- Wheel -----------------------------------------------------------------------------------

// The wheel delta of one notch, and how far one notch (or a Ctrl+arrow) scrolls a model canvas.
inline constexpr int kWheelNotch = 120;
inline constexpr double kWheelStepPixels = 40.0;

// What a wheel turn asks of a canvas: Shift ignores it; with Ctrl it zooms in (turned away
// from the user) or out; otherwise it scrolls by whole notches (positive: up).
struct WheelTurn {
    enum Kind { None, ZoomIn, ZoomOut, Scroll } kind = None;
    int notches = 0;
    bool Zooms() const { return kind == ZoomIn || kind == ZoomOut; }
    // The zoom factor of the turn, given the canvas's steps.
    double Factor(double in, double out) const { return kind == ZoomIn ? in : out; }
};
WheelTurn read_wheel(const QWheelEvent& event);

// ---- Press, drag and pan ---------------------------------------------------------------------

// A press on an item becomes a drag once the pointer has moved more than this many times; a
// dragged tree item released after this many moves or fewer is not put down.
inline constexpr int kDragStartMoves = 2;
inline constexpr int kDropMoves = 3;
// A press on empty space pans the view once the pointer has moved more than this many times
// (a trembling click moves nothing).
inline constexpr int kPanStartMoves = 9;
// A press on an item of the diagram or the fault tree starts moving it once the pointer has
// gone this many pixels from the press.
inline constexpr double kDragStartPixels = 3.0;

// The pointer since a button went down: where, and how many moves it made.
class PressTracker {
public:
    void Press(const QPointF& at) {
        press_ = last_ = at;
        moves_ = 0;
    }
    // Counts one move and returns the pointer's way since the previous one.
    QPointF Move(const QPointF& at) {
        const QPointF step = at - last_;
        last_ = at;
        ++moves_;
        return step;
    }
    int Moves() const { return moves_; }
    const QPointF& PressPoint() const { return press_; }
    // The pointer has gone more than `moves` moves since the press.
    bool Beyond(int moves) const { return moves_ > moves; }
    // The pointer lies at least `pixels` from the press (straight line, or along the axes).
    bool Away(const QPointF& at, double pixels, bool manhattan = false) const;

private:
    QPointF press_, last_;
    int moves_ = 0;
};

// ---- Zoom band -------------------------------------------------------------------------------

// The smallest side of a zoom band on the model canvases, in logical units (2 mm).
inline constexpr double kMinZoomBand = 20.0;

// The factor that makes the band (logical units, either corner order) fill the window (logical
// units at the current scale), or 0 when the band is narrower or lower than `min_side`.
double band_zoom_factor(const QRectF& band, const QSizeF& window, const QSizeF& min_side);

// ---- Logical units and pixels ----------------------------------------------------------------

// The model canvases draw in logical units of a tenth of a millimetre, y growing upwards, on a
// device of `pixels_per_inch` whose pixel (origin_x, origin_y) is the logical origin. Zooming
// such a view is a change of pixels_per_inch.
struct ViewMapping {
    double pixels_per_inch = 96.0;
    double origin_x = 0, origin_y = 0;

    // The logical origin at the centre of a device of this size (integer halves).
    static ViewMapping Centred(int width, int height, double pixels_per_inch = 96.0);
    // Pixels per logical unit.
    double Scale() const { return pixels_per_inch / 254.0; }
    QPointF ToDevice(double x, double y) const { return {origin_x + x * Scale(), origin_y - y * Scale()}; }
    QPointF ToLogical(const QPointF& p) const { return {(p.x() - origin_x) / Scale(), (origin_y - p.y()) / Scale()}; }
    double ToDevice(double length) const { return length * Scale(); }
    // The device rectangle of the logical box with corners (left, bottom) and (right, top).
    QRectF ToDevice(double left, double bottom, double right, double top) const {
        return QRectF(ToDevice(left, bottom), ToDevice(right, top)).normalized();
    }
};

}  // namespace jov::fw
