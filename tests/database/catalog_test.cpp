// The connection and the catalog against real data sources (a SQLite file and a PostgreSQL
// server), reached by data source name as the program reaches them.
#include <gtest/gtest.h>

#include <algorithm>

#include "database/connection.h"
#include "workspace/document_services.h"
#include "tests/support/database_fixture.h"
#include "tests/support/test_host.h"
#include "tests/workspace/workspace_fixture.h"

namespace jov {
namespace {

using testdb::Backend;
using testdb::TestDatabase;

// Runs each test against one database backend, given as the parameter. SetUp makes a database,
// describes it in `info` with the default role field names, and collects message boxes in `boxes`.
// Tests create their tables first and then read the catalog through a new connection.
class CatalogTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        db = TestDatabase::Make(GetParam());
        info.dataSourceName = db.dsn;
        info.userName = db.user;
        info.password = db.password;
        info.schema = db.schema;
        for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
            info.fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
        // Answering here keeps a message from waiting for a user and lets a test check that a
        // quiet call showed none.
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
    }
    // The catalog as ReadCatalog gives it, tables sorted with their columns.
    std::vector<std::string> Catalog(int listColumns, int skipModel, int skipProject, int describe,
                                     int* result = nullptr) {
        CJovODBCConnection c;
        c.SetDatabaseInfo(info);
        std::vector<std::string> tables, columns;
        std::vector<std::int32_t> owners;
        // The last argument asks for quiet operation, so a failure is reported through the return
        // value and lastError but shows no box.
        const int r = c.ReadCatalog(tables, columns, owners, listColumns, skipModel, skipProject, describe, 1);
        if (result) *result = r;
        last_error = c.lastError;
        std::vector<std::string> out;
        // owners[k] is the index in `tables` of the table that column k belongs to. An entry reads
        // "Sheet2: F1 F2", with the columns in the order they were delivered.
        for (std::size_t t = 0; t < tables.size(); ++t) {
            std::string entry = tables[t] + ":";
            for (std::size_t k = 0; k < columns.size(); ++k)
                if (owners[k] == static_cast<std::int32_t>(t)) entry += " " + columns[k];
            out.push_back(entry);
        }
        // Table order depends on the driver, so the entries are sorted; columns within an entry
        // are not.
        std::sort(out.begin(), out.end());
        return out;
    }
    TestDatabase db;
    DatabaseInfo info;
    fixture::TestHost host;
    std::vector<std::string> boxes;
    std::string last_error;
};

TEST_P(CatalogTest, ListsTablesAndViewsOfTheDataSource) {
    db.CreateTable("Beta", {"x INTEGER"});
    db.CreateTable("Alpha", {"y INTEGER"});
    // The quotes matter on PostgreSQL, which folds unquoted names to lower case and would then
    // look for another table.
    db.Exec("CREATE VIEW \"Gamma\" AS SELECT \"x\" FROM \"Beta\"");
    int r = 0;
    EXPECT_EQ(Catalog(0, 0, 0, 0, &r), (std::vector<std::string>{"Alpha:", "Beta:", "Gamma:"}));
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(boxes.empty());
}

TEST_P(CatalogTest, DescribesEachTablesRoleColumnsAndRevisionKind) {
    db.CreateTable("T", {"ModelID INTEGER", "ProjectID INTEGER", "NodeID TEXT", "RevisionID INTEGER", "NonPrjSpecRevID INTEGER"});
    db.CreateTable("U", {"NonPrjSpecRevID INTEGER", "Price DOUBLE PRECISION"});
    db.CreateTable("V", {"ReviewPeriod TEXT", "RevisionID INTEGER"});
    db.CreateTable("W", {"NonPrjSpecRevID INTEGER", "RevisionID INTEGER"});
    // The numbers after a name tell whether it has a model, project and node ID column, then its
    // revision kind, then whether it has a review period. RevisionID alone is kind 1 and
    // NonPrjSpecRevID alone is 2. Both together give -2 in either order, as T and W show. The
    // columns are listed although listColumns is 0, because describing a table requires them.
    EXPECT_EQ(Catalog(0, 0, 0, 1),
              (std::vector<std::string>{
                  "T|1|1|1|-2|0: ModelID ProjectID NodeID RevisionID NonPrjSpecRevID",
                  "U|0|0|0|2|0: NonPrjSpecRevID Price",
                  "V|0|0|0|1|1: ReviewPeriod RevisionID",
                  "W|0|0|0|-2|0: NonPrjSpecRevID RevisionID",
              }));
    // Tables with a model (project) ID column are left out on request.
    EXPECT_EQ(Catalog(0, 1, 0, 0), (std::vector<std::string>{"U: NonPrjSpecRevID Price", "V: ReviewPeriod RevisionID",
                                                             "W: NonPrjSpecRevID RevisionID"}));
    // T is the only table with a ProjectID, which leaves U, V and W.
    EXPECT_EQ(Catalog(0, 0, 1, 0).size(), 3u);
}

// The rule depends on the columns, so it applies only when they are read: the second call asks for
// names alone and lists Sheet1 as well.
TEST_P(CatalogTest, ATableWhoseOnlyColumnIsF1IsLeftOutWhenColumnsAreRead) {
    db.CreateTable("Sheet1", {"F1 TEXT"});
    db.CreateTable("Sheet2", {"F1 TEXT", "F2 TEXT"});
    EXPECT_EQ(Catalog(1, 0, 0, 0), (std::vector<std::string>{"Sheet2: F1 F2"}));
    EXPECT_EQ(Catalog(0, 0, 0, 0), (std::vector<std::string>{"Sheet1:", "Sheet2:"}));
}

// ODBC catalog calls can treat "_" and "%" in a table name as wildcards. Taken that way, "a_c"
// would also collect the column of "abc", and "a%" the columns of all four tables.
TEST_P(CatalogTest, ColumnsOfATableNamedLikeAPatternAreItsOwnOnly) {
    db.CreateTable("a_c", {"x INTEGER", "y INTEGER"});
    db.CreateTable("abc", {"z INTEGER"});
    db.Exec("CREATE TABLE \"a%\" (w INTEGER)");
    db.CreateTable("aXYZ", {"v INTEGER"});
    // The sort is by byte value, which puts "%" before "X", "X" before "_" and "_" before "b".
    EXPECT_EQ(Catalog(1, 0, 0, 0),
              (std::vector<std::string>{"a%: w", "aXYZ: v", "a_c: x y", "abc: z"}));
}

TEST_P(CatalogTest, HostileAndLongNamesAreListedUnchanged) {
    // A doubled quote inside a quoted SQL name stands for one quote, so the table is we"ird;--%_
    // and the column c"ol. The literal is split before the last "e" because that letter would
    // otherwise be read as another hex digit of the escape.
    db.Exec("CREATE TABLE \"we\"\"ird;--%_\" (\"c\"\"ol\" INTEGER, \"Gr\xc3\xbc\xc3\x9f" "e\" INTEGER)");
    // The server keeps names of up to 63 bytes; SQLite has no limit.
    const std::string long_name = GetParam() == Backend::SQLite ? std::string(100, 'L') : std::string(63, 'L');
    // Table and column share the long name, so a length limit on either one would show.
    db.CreateTable(long_name, {long_name + " INTEGER"});
    EXPECT_EQ(Catalog(1, 0, 0, 0), (std::vector<std::string>{long_name + ": " + long_name,
                                                             "we\"ird;--%_: c\"ol Gr\xc3\xbc\xc3\x9f" "e"}));
}

TEST_P(CatalogTest, AFailedConnectionReportsTheDriversTextAndMarksTheRecord) {
    info.dataSourceName = "no such data source";
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    std::vector<std::string> tables, columns;
    std::vector<std::int32_t> owners;
    // The same failing read runs twice: quiet first, with no box, then with the quiet argument at
    // 0, which must show exactly one box that carries the driver's text.
    EXPECT_EQ(c.ReadCatalog(tables, columns, owners, 1, 0, 0, 1, 1), 0);
    EXPECT_TRUE(boxes.empty());  // quiet
    EXPECT_EQ(info.connectionState, 0);
    EXPECT_FALSE(c.lastError.empty());
    EXPECT_EQ(c.ReadCatalog(tables, columns, owners, 1, 0, 0, 1, 0), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "An error occurred while attempting to establish a database connection.\nError message: " +
                            c.lastError);
    // IM002 is the ODBC state for a data source name that was not found, which shows that the
    // driver manager's own text gets through.
    EXPECT_NE(c.lastError.find("IM002"), std::string::npos) << c.lastError;
}

TEST_P(CatalogTest, LoadCatalogFillsTheRecordsListsAsAsked) {
    db.CreateTable("T", {"ModelID INTEGER", "NodeID TEXT", "RevisionID INTEGER", "ReviewPeriod TEXT"});
    db.CreateTable("U", {"ProjectID INTEGER", "Cost INTEGER"});
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    // The value 9 is neither of the results expected below, so finding 0 afterwards proves that
    // the call wrote both flags.
    int any_revision = 9, any_review = 9;
    ASSERT_EQ(c.LoadCatalog(info.tableNames, info.hasModelId, info.hasProjectId, info.hasNodeId, 0,
                            info.revisionKinds, 0, info.hasReviewPeriod, info.columns, info.columnTables,
                            any_revision, any_review),
              1);
    // Table order is the driver's: find each by name.
    auto at = [&](const std::string& t) {
        // For a name that is not in the list this gives the list's size, which is not a valid
        // index.
        return static_cast<std::size_t>(std::find(info.tableNames.begin(), info.tableNames.end(), t) -
                                        info.tableNames.begin());
    };
    ASSERT_EQ(info.tableNames.size(), 2u);
    const std::size_t t = at("T"), u = at("U");
    EXPECT_EQ(info.hasModelId[t], 1);
    EXPECT_EQ(info.hasProjectId[u], 1);
    EXPECT_EQ(info.hasNodeId[t], 1);
    EXPECT_EQ(info.hasNodeId[u], 0);
    // Table T has a RevisionID and a ReviewPeriod, but neither was asked for. The lists still get
    // one zero per table, so they can be indexed like the other lists.
    EXPECT_EQ(info.revisionKinds, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(info.hasReviewPeriod, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(any_revision, 0);
    EXPECT_EQ(any_review, 0);
    ASSERT_EQ(info.columns.size(), 6u);
    // Each column must point at its own table: ProjectID and Cost at U, the other four at T.
    for (std::size_t k = 0; k < info.columns.size(); ++k)
        EXPECT_EQ(static_cast<std::size_t>(info.columnTables[k]), info.columns[k] == "ProjectID" || info.columns[k] == "Cost" ? u : t);

    // The second call fills the same lists again with both requests switched on. Positions are
    // looked up anew through `at`, not taken from the earlier indexes.
    ASSERT_EQ(c.LoadCatalog(info.tableNames, info.hasModelId, info.hasProjectId, info.hasNodeId, 1,
                            info.revisionKinds, 1, info.hasReviewPeriod, info.columns, info.columnTables,
                            any_revision, any_review),
              1);
    EXPECT_EQ(info.revisionKinds[at("T")], 1);
    EXPECT_EQ(info.hasReviewPeriod[at("T")], 1);
    EXPECT_EQ(any_revision, 1);
    EXPECT_EQ(any_review, 1);
}

// Each test of the fixture is run once for each backend that all_backends returns.
INSTANTIATE_TEST_SUITE_P(Backends, CatalogTest, ::testing::ValuesIn(testdb::all_backends()),
                         testdb::backend_param_name);

// The schema in the record is left unset although a table exists, so the failure comes from the
// missing schema and not from an empty database. The call is not quiet, and the single box must
// hold the complete message.
TEST(CatalogPostgres, ASchemaBoundSourceWithoutASchemaFailsWithTheSchemaMessage) {
    TestDatabase db = TestDatabase::Make(Backend::PostgreSQL);
    db.CreateTable("only_one", {"x INTEGER"});
    DatabaseInfo info;
    info.dataSourceName = db.dsn;
    info.userName = db.user;
    info.password = db.password;
    std::vector<std::string> boxes;
    fixture::TestHost host;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    std::vector<std::string> tables, columns;
    std::vector<std::int32_t> owners;
    EXPECT_EQ(c.ReadCatalog(tables, columns, owners, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Error message: Database uses schema; schema must be specified. Go to Data | Database | "
                        "Setup. (sqlrc = 0)");
}

TEST(CatalogPostgres, ColumnNamesDifferingOnlyInCaseAreBothListed) {
    TestDatabase db = TestDatabase::Make(Backend::PostgreSQL);
    // The quoted name keeps its capital and the unquoted one stays lower case, which makes two
    // columns on PostgreSQL. SQLite compares column names without case and would reject the table,
    // so this test has one backend.
    db.Exec("CREATE TABLE t (\"Abc\" INTEGER, abc INTEGER)");
    DatabaseInfo info;
    info.dataSourceName = db.dsn;
    info.userName = db.user;
    info.password = db.password;
    info.schema = "public";
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    std::vector<std::string> tables, columns;
    std::vector<std::int32_t> owners;
    ASSERT_EQ(c.ReadCatalog(tables, columns, owners, 1, 0, 0, 0, 1), 1);
    std::sort(columns.begin(), columns.end());
    EXPECT_EQ(columns, (std::vector<std::string>{"Abc", "abc"}));
}

// The workspace loads its portfolio's catalog through the database link.
class WorkspaceCatalogTest : public WorkspaceFixture {};

TEST_F(WorkspaceCatalogTest, LoadingDatabaseInformationReadsTheCatalogAndSwitchesOffWhatNoTableSupports) {
    // This connects the workspace to the database code through shared hooks; the catalog hook is
    // cleared at the end so that later tests do not inherit it.
    install_database_services();
    TestDatabase db = TestDatabase::Make(Backend::SQLite);
    db.CreateTable("Data", {"ModelID INTEGER", "ProjectID INTEGER", "NodeID TEXT", "Dims INTEGER"});
    DatabaseInfo info;
    info.dataSourceName = db.dsn;
    for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
        info.fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
    // Both options start switched on, but the table has no revision or review column, so loading
    // must set them to 0 and show the revision message once.
    info.revisionTracking = 1;
    info.reviewIndexConfigured = 1;
    workspace->LoadDatabaseInfo(&info, false);
    EXPECT_EQ(info.catalogLoaded, 1);
    EXPECT_EQ(info.connectionState, 1);
    EXPECT_EQ(info.tableNames, std::vector<std::string>{"Data"});
    EXPECT_EQ(info.hasNodeId, std::vector<std::int32_t>{1});
    EXPECT_EQ(info.columns, (std::vector<std::string>{"ModelID", "ProjectID", "NodeID", "Dims"}));
    EXPECT_EQ(info.revisionTracking, 0);
    EXPECT_EQ(info.reviewIndexConfigured, 0);
    EXPECT_EQ(CountBoxes("No tables found with revision fields. Configured for revision tracking will be set to false."), 1);
    // Of the four columns only Dims begins with "D".
    EXPECT_EQ(info.CountPrefixedColumns("Data", "D"), 1);

    // A data source that cannot be reached marks the record failed.
    info.dataSourceName = "nowhere";
    // The record still holds the first load's results, so a failed load has to clear the table
    // list and both state fields.
    workspace->LoadDatabaseInfo(&info, false);
    EXPECT_EQ(info.catalogLoaded, 0);
    EXPECT_EQ(info.connectionState, 0);
    EXPECT_TRUE(info.tableNames.empty());
    workspace_services.database.read_catalog = nullptr;
}

}  // namespace
}  // namespace jov
