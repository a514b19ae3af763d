/*
 * Lets the user define a portfolio in Qt dialogs: its tree of groups and elements, its attributes
 * and its project categories. The definition dialog opens the group and element dialogs, which
 * write to the portfolio as soon as they are accepted, and then rebuilds its tree. Cancelling the
 * definition dialog therefore drops only a newly typed portfolio name. The tree's rows carry plain
 * pointers to groups and elements, so the tree must be refilled after each change. The attribute
 * and category dialogs edit copies in tables and write them back on acceptance.
 */
#include "portfolio/ui/portfolio_definition.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "portfolio/ui/portfolio_dialogs.h"
#include "core/errors.h"
#include "framework/text.h"
#include "portfolio/portfolio.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Minus one for each category type, the same value FindProjectCodes gives for a type without a
// code.
std::array<std::int32_t, kCategoryTypeCount> no_codes() {
    std::array<std::int32_t, kCategoryTypeCount> codes;
    codes.fill(-1);
    return codes;
}

// Strips only blanks and tabs at both ends; text made of nothing else becomes empty, which the
// dialogs treat as no entry.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The text an element's first source shows: a program's title, a path, or the project IDs.
std::string element_source_text(const PortfolioGroup& group, const PortfolioElement& element) {
    // A project-ID group keeps its text in a field of its own, so the first source is not looked
    // at there. In other groups the kNoSource mark is shown as an empty text, not as the mark
    // itself.
    if (group.Source1Kind == kSourceProjectIds) return element.ProjectIDs;
    if (element.Source1.file == kNoSource) return {};
    return element.Source1.Join();
}

// Where a row of the definition tree keeps its group and its element (none for a group's row).
constexpr int kGroupRole = Qt::UserRole;
// Both roles are set on the first cell of a row only, as untyped pointers; a null element is what
// marks a group's row.
constexpr int kElementRole = Qt::UserRole + 1;

// The cell's text; empty for a cell without an item.
QString cell_text(const QStandardItemModel& rows, int row, int column) {
    const QStandardItem* item = rows.item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

// Only stores the pointers. Whether they still belong to the portfolio is tested when they are
// read, as the group or element may be removed in between.
void PortfolioSelection::Note(PortfolioGroup* group, PortfolioElement* element) {
    group_ = group;
    element_ = element;
}

PortfolioGroup* PortfolioSelection::Group(const Portfolio& portfolio) const {
    // Membership is checked before the pointer is handed out, so a removed group is replaced by
    // the portfolio's first one, or null if there is none.
    if (group_ != nullptr && portfolio.ContainsGroup(group_)) return group_;
    return portfolio.FirstGroup();
}

PortfolioElement* PortfolioSelection::Element(const Portfolio& portfolio) const {
    if (element_ != nullptr && portfolio.ContainsElement(element_)) return element_;
    // A noted element that is gone gives way to the first element of the group that Group settles
    // on, not to one of another group.
    PortfolioGroup* group = Group(portfolio);
    return group ? portfolio.FirstElement(group) : nullptr;
}

// ---- CPortfolioGroupDlg ---------------------------------------------------------------------------

CPortfolioGroupDlg::CPortfolioGroupDlg(CJovDoc& workspace, Portfolio& portfolio, PortfolioGroup* group,
                                       QWidget* parent)
    : fw::Dialog(parent), workspace_(workspace), portfolio_(portfolio), group_(group) {
    setWindowTitle(QStringLiteral("Portfolio Group"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(this);
    model_ = new QComboBox(this);
    source_ = new QComboBox(this);
    model_id_ = new QSpinBox(this);
    // A spin box stops at 99 by default, so the range is widened to the largest 32-bit ID.
    model_id_->setRange(0, 2147483647);
    // The position in this box is used as the source kind itself, both when a group is shown and
    // in accept, so the order of the names must follow the kind numbers.
    for (const char* s : kGroupSourceNames) source_->addItem(QString::fromLatin1(s));
    // Drawn models, and programs (models written in the modelling language); not command
    // programs.
    for (const auto& d : workspace.documents()) {
        auto* program = dynamic_cast<CEditTextDoc*>(d.get());
        // Each item carries the address of its document. The lookup for an existing group and
        // accept both work with that address, so two models with the same title stay distinct.
        if (d->IsModel() || (program != nullptr && (program->status & kProgramCommand) == 0))
            model_->addItem(fw::to_qstring(d->title), QVariant::fromValue<void*>(d.get()));
    }
    form->addRow(QStringLiteral("&Name:"), name_);
    form->addRow(QStringLiteral("&Model:"), model_);
    form->addRow(QStringLiteral("&Projects from:"), source_);
    form->addRow(QStringLiteral("Database model &ID:"), model_id_);
    layout->addLayout(form);
    ok_cancel(*this, *layout);
    if (group_ != nullptr) {
        name_->setText(fw::to_qstring(group_->Name));
        const int at = model_->findData(QVariant::fromValue<void*>(group_->Model));
        // If the group's model is not among the items, the box stays as it is.
        if (at >= 0) model_->setCurrentIndex(at);
        // A stored kind outside the range is shown as the nearest end: 7 selects position 3.
        source_->setCurrentIndex(std::clamp(group_->Source1Kind, 0, 3));
        model_id_->setValue(group_->ModelID);
    } else {
        // A new group is its model's one project until it is given elements.
        source_->setCurrentIndex(kSourceNone);
    }
}

// Stores a new group or updates the given one. After an addition group_ holds the new group, which
// the definition dialog then asks for.
void CPortfolioGroupDlg::accept() {
    // An empty box has no current data, so the pointer is null and the user is told to add a model
    // first.
    auto* model = static_cast<CJovInputDoc*>(model_->currentData().value<void*>());
    if (model == nullptr) {
        show_warning("The workspace has no model for the group. Add a model to the workspace first.");
        return;
    }
    const std::string name = trimmed(fw::to_bytes(name_->text()));
    const int kind = source_->currentIndex();
    if (group_ == nullptr) {
        // The notice about the portfolio's attributes concerns drawn models, whose get/pay
        // expressions take them; a program states its own attributes.
        group_ = portfolio_.AddGroup(model, name, kind, kSourceNone, model_id_->value(), no_codes(), 0, "", "", "",
                                     "", model->IsModel(), before);
        // A group of the model alone is one project: its placeholder element.
        if (kind == kSourceNone)
            portfolio_.AddElement(group_, kNoSource, kNoSource, no_codes(), kSourceNone, kSourceNone, "", "", 0,
                                  false, false, false, nullptr);
    } else {
        // The dialog shows only some of a group's values. The second source kind, the category
        // codes and the name texts are passed back as stored, otherwise an edit would lose them.
        portfolio_.UpdateGroup(group_, model, name, kind, group_->Source2Kind, model_id_->value(),
                               group_->CategoryCodes, group_->NameFromDatabase, group_->NameText1,
                               group_->NameText2, group_->Text3, group_->Text4);
    }
    workspace_.NoteDocumentChange();
    fw::Dialog::accept();
}

// ---- CPortfolioElementDlg -------------------------------------------------------------------------

CPortfolioElementDlg::CPortfolioElementDlg(CJovDoc& workspace, Portfolio& portfolio, PortfolioGroup& group,
                                           PortfolioElement* element, QWidget* parent)
    : fw::Dialog(parent), workspace_(workspace), portfolio_(portfolio), group_(group), element_(element) {
    setWindowTitle(QStringLiteral("Portfolio Element"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(this);
    source_ = new QComboBox(this);
    source_->setEditable(true);
    // Only groups fed by programs get a list to choose from; for files and project IDs the
    // editable box serves as a plain text field.
    if (group.Source1Kind == kSourceProgram)
        for (const auto& d : workspace.documents())
            if (d->IsProgram()) source_->addItem(fw::to_qstring(d->title));
    const char* caption = group.Source1Kind == kSourceProgram ? "&Program:"
                          : group.Source1Kind == kSourceProjectIds ? "Project &IDs:"
                                                                   : "&File:";
    form->addRow(QStringLiteral("&Name:"), name_);
    form->addRow(QString::fromLatin1(caption), source_);
    layout->addLayout(form);
    ok_cancel(*this, *layout);
    if (element_ != nullptr) {
        name_->setText(fw::to_qstring(element_->Name));
        source_->setEditText(fw::to_qstring(element_source_text(group, *element_)));
    }
}

// Checks the source according to the group's kind before anything is changed; a failed check
// leaves the dialog open with the text as typed.
void CPortfolioElementDlg::accept() {
    const std::string source = trimmed(fw::to_bytes(source_->currentText()));
    const std::string name = trimmed(fw::to_bytes(name_->text()));
    const int kind = group_.Source1Kind;
    if (kind == kSourceProgram && workspace_.FindProgramByName(source) == nullptr) {
        show_warning("The program \"" + source + "\" is not in the workspace.");
        return;
    }
    if (kind == kSourceProjectIds) {
        std::vector<std::int32_t> ids;
        int count = 0, spec_kind = 0;
        // Mode 0 makes the parser show its own warning, also for an empty list, so none is added
        // here. The parsed IDs are thrown away and the typed text is stored, so a file or query is
        // expanded again when its IDs are next needed.
        if (portfolio_.ParseProjectIds(source, ids, count, spec_kind, 0, false) != 1) return;
    }
    // Project IDs travel in their own argument, so the first source is marked as unused for them
    // and for groups without a source.
    const std::string first = kind == kSourceProjectIds || kind == kSourceNone ? std::string(kNoSource) : source;
    const std::string ids = kind == kSourceProjectIds ? source : std::string();
    const bool path = kind == kSourceFile;
    if (element_ == nullptr) {
        element_ = portfolio_.AddElement(&group_, first, kNoSource, group_.CategoryCodes, kind, group_.Source2Kind,
                                         ids, name, 0, path, true, true, before);
    } else {
        // An empty name keeps the old one. Any other is made unique against all elements except
        // this one: "Pump" stays "Pump" if only this element has it, and becomes "Pump1" if
        // another does.
        portfolio_.SetElement(element_, first, kNoSource, element_->CategoryCodes, kind, group_.Source2Kind, ids,
                              name.empty() ? element_->Name : portfolio_.MakeUniqueElementName(element_, name), 0,
                              path);
    }
    workspace_.NoteDocumentChange();
    fw::Dialog::accept();
}

// ---- CPortfolioAttributesDlg ----------------------------------------------------------------------

CPortfolioAttributesDlg::CPortfolioAttributesDlg(Portfolio& portfolio, QWidget* parent)
    : fw::Dialog(parent), portfolio_(portfolio) {
    setWindowTitle(QStringLiteral("Portfolio Attributes"));
    auto* layout = new QVBoxLayout(this);
    rows_ = new QStandardItemModel(0, 4, this);
    // The first column is the name and the other three are marks; AddRow and accept both count on
    // this order.
    rows_->setHorizontalHeaderLabels({QStringLiteral("Attribute"), QStringLiteral("Success probability"),
                                      QStringLiteral("Given success"), QStringLiteral("Per status")});
    table_ = new QTableView(this);
    table_->setModel(rows_);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(table_);
    auto* row = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("&Add"), this);
    auto* remove = new QPushButton(QStringLiteral("&Remove"), this);
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch();
    layout->addLayout(row);
    ok_cancel(*this, *layout);
    connect(add, &QPushButton::clicked, this, [this] {
        // With three rows the new one is called "Attribute 4". After removals that name may
        // already be in use, which accept then reports. The cell is opened for editing at once so
        // that the name can be typed over.
        AddRow("Attribute " + std::to_string(rows_->rowCount() + 1), 0);
        const QModelIndex added = rows_->index(rows_->rowCount() - 1, 0);
        table_->setCurrentIndex(added);
        table_->edit(added);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // Without a current cell the index is invalid and nothing is removed.
        if (table_->currentIndex().isValid()) rows_->removeRow(table_->currentIndex().row());
    });
    // The flags may be fewer than the names; an attribute without an entry starts with none set.
    for (std::size_t i = 0; i < portfolio.AttributeNames.size(); ++i)
        AddRow(portfolio.AttributeNames[i], i < portfolio.AttributeFlags.size() ? portfolio.AttributeFlags[i] : 0);
    resize(fw::DialogRect(*this, 0, 0, 300, 160).size());
}

// Adds one row: the name, then a check cell for each of the three marks, with column c standing
// for bits[c - 1]. accept rebuilds the flags with the same table, so the two must stay in step.
void CPortfolioAttributesDlg::AddRow(const std::string& name, unsigned flags) {
    QList<QStandardItem*> row{new QStandardItem(fw::to_qstring(name))};
    const unsigned bits[3] = {kAttributeSuccessProbability, kAttributeGivenSuccess, kAttributePerStatus};
    for (int c = 1; c <= 3; ++c) {
        auto* item = new QStandardItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        // The analysis rolls up no measure per project status (it knows no status of a project):
        // the mark is kept as stored and shown, but cannot be changed to no effect.
        if (bits[c - 1] == kAttributePerStatus) {
            item->setFlags(Qt::ItemIsSelectable);
            item->setToolTip(QString::fromLatin1(kPerStatusNotRolledUp));
        }
        item->setCheckState((flags & bits[c - 1]) ? Qt::Checked : Qt::Unchecked);
        // Flag bits that have no column are kept in the cell's data, so that storing the row again
        // does not lose them.
        item->setData(static_cast<unsigned>(flags & ~(kAttributeSuccessProbability | kAttributeGivenSuccess |
                                                      kAttributePerStatus)),
                      Qt::UserRole);
        row.append(item);
    }
    rows_->appendRow(row);
}

// Collects all rows first and touches the portfolio only when every name is filled in and unique
// and there is at least one. On a faulty row the dialog stays open with that row selected.
void CPortfolioAttributesDlg::accept() {
    std::vector<std::string> names;
    std::vector<std::uint32_t> flags;
    const unsigned bits[3] = {kAttributeSuccessProbability, kAttributeGivenSuccess, kAttributePerStatus};
    for (int r = 0; r < rows_->rowCount(); ++r) {
        // Names are trimmed before they are compared, so "Cost" and "Cost " count as the same
        // attribute.
        const std::string name = trimmed(fw::to_bytes(cell_text(*rows_, r, 0)));
        if (name.empty()) {
            show_warning("Each attribute must have a name.");
            table_->setCurrentIndex(rows_->index(r, 0));
            return;
        }
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            show_warning("The attribute \"" + name + "\" is named twice.");
            table_->setCurrentIndex(rows_->index(r, 0));
            return;
        }
        // Starts from the bits without a column, which AddRow put in each check cell, and adds the
        // marks that are checked. The per-status mark takes part too: its cell cannot be changed
        // but keeps its state.
        std::uint32_t f = rows_->item(r, 1)->data(Qt::UserRole).toUInt();
        for (int c = 1; c <= 3; ++c)
            if (rows_->item(r, c)->checkState() == Qt::Checked) f |= bits[c - 1];
        names.push_back(name);
        flags.push_back(f);
    }
    if (names.empty()) {
        show_warning("The portfolio needs at least one attribute.");
        return;
    }
    // Accepting without a change must not throw away results, so both lists are compared with the
    // stored ones first.
    if (names != portfolio_.AttributeNames || flags != portfolio_.AttributeFlags) {
        portfolio_.AttributeNames = names;
        portfolio_.AttributeFlags = flags;
        // Results of other measures no longer describe the definition.
        portfolio_.FreeResults();
        portfolio_.RunProfiles = ProfileTable{};
        portfolio_.ModifiedAt = stored_now();
    }
    fw::Dialog::accept();
}

// ---- CPortfolioCategoriesDlg ----------------------------------------------------------------------

CPortfolioCategoriesDlg::CPortfolioCategoriesDlg(Portfolio& portfolio, QWidget* parent)
    : fw::Dialog(parent), portfolio_(portfolio) {
    setWindowTitle(QStringLiteral("Project Categories"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Labels of a category type are separated by commas."), this));
    // There is one row for each category type and rows are neither added nor removed, so the row
    // number is the type's index in accept too.
    rows_ = new QStandardItemModel(kCategoryTypeCount, 2, this);
    rows_->setHorizontalHeaderLabels({QStringLiteral("Category type"), QStringLiteral("Labels")});
    table_ = new QTableView(this);
    table_->setModel(rows_);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    const CategorySet& c = portfolio.Categories;
    for (int k = 0; k < kCategoryTypeCount; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        // The list of type names may be shorter than the number of types; such types start with an
        // empty name.
        rows_->setItem(k, 0, new QStandardItem(uk < c.TypeNames.size() ? fw::to_qstring(c.TypeNames[uk]) : QString()));
        std::string labels;
        for (const std::string& l : c.Labels[uk]) labels += (labels.empty() ? "" : ", ") + l;
        rows_->setItem(k, 1, new QStandardItem(fw::to_qstring(labels)));
    }
    layout->addWidget(table_);
    ok_cancel(*this, *layout);
    resize(fw::DialogRect(*this, 0, 0, 320, 220).size());
}

// Reads each row back into a type name and its labels, then matches the labels with the old ones
// so that codes already given stay valid.
void CPortfolioCategoriesDlg::accept() {
    CategorySet& c = portfolio_.Categories;
    for (int k = 0; k < kCategoryTypeCount; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        const std::string type = trimmed(fw::to_bytes(cell_text(*rows_, k, 0)));
        std::vector<std::string> labels;
        std::string text = fw::to_bytes(cell_text(*rows_, k, 1));
        std::size_t start = 0;
        // The test includes the end of the text, so an empty part after a last comma is read and
        // then dropped: "A,,B,A," gives the labels A and B.
        while (start <= text.size()) {
            const std::size_t comma = text.find(',', start);
            const std::string label = trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!label.empty() && std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (!labels.empty() && type.empty()) {
            show_warning("A category type with labels needs a name.");
            table_->setCurrentIndex(rows_->index(k, 0));
            return;
        }
        // Labels keep their codes; a new one takes one more than the largest of its type.
        std::vector<std::int32_t> codes;
        std::int32_t next = 1;
        // Codes of labels about to be dropped count as well. With A = 1 and B = 2, the entry "A,C"
        // gives C the code 3 and not the 2 that B had.
        for (std::int32_t code : c.Codes[uk]) next = std::max(next, code + 1);
        for (const std::string& label : labels) {
            // Labels are matched by their exact text, so a renamed label counts as new and gets a
            // new code. The same goes for an old label that has no stored code.
            const auto old = std::find(c.Labels[uk].begin(), c.Labels[uk].end(), label);
            if (old != c.Labels[uk].end() && static_cast<std::size_t>(old - c.Labels[uk].begin()) < c.Codes[uk].size())
                codes.push_back(c.Codes[uk][static_cast<std::size_t>(old - c.Labels[uk].begin())]);
            else
                codes.push_back(next++);
        }
        // The list may be shorter than the number of types, so it is brought to full length before
        // it is written by index.
        if (c.TypeNames.size() < static_cast<std::size_t>(kCategoryTypeCount)) c.TypeNames.resize(kCategoryTypeCount);
        c.TypeNames[uk] = type;
        // The old labels and codes are replaced only now, because the search above still needed
        // them.
        c.Labels[uk] = labels;
        c.Codes[uk] = codes;
    }
    c.StampedAt = stored_now();
    fw::Dialog::accept();
}

// ---- CPortfolioDefinitionDlg ----------------------------------------------------------------------

CPortfolioDefinitionDlg::CPortfolioDefinitionDlg(CJovDoc& workspace, Portfolio& portfolio,
                                                 PortfolioSelection& selection, QWidget* parent)
    : fw::Dialog(parent), workspace_(workspace), portfolio_(portfolio), selection_(selection) {
    setWindowTitle(QStringLiteral("Portfolio Definition"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(fw::to_qstring(portfolio.Name), this);
    form->addRow(QStringLiteral("Portfolio &name:"), name_);
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    rows_ = new QStandardItemModel(0, 3, this);
    rows_->setHorizontalHeaderLabels(
        {QStringLiteral("Group / element"), QStringLiteral("Model / source"), QStringLiteral("Projects")});
    tree_ = new QTreeView(this);
    tree_->setModel(rows_);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are not edited in place, as a double click opens the dialog for the row instead.
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    row->addWidget(tree_, 1);
    auto* buttons = new QVBoxLayout;
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"Add &Group...", [this] { AddGroup(false); }},
        {"&Insert Group...", [this] { AddGroup(true); }},
        {"Add &Element...", [this] { AddElement(false); }},
        {"Insert E&lement...", [this] { AddElement(true); }},
        {"&Edit...", [this] { EditSelected(); }},
        {"&Remove", [this] { RemoveSelected(); }},
    };
    for (const auto& [caption, action] : actions) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        // The connection keeps its own copy of the action, so it outlives the local table of
        // buttons.
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    row->addLayout(buttons);
    layout->addLayout(row);
    ok_cancel(*this, *layout);
    connect(tree_, &QTreeView::doubleClicked, this, [this] { EditSelected(); });
    // Must come after setModel, which gives the view a new selection model; a connection to the
    // earlier one would report nothing.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { selection_.Note(SelectedGroup(), SelectedElement()); });
    resize(fw::DialogRect(*this, 0, 0, 360, 220).size());
    // Comes last, as it needs the tree, its model and the connection above to be in place.
    Refill();
}

// Rebuilds the whole tree from the portfolio and selects the same group or element again if it
// still exists. It is called after each action that may have changed the portfolio, so that no row
// keeps a pointer to something removed.
void CPortfolioDefinitionDlg::Refill() {
    // Read before the rows are removed, since the pointers are stored in them. After a removal
    // they may point to something that is gone, so below they are only compared and never
    // followed.
    PortfolioGroup* keep_group = SelectedGroup();
    PortfolioElement* keep_element = SelectedElement();
    rows_->removeRows(0, rows_->rowCount());
    QStandardItem* current = nullptr;
    // A row of the tree: its cells' texts, the group (and element) in its first cell.
    const auto make_row = [](PortfolioGroup* g, PortfolioElement* e, const std::array<std::string, 3>& texts) {
        QList<QStandardItem*> row;
        for (const std::string& text : texts) row.append(new QStandardItem(fw::to_qstring(text)));
        // An element's row carries its group as well, so SelectedGroup works on both sorts of
        // rows.
        row.front()->setData(QVariant::fromValue<void*>(g), kGroupRole);
        row.front()->setData(QVariant::fromValue<void*>(e), kElementRole);
        return row;
    };
    for (PortfolioGroup* g = portfolio_.FirstGroup(); g != nullptr; g = portfolio_.NextGroup(g)) {
        const QList<QStandardItem*> group_row =
            make_row(g, nullptr, {g->Name, g->Model ? g->Model->title : std::string("(no model)"),
                                  kGroupSourceNames[std::clamp(g->Source1Kind, 0, 3)]});
        rows_->appendRow(group_row);
        // The group's row is selected again only if it was itself the current one; otherwise the
        // element's row is looked for.
        if (g == keep_group && keep_element == nullptr) current = group_row.front();
        for (PortfolioElement* e = portfolio_.FirstElement(g); e != nullptr; e = portfolio_.NextElement(e, false)) {
            // An element without a name, such as the placeholder of a group made of its model
            // alone, is shown with a fixed text so that its row is not blank.
            const QList<QStandardItem*> element_row = make_row(
                g, e, {e->Name.empty() ? std::string("(model alone)") : e->Name, element_source_text(*g, *e), ""});
            group_row.front()->appendRow(element_row);
            if (e == keep_element) current = element_row.front();
        }
    }
    // The rows are opened before the columns are measured, because the width is taken from the
    // rows laid out and closed ones would not count.
    tree_->expandAll();
    // Names and sources are read whole: the columns take the width of their longest text.
    for (int c = 0; c < rows_->columnCount(); ++c) tree_->resizeColumnToContents(c);
    if (current != nullptr) tree_->setCurrentIndex(current->index());
}

PortfolioGroup* CPortfolioDefinitionDlg::SelectedGroup() const {
    // The user may have clicked any column, but the pointers are only in the first. Without a
    // current row the index is invalid and the result is null.
    const QModelIndex index = tree_->currentIndex().siblingAtColumn(0);
    return index.isValid() ? static_cast<PortfolioGroup*>(index.data(kGroupRole).value<void*>()) : nullptr;
}

PortfolioElement* CPortfolioDefinitionDlg::SelectedElement() const {
    const QModelIndex index = tree_->currentIndex().siblingAtColumn(0);
    // Null also for a group's row, which is how the callers tell the two sorts of rows apart.
    return index.isValid() ? static_cast<PortfolioElement*>(index.data(kElementRole).value<void*>()) : nullptr;
}

void CPortfolioDefinitionDlg::AddGroup(bool insert) {
    CPortfolioGroupDlg dialog(workspace_, portfolio_, nullptr, this);
    // Set before the dialog runs, because the dialog itself adds the group when accepted and needs
    // the position then.
    if (insert) dialog.before = SelectedGroup();
    if (dialog.exec() == QDialog::Accepted) selection_.Note(dialog.Group(), nullptr);
    Refill();
}

void CPortfolioDefinitionDlg::AddElement(bool insert) {
    PortfolioGroup* group = SelectedGroup();
    // With nothing selected the new element goes to the first group; only a portfolio without
    // groups stops here.
    if (group == nullptr) group = portfolio_.FirstGroup();
    if (group == nullptr) {
        show_warning("Add a group to the portfolio first.");
        return;
    }
    CPortfolioElementDlg dialog(workspace_, portfolio_, *group, nullptr, this);
    // On a group's row there is no selected element, so inserting passes a null position.
    if (insert) dialog.before = SelectedElement();
    if (dialog.exec() == QDialog::Accepted) selection_.Note(group, dialog.Element());
    Refill();
}

void CPortfolioDefinitionDlg::EditSelected() {
    PortfolioGroup* group = SelectedGroup();
    if (group == nullptr) return;
    // The element is tested first, because an element's row also has a group. The dialogs store
    // their changes themselves, so their results are not needed here.
    if (PortfolioElement* element = SelectedElement()) {
        CPortfolioElementDlg dialog(workspace_, portfolio_, *group, element, this);
        dialog.exec();
    } else {
        CPortfolioGroupDlg dialog(workspace_, portfolio_, group, this);
        dialog.exec();
    }
    Refill();
}

void CPortfolioDefinitionDlg::RemoveSelected() {
    PortfolioGroup* group = SelectedGroup();
    if (group == nullptr) return;
    // Removes the element if its row is selected, and the whole group only when the group's own
    // row is.
    if (PortfolioElement* element = SelectedElement())
        portfolio_.RemoveElement(element);
    else
        portfolio_.RemoveGroup(group);
    // The noted pair may be what was just removed, so it is cleared before the tree is rebuilt.
    selection_.Note(nullptr, nullptr);
    workspace_.NoteDocumentChange();
    Refill();
}

void CPortfolioDefinitionDlg::accept() {
    const std::string name = trimmed(fw::to_bytes(name_->text()));
    // Only the name is still to be stored here. A blank one leaves the old name, and an unchanged
    // one does not mark the workspace as changed.
    if (!name.empty() && name != portfolio_.Name) {
        portfolio_.SetName(name);
        workspace_.NoteDocumentChange();
    }
    fw::Dialog::accept();
}

}  // namespace jov
