// The node data page of the node definition sheet: a node's probabilities and values in a grid
// of its cells with the node information bar above it, or, for a value node with dimensions,
// the series grid with its row, column and interval counts. The page loads the node's data when
// it is shown and writes it back when it is left.
#pragma once

#include <QPointer>
#include <vector>

#include "nodedef/node_cells.h"
#include "nodedef/series_grid.h"
#include "nodedef/ui/node_sheet.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QToolButton;

namespace jov {

class CDataGrid;
class DataTreeCanvas;
class CNodeInfoDialogBar;
class CSeriesGrid;
class NodeCellsModel;
class SeriesTableModel;

class CNodeData : public CNodePage {
    Q_OBJECT
public:
    // State flags of the page.
    static constexpr unsigned kFullScreen = 0x2;
    static constexpr unsigned kAttached = 0x4;
    static constexpr unsigned kSeriesShown = 0x10;

    // `host` gives the choosers of the "&v" and "&f" buttons.
    CNodeData(CNodeInfoPropertySheet* sheet, CDrawDoc* doc, ModelNode* node, int mode, const QString& title,
              NodeSheetHost& host);
    ~CNodeData() override;

    void OnSetActive() override;
    bool OnKillActive() override;
    void OnCancel() override;

    int Mode() const { return mode_; }
    unsigned StateFlags() const { return state_; }
    NodeCells& Cells() { return cells_; }
    SeriesGrid& Series() { return series_; }
    CNodeInfoDialogBar* Bar() const { return bar_; }
    CDataGrid* Grid() const { return grid_; }
    DataTreeCanvas* DataTree() const { return data_tree_; }
    CSeriesGrid* SeriesView() const { return series_view_; }
    SeriesTableModel* SeriesModel() const { return series_model_; }
    QLineEdit* RowsEdit() const { return rows_edit_; }
    QLineEdit* ColumnsEdit() const { return columns_edit_; }
    QToolButton* RowsUp() const { return rows_up_; }
    QToolButton* RowsDown() const { return rows_down_; }
    QToolButton* ColumnsUp() const { return columns_up_; }
    QToolButton* ColumnsDown() const { return columns_down_; }
    QCheckBox* IntervalBox() const { return interval_box_; }
    QCheckBox* ColumnVectorBox() const { return column_vector_box_; }
    QLabel* RowsLabel() const { return rows_label_; }
    QPushButton* FillButton() const { return fill_; }
    QPushButton* VariableButton() const { return variable_; }
    QPushButton* FunctionButton() const { return function_; }
    QPushButton* LinkButton() const { return link_; }

    // The bar's Conditioning button: the conditioning dialog for the page's data, then the
    // node's data shown again under its new conditioning.
    void OnConditioning();
    // The bar's Copy button: the grid's picture on the clipboard.
    void OnCopy();
    // The bar's Full Screen (command 32828): the edits are kept (when changed) or dropped, then
    // the bar and the cells fill the maximised sheet in place of everything else in it, or go
    // back into the page and the sheet is restored.
    void OnFullScreen();
    // The bar's Wheel button: the probability wheel on the current cell's row.
    void OnWheel();
    // Shows the dimensions in the order the user picks; the cells keep theirs.
    void OnReorder();
    // The row and column counts: a typed count, or one more or fewer.
    void OnRowsEdited();
    void OnColumnsEdited();
    void StepRows(int delta);
    void StepColumns(int delta);
    void OnIntervalEntry();
    void OnColumnVector();
    // The fill button: indexed references from the range's first cell.
    void OnFillData();
    // "&v" (false) and "&f" (true): a variable or a function call at the caret of the focused
    // cell's text.
    void InsertReference(bool function);
    // The cell-link button: the whole grid linked to a range of the node's workbook or a field
    // of its database; the first expression cell takes the link, the other cells are emptied.
    void OnLinkCells();
    // The link text for `count` values from the node's initialization source, starting at
    // `start`: a range of its workbook (named by the source's shown name with `shown_name`) or a
    // node ID or field of its database. Empty when the node has no source or the user cancelled.
    std::string ChooseLinkText(int count, const std::string& start, bool shown_name);

private:
    NodeSheetHost& host_;
    // The application's focus signal, which the widgets' own destruction still sends: it is
    // let go before the page's members go.
    QMetaObject::Connection focus_watch_;
    void Attach(int cell);
    // The data tree of the dimensions as they are shown, and the texts of its endpoints.
    void BuildDataTree();
    void FillDataTreeCells();
    void Detach(bool commit);
    void LoadSeriesGrid();
    void StoreSeriesGrid();
    void ShowSeriesControls(bool shown);
    void UpdateSeriesControls();
    void SeriesChanged();
    void SetSeriesColumnWidths();
    void FocusSeriesCell(int row, int data_column);

    int mode_;
    unsigned state_ = 0;
    bool initialized_ = false;
    NodeCells cells_;
    SeriesGrid series_;

    CNodeInfoDialogBar* bar_;
    CDataGrid* grid_;
    DataTreeCanvas* data_tree_;
    QSplitter* cells_split_;
    NodeCellsModel* cells_model_;
    CSeriesGrid* series_view_;
    SeriesTableModel* series_model_;
    QLabel* rows_label_;
    QLineEdit* rows_edit_;
    QToolButton* rows_up_;
    QToolButton* rows_down_;
    QLabel* columns_label_;
    QLineEdit* columns_edit_;
    QToolButton* columns_up_;
    QToolButton* columns_down_;
    QCheckBox* interval_box_;
    QCheckBox* column_vector_box_;
    QPushButton* fill_;
    QPushButton* variable_;
    QPushButton* function_;
    QPushButton* link_;
    // While Full Screen is on: the sheet's part that holds the bar and the cells, and the
    // windows of the sheet it hid.
    QWidget* full_ = nullptr;
    std::vector<QPointer<QWidget>> hidden_;
};

}  // namespace jov
