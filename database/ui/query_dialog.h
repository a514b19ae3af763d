// The query settings dialog ("Data Extraction Options"): an earlier revision by date and time,
// a review index by period and tag, and how missing data is handled. The review choices come
// from the workspace's database settings; a review-index table without a revision date column
// rules out the earlier revision while a review index is chosen. With a target portfolio the
// dialog edits the portfolio's data-extraction settings, which every extraction reads.
#pragma once

#include <cstdint>
#include <string>

#include "database/odbc/odbc.h"
#include "framework/dialogs.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QRadioButton;
class QTimeEdit;

namespace jov {

struct DatabaseInfo;
class Portfolio;

inline constexpr char kQueryDialogHelp[] = "IDD_QUERY_DIALOG";
inline constexpr char kInvalidRevisionDate[] = "Please specify a valid revision date.";
inline constexpr char kSelectReviewPeriodAndTag[] = "Please select a Review Period and Review Tag.";

class CQueryDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `settings`: the workspace's database settings (read only; null: none).
    explicit CQueryDlg(const DatabaseInfo* settings, QWidget* parent = nullptr);

    // Set before the dialog is shown.
    std::int32_t missingDataChoice = 1;
    std::int32_t createPrograms = 0;
    std::int32_t enableCreatePrograms = 1;
    std::int32_t showCreatePrograms = 1;
    std::int32_t showMissingData = 1;
    std::int32_t earlierRevision = 0;
    std::int32_t selectReviewIndex = 0;
    std::int32_t reviewPeriodCode = -1;
    std::int32_t reviewTagCode = -1;
    odbc::Timestamp revisionDate;  // the current time
    std::int32_t allowReviewIndex = 1;
    std::int32_t reviewTableHasRevisionDate = 1;
    std::string caption, earlierRevisionText, reviewIndexText;
    // The portfolio whose data-extraction settings the dialog shows and, on OK, stores; null:
    // the members above are the settings.
    Portfolio* target = nullptr;

    // Fills the controls from the members (done when the dialog is shown; tests call it).
    void OnInitDialog();
    void accept() override;

    QCheckBox* CreateProgramsBox() const { return create_programs_; }
    QGroupBox* DataSetsGroup() const { return data_sets_; }
    QCheckBox* EarlierRevisionBox() const { return earlier_; }
    QDateEdit* DatePicker() const { return date_; }
    QTimeEdit* TimePicker() const { return time_; }
    QCheckBox* ReviewIndexBox() const { return review_; }
    QComboBox* PeriodList() const { return period_; }
    QComboBox* TagList() const { return tag_; }
    QGroupBox* MissingDataGroup() const { return missing_; }
    QRadioButton* MissingRadio(int i) const { return radios_[i]; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnEarlierRevision();
    void OnSelectReviewIndex();
    void ReadControls();
    void WriteControls();
    void EnableDate(bool on);
    void EnableReview(bool on);

    const DatabaseInfo* settings_;
    bool initialised_ = false;
    QCheckBox* create_programs_;
    QGroupBox* data_sets_;
    QCheckBox* earlier_;
    QLabel* date_label_;
    QDateEdit* date_;
    QLabel* time_label_;
    QTimeEdit* time_;
    QCheckBox* review_;
    QLabel* period_label_;
    QComboBox* period_;
    QLabel* tag_label_;
    QComboBox* tag_;
    QGroupBox* missing_;
    QRadioButton* radios_[3];
    QButtonGroup* radio_group_;
};

// The current local time as a timestamp.
odbc::Timestamp current_timestamp();

}  // namespace jov
