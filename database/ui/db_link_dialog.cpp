/*
 * Lets the user link one node to a database row, or create a linked node for each of several rows.
 * The public fields hold the state: handlers copy the controls into them, FillList builds a
 * request from them, and the result is written back to both list and controls. The constructor
 * only builds the widgets; the catalog is loaded and the list filled at the first show, so the
 * caller sets the model, used IDs and similar fields in between. In select mode accepting stores
 * the link in the fields, while in create mode nodes are made without closing.
 */
#include "database/ui/db_link_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <climits>
#include <cstdlib>

#include "core/errors.h"
#include "database/ui/query_dialog.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "workspace/database_settings.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Both helpers convert as UTF-8, so a valid ID compares equal after a trip through the list's
// cells.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// A given ID text whose value is INT_MIN counts as empty.
std::string given_id(const std::string& text) {
    // "-2147483648" becomes empty, while "17" is returned as given. So is text without a leading
    // number, which atoll reads as 0.
    return std::atoll(text.c_str()) == INT_MIN ? std::string() : text;
}

// The order must agree with the cells built in AddRow and with the header labels and width shares
// in OnInitDialog.
enum Column { kColumnId, kColumnTable, kColumnCount, kColumnDims, kColumnRows, kColumnCols };

}  // namespace

CDBLinkDlg::CDBLinkDlg(DatabaseInfo& settings, CJovDoc* workspace, const std::string& dataSource_,
                       int valuesRequired_, int createMode_, const std::string& table, const std::string& linkText,
                       const std::string& modelIdText_, const std::string& projectIdText_, QWidget* parent)
    : fw::Dialog(parent, createMode_ ? kCreateLinkedValuesHelp : kSelectLinkHelp),
      dataSource(dataSource_),
      modelIdText(given_id(modelIdText_)),
      projectIdText(given_id(projectIdText_)),
      valuesRequired(valuesRequired_),
      createMode(createMode_),
      revisionDate(current_timestamp()),
      tableName(table),
      settings_(settings),
      workspace_(workspace) {
    // The link text's node-keyed part: after "]=" of a full link, or the text itself.
    std::string key = linkText;
    std::string link_table, link_key;
    const int form = parse_database_link_text(linkText, link_table, link_key);
    // Forms 1 and 2 both take the key that the parser split off. With any other result the whole
    // link text is split as the key.
    if (form == 1) key = link_key;
    if (form == 2) key = link_key;
    split_database_link_key(key, linkId, rowsText, colsText);
    // Form 2 keeps only the link ID; whatever the split left as rows and columns is dropped.
    if (form == 2) rowsText.clear(), colsText.clear();

    auto* top = new QVBoxLayout(this);
    auto* table_row = new QHBoxLayout;
    table_label_ = new QLabel(QStringLiteral("&Table/query:"), this);
    table_ = new QComboBox(this);
    table_->setEditable(true);
    table_->setInsertPolicy(QComboBox::InsertAlphabetically);
    table_label_->setBuddy(table_);
    table_row->addWidget(table_label_);
    table_row->addWidget(table_, 1);
    top->addLayout(table_row);

    rows_ = new QStandardItemModel(0, 6, this);
    list_ = new QTreeView(this);
    list_->setModel(rows_);
    list_->setRootIsDecorated(false);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(createMode ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    top->addWidget(list_, 1);

    auto* boxes = new QGridLayout;
    sort_box_ = new QCheckBox(QStringLiteral("Sort &by location"), this);
    show_linked_box_ = new QCheckBox(QStringLiteral("Show Node IDs already lin&ked"), this);
    prefix_box_ = new QCheckBox(QStringLiteral("Prefix &node name with table name"), this);
    driver_box_ = new QCheckBox(QStringLiteral("Create Jov program d&river nodes "), this);
    string_box_ = new QCheckBox(QStringLiteral("Create &string nodes "), this);
    model_label_ = new QLabel(QStringLiteral("&Model ID"), this);
    model_edit_ = new QLineEdit(this);
    model_label_->setBuddy(model_edit_);
    project_label_ = new QLabel(QStringLiteral("&Project ID"), this);
    project_edit_ = new QLineEdit(this);
    project_label_->setBuddy(project_edit_);
    boxes->addWidget(sort_box_, 0, 0);
    boxes->addWidget(show_linked_box_, 1, 0);
    boxes->addWidget(prefix_box_, 2, 0);
    boxes->addWidget(driver_box_, 3, 0);
    boxes->addWidget(string_box_, 4, 0);
    boxes->addWidget(model_label_, 0, 1);
    boxes->addWidget(model_edit_, 0, 2);
    boxes->addWidget(project_label_, 1, 1);
    boxes->addWidget(project_edit_, 1, 2);
    top->addLayout(boxes);

    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    // UpdateButtons enables OK once a row is selected; create mode enables it during setup, where
    // it serves as Close.
    ok_->setEnabled(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    select_all_ = new QPushButton(QStringLiteral("Select &All"), this);
    create_ = new QPushButton(QStringLiteral("&Create"), this);
    query_settings_ = new QPushButton(QStringLiteral("Query S&ettings..."), this);
    go_to_table_ = new QPushButton(QStringLiteral("&Go to Table"), this);
    go_to_table_->setEnabled(false);
    for (QPushButton* b : {ok_, cancel_, select_all_, create_, query_settings_, go_to_table_}) buttons->addWidget(b);
    top->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, &CDBLinkDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CDBLinkDlg::reject);
    connect(select_all_, &QPushButton::clicked, this, &CDBLinkDlg::OnSelectAll);
    connect(create_, &QPushButton::clicked, this, [this] { CreateNodes(); });
    connect(query_settings_, &QPushButton::clicked, this, &CDBLinkDlg::OnQuerySettings);
    connect(go_to_table_, &QPushButton::clicked, this, &CDBLinkDlg::FindSelection);
    // The clicked signal comes from the user only, not from setChecked. FillList ends by calling
    // WriteControls, so a signal that also followed setChecked could lead back into OnRefresh.
    connect(sort_box_, &QCheckBox::clicked, this, &CDBLinkDlg::OnRefresh);
    connect(show_linked_box_, &QCheckBox::clicked, this, &CDBLinkDlg::OnRefresh);
    // The activated signal is likewise limited to user choices, so setting the current index
    // during setup does not fill the list a second time.
    connect(table_, qOverload<int>(&QComboBox::activated), this, &CDBLinkDlg::OnSelchangeTable);
    // A view gets a new selection model with each setModel call, so this connection must come
    // after the one above and would be lost if the model were replaced.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CDBLinkDlg::UpdateButtons);
    connect(list_, &QTreeView::doubleClicked, this, [this] { accept(); });
}

void CDBLinkDlg::showEvent(QShowEvent* event) {
    fw::Dialog::showEvent(event);
    // As setup may fail while the dialog is being shown, the rejection is left to the event loop.
    if (!initialised_ && !OnInitDialog()) QTimer::singleShot(0, this, &QDialog::reject);
}

bool CDBLinkDlg::OnInitDialog() {
    initialised_ = true;
    if (dataSource.empty()) {
        show_warning(kNoDataSource);
        return false;
    }
    go_to_table_->hide();
    if (createMode) {
        ok_->setText(QStringLiteral("&Close"));
        ok_->setEnabled(true);
        create_->setEnabled(false);
        for (QWidget* w : std::initializer_list<QWidget*>{prefix_box_, model_label_, model_edit_, project_label_,
                                                          project_edit_, driver_box_, string_box_}) {
            w->show();
            w->setEnabled(true);
        }
        cancel_->hide();
        list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        setWindowTitle(QStringLiteral("Create Database Linked Values"));
    } else {
        for (QWidget* w : std::initializer_list<QWidget*>{select_all_, create_, prefix_box_, model_label_, model_edit_,
                                                          project_label_, project_edit_, driver_box_, string_box_}) {
            w->hide();
            w->setEnabled(false);
        }
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        setWindowTitle(QStringLiteral("Select Database Link"));
    }
    // The query settings filter by revision or review index, and CQueryDlg turns both off when
    // revisions are not tracked, so the button would have nothing to offer.
    query_settings_->setEnabled(settings_.revisionTracking != 0);
    const QString first_header = q(settings_.FieldName(kNodeIdField).empty() ? "NodeID" : settings_.FieldName(kNodeIdField));
    rows_->setHorizontalHeaderLabels({first_header, QStringLiteral("Table/query"), QStringLiteral("Count"),
                            QStringLiteral("Dims"), QStringLiteral("Rows"), QStringLiteral("Cols")});
    // The shares add up to 30 of 31 parts, which leaves a small margin. At the minimum width of
    // 310 the columns get 110, 70 and four times 30, together 300.
    const int width = std::max(list_->viewport()->width(), 310);
    const int widths[6] = {11, 7, 3, 3, 3, 3};
    for (int c = 0; c < 6; ++c) list_->setColumnWidth(c, width * widths[c] / 31);

    table_->clear();
    // A load that has already failed is not tried again here; the check below then ends the dialog
    // with a message.
    if (!settings_.catalogLoaded && settings_.connectionState != kCatalogLoadFailed && workspace_)
        workspace_->LoadDatabaseInfo(&settings_, true);
    if (!settings_.catalogLoaded) {
        show_warning(kCatalogNeeded);
        return false;
    }
    for (const std::string& t : link_dialog_tables(settings_, createMode != 0, modelIdText, projectIdText))
        table_->addItem(q(t));
    // Without a table from the caller, the first one offered is used.
    if (tableName.empty() && table_->count() > 0) tableName = s(table_->itemText(0));
    // MatchFixedString ignores case, so a name that differs only in case is found and then
    // replaced by the list's spelling. If nothing matches, the index is -1: the box shows no
    // table, but tableName keeps the caller's text and the list is still filled for it.
    const int at = table_->findText(q(tableName), Qt::MatchFixedString);
    table_->setCurrentIndex(at);
    if (at >= 0) tableName = s(table_->itemText(at));
    sort_box_->setEnabled(false);
    sort_box_->hide();
    WriteControls();
    FillList();
    // A caller's existing link is shown as the selected row, so the user starts from the present
    // choice.
    if (!linkId.empty()) {
        SelectRow(linkId);
        FindSelection();
    }
    return true;
}

// Copies the fields to the controls; ReadControls is the reverse. A handler has to read before
// anything writes, or the user's latest change is overwritten.
void CDBLinkDlg::WriteControls() {
    sort_box_->setChecked(sortByLocation != 0);
    show_linked_box_->setChecked(showLinked != 0);
    prefix_box_->setChecked(prefixTableName != 0);
    driver_box_->setChecked(createDriverNodes != 0);
    string_box_->setChecked(createStringNodes != 0);
    model_edit_->setText(q(modelIdText));
    project_edit_->setText(q(projectIdText));
}

void CDBLinkDlg::ReadControls() {
    sortByLocation = sort_box_->isChecked() ? 1 : 0;
    showLinked = show_linked_box_->isChecked() ? 1 : 0;
    prefixTableName = prefix_box_->isChecked() ? 1 : 0;
    createDriverNodes = driver_box_->isChecked() ? 1 : 0;
    createStringNodes = string_box_->isChecked() ? 1 : 0;
    // The ID boxes can be edited only in create mode. In select mode they are hidden, and the
    // fields keep the IDs they already have.
    if (createMode) {
        modelIdText = s(model_edit_->text());
        projectIdText = s(project_edit_->text());
    }
}

// The cells are listed in the order of the Column values, since RowAt finds each one again by its
// column number.
void CDBLinkDlg::AddRow(const LinkRow& row) {
    QList<QStandardItem*> cells;
    for (const QString& text : {q(row.id), q(row.table), q(row.count), QString::number(row.dims), q(row.rows),
                                q(row.cols)})
        cells.append(new QStandardItem(text));
    // The dimension count is also kept as a number on the ID cell, so RowAt gets it back without
    // parsing the displayed text.
    cells[kColumnId]->setData(row.dims, Qt::UserRole);
    rows_->appendRow(cells);
}

LinkRow CDBLinkDlg::RowAt(int index) const {
    LinkRow row;
    // A position outside the list gives a default row instead of reading a cell that does not
    // exist.
    if (index < 0 || index >= rows_->rowCount()) return row;
    auto text = [&](int column) { return s(rows_->index(index, column).data().toString()); };
    row.id = text(kColumnId);
    row.table = text(kColumnTable);
    row.count = text(kColumnCount);
    row.rows = text(kColumnRows);
    row.cols = text(kColumnCols);
    row.dims = rows_->index(index, kColumnId).data(Qt::UserRole).toInt();
    return row;
}

std::vector<int> CDBLinkDlg::SelectedRows() const {
    std::vector<int> out;
    const QItemSelectionModel* selection = list_->selectionModel();
    // Testing the ID cell is enough, because the view selects whole rows and SelectRow does so
    // too.
    for (int i = 0; i < rows_->rowCount(); ++i)
        if (selection->isSelected(rows_->index(i, kColumnId))) out.push_back(i);
    return out;
}

// Rebuilds the list from the fields, not from the controls, so callers that react to the user run
// ReadControls first. The old rows go even when no catalog is loaded, which leaves the list empty.
void CDBLinkDlg::FillList() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Removing the rows, rather than clearing the model, keeps the header labels and the column
    // widths.
    rows_->removeRows(0, rows_->rowCount());
    // Painting is held back while rows are added one by one and is switched on again at the end.
    list_->setUpdatesEnabled(false);
    if (!settings_.catalogLoaded && settings_.connectionState != kCatalogLoadFailed && workspace_)
        workspace_->LoadDatabaseInfo(&settings_, false);
    if (settings_.catalogLoaded) {
        LinkListRequest request;
        request.table = tableName;
        request.model_id_text = modelIdText;
        request.project_id_text = projectIdText;
        request.create_mode = createMode != 0;
        request.show_linked = showLinked != 0;
        request.sort_by_location = sortByLocation != 0;
        request.link_id = linkId;
        request.used_ids = usedIds;
        request.use_revision_date = useRevisionDate != 0;
        request.use_review_index = useReviewIndex != 0;
        request.review_period_code = reviewPeriodCode;
        request.review_tag_code = reviewTagCode;
        request.revision_date = revisionDate;
        const LinkList list = fill_link_list(settings_, model, request);
        // The result tells whether the chosen table can use a model ID and a project ID. With a
        // negative table index the boxes stay as they were.
        if (createMode && list.table_index >= 0) {
            model_label_->setEnabled(list.model_id_enabled);
            model_edit_->setEnabled(list.model_id_enabled);
            project_label_->setEnabled(list.project_id_enabled);
            project_edit_->setEnabled(list.project_id_enabled);
        }
        rows_->setHeaderData(kColumnId, Qt::Horizontal, q(list.first_header));
        show_linked_box_->setText(q(list.show_linked_text));
        for (const LinkRow& row : list.rows) AddRow(row);
        // The ID texts of the result replace those sent in the request. They must reach the edit
        // boxes as well, or the next ReadControls in create mode would bring the old texts back.
        modelIdText = list.model_id_text;
        projectIdText = list.project_id_text;
        WriteControls();
    }
    list_->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
}

// Selects each row whose ID equals the text exactly and deselects the others. If two rows carry
// the same ID, both become selected, the view scrolls to the later one and FindSelection reports
// the earlier one.
void CDBLinkDlg::SelectRow(const std::string& text) {
    QItemSelectionModel* selection = list_->selectionModel();
    for (int i = 0; i < rows_->rowCount(); ++i) {
        const QModelIndex at = rows_->index(i, kColumnId);
        const bool match = s(at.data().toString()) == text;
        selection->select(at, (match ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                  QItemSelectionModel::Rows);
        if (match) list_->scrollTo(at);
    }
}

void CDBLinkDlg::FindSelection() {
    const std::vector<int> selected = SelectedRows();
    // The topmost selected row counts: with rows 2 and 5 selected the index is 2, and with none it
    // is -1.
    selectedIndex = selected.empty() ? -1 : selected.front();
}

void CDBLinkDlg::UpdateButtons() {
    FindSelection();
    // In create mode this button closes the dialog, so it stays enabled without a selection,
    // whereas creating nodes needs at least one row.
    ok_->setEnabled(createMode || selectedIndex >= 0);
    create_->setEnabled(createMode && selectedIndex >= 0);
}

void CDBLinkDlg::OnSelchangeTable() {
    // The controls are read before the refill, because FillList writes the fields back over them.
    ReadControls();
    // The box is editable, so its text is taken rather than the name at an index; it may be one
    // the user typed.
    tableName = s(table_->currentText());
    FillList();
    UpdateButtons();
}

void CDBLinkDlg::OnSelectAll() {
    // The selection change itself runs UpdateButtons, which enables Create.
    list_->selectAll();
    list_->setFocus();
}

void CDBLinkDlg::OnRefresh() {
    ReadControls();
    FillList();
    // The refill dropped the selection, so the linked row is selected again. If the new filter
    // left it out, nothing is selected and OK becomes disabled in select mode.
    if (!linkId.empty()) {
        SelectRow(linkId);
        FindSelection();
    }
    UpdateButtons();
}

void CDBLinkDlg::OnQuerySettings() {
    // The options travel through the dialog's fields: copied in before it runs and copied back
    // only after OK, so Cancel leaves the present filter and list alone.
    CQueryDlg dialog(&settings_, this);
    dialog.caption = "Query Settings";
    dialog.earlierRevisionText = "Show Nod&e IDs later than:";
    dialog.reviewIndexText = "&Show Node IDs for Review Index";
    dialog.showCreatePrograms = 0;
    dialog.showMissingData = 0;
    dialog.earlierRevision = useRevisionDate;
    dialog.revisionDate = revisionDate;
    dialog.selectReviewIndex = useReviewIndex;
    dialog.reviewPeriodCode = reviewPeriodCode;
    dialog.reviewTagCode = reviewTagCode;
    // The pointer refers to a local object, so it is reset as soon as exec returns.
    query_ = &dialog;
    const int answer = dialog.exec();
    query_ = nullptr;
    if (answer != QDialog::Accepted) return;
    useRevisionDate = dialog.earlierRevision;
    // With the option off the old date is kept, ready to be offered the next time the settings are
    // opened. The review codes below are handled the same way.
    if (useRevisionDate) revisionDate = dialog.revisionDate;
    useReviewIndex = dialog.selectReviewIndex;
    if (useReviewIndex) {
        reviewPeriodCode = dialog.reviewPeriodCode;
        reviewTagCode = dialog.reviewTagCode;
    }
    OnRefresh();
}

void CDBLinkDlg::AcceptSelection() {
    FindSelection();
    if (selectedIndex < 0) return;
    const LinkRow row = RowAt(selectedIndex);
    // An empty question means there is nothing to confirm. Answering No leaves the dialog open
    // with the link fields unchanged, since they are set only below this point.
    const std::string question = link_count_question(row, valuesRequired, nodeDimensions);
    if (!question.empty() && !ask_yes_no(question)) return;
    linkId = row.id;
    // The table is taken from the row itself, not from the table box.
    tableName = row.table;
    const auto at = std::find(settings_.tableNames.begin(), settings_.tableNames.end(), tableName);
    const auto k = static_cast<std::size_t>(at - settings_.tableNames.begin());
    // hasNodeId runs parallel to tableNames. A table that is not in the catalog, or lies beyond
    // the end of the shorter list, gives 0.
    tableHasNodeIds = at != settings_.tableNames.end() && k < settings_.hasNodeId.size() ? settings_.hasNodeId[k] : 0;
    accepted_link_shape(row, rowsText, colsText);
    fw::Dialog::accept();
}

void CDBLinkDlg::accept() {
    if (!createMode) {
        AcceptSelection();
        return;
    }
    FindSelection();
    // Create mode closes at once when nothing is selected or the user declines to create nodes.
    // After a Yes it closes only if CreateNodes returns 1, so a refused request leaves the dialog
    // open for correction.
    if (selectedIndex < 0 || !ask_yes_no(kCreateBeforeClosing) || CreateNodes() == 1) fw::Dialog::accept();
}

// Runs from the Create button and from accept(). It returns 1 once the creation call has been
// made, and 0 when there is no model or the request is refused.
int CDBLinkDlg::CreateNodes() {
    if (!model) return 0;
    ReadControls();
    LinkedNodeRequest request;
    request.data_source = dataSource;
    request.model_id_text = modelIdText;
    request.project_id_text = projectIdText;
    request.prefix_table_name = prefixTableName != 0;
    request.driver_nodes = createDriverNodes != 0;
    request.string_nodes = createStringNodes != 0;
    // The request is checked as a whole first; a non-empty text is the reason for refusal and
    // stops the work before the creation call.
    const std::string refusal = linked_nodes_refusal(settings_, tableName, request);
    if (!refusal.empty()) {
        show_warning(refusal);
        return 0;
    }
    std::vector<LinkRow> rows;
    for (int i : SelectedRows()) rows.push_back(RowAt(i));
    create_linked_value_nodes(*model, settings_, request, rows);
    // Clearing the selection disables Create through UpdateButtons and keeps accept() from
    // offering the same rows again on closing.
    list_->clearSelection();
    return 1;
}

}  // namespace jov
