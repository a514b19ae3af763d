// Calculation links moved from a workbook onto its converted program and back: the link texts
// and value names by hand, then a model run against a real headless Calc, moved onto the
// converted program, run, moved back and run again, giving the same expected value each time.
#include "links/calc_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/document_kinds.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "links/link_sources.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "runs/prepare.h"
#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "spreadsheet/workbook/conversion.h"
#include "tests/model/model_fixture.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/recording_server.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/program_text.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// Fixture for the moves that need no running Calc: a single model attached to a workspace, with
// link texts, flags and messages checked directly. Message boxes are answered Yes and their texts
// collected in boxes, so tests can compare the exact wording. The workspace is declared before the
// model that points to it, so the model is destroyed first.
class CalcProgramTest : public ::testing::Test {
protected:
    // error_state lives outside the fixture, so its batch mode is put aside here and given back in
    // TearDown; otherwise the setting would leak into whatever test runs next.
    void SetUp() override {
        workspace.pathName = "/models/work.da";
        doc.workspace = &workspace;
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDYES;
        };
    }
    void TearDown() override { error_state.batch_mode = saved_batch_; }
    // Makes a value node with a calculation link into Book.xlsx. The answer pointer can be null
    // because the call asks no questions. Non-empty data becomes a one-cell value table, and that
    // table is what later decides the direction of the link: with data the node drives the
    // program, without it the node reads a metric.
    ModelNode* linked(const std::string& name, const std::string& cell, const std::string& data) {
        ModelNode* n = doc.AddNode(kValueNode, name);
        set_node_link(doc, n, cell, "Book.xlsx", -1, -1, LINK_KIND_SPREADSHEET, nullptr, false, true);
        if (!data.empty()) fixture::set_table(doc, n, 1, {data}, 1);
        return n;
    }

    CJovDoc workspace;
    CDrawDoc doc;
    fixture::TestHost host;
    std::vector<std::string> boxes;

private:
    int saved_batch_ = 0;
};

TEST_F(CalcProgramTest, TranslationsAreReadFromTheProgramHead) {
    // In a translation line the quoted part is the sheet's name in the workbook and the word after
    // it is the name used in the program. The two result lists run in parallel, so "Sheet 1" and
    // Sheet_1 both stand at index 0.
    const SheetTranslations t = read_sheet_translations(
        "// Options: none\r\n// Time and date converted: 1:33 PM; December 17, 2026\r\n"
        "// Sheet name translations, 2 sheets\r\n// \"Sheet 1\" Sheet_1\r\n// \"Data\" Data\r\n#options +x\r\n");
    EXPECT_EQ(t.sheets, (std::vector<std::string>{"Sheet 1", "Data"}));
    EXPECT_EQ(t.program_names, (std::vector<std::string>{"Sheet_1", "Data"}));
    // A program without the translation head is no error; it gives empty lists.
    EXPECT_TRUE(read_sheet_translations("value x = 1;\r\n").sheets.empty());
}

TEST_F(CalcProgramTest, MovingTurnsLinksIntoDriversAndMetrics) {
    ModelNode* revenue = linked("Revenue", "Sheet1!Revenue", "");      // named like its cell: no value name
    ModelNode* price = linked("Price", "Sheet1!UnitPrice", "5");        // data: a driver
    ModelNode* macro = linked("Run", "XLMACRO.Recalc", "");
    // Demand carries both kinds of link on the same source. The initialization link is set by hand
    // rather than through find_or_add_link_source, so its use has to be counted by hand as well;
    // otherwise the source would look unused by initialization links once the calculation links
    // are gone.
    ModelNode* init = doc.AddNode(kChanceNode, "Demand");
    set_node_link(doc, init, "Sheet1!D1", "Book.xlsx", -1, -1, LINK_KIND_SPREADSHEET, nullptr, false, true);
    init->link_source = doc.link_sources;
    ++doc.link_sources->init_count;
    fixture::set_table(doc, init, 0, {"=Sheet1!P1"}, 1);

    EXPECT_TRUE(move_calc_links_to_program(doc, "Book.xlsx", false));
    EXPECT_EQ(boxes, std::vector<std::string>{"Calculation links have been moved to the Jov Calculation Program.\n"
                                              "Initialization links will still point to the spreadsheet."});
    // Both flags are masked together, so a node that wrongly ended as driver and metric at once
    // would fail the comparison too.
    EXPECT_EQ(revenue->flags & (NODE_PROGRAM_METRIC | NODE_PROGRAM_DRIVER), NODE_PROGRAM_METRIC);
    EXPECT_EQ(revenue->portfolio_name, nullptr);
    EXPECT_EQ(price->flags & (NODE_PROGRAM_METRIC | NODE_PROGRAM_DRIVER), NODE_PROGRAM_DRIVER);
    // The value name is the cell part of the link text: "Sheet1!UnitPrice" gives "UnitPrice". It
    // is stored because it differs from the node name Price, while for Revenue the two are equal
    // and the pointer stays null.
    EXPECT_STREQ(price->portfolio_name, "UnitPrice");
    EXPECT_EQ(price->definition, nullptr);
    EXPECT_EQ(price->flags & NODE_SPREADSHEET_CALC_LINK, 0u);
    // A macro link is dropped rather than moved: the node loses its link text and becomes neither
    // driver nor metric.
    EXPECT_EQ(macro->definition, nullptr);
    EXPECT_EQ(macro->flags & (NODE_PROGRAM_METRIC | NODE_PROGRAM_DRIVER), 0u);
    EXPECT_EQ(init->flags & NODE_PROGRAM_DRIVER, NODE_PROGRAM_DRIVER);  // a chance node drives
    // The initialization link keeps the workbook source alive.
    ASSERT_NE(doc.link_sources, nullptr);
    // Four nodes had calculation links to this source, so the count falls from 4 to 0, while the
    // one initialization use of Demand remains.
    EXPECT_EQ(doc.link_sources->calc_count, 0);
    EXPECT_EQ(doc.link_sources->init_count, 1);
}

TEST_F(CalcProgramTest, RevertingRestoresSheetNamesAndFindsOrMakesTheSource) {
    // The title given here is the key by which reverting finds the program. It has to equal the
    // name in the model path record set further down; the second half of the test shows what a
    // mismatch does.
    CEditTextDoc& program = workspace.AddProgram("Model.xlsx");
    load_program_text(program.editor, "// Options\r\n// Time\r\n// Sheet name translations, 1 sheets\r\n"
                                      "// \"Sheet 1\" Sheet_1\r\nvalue Sheet_1_Revenue = 1;\r\n");
    ModelNode* revenue = doc.AddNode(kValueNode, "Rev");
    revenue->flags |= NODE_PROGRAM_METRIC;
    // The length is passed separately and must fit the text: "Sheet_1_Revenue" has 15 characters.
    revenue->portfolio_name = pool_strdup_checked(doc.pool, "Sheet_1_Revenue", 15);
    // Cost has no value name of its own, so reverting has to fall back on the node name for its
    // link text.
    ModelNode* own = doc.AddNode(kValueNode, "Cost");
    fixture::set_table(doc, own, 1, {"3"}, 1);
    own->flags |= NODE_PROGRAM_DRIVER;
    set_model_path_record(doc, true, "Model.xlsx");

    EXPECT_EQ(revert_to_linked(doc), 1);
    EXPECT_FALSE(has_calculation_program(doc));
    // The translation head turns the prefix back: Sheet_1 is the program name of "Sheet 1", so
    // "Sheet_1_Revenue" becomes "Sheet 1!Revenue". Cost matches no translated sheet and stays a
    // plain name without a sheet part.
    EXPECT_STREQ(revenue->definition, "Sheet 1!Revenue");
    EXPECT_STREQ(own->definition, "Cost");
    EXPECT_EQ(revenue->flags & (NODE_PROGRAM_METRIC | NODE_SPREADSHEET_CALC_LINK), NODE_SPREADSHEET_CALC_LINK);
    EXPECT_EQ(revenue->portfolio_name, nullptr);
    ASSERT_NE(doc.link_sources, nullptr);
    EXPECT_STREQ(doc.link_sources->name, "Model.xlsx");
    // The model had no source before, so one was made under the program's title, and both the
    // metric and the driver count as its users.
    EXPECT_EQ(doc.link_sources->calc_count, 2);
    EXPECT_EQ(boxes, std::vector<std::string>{"Spreadsheet links have been reestablished. You will need to locate the "
                                              "file Model.xlsx. You may also want to use Show Nodes if sheet or cell "
                                              "names have changed."});

    // A missing program leaves everything as it was.
    boxes.clear();
    // The record now names a program the workspace doesn't hold. The return value 0 tells the
    // caller that nothing was reverted, and the model still counts as having a calculation
    // program.
    set_model_path_record(doc, true, "Gone.xlsx");
    EXPECT_EQ(revert_to_linked(doc), 0);
    EXPECT_TRUE(has_calculation_program(doc));
    EXPECT_EQ(boxes.back(), "Unable to revert to linked because the calc program was not found.");
    // A 1-2-3 program name restores into the 1-2-3 list.
    EXPECT_EQ(restore_calc_links_from_program(doc, "Gone.wk1", NODE_LOTUS_CALC_LINK), 0);
}

// ---- the run, against a real headless Calc ----------------------------------------------------

const std::string kRelay = std::string(JOV_BINARY_DIR) + "/app/jov-sheetrelay";
// A fixed install path: where Calc is kept elsewhere, skip_reason reports it as missing and the
// run test is skipped rather than failed.
constexpr const char* kSoffice = "/usr/lib/libreoffice/program/soffice";

// Gives the first missing requirement as text, or an empty string when the run can go ahead. The
// two programs are checked by their paths, while openpyxl is checked by a trial import, whose
// failure shows as a non-zero exit status.
std::string skip_reason() {
    if (access(kSoffice, X_OK) != 0) return "LibreOffice Calc is not installed";
    if (access(kRelay.c_str(), X_OK) != 0) return "jov-sheetrelay was not built (no office SDK)";
    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) return "openpyxl is missing";
    return {};
}

// Inputs!B1 Price 2, B2 Volume 3, B3 Profit = Price * Volume - 10, each a defined name.
void make_workbook(const std::string& path) {
    // openpyxl stores a formula without a computed result, so a number for Profit has to come from
    // Calc working out the cell. The defined names matter as well: the model links to Inputs!Price
    // and not to Inputs!B1.
    const std::string script = "import openpyxl\n"
                               "from openpyxl.workbook.defined_name import DefinedName\n"
                               "wb = openpyxl.Workbook()\n"
                               "ws = wb.active\n"
                               "ws.title = 'Inputs'\n"
                               "ws['B1'] = 2\n"
                               "ws['B2'] = 3\n"
                               "ws['B3'] = '=Price*Volume-10'\n"
                               "for n, c in (('Price', '$B$1'), ('Volume', '$B$2'), ('Profit', '$B$3')):\n"
                               "    wb.defined_names.append(DefinedName(n, attr_text='Inputs!' + c))\n"
                               "wb.save('" + path + "')\n";
    // A failed ASSERT leaves just this function, not the test that called it, so the caller has to
    // look at HasFatalFailure before it goes on.
    ASSERT_EQ(write_file_atomic(path + ".py", script), 0);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + path + ".py").c_str()), 0);
}

// Fixture for the full run. It starts a relay process with an office profile inside the temporary
// folder, connects a client to it, and reads the result of an analysis from the captured session
// log. The workspace is the shared one of the test support code, not a member, so TearDown has to
// close it.
class CalcProgramRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture::install_run_parts();
        register_program_documents();
    }
    // This also runs after a skip or a failed start, when there may be no client or no connection,
    // hence the checks. The sheet link is taken down before the relay it talks to is closed, and
    // the relay is closed before the temporary folder with its socket and profile goes away.
    void TearDown() override {
        uninstall_sheet_link();
        if (client_ && client_->connected()) client_->close_server();
        close_workspace();
        error_state.batch_mode = 0;
        error_state.log_mode = 0;
    }
    // A relay of the test's own with its own Calc, in the test's folder.
    bool start_relay() {
        const std::string dir = folder.path() + "/relay";
        mkdir(dir.c_str(), 0700);
        endpoint.socket_path = relay::relay_default_socket_path(dir);
        endpoint.key_path = relay::relay_key_path(dir);
        endpoint.timeout_ms = 60000;
        std::string error;
        // The process is detached and its id isn't kept, so the fixture ends it through
        // close_server in TearDown.
        const int pid = start_detached_process(
            kRelay, {"--socket", endpoint.socket_path, "--key-file", endpoint.key_path, "--profile", dir + "/office"},
            dir + "/relay.log", &error);
        if (pid <= 0) return false;
        client_ = std::make_unique<RelayClient>(endpoint);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        // A new process needs time before it listens, so failed attempts are repeated every 100 ms
        // for up to about 90 seconds. The connection is tried before the clock is read, so there
        // is at least one attempt.
        while (!client_->connect() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return client_->connected();
    }
    // Runs a decision analysis and returns the number behind "Expected value = " in the log. The
    // test must have called capture_session_log with this log first, or there is nothing to find.
    double run_expected_value(CDrawDoc& model) {
        log.clear();
        // The growing run number keeps the change times of two runs apart even when the clock
        // reads the same for both.
        model.change_time = stored_now() + (++runs_);
        EXPECT_TRUE(run_analysis_command(*test_workspace(), kCommandDecisionAnalysis, false)) << log;
        restore_spreadsheet_after_run();
        const std::size_t at = log.find("Expected value = ");
        EXPECT_NE(at, std::string::npos) << log;
        // 17 is the length of "Expected value = ", so atof starts at the first digit or sign.
        // EXPECT doesn't stop the function, so a missing line returns -1e300, which can't pass for
        // the expected 25.
        return at == std::string::npos ? -1e300 : std::atof(log.c_str() + at + 17);
    }

    testing::TempFolder folder;
    RelayEndpoint endpoint;
    fixture::TestHost host;
    std::string log;

private:
    std::unique_ptr<RelayClient> client_;
    int runs_ = 0;
};

TEST_F(CalcProgramRun, TheRunGivesTheSameNumbersLinkedConvertedAndRevertedAgain) {
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    fixture::capture_session_log(host, log);
    const std::string book = folder.path() + "/Book.xlsx";
    make_workbook(book);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(start_relay());
    install_sheet_link(endpoint, SheetLinkOptions{}, test_workspaces());

    CJovDoc& workspace = open_new_workspace();
    // Link names are kept relative to the workspace, so this path makes "Book.xlsx" mean the
    // workbook written above.
    workspace.pathName = folder.path() + "/work.da";
    auto& model = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    model.title = "Profit model";
    model.key = workspace.NewSubDocKey();
    workspace.SetMainModel(&model);
    // Two drivers with the model's own values and a metric the workbook computes:
    // Profit = 5 x 7 - 10 = 25 (the workbook's own 2 and 3 would give -4).
    auto node = [&](const char* name, const char* cell, const char* data) {
        ModelNode* n = model.AddNode(kValueNode, name);
        set_node_link(model, n, cell, "Book.xlsx", -1, -1, LINK_KIND_SPREADSHEET, nullptr, false, true);
        if (*data) n->SetTextTable(model.pool, data, 1, 1);
        return n;
    };
    ModelNode* price = node("Price", "Inputs!Price", "5");
    ModelNode* volume = node("Volume", "Inputs!Volume", "7");
    ModelNode* profit = node("Profit", "Inputs!Profit", "");
    // Profit depends on both drivers, so the arcs tell the model that its value needs theirs.
    for (ModelNode* from : {price, volume}) ASSERT_NE(model.NewArc(kArcInformation, from, profit), nullptr);
    // The decision has no link and doesn't enter the formula, so yes and no both give 25 and the
    // expected value doesn't depend on the choice.
    ModelNode* go = model.AddNode(kDecisionNode, "Go");
    go->SetStateNames({"yes", "no"}, model.pool);
    go->state_count = 2;
    ASSERT_NE(model.NewArc(kArcInformation, go, profit), nullptr);

    const double linked = run_expected_value(model);
    EXPECT_DOUBLE_EQ(linked, 25.0);

    // Convert the workbook into the calculation program and move the links onto it.
    ASSERT_TRUE(can_convert_to_calc_program(model));
    ASSERT_TRUE(confirm_macro_nodes_not_converted(model));
    // As the conversion dialog runs it.
    ConversionStages stages;
    // The options are set to their defaults before anything reads them: the workbook options, the
    // header text and the prefix setting all come from convert_options.
    default_convert_options();
    WorkbookModel workbook;
    workbook.options = workbook_options_from_convert_options();
    const std::string converted =
        run_workbook_conversion(workbook, book, convert_header_text(convert_options).c_str(), stages);
    CEditTextDoc& program = workspace.AddProgram("Book.xlsx");
    program.SetText(converted);
    convert_to_calc_program(model, "Book.xlsx", program.title, convert_options.always_prefix != 0);
    // The three calculation links were the source's sole users, so it is removed with them, unlike
    // in the test where an initialization link holds on to it.
    EXPECT_EQ(model.link_sources, nullptr);
    EXPECT_EQ(price->flags & NODE_PROGRAM_DRIVER, NODE_PROGRAM_DRIVER);
    EXPECT_EQ(profit->flags & NODE_PROGRAM_METRIC, NODE_PROGRAM_METRIC);
    // The same 5 x 7 - 10 now has to come out of the converted program; its text is printed if the
    // numbers differ.
    EXPECT_DOUBLE_EQ(run_expected_value(model), linked) << converted;

    // And back to the workbook.
    EXPECT_EQ(revert_to_linked(model), 1);
    ASSERT_NE(model.link_sources, nullptr);
    EXPECT_STREQ(price->definition, "Inputs!Price");
    EXPECT_STREQ(profit->definition, "Inputs!Profit");
    // The new source is named after the program; the user locates the workbook (here: it is it).
    EXPECT_TRUE(link_source_matches(model, model.link_sources, book));
    EXPECT_DOUBLE_EQ(run_expected_value(model), linked);
}

}  // namespace
}  // namespace jov
