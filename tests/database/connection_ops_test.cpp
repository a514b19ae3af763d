// The link's operations reached through the connection and the workspace's settings record, as
// program generation and the portfolio reach them: the data source named by its DSN in the
// driver manager's configuration, the catalog loaded into the record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "database/connection.h"
#include "database/extraction_connection.h"
#include "tests/support/database_fixture.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using testdb::Backend;
using testdb::TestDatabase;

// Runs table extraction, export, selection and deletion from the settings record down to a real
// table, once per backend. SetUp creates "Costs" with a single row and fills the record with the
// data source, login, schema and column names. Extraction goes through a connection that shares
// this record and needs its catalog loaded first, while the portfolio functions take the record
// directly. Batch mode belongs to the shared error state, so it is saved before each test and
// restored after it.
class ConnectionOperations : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        db = TestDatabase::Make(GetParam());
        saved_batch = error_state.batch_mode;
        error_state.batch_mode = 1;
        // The two backends get different names for the floating-point column type, so the CREATE
        // TABLE text is put together from pieces.
        const char* real = GetParam() == Backend::SQLite ? "REAL" : "DOUBLE PRECISION";
        db.Exec(std::string("CREATE TABLE \"Costs\" (\"RecordID\" INTEGER, \"ModelID\" INTEGER, \"ProjectID\" INTEGER, "
                            "\"NodeID\" VARCHAR(100), \"Dims\" INTEGER, \"Rows\" INTEGER, \"Cols\" INTEGER, "
                            "\"Data_001\" ") +
                real + ", \"Data_002\" " + real + ", \"RunDate\" TIMESTAMP)");
        // RunDate is not listed, so it stays null in this row.
        db.Exec("INSERT INTO \"Costs\" (\"RecordID\", \"ModelID\", \"ProjectID\", \"NodeID\", \"Dims\", \"Rows\", "
                "\"Cols\", \"Data_001\", \"Data_002\") VALUES (1, 3, 17, 'Price', 1, 0, 2, 1.5, 2.5)");
        info.dataSourceName = db.dsn;
        info.userName = db.user;
        info.password = db.password;
        info.schema = db.schema;
        // The names go by position, so their order must not change; one slot is deliberately
        // empty.
        info.fieldNames = {"ModelID",  "ProjectID", "NodeID", "Dims", "Rows", "Cols", "Data_", "RevisionID",
                           "RevisionDate", "RunDate", "RecordID", "Str_", "ReviewPeriod", "ReviewTag", "", "Cat_"};
    }
    void TearDown() override { error_state.batch_mode = saved_batch; }

    TestDatabase db;
    DatabaseInfo info;
    int saved_batch = 0;
};

TEST_P(ConnectionOperations, ATableIsExtractedThroughTheConnection) {
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    // The connection was given the record before the catalog was loaded into it. That order works
    // because the connection refers to this record and sees the later change.
    load_catalog_quietly(info, nullptr);
    ASSERT_EQ(info.catalogLoaded, 1);
    c.currentTable = "Costs";
    c.modelId = 3;
    c.projectId = 17;
    c.nodeKeyed = 1;
    // Names and specs run parallel: the first spec belongs to "Price".
    c.extractNames = {"Price"};
    c.extractSpecs = {"0|2|0"};
    c.missingDataMode = 0;
    ASSERT_EQ(extract_table(c, true, true, 0, false, false, false, false, 0, 0, odbc::Timestamp{}), 1) << c.lastError;
    // The array name joins the node with model 3 and project 17, and the values are those of
    // Data_001 and Data_002 in the fixture's row.
    EXPECT_EQ(c.outputText, "array db_Price_3_17={1.5, 2.5};\n\n\n");
    EXPECT_EQ(c.dataFieldCount, 2);
}

TEST_P(ConnectionOperations, ThePortfolioExportsSelectsAndDeletes) {
    // The export's decision goes to the session log and its file, with the file's line ends.
    fixture::TestHost host;
    std::string pane;
    host.log_pane = [&](std::string_view text, const LogCharFormat*, int) { pane += text; };
    // The backend's name is part of the file name, so runs for different backends do not share a
    // log. A database without a folder of its own falls back to /tmp.
    const std::filesystem::path log_file = std::filesystem::path(db.folder.empty() ? "/tmp" : db.folder) /
                                           ("export-" + std::string(testdb::backend_name(GetParam())) + ".log");
    ASSERT_EQ(open_session_log_file(log_file.string()), 0);
    // Columns and values are parallel lists, and the values are given as text. The node's double
    // quotes are taken off before it is stored, as the select below confirms.
    ASSERT_EQ(database_export_data(nullptr, info, "Costs", {"ModelID", "ProjectID", "NodeID", "Data_001"},
                                   {"4", "18", "\"Cost\"", "9.5"}, false, false, ""),
              1);
    // The same row again: updated, nothing more to say.
    ASSERT_EQ(database_export_data(nullptr, info, "Costs", {"ModelID", "ProjectID", "NodeID", "Data_001"},
                                   {"4", "18", "\"Cost\"", "9.5"}, false, false, ""),
              1);
    // Closing the log first makes sure that its whole text is in the file when it is read back.
    close_session_log_file();
    const std::string line =
        "Appending new record for project and revision; table: Costs, project id: 18, revision id: -1, node id: "
        "Cost.\r\n";
    // Two exports ran but one line is expected, so the update must have logged nothing.
    EXPECT_EQ(pane, line);
    {
        // Binary mode keeps "\r\n" as written, so the comparison covers the line ends too. The
        // inner block closes the stream before the file is removed.
        std::ifstream in(log_file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), line);
    }
    std::filesystem::remove(log_file);
    db::SelectResult rows;
    ASSERT_EQ(database_select_data(nullptr, info, "Costs", {"NodeID", "Data_001"}, "\"ModelID\" = 4", "", rows), 1);
    // A single row shows that the second export updated the first one's row instead of adding
    // another.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].text, "Cost");
    EXPECT_EQ(rows[0][1].number, 9.5);
    // An empty condition is refused with 0, so it cannot empty the table. With a condition the
    // call returns 1, and the final count of 1 is the fixture's own row of model 3.
    EXPECT_EQ(database_delete_data(nullptr, info, "Costs", ""), 0);
    EXPECT_EQ(database_delete_data(nullptr, info, "Costs", "\"ModelID\" = 4"), 1);
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM \"Costs\""), "1");
}

INSTANTIATE_TEST_SUITE_P(Backends, ConnectionOperations, ::testing::ValuesIn(testdb::all_backends()),
                         testdb::backend_param_name);

}  // namespace
}  // namespace jov
