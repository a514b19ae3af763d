/*
 * Edits the objective settings of one model: attribute names, objective functions with a maximize
 * or minimize sense each, units, and a constraint function. The constructor copies the model's
 * settings into the controls before connecting any signal; after that, edits live in the list
 * models, sense_mask_, origins_ and a few flags. OnKillActive refuses combinations that do not fit
 * together, and OnOK is where the model is written. origins_ runs parallel to the attribute rows,
 * so code that inserts or removes a row must change both at the same index.
 */
#include "nodedef/ui/objective_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdio>

#include "core/errors.h"
#include "core/prompt.h"
#include "framework/text.h"
#include "model/draw_doc.h"
#include "nodedef/objective_settings.h"
#include "nodedef/ui/small_dialogs.h"

namespace jov {

namespace {

// Filled by snprintf in AddAttributeAt with kMaxAttributes and then the owner's name, into a
// 256-byte buffer; the placeholders must keep that order and the text that size.
constexpr char kTooManyAttributes[] =
    "Maximum number of attributes is %d for a %s. Please delete an attribute before adding another one.";
// OnOK stores an attribute list consisting of just this name as empty text, provided the objective
// and constraint texts are empty too.
constexpr char kDefaultAttributeNames[] = "Attribute1";

// The attribute list: a rename to an empty text keeps the old name; a real rename is reported.
class AttributeListModel : public QStringListModel {
public:
    using QStringListModel::QStringListModel;
    // Stays unset until the end of the page's constructor, hence the test before each call. The
    // old and new names are equal when an edit left the text as it was or emptied it.
    std::function<void(int row, const std::string& old_name, const std::string& new_name)> renamed;

    // Only Qt::EditRole, the role the in-place editor commits with, goes through the rename rules.
    // Another role goes straight to the base class, which AddAttributeAt uses to set a suggested
    // name without reporting a rename.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole) return QStringListModel::setData(index, value, role);
        const QString text = value.toString();
        // Read before the base class stores the new text; afterwards the index would already
        // return the new name.
        const std::string old_name = fw::to_bytes(index.data().toString());
        if (text.isEmpty()) {
            // An emptied edit is still reported, with the old name twice, so that a rename pending
            // on a newly added attribute is completed with its suggested name.
            if (renamed) renamed(index.row(), old_name, old_name);
            return false;
        }
        if (!QStringListModel::setData(index, text, role)) return false;
        if (renamed) renamed(index.row(), old_name, fw::to_bytes(text));
        return true;
    }
};

QPushButton* insert_button(const QString& text, const char* theme, QWidget* parent) {
    auto* button = new QPushButton(QIcon::fromTheme(QLatin1String(theme)), text, parent);
    // Inside a dialog, Qt makes push buttons auto-default, and Enter typed in a field could then
    // press one of them.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// Builds the controls, loads the model into them and connects the signals last. The order matters:
// connected earlier, setting count_ would run SetObjectiveCount and loading would look like an
// edit.
CObjective::CObjective(CDrawDoc& model, ExpressionPickers pickers, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Objective"), parent), model_(model), pickers_(std::move(pickers)) {
    SetHelpTopic("IDD_OBJECTIVE");
    auto* layout = new QGridLayout(this);

    // Attributes.
    auto* attribute_box = new QGroupBox(QStringLiteral("Attributes"), this);
    auto* attribute_layout = new QHBoxLayout(attribute_box);
    // Kept under its own type as well as in attributes_, because the renamed callback set below
    // belongs to the derived class.
    auto* list_model = new AttributeListModel(this);
    attributes_ = list_model;
    attribute_view_ = new QListView(attribute_box);
    attribute_view_->setModel(attributes_);
    attribute_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    attribute_view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                     QAbstractItemView::AnyKeyPressed);
    attribute_layout->addWidget(attribute_view_, 1);
    auto* attribute_buttons = new QVBoxLayout;
    auto* add = new QPushButton(QStringLiteral("&Add"), attribute_box);
    auto* insert = new QPushButton(QStringLiteral("&Insert"), attribute_box);
    auto* remove = new QPushButton(QStringLiteral("&Delete"), attribute_box);
    auto* rename = new QPushButton(QStringLiteral("&Rename (F2)"), attribute_box);
    for (QPushButton* b : {add, insert, remove, rename}) {
        b->setAutoDefault(false);
        attribute_buttons->addWidget(b);
    }
    attribute_buttons->addStretch(1);
    attribute_layout->addLayout(attribute_buttons);
    gather_ = new QCheckBox(QStringLiteral("&Gather attribute expected values in the Policy Tree"), this);
    layout->addWidget(attribute_box, 0, 0);
    layout->addWidget(gather_, 1, 0);

    // Objective functions.
    auto* objective_box = new QGroupBox(QStringLiteral("Objective function(s)"), this);
    auto* objective_layout = new QGridLayout(objective_box);
    count_ = new QSpinBox(objective_box);
    count_->setRange(1, kMaxObjectives);
    objective_layout->addWidget(new QLabel(QStringLiteral("Objective function(s)"), objective_box), 0, 0);
    objective_layout->addWidget(count_, 0, 1);
    edit_name_ = new QPushButton(QStringLiteral("&Edit Name"), objective_box);
    edit_name_->setAutoDefault(false);
    objective_layout->addWidget(edit_name_, 0, 2);
    objectives_ = new QStandardItemModel(0, 2, this);
    objectives_->setHorizontalHeaderLabels({QStringLiteral("Function"), QStringLiteral("Name")});
    objective_view_ = new QTreeView(objective_box);
    objective_view_->setModel(objectives_);
    objective_view_->setRootIsDecorated(false);
    objective_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    objective_view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                     QAbstractItemView::AnyKeyPressed);
    objective_layout->addWidget(objective_view_, 1, 0, 1, 3);
    auto* objective_inserts = new QHBoxLayout;
    auto* obj_t = insert_button(QStringLiteral("&t"), "insert-text", objective_box);
    auto* obj_v = insert_button(QStringLiteral("&v"), "insert-object", objective_box);
    auto* obj_f = insert_button(QStringLiteral("&f"), "accessories-calculator", objective_box);
    maximize_ = new QRadioButton(QStringLiteral("Ma&ximize"), objective_box);
    minimize_ = new QRadioButton(QStringLiteral("Mi&nimize"), objective_box);
    auto* sense_group = new QButtonGroup(this);
    sense_group->addButton(maximize_, 0);
    sense_group->addButton(minimize_, 1);
    for (QWidget* w : {static_cast<QWidget*>(obj_t), static_cast<QWidget*>(obj_v), static_cast<QWidget*>(obj_f),
                       static_cast<QWidget*>(maximize_), static_cast<QWidget*>(minimize_)})
        objective_inserts->addWidget(w);
    objective_inserts->addStretch(1);
    objective_layout->addLayout(objective_inserts, 2, 0, 1, 3);
    layout->addWidget(objective_box, 0, 1, 2, 1);

    // Units and constraint.
    units_ = new QLineEdit(this);
    auto* units_row = new QHBoxLayout;
    auto* units_label = new QLabel(QStringLiteral("Units for output &labels:"), this);
    units_label->setBuddy(units_);
    units_row->addWidget(units_label);
    units_row->addWidget(units_);
    layout->addLayout(units_row, 2, 0, 1, 2);
    auto* constraint_box = new QGroupBox(QStringLiteral("Constraint function"), this);
    auto* constraint_layout = new QHBoxLayout(constraint_box);
    roll_forward_ = new QRadioButton(QStringLiteral("Roll forward"), constraint_box);
    roll_back_ = new QRadioButton(QStringLiteral("Roll back"), constraint_box);
    auto* direction_group = new QButtonGroup(this);
    direction_group->addButton(roll_forward_, 0);
    direction_group->addButton(roll_back_, 1);
    constraint_ = new QLineEdit(constraint_box);
    auto* con_t = insert_button(QStringLiteral("&t"), "insert-text", constraint_box);
    auto* con_v = insert_button(QStringLiteral("&v"), "insert-object", constraint_box);
    auto* con_f = insert_button(QStringLiteral("&f"), "accessories-calculator", constraint_box);
    for (QWidget* w : {static_cast<QWidget*>(roll_forward_), static_cast<QWidget*>(roll_back_),
                       static_cast<QWidget*>(constraint_), static_cast<QWidget*>(con_t), static_cast<QWidget*>(con_v),
                       static_cast<QWidget*>(con_f)})
        constraint_layout->addWidget(w);
    layout->addWidget(constraint_box, 3, 0, 1, 2);

    // The model's settings into the controls.
    sense_mask_ = model_.model_options;
    (model_.doc_flags & kDocRollbackConstraint ? roll_back_ : roll_forward_)->setChecked(true);
    for (const ObjectiveRow& row : parse_objective_text(model_.objective_text))
        objectives_->appendRow({new QStandardItem(fw::to_qstring(row.function)), new QStandardItem(fw::to_qstring(row.name))});
    count_->setValue(objectives_->rowCount());
    // Makes the first function current, so the sense buttons set next show bit 0 of sense_mask_.
    objective_view_->setCurrentIndex(objectives_->index(0, 0));
    (sense_mask_ & 1u ? minimize_ : maximize_)->setChecked(true);
    // Names can be edited only with two or more functions; SetObjectiveCount applies the same rule
    // when the number changes.
    edit_name_->setEnabled(objectives_->rowCount() >= 2);
    constraint_->setText(fw::to_qstring(model_.constraint_text));
    units_->setText(fw::to_qstring(model_.units_text));
    QStringList names;
    for (const std::string& name : attribute_rows(model_.attribute_names, model_.attribute_count))
        names << fw::to_qstring(name);
    attributes_->setStringList(names);
    // Each row starts with its own index in the model. Inserted rows get -1 and deleted rows drop
    // out: from A, B, C, inserting before B gives 0, -1, 1, 2, and then deleting A leaves -1, 1,
    // 2.
    for (int i = 0; i < names.size(); ++i) origins_.push_back(i);
    attribute_view_->setCurrentIndex(attributes_->index(0, 0));
    // Rolling the constraint back implies gathering, so the box is checked in that case even when
    // fat_policy is 0.
    gather_->setChecked(model_.run_options.fat_policy != 0 || (model_.doc_flags & kDocRollbackConstraint));
    UpdateGather();
    // From here on Changed records edits, and OnKillActive checks the page once one is recorded.
    initialising_ = false;

    list_model->renamed = [this](int row, const std::string& old_name, const std::string& new_name) {
        OnAttributeRenamed(row, old_name, new_name);
    };
    connect(add, &QPushButton::clicked, this, &CObjective::OnAddAttribute);
    connect(insert, &QPushButton::clicked, this, &CObjective::OnInsertAttribute);
    connect(remove, &QPushButton::clicked, this, &CObjective::OnDeleteAttribute);
    connect(rename, &QPushButton::clicked, this, [this] {
        const int row = SelectedAttribute();
        if (row < 0) return;
        Changed();
        attribute_view_->edit(attributes_->index(row, 0));
    });
    connect(gather_, &QCheckBox::toggled, this, &CObjective::Changed);
    connect(count_, &QSpinBox::valueChanged, this, &CObjective::SetObjectiveCount);
    connect(edit_name_, &QPushButton::clicked, this, &CObjective::OnEditName);
    connect(objective_view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CObjective::OnObjectiveSelected);
    connect(objectives_, &QStandardItemModel::itemChanged, this, &CObjective::Changed);
    // The clicked signal comes from the user and not from setChecked, so showing another row's
    // sense in OnObjectiveSelected does not write back into sense_mask_.
    connect(maximize_, &QRadioButton::clicked, this, [this] { OnSense(false); });
    connect(minimize_, &QRadioButton::clicked, this, [this] { OnSense(true); });
    connect(roll_forward_, &QRadioButton::clicked, this, &CObjective::OnConstraintDirection);
    connect(roll_back_, &QRadioButton::clicked, this, &CObjective::OnConstraintDirection);
    connect(units_, &QLineEdit::textEdited, this, &CObjective::Changed);
    connect(constraint_, &QLineEdit::textEdited, this, &CObjective::Changed);
    // The number selects the source of the text: 0 the attribute list, 1 the picker for a
    // variable, 2 the picker for a function.
    connect(obj_t, &QPushButton::clicked, this, [this] { OnInsertIntoObjective(0); });
    connect(obj_v, &QPushButton::clicked, this, [this] { OnInsertIntoObjective(1); });
    connect(obj_f, &QPushButton::clicked, this, [this] { OnInsertIntoObjective(2); });
    connect(con_t, &QPushButton::clicked, this, [this] { OnInsertIntoConstraint(0); });
    connect(con_v, &QPushButton::clicked, this, [this] { OnInsertIntoConstraint(1); });
    connect(con_f, &QPushButton::clicked, this, [this] { OnInsertIntoConstraint(2); });
}

void CObjective::Changed() {
    if (!initialising_) changed_ = true;
}

// Gives -1 when no row is current; callers must test for it before using the result as an index.
int CObjective::SelectedAttribute() const {
    const QModelIndex at = attribute_view_->currentIndex();
    return at.isValid() ? at.row() : -1;
}

int CObjective::SelectedObjective() const {
    const QModelIndex at = objective_view_->currentIndex();
    return at.isValid() ? at.row() : -1;
}

// Returns the names in row order, so position i here matches origins_[i].
std::vector<std::string> CObjective::AttributeNames() const {
    std::vector<std::string> names;
    for (const QString& name : attributes_->stringList()) names.push_back(fw::to_bytes(name));
    return names;
}

// Adds or removes rows at the end only, so the remaining rows keep their index and with it their
// bit in sense_mask_. The text of a removed row is lost; raising the count again brings blank
// rows. A new row needs both items, since other methods read columns 0 and 1 without a null test.
void CObjective::SetObjectiveCount(int count) {
    if (count < 1 || count > kMaxObjectives) return;
    const int selected = SelectedObjective();
    while (objectives_->rowCount() > count) objectives_->removeRow(objectives_->rowCount() - 1);
    while (objectives_->rowCount() < count) objectives_->appendRow({new QStandardItem, new QStandardItem});
    // Moves the selection to the last row if the current one is gone: with row 2 current, going
    // from three functions to two selects row 1.
    if (selected < 0 || selected >= count) objective_view_->setCurrentIndex(objectives_->index(count - 1, 0));
    edit_name_->setEnabled(count >= 2);
    Changed();
}

// Shows the sense of the current function, where a set bit means minimize. With a mask of 5
// (binary 101), rows 0 and 2 show Minimize and row 1 shows Maximize. The test against 32 keeps the
// shift within the width of the mask.
void CObjective::OnObjectiveSelected() {
    const int row = SelectedObjective();
    if (row < 0) return;
    (row < 32 && ((sense_mask_ >> row) & 1u) ? minimize_ : maximize_)->setChecked(true);
    Changed();
}

// Changes just the current row's bit. With a mask of 5, minimizing row 1 gives 7, and maximizing
// row 2 gives 1.
void CObjective::OnSense(bool minimise) {
    const int row = SelectedObjective();
    if (row < 0 || row >= 32) return;
    if (minimise)
        sense_mask_ |= 1u << row;
    else
        sense_mask_ &= ~(1u << row);
    Changed();
}

// The user has a choice only with two or more attributes and a constraint rolled forward;
// otherwise the box is disabled in the state it has. Call this after the number of attributes or
// the direction changes.
void CObjective::UpdateGather() {
    gather_->setEnabled(attributes_->rowCount() >= 2 && roll_forward_->isChecked());
}

// Rolling back forces gathering on. Rolling forward clears it when there are fewer than two
// attributes, and otherwise leaves the check as it stands for the user to change.
void CObjective::OnConstraintDirection() {
    if (roll_back_->isChecked())
        gather_->setChecked(true);
    else if (attributes_->rowCount() < 2)
        gather_->setChecked(false);
    UpdateGather();
    Changed();
}

// Asks until the name differs from those of the other rows or the user gives up. Cancelling or
// confirming an empty text keeps the old name.
void CObjective::OnEditName() {
    const int row = SelectedObjective();
    if (row < 0) return;
    std::string text = fw::to_bytes(objectives_->item(row, 1)->text());
    for (;;) {
        CGetStringDlg dialog(this);
        dialog.m_strCaption = "Enter Name:";
        dialog.m_strText = text;
        if (dialog.exec() != QDialog::Accepted || dialog.m_strText.empty()) return;
        // Keeps the typed text, so that a refused name is offered again for correction.
        text = dialog.m_strText;
        bool taken = false;
        for (int i = 0; i < objectives_->rowCount(); ++i)
            if (i != row && fw::to_bytes(objectives_->item(i, 1)->text()) == text) taken = true;
        if (!taken) break;
        show_warning(kNamesUnique);
    }
    objectives_->item(row, 1)->setText(fw::to_qstring(text));
    Changed();
}

// Offers the attributes in the form attribute_identifier gives them, as used in expressions, not
// as listed on the page. Callers treat an empty result as nothing chosen.
std::string CObjective::ChooseAttribute() {
    if (!pickers_.choose) return {};
    std::vector<std::string> lines;
    for (const std::string& name : AttributeNames()) lines.push_back(attribute_identifier(name));
    return pickers_.choose("Select Attribute", lines);
}

// The chosen text replaces the whole function of the current row. The picker gets a null field
// because a table cell has no line edit to write into, so its returned text is used instead.
void CObjective::OnInsertIntoObjective(int which) {
    const int row = SelectedObjective();
    if (row < 0) return;
    objective_view_->setFocus();
    std::string text;
    if (which == 0)
        text = ChooseAttribute();
    else if (pickers_.pick)
        text = pickers_.pick(nullptr, which == 2);
    if (text.empty()) return;
    objectives_->item(row, 0)->setText(fw::to_qstring(text));
    Changed();
}

void CObjective::OnInsertIntoConstraint(int which) {
    if (which == 0) {
        const std::string text = ChooseAttribute();
        // QLineEdit::insert puts the text at the cursor and replaces a selection, so the rest of
        // the constraint stays.
        if (!text.empty()) constraint_->insert(fw::to_qstring(text));
        constraint_->setFocus();
    } else if (pickers_.pick) {
        // Here the picker is handed the field itself and its returned text is not used.
        pickers_.pick(constraint_, which == 2);
    }
    Changed();
}

// Adds a row at the position, which must lie between 0 and the row count, gives it a suggested
// name and opens it for editing. With insert set, the new row goes before an existing one and the
// name may follow from the attributes after it.
void CObjective::AddAttributeAt(int position, bool insert) {
    if (attributes_->rowCount() >= kMaxAttributes) {
        char message[256];
        std::snprintf(message, sizeof message, kTooManyAttributes, kMaxAttributes, "model");
        show_warning(message);
        return;
    }
    const std::string name =
        new_attribute_name(AttributeNames(), position, insert, insert_answer_, [this](int& answer) {
            PromptRequest request;
            request.button_count = 4;
            request.caption = "Insert Before";
            request.question = "Name and number newly inserted attribute based on subsequent attributes?";
            request.yes_text = "Yes";
            request.first_option = "Yes &All";
            request.second_option = "&No";
            request.cancel_text = "No A&ll";
            switch (ask_prompt(request)) {
            case kPromptYes: return true;
            case kPromptFirstOption: answer = 1; return true;
            case kPromptSecondOption: return false;
            default: answer = 0; return false;
            }
        });
    attributes_->insertRow(position);
    // DisplayRole bypasses the rename handling in AttributeListModel::setData; the suggested name
    // is not yet the user's choice.
    attributes_->setData(attributes_->index(position, 0), fw::to_qstring(name), Qt::DisplayRole);
    // Marks a row with no counterpart in the model, at the same index as the new row.
    origins_.insert(origins_.begin() + position, -1);
    // Makes the first committed edit count as a rename even if the user accepts the suggested name
    // unchanged. It must be set before the editor opens below.
    rename_pending_ = true;
    inserted_ = true;
    const QModelIndex index = attributes_->index(position, 0);
    attribute_view_->setCurrentIndex(index);
    attribute_view_->scrollTo(index);
    UpdateGather();
    Changed();
    attribute_view_->edit(index);
}

void CObjective::OnAddAttribute() { AddAttributeAt(attributes_->rowCount(), false); }

void CObjective::OnInsertAttribute() {
    const int row = SelectedAttribute();
    if (row >= 0) AddAttributeAt(row, true);
}

// The last attribute cannot be deleted. Selection moves to the row above, or stays at the top when
// row 0 goes.
void CObjective::OnDeleteAttribute() {
    const int row = SelectedAttribute();
    if (row < 0 || attributes_->rowCount() < 2) return;
    attributes_->removeRow(row);
    origins_.erase(origins_.begin() + row);
    attribute_view_->setCurrentIndex(attributes_->index(row > 0 ? row - 1 : 0, 0));
    deleted_ = true;
    UpdateGather();
    Changed();
}

// Runs after the list already holds the new name. It may offer to rename similar attributes too,
// and an empty question means there is nothing to offer. An unchanged name ends here unless the
// row was just added.
void CObjective::OnAttributeRenamed(int row, const std::string& old_name, const std::string& new_name) {
    Changed();
    if (old_name == new_name && !rename_pending_) return;
    rename_pending_ = false;
    std::vector<std::string> names = AttributeNames();
    const std::string question = similar_name_question(names, row, old_name, new_name);
    if (question.empty() || !ask_yes_no(question)) return;
    rename_similar_rows(names, row, old_name, new_name);
    // Calls the base class explicitly: the override would report each of these changes as a rename
    // and enter this method again.
    for (std::size_t i = 0; i < names.size(); ++i)
        attributes_->QStringListModel::setData(attributes_->index(static_cast<int>(i), 0), fw::to_qstring(names[i]));
}

// Returning false refuses to leave the page. An untouched page passes unchecked. Several functions
// need at least two attributes, a text in each function and no constraint; a single function may
// be left empty with two or more attributes if the user agrees.
bool CObjective::OnKillActive() {
    if (!changed_) return true;
    const int objectives = objectives_->rowCount();
    const int attributes = attributes_->rowCount();
    // Trimmed, so a function made of spaces counts as empty.
    auto function = [this](int row) { return objectives_->item(row, 0)->text().trimmed(); };
    if (objectives == 1 && attributes >= 2 && function(0).isEmpty() && !ask_yes_no(kNoObjectiveFunction))
        return false;
    if (objectives >= 2 && attributes >= 2)
        for (int i = 0; i < objectives; ++i)
            if (function(i).isEmpty()) {
                show_warning(kFunctionForEach);
                objective_view_->setCurrentIndex(objectives_->index(i, 0));
                return false;
            }
    if (objectives >= 2 && attributes < 2) {
        show_warning(kSingleAttributeObjectives);
        return false;
    }
    if (objectives >= 2 && !constraint_->text().isEmpty()) {
        show_warning(kConstraintWithObjectives);
        return false;
    }
    return true;
}

void CObjective::OnOK() {
    std::vector<ObjectiveRow> rows;
    for (int i = 0; i < objectives_->rowCount(); ++i)
        rows.push_back({fw::to_bytes(objectives_->item(i, 0)->text()), fw::to_bytes(objectives_->item(i, 1)->text())});
    model_.objective_text = format_objective_text(rows);
    model_.constraint_text = fw::to_bytes(constraint_->text());
    model_.units_text = fw::to_bytes(units_->text());
    // Taken before the count is overwritten, because ReorderGetPayExpressions below needs the old
    // number as well as the new one.
    const int before = model_.attribute_count;
    const std::vector<std::string> names = AttributeNames();
    model_.attribute_count = static_cast<std::int32_t>(names.size());
    std::string joined;
    // Puts the separator between names and not after the last: Cost and Time become
    // "Cost\r\nTime".
    for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? "\r\n" : "") + names[i];
    if (joined == kDefaultAttributeNames && model_.objective_text.empty() && model_.constraint_text.empty())
        joined.clear();
    model_.attribute_names = joined;
    // Writes back the whole value loaded by the constructor, with only the bits changed by OnSense
    // differing.
    model_.model_options = sense_mask_;
    if (roll_back_->isChecked())
        model_.doc_flags |= kDocRollbackConstraint;
    else
        model_.doc_flags &= ~kDocRollbackConstraint;
    // The condition groups as (gather and two or more names) or roll back, so rolling back gives 1
    // even with a single attribute.
    model_.run_options.fat_policy =
        (gather_->isChecked() && names.size() >= 2) || roll_back_->isChecked() ? 1 : 0;
    // Flags decide this, not the counts: inserting one attribute and deleting another leaves the
    // count equal although the columns moved. Renaming alone needs no reordering. origins_ holds
    // one entry for each attribute now listed, giving its former index or -1.
    if (inserted_ || deleted_)
        model_.ReorderGetPayExpressions(before, model_.attribute_count, origins_.data());
    model_.UpdateStatusFlags(0, 0, 1, 1);
}

}  // namespace jov
