/*
 * Edits the options for extracting data: an earlier revision, a review index and the treatment of
 * missing data. The fields are the working state, loaded at the first show from the target when
 * one is set and otherwise taken as the caller left them. Click handlers read the controls and
 * switch the dependent ones on or off. Accepting checks the input, updates the fields and passes
 * them to the target if there is one, so a caller without a target reads the fields afterwards.
 */
#include "database/ui/query_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "core/errors.h"
#include "database/extraction_settings.h"
#include "portfolio/portfolio.h"
#include "workspace/database_settings.h"

namespace jov {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The radios in order give the missing-data modes 1, 2 and 0.
constexpr std::int32_t kModeOfChoice[3] = {1, 2, 0};

// Finds the radio position for a mode: mode 1 gives 0, mode 2 gives 1 and mode 0 gives 2. An
// unknown mode falls back to position 1, the radio that does not allow inconsistencies.
std::int32_t choice_of_mode(std::int32_t mode) {
    for (std::int32_t i = 0; i < 3; ++i)
        if (kModeOfChoice[i] == mode) return i;
    return 1;
}

QDate date_of(const odbc::Timestamp& t) { return QDate(t.year, t.month, t.day); }
QTime time_of(const odbc::Timestamp& t) { return QTime(t.hour, t.minute, t.second); }

// Fills a drop-down list with labels whose codes are the entries' item values; selects the last
// entry whose code equals `code`.
void fill_codes(QComboBox* box, const std::vector<std::string>& labels, const std::vector<std::string>& codes,
                std::int32_t code) {
    box->clear();
    // Stays -1 when no code matches, which shows an empty choice that accept() refuses while the
    // review index is on.
    int chosen = -1;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // A label without a code of its own gets 0. With codes "3", "7", "3" and the wanted code
        // 3, the third entry ends up selected.
        const int value = i < codes.size() ? std::atoi(codes[i].c_str()) : 0;
        box->addItem(q(labels[i]), value);
        if (value == code) chosen = static_cast<int>(i);
    }
    box->setCurrentIndex(chosen);
}

}  // namespace

odbc::Timestamp current_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    odbc::Timestamp t;
    // The C library counts years from 1900 and months from 0, so a stored year of 100 and month of
    // 0 become 2000 and 1.
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    return t;
}

// The settings may be null; OnInitDialog then treats them as having no revision tracking. The
// revision date starts at the present local time until the caller or the target supplies another.
CQueryDlg::CQueryDlg(const DatabaseInfo* settings, QWidget* parent)
    : fw::Dialog(parent, kQueryDialogHelp), revisionDate(current_timestamp()), settings_(settings) {
    setWindowTitle(QStringLiteral("Data Extraction Options"));
    auto* top = new QVBoxLayout(this);
    create_programs_ = new QCheckBox(QStringLiteral("&Create Data Definition Programs after extracting data"), this);
    top->addWidget(create_programs_);

    data_sets_ = new QGroupBox(QStringLiteral("Data Sets"), this);
    auto* grid = new QGridLayout(data_sets_);
    earlier_ = new QCheckBox(QStringLiteral("&Extract earlier revision"), data_sets_);
    date_label_ = new QLabel(QStringLiteral("&Date:"), data_sets_);
    date_ = new QDateEdit(data_sets_);
    date_->setCalendarPopup(true);
    date_label_->setBuddy(date_);
    time_label_ = new QLabel(QStringLiteral("&Time:"), data_sets_);
    time_ = new QTimeEdit(data_sets_);
    time_->setDisplayFormat(QStringLiteral("h:mm:ss AP"));
    time_label_->setBuddy(time_);
    review_ = new QCheckBox(QStringLiteral("&Select Review Index"), data_sets_);
    period_label_ = new QLabel(QStringLiteral("&Period:"), data_sets_);
    period_ = new QComboBox(data_sets_);
    period_label_->setBuddy(period_);
    tag_label_ = new QLabel(QStringLiteral("T&ag:"), data_sets_);
    tag_ = new QComboBox(data_sets_);
    tag_label_->setBuddy(tag_);
    grid->addWidget(earlier_, 0, 0, 1, 4);
    grid->addWidget(date_label_, 1, 0);
    grid->addWidget(date_, 1, 1);
    grid->addWidget(time_label_, 1, 2);
    grid->addWidget(time_, 1, 3);
    grid->addWidget(review_, 2, 0, 1, 4);
    grid->addWidget(period_label_, 3, 0);
    grid->addWidget(period_, 3, 1);
    grid->addWidget(tag_label_, 3, 2);
    grid->addWidget(tag_, 3, 3);
    top->addWidget(data_sets_);

    missing_ = new QGroupBox(QStringLiteral("Missing data"), this);
    auto* missing_layout = new QVBoxLayout(missing_);
    radio_group_ = new QButtonGroup(this);
    const char* texts[3] = {
        "&Node data override (uses node definition to define data; ignores inconsistencies between node definition and database; supplies missing values as needed)",
        "&Inconsistencies not allowed (node and database definition must match; prompts once to supply data if missing; allows continuation if no inconsistencies)",
        "Not allo&wed (database data must match node data definition and be fully specified)"};
    for (int i = 0; i < 3; ++i) {
        radios_[i] = new QRadioButton(QString::fromLatin1(texts[i]), missing_);
        // The button ID equals the position in kModeOfChoice, so checkedId can be stored directly
        // as missingDataChoice.
        radio_group_->addButton(radios_[i], i);
        missing_layout->addWidget(radios_[i]);
    }
    top->addWidget(missing_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CQueryDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CQueryDlg::reject);
    top->addWidget(buttons);

    // With clicked, the setChecked calls in WriteControls do not run these handlers.
    connect(earlier_, &QCheckBox::clicked, this, &CQueryDlg::OnEarlierRevision);
    connect(review_, &QCheckBox::clicked, this, &CQueryDlg::OnSelectReviewIndex);
}

void CQueryDlg::showEvent(QShowEvent* event) {
    // Setup comes before the base class handles the event, so captions and hidden sections are
    // settled by then. It happens once, so showing the dialog again keeps the user's entries.
    if (!initialised_) OnInitDialog();
    fw::Dialog::showEvent(event);
}

void CQueryDlg::EnableDate(bool on) {
    // The casts give the braced list a single element type, without which the loop could not
    // deduce one.
    for (QWidget* w : {static_cast<QWidget*>(date_label_), static_cast<QWidget*>(date_),
                       static_cast<QWidget*>(time_label_), static_cast<QWidget*>(time_)})
        w->setEnabled(on);
}

void CQueryDlg::EnableReview(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(period_label_), static_cast<QWidget*>(period_),
                       static_cast<QWidget*>(tag_label_), static_cast<QWidget*>(tag_)})
        w->setEnabled(on);
}

void CQueryDlg::OnInitDialog() {
    initialised_ = true;
    // Empty texts leave the captions from the constructor in place.
    if (!caption.empty()) setWindowTitle(q(caption));
    if (!earlierRevisionText.empty()) earlier_->setText(q(earlierRevisionText));
    if (!reviewIndexText.empty()) review_->setText(q(reviewIndexText));
    create_programs_->setEnabled(enableCreatePrograms != 0);
    create_programs_->setVisible(showCreatePrograms != 0);
    missing_->setVisible(showMissingData != 0);
    const DatabaseInfo* s = settings_;
    // The missing-data mode is loaded outside the branch below, because it applies with or without
    // revision tracking.
    if (target != nullptr) missingDataChoice = choice_of_mode(target->DataExtraction().missing_data_mode);
    if (s && s->revisionTracking) {
        // A target's settings take the place of whatever the caller put in these fields.
        if (target != nullptr) {
            const DataExtractionSettings from = target->DataExtraction();
            earlierRevision = target->ExtractEarlierRevision == 1 ? 1 : 0;
            selectReviewIndex = from.review_index ? 1 : 0;
            reviewPeriodCode = from.review_period;
            reviewTagCode = from.review_tag;
            revisionDate = from.revision_date;
        }
        date_->setDate(date_of(revisionDate));
        time_->setTime(time_of(revisionDate));
        // The review index can be chosen when it is configured and either the caller allows it or
        // no separate review table is named.
        const bool review_allowed = s->reviewIndexConfigured && (allowReviewIndex || s->reviewIndexTable.empty());
        review_->setEnabled(review_allowed);
        period_->clear();
        tag_->clear();
        // If the index is not allowed, both lists stay empty and their current index is -1.
        if (review_allowed) {
            fill_codes(period_, s->reviewPeriodLabels, s->reviewPeriodCodes, reviewPeriodCode);
            fill_codes(tag_, s->reviewTagLabels, s->reviewTagCodes, reviewTagCode);
        }
        EnableReview(selectReviewIndex != 0);
        EnableDate(earlierRevision != 0);
        if (s->reviewIndexConfigured && !s->reviewIndexTable.empty()) {
            const auto at = std::find(s->tableNames.begin(), s->tableNames.end(), s->reviewIndexTable);
            // A table that is not in the catalog gets -2, which is no position in the table list.
            const std::int32_t table = at == s->tableNames.end() ? -2 : static_cast<std::int32_t>(at - s->tableNames.begin());
            const std::string& date_field = s->FieldName(kRevisionDateField);
            reviewTableHasRevisionDate = 0;
            // The columns and their table numbers are parallel lists, so the search ends with the
            // shorter one. OnSelectReviewIndex uses the flag to decide whether an earlier revision
            // may be combined with the review index.
            for (std::size_t i = 0; i < s->columns.size() && i < s->columnTables.size(); ++i)
                if (s->columnTables[i] == table && s->columns[i] == date_field) reviewTableHasRevisionDate = 1;
        }
    } else {
        // Both options are cleared, not just disabled, so that accept() reads them as off and
        // passes that to the target.
        earlierRevision = 0;
        selectReviewIndex = 0;
        data_sets_->setEnabled(false);
        for (QWidget* w : {static_cast<QWidget*>(earlier_), static_cast<QWidget*>(review_)}) w->setEnabled(false);
        EnableDate(false);
        EnableReview(false);
    }
    WriteControls();
}

void CQueryDlg::WriteControls() {
    create_programs_->setChecked(createPrograms != 0);
    earlier_->setChecked(earlierRevision != 0);
    review_->setChecked(selectReviewIndex != 0);
    // The clamp keeps a value set by the caller within the three radios.
    const int choice = std::clamp(missingDataChoice, 0, 2);
    radios_[choice]->setChecked(true);
}

void CQueryDlg::ReadControls() {
    createPrograms = create_programs_->isChecked() ? 1 : 0;
    earlierRevision = earlier_->isChecked() ? 1 : 0;
    selectReviewIndex = review_->isChecked() ? 1 : 0;
    const int checked = radio_group_->checkedId();
    // checkedId is -1 when no radio is checked; the earlier choice is then kept.
    missingDataChoice = checked < 0 ? missingDataChoice : checked;
}

void CQueryDlg::OnEarlierRevision() {
    ReadControls();
    EnableDate(earlierRevision != 0);
}

void CQueryDlg::OnSelectReviewIndex() {
    ReadControls();
    EnableReview(selectReviewIndex != 0);
    // If the review table has no revision date column, the review index rules out an earlier
    // revision, so that option is cleared and locked. WriteControls then removes the tick from the
    // box.
    if (selectReviewIndex && !reviewTableHasRevisionDate) {
        earlierRevision = 0;
        earlier_->setEnabled(false);
        EnableDate(false);
        WriteControls();
    } else {
        // Unlocks the box again; a tick removed by the branch above is not brought back.
        earlier_->setEnabled(true);
    }
}

void CQueryDlg::accept() {
    ReadControls();
    const QDate d = date_->date();
    const QTime t = time_->time();
    // An invalid date or time matters only when an earlier revision is wanted. Both checks come
    // before the date, the codes or the target are changed, so a refusal leaves the dialog open
    // and those as they were.
    if (earlierRevision && (!d.isValid() || !t.isValid())) {
        show_warning(kInvalidRevisionDate);
        return;
    }
    if (selectReviewIndex && (period_->currentIndex() < 0 || tag_->currentIndex() < 0)) {
        show_warning(kSelectReviewPeriodAndTag);
        return;
    }
    // With the option off, revisionDate keeps its former value, and that value is what the target
    // receives.
    if (earlierRevision) {
        revisionDate = odbc::Timestamp{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0};
    }
    // The codes come from the item values, not the list positions; -1 stands for no selection.
    reviewPeriodCode = period_->currentIndex() < 0 ? -1 : period_->currentData().toInt();
    reviewTagCode = tag_->currentIndex() < 0 ? -1 : tag_->currentData().toInt();
    if (target != nullptr) {
        DataExtractionSettings to;
        to.earlier_revision = earlierRevision != 0;
        to.revision_date = revisionDate;
        to.review_index = selectReviewIndex != 0;
        to.review_period = reviewPeriodCode;
        to.review_tag = reviewTagCode;
        // The reverse of choice_of_mode: choices 0, 1 and 2 give modes 1, 2 and 0.
        to.missing_data_mode = kModeOfChoice[std::clamp(missingDataChoice, 0, 2)];
        target->SetDataExtraction(to);
    }
    fw::Dialog::accept();
}

}  // namespace jov
