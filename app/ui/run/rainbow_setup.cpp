/*
 * Lets the user pick one or two constant model values with a numeric range for each, and turns the
 * answers into a RainbowRequest. The set-up dialog opens the value dialog from OnSelect and takes
 * back a symbol, a cell, its index and a path. The range fields feed CheckFields, which decides
 * whether OK is enabled, and accept, which reads them once more and fills the request. The last
 * choice lives in a function-local static: OnSelect and accept write it, and the next constructor
 * restores from it by name and cell index. Both dialogs raise a flag (filling_ or syncing_) around
 * their own widget changes, since Qt signals those just like the user's.
 */
#include "app/ui/run/rainbow_setup.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/ui/run/run_settings_sheet.h"
#include "app/ui/run/sensitivity_values.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "core/prompt.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A rainbow of more runs per axis than this asks first (unless the model says not to).
constexpr int kMaxQuietSteps = 21;
// Bit of the model document's advanced flags: no question before a large rainbow.
constexpr std::int32_t kNoRainbowWarning = 0x10;
// The tolerance that keeps a range of whole steps from losing its last step to rounding.
constexpr double kStepTolerance = 2.220446049250313e-15;

int step_count(double from, double to, double step) {
    return static_cast<int>(std::trunc((to - from) / step + 1.0 + kStepTolerance));
}

// The format must consume exactly one double. Text beyond 63 characters is cut off rather than
// written past the buffer.
std::string printf_text(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

}  // namespace

// ---- The sensitivity value dialog -------------------------------------------------------------

// Pixels of a title bar beside its caption: the window's icon and its buttons.
constexpr int kTitleBarAllowance = 120;

// Creates every conditioning row once; FillRows later relabels, shows or hides them to suit the
// chosen value. kMaxConditioningEvents must not exceed the six entries that labels_ and lists_
// have in the header. The value list stays empty until exec runs InitDialog.
CSensitivityValueDlg::CSensitivityValueDlg(RunContext& context, QWidget* parent)
    : fw::Dialog(parent, "IDD_SENSITIVITY_VALUE"), context_(context) {
    setWindowTitle(QStringLiteral("Select Value for Value Tornado"));
    auto* layout = new QVBoxLayout(this);
    auto* value_label = new QLabel(QStringLiteral("&Value for sensitivity:"), this);
    values_ = new QComboBox(this);
    value_label->setBuddy(values_);
    layout->addWidget(value_label);
    layout->addWidget(values_);
    group_ = new QGroupBox(QStringLiteral("Conditioning"), this);
    auto* rows = new QGridLayout(group_);
    for (int i = 0; i < kMaxConditioningEvents; ++i) {
        labels_[i] = new QLabel(QStringLiteral("Event%1:").arg(i + 1), group_);
        lists_[i] = new QComboBox(group_);
        labels_[i]->setBuddy(lists_[i]);
        rows->addWidget(labels_[i], i, 0);
        rows->addWidget(lists_[i], i, 1);
        // Another state selects another cell of the same value, so only the path and the number
        // are redone. The guard is needed because FillRows clears and refills these lists, and
        // each change would otherwise make BuildPath read half-filled rows.
        connect(lists_[i], &QComboBox::currentIndexChanged, this, [this] {
            if (filling_) return;
            BuildPath();
            ShowCurrent();
        });
    }
    layout->addWidget(group_);
    auto* current_row = new QHBoxLayout;
    current_row->addWidget(new QLabel(QStringLiteral("Current value:"), this));
    current_ = new QLabel(this);
    current_row->addWidget(current_, 1);
    layout->addLayout(current_row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    // Stays off until ShowCurrent finds a number in the selected cell.
    ok_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The order matters: FillRows sets chosen_value and row_count, BuildPath turns them into
    // cell_index, and ShowCurrent looks that cell up.
    connect(values_, &QComboBox::currentIndexChanged, this, [this] {
        if (filling_) return;
        FillRows();
        BuildPath();
        ShowCurrent();
    });
}

// Prepares the dialog before it is shown: caption and width, the sorted value list, a starting
// selection, then the same three steps that a change of value runs. The starting selection is a
// value without indexing events if there is one, else the first row.
bool CSensitivityValueDlg::InitDialog() {
    if (!caption.empty()) setWindowTitle(q(caption));
    // The caption names what is chosen: the dialog is wide enough for the title bar to show it
    // whole, with room for the bar's buttons.
    QFont title_font = font();
    title_font.setBold(true);
    setMinimumWidth(std::max(minimumWidth(), QFontMetrics(title_font).horizontalAdvance(windowTitle()) +
                                                 kTitleBarAllowance));
    // A combo box selects its first item as soon as one is added, which would run the change
    // handler while the list is still being filled.
    filling_ = true;
    values_->clear();
    std::string remembered;
    for (Symbol* v : constant_values(context_, kMaxConditioningEvents)) {
        // The symbol pointer travels as item data, so it stays with its name when the list is
        // sorted below. FillRows casts it back to a Symbol.
        values_->addItem(q(std::string(v->name_view())), QVariant::fromValue(static_cast<void*>(v)));
        // Each match overwrites the one before, so the last such value in the order of
        // constant_values wins.
        if (indexing_events(*v).empty()) remembered = std::string(v->name_view());
    }
    values_->model()->sort(0);
    filling_ = false;
    if (values_->count() == 0) {
        show_warning("There are no constant values for sensitivity analysis.");
        return false;
    }
    // findText returns -1 when nothing matches; the clamp below then falls back to the first row.
    const int at = remembered.empty() ? 0 : values_->findText(q(remembered), Qt::MatchStartsWith);
    // setCurrentIndex signals only when the row really changes. The handler is therefore muted and
    // its three steps are called directly, so they run exactly once in either case.
    filling_ = true;
    values_->setCurrentIndex(std::max(at, 0));
    filling_ = false;
    FillRows();
    BuildPath();
    ShowCurrent();
    return true;
}

// Runs InitDialog first, so that a model without constant values shows its warning and no empty
// dialog. The result is set by hand there, which keeps result() in agreement with the returned
// code.
int CSensitivityValueDlg::exec() {
    if (!InitDialog()) {
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    return fw::Dialog::exec();
}

// Takes the chosen symbol from the list and gives each of its indexing events a row with that
// event's states. Rows past the last event are emptied and hidden. Without a chosen value there
// are no events, and the whole group disappears.
void CSensitivityValueDlg::FillRows() {
    filling_ = true;
    chosen_value = static_cast<Symbol*>(values_->currentData().value<void*>());
    const std::vector<IndexingEvent> events =
        chosen_value != nullptr ? indexing_events(*chosen_value) : std::vector<IndexingEvent>{};
    const int count = std::min(static_cast<int>(events.size()), kMaxConditioningEvents);
    for (int i = 0; i < kMaxConditioningEvents; ++i) {
        lists_[i]->clear();
        const bool shown = i < count;
        if (shown) {
            const Event& e = *events[static_cast<std::size_t>(i)].event;
            // The ampersand makes the row number the label's shortcut key, which moves the focus
            // to the list that is the label's buddy.
            labels_[i]->setText(QStringLiteral("&%1. %2").arg(i + 1).arg(QString::fromUtf8(e.name, e.name_length)));
            for (int st = 0; st < e.state_count; ++st) lists_[i]->addItem(q(state_text(e, st)));
            // Starts on the middle state, the lower one of two: 3 states give index 1, 4 give
            // index 1, and 2 give index 0. With no states the result is -1, which is Qt's "no
            // selection".
            lists_[i]->setCurrentIndex((e.state_count + 1) / 2 - 1);
        }
        labels_[i]->setVisible(shown);
        lists_[i]->setVisible(shown);
    }
    filling_ = false;
    // row_count starts at -1, so the first call always sets the group's visibility, even for a
    // value without events. After that the dialog is resized only when the number of rows changes.
    if (count != row_count) {
        row_count = count;
        group_->setVisible(count > 0);
        adjustSize();
    }
}

// Collects one state index per visible row, in event order, and has the free function turn them
// into the path text and the cell index. Without a chosen value the path is empty and the index 0.
void CSensitivityValueDlg::BuildPath() {
    value_path.clear();
    cell_index = 0;
    if (chosen_value == nullptr) return;
    std::vector<int> states;
    // A list without a selection reports -1, which is taken as state 0.
    for (int i = 0; i < row_count; ++i) states.push_back(std::max(0, lists_[i]->currentIndex()));
    // The member value_path hides the function of the same name, hence the full qualification.
    value_path = ::jov::value_path(*chosen_value, states, &cell_index);
}

// Keeps chosen_cell, the displayed text and the OK button in step: either the cell holds a
// constant number and all three offer it, or there is no cell to return and OK is off. It relies
// on BuildPath having refreshed cell_index.
void CSensitivityValueDlg::ShowCurrent() {
    const std::optional<double> number =
        chosen_value != nullptr ? constant_cell_number(context_, *chosen_value, cell_index) : std::nullopt;
    if (!number) {
        chosen_cell = nullptr;
        context_.ResetEvents();
        current_->setText(QStringLiteral("(Not constant)"));
        ok_->setEnabled(false);
        return;
    }
    chosen_cell = value_cell_at(*chosen_value, cell_index);
    current_->setText(q(format_setup_number(*number)));
    ok_->setEnabled(true);
}

// ---- The rainbow set-up dialog ------------------------------------------------------------------

RainbowChoice& last_rainbow_choice() {
    static RainbowChoice choice;  // the session's; the rainbow dialog is its only writer
    return choice;
}

// Builds both axes even for a one-way diagram, so that both array entries hold real widgets; the
// second group is merely hidden. It then resets the fields, restores the last choice if the model
// still supports it, and ends with a check that sets the OK button. The context must already hold
// a compiled model, which is dereferenced here.
CRBSensitivityAnalysisDlg::CRBSensitivityAnalysisDlg(DesktopSession& session, RunContext& context,
                                                     CJovInputDoc& model_doc, bool two_way,
                                                     QWidget* parent)
    : fw::Dialog(parent, "IDD_RB_SENSITIVITY_ANALYSIS"), session_(session), context_(context),
      model_doc_(model_doc),
      two_way_(two_way) {
    setWindowTitle(QStringLiteral("Two-Way Sensitivity Analysis"));
    auto* layout = new QVBoxLayout(this);
    for (int a = 0; a < 2; ++a) {
        group_[a] = new QGroupBox(a == 0 ? QStringLiteral("First Variable (x-axis)")
                                         : QStringLiteral("Second Variable (y-axis)"),
                                  this);
        auto* grid = new QGridLayout(group_[a]);
        grid->addWidget(new QLabel(QStringLiteral("Variable name:"), group_[a]), 0, 0);
        name_[a] = new QLineEdit(group_[a]);
        name_[a]->setReadOnly(true);
        grid->addWidget(name_[a], 0, 1, 1, 2);
        select_[a] = new QPushButton(a == 0 ? QStringLiteral("&Select") : QStringLiteral("S&elect"), group_[a]);
        grid->addWidget(select_[a], 0, 3);
        grid->addWidget(new QLabel(QStringLiteral("Current value:"), group_[a]), 1, 0);
        current_[a] = new QLabel(QStringLiteral("(None)"), group_[a]);
        grid->addWidget(current_[a], 1, 1, 1, 3);
        grid->addWidget(new QLabel(QStringLiteral("From:"), group_[a]), 2, 0);
        from_[a] = new QLineEdit(group_[a]);
        grid->addWidget(from_[a], 2, 1);
        grid->addWidget(new QLabel(QStringLiteral("To:"), group_[a]), 2, 2);
        to_[a] = new QLineEdit(group_[a]);
        grid->addWidget(to_[a], 2, 3);
        by_count_[a] = new QRadioButton(QStringLiteral("&Number of steps"), group_[a]);
        by_step_[a] = new QRadioButton(QStringLiteral("Ste&p size"), group_[a]);
        // Makes the two radio buttons exclude each other within one axis, so the rest of the class
        // needs to test only by_step_ to know the mode.
        auto* radios = new QButtonGroup(group_[a]);
        radios->addButton(by_count_[a]);
        radios->addButton(by_step_[a]);
        steps_[a] = new QLineEdit(group_[a]);
        step_[a] = new QLineEdit(group_[a]);
        grid->addWidget(by_count_[a], 3, 0);
        grid->addWidget(steps_[a], 3, 1);
        grid->addWidget(by_step_[a], 3, 2);
        grid->addWidget(step_[a], 3, 3);
        layout->addWidget(group_[a]);
        // The axis is captured by value, since the loop variable is gone by the time the button is
        // clicked.
        connect(select_[a], &QPushButton::clicked, this, [this, a] { OnSelect(a); });
        for (QLineEdit* edit : {from_[a], to_[a]}) {
            connect(edit, &QLineEdit::textChanged, this, [this] { CheckFields(false); });
            connect(edit, &QLineEdit::editingFinished, this, [this] { CheckFields(false); });
        }
        for (QRadioButton* radio : {by_count_[a], by_step_[a]})
            connect(radio, &QRadioButton::clicked, this, [this] { CheckFields(false); });
        // Typing a step size works out the number of steps, and the other way round below. The
        // flag stops the field written by SyncSteps from starting a second conversion back.
        connect(step_[a], &QLineEdit::textChanged, this, [this, a] {
            if (!syncing_) SyncSteps(a, true);
        });
        connect(steps_[a], &QLineEdit::textChanged, this, [this, a] {
            if (!syncing_) SyncSteps(a, false);
        });
        for (QLineEdit* edit : {steps_[a], step_[a]})
            connect(edit, &QLineEdit::editingFinished, this, [this] { CheckFields(false); });
    }
    auto* objective_row = new QHBoxLayout;
    objective_label_ = new QLabel(QStringLiteral("Objective function for sensitivity:"), this);
    objectives_ = new QComboBox(this);
    objective_label_->setBuddy(objectives_);
    objective_row->addWidget(objective_label_);
    objective_row->addWidget(objectives_, 1);
    layout->addLayout(objective_row);
    auto* method_group = new QGroupBox(QStringLiteral("Evaluation method"), this);
    auto* method_row = new QHBoxLayout(method_group);
    method_ = new QLabel(method_group);
    change_ = new QPushButton(QStringLiteral("&Change"), method_group);
    method_row->addWidget(method_, 1);
    method_row->addWidget(change_);
    layout->addWidget(method_group);
    connect(change_, &QPushButton::clicked, this, &CRBSensitivityAnalysisDlg::OnChangeMethod);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRBSensitivityAnalysisDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Opening: the fields of every shown axis reset, then the last request offered again.
    syncing_ = true;
    for (int a = 0; a < 2; ++a) {
        from_[a]->clear();
        to_[a]->clear();
        steps_[a]->setText(QStringLiteral("5"));
        step_[a]->clear();
        name_[a]->clear();
        current_[a]->setText(QStringLiteral("(None)"));
        // setChecked does not send clicked, the signal the radio buttons are connected to, so this
        // causes no check.
        by_count_[a]->setChecked(true);
    }
    syncing_ = false;
    CompiledModel& model = *context_.compiled_model;
    // A count above 1 shows the objective list; otherwise it is hidden and accept leaves the
    // request's objective at its default.
    objective_count_ = std::max(1, sequence_fields(model).objective_count);
    if (objective_count_ > 1) {
        for (int i = 1; i <= objective_count_; ++i) objectives_->addItem(QStringLiteral("Objective Function %1").arg(i));
        objectives_->setCurrentIndex(0);
    } else {
        objectives_->hide();
        objective_label_->hide();
    }
    // Titled after the main model of the model's workspace.
    const CJovDoc* workspace = model_doc_.workspace;
    const std::string title =
        workspace != nullptr && workspace->mainModel != nullptr ? workspace->mainModel->title : model_doc_.title;
    if (two_way_) {
        setWindowTitle(q("Two-Way Rainbow Diagram - " + title));
    } else {
        setWindowTitle(q("Rainbow Diagram - " + title));
        group_[0]->setTitle(QStringLiteral("Variable"));
        group_[1]->hide();
    }
    apply_evaluation_method(context_);
    method_->setText(q(setup_method_text(context_, true)));

    RainbowChoice& last = last_rainbow_choice();
    bool valid = true;
    // Looks each remembered value up again by name, since symbols and cells belong to the present
    // compiled model. It must still exist, still be constant and still have the remembered cell.
    // An empty name means that the axis was never chosen and is skipped. The && chain keeps a
    // symbol that was not found from being dereferenced.
    for (int a = 0; a < Axes(); ++a) {
        if (last.value[a].empty()) continue;
        Symbol* v = model.FindSymbol(last.value[a]);
        valid = valid && v != nullptr && is_constant_value(context_, *v, kMaxConditioningEvents) &&
                value_cell_at(*v, last.cell[a]) != nullptr;
        if (!valid) break;
        symbol_[a] = v;
        cell_[a] = value_cell_at(*v, last.cell[a]);
        cell_index_[a] = last.cell[a];
        path_[a] = last.path[a];
    }
    // The restore is all or nothing. The first axis may already have been filled in when the
    // second one fails, so the pointers of both are dropped together with both remembered names.
    if (!valid) {
        last.value[0].clear();
        last.value[1].clear();
        symbol_[0] = symbol_[1] = nullptr;
        cell_[0] = cell_[1] = nullptr;
    } else {
        for (int a = 0; a < Axes(); ++a) {
            // From and To both at -1 mark a choice whose range was never recorded: OnSelect stores
            // a value at once, but the range arrives only with accept. A usable range cannot look
            // like this, because To must lie above From.
            if (symbol_[a] == nullptr || (last.from[a] == -1.0 && last.to[a] == -1.0)) continue;
            // Without the flag, setting the step size would recompute the number of steps, and
            // setting the number would overwrite the step size again.
            syncing_ = true;
            from_[a]->setText(q(printf_text("%lg", last.from[a])));
            to_[a]->setText(q(printf_text("%lg", last.to[a])));
            step_[a]->setText(q(printf_text("%lg", last.step[a])));
            steps_[a]->setText(QString::number(last.count[a]));
            syncing_ = false;
            std::string name = path_[a];
            // Only the displayed copy is altered; path_ keeps its spaces, as accept still passes
            // it to translate_value_path.
            std::replace(name.begin(), name.end(), ' ', '_');
            name_[a]->setText(q(name));
            if (!name.empty()) {
                const std::optional<double> now = constant_cell_number(context_, *symbol_[a], cell_index_[a]);
                current_[a]->setText(now ? q(format_setup_number(*now)) : QStringLiteral("(Not constant)"));
            }
            // A restored range always opens in count mode, even if it was entered by step size.
            // This gives the same runs because accept stored the adjusted To: 0 to 1 by 0.3 was
            // kept as 0 to 0.9 with 4 steps, and 0.9 / 3 is 0.3 again.
            by_count_[a]->setChecked(true);
        }
    }
    // The checks set off by the From and To fields during the restore saw half-filled axes, so the
    // final state is worked out once more here.
    CheckFields(false);
    adjustSize();
}

void CRBSensitivityAnalysisDlg::ShowMethod() { method_->setText(q(setup_method_text(context_, true))); }

// The label is read again however the settings sheet was closed, since the method may have changed
// in it.
void CRBSensitivityAnalysisDlg::OnChangeMethod() {
    ShowRunSettings(session_, model_doc_, &context_, context_.compiled_model->settings.requires_monte_carlo ? 1 : 2, false,
                    this);
    ShowMethod();
}

// Runs the value dialog for one axis and copies its four results. They also go into the session's
// record at once, so the picked value is remembered even if this dialog is cancelled afterwards.
void CRBSensitivityAnalysisDlg::OnSelect(int axis) {
    CSensitivityValueDlg pick(context_, this);
    pick.caption = !two_way_   ? "Select Value for Rainbow Diagram"
                   : axis == 0 ? "Select FIRST Value (x-axis) for Two-Way Rainbow"
                               : "Select SECOND Value (y-axis) for Two-Way Rainbow";
    if (pick.exec() != QDialog::Accepted || pick.chosen_cell == nullptr) return;
    symbol_[axis] = pick.chosen_value;
    cell_[axis] = pick.chosen_cell;
    cell_index_[axis] = pick.cell_index;
    path_[axis] = pick.value_path;
    RainbowChoice& last = last_rainbow_choice();
    last.value[axis] = std::string(pick.chosen_value->name_view());
    last.cell[axis] = pick.cell_index;
    last.path[axis] = pick.value_path;
    name_[axis]->setText(q(pick.value_path));
    // Takes over the text the value dialog showed, so both dialogs display the number in the same
    // form.
    current_[axis]->setText(pick.CurrentValue()->text());
    // The axis now has a symbol, without which CheckFields keeps OK off.
    CheckFields(false);
    from_[axis]->setFocus();
}

// Converts between the two ways of giving a range and selects the radio button of the field being
// typed in. From 0 to 10, 5 steps give a step size of 10 / 4 = 2.5, and a step size of 2.5 gives 5
// steps. A value that cannot be converted clears the other field.
void CRBSensitivityAnalysisDlg::SyncSteps(int axis, bool from_step_size) {
    const double from = leading_number(from_[axis]->text().toStdString());
    const double to = leading_number(to_[axis]->text().toStdString());
    syncing_ = true;
    if (from_step_size) {
        by_step_[axis]->setChecked(true);
        const double step = leading_number(step_[axis]->text().toStdString());
        if (step != 0.0)
            steps_[axis]->setText(QString::number(step_count(from, to, step)));
        else
            steps_[axis]->clear();
    } else {
        by_count_[axis]->setChecked(true);
        const int n = static_cast<int>(leading_number(steps_[axis]->text().toStdString()));
        // One run has no spacing: n - 1 would be zero and the division meaningless.
        if (n < 2)
            step_[axis]->clear();
        else
            step_[axis]->setText(q(format_setup_number((to - from) / (n - 1))));
    }
    syncing_ = false;
    CheckFields(false);
}

// Rates each axis 0 (cannot run), 1 (fine) or 2 (runs, but is large). The rating drives the OK
// button, while the return value tells accept what to do; the two are separate answers. Typing
// calls this with asking false, so no message or question appears in the middle of an edit.
int CRBSensitivityAnalysisDlg::CheckFields(bool asking) {
    const double zero = number_display.zero_threshold;
    const bool warn = (model_doc_.advanced_flags & kNoRainbowWarning) == 0;
    int state[2] = {1, 1};
    int counts[2] = {0, 0};
    // Only shown axes are rated. In a one-way diagram the second entry keeps its initial 1 and
    // holds nothing up.
    for (int a = Axes() - 1; a >= 0; --a) {
        const std::string from_text = from_[a]->text().trimmed().toStdString();
        const std::string to_text = to_[a]->text().trimmed().toStdString();
        const double from = leading_number(from_text);
        const double to = leading_number(to_text);
        const double step = leading_number(step_[a]->text().toStdString());
        const int n = static_cast<int>(leading_number(steps_[a]->text().toStdString()));
        // The number of runs comes from the field that the mode makes the leading one; a zero step
        // counts as no runs.
        counts[a] = by_step_[a]->isChecked() ? (step != 0.0 ? step_count(from, to, step) : 0) : n;
        if (symbol_[a] == nullptr) {
            state[a] = 0;
            continue;
        }
        if (step < 0.0 || n < 0) return 0;
        bool valid = false;
        if (by_step_[a]->isChecked()) {
            // From 0 to 10, a step of 0.5 gives 21, the largest quiet size. A step of 0.4 gives
            // 26, is not valid here, and is rated 2 below by its count.
            valid = step != 0.0 && std::abs(step) > zero && (to - from) / step + 1.0 <= kMaxQuietSteps;
            // Not even one step fits, as with 0 to 1 by 2. accept turns this result into a message
            // and keeps the dialog open.
            if (from + step > to) return 2;
        } else {
            valid = n >= 2 && n <= kMaxQuietSteps && std::abs((to - from) / n) > zero;
        }
        const bool sane = counts[a] >= 2 && (!by_step_[a]->isChecked() || std::abs(step) > zero);
        if (!warn) {
            // Without the question any count goes, but never a range of fewer than two runs.
            state[a] = sane ? 1 : 0;
        } else {
            // In count mode with a wide enough range, 5 steps are rated 1, 40 are rated 2 and 1 is
            // rated 0.
            state[a] = valid ? 1 : (counts[a] > kMaxQuietSteps ? 2 : 0);
        }
        if (state[a] != 2 && !(to > from && !from_text.empty() && !to_text.empty())) state[a] = 0;
    }
    int result = 1;
    const bool large = state[0] == 2 || (two_way_ && state[1] == 2);
    if (asking && large) {
        // A two-way diagram runs every pair of values, so 25 and 5 steps make 125 runs. If one
        // axis has a count of 0 the product would hide the large one, and that axis's count is
        // shown instead.
        int runs = counts[0];
        if (two_way_)
            runs = counts[0] != 0 && counts[1] != 0 ? counts[0] * counts[1]
                   : counts[0] > kMaxQuietSteps     ? counts[0]
                                                    : counts[1];
        PromptRequest question;
        question.style = PromptStyle::YesNoCancel;
        question.show_cancel = false;
        question.question = "The rainbow diagram you are requesting requires " + std::to_string(runs) +
                            " runs of the model. Are you sure you wish to continue?";
        question.check_text = "Don't warn again if number of runs is large.";
        const int answer = ask_prompt(question);
        result = answer == kPromptDefaultYes ? 1 : 0;
        // The flag is kept in the model document and is set only together with a yes; ticking the
        // box and answering no leaves the question in place.
        if (result == 1 && question.check_state != 0) model_doc_.advanced_flags |= kNoRainbowWarning;
    }
    if (asking && objective_count_ > 1 && objectives_->currentIndex() < 0) {
        show_warning("An Objective Function must be specified for the rainbow.");
        result = 0;
    }
    // A rating of 2 leaves OK enabled, since a large diagram needs only the confirmation that
    // accept asks for.
    ok_->setEnabled(state[0] != 0 && (!two_way_ || state[1] != 0));
    return result;
}

// Checks with questions allowed, then acts on the answer: 2 warns and stays open, 0 closes the
// dialog as cancelled, which includes a declined question, and 1 builds the request. For each axis
// the mode decides which of step and count is read and which is derived.
void CRBSensitivityAnalysisDlg::accept() {
    const int checked = CheckFields(true);
    if (checked == 2) {
        show_warning("Step size is too large. Please adjust it to be smaller or increase \"To\".");
        return;
    }
    if (checked == 0) {
        reject();
        return;
    }
    RainbowRequest request;
    if (objective_count_ > 1) request.objective = std::max(0, objectives_->currentIndex());
    RainbowChoice& last = last_rainbow_choice();
    for (int a = Axes() - 1; a >= 0; --a) {
        const double from = leading_number(from_[a]->text().toStdString());
        double to = leading_number(to_[a]->text().toStdString());
        double step = 0.0;
        int count = 0;
        if (by_step_[a]->isChecked()) {
            step = leading_number(step_[a]->text().toStdString());
            count = step_count(from, to, step);
            const double last_step = from + (count - 1) * step;
            // Moves To back onto the last value actually run, so 0 to 1 by 0.3 ends at 0.9. From,
            // step, count and To then agree in the request and in the remembered choice.
            if (last_step != to) to = last_step;
        } else {
            count = static_cast<int>(leading_number(steps_[a]->text().toStdString()));
            // Needs a count of at least 2; the rating in CheckFields keeps OK off for fewer.
            step = (to - from) / (count - 1);
        }
        // The request carries pointers into the compiled model, whereas the session's record holds
        // only names, indexes and numbers.
        request.symbol[a] = symbol_[a];
        request.cell[a] = cell_[a];
        request.from[a] = from;
        request.to[a] = to;
        request.step[a] = step;
        request.count[a] = count;
        request.name[a] = translate_value_path(model_doc_.workspace, path_[a]);
        last.from[a] = from;
        last.to[a] = to;
        last.step[a] = step;
        last.count[a] = count;
    }
    if (!two_way_) request.count[1] = 1;
    request_ = std::move(request);
    QDialog::accept();
}

}  // namespace jov
