// "Add Values from Jov Program": the values the model's calculation program declares, in a
// sorted list; the chosen ones become value nodes of the model's diagram, driver nodes or, with
// the check box, metric nodes computed by the program. Also the open dialog for a spreadsheet
// file of a link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/program_values.h"
#include "framework/dialogs.h"

class QCheckBox;
class QListView;
class QStandardItemModel;

namespace jov {

class CDrawDoc;
class CJovDoc;

inline constexpr char kAddFromProgramHelp[] = "IDD_ADD_FROM_PROGRAM";
// The filter of the spreadsheet file dialog.
inline constexpr char kSpreadsheetFilter[] = "Excel Files (*.xl*)";

class CAddFromProgramDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CAddFromProgramDlg(QWidget* parent = nullptr);

    CDrawDoc* model = nullptr;
    std::int32_t addAsMetric = 0;
    // Parallel to the list's rows, in its sorted order.
    std::vector<std::int32_t> valueKinds, dataChecks, valueRows, valueCols, valueFlags;
    std::vector<std::string> valueTexts;

    // Gathers the values of the model's calculation program; false when the dialog must end
    // with Cancel (no program, or it could not be read).
    bool OnInitDialog();
    void accept() override;

    // The list of values: a view over Values().
    QListView* List() const { return list_; }
    QStandardItemModel& Values() const { return *values_; }
    QCheckBox* MetricBox() const { return metric_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool initialised_ = false;
    QStandardItemModel* values_;
    QListView* list_;
    QCheckBox* metric_;
};

// The open-file dialog for a spreadsheet file, starting at `path`: 1 with the chosen file's full
// path in `path`, 0 when cancelled (path unchanged). With `spreadsheet` clear any file is offered.
int browse_for_spreadsheet(std::string& path, int spreadsheet, QWidget* parent = nullptr);

}  // namespace jov
