// The Define Intervals command's list editor: the generic list dialog with one row per interval,
// its number, its From and, in the last row only, its To; Add appends a row, Delete Last removes
// the last one, and OK refuses cells that are not all digits. CFtIntervalEditor runs the command
// with it.
#pragma once

#include <string>
#include <vector>

#include "faulttree/series/intervals.h"

class QAbstractItemView;
class QWidget;

namespace jov {
class CReportCtrlDlg;
}

namespace jov::ft {

// Takes the text of a cell editor still open into the view's model.
void commit_open_edit(QAbstractItemView* view);

// Describes the interval table to the list dialog: "Interval" (numbered by the dialog), "From",
// and "To" editable in the last row only, with relative widths 1, 4, 4; whole numbers only.
void set_up_interval_dialog(CReportCtrlDlg& dialog, const std::vector<IntervalRow>& rows);
// The rows as the dialog left them after OK.
std::vector<IntervalRow> interval_dialog_rows(const CReportCtrlDlg& dialog);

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
