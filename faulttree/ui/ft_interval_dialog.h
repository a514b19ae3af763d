// The Define Intervals command's list editor: one row per interval with its number, its From
// and, in the last row only, its To; Add appends a row, Delete Last removes the last one, and
// OK refuses cells that are not all digits. CFtIntervalEditor runs the command with it.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "faulttree/series/intervals.h"
#include "framework/dialogs.h"

class QAbstractItemView;
class QPushButton;
class QTableView;

namespace jov::ft {

// Takes the text of a cell editor still open into the view's model.
void commit_open_edit(QAbstractItemView* view);

// The rows of the editor as a table: Interval (numbered from 0), From, To.
class IntervalRowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit IntervalRowModel(std::vector<IntervalRow> rows, QObject* parent = nullptr);
    const std::vector<IntervalRow>& Rows() const { return rows_; }
    void AddRow();
    void DeleteLast();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<IntervalRow> rows_;
};

class CFtIntervalDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CFtIntervalDlg(std::vector<IntervalRow> rows, QWidget* parent = nullptr);
    const std::vector<IntervalRow>& Rows() const { return model_->Rows(); }
    IntervalRowModel* Model() const { return model_; }
    QTableView* Table() const { return table_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* DeleteLastButton() const { return delete_last_; }

public Q_SLOTS:
    void accept() override;

private:
    IntervalRowModel* model_;
    QTableView* table_;
    QPushButton* add_;
    QPushButton* delete_last_;
};

// The interval editor of the desktop program: the dialog above and the questions as boxes.
class CFtIntervalEditor : public IntervalEditor {
public:
    explicit CFtIntervalEditor(QWidget* parent) : parent_(parent) {}
    bool Edit(std::vector<IntervalRow>& rows) override;
    bool AskYesNo(const std::string& question) override;

private:
    QWidget* parent_;
};

}  // namespace jov::ft
