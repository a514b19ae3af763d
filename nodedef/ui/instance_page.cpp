/*
 * Edits the settings of one tree node, a single appearance of a model node in the tree: what it
 * displays, how its branches are grouped, and its gamble or objective options. The page builds its
 * controls in the constructor, fills them from the tree node on first activation, and writes them
 * back in OnKillActive. Grouping works on a copy, grouping_, which the Select Groups dialog edits
 * and which reaches the tree through CopyBranchesToNode only when the page is left. In a grouping,
 * group_of holds a group number for each state, counted from 1, with 0 for a state not yet
 * grouped.
 */
#include "nodedef/ui/instance_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>
#include <set>

#include "core/errors.h"
#include "framework/cell_table.h"
#include "nodedef/ui/data_grid.h"
#include "model/draw_doc.h"
#include "model/records.h"

namespace jov {

namespace {

// These three are bits of the tree node's flags. The two hidden bits are the reverse of their
// check boxes: a ticked box means a clear bit.
constexpr std::uint32_t kInstanceNameHidden = 0x200;
constexpr std::uint32_t kInstanceStatesHidden = 0x400;
constexpr std::uint32_t kInstanceConstantProbabilities = 0x80000;
// A bit of the label's text block flags, not of the tree node's.
constexpr std::uint32_t kLabelUnderline = 0x2;

// Sets up a plain list over a model that the caller owns. Whole rows are selected because
// SelectedStates asks for selectedRows, and editing is off so that a double-click can move states
// between the lists instead.
QTableView* list_view(QWidget* parent, fw::CellTableModel* model) {
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return view;
}

}  // namespace

CNodeGroupingDlg::CNodeGroupingDlg(const std::vector<std::string>& state_names, StateGrouping grouping, bool decision,
                                   QWidget* parent)
    : fw::Dialog(parent, "IDD_NODE_GROUPING"), names_(state_names), grouping_(std::move(grouping)) {
    setWindowTitle(QStringLiteral("Select Groups"));
    // Gives every state an entry, so that Fill can index group_of by state; entries added here are
    // 0, ungrouped. Of the groupings of four states, those with two or three groups are kept by
    // the test below, and those with one or four are reset.
    grouping_.group_of.resize(names_.size(), 0u);
    // A symmetric or asymmetric grouping starts the dialog afresh.
    if (grouping_.group_count <= 1 || grouping_.group_count == static_cast<int>(names_.size())) grouping_.Reset();
    states_ = new fw::CellTableModel({QString()}, this);
    groups_ = new fw::CellTableModel({QString()}, this);
    states_view_ = list_view(this, states_);
    groups_view_ = list_view(this, groups_);
    group_ = new QPushButton(QStringLiteral("&Group >>"), this);
    ungroup_ = new QPushButton(QStringLiteral("&Ungroup <<"), this);
    reset_ = new QPushButton(QStringLiteral("&Reset"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &CNodeGroupingDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CNodeGroupingDlg::reject);
    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(group_);
    middle->addWidget(ungroup_);
    middle->addWidget(reset_);
    middle->addStretch(1);
    states_label_ = new QLabel(decision ? QStringLiteral("Alternatives:") : QStringLiteral("Outcomes:"), this);
    auto* states_column = new QVBoxLayout;
    states_column->addWidget(states_label_);
    states_column->addWidget(states_view_, 1);
    auto* lists = new QHBoxLayout;
    lists->addLayout(states_column, 1);
    lists->addLayout(middle);
    lists->addWidget(groups_view_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addWidget(buttons);
    connect(group_, &QPushButton::clicked, this, [this] { OnGroup(); });
    connect(ungroup_, &QPushButton::clicked, this, [this] { OnUngroup(); });
    connect(reset_, &QPushButton::clicked, this, [this] { OnReset(); });
    connect(states_view_, &QTableView::doubleClicked, this, [this] { OnGroup(); });
    connect(groups_view_, &QTableView::doubleClicked, this, [this] { OnUngroup(); });
    // Must come last: it uses both views, both models and the OK button created above.
    Fill();
}

// Rebuilds both lists from grouping_ and records which state each row shows. With group_of {0, 1,
// 0, 1}, the left list shows states 0 and 2, so state_rows_ is {0, 2}, and the right list shows
// states 1 and 3 with the prefix "1 : ", so group_rows_ is {1, 3}.
void CNodeGroupingDlg::Fill() {
    states_->Clear();
    groups_->Clear();
    state_rows_.clear();
    group_rows_.clear();
    for (std::size_t s = 0; s < names_.size(); ++s)
        if (grouping_.group_of[s] == 0) {
            fw::TableRow row;
            row.cells.push_back(text_cell(QString::fromStdString(names_[s])));
            states_->Append(std::move(row));
            state_rows_.push_back(static_cast<int>(s));
        }
    // Goes group by group, so the right list is sorted by group number and then by state. Its row
    // order can therefore differ from the state order, which is why rows need group_rows_ to be
    // translated.
    for (int g = 1; g <= grouping_.group_count; ++g)
        for (std::size_t s = 0; s < names_.size(); ++s)
            if (grouping_.group_of[s] == static_cast<unsigned>(g)) {
                fw::TableRow row;
                row.cells.push_back(text_cell(QStringLiteral("%1 : %2").arg(g).arg(QString::fromStdString(names_[s]))));
                groups_->Append(std::move(row));
                group_rows_.push_back(static_cast<int>(s));
            }
    // OK stays disabled until no state is left ungrouped, so an accepted dialog returns a complete
    // grouping.
    ok_->setEnabled(grouping_.AllGrouped() && !names_.empty());
    auto update = [this] {
        group_->setEnabled(states_view_->selectionModel()->hasSelection());
        ungroup_->setEnabled(groups_view_->selectionModel()->hasSelection());
    };
    connect(states_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, update, Qt::UniqueConnection);
    connect(groups_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, update, Qt::UniqueConnection);
    update();
}

// Translates the selected rows of either list into state indices, choosing the row map by
// comparing the view. The set sorts the rows and the reverse walk returns them from the bottom up:
// with state_rows_ {0, 2, 3} and rows 0 and 2 selected, the result is {3, 0}. Rows beyond the map
// are dropped.
std::vector<int> CNodeGroupingDlg::SelectedStates(QTableView* view, fw::CellTableModel*) const {
    std::set<int> rows;
    for (const QModelIndex& i : view->selectionModel()->selectedRows()) rows.insert(i.row());
    const std::vector<int>& map = view == states_view_ ? state_rows_ : group_rows_;
    std::vector<int> states;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it < static_cast<int>(map.size())) states.push_back(map[static_cast<std::size_t>(*it)]);
    return states;
}

void CNodeGroupingDlg::OnGroup() {
    // Group reports whether it accepted the states; if not, the lists and their selection stay
    // untouched.
    if (grouping_.Group(SelectedStates(states_view_, states_))) Fill();
}

void CNodeGroupingDlg::OnUngroup() {
    const std::vector<int> states = SelectedStates(groups_view_, groups_);
    // With nothing selected the lists are not rebuilt.
    if (states.empty()) return;
    grouping_.Ungroup(states);
    Fill();
}

void CNodeGroupingDlg::OnReset() {
    grouping_.Reset();
    Fill();
}

CNodeInstance::CNodeInstance(CNodeInfoPropertySheet* sheet, CDrawDoc* doc, ModelNode* node, TreeNode* instance)
    : CNodePage(QStringLiteral("Tree Instance"), sheet, doc, node), m_pTreeNode(instance) {
    SetHelpTopic("IDD_NODE_INSTANCE");
    show_name_ = new QCheckBox(QStringLiteral("Show &name"), this);
    underline_ = new QCheckBox(QStringLiteral("&Underline name"), this);
    border_ = new QCheckBox(QStringLiteral("&Border around name"), this);
    show_states_ = new QCheckBox(QStringLiteral("Show &state names"), this);
    show_constant_ = new QCheckBox(QStringLiteral("Show constant &probabilities"), this);
    grouping_heading_ = new QLabel(this);
    grouping_group_ = new QButtonGroup(this);
    // The button's position is its id and also the grouping kind: Initialize indexes the buttons
    // by kind, and OnKillActive passes the checked id on as the kind. Reordering the names would
    // change what is stored.
    const char* grouping_names[] = {"S&ymmetric", "&Asymmetric", "&Mixed"};
    for (int i = 0; i < 3; ++i) {
        grouping_buttons_[i] = new QRadioButton(QLatin1String(grouping_names[i]), this);
        grouping_group_->addButton(grouping_buttons_[i], i);
    }
    edit_ = new QPushButton(QStringLiteral("&Edit"), this);
    gamble_heading_ = new QLabel(QStringLiteral("Special handling of this chance node instance"), this);
    dont_gamble_ = new QCheckBox(
        QStringLiteral("&Don't Gamble (replace values that depend on this node with expected values)"), this);
    always_gamble_ = new QCheckBox(
        QStringLiteral("Al&ways Gamble (prevent this node from being Don't Gambled in sensitivity analyses)"), this);
    objective_heading_ = new QLabel(QStringLiteral("Objective for this decision"), this);
    objective_group_ = new QButtonGroup(this);
    // Ids 0, 1 and 2 are mapped to the objective and minimize flags in Initialize and back in
    // OnKillActive, so both depend on this order.
    const char* objective_names[] = {"Use &Objective Function setting", "Minimi&ze this instance", "Ma&ximize this instance"};
    for (int i = 0; i < 3; ++i) {
        objective_buttons_[i] = new QRadioButton(QLatin1String(objective_names[i]), this);
        objective_group_->addButton(objective_buttons_[i], i);
    }
    objective_label_ = new QLabel(QStringLiteral("Evaluate using Objective &Function: "), this);
    objective_list_ = new QComboBox(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(show_name_);
    layout->addWidget(underline_);
    layout->addWidget(border_);
    layout->addWidget(show_states_);
    layout->addWidget(show_constant_);
    layout->addWidget(grouping_heading_);
    auto* grouping_row = new QHBoxLayout;
    for (QRadioButton* r : grouping_buttons_) grouping_row->addWidget(r);
    grouping_row->addWidget(edit_);
    grouping_row->addStretch(1);
    layout->addLayout(grouping_row);
    layout->addWidget(gamble_heading_);
    layout->addWidget(dont_gamble_);
    layout->addWidget(always_gamble_);
    layout->addWidget(objective_heading_);
    for (QRadioButton* r : objective_buttons_) layout->addWidget(r);
    auto* objective_row = new QHBoxLayout;
    objective_row->addWidget(objective_label_);
    objective_row->addWidget(objective_list_, 1);
    layout->addLayout(objective_row);
    layout->addStretch(1);

    connect(show_name_, &QCheckBox::clicked, this, [this](bool on) {
        underline_->setEnabled(on);
        border_->setEnabled(on);
    });
    // The two gamble boxes exclude each other, but both may be off, which is why they are not
    // radio buttons. setChecked does not emit clicked, so the handlers do not set each other off.
    connect(dont_gamble_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) always_gamble_->setChecked(false);
    });
    connect(always_gamble_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) dont_gamble_->setChecked(false);
    });
    // Choosing Mixed opens the dialog only when coming from another kind; once it is chosen, the
    // Edit button reopens it. Leaving Mixed clears was_mixed_, so the next return to it asks
    // again. in_mixed_ ignores clicks that arrive while this handler is still running the dialog.
    connect(grouping_group_, &QButtonGroup::idClicked, this, [this](int id) {
        grouping_changed_ = true;
        if (id != kGroupingMixed) {
            edit_->setEnabled(false);
            was_mixed_ = false;
            return;
        }
        if (in_mixed_) return;
        in_mixed_ = true;
        edit_->setEnabled(true);
        if (!was_mixed_) EditGrouping();
        was_mixed_ = true;
        in_mixed_ = false;
    });
    connect(edit_, &QPushButton::clicked, this, [this] { EditGrouping(); });
}

// The dialog gets a copy of grouping_, so cancelling leaves the page's grouping as it was and
// returns false, which OnKillActive uses to drop the change.
bool CNodeInstance::EditGrouping() {
    std::vector<std::string> names;
    m_pNode->GetStateNames(names, true);
    CNodeGroupingDlg dialog(names, grouping_, m_pNode->kind == kDecisionNode, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    grouping_ = dialog.Grouping();
    grouping_changed_ = true;
    return true;
}

// Runs once, on first activation. A second run would discard the user's edits and add the
// objective names to the list again.
void CNodeInstance::Initialize() {
    initialized_ = true;
    const TreeNode* t = m_pTreeNode;
    const bool continuous = m_pNode->kind == kChanceNode && (m_pNode->flags & kNodeContinuous);
    const bool chance = t->tree_kind == 1;
    show_name_->setChecked(!(t->flags & kInstanceNameHidden));
    show_constant_->setVisible(chance && !continuous);
    show_constant_->setChecked(chance && !continuous && (t->flags & kInstanceConstantProbabilities));
    show_states_->setChecked(!(t->flags & kInstanceStatesHidden));
    show_states_->setVisible(!continuous);
    // The tree node may have no label block; both boxes then start unticked. The underline is read
    // from two places, the block's flag and its font, and either one ticks the box.
    const TextBlock* label = t->text_block;
    border_->setChecked(label && (label->flags & kBlockBorder));
    underline_->setChecked(label && ((label->flags & kLabelUnderline) || label->font.underline));
    border_->setEnabled(show_name_->isChecked());
    underline_->setEnabled(show_name_->isChecked());
    if (t->tree_kind != 0)
        grouping_heading_->setText(QStringLiteral("Outcome grouping"));
    else
        grouping_heading_->setText(m_pDoc->strategy.node == m_pNode ? QStringLiteral("Strategy grouping")
                                                                    : QStringLiteral("Alternative grouping"));
    // Both the groups and the kind are derived from the tree node as it stands now, before any
    // edit on this page.
    grouping_ = instance_grouping(*t, m_pNode->state_count);
    const int kind = instance_grouping_kind(*t, m_pNode->state_count);
    grouping_buttons_[kind]->setChecked(true);
    edit_->setEnabled(kind == kGroupingMixed);
    was_mixed_ = kind == kGroupingMixed;
    // Two states can only share one group or have one each, and those are the symmetric and
    // asymmetric kinds, so there is nothing to mix.
    grouping_buttons_[kGroupingMixed]->setEnabled(m_pNode->state_count != 2);
    if (continuous)
        for (QRadioButton* r : grouping_buttons_) r->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{gamble_heading_, dont_gamble_, always_gamble_}) w->setVisible(chance);
    dont_gamble_->setChecked(t->flags & kTreeDont);
    always_gamble_->setChecked(t->flags & kTreeAlways);
    const bool decision = t->tree_kind == 0;
    objective_heading_->setVisible(decision);
    for (QRadioButton* r : objective_buttons_) r->setVisible(decision);
    // The minimize bit counts only together with the objective bit: both set select button 1, the
    // objective bit alone selects button 2, and without it button 0 is selected whatever the
    // minimize bit says.
    objective_buttons_[(t->flags & kTreeObjective) ? ((t->flags & kTreeMinimize) ? 1 : 2) : 0]->setChecked(true);
    objective_count_ = m_pDoc->CountObjectives();
    // The choice of objective appears only for a decision in a model with at least two objectives.
    // OnKillActive applies the same test before it reads the list.
    const bool list = decision && objective_count_ >= 2;
    objective_label_->setVisible(list);
    objective_list_->setVisible(list);
    if (list) {
        for (int i = 0; i < objective_count_; ++i) objective_list_->addItem(QString::fromStdString(objective_name(*m_pDoc, i)));
        // A stored index beyond the present objectives selects nothing, so the user has to choose
        // one before the page can be left.
        objective_list_->setCurrentIndex(static_cast<int>(t->objective_index) < objective_count_ ? static_cast<int>(t->objective_index) : -1);
    }
}

// Changes the title only when the node has several instances, giving for example "[Instance 2 of
// 3]" after the node's name.
void CNodeInstance::UpdateTitle() {
    if (m_pSheet->m_nInstanceCount > 1)
        m_pSheet->setWindowTitle(QStringLiteral("Node Definition: %1 [Instance %2 of %3]")
                                     .arg(QString::fromStdString(m_pNode->GetName(true)))
                                     .arg(m_pSheet->m_nInstance)
                                     .arg(m_pSheet->m_nInstanceCount));
}

void CNodeInstance::OnSetActive() {
    if (!initialized_) Initialize();
    UpdateTitle();
}

bool CNodeInstance::OnKillActive() {
    // A page that was never activated has unfilled controls, and writing them back would overwrite
    // the tree node's settings with defaults.
    if (!initialized_ || m_pSheet->m_bInitializing) return true;
    TreeNode* t = m_pTreeNode;
    // This check comes before the other writes, so a refused page leaves the tree node's flags,
    // label and branches unchanged.
    if (t->tree_kind == 0 && objective_count_ >= 2) {
        const int selected = objective_list_->currentIndex();
        if (selected >= objective_count_) {
            show_warning("Invalid evaluation objective function.");
            return false;
        }
        if (selected < 0) {
            show_warning("Evaluation objective function must be specified.");
            return false;
        }
        t->objective_index = static_cast<std::uint32_t>(selected);
    }
    UpdateTitle();
    // Sets or clears one bit and keeps the rest of the flags, including those this page does not
    // show.
    auto set = [t](std::uint32_t bit, bool on) { t->flags = on ? t->flags | bit : t->flags & ~bit; };
    set(kInstanceNameHidden, !show_name_->isChecked());
    set(kInstanceConstantProbabilities, show_constant_->isVisible() && show_constant_->isChecked());
    set(kInstanceStatesHidden, !show_states_->isChecked());
    if (TextBlock* label = t->text_block) {
        label->flags = border_->isChecked() ? label->flags | kBlockBorder : label->flags & ~kBlockBorder;
        // The underline goes to the block's flag and to both fonts. Initialize ticks the box if
        // either the flag or the font has it, so clearing just one would bring the tick back.
        const bool under = underline_->isChecked();
        label->flags = under ? label->flags | kLabelUnderline : label->flags & ~kLabelUnderline;
        label->font.underline = under ? 1 : 0;
        label->nominal_font.underline = under ? 1 : 0;
    }
    // Gamble bits are written only for chance instances and objective bits only for decisions; on
    // other kinds those controls are hidden and the existing bits are kept.
    if (t->tree_kind == 1) {
        set(kTreeDont, dont_gamble_->isChecked());
        set(kTreeAlways, always_gamble_->isChecked());
    }
    if (t->tree_kind == 0) {
        // The reverse of the mapping in Initialize: id 1 sets both bits, id 2 the objective bit
        // alone, and id 0 clears both.
        const int objective = objective_group_->checkedId();
        set(kTreeObjective, objective == 1 || objective == 2);
        set(kTreeMinimize, objective == 1);
    }
    MarkConfirmed();
    // Branches are copied only when the grouping was touched, so leaving the page after changing
    // just a check box does not rebuild them.
    if (grouping_changed_) {
        const int kind = grouping_group_->checkedId();
        // A mixed grouping with ungrouped states cannot be applied, so the dialog is offered once
        // more. If it is cancelled, the grouping change is dropped, while the settings written
        // above stay.
        if (kind == kGroupingMixed && !grouping_.AllGrouped() && !EditGrouping()) {
            grouping_changed_ = false;
        } else {
            // The call takes int group numbers while the grouping stores unsigned ones, hence the
            // converted copy.
            std::vector<int> groups(grouping_.group_of.begin(), grouping_.group_of.end());
            try {
                m_pDoc->CopyBranchesToNode(t, kind, 1, grouping_.group_count, groups.data());
            } catch (const JovError&) {
                // Shown when raised; the grouping stays as the copy left it; Cancel restores the model.
            }
            // Cleared even when the copy raised an error, so leaving the page again does not
            // repeat it unless the grouping is changed anew.
            grouping_changed_ = false;
        }
    }
    m_pDoc->Canvas().invalidate_tree_canvas();
    // The tree now holds settings of its own: it is no longer regenerated by itself.
    m_pDoc->UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 1);
    return true;
}

}  // namespace jov
