// Database-linked values in the running program reach every run: a node made from a row by
// "Database Initialization-Linked...", run, the row changed in the database, run again without
// touching the model: the second run has the new value. Against a SQLite file and a private
// PostgreSQL server, both through the driver manager.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QStandardItemModel>

#include <cctype>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/ui/db_link_dialog.h"
#include "model/string_table.h"
#include "nodedef/ui/node_links_page.h"
#include "nodedef/ui/node_sheet.h"
#include "tests/support/database_fixture.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/drawing_desktop.h"
#include "tests/support/drawn_model.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using odbc::Param;
using testdb::Backend;
using testdb::TestDatabase;

class DatabaseRefreshTest : public fixture::DrawingDesktopTest, public ::testing::WithParamInterface<Backend> {
protected:
    DatabaseRefreshTest() : fixture::DrawingDesktopTest("jov-db-refresh-") {}

    void SetUp() override {
        try {
            db = TestDatabase::Make(GetParam());
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        db.CreateTable("Costs", {"RecordID INTEGER", "ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)",
                                 "Dims INTEGER", "Rows INTEGER", "Cols INTEGER", "Data_001 DOUBLE PRECISION"});
        Row(1, "Price", 120);
        StartDrawing();
        model = NewModel();
        ASSERT_NE(model, nullptr);
        info = workspace_services.portfolio.database_info(*desktop_workspace());
        ASSERT_NE(info, nullptr);
        for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
            info->fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
        info->dataSourceName = db.dsn;
        info->userName = db.user;
        info->schema = db.schema;
        remember_session_password(db.dsn, db.user, db.password);
        ASSERT_TRUE(read_database_catalog(*info).ok);
        info->catalogLoaded = 1;
    }
    void TearDown() override {
        if (info != nullptr) info->ClearCatalog().dataSourceName.clear();
    }
    void Row(int record, const std::string& node, double value) {
        db.Exec("INSERT INTO \"Costs\" VALUES (?, 3, 17, ?, 0, 0, 0, ?)",
                {Param(std::int64_t{record}), Param(node), Param(value)});
    }

    // "Database Initialization-Linked...": the rows of model 3, project 17 made into nodes.
    void LinkNodes(const char* table = "Costs") {
        bool shown = false;
        fixture::when_modal<CDBLinkDlg>([&](CDBLinkDlg* d) {
            shown = true;
            d->TableBox()->setCurrentIndex(d->TableBox()->findText(QString::fromLatin1(table)));
            d->OnSelchangeTable();
            d->ModelIdEdit()->setText(QStringLiteral("3"));
            d->ProjectIdEdit()->setText(QStringLiteral("17"));
            d->OnRefresh();
            d->PrefixBox()->setChecked(false);
            QTest::mouseClick(d->SelectAllButton(), Qt::LeftButton);
            QTest::mouseClick(d->CreateButton(), Qt::LeftButton);
            QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        });
        Command(kCommandDatabaseInitializationLinked);
        EXPECT_TRUE(shown);
    }

    // A decision before Total = `formula` of the node `input` gives the model its sequence;
    // both choices are worth it.
    void AddTotal(const std::string& input = "Price", const std::string& formula = "Price") {
        ModelNode* price = fixture::find_node(*model, input);
        ASSERT_NE(price, nullptr);
        ModelNode* total = model->AddNode(kValueNode, "Total");
        total->x = price->x + 2000;
        ASSERT_TRUE(store_string_table(model->pool, *total, 1, {formula}, 1));
        ASSERT_NE(model->NewArc(kArcInformation, price, total), nullptr);
        ModelNode* go = model->AddNode(kDecisionNode, "Go");
        go->SetStateNames({"yes", "no"}, model->pool);
        go->x = price->x;
        go->y = price->y + 1500;
        ASSERT_NE(model->NewArc(kArcInformation, go, total), nullptr);
        model->UpdateStatusFlags(0, 0, 1, 1);
        Settle();
    }

    TestDatabase db;
    CDrawDoc* model = nullptr;
    DatabaseInfo* info = nullptr;
};

TEST_P(DatabaseRefreshTest, EachRunReadsTheRowAsItIsThen) {
    LinkNodes();
    AddTotal();
    if (HasFatalFailure()) return;
    // The model was last changed a minute ago: only the database changes between the runs.
    model->change_time = model->definition_time = stored_now() - 60;
    std::string log = Run(model);
    EXPECT_NE(log.find("Expected value = 120"), std::string::npos) << log;
    for (const std::string& box : boxes_) ADD_FAILURE() << box;

    // The row changes; the model does not.
    db.Exec("UPDATE \"Costs\" SET \"Data_001\" = 135 WHERE \"NodeID\" = 'Price'");
    log = Run(model);
    EXPECT_NE(log.find("Compiling"), std::string::npos) << log;
    EXPECT_NE(log.find("Expected value = 135"), std::string::npos) << log;
    EXPECT_EQ(log.find("Expected value = 120"), std::string::npos) << log;

    // And once more.
    db.Exec("UPDATE \"Costs\" SET \"Data_001\" = 140 WHERE \"NodeID\" = 'Price'");
    log = Run(model);
    EXPECT_NE(log.find("Expected value = 140"), std::string::npos) << log;
    // The later runs asked whether to use the data extracted before, answered No; nothing else.
    EXPECT_EQ(boxes_, std::vector<std::string>(2, "Previously extracted project data exists in the Workspace. Use "
                                                  "existing data?"));
}

// A node whose table holds several rows for it, in a table without record IDs but with
// revisions (revision tracking off): a run takes the row of the latest revision, not the first
// the database gives, and the node's Links page says which row a run takes.
TEST_P(DatabaseRefreshTest, OfSeveralRowsTheMostRecentIsTakenAndTheLinksPageSaysSo) {
    db.CreateTable("Rates", {"ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)", "Dims INTEGER",
                             "Rows INTEGER", "Cols INTEGER", "Data_001 DOUBLE PRECISION", "RevisionID INTEGER",
                             "RevisionDate TIMESTAMP"});
    for (const char* row : {"0.07, 1, '2024-01-15 00:00:00'", "0.09, 3, '2025-06-01 00:00:00'",
                            "0.08, 2, '2024-09-30 00:00:00'"})
        db.Exec(std::string("INSERT INTO \"Rates\" VALUES (3, 17, 'Rate', 0, 0, 0, ") + row + ")");
    ASSERT_TRUE(read_database_catalog(*info).ok);
    LinkNodes("Rates");
    for (const std::string& box : boxes_) ADD_FAILURE() << box;
    AddTotal("Rate", "Rate*100");
    if (HasFatalFailure()) return;
    const std::string log = Run(model);
    // 0.09 x 100, not 7 (the first row) nor 8 (the last).
    const std::size_t at = log.find("Expected value = 9.0");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(log[at + 20]))) << log;
    for (const std::string& box : boxes_) ADD_FAILURE() << box;

    ModelNode* rate = fixture::find_node(*model, "Rate");
    ASSERT_NE(rate, nullptr);
    desktop_.KeepNodeSheets();
    std::string said;
    bool visible = false;
    fixture::when_modal<CNodeInfoPropertySheet>([&](CNodeInfoPropertySheet* sheet) {
        auto* page = dynamic_cast<CNodeLinks*>(sheet->ActivePage());
        if (page != nullptr) {
            said = page->RowChoiceLabel()->text().toStdString();
            visible = page->RowChoiceLabel()->isVisibleTo(page);
        }
        sheet->reject();
    });
    App().ModelViews().DefineNode(*model, *rate, kNodeRequestLinks);
    Settle();
    EXPECT_TRUE(visible);
    EXPECT_EQ(said,
              "Where the table holds several rows for the node, each run takes the most recent: the highest RecordID, "
              "else the highest RevisionID, else the latest RevisionDate of the columns the table has; a table with "
              "none of them gives its first row.");
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseRefreshTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<Backend>& i) { return testdb::backend_name(i.param); });

}  // namespace
}  // namespace jov
