// One sheet of a grid document as a table model for the report grid: the sheet's fixed rows
// first (heading rows), then its shown data rows in the sheet's row order, or in the order of
// the grid's own sort; column 0 numbers the rows and column c shows document column c - 1.
// Cells are formatted when asked for, so a sheet of a million rows costs two ints per row
// here. Read-only. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "grids/grid_sort.h"

namespace jov {

class CGridDoc;

class GridTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridTableModel(QObject* parent = nullptr);

    // Shows sheet `sheet` of `doc` in the sheet's row order (no sort).
    void Fill(CGridDoc* doc, int sheet);
    // Shows the rows again after their states changed, in the order shown now.
    void RefreshRows();
    // Sorts the shown order by the keys (document columns); no keys: the sheet's own order.
    void Sort(const std::vector<GridSortKey>& keys);
    const std::vector<GridSortKey>& SortKeys() const { return keys_; }

    CGridDoc* Doc() const { return doc_; }
    int SheetIndex() const { return sheet_; }
    int HeadingRows() const;
    // The data row (0-based, of the sheet) a model row shows; -1 for heading rows.
    int DataRowAt(int model_row) const;
    // The model row that shows data row `data_row`; -1 when it is not shown.
    int ModelRowOf(int data_row) const;
    // Every data row not excluded, in the order shown (hidden ones included).
    const std::vector<int>& Order() const { return order_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void BuildShown();

    CGridDoc* doc_ = nullptr;
    int sheet_ = -1;
    std::vector<int> order_;     // data rows, display order, excluded ones left out
    std::vector<int> number_;    // per entry of order_: its row number
    std::vector<int> shown_;     // indexes into order_ of the rows shown
    std::vector<GridSortKey> keys_;
};

}  // namespace jov
