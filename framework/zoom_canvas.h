// What the drawing canvases share about zooming and moving the view: the zoom steps and limits,
// the two-step zoom history that Zoom Previous undoes (kept in core, where the model can hold
// one too), the wheel's rule, the pointer moves after which a press becomes a drag or a pan,
// the band that zooms, the mapping between logical units and pixels, and ZoomCanvas, the widget
// the drawing canvases derive from, which runs the wheel, the pan, the band and Zoom Previous
// and leaves to each canvas where its zoom is kept (its document's rewritten coordinates or a
// view scale) and what its items are.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <algorithm>

#include "core/zoom_history.h"

class QPainter;
class QWheelEvent;

namespace jov::fw {

// ---- Zoom steps and limits -------------------------------------------------------------------

// Zoom In and Zoom Out of the influence diagram, the decision tree and the policy tree.
inline constexpr double kZoomInStep = 10.0 / 9.0;
inline constexpr double kZoomOutStep = 0.9;
// Zoom In and Zoom Out of the fault tree step by a quarter, not a tenth: the zoom its window
// shows and its files keep (125 %, 156 %, 80 %, ...) follows these steps, so they stay its own.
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
// The fault tree's hand moves the drawing from the first move: its presses on empty space clear
// the selection only when the pointer did not move at all.
inline constexpr int kFaultTreePanStartMoves = 0;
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

// ---- The canvas base -------------------------------------------------------------------------

// A drawing canvas that zooms and moves its view. It reads the wheel (Ctrl zooms by the
// canvas's steps about the pointer, a plain turn scrolls), follows a pan (a press on empty space
// that moves the drawing once the pointer has gone past the pan threshold, the first step
// catching up with the moves before), follows a band (drawn dotted; a zoom band zooms to what
// it holds on release) and undoes zoom steps from the history (Zoom Previous). A derived canvas
// starts the pan and the band from its own presses, since only it knows what lies under the
// pointer, and says through the virtual functions below where its zoom lives and how its
// drawing moves.
class ZoomCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ZoomCanvas(QWidget* parent = nullptr) : QWidget(parent) {}

    // Undoes the last zoom step, or with two_steps the last two (nothing before the first).
    void ZoomPrevious(bool two_steps = false);
    // Whether Zoom Previous has a step to undo.
    bool CanZoomPrevious() { return History().Undo(false).factor > 0; }
    // The history Zoom Previous undoes: the canvas's own unless its document keeps one.
    virtual ZoomHistory& History() { return history_; }

    // The band being drawn.
    enum class BandKind { None, Select, Zoom };
    BandKind Band() const { return band_; }
    // The band's corners and its rectangle, in pixels.
    const QPointF& BandStart() const { return band_from_; }
    const QPointF& BandEnd() const { return band_to_; }
    QRectF BandRect() const { return QRectF(band_from_, band_to_).normalized(); }
    bool Panning() const { return panning_; }

protected:
    // ---- What each canvas supplies (by default nothing happens) -------------------------------
    // Whether the wheel acts now (a detached or busy canvas ignores it).
    virtual bool WheelActs() const { return true; }
    // The zoom In and Out steps a Ctrl+wheel turn takes.
    virtual double ZoomInStep() const { return kZoomInStep; }
    virtual double ZoomOutStep() const { return kZoomOutStep; }
    // Zooms by the factor about the widget pixel (a Ctrl+wheel turn at the pointer).
    virtual void ZoomAround(double factor, const QPointF& pixel);
    // A plain wheel turn of whole notches (positive: away from the user); by default the drawing
    // moves down by kWheelStepPixels a notch.
    virtual void WheelScroll(int notches) { ScrollPixels(0, notches * kWheelStepPixels); }
    // Moves the drawing by device pixels.
    virtual void ScrollPixels(double dx, double dy);
    // Applies the zoom that undoes history steps: by undo.factor about (undo.x, undo.y) in the
    // units of the history.
    virtual void UndoZoom(const ZoomStep& undo);
    // One step of a pan: the point in hand goes from one widget pixel to the other. False when
    // the drawing did not move (the step is then taken again from the same point).
    virtual bool PanStep(const QPointF& from, const QPointF& to);
    // A zoom band was let go: zoom so that the band (widget pixels, either corner order) fills
    // the window.
    virtual void ZoomToBand(const QPointF& from, const QPointF& to);

    // ---- The wheel ---------------------------------------------------------------------------
    void wheelEvent(QWheelEvent* event) override;

    // ---- The pan -------------------------------------------------------------------------------
    // A press on empty space takes the drawing in hand; it moves once the pointer has made more
    // than `start_moves` moves.
    void BeginPan(const QPointF& pixel, int start_moves = kPanStartMoves);
    // The pointer moved: the drawing follows once the threshold is passed. True when it moved.
    bool FollowPan(const QPointF& pixel);
    // Ends the pan; true when the drawing moved while it lasted.
    bool EndPan();
    // Whether the drawing moved since the press, and the pointer's moves since it.
    bool Panned() const { return panned_; }
    const PressTracker& PanTracker() const { return pan_; }

    // ---- The band ------------------------------------------------------------------------------
    void BeginBand(BandKind kind, const QPointF& pixel);
    void FollowBand(const QPointF& pixel);
    // Ends the band at the pixel; a zoom band zooms through ZoomToBand. Returns what it was.
    BandKind FinishBand(const QPointF& pixel);
    void DropBand() { band_ = BandKind::None; }
    // Draws the band, dotted, when one is being drawn.
    void PaintBand(QPainter& painter) const;

private:
    ZoomHistory history_{0.0};
    PressTracker pan_;
    bool panning_ = false;
    bool panned_ = false;
    int pan_start_moves_ = kPanStartMoves;
    QPointF pan_last_;  // the pixel of the point in hand
    BandKind band_ = BandKind::None;
    QPointF band_from_, band_to_;
};

}  // namespace jov::fw
