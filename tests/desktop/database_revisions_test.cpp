// Which revision of a revision-tracked table a run reads, as the user chooses it in the running
// program: PORTFOLIO > Extract > Specify Settings and Extract opens the query settings on the
// portfolio's data-extraction settings; OK extracts the linked values with them (the model's
// values program) and every later run reads the same revision. Latest revision, an earlier one
// by date and time, a review index, and both; each checked against the rows the test wrote.
// The set-up dialog clears the choices when the database no longer keeps revisions. A node
// whose database link text is broken stops the run with the warning that names it. Against a
// SQLite file and a private PostgreSQL server, both through the driver manager.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>

#include <string>
#include <vector>

#include "core/command_ids.h"
#include "database/connection.h"
#include "database/linked_values.h"
#include "database/ui/db_link_dialog.h"
#include "database/ui/query_dialog.h"
#include "database/ui/setup_dialog.h"
#include "links/database_program.h"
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
using odbc::Timestamp;
using testdb::Backend;
using testdb::TestDatabase;

// The rows the test writes: per revision its date, review period and tag, and the values of
// the two nodes. Total = Rate x 1000 + Cost.
struct Revision {
    int id;
    Timestamp date;
    const char* period;
    const char* tag;
    double rate, cost;
    double Total() const { return rate * 1000 + cost; }
};
const Revision kRevisions[] = {
    {1, {2024, 1, 15, 9, 0, 0}, "|1|", "|10|", 0.05, 100},
    {2, {2024, 6, 30, 12, 0, 0}, "|2|", "|10|", 0.07, 110},
    {3, {2025, 3, 1, 8, 30, 0}, "|2|", "|20|", 0.09, 120},
    {4, {2025, 11, 20, 17, 45, 0}, "|3|", "|20|", 0.11, 130},
};

class DatabaseRevisionsTest : public fixture::DrawingDesktopTest, public ::testing::WithParamInterface<Backend> {
protected:
    DatabaseRevisionsTest() : fixture::DrawingDesktopTest("jov-db-revisions-") {}

    void SetUp() override {
        try {
            db = TestDatabase::Make(GetParam());
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        db.CreateTable("Plans", {"RecordID INTEGER", "ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)",
                                 "Dims INTEGER", "Rows INTEGER", "Cols INTEGER", "Data_001 DOUBLE PRECISION",
                                 "RevisionID INTEGER", "RevisionDate TIMESTAMP", "ReviewPeriod VARCHAR(100)",
                                 "ReviewTag VARCHAR(100)"});
        int record = 0;
        // Rows of revisions written out of date order, and another project's later revision.
        for (int i : {2, 0, 3, 1})
            for (const auto& [node, value] : {std::pair{"Rate", kRevisions[i].rate}, {"Cost", kRevisions[i].cost}})
                Row(++record, 17, node, value, kRevisions[i]);
        Row(++record, 18, "Rate", 0.5, Revision{9, {2026, 1, 1, 0, 0, 0}, "|2|", "|20|", 0, 0});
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
        info->driverType = GetParam() == Backend::SQLite ? kDriverSqlite : kDriverPostgreSql;
        info->revisionTracking = 1;
        info->reviewIndexConfigured = 1;
        info->reviewCategoriesDefined = 1;
        info->reviewPeriodLabels = {"Q1", "Q2", "Q3"};
        info->reviewPeriodCodes = {"1", "2", "3"};
        info->reviewTagLabels = {"Draft", "Final"};
        info->reviewTagCodes = {"10", "20"};
        remember_session_password(db.dsn, db.user, db.password);
        desktop_workspace()->LoadDatabaseInfo(info, false);
        ASSERT_EQ(info->catalogLoaded, 1);
        ASSERT_EQ(info->revisionTracking, 1);
        ASSERT_EQ(info->reviewIndexConfigured, 1);
    }
    void TearDown() override {
        if (info != nullptr) {
            info->ClearCatalog().dataSourceName.clear();
            info->revisionTracking = info->reviewIndexConfigured = 0;
        }
        portfolio_of(*desktop_workspace()).ExtractEarlierRevision = 0;
        portfolio_of(*desktop_workspace()).SelectReviewIndex = 0;
        portfolio_of(*desktop_workspace()).MissingDataMode = 2;
    }
    void Row(int record, int project, const std::string& node, double value, const Revision& r) {
        db.Exec("INSERT INTO \"Plans\" VALUES (?, 3, ?, ?, 0, 0, 0, ?, ?, ?, ?, ?)",
                {Param(std::int64_t{record}), Param(std::int64_t{project}), Param(node), Param(value),
                 Param(std::int64_t{r.id}), Param(r.date), Param(std::string(r.period)),
                 Param(std::string(r.tag))});
    }

    // "Database Initialization-Linked...": the nodes of model 3, project 17 as the dialog lists them.
    void LinkNodes(const char* table = "Plans") {
        bool shown = false;
        fixture::when_modal<CDBLinkDlg>([&](CDBLinkDlg* d) {
            shown = true;
            d->ModelIdEdit()->setText(QStringLiteral("3"));
            d->ProjectIdEdit()->setText(QStringLiteral("17"));
            d->TableBox()->setCurrentIndex(d->TableBox()->findText(QString::fromLatin1(table)));
            d->OnSelchangeTable();
            d->PrefixBox()->setChecked(false);
            QTest::mouseClick(d->SelectAllButton(), Qt::LeftButton);
            QTest::mouseClick(d->CreateButton(), Qt::LeftButton);
            QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        });
        Command(kCommandDatabaseInitializationLinked);
        EXPECT_TRUE(shown);
    }

    // Total = `formula` of the inputs (Rate x 1000 + Cost) after a decision whose choices are
    // both worth it.
    void AddTotal(const std::vector<std::string>& inputs = {"Rate", "Cost"},
                  const std::string& formula = "Rate*1000+Cost") {
        ModelNode* first = fixture::find_node(*model, inputs.front());
        ASSERT_NE(first, nullptr);
        ModelNode* total = model->AddNode(kValueNode, "Total");
        total->x = first->x + 2000;
        ASSERT_TRUE(store_string_table(model->pool, *total, 1, {formula}, 1));
        for (const std::string& name : inputs) {
            ModelNode* input = fixture::find_node(*model, name);
            ASSERT_NE(input, nullptr) << name;
            ASSERT_NE(model->NewArc(kArcInformation, input, total), nullptr);
        }
        ModelNode* go = model->AddNode(kDecisionNode, "Go");
        go->SetStateNames({"yes", "no"}, model->pool);
        go->x = first->x;
        go->y = first->y + 1500;
        ASSERT_NE(model->NewArc(kArcInformation, go, total), nullptr);
        model->UpdateStatusFlags(0, 0, 1, 1);
        Settle();
    }

    // What the user chooses in the query settings dialog; empty texts leave a list alone.
    struct Choice {
        bool earlier = false;
        Timestamp date;
        bool review = false;
        const char* period = "";
        const char* tag = "";
        int missing_radio = 1;
    };
    // PORTFOLIO > Extract > Specify Settings and Extract with the choice made in the dialog.
    void SpecifyAndExtract(const Choice& c) {
        bool shown = false;
        fixture::when_modal<CQueryDlg>([&](CQueryDlg* d) {
            shown = true;
            EXPECT_TRUE(d->EarlierRevisionBox()->isEnabled());
            EXPECT_TRUE(d->ReviewIndexBox()->isEnabled());
            if (d->EarlierRevisionBox()->isChecked() != c.earlier) d->EarlierRevisionBox()->click();
            if (d->ReviewIndexBox()->isChecked() != c.review) d->ReviewIndexBox()->click();
            EXPECT_EQ(d->DatePicker()->isEnabled(), c.earlier);
            EXPECT_EQ(d->PeriodList()->isEnabled(), c.review);
            if (c.earlier) {
                d->DatePicker()->setDate(QDate(c.date.year, c.date.month, c.date.day));
                d->TimePicker()->setTime(QTime(c.date.hour, c.date.minute, c.date.second));
            }
            if (c.review) {
                d->PeriodList()->setCurrentIndex(d->PeriodList()->findText(QString::fromLatin1(c.period)));
                d->TagList()->setCurrentIndex(d->TagList()->findText(QString::fromLatin1(c.tag)));
            }
            d->MissingRadio(c.missing_radio)->click();
            d->accept();
        });
        Command(kCommandSpecifySettingsAndExtract);
        EXPECT_TRUE(shown);
    }

    // The text of the model's values program, its lines ending in LF (the program keeps CR LF).
    std::string ValuesProgram() {
        CEditTextDoc* program = desktop_workspace()->FindProgramByName(database_program_title(*model));
        std::string lines;
        if (program != nullptr)
            for (char ch : program->Text())
                if (ch != '\r') lines += ch;
        return lines;
    }

    static std::string Expected(double total) {
        char text[64];
        std::snprintf(text, sizeof text, "Expected value = %g", total);
        return text;
    }

    TestDatabase db;
    CDrawDoc* model = nullptr;
    DatabaseInfo* info = nullptr;
};

TEST_P(DatabaseRevisionsTest, TheChosenRevisionIsExtractedAndRun) {
    LinkNodes();
    AddTotal();
    if (HasFatalFailure()) return;
    App().UpdateCommands();
    ASSERT_TRUE(App().QueryCommandState(kCommandSpecifySettingsAndExtract).enabled)
        << App().QueryCommandState(kCommandSpecifySettingsAndExtract).reason.toStdString();

    // Nothing chosen: the latest revision, 4.
    std::string log = Run(model);
    EXPECT_NE(log.find(Expected(kRevisions[3].Total())), std::string::npos) << log;

    struct Case {
        const char* what;
        Choice choice;
        const Revision& expected;
    };
    const Case cases[] = {
        // The latest revision at or before the first of January 2025: revision 2 (June 2024).
        {"earlier revision", {true, {2025, 1, 1, 0, 0, 0}}, kRevisions[1]},
        // At or before 1 March 2025, 8:30 exactly: revision 3 is dated then.
        {"earlier revision at its time", {true, {2025, 3, 1, 8, 30, 0}}, kRevisions[2]},
        // Review period Q2 with tag Final: revision 3 (project 18's revision 9 is not this project's).
        {"review index", {false, {}, true, "Q2", "Final"}, kRevisions[2]},
        // Review period Q1 with tag Draft up to 2025: revision 1.
        {"both", {true, {2025, 1, 1, 0, 0, 0}, true, "Q1", "Draft"}, kRevisions[0]},
        // Back to the latest.
        {"latest", {}, kRevisions[3]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_.clear();
        SpecifyAndExtract(c.choice);
        EXPECT_EQ(portfolio_of(*desktop_workspace()).ExtractEarlierRevision, c.choice.earlier ? 1 : 0);
        EXPECT_EQ(portfolio_of(*desktop_workspace()).SelectReviewIndex, c.choice.review ? 1 : 0);
        EXPECT_EQ(boxes_, std::vector<std::string>{"Database values extracted for 1 model(s)."});
        // The values program holds the revision's values, as the test wrote them.
        const std::string text = ValuesProgram();
        char rate[64], cost[64], revision[64];
        std::snprintf(rate, sizeof rate, "value db_Rate_3_17=%g;", c.expected.rate);
        std::snprintf(cost, sizeof cost, "value db_Cost_3_17=%g;", c.expected.cost);
        std::snprintf(revision, sizeof revision, "Project Revision ID: %d\n", c.expected.id);
        EXPECT_NE(text.find(rate), std::string::npos) << text;
        EXPECT_NE(text.find(cost), std::string::npos) << text;
        EXPECT_NE(text.find(revision), std::string::npos) << text;
        const char* line = c.choice.earlier ? nullptr
                           : c.choice.review ? "// Latest Revision\n"
                                             : "// Unspecified Review Index, Latest Revision\n";
        if (line != nullptr) {
            EXPECT_NE(text.find(line), std::string::npos) << text;
        }
        // A run of the model reads the same revision.
        log = Run(model);
        EXPECT_NE(log.find(Expected(c.expected.Total())), std::string::npos) << log;
        for (const Revision& other : kRevisions) {
            if (&other != &c.expected) {
                EXPECT_EQ(log.find(Expected(other.Total())), std::string::npos) << log;
            }
        }
    }

    // The missing-data choice is stored with its code: the first radio supplies zeros (1), the
    // last allows nothing (0).
    Choice zeros;
    zeros.missing_radio = 0;
    SpecifyAndExtract(zeros);
    EXPECT_EQ(portfolio_of(*desktop_workspace()).MissingDataMode, 1);
    Choice refused;
    refused.missing_radio = 2;
    SpecifyAndExtract(refused);
    EXPECT_EQ(portfolio_of(*desktop_workspace()).MissingDataMode, 0);
    // And shown again when the dialog opens.
    int shown_radio = -1;
    fixture::when_modal<CQueryDlg>([&](CQueryDlg* d) {
        for (int i = 0; i < 3; ++i)
            if (d->MissingRadio(i)->isChecked()) shown_radio = i;
        d->reject();
    });
    Command(kCommandSpecifySettingsAndExtract);
    EXPECT_EQ(shown_radio, 2);
}

// Choices stored with the portfolio (as a workspace file brings them) reach a run without the
// dialog: review period Q1 with tag Draft up to the first of January 2025 is revision 1.
TEST_P(DatabaseRevisionsTest, StoredChoicesReachARun) {
    LinkNodes();
    AddTotal();
    if (HasFatalFailure()) return;
    portfolio_of(*desktop_workspace()).ExtractEarlierRevision = 1;
    portfolio_of(*desktop_workspace()).RevisionDateLimit = 45658.0;  // 2025-01-01 00:00, in days since 1899-12-30
    portfolio_of(*desktop_workspace()).RevisionDateValid = 1;
    portfolio_of(*desktop_workspace()).SelectReviewIndex = 1;
    portfolio_of(*desktop_workspace()).ReviewPeriodCode = 1;
    portfolio_of(*desktop_workspace()).ReviewTagCode = 10;
    const std::string log = Run(model);
    EXPECT_NE(log.find(Expected(kRevisions[0].Total())), std::string::npos) << log;
    EXPECT_EQ(log.find(Expected(kRevisions[3].Total())), std::string::npos) << log;
}

// Revision IDs kept at project level with a review-index table: the table's rows name the
// project's revision of a review period and tag (with the date limit, the latest at or before
// it), and the project's data table, which has no review columns, is read at that revision.
TEST_P(DatabaseRevisionsTest, AReviewIndexTableNamesTheProjectsRevision) {
    db.CreateTable("ReviewIndex", {"ProjectID INTEGER", "RevisionID INTEGER", "RevisionDate TIMESTAMP",
                                   "ReviewPeriod INTEGER", "ReviewTag INTEGER"});
    db.CreateTable("Budget", {"ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)", "Dims INTEGER",
                              "Rows INTEGER", "Cols INTEGER", "Data_001 DOUBLE PRECISION", "RevisionID INTEGER",
                              "RevisionDate TIMESTAMP"});
    const auto code = [](const char* bars) { return std::int64_t{std::atoi(bars + 1)}; };
    for (const Revision& r : kRevisions) {
        db.Exec("INSERT INTO \"ReviewIndex\" VALUES (17, ?, ?, ?, ?)",
                {Param(std::int64_t{r.id}), Param(r.date), Param(code(r.period)), Param(code(r.tag))});
        db.Exec("INSERT INTO \"Budget\" VALUES (3, 17, 'Spend', 0, 0, 0, ?, ?, ?)",
                {Param(r.cost * 10), Param(std::int64_t{r.id}), Param(r.date)});
    }
    // Another project's revision of the same review index.
    db.Exec("INSERT INTO \"ReviewIndex\" VALUES (18, 9, ?, 2, 20)", {Param(Timestamp{2026, 1, 1, 0, 0, 0})});
    info->revisionIdsAtProjectLevel = 1;
    info->reviewIndexTable = "ReviewIndex";
    desktop_workspace()->LoadDatabaseInfo(info, false);
    ASSERT_EQ(info->catalogLoaded, 1);
    // The node as the link dialog makes it from the table's row (the dialog's own listing of a
    // table without review columns under project-level revisions is not what this test is about).
    LinkedNodeRequest request;
    request.data_source = db.dsn;
    request.model_id_text = "3";
    request.project_id_text = "17";
    LinkRow row;
    row.id = "Spend";
    row.table = "Budget";
    row.count = "1";
    row.rows = "0";
    row.cols = "0";
    ASSERT_EQ(create_linked_value_nodes(*model, *info, request, {row}).size(), 1u);
    AddTotal({"Spend"}, "Spend");
    if (HasFatalFailure()) return;

    struct Case {
        Choice choice;
        const Revision& expected;
    };
    const Case cases[] = {
        {{false, {}, true, "Q2", "Final"}, kRevisions[2]},
        {{true, {2025, 1, 1, 0, 0, 0}, true, "Q2", "Draft"}, kRevisions[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.id);
        SpecifyAndExtract(c.choice);
        const std::string text = ValuesProgram();
        char line[64], value[64];
        std::snprintf(line, sizeof line, "// Project Revision ID: %d\n// Table: Budget", c.expected.id);
        std::snprintf(value, sizeof value, "value db_Spend_3_17=%g;", c.expected.cost * 10);
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_NE(text.find(value), std::string::npos) << text;
        const std::string log = Run(model);
        EXPECT_NE(log.find(Expected(c.expected.cost * 10)), std::string::npos) << log;
    }

    // A review index the project has no revision of (Q3 with Draft): the run stops and says so,
    // instead of reading another revision.
    boxes_.clear();
    SpecifyAndExtract(Choice{false, {}, true, "Q3", "Draft"});
    bool named = false;
    for (const std::string& box : boxes_)
        named = named || box.find("Specified Review Index (Review Period ID: 3, Review Tag ID: 10) not found for "
                                  "Project ID: 17.") != std::string::npos;
    EXPECT_TRUE(named);
    const std::string log = Run(model);
    EXPECT_EQ(log.find("Expected value"), std::string::npos) << log;
}

// Database set-up: revision tracking turned off clears the portfolio's earlier-revision and
// review-index choices.
TEST_P(DatabaseRevisionsTest, TurningRevisionTrackingOffClearsTheChoices) {
    LinkNodes();
    AddTotal();
    if (HasFatalFailure()) return;
    portfolio_of(*desktop_workspace()).ExtractEarlierRevision = 1;
    portfolio_of(*desktop_workspace()).SelectReviewIndex = 1;
    bool shown = false;
    fixture::when_modal<CDBInfoDlg>([&](CDBInfoDlg* d) {
        shown = true;
        d->RevisionTracking()->click();
        EXPECT_FALSE(d->RevisionTracking()->isChecked());
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    Command(kCommandDatabaseSetUp);
    EXPECT_TRUE(shown);
    EXPECT_EQ(info->revisionTracking, 0);
    EXPECT_EQ(portfolio_of(*desktop_workspace()).ExtractEarlierRevision, 0);
    EXPECT_EQ(portfolio_of(*desktop_workspace()).SelectReviewIndex, 0);
}

// A node tied to the data source whose link text is broken stops the run with the warning that
// names the model and the node, instead of being left out of the extraction.
TEST_P(DatabaseRevisionsTest, ABrokenLinkTextIsNamed) {
    LinkNodes();
    AddTotal();
    if (HasFatalFailure()) return;
    ModelNode* cost = fixture::find_node(*model, "Cost");
    ASSERT_NE(cost, nullptr);
    ASSERT_TRUE(store_string_table(model->pool, *cost, 1, {"=[Plans.NodeID]="}, 1));
    model->UpdateStatusFlags(0, 0, 1, 1);
    boxes_.clear();
    const std::string log = Run(model);
    const std::string warning = "Invalid data base link for model: " + model->title + "; node: Cost.";
    bool warned = false;
    for (const std::string& box : boxes_) warned = warned || box.find(warning) != std::string::npos;
    EXPECT_TRUE(warned || log.find(warning) != std::string::npos) << log;
    EXPECT_EQ(log.find("Expected value"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseRevisionsTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<Backend>& i) { return testdb::backend_name(i.param); });

}  // namespace
}  // namespace jov
