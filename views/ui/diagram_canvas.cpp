/*
 * Paints the influence diagram of a document and turns mouse and key input into changes of it. One
 * gesture runs at a time, named by mode_: a press or a Begin method starts it, moves update press_
 * and current_, Overlay() shows it as a provisional outline, and a release or a further click
 * hands the result to the document's edit functions. Both points are in logical units, whose y
 * grows upward, unlike the widget's pixels. Zoom, pan and scrolling go through transform_diagram
 * on the document, while mapping_ depends on the widget's size alone. Selection and zoom live in
 * the document, not here.
 */
#include "views/ui/diagram_canvas.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <utility>
#include <cmath>

#include "charts/appearance/appearance.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "model/fault_tree_module.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/node_info.h"
#include "views/ui/infl_view.h"
#include "views/diagram_edit.h"
#include "views/diagram_geometry.h"
#include "views/ui/routed_menu.h"

namespace jov {

// doc.canvas is read into previous_canvas_ in the initialiser list, before the body puts this
// canvas in its place; the destructor needs that value to give the document its earlier canvas
// back.
DiagramCanvas::DiagramCanvas(CDrawDoc& doc, ModelViewHost& host, QWidget* parent)
    : fw::ZoomCanvas(parent), doc_(doc), host_(host), previous_canvas_(doc.canvas) {
    setObjectName(QStringLiteral("DiagramCanvas"));
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive with no button held too: the outline of a node being placed, the line of
    // an arc being drawn and the cursor over a collection's edge all follow the free pointer.
    setMouseTracking(true);
    // Qt no longer erases the background with this attribute, so paintEvent has to fill the whole
    // exposed rectangle itself. It does so before testing detached_, so a detached canvas shows
    // white and not leftover pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(120, 90);
    doc_.canvas = this;
    ensure_diagram_font(doc_);
    set_default_diagram_colors(workspace_appearance().DiagramIDDT, doc_.infl_line_width);
    // Drops the marks of earlier measuring on nodes and arcs, so that sizes and paths worked out
    // under another canvas, font or line width do not pass for current.
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc_.node_first[k]; n; n = n->next) n->role_flags &= ~kRoleMeasured;
    for (ModelArc* a = doc_.arc_first; a; a = a->next) a->flags &= ~kArcPathValid;
}

// The document's canvas is put back only while it is still this one; if another canvas has taken
// over since, that one stays. detached_ is tested first, so a detached canvas does not read the
// document here.
DiagramCanvas::~DiagramCanvas() {
    if (!detached_ && doc_.canvas == this) doc_.canvas = previous_canvas_;
}

// Cuts the canvas off from the document for good: nothing here sets detached_ back to false.
// Painting stops after the white fill, queued commands are dropped when they come up, and the
// disabled widget gets no more mouse or key input. doc_.canvas is left as it is.
void DiagramCanvas::Detach() {
    detached_ = true;
    mode_ = Mode::Idle;
    setEnabled(false);
}

void DiagramCanvas::drawing_undone(const DrawingUndoOutcome&) {
    // The restored records may not hold the items a gesture was holding on to.
    mode_ = Mode::Idle;
    arc_from_ = nullptr;
    arc_pressed_ = nullptr;
    bend_arc_ = nullptr;
    dragged_ = false;
    UpdateCursor();
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc_.node_first[k]; n; n = n->next) n->role_flags &= ~kRoleMeasured;
    for (ModelArc* a = doc_.arc_first; a; a = a->next) a->flags &= ~kArcPathValid;
    update();
}

// Queues the command, so it runs after the event handler that posted it has returned. The canvas
// is the context object, so Qt discards the call if the canvas is destroyed first; detached_ and
// run_command are tested at delivery, not at posting.
void DiagramCanvas::post_command(int command) {
    QMetaObject::invokeMethod(
        this,
        [this, command] {
            if (!detached_ && run_command) run_command(command);
        },
        Qt::QueuedConnection);
}

// For edits of the document: it schedules a repaint and tells the owner through the optional
// callback. Changes of the view or the selection alone, such as a pan or a band, call update()
// instead.
void DiagramCanvas::Changed() {
    update();
    if (changed) changed();
}

// Describes the gesture under way for draw_diagram and changes nothing in the document, so a
// gesture can be given up at any moment without undoing anything. Idle, ArcStart and Panning yield
// an empty overlay.
CanvasOverlay DiagramCanvas::Overlay() const {
    CanvasOverlay o;
    const DiagramMetrics m = diagram_metrics(doc_);
    switch (mode_) {
    case Mode::Placing: {
        const std::int32_t x = static_cast<std::int32_t>(current_.x()), y = static_cast<std::int32_t>(current_.y());
        const std::int32_t hw = m.node_half_width, hh = m.node_half_height;
        // Rect takes left, top, right, bottom, and with y growing upward its top is the smaller y.
        // A pointer at (100, 50) with half sizes 30 and 20 gives {70, 30, 130, 70}.
        o.outlines.push_back({Rect{x - hw, y - hh, x + hw, y + hh}, tool_shape(tool_)});
        break;
    }
    case Mode::Moving:
        if (dragged_) {
            const auto dx = static_cast<std::int32_t>(current_.x() - press_.x());
            const auto dy = static_cast<std::int32_t>(current_.y() - press_.y());
            // The selected items keep their own boxes until the release; what moves is a copy of
            // each box, shifted by the way from press_ to current_. Items other than nodes and
            // text blocks get no outline.
            for (SelectionEntry* e = doc_.sel_first; e; e = e->next) {
                Rect r;
                int shape = 5;
                if (e->kind == kSelNode) {
                    const auto* n = static_cast<const ModelNode*>(e->item);
                    r = n->box;
                    // The collection flag outranks the continuous flag; a node with neither uses
                    // its kind as the shape number.
                    shape = (n->flags & kNodeCollection) ? 9 : (n->flags & kNodeContinuous) ? 8 : n->kind;
                } else if (e->kind == kSelTextBlock) {
                    r = static_cast<const TextBlock*>(e->item)->box;
                } else {
                    continue;
                }
                o.outlines.push_back({Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, shape});
            }
        }
        break;
    // Resizing shares the band's drawing because it keeps the collection's new box in the same two
    // points: press_ is the upper-left corner and current_ the lower-right one.
    case Mode::Resizing:
    case Mode::Band:
        o.band = true;
        o.x0 = press_.x();
        o.y0 = press_.y();
        o.x1 = current_.x();
        o.y1 = current_.y();
        break;
    case Mode::ArcDraw:
        if (arc_from_) {
            o.arc_line = true;
            o.x0 = arc_from_->x;
            o.y0 = arc_from_->y;
            o.x1 = current_.x();
            o.y1 = current_.y();
        }
        break;
    case Mode::Bending:
        o.arc_line = true;
        o.x0 = press_.x();
        o.y0 = press_.y();
        o.x1 = current_.x();
        o.y1 = current_.y();
        break;
    default: break;
    }
    return o;
}

void DiagramCanvas::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), Qt::white);
    if (detached_) return;
    DiagramPaintOptions options;
    options.paint_rect = QRectF(event->rect());
    const CanvasOverlay overlay = Overlay();
    try {
        draw_diagram(p, doc_, mapping_, options, &overlay);
    } catch (const JovError&) {
        // Reported by the error facility; the canvas keeps working.
    }
    // Running this with each paint means that a change ending in update() needs no call of its own
    // to bring the scroll bars into line.
    UpdateScrollBars();
}

// The mapping can be rebuilt from the size alone because it holds neither zoom nor pan; those are
// carried by the document and survive a resize.
void DiagramCanvas::resizeEvent(QResizeEvent*) {
    mapping_ = CanvasMapping::Centred(width(), height());
}

// Has to run after mode_ is set, since it reads nothing else. Resizing keeps the cursor that
// hovering over the edge has already set. Panning falls under the default and would lose its
// closed hand here, which is why PressIdle sets that cursor directly.
void DiagramCanvas::UpdateCursor() {
    switch (mode_) {
    case Mode::Placing: setCursor(Qt::CrossCursor); break;
    case Mode::ArcStart:
    case Mode::ArcDraw: setCursor(Qt::PointingHandCursor); break;
    case Mode::Bending: setCursor(Qt::SizeAllCursor); break;
    case Mode::Resizing: break;
    default: unsetCursor(); break;
    }
}

// CancelGesture comes first because it sets mode_ to Idle and would otherwise wipe out the new
// mode; the other Begin methods follow the same order.
void DiagramCanvas::BeginPlacing(int tool) {
    CancelGesture();
    tool_ = tool;
    mode_ = Mode::Placing;
    const QPoint inside = mapFromGlobal(QCursor::pos());
    // When the command was given with the pointer outside the canvas, as from a menu, the outline
    // waits at the logical origin until the first mouse move.
    current_ = rect().contains(inside) ? ToLogical(inside) : QPointF(0, 0);
    UpdateCursor();
    update();
}

// Acts on the selected nodes, leaving out collections. With none, ArcStart waits for a click on a
// start node; with one, ArcDraw begins at that node; with more, the arcs are made at once and no
// gesture follows.
void DiagramCanvas::BeginArc() {
    CancelGesture();
    ModelNode* first = nullptr;
    std::vector<ModelNode*> others;
    for (SelectionEntry* e = doc_.sel_first; e; e = e->next)
        if (e->kind == kSelNode) {
            auto* n = static_cast<ModelNode*>(e->item);
            if (n->flags & kNodeCollection) continue;
            if (!first)
                first = n;
            else
                others.push_back(n);
        }
    if (!first) {
        mode_ = Mode::ArcStart;
    } else if (others.empty()) {
        arc_from_ = first;
        // An arc out of a value node is asked for as information alone, one out of another kind as
        // values and information together. The same choice is made wherever an arc's start node is
        // set.
        arc_tool_ = first->kind == kValueNode ? kArcInformation : (kArcValues | kArcInformation);
        current_ = QPointF(first->x, first->y);
        mode_ = Mode::ArcDraw;
    } else {
        // From the first selected node to every other one, under one snapshot: "Add Arcs" from
        // three selected nodes on.
        const std::uint32_t tool = first->kind == kValueNode ? kArcInformation : (kArcValues | kArcInformation);
        save_drawing_undo(doc_, others.size() >= 2 ? "Add Arcs" : "Add Arc");
        int made = 0;
        for (ModelNode* to : others) {
            // Into a fault-tree event the model's tree connects too; an arc there is reused.
            const bool event = arc_feeds_fault_tree_event(to);
            const bool existing = ModelNode::HasArcTo(to, first, ~0u);
            if (existing && !event) continue;
            const std::uint32_t flags = new_arc_flags(default_influence, first, to, tool);
            try {
                // The check that may throw comes before the fault-tree connection and before
                // NewArc, so a refused arc skips both and the loop goes on with the next target.
                // An arc that exists already is not checked again and counts as keeping the
                // target's independence.
                const int keeps = existing ? 1 : doc_.AddArcChecked(first, to, nullptr, flags);
                if (event && !connect_fault_tree_event(doc_, first, to)) continue;
                if (existing) {
                    ++made;
                    continue;
                }
                if (ModelArc* arc = doc_.NewArc(flags, first, to)) {
                    // An id that NewArc has already given is kept; the document's next id is drawn
                    // only when it is zero.
                    arc->object_id = arc->object_id ? arc->object_id : doc_.NextObjectId();
                    if (!keeps) to->flags &= ~kNodeIndependent;
                    ++made;
                }
            } catch (const JovError&) {
                // Shown when raised (a cycle, say); the other arcs are still drawn.
            }
        }
        // The snapshot was saved before the first arc was tried. If no arc came of it, it is
        // withdrawn, so that Undo does not offer a step that changes nothing.
        if (made == 0)
            cancel_drawing_undo(doc_);
        else
            Changed();
    }
    UpdateCursor();
    update();
}

void DiagramCanvas::BeginBend() {
    CancelGesture();
    ModelArc* arc = doc_.last_arc;
    // last_arc can still name an arc that has since been unselected, so being selected is tested
    // separately. Without a selected arc the canvas stays idle.
    if (!arc || !doc_.FindSelected(kSelArc, arc)) return;
    bend_arc_ = arc;
    // The rubber line starts halfway between the two node centres: for nodes at (0, 0) and (100,
    // 40) that is (50, 20). The next left press sets the bend where the pointer is.
    press_ = QPointF((arc->from->x + arc->to->x) / 2.0, (arc->from->y + arc->to->y) / 2.0);
    current_ = press_;
    mode_ = Mode::Bending;
    UpdateCursor();
}

// The common way back to Idle. press_ and current_ are left alone on purpose: the release of a
// move or a band calls this first and reads both points afterwards. A caller that still needs
// arc_from_, bend_arc_ or dragged_ must copy it beforehand.
void DiagramCanvas::CancelGesture() {
    EndPan();
    mode_ = Mode::Idle;
    arc_from_ = nullptr;
    bend_arc_ = nullptr;
    dragged_ = false;
    UpdateCursor();
    update();
}

void DiagramCanvas::FinishArc(ModelNode* target, bool keep_mode) {
    // Copied before CancelGesture, which sets arc_from_ to null.
    ModelNode* from = arc_from_;
    if (!keep_mode) CancelGesture();
    try {
        if (add_diagram_arc(doc_, from, target, arc_tool_, default_influence)) Changed();
    } catch (const JovError&) {
        // Shown when raised (a cycle, say); no arc is drawn.
    }
    // With keep_mode the start node and the mode are set again whatever the calls above did to
    // them, so several arcs can be drawn from one node in a row, even after one was refused.
    if (keep_mode) {
        arc_from_ = from;
        mode_ = Mode::ArcDraw;
    }
    update();
}

// Looks at what lies under the press in a fixed order, and the first hit decides: a collection's
// edge, a node, an arc, a text block, then empty space. The caller has already set press_ to the
// same point, from which moving, band and panning are measured.
void DiagramCanvas::PressIdle(QMouseEvent* event, const QPointF& at) {
    // Rounded down rather than cut off, so that negative coordinates go the same way as positive
    // ones: -0.5 becomes -1, where a plain cast would give 0 and make the unit around the origin
    // twice as wide.
    const auto x = static_cast<std::int32_t>(std::floor(at.x()));
    const auto y = static_cast<std::int32_t>(std::floor(at.y()));
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    if (!ctrl && !shift) {
        int edges[4];
        // Tested before the nodes, because an edge belongs to the collection's own box and a node
        // hit there would start a move instead. With Ctrl or Shift held the edge has no meaning of
        // its own.
        if (ModelNode* collection = CollectionEdgeAt(at, edges)) {
            // A plain press on an expanded collection's edge: a band of its box whose edges
            // under the pointer follow it until the release.
            doc_.ClearSelection();
            doc_.Select(kSelNode, collection, true);
            resize_collection_ = collection;
            std::copy(edges, edges + 4, resize_edges_);
            press_ = QPointF(collection->box.left, collection->box.bottom);
            current_ = QPointF(collection->box.right, collection->box.top);
            mode_ = Mode::Resizing;
            update();
            return;
        }
    }
    if (ModelNode* node = node_at_point(doc_, x, y, false)) {
        if (in_collapse_box(doc_, node, at.x(), at.y())) {
            // The collection's collapse box: the collection is chosen as a click chooses it,
            // then collapses or expands.
            if (!doc_.FindSelected(kSelNode, node)) {
                if (!ctrl) doc_.ClearSelection();
                doc_.Select(kSelNode, node, true);
            }
            doc_.last_node = node;
            toggle_collection_collapse(doc_, node);
            Changed();
            update();
            return;
        }
        // Shift starts an arc from the node. A drag ends it on the node where the button is
        // released; a release on the start node or on empty space leaves ArcDraw running, so the
        // target can also be clicked afterwards.
        if (shift && !(node->flags & kNodeCollection)) {
            doc_.ClearSelection();
            doc_.Select(kSelNode, node, true);
            arc_from_ = node;
            arc_tool_ = node->kind == kValueNode ? kArcInformation : (kArcValues | kArcInformation);
            mode_ = Mode::ArcDraw;
            UpdateCursor();
            return;
        }
        // Ctrl takes a selected node out, or adds an unselected one and lets it be dragged. A
        // plain press on a node that is already selected keeps the whole selection, so that
        // several nodes can be dragged together.
        SelectionEntry* entry = doc_.FindSelected(kSelNode, node);
        if (ctrl) {
            if (entry) {
                doc_.Unselect(entry, true);
                update();
                return;
            }
            doc_.Select(kSelNode, node, true);
        } else if (!entry) {
            doc_.ClearSelection();
            doc_.Select(kSelNode, node, true);
        } else {
            doc_.last_node = node;
        }
        // The press alone moves nothing: mouseMoveEvent sets dragged_ once the pointer has gone
        // far enough, and without it the release counts as a click.
        mode_ = Mode::Moving;
        dragged_ = false;
        update();
        return;
    }
    // Arcs come after nodes, so a node lying over an arc wins. Choosing an arc starts no gesture,
    // and the mode stays Idle.
    if (ModelArc* arc = arc_at_point(doc_, x, y)) {
        SelectionEntry* entry = doc_.FindSelected(kSelArc, arc);
        if (ctrl && entry) {
            doc_.Unselect(entry, true);
        } else {
            if (!ctrl && !entry) doc_.ClearSelection();
            if (!doc_.FindSelected(kSelArc, arc)) doc_.Select(kSelArc, arc, true);
            doc_.last_arc = arc;
        }
        update();
        return;
    }
    if (TextBlock* block = text_block_at_point(doc_, x, y)) {
        SelectionEntry* entry = doc_.FindSelected(kSelTextBlock, block);
        if (ctrl && entry) {
            doc_.Unselect(entry, true);
            update();
            return;
        }
        if (!ctrl && !entry) doc_.ClearSelection();
        if (!doc_.FindSelected(kSelTextBlock, block)) doc_.Select(kSelTextBlock, block, true);
        mode_ = Mode::Moving;
        dragged_ = false;
        update();
        return;
    }
    // Shift on empty space opens a selection band, and Ctrl with it keeps what is selected
    // already. Ctrl alone does nothing there, so a missed click does not cost the selection.
    if (shift) {
        if (!ctrl) doc_.ClearSelection();
        mode_ = Mode::Band;
        update();
        return;
    }
    if (ctrl) return;
    // A plain press on empty space takes the drawing in hand; a release that did not move it
    // clears the selection.
    mode_ = Mode::Panning;
    // BeginPan takes pixels, not the logical point, as do FollowPan and PanStep.
    BeginPan(event->position());
    setCursor(Qt::ClosedHandCursor);
}

// Shifts the drawing by one step of a pan, given in pixels. Taking the difference after converting
// both points allows for the scale and the reversed y axis at once. An extent without width or
// height ends the gesture, and false is returned whenever nothing was moved.
bool DiagramCanvas::PanStep(const QPointF& from, const QPointF& to) {
    measure_diagram_nodes(doc_);
    const BoundingBox extent = diagram_extent(doc_);
    if (extent.max_x <= extent.min_x || extent.max_y <= extent.min_y) {
        CancelGesture();
        return false;
    }
    const QPointF a = ToLogical(from), b = ToLogical(to);
    if (!transform_diagram(doc_, 1.0, 0, 0, b.x() - a.x(), b.y() - a.y())) return false;
    // The point in hand is now under the pointer.
    UpdateScrollBars();
    update();
    return true;
}

void DiagramCanvas::FinishPan(const QPointF& at) {
    // The answer has to be taken here: CancelGesture below calls EndPan as well and throws its
    // result away.
    const bool panned = EndPan();
    const QPointF press = press_;
    const bool moved_enough = PanTracker().Beyond(fw::kPanStartMoves);
    CancelGesture();
    if (!panned) {
        doc_.ClearSelection();
        update();
        return;
    }
    // With the grid on, a pan ends on whole grid steps.
    if (!(doc_.infl_vis_flags & 0x3)) return;
    const double step = std::max(1, doc_.infl_grid_size) * static_cast<double>(diagram_metrics(doc_).char_height);
    // mapping_ does not change during a pan, so the logical distance between press and release is
    // the whole way the drawing was moved.
    const double dx = at.x() - press.x(), dy = at.y() - press.y();
    if ((std::fabs(dx) <= 5 && std::fabs(dy) <= 5) || !moved_enough || step <= 1.0) return;
    // fx and fy are the parts of a step left over after rounding to the nearest whole one. With a
    // step of 20 and dx of 47, dx / step is 2.35, the nearest whole number is 2 and fx is 0.35;
    // moving back by 7 leaves a pan of 40, two steps.
    const double fx = dx / step - std::floor(dx / step + 0.5), fy = dy / step - std::floor(dy / step + 0.5);
    if (transform_diagram(doc_, 1.0, 0, 0, -fx * step, -fy * step)) {
        UpdateScrollBars();
        update();
    }
}

void DiagramCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QToolTip::hideText();
    const QPointF at = ToLogical(event->position());
    current_ = at;
    if (event->button() == Qt::RightButton) {
        // During a gesture the right button only gives it up and leaves the selection as it is.
        if (mode_ != Mode::Idle) {
            CancelGesture();
            return;
        }
        // What lies under the pointer becomes the selection the pop-up acts on, unless it is
        // selected already.
        const auto x = static_cast<std::int32_t>(std::floor(at.x())), y = static_cast<std::int32_t>(std::floor(at.y()));
        if (ModelNode* node = node_at_point(doc_, x, y, false)) {
            if (!doc_.FindSelected(kSelNode, node)) {
                doc_.ClearSelection();
                doc_.Select(kSelNode, node, true);
            }
            doc_.last_node = node;
        } else if (ModelArc* arc = arc_at_point(doc_, x, y)) {
            if (!doc_.FindSelected(kSelArc, arc)) {
                doc_.ClearSelection();
                doc_.Select(kSelArc, arc, true);
            }
            doc_.last_arc = arc;
        }
        update();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    try {
        switch (mode_) {
        case Mode::Placing: {
            const int tool = tool_;
            // The placing is over before the callbacks run, so events handled while they are at
            // work find an idle canvas. It also means that one command places one node.
            CancelGesture();
            if (tool == kToolStrategyTable) {
                if (place_strategy_table) place_strategy_table(at.x(), at.y());
                return;
            }
            if (ModelNode* node = place_diagram_node(doc_, tool, at.x(), at.y())) {
                Changed();
                // true tells the callback that the node has just been placed; a double-click on an
                // existing node passes false.
                if (define_node) define_node(node, true);
            }
            return;
        }
        case Mode::ArcStart: {
            ModelNode* node = node_at_point(doc_, static_cast<std::int32_t>(std::floor(at.x())),
                                            static_cast<std::int32_t>(std::floor(at.y())), false);
            // A press on empty space or on a collection just clears the selection and leaves
            // ArcStart waiting for a proper start node.
            doc_.ClearSelection();
            if (node && !(node->flags & kNodeCollection)) {
                doc_.Select(kSelNode, node, true);
                arc_from_ = node;
                arc_tool_ = node->kind == kValueNode ? kArcInformation : (kArcValues | kArcInformation);
                mode_ = Mode::ArcDraw;
                UpdateCursor();
            }
            update();
            return;
        }
        case Mode::ArcDraw: {
            ModelNode* node = node_at_point(doc_, static_cast<std::int32_t>(std::floor(at.x())),
                                            static_cast<std::int32_t>(std::floor(at.y())), false);
            // A click on another node ends the arc there; whether the press is a click or the
            // start of a drag from that node is known at the release.
            if (node && node != arc_from_ && !(node->flags & kNodeCollection)) {
                arc_pressed_ = node;
                press_ = at;
            }
            return;
        }
        case Mode::Bending: {
            // Copied first, because CancelGesture sets bend_arc_ to null.
            ModelArc* arc = bend_arc_;
            CancelGesture();
            if (arc) {
                bend_arc(doc_, arc, at.x(), at.y());
                Changed();
            }
            return;
        }
        default:
            press_ = at;
            PressIdle(event, at);
        }
    } catch (const JovError&) {
        CancelGesture();
    }
}

void DiagramCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = ToLogical(event->position());
    // Resizing returns before current_ is set, because there current_ is a corner of the band and
    // not the pointer.
    if (mode_ == Mode::Resizing) {
        FollowResize(at);
        return;
    }
    if (mode_ == Mode::Idle && !(event->buttons() & Qt::LeftButton) && !detached_) {
        int edges[4];
        // edges is filled only when CollectionEdgeAt is called, so it may be read only when edge
        // is not null. Ctrl and Shift are left out here as in PressIdle, so the cursor promises a
        // resize just where a press would start one.
        const ModelNode* edge = (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) == 0
                                    ? CollectionEdgeAt(at, edges)
                                    : nullptr;
        if (!edge)
            unsetCursor();
        else if ((edges[0] && edges[2]) || (edges[1] && edges[3]))
            setCursor(Qt::SizeFDiagCursor);
        else if ((edges[0] && edges[3]) || (edges[1] && edges[2]))
            setCursor(Qt::SizeBDiagCursor);
        else if (edges[2] || edges[3])
            setCursor(Qt::SizeHorCursor);
        else
            setCursor(Qt::SizeVerCursor);
    }
    if (mode_ == Mode::Panning) {
        FollowPan(event->position());
        return;
    }
    current_ = at;
    if (mode_ == Mode::Moving && !dragged_) {
        // Measured in pixels, so the hand has to travel the same way on the screen whatever the
        // mapping's scale. Once set, dragged_ stays set, and going back to the start does not turn
        // the drag into a click.
        const QPointF d = ToPixel(press_.x(), press_.y()) - event->position();
        if (std::hypot(d.x(), d.y()) >= fw::kDragStartPixels) dragged_ = true;
    }
    if (mode_ == Mode::ArcDraw && arc_pressed_ && (event->buttons() & Qt::LeftButton)) {
        const QPointF d = ToPixel(press_.x(), press_.y()) - event->position();
        if (std::hypot(d.x(), d.y()) >= fw::kDragStartPixels) {
            // Dragged from the pressed node: the arc now runs from it, as the gesture shows.
            ModelNode* from = std::exchange(arc_pressed_, nullptr);
            doc_.ClearSelection();
            doc_.Select(kSelNode, from, true);
            arc_from_ = from;
            arc_tool_ = from->kind == kValueNode ? kArcInformation : (kArcValues | kArcInformation);
        }
    }
    if (mode_ != Mode::Idle) update();
}

void DiagramCanvas::FollowResize(const QPointF& at) {
    // The following edges move to the pointer while it stays on the inner side of the fixed
    // opposite edge; press_ holds the band's upper-left corner, current_ its lower-right one.
    const double fixed_left = press_.x(), fixed_upper = press_.y();
    const double fixed_right = current_.x(), fixed_lower = current_.y();
    // A pointer beyond the opposite edge is ignored, not clamped. With the right edge at 200, a
    // left edge last put at 180 stays there when the pointer jumps to 250, so the band cannot turn
    // inside out.
    if (resize_edges_[2] && at.x() < fixed_right) press_.setX(at.x());
    if (resize_edges_[3] && at.x() > fixed_left) current_.setX(at.x());
    if (resize_edges_[0] && at.y() > fixed_lower) press_.setY(at.y());
    if (resize_edges_[1] && at.y() < fixed_upper) current_.setY(at.y());
    update();
}

// Copies the result and clears the resize state before it calls resize_collection, so that an
// exception from there leaves no collection held; the release handler catches it and resets the
// mode.
void DiagramCanvas::FinishResize() {
    ModelNode* collection = resize_collection_;
    const QPointF upper_left = press_, lower_right = current_;
    int edges[4];
    std::copy(resize_edges_, resize_edges_ + 4, edges);
    CancelGesture();
    resize_collection_ = nullptr;
    std::fill(resize_edges_, resize_edges_ + 4, 0);
    if (collection && resize_collection(doc_, collection, edges, upper_left.x(), upper_left.y(), lower_right.x(),
                                        lower_right.y()))
        Changed();
}

// Finds an expanded, visible collection whose border is under the point; collections are kept in
// the list of value nodes. edges is set to upper, lower, left, right, with 1 for each edge that is
// to follow the pointer: two at a corner, one along a side. With a null result all four are 0.
ModelNode* DiagramCanvas::CollectionEdgeAt(const QPointF& at, int edges[4]) const {
    std::fill(edges, edges + 4, 0);
    if (doc_.kind_flags != 0) return nullptr;
    // The tolerance: 4 logical units, or a quarter of the character width for wide fonts.
    const std::int32_t t = std::max<std::int32_t>(4, doc_.Canvas().average_char_width(diagram_metrics(doc_).node_font) >> 2);
    const double x = at.x(), y = at.y();
    for (ModelNode* n = doc_.node_first[kValueNode]; n; n = n->next) {
        if (!(n->flags & kNodeCollection) || (n->flags & kNodeCollapsed) || !node_visible(n)) continue;
        // The box's top is its smaller y, so b is the lower edge on the screen and top, taken from
        // box.bottom, the upper one.
        const double l = n->box.left, r = n->box.right, b = n->box.top, top = n->box.bottom;
        auto near = [t](double a, double c) { return std::fabs(a - c) <= t; };
        // Corners are tried first, and the side tests further down leave out the strips next to
        // them. With t at 4 and a box from y 0 to 100, a side is met only between 4 and 96. In a
        // box so small that opposite corners overlap, the upper-left one wins.
        if ((near(x, l) && near(y, top)) || (near(x, r) && near(y, b))) {
            const bool upper_left = near(x, l) && near(y, top);
            edges[upper_left ? 0 : 1] = 1;
            edges[upper_left ? 2 : 3] = 1;
        } else if ((near(x, r) && near(y, top)) || (near(x, l) && near(y, b))) {
            const bool upper_right = near(x, r) && near(y, top);
            edges[upper_right ? 0 : 1] = 1;
            edges[upper_right ? 3 : 2] = 1;
        } else if ((near(x, l) || near(x, r)) && y > b + t && y < top - t) {
            edges[near(x, l) ? 2 : 3] = 1;
        } else if ((near(y, top) || near(y, b)) && x > l + t && x < r - t) {
            edges[near(y, top) ? 0 : 1] = 1;
        } else {
            continue;
        }
        return n;
    }
    return nullptr;
}

void DiagramCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (mode_ == Mode::Resizing) {
        try {
            // The release point is taken into the band first, since the last move event may have
            // stopped short of it.
            FollowResize(ToLogical(event->position()));
            FinishResize();
        } catch (const JovError&) {
            CancelGesture();
        }
        return;
    }
    if (mode_ == Mode::Panning) {
        FinishPan(ToLogical(event->position()));
        return;
    }
    current_ = ToLogical(event->position());
    try {
        if (mode_ == Mode::Moving) {
            const bool moved = dragged_;
            // moved is saved before this call because CancelGesture clears dragged_. Ending the
            // gesture first also takes the outlines away, whether or not the move succeeds.
            CancelGesture();
            if (moved && move_selection(doc_, std::round(current_.x() - press_.x()), std::round(current_.y() - press_.y())))
                Changed();
        } else if (mode_ == Mode::Band) {
            CancelGesture();
            select_in_rect(doc_, press_.x(), press_.y(), current_.x(), current_.y());
            update();
        } else if (mode_ == Mode::ArcDraw && arc_from_) {
            const bool keep = (event->modifiers() & Qt::ControlModifier) != 0;
            if (ModelNode* clicked = std::exchange(arc_pressed_, nullptr)) {
                // A click on another node: the arc from the start node ends there.
                FinishArc(clicked, keep);
                return;
            }
            ModelNode* node = node_at_point(doc_, static_cast<std::int32_t>(std::floor(current_.x())),
                                            static_cast<std::int32_t>(std::floor(current_.y())), false);
            // Over empty space, a collection or the start node the release ends nothing, and
            // ArcDraw goes on until a target is clicked or the gesture is cancelled.
            if (node && node != arc_from_ && !(node->flags & kNodeCollection)) FinishArc(node, keep);
        }
    } catch (const JovError&) {
        CancelGesture();
    }
}

void DiagramCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double-click while placing, drawing an arc or bending is ignored, so a hasty second click
    // does not open a node's definition in the middle of the gesture.
    if (mode_ != Mode::Idle && mode_ != Mode::Moving) return;
    CancelGesture();
    const QPointF at = ToLogical(event->position());
    ModelNode* node = node_at_point(doc_, static_cast<std::int32_t>(std::floor(at.x())),
                                    static_cast<std::int32_t>(std::floor(at.y())), false);
    if (node) {
        if (define_node) define_node(node, false);
        return;
    }
    // A double-click on an arc asks what the influence means.
    ModelArc* arc = arc_at_point(doc_, static_cast<std::int32_t>(std::floor(at.x())),
                                 static_cast<std::int32_t>(std::floor(at.y())));
    if (arc) ChangeConditioning(arc);
}

// The arc that Ctrl+Y and the pop-up act on: the one chosen last, provided it is still selected
// and does not start at a value node. Null otherwise.
ModelArc* DiagramCanvas::ConditioningArc() const {
    ModelArc* arc = doc_.last_arc;
    return arc && doc_.FindSelected(kSelArc, arc) && arc->from->kind != kValueNode ? arc : nullptr;
}

// A null arc is accepted and ignored, so callers may pass ConditioningArc() unchecked. The
// influence can be edited only when the source node is discrete and the target still lacks a
// definition; otherwise the user gets a warning.
void DiagramCanvas::ChangeConditioning(ModelArc* arc) {
    if (!arc || detached_) return;
    if (!arc->from->IsDiscrete() || !arc->to->LacksDefinition()) {
        show_warning("Influence type cannot be changed.");
        return;
    }
    if (host_.EditInfluence(doc_, *arc, default_influence)) {
        update();
        if (changed) changed();
    }
}

// Builds a new menu on each call, so its texts and enabled items match the selection of that
// moment. Most items are routed commands; Change Conditioning and Redraw are carried out by the
// canvas itself. Without an application object there is no menu and null is returned.
QMenu* DiagramCanvas::ContextMenu() {
    fw::Application* app = fw::Application::Instance();
    if (app == nullptr) return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("DiagramContextMenu"));
    const auto add = [](QMenu* to, int id, const char* text) { add_routed_item(to, id, text); };
    add(menu, kCommandZoomFull, "&Zoom Full\tCtrl+L");
    add(menu, kCommandZoomPrevious, "Zoom Previous\tCtrl+E");
    add(menu, kCommandZoomTo, "Zoom To");
    add(menu, kCommandEditObject, "&Edit...\tDblClk");
    add(menu, kEditClear, "De&lete\tDel");
    QMenu* nodes = menu->addMenu(QStringLiteral("Add &Node"));
    add(nodes, kCommandAddNode, "&Decision...");
    add(nodes, kCommandAddDiscreteChance, "Discrete &Chance...");
    add(nodes, kCommandAddContinuousChance, "C&ontinuous Chance...");
    add(nodes, kCommandAddValue, "&Value...");
    add(nodes, kCommandAddControlled, "Contro&lled");
    add(nodes, kCommandAddCollection, "Collectio&n");
    QMenu* types = menu->addMenu(QStringLiteral("Change Node &To"));
    add(types, kCommandChangeTo, "&Decision");
    add(types, kCommandChangeToDiscreteChance, "Discrete &Chance");
    add(types, kCommandChangeToContinuousChance, "C&ontinuous Chance");
    add(types, kCommandChangeToValue, "&Value");
    add(types, kCommandChangeToControlled, "Contro&lled");
    // The hide item names what it acts on: the selected nodes, or a list to choose from.
    add(menu, kCommandHideNodes,
        doc_.CountSelectedNodes(true) != 0 ? "&Hide Selected Nodes" : "&Hide Nodes...");
    add(menu, kCommandUnhideNodes, "&Unhide Nodes...");
    add(menu, kCommandAddArc, "Add &Arc");
    add(menu, kCommandBend, "&Bend");
    add(menu, kCommandStraighten, "&Straighten");
    QAction* conditioning = menu->addAction(QStringLiteral("Chan&ge Conditioning...\tCtrl+Y"));
    conditioning->setObjectName(QStringLiteral("ChangeConditioning"));
    ModelArc* arc = ConditioningArc();
    conditioning->setEnabled(arc != nullptr);
    // The arc is fixed when the menu is built, so the item acts on the arc for which it was
    // enabled and does not look up last_arc again.
    connect(conditioning, &QAction::triggered, this, [this, arc] { ChangeConditioning(arc); });
    QAction* redraw = menu->addAction(QStringLiteral("&Redraw\tCtrl+R"));
    connect(redraw, &QAction::triggered, this, [this] { update(); });
    return menu;
}

void DiagramCanvas::contextMenuEvent(QContextMenuEvent* event) {
    if (detached_ || mode_ != Mode::Idle) return;
    if (QMenu* menu = ContextMenu()) {
        // popup() returns at once, so the menu must delete itself on closing; otherwise each right
        // click would leave one more menu as a child of the canvas.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

// The item chosen last counts only while it is still selected. When several kinds are selected, a
// node goes before an arc and an arc before a text block; with none of them the diagram's general
// topic is used.
const char* diagram_help_topic(const CDrawDoc& doc) {
    if (doc.last_node && doc.FindSelected(kSelNode, doc.last_node)) return "IDR_CONTEXT_MODEL_NODE";
    if (doc.last_arc && doc.FindSelected(kSelArc, doc.last_arc)) return "IDR_CONTEXT_MODEL_ARC";
    if (doc.last_text_block && doc.FindSelected(kSelTextBlock, doc.last_text_block)) return "IDD_EDIT_TEXT_BLOCK";
    return kInflHelpTopic;
}

void DiagramCanvas::keyPressEvent(QKeyEvent* event) {
    if (detached_) return;
    switch (event->key()) {
    case Qt::Key_F1: fw::ShowHelpTopic(diagram_help_topic(doc_)); return;
    case Qt::Key_Escape:
        // A module's event not placed is given up with the placing.
        if (mode_ == Mode::Placing) cancel_fault_tree_event(doc_);
        // Must follow the test above, because it sets mode_ to Idle and the placing could no
        // longer be recognised.
        CancelGesture();
        return;
    case Qt::Key_Y:
        // Ctrl+Y is used up here even during a gesture, when it does nothing; Y without Ctrl goes
        // on to the base class.
        if (event->modifiers() & Qt::ControlModifier) {
            if (mode_ == Mode::Idle) ChangeConditioning(ConditioningArc());
            return;
        }
        ZoomCanvas::keyPressEvent(event);
        return;
    case Qt::Key_Delete:
        // Deleting is limited to the idle state because a running gesture may hold pointers to the
        // very nodes or arcs that would go.
        if (mode_ == Mode::Idle && delete_selected_items(doc_)) Changed();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        // The arrows act when they are released.
        return;
    default: ZoomCanvas::keyPressEvent(event);
    }
}

void DiagramCanvas::keyReleaseEvent(QKeyEvent* event) {
    const int key = arrow_key_code(event->key());
    // arrow_key_code gives 0 for keys that are not arrows. The releases that auto-repeat makes up
    // are passed over, so a held arrow acts once, when it is let go.
    if (detached_ || key == 0 || event->isAutoRepeat()) {
        ZoomCanvas::keyReleaseEvent(event);
        return;
    }
    // With Ctrl the arrows scroll by a step; without it they move the selection from node to
    // node (Shift adds the next one).
    if (event->modifiers() & Qt::ControlModifier) {
        switch (key) {
        // ScrollBy moves the drawing, not the window: the left arrow pushes the drawing to the
        // right, which brings what lies on the left into view.
        case kKeyLeft: ScrollBy(fw::kWheelStepPixels, 0); break;
        case kKeyRight: ScrollBy(-fw::kWheelStepPixels, 0); break;
        case kKeyUp: ScrollBy(0, fw::kWheelStepPixels); break;
        default: ScrollBy(0, -fw::kWheelStepPixels); break;
        }
        return;
    }
    if (mode_ != Mode::Idle) return;
    // Set before the move, so that the document no longer takes the tree's canvas for the active
    // one when it handles the key.
    doc_.tree_canvas_active = false;
    doc_.MoveSelectionByKey(key, (event->modifiers() & Qt::ShiftModifier) != 0);
    update();
    // The changed callback is not called for a new selection, so the commands that depend on it
    // are brought up to date here.
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

bool DiagramCanvas::event(QEvent* event) {
    // Tips appear only when idle and switched on. The event counts as handled either way, but over
    // empty space it is also ignored and a tip still showing is taken down.
    if (event->type() == QEvent::ToolTip && !detached_) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPointF at = ToLogical(help->pos());
        ModelNode* node = tips && mode_ == Mode::Idle
                              ? node_at_point(doc_, static_cast<std::int32_t>(std::floor(at.x())),
                                              static_cast<std::int32_t>(std::floor(at.y())), false)
                              : nullptr;
        if (node) {
            // A node feeding fault-tree module inputs tells which ones.
            class TreeLinks : public FaultTreeLinks {
            public:
                explicit TreeLinks(CDrawDoc& doc) : doc_(doc) {}
                std::string GetLinkText(const ModelNode* n) const override { return fault_tree_link_text(doc_, n); }

            private:
                CDrawDoc& doc_;
            } links(doc_);
            const std::string text = node->GetTooltipText(0, std::string(), &links);
            QToolTip::showText(help->globalPos(), QString::fromUtf8(text.c_str()), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return ZoomCanvas::event(event);
}

// Returns false and leaves the drawing as it was during a gesture, for an empty extent or when the
// new scale is out of limits. Written as !(factor > 0), the test also turns away a factor that is
// not a number.
bool DiagramCanvas::ZoomBy(double factor, double about_x, double about_y) {
    if (mode_ != Mode::Idle || !(factor > 0) || detached_) return false;
    measure_diagram_nodes(doc_);
    const BoundingBox box = diagram_extent(doc_);
    if (box.max_x <= box.min_x) return false;
    // The limits apply to the resulting scale and not to the factor: at a zoom of 1.5 a factor of
    // 2 is judged as 3.0.
    const double scale = doc_.infl_zoom * factor;
    if (!fw::kDrawingZoomLimits.Allows(scale)) return false;
    // The step before becomes the previous one; the transform below carries both anchors.
    ZoomHistory& h = doc_.infl_zoom_history;
    const ZoomHistory before = h;
    h.Push();
    if (!transform_diagram(doc_, factor, about_x, about_y, -about_x, -about_y)) {
        // The transform failed, so the pushed step is taken back; otherwise Zoom Previous would
        // lead to a step that was never left.
        h = before;
        return false;
    }
    update();
    return true;
}

void DiagramCanvas::ZoomFull() {
    if (mode_ != Mode::Idle) return;
    measure_diagram_nodes(doc_);
    const BoundingBox box = diagram_extent(doc_);
    if (box.max_x <= box.min_x) return;
    const DiagramMetrics m = diagram_metrics(doc_);
    const double g = std::max(1, doc_.infl_grid_size) * m.char_height;
    // The extent is widened by a node's full width and one grid step, so that the outermost nodes
    // do not touch the window's border.
    const double w = (box.max_x - box.min_x) + 2 * m.node_half_width + g;
    const double h = (box.max_y - box.min_y) + 2 * m.node_half_height + g;
    if (w <= 0 || h <= 0) return;
    const double lw = width() / mapping_.Scale(), lh = height() / mapping_.Scale();
    // The tighter direction decides. A window of 800 by 600 logical units and a drawing of 1000 by
    // 400 give 0.8 and 1.5, so the factor is 0.8. It applies on top of the present zoom; if ZoomBy
    // finds the result out of limits, the view stays as it is.
    const double f = std::min(lw / w, lh / h);
    ZoomBy(f, (box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2);
}

// Rounds to the nearest whole percent: a zoom of 0.666 gives 66.6 + 0.5 = 67.1 and so 67.
int DiagramCanvas::ZoomPercent() const { return static_cast<int>(std::floor(doc_.infl_zoom * 100.0 + 0.5)); }

// Takes pixels in the widget's sense, positive to the right and downward; the sign of dy is turned
// because logical y grows upward. Does nothing during a gesture, whose stored points would no
// longer match the shifted drawing.
void DiagramCanvas::ScrollBy(double dx_pixels, double dy_pixels) {
    if (mode_ != Mode::Idle) return;
    const double dx = dx_pixels / mapping_.Scale(), dy = -dy_pixels / mapping_.Scale();
    if (transform_diagram(doc_, 1.0, 0, 0, dx, dy)) update();
}

// The visible part of the drawing in logical units, in the order left, right, top, bottom; top is
// the larger y.
ScrollClient DiagramCanvas::Client() const {
    const QPointF upper_left = ToLogical(QPointF(0, 0));
    const QPointF lower_right = ToLogical(QPointF(width(), height()));
    return ScrollClient{upper_left.x(), lower_right.x(), upper_left.y(), lower_right.y()};
}

// Both bars must exist, since signals are connected to each. Call it once: a second call would add
// a second set of connections, and each click would scroll twice.
void DiagramCanvas::SetScrollBars(QScrollBar* horizontal, QScrollBar* vertical) {
    h_bar_ = horizontal;
    v_bar_ = vertical;
    for (QScrollBar* bar : {h_bar_, v_bar_}) {
        const bool vertical_bar = bar == v_bar_;
        // Only a released thumb scrolls; a drag in progress moves nothing.
        connect(bar, &QAbstractSlider::actionTriggered, this, [this, vertical_bar](int action) {
            switch (action) {
            case QAbstractSlider::SliderSingleStepSub: Scroll(vertical_bar, ScrollAction::LineBack); break;
            case QAbstractSlider::SliderSingleStepAdd: Scroll(vertical_bar, ScrollAction::LineForward); break;
            case QAbstractSlider::SliderPageStepSub: Scroll(vertical_bar, ScrollAction::PageBack); break;
            case QAbstractSlider::SliderPageStepAdd: Scroll(vertical_bar, ScrollAction::PageForward); break;
            case QAbstractSlider::SliderToMinimum: Scroll(vertical_bar, ScrollAction::ToStart); break;
            case QAbstractSlider::SliderToMaximum: Scroll(vertical_bar, ScrollAction::ToEnd); break;
            default: break;
            }
        });
        connect(bar, &QAbstractSlider::sliderReleased, this, [this, vertical_bar, bar] {
            // The bar's range is the scale less the page; the thumb's place goes back onto the
            // whole scale.
            const int range = bar->maximum();
            // With a scale of 1000 and a page of 200 the bar runs from 0 to 800; a thumb let go at
            // 400 gives 400 * 1000 / 800 = 500, the middle. When the page fills the scale the
            // range is 0, and the middle is used instead of dividing by it.
            Scroll(vertical_bar, ScrollAction::ThumbPosition,
                   range > 0 ? bar->sliderPosition() * kScrollRange / range : kScrollRange / 2);
        });
    }
    UpdateScrollBars();
}

// Works out a movement along one axis from the bar's stored setting, the drawing's extent and the
// visible area. Nodes are measured first because the extent depends on their current sizes. thumb
// carries a place on the whole scale and comes with ThumbPosition.
void DiagramCanvas::Scroll(bool vertical, ScrollAction action, double thumb) {
    if (detached_ || mode_ != Mode::Idle) return;
    measure_diagram_nodes(doc_);
    const BoundingBox extent = diagram_extent(doc_);
    const DiagramMetrics m = diagram_metrics(doc_);
    // A grid of 0 tells the movement that there are no grid steps to keep to.
    const double grid = (doc_.infl_vis_flags & 0x1) ? doc_.infl_grid_size * static_cast<double>(m.char_height) : 0.0;
    const ScrollBarSetting& setting = vertical ? v_setting_ : h_setting_;
    const double stored = std::clamp(setting.position, 0.0, kScrollRange);
    const double d = canvas_scroll_movement(vertical, action, thumb, stored, extent, Client(), grid);
    // A movement of less than one pixel is dropped.
    const QPointF origin = ToPixel(0, 0);
    const QPointF moved = vertical ? ToPixel(0, d) : ToPixel(d, 0);
    // Compares rounded pixels before and after: a shift of 0.3 pixel usually lands on the same one
    // and is dropped. The bars are still refreshed, which sends a thumb that was let go back to
    // its true place.
    if (std::lround(origin.x()) == std::lround(moved.x()) && std::lround(origin.y()) == std::lround(moved.y())) {
        UpdateScrollBars();
        return;
    }
    // d is the way the window travels over the drawing, so the drawing itself is shifted by the
    // opposite amount.
    if (vertical ? transform_diagram(doc_, 1.0, 0, 0, 0, -d) : transform_diagram(doc_, 1.0, 0, 0, -d, 0)) {
        doc_.UpdateStatusFlags(0, 0, 1, 0);
        UpdateScrollBars();
        update();
    }
}

void DiagramCanvas::UpdateScrollBars() {
    if (detached_) return;
    const BoundingBox extent = diagram_extent(doc_);
    const ScrollClient c = Client();
    // Each call takes the larger bound first, of the window and then of the drawing: right before
    // left, and top before bottom because y grows upward.
    h_setting_ = canvas_scrollbar_setting(true, c.right, c.left, extent.max_x, extent.min_x);
    v_setting_ = canvas_scrollbar_setting(false, c.top, c.bottom, extent.max_y, extent.min_y);
    for (QScrollBar* bar : {h_bar_, v_bar_}) {
        // Painting can come before SetScrollBars, so a bar may still be null here.
        if (!bar) continue;
        const ScrollBarSetting& s = bar == v_bar_ ? v_setting_ : h_setting_;
        // The bar still redraws itself, but its range and value signals reach nobody, so this
        // refresh cannot be mistaken for scrolling by the user.
        const QSignalBlocker quiet(bar);
        const int page = static_cast<int>(s.page);
        // Qt's value stops one page short of the whole scale. With a scale of 1000 and a page of
        // 200, a position of 500 is shown as 0.5 * 800 = 400, the exact reverse of the conversion
        // made when the thumb is released.
        const int range = static_cast<int>(kScrollRange) - page;
        bar->setRange(0, range);
        bar->setPageStep(page);
        bar->setSingleStep(std::max(1, page / 10));
        // The position on the whole scale shown within the range the page leaves, so that a
        // drawing centred in the window shows a centred thumb.
        const double shown = std::clamp(s.position, 0.0, kScrollRange) / kScrollRange * range;
        // Paints go on while the user holds the thumb, so its value is left alone until it is let
        // go; otherwise it would jump back under the pointer.
        if (!bar->isSliderDown()) bar->setValue(static_cast<int>(std::lround(shown)));
    }
}

}  // namespace jov
