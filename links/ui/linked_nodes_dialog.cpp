/*
 * Lists a model's nodes with their ties to one link source or to the calculation program, and lets
 * the user jump to a node or cell, rename a database table or tie nodes to workbook cells. The
 * constructor settles the case in programMode, sourceKind and linkEvents, which steer the later
 * steps. The first showEvent runs OnInitDialog, which sets up the columns and range choices before
 * FillList builds the rows. The rows themselves hold the state: actions read them back through
 * RowAt. Cell choices reach the model only in accept, while a table rename is stored at once.
 */
#include "links/ui/linked_nodes_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "core/errors.h"
#include "core/identifier.h"
#include "links/calc_program.h"
#include "links/database_links.h"
#include "links/link_sources.h"
#include "links/ui/link_dialogs.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// These are the tree's column positions. For a database source the third column carries the node
// ID or field, so Row::link_type then holds that text instead of a link type.
enum Column { kColName, kColCell, kColLinkType, kColNodeType };
constexpr int kNodeRole = Qt::UserRole;
constexpr char kNone[] = "(none)";

std::string display_name(const ModelNode& node) {
    return make_identifier(node.name ? node.name : "", ' ', ' ', true, false);
}

bool starts_with(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

// The text of a cell choice before its '/'.
std::string choice_text(const std::string& choice) { return choice.substr(0, choice.rfind('/')); }

}  // namespace

// The order of the tests decides: the continuous flag comes before the plain chance kind, and the
// string flag before the shape. A value node with dimensions 1 is a "Series" with instance_count
// 12 but an "Array" with instance_count 0.
std::string linked_node_type_text(const ModelNode& node) {
    if (node.kind == kDecisionNode) return "Decision";
    if (node.kind == kControlledNode) return "Controlled";
    if (node.flags & kNodeContinuous) return "Continuous Chance";
    if (node.kind == kChanceNode) return "Discrete Chance";
    if (node.flags & kNodeStringValue) return node.dimensions ? "String Array" : "String";
    if (node.dimensions && node.instance_count) return "Series";
    if (node.dimensions) return "Array";
    return "Value";
}

CShowLinkedNodesDlg::CShowLinkedNodesDlg(CDrawDoc& model_, LinkSource* source_, int link_events,
                                         LinkDialogHost& host, QWidget* parent)
    : fw::Dialog(parent), showUnlinked(link_events), model(&model_), source(source_), linkEvents(link_events),
      host_(host) {
    // No source and no events means the calculation program's links. With events but no source,
    // the workbook is still unknown and OnInitDialog asks for it.
    if (!source && !linkEvents) {
        programMode = 1;
        sourceName = calculation_program_name(*model);
    } else if (source) {
        // The database flag is tested first, so a database source that also has initialization
        // links still becomes kind 2.
        if (source->flags & LINK_SOURCE_DATABASE)
            sourceKind = 2;
        else if (source->init_count != 0 || link_source_list(*model, source) == &model->link_sources)
            sourceKind = 1;
        sourceName = link_source_name(*model, source, true);
    }
    SetHelpTopic(linkEvents ? "IDD_LINK_EVENT " : "IDD_SHOW_NODES");
    setWindowTitle(QStringLiteral("Linked Nodes"));

    auto* top = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->setSortingEnabled(false);
    top->addWidget(list_, 1);
    // A placeholder: FillList writes the real counts in program mode, and the label is hidden
    // otherwise.
    message_ = new QLabel(QStringLiteral("Message re program linked nodes."), this);
    top->addWidget(message_);
    unlinked_box_ = new QCheckBox(QStringLiteral("Show &unlinked nodes"), this);
    top->addWidget(unlinked_box_);
    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton(QStringLiteral("Close"), this);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    go_node_ = new QPushButton(QStringLiteral("Go to &Node"), this);
    go_cell_ = new QPushButton(QStringLiteral("&Go to Cell"), this);
    update_table_ = new QPushButton(QStringLiteral("&Update Table"), this);
    delete_node_ = new QPushButton(QStringLiteral("&Delete Node"), this);
    delete_node_->hide();
    for (QPushButton* b : {ok_, cancel_, go_node_, go_cell_, update_table_, delete_node_}) buttons->addWidget(b);
    top->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &CShowLinkedNodesDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CShowLinkedNodesDlg::reject);
    connect(go_node_, &QPushButton::clicked, this, &CShowLinkedNodesDlg::GoToNode);
    connect(go_cell_, &QPushButton::clicked, this, &CShowLinkedNodesDlg::GoToCell);
    connect(update_table_, &QPushButton::clicked, this, &CShowLinkedNodesDlg::UpdateTable);
    // clicked comes only from the user, so the setChecked call in OnInitDialog does not fill the
    // list; that is why FillList is called there explicitly.
    connect(unlinked_box_, &QCheckBox::clicked, this, &CShowLinkedNodesDlg::FillList);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int column) {
        if (column == kColName)
            GoToNode();
        else if (column == kColCell && sourceKind == 1 && !programMode && !linkEvents)
            GoToCell();
    });
    connect(list_, &QTreeWidget::currentItemChanged, this, &CShowLinkedNodesDlg::UpdateButtons);
    resize(fw::DialogUnitsX(*this, 320), fw::DialogUnitsY(*this, 200));
}

void CShowLinkedNodesDlg::showEvent(QShowEvent* event) {
    fw::Dialog::showEvent(event);
    // A dialog can be shown more than once, but its set-up must run only the first time.
    if (initialised_) return;
    initialised_ = true;
    // The zero timer puts the rejection off until the event loop runs again, since the dialog is
    // still in the middle of being shown.
    if (!OnInitDialog()) QTimer::singleShot(0, this, &QDialog::reject);
}

std::string CShowLinkedNodesDlg::HeaderText() const {
    if (sourceKind == 2 && !programMode && !linkEvents && source)
        return "Model ID: " + link_text_middle_field(*model, source->name ? source->name : "", true) +
               "; Project ID: " + link_text_last_field(*model, source->name ? source->name : "", true);
    return sourceName;
}

bool CShowLinkedNodesDlg::OnInitDialog() {
    if (linkEvents && !source) {
        sourceKind = 1;
        programMode = 0;
        std::string path = sourceName;
        // Without a workbook there is nothing to link to, so a cancelled chooser closes the dialog
        // through showEvent.
        if (!choose_spreadsheet_file(path, this)) return false;
        sourceName = path;
    }
    const std::string header = HeaderText();
    if (linkEvents) {
        ok_->setText(QStringLiteral("OK"));
        setWindowTitle(QStringLiteral("Link %1 Events to %2").arg(q(model->title), q(header)));
        // This affects only items flagged editable, which AddRow does for "Init" rows; the other
        // rows get a combo box.
        list_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    } else {
        setWindowTitle(QStringLiteral("Linked Nodes - %1").arg(q(header)));
        cancel_->hide();
    }
    // The floor of 450 covers a viewport that has no useful width yet. The weights below add up to
    // 29 of 30 parts: at 450 the three database columns get 165, 105 and 165.
    const int width = std::max(list_->viewport()->width(), 450);
    if (sourceKind == 2 && !programMode && !linkEvents) {
        list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Table/query"),
                                q(host_.NodeIdField() + "/Field")});
        const int weights[] = {11, 7, 11};
        for (int i = 0; i < 3; ++i) list_->setColumnWidth(i, width * weights[i] / 30);
    } else {
        list_->setHeaderLabels({QStringLiteral("Name"), programMode ? QStringLiteral("Override") : QStringLiteral("Cell"),
                                QStringLiteral("Link Type"), QStringLiteral("Node Type")});
        const int weights[] = {9, 10, 4, 6};
        for (int i = 0; i < 4; ++i) list_->setColumnWidth(i, width * weights[i] / 30);
    }
    go_cell_->setVisible(!programMode && !linkEvents && sourceKind == 1);
    update_table_->setVisible(sourceKind == 2);
    unlinked_box_->setVisible(!linkEvents);
    message_->setVisible(programMode);
    if (linkEvents) {
        const std::string workbook = source ? link_source_name(*model, source, false)
                                            : sourceName;
        // Remembered so that the same window can be made active again after the spreadsheet has
        // been read.
        QWidget* before = QApplication::activeWindow();
        std::vector<std::string> names;
        sheet_get_range_names(workbook, names);
        if (before) before->activateWindow();
        for (const std::string& entry : names) {
            std::vector<std::string> f;
            std::size_t start = 0;
            // An entry is split at '/' into at most six fields; a short one is padded to four
            // below so that f[1] to f[3] can be read.
            for (int i = 0; i < 6; ++i) {
                const std::size_t slash = entry.find('/', start);
                f.push_back(entry.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
                if (slash == std::string::npos) break;
                start = slash + 1;
            }
            while (f.size() < 4) f.emplace_back();
            std::string sheet = f[1];
            if (!sheet.empty() && sheet[0] == '=') sheet.erase(0, 1);
            sheet = sheet.substr(0, sheet.find('!'));
            sheet.erase(std::remove(sheet.begin(), sheet.end(), '\''), sheet.end());
            // One node drives one cell, so formulas and ranges of more than one cell are not
            // offered.
            if (f[2] == "Formula" || f[3] != "1") continue;
            // Price/='Data 1'!$B$2/Value/1/1/1 becomes "Data 1!Price/1": the sheet without its '='
            // and apostrophes, the range name, then the count that choice_text cuts off again.
            rangeChoices.push_back(sheet + "!" + f[0] + "/" + f[3]);
        }
    }
    // Must come before FillList, which takes showUnlinked from the box.
    unlinked_box_->setChecked(showUnlinked);
    FillList();
    return true;
}

void CShowLinkedNodesDlg::FillList() {
    // With events the box is hidden, and unlinked nodes have to be listed so that they can be
    // given a cell.
    showUnlinked = unlinked_box_->isChecked() || linkEvents;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    list_->clear();
    if (linkEvents) {
        // The "/-1" tail gives this choice the same form as the ranges, so choice_text can treat
        // them alike.
        cellChoices.assign(1, std::string(kNone) + "/-1");
        cellChoices.insert(cellChoices.end(), rangeChoices.begin(), rangeChoices.end());
    }
    int visited = 0, metrics = 0, drivers = 0;
    const int kinds[] = {kDecisionNode, kChanceNode, kControlledNode, kValueNode};
    for (int kind : kinds) {
        if (linkEvents && kind == kValueNode) continue;
        for (ModelNode* n = model->node_first[kind]; n; n = n->next) {
            if (n->flags & kNodeCollection) continue;
            // Counts a node even if it gets no row, so the unlinked figure in the message holds
            // with the box off: 10 visited, 3 metrics and 2 drivers make 5.
            ++visited;
            const std::string name = display_name(*n);
            if (programMode) {
                const std::string cell = n->portfolio_name ? n->portfolio_name : name;
                // A node with both flags is listed and counted as a metric only.
                if (n->flags & NODE_PROGRAM_METRIC) {
                    ++metrics;
                    AddRow(n, name, cell, "Metric");
                } else if (n->flags & NODE_PROGRAM_DRIVER) {
                    ++drivers;
                    AddRow(n, name, cell, "Driver");
                } else if (showUnlinked) {
                    AddRow(n, name, "", "Unlinked");
                }
                continue;
            }
            // A calculation link needs both a definition and a source that matches; this also
            // guarantees the non-null definition that the rows below use.
            const bool has_calc =
                n->definition && n->definition_source && link_source_matches(*model, n->definition_source, sourceName);
            const bool macro = n->IsExcelMacro();
            const bool calc_linked = has_calc && !macro;
            const bool macro_linked = has_calc && macro;
            const bool init_linked = n->link_source && link_source_matches(*model, n->link_source, sourceName);
            // One node can give several rows, for its calculation or macro link and for its
            // initialization tables. The "Unlinked" row appears only if none of these links leads
            // to this source.
            if (calc_linked || (showUnlinked && !macro_linked && !init_linked)) {
                std::string type = "Unlinked";
                // The dummy flag wins. Otherwise a node with data, or a continuous chance node, is
                // a "Driver", and one without data a "Metric"; accept handles these two types but
                // not "Dummy".
                if (calc_linked)
                    type = (n->flags & kNodeDummy) ? "Dummy"
                           : (n->HasData() || (n->kind == kChanceNode && (n->flags & kNodeContinuous))) ? "Driver"
                                                                                                          : "Metric";
                AddRow(n, name, calc_linked ? n->definition : "", type);
            }
            // Shows the definition from its ninth character on, so IsExcelMacro must hold only for
            // definitions at least eight characters long.
            if (macro_linked) AddRow(n, name, "N/A", "Macro(" + std::string(n->definition + 8) + ")");
            if (!init_linked) continue;
            const bool chance = n->kind == kChanceNode;
            if (sourceKind != 2) {
                // The table's first entry carries the link, as '=' and the cell. An entry without
                // the '=' still gets a row, with a label in place of the cell.
                const auto cell_of = [](const std::string& e) {
                    return !e.empty() && e[0] == '=' ? e.substr(1) : std::string("(bad init link)");
                };
                // Table 1 holds the values and table 0 the probabilities. GoToCell tells a chance
                // node's two rows apart by these name suffixes, so both places must change
                // together.
                if (n->tables[1]) AddRow(n, chance ? name + " (values)" : name, cell_of(table_entry(*n, 1, 0)), "Init");
                if (chance && n->tables[0]) AddRow(n, name + " (probs)", cell_of(table_entry(*n, 0, 0)), "Init");
            } else {
                // An entry that cannot be parsed gives no row at all. The keyed form is taken
                // apart further to get the node ID, whose rows and columns are not shown; any
                // other form shows the rest of the link as it stands.
                const auto add_database = [&](int which, const std::string& row_name) {
                    std::string table, rest, id, rows, columns;
                    const int form = parse_database_link_text(*model, table_entry(*n, which, 0), table, rest, true);
                    if (form == kDatabaseLinkInvalid) return;
                    if (form == kDatabaseLinkKeyed) {
                        if (!parse_database_link_node_id(*model, rest, id, rows, columns, true)) return;
                    } else {
                        id = rest;
                    }
                    AddRow(n, row_name, table, id);
                };
                if (n->tables[1]) add_database(1, chance ? name + " (values)" : name);
                if (chance && n->tables[0]) add_database(0, name + " (probs)");
            }
        }
    }
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
    // Pairs with setOverrideCursor above; a return added in between would leave the wait cursor
    // on.
    QApplication::restoreOverrideCursor();
    if (programMode)
        message_->setText(QStringLiteral("%1 metric nodes; %2 driver nodes; %3 unlinked nodes.")
                              .arg(metrics)
                              .arg(drivers)
                              .arg(visited - metrics - drivers));
    // Needed besides the currentItemChanged signal, which does not come when the list was empty
    // and stays so.
    UpdateButtons();
}

void CShowLinkedNodesDlg::AddRow(ModelNode* node, const std::string& name, const std::string& cell,
                                 const std::string& link_type) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(kColName, q(name));
    // The row only borrows the node, so it must not be used once the node has been deleted.
    item->setData(kColName, kNodeRole, QVariant::fromValue(static_cast<void*>(node)));
    item->setText(kColCell, q(cell));
    item->setText(kColLinkType, q(link_type));
    // The database layout has just three columns, so the node type is left out there.
    if (sourceKind != 2 || programMode || linkEvents) item->setText(kColNodeType, q(linked_node_type_text(*node)));
    if (!linkEvents) return;
    if (link_type == "Init") {
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        return;
    }
    auto* box = new QComboBox(list_);
    for (std::size_t i = 0; i < cellChoices.size(); ++i)
        box->addItem(q(choice_text(cellChoices[i])), static_cast<int>(i));
    // A linked cell that is not among the choices is kept by making the box editable and showing
    // its text; an empty cell leaves the box with nothing chosen.
    const int at = box->findText(q(cell));
    if (at >= 0)
        box->setCurrentIndex(at);
    else if (!cell.empty()) {
        box->setEditable(true);
        box->setEditText(q(cell));
    } else {
        box->setCurrentIndex(-1);
    }
    // RowAt reads the item's text and not the box, so each change must be copied over. Connecting
    // after the initial choice means that setting up the box does not touch the item.
    connect(box, &QComboBox::currentTextChanged, this,
            [item](const QString& text) { item->setText(kColCell, text); });
    list_->setItemWidget(item, kColCell, box);
}

int CShowLinkedNodesDlg::RowCount() const { return list_->topLevelItemCount(); }

CShowLinkedNodesDlg::Row CShowLinkedNodesDlg::RowAt(int index) const {
    Row r;
    const QTreeWidgetItem* item = list_->topLevelItem(index);
    if (!item) return r;
    r.node = static_cast<ModelNode*>(item->data(kColName, kNodeRole).value<void*>());
    r.name = s(item->text(kColName));
    r.cell = s(item->text(kColCell));
    r.link_type = s(item->text(kColLinkType));
    r.node_type = s(item->text(kColNodeType));
    return r;
}

void CShowLinkedNodesDlg::SetRowCell(int index, const std::string& cell) {
    QTreeWidgetItem* item = list_->topLevelItem(index);
    if (!item) return;
    // A combo row takes only a text that is already among its choices and ignores others; the
    // box's signal then updates the item. An editable row takes any text.
    if (auto* box = qobject_cast<QComboBox*>(list_->itemWidget(item, kColCell))) {
        const int at = box->findText(q(cell));
        if (at >= 0) box->setCurrentIndex(at);
    } else if (item->flags() & Qt::ItemIsEditable) {
        item->setText(kColCell, q(cell));
    }
}

void CShowLinkedNodesDlg::FocusRow(int index) {
    if (QTreeWidgetItem* item = list_->topLevelItem(index)) list_->setCurrentItem(item);
}

QTreeWidgetItem* CShowLinkedNodesDlg::Focused() const { return list_->currentItem(); }

void CShowLinkedNodesDlg::UpdateButtons() {
    const bool focused = Focused() != nullptr;
    go_cell_->setEnabled(!programMode && focused && sourceKind == 1);
    // A kind of 0 outside program mode means the source was not recognised as workbook or
    // database, and the button stays off.
    go_node_->setEnabled(focused && (sourceKind != 0 || programMode));
    // UpdateTable compares the typed name with the database's tables, hence the need for loaded
    // information.
    update_table_->setEnabled(focused && host_.DatabaseInfoLoaded());
}

void CShowLinkedNodesDlg::accept() {
    if (!linkEvents) {
        fw::Dialog::accept();
        return;
    }
    // The whole list is checked for duplicates before anything is written, so a refusal leaves the
    // model untouched and the dialog open.
    std::vector<std::pair<std::string, std::string>> seen;  // cell, row name
    for (int i = 0; i < RowCount(); ++i) {
        const Row r = RowAt(i);
        if (r.cell.empty() || r.cell == kNone) continue;
        for (const auto& [cell, name] : seen)
            if (cell == r.cell) {
                show_warning("Duplicate driver cell specified. Two nodes cannot be linked to the same driver cell. See " +
                             name + " and " + r.name + ".");
                return;
            }
        seen.emplace_back(r.cell, r.name);
    }
    bool changed = false;
    // Declared outside the loop, so that what one set_node_link call stores here reaches the next.
    int answer = 0;
    for (int i = 0; i < RowCount(); ++i) {
        const Row r = RowAt(i);
        // An "Unlinked" row counts only once it has a cell; rows of the remaining types are passed
        // over.
        if (!(r.link_type == "Metric" || r.link_type == "Driver" || (r.link_type == "Unlinked" && !r.cell.empty())))
            continue;
        ModelNode* n = r.node;
        if (r.cell == kNone) {
            if (n->definition) {
                unlink_node_source(*model, n);
                changed = true;
            }
        } else if (!r.cell.empty() && (!n->definition || r.cell != n->definition)) {
            set_node_link(*model, n, r.cell, sourceName, -1, -1, LINK_KIND_SPREADSHEET, &answer, false, false);
            changed = true;
        }
    }
    if (changed) model->UpdateStatusFlags(0, 0, 1, 1);
    fw::Dialog::accept();
}

void CShowLinkedNodesDlg::GoToCell() {
    QTreeWidgetItem* item = Focused();
    if (!item) return;
    const Row r = RowAt(list_->indexOfTopLevelItem(item));
    ModelNode* n = r.node;
    const bool calc = (n->flags & NODE_SPREADSHEET_CALC_LINK) && !n->IsExcelMacro();
    // Gives up when the node has neither a cell calculation link nor an initialization link to a
    // workbook.
    if (!(linkEvents || calc || (n->link_source && sourceKind != 2))) return;
    std::string workbook, cell;
    if (linkEvents) {
        cell = r.cell;
        if (cell.empty()) return;
        workbook = source ? link_source_name(*model, source, false) : sourceName;
    } else {
        // The node's flags settle the link if it has just one. With both, the row decides: "Init"
        // opens the initialization workbook, "Driver" the one behind the definition.
        bool init_path = !(n->flags & NODE_SPREADSHEET_CALC_LINK);
        if ((n->flags & NODE_SPREADSHEET_CALC_LINK) && n->link_source) init_path = r.link_type == "Init";
        if (init_path) {
            workbook = link_source_name(*model, n->link_source, false);
            std::string entry;
            if (n->kind != kChanceNode || r.name.find("(values)") != std::string::npos)
                entry = table_entry(*n, 1, 0);
            else if (r.name.find("(probs)") != std::string::npos)
                entry = table_entry(*n, 0, 0);
            // Drops the leading '=' of the table entry.
            if (!entry.empty()) cell = entry.substr(1);
        } else {
            workbook = link_source_name(*model, n->definition_source, false);
            cell = n->definition ? n->definition : "";
        }
    }
    sheet_activate_range(workbook, cell);
}

void CShowLinkedNodesDlg::GoToNode() {
    QTreeWidgetItem* item = Focused();
    if (!item) return;
    const Row r = RowAt(list_->indexOfTopLevelItem(item));
    // Initialization and database links belong to the node's data, so they open the Data page;
    // program, calculation and macro rows open the Links page.
    const int command =
        programMode || (sourceKind != 2 && r.link_type != "Init") ? kGoToNodeLinksPage : kGoToNodeDataPage;
    // The dialog is closed first, with a result of its own, and the host acts afterwards; r is a
    // copy and no longer depends on the list.
    done(LINKED_NODES_GONE_TO_NODE);
    host_.GoToNode(*model, *r.node, command);
}

void CShowLinkedNodesDlg::UpdateTable() {
    QTreeWidgetItem* item = Focused();
    if (!item) return;
    const std::string old_table = s(item->text(kColCell));
    const std::vector<std::string> tables = host_.DatabaseTables();
    // Goes round again only when the user declines an unknown table name; cancelling, an empty
    // name or a finished update leaves the loop.
    for (;;) {
        bool ok = false;
        const QString typed = QInputDialog::getText(this, windowTitle(), QStringLiteral("Enter Table (case sensitive):"),
                                                    QLineEdit::Normal, q(old_table), &ok);
        if (!ok || typed.isEmpty()) break;
        const std::string new_table = s(typed);
        if (std::find(tables.begin(), tables.end(), new_table) == tables.end() &&
            !ask_yes_no("Table name not found in database information. Continue?"))
            continue;
        // The leading old table name of each data table's first entry becomes the new one.
        const auto rename = [&](ModelNode* n) {
            // Counts tables, not nodes: a chance node with both tables renamed adds 2 to the
            // reported number.
            int count = 0;
            for (int which : {0, 1}) {
                if (!n->tables[which]) continue;
                const std::string entry = table_entry(*n, which, 0);
                if (!starts_with(entry, "=[")) continue;
                std::string table, rest;
                if (parse_database_link_text(*model, entry, table, rest, true) == kDatabaseLinkInvalid) continue;
                // A prefix is enough. With old name Sales and new name Orders, an entry starting
                // "=[Sales2020" becomes "=[Orders2020", as the rest is kept from position 2 + 5
                // on.
                if (table.rfind(old_table, 0) != 0) continue;
                const std::string replaced = "=[" + new_table + entry.substr(2 + old_table.size());
                std::vector<std::string> entries;
                // The table is stored as a whole, so the other entries are copied unchanged.
                for (int i = 0; i < n->table_entries[which]; ++i) entries.push_back(table_entry(*n, which, i));
                entries[0] = replaced;
                if (store_string_table(model->pool, *n, which, entries, std::max(n->table_entries[which], 1)))
                    ++count;
            }
            return count;
        };
        const bool all = ask_yes_no("Update all nodes currently linked to tables starting with \"" + old_table +
                                    "\" to tables starting with \"" + new_table + "\"?");
        if (all) {
            std::vector<ModelNode*> done_nodes;
            int replacements = 0;
            for (int i = 0; i < RowCount(); ++i) {
                ModelNode* n = RowAt(i).node;
                // A node can have two rows but must be renamed once. Going from T to T1, a second
                // pass would match the prefix again and make T11.
                if (std::find(done_nodes.begin(), done_nodes.end(), n) != done_nodes.end()) continue;
                done_nodes.push_back(n);
                replacements += rename(n);
            }
            // Rebuilding destroys the old rows, so item must not be used after this call.
            FillList();
            show_warning(std::to_string(replacements) + " replacements made.");
        } else {
            rename(RowAt(list_->indexOfTopLevelItem(item)).node);
            item->setText(kColCell, typed);
        }
        // Reached for both answers, after the tables have been stored.
        model->UpdateStatusFlags(0, 0, 1, 1);
        break;
    }
    list_->setFocus();
}

}  // namespace jov
