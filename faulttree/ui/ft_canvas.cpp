/*
 * Turns mouse, key and wheel input on a fault tree drawing into selection, placement, moves,
 * connections, pans and zooms of the document's items. The gesture in progress is held in the
 * document's mode bits: a press or command sets them, moves read them, and the release acts on
 * them and clears them. Points are kept in logical pixels with their origin at the widget's
 * centre. Items carry whole positions (x, y) and fractional ones (xPos, yPos), which must be kept
 * in step. An edit saves its undo step before it moves or links anything, then refreshes the
 * geometry and signals the change.
 */
#include "faulttree/ui/ft_canvas.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QToolTip>
#include <QApplication>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/command_ids.h"
#include "core/errors.h"
#include "faulttree/ui/ft_view.h"
#include "faulttree/ui/ft_view_text.h"
#include "framework/dialogs.h"

namespace jov::ft {

namespace {

// A plain move over the canvas restarts this delay, so the tip appears only after the pointer has
// rested that long.
constexpr int kHoverMilliseconds = 550;
// The default font of a tree: 12 points at the display's resolution.
constexpr double kDefaultFontPoints = 12.0;

// The text names the undo step of a placement. A kind without a case of its own is called a
// module.
const char* add_caption(std::int32_t kind) {
    switch (kind) {
    case kAddTextBlock: return "Add Text";
    case kBinaryEvent: return "Add Binary";
    case kValueNode: return "Add Value";
    case kAndGate: return "Add AND Gate";
    case kOrGate: return "Add OR Gate";
    default: return "Add Module";
    }
}

}  // namespace

// At 96 dots per inch this gives 72 / 96 = 0.75 points per pixel and 12 / 0.75 = 16 pixels. A
// resolution of zero or less is taken as 96.
std::int32_t ft_default_font_pixels(int dpi_y) {
    // Points per pixel as the display gives them, in single precision.
    const float points_per_pixel = 72.0f / static_cast<float>(dpi_y > 0 ? dpi_y : 96);
    return static_cast<std::int32_t>(std::lround(kDefaultFontPoints / static_cast<double>(points_per_pixel)));
}

// Fills in only what is unset, so a second call changes nothing. A font height of 0 marks a font
// as unset, and heights are stored negative: 16 pixels at a zoom of 1.5 give a tree font of -16
// and a tree screen font of -24.
void ft_ensure_fonts(CFaultTreeDoc& doc, int dpi_y) {
    const std::int32_t pixels = ft_default_font_pixels(dpi_y);
    if (doc.m_treeFont.Height() == 0) {
        doc.m_treeFont.SetHeight(-pixels);
        doc.m_treeScreenFont = doc.m_treeFont;
        doc.m_treeScreenFont.SetHeight(static_cast<std::int32_t>(std::lround(-pixels * doc.m_zoom)));
    }
    if (doc.m_circuitFont.Height() == 0) {
        doc.m_circuitFont.SetHeight(-pixels);
        doc.m_circuitScreenFont = doc.m_circuitFont;
    }
    // The fractional heights start from the size of the whole screen font height. ZoomBy scales
    // these and derives the screen font from them.
    if (doc.m_treeFontHeight <= 0) doc.m_treeFontHeight = std::abs(doc.m_treeScreenFont.Height());
    if (doc.m_circuitFontHeight <= 0) doc.m_circuitFontHeight = std::abs(doc.m_circuitScreenFont.Height());
}

// The order at the end matters: the fonts must exist before RecalcMetrics measures them, and the
// geometry is updated once the metrics are known.
FaultTreeCanvas::FaultTreeCanvas(CFaultTreeDoc& doc, QWidget* parent) : fw::ZoomCanvas(parent), doc_(doc), geometry_(doc) {
    // Without tracking, Qt reports moves only while a button is held, and a resting pointer would
    // not be noticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setMinimumSize(200, 150);
    clock_.start();
    hover_timer_.setSingleShot(true);
    hover_timer_.setInterval(kHoverMilliseconds);
    connect(&hover_timer_, &QTimer::timeout, this, [this] {
        // The node under a resting pointer is highlighted and its tip shown, when it has
        // something to show.
        if (Busy() || !tips_enabled || !tips_enabled()) return;
        HitPoint(ToLogical(hover_pixel_));
        const FaultTreeNode* n = geometry_.HitTestNode();
        // A node with an empty tip counts as no node, so the highlight and the tip appear together
        // or not at all.
        if (n && NodeTip(doc_, *n).empty()) n = nullptr;
        if (n != hover_) {
            hover_ = n;
            update();
        }
        if (n) QToolTip::showText(mapToGlobal(hover_pixel_), QString::fromStdString(NodeTip(doc_, *n)), this);
    });
    doc_.m_pView = this;
    ft_ensure_fonts(doc_, logicalDpiY());
    RecalcMetrics();
    ft_update_geometry(doc_);
}

// A detached canvas leaves the document alone. Otherwise the view pointer is cleared only while it
// still names this canvas, so that another view which has taken its place stays registered, and
// the busy bits are dropped with the gesture they belonged to.
FaultTreeCanvas::~FaultTreeCanvas() {
    if (detached_) return;
    if (doc_.m_pView == this) doc_.m_pView = nullptr;
    doc_.m_mode &= ~kModeBusy;
}

// Cuts the canvas off from the document while the widget lives on. Painting, resizing, scrolling,
// tool tips, deferred editing and the destructor test detached_ before they use the document, so
// new code that can run late has to do the same.
void FaultTreeCanvas::Detach() {
    hover_timer_.stop();
    hover_ = nullptr;
    detached_ = true;
    setEnabled(false);
    update();
}

// In a widget of 800 by 600, pixel (500, 200) becomes (100, -100). ToPixel adds the same halves
// back, so the two are exact inverses as long as the size stays the same.
QPoint FaultTreeCanvas::ToLogical(const QPoint& pixel) const { return pixel - QPoint(width() / 2, height() / 2); }

QPoint FaultTreeCanvas::ToPixel(const QPoint& logical) const { return logical + QPoint(width() / 2, height() / 2); }

// Has to run again whenever the screen font changes, as after a zoom or an undo, or hit testing
// would work with the old widths. Long names double the label width: a gate half width of 20 gives
// 320 instead of 160.
void FaultTreeCanvas::RecalcMetrics() {
    ft_compute_metrics(doc_, ft_screen_font(doc_), metrics_);
    geometry_.m_maxCharWidth = metrics_.maxCharWidth;
    geometry_.m_labelWidth = ((doc_.m_flags & kDocLongNames) ? 16 : 8) * doc_.m_gateHalfWidth;
}

void FaultTreeCanvas::Touched() {
    doc_.UpdateStatusFlags(0, 0, 1, 1);
    Q_EMIT Changed();
}

// ---- Geometry --------------------------------------------------------------------------------

void FaultTreeCanvas::ComputeExtents() {
    geometry_.m_clientRect = FtRect{0, 0, width(), height()};
    geometry_.ComputeExtents();
    Q_EMIT ExtentsChanged();
}

// The drawing is what moves, not a window over it, so the extents are computed before the pan to
// find the range and again after it to show the new position.
void FaultTreeCanvas::Scroll(bool vertical, int code, int position) {
    ClearHighlight();
    if (detached_ || Busy() || (!doc_.m_nodeHead && !doc_.m_textHead)) return;
    ft_update_geometry(doc_);
    ComputeExtents();
    const double min = vertical ? geometry_.m_extentMinY : geometry_.m_extentMinX;
    const double max = vertical ? geometry_.m_extentMaxY : geometry_.m_extentMaxX;
    // Written as a negation so that an extent that is not a number also ends here, since
    // comparisons with NaN are false.
    if (!(max >= min)) return;
    const bool grid = (doc_.m_visFlags & 0x1) && !(doc_.m_flags & kDocCircuit);
    // With the grid on, one step is one grid cell, and the grid size is a multiple of the font
    // height: a size of 2 at a height of 16 gives 32 pixels.
    const double step = grid ? std::abs(doc_.m_gridSize * doc_.m_treeFontHeight) : 0.0;
    const double g = scroll_offset(code, position, vertical ? geometry_.m_vScroll : geometry_.m_hScroll, min, max,
                                   vertical ? height() : width(), step);
    // Scrolling forward moves the drawing back, hence the minus. The cast cuts toward zero, so an
    // offset of 0.6 pixels moves nothing.
    const int move = static_cast<int>(-g);
    if (move == 0) return;
    Pan(vertical ? 0 : move, vertical ? move : 0);
    ComputeExtents();
}

// The geometry is refreshed before the layout, which starts from the current positions, and again
// after it for the positions it has set. The anchor may be null.
void FaultTreeCanvas::AutoArrange(FaultTreeNode* anchor) {
    ft_update_geometry(doc_);
    geometry_.m_clientRect = FtRect{0, 0, width(), height()};
    geometry_.AutoArrange(anchor);
    ft_update_geometry(doc_);
    ComputeExtents();
    update();
}

// Automatic arrangement takes precedence over snapping to the grid. With neither switched on the
// nodes stay where they are.
void FaultTreeCanvas::Relayout(FaultTreeNode* anchor) {
    if (doc_.m_flags & kDocAutoArrange)
        AutoArrange(anchor);
    else if (doc_.m_visFlags & 0x2)
        doc_.SnapToGrid(false);
    ft_update_geometry(doc_);
    update();
}

// Uniting with a null rectangle yields the other one, so the first drawn item sets the box. If
// nothing is drawn the box stays null, which the full zoom tests for.
QRect FaultTreeCanvas::DrawingBox() const {
    QRect box;
    for (const FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next)
        if (!(n->flags & kNodeHidden)) box = box.united(ft_node_bounds(n, metrics_));
    for (const FaultTreeTextBlock* t = doc_.m_textHead; t; t = t->next)
        if (!(t->flags & kTextHidden)) box = box.united(QRect(QPoint(t->rect.left, t->rect.top), QPoint(t->rect.right, t->rect.bottom)));
    return box;
}

// ---- Painting --------------------------------------------------------------------------------

void FaultTreeCanvas::paintEvent(QPaintEvent*) {
    if (detached_) return;
    QPainter p(this);
    // Moves the painter's origin to the centre, which lets logical coordinates be drawn without
    // conversion.
    p.translate(width() / 2, height() / 2);
    FtPaintState s;
    s.mousePoint = mouse_;
    s.ghostRect = QRect(-ghost_half_.x(), -ghost_half_.y(), 2 * ghost_half_.x(), 2 * ghost_half_.y());
    s.addKind = add_kind_;
    s.lineStart = line_start_;
    s.lineEnd = line_end_;
    s.band = Band() != BandKind::None ? BandLogical() : QRect();
    s.highlight = hover_;
    s.visible = QRect(-width() / 2, -height() / 2, width(), height());
    s.drawTime = static_cast<std::int32_t>(clock_.elapsed() / 1000);
    ft_draw_tree(p, doc_, metrics_, s);
    if (hover_) {
        // The hover highlight: a magenta frame around the node under the mouse.
        p.setPen(QPen(QColor(0xFF, 0x00, 0xFF), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(ft_node_bounds(hover_, metrics_).adjusted(-2, -2, 2, 2));
    }
}

// Draws the tree for a page instead of the window. The logical point given as origin lands on the
// painter's own origin.
void FaultTreeCanvas::Render(QPainter& painter, const QPoint& origin, bool selection_only) {
    painter.save();
    painter.translate(-origin);
    FtPaintState s;
    s.page = true;
    s.printSelection = selection_only;
    s.drawTime = static_cast<std::int32_t>(clock_.elapsed() / 1000);
    // The page is drawn with no gesture mode set. The bits are put back afterwards, so a gesture
    // in progress can go on.
    const std::uint32_t mode = doc_.m_mode;
    doc_.m_mode = 0;
    ft_draw_tree(painter, doc_, metrics_, s);
    doc_.m_mode = mode;
    painter.restore();
}

// Node positions need no change here: they count from the centre, so the drawing shifts along with
// it.
void FaultTreeCanvas::resizeEvent(QResizeEvent*) {
    if (detached_) return;
    geometry_.m_clientRect = FtRect{0, 0, width(), height()};
    ComputeExtents();
}

// ---- Selection -------------------------------------------------------------------------------

void FaultTreeCanvas::ClearSelection() {
    // The flags on the items and the document's current pointers describe the same selection, so
    // they are cleared together. Otherwise a command could still act on an item that no longer
    // looks selected.
    for (FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next) n->flags &= ~kNodeSelected;
    for (FaultTreeConnection* c = doc_.m_connHead; c; c = c->next) c->flags &= ~kConnSelected;
    for (FaultTreeTextBlock* t = doc_.m_textHead; t; t = t->next) t->flags &= ~kTextSelected;
    doc_.m_pCurNode = nullptr;
    doc_.m_pCurConn = nullptr;
    doc_.m_pCurText = nullptr;
    doc_.m_flags &= ~kDocMultiSelect;
    update();
    Q_EMIT SelectionChanged();
}

// A null node just clears the selection. With a node, SelectionChanged goes out twice, first for
// the empty selection and then for the new one, so listeners must cope with the state in between.
void FaultTreeCanvas::SelectOnly(FaultTreeNode* node) {
    ClearSelection();
    if (!node) return;
    node->flags |= kNodeSelected;
    doc_.m_pCurNode = node;
    doc_.CountSelection(true, true);
    update();
    Q_EMIT SelectionChanged();
}

// Sets or clears the flags on a node and on everything that feeds it. It neither counts nor
// signals, and on deselecting it leaves the current node alone; the caller has to do these things.
void FaultTreeCanvas::SelectSubtree(FaultTreeNode* node, bool select) {
    auto walk = [&](auto&& self, FaultTreeNode* n) -> void {
        if (select)
            n->flags |= kNodeSelected;
        else
            n->flags &= ~kNodeSelected;
        // The walk marks a reference itself but does not go on to its inputs.
        if (n->IsReference()) return;
        for (int s = 0; s < kSlotCount; ++s)
            for (FaultTreeInterval* e = n->slotHead[s]; e; e = e->next)
                for (FaultTreeConnection* c = e->connHead; c; c = c->nextIn) {
                    if (select)
                        c->flags |= kConnSelected;
                    else
                        c->flags &= ~kConnSelected;
                    if (!(c->source->flags & kNodeHidden)) self(self, c->source);
                }
    };
    // The walk follows the slot lists, so they are synchronised first.
    doc_.SyncProbabilityList(node, true);
    walk(walk, node);
    if (select) doc_.m_pCurNode = node;
}

// Starting from the shown nodes without an output is enough, as SelectSubtree reaches the shown
// inputs below them. A circuit document is left as it is.
void FaultTreeCanvas::SelectAll() {
    if (doc_.m_flags & kDocCircuit) return;
    for (FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next)
        if (!n->outHead && !(n->flags & kNodeHidden)) SelectSubtree(n, true);
    for (FaultTreeTextBlock* t = doc_.m_textHead; t; t = t->next) t->flags |= kTextSelected;
    doc_.CountSelection(true, true);
    update();
    Q_EMIT SelectionChanged();
}

// The hit tests take their point from geometry_, so this has to run before each of them.
// Refreshing the geometry first makes them test against the current positions.
void FaultTreeCanvas::HitPoint(const QPoint& logical) {
    ft_update_geometry(doc_);
    geometry_.m_mousePointX = logical.x();
    geometry_.m_mousePointY = logical.y();
}

FaultTreeNode* FaultTreeCanvas::NodeAt(const QPoint& logical) {
    HitPoint(logical);
    return geometry_.HitTestNode();
}

// A node wins over a connection and a connection over a text block. The result tells whether
// something was hit; on false, a left press goes on to start a pan or a band.
bool FaultTreeCanvas::SelectAtPoint(Qt::KeyboardModifiers modifiers, bool right_button) {
    HitPoint(mouse_);
    FaultTreeNode* node = geometry_.HitTestNode();
    FaultTreeConnection* conn = node ? nullptr : geometry_.HitTestConnection();
    FaultTreeTextBlock* text = node || conn ? nullptr : geometry_.HitTestTextBlock();
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // Ctrl alone toggles the item, and Ctrl+Shift on a node that is no reference toggles its
    // subtree; both are handled further down. Other presses take this branch, including Ctrl+Shift
    // on empty ground, which returns false and so lets the zoom band start.
    if (!ctrl || (shift && !(node && !node->IsReference()))) {
        const bool selected = (node && (node->flags & kNodeSelected)) || (conn && (conn->flags & kConnSelected)) ||
                              (text && (text->flags & kTextSelected));
        // Pressing an item that is already selected keeps the whole selection, so that a drag can
        // move several nodes at once.
        if ((node || conn || text) && !selected) ClearSelection();
        if (node) {
            doc_.m_pCurNode = node;
            node->flags |= kNodeSelected;
            // A left press with Shift on a node also starts a connection line from it.
            if (shift && !ctrl && !right_button && Editable()) {
                doc_.m_pConnectFrom = node;
                StartConnectionFromCurrent();
            }
        } else if (conn) {
            doc_.m_pCurConn = conn;
            conn->flags |= kConnSelected;
        } else if (text) {
            doc_.m_pCurText = text;
            text->flags |= kTextSelected;
        }
        if (node || conn || text) {
            doc_.CountSelection(true, true);
            update();
            Q_EMIT SelectionChanged();
        }
        return node || conn || text;
    }
    bool hit = true;
    if (node && shift) {
        // A selected node is deselected with its subtree. An unselected one selects its subtree if
        // it has inputs, otherwise just itself.
        if (node->flags & kNodeSelected) {
            SelectSubtree(node, false);
            if (doc_.m_pCurNode == node) doc_.m_pCurNode = nullptr;
        } else if (ft_has_inputs(node)) {
            SelectSubtree(node, true);
        } else {
            node->flags |= kNodeSelected;
            doc_.m_pCurNode = node;
        }
    } else if (node) {
        // With Ctrl, a right press only ever adds the node, so a context menu opened by that press
        // finds it selected.
        if (right_button || !(node->flags & kNodeSelected)) {
            node->flags |= kNodeSelected;
            doc_.m_pCurNode = node;
        } else {
            node->flags &= ~kNodeSelected;
            if (doc_.m_pCurNode == node) doc_.m_pCurNode = nullptr;
        }
    } else if (text) {
        text->flags ^= kTextSelected;
        doc_.m_pCurText = (text->flags & kTextSelected) ? text : nullptr;
    } else if (conn) {
        conn->flags ^= kConnSelected;
        doc_.m_pCurConn = (conn->flags & kConnSelected) ? conn : nullptr;
    } else {
        hit = false;
    }
    doc_.CountSelection(true, true);
    update();
    Q_EMIT SelectionChanged();
    return hit;
}

// Runs on each move of the band, so items the band has left are deselected again. What counts is
// the item's own point, not its whole rectangle, and connections are not touched.
void FaultTreeCanvas::SelectInBand() {
    const QRect band = BandLogical().normalized();
    for (FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next) {
        if (n->flags & kNodeHidden) continue;
        if (band.contains(QPoint(n->x, n->y)))
            n->flags |= kNodeSelected;
        else
            n->flags &= ~kNodeSelected;
    }
    for (FaultTreeTextBlock* t = doc_.m_textHead; t; t = t->next) {
        if (t->flags & kTextHidden) continue;
        if (band.contains(QPoint(t->x, t->y)))
            t->flags |= kTextSelected;
        else
            t->flags &= ~kTextSelected;
    }
    doc_.m_pCurNode = nullptr;
    doc_.m_pCurText = nullptr;
    doc_.CountSelection(true, true);
}

// ---- Interactions ----------------------------------------------------------------------------

void FaultTreeCanvas::CancelBand() {
    // Ends more than a band: the mode bits, band, pan, drop target and cursor are reset together,
    // so that a later move or release finds nothing to continue. The source of a connection is not
    // reset here.
    doc_.m_mode &= ~(kModeBusy | kModePlacementStarted | kModePanMoved | kModeButtonDown);
    DropBand();
    EndPan();
    drop_target_ = nullptr;
    unsetCursor();
    update();
}

// The timer is stopped even when nothing is highlighted, since a tip may still be pending.
void FaultTreeCanvas::ClearHighlight() {
    hover_timer_.stop();
    if (hover_) {
        hover_ = nullptr;
        update();
    }
}

// Begins a placement in which a ghost of the new item follows the pointer until the next left
// press. CancelBand and ClearSelection come first because the mode is set afresh below.
void FaultTreeCanvas::StartPlacement(std::int32_t kind) {
    ClearHighlight();
    CancelBand();
    ClearSelection();
    add_kind_ = kind;
    switch (kind) {
    case kOrGate:
    case kAndGate: ghost_half_ = QPoint(doc_.m_gateHalfWidth, doc_.m_nodeHalfHeight); break;
    case kAddTextBlock: ghost_half_ = QPoint(2 * doc_.m_eventHalfWidth, 2 * doc_.m_nodeHalfHeight); break;
    default: ghost_half_ = QPoint(doc_.m_eventHalfWidth, doc_.m_nodeHalfHeight); break;
    }
    // Both bits are needed: a left press places the item only when it finds the two of them
    // without kModeMoving.
    doc_.m_mode = kModePlacing | kModePlacementStarted;
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    // A command from a menu leaves the pointer outside the canvas. The ghost then starts at the
    // centre, which is (0, 0).
    mouse_ = rect().contains(cursor) ? ToLogical(cursor) : QPoint(0, 0);
    drag_point_ = drag_origin_ = mouse_;
    setCursor(Qt::CrossCursor);
    update();
}

void FaultTreeCanvas::StartConnectionFromCurrent() {
    FaultTreeNode* from = doc_.m_pCurNode;
    if (!from) return;
    doc_.m_pConnectFrom = from;
    if (!doc_.BeginConnection()) return;
    // Read again because BeginConnection works on m_pConnectFrom and the line has to start at the
    // node it leaves there. The line begins at the top of that node.
    from = doc_.m_pConnectFrom;
    line_start_ = QPoint(from->x, from->rect.top);
    line_end_ = mouse_;
    setCursor(Qt::CrossCursor);
    update();
}

// The next left press picks the source. If it hits no node, the waiting ends without a connection.
void FaultTreeCanvas::WaitForConnectionSource() {
    CancelBand();
    doc_.m_mode = kModePickSource;
    add_kind_ = 30;
    setCursor(Qt::PointingHandCursor);
}

void FaultTreeCanvas::PlaceItem() {
    ClearSelection();
    const std::int32_t kind = add_kind_;
    doc_.m_mode = 0;
    unsetCursor();
    drop_target_ = nullptr;
    // Dropping a new node on an existing one also connects them, but only under automatic
    // arrangement and not for text. The target is looked up before the new node exists, since that
    // one will lie under the pointer itself.
    if (kind != kAddTextBlock && (doc_.m_flags & kDocAutoArrange)) drop_target_ = NodeAt(mouse_);
    std::string caption = add_caption(kind);
    if (drop_target_) caption += " and Connection";
    // Saved before the item is created, so that Undo(1) below can take it out again.
    doc_.SaveUndo(caption.c_str());
    try {
        if (kind == kAddTextBlock) {
            FaultTreeTextBlock* t = doc_.NewTextBlockRecord(0);
            if (!t) raise_engine_error(kErrInsufficientMemory);
            // Appends to the end of the list; when the list is empty, the head is set in place of
            // the last block's next.
            t->prev = doc_.m_textTail;
            (doc_.m_textTail ? doc_.m_textTail->next : doc_.m_textHead) = t;
            doc_.m_textTail = t;
            t->x = mouse_.x();
            t->y = mouse_.y();
            // The fractional position is set along with the whole one, because zooming calculates
            // from xPos and yPos.
            t->xPos = t->x;
            t->yPos = t->y;
            t->rect = FtRect{t->x - ghost_half_.x(), t->y - ghost_half_.y(), t->x + ghost_half_.x(), t->y + ghost_half_.y()};
            t->fontHeight = doc_.m_treeFontHeight;
            t->flags = kTextNew | kTextSelected;
            doc_.m_pCurText = t;
            Touched();
            update();
            if (edit_text) edit_text();
            return;
        }
        FaultTreeNode* node = doc_.NewNode(false, kind);
        node->x = mouse_.x();
        node->y = mouse_.y();
        doc_.UpdateNodeRect(node, true);
        node->flags |= kNodeSelected;
        doc_.m_pCurNode = node;
        doc_.CountSelection(true, true);
        if (node->IsEvent()) {
            node->flags |= kNodeNew;
            update();
            // Without a callback the event is kept as it was created. A callback that returns
            // false withdraws it.
            const bool kept = define_node ? define_node(*node, 0) : true;
            if (!kept) {
                drop_target_ = nullptr;
                // The undo takes the new node away, so node must not be used after this point.
                doc_.Undo(1);
                update();
                Q_EMIT Changed();
                return;
            }
            // Read again from the document in case the definition has left another node current,
            // or none.
            node = doc_.m_pCurNode;
            if (node) node->flags &= ~kNodeNew;
        }
        if (node && drop_target_) {
            doc_.m_pConnectFrom = node;
            // When the connection is refused the node stays, and the undo caption is cut back, for
            // example from "Add OR Gate and Connection" to "Add OR Gate".
            if (!doc_.CanConnect(drop_target_, true, false, false, false, false, nullptr) && doc_.m_undoCaption) {
                if (char* at = std::strstr(doc_.m_undoCaption, " and Connection")) *at = '\0';
            }
            doc_.m_pConnectFrom = nullptr;
        }
        drop_target_ = nullptr;
        Relayout();
        Touched();
    } catch (const JovError&) {
        // An engine error cancels the saved undo step, and the selection is still signalled below.
        doc_.CancelUndo();
        drop_target_ = nullptr;
    }
    Q_EMIT SelectionChanged();
}

// Expects mouse_ to hold the point where the button went down, as the drag distance is measured
// from there. A current node takes precedence over a current text block.
void FaultTreeCanvas::BeginMoveCurrent() {
    if (Busy()) return;
    if (doc_.m_pCurNode) {
        FaultTreeNode* n = doc_.m_pCurNode;
        add_kind_ = n->kind;
        ghost_half_ = QPoint((n->bodyRight - n->bodyLeft) / 2, (n->bodyBottom - n->bodyTop) / 2);
    } else if (doc_.m_pCurText) {
        FaultTreeTextBlock* t = doc_.m_pCurText;
        add_kind_ = kAddTextBlock;
        ghost_half_ = QPoint((t->rect.right - t->rect.left) / 2, (t->rect.bottom - t->rect.top) / 2);
    } else {
        return;
    }
    // kModePlacing makes mouse moves carry the ghost, while kModeMoving makes the release, not a
    // press, finish the gesture. The bits are added, so kModeButtonDown survives.
    doc_.m_mode |= kModeMoving | kModePlacing | kModePlacementStarted;
    drag_origin_ = drag_point_ = mouse_;
}

// Mark 0x2 records the nodes already moved: one that feeds two gates is reached twice but must
// shift once. The caller has to clear the marks first. Inputs linked as references stay in place.
void FaultTreeCanvas::MoveNodeAndInputs(FaultTreeNode* node, double dx, double dy) {
    if (node->marks & 0x2) return;
    node->marks |= 0x2;
    node->xPos += dx;
    node->yPos += dy;
    // False goes with a position changed in xPos and yPos; PlaceItem, which sets x and y, passes
    // true.
    doc_.UpdateNodeRect(node, false);
    doc_.SyncProbabilityList(node, false);
    for (int s = kSlotCount - 1; s >= 0; --s)
        for (FaultTreeInterval* e = node->slotHead[s]; e; e = e->next)
            for (FaultTreeConnection* c = e->connHead; c; c = c->nextIn)
                if (!(c->flags & kConnReference)) MoveNodeAndInputs(c->source, dx, dy);
}

void FaultTreeCanvas::MoveSelection() {
    const int dx = drag_point_.x() - drag_origin_.x();
    const int dy = drag_point_.y() - drag_origin_.y();
    const bool multi = doc_.CountSelectedNodes(false) >= 2;
    doc_.ClearMarks(0x2, true, false);
    FaultTreeNode* cur = doc_.m_pCurNode;
    const FaultTreeConnection* first = cur ? cur->outHead : nullptr;
    // Moving a single node may also change its place among the inputs of its gate, unless its
    // first output is a reference or cost connection.
    const bool reorder = !multi && first && !(first->flags & (kConnReference | kConnTrueCost | kConnFalseCost));
    std::vector<FaultTreeNode*> handled;
    if (multi)
        for (FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next) handled.push_back(n);
    else if (cur)
        handled.push_back(cur);
    for (FaultTreeNode* n : handled) {
        if (!(n->flags & kNodeSelected)) continue;
        // Under automatic arrangement a node moves only if it has no output, leads into a
        // reference or can be reordered; the layout decides where the others go.
        const bool free = !(doc_.m_flags & kDocAutoArrange) || !n->outHead ||
                          (n->outHead->dest->IsReference()) || reorder;
        if (!free) continue;
        MoveNodeAndInputs(n, dx, dy);
        if (reorder && n->outHead) {
            FaultTreeConnection* c = n->outHead;
            FaultTreeNode* d = c->dest;
            // The moved input takes its place in the gate's inputs from left to right.
            FaultTreeConnection* after = nullptr;
            // Searching from the tail finds the last shown input lying left of the moved one. With
            // A at 10, B at 50 and C at 90, dragging A to 70 passes C and stops at B, which gives
            // B, A, C.
            for (FaultTreeConnection* k = d->inTail; k; k = k->prevIn)
                if (k != c && !(k->flags & kConnHidden) && k->source->x < n->x) {
                    after = k;
                    break;
                }
            if (c->prevIn != after || (!after && d->inHead != c)) {
                (c->prevIn ? c->prevIn->nextIn : d->inHead) = c->nextIn;
                (c->nextIn ? c->nextIn->prevIn : d->inTail) = c->prevIn;
                // By now c is out of the list. A null after puts it at the head, and when no input
                // follows it becomes the tail.
                c->prevIn = after;
                c->nextIn = after ? after->nextIn : d->inHead;
                (c->nextIn ? c->nextIn->prevIn : d->inTail) = c;
                (after ? after->nextIn : d->inHead) = c;
                doc_.SyncProbabilityList(d, true);
            }
        }
    }
}

void FaultTreeCanvas::EndMove() {
    // Saved while the items are still at their old positions.
    doc_.SaveUndo("Move Node");
    doc_.m_mode &= ~(kModeMoving | kModePlacing | kModePlacementStarted);
    const QPoint at = drag_point_;
    for (FaultTreeTextBlock* t = doc_.m_textHead; t; t = t->next)
        if (t->flags & kTextSelected) {
            t->x = at.x();
            t->y = at.y();
            t->xPos = t->x;
            t->yPos = t->y;
        }
    if (doc_.CountSelectedNodes(false) > 0) {
        MoveSelection();
        FaultTreeNode* top = nullptr;
        // The top node becomes the anchor of the new layout only when exactly one node is selected
        // and FindTopNode returns 1.
        const bool single = doc_.CountSelectedNodes(false) == 1 && doc_.FindTopNode(&top) == 1;
        if (doc_.m_flags & kDocAutoArrange)
            AutoArrange(single ? top : nullptr);
        else if (doc_.m_visFlags & 0x2)
            doc_.SnapToGrid(false);
    }
    ft_update_geometry(doc_);
    ComputeExtents();
    undo_kept_ = true;
    Touched();
}

// A release on empty ground, on the source itself or on a reference already fed by the source
// leaves the line attached to the pointer. So a click on the source, press and release, keeps the
// line alive until a later release on another node.
void FaultTreeCanvas::EndConnection() {
    FaultTreeNode* from = doc_.m_pConnectFrom;
    FaultTreeNode* dest = NodeAt(mouse_);
    if (!from || !dest || dest == from || (dest->IsReference() && dest->inHead && dest->inHead->source == from))
        return;  // the line goes on to a later release
    // The undo step has to come first because CanConnect makes the link as well as testing it. If
    // it refuses or throws, the step is cancelled.
    doc_.SaveUndo("Add Connection");
    doc_.m_mode &= ~kModeConnecting;
    unsetCursor();
    bool made = false;
    try {
        made = doc_.CanConnect(dest, true, true, false, true, false, nullptr) != 0;
    } catch (const JovError&) {
        made = false;
    }
    if (made) {
        for (FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next) n->flags &= ~kNodeSelected;
        doc_.m_pCurNode = dest;
        dest->flags |= kNodeSelected;
        doc_.CountSelection(true, true);
        // The nodes stay where they are, so the next click finds them where they are seen.
        ft_update_geometry(doc_);
        ComputeExtents();
        Touched();
    } else {
        doc_.CancelUndo();
    }
    doc_.m_pConnectFrom = nullptr;
    update();
    Q_EMIT SelectionChanged();
}

void FaultTreeCanvas::Pan(int dx, int dy) {
    if (dx == 0 && dy == 0) return;
    ft_update_geometry(doc_);
    geometry_.MoveAll(dx, dy);
    // Copies the shifted whole positions into the fractional ones. Without this the next zoom
    // would calculate from where the nodes were before the pan.
    for (FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next) {
        n->xPos = n->x;
        n->yPos = n->y;
    }
    // Zoom Previous no longer undoes the last step.
    History().ForgetLast();
    ft_update_geometry(doc_);
    update();
}

// ---- Mouse and keys --------------------------------------------------------------------------

void FaultTreeCanvas::mousePressEvent(QMouseEvent* event) {
    ClearHighlight();
    setFocus();
    mouse_ = ToLogical(event->position().toPoint());
    press_.Press(event->position().toPoint());
    // The right button only selects. The mode bits stay as they are, so no gesture begins.
    if (event->button() == Qt::RightButton) {
        if (!Busy()) SelectAtPoint(event->modifiers(), true);
        return;
    }
    if (event->button() != Qt::LeftButton || (doc_.m_flags & kDocCircuit)) return;
    doc_.m_mode |= kModeButtonDown;
    // A new item is placed on the press. Moving an existing item carries the same two bits, so it
    // is excluded here and finished by the release.
    if ((doc_.m_mode & kModePlacing) && (doc_.m_mode & kModePlacementStarted) && !(doc_.m_mode & kModeMoving)) {
        PlaceItem();
        return;
    }
    if (doc_.m_mode & (kModeZoomBand | kModeConnecting | kModeMoving | kModePlacing)) return;
    if (doc_.m_mode & kModePickSource) {
        FaultTreeNode* n = NodeAt(mouse_);
        doc_.m_mode &= ~kModePickSource;
        unsetCursor();
        if (n) {
            SelectOnly(n);
            StartConnectionFromCurrent();
        }
        return;
    }
    // A press on an item ends here; it turns into a move only when mouseMoveEvent sees the pointer
    // travel far enough.
    if (SelectAtPoint(event->modifiers(), false)) return;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // On empty ground a plain press pans, Shift draws a selection band and Ctrl+Shift a zoom band.
    // Ctrl alone starts nothing.
    if (!shift && !ctrl) {
        doc_.m_mode |= kModePanning;
        BeginPan(event->position(), fw::kFaultTreePanStartMoves);
    } else if (shift) {
        BeginBand(ctrl ? BandKind::Zoom : BandKind::Select, event->position());
        doc_.m_mode |= ctrl ? kModeZoomBand : kModeSelectBand;
    }
}

void FaultTreeCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pixel = event->position().toPoint();
    mouse_ = ToLogical(pixel);
    const std::uint32_t mode = doc_.m_mode;
    if (mode & kModePlacing) {
        drag_point_ = mouse_;
        update();
        return;
    }
    if (mode & kModeConnecting) {
        line_end_ = mouse_;
        update();
        return;
    }
    if (mode & kModePanning) {
        FollowPan(event->position());
        return;
    }
    if (mode & (kModeZoomBand | kModeSelectBand)) {
        FollowBand(event->position());
        if (mode & kModeSelectBand) SelectInBand();
        update();
        return;
    }
    if ((event->buttons() & Qt::LeftButton) && (mode & kModeButtonDown) && Editable() &&
        (doc_.m_pCurNode || doc_.m_pCurText) && press_.Away(pixel, fw::kDragStartPixels, true)) {
        // The pointer has already travelled when the drag is recognised, so mouse_ is set back to
        // the press point while BeginMoveCurrent takes its origin. Otherwise the first few pixels
        // would be lost from the move.
        mouse_ = ToLogical(press_.PressPoint().toPoint());
        BeginMoveCurrent();
        mouse_ = ToLogical(pixel);
        drag_point_ = mouse_;
        update();
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        hover_pixel_ = pixel;
        // The highlight goes as soon as the pointer leaves the node, without waiting for the
        // timer.
        if (hover_) {
            HitPoint(mouse_);
            if (geometry_.HitTestNode() != hover_) ClearHighlight();
        }
        hover_timer_.start();
    }
}

void FaultTreeCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    mouse_ = ToLogical(event->position().toPoint());
    undo_kept_ = false;
    // Read once, since the handlers below change the document's mode and the branches must judge
    // the gesture as it stood at the release.
    const std::uint32_t mode = doc_.m_mode;
    if (mode & kModeMoving) {
        drag_point_ = mouse_;
        EndMove();
    } else if (mode & kModeConnecting) {
        EndConnection();
    } else if (mode & (kModeZoomBand | kModeSelectBand)) {
        FinishBand(event->position());
        doc_.m_mode &= ~(kModeZoomBand | kModeSelectBand);
        Q_EMIT SelectionChanged();
    } else if (mode & kModePanning) {
        EndPan();
        // A pan that never moved was just a click on empty ground, which clears the selection.
        if (!(mode & kModePanMoved)) ClearSelection();
        doc_.m_mode &= ~(kModePanning | kModePanMoved);
        if (mode & kModePanMoved) {
            ComputeExtents();
            Q_EMIT Changed();
        }
    }
    doc_.m_mode &= ~kModeButtonDown;
    // While a connection line goes on, its mode bit is still set and the cursor stays.
    if (doc_.m_mode == 0) unsetCursor();
    update();
}

void FaultTreeCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    ClearHighlight();
    mouse_ = ToLogical(event->position().toPoint());
    if (Busy()) return;
    if (event->modifiers() & Qt::ControlModifier) {
        if (FaultTreeNode* n = NodeAt(mouse_)) {
            SelectOnly(n);
            Q_EMIT CollapseRequested();
        }
        return;
    }
    // Qt delivers an ordinary press before the double click, so the item under the pointer is
    // normally already current.
    if (doc_.m_pCurNode && define_node && Editable()) {
        define_node(*doc_.m_pCurNode, kCommandFaultTreeEdit);
        update();
    } else if (doc_.m_pCurText && edit_text) {
        edit_text();
    }
}

void FaultTreeCanvas::wheelEvent(QWheelEvent* event) {
    ClearHighlight();
    ZoomCanvas::wheelEvent(event);
}

// One notch is a tenth of the window's height: in a window 600 high, two notches move the drawing
// down by 120 pixels, and negative ones move it up.
void FaultTreeCanvas::WheelScroll(int notches) {
    Pan(0, notches * height() / 10);
    ComputeExtents();
}

// Rounds the end points, not their difference, so slow movement adds up: steps from 0 to 0.4 to
// 0.8 give 0 and then 1, whereas the rounded differences would give 0 both times. Without a whole
// pixel of movement kModePanMoved stays unset, and the release counts as a click.
bool FaultTreeCanvas::PanStep(const QPointF& from, const QPointF& to) {
    // The hand moves the drawing by whole pixels.
    const QPoint d = to.toPoint() - from.toPoint();
    if (d == QPoint(0, 0)) return false;
    doc_.m_mode |= kModePanMoved;
    Pan(d.x(), d.y());
    return true;
}

// The corners are in drag order, so dragging up or left gives a negative size. Users that need a
// proper rectangle normalise it.
QRect FaultTreeCanvas::BandLogical() const {
    return QRect(ToLogical(BandStart().toPoint()), ToLogical(BandEnd().toPoint()));
}

void FaultTreeCanvas::ZoomToBand(const QPointF& from, const QPointF& to) {
    const QRect band = QRect(ToLogical(from.toPoint()), ToLogical(to.toPoint())).normalized();
    // A zoom band at least ten node halves wide and high fills the window.
    const double f = fw::band_zoom_factor(QRectF(band), QSizeF(width(), height()),
                                          QSizeF(10.0 * doc_.m_gateHalfWidth, 10.0 * doc_.m_nodeHalfHeight));
    if (f > 0) {
        doc_.SaveUndo("Zoom");
        // ZoomBy puts the given point at the window's centre, so the middle of the band ends up
        // there.
        ZoomBy(band.center().x(), band.center().y(), f);
    }
}

// The arrows alternate between nodes and connections: Up goes from a node to its first output
// connection and from there to the gate above, Down the reverse. Left and Right step through the
// inputs of the same gate. Where there is no neighbour, or several items are selected, the
// selection stays.
void FaultTreeCanvas::ArrowKey(int key) {
    if ((doc_.m_flags & (kDocCircuit | kDocCutSets)) || (doc_.m_flags & kDocMultiSelect)) return;
    FaultTreeNode* n = doc_.m_pCurNode;
    FaultTreeConnection* c = doc_.m_pCurConn;
    FaultTreeNode* to_node = nullptr;
    FaultTreeConnection* to_conn = nullptr;
    if (n) {
        // Synchronised before the input links are followed.
        doc_.SyncProbabilityList(n, false);
        switch (key) {
        case Qt::Key_Up: to_conn = n->outHead; break;
        case Qt::Key_Down: to_conn = n->inHead; break;
        case Qt::Key_Left:
            if (n->outHead && n->outHead->prevIn) to_node = n->outHead->prevIn->source;
            break;
        case Qt::Key_Right:
            if (n->outHead && n->outHead->nextIn) to_node = n->outHead->nextIn->source;
            break;
        default: break;
        }
    } else if (c) {
        switch (key) {
        case Qt::Key_Up: to_node = c->dest; break;
        case Qt::Key_Down: to_node = c->source; break;
        case Qt::Key_Left: to_conn = c->prevIn; break;
        case Qt::Key_Right: to_conn = c->nextIn; break;
        default: break;
        }
    }
    if (!to_node && !to_conn) return;
    ClearSelection();
    if (to_node) {
        to_node->flags |= kNodeSelected;
        doc_.m_pCurNode = to_node;
    } else {
        to_conn->flags |= kConnSelected;
        doc_.m_pCurConn = to_conn;
    }
    update();
    Q_EMIT SelectionChanged();
}

// With exactly one item selected the topic depends on its kind; if that is neither the current
// node nor the current connection, it is taken to be a text block. For other counts the general
// topic is used.
const char* fault_tree_help_topic(CFaultTreeDoc& doc) {
    if (doc.CountSelection(true, false) == 1) {
        if (doc.m_pCurNode) return doc.m_pCurNode->IsGate() ? "ft_gates" : "IDR_CONTEXT_FT_NODE";
        if (doc.m_pCurConn) return "IDR_CONTEXT_FT_CONN";
        return "IDD_EDIT_TEXT_BLOCK";
    }
    return kFaultTreeHelpTopic;
}

void FaultTreeCanvas::keyPressEvent(QKeyEvent* event) {
    ClearHighlight();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_F1:
        fw::ShowHelpTopic(fault_tree_help_topic(doc_));
        return;
    case Qt::Key_Escape:
        // CancelBand does not forget the source of a connection, so it is dropped here.
        if (doc_.m_mode & kModeConnecting) doc_.m_pConnectFrom = nullptr;
        CancelBand();
        ClearSelection();
        return;
    case Qt::Key_Delete:
        Q_EMIT DeleteRequested();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (ctrl) {
            // The drawing moves against the arrow, so the view appears to travel with it. A step
            // is one grid cell, or a tenth of the window when the grid is off or its cell is under
            // one pixel: Right in a window 800 wide moves the drawing 80 pixels left.
            const int step = (doc_.m_visFlags & 0x1) ? static_cast<int>(doc_.m_gridSize * doc_.m_treeFontHeight) : 0;
            const int dx = step ? step : width() / 10, dy = step ? step : height() / 10;
            switch (event->key()) {
            case Qt::Key_Up: Pan(0, dy); break;
            case Qt::Key_Down: Pan(0, -dy); break;
            case Qt::Key_Left: Pan(dx, 0); break;
            default: Pan(-dx, 0); break;
            }
            return;
        }
        if (!Busy()) ArrowKey(event->key());
        return;
    default: ZoomCanvas::keyPressEvent(event);
    }
}

void FaultTreeCanvas::contextMenuEvent(QContextMenuEvent* event) {
    if (Busy()) return;
    Q_EMIT ContextMenuRequested(event->globalPos());
}

void FaultTreeCanvas::leaveEvent(QEvent*) { ClearHighlight(); }

bool FaultTreeCanvas::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && !detached_) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Answers Qt's own tip request, which comes independently of the hover timer. It follows
        // the same conditions but sets no highlight.
        FaultTreeNode* n = !Busy() && tips_enabled && tips_enabled() ? NodeAt(ToLogical(help->pos())) : nullptr;
        if (n) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(NodeTip(doc_, *n)), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return ZoomCanvas::event(event);
}

std::string FaultTreeCanvas::NodeTip(const CFaultTreeDoc& doc, const FaultTreeNode& node) {
    return ft_node_tip(doc, node);
}

// ---- Zoom ------------------------------------------------------------------------------------

void FaultTreeCanvas::ZoomBy(double cx, double cy, double f) {
    // The point (cx, cy) becomes the new centre and distances from it are scaled: with cx = 100
    // and f = 2, a node at 120 goes to 40. A factor of 1 only recentres.
    if (f <= 0) return;
    // The previous state is pushed before anything changes, so that Zoom Previous can return to
    // it.
    History().Push();
    if (f != 1.0) {
        FtLogFont& screen = (doc_.m_flags & kDocCircuit) ? doc_.m_circuitScreenFont : doc_.m_treeScreenFont;
        double& height = (doc_.m_flags & kDocCircuit) ? doc_.m_circuitFontHeight : doc_.m_treeFontHeight;
        // The fractional height is scaled and only the font gets a rounded value, so rounding does
        // not build up: 16 by 1.1 is 17.6, shown as 18, and by 1.1 again 19.36, shown as 19;
        // scaling the rounded 18 would give 20.
        height *= f;
        screen.SetHeight(static_cast<std::int32_t>(std::lround(-height)));
        RecalcMetrics();
    }
    for (FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next) {
        n->xPos = (n->xPos - cx) * f;
        n->yPos = (n->yPos - cy) * f;
        doc_.UpdateNodeRect(n, false);
    }
    for (FaultTreeTextBlock* t = doc_.m_textHead; t; t = t->next) {
        t->xPos = (t->xPos - cx) * f;
        t->yPos = (t->yPos - cy) * f;
        t->x = static_cast<std::int32_t>(std::lround(t->xPos));
        t->y = static_cast<std::int32_t>(std::lround(t->yPos));
        // A height of zero or less is left unscaled.
        if (t->fontHeight > 0) t->fontHeight *= f;
    }
    History().Follow(f, cx, cy);
    doc_.m_zoom *= f;
    ft_update_geometry(doc_);
    ComputeExtents();
    update();
    Q_EMIT ZoomChanged(ZoomPercent());
    Touched();
}

int FaultTreeCanvas::ZoomPercent() const { return static_cast<int>(std::floor(doc_.m_zoom * 100 + 0.5)); }

// Zooms about the window's centre. Unlike OnZoom it saves no undo step and applies no upper limit.
void FaultTreeCanvas::ZoomToPercent(int percent) {
    ClearHighlight();
    const double old_percent = doc_.m_zoom * 100;
    if (percent <= 0 || old_percent <= 0 || percent == old_percent) return;
    ZoomBy(0, 0, percent / old_percent);
    // Set exactly, as the product in ZoomBy can miss the requested percentage by a rounding error.
    doc_.m_zoom = percent / 100.0;
}

void FaultTreeCanvas::OnZoom(int id, int percent) {
    ClearHighlight();
    double cx = 0, cy = 0, f = 0;
    switch (id) {
    case kCommandZoomIn: f = fw::kFaultTreeZoomInStep; break;
    case kCommandZoomOut: f = fw::kFaultTreeZoomOutStep; break;
    case kCommandZoomFull: {
        ft_update_geometry(doc_);
        const QRect box = DrawingBox();
        if (box.isEmpty()) return;
        // Leaves a margin of one node half on each side of the drawing.
        const double w = box.width() + 2.0 * doc_.m_gateHalfWidth;
        const double h = box.height() + 2.0 * doc_.m_nodeHalfHeight;
        cx = box.center().x();
        cy = box.center().y();
        f = std::min(width() / w, height() / h);
        // Rounds the resulting zoom down to a whole percent, so the drawing still fits: at zoom 1
        // a factor of 0.837 becomes 0.83. If that would give 0 percent, the unrounded factor is
        // kept.
        const double p = std::floor(100 * f * doc_.m_zoom);
        if (p / (100 * doc_.m_zoom) > 1.1920928955078125e-7) f = p / (100 * doc_.m_zoom);
        // A drawing already centred to within a pixel and within 3 percent of full size is left
        // alone, which also avoids an undo step without visible effect.
        if (std::abs(cx) <= 1 && std::abs(cy) <= 1 && f > 0.97 && f < 1.03) return;
        break;
    }
    case kCommandZoomPrevious:
        // With Shift the last two steps are undone.
        ZoomPrevious((QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0);
        return;
    case kCommandZoomTo:
        if (percent <= 0) return;
        // The request is absolute but ZoomBy takes a factor: 150 percent at a zoom of 0.75 gives
        // 2.
        f = (percent / 100.0) / doc_.m_zoom;
        break;
    case kCommandZoomActual: f = 1 / doc_.m_zoom; break;
    default: return;
    }
    ZoomWithUndo(cx, cy, f);
}

void FaultTreeCanvas::ZoomWithUndo(double cx, double cy, double f) {
    // Trims the factor so that the result stops at the limit: if the limit were 10, a factor of 2
    // at zoom 8 would become 1.25. There is no lower bound here except that the factor must be
    // positive.
    if (f * doc_.m_zoom > fw::kFaultTreeZoomLimits.max) f = fw::kFaultTreeZoomLimits.max / doc_.m_zoom;
    if (f <= 0) return;
    if (!(doc_.m_flags & kDocCircuit)) doc_.SaveUndo("Zoom");
    ZoomBy(cx, cy, f);
}

// ---- What the document asks of the screen ---------------------------------------------------

bool FaultTreeCanvas::ShowNodeError(FaultTreeNode* node, const std::string& message) {
    const std::string text = doc_.NodeErrorText(node, message);
    // The result tells whether the node itself is drawn, not whether a successor was shown in its
    // stead.
    const bool shown = node && !(node->flags & kNodeHidden);
    // A hidden node is pointed at through the nearest successor that is drawn.
    FaultTreeNode* at = CFaultTreeDoc::FirstShownNode(node);
    SelectOnly(at);
    // The window comes forward, restored when it was minimised.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* frame = qobject_cast<QMdiSubWindow*>(w)) {
            if (frame->isMinimized())
                frame->showNormal();
            else if (QMdiArea* area = frame->mdiArea(); area && area->activeSubWindow() != frame)
                area->setActiveSubWindow(frame);
            break;
        }
    if (at && !detached_) {
        // A node outside the window is brought to its centre.
        const QRect visible(-width() / 2, -height() / 2, width(), height());
        // Only a node whose point lies outside the window causes a pan, so the drawing does not
        // jump when the node can already be seen.
        if (!visible.contains(at->x, at->y)) {
            Pan(-at->x, -(at->rect.top + at->rect.bottom) / 2);
            ComputeExtents();
        }
    }
    update();
    // Comes last, when the node is already selected and in view.
    if (!text.empty()) show_warning(text);
    return shown;
}

void FaultTreeCanvas::PostEditDefinition(FaultTreeNode* node, int) {
    // The definition opens once the command that asked for it has finished.
    const std::uint64_t stamp = node ? node->stamp : 0;
    // Keeps the node's stamp, not its address, because the node may be deleted or replaced before
    // the event loop gets here; it is then looked up again, and nothing opens if it is gone.
    // Passing this as context cancels the call if the canvas is destroyed first.
    QTimer::singleShot(0, this, [this, stamp] {
        if (detached_) return;
        for (FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next)
            if (n->stamp == stamp && define_node) {
                SelectOnly(n);
                define_node(*n, kCommandFaultTreeEdit);
                update();
                return;
            }
    });
}

// An undo may replace the nodes, so the pointers hover_ and drop_target_ must not outlive this
// call, and a gesture in progress is dropped.
void FaultTreeCanvas::UndoBegins() {
    ClearHighlight();
    hover_ = nullptr;
    drop_target_ = nullptr;
    doc_.m_mode = 0;
    unsetCursor();
}

// The undo may have brought back another font size and zoom, so the metrics come first, then the
// geometry that depends on them, and the extents last.
void FaultTreeCanvas::UndoEnded() {
    RecalcMetrics();
    ft_update_geometry(doc_);
    ComputeExtents();
    update();
    Q_EMIT ZoomChanged(ZoomPercent());
    Q_EMIT SelectionChanged();
}

void FaultTreeCanvas::RescaleToTextMetrics() {
    RecalcMetrics();
    ft_update_geometry(doc_);
    update();
}

// Without a callback nothing is chosen and the caller gets null; ChooseModuleInput does the same.
CFaultTreeDoc* FaultTreeCanvas::ChooseModule(const std::vector<CFaultTreeDoc*>& candidates) {
    return choose_module ? choose_module(candidates) : nullptr;
}

FaultTreeNode* FaultTreeCanvas::ChooseModuleInput(FaultTreeNode* module, FaultTreeInputLink* linked_already) {
    return choose_module_input ? choose_module_input(module, linked_already) : nullptr;
}

}  // namespace jov::ft
