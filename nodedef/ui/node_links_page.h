// The "Links" page of the node definition sheet: where one node gets its data from, in two
// independent choices. Its calculation link (recalculated throughout a run) is local, a value
// of the model's calculation program, or a cell or range of a workbook; its initialization link
// (read once at the start of each run) is none, a workbook or a database record. A linked node
// is a driver (its value is sent out) or a metric (its value is computed outside); a value node
// whose link names "XLMACRO." runs that macro instead.
#pragma once

#include <string>

#include "nodedef/ui/node_sheet.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace jov {

class LinkDialogHost;

inline constexpr char kNodeLinksHelp[] = "IDD_NODE_LINKS";

// CalcLinkKind
inline constexpr int kCalcLinkNone = 0;
inline constexpr int kCalcLinkProgram = 1;
inline constexpr int kCalcLinkExcel = 2;
inline constexpr int kCalcLinkLotus = 3;
// InitLinkKind
inline constexpr int kInitLinkNone = 0;
inline constexpr int kInitLinkExcel = 1;
inline constexpr int kInitLinkDatabase = 2;

// The text of the link-type line for a calculation kind.
std::string node_link_type_text(int calc_kind, bool metric, bool macro);
// The workbook and range of the spreadsheet's link data on the clipboard ("soffice" or "EXCEL",
// the document, the range; NUL-separated): false when there is none. Raises "Invalid Excel
// link" for another application's data or data without a range.
bool read_clipboard_spreadsheet_link(const std::string& data, std::string& workbook, std::string& range);

class CNodeLinks : public CNodePage {
    Q_OBJECT
public:
    CNodeLinks(CNodeInfoPropertySheet* sheet, CDrawDoc* doc, ModelNode* node, NodeSheetHost& sheet_host);

    int calcKind = -1;
    std::string cellText;
    std::string workbookText;
    std::string initInfoText;
    std::string linkTypeText;
    std::string cellLabel;
    std::string initHelpText;
    int sameAsCalc = 0;
    std::string initWorkbookText;
    std::string modelIdText, projectIdText;
    std::string dataSourceText;
    int applied = 0;
    int relinkAnswer = 0;
    int embedded = 0;

    void OnSetActive() override;
    bool OnKillActive() override;
    void OnOK() override;
    void OnCancel() override;
    void UpdateControls();

    void OnCalcNone();
    void OnCalcProgram();
    void OnCalcExcel();
    void OnBrowse();
    void OnPasteLink();
    void OnGoToRange();
    void OnRangeNames();
    void OnInitNone();
    void OnInitExcel();
    void OnInitDatabase();
    void OnInitBrowse();
    void OnSameAsCalc();
    void OnGoToManageLinks();

    QRadioButton* CalcButton(int kind) const;
    QRadioButton* InitButton(int kind) const;
    QLineEdit* CellEdit() const { return cell_; }
    QLineEdit* WorkbookEdit() const { return workbook_; }
    QLineEdit* InitWorkbookEdit() const { return init_workbook_; }
    QLineEdit* ModelIdEdit() const { return model_id_; }
    QLineEdit* ProjectIdEdit() const { return project_id_; }
    // Which of several rows of a database link's table a run takes.
    QLabel* RowChoiceLabel() const { return row_choice_; }
    QCheckBox* SameAsCalcBox() const { return same_; }
    QLabel* LinkTypeLabel() const { return link_type_; }
    QLabel* InitInfoLabel() const { return init_info_; }
    QPushButton* PasteLinkButton() const { return paste_; }
    QPushButton* RangeNamesButton() const { return range_names_; }
    QPushButton* GoToRangeButton() const { return go_to_; }

private:
    void ReadControls();
    void WriteControls();
    bool Metric() const;
    void SetMetric(bool metric);
    std::string CurrentSpreadsheetName() const;

    NodeSheetHost& sheet_host_;
    LinkDialogHost* host_;
    bool writing_ = false;
    // The page has been shown: only then does the sheet's OK apply it.
    bool shown_ = false;
    QButtonGroup* calc_group_;
    QButtonGroup* init_group_;
    QLineEdit* cell_;
    QLabel* cell_label_;
    QLineEdit* workbook_;
    QPushButton* browse_;
    QPushButton* paste_;
    QPushButton* range_names_;
    QPushButton* go_to_;
    QPushButton* pick_;
    QLabel* link_type_;
    QLabel* init_info_;
    QLabel* init_help_;
    QCheckBox* same_;
    QLabel* init_workbook_label_;
    QLineEdit* init_workbook_;
    QPushButton* init_browse_;
    QLabel* model_id_label_;
    QLineEdit* model_id_;
    QLabel* project_id_label_;
    QLineEdit* project_id_;
    QLabel* row_choice_;
    QPushButton* manage_;
};

}  // namespace jov
