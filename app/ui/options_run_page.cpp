/*
 * Lets the user choose a document's evaluation method and sample counts, and writes them back only
 * after both counts pass the check. The constructor loads the run options into the controls, each
 * click on a method button updates which controls are enabled, and Store() validates and saves.
 * The settings dialog works on the same document, so its counts are read back into the page after
 * OK. The page holds a reference to the document, which must outlive it.
 */
#include "app/ui/options_run_page.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <charconv>
#include <climits>

#include "app/ui/run_setup_dialogs.h"
#include "core/errors.h"
#include "engine/run_context.h"
#include "workspace/subdoc.h"

namespace jov {

namespace {

constexpr char kCountRange[] = "Please enter an integer between 1 and 2147483647.";

}  // namespace

COptionsRun::COptionsRun(CJovInputDoc& document, int simulation, int mode, QWidget* parent)
    : QWidget(parent), document_(document), simulation_(simulation), mode_(mode) {
    auto* layout = new QVBoxLayout(this);
    auto* methods = new QGroupBox(QStringLiteral("Evaluation method"), this);
    auto* method_layout = new QVBoxLayout(methods);
    method_ = new QButtonGroup(this);
    const std::pair<int, const char*> buttons[] = {{62146, "&Fast sequence evaluation (exact EV)"},
                                                    {62147, "Full tree enu&meration"},
                                                    {62148, "&Discrete tree simulation (approximate EV)"}};
    int position = 0;
    for (auto [id, text] : buttons) {
        auto* radio = new QRadioButton(QString::fromUtf8(text), methods);
        radio->setObjectName(QStringLiteral("OptionsRun%1").arg(id));
        // The button ids are the positions 0, 1 and 2, the same numbers evaluation_method stores.
        // Reordering the list would change the meaning of stored documents and of the test for 2
        // in UpdateMethodControls.
        method_->addButton(radio, position++);
        method_layout->addWidget(radio);
    }
    settings_ = new QPushButton(QStringLiteral("Se&ttings..."), methods);
    method_layout->addWidget(settings_);
    layout->addWidget(methods);

    auto* samples = new QGroupBox(QStringLiteral("Samples"), this);
    auto* form = new QFormLayout(samples);
    initial_ = new QLineEdit(samples);
    minimum_ = new QLineEdit(samples);
    initial_label_ = new QLabel(QStringLiteral("&Initial:"), samples);
    minimum_label_ = new QLabel(QStringLiteral("Mi&nimum at decisions:"), samples);
    initial_label_->setBuddy(initial_);
    minimum_label_->setBuddy(minimum_);
    form->addRow(initial_label_, initial_);
    form->addRow(minimum_label_, minimum_);
    layout->addWidget(samples);

    // The stored method; unset shows as the first position.
    const int stored = document_.run_options.evaluation_method;
    // A stored value outside 0 to 2 checks button 0, so one button is always checked and Store()
    // never reads -1 from checkedId().
    method_->button(stored >= 0 && stored <= 2 ? stored : 0)->setChecked(true);
    initial_->setText(QString::number(document_.run_options.samples_initial));
    minimum_->setText(QString::number(document_.run_options.samples_restart));
    // idClicked is not emitted by setChecked, so the first enabling has to be done by hand.
    UpdateMethodControls();
    connect(method_, &QButtonGroup::idClicked, this, [this](int) { UpdateMethodControls(); });
    connect(settings_, &QPushButton::clicked, this, &COptionsRun::OnSimulationSettings);
}

void COptionsRun::UpdateMethodControls() {
    const bool discrete = method_->checkedId() == 2;
    settings_->setEnabled(discrete);
    // For example, before a run (mode 1) a model that may be simulated (2) has the counts enabled
    // only with the discrete method, and one that is not simulated (0) has them disabled with
    // every method.
    const bool counts = mode_ == 0 || simulation_ == 1 || (simulation_ != 0 && discrete);
    for (QWidget* w : {static_cast<QWidget*>(initial_), static_cast<QWidget*>(minimum_),
                       static_cast<QWidget*>(initial_label_), static_cast<QWidget*>(minimum_label_)})
        w->setEnabled(counts);
}

void COptionsRun::OnSimulationSettings() {
    CDiscreteTreeSimDlg dialog(this);
    dialog.document = &document_;
    if (dialog.exec() != QDialog::Accepted) return;
    // Without this the boxes would still hold the old counts, and Store() would write them over
    // those the dialog has just stored.
    initial_->setText(QString::number(document_.run_options.samples_initial));
    minimum_->setText(QString::number(document_.run_options.samples_restart));
}

// Both boxes are read before anything is written, so a refused count leaves the document as it
// was, with the focus on the box to correct. Disabled boxes are checked and stored too.
bool COptionsRun::Store() {
    int initial = 0;
    int minimum = 0;
    if (!read_count(initial_, initial)) {
        show_warning(kCountRange);
        initial_->setFocus();
        return false;
    }
    if (!read_count(minimum_, minimum)) {
        show_warning(kCountRange);
        minimum_->setFocus();
        return false;
    }
    RunOptions& o = document_.run_options;
    o.evaluation_method = method_->checkedId();
    o.samples_initial = initial;
    o.samples_restart = minimum;
    document_.UpdateStatusFlags(0, 0, 1, 0);
    return true;
}

}  // namespace jov
