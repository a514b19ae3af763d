#include "views/ui/tree_canvas.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "core/command_ids.h"
#include "core/errors.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "model/draw_doc.h"
#include "views/diagram_geometry.h"
#include "views/tree_drag.h"
#include "views/tree_paint.h"
#include "views/ui/tree_paint_qt.h"
#include "views/ui/routed_menu.h"

namespace jov {

namespace {

// Repaints in a row that may move nodes apart for their labels before the canvas stops asking.
constexpr int kMaxRelayouts = 8;

}  // namespace

const char* tree_help_topic(const CDrawDoc& doc) {
    if (doc.last_tree_node && doc.FindSelected(kSelTreeNode, doc.last_tree_node)) return "IDR_CONTEXT_MODEL_TNODE";
    if (doc.last_tree_branch && doc.FindSelected(kSelTreeBranch, doc.last_tree_branch))
        return "IDR_CONTEXT_MODEL_TBRANCH";
    if (doc.last_text_block && doc.FindSelected(kSelTextBlock, doc.last_text_block)) return "IDD_EDIT_TEXT_BLOCK";
    return "IDR_TREETYPE";
}

TreeCanvas::TreeCanvas(CDrawDoc& doc, QWidget* parent)
    : fw::ZoomCanvas(parent), doc_(doc), previous_canvas_(doc.canvas), previous_object_(dynamic_cast<QObject*>(doc.canvas)),
      previous_is_object_(!previous_object_.isNull()) {
    setObjectName(QStringLiteral("TreeCanvas"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(120, 60);
    doc_.canvas = this;
    if (doc_.tree_base_font.height == 0) doc_.tree_base_font = default_text_font();
    if (!(doc_.tree_zoom > 0)) doc_.tree_zoom = 1.0;
    if (doc_.tree_x_spacing == 0 || doc_.tree_y_spacing == 0) doc_.ApplyTreeFontMetrics();
}

TreeCanvas::~TreeCanvas() {
    if (!detached_ && doc_.canvas == this) doc_.canvas = Beneath();
}

ModelCanvas* TreeCanvas::Beneath() const {
    // A canvas beneath that is a widget may be gone already (siblings die in order).
    return previous_is_object_ && previous_object_.isNull() ? nullptr : previous_canvas_;
}

void TreeCanvas::Detach() {
    detached_ = true;
    setEnabled(false);
}

void TreeCanvas::invalidate_node(const ModelNode* node) {
    if (ModelCanvas* c = Beneath()) c->invalidate_node(node);
    update();
}

void TreeCanvas::draw_arc(const ModelArc* arc) {
    if (ModelCanvas* c = Beneath()) c->draw_arc(arc);
}

void TreeCanvas::invalidate_text_block(const TextBlock* block) {
    if (ModelCanvas* c = Beneath()) c->invalidate_text_block(block);
    update();
}

void TreeCanvas::invalidate_diagram_canvas() {
    if (ModelCanvas* c = Beneath()) c->invalidate_diagram_canvas();
}

void TreeCanvas::drawing_undone(const DrawingUndoOutcome& outcome) {
    if (ModelCanvas* c = Beneath()) c->drawing_undone(outcome);
    update();
    if (selection_changed) selection_changed();
}

void TreeCanvas::post_command(int command) {
    // The model window runs the commands; the diagram's canvas passes them on.
    if (ModelCanvas* c = Beneath()) c->post_command(command);
}

CanvasMapping TreeCanvas::Mapping() const {
    CanvasMapping m = CanvasMapping::Centred(width(), height(), 96.0 * doc_.tree_zoom);
    m.origin_x += scroll_x_;
    m.origin_y += scroll_y_;
    return m;
}

void TreeCanvas::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), Qt::white);
    if (detached_) return;
    // A generated default tree (or none yet) that the model asked to regenerate is regenerated
    // before it is drawn (never in the middle of a gesture that holds tree items).
    if (doc_.IsDefaultTree() && (doc_.redraw_flags & kRedrawArcsChanged) && gesture_ == Gesture::None) {
        try {
            doc_.GenerateDefaultTree(false);
        } catch (const JovError&) {
            // Reported by the error facility; the old tree stays drawn.
        }
    }
    bool moved = false;
    try {
        moved = paint_model_tree(p, doc_, Mapping(), QRectF(rect()), QRectF(event->rect()), true);
    } catch (const JovError&) {
        // Reported by the error facility; the canvas keeps working.
    }
    relayouts_ = moved ? relayouts_ + 1 : 0;
    if (moved && relayouts_ < kMaxRelayouts) update();
    // The outlines of the selected tree nodes and text blocks where they would be put down,
    // and the band.
    if (gesture_ == Gesture::Moving || gesture_ == Gesture::Carrying) {
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        const QPointF shift = pointer_ - press_;
        for (SelectionEntry* e = doc_.sel_first; e; e = e->next) {
            const Rect* r = nullptr;
            if (e->kind == kSelTreeNode) r = &static_cast<TreeNode*>(e->item)->rect;
            if (e->kind == kSelTextBlock && gesture_ == Gesture::Moving) r = &static_cast<TextBlock*>(e->item)->box;
            if (!r) continue;
            p.drawRect(QRectF(ToPixel(r->left, r->top), ToPixel(r->right, r->bottom)).normalized().translated(shift));
        }
    } else if (gesture_ == Gesture::PlacingText) {
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(PlacingOutline());
    } else {
        PaintBand(p);
    }
}

TreeNode* TreeCanvas::ClickAt(double x, double y, bool extend) {
    lay_out_tree(doc_);
    if (!extend) doc_.ClearSelection();
    TreeNode* hit = nullptr;
    const auto ix = static_cast<std::int32_t>(std::floor(x)), iy = static_cast<std::int32_t>(std::floor(y));
    doc_.HitTestTree(ix, iy, extend ? 1 : 0, true, false, true, &hit, !extend, true);
    if (!hit) {
        // No tree item: a text block of the tree (Ctrl adds or removes it).
        if (TextBlock* b = tree_text_block_at(doc_, ix, iy)) {
            SelectionEntry* on = doc_.FindSelected(kSelTextBlock, b);
            if (on && extend)
                doc_.Unselect(on, true);
            else if (!on)
                doc_.Select(kSelTextBlock, b, true);
        }
    }
    doc_.tree_canvas_active = true;
    update();
    if (selection_changed) selection_changed();
    return hit;
}

void TreeCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QToolTip::hideText();
    if (detached_) return;
    const QPointF at = ToLogical(event->position());
    if (gesture_ == Gesture::PlacingText) {
        // The left button puts the new block down; another drops nothing.
        gesture_ = Gesture::None;
        unsetCursor();
        if (event->button() == Qt::LeftButton) PlaceText(at);
        update();
        return;
    }
    if (gesture_ == Gesture::Carrying) {
        // The click puts the stretched node down where the pointer is; another button drops
        // nothing.
        gesture_ = Gesture::None;
        TreeNode* node = stretched_;
        stretched_ = nullptr;
        if (event->button() == Qt::LeftButton && node && doc_.FindSelected(kSelTreeNode, node)) {
            try {
                move_selected_tree_nodes(doc_, at.x() - node->x, at.y() - node->y, nullptr, true);
            } catch (const JovError&) {
                // Shown when raised; the tree is redrawn as the move left it.
            }
        }
        update();
        if (selection_changed) selection_changed();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        press_ = pointer_ = event->position();
        track_.Press(press_);
        DropBand();
        EndPan();
        gesture_ = Gesture::None;
        grabbed_block_ = nullptr;
        lay_out_tree(doc_);
        const auto x = static_cast<std::int32_t>(std::floor(at.x())), y = static_cast<std::int32_t>(std::floor(at.y()));
        const bool node_hit = doc_.HitTestTreeNodes(doc_.tree_first, x, y, true, false) != nullptr;
        TextBlock* block = node_hit ? nullptr : tree_text_block_at(doc_, x, y);
        const bool hit = node_hit || block;
        const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
        const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
        if (!hit && shift) {
            // A band: with Ctrl it zooms, else it selects what it holds.
            if (ctrl) {
                gesture_ = Gesture::ZoomBand;
            } else {
                doc_.ClearSelection();
                gesture_ = Gesture::SelectBand;
                if (selection_changed) selection_changed();
            }
            BeginBand(ctrl ? BandKind::Zoom : BandKind::Select, press_);
            doc_.tree_canvas_active = true;
            update();
            return;
        }
        if (!hit && !ctrl) {
            // Empty space: a drag pans the view, a click clears the selection on release.
            gesture_ = Gesture::Panning;
            BeginPan(press_);
            doc_.tree_canvas_active = true;
            return;
        }
        if (block && !ctrl) {
            // A press on a text block: a selected one keeps the selection, so that all of it
            // moves; another becomes the selection. Either is grabbed for a move.
            // A name block whose node is selected is taken alone.
            const auto* owner = (block->flags & kBlockAttached) ? static_cast<const TreeNode*>(block->prev) : nullptr;
            if (!doc_.FindSelected(kSelTextBlock, block) ||
                (owner && doc_.FindSelected(kSelTreeNode, const_cast<TreeNode*>(owner))))
                ClickAt(at.x(), at.y(), false);
            doc_.last_text_block = block;
            doc_.tree_canvas_active = true;
            grabbed_block_ = block;
            gesture_ = Gesture::Pressed;
            update();
            if (selection_changed) selection_changed();
            return;
        }
        TreeNode* picked = ClickAt(at.x(), at.y(), ctrl);
        dragged_ = nullptr;
        drop_ = TreeDrop::Move;
        if (picked && picked == doc_.last_tree_node && doc_.FindSelected(kSelTreeNode, picked)) {
            gesture_ = Gesture::Pressed;
            dragged_ = picked;
        }
        return;
    }
    if (event->button() == Qt::RightButton) {
        const bool extend = (event->modifiers() & Qt::ControlModifier) != 0;
        // A right press keeps a selection that already holds what lies under the pointer.
        if (event->button() == Qt::RightButton && !extend) {
            TreeNode* under = doc_.HitTestTreeNodes(doc_.tree_first, static_cast<std::int32_t>(std::floor(at.x())),
                                                    static_cast<std::int32_t>(std::floor(at.y())), false, false);
            if (under && (under->ui_flags & kMarkSelected)) return;
        }
        ClickAt(at.x(), at.y(), extend);
    }
}

void TreeCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!detached_ && (gesture_ == Gesture::Carrying || gesture_ == Gesture::PlacingText)) {
        pointer_ = event->position();
        update();
        return;
    }
    if (detached_ || gesture_ == Gesture::None || !(event->buttons() & Qt::LeftButton)) {
        ZoomCanvas::mouseMoveEvent(event);
        return;
    }
    pointer_ = event->position();
    track_.Move(pointer_);
    switch (gesture_) {
    case Gesture::Pressed:
        if (track_.Beyond(fw::kDragStartMoves)) gesture_ = Gesture::Moving;
        if (gesture_ == Gesture::Moving) FollowDrop(event->modifiers());
        update();
        break;
    case Gesture::Moving:
        FollowDrop(event->modifiers());
        update();
        break;
    case Gesture::SelectBand:
        FollowBand(pointer_);
        BandChanged(pointer_);
        break;
    case Gesture::ZoomBand: FollowBand(pointer_); break;
    case Gesture::Panning: FollowPan(pointer_); break;
    default: break;
    }
}

void TreeCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (detached_ || event->button() != Qt::LeftButton || gesture_ == Gesture::Carrying ||
        gesture_ == Gesture::PlacingText) {
        ZoomCanvas::mouseReleaseEvent(event);
        return;
    }
    const Gesture gesture = gesture_;
    gesture_ = Gesture::None;
    pointer_ = event->position();
    // The drop is decided where the button is let go, with the keys held then.
    if (gesture == Gesture::Moving && track_.Beyond(fw::kDropMoves)) FollowDrop(event->modifiers());
    const TreeDrop drop = drop_;
    TreeNode* dragged = dragged_;
    EndDrop();
    switch (gesture) {
    case Gesture::Moving:
        if (track_.Beyond(fw::kDropMoves)) {
            // A dragged node goes down as its drop was decided on the way (a move puts its
            // centre where the pointer is, the others keeping their places relative to it); a
            // text block moves.
            const QPointF at = ToLogical(pointer_);
            const QPointF from = ToLogical(press_);
            try {
                if (!grabbed_block_ && dragged)
                    drop_tree_node(doc_, dragged, drop, at.x(), at.y(), at.x() - from.x(), at.y() - from.y());
                else
                    move_selected_tree_nodes(doc_, at.x() - from.x(), at.y() - from.y(), grabbed_block_);
            } catch (const JovError&) {
                // Shown when raised; the tree is redrawn as the drop left it.
            }
            if (selection_changed) selection_changed();
        }
        break;
    case Gesture::SelectBand:
        FinishBand(pointer_);
        BandChanged(pointer_);
        break;
    case Gesture::ZoomBand: FinishBand(pointer_); break;
    case Gesture::Panning:
        if (!EndPan()) {
            doc_.ClearSelection();
            if (selection_changed) selection_changed();
        }
        break;
    default: break;
    }
    update();
}

void TreeCanvas::FollowDrop(Qt::KeyboardModifiers modifiers) {
    if (grabbed_block_ || !dragged_) return;
    const QPointF at = ToLogical(pointer_), from = ToLogical(press_);
    const bool shift_and_ctrl = (modifiers & Qt::ShiftModifier) && (modifiers & Qt::ControlModifier);
    lay_out_tree(doc_);
    drop_ = decide_tree_drop(doc_, dragged_, at.x(), at.y(), at.x() - from.x(), at.y() - from.y(), shift_and_ctrl);
    // The pointer tells what the drop would do.
    switch (drop_) {
    case TreeDrop::Reorder: setCursor(Qt::SizeHorCursor); break;
    case TreeDrop::Perform: setCursor(Qt::DragLinkCursor); break;
    case TreeDrop::Detach: setCursor(Qt::DragCopyCursor); break;
    default: unsetCursor(); break;
    }
}

void TreeCanvas::EndDrop() {
    if (dragged_) {
        decide_tree_drop(doc_, nullptr, 0, 0, 0, 0, false);
        unsetCursor();
    }
    dragged_ = nullptr;
    drop_ = TreeDrop::Move;
}

void TreeCanvas::BandChanged(const QPointF& at) {
    const QPointF a = ToLogical(press_), b = ToLogical(at);
    if (select_tree_in_band(doc_, a.x(), a.y(), b.x(), b.y()) > 0 && selection_changed) selection_changed();
    update();
}

bool TreeCanvas::PanStep(const QPointF& from, const QPointF& to) {
    ScrollBy(to.x() - from.x(), to.y() - from.y());
    return true;
}

void TreeCanvas::ZoomToBand(const QPointF& from, const QPointF& to) {
    const QPointF a = ToLogical(from), b = ToLogical(to);
    const double k = Mapping().Scale();  // pixels per logical unit now
    const double f = fw::band_zoom_factor(QRectF(a, b), QSizeF(width() / k, height() / k),
                                          QSizeF(fw::kMinZoomBand, fw::kMinZoomBand));
    if (f == 0) return;
    TakeZoom(fw::kDrawingZoomLimits.Clamp(doc_.tree_zoom * f));
    // The band's middle at the middle of the window.
    const double k2 = Mapping().Scale();
    scroll_x_ = -(a.x() + b.x()) / 2 * k2;
    scroll_y_ = (a.y() + b.y()) / 2 * k2;
}

void TreeCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (detached_ || event->button() != Qt::LeftButton) return;
    const QPointF at = ToLogical(event->position());
    TreeNode* hit = ClickAt(at.x(), at.y(), false);
    if (hit) {
        if (open_node) open_node(hit);
        return;
    }
    // A text block: a name block opens its node's definition, a free block its editor.
    TextBlock* block = doc_.last_text_block;
    if (doc_.kind_flags != 0 || !block || !doc_.FindSelected(kSelTextBlock, block)) return;
    if (block->flags & kBlockAttached) {
        if (auto* owner = static_cast<TreeNode*>(block->prev); owner && owner->model_node && open_instance)
            open_instance(owner);
    } else if ((block->flags & kBlockOnTree) && edit_text) {
        edit_text(block);
    }
}

QMenu* TreeCanvas::ContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("TreeContextMenu"));
    add_routed_item(menu, kCommandZoomFull, "&Zoom Full\tCtrl+L");
    QAction* redraw = menu->addAction(QStringLiteral("&Redraw\tCtrl+R"));
    connect(redraw, &QAction::triggered, this, [this] { update(); });
    add_routed_item(menu, kCommandEditObject, "&Edit...\tDblClk");
    add_routed_item(menu, kEditClear, "De&lete\tDel");
    add_routed_item(menu, kCommandDetach, "De&tach");
    add_routed_item(menu, kCommandSubtree, "&Perform Subtree");
    add_routed_item(menu, kCommandAsymmetric, "&Asymmetric");
    // Stretch and Control/Block act here only: they have no command of the ribbon.
    QAction* stretch = menu->addAction(QStringLiteral("&Stretch"));
    stretch->setEnabled(CanStretch());
    connect(stretch, &QAction::triggered, this, [this] { BeginStretch(); });
    QAction* control = menu->addAction(QStringLiteral("&Control/Block..."));
    control->setEnabled(ControlBranch() != nullptr && control_branch != nullptr);
    connect(control, &QAction::triggered, this, [this] {
        if (TreeNode* child = ControlBranch(); child && control_branch) control_branch(child);
    });
    add_routed_item(menu, kCommandRemoveControl, "&Uncontrol/Unblock");
    return menu;
}

namespace {

// The last selected tree item: the last selection entry, passing over the name block a tree
// node's selection brings along.
const SelectionEntry* last_tree_item(const CDrawDoc& doc) {
    for (const SelectionEntry* e = doc.sel_last; e; e = e->prev) {
        if (e->kind == kSelTextBlock && (static_cast<const TextBlock*>(e->item)->flags & kBlockAttached) &&
            e->prev && e->prev->kind == kSelTreeNode &&
            static_cast<const TreeNode*>(e->prev->item)->text_block == e->item)
            continue;
        return e;
    }
    return nullptr;
}

}  // namespace

bool TreeCanvas::CanStretch() const {
    if (detached_ || doc_.kind_flags != 0) return false;
    const SelectionEntry* last = last_tree_item(doc_);
    if (!last || last->kind != kSelTreeNode) return false;
    return !(static_cast<const TreeNode*>(last->item)->flags & kTreeHead);
}

TreeNode* TreeCanvas::ControlBranch() const {
    if (detached_ || doc_.kind_flags != 0) return nullptr;
    const SelectionEntry* last = last_tree_item(doc_);
    if (!last || last->kind != kSelTreeBranch || doc_.CountSelectedBranches(true) >= 2) return nullptr;
    auto* child = static_cast<TreeNode*>(last->item);
    const ModelNode* event = child->parent ? child->parent->model_node : nullptr;
    if (!event || (event->flags & kNodeContinuous)) return nullptr;
    return child;
}

TextBlock* TreeCanvas::EditableBlock() const {
    if (detached_ || doc_.kind_flags != 0) return nullptr;
    const SelectionEntry* last = last_tree_item(doc_);
    if (!last || last->kind != kSelTextBlock) return nullptr;
    auto* b = static_cast<TextBlock*>(last->item);
    return (b->flags & kBlockOnTree) && !(b->flags & kBlockAttached) ? b : nullptr;
}

bool TreeCanvas::BeginStretch() {
    if (!CanStretch()) return false;
    stretched_ = static_cast<TreeNode*>(last_tree_item(doc_)->item);
    // The node is held at its centre.
    press_ = ToPixel(stretched_->x, stretched_->y);
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    pointer_ = rect().contains(cursor) ? QPointF(cursor) : press_;
    gesture_ = Gesture::Carrying;
    doc_.tree_canvas_active = true;
    setFocus(Qt::OtherFocusReason);
    update();
    return true;
}

QRectF TreeCanvas::PlacingOutline() const {
    // Half the size of a diagram node across, a quarter of it up and down.
    const DiagramMetrics m = diagram_metrics(doc_);
    const double k = Mapping().Scale();
    const double hw = m.node_half_width * k, hh = (m.node_half_height >> 1) * k;
    return QRectF(pointer_.x() - hw, pointer_.y() - hh, 2 * hw, 2 * hh);
}

void TreeCanvas::BeginPlacingText() {
    if (detached_ || doc_.kind_flags != 0) return;
    gesture_ = Gesture::None;
    stretched_ = nullptr;
    doc_.ClearSelection();
    if (selection_changed) selection_changed();
    // The pointer is brought inside the pane, far enough from its edges for the whole outline.
    const DiagramMetrics m = diagram_metrics(doc_);
    const double k = Mapping().Scale();
    const int mx = std::max(1, static_cast<int>(std::lround(m.node_half_width * k)));
    const int my = std::max(1, static_cast<int>(std::lround((m.node_half_height >> 1) * k)));
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    QPoint inside = cursor;
    if (!rect().contains(cursor)) {
        if (inside.x() < mx) inside.setX(mx);
        else if (inside.x() > width() - 1 - mx) inside.setX(width() - 1 - mx);
        if (inside.y() < my) inside.setY(my);
        else if (inside.y() > height() - 1 - my) inside.setY(height() - 1 - my);
        QCursor::setPos(mapToGlobal(inside));
    }
    pointer_ = inside;
    gesture_ = Gesture::PlacingText;
    doc_.tree_canvas_active = true;
    setCursor(Qt::CrossCursor);
    setFocus(Qt::OtherFocusReason);
    update();
}

void TreeCanvas::PlaceText(const QPointF& at) {
    TextBlock* block = nullptr;
    try {
        block = add_tree_text_block(doc_, std::string(), at.x(), at.y());
    } catch (const JovError&) {
        // Reported by the error facility; nothing was placed.
    }
    if (selection_changed) selection_changed();
    if (!block) return;
    // The block waits for its text: the editor opens once this press is over.
    waiting_text_ = block;
    QMetaObject::invokeMethod(
        this,
        [this, block] {
            bool present = false;
            for (TextBlock* b = doc_.block_first; b; b = b->next) present = present || b == block;
            if (present && waiting_text_ == block && !detached_ && edit_text) edit_text(block);
            waiting_text_ = nullptr;
        },
        Qt::QueuedConnection);
}

void TreeCanvas::contextMenuEvent(QContextMenuEvent* event) {
    if (detached_) return;
    QMenu* menu = ContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TreeCanvas::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        // The arrows act when they are released.
        return;
    case Qt::Key_F1: fw::ShowHelpTopic(tree_help_topic(doc_)); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The definition of the branch or tree node selected last.
        if (gesture_ == Gesture::None && !detached_ && open_node) {
            const SelectionEntry* last = last_tree_item(doc_);
            if (last && (last->kind == kSelTreeNode || last->kind == kSelTreeBranch))
                open_node(static_cast<TreeNode*>(last->item));
        }
        return;
    case Qt::Key_F2:
        if (TextBlock* b = EditableBlock(); b && edit_text) edit_text(b);
        return;
    case Qt::Key_Escape:
        if (gesture_ == Gesture::Pressed || gesture_ == Gesture::Moving) {
            // The drag ends without a drop.
            gesture_ = Gesture::None;
            EndDrop();
            update();
            return;
        }
        if (gesture_ == Gesture::Carrying || gesture_ == Gesture::PlacingText) {
            gesture_ = Gesture::None;
            stretched_ = nullptr;
            unsetCursor();
            update();
        }
        return;
    case Qt::Key_Delete:
        // The tree pane's Delete, as the ribbon's.
        doc_.tree_canvas_active = true;
        if (fw::Application* app = fw::Application::Instance()) app->RouteCommand(kEditClear);
        return;
    default: ZoomCanvas::keyPressEvent(event);
    }
}

void TreeCanvas::keyReleaseEvent(QKeyEvent* event) {
    const int key = arrow_key_code(event->key());
    if (detached_ || key == 0 || event->isAutoRepeat()) {
        ZoomCanvas::keyReleaseEvent(event);
        return;
    }
    // With Ctrl the arrows scroll by a step; without it they move the selection along the
    // tree: between sibling branches, and between a branch and the nodes at its two ends.
    if (event->modifiers() & Qt::ControlModifier) {
        switch (key) {
        case kKeyLeft: ScrollBy(fw::kWheelStepPixels, 0); break;
        case kKeyRight: ScrollBy(-fw::kWheelStepPixels, 0); break;
        case kKeyUp: ScrollBy(0, fw::kWheelStepPixels); break;
        default: ScrollBy(0, -fw::kWheelStepPixels); break;
        }
        return;
    }
    if (gesture_ != Gesture::None) return;
    doc_.tree_canvas_active = true;
    doc_.MoveSelectionByKey(key, (event->modifiers() & Qt::ShiftModifier) != 0);
    update();
    if (selection_changed) selection_changed();
}

void TreeCanvas::focusInEvent(QFocusEvent* event) {
    ZoomCanvas::focusInEvent(event);
    if (!detached_) doc_.tree_canvas_active = true;
    if (focused) focused();
}

bool TreeCanvas::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && !detached_) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPointF at = ToLogical(help->pos());
        const auto x = static_cast<std::int32_t>(std::floor(at.x())), y = static_cast<std::int32_t>(std::floor(at.y()));
        std::string text;
        if (TreeNode* n = doc_.HitTestTreeNodes(doc_.tree_first, x, y, false, false))
            text = n->GetNodeInfoText(0, doc_.CountObjectives());
        else if (TreeNode* b = doc_.HitTestTreeBranches(doc_.tree_first, x, y))
            text = b->GetBranchInfoText(0);
        if (!text.empty()) {
            QToolTip::showText(help->globalPos(), QString::fromUtf8(text.c_str()), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return ZoomCanvas::event(event);
}

void TreeCanvas::ZoomBy(double factor) {
    if (!(factor > 0)) return;
    const double scale = doc_.tree_zoom * factor;
    if (!fw::kDrawingZoomLimits.Allows(scale)) return;
    TakeZoom(scale);
    scroll_x_ *= factor;
    scroll_y_ *= factor;
    update();
}

void TreeCanvas::ZoomFull() {
    const BoundingBox box = tree_extent(doc_);
    if (!(box.max_x > box.min_x)) return;
    const double margin = 2.0 * std::max(1, doc_.tree_y_spacing);
    const double w = box.max_x - box.min_x + 2 * margin, h = box.max_y - box.min_y + 2 * margin;
    const double f = std::min(width() / (w * 96.0 / 254.0), height() / (h * 96.0 / 254.0));
    TakeZoom(fw::kDrawingZoomLimits.Clamp(f));
    // The middle of the drawing at the middle of the window.
    const double k = Mapping().Scale();
    scroll_x_ = -(box.min_x + box.max_x) / 2 * k;
    scroll_y_ = (box.min_y + box.max_y) / 2 * k;
    update();
}

void TreeCanvas::TakeZoom(double scale) {
    // The tree zooms about the window's centre: the history's anchors stay at the origin.
    History().Push();
    History().Follow(scale / doc_.tree_zoom, 0, 0);
    doc_.tree_zoom = scale;
}

int TreeCanvas::ZoomPercent() const { return static_cast<int>(std::lround(doc_.tree_zoom * 100.0)); }

void TreeCanvas::ScrollBy(double dx_pixels, double dy_pixels) {
    scroll_x_ += dx_pixels;
    scroll_y_ += dy_pixels;
    update();
}

}  // namespace jov
