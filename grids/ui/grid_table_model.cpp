/*
 * Maps table rows to the rows of one sheet through two levels of indexes. order_ and number_ run
 * in parallel and hold the display order with its row numbers, and shown_ picks the entries of
 * order_ that are not hidden. Fill builds them from the document, Sort rearranges order_ and
 * carries the numbers along, and RefreshRows renews shown_ alone. A model reset brackets these
 * changes, and data then looks cells up in the document through the same indexes.
 */
#include "grids/ui/grid_table_model.h"

#include <QColor>
#include <algorithm>

#include "framework/text.h"
#include "grids/grid_display.h"
#include "grids/grid_doc.h"

namespace jov {

GridTableModel::GridTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int GridTableModel::HeadingRows() const { return doc_ && sheet_ >= 0 ? doc_->GetFixedRows(sheet_) : 0; }

void GridTableModel::Fill(CGridDoc* doc, int sheet) {
    beginResetModel();
    doc_ = doc;
    sheet_ = sheet;
    keys_.clear();
    order_.clear();
    number_.clear();
    if (doc_ && sheet_ >= 0 && sheet_ < doc_->GetSheetCount()) {
        const GridSheet& sh = doc_->Sheet(sheet_);
        order_.reserve(static_cast<std::size_t>(sh.data_rows));
        for (int j = 0; j < sh.data_rows; ++j) {
            const int i = doc_->GetSourceRow(sheet_, j);
            // A source row outside the sheet is skipped, so order_ may end up shorter than
            // data_rows.
            if (i < 0 || i >= sh.data_rows) continue;
            // Row states are indexed by sheet row, headings first: with 2 heading rows, data row 5
            // has its state at index 7.
            if (sh.row_states[static_cast<std::size_t>(sh.fixed_rows + i)] == kRowExcluded) continue;
            order_.push_back(i);
        }
        // Numbering goes on from the heading rows, which data numbers from 0: with 2 headings the
        // first data row is number 2.
        number_.resize(order_.size());
        for (std::size_t k = 0; k < order_.size(); ++k) number_[k] = sh.fixed_rows + static_cast<int>(k);
    }
    BuildShown();
    endResetModel();
}

void GridTableModel::BuildShown() {
    shown_.clear();
    if (!doc_) return;
    const GridSheet& sh = doc_->Sheet(sheet_);
    shown_.reserve(order_.size());
    for (std::size_t k = 0; k < order_.size(); ++k)
        if (sh.row_states[static_cast<std::size_t>(sh.fixed_rows + order_[k])] >= 0)
            shown_.push_back(static_cast<int>(k));
}

// order_ and number_ stay as they are, so hidden rows leave gaps in the numbers and come back with
// their old ones.
void GridTableModel::RefreshRows() {
    beginResetModel();
    BuildShown();
    endResetModel();
}

void GridTableModel::Sort(const std::vector<GridSortKey>& keys) {
    if (!doc_) return;
    beginResetModel();
    keys_ = keys;
    // The row numbers travel with their rows.
    std::vector<int> position(static_cast<std::size_t>(doc_->GetDataRows(sheet_)), 0);
    // Turned round to be looked up by data row: order_ {2, 0} with number_ {1, 2} gives
    // position[2] = 1 and position[0] = 2.
    for (std::size_t k = 0; k < order_.size(); ++k) position[static_cast<std::size_t>(order_[k])] = number_[k];
    // Fill gave out rising numbers, so sorting by number brings back the order it set up, without
    // asking the document again.
    if (keys.empty()) {
        std::vector<int> by_number(order_.begin(), order_.end());
        std::sort(by_number.begin(), by_number.end(), [&](int a, int b) {
            return position[static_cast<std::size_t>(a)] < position[static_cast<std::size_t>(b)];
        });
        order_ = std::move(by_number);
    } else {
        sort_grid_rows(*doc_, sheet_, keys, order_);
    }
    for (std::size_t k = 0; k < order_.size(); ++k) number_[k] = position[static_cast<std::size_t>(order_[k])];
    BuildShown();
    endResetModel();
}

// With one heading row, shown_ {0, 2} and order_ {4, 1, 3}, model row 2 gives k = 1, then entry 2,
// then data row 3.
int GridTableModel::DataRowAt(int model_row) const {
    const int h = HeadingRows();
    if (model_row < h) return -1;
    const std::size_t k = static_cast<std::size_t>(model_row - h);
    return k < shown_.size() ? order_[static_cast<std::size_t>(shown_[k])] : -1;
}

int GridTableModel::ModelRowOf(int data_row) const {
    for (std::size_t k = 0; k < shown_.size(); ++k)
        if (order_[static_cast<std::size_t>(shown_[k])] == data_row) return HeadingRows() + static_cast<int>(k);
    return -1;
}

int GridTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !doc_) return 0;
    return HeadingRows() + static_cast<int>(shown_.size());
}

int GridTableModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || !doc_) return 0;
    return 1 + doc_->Sheet(sheet_).Cols();
}

QVariant GridTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !doc_) return {};
    const GridSheet& sh = doc_->Sheet(sheet_);
    const int h = sh.fixed_rows;
    const int row = index.row();
    const int col = index.column();
    const bool heading = row < h;
    if (col == 0) {
        if (role == Qt::DisplayRole) {
            if (heading) return row;
            return number_[static_cast<std::size_t>(shown_[static_cast<std::size_t>(row - h)])];
        }
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
        if (role == Qt::BackgroundRole) return QColor(0xF0, 0xF0, 0xF0);
        return {};
    }
    // Heading cells stand at their own column; data cells follow the column order.
    int u = col - 1;
    // GetSourceCol counts data columns alone, so the fixed columns are taken off before the call
    // and added again after it.
    if (!heading && u >= sh.fixed_cols) u = sh.fixed_cols + doc_->GetSourceCol(sheet_, u - sh.fixed_cols);
    const int r = heading ? row : h + DataRowAt(row);
    if (u < 0 || u >= sh.Cols() || r < 0) return {};
    switch (role) {
    case Qt::DisplayRole:
        if (heading) return fw::to_qstring(doc_->GetCellText(sheet_, r, u));
        return fw::to_qstring(grid_cell_display_text(*doc_, sheet_, r, u));
    case Qt::TextAlignmentRole: {
        // The flags are tested in turn: centred wins over right, and right over left. Without one
        // of them, text and headings go left and numbers right.
        const std::uint32_t f = doc_->CellFlags(sheet_, r, u);
        Qt::Alignment a = Qt::AlignVCenter;
        if (f & kCellCentred) a |= Qt::AlignHCenter;
        else if (f & kCellRight) a |= Qt::AlignRight;
        else if (f & kCellLeft) a |= Qt::AlignLeft;
        else a |= grid_cell_is_textual(*doc_, sheet_, r, u) || heading ? Qt::AlignLeft : Qt::AlignRight;
        return int(a);
    }
    case Qt::BackgroundRole:
        if (heading || u < sh.fixed_cols) return QColor(0xF0, 0xF0, 0xF0);
        return {};
    default:
        return {};
    }
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The heading is the document column counted from 0, so section 3 reads 2.
    return section == 0 ? QString() : QString::number(section - 1);
}

Qt::ItemFlags GridTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace jov
