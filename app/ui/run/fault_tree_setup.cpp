/*
 * Runs the minimal cut set and partial derivative commands, and makes programs from fault trees or
 * edits their intervals and nodes. The first two prepare a run, list the binaries of its compiled
 * model in a set-up dialog, and generate under a cancel dialog. Both dialogs read their defaults
 * from the record behind cut_set_dialog_state() and write it on OK. A dialog's Symbol pointers
 * belong to the compiled model, so what outlives the command is kept there by name. The other
 * commands work on the document active_fault_tree() picks and have matching functions that tell
 * when they are enabled.
 */
#include "app/ui/run/fault_tree_setup.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

#include "app/ui/run/analysis_setup.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "engine/run_context.h"
#include "faulttree/analysis/model_formula.h"
#include "faulttree/convert/conversion.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/series/intervals.h"
#include "faulttree/ui/ft_interval_dialog.h"
#include "faulttree/ui/ft_node_sheet.h"
#include "framework/shell.h"
#include "lang/compiled_model.h"
#include "lang/fault_tree_pass.h"
#include "lang/symbols.h"
#include "runs/prepare.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// A null symbol counts as not a series, so the result of Top() can be passed in unchecked.
bool is_series(const Symbol* s) { return s != nullptr && s->kind == kKindSeries; }

// A top event candidate: a binary with a gate structure that the compiler did not make.
bool is_top_candidate(const Symbol* s) {
    // The symbol itself is not checked for null; the caller passes entries met while walking the
    // symbol list.
    return s->fault_tree_structure != nullptr && (s->fault_tree_marks & kFaultTreeBasic) == 0 &&
           (s->fault_tree_marks & kFaultTreeHidden) == 0;
}

// Display text only; symbols are matched by name elsewhere. With labels, a binary PUMP whose node
// has the short name Motor reads "PUMP (Motor)". Without labels, a matching node or a short name,
// it is just "PUMP".
std::string binary_text(Symbol* s, ft::CFaultTreeDoc* labels) {
    std::string name(s->name_view());
    if (labels != nullptr) {
        std::string identifier;
        const ft::FaultTreeNode* node = labels->FindNodeByIdentifier(name.c_str(), identifier, true);
        // The short name is copied by its stored length, so it does not depend on a terminating
        // zero.
        if (node != nullptr && node->HasShortName() && node->shortName != nullptr)
            return name + " (" + std::string(node->shortName, static_cast<std::size_t>(node->shortNameLen)) + ")";
    }
    return name;
}

// The whole text one number, as the bounds are read.
bool read_bound(const QString& text, double& out) {
    // Blanks around the number are accepted. After trimming, strtod must stop at the very end:
    // "1e-6" is read, while "1e-6x" stops at the x and is refused.
    const std::string s = text.trimmed().toStdString();
    // Empty text has to be refused here, because strtod would convert nothing and stop on the
    // terminator, which the last test takes for success.
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end != nullptr && *end == '\0';
}

// Scientific notation with six decimals, which read_bound can read back: 0.001 becomes
// "1.000000e-03".
QString format_bound(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%le", v);
    return QString::fromLatin1(buffer);
}

// The parent given here owns the line until a layout places it, so callers do not delete it.
QFrame* rule(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// Built on the first call and kept until the program ends, so references to it stay valid across
// dialogs and commands. Both dialogs share the one record, including the top event and the period.
CutSetDialogState& cut_set_dialog_state() {
    static CutSetDialogState state;
    return state;
}

// The caller gets the symbols in symbol list order, each pointing into the compiled model and
// valid only as long as it. Without a model or a candidate the list is empty and default_index is
// -1.
std::vector<BinaryChoice> top_event_choices(RunContext& context, ft::CFaultTreeDoc* labels, int& default_index) {
    std::vector<BinaryChoice> out;
    default_index = -1;
    if (!context.compiled_model) return out;
    const Symbol* best = nullptr;
    for (Symbol* s = context.compiled_model->symbol_list; s != nullptr; s = s->next) {
        if (!is_top_candidate(s)) continue;
        out.push_back({s, binary_text(s, labels)});
        // Level decides first and order breaks ties: for (level, order) pairs (2, 9), (3, 1), (3,
        // 4) the default is the third. The comparison is strict, so on a full tie the earlier
        // candidate stays.
        if (best == nullptr || s->fault_tree_level > best->fault_tree_level ||
            (s->fault_tree_level == best->fault_tree_level && s->fault_tree_order > best->fault_tree_order)) {
            best = s;
            // The index counts the candidates listed so far, not the symbols passed over, so it
            // can be used directly as the combo box row.
            default_index = static_cast<int>(out.size()) - 1;
        }
    }
    return out;
}

// Reads the top event's formula for the period, then turns each participating event back into a
// symbol by its name. An event whose name finds no binary is left out. A null top event gives an
// empty list.
std::vector<BinaryChoice> contributing_events(RunContext& context, Symbol* top, std::int32_t period,
                                              ft::CFaultTreeDoc* labels) {
    std::vector<BinaryChoice> out;
    if (top == nullptr) return out;
    try {
        const ft::FaultTreeFormula formula = ft::formula_from_model(context, top, ft::CostUse::kNone, period, false);
        for (std::int32_t i : ft::participating_events(formula)) {
            Symbol* s = ft::find_binary(context, formula.events[static_cast<std::size_t>(i)].name.c_str());
            if (s != nullptr) out.push_back({s, binary_text(s, labels)});
        }
    } catch (const JovError&) {
        out.clear();  // the structure cannot be read for this period: nothing to offer
    }
    return out;
}

// Looks only at symbols with some fault tree mark; a cost link on another symbol does not count.
// One hit is enough to open the cost controls of the cut set dialog.
bool model_has_cost_data(RunContext& context) {
    if (!context.compiled_model) return false;
    for (Symbol* s = context.compiled_model->symbol_list; s != nullptr; s = s->next)
        if (s->fault_tree_marks != 0 && s->cost_link != nullptr) return true;
    return false;
}

// ---- The top-event base ---------------------------------------------------------------------

CTopEventDlg::CTopEventDlg(RunContext& context, ft::CFaultTreeDoc* labels, const char* title, const char* help,
                           const char* top_text, QWidget* parent)
    : fw::Dialog(parent, help), context_(context), labels_(labels) {
    // The base builds the top event list and creates the period controls, but the derived
    // constructor places them in its layout and calls UpdatePeriodControls().
    setWindowTitle(QString::fromUtf8(title));
    int default_index = -1;
    choices_ = top_event_choices(context, labels, default_index);
    top_ = new QComboBox(this);
    top_->setObjectName(QStringLiteral("TopEvent"));
    period_label_ = new QLabel(QStringLiteral("Pe&riod:"), this);
    period_ = new QSpinBox(this);
    period_->setObjectName(QStringLiteral("Period"));
    period_label_->setBuddy(period_);
    auto* top_label = new QLabel(QString::fromUtf8(top_text), this);
    top_label->setBuddy(top_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(top_label);
    layout->addWidget(top_);
    // The derived constructors still run after this return, so they test HasCandidates() before
    // touching choices or defaults. The combo box stays empty and Top() gives null.
    if (choices_.empty()) {
        show_warning(kNoTopEvent);
        cut_set_dialog_state().top.clear();
        return;
    }
    // Rows are added in the order of choices_, which lets Top() use the row number as an index
    // into it.
    for (const BinaryChoice& c : choices_) top_->addItem(QString::fromStdString(c.text));
    // The earlier top event stays chosen while it is still a candidate.
    CutSetDialogState& state = cut_set_dialog_state();
    int chosen = default_index;
    for (std::size_t i = 0; i < choices_.size(); ++i)
        if (!state.top.empty() && choices_[i].symbol->name_view() == state.top) chosen = static_cast<int>(i);
    top_->setCurrentIndex(chosen);
    // Connected only after the rows and the selection are set. Otherwise filling the list would
    // call the virtual handler while the derived part of the dialog does not exist yet.
    connect(top_, &QComboBox::currentIndexChanged, this, [this] { OnTopEventChanged(); });
}

// An empty combo box has the index -1, which gives null here.
Symbol* CTopEventDlg::Top() const {
    const int i = top_->currentIndex();
    return i >= 0 && i < static_cast<int>(choices_.size()) ? choices_[static_cast<std::size_t>(i)].symbol : nullptr;
}

// The spin box keeps a number even when disabled, so for a scalar top event its value is ignored
// and kNoPeriod returned.
std::int32_t CTopEventDlg::ChosenPeriod() const { return is_series(Top()) ? period_->value() : ft::kNoPeriod; }

void CTopEventDlg::UpdatePeriodControls() {
    Symbol* top = Top();
    const bool series = is_series(top);
    if (series) {
        // Starts from the period last confirmed, not the one now in the spin box. With bounds 1 to
        // 12, a remembered 5 is shown as 5, while 20 falls back to 1.
        const int current = cut_set_dialog_state().run.period;
        // Setting the range or value can emit valueChanged, which the derivative dialog answers by
        // refilling its event list. Blocking it avoids a refill halfway through; the caller
        // refills once afterwards.
        QSignalBlocker block(period_);
        period_->setRange(top->low_bound(), top->high_bound());
        period_->setValue(current >= top->low_bound() && current <= top->high_bound() ? current : top->low_bound());
        period_->show();
        period_label_->show();
    }
    period_->setEnabled(series);
    period_label_->setEnabled(series);
}

// Only the remembered top event is dropped, so the next dialog starts on the default one. The
// period, bounds and sort orders in the record are not reset.
void CTopEventDlg::reject() {
    cut_set_dialog_state().top.clear();
    fw::Dialog::reject();
}

// ---- Minimal cut sets -----------------------------------------------------------------------

CCutSetGenDlg::CCutSetGenDlg(RunContext& context, ft::CFaultTreeDoc* labels, QWidget* parent)
    : CTopEventDlg(context, labels, "Minimal Cut Sets", "IDD_FT_CUTSETGEN", "Produce C&ut Sets for Event:", parent) {
    // The cast relies on the base constructor having installed a QVBoxLayout; changing the layout
    // type there breaks both derived dialogs.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    auto* period_row = new QHBoxLayout;
    period_row->addWidget(period_label_);
    period_row->addWidget(period_);
    period_row->addStretch();
    layout->addLayout(period_row);

    auto* limit_row = new QHBoxLayout;
    limit_row->addWidget(new QLabel(QStringLiteral("Limit Cut Sets By:"), this));
    limit_row->addWidget(rule(this), 1);
    layout->addLayout(limit_row);
    auto* bounds = new QGridLayout;
    min_probability_ = new QCheckBox(QStringLiteral("Mi&nimum Probability"), this);
    probability_ = new QLineEdit(this);
    probability_->setObjectName(QStringLiteral("Probability"));
    max_cost_ = new QCheckBox(QStringLiteral("Ma&ximum Cost"), this);
    cost_ = new QLineEdit(this);
    cost_->setObjectName(QStringLiteral("Cost"));
    bounds->addWidget(min_probability_, 0, 0);
    bounds->addWidget(probability_, 0, 1);
    bounds->addWidget(max_cost_, 1, 0);
    bounds->addWidget(cost_, 1, 1);
    layout->addLayout(bounds);

    auto* sort_row = new QHBoxLayout;
    sort_row->addWidget(new QLabel(QStringLiteral("Sort By:"), this));
    sort_row->addWidget(rule(this), 1);
    layout->addLayout(sort_row);
    auto* radios = new QHBoxLayout;
    sort_ = new QButtonGroup(this);
    auto* by_probability = new QRadioButton(QStringLiteral("&Probability"), this);
    auto* by_cost = new QRadioButton(QStringLiteral("&Cost"), this);
    // The button ids are the stored sort keys, 0 for probability and 1 for cost. The constructor
    // selects by id and accept() reads the id back.
    sort_->addButton(by_probability, 0);
    sort_->addButton(by_cost, 1);
    radios->addWidget(by_probability);
    radios->addWidget(by_cost);
    layout->addLayout(radios);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCutSetGenDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CCutSetGenDlg::reject);
    layout->addWidget(buttons);
    connect(min_probability_, &QCheckBox::toggled, probability_, &QWidget::setEnabled);
    connect(max_cost_, &QCheckBox::toggled, cost_, &QWidget::setEnabled);
    if (!HasCandidates()) return;

    // A reference to the shared record, not a copy: the flags forced below for a model without
    // cost data change it at once, before OK.
    ft::CutSetRun& run = cut_set_dialog_state().run;
    probability_->setText(format_bound(run.bounds.probability));
    cost_data_ = model_has_cost_data(context);
    if (cost_data_) {
        cost_->setText(format_bound(run.bounds.cost));
    } else {
        // Without cost data only the probability bound can limit the sets.
        run.bounds.probability_enabled = true;
        run.bounds.cost_enabled = false;
        cost_->clear();
        max_cost_->setEnabled(false);
        by_cost->setEnabled(false);
    }
    // A new check box is unchecked, so setChecked(false) emits no toggled signal. The edit fields
    // are therefore enabled or disabled explicitly as well.
    min_probability_->setChecked(run.bounds.probability_enabled);
    probability_->setEnabled(run.bounds.probability_enabled);
    max_cost_->setChecked(run.bounds.cost_enabled);
    cost_->setEnabled(cost_data_ && run.bounds.cost_enabled);
    // Without cost data the cost button is disabled, so a remembered cost order is shown as
    // probability. The stored key itself changes only on OK.
    if (QAbstractButton* b = sort_->button(cost_data_ ? run.sort_key : 0)) b->setChecked(true);
    UpdatePeriodControls();
}

// Both bounds are read before anything is stored, so refused input leaves the record as it was and
// the dialog open.
void CCutSetGenDlg::accept() {
    double probability = 0.0;
    // The probability must be valid even when its check box is off, since the value is stored
    // either way. "0" and "1" pass; "1.5" and an empty field do not.
    if (!read_bound(probability_->text(), probability) || probability < 0.0 || probability > 1.0) {
        show_warning(kInvalidProbability);
        return;
    }
    double cost = 0.0;
    // Without cost data the field was cleared and could not be read as a number, so the check is
    // skipped.
    if (cost_data_ && !read_bound(cost_->text(), cost)) {
        show_warning(kInvalidCost);
        return;
    }
    Symbol* top = Top();
    if (top == nullptr) return;
    CutSetDialogState& state = cut_set_dialog_state();
    state.top = std::string(top->name_view());
    state.run.period = ChosenPeriod();
    state.run.bounds.probability = probability;
    // Without cost data the earlier cost bound stays in the record, ready for a later model that
    // has some.
    if (cost_data_) state.run.bounds.cost = cost;
    state.run.bounds.probability_enabled = min_probability_->isChecked();
    state.run.bounds.cost_enabled = max_cost_->isChecked();
    // With no button checked checkedId() is -1, which is stored as 0, the probability order.
    state.run.sort_key = sort_->checkedId() == 1 ? 1 : 0;
    fw::Dialog::accept();
}

// ---- Partial derivatives --------------------------------------------------------------------

CDerivativeGenDlg::CDerivativeGenDlg(RunContext& context, ft::CFaultTreeDoc* labels, QWidget* parent)
    : CTopEventDlg(context, labels, "Partial Derivatives", "IDD_FT_DERIVATIVEGEN", "&Partial Derivative Event:",
                   parent) {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    auto* respect_label = new QLabel(QStringLiteral("With &Respect To (leave blank for all):"), this);
    with_respect_to_ = new QComboBox(this);
    with_respect_to_->setObjectName(QStringLiteral("WithRespectTo"));
    respect_label->setBuddy(with_respect_to_);
    layout->addWidget(respect_label);
    layout->addWidget(with_respect_to_);
    auto* period_row = new QHBoxLayout;
    period_row->addWidget(period_label_);
    period_label_->setText(QStringLiteral("&Period:"));
    period_row->addWidget(period_);
    period_row->addStretch();
    layout->addLayout(period_row);
    auto* sort_row = new QHBoxLayout;
    sort_row->addWidget(new QLabel(QStringLiteral("Sort By:"), this));
    sort_row->addWidget(rule(this), 1);
    layout->addLayout(sort_row);
    sort_ = new QButtonGroup(this);
    auto* by_value = new QRadioButton(QStringLiteral("Absolute Value of Partial &Derivative"), this);
    auto* by_impact = new QRadioButton(QStringLiteral("Maximum &Impact on the Partial Derivative Event"), this);
    sort_->addButton(by_value, 0);
    sort_->addButton(by_impact, 1);
    layout->addWidget(by_value);
    layout->addWidget(by_impact);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDerivativeGenDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDerivativeGenDlg::reject);
    layout->addWidget(buttons);
    if (!HasCandidates()) return;
    if (QAbstractButton* b = sort_->button(cut_set_dialog_state().derivative_sort == 1 ? 1 : 0)) b->setChecked(true);
    // The period comes first because FillWithRespectTo() asks for the events that contribute in
    // the period shown.
    UpdatePeriodControls();
    FillWithRespectTo();
    // The event last derived for stays chosen while it still contributes.
    const std::string& earlier = cut_set_dialog_state().with_respect_to;
    for (std::size_t i = 0; i < contributing_.size(); ++i)
        if (!earlier.empty() && contributing_[i].symbol->name_view() == earlier)
            with_respect_to_->setCurrentIndex(static_cast<int>(i) + 1);
    // Other events may contribute in another period, so the list is rebuilt on each change. It is
    // connected last, after the remembered event has been selected.
    connect(period_, &QSpinBox::valueChanged, this, [this] { FillWithRespectTo(); });
}

// Replaces the base handler, so it has to update the period controls itself, and before the refill
// that reads them.
void CDerivativeGenDlg::OnTopEventChanged() {
    UpdatePeriodControls();
    FillWithRespectTo();
}

// Keeps contributing_ and the rows in step, with one blank row ahead. Clearing the box also drops
// the selection, so after a change of top event or period the choice is back to all events.
void CDerivativeGenDlg::FillWithRespectTo() {
    contributing_ = contributing_events(context_, Top(), ChosenPeriod(), labels_);
    with_respect_to_->clear();
    with_respect_to_->addItem(QString());
    for (const BinaryChoice& c : contributing_) with_respect_to_->addItem(QString::fromStdString(c.text));
}

void CDerivativeGenDlg::accept() {
    Symbol* top = Top();
    if (top == nullptr) return;
    const int i = with_respect_to_->currentIndex();
    // Row 0, the blank one, gives null for all events; row 3 gives contributing_[2].
    chosen_ = i >= 1 && i <= static_cast<int>(contributing_.size())
                  ? contributing_[static_cast<std::size_t>(i - 1)].symbol
                  : nullptr;
    CutSetDialogState& state = cut_set_dialog_state();
    state.top = std::string(top->name_view());
    // Stored by name, with an empty string for all events, so that the constructor can look the
    // event up in the next compiled model.
    state.with_respect_to = chosen_ != nullptr ? std::string(chosen_->name_view()) : std::string();
    state.derivative_sort = sort_->checkedId() == 1 ? 1 : 0;
    state.run.period = ChosenPeriod();
    fw::Dialog::accept();
}

// ---- Commands -------------------------------------------------------------------------------

namespace {

// The fault tree whose short names label the events: the run document when it is one.
ft::CFaultTreeDoc* label_document(CJovInputDoc* run_document) {
    // Gives null for another kind of document or none, and binary_text() then shows plain
    // identifiers.
    return dynamic_cast<ft::CFaultTreeDoc*>(run_document);
}

// Tested before a dialog is built, so a model without basic events ends with its own message
// rather than the warning about top events.
bool has_binaries(const CompiledModel& model) {
    for (Symbol* s = model.symbol_list; s != nullptr; s = s->next)
        if (s->fault_tree_marks & kFaultTreeBasic) return true;
    return false;
}

// The set-up dialog, then the generation under the cancel dialog; false when the dialog was
// not confirmed.
bool generate_cut_sets(fw::Shell& shell, RunContext& context, CJovInputDoc* run_document) {
    CCutSetGenDlg dialog(context, label_document(run_document), shell.Window());
    // The order matters: without candidates the warning has already been shown, and exec() must
    // not open an empty dialog.
    if (!dialog.HasCandidates() || dialog.exec() != QDialog::Accepted || dialog.Top() == nullptr) return false;
    if (context.run_options) context.run_options->evaluation_method = 1;
    CutSetDialogState& state = cut_set_dialog_state();
    Symbol* top = dialog.Top();
    shell.RunWithCancel(
        [&] { ft::generate_cut_sets(context, top, state.run, number_display.decimal_places, run_document); },
        "Generating cut sets");
    return true;
}

bool generate_derivatives(fw::Shell& shell, RunContext& context, CJovInputDoc* run_document) {
    CDerivativeGenDlg dialog(context, label_document(run_document), shell.Window());
    // The result is kept in a flag because the evaluation method below is set whether or not the
    // dialog was confirmed.
    const bool chosen = dialog.HasCandidates() && dialog.exec() == QDialog::Accepted && dialog.Top() != nullptr;
    // The derivatives are always evaluated by full tree enumeration.
    if (context.run_options) context.run_options->evaluation_method = 1;
    if (!chosen) return false;
    CutSetDialogState& state = cut_set_dialog_state();
    Symbol* top = dialog.Top();
    Symbol* with_respect_to = dialog.WithRespectToEvent();
    shell.RunWithCancel(
        [&] {
            // A null with_respect_to stands for all contributing events. The flag after it is true
            // for the order by maximum impact.
            ft::generate_derivatives(context, top, with_respect_to, state.derivative_sort == 1,
                                     number_display.decimal_places, state.run.period, run_document);
        },
        "Generating partial derivatives");
    return true;
}

}  // namespace

// Once the first check is passed, the lines after the block are reached when preparation fails,
// the dialog is cancelled or a JovError is raised, so the session does not keep the run.
void run_fault_tree_command(const RunCommandEnv& env, int id) {
    if (env.session.Workspace() == nullptr || env.shell.Window() == nullptr) return;
    if (prepare_set_up_run(env, kFirstRunContext, false) && env.session.Run() != nullptr) {
        RunContext& context = *env.session.Run();
        CJovInputDoc* run_document = env.session.MainModel();
        try {
            if (!context.compiled_model || !has_binaries(*context.compiled_model))
                raise_error_text(kNoBinaryEvents);
            // Any id other than kCommandMinimalCutSets is taken as the partial derivative command.
            if (id == kCommandMinimalCutSets)
                generate_cut_sets(env.shell, context, run_document);
            else
                generate_derivatives(env.shell, context, run_document);
        } catch (const JovError&) {
            // The error path showed and logged it when it was raised; the command ends below.
        }
    }
    // Nothing taken from the run, such as the context or its symbols, may be used from here on.
    env.session.SetRun(nullptr);
    env.shell.WorkspaceChanged();
    env.shell.UpdateCommands();
}

// ---- Commands on the active fault tree ------------------------------------------------------

ft::CFaultTreeDoc* active_fault_tree(RunCommandHost& host) {
    // A fault tree just chosen in the project tree (which has the focus) decides; otherwise the
    // active window when there is one.
    bool tree_focused = false;
    CJovSubDoc* row = host.TreeDocument(&tree_focused);
    if (tree_focused)
        if (auto* chosen = dynamic_cast<ft::CFaultTreeDoc*>(row)) return chosen;
    // An active window settles the choice: if its document is not a fault tree the result is null,
    // and the row of the project tree is not tried.
    if (CJovSubDoc* active = host.ActiveDocument()) return dynamic_cast<ft::CFaultTreeDoc*>(active);
    // Reached only without an active window; a null row gives null.
    return dynamic_cast<ft::CFaultTreeDoc*>(row);
}

namespace {

// A fault tree that can be run or converted: neither a library module, a circuit diagram nor
// a cut-set document.
bool convertible(const ft::CFaultTreeDoc* tree) {
    // One of the three flags is enough to refuse the document. Null is refused too, so callers may
    // use the tree once this returns true.
    return tree != nullptr && (tree->m_flags & (ft::kDocLibraryModule | ft::kDocCircuit | ft::kDocCutSets)) == 0;
}

// Carries the target workspace and the title into the conversion callback and the new program back
// out. A null program afterwards means that none was made.
struct ConvertedProgram {
    CJovDoc* workspace;
    std::string tree_title;
    CEditTextDoc* program = nullptr;
};

// The program is titled after the fault tree.
bool add_converted_program(const std::string& text, const std::string& /*stored_title*/, void* context) {
    // The context must be the ConvertedProgram that program_from_fault_tree() passes along with
    // this callback.
    auto& made = *static_cast<ConvertedProgram*>(context);
    if (made.workspace == nullptr) return false;
    CEditTextDoc& program = made.workspace->AddProgram(made.tree_title);
    // The name is asked for after the program has been added, with the program itself passed
    // along; the result replaces the title it was added under.
    program.title = made.workspace->GetDefaultSubDocName(&program, made.tree_title, false);
    program.SetText(text);
    made.program = &program;
    return true;
}

}  // namespace

void program_from_fault_tree(const RunCommandEnv& env) {
    ft::CFaultTreeDoc* tree = active_fault_tree(env.host);
    CJovDoc* workspace = env.session.Workspace();
    // convertible() comes first because it rules out a null tree before m_nodeHead is read. A tree
    // without nodes has nothing to convert.
    if (!convertible(tree) || tree->m_nodeHead == nullptr || workspace == nullptr) return;
    ConvertedProgram made{workspace, tree->title};
    try {
        const ft::ConversionSetup setup = ft::workspace_conversion_setup(*tree);
        int failed = 0;
        ft::convert_fault_tree_to_program(*tree, setup, &add_converted_program, &made, &failed);
        ft::free_fault_tree_conversion_names(setup);
    } catch (const JovError&) {
        // The error path showed and logged it when it was raised; a program made before it
        // still opens below.
    }
    if (made.program != nullptr) {
        // The program runs as the tree did.
        made.program->run_options = tree->run_options;
        // Without a main window the program is still made and given its options, but it is not
        // shown.
        if (env.shell.Window() != nullptr) {
            env.shell.WorkspaceChanged();
            env.host.ShowProgram(*made.program);
        }
    }
    env.shell.UpdateCommands();
}

// Repeats the tree conditions of the command, so a change to one belongs in the other. The
// workspace is checked only by the command.
bool program_from_fault_tree_enabled(RunCommandHost& host) {
    const ft::CFaultTreeDoc* tree = active_fault_tree(host);
    return convertible(tree) && tree->m_nodeHead != nullptr;
}

void define_intervals(const RunCommandEnv& env) {
    ft::CFaultTreeDoc* tree = active_fault_tree(env.host);
    // Unlike the conversion to a program, this does not ask for a first node, so intervals can be
    // defined on an empty tree.
    if (!convertible(tree)) return;
    ft::CFtIntervalEditor editor(env.shell.Window());
    try {
        ft::DefineIntervals(*tree, editor);
    } catch (const JovError&) {
        // The error path showed and logged it when it was raised; the intervals stay as the
        // editor left them.
    }
    env.shell.UpdateCommands();
}

bool define_intervals_enabled(RunCommandHost& host) { return convertible(active_fault_tree(host)); }

void edit_fault_tree_node(const RunCommandEnv& env) {
    ft::CFaultTreeDoc* tree = active_fault_tree(env.host);
    // Only the tree itself is checked here; the current node and the document kind are tested in
    // edit_fault_tree_node_enabled().
    if (tree == nullptr) return;
    try {
        ft::DefineNode(*tree, env.shell.Window());
    } catch (const JovError&) {
        // The error path showed and logged it when it was raised; the node keeps what was stored.
    }
    env.shell.UpdateCommands();
}

bool edit_fault_tree_node_enabled(RunCommandHost& host) {
    const ft::CFaultTreeDoc* tree = active_fault_tree(host);
    // Cut-set documents pass this test, unlike convertible(), so their nodes can be edited though
    // they cannot be converted.
    return tree != nullptr && tree->m_pCurNode != nullptr &&
           (tree->m_flags & (ft::kDocCircuit | ft::kDocLibraryModule)) == 0;
}

}  // namespace jov
