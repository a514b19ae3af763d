// The generic list dialog (`CReportCtrlDlg`): a small table of texts that its caller describes
// column by column (heading, relative width, how the cells are edited, allowed values, the
// texts of each row), shown in the report grid for editing, with rows added by "&Add" and
// removed by "&Delete" or "&Delete Last". After OK the caller reads each column's texts back
// and `modified`, which says whether OK changed them. A table has 1 to 25 columns.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "framework/dialogs.h"

class QPushButton;

namespace jov::fw {
class CellTableModel;
class ReportCtrl;
}  // namespace jov::fw

namespace jov {

// How the cells of a column are edited.
enum ListColumnKind {
    LIST_COLUMN_READ_ONLY = 0,
    LIST_COLUMN_EDITABLE = 1,
    // Editable in the last row only: a new row takes over the cell, and the cell of the old last
    // row is cleared and frozen.
    LIST_COLUMN_LAST_ROW_ONLY = 2,
};

// What the delete button removes, if it is shown at all.
enum ListDeleteMode {
    LIST_DELETE_NONE = 0,
    LIST_DELETE_FOCUSED = 1,
    LIST_DELETE_LAST = 2,  // the button reads "&Delete Last"
};

inline constexpr int kListMaxColumns = 25;

// The widths of the columns for a grid whose client area is `client_width` wide: with T the
// client width less 20 and S the sum of the weights, column i is T * weight / S wide (T divided
// by the number of columns when S is 0), never less than T / 10 nor less than 0.
std::vector<int> list_column_widths(int client_width, const std::vector<int>& weights);

class CReportCtrlDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CReportCtrlDlg(QWidget* parent = nullptr);
    ~CReportCtrlDlg() override;

    // Set by the caller before DoModal.
    std::string caption;    // the dialog's title
    std::string helpTopic;  // the help topic F1 opens
    int canAdd = 0;         // "&Add" is shown
    int deleteMode = LIST_DELETE_NONE;
    int rowNumbers = 0;    // column 0 shows each row's position (from 0) instead of data
    int integersOnly = 0;  // cells of columns without allowed values hold digits only
    // Set by OK when it changed the data.
    int modified = 0;

    // Describes the next column: its heading, relative width, kind, the texts of its rows and its
    // allowed values (not empty: the cells are drop-downs of these values). The number of rows is
    // the number of texts of column 0. False, and nothing described, once the table has
    // kListMaxColumns columns.
    bool AddColumn(std::string heading, int weight, ListColumnKind kind, std::vector<std::string> data,
                   std::vector<std::string> choices = {});
    int ColumnCount() const { return columnCount; }
    // The texts of a column: the caller's before DoModal, the edited ones after OK.
    const std::vector<std::string>& ColumnData(int column) const;

    // IDOK or IDCANCEL. A table without columns is refused: IDCANCEL, nothing shown.
    int DoModal();

    // Sets up the grid and the buttons from the description; DoModal calls it before showing.
    bool OnInitDialog();
    void OnAdd();
    void OnDelete();
    // Checks the cells, writes the data back and closes with OK; a cell that is not all digits
    // in an integer table keeps the dialog open.
    void OnOK();
    void accept() override { OnOK(); }

    fw::ReportCtrl* Report() const { return report; }
    fw::CellTableModel* Records() const { return records_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* DeleteButton() const { return delete_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Fills the grid from the data (emptied first), or appends one new row.
    void AddRows(bool from_data);
    // The first column whose kind is not read-only (0 when every column is).
    int FirstEditableColumn() const;
    // Focuses a shown row on its first editable column and gives the grid the keyboard focus.
    void FocusRow(int shown_row);
    // The shown row of a record, and the record of a shown row.
    int ShownRow(int record) const;
    int RecordOf(int shown_row) const;
    void ApplyColumnWidths();

    fw::ReportCtrl* report = nullptr;
    fw::CellTableModel* records_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;

    std::array<std::vector<std::string>, kListMaxColumns> columnChoices;
    std::array<std::vector<std::string>, kListMaxColumns> columnData;
    std::array<std::string, kListMaxColumns> columnCaptions;
    std::array<int, kListMaxColumns> columnWeights{};
    std::array<int, kListMaxColumns> columnKinds{};
    int columnCount = 0;
};

}  // namespace jov
