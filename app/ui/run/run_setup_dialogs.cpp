/*
 * Carries the discrete tree simulation choices between the flags and counts of RunOptions and a
 * dialog's radio buttons and fields, and edits comments as plain text. CDiscreteTreeSimDlg reads
 * its document when it is shown and writes to it only in accept, once both counts have passed
 * read_count; Cancel and Defaults leave the document alone. CCommentsDlg stores nothing itself:
 * its caller asks Text() for the result, where line ends are CR LF again.
 */
#include "app/ui/run/run_setup_dialogs.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <charconv>
#include <climits>

#include "core/errors.h"
#include "engine/run_context.h"
#include "workspace/subdoc.h"

namespace jov {

namespace {

// The upper limit is INT_MAX, the one read_count tests, so this text and that test change
// together.
constexpr char kRangeMessage[] = "Please enter an integer between 1 and 2147483647.";

// Group ids are the positions in `items`, counted from 0; the numbers in `items` go only into the
// object names. The order of a list thus decides what is stored: 2103 stands second under Multiple
// Samples, so its id is 1, the modified Monte Carlo of multiple_method.
QButtonGroup* radios(QWidget* parent, QVBoxLayout* into, std::initializer_list<std::pair<int, const char*>> items) {
    auto* group = new QButtonGroup(parent);
    int position = 0;
    for (auto [id, text] : items) {
        auto* radio = new QRadioButton(QString::fromUtf8(text), parent);
        radio->setObjectName(QStringLiteral("DiscreteTreeSim%1").arg(id));
        group->addButton(radio, position++);
        into->addWidget(radio);
    }
    return group;
}

}  // namespace

// Parses as long long so that a value just above INT_MAX is still read and then refused by the
// range test: 3000000000 fails there, while "12x" fails because parsing stops before the x. Blanks
// around the number are allowed, a leading plus sign is not. `out` keeps its value on failure.
bool read_count(const QLineEdit* edit, int& out) {
    const std::string s = edit->text().trimmed().toStdString();
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty() || v < 1 || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

DiscreteTreeSimSettings ReadDiscreteTreeSim(const RunOptions& o) {
    DiscreteTreeSimSettings s;
    // Two flags give three choices, and distributed sampling wins: with both flags set the result
    // is 2, and storing that again clears pure_monte_carlo.
    s.multiple_method = o.distributed_sampling ? 2 : o.pure_monte_carlo ? 0 : 1;
    s.single_method = o.sample_branch_randomly ? 0 : 1;
    s.initial_samples = o.samples_initial;
    s.minimum_samples = o.samples_restart;
    return s;
}

// Sets both method flags from the one choice, so they are never both 1 afterwards; choice 1 leaves
// both at 0.
void StoreDiscreteTreeSim(const DiscreteTreeSimSettings& s, RunOptions& o) {
    o.sample_branch_randomly = s.single_method == 0 ? 1 : 0;
    o.distributed_sampling = s.multiple_method == 2 ? 1 : 0;
    o.pure_monte_carlo = s.multiple_method == 0 ? 1 : 0;
    o.samples_initial = s.initial_samples;
    o.samples_restart = s.minimum_samples;
}

CDiscreteTreeSimDlg::CDiscreteTreeSimDlg(QWidget* parent)
    : fw::Dialog(parent, "IDD_DISCRETE_TREE_SIM") {
    setWindowTitle(QStringLiteral("Discrete Tree Simulation Options"));
    auto* layout = new QVBoxLayout(this);
    auto* counts = new QGroupBox(QStringLiteral("Number of samples"), this);
    auto* form = new QFormLayout(counts);
    initial_ = new QLineEdit(counts);
    initial_->setObjectName(QStringLiteral("DiscreteTreeSim1020"));
    minimum_ = new QLineEdit(counts);
    minimum_->setObjectName(QStringLiteral("DiscreteTreeSim1014"));
    form->addRow(QStringLiteral("&Initial samples:"), initial_);
    form->addRow(QStringLiteral("Mi&nimum at decisions:"), minimum_);
    auto* note = new QLabel(QStringLiteral("Each decision is sampled at least this many times, so the total number of samples may be more than the initial samples. "),
                            counts);
    note->setWordWrap(true);
    form->addRow(note);
    layout->addWidget(counts);

    auto* multiple = new QGroupBox(QStringLiteral("Multiple Samples"), this);
    auto* multiple_rows = new QVBoxLayout(multiple);
    // Listed in the order of multiple_method, 0 to 2, because the position becomes the id.
    multiple_ = radios(multiple, multiple_rows,
                       {{2104, "&Pure Monte Carlo simulation"}, {2103, "&Modified Monte Carlo simulation"},
                        {2102, "Distributed &Sampling"}});
    layout->addWidget(multiple);
    auto* single = new QGroupBox(QStringLiteral("Single Samples"), this);
    auto* single_rows = new QVBoxLayout(single);
    single_ = radios(single, single_rows,
                     {{2106, "Monte &Carlo (select a branch randomly)"}, {2105, "D&on't Gamble (form an average branch)"}});
    layout->addWidget(single);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* defaults = buttons->addButton(QStringLiteral("&Defaults"), QDialogButtonBox::ResetRole);
    defaults->setObjectName(QStringLiteral("DiscreteTreeSim61095"));
    // A button with the reset role triggers neither accepted nor rejected, so it needs its own
    // connection and the dialog stays open.
    connect(defaults, &QPushButton::clicked, this, &CDiscreteTreeSimDlg::OnDefaults);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CDiscreteTreeSimDlg::Show(const DiscreteTreeSimSettings& s) {
    if (QAbstractButton* b = multiple_->button(s.multiple_method)) b->setChecked(true);
    if (QAbstractButton* b = single_->button(s.single_method)) b->setChecked(true);
    initial_->setText(QString::number(s.initial_samples));
    minimum_->setText(QString::number(s.minimum_samples));
}

// Filling waits until here because `document` is set after construction; without one the fields
// stay as they are.
void CDiscreteTreeSimDlg::showEvent(QShowEvent* event) {
    if (document) Show(ReadDiscreteTreeSim(document->run_options));
    QDialog::showEvent(event);
}

// Fills the controls only; the document changes when OK is pressed.
void CDiscreteTreeSimDlg::OnDefaults() { Show(DiscreteTreeSimSettings{2, 0, 1000, 100}); }

void CDiscreteTreeSimDlg::accept() {
    DiscreteTreeSimSettings s;
    for (QLineEdit* edit : {initial_, minimum_}) {
        int value = 0;
        // Returning without QDialog::accept keeps the dialog open at the first bad field, with
        // nothing stored yet.
        if (!read_count(edit, value)) {
            show_warning(kRangeMessage);
            edit->setFocus();
            return;
        }
        (edit == initial_ ? s.initial_samples : s.minimum_samples) = value;
    }
    s.multiple_method = multiple_->checkedId();
    s.single_method = single_->checkedId();
    if (document) {
        StoreDiscreteTreeSim(s, document->run_options);
        document->UpdateStatusFlags(0, 0, 1, 0);
    }
    QDialog::accept();
}

CCommentsDlg::CCommentsDlg(const std::string& caption, const std::string& text, QWidget* parent)
    : fw::Dialog(parent, "IDD_DIAG_ANNOTATION") {
    setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(this);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QStringLiteral("Comments62234"));
    // Stored comments end their lines with CR LF; the edit shows plain lines.
    edit_->setPlainText(QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    layout->addWidget(edit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

std::string CCommentsDlg::Text() const {
    QString text = edit_->toPlainText();
    // The cut comes before the line ends are widened, so the limit counts each line end once and
    // the returned string can be longer: "a\nb" counts as 3 and comes back as 4 characters.
    if (text.size() > kMaxComment) text.truncate(kMaxComment);
    return text.replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString();
}

}  // namespace jov
