// The program's report grid (`CJovReportCtrl`): a QTreeView over any table model whose first
// rows are heading rows and whose first columns are row-header columns. It adds what a
// spreadsheet user expects of a grid: a rectangular block selection built with the mouse and
// the Shift keys (anchor cell and moving cell), drawn filled and framed; copy, cut and paste
// of cell text as TAB-separated cells in CR-ended rows; select all; frozen columns that stay
// in place while the others scroll; and a context menu with Copy, Cut and Paste (and, for a
// grid that shows a document, its chart entries). A cell whose model gives entries under
// kCellChoicesRole (framework/cell_table.h) is edited through a drop-down of them. The model
// serves rows on demand, so a grid of a million rows makes no widget per row. GUI thread only.
#pragma once

#include <QPoint>
#include <QTreeView>
#include <functional>
#include <vector>

namespace jov::fw {

class ReportRowProxy;
struct ReportRowOrder;

// The cell rectangle of a block: columns and rows inclusive, normalised.
struct ReportBlock {
    int left = -1;
    int top = -1;
    int right = -1;
    int bottom = -1;
    bool operator==(const ReportBlock&) const = default;
};

class ReportCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit ReportCtrl(QWidget* parent = nullptr);
    ~ReportCtrl() override;

    void setModel(QAbstractItemModel* model) override;

    // Rows 0 ... H - 1 of the model are heading rows; columns 0 ... n - 1 row-header columns.
    // The heading rows are shown in the header, under the column captions, and stay there while
    // the data rows scroll.
    void SetHeaderRows(int count);
    int HeaderRows() const { return header_rows_; }
    void SetRowHeaderColumns(int count) { row_header_columns_ = count; }
    int RowHeaderColumns() const { return row_header_columns_; }
    int BodyRows() const;

    // Shows the model's rows in the program's row order (`compare_report_rows`): a click on a
    // column header sorts by that column, a second click turns the direction. Called before
    // setModel; model() is then the ordering proxy, and rows of the grid are shown rows.
    void EnableRowSorting();
    bool RowSorting() const { return rows_ != nullptr; }
    void SetRowOrder(const ReportRowOrder& order);
    // The model row a shown row stands for (the same row without row sorting; -1 outside).
    int SourceRow(int row) const;

    // The text the model shows at an absolute row and column ("" outside the grid).
    QString CellText(int row, int column) const;
    // The text a heading cell shows at its column's present width: its whole text when it
    // fits, else its start and an ellipsis.
    QString HeadingShownText(int row, int column) const;
    // Writes a cell when it is editable (or `force` and the model accepts it); false otherwise.
    bool SetCellText(int row, int column, const QString& text, bool force = false);
    // Empties every editable cell of the range (absolute rows, columns, inclusive).
    void ClearBlock(int top, int bottom, int left, int right);

    // Ends the in-place edit of the focused cell, keeping its text; refused (false) without
    // `force` while the edit was opened with F2, whose arrows move the caret in the edit box.
    bool EndEdit(bool force);
    bool EditMode() const { return edit_mode_; }
    bool Editing() const { return state() == QAbstractItemView::EditingState; }
    // A key typed in the edit box, before the box has it: true when it ended the edit and
    // moved the focus.
    bool EditKey(QKeyEvent* event);

    bool HasBlockSelection() const;
    bool IsCellInBlock(int row, int column) const;
    const ReportBlock& Block() const { return block_; }
    void SetBlock(const ReportBlock& block);
    // The block spanned by the anchor and moving cells.
    void UpdateBlock();
    void CollapseSelection();
    void SelectAllCells();
    QPoint AnchorCell() const { return anchor_; }
    QPoint MovingCell() const { return moving_; }
    void SetBlockSelectionEnabled(bool on) { block_enabled_ = on; }

    // The focused cell: (column, absolute row), (-1, -1) when none.
    QPoint FocusedCell() const;
    void FocusCell(int row, int column);
    // The first data column (the row-header count when the first visible column is a
    // row-header column) and the last visible column; -1 without columns.
    int FirstDataColumn() const;
    int LastVisibleColumn() const;

    // Columns kept in place at the left while the others scroll (row-header columns included).
    void SetFrozenColumns(int count);
    int FrozenColumns() const { return frozen_; }
    void SetColumnHiddenEverywhere(int column, bool hide);
    void SetColumnWidthEverywhere(int column, int width);

    // The text Copy and Cut put on the clipboard for the block (or the focused cell): cells of
    // visible columns, each but the range's last followed by TAB, each row ended by CR. Empty
    // when every cell is empty.
    QString BlockText() const;
    void Copy();
    void Cut();
    // Pastes the clipboard's text (a grid whose cells hold no line break may read its lines
    // otherwise); PasteText pastes a given text the same way.
    virtual void Paste();
    void PasteText(const QString& text);

    // The context menu as it would show now: (command, text, enabled) per entry; command 0 is
    // a separator.
    struct MenuEntry {
        int command;
        QString text;
        bool enabled;
    };
    // Entries the owner adds behind Copy, Cut and Paste (a grid that shows a document names
    // its chart commands there).
    void SetExtraMenuEntries(std::vector<MenuEntry> entries) { extra_entries_ = std::move(entries); }
    std::vector<MenuEntry> ContextMenuEntries() const;

Q_SIGNALS:
    // Find (320), Find Next (321) or Replace (322) was asked for with the keys.
    void FindRequested(int command);
    // A key reached the grid without being consumed by it (Escape included).
    void KeyPreview(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void updateGeometries() override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    bool BodyEditable() const;
    bool Extend(int key);
    void Jump(int row, int column);
    void PlaceFrozen();
    // Hides rows 0 ... header_rows_ - 1 of the model in the data area (and shows rows up to
    // `rows` that are headings no longer).
    void HideHeadingRows(int rows);
    // (Re)connects the model's reset, layout and insert signals to HideHeadingRows.
    void WatchHeadingRows();
    std::vector<QMetaObject::Connection> heading_watch_;
    QPoint CellAt(const QPoint& pos) const;

    ReportRowProxy* rows_ = nullptr;
    int header_rows_ = 0;
    int row_header_columns_ = 0;
    bool block_enabled_ = true;
    bool edit_mode_ = false;
    std::vector<MenuEntry> extra_entries_;
    bool dragging_ = false;
    bool button_down_ = false;
    QPoint anchor_{-1, -1};
    QPoint moving_{-1, -1};
    ReportBlock block_;
    int frozen_ = 0;
    QTreeView* frozen_view_ = nullptr;
};

}  // namespace jov::fw
