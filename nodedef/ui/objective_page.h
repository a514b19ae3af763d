// The objectives page of a model's "Objective & Utility" sheet: the model's attributes, its
// objective functions (each maximised or minimised, named when there are several), the units
// of output labels, a constraint rolled forward or back, and whether the policy tree gathers
// every attribute's expected value. The page edits copies and stores them on OK only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "lang/driver.h"

class QCheckBox;
class QLineEdit;
class QListView;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStandardItemModel;
class QStringListModel;
class QTreeView;

namespace jov {

class CDrawDoc;

inline constexpr char kNoObjectiveFunction[] =
    "You have not specified an objective function. Jov will use the sum of the attributes. Continue?";
inline constexpr char kFunctionForEach[] =
    "You have indicated that there are multiple objective functions. A function must be specified for each.";
inline constexpr char kSingleAttributeObjectives[] = "Multiple objective functions are not allowed with a single attribute.";
inline constexpr char kConstraintWithObjectives[] =
    "Constraint functions are not allowed with multiple objective functions.";
inline constexpr char kNamesUnique[] = "Names must be unique. Please re-enter.";

// What the page's "&v", "&f" and "&t" buttons open, installed by the application (the
// choosers live with it). `choose` picks one of the lines under the caption (empty: cancelled);
// `pick` offers variables or functions and, given a field, puts the choice at its caret; it
// returns the chosen text, empty when cancelled.
struct ExpressionPickers {
    std::function<std::string(const std::string& caption, const std::vector<std::string>& lines)> choose;
    std::function<std::string(QLineEdit* field, bool function)> pick;
};

class CObjective : public fw::PropertyPage {
    Q_OBJECT
public:
    CObjective(CDrawDoc& model, ExpressionPickers pickers, QWidget* parent = nullptr);

    bool OnKillActive() override;
    void OnOK() override;

    // The buttons' actions, as a click runs them.
    void OnAddAttribute();
    void OnInsertAttribute();
    void OnDeleteAttribute();
    void OnEditName();
    void OnInsertIntoObjective(int which);   // 0 "&t", 1 "&v", 2 "&f"
    void OnInsertIntoConstraint(int which);  // the same for the constraint

    QListView* Attributes() const { return attribute_view_; }
    QStringListModel* AttributeModel() const { return attributes_; }
    QTreeView* Objectives() const { return objective_view_; }
    QStandardItemModel* ObjectiveModel() const { return objectives_; }
    QSpinBox* ObjectiveCount() const { return count_; }
    QPushButton* EditNameButton() const { return edit_name_; }
    QRadioButton* Minimize() const { return minimize_; }
    QRadioButton* Maximize() const { return maximize_; }
    QRadioButton* RollBack() const { return roll_back_; }
    QRadioButton* RollForward() const { return roll_forward_; }
    QCheckBox* Gather() const { return gather_; }
    QLineEdit* Units() const { return units_; }
    QLineEdit* Constraint() const { return constraint_; }

private:
    void Changed();
    void SetObjectiveCount(int count);
    void OnObjectiveSelected();
    void OnSense(bool minimise);
    void OnConstraintDirection();
    void UpdateGather();
    void AddAttributeAt(int position, bool insert);
    void OnAttributeRenamed(int row, const std::string& old_name, const std::string& new_name);
    int SelectedAttribute() const;
    int SelectedObjective() const;
    std::vector<std::string> AttributeNames() const;
    std::string ChooseAttribute();

    CDrawDoc& model_;
    ExpressionPickers pickers_;
    QStringListModel* attributes_;
    QListView* attribute_view_;
    QStandardItemModel* objectives_;
    QTreeView* objective_view_;
    QSpinBox* count_;
    QPushButton* edit_name_;
    QRadioButton* maximize_;
    QRadioButton* minimize_;
    QRadioButton* roll_forward_;
    QRadioButton* roll_back_;
    QCheckBox* gather_;
    QLineEdit* units_;
    QLineEdit* constraint_;

    bool changed_ = false;
    bool initialising_ = true;
    bool rename_pending_ = false;
    bool deleted_ = false;
    bool inserted_ = false;
    int insert_answer_ = 2;
    std::uint32_t sense_mask_ = 0;
    std::vector<int> origins_;
};

}  // namespace jov
