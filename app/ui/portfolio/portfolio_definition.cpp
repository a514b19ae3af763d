/*
 * Four editing dialogs and the tree dialog that opens two of them edit one Portfolio directly. The
 * group and element dialogs work alike: built without an item they create one on OK, built with an
 * item they update it. Nothing is held back for the tree dialog's own OK, so groups and elements
 * are already changed when it closes and just the portfolio name waits for it. The item last
 * worked with is kept in two file-level pointers, written through note_current_portfolio_item and
 * checked against the portfolio before they are handed out. The attribute and category dialogs
 * fill a table from the portfolio and write it back in accept.
 */
#include "app/ui/portfolio/portfolio_definition.h"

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
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "app/ui/portfolio/portfolio_dialogs.h"
#include "core/errors.h"
#include "framework/text.h"
#include "portfolio/portfolio.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Fills each category slot with -1. New category codes are handed out from 1 upwards in the
// categories dialog, so -1 cannot be mistaken for one of them.
std::array<std::int32_t, kCategoryTypeCount> no_codes() {
    std::array<std::int32_t, kCategoryTypeCount> codes;
    codes.fill(-1);
    return codes;
}

// Strips spaces and tabs at both ends and keeps those inside. For two spaces, "a b" and a tab,
// first is 2 and the last kept index is 4, so 4 - 2 + 1 = 3 characters remain. Text of blanks
// alone gives an empty string, which callers test with empty().
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The text an element's first source shows: a program's title, a path, or the project IDs.
std::string element_source_text(const PortfolioGroup& group, const PortfolioElement& element) {
    // The group's kind decides which field is read, not the element's own.
    if (group.Source1Kind == kSourceProjectIds) return element.ProjectIDs;
    // The kNoSource marker is shown as blank, so it appears neither in the tree nor as text to
    // edit in the element dialog.
    if (element.Source1.file == kNoSource) return {};
    return element.Source1.Join();
}

// Neither pointer owns its object, and either may outlive it. Read them through
// current_portfolio_group and current_portfolio_element, which ask the portfolio whether it still
// holds the object.
PortfolioGroup* g_current_group = nullptr;
PortfolioElement* g_current_element = nullptr;

}  // namespace

// Both pointers are replaced together, so noting a group with a null element also forgets the
// element noted before.
void note_current_portfolio_item(PortfolioGroup* group, PortfolioElement* element) {
    g_current_group = group;
    g_current_element = element;
}

// Membership is checked on each call, because the noted group may have been removed or belong to
// another portfolio. The fallback is the first group, which is null for a portfolio without
// groups.
PortfolioGroup* current_portfolio_group(Portfolio& portfolio) {
    if (g_current_group != nullptr && portfolio.ContainsGroup(g_current_group)) return g_current_group;
    return portfolio.FirstGroup();
}

// Tries the noted element first, then the first element of the current group. After a group is
// noted with a null element, the answer is therefore that group's first element. The result is
// null when there is no group to look in.
PortfolioElement* current_portfolio_element(Portfolio& portfolio) {
    if (g_current_element != nullptr && portfolio.ContainsElement(g_current_element)) return g_current_element;
    PortfolioGroup* group = current_portfolio_group(portfolio);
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
    // A QSpinBox stops at 99 by default, so the range is widened to the largest signed 32-bit
    // value. Otherwise larger stored IDs would be cut down when set.
    model_id_->setRange(0, 2147483647);
    // The position in this list is itself the stored source kind: accept saves currentIndex() as
    // it is. The order of kGroupSourceNames must therefore match the kSource values.
    for (const char* s : kGroupSourceNames) source_->addItem(QString::fromLatin1(s));
    // Drawn models, and programs (models written in the modelling language); not command
    // programs.
    for (const auto& d : workspace.documents()) {
        auto* program = dynamic_cast<CEditTextDoc*>(d.get());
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
        // The model is looked up by its address, not its title, so models sharing a title stay
        // distinct. findData gives -1 for a model that is not listed, and the combo then keeps its
        // present entry.
        const int at = model_->findData(QVariant::fromValue<void*>(group_->Model));
        if (at >= 0) model_->setCurrentIndex(at);
        // A stored kind outside 0 to 3 is shown as the nearest valid one, for example 7 as 3.
        source_->setCurrentIndex(std::clamp(group_->Source1Kind, 0, 3));
        model_id_->setValue(group_->ModelID);
    } else {
        // A new group is its model's one project until it is given elements.
        source_->setCurrentIndex(kSourceNone);
    }
}

// Creates or updates depending on whether group_ is null. A created group is stored in group_, so
// the caller can fetch it once the dialog has closed.
void CPortfolioGroupDlg::accept() {
    // An empty combo box has no current data, which reads back as a null pointer. That is the case
    // in a workspace without a usable model.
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
        // The second source, category codes, database name and text fields are not editable here,
        // so the group's own values are passed back to leave them as they were.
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
    // Editable for each kind: with programs the list offers their titles, otherwise it stays empty
    // and the box serves as a plain text field for a path or project IDs.
    source_->setEditable(true);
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

// Checks the source according to the group's kind before anything is written, so a refused entry
// leaves the portfolio untouched and the dialog open.
void CPortfolioElementDlg::accept() {
    const std::string source = trimmed(fw::to_bytes(source_->currentText()));
    const std::string name = trimmed(fw::to_bytes(name_->text()));
    const int kind = group_.Source1Kind;
    // The box accepts typed text, so a program name may not come from the list and has to be
    // looked up again.
    if (kind == kSourceProgram && workspace_.FindProgramByName(source) == nullptr) {
        show_warning("The program \"" + source + "\" is not in the workspace.");
        return;
    }
    if (kind == kSourceProjectIds) {
        std::vector<std::int32_t> ids;
        int count = 0, spec_kind = 0;
        // Parsing is done just to test the text: the IDs and counts are dropped and the text
        // itself is stored. Any result but 1 keeps the dialog open, with no message from this
        // method.
        if (portfolio_.ParseProjectIds(source, ids, count, spec_kind, 0, false) != 1) return;
    }
    // The entered text goes into one of two fields. For project IDs, "12" gives first = kNoSource
    // and ids = "12"; for a file, "a.dat" gives first = "a.dat" and empty ids. With kSourceNone
    // the text goes into neither.
    const std::string first = kind == kSourceProjectIds || kind == kSourceNone ? std::string(kNoSource) : source;
    const std::string ids = kind == kSourceProjectIds ? source : std::string();
    const bool path = kind == kSourceFile;
    if (element_ == nullptr) {
        // A new element starts with the category codes of its group, while an edited one, below,
        // keeps its own.
        element_ = portfolio_.AddElement(&group_, first, kNoSource, group_.CategoryCodes, kind, group_.Source2Kind,
                                         ids, name, 0, path, true, true, before);
    } else {
        // An empty name box leaves the old name in place. Another name goes through
        // MakeUniqueElementName with the element itself passed along.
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
    table_ = new QTableWidget(0, 4, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Attribute"), QStringLiteral("Success probability"),
                                       QStringLiteral("Given success"), QStringLiteral("Per status")});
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
        // The proposed name comes from the row count, so a table of two rows proposes "Attribute
        // 3". Uniqueness is not checked until accept.
        AddRow("Attribute " + std::to_string(table_->rowCount() + 1), 0);
        table_->setCurrentCell(table_->rowCount() - 1, 0);
        table_->editItem(table_->item(table_->rowCount() - 1, 0));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (table_->currentRow() >= 0) table_->removeRow(table_->currentRow());
    });
    // The flag list may be shorter than the name list; an attribute without an entry gets 0, which
    // leaves its three boxes unchecked.
    for (std::size_t i = 0; i < portfolio.AttributeNames.size(); ++i)
        AddRow(portfolio.AttributeNames[i], i < portfolio.AttributeFlags.size() ? portfolio.AttributeFlags[i] : 0);
    resize(fw::DialogRect(*this, 0, 0, 300, 160).size());
}

// Column c shows bits[c - 1], and accept uses the same table to read the boxes back, so the two
// arrays must stay in the same order. Flag bits without a column travel in the item's user data.
void CPortfolioAttributesDlg::AddRow(const std::string& name, unsigned flags) {
    const int r = table_->rowCount();
    table_->insertRow(r);
    table_->setItem(r, 0, new QTableWidgetItem(fw::to_qstring(name)));
    const unsigned bits[3] = {kAttributeSuccessProbability, kAttributeGivenSuccess, kAttributePerStatus};
    for (int c = 1; c <= 3; ++c) {
        auto* item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        // The analysis rolls up no measure per project status (it knows no status of a project):
        // the mark is kept as stored and shown, but cannot be changed to no effect.
        if (bits[c - 1] == kAttributePerStatus) {
            // Without ItemIsEnabled the cell is greyed and cannot be clicked, yet its check state
            // still shows and accept still reads it, so the stored mark survives.
            item->setFlags(Qt::ItemIsSelectable);
            item->setToolTip(QString::fromLatin1(kPerStatusNotRolledUp));
        }
        item->setCheckState((flags & bits[c - 1]) ? Qt::Checked : Qt::Unchecked);
        // The bits that have no column are set aside here. Each of the three cells carries the
        // same copy, and dropping it would lose those flags as soon as the user pressed OK.
        item->setData(Qt::UserRole, static_cast<unsigned>(flags & ~(kAttributeSuccessProbability |
                                                                    kAttributeGivenSuccess | kAttributePerStatus)));
        table_->setItem(r, c, item);
    }
}

// Gathers names and flags in local lists first and touches the portfolio after the last check has
// passed, so a warning leaves the definition as it was. The warnings about a row also move the
// cursor to it.
void CPortfolioAttributesDlg::accept() {
    std::vector<std::string> names;
    std::vector<std::uint32_t> flags;
    const unsigned bits[3] = {kAttributeSuccessProbability, kAttributeGivenSuccess, kAttributePerStatus};
    for (int r = 0; r < table_->rowCount(); ++r) {
        const std::string name = trimmed(fw::to_bytes(table_->item(r, 0) ? table_->item(r, 0)->text() : QString()));
        if (name.empty()) {
            show_warning("Each attribute must have a name.");
            table_->setCurrentCell(r, 0);
            return;
        }
        // Names are compared after trimming and with case, so "Oil" and "Oil " clash while "Oil"
        // and "oil" do not.
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            show_warning("The attribute \"" + name + "\" is named twice.");
            table_->setCurrentCell(r, 0);
            return;
        }
        // Starts from the bits AddRow set aside, read from column 1, then adds one bit for each
        // checked box. An attribute with given success and one unlisted bit thus comes back with
        // exactly those two.
        std::uint32_t f = table_->item(r, 1)->data(Qt::UserRole).toUInt();
        for (int c = 1; c <= 3; ++c)
            if (table_->item(r, c)->checkState() == Qt::Checked) f |= bits[c - 1];
        names.push_back(name);
        flags.push_back(f);
    }
    if (names.empty()) {
        show_warning("The portfolio needs at least one attribute.");
        return;
    }
    // The comparison includes order, so moving, renaming or re-flagging an attribute counts as a
    // change. Pressing OK on an unchanged table keeps the results of the last run.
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
    // The number of category types is fixed, so there is one row for each and no way to add or
    // remove rows.
    table_ = new QTableWidget(kCategoryTypeCount, 2, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Category type"), QStringLiteral("Labels")});
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    const CategorySet& c = portfolio.Categories;
    for (int k = 0; k < kCategoryTypeCount; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        table_->setItem(k, 0, new QTableWidgetItem(uk < c.TypeNames.size() ? fw::to_qstring(c.TypeNames[uk]) : QString()));
        std::string labels;
        // Labels are joined with a comma and a space; accept splits at the commas and trims, which
        // restores the same list. A comma therefore cannot be part of a label.
        for (const std::string& l : c.Labels[uk]) labels += (labels.empty() ? "" : ", ") + l;
        table_->setItem(k, 1, new QTableWidgetItem(fw::to_qstring(labels)));
    }
    layout->addWidget(table_);
    ok_cancel(*this, *layout);
    resize(fw::DialogRect(*this, 0, 0, 320, 220).size());
}

// Each row goes through three steps: split the text into labels, match them to their old codes,
// then store type name, labels and codes together. Labels and Codes stay parallel, one code for
// each label.
void CPortfolioCategoriesDlg::accept() {
    CategorySet& c = portfolio_.Categories;
    for (int k = 0; k < kCategoryTypeCount; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        const std::string type = trimmed(fw::to_bytes(table_->item(k, 0)->text()));
        std::vector<std::string> labels;
        std::string text = fw::to_bytes(table_->item(k, 1)->text());
        std::size_t start = 0;
        // The test allows start to equal the text size, which happens for empty text or after a
        // closing comma; the empty piece found there is dropped. "A, ,B, A" yields A and B, since
        // blank and repeated pieces are skipped.
        while (start <= text.size()) {
            const std::size_t comma = text.find(',', start);
            const std::string label = trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!label.empty() && std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // A type name without labels is accepted; labels without a type name are not.
        if (!labels.empty() && type.empty()) {
            show_warning("A category type with labels needs a name.");
            table_->setCurrentCell(k, 0);
            return;
        }
        // Labels keep their codes; a new one takes one more than the largest of its type.
        std::vector<std::int32_t> codes;
        std::int32_t next = 1;
        // Takes the old codes, including those of labels now being taken out, so a new label never
        // receives a code freed in the same pass.
        for (std::int32_t code : c.Codes[uk]) next = std::max(next, code + 1);
        for (const std::string& label : labels) {
            // A label is recognised by its exact text, so a renamed one counts as new and gets a
            // new code. With A = 1 and C = 4 stored, next starts at 5, and "A, B, C" gives the
            // codes 1, 5, 4.
            const auto old = std::find(c.Labels[uk].begin(), c.Labels[uk].end(), label);
            if (old != c.Labels[uk].end() && static_cast<std::size_t>(old - c.Labels[uk].begin()) < c.Codes[uk].size())
                codes.push_back(c.Codes[uk][static_cast<std::size_t>(old - c.Labels[uk].begin())]);
            else
                codes.push_back(next++);
        }
        // The type name list may be shorter than the number of types, so it is extended before
        // being indexed.
        if (c.TypeNames.size() < static_cast<std::size_t>(kCategoryTypeCount)) c.TypeNames.resize(kCategoryTypeCount);
        c.TypeNames[uk] = type;
        c.Labels[uk] = labels;
        c.Codes[uk] = codes;
    }
    // The stamp is renewed on each accepted OK, whether or not a label changed.
    c.StampedAt = stored_now();
    fw::Dialog::accept();
}

// ---- CPortfolioDefinitionDlg ----------------------------------------------------------------------

CPortfolioDefinitionDlg::CPortfolioDefinitionDlg(CJovDoc& workspace, Portfolio& portfolio, QWidget* parent)
    : fw::Dialog(parent), workspace_(workspace), portfolio_(portfolio) {
    setWindowTitle(QStringLiteral("Portfolio Definition"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(fw::to_qstring(portfolio.Name), this);
    form->addRow(QStringLiteral("Portfolio &name:"), name_);
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    tree_ = new QTreeWidget(this);
    tree_->setColumnCount(3);
    tree_->setHeaderLabels({QStringLiteral("Group / element"), QStringLiteral("Model / source"), QStringLiteral("Projects")});
    row->addWidget(tree_, 1);
    auto* buttons = new QVBoxLayout;
    // Add and Insert share one method each; the flag true asks for a place before the selected
    // item.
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
        // connect stores its own copy of the function, so the buttons keep working after the local
        // table is gone.
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    row->addLayout(buttons);
    layout->addLayout(row);
    ok_cancel(*this, *layout);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelected(); });
    // Each move of the selection is noted, so code outside the dialog can pick up the group and
    // element last selected here.
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this] { note_current_portfolio_item(SelectedGroup(), SelectedElement()); });
    resize(fw::DialogRect(*this, 0, 0, 360, 220).size());
    Refill();
}

// Rebuilds the whole tree from the portfolio and then selects the earlier item again if it still
// exists. Called after each add, edit or remove, and also after a cancelled dialog, where it
// changes nothing in the portfolio.
void CPortfolioDefinitionDlg::Refill() {
    // Read before clear(), because both come from the tree's current row. They are afterwards only
    // compared with addresses found in the walk and never followed, so they may point to an item
    // RemoveSelected has just taken out.
    PortfolioGroup* keep_group = SelectedGroup();
    PortfolioElement* keep_element = SelectedElement();
    tree_->clear();
    QTreeWidgetItem* current = nullptr;
    for (PortfolioGroup* g = portfolio_.FirstGroup(); g != nullptr; g = portfolio_.NextGroup(g)) {
        auto* gi = new QTreeWidgetItem(tree_);
        gi->setText(0, fw::to_qstring(g->Name));
        gi->setText(1, g->Model ? fw::to_qstring(g->Model->title) : QStringLiteral("(no model)"));
        gi->setText(2, QString::fromLatin1(kGroupSourceNames[std::clamp(g->Source1Kind, 0, 3)]));
        gi->setData(0, Qt::UserRole, QVariant::fromValue<void*>(g));
        // An element row also yields its group, so the group row is chosen only if no element was
        // selected. With element e of group g selected, g's row is passed over and e's row becomes
        // current; if e is gone, nothing is selected.
        if (g == keep_group && keep_element == nullptr) current = gi;
        for (PortfolioElement* e = portfolio_.FirstElement(g); e != nullptr; e = portfolio_.NextElement(e, false)) {
            auto* ei = new QTreeWidgetItem(gi);
            ei->setText(0, fw::to_qstring(e->Name.empty() ? std::string("(model alone)") : e->Name));
            ei->setText(1, fw::to_qstring(element_source_text(*g, *e)));
            // An element row holds its group in column 0 and itself in column 1, while a group row
            // fills column 0 alone. SelectedGroup and SelectedElement rely on this layout.
            ei->setData(0, Qt::UserRole, QVariant::fromValue<void*>(g));
            ei->setData(1, Qt::UserRole, QVariant::fromValue<void*>(e));
            if (e == keep_element) current = ei;
        }
    }
    tree_->expandAll();
    // Names and sources are read whole: the columns take the width of their longest text.
    for (int c = 0; c < tree_->columnCount(); ++c) tree_->resizeColumnToContents(c);
    if (current != nullptr) tree_->setCurrentItem(current);
}

PortfolioGroup* CPortfolioDefinitionDlg::SelectedGroup() const {
    QTreeWidgetItem* item = tree_->currentItem();
    return item ? static_cast<PortfolioGroup*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

PortfolioElement* CPortfolioDefinitionDlg::SelectedElement() const {
    QTreeWidgetItem* item = tree_->currentItem();
    // A group row has nothing stored in column 1, and an unset value reads back as null. The other
    // methods use that null to tell a group row from an element row.
    return item ? static_cast<PortfolioElement*>(item->data(1, Qt::UserRole).value<void*>()) : nullptr;
}

void CPortfolioDefinitionDlg::AddGroup(bool insert) {
    CPortfolioGroupDlg dialog(workspace_, portfolio_, nullptr, this);
    // With an element row selected, SelectedGroup gives the group around it, so the new group is
    // placed relative to that one.
    if (insert) dialog.before = SelectedGroup();
    if (dialog.exec() == QDialog::Accepted) note_current_portfolio_item(dialog.Group(), nullptr);
    Refill();
}

void CPortfolioDefinitionDlg::AddElement(bool insert) {
    PortfolioGroup* group = SelectedGroup();
    // With no row selected, the element goes to the first group; only a portfolio without groups
    // leads to the warning.
    if (group == nullptr) group = portfolio_.FirstGroup();
    if (group == nullptr) {
        show_warning("Add a group to the portfolio first.");
        return;
    }
    CPortfolioElementDlg dialog(workspace_, portfolio_, *group, nullptr, this);
    if (insert) dialog.before = SelectedElement();
    if (dialog.exec() == QDialog::Accepted) note_current_portfolio_item(group, dialog.Element());
    Refill();
}

void CPortfolioDefinitionDlg::EditSelected() {
    PortfolioGroup* group = SelectedGroup();
    if (group == nullptr) return;
    // The element is tested first because a selected element also reports a group; the other way
    // round its group would be edited instead. The result of exec() is not needed, as the dialogs
    // write to the portfolio themselves.
    if (PortfolioElement* element = SelectedElement()) {
        CPortfolioElementDlg dialog(workspace_, portfolio_, *group, element, this);
        dialog.exec();
    } else {
        CPortfolioGroupDlg dialog(workspace_, portfolio_, group, this);
        dialog.exec();
    }
    Refill();
}

// Removes the element if one is selected, otherwise the group, without asking first.
void CPortfolioDefinitionDlg::RemoveSelected() {
    PortfolioGroup* group = SelectedGroup();
    if (group == nullptr) return;
    if (PortfolioElement* element = SelectedElement())
        portfolio_.RemoveElement(element);
    else
        portfolio_.RemoveGroup(group);
    // The noted pointers may refer to what was just removed, so both are cleared before the tree
    // is rebuilt.
    note_current_portfolio_item(nullptr, nullptr);
    workspace_.NoteDocumentChange();
    Refill();
}

// An empty name is ignored and the old one stays. The workspace is marked as changed here just for
// a new name, since the group and element edits have already reported themselves.
void CPortfolioDefinitionDlg::accept() {
    const std::string name = trimmed(fw::to_bytes(name_->text()));
    if (!name.empty() && name != portfolio_.Name) {
        portfolio_.SetName(name);
        workspace_.NoteDocumentChange();
    }
    fw::Dialog::accept();
}

}  // namespace jov
