// The sensitivity value dialog (one cell of a constant value, chosen by value and by a state of
// each of its indexing events) and the rainbow set-up dialog that uses it for each axis: the
// range of each value given as From and To with a number of steps or a step size, kept
// consistent while the user types.
#pragma once

#include <QDialog>
#include <string>

#include "framework/dialogs.h"
#include "runs/sensitivity_run.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace jov {

struct CompiledModel;
struct RunContext;
class CJovInputDoc;
class DesktopSession;

class CSensitivityValueDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CSensitivityValueDlg(RunContext& context, QWidget* parent = nullptr);

    std::string caption;  // the window title when not empty

    // Fills the values list; false when the model has no constant value (said so).
    bool InitDialog();
    int exec() override;

    // The results: the value, its chosen cell (none while the cell is not constant), its path
    // and the cell's index.
    Symbol* chosen_value = nullptr;
    ValueCell* chosen_cell = nullptr;
    std::string value_path;
    int cell_index = 0;
    int row_count = -1;

    QComboBox* Values() const { return values_; }
    QComboBox* StateList(int row) const { return lists_[row]; }
    QLabel* StateLabel(int row) const { return labels_[row]; }
    QGroupBox* ConditioningGroup() const { return group_; }
    QLabel* CurrentValue() const { return current_; }
    QPushButton* OkButton() const { return ok_; }

private:
    void FillRows();
    void BuildPath();
    void ShowCurrent();

    RunContext& context_;
    QComboBox* values_;
    QGroupBox* group_;
    QLabel* labels_[6] = {};
    QComboBox* lists_[6] = {};
    QLabel* current_;
    QPushButton* ok_;
    bool filling_ = false;
};

// The session's last rainbow request, offered again at the next opening: the chosen values by
// name and cell, so that a compile in between never leaves a stale record behind.
struct RainbowChoice {
    std::string value[2];
    int cell[2] = {-1, -1};
    double from[2] = {-1.0, -1.0};
    double to[2] = {-1.0, -1.0};
    double step[2] = {0.0, 0.0};
    int count[2] = {0, 0};
    std::string path[2];
};
RainbowChoice& last_rainbow_choice();

class CRBSensitivityAnalysisDlg : public fw::Dialog {
    Q_OBJECT
public:
    CRBSensitivityAnalysisDlg(DesktopSession& session, RunContext& context, CJovInputDoc& model_doc,
                              bool two_way, QWidget* parent = nullptr);

    // After OK: the rainbow to run (both axes, count[1] 1 for a one-way rainbow).
    const RainbowRequest& Request() const { return request_; }
    // 1 valid, 0 not valid (or the user declined), 2 the step size leaves the range. With
    // `asking` it may ask about a large number of runs and report a missing objective.
    int CheckFields(bool asking);
    void accept() override;
    // Opens the value dialog for an axis; on OK the axis takes its value.
    void OnSelect(int axis);
    void OnChangeMethod();

    QLineEdit* Name(int axis) const { return name_[axis]; }
    QPushButton* Select(int axis) const { return select_[axis]; }
    QLabel* Current(int axis) const { return current_[axis]; }
    QLineEdit* From(int axis) const { return from_[axis]; }
    QLineEdit* To(int axis) const { return to_[axis]; }
    QRadioButton* ByCount(int axis) const { return by_count_[axis]; }
    QRadioButton* ByStep(int axis) const { return by_step_[axis]; }
    QLineEdit* Steps(int axis) const { return steps_[axis]; }
    QLineEdit* StepSize(int axis) const { return step_[axis]; }
    QGroupBox* AxisGroup(int axis) const { return group_[axis]; }
    QComboBox* Objectives() const { return objectives_; }
    QLabel* EvaluationMethod() const { return method_; }
    QPushButton* OkButton() const { return ok_; }

private:
    DesktopSession& session_;
    void SyncSteps(int axis, bool from_step_size);
    void ShowMethod();
    int Axes() const { return two_way_ ? 2 : 1; }

    RunContext& context_;
    CJovInputDoc& model_doc_;
    bool two_way_;
    bool syncing_ = false;
    int objective_count_ = 1;
    Symbol* symbol_[2] = {};
    ValueCell* cell_[2] = {};
    std::string path_[2];
    int cell_index_[2] = {0, 0};
    QGroupBox* group_[2] = {};
    QLineEdit* name_[2] = {};
    QPushButton* select_[2] = {};
    QLabel* current_[2] = {};
    QLineEdit* from_[2] = {};
    QLineEdit* to_[2] = {};
    QRadioButton* by_count_[2] = {};
    QRadioButton* by_step_[2] = {};
    QLineEdit* steps_[2] = {};
    QLineEdit* step_[2] = {};
    QLabel* objective_label_ = nullptr;
    QComboBox* objectives_ = nullptr;
    QLabel* method_ = nullptr;
    QPushButton* change_ = nullptr;
    QPushButton* ok_ = nullptr;
    RainbowRequest request_;
};

}  // namespace jov
