// "Manage Links": every external link of one model on one page. The model's workbook and
// database sources on two tabs with the nodes using each (relocate, rename, remove, show the
// nodes), the model's data-definitions and calculation programs, and moving a workbook's
// calculation links onto a calculation program converted from it and back. Every change is
// made on the model at once; the sheet's opener restores the model's undo level on Cancel.
#pragma once

#include <string>

#include "framework/dialogs.h"
#include "links/ui/link_dialogs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace jov {

class CDrawDoc;
struct LinkSource;

inline constexpr char kModelLinksHelp[] = "IDC_DB_LIST";
inline constexpr char kNoProgram[] = "(none)";

// The "Calc/Init Nodes" text of a source: "%d/%d of %d".
std::string source_node_counts_text(const CDrawDoc& model, const LinkSource& source);
// The "Override" text of a source: which links of the model it is the one chosen for when
// the model has several sources of its kind.
std::string source_override_text(const LinkSource& source);
// A typed database label "model, project" made a record name's two IDs: blanks removed, ",,"
// made ",", "N/A" the not-applicable number, other characters than digits, ',' and '-'
// dropped. False when no ',' remains or either side is empty.
bool parse_database_label(const std::string& typed, std::string& model_id, std::string& project_id);

class CModelLinks : public fw::PropertyPage {
    Q_OBJECT
public:
    CModelLinks(CDrawDoc& model, LinkDialogHost& host, QWidget* parent = nullptr);

    CDrawDoc* model;
    int selection = -1;
    int databaseTab = 0;
    int sheetSourceCount = 0;
    int databaseSourceCount = 0;
    ConvertedPrograms createdCalcProgram;
    ConvertedPrograms createdDefsProgram;
    ConvertedPrograms updatedCalcProgram;
    // Set by Show Nodes when the user went to a node: the sheet ends with OK.
    bool goneToNode = false;

    void Refresh(bool refill_combos);
    void FillLists();
    void UpdateControls();
    void OnTabChanged(int tab);
    void OnBrowse();
    void OnRemove();
    void OnShowNodes(bool calculation_program);
    void OnProgramChanged(bool calculation);
    void OnUpdateProgram(bool calculation);
    void OnConvert();
    void OnRevert();
    void OnNewSpreadsheet();
    // "&Init override" / "&Calc override" ticked or cleared: the selected source becomes (or
    // stops being) the one of its kind taken for that use when the model has several.
    void OnOverride(bool calculation, bool on);
    // Ends editing the selected row's label with `text` (the list's own edit ends here too).
    void EndLabelEdit(const std::string& text);
    // The label text an edit of the selected row starts with.
    std::string BeginLabelEdit();

    QTreeWidget* SheetList() const { return sheet_list_; }
    QTreeWidget* DatabaseList() const { return database_list_; }
    QTreeWidget* CurrentList() const;
    QTabBar* Tabs() const { return tabs_; }
    QComboBox* DefsCombo() const { return defs_combo_; }
    QComboBox* CalcCombo() const { return calc_combo_; }
    QPushButton* Button(int id) const;
    LinkSource* SelectedSource() const;
    void SelectRow(int index);
    QCheckBox* InitOverrideBox() const { return init_override_; }
    QCheckBox* CalcOverrideBox() const { return calc_override_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddSourceRow(QTreeWidget* list, LinkSource* source, const char* type);
    std::string ProgramRecord(bool calculation) const;

    LinkDialogHost& host_;
    bool editing_ = false;
    std::string saved_label_;
    QTabBar* tabs_;
    QTreeWidget* sheet_list_;
    QTreeWidget* database_list_;
    QComboBox* defs_combo_;
    QComboBox* calc_combo_;
    QCheckBox* init_override_;
    QCheckBox* calc_override_;
    QPushButton* revert_;
    QPushButton* convert_;
    QPushButton* update_defs_;
    QPushButton* update_calc_;
    QPushButton* remove_;
    QPushButton* browse_;
    QPushButton* show_nodes_;
    QPushButton* show_calc_nodes_;
    QPushButton* new_sheet_;
};

// The "Manage Links - title" sheet with the page, as the model view opens it: the undo level
// "Manage Links" is taken first and restored on Cancel (closing the programs the page made).
// True when it closed with OK.
bool manage_model_links(CDrawDoc& model, LinkDialogHost& host, QWidget* parent);

}  // namespace jov
