// "Format Policy Tree": what the policy tree shows (names, probabilities, values), how long its
// branches are drawn, and its branch filter by a probability range and by a range of the shown
// rolled-back values. OK stores the choices in the policy tree document; a filter that would
// hide the whole tree is refused and the filter settings from before are kept.
#pragma once

#include "framework/dialogs.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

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
    QPushButton* OkButton() const { return ok_; }
    // The show box of a display option's hide bit.
    QCheckBox* ShowBox(std::uint32_t hide_bit) const;
    // The objective functions and the attributes whose values are shown; each item selected
    // while its display flag is on.
    QListWidget* Objectives() const { return objectives_; }
    QListWidget* Attributes() const { return attributes_; }

private:
    void UpdateOkButton();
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

}  // namespace jov
