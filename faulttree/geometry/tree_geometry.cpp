/*
 * Computes where the items of a drawing lie and how the view stands on them. A layout needs a
 * fixed order: Measure gives each node its rows, Allocate sizes the edge profiles from them, and
 * Place sets x from right to left; AutoArrange then shifts the result onto the anchor and derives
 * y from the rows. The extents are gathered from the items, and both scroll bars follow from the
 * extents and the client size. Hit tests compare the stored mouse point with the item rectangles.
 */
#include "faulttree/geometry/tree_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "faulttree/geometry/circuit.h"

namespace jov::ft {

namespace {

// Node work bits of a layout.
constexpr std::uint32_t kWorkHasChildren = 0x1;
constexpr std::uint32_t kWorkPlaced = 0x2;
constexpr std::uint32_t kWorkArranged = 0x4;
constexpr std::uint32_t kWorkBits = 0x7;

// Start values of rows that hold nothing yet: the first real edge replaces them in min or max. Two
// x values near kLeftStart can still be added in 32 bits when a parent is centred, as twice
// 0x1FFFFFFF is 0x3FFFFFFE.
constexpr std::int32_t kLeftStart = 0x1FFFFFFF;
constexpr std::int32_t kRightStart = static_cast<std::int32_t>(0xE0000000u);

// Only the first output is looked at; a node that feeds a reference connection there still heads a
// tree of its own.
bool is_top_like(const FaultTreeNode* n) {
    return !n->outHead || (n->outHead->flags & kConnReference);
}

bool has_any_input(const FaultTreeNode* n) {
    for (int s = 0; s < kSlotCount; ++s)
        if (n->slotHead[s] && n->slotHead[s]->connHead) return true;
    return false;
}

// The state of one tree's layout: the row span and bottom row of each node, and the profiles.
class TreeLayout {
public:
    TreeLayout(CFaultTreeDoc& doc, std::int32_t gap) : doc_(doc), g_(gap), v_(doc.m_nodeHalfHeight) {}

    // Rows are one node half height (v_) high and count downwards from the top of the tree; bottom
    // is the first row after the node. With v_ 10, a rectangle 40 high spans 4 + 2 = 6 rows, or 9
    // with the space for a NOT.
    void Measure(FaultTreeNode* n, std::int32_t bottom_row, bool not_space) {
        n->marks |= kWorkPlaced;
        std::int32_t span = (n->rect.bottom - n->rect.top) / v_ + 2;
        if ((not_space || (n->outHead && (n->outHead->flags & kConnNegated))) &&
            !(doc_.m_flags & kDocMiniatureNots))
            span += 3;
        Work& w = work_[n];
        w.span = span;
        w.bottom = bottom_row + span;
        rows_ = std::max(rows_, w.bottom);
        // Nothing below a reference or collapsed node is measured here. The cleared bit keeps
        // ForInputs from going there, where work_.at would throw for a node without an entry.
        if (n->IsReference() || (n->flags & kNodeCollapsed) || !has_any_input(n)) {
            n->marks &= ~kWorkHasChildren;
            return;
        }
        n->marks |= kWorkHasChildren;
        CFaultTreeDoc::SyncProbabilityList(n, true);
        // One negated input gives the extra rows to all inputs of the node, so that siblings of
        // equal height stay level.
        bool negated = false;
        for (int s = 0; s < kSlotCount; ++s)
            if (n->slotHead[s])
                for (const FaultTreeConnection* c = n->slotHead[s]->connHead; c; c = c->nextIn)
                    if (c->flags & kConnNegated) negated = true;
        const std::int32_t bottom = w.bottom;
        for (int s = kSlotCount - 1; s >= 0; --s)
            if (n->slotHead[s])
                for (FaultTreeConnection* c = n->slotHead[s]->connTail; c; c = c->prevIn)
                    Measure(c->source, bottom, negated);
    }

    std::int32_t Bottom(const FaultTreeNode* n) const { return work_.at(n).bottom; }
    std::int32_t Rows() const { return rows_; }

    void Allocate() {
        left_.assign(static_cast<std::size_t>(rows_) + 1, kLeftStart);
        right_.assign(static_cast<std::size_t>(rows_) + 1, kRightStart);
    }

    // Returns true when a centred node has space to spare on its right, which tells the parent
    // that closing up its inputs may gain something. A node without children is set flush against
    // its neighbour and returns false.
    bool Place(FaultTreeNode* n, std::int32_t row) {
        const std::int32_t span = work_.at(n).span;
        std::int32_t b = kLeftStart;
        // left_ holds the left edges of what already stands to the right; the tightest of the
        // node's rows decides.
        for (std::int32_t r = row; r < row + span; ++r) b = std::min(b, left_[r]);
        const std::int32_t h = HalfWidth(n);
        const std::int32_t c = row + span;
        bool result = false;
        if (!(n->marks & kWorkHasChildren)) {
            // With b 100, gap 10 and half width 20, x is 70 and the right edge 90. In empty rows x
            // lands near kLeftStart, which is harmless because only relative positions count until
            // AutoArrange shifts the tree.
            n->x = b - g_ - h;
        } else {
            const FaultTreeConnection* leftmost = nullptr;
            const FaultTreeConnection* rightmost = nullptr;
            // Slots and their inputs are taken from last to first, so each subtree finds its
            // right-hand neighbours already in left_. The first slot met that has inputs supplies
            // the rightmost one, the last such slot the leftmost.
            for (int s = kSlotCount - 1; s >= 0; --s) {
                FaultTreeInterval* e = n->slotHead[s];
                if (!e || !e->connHead) continue;
                if (!rightmost) rightmost = e->connTail;
                leftmost = e->connHead;
                bool room = false;
                for (FaultTreeConnection* k = e->connTail; k; k = k->prevIn)
                    room = Place(k->source, c) || room;
                if (!room) continue;
                // Second pass, from left to right: the right profile is rebuilt for this slot's
                // inputs alone, and each subtree is pulled left towards those before it.
                for (std::size_t r = static_cast<std::size_t>(c); r < right_.size(); ++r) right_[r] = kRightStart;
                RecordRight(e->connHead->source);
                for (FaultTreeConnection* k = e->connHead->nextIn; k; k = k->nextIn) {
                    const std::int32_t o = Overlap(k->source, kRightStart);
                    // A result still at kRightStart means the subtree shares no row with anything
                    // recorded, so there is no distance to move by.
                    if (o < 0 && o != kRightStart) {
                        Shift(k->source, o);
                        RecordRight(k->source);
                    } else if (k->nextIn) {
                        RecordRight(k->source);
                    }
                }
            }
            n->x = (leftmost->source->x + rightmost->source->x) / 2;
            // With b 100, gap 10 and half width 20, a centre at 40 leaves room 30. A centre at 80
            // gives -10, so the node moves to 70 together with all its inputs, which keeps it
            // centred over them.
            const std::int32_t room = b - n->x - g_ - h;
            if (room < 0) {
                Shift(n, room);
            } else {
                result = room > 0;
            }
        }
        // Plain assignment is enough, since the node now lies left of b, the smallest edge these
        // rows held.
        for (std::int32_t r = row; r < row + span; ++r) left_[r] = n->x - h;
        return result;
    }

private:
    struct Work {
        std::int32_t span = 0;
        std::int32_t bottom = 0;
    };

    static std::int32_t HalfWidth(const FaultTreeNode* n) { return (n->rect.right - n->rect.left) / 2; }
    std::int32_t FirstRow(const FaultTreeNode* n) const {
        const Work& w = work_.at(n);
        return w.bottom - w.span;
    }

    template <typename F>
    static void ForInputs(FaultTreeNode* n, F&& f) {
        if (!(n->marks & kWorkHasChildren)) return;
        for (int s = kSlotCount - 1; s >= 0; --s)
            if (n->slotHead[s])
                for (FaultTreeConnection* c = n->slotHead[s]->connTail; c; c = c->prevIn) f(c->source);
    }

    // Right profile = the node's right edge on its rows, and the same for everything below it.
    void RecordRight(FaultTreeNode* n) {
        const std::int32_t h = HalfWidth(n);
        const std::int32_t first = FirstRow(n);
        for (std::int32_t r = first; r < first + work_.at(n).span; ++r) right_[r] = std::max(right_[r], n->x + h);
        ForInputs(n, [&](FaultTreeNode* in) { RecordRight(in); });
    }

    // How far the node (and everything below it) may move right before it touches what the
    // right profile holds; negative means it may move left by that much. Stops at the first
    // value that is not negative.
    std::int32_t Overlap(FaultTreeNode* n, std::int32_t so_far) {
        const std::int32_t first = FirstRow(n);
        std::int32_t edge = kRightStart;
        for (std::int32_t r = first; r < first + work_.at(n).span; ++r) edge = std::max(edge, right_[r]);
        std::int32_t o = so_far;
        // The move that would put the node exactly one gap right of the edge. With edge 50, gap
        // 10, half width 20 and x 95 it is -15: the node may go to 80, with its left edge at 60.
        // The maximum over the subtree is the move that all its nodes can make.
        if (edge != kRightStart) o = std::max(o, edge + g_ + HalfWidth(n) - n->x);
        if (o >= 0) return o;
        ForInputs(n, [&](FaultTreeNode* in) {
            if (o < 0) o = std::max(o, Overlap(in, o));
        });
        return o;
    }

    // Moves the node and everything below it by dx; the left profile keeps the smallest left
    // edge of each row.
    void Shift(FaultTreeNode* n, std::int32_t dx) {
        // Both callers pass a negative dx. A move to the right would leave left_ too small,
        // because min cannot raise an edge.
        n->x += dx;
        const std::int32_t first = FirstRow(n);
        for (std::int32_t r = first; r < first + work_.at(n).span; ++r)
            left_[r] = std::min(left_[r], n->x - HalfWidth(n));
        ForInputs(n, [&](FaultTreeNode* in) { Shift(in, dx); });
    }

    CFaultTreeDoc& doc_;
    std::int32_t g_;
    std::int32_t v_;
    std::int32_t rows_ = 0;
    std::unordered_map<const FaultTreeNode*, Work> work_;
    std::vector<std::int32_t> left_;
    std::vector<std::int32_t> right_;
};

// The anchor lies in s's tree through probability-slot inputs.
bool lies_below(const FaultTreeNode* s, const FaultTreeNode* anchor) {
    if (s == anchor) return true;
    for (const FaultTreeConnection* c = s->inHead; c; c = c->nextIn)
        if (lies_below(c->source, anchor)) return true;
    return false;
}

}  // namespace

ScrollBarState scroll_bar_state(double extent_max, double extent_min, std::int32_t client) {
    ScrollBarState out;
    const double extent = extent_max - extent_min;
    // A zero extent gives infinity or NaN here, and the page falls back to its limit of 16000. An
    // empty drawing has an extent of minus infinity, which gives page 0 and, below, the middle
    // position.
    const double page = static_cast<double>(client) * 32000.0 / extent;
    out.page = (std::isfinite(page) && page >= 0 && page <= 16000) ? static_cast<std::int32_t>(page) : 16000;
    const double margin = 0.75 * client;
    // The thumb shows where coordinate 0 lies in the extent widened by 0.75 client on both sides.
    // For extents -800 to 800 and client 400 the page is 8000 and the position 1100 / 2200 * 24000
    // = 12000.
    if (extent + 2 * margin > 0 && margin - extent_min > 0)
        out.position = static_cast<std::int32_t>((margin - extent_min) / (extent + 2 * margin) * (32000 - out.page));
    else
        out.position = (32000 - out.page) / 2;
    return out;
}

double scroll_offset(int code, std::int32_t position, const ScrollBarState& bar, double extent_min, double extent_max,
                     std::int32_t client, double grid_step) {
    const double w = client;
    double g = 0;
    switch (code) {
    case kScrollLineUp: g = grid_step > 0 ? -grid_step : -0.1 * w; break;
    case kScrollLineDown: g = grid_step > 0 ? grid_step : 0.1 * w; break;
    case kScrollPageUp: g = -0.75 * w; break;
    case kScrollPageDown: g = 0.75 * w; break;
    case kScrollThumbPosition:
    case kScrollThumbTrack: {
        const double range = 32000.0 - bar.page;
        if (range <= 0) return 0;
        // Inverse of the position formula in scroll_bar_state: with the same extents and client,
        // position 12000 of range 24000 gives -1100 + 0.5 * 2200 = 0.
        g = extent_min - 0.75 * w + position / range * (extent_max - extent_min + 1.5 * w);
        break;
    }
    case kScrollTop: g = extent_min; break;
    case kScrollBottom: g = extent_max; break;
    default: return 0;
    }
    bool limited = false;
    if (g < 0) {
        // Raises the offset to extent_min - w / 2 at least. This can reverse the direction: with g
        // -100, extent_min 500 and w 400 the result is 300, which brings a drawing beyond the edge
        // back into view.
        const double over = extent_min - g - w / 2;
        if (over > 0) {
            g += over;
            limited = true;
        }
    } else {
        const double over = -(w / 2) - (extent_max - g);
        if (over > 0) {
            g -= over;
            limited = true;
        }
    }
    // Truncation goes towards zero: with a grid step of 50, a limited -1137 becomes -1100. Offsets
    // that were not limited are not rounded.
    if (limited && grid_step > 0) g = std::trunc(g / grid_step) * grid_step;
    return g;
}

void FaultTreeGeometry::AutoArrange(FaultTreeNode* anchor) {
    CFaultTreeDoc& doc = m_doc;
    FaultTreeNode* single = nullptr;
    const bool one_top = doc.FindTopNode(&single) == 1;
    std::vector<FaultTreeNode*> roots;
    int top_like = 0;
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) {
        // Bits left from earlier work would make a node look placed or arranged, so they go before
        // the first tree is measured.
        n->marks &= ~kWorkBits;
        if (is_top_like(n)) {
            ++top_like;
            if (!one_top) roots.push_back(n);
        }
    }
    if (one_top) roots.push_back(single);
    const std::int32_t gap = m_maxCharWidth / 2 + doc.m_gateHalfWidth;
    const std::int32_t v = doc.m_nodeHalfHeight;

    for (FaultTreeNode* s : roots) {
        TreeLayout layout(doc, gap);
        layout.Measure(s, 0, false);
        FaultTreeNode* a = nullptr;
        // With several trees, one that does not contain the caller's anchor picks its own below.
        if (anchor && (one_top || lies_below(s, anchor))) {
            a = anchor;
        } else {
            double best_distance = 0;
            for (FaultTreeNode* c = doc.m_nodeHead; c; c = c->next) {
                // Besides nodes without outputs, the roots of trees arranged earlier in this run
                // count as candidates; the greatest distance found decides.
                const bool candidate =
                    !c->outHead || ((c->outHead->flags & kConnReference) && (c->marks & kWorkArranged));
                if (!candidate) continue;
                FaultTreeNode* found = nullptr;
                double d = 0;
                doc.FindExtremeNode(c, s, found, d, top_like <= 2);
                if (found && (!a || d > best_distance)) {
                    a = found;
                    best_distance = d;
                }
            }
        }
        // lies_below also follows inputs through reference and collapsed nodes, so the anchor may
        // not belong to this layout. Only a node that Measure marked has rows, and Bottom would
        // throw for any other.
        if (!a || !(a->marks & kWorkPlaced)) a = s;
        s->marks |= kWorkArranged;
        // Saved before Place, which overwrites the anchor's x with layout coordinates.
        const std::int32_t anchor_x = a->x;
        const std::int32_t anchor_y = a->y;

        layout.Allocate();
        layout.Place(s, 0);
        const std::int32_t dx = anchor_x - a->x;
        const std::int32_t anchor_bottom = layout.Bottom(a);
        for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) {
            if (!(n->marks & kWorkPlaced)) continue;
            // Cleared even for hidden nodes, or the next tree would take them for its own and look
            // up rows it never measured.
            n->marks &= ~kWorkPlaced;
            if (n->flags & kNodeHidden) continue;
            const std::int32_t bottom = layout.Bottom(n) - ((n->flags & kNodeCollapsed) ? 2 : 0);
            n->x += dx;
            // With v 10, anchor y 200 and anchor bottom 6, a node with bottom 12 gets y 260. A
            // collapsed one counts two rows less and gets 240.
            n->y = anchor_y + (bottom - anchor_bottom) * v;
            doc.UpdateNodeRect(n, true);
        }
    }
    doc.ClearMarks(kWorkBits, true, false);
    ComputeExtents();
}

void FaultTreeGeometry::ComputeExtents() {
    // A circuit starts from a square of one label width around the root, so its extents are never
    // empty. Without a root the tree form's items are used even if the circuit flag is set.
    if ((m_doc.m_flags & kDocCircuit) && m_circuitRoot) {
        const double half = m_labelWidth / 2.0;
        m_extentMinX = m_circuitRoot->xExact - half;
        m_extentMaxX = m_circuitRoot->xExact + half;
        m_extentMinY = m_circuitRoot->yExact - half;
        m_extentMaxY = m_circuitRoot->yExact + half;
        circuit_for_each(m_circuitRoot, [&](const CircuitElement* e) {
            ExtendExtents(e->x, e->y, false);
            if (e->kind == kCircuitParallel) ExtendExtents(e->rightX, e->y, false);
        });
    } else {
        // Reversed infinities in effect: the first point added becomes both minimum and maximum on
        // each axis.
        m_extentMinX = m_extentMinY = DBL_MAX;
        m_extentMaxX = m_extentMaxY = -DBL_MAX;
        for (FaultTreeNode* n = m_doc.m_nodeHead; n; n = n->next)
            if (!(n->flags & kNodeHidden)) AddNodeExtents(n, false);
        for (FaultTreeTextBlock* t = m_doc.m_textHead; t; t = t->next) AddRectExtents(t->rect, false);
    }
    UpdateScrollBars();
}

bool FaultTreeGeometry::ExtendExtents(double x, double y, bool update) {
    // The four tests are independent because the first point after a reset must set both ends.
    // Callers that pass update false refresh the bars themselves once all points are in.
    bool x_changed = false, y_changed = false;
    if (x < m_extentMinX) m_extentMinX = x, x_changed = true;
    if (x > m_extentMaxX) m_extentMaxX = x, x_changed = true;
    if (y < m_extentMinY) m_extentMinY = y, y_changed = true;
    if (y > m_extentMaxY) m_extentMaxY = y, y_changed = true;
    if (update && x_changed) m_hScroll = scroll_bar_state(m_extentMaxX, m_extentMinX, m_clientRect.right - m_clientRect.left);
    if (update && y_changed) m_vScroll = scroll_bar_state(m_extentMaxY, m_extentMinY, m_clientRect.bottom - m_clientRect.top);
    return x_changed || y_changed;
}

bool FaultTreeGeometry::AddRectExtents(const FtRect& r, bool update) {
    // Both corners are added before the results are combined; a direct || would skip the second
    // one whenever the first changed something.
    const bool a = ExtendExtents(r.left, r.top, update);
    const bool b = ExtendExtents(r.right, r.bottom, update);
    return a || b;
}

bool FaultTreeGeometry::AddNodeExtents(FaultTreeNode* n, bool update) {
    FtRect body{n->bodyLeft, n->bodyTop, n->bodyRight, n->bodyBottom};
    FtRect full = n->rect;
    if ((m_doc.m_flags & kDocSeriesMarks) && !n->IsGate() &&
        ((n->flags & kNodeSeries) || (n->kind == kModuleNode && m_doc.HasSeries(n, false)))) {
        // Room for the series mark on the left, a quarter of the body width: a body 80 wide
        // reaches 20 further.
        const std::int32_t mark = (n->bodyRight - n->bodyLeft) / 4;
        body.left -= mark;
        full.left -= mark;
    }
    const bool a = AddRectExtents(body, update);
    const bool b = AddRectExtents(full, update);
    return a || b;
}

void FaultTreeGeometry::UpdateScrollBars() {
    m_hScroll = scroll_bar_state(m_extentMaxX, m_extentMinX, m_clientRect.right - m_clientRect.left);
    m_vScroll = scroll_bar_state(m_extentMaxY, m_extentMinY, m_clientRect.bottom - m_clientRect.top);
}

// The extents shift along with the items and need no new scan. The scroll bars are not recomputed
// here.
void FaultTreeGeometry::MoveAll(std::int32_t dx, std::int32_t dy) {
    m_extentMinX += dx;
    m_extentMaxX += dx;
    m_extentMinY += dy;
    m_extentMaxY += dy;
    if (m_doc.m_flags & kDocCircuit) {
        if (m_circuitRoot) circuit_translate(m_circuitRoot, dx, dy);
        return;
    }
    if (dx == 0 && dy == 0) return;
    bool moved = false;
    for (FaultTreeNode* n = m_doc.m_nodeHead; n; n = n->next) {
        // Hidden nodes keep their old coordinates, in step with ComputeExtents and HitTestNode,
        // which pass over them too.
        if (n->flags & kNodeHidden) continue;
        n->x += dx, n->xPos += dx, n->bodyLeft += dx, n->bodyRight += dx, n->rect.left += dx, n->rect.right += dx;
        n->y += dy, n->yPos += dy, n->bodyTop += dy, n->bodyBottom += dy, n->rect.top += dy, n->rect.bottom += dy;
        moved = true;
    }
    for (FaultTreeConnection* c = m_doc.m_connHead; c; c = c->next) {
        c->vertLeft += dx, c->vertRight += dx, c->vertTop += dy, c->vertBottom += dy;
        moved = true;
    }
    for (FaultTreeTextBlock* t = m_doc.m_textHead; t; t = t->next) {
        t->x += dx, t->xPos += dx, t->rect.left += dx, t->rect.right += dx;
        t->y += dy, t->yPos += dy, t->rect.top += dy, t->rect.bottom += dy;
        moved = true;
    }
    if (moved) m_doc.UpdateStatusFlags();
}

namespace {

// Left and top edges belong to the rectangle, right and bottom do not: from 10 to 20, 10 hits and
// 20 misses. Neighbours that share an edge are thus never both hit, and an empty rectangle is
// never hit.
bool pt_in_rect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, std::int32_t x, std::int32_t y) {
    return x >= l && x < r && y >= t && y < b;
}

// Of several hits the one drawn last wins; on equal times the later one in the list.
template <typename T, typename Hit>
T* pick(T* head, Hit&& hit) {
    T* best = nullptr;
    for (T* item = head; item; item = item->next)
        if (hit(item) && (!best || item->drawTime >= best->drawTime)) best = item;
    return best;
}

}  // namespace

// Null when no visible node lies under the mouse point, as with the two tests below.
FaultTreeNode* FaultTreeGeometry::HitTestNode() const {
    return pick(m_doc.m_nodeHead, [&](const FaultTreeNode* n) {
        return !(n->flags & kNodeHidden) &&
               pt_in_rect(n->rect.left, n->rect.top, n->rect.right, n->rect.bottom, m_mousePointX, m_mousePointY);
    });
}

FaultTreeConnection* FaultTreeGeometry::HitTestConnection() const {
    // Either the vertical or the horizontal part of a connection counts as a hit.
    return pick(m_doc.m_connHead, [&](const FaultTreeConnection* c) {
        return !(c->flags & kConnHidden) &&
               (pt_in_rect(c->vertLeft, c->vertTop, c->vertRight, c->vertBottom, m_mousePointX, m_mousePointY) ||
                pt_in_rect(c->horzLeft, c->horzTop, c->horzRight, c->horzBottom, m_mousePointX, m_mousePointY));
    });
}

FaultTreeTextBlock* FaultTreeGeometry::HitTestTextBlock() const {
    return pick(m_doc.m_textHead, [&](const FaultTreeTextBlock* t) {
        return !(t->flags & kTextHidden) &&
               pt_in_rect(t->rect.left, t->rect.top, t->rect.right, t->rect.bottom, m_mousePointX, m_mousePointY);
    });
}

}  // namespace jov::ft
