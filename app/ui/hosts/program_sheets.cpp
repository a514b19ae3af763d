/*
 * Builds the settings sheets for programs and models and moves their values between documents and
 * controls. read_program_links turns a document's fields into a ProgramLinks record, Build fills
 * the controls from it, Values() reads the controls back into a new record, and
 * store_program_links writes that to the document. The caller does the last step after OK, so this
 * sheet does not change the document by itself. The run settings sheet works differently: its page
 * holds the document and stores into it when the page is left.
 */
#include "app/ui/hosts/program_sheets.h"

#include <QCheckBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstdlib>
#include <limits>

#include "app/ui/options/options_run_page.h"
#include "core/errors.h"
#include "model/draw_doc.h"
#include "workspace/ui/program_view.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The time-out in seconds is held in milliseconds in a 32-bit field.
constexpr int kMaxTimeOutSeconds = std::numeric_limits<std::int32_t>::max() / 1000;
// Lies well inside the range of a double, which ends near 1.8e308, so 1e300 is accepted and 1e301
// refused.
constexpr double kPenaltyLimit = 1e300;

// The "Sequence" page: the penalty must be a number in range before the page can be left.
class SequencePage : public fw::PropertyPage {
public:
    SequencePage(QWidget* parent, const QString& title) : PropertyPage(title, parent) {
        SetHelpTopic("IDD_OPTIONS_TREE");
    }
    // Build sets this after making the field. It must be set before the page can be left, since
    // OnKillActive uses it without a null check.
    QLineEdit* penalty = nullptr;

    bool OnKillActive() override {
        bool ok = false;
        const double value = penalty->text().trimmed().toDouble(&ok);
        if (ok && value >= -kPenaltyLimit && value <= kPenaltyLimit) return true;
        show_warning("Please enter a number between -1e+300 and 1e+300.");
        penalty->setFocus();
        penalty->selectAll();
        // Returning false keeps the user on the page, with the text selected so that typing
        // replaces it.
        return false;
    }
};

// The object name is built from the id, so id 5 gives "Control5" and the box can be found by that
// name. The page is the box's parent and deletes it.
QCheckBox* add_check(QWidget* page, QFormLayout* form, int id, const char* label, bool on) {
    auto* box = new QCheckBox(QString::fromLatin1(label), page);
    box->setObjectName(QStringLiteral("Control%1").arg(id));
    box->setChecked(on);
    form->addRow(box);
    return box;
}

}  // namespace

ProgramLinks read_program_links(const CJovInputDoc& document) {
    ProgramLinks v;
    // Whole seconds only: the division drops the rest, so 2500 ms reads as 2.
    v.links.time_out_seconds = static_cast<int>(document.dde_timeout_ms / 1000);
    v.links.reset_after_run = document.reset_sheet_values != 0;
    v.links.disable_screen_updating = document.disable_sheet_screen_updating != 0;
    v.links.read_only = document.open_workbooks_read_only != 0;
    v.links.ignore_unsupported = document.run_options.IgnoreUnsuppDataTypes != 0;
    v.links.database_row = false;  // programs have no database extraction
    v.sequence.has_model = false;
    // Two boxes share this one mode field: 0 means neither, 1 means default states with the linked
    // event check, and any other value means default states without it.
    v.sequence.use_default_states = document.run_options.links_sequence_mode != 0;
    v.sequence.check_linked_events = document.run_options.links_sequence_mode == 1;
    v.sequence.allow_already_active = document.run_options.AllowEventAlreadyActive != 0;
    v.sequence.penalty = document.run_options.AlreadyActivePenalty;
    if (const auto* model = dynamic_cast<const CDrawDoc*>(&document)) {
        v.sequence.has_model = true;
        // Any nonzero grouping becomes 1, so a record read from a model has one of the two radio
        // buttons chosen and never the -1 that Values() can give.
        v.sequence.grouping = model->tree_init_grouping == 0 ? 0 : 1;
        v.sequence.by_branch_utility = (model->advanced_flags & kAdvancedUtilityByBranch) != 0;
    }
    return v;
}

void store_program_links(CJovInputDoc& document, const ProgramLinks& v) {
    const int seconds = v.links.time_out_seconds;
    // Zero or an out-of-range number leaves the old time-out in place. The upper limit, 2147483
    // seconds, gives 2147483000 ms, which still fits the field; 30 seconds is stored as 30000.
    if (seconds > 0 && seconds <= kMaxTimeOutSeconds &&
        static_cast<std::uint32_t>(seconds) * 1000u != document.dde_timeout_ms)
        document.dde_timeout_ms = static_cast<std::uint32_t>(seconds) * 1000u;
    document.reset_sheet_values = v.links.reset_after_run ? 1 : 0;
    document.disable_sheet_screen_updating = v.links.disable_screen_updating ? 1 : 0;
    document.open_workbooks_read_only = v.links.read_only ? 1 : 0;
    const std::int32_t ignore = v.links.ignore_unsupported ? 1 : 0;
    // Compared before the assignment below; afterwards the two would be equal and the result would
    // always be 0.
    const int ignore_changed = document.run_options.IgnoreUnsuppDataTypes != ignore ? 1 : 0;
    document.run_options.IgnoreUnsuppDataTypes = ignore;
    document.UpdateStatusFlags(0, 0, 1, ignore_changed);
    // Folds the two boxes back into the single mode field that read_program_links takes apart.
    document.run_options.links_sequence_mode = TreeDependencyChecking(v.sequence);
    document.run_options.AllowEventAlreadyActive = v.sequence.allow_already_active ? 1 : 0;
    document.run_options.AlreadyActivePenalty = v.sequence.penalty;
    // Both tests are needed: the document must be a model, and the values must come from a sheet
    // that had the model's controls. Otherwise grouping and the utility flag stay as they are.
    if (auto* model = dynamic_cast<CDrawDoc*>(&document); model && v.sequence.has_model) {
        // Neither radio chosen keeps the model's grouping.
        if (v.sequence.grouping >= 0) model->tree_init_grouping = v.sequence.grouping;
        // Only this one bit is set or cleared, so the other advanced flags survive.
        if (v.sequence.by_branch_utility)
            model->advanced_flags |= kAdvancedUtilityByBranch;
        else
            model->advanced_flags &= ~kAdvancedUtilityByBranch;
    }
    document.UpdateStatusFlags(0, 0, 1, 1);
}

QString program_links_title(const CEditTextDoc& document) {
    return QStringLiteral("Program Links - ") + QString::fromStdString(document.title);
}

CProgramLinksSheet::CProgramLinksSheet(const CEditTextDoc& document, int command,
                                       QWidget* parent)
    : PropertySheet(program_links_title(document), parent) {
    Build(document, command, false, false);
}

// The caller supplies append_table_name because read_program_links does not fill it in.
CProgramLinksSheet::CProgramLinksSheet(const CJovInputDoc& model, bool append_table_name, int command,
                                       QWidget* parent)
    : PropertySheet(QStringLiteral("Model Settings - ") + QString::fromStdString(model.title), parent) {
    Build(model, command, true, append_table_name);
}

// `model` decides which controls exist. For a program, append_, the two radio buttons and
// by_branch_ are not created, and Values() and Check() rely on those pointers being null then. The
// document is read once, so later changes to it do not show in an open sheet.
void CProgramLinksSheet::Build(const CJovInputDoc& document, int command, bool model, bool append_table_name) {
    setObjectName("ProgramLinksSheet");
    const ProgramLinks v = read_program_links(document);

    auto* links = new fw::PropertyPage(QStringLiteral("Links"), this);
    links->SetHelpTopic("IDD_OPTIONS_SPREADSHEET");
    auto* lf = new QFormLayout(links);
    time_out_ = new QSpinBox(links);
    time_out_->setObjectName("Control62202");
    // The range must come before the value: a spin box starts with 0 to 99 and clamps what it is
    // given, so 120 would turn into 99.
    time_out_->setRange(0, kMaxTimeOutSeconds);
    time_out_->setValue(v.links.time_out_seconds);
    lf->addRow(QStringLiteral("Spreadsheet &time out (seconds Jov waits for a response from Excel):"),
               time_out_);
    reset_ = add_check(links, lf, kLinksReset, "&Reset Excel values/formulas after run",
                       v.links.reset_after_run);
    screen_ = add_check(links, lf, kLinksScreenUpdating, "Disable Excel &screen updating during run",
                        v.links.disable_screen_updating);
    ignore_ = add_check(links, lf, kLinksIgnoreUnsupported,
                        "&Ignore unsupported data types when requesting values; treat as zeroes",
                        v.links.ignore_unsupported);
    read_only_ = add_check(links, lf, kLinksReadOnly, "Open Excel workbooks read only",
                           v.links.read_only);
    if (model)
        append_ = add_check(links, lf, kLinksAppendTableName, "&Append table name to Node ID when extracting data",
                            append_table_name);
    // Starts unticked each time, so the wish to keep the settings as defaults has to be given anew
    // whenever the sheet is opened.
    links_defaults_ = add_check(links, lf, kLinksSaveDefaults,
                                "Use these settings for new &models/programs", false);
    AddPage(links);

    auto* sequence = new SequencePage(this, model ? QStringLiteral("Decision Tree") : QStringLiteral("Sequence"));
    auto* sf = new QFormLayout(sequence);
    default_states_ = add_check(
        sequence, sf, kSequenceDefaultStates,
        "&Use default states in value calculations for conditioning events in an unknown state",
        v.sequence.use_default_states);
    check_linked_ = add_check(sequence, sf, kSequenceCheckLinked,
                              model ? "&Check that linked events are in tree"
                                    : "&Check that linked events are in sequence",
                              v.sequence.check_linked_events);
    // Set by hand for the opening state, because toggled is emitted only on a change and the box
    // was ticked before the connection below was made.
    check_linked_->setEnabled(v.sequence.use_default_states);
    connect(default_states_, &QCheckBox::toggled, check_linked_, &QCheckBox::setEnabled);
    allow_ = add_check(sequence, sf, kSequenceAllow,
                       "Allow event already active and &halt with penalty value:",
                       v.sequence.allow_already_active);
    // Fifteen significant digits keep a typed decimal readable: 0.1 comes back as 0.1, where
    // seventeen digits would show 0.10000000000000001.
    penalty_ = new QLineEdit(QString::number(v.sequence.penalty, 'g', 15), sequence);
    penalty_->setObjectName("Control63428");
    sf->addRow(penalty_);
    sequence->penalty = penalty_;
    if (model) {
        // Both belong to the model and are stored by this page.
        sf->addRow(new QLabel(QStringLiteral("Alternative/outcome grouping for newly added nodes:"), sequence));
        // The two radio buttons share a parent, which makes Qt treat them as exclusive: choosing
        // one clears the other.
        symmetric_ = new QRadioButton(QStringLiteral("&Symmetric"), sequence);
        symmetric_->setObjectName(QStringLiteral("Control%1").arg(kTreeGroupingSymmetric));
        asymmetric_ = new QRadioButton(QStringLiteral("&Asymmetric"), sequence);
        asymmetric_->setObjectName(QStringLiteral("Control%1").arg(kTreeGroupingAsymmetric));
        symmetric_->setChecked(v.sequence.grouping == 0);
        asymmetric_->setChecked(v.sequence.grouping == 1);
        sf->addRow(symmetric_, asymmetric_);
        sf->addRow(new QLabel(QStringLiteral("Advanced settings"), sequence));
        by_branch_ = add_check(sequence, sf, kTreeUtilityByBranch, "&Risk tolerance and utility functions by branch",
                               v.sequence.by_branch_utility);
    }
    sequence_defaults_ = add_check(sequence, sf, kSequenceSaveDefaults,
                                   "Use these settings for new &models/programs", false);
    AddPage(sequence);

    // Page numbers follow the order of the AddPage calls, Links being 0 and the sequence page 1.
    // Any command but kProgramSequence opens on Links.
    SetActivePage(command == kProgramSequence ? 1 : 0);
}

// Callers must expect null, not just for an unknown id but also for the append and by-branch boxes
// on a program's sheet.
QCheckBox* CProgramLinksSheet::Check(int id) const {
    switch (id) {
    case kLinksReset: return reset_;
    case kLinksScreenUpdating: return screen_;
    case kLinksIgnoreUnsupported: return ignore_;
    case kLinksReadOnly: return read_only_;
    case kLinksSaveDefaults: return links_defaults_;
    case kSequenceDefaultStates: return default_states_;
    case kSequenceCheckLinked: return check_linked_;
    case kSequenceAllow: return allow_;
    case kSequenceSaveDefaults: return sequence_defaults_;
    case kLinksAppendTableName: return append_;
    case kTreeUtilityByBranch: return by_branch_;
    default: return nullptr;
    }
}

ProgramLinks CProgramLinksSheet::Values() const {
    ProgramLinks v;
    v.links.time_out_seconds = time_out_->value();
    v.links.reset_after_run = reset_->isChecked();
    v.links.disable_screen_updating = screen_->isChecked();
    v.links.ignore_unsupported = ignore_->isChecked();
    v.links.read_only = read_only_->isChecked();
    // The append box exists only on a model's sheet, so its presence tells whether the database
    // row applies.
    v.links.database_row = append_ != nullptr;
    v.links.append_table_name = append_ != nullptr && append_->isChecked();
    v.links.save_defaults = links_defaults_->isChecked();
    v.sequence.has_model = false;
    v.sequence.use_default_states = default_states_->isChecked();
    // The second box counts only while the first is on.
    v.sequence.check_linked_events = default_states_->isChecked() && check_linked_->isChecked();
    v.sequence.allow_already_active = allow_->isChecked();
    // No check here: text that is not a number would give 0. SequencePage::OnKillActive has to
    // have passed the field first.
    v.sequence.penalty = penalty_->text().trimmed().toDouble();
    v.sequence.save_defaults = sequence_defaults_->isChecked();
    // symmetric_ stands for the whole group of model controls, since Build makes asymmetric_ and
    // by_branch_ in the same block; they can be used here without their own null checks.
    if (symmetric_) {
        v.sequence.has_model = true;
        // With neither button chosen the result is -1, which store_program_links takes as "leave
        // the grouping alone".
        v.sequence.grouping = symmetric_->isChecked() ? 0 : asymmetric_->isChecked() ? 1 : -1;
        v.sequence.by_branch_utility = by_branch_->isChecked();
    }
    return v;
}

namespace {

// The run page inside the sheet: it checks and stores its values when the sheet closes with OK.
class RunSettingsPage : public fw::PropertyPage {
public:
    RunSettingsPage(DesktopSession& session, CJovInputDoc& document, int simulation, bool sensitivity,
                    QWidget* parent)
        : fw::PropertyPage(QStringLiteral("Run"), parent),
          run_(new COptionsRun(session, document, simulation, 0, sensitivity, true, this)) {
        SetHelpTopic("IDD_OPTIONS_RUN");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(run_);
    }
    COptionsRun* Run() const { return run_; }
    // A false result from Store() refuses to leave the page, so the sheet stays open until the
    // values are accepted.
    bool OnKillActive() override { return run_->Store(); }

private:
    COptionsRun* run_;
};

}  // namespace

// The command picks both the title and the sensitivity flag handed to the page; any command but
// kSensitivitySettings gives the ordinary run settings.
CRunSettingsSheet::CRunSettingsSheet(DesktopSession& session, CJovInputDoc& document, int command,
                                     QWidget* parent, int simulation)
    : fw::PropertySheet((command == kSensitivitySettings ? QStringLiteral("Sensitivity Run Settings - ")
                                                            : QStringLiteral("Run Settings - ")) +
                            QString::fromStdString(document.title),
                        parent) {
    auto* page = new RunSettingsPage(session, document, simulation, command == kSensitivitySettings, this);
    // Points into the page, so it must not be used once the page is gone.
    run_ = page->Run();
    AddPage(page);
}

void run_program_settings_sheet(DesktopSession& session, CEditTextDoc& document, int command, QWidget* parent) {
    if (command == kRunSettings || command == kSensitivitySettings) {
        CRunSettingsSheet sheet(session, document, command, parent);
        // No values are copied after exec(), because the page writes to the document itself
        // through Store().
        sheet.exec();
        document.UpdateStatusFlags(0, 0, 1, 1);
        return;
    }
    if (command != kProgramLinks && command != kProgramSequence) return;
    CProgramLinksSheet sheet(document, command, parent);
    if (sheet.exec() != QDialog::Accepted) return;
    const ProgramLinks v = sheet.Values();
    store_program_links(document, v);
    // The "Use these settings for new" ticks travel in the two records to these calls;
    // store_program_links does not read them itself. Cancel has returned before this point, so it
    // leaves the defaults alone.
    ApplyProfileWrites(LinksDefaults(v.links));
    ApplyProfileWrites(TreeDefaults(v.sequence));
}

}  // namespace jov
