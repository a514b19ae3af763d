/*
 * Answers Qt's view queries for a flat table: sizes come from RowTotal and the headers, contents
 * from the derived class's Cell. A valid parent has no rows or columns, because cells have no
 * children.
 */
#include "framework/row_model.h"

namespace jov::fw {

RowModelBase::RowModelBase(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {
    // Guarantees at least one column, so RowChanged never builds an index for column -1.
    if (headers_.isEmpty()) headers_.push_back(QString());
}

int RowModelBase::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowTotal();
}

int RowModelBase::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant RowModelBase::data(const QModelIndex& index, int role) const {
    // Cell does no range check of its own and relies on this one.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return Cell(index.row(), index.column(), role);
}

QVariant RowModelBase::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= headers_.size())
        return {};
    return headers_[section];
}

Qt::ItemFlags RowModelBase::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void RowModelBase::RowChanged(int row) {
    // No roles are named, which tells views that every role may have changed.
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

}  // namespace jov::fw
