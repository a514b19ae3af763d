// The decision-tree canvas of a model window: a widget that paints the model's tree through
// the tree drawing, selects tree nodes, branches and text blocks by clicking (Ctrl adds or
// removes) or with a rubber band (Shift on empty space), drags the selected tree nodes and text
// blocks to a new place (a dragged node may instead reorder its event before another, have the
// endpoint it is dropped on perform its subtree, or leave for a tree of its own), carries a stretched node until the next click puts it down, places a
// new free text block where the next click falls (Add Text) and opens its editor, zooms
// (Ctrl and the wheel, or a band drawn with Shift and Ctrl) and scrolls (the wheel, the arrow
// keys with Ctrl, or dragging empty space); the arrow keys alone move the selection. Zoom and
// scroll are a view of the tree's logical units; the tree's zoom is kept in the model. While it lives it is the
// model's ModelCanvas, passing the diagram's repaint requests on to the canvas it replaced.
#pragma once

#include <QPointF>
#include <QPointer>
#include <functional>

#include "framework/zoom_canvas.h"
#include "views/tree_drag.h"
#include "views/ui/diagram_paint.h"

class QMenu;

namespace jov {

class CDrawDoc;
struct TextBlock;
struct TreeNode;

// The help topic F1 opens on the tree: by the current tree node, branch or text block.
const char* tree_help_topic(const CDrawDoc& doc);

class TreeCanvas : public fw::ZoomCanvas, public QtModelCanvas {
    Q_OBJECT
public:
    explicit TreeCanvas(CDrawDoc& doc, QWidget* parent = nullptr);
    ~TreeCanvas() override;

    CDrawDoc& Doc() const { return doc_; }
    void Detach();
    CanvasMapping Mapping() const;
    QPointF ToLogical(const QPointF& pixel) const { return Mapping().ToLogical(pixel); }
    QPointF ToPixel(double x, double y) const { return Mapping().ToDevice(x, y); }

    // Selects what lies at the logical point as a click does (extend: Ctrl held); the tree
    // node or branch hit, or null (a text block of the tree there is selected then).
    TreeNode* ClickAt(double x, double y, bool extend);

    // Stretch: the current tree node (not the head of a tree) follows the pointer, its branch
    // keeping its length, until the next click puts it down; Escape or another button drops
    // nothing. False when no such node is current.
    bool BeginStretch();
    bool Carrying() const { return gesture_ == Gesture::Carrying; }
    // Add Text: the outline of a new text block follows the pointer, the next left press puts
    // an empty free block there in one undo step "Add Text" and then its editor opens (the
    // block's first text takes no undo step of its own); Escape or another button drops
    // nothing.
    void BeginPlacingText();
    bool PlacingText() const { return gesture_ == Gesture::PlacingText; }
    // The block placed just now while its first text is being given, else null.
    TextBlock* WaitingText() const { return waiting_text_; }

    // The context menu's rules: Stretch for a current tree node that heads no tree and was
    // selected last; Control/Block for a branch selected last and alone, out of an event that is
    // no continuous chance node.
    bool CanStretch() const;
    TreeNode* ControlBranch() const;
    // The free text block of the tree whose text F2 and Edit change: the last selected item
    // when it is one, else null.
    TextBlock* EditableBlock() const;

    // Zooms about the window's centre; Zoom Previous comes from the base.
    void ZoomBy(double factor);
    void ZoomFull();
    // The tree's context menu, its items enabled as their commands are now.
    QMenu* ContextMenu();
    int ZoomPercent() const;
    void ScrollBy(double dx_pixels, double dy_pixels);

    // Told after every change of the selection (the window's ribbon follows) and when a tree
    // node or branch was double-clicked or chosen with Enter (its definition opens).
    std::function<void()> selection_changed;
    std::function<void(TreeNode*)> open_node;
    // Told when a free text block's text is to be edited (F2, a double-click) and when a tree
    // node's name block was double-clicked (the node's definition opens on that instance).
    std::function<void(TextBlock*)> edit_text;
    std::function<void(TreeNode*)> open_instance;
    // Told by the context menu's Control/Block: the branch into the tree node.
    std::function<void(TreeNode*)> control_branch;
    // Told when the canvas takes the focus.
    std::function<void()> focused;

    // ModelCanvas: the tree's repaints here; the diagram's go to the canvas beneath.
    void invalidate_tree_node(const TreeNode*, int) override { update(); }
    void invalidate_tree_canvas() override { update(); }
    void invalidate_node(const ModelNode* node) override;
    void draw_arc(const ModelArc* arc) override;
    void invalidate_text_block(const TextBlock* block) override;
    void invalidate_diagram_canvas() override;
    void drawing_undone(const DrawingUndoOutcome& outcome) override;
    void post_command(int command) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

    // fw::ZoomCanvas: the tree's zoom is a view scale kept in the model; the wheel zooms about
    // the window's centre, as Zoom In and Zoom Out do.
    void ZoomAround(double factor, const QPointF&) override { ZoomBy(factor); }
    void ScrollPixels(double dx, double dy) override { ScrollBy(dx, dy); }
    void UndoZoom(const ZoomStep& undo) override { ZoomBy(undo.factor); }
    bool PanStep(const QPointF& from, const QPointF& to) override;
    void ZoomToBand(const QPointF& from, const QPointF& to) override;

private:
    ModelCanvas* Beneath() const;
    // The left button's gesture: a press on a selected tree node that may become a move, a
    // move, a selection or zoom band, or a pan of the view.
    enum class Gesture { None, Pressed, Moving, SelectBand, ZoomBand, Panning, Carrying, PlacingText };
    // Puts the new text block down at the logical point and asks for its first text.
    void PlaceText(const QPointF& at);
    // The outline of the block being placed, centred on the pointer (pixels).
    QRectF PlacingOutline() const;
    // A dragged tree node: what its drop would do where the pointer is now (the cursor shows
    // it), and the end of the drag, which leaves no drag bits in the model.
    void FollowDrop(Qt::KeyboardModifiers modifiers);
    void EndDrop();
    void BandChanged(const QPointF& at);
    // The tree's zoom becomes `scale`, one step of the zoom history.
    void TakeZoom(double scale);

    CDrawDoc& doc_;
    bool detached_ = false;
    ModelCanvas* previous_canvas_;
    QPointer<QObject> previous_object_;  // the canvas beneath while it is a widget
    bool previous_is_object_;
    double scroll_x_ = 0, scroll_y_ = 0;  // device pixels the drawing is shifted by
    int relayouts_ = 0;  // repaints in a row that moved nodes for their labels
    Gesture gesture_ = Gesture::None;
    QPointF press_;       // where the gesture started (pixels)
    QPointF pointer_;     // where the pointer is now (pixels)
    fw::PressTracker track_;  // pointer moves since the press
    TextBlock* grabbed_block_ = nullptr;  // the text block a move took, null for a tree node
    TreeNode* stretched_ = nullptr;       // the node Stretch carries
    TextBlock* waiting_text_ = nullptr;   // the block placed just now, waiting for its text
    TreeNode* dragged_ = nullptr;         // the tree node a move took
    TreeDrop drop_ = TreeDrop::Move;      // what putting it down would do
};

}  // namespace jov
