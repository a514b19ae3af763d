/*
 * Shows and stores the run settings of one document on a page that serves settings sheets,
 * sensitivity sheets and the setup of a single run. The constructor builds the controls, applies
 * the rules for its mode, loads the values and then applies the rules that depend on them. Store
 * checks the numbers before it writes any of them, and then updates the document, the session, the
 * engine host and the profile. Whether a control is enabled is more than looks: Load and Store
 * consult it to decide what to take over. Radio positions are the stored values, so button order
 * matters throughout.
 */
#include "app/ui/options/options_run_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <charconv>
#include <climits>
#include <initializer_list>
#include <utility>

#include "app/ui/options/options_pages.h"
#include "app/ui/run/run_setup_dialogs.h"
#include "core/errors.h"
#include "framework/text.h"
#include "engine/host.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "platform/profile.h"
#include "runs/parallel_recording.h"
#include "runs/prepare.h"
#include "workspace/desktop_session.h"
#include "workspace/subdoc.h"

namespace jov {

namespace {

// The limits in these texts are repeated as numbers where Store checks the fields, so a changed
// range has to be changed in both places.
constexpr char kCountRange[] = "Please enter an integer between 1 and 2147483647.";
constexpr char kLargeRange[] = "Please enter an integer between 1 and 100000.";
constexpr char kIntervalRange[] = "Please enter an integer between 0 and 10000.";
constexpr char kBrowseTitle[] =
    "Browse for the parallel endpoint recording working directory. This should be a path on a share drive available to all the computers that will perform the analysis.";

// Holds the one chooser shared by all pages, created on first use. It is returned by reference so
// that SetFolderChooser can replace it.
COptionsRun::FolderChooser& folder_chooser() {
    static COptionsRun::FolderChooser chooser = [](QWidget* parent, const QString& title) {
        return QFileDialog::getExistingDirectory(parent, title, QString(),
                                                 QFileDialog::ShowDirsOnly);
    };
    return chooser;
}

// The name prefix "OptionsRun" keeps these controls apart from those named "Options" plus an id in
// the options sheet.
QCheckBox* check_box(int id, const char* text, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QStringLiteral("OptionsRun%1").arg(id));
    return box;
}

// Adds radio buttons to `group` at positions 0, 1, ... and to `layout`.
void add_radios(QButtonGroup* group, QBoxLayout* layout, QWidget* parent,
                std::initializer_list<std::pair<int, const char*>> buttons) {
    // Load and Store use the position directly as the value in the document's run options, so the
    // order of the list is part of the stored format.
    int position = 0;
    for (auto [id, text] : buttons) {
        auto* radio = new QRadioButton(QString::fromUtf8(text), parent);
        radio->setObjectName(QStringLiteral("OptionsRun%1").arg(id));
        group->addButton(radio, position++);
        layout->addWidget(radio);
    }
}

// The whole text one integer from `low` to `high`.
bool read_bounded(const QLineEdit* edit, int low, int high, int& out) {
    // out is written only on success, which lets Store preset it with the current value. Empty
    // text, stray characters and numbers too large for an int all clear ok. With limits 0 and
    // 10000, "10001" is refused as well.
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    if (!ok || value < low || value > high) return false;
    out = value;
    return true;
}

}  // namespace

// The shorter constructors hand on to the full one, here for a page that is not about sensitivity.
COptionsRun::COptionsRun(DesktopSession& session, CJovInputDoc& document, int simulation, int mode,
                         QWidget* parent)
    : COptionsRun(session, document, simulation, mode, false, parent) {}

// Stands for a page outside a settings sheet, so the parallel recording group will be hidden and
// Store will leave its values alone.
COptionsRun::COptionsRun(DesktopSession& session, CJovInputDoc& document, int simulation, int mode,
                         bool sensitivity, QWidget* parent)
    : COptionsRun(session, document, simulation, mode, sensitivity, false, parent) {}

COptionsRun::COptionsRun(DesktopSession& session, CJovInputDoc& document, int simulation, int mode,
                         bool sensitivity, bool in_sheet, QWidget* parent)
    : QWidget(parent),
      session_(session),
      document_(document),
      simulation_(simulation),
      mode_(mode),
      sensitivity_(sensitivity),
      in_sheet_(in_sheet) {
    // The order matters. ApplyModeRules may disable the all-samples box, and Load then leaves it
    // unchecked. ApplyRunMethodRules moves the choice away from a method that is not available, so
    // it needs the loaded choice. The two update calls come last because they read the final
    // state.
    Build();
    ApplyModeRules();
    Load();
    ApplyRunMethodRules();
    UpdateIntervals();
    UpdateMethodControls();
    // clicked and idClicked come from the user only and not from setChecked, which is why the
    // constructor calls both update functions itself.
    connect(all_samples_, &QCheckBox::clicked, this, [this] { UpdateIntervals(); });
    connect(method_, &QButtonGroup::idClicked, this, [this](int) { UpdateMethodControls(); });
    connect(settings_, &QPushButton::clicked, this, &COptionsRun::OnSimulationSettings);
    connect(browse_, &QPushButton::clicked, this, &COptionsRun::OnBrowse);
}

// Returns the chooser it replaces, so that a caller can put it back later. The change holds for
// every page, including those already open.
COptionsRun::FolderChooser COptionsRun::SetFolderChooser(FolderChooser chooser) {
    FolderChooser before = std::move(folder_chooser());
    folder_chooser() = std::move(chooser);
    return before;
}

void COptionsRun::OnBrowse() {
    // An unset chooser counts as a cancelled one and gives an empty path.
    const QString chosen =
        folder_chooser() ? folder_chooser()(this, QString::fromLatin1(kBrowseTitle)) : QString();
    // The empty path is tested first because QDir takes an empty path as the current directory,
    // which would pass as readable. A cancelled dialog or an unreadable folder leaves the field as
    // it was.
    if (chosen.isEmpty() || !QDir(chosen).isReadable()) return;
    folder_->setText(chosen);
}

// Only creates and arranges the controls. Values come from Load, and visibility and enabling from
// the rule functions, all of which rely on every control made here.
void COptionsRun::Build() {
    auto* layout = new QVBoxLayout(this);
    auto* methods = new QGroupBox(QStringLiteral("Evaluation method"), this);
    auto* method_layout = new QVBoxLayout(methods);
    method_ = new QButtonGroup(this);
    // Position 0 is fast sequence, 1 full enumeration and 2 discrete simulation. These numbers are
    // stored as evaluation_method and are used directly in ApplyRunMethodRules and
    // UpdateMethodControls.
    add_radios(method_, method_layout, methods,
               {{62146, "&Fast sequence evaluation (exact EV)"},
                {62147, "Full tree enu&meration"},
                {62148, "&Discrete tree simulation (approximate EV)"}});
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

    auto* optimizations = new QGroupBox(QStringLiteral("Compile time optimizations"), this);
    auto* optimization_layout = new QVBoxLayout(optimizations);
    // The order fixes the indexes 0, 1 and 2 of optimizations_, which Load, Store and Control use
    // without names.
    const std::pair<int, const char*> boxes[] = {{kRunExpressionOptimization, "&Expression optimization"},
                                                  {kRunSeriesOptimization, "&Series optimization"},
                                                  {kRunLotteryOptimization, "&Lottery optimization"}};
    for (int i = 0; i < 3; ++i) {
        optimizations_[i] = check_box(boxes[i].first, boxes[i].second, optimizations);
        optimization_layout->addWidget(optimizations_[i]);
    }
    layout->addWidget(optimizations);

    auto* intervals_row = new QHBoxLayout;
    auto* intervals_label = new QLabel(QStringLiteral("Number of inter&vals:"), this);
    intervals_ = new QLineEdit(this);
    intervals_->setObjectName(QStringLiteral("OptionsRun%1").arg(kRunIntervals));
    intervals_label->setBuddy(intervals_);
    all_samples_ = check_box(kRunAllSamples, "&All samples", this);
    intervals_row->addWidget(intervals_label);
    intervals_row->addWidget(intervals_);
    intervals_row->addWidget(all_samples_);
    layout->addLayout(intervals_row);
    intervals_note_ = new QLabel(this);
    intervals_note_->setObjectName(QStringLiteral("OptionsRun%1").arg(kRunIntervalsNote));
    layout->addWidget(intervals_note_);

    auto* type = new QGroupBox(QStringLiteral("Default Type"), this);
    auto* type_layout = new QHBoxLayout(type);
    profile_type_ = new QButtonGroup(this);
    // Position 0 is cumulative and 1 is histogram, the same numbers as distribution_graph_format.
    add_radios(profile_type_, type_layout, type,
               {{kRunCumulative, "C&umulative"}, {kRunHistogram, "&Histogram"}});
    layout->addWidget(type);
    policy_selection_ = check_box(
        kRunPolicySelection, "Use selection from Policy Tree for Subtree Ris&k Profile settings", this);
    layout->addWidget(policy_selection_);
    clear_outputs_ = check_box(kRunClearOutputs, "&Clear unsaved outputs without prompting", this);
    layout->addWidget(clear_outputs_);

    endpoint_label_ = new QLabel(QStringLiteral("When recording a large number of endpoints:"), this);
    endpoint_label_->setObjectName(QStringLiteral("OptionsRun%1").arg(kRunEndpointLabel));
    layout->addWidget(endpoint_label_);
    auto* display_row = new QHBoxLayout;
    endpoint_display_ = new QButtonGroup(this);
    // The positions are the values of large_endpoint_display: 0 don't display, 1 display, 2
    // prompt.
    add_radios(endpoint_display_, display_row, this,
               {{kRunDontDisplay, "Don't dis&play in grid"}, {kRunDisplay, "Displa&y"},
                {kRunPrompt, "P&rompt"}});
    layout->addLayout(display_row);
    auto* large_row = new QHBoxLayout;
    large_label_ = new QLabel(QStringLiteral("Large is"), this);
    large_ = new QLineEdit(this);
    large_->setObjectName(QStringLiteral("OptionsRun%1").arg(kRunLargeThreshold));
    large_label_->setBuddy(large_);
    large_tail_ = new QLabel(QStringLiteral("endpoints (applies to this computer)"), this);
    large_row->addWidget(large_label_);
    large_row->addWidget(large_);
    large_row->addWidget(large_tail_);
    layout->addLayout(large_row);

    gather_attributes_ = check_box(
        kRunGatherAttributes,
        "&Gather attribute expected values in the Policy Tree (multiple attribute models only)", this);
    layout->addWidget(gather_attributes_);
    warn_rainbow_ = check_box(kRunWarnRainbow, "&Warn if large number of Rainbow Diagram steps", this);
    layout->addWidget(warn_rainbow_);
    option_value_states_ = check_box(
        kRunOptionValueStates, "Use default states defined in node definition for &Option Value Chart",
        this);
    layout->addWidget(option_value_states_);

    // One group box holds the folder and the time-out, so ApplyModeRules can hide both by hiding
    // the group.
    auto* recording = new QGroupBox(QStringLiteral("Parallel endpoint recording"), this);
    recording->setObjectName(QStringLiteral("OptionsRun%1").arg(kRunRecordingGroup));
    auto* recording_rows = new QVBoxLayout(recording);
    auto* recording_row = new QHBoxLayout;
    recording_rows->addLayout(recording_row);
    auto* folder_label = new QLabel(QStringLiteral("Working directory:"), recording);
    folder_ = new QLineEdit(recording);
    folder_->setObjectName(QStringLiteral("OptionsRun%1").arg(kRunWorkingDirectory));
    folder_label->setBuddy(folder_);
    browse_ = new QPushButton(QStringLiteral("&Browse..."), recording);
    browse_->setObjectName(QStringLiteral("OptionsRun%1").arg(kRunBrowse));
    recording_row->addWidget(folder_label);
    recording_row->addWidget(folder_);
    recording_row->addWidget(browse_);
    // How long the client leaves a range with a server that has not delivered it before it gives
    // the range to a server that has finished.
    auto* time_out_row = new QHBoxLayout;
    auto* time_out_label = new QLabel(QStringLiteral("Server time-out:"), recording);
    server_time_out_ = new QSpinBox(recording);
    server_time_out_->setObjectName(QStringLiteral("OptionsRun%1").arg(kRunServerTimeOut));
    server_time_out_->setRange(0, kMostRecordingTimeOutSeconds);
    // A spin box shows its special text at its minimum, so 0 seconds appears as "None".
    server_time_out_->setSpecialValueText(QStringLiteral("None"));
    time_out_label->setBuddy(server_time_out_);
    time_out_row->addWidget(time_out_label);
    time_out_row->addWidget(server_time_out_);
    time_out_row->addWidget(new QLabel(
        QStringLiteral("seconds; then the server's endpoints go to a server that has finished"), recording));
    recording_rows->addLayout(time_out_row);
    layout->addWidget(recording);
    recording_ = recording;
}

// Settles what the page offers from mode_, simulation_, sensitivity_ and in_sheet_, none of which
// change afterwards. It runs before Load, which looks at the state left here.
void COptionsRun::ApplyModeRules() {
    // The working directory belongs to this computer's settings sheets only.
    if (in_sheet_) {
        folder_->setText(fw::to_qstring(engine_host.profile_settings.path_parallel_endpt_recdr));
        // Shown in whole seconds with the fraction dropped, so 1500 ms appears as 1. Store makes
        // the same conversion before comparing, so an untouched time-out is not written again.
        server_time_out_->setValue(static_cast<int>(recording_time_out_ms() / 1000));
    } else
        recording_->hide();
    // Compile-time choices belong to the document's settings, not to one run.
    for (QCheckBox* box : optimizations_) box->setEnabled(mode_ == 0);
    if (mode_ != 0) {
        // Keeping every sample is for a model that must be simulated, and only when its
        // compiled program allows it (no utility function).
        if (simulation_ == 1) {
            const RunContext* run = session_.Run();
            // There may be no run or no compiled model yet. In that case the box stays available.
            const CompiledModel* compiled = run ? run->compiled_model : nullptr;
            if (compiled != nullptr && compiled->utility_defined) {
                // Disabling the box also tells Load not to check it from the stored value.
                all_samples_->setEnabled(false);
                all_samples_->setChecked(false);
            }
        } else {
            // Hidden but not cleared: Load may still check the box, so UpdateIntervals has to ask
            // whether it is hidden.
            all_samples_->hide();
            intervals_note_->setText(QStringLiteral("(Intervals also used in Time Series Percentiles)"));
        }
    }
    // The sensitivity choices belong to the sensitivity sheets of a document; the output and
    // endpoint choices to its own run settings.
    const bool sensitivity = sensitivity_ && mode_ == 0;
    const bool ordinary = !sensitivity_ && mode_ == 0;
    policy_selection_->setVisible(sensitivity);
    warn_rainbow_->setEnabled(sensitivity);
    option_value_states_->setEnabled(sensitivity);
    // The casts give the list one element type, which the loop needs. The state of large_ also
    // decides in Store whether the threshold is checked and written.
    for (QWidget* w : {static_cast<QWidget*>(endpoint_label_), static_cast<QWidget*>(large_),
                       static_cast<QWidget*>(gather_attributes_),
                       static_cast<QWidget*>(clear_outputs_)})
        w->setEnabled(ordinary);
    // A button group is not a widget and cannot be disabled as a whole, so each button is set by
    // itself.
    for (int position = 0; position < 3; ++position)
        endpoint_display_->button(position)->setEnabled(ordinary);
    for (int position = 0; position < 2; ++position)
        profile_type_->button(position)->setEnabled(ordinary);
}

// Runs after Load because it may have to move the loaded choice. In mode 0 it does nothing, so a
// document's settings can hold any of the three methods.
void COptionsRun::ApplyRunMethodRules() {
    if (mode_ == 0) return;
    // Before a run only the methods the model allows are offered; a replay of recorded
    // endpoints can only enumerate them.
    QAbstractButton* fast = method_->button(0);
    QAbstractButton* full = method_->button(1);
    // In mode 1 with simulation_ 2 all three methods are offered; with simulation_ 0 discrete
    // simulation is not. With simulation_ 1 all three are disabled and the loaded method stays
    // checked. In mode 2 only full enumeration can remain.
    fast->setEnabled(mode_ == 1 && simulation_ != 1);
    full->setEnabled(simulation_ != 1);
    method_->button(2)->setEnabled(mode_ == 1 && simulation_ == 2);
    // The group is exclusive, so checking full enumeration unchecks the fast method. A later Store
    // then writes the replaced method to the document.
    if (document_.compiled_model.fast_sequence_evaluation == 0) {
        if (fast->isChecked()) full->setChecked(true);
        fast->setEnabled(false);
    }
    if (mode_ == 2) full->setText(QStringLiteral("Full tree enumeration from endpoints"));
}

// A document's settings keep the field open whatever the box says. For a run, a checked box closes
// it, but only if the box is offered. isHidden() is used because isVisible() would also be false
// while the page has not been shown yet.
void COptionsRun::UpdateIntervals() {
    if (mode_ != 0) intervals_->setEnabled(all_samples_->isHidden() || !all_samples_->isChecked());
}

// Fills the controls from the document, except for the endpoint threshold, which comes from the
// session. The recording group is filled earlier, in ApplyModeRules.
void COptionsRun::Load() {
    const RunOptions& o = document_.run_options;
    optimizations_[0]->setChecked(o.expression_optimization != 0);
    optimizations_[1]->setChecked(o.series_optimization != 0);
    optimizations_[2]->setChecked(o.lottery_optimization != 0);
    intervals_->setText(QString::number(o.distribution_intervals));
    // ApplyModeRules disables the box when the compiled model defines a utility function. It then
    // stays unchecked even if the document has the setting on.
    if (all_samples_->isEnabled()) all_samples_->setChecked(o.all_samples != 0);
    // The stored method; unset shows as the first position.
    const int stored = o.evaluation_method;
    // A stored -1 checks position 0, so one method is checked after loading and Store writes a
    // value from 0 to 2.
    method_->button(stored >= 0 && stored <= 2 ? stored : 0)->setChecked(true);
    initial_->setText(QString::number(o.samples_initial));
    minimum_->setText(QString::number(o.samples_restart));
    // A negative type (none chosen) checks neither button.
    if (o.distribution_graph_format == 0 || o.distribution_graph_format == 1)
        profile_type_->button(o.distribution_graph_format)->setChecked(true);
    policy_selection_->setChecked(o.subtree_profile_from_policy_tree != 0);
    clear_outputs_->setChecked(o.clear_outputs_silently != 0);
    // A value outside 0 to 2 checks no button, and Store then leaves the stored value as it is.
    if (o.large_endpoint_display >= 0 && o.large_endpoint_display <= 2)
        endpoint_display_->button(o.large_endpoint_display)->setChecked(true);
    large_->setText(QString::number(session_.Settings().max_endpt_display));
    gather_attributes_->setChecked(o.fat_policy != 0);
    // The flag has the opposite sense of the box: the box is checked while the bit is clear.
    warn_rainbow_->setChecked((document_.advanced_flags & kAdvancedNoRainbowWarningBit) == 0);
    option_value_states_->setChecked(o.option_value_default_states != 0);
}

// Maps ids to members directly and not by object name. Unknown ids give null, and no case covers
// the method buttons or the two sample fields.
QWidget* COptionsRun::Control(int id) const {
    switch (id) {
    case kRunCumulative: return profile_type_->button(0);
    case kRunHistogram: return profile_type_->button(1);
    case kRunPolicySelection: return policy_selection_;
    case kRunClearOutputs: return clear_outputs_;
    case kRunEndpointLabel: return endpoint_label_;
    case kRunDontDisplay: return endpoint_display_->button(0);
    case kRunDisplay: return endpoint_display_->button(1);
    case kRunPrompt: return endpoint_display_->button(2);
    case kRunLargeThreshold: return large_;
    case kRunGatherAttributes: return gather_attributes_;
    case kRunWarnRainbow: return warn_rainbow_;
    case kRunOptionValueStates: return option_value_states_;
    case kRunExpressionOptimization: return optimizations_[0];
    case kRunSeriesOptimization: return optimizations_[1];
    case kRunLotteryOptimization: return optimizations_[2];
    case kRunIntervals: return intervals_;
    case kRunAllSamples: return all_samples_;
    case kRunIntervalsNote: return intervals_note_;
    case kRunRecordingGroup: return recording_;
    case kRunWorkingDirectory: return folder_;
    case kRunBrowse: return browse_;
    case kRunServerTimeOut: return server_time_out_;
    default: return nullptr;
    }
}

// The sample counts are open in a document's settings and whenever simulation_ is 1. With
// simulation_ 2 in a run they follow the method, so choosing full enumeration greys them out. With
// simulation_ 0 in a run they stay closed.
void COptionsRun::UpdateMethodControls() {
    const bool discrete = method_->checkedId() == 2;
    settings_->setEnabled(discrete);
    const bool counts = mode_ == 0 || simulation_ == 1 || (simulation_ != 0 && discrete);
    for (QWidget* w : {static_cast<QWidget*>(initial_), static_cast<QWidget*>(minimum_),
                       static_cast<QWidget*>(initial_label_), static_cast<QWidget*>(minimum_label_)})
        w->setEnabled(counts);
}

// The dialog is given the document itself and not a copy. After OK the two counts are read back
// into the fields, since Store would otherwise write the older field texts over them. Cancel
// leaves the fields alone.
void COptionsRun::OnSimulationSettings() {
    CDiscreteTreeSimDlg dialog(this);
    dialog.document = &document_;
    if (dialog.exec() != QDialog::Accepted) return;
    initial_->setText(QString::number(document_.run_options.samples_initial));
    minimum_->setText(QString::number(document_.run_options.samples_restart));
}

// Returns false at the first bad number, with a warning and the cursor in that field. All four
// number fields are read into locals first, so a refused page has changed nothing.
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
    // Preset with the document's own number, so a disabled field writes back what was there.
    int intervals = document_.run_options.distribution_intervals;
    if (intervals_->isEnabled() && !read_bounded(intervals_, 0, 10000, intervals)) {
        show_warning(kIntervalRange);
        intervals_->setFocus();
        return false;
    }
    // The threshold is taken only where the page lets it be edited.
    int large = session_.Settings().max_endpt_display;
    if (large_->isEnabled() && !read_bounded(large_, 1, kMaxEndptDisplayLimit, large)) {
        show_warning(kLargeRange);
        large_->setFocus();
        return false;
    }
    // Nothing below can refuse the page any more. The writes start here.
    RunOptions& o = document_.run_options;
    o.evaluation_method = method_->checkedId();
    o.samples_initial = initial;
    o.samples_restart = minimum;
    o.expression_optimization = optimizations_[0]->isChecked() ? 1 : 0;
    o.series_optimization = optimizations_[1]->isChecked() ? 1 : 0;
    o.lottery_optimization = optimizations_[2]->isChecked() ? 1 : 0;
    o.distribution_intervals = intervals;
    o.all_samples = all_samples_->isChecked() ? 1 : 0;
    // With neither type chosen checkedId() is -1, and the document keeps its value instead of
    // having -1 written over it.
    o.distribution_graph_format = profile_type_->checkedId() >= 0 ? profile_type_->checkedId()
                                                                  : o.distribution_graph_format;
    o.subtree_profile_from_policy_tree = policy_selection_->isChecked() ? 1 : 0;
    o.clear_outputs_silently = clear_outputs_->isChecked() ? 1 : 0;
    if (endpoint_display_->checkedId() >= 0) o.large_endpoint_display = endpoint_display_->checkedId();
    o.fat_policy = gather_attributes_->isChecked() ? 1 : 0;
    o.option_value_default_states = option_value_states_->isChecked() ? 1 : 0;
    // Sets or clears just this one bit and keeps the other advanced flags.
    if (warn_rainbow_->isChecked())
        document_.advanced_flags &= ~kAdvancedNoRainbowWarningBit;
    else
        document_.advanced_flags |= kAdvancedNoRainbowWarningBit;
    // The limit is the program's, kept for this computer.
    if (large_->isEnabled()) {
        // The threshold is held in two places, the session's settings and the run command's
        // settings, and both have to get the new number.
        session_.Settings().max_endpt_display = large;
        run_command_settings.max_endpoint_display = large;
    }
    // Outside a sheet the folder field was never filled, so storing it would replace the real
    // folder with an empty one.
    if (in_sheet_) {
        const std::string folder = fw::to_bytes(folder_->text().trimmed());
        // A reference, so the assignment below changes the engine host's own setting.
        std::string& stored = engine_host.profile_settings.path_parallel_endpt_recdr;
        const ProfileWrites writes = RunFolderWrites(folder, stored);
        // The value in memory follows only when ApplyProfileWrites returns 0. After a failed write
        // the program keeps working with the folder that is in force.
        if (!writes.empty() && ApplyProfileWrites(writes) == 0) stored = folder;
        // Taken from stored and not from the typed text, so the flag agrees with the folder in
        // force even when the write failed.
        engine_host.engine_host_settings.parallel_recorder_path_set = stored.empty() ? 0 : 1;
        // The comparison comes first, so an unchanged time-out causes no profile write. A failed
        // write only brings a warning: the document's settings are already stored by then, and the
        // page still counts as accepted.
        if (server_time_out_->value() != static_cast<int>(recording_time_out_ms() / 1000) &&
            profile_put_int(kRecordingTimeOutKey, server_time_out_->value()) != 0)
            show_warning("The server time-out could not be stored in the profile.");
    }
    // Comes last, once the document's options and flags have their new values, and is not reached
    // when a field was refused.
    document_.UpdateStatusFlags(0, 0, 1, 0);
    return true;
}

}  // namespace jov
