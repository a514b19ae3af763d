// "Format Policy Tree": what the policy tree shows (names, probabilities, values), how long its
// branches are drawn and how far apart, and its branch filter by a probability range and by a range of the shown
// rolled-back values. OK stores the choices in the policy tree document; a filter that would
// hide the whole tree is refused and the filter settings from before are kept.
#pragma once

#include "framework/dialogs.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

namespace jov {

class CPolicyTreeDoc;

inline constexpr char kPolicyFilterHelpTopic[] = "IDD_DECPOLICY_FILTER";
inline constexpr char kFilterHidesEverything[] = "No Policy Tree to display with filter. Filter cancelled.";

class CDecPolicyFilterDlg : public fw::Dialog {
    Q_OBJECT
public:
    CDecPolicyFilterDlg(CPolicyTreeDoc& doc, QWidget* parent = nullptr);

    void accept() override;

    QCheckBox* ProbabilityFilter() const { return by_probability_; }
    QCheckBox* ValueFilter() const { return by_value_; }
    QLineEdit* ProbabilityMin() const { return p_min_; }
    QLineEdit* ProbabilityMax() const { return p_max_; }
    QLineEdit* ValueMin() const { return v_min_; }
    QLineEdit* ValueMax() const { return v_max_; }
    QLineEdit* BranchLength() const { return length_; }
    QLineEdit* BranchOffset() const { return offset_; }
    // The spin arrows of the branch length and offset: up raises the value by 1%, down lowers
    // it, within (0%, 1000%].
    QToolButton* LengthUp() const { return length_up_; }
    QToolButton* LengthDown() const { return length_down_; }
    QToolButton* OffsetUp() const { return offset_up_; }
    QToolButton* OffsetDown() const { return offset_down_; }
    QPushButton* OkButton() const { return ok_; }
    // The show box of a display option's hide bit.
    QCheckBox* ShowBox(std::uint32_t hide_bit) const;
    // The objective functions and the attributes whose values are shown; each item selected
    // while its display flag is on.
    QListWidget* Objectives() const { return objectives_; }
    QListWidget* Attributes() const { return attributes_; }

private:
    void UpdateOkButton();
    // One step of a spin: `up` raises the value by 0.01 while it is below 10, else it is
    // lowered by 0.01 while it is above 0; the edit shows the new value.
    void Spin(QLineEdit* edit, double& value, bool up);
    void OnRangeChange(bool probability);
    // Enables the two lists by the show boxes they belong to.
    void OnShowValuesClicked();
    bool ObjectivesApply() const;
    bool AttributesApply() const;

    CPolicyTreeDoc& doc_;
    QCheckBox* by_probability_;
    QCheckBox* by_value_;
    QLineEdit* p_min_;
    QLineEdit* p_max_;
    QLineEdit* v_min_;
    QLineEdit* v_max_;
    QLineEdit* length_;
    QLineEdit* offset_;
    QToolButton* length_up_;
    QToolButton* length_down_;
    QToolButton* offset_up_;
    QToolButton* offset_down_;
    // The branch length and offset as the spins step them (fractions).
    double length_value_;
    double offset_value_;
    QPushButton* ok_;
    QLabel* objectives_label_;
    QListWidget* objectives_;
    QLabel* attributes_label_;
    QListWidget* attributes_;
    struct Show {
        std::uint32_t bit;
        QCheckBox* box;
    };
    std::vector<Show> shows_;
};

// A range or length text as a number; text that is not a number counts as 0.
double parse_filter_number(const QString& text);
// A branch length or offset text as its edit keeps it when it loses the focus: without '%' and
// blanks, "1" at 0 or below, "1000" above 1000, then "%".
QString clamp_percent_text(const QString& text);

}  // namespace jov
