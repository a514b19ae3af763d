/*
 * Runs the set-up side of the tornado, option value and rainbow analyses, and creates new input
 * documents. A command handler first prepares a run context holding the freshly or previously
 * compiled main model, then a set-up method shows a dialog over that model, takes a request from
 * it and runs the analysis under the status dialog. The handlers and set-up methods share the
 * global current_run_context, which has to be prepared before a set-up method is called and is
 * cleared when the command ends. Dialog rows, candidates and requests point into the compiled
 * model, so it must outlive them. An evaluation method that was unset before a run can be put back
 * to unset afterwards.
 */
#include "app/ui/analysis_setup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "app/ui/desktop_app.h"
#include "app/ui/link_text_picker.h"
#include "app/ui/main_frame.h"
#include "core/command_ids.h"
#include "views/ui/infl_view.h"
#include "workspace/ui/program_view.h"
#include "core/errors.h"
#include "core/util.h"
#include "engine/run_context.h"
#include "faulttree/model/fault_tree_doc.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/sequence.h"
#include "lang/declarations.h"
#include "lang/symbols.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "results/bar_graph_doc.h"
#include "results/sensitivity_document.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Shown by CCompileStructDlg::accept when no row is ticked; the dialog then stays open.
constexpr char kNoInputsChosen[] = "Choose at least one input for the tornado.";

// Gives the state's name or, where it has none, its number counted from 1, so an unnamed state 0
// reads "1". The caller must pass a state from 0 to state_count - 1, as the index is not checked
// here.
std::string event_state_text(const Event& e, int state) {
    if (e.state_names != nullptr && e.state_names[state] != nullptr)
        return std::string(e.state_names[state]->text, e.state_names[state]->length);
    return std::to_string(state + 1);
}

// The number a value cell shows: as many digits as needed to read the same double back.
std::string number_text(double v) {
    // The shortest text that reads back as the same double takes far fewer than 64 characters, so
    // the conversion has room and its error code is not looked at.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// Accepts one number with blanks around it: "12.5 " passes, while "" and "12x" fail. `out` is
// written even on failure, so callers must use it only when the result is true.
bool parse_number(const std::string& text, double& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    out = std::strtod(begin, &end);
    // strtod leaves `end` at the start when it could read no number at all.
    if (end == begin) return false;
    while (*end == ' ') ++end;
    return *end == '\0';
}

// The state of `c` a setting names: its state text, else none (-1).
int state_of(const TornadoCandidate& c, const std::string& text) {
    // The comparison is exact, including case. If two states share a text, the one with the lower
    // index is returned.
    for (std::size_t i = 0; i < c.state_names.size(); ++i)
        if (c.state_names[i] == text) return static_cast<int>(i);
    return -1;
}

}  // namespace

// The combined case is tested first, since either of the single tests would match it too.
const char* TornadoSetupTitle(bool initial_alternatives, bool probabilistic) {
    if (initial_alternatives && probabilistic)
        return "Probabilistic Initial Decision Alternatives Tornado Setup";
    if (initial_alternatives) return "Initial Decision Alternatives Tornado Setup";
    if (probabilistic) return "Probabilistic Base Case Tornado Setup";
    return "Base Case Tornado Setup";
}

// Lists what a tornado can vary: chance events first, then constant values, each in the order of
// the model's own list. Exactly one of `event` and `symbol` is set in a candidate, and later code
// tells the two kinds apart by that. The pointers belong to the model.
std::vector<TornadoCandidate> TornadoCandidates(const CompiledModel& model) {
    std::vector<TornadoCandidate> out;
    for (Event* e = model.event_list; e != nullptr; e = e->next) {
        // An event without states would leave state_names empty, and the dialog calls front() and
        // back() on it.
        if (e->kind != kEventChance || e->state_count < 1) continue;
        TornadoCandidate c;
        c.name.assign(e->name, e->name_length);
        c.event = e;
        for (int s = 0; s < e->state_count; ++s) c.state_names.push_back(event_state_text(*e, s));
        out.push_back(std::move(c));
    }
    constexpr std::uint32_t kNotPlain = kValueCellPointers | kValueString | kValueAlias;
    for (Symbol* s = model.symbol_list; s != nullptr; s = s->next) {
        // Only a value with a single cell can be varied by one low, one nominal and one high
        // number.
        if (s->kind != kKindValue || s->cell_count != 1 || s->cells == nullptr) continue;
        // The value has to be flagged constant and carry none of the three kNotPlain flags; one of
        // them is enough to leave it out.
        if ((s->value_flags & kValueAllConstant) == 0 || (s->value_flags & kNotPlain) != 0)
            continue;
        auto* cell = static_cast<ValueCell*>(s->cells);
        // A tagged cell is left out before its content is copied as a plain number for the dialog.
        if (is_tagged(cell->value)) continue;
        TornadoCandidate c;
        c.name = std::string(s->name_view());
        c.symbol = s;
        // The candidate keeps both the cell, which goes into the request, and a copy of its
        // present number, which fills the table.
        c.cell = cell;
        c.value = cell->value;
        out.push_back(std::move(c));
    }
    return out;
}

// Builds one of two layouts. The option value mode lists decisions and gathers no candidates,
// while the tornado modes list the candidates with three settings each. Both fill table_, but with
// different columns, so accept has to branch on the same mode.
CCompileStructDlg::CCompileStructDlg(int mode, const std::string& title,
                                     const CompiledModel& model, QWidget* parent)
    : QDialog(parent), mode_(mode), candidates_(mode == kSetupOptionValue ? std::vector<TornadoCandidate>{}
                                                                          : TornadoCandidates(model)) {
    setWindowTitle(QString::fromStdString(title));
    if (mode == kSetupOptionValue) {
        // This path creates no initial_ check box, which is why SetInitialDecisionChoice and
        // accept test that pointer.
        BuildOptionValueRows(model);
        return;
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Tick the inputs to vary and give their settings:"), this));
    // Row numbers double as indexes into candidates_, and accept relies on it. Sorting or removing
    // table rows would attach settings to the wrong input.
    table_ = new QTableWidget(static_cast<int>(candidates_.size()), 4, this);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Input"), QStringLiteral("Low"), QStringLiteral("Nominal"), QStringLiteral("High")});
    table_->verticalHeader()->hide();
    for (int row = 0; row < table_->rowCount(); ++row) {
        const TornadoCandidate& c = candidates_[static_cast<std::size_t>(row)];
        auto* name = new QTableWidgetItem(QString::fromStdString(c.name));
        // The flags leave out ItemIsEditable, so the name can be ticked but not retyped. The
        // setting cells keep the default flags and can be edited.
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        name->setCheckState(Qt::Unchecked);
        table_->setItem(row, kColumnInput, name);
        std::string settings[3];
        if (c.event != nullptr) {
            const int last = static_cast<int>(c.state_names.size()) - 1;
            // A default state outside the list falls back to the first state. With three states
            // and a default of -1, the row starts with the first, first and last state; with a
            // default of 1 it starts with first, second and last.
            const int nominal = c.event->default_state >= 0 && c.event->default_state <= last
                                    ? c.event->default_state
                                    : 0;
            settings[0] = c.state_names.front();
            settings[1] = c.state_names[static_cast<std::size_t>(nominal)];
            settings[2] = c.state_names.back();
        } else {
            // All three settings start at the present value, so the user has to spread low and
            // high. The text reads back as the same double, so an untouched cell loses no digits.
            settings[0] = settings[1] = settings[2] = number_text(c.value);
        }
        for (int k = 0; k < 3; ++k)
            table_->setItem(row, kColumnLow + k, new QTableWidgetItem(QString::fromStdString(settings[k])));
    }
    table_->resizeColumnsToContents();
    layout->addWidget(table_);
    // Starts hidden; SetInitialDecisionChoice decides whether it is shown and can be ticked.
    initial_ = new QCheckBox(QStringLiteral("&Initial Decision Alternatives"), this);
    initial_->hide();
    layout->addWidget(initial_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK leads to the dialog's own accept, which checks the rows and closes the dialog only if
    // they pass.
    connect(buttons, &QDialogButtonBox::accepted, this, &CCompileStructDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CCompileStructDlg::reject);
    layout->addWidget(buttons);
}

// Fills decisions_ and builds one table row for each entry in the same order, so a row number is
// also an index into decisions_. The events are kept as writable pointers because
// AcceptOptionValue stores the chosen defaults in them.
void CCompileStructDlg::BuildOptionValueRows(const CompiledModel& model) {
    auto* layout = new QVBoxLayout(this);
    // One row per decision index, in the order the sequence numbered the decisions.
    for (Event* e = model.event_list; e != nullptr; e = e->next) {
        if (e->kind != kEventDecision || e->state_count < 1 || e->decision_number < 0) continue;
        // Several events may carry the same decision number; the first one in the event list gets
        // the row. Events numbered 2, 0, 0, 1 give three entries, which the sort below puts in the
        // order 0, 1, 2.
        const bool taken = std::any_of(decisions_.begin(), decisions_.end(),
                                       [e](const Event* d) { return d->decision_number == e->decision_number; });
        if (!taken) decisions_.push_back(e);
    }
    std::stable_sort(decisions_.begin(), decisions_.end(),
                     [](const Event* a, const Event* b) { return a->decision_number < b->decision_number; });
    table_ = new QTableWidget(static_cast<int>(decisions_.size()), 2, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Decision"), QStringLiteral("Default Alternative")});
    table_->verticalHeader()->hide();
    for (int row = 0; row < table_->rowCount(); ++row) {
        const Event& e = *decisions_[static_cast<std::size_t>(row)];
        auto* name = new QTableWidgetItem(QString::fromUtf8(e.name, e.name_length));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table_->setItem(row, kColumnInput, name);
        // A decision without a usable default gets an empty cell, which AcceptOptionValue refuses
        // until the user fills it in.
        const bool has_default = e.default_state >= 0 && e.default_state < e.state_count;
        table_->setItem(row, kColumnLow,
                        new QTableWidgetItem(has_default ? QString::fromStdString(event_state_text(e, e.default_state))
                                                         : QString()));
    }
    table_->resizeColumnsToContents();
    layout->addWidget(table_);
    // The const_cast is there because the function takes a model that is not const; only the
    // objective count is read from the result.
    const int objectives = sequence_fields(const_cast<CompiledModel&>(model)).objective_count;
    // With a single objective no combo box is made. objectives_ then stays null, and
    // AcceptOptionValue takes objective 0.
    if (objectives > 1) {
        auto* row = new QFormLayout;
        objectives_ = new QComboBox(this);
        for (int i = 1; i <= objectives; ++i) objectives_->addItem(QStringLiteral("Objective Function %1").arg(i));
        row->addRow(QStringLiteral("Dist/Obj Fn"), objectives_);
        layout->addLayout(row);
    }
    auto* method = new QGroupBox(QStringLiteral("Evaluation method"), this);
    auto* method_rows = new QVBoxLayout(method);
    // Left empty here; ShowEvaluationMethod fills it once the caller knows the method.
    method_ = new QLabel(method);
    method_rows->addWidget(method_);
    layout->addWidget(method);
    dont_show_ = new QCheckBox(QStringLiteral("&Use Defaults defined in Node General; don't show dialog again"), this);
    layout->addWidget(dont_show_);
    layout->addWidget(new QLabel(QStringLiteral("(Can be reset in Home | Sensitivity | Options.)"), this));
    save_defaults_ = new QCheckBox(QStringLiteral("&Save above settings as Default Alternatives"), this);
    // SetupOptionValueChart shows this box only for a drawn model, whose nodes can store the
    // defaults.
    save_defaults_->hide();
    layout->addWidget(save_defaults_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCompileStructDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CCompileStructDlg::reject);
    layout->addWidget(buttons);
}

// A choice of 0 hides the box, 1 shows it ready for use, and any other value shows it greyed out.
void CCompileStructDlg::SetInitialDecisionChoice(int choice) {
    if (initial_ == nullptr) return;
    initial_->setVisible(choice != 0);
    initial_->setEnabled(choice == 1);
    // Without this, a tick set earlier would survive in a disabled or hidden box and still be read
    // by accept.
    if (choice != 1) initial_->setChecked(false);
}

// Does nothing in the tornado modes, which have no method label.
void CCompileStructDlg::ShowEvaluationMethod(const std::string& text) {
    if (method_ != nullptr) method_->setText(QString::fromStdString(text));
}

// Works in two passes: it checks all rows and the objective first, then writes. A refused entry
// therefore leaves the decisions as they were. It returns false to keep the dialog open.
bool CCompileStructDlg::AcceptOptionValue() {
    // There is no message for this case because SetupOptionValueChart warns about missing decision
    // rows before it would open the dialog.
    if (decisions_.empty()) return false;
    std::vector<int> chosen;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const Event& e = *decisions_[static_cast<std::size_t>(row)];
        const std::string name(e.name, e.name_length);
        // Only outer blanks are trimmed; what remains must match a state text exactly.
        const std::string text = table_->item(row, kColumnLow)->text().trimmed().toStdString();
        if (text.empty()) {
            show_warning("Default alternative not set for decision: " + name + ". Please specify.");
            return false;
        }
        // Stays -1 when no state matches. Because decisions_ and the rows run in the same order,
        // chosen[row] belongs to decisions_[row].
        int state = -1;
        for (int i = 0; i < e.state_count; ++i)
            if (event_state_text(e, i) == text) state = i;
        if (state < 0) {
            show_warning("Invalid default alternative for decision: " + name + ". Please re-specify.");
            return false;
        }
        chosen.push_back(state);
    }
    if (objectives_ != nullptr && objectives_->currentIndex() < 0) {
        show_warning("An objective function for the sensitivity must be selected.");
        return false;
    }
    for (std::size_t i = 0; i < decisions_.size(); ++i) {
        // This changes the compiled model that the run is about to use. Storing the choice in the
        // drawing is left to the save_defaults callback below.
        decisions_[i]->default_state = chosen[i];
        // A tick counts only while the box can be seen. Since isVisible turns false once the
        // dialog is hidden, this has to run before QDialog::accept.
        if (save_defaults_->isVisible() && save_defaults_->isChecked() && save_defaults)
            save_defaults(*decisions_[i], chosen[i]);
    }
    // The objective is counted from 0, so picking "Objective Function 2" gives 1.
    objective_ = objectives_ != nullptr ? objectives_->currentIndex() : 0;
    dont_show_value_ = dont_show_->isChecked();
    return true;
}

// Collects the ticked rows in a local request and hands it over only when all of them pass. An
// early return leaves request_ untouched and the dialog open for correction.
void CCompileStructDlg::accept() {
    if (mode_ == kSetupOptionValue) {
        if (AcceptOptionValue()) QDialog::accept();
        return;
    }
    TornadoRequest request;
    for (int row = 0; row < table_->rowCount(); ++row) {
        // Rows without a tick are skipped before their texts are read, so a bad entry there does
        // not block OK.
        if (table_->item(row, kColumnInput)->checkState() != Qt::Checked) continue;
        const TornadoCandidate& c = candidates_[static_cast<std::size_t>(row)];
        TornadoInput in;
        in.title = in.label = c.name;
        // k runs over low, nominal and high, and indexes the states or values of the input in that
        // order.
        for (int k = 0; k < 3; ++k) {
            const std::string text = table_->item(row, kColumnLow + k)->text().trimmed().toStdString();
            if (c.event != nullptr) {
                in.event = c.event;
                // An event setting must name one of its states; typing a state's number works only
                // where the state has no name, because the number is then its text.
                in.states[k] = state_of(c, text);
                if (in.states[k] < 0) {
                    show_warning("\"" + text + "\" is no state of " + c.name + ".");
                    return;
                }
            } else {
                in.symbol = c.symbol;
                in.cell = c.cell;
                if (!parse_number(text, in.values[k])) {
                    show_warning("\"" + text + "\" is not a number (" + c.name + ").");
                    return;
                }
            }
        }
        request.inputs.push_back(std::move(in));
    }
    if (request.inputs.empty()) {
        show_warning(kNoInputsChosen);
        return;
    }
    // The choice comes from the dialog mode, tested as a bit, or from the check box that the value
    // tornado can offer.
    request.initial_alternatives = (mode_ & kSetupInitialAlternatives) != 0 ||
                                   (initial_ != nullptr && initial_->isChecked());
    request_ = std::move(request);
    QDialog::accept();
}

// Offers the model's constant values as axes, one for a one-way rainbow and two for a two-way
// rainbow. Each axis has its own range and number of runs.
CRBSensitivityAnalysisDlg::CRBSensitivityAnalysisDlg(bool two_way, const std::string& title,
                                                     const CompiledModel& model, QWidget* parent)
    : QDialog(parent), two_way_(two_way) {
    setWindowTitle(QString::fromStdString(title));
    for (TornadoCandidate& c : TornadoCandidates(model))
        if (c.symbol != nullptr) values_.push_back(std::move(c));
    auto* layout = new QVBoxLayout(this);
    // In the one-way case the widgets of axis 1 are not created, so accept must use the same axis
    // count.
    for (int axis = 0; axis < (two_way ? 2 : 1); ++axis) {
        auto* group = new QGroupBox(axis == 0 ? QStringLiteral("X axis") : QStringLiteral("Second value"), this);
        auto* form = new QFormLayout(group);
        value_[axis] = new QComboBox(group);
        for (const TornadoCandidate& c : values_) value_[axis]->addItem(QString::fromStdString(c.name));
        // The second axis starts on the second value where there is one, because accept refuses
        // the same value on both axes.
        if (axis == 1 && value_[axis]->count() > 1) value_[axis]->setCurrentIndex(1);
        from_[axis] = new QLineEdit(group);
        to_[axis] = new QLineEdit(group);
        runs_[axis] = new QLineEdit(QStringLiteral("5"), group);
        form->addRow(QStringLiteral("&Value:"), value_[axis]);
        form->addRow(QStringLiteral("&From:"), from_[axis]);
        form->addRow(QStringLiteral("&To:"), to_[axis]);
        form->addRow(QStringLiteral("&Runs:"), runs_[axis]);
        // `axis` is captured by value, as the loop variable is gone by the time the signal fires.
        const auto show_range = [this, axis] {
            const int i = value_[axis]->currentIndex();
            // The index is -1 when the model has no value to offer; the range fields then stay
            // blank.
            if (i < 0) return;
            const double v = values_[static_cast<std::size_t>(i)].value;
            from_[axis]->setText(QString::fromStdString(number_text(v)));
            to_[axis]->setText(QString::fromStdString(number_text(v)));
        };
        connect(value_[axis], &QComboBox::currentIndexChanged, this, show_range);
        // The signal is connected after the combo box has its starting entry, so the first range
        // has to be filled in by this direct call. From and to both start at the present value.
        show_range();
        layout->addWidget(group);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRBSensitivityAnalysisDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRBSensitivityAnalysisDlg::reject);
    layout->addWidget(buttons);
}

// Checks each axis in turn and stops at the first problem, leaving request_ as it was.
void CRBSensitivityAnalysisDlg::accept() {
    RainbowRequest request;
    const int axes = two_way_ ? 2 : 1;
    for (int axis = 0; axis < axes; ++axis) {
        const int i = value_[axis]->currentIndex();
        if (i < 0) {
            show_warning("The model has no value to vary.");
            return;
        }
        const TornadoCandidate& c = values_[static_cast<std::size_t>(i)];
        double from = 0.0;
        double to = 0.0;
        double runs = 0.0;
        if (!parse_number(from_[axis]->text().toStdString(), from) ||
            !parse_number(to_[axis]->text().toStdString(), to)) {
            show_warning("The range of " + c.name + " must be two numbers.");
            return;
        }
        // The comparison with the int cast refuses fractions: 4.5 differs from 4. The lower limit
        // of 2 also keeps the divisor runs - 1 from becoming zero.
        if (!parse_number(runs_[axis]->text().toStdString(), runs) || runs < 2 || runs > 1000 ||
            runs != static_cast<int>(runs)) {
            show_warning("The number of runs must be a whole number from 2 to 1000.");
            return;
        }
        request.symbol[axis] = c.symbol;
        request.cell[axis] = c.cell;
        request.name[axis] = c.name;
        request.from[axis] = from;
        request.to[axis] = to;
        request.count[axis] = static_cast<int>(runs);
        // Both ends of the range are included, so there is one step fewer than runs. From 10 to 20
        // in 5 runs gives 10 / 4 = 2.5, that is 10, 12.5, 15, 17.5 and 20. A range entered high to
        // low gives a negative step.
        request.step[axis] = (to - from) / (runs - 1);
    }
    // Symbols are compared by pointer, so it is the model value itself that must differ, not its
    // name or range.
    if (two_way_ && request.symbol[0] == request.symbol[1]) {
        show_warning("Choose two different values for a two-way rainbow.");
        return;
    }
    request_ = std::move(request);
    QDialog::accept();
}

// ---- Commands -------------------------------------------------------------------------------

namespace {

bool has_chance_events(const CompiledModel& model) {
    for (Event* e = model.event_list; e != nullptr; e = e->next)
        if (e->kind == kEventChance) return true;
    return false;
}

bool has_decisions(const CompiledModel& model) {
    for (Event* e = model.event_list; e != nullptr; e = e->next)
        if (e->kind == kEventDecision) return true;
    return false;
}

// The name of the evaluation method a set-up dialog shows, with the sample counts of a
// simulation.
std::string evaluation_method_text(RunContext& context) {
    static const char* const names[] = {"Fast sequence evaluation", "Full tree enumeration",
                                        "Discrete tree simulation", "Monte Carlo simulation"};
    // A model that requires Monte Carlo shows that method whatever the run options say.
    const bool monte_carlo = context.compiled_model && context.compiled_model->settings.requires_monte_carlo;
    const int method = monte_carlo ? 3 : context.run_options ? context.run_options->evaluation_method : 0;
    // The clamp turns an unset method of -1 into entry 0, so the table is not read out of bounds.
    std::string text = names[std::clamp(method, 0, 3)];
    // Method 2 with 500 initial samples reads "Discrete tree simulation (500 samples)".
    if ((monte_carlo || method == 2) && context.run_options)
        text += " (" + std::to_string(context.run_options->samples_initial) + " samples)";
    return text;
}

// A new chart document of the workspace, left for the run to lay out.
CBarGraphDoc& new_chart(CJovDoc& workspace) {
    auto made = std::make_unique<CBarGraphDoc>();
    // The key is set before the document goes to the workspace, which then owns it. The reference
    // handed back must not be used after CloseDocument.
    made->key = workspace.NewSubDocKey();
    return static_cast<CBarGraphDoc&>(workspace.AddDocument(std::move(made)));
}

// Puts back an evaluation method that was unset before the set-up when the model has no
// chance events (the run chose one only for itself).
void restore_unset_method(CJovInputDoc& document, int method_before, const CompiledModel* model) {
    // A negative method means unset. A method that was already chosen is left alone here, and so
    // is one set during a run on a model with chance events. A null model counts as having no
    // chance events.
    if (method_before < 0 && (model == nullptr || !has_chance_events(*model)))
        document.run_options.evaluation_method = -1;
}

bool is_event_tornado(int id) {
    return id == kCommandDeterministicEventTornado || id == kCommandProbabilisticEventTornado ||
           id == kCommandEventCalibrationTornado;
}

// Compiles the workspace's main model afresh into `context` (the event tornado's compiles).
bool compile_main_model(RunContext& context) {
    CJovInputDoc* model = theWorkspaceDoc != nullptr ? theWorkspaceDoc->mainModel : nullptr;
    return model != nullptr && prepare_input_compile(*model, true, context);
}

// What a set-up command runs on: the run context prepared for it with its compiled model, and
// the workspace with its main model.
struct SetUpRun {
    // The struct holds references and owns nothing. Clearing current_run_context does not change
    // them, but the context and workspace have to outlive it.
    RunContext& context;
    CompiledModel& compiled;
    CJovDoc& workspace;
    CJovInputDoc& model;
};

// The set-up run of the current run context; none when no context with a compiled model is
// prepared or the workspace has no main model.
std::optional<SetUpRun> prepared_set_up_run() {
    RunContext* context = current_run_context;
    CJovDoc* workspace = theWorkspaceDoc;
    // The context is tested for null before its compiled model is read, and the workspace before
    // its main model.
    if (context == nullptr || context->compiled_model == nullptr || workspace == nullptr ||
        workspace->mainModel == nullptr)
        return std::nullopt;
    return SetUpRun{*context, *context->compiled_model, *workspace, *workspace->mainModel};
}

// Runs `fill` on a new chart of the workspace under the run status dialog, after `method` has
// taken the evaluation method of the run options. A run that fails closes the chart: null.
CBarGraphDoc* run_on_new_chart(CMainFrame& frame, const SetUpRun& run, AnalysisMethod& method,
                               const std::function<void(CBarGraphDoc&)>& fill) {
    // Declared outside the try block so that the handler can tell the two failures apart: still
    // null when applying the method failed, set when the run itself failed and there is a chart to
    // close.
    CBarGraphDoc* chart = nullptr;
    try {
        // `method` is a member of the request that `fill` captured by reference. It has to be set
        // before the run, or the analysis would read a request without its method.
        method = apply_evaluation_method(run.context);
        chart = &new_chart(run.workspace);
        // The lambda refers to locals, so the work must be finished when this call returns. Only a
        // JovError is turned into a null result.
        frame.RunWithStatusDialog([&] { fill(*chart); }, nullptr, nullptr, false, true, false,
                                  &run.context);
    } catch (const JovError&) {
        if (chart != nullptr) run.workspace.CloseDocument(chart);
        chart = nullptr;
    }
    return chart;
}

}  // namespace

bool prepare_set_up_run(CJovDoc& workspace, int context_choice, bool recompile) {
    // Selecting may still leave the workspace without a main model, hence the second test.
    if (workspace.mainModel == nullptr) workspace.SelectMainModel(true, nullptr);
    if (workspace.mainModel == nullptr) {
        show_warning(kNoRunnableDocuments);
        return false;
    }
    try {
        // Any nonzero result counts as prepared, and a JovError counts as not prepared.
        return prepare_analysis_run(context_choice, recompile, false, kReplayNone, false) != 0;
    } catch (const JovError&) {
        return false;  // the error path has shown and logged it
    }
}

// Prepares a context, sends the command to the matching set-up method, then clears the context and
// refreshes the tree, ribbon and commands. The clean-up also runs when preparation fails or the
// user cancels.
void CJovApp::OnTornadoCommand(int id) {
    CJovDoc* workspace = theWorkspaceDoc;
    if (workspace == nullptr || !frame_) return;
    const bool prepared = prepare_set_up_run(*workspace, kSecondRunContext, true);
    if (prepared && current_run_context != nullptr && current_run_context->compiled_model != nullptr) {
        // A model that only simulation can run gets the deterministic event tornado.
        if (current_run_context->compiled_model->settings.requires_monte_carlo &&
            id != kCommandDeterministicEventTornado && id != kCommandProbabilisticEventTornado)
            id = kCommandDeterministicEventTornado;
        if (is_event_tornado(id)) {
            const int mode = id == kCommandDeterministicEventTornado   ? kEventTornadoDeterministic
                             : id == kCommandProbabilisticEventTornado ? kEventTornadoProbabilistic
                                                                       : kEventTornadoCombination;
            // Kinds 4, 5 and 6 record the event tornadoes; SetupTornado uses 1 to 3 and
            // SetupValueTornado uses 0.
            workspace->mainModel->run_options.tornado_kind =
                id == kCommandDeterministicEventTornado ? 4 : id == kCommandProbabilisticEventTornado ? 5 : 6;
            // The context prepared above served only to inspect the model.
            // ConfirmTornadoGambleSettings prepares another one, from a different context choice.
            current_run_context = nullptr;
            ConfirmTornadoGambleSettings(mode);
        } else if (id == kCommandValueTornado) {
            SetupValueTornado(has_chance_events(*current_run_context->compiled_model) ? 1 : 0);
        } else {
            SetupTornado(id == kCommandInitialAlternativesTornado ? 1 : 0,
                         id == kCommandProbabilisticTornado ? 1 : 0);
        }
    }
    current_run_context = nullptr;
    frame_->RebuildProjectTree();
    RefreshRibbonControls(1);
    UpdateCommands();
}

// Prepares its own run, checks the gamble settings of the chance events, asks for an objective if
// there are several, and runs the event tornado. It returns null when preparation fails, the user
// declines or the run fails.
CBarGraphDoc* CJovApp::ConfirmTornadoGambleSettings(int mode) {
    current_run_context = nullptr;
    CJovDoc* workspace = theWorkspaceDoc;
    const bool prepared =
        workspace != nullptr && frame_ && prepare_set_up_run(*workspace, kDefaultRunContext, true);
    const std::optional<SetUpRun> run = prepared ? prepared_set_up_run() : std::nullopt;
    if (!run || run->compiled.main_sequence == nullptr) {
        current_run_context = nullptr;
        return nullptr;
    }
    CompiledModel& compiled = run->compiled;
    CBarGraphDoc* chart = nullptr;
    // The gamble setting of each chance event, from its first gamble step.
    int chance_events = 0;
    int dont_events = 0;
    const char* against = nullptr;
    for (const Event* e = compiled.event_list; e != nullptr; e = e->next) {
        if (e->kind != kEventChance) continue;
        // The inner loop does not stop at a match: each later hit replaces the earlier one. As the
        // newest step comes first, the oldest chance step of the event remains.
        const EventNode* first = nullptr;
        for (const EventNode* n = compiled.sequence.event_nodes; n != nullptr; n = n->next_in_model)
            if (n->verb == kVerbChance && n->event == e) first = n;  // the list is newest first
        ++chance_events;
        // An event without a chance step counts with no flags set, so it is neither "always" nor
        // "don't".
        const std::uint16_t flags = first != nullptr ? first->flags : 0;
        if (flags & kNodeDont) ++dont_events;
        // Only a setting that goes against the chosen mode raises the question: "always" for the
        // deterministic tornado, "don't" for the probabilistic one. The combination mode asks
        // nothing.
        if (against == nullptr && mode == kEventTornadoDeterministic && (flags & kNodeAlways)) against = "always";
        if (against == nullptr && mode == kEventTornadoProbabilistic && (flags & kNodeDont)) against = "don't";
    }
    int objective = 0;
    bool go = true;
    // If all chance events say "don't", the tornado is refused outright. With two out of three,
    // the probabilistic mode asks and the user may go on. The test for more than zero keeps a
    // model without chance events, where 0 equals 0, out of this branch.
    if (chance_events > 0 && dont_events == chance_events) {
        show_warning(kAllDontGamble);
        go = false;
    } else if (against != nullptr && !ask_yes_no(GambleSettingQuestion(std::string(against) == "don't"))) {
        go = false;
    }
    const int objectives = sequence_fields(compiled).objective_count;
    if (go && objectives > 1) {
        QStringList lines;
        for (int i = 1; i <= objectives; ++i) lines << QStringLiteral("Objective Function %1").arg(i);
        CSelectFromListDlg choose("Event Tornado", "Objective function:", lines, frame_.get());
        go = choose.exec() == QDialog::Accepted && choose.Chosen() >= 0;
        // A cancelled dialog may report a negative choice. `go` is false then, and the objective
        // is merely kept from going below 0.
        objective = std::max(choose.Chosen(), 0);
    }
    if (go) {
        EventTornadoRequest request;
        request.mode = mode;
        request.objective = objective;
        // Passed as a callback so that the run can compile the main model again into whichever
        // context it supplies.
        request.compile = [](RunContext& c) { return compile_main_model(c); };
        chart = run_on_new_chart(*frame_, *run, request.method,
                                 [&](CBarGraphDoc& made) { run_event_tornado(run->context, made, request); });
    }
    current_run_context = nullptr;
    return chart;
}

std::string GambleSettingQuestion(bool dont) {
    return std::string("Some chance events have \"") + (dont ? "don't" : "always") +
           " gamble\" specified. This setting will be preserved during the tornado runs and may impact the "
           "results from the tornado. Continue?";
}

// Needs the context prepared by OnTornadoCommand and returns null without it. The chart comes from
// the value tornado or, if the user ticks initial alternatives, from the ordinary tornado.
CBarGraphDoc* CJovApp::SetupValueTornado(int with_chance) {
    const std::optional<SetUpRun> run = prepared_set_up_run();
    if (!run) return nullptr;
    CJovInputDoc& model = run->model;
    CompiledModel& compiled = run->compiled;
    // Read before the next line and the run can change the method, so that restore_unset_method
    // knows whether it was unset.
    const int method_before = model.run_options.evaluation_method;
    if (with_chance == 0) model.run_options.evaluation_method = 0;

    CBarGraphDoc* chart = nullptr;
    CCompileStructDlg dialog(kSetupValueTornado,
                             std::string("Value Tornado Setup") + " - " + model.title, compiled,
                             frame_.get());
    // The tornado by initial decision alternatives is offered for a model of decisions only:
    // enabled when its first decision qualifies.
    int decision_situation = 0;
    // 0 hides the check box, 1 enables it and 2 shows it disabled. A model with any chance event
    // stays at 0.
    if (!has_chance_events(compiled) && has_decisions(compiled))
        decision_situation = find_first_sequence_event(run->context) ? 1 : 2;
    dialog.SetInitialDecisionChoice(decision_situation);
    if (dialog.exec() == QDialog::Accepted) {
        // This copy must live until the run is over, because the lambda and the method argument
        // both refer to it.
        TornadoRequest request = dialog.Request();
        // The value tornado varies values only; initial alternatives run a base case tornado.
        const bool initial = request.initial_alternatives;
        chart = run_on_new_chart(*frame_, *run, request.method, [&](CBarGraphDoc& made) {
            if (initial)
                run_tornado(run->context, made, request, false);
            else
                run_value_tornado(run->context, made, request);
        });
    }
    // Reached after a cancelled dialog too, as the method may already have been set to 0 above.
    restore_unset_method(model, method_before, &compiled);
    model.run_options.tornado_kind = 0;
    current_run_context = nullptr;
    return chart;
}

// Covers the base case, initial alternatives and probabilistic tornadoes, all of which need at
// least one chance event.
CBarGraphDoc* CJovApp::SetupTornado(int initial_alternatives, int probabilistic) {
    const std::optional<SetUpRun> run = prepared_set_up_run();
    if (!run || !has_chance_events(run->compiled)) return nullptr;
    CompiledModel& compiled = run->compiled;
    CJovInputDoc& model = run->model;
    // Initial alternatives take precedence if both flags are set; the kind recorded at the end
    // follows the same order.
    const int mode = initial_alternatives ? kSetupInitialAlternatives
                     : probabilistic      ? kSetupProbabilisticTornado
                                          : kSetupBaseCaseTornado;
    CBarGraphDoc* chart = nullptr;
    CCompileStructDlg dialog(
        mode,
        std::string(TornadoSetupTitle(initial_alternatives != 0, probabilistic != 0)) + " - " + model.title,
        compiled, frame_.get());
    if (dialog.exec() == QDialog::Accepted) {
        TornadoRequest request = dialog.Request();
        // The caller's flag overrides what the dialog worked out, so the request agrees with the
        // title and the recorded kind.
        request.initial_alternatives = initial_alternatives != 0;
        chart = run_on_new_chart(*frame_, *run, request.method, [&](CBarGraphDoc& made) {
            run_tornado(run->context, made, request, probabilistic != 0);
        });
    }
    // Recorded even if the user cancels: 2 for initial alternatives, 3 for probabilistic and 1 for
    // the base case.
    model.run_options.tornado_kind = initial_alternatives ? 2 : probabilistic ? 3 : 1;
    current_run_context = nullptr;
    return chart;
}

void CJovApp::OnOptionValueChart() {
    CJovDoc* workspace = theWorkspaceDoc;
    if (workspace == nullptr || !frame_) return;
    // The chart also needs a main sequence, which prepared_set_up_run does not test, so it is
    // checked before the set-up starts.
    if (prepare_set_up_run(*workspace, kSecondRunContext, true) && current_run_context != nullptr &&
        current_run_context->compiled_model != nullptr && current_run_context->compiled_model->main_sequence)
        SetupOptionValueChart();
    current_run_context = nullptr;
    frame_->RebuildProjectTree();
    UpdateCommands();
}

// Looks at the decision steps first, then settles the default alternatives by dialog or from
// stored settings, and finally runs the chart. It returns null if it is refused, cancelled or
// fails.
CBarGraphDoc* CJovApp::SetupOptionValueChart() {
    const std::optional<SetUpRun> run = prepared_set_up_run();
    if (!run) return nullptr;
    CJovInputDoc& model = run->model;
    CompiledModel& compiled = run->compiled;
    // The kinds of decision step the model takes, and whether some decision is left free.
    bool maximising = false;
    bool minimising = false;
    // Decision steps with any other verb set neither flag. A model with only such steps gets the
    // warning in the last branch instead of a dialog.
    for (const EventNode* n = compiled.sequence.event_nodes; n != nullptr; n = n->next_in_model) {
        if (n->event == nullptr || n->event->kind != kEventDecision) continue;
        maximising = maximising || n->verb == kVerbMaxDecision;
        minimising = minimising || n->verb == kVerbMinDecision;
    }
    if (maximising && minimising) {
        show_warning(kOptionValueMixedDecisions);
        current_run_context = nullptr;
        return nullptr;
    }
    CBarGraphDoc* chart = nullptr;
    // Has to be read before apply_evaluation_method below, which may settle a method that was
    // unset.
    const int method_before = model.run_options.evaluation_method;
    if (maximising || minimising) {
        CCompileStructDlg dialog(kSetupOptionValue, "Option Value Chart Setup - " + model.title, compiled,
                                 frame_.get());
        // Applied before the label is filled, so that the dialog describes the method settled for
        // this run.
        apply_evaluation_method(run->context);
        dialog.ShowEvaluationMethod(evaluation_method_text(run->context));
        dialog.DontShowAgain()->setChecked(model.run_options.option_value_default_states != 0);
        bool missing_default = false;
        // One decision without a default is enough to bring the dialog back, even if the user had
        // asked not to see it again.
        for (Event* e = compiled.event_list; e != nullptr; e = e->next)
            missing_default = missing_default || (e->kind == kEventDecision && e->default_state < 0);
        if (auto* drawing = dynamic_cast<CDrawDoc*>(&model)) {
            dialog.SaveDefaults()->show();
            // Called by AcceptOptionValue for each row once all rows have passed. It finds the
            // node by the decision's name and skips the default if there is no such node. The
            // drawing's change time is updated in either case.
            dialog.save_defaults = [drawing](Event& decision, int state) {
                if (ModelNode* node = drawing->FindNode(std::string(decision.name, decision.name_length)))
                    node->default_state = state;
                drawing->change_time = static_cast<std::int32_t>(current_time());
            };
        }
        bool go = true;
        int objective = 0;
        // A maximising or minimising step can exist without a row, since a decision with no states
        // or a negative number gets none.
        if (dialog.DecisionRows() == 0) {
            show_warning(kNoOptionValueDecisions);
            go = false;
        } else if (model.run_options.option_value_default_states == 0 || missing_default) {
            // The dialog is skipped only when the stored option is on and no default is missing;
            // the run then uses objective 0 and the defaults already in the model.
            go = dialog.exec() == QDialog::Accepted;
            if (go) {
                objective = dialog.Objective();
                model.run_options.option_value_default_states = dialog.DontShow() ? 1 : 0;
            }
        }
        if (go) {
            OptionValueRequest request;
            request.objective = objective;
            chart = run_on_new_chart(*frame_, *run, request.method, [&](CBarGraphDoc& made) {
                run_option_value_chart(run->context, made, request);
            });
        }
    } else if (has_decisions(compiled)) {
        show_warning(kOptionValueAllControlled);
    }
    restore_unset_method(model, method_before, &compiled);
    current_run_context = nullptr;
    return chart;
}

void CJovApp::OnRainbowCommand(int id) {
    CJovDoc* workspace = theWorkspaceDoc;
    if (workspace == nullptr || !frame_) return;
    // Unlike the tornado and option value commands, this one does not ask for a recompile.
    // SetupRainbow tests for the context and compiled model itself.
    const bool prepared = prepare_set_up_run(*workspace, kSecondRunContext, false);
    if (prepared) SetupRainbow(id == kCommandTwoWayRainbow ? 1 : 0);
    current_run_context = nullptr;
    frame_->RebuildProjectTree();
    UpdateCommands();
}

// Shows the axis dialog and runs the rainbow. No document is made beforehand, because run_rainbow
// is given the workspace and returns the document it made.
CSensDoc* CJovApp::SetupRainbow(int two_way) {
    const std::optional<SetUpRun> run = prepared_set_up_run();
    if (!run) return nullptr;
    CJovInputDoc& model = run->model;
    CompiledModel& compiled = run->compiled;
    const int method_before = model.run_options.evaluation_method;
    CSensDoc* result = nullptr;
    CRBSensitivityAnalysisDlg dialog(two_way != 0,
                                     std::string(two_way ? "Two-Way" : "One-Way") + " Rainbow Setup - " + model.title,
                                     compiled, frame_.get());
    if (dialog.exec() == QDialog::Accepted) {
        RainbowRequest request = dialog.Request();
        try {
            // Set before the run starts, as the lambda refers to this request and the analysis
            // reads the method from it.
            request.method = apply_evaluation_method(run->context);
            frame_->RunWithStatusDialog([&] { result = &run_rainbow(run->context, request, run->workspace); },
                                        nullptr, nullptr, false, true, false, &run->context);
            // The ribbon's rainbow button shows the kind just run.
            const int command = two_way ? kCommandTwoWayRainbow : kCommandOneWayRainbow;
            // The call runs later, from the event loop, when this method has returned. The command
            // is therefore copied, and the guarded pointer turns null if the frame has been
            // destroyed by then.
            QPointer<CMainFrame> frame = frame_.get();
            QTimer::singleShot(0, frame_.get(), [frame, command] {
                if (frame) frame->OnSetRibbonControlValue(kSlotRainbow, command);
            });
            // Recorded only after a run that did not throw, so a failed or cancelled rainbow keeps
            // the earlier kind.
            model.run_options.rainbow_kind = two_way;
        } catch (const JovError&) {
            result = nullptr;  // the run closed its half-made document
        }
    }
    restore_unset_method(model, method_before, &compiled);
    current_run_context = nullptr;
    return result;
}

// ---- New input documents --------------------------------------------------------------------

namespace {

// Adds a new document of kind T with a fresh key and the workspace's default title.
template <typename T>
T* add_new_document(CJovDoc* workspace) {
    // Without a workspace there is nowhere to put the document, so the callers get null and skip
    // their window work.
    if (workspace == nullptr) return nullptr;
    auto made = std::make_unique<T>();
    made->key = workspace->NewSubDocKey();
    // The raw pointer is taken before std::move empties `made`. From then on the workspace owns
    // the document and callers only borrow it.
    T* document = made.get();
    document->title = workspace->GetDefaultSubDocName(document, "", true);
    workspace->AddDocument(std::move(made));
    return document;
}

}  // namespace

// Returns the model even when there is no frame; in that case no tree is rebuilt and no window is
// opened.
CJovInputDoc* CJovApp::NewModel() {
    CDrawDoc* model = add_new_document<CDrawDoc>(theWorkspaceDoc);
    if (model && frame_) {
        frame_->RebuildProjectTree();
        // The new model opens in its window, ready for drawing.
        show_model_view(*frame_, *model);
    }
    return model;
}

CEditTextDoc* CJovApp::NewProgram() {
    CEditTextDoc* program = add_new_document<CEditTextDoc>(theWorkspaceDoc);
    if (program && frame_) {
        frame_->RebuildProjectTree();
        // The new program opens in its window, ready for typing.
        show_program_view(*frame_, *program);
    }
    return program;
}

// Unlike the other two kinds, a new fault tree only appears in the project tree; no window is
// opened for it here.
CJovInputDoc* CJovApp::NewFaultTree() {
    CJovInputDoc* tree = add_new_document<ft::CFaultTreeDoc>(theWorkspaceDoc);
    if (tree && frame_) frame_->RebuildProjectTree();
    return tree;
}

// An id other than the first two makes a fault tree, so only commands for new input documents
// should be sent here.
void CJovApp::OnNewInputDocument(int id) {
    if (id == kCommandNewModel)
        NewModel();
    else if (id == kCommandNewProgram)
        NewProgram();
    else
        NewFaultTree();
    UpdateCommands();
}

}  // namespace jov
