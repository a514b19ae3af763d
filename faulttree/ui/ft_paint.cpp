/*
 * Paints a fault tree with QPainter and, in the same pass, refreshes the boxes that hit tests
 * read. ft_compute_metrics has to run first: it turns the font into text metrics and into the
 * document's node sizes, from which the shapes and gaps are built. ft_draw_tree then works from
 * back to front: grid, nodes, connections, text blocks, editing feedback. Nodes precede
 * connections because a connection's lines and hit boxes start from the rect of its two end nodes.
 * ft_update_geometry refreshes the boxes in that same order without painting. The painter's font
 * is set once per drawing, so a helper that changes it must put it back.
 */
#include "faulttree/ui/ft_paint.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace jov::ft {

namespace {

const QColor kSelected(0xFF, 0x00, 0xFF);
const QColor kCollapseMark(0x80, 0x00, 0xFF);
const QColor kAnnotationFill(0xC0, 0xC0, 0xC0);
const QColor kNotFill(0x00, 0x00, 0xFF);
const QColor kSeriesLine(0xAC, 0x7F, 0x7F);
const QColor kSeriesFill(0x7F, 0x7F, 0x7F);
const QColor kGridLine(0xDD, 0xDD, 0xDD);
constexpr int kAnnotationBuffer = 2048;

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where a plain cast would
// give 2 and -2.
int round_to_int(double v) { return static_cast<int>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

// Half-heights of vertical padding of one text line inside a box two half-heights tall.
int text_pad(const CFaultTreeDoc& doc, const FtMetrics& m) {
    // With a 14-pixel line, no leading and a half-height of 8 this is (16 + 0 - 14) / 2 = 1. A
    // line taller than the box gives 0, so text never starts above the box.
    return std::max(0, (2 * doc.m_nodeHalfHeight + m.externalLeading - m.lineHeight) / 2);
}

QString to_q(const char* text) { return QString::fromUtf8(text ? text : ""); }

// The text cut from its end until it is no wider than `width`.
QString fitted(const QFontMetrics& fm, QString text, int width) {
    while (!text.isEmpty() && fm.horizontalAdvance(text) > width) text.chop(1);
    return text;
}

// The text is measured with `fm` but drawn with the painter's current font, so both must be the
// same font. The rectangle leaves a spare pixel on each side: a text 20 wide centred on 100 gets
// one 22 wide from 89. A box too narrow for even one character shows nothing.
void draw_label(QPainter& p, const QFontMetrics& fm, const QString& text, int box_width, int centre_x, int top,
                int height) {
    const QString shown = fitted(fm, text, box_width);
    if (shown.isEmpty()) return;
    const int w = fm.horizontalAdvance(shown);
    p.setPen(Qt::black);
    p.drawText(QRect(centre_x - w / 2 - 1, top, w + 2, height), Qt::AlignCenter, shown);
}

// The annotation text in its box: words wrapped to the box, at most `limit` lines, `step`
// apart; a word wider than the box is broken inside.
void draw_wrapped(QPainter& p, const QFontMetrics& fm, QString text, QRect box, int limit, int step) {
    // A text of 2047 characters or more becomes 2044 plus the three dots, 2047 in all; 2046 is the
    // longest that stays whole.
    if (text.size() >= kAnnotationBuffer - 1) text = text.left(kAnnotationBuffer - 4) + "...";
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    const QStringList paragraphs = text.split('\n');
    int lines = 0;
    for (const QString& paragraph : paragraphs) {
        QString rest = paragraph;
        // The body runs before the test, so an empty paragraph still takes up one blank line and
        // counts towards the limit.
        do {
            if (lines >= limit) return;
            QString line;
            const QStringList words = rest.split(' ');
            int used = 0;
            for (const QString& word : words) {
                const QString candidate = line.isEmpty() ? word : line + ' ' + word;
                // A word that doesn't fit waits for the next line only when this one already holds
                // something. The first word is taken whatever its width and cut further down.
                if (fm.horizontalAdvance(candidate) > box.width() && !line.isEmpty()) break;
                line = candidate;
                ++used;
                if (fm.horizontalAdvance(line) > box.width()) break;
            }
            if (fm.horizontalAdvance(line) > box.width()) {
                line = fitted(fm, line, box.width());
                // One character is taken even when the box is narrower than it. Otherwise `rest`
                // would not shrink, and the remaining lines up to the limit would come out blank.
                if (line.isEmpty()) line = rest.left(1);
                rest = rest.mid(line.size()).trimmed();
            } else {
                // `used` counts the words on this line, so joining the others drops the blank at
                // the break.
                rest = words.mid(used).join(' ');
            }
            p.drawText(QRect(box.left(), box.top() + lines * step, box.width(), step), Qt::AlignHCenter | Qt::AlignTop,
                       line);
            ++lines;
        } while (!rest.isEmpty());
    }
}

// `r` starts as the body box, grows as parts are added and becomes n->rect at the end, which
// draw_connection then uses. The order of the steps matters: the label takes its place and width
// from `r` before the annotation raises and widens it. The body box must already be up to date,
// which ft_draw_tree ensures by calling UpdateNodeRect first.
void draw_node(QPainter& p, CFaultTreeDoc& doc, FaultTreeNode* n, const FtMetrics& m, const FtPaintState& s) {
    const int U = doc.m_nodeHalfHeight;
    const int E = doc.m_eventHalfWidth;
    const bool selected = (n->flags & kNodeSelected) != 0;
    const QRect body(QPoint(n->bodyLeft, n->bodyTop), QPoint(n->bodyRight, n->bodyBottom));
    const QFontMetrics fm(m.font);
    const bool text = !m.textTooSmall;
    const int pad = text_pad(doc, m);
    ft_draw_node_shape(p, body, n->kind, selected ? 1 : 0, doc);
    FtRect r{n->bodyLeft, n->bodyTop, n->bodyRight, n->bodyBottom};
    if (n->kind == kModuleNode && text) {
        const CFaultTreeDoc* inner = n->moduleLink ? n->moduleLink->target : nullptr;
        draw_label(p, fm, to_q(inner ? inner->title.c_str() : ""), body.width(), n->x, n->bodyTop + pad,
                   2 * U - pad);
    }
    // A gate or module with a short name shows it in a separate event-shaped box, 2U tall, joined
    // to the body by a line of length U. Raising r.top to the top of that box makes the label code
    // below write into it instead of into the body.
    const bool name_box = (n->IsGate() || n->kind == kModuleNode) && n->HasShortName();
    if (name_box) {
        r = FtRect{n->x - E, n->bodyTop - 3 * U, n->x + E, n->bodyBottom};
        const QRect box(QPoint(n->x - E, n->bodyTop - 3 * U), QPoint(n->x + E, n->bodyTop - U));
        ft_draw_node_shape(p, box, kBinaryEvent, selected ? 1 : 0, doc);
        p.setPen(Qt::black);
        p.drawLine(n->x, n->bodyTop - U, n->x, n->bodyTop - 1);
    }
    if (n->flags & kNodeCollapsed) {
        const bool highlighted = s.highlight == n;
        // When the node is highlighted or the drawing is monochrome and the node is not selected,
        // the mark keeps the brush the last shape left, so this depends on what was drawn just
        // before.
        p.setBrush(!highlighted && !s.monochrome ? kCollapseMark : selected ? kSelected : p.brush().color());
        p.setPen(Qt::black);
        p.drawEllipse(QRect(n->x - U / 2, n->y + U, U, U));
        // Connections start from rect.bottom, so the extra 2U moves their start down by that much.
        r.bottom += 2 * U;
    }
    bool labelled = false;
    if (text) {
        const std::string label = ft_node_label(n);
        if (!label.empty()) {
            labelled = true;
            // Fitted to the whole width of the node's box: a name that fits the box is drawn whole.
            draw_label(p, fm, QString::fromStdString(label), r.right - r.left, n->x, r.top + pad, 2 * U - pad);
        }
    }
    // The mark is a short line and an arrowhead pointing at the body's left edge near its top. It
    // needs a drawn label, so it disappears together with the text at small sizes. It lies outside
    // `r` and doesn't enlarge the node's box.
    if (labelled && (doc.m_flags & kDocSeriesMarks) && !n->IsGate() &&
        ((n->flags & kNodeSeries) || (n->kind == kModuleNode && doc.HasSeries(n, true)))) {
        const int g = body.width() / 8;
        const int ys = n->bodyTop + (2 * U) / 16;
        p.setPen(kSeriesLine);
        p.drawLine(n->bodyLeft - g, ys, n->bodyLeft, ys);
        p.setBrush(kSeriesFill);
        p.drawPolygon(QPolygon({QPoint(n->bodyLeft, ys), QPoint(n->bodyLeft - g / 2, ys + g / 2),
                                QPoint(n->bodyLeft - g / 2, ys - g / 2)}));
        p.setPen(Qt::black);
    }
    if (n->annotation && (doc.m_flags & kDocShowAnnotations)) {
        const int w = doc.m_annotationWidth, h = doc.m_annotationHeight;
        // The annotation box stands U above the topmost part so far: the body, or the name box,
        // whose top is 3U higher. The connecting line below must be drawn while r.top is still
        // that part's top, so r.top is overwritten only afterwards.
        const int top = n->bodyTop - h - U - (name_box ? 3 * U : 0);
        const QRect box(n->x - w / 2, top, w, h);
        p.setBrush(s.highlight != n && !s.monochrome ? kAnnotationFill : kSelected);
        p.setPen(Qt::black);
        p.drawRect(box);
        p.drawLine(n->x, box.bottom(), n->x, r.top);
        r.top = top;
        r.left = std::min(r.left, box.left());
        r.right = std::max(r.right, box.left() + w);
        // The line step of 2U matches m_annotationHeight, which ft_compute_metrics sets to 2U per
        // line.
        if (text) draw_wrapped(p, fm, to_q(n->annotation), box.adjusted(0, pad, 0, -pad), doc.m_annotationLines, 2 * U);
    }
    n->rect = r;
    if (n->flags & kNodeMarker) {
        // The marker stands half a character to the right of the body and is not part of n->rect;
        // ft_node_bounds adds it.
        const int left = n->bodyRight + m.charWidth / 2;
        ft_draw_marker(p, n->markerType, left, n->bodyTop, left + m.maxCharWidth / 2, n->bodyTop + m.textHeight / 2);
    }
    n->drawTime = s.drawTime;
}

void draw_connection(QPainter& p, CFaultTreeDoc& doc, FaultTreeConnection* c, const FtMetrics& m,
                     const FtPaintState& s) {
    ft_update_connection_boxes(doc, c);
    const FaultTreeNode* S = c->source;
    const FaultTreeNode* D = c->dest;
    const int U = doc.m_nodeHalfHeight;
    const int u = doc.m_gateHalfWidth;
    const bool selected = (c->flags & kConnSelected) != 0;
    // The lower edge of an OR gate curves inwards, so the line starts gateInset higher to reach
    // it.
    const int yD = D->kind == kOrGate ? D->rect.bottom - m.gateInset : D->rect.bottom;
    const int bus = D->rect.bottom + U;
    int end = S->rect.top;
    const QColor line = selected ? kSelected : QColor(Qt::black);
    const QColor fill = selected ? kSelected : kNotFill;
    const bool negated = (c->flags & kConnNegated) != 0;
    const bool mini = (doc.m_flags & kDocMiniatureNots) != 0;
    // The line stops where the NOT symbol begins. With U = 8 and gateCurve = 14 a full triangle
    // ends it 22 above the source: 14 for the triangle and 8 for the stub under it. The small
    // circle takes 2 * (u / 2), not u, to match its drawn diameter: u = 7 gives 6 in both places.
    if (negated) end -= mini ? 2 * (u / 2) : U + m.gateCurve;
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygon({QPoint(D->x, yD + 1), QPoint(D->x, bus), QPoint(S->x, bus), QPoint(S->x, end)}));
    if (negated) {
        p.setBrush(fill);
        if (mini) {
            const int k = u / 2;
            p.setPen(Qt::black);
            p.drawEllipse(QRect(S->x - k, S->rect.top - 2 * k, 2 * k, 2 * k));
        } else {
            p.drawLine(S->x, S->rect.top - U, S->x, S->rect.top);
            p.setPen(Qt::black);
            p.drawPolygon(QPolygon({QPoint(S->x, S->rect.top - U - m.gateCurve), QPoint(S->x - u, S->rect.top - U),
                                    QPoint(S->x + u, S->rect.top - U)}));
        }
    }
    // The half-size letter tells which cost a value feeds to an event. It stands beside the
    // vertical line, just under the bus, or under a full-size NOT triangle so as not to overlap
    // it. If both cost flags are set, "T" is shown.
    if (S->kind == kValueNode && D->kind == kBinaryEvent && (c->flags & (kConnTrueCost | kConnFalseCost)) &&
        !m.textTooSmall) {
        QFont half = m.font;
        half.setPixelSize(std::max(1, QFontMetrics(m.font).height() / 2));
        p.setFont(half);
        p.setPen(Qt::black);
        const int top = (negated && !mini ? S->rect.top - U : bus) + m.lineHeight / 10;
        p.drawText(QRect(S->x + m.charWidth / 2, top, m.charWidth, m.lineHeight), Qt::AlignHCenter | Qt::AlignTop,
                   (c->flags & kConnTrueCost) ? "T" : "F");
        // The nodes, connections and text blocks that follow rely on the tree's font being in the
        // painter.
        p.setFont(m.font);
    }
    p.setPen(Qt::black);
    c->drawTime = s.drawTime;
}

// The lines of a text block, or of the legend (with their marker types).
struct BlockLine {
    QString text;
    int marker = -1;
};

void draw_text_block(QPainter& p, CFaultTreeDoc& doc, FaultTreeTextBlock* t, const FtMetrics& m,
                     const FtPaintState& s) {
    t->drawTime = s.drawTime;
    if (m.textTooSmall) {
        // The block keeps a box of one logical unit at its position, so its rect stays current
        // although nothing is drawn.
        t->rect = FtRect{t->x, t->y, t->x + 1, t->y + 1};
        return;
    }
    const bool legend = (t->flags & kTextLegend) != 0;
    std::vector<BlockLine> lines;
    if (legend) {
        for (int k = 0; k < kLegendSlots; ++k)
            if (doc.m_markerLegend[k] && doc.m_markerLegend[k][0]) lines.push_back({to_q(doc.m_markerLegend[k]), k});
        if (lines.empty()) return;
    } else if (t->text && t->text[0]) {
        QString text = to_q(t->text);
        // Lines are split at carriage returns, so a CR LF pair has to become one first; otherwise
        // each following line would begin with a line feed.
        text.replace("\r\n", "\r");
        for (const QString& l : text.split('\r')) lines.push_back({l, -1});
    }
    QFont font = m.font;
    // The ratio of the two stored heights is applied to the font on show, so the block scales with
    // the tree. With a shown height of 14, a block height of 24 and a tree height of 12 the result
    // is 14 * 24 / 12 = 28.
    if (t->fontHeight > 0 && doc.m_treeFontHeight > 0)
        font.setPixelSize(std::max(1, round_to_int(QFontMetrics(m.font).height() * t->fontHeight / doc.m_treeFontHeight)));
    const QFontMetrics fm(font);
    int width = 0, height = 0;
    for (const BlockLine& l : lines) {
        width = std::max(width, fm.horizontalAdvance(l.text));
        height += fm.height();
    }
    // The legend needs one more maxCharWidth for its column of symbols. The padding after it is
    // for both sorts of block, so a block without text still gets a box of maxCharWidth by
    // textHeight.
    if (legend) width += m.maxCharWidth;
    width += m.maxCharWidth;
    height += m.textHeight;
    t->rect = FtRect{t->x - width / 2, t->y - height / 2, t->x + width / 2, t->y + height / 2};
    const QRect box(QPoint(t->rect.left, t->rect.top), QPoint(t->rect.right, t->rect.bottom));
    p.setBrush((t->flags & kTextSelected) ? kSelected : QColor(Qt::white));
    p.setPen((t->flags & (kTextBorder | kTextNew)) ? QPen(Qt::black) : QPen(Qt::NoPen));
    p.drawRect(box);
    p.setPen(Qt::black);
    p.setFont(font);
    int y = t->rect.top + m.textHeight / 2;
    for (const BlockLine& l : lines) {
        if (legend) {
            const int sx = t->rect.left + m.maxCharWidth / 4;
            const int sy = y + m.textHeight / 4;
            ft_draw_marker(p, l.marker, sx, sy, sx + m.maxCharWidth / 2, sy + m.textHeight / 2);
            p.setPen(Qt::black);
            p.drawText(QRect(t->rect.left + m.maxCharWidth, y, width, fm.height()), Qt::AlignLeft | Qt::AlignTop, l.text);
        } else {
            p.drawText(QRect(t->rect.left, y, width, fm.height()), Qt::AlignHCenter | Qt::AlignTop, l.text);
        }
        y += fm.height();
    }
    p.setFont(m.font);
}

void draw_grid(QPainter& p, const CFaultTreeDoc& doc, const FtPaintState& s) {
    const double step = doc.m_gridSize * doc.m_treeFontHeight;
    // Below three units the lines would run together into a solid area, and their number would
    // grow without use.
    if (step < 3) return;
    // The grid is symmetric about the origin and reaches the farther edge: a view from -100 to 300
    // with a step of 50 gives nx = 6 and lines from -300 to 350.
    const double w = std::max(std::abs(s.visible.left()), std::abs(s.visible.right()));
    const double h = std::max(std::abs(s.visible.top()), std::abs(s.visible.bottom()));
    const int nx = static_cast<int>(std::ceil(w / step));
    const int ny = static_cast<int>(std::ceil(h / step));
    p.setPen(kGridLine);
    for (int i = -nx; i <= nx + 1; ++i) {
        // Each position is computed from the index, so rounding doesn't add up: a step of 10.5
        // gives 0, 10, 21, 31.
        const int x = static_cast<int>(i * step);
        p.drawLine(x, static_cast<int>(-ny * step), x, static_cast<int>(ny * step));
    }
    for (int j = -ny; j <= ny + 1; ++j) {
        const int y = static_cast<int>(j * step);
        p.drawLine(static_cast<int>(-nx * step), y, static_cast<int>(nx * step), y);
    }
    p.setPen(Qt::black);
}

bool rect_visible(const FtRect& r, const QRect& visible) {
    return QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)).intersects(visible);
}

}  // namespace

QColor ft_kind_colour(std::int32_t kind) {
    switch (kind) {
    case kOrGate: return QColor(0xF0, 0xF0, 0x4C);
    case kAndGate: return QColor(0xF5, 0x2D, 0x2D);
    case kBinaryEvent: return QColor(0x4C, 0xF0, 0x4C);
    case kValueNode: return QColor(0x5C, 0xE0, 0xE0);
    case kModuleNode: return QColor(0xFF, 0x9C, 0x00);
    default: return QColor(0, 0, 0);
    }
}

QColor ft_marker_colour(std::int32_t type) {
    static const QColor colours[4] = {QColor(0xF5, 0x2D, 0x2D), QColor(0x4C, 0xF0, 0x4C), QColor(0xF0, 0xF0, 0x4C),
                                      QColor(0x00, 0x00, 0xFF)};
    // The colour is the type modulo 4, and ft_draw_marker takes the shape from the type divided by
    // 4, so type 6 is a yellow ellipse. The second modulo keeps a negative type inside the table:
    // -1 gives 3.
    return colours[((type % 4) + 4) % 4];
}

QFont ft_font(const FtLogFont& stored) {
    const LogFont f = stored.Fields();
    QFont font;
    // Without a face of its own the tree is drawn in the display's default face.
    if (f.face_name[0] != '\0') font.setFamily(QString::fromLatin1(f.face_name));
    // Only the size of the stored height counts, not its sign, and 0 becomes 1 because Qt needs a
    // positive pixel size.
    font.setPixelSize(std::max(1, std::abs(f.height)));
    // A weight of 0 states no preference and leaves Qt's default.
    if (f.weight > 0) font.setWeight(QFont::Weight(std::clamp(f.weight, 1, 1000)));
    font.setItalic(f.italic != 0);
    font.setUnderline(f.underline != 0);
    return font;
}

QFont ft_screen_font(const CFaultTreeDoc& doc) {
    const bool circuit = (doc.m_flags & kDocCircuit) != 0;
    return ft_font(circuit ? doc.m_circuitScreenFont : doc.m_treeScreenFont);
}

// Fills `m` and overwrites the node sizes in the document, so it must run again whenever the font
// changes, before any geometry is updated or drawn. The lower limits of 1 keep tiny fonts from
// giving zero sizes.
void ft_compute_metrics(CFaultTreeDoc& doc, const QFont& font, FtMetrics& m) {
    const QFontMetrics fm(font);
    m.font = font;
    m.charWidth = std::max(1, fm.averageCharWidth());
    m.maxCharWidth = std::max(1, fm.maxWidth());
    m.textHeight = std::max(1, fm.height());
    m.externalLeading = std::max(0, fm.leading());
    m.lineHeight = std::max(1, fm.height() + m.externalLeading);
    // A font 14 high without leading gives (14 + 0 + 1) * 0.5 = 7.5, rounded to 8. From that
    // follow a gate half-width of 8 * 4 / 5 = 6, an event half-width of 24, a gateCurve of 14 and
    // a gateInset of 2.
    const int u = std::max(1, round_to_int((m.lineHeight + m.externalLeading + 1) * 0.5));
    doc.m_nodeHalfHeight = u;
    doc.m_gateHalfWidth = std::max(1, u * 4 / 5);
    doc.m_eventHalfWidth = 4 * doc.m_gateHalfWidth;
    doc.m_annotationWidth = (doc.m_annotationChars + 7) * m.charWidth;
    doc.m_annotationHeight = doc.m_annotationLines * 2 * u;
    m.gateCurve = round_to_int(std::sqrt(3.0) * u);
    m.gateInset = static_cast<int>(2 * doc.m_gateHalfWidth * (1 - std::sqrt(3.0) / 2) + 0.5);
    // Text under four pixels is not drawn.
    m.textTooSmall = font.pixelSize() > 0 && font.pixelSize() < 4;
}

std::string ft_node_label(const FaultTreeNode* n) {
    // A reference's own short name wins. Without one it shows the name of its first input's
    // source, so a source called "P1" gives "*P1". An empty result means no label.
    if (n->HasShortName()) return n->shortName;
    if (n->IsReference() && n->inHead && n->inHead->source->HasShortName())
        return std::string("*") + n->inHead->source->shortName;
    return {};
}

void ft_draw_node_shape(QPainter& p, const QRect& box, std::int32_t kind, int fill_mode, const CFaultTreeDoc& doc) {
    const int L = box.left(), T = box.top(), R = box.left() + box.width() - 1, B = box.top() + box.height() - 1;
    const int W = R - L, H = B - T;
    const int cx = (L + R) / 2, cy = (T + B) / 2;
    // Mode 0 fills with the colour of the kind, 1 with the selection colour, and 2 with the kind's
    // colour at alpha 0x66, so that the tree shows through a ghost.
    QColor fill = fill_mode == 1 ? kSelected : ft_kind_colour(kind);
    fill.setAlpha(fill_mode == 2 ? 0x66 : 0xFF);
    p.setBrush(fill);
    p.setPen(Qt::black);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const int u = doc.m_gateHalfWidth;
    switch (kind) {
    case kOrGate: {
        path.moveTo(R, B);
        path.cubicTo(R, T + H / 4, cx + W / 8, T + H / 16, cx, T);
        path.cubicTo(cx - W / 8, T + H / 16, L, T + H / 4, L, B);
        // This last curve closes the outline along a bottom edge that bends upwards between the
        // two corners.
        path.cubicTo(cx - W / 8, cy + 3 * H / 8, cx + W / 8, cy + 3 * H / 8, R, B);
        p.drawPath(path);
        const int k = u / 2;
        p.drawLine(cx - k, cy + 1, cx + k + 1, cy + 1);
        p.drawLine(cx, cy - k + 1, cx, cy + k + 2);
        break;
    }
    case kAndGate: {
        path.moveTo(R, T + H / 3);
        path.lineTo(R, B);
        path.lineTo(L, B);
        path.lineTo(L, T + H / 3);
        // The ellipse is 2 * (H / 3) tall so that its middle lies exactly at T + H / 3, where the
        // sides end. For H = 17 that is 10 with its middle at 5; 2 * H / 3 would give 11 and a
        // step at the joins.
        path.arcTo(QRectF(L, T, W, 2 * (H / 3)), 180, -180);
        path.closeSubpath();
        p.drawPath(path);
        const int k = u / 4;
        p.setBrush(Qt::black);
        p.drawEllipse(QRect(cx - k, cy - k, 2 * k + 1, 2 * k + 1));
        break;
    }
    case kBinaryEvent:
    case kValueNode: {
        // The ends are half ellipses `mm` wide. With H = 16 an event gets full half-circles
        // reaching 8 inwards, and a value gets flatter ends reaching 4.
        const int mm = kind == kBinaryEvent ? H : H / 2;
        path.moveTo(L + mm / 2, B);
        path.arcTo(QRectF(L, T, mm, H), 270, -180);
        path.lineTo(R - mm / 2, T);
        path.arcTo(QRectF(R - mm, T, mm, H), 90, -180);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case kModuleNode:
        p.drawPolygon(QPolygon({QPoint(L, cy), QPoint(L + u, B), QPoint(R - u, B), QPoint(R, cy), QPoint(R - u, T),
                                QPoint(L + u, T)}));
        break;
    // The ghost of a text block arrives here, as a plain rectangle without an outline.
    default:
        p.setPen(Qt::NoPen);
        p.drawRect(box);
        p.setPen(Qt::black);
        break;
    }
}

void ft_draw_marker(QPainter& p, std::int32_t type, int left, int top, int right, int bottom) {
    int w = right - left, h = bottom - top;
    // Odd sizes are rounded up so that the halves used for the tips are exact. The width is then
    // limited to the height: 11 by 6 becomes 12 by 6 and then 6 by 6.
    w += w & 1;
    h += h & 1;
    w = std::min(w, h);
    p.setBrush(ft_marker_colour(type));
    p.setPen(Qt::black);
    switch (((type / 4) % 4 + 4) % 4) {
    case 0: p.drawRect(left, top, w, h); break;
    case 1: p.drawEllipse(left, top, w, h); break;
    case 2: p.drawPolygon(QPolygon({QPoint(left, top), QPoint(left + w, top), QPoint(left + w / 2, top + h)})); break;
    default:
        p.drawPolygon(QPolygon({QPoint(left, top + h / 2), QPoint(left + w / 2, top), QPoint(left + w, top + h / 2),
                                QPoint(left + w / 2, top + h)}));
        break;
    }
}

// Reads the rect of both end nodes, so these must be up to date. The vertical box covers the line
// from the bus down to the source, and the horizontal one covers this connection's share of the
// bus.
void ft_update_connection_boxes(CFaultTreeDoc& doc, FaultTreeConnection* c) {
    const FaultTreeNode* S = c->source;
    const FaultTreeNode* D = c->dest;
    const int U = doc.m_nodeHalfHeight;
    const int sx = static_cast<int>(S->xPos), dx = static_cast<int>(D->xPos);
    auto norm = [](std::int32_t& a, std::int32_t& b) {
        if (a > b) std::swap(a, b);
    };
    c->vertLeft = sx - U / 2;
    c->vertRight = c->vertLeft + U;
    c->vertTop = D->rect.bottom + U;
    c->vertBottom = S->rect.top;
    // A source placed above the bus gives the two ends in reverse order, hence the swap.
    norm(c->vertTop, c->vertBottom);
    // With the source straight below there is no horizontal run, so the box covers the short stub
    // between the destination and the bus.
    if (sx == dx) {
        c->horzLeft = c->vertLeft;
        c->horzRight = c->vertRight;
        c->horzTop = D->rect.bottom;
        c->horzBottom = D->rect.bottom + U;
        return;
    }
    // The box is U tall around the bus: with a bottom of 100 and U = 8 the bus is at 108 and the
    // box runs from 104 to 112.
    c->horzTop = D->rect.bottom + U / 2;
    c->horzBottom = c->horzTop + U;
    if (dx > sx) {
        c->horzLeft = c->vertRight;
        c->horzRight = dx;
        // Inputs share one bus, so each box stops at the neighbour nearer to the destination; this
        // relies on the input list running from left to right. With a destination at 100, sources
        // at 20, 60 and 180 and U = 8, the boxes run 24 to 60, 64 to 100 and 100 to 176.
        if (c->nextIn && static_cast<int>(c->nextIn->source->xPos) < dx)
            c->horzRight = static_cast<int>(c->nextIn->source->xPos);
    } else {
        c->horzRight = c->vertLeft;
        c->horzLeft = dx;
        if (c->prevIn && static_cast<int>(c->prevIn->source->xPos) > dx)
            c->horzLeft = static_cast<int>(c->prevIn->source->xPos);
    }
    // A source less than U / 2 from the destination's x has a vertical box that reaches past it:
    // 98 against 100 with U = 8 gives 102 and 100, which are swapped here.
    norm(c->horzLeft, c->horzRight);
}

void ft_update_geometry(CFaultTreeDoc& doc) {
    // Connection boxes are computed from the node boxes, so all nodes come first.
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) doc.UpdateNodeRect(n, false);
    for (FaultTreeConnection* c = doc.m_connHead; c; c = c->next) ft_update_connection_boxes(doc, c);
}

bool ft_has_inputs(const FaultTreeNode* n) {
    if (n->inHead) return true;
    for (int s = 0; s < kSlotCount; ++s)
        for (const FaultTreeInterval* e = n->slotHead[s]; e; e = e->next)
            if (e->connHead) return true;
    return false;
}

QRect ft_node_bounds(const FaultTreeNode* n, const FtMetrics& m) {
    QRect r(QPoint(n->rect.left, n->rect.top), QPoint(n->rect.right, n->rect.bottom));
    if (n->flags & kNodeMarker)
        r = r.united(QRect(n->bodyRight, n->bodyTop, m.charWidth / 2 + m.maxCharWidth / 2 + 1, m.textHeight / 2 + 1));
    return r;
}

void ft_draw_tree(QPainter& p, CFaultTreeDoc& doc, const FtMetrics& m, const FtPaintState& s) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(m.font);
    p.setPen(Qt::black);
    if ((doc.m_visFlags & 0x1) && !(doc.m_flags & (kDocCircuit | kDocCutSets)) && !s.page) draw_grid(p, doc, s);
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) {
        if (n->flags & kNodeHidden) continue;
        // On a page the visible rectangle plays no part; a node is left out only when just the
        // selection is printed and it isn't selected.
        if (s.page ? (s.printSelection && !(n->flags & kNodeSelected)) : !rect_visible(n->rect, s.visible)) {
            // Out of sight: the box still follows the node for the hit tests.
            doc.UpdateNodeRect(n, false);
            continue;
        }
        doc.UpdateNodeRect(n, false);
        draw_node(p, doc, n, m, s);
    }
    for (FaultTreeConnection* c = doc.m_connHead; c; c = c->next) {
        if ((c->flags & kConnHidden) || c == doc.m_pCurConn) continue;
        draw_connection(p, doc, c, m, s);
    }
    // The current connection comes after the others so that its colour isn't covered where they
    // share a bus.
    if (doc.m_pCurConn && !(doc.m_pCurConn->flags & kConnHidden)) draw_connection(p, doc, doc.m_pCurConn, m, s);
    for (FaultTreeTextBlock* t = doc.m_textHead; t; t = t->next) {
        if (t->flags & kTextHidden) continue;
        if (s.page && s.printSelection && !(t->flags & kTextSelected)) continue;
        draw_text_block(p, doc, t, m, s);
    }
    if (doc.m_mode & kModePlacing) {
        // A node being moved lends its own body size and kind to the ghost; a new item uses
        // ghostRect and addKind. Either way the ghost is centred on the mouse, and the node itself
        // keeps its position here.
        const FaultTreeNode* moving = (doc.m_mode & kModeMoving) ? doc.m_pCurNode : nullptr;
        QRect box = moving ? QRect(QPoint(moving->bodyLeft, moving->bodyTop), QPoint(moving->bodyRight, moving->bodyBottom))
                           : s.ghostRect;
        box.moveCenter(s.mousePoint);
        ft_draw_node_shape(p, box, moving ? moving->kind : s.addKind, 2, doc);
    }
    if (doc.m_mode & kModeConnecting) {
        p.setPen(Qt::black);
        p.drawLine(s.lineStart, s.lineEnd);
    }
    if (doc.m_mode & (kModeZoomBand | kModeSelectBand)) {
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        // The band may have been dragged up or to the left, which gives it a negative width or
        // height until it is normalized.
        p.drawRect(s.band.normalized());
    }
}

}  // namespace jov::ft
