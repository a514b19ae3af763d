// An editable grid of text cells shown through Qt's model/view. Each cell says whether it can
// be edited, whether its text is restricted to a list of entries (edited through a drop-down),
// its alignment and whether it is shaded as read-only; a row may carry a check box in its first
// column. Every change goes through the model's own operations, which tell the views of exactly
// the rows or cells touched, so that a view keeps its focus, selection and scroll position.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QStyledItemDelegate>
#include <vector>

namespace jov::fw {

// The role under which a cell hands its drop-down entries (a QStringList) to the delegate.
inline constexpr int kCellChoicesRole = Qt::UserRole + 40;

struct TableCell {
    QString text;
    bool editable = false;
    // Not empty: the cell's text is one of these (or empty), picked from a drop-down.
    QStringList choices;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool shaded = false;  // drawn on the window's alternate-base colour, as read-only
    QColor foreground;    // invalid: the view's own text colour
};

struct TableRow {
    std::vector<TableCell> cells;
    bool checkable = false;  // a check box in column 0
    bool checked = true;
};

class CellTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CellTableModel(QStringList headers, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Edits of editable cells (a restricted cell takes only one of its entries or an empty
    // text) and check states of checkable rows; anything else is refused.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // New headers start the table over without rows.
    void SetHeaders(QStringList headers);
    int Count() const { return static_cast<int>(rows_.size()); }
    const TableRow& At(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    // The text of a cell; empty outside the table.
    QString Text(int row, int column) const;
    // Sets a cell's text whatever its kind (the program's own writes).
    void SetText(int row, int column, const QString& text);
    bool Checked(int row) const;
    void SetChecked(int row, bool checked);

    void Insert(int at, TableRow row);
    void Append(TableRow row) { Insert(Count(), std::move(row)); }
    void Remove(int at);
    void Set(int at, TableRow row);
    void Clear();

private:
    const TableCell* CellAt(const QModelIndex& index) const;
    QStringList headers_;
    std::vector<TableRow> rows_;
};

// Edits a restricted cell through a drop-down of its entries and any other cell as a line.
class CellChoiceDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
};

}  // namespace jov::fw
