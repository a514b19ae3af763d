// The drawn policy tree: lays out the visible entries of a policy tree document (one column per
// level, one row per shown endpoint, a node centred on its children) and paints them at the
// zoom, with the texts the display options leave shown. Decision nodes are squares, chance
// nodes circles and endpoints triangles; optimal alternatives are drawn bold, the others grey;
// a node that has more below it than is shown carries a "+" box. A click picks a node; the
// right button picks it and opens the policy tree's context menu.
#pragma once

#include <QRectF>
#include <vector>

#include "framework/zoom_canvas.h"

class QMenu;

namespace jov {

class CPolicyTreeDoc;

class PolicyTreeCanvas : public fw::ZoomCanvas {
    Q_OBJECT
public:
    explicit PolicyTreeCanvas(CPolicyTreeDoc& doc, QWidget* parent = nullptr);

    // Lays the tree out again (after an expansion, a collapse or an option change) and resizes.
    // False when memory ran out for the layout: the drawing is then empty.
    bool Relayout();
    double Zoom() const { return zoom_; }
    void SetZoom(double zoom);
    // The zoom commands: the zoom becomes `zoom` (within the limits) as one step that Zoom
    // Previous undoes.
    void ZoomTo(double zoom);
    // The zoom at which the whole tree fits `size`.
    double FitZoom(const QSize& size) const;

    struct Placed {
        int entry;
        QPointF centre;  // unzoomed
    };
    const std::vector<Placed>& Layout() const { return placed_; }
    // The unzoomed extent of the drawing.
    QRectF Extent() const { return extent_; }
    // The entry whose node or branch label lies under the point (widget coordinates), or -1.
    int EntryAt(const QPoint& point) const;
    // The widget point of an entry's node, when it is shown.
    bool NodePoint(int entry, QPoint& point) const;

    QSize sizeHint() const override;
    // The context menu, its items enabled as their commands are now.
    QMenu* ContextMenu();

Q_SIGNALS:
    void NodePicked(int entry);
    void NodeActivated(int entry);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A tooltip over a node or its branch tells about the entry.
    bool event(QEvent* event) override;
    // The scroll area around the drawing takes the wheel: it scrolls, and zooms nothing.
    void wheelEvent(QWheelEvent* event) override { QWidget::wheelEvent(event); }
    // fw::ZoomCanvas: the zoom is a view scale about the drawing's origin.
    void UndoZoom(const ZoomStep& undo) override { ZoomTo(zoom_ * undo.factor); }

private:
    void PlaceNodes();
    double NodeRadius() const;
    double LineHeight() const;

    CPolicyTreeDoc& doc_;
    std::vector<Placed> placed_;
    std::vector<int> placed_of_entry_;  // index into placed_ by entry, -1 when not shown
    QRectF extent_;
    double zoom_ = 1.0;
};

}  // namespace jov
