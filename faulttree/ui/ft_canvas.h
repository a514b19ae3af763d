// The drawing surface of a fault-tree window: it paints the tree of its document (logical
// (0, 0) is the centre of the window, one logical unit one pixel), turns mouse and keys into
// the tree's interactions (placing a new item, drawing a connection, selecting, moving the
// selection, panning, zooming with a band, moving through the tree with the arrow keys) and
// keeps the node sizes in step with the font at the document's zoom. Zooming and panning
// rewrite the document's coordinates instead of transforming the view.
#pragma once

#include <QElapsedTimer>
#include <QPointF>
#include <QTimer>
#include <functional>
#include <string>

#include "faulttree/geometry/tree_geometry.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_paint.h"
#include "framework/zoom_canvas.h"

namespace jov::ft {

// The help topic F1 opens over a fault tree's drawing: by what the one selected item is (the
// selection count makes it the current item), else the fault tree window's own topic.
const char* fault_tree_help_topic(CFaultTreeDoc& doc);

class FaultTreeCanvas : public fw::ZoomCanvas, public FaultTreeUi {
    Q_OBJECT
public:
    explicit FaultTreeCanvas(CFaultTreeDoc& doc, QWidget* parent = nullptr);
    ~FaultTreeCanvas() override;

    CFaultTreeDoc& Doc() const { return doc_; }
    // The tree went out of the workspace: the canvas draws and touches it no more.
    void Detach();
    const FtMetrics& Metrics() const { return metrics_; }
    FaultTreeGeometry& Geometry() { return geometry_; }

    // The one mapping between logical units and the window's pixels.
    QPoint ToLogical(const QPoint& pixel) const;
    QPoint ToPixel(const QPoint& logical) const;

    // Text metrics and node sizes from the document's screen font.
    void RecalcMetrics();
    // An interaction (placement, band, drag, connection, pan) is under way.
    bool Busy() const { return (doc_.m_mode & kModeBusy) != 0; }
    bool Editable() const { return !(doc_.m_flags & (kDocCircuit | kDocLibraryModule)); }

    // Arms the add tool for a node of the kind (or kAddTextBlock); the next click places it.
    void StartPlacement(std::int32_t kind);
    // Starts a connection from the current node, or waits for the click on its source.
    void StartConnectionFromCurrent();
    void WaitForConnectionSource();
    // Ends any interaction and repaints.
    void CancelBand();
    void ClearSelection();
    void SelectAll();
    void SelectSubtree(FaultTreeNode* node, bool select);
    // Selects the node alone and makes it current.
    void SelectOnly(FaultTreeNode* node);

    // Lays the trees out again (around the anchor when given), or snaps, as the document's
    // options say; repaints in any case.
    void Relayout(FaultTreeNode* anchor = nullptr);
    void AutoArrange(FaultTreeNode* anchor = nullptr);
    void ComputeExtents();
    // The scroll bars' pages and thumbs for the extents (range 0..32000).
    const ScrollBarState& HorizontalBar() const { return geometry_.m_hScroll; }
    const ScrollBarState& VerticalBar() const { return geometry_.m_vScroll; }
    // A scroll bar's action (FtScrollCode): the drawing moves the other way.
    void Scroll(bool vertical, int code, int position);

    // Zooms by the factor about the logical point (a factor 1 only pans).
    void ZoomBy(double cx, double cy, double factor);
    // Zooms as the zoom commands do: up to 1000 %, with an undo step unless a circuit is shown.
    void ZoomWithUndo(double cx, double cy, double factor);
    // The zoom commands (in, out, full, previous, to, 100 %); with an undo step.
    void OnZoom(int id, int percent_for_zoom_to = 0);
    int ZoomPercent() const;
    // Zooms about the window's centre to the whole percentage, without an undo step.
    void ZoomToPercent(int percent);

    // Draws the whole tree for a picture or a page, shifted so that `origin` (logical) lands
    // at the painter's (0, 0).
    void Render(QPainter& painter, const QPoint& origin, bool selection_only);
    // The logical box of everything drawn.
    QRect DrawingBox() const;

    // ---- FaultTreeUi ----
    void Repaint() override { update(); }
    bool ShowNodeError(FaultTreeNode* node, const std::string& message) override;
    void PostEditDefinition(FaultTreeNode* node, int code) override;
    void ClearHover() override { ClearHighlight(); }
    void UndoBegins() override;
    void UndoEnded() override;
    void RescaleToTextMetrics() override;
    void MoveNodeAndInputs(FaultTreeNode* node, double dx, double dy) override;
    void RepaintMoved() override { update(); }
    CFaultTreeDoc* ChooseModule(const std::vector<CFaultTreeDoc*>& candidates) override;
    FaultTreeNode* ChooseModuleInput(FaultTreeNode* module, FaultTreeInputLink* linked_already) override;

    // What the window around the canvas supplies.
    // Opens the definition of the node (command: Edit, or 0 for a node just placed); false
    // when the user cancelled.
    std::function<bool(FaultTreeNode&, int command)> define_node;
    std::function<CFaultTreeDoc*(const std::vector<CFaultTreeDoc*>&)> choose_module;
    std::function<FaultTreeNode*(FaultTreeNode*, FaultTreeInputLink*)> choose_module_input;
    std::function<void()> edit_text;
    // Whether node tips are shown (the "Tips" option).
    std::function<bool()> tips_enabled;

    // The node under the mouse whose tip is shown, and the tip's text.
    const FaultTreeNode* HoverNode() const { return hover_; }
    static std::string NodeTip(const CFaultTreeDoc& doc, const FaultTreeNode& node);

Q_SIGNALS:
    // The document changed: the frame marks it modified and the ribbon follows.
    void Changed();
    void SelectionChanged();
    void ZoomChanged(int percent);
    // The extents changed: the scroll bars follow.
    void ExtentsChanged();
    void ContextMenuRequested(const QPoint& global);
    void DeleteRequested();
    // Ctrl+double-click on a node: collapse or expand it.
    void CollapseRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

    // fw::ZoomCanvas: zooming and panning rewrite the document's coordinates (logical units are
    // pixels from the window's centre); the wheel zooms about the centre, as Zoom In and Zoom Out
    // do, and scrolls a tenth of the window a notch.
    bool WheelActs() const override { return !Busy(); }
    double ZoomInStep() const override { return fw::kFaultTreeZoomInStep; }
    double ZoomOutStep() const override { return fw::kFaultTreeZoomOutStep; }
    void ZoomAround(double factor, const QPointF&) override { ZoomWithUndo(0, 0, factor); }
    void WheelScroll(int notches) override;
    void UndoZoom(const ZoomStep& undo) override { ZoomWithUndo(undo.x, undo.y, undo.factor); }
    bool PanStep(const QPointF& from, const QPointF& to) override;
    void ZoomToBand(const QPointF& from, const QPointF& to) override;

private:
    // The band in logical units, as the pointer drew it.
    QRect BandLogical() const;
    bool SelectAtPoint(Qt::KeyboardModifiers modifiers, bool right_button);
    void PlaceItem();
    void EndMove();
    void EndConnection();
    void BeginMoveCurrent();
    void MoveSelection();
    void SelectInBand();
    void ClearHighlight();
    void HitPoint(const QPoint& logical);
    FaultTreeNode* NodeAt(const QPoint& logical);
    void ArrowKey(int key);
    void Pan(int dx, int dy);
    void Touched();

    CFaultTreeDoc& doc_;
    FaultTreeGeometry geometry_;
    FtMetrics metrics_;
    QPoint mouse_;          // logical
    QPoint ghost_half_;     // half size of the item being placed
    QPoint drag_point_, drag_origin_;
    QPoint line_start_, line_end_;
    fw::PressTracker press_;  // pixels
    std::int32_t add_kind_ = 0;
    FaultTreeNode* drop_target_ = nullptr;
    const FaultTreeNode* hover_ = nullptr;
    QTimer hover_timer_;
    QPoint hover_pixel_;
    QElapsedTimer clock_;
    bool undo_kept_ = false;
    bool detached_ = false;
};

// The height in pixels of the default font (12 points) on a display of `dpi_y` dots per inch.
std::int32_t ft_default_font_pixels(int dpi_y);
// The tree's fonts when it has none yet: the default font on a display of `dpi_y`.
void ft_ensure_fonts(CFaultTreeDoc& doc, int dpi_y);

}  // namespace jov::ft
