// The tree drawing on a QPainter: the pens, brushes and fonts of the tree picked by number and
// mapped from the canvas's logical units to the device through CanvasMapping. The tree
// canvas, printing, the clipboard pictures, the policy-tree views and the screenshots draw
// through it.
#pragma once

#include <QPainter>

#include "views/tree_paint.h"
#include "views/ui/diagram_paint.h"

namespace jov {

class QtTreePainter : public TreePainter {
public:
    QtTreePainter(QPainter& painter, const CanvasMapping& mapping, const CDrawDoc& doc, bool monochrome = false);

    void SetPen(int pen) override;
    void SetBrush(int brush, bool highlighted) override;
    void Polyline(const std::vector<TreePoint>& points) override;
    void Polygon(const std::vector<TreePoint>& points) override;
    void Rectangle(const Rect& r) override;
    void Ellipse(const Rect& r) override;
    void HalfEllipse(const Rect& r) override;
    void Text(const Rect& area, const std::string& text, bool right_aligned, bool marked) override;
    void TextBlock(const jov::TextBlock& block, bool selected) override;

private:
    QPolygonF Device(const std::vector<TreePoint>& points) const;

    QPainter& p_;
    const CanvasMapping& m_;
    QFont font_;
    QFont marked_font_;
    double px_;  // one screen pixel on the device
    bool monochrome_;
};

// Paints the tree of the model on the painter: the whole drawing (printing and pictures) or
// the part in the paint rectangle (screen). True when nodes moved to make room for labels.
bool paint_model_tree(QPainter& painter, CDrawDoc& doc, const CanvasMapping& mapping, const QRectF& device_rect,
                      const QRectF& paint_rect, bool screen, bool monochrome = false);

}  // namespace jov
