/*
 * Edits a workspace's database settings in a modal dialog and, on OK, applies the consequences to
 * the workspace and its models. The public settings record is the shared state: WriteControls
 * copies it into the widgets, ReadControls copies it back, and handlers read first, change the
 * record, then write, so that edits still on screen survive. UpdateControls reads the widgets
 * before deciding what is enabled, so a change made only in the record must be written out before
 * it is called. OnInitDialog saves the opening values; OnOK validates, compares against them,
 * relinks models and requests a reload where something that matters has changed.
 */
#include "database/ui/setup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "core/errors.h"
#include "database/connection.h"
#include "database/odbc/odbc.h"
#include "links/link_sources.h"
#include "links/ui/list_dialog.h"
#include "model/draw_doc.h"
#include "workspace/document_services.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// fill_list puts this entry at index 0 of the source and table lists. The tests for a selection of
// 1 or more, and for an index below 1, depend on that position.
constexpr const char* kNoneEntry = "(none)";

// The dialog's notes, checks and warnings, each whole so that it can be found as it is shown.
// clang-format off
constexpr char kProjectsTableText[] = "Table which stores project information that may be used in Project Categorization or to filter projects in a Portfolio Analysis run.";
constexpr char kReviewIndexNote[] = "Note: if Review Index table is not specified, then Review Period and Review Tag fields must appear in each data table in the database.";
// The %s in this and the two datasource messages is filled by replace_percent_s, not by a printf
// call, so each text should hold just one marker.
constexpr char kExcludedSources[] = "Datasources with the character \"%s\" are not allowed. These database sources have been excluded. If you would like to link nodes to one of the excluded datasources, please rename it.";
constexpr char kSourceNotFoundAtOpen[] = "Datasource: %s not found in list of datasources. Either select an existing datasource or create one of this name.";
constexpr char kSourceNotFoundAtOk[] = "Datasource: %s not found in list of datasources. Select a valid datasource in order to update it.";
constexpr char kRevisionIdRequired[] = "You have indicated the database is configured for revisioning. You must specify a revision ID field.";
constexpr char kRevisionDateRequired[] = "You have indicated the database is configured for revisioning. You must specify a revision date field.";
// clang-format on

// The labels of the 16 field-name edits, by role.
constexpr const char* kFieldLabels[kDatabaseFieldRoleCount] = {
    "&Model ID field:",   "Pro&ject ID field:",   "&Node ID field:",        "D&imensions field:",
    "Ro&ws field:",       "Co&lumns field:",      "&Data fields prefix:",   "&Revision ID field:",
    "Re&vision Date field:", "R&un date field:",  "Rec&ord ID field:",      "&String fields prefix:",
    "Review Period field:", "Review Tag field:",  "Non-project specific revision ID field:",
    "Category fields prefix:",
};

// The driver types, with their item values, in the list's sorted order.
struct DriverTypeEntry {
    const char* name;
    int value;
};
// The combo box shows these in the order given, so a new entry must be placed by hand where it
// sorts. The value travels as item data, which leaves the order free to differ from the constants.
constexpr DriverTypeEntry kDriverTypes[] = {{"Access", kDriverAccess},         {"MySQL", kDriverMySql},
                                             {"Oracle", kDriverOracle},         {"PostgreSQL", kDriverPostgreSql},
                                             {"SQL Server", kDriverSqlServer}, {"SQLite", kDriverSqlite}};

// The driver type of a data source, read from the name of the driver the driver manager gives
// it; kDriverNone when the name says nothing known.
int driver_type_of_source(const std::string& source) {
    // Stays empty when the source is not listed, which then matches no mark and gives kDriverNone.
    // If two entries share the name, the later one wins.
    std::string driver;
    for (const odbc::DataSource& d : odbc::data_sources())
        if (d.name == source) driver = d.description;
    // The marks below are in lower case, so the driver name is folded before searching. The
    // unsigned char parameter matters: passing a negative char to tolower is undefined.
    std::transform(driver.begin(), driver.end(), driver.begin(), [](unsigned char c) { return std::tolower(c); });
    struct Mark {
        const char* text;
        int type;
    };
    // Fragments to look for in the lowered driver name, tried in this order. Several may lead to
    // one type, since different drivers serve the same database; new marks must be written in
    // lower case.
    static const Mark kMarks[] = {{"sqlite", kDriverSqlite},      {"postgres", kDriverPostgreSql},
                                  {"psqlodbc", kDriverPostgreSql}, {"mysql", kDriverMySql},
                                  {"mariadb", kDriverMySql},       {"oracle", kDriverOracle},
                                  {"sql server", kDriverSqlServer}, {"freetds", kDriverSqlServer},
                                  {"tdsodbc", kDriverSqlServer},   {"access", kDriverAccess},
                                  {"mdbtools", kDriverAccess}};
    // The first fragment found anywhere in the name decides. "MariaDB ODBC Driver" becomes
    // "mariadb odbc driver", fails on the four marks before "mariadb", and gives kDriverMySql.
    for (const Mark& m : kMarks)
        if (driver.find(m.text) != std::string::npos) return m.type;
    return kDriverNone;
}

// Both directions go through UTF-8, so names with non-ASCII characters survive the trip between
// the record and the widgets.
QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    // The size test comes first because the three-iterator std::equal would read past the end of a
    // shorter b. Folding works on single bytes, so it does not handle multi-byte UTF-8 letters.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A sorted list box sorts without regard to case.
bool sorts_before(const std::string& a, const std::string& b) {
    // Puts "orders" before "Projects", where a plain byte comparison would put the capital first.
    // Names that differ only in case count as equivalent, as a strict weak ordering for the sort
    // requires.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// "(none)" first, then the names sorted.
void fill_list(QComboBox& list, std::vector<std::string> names) {
    // The sort is stable so that names differing only in case keep the order in which they came.
    // The vector is taken by value, which leaves the caller's list unsorted.
    std::stable_sort(names.begin(), names.end(), sorts_before);
    // Entries are appended, so callers clear the list before filling it; otherwise a second
    // "(none)" would land in the middle.
    list.addItem(QString::fromLatin1(kNoneEntry));
    for (const std::string& n : names) list.addItem(q(n));
}

// The index of the entry equal to `name` without regard to case, -1 when none.
int find_entry(const QComboBox& list, const std::string& name) {
    // Returns the first match, and "(none)" takes part in the search like any other entry.
    for (int i = 0; i < list.count(); ++i)
        if (equal_ignoring_case(s(list.itemText(i)), name)) return i;
    return -1;
}

std::string replace_percent_s(const std::string& format, const std::string& value) {
    std::string out = format;
    // Replaces the first marker only and does not scan the inserted value, so a data source name
    // that itself contains "%s" is shown as it is. A format without a marker comes back unchanged.
    const std::size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

}  // namespace

// Collects the names for the source list. An ODBC failure gives an empty result instead of an
// exception, so the dialog can still open with "(none)" as its one listed source.
std::vector<std::string> odbc_data_source_names() {
    std::vector<std::string> names;
    try {
        for (const odbc::DataSource& d : odbc::data_sources()) names.push_back(d.name);
    } catch (const odbc::OdbcError&) {
        // No driver manager configuration: no data sources to offer.
    }
    return names;
}

// Builds the widgets and connects them, but loads no values: that is left to OnInitDialog, so
// settings can be assigned between construction and exec(). A null workspace is allowed; the steps
// that would touch models or the workspace are then skipped. An empty lister means no data
// sources.
CDBInfoDlg::CDBInfoDlg(CJovDoc* workspace, QWidget* parent, DataSourceLister lister)
    : fw::Dialog(parent, "IDD_DB_INFO"), workspace_(workspace), lister_(std::move(lister)) {
    setWindowTitle(QStringLiteral("Database Specification"));

    // Data Source.
    auto* source_group = new QGroupBox(QStringLiteral("Data Source"), this);
    login_ = new QLineEdit(source_group);
    password_ = new QLineEdit(source_group);
    password_->setEchoMode(QLineEdit::Password);
    source_ = new QComboBox(source_group);
    source_->setEditable(true);
    // Typed text must not become a list entry. SourceSelection tells a typed name from a chosen
    // one by comparing the text with the current entry, and OnOK treats the two differently.
    source_->setInsertPolicy(QComboBox::NoInsert);
    driver_ = new QComboBox(source_group);
    schema_ = new QLineEdit(source_group);
    revision_tracking_ = new QCheckBox(QStringLiteral("Database configured for revision trac&king"), source_group);
    project_level_ = new QCheckBox(QStringLiteral("Revision IDs &at project level"), source_group);
    review_index_ = new QCheckBox(QStringLiteral("Configured with review inde&x"), source_group);
    auto* login_note =
        new QLabel(QStringLiteral("If source requires login and password, please specify before selecting source."),
                   source_group);
    login_note->setWordWrap(true);
    auto* source_form = new QFormLayout;
    source_form->addRow(QStringLiteral("Lo&gin:"), login_);
    source_form->addRow(QStringLiteral("&Password:"), password_);
    source_form->addRow(QStringLiteral("Sourc&e:"), source_);
    source_form->addRow(QStringLiteral("Driver Type:"), driver_);
    source_form->addRow(QStringLiteral("S&chema:"), schema_);
    auto* source_layout = new QVBoxLayout(source_group);
    source_layout->addWidget(login_note);
    source_layout->addLayout(source_form);
    source_layout->addWidget(revision_tracking_);
    source_layout->addWidget(project_level_);
    source_layout->addWidget(review_index_);

    // Field Names.
    field_group_ = new QGroupBox(QStringLiteral("Field Names"), this);
    auto* field_form = new QFormLayout(field_group_);
    // Labels and edits are stored by role number, the same index as kFieldLabels and
    // settings.fieldNames. The three must stay in step, or a name would be saved under another
    // role.
    for (int i = 0; i < kDatabaseFieldRoleCount; ++i) {
        auto* label = new QLabel(QString::fromLatin1(kFieldLabels[i]), field_group_);
        auto* edit = new QLineEdit(field_group_);
        edit->setMinimumWidth(fw::DialogUnitsX(*edit, 70));
        label->setBuddy(edit);
        field_form->addRow(label, edit);
        field_labels_[static_cast<std::size_t>(i)] = label;
        field_edits_[static_cast<std::size_t>(i)] = edit;
    }

    // Data Export.
    export_group_ = new QGroupBox(QStringLiteral("Data Export"), this);
    record_id_label_ = new QLabel(QStringLiteral("Record ID value provided by:"), export_group_);
    // The two radio buttons share export_group_ as parent, which makes them exclusive in Qt.
    // Checking one therefore unchecks the other, and WriteControls relies on this by setting just
    // one of them.
    auto_increment_ = new QRadioButton(QStringLiteral("Auto-incremen&t/identity"), export_group_);
    oracle_sequence_ = new QRadioButton(QStringLiteral("Oracle se&quence"), export_group_);
    export_table_label_ = new QLabel(QStringLiteral("Portfolio export ta&ble:"), export_group_);
    export_table_ = new QComboBox(export_group_);
    export_table_label_->setBuddy(export_table_);
    append_rows_ = new QCheckBox(QStringLiteral("Append rows to table for eac&h run"), export_group_);
    only_new_ = new QCheckBox(QStringLiteral("Onl&y for new revisions"), export_group_);
    sequence_label_ = new QLabel(QStringLiteral("Portfolio export table record ID sequence:"), export_group_);
    sequence_ = new QLineEdit(export_group_);
    group_tables_ = new QPushButton(QStringLiteral("Group-Specific Export Tables"), export_group_);
    auto* export_layout = new QGridLayout(export_group_);
    export_layout->addWidget(record_id_label_, 0, 0);
    export_layout->addWidget(auto_increment_, 0, 1);
    export_layout->addWidget(oracle_sequence_, 0, 2);
    export_layout->addWidget(export_table_label_, 1, 0);
    export_layout->addWidget(export_table_, 1, 1, 1, 2);
    export_layout->addWidget(append_rows_, 2, 0, 1, 2);
    export_layout->addWidget(only_new_, 2, 2);
    export_layout->addWidget(sequence_label_, 3, 0);
    export_layout->addWidget(sequence_, 3, 1, 1, 2);
    export_layout->addWidget(group_tables_, 4, 0, 1, 3);

    // Projects Table.
    projects_group_ = new QGroupBox(QStringLiteral("Projects Table"), this);
    projects_label_ = new QLabel(QStringLiteral("Table:"), projects_group_);
    projects_table_ = new QComboBox(projects_group_);
    projects_label_->setBuddy(projects_table_);
    projects_text_ = new QLabel(QString::fromLatin1(kProjectsTableText),
                                projects_group_);
    projects_text_->setWordWrap(true);
    auto* projects_layout = new QGridLayout(projects_group_);
    projects_layout->addWidget(projects_label_, 0, 0);
    projects_layout->addWidget(projects_table_, 0, 1);
    projects_layout->addWidget(projects_text_, 1, 0, 1, 2);

    // Review Index.
    review_group_ = new QGroupBox(QStringLiteral("Review Index"), this);
    review_label_ = new QLabel(QStringLiteral("Table:"), review_group_);
    review_table_ = new QComboBox(review_group_);
    review_label_->setBuddy(review_table_);
    review_note_ = new QLabel(QString::fromLatin1(kReviewIndexNote),
                              review_group_);
    review_note_->setWordWrap(true);
    auto* review_layout = new QGridLayout(review_group_);
    review_layout->addWidget(review_label_, 0, 0);
    review_layout->addWidget(review_table_, 0, 1);
    review_layout->addWidget(review_note_, 1, 0, 1, 2);

    // Buttons.
    default_names_ = new QPushButton(QStringLiteral("De&fault field names"), this);
    get_tables_ = new QPushButton(QStringLiteral("Get Tables"), this);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(default_names_);
    buttons->addWidget(get_tables_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto* left = new QVBoxLayout;
    left->addWidget(source_group);
    left->addWidget(export_group_);
    left->addWidget(projects_group_);
    left->addWidget(review_group_);
    left->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 3);
    columns->addWidget(field_group_, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);

    // The activated and clicked signals come from the user and not from setCurrentIndex or
    // setChecked. WriteControls can therefore set these widgets without running the handlers
    // again.
    connect(source_, &QComboBox::activated, this, [this] { OnSelchangeSource(); });
    connect(driver_, &QComboBox::activated, this, [this] { OnSelchangeDriverType(); });
    connect(export_table_, &QComboBox::activated, this, [this] { OnSelchangeExportTable(); });
    connect(projects_table_, &QComboBox::activated, this, [this] { OnSelchangeProjectsTable(); });
    connect(review_table_, &QComboBox::activated, this, [this] { OnSelchangeReviewIndexTable(); });
    connect(revision_tracking_, &QCheckBox::clicked, this, [this] { OnRevisionTracking(); });
    connect(review_index_, &QCheckBox::clicked, this, [this] { OnReviewIndex(); });
    connect(project_level_, &QCheckBox::clicked, this, [this] { OnRevisionIdsAtProjectLevel(); });
    connect(append_rows_, &QCheckBox::clicked, this, [this] { OnAppendRows(); });
    connect(auto_increment_, &QRadioButton::clicked, this, [this] { OnRecordIdSource(); });
    connect(oracle_sequence_, &QRadioButton::clicked, this, [this] { OnRecordIdSource(); });
    // Unlike clicked, textChanged is also emitted when the program sets the text. The writing_
    // flag keeps WriteControls from marking the schema as changed by the user.
    connect(schema_, &QLineEdit::textChanged, this, [this] {
        if (!writing_) OnChangeSchema();
    });
    connect(get_tables_, &QPushButton::clicked, this, [this] { OnGetTables(); });
    connect(default_names_, &QPushButton::clicked, this, [this] { OnDefaultFieldNames(); });
    connect(group_tables_, &QPushButton::clicked, this, [this] { OnGroupExportTables(); });
    // OK goes through OnOK, which closes the dialog itself once the checks have passed; connecting
    // it straight to accept would skip validation and relinking.
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

int CDBInfoDlg::exec() {
    // Skipped when OnInitDialog has already been called, so values set in the controls before
    // exec() are kept. Running the dialog a second time does not reload the controls either.
    if (!initialised_) OnInitDialog();
    return fw::Dialog::exec();
}

// ---- Data exchange ----

void CDBInfoDlg::ReadControls() {
    // Copies text fields, check boxes and the record ID choice. The data source, driver type and
    // three table lists are not read here: their handlers and OnOK take them over, so the record
    // can still name the old source while another is selected.
    settings.userName = s(login_->text());
    settings.password = s(password_->text());
    settings.schema = s(schema_->text());
    settings.revisionTracking = revision_tracking_->isChecked() ? 1 : 0;
    settings.revisionIdsAtProjectLevel = project_level_->isChecked() ? 1 : 0;
    settings.reviewIndexConfigured = review_index_->isChecked() ? 1 : 0;
    // A record may arrive with fewer names than there are roles. Resizing first makes the indexed
    // writes below valid, and added names start empty.
    settings.fieldNames.resize(kDatabaseFieldRoleCount);
    for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
        settings.fieldNames[static_cast<std::size_t>(i)] = s(field_edits_[static_cast<std::size_t>(i)]->text());
    settings.recordIdSource = oracle_sequence_->isChecked() ? 1 : 0;
    appendRows = append_rows_->isChecked() ? 1 : 0;
    onlyNewRevisions = only_new_->isChecked() ? 1 : 0;
    settings.recordIdSequence = s(sequence_->text());
}

void CDBInfoDlg::WriteControls() {
    // Set for the whole copy so that schema_->setText does not count as a schema edit. Any early
    // return added to this method must reset it, or later typing in the schema would be ignored.
    writing_ = true;
    login_->setText(q(settings.userName));
    password_->setText(q(settings.password));
    schema_->setText(q(settings.schema));
    revision_tracking_->setChecked(settings.revisionTracking != 0);
    project_level_->setChecked(settings.revisionIdsAtProjectLevel != 0);
    review_index_->setChecked(settings.reviewIndexConfigured != 0);
    // Pads a short record with empty names, so that each edit has a value to show and OnOK can
    // index by role without a check.
    settings.fieldNames.resize(kDatabaseFieldRoleCount);
    for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
        field_edits_[static_cast<std::size_t>(i)]->setText(q(settings.fieldNames[static_cast<std::size_t>(i)]));
    (settings.recordIdSource == 1 ? oracle_sequence_ : auto_increment_)->setChecked(true);
    append_rows_->setChecked(appendRows != 0);
    only_new_->setChecked(onlyNewRevisions != 0);
    sequence_->setText(q(settings.recordIdSequence));
    writing_ = false;
}

// Gives -1 for no listed choice, 0 for "(none)" and 1 or more for a real data source. Callers test
// >= 1 when they need a source and treat 0 and -1 differently in OnOK.
int CDBInfoDlg::SourceSelection() const {
    // An editable combo box can keep its old index while the user types. With "Sales" selected and
    // "Sales2" typed, the index still points at "Sales", so the text must be compared as well.
    const int index = source_->currentIndex();
    // A text typed into the box that is not the selected entry is no selection.
    if (index < 0 || source_->currentText() != source_->itemText(index)) return -1;
    return index;
}

int CDBInfoDlg::SelectedDriverType() const {
    // The index is negative when the stored type is not in kDriverTypes, because findData then
    // gave -1 to setCurrentIndex. That case reads as kDriverNone.
    const int index = driver_->currentIndex();
    return index < 0 ? kDriverNone : driver_->itemData(index).toInt();
}

std::string CDBInfoDlg::SelectedTable(const QComboBox& list) {
    // Index -1 (nothing selected) and index 0 ("(none)") both mean no table, so both give an empty
    // name and the "(none)" text is never stored as a table name.
    const int index = list.currentIndex();
    return index < 1 ? std::string() : s(list.itemText(index));
}

void CDBInfoDlg::SelectTable(QComboBox& list, const std::string& name) {
    // A name missing from the list leaves the current selection alone, so a stored table that no
    // longer exists is not reported here.
    const int index = find_entry(list, name);
    if (index >= 0) list.setCurrentIndex(index);
}

// ---- Opening ----

void CDBInfoDlg::OnInitDialog() {
    // Marks the controls as filled so that a later exec() does not fill them again over the user's
    // edits.
    initialised_ = true;
    WriteControls();
    // The data sources; a name with '|' cannot be stored in a link and is left out.
    source_->clear();
    std::vector<std::string> names;
    bool excluded = false;
    // The lister is called once, here, and an unset one is replaced by an empty list. Skipped
    // names are only noted, so several bad names lead to a single warning after the loop.
    for (const std::string& name : lister_ ? lister_() : std::vector<std::string>{}) {
        if (name.find('|') != std::string::npos) {
            excluded = true;
            continue;
        }
        names.push_back(name);
    }
    fill_list(*source_, names);
    if (excluded)
        show_warning(replace_percent_s(kExcludedSources, "|"));
    driver_->clear();
    for (const DriverTypeEntry& d : kDriverTypes) driver_->addItem(QString::fromLatin1(d.name), d.value);
    // Looks the type up by item data. A type that is not offered gives -1 and leaves the box
    // without a choice, which OnOK then resolves or asks about.
    driver_->setCurrentIndex(driver_->findData(settings.driverType));

    // The values OnOK compares against to decide on relinking and reloading. They are taken before
    // the project-level flag is adjusted below, so a flag switched on by that adjustment and left
    // on counts as a change and causes a reload.
    dataSourceAtOpen = settings.dataSourceName;
    revisionTrackingAtOpen = settings.revisionTracking;
    reviewIndexAtOpen = settings.reviewIndexConfigured;
    revisionIdsAtProjectLevelAtOpen = settings.revisionIdsAtProjectLevel;
    // Splits one stored mode into two check boxes: 0 gives neither, 1 gives append only, 2 gives
    // both. OnOK joins them again by the same rule.
    appendRows = settings.exportAppendMode != 0 ? 1 : 0;
    onlyNewRevisions = settings.exportAppendMode == 2 ? 1 : 0;

    // The match ignores case, so a stored "SALES" selects a listed "Sales".
    const int entry = find_entry(*source_, settings.dataSourceName);
    if (entry >= 0 && !settings.dataSourceName.empty()) {
        source_->setCurrentIndex(entry);
    } else if (!settings.dataSourceName.empty()) {
        show_warning(replace_percent_s(kSourceNotFoundAtOpen, settings.dataSourceName));
        // The index is cleared before the text is set, because changing the index also rewrites
        // the edit text. The missing name stays visible, but SourceSelection reports it as no
        // selection.
        source_->setCurrentIndex(-1);
        source_->setEditText(q(settings.dataSourceName));
    } else {
        source_->setCurrentIndex(-1);
        source_->setEditText(QString());
    }
    // The project-level option and the review table belong together: clearing that option also
    // drops the table. A record that names a table is therefore opened with the option on.
    if (!settings.reviewIndexTable.empty()) settings.revisionIdsAtProjectLevel = 1;
    // Needed before UpdateControls, which begins by reading the widgets. Without it, the append
    // flags and the project-level flag just set would be overwritten by the older widget states.
    WriteControls();
    get_tables_->setEnabled(false);
    UpdateControls(false, false);
}

// ---- Enabling and filling ----

void CDBInfoDlg::SetRevisionControlsEnabled(bool enabled) {
    // These two fields and the project-level box have a meaning only with revision tracking, so
    // they are switched as one unit together with their labels.
    for (int role : {kRevisionIdField, kRevisionDateField}) {
        field_edits_[static_cast<std::size_t>(role)]->setEnabled(enabled);
        field_labels_[static_cast<std::size_t>(role)]->setEnabled(enabled);
    }
    project_level_->setEnabled(enabled);
}

void CDBInfoDlg::SetReviewIndexControlsEnabled(bool caption, bool list) {
    // The table list has its own flag because OnReviewIndex offers it only with project-level
    // revision IDs, while the note, label and two review fields need just the review index.
    review_table_->setEnabled(list);
    // The group stays enabled since Qt disables the children of a disabled parent, which would
    // override the separate states set here.
    review_group_->setEnabled(true);
    review_label_->setEnabled(caption);
    review_note_->setEnabled(caption);
    for (int role : {kReviewPeriodField, kReviewTagField}) {
        field_edits_[static_cast<std::size_t>(role)]->setEnabled(caption);
        field_labels_[static_cast<std::size_t>(role)]->setEnabled(caption);
    }
}

// Brings the record up to date from the widgets, then sets what is enabled from the selected
// source and the revision flag. With `refill` the table lists are rebuilt first; `quiet` is handed
// on to the catalog read. The enabling at the end has the last word over the states set during the
// refill.
void CDBInfoDlg::UpdateControls(bool refill, bool quiet) {
    ReadControls();
    const int selection = SourceSelection();
    QComboBox* lists[3] = {export_table_, projects_table_, review_table_};
    if (refill) {
        for (QComboBox* list : lists) list->clear();
        // Neither "(none)" nor an unlisted name has tables to read, so the lists stay empty and no
        // connection is attempted.
        if (selection < 1) {
            for (QComboBox* list : lists) list->setEnabled(false);
        } else {
            // Must precede the connection below, which is given the whole record and would
            // otherwise still carry the previous source. Schema and login are current because
            // ReadControls has already run.
            settings.dataSourceName = s(source_->itemText(selection));
            export_table_->setEnabled(true);
            projects_table_->setEnabled(true);
            review_table_->setEnabled(settings.reviewIndexConfigured != 0);
            // There are three cases: a loaded catalog supplies the names without connecting, a
            // load recorded as failed is not tried again, and otherwise the names are read through
            // a new connection.
            if (settings.catalogLoaded != 0) {
                for (QComboBox* list : lists) fill_list(*list, settings.tableNames);
            } else if (settings.connectionState == kCatalogLoadFailed) {
                for (QComboBox* list : lists) list->setEnabled(false);
            } else {
                // The table names only; the record's own catalog stays as it is.
                CJovODBCConnection connection;
                // The connection is local to this branch, so it ends with it, and the names go
                // into local vectors. A failed read therefore disables the lists but leaves
                // settings.tableNames untouched.
                connection.SetDatabaseInfo(settings);
                std::vector<std::string> tables, columns;
                std::vector<std::int32_t> column_tables;
                if (connection.ReadCatalog(tables, columns, column_tables, 0, 0, 0, 0, quiet ? 1 : 0) != 0) {
                    for (QComboBox* list : lists) fill_list(*list, tables);
                } else {
                    for (QComboBox* list : lists) list->setEnabled(false);
                }
            }
            // Clearing the lists lost their selections, so the stored tables are selected again by
            // name. A table absent from the new catalog stays unselected, but its name remains in
            // the record at this point.
            SelectTable(*export_table_, settings.portfolioExportTable);
            SelectTable(*projects_table_, settings.projectsTable);
            SelectTable(*review_table_, settings.reviewIndexTable);
        }
    }
    const bool source = selection >= 1;
    // The group itself stays enabled so that each field can follow its own condition: eight basic
    // fields need only a source, while the revision ID and date also need tracking switched on.
    field_group_->setEnabled(true);
    for (int role : {kModelIdField, kProjectIdField, kNodeIdField, kDimsField, kRowsField, kColsField,
                     kDataFieldPrefix, kStringFieldPrefix}) {
        field_edits_[static_cast<std::size_t>(role)]->setEnabled(source);
        field_labels_[static_cast<std::size_t>(role)]->setEnabled(source);
    }
    revision_tracking_->setEnabled(source);
    default_names_->setEnabled(source);
    SetRevisionControlsEnabled(source && settings.revisionTracking != 0);

    // The export, projects and review-index settings are shown but not offered.
    for (QComboBox* list : lists) list->setEnabled(false);
    projects_label_->setEnabled(false);
    projects_text_->setEnabled(false);
    review_index_->setEnabled(false);
    SetReviewIndexControlsEnabled(false, false);
    export_table_label_->setEnabled(false);
    for (int role : {kNonProjectRevisionIdField, kRunDateField, kCategoryFieldPrefix, kRecordIdField}) {
        field_edits_[static_cast<std::size_t>(role)]->setEnabled(false);
        field_labels_[static_cast<std::size_t>(role)]->setEnabled(false);
    }
    append_rows_->setEnabled(false);
    only_new_->setEnabled(false);
    record_id_label_->setEnabled(false);
    auto_increment_->setEnabled(false);
    oracle_sequence_->setEnabled(false);
    group_tables_->setEnabled(false);
    sequence_->setEnabled(false);
    sequence_label_->setEnabled(false);
    // Shows the record again after the refresh. Since ReadControls ran at the start, this does not
    // undo anything the user has typed.
    WriteControls();
}

// ---- Handlers ----

void CDBInfoDlg::OnSelchangeSource() {
    // The catalog state belongs to the source selected before. Resetting both values lets a refill
    // try the new source even if the old one had failed, and keeps the old table names from being
    // used for it.
    settings.connectionState = kCatalogNotTried;
    settings.catalogLoaded = 0;
    // The driver type follows the data source's own driver where its name tells it.
    if (SourceSelection() >= 1) {
        const int detected = driver_type_of_source(s(source_->currentText()));
        // An unrecognised driver leaves the present choice in place instead of clearing it. The
        // detected type goes only into the list here; settings.driverType changes in OnOK, which
        // needs the old value for its comparison.
        if (detected != kDriverNone) driver_->setCurrentIndex(driver_->findData(detected));
    }
    UpdateControls(false, false);
}

void CDBInfoDlg::OnSelchangeDriverType() {
    ReadControls();
    UpdateControls(false, false);
}

void CDBInfoDlg::OnSelchangeExportTable() {
    // Reading first protects edits not yet in the record, since WriteControls below rewrites every
    // field. The other two table handlers follow the same pattern.
    ReadControls();
    settings.portfolioExportTable = SelectedTable(*export_table_);
    WriteControls();
    UpdateControls(false, false);
}

void CDBInfoDlg::OnSelchangeProjectsTable() {
    ReadControls();
    settings.projectsTable = SelectedTable(*projects_table_);
    WriteControls();
    UpdateControls(false, false);
}

void CDBInfoDlg::OnSelchangeReviewIndexTable() {
    ReadControls();
    settings.reviewIndexTable = SelectedTable(*review_table_);
    WriteControls();
    UpdateControls(false, false);
}

void CDBInfoDlg::OnRevisionTracking() {
    ReadControls();
    // Switching tracking off drops everything that depends on it: five field names, the
    // project-level option and the review index with its table. Switching it on again does not
    // bring these values back.
    if (settings.revisionTracking == 0) {
        for (int role : {kRevisionIdField, kRevisionDateField, kNonProjectRevisionIdField, kReviewPeriodField,
                         kReviewTagField})
            settings.fieldNames[static_cast<std::size_t>(role)].clear();
        settings.revisionIdsAtProjectLevel = 0;
        settings.reviewIndexConfigured = 0;
        settings.reviewIndexTable.clear();
        // The selection must go along with the stored name. OnOK takes the table from the list, so
        // a selection left here would bring the cleared table back.
        review_table_->setCurrentIndex(-1);
    }
    SetRevisionControlsEnabled(settings.revisionTracking != 0 && SourceSelection() >= 1);
    WriteControls();
}

void CDBInfoDlg::OnReviewIndex() {
    ReadControls();
    // Without a review index its period, tag and table have no use, so they are cleared in the
    // record and then in the widgets by WriteControls.
    if (settings.reviewIndexConfigured == 0) {
        settings.fieldNames[kReviewPeriodField].clear();
        settings.fieldNames[kReviewTagField].clear();
        settings.reviewIndexTable.clear();
        review_table_->setCurrentIndex(-1);
    }
    // Two conditions build on each other: the fields need a review index and a listed source, and
    // the table list needs project-level revision IDs as well.
    const bool on = settings.reviewIndexConfigured != 0 && SourceSelection() >= 1;
    SetReviewIndexControlsEnabled(on, on && settings.revisionIdsAtProjectLevel != 0);
    WriteControls();
}

void CDBInfoDlg::OnRevisionIdsAtProjectLevel() {
    ReadControls();
    // The separate non-project revision ID and the review table apply only with project-level IDs.
    // The period and tag fields are kept, because they can be used without a review table.
    if (settings.revisionIdsAtProjectLevel == 0) {
        settings.fieldNames[kNonProjectRevisionIdField].clear();
        settings.reviewIndexTable.clear();
        review_table_->setCurrentIndex(-1);
    }
    WriteControls();
}

void CDBInfoDlg::OnAppendRows() { UpdateControls(false, false); }

void CDBInfoDlg::OnRecordIdSource() {
    ReadControls();
    // Only the sequence option (1) needs a sequence name. Going back to auto-increment (0) also
    // erases the name, so choosing the sequence again starts from an empty field.
    sequence_->setEnabled(settings.recordIdSource == 1);
    sequence_label_->setEnabled(settings.recordIdSource == 1);
    if (settings.recordIdSource == 0) settings.recordIdSequence.clear();
    WriteControls();
}

void CDBInfoDlg::OnChangeSchema() { schemaChanged = 1; }

void CDBInfoDlg::OnGetTables() {
    // Without a schema edit since the last fetch there is nothing new to read, so the request ends
    // before any connection is made.
    if (schemaChanged == 0) return;
    // Marks the names in the record as out of date, so the refill does not take them from there.
    // The new schema text reaches the record through the ReadControls call inside UpdateControls.
    settings.catalogLoaded = 0;
    UpdateControls(true, false);
    schemaChanged = 0;
}

void CDBInfoDlg::OnDefaultFieldNames() {
    ReadControls();
    // Stays -1 while the export list is disabled, whatever it has selected. The three
    // export-related names further down are then left as they are.
    const int export_selection = export_table_->isEnabled() ? export_table_->currentIndex() : -1;
    bool changed = false;
    for (int i = 0; i < kDatabaseFieldRoleCount; ++i) {
        const std::string& name = settings.fieldNames[static_cast<std::size_t>(i)];
        // Only a name that is filled in and differs from its default is worth a question. Empty
        // fields are filled without asking, and the comparison is case-sensitive, so a name in
        // another case counts as changed.
        if (!name.empty() && name != kDefaultDatabaseFieldNames[i]) changed = true;
    }
    if (changed &&
        !ask_yes_no("This will replace all field names with default names. Are you sure you want to continue?"))
        return;
    auto set = [this](int role) { settings.fieldNames[static_cast<std::size_t>(role)] = kDefaultDatabaseFieldNames[role]; };
    set(kModelIdField);
    set(kProjectIdField);
    // Optional groups get defaults only when their feature is on. Otherwise names would appear for
    // revision or review fields that the settings say the database does not have.
    if (settings.revisionTracking != 0) {
        set(kRevisionIdField);
        set(kRevisionDateField);
    }
    for (int role : {kNodeIdField, kDimsField, kRowsField, kColsField, kDataFieldPrefix, kStringFieldPrefix}) set(role);
    if (settings.reviewIndexConfigured != 0) {
        set(kReviewPeriodField);
        set(kReviewTagField);
    }
    if (export_selection != -1) {
        set(kRunDateField);
        set(kRecordIdField);
        set(kCategoryFieldPrefix);
    }
    WriteControls();
}

void CDBInfoDlg::OnGroupExportTables() {
    // The position in this list is the stored append mode: 0 is "No", 1 is "Yes" and 2 is "Yes,
    // only new revisions". New choices can be added only at the end without changing the meaning
    // of saved modes.
    std::vector<std::string> choices = {"No", "Yes"};
    if (settings.revisionIdsAtProjectLevel != 0) choices.push_back("Yes, only new revisions");
    // One text per table in every column; a mode beyond the last choice shows as the last choice.
    const std::size_t tables = settings.groupExportTables.size();
    // The per-table lists may be shorter or longer than the table list. Each is copied and cut or
    // padded with empty texts to one entry per table, leaving the record unchanged until the
    // editor is confirmed.
    const auto fitted = [tables](std::vector<std::string> texts) {
        texts.resize(tables);
        return texts;
    };
    std::vector<std::string> append_texts;
    for (std::size_t r = 0; r < tables; ++r) {
        // A table without a stored mode counts as 0. With project-level IDs off there are two
        // choices, so a stored 2 is clamped to 1 and shown as "Yes"; confirming an edit then
        // stores 1.
        const std::int32_t mode = r < settings.groupAppendModes.size() ? settings.groupAppendModes[r] : 0;
        append_texts.push_back(choices[static_cast<std::size_t>(
            std::clamp<std::int32_t>(mode, 0, static_cast<std::int32_t>(choices.size()) - 1))]);
    }
    const bool with_sequence = settings.recordIdSource == 1;

    CReportCtrlDlg editor(this);
    editor.caption = "Group-Specific Export Table Information";
    editor.helpTopic = "IDD_GROUP_EXPORT_TABLES";
    editor.canAdd = 1;
    editor.deleteMode = LIST_DELETE_FOCUSED;
    // Each column's index is taken from the count just before it is added. The sequence column is
    // optional and shifts those after it, so fixed numbers would read back the wrong column.
    const int table_column = editor.ColumnCount();
    editor.AddColumn("Table", 2, LIST_COLUMN_EDITABLE, settings.groupExportTables, settings.tableNames);
    const int sequence_column = with_sequence ? editor.ColumnCount() : -1;
    if (with_sequence)
        editor.AddColumn("Record ID Sequence", 2, LIST_COLUMN_EDITABLE, fitted(settings.groupRecordIdSequences));
    const int append_column = editor.ColumnCount();
    editor.AddColumn("Append Records", 1, LIST_COLUMN_EDITABLE, std::move(append_texts), choices);
    const int name_column = editor.ColumnCount();
    editor.AddColumn("Project Name Field", 1, LIST_COLUMN_EDITABLE, fitted(settings.groupProjectNameFields));
    // Cancelling, or confirming without a change, leaves all four per-table lists as they were,
    // including lengths that were only fitted for display.
    if (editor.DoModal() != IDOK || editor.modified == 0) return;

    settings.groupExportTables = editor.ColumnData(table_column);
    // Rows may have been added or deleted, so the remaining lists are rebuilt to the new row
    // count. Without a sequence column, the earlier sequence names are replaced by empty ones.
    const std::size_t rows = settings.groupExportTables.size();
    settings.groupRecordIdSequences =
        with_sequence ? editor.ColumnData(sequence_column) : std::vector<std::string>(rows);
    settings.groupAppendModes.clear();
    for (const std::string& text : editor.ColumnData(append_column)) {
        // Turns the text back into its position, so "Yes" becomes 1. A text that is not among the
        // choices, such as an empty cell in a new row, becomes 0.
        const auto at = std::find(choices.begin(), choices.end(), text);
        settings.groupAppendModes.push_back(at == choices.end() ? 0 : static_cast<std::int32_t>(at - choices.begin()));
    }
    settings.groupProjectNameFields = editor.ColumnData(name_column);
}

// ---- Accepting ----

bool CDBInfoDlg::RelinkModels() {
    if (workspace_ == nullptr) return true;
    const auto& has_links = workspace_services.model.has_database_links;
    const auto& relink = workspace_services.model.relink_database_source;
    bool asked = false;
    for (const auto& doc : workspace_->documents()) {
        auto* model = dynamic_cast<CJovInputDoc*>(doc.get());
        // Documents of other kinds and models without database links are passed over. If the link
        // test has not been supplied, no model qualifies and nothing is asked.
        if (model == nullptr || !has_links || !has_links(*model)) continue;
        // The question comes at the first linked model and covers all of them. It is put before
        // any model is changed, so a refusal leaves every model as it was.
        if (!asked) {
            asked = true;
            const std::string question =
                settings.dataSourceName.empty()
                    ? "All nodes previously linked to\n\t\"" + dataSourceAtOpen +
                          "\"\nwill be unlinked. You will need to edit the node data of any currently linked "
                          "nodes. Continue?"
                    : "All nodes previously linked to\n\t\"" + dataSourceAtOpen + "\"\nwill be linked to \n\t\"" +
                          settings.dataSourceName + "\". Continue?";
            if (!ask_yes_no(question)) return false;
        }
        // With a new source the links are renamed through the workspace service. With none, only a
        // CDrawDoc is handled, since relink_source_nodes works on drawings.
        if (!settings.dataSourceName.empty()) {
            if (relink) relink(*model, settings.dataSourceName);
        } else if (auto* drawing = dynamic_cast<CDrawDoc*>(model)) {
            // "(none)": the database-linked nodes lose their links (the question was asked above).
            relink_source_nodes(*drawing, std::string(), false);
        }
    }
    return true;
}

void CDBInfoDlg::OnOK() {
    ReadControls();
    // The required roles form one unbroken range of role numbers, from the model ID to the data
    // prefix. Inserting an optional role between them would make it required. The check applies to
    // every source choice, "(none)" included.
    for (int role = kModelIdField; role <= kDataFieldPrefix; ++role) {
        if (settings.fieldNames[static_cast<std::size_t>(role)].empty()) {
            show_warning("Field names must be specified for required fields.");
            return;
        }
    }
    // These two names are required only while tracking is on. OnRevisionTracking clears them when
    // it is switched off, so checking them regardless would block OK.
    if (settings.revisionTracking != 0) {
        if (settings.fieldNames[kRevisionIdField].empty()) {
            show_warning(kRevisionIdRequired);
            return;
        }
        if (settings.fieldNames[kRevisionDateField].empty()) {
            show_warning(kRevisionDateRequired);
            return;
        }
    }
    int driver_type = SelectedDriverType();
    // Without a choice the data source's own driver tells the type; only a data source whose
    // driver says nothing known needs one chosen.
    if (driver_type == kDriverNone && SourceSelection() >= 1)
        driver_type = driver_type_of_source(s(source_->currentText()));
    // Selection 0 is "(none)", which needs no driver. An empty or typed source gives -1 and must
    // still have a driver type chosen.
    if (driver_type == kDriverNone && SourceSelection() != 0) {
        show_warning("You must specify a driver type.");
        return;
    }
    // Joins the two boxes: both checked give 2, append alone gives 1. "Only for new revisions"
    // without append gives 0, because it merely narrows the appending.
    settings.exportAppendMode = appendRows != 0 && onlyNewRevisions != 0 ? 2 : appendRows != 0 ? 1 : 0;

    const int selection = SourceSelection();
    if (selection >= 1) {
        settings.dataSourceName = s(source_->currentText());
    } else if (selection == 0) {
        settings.dataSourceName.clear();
    } else if (source_->currentText().isEmpty()) {
        settings.dataSourceName.clear();
    } else {
        // A typed name that is not in the list: the data source stays as it was.
        show_warning(replace_percent_s(kSourceNotFoundAtOk, settings.dataSourceName));
        // Closes with the values already read from the controls, but leaves before the driver type
        // is stored, models are relinked or a reload is requested, since all of these concern a
        // change of source.
        accept();
        return;
    }
    const bool source = !settings.dataSourceName.empty();
    settings.portfolioExportTable = source ? SelectedTable(*export_table_) : std::string();
    settings.projectsTable = source ? SelectedTable(*projects_table_) : std::string();
    settings.reviewIndexTable = source ? SelectedTable(*review_table_) : std::string();

    // Nothing was linked through this dialog's source if it opened with none, so relinking is
    // skipped then. A refusal closes the dialog as cancelled, before the workspace is touched; the
    // settings member already holds the new values, so callers should use it only after
    // acceptance.
    if (!dataSourceAtOpen.empty() && dataSourceAtOpen != settings.dataSourceName && !RelinkModels()) {
        reject();
        return;
    }
    // Without revisions (or a review index) in the database, the portfolio's extraction no
    // longer asks for an earlier revision (or a review index).
    const auto& clear_extraction = workspace_services.portfolio.clear_data_extraction;
    // Each flag is true when its feature is now off. The call comes before the Reset below, so it
    // works from what the user chose in the check boxes.
    if (workspace_ != nullptr && clear_extraction)
        clear_extraction(*workspace_, settings.revisionTracking == 0, settings.reviewIndexConfigured == 0);

    // The comparison must come before the assignment on the next line, which overwrites the type
    // the record was opened with.
    bool reload = source && driver_type != settings.driverType;
    settings.driverType = driver_type;
    if (source && (dataSourceAtOpen.empty() || dataSourceAtOpen != settings.dataSourceName)) reload = true;
    // These options also call for a reload, even with the same source and driver. Switching one
    // off and on again before OK causes none, because only the opening and final values are
    // compared.
    if (settings.revisionTracking != revisionTrackingAtOpen || settings.reviewIndexConfigured != reviewIndexAtOpen ||
        settings.revisionIdsAtProjectLevel != revisionIdsAtProjectLevelAtOpen)
        reload = true;
    if (!source) {
        if (workspace_ != nullptr) workspace_->databasePrompt = 2;
        // Runs after the comparisons above, which need the user's values, and before the load
        // below, which would then receive the emptied record.
        settings.Reset();
    }
    // The password stays in this session only: connections made later (also for a workspace
    // opened again) take it from here, since the workspace file never keeps it.
    if (source && !settings.password.empty())
        remember_session_password(settings.dataSourceName, settings.userName, settings.password);
    // Comes last because the load is given the final record, and because connections take the
    // password from the session store filled just above.
    if (reload && workspace_ != nullptr) workspace_->LoadDatabaseInfo(&settings, false);
    accept();
}

}  // namespace jov
