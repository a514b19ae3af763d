/*
 * Edits the general settings of one diagram node: its name, flags, list of states, array dimension
 * and comments. The controls are filled from the node once, on the first activation, and what the
 * user does is written back through ApplyToNode, either at once for changes to the state list or
 * when the page is left and its checks pass. The text of the comments goes its own way through
 * StoreComments. The shared flag filling_ is set around changes the code makes to the name edit
 * and the list, so that their change signals are not taken for user edits. default_state_ holds
 * the default row by index and must follow each insertion and deletion.
 */
#include "nodedef/ui/general_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "views/ui/annotation_printer.h"
#include "core/errors.h"
#include "core/identifier.h"
#include "core/pool.h"
#include "framework/cell_table.h"
#include "framework/shell.h"
#include "nodedef/ui/data_grid.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "nodedef/name_rules.h"
#include "nodedef/series_grid.h"
#include "platform/profile.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

constexpr char kNoName[] = "You must specify a name for this node.";
constexpr char kNoValidName[] = "You must specify a valid name for this node.";
constexpr char kReservedNodeName[] =
    "You may not use reserved words (decision, chance, value, sequence, decide, etc.) for node names. Reserved words are all lower case (e.g., value is a reserved word; Value is not).";
constexpr char kReservedStateName[] =
    "You may not use reserved words (decision, chance, value, sequence, decide, etc.) for state names. Reserved words are all lower case (e.g., value is a reserved word; Value is not).";
constexpr char kBlankState[] = "State name cannot be blank.";
constexpr char kDuplicateState[] = "State names must be distinct.";
constexpr char kTwoStates[] = "An event must have at least two states.";
constexpr char kStatesReduced[] = "Reduction in states will result in node data being deleted. Continue?";
constexpr char kDummyQuestion[] = "Are you sure you want to make this a dummy node and delete its data?";
constexpr char kCombineConditioned[] =
    "This node already has different value and probability input trees. In order to combine them, you must remove conditioning first.";
// Counts UTF-8 bytes, with each line end as two (CR LF). It bounds what the labels show and what
// WrapName lays out again; the name that ApplyToNode stores is not cut.
constexpr int kMaxNameEdit = 255;

// Strips blanks and tabs only. A line end stops the scan, so text that starts with CR LF comes
// back unchanged.
std::string skip_leading_blanks(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// Cuts at the first CR or LF, whichever comes first; text without either is returned whole.
std::string first_line(const std::string& s) {
    const std::size_t end = s.find_first_of("\r\n");
    return end == std::string::npos ? s : s.substr(0, end);
}

// The edit's text with its line ends as the model keeps them (CR LF).
std::string edit_text(const QPlainTextEdit* edit) {
    // The edit gives lines separated by a single LF, so a CR is put before each one: "a", LF, "b"
    // grows from three bytes to four.
    std::string text = edit->toPlainText().toStdString();
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The reverse of edit_text: each CR is dropped, so the edit sees plain LF line ends and a stored
// text comes back the same after a round trip.
QString shown_text(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return QString::fromStdString(out);
}

// Splits at CR LF pairs only. "Yes\r\nNo" finds a pair at 3, gives "Yes", goes on at 5 and gives
// "No". An empty text gives one empty line, not none, and a pair at the very end gives a last
// empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return lines;
}

}  // namespace

// Initialize passes each name through this before listing it, so a row may differ from the text it
// was made from.
std::string listed_state_name(const std::string& text) { return make_identifier(text, '\0', '\0', false, true); }

// Only builds the controls and their connections; the node's values are read later by Initialize,
// when the page is first activated. The widgets are children of the page, so Qt deletes them with
// it.
CNodeGeneral::CNodeGeneral(CNodeInfoPropertySheet* sheet, CDrawDoc* doc, ModelNode* node, bool focus_states,
                           fw::Shell& shell)
    : CNodePage(QStringLiteral("General"), sheet, doc, node), shell_(shell), focus_states_(focus_states) {
    SetHelpTopic("IDD_NODE_GENERAL");
    name_ = new QPlainTextEdit(this);
    name_->setObjectName(QStringLiteral("NodeName"));
    // Tab moves to the next control instead of being typed into the name.
    name_->setTabChangesFocus(true);
    name_->setMaximumHeight(70);
    identifier_ = new QLabel(this);
    identifier_->setObjectName(QStringLiteral("NodeIdentifier"));
    hide_ = new QCheckBox(QStringLiteral("&Hide"), this);
    constant_ = new QCheckBox(QStringLiteral("C&onstant"), this);
    string_ = new QCheckBox(QStringLiteral("S&tring"), this);
    integer_ = new QCheckBox(QStringLiteral("I&nteger"), this);
    separate_ = new QCheckBox(QStringLiteral("&Separate probability and value data input trees"), this);
    dummy_ = new QCheckBox(QStringLiteral("D&ummy"), this);
    heading_ = new QLabel(this);
    // Column 0 holds the state names and column 1 the default mark.
    states_ = new fw::CellTableModel({QString(), QString()}, this);
    states_view_ = new QTableView(this);
    states_view_->setObjectName(QStringLiteral("StateList"));
    states_view_->setModel(states_);
    states_view_->horizontalHeader()->hide();
    states_view_->verticalHeader()->hide();
    states_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    states_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    states_view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::AnyKeyPressed);
    // Lets eventFilter see the table's keys before the table handles them.
    states_view_->installEventFilter(this);
    add_ = new QPushButton(QStringLiteral("&Add"), this);
    insert_ = new QPushButton(QStringLiteral("&Insert"), this);
    delete_ = new QPushButton(QStringLiteral("&Delete"), this);
    rename_ = new QPushButton(QStringLiteral("&Rename (F2)"), this);
    default_ = new QPushButton(QStringLiteral("De&fault"), this);
    dimensions_ = new QButtonGroup(this);
    dims_[0] = new QRadioButton(QStringLiteral("Scalar &value"), this);
    dims_[1] = new QRadioButton(QStringLiteral("&1 dimensional array (N values) or series"), this);
    dims_[2] = new QRadioButton(QStringLiteral("&2 dimensional array (M x N values)"), this);
    // The button ids are the dimension counts 0, 1 and 2, so checkedId() can be compared directly
    // with the node's dimensions. It is -1 when no button is checked, which the readers below
    // treat as scalar.
    for (int i = 0; i < 3; ++i) dimensions_->addButton(dims_[i], i);
    comments_ = new QPlainTextEdit(this);
    comments_->setObjectName(QStringLiteral("NodeComments"));
    copy_comments_ = new QPushButton(QStringLiteral("&Copy to Clipboard"), this);
    print_comments_ = new QPushButton(QStringLiteral("&Print All Comments..."), this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Name and settings"), this));
    auto* top = new QGridLayout;
    top->addWidget(name_, 0, 0, 1, 3);
    top->addWidget(new QLabel(QStringLiteral("Jov variable name for expressions:"), this), 1, 0);
    top->addWidget(identifier_, 1, 1, 1, 2);
    top->addWidget(hide_, 2, 0);
    top->addWidget(constant_, 2, 1);
    top->addWidget(string_, 2, 2);
    top->addWidget(integer_, 3, 0);
    top->addWidget(dummy_, 3, 1);
    top->addWidget(separate_, 4, 0, 1, 3);
    layout->addLayout(top);
    layout->addWidget(heading_);
    auto* list_row = new QHBoxLayout;
    list_row->addWidget(states_view_, 1);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add_, insert_, delete_, rename_, default_}) buttons->addWidget(b);
    buttons->addStretch(1);
    list_row->addLayout(buttons);
    layout->addLayout(list_row, 1);
    for (QRadioButton* r : dims_) layout->addWidget(r);
    layout->addWidget(new QLabel(QStringLiteral("Comments"), this));
    layout->addWidget(comments_, 1);
    auto* comment_buttons = new QHBoxLayout;
    comment_buttons->addStretch(1);
    comment_buttons->addWidget(print_comments_);
    comment_buttons->addWidget(copy_comments_);
    layout->addLayout(comment_buttons);

    connect(name_, &QPlainTextEdit::textChanged, this, [this] {
        if (!filling_) UpdateNameLabels();
    });
    // A negative index appends; Insert passes the selected row and does nothing without a
    // selection.
    connect(add_, &QPushButton::clicked, this, [this] { AddState(-1); });
    connect(insert_, &QPushButton::clicked, this, [this] {
        const int row = SelectedRow();
        if (row >= 0) AddState(row);
    });
    connect(delete_, &QPushButton::clicked, this, [this] { DeleteState(); });
    connect(rename_, &QPushButton::clicked, this, [this] {
        const int row = SelectedRow();
        if (row < 0) return;
        states_view_->setFocus();
        states_view_->edit(states_->index(row, 0));
    });
    // Moving the default rewrites the mark in the list and then stores the page, since the node's
    // own default_state is set only through ApplyStates.
    connect(default_, &QPushButton::clicked, this, [this] {
        const int row = SelectedRow();
        if (row < 0) return;
        default_state_ = row;
        RewriteDefaultMark();
        ApplyToNode();
    });
    // Only user edits of a name count. Changes to the mark column, and those made under filling_,
    // must not reach OnStateEdited, which would store the page again in the middle of an update.
    connect(states_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex&) {
        if (!filling_ && from.column() == 0) OnStateEdited(from.row());
    });
    connect(separate_, &QCheckBox::clicked, this, [this] { OnSeparateTrees(); });
    // String and integer exclude each other. clicked is emitted for user clicks and not for
    // setChecked, so the two handlers cannot set each other off.
    connect(integer_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) string_->setChecked(false);
    });
    connect(string_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) integer_->setChecked(false);
    });
    connect(constant_, &QCheckBox::clicked, this, [this] { OnConstant(); });
    connect(dimensions_, &QButtonGroup::idClicked, this, [this](int) { OnDimension(); });
    connect(print_comments_, &QPushButton::clicked, this, &CNodeGeneral::OnPrintComments);
    connect(copy_comments_, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(comments_->toPlainText()); });
}

// Gives null for a count outside 0 to 2.
QRadioButton* CNodeGeneral::DimensionButton(int count) const { return count >= 0 && count < 3 ? dims_[count] : nullptr; }

// A continuous chance node has a row in the model though its list is hidden, so this is wider than
// list_shown_.
bool CNodeGeneral::HasList() const { return list_shown_ || (m_pNode->kind == kChanceNode && (m_pNode->flags & kNodeContinuous)); }

// Fills the controls from the node and decides which of them its kind may use. OnSetActive calls
// it only while initialized_ is false, since a second run would overwrite edits not yet stored.
void CNodeGeneral::Initialize() {
    initialized_ = true;
    ModelNode* n = m_pNode;
    // The two setPlainText calls would otherwise fire the name handler; the labels are updated
    // once afterwards instead.
    filling_ = true;
    name_->setPlainText(shown_text(n->name ? std::string(n->name) : std::string()));
    comments_->setPlainText(shown_text(n->comment ? std::string(n->comment) : std::string()));
    filling_ = false;
    UpdateNameLabels();
    states_changed_ = false;
    default_mark_.clear();
    // A dummy node cannot keep a shared definition, so those flags are cleared here as well as
    // when ApplyToNode makes the node a dummy.
    if (n->flags & kNodeDummy) {
        n->flags &= ~(kNodeSharedDefinition | kNodeSharedDefinition2);
        dummy_->setChecked(true);
    }
    const bool collection = (n->flags & kNodeCollection) != 0;
    const bool fixed = (n->role_flags & kRoleFixedShape) != 0;
    dummy_->setVisible(n->kind == kValueNode && !collection);
    dummy_->setEnabled(n->kind == kValueNode && !collection && !fixed);
    hide_->setEnabled(n->GetCollection(true) == nullptr);
    bool list = false;
    // Start with these four off; the branches below turn on just what the kind allows.
    for (QCheckBox* b : {string_, integer_, separate_, constant_}) {
        b->setVisible(false);
        b->setEnabled(false);
    }
    switch (n->kind) {
    case kDecisionNode:
        heading_->setText(QStringLiteral("Alternatives"));
        if (n->role_flags & kRoleStrategyColumn) {
            hide_->setEnabled(false);
            hide_->setVisible(false);
        }
        // Strategy tables and strategy columns are decision nodes without an editable list of
        // alternatives.
        list = !(n->role_flags & (kRoleStrategyTable | kRoleStrategyColumn));
        default_mark_ = QStringLiteral("(Default)");
        break;
    case kChanceNode:
        if (!(n->flags & kNodeContinuous)) {
            separate_->setVisible(true);
            separate_->setEnabled(!m_pSheet->m_bNamedDistribution);
            heading_->setText(QStringLiteral("Outcomes"));
            default_mark_ = QStringLiteral("(Default)");
            list = true;
        }
        break;
    case kControlledNode:
        heading_->setText(QStringLiteral("States"));
        default_mark_ = QStringLiteral("(Default)");
        list = true;
        break;
    // Reached by kinds other than decision, chance and controlled. A collection shows none of
    // these boxes, and a dummy shows integer but neither string nor constant.
    default:
        if (!collection) {
            const bool dummy = (n->flags & kNodeDummy) != 0;
            string_->setVisible(!dummy);
            string_->setEnabled(!dummy);
            constant_->setVisible(!dummy);
            constant_->setEnabled(!dummy);
            string_->setChecked(n->flags & kNodeStringValue);
            constant_->setChecked(n->flags & kNodeConstant);
            integer_->setVisible(true);
            integer_->setEnabled(!fixed);
            integer_->setChecked(n->flags & kNodeInteger);
        }
        break;
    }
    if (collection) {
        hide_->setVisible(false);
        hide_->setEnabled(false);
    }
    // Kept for later calls: OnKillActive checks the names, and ApplyToNode stores them, only when
    // the list is shown.
    list_shown_ = list;
    for (QWidget* w : std::initializer_list<QWidget*>{heading_, states_view_, add_, insert_, delete_, rename_, default_}) {
        w->setVisible(list);
        w->setEnabled(list);
    }
    dimensions_shown_ = n->kind == kValueNode && !collection;
    for (QRadioButton* r : dims_) r->setVisible(false);
    if (dimensions_shown_) UpdateDimensionControls();
    hide_->setChecked(n->flags & kNodeHidden);
    states_view_->setColumnWidth(0, 210);
    states_view_->setColumnWidth(1, 80);
    if (HasList()) {
        default_state_ = n->default_state;
        std::vector<std::string> names;
        n->GetStateNames(names, true);
        // A node without states gets starting names. A continuous chance node gets the single name
        // "cont"; the others read a profile entry whose names are separated by CR LF, with "Low",
        // "Nominal", "High" or "Yes", "No" as the fallback.
        if (names.empty()) {
            std::string text;
            if (n->kind == kChanceNode && (n->flags & kNodeContinuous))
                text = "cont";
            else if (n->kind == kChanceNode)
                text = profile_get_string("DefaultChanceStates", "Low\r\nNominal\r\nHigh");
            else
                text = profile_get_string("DefaultDecCtrlStates", "Yes\r\nNo");
            names = split_lines(text);
        }
        filling_ = true;
        states_->Clear();
        for (const std::string& s : names) {
            fw::TableRow row;
            row.cells.push_back(text_cell(QString::fromStdString(listed_state_name(s)), true));
            row.cells.push_back(text_cell(QString(), false));
            states_->Append(std::move(row));
        }
        filling_ = false;
        RewriteDefaultMark();
    } else {
        default_state_ = -1;
    }
    SelectRow(0);
    separate_->setChecked(n->role_flags & kRoleSeparateTrees);
    // ApplyToNode skips ApplyStates when the list is hidden, as it is for a continuous node, so
    // its single state is stored here.
    if (n->kind == kChanceNode && (n->flags & kNodeContinuous)) ApplyStates();
}

// Filling is put off until the page is first shown. On later visits the dimension buttons and the
// string box are refreshed from the node, because its flags and dimension can have changed since
// Initialize ran.
void CNodeGeneral::OnSetActive() {
    try {
        if (!initialized_) Initialize();
        if (dimensions_shown_) UpdateDimensionControls();
        const bool str = m_pNode->kind == kValueNode && !(m_pNode->flags & (kNodeDummy | kNodeCollection));
        string_->setVisible(str);
        string_->setEnabled(str);
    } catch (const JovError&) {
        // The sheet is closed from the event loop, after this call has returned, and not in the
        // middle of the page change.
        QTimer::singleShot(0, m_pSheet, [sheet = m_pSheet] { sheet->reject(); });
        return;
    }
    // Initialize reads m_bNamedDistribution just once, so the box is brought up to date here on
    // each activation, when the event loop next runs.
    QTimer::singleShot(0, this, [this] {
        if (m_pNode->kind == kChanceNode && !(m_pNode->flags & kNodeContinuous))
            separate_->setEnabled(!m_pSheet->m_bNamedDistribution);
        if (focus_states_) states_view_->setFocus();
    });
}

// Checks the page before it is left. False keeps the user on it after a warning; true lets the
// change go on, with the comments and the node already stored. Nothing is checked while the sheet
// is initializing or before the page was ever filled.
bool CNodeGeneral::OnKillActive() {
    if (m_pSheet->m_bInitializing || !initialized_) return true;
    try {
        // Comes first so that the checks below see the name in the layout that will be stored.
        WrapName();
        const std::string name = edit_text(name_);
        if (name.empty()) {
            show_warning(kNoName);
            return false;
        }
        // The first line must hold something other than blanks and tabs, even when later lines
        // have text.
        if (first_line(skip_leading_blanks(name)).find_first_not_of(" \t") == std::string::npos) {
            show_warning(kNoValidName);
            return false;
        }
        if (is_reserved_word(name)) {
            show_warning(kReservedNodeName);
            return false;
        }
        if (list_shown_) {
            const std::vector<std::string> rows = RowTexts();
            // Each row is compared with the rows before it, without leading blanks, as ApplyStates
            // strips them. With Low, High, Low the third row is selected and the warning shown.
            // The first bad row ends the check, so only one message appears at a time.
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::string r = skip_leading_blanks(rows[i]);
                const char* message = nullptr;
                if (r.empty())
                    message = kBlankState;
                else
                    for (std::size_t j = 0; j < i; ++j)
                        if (skip_leading_blanks(rows[j]) == r) message = kDuplicateState;
                if (message) {
                    SelectRow(static_cast<int>(i));
                    states_view_->setFocus();
                    show_warning(message);
                    return false;
                }
            }
            for (const std::string& r : rows)
                if (is_reserved_word(r)) {
                    show_warning(kReservedStateName);
                    return false;
                }
        }
        MarkConfirmed();
        StoreComments();
        ApplyToNode();
    } catch (const JovError&) {
        // An error still returns true, and the sheet is then rejected from the event loop.
        QTimer::singleShot(0, m_pSheet, [sheet = m_pSheet] { sheet->reject(); });
    }
    return true;
}

// Shows the identifier and the caption the typed name would give, without touching the node. It
// therefore runs on each user change of the name.
void CNodeGeneral::UpdateNameLabels() {
    const std::string text = edit_text(name_).substr(0, kMaxNameEdit);
    identifier_->setText(QString::fromStdString(model_name_form(text.data(), text.size(), false)));
    m_pSheet->setWindowTitle(node_sheet_caption(*m_pNode, model_name_form(text.data(), text.size(), true)));
}

// Lays the name out again in lines. Only the first kMaxNameEdit bytes take part; whatever follows
// them is put back unchanged.
void CNodeGeneral::WrapName() {
    const std::string text = edit_text(name_);
    const std::string head = text.substr(0, kMaxNameEdit);
    // The lines are laid out again from the name as one line of words.
    std::string flat;
    // Joins the lines with single blanks and lets empty ones add nothing: "Oil", "" and "price"
    // become "Oil price".
    for (const std::string& line : split_lines(head)) {
        if (!flat.empty() && !line.empty()) flat += ' ';
        flat += line;
    }
    const std::string wrapped = build_node_info_text(flat) + text.substr(head.size());
    // The edit is rewritten only when the text differs, because setPlainText drops the cursor
    // position and the undo history.
    if (wrapped != text) {
        filling_ = true;
        name_->setPlainText(shown_text(wrapped));
        filling_ = false;
        UpdateNameLabels();
    }
}

std::vector<std::string> CNodeGeneral::RowTexts() const {
    std::vector<std::string> rows;
    for (int i = 0; i < states_->Count(); ++i) rows.push_back(states_->Text(i, 0).toStdString());
    return rows;
}

// Both tests are needed: clearSelection leaves the current index in place, so a current row alone
// does not mean that one is selected. Gives -1 for none.
int CNodeGeneral::SelectedRow() const {
    const QModelIndex current = states_view_->currentIndex();
    return current.isValid() && states_view_->selectionModel()->isRowSelected(current.row(), {}) ? current.row() : -1;
}

// A row out of range clears the selection, which also covers SelectRow(0) on an empty list.
void CNodeGeneral::SelectRow(int row) {
    if (row < 0 || row >= states_->Count()) {
        states_view_->clearSelection();
        return;
    }
    states_view_->setCurrentIndex(states_->index(row, 0));
    states_view_->selectRow(row);
}

// Rewrites the whole mark column from default_state_. With -1 no row matches and each mark is
// cleared.
void CNodeGeneral::RewriteDefaultMark() {
    filling_ = true;
    for (int i = 0; i < states_->Count(); ++i) states_->SetText(i, 1, i == default_state_ ? default_mark_ : QString());
    filling_ = false;
}

// Runs after the user has changed a name. A name of blanks is replaced by the node's own name for
// that row, or by nothing if the node has fewer states; any other text is stored in the node at
// once.
void CNodeGeneral::OnStateEdited(int row) {
    const std::string text = states_->Text(row, 0).toStdString();
    if (skip_leading_blanks(text).empty()) {
        // An empty label is refused: the row keeps its name.
        std::vector<std::string> names;
        m_pNode->GetStateNames(names, true);
        filling_ = true;
        states_->SetText(row, 0, row < static_cast<int>(names.size()) ? QString::fromStdString(names[static_cast<std::size_t>(row)])
                                                                      : QString());
        filling_ = false;
        return;
    }
    states_changed_ = true;
    if (!adding_) ApplyToNode();
}

// Inserts a row before `index`, or at the end when it is negative, stores it and opens its editor.
void CNodeGeneral::AddState(int index) {
    const int count = states_->Count();
    const char* stem = m_pNode->kind == kDecisionNode ? "Alternative" : m_pNode->kind == kChanceNode ? "Outcome" : "State";
    const int at = index < 0 ? count : index;
    // The default stays with its state, not its position: with default 1, inserting at 0 or 1
    // moves it to 2, while inserting at 2 leaves it. Appending cannot shift it.
    if (index >= 0 && default_state_ >= index) ++default_state_;
    fw::TableRow row;
    // The number is the new count, not the position: inserting at the top of three outcomes gives
    // "Outcome4".
    row.cells.push_back(text_cell(QStringLiteral("%1%2").arg(QLatin1String(stem)).arg(count + 1), true));
    row.cells.push_back(text_cell(QString(), false));
    filling_ = true;
    states_->Insert(at, std::move(row));
    filling_ = false;
    RewriteDefaultMark();
    states_changed_ = true;
    SelectRow(at);
    states_view_->setFocus();
    // The new state goes to the node before the editor opens, so that OnStateEdited has a name to
    // go back to if the edit is left blank. adding_ keeps an edit signal raised meanwhile from
    // storing the page a second time.
    adding_ = true;
    ApplyToNode();
    adding_ = false;
    states_view_->edit(states_->index(at, 0));
}

void CNodeGeneral::DeleteState() {
    const int row = SelectedRow();
    if (row < 0) return;
    // Two states are the minimum, so deletion is refused at two or fewer.
    if (states_->Count() <= 2) {
        show_warning(kTwoStates);
        return;
    }
    // The question is asked only when the node already has states, since its data goes with them.
    if (m_pNode->state_count > 0 && !ask_ok_cancel(kStatesReduced)) return;
    filling_ = true;
    states_->Remove(row);
    filling_ = false;
    // Removing the default row leaves no default. Removing a row above it shifts it up: with
    // default 2, deleting row 0 makes it 1.
    if (default_state_ == row)
        default_state_ = -1;
    else if (default_state_ > row)
        --default_state_;
    RewriteDefaultMark();
    states_view_->clearSelection();
    ApplyToNode();
    states_changed_ = true;
}

// Strips leading blanks from the rows, shows them that way and hands the list to the document. The
// default is written first; a continuous node has none, whatever default_state_ says.
void CNodeGeneral::ApplyStates() {
    std::vector<std::string> rows;
    const bool continuous = m_pNode->kind == kChanceNode && (m_pNode->flags & kNodeContinuous);
    m_pNode->default_state = continuous ? -1 : default_state_;
    filling_ = true;
    for (int i = 0; i < states_->Count(); ++i) {
        const std::string r = skip_leading_blanks(states_->Text(i, 0).toStdString());
        states_->SetText(i, 0, QString::fromStdString(r));
        rows.push_back(r);
    }
    filling_ = false;
    m_pDoc->SetNodeStates(m_pNode, rows, 0);
}

void CNodeGeneral::OnPrintComments() {
    // Stored first so that the printout has the comment as it now stands in the edit.
    StoreComments();
    print_annotations(*m_pDoc, shell_.PageMargins(), this);
}

void CNodeGeneral::StoreComments() {
    const std::string text = edit_text(comments_);
    if (!text.empty()) {
        // The new copy is made before the old text is freed, so if copying raises an error the
        // node still points to a valid comment.
        char* buffer = pool_strdup_checked(m_pDoc->pool, text.data(), static_cast<std::uint32_t>(text.size()));
        if (m_pNode->comment) pool_free(m_pDoc->pool, m_pNode->comment);
        m_pNode->comment = buffer;
    } else if (m_pNode->comment) {
        // An emptied edit is kept as a null pointer, not as an empty string.
        pool_free(m_pDoc->pool, m_pNode->comment);
        m_pNode->comment = nullptr;
    }
    // From the tree pane the tree counts as edited: it stops being the generated default, which
    // the sheet would otherwise throw away and, being edited, not build again.
    if (m_pDoc->tree_canvas_active)
        m_pDoc->UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    else
        m_pDoc->UpdateStatusFlags(0, 0, 1, 0);
}

// Writes the whole page except the comments into the node, whichever control caused the call. The
// order is name, states, flags, dimension, dummy and at last the redraw. A refused question sets
// `stopped`, which skips the steps after it but does not undo those already done.
void CNodeGeneral::ApplyToNode() {
    // Before Initialize the controls are empty, and storing them would wipe the node's name and
    // flags.
    if (!initialized_) return;
    ModelNode* n = m_pNode;
    try {
        std::string name = skip_leading_blanks(edit_text(name_));
        if (name != edit_text(name_)) {
            filling_ = true;
            name_->setPlainText(shown_text(name));
            filling_ = false;
        }
        // The buffer is replaced only for a changed name, again copying before freeing;
        // name_length must change along with it.
        if (!n->name || name != std::string(n->name)) {
            char* buffer = pool_strdup_checked(m_pDoc->pool, name.data(), static_cast<std::uint32_t>(name.size()));
            if (n->name) pool_free(m_pDoc->pool, n->name);
            n->name = buffer;
            n->name_length = static_cast<std::int16_t>(name.size());
        }
        m_pSheet->setWindowTitle(node_sheet_caption(*n, n->GetName(true)));
        m_pDoc->UpdateStatusFlags(0, 0, 1, 0);
        if (list_shown_) ApplyStates();
        if (n->kind == kValueNode) {
            n->flags = string_->isChecked() ? n->flags | kNodeStringValue : n->flags & ~kNodeStringValue;
            n->flags = integer_->isChecked() ? n->flags | kNodeInteger : n->flags & ~kNodeInteger;
            // A constant must be scalar, so the flag is dropped when an array is chosen. No
            // checked button (-1) counts as scalar.
            const bool scalar = dimensions_->checkedId() <= 0;
            n->flags = constant_->isChecked() && scalar ? n->flags | kNodeConstant : n->flags & ~kNodeConstant;
        } else {
            // These three flags have a meaning for value nodes only and are cleared on all other
            // kinds.
            n->flags &= ~(kNodeStringValue | kNodeInteger | kNodeConstant);
        }
        const bool was_hidden = (n->flags & kNodeHidden) != 0;
        n->flags = hide_->isChecked() ? n->flags | kNodeHidden : n->flags & ~kNodeHidden;
        if (separate_->isChecked()) {
            n->role_flags |= kRoleSeparateTrees;
            // Separate trees and the independent flag exclude each other, so storing one clears
            // the other.
            n->flags &= ~kNodeIndependent;
        } else {
            n->role_flags &= ~kRoleSeparateTrees;
        }
        bool stopped = false;
        // isHidden() tells whether the button itself was hidden. isVisible() would also be false
        // while the page is not on screen, and the choice would then be lost.
        if (dimensions_shown_ && !dims_[0]->isHidden()) {
            const int choice = std::max(0, dimensions_->checkedId());
            if (choice != n->dimensions &&
                !convert_value_dimensions(*m_pDoc, *n, choice, [](const std::string& q) { return ask_ok_cancel(q); })) {
                // The conversion was refused or did not succeed, so the buttons go back to the
                // dimension the node still has.
                dims_[std::clamp(n->dimensions, 0, 2)]->setChecked(true);
                stopped = true;
            }
        }
        if (!stopped && n->kind == kValueNode) {
            // Only the change from normal to dummy deletes data, and it asks first if there is
            // any. A node that already is a dummy passes through untouched.
            if (dummy_->isChecked() && !(n->flags & kNodeDummy)) {
                if (n->HasData() && !ask_ok_cancel(kDummyQuestion)) {
                    stopped = true;
                } else {
                    m_pDoc->ClearNodeData(n);
                    n->flags &= ~(kNodeSharedDefinition | kNodeSharedDefinition2 | kNodeWorkbookDriver | kNodeMetric);
                    // The arcs into the node lose their values flag, since a dummy takes no values
                    // from them.
                    for (ModelArc* a = n->first_in_arc; a; a = a->in_next) a->flags &= ~kArcValues;
                    n->flags |= kNodeDummy;
                }
            } else if (!dummy_->isChecked()) {
                n->flags &= ~kNodeDummy;
            }
        }
        if (!stopped) {
            n->role_flags &= ~kRoleMeasured;
            m_pDoc->anchor_x = static_cast<std::int32_t>(n->cx);
            m_pDoc->anchor_y = static_cast<std::int32_t>(n->cy);
            layout_node_label(*m_pDoc, n, true);
            invalidate_node_arcs(n);
            m_pDoc->Canvas().invalidate_node(n);
            // Hiding or showing a node changes more than its own area, so the whole diagram is
            // redrawn.
            if (was_hidden != ((n->flags & kNodeHidden) != 0)) m_pDoc->Canvas().invalidate_diagram_canvas();
            m_pDoc->UpdateStatusFlags(0, 0, 1, 1);
            // The marks are cleared only after a change of states on a node that is in the tree;
            // otherwise states_changed_ stays set for a later call.
            if (states_changed_ && n->first_tree_node) {
                m_pDoc->ClearTreeFlags(kMarkVisited);
                states_changed_ = false;
            }
        }
    } catch (const JovError&) {
        // Shown when raised; the node keeps what was written into it before it; Cancel restores it.
    }
}

// Shows the dimension buttons when the node has no influences or is already an array, and never
// offers two dimensions for a fixed shape. When they are not shown, scalar is the checked one.
void CNodeGeneral::UpdateDimensionControls() {
    const bool fixed = (m_pNode->role_flags & kRoleFixedShape) != 0;
    const bool shown = !m_pNode->HasInfluences() || m_pNode->dimensions > 0;
    dims_[0]->setVisible(shown);
    dims_[1]->setVisible(shown);
    dims_[2]->setVisible(shown && !fixed);
    const int value = shown ? std::clamp(m_pNode->dimensions, 0, 2) : 0;
    dims_[value]->setChecked(true);
    // Buttons that are shown may still be locked: an Excel macro or a fixed shape displays its
    // dimension but does not let the user change it.
    const bool enabled = shown && !m_pNode->IsExcelMacro() && !fixed;
    for (QRadioButton* r : dims_) r->setEnabled(enabled);
    if (enabled && constant_->isChecked()) {
        dims_[1]->setEnabled(false);
        dims_[2]->setEnabled(false);
    }
    // Constant can be chosen only for a scalar, the same rule OnConstant and OnDimension keep
    // while the user clicks.
    if (!constant_->isHidden()) constant_->setEnabled(value == 0);
}

// Turning constant on locks the array buttons and falls back to scalar. Turning it off unlocks
// only those that are not hidden, so the two-dimensional choice stays locked for a fixed shape.
void CNodeGeneral::OnConstant() {
    if (m_pNode->kind != kValueNode) return;
    const bool on = constant_->isChecked();
    dims_[1]->setEnabled(!on && !dims_[1]->isHidden());
    dims_[2]->setEnabled(!on && !dims_[2]->isHidden());
    if (on) dims_[0]->setChecked(true);
}

// The counterpart of OnConstant: choosing an array clears and locks the constant box.
void CNodeGeneral::OnDimension() {
    if (m_pNode->kind != kValueNode) return;
    const bool scalar = dimensions_->checkedId() <= 0;
    constant_->setEnabled(scalar);
    if (!scalar) constant_->setChecked(false);
}

void CNodeGeneral::OnSeparateTrees() {
    // Only combining the trees needs the check. A conditioned node is refused and the box is set
    // again, so the page keeps matching the node.
    if (!separate_->isChecked() && m_pNode->IsConditioned()) {
        show_warning(kCombineConditioned);
        separate_->setChecked(true);
        return;
    }
    // The sheet closes as with OK and opens again with the other page layout.
    m_pSheet->m_bRebuilding = 1;
    // Both flags must be set before accept(), so that they already hold while the sheet closes.
    m_pSheet->m_bReopen = 1;
    m_pSheet->accept();
    // A sheet still visible did not close, for instance because a page refused to be left. The
    // flags are then taken back, so that a later OK is an ordinary one.
    if (m_pSheet->isVisible()) {
        m_pSheet->m_bReopen = 0;
        m_pSheet->m_bRebuilding = 0;
    }
}

// Handles two keys on the list while a row is selected and Ctrl is not held: Delete removes the
// row as the button does, and F1 is swallowed. Returning true stops the event there; all others go
// on to the base class.
bool CNodeGeneral::eventFilter(QObject* watched, QEvent* event) {
    if (watched == states_view_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int row = SelectedRow();
        if (row >= 0 && !(key->modifiers() & Qt::ControlModifier)) {
            if (key->key() == Qt::Key_Delete) {
                DeleteState();
                return true;
            }
            if (key->key() == Qt::Key_F1) return true;
        }
    }
    return CNodePage::eventFilter(watched, event);
}

}  // namespace jov
