/*
 * Lists the named ranges of one workbook and either hands back the one picked or makes linked
 * nodes from the rows chosen. The first show runs OnInitDialog, which reads the names once into
 * rangeNames; FillList then rebuilds the visible list from that vector whenever a filter box
 * changes. The public fields and the check boxes hold the same choices, copied one way by
 * WriteControls and the other by ReadControls. A caller sets model, formulasOnly, selectedName and
 * the like between construction and the first show. accept ends the path: it validates the row or
 * creates the nodes, then stores the choices for the next dialog.
 */
#include "links/ui/range_names_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/errors.h"
#include "core/identifier.h"
#include "core/text_utilities.h"
#include "links/link_sources.h"
#include "links/link_utilities.h"
#include "links/ui/link_dialogs.h"
#include "model/draw_doc.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "views/diagram_arrange.h"
#include "views/diagram_geometry.h"
#include "views/formula_arcs.h"
#include "workspace/workspace.h"

namespace jov {

// The constructor starts from these choices and accept writes them back, so a cancelled dialog
// leaves them as they were.
RememberedRangeNameChoices remembered_range_name_choices;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// The order must match the header labels set in OnInitDialog and the texts built in AddRow. Select
// mode has only the first four columns.
enum Column { kColName, kColLocation, kColType, kColCount, kColRows, kColColumns };

// Orders by lower-cased bytes; when one text begins the other, the shorter comes first, so "Tax"
// stands before "tax_rate". Texts differing only in case are not less either way.
bool less_no_case(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Drops every apostrophe, so a location such as 'My Sheet'!$A$1 becomes My Sheet!$A$1.
std::string without_quotes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
    return text;
}

}  // namespace

// Only a required count of 1 filters here. Other counts, such as 5, let every size through, and
// ValidateSelection asks about a mismatch later.
bool range_name_passes(const RangeNameEntry& entry, const RangeNameFilter& filter) {
    if (filter.required_count == 1 && entry.count != 1) return false;
    // Matches anywhere in the name and minds case, so a sheet-qualified "Sheet1!Print_Area" is
    // dropped too.
    if (entry.name.find("Print_Area") != std::string::npos) return false;
    const bool formula = entry.type == "Formula";
    // formulas_only decides alone; show_formulas matters only when it is off.
    if (filter.formulas_only) return formula;
    return filter.show_formulas || !formula;
}

// Needs keys that are already in order. With "Alpha" and "Cost" present, "beta" gets position 1; a
// key equal to an existing one goes in front of it.
std::size_t range_name_insert_position(const std::vector<std::string>& keys, const std::string& key) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!less_no_case(keys[i], key)) return i;
    return keys.size();
}

// Only the arguments are known here, so what depends on fields the caller sets afterwards waits
// for OnInitDialog. The link_kind argument is kept apart in constructed_link_kind_ because
// linkKind changes with the check box.
CCellNamesDlg::CCellNamesDlg(const std::string& workbook_, int required_count, int node_role, int mode_,
                             int link_kind, QWidget* parent)
    : fw::Dialog(parent, kRangeNamesHelp),
      requiredCount(required_count),
      nodeRole(node_role),
      mode(mode_),
      linkKind(link_kind),
      chooseLinkKind(link_kind == kCellNamesChooseLink ? 1 : 0),
      workbook(workbook_),
      constructed_link_kind_(link_kind) {
    const RememberedRangeNameChoices& r = remembered_range_name_choices;
    // Creating a model starts with formulas and linked ranges shown, since OnInitDialog hides both
    // boxes in that mode and the user could not turn them on.
    showFormulas = mode == RANGE_NAMES_CREATE_MODEL ? 1 : r.show_formulas;
    showLinked = mode == RANGE_NAMES_CREATE_MODEL ? 1 : r.show_linked;
    sortByLocation = r.sort_by_location;
    prefixSheet = mode == RANGE_NAMES_SELECT ? 0 : r.prefix;
    // True also when the user is still to choose the link kind, because initialization links may
    // yet be ticked.
    const bool init_values = mode == RANGE_NAMES_CREATE_VALUES && link_kind != kCellNamesCalcLinks;
    stringNodes = init_values ? r.string_nodes : 0;
    programDriverNodes = init_values ? r.program_drivers : 0;

    setWindowTitle(QStringLiteral("Range Names - path name"));
    auto* top = new QVBoxLayout(this);
    // Both lists get the same wiring and differ only in selection mode; OnInitDialog hides the one
    // the mode does not use.
    const auto make_list = [this](bool multi) {
        auto* list = new QTreeWidget(this);
        list->setRootIsDecorated(false);
        list->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
        list->setAllColumnsShowFocus(true);
        connect(list, &QTreeWidget::itemSelectionChanged, this, &CCellNamesDlg::UpdateButtons);
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
        return list;
    };
    list_multi_ = make_list(true);
    list_multi_->setObjectName(QStringLiteral("listMulti"));
    list_single_ = make_list(false);
    list_single_->setObjectName(QStringLiteral("listSingle"));
    // current_ must point at a list from the start, as the fill and selection methods all work
    // through it. OnInitDialog sets it for the mode.
    current_ = list_single_;
    top->addWidget(list_multi_, 1);
    top->addWidget(list_single_, 1);

    message_ = new QLabel(QStringLiteral("Message re creating init vs. calc linked"), this);
    top->addWidget(message_);

    auto* boxes = new QGridLayout;
    sort_box_ = new QCheckBox(QStringLiteral("Sort &by location"), this);
    linked_box_ = new QCheckBox(QStringLiteral("Show cells already &linked"), this);
    formulas_box_ = new QCheckBox(QStringLiteral("Show cells with &formulas"), this);
    link_kind_box_ = new QCheckBox(QStringLiteral("Create &Inititialization- Linked Nodes"), this);
    prefix_box_ = new QCheckBox(QStringLiteral("Prefix &node name with sheet name"), this);
    driver_box_ = new QCheckBox(QStringLiteral("Create Jov program d&river nodes "), this);
    string_box_ = new QCheckBox(QStringLiteral("Create s&tring nodes "), this);
    boxes->addWidget(sort_box_, 0, 0);
    boxes->addWidget(linked_box_, 1, 0);
    boxes->addWidget(formulas_box_, 2, 0);
    boxes->addWidget(link_kind_box_, 0, 1);
    boxes->addWidget(prefix_box_, 1, 1);
    boxes->addWidget(driver_box_, 2, 1);
    boxes->addWidget(string_box_, 3, 1);
    top->addLayout(boxes);

    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton(QStringLiteral("&Select"), this);
    ok_->setDefault(true);
    // Stays off until UpdateButtons finds a selected row.
    ok_->setEnabled(false);
    select_all_ = new QPushButton(QStringLiteral("Select &All"), this);
    go_to_ = new QPushButton(QStringLiteral("&Go to Range"), this);
    go_to_->setEnabled(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    for (QPushButton* b : {ok_, select_all_, go_to_, cancel_}) buttons->addWidget(b);
    top->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, &CCellNamesDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CCellNamesDlg::reject);
    connect(select_all_, &QPushButton::clicked, this, &CCellNamesDlg::SelectAll);
    connect(go_to_, &QPushButton::clicked, this, &CCellNamesDlg::GoToRange);
    // The clicked signal comes from the user only. WriteControls can therefore set the boxes
    // without each setChecked refilling the list.
    for (QCheckBox* b : {sort_box_, linked_box_, formulas_box_})
        connect(b, &QCheckBox::clicked, this, &CCellNamesDlg::OnFilterChanged);
    connect(link_kind_box_, &QCheckBox::clicked, this, &CCellNamesDlg::OnLinkKindChanged);
    resize(fw::DialogUnitsX(*this, 300), fw::DialogUnitsY(*this, 200));
}

// OnInitDialog sets initialised_ itself, so showing the dialog again does not read the workbook
// twice. The reject goes through a zero timer to run from the event loop and not in the middle of
// the show event.
void CCellNamesDlg::showEvent(QShowEvent* event) {
    fw::Dialog::showEvent(event);
    if (initialised_) return;
    if (!OnInitDialog()) QTimer::singleShot(0, this, &QDialog::reject);
}

// Worked out at each call, because OnInitDialog may replace workbook after the user locates a
// moved file. Without a model or workspace the stored path is used as it stands.
std::string CCellNamesDlg::ResolvedWorkbook() const {
    const CJovDoc* ws = model && model->workspace ? model->workspace : nullptr;
    return ws ? ws->ResolveLinkedPath(workbook) : workbook;
}

// The link-kind box gives either initialization or calculation links, so after this call linkKind
// is never kCellNamesChooseLink. A hidden box still returns what WriteControls put in it.
void CCellNamesDlg::ReadControls() {
    showFormulas = formulas_box_->isChecked();
    showLinked = linked_box_->isChecked();
    sortByLocation = sort_box_->isChecked();
    prefixSheet = prefix_box_->isChecked();
    programDriverNodes = driver_box_->isChecked();
    stringNodes = string_box_->isChecked();
    linkKind = link_kind_box_->isChecked() ? kCellNamesInitLinks : kCellNamesCalcLinks;
}

void CCellNamesDlg::WriteControls() {
    formulas_box_->setChecked(showFormulas);
    linked_box_->setChecked(showLinked);
    sort_box_->setChecked(sortByLocation);
    prefix_box_->setChecked(prefixSheet);
    driver_box_->setChecked(programDriverNodes);
    string_box_->setChecked(stringNodes);
    link_kind_box_->setChecked(linkKind == kCellNamesInitLinks);
}

// The order matters: pick the list for the mode, locate the workbook, read its names, settle the
// link kind, and only then fill the rows and select one.
bool CCellNamesDlg::OnInitDialog() {
    // Set before anything can fail, so a dialog that ends over a missing workbook does not prompt
    // again.
    initialised_ = true;
    const bool create = mode != RANGE_NAMES_SELECT;
    // In these two cases the filters are fixed, so their boxes are taken away.
    if (mode == RANGE_NAMES_CREATE_MODEL || formulasOnly) {
        formulas_box_->hide();
        linked_box_->hide();
    } else {
        linked_box_->setText(QStringLiteral("Show ranges already lin&ked"));
        formulas_box_->setText(QStringLiteral("Show ranges with &formulas"));
    }
    // formulasOnly is set by the caller after construction, so it overrides the remembered choices
    // here and not in the constructor.
    if (formulasOnly) {
        showFormulas = 1;
        showLinked = 0;
    }
    if (create) {
        list_single_->hide();
        go_to_->hide();
        ok_->setText(QStringLiteral("OK"));
        current_ = list_multi_;
    } else {
        select_all_->hide();
        list_multi_->hide();
        go_to_->setText(QStringLiteral("&Go To Range"));
        current_ = list_single_;
    }
    // At least 400 pixels are shared out, in case the viewport is still narrow at this point.
    const int width = std::max(current_->viewport()->width(), 400);
    if (create) {
        current_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Location"), QStringLiteral("Type"),
                                   QStringLiteral("Count"), QStringLiteral("Rows"), QStringLiteral("Columns")});
        // The weights add up to 22 of 23 parts, leaving a little room at the right. At width 400
        // the name column gets 400 * 7 / 23 = 121 pixels.
        const int weights[] = {7, 6, 3, 2, 2, 2};
        for (int i = 0; i < 6; ++i) current_->setColumnWidth(i, width * weights[i] / 23);
    } else {
        current_->setHeaderLabels(
            {QStringLiteral("Name"), QStringLiteral("Location"), QStringLiteral("Type"), QStringLiteral("Count")});
        const int weights[] = {9, 8, 3, 2};
        for (int i = 0; i < 4; ++i) current_->setColumnWidth(i, width * weights[i] / 23);
    }

    // The workbook must exist; the user may locate a moved one.
    std::string path = ResolvedWorkbook();
    // Without a model the file check is skipped. A result of 0 ends the dialog; 2 means path now
    // holds another file, which is stored relative to the workspace.
    if (model != nullptr) {
        const int found = prompt_missing_workbook(path, true, this);
        if (found == 0) return false;
        if (found == 2)
            workbook = make_relative_path(path, model->workspace ? model->workspace->pathName : std::string());
    }
    // The window active before the read is activated again afterwards, in case reading through the
    // spreadsheet program took the focus away.
    QWidget* before = QApplication::activeWindow();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    sheet_get_range_names(ResolvedWorkbook(), rangeNames);
    QApplication::restoreOverrideCursor();
    if (before) before->activateWindow();
    setWindowTitle(QStringLiteral("Range Names - %1").arg(q(workbook)));

    link_kind_box_->setVisible(chooseLinkKind);
    link_kind_box_->setEnabled(chooseLinkKind);
    // The user's choice starts at calculation links, which leaves the box unticked and replaces
    // the "choose" value before WriteControls uses linkKind.
    if (chooseLinkKind) linkKind = kCellNamesCalcLinks;
    // Tests the constructor's kind, since linkKind may just have been reset to calculation links.
    // When the user chooses, both boxes are visible but stay disabled until initialization links
    // are ticked.
    const bool init_boxes = mode == RANGE_NAMES_CREATE_VALUES && constructed_link_kind_ != kCellNamesCalcLinks;
    driver_box_->setVisible(init_boxes);
    string_box_->setVisible(init_boxes);
    prefix_box_->setVisible(create);
    prefix_box_->setEnabled(create);
    // Must come before OnLinkKindChanged, which begins by reading the boxes and would otherwise
    // overwrite the fields with their unticked state.
    WriteControls();
    OnLinkKindChanged();
    FillList();

    // The full name is tried first, then the part after the sheet: "Sheet1!Rate" falls back to
    // "Rate". A name that begins with '!' gets no second try.
    if (!selectedName.empty()) {
        SelectByName(selectedName);
        FindSelected();
        const std::size_t bang = selectedName.find('!');
        if (selectedIndex < 0 && bang != std::string::npos && bang > 0) {
            SelectByName(selectedName.substr(bang + 1));
            FindSelected();
        }
    } else if (current_->topLevelItemCount() == 1) {
        // A lone row is selected for the user, so OK is available at once.
        current_->topLevelItem(0)->setSelected(true);
    }
    UpdateButtons();
    return true;
}

// Reads the boxes first, so the message and the two node boxes follow the kind just clicked.
// Disabling a box keeps its tick, and the choice is back when the user returns to initialization
// links.
void CCellNamesDlg::OnLinkKindChanged() {
    ReadControls();
    QString text;
    if (mode == RANGE_NAMES_CREATE_MODEL)
        text = QStringLiteral("Creating Model from Excel");
    else if (mode == RANGE_NAMES_CREATE_VALUES)
        text = linkKind == kCellNamesCalcLinks ? QStringLiteral("Creating Calculation-Linked Values")
                                               : QStringLiteral("Creating Initialization-Linked Values");
    else
        text = linkKind == kCellNamesCalcLinks ? QStringLiteral("Selecting Calculation Link")
                                               : QStringLiteral("Selecting Initialization Link");
    message_->setText(text);
    const bool init_values = mode == RANGE_NAMES_CREATE_VALUES && linkKind == kCellNamesInitLinks;
    string_box_->setEnabled(init_values);
    driver_box_->setEnabled(init_values);
}

// Refilters the names already in rangeNames; the workbook is not read again.
void CCellNamesDlg::OnFilterChanged() {
    ReadControls();
    FillList();
}

// Gives "Rate" for "Sheet1!Rate", and an empty text when the name has no sheet part. FillList
// takes empty as "no row to exempt".
std::string CCellNamesDlg::InitialName() const {
    const std::size_t bang = selectedName.find('!');
    return bang != std::string::npos && bang > 0 ? selectedName.substr(bang + 1) : std::string();
}

// Without a model nothing counts as linked. Each call searches the model, so FillList leaves this
// test until last.
bool CCellNamesDlg::IsRangeLinked(const RangeNameEntry& entry) const {
    return model != nullptr &&
           find_node_linked_to_range(*model, entry.name, ResolvedWorkbook(), entry.location, false) != nullptr;
}

// Rebuilds the list with painting off and the wait cursor on, as the linked test can search the
// model once for each row.
void CCellNamesDlg::FillList() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    current_->setUpdatesEnabled(false);
    current_->clear();
    RangeNameFilter filter;
    filter.required_count = requiredCount;
    filter.formulas_only = formulasOnly;
    filter.show_formulas = showFormulas;
    filter.show_linked = showLinked;
    const std::string initial = InitialName();
    for (const std::string& line : rangeNames) {
        const RangeNameEntry e = split_range_name_entry(line);
        if (!range_name_passes(e, filter)) {
            // The caller's initial range is shown even when the filters reject it: a three-cell
            // "Rate" still appears where a single cell is required.
            if (e.name == initial && !initial.empty()) AddRow(e);
            continue;
        }
        // The initial range is exempt here too; otherwise a range already linked would vanish from
        // the list when its own link is edited.
        if (!showLinked && (initial.empty() || e.name != initial) && IsRangeLinked(e)) continue;
        AddRow(e);
    }
    // Clearing the list dropped the selection, so the caller's name is selected again, first in
    // full and then without its sheet.
    if (!selectedName.empty()) {
        SelectByName(selectedName);
        FindSelected();
        if (selectedIndex < 0 && !initial.empty()) SelectByName(initial);
    }
    current_->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    UpdateButtons();
}

// Keeps the list in order by inserting each row at its place; the keys are collected from the list
// again for every row. Locations sort as text, so Sheet1!$A$10 stands before Sheet1!$A$2.
void CCellNamesDlg::AddRow(const RangeNameEntry& e) {
    std::vector<std::string> keys;
    for (int i = 0; i < current_->topLevelItemCount(); ++i)
        keys.push_back(s(current_->topLevelItem(i)->text(sortByLocation ? kColLocation : kColName)));
    const std::size_t at = range_name_insert_position(keys, sortByLocation ? e.location : e.name);
    QStringList texts{q(e.name), q(e.location), q(e.type), QString::number(e.count)};
    // The select list has no header for these two, so its rows stop at the count.
    if (mode != RANGE_NAMES_SELECT) texts << QString::number(e.rows) << QString::number(e.columns);
    current_->insertTopLevelItem(static_cast<int>(at), new QTreeWidgetItem(texts));
}

// The match is exact, case included. Every other row is deselected, so a name that is not listed
// leaves nothing selected.
void CCellNamesDlg::SelectByName(const std::string& name) {
    for (int i = 0; i < current_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = current_->topLevelItem(i);
        const bool match = s(item->text(kColName)) == name;
        item->setSelected(match);
        if (match) current_->scrollToItem(item);
    }
}

// Takes the topmost selected row, even if several are selected, and -1 when there is none.
void CCellNamesDlg::FindSelected() {
    selectedIndex = -1;
    for (int i = 0; i < current_->topLevelItemCount(); ++i)
        if (current_->topLevelItem(i)->isSelected()) {
            selectedIndex = i;
            return;
        }
}

// Go to Range is hidden in the create modes, so only select mode switches it.
void CCellNamesDlg::UpdateButtons() {
    FindSelected();
    ok_->setEnabled(selectedIndex >= 0);
    if (mode == RANGE_NAMES_SELECT) go_to_->setEnabled(selectedIndex >= 0);
}

void CCellNamesDlg::SelectAll() {
    current_->selectAll();
    current_->setFocus();
}

// Looks the row up again and does nothing when none is selected.
void CCellNamesDlg::GoToRange() {
    FindSelected();
    if (selectedIndex < 0) return;
    const std::string name = s(current_->topLevelItem(selectedIndex)->text(kColName));
    if (!name.empty()) sheet_activate_range(ResolvedWorkbook(), name);
}

// Refusals come before questions, and selectedName and selectedLocation are written only after
// every check passes, so a declined question leaves the caller's values alone.
bool CCellNamesDlg::ValidateSelection() {
    FindSelected();
    if (selectedIndex < 0) return false;
    QTreeWidgetItem* row = current_->topLevelItem(selectedIndex);
    const bool formula = row->text(kColType) == QLatin1String("Formula");
    const int count = row->text(kColCount).toInt();
    // The filter already hides such ranges; one gets this far only as the initial row that
    // FillList lets in.
    if (requiredCount == 1 && count > 1) {
        show_warning(kSingleCellRequired);
        return false;
    }
    // With five cells required and a four-cell range, the user decides. The default of -1 asks
    // nothing.
    if (requiredCount > 1 && requiredCount != count) {
        const char* what = node && node->dimensions ? "values required" : "branches";
        if (!ask_yes_no(std::string("The number of cells in this range does not match the number of ") + what +
                        ". Are you sure you want to select this range?"))
            return false;
    }
    // The two roles expect opposite things: a metric should point at a formula, while a driver
    // should not, because running an analysis overwrites the cell.
    if (nodeRole == kNodeRoleMetric && !formula &&
        !ask_yes_no(kMetricValueRangeQuestion))
        return false;
    if (nodeRole == kNodeRoleDriver && formula &&
        !ask_yes_no(kDriverFormulaRangeQuestion))
        return false;
    selectedName = s(row->text(kColName));
    selectedLocation = s(row->text(kColLocation));
    return true;
}

// The prefix, driver and string boxes have no handler that stores their ticks, so this read must
// come before anything uses the fields. A failed validation returns with the dialog open and
// nothing remembered.
void CCellNamesDlg::accept() {
    ReadControls();
    // returnNodeName makes even select mode create a node. This path does not hold the dialog
    // open: after a warning about failed ranges it still closes as accepted.
    if (mode != RANGE_NAMES_SELECT || returnNodeName) {
        CreateLinkedValueNodes();
    } else if (!ValidateSelection()) {
        return;
    }
    RememberedRangeNameChoices& r = remembered_range_name_choices;
    // Values forced by the mode or by formulasOnly are not the user's choices and must not replace
    // the remembered ones.
    if (!formulasOnly && mode != RANGE_NAMES_CREATE_MODEL) {
        r.show_formulas = showFormulas;
        r.show_linked = showLinked;
    }
    r.sort_by_location = sortByLocation;
    if (mode != RANGE_NAMES_SELECT) r.prefix = prefixSheet;
    // For other kinds the constructor may have zeroed these two fields, and saving them would wipe
    // the earlier choices.
    if (mode == RANGE_NAMES_CREATE_VALUES && linkKind == kCellNamesInitLinks) {
        r.string_nodes = stringNodes;
        r.program_drivers = programDriverNodes;
    }
    fw::Dialog::accept();
}

// Rebuilds the range entries from the row texts, so it depends on the column order. The old result
// is cleared first, and with no model or no selected row nothing is created.
void CCellNamesDlg::CreateLinkedValueNodes() {
    created_.clear();
    if (model == nullptr) return;
    CDrawDoc& doc = *model;
    std::vector<RangeNameEntry> ranges;
    for (int i = 0; i < current_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = current_->topLevelItem(i);
        if (!row->isSelected()) continue;
        RangeNameEntry e;
        e.name = s(row->text(kColName));
        e.location = without_quotes(s(row->text(kColLocation)));
        e.type = s(row->text(kColType));
        e.count = row->text(kColCount).toInt();
        // In select mode these columns do not exist; their text is empty and both numbers become
        // 0.
        e.rows = row->text(kColRows).toInt();
        e.columns = row->text(kColColumns).toInt();
        ranges.push_back(e);
    }
    if (ranges.empty()) return;
    LinkedValuesRequest request;
    // The request carries both the path as stored, which may be relative, and the resolved path.
    request.workbook = workbook;
    request.resolved_path = ResolvedWorkbook();
    request.link_kind = linkKind;
    request.ask_relink = !chooseLinkKind;
    request.prefix_sheet = prefixSheet;
    request.program_driver_nodes = programDriverNodes;
    request.string_nodes = stringNodes;
    request.return_node_name = returnNodeName;
    request.create_model = mode == RANGE_NAMES_CREATE_MODEL;
    request.font_height = diagram_metrics(doc).char_height;
    // Declared outside the try so that the nodes made before an error are still in it afterwards.
    LinkedValuesResult result;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        create_linked_values(doc, ranges, request, &sheet_read_range_values, result);
        if (request.create_model) NameModelAfterWorkbook();
    } catch (const JovError&) {
        // Shown when raised; the nodes made so far stay.
    }
    QApplication::restoreOverrideCursor();
    created_ = result.nodes;
    // The caller that asked for a node name finds it in selectedName, in place of a range name.
    if (returnNodeName && !result.node_name.empty()) selectedName = result.node_name;
    // The redraw also runs after an error, since some nodes may already be in the model.
    doc.Canvas().invalidate_diagram_canvas();
    doc.UpdateStatusFlags(0, 0, 1, 1);
    const std::string failed = failed_ranges_text(result.failed);
    if (!failed.empty()) show_warning(failed);
}

// Called only with a model set. The title comes from the file name without its last extension, so
// "plan.v2.xlsx" gives "plan.v2"; a workspace then turns that into its default name for the model.
void CCellNamesDlg::NameModelAfterWorkbook() {
    CDrawDoc& doc = *model;
    doc.doc_flags |= kDocDefaultTree;
    std::string base = std::filesystem::path(ResolvedWorkbook()).stem().string();
    if (doc.workspace != nullptr) base = doc.workspace->GetDefaultSubDocName(&doc, base, false);
    doc.title = base;
    // Arcs are removed before the diagram is arranged, so the layout works with those that remain.
    delete_superfluous_arcs(doc, false);
    arrange_diagram(doc, ArrangeMode::kFree);
}

}  // namespace jov
