/*
 * Sets up the sensitivity analyses (tornados, option value charts, rainbows) and the states for a
 * subtree risk profile. A command prepares a run, which gives the session a run context with a
 * compiled model; a dialog then lists events or constant values as rows. On OK the dialog checks
 * the rows and writes them to the events, the run options or a request, and the request is run
 * into a chart under the status dialog. Rows hold pointers into the compiled model, so a dialog
 * serves one prepared run. The table and its three parallel row lists must change together.
 */
#include "app/ui/run/analysis_setup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/run/rainbow_setup.h"
#include "app/ui/run/run_settings_sheet.h"
#include "app/ui/run/sensitivity_values.h"
#include "app/ui/shell/main_frame.h"
#include "core/prompt.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/util.h"
#include "engine/run_context.h"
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
#include "framework/shell.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr char kAllStates[] = "*(All)*";
constexpr char kNotConstant[] = "(Not constant)";

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }
// Built from the pointer and the stored length, so the name need not end in a zero byte.
std::string event_name(const Event& e) { return std::string(e.name, e.name_length); }

// The texts of an event's states, in state order.
QStringList state_texts(const Event& e) {
    // The position in this list is the state's number. The conditioning lists depend on that:
    // BuildValuePath takes their current index as the state.
    QStringList out;
    for (int i = 0; i < e.state_count; ++i) out << q(state_text(e, i));
    return out;
}

// Chance rows' names take a colour of their own.
const QColor kChanceRowColour(0, 0, 160);

// The chance events that some gamble step takes without the don't-gamble mark.
bool gambled(const CompiledModel& model, const Event* e) {
    // One unmarked gamble step is enough. An event with two steps, one of them marked, still
    // counts as gambled.
    for (const EventNode* n = model.sequence.event_nodes; n != nullptr; n = n->next_in_model)
        if (n->event == e && n->verb == kVerbChance && (n->flags & kNodeDont) == 0) return true;
    return false;
}

// The range record of cell `cell` of a value node: 24 bytes per cell in the node's third data
// table, low, high and nominal, each unset while the top 16 bits of its double are all ones.
constexpr std::size_t kRangeRecordBytes = 24;
// Ordinary numbers and infinities never have their top 16 bits all set, so the test catches only a
// pattern that is not a number anyway. The bits are copied out with memcpy because the record is a
// plain byte address, which need not be aligned for a double.
bool range_number_set(const char* at) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, at, sizeof bits);
    return (bits >> 48) != 0xFFFFu;
}
// Returns the address of the cell's record inside the node's own table, so writing through it
// changes the drawing. Cell 3, for example, starts at byte 72. Null means there is no such node,
// no range table, or a cell outside the node's count, and both callers below test for it.
char* range_record(CDrawDoc& drawing, const std::string& value, int cell) {
    ModelNode* node = drawing.FindNode(value);
    if (node == nullptr || node->tables[2] == nullptr || cell < 0 || cell >= node->table_entries[1]) return nullptr;
    return node->tables[2] + static_cast<std::size_t>(cell) * kRangeRecordBytes;
}
// Both ends must be set, otherwise the result is false and `low` and `high` keep what the caller
// put there. The nominal number is not looked at.
bool value_range_record(CDrawDoc& drawing, const std::string& value, int cell, double& low, double& high) {
    const char* record = range_record(drawing, value, cell);
    if (record == nullptr || !range_number_set(record) || !range_number_set(record + 8)) return false;
    std::memcpy(&low, record, sizeof low);
    std::memcpy(&high, record + 8, sizeof high);
    return true;
}
// The arguments come in column order, low, nominal, high, but the record holds low, high, nominal:
// the high number goes to byte 8 and the nominal one to byte 16. A value without a range record is
// passed over silently.
void store_value_range_record(CDrawDoc& drawing, const std::string& value, int cell, double low,
                              double nominal, double high) {
    char* record = range_record(drawing, value, cell);
    if (record == nullptr) return;
    std::memcpy(record, &low, sizeof low);
    std::memcpy(record + 8, &high, sizeof high);
    std::memcpy(record + 16, &nominal, sizeof nominal);
}

}  // namespace

const char* TornadoSetupTitle(bool initial_alternatives, bool probabilistic) {
    if (initial_alternatives && probabilistic)
        return "Probabilistic Initial Decision Alternatives Tornado Setup";
    if (initial_alternatives) return "Initial Decision Alternatives Tornado Setup";
    if (probabilistic) return "Probabilistic Base Case Tornado Setup";
    return "Base Case Tornado Setup";
}

// ---- The tornado, option value and subtree set-up dialog ------------------------------------

CCompileStructDlg::CCompileStructDlg(DesktopSession& session, RunContext& context, QWidget* parent)
    : fw::Dialog(parent, "IDD_COMPILE_STRUCT"), session_(session), context_(context), model_(*context.compiled_model) {
    setWindowTitle(QStringLiteral("Dialog"));
    auto* layout = new QVBoxLayout(this);
    bars_group_ = new QGroupBox(QStringLiteral("Bars"), this);
    auto* bars = new QVBoxLayout(bars_group_);
    rows_ = new fw::CellTableModel({}, this);
    grid_ = new QTableView(bars_group_);
    grid_->setModel(rows_);
    grid_->setItemDelegate(new fw::CellChoiceDelegate(grid_));
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setSectionsMovable(false);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->setMinimumSize(600, 180);
    bars->addWidget(grid_);
    layout->addWidget(bars_group_);

    value_group_ = new QGroupBox(QStringLiteral("Value"), this);
    auto* picker = new QGridLayout(value_group_);
    values_ = new QComboBox(value_group_);
    picker->addWidget(values_, 0, 0, 1, 2);
    picker->addWidget(new QLabel(QStringLiteral("Current value:"), value_group_), 1, 0);
    current_value_ = new QLabel(value_group_);
    picker->addWidget(current_value_, 1, 1);
    add_ = new QPushButton(QStringLiteral("&Add"), value_group_);
    remove_ = new QPushButton(QStringLiteral("&Remove"), value_group_);
    replace_ = new QPushButton(QStringLiteral("Re&place"), value_group_);
    auto* buttons_row = new QHBoxLayout;
    buttons_row->addWidget(add_);
    buttons_row->addWidget(replace_);
    buttons_row->addWidget(remove_);
    picker->addLayout(buttons_row, 2, 0, 1, 2);
    conditioning_group_ = new QGroupBox(QStringLiteral("Conditioning"), value_group_);
    auto* conditioning = new QGridLayout(conditioning_group_);
    for (int i = 0; i < kMaxConditioningEvents; ++i) {
        event_labels_[i] = new QLabel(QStringLiteral("Event%1:").arg(i + 1), conditioning_group_);
        event_lists_[i] = new QComboBox(conditioning_group_);
        event_labels_[i]->setBuddy(event_lists_[i]);
        // Events fill the grid downwards in threes, with a label and a list side by side: event
        // index 4 lands in row 1, columns 2 and 3.
        conditioning->addWidget(event_labels_[i], i % 3, (i / 3) * 2);
        conditioning->addWidget(event_lists_[i], i % 3, (i / 3) * 2 + 1);
        // `filling_` is set while code fills or moves the lists, so the handler runs only for a
        // choice the user makes. Code that changes a list under the flag must then refresh the
        // path and the current value itself.
        connect(event_lists_[i], &QComboBox::currentIndexChanged, this, [this] {
            if (!filling_) OnConditioningChanged();
        });
    }
    picker->addWidget(conditioning_group_, 0, 2, 3, 1);
    layout->addWidget(value_group_);
    connect(values_, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_) OnValueChanged();
    });
    connect(add_, &QPushButton::clicked, this, &CCompileStructDlg::OnAdd);
    connect(remove_, &QPushButton::clicked, this, &CCompileStructDlg::OnRemove);
    connect(replace_, &QPushButton::clicked, this, &CCompileStructDlg::OnReplace);

    initial_ = new QCheckBox(QStringLiteral("&Initial Decision Alternatives"), this);
    layout->addWidget(initial_);
    save_defaults_ = new QCheckBox(QStringLiteral("&Save above settings as Default Alternatives"), this);
    layout->addWidget(save_defaults_);
    dont_show_ = new QCheckBox(QStringLiteral("&Use Defaults defined in Node General; don't show dialog again"), this);
    layout->addWidget(dont_show_);
    dont_show_hint_ = new QLabel(QStringLiteral("(Can be reset in Home | Sensitivity | Options.)"), this);
    layout->addWidget(dont_show_hint_);
    auto* objective_row = new QHBoxLayout;
    objective_label_ = new QLabel(QStringLiteral("Dist/Obj Fn"), this);
    objectives_ = new QComboBox(this);
    objective_label_->setBuddy(objectives_);
    objective_row->addWidget(objective_label_);
    objective_row->addWidget(objectives_, 1);
    layout->addLayout(objective_row);
    method_group_ = new QGroupBox(QStringLiteral("Evaluation method"), this);
    auto* method_row = new QHBoxLayout(method_group_);
    method_ = new QLabel(QStringLiteral("XXXX"), method_group_);
    change_ = new QPushButton(QStringLiteral("&Change"), method_group_);
    method_row->addWidget(method_, 1);
    method_row->addWidget(change_);
    layout->addWidget(method_group_);
    connect(change_, &QPushButton::clicked, this, &CCompileStructDlg::OnChangeMethod);
    connect(initial_, &QCheckBox::toggled, this, [this](bool on) { initial_decision_alternatives = on; });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCompileStructDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CCompileStructDlg::reject);
    layout->addWidget(buttons);
    // This must come after setModel(), which creates the selection model. Giving the grid another
    // model later would create a new one and drop this connection, and the Remove and Replace
    // buttons would stop following the current row.
    connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { UpdateRowButtons(); });
    // A model that reports no objective function is treated as having one, so the tests for
    // "several" below need only compare with 1.
    objective_count_ = std::max(1, sequence_fields(model_).objective_count);
}

// InitDialog may settle the outcome before a window appears. For kCancel the result is set here,
// so that result() agrees with the returned value; for kAccept the call to accept() inside
// InitDialog has set it already.
int CCompileStructDlg::exec() {
    switch (InitDialog()) {
    case Start::kCancel:
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    case Start::kAccept:
        return QDialog::Accepted;
    case Start::kShow:
        break;
    }
    return fw::Dialog::exec();
}

void CCompileStructDlg::BuildColumns() {
    // The subtree and option value set-ups have a name and one state; a tornado has a name and
    // low, nominal and high. AddStateRow uses this count to decide how many settings to write, so
    // the columns must be built before any row.
    column_count = option_value_mode || conditional_mode ? 2 : 4;
    const bool modified = tornado_doc != nullptr;
    QStringList headers;
    if (option_value_mode)
        headers = {QStringLiteral("Decision"), QStringLiteral("Default Alternative")};
    else if (conditional_mode)
        headers = {QStringLiteral("Event"), QStringLiteral("State")};
    else if (ChanceTornado() && !modified)
        headers = {QStringLiteral("Chance"), QStringLiteral("Low State"), QStringLiteral("Nominal State"),
                   QStringLiteral("High State")};
    else if (ChanceTornado())
        headers = {QStringLiteral("Chance/Value"), QStringLiteral("Low"), QStringLiteral("Nominal/Current"),
                   QStringLiteral("High")};
    else
        headers = {QStringLiteral("Value"), QStringLiteral("Low"), QStringLiteral("Current"), QStringLiteral("High")};
    rows_->SetHeaders(headers);
    // These three lists run parallel to the table: the event or symbol of a row, whether it is a
    // value, and its cell. Each row added or removed must change the three and `row_count` alike,
    // since the checks and the results index them by table row.
    row_items.clear();
    row_is_value.clear();
    row_cells.clear();
    row_count = 0;
    // Column widths out of the grid's width: the name half, the settings the rest.
    const int w = std::max(grid_->viewport()->width(), grid_->minimumWidth()) - 20;
    grid_->setColumnWidth(0, w / 2);
    // At the grid's minimum width of 600, w is 580: the name takes 290 and each setting 96 with
    // four columns, or 145 with two. The last column stretches over what is left.
    for (int c = 1; c < column_count; ++c) grid_->setColumnWidth(c, column_count == 2 ? w / 4 : w / 6);
    // With all triggers a cell opens as soon as it becomes current. Where rows can be replaced or
    // removed, the first click only makes the row current, which is what those buttons act on; a
    // stored chance tornado is the exception.
    if (fixed_rows || (modified && ChanceTornado()))
        grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    else
        grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                               QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
}

// In the two-column set-ups only `low` is used, as the loop stops at `column_count`; callers there
// pass the single state as `low` and leave the other two empty. The cell number -1 marks a row
// that is no value.
void CCompileStructDlg::AddStateRow(Event* event, bool chance, const std::string& low,
                                    const std::string& nominal, const std::string& high) {
    QStringList choices = state_texts(*event);
    if (conditional_mode) choices << QString::fromLatin1(kAllStates);
    fw::TableRow row;
    fw::TableCell name;
    name.text = q(event_name(*event));
    name.shaded = true;
    if (chance) name.foreground = kChanceRowColour;
    row.cells.push_back(name);
    const std::string settings[3] = {low, nominal, high};
    for (int c = 1; c < column_count; ++c) {
        fw::TableCell cell;
        cell.text = q(settings[c - 1]);
        cell.editable = true;
        cell.choices = choices;
        row.cells.push_back(cell);
    }
    rows_->Append(std::move(row));
    row_items.push_back(event);
    row_is_value.push_back(false);
    row_cells.push_back(-1);
    ++row_count;
}

// Makes the rows again from the bars of the chart being modified. A tornado by initial
// alternatives holds each input in a series of its own, as bar 0; the others hold them as bars 0,
// 1, 2 and so on of the first series. The walk ends at the first missing id, so inputs behind a
// gap in the ids are not reached.
bool CCompileStructDlg::AddStoredRows() {
    CBarGraphDoc& chart = *tornado_doc;
    const bool by_series = (tornado_kind & kSetupInitialAlternatives) != 0;
    BarSeries* first = chart.FindSeriesById(0, false);
    for (int id = 0;; ++id) {
        BarSeries* series = by_series ? chart.FindSeriesById(id, false) : first;
        if (series == nullptr) break;
        const BarItem* bar = nullptr;
        for (const BarItem& b : series->bars)
            if (b.id == (by_series ? 0 : id) && (b.flags & kBarCe) == 0) bar = &b;
        if (bar == nullptr) break;
        const BarPoint* low = bar->FindPointByFlag(kPointLowSetting, false);
        const BarPoint* high = bar->FindPointByFlag(kPointHighSetting, false);
        const BarPoint* nominal = nullptr;
        // The nominal point has no flag of its own: it is the first one that is neither the low
        // nor the high setting.
        for (const BarPoint& p : bar->points)
            if ((p.flags & (kPointLowSetting | kPointHighSetting)) == 0) {
                nominal = &p;
                break;
            }
        const BarPoint* points[3] = {low, nominal, high};
        if (bar->flags & kBarHasStates) {
            Event* e = model_.FindEvent(bar->label);
            if (e == nullptr) {
                show_warning("Chance: " + bar->label + " not found. It will be removed from the Tornado.");
                // Only this input is dropped; the walk goes on with the next id. The same holds
                // for a value that is gone.
                continue;
            }
            std::string texts[3];
            // The model may have changed since the chart was made, so a stored state number is
            // used only while the event still has that state. Otherwise the cell stays empty.
            for (int k = 0; k < 3; ++k)
                if (points[k] != nullptr && points[k]->input_state >= 0 && points[k]->input_state < e->state_count)
                    texts[k] = state_text(*e, points[k]->input_state);
            AddStateRow(e, true, texts[0], texts[1], texts[2]);
        } else {
            const std::string name = bar->label.substr(0, bar->label.find('|'));
            const ParsedValuePath path = parse_value_path(model_, bar->label);
            if (path.value == nullptr) {
                show_warning("Value: " + name + " not found. It will be removed from the Tornado.");
                continue;
            }
            // PutValueRow takes the path and the cell from these two members, not as arguments, so
            // they must be set before each call.
            value_path = bar->label;
            value_cell = path.cell;
            PutValueRow(path.value, true, false);
            // k takes 0 and 2, which are table columns 1 and 3. The chart's low and high settings
            // replace the range PutValueRow has filled in, while the middle column keeps the value
            // just read from the model.
            for (int k = 0; k < 3; k += 2)
                if (points[k] != nullptr)
                    rows_->SetText(row_count - 1, k + 1, q(format_setup_number(points[k]->input_value)));
        }
    }
    return row_count > 0;
}

// The result tells InitDialog whether the chart gains inputs the user has not seen yet. In that
// case a refresh opens the dialog instead of accepting at once.
bool CCompileStructDlg::AddChanceRows() {
    bool added = false;
    for (Event* e = model_.event_list; e != nullptr; e = e->next) {
        if (e->kind != kEventChance || e->state_count < 1 || !gambled(model_, e)) continue;
        // The stored rows are added first, so an event they already show does not get a second
        // row.
        if (std::find(row_items.begin(), row_items.end(), e) != row_items.end()) continue;
        const int last = e->state_count - 1;
        // A default state strictly between the first and the last is taken as nominal, otherwise
        // the middle one, rounded down: index 2 of 5 states and index 1 of 4. With two states this
        // gives 0, the same as the low state, which is why Validate asks about repeated settings
        // only from three states on.
        const int nominal = e->default_state > 0 && e->default_state < last ? e->default_state
                                                                            : (e->state_count + 1) / 2 - 1;
        AddStateRow(e, true, state_text(*e, 0), state_text(*e, nominal), state_text(*e, last));
        added = true;
    }
    return added;
}

// A fresh value tornado starts with these rows; each takes the bare name as its path and cell 0.
// The flag lets InitDialog set the picker to the value of the first row.
void CCompileStructDlg::AddConstantValueRows() {
    for (Symbol* v : constant_values(context_, 0)) {
        value_path = std::string(v->name_view());
        value_cell = 0;
        PutValueRow(v, true, false);
        constant_rows_made_ = true;
    }
}

bool CCompileStructDlg::FillValuesList() {
    filling_ = true;
    values_->clear();
    // The symbol's address travels as the entry's data, and SelectedValue() turns it back. It
    // points into the compiled model, so the list is good only for the run context the dialog was
    // made with.
    for (Symbol* v : constant_values(context_, kMaxConditioningEvents))
        values_->addItem(q(std::string(v->name_view())), QVariant::fromValue(static_cast<void*>(v)));
    filling_ = false;
    if (values_->count() > 0) return true;
    show_warning(ChanceTornado() ? "There are no constant values to add to Tornado diagram."
                                 : "There are no constant values for the Tornado diagram.");
    return false;
}

// The number given with each entry matters only for a subtree profile, where WriteSubtree stores
// it as the collect mode. For the other set-ups the entry's index is the objective, and with a
// single objective the list stays empty.
void CCompileStructDlg::FillObjectives() {
    objectives_->clear();
    if (conditional_mode) {
        const int m = model_doc != nullptr ? model_doc->CountObjectives() : objective_count_;
        if (m < 2) {
            const auto* drawing = dynamic_cast<const CDrawDoc*>(model_doc);
            const std::string text = drawing != nullptr && !drawing->objective_text.empty()
                                         ? "Objective Function (" + drawing->objective_text + ")"
                                         : std::string("Objective Function");
            objectives_->addItem(q(text), 0);
        } else {
            for (int i = 1; i <= m; ++i) objectives_->addItem(QStringLiteral("Objective Fn. %1").arg(i), 0);
            objectives_->addItem(QStringLiteral("All Obj. Fns."), 3);
            objectives_->addItem(QStringLiteral("All Obj. Fns. & All Atts."), 4);
        }
        const int attributes = sequence_fields(model_).attribute_count;
        if (attributes > 1) {
            // With one objective and two attributes the list has five entries: the objective alone
            // (0), the objective and all attributes (1), all attributes (2), and Attribute1 and
            // Attribute2 (both 5, told apart by their index).
            if (m < 2) objectives_->addItem(objectives_->itemText(0) + QStringLiteral(" and All attributes"), 1);
            objectives_->addItem(QStringLiteral("All attributes"), 2);
            for (int j = 1; j <= attributes; ++j) objectives_->addItem(QStringLiteral("Attribute%1").arg(j), 5);
        }
        objectives_->setCurrentIndex(0);
        const bool several = objectives_->count() >= 2;
        objectives_->setEnabled(several);
        objective_label_->setEnabled(several);
        objective_label_->setText(several ? QStringLiteral("Distribution(s):") : QStringLiteral("Distribution:"));
        return;
    }
    if (objective_count_ > 1) {
        const int m = model_doc != nullptr ? model_doc->CountObjectives() : objective_count_;
        for (int i = 1; i <= m; ++i) objectives_->addItem(QStringLiteral("Objective Fn. %1").arg(i));
        objectives_->setCurrentIndex(0);
        objectives_->setEnabled(true);
        objective_label_->setText(QStringLiteral("Obj. Fn. for Sensitivity:"));
    }
}

// Builds the rows for the mode, fills the lists, arranges the controls and decides whether the
// window need open at all. The columns come first because rows depend on their count. kCancel is
// returned when there is nothing to work on, kAccept when a refresh went through without the user.
CCompileStructDlg::Start CCompileStructDlg::InitDialog() {
    BuildColumns();
    bool chance_rows_added = false;
    if (option_value_mode) {
        // Counts from the highest decision number, so the rows follow decision order rather than
        // list order. A number that no decision with states carries is skipped, and of several
        // decisions with one number the first in the list is shown.
        int decisions = 0;
        for (const Event* e = model_.event_list; e != nullptr; e = e->next)
            if (e->kind == kEventDecision) decisions = std::max(decisions, e->decision_number + 1);
        for (int d = 0; d < decisions; ++d) {
            Event* found = nullptr;
            for (Event* e = model_.event_list; e != nullptr && found == nullptr; e = e->next)
                if (e->kind == kEventDecision && e->decision_number == d && e->state_count > 0) found = e;
            if (found == nullptr) continue;
            // A decision without a valid default gets an empty cell, and Validate then refuses OK
            // until the user has chosen.
            const bool has = found->default_state >= 0 && found->default_state < found->state_count;
            AddStateRow(found, false, has ? state_text(*found, found->default_state) : std::string(), {}, {});
        }
    } else if (conditional_mode) {
        std::vector<Event*> events;
        for (Event* e = model_.event_list; e != nullptr; e = e->next)
            if (e->tree_level >= 0 && e->state_count > 0) events.push_back(e);
        // Sorted by level in the tree; the stable sort keeps events of the same level in the
        // model's list order. Events with a negative level were left out above.
        std::stable_sort(events.begin(), events.end(),
                         [](const Event* a, const Event* b) { return a->tree_level < b->tree_level; });
        for (Event* e : events) {
            const bool held = e->chosen_state >= 0 && e->chosen_state < e->state_count;
            AddStateRow(e, false, held ? state_text(*e, e->chosen_state) : std::string(kAllStates), {}, {});
        }
    } else {
        const bool stored = tornado_doc != nullptr && !tornado_doc->series.empty();
        // A stored chart keeps its own inputs, and a chance tornado then gains the gambled events
        // it lacks. Constant values are filled in only for a fresh chart; on a stored one they
        // would bring back values the user had removed.
        if (stored) AddStoredRows();
        if (ChanceTornado()) chance_rows_added = AddChanceRows();
        else if (!stored) AddConstantValueRows();
    }
    if (!caption.empty()) setWindowTitle(q(caption));
    if (!fixed_rows && !FillValuesList()) return Start::kCancel;
    FillObjectives();
    if (show_evaluation_method) {
        apply_evaluation_method(context_);
        evaluation_method_text = setup_method_text(context_, true);
        method_->setText(q(evaluation_method_text));
    }
    LayOut();
    if (!fixed_rows) {
        filling_ = true;
        int select = 0;
        if (constant_rows_made_ && row_count > 0) {
            const std::string first = s(rows_->Text(0, 0));
            // The label is cut at the first '|', because the picker lists bare names while a row
            // may show a name with its states. A name that is not found gives -1, which becomes
            // the first entry.
            select = std::max(0, values_->findText(q(first.substr(0, first.find('|'))), Qt::MatchExactly));
        }
        values_->setCurrentIndex(select);
        filling_ = false;
        // The order of these three calls matters. The path is built from the number of
        // conditioning events and their current states, and the value is read at the cell that
        // building the path finds. The change handlers were held back above, so nothing else would
        // bring these up to date.
        FillConditioningLists();
        BuildValuePath();
        ShowCurrentValue();
    }
    if (row_count > 0) FocusRow(0);
    grid_->setFocus();
    if (option_value_mode && row_count == 0) {
        show_warning(kNoOptionValueDecisions);
        return Start::kCancel;
    }
    UpdateRowButtons();
    // A refresh goes through without a window unless chance rows were added. accept() can still
    // refuse through Validate; then the result is not Accepted, and the dialog opens so the user
    // can correct the rows.
    if (accept_at_once && !chance_rows_added) {
        accept();
        if (result() == QDialog::Accepted) return Start::kAccept;
    }
    return Start::kShow;
}

// Shows only the controls the mode uses. Visibility carries meaning here: accept() ignores the
// tick of a hidden box, so a control hidden by this method counts as off.
void CCompileStructDlg::LayOut() {
    const bool value_modes = TornadoMode() && !fixed_rows;
    const bool several = objective_count_ > 1;
    value_group_->setVisible(!fixed_rows);
    const bool method_shown = option_value_mode || (value_modes && show_evaluation_method);
    method_group_->setVisible(method_shown);
    change_->setEnabled(method_shown);
    const bool model_is_drawing = model_doc != nullptr && model_doc->IsModel();
    save_defaults_->setVisible(option_value_mode && model_is_drawing);
    save_defaults_->setEnabled(option_value_mode && model_is_drawing);
    dont_show_->setVisible(option_value_mode || conditional_mode);
    dont_show_->setEnabled(option_value_mode || conditional_mode);
    dont_show_hint_->setVisible(option_value_mode || conditional_mode);
    const bool objectives_shown = conditional_mode || several;
    objectives_->setVisible(objectives_shown);
    objective_label_->setVisible(objectives_shown);
    const bool initial_shown = initial_decision_choice != 0 && value_modes;
    initial_->setVisible(initial_shown);
    // The choice has three settings: 0 hides the box, 1 offers it, and 2 shows it greyed, for a
    // model of decisions whose first one does not qualify.
    initial_->setEnabled(initial_decision_choice == 1);
    if (conditional_mode) {
        bars_group_->setTitle(QStringLiteral("Events"));
        dont_show_->setText(QStringLiteral("&Use defaults based on Policy Tree selection; don't show dialog again"));
        dont_show_->setChecked(model_doc != nullptr && model_doc->run_options.subtree_profile_from_policy_tree != 0);
    } else if (option_value_mode) {
        dont_show_->setChecked(model_doc != nullptr && model_doc->run_options.option_value_default_states != 0);
    }
    adjustSize();
}

// ---- Value rows --------------------------------------------------------------------------------

Symbol* CCompileStructDlg::SelectedValue() const {
    if (values_->currentIndex() < 0) return nullptr;
    return static_cast<Symbol*>(values_->currentData().value<void*>());
}

void CCompileStructDlg::FillConditioningLists() {
    filling_ = true;
    Symbol* v = SelectedValue();
    const std::vector<IndexingEvent> events = v != nullptr ? indexing_events(*v) : std::vector<IndexingEvent>{};
    for (int i = 0; i < kMaxConditioningEvents; ++i) {
        event_lists_[i]->clear();
        const bool used = i < static_cast<int>(events.size());
        if (used) {
            const Event& e = *events[static_cast<std::size_t>(i)].event;
            event_labels_[i]->setText(QStringLiteral("&%1. %2").arg(i + 1).arg(q(event_name(e))));
            event_lists_[i]->addItems(state_texts(e));
            // Each list starts at the middle state, rounded down: index 1 for three states and
            // also for four.
            event_lists_[i]->setCurrentIndex((e.state_count + 1) / 2 - 1);
        } else {
            event_labels_[i]->setText(QString());
        }
        event_labels_[i]->setEnabled(used);
        event_lists_[i]->setEnabled(used);
    }
    conditioning_count = static_cast<int>(events.size());
    conditioning_group_->setEnabled(conditioning_count > 0);
    filling_ = false;
}

void CCompileStructDlg::BuildValuePath() {
    Symbol* v = SelectedValue();
    value_cell = 0;
    value_path.clear();
    if (v == nullptr) return;
    std::vector<int> states;
    // `conditioning_count` is the value's full number of events, so the loop is bounded by the
    // number of lists as well. A list without a current entry reports -1, which is taken as state
    // 0.
    for (int i = 0; i < conditioning_count && i < kMaxConditioningEvents; ++i)
        states.push_back(std::max(0, event_lists_[i]->currentIndex()));
    // The leading `::jov::` is needed: inside the class the member `value_path` hides the function
    // of that name. The call also sets `value_cell`, so path and cell describe the same states.
    value_path = ::jov::value_path(*v, states, &value_cell);
}

// An empty text means there is no constant number in that cell. ShowCurrentValue relies on this to
// show "(Not constant)" and to disable Add.
std::string CCompileStructDlg::FormatCurrentValue(Symbol* value, int cell) const {
    if (value == nullptr) return {};
    const std::optional<double> number = constant_cell_number(context_, *value, cell);
    return number ? format_setup_number(*number) : std::string();
}

void CCompileStructDlg::ShowCurrentValue() {
    const std::string text = FormatCurrentValue(SelectedValue(), value_cell);
    current_value_->setText(text.empty() ? QString::fromLatin1(kNotConstant) : q(text));
    add_->setEnabled(!text.empty());
}

// Writes the value described by `value_path` and `value_cell` into a new last row or over the
// current one. When replacing with no current row it does nothing. The caller must have brought
// both members up to date for `value`.
void CCompileStructDlg::PutValueRow(Symbol* value, bool append, bool move_focus) {
    const int r = append ? row_count : FocusedRow();
    if (r < 0) return;
    std::string range[2];
    if (auto* drawing = dynamic_cast<CDrawDoc*>(model_doc)) {
        double low = 0.0, high = 0.0;
        // A range stored on the model node by an earlier tornado fills the low and high cells.
        // Without one they stay empty and the user has to enter them before OK is taken.
        if (value_range_record(*drawing, std::string(value->name_view()), value_cell, low, high)) {
            range[0] = format_setup_number(low);
            range[1] = format_setup_number(high);
        }
    }
    const std::string texts[4] = {value_path, range[0], FormatCurrentValue(value, value_cell), range[1]};
    if (append) {
        fw::TableRow row;
        for (int c = 0; c < 4; ++c) {
            fw::TableCell cell;
        cell.text = q(texts[c]);
            cell.shaded = c == 0 || c == 2;
            cell.editable = c == 1 || c == 3;
            if (c > 0) cell.alignment = Qt::AlignRight | Qt::AlignVCenter;
            row.cells.push_back(cell);
        }
        rows_->Append(std::move(row));
        row_items.push_back(value);
        row_is_value.push_back(true);
        row_cells.push_back(value_cell);
        ++row_count;
    } else {
        // The replacement starts from a copy of the old row, so each property a row can have is
        // set again here. A choice list or colour left behind would make a number cell behave like
        // a state cell.
        fw::TableRow row = rows_->At(r);
        row.cells.resize(4);
        for (int c = 0; c < 4; ++c) {
            row.cells[static_cast<std::size_t>(c)].text = q(texts[c]);
            row.cells[static_cast<std::size_t>(c)].choices.clear();
            row.cells[static_cast<std::size_t>(c)].shaded = c == 0 || c == 2;
            row.cells[static_cast<std::size_t>(c)].editable = c == 1 || c == 3;
            row.cells[static_cast<std::size_t>(c)].foreground = QColor();
            if (c > 0) row.cells[static_cast<std::size_t>(c)].alignment = Qt::AlignRight | Qt::AlignVCenter;
        }
        rows_->Set(r, std::move(row));
        row_items[static_cast<std::size_t>(r)] = value;
        row_is_value[static_cast<std::size_t>(r)] = true;
        row_cells[static_cast<std::size_t>(r)] = value_cell;
    }
    if (move_focus) {
        grid_->setFocus();
        FocusRow(r);
    }
}

int CCompileStructDlg::FocusedRow() const {
    const QModelIndex at = grid_->currentIndex();
    return at.isValid() ? at.row() : -1;
}

void CCompileStructDlg::FocusRow(int row) {
    if (row < 0 || row >= rows_->Count()) {
        grid_->setCurrentIndex({});
        return;
    }
    // Column 1 is the first setting; the name in column 0 cannot be edited.
    grid_->setCurrentIndex(rows_->index(row, std::min(1, column_count - 1)));
}

void CCompileStructDlg::UpdateRowButtons() {
    const int r = FocusedRow();
    // Only value rows can be replaced or removed. The rows of events come from the model itself
    // and stay as long as the dialog is open.
    const bool value_row = r >= 0 && r < row_count && row_is_value[static_cast<std::size_t>(r)];
    remove_->setEnabled(value_row);
    replace_->setEnabled(value_row);
}

void CCompileStructDlg::OnValueChanged() {
    FillConditioningLists();
    BuildValuePath();
    ShowCurrentValue();
}

void CCompileStructDlg::OnConditioningChanged() {
    BuildValuePath();
    ShowCurrentValue();
}

void CCompileStructDlg::OnAdd() {
    Symbol* v = SelectedValue();
    if (v == nullptr) return;
    PutValueRow(v, true, true);
    UpdateRowButtons();
    filling_ = true;
    // Moves on to the next value and wraps at the end: from index 2 of 3 values, (2 + 1) % 3 is 0.
    // The handler is held back and OnValueChanged called directly, so the lists are refreshed
    // exactly once, also when there is a single value and the index does not change.
    values_->setCurrentIndex((values_->currentIndex() + 1) % values_->count());
    filling_ = false;
    OnValueChanged();
}

void CCompileStructDlg::OnReplace() {
    if (Symbol* v = SelectedValue()) PutValueRow(v, false, true);
    UpdateRowButtons();
}

// Removes the current row from the table and the parallel lists, then sets the picker to the row
// that takes its place, so that the value, its states and the number shown all belong to one row.
void CCompileStructDlg::OnRemove() {
    const int r = FocusedRow();
    if (r < 0 || r >= row_count) return;
    rows_->Remove(r);
    row_items.erase(row_items.begin() + r);
    row_is_value.erase(row_is_value.begin() + r);
    row_cells.erase(row_cells.begin() + r);
    --row_count;
    // The row that has moved up takes the focus, or the one before when the last was removed: of 3
    // rows, removing row 2 leaves 2 and focuses row 1. With no rows left this is -1, which clears
    // the current cell.
    const int focus = r < row_count ? r : r - 1;
    FocusRow(focus);
    if (focus >= 0 && row_is_value[static_cast<std::size_t>(focus)]) {
        const std::string name = s(rows_->Text(focus, 0));
        filling_ = true;
        values_->setCurrentIndex(values_->findText(q(name.substr(0, name.find('|'))), Qt::MatchExactly));
        filling_ = false;
        FillConditioningLists();
        // FillConditioningLists has just set each list to its middle state, so the row's own
        // states are read from its path afterwards and put back.
        const ParsedValuePath path = parse_value_path(model_, name);
        filling_ = true;
        for (int i = 0; i < conditioning_count && i < static_cast<int>(path.states.size()); ++i)
            event_lists_[i]->setCurrentIndex(path.states[static_cast<std::size_t>(i)]);
        filling_ = false;
        current_value_->setText(rows_->Text(focus, kColumnNominal));
    }
    UpdateRowButtons();
    // Brings `value_path` and `value_cell` in line with the lists as they now stand, since the
    // next Add or Replace takes them from there.
    BuildValuePath();
    grid_->setFocus();
}

void CCompileStructDlg::OnChangeMethod() {
    const bool monte_carlo = model_.settings.requires_monte_carlo;
    if (model_doc != nullptr) ShowRunSettings(session_, *model_doc, &context_, monte_carlo ? 1 : 2, false, this);
    evaluation_method_text = setup_method_text(context_, false);
    method_->setText(q(evaluation_method_text));
    // The run options are read again after the settings sheet has closed, so the box shows what
    // they hold now and accept() does not write an outdated tick back.
    if (model_doc != nullptr) dont_show_->setChecked(model_doc->run_options.option_value_default_states != 0);
}

void CCompileStructDlg::OnCommandHelp() {
    if (option_value_mode && conditional_mode) return;
    fw::ShowHelpTopic(option_value_mode ? "ID_RUN_OPTION_VALUE"
                  : conditional_mode ? "ID_COND_DISTRIBUTION"
                                     : "IDD_COMPILE_STRUCT");
}

// ---- Checks and results -------------------------------------------------------------------

int CCompileStructDlg::StateIndex(int row, int column) const {
    const auto* e = static_cast<const Event*>(row_items[static_cast<std::size_t>(row)]);
    const std::string text = s(rows_->Text(row, column));
    // "All" becomes the state count, one past the last state. Validate lets that number through
    // only for a subtree profile, and WriteSubtree then leaves the event without a held state.
    if (conditional_mode && text == kAllStates) return e->state_count;
    return state_of_text(*e, text);
}

namespace {

constexpr char kRepeatedSettingsQuestion[] =
    "The chance: %s has 3 or more states yet the low, nominal and high settings are not all different. Continue as defined?";

}  // namespace

// Checks the rows from the top and stops at the first fault with a message, so accept() writes
// nothing from a half-valid table. It changes no data itself. An empty table is refused without a
// message.
bool CCompileStructDlg::Validate() {
    if (row_count == 0) return false;
    bool ask = true;
    for (int i = 0; i < row_count; ++i) {
        const std::string name = s(rows_->Text(i, 0));
        if (!TornadoMode()) {
            const auto* e = static_cast<const Event*>(row_items[static_cast<std::size_t>(i)]);
            if (rows_->Text(i, 1).isEmpty()) {
                show_warning(std::string(conditional_mode ? "No state setting set for event"
                                                          : "Default alternative not set for decision") +
                             ": " + name + ". Please specify.");
                return false;
            }
            const int state = StateIndex(i, 1);
            // The two bounds differ on purpose of the modes: a default alternative must be a real
            // state, while the looser test below also lets the state count through, which stands
            // for all states.
            if (option_value_mode && (state < 0 || state >= e->state_count)) {
                show_warning("Invalid default alternative for decision: " + name + ". Please re-specify.");
                return false;
            }
            if (state < 0 || state > e->state_count) {
                show_warning("Invalid state setting for event: " + name + ". Please re-specify.");
                return false;
            }
        } else if (row_is_value[static_cast<std::size_t>(i)]) {
            const std::string lo = s(rows_->Text(i, kColumnLow));
            const std::string hi = s(rows_->Text(i, kColumnHigh));
            if (lo.empty() || hi.empty()) {
                show_warning("Low and high value must be specified. Check data for: " + name + ".");
                return false;
            }
            // The texts are compared as numbers, so 9 counts as lower than 10, which a comparison
            // of the texts would get wrong.
            if (leading_number(lo) > leading_number(hi)) {
                show_warning("High value must be greater than low value. Check data for: " + name + ".");
                return false;
            }
        } else {
            const auto* e = static_cast<const Event*>(row_items[static_cast<std::size_t>(i)]);
            int states[3];
            for (int k = 0; k < 3; ++k) {
                states[k] = StateIndex(i, kColumnLow + k);
                if (states[k] < 0 || states[k] >= e->state_count) {
                    show_warning("Invalid low, nominal or high setting. Check data for: " + name + ".");
                    return false;
                }
            }
            const bool repeated = states[0] == states[1] || states[1] == states[2] || states[0] == states[2];
            // An event with two states has to repeat one of them among three settings, so the
            // question is asked only from three states on. "Yes All" clears `ask` for the rows
            // that follow, Cancel goes back to the dialog, and a plain yes covers this row alone.
            if (ask && e->state_count >= 3 && repeated) {
                PromptRequest question;
                question.button_count = 3;
                question.question = kRepeatedSettingsQuestion;
                question.question.replace(question.question.find("%s"), 2, name);
                question.caption = "Low, Nominal, High Definition";
                question.first_option = "Yes &All";
                const int answer = ask_prompt(question);
                if (answer == kPromptCancel) return false;
                if (answer == kPromptFirstOption) ask = false;
            }
        }
    }
    const bool several = objective_count_ > 1;
    if ((several || (conditional_mode && objectives_->count() > 1)) && objectives_->currentIndex() < 0) {
        show_warning(several ? "An objective function for the sensitivity must be selected."
                             : "A distribution for the Subtree Risk Profile must be selected.");
        return false;
    }
    return true;
}

void CCompileStructDlg::accept() {
    dont_show_again = dont_show_->isChecked();
    // isVisibleTo(this) tells whether the box would show if the dialog did. That matters because
    // InitDialog can call accept() before the window opens, when isVisible() would be false for
    // each control.
    save_default_alternatives = save_defaults_->isVisibleTo(this) && save_defaults_->isChecked();
    initial_decision_alternatives = initial_->isVisibleTo(this) && initial_->isChecked();
    // A refusal leaves the dialog open with no event, option or chart changed. The writers run
    // only after this point and before the dialog closes, so the results are ready when exec()
    // returns.
    if (!Validate()) return;
    if (option_value_mode)
        WriteOptionValue();
    else if (conditional_mode)
        WriteSubtree();
    else
        WriteTornado();
    QDialog::accept();
}

void CCompileStructDlg::WriteOptionValue() {
    auto* drawing = dynamic_cast<CDrawDoc*>(model_doc);
    for (int i = 0; i < row_count; ++i) {
        auto* e = static_cast<Event*>(row_items[static_cast<std::size_t>(i)]);
        // The compiled event takes the default for this run in any case. The drawing's node, which
        // outlasts the run, takes it only when the user asked to save, and the drawing's change
        // time is then moved on.
        e->default_state = StateIndex(i, 1);
        if (drawing != nullptr && save_default_alternatives) {
            if (ModelNode* node = drawing->FindNode(event_name(*e))) node->default_state = e->default_state;
            drawing->change_time = static_cast<std::int32_t>(current_time());
        }
    }
    if (model_doc != nullptr) model_doc->run_options.option_value_default_states = dont_show_again ? 1 : 0;
    objective_ = objective_count_ > 1 ? std::max(0, objectives_->currentIndex()) : 0;
}

void CCompileStructDlg::WriteSubtree() {
    // The loop below writes only events held in one state, so an event set to all states keeps
    // whatever this call gives it. Without the call it could keep a state from before.
    reset_event_run_states(model_);
    for (int i = 0; i < row_count; ++i) {
        auto* e = static_cast<Event*>(row_items[static_cast<std::size_t>(i)]);
        const int state = StateIndex(i, 1);
        if (state >= 0 && state < e->state_count) e->chosen_state = state;
    }
    if (model_doc != nullptr) model_doc->run_options.subtree_profile_from_policy_tree = dont_show_again ? 1 : 0;
    objective_ = std::max(0, objectives_->currentIndex());
    // The collect mode is the number FillObjectives gave the chosen entry, while `objective_` is
    // its position; entries that share a mode, such as the attributes, are told apart by the
    // position.
    collect_mode_ = objectives_->currentIndex() >= 0 ? objectives_->currentData().toInt() : 0;
}

// Turns the rows into a request: a value row gives a symbol, a cell and three numbers, a chance
// row an event and three state numbers, each in the order low, nominal, high. The request holds
// pointers into the compiled model, so it must be run on the same run context.
void CCompileStructDlg::WriteTornado() {
    const bool ida = initial_decision_alternatives || (tornado_kind & kSetupInitialAlternatives) != 0;
    TornadoRequest request;
    auto* drawing = dynamic_cast<CDrawDoc*>(model_doc);
    for (int k = 0; k < row_count; ++k) {
        const std::string name = s(rows_->Text(k, 0));
        TornadoInput in;
        in.label = name;
        in.title = translate_value_path(model_doc != nullptr ? model_doc->workspace : nullptr, name);
        if (row_is_value[static_cast<std::size_t>(k)]) {
            in.symbol = static_cast<Symbol*>(row_items[static_cast<std::size_t>(k)]);
            in.cell = value_cell_at(*in.symbol, row_cells[static_cast<std::size_t>(k)]);
            for (int l = 0; l < 3; ++l) in.values[l] = leading_number(s(rows_->Text(k, l + 1)));
            // The settings are also stored on the drawing's node, from which PutValueRow fills the
            // low and high cells the next time the value is listed.
            if (drawing != nullptr)
                store_value_range_record(*drawing, std::string(in.symbol->name_view()),
                                         row_cells[static_cast<std::size_t>(k)], in.values[0], in.values[1],
                                         in.values[2]);
        } else {
            in.event = static_cast<Event*>(row_items[static_cast<std::size_t>(k)]);
            for (int m = 0; m < 3; ++m) in.states[m] = StateIndex(k, m + 1);
        }
        request.inputs.push_back(std::move(in));
    }
    request.initial_alternatives = ida;
    // This must be read before the loop below empties the chart, or a rerun would look like a
    // first run.
    request.rerun = tornado_doc != nullptr && !tornado_doc->series.empty();
    // The old bars can go now: InitDialog has turned them into rows, and the loop above has turned
    // the rows into the request. The run fills the same chart again.
    if (tornado_doc != nullptr)
        while (!tornado_doc->series.empty()) tornado_doc->DeleteSeries(&tornado_doc->series.front());
    objective_ = objective_count_ > 1 ? std::max(0, objectives_->currentIndex()) : 0;
    request.objective = objective_;
    request_ = std::move(request);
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

// Whether the model begins with a decision: a decide step comes before any gamble step of its
// main sequence.
bool has_initial_decision(const CompiledModel& model) {
    for (const SequenceNode* node = model.main_sequence; node != nullptr; node = node->next) {
        if (node->verb == kVerbChance) return false;
        if (node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision) return true;
    }
    return false;
}

// A new chart document of the workspace, left for the run to lay out; the project tree lists
// it under the main model.
CBarGraphDoc& new_chart(CJovDoc& workspace) {
    auto made = make_document<CBarGraphDoc>(&workspace);
    return static_cast<CBarGraphDoc&>(workspace.AddDocument(std::move(made)));
}

// Puts back an evaluation method that was unset before the set-up when the model has no
// chance events (the run chose one only for itself).
void restore_unset_method(CJovInputDoc& document, int method_before, const CompiledModel* model) {
    if (method_before < 0 && (model == nullptr || !has_chance_events(*model)))
        document.run_options.evaluation_method = -1;
}

// Whether the main sequence holds a decision step (one the user has not controlled).
bool has_first_decision_step(const CompiledModel& model) {
    for (const SequenceNode* n = model.main_sequence; n != nullptr; n = n->next)
        if (n->verb == kVerbMaxDecision || n->verb == kVerbMinDecision) return true;
    return false;
}

// Whether the main sequence branches over a chance event: without one every chance node has
// its branch controlled.
bool has_gamble_step(const CompiledModel& model) {
    for (const SequenceNode* n = model.main_sequence; n != nullptr; n = n->next)
        if (n->verb == kVerbChance) return true;
    return false;
}

constexpr char kNoUncontrolledDecisions[] = "No uncontrolled decisions were found.";
constexpr char kOnlyValueTornado[] =
    "This model does not contain any chance nodes. The only Tornado you can run is a Value Tornado.";
constexpr char kAllControlledQuestion[] =
    "The model you are running has all chance node branches controlled. As is, you will only be able to run a Value Tornado. What would you like to do?";

bool is_event_tornado(int id) {
    return id == kCommandDeterministicEventTornado || id == kCommandProbabilisticEventTornado ||
           id == kCommandEventCalibrationTornado;
}

// What a set-up command runs on: the run context prepared for it with its compiled model, and
// the workspace with its main model.
struct SetUpRun {
    RunContext& context;
    CompiledModel& compiled;
    CJovDoc& workspace;
    CJovInputDoc& model;
};

// The set-up run of the session's run in progress; none when no run with a compiled model is
// prepared or the workspace has no main model.
std::optional<SetUpRun> prepared_set_up_run(const DesktopSession& session) {
    RunContext* context = session.Run();
    CJovDoc* workspace = session.Workspace();
    if (context == nullptr || context->compiled_model == nullptr || workspace == nullptr ||
        workspace->mainModel == nullptr)
        return std::nullopt;
    return SetUpRun{*context, *context->compiled_model, *workspace, *workspace->mainModel};
}

// Runs `fill` on a new chart of the workspace under the run status dialog, after `method` has
// taken the evaluation method of the run options. A run that fails closes the chart: null.
CBarGraphDoc* run_on_new_chart(RunCommandHost& host, const SetUpRun& run, AnalysisMethod& method,
                               const std::function<void(CBarGraphDoc&)>& fill) {
    CBarGraphDoc* chart = nullptr;
    try {
        // `method` is a field of the request that `fill` uses by reference, so it has to be set
        // before the run starts. It is also set before the chart is made: if this throws, there is
        // no chart to close.
        method = apply_evaluation_method(run.context);
        chart = &new_chart(run.workspace);
        // The call has to return before the chart and the request go out of use, as the function
        // passed here refers to both by reference.
        host.RunWithStatus([&] { fill(*chart); }, nullptr, nullptr, &run.context);
    } catch (const JovError&) {
        // The run has reported the error; its half-made chart goes.
        if (chart != nullptr) run.workspace.CloseDocument(chart);
        chart = nullptr;
    }
    return chart;
}

// The value tornado on the prepared run: the set-up dialog, then the run into a new chart.
// Without `with_chance` the model's chance events are left out of the evaluation.
CBarGraphDoc* set_up_value_tornado(const RunCommandEnv& env, int with_chance) {
    const std::optional<SetUpRun> run = prepared_set_up_run(env.session);
    if (!run) return nullptr;
    CJovInputDoc& model = run->model;
    CompiledModel& compiled = run->compiled;
    // Kept because the method may be set below and in the dialog for this run.
    // restore_unset_method uses it at the end, whether the dialog was accepted or cancelled.
    const int method_before = model.run_options.evaluation_method;
    if (with_chance == 0) model.run_options.evaluation_method = 0;

    CBarGraphDoc* chart = nullptr;
    CCompileStructDlg dialog(env.session, run->context, env.shell.Window());
    dialog.tornado_kind = kSetupValueTornado;
    dialog.model_doc = &model;
    dialog.caption = std::string("Value Tornado Setup") + " - " + model.title;
    dialog.show_evaluation_method = with_chance != 0;
    // The tornado by initial decision alternatives is offered for a model of decisions only:
    // enabled when its first decision qualifies.
    if (!has_chance_events(compiled) && has_decisions(compiled))
        dialog.initial_decision_choice = find_first_sequence_event(run->context) ? 1 : 2;
    if (dialog.exec() == QDialog::Accepted) {
        TornadoRequest request = dialog.Request();
        // The value tornado varies values only; initial alternatives run a base case tornado.
        const bool initial = request.initial_alternatives;
        // The tick from the set-up decides between two runs with the same request. It was copied
        // to `initial` first; the request itself is passed by reference because its method is
        // filled in just before the run.
        chart = run_on_new_chart(env.host, *run, request.method, [&](CBarGraphDoc& made) {
            if (initial)
                run_tornado(run->context, made, request, false);
            else
                run_value_tornado(run->context, made, request);
        });
    }
    restore_unset_method(model, method_before, &compiled);
    model.run_options.tornado_kind = 0;
    env.session.SetRun(nullptr);
    return chart;
}

// The base case, probabilistic or initial alternatives tornado on the prepared run; null also
// for a model without chance events.
CBarGraphDoc* set_up_tornado(const RunCommandEnv& env, int initial_alternatives, int probabilistic) {
    const std::optional<SetUpRun> run = prepared_set_up_run(env.session);
    // The rows of this set-up are chance events, so a model without any would show an empty table,
    // which Validate does not accept.
    if (!run || !has_chance_events(run->compiled)) return nullptr;
    CJovInputDoc& model = run->model;
    CBarGraphDoc* chart = nullptr;
    CCompileStructDlg dialog(env.session, run->context, env.shell.Window());
    dialog.tornado_kind = initial_alternatives ? kSetupInitialAlternatives
                          : probabilistic      ? kSetupProbabilisticTornado
                                               : kSetupBaseCaseTornado;
    dialog.model_doc = &model;
    // Fixed rows hide the value picker and its buttons, so the inputs are the model's gambled
    // chance events and the user changes only their settings.
    dialog.fixed_rows = true;
    dialog.caption =
        std::string(TornadoSetupTitle(initial_alternatives != 0, probabilistic != 0)) + " - " + model.title;
    if (dialog.exec() == QDialog::Accepted) {
        TornadoRequest request = dialog.Request();
        request.initial_alternatives = initial_alternatives != 0;
        chart = run_on_new_chart(env.host, *run, request.method, [&](CBarGraphDoc& made) {
            run_tornado(run->context, made, request, probabilistic != 0);
        });
    }
    // The number records the kind of tornado last set up, also when the dialog was cancelled: 0
    // for a value tornado, 1 base case, 2 initial alternatives, 3 probabilistic, and 4 to 6 for
    // the event tornados, which run_tornado_command sets.
    model.run_options.tornado_kind = initial_alternatives ? 2 : probabilistic ? 3 : 1;
    env.session.SetRun(nullptr);
    return chart;
}

// The event tornado in `mode` (runs/tornado_run.h) on the default run context: refuses a model
// whose chance events are all "don't gamble", asks when one's own setting works against the
// mode, offers the objective functions when there are several, and runs into a new chart
// (null when refused, declined or failed).
CBarGraphDoc* set_up_event_tornado(const RunCommandEnv& env, int mode) {
    // The command has prepared a run on another context. It is let go here, and a new one is
    // prepared on the default context before anything is read from the model.
    env.session.SetRun(nullptr);
    const bool prepared = env.session.Workspace() != nullptr && env.shell.Window() != nullptr &&
                          prepare_set_up_run(env, kDefaultRunContext, true);
    const std::optional<SetUpRun> run = prepared ? prepared_set_up_run(env.session) : std::nullopt;
    if (!run || run->compiled.main_sequence == nullptr) {
        env.session.SetRun(nullptr);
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
        const EventNode* first = nullptr;
        for (const EventNode* n = compiled.sequence.event_nodes; n != nullptr; n = n->next_in_model)
            if (n->verb == kVerbChance && n->event == e) first = n;  // the list is newest first
        ++chance_events;
        // An event without a gamble step has no flags. It counts among the chance events but not
        // among those marked "don't", so a model with such an event is not refused below.
        const std::uint16_t flags = first != nullptr ? first->flags : 0;
        if (flags & kNodeDont) ++dont_events;
        // Only the first setting that works against the mode is kept, which is enough for one
        // question. The combination mode matches neither test, so it never asks.
        if (against == nullptr && mode == kEventTornadoDeterministic && (flags & kNodeAlways)) against = "always";
        if (against == nullptr && mode == kEventTornadoProbabilistic && (flags & kNodeDont)) against = "don't";
    }
    int objective = 0;
    bool go = true;
    // Refused only when each chance event is marked: with three events and two marks the tornado
    // goes on, if need be after the question. Without chance events neither the refusal nor the
    // question applies.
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
        CSelectFromListDlg choose("Event Tornado", "Objective function:", lines, env.shell.Window());
        go = choose.exec() == QDialog::Accepted && choose.Chosen() >= 0;
        // After a cancel Chosen() may be negative; `go` is then false, and the 0 only keeps the
        // index in range.
        objective = std::max(choose.Chosen(), 0);
    }
    if (go) {
        EventTornadoRequest request;
        request.mode = mode;
        request.objective = objective;
        // Each step of the event tornado compiles the workspace's main model afresh.
        DesktopSession& session = env.session;
        // The session is captured rather than the model, so each compile asks for the main model
        // of that moment and reports failure when there is none.
        request.compile = [&session](RunContext& c) {
            CJovInputDoc* model = session.MainModel();
            return model != nullptr && prepare_input_compile(*model, true, c);
        };
        chart = run_on_new_chart(env.host, *run, request.method,
                                 [&](CBarGraphDoc& made) { run_event_tornado(run->context, made, request); });
    }
    env.session.SetRun(nullptr);
    return chart;
}

// The option value chart on the prepared run: the set-up shows the decisions' default
// alternatives (unless the run options say not to and every decision has one), then the chart
// is run into a new document (null when refused, cancelled or failed).
CBarGraphDoc* set_up_option_value_chart(const RunCommandEnv& env) {
    const std::optional<SetUpRun> run = prepared_set_up_run(env.session);
    if (!run) return nullptr;
    CJovInputDoc& model = run->model;
    CompiledModel& compiled = run->compiled;
    // The kinds of decision step the model takes, and whether some decision is left free.
    bool maximising = false;
    bool minimising = false;
    for (const EventNode* n = compiled.sequence.event_nodes; n != nullptr; n = n->next_in_model) {
        if (n->event == nullptr || n->event->kind != kEventDecision) continue;
        maximising = maximising || n->verb == kVerbMaxDecision;
        minimising = minimising || n->verb == kVerbMinDecision;
    }
    // Maximising and minimising steps cannot share one option value chart, so a model that takes
    // both is refused before any set-up is shown.
    if (maximising && minimising) {
        show_warning(kOptionValueMixedDecisions);
        env.session.SetRun(nullptr);
        return nullptr;
    }
    CBarGraphDoc* chart = nullptr;
    const int method_before = model.run_options.evaluation_method;
    // Neither flag is set when the event nodes hold no decide step. If the model does have
    // decisions the user is told why there is no chart; a model without decisions gets null and no
    // message.
    if (maximising || minimising) {
        CCompileStructDlg dialog(env.session, run->context, env.shell.Window());
        dialog.option_value_mode = true;
        dialog.fixed_rows = true;
        dialog.show_evaluation_method = true;
        dialog.model_doc = &model;
        dialog.caption = "Option Value Chart Setup - " + model.title;
        bool missing_default = false;
        for (Event* e = compiled.event_list; e != nullptr; e = e->next)
            missing_default = missing_default || (e->kind == kEventDecision && e->default_state < 0);
        bool go = true;
        int objective = 0;
        // The dialog is skipped only when the run options say so and no decision lacks a default.
        // The run then uses the defaults already on the compiled events and the first objective
        // function; one missing default is enough to bring the dialog back.
        if (model.run_options.option_value_default_states == 0 || missing_default) {
            go = dialog.exec() == QDialog::Accepted;
            if (go) objective = dialog.Objective();
        }
        if (go) {
            OptionValueRequest request;
            request.objective = objective;
            chart = run_on_new_chart(env.host, *run, request.method, [&](CBarGraphDoc& made) {
                run_option_value_chart(run->context, made, request);
            });
        }
    } else if (has_decisions(compiled)) {
        show_warning(kOptionValueAllControlled);
    }
    restore_unset_method(model, method_before, &compiled);
    env.session.SetRun(nullptr);
    return chart;
}

// The one- or two-way rainbow on the prepared run: the set-up, then the rainbow into a new
// document (null when cancelled or failed).
CSensDoc* set_up_rainbow(const RunCommandEnv& env, int two_way) {
    const std::optional<SetUpRun> run = prepared_set_up_run(env.session);
    if (!run) return nullptr;
    CJovInputDoc& model = run->model;
    CompiledModel& compiled = run->compiled;
    const int method_before = model.run_options.evaluation_method;
    CSensDoc* result = nullptr;
    CRBSensitivityAnalysisDlg dialog(env.session, run->context, model, two_way != 0, env.shell.Window());
    if (dialog.exec() == QDialog::Accepted) {
        RainbowRequest request = dialog.Request();
        try {
            request.method = apply_evaluation_method(run->context);
            // The run makes its own document and returns a reference to it. Its address is taken
            // inside the status dialog's function, so `result` stays null if the run throws before
            // it is done.
            env.host.RunWithStatus([&] { result = &run_rainbow(run->context, request, run->workspace); },
                                   two_way ? "Two-Way Sensitivity" : "Sensitivity",
                                   "Performing sensitivity analysis ...", &run->context);
            // The ribbon's rainbow button shows the kind just run.
            env.host.ShowSplitCommand(kSlotRainbow, two_way ? kCommandTwoWayRainbow : kCommandOneWayRainbow);
            // Reached only after a run that did not throw, so a failed or cancelled rainbow
            // changes neither the button nor the stored kind.
            model.run_options.rainbow_kind = two_way;
        } catch (const JovError&) {
            result = nullptr;  // the run has reported it and closed its half-made document
        }
    }
    restore_unset_method(model, method_before, &compiled);
    env.session.SetRun(nullptr);
    return result;
}

}  // namespace

// Sees to it that the workspace has a main model and makes a prepared run the session's current
// one. False means there is nothing to set up, and the error, if there was one, has been shown. On
// success the caller must clear the session's run when it is finished.
bool prepare_set_up_run(const RunCommandEnv& env, int context_choice, bool recompile, int replay) {
    CJovDoc* workspace = env.session.Workspace();
    if (workspace == nullptr) return false;
    env.host.TakeModelToRun();
    // A main model is selected only when none is set after the host has had its turn, so an
    // existing choice is not replaced.
    if (workspace->mainModel == nullptr) workspace->SelectMainModel(true, nullptr);
    if (workspace->mainModel == nullptr) {
        show_warning(kNoRunnableDocuments);
        return false;
    }
    try {
        env.session.SetRun(prepare_analysis_run(*workspace, context_choice, recompile, false, replay, false));
        return env.session.Run() != nullptr;
    } catch (const JovError&) {
        return false;  // the error path has shown and logged it
    }
}

void run_tornado_command(const RunCommandEnv& env, int id) {
    CJovDoc* workspace = env.session.Workspace();
    if (workspace == nullptr || env.shell.Window() == nullptr) return;
    // The base case, probabilistic and initial-alternatives tornados offer the model's recorded
    // endpoints for their runs.
    const int replay = id == kCommandBaseCaseTornado || id == kCommandProbabilisticTornado ||
                               id == kCommandInitialAlternativesTornado
                           ? kReplayOffer
                           : kReplayNone;
    bool again = true;
    // The loop runs again only after "Uncontrol All": the drawing has then changed, so the
    // compiled model is out of date and the run must be prepared anew. The other ways through end
    // after one pass.
    while (again) {
        again = false;
        const bool prepared = prepare_set_up_run(env, kSecondRunContext, true, replay);
        RunContext* context = env.session.Run();
        if (!prepared || context == nullptr || context->compiled_model == nullptr ||
            context->compiled_model->main_sequence == nullptr)
            break;
        CompiledModel& compiled = *context->compiled_model;
        env.shell.Window()->raise();
        if (id == kCommandInitialAlternativesTornado && !has_first_decision_step(compiled)) {
            show_warning(kNoUncontrolledDecisions);
            break;
        }
        const bool chance = has_chance_events(compiled);
        if (chance) context->ReleaseResults(true, true);
        context->distribution_collector.results_present = 0;
        // Without chance events only a value tornado is possible, so one is set up whichever
        // command was given; the message appears only when the user had asked for another kind.
        // Passing 0 sets the evaluation method for a run without chance events.
        if (!chance) {
            if (id != kCommandValueTornado) show_warning(kOnlyValueTornado);
            set_up_value_tornado(env, 0);
            break;
        }
        // Asked only for a drawing, because clearing the chosen branches is something only a
        // drawing can do. Another kind of model goes on to the tornado that was asked for.
        if (!has_gamble_step(compiled) && workspace->mainModel != nullptr &&
            dynamic_cast<CDrawDoc*>(workspace->mainModel) != nullptr) {
            PromptRequest request;
            request.button_count = 3;
            request.question = kAllControlledQuestion;
            request.caption = "All Branches Controlled";
            request.yes_text = "&Run Value";
            request.first_option = "&Uncontrol All";
            const int answer = ask_prompt(request);
            if (answer == kPromptYes) {
                set_up_value_tornado(env, 0);
            } else if (answer == kPromptFirstOption) {
                static_cast<CDrawDoc*>(workspace->mainModel)->ClearChosenBranches(true, true, false);
                env.session.SetRun(nullptr);
                again = true;
            }
            // Running the value tornado and cancelling both end the command here; only the
            // uncontrol answer goes round again.
            if (answer != kPromptFirstOption) break;
            continue;
        }
        // A model that only simulation can run gets the deterministic event tornado.
        if (compiled.settings.requires_monte_carlo && id != kCommandDeterministicEventTornado &&
            id != kCommandProbabilisticEventTornado)
            id = kCommandDeterministicEventTornado;
        // `id` may have been replaced just above, so this test and the choices below follow the
        // kind that will really run, not the command the user gave.
        if (is_event_tornado(id)) {
            const int mode = id == kCommandDeterministicEventTornado   ? kEventTornadoDeterministic
                             : id == kCommandProbabilisticEventTornado ? kEventTornadoProbabilistic
                                                                       : kEventTornadoCombination;
            workspace->mainModel->run_options.tornado_kind =
                id == kCommandDeterministicEventTornado ? 4 : id == kCommandProbabilisticEventTornado ? 5 : 6;
            // set_up_event_tornado prepares a run of its own on the default context, so this one
            // is given up first and `compiled` is not used from here on.
            env.session.SetRun(nullptr);
            set_up_event_tornado(env, mode);
        } else if (id == kCommandValueTornado) {
            set_up_value_tornado(env, 1);
        } else {
            set_up_tornado(env, id == kCommandInitialAlternativesTornado ? 1 : 0,
                           id == kCommandProbabilisticTornado ? 1 : 0);
        }
    }
    // A set of endpoints taken over for the replay is not kept past the tornado.
    if (workspace == env.session.Workspace() && workspace->mainModel != nullptr) {
        // Reached only while the session still has the workspace this command started with, so the
        // pointer taken at the top is not used after a change. Only a complete set of endpoints is
        // cleared.
        EndpointDatabase& replayed = workspace->mainModel->run_contexts[1].endpoint_database;
        if (replayed.flags & kEndpointsComplete) replayed.Clear();
    }
    env.session.SetRun(nullptr);
    env.shell.WorkspaceChanged();
    env.host.RefreshRunSelectors();
    env.shell.UpdateCommands();
}

std::string GambleSettingQuestion(bool dont) {
    constexpr char kQuestion[] =
        "Some chance events have \"%s gamble\" specified. This setting will be preserved during the tornado runs and may impact the results from the tornado. Continue?";
    // The placeholder takes two characters and its longest replacement, "always", six, so the text
    // grows by at most four and fits in the eight spare bytes.
    char text[sizeof kQuestion + 8];
    std::snprintf(text, sizeof text, kQuestion, dont ? "don't" : "always");
    return text;
}

// Runs an existing tornado again in its own chart, with its stored inputs as the starting rows. A
// refresh accepts them without a window where it can. Returns the chart, or null when the set-up
// was refused or cancelled or the run failed.
CBarGraphDoc* modify_tornado(const RunCommandEnv& env, CBarGraphDoc& chart, bool refresh) {
    if (env.session.Workspace() == nullptr || env.shell.Window() == nullptr ||
        !prepare_set_up_run(env, kSecondRunContext, true)) {
        env.session.SetRun(nullptr);
        return nullptr;
    }
    const std::optional<SetUpRun> run = prepared_set_up_run(env.session);
    if (!run) return nullptr;
    CJovInputDoc& model = run->model;
    // A tornado by initial decision alternatives needs the model's initial decision still.
    if ((chart.kind & kBarKindInitialAlternatives) != 0 && !has_initial_decision(run->compiled)) {
        show_warning(kTornadoInitialDecisionGone);
        env.session.SetRun(nullptr);
        return nullptr;
    }
    CBarGraphDoc* done = nullptr;
    CCompileStructDlg dialog(env.session, run->context, env.shell.Window());
    // Setting the chart is what makes the dialog start from stored bars, and what lets
    // WriteTornado empty it on OK. The run below then fills this same chart, so no new document is
    // made.
    dialog.tornado_doc = &chart;
    dialog.tornado_kind = chart.kind & kBarKindTornadoMask;
    dialog.model_doc = &model;
    dialog.accept_at_once = refresh;
    dialog.caption = "Modify Tornado - " + model.title;
    if (dialog.exec() == QDialog::Accepted) {
        TornadoRequest request = dialog.Request();
        const std::uint32_t kind = dialog.tornado_kind;
        const bool chance = (kind & 0x10022u) != 0;
        try {
            request.method = apply_evaluation_method(run->context);
            // The chart and the request are passed by reference into the status dialog's function,
            // so the chart must stay open until this call returns.
            env.host.RunWithStatus(
                [&] {
                    if (chance)
                        run_tornado(run->context, chart, request, (kind & kBarKindProbabilisticBaseCase) != 0);
                    else
                        run_value_tornado(run->context, chart, request);
                },
                nullptr, nullptr, &run->context);
            done = &chart;
        } catch (const JovError&) {
            done = nullptr;  // the run has reported it
        }
    }
    env.session.SetRun(nullptr);
    return done;
}

void run_option_value_command(const RunCommandEnv& env) {
    CJovDoc* workspace = env.session.Workspace();
    if (workspace == nullptr || env.shell.Window() == nullptr) return;
    if (prepare_set_up_run(env, kSecondRunContext, true)) {
        const RunContext* run = env.session.Run();
        if (run != nullptr && run->compiled_model != nullptr && run->compiled_model->main_sequence)
            set_up_option_value_chart(env);
    }
    // Cleared here also for the ways out that did not reach the chart, such as a failed
    // preparation or a model without a main sequence. The workspace and the commands are refreshed
    // in each case.
    env.session.SetRun(nullptr);
    env.shell.WorkspaceChanged();
    env.shell.UpdateCommands();
}

CBarGraphDoc* selected_tornado_chart(RunCommandHost& host) {
    // An event tornado is made by its own run: it is neither modified nor refreshed.
    auto is_tornado = [](CJovSubDoc* d) {
        auto* chart = dynamic_cast<CBarGraphDoc*>(d);
        return chart != nullptr && (chart->kind & kBarKindTornadoMask) != 0 &&
                       (chart->kind & kBarKindEventTornado) == 0
                   ? chart
                   : nullptr;
    };
    // The active document comes first; if it is no tornado, the one selected in the project tree
    // is tried. With a tornado open in front, a different one selected in the tree is therefore
    // ignored.
    if (CJovSubDoc* active = host.ActiveDocument()) {
        if (CBarGraphDoc* chart = is_tornado(active)) return chart;
    }
    return is_tornado(host.TreeDocument());
}

void run_modify_tornado_command(const RunCommandEnv& env, int id) {
    // Refresh and Modify are one operation: the command id only decides whether the stored
    // settings are accepted at once. Without a selected tornado nothing runs, but the views are
    // still updated.
    if (CBarGraphDoc* chart = selected_tornado_chart(env.host)) modify_tornado(env, *chart, id == kCommandRefresh);
    env.shell.WorkspaceChanged();
    env.shell.UpdateCommands();
}

// Uses the same search as the command itself, so the command is enabled exactly when it would find
// a chart. A main model is needed too, because the tornado is run again on it.
bool modify_tornado_enabled(const RunCommandEnv& env) {
    return selected_tornado_chart(env.host) != nullptr && env.session.MainModel() != nullptr;
}

void run_rainbow_command(const RunCommandEnv& env, int id) {
    if (env.session.Workspace() == nullptr || env.shell.Window() == nullptr) return;
    // Unlike the tornado and option value commands, this one does not ask for a recompile. The run
    // is cleared afterwards whether or not the preparation succeeded.
    if (prepare_set_up_run(env, kSecondRunContext, false)) set_up_rainbow(env, id == kCommandTwoWayRainbow ? 1 : 0);
    env.session.SetRun(nullptr);
    env.shell.WorkspaceChanged();
    env.shell.UpdateCommands();
}

}  // namespace jov
