// A list or table of rows the program owns, shown through Qt's model/view. RowModel<Row> keeps
// the rows in a vector and says how each column shows a row; every change goes through Insert,
// Append, Remove or Set, which tell the views of exactly the rows touched (rows inserted,
// removed, or changed), so that a view keeps its selection and scroll position. Assign starts
// over with a new list (a reset). The class under it, RowModelBase, holds what does not depend
// on the row type.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace jov::fw {

class RowModelBase : public QAbstractTableModel {
    Q_OBJECT
public:
    // One column per header; a single column without a header makes a list.
    explicit RowModelBase(QStringList headers, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    virtual int RowTotal() const = 0;
    // What column `column` of row `row` shows in `role`; rows and columns are in range.
    virtual QVariant Cell(int row, int column, int role) const = 0;

    // For RowModel's changes, which the views are told of.
    void BeginInsert(int first, int last) { beginInsertRows({}, first, last); }
    void EndInsert() { endInsertRows(); }
    void BeginRemove(int first, int last) { beginRemoveRows({}, first, last); }
    void EndRemove() { endRemoveRows(); }
    void RowChanged(int row);
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }

private:
    QStringList headers_;
};

template <typename Row>
class RowModel : public RowModelBase {
public:
    // What a column shows of a row in a role (an invalid QVariant for nothing).
    using Column = std::function<QVariant(const Row& row, int role)>;

    RowModel(QStringList headers, std::vector<Column> columns, QObject* parent = nullptr)
        : RowModelBase(std::move(headers), parent), columns_(std::move(columns)) {}

    const std::vector<Row>& Rows() const { return rows_; }
    const Row& At(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    int Count() const { return static_cast<int>(rows_.size()); }

    void Insert(int at, Row row) {
        BeginInsert(at, at);
        rows_.insert(rows_.begin() + at, std::move(row));
        EndInsert();
    }
    void Append(Row row) { Insert(Count(), std::move(row)); }
    void Remove(int at, int count = 1) {
        if (count <= 0) return;
        BeginRemove(at, at + count - 1);
        rows_.erase(rows_.begin() + at, rows_.begin() + at + count);
        EndRemove();
    }
    void Set(int at, Row row) {
        rows_[static_cast<std::size_t>(at)] = std::move(row);
        RowChanged(at);
    }
    void Assign(std::vector<Row> rows) {
        BeginReset();
        rows_ = std::move(rows);
        EndReset();
    }

protected:
    int RowTotal() const override { return Count(); }
    QVariant Cell(int row, int column, int role) const override {
        const Column& show = columns_[static_cast<std::size_t>(column)];
        return show ? show(At(row), role) : QVariant();
    }

private:
    std::vector<Column> columns_;
    std::vector<Row> rows_;
};

}  // namespace jov::fw
