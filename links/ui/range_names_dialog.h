// The range-names dialog: the defined names of one workbook, read from the spreadsheet program,
// with each range's location, type and size. In select mode the user picks one range for a
// node's link; in the two create modes every chosen range becomes a linked value node of the
// model (and, creating a model, the model is named after the workbook and its diagram
// arranged). The list's filters and the node data made from a range are plain functions below,
// tested without a screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "links/linked_values.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace jov {

class CDrawDoc;
struct ModelNode;

// CellNamesMode
inline constexpr int RANGE_NAMES_SELECT = 0;
inline constexpr int RANGE_NAMES_CREATE_VALUES = 1;
inline constexpr int RANGE_NAMES_CREATE_MODEL = 2;
// CellNamesLinkKind (2 at construction: the user chooses)
inline constexpr int kCellNamesCalcLinks = 0;
inline constexpr int kCellNamesInitLinks = 1;
inline constexpr int kCellNamesChooseLink = 2;
// NodeRole
inline constexpr int kNodeRoleDriver = 0;
inline constexpr int kNodeRoleMetric = 1;
inline constexpr int kNodeRoleOther = 2;

inline constexpr char kRangeNamesHelp[] = "IDD_CELL_NAMES";
inline constexpr char kSingleCellRequired[] =
    "This range contains more than one cell and a single cell range is required.";
// clang-format off
inline constexpr char kMetricValueRangeQuestion[] = "This named range points to a cell containing a value, but a metric node is normally linked to a cell containing a formula. Are you sure you want this range?";
inline constexpr char kDriverFormulaRangeQuestion[] = "The node you are editing is a driver node and this named range contains formulas. Jov will overwrite the formula(s) when you run an analysis. Are you sure you want this range?";
// clang-format on

// What the list shows.
struct RangeNameFilter {
    int required_count = -1;
    bool formulas_only = false;
    bool show_formulas = false;
    bool show_linked = false;
};
// Whether an entry passes the filters (before the already-linked test): the count a single
// cell when one is required, no print area, the formula filter.
bool range_name_passes(const RangeNameEntry& entry, const RangeNameFilter& filter);
// The position a row with `key` takes among rows with `keys`: before the first whose key is
// not less, case ignored.
std::size_t range_name_insert_position(const std::vector<std::string>& keys, const std::string& key);

// The check boxes' choices kept while the program runs.
struct RememberedRangeNameChoices {
    int show_formulas = 0, show_linked = 0, sort_by_location = 0, prefix = 0, string_nodes = 0, program_drivers = 0;
};
extern RememberedRangeNameChoices remembered_range_name_choices;

class CCellNamesDlg : public fw::Dialog {
    Q_OBJECT
public:
    // link_kind 2: the user chooses with the link-kind check box.
    CCellNamesDlg(const std::string& workbook, int required_count, int node_role, int mode, int link_kind,
                  QWidget* parent = nullptr);

    int showFormulas = 0;
    int showLinked = 0;
    int sortByLocation = 0;
    int prefixSheet = 0;
    int programDriverNodes = 0;
    int stringNodes = 0;
    int returnNodeName = 0;
    CDrawDoc* model = nullptr;
    ModelNode* node = nullptr;
    int formulasOnly = 0;
    int requiredCount = -1;
    int nodeRole = kNodeRoleOther;
    int mode = RANGE_NAMES_SELECT;
    int linkKind = kCellNamesCalcLinks;
    int chooseLinkKind = 0;
    std::string workbook;
    std::string selectedName;
    std::string selectedLocation;
    int selectedIndex = -1;
    std::vector<std::string> rangeNames;

    // Reads the names and fills the list; false when the dialog must end at once (the workbook
    // was not found). Run when the dialog is first shown.
    bool OnInitDialog();
    void accept() override;
    void FillList();
    void SelectByName(const std::string& name);
    void FindSelected();
    void UpdateButtons();
    void OnLinkKindChanged();
    void OnFilterChanged();
    void SelectAll();
    void GoToRange();
    bool ValidateSelection();
    void CreateLinkedValueNodes();
    // The path the names are read from: the workbook resolved against the workspace folder.
    std::string ResolvedWorkbook() const;
    // The nodes the last CreateLinkedValueNodes made.
    const std::vector<ModelNode*>& CreatedNodes() const { return created_; }

    QTreeWidget* List() const { return current_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* SelectAllButton() const { return select_all_; }
    QPushButton* GoToRangeButton() const { return go_to_; }
    QCheckBox* ShowFormulasBox() const { return formulas_box_; }
    QCheckBox* ShowLinkedBox() const { return linked_box_; }
    QCheckBox* SortBox() const { return sort_box_; }
    QCheckBox* LinkKindBox() const { return link_kind_box_; }
    QCheckBox* PrefixBox() const { return prefix_box_; }
    QCheckBox* DriverBox() const { return driver_box_; }
    QCheckBox* StringBox() const { return string_box_; }
    QLabel* ModeMessage() const { return message_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ReadControls();
    void WriteControls();
    void AddRow(const RangeNameEntry& entry);
    bool IsRangeLinked(const RangeNameEntry& entry) const;
    std::string InitialName() const;
    // Creating a model: the model takes the workbook's name and its diagram is tidied.
    void NameModelAfterWorkbook();

    int constructed_link_kind_;
    bool initialised_ = false;
    std::vector<ModelNode*> created_;
    QTreeWidget* list_multi_;
    QTreeWidget* list_single_;
    QTreeWidget* current_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* select_all_;
    QPushButton* go_to_;
    QCheckBox* sort_box_;
    QCheckBox* linked_box_;
    QCheckBox* formulas_box_;
    QCheckBox* link_kind_box_;
    QCheckBox* prefix_box_;
    QCheckBox* driver_box_;
    QCheckBox* string_box_;
    QLabel* message_;
};

}  // namespace jov
