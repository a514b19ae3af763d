/*
 * Draws a circuit from left to right by moving a pen position through the element tree, and
 * answers questions about the drawn result. Each element draws a wire from the pen to itself and
 * leaves the pen at its right edge, so neighbours join without knowing each other. Drawing also
 * stores hit rectangles in the elements, and the hit test reads those, so a circuit must be drawn
 * once after each placement before it is tested. The extents come from the element positions alone
 * and need no drawing.
 */
#include "faulttree/ui/circuit_paint.h"

#include <algorithm>
#include <cstdio>

namespace jov::ft {

namespace {

bool in_rect(const FtRect& r, CircuitPoint p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

FtRect box(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
    return FtRect{left, top, left + width, top + height};
}

// Holds references to the painter, metrics and options, so it lives just for one drawing. The pen
// (px_, py_) is the state its methods hand to one another.
class CircuitDrawing {
public:
    CircuitDrawing(CircuitPainter& p, const CircuitMetrics& m, const CircuitPaintOptions& o) : p_(p), m_(m), o_(o) {}

    void Whole(Circuit& circuit) {
        CircuitElement* root = circuit.root;
        if (!root) return;
        // The start terminal has radius 1.5u and the end terminal 0.5u: with u = 8 these are 12
        // and 4.
        const std::int32_t r = m_.u + m_.u / 2;
        const std::int32_t k = m_.u / 2;
        root->hit = FtRect{root->x - r, root->y - r, root->x + r, root->y + r};
        const std::uint32_t start =
            !o_.colours ? kCircuitNoFill
                        : ((root->flags & kCircuitEventFalse) ? kCircuitColourStartOn : kCircuitColourStartOff);
        p_.Ellipse(root->x - r, root->y - r, 2 * r, 2 * r, start);
        // The root's label starts at the terminal's centre and lies above it: with v = 10 and no
        // inset its band runs from y - 40 to y - 20.
        Label(*root, box(root->x, root->y - 4 * m_.v + m_.inset, m_.label_width, 2 * m_.v - 2 * m_.inset),
              root->x + m_.label_width / 2);
        px_ = root->x + r + 1;
        py_ = root->y;
        if (root->child) Element(*root->child);
        // The closing wire is half a label width less the start radius: with a label width of 64
        // and u = 8 it is 32 - 12 = 20 long.
        const std::int32_t end = px_ + m_.label_width / 2 - r;
        p_.Line({px_, py_}, {end, py_});
        p_.Ellipse(end, py_ - k, 2 * k, 2 * k, kCircuitColourBlack);
    }

private:
    void Element(CircuitElement& e) {
        switch (e.kind) {
        case kCircuitSeries:
            // A series draws nothing of its own; each child picks up the pen where the one before
            // left it.
            for (CircuitElement* c = e.child; c; c = c->next) Element(*c);
            break;
        case kCircuitParallel: Parallel(e); break;
        default: Input(e); break;
        }
    }

    // Draws the branches between a left bar at x and a right bar at rightX. The pen goes back to
    // the left bar for each branch.
    void Parallel(CircuitElement& e) {
        if (px_ != e.x) p_.Line({px_, py_}, {e.x, e.y});
        for (CircuitElement* c = e.child; c; c = c->next) {
            p_.Line({e.x, e.y}, {e.x, c->y});
            px_ = e.x;
            py_ = c->y;
            Element(*c);
            // A branch that ends short of the right bar gets a horizontal wire and the bar piece
            // in one stroke; one that already reaches it needs just the bar piece.
            if (px_ != e.rightX) p_.Polyline({{px_, c->y}, {e.rightX, c->y}, {e.rightX, e.y}});
            else p_.Line({e.rightX, c->y}, {e.rightX, e.y});
        }
        // The pen leaves on the block's own line, not on that of the last branch, so that the next
        // element in a series joins at the right height.
        px_ = e.rightX;
        py_ = e.y;
    }

    void Input(CircuitElement& e) {
        const std::int32_t u = m_.u, v = m_.v, w = m_.label_width;
        const std::int32_t cx = e.x + w / 2;
        // The tested area reaches from the pen to the end of the input's slot, and from 3v above
        // the line to v below it, to take in the wire and the label.
        const bool visible = p_.Visible(box(px_, py_ - 3 * v, e.x + w - px_, 4 * v));
        // Set even when the input is clipped away, since the hit test must also work for inputs
        // not painted this time.
        e.hit = FtRect{cx - u, py_ - u, cx + u, py_ + u};
        if (visible) {
            if (cx - u != px_) p_.Line({px_, py_}, {cx - u, e.y});
            std::uint32_t fill = kCircuitNoFill;
            if (o_.colours) {
                const bool negated = (e.flags & kCircuitNegated) != 0;
                const bool event_false = (e.flags & kCircuitEventFalse) != 0;
                // Being outside the cut set overrides the state. Otherwise a plain input conducts
                // while its event is false, and a negated one conducts while its event is not
                // false.
                fill = (e.flags & kCircuitOutsideCutSet) ? kCircuitColourOutside
                       : negated != event_false          ? kCircuitColourConducts
                                                         : kCircuitColourBlocks;
            }
            // The extra unit of width makes the circle end at cx + u + 1, exactly where the pen
            // continues.
            p_.Ellipse(cx - u, py_ - u, 2 * u + 1, 2 * u, fill);
            Label(e, box(cx - w / 2, py_ - 3 * v + m_.inset, w, 2 * v - 2 * m_.inset), cx);
        }
        // The pen advances whether or not the input was painted, as later wires start from it.
        px_ = cx + u + 1;
    }

    // The label in the full box when it is wider, else in a box of its width centred on cx.
    void Label(CircuitElement& e, const FtRect& full, std::int32_t cx) {
        const std::string text = circuit_label_text(e, o_.long_names);
        if (text.empty()) return;
        const std::int32_t width = p_.TextWidth(text);
        // A label wider than the slot is flagged and gets the full box. A narrower one is centred:
        // width 40 about cx = 100 gives a box from 80 to 120.
        if (width > m_.label_width) {
            e.flags |= kCircuitLabelTruncated;
            p_.Text(full, text, false);
            return;
        }
        e.flags &= ~kCircuitLabelTruncated;
        p_.Text(FtRect{cx - width / 2, full.top, cx - width / 2 + width, full.bottom}, text, true);
    }

    CircuitPainter& p_;
    const CircuitMetrics& m_;
    const CircuitPaintOptions& o_;
    std::int32_t px_ = 0, py_ = 0;
};

// The left edge stays as the root set it; blocks and inputs push the other edges out. With a label
// width of 64 and u = 8, b is 36, so an input reaches to x + 72.
void widen(const CircuitElement* e, std::int32_t b, std::int32_t v, FtRect& r) {
    for (; e; e = e->next) {
        if (e->kind == kCircuitParallel) r.right = std::max(r.right, e->rightX + b);
        if (e->kind == kCircuitInput) {
            r.right = std::max(r.right, e->x + 2 * b);
            r.bottom = std::max(r.bottom, e->y);
            r.top = std::min(r.top, e->y - 3 * v);
        }
        widen(e->child, b, v, r);
    }
}

// Depth first through siblings and children; blocks have no hit area of their own and just lead to
// their inputs.
CircuitElement* hit_input(CircuitElement* e, CircuitPoint p) {
    for (; e; e = e->next) {
        if (e->kind == kCircuitInput && in_rect(e->hit, p)) return e;
        if (CircuitElement* found = hit_input(e->child, p)) return found;
    }
    return nullptr;
}

}  // namespace

// With v = 10 and a line height of 16 without leading the inset is 2; a line height of 24 would
// give -2 and is held at 0.
std::int32_t circuit_text_inset(std::int32_t v, std::int32_t line_height, std::int32_t external_leading) {
    return std::max<std::int32_t>(0, (2 * v + external_leading - line_height) / 2);
}

void draw_circuit(CircuitPainter& painter, Circuit& circuit, const CircuitMetrics& m, const CircuitPaintOptions& options) {
    CircuitDrawing(painter, m, options).Whole(circuit);
}

std::string circuit_label_text(const CircuitElement& e, bool long_names) {
    const char* first = long_names ? e.longLabel : e.label;
    const char* second = long_names ? e.label : e.longLabel;
    // A null or empty preferred name falls back to the other one.
    const char* chosen = first && *first ? first : second;
    std::string text = (e.flags & kCircuitNegated) ? "~" : "";
    if (chosen) text += chosen;
    std::replace(text.begin(), text.end(), '\x01', ' ');
    std::replace(text.begin(), text.end(), '\x02', ' ');
    // A negation sign without a name counts as no label, so nothing is drawn for it.
    return text == "~" ? std::string() : text;
}

FtRect circuit_extents(const Circuit& circuit, const CircuitMetrics& m) {
    const CircuitElement* root = circuit.root;
    if (!root) return {};
    const std::int32_t half = m.label_width / 2;
    FtRect r{root->x - half, root->y - half, root->x + half, root->y + half};
    widen(root->child, (m.label_width + m.u) / 2, m.v, r);
    return r;
}

CircuitElement* hit_test_circuit(Circuit& circuit, CircuitPoint point) {
    if (!circuit.root) return nullptr;
    if (in_rect(circuit.root->hit, point)) return circuit.root;
    return hit_input(circuit.root->child, point);
}

// The index counts from 0 and is shown from 1. With percentages and 2 places, index 0 of 4 and
// probability 0.0125 give "Cutset: 1 of 4; Prob: 1.25%".
std::string cut_set_status_text(std::int32_t index, std::int32_t count, double probability, double cost,
                                bool costs_used, bool as_percents, int probability_places, int cost_places) {
    char buf[160];
    const double p = as_percents ? 100.0 * probability : probability;
    const char* percent = as_percents ? "%" : "";
    if (costs_used)
        std::snprintf(buf, sizeof buf, "Cutset: %d of %d; Prob: %.*f%s; Cost: %.*f", index + 1, count,
                      probability_places, p, percent, cost_places, cost);
    else
        std::snprintf(buf, sizeof buf, "Cutset: %d of %d; Prob: %.*f%s", index + 1, count, probability_places, p,
                      percent);
    return buf;
}

}  // namespace jov::ft
