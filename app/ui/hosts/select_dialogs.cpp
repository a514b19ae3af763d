/*
 * Builds the text for a value or event name, optionally followed by states of its conditioning
 * events. The first dialog sorts the names, and its accept() looks the chosen one up again in the
 * compiled model, then hands its influence list to select_condition_states(). That walks the list
 * recursively and opens one state dialog per event, through a replaceable runner. A chosen state
 * is also set in the run context, if there is one, so these dialogs change the run as well as the
 * text.
 */
#include "app/ui/hosts/select_dialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "framework/text.h"
#include "grids/influence_listing.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/symbols.h"

namespace jov {

namespace {

// Symbol flags of values that are not offered: internal values and aliases.
constexpr std::uint32_t kValueHidden = 0x10;

// Starts as an empty function, which stands for running the dialog modally. It is returned by
// reference so that set_cond_state_runner() can replace it in place.
CondStateRunner& cond_state_runner() {
    static CondStateRunner runner;
    return runner;
}

// A one-column list of names, shown as they are.
fw::RowModel<QString>* make_name_model(QObject* parent) {
    return new fw::RowModel<QString>(
        {}, {[](const QString& name, int role) {
            return role == Qt::DisplayRole ? QVariant(name) : QVariant();
        }},
        parent);
}

// The first selected row of `list`, or -1.
int selected_row(const QListView& list) {
    const QModelIndexList chosen = list.selectionModel()->selectedRows();
    return chosen.isEmpty() ? -1 : chosen.front().row();
}

// OK starts disabled, and each dialog enables it by its own rule. The clicks are connected to
// QDialog's virtual accept and reject, so a dialog's own accept() runs on OK.
std::pair<QPushButton*, QPushButton*> add_buttons(QDialog& dialog, QBoxLayout& layout) {
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    ok->setDefault(true);
    ok->setEnabled(false);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    layout.addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    return {ok, cancel};
}

}  // namespace

// Falls back in two cases: the event has no name table, or the table has no entry for this state.
// State 0 then reads "s1" and state 2 reads "s3". With a table, `state` must be a valid index, as
// it is not checked.
std::string event_state_label(const Event& event, int state) {
    if (event.state_names && event.state_names[state])
        return std::string(event.state_names[state]->text, event.state_names[state]->length);
    return "s" + std::to_string(state + 1);
}

// ---- Values and events ------------------------------------------------------------------------

CSelectEventValueDlg::CSelectEventValueDlg(CompiledModel& model, RunContext* context,
                                           bool value_mode, QWidget* parent)
    : fw::Dialog(parent, kSelectEventValueHelp),
      model_(model),
      context_(context),
      value_mode_(value_mode) {
    setObjectName("SelectEventValueDialog");
    auto* layout = new QVBoxLayout(this);
    conditioning_ = new QCheckBox(QStringLiteral("Select Conditioning Event States"), this);
    heading_ = new QLabel(this);
    names_ = make_name_model(this);
    list_ = new QListView(this);
    list_->setModel(names_);
    layout->addWidget(conditioning_);
    layout->addWidget(heading_);
    layout->addWidget(list_);
    // The influence listing of the chosen name goes to the session log; the dialog stays open.
    auto* influences_row = new QHBoxLayout;
    list_values_ = new QCheckBox(QStringLiteral("List &Values"), this);
    influences_ = new QPushButton(QStringLiteral("&Influences"), this);
    influences_->setEnabled(false);
    influences_row->addWidget(list_values_);
    influences_row->addStretch();
    influences_row->addWidget(influences_);
    layout->addLayout(influences_row);
    ok_ = add_buttons(*this, *layout).first;
    connect(influences_, &QPushButton::clicked, this, &CSelectEventValueDlg::OnInfluences);

    std::vector<QString> names;
    if (value_mode_) {
        setWindowTitle(QStringLiteral("Select Value"));
        heading_->setText(QStringLiteral("Value Name"));
        // Plain values only: arrays, constants and series have other kinds.
        for (const Symbol* s = model_.symbol_list; s; s = s->next)
            if (s->kind == kKindValue && (s->value_flags & (kValueHidden | kValueAlias)) == 0)
                names.push_back(fw::to_qstring(s->name_view()));
    } else {
        setWindowTitle(QStringLiteral("Select Event"));
        heading_->setText(QStringLiteral("Event Name"));
        for (const Event* e = model_.event_list; e; e = e->next)
            names.push_back(fw::to_qstring(std::string_view(e->name, e->name_length)));
    }
    // Sorted by the names' characters, capitals before small letters.
    std::stable_sort(names.begin(), names.end());
    // From here on a row number is a position in the sorted list, not in the model's own list. The
    // handlers therefore read the name back from the row and look it up again.
    names_->Assign(std::move(names));
    conditioning_->setFocus();
    // Connected after setModel(), because setting a model gives the view a new selection model and
    // a connection to the earlier one would no longer report changes.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CSelectEventValueDlg::OnSelChangeList);
    connect(list_, &QListView::doubleClicked, this, &CSelectEventValueDlg::accept);
}

// Runs when a selection is cleared too, so both buttons go back to disabled.
void CSelectEventValueDlg::OnSelChangeList() {
    ok_->setEnabled(selected_row(*list_) >= 0);
    influences_->setEnabled(selected_row(*list_) >= 0);
}

// The name is looked up afresh in the mode's own name space, and a name that is not found lists
// nothing. The tick for listing values is read at each click, so it can be changed between two
// listings.
void CSelectEventValueDlg::OnInfluences() {
    const int row = selected_row(*list_);
    if (row < 0) return;
    const std::string name = fw::to_bytes(names_->At(row));
    InfluenceListing listing(model_, list_values_->isChecked());
    if (value_mode_) {
        if (Symbol* value = lookup_value_name(model_, name, kNoCheck, false)) listing.ListValue(*value);
    } else if (Event* event = lookup_event_name(model_, name, kNoCheck)) {
        listing.ListEvent(*event);
    }
}

// Builds the output in order: an optional "+", the name, then the conditioning part. For a value V
// that shares its name with an event and is conditioned by A in state s2, the text is "+V|A.s2".
void CSelectEventValueDlg::accept() {
    // Nothing chosen: the dialog stays open.
    const int row = selected_row(*list_);
    if (row < 0) return;
    const std::string name = fw::to_bytes(names_->At(row));
    // A value that shares its name with an event is typed with "+" before it.
    if (value_mode_ && lookup_event_name(model_, name, kNoCheck) != nullptr) output_ += "+";
    output_ += name;
    if (conditioning_->isChecked()) {
        // These lookups are dereferenced at once, which relies on the name coming from the model's
        // own lists. A null influence list means nothing conditions the name, so no question is
        // asked.
        InfluenceLink* list =
            value_mode_ ? lookup_value_name(model_, name, kMustExist, false)->influence_list
                        : lookup_event_name(model_, name, kMustExist)->influence_list;
        // The mode doubles as the rule for states: for a value each conditioning event needs a
        // chosen state, while for an event the state may be left open.
        if (list && select_condition_states(list, value_mode_, output_, context_, this) == 2)
            list_->clearSelection();
    }
    fw::Dialog::accept();
}

// ---- States of a conditioning event -------------------------------------------------------------

CSelectCondStateDlg::CSelectCondStateDlg(Event& event, bool state_required, RunContext* context,
                                         QWidget* parent)
    : fw::Dialog(parent, kSelectCondStateHelp),
      event_(event),
      state_required_(state_required),
      context_(context) {
    setObjectName("SelectCondStateDialog");
    setWindowTitle(QStringLiteral("Select Conditioning Event State"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Conditioning Event:"), this), 0, 0);
    event_name_ = new QLabel(fw::to_qstring(std::string_view(event.name, event.name_length)), this);
    grid->addWidget(event_name_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("State Name:"), this), 1, 0);
    layout->addLayout(grid);
    // The states in their order; a row is the state's number.
    std::vector<QString> states;
    // Rows follow the state numbers and must not be sorted, because accept() takes the selected
    // row directly as the state.
    for (int i = 0; i < event.state_count; ++i)
        states.push_back(fw::to_qstring(event_state_label(event, i)));
    states_ = make_name_model(this);
    states_->Assign(std::move(states));
    list_ = new QListView(this);
    list_->setModel(states_);
    layout->addWidget(list_);
    ok_ = add_buttons(*this, *layout).first;
    // Overrides the disabled start from add_buttons(): when no state is required, OK is available
    // at once.
    ok_->setEnabled(!state_required_);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CSelectCondStateDlg::OnSelChangeList);
    connect(list_, &QListView::doubleClicked, this, &CSelectCondStateDlg::accept);
}

void CSelectCondStateDlg::OnSelChangeList() {
    ok_->setEnabled(!state_required_ || selected_row(*list_) >= 0);
}

// Without a selected row the dialog still closes as accepted, with the state unset and the number
// at -1. The caller then adds the event's name without a state.
void CSelectCondStateDlg::accept() {
    const int row = selected_row(*list_);
    if (row >= 0) {
        state_set_ = true;
        chosen_ = row;
        // With no run context the choice is still recorded here and the event still marked; only
        // the state in the run is left alone.
        if (context_) set_event_state(*context_, &event_, chosen_);
        event_.flags |= kEventActive;
    }
    fw::Dialog::accept();
}

// Returns the previous runner so that a caller can put it back later. The moved-from function is
// overwritten at once and is not used in between. Passing an empty runner restores the modal
// dialog.
CondStateRunner set_cond_state_runner(CondStateRunner runner) {
    CondStateRunner before = std::move(cond_state_runner());
    cond_state_runner() = std::move(runner);
    return before;
}

// For a list A, B, C the recursion reaches C first. With s1 chosen for C, none for B and s2 for A,
// the text grows by "|C.s1", then ",B", then ",A.s2". `element` must not be null.
int select_condition_states(InfluenceLink* element, bool state_required, std::string& text,
                            RunContext* context, QWidget* parent) {
    // The list names the conditioning events last first: the later ones are asked first.
    if (element->next_of_symbol) {
        const int result = select_condition_states(element->next_of_symbol, state_required,
                                                   text, context, parent);
        // A cancelled question ends the whole chain: the events earlier in the list are not asked.
        if (result != 1) return result;
    }
    Event& event = *element->event;
    CSelectCondStateDlg dialog(event, state_required, context, parent);
    // A runner that has been set takes the place of exec(), and any answer from it other than
    // Accepted counts as a cancel.
    const CondStateRunner& runner = cond_state_runner();
    const int answer = runner ? runner(dialog) : dialog.exec();
    if (answer != QDialog::Accepted) return 2;
    // Only the last element has no successor, and it is the first one written, so it gets the bar
    // that opens the conditioning part.
    text += element->next_of_symbol ? "," : "|";
    text.append(event.name, event.name_length);
    if (dialog.StateSet()) text += "." + event_state_label(event, dialog.ChosenState());
    return 1;
}

}  // namespace jov
