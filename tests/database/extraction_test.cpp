// Extraction of a table's linked values into program text, against a SQLite file and a
// PostgreSQL server: the text is compared with text written by hand from the rows, and the
// program that includes it is run by the jov program, whose expected value is worked out by
// hand from the same rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "database/extraction.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/batch_child.h"
#include "tests/support/database_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using db::ExtractionCall;
using db::ExtractionState;
using testdb::Backend;
using testdb::TestDatabase;

const std::vector<std::string> kDefaultFields = {
    "ModelID",  "ProjectID", "NodeID", "Dims",         "Rows",      "Cols",          "Data_", "RevisionID",
    "RevisionDate", "RunDate",   "RecordID", "Str_", "ReviewPeriod", "ReviewTag", "NonPrjSpecRevID", "Cat_"};

// Batch mode: questions answer OK and warnings are logged, never shown.
struct BatchModeScope {
    BatchModeScope() {
        saved_batch = error_state.batch_mode;
        saved_automation = error_state.started_for_automation;
        error_state.batch_mode = 1;
    }
    ~BatchModeScope() {
        error_state.batch_mode = saved_batch;
        error_state.started_for_automation = saved_automation;
    }
    int saved_batch, saved_automation;
};

class Extraction : public ::testing::TestWithParam<Backend> {
public:
    void SetUp() override {
        db = TestDatabase::Make(GetParam());
        std::string error;
        ASSERT_TRUE(session.Connect(db.connect_string, error)) << error;
    }

    // A node-keyed table with four data columns and one string column.
    void MakeCosts(bool revisions) {
        const char* real = GetParam() == Backend::SQLite ? "REAL" : "DOUBLE PRECISION";
        std::string sql = "CREATE TABLE \"Costs\" (\"RecordID\" INTEGER, \"ModelID\" INTEGER, \"ProjectID\" INTEGER, "
                          "\"NodeID\" VARCHAR(12000), \"Dims\" INTEGER, \"Rows\" INTEGER, \"Cols\" INTEGER, ";
        if (revisions) sql += "\"RevisionID\" INTEGER, \"RevisionDate\" TIMESTAMP, ";
        for (int k = 1; k <= 4; ++k) sql += "\"Data_00" + std::to_string(k) + "\" " + real + ", ";
        sql += "\"Str_001\" VARCHAR(12000))";
        db.Exec(sql);
    }
    // One row: values for Data_001.. (missing ones null) and Str_001.
    void Row(int record, int model, int project, const std::string& node, int dims, int rows, int cols,
             std::vector<double> data, const std::string& text = {}, int revision = -1,
             odbc::Timestamp date = {}) {
        std::string sql = "INSERT INTO \"Costs\" (\"RecordID\", \"ModelID\", \"ProjectID\", \"NodeID\", \"Dims\", "
                          "\"Rows\", \"Cols\"";
        std::vector<odbc::Param> p = {std::int64_t{record}, std::int64_t{model}, std::int64_t{project}, node,
                                      std::int64_t{dims},   std::int64_t{rows},  std::int64_t{cols}};
        if (revision >= 0) {
            sql += ", \"RevisionID\", \"RevisionDate\"";
            p.emplace_back(std::int64_t{revision});
            p.emplace_back(date);
        }
        for (std::size_t k = 0; k < data.size(); ++k) {
            sql += ", \"Data_00" + std::to_string(k + 1) + "\"";
            p.emplace_back(data[k]);
        }
        if (!text.empty()) {
            sql += ", \"Str_001\"";
            p.emplace_back(text);
        }
        sql += ") VALUES (?";
        for (std::size_t i = 1; i < p.size(); ++i) sql += ", ?";
        db.Exec(sql + ")", p);
    }

    ExtractionState State() {
        ExtractionState s;
        s.field_names = kDefaultFields;
        s.schema = db.schema;
        s.current_table = "Costs";
        std::string error;
        EXPECT_TRUE(session.Columns(db.schema, "Costs", s.table_columns, error)) << error;
        s.model_id = 3;
        s.project_id = 17;
        s.data_field_count = 4;
        s.string_field_count = 1;
        return s;
    }

    TestDatabase db;
    db::OdbcSqlSession session;
    BatchModeScope batch;
};

// The rows of model 3, project 17, and rows that must be left alone: another model's, and the
// older record of Price.
void FillCosts(Extraction& t) {
    t.MakeCosts(false);
    t.Row(1, 3, 17, "Price", 1, 0, 3, {1, 2, 3});  // older record: loses to record 5
    t.Row(5, 3, 17, "Price", 1, 0, 3, {12.5, 13, 14.25});
    t.Row(2, 3, 17, "Mix", 2, 2, 2, {0.1, 0.9, 0.2, 0.8});
    t.Row(3, 3, 17, "Rate", 0, 0, 0, {0.07});
    t.Row(4, 3, 17, "Label", 0, 0, 0, {}, "say \"hi\" \\ back");
    t.Row(6, 3, 17, "Unit Cost", 0, 0, 0, {4.5});
    t.Row(7, 3, 17, "Unused", 0, 0, 0, {99});
    t.Row(8, 4, 17, "Rate", 0, 0, 0, {0.5});
    t.Row(9, 3, 18, "Rate", 0, 0, 0, {0.6});
}

TEST_P(Extraction, LinkedValuesBecomeDefinitionsAndMissingNodesZeros) {
    FillCosts(*this);
    ExtractionState s = State();
    s.extract_names = {"Price", "Mix", "Rate", "Label", "Unit Cost", "Absent"};
    s.extract_specs = {"0|3|0", "2|2|0", "0|0|0", "0|0|1", "0|0|0", "0|2|0"};
    s.missing_data_mode = 1;
    ExtractionCall call;
    ASSERT_EQ(db::extract_linked_values(session, s, call), 0) << s.last_error;
    // Rows come in node ID order; the missing node gets zeros in the shape of its definition.
    EXPECT_EQ(s.output_text,
              "string db_Label_3_17=\"say \\\"hi\\\" \\\\ back\";\n"
              "array db_Mix_3_17=\n\t{0.1, 0.9;\n\t0.2, 0.8};\n"
              "array db_Price_3_17={12.5, 13, 14.25};\n"
              "value db_Rate_3_17=0.07;\n"
              "value db_Unit_Cost_3_17=4.5;\n"
              "// Begin missing data\n"
              "array db_Absent_3_17={0, 0};\n"
              "// End missing data\n\n");
    EXPECT_EQ(s.missing_data_mode, 1);

    // The text run by the jov program: Rate x 100 + Price[2] x 4 + Mix[1][0] x 10 + Unit Cost
    // x 2 + Absent[0] (subscripts from 0) = 7 + 57 + 2 + 9 + 0 = 75.
    testing::TempFolder folder;
    ASSERT_EQ(write_file_atomic(path_join(folder.path(), "model.jov"),
                                s.output_text +
                                "value Total = db_Rate_3_17 * 100 + db_Price_3_17[2] * 4 + db_Mix_3_17[1][0] * 10 + "
                                "db_Unit_Cost_3_17 * 2 + db_Absent_3_17[0];\n"
                                "sequence: get Total\n"),
              0);
    const fixture::BatchOutcome o = fixture::run_jov_batch(folder.path());
    ASSERT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_NE(o.log.find("Expected value = 75.0\r\n"), std::string::npos) << o.log;
}

TEST_P(Extraction, MissingNodesFollowTheMissingDataMode) {
    FillCosts(*this);
    struct Case {
        const char* what;
        int mode;
        bool automation;
        int code;
        int mode_after;
    } cases[] = {
        {"not allowed", 0, false, 28, 0},
        {"asked once, answered OK in batch mode", 2, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExtractionState s = State();
        s.extract_names = {"Rate", "Nowhere"};
        s.extract_specs = {"0|0|0", "0|0|0"};
        s.missing_data_mode = c.mode;
        EXPECT_EQ(db::extract_linked_values(session, s, {}), c.code);
        EXPECT_EQ(s.missing_data_mode, c.mode_after);
        if (c.code == 0)
            EXPECT_EQ(s.output_text, "value db_Rate_3_17=0.07;\n// Begin missing data\nvalue db_Nowhere_3_17=0;\n"
                                     "// End missing data\n\n");
        else
            EXPECT_EQ(s.output_text, "value db_Rate_3_17=0.07;\n");
    }
}

TEST_P(Extraction, ATableWithoutRowsForTheIdsGivesANullDatasetOrAFailure) {
    FillCosts(*this);
    ExtractionState s = State();
    s.model_id = 99;
    s.extract_names = {"Rate"};
    s.extract_specs = {"0|0|0"};
    s.missing_data_mode = 0;
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 41);
    EXPECT_EQ(s.output_text, "");
    // Outside automation the failure ends the program generation with its message.
    try {
        db::extract_table(session, s, {});
        ADD_FAILURE() << "no error raised";
    } catch (const JovError& e) {
        EXPECT_NE(std::string(e.what()).find("Query error: no data found."), std::string::npos) << e.what();
    }
    // Zeros supplied: the whole table comes as missing data and the extraction succeeds.
    s.output_text.clear();
    s.missing_data_mode = 1;
    EXPECT_EQ(db::extract_table(session, s, {}), 1);
    EXPECT_EQ(s.output_text, "// Begin missing data\nvalue db_Rate_99_17=0;\n// End missing data\n\n");
}

TEST_P(Extraction, TwoNodeIdsWithOneProgramNameAreRefused) {
    FillCosts(*this);
    Row(20, 3, 17, "Unit-Cost", 0, 0, 0, {8});
    ExtractionState s = State();
    s.extract_names = {"Unit Cost", "Unit-Cost"};
    s.extract_specs = {"0|0|0", "0|0|0"};
    s.missing_data_mode = 1;
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 28);
    EXPECT_NE(s.last_error.find("db_Unit_Cost_3_17"), std::string::npos) << s.last_error;
    EXPECT_EQ(s.output_text, "");
}

TEST_P(Extraction, TheLatestRevisionIsTakenAndCommented) {
    MakeCosts(true);
    Row(1, 3, 17, "Rate", 0, 0, 0, {0.05}, {}, 3, {2024, 1, 2, 9, 0, 0});
    Row(2, 3, 17, "Rate", 0, 0, 0, {0.07}, {}, 4, {2024, 3, 7, 14, 5, 9});
    Row(3, 3, 17, "Rate", 0, 0, 0, {0.09}, {}, 4, {2024, 3, 7, 14, 5, 9});  // a later record of revision 4
    Row(4, 3, 17, "Price", 1, 0, 2, {1, 2}, {}, 2, {2023, 12, 31, 23, 59, 0});
    Row(5, 3, 18, "Rate", 0, 0, 0, {0.5}, {}, 9, {2025, 1, 1, 0, 0, 0});
    ExtractionState s = State();
    s.extract_names = {"Rate", "Price"};
    s.extract_specs = {"0|0|0", "0|2|0"};
    ExtractionCall call;
    call.revision_kind = 1;
    ASSERT_EQ(db::extract_linked_values(session, s, call), 0) << s.last_error;
    EXPECT_EQ(s.output_text,
              "array db_Price_3_17={1, 2}; // Revision date/time: December 31, 2023; 11:59 PM, Project Revision ID: 2\n"
              "value db_Rate_3_17=0.09; // Revision date/time: March 7, 2024; 2:05 PM, Project Revision ID: 4\n\n\n");

    // Revision IDs at project level: the comment is written once as a line of its own.
    s.output_text.clear();
    s.revision_id = -1;
    call.project_level = true;
    ASSERT_EQ(db::extract_linked_values(session, s, call), 0) << s.last_error;
    EXPECT_EQ(s.output_text,
              "// Revision date/time: December 31, 2023; 11:59 PM, Project Revision ID: 2\n"
              "array db_Price_3_17={1, 2};\n"
              "value db_Rate_3_17=0.09;\n\n\n");
    EXPECT_EQ(s.revision_comment_state, 2);

    // A date limit: the latest revision at or before 1 March 2024.
    s.output_text.clear();
    s.revision_id = -1;
    s.revision_comment_state = 0;
    call.project_level = false;
    call.use_date = true;
    call.date = {2024, 3, 1, 0, 0, 0};
    ASSERT_EQ(db::extract_linked_values(session, s, call), 0) << s.last_error;
    EXPECT_NE(s.output_text.find("value db_Rate_3_17=0.05; // Revision date/time: January 2, 2024; 9:00 AM, Project "
                                 "Revision ID: 3\n"),
              std::string::npos)
        << s.output_text;

    // A fixed revision.
    s.output_text.clear();
    s.revision_id = 3;
    call.use_date = false;
    s.extract_names = {"Rate"};
    s.extract_specs = {"0|0|0"};
    ASSERT_EQ(db::extract_linked_values(session, s, call), 0) << s.last_error;
    EXPECT_EQ(s.output_text,
              "value db_Rate_3_17=0.05; // Revision date/time: January 2, 2024; 9:00 AM, Project Revision ID: 3\n\n\n");
}

TEST_P(Extraction, HostileNodeIdsAndTextsChangeNoStatement) {
    MakeCosts(false);
    const std::vector<std::string> hostile = {"a'b", "x\"; DROP TABLE \"Costs\"; --", "50%_off", "Zürich",
                                              std::string(10000, 'n')};
    std::vector<std::string> specs;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        Row(static_cast<int>(i) + 1, 3, 17, hostile[i], 0, 0, 0, {}, hostile[i]);
        specs.push_back("0|0|1");
    }
    Row(50, 3, 17, "50X_off", 0, 0, 0, {}, "wrong");  // '_' must not match any character
    ExtractionState s = State();
    s.extract_names = hostile;
    s.extract_specs = specs;
    ASSERT_EQ(db::extract_linked_values(session, s, {}), 0) << s.last_error;
    for (const std::string& h : hostile) {
        std::string escaped = h.substr(0, 4095);
        std::string e;
        for (char c : escaped) e += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        EXPECT_NE(s.output_text.find("=\"" + e + "\";\n"), std::string::npos) << h.substr(0, 40);
    }
    EXPECT_EQ(s.output_text.find("wrong"), std::string::npos);
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM \"Costs\""), "6");
}

TEST_P(Extraction, InconsistentShapesAreLoggedOrRefused) {
    MakeCosts(false);
    Row(1, 3, 17, "Vec", 1, 0, 3, {1, 2, 3});
    ExtractionState s = State();
    s.extract_names = {"Vec"};
    s.extract_specs = {"0|4|0"};
    s.missing_data_mode = 1;
    // Only logged: the definition's four values are read, the fourth column is null and zeros
    // are supplied for it.
    ASSERT_EQ(db::extract_linked_values(session, s, {}), 0) << s.last_error;
    EXPECT_EQ(s.output_text, "array db_Vec_3_17={1, 2, 3, 0};\n\n\n");
    // Strict: the first mismatch ends the extraction.
    s.output_text.clear();
    s.strict_consistency = true;
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 28);
    EXPECT_EQ(s.output_text, "");
}

// A table without node IDs: one row per model, project and revision, a column per value.
TEST_P(Extraction, ColumnsOfATableWithoutNodeIdsBecomeScalars) {
    const char* real = GetParam() == Backend::SQLite ? "REAL" : "DOUBLE PRECISION";
    db.Exec(std::string("CREATE TABLE \"Plan\" (\"RecordID\" INTEGER, \"ModelID\" INTEGER, \"ProjectID\" INTEGER, "
                        "\"Capex\" ") + real + ", \"Units\" INTEGER, \"Owner\" VARCHAR(100), \"Spare\" " + real + ")");
    db.Exec("INSERT INTO \"Plan\" VALUES (1, 3, 17, 100.5, 7, 'old', NULL)");
    db.Exec("INSERT INTO \"Plan\" VALUES (2, 3, 17, 250.25, 9, 'Ann \"A\"', NULL)");  // the most recent record
    db.Exec("INSERT INTO \"Plan\" VALUES (3, 4, 17, 1, 1, 'other model', 1)");
    ExtractionState s = State();
    s.current_table = "Plan";
    std::string error;
    ASSERT_TRUE(session.Columns(db.schema, "Plan", s.table_columns, error)) << error;
    s.node_keyed = false;
    s.extract_names = {"Capex", "Units", "Owner", "Spare", "NotAColumn", "Grid"};
    s.extract_specs = {"0|0|0", "0|0|0", "0|0|1", "0|0|0", "0|0|0", "2|1|0"};
    s.missing_data_mode = 1;
    ASSERT_EQ(db::extract_linked_values(session, s, {}), 0) << s.last_error;
    // Spare is null (zero supplied, not marked); NotAColumn is not selected and stays missing;
    // Grid is defined 2 x 1 (two dimensions), so both rows hold the one value, which the table
    // does not have.
    EXPECT_EQ(s.output_text,
              "value db_Capex_3_17=250.25;\n"
              "value db_Units_3_17=9;\n"
              "string db_Owner_3_17=\"Ann \\\"A\\\"\";\n"
              "value db_Spare_3_17=0;\n"
              "value db_NotAColumn_3_17=0; // missing\n"
              "array db_Grid_3_17= // missing\n\t{0;\n\t0};\n"
              "\n\n");

    // No row for the IDs: every value missing, inside the missing-data block.
    s.output_text.clear();
    s.model_id = 99;
    s.extract_names = {"Capex", "Owner"};
    s.extract_specs = {"0|0|0", "0|0|1"};
    ASSERT_EQ(db::extract_linked_values(session, s, {}), 0) << s.last_error;
    EXPECT_EQ(s.output_text, "// Begin missing data\nvalue db_Capex_99_17=0; // missing\n"
                             "string db_Owner_99_17=\"\"; // missing\n// End missing data\n\n\n");
    // ... which mode 0 refuses.
    s.output_text.clear();
    s.missing_data_mode = 0;
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 41);
    EXPECT_EQ(s.output_text, "");
}

// What the user is told when a table without node IDs cannot give its values: the question
// when the row is missing (Cancel refuses the table), the report of a missing row when missing
// data is not allowed, and of a null value.
TEST_P(Extraction, ATableWithoutNodeIdsSaysWhyItGaveNoValues) {
    const char* real = GetParam() == Backend::SQLite ? "REAL" : "DOUBLE PRECISION";
    db.Exec(std::string("CREATE TABLE \"Plan\" (\"ModelID\" INTEGER, \"ProjectID\" INTEGER, \"Capex\" ") + real +
            ", \"Spare\" " + real + ")");
    db.Exec("INSERT INTO \"Plan\" VALUES (3, 17, 100.5, NULL)");
    fixture::TestHost host;
    std::vector<std::string> boxes;
    int answer = 2;  // Cancel
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return answer;
    };
    error_state.batch_mode = 0;
    ExtractionState s = State();
    s.current_table = "Plan";
    std::string error;
    ASSERT_TRUE(session.Columns(db.schema, "Plan", s.table_columns, error)) << error;
    s.node_keyed = false;
    s.model_id = 99;
    s.extract_names = {"Capex"};
    s.extract_specs = {"0|0|0"};

    // No row for model 99, asked: Cancel refuses the table and leaves the mode at "not allowed".
    s.missing_data_mode = 2;
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 41);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Data not found for Table: Plan, Model ID: 99, Project ID: 17. Press OK to continue with zeros "
                        "supplied for missing data, or press Cancel to abort.");
    EXPECT_EQ(s.missing_data_mode, 0);
    EXPECT_EQ(s.output_text, "");
    // OK: zeros, marked missing, and the mode becomes "supply zeros".
    boxes.clear();
    answer = 1;
    s.missing_data_mode = 2;
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 0);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(s.missing_data_mode, 1);
    EXPECT_EQ(s.output_text, "// Begin missing data\nvalue db_Capex_99_17=0; // missing\n// End missing data\n\n\n");

    // Not allowed: the missing row is reported.
    boxes.clear();
    s.output_text.clear();
    s.missing_data_mode = 0;
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 41);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Unable to get data for Table: Plan, Model ID: 99, Project ID: 17.\nQuery error: no data found.");

    // A null value where missing data is not allowed: the value's message, then the report.
    boxes.clear();
    s.model_id = 3;
    s.extract_names = {"Spare"};
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 42);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Unexpected data type. Number expected.\n   Model ID: 3, Project ID: 17\n   Table: Plan\n   "
                        "Field: Spare\n   Data type encountered: empty\nRe-define the data in the database table.");
    EXPECT_EQ(boxes[1], "Unable to get data for Table: Plan, Model ID: 3, Project ID: 17.\nExtraction error: missing "
                        "data.");
    EXPECT_EQ(s.output_text, "");
}

// A node defined as text in a table that has no text columns (and as a number in one without
// number columns): the definition and the table disagree, and the message says which to check.
TEST_P(Extraction, ATextNodeInATableWithoutTextColumnsIsRefused) {
    const char* real = GetParam() == Backend::SQLite ? "REAL" : "DOUBLE PRECISION";
    db.Exec(std::string("CREATE TABLE \"Nums\" (\"ModelID\" INTEGER, \"ProjectID\" INTEGER, \"NodeID\" "
                        "VARCHAR(100), \"Dims\" INTEGER, \"Rows\" INTEGER, \"Cols\" INTEGER, \"Data_001\" ") +
            real + ")");
    db.Exec("INSERT INTO \"Nums\" VALUES (3, 17, 'Rate', 0, 0, 0, 0.07)");
    fixture::TestHost host;
    std::vector<std::string> boxes;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return 1;
    };
    error_state.batch_mode = 0;
    ExtractionState s = State();
    s.current_table = "Nums";
    std::string error;
    ASSERT_TRUE(session.Columns(db.schema, "Nums", s.table_columns, error)) << error;
    s.data_field_count = 1;
    s.string_field_count = 0;
    s.extract_names = {"Rate"};
    s.extract_specs = {"0|0|1"};
    s.missing_data_mode = 1;
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 28);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "String field expected and none found.\n   Model ID: 3, Project ID: 17\n   Table: Nums\n   "
                        "Node ID: Rate\nCheck node definition and data type in the database table.");
    EXPECT_EQ(s.output_text, "");
    // The same node as a number reads its value.
    boxes.clear();
    s.extract_specs = {"0|0|0"};
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 0) << s.last_error;
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(s.output_text, "value db_Rate_3_17=0.07;\n\n\n");
}

// The user's side of missing data: the question asked once (Cancel refuses the table), and the
// log lines of the node IDs the table lacks.
TEST_P(Extraction, MissingNodesAreLoggedAndTheQuestionAskedOnce) {
    FillCosts(*this);
    fixture::TestHost host;
    std::string log;
    std::vector<std::string> questions;
    int answer = 2;  // Cancel
    host.log_pane = [&](std::string_view text, const LogCharFormat*, int) { log += text; };
    host.box = [&](const std::string& text, unsigned) {
        questions.push_back(text);
        return answer;
    };
    error_state.batch_mode = 0;
    ExtractionState s = State();
    s.extract_names = {"Rate", "Absent", "Gone"};
    s.extract_specs = {"0|0|0", "0|0|0", "0|0|1"};
    s.missing_data_mode = 2;
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 28);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Data not found for some node IDs for Table: Costs, Model ID: 3, Project ID: 17. Press OK "
                            "to continue with zeros supplied for missing data, or press Cancel to abort.");
    EXPECT_EQ(s.missing_data_mode, 0);
    EXPECT_NE(log.find("Node ID \"Absent\" not found for Model: 3, Project: 17, Table: Costs.\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Node ID \"Gone\" not found for Model: 3, Project: 17, Table: Costs.\n"), std::string::npos)
        << log;

    // OK: zeros and an empty text, and the mode stays 1 for the tables that follow.
    questions.clear();
    answer = 1;
    s.output_text.clear();
    s.missing_data_mode = 2;
    EXPECT_EQ(db::extract_linked_values(session, s, {}), 0);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(s.missing_data_mode, 1);
    EXPECT_EQ(s.output_text, "value db_Rate_3_17=0.07;\n// Begin missing data\nvalue db_Absent_3_17=0;\n"
                             "string db_Gone_3_17=\"\";\n// End missing data\n\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, Extraction, ::testing::ValuesIn(testdb::all_backends()),
                         testdb::backend_param_name);

TEST(ExtractionText, NumbersTextsNamesAndDates) {
    EXPECT_EQ(db::program_number(2.5), "2.5");
    EXPECT_EQ(db::program_number(-0.0), "0");
    EXPECT_EQ(db::program_number(-0.0000001), "0");
    EXPECT_EQ(db::program_number(13), "13");
    EXPECT_EQ(db::program_number(1.23456789), "1.234568");
    std::string t(5000, 'a');
    db::escape_program_text(t);
    EXPECT_EQ(t.size(), 4095u);
    t = "a\\b\"c";
    db::escape_program_text(t);
    EXPECT_EQ(t, "a\\\\b\\\"c");
    EXPECT_EQ(db::revision_date_text({2024, 3, 7, 14, 5, 0}), "March 7, 2024; 2:05 PM");
    EXPECT_EQ(db::revision_date_text({2025, 1, 1, 0, 9, 0}), "January 1, 2025; 12:09 AM");

    ExtractionState s;
    s.current_table = "Costs";
    s.model_id = 3;
    s.project_id = 17;
    s.prefix_table_name = true;
    EXPECT_EQ(db::generated_name(s, "Unit Cost"), "db_Costs_Unit_Cost_3_17");
    s.prefix_table_name = false;
    s.project_id = db::kNoId;
    EXPECT_EQ(db::generated_name(s, "P"), "db_P_3_NA");
    s.model_id = db::kNoId;
    s.project_id = 5;
    EXPECT_EQ(db::generated_name(s, "P"), "db_P_NA_5");
    s.plain_identifiers = true;
    EXPECT_EQ(db::generated_name(s, "P"), "db_P");
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

TEST(TableLayouts, LinkedTablesAreCheckedAndTheirValueColumnsCounted) {
    db::CatalogView catalog;
    catalog.loaded = true;
    catalog.table_names = {"Costs", "Fields", "Bare"};
    catalog.has_node_id = {1, 0, 1};
    catalog.revision_kinds = {0, 0, 0};
    catalog.has_review_period = {0, 0, 0};
    catalog.columns = {"ModelID", "ProjectID", "NodeID", "Dims", "Rows", "Cols", "Data_1", "Data_2", "Data_10",
                       "Data_0",  "Data_x",    "Str_001",                                                  // Costs
                       "ModelID", "Price",     "Volume",                                                  // Fields
                       "NodeID",  "Dims",      "Rows",   "Cols", "Note"};                                  // Bare
    catalog.column_tables = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2};
    std::vector<int> data, strings;
    std::string error;
    const std::string both = "|3|17", model_only = "|3|-2147483648";
    ASSERT_EQ(db::check_table_layouts(catalog, kDefaultFields, {"Costs", "Fields"}, {both, model_only}, data, strings,
                                      {0, 0}, error),
              1)
        << error;
    EXPECT_EQ(data, (std::vector<int>{3, 0}));
    EXPECT_EQ(strings, (std::vector<int>{1, 0}));

    // A project ID the table has no column for; a table the catalog does not list.
    EXPECT_EQ(db::check_table_layouts(catalog, kDefaultFields, {"Fields"}, {both}, data, strings, {0}, error), 0);
    EXPECT_EQ(error, "Configuration error: missing Project ID field.");
    EXPECT_EQ(db::check_table_layouts(catalog, kDefaultFields, {"Nowhere"}, {both}, data, strings, {0}, error), 0);
    EXPECT_EQ(error, "Nowhere table not found in database information.");
    // A node-keyed table without value columns fails unless only its IDs matter.
    EXPECT_EQ(db::check_table_layouts(catalog, kDefaultFields, {"Bare"}, {"|-2147483648|-2147483648"}, data, strings,
                                      {0}, error),
              0);
    EXPECT_EQ(error, "Configuration error: missing String/Data field.");
    EXPECT_EQ(db::check_table_layouts(catalog, kDefaultFields, {"Bare"}, {"|-2147483648|-2147483648"}, data, strings,
                                      {1}, error),
              1);
    catalog.loaded = false;
    EXPECT_EQ(db::check_table_layouts(catalog, kDefaultFields, {"Costs"}, {both}, data, strings, {0}, error), 0);
    EXPECT_EQ(error, "Database information not loaded.");
}

}  // namespace
}  // namespace jov
