// Revision lookups, the export of rows, select and delete against a SQLite file and a
// PostgreSQL server. Every expectation is the table's content read back through the test's own
// connection, written by hand from the operations run.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "database/export.h"
#include "database/revisions.h"
#include "database/select_delete.h"
#include "tests/support/database_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using db::FieldValue;
using db::LinkSettings;
using db::SqlParam;
using testdb::Backend;
using testdb::TestDatabase;

LinkSettings default_settings(const std::string& schema) {
    LinkSettings s;
    s.field_names = {"ModelID",  "ProjectID", "NodeID", "Dims",         "Rows",      "Cols", "Data_", "RevisionID",
                     "RevisionDate", "RunDate", "RecordID", "Str_", "ReviewPeriod", "ReviewTag", "", "Cat_"};
    s.schema = schema;
    return s;
}

class TableOperations : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        db = TestDatabase::Make(GetParam());
        std::string error;
        ASSERT_TRUE(session.Connect(db.connect_string, error)) << error;
        settings = default_settings(db.schema);
        saved_automation = error_state.started_for_automation;
        saved_batch = error_state.batch_mode;
        error_state.batch_mode = 1;
        const char* real = GetParam() == Backend::SQLite ? "REAL" : "DOUBLE PRECISION";
        db.Exec(std::string("CREATE TABLE \"Results\" (\"ModelID\" INTEGER, \"ProjectID\" INTEGER, \"NodeID\" "
                            "VARCHAR(12000), \"RunDate\" TIMESTAMP, \"RevisionID\" INTEGER, \"Val\" ") +
                real + ", \"Note\" VARCHAR(12000))");
    }
    void TearDown() override {
        error_state.started_for_automation = saved_automation;
        error_state.batch_mode = saved_batch;
    }
    std::string Rows() {
        return db.Query("SELECT \"ModelID\", \"ProjectID\", \"NodeID\", \"RevisionID\", \"Val\", \"Note\" FROM "
                        "\"Results\" ORDER BY \"RevisionID\", \"NodeID\", \"Val\"");
    }
    db::ExportRequest Request(std::int32_t revision, double value) {
        db::ExportRequest r;
        r.table = "Results";
        r.fields = {"Val"};
        r.values = {SqlParam::Real(value)};
        r.node_id = "N1";
        r.model_id = 3;
        r.project_id = 7;
        r.revision_id = revision;
        r.revision_specific = true;
        return r;
    }

    TestDatabase db;
    db::OdbcSqlSession session;
    LinkSettings settings;
    std::string error;
    int saved_automation = 0, saved_batch = 0;
};

TEST_P(TableOperations, ThePortfolioExportTakesTheIdentityOutOfTheColumns) {
    // Any case of the identity names; the node value loses its double quotes.
    ASSERT_EQ(db::portfolio_export_data(session, settings, "Results", {"modelid", "ProjectID", "NODEID", "Val"},
                                        {"3", "7", "\"N1\"", "5"}, false, false, "", error),
              1)
        << error;
    EXPECT_EQ(Rows(), "3|7|N1|NULL|5|NULL");
    // The row exists: without append it is updated, with append a row is added.
    ASSERT_EQ(db::portfolio_export_data(session, settings, "Results", {"ModelID", "ProjectID", "NodeID", "Val"},
                                        {"3", "7", "\"N1\"", "6"}, false, false, "", error),
              1)
        << error;
    EXPECT_EQ(Rows(), "3|7|N1|NULL|6|NULL");
    ASSERT_EQ(db::portfolio_export_data(session, settings, "Results", {"ModelID", "ProjectID", "NodeID", "Val", "Note"},
                                        {"3", "7", "N2", "1.5", "'it''s'"}, true, false, "", error),
              1)
        << error;
    EXPECT_EQ(Rows(), "3|7|N1|NULL|6|NULL\n3|7|N2|NULL|1.5|it's");
    // Every row written carries the run date.
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM \"Results\" WHERE \"RunDate\" IS NULL"), "0");
    EXPECT_EQ(settings.field_names[0], "ModelID");
}

TEST_P(TableOperations, ANewRevisionTakesOverTheLatestRowAndKeepsTheOlderOnes) {
    // Each decision is written to the session log, one line each.
    fixture::TestHost host;
    std::string log;
    host.log_pane = [&](std::string_view text, const LogCharFormat*, int) { log += text; };
    auto logged = [&log] { return std::exchange(log, std::string()); };
    // No row of the project: a new one. The project's first row of any revision is "for
    // existing project" in the log's words.
    ASSERT_EQ(db::export_values(session, settings, Request(1, 10), error), 1) << error;
    EXPECT_EQ(Rows(), "3|7|N1|1|10|NULL");
    EXPECT_EQ(logged(),
              "Appending new record for existing project; table: Results, project id: 7, revision id: 1, node id: "
              "N1.\r\n");
    // The revision's row exists: left as it is unless the update is forced.
    ASSERT_EQ(db::export_values(session, settings, Request(1, 11), error), 1) << error;
    EXPECT_EQ(Rows(), "3|7|N1|1|10|NULL");
    EXPECT_EQ(logged(), "Record exists; table: Results, project id: 7, revision id: 1, node id: N1.\r\n");
    db::ExportRequest forced = Request(1, 12);
    forced.force_update = true;
    ASSERT_EQ(db::export_values(session, settings, forced, error), 1) << error;
    EXPECT_EQ(Rows(), "3|7|N1|1|12|NULL");
    EXPECT_EQ(logged(),
              "Forced update. Updating existing record; table: Results, project id: 7, revision id: 1, node id: "
              "N1.\r\n");
    // Appended: revision 2 beside revision 1.
    db::ExportRequest appended = Request(2, 20);
    appended.append = true;
    ASSERT_EQ(db::export_values(session, settings, appended, error), 1) << error;
    EXPECT_EQ(Rows(), "3|7|N1|1|12|NULL\n3|7|N1|2|20|NULL");
    EXPECT_EQ(logged(),
              "Appending new record for project and revision; table: Results, project id: 7, revision id: 2, node "
              "id: N1.\r\n");
    // Revision 3 without append: the latest row (revision 2) becomes revision 3; revision 1
    // keeps its values.
    ASSERT_EQ(db::export_values(session, settings, Request(3, 30), error), 1) << error;
    EXPECT_EQ(Rows(), "3|7|N1|1|12|NULL\n3|7|N1|3|30|NULL");
    EXPECT_EQ(logged(), "Updating existing record; table: Results, project id: 7, revision id: 3, node id: N1.\r\n");
    // Without the node: the same lines without it.
    db::ExportRequest plain = Request(3, 31);
    plain.node_form = false;
    ASSERT_EQ(db::export_values(session, settings, plain, error), 1) << error;
    EXPECT_EQ(logged(), "Record exists; table: Results, project id: 7, revision id: 3.\r\n");
}

// A table the database does not have: the failure names the table, the IDs and the node, then
// the configuration error with the reason.
TEST_P(TableOperations, AWriteToATableTheDatabaseLacksSaysWhy) {
    error_state.started_for_automation = 1;
    fixture::TestHost host;
    std::vector<std::string> boxes;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return 1;
    };
    error_state.batch_mode = 0;
    db::ExportRequest r = Request(1, 10);
    r.table = "Gone";
    EXPECT_EQ(db::export_values(session, settings, r, error), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "Error writing results for Table: Gone, Model ID: 3, Project ID: 7, Node ID: N1.\nDatabase not "
              "configured correctly for use with Jov.\nError message: Table not found in database information: "
              "Gone.");
}

TEST_P(TableOperations, AnUpdateWithoutIdentityTouchesNoRow) {
    db.Exec("INSERT INTO \"Results\" (\"ModelID\", \"ProjectID\", \"NodeID\", \"Val\") VALUES (1, 1, 'A', 1), "
            "(2, 2, 'B', 2)");
    db::ExportRequest r;
    r.table = "Results";
    r.fields = {"Val"};
    r.values = {SqlParam::Real(99)};
    r.node_form = false;
    // Outside automation the failure is raised; under automation it is a warning and 0.
    try {
        db::export_values(session, settings, r, error);
        ADD_FAILURE() << "no error raised";
    } catch (const JovError& e) {
        EXPECT_NE(std::string(e.what()).find("Error writing results for Table: Results"), std::string::npos);
    }
    error_state.started_for_automation = 1;
    EXPECT_EQ(db::export_values(session, settings, r, error), 0);
    EXPECT_EQ(Rows(), "1|1|A|NULL|1|NULL\n2|2|B|NULL|2|NULL");
}

TEST_P(TableOperations, HostileValuesAreStoredAndReadBackUnchanged) {
    const std::vector<std::string> hostile = {"a'b", "x\"; DROP TABLE \"Results\"; --", "50%_off", "Zürich",
                                              std::string(10000, 'n')};
    error_state.started_for_automation = 1;
    fixture::TestHost host;
    std::string log;
    host.log_pane = [&](std::string_view text, const LogCharFormat*, int) { log += text; };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        db::ExportRequest r;
        r.table = "Results";
        r.fields = {"Note"};
        r.values = {db::export_literal("'" + [&] {
            std::string doubled;
            for (char c : hostile[i]) doubled += c == '\'' ? std::string("''") : std::string(1, c);
            return doubled;
        }() + "'")};
        r.node_id = hostile[i];
        r.model_id = static_cast<std::int32_t>(i);
        r.project_id = 1;
        log.clear();
        ASSERT_EQ(db::export_values(session, settings, r, error), 1) << error;
        // The log line names the node whole, however long, and ends its line.
        EXPECT_EQ(log, "Appending new record for project and revision; table: Results, project id: 1, revision id: "
                       "-1, node id: " + hostile[i] + ".\r\n");
    }
    db::SelectResult rows;
    ASSERT_EQ(db::select_data(session, settings, "Results", {"NodeID", "Note"}, "", "", rows, error), 1) << error;
    ASSERT_EQ(rows.size(), hostile.size());
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        bool seen = false;
        for (const auto& row : rows) seen = seen || (row[0].text == hostile[i] && row[1].text == hostile[i]);
        EXPECT_TRUE(seen) << hostile[i].substr(0, 40);
    }
}

TEST_P(TableOperations, SelectReturnsRowsByColumns) {
    db.Exec("INSERT INTO \"Results\" (\"ModelID\", \"NodeID\", \"Val\") VALUES (1, 'A', 1.5), (2, 'B', NULL), "
            "(3, 'C', 3)");
    db::SelectResult rows;
    ASSERT_EQ(db::select_data(session, settings, "Results", {"NodeID", "Val"}, "\"ModelID\" >= 1", "", rows, error), 1)
        << error;
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[2].size(), 2u);
    // Ordered as the table holds them here; element (2, 1) is the third row's second column.
    EXPECT_EQ(rows[2][1].kind, FieldValue::Kind::Real);
    EXPECT_EQ(rows[2][1].number, 3);
    EXPECT_EQ(rows[1][1].kind, FieldValue::Kind::Null);
    EXPECT_EQ(rows[0][0].text, "A");
    // A statement of the caller's own ignores table, columns and condition.
    ASSERT_EQ(db::select_data(session, settings, "Nowhere", {"x"}, "nonsense",
                              "SELECT \"NodeID\" FROM \"Results\" WHERE \"ModelID\" = 2", rows, error),
              1)
        << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].text, "B");
    // No row: an empty result and success.
    ASSERT_EQ(db::select_data(session, settings, "Results", {"NodeID"}, "\"ModelID\" > 100", "", rows, error), 1);
    EXPECT_TRUE(rows.empty());
    // A column the table does not have is refused before anything runs.
    EXPECT_EQ(db::select_data(session, settings, "Results", {"NodeID\" FROM x; --"}, "", "", rows, error), 0);
}

TEST_P(TableOperations, DeleteNeedsACondition) {
    db.Exec("INSERT INTO \"Results\" (\"ModelID\", \"NodeID\", \"Val\") VALUES (1, 'A', 1), (2, 'B', 2), (3, 'C', 3)");
    EXPECT_EQ(db::delete_data(session, settings, "Results", "", error), 0);
    EXPECT_EQ(db::delete_data(session, settings, "Results", "  ", error), 0);
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM \"Results\""), "3");
    EXPECT_EQ(db::delete_data(session, settings, "Results", "\"ModelID\" >= 2", error), 1) << error;
    EXPECT_EQ(db.Query("SELECT \"NodeID\" FROM \"Results\""), "A");
    // A condition the database refuses: the driver's text after the table.
    EXPECT_EQ(db::delete_data(session, settings, "Results", "\"ModelID\" = = 1", error), 0);
    EXPECT_EQ(error.rfind("Results; ", 0), 0u) << error;
    EXPECT_EQ(db::delete_data(session, settings, "NoSuchTable", "1 = 1", error), 0);
}

TEST_P(TableOperations, TheRevisionOfAReviewIndexIsTheHighest) {
    db.Exec("CREATE TABLE \"Reviews\" (\"ModelID\" INTEGER, \"ProjectID\" INTEGER, \"RevisionID\" INTEGER, "
            "\"RevisionDate\" TIMESTAMP, \"ReviewPeriod\" INTEGER, \"ReviewTag\" INTEGER)");
    const std::vector<std::vector<odbc::Param>> rows = {
        {std::int64_t{3}, std::int64_t{7}, std::int64_t{4}, odbc::Timestamp{2024, 1, 5, 10, 0, 0}, std::int64_t{1},
         std::int64_t{2}},
        {std::int64_t{3}, std::int64_t{7}, std::int64_t{6}, odbc::Timestamp{2024, 2, 5, 10, 0, 0}, std::int64_t{1},
         std::int64_t{2}},
        {std::int64_t{3}, std::int64_t{7}, std::int64_t{9}, odbc::Timestamp{2024, 3, 5, 10, 0, 0}, std::int64_t{1},
         std::int64_t{3}},
        {std::int64_t{4}, std::int64_t{7}, std::int64_t{12}, odbc::Timestamp{2024, 4, 5, 10, 0, 0}, std::int64_t{1},
         std::int64_t{2}},
    };
    for (const auto& p : rows)
        db.Exec("INSERT INTO \"Reviews\" (\"ModelID\", \"ProjectID\", \"RevisionID\", \"RevisionDate\", "
                "\"ReviewPeriod\", \"ReviewTag\") VALUES (?, ?, ?, ?, ?, ?)",
                p);
    db::RevisionLookup l;
    l.table = "Reviews";
    l.revision_kind = 1;
    l.model_id = 3;
    l.project_id = 7;
    l.review_period_id = 1;
    l.review_tag_id = 2;
    ASSERT_EQ(db::lookup_revision(session, settings, l, error), 1) << error;
    EXPECT_EQ(l.revision_id, 6);
    EXPECT_FALSE(l.is_date);
    // Limited by a revision date.
    l.use_date = true;
    l.date = {2024, 2, 1, 0, 0, 0};
    ASSERT_EQ(db::lookup_revision(session, settings, l, error), 1) << error;
    EXPECT_EQ(l.revision_id, 4);
    // No row for the review index.
    l.use_date = false;
    l.review_tag_id = 8;
    EXPECT_EQ(db::lookup_revision(session, settings, l, error), 0);
    // Data not tied to a project: the latest revision date.
    l.project_id = db::kNoId;
    l.model_id = db::kNoId;
    l.review_tag_id = 2;
    ASSERT_EQ(db::lookup_revision(session, settings, l, error), 1) << error;
    EXPECT_TRUE(l.is_date);
    EXPECT_EQ(l.revision_date, (db::Timestamp{2024, 4, 5, 10, 0, 0}));
}

TEST_P(TableOperations, TheColumnsOfATableAreItsOwnWhateverItsName) {
    // '_' and '%' in a table name match only themselves.
    db.Exec("CREATE TABLE \"A_B\" (\"Own\" INTEGER)");
    db.Exec("CREATE TABLE \"AXB\" (\"Other\" INTEGER)");
    db.Exec("CREATE TABLE \"A%\" (\"Third\" INTEGER)");
    std::vector<std::string> columns;
    ASSERT_TRUE(session.Columns(db.schema, "A_B", columns, error)) << error;
    EXPECT_EQ(columns, (std::vector<std::string>{"Own"}));
    ASSERT_TRUE(session.Columns(db.schema, "A%", columns, error)) << error;
    EXPECT_EQ(columns, (std::vector<std::string>{"Third"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, TableOperations, ::testing::ValuesIn(testdb::all_backends()),
                         testdb::backend_param_name);

TEST(ExportLiteral, SqlLiteralsBecomeTheValuesTheyStandFor) {
    EXPECT_EQ(db::export_literal("5").kind, SqlParam::Kind::Integer);
    EXPECT_EQ(db::export_literal(" -2.5 ").real, -2.5);
    EXPECT_EQ(db::export_literal("'it''s'").text, "it's");
    EXPECT_EQ(db::export_literal("null").kind, SqlParam::Kind::Null);
    EXPECT_EQ(db::export_literal("1; DROP TABLE t").text, "1; DROP TABLE t");
    EXPECT_EQ(db::export_literal("''").text, "");
}

}  // namespace
}  // namespace jov
