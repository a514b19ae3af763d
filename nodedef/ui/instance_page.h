// The Instance page of the node definition sheet, opened on a tree instance of the node: how
// its label shows, how its branches are grouped into subtrees (symmetric, asymmetric, or mixed
// groups chosen in the grouping dialog), the gamble handling of a chance instance and the
// objective of a decision instance. The instance is written when the page is left.
#pragma once

#include "framework/dialogs.h"
#include "nodedef/instance_grouping.h"
#include "nodedef/ui/node_sheet.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableView;

namespace jov {

namespace fw {
class CellTableModel;
}

// Chooses a mixed grouping of a node's states: states move into numbered groups and back.
class CNodeGroupingDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `decision`: the states are a decision's alternatives (the list's label says so).
    CNodeGroupingDlg(const std::vector<std::string>& state_names, StateGrouping grouping, bool decision = false,
                     QWidget* parent = nullptr);

    const StateGrouping& Grouping() const { return grouping_; }
    QLabel* StatesLabel() const { return states_label_; }
    QTableView* StatesList() const { return states_view_; }
    QTableView* GroupsList() const { return groups_view_; }
    QPushButton* GroupButton() const { return group_; }
    QPushButton* UngroupButton() const { return ungroup_; }
    QPushButton* ResetButton() const { return reset_; }
    QPushButton* OkButton() const { return ok_; }

    void OnGroup();
    void OnUngroup();
    void OnReset();

private:
    void Fill();
    std::vector<int> SelectedStates(QTableView* view, fw::CellTableModel* model) const;

    std::vector<std::string> names_;
    StateGrouping grouping_;
    QLabel* states_label_;
    fw::CellTableModel* states_;
    fw::CellTableModel* groups_;
    QTableView* states_view_;
    QTableView* groups_view_;
    QPushButton* group_;
    QPushButton* ungroup_;
    QPushButton* reset_;
    QPushButton* ok_;
    std::vector<int> state_rows_;  // state of each row of the states list
    std::vector<int> group_rows_;  // state of each row of the groups list
};

class CNodeInstance : public CNodePage {
    Q_OBJECT
public:
    CNodeInstance(CNodeInfoPropertySheet* sheet, CDrawDoc* doc, ModelNode* node, TreeNode* instance);

    void OnSetActive() override;
    bool OnKillActive() override;

    TreeNode* m_pTreeNode;

    QCheckBox* ShowNameBox() const { return show_name_; }
    QCheckBox* UnderlineBox() const { return underline_; }
    QCheckBox* BorderBox() const { return border_; }
    QCheckBox* ShowStatesBox() const { return show_states_; }
    QCheckBox* ShowConstantBox() const { return show_constant_; }
    QRadioButton* GroupingButton(int kind) const { return grouping_buttons_[kind]; }
    QPushButton* EditButton() const { return edit_; }
    QCheckBox* DontGambleBox() const { return dont_gamble_; }
    QCheckBox* AlwaysGambleBox() const { return always_gamble_; }
    QRadioButton* ObjectiveButton(int kind) const { return objective_buttons_[kind]; }
    QComboBox* ObjectiveList() const { return objective_list_; }
    QLabel* GroupingHeading() const { return grouping_heading_; }
    const StateGrouping& Grouping() const { return grouping_; }

    // Runs the grouping dialog on the page's grouping; false when it was cancelled.
    bool EditGrouping();

private:
    void Initialize();
    void UpdateTitle();

    bool initialized_ = false;
    bool grouping_changed_ = false;
    bool was_mixed_ = false;
    bool in_mixed_ = false;
    int objective_count_ = -1;
    StateGrouping grouping_;

    QCheckBox* show_name_;
    QCheckBox* underline_;
    QCheckBox* border_;
    QCheckBox* show_states_;
    QCheckBox* show_constant_;
    QLabel* grouping_heading_;
    QButtonGroup* grouping_group_;
    QRadioButton* grouping_buttons_[3];
    QPushButton* edit_;
    QLabel* gamble_heading_;
    QCheckBox* dont_gamble_;
    QCheckBox* always_gamble_;
    QLabel* objective_heading_;
    QButtonGroup* objective_group_;
    QRadioButton* objective_buttons_[3];
    QLabel* objective_label_;
    QComboBox* objective_list_;
};

}  // namespace jov
