// What the running program says when a database link cannot give its values: rows the table
// no longer holds (the run asks whether to go on with zeros in missing-data mode "ask", goes on
// with zeros in "supply zeros", stops in "not allowed"; OK gives the node 0 and the run the total
// worked out by hand, Cancel stops the run before any value is computed), a data source that
// cannot be reached, and a table without a column its settings name. Against a SQLite file and
// a private PostgreSQL server, both through the driver manager.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QStandardItemModel>

#include <string>
#include <vector>

#include "database/connection.h"
#include "database/ui/db_link_dialog.h"
#include "model/string_table.h"
#include "portfolio/portfolio.h"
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

constexpr int kOk = 1, kCancel = 2;

class DatabaseMissingDataTest : public fixture::DrawingDesktopTest, public ::testing::WithParamInterface<Backend> {
protected:
    DatabaseMissingDataTest() : fixture::DrawingDesktopTest("jov-db-missing-") {}

    void SetUp() override {
        try {
            db = TestDatabase::Make(GetParam());
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        db.CreateTable("Costs", {"RecordID INTEGER", "ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)",
                                 "Dims INTEGER", "Rows INTEGER", "Cols INTEGER", "Data_001 DOUBLE PRECISION"});
        Row(1, "Price", 120);
        Row(2, "Qty", 3);
        StartDrawing();
        // Questions are answered as each case says; every box is kept. Data extracted by an
        // earlier run is extracted again (the cases read the rows as they are now).
        desktop_.host->box = [this](const std::string& text, unsigned style) {
            if (text.rfind("Previously extracted ", 0) == 0) return IDNO;
            boxes_.push_back(text);
            if ((style & 0xFu) == 1u) return answer_;
            return IDYES;
        };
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
        saved_mode_ = portfolio_of(*desktop_workspace()).MissingDataMode;
    }
    void TearDown() override {
        portfolio_of(*desktop_workspace()).MissingDataMode = saved_mode_;
        if (info != nullptr) info->ClearCatalog().dataSourceName.clear();
    }
    void Row(int record, const std::string& node, double value) {
        db.Exec("INSERT INTO \"Costs\" VALUES (?, 3, 17, ?, 0, 0, 0, ?)",
                {Param(std::int64_t{record}), Param(node), Param(value)});
    }

    // "Database Initialization-Linked...": the rows of model 3, project 17 made into nodes, and
    // Total = Price + Qty after a decision, so that the model runs.
    void LinkAndTotal() {
        fixture::when_modal<CDBLinkDlg>([&](CDBLinkDlg* d) {
            d->TableBox()->setCurrentIndex(d->TableBox()->findText(QStringLiteral("Costs")));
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
        ModelNode* price = fixture::find_node(*model, "Price");
        ModelNode* qty = fixture::find_node(*model, "Qty");
        ASSERT_NE(price, nullptr);
        ASSERT_NE(qty, nullptr);
        ModelNode* total = model->AddNode(kValueNode, "Total");
        total->x = price->x + 2000;
        ASSERT_TRUE(store_string_table(model->pool, *total, 1, {"Price+Qty"}, 1));
        ASSERT_NE(model->NewArc(kArcInformation, price, total), nullptr);
        ASSERT_NE(model->NewArc(kArcInformation, qty, total), nullptr);
        ModelNode* go = model->AddNode(kDecisionNode, "Go");
        go->SetStateNames({"yes", "no"}, model->pool);
        go->x = price->x;
        go->y = price->y + 1500;
        ASSERT_NE(model->NewArc(kArcInformation, go, total), nullptr);
        model->UpdateStatusFlags(0, 0, 1, 1);
        Settle();
        boxes_.clear();
    }

    TestDatabase db;
    CDrawDoc* model = nullptr;
    DatabaseInfo* info = nullptr;
    int answer_ = kOk;
    std::int32_t saved_mode_ = 2;
};

constexpr char kSomeMissing[] =
    "Data not found for some node IDs for Table: Costs, Model ID: 3, Project ID: 17. Press OK to continue with "
    "zeros supplied for missing data, or press Cancel to abort.";
constexpr char kAllMissing[] =
    "Data not found for Table: Costs, Model ID: 3, Project ID: 17. Press OK to continue with zeros supplied for "
    "missing data, or press Cancel to abort.";

TEST_P(DatabaseMissingDataTest, TheModeDecidesBetweenZerosAndStoppingAndTheQuestionReallyAsks) {
    LinkAndTotal();
    if (HasFatalFailure()) return;
    // Both rows there: 120 + 3, nothing asked.
    std::string log = Run(model);
    EXPECT_NE(log.find("Expected value = 123"), std::string::npos) << log;
    for (const std::string& box : boxes_) ADD_FAILURE() << box;

    struct Case {
        const char* what;
        const char* rows_deleted;  // WHERE of the rows taken out of the table
        int mode;
        int answer;
        const char* question;  // null: none asked
        const char* expected;  // the run's expected value; null: the run stops
        const char* stop_box;  // the message the stopped run shows
    };
    const Case cases[] = {
        {"one node gone, ask, OK", "\"NodeID\" = 'Qty'", 2, kOk, kSomeMissing, "Expected value = 120", nullptr},
        {"one node gone, ask, Cancel", "\"NodeID\" = 'Qty'", 2, kCancel, kSomeMissing, nullptr,
         "An error occurred while translating database data into Jov syntax."},
        {"one node gone, zeros", "\"NodeID\" = 'Qty'", 1, kOk, nullptr, "Expected value = 120", nullptr},
        {"one node gone, not allowed", "\"NodeID\" = 'Qty'", 0, kOk, nullptr, nullptr,
         "An error occurred while translating database data into Jov syntax."},
        {"every row gone, ask, OK", "1 = 1", 2, kOk, kAllMissing, "Expected value = 0", nullptr},
        {"every row gone, ask, Cancel", "1 = 1", 2, kCancel, kAllMissing, nullptr, "Query error: no data found."},
        {"every row gone, not allowed", "1 = 1", 0, kOk, nullptr, nullptr, "Query error: no data found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.Exec("DELETE FROM \"Costs\"");
        Row(1, "Price", 120);
        Row(2, "Qty", 3);
        db.Exec(std::string("DELETE FROM \"Costs\" WHERE ") + c.rows_deleted);
        portfolio_of(*desktop_workspace()).MissingDataMode = c.mode;
        answer_ = c.answer;
        boxes_.clear();
        log = Run(model);
        std::vector<std::string> questions, others;
        for (const std::string& box : boxes_)
            (box.rfind("Data not found", 0) == 0 ? questions : others).push_back(box);
        if (c.question != nullptr) {
            ASSERT_EQ(questions.size(), 1u) << log;
            EXPECT_EQ(questions[0], c.question);
        } else {
            EXPECT_TRUE(questions.empty()) << questions.front();
        }
        if (c.expected != nullptr) {
            // Qty supplied as 0 (and Price too when every row is gone).
            const std::size_t at = log.find(c.expected);
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(log[at + std::string(c.expected).size()]))) << log;
            for (const std::string& box : others) ADD_FAILURE() << box;
        } else {
            // Stopped before any value was computed, with the reason shown.
            EXPECT_EQ(log.find("Expected value"), std::string::npos) << log;
            bool said = false;
            for (const std::string& box : others) said = said || box.find(c.stop_box) != std::string::npos;
            EXPECT_TRUE(said) << (others.empty() ? std::string("no message") : others.front());
        }
    }
}

// A run whose data source cannot be reached stops with the connection's report and the driver
// manager's reason; a password given for the source appears in no message and no log line.
TEST_P(DatabaseMissingDataTest, ARunWithoutItsDataSourceSaysSoAndShowsNoPassword) {
    LinkAndTotal();
    if (HasFatalFailure()) return;
    const std::string password = "Wr0ng-pw;x";
    struct Case {
        const char* what;
        std::string source;
    };
    const Case cases[] = {{"a data source the driver manager does not know", "jov_no_such_source"},
                          {"the data source with a wrong password", db.dsn}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.source == db.dsn && GetParam() == Backend::SQLite) continue;  // SQLite has no login
        info->dataSourceName = c.source;
        info->password = password;
        boxes_.clear();
        const std::string log = Run(model);
        EXPECT_EQ(log.find("Expected value"), std::string::npos) << log;
        const std::string head = "An error occurred while attempting to establish a database connection.\nError message: ";
        bool said = false;
        for (const std::string& box : boxes_) {
            said = said || (box.rfind(head, 0) == 0 && box.size() > head.size());
            EXPECT_EQ(box.find(password), std::string::npos) << box;
        }
        EXPECT_TRUE(said) << (boxes_.empty() ? std::string("no message") : boxes_.front());
        EXPECT_EQ(log.find(password), std::string::npos) << log;
    }
    info->dataSourceName = db.dsn;
    info->password.clear();
}

// The node IDs of a table that lacks a column its settings name (no Dims): the link dialog's
// refresh says which table, which IDs and what is missing, and offers no node.
TEST_P(DatabaseMissingDataTest, TheLinkDialogSaysWhatATableLacks) {
    db.CreateTable("Broken", {"RecordID INTEGER", "ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)",
                              "Rows INTEGER", "Cols INTEGER", "Note VARCHAR(40)", "Data_001 DOUBLE PRECISION"});
    db.Exec("INSERT INTO \"Broken\" VALUES (1, 3, 17, 'Price', 0, 0, 'x', 120)");
    ASSERT_TRUE(read_database_catalog(*info).ok);
    boxes_.clear();
    int offered = -1;
    fixture::when_modal<CDBLinkDlg>([&](CDBLinkDlg* d) {
        d->TableBox()->setCurrentIndex(d->TableBox()->findText(QStringLiteral("Broken")));
        d->OnSelchangeTable();
        d->ModelIdEdit()->setText(QStringLiteral("3"));
        d->ProjectIdEdit()->setText(QStringLiteral("17"));
        boxes_.clear();
        d->OnRefresh();
        offered = d->Rows().rowCount();
        QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
    });
    Command(kCommandDatabaseInitializationLinked);
    EXPECT_EQ(offered, 0);
    EXPECT_EQ(boxes_, std::vector<std::string>{"Unable to get node field data for Table: Broken, Model ID: 3, Project "
                                               "ID: 17.\nConfiguration error: missing Dims field."});
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseMissingDataTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<Backend>& i) { return testdb::backend_name(i.param); });

}  // namespace
}  // namespace jov
