/*
 * Decides the order of report rows and feeds it to Qt's proxy sorting. A new order or a header
 * click is stored in order_ and goes through Resort, which makes the base class sort; the base
 * class then calls lessThan for pairs of source rows, and lessThan asks compare_report_rows. That
 * function reads the cells back through the proxy's own ReportRecords methods, so the comparison
 * itself knows nothing of Qt models.
 */
#include "framework/report_row_order.h"

#include <cmath>
#include <utility>

namespace jov::fw {

namespace {

int sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

int compare_report_rows(const ReportRow& a, const ReportRow& b, const ReportRowOrder& order,
                        const ReportRecords& records) {
    if (a.record >= 0 && a.record == b.record) return 0;
    if (a.record < 0 && b.record < 0) {
        if (a.children.empty() || b.children.empty() || !a.children.front() || !b.children.front()) return 0;
        // Goes down until a record is reached, so a group of groups stands for its first record.
        return compare_report_rows(*a.children.front(), *b.children.front(), order, records);
    }
    if (a.record < 0 || b.record < 0) return 0;
    for (const ReportOrderColumn& g : order.grouping) {
        if (!g.group_sort) continue;
        // A column that either record lacks decides nothing; the next one is tried.
        if (!records.HasItem(a.record, g.column) || !records.HasItem(b.record, g.column)) continue;
        const int r = records.CompareGroupCaptions(a.record, b.record, g.column);
        // Negating sign(r) instead of r avoids overflow at the smallest int. In a descending
        // column r = 5 gives -1, so a goes first.
        if (r != 0) return g.descending ? -sign(r) : sign(r);
    }
    for (const ReportOrderColumn& s : order.sorting) {
        if (!records.HasItem(a.record, s.column) || !records.HasItem(b.record, s.column)) continue;
        const int r = records.CompareItems(a.record, b.record, s.column);
        if (r != 0) return s.descending ? -sign(r) : sign(r);
    }
    return a.record > b.record ? 1 : -1;
}

ReportRowProxy::ReportRowProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
}

void ReportRowProxy::SetHeaderRows(int count) {
    header_rows_ = count;
    Resort();
}

void ReportRowProxy::SetOrder(ReportRowOrder order) {
    order_ = std::move(order);
    Resort();
}

void ReportRowProxy::sort(int column, Qt::SortOrder direction) {
    order_.sorting.clear();
    if (column >= 0) order_.sorting.push_back({column, direction == Qt::DescendingOrder, true});
    Resort();
}

void ReportRowProxy::Resort() {
    // The comparison holds every column and direction; the base class only runs it, and sorts
    // again by itself when the first key column changes.
    if (order_.Empty()) {
        QSortFilterProxyModel::sort(-1);
        return;
    }
    const int first = order_.sorting.empty() ? order_.grouping.front().column : order_.sorting.front().column;
    // The base class does nothing when asked for the column and direction it already has, so
    // invalidate forces the new order. The direction stays ascending because a descending base
    // sort swaps the rows given to lessThan, which would send the headings to the bottom.
    if (sortColumn() != first || sortOrder() != Qt::AscendingOrder)
        QSortFilterProxyModel::sort(first, Qt::AscendingOrder);
    else
        invalidate();
}

bool ReportRowProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int a = left.row();
    const int b = right.row();
    // With 2 heading rows, row 1 against row 7 gives true and row 7 against row 1 gives false.
    if (a < header_rows_ || b < header_rows_) return a < b;
    const ReportRow ra{a, {}};
    const ReportRow rb{b, {}};
    return compare_report_rows(ra, rb, order_, *this) < 0;
}

bool ReportRowProxy::HasItem(int record, int column) const {
    const QAbstractItemModel* m = sourceModel();
    return m && record >= 0 && column >= 0 && record < m->rowCount() && column < m->columnCount();
}

int ReportRowProxy::CompareItems(int a, int b, int column) const {
    const QAbstractItemModel* m = sourceModel();
    const QModelIndex ia = m->index(a, column);
    const QModelIndex ib = m->index(b, column);
    const QVariant na = ia.data(kReportNumberRole);
    const QVariant nb = ib.data(kReportNumberRole);
    if (na.isValid() && nb.isValid()) {
        const double x = na.toDouble();
        const double y = nb.toDouble();
        const bool x_nan = std::isnan(x);
        const bool y_nan = std::isnan(y);
        // Plain < and > would call NaN equal to every number and make the order inconsistent.
        if (x_nan || y_nan) return x_nan == y_nan ? 0 : x_nan ? -1 : 1;
        return x > y ? 1 : x < y ? -1 : 0;
    }
    return sign(QString::compare(ia.data(Qt::DisplayRole).toString(), ib.data(Qt::DisplayRole).toString(),
                                 Qt::CaseInsensitive));
}

int ReportRowProxy::CompareGroupCaptions(int a, int b, int column) const {
    const QAbstractItemModel* m = sourceModel();
    return sign(QString::compare(m->index(a, column).data(Qt::DisplayRole).toString(),
                                 m->index(b, column).data(Qt::DisplayRole).toString(), Qt::CaseInsensitive));
}

}  // namespace jov::fw
