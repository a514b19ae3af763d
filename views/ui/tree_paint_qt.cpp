/*
 * Draws the model tree on a QPainter. paint_model_tree converts the device rectangles to logical
 * units, fills the paint options and hands a QtTreePainter to draw_tree. The painter maps logical
 * points and rectangles to the device through the shared CanvasMapping before drawing. SetPen and
 * SetBrush leave their choice on the QPainter for the shapes that follow, so they have to come
 * before those shapes, while Text and TextBlock restore whatever pen, brush and font they found.
 */
#include "views/ui/tree_paint_qt.h"

#include <QPainterPath>
#include <QTextOption>
#include <algorithm>

namespace jov {

namespace {

// Node kinds and the extra brush numbers share one switch, so their values must stay distinct; a
// number not listed here gets white.
QColor kind_colour(int brush) {
    switch (brush) {
    case kDecisionNode: return {176, 222, 150};
    case kChanceNode: return {255, 238, 150};
    case kControlledNode: return {205, 205, 240};
    case kTreeEndpoint: return {168, 204, 240};
    case kTreeBrushContinuous: return {255, 214, 153};
    case kTreeBrushModelHighlight: return {255, 170, 255};
    case kTreeBrushLightGrey: return {238, 238, 238};
    default: return Qt::white;
    }
}

QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

// The painter and the mapping are kept by reference and must outlive this object; the document is
// read only here, for its base font. At 192 pixels per inch px_ is 2, at 96 it is 1.
QtTreePainter::QtTreePainter(QPainter& painter, const CanvasMapping& mapping, const CDrawDoc& doc, bool monochrome)
    : p_(painter), m_(mapping), px_(mapping.pixels_per_inch / 96.0), monochrome_(monochrome) {
    font_ = diagram_font(doc.tree_base_font, mapping);
    marked_font_ = font_;
    marked_font_.setUnderline(true);
}

void QtTreePainter::SetPen(int pen) {
    // Lines never get thinner than one unit: at 48 pixels per inch px_ is 0.5 but w stays 1, and
    // the thick pens are 3.
    const double w = std::max(1.0, px_);
    QPen q(Qt::black, w);
    switch (pen) {
    case kTreePenMagenta: q.setColor(monochrome_ ? Qt::black : QColor(255, 0, 255)); break;
    case kTreePenThick: q.setWidthF(3 * w); break;
    case kTreePenDashed: q.setStyle(Qt::DashLine); break;
    case kTreePenMagentaDashed:
        q.setColor(monochrome_ ? Qt::black : QColor(255, 0, 255));
        q.setStyle(Qt::DashLine);
        break;
    case kTreePenThickBlue:
        q.setColor(QColor(0, 0, 192));
        q.setWidthF(3 * w);
        break;
    case kTreePenWhite: q.setColor(Qt::white); break;
    case kTreePenHairline:
        q.setColor(QColor(215, 215, 215));
        // In Qt a pen of width 0 is cosmetic: one device pixel wide at whatever scale.
        q.setWidthF(0);
        break;
    case kTreePenBand: q.setStyle(Qt::DashLine); break;
    default: break;
    }
    p_.setPen(q);
}

void QtTreePainter::SetBrush(int brush, bool highlighted) {
    if (brush == kTreeBrushNone) {
        p_.setBrush(Qt::NoBrush);
        return;
    }
    QColor c = monochrome_ ? QColor(Qt::white) : kind_colour(brush);
    if (highlighted && !monochrome_) c = c.darker(118);
    p_.setBrush(c);
}

QPolygonF QtTreePainter::Device(const std::vector<TreePoint>& points) const {
    QPolygonF out;
    out.reserve(static_cast<int>(points.size()));
    for (const TreePoint& t : points) out << m_.ToDevice(t.x, t.y);
    return out;
}

void QtTreePainter::Polyline(const std::vector<TreePoint>& points) { p_.drawPolyline(Device(points)); }

void QtTreePainter::Polygon(const std::vector<TreePoint>& points) { p_.drawPolygon(Device(points)); }

void QtTreePainter::Rectangle(const Rect& r) { p_.drawRect(m_.ToDevice(r)); }

void QtTreePainter::Ellipse(const Rect& r) { p_.drawEllipse(m_.ToDevice(r)); }

// Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so this
// runs from the bottom through the right side to the top. drawArc leaves the inside unfilled.
void QtTreePainter::HalfEllipse(const Rect& r) { p_.drawArc(m_.ToDevice(r), -90 * 16, 180 * 16); }

void QtTreePainter::Text(const Rect& area, const std::string& text, bool right_aligned, bool marked) {
    const QRectF r = m_.ToDevice(area);
    p_.save();
    p_.setFont(marked ? marked_font_ : font_);
    p_.setPen(marked && !monochrome_ ? QColor(0, 0, 192) : QColor(Qt::black));
    // Measured after setFont, so the ellipsis fits the font really used. A negative width is taken
    // as 0.
    const QString shown = QFontMetricsF(p_.font()).elidedText(qtext(text), Qt::ElideRight, std::max(0.0, r.width()));
    p_.drawText(r, (right_aligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::TextDontClip, shown);
    p_.restore();
}

void QtTreePainter::TextBlock(const jov::TextBlock& b, bool selected) {
    const QRectF r = m_.ToDevice(b.box);
    p_.save();
    p_.setBrush(selected ? QBrush(QColor(200, 220, 255)) : QBrush(Qt::NoBrush));
    p_.setPen((b.flags & kBlockBorder) ? QPen(Qt::black, px_) : QPen(Qt::NoPen));
    if (selected || (b.flags & kBlockBorder)) p_.drawRect(r);
    QFont f = b.font.height != 0 ? diagram_font(b.font, m_) : font_;
    p_.setFont(f);
    // The border pen may be NoPen, with which Qt would draw no text.
    p_.setPen(Qt::black);
    p_.drawText(r, Qt::AlignCenter | Qt::TextDontClip, qtext(b.text ? std::string(b.text) : std::string()));
    p_.restore();
}

bool paint_model_tree(QPainter& painter, CDrawDoc& doc, const CanvasMapping& mapping, const QRectF& device_rect,
                      const QRectF& paint_rect, bool screen, bool monochrome) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    auto logical = [&mapping](const QRectF& r) {
        const QPointF a = mapping.ToLogical(r.topLeft()), b = mapping.ToLogical(r.bottomRight());
        // The corners' y values change places because the logical y axis runs opposite to the
        // device's: corners mapped to (10.7, 50.2) and (90.9, 5.5) give {10, 5, 90, 50}, fractions
        // dropped.
        return Rect{static_cast<std::int32_t>(a.x()), static_cast<std::int32_t>(b.y()), static_cast<std::int32_t>(b.x()),
                    static_cast<std::int32_t>(a.y())};
    };
    TreePaintOptions options;
    options.printing = !screen;
    options.monochrome = monochrome;
    // Clipping needs both the screen and a non-empty paint rectangle; an empty one means the whole
    // device rectangle is painted.
    options.clip = screen && !paint_rect.isEmpty();
    options.paint_rect = logical(paint_rect.isEmpty() ? device_rect : paint_rect);
    options.visible = logical(device_rect);
    QtTreePainter p(painter, mapping, doc, monochrome);
    const bool moved = draw_tree(p, doc, options);
    painter.restore();
    return moved;
}

}  // namespace jov
