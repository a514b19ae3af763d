/*
 * Shows expression tables in grids for editing, on top of cell stores that belong to the caller.
 * NodeCellsModel and SeriesTableModel hold references to their stores and write edits straight
 * into them, so a store must outlive its model, and code that changes a store directly has to call
 * Refresh or Reshape for the view to follow. NodeCellsModel may show the dimensions in another
 * order than the cells are stored in, so its table accesses go through CellOfRow. CDataGrid adds
 * copying and pasting of tab-separated text.
 */
#include "nodedef/ui/data_grid.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QPalette>
#include <algorithm>
#include <utility>

#include "model/node_info.h"
#include "model/records.h"
#include "nodedef/ui/replace_dialog.h"

namespace jov {

namespace {

// The text a cell shows: an expert assessment as the bar shows it, a named distribution as its
// name and parameters.
QString cell_display(const std::string& text) {
    if (text.empty()) return {};
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (first == kMultipleExperts) return QString::fromStdString(format_multiple_experts(text));
    const NamedCell named = parse_named_cell(text);
    if (named.marker) {
        std::string shown = named.name + "(";
        for (std::size_t i = 0; i < named.parameters.size(); ++i) shown += (i ? ", " : "") + named.parameters[i];
        return QString::fromStdString(shown + ")");
    }
    return QString::fromStdString(text);
}

// Such texts cannot be typed over in the cell: flags uses this to withhold the editable flag,
// which setData and PasteText respect in turn.
bool bar_only(const std::string& text) {
    if (text.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    return first == kMultipleExperts || first == kNamedDistribution || first == kNamedDistributionAlt || text == "*";
}

}  // namespace

fw::TableCell text_cell(const QString& text, bool editable) {
    fw::TableCell cell;
    cell.text = text;
    cell.editable = editable;
    return cell;
}

void CDataGrid::EndEdit() {
    if (state() != QAbstractItemView::EditingState) return;
    // The editor is looked up by the current cell, with the focused widget as fallback. Its text
    // is committed before closing, because closing alone would discard it.
    if (QWidget* editor = indexWidget(currentIndex()); editor || (editor = focusWidget())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

CDataGrid::CDataGrid(QWidget* parent) : QTableView(parent) {
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
}

// Spreads the text from the current cell, lines over rows and tabs over columns, and cuts it off
// at the edges of the model. A read-only cell still uses up its field, so the later fields stay in
// their columns. Returns how many cells setData accepted.
int CDataGrid::PasteText(const QString& text) {
    QAbstractItemModel* m = model();
    const QModelIndex start = currentIndex();
    if (!m || !start.isValid()) return 0;
    QString body = text;
    body.remove(QLatin1Char('\r'));
    // One final line break ends the last line; kept, it would add an empty line that clears a cell
    // in the row below.
    if (body.endsWith(QLatin1Char('\n'))) body.chop(1);
    const QStringList lines = body.split(QLatin1Char('\n'));
    int written = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const int row = start.row() + i;
        if (row >= m->rowCount()) break;
        const QStringList fields = lines[i].split(QLatin1Char('\t'));
        for (int j = 0; j < fields.size(); ++j) {
            const int column = start.column() + j;
            if (column >= m->columnCount()) break;
            const QModelIndex at = m->index(row, column);
            if (!(m->flags(at) & Qt::ItemIsEditable)) continue;
            if (m->setData(at, fields[j].trimmed(), Qt::EditRole)) ++written;
        }
    }
    return written;
}

// Takes the rectangle around the selection and reads the edit texts, not the displayed ones. The
// line break after the last row is the one PasteText drops.
QString CDataGrid::SelectedText() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return {};
    int top = selected.first().row(), bottom = top, left = selected.first().column(), right = left;
    for (const QModelIndex& i : selected) {
        top = std::min(top, i.row());
        bottom = std::max(bottom, i.row());
        left = std::min(left, i.column());
        right = std::max(right, i.column());
    }
    QString text;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            if (c > left) text += QLatin1Char('\t');
            text += model()->index(r, c).data(Qt::EditRole).toString();
        }
        text += QLatin1Char('\n');
    }
    return text;
}

void CDataGrid::keyPressEvent(QKeyEvent* event) {
    // The shortcuts act on whole cells only while no editor is open.
    if (state() != QAbstractItemView::EditingState) {
        if (event->matches(QKeySequence::Paste)) {
            PasteText(QApplication::clipboard()->text());
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Copy)) {
            QApplication::clipboard()->setText(SelectedText());
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

NodeCellsModel::NodeCellsModel(NodeCells& cells, QObject* parent) : QAbstractTableModel(parent), cells_(cells) {}

int NodeCellsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cells_.Count(); }

int NodeCellsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(cells_.dim_names.size()) + (cells_.HasValueTable() ? 2 : 1);
}

int NodeCellsModel::ColumnOfTable(int table) const {
    const int base = static_cast<int>(cells_.dim_names.size());
    return table == 0 ? base : (cells_.HasValueTable() ? base + 1 : -1);
}

// Inverse of ColumnOfTable. With two dimensions and both tables, columns 0 and 1 give -1, column 2
// gives table 0 and column 3 gives table 1.
int NodeCellsModel::TableOfColumn(int column) const {
    const int k = column - static_cast<int>(cells_.dim_names.size());
    return k < 0 ? -1 : (k == 0 ? 0 : (k == 1 && cells_.HasValueTable() ? 1 : -1));
}

int NodeCellsModel::DimensionOfColumn(int column) const {
    return order_.empty() ? column : order_[static_cast<std::size_t>(column)];
}

// The order must name each dimension once, as CellOfRow takes its length for the number of
// dimensions; an empty one means the stored order. The reset is needed because a row may now stand
// for another cell.
void NodeCellsModel::SetDimensionOrder(std::vector<int> order) {
    beginResetModel();
    order_ = std::move(order);
    endResetModel();
}

namespace {

// A dimension without states counts as one, so that no remainder is taken by zero and no product
// becomes zero.
int dimension_size(const NodeCells& cells, int k) {
    return std::max<int>(1, static_cast<int>(cells.dim_states[static_cast<std::size_t>(k)].size()));
}

}  // namespace

// Splits the row into one state per dimension, the rightmost shown column changing fastest, and
// adds up the strides of the stored order. With sizes 2 and 3 the strides are 3 and 1; in the
// order {1, 0}, row 1 is state 1 of dimension 0 and state 0 of dimension 1, hence cell 3.
int NodeCellsModel::CellOfRow(int row) const {
    if (order_.empty() || row < 0) return row;
    const int dims = static_cast<int>(order_.size());
    std::vector<int> stride(static_cast<std::size_t>(dims), 1);
    for (int k = dims - 1; k > 0; --k)
        stride[static_cast<std::size_t>(k - 1)] = stride[static_cast<std::size_t>(k)] * dimension_size(cells_, k);
    int cell = 0;
    for (int c = dims - 1; c >= 0; --c) {
        const int k = order_[static_cast<std::size_t>(c)];
        const int size = dimension_size(cells_, k);
        cell += (row % size) * stride[static_cast<std::size_t>(k)];
        row /= size;
    }
    return cell;
}

// Undoes CellOfRow: in the example there, cell 3 has the indices 1 and 0, and the order {1, 0}
// gives 0 * 2 + 1 = row 1.
int NodeCellsModel::RowOfCell(int cell) const {
    if (order_.empty() || cell < 0) return cell;
    const std::vector<int> at = cells_.Indices(cell);
    int row = 0;
    for (int k : order_) row = row * dimension_size(cells_, k) + at[static_cast<std::size_t>(k)];
    return row;
}

QVariant NodeCellsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= cells_.Count()) return {};
    const int table = TableOfColumn(index.column());
    const int cell = CellOfRow(index.row());
    if (table < 0) {
        if (role != Qt::DisplayRole) return {};
        const int k = DimensionOfColumn(index.column());
        const std::vector<int> at = cells_.Indices(cell);
        const auto& states = cells_.dim_states[static_cast<std::size_t>(k)];
        const int s = at[static_cast<std::size_t>(k)];
        return s < static_cast<int>(states.size()) ? QString::fromStdString(states[static_cast<std::size_t>(s)]) : QString();
    }
    const std::string& text = cells_.tables[table][static_cast<std::size_t>(cell)];
    // The cell shows the readable form while the editor gets the stored text, so an edit does not
    // start from formatted text.
    if (role == Qt::DisplayRole) return cell_display(text);
    if (role == Qt::EditRole) return QString::fromStdString(text);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

bool NodeCellsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const int table = TableOfColumn(index.column());
    std::string& text = cells_.tables[table][static_cast<std::size_t>(CellOfRow(index.row()))];
    const std::string typed = value.toString().toStdString();
    // Retyping the same text succeeds without setting modified, so opening and closing an editor
    // does not mark the data as changed.
    if (typed == text) return true;
    text = typed;
    cells_.modified = true;
    Q_EMIT dataChanged(index, index);
    return true;
}

QVariant NodeCellsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section;
    const int table = TableOfColumn(section);
    if (table < 0)
        return section < static_cast<int>(cells_.dim_names.size())
                   ? QString::fromStdString(cells_.dim_names[static_cast<std::size_t>(DimensionOfColumn(section))])
                   : QString();
    // The first table is headed as values only in the mode kDataValues; otherwise it is the
    // probabilities, and a second table, if there is one, the values.
    const bool probabilities = cells_.mode != kDataValues && table == 0;
    return probabilities ? QStringLiteral("Probability") : QStringLiteral("Value");
}

Qt::ItemFlags NodeCellsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const int table = TableOfColumn(index.column());
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const std::size_t cell = static_cast<std::size_t>(CellOfRow(index.row()));
    // A bar-only text in the value table also locks the probability in the same row; the reverse
    // does not hold.
    if (table >= 0 && !bar_only(cells_.tables[table][cell]) &&
        !(table == 0 && cells_.HasValueTable() && bar_only(cells_.tables[1][cell])))
        f |= Qt::ItemIsEditable;
    return f;
}

void NodeCellsModel::Refresh() {
    beginResetModel();
    // An order kept over cells of other dimensions would address cells that are not there.
    if (order_.size() != cells_.dim_names.size()) order_.clear();
    endResetModel();
}

CSeriesGrid::CSeriesGrid(QWidget* parent) : fw::ReportCtrl(parent) {
    SetRowHeaderColumns(1);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    connect(this, &fw::ReportCtrl::FindRequested, this,
            [this](int command) { find_replace_in_grid(*this, command, window()); });
}

void CSeriesGrid::Paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return;
    QString text = data->text();
    // CRLF goes first: replacing single line feeds first would turn each pair into two breaks and
    // paste an empty line in between.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    PasteText(text);
}

SeriesTableModel::SeriesTableModel(SeriesGrid& grid, QObject* parent) : QAbstractTableModel(parent), grid_(grid) {}

int SeriesTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : grid_.RowCount(); }

int SeriesTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1 + grid_.DataColumns(); }

QVariant SeriesTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // Column 0 is the row label, so the store's columns start one further right here; -1 marks the
    // label.
    const int column = index.column() - 1;
    if (column < 0) {
        if (role == Qt::DisplayRole) return index.row();
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
        if (role == Qt::BackgroundRole) return QApplication::palette().color(QPalette::AlternateBase);
        return {};
    }
    if (role == Qt::DisplayRole) return QString::fromStdString(grid_.Shown(index.row(), column));
    if (role == Qt::EditRole) return QString::fromStdString(grid_.Text(index.row(), column));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(grid_.intervals && column < 2 ? Qt::AlignCenter : (Qt::AlignRight | Qt::AlignVCenter));
    if (role == Qt::BackgroundRole && !grid_.Editable(index.row(), column))
        return QApplication::palette().color(QPalette::AlternateBase);
    return {};
}

bool SeriesTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    grid_.SetText(index.row(), index.column() - 1, value.toString().toStdString());
    // A From shows in the To of the interval before it.
    const QModelIndex first = this->index(std::max(0, index.row() - 1), 1);
    // An edit in row 4 therefore refreshes rows 3 and 4 across the data columns; in row 0 the
    // start is held at row 0.
    Q_EMIT dataChanged(first, this->index(index.row(), columnCount() - 1));
    return true;
}

QVariant SeriesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section == 0) {
        if (grid_.matrix) return QString();
        if (grid_.intervals) return QStringLiteral("Interval");
        return grid_.column_vector ? QStringLiteral("Row") : QStringLiteral("Column");
    }
    if (grid_.intervals) {
        static const char* const names[] = {"From", "To", "Expression"};
        // Sections 1 to 3 take the three names; a further one would repeat the last instead of
        // reading past the array.
        return QLatin1String(names[std::min(section - 1, 2)]);
    }
    return grid_.matrix ? QString::number(section - 1) : QStringLiteral("Expression");
}

Qt::ItemFlags SeriesTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (index.column() == 0) return Qt::ItemIsEnabled;
    if (!grid_.Editable(index.row(), index.column() - 1)) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// For a changed number of rows or columns: a reset makes views read the size again and drops the
// selection, which Refresh does not.
void SeriesTableModel::Reshape() {
    beginResetModel();
    endResetModel();
}

void SeriesTableModel::Refresh() {
    // An empty grid has no valid corner indexes, so nothing is announced for it.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

}  // namespace jov
