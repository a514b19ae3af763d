/*
 * Spreads the visible nodes and free text blocks of a diagram by repeated pushes until the moves
 * become small or keep oscillating. Each iteration of arrange_diagram gathers pushes from
 * push_pair and push_off_arc in the items' accumulators, and apply_push moves the items
 * afterwards, so the pushes of one iteration are computed from the same positions. In the directed
 * modes layer_nodes then restores the spacing along the arcs. The work is done on cx and cy, which
 * must hold the current positions on entry; the integer positions are written at the end.
 */
#include "views/diagram_arrange.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/pump.h"
#include "core/util.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

constexpr double kCoincident = 1e-12;
constexpr double kAttraction = 0.5;
constexpr double kThresholdFactor = 0.01;
constexpr int kMaxTurns = 20;
constexpr int kPasses = 2;

// Shared state of one arrangement: w, gx and gy are the diagonal, width and height of a default
// node, contact is the wanted distance and is set ahead of the push tests that use it, ties picks
// directions for coincident items, and the sums collect an iteration's movement.
struct Run {
    CDrawDoc& doc;
    ArrangeMode mode;
    double w = 0, gx = 0, gy = 0;
    double contact = 0;  // R
    unsigned ties = 0;
    double sum_x = 0, sum_y = 0;
};

bool joined(const ModelNode* a, const ModelNode* b) {
    return ModelNode::HasArcTo(a, b, ~0u) || ModelNode::HasArcTo(b, a, ~0u);
}

bool diagram_block(const TextBlock* b) { return !(b->flags & (kBlockOnTree | kBlockAttached)); }

// The push of a away from b (b takes its negation); false when there is none.
bool push_pair(Run& run, double ax, double ay, double bx, double by, const ModelNode* na, const ModelNode* nb,
               double& px, double& py) {
    const double dx = ax - bx, dy = ay - by;
    const double r = std::hypot(dx, dy);
    // Each side takes half the overlap: contact 10 at distance 6 gives 2. At distance 14 the value
    // is -2, which for joined nodes is halved to a pull of 1 and otherwise means no push.
    double g = (run.contact - r) / 2;
    if (g <= 0) {
        if (!na || !nb || !joined(na, nb)) return false;
        g *= kAttraction;
    }
    if (r < kCoincident) {
        // Coincident centres give no direction, so the two low bits of ties choose axis and sign;
        // the counter steps through all four directions as ties recur.
        const double h = (run.ties & 0x2) ? g : -g;
        if (run.ties & 0x1) {
            px = h;
            py = 0;
        } else {
            px = 0;
            py = h;
        }
        ++run.ties;
        return true;
    }
    px = dx * (g / r);
    py = dy * (g / r);
    return true;
}

// Pushes the arc's end nodes away from the point P; (vx, vy) is what P's accumulator loses.
bool push_off_arc(Run& run, ModelArc* arc, double x, double y, double& vx, double& vy) {
    ModelNode* a = arc->from;
    ModelNode* b = arc->to;
    if (!node_visible(a) && !node_visible(b)) return false;
    double fx, fy, c, t;
    bool vertical = false, horizontal = false;
    // A curved arc is represented by its label point alone, with the push shared equally between
    // its ends.
    if (arc->flags & kArcCurved) {
        fx = arc->label_x;
        fy = arc->label_y;
        c = std::hypot(fx - x, fy - y);
        t = 0.5;
    } else {
        vertical = std::fabs(b->cx - a->cx) < kCoincident;
        horizontal = std::fabs(b->cy - a->cy) < kCoincident;
        if (vertical) {
            fx = b->cx;
            fy = y;
            c = std::fabs(b->cx - x);
        } else if (horizontal) {
            fx = x;
            fy = b->cy;
            c = std::fabs(b->cy - y);
        } else {
            const double k = (b->cy - a->cy) / (b->cx - a->cx);
            // Foot of the perpendicular from P to the line; k is not zero here because horizontal
            // arcs were handled above. With slope 1 through the origin and P at (0, 2) it is (1,
            // 1).
            fx = (k * a->cx + x / k - a->cy + y) / (k + 1 / k);
            fy = k * (fx - a->cx) + a->cy;
            c = std::hypot(fx - x, fy - y);
        }
        // A foot beyond either end lies on the line but not on the arc, so no push is made.
        const bool between = vertical ? ((fy < a->cy) != (b->cy > fy)) : ((fx < a->cx) != (b->cx > fx));
        if (!between) return false;
        if (vertical)
            t = std::fabs(b->cy - a->cy) < kCoincident ? 0.5 : (fy - a->cy) / (b->cy - a->cy);
        else
            t = (fx - a->cx) / (b->cx - a->cx);
    }
    if (c >= run.contact) return false;
    const double m = (run.contact - c) / 2;
    if (c < kCoincident) {
        const double s = (run.ties & 0x1) ? m : -m;
        // With P on the arc itself the push goes sideways: along x for a vertical arc, along y for
        // a horizontal one, and by the tie counter for a slanted one.
        const bool along_x = vertical || (!horizontal && (run.ties & 0x2));
        vx = along_x ? s : 0;
        vy = along_x ? 0 : s;
        ++run.ties;
    } else {
        vx = (fx - x) * (m / c);
        vy = (fy - y) * (m / c);
    }
    // The nearer end takes the larger share: at t = 0.25 the from node gets three quarters and the
    // to node one quarter.
    a->push_x += vx * (1 - t);
    a->push_y += vy * (1 - t);
    ++a->push_count;
    b->push_x += vx * t;
    b->push_y += vy * t;
    ++b->push_count;
    return true;
}

// A pair's push: a gains it, b loses it; each counts one push.
template <class A, class B>
void add_push(A* a, B* b, double px, double py) {
    a->push_x += px;
    a->push_y += py;
    ++a->push_count;
    b->push_x -= px;
    b->push_y -= py;
    ++b->push_count;
}

// Moves an item by the mean of its pushes and adds the move to the iteration's sums.
template <class T>
void apply_push(Run& run, T* item, double& largest, double& moved) {
    if (!item->push_count) return;
    // The mean keeps an item with many neighbours from jumping by the sum of their pushes.
    const double dx = item->push_x / item->push_count, dy = item->push_y / item->push_count;
    item->cx += dx;
    item->cy += dy;
    const double len = std::hypot(dx, dy);
    largest = std::max(largest, len);
    moved += len;
    run.sum_x += dx;
    run.sum_y += dy;
}

void layer_from(Run& run, ModelNode* node) {
    node->marks |= kMarkVisited;
    for (ModelArc* arc = node->first_out_arc; arc; arc = arc->out_next) {
        ModelNode* q = arc->to;
        if (q->marks & kMarkVisited) continue;
        // y grows upwards, so with node at 100 and gy at 40 a successor at 80 is lowered by 20 to
        // 60; one already at 60 or below stays.
        if (run.mode == ArrangeMode::kTopToBottom && q->cy > node->cy - run.gy) {
            const double d = q->cy - (node->cy - run.gy);
            q->cy -= d;
            run.sum_y -= d;
        } else if (run.mode == ArrangeMode::kLeftToRight && q->cx < node->cx + run.gx) {
            const double d = node->cx + run.gx - q->cx;
            q->cx += d;
            run.sum_x += d;
        }
        // Descent waits until each predecessor is marked, since a later one may still move q.
        // Nodes on a cycle therefore never meet the test, and the recursion stops there.
        bool all_marked = true;
        for (ModelArc* in = q->first_in_arc; in; in = in->in_next)
            if (!(in->from->marks & kMarkVisited)) all_marked = false;
        if (all_marked) layer_from(run, q);
    }
}

void layer_nodes(Run& run) {
    run.doc.ClearNodeFlags(kMarkVisited);
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = run.doc.node_first[k]; n; n = n->next)
            if (node_visible(n) && !n->first_in_arc) layer_from(run, n);
    run.doc.ClearNodeFlags(kMarkVisited);
}

}  // namespace

void arrange_diagram(CDrawDoc& doc, ArrangeMode mode) {
    const DiagramMetrics m = diagram_metrics(doc);
    Run run{doc, mode};
    run.w = std::hypot(2.0 * m.node_half_width, 2.0 * m.node_half_height);
    run.gx = 2.0 * m.node_half_width;
    run.gy = 2.0 * m.node_half_height;
    const double threshold = run.w * 2 * kThresholdFactor;
    std::vector<ModelNode*> nodes;
    for (int k : {kValueNode, kControlledNode, kChanceNode, kDecisionNode})
        for (ModelNode* n = doc.node_first[k]; n; n = n->next)
            if (node_visible(n)) {
                // A measured node's radius reaches its box corner and adds a default half size;
                // other nodes use the default diagonal.
                if (n->role_flags & kRoleMeasured) {
                    const Rect r = doc.ComputeNodeRect(n, false, false);
                    n->radius = std::hypot(r.right - n->x + m.node_half_width, r.bottom - n->y + m.node_half_height);
                } else {
                    n->radius = run.w;
                }
                nodes.push_back(n);
            }
    std::vector<TextBlock*> blocks;
    for (TextBlock* b = doc.block_first; b; b = b->next)
        if (diagram_block(b)) blocks.push_back(b);
    const double count = static_cast<double>(nodes.size() + blocks.size());
    if (mode != ArrangeMode::kFree) layer_nodes(run);
    for (int pass = 0; count > 0 && pass < kPasses; ++pass) {
        bool improving = true;
        double previous = DBL_MAX;
        int turns = 0;
        while (true) {
            for (ModelNode* n : nodes) {
                n->push_x = n->push_y = 0;
                n->push_count = 0;
            }
            for (TextBlock* b : blocks) {
                b->push_x = b->push_y = 0;
                b->push_count = 0;
            }
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                ModelNode* n = nodes[i];
                for (std::size_t j = i + 1; j < nodes.size(); ++j) {
                    ModelNode* o = nodes[j];
                    run.contact = n->radius + o->radius;
                    double px, py;
                    if (push_pair(run, n->cx, n->cy, o->cx, o->cy, n, o, px, py)) add_push(n, o, px, py);
                }
                run.contact = n->radius;
                for (ModelArc* a = doc.arc_first; a; a = a->next) {
                    if (a->from == n || a->to == n || (a->flags & kArcMembership)) continue;
                    double vx, vy;
                    if (push_off_arc(run, a, n->cx, n->cy, vx, vy)) {
                        n->push_x -= vx;
                        n->push_y -= vy;
                        ++n->push_count;
                    }
                }
            }
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                TextBlock* t = blocks[i];
                run.contact = 2 * run.w;
                for (std::size_t j = i + 1; j < blocks.size(); ++j) {
                    TextBlock* o = blocks[j];
                    double px, py;
                    if (push_pair(run, t->cx, t->cy, o->cx, o->cy, nullptr, nullptr, px, py)) add_push(t, o, px, py);
                }
                for (ModelArc* a = doc.arc_first; a; a = a->next) {
                    if (a->flags & kArcMembership) continue;
                    double vx, vy;
                    if (push_off_arc(run, a, t->cx, t->cy, vx, vy)) {
                        t->push_x -= vx;
                        t->push_y -= vy;
                        ++t->push_count;
                    }
                }
                for (ModelNode* o : nodes) {
                    run.contact = run.w + o->radius;
                    double px, py;
                    if (push_pair(run, t->cx, t->cy, o->cx, o->cy, nullptr, o, px, py)) add_push(t, o, px, py);
                }
            }
            double largest = 0, moved = 0;
            // Cleared before the moves so that the layering below adds its shifts to the same
            // sums; those of the initial layering are dropped.
            run.sum_x = run.sum_y = 0;
            for (ModelNode* n : nodes) apply_push(run, n, largest, moved);
            for (TextBlock* b : blocks) apply_push(run, b, largest, moved);
            if (mode != ArrangeMode::kFree) layer_nodes(run);
            const double mean_x = run.sum_x / count, mean_y = run.sum_y / count;
            // Nodes without arcs also follow the mean movement, which carries them along with the
            // rest.
            for (ModelNode* n : nodes)
                if (!n->first_in_arc && !n->first_out_arc) {
                    n->cx += mean_x;
                    n->cy += mean_y;
                }
            const double average = moved / count;
            // A turn is a switch between shrinking and growing average moves, or an unchanged
            // average; counting turns ends a layout that oscillates without falling below the
            // threshold.
            if (average > previous && improving) {
                improving = false;
                ++turns;
            } else if (average < previous && !improving) {
                improving = true;
                ++turns;
            } else if (average == previous) {
                improving = !improving;
                ++turns;
            }
            previous = average;
            // Leaving the loop on a cancel keeps the positions reached so far, which are still
            // written back below.
            if (pump_messages_check_cancel(0) != 0 || largest < threshold || turns >= kMaxTurns) break;
        }
    }
    // Rounding happens once, here, so that it does not build up over the iterations; the label is
    // laid out after its node has the new position.
    for (ModelNode* n : nodes) {
        n->x = round_to_int(n->cx);
        n->y = round_to_int(n->cy);
        layout_node_label(doc, n, true);
        invalidate_node_arcs(n);
    }
    for (TextBlock* b : blocks) {
        b->x = round_to_int(b->cx);
        b->y = round_to_int(b->cy);
        measure_text_block(doc.Canvas(), *b);
    }
    // A length needs both ends at their final place, so this waits until the nodes have all been
    // moved.
    for (ModelArc* a = doc.arc_first; a; a = a->next)
        if (node_visible(a->from) && node_visible(a->to)) {
            a->length = std::hypot(a->to->cx - a->from->cx, a->to->cy - a->from->cy);
            a->length_units = round_to_int(a->length);
        }
    doc.UpdateStatusFlags(0, 0, 1, 1);
}

}  // namespace jov
