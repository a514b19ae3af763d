// The "Branch Definition" sheet of a decision-tree branch: the get/pay expressions collected on
// the branch, one per attribute (get/pay page), branch control or block of the parent's event
// at this point of the tree (control page), and a risk tolerance or utility function there
// (the branch utility page). The first page that stores takes the sheet's one undo level;
// Cancel rolls back to it.
#pragma once

#include <string>

#include "core/command_ids.h"
#include "nodedef/ui/objective_page.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QListView;
class QPushButton;
class QRadioButton;
class QStandardItemModel;

namespace jov {

namespace fw {
class ReportCtrl;
}
class CDrawDoc;
class CNodeInfoPropertySheet;
struct TreeNode;

// Requests of the sheet besides 6291 (the get/pay page alone) and 10063 (the utility page
// alone): a double-click or edit of a branch, and "&Control/Block..." of a tree node.
inline constexpr int kBranchRequestDefine = 6294;
inline constexpr int kBranchRequestControl = 10067;
inline constexpr char kSelectOutcome[] = "Please select an outcome/alternative.";
inline constexpr char kTwoActiveBranches[] =
    "Decision event should have at least two active branches.\nConsider using Branch Control.";

class CBranchGetpay : public fw::PropertyPage {
    Q_OBJECT
public:
    CBranchGetpay(CDrawDoc& model, TreeNode& node, CNodeInfoPropertySheet& sheet, bool& undo_taken,
                  ExpressionPickers pickers, QWidget* parent = nullptr);
    void OnOK() override;
    // "&v" (false) or "&f" (true): the chosen text at the end of the focused expression.
    void OnInsert(bool function);
    // "Go to &Attributes": asks "Apply changes?" and closes the sheet.
    void OnGoToAttributes();
    // "[...]": the get/pay cells of the block's rows (or of the focused row and those below it)
    // get the successive elements of the array the first of them names.
    void OnFill();

    fw::ReportCtrl* Grid() const { return grid_; }
    QStandardItemModel* Cells() const { return cells_; }
    QRadioButton* Pay() const { return pay_; }
    QRadioButton* Get() const { return get_; }
    QPushButton* FillButton() const { return fill_; }
    int AttributeCount() const { return attributes_; }

private:
    CDrawDoc& model_;
    TreeNode& node_;
    CNodeInfoPropertySheet& sheet_;
    bool& undo_taken_;
    ExpressionPickers pickers_;
    QStandardItemModel* cells_;
    fw::ReportCtrl* grid_;
    QRadioButton* get_;
    QRadioButton* pay_;
    QPushButton* fill_;
    int attributes_ = 1;
};

class CBranchSet : public fw::PropertyPage {
    Q_OBJECT
public:
    enum Mode { kNone = 0, kControl = 1, kBlock = 2 };
    CBranchSet(CDrawDoc& model, TreeNode& node, bool& undo_taken, QWidget* parent = nullptr);
    bool OnKillActive() override;

    void ShowMode(int mode);
    QRadioButton* ModeButton(int mode) const;
    QComboBox* States() const { return states_; }
    QListView* Blocked() const { return blocked_; }
    QStandardItemModel* BlockedModel() const { return blocked_model_; }
    QCheckBox* Sticky() const { return sticky_; }
    int CurrentMode() const { return mode_; }

private:
    void Changed() { changed_ = true; }

    CDrawDoc& model_;
    TreeNode& node_;
    bool& undo_taken_;
    QButtonGroup* modes_;
    QComboBox* states_;
    QStandardItemModel* blocked_model_;
    QListView* blocked_;
    QCheckBox* sticky_;
    std::vector<std::string> names_;
    int mode_ = -1;
    int default_state_ = -1;
    bool changed_ = false;
};

// Opens the sheet for the branch into `child` (command 6294 the get/pay page first, 10067 the
// control page, 6291 the get/pay page alone, 10063 the utility page alone). Returns the
// sheet's "Go to &Attributes" answer: 0 none, 1 stored, 2 discarded; the caller then opens
// the objectives page.
int open_branch_definition(CDrawDoc& model, TreeNode& child, int command, const ExpressionPickers& pickers,
                           QWidget* parent = nullptr);

// The sheet's caption: "Branch Definition<suffix>: <event>", with " [Instance k of n]" when
// several tree nodes stand for the event.
std::string branch_sheet_caption(const CDrawDoc& model, const TreeNode& child, const std::string& suffix);

}  // namespace jov
