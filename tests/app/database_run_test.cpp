// A workspace whose model has value nodes linked to rows of a database table is run by the
// program's decision-analysis command: the values are extracted into a program of the workspace
// that the model's compile includes, and the expected value is the one computed by hand from the
// rows. The same against a SQLite file and a private PostgreSQL server.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "app/document_kinds.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "database/connection.h"
#include "database/linked_values.h"
#include "links/database_program.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "model/records.h"
#include "platform/files.h"
#include "runs/prepare.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/database_fixture.h"
#include "tests/support/recording_server.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

using odbc::Param;
using testdb::Backend;
using testdb::TestDatabase;

class DatabaseRun : public ::testing::TestWithParam<Backend> {
protected:
    static void SetUpTestSuite() {
        fixture::install_run_parts();
        register_program_documents();
    }
    void SetUp() override {
        fixture::capture_session_log(host, log);
        db = TestDatabase::Make(GetParam());
        db.CreateTable("Costs", {"RecordID INTEGER", "ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)",
                                 "Dims INTEGER", "Rows INTEGER", "Cols INTEGER", "Data_001 DOUBLE PRECISION",
                                 "Data_002 DOUBLE PRECISION", "Data_003 DOUBLE PRECISION"});
        // The password is the session's, as the user gives it once; it is never stored.
        remember_session_password(db.dsn, db.user, db.password);
    }
    void TearDown() override {
        close_workspace();
        error_state.batch_mode = 0;
        error_state.log_mode = 0;
    }
    void Row(int record, int model, int project, const std::string& node, int dims, int rows, int cols,
             std::vector<double> data) {
        data.resize(3, 0.0);
        db.Exec("INSERT INTO \"Costs\" VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {Param(std::int64_t{record}), Param(std::int64_t{model}), Param(std::int64_t{project}), Param(node),
                 Param(std::int64_t{dims}), Param(std::int64_t{rows}), Param(std::int64_t{cols}), Param(data[0]),
                 Param(data[1]), Param(data[2])});
    }
    // The workspace's settings: the data source of the test database, the default column names,
    // its catalog read.
    void Settings(DatabaseInfo& info) {
        for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
            info.fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
        info.dataSourceName = db.dsn;
        info.userName = db.user;
        info.schema = db.schema;
        ASSERT_TRUE(read_database_catalog(info).ok);
        info.catalogLoaded = 1;
    }

    // A portfolio global-drivers model "Globals" whose value node Rate is linked to table Costs
    // for model 3, project 17.
    CDrawDoc& AddGlobalsModel(CJovDoc& workspace, DatabaseInfo& info, std::unique_ptr<CDrawDoc> made) {
        auto& model = static_cast<CDrawDoc&>(workspace.AddDocument(std::move(made)));
        model.title = "Globals";
        model.key = workspace.NewSubDocKey();
        model.doc_flags |= kDocGlobalDrivers;
        LinkRow row;
        row.id = "Rate";
        row.table = "Costs";
        row.count = "1";
        row.rows = "0";
        row.cols = "0";
        LinkedNodeRequest nodes;
        nodes.data_source = db.dsn;
        nodes.model_id_text = "3";
        nodes.project_id_text = "17";
        EXPECT_EQ(create_linked_value_nodes(model, info, nodes, {row}).size(), 1u);
        return model;
    }

    TestDatabase db;
    fixture::TestHost host;
    std::string log;
};

ModelNode* node_named(CDrawDoc& model, const std::string& name) {
    for (ModelNode* n = model.node_first[kValueNode]; n; n = n->next)
        if (n->GetName(true) == name) return n;
    return nullptr;
}

TEST_P(DatabaseRun, LinkedValuesReachTheRunOfTheWorkspace) {
    Row(1, 3, 17, "Rate", 0, 0, 0, {0.07});
    Row(2, 3, 17, "Price", 1, 0, 3, {12.5, 13, 14.25});
    Row(3, 3, 17, "Unit Cost", 0, 0, 0, {4.5});
    Row(4, 3, 17, "Rate", 0, 0, 0, {0.09});  // the most recent record of Rate
    Row(5, 4, 17, "Rate", 0, 0, 0, {0.5});   // another model's
    Row(6, 3, 18, "Rate", 0, 0, 0, {0.6});   // another project's

    CJovDoc& workspace = open_new_workspace();
    DatabaseInfo* info = workspace_services.portfolio.database_info(workspace);
    ASSERT_NE(info, nullptr);
    Settings(*info);
    if (HasFatalFailure()) return;
    auto& model = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    model.title = "Costs model";
    model.key = workspace.NewSubDocKey();
    workspace.SetMainModel(&model);

    // The rows as the link dialog lists them, then one linked value node made from each.
    LinkListRequest request;
    request.table = "Costs";
    request.model_id_text = "3";
    request.project_id_text = "17";
    request.create_mode = true;
    const LinkList list = fill_link_list(*info, &model, request);
    ASSERT_EQ(list.rows.size(), 3u);
    LinkedNodeRequest nodes;
    nodes.data_source = db.dsn;
    nodes.model_id_text = "3";
    nodes.project_id_text = "17";
    ASSERT_EQ(create_linked_value_nodes(model, *info, nodes, list.rows).size(), 3u);
    ModelNode* price = node_named(model, "Price");
    ModelNode* rate = node_named(model, "Rate");
    ModelNode* unit = node_named(model, "Unit Cost");
    ASSERT_TRUE(price && rate && unit);

    // Total = Rate x 100 + Price[2] x 4 + Unit Cost x 2 = 9 + 57 + 9 = 75.
    ModelNode* total = model.AddNode(kValueNode, "Total");
    total->x = 1000;
    total->cx = 1000;
    total->SetTextTable(model.pool, "Rate*100+Price[2]*4+Unit_Cost*2", 1, 1);
    for (ModelNode* from : {rate, price, unit}) ASSERT_NE(model.NewArc(kArcInformation, from, total), nullptr);
    // A decision before the value gives the model its sequence; both choices are worth Total.
    ModelNode* go = model.AddNode(kDecisionNode, "Go");
    go->SetStateNames({"yes", "no"}, model.pool);
    go->state_count = 2;
    ASSERT_NE(model.NewArc(kArcInformation, go, total), nullptr);

    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandDecisionAnalysis, false)) << log;
    EXPECT_NE(log.find("Expected value = 75"), std::string::npos) << log;

    // The program the compile included: the extracted definitions, under the model's title.
    CEditTextDoc* program = workspace.FindProgramByName(database_program_title(model));
    ASSERT_NE(program, nullptr);
    const std::string& text = program->Text();
    EXPECT_NE(text.find("// Table: Costs, Model ID: 3, Project ID: 17"), std::string::npos) << text;
    EXPECT_NE(text.find("array db_Price_3_17={12.5, 13, 14.25};"), std::string::npos) << text;
    EXPECT_NE(text.find("value db_Rate_3_17=0.09;"), std::string::npos) << text;
    EXPECT_NE(text.find("value db_Unit_Cost_3_17=4.5;"), std::string::npos) << text;
    // The header: the workspace by its file's name (none yet), the data source, the time made
    // (the program keeps its lines ending in CR LF).
    std::string lines;
    for (char ch : text)
        if (ch != '\r') lines += ch;
    const std::string head = "// Jov Workspace: \n// Data Source: " + db.dsn + "\n// Date/time created: ";
    ASSERT_EQ(lines.compare(0, head.size(), head), 0) << text;
    EXPECT_TRUE(std::regex_search(lines.substr(head.size(), 40),
                                  std::regex("^(January|February|March|April|May|June|July|August|September|"
                                             "October|November|December) [1-9][0-9]?, [0-9]{4}; (1[0-2]|[1-9]):"
                                             "[0-5][0-9] (AM|PM)\n")))
        << text;

    // A changed row reaches the next run.
    db.Exec("UPDATE \"Costs\" SET \"Data_001\" = 5.5 WHERE \"NodeID\" = 'Unit Cost'");
    log.clear();
    model.change_time = stored_now() + 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandDecisionAnalysis, false)) << log;
    EXPECT_NE(log.find("Expected value = 77"), std::string::npos) << log;

    // A table the workspace's catalog no longer lists stops the compile with the reason instead
    // of leaving the model's values undefined.
    info->tableNames.clear();
    log.clear();
    model.change_time = stored_now() + 2;
    EXPECT_FALSE(run_analysis_command(*test_workspace(), kCommandDecisionAnalysis, false));
    EXPECT_NE(log.find("Error in layout of database tables. If database structure has changed, re-load schema. "
                       "(Costs table not found in database information.)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Expected value"), std::string::npos) << log;

    // Without a data source the compile says so instead of compiling names nothing defines.
    info->ClearCatalog().dataSourceName.clear();
    log.clear();
    model.change_time = stored_now() + 3;
    EXPECT_FALSE(run_analysis_command(*test_workspace(), kCommandDecisionAnalysis, false));
    EXPECT_NE(log.find("Unable to gather database information."), std::string::npos) << log;
    EXPECT_EQ(log.find("Expected value"), std::string::npos) << log;
}

// A linked table without a column its links need stops the compile before any statement is
// made of the table, with the column named: here the value table has no Rows column.
TEST_P(DatabaseRun, ALinkedTableMissingAColumnItNeedsIsNamedBeforeExtraction) {
    db.CreateTable("Thin", {"ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)", "Dims INTEGER",
                            "Cols INTEGER", "Data_001 DOUBLE PRECISION", "Note VARCHAR(20)"});
    db.Exec("INSERT INTO \"Thin\" VALUES (3, 17, 'Rate', 0, 0, 0.5, 'x')");
    CJovDoc& workspace = open_new_workspace();
    DatabaseInfo* info = workspace_services.portfolio.database_info(workspace);
    ASSERT_NE(info, nullptr);
    Settings(*info);
    if (HasFatalFailure()) return;
    auto& model = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    model.title = "Thin model";
    model.key = workspace.NewSubDocKey();
    workspace.SetMainModel(&model);
    LinkedNodeRequest nodes;
    nodes.data_source = db.dsn;
    nodes.model_id_text = "3";
    nodes.project_id_text = "17";
    LinkRow row;
    row.id = "Rate";
    row.table = "Thin";
    row.count = "1";
    row.rows = "0";
    row.cols = "0";
    ASSERT_EQ(create_linked_value_nodes(model, *info, nodes, {row}).size(), 1u);
    ModelNode* go = model.AddNode(kDecisionNode, "Go");
    go->SetStateNames({"yes", "no"}, model.pool);
    ModelNode* rate = node_named(model, "Rate");
    ASSERT_NE(rate, nullptr);
    ModelNode* total = model.AddNode(kValueNode, "Total");
    total->SetTextTable(model.pool, "Rate*100", 1, 1);
    ASSERT_NE(model.NewArc(kArcInformation, rate, total), nullptr);
    ASSERT_NE(model.NewArc(kArcInformation, go, total), nullptr);

    EXPECT_FALSE(run_analysis_command(*test_workspace(), kCommandDecisionAnalysis, false));
    EXPECT_NE(log.find("Error in layout of database tables. If database structure has changed, re-load schema. "
                       "(Configuration error: missing Rows field.)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Expected value"), std::string::npos) << log;
}

// A portfolio's global-drivers model keeps its database data in the program "db_" and its
// title. When that program exists the generation asks whether to use it: Yes includes it as it
// is, No extracts the rows again into it, Cancel ends the generation with nothing (result 2).
// A generation asked for fresh data includes none.
TEST_P(DatabaseRun, AGlobalDriversModelAsksBeforeExtractingItsDataAgain) {
    Row(1, 3, 17, "Rate", 0, 0, 0, {0.07});
    CJovDoc& workspace = open_new_workspace();
    DatabaseInfo* info = workspace_services.portfolio.database_info(workspace);
    ASSERT_NE(info, nullptr);
    Settings(*info);
    if (HasFatalFailure()) return;
    CDrawDoc& model = AddGlobalsModel(workspace, *info, make_document<CDrawDoc>(test_workspace()));

    // Asked of a person (in batch mode the question answers Yes by itself).
    error_state.batch_mode = 0;
    std::vector<std::string> asked;
    int answer = IDYES;
    host.box = [&](const std::string& text, unsigned) {
        asked.push_back(text);
        return answer;
    };
    const auto generate = [&](bool fresh, bool skip_checks = false) {
        WorkspaceDatabaseLinks links(&workspace);
        GenerateOptions options;
        options.skip_checks = skip_checks;
        options.links = &links;
        options.fresh_data = fresh;
        return generate_program(model, options);
    };
    const auto data = [&] {
        CEditTextDoc* program = workspace.FindProgramByName("db_Globals");
        return program != nullptr ? program->Text() : std::string("(none)");
    };

    // No program yet: extracted into "db_Globals" without a question.
    GeneratedProgram generated = generate(false);
    EXPECT_EQ(generated.result, 1);
    EXPECT_NE(generated.text.find("#include db_Globals\r\n"), std::string::npos) << generated.text;
    EXPECT_TRUE(asked.empty());
    EXPECT_NE(data().find("value db_Rate_3_17=0.07;"), std::string::npos) << data();

    db.Exec("UPDATE \"Costs\" SET \"Data_001\" = 0.09 WHERE \"NodeID\" = 'Rate'");
    struct Case {
        int answer;
        int result;
        const char* value;  // in the program afterwards
    };
    const Case cases[] = {
        {IDYES, 1, "value db_Rate_3_17=0.07;"},
        {IDCANCEL, 2, "value db_Rate_3_17=0.07;"},
        {IDNO, 1, "value db_Rate_3_17=0.09;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        asked.clear();
        answer = c.answer;
        generated = generate(false);
        EXPECT_EQ(asked, std::vector<std::string>{
                             "Previously extracted global driver data exists in the Workspace. Use existing data?"});
        EXPECT_EQ(generated.result, c.result);
        EXPECT_EQ(generated.text.find("#include db_Globals\r\n") != std::string::npos, c.result == 1)
            << generated.text;
        EXPECT_NE(data().find(c.value), std::string::npos) << data();
    }

    // A generation that skips the checks takes the program without asking.
    asked.clear();
    db.Exec("UPDATE \"Costs\" SET \"Data_001\" = 0.11 WHERE \"NodeID\" = 'Rate'");
    generated = generate(false, true);
    EXPECT_NE(generated.text.find("#include db_Globals\r\n"), std::string::npos) << generated.text;
    EXPECT_TRUE(asked.empty());
    EXPECT_NE(data().find("value db_Rate_3_17=0.09;"), std::string::npos) << data();

    // Fresh data: no include, no question.
    asked.clear();
    generated = generate(true);
    EXPECT_EQ(generated.text.find("#include"), std::string::npos) << generated.text;
    EXPECT_TRUE(asked.empty());
}

// An older file keeps a portfolio's global drivers in a hidden model (its directory entry marked
// so). Opening the file makes that model a program of its title holding its generated text, its
// database data extracted into "db_" and the title, and the model goes.
class SavedAsGlobalDrivers : public CDrawDoc {
public:
    std::uint32_t GetEntryFlags() const override { return kEntryGlobalDrivers; }
};

TEST_P(DatabaseRun, AnOlderFilesGlobalDriversModelBecomesAProgramWithItsData) {
    Row(1, 3, 17, "Rate", 0, 0, 0, {0.07});
    testing::TempFolder folder;
    const std::string path = folder.file("older.da");
    {
        CJovDoc& workspace = open_new_workspace();
        DatabaseInfo* info = workspace_services.portfolio.database_info(workspace);
        ASSERT_NE(info, nullptr);
        Settings(*info);
        if (HasFatalFailure()) return;
        AddGlobalsModel(workspace, *info, make_document<SavedAsGlobalDrivers>(test_workspace()));
        ASSERT_TRUE(workspace.DoSave(path, true)) << log;
        close_workspace();
    }
    db.Exec("UPDATE \"Costs\" SET \"Data_001\" = 0.09 WHERE \"NodeID\" = 'Rate'");

    std::vector<std::string> boxes;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    CJovDoc& workspace = open_new_workspace();
    ASSERT_TRUE(workspace.OnOpenDocument(path)) << workspace.openFailure;
    for (const std::string& text : boxes)
        EXPECT_EQ(text.find("Portfolio Global Drivers"), std::string::npos) << text;
    for (const auto& d : workspace.documents()) EXPECT_FALSE(d->IsModel() && d->title == "Globals");
    CEditTextDoc* program = workspace.FindProgramByName("Globals");
    ASSERT_NE(program, nullptr);
    EXPECT_NE(program->Text().find("#include db_Globals"), std::string::npos) << program->Text();
    EXPECT_NE(program->Text().find("Rate"), std::string::npos) << program->Text();
    CEditTextDoc* data = workspace.FindProgramByName("db_Globals");
    ASSERT_NE(data, nullptr);
    EXPECT_NE(data->Text().find("value db_Rate_3_17=0.09;"), std::string::npos) << data->Text();
}

// The header's time, worked by hand: the month by name, no leading zeros, the 12-hour clock.
TEST(DatabaseProgramHeader, TheTimeReadsAsTheMonthDayYearAndTwelveHourClock) {
    struct Case {
        int year, month, day, hour, minute;
        const char* text;
    };
    const Case cases[] = {
        {2026, 12, 7, 21, 5, "December 7, 2026; 9:05 PM"},
        {2027, 1, 1, 0, 30, "January 1, 2027; 12:30 AM"},
        {2026, 6, 15, 12, 0, "June 15, 2026; 12:00 PM"},
        {2026, 9, 30, 11, 59, "September 30, 2026; 11:59 AM"},
    };
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        EXPECT_EQ(header_time_text(t), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseRun, ::testing::ValuesIn(testdb::all_backends()),
                         [](const auto& info) { return std::string(testdb::backend_name(info.param)); });

}  // namespace
}  // namespace jov
