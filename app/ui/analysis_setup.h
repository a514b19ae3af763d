// The set-up dialog of the tornado runs: the inputs of the compiled model (its chance events
// and its constant values) with their low, nominal and high settings. OK leaves the chosen
// inputs as the plain tornado request that runs/tornado_run.h takes.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/command_ids.h"
#include "core/command_ids.h"
#include "framework/dialogs.h"
#include "runs/sensitivity_run.h"
#include "runs/tornado_run.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QLineEdit;
class QTableWidget;

namespace jov {

struct CompiledModel;
class CJovDoc;

// Compiles the main model (choosing one when there is none) into the run context of
// `context_choice` (runs/prepare.h) for a set-up command, afresh when `recompile`; false when
// there is nothing to run or the preparation failed (and said so).
bool prepare_set_up_run(CJovDoc& workspace, int context_choice, bool recompile);

// Set-up modes: the option value chart, the value tornado, the base case, initial decision
// alternatives and probabilistic base case tornados.
inline constexpr int kSetupOptionValue = 0;
inline constexpr int kSetupBaseCaseTornado = 2;
inline constexpr int kSetupValueTornado = 8;
inline constexpr int kSetupInitialAlternatives = 0x20;
inline constexpr int kSetupProbabilisticTornado = 0x10000;

// The option value chart command's refusals.
inline constexpr char kOptionValueMixedDecisions[] =
    "Cannot run an Option Value Chart on a model with both minimize and maximize decisions.";
inline constexpr char kOptionValueAllControlled[] =
    "Cannot run an Option Value Chart on a model in which all decisions are controlled.";
inline constexpr char kNoOptionValueDecisions[] =
    "No decisions have been added to the decision tree for the Option Value chart.";
// The event tornados' refusal when no chance event can gamble.
inline constexpr char kAllDontGamble[] =
    "All chance events are set to \"don't gamble\" unable to run event tornado.";
// The question when a chance event's own gamble setting ("dont" or "always") works against the
// event tornado's mode.
std::string GambleSettingQuestion(bool dont);

// The set-up dialog's title before " - " and the model's title.
const char* TornadoSetupTitle(bool initial_alternatives, bool probabilistic);

// One input the dialog offers: a chance event by its state names, or a constant value.
struct TornadoCandidate {
    std::string name;
    Event* event = nullptr;                // a chance event
    std::vector<std::string> state_names;  // its states' texts ("1", "2" ... when unnamed)
    Symbol* symbol = nullptr;              // a constant value
    ValueCell* cell = nullptr;
    double value = 0.0;  // the value's number as compiled
};

// The chance events (in the model's event order) and then the constant single-cell values
// (in name order) of a compiled model.
std::vector<TornadoCandidate> TornadoCandidates(const CompiledModel& model);

class CCompileStructDlg : public QDialog {
    Q_OBJECT
public:
    // Columns of the input list.
    static constexpr int kColumnInput = 0;
    static constexpr int kColumnLow = 1;
    static constexpr int kColumnNominal = 2;
    static constexpr int kColumnHigh = 3;

    // The list holds one row per candidate, unticked; an event starts at its first, default
    // (or first) and last state, a value at its number in all three columns.
    CCompileStructDlg(int mode, const std::string& title, const CompiledModel& model,
                      QWidget* parent = nullptr);

    int Mode() const { return mode_; }
    QTableWidget* Inputs() const { return table_; }
    // After OK: the ticked rows in list order.
    const TornadoRequest& Request() const { return request_; }
    // Reads the list; a setting that is no state of its event or no number shows a warning
    // and keeps the dialog open, as does a list with no row ticked.
    // In the option value mode the list holds one row per decision with its default
    // alternative; OK makes each row's alternative its decision's default.
    void accept() override;

    // Value tornado: "&Initial Decision Alternatives" is 0 not shown, 1 shown, 2 shown disabled.
    void SetInitialDecisionChoice(int choice);
    QCheckBox* InitialAlternatives() const { return initial_; }
    // Option value mode: the evaluation method the run will use, shown above OK.
    void ShowEvaluationMethod(const std::string& text);
    QLabel* EvaluationMethod() const { return method_; }
    // Option value mode: "don't show dialog again", "Save above settings as Default
    // Alternatives" (model documents only) and, with several objective functions, the list of
    // them. `save_defaults` is called with each decision and its alternative on OK when ticked.
    QCheckBox* DontShowAgain() const { return dont_show_; }
    QCheckBox* SaveDefaults() const { return save_defaults_; }
    QComboBox* Objectives() const { return objectives_; }
    std::function<void(Event&, int)> save_defaults;
    // Option value mode, after OK: the objective function chosen (0 with one) and the box.
    int Objective() const { return objective_; }
    bool DontShow() const { return dont_show_value_; }
    // Option value mode: the number of decision rows (the command refuses a model with none).
    int DecisionRows() const { return static_cast<int>(decisions_.size()); }

private:
    void BuildOptionValueRows(const CompiledModel& model);
    bool AcceptOptionValue();
    int mode_;
    std::vector<TornadoCandidate> candidates_;
    std::vector<Event*> decisions_;
    QTableWidget* table_ = nullptr;
    QCheckBox* initial_ = nullptr;
    QLabel* method_ = nullptr;
    QCheckBox* dont_show_ = nullptr;
    QCheckBox* save_defaults_ = nullptr;
    QComboBox* objectives_ = nullptr;
    int objective_ = 0;
    bool dont_show_value_ = false;
    TornadoRequest request_;
};

// The set-up of a one-way (one value stepped over a range) or two-way (two values over a
// grid) rainbow. OK leaves the plain rainbow request that runs/sensitivity_run.h takes.
class CRBSensitivityAnalysisDlg : public QDialog {
    Q_OBJECT
public:
    CRBSensitivityAnalysisDlg(bool two_way, const std::string& title, const CompiledModel& model,
                              QWidget* parent = nullptr);
    // Per axis (0 the x axis, 1 the second value of a two-way rainbow): the value, the range
    // and the number of runs (2 or more).
    QComboBox* Value(int axis) const { return value_[axis]; }
    QLineEdit* From(int axis) const { return from_[axis]; }
    QLineEdit* To(int axis) const { return to_[axis]; }
    QLineEdit* Runs(int axis) const { return runs_[axis]; }
    const RainbowRequest& Request() const { return request_; }
    // A range that is no number, fewer than two runs, or one value on both axes show a
    // warning and keep the dialog open.
    void accept() override;

private:
    bool two_way_;
    std::vector<TornadoCandidate> values_;
    QComboBox* value_[2] = {};
    QLineEdit* from_[2] = {};
    QLineEdit* to_[2] = {};
    QLineEdit* runs_[2] = {};
    RainbowRequest request_;
};

}  // namespace jov
