// The influence-diagram canvas of a model window: a widget that paints the model through
// draw_diagram and turns mouse and keys into the edits of views/diagram_edit.h: placing a new
// node or text block, drawing arcs (the Add Arc command, or Shift and a press on a node),
// selecting (click, Ctrl+click, rubber band, the arrow keys from node to node), moving,
// bending, deleting, zooming and scrolling (Ctrl and the arrow keys). While it lives it is the model's ModelCanvas: the model measures its text with
// the canvas's fonts and asks it to repaint.
#pragma once

#include <QPointF>

class QMenu;
class QScrollBar;
#include <cstdint>
#include <functional>

#include "framework/zoom_canvas.h"
#include "views/canvas_scroll.h"
#include "views/ui/diagram_paint.h"

namespace jov {

class CDrawDoc;
class ModelViewHost;
struct ModelNode;
struct ModelArc;

// The help topic F1 opens on the diagram: that of the current node, else the current arc, else
// the current text block, else the diagram's own.
const char* diagram_help_topic(const CDrawDoc& doc);

class DiagramCanvas : public fw::ZoomCanvas, public QtModelCanvas {
    Q_OBJECT
public:
    // What the canvas is doing with the mouse.
    enum class Mode { Idle, Placing, ArcStart, ArcDraw, Moving, Band, Bending, Resizing, Panning };

    // `host` edits an arc's influence type on a double-click.
    DiagramCanvas(CDrawDoc& doc, ModelViewHost& host, QWidget* parent = nullptr);
    ~DiagramCanvas() override;

    CDrawDoc& Doc() const { return doc_; }
    // The model is gone: the canvas paints nothing and takes no input any more.
    void Detach();
    Mode CurrentMode() const { return mode_; }
    const CanvasMapping& Mapping() const { return mapping_; }
    // The logical point under a widget pixel, and back.
    QPointF ToLogical(const QPointF& pixel) const { return mapping_.ToLogical(pixel); }
    QPointF ToPixel(double x, double y) const { return mapping_.ToDevice(x, y); }

    // An add command: the outline of a new item of the tool follows the pointer and the next
    // press places it.
    void BeginPlacing(int tool);
    // The Add Arc command: from the one selected node, from the first of several selected
    // nodes to each other one at once, or, with none, waiting for a press on the start node.
    void BeginArc();
    // Bend: the next press bends the current arc through the point.
    void BeginBend();
    // Ends whatever gesture is in progress without changing the model.
    void CancelGesture();
    // "Chan&ge Conditioning...": the influence type of the current arc (the selected arc last
    // touched); an arc from an event that is not discrete, or into a node whose definition fixes
    // its data, gets the warning instead. Offered when the arc does not start at a value node.
    ModelArc* ConditioningArc() const;
    void ChangeConditioning(ModelArc* arc);

    // Zooms by the factor about the logical point (which lands on the origin); Zoom Full fits
    // the drawing in the window. False when refused (a gesture in progress, an empty drawing,
    // a scale outside 1 % to 1000 %).
    bool ZoomBy(double factor, double about_x = 0, double about_y = 0);
    void ZoomFull();
    // The zoom shown, in percent.
    int ZoomPercent() const;
    // Scrolls the drawing by device pixels (the model's coordinates move).
    void ScrollBy(double dx_pixels, double dy_pixels);

    // The view's scroll bars, which then show where the drawing lies and scroll it.
    void SetScrollBars(QScrollBar* horizontal, QScrollBar* vertical);
    // One scroll-bar action; thumb is the bar's new position for ThumbPosition.
    void Scroll(bool vertical, ScrollAction action, double thumb = 0);
    // The bars' settings from the drawing's extent and the window (also stored as each bar's
    // position for the next thumb move).
    void UpdateScrollBars();
    const ScrollBarSetting& BarSetting(bool vertical) const { return vertical ? v_setting_ : h_setting_; }
    // The client area in logical units.
    ScrollClient Client() const;

    // The default influence types of new arcs ("InflTypeDefaults").
    std::uint32_t default_influence = 0;
    // Hover tips on nodes.
    bool tips = false;
    // Called after every edit the canvas made (the window updates its title and ribbon), and
    // with a node the user double-clicked or just placed (the node's definition opens).
    std::function<void()> changed;
    std::function<void(ModelNode*, bool placed)> define_node;
    // Places the strategy table at a logical point (the strategy-table add tool).
    std::function<void(double x, double y)> place_strategy_table;
    // Runs a command the model posted (post_command), once the event being handled is over.
    std::function<void(int command)> run_command;

    // ModelCanvas: repaint requests of the model.
    void invalidate_node(const ModelNode*) override { update(); }
    void draw_arc(const ModelArc*) override { update(); }
    void invalidate_text_block(const TextBlock*) override { update(); }
    void invalidate_diagram_canvas() override { update(); }
    void drawing_undone(const DrawingUndoOutcome&) override;
    void post_command(int command) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

    // fw::ZoomCanvas: the diagram zooms and pans by rewriting the model's coordinates, and the
    // model keeps the zoom history; the wheel zooms about the window's centre, as Zoom In and
    // Zoom Out do.
    ZoomHistory& History() override { return doc_.infl_zoom_history; }
    bool WheelActs() const override { return !detached_; }
    void ZoomAround(double factor, const QPointF&) override { ZoomBy(factor); }
    void ScrollPixels(double dx, double dy) override { ScrollBy(dx, dy); }
    void UndoZoom(const ZoomStep& undo) override { ZoomBy(undo.factor, undo.x, undo.y); }
    bool PanStep(const QPointF& from, const QPointF& to) override;

private:
    void Changed();
    // The collection edge under the pointer (its edges that would follow a resize), or null.
    ModelNode* CollectionEdgeAt(const QPointF& at, int edges[4]) const;
    void FollowResize(const QPointF& at);
    void FinishResize();
    void FinishPan(const QPointF& at);
    // The right button's pop-up: the canvas's commands, for what lies under the pointer.
    QMenu* ContextMenu();
    void PressIdle(QMouseEvent* event, const QPointF& at);
    void FinishArc(ModelNode* target, bool keep_mode);
    CanvasOverlay Overlay() const;
    void UpdateCursor();

    CDrawDoc& doc_;
    ModelViewHost& host_;
    bool detached_ = false;
    ModelCanvas* previous_canvas_;
    CanvasMapping mapping_;
    Mode mode_ = Mode::Idle;
    int tool_ = 0;
    std::uint32_t arc_tool_ = 5;
    ModelNode* arc_from_ = nullptr;
    // While an arc is drawn: a node pressed other than its start. Released without dragging it
    // ends the arc from the start; dragged away, the arc is drawn from it instead.
    ModelNode* arc_pressed_ = nullptr;
    ModelArc* bend_arc_ = nullptr;
    QPointF press_;    // logical point of the press
    QPointF current_;  // logical point of the pointer
    bool dragged_ = false;
    QScrollBar* h_bar_ = nullptr;
    QScrollBar* v_bar_ = nullptr;
    ScrollBarSetting h_setting_, v_setting_;
    // The collection being resized and its edges that follow the pointer (top, bottom, left,
    // right).
    ModelNode* resize_collection_ = nullptr;
    int resize_edges_[4] = {0, 0, 0, 0};
};

}  // namespace jov
