// The two filters of a filtered policy summary: "Filter by Objective Function" asks for a range
// of the objective function (either bound may be left blank), "Filter by Decision Alternative" /
// "Filter by Chance Outcome" for one state of one decision or chance event of the summary.
#pragma once

#include <optional>
#include <vector>

#include "framework/dialogs.h"
#include "runs/policy_summary.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace jov {


inline constexpr char kOutputScalingNote[] =
    "Output scaling is on. Be sure to enter scaled values for the minimum and maximum.";
inline constexpr char kPolicySummaryBaseline[] =
    "The baseline for comparison is the set of endpoints that are included in the optimal decision policy.";

class CPolSumObjFnFilterDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `range`: the full range of the model's risk profiles, shown as a guide (none: no chart of
    // them is open). Values are shown and typed scaled when the output scaling is on; the
    // dialog's results are unscaled.
    explicit CPolSumObjFnFilterDlg(std::optional<ObjectiveRange> range, QWidget* parent = nullptr);
    void accept() override;

    std::optional<double> Minimum() const { return minimum_; }
    std::optional<double> Maximum() const { return maximum_; }
    QLineEdit* MinEdit() const { return min_; }
    QLineEdit* MaxEdit() const { return max_; }
    QLabel* FullMinimum() const { return full_min_; }
    QLabel* FullMaximum() const { return full_max_; }
    QLabel* ScalingNote() const { return scaling_note_; }

private:
    QLineEdit* min_;
    QLineEdit* max_;
    QLabel* full_min_;
    QLabel* full_max_;
    QLabel* scaling_note_;
    double scale_ = 1.0;
    std::optional<double> minimum_;
    std::optional<double> maximum_;
};

class CPolSumBranchFilterDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `decisions`: offer the summary's decisions (else its chance events).
    CPolSumBranchFilterDlg(const PolicySummary& summary, bool decisions, QWidget* parent = nullptr);
    void accept() override;

    QComboBox* EventCombo() const { return events_; }
    QComboBox* StateCombo() const { return states_; }
    QPushButton* OkButton() const { return ok_; }
    // The chosen event's index in the summary and the chosen state.
    int Event() const { return event_; }
    int State() const { return state_; }

private:
    void FillStates();
    void UpdateOkButton();

    const PolicySummary& summary_;
    std::vector<int> offered_;  // the summary's event index of each combo entry
    QComboBox* events_;
    QComboBox* states_;
    QPushButton* ok_;
    int event_ = -1;
    int state_ = -1;
};

}  // namespace jov
