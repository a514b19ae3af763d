// The reduction of risk profiles to a discrete chance event that keeps their moments: the
// set-up dialog over a risk profile chart (which profile, the event's name and number of
// states, the outputs) and the report of one reduction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/run/run_command_host.h"
#include "core/command_ids.h"
#include "framework/dialogs.h"
#include "runs/reduction.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace jov {

class CDistribDoc;
class CDrawDoc;
struct ModelNode;

inline constexpr char kReductionNameRequired[] = "Chance event name required.";
inline constexpr char kReductionNameTooLong[] = "Chance event name too long.";
inline constexpr char kReductionComplete[] =
    "Reduction complete. Chance event written to log and/or copied to clipboard.";

// Adds the reduced event to the model as a chance node named `name`, to the right of the
// drawing: the states are the model's default chance states when there are as many, else s1 to
// sn; the values are the points and the probabilities all but the last, which stays blank.
ModelNode* insert_reduction_node(CDrawDoc& model, const std::string& name, const ReducedProfile& reduced);

// The profiles of a chart the dialog offers: its slots that hold a profile and are not hidden.
std::vector<int> counted_profile_slots(const CDistribDoc& chart);

class CReductionDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CReductionDlg(const CDistribDoc& chart, QWidget* parent = nullptr);
    // False for a chart without a visible profile: the command shows no dialog.
    bool HasProfiles() const { return !slots_.empty(); }

    QComboBox* Profiles() const { return profiles_; }
    QLineEdit* Name() const { return name_; }
    QLineEdit* States() const { return states_; }
    QCheckBox* Log() const { return log_; }
    QCheckBox* RawIntervals() const { return raw_; }
    QCheckBox* Clipboard() const { return clipboard_; }
    QComboBox* Models() const { return models_; }
    QPushButton* OkButton() const { return ok_; }

    // After OK: the slot to reduce (-1 for all of them), the name and the number of states.
    int Slot() const { return chosen_slot_; }
    const std::string& EventName() const { return event_name_; }
    int StateCount() const { return state_count_; }
    // After OK: the model that receives each reduced event as a chance node, or none.
    CDrawDoc* Model() const { return chosen_model_; }
    // Checks the name, the number of states and that some output is chosen.
    void accept() override;

private:
    // The checks of OK; `quiet` leaves out the messages (OK is only enabled or disabled).
    bool Validate(bool quiet);
    void OnOutputsChanged();
    // The slot of the entry chosen, -1 for "(All)".
    int SlotOfEntry() const;

    std::vector<int> slots_;
    bool all_entry_ = false;
    QComboBox* profiles_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* states_ = nullptr;
    QCheckBox* log_ = nullptr;
    QCheckBox* raw_ = nullptr;
    QCheckBox* clipboard_ = nullptr;
    QComboBox* models_ = nullptr;
    std::vector<CDrawDoc*> model_docs_;  // behind the entries after "(none)"
    CDrawDoc* chosen_model_ = nullptr;
    QPushButton* ok_ = nullptr;
    int chosen_slot_ = -1;
    std::string event_name_;
    int state_count_ = 3;
};

// ---- The command
// The risk profile chart of the active window, or null.
CDistribDoc* active_risk_profile_chart(RunCommandHost& host);
// Reduce Distribution on the active risk profile chart (not a percentile chart).
void run_reduce_distribution_command(const RunCommandEnv& env);
// The set-up dialog for `chart`, then each reduction written to the session log, the clipboard
// and a model as chosen; true when done. The default run context is the session's run
// meanwhile.
bool reduce_distribution(const RunCommandEnv& env, CDistribDoc& chart);

}  // namespace jov
