// The order of a report grid's rows: the program's own row comparison (`compare_report_rows`)
// over records, group rows, grouping columns and sort columns, and the proxy model through which
// a report grid shows a table model's rows in that order. Heading rows stay on top in their
// own order; equal rows keep the order of their records, so a sort is stable. GUI thread only.
#pragma once

#include <QSortFilterProxyModel>
#include <vector>

namespace jov::fw {

// A row of the grid: a record's row (its place in the grid's record list) or, with record -1,
// a group row over the rows of its group.
struct ReportRow {
    int record = -1;
    std::vector<const ReportRow*> children;
};

// A column of the grouping order or of the sort order.
struct ReportOrderColumn {
    int column = -1;
    bool descending = false;
    // Grouping columns only: whether the groups are sorted by this column.
    bool group_sort = true;
};

struct ReportRowOrder {
    std::vector<ReportOrderColumn> grouping;
    std::vector<ReportOrderColumn> sorting;
    bool Empty() const { return grouping.empty() && sorting.empty(); }
};

// What the comparison asks of the records: whether a record has an item in a column, and the
// comparison of two records' items, or of their group captions, in a column (negative, zero or
// positive).
class ReportRecords {
public:
    virtual ~ReportRecords() = default;
    virtual bool HasItem(int record, int column) const = 0;
    virtual int CompareItems(int a, int b, int column) const = 0;
    virtual int CompareGroupCaptions(int a, int b, int column) const = 0;
};

// Negative when row a goes before row b, positive when after, 0 when both show one record (or a
// row without a record is met). Group rows compare like their first rows; records equal on
// every grouping and sort column go in the order of the record list.
int compare_report_rows(const ReportRow& a, const ReportRow& b, const ReportRowOrder& order,
                        const ReportRecords& records);

// The role under which a table model gives a cell's number. A cell with a number compares with
// another number cell by value (a value that is not a number before every number); any other
// pair of cells compares by the texts they show, without regard to case.
inline constexpr int kReportNumberRole = Qt::UserRole + 0x7E1;

// A table model's rows in the order of `compare_report_rows`: each source row is a record at
// its own place; rows below the heading count are heading rows and keep their place on top.
// `sort` (a click on a column header) makes the column the only sort column; -1 brings the
// rows back to the source order.
class ReportRowProxy : public QSortFilterProxyModel, private ReportRecords {
    Q_OBJECT
public:
    explicit ReportRowProxy(QObject* parent = nullptr);

    void SetHeaderRows(int count);
    void SetOrder(ReportRowOrder order);
    const ReportRowOrder& Order() const { return order_; }
    void sort(int column, Qt::SortOrder direction = Qt::AscendingOrder) override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    bool HasItem(int record, int column) const override;
    int CompareItems(int a, int b, int column) const override;
    int CompareGroupCaptions(int a, int b, int column) const override;
    void Resort();

    int header_rows_ = 0;
    ReportRowOrder order_;
};

}  // namespace jov::fw
