/*
 * Works out the influence diagram's geometry: label wrapping, node boxes, arc paths with
 * arrowheads, hit tests, moves and scaling. Sizes start from the base font and zoom that
 * ensure_diagram_font settles, and diagram_metrics turns them into the units layout and arcs
 * share. Two flags carry what is up to date: kRoleMeasured on a node's box and kArcPathValid on an
 * arc's path. Moving, scaling or measuring again clears them where needed. measure_diagram_nodes
 * must therefore run before compute_arc_path, which clips arcs against the target's box, and
 * arc_at_point finds only arcs whose path is valid.
 */
#include "views/diagram_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/pool.h"
#include "core/util.h"

namespace jov {

namespace {

// 254 units to the inch make one logical unit a tenth of a millimetre.
constexpr double kLogicalPerInch = 254.0;

// Drops the fraction towards zero (-2.7 becomes -2). The value must fit in 32 bits, since C++
// leaves a conversion out of range undefined.
std::int32_t trunc32(double v) { return static_cast<std::int32_t>(v); }

// Left and top edges count as inside, right and bottom do not, so a point on the border of two
// adjoining boxes belongs to one of them and an empty box contains nothing.
bool contains(const Rect& r, std::int32_t x, std::int32_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Touching edges are allowed, so two equal boxes contain each other.
bool box_contains(const Rect& outer, const Rect& inner) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

// The lines of a text split at CR LF (a lone LF also ends a line).
std::vector<std::string> split_lines(const std::string& text) {
    // The result has at least one entry: empty text gives one empty line, and text ending in a
    // line break gives a last empty line. measure_node relies on this to give a nameless node the
    // height of one line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Natural cubic spline through (1, v0), (2, v1), (3, v2), evaluated at t in [1, 3].
double spline3(double v0, double v1, double v2, double t) {
    // m1 is the second derivative at the middle knot; at both ends it is zero. For the values 0,
    // 1, 0 it is -3, and t = 1.5 gives -0.0625 + 0.75 = 0.6875. Both halves return v1 at t = 2, so
    // the curve has no jump there.
    const double m1 = 3.0 * ((v2 - v1) - (v1 - v0)) / 2.0;
    if (t <= 2.0) {
        const double a = 2.0 - t, b = t - 1.0;
        return m1 * b * b * b / 6.0 + v0 * a + (v1 - m1 / 6.0) * b;
    }
    const double a = 3.0 - t, b = t - 2.0;
    return m1 * a * a * a / 6.0 + (v1 - m1 / 6.0) * a + v2 * b;
}

// The offset from the node centre to where a line from (lx, ly) towards the centre meets the
// box (the rectangle rule).
void rectangle_offset(const ModelNode* to, double lx, double ly, double& ox, double& oy) {
    // Both offsets come out as magnitudes; the caller chooses the side. With a box of 40 by 20, an
    // approach of slope 1 is steeper than 20/40 and meets the horizontal edge at (10, 10), while
    // slope 0.25 meets the vertical edge at (20, 5).
    const double w = to->box.right - to->box.left, h = to->box.bottom - to->box.top;
    const double dx = lx - to->x, dy = ly - to->y;
    // A vertical approach or a box without width would divide by zero below.
    if (w == 0 || dx == 0) {
        ox = 0;
        oy = h / 2;
        return;
    }
    const double k = std::fabs(dy / dx);
    if (k > h / w) {
        ox = h / 2 / k;
        oy = h / 2;
    } else {
        // Taken from the real edge rather than w / 2, because a box of odd width does not lie
        // evenly about its integer centre.
        ox = to->box.right - to->x;
        oy = ox * k;
    }
}

}  // namespace

// Fills in a missing font and zoom, then derives infl_unit from them, so it has to run again
// whenever either changes, as transform_diagram does. A height of -12 at zoom 1 and 96 pixels per
// inch gives 31.75, rounded to 32; the sign of the height is dropped.
void ensure_diagram_font(CDrawDoc& doc) {
    const ModelCanvas& canvas = doc.Canvas();
    if (doc.infl_base_font.height == 0) doc.infl_base_font = canvas.default_text_font();
    // Written as a negation so that a NaN zoom is replaced as well.
    if (!(doc.infl_zoom > 0)) doc.infl_zoom = 1.0;
    doc.infl_unit = std::fabs(static_cast<double>(round_to_int(
        static_cast<double>(doc.infl_base_font.height) * doc.infl_zoom * kLogicalPerInch / canvas.pixels_per_inch())));
}

// Changes nothing in the document, so it falls back to zoom 1 by itself where ensure_diagram_font
// would have repaired the value.
DiagramMetrics diagram_metrics(const CDrawDoc& doc) {
    DiagramMetrics m;
    m.node_font = doc.infl_base_font;
    const double zoom = doc.infl_zoom > 0 ? doc.infl_zoom : 1.0;
    std::int32_t h = round_to_int(static_cast<double>(doc.infl_base_font.height) * zoom);
    // A small zoom can round the height to 0, which ensure_diagram_font takes for a font not set.
    // One unit with the base font's sign is kept instead: -12 at zoom 0.01 gives -1.
    if (h == 0) h = doc.infl_base_font.height < 0 ? -1 : 1;
    m.node_font.height = h;
    // Kept at 1 or more because arc_unit, taken from it, is a divisor in compute_arc_path.
    m.char_height = std::max<std::int32_t>(1, doc.Canvas().line_height(m.node_font));
    m.node_half_width = 2 * m.char_height;
    m.node_half_height = 3 * m.char_height / 2;
    m.arc_unit = std::max<std::int32_t>(1, m.char_height);
    return m;
}

// Breaks a name at underscores only, filling each line greedily up to a target width; a name
// without any comes back unchanged however wide it is. Joined underscores turn into spaces and the
// one at a break is dropped.
std::string wrap_node_label(const ModelCanvas& canvas, const LogFont& font, const std::string& name) {
    if (name.find('_') == std::string::npos) return name;
    const double whole = canvas.text_width(name, font);
    const double height = canvas.line_height(font);
    // Aims at a text block about twice as wide as high. A whole width of 160 and line height of 40
    // give 80 * 1.4 = 112; pieces 60, 45 and 50 wide then make one line of 105 and leave the third
    // for the next.
    const std::int32_t target = round_to_int(std::sqrt(whole * height) * 1.4);
    std::string buffer = name;
    std::string out;
    std::size_t start = 0;
    const std::size_t end = buffer.size();
    while (true) {
        std::size_t us = buffer.find('_', start);
        std::size_t line_end;
        if (us == std::string::npos) {
            line_end = end;
        } else {
            // The first piece is taken without a test, so a piece wider than the target stands
            // alone on its line and the loop always advances.
            line_end = us;
            std::int32_t w = canvas.text_width(std::string_view(buffer).substr(start, us - start), font);
            while (line_end < end && w < target) {
                std::size_t next = buffer.find('_', line_end + 1);
                if (next == std::string::npos) next = end;
                // Replaced before measuring, since the piece starts at this character and its
                // width must include the space. If the piece does not fit, line_end stays here and
                // the space is skipped with the break.
                buffer[line_end] = ' ';
                const std::int32_t piece =
                    canvas.text_width(std::string_view(buffer).substr(line_end, next - line_end), font);
                if (w + piece > target) break;
                w += piece;
                line_end = next;
            }
        }
        out.append(buffer, start, line_end - start);
        start = line_end + 1;
        // Tested before the line break is added, so a trailing underscore does not produce an
        // empty last line.
        if (start >= end) break;
        out += "\r\n";
    }
    return out;
}

namespace {

NodeLabel measure_node(CDrawDoc& doc, ModelNode* node, bool set_box);

// The column flag counts only while the document has a strategy table; without one the node is
// laid out like any other.
bool is_table_decision(const CDrawDoc& doc, const ModelNode* node) {
    return doc.strategy.node && (node->role_flags & kRoleStrategyColumn);
}

// The strategy table: its own label box, and its decisions in one row of equal boxes (the
// widest and tallest of them) along the box's lower edge, the row centred under the table's
// centre; the table's box then spans the row.
NodeLabel layout_strategy_table(CDrawDoc& doc, ModelNode* table) {
    // Sizes the table by its own label first, because the row hangs from that box. The returned
    // label is the table's; those of its decisions are discarded here.
    NodeLabel label = measure_node(doc, table, true);
    const std::int32_t c = table->box.bottom - table->box.top;
    const int n = std::min<int>(doc.strategy.column_count, 12);
    std::int32_t d = 0, e = 0;
    for (int i = 0; i < n; ++i)
        if (ModelNode* column = doc.strategy.columns[i]) {
            // Calls measure_node directly, since layout_node_label would leave a decision's box
            // alone. Only the size matters here: the position is overwritten below.
            measure_node(doc, column, true);
            d = std::max(d, column->box.right - column->box.left);
            e = std::max(e, column->box.bottom - column->box.top);
        }
    if (d == 0) return label;
    // Three columns 80 wide under a table at x = 500 start at 380 and have their centres at 420,
    // 500 and 580; the table's box then runs from 380 to 620. An empty column entry still takes up
    // its slot.
    const std::int32_t x0 = table->x - n * d / 2;
    // This equals the table's box.top, which holds the smaller y; the row extends from there
    // towards smaller values.
    const std::int32_t row_bottom = table->y - c / 2;
    for (int i = 0; i < n; ++i)
        if (ModelNode* column = doc.strategy.columns[i]) {
            column->box = Rect{x0 + i * d, row_bottom - e, x0 + (i + 1) * d, row_bottom};
            column->x = x0 + i * d + d / 2;
            column->y = row_bottom - e + e / 2;
            // The precise centre takes the laid-out place, so that a later move_item starts from
            // there and not from the old position.
            column->cx = column->x;
            column->cy = column->y;
            column->role_flags |= kRoleMeasured;
            invalidate_node_arcs(column);
        }
    table->box.left = x0;
    table->box.right = x0 + n * d;
    return label;
}

}  // namespace

// Decides who may set the box: the table lays out itself and its decisions, a decision of the
// table gets its label lines only, and other nodes follow set_box. With set_box false no box
// changes.
NodeLabel layout_node_label(CDrawDoc& doc, ModelNode* node, bool set_box) {
    if (set_box && node == doc.strategy.node && (node->role_flags & kRoleStrategyTable))
        return layout_strategy_table(doc, node);
    // A decision of the table keeps the box the table's row gives it.
    if (is_table_decision(doc, node)) return measure_node(doc, node, false);
    return measure_node(doc, node, set_box);
}

namespace {

// Wraps and measures the name, derives width and height from the node's kind, and writes the box
// only on request. The label is returned in either case.
NodeLabel measure_node(CDrawDoc& doc, ModelNode* node, bool set_box) {
    const ModelCanvas& canvas = doc.Canvas();
    const DiagramMetrics m = diagram_metrics(doc);
    NodeLabel label;
    // The length comes from name_length, not from a terminator; a null name counts as empty.
    const std::string name = node->name ? std::string(node->name, static_cast<std::size_t>(node->name_length)) : "";
    for (const std::string& part : split_lines(name))
        for (const std::string& line : split_lines(wrap_node_label(canvas, m.node_font, part)))
            label.lines.push_back(line);
    const std::int32_t lh = canvas.line_height(m.node_font);
    label.line_height = lh;
    std::int32_t widest = 0;
    std::vector<std::int32_t> widths;
    for (const std::string& line : label.lines) {
        widths.push_back(canvas.text_width(line, m.node_font));
        widest = std::max(widest, widths.back());
    }
    const std::int32_t text_height = static_cast<std::int32_t>(label.lines.size()) * lh;
    const std::int32_t max_char = canvas.max_char_width(m.node_font);
    const bool collection = (node->flags & kNodeCollection) != 0;
    std::int32_t width, height;
    if (node->kind == kChanceNode && !collection) {
        // The smallest ellipse of axis ratio 4:3 around the lines, moving the label up or down
        // by half a line while that makes the ellipse smaller.
        double offset = text_height / 2.0, best_offset = offset, radius = 1e300;
        // offset is the distance from the label's top to the ellipse's centre. Each round finds
        // the line needing the largest ellipse and shifts by half a line to relieve it, stopping
        // at the first round that brings no gain. The guard bounds the loop.
        for (int guard = 0; guard < 64; ++guard) {
            double need = 0;
            bool up = false;
            for (std::size_t i = 0; i < widths.size(); ++i) {
                const double top = static_cast<double>(i) * lh - offset;
                const double bottom = top + lh;
                // Picks the line edge farther from the centre, as its corners decide the size; on
                // a tie the upper one.
                const bool upper = !(top >= 0 || bottom > -top);
                const double dy = upper ? top : bottom;
                const double r = std::sqrt(widths[i] * widths[i] / 4.0 + dy * dy * 16.0 / 9.0);
                if (r > need) {
                    need = r;
                    up = upper;
                }
            }
            if (need >= radius) break;
            radius = need;
            best_offset = offset;
            offset += up ? -lh / 2.0 : lh / 2.0;
        }
        if (widths.empty()) radius = 0;
        label.shift_y = trunc32(text_height / 2.0 - best_offset);
        width = trunc32(2 * radius) + max_char / 2;
        height = trunc32(0.75 * 2 * radius) + lh / 2;
    } else {
        width = widest + max_char;
        height = text_height + lh;
    }
    width = std::max(width, (collection ? 4 : 2) * m.node_half_width);
    height = std::max(height, 2 * m.node_half_height);
    if (!collection) {
        // Brings the sides to 4:3 by enlarging the one that is too short: 120 by 60 becomes 120 by
        // 90, and 120 by 100 becomes 133 by 100.
        const std::int32_t c = width - width / 4;
        if (c < height)
            width = height * 4 / 3;
        else
            height = c;
    }
    // A collection's size belongs to its box, not to its label: the height is kept and the width
    // grows only if the widest line needs it. The sizes worked out above do not apply to it.
    if (collection) {
        height = node->box.bottom - node->box.top;
        width = std::max(node->box.right - node->box.left, widest);
    }
    // A collapsed collection's box is left as it is, and so is its measured flag.
    if (set_box && !(collection && (node->flags & kNodeCollapsed))) {
        node->box.left = node->x - width / 2;
        // Derived from the left edge so that an odd width survives the halving: 133 about x = 100
        // gives 34 to 167.
        node->box.right = node->box.left + width;
        node->box.top = node->y - height / 2;
        node->box.bottom = node->box.top + height;
        node->role_flags |= kRoleMeasured;
    }
    return label;
}

}  // namespace

bool node_visible(const ModelNode* node) { return !(node->flags & kNodeHidden); }

// Membership arcs record which collection a node belongs to and are not shown; other arcs need
// both ends visible.
bool arc_visible(const ModelArc* arc) {
    return !(arc->flags & kArcMembership) && node_visible(arc->from) && node_visible(arc->to);
}

// Lays out what is visible and not yet measured, and invalidates the arcs of each such node
// because their tips depend on its box. Hidden nodes are passed over and keep their flag as it is.
void measure_diagram_nodes(CDrawDoc& doc) {
    // The table places its decisions: it goes first whenever it or one of them is not measured.
    if (ModelNode* table = doc.strategy.node; table && node_visible(table)) {
        bool due = !(table->role_flags & kRoleMeasured);
        for (int i = 0; i < std::min<int>(doc.strategy.column_count, 12); ++i)
            if (const ModelNode* column = doc.strategy.columns[i]) due |= !(column->role_flags & kRoleMeasured);
        if (due) {
            layout_node_label(doc, table, true);
            invalidate_node_arcs(table);
        }
    }
    // The table handled above now counts as measured, and its decisions are excluded because their
    // boxes come from its row.
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next)
            if (node_visible(n) && !(n->role_flags & kRoleMeasured) && !is_table_decision(doc, n)) {
                layout_node_label(doc, n, true);
                invalidate_node_arcs(n);
            }
}

// Clears the flag only. The old segments stay allocated until compute_arc_path replaces them, and
// arc_points, which does not look at the flag, still returns them.
void invalidate_node_arcs(ModelNode* node) {
    for (ModelArc* a = node->first_out_arc; a; a = a->out_next) a->flags &= ~kArcPathValid;
    for (ModelArc* a = node->first_in_arc; a; a = a->in_next) a->flags &= ~kArcPathValid;
}

// Rebuilds the path in three steps: points from centre to centre, the last one pulled back to the
// target's outline, then the arrowhead and the stored segments. The boxes must be measured
// beforehand. The old path is released and the flag cleared first, so an arc that ends early has
// no path and is marked invalid.
void compute_arc_path(CDrawDoc& doc, ModelArc* arc) {
    if (arc->segments) {
        pool_free(doc.pool, arc->segments);
        arc->segments = nullptr;
    }
    arc->segment_count = 0;
    arc->flags &= ~kArcPathValid;
    if (arc->flags & kArcMembership) return;
    const ModelNode* from = arc->from;
    const ModelNode* to = arc->to;
    const DiagramMetrics m = diagram_metrics(doc);
    std::vector<double> px{static_cast<double>(from->x)}, py{static_cast<double>(from->y)};
    double dir_x = to->x - from->x, dir_y = to->y - from->y;
    if (!(arc->flags & kArcCurved)) {
        px.push_back(to->x);
        py.push_back(to->y);
    } else {
        // About four steps per arc_unit of length, at least 4: a length of 300 with a unit of 20
        // gives 60 steps over t from 1 to 3. The curve passes through the label point at t = 2.
        const int n = std::max(4, std::abs(4 * arc->length_units / m.arc_unit));
        const double dt = 2.0 / n;
        double t = 1.0, prev_x = from->cx, prev_y = from->cy;
        for (int k = 0; k < n; ++k) {
            t += dt;
            const double x = spline3(from->cx, arc->label_x, to->cx, t);
            const double y = spline3(from->cy, arc->label_y, to->cy, t);
            // Taken from the unrounded points, since over short steps the truncated ones would
            // give the arrowhead a jerky direction.
            dir_x = x - prev_x;
            dir_y = y - prev_y;
            prev_x = x;
            prev_y = y;
            px.push_back(trunc32(x));
            py.push_back(trunc32(y));
            // Points beyond the first one inside the target are not needed: that one is replaced
            // by the tip.
            if (contains(to->box, trunc32(x), trunc32(y))) break;
        }
    }
    // At least 1, because both branches above add a point to the start; last - 1 is therefore a
    // valid index.
    const std::size_t last = px.size() - 1;
    const double lx = px[last - 1], ly = py[last - 1];
    const double qx = px[last], qy = py[last];
    const double cx = to->x, cy = to->y;
    const double w = to->box.right - to->box.left, h = to->box.bottom - to->box.top;
    double ox = 0, oy = 0;
    bool done = false;
    if (to->kind == kChanceNode && !(to->flags & kNodeCollection) && w != 0 && h != 0) {
        // Twice the offset of the last segment's midpoint from the centre; only the ratio dy / dx
        // is used. On a straight arc the last point is the centre itself, so this is the arc's own
        // direction.
        const double dx = lx + qx - 2 * cx, dy = ly + qy - 2 * cy;
        const double a = w / 2, b = h / 2;
        if (dx == 0) {
            ox = 0;
            oy = h / 2;
            done = true;
        } else {
            const double k = dy / dx;
            // Intersects the line of slope k with the ellipse. For a box of 80 by 60 and k = 0.75,
            // s is 800, which puts the offset at about (28.3, 21.2).
            const double s = 1.0 / (1.0 / (a * a) + k * k / (b * b));
            if (s >= 0) {
                ox = std::sqrt(s);
                const double r = 1.0 - ox * ox / (a * a);
                // Rounding can push r just below zero on a nearly level approach; the rectangle
                // rule then takes over instead of a square root of a negative number.
                if (r >= 0) {
                    oy = b * std::sqrt(r);
                    done = true;
                }
            }
        }
    }
    if (!done) rectangle_offset(to, lx, ly, ox, oy);
    // The offsets are magnitudes, so the side is chosen by where the previous point lies.
    const double tip_x = trunc32(cx < lx ? cx + ox : cx - ox);
    const double tip_y = trunc32(cy < ly ? cy + oy : cy - oy);
    px[last] = tip_x;
    py[last] = tip_y;

    // The arrowhead: back from the tip against the arc's final direction.
    const double s = m.arc_unit;
    double vx, vy;
    if (dir_x != 0) {
        const double g = std::fabs(dir_y / dir_x);
        vx = std::sqrt(s * s / (g * g + 1));
        vy = vx * g;
    } else {
        vx = 0;
        vy = s;
    }
    if (dir_x > 0) vx = -vx;
    if (dir_y > 0) vy = -vy;
    // Swapping the components and quartering them gives a vector perpendicular to the head: for
    // (-12, -16) the left corner lies (-4, 3) from the base and the right one (4, -3), so the head
    // is half as wide as it is long.
    const double qxo = std::copysign(std::fabs(vy) / 4, vx);
    const double qyo = std::copysign(std::fabs(vx) / 4, vy);
    const double base_x = tip_x + vx, base_y = tip_y + vy;
    arc->head_tip[0] = round_to_int(tip_x);
    arc->head_tip[1] = round_to_int(tip_y);
    arc->head_base[0] = round_to_int(base_x);
    arc->head_base[1] = round_to_int(base_y);
    arc->head_left[0] = round_to_int(base_x + qxo);
    arc->head_left[1] = round_to_int(base_y - qyo);
    arc->head_right[0] = round_to_int(base_x - qxo);
    arc->head_right[1] = round_to_int(base_y + qyo);

    const std::size_t count = last;
    auto* seg = static_cast<std::int32_t*>(
        pool_alloc(doc.pool, static_cast<std::uint32_t>(count * 4 * sizeof(std::int32_t))));
    // The arc already has no segments and no valid flag at this point, so a failed allocation
    // leaves no dangling path.
    if (!seg) raise_engine_error(kErrInsufficientMemory);
    double length = 0;
    // Every segment stores its start and end, four integers in all, and starts where the one
    // before ended; arc_points depends on that.
    for (std::size_t i = 0; i < count; ++i) {
        seg[4 * i] = trunc32(px[i]);
        seg[4 * i + 1] = trunc32(py[i]);
        seg[4 * i + 2] = trunc32(px[i + 1]);
        seg[4 * i + 3] = trunc32(py[i + 1]);
        length += std::hypot(px[i + 1] - px[i], py[i + 1] - py[i]);
    }
    arc->segments = seg;
    arc->segment_count = static_cast<std::int32_t>(count);
    // A curved arc keeps its stored length, which the step count above reads; a straight one takes
    // the distance from the source's centre to the tip.
    if (!(arc->flags & kArcCurved)) {
        arc->length = length;
        arc->length_units = round_to_int(length);
    }
    arc->flags |= kArcPathValid;
}

// Returns one point more than there are segments, or an empty list for an arc without a path.
std::vector<std::pair<std::int32_t, std::int32_t>> arc_points(const ModelArc* arc) {
    std::vector<std::pair<std::int32_t, std::int32_t>> points;
    if (arc->segment_count <= 0 || !arc->segments) return points;
    points.emplace_back(arc->segments[0], arc->segments[1]);
    for (std::int32_t i = 0; i < arc->segment_count; ++i)
        points.emplace_back(arc->segments[4 * i + 2], arc->segments[4 * i + 3]);
    return points;
}

// Picks among the visible nodes under the point: an ordinary node beats a collection, an inner
// collection beats the one around it, and otherwise the one drawn last wins. grow affects only the
// hit test; nesting is compared on rectangles computed without it.
ModelNode* node_at_point(CDrawDoc& doc, std::int32_t x, std::int32_t y, bool grow) {
    ModelNode* best = nullptr;
    std::uint32_t best_time = 0;
    for (int k : {kValueNode, kDecisionNode, kChanceNode, kControlledNode}) {
        for (ModelNode* c = doc.node_first[k]; c; c = c->next) {
            if (!node_visible(c)) continue;
            const Rect r = doc.ComputeNodeRect(c, grow, true);
            if (!contains(r, x, y)) continue;
            const bool c_coll = (c->flags & kNodeCollection) != 0;
            bool take = false;
            if (!best) {
                take = true;
            } else {
                const bool b_coll = (best->flags & kNodeCollection) != 0;
                const Rect br = doc.ComputeNodeRect(best, false, false);
                const Rect cr = doc.ComputeNodeRect(c, false, false);
                // A collection found after one nested in it, or after an ordinary node, meets none
                // of these conditions and does not replace it.
                if (b_coll && c_coll && box_contains(br, cr))
                    take = true;
                else if (b_coll && !c_coll)
                    take = true;
                else if (c->drawn_at >= best_time &&
                         ((!b_coll && !c_coll) ||
                          (b_coll && c_coll && !box_contains(br, cr) && !box_contains(cr, br))))
                    take = true;
            }
            if (take) {
                best = c;
                best_time = c->drawn_at;
            }
        }
    }
    return best;
}

// Tests the arrowhead first, then the segments. Hidden arcs and those with an outdated path cannot
// be hit, so paths must be computed beforehand.
ModelArc* arc_at_point(CDrawDoc& doc, std::int32_t x, std::int32_t y) {
    ModelArc* best = nullptr;
    for (ModelArc* a = doc.arc_first; a; a = a->next) {
        if (!arc_visible(a) || !(a->flags & kArcPathValid)) continue;
        bool hit = false;
        // Inside the arrowhead (the triangle's winding).
        const double ax = a->head_left[0], ay = a->head_left[1], bx = a->head_tip[0], by = a->head_tip[1],
                     cx = a->head_right[0], cy = a->head_right[1];
        // Each product tells on which side of one edge the point lies; mixed signs mean outside, a
        // zero means on the edge's line.
        const double d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by);
        const double d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy);
        const double d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay);
        const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
        // A head collapsed to a point would give three zero products for any position and so count
        // as hit everywhere.
        const double area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
        hit = area != 0 && !(neg && pos);
        for (std::int32_t i = 0; !hit && i < a->segment_count; ++i) {
            const double x0 = a->segments[4 * i], y0 = a->segments[4 * i + 1];
            const double x1 = a->segments[4 * i + 2], y1 = a->segments[4 * i + 3];
            if (x0 == x1 && y0 == y1) continue;
            if (x < std::min(x0, x1) - kArcHitTolerance || x > std::max(x0, x1) + kArcHitTolerance ||
                y < std::min(y0, y1) - kArcHitTolerance || y > std::max(y0, y1) + kArcHitTolerance)
                continue;
            // For a level or upright segment the widened bounding box is already the whole test,
            // and the slope below would divide by zero when upright.
            if (x0 == x1 || y0 == y1) {
                hit = true;
                break;
            }
            const double g = (y0 - y1) / (x0 - x1);
            const double c = y0 - g * x0;
            // The gap is measured along y at the given x, not at right angles to the segment.
            const std::int32_t at = trunc32(g * x + c);
            if (std::abs(at - y) < kArcHitTolerance) hit = true;
        }
        if (hit && (!best || a->drawn_at >= best->drawn_at)) best = a;
    }
    return best;
}

TextBlock* text_block_at_point(CDrawDoc& doc, std::int32_t x, std::int32_t y) {
    TextBlock* best = nullptr;
    for (TextBlock* b = doc.block_first; b; b = b->next) {
        // Blocks on the tree or attached ones do not belong to the diagram's free text;
        // diagram_extent and transform_diagram skip them too.
        if (b->flags & (kBlockOnTree | kBlockAttached)) continue;
        if (!contains(b->box, x, y)) continue;
        if (!best || b->drawn_at >= best->drawn_at) best = b;
    }
    return best;
}

namespace {

// Moves the precise centre; the integer centre is its rounding and the box follows it.
template <class T>
void move_item(T* item, double dx, double dy) {
    // The fraction stays in cx and cy, so small moves add up: three moves of 0.4 from 100 reach
    // 101.2 and x becomes 101, whereas rounding each step would stay at 100. The box shifts by
    // whole units and keeps its size.
    item->cx += dx;
    item->cy += dy;
    const std::int32_t nx = round_to_int(item->cx), ny = round_to_int(item->cy);
    const std::int32_t ix = nx - item->x, iy = ny - item->y;
    item->x = nx;
    item->y = ny;
    item->box.left += ix;
    item->box.right += ix;
    item->box.top += iy;
    item->box.bottom += iy;
}

}  // namespace

// The box moves along, so an ordinary node stays measured. The middle point of a curved arc is not
// moved here.
void move_diagram_node(ModelNode* node, double dx, double dy) {
    move_item(node, dx, dy);
    invalidate_node_arcs(node);
    // The strategy table lays its decisions out again where it now stands.
    if (node->role_flags & kRoleStrategyTable) node->role_flags &= ~kRoleMeasured;
}

void move_text_block(TextBlock* block, double dx, double dy) { move_item(block, dx, dy); }

BoundingBox diagram_extent(CDrawDoc& doc) {
    BoundingBox box;
    // Rect.top is passed as the lower bound because it holds the smaller y.
    auto grow = [&box](double l, double b, double r, double t) {
        box.min_x = std::min(box.min_x, l);
        box.min_y = std::min(box.min_y, b);
        box.max_x = std::max(box.max_x, r);
        box.max_y = std::max(box.max_y, t);
    };
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next)
            if (node_visible(n)) {
                const Rect r = doc.ComputeNodeRect(n, false, true);
                grow(r.left, r.top, r.right, r.bottom);
            }
    // Straight arcs are left out, as they run between nodes already counted; a curved one can
    // bulge past them, so its label point is added.
    for (ModelArc* a = doc.arc_first; a; a = a->next)
        if (arc_visible(a) && (a->flags & kArcCurved)) grow(a->label_x, a->label_y, a->label_x, a->label_y);
    for (TextBlock* b = doc.block_first; b; b = b->next)
        if (!(b->flags & (kBlockOnTree | kBlockAttached))) grow(b->box.left, b->box.top, b->box.right, b->box.bottom);
    return box;
}

// Scales about a point and then shifts: with factor 2 about 100 and a shift of 10, 150 goes to
// 210. The centres of nodes, hidden ones included, and of free text blocks are checked before
// anything changes, so false means the diagram is untouched.
bool transform_diagram(CDrawDoc& doc, double factor, double about_x, double about_y, double dx, double dy) {
    if (!(factor > 0)) return false;
    auto map_x = [&](double v) { return about_x + (v - about_x) * factor + dx; };
    auto map_y = [&](double v) { return about_y + (v - about_y) * factor + dy; };
    auto fits = [](double v) { return std::fabs(v) <= kMaxCoordinate; };
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next)
            if (!fits(map_x(n->cx)) || !fits(map_y(n->cy))) return false;
    for (TextBlock* b = doc.block_first; b; b = b->next)
        if (!(b->flags & (kBlockOnTree | kBlockAttached)) && (!fits(map_x(b->cx)) || !fits(map_y(b->cy))))
            return false;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
            n->cx = map_x(n->cx);
            n->cy = map_y(n->cy);
            n->x = round_to_int(n->cx);
            n->y = round_to_int(n->cy);
            // A collection's box must be scaled here because measure_node takes its size from the
            // box; other nodes get theirs anew from the label at the new zoom.
            if (n->flags & kNodeCollection) {
                n->box = Rect{round_to_int(map_x(n->box.left)), round_to_int(map_y(n->box.top)),
                              round_to_int(map_x(n->box.right)), round_to_int(map_y(n->box.bottom))};
            }
            n->role_flags &= ~kRoleMeasured;
            invalidate_node_arcs(n);
        }
    for (ModelArc* a = doc.arc_first; a; a = a->next) {
        if (a->flags & kArcCurved) {
            a->label_x = map_x(a->label_x);
            a->label_y = map_y(a->label_y);
            a->bend_x = a->label_x;
            a->bend_y = a->label_y;
            // compute_arc_path does not renew a curved arc's length, so it is scaled along.
            a->length *= factor;
            a->length_units = round_to_int(a->length);
        }
        a->flags &= ~kArcPathValid;
    }
    for (TextBlock* b = doc.block_first; b; b = b->next) {
        if (b->flags & (kBlockOnTree | kBlockAttached)) continue;
        b->cx = map_x(b->cx);
        b->cy = map_y(b->cy);
        b->x = round_to_int(b->cx);
        b->y = round_to_int(b->cy);
        if (factor != 1.0) {
            const LogFont& nominal = b->nominal_font.height != 0 ? b->nominal_font : doc.infl_base_font;
            b->font = nominal;
            // Computed from the nominal height and the total zoom, so rounding does not build up
            // over repeated zooming. infl_zoom still holds the old value here, hence the extra
            // factor; the update below must stay after this loop.
            b->font.height = round_to_int(nominal.height * doc.infl_zoom * factor);
        }
        measure_text_block(doc.Canvas(), *b);
    }
    // The zoom history's anchors move with the drawing; its factors take the scaling.
    doc.infl_zoom_history.Follow(factor, about_x, about_y, about_x + dx, about_y + dy);
    doc.infl_zoom *= factor;
    // infl_unit depends on the zoom just changed.
    ensure_diagram_font(doc);
    return true;
}

}  // namespace jov
