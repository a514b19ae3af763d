/*
 * Paints an influence diagram through a QPainter and measures its text. draw_diagram works from
 * back to front: grid or sample picture, arcs, nodes, text blocks, then the overlay, each turned
 * from logical units into device pixels by the CanvasMapping it is given. Text is measured by
 * QtModelCanvas with unscaled 96-per-inch fonts, while painting uses diagram_font, which scales
 * the same fonts to the target device, so a layout made once fits screen, paper and pictures
 * alike. Painting also writes to the model: missing arc paths and text block sizes are filled in,
 * and drawn items get a time stamp.
 */
#include "views/ui/diagram_paint.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

#include "charts/appearance/appearance.h"
#include "core/util.h"
#include "framework/fonts.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

// Text is measured at the screen's 96 pixels per inch; a logical unit is 0.1 mm.
constexpr double kMeasurePixelsPerInch = 96.0;
// An inch is 254 units of 0.1 mm, so one pixel is 254 / 96, about 2.646 units; a text 48 pixels
// wide measures 127 units.
constexpr double kLogicalPerPixel = 254.0 / kMeasurePixelsPerInch;

// The length goes along with the pointer because a string_view need not end in a NUL.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The colour is packed as alpha, red, green, blue from the top byte down: 0xFF2080C0 gives red 32,
// green 128, blue 192 and alpha 255.
QColor qcolour(ChartColour c) {
    return QColor(static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF),
                  static_cast<int>(c >> 24));
}

// The appearance's node kind of a node: 0 decision, 1 discrete chance, 8 continuous chance,
// 2 controlled, 3 value.
int appearance_kind(const ModelNode* n) {
    // The continuous flag is looked at for chance nodes alone; on another kind it has no effect on
    // the result.
    if (n->kind == kChanceNode) return (n->flags & kNodeContinuous) ? 8 : 1;
    if (n->kind == kDecisionNode) return 0;
    if (n->kind == kControlledNode) return 2;
    return 3;
}

// The order of the tests decides: a collection is grey and a fault-tree event pink whatever the
// appearance says, and only the other nodes ask it for a brush. darker(135) divides the brightness
// by 1.35, so the grey 235 of a selected collection becomes about 174.
QColor node_fill(const ModelNode* n, bool selected) {
    if (n->flags & kNodeCollection) return selected ? QColor(235, 235, 235).darker(135) : QColor(235, 235, 235);
    if (n->role_flags & kRoleFaultTreeEvent) return selected ? QColor(255, 190, 190).darker(135) : QColor(255, 190, 190);
    const std::optional<DiagramBrush> brush =
        workspace_appearance().DiagramIDDT.GetNodeBrush(appearance_kind(n), selected ? 1 : 0);
    // An appearance without a brush for this kind and state gives white, as a missing pen gives
    // black in node_outline.
    return brush ? qcolour(brush->colour) : QColor(Qt::white);
}

// The outline of a node, selected or not.
QColor node_outline(const ModelNode* n, bool selected) {
    const std::optional<DiagramPen> pen = workspace_appearance().DiagramIDDT.GetOutlinePen(appearance_kind(n), selected ? 1 : 0);
    return pen ? qcolour(pen->colour) : QColor(Qt::black);
}

// Colours tell the kinds of influence apart only while bit 0x800 of doc_flags is set; otherwise
// each head is the same dark grey. The mask kArcKindBits is also a case label: it matches an arc
// that has every kind bit set.
QColor arrow_fill(const ModelArc* a, const CDrawDoc& doc) {
    if (!(doc.doc_flags & 0x800)) return QColor(60, 60, 60);
    switch (a->flags & kArcKindBits) {
    case kArcValues: return QColor(40, 90, 200);
    case kArcProbabilities: return QColor(200, 120, 20);
    case kArcKindBits: return QColor(150, 40, 160);
    default: return QColor(60, 60, 60);
    }
}

// Adds the outline to the path that the caller then fills and strokes in one go. The collection
// test comes first, so a collection is a plain rectangle whatever its kind.
void node_shape(QPainterPath& path, const QRectF& r, const ModelNode* n) {
    if (n->flags & kNodeCollection) {
        path.addRect(r);
    } else if (n->kind == kChanceNode) {
        path.addEllipse(r);
    } else if (n->kind == kValueNode && (n->role_flags & kRoleFaultTreeEvent)) {
        // The hexagon's slanted ends reach a quarter of the height inwards: with a height of 40
        // the upper and lower edges start 10 pixels in from the left and right points.
        const double q = r.height() / 4;
        const double cy = r.center().y();
        path.moveTo(r.left(), cy);
        path.lineTo(r.left() + q, r.top());
        path.lineTo(r.right() - q, r.top());
        path.lineTo(r.right(), cy);
        path.lineTo(r.right() - q, r.bottom());
        path.lineTo(r.left() + q, r.bottom());
        path.closeSubpath();
    } else if (n->kind == kValueNode) {
        path.addRoundedRect(r, r.width() / 5, r.height() / 5);
    } else {
        path.addRect(r);
    }
}

// The overlay has only a shape code, not a node, so this parallels node_shape by number. Code 4
// leaves the path empty and so draws nothing; codes without a case, such as 9 for a collection or
// 5 for a text block, become rectangles.
void outline_shape(QPainterPath& path, const QRectF& r, int shape) {
    switch (shape) {
    case kChanceNode:
    case 8: path.addEllipse(r); break;
    case kValueNode: path.addRoundedRect(r, r.width() / 5, r.height() / 5); break;
    case 4: break;
    default: path.addRect(r); break;
    }
}

// An empty paint rectangle stands for everything. The 3 pixels around the item allow for its pen,
// and they give a perfectly horizontal or vertical arc, whose bounds have no height or width, an
// area that can intersect.
bool meets(const QRectF& paint, const QRectF& r) { return paint.isEmpty() || paint.intersects(r.adjusted(-3, -3, 3, 3)); }

// The sample diagram an empty model shows: a decision and a chance node influencing a value.
void draw_empty_picture(QPainter& p, const CanvasMapping& m, std::int32_t ch) {
    p.save();
    p.setPen(QPen(QColor(190, 190, 190), 1.5));
    p.setBrush(Qt::NoBrush);
    // All positions are multiples of the character height, so the picture grows with the font.
    // With a height of 40 the decision spans x from -360 to -200 and y from 20 to 140; as y runs
    // upwards, it stands above the chance node.
    const double u = ch;
    const QRectF dec = m.ToDevice(Rect{round_to_int(-9 * u), round_to_int(0.5 * u), round_to_int(-5 * u),
                                       round_to_int(3.5 * u)});
    const QRectF cha = m.ToDevice(Rect{round_to_int(-9 * u), round_to_int(-3.5 * u), round_to_int(-5 * u),
                                       round_to_int(-0.5 * u)});
    const QRectF val = m.ToDevice(Rect{round_to_int(3 * u), round_to_int(-1.5 * u), round_to_int(7 * u),
                                       round_to_int(1.5 * u)});
    p.drawRect(dec);
    p.drawEllipse(cha);
    p.drawRoundedRect(val, val.width() / 5, val.height() / 5);
    p.drawLine(QPointF(dec.right(), dec.center().y()), QPointF(val.left(), val.center().y()));
    p.drawLine(QPointF(cha.right(), cha.center().y()), QPointF(val.left(), val.center().y()));
    p.restore();
}

// The square at a collection's upper left: a minus, crossed into a plus while collapsed. k is
// half the node font's average character width, the square's side 4k.
void draw_collection_glyph(QPainter& p, const CanvasMapping& m, const CDrawDoc& doc, const ModelNode* n,
                           const Rect& box, double px) {
    // Integer division: a character width of 15 gives k = 7 and a square of side 28. A width below
    // 2 gives 0, and the glyph is left out.
    const std::int32_t k = doc.char_width / 2;
    const std::int32_t g = 4 * k;
    if (g <= 0) return;
    // In a logical Rect the bottom member holds the larger y, which is the upper edge on the
    // device, so the square hangs k below box.bottom.
    const QRectF square = m.ToDevice(Rect{box.left + k, box.bottom - k - g, box.left + k + g, box.bottom - k});
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(127, 127, 127), px));
    p.drawRect(square);
    p.setPen(QPen(Qt::black, px));
    const QPointF c = square.center();
    p.drawLine(QPointF(square.left() + square.width() / 4, c.y()), QPointF(square.left() + square.width() * 3 / 4, c.y()));
    if (n->flags & kNodeCollapsed)
        p.drawLine(QPointF(c.x(), square.top() + square.height() / 4), QPointF(c.x(), square.top() + square.height() * 3 / 4));
}

}  // namespace

QFont diagram_font(const LogFont& font, const CanvasMapping& mapping) {
    QFont f = fw::make_font(font);
    // pixelSize is -1 for a font whose size was set in points; 13 pixels stand in for it.
    const int px = f.pixelSize() > 0 ? f.pixelSize() : 13;
    // A 13 pixel font on a 600 per inch printer becomes 13 * 600 / 96 = 81.25, rounded to 81
    // pixels.
    const double scaled = px * mapping.pixels_per_inch / kMeasurePixelsPerInch;
    // Qt accepts only sizes above zero, so a very small scale ends at 1 pixel.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(scaled))));
    return f;
}

// Uses the font at its unscaled size, not diagram_font, so that widths in logical units do not
// depend on the device the diagram is later drawn on.
std::int32_t QtModelCanvas::text_width(std::string_view text, const LogFont& font) const {
    const QFontMetricsF m(fw::make_font(font));
    return round_to_int(m.horizontalAdvance(qtext(text)) * kLogicalPerPixel);
}

std::int32_t QtModelCanvas::line_height(const LogFont& font) const {
    const QFontMetricsF m(fw::make_font(font));
    // This is ascent plus descent without the leading between lines: 16 pixels give 42 units.
    return round_to_int(m.height() * kLogicalPerPixel);
}

std::int32_t QtModelCanvas::average_char_width(const LogFont& font) const {
    const QFontMetricsF m(fw::make_font(font));
    return round_to_int(m.averageCharWidth() * kLogicalPerPixel);
}

std::int32_t QtModelCanvas::max_char_width(const LogFont& font) const {
    const QFontMetricsF m(fw::make_font(font));
    return round_to_int(m.maxWidth() * kLogicalPerPixel);
}

void draw_diagram(QPainter& p, CDrawDoc& doc, const CanvasMapping& m, const DiagramPaintOptions& options,
                  const CanvasOverlay* overlay) {
    // Paired with the restore at the end, so the caller gets its pen, brush, font and render hints
    // back unchanged.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const DiagramMetrics metrics = diagram_metrics(doc);
    // One time is taken for the whole pass, so all items drawn together have the same stamp.
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    const bool selection_colours = !options.plain && !options.monochrome;
    // Printing passes an empty rectangle to meets, which then lets every item through.
    const QRectF paint = options.printing ? QRectF() : options.paint_rect;
    // Pen widths are given in screen pixels and grow with the device's resolution.
    const double px = m.pixels_per_inch / 96.0;

    // Grid and the empty-model picture, on screen only.
    if (!options.printing && !options.plain) {
        const QRectF window = p.window();
        if (doc.infl_vis_flags & 0x1) {
            // A grid size of 0 or less counts as 1. With a size of 2 and a character height of 40
            // the lines are 80 units apart.
            const double s = std::max(1, doc.infl_grid_size) * metrics.char_height;
            // The logical origin is at the window's centre, so the distance to one corner tells
            // how many lines are needed on both sides: 1000 units at a spacing of 80 give 12.5,
            // rounded up to 13.
            const QPointF far = m.ToLogical(window.bottomRight());
            const int nx = static_cast<int>(std::ceil(std::fabs(far.x()) / s));
            const int ny = static_cast<int>(std::ceil(std::fabs(far.y()) / s));
            p.save();
            p.setRenderHint(QPainter::Antialiasing, false);
            // A pen of width 0 is cosmetic in Qt: it stays one pixel wide under any
            // transformation.
            p.setPen(QPen(QColor(215, 215, 215), 0));
            for (int i = -nx; i <= nx + 1; ++i)
                p.drawLine(m.ToDevice(i * s, -ny * s), m.ToDevice(i * s, ny * s));
            for (int j = -ny; j <= ny + 1; ++j)
                p.drawLine(m.ToDevice(-nx * s, j * s), m.ToDevice(nx * s, j * s));
            p.restore();
        }
        if (doc.IsEmpty(true, false)) draw_empty_picture(p, m, metrics.char_height);
    }

    measure_diagram_nodes(doc);

    // Arcs under the nodes.
    for (ModelArc* a = doc.arc_first; a; a = a->next) {
        if (!arc_visible(a)) continue;
        // Paths are computed on demand: an arc whose path was invalidated gets a new one here,
        // before its points and its head are read.
        if (!(a->flags & kArcPathValid)) compute_arc_path(doc, a);
        const auto pts = arc_points(a);
        // Fewer than two points make no line; the arc is skipped without a head or a stamp.
        if (pts.size() < 2) continue;
        const bool selected = selection_colours && (a->marks & kMarkSelected);
        QPolygonF line;
        for (const auto& [x, y] : pts) line << m.ToDevice(x, y);
        if (!meets(paint, line.boundingRect())) continue;
        // Widths are multiplied by px: 1.2 on a 96 per inch screen is 1.2 pixels, on a 600 per
        // inch printer 7.5.
        p.setPen(QPen(selected ? QColor(200, 0, 200) : Qt::black, (selected ? 2.0 : 1.2) * px));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line);
        QPolygonF head;
        head << m.ToDevice(a->head_left[0], a->head_left[1]) << m.ToDevice(a->head_tip[0], a->head_tip[1])
             << m.ToDevice(a->head_right[0], a->head_right[1]);
        p.setPen(QPen(Qt::black, px));
        QColor fill = options.monochrome ? QColor(Qt::black) : arrow_fill(a, doc);
        if (selected) fill = QColor(200, 0, 200);
        p.setBrush(fill);
        p.drawPolygon(head);
        // Only arcs that were really painted get the stamp; those hidden or outside the paint
        // rectangle keep their old one.
        a->drawn_at = now;
    }

    // Nodes: value, controlled, chance, decision, so decisions lie on top.
    const QFont font = diagram_font(metrics.node_font, m);
    p.setFont(font);
    for (int k : {kValueNode, kControlledNode, kChanceNode, kDecisionNode}) {
        for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
            if (!node_visible(n)) continue;
            const Rect box = doc.ComputeNodeRect(n, false, false);
            const QRectF r = m.ToDevice(box);
            if (!meets(paint, r)) continue;
            const bool selected = (n->marks & kMarkSelected) != 0;
            QPainterPath path;
            node_shape(path, r, n);
            const bool collection = (n->flags & kNodeCollection) != 0;
            // An open collection has no fill, so that the arcs and nodes painted before it show
            // through; a collapsed one is filled like any other node.
            if (collection && !(n->flags & kNodeCollapsed))
                p.setBrush(Qt::NoBrush);
            else
                p.setBrush(options.monochrome ? QColor(Qt::white) : node_fill(n, selected && selection_colours));
            p.setPen(QPen(node_outline(n, selected && selection_colours),
                          (selected && selection_colours ? 2.0 : 1.0) * px));
            p.drawPath(path);
            const NodeLabel label = layout_node_label(doc, n, false);
            if (!label.lines.empty()) {
                p.setPen(Qt::black);
                const double lh = m.ToDevice(static_cast<double>(label.line_height));
                const double total = lh * static_cast<double>(label.lines.size());
                // A collection's label starts at its upper edge. Elsewhere the block is centred:
                // with the centre at y = 200 and three lines of 16 pixels the text starts at 176,
                // and a positive shift_y moves it further up.
                double top = collection ? r.top() : r.center().y() - total / 2 - m.ToDevice(label.shift_y);
                for (const std::string& line : label.lines) {
                    // The rectangle is three times the node's width with the same centre, so a
                    // line wider than the node is still centred on it and not cut off at its
                    // sides.
                    const QRectF lr(r.left() - r.width(), top, r.width() * 3, lh);
                    p.drawText(lr, Qt::AlignHCenter | Qt::AlignVCenter, qtext(line));
                    top += lh;
                }
                if (collection) draw_collection_glyph(p, m, doc, n, box, px);
            }
            n->drawn_at = now;
        }
    }

    // Text blocks of the diagram.
    for (TextBlock* b = doc.block_first; b; b = b->next) {
        // Blocks of the decision tree and blocks attached to something are not part of this pass.
        if (b->flags & (kBlockOnTree | kBlockAttached)) continue;
        // A box without width has not been measured yet; it needs its size before meets can judge
        // it.
        if (b->box.right == b->box.left) measure_text_block(doc.Canvas(), *b);
        const QRectF r = m.ToDevice(b->box);
        if (!meets(paint, r)) continue;
        const bool selected = selection_colours && (b->state & kMarkSelected);
        p.setBrush(selected ? QBrush(QColor(200, 220, 255)) : QBrush(Qt::NoBrush));
        p.setPen((b->flags & kBlockBorder) ? QPen(Qt::black, px) : QPen(Qt::NoPen));
        if (selected || (b->flags & kBlockBorder)) p.drawRect(r);
        // A font height of 0 means the block has no font of its own, so it takes that of the
        // nodes.
        p.setFont(diagram_font(b->font.height != 0 ? b->font : metrics.node_font, m));
        p.setPen(Qt::black);
        // A string_view must not be built from a null pointer, so a block without text is given an
        // empty one.
        p.drawText(r, Qt::AlignCenter | Qt::TextDontClip, qtext(b->text ? std::string_view(b->text) : std::string_view()));
        b->drawn_at = now;
    }

    // Comes last so that outlines of moved items lie over the model. The pens are 1 pixel wide
    // without the px factor.
    if (overlay) {
        p.setBrush(QColor(0, 0, 0, 40));
        p.setPen(QPen(QColor(0, 0, 0, 150), 1.0, Qt::DashLine));
        for (const CanvasOverlay::Outline& o : overlay->outlines) {
            QPainterPath path;
            outline_shape(path, m.ToDevice(o.rect), o.shape);
            p.drawPath(path);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::black, 1.0, Qt::DashLine));
        if (overlay->band) p.drawRect(QRectF(m.ToDevice(overlay->x0, overlay->y0), m.ToDevice(overlay->x1, overlay->y1)));
        if (overlay->arc_line) p.drawLine(m.ToDevice(overlay->x0, overlay->y0), m.ToDevice(overlay->x1, overlay->y1));
    }
    p.restore();
}

int arrow_key_code(int qt_key) {
    switch (qt_key) {
    case Qt::Key_Left: return kKeyLeft;
    case Qt::Key_Up: return kKeyUp;
    case Qt::Key_Right: return kKeyRight;
    case Qt::Key_Down: return kKeyDown;
    default: return 0;
    }
}

}  // namespace jov
