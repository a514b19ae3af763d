/*
 * Holds a flat grid of text cells for Qt views and supplies the drop-down editor for cells whose
 * text is restricted to a list. Reads by model index reach a cell through CellAt, which turns an
 * unusable index into a null pointer. An edit travels from the delegate's editor to setData, which
 * checks it against the cell's own rules and passes the text to SetText. The program's own calls
 * to SetText skip those checks. Inserting, removing and resetting rows must stay between Qt's
 * begin and end calls, or attached views lose track of the rows.
 */
#include "framework/cell_table.h"

#include <QApplication>
#include <QComboBox>
#include <QPalette>

namespace jov::fw {

CellTableModel::CellTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

int CellTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int CellTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

// A row may hold fewer cells than there are headers, so the column is checked against the row
// itself. The pointer leads into rows_ and goes stale once rows are added, removed or replaced.
const TableCell* CellTableModel::CellAt(const QModelIndex& index) const {
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= Count())
        return nullptr;
    const TableRow& row = At(index.row());
    if (index.column() < 0 || index.column() >= static_cast<int>(row.cells.size())) return nullptr;
    return &row.cells[static_cast<std::size_t>(index.column())];
}

QVariant CellTableModel::data(const QModelIndex& index, int role) const {
    const TableCell* cell = CellAt(index);
    if (cell == nullptr) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return cell->text;
    case Qt::CheckStateRole:
        if (index.column() == 0 && At(index.row()).checkable)
            return At(index.row()).checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(cell->alignment);
    case Qt::BackgroundRole:
        if (cell->shaded) return QApplication::palette().brush(QPalette::AlternateBase);
        return {};
    case Qt::ForegroundRole:
        if (cell->foreground.isValid()) return cell->foreground;
        return {};
    case kCellChoicesRole:
        return cell->choices;
    default:
        return {};
    }
}

bool CellTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const TableCell* cell = CellAt(index);
    if (cell == nullptr) return false;
    TableRow& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::CheckStateRole) {
        if (index.column() != 0 || !row.checkable) return false;
        // A partially checked state counts as unchecked, because only Qt::Checked compares equal.
        row.checked = value.toInt() == Qt::Checked;
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    if (role != Qt::EditRole || !cell->editable) return false;
    const QString text = value.toString();
    // An empty text passes even when the list lacks it, so a restricted cell can be cleared.
    if (!cell->choices.isEmpty() && !text.isEmpty() && !cell->choices.contains(text)) return false;
    SetText(index.row(), index.column(), text);
    return true;
}

QVariant CellTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= headers_.size()) return {};
    if (role == Qt::DisplayRole) return headers_[section];
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

Qt::ItemFlags CellTableModel::flags(const QModelIndex& index) const {
    const TableCell* cell = CellAt(index);
    if (cell == nullptr) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    // Shading only takes away selection; whether the cell can be edited depends on its own flag
    // alone.
    if (!cell->shaded) f |= Qt::ItemIsSelectable;
    if (cell->editable) f |= Qt::ItemIsEditable;
    if (index.column() == 0 && At(index.row()).checkable) f |= Qt::ItemIsUserCheckable;
    return f;
}

void CellTableModel::SetHeaders(QStringList headers) {
    beginResetModel();
    headers_ = std::move(headers);
    rows_.clear();
    endResetModel();
}

QString CellTableModel::Text(int row, int column) const {
    if (row < 0 || row >= Count()) return {};
    const TableRow& r = At(row);
    if (column < 0 || column >= static_cast<int>(r.cells.size())) return {};
    return r.cells[static_cast<std::size_t>(column)].text;
}

void CellTableModel::SetText(int row, int column, const QString& text) {
    if (row < 0 || row >= Count()) return;
    TableRow& r = rows_[static_cast<std::size_t>(row)];
    if (column < 0 || column >= static_cast<int>(r.cells.size())) return;
    r.cells[static_cast<std::size_t>(column)].text = text;
    const QModelIndex at = index(row, column);
    Q_EMIT dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole});
}

bool CellTableModel::Checked(int row) const {
    // A row without a check box counts as checked, while a row number outside the table does not.
    return row >= 0 && row < Count() && (!At(row).checkable || At(row).checked);
}

void CellTableModel::SetChecked(int row, bool checked) {
    // Going through setData means a row that is not checkable, or has no cells, is left as it was
    // and no signal is sent.
    setData(index(row, 0), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void CellTableModel::Insert(int at, TableRow row) {
    // A position outside the table appends the row instead of being refused.
    if (at < 0 || at > Count()) at = Count();
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, std::move(row));
    endInsertRows();
}

void CellTableModel::Remove(int at) {
    if (at < 0 || at >= Count()) return;
    beginRemoveRows({}, at, at);
    rows_.erase(rows_.begin() + at);
    endRemoveRows();
}

void CellTableModel::Set(int at, TableRow row) {
    if (at < 0 || at >= Count()) return;
    rows_[static_cast<std::size_t>(at)] = std::move(row);
    // Without a list of roles the signal stands for all of them, which is needed because the new
    // row may differ in colour, alignment and flags as well as in text.
    Q_EMIT dataChanged(index(at, 0), index(at, columnCount() - 1));
}

void CellTableModel::Clear() {
    // An empty table must leave here: the range announced below would otherwise run from 0 to -1.
    if (rows_.empty()) return;
    beginRemoveRows({}, 0, Count() - 1);
    rows_.clear();
    endRemoveRows();
}

QWidget* CellChoiceDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    const QStringList choices = index.data(kCellChoicesRole).toStringList();
    if (choices.isEmpty()) return QStyledItemDelegate::createEditor(parent, option, index);
    auto* box = new QComboBox(parent);
    box->addItems(choices);
    return box;
}

void CellChoiceDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        // A text that is not among the entries gives index -1, so the box opens with nothing
        // selected.
        box->setCurrentIndex(box->findText(index.data(Qt::EditRole).toString()));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void CellChoiceDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                      const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        // With nothing selected the current text is empty, which setData accepts for a restricted
        // cell.
        model->setData(index, box->currentText(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

}  // namespace jov::fw
