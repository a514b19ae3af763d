// The dialogs of the grid view: the sort dialog (up to three keys), the filter dialog (up to
// five conditions or a custom expression), and the small dialogs that ask for a column width
// and for the number of frozen columns. GUI thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "grids/filter_conditions.h"
#include "results/grid_doc_options.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;

namespace jov {

class CGridDoc;
class DesktopSession;

// "Sort": three lists of the sheet's columns ("(none)" first, then the first heading row's
// text of each column) with a direction each. The keys start from the sheet's stored ones.
class CSortDlg : public fw::Dialog {
    Q_OBJECT
public:
    CSortDlg(const CGridDoc& doc, int sheet, QWidget* parent = nullptr);
    // After OK: the chosen keys packed to the front, (document column, 1 descending / 0
    // ascending); and whether the sheet was sorted when the dialog opened.
    std::vector<std::pair<int, int>> Keys() const;
    bool WasSorted() const { return was_sorted_; }
    QComboBox* List(int i) const { return lists_[static_cast<std::size_t>(i)]; }
    QRadioButton* Descending(int i) const { return descending_[static_cast<std::size_t>(i)]; }

private:
    void OnListChanged(int i);
    std::array<QComboBox*, 3> lists_{};
    std::array<QRadioButton*, 3> ascending_{};
    std::array<QRadioButton*, 3> descending_{};
    bool was_sorted_ = false;
};

// "Filter": builds the sheet's filter text from up to five conditions, or takes a custom one.
class CFilterDlg : public fw::Dialog {
    Q_OBJECT
public:
    // A custom filter is checked by compiling it as `session`'s run.
    CFilterDlg(const CGridDoc& doc, int sheet, const std::string& filter_text,
               DesktopSession& session, QWidget* parent = nullptr);
    // After OK: the new filter text.
    const std::string& FilterText() const { return filter_text_; }

    QComboBox* ColumnList(int k) const { return conditions_[static_cast<std::size_t>(k)].column; }
    QListWidget* StateList(int k) const { return conditions_[static_cast<std::size_t>(k)].states; }
    QLineEdit* Minimum(int k) const { return conditions_[static_cast<std::size_t>(k)].minimum; }
    QLineEdit* Maximum(int k) const { return conditions_[static_cast<std::size_t>(k)].maximum; }
    QCheckBox* Inclusive(int k) const { return conditions_[static_cast<std::size_t>(k)].inclusive; }
    QCheckBox* CustomCheck() const { return custom_check_; }
    QLineEdit* CustomEdit() const { return custom_edit_; }
    QRadioButton* AnyRadio() const { return any_; }
    const FilterForm& Form() const { return form_; }

    void accept() override;

private:
    struct ConditionControls {
        QGroupBox* group = nullptr;
        QComboBox* column = nullptr;
        QListWidget* states = nullptr;
        QLabel* min_label = nullptr;
        QLabel* max_label = nullptr;
        QLineEdit* minimum = nullptr;
        QLineEdit* maximum = nullptr;
        QCheckBox* inclusive = nullptr;
    };
    void ReadControls();
    void LayOut(int k);
    void LayOutAll();
    void OnColumnChanged(int k);
    void OnCustomClicked();
    bool Check(bool silent);

    const CGridDoc& doc_;
    DesktopSession& session_;
    int sheet_;
    std::vector<bool> events_;             // per document column
    std::vector<std::string> names_;       // per document column: "%s (Col_%d)"
    std::array<ConditionControls, kFilterConditions> conditions_;
    std::array<int, kFilterConditions> remembered_{};
    QCheckBox* custom_check_ = nullptr;
    QGroupBox* custom_group_ = nullptr;
    QLineEdit* custom_edit_ = nullptr;
    QRadioButton* all_ = nullptr;
    QRadioButton* any_ = nullptr;
    FilterForm form_;
    std::string filter_text_;
};

// "Data Report Options": the check boxes of a data report's flags, the row layout (one row per
// project, or several with data in rows, in columns or as description/data pairs, optionally
// without all-zero rows) and the first year of year columns. Flags 1, 2 and 11, the further int
// and the text have no control and keep their values.
class CDataReportOptionsDlg : public fw::Dialog {
    Q_OBJECT
public:
    CDataReportOptionsDlg(const GridDocOptions& options, QWidget* parent = nullptr);
    // After OK: the options with the controls' values.
    const GridDocOptions& Options() const { return options_; }

    // The check box of flag n (3 ... 10, 12 ... 14).
    QCheckBox* FlagCheck(int n) const { return checks_[static_cast<std::size_t>(n - 1)]; }
    QCheckBox* MultipleRows() const { return multiple_rows_; }
    QRadioButton* DataInRows() const { return in_rows_; }
    QRadioButton* DataInColumns() const { return in_columns_; }
    QRadioButton* Pairs() const { return pairs_; }
    QCheckBox* NonZeroOnly() const { return non_zero_; }
    QSpinBox* FirstYear() const { return first_year_; }
    QLabel* FirstYearLabel() const { return first_year_label_; }

    void accept() override;

private:
    void Enable();

    GridDocOptions options_;
    std::array<QCheckBox*, kGridFlagCount> checks_{};
    QCheckBox* multiple_rows_ = nullptr;
    QRadioButton* in_rows_ = nullptr;
    QRadioButton* in_columns_ = nullptr;
    QRadioButton* pairs_ = nullptr;
    QCheckBox* non_zero_ = nullptr;
    QLabel* first_year_label_ = nullptr;
    QSpinBox* first_year_ = nullptr;
};

}  // namespace jov
