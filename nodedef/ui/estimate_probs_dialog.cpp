/*
 * Builds the form for a probability estimation, turns its choices into arguments and runs the
 * estimation on the model. The constructor sets the starting choices first and connects the
 * signals last; from then on UpdateOptimisation keeps the optimisation radios in step with the
 * structure choice. The file name lives in the edit and in file_: browsing sets both, while
 * leaving the edit or accepting copies the typed text into file_. estimate_probabilities_from_data
 * reads the closed dialog and, once the run returns a target node, stores the file name, rebuilds
 * a default tree where needed and shows the report.
 */
#include "nodedef/ui/estimate_probs_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/host_interface.h"
#include "framework/file_dialog.h"
#include "framework/file_names.h"
#include "framework/text.h"
#include "model/draw_doc.h"
#include "nodedef/estimate_model.h"
#include "platform/file_kind_path.h"

namespace jov {

namespace {

constexpr int kMaxTests = 10;
constexpr int kDefaultTests = 3;

// The wait cursor while a file is read or an estimation runs.
struct WaitCursorGuard {
    // Switches the cursor on once and off once, on early returns too. Copying is barred because a
    // copy's destructor would switch it off a second time.
    WaitCursorGuard() { host().wait_cursor(true); }
    ~WaitCursorGuard() { host().wait_cursor(false); }
    WaitCursorGuard(const WaitCursorGuard&) = delete;
    WaitCursorGuard& operator=(const WaitCursorGuard&) = delete;
};

bool has_chance_node(const CDrawDoc& model) { return model.node_first[kChanceNode] != nullptr; }

// Falls back to 0 when no radio is checked, so the result is a valid choice for a group of any
// size. The index is the enum value, which ties the order of the arrays to the enums.
int checked_index(QRadioButton* const* radios, int count) {
    for (int i = 0; i < count; ++i)
        if (radios[i]->isChecked()) return i;
    return 0;
}

}  // namespace

CEstimateProbsDlg::CEstimateProbsDlg(CDrawDoc& model, const std::string& file, QWidget* parent)
    : fw::Dialog(parent, "IDD_EST_PROBS"), model_(model), file_(file) {
    setWindowTitle(QStringLiteral("Estimate Probabilities from External Data"));
    auto* layout = new QVBoxLayout(this);

    auto* file_group = new QGroupBox(QStringLiteral("Event data file"), this);
    auto* file_layout = new QVBoxLayout(file_group);
    auto* file_row = new QHBoxLayout;
    file_edit_ = new QLineEdit(fw::to_qstring(file_), file_group);
    browse_ = new QPushButton(QStringLiteral("&Browse..."), file_group);
    file_row->addWidget(file_edit_, 1);
    file_row->addWidget(browse_);
    file_layout->addLayout(file_row);
    summary_ = new QLabel(file_group);
    summary_->setWordWrap(true);
    file_layout->addWidget(summary_);
    layout->addWidget(file_group);

    auto* nodes_group = new QGroupBox(QStringLiteral("Nodes for columns/attributes in the data file"), this);
    auto* nodes_layout = new QVBoxLayout(nodes_group);
    node_radios_[kCreateNodes] = new QRadioButton(QStringLiteral("Create new chance nodes"), nodes_group);
    node_radios_[kUseExistingNodes] =
        new QRadioButton(QStringLiteral("Use existing chance nodes in model (states must match)"), nodes_group);
    // Radio buttons with the same parent exclude one another, so it is the group box passed as
    // parent, not the layout, that makes these two a set of their own.
    for (QRadioButton* r : node_radios_) nodes_layout->addWidget(r);
    layout->addWidget(nodes_group);

    auto* structure_group = new QGroupBox(QStringLiteral("Probabilities, influence arcs and tests"), this);
    auto* structure_layout = new QVBoxLayout(structure_group);
    structure_radios_[kKeepStructure] = new QRadioButton(QStringLiteral("Keep existing model structure"), structure_group);
    structure_radios_[kNoTests] = new QRadioButton(
        QStringLiteral("No tests/arcs (calculate marginal probability distributions only)"), structure_group);
    structure_radios_[kAutomaticTests] = new QRadioButton(
        QStringLiteral("Automatically determine how many tests/arcs are needed"), structure_group);
    structure_radios_[kBestTests] = new QRadioButton(QStringLiteral("Create best"), structure_group);
    // The fourth radio shares a row with the spin box, but its parent is still structure_group, so
    // it stays exclusive with these three.
    for (int i = 0; i < 3; ++i) structure_layout->addWidget(structure_radios_[i]);
    auto* best_row = new QHBoxLayout;
    tests_ = new QSpinBox(structure_group);
    tests_->setRange(0, kMaxTests);
    tests_->setValue(kDefaultTests);
    best_row->addWidget(structure_radios_[kBestTests]);
    best_row->addWidget(tests_);
    best_row->addWidget(new QLabel(QStringLiteral("tests"), structure_group));
    best_row->addStretch(1);
    structure_layout->addLayout(best_row);
    layout->addWidget(structure_group);

    optimisation_group_ = new QGroupBox(QStringLiteral("Optimization"), this);
    auto* optimisation_layout = new QHBoxLayout(optimisation_group_);
    optimisation_radios_[kSteepestAscent] = new QRadioButton(QStringLiteral("Steepest ascent"), optimisation_group_);
    optimisation_radios_[kExhaustiveSearch] =
        new QRadioButton(QStringLiteral("Exhaustive search"), optimisation_group_);
    for (QRadioButton* r : optimisation_radios_) optimisation_layout->addWidget(r);
    layout->addWidget(optimisation_group_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CEstimateProbsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CEstimateProbsDlg::reject);
    layout->addWidget(buttons);

    // Without a chance node there is nothing to match columns against and no structure to keep, so
    // both of those choices are disabled and new nodes are preselected.
    if (has_chance_node(model_)) {
        node_radios_[kUseExistingNodes]->setChecked(true);
    } else {
        node_radios_[kCreateNodes]->setChecked(true);
        node_radios_[kUseExistingNodes]->setEnabled(false);
        structure_radios_[kKeepStructure]->setEnabled(false);
    }
    structure_radios_[kAutomaticTests]->setChecked(true);
    optimisation_radios_[kSteepestAscent]->setChecked(true);
    // setChecked does not emit clicked, and nothing is connected yet, so the optimisation group is
    // brought in line by hand.
    UpdateOptimisation();
    if (!file_.empty()) RefreshSummary();

    for (QRadioButton* r : structure_radios_) connect(r, &QRadioButton::clicked, this, &CEstimateProbsDlg::UpdateOptimisation);
    // Changing the number of tests implies the choice it belongs to. Checking the radio from code
    // emits no clicked signal, hence the direct call to UpdateOptimisation.
    connect(tests_, &QSpinBox::valueChanged, this, [this] {
        structure_radios_[kBestTests]->setChecked(true);
        UpdateOptimisation();
    });
    connect(browse_, &QPushButton::clicked, this, &CEstimateProbsDlg::OnBrowse);
    // textEdited reports typing only, so the setText in OnBrowse does not mark the name as edited.
    connect(file_edit_, &QLineEdit::textEdited, this, &CEstimateProbsDlg::OnFileEdited);
    connect(file_edit_, &QLineEdit::editingFinished, this, &CEstimateProbsDlg::OnFileLeft);
}

int CEstimateProbsDlg::NodeChoice() const { return checked_index(node_radios_, 2); }
int CEstimateProbsDlg::StructureChoice() const { return checked_index(structure_radios_, 4); }
int CEstimateProbsDlg::TestCount() const { return tests_->value(); }
int CEstimateProbsDlg::OptimisationChoice() const { return checked_index(optimisation_radios_, 2); }

// A count of 0 under "Create best" gives the same argument as "No tests/arcs"; a count of 3 is
// passed on as 3.
int CEstimateProbsDlg::TestsArgument() const {
    switch (StructureChoice()) {
    case kKeepStructure: return kTestsKeepStructure;
    case kNoTests: return 0;
    case kAutomaticTests: return kTestsAutomatic;
    default: return TestCount();
    }
}

// Exhaustive search is open to "Create best" alone. Automatic tests allow steepest ascent only,
// and the two remaining structures have no use for the group at all.
void CEstimateProbsDlg::UpdateOptimisation() {
    const int structure = StructureChoice();
    if (structure == kBestTests) {
        optimisation_group_->setEnabled(true);
        for (QRadioButton* r : optimisation_radios_) r->setEnabled(true);
    } else if (structure == kAutomaticTests) {
        optimisation_group_->setEnabled(true);
        optimisation_radios_[kSteepestAscent]->setEnabled(true);
        optimisation_radios_[kExhaustiveSearch]->setEnabled(false);
        // Disabling a radio does not uncheck it, so the check has to be moved off exhaustive
        // search explicitly.
        optimisation_radios_[kSteepestAscent]->setChecked(true);
    } else {
        // The checked radio stays as it was, so the earlier choice is back when "Create best" is
        // chosen again.
        optimisation_group_->setEnabled(false);
        for (QRadioButton* r : optimisation_radios_) r->setEnabled(false);
    }
}

void CEstimateProbsDlg::OnBrowse() {
    FileKindPath record{};
    // The file dialog starts at the current name, if there is one; cancelling it leaves file_, the
    // edit and the summary untouched.
    if (!file_.empty()) fw::store_chosen_path(record, file_);
    if (fw::ask_file_name(record, fw::kCsvFilterId, fw::kOpenFileDialog, false, kEstimateBrowseTitle) == 0) return;
    file_ = fw::file_kind_path_string(record);
    file_edit_->setText(fw::to_qstring(file_));
    RefreshSummary();
}

void CEstimateProbsDlg::OnFileEdited() { file_edited_ = true; }

// editingFinished also comes when the focus leaves an unchanged edit; the flag spares reading the
// file again then. An emptied edit keeps the previous file_ and summary until accept looks at the
// text.
void CEstimateProbsDlg::OnFileLeft() {
    const std::string typed = fw::to_bytes(file_edit_->text());
    if (!file_edited_ || typed.empty()) return;
    file_ = typed;
    RefreshSummary();
}

void CEstimateProbsDlg::RefreshSummary() {
    WaitCursorGuard wait;
    summary_->setText(fw::to_qstring(describe_outcome_file(file_)));
    // The summary now describes file_, so leaving the edit has nothing to do until the next
    // typing.
    file_edited_ = false;
}

// Takes the text from the edit itself, since OnFileLeft ignores an empty one and file_ could still
// hold the old name.
void CEstimateProbsDlg::accept() {
    file_ = fw::to_bytes(file_edit_->text());
    if (file_.empty()) {
        show_warning(kEstimationFileNameRequired);
        return;
    }
    fw::Dialog::accept();
}

void estimate_probabilities_from_data(CDrawDoc& model, const std::string& file, QWidget* parent) {
    std::string report;
    if (!file.empty()) {
        FileKindPath record{};
        fw::store_chosen_path(record, file);
        if (fw::ask_file_name(record, fw::kCsvFilterId, fw::kOpenFileDialog, false, kUpdateBrowseTitle) == 0) return;
        WaitCursorGuard wait;
        // The two false arguments stand for no new nodes and no exhaustive search, the same
        // positions the dialog's choices fill below.
        run_probability_estimation(model, fw::file_kind_path_string(record), false, false, kTestsKeepStructure,
                                   report);
        return;
    }
    CEstimateProbsDlg dialog(model, model.estimation_file, parent);
    if (dialog.exec() != QDialog::Accepted) return;
    ModelNode* target = nullptr;
    {
        // The inner block ends the wait cursor before the report is shown and waits for the user.
        WaitCursorGuard wait;
        target = run_probability_estimation(
            model, dialog.FileName(), dialog.NodeChoice() == CEstimateProbsDlg::kCreateNodes,
            dialog.OptimisationChoice() == CEstimateProbsDlg::kExhaustiveSearch &&
                dialog.StructureChoice() == CEstimateProbsDlg::kBestTests,
            dialog.TestsArgument(), report);
    }
    // Without a target the stored file name, the tree and the status flags stay as they were, and
    // no report appears.
    if (!target) return;
    // The next dialog opens with this name.
    model.estimation_file = dialog.FileName();
    // The tree is rebuilt around the returned target only if the run could change the structure
    // and the model still reports a default tree.
    if (dialog.StructureChoice() != CEstimateProbsDlg::kKeepStructure && model.IsDefaultTree()) {
        rebuild_default_tree_for_target(model, target);
        model.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 1);
    } else {
        model.UpdateStatusFlags(0, 0, 1, 1);
    }
    show_message(report, MB_ICONINFORMATION);
}

}  // namespace jov
