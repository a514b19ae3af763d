// The "Database Specification" dialog and the DATA tab's database commands in the running
// program, against a SQLite database (and a PostgreSQL server with a password login) made by
// the test and named as data sources in the test's own odbc.ini: what the dialog lists, what it
// checks before OK, what OK stores in the workspace, what a saved workspace file keeps of it
// (never the password) and what Load Schema reads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "database/ui/setup_dialog.h"
#include "core/command_ids.h"
#include "database/connection.h"
#include "framework/dialogs.h"
#include "framework/report_ctrl.h"
#include "links/ui/list_dialog.h"
#include "model/draw_doc.h"
#include "portfolio/portfolio.h"
#include "tests/support/database_fixture.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;
using testdb::Backend;
using testdb::TestDatabase;

// A node-keyed data table with the default role columns, with or without the revision columns.
void make_data_table(const TestDatabase& db, const std::string& name, bool revisions) {
    std::vector<std::string> columns = {"ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(64)",
                                        "Dims INTEGER",    "Rows INTEGER",      "Cols INTEGER",
                                        "Data_001 DOUBLE PRECISION"};
    if (revisions) {
        columns.push_back("RevisionID INTEGER");
        columns.push_back("RevisionDate TIMESTAMP");
    }
    db.CreateTable(name, columns);
}

std::vector<std::string> items(const QComboBox& box) {
    std::vector<std::string> out;
    for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
    return out;
}

int index_of(const QComboBox& box, const std::string& text) { return box.findText(QString::fromStdString(text)); }

// Picks an entry of a list the way a click does: the selection moves and the handler runs.
void pick(QComboBox& box, int index) {
    box.setCurrentIndex(index);
    Q_EMIT box.activated(index);
}

class DatabaseSetupTest : public ::testing::Test {
protected:
    DatabaseSetupTest() : desktop_("jov-dbsetup-") {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned style) {
            boxes_.push_back(text);
            if (!answers_.empty()) {
                const int answer = answers_.front();
                answers_.erase(answers_.begin());
                return answer;
            }
            return (style & 0xFu) == 1u ? IDOK : IDYES;
        };
        // The questions with a check box ("Would you like to load database information now?")
        // are answered as the boxes are, the box left clear.
        desktop_.host->check_box_question = [this](const std::string& text, const std::string&, const std::string&,
                                                   unsigned style, bool&) { return desktop_.host->box(text, style); };
        desktop_.host->wait_box_opened = [this](const std::string& text) { waits_.push_back(text); };
        desktop_.host->wait_box_closed = [] {};
    }
    ~DatabaseSetupTest() override {
        desktop_.Stop();
    }

    CJovApp& app() { return *desktop_.app; }
    DatabaseInfo& record() { return portfolio_of(*desktop_workspace()).Database; }

    // Runs `drive` on the dialog once it is shown, while command `id` runs it.
    void WithDialog(int id, std::function<void(CDBInfoDlg&)> drive) {
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CDBInfoDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || seen) return;
            seen = true;
            drive(*dialog);
            if (dialog->isVisible()) dialog->reject();
        });
        poll.start(10);
        fixture::command(app(), id);
        poll.stop();
        EXPECT_TRUE(seen);
    }

    bool Warned(const std::string& text) const {
        return std::find(boxes_.begin(), boxes_.end(), text) != boxes_.end();
    }

    fixture::DesktopApp desktop_;
    std::vector<std::string> boxes_;
    std::vector<int> answers_;
    std::vector<std::string> waits_;
};

TEST_F(DatabaseSetupTest, SetUpStoresTheSettingsAndTheWorkspaceFileKeepsThemWithoutThePassword) {
    TestDatabase db = TestDatabase::Make(Backend::SQLite);
    make_data_table(db, "NodeData", true);
    db.CreateTable("Projects", {"ProjectID INTEGER", "Name VARCHAR(40)"});
    // Load Schema wants a data source; Set Up only a workspace.
    EXPECT_FALSE(fixture::command_enabled(app(), kCommandLoadSchema));
    EXPECT_TRUE(fixture::command_enabled(app(), kCommandDatabaseSetUp));

    WithDialog(kCommandDatabaseSetUp, [&](CDBInfoDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Database Specification");
        // The data sources of the driver manager, after "(none)"; nothing chosen yet, so the
        // field names are not offered.
        const std::vector<std::string> sources = items(*d.Source());
        ASSERT_FALSE(sources.empty());
        EXPECT_EQ(sources.front(), "(none)");
        EXPECT_NE(std::find(sources.begin(), sources.end(), db.dsn), sources.end());
        EXPECT_EQ(items(*d.DriverType()),
                  (std::vector<std::string>{"Access", "MySQL", "Oracle", "PostgreSQL", "SQL Server", "SQLite"}));
        EXPECT_EQ(d.DriverType()->currentIndex(), -1);
        EXPECT_FALSE(d.FieldName(kModelIdField)->isEnabled());
        EXPECT_FALSE(d.DefaultFieldNamesButton()->isEnabled());
        EXPECT_FALSE(d.GetTablesButton()->isEnabled());

        d.Login()->setText("analyst");
        d.Password()->setText("s3cret;PWD=x");
        pick(*d.Source(), index_of(*d.Source(), db.dsn));
        // The data source's driver names the type.
        EXPECT_EQ(d.DriverType()->currentText().toStdString(), "SQLite");
        EXPECT_TRUE(d.FieldName(kModelIdField)->isEnabled());
        EXPECT_TRUE(d.RevisionTracking()->isEnabled());
        EXPECT_FALSE(d.FieldName(kRevisionIdField)->isEnabled());
        d.RevisionTracking()->click();
        EXPECT_TRUE(d.FieldName(kRevisionIdField)->isEnabled());
        EXPECT_TRUE(d.RevisionIdsAtProjectLevel()->isEnabled());
        // The export, projects and review-index settings are shown but never offered.
        for (QWidget* w : std::initializer_list<QWidget*>{d.ExportTable(), d.ProjectsTable(), d.ReviewIndexTable(),
                                                          d.ReviewIndex(), d.AppendRowsBox(), d.GroupExportTablesButton(),
                                                          d.RecordIdSequence(), d.FieldName(kRunDateField)})
            EXPECT_FALSE(w->isEnabled());
        d.DefaultFieldNamesButton()->click();
        // OK with no type chosen takes the one the data source's driver gives.
        d.DriverType()->setCurrentIndex(-1);
        d.OkButton()->click();
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_FALSE(Warned("You must specify a driver type."));
    // All names were empty: "Default field names" asked nothing.
    EXPECT_FALSE(Warned("This will replace all field names with default names. Are you sure you want to continue?"));

    const DatabaseInfo& r = record();
    EXPECT_EQ(r.dataSourceName, db.dsn);
    EXPECT_EQ(r.userName, "analyst");
    EXPECT_EQ(r.driverType, kDriverSqlite);
    EXPECT_EQ(r.revisionTracking, 1);
    const std::vector<std::string> expected_names = {"ModelID", "ProjectID", "NodeID",  "Dims", "Rows", "Cols",
                                                     "Data_",   "RevisionID", "RevisionDate", "", "",    "Str_",
                                                     "",        "",          "",        ""};
    EXPECT_EQ(r.fieldNames, expected_names);
    // A new data source: the catalog was read at once.
    EXPECT_EQ(r.catalogLoaded, 1);
    EXPECT_NE(std::find(r.tableNames.begin(), r.tableNames.end(), "NodeData"), r.tableNames.end());
    EXPECT_NE(std::find(r.tableNames.begin(), r.tableNames.end(), "Projects"), r.tableNames.end());
    EXPECT_EQ(waits_, std::vector<std::string>{"Loading database information."});
    EXPECT_TRUE(fixture::command_enabled(app(), kCommandLoadSchema));

    // Saved, forgotten and opened again: everything but the password comes back.
    const fs::path file = desktop_.folder() / "linked.da";
    ASSERT_TRUE(fixture::save_workspace(app(), file));
    {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(bytes.find(db.dsn), std::string::npos);
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    }
    // A new workspace has no database link of its own.
    fixture::new_workspace(app());
    EXPECT_EQ(record().dataSourceName, "");
    EXPECT_FALSE(fixture::command_enabled(app(), kCommandLoadSchema));
    desktop_workspace()->databasePrompt = 1;
    app().OpenDocumentFile(file.string());
    fixture::settle(app());
    EXPECT_EQ(record().dataSourceName, db.dsn);
    EXPECT_EQ(record().userName, "analyst");
    EXPECT_EQ(record().password, "");
    EXPECT_EQ(record().driverType, kDriverSqlite);
    EXPECT_EQ(record().revisionTracking, 1);
    EXPECT_EQ(record().fieldNames, expected_names);
}

// DATA > Database > Set Up with the driver manager's own list of data sources: a source whose
// name holds '|' is left out with the warning; the workspace's data source that the driver
// manager does not know is named in a warning and kept in the box; with revision tracking OK
// requires the revision ID and date names; a typed source that is no entry keeps the old one;
// the notes of the projects and review-index tables stand in their groups.
TEST_F(DatabaseSetupTest, TheDriverManagersSourcesAndTheChecksOfOk) {
    TestDatabase db = TestDatabase::Make(Backend::SQLite);
    testdb::detail::DataSourceFile::instance().Add(
        "jov|bar", {{"Driver", testdb::detail::driver("SQLite3", "libsqlite3odbc.so")}, {"Database", db.folder + "/test.db"}});
    record().dataSourceName = "Gone";
    record().driverType = kDriverSqlite;
    record().fieldNames.assign(kDefaultDatabaseFieldNames, kDefaultDatabaseFieldNames + kDatabaseFieldRoleCount);
    const std::string excluded =
        "Datasources with the character \"|\" are not allowed. These database sources have been excluded. If you "
        "would like to link nodes to one of the excluded datasources, please rename it.";
    WithDialog(kCommandDatabaseSetUp, [&](CDBInfoDlg& d) {
        const std::vector<std::string> sources = items(*d.Source());
        EXPECT_NE(std::find(sources.begin(), sources.end(), db.dsn), sources.end());
        for (const std::string& source : sources) EXPECT_EQ(source.find('|'), std::string::npos) << source;
        EXPECT_EQ(boxes_, (std::vector<std::string>{
                              excluded, "Datasource: Gone not found in list of datasources. Either select an existing "
                                        "datasource or create one of this name."}));
        EXPECT_EQ(d.Source()->currentText().toStdString(), "Gone");

        // Each note in the group of its table list.
        auto group_of = [&d](const char* text) -> std::string {
            for (QLabel* label : d.findChildren<QLabel*>())
                if (label->text() == QString::fromLatin1(text)) {
                    auto* group = qobject_cast<QGroupBox*>(label->parentWidget());
                    return group != nullptr && label->isVisibleTo(&d) ? group->title().toStdString() : "(hidden)";
                }
            return "(none)";
        };
        EXPECT_EQ(group_of("Table which stores project information that may be used in Project Categorization or to "
                           "filter projects in a Portfolio Analysis run."),
                  "Projects Table");
        EXPECT_EQ(group_of("Note: if Review Index table is not specified, then Review Period and Review Tag fields "
                           "must appear in each data table in the database."),
                  "Review Index");

        pick(*d.Source(), index_of(*d.Source(), db.dsn));
        d.RevisionTracking()->click();
        ASSERT_TRUE(d.RevisionTracking()->isChecked());
        boxes_.clear();
        d.FieldName(kRevisionIdField)->clear();
        d.FieldName(kRevisionDateField)->setText("RevisionDate");
        d.OkButton()->click();
        EXPECT_TRUE(d.isVisible());
        d.FieldName(kRevisionIdField)->setText("RevisionID");
        d.FieldName(kRevisionDateField)->clear();
        d.OkButton()->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(boxes_, (std::vector<std::string>{
                              "You have indicated the database is configured for revisioning. You must specify a "
                              "revision ID field.",
                              "You have indicated the database is configured for revisioning. You must specify a "
                              "revision date field."}));
        // Both given: a source typed that is no entry closes the dialog, keeping the old one.
        boxes_.clear();
        d.FieldName(kRevisionDateField)->setText("RevisionDate");
        d.Source()->setEditText("Typed");
        d.OkButton()->click();
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(boxes_, std::vector<std::string>{"Datasource: Gone not found in list of datasources. Select a "
                                                   "valid datasource in order to update it."});
    });
    EXPECT_EQ(record().dataSourceName, "Gone");
}

TEST_F(DatabaseSetupTest, LoadSchemaReadsTheCatalogAgainAfterAskingWhenItWasRead) {
    TestDatabase db = TestDatabase::Make(Backend::SQLite);
    make_data_table(db, "First", false);
    record().dataSourceName = db.dsn;
    record().fieldNames.assign(kDefaultDatabaseFieldNames, kDefaultDatabaseFieldNames + kDatabaseFieldRoleCount);
    fixture::command(app(), kCommandLoadSchema);
    EXPECT_EQ(record().catalogLoaded, 1);
    EXPECT_EQ(record().tableNames, std::vector<std::string>{"First"});
    EXPECT_TRUE(boxes_.empty());

    make_data_table(db, "Second", false);
    answers_ = {IDNO};
    fixture::command(app(), kCommandLoadSchema);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Database information is already loaded. It only needs to be re-loaded if the database "
                         "structure (e.g., tables and/or fields) has changed. Continue?");
    EXPECT_EQ(record().tableNames, std::vector<std::string>{"First"});
    fixture::command(app(), kCommandLoadSchema);
    std::vector<std::string> tables = record().tableNames;
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::string>{"First", "Second"}));

    // A data source that cannot be reached.
    record().dataSourceName = "jov_no_such_source";
    boxes_.clear();
    fixture::command(app(), kCommandLoadSchema);
    EXPECT_EQ(record().catalogLoaded, 0);
    EXPECT_EQ(record().connectionState, kCatalogLoadFailed);
    EXPECT_TRUE(Warned("Loading of database information failed. Check Database Specification dialog or contact "
                       "your database administrator."));
}

// The group-specific export tables, edited in the list dialog that the set-up dialog's handler
// opens (its button is shown but never enabled): the tables offered from the catalog, the append
// modes as texts of the drop-down ("Yes, only new revisions" only with revision IDs at project
// level, a mode beyond the last choice shown as the last), OK without a change copying nothing
// back, and a change, an added and a deleted row reaching the workspace's settings.
TEST_F(DatabaseSetupTest, GroupExportTablesAreEditedInTheListDialog) {
    TestDatabase db = TestDatabase::Make(Backend::SQLite);
    make_data_table(db, "NodeData", true);
    DatabaseInfo& r = record();
    r.dataSourceName = db.dsn;
    r.driverType = kDriverAccess;
    r.fieldNames.assign(kDefaultDatabaseFieldNames, kDefaultDatabaseFieldNames + kDatabaseFieldRoleCount);
    r.tableNames = {"Alpha", "Beta", "Gamma"};
    r.catalogLoaded = 1;
    r.recordIdSource = 1;
    r.groupExportTables = {"Alpha", "Beta"};
    r.groupRecordIdSequences = {"SEQ_A", "SEQ_B"};
    r.groupAppendModes = {0, 5};
    r.groupProjectNameFields = {"PA", "PB"};

    auto column = [](CReportCtrlDlg* list, int c) {
        QStringList texts;
        for (int row = 0; row < list->Report()->model()->rowCount(); ++row) texts << list->Report()->CellText(row, c);
        return texts;
    };
    // Chooses an entry of a drop-down cell with a click, the entry and leaving the cell.
    auto choose = [](CReportCtrlDlg* list, int row, int c, const char* entry) {
        fw::ReportCtrl* grid = list->Report();
        const QModelIndex at = grid->model()->index(row, c);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(at).center());
        auto* box = qobject_cast<QComboBox*>(grid->indexWidget(at));
        if (box == nullptr) {
            ADD_FAILURE() << "no drop-down in row " << row << ", column " << c;
            return QStringList();
        }
        QStringList entries;
        for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
        box->setCurrentIndex(box->findText(QString::fromLatin1(entry)));
        grid->EndEdit(true);
        return entries;
    };
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&topics](const std::string& t) { topics.push_back(t); });
    int lists = 0;
    WithDialog(kCommandDatabaseSetUp, [&](CDBInfoDlg& d) {
        EXPECT_FALSE(d.GroupExportTablesButton()->isEnabled());
        fixture::when_modal<CReportCtrlDlg>([&](CReportCtrlDlg* list) {
            ++lists;
            EXPECT_EQ(list->windowTitle(), QStringLiteral("Group-Specific Export Table Information"));
            QAbstractItemModel* m = list->Report()->model();
            QStringList headings;
            for (int c = 0; c < m->columnCount(); ++c) headings << m->headerData(c, Qt::Horizontal).toString();
            EXPECT_EQ(headings,
                      (QStringList{"Table", "Record ID Sequence", "Append Records", "Project Name Field"}));
            EXPECT_EQ(column(list, 0), (QStringList{"Alpha", "Beta"}));
            EXPECT_EQ(column(list, 1), (QStringList{"SEQ_A", "SEQ_B"}));
            EXPECT_EQ(column(list, 2), (QStringList{"No", "Yes"}));
            EXPECT_EQ(column(list, 3), (QStringList{"PA", "PB"}));
            EXPECT_EQ(list->AddButton()->text(), QStringLiteral("&Add"));
            EXPECT_EQ(list->DeleteButton()->text(), QStringLiteral("&Delete"));
            QTest::keyClick(list, Qt::Key_F1);
            list->OkButton()->click();
            EXPECT_EQ(list->modified, 0);
        });
        d.OnGroupExportTables();
        // Nothing changed: nothing copied back, the mode beyond the choices stays as it was.
        EXPECT_EQ(d.settings.groupAppendModes, (std::vector<std::int32_t>{0, 5}));

        fixture::when_modal<CReportCtrlDlg>([&](CReportCtrlDlg* list) {
            ++lists;
            EXPECT_EQ(choose(list, 0, 0, "Gamma"), (QStringList{"Alpha", "Beta", "Gamma"}));
            EXPECT_EQ(choose(list, 0, 2, "Yes"), (QStringList{"No", "Yes"}));
            // The second row goes; a third is added with a table, a sequence and a name field.
            list->Report()->FocusCell(1, 3);
            list->DeleteButton()->click();
            list->AddButton()->click();
            EXPECT_EQ(list->Report()->FocusedCell(), QPoint(0, 1));
            choose(list, 1, 0, "Alpha");
            EXPECT_TRUE(list->Report()->SetCellText(1, 1, QStringLiteral("SEQ_NEW")));
            EXPECT_TRUE(list->Report()->SetCellText(1, 3, QStringLiteral("PN")));
            list->OkButton()->click();
            EXPECT_EQ(list->modified, 1);
            // A table without whole numbers keeps the chosen text.
            EXPECT_EQ(list->ColumnData(2), (std::vector<std::string>{"Yes", ""}));
        });
        d.OnGroupExportTables();
        EXPECT_EQ(d.settings.groupExportTables, (std::vector<std::string>{"Gamma", "Alpha"}));
        d.OkButton()->click();
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(lists, 2);
    EXPECT_EQ(record().groupExportTables, (std::vector<std::string>{"Gamma", "Alpha"}));
    EXPECT_EQ(record().groupRecordIdSequences, (std::vector<std::string>{"SEQ_A", "SEQ_NEW"}));
    // "Yes" is mode 1; the new row's append cell was left empty, which is none of the choices: 0.
    EXPECT_EQ(record().groupAppendModes, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(record().groupProjectNameFields, (std::vector<std::string>{"PA", "PN"}));

    // With revision IDs at project level the third choice is offered; without the record ID
    // sequence source there is no sequence column, and the sequences come back empty.
    r.revisionTracking = 1;
    r.revisionIdsAtProjectLevel = 1;
    r.recordIdSource = 0;
    WithDialog(kCommandDatabaseSetUp, [&](CDBInfoDlg& d) {
        fixture::when_modal<CReportCtrlDlg>([&](CReportCtrlDlg* list) {
            ++lists;
            EXPECT_EQ(list->Report()->model()->columnCount(), 3);
            EXPECT_EQ(choose(list, 1, 1, "Yes, only new revisions"),
                      (QStringList{"No", "Yes", "Yes, only new revisions"}));
            list->OkButton()->click();
        });
        d.OnGroupExportTables();
        EXPECT_EQ(d.settings.groupAppendModes, (std::vector<std::int32_t>{1, 2}));
        EXPECT_EQ(d.settings.groupRecordIdSequences, (std::vector<std::string>{"", ""}));
    });
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
    EXPECT_EQ(lists, 3);
    EXPECT_EQ(topics, std::vector<std::string>{"IDD_GROUP_EXPORT_TABLES"});
}

// The dialog on its own, over the open workspace, with the data sources given by the test.
class DatabaseDialogTest : public DatabaseSetupTest {
protected:
    std::unique_ptr<CDBInfoDlg> Open(const DatabaseInfo& settings, std::vector<std::string> sources) {
        auto d = std::make_unique<CDBInfoDlg>(desktop_workspace(), nullptr, [sources] { return sources; });
        d->settings = settings;
        d->OnInitDialog();
        return d;
    }
    static DatabaseInfo Linked(const std::string& dsn) {
        DatabaseInfo info;
        info.dataSourceName = dsn;
        info.driverType = kDriverAccess;
        info.fieldNames.assign(kDefaultDatabaseFieldNames, kDefaultDatabaseFieldNames + kDatabaseFieldRoleCount);
        return info;
    }
};

TEST_F(DatabaseDialogTest, NamesWithABarAreLeftOutAndAnUnknownSourceIsKept) {
    auto d = Open(Linked("Gone"), {"zeta", "Alpha", "a|b", "beta"});
    EXPECT_EQ(items(*d->Source()), (std::vector<std::string>{"(none)", "Alpha", "beta", "zeta"}));
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0], "Datasources with the character \"|\" are not allowed. These database sources have been "
                         "excluded. If you would like to link nodes to one of the excluded datasources, please "
                         "rename it.");
    EXPECT_EQ(boxes_[1], "Datasource: Gone not found in list of datasources. Either select an existing datasource "
                         "or create one of this name.");
    EXPECT_EQ(d->Source()->currentText().toStdString(), "Gone");
    EXPECT_EQ(d->DriverType()->currentText().toStdString(), "Access");
    // OK without choosing an entry keeps the old name and closes.
    d->Source()->setEditText("Typed");
    d->OnOK();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->settings.dataSourceName, "Gone");
    EXPECT_EQ(boxes_.back(), "Datasource: Gone not found in list of datasources. Select a valid datasource in order "
                             "to update it.");
}

TEST_F(DatabaseDialogTest, TheSourceIsFoundWithoutRegardToCase) {
    auto d = Open(Linked("ALPHA"), {"alpha", "beta"});
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(d->Source()->currentText().toStdString(), "alpha");
    EXPECT_TRUE(d->FieldName(kNodeIdField)->isEnabled());
}

TEST_F(DatabaseDialogTest, OkChecksTheRequiredNames) {
    struct Case {
        const char* name;
        int role;
        bool revisions;
        const char* warning;
    };
    const Case cases[] = {
        {"model ID", kModelIdField, false, "Field names must be specified for required fields."},
        {"data prefix", kDataFieldPrefix, false, "Field names must be specified for required fields."},
        {"revision ID", kRevisionIdField, true,
         "You have indicated the database is configured for revisioning. You must specify a revision ID field."},
        {"revision date", kRevisionDateField, true,
         "You have indicated the database is configured for revisioning. You must specify a revision date field."},
    };
    for (const Case& c : cases) {
        boxes_.clear();
        DatabaseInfo info = Linked("alpha");
        info.revisionTracking = c.revisions ? 1 : 0;
        auto d = Open(info, {"alpha"});
        d->FieldName(c.role)->clear();
        d->OnOK();
        EXPECT_NE(d->result(), QDialog::Accepted) << c.name;
        EXPECT_EQ(boxes_, std::vector<std::string>{c.warning}) << c.name;
    }
    // Without revision tracking the revision names are not needed; "(none)" clears the source.
    boxes_.clear();
    desktop_workspace()->databasePrompt = 1;
    DatabaseInfo info = Linked("alpha");
    info.tableNames = {"T"};
    info.catalogLoaded = 1;
    auto d = Open(info, {"alpha"});
    pick(*d->Source(), 0);
    d->OnOK();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->settings.dataSourceName, "");
    EXPECT_TRUE(d->settings.tableNames.empty());
    EXPECT_EQ(d->settings.catalogLoaded, 0);
    EXPECT_EQ(d->settings.connectionState, kCatalogNotTried);
    EXPECT_EQ(desktop_workspace()->databasePrompt, 2);
    EXPECT_EQ(d->settings.portfolioExportTable, "");
    EXPECT_EQ(d->settings.projectsTable, "");
    EXPECT_EQ(d->settings.reviewIndexTable, "");
}

TEST_F(DatabaseDialogTest, DefaultFieldNamesAsksOnlyBeforeReplacingNamesOfTheUser) {
    DatabaseInfo info = Linked("alpha");
    info.fieldNames[kModelIdField] = "Model";
    info.fieldNames[kNonProjectRevisionIdField] = "Mine";
    info.reviewIndexConfigured = 1;
    auto d = Open(info, {"alpha"});
    answers_ = {IDNO};
    d->DefaultFieldNamesButton()->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "This will replace all field names with default names. Are you sure you want to continue?");
    EXPECT_EQ(d->FieldName(kModelIdField)->text().toStdString(), "Model");
    d->DefaultFieldNamesButton()->click();
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(d->FieldName(kModelIdField)->text().toStdString(), "ModelID");
    // Review index on: its two names; never the non-project revision name; the export names only
    // with an export table chosen, which the dialog does not offer.
    EXPECT_EQ(d->FieldName(kReviewPeriodField)->text().toStdString(), "ReviewPeriod");
    EXPECT_EQ(d->FieldName(kReviewTagField)->text().toStdString(), "ReviewTag");
    EXPECT_EQ(d->FieldName(kNonProjectRevisionIdField)->text().toStdString(), "Mine");
    EXPECT_EQ(d->FieldName(kRunDateField)->text().toStdString(), "RunDate");  // left as it was
    // The non-project name of the user still counts as a name to replace: asked again.
    answers_ = {IDNO};
    d->DefaultFieldNamesButton()->click();
    EXPECT_EQ(boxes_.size(), 3u);
    // All default or empty now: asks nothing.
    d->FieldName(kNonProjectRevisionIdField)->clear();
    d->DefaultFieldNamesButton()->click();
    EXPECT_EQ(boxes_.size(), 3u);
}

TEST_F(DatabaseDialogTest, ClearingRevisionTrackingEmptiesTheRevisionAndReviewSettings) {
    DatabaseInfo info = Linked("alpha");
    info.revisionTracking = 1;
    info.revisionIdsAtProjectLevel = 1;
    info.reviewIndexConfigured = 1;
    info.reviewIndexTable = "Reviews";
    auto d = Open(info, {"alpha"});
    d->RevisionTracking()->click();
    for (int role : {kRevisionIdField, kRevisionDateField, kNonProjectRevisionIdField, kReviewPeriodField,
                     kReviewTagField})
        EXPECT_EQ(d->FieldName(role)->text().toStdString(), "") << role;
    EXPECT_EQ(d->FieldName(kRunDateField)->text().toStdString(), "RunDate");
    EXPECT_FALSE(d->RevisionIdsAtProjectLevel()->isChecked());
    EXPECT_FALSE(d->ReviewIndex()->isChecked());
    EXPECT_EQ(d->settings.reviewIndexTable, "");
    EXPECT_FALSE(d->FieldName(kRevisionIdField)->isEnabled());
}

TEST_F(DatabaseDialogTest, OnlyASettingThatShapesTheCatalogReloadsIt) {
    TestDatabase db = TestDatabase::Make(Backend::SQLite);
    make_data_table(db, "Plain", false);
    DatabaseInfo info = Linked(db.dsn);
    info.catalogLoaded = 1;
    info.connectionState = kCatalogLoaded;
    {
        auto d = Open(info, {db.dsn});
        d->Login()->setText("someone");
        d->Password()->setText("other");
        d->OnOK();
        EXPECT_EQ(d->result(), QDialog::Accepted);
        EXPECT_TRUE(waits_.empty());
        EXPECT_EQ(d->settings.userName, "someone");
    }
    // Revision tracking on, but no table has revision columns: the reload turns it off again.
    auto d = Open(info, {db.dsn});
    d->RevisionTracking()->click();
    d->FieldName(kRevisionIdField)->setText("RevisionID");
    d->FieldName(kRevisionDateField)->setText("RevisionDate");
    d->OnOK();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(waits_, std::vector<std::string>{"Loading database information."});
    EXPECT_TRUE(Warned("No tables found with revision fields. Configured for revision tracking will be set to false."));
    EXPECT_EQ(d->settings.revisionTracking, 0);
    EXPECT_EQ(d->settings.catalogLoaded, 1);
    EXPECT_EQ(d->settings.tableNames, std::vector<std::string>{"Plain"});
}

// A model whose value node is linked through the database source "alpha|Projects".
LinkSource* add_linked_model(CJovDoc& workspace) {
    auto& model = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    model.title = "Linked";
    auto* source = static_cast<LinkSource*>(pool_alloc_checked(model.pool, sizeof(LinkSource)));
    std::memset(source, 0, sizeof(LinkSource));
    const std::string name = "alpha|Projects";
    source->name = pool_strdup_checked(model.pool, name.data(), static_cast<std::uint32_t>(name.size()));
    source->flags = 0x1;  // a database source
    source->init_count = 1;
    model.link_sources = source;
    model.AddNode(kValueNode, "Price")->link_source = source;
    return source;
}

TEST_F(DatabaseDialogTest, AnotherSourceRelinksTheModelsAfterOneQuestion) {
    LinkSource* source = add_linked_model(*desktop_workspace());
    const std::string question = "All nodes previously linked to\n\t\"alpha\"\nwill be linked to \n\t\"beta\". Continue?";
    // Declined: the dialog closes with Cancel and the model keeps its source.
    {
        auto d = Open(Linked("alpha"), {"alpha", "beta"});
        pick(*d->Source(), index_of(*d->Source(), "beta"));
        answers_ = {IDNO};
        d->OnOK();
        EXPECT_EQ(d->result(), QDialog::Rejected);
        EXPECT_EQ(boxes_, std::vector<std::string>{question});
        EXPECT_STREQ(source->name, "alpha|Projects");
    }
    boxes_.clear();
    auto d = Open(Linked("alpha"), {"alpha", "beta"});
    pick(*d->Source(), index_of(*d->Source(), "beta"));
    d->OnOK();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_[0], question);
    EXPECT_EQ(d->settings.dataSourceName, "beta");
    EXPECT_STREQ(source->name, "beta|Projects");
}

TEST_F(DatabaseDialogTest, NoneUnlinksTheDatabaseLinkedNodesAfterOneQuestion) {
    add_linked_model(*desktop_workspace());
    auto& model = static_cast<CDrawDoc&>(*desktop_workspace()->documents().back());
    ModelNode* price = model.FindNodeByName("Price");
    const std::string question = "All nodes previously linked to\n\t\"alpha\"\nwill be unlinked. You will need to edit "
                                 "the node data of any currently linked nodes. Continue?";
    {
        auto d = Open(Linked("alpha"), {"alpha", "beta"});
        pick(*d->Source(), index_of(*d->Source(), "(none)"));
        answers_ = {IDNO};
        d->OnOK();
        EXPECT_EQ(d->result(), QDialog::Rejected);
        EXPECT_EQ(boxes_, std::vector<std::string>{question});
        EXPECT_NE(price->link_source, nullptr);
    }
    boxes_.clear();
    auto d = Open(Linked("alpha"), {"alpha", "beta"});
    pick(*d->Source(), index_of(*d->Source(), "(none)"));
    d->OnOK();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_[0], question);
    EXPECT_EQ(price->link_source, nullptr);
    EXPECT_EQ(model.link_sources, nullptr);
}

// The driver type comes from the data source's driver: PostgreSQL's is shown as soon as its data
// source is picked; a data source whose driver says nothing known still needs a type chosen.
TEST_F(DatabaseSetupTest, TheDriverTypeIsReadFromTheDataSourcesDriver) {
    TestDatabase pg;
    bool server = true;
    try {
        pg = TestDatabase::Make(Backend::PostgreSQL);
    } catch (const std::exception&) {
        server = false;
    }
    testdb::detail::DataSourceFile::instance().Add("jov_vendor_source", {{"Driver", "/opt/vendor/libvendorodbc.so"}});
    WithDialog(kCommandDatabaseSetUp, [&](CDBInfoDlg& d) {
        if (server) {
            pick(*d.Source(), index_of(*d.Source(), pg.dsn));
            EXPECT_EQ(d.DriverType()->currentText().toStdString(), "PostgreSQL");
        }
        d.DriverType()->setCurrentIndex(-1);
        pick(*d.Source(), index_of(*d.Source(), "jov_vendor_source"));
        EXPECT_EQ(d.DriverType()->currentIndex(), -1);
        d.DefaultFieldNamesButton()->click();
        d.OkButton()->click();
        EXPECT_TRUE(d.isVisible());
    });
    EXPECT_TRUE(Warned("You must specify a driver type."));
    EXPECT_EQ(record().dataSourceName, "");
}

// The password a user gives in the dialog reaches the server for the rest of the session, also
// after the workspace is opened again from its file, which does not hold it.
TEST_F(DatabaseSetupTest, ThePasswordOfTheDialogOpensTheServerForTheSession) {
    TestDatabase db;
    try {
        db = TestDatabase::Make(Backend::PostgreSQL);
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    make_data_table(db, "Served", true);
    WithDialog(kCommandDatabaseSetUp, [&](CDBInfoDlg& d) {
        d.Login()->setText(QString::fromStdString(db.user));
        d.Password()->setText(QString::fromStdString(db.password));
        pick(*d.Source(), index_of(*d.Source(), db.dsn));
        d.Schema()->setText("public");
        d.DefaultFieldNamesButton()->click();
        pick(*d.DriverType(), index_of(*d.DriverType(), "Oracle"));
        d.OkButton()->click();
    });
    ASSERT_EQ(record().catalogLoaded, 1) << (boxes_.empty() ? std::string() : boxes_.back());
    EXPECT_EQ(record().tableNames, std::vector<std::string>{"Served"});

    const fs::path file = desktop_.folder() / "served.da";
    ASSERT_TRUE(fixture::save_workspace(app(), file));
    {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(bytes.find(db.password), std::string::npos);
    }
    fixture::new_workspace(app());
    portfolio_of(*desktop_workspace()).Reset();
    desktop_workspace()->databasePrompt = 1;
    app().OpenDocumentFile(file.string());
    fixture::settle(app());
    EXPECT_EQ(record().password, "");
    EXPECT_EQ(record().userName, db.user);
    EXPECT_EQ(record().catalogLoaded, 1) << (boxes_.empty() ? std::string() : boxes_.back());
    EXPECT_EQ(record().tableNames, std::vector<std::string>{"Served"});
}

}  // namespace
}  // namespace jov
