// The node-field query against real data sources: the node IDs of a table with the shape of
// each node's data, worked out by hand from the rows inserted.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "database/connection.h"
#include "workspace/workspace.h"
#include "tests/support/database_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using odbc::Param;
using testdb::Backend;
using testdb::TestDatabase;

// Each test runs once per backend against its own Data table. The steps are in a fixed order:
// SetUp makes the table, Row fills it, LoadCatalog reads the catalog into info, and Entries
// queries with that info. Message box texts gather in boxes, so a test can check both the result
// and what the user is told.
class NodeFieldTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        db = TestDatabase::Make(GetParam());
        // The names set here must match the columns created below, because the queries find their
        // columns through info.fieldNames.
        for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
            info.fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
        info.dataSourceName = db.dsn;
        info.userName = db.user;
        info.password = db.password;
        info.schema = db.schema;
        info.revisionTracking = 1;
        // Answering IDOK at once keeps a message from blocking the run; the text is kept in the
        // order shown.
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
        db.CreateTable("Data", {"RecordID INTEGER", "ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)",
                                "Dims INTEGER", "Rows INTEGER", "Cols INTEGER", "RevisionID INTEGER",
                                "RevisionDate TIMESTAMP", "Data_001 DOUBLE PRECISION"});
    }
    // The nine arguments are bound in column order and the constant 0 fills Data_001. Binding lets
    // a node ID with quotes or SQL in it arrive unchanged. The default date serves the tests that
    // do not look at dates.
    void Row(int record, int model, int project, const std::string& node, int dims, int rows, int cols, int revision,
             odbc::Timestamp date = {2024, 1, 1, 0, 0, 0, 0}) {
        db.Exec("INSERT INTO \"Data\" VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
                {Param(std::int64_t{record}), Param(std::int64_t{model}), Param(std::int64_t{project}), Param(node),
                 Param(std::int64_t{dims}), Param(std::int64_t{rows}), Param(std::int64_t{cols}),
                 Param(std::int64_t{revision}), Param(date)});
    }
    // Call this after the tables exist and before a connection is given info. ASSERT_TRUE leaves
    // only this helper, so after a failed read the test goes on with catalogLoaded still 0.
    void LoadCatalog() { ASSERT_TRUE(read_database_catalog(info).ok); info.catalogLoaded = 1; }
    // The entries, sorted (the order of the rows is the database's).
    std::vector<std::string> Entries(const std::string& model, const std::string& project, int* result = nullptr,
                                     int useDate = 0, odbc::Timestamp date = {}) {
        // A new connection for each call keeps the model and project found by one query out of the
        // next.
        CJovODBCConnection c;
        c.SetDatabaseInfo(info);
        std::vector<std::string> entries;
        const int r = c.GetNodeFieldData("Data", entries, model, project, {}, 1, 1, 1, 1, 0, useDate, 0, 0, 0, date);
        if (result) *result = r;
        // With empty ID texts the query picks the model and project itself; the connection's
        // fields are where a test can see which ones it took.
        last_model = c.modelId;
        last_project = c.projectId;
        // The order is by bytes, so expected lists must be written sorted the same way.
        std::sort(entries.begin(), entries.end());
        return entries;
    }
    TestDatabase db;
    DatabaseInfo info;
    fixture::TestHost host;
    std::vector<std::string> boxes;
    std::int32_t last_model = 0, last_project = 0;
};

// An entry reads node|values|rows|columns|dimensions. The number of values is rows times columns
// with a zero size counted as one: matrix 3 by 4 gives 12, vector 0 by 4 gives 4, twice 5 by 0
// gives 5.
TEST_P(NodeFieldTest, ListsEachNodeOnceWithTheShapeOfItsLatestRecord) {
    // Spliced into SQL text, this ID would close the literal and start a DELETE; it also holds a
    // comment mark, LIKE wildcards and a two-byte UTF-8 letter.
    const std::string hostile = "x'; DELETE FROM \"Data\"; --%_\xc3\xa9";
    // With 0 dimensions the stored 7 by 7 is ignored: the entry says 0 rows, 1 column and 1 value.
    Row(1, 12, 5, "scalar", 0, 7, 7, 1);
    Row(2, 12, 5, "vector", 1, 0, 4, 1);
    Row(3, 12, 5, "matrix", 2, 3, 4, 1);
    Row(4, 12, 5, "twice", 1, 2, 0, 1);
    Row(5, 12, 5, "twice", 1, 5, 0, 1);  // the same revision again: the higher record ID wins
    // One dimension with both sizes set keeps both: 2 by 3 gives 6 values.
    Row(6, 12, 5, hostile, 1, 2, 3, 1);
    Row(7, 12, 5, "revised", 1, 9, 0, 1);
    Row(8, 12, 5, "revised", 1, 3, 0, 2);  // revision 2 is the latest
    // This row and the next differ from the request in project or model only, so they show that
    // both IDs filter.
    Row(9, 12, 6, "other project", 0, 0, 0, 1);
    Row(10, 13, 5, "other model", 0, 0, 0, 1);
    LoadCatalog();
    int r = 0;
    // The model ID typed "1 2" is 12: spaces are dropped.
    EXPECT_EQ(Entries("1 2", "5", &r),
              (std::vector<std::string>{"matrix|12|3|4|2", "revised|3|3|0|1", "scalar|1|0|1|0", "twice|5|5|0|1",
                                        "vector|4|0|4|1", hostile + "|6|2|3|1"}));
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(boxes.empty());
    // All ten rows are still there, so the DELETE inside the node ID was treated as data.
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM \"Data\""), "10");
}

// Record 4 is the latest and belongs to model 12, although 13 is the higher model ID. Of that
// model's projects 5, 6 and 4 the highest is 6, not the latest record's 4, which leaves node c
// alone.
TEST_P(NodeFieldTest, WithoutIdsTheModelOfTheLatestRecordAndItsHighestProjectAreTaken) {
    Row(1, 13, 1, "a", 0, 0, 0, 1);
    Row(2, 12, 5, "b", 0, 0, 0, 1);
    Row(3, 12, 6, "c", 0, 0, 0, 1);
    Row(4, 12, 4, "d", 0, 0, 0, 1);
    LoadCatalog();
    EXPECT_EQ(Entries("", ""), std::vector<std::string>{"c|1|0|1|0"});
    EXPECT_EQ(last_model, 12);
    EXPECT_EQ(last_project, 6);
}

// The limit is 1 January 2024. Node old has only a revision of June 2023 and drops out; node new
// stays through revision 2 and shows that revision's 8 rows, not the 2 of revision 1.
TEST_P(NodeFieldTest, TheDateLimitKeepsNodesWithARevisionAtOrAfterIt) {
    Row(1, 1, 1, "old", 0, 0, 0, 1, {2023, 6, 1, 0, 0, 0, 0});
    Row(2, 1, 1, "new", 1, 2, 0, 1, {2023, 6, 1, 0, 0, 0, 0});
    Row(3, 1, 1, "new", 1, 8, 0, 2, {2024, 6, 1, 0, 0, 0, 0});
    LoadCatalog();
    EXPECT_EQ(Entries("1", "1", nullptr, 1, {2024, 1, 1, 0, 0, 0, 0}), std::vector<std::string>{"new|8|8|0|1"});
}

// Three failures with result 0 and one more query without rows, each with its own messages; boxes
// is cleared between them so that the indexes start at 0 again.
TEST_P(NodeFieldTest, BadShapesAndNullNodeIdsAreReported) {
    Row(1, 1, 1, "bad", 3, 1, 1, 1);
    LoadCatalog();
    // Starting at 1 makes sure the 0 checked below was set by the call.
    int r = 1;
    EXPECT_TRUE(Entries("1", "1", &r).empty());
    EXPECT_EQ(r, 0);
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Unable to get node field data for Table: Data, Model ID: 1, Project ID: 1.\n"
                        "An error occurred while translating database data into Jov syntax.");

    // A null node ID, in a table read without revisions.
    boxes.clear();
    db.Exec("DELETE FROM \"Data\"");
    // Written as plain SQL because Row takes the node ID as a string and cannot pass a null.
    db.Exec("INSERT INTO \"Data\" VALUES (1, 1, 1, NULL, 0, 0, 0, 1, NULL, 0)");
    {
        // Entries asks for revisions, so this call is made directly with the fourth flag after the
        // record list at 0.
        CJovODBCConnection c;
        c.SetDatabaseInfo(info);
        std::vector<std::string> entries;
        EXPECT_EQ(c.GetNodeFieldData("Data", entries, "1", "1", {}, 1, 1, 1, 0, 0, 0, 0, 0, 0, {}), 0);
    }
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Unexpected data type. Integer expected.\n   Model ID: 1, Project ID: 1\n   Table: Data\n   "
                        "Node ID: \n   Data type encountered: empty\nRe-define the data in the database table.");

    // No rows: the query fails with its code.
    boxes.clear();
    // The only row left belongs to model 1, so model 2 matches nothing.
    EXPECT_TRUE(Entries("2", "1", &r).empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Unable to get node field data for Table: Data, Model ID: 2, Project ID: 1.\n"
                        "An error occurred while attempting to execute a query upon the database.");

    // No table: nothing at all.
    boxes.clear();
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    std::vector<std::string> entries;
    EXPECT_EQ(c.GetNodeFieldData("", entries, "1", "1", {}, 1, 1, 1, 1, 0, 0, 0, 0, 0, {}), 0);
    EXPECT_TRUE(boxes.empty());
}

// Adds three tables for project names: Projects with revisions, Plain without them, and Empty
// without rows. Text sent to the log pane gathers in log, apart from boxes: GetProjectNames
// reports its failures in boxes, GetProjectName in the log.
class ProjectNameTest : public NodeFieldTest {
protected:
    void SetUp() override {
        // Must come first: it makes the database that the tables below are created in.
        NodeFieldTest::SetUp();
        host.log_pane = [this](std::string_view text, const LogCharFormat*, int) { log += text; };
        db.CreateTable("Projects", {"RecordID INTEGER", "ModelID INTEGER", "ProjectID INTEGER", "RevisionID INTEGER",
                                    "RevisionDate TIMESTAMP", "Name VARCHAR(100)"});
        // The model ID is fixed at 1 in the statement; the name is bound, so a quote in it needs
        // no escaping.
        auto row = [&](int record, int project, int revision, odbc::Timestamp when, const char* name) {
            db.Exec("INSERT INTO \"Projects\" VALUES (?, 1, ?, ?, ?, ?)",
                    {Param(std::int64_t{record}), Param(std::int64_t{project}), Param(std::int64_t{revision}),
                     Param(when), Param(std::string(name))});
        };
        row(1, 10, 1, {2024, 3, 7, 14, 5, 0, 0}, "Alpha");
        row(2, 10, 2, {2024, 5, 1, 9, 0, 0, 0}, "Alpha v2");
        row(3, 11, 1, {2024, 1, 1, 0, 0, 0, 0}, "Beta's; --");
        db.CreateTable("Plain", {"ModelID INTEGER", "ProjectID INTEGER", "Name VARCHAR(100)"});
        db.Exec("INSERT INTO \"Plain\" VALUES (1, 10, 'Plain name'), (1, 12, NULL)");
        db.CreateTable("Empty", {"ModelID INTEGER", "ProjectID INTEGER", "Name VARCHAR(100)"});
        // Read last, so that the catalog can include the tables just created.
        LoadCatalog();
    }
    std::string log;
};

// An entry has seven fields parted by bars: model, project, revision, date, two that stay empty
// here, and the name. The hour 14:05 is shown as 2:05 PM.
TEST_P(ProjectNameTest, ProjectsOfEachTableWithTheirLatestRevision) {
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    // The same list is passed to each call and comes back with that call's entries only.
    std::vector<std::string> entries;
    int max_columns = 0;
    // The lists run in parallel, one element per table. The first and fifth flag lists are 1 for
    // Projects and 0 for Plain, which has no revision columns.
    ASSERT_EQ(c.GetProjectNames({"Projects"}, {"Name"}, {1}, {1}, {1}, {0}, {1}, {0}, 1, 0, 0, 0, 0, {}, max_columns,
                                entries),
              1);
    EXPECT_EQ(entries, (std::vector<std::string>{"1|10|2|May 1, 2024; 9:00 AM|||Alpha v2",
                                                 "1|11|1|January 1, 2024; 12:00 AM|||Beta's; --"}));
    EXPECT_EQ(max_columns, 5);
    // At or before 1 April 2024: project 10's first revision.
    ASSERT_EQ(c.GetProjectNames({"Projects"}, {"Name"}, {1}, {1}, {1}, {0}, {1}, {0}, 1, 1, 0, 0, 0,
                                {2024, 4, 1, 0, 0, 0, 0}, max_columns, entries),
              1);
    EXPECT_EQ(entries, (std::vector<std::string>{"1|10|1|March 7, 2024; 2:05 PM|||Alpha",
                                                 "1|11|1|January 1, 2024; 12:00 AM|||Beta's; --"}));
    // A table without revisions leaves those fields empty; a null name reads as a type error.
    ASSERT_EQ(c.GetProjectNames({"Plain"}, {"Name"}, {0}, {1}, {1}, {0}, {0}, {0}, 1, 0, 0, 0, 0, {}, max_columns,
                                entries),
              0);
    EXPECT_EQ(entries, (std::vector<std::string>{"1|10|||||Plain name"}));
    ASSERT_EQ(boxes.size(), 2u);
    // The call names no single model or project, and the message shows the smallest int32 in their
    // place.
    EXPECT_EQ(boxes[0], "Unexpected data type. String expected.\n   Model ID: -2147483648, Project ID: -2147483648\n"
                        "   Table: Plain\n\n   Data type encountered: empty.");
    EXPECT_EQ(boxes[1], "Project Name not found for table: Plain.\n"
                        "An error occurred while translating database data into Jov syntax.");
}

// The tables are read in the order given. Projects yields its two entries, then Empty fails and
// turns the result to 0, but the entries already collected stay in the list.
TEST_P(ProjectNameTest, AnEmptyTableFailsTheWholeList) {
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    std::vector<std::string> entries;
    int max_columns = 0;
    EXPECT_EQ(c.GetProjectNames({"Projects", "Empty"}, {"Name", "Name"}, {1, 0}, {1, 1}, {1, 1}, {0, 0}, {1, 0},
                                {0, 0}, 1, 0, 0, 0, 0, {}, max_columns, entries),
              0);
    EXPECT_EQ(entries.size(), 2u);  // the first table's
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Project Name not found for table: Empty.\n"
                        "An error occurred while attempting to execute a query upon the database.");
}

// The result is the length of the name found: 8 for "Alpha v2", 10 for "Beta's; --". Model and
// project are taken from the connection's fields.
TEST_P(ProjectNameTest, TheNameOfOneProject) {
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    c.modelId = 1;
    c.projectId = 10;
    std::string name;
    EXPECT_EQ(c.GetProjectName(1, "Projects", "Name", name, 1, 0, 1, 1, 0, 0, 0, 0, 0, {}), 8);
    EXPECT_EQ(name, "Alpha v2");
    // The call leaves the revision it found in the connection.
    EXPECT_EQ(c.revisionId, 2);
    c.projectId = 11;
    // Put back to -1 because the call above left 2 here, a revision project 11 does not have.
    c.revisionId = -1;
    EXPECT_EQ(c.GetProjectName(1, "Projects", "Name", name, 1, 0, 1, 1, 0, 0, 0, 0, 0, {}), 10);
    EXPECT_EQ(name, "Beta's; --");
    EXPECT_TRUE(log.empty()) << log;

    // A null name: the reader's note, then the not-found line; the result is 0.
    c.projectId = 12;
    c.revisionId = -1;
    EXPECT_EQ(c.GetProjectName(1, "Plain", "Name", name, 0, 0, 1, 0, 0, 0, 0, 0, 0, {}), 0);
    const std::size_t note =
        log.find("Empty string supplied for missing data for value \"\". Table: Plain; Model ID: 1; Project ID: 12.\r\n");
    const std::size_t not_found = log.find("Project Name not found for Model ID: 1, Project ID: 12.\n");
    // Both positions are checked before they are compared: npos is the largest value, so a missing
    // second line would otherwise pass the order check.
    EXPECT_NE(note, std::string::npos) << log;
    EXPECT_NE(not_found, std::string::npos) << log;
    EXPECT_LT(note, not_found);

    // A table missing from the catalog is reported in the log only.
    log.clear();
    c.dataFieldCount = -1;
    EXPECT_EQ(c.GetProjectName(1, "Nowhere", "Name", name, 0, 0, 1, 0, 0, 0, 0, 0, 0, {}), 0);
    EXPECT_NE(log.find("Project Name not found for Model ID: 1, Project ID: 12.\nDatabase not configured correctly "
                       "for use with Jov.\nError message: Table not found in database information: Nowhere."),
              std::string::npos)
        << log;
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, ProjectNameTest, ::testing::ValuesIn(testdb::all_backends()),
                         testdb::backend_param_name);

// Googletest instantiates each suite by its own name, so the derived fixture above does not cover
// this one.
INSTANTIATE_TEST_SUITE_P(Backends, NodeFieldTest, ::testing::ValuesIn(testdb::all_backends()),
                         testdb::backend_param_name);

}  // namespace
}  // namespace jov
