/*
 * Assembles and runs the sheet for one tree branch, and writes what its pages hold back into the
 * tree. open_branch_definition picks the pages from the command, runs the sheet modally and
 * afterwards decides whether to roll back. The pages share one undo flag that lives in that
 * function, so that a later write does not save the drawing again. The control page writes when it
 * is left and the get/pay page on OK, so the tree can change before the user has accepted the
 * sheet.
 */
#include "nodedef/ui/branch_pages.h"

#include <QButtonGroup>
#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "core/errors.h"
#include "lang/compiled_model.h"
#include "framework/report_ctrl.h"
#include "framework/text.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/generate.h"
#include "nodedef/objective_settings.h"
#include "nodedef/ui/node_sheet.h"
#include "nodedef/ui/replace_dialog.h"
#include "nodedef/ui/tolerance_pages.h"

namespace jov {

namespace {

constexpr char kBranchUndoCaption[] = "Branch Definition";
constexpr int kLabelColumn = 0;
constexpr int kExpressionColumn = 1;

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

// Must run before the first change to the tree, because the drawing saved here is what a cancelled
// sheet returns to. A second save would already contain the first page's edits.
void take_branch_undo(CDrawDoc& model, bool& undo_taken) {
    if (undo_taken) return;
    save_drawing_undo(model, kBranchUndoCaption);
    undo_taken = true;
}

}  // namespace

CBranchGetpay::CBranchGetpay(CDrawDoc& model, TreeNode& node, CNodeInfoPropertySheet& sheet, bool& undo_taken,
                             ExpressionPickers pickers, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Get/Pay"), parent),
      model_(model),
      node_(node),
      sheet_(sheet),
      undo_taken_(undo_taken),
      pickers_(std::move(pickers)) {
    SetHelpTopic("IDD_BRANCH_GETPAY");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Get or pay &expressions:"), this);
    layout->addWidget(label);
    // A model that counts no attributes still gets one row, so row 0 exists for the focus, for
    // inserting and for OnOK.
    attributes_ = std::max(1, static_cast<int>(model_.attribute_count));
    cells_ = new QStandardItemModel(0, 2, this);
    cells_->setHorizontalHeaderLabels(
        {attributes_ < 2 ? QString() : QStringLiteral("Attribute"), QStringLiteral("Get/pay expression")});
    const bool own_names = !model_.attribute_names.empty() && model_.attribute_names != "Attribute1";
    const std::vector<std::string> names =
        own_names ? attribute_rows(model_.attribute_names, attributes_) : std::vector<std::string>();
    const std::vector<std::string> parts =
        node_.get_pay ? parse_get_pay_expression(node_.get_pay, attributes_) : std::vector<std::string>();
    // Row i belongs to attribute i, and OnOK joins the cells in this order. Missing parts, or a
    // null get_pay, leave the remaining cells empty.
    for (int i = 0; i < attributes_; ++i) {
        std::string caption;
        if (own_names)
            caption = names[static_cast<std::size_t>(i)] + ":";
        else if (attributes_ < 2)
            caption = "Objective Function:";
        else
            caption = "Attribute " + std::to_string(i + 1) + ":";
        auto* head = new QStandardItem(fw::to_qstring(caption));
        head->setEditable(false);
        head->setBackground(palette().window());
        auto* cell = new QStandardItem(
            i < static_cast<int>(parts.size()) ? fw::to_qstring(parts[static_cast<std::size_t>(i)]) : QString());
        cells_->appendRow({head, cell});
    }
    grid_ = new fw::ReportCtrl(this);
    // A click on a column header orders the rows; storing reads the attributes' own rows.
    grid_->EnableRowSorting();
    grid_->setModel(cells_);
    grid_->SetRowHeaderColumns(1);
    connect(grid_, &fw::ReportCtrl::FindRequested, this,
            [this](int command) { find_replace_in_grid(*grid_, command, window()); });
    grid_->setColumnWidth(kLabelColumn, fw::DialogUnitsX(*this, 50));
    grid_->setColumnWidth(kExpressionColumn, fw::DialogUnitsX(*this, 150));
    label->setBuddy(grid_);
    layout->addWidget(grid_, 1);

    auto* row = new QHBoxLayout;
    get_ = new QRadioButton(QStringLiteral("&Get"), this);
    pay_ = new QRadioButton(QStringLiteral("&Pay"), this);
    auto* sense = new QButtonGroup(this);
    sense->addButton(get_, 0);
    sense->addButton(pay_, 1);
    (node_.get_pay && (node_.flags & kTreePay) ? pay_ : get_)->setChecked(true);
    auto* v = new QPushButton(QIcon::fromTheme(QStringLiteral("insert-object")), QStringLiteral("&v"), this);
    auto* f = new QPushButton(QIcon::fromTheme(QStringLiteral("accessories-calculator")), QStringLiteral("&f"), this);
    fill_ = new QPushButton(QStringLiteral("[...]"), this);
    fill_->setToolTip(QStringLiteral("Fill"));
    // Filling needs rows to fill: two attributes or more.
    fill_->setEnabled(attributes_ >= 2);
    auto* attributes = new QPushButton(QStringLiteral("Go to &Attributes"), this);
    // Qt makes push buttons in a dialog auto-default; without this, Enter could press one of these
    // instead of the dialog's own default button.
    for (QPushButton* b : {v, f, fill_, attributes}) b->setAutoDefault(false);
    for (QWidget* w : {static_cast<QWidget*>(get_), static_cast<QWidget*>(pay_), static_cast<QWidget*>(v),
                       static_cast<QWidget*>(f), static_cast<QWidget*>(fill_)})
        row->addWidget(w);
    row->addStretch(1);
    row->addWidget(attributes);
    layout->addLayout(row);
    connect(v, &QPushButton::clicked, this, [this] { OnInsert(false); });
    connect(f, &QPushButton::clicked, this, [this] { OnInsert(true); });
    connect(attributes, &QPushButton::clicked, this, &CBranchGetpay::OnGoToAttributes);
    connect(fill_, &QPushButton::clicked, this, &CBranchGetpay::OnFill);
    grid_->FocusCell(0, kExpressionColumn);
    grid_->setFocus();
}

// Appends in the expression column of the focused row, even when the focus is on the caption, and
// in row 0 when no cell has the focus. An empty pick leaves the cell as it was.
void CBranchGetpay::OnInsert(bool function) {
    if (!pickers_.pick) return;
    QPoint cell = grid_->FocusedCell();
    if (cell.y() < 0) cell = QPoint(kExpressionColumn, 0);
    const std::string text = pickers_.pick(nullptr, function);
    if (text.empty()) return;
    grid_->SetCellText(cell.y(), kExpressionColumn, grid_->CellText(cell.y(), kExpressionColumn) + fw::to_qstring(text));
    grid_->setFocus();
}

void CBranchGetpay::OnFill() {
    grid_->EndEdit(true);
    int first = 0;
    int last = attributes_ - 1;
    if (grid_->HasBlockSelection()) {
        first = grid_->Block().top;
        last = grid_->Block().bottom;
    } else {
        // With five attributes and the focus on row 2, rows 2 to 4 are filled; without a focus,
        // filling starts at row 0.
        first = std::max(0, grid_->FocusedCell().y());
    }
    if (first > last) return;
    const std::string source = fw::to_bytes(grid_->CellText(first, kExpressionColumn));
    std::string texts;
    CompiledModel compiled;
    if (!model_.FillNodeData(source, first, last, texts, false, compiled) || texts.empty()) return;
    std::vector<std::string> elements;
    // Splits at tabs: "a", tab, tab, "b" gives three elements with an empty one in the middle,
    // while a tab at the very end adds none.
    for (std::size_t at = 0; at < texts.size();) {
        const std::size_t tab = texts.find('\t', at);
        elements.push_back(texts.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    // Surplus elements are dropped and surplus rows keep their text: for rows 2 to 4, five
    // elements write three cells, two elements write only rows 2 and 3.
    const int count = std::min(static_cast<int>(elements.size()), last - first + 1);
    // The first row holds the source expression and is replaced without asking, hence the start at
    // 1. One question covers the other rows, and refusing it leaves the cells as they were.
    for (int k = 1; k < count; ++k)
        if (!blank(grid_->CellText(first + k, kExpressionColumn))) {
            if (!ask_yes_no("Existing data in cells will be overwritten. Continue?")) return;
            break;
        }
    for (int k = 0; k < count; ++k)
        grid_->SetCellText(first + k, kExpressionColumn, fw::to_qstring(elements[static_cast<std::size_t>(k)]));
    grid_->setFocus();
}

// The answer is stored in the sheet before it closes, because open_branch_definition returns it to
// its caller once exec ends. Cancelling the question leaves the sheet open and the request
// untouched.
void CBranchGetpay::OnGoToAttributes() {
    switch (ask_yes_no_cancel("Apply changes?")) {
    case IDYES:
        sheet_.m_nBranchRequest = 1;
        sheet_.accept();
        break;
    case IDNO:
        sheet_.m_nBranchRequest = 2;
        sheet_.reject();
        break;
    default: break;
    }
}

// Joins the cells with commas in attribute order. A blank cell is written as 0 to keep the later
// ones in place: 10, blank and x become "10,0,x".
void CBranchGetpay::OnOK() {
    std::string text;
    bool any = false;
    for (int i = 0; i < attributes_; ++i) {
        const QString cell = cells_->item(i, kExpressionColumn)->text();
        if (i) text += ',';
        if (blank(cell)) {
            text += '0';
        } else {
            text += fw::to_bytes(cell);
            any = true;
        }
    }
    // When all cells are blank, the zeros are dropped and an empty text is passed on.
    if (!any) text.clear();
    if (model_.SetBranchGetPay(&node_, text, false, pay_->isChecked(), !undo_taken_, kBranchUndoCaption) == 1)
        undo_taken_ = true;
}

CBranchSet::CBranchSet(CDrawDoc& model, TreeNode& node, bool& undo_taken, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Control"), parent), model_(model), node_(node), undo_taken_(undo_taken) {
    SetHelpTopic("IDD_BRANCH_SET");
    auto* layout = new QVBoxLayout(this);
    auto* mode_row = new QHBoxLayout;
    modes_ = new QButtonGroup(this);
    const char* texts[] = {"&None", "&Control", "&Block"};
    // The button ids are the Mode values, which is what idClicked reports and ModeButton looks up,
    // so the captions must stay in the order of the enum.
    for (int m = kNone; m <= kBlock; ++m) {
        auto* b = new QRadioButton(QLatin1String(texts[m]), this);
        modes_->addButton(b, m);
        mode_row->addWidget(b);
    }
    mode_row->addStretch(1);
    layout->addLayout(mode_row);
    states_ = new QComboBox(this);
    sticky_ = new QCheckBox(QStringLiteral("&Sticky"), this);
    blocked_model_ = new QStandardItemModel(this);
    blocked_ = new QListView(this);
    blocked_->setModel(blocked_model_);
    layout->addWidget(states_);
    layout->addWidget(sticky_);
    // The list takes the room when shown; otherwise the controls stay at the top.
    layout->addWidget(blocked_, 1000);
    layout->addStretch(1);

    const TreeNode* parent_node = node_.parent;
    const ModelNode* event = parent_node ? parent_node->model_node : nullptr;
    int mode = kNone;
    // Under a controlled node only Control remains usable: None is disabled here, Block further
    // down, and Sticky is fixed on.
    if (event && event->kind == kControlledNode) {
        ModeButton(kNone)->setEnabled(false);
        sticky_->setChecked(true);
        sticky_->setEnabled(false);
        mode = kControl;
    } else {
        sticky_->setChecked((node_.flags & kTreeAutoMark) != 0);
        // The mode belongs to the whole event, so the siblings are searched too, not just this
        // branch. The first child with either mark decides.
        for (const TreeNode* c = parent_node ? parent_node->first_child : nullptr; c; c = c->next_sibling) {
            if (c->flags & kTreeBranchControl) {
                mode = kControl;
                break;
            }
            if (c->flags & kTreeBranchBlock) {
                mode = kBlock;
                break;
            }
        }
    }
    if (event) event->GetStateNames(names_, true);
    const int states = static_cast<int>(names_.size());
    // A branch that stands for one state, or for only some of them, suggests its first state; a
    // stored -3 decodes as ~(-3) = 2. A branch that covers all states suggests the middle one:
    // with five, (5 - 1) / 2 = 2.
    if (node_.branch_count == 1 || node_.branch_count != states)
        default_state_ = node_.branch_count > 0 ? (node_.branches[0] < 0 ? ~node_.branches[0] : node_.branches[0]) : 0;
    else
        default_state_ = (states - 1) / 2;
    ModeButton(kBlock)->setEnabled(event && event->kind == kDecisionNode);
    ShowMode(mode);
    ModeButton(mode)->setChecked(true);
    changed_ = false;

    // Connected after the controls are filled, so that setting up does not count as an edit.
    // Changed has to come before ShowMode, which restores the flag it found on entry and sets
    // mode_ to m, after which the test would be false.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int m) {
        if (m != mode_) Changed();
        ShowMode(m);
    });
    connect(states_, &QComboBox::currentIndexChanged, this, &CBranchSet::Changed);
    connect(sticky_, &QCheckBox::toggled, this, &CBranchSet::Changed);
    connect(blocked_model_, &QStandardItemModel::itemChanged, this, &CBranchSet::Changed);
}

QRadioButton* CBranchSet::ModeButton(int mode) const { return static_cast<QRadioButton*>(modes_->button(mode)); }

// Rebuilds the controls of the chosen mode from the marks in the tree and hides the others.
// Control mode needs a branch with a parent; open_branch_definition adds this page only when the
// parent has an event.
void CBranchSet::ShowMode(int mode) {
    const TreeNode* parent_node = node_.parent;
    const ModelNode* event = parent_node ? parent_node->model_node : nullptr;
    // Filling the combo box and the list emits the signals tied to Changed; the value kept here is
    // put back at the end so that only the user's edits count.
    const bool was_changed = changed_;
    if (mode == kControl) {
        states_->clear();
        for (const std::string& name : names_) states_->addItem(fw::to_qstring(name));
        // Negative entries are skipped: in a control-marked child, the first entry of zero or more
        // is the selected state. Without one the default state is offered.
        int selected = -1;
        for (const TreeNode* c = parent_node->first_child; c && selected < 0; c = c->next_sibling)
            if (c->flags & kTreeBranchControl)
                for (int i = 0; i < c->branch_count; ++i)
                    if (c->branches[i] >= 0) {
                        selected = c->branches[i];
                        break;
                    }
        states_->setCurrentIndex(selected >= 0 ? selected : default_state_);
        states_->show();
        sticky_->show();
        blocked_->hide();
        states_->setFocus();
    } else if (mode == kBlock) {
        blocked_model_->clear();
        if (event && event->kind == kDecisionNode) {
            // A blocked state s is stored as ~s, so that state 0 can be marked too: it becomes -1,
            // and -2 ticks row 1. Entries beyond the known names are ignored.
            std::vector<bool> checked(names_.size(), false);
            for (const TreeNode* c = parent_node->first_child; c; c = c->next_sibling)
                if (c->flags & kTreeBranchBlock)
                    for (int i = 0; i < c->branch_count; ++i)
                        if (c->branches[i] < 0 && ~c->branches[i] < static_cast<int>(checked.size()))
                            checked[static_cast<std::size_t>(~c->branches[i])] = true;
            for (std::size_t i = 0; i < names_.size(); ++i) {
                auto* item = new QStandardItem(fw::to_qstring(names_[i]));
                item->setCheckable(true);
                item->setEditable(false);
                item->setCheckState(checked[i] ? Qt::Checked : Qt::Unchecked);
                blocked_model_->appendRow(item);
            }
            if (default_state_ >= 0 && default_state_ < blocked_model_->rowCount())
                blocked_->setCurrentIndex(blocked_model_->index(default_state_, 0));
        }
        states_->hide();
        sticky_->hide();
        blocked_->show();
        blocked_->setFocus();
    } else {
        states_->hide();
        sticky_->hide();
        blocked_->hide();
    }
    changed_ = was_changed;
    mode_ = mode;
}

// The checks come before the undo save and before ClearChildMarks, so a refusal leaves the tree as
// it was. An unedited page returns early and takes no undo level.
bool CBranchSet::OnKillActive() {
    if (!changed_) return true;
    TreeNode* parent_node = node_.parent;
    if (!parent_node) return true;
    const ModelNode* event = parent_node->model_node;
    std::vector<int> blocked;
    if (mode_ == kControl && states_->currentIndex() < 0) {
        show_warning(kSelectOutcome);
        return false;
    }
    if (mode_ == kBlock && event && event->kind == kDecisionNode) {
        // Counts the unticked alternatives: three with two ticked leave one active, which is
        // refused.
        int active = 0;
        for (int i = 0; i < blocked_model_->rowCount(); ++i) {
            if (blocked_model_->item(i)->checkState() == Qt::Checked)
                blocked.push_back(i);
            else
                ++active;
        }
        if (active < 2) {
            show_warning(kTwoActiveBranches);
            return false;
        }
    }
    take_branch_undo(model_, undo_taken_);
    // Old marks go first, since the new mode replaces the old one on the children. For None
    // nothing is added afterwards, so the clearing is the whole change.
    parent_node->ClearChildMarks();
    if (mode_ == kControl) {
        parent_node->first_child->MarkBranch(states_->currentIndex(), sticky_->isChecked());
    } else if (mode_ == kBlock) {
        // A matching entry is turned into its complement, state 2 into -3, and its child is
        // flagged. The entry is negative from then on and cannot match another blocked state.
        for (TreeNode* c = parent_node->first_child; c; c = c->next_sibling)
            for (int i = 0; i < c->branch_count; ++i)
                for (int state : blocked)
                    if (c->branches[i] == state) {
                        c->branches[i] = static_cast<std::int16_t>(~state);
                        c->flags |= kTreeBranchBlock;
                    }
    }
    model_.Canvas().invalidate_tree_canvas();
    model_.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 1);
    return true;
}

std::string branch_sheet_caption(const CDrawDoc& model, const TreeNode& child, const std::string& suffix) {
    const TreeNode* parent = child.parent;
    const ModelNode* event = parent ? parent->model_node : nullptr;
    if (!event) {
        std::string caption = "Branch Definition" + suffix;
        if (&child == model.GetTreeRoot()) caption += ": (tree head)";
        return caption;
    }
    std::string caption = "Branch Definition" + suffix + ": " + event->GetName(true);
    int count = 0, position = 0;
    // Numbers the instances from the end of the list: with three nodes, the one at the front is 3
    // of 3 and the one at the back 1 of 3.
    for (const TreeNode* t = event->first_tree_node; t; t = t->model_next) {
        if (t == parent) position = count;
        ++count;
    }
    if (count > 1) caption += " [Instance " + std::to_string(count - position) + " of " + std::to_string(count) + "]";
    return caption;
}

int open_branch_definition(CDrawDoc& model, TreeNode& child, int command, const ExpressionPickers& pickers,
                           QWidget* parent) {
    if ((child.flags & kTreeHead) && &child != model.GetTreeRoot()) return 0;
    const std::string suffix = command == kCommandEditGetPay     ? " - Get/Pay"
                               : command == kCommandEditBranchUtility ? " - Utility"
                                                                      : std::string();
    CNodeInfoPropertySheet sheet(fw::to_qstring(branch_sheet_caption(model, child, suffix)), parent);
    bool undo_taken = false;
    // With two or more branches selected only the get/pay page can be added; a request for utility
    // alone then ends without a sheet, because no page is left.
    const bool several = model.CountSelectedBranches(false) >= 2;
    const ModelNode* event = child.parent ? child.parent->model_node : nullptr;
    int control_page = -1;
    if (command != kCommandEditBranchUtility)
        sheet.AddPage(new CBranchGetpay(model, child, sheet, undo_taken, pickers));
    // The control page lists states, so it needs an event on the parent and is left out for a
    // continuous chance node.
    if (!several && command != kCommandEditGetPay && command != kCommandEditBranchUtility && event &&
        !(event->kind == kChanceNode && (event->flags & kNodeContinuous))) {
        control_page = sheet.PageCount();
        sheet.AddPage(new CBranchSet(model, child, undo_taken));
    }
    if (!several && command != kCommandEditGetPay &&
        ((model.advanced_flags & kAdvancedUtilityByBranch) != 0 || command == kCommandEditBranchUtility))
        sheet.AddPage(new CBranchUtility(model, child, undo_taken));
    if (sheet.PageCount() == 0) return 0;
    if (command == kBranchRequestControl && control_page >= 0) sheet.SetActivePage(control_page);
    const bool accepted = sheet.exec() == QDialog::Accepted;
    sheet.m_bBranchUndoTaken = undo_taken ? 1 : 0;
    // A page may have written when it was left, so a rejected sheet can have changed the tree
    // already; undoing goes back to the drawing saved before the first write.
    if (!accepted && undo_taken && sheet.m_nBranchRequest != 1) undo_drawing(model, 1);
    model.Canvas().invalidate_tree_canvas();
    return sheet.m_nBranchRequest;
}

}  // namespace jov
