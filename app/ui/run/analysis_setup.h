// The set-up dialog of the tornado, option value and subtree risk profile runs: a grid with one
// row per chance event, decision, event or value the run varies or fixes, and its settings.
// The dialog runs nothing: OK checks the rows and leaves what the run reads (the tornado
// request, the decisions' default alternatives, the events' fixed states); the caller runs.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/run/run_command_host.h"
#include "app/ui/shell/command_ids.h"
#include "core/command_ids.h"
#include "framework/cell_table.h"
#include "framework/dialogs.h"
#include "runs/sensitivity_run.h"
#include "runs/tornado_run.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QLineEdit;
class QGroupBox;
class QPushButton;
class QTableView;

namespace jov {

struct CompiledModel;
struct RunContext;
class CBarGraphDoc;
class DesktopSession;
class CJovDoc;
class CJovInputDoc;

// Compiles the session's document to run (it becomes the main model; one is chosen when there
// is none) into the run context of `context_choice` (runs/prepare.h) for a set-up command,
// afresh when `recompile`; the session's run is then that context. False when there is no
// workspace, nothing to run or the preparation failed (and said so). `replay` as in
// prepare_analysis_run: kReplayOffer asks whether to run from the model's recorded endpoints.
bool prepare_set_up_run(const RunCommandEnv& env, int context_choice, bool recompile, int replay = 0);

// ---- The commands. Each leaves the session without a run, and the project tree, the
// commands (and after a tornado the run selectors) up to date.
// The tornado commands (value, base case, probabilistic, initial alternatives and the event
// tornados): the main model is prepared in its second run context, the set-up dialog shown and
// the tornado run into a new chart. A model without chance events gets the value tornado; one
// whose chance branches are all controlled is asked about first.
void run_tornado_command(const RunCommandEnv& env, int id);
// Modify (or, with `refresh`, re-run unless new chance events need a look) a tornado chart
// through the set-up dialog, then run it again into the same chart; null when cancelled or
// failed.
CBarGraphDoc* modify_tornado(const RunCommandEnv& env, CBarGraphDoc& chart, bool refresh);
// The tornado chart Modify and Refresh work on: the active window's, else the one of the
// project tree's row; never an event tornado. Null when there is none.
CBarGraphDoc* selected_tornado_chart(RunCommandHost& host);
// Modify or Refresh (`id`) on the selected tornado chart; enabled with one and a main model.
void run_modify_tornado_command(const RunCommandEnv& env, int id);
bool modify_tornado_enabled(const RunCommandEnv& env);
// The option value chart: refuses a model with both kinds of decision or none free; the set-up
// shows the decisions' default alternatives unless the run options say not to and every
// decision has one, and the chart is run into a new document.
void run_option_value_command(const RunCommandEnv& env);
// One-way (kCommandOneWayRainbow) or two-way rainbow: the set-up, then the rainbow into a new
// document; the ribbon's rainbow button then shows the kind run.
void run_rainbow_command(const RunCommandEnv& env, int id);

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
// Modify or Refresh of a tornado by initial decision alternatives whose model lost its
// initial decision.
inline constexpr char kTornadoInitialDecisionGone[] = "Unable to update tornado. Initial decision no longer exists.";
// The event tornados' refusal when no chance event can gamble.
inline constexpr char kAllDontGamble[] =
    "All chance events are set to \"don't gamble\" unable to run event tornado.";
// The question when a chance event's own gamble setting ("dont" or "always") works against the
// event tornado's mode.
std::string GambleSettingQuestion(bool dont);

// The set-up dialog's title before " - " and the model's title.
const char* TornadoSetupTitle(bool initial_alternatives, bool probabilistic);

class CCompileStructDlg : public fw::Dialog {
    Q_OBJECT
public:
    // Columns of the grid: the row's name, then its low, nominal (or current) and high
    // settings; the option value and subtree modes have the name and one setting.
    static constexpr int kColumnInput = 0;
    static constexpr int kColumnLow = 1;
    static constexpr int kColumnNominal = 2;
    static constexpr int kColumnHigh = 3;

    // The dialog sets up a run of `context`'s compiled model in the session (whose settings its
    // Settings sheet shows); the caller fills the set-up fields below before exec().
    CCompileStructDlg(DesktopSession& session, RunContext& context, QWidget* parent = nullptr);

    // ---- set-up fields
    CBarGraphDoc* tornado_doc = nullptr;  // the tornado chart modified; null for a new run
    CJovInputDoc* model_doc = nullptr;
    std::uint32_t tornado_kind = 0;  // kSetup... bits; 0 option value or subtree
    std::string caption;
    bool fixed_rows = false;  // rows from the model alone: no value picker
    bool option_value_mode = false;
    bool conditional_mode = false;
    int initial_decision_choice = 0;  // "&Initial Decision Alternatives": 0 removed, 1 on, 2 disabled
    bool show_evaluation_method = false;
    bool accept_at_once = false;

    // ---- results, read after OK
    std::string evaluation_method_text;
    bool dont_show_again = false;
    bool save_default_alternatives = false;
    bool initial_decision_alternatives = false;
    // Tornado modes: the rows as the run takes them (rows whose box is cleared left out).
    const TornadoRequest& Request() const { return request_; }
    // The objective function chosen (0 with one).
    int Objective() const { return objective_; }
    // Subtree mode: the distribution entry's collect mode (0 one objective, 1 with all
    // attributes, 2 all attributes, 3 all objectives, 4 all objectives and attributes,
    // 5 one attribute) and the entry chosen.
    int CollectMode() const { return collect_mode_; }

    // ---- row tables, one entry per grid row
    std::vector<void*> row_items;  // the row's Event, or the value row's Symbol
    std::vector<bool> row_is_value;
    std::vector<int> row_cells;  // a value row's cell; -1 for other rows
    int row_count = 0;
    int column_count = 0;
    // The value picker's choice.
    std::string value_path;
    int value_cell = 0;
    int conditioning_count = -1;

    // Builds the grid, the lists and the layout. kShow: the dialog is to be shown; kCancel:
    // it closed at once (and said why); kAccept: it pressed OK itself.
    enum class Start { kShow, kCancel, kAccept };
    Start InitDialog();
    int exec() override;
    // OK: validates, then writes what the grid says (see Validate).
    void accept() override;
    // True when OK may proceed; otherwise a message was shown (none for an empty grid or a
    // Cancel to the Low, Nominal, High question).
    bool Validate();

    fw::CellTableModel* Rows() const { return rows_; }
    QTableView* Grid() const { return grid_; }
    int FocusedRow() const;
    void FocusRow(int row);
    QComboBox* Values() const { return values_; }
    QComboBox* Conditioning(int i) const { return event_lists_[i]; }
    QLabel* ConditioningLabel(int i) const { return event_labels_[i]; }
    QGroupBox* ConditioningGroup() const { return conditioning_group_; }
    QLabel* CurrentValue() const { return current_value_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* ReplaceButton() const { return replace_; }
    QGroupBox* ValueGroup() const { return value_group_; }
    QGroupBox* BarsGroup() const { return bars_group_; }
    QCheckBox* InitialAlternatives() const { return initial_; }
    QCheckBox* SaveDefaults() const { return save_defaults_; }
    QCheckBox* DontShowAgain() const { return dont_show_; }
    QLabel* DontShowHint() const { return dont_show_hint_; }
    QComboBox* Objectives() const { return objectives_; }
    QLabel* ObjectiveLabel() const { return objective_label_; }
    QGroupBox* MethodGroup() const { return method_group_; }
    QLabel* EvaluationMethod() const { return method_; }
    QPushButton* ChangeButton() const { return change_; }

    void OnValueChanged();
    void OnConditioningChanged();
    void OnAdd();
    void OnRemove();
    void OnReplace();
    void OnChangeMethod();

protected:
    void OnCommandHelp() override;

private:
    DesktopSession& session_;
    bool TornadoMode() const { return !option_value_mode && !conditional_mode; }
    bool ChanceTornado() const { return (tornado_kind & kChanceTornadoKinds) != 0; }
    void BuildColumns();
    void AddStateRow(Event* event, bool chance, const std::string& low, const std::string& nominal,
                     const std::string& high);
    bool AddStoredRows();
    bool AddChanceRows();
    void AddConstantValueRows();
    bool FillValuesList();
    void FillObjectives();
    void FillConditioningLists();
    void BuildValuePath();
    void ShowCurrentValue();
    std::string FormatCurrentValue(Symbol* value, int cell) const;
    void PutValueRow(Symbol* value, bool append, bool move_focus);
    void UpdateRowButtons();
    void LayOut();
    Symbol* SelectedValue() const;
    int StateIndex(int row, int column) const;
    void WriteTornado();
    void WriteOptionValue();
    void WriteSubtree();

    static constexpr std::uint32_t kChanceTornadoKinds = 0x10022;
    RunContext& context_;
    CompiledModel& model_;
    fw::CellTableModel* rows_ = nullptr;
    QTableView* grid_ = nullptr;
    QGroupBox* bars_group_ = nullptr;
    QGroupBox* value_group_ = nullptr;
    QComboBox* values_ = nullptr;
    QGroupBox* conditioning_group_ = nullptr;
    QLabel* event_labels_[6] = {};
    QComboBox* event_lists_[6] = {};
    QLabel* current_value_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* replace_ = nullptr;
    QCheckBox* initial_ = nullptr;
    QCheckBox* save_defaults_ = nullptr;
    QCheckBox* dont_show_ = nullptr;
    QLabel* dont_show_hint_ = nullptr;
    QLabel* objective_label_ = nullptr;
    QComboBox* objectives_ = nullptr;
    QGroupBox* method_group_ = nullptr;
    QLabel* method_ = nullptr;
    QPushButton* change_ = nullptr;
    bool constant_rows_made_ = false;
    bool filling_ = false;
    int objective_count_ = 1;
    int objective_ = 0;
    int collect_mode_ = 0;
    TornadoRequest request_;
};

}  // namespace jov
