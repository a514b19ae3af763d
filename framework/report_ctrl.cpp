/*
 * Runs a spreadsheet-like grid on top of QTreeView: the model's heading rows are painted inside
 * the column header and hidden in the data area, and a second tree view laid over the left edge
 * shows the frozen columns. Mouse and key handlers set anchor_ and moving_, UpdateBlock turns the
 * two into block_, and the delegate and paintEvent draw from it. Clipboard and delete actions work
 * on that block, or on the focused cell when there is none, and write through SetCellText. Cells
 * are passed as QPoint with the column in x and the absolute row in y. Row sorting is enabled
 * before setModel, so that both views get the ordering proxy.
 */
#include "framework/report_ctrl.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "core/command_ids.h"
#include "framework/cell_table.h"
#include "framework/report_row_order.h"

namespace jov::fw {

namespace {

// The fill is painted cell by cell by the delegate, in both views; the outline is drawn by
// paintEvent, over the finished cells of the main view.
const QColor kBlockFill(220, 230, 241);
const QColor kBlockOutline(149, 179, 215);
// Pixels between a heading cell's text and its left and right edges.
constexpr int kHeadingTextInset = 3;

// Draws cells of the block filled, except the focused cell. A cell restricted to a list of
// entries is edited through a drop-down of them.
class BlockDelegate : public CellChoiceDelegate {
public:
    BlockDelegate(ReportCtrl* grid) : CellChoiceDelegate(grid), grid_(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The option comes in const, so the fill and the state are changed on a copy. The focused
        // cell keeps its plain look, which lets the user see where typing will go inside a filled
        // block.
        QStyleOptionViewItem o = option;
        const QPoint focus = grid_->FocusedCell();
        const bool focused = focus == QPoint(index.column(), index.row());
        if (grid_->IsCellInBlock(index.row(), index.column()) && !focused) {
            painter->fillRect(option.rect, kBlockFill);
            // Without this the style could paint its selection colour over the block fill.
            o.state &= ~QStyle::State_Selected;
            o.backgroundBrush = QBrush(kBlockFill);
        }
        QStyledItemDelegate::paint(painter, o, index);
    }

protected:
    // The keys typed in the edit box reach the grid first.
    bool eventFilter(QObject* editor, QEvent* event) override {
        // Returning true keeps the key from the edit box. That matters because EditKey may already
        // have closed the box and moved the focus; for other keys it returns false and the usual
        // delegate handling follows.
        if (event->type() == QEvent::KeyPress && grid_->EditKey(static_cast<QKeyEvent*>(event))) return true;
        return CellChoiceDelegate::eventFilter(editor, event);
    }

private:
    // The main grid, even when the delegate paints the frozen view: block and focus are kept only
    // there, so both views show the same state.
    ReportCtrl* grid_;
};

// The column header with the heading section under the captions: the model's first rows
// (the heading rows) drawn as part of the header, so they stay in place while the data rows
// scroll and never read as data.
// A heading cell's text as drawn in a cell `width` pixels wide: cut at its end with an
// ellipsis when it does not fit, so that a centred name never loses its first letters.
QString heading_shown_text(const QString& text, const QFontMetrics& metrics, int width) {
    // The inset is taken off both sides: a cell 100 pixels wide leaves 94 for the text. A column
    // narrower than 6 pixels gives 0 instead of a negative width.
    return metrics.elidedText(text, Qt::ElideRight, std::max(0, width - 2 * kHeadingTextInset));
}

// Heading rows are not sections of their own. The header asks for extra height in sizeHint, and
// paintSection splits each section into the caption at the top and one cell per heading row below
// it.
class HeadingHeader : public QHeaderView {
public:
    explicit HeadingHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
        // A QHeaderView made by hand ignores clicks on its sections by default; sorting by a click
        // on a caption needs them.
        setSectionsClickable(true);
        setHighlightSections(false);
    }

    void SetHeadingRows(int count) {
        rows_ = std::max(0, count);
        // The size hint depends on rows_, so the layout has to hear of the change; the repaint
        // alone would draw the new rows into the old height.
        updateGeometry();
        viewport()->update();
    }
    int HeadingRows() const { return rows_; }
    // With a font 14 pixels high a row takes 14 + 6 = 20 pixels, so three heading rows add 60.
    int HeadingHeight() const { return rows_ * RowHeight(); }

    QSize sizeHint() const override {
        QSize size = QHeaderView::sizeHint();
        // QTreeView takes the header's height from this hint when it lays itself out, which is
        // what makes room for the heading rows above the data area.
        size.setHeight(size.height() + HeadingHeight());
        return size;
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
        const int heading = HeadingHeight();
        // The caption gets what the heading rows leave: a section 80 pixels high with 60 of
        // heading keeps 20 for the caption.
        const QRect caption(rect.left(), rect.top(), rect.width(), rect.height() - heading);
        // The base class may change pen, font or brush while it paints; saving and restoring keeps
        // that out of the heading cells.
        painter->save();
        QHeaderView::paintSection(painter, caption, logical);
        painter->restore();
        if (rows_ == 0 || model() == nullptr) return;
        const int row_height = RowHeight();
        // The count of heading rows is set apart from the model, which may hold fewer rows, so
        // both limits are checked.
        for (int r = 0; r < rows_ && r < model()->rowCount(); ++r) {
            // QRect::bottom() is the last pixel inside the rectangle, hence the + 1. With a
            // caption from 0 to 19 and rows of 20 pixels, the heading cells start at 20, 40 and
            // 60.
            const QRect cell(rect.left(), caption.bottom() + 1 + r * row_height, rect.width(), row_height);
            const QModelIndex index = model()->index(r, logical);
            painter->fillRect(cell, QColor(0xF0, 0xF0, 0xF0));
            painter->setPen(QColor(0xC0, 0xC0, 0xC0));
            painter->drawLine(cell.topRight(), cell.bottomRight());
            painter->drawLine(cell.bottomLeft(), cell.bottomRight());
            const QVariant align = index.data(Qt::TextAlignmentRole);
            // A model that gives no alignment gets left-aligned, vertically centred text.
            const int flags = align.isValid() ? align.toInt() : int(Qt::AlignLeft | Qt::AlignVCenter);
            painter->setPen(palette().color(QPalette::WindowText));
            painter->drawText(cell.adjusted(kHeadingTextInset, 0, -kHeadingTextInset, 0), flags,
                              heading_shown_text(index.data(Qt::DisplayRole).toString(), fontMetrics(), cell.width()));
        }
    }

private:
    int RowHeight() const { return fontMetrics().height() + 6; }
    int rows_ = 0;
};

}  // namespace

ReportCtrl::ReportCtrl(QWidget* parent) : QTreeView(parent) {
    // Replaced before the calls on header() below, which would otherwise configure the header that
    // is thrown away.
    setHeader(new HeadingHeader(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view measure one row and use its height for all, instead of asking the model about
    // every row.
    setUniformRowHeights(true);
    // Qt's own selection is switched off because the block is kept in anchor_, moving_ and block_.
    // The current index still works and serves as the focused cell.
    setSelectionMode(QAbstractItemView::NoSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // These triggers are also the grid's write switch: BodyEditable reads NoEditTriggers as
    // read-only.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAllColumnsShowFocus(false);
    setItemDelegate(new BlockDelegate(this));
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

ReportCtrl::~ReportCtrl() = default;

void ReportCtrl::EnableRowSorting() {
    // The proxy is made once and then stays; a second call changes nothing.
    if (rows_) return;
    rows_ = new ReportRowProxy(this);
    // SetHeaderRows may have run before the proxy existed, so the count is handed over here; later
    // changes are passed on by SetHeaderRows itself.
    rows_->SetHeaderRows(header_rows_);
    // Section -1 stands for no sort column. It is set before setSortingEnabled, because enabling
    // sorting at once sorts by whatever section the indicator names.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    header()->setSortIndicatorShown(true);
    setSortingEnabled(true);
}

void ReportCtrl::SetRowOrder(const ReportRowOrder& order) {
    if (!rows_) return;
    // Does nothing without EnableRowSorting. The indicator can mark one column only, so of several
    // sorting keys the first is shown; an empty list clears the mark.
    rows_->SetOrder(order);
    if (order.sorting.empty())
        header()->setSortIndicator(-1, Qt::AscendingOrder);
    else
        header()->setSortIndicator(order.sorting.front().column,
                                   order.sorting.front().descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int ReportCtrl::SourceRow(int row) const {
    if (!model() || row < 0 || row >= model()->rowCount()) return -1;
    // With sorting on, a shown row and its model row differ, so the row is mapped through the
    // proxy; column 0 is enough, as only the row is wanted.
    return rows_ ? rows_->mapToSource(rows_->index(row, 0)).row() : row;
}

void ReportCtrl::SetHeaderRows(int count) {
    // The old count is kept so that rows which stop being headings can be shown again. Going from
    // 3 to 1, rows 0 to 2 are visited: row 0 stays hidden, rows 1 and 2 reappear.
    const int before = header_rows_;
    header_rows_ = count;
    if (rows_) rows_->SetHeaderRows(count);
    for (QTreeView* view : {static_cast<QTreeView*>(this), frozen_view_}) {
        if (view == nullptr) continue;
        // The cast gives null for a header of another type, which is then left as it is.
        if (auto* heading = dynamic_cast<HeadingHeader*>(view->header())) heading->SetHeadingRows(count);
    }
    HideHeadingRows(std::max(before, count));
    // Lays out the header at its new height and, through the override below, moves the frozen view
    // to match.
    updateGeometries();
}

void ReportCtrl::HideHeadingRows(int rows) {
    // The heading rows are drawn in the header; the data area shows the data rows only.
    if (!model()) return;
    // Never goes past the model's last row, and covers at least the present heading rows even when
    // the caller passes a smaller number.
    const int count = std::min(model()->rowCount(), std::max(rows, header_rows_));
    for (QTreeView* view : {static_cast<QTreeView*>(this), frozen_view_}) {
        if (view == nullptr) continue;
        for (int r = 0; r < count; ++r) view->setRowHidden(r, QModelIndex(), r < header_rows_);
    }
}

void ReportCtrl::setModel(QAbstractItemModel* m) {
    // With sorting on, the caller's model goes underneath the proxy and the views see the proxy.
    // The second test keeps the proxy from becoming its own source when it is passed in directly.
    if (rows_ && m != rows_) {
        rows_->setSourceModel(m);
        m = rows_;
    }
    QTreeView::setModel(m);
    if (frozen_view_) {
        frozen_view_->setModel(m);
        // Setting a model gives a view a new selection model, so the shared one has to be put back
        // after each change; without it the two views would have separate current cells.
        frozen_view_->setSelectionModel(selectionModel());
    }
    WatchHeadingRows();
    // The anchor and moving cells are positions in the previous model and mean nothing in the new
    // one.
    CollapseSelection();
}

void ReportCtrl::WatchHeadingRows() {
    // A reset or a new order shows every row again in each view that hears of it: the heading
    // rows go back to the header. Connected after both views took the model, so the views'
    // own handlers have run when the rows are hidden again.
    for (const QMetaObject::Connection& c : heading_watch_) disconnect(c);
    heading_watch_.clear();
    QAbstractItemModel* m = model();
    if (m == nullptr) return;
    const auto hide = [this] { HideHeadingRows(header_rows_); };
    heading_watch_.push_back(connect(m, &QAbstractItemModel::modelReset, this, hide));
    heading_watch_.push_back(connect(m, &QAbstractItemModel::layoutChanged, this, hide));
    // Covers a model filled later: with two heading rows set on an empty model, HideHeadingRows
    // finds nothing to hide until the rows arrive.
    heading_watch_.push_back(connect(m, &QAbstractItemModel::rowsInserted, this, hide));
}

int ReportCtrl::BodyRows() const {
    // Ten model rows with two headings give 8. A model shorter than its headings gives 0, not a
    // negative count; the last row is elsewhere computed as header_rows_ + BodyRows() - 1.
    return model() ? std::max(0, model()->rowCount() - header_rows_) : 0;
}

QString ReportCtrl::CellText(int row, int column) const {
    if (!model() || row < 0 || column < 0 || row >= model()->rowCount() || column >= model()->columnCount())
        return {};
    return model()->index(row, column).data(Qt::DisplayRole).toString();
}

QString ReportCtrl::HeadingShownText(int row, int column) const {
    // Uses the same cut, font metrics and column width as the header's painting, so the result
    // matches what is on screen.
    return heading_shown_text(CellText(row, column), header()->fontMetrics(), columnWidth(column));
}

bool ReportCtrl::SetCellText(int row, int column, const QString& text, bool force) {
    if (!model() || row < 0 || column < 0 || row >= model()->rowCount() || column >= model()->columnCount())
        return false;
    const QModelIndex at = model()->index(row, column);
    // `force` skips only this flag check; the model's setData still has the last word, and its
    // answer is returned.
    if (!force && !(model()->flags(at) & Qt::ItemIsEditable)) return false;
    return model()->setData(at, text, Qt::EditRole);
}

bool ReportCtrl::BodyEditable() const {
    // One switch for the whole grid. With NoEditTriggers set, Cut only copies, and paste and
    // delete change nothing.
    return editTriggers() != QAbstractItemView::NoEditTriggers;
}

void ReportCtrl::ClearBlock(int top, int bottom, int left, int right) {
    if (!BodyEditable()) return;
    // Cells that are not editable refuse the write and keep their text, so a mixed range is
    // emptied only where it may be.
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) SetCellText(r, c, QString());
    viewport()->update();
}

bool ReportCtrl::HasBlockSelection() const {
    // A single cell does not count as a block, so callers fall back to the focused cell for it;
    // left is -1 when there is no block.
    return block_.left >= 0 && (block_.right != block_.left || block_.bottom != block_.top);
}

bool ReportCtrl::IsCellInBlock(int row, int column) const {
    return HasBlockSelection() && column >= block_.left && column <= block_.right &&
           row >= block_.top && row <= block_.bottom;
}

void ReportCtrl::SetBlock(const ReportBlock& b) {
    block_ = {std::min(b.left, b.right), std::min(b.top, b.bottom), std::max(b.left, b.right),
              std::max(b.top, b.bottom)};
    viewport()->update();
}

void ReportCtrl::UpdateBlock() {
    // A missing cell, or both on the same one, leaves no block. Otherwise the corners are sorted,
    // as the user may drag in any direction: anchor (4, 2) and moving (1, 5) give left 1, top 2,
    // right 4, bottom 5.
    if (anchor_.x() < 0 || moving_.x() < 0 || anchor_.y() < 0 || moving_.y() < 0 || anchor_ == moving_) {
        block_ = {};
    } else {
        block_ = {std::min(anchor_.x(), moving_.x()), std::min(anchor_.y(), moving_.y()),
                  std::max(anchor_.x(), moving_.x()), std::max(anchor_.y(), moving_.y())};
    }
    viewport()->update();
    // The frozen view has its own viewport and is not repainted with the grid's.
    if (frozen_view_) frozen_view_->viewport()->update();
}

void ReportCtrl::CollapseSelection() {
    // Only the block goes; the current index, and with it the focused cell, stays.
    anchor_ = moving_ = {-1, -1};
    UpdateBlock();
}

QPoint ReportCtrl::FocusedCell() const {
    const QModelIndex at = currentIndex();
    return at.isValid() ? QPoint(at.column(), at.row()) : QPoint(-1, -1);
}

void ReportCtrl::FocusCell(int row, int column) {
    if (!model() || row < 0 || row >= model()->rowCount()) return;
    // A negative column keeps the present one: row 7, column -1 with the focus in column 3 goes to
    // column 3. Without a focused cell it becomes 0, and a column too far right becomes the last.
    if (column < 0) column = std::max(0, FocusedCell().x());
    column = std::min(column, model()->columnCount() - 1);
    // This runs currentChanged, which leaves the anchor alone while Shift is held. The lines below
    // therefore set it in either case.
    setCurrentIndex(model()->index(row, column));
    // A cell focused by the program starts a new block there.
    anchor_ = {column, row};
    moving_ = {-1, -1};
    UpdateBlock();
}

int ReportCtrl::FirstDataColumn() const {
    if (!model() || model()->columnCount() == 0) return -1;
    int first = -1;
    for (int c = 0; c < model()->columnCount(); ++c)
        if (!isColumnHidden(c)) {
            first = c;
            break;
        }
    // With two row-header columns, a first visible column 3 is returned as it is, while a first
    // visible column 0 gives 2, the column behind the row headers. The result stays within the
    // model's columns.
    if (first >= row_header_columns_) return first;
    return std::min(row_header_columns_, model()->columnCount() - 1);
}

int ReportCtrl::LastVisibleColumn() const {
    if (!model()) return -1;
    for (int c = model()->columnCount() - 1; c >= 0; --c)
        if (!isColumnHidden(c)) return c;
    return -1;
}

void ReportCtrl::SelectAllCells() {
    if (!model() || model()->rowCount() == 0) return;
    const int first = FirstDataColumn();
    // Comes before the block is set, because FocusCell resets both block cells.
    FocusCell(header_rows_ < model()->rowCount() ? header_rows_ : 0, first);
    // The block starts at row 0, so the heading rows are copied along although the focus is on the
    // first data row. Two headings and ten data rows select rows 0 to 11.
    anchor_ = {first, 0};
    moving_ = {LastVisibleColumn(), header_rows_ + BodyRows() - 1};
    UpdateBlock();
}

// ---- Frozen columns ----

void ReportCtrl::SetFrozenColumns(int count) {
    // The frozen columns are a second tree view over the same model, covering the grid's left
    // edge. It is made at the first count above 0 and afterwards only hidden or shown, so its
    // connections are made once.
    frozen_ = std::max(0, count);
    if (frozen_ == 0 || !model()) {
        if (frozen_view_) frozen_view_->hide();
        return;
    }
    if (!frozen_view_) {
        frozen_view_ = new QTreeView(this);
        frozen_view_->setObjectName("FrozenColumns");
        frozen_view_->setRootIsDecorated(false);
        frozen_view_->setItemsExpandable(false);
        frozen_view_->setUniformRowHeights(true);
        // Keys must keep going to the grid, which alone handles the block and the editing.
        frozen_view_->setFocusPolicy(Qt::NoFocus);
        frozen_view_->setSelectionMode(QAbstractItemView::NoSelection);
        frozen_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        frozen_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        frozen_view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        frozen_view_->setItemDelegate(new BlockDelegate(this));
        auto* heading = new HeadingHeader(frozen_view_);
        heading->SetHeadingRows(header_rows_);
        frozen_view_->setHeader(heading);
        frozen_view_->header()->setStretchLastSection(false);
        frozen_view_->header()->setSectionResizeMode(QHeaderView::Fixed);
        frozen_view_->setModel(model());
        frozen_view_->setSelectionModel(selectionModel());
        frozen_view_->setStyleSheet("QTreeView { border: none; }");
        // The new view has just connected its own handlers to the model; connecting the watch
        // again puts the hiding behind them.
        WatchHeadingRows();
        HideHeadingRows(header_rows_);
        // The two scroll bars drive each other, so either view can be scrolled. This does not
        // loop, because setValue emits valueChanged only when the value really changes.
        connect(verticalScrollBar(), &QAbstractSlider::valueChanged, frozen_view_->verticalScrollBar(),
                &QAbstractSlider::setValue);
        connect(frozen_view_->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
                &QAbstractSlider::setValue);
        // Dragging a column border in the grid resizes the frozen copy and then the whole overlay,
        // whose width is the sum of its columns.
        connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
            if (frozen_view_ && section < frozen_) frozen_view_->setColumnWidth(section, size);
            PlaceFrozen();
        });
    }
    for (int c = 0; c < model()->columnCount(); ++c) {
        // Both views hold all the columns; the frozen one hides those from `count` on and those
        // hidden in the grid. With 3 frozen and column 1 hidden, it shows columns 0 and 2.
        frozen_view_->setColumnHidden(c, c >= frozen_ || isColumnHidden(c));
        frozen_view_->setColumnWidth(c, columnWidth(c));
    }
    frozen_view_->show();
    PlaceFrozen();
}

void ReportCtrl::SetColumnHiddenEverywhere(int column, bool hide) {
    setColumnHidden(column, hide);
    // Showing a column again must not bring it up in the frozen view when it lies beyond the
    // frozen count.
    if (frozen_view_) frozen_view_->setColumnHidden(column, hide || column >= frozen_);
    PlaceFrozen();
}

void ReportCtrl::SetColumnWidthEverywhere(int column, int width) {
    setColumnWidth(column, width);
    if (frozen_view_) frozen_view_->setColumnWidth(column, width);
    PlaceFrozen();
}

void ReportCtrl::PlaceFrozen() {
    if (!frozen_view_ || frozen_ == 0 || !model()) return;
    int width = 0;
    // Hidden columns take no room: widths 40, 60 and 80 with the middle one hidden make the
    // overlay 120 wide.
    for (int c = 0; c < std::min(frozen_, model()->columnCount()); ++c)
        if (!isColumnHidden(c)) width += columnWidth(c);
    // Starts inside the frame and spans header and viewport together, so that captions, heading
    // rows and data rows line up with the grid's.
    frozen_view_->setGeometry(frameWidth(), frameWidth(), width,
                              viewport()->height() + header()->height());
    // The scroll bar connections report changes only; this brings the position in line after a new
    // layout or a first show.
    frozen_view_->verticalScrollBar()->setValue(verticalScrollBar()->value());
    frozen_view_->raise();
}

void ReportCtrl::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    PlaceFrozen();
}

void ReportCtrl::updateGeometries() {
    QTreeView::updateGeometries();
    // QTreeView has just placed header, viewport and scroll bars, and the overlay is measured from
    // them, so it is placed last.
    PlaceFrozen();
}

void ReportCtrl::scrollContentsBy(int dx, int dy) {
    QTreeView::scrollContentsBy(dx, dy);
    if (frozen_view_) frozen_view_->viewport()->update();
}

void ReportCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    // Unshifted moves start a new block at the new cell.
    if (current.isValid() && !(QApplication::keyboardModifiers() & Qt::ShiftModifier)) {
        // With Shift held this is skipped and the anchor stays where the block began.
        anchor_ = {current.column(), current.row()};
        moving_ = {-1, -1};
        UpdateBlock();
    }
    // The focused cell is painted unlike the rest of the block, so the old and the new cell both
    // have to be redrawn, in both views.
    viewport()->update();
    if (frozen_view_) frozen_view_->viewport()->update();
}

// ---- Clipboard ----

QString ReportCtrl::BlockText() const {
    ReportBlock range = block_;
    if (!HasBlockSelection()) {
        const QPoint f = FocusedCell();
        if (f.x() < 0) return {};
        // A single cell is treated as a block of one and comes out as its text and a CR, which
        // PasteText recognises as a single value.
        range = {f.x(), f.y(), f.x(), f.y()};
    }
    QString text;
    bool any = false;
    for (int r = range.top; r <= range.bottom; ++r) {
        for (int c = range.left; c <= range.right; ++c) {
            if (!model() || c >= model()->columnCount() || isColumnHidden(c)) continue;
            const QString cell = CellText(r, c);
            any = any || !cell.isEmpty();
            text += cell;
            // A block with a, b over c, d reads: a TAB b CR c TAB d CR.
            if (c < range.right) text += QChar('\t');
        }
        text += QChar('\r');
    }
    // A range of empty cells gives an empty string instead of bare TABs and CRs, and Copy and Cut
    // then leave the clipboard as it was.
    return any ? text : QString();
}

void ReportCtrl::Copy() {
    const QString text = BlockText();
    if (text.isEmpty()) return;
    QApplication::clipboard()->setText(text);
}

void ReportCtrl::Cut() {
    const QString text = BlockText();
    if (text.isEmpty()) return;
    QApplication::clipboard()->setText(text);
    // A read-only grid has its text copied by now and nothing removed.
    if (!BodyEditable()) return;
    if (HasBlockSelection()) {
        ClearBlock(block_.top, block_.bottom, block_.left, block_.right);
    } else {
        const QPoint f = FocusedCell();
        ClearBlock(f.y(), f.y(), f.x(), f.x());
    }
}

void ReportCtrl::Paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return;
    PasteText(data->text());
}

void ReportCtrl::PasteText(const QString& text) {
    if (!BodyEditable() || !model() || text.isEmpty()) return;
    // The one CR allowed here is the row end that BlockText puts behind a single copied cell.
    const bool single = !text.contains('\t') && text.count('\r') <= 1;
    int top, bottom, left, right;
    const int rows_total = header_rows_ + BodyRows();
    if (HasBlockSelection()) {
        // Heading rows are not pasted into: with two of them, a block over rows 0 to 4 is filled
        // from row 2 to row 4.
        top = std::max(block_.top, header_rows_);
        bottom = std::max(block_.bottom, header_rows_);
        left = block_.left;
        right = block_.right;
    } else {
        const QPoint f = FocusedCell();
        if (f.x() < 0) return;
        top = bottom = f.y() < header_rows_ ? header_rows_ : f.y();
        left = right = f.x();
    }
    int rows = bottom - top + 1;
    int cols = right - left + 1;
    // When one cell is the target, the text may spread to the grid's lower right corner and its
    // own size ends the loops. A selected block instead limits the paste to its rectangle.
    if (!single && rows == 1 && cols == 1) {
        rows = rows_total - top;
        cols = model()->columnCount() - left;
    }
    if (single) {
        // One value fills the whole target: a block of 3 rows and 2 columns gets it six times.
        const QString value = text.section('\r', 0, 0);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) SetCellText(top + i, left + j, value);
    } else {
        int at = 0;
        bool line_open = true;
        // `at` is the start of the next line. A text ending in CR stops at the size check, so no
        // empty row is written after it; a last line without CR clears line_open and is the final
        // one.
        for (int i = 0; i < rows && line_open && at < text.size(); ++i) {
            int end = text.indexOf('\r', at);
            line_open = end >= 0;
            if (end < 0) end = text.size();
            const QString line = text.mid(at, end - at);
            int cell_at = 0;
            bool cell_open = true;
            for (int j = 0; j < cols && cell_open; ++j) {
                int tab = line.indexOf('\t', cell_at);
                // The last cell of a line has no TAB behind it. A line ending in TAB still yields
                // one more cell, an empty one, which clears its target.
                cell_open = tab >= 0;
                if (tab < 0) tab = line.size();
                SetCellText(top + i, left + j, line.mid(cell_at, tab - cell_at));
                cell_at = tab + 1;
            }
            // Steps over the CR, then over any LF behind it, so text with CR LF line ends fills
            // the same cells as text with CR alone.
            at = end + 1;
            while (at < text.size() && text[at] == '\n') ++at;
        }
    }
    viewport()->update();
}

// ---- Keys ----

void ReportCtrl::Jump(int row, int column) {
    // A negative row or column keeps the present one: with the focus on row 7, Jump(-1, 4) goes to
    // row 7, column 4.
    CollapseSelection();
    if (row >= 0) FocusCell(row, column);
    else if (column >= 0) FocusCell(FocusedCell().y(), column);
    if (currentIndex().isValid()) scrollTo(currentIndex());
    viewport()->update();
}

bool ReportCtrl::Extend(int key) {
    if (!model()) return false;
    // Shift moves only moving_; the anchor and the focused cell stay. After a collapse both block
    // cells are unset, so the first step starts from the focused cell, and without one nothing
    // happens.
    if (anchor_.x() < 0) anchor_ = FocusedCell();
    if (moving_.x() < 0) moving_ = anchor_;
    if (moving_.x() < 0) return false;
    const int last_row = header_rows_ + BodyRows() - 1;
    // A viewport of 400 pixels with rows of 20 moves by 20 rows. Both maxima guard against a
    // missing row height and a viewport lower than one row.
    const int page = std::max(1, viewport()->height() / std::max(1, sizeHintForRow(0)));
    switch (key) {
    case Qt::Key_PageUp: moving_.setY(std::max(0, moving_.y() - page)); break;
    case Qt::Key_PageDown: moving_.setY(std::min(last_row, moving_.y() + page)); break;
    case Qt::Key_Home: moving_.setX(FirstDataColumn()); break;
    // Stops at row 0, not at the first data row, so a block can be extended over the heading rows.
    case Qt::Key_Up: moving_.setY(std::max(0, moving_.y() - 1)); break;
    case Qt::Key_Down: moving_.setY(std::min(last_row, moving_.y() + 1)); break;
    case Qt::Key_Left:
        if (moving_.x() > FirstDataColumn()) {
            // Hidden columns are stepped over: from column 4 with column 3 hidden, the block edge
            // goes to column 2.
            int c = moving_.x() - 1;
            while (c > 0 && isColumnHidden(c)) --c;
            moving_.setX(c);
        }
        break;
    case Qt::Key_Right:
        if (moving_.x() < LastVisibleColumn()) {
            int c = moving_.x() + 1;
            while (c < LastVisibleColumn() && isColumnHidden(c)) ++c;
            moving_.setX(c);
        }
        break;
    default: return false;
    }
    UpdateBlock();
    if (moving_.y() >= 0 && moving_.x() >= 0) scrollTo(model()->index(moving_.y(), moving_.x()));
    return true;
}

bool ReportCtrl::EndEdit(bool force) {
    // After F2 the arrows belong to the caret, so only a forced call ends that edit.
    if (!force && edit_mode_) return false;
    QWidget* editor = Editing() ? indexWidget(currentIndex()) : nullptr;
    if (!editor) return false;
    // The text is committed while the edit box still exists; closing it does not store anything.
    // NoHint keeps Qt from opening an editor in another cell.
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

void ReportCtrl::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Every way of ending an edit comes through here, so the F2 mode cannot carry over to the next
    // one.
    edit_mode_ = false;
    QTreeView::closeEditor(editor, hint);
}

bool ReportCtrl::EditKey(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_F2:
        // F2 pressed inside the edit box ends the caret mode: the next arrow confirms the text and
        // moves on. The key itself still goes to the box.
        edit_mode_ = false;
        return false;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down: {
        // After typing straight into a cell the arrows confirm the text and move on.
        if (!EndEdit(false)) return false;
        // The editor is closed by now, so the grid handles the repeated key as an ordinary move,
        // or as an extension of the block when Shift is among the modifiers.
        QKeyEvent moved(QEvent::KeyPress, event->key(), event->modifiers());
        keyPressEvent(&moved);
        return true;
    }
    default: return false;
    }
}

void ReportCtrl::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int key = event->key();
    // While a cell is edited the grid's own shortcuts are off and Qt handles what arrives here.
    if (state() == QAbstractItemView::EditingState) {
        QTreeView::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_F2 && !ctrl) {
        // The edit box opened with F2 keeps the arrows for its caret.
        edit_mode_ = currentIndex().isValid() && (model()->flags(currentIndex()) & Qt::ItemIsEditable) &&
                     (editTriggers() & QAbstractItemView::EditKeyPressed);
        // edit_mode_ is set before this call, because this is where the edit box opens. It is set
        // only if the cell can really be edited, so it does not stay on without an editor.
        QTreeView::keyPressEvent(event);
        return;
    }
    if (ctrl) {
        switch (key) {
        case Qt::Key_A: SelectAllCells(); return;
        case Qt::Key_F: Q_EMIT FindRequested(kTextFind); return;
        case Qt::Key_H:
            if (BodyEditable()) Q_EMIT FindRequested(kTextReplace);
            return;
        case Qt::Key_C:
        case Qt::Key_Insert: Copy(); return;
        case Qt::Key_X: Cut(); return;
        case Qt::Key_V: Paste(); return;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const int target = key == Qt::Key_Left ? FirstDataColumn() : LastVisibleColumn();
            if (shift && block_enabled_) {
                // Starting from the anchor keeps the row, so only the column edge jumps to the
                // end.
                if (moving_.x() < 0) moving_ = anchor_;
                moving_.setX(target);
                if (moving_.y() < 0) moving_.setY(anchor_.y());
                UpdateBlock();
            } else {
                Jump(-1, target);
            }
            return;
        }
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // Plain and shifted jumps stop at the first data row: two headings and ten data rows
            // give rows 2 and 11.
            const int target = key == Qt::Key_Up ? header_rows_ : header_rows_ + BodyRows() - 1;
            if (shift && block_enabled_) {
                if (moving_.x() < 0) moving_ = anchor_;
                moving_.setY(target);
                if (moving_.x() < 0) moving_.setX(anchor_.x());
                UpdateBlock();
            } else {
                Jump(target, -1);
            }
            return;
        }
        case Qt::Key_Home:
        case Qt::Key_End: {
            const QPoint target = key == Qt::Key_Home ? QPoint(FirstDataColumn(), header_rows_)
                                                      : QPoint(LastVisibleColumn(), header_rows_ + BodyRows() - 1);
            if (shift && block_enabled_) {
                if (anchor_.x() < 0) anchor_ = FocusedCell();
                moving_ = target;
                UpdateBlock();
            } else {
                Jump(target.y(), target.x());
            }
            return;
        }
        default: break;
        }
        // Ctrl combinations not used above are announced first and then left to Qt.
        Q_EMIT KeyPreview(key);
        QTreeView::keyPressEvent(event);
        return;
    }
    switch (key) {
    case Qt::Key_Escape:
        // Escape clears the block but is not used up by it; the owner still hears of it through
        // KeyPreview.
        CollapseSelection();
        Q_EMIT KeyPreview(key);
        QTreeView::keyPressEvent(event);
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (shift && block_enabled_) {
            Extend(key);
            return;
        }
        CollapseSelection();
        if (key == Qt::Key_Home) {
            Jump(FocusedCell().y(), FirstDataColumn());
            return;
        }
        // Heading rows are hidden in the data area, so a step down from the last of them is made
        // by hand.
        if (header_rows_ > 0 && key == Qt::Key_Down && FocusedCell().y() == header_rows_ - 1) {
            Jump(header_rows_, FocusedCell().x());
            return;
        }
        // A plain Up on the first data row stays there, which keeps the focus out of the hidden
        // heading rows.
        if (header_rows_ > 0 && key == Qt::Key_Up && FocusedCell().y() == header_rows_) return;
        break;
    case Qt::Key_Insert:
        if (shift) {
            Paste();
            return;
        }
        break;
    case Qt::Key_Delete:
        if (BodyEditable()) {
            if (shift) {
                Cut();
            } else if (HasBlockSelection()) {
                ClearBlock(block_.top, block_.bottom, block_.left, block_.right);
            } else if (currentIndex().isValid() && (model()->flags(currentIndex()) & Qt::ItemIsEditable)) {
                // Emptied before the editor opens, so the box starts blank and the user can type
                // the new text at once.
                SetCellText(currentIndex().row(), currentIndex().column(), QString());
                edit(currentIndex());
            }
        }
        return;
    case Qt::Key_F3: Q_EMIT FindRequested(kTextFindNext); return;
    default: break;
    }
    Q_EMIT KeyPreview(key);
    QTreeView::keyPressEvent(event);
}

// ---- Mouse ----

QPoint ReportCtrl::CellAt(const QPoint& pos) const {
    const QModelIndex at = indexAt(pos);
    return at.isValid() ? QPoint(at.column(), at.row()) : QPoint(-1, -1);
}

void ReportCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !block_enabled_) {
        QTreeView::mousePressEvent(event);
        return;
    }
    const QPoint cell = CellAt(event->pos());
    button_down_ = true;
    if (event->modifiers() & Qt::ShiftModifier) {
        // Clicks on row-header columns do not extend the block. A click outside the cells gives
        // column -1 and fails the same test.
        if (cell.x() >= row_header_columns_) {
            if (anchor_.x() < 0) anchor_ = FocusedCell();
            moving_ = cell;
            UpdateBlock();
        }
        // Qt does not see a Shift click, so the focused cell stays at the start of the block.
        return;
    }
    if (cell.x() >= row_header_columns_) anchor_ = cell;
    // Drops the previous block before Qt moves the focus to the clicked cell.
    moving_ = {-1, -1};
    UpdateBlock();
    QTreeView::mousePressEvent(event);
}

void ReportCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (button_down_ && block_enabled_ && (event->buttons() & Qt::LeftButton)) {
        const QPoint cell = CellAt(event->pos());
        if (cell.x() >= 0) {
            // The first move after a press only marks the drag; the block follows the mouse from
            // the second move on.
            if (!dragging_) {
                dragging_ = true;
            } else {
                moving_ = cell;
                if (anchor_.x() < 0) anchor_ = moving_;
                UpdateBlock();
            }
        }
        // Qt does not get these moves, so its own drag handling cannot interfere with the block.
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void ReportCtrl::mouseReleaseEvent(QMouseEvent* event) {
    button_down_ = false;
    dragging_ = false;
    QTreeView::mouseReleaseEvent(event);
}

// ---- Painting ----

void ReportCtrl::paintEvent(QPaintEvent* event) {
    if (anchor_.x() < 0 || moving_.x() < 0 || anchor_ == moving_) block_ = {};
    // The cells are painted first, so that the outlines lie on top of them.
    QTreeView::paintEvent(event);
    if (!HasBlockSelection() || !model()) return;
    QPainter p(viewport());
    p.setPen(QPen(kBlockOutline, 1));
    // Only the rows on screen are framed.
    const QModelIndex top_index = indexAt(QPoint(0, 0));
    // For a block over rows 0 to 999999 scrolled to row 500, the loop starts at 500 and ends at
    // the first row that begins below the viewport.
    const int first = std::max(block_.top, top_index.isValid() ? top_index.row() : 0);
    for (int r = first; r <= block_.bottom; ++r) {
        const QRect row_rect = visualRect(model()->index(r, 0));
        if (row_rect.top() > viewport()->height()) break;
        for (int c = block_.left; c <= block_.right; ++c) {
            if (isColumnHidden(c)) continue;
            const QRect cell = visualRect(model()->index(r, c));
            // Cells of hidden rows have an empty rectangle and get no frame.
            if (cell.isEmpty()) continue;
            // A one-pixel pen draws a rectangle one pixel wider and higher than its size. A cell
            // of 50 by 20 is passed as 49 by 19, so its outline stays inside the cell.
            p.drawRect(cell.adjusted(0, 0, -1, -1));
        }
    }
}

// ---- Context menu ----

std::vector<ReportCtrl::MenuEntry> ReportCtrl::ContextMenuEntries() const {
    const bool editable = BodyEditable();
    // Qt shows the part of a menu text behind the TAB as the shortcut. In a read-only grid Cut and
    // Paste are listed but greyed out.
    std::vector<MenuEntry> entries = {{kEditCopy, "&Copy\tCtrl+C", true},
                                      {kEditCut, "Cu&t\tCtrl+X", editable},
                                      {kEditPaste, "&Paste\tCtrl+V", editable}};
    entries.insert(entries.end(), extra_entries_.begin(), extra_entries_.end());
    return entries;
}

void ReportCtrl::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    for (const MenuEntry& e : ContextMenuEntries()) {
        if (e.command == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(e.text);
        a->setEnabled(e.enabled);
        a->setData(e.command);
    }
    // Blocks until the menu closes and gives null when it is dismissed without a choice.
    QAction* chosen = menu.exec(event->globalPos());
    if (!chosen) return;
    switch (chosen->data().toInt()) {
    case kEditCopy: Copy(); break;
    case kEditCut: Cut(); break;
    case kEditPaste: Paste(); break;
    default: break;
    }
}

}  // namespace jov::fw
