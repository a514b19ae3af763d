// The set-up dialogs of the minimal cut set and partial derivative commands: the top event, the
// period of a series top event, the bounds and the sort order, and for derivatives the event to
// derive for. Their defaults and results live in one program-wide record, so a second command
// starts where the first one left off.
#pragma once

#include <string>
#include <vector>

#include "app/ui/run/run_command_host.h"
#include "core/command_ids.h"
#include "faulttree/analysis/cut_set_command.h"
#include "framework/dialogs.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace jov {

struct RunContext;
struct Symbol;
namespace ft {
class CFaultTreeDoc;
}


inline constexpr char kNoTopEvent[] = "No binary event qualifies as a top event";
inline constexpr char kInvalidProbability[] = "Invalid probability";
inline constexpr char kInvalidCost[] = "Invalid cost";
inline constexpr char kNoBinaryEvents[] = "No binary events have been defined.";

// What the two dialogs remember between commands. Events are kept by name: the compiled model
// they were chosen from is gone by the next command.
struct CutSetDialogState {
    ft::CutSetRun run;
    std::string top;              // the top event last chosen; empty after a cancel
    std::string with_respect_to;  // derivatives: the one event, empty for all
    int derivative_sort = 0;      // 0 absolute value of the derivative, 1 maximum impact
};
CutSetDialogState& cut_set_dialog_state();

// One binary of the compiled model the dialogs list, with the text they show.
struct BinaryChoice {
    Symbol* symbol = nullptr;
    std::string text;  // the identifier, or "identifier (short name)"
};

// The binaries that may be a top event (neither basic nor made by the compiler), in name
// order, and the default among them: the highest level, then the highest order.
std::vector<BinaryChoice> top_event_choices(RunContext& context, ft::CFaultTreeDoc* labels, int& default_index);
// The basic binaries the top event depends on in `period` (kNoPeriod for a scalar top), in
// declaration order; none when its structure cannot be read.
std::vector<BinaryChoice> contributing_events(RunContext& context, Symbol* top, std::int32_t period,
                                              ft::CFaultTreeDoc* labels);
// Whether some binary of the compiled model has cost data.
bool model_has_cost_data(RunContext& context);

// The base of both dialogs: the top-event list and the period controls of a series top event.
class CTopEventDlg : public fw::Dialog {
    Q_OBJECT
public:
    // False when no binary qualifies as a top event (the warning has been shown); the command
    // then does not show the dialog.
    bool HasCandidates() const { return !choices_.empty(); }
    QComboBox* TopEvent() const { return top_; }
    QSpinBox* Period() const { return period_; }
    QLabel* PeriodLabel() const { return period_label_; }
    // The chosen top event, and its period (kNoPeriod for a scalar top event).
    Symbol* Top() const;
    std::int32_t ChosenPeriod() const;
    // Cancel forgets the top event, which tells the command to stop.
    void reject() override;

protected:
    CTopEventDlg(RunContext& context, ft::CFaultTreeDoc* labels, const char* title, const char* help,
                 const char* top_text, QWidget* parent);
    // Sets the period controls for the current top event.
    void UpdatePeriodControls();
    virtual void OnTopEventChanged() { UpdatePeriodControls(); }

    RunContext& context_;
    ft::CFaultTreeDoc* labels_;
    std::vector<BinaryChoice> choices_;
    QComboBox* top_ = nullptr;
    QLabel* period_label_ = nullptr;
    QSpinBox* period_ = nullptr;
};

class CCutSetGenDlg : public CTopEventDlg {
    Q_OBJECT
public:
    CCutSetGenDlg(RunContext& context, ft::CFaultTreeDoc* labels, QWidget* parent = nullptr);
    QCheckBox* MinProbability() const { return min_probability_; }
    QLineEdit* Probability() const { return probability_; }
    QCheckBox* MaxCost() const { return max_cost_; }
    QLineEdit* Cost() const { return cost_; }
    QButtonGroup* SortBy() const { return sort_; }
    // Checks the bounds ("Invalid probability", "Invalid cost" keep the dialog open) and
    // stores the choices in cut_set_dialog_state().
    void accept() override;

private:
    bool cost_data_ = false;
    QCheckBox* min_probability_ = nullptr;
    QLineEdit* probability_ = nullptr;
    QCheckBox* max_cost_ = nullptr;
    QLineEdit* cost_ = nullptr;
    QButtonGroup* sort_ = nullptr;
};

class CDerivativeGenDlg : public CTopEventDlg {
    Q_OBJECT
public:
    CDerivativeGenDlg(RunContext& context, ft::CFaultTreeDoc* labels, QWidget* parent = nullptr);
    // The events to derive for: an empty first entry (all of them), then the basic events that
    // contribute to the top event in the period shown.
    QComboBox* WithRespectTo() const { return with_respect_to_; }
    QButtonGroup* SortBy() const { return sort_; }
    // The chosen event, or null for all of them (after OK).
    Symbol* WithRespectToEvent() const { return chosen_; }
    void accept() override;

private:
    void OnTopEventChanged() override;
    void FillWithRespectTo();
    std::vector<BinaryChoice> contributing_;
    QComboBox* with_respect_to_ = nullptr;
    QButtonGroup* sort_ = nullptr;
    Symbol* chosen_ = nullptr;
};

// ---- The commands
// Minimal cut sets (kCommandMinimalCutSets) or partial derivatives of the main model, prepared
// in its first run context: the set-up dialog, then the generation under the cancel dialog.
// Leaves the session without a run, the project tree and the commands up to date.
void run_fault_tree_command(const RunCommandEnv& env, int id);
// The fault tree the fault-tree commands act on: the project tree's when it has the focus and
// its row is one, else the active window's document when it is one, else the project tree's;
// null when neither.
ft::CFaultTreeDoc* active_fault_tree(RunCommandHost& host);
// Program from Fault Tree: the fault tree's program text as a new program of the workspace,
// with the tree's run options, opened in its window.
void program_from_fault_tree(const RunCommandEnv& env);
bool program_from_fault_tree_enabled(RunCommandHost& host);
// Define Intervals: the interval editor on the fault tree, then every series node adapted.
void define_intervals(const RunCommandEnv& env);
bool define_intervals_enabled(RunCommandHost& host);
// Edit: the node definition sheet on the fault tree's current node.
void edit_fault_tree_node(const RunCommandEnv& env);
bool edit_fault_tree_node_enabled(RunCommandHost& host);

}  // namespace jov
