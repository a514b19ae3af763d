/*
 * Shows a data tree held in a private drawing document and turns mouse and key input into cell
 * signals. SetDimensions builds and lays out the tree and measures its extent; Mapping then
 * derives the transform from that extent, the zoom and the scroll position. Painting, hit testing
 * and CellPoint share this mapping, so a click meets what is drawn. After any new layout the
 * extent has to be measured again before Mapping is used.
 */
#include "views/ui/data_tree_canvas.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "views/tree_paint.h"
#include "views/ui/tree_paint_qt.h"

namespace jov {

namespace {

// The smallest zoom the tree is fitted to; a larger tree scrolls.
constexpr double kSmallestFitZoom = 0.5;
constexpr double kMarginPixels = 8;
constexpr double kBranchStep = 1.5;
constexpr double kLongestBranches = 11.390625;  // 1.5 to the sixth

}  // namespace

// An empty document exists from the start, so the other methods use graphic_ without a null test.
DataTreeCanvas::DataTreeCanvas(QWidget* parent) : QWidget(parent), graphic_(std::make_unique<CDrawDoc>()) {
    graphic_->canvas = this;
    setObjectName(QStringLiteral("DataTree"));
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(false);
    setMinimumHeight(80);
}

// The document gives up its pointer to this widget before the members are destroyed.
DataTreeCanvas::~DataTreeCanvas() { graphic_->canvas = nullptr; }

void DataTreeCanvas::SetDimensions(const std::vector<DataTreeDim>& dims, const LogFont& font) {
    graphic_ = std::make_unique<CDrawDoc>();
    graphic_->canvas = this;
    // A font of height 0 leaves the new document's own base font in force.
    if (font.height != 0) graphic_->tree_base_font = font;
    graphic_->ApplyTreeFontMetrics();
    // These pointers lead into the document just replaced. Clearing them first also leaves the
    // list empty, not stale, when the build below throws.
    cells_.endpoints.clear();
    scroll_y_ = 0;
    zoom_ = 0;
    last_factor_ = 1;
    try {
        cells_.endpoints = build_data_tree(*graphic_, dims);
        lay_out_data_tree(*graphic_);
        extent_ = tree_extent(*graphic_);
    } catch (const JovError&) {
        // Out of memory: the tree stays as far as it was built; the cells are still edited
        // through the bar.
        extent_ = tree_extent(*graphic_);
    }
    update();
}

// A user zoom is returned as it is; otherwise the fit, between 0.5 and 1. An extent of 2540 by
// 5080 units is 960 by 1920 pixels at zoom 1. In a window of 976 by 500 the width allows 1 and the
// height 484 / 1920, about 0.25, which is raised to 0.5.
double DataTreeCanvas::Zoom() const {
    if (zoom_ > 0) return zoom_;
    if (extent_.min_x > extent_.max_x) return 1.0;
    const double scale = 96.0 / 254.0;
    const double w = (extent_.max_x - extent_.min_x) * scale, h = (extent_.max_y - extent_.min_y) * scale;
    double zoom = 1.0;
    if (w > 0) zoom = std::min(zoom, (width() - 2 * kMarginPixels) / w);
    if (h > 0) zoom = std::min(zoom, (height() - 2 * kMarginPixels) / h);
    return std::max(zoom, kSmallestFitZoom);
}

CanvasMapping DataTreeCanvas::Mapping() const {
    CanvasMapping m;
    m.pixels_per_inch = 96.0 * Zoom();
    // Minimum above maximum marks an empty extent; its differences would be meaningless, so the
    // origin goes to the middle of the window.
    if (extent_.min_x > extent_.max_x) {
        m.origin_x = width() / 2.0;
        m.origin_y = height() / 2.0;
        return m;
    }
    const double s = m.Scale();
    const double w = (extent_.max_x - extent_.min_x) * s, h = (extent_.max_y - extent_.min_y) * s;
    // Centred where it fits, else from the top left.
    const double left = w + 2 * kMarginPixels <= width() ? (width() - w) / 2 : kMarginPixels;
    const double top = h + 2 * kMarginPixels <= height() ? (height() - h) / 2 : kMarginPixels;
    m.origin_x = left - extent_.min_x * s;
    // Logical y grows upwards and device y downwards, so the logical height max_y - scroll_y_
    // lands on the top edge of the drawing.
    m.origin_y = top + (extent_.max_y - scroll_y_) * s;
    return m;
}

void DataTreeCanvas::KeepInView(const TreeNode* endpoint) {
    if (!endpoint) return;
    const CanvasMapping m = Mapping();
    const double y = m.ToDevice(0, endpoint->iy).y();
    // Two rows of spacing must stay free above and below the endpoint, so its neighbours show too;
    // inside that band nothing scrolls.
    const double row = m.ToDevice(static_cast<double>(graphic_->tree_y_spacing) * 2);
    if (y - row >= 0 && y + row <= height()) return;
    // The endpoint's row comes to the middle of the window.
    const double s = m.Scale();
    // Half the window in logical units is left above the endpoint. With max_y 5000, iy 1000,
    // height 400 and scale 0.2, that half is 1000 and the scroll 3000. The clamp keeps the drawing
    // from moving below its top position.
    scroll_y_ = std::max(0.0, extent_.max_y - endpoint->iy - height() / 2.0 / s);
}

void DataTreeCanvas::ZoomBy(double factor) {
    if (extent_.min_x > extent_.max_x) return;
    // Starts from the zoom in effect, so the first step from a fit of 0.6 by 10/9 gives about
    // 0.67. A positive zoom_ switches the fit off.
    zoom_ = Zoom() * factor;
    last_factor_ = factor;
    update();
}

void DataTreeCanvas::ZoomFull() {
    zoom_ = 0;
    last_factor_ = 1;
    update();
}

void DataTreeCanvas::ZoomPrevious() { ZoomBy(1.0 / last_factor_); }

void DataTreeCanvas::Relayout() {
    if (!graphic_->tree_first) return;
    lay_out_data_tree(*graphic_);
    extent_ = tree_extent(*graphic_);
    ZoomFull();
}

void DataTreeCanvas::ScaleBranches(bool longer) {
    // A reference into the document, so the assignment is what the next layout reads. Lengthening
    // goes 1, 1.5, 2.25 and so on up to the limit; shortening stops at 1.
    double& scale = graphic_->scale_b;
    scale = longer ? std::min(scale * kBranchStep, kLongestBranches) : std::max(scale / kBranchStep, 1.0);
    Relayout();
}

void DataTreeCanvas::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("DataTreeMenu"));
    connect(menu.addAction(QStringLiteral("Zoom &In")), &QAction::triggered, this, [this] { ZoomBy(fw::kZoomInStep); });
    connect(menu.addAction(QStringLiteral("Zoom &Out")), &QAction::triggered, this, [this] { ZoomBy(fw::kZoomOutStep); });
    connect(menu.addAction(QStringLiteral("&Zoom Full")), &QAction::triggered, this, [this] { ZoomFull(); });
    connect(menu.addAction(QStringLiteral("Zoom &Previous")), &QAction::triggered, this, [this] { ZoomPrevious(); });
    connect(menu.addAction(QStringLiteral("&Redraw")), &QAction::triggered, this, [this] { update(); });
    connect(menu.addAction(QStringLiteral("&Lengthen Branch")), &QAction::triggered, this, [this] { ScaleBranches(true); });
    connect(menu.addAction(QStringLiteral("&Shorten Branch")), &QAction::triggered, this, [this] { ScaleBranches(false); });
    menu.exec(event->globalPos());
}

// Emits no signal, so a receiver of CellClicked can call it without a loop. An index outside the
// endpoints, such as -1, is still stored but scrolls nothing.
void DataTreeCanvas::SetCurrentCell(int cell, bool on_probability) {
    cells_.current_cell = cell;
    cells_.on_probability = on_probability;
    if (cell >= 0 && cell < static_cast<int>(cells_.endpoints.size()))
        KeepInView(cells_.endpoints[static_cast<std::size_t>(cell)]);
    update();
}

QPoint DataTreeCanvas::CellPoint(int cell, bool probability_side) const {
    if (cell < 0 || cell >= static_cast<int>(cells_.endpoints.size())) return {};
    const TreeNode* e = cells_.endpoints[static_cast<std::size_t>(cell)];
    const Rect& b = e->branch_rect;
    // The quarter points are the middles of the label's halves: from 100 to 500 they are 200 and
    // 400.
    const double quarter = (b.right - b.left) / 4.0;
    const double x = probability_side ? b.left + quarter : b.right - quarter;
    return Mapping().ToDevice(x, (b.top + b.bottom) / 2.0).toPoint();
}

void DataTreeCanvas::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), Qt::white);
    // Without this test draw_tree would treat the document as an empty model and paint its sample
    // tree.
    if (!graphic_->tree_first) return;
    const CanvasMapping m = Mapping();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const QPointF a = m.ToLogical(QPointF(0, 0)), b = m.ToLogical(QPointF(width(), height()));
    TreePaintOptions options;
    // The rectangle needs top < bottom in upward units, so the window's lower corner supplies top
    // and its upper corner bottom.
    options.visible = Rect{static_cast<std::int32_t>(a.x()), static_cast<std::int32_t>(b.y()),
                           static_cast<std::int32_t>(b.x()), static_cast<std::int32_t>(a.y())};
    options.paint_rect = options.visible;
    options.data = &cells_;
    QtTreePainter painter(p, m, *graphic_);
    // Qt does not support exceptions leaving an event handler, so they end here.
    try {
        draw_tree(painter, *graphic_, options);
    } catch (const JovError&) {
        // Reported by the error facility; the page keeps working.
    }
}

void DataTreeCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = Mapping().ToLogical(event->position());
    bool on_probability = true;
    // floor rounds negative coordinates down as well: -0.5 becomes -1, where a plain cast would
    // give 0.
    TreeNode* hit = data_tree_endpoint_at(*graphic_, static_cast<std::int32_t>(std::floor(at.x())),
                                          static_cast<std::int32_t>(std::floor(at.y())), on_probability);
    const int cell = hit ? cells_.CellOf(hit) : -1;
    if (cell < 0) return;
    // The cell is made current before the signal, so receivers already find the new state.
    SetCurrentCell(cell, on_probability);
    Q_EMIT CellClicked(cell, on_probability);
}

void DataTreeCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        // The current cell is left alone here; moving it is up to whoever receives the signal.
        Q_EMIT StepRequested(event->key() == Qt::Key_Up ? -1 : 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace jov
