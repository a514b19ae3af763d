// The grids of the node data page: a table view that copies and pastes blocks of
// tab-separated texts, the model of a node's data cells (one row per cell, its conditioning and
// own states, then its probability and value) and the model of a value node's series grid.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>

#include "framework/cell_table.h"
#include "framework/report_ctrl.h"
#include "nodedef/node_cells.h"
#include "nodedef/series_grid.h"

namespace jov {

// A cell of a plain list: its text, editable or not.
fw::TableCell text_cell(const QString& text, bool editable = false);

// A grid whose editable cells take a pasted block of tab-separated texts (lines separated by
// line breaks) from the current cell on; cells outside the grid and read-only cells are left
// alone. Ctrl+C copies the selected block the same way.
class CDataGrid : public QTableView {
    Q_OBJECT
public:
    explicit CDataGrid(QWidget* parent = nullptr);
    // Pastes the text at the current cell; the number of cells written.
    int PasteText(const QString& text);
    QString SelectedText() const;
    bool Editing() const { return state() == QAbstractItemView::EditingState; }
    // Ends the cell's edit in progress, keeping its text.
    void EndEdit();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The cells of a node's data page: for each cell the state of every dimension (read-only),
// then the probability and the value (as the page's mode shows them). A named distribution or
// an expert assessment is edited through the information bar, not in the grid.
class NodeCellsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit NodeCellsModel(NodeCells& cells, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The grid column of a cell table (0 or 1), and the cell table of a grid column (-1 none).
    int ColumnOfTable(int table) const;
    int TableOfColumn(int column) const;
    // The cells changed outside the model: every row is shown again.
    void Refresh();

    // The order in which the dimensions are shown (positions in the cells' dimensions, outermost
    // first): the rows follow it, the cells keep their own order. Empty: the cells' order.
    void SetDimensionOrder(std::vector<int> order);
    const std::vector<int>& DimensionOrder() const { return order_; }
    // The cell a row shows, and the row that shows a cell.
    int CellOfRow(int row) const;
    int RowOfCell(int cell) const;

private:
    // The cells' dimension shown in a dimension column.
    int DimensionOfColumn(int column) const;

    NodeCells& cells_;
    std::vector<int> order_;
};

// The report grid that shows a value node's series: its first column is the row number; a
// pasted block fills the cells from the focused cell on (or the block), its lines ended by CR,
// CR LF or LF alone, since an expression cell never holds a line break.
class CSeriesGrid : public fw::ReportCtrl {
    Q_OBJECT
public:
    explicit CSeriesGrid(QWidget* parent = nullptr);
    void Paste() override;
};

// A value node's series grid: the row number, then the data columns (From, To and Expression
// of an interval grid).
class SeriesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SeriesTableModel(SeriesGrid& grid, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The grid's shape changed: the view starts over.
    void Reshape();
    // Texts changed, the shape did not: every cell is shown again.
    void Refresh();

private:
    SeriesGrid& grid_;
};

}  // namespace jov
