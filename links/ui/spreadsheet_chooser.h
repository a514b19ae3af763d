// The spreadsheet chooser: which workbook to take values from. The user types a file name,
// browses for one or picks one of the model's workbook sources; unless the dialog only picks a
// file, its OK opens the range-names dialog on the workbook, which makes the linked value
// nodes, and the chooser ends with that dialog's result.
#pragma once

#include <string>
#include <vector>

#include "framework/dialogs.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace jov {

class CDrawDoc;

inline constexpr char kSpreadsheetNameHelp[] = "IDD_SPREADSHEET_NAME";

// The workbook sources the chooser offers, sorted by display name: those with calculation links
// or without initialization links first, then those with initialization links only. preset is
// the name the file name starts as (by link kind: 0 the calculation list first).
struct SpreadsheetSourceChoice {
    std::vector<std::string> calc;
    std::vector<std::string> init;
    std::string preset;
    int count = 0;
};
SpreadsheetSourceChoice spreadsheet_source_choice(CDrawDoc& model, int link_kind);

class CSpreadsheetNameDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CSpreadsheetNameDlg(QWidget* parent = nullptr);

    std::string fileName;
    int selectOnly = 0;
    int linkKind = 0;
    int createModel = 0;
    int hideSources = 0;
    CDrawDoc* model = nullptr;

    bool OnInitDialog();
    void accept() override;
    void UpdateOK();
    void OnBrowse();
    void OnSourceChosen();
    // The range-names dialog's result (after accept without selectOnly).
    int RangeNamesResult() const { return range_names_result_; }

    QLineEdit* FileEdit() const { return edit_; }
    QComboBox* SourcesBox() const { return sources_; }
    QPushButton* BrowseButton() const { return browse_; }
    QPushButton* OkButton() const { return ok_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ReadControls();
    void WriteControls();

    bool initialised_ = false;
    int range_names_result_ = 0;
    QLineEdit* edit_;
    QComboBox* sources_;
    QPushButton* browse_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

}  // namespace jov
