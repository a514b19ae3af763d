// A decision analysis of a model document of the workspace: preparation generates its program
// and compiles it into the model's run context, and the run reports the value worked by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "engine/collector.h"
#include "engine/run_context.h"
#include "model/draw_doc.h"
#include "model/override_problems.h"
#include "runs/pool_strings.h"
#include "runs/prepare.h"
#include "tests/model/model_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/program_text.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

class ModelRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override { workspace = &open_new_workspace(); }
    void TearDown() override { close_workspace(); }

    // Invest {Yes, No} and Market {Good 0.6, Bad 0.4} influence Profit: 100, -50 (Yes), 0, 0
    // (No).
    CDrawDoc& add_invest_model(int method) {
        auto& doc = static_cast<CDrawDoc&>(workspace->AddDocument(make_document<CDrawDoc>(test_workspace())));
        doc.title = "Invest";
        ModelNode* invest = add_node(doc, kDecisionNode, "Invest", {"Yes", "No"});
        ModelNode* market = add_node(doc, kChanceNode, "Market", {"Good", "Bad"});
        ModelNode* profit = add_node(doc, kValueNode, "Profit", {});
        set_table(doc, market, 0, {"0.6", "0.4"}, 2);
        doc.NewArc(kArcValues, invest, profit);
        doc.NewArc(kArcValues, market, profit);
        set_table(doc, profit, 1, {"100", "-50", "0", "0"}, 2);
        doc.run_options.evaluation_method = method;
        workspace->SetMainModel(&doc);
        set_collect_mode(doc.run_contexts[0].distribution_collector, 0, 0, 0);
        return doc;
    }

    std::string log;
    CJovDoc* workspace = nullptr;
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

// By hand: Invest Yes gives 0.6 x 100 + 0.4 x -50 = 40, No gives 0, so 40; under Yes the
// profile is -50 (0.4) and 100 (0.6).
TEST_F(ModelRunTest, DecisionAnalysisOfAModelDocumentCompilesAndRunsIt) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        log.clear();
        workspace = &open_new_workspace();
        CDrawDoc& doc = add_invest_model(method);
        ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
        EXPECT_NE(log.find("\r\nExpected value = 40.0\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("EV: 40.0\r\nPercentiles:\r\n10th,\t50th,\t90th\r\n-50.0,\t100.0,\t"
                           "100.0\r\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(doc.compiled_time, 0);
        EXPECT_EQ(doc.program_run, 0);
        EXPECT_EQ(doc.run_contexts[0].run_document, &doc);
        EXPECT_EQ(workspace->busy, 0);  // the main model is not left locked
        EXPECT_EQ(bound_run_context(), nullptr);
    }
}

// A blank model has nothing to run, and the refusal says so, in the log of a batch run and in a
// box on the desktop.
TEST_F(ModelRunTest, ABlankModelIsRefusedWithTheReason) {
    const std::string reason =
        "Cannot run an analysis because there are no fault trees, models or programs in the "
        "workspace.";
    auto& doc = static_cast<CDrawDoc&>(workspace->AddDocument(make_document<CDrawDoc>(test_workspace())));
    doc.title = "Empty";
    workspace->SetMainModel(&doc);
    EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
    EXPECT_EQ(log, reason + "\r\n");
    EXPECT_EQ(doc.compiled_time, 0);
    EXPECT_EQ(workspace->busy, 0);

    fixture::BatchSession desktop{{.batch = 0, .log = 0}};
    std::vector<std::string> boxes;
    fixture::TestHost host;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
    EXPECT_EQ(boxes, std::vector<std::string>{reason});
}

// The session log of a model's compile names the model (and its include programs) and ends
// with "Complete", as the compile of a program does.
TEST_F(ModelRunTest, TheCompileOfAModelIsLoggedUnderItsTitle) {
    CDrawDoc& doc = add_invest_model(1);
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    // Invest (2 alternatives) before Market (2 outcomes): 4 paths.
    EXPECT_EQ(log.rfind("\r\nCompiling: Invest\r\nNumber of paths = 4\r\nComplete\r\n", 0), 0u)
        << log;

    // A program included before the declarations, none after them.
    CEditTextDoc& defs = workspace->AddProgram("Defs");
    defs.SetText("value Unused = 1;\r\n");
    doc.has_include_1 = true;
    doc.include_path_1 = "Defs";
    doc.UpdateStatusFlags(0, 0, 1, 1);
    log.clear();
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    EXPECT_EQ(log.rfind("\r\nCompiling: Invest (Defs, (none))\r\nNumber of paths = 4\r\nComplete\r\n", 0),
              0u)
        << log;
}

// A compile error in a node's data is shown on the node: the node is selected, the entry and
// table of the error are stored for its definition, and the message is shown in a box (on the
// desktop) or logged as the error (batch); nothing is logged as complete.
TEST_F(ModelRunTest, ACompileErrorInNodeDataIsShownAtTheNode) {
    CDrawDoc& doc = add_invest_model(1);
    ModelNode* profit = nullptr;
    for (ModelNode* n = doc.node_first[kValueNode]; n; n = n->next) profit = n;
    ASSERT_NE(profit, nullptr);
    // The second value (Invest Yes, Market Bad) is not an expression.
    set_table(doc, profit, 1, {"100", "-50 *", "0", "0"}, 2);
    doc.UpdateStatusFlags(0, 0, 1, 1);

    EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
    EXPECT_EQ(log, "\r\nCompiling: Invest\r\n\r\n*** ERROR *** Invalid expression.\r\n");
    EXPECT_EQ(doc.error_entry, 1);
    EXPECT_EQ(doc.error_table, 2);
    EXPECT_EQ(doc.error_command, kCommandEditProbabilities);
    EXPECT_EQ(doc.last_node, profit);
    ASSERT_NE(doc.sel_first, nullptr);
    EXPECT_EQ(doc.sel_first->item, profit);

    // On the desktop the error comes up once, in a box.
    fixture::BatchSession desktop{{.batch = 0, .log = 0}};
    std::vector<std::string> boxes;
    fixture::TestHost host;
    host.box = [&](const std::string& text, unsigned style) {
        boxes.push_back(text);
        EXPECT_EQ(style & MB_ICONMASK, MB_ICONWARNING);
        return IDOK;
    };
    doc.error_entry = doc.error_table = doc.error_command = 0;
    doc.ClearSelection();
    EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
    EXPECT_EQ(boxes, std::vector<std::string>{"Invalid expression."});
    EXPECT_EQ(doc.error_entry, 1);
    EXPECT_EQ(doc.error_table, 2);
    EXPECT_EQ(doc.error_command, kCommandEditProbabilities);
    ASSERT_NE(doc.sel_first, nullptr);
    EXPECT_EQ(doc.sel_first->item, profit);
}

// The model's window is asked to open the definition of the node at fault, once, after the
// box of a compile error has been closed; a generation check that stops the compile asks the
// same of it after its own box.
TEST_F(ModelRunTest, AnErrorInAModelAsksItsWindowToOpenTheNodeAfterTheBox) {
    CDrawDoc& doc = add_invest_model(1);
    ModelNode* profit = doc.node_first[kValueNode];
    ASSERT_NE(profit, nullptr);
    struct PostingCanvas : ModelCanvas {
        std::vector<std::string>* boxes = nullptr;
        std::vector<std::pair<int, std::size_t>> posted;  // the command and the boxes shown by then
        void post_command(int command) override { posted.emplace_back(command, boxes->size()); }
    } canvas;
    fixture::BatchSession desktop{{.batch = 0, .log = 0}};
    std::vector<std::string> boxes;
    canvas.boxes = &boxes;
    doc.canvas = &canvas;
    int answer = IDOK;
    fixture::TestHost host;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return answer;
    };
    const struct {
        std::vector<std::string> values;
        std::string box;
        int answer;
        int command;
    } cases[] = {
        // The compiler rejects the second value: its entry and table lead to the values.
        {{"100", "-50 *", "0", "0"}, "Invalid expression.", IDOK, kCommandEditProbabilities},
        // The check before the compile finds a value missing, and Cancel goes to edit it.
        {{"100", "", "0", "0"}, "", IDCANCEL, kCommandEditValues},
    };
    for (const auto& c : cases) {
        answer = c.answer;
        SCOPED_TRACE(c.box);
        set_table(doc, profit, 1, c.values, 2);
        doc.UpdateStatusFlags(0, 0, 1, 1);
        boxes.clear();
        canvas.posted.clear();
        EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
        ASSERT_EQ(boxes.size(), 1u);
        if (!c.box.empty()) {
            EXPECT_EQ(boxes.front(), c.box);
        }
        ASSERT_EQ(canvas.posted.size(), 1u);
        EXPECT_EQ(canvas.posted.front().first, c.command);
        EXPECT_EQ(canvas.posted.front().second, 1u);
        EXPECT_EQ(doc.last_node, profit);
    }
    EXPECT_FALSE(error_state.error_followup_message);
    doc.canvas = nullptr;
}

// Metric nodes whose portfolio links no program defines fail the override check: the compile
// error points at the node of the last problem and opens its definition; with more than one
// problem the box says so.
TEST_F(ModelRunTest, AnOverrideErrorPointsAtItsNodeAndCountsTheProblems) {
    CDrawDoc& doc = add_invest_model(1);
    struct PostingCanvas : ModelCanvas {
        std::vector<int> posted;
        void post_command(int command) override { posted.push_back(command); }
    } canvas;
    doc.canvas = &canvas;
    fixture::BatchSession desktop{{.batch = 0, .log = 0}};
    std::vector<std::string> boxes;
    fixture::TestHost host;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        // "Continue prompting?" is answered No; the error box with OK.
        return IDNO;
    };
    auto metric = [&](const char* name, const char* link) {
        ModelNode* n = add_node(doc, kValueNode, name, {});
        n->flags |= kNodeMetric;
        EXPECT_TRUE(assign_pool_string(&n->portfolio_name, link, doc.pool));
        return n;
    };
    const std::string one_problem = "Override \"Calc1\" was not found in Jov Program metric link for value \"Sales\".";
    ModelNode* sales = metric("Sales", "Calc1");
    doc.UpdateStatusFlags(0, 0, 1, 1);
    EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), one_problem);
    EXPECT_EQ(model_override_problems().count, 1);
    EXPECT_EQ(doc.last_node, sales);
    EXPECT_EQ(canvas.posted, std::vector<int>{kCommandEditNode});

    ModelNode* costs = metric("Costs", "Calc2");
    doc.UpdateStatusFlags(0, 0, 1, 1);
    boxes.clear();
    canvas.posted.clear();
    doc.ClearSelection();
    EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(),
              "Errors found with overrides and/or missing values. Check Session Log. Multiple errors found with "
              "overrides. Also check Session Log after editing node definition.");
    EXPECT_EQ(model_override_problems().count, 2);
    // The check walks the names in order: Sales is the last problem.
    EXPECT_EQ(doc.last_node, sales);
    EXPECT_NE(costs, nullptr);
    EXPECT_EQ(canvas.posted, std::vector<int>{kCommandEditNode});
    doc.canvas = nullptr;
}

// A portfolio model's value nodes need their own export identifiers: the second node that
// repeats a node ID, or (being scalar) a field, is named in a question, and No stops the compile
// without another message.
TEST_F(ModelRunTest, ARepeatedExportIdentifierOfAPortfolioModelIsAsked) {
    CDrawDoc& doc = add_invest_model(1);
    ModelNode* profit = doc.node_first[kValueNode];
    ModelNode* cost = add_node(doc, kValueNode, "Cost", {});
    ModelNode* tax = add_node(doc, kValueNode, "Tax", {});
    set_table(doc, cost, 1, {"5"}, 1);
    set_table(doc, tax, 1, {"1"}, 1);
    doc.doc_flags |= kDocTakeAttributes;
    fixture::BatchSession desktop{{.batch = 0, .log = 0}};
    std::vector<std::string> questions;
    int answer = IDNO;
    fixture::TestHost host;
    host.box = [&](const std::string& text, unsigned) {
        questions.push_back(text);
        return answer;
    };
    auto comment = [&](ModelNode* n, const std::string& text) { ASSERT_TRUE(assign_pool_string(&n->comment, text, doc.pool)); };
    comment(profit, "export_nodeid: P1\r\nexport_field: gain");
    comment(cost, "note: none\r\nexport_nodeid: P1");
    comment(tax, "export_field: gain");
    doc.UpdateStatusFlags(0, 0, 1, 1);
    EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
    const std::vector<std::string> node_id{
        "Export node ID already in use: P1; node: Cost. Each node must use a unique export node ID. You will not be "
        "able to run this model as part of a portfolio until you fix this. Continue?\r\n"};
    EXPECT_EQ(questions, node_id);

    // Yes goes on to the field repeated by the scalar Tax.
    questions.clear();
    answer = IDYES;
    run_decision_analysis_command(*test_workspace());
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1],
              "Export field already in use: gain; node: Tax. Each node must use a unique export field. You will not be "
              "able to run this model as part of a portfolio until you fix this. Continue?\r\n");

    // String nodes keep node IDs of their own: only the field is repeated then.
    cost->flags |= kNodeStringValue;
    set_table(doc, cost, 1, {"\"five\""}, 1);
    questions.clear();
    answer = IDNO;
    doc.UpdateStatusFlags(0, 0, 1, 1);
    EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].rfind("Export field already in use: gain; node: Tax.", 0), 0u) << questions[0];
}

}  // namespace
}  // namespace jov
