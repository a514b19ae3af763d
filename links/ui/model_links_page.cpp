/*
 * Builds and runs the property page on which the user manages a model's links to workbooks,
 * database records and workspace programs. The rows are filled from the model's linked lists of
 * sources, each row holding a pointer to its source. UpdateControls derives `selection` and the
 * enabled buttons from the selected row, and the row handlers start from that state. Changes go
 * into the model at once, and the rows are then filled again from it. For that reason
 * manage_model_links saves an undo state before the page is built, and on cancel goes back to it
 * and closes the programs that conversions made.
 */
#include "links/ui/model_links_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "core/prompt.h"
#include "core/text_utilities.h"
#include "links/calc_program.h"
#include "links/link_sources.h"
#include "links/link_utilities.h"
#include "links/ui/linked_nodes_dialog.h"
#include "links/ui/range_names_dialog.h"
#include "links/ui/spreadsheet_chooser.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Model texts are std::string and widget texts are QString; Qt converts as UTF-8 in both
// directions.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Column 0 of a row holds its LinkSource pointer under this role.
constexpr int kSourceRole = Qt::UserRole;
// The ids that Button() accepts. The combo boxes and the override check boxes have none.
enum ButtonId {
    kRevert = 62561,
    kConvert = 62560,
    kUpdateDefs = 62219,
    kUpdateCalc = 62220,
    kRemove = 62117,
    kBrowse = 62114,
    kShowNodes = 62276,
    kShowCalcNodes = 62279,
    kNewSpreadsheet = 3,
};

// clang-format off
constexpr char kCalcProgramNote[] = "A calculation program is usually a converted spreadsheet. Values in this program can be used as calculation links or in get/pays.";
// clang-format on

bool same_no_case(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts are needed because std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// `from` must not be empty, as an empty text is found at every position and the loop would not
// end. The search goes on behind the inserted text, so a match that a replacement creates is left:
// one pass turns ",,," into ",,".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// The text of the "Override" column. Both flags are tested first, since either single test would
// also hold for a source that has both.
std::string source_override_text(const LinkSource& source) {
    const bool init = (source.flags & LINK_SOURCE_INIT_OVERRIDE) != 0;
    const bool calc = (source.flags & LINK_SOURCE_CALC_OVERRIDE) != 0;
    if (init && calc) return "Init & Calc override";
    if (init) return "Init override";
    if (calc) return "Calc override";
    return "(none)";
}

// Calculation links come first, as in the heading "Calc/Init Nodes": 3 calculation links and 2
// initialization links in a model of 40 nodes give "3/2 of 40". Three ints of at most 11
// characters and the fixed text fit the buffer.
std::string source_node_counts_text(const CDrawDoc& model, const LinkSource& source) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d/%d of %d", static_cast<int>(source.calc_count),
                  static_cast<int>(source.init_count), count_model_nodes(model, false));
    return buffer;
}

// Splits a typed "model, project" label into its two ids. Spaces are dropped and runs of commas
// become one, so "12,, 34" gives "12" and "34". The commas are reduced in a loop because one pass
// of replace_all can leave a pair behind. Without a comma the outputs stay untouched; if an id is
// empty the result is false although both were written.
bool parse_database_label(const std::string& typed, std::string& model_id, std::string& project_id) {
    std::string text;
    for (char c : typed)
        if (c != ' ') text += c;
    while (text.find(",,") != std::string::npos) text = replace_all(text, ",,", ",");
    // This has to come before the filter below, which drops letters and slashes: "N/A" would
    // vanish there and leave its id empty. Only the spelling in capitals is recognised.
    text = replace_all(text, "N/A", kLinkIdNotApplicableText);
    std::string kept;
    for (char c : text)
        if (std::string("0123456789,-").find(c) != std::string::npos) kept += c;
    // The model id ends at the first comma and the project id starts after the last one, so a
    // middle part is ignored: "1,2,3" gives "1" and "3".
    const std::size_t first = kept.find(','), last = kept.rfind(',');
    if (first == std::string::npos) return false;
    model_id = kept.substr(0, first);
    project_id = kept.substr(last + 1);
    return !model_id.empty() && !project_id.empty();
}

// Creates the widgets, connects them and then loads the model. The order matters: Refresh ends in
// UpdateControls, which uses both lists, the buttons and the check boxes, so they must exist by
// then. The model and the host are kept by pointer and reference and must outlive the page.
CModelLinks::CModelLinks(CDrawDoc& model_, LinkDialogHost& host, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Links"), parent), model(&model_), host_(host) {
    SetHelpTopic(kModelLinksHelp);
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(QStringLiteral("External Links"), this));
    tabs_ = new QTabBar(this);
    tabs_->addTab(QStringLiteral("Spreadsheet"));
    tabs_->addTab(QStringLiteral("Database"));
    top->addWidget(tabs_);
    const auto make_list = [this](const QStringList& headers) {
        auto* list = new QTreeWidget(this);
        list->setRootIsDecorated(false);
        list->setAllColumnsShowFocus(true);
        list->setHeaderLabels(headers);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setEditTriggers(QAbstractItemView::EditKeyPressed);
        list->installEventFilter(this);
        connect(list, &QTreeWidget::itemSelectionChanged, this, &CModelLinks::UpdateControls);
        // itemChanged is emitted for texts set by code as well as for those typed by the user.
        // `editing_` tells them apart: it is true only while a label edit is open, and code that
        // sets labels switches it off first. It is cleared here before EndLabelEdit runs, so the
        // texts set there do not come back as another edit.
        connect(list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
            if (!editing_ || column != 0) return;
            editing_ = false;
            EndLabelEdit(s(item->text(0)));
        });
        return list;
    };
    sheet_list_ = make_list({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Calc/Init Nodes"),
                             QStringLiteral("Override")});
    database_list_ = make_list({QStringLiteral("Record"), QStringLiteral("Source"), QStringLiteral("Calc/Init Nodes"),
                                QStringLiteral("Override")});
    top->addWidget(sheet_list_, 1);
    top->addWidget(database_list_, 1);

    auto* row = new QHBoxLayout;
    remove_ = new QPushButton(QStringLiteral("&Remove"), this);
    browse_ = new QPushButton(QStringLiteral("&Browse"), this);
    show_nodes_ = new QPushButton(QStringLiteral("&Show Nodes"), this);
    new_sheet_ = new QPushButton(QStringLiteral("Create Lin&k to New Spreadsheet"), this);
    init_override_ = new QCheckBox(QStringLiteral("&Init override"), this);
    calc_override_ = new QCheckBox(QStringLiteral("&Calc override"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{remove_, browse_, show_nodes_, new_sheet_, init_override_,
                                                      calc_override_})
        row->addWidget(w);
    top->addLayout(row);

    auto* programs = new QGroupBox(QStringLiteral("Links to Programs in the Workspace"), this);
    auto* grid = new QGridLayout(programs);
    grid->addWidget(new QLabel(QStringLiteral("Data Definitions Program"), programs), 0, 0);
    defs_combo_ = new QComboBox(programs);
    update_defs_ = new QPushButton(QStringLiteral("&Update"), programs);
    grid->addWidget(defs_combo_, 0, 1);
    grid->addWidget(update_defs_, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Values in this program can be used in node data or in get/pays."),
                               programs),
                    1, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Calculation Program"), programs), 2, 0);
    calc_combo_ = new QComboBox(programs);
    update_calc_ = new QPushButton(QStringLiteral("Up&date"), programs);
    show_calc_nodes_ = new QPushButton(QStringLiteral("Show &Nodes"), programs);
    grid->addWidget(calc_combo_, 2, 1);
    grid->addWidget(update_calc_, 2, 2);
    grid->addWidget(show_calc_nodes_, 2, 3);
    grid->addWidget(new QLabel(QString::fromLatin1(kCalcProgramNote), programs), 3, 0, 1, 4);
    convert_ = new QPushButton(QStringLiteral("Convert to Calc &Program"), programs);
    revert_ = new QPushButton(QStringLiteral("Revert to &Linked"), programs);
    grid->addWidget(convert_, 4, 1);
    grid->addWidget(revert_, 4, 2);
    top->addWidget(programs);

    connect(tabs_, &QTabBar::currentChanged, this, &CModelLinks::OnTabChanged);
    connect(browse_, &QPushButton::clicked, this, &CModelLinks::OnBrowse);
    connect(remove_, &QPushButton::clicked, this, &CModelLinks::OnRemove);
    connect(show_nodes_, &QPushButton::clicked, this, [this] { OnShowNodes(false); });
    connect(show_calc_nodes_, &QPushButton::clicked, this, [this] { OnShowNodes(true); });
    // `activated` is emitted for a choice by the user only, so the setCurrentIndex calls in
    // Refresh do not run OnProgramChanged.
    connect(defs_combo_, qOverload<int>(&QComboBox::activated), this, [this] { OnProgramChanged(false); });
    connect(calc_combo_, qOverload<int>(&QComboBox::activated), this, [this] { OnProgramChanged(true); });
    connect(update_defs_, &QPushButton::clicked, this, [this] { OnUpdateProgram(false); });
    connect(update_calc_, &QPushButton::clicked, this, [this] { OnUpdateProgram(true); });
    connect(convert_, &QPushButton::clicked, this, &CModelLinks::OnConvert);
    connect(revert_, &QPushButton::clicked, this, &CModelLinks::OnRevert);
    connect(new_sheet_, &QPushButton::clicked, this, &CModelLinks::OnNewSpreadsheet);
    connect(init_override_, &QCheckBox::clicked, this, [this](bool on) { OnOverride(false, on); });
    connect(calc_override_, &QCheckBox::clicked, this, [this](bool on) { OnOverride(true, on); });

    // Opening.
    for (const LinkSource* src = model->link_sources; src; src = src->next)
        ++((src->flags & LINK_SOURCE_DATABASE) ? databaseSourceCount : sheetSourceCount);
    init_override_->hide();
    calc_override_->hide();
    Refresh(true);
    const bool embedded = model->workspace && model->workspace->embedded;
    if (embedded && !model->link_sources) new_sheet_->setText(QStringLiteral("Create Lin&k to This Workbook"));
    // The database tab opens first only when it has rows and the spreadsheet tab has none.
    const bool database_first = sheet_list_->topLevelItemCount() == 0 && database_list_->topLevelItemCount() > 0;
    tabs_->setCurrentIndex(database_first ? 1 : 0);
    // Called directly because currentChanged is not emitted when the index stays the same, as it
    // does when tab 0 is chosen here. For tab 1 the handler runs twice with the same outcome.
    OnTabChanged(tabs_->currentIndex());
}

QTreeWidget* CModelLinks::CurrentList() const { return databaseTab ? database_list_ : sheet_list_; }

QPushButton* CModelLinks::Button(int id) const {
    switch (id) {
    case kRevert: return revert_;
    case kConvert: return convert_;
    case kUpdateDefs: return update_defs_;
    case kUpdateCalc: return update_calc_;
    case kRemove: return remove_;
    case kBrowse: return browse_;
    case kShowNodes: return show_nodes_;
    case kShowCalcNodes: return show_calc_nodes_;
    case kNewSpreadsheet: return new_sheet_;
    default: return nullptr;
    }
}

// The name of the program that the model records as its calculation program or its data
// definitions program, empty when it has none.
std::string CModelLinks::ProgramRecord(bool calculation) const {
    if (calculation) return has_calculation_program(*model) ? calculation_program_name(*model) : std::string();
    return model->has_include_1 ? model->include_path_1 : std::string();
}

// Brings the page in line with the model. The combo boxes are refilled only on request, which is
// needed when workspace programs may have been added or renamed; otherwise just the chosen entries
// and the lists are renewed.
void CModelLinks::Refresh(bool refill_combos) {
    if (refill_combos) {
        for (QComboBox* box : {defs_combo_, calc_combo_}) {
            box->clear();
            box->addItem(QString::fromLatin1(kNoProgram));
        }
        if (model->workspace)
            for (const auto& d : model->workspace->documents()) {
                // Only text documents can be linked programs; the cast gives null for other
                // documents. Driver and command programs are not offered.
                const auto* program = dynamic_cast<const CEditTextDoc*>(d.get());
                if (!program || program->IsDriverProgram() || program->IsCommandProgram()) continue;
                defs_combo_->addItem(q(program->title));
                calc_combo_->addItem(q(program->title));
            }
    }
    for (bool calculation : {false, true}) {
        QComboBox* box = calculation ? calc_combo_ : defs_combo_;
        const std::string record = ProgramRecord(calculation);
        // Entry 0 stands for no program. A recorded program that is not among the entries leaves
        // the box at -1, that is blank, and OnProgramChanged and OnUpdateProgram then do nothing.
        int chosen = record.empty() ? 0 : -1;
        for (int i = 1; i < box->count() && !record.empty(); ++i)
            if (same_no_case(s(box->itemText(i)), record)) {
                chosen = i;
                break;
            }
        box->setCurrentIndex(chosen);
    }
    FillLists();
}

// Adds one row for a source. A database name has the parts first|model|project, shown as "Model
// ID: 12; Project ID: 34" with the first part in column 1; BeginLabelEdit relies on the colons and
// the semicolon of that label. For other sources `type` is shown, and its text is later compared
// to tell "Excel" from "1-2-3" rows.
void CModelLinks::AddSourceRow(QTreeWidget* list, LinkSource* source, const char* type) {
    auto* item = new QTreeWidgetItem(list);
    const std::string name = source->name ? source->name : "";
    if (source->flags & LINK_SOURCE_DATABASE) {
        item->setText(0, q("Model ID: " + link_text_middle_field(*model, name, true) +
                           "; Project ID: " + link_text_last_field(*model, name, true)));
        item->setText(1, q(link_text_first_field(name)));
    } else {
        item->setText(0, q(link_source_name(*model, source, true)));
        item->setText(1, QString::fromLatin1(type));
    }
    item->setText(2, q(source_node_counts_text(*model, *source)));
    item->setText(3, q(source_override_text(*source)));
    // The row does not own the source. Once sources have been removed or replaced the pointer may
    // be stale, so the lists must be filled again before SelectedSource is used.
    item->setData(0, kSourceRole, QVariant::fromValue(static_cast<void*>(source)));
    // Without this flag editItem would open no editor on the row.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
}

// Rebuilds both lists from the model. This deletes the old items, so no item pointer taken before
// the call may be used after it.
void CModelLinks::FillLists() {
    const bool was_editing = editing_;
    // The rows are attached to their list when their texts are set, so each text emits
    // itemChanged; with `editing_` on, a label would be taken for the end of an edit.
    editing_ = false;
    sheet_list_->clear();
    database_list_->clear();
    for (LinkSource* src = model->link_sources; src; src = src->next)
        AddSourceRow((src->flags & LINK_SOURCE_DATABASE) ? database_list_ : sheet_list_, src, "Excel");
    for (LinkSource* src = model->lotus_link_sources; src; src = src->next) AddSourceRow(sheet_list_, src, "1-2-3");
    // Both lists get a selected first row, so there is a selection after switching tabs too.
    // Selecting runs UpdateControls through the signal, and the call below covers lists that are
    // empty.
    for (QTreeWidget* list : {sheet_list_, database_list_})
        if (list->topLevelItemCount() > 0) list->topLevelItem(0)->setSelected(true);
    editing_ = was_editing;
    UpdateControls();
}

// The source behind the selected row of the shown list, or null when nothing is selected.
LinkSource* CModelLinks::SelectedSource() const {
    const QList<QTreeWidgetItem*> items = CurrentList()->selectedItems();
    return items.isEmpty() ? nullptr : static_cast<LinkSource*>(items.front()->data(0, kSourceRole).value<void*>());
}

// An index outside the list, such as -1, clears the selection.
void CModelLinks::SelectRow(int index) {
    QTreeWidget* list = CurrentList();
    for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setSelected(i == index);
    UpdateControls();
}

// Recomputes `selection` and everything that depends on it. It must run after a change of
// selection, tab or links, because the handlers use `selection` as a row index without looking it
// up again.
void CModelLinks::UpdateControls() {
    QTreeWidget* list = CurrentList();
    selection = -1;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected()) {
            selection = i;
            break;
        }
    const bool embedded = model->workspace && model->workspace->embedded;
    const bool row = selection >= 0;
    convert_->setEnabled(!embedded && !databaseTab && row);
    revert_->setEnabled(!databaseTab && has_calculation_program(*model));
    // In an embedded workspace a new link is offered only while the model has no source in its
    // main list.
    new_sheet_->setEnabled(!databaseTab && !(embedded && model->link_sources));
    browse_->setEnabled(!embedded && row);
    remove_->setEnabled(!embedded && row);
    show_nodes_->setEnabled(row);
    update_defs_->setEnabled(model->has_include_1 && !model->include_path_1.empty());
    update_calc_->setEnabled(has_calculation_program(*model));
    show_calc_nodes_->setEnabled(has_calculation_program(*model));
    // The override boxes show the selected source's choice; a 1-2-3 workbook takes none.
    const LinkSource* source = SelectedSource();
    const bool own = source != nullptr && !(row && CurrentList()->topLevelItem(selection)->text(1) == QLatin1String("1-2-3"));
    // The boxes are connected to `clicked`, which setChecked does not emit; the block also keeps
    // `toggled` from going out while the boxes merely show the source's state.
    init_override_->blockSignals(true);
    calc_override_->blockSignals(true);
    init_override_->setChecked(own && (source->flags & LINK_SOURCE_INIT_OVERRIDE));
    calc_override_->setChecked(own && (source->flags & LINK_SOURCE_CALC_OVERRIDE));
    init_override_->blockSignals(false);
    calc_override_->blockSignals(false);
    init_override_->setEnabled(own);
    // A calculation override can be chosen for spreadsheets only, an initialization override for
    // database sources as well.
    calc_override_->setEnabled(own && !databaseTab);
}

// Moves an override to the selected source or takes it away. The flag is first cleared on the
// sources of the same kind: if workbook A has the calculation override and it is ticked for B, A
// loses it, while database sources keep theirs.
void CModelLinks::OnOverride(bool calculation, bool on) {
    LinkSource* source = SelectedSource();
    if (!source) return;
    const std::uint16_t flag = calculation ? LINK_SOURCE_CALC_OVERRIDE : LINK_SOURCE_INIT_OVERRIDE;
    const std::uint16_t kind = source->flags & LINK_SOURCE_DATABASE;
    // One source of each kind carries each override.
    for (LinkSource* other = model->link_sources; other; other = other->next)
        if ((other->flags & LINK_SOURCE_DATABASE) == kind) other->flags &= static_cast<std::uint16_t>(~flag);
    if (on) source->flags |= flag;
    // The texts are rewritten in place because the flag may have left another row, and refilling
    // the lists would move the selection to the first row. Column 3 is ignored by the itemChanged
    // handler.
    for (QTreeWidget* list : {sheet_list_, database_list_})
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            const auto* src = static_cast<const LinkSource*>(item->data(0, kSourceRole).value<void*>());
            if (src) item->setText(3, q(source_override_text(*src)));
        }
    model->UpdateStatusFlags(0, 0, 1, 1);
    UpdateControls();
}

// `databaseTab` is set first because CurrentList, and through it UpdateControls, depends on it.
// With fewer than two sources of a kind there is no choice between them, so the override boxes and
// column 3 are hidden.
void CModelLinks::OnTabChanged(int tab) {
    databaseTab = tab == 1;
    sheet_list_->setVisible(!databaseTab);
    database_list_->setVisible(databaseTab);
    new_sheet_->setVisible(!databaseTab);
    const int count = databaseTab ? databaseSourceCount : sheetSourceCount;
    init_override_->setVisible(count >= 2);
    calc_override_->setVisible(count >= 2);
    CurrentList()->setColumnHidden(3, count < 2);
    UpdateControls();
}

// Handles Delete and F2 in the lists while a row is selected. Returning true keeps the key from
// the list, whose own edit key would open the editor on the displayed label instead of the text
// from BeginLabelEdit. Other events go to the base class.
bool CModelLinks::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == sheet_list_ || watched == database_list_) && event->type() == QEvent::KeyPress && selection >= 0) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            OnRemove();
            return true;
        }
        if (key == Qt::Key_F2) {
            QTreeWidgetItem* item = CurrentList()->topLevelItem(selection);
            const std::string start = BeginLabelEdit();
            // The start text is set with `editing_` off, so that this change is not taken for the
            // user's input; the flag is switched on just before the editor opens.
            editing_ = false;
            item->setText(0, q(start));
            editing_ = true;
            CurrentList()->editItem(item, 0);
            return true;
        }
    }
    return fw::PropertyPage::eventFilter(watched, event);
}

// Returns the text an edit starts with and keeps the shown label for EndLabelEdit to restore. A
// database label is shortened to its ids: in "Model ID: 12; Project ID: 34" the text between the
// first colon and the last semicolon is "12", the text after the last colon "34", which gives "12,
// 34".
std::string CModelLinks::BeginLabelEdit() {
    if (selection < 0) return {};
    const std::string text = s(CurrentList()->topLevelItem(selection)->text(0));
    saved_label_ = text;
    if (!databaseTab) return text;
    const std::size_t colon = text.find(':'), semicolon = text.rfind(';'), last_colon = text.rfind(':');
    auto trim = [](std::string t) {
        while (!t.empty() && t.front() == ' ') t.erase(0, 1);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    };
    const std::string model_id = colon != std::string::npos && semicolon != std::string::npos
                                     ? trim(text.substr(colon + 1, semicolon - colon - 1))
                                     : std::string();
    const std::string project_id = last_colon != std::string::npos ? trim(text.substr(last_colon + 1)) : std::string();
    return model_id + ", " + project_id;
}

void CModelLinks::EndLabelEdit(const std::string& text) {
    if (selection < 0) return;
    QTreeWidgetItem* item = CurrentList()->topLevelItem(selection);
    LinkSource* source = SelectedSource();
    if (!source) return;
    const bool was_editing = editing_;
    editing_ = false;
    if (databaseTab) {
        std::string model_id, project_id;
        // Input without two ids puts the saved label back and leaves the model alone. An empty
        // text does so without a warning.
        if (text.empty() || !parse_database_label(text, model_id, project_id)) {
            if (!text.empty())
                show_warning("Please enter a Model ID (or N/A) followed by a comma and then a Project ID (or N/A).");
            item->setText(0, q(saved_label_));
            editing_ = was_editing;
            return;
        }
        const std::string old_name = source->name ? source->name : "";
        // The first part of the name is kept and only the ids are exchanged: for a source X, the
        // input "12, 34" gives "X|12|34".
        const std::string new_name = link_text_first_field(old_name) + "|" + model_id + "|" + project_id;
        rename_link_source(*model, old_name, new_name, LINK_KIND_DATABASE);
    } else if (!text.empty() && item->text(1) == QLatin1String("Excel")) {
        rename_link_source(*model, s(item->text(0)) == text ? text : link_source_name(*model, source, true), text,
                           LINK_KIND_SPREADSHEET);
    }
    // The labels are read from the sources again, which also drops a text typed into a 1-2-3 row,
    // since such a row is not renamed.
    FillLists();
    model->UpdateStatusFlags(0, 0, 1, 1);
}

// For a database source the host's settings dialog is opened; for an Excel source the user picks
// another workbook and the links are renamed to it. 1-2-3 rows are left alone.
void CModelLinks::OnBrowse() {
    LinkSource* source = SelectedSource();
    if (!source) return;
    if (databaseTab) {
        if (host_.EditDatabaseSettings()) FillLists();
        return;
    }
    QTreeWidgetItem* item = CurrentList()->topLevelItem(selection);
    if (item->text(1) != QLatin1String("Excel")) return;
    const std::string workspace_path = model->workspace ? model->workspace->pathName : std::string();
    std::string path = link_source_name(*model, source, false);
    // Taken before the chooser runs, since `path` holds the chosen file afterwards. Old and new
    // name are both made relative to the workspace path, so that they have the same form.
    const std::string old_name = make_relative_path(path, workspace_path);
    if (!choose_spreadsheet_file(path, this)) return;
    rename_link_source(*model, old_name, make_relative_path(path, workspace_path), LINK_KIND_SPREADSHEET);
    FillLists();
    model->UpdateStatusFlags(0, 0, 1, 1);
}

// Asks before removing links. A source with both kinds of links gets a prompt for all,
// initialization only or calculation only; otherwise a plain question is enough, as there is just
// one kind to remove.
void CModelLinks::OnRemove() {
    LinkSource* source = SelectedSource();
    if (!source) return;
    QTreeWidgetItem* item = CurrentList()->topLevelItem(selection);
    const std::string name = s(item->text(0)), type = s(item->text(1));
    bool calc = false, init = false;
    if (source->calc_count != 0 && source->init_count != 0) {
        PromptRequest request;
        request.button_count = 4;
        request.question = "The spreadsheet:\n    " + name +
                           "\nhas both initialization links and calculation links to it. Which links do you want to remove?";
        request.caption = "Remove Link";
        request.yes_text = "&All";
        request.first_option = "&Init only";
        request.second_option = "&Calc only";
        const int answer = ask_prompt(request);
        if (answer == kPromptCancel) return;
        calc = answer == kPromptYes || answer == kPromptSecondOption;
        init = answer == kPromptYes || answer == kPromptFirstOption;
    } else {
        const std::string question = (source->flags & LINK_SOURCE_DATABASE)
                                         ? "Are you sure you want to remove all links to records with " + name + "?"
                                         : "Are you sure you want to remove all links to " + type + " spreadsheet " +
                                               name + "?";
        if (!ask_yes_no(question)) return;
        calc = source->calc_count != 0;
        // A source with neither kind of link is treated as an initialization source, so the
        // removal is still requested for one kind.
        init = !calc;
    }
    remove_source_links(*model, source, calc, init);
    // `source` and `item` must not be used from here on: the source may be gone and the rows are
    // replaced.
    FillLists();
    model->UpdateStatusFlags(0, 0, 1, 1);
}

// A null source makes the dialog show the nodes of the calculation program instead of those of a
// link source.
void CModelLinks::OnShowNodes(bool calculation_program) {
    LinkSource* source = calculation_program ? nullptr : SelectedSource();
    if (!calculation_program && !source) return;
    if (calculation_program && !has_calculation_program(*model)) return;
    CShowLinkedNodesDlg dialog(*model, source, 0, host_, this);
    if (dialog.exec() == LINKED_NODES_GONE_TO_NODE) {
        // Going to a node closes the whole sheet with OK rather than cancel, so manage_model_links
        // keeps the changes made so far; `goneToNode` records why it closed.
        goneToNode = true;
        if (auto* sheet = qobject_cast<QDialog*>(window())) sheet->accept();
    }
}

void CModelLinks::OnProgramChanged(bool calculation) {
    QComboBox* box = calculation ? calc_combo_ : defs_combo_;
    const int index = box->currentIndex();
    if (index < 0) return;
    // Read before anything is stored, so this is still the previous program, the one the question
    // has to name.
    const std::string record = ProgramRecord(calculation);
    if (index == 0) {
        if (record.empty()) return;
        if (ask_yes_no("Are you sure you want to remove all links to Jov program " + record + "?")) {
            set_model_path_record(*model, calculation, std::string());
            if (calculation) clear_calc_program_links(*model);
        } else {
            // The user declined, so the box is set back to the recorded program.
            Refresh(false);
        }
    } else {
        set_model_path_record(*model, calculation, s(box->itemText(index)));
    }
    model->UpdateStatusFlags(0, 0, 1, 1);
    UpdateControls();
}

// Converts the workbook again and links the model to the new program. Blank and "no program" boxes
// are ignored.
void CModelLinks::OnUpdateProgram(bool calculation) {
    QComboBox* box = calculation ? calc_combo_ : defs_combo_;
    if (box->currentIndex() <= 0) return;
    const std::string title = s(box->currentText());
    CEditTextDoc* old = model->workspace ? model->workspace->FindProgramByName(title) : nullptr;
    // Frees the title for the new program. If "Rates" is converted again as "Rates", the old one
    // stays "Rates (old)"; if the conversion fails or yields another title, the old one becomes
    // "Rates" again.
    if (old) old->title = title + " (old)";
    ConvertedPrograms made;
    std::string program_title;
    bool prefix = false;
    const bool ok = host_.ConvertWorkbook(*model, ProgramRecord(calculation), made, program_title, prefix);
    if (!ok || program_title != title) {
        if (old) old->title = title;
    }
    if (!ok) return;
    // The model is pointed at the new program, and the line below records what was made so that
    // cancelling the sheet can close it.
    set_model_path_record(*model, calculation, program_title);
    (calculation ? updatedCalcProgram : createdDefsProgram) = made;
    Refresh(true);
}

// Turns the selected spreadsheet link into a calculation program. The checks and the user's
// confirmation come first, and the model's links are switched only after the host reports that the
// programs were made.
void CModelLinks::OnConvert() {
    LinkSource* source = SelectedSource();
    if (!source || databaseTab) return;
    if (!can_convert_to_calc_program(*model)) return;
    if (!confirm_macro_nodes_not_converted(*model)) return;
    // A copy is kept because the name is needed again after the conversion has run.
    const std::string name = link_source_name(*model, source, false);
    ConvertedPrograms made;
    std::string title;
    bool prefix = false;
    try {
        if (host_.ConvertWorkbook(*model, name, made, title, prefix)) {
            convert_to_calc_program(*model, name, title, prefix);
            createdCalcProgram = made;
            Refresh(true);
        }
    } catch (const JovError&) {
        // Shown when raised; the model keeps what was done.
    }
    model->UpdateStatusFlags(0, 0, 1, 1);
}

void CModelLinks::OnRevert() {
    // Taken before the revert, since the search below needs the name the model had until then.
    const std::string program = calculation_program_name(*model);
    const int result = revert_to_linked(*model);
    if (result == 0) return;
    Refresh(false);
    if (result == 1) {
        // The new workbook source is named after the program: the user locates the workbook.
        int row = -1;
        // Selects the first row whose name equals the program's, ignoring case, and deselects the
        // others.
        for (int i = 0; i < sheet_list_->topLevelItemCount(); ++i) {
            const bool match = same_no_case(s(sheet_list_->topLevelItem(i)->text(0)), program);
            sheet_list_->topLevelItem(i)->setSelected(match && row < 0);
            if (match && row < 0) row = i;
        }
        // This must come before OnBrowse, which works on `selection`. The revert button is enabled
        // on the spreadsheet tab only, so the row belongs to the list OnBrowse looks at.
        UpdateControls();
        if (row >= 0) OnBrowse();
    }
    model->UpdateStatusFlags(0, 0, 1, 1);
}

void CModelLinks::OnNewSpreadsheet() {
    CSpreadsheetNameDlg chooser(this);
    chooser.model = model;
    chooser.linkKind = kCellNamesChooseLink;
    const bool embedded = model->workspace && model->workspace->embedded;
    chooser.hideSources = embedded ? 0 : 1;
    // In an embedded workspace the chooser starts with the workspace's own file. `embedded` is
    // true only when there is a workspace, so the pointer is valid here.
    if (embedded) chooser.fileName = model->workspace->pathName;
    if (chooser.exec() == QDialog::Accepted) Refresh(false);
}

// Runs the sheet and returns true when the changes are kept. The undo state has to be saved before
// the page exists, because its handlers change the model while the sheet is open.
bool manage_model_links(CDrawDoc& model, LinkDialogHost& host, QWidget* parent) {
    save_drawing_undo(model, "Manage Links");
    fw::PropertySheet sheet(QStringLiteral("Manage Links - %1").arg(q(model.title)), parent);
    auto* page = new CModelLinks(model, host);
    sheet.AddPage(page);
    const bool ok = sheet.exec() == QDialog::Accepted;
    if (ok) {
        model.UpdateStatusFlags(0, 0, 1, 1);
        return true;
    }
    // Cancelled: the drawing is restored first, then the workspace is put back, as the code below
    // handles programs and titles separately.
    undo_drawing(model, -1);
    // Entries are null when no such program was made. The new programs are closed before the old
    // titles are restored, so that a new "Rates" and an old "Rates (old)" do not end up with the
    // same title.
    for (const ConvertedPrograms* made : {&page->createdCalcProgram, &page->createdDefsProgram,
                                          &page->updatedCalcProgram})
        for (CEditTextDoc* d : {made->display, made->program})
            if (d) host.CloseProgram(*d);
    if (model.workspace)
        for (const auto& d : model.workspace->documents()) {
            // OnUpdateProgram leaves a replaced program with this suffix; cutting it off gives the
            // program its title back.
            const std::size_t at = d->title.find(" (old)");
            if (at != std::string::npos) d->title.erase(at);
        }
    return false;
}

}  // namespace jov
