/*
 * Fills the generic list dialog from interval rows, runs it modally and reads the rows back,
 * leaving the caller's rows untouched unless the user presses OK. A separate helper serves item
 * views whose cell editor may still hold text that the model has not received.
 */
#include "faulttree/ui/ft_interval_dialog.h"

#include <QAbstractItemView>

#include "core/errors.h"
#include "links/ui/list_dialog.h"

namespace jov::ft {

namespace {

// These values index ColumnData, so they must follow the order of the AddColumn calls in
// set_up_interval_dialog.
enum Column { kIntervalColumn, kFromColumn, kToColumn };

}  // namespace

void commit_open_edit(QAbstractItemView* view) {
    const QModelIndex current = view->currentIndex();
    if (view->indexWidget(current) == nullptr) return;
    // Leaving the cell closes its editor and stores what it holds.
    view->setCurrentIndex(QModelIndex());
    view->setCurrentIndex(current);
}

void set_up_interval_dialog(CReportCtrlDlg& dialog, const std::vector<IntervalRow>& rows) {
    dialog.caption = "Define Intervals";
    dialog.helpTopic = "ft_time_ser_def";
    // The number cells are empty strings; only their count matters here, because
    // interval_dialog_rows takes its row count from this column.
    std::vector<std::string> numbers(rows.size()), from, to;
    for (const IntervalRow& row : rows) {
        from.push_back(row.from);
        to.push_back(row.to);
    }
    dialog.AddColumn("Interval", 1, LIST_COLUMN_READ_ONLY, std::move(numbers));
    dialog.AddColumn("From", 4, LIST_COLUMN_EDITABLE, std::move(from));
    dialog.AddColumn("To", 4, LIST_COLUMN_LAST_ROW_ONLY, std::move(to));
    dialog.rowNumbers = 1;
    dialog.canAdd = 1;
    dialog.deleteMode = LIST_DELETE_LAST;
    dialog.integersOnly = 1;
}

std::vector<IntervalRow> interval_dialog_rows(const CReportCtrlDlg& dialog) {
    const std::vector<std::string>& from = dialog.ColumnData(kFromColumn);
    const std::vector<std::string>& to = dialog.ColumnData(kToColumn);
    std::vector<IntervalRow> rows(dialog.ColumnData(kIntervalColumn).size());
    // A From or To column shorter than the number column leaves the remaining fields empty instead
    // of being read past its end.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < from.size()) rows[i].from = from[i];
        if (i < to.size()) rows[i].to = to[i];
    }
    return rows;
}

bool CFtIntervalEditor::Edit(std::vector<IntervalRow>& rows) {
    CReportCtrlDlg dialog(parent_);
    set_up_interval_dialog(dialog, rows);
    if (dialog.DoModal() != IDOK) return false;
    rows = interval_dialog_rows(dialog);
    return true;
}

bool CFtIntervalEditor::AskYesNo(const std::string& question) { return ask_yes_no(question); }

}  // namespace jov::ft
