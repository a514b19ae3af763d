/*
 * Builds two modal dialogs that turn what the user enters into the values of a policy summary
 * filter. Both constructors lay out their widgets and connect OK to accept(), which checks the
 * input, stores the results in members and only then closes the dialog through QDialog::accept().
 * Callers therefore read the result getters after exec() has returned Accepted; until then these
 * give no bounds, or -1 for event and state. The range dialog converts between shown and stored
 * numbers with one factor, scale_, and the branch dialog refills its state list whenever another
 * event is chosen.
 */
#include "views/ui/policy_summary_filter_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/number_display.h"
#include "results/graph_text.h"
#include "runs/policy_summary.h"

namespace jov {

namespace {

// The number a text holds in the C locale, or nothing when it is not a number throughout.
std::optional<double> parse_number(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    if (s.empty()) return std::nullopt;
    // strtod stops at the first character it cannot use, so the end pointer must have reached the
    // end of the text: "12.5" gives 12.5, but "12abc" stops after 12 and gives nothing.
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

constexpr char kDecisionFilterText[] =
    "Filter the endpoints by selecting those endpoints that are included in the optimal decision policy AND for which the decision below takes the selected alternative.";
constexpr char kChanceFilterText[] =
    "Filter the endpoints by selecting those endpoints that are included in the optimal decision policy AND for which the chance below is in the selected outcome.";

QLabel* wrapped(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CPolSumObjFnFilterDlg::CPolSumObjFnFilterDlg(std::optional<ObjectiveRange> range, QWidget* parent)
    : fw::Dialog(parent, "IDD_POLSUM_OBJFN_FILTER") {
    setWindowTitle(tr("Filter by Objective Function"));
    // With the output scaling on, numbers are shown and typed scaled.
    const bool scaling = number_display.scaling_exponent != 0 && number_display.scale_factor != 0.0;
    // Bounds are multiplied by this factor for display and divided by it in accept(). It is 1 with
    // scaling off, and a factor of 0 counts as off, so the division stays valid. With 0.001, a
    // bound of 2500000 shows as 2500, and a typed 2500 is kept as 2500000.
    scale_ = scaling ? number_display.scale_factor : 1.0;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(wrapped(
        "Filter the endpoints by selecting those endpoints that are included in the optimal decision policy AND "
        "for which the objective function falls within the range below. Leave Min or Max blank to not restrict "
        "the minimum or maximum.",
        this));
    layout->addWidget(wrapped(kPolicySummaryBaseline, this));
    auto* full = new QFormLayout;
    full_min_ = new QLabel(this);
    full_max_ = new QLabel(this);
    full_min_->setObjectName("fullMin");
    full_max_->setObjectName("fullMax");
    if (range) {
        full_min_->setText(QString::fromStdString(format_number("%.*lf", 6, range->low * scale_)));
        full_max_->setText(QString::fromStdString(format_number("%.*lf", 6, range->high * scale_)));
    }
    full->addRow(tr("Full range:"), new QWidget(this));
    full->addRow(tr("Min:"), full_min_);
    full->addRow(tr("Max:"), full_max_);
    layout->addLayout(full);
    auto* range_form = new QFormLayout;
    min_ = new QLineEdit(this);
    max_ = new QLineEdit(this);
    min_->setObjectName("min");
    max_->setObjectName("max");
    range_form->addRow(tr("Filter range:"), new QWidget(this));
    range_form->addRow(tr("Min:"), min_);
    range_form->addRow(tr("Max:"), max_);
    layout->addLayout(range_form);
    // The note is needed only when no full range is shown, since the scaled numbers of a range
    // already tell the user which units to type.
    scaling_note_ = wrapped(!range && scaling ? kOutputScalingNote : "", this);
    scaling_note_->setObjectName("scalingNote");
    layout->addWidget(scaling_note_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CPolSumObjFnFilterDlg::accept() {
    for (QLineEdit* edit : {min_, max_}) {
        // A blank field passes because it means no bound. Other text that is not a number keeps
        // the dialog open with the focus on that field, before either result has been changed.
        if (edit->text().trimmed().isEmpty() || parse_number(edit->text())) continue;
        QMessageBox::warning(this, windowTitle(), tr("Enter a number."));
        edit->setFocus();
        return;
    }
    // Typed scaled, kept unscaled as the data holds them.
    minimum_ = parse_number(min_->text());
    maximum_ = parse_number(max_->text());
    if (minimum_) *minimum_ /= scale_;
    if (maximum_) *maximum_ /= scale_;
    QDialog::accept();
}

CPolSumBranchFilterDlg::CPolSumBranchFilterDlg(const PolicySummary& summary, bool decisions, QWidget* parent)
    : fw::Dialog(parent, "IDD_POLSUM_BRANCH_FILTER"), summary_(summary) {
    setWindowTitle(decisions ? tr("Filter by Decision Alternative") : tr("Filter by Chance Outcome"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(wrapped(decisions ? kDecisionFilterText : kChanceFilterText, this));
    layout->addWidget(wrapped(kPolicySummaryBaseline, this));
    auto* form = new QFormLayout;
    events_ = new QComboBox(this);
    states_ = new QComboBox(this);
    form->addRow(decisions ? tr("&Decision:") : tr("&Chance:"), events_);
    form->addRow(decisions ? tr("&Alternative:") : tr("&Outcome:"), states_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    for (std::size_t i = 0; i < summary.events.size(); ++i) {
        // Skipped events make combo positions differ from summary indexes, so offered_ must grow
        // in step with the combo. With events decision, chance, controlled decision, decision and
        // `decisions` true, offered_ becomes {0, 3} and combo entry 1 means event 3.
        if (summary.events[i].decision != decisions || summary.events[i].controlled) continue;
        offered_.push_back(static_cast<int>(i));
        events_->addItem(QString::fromStdString(summary.events[i].name));
    }
    connect(events_, &QComboBox::currentIndexChanged, this, [this] { FillStates(); });
    connect(states_, &QComboBox::currentIndexChanged, this, [this] { UpdateOkButton(); });
    if (events_->count() > 0) events_->setCurrentIndex(0);
    // The combo selected its first entry while it was being filled, before the signals were
    // connected, so no signal has filled the states yet. The call also sets the OK button when no
    // event is offered.
    FillStates();
}

void CPolSumBranchFilterDlg::FillStates() {
    states_->clear();
    const int at = events_->currentIndex();
    if (at >= 0 && at < static_cast<int>(offered_.size())) {
        for (const std::string& s : summary_.events[static_cast<std::size_t>(offered_[static_cast<std::size_t>(at)])].states)
            states_->addItem(QString::fromStdString(s));
        states_->setCurrentIndex(0);
    }
    UpdateOkButton();
}

void CPolSumBranchFilterDlg::UpdateOkButton() {
    ok_->setEnabled(events_->currentIndex() >= 0 && states_->currentIndex() >= 0);
}

void CPolSumBranchFilterDlg::accept() {
    const int at = events_->currentIndex();
    // Accepting without a complete choice does nothing, whatever route led here; this keeps the
    // index into offered_ valid and event_ and state_ at -1.
    if (at < 0 || states_->currentIndex() < 0) return;
    event_ = offered_[static_cast<std::size_t>(at)];
    state_ = states_->currentIndex();
    QDialog::accept();
}

}  // namespace jov
