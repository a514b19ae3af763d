// A fault tree as the workspace's main model: run preparation writes its program and compiles it
// into the tree's run context, and the fault-tree analysis of the compiled model gives the top
// event's probability worked out by enumerating the basic events' states.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/run_context.h"
#include "faulttree/analysis/cut_set_command.h"
#include "faulttree/analysis/model_formula.h"
#include "faulttree/model/fault_tree_doc.h"
#include "runs/prepare.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// Each test gets a newly opened workspace, builds its tree through the helpers below and then
// checks what the run wrote to `log`.
class FaultTreeRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override { workspace = &open_new_workspace(); }
    void TearDown() override { close_workspace(); }

    // The workspace takes over the new document, so the returned reference must not be used after
    // TearDown closes the workspace.
    ft::CFaultTreeDoc& add_tree(const std::string& title) {
        auto& tree = static_cast<ft::CFaultTreeDoc&>(
            workspace->AddDocument(make_document<ft::CFaultTreeDoc>(test_workspace())));
        tree.title = title;
        return tree;
    }
    // Gates are made without a probability, which leaves their entry data untouched. Each node is
    // placed 100 to the right of the last, so no two share a position.
    ft::FaultTreeNode* node(ft::CFaultTreeDoc& tree, std::int32_t kind, const char* name,
                            const char* probability = nullptr) {
        ft::FaultTreeNode* n = tree.NewNode(false, kind);
        tree.SetShortName(n, name);
        if (probability) tree.SetEntryData(n->slotHead[0], probability);
        n->x = next_x;
        next_x += 100;
        tree.UpdateNodeRect(n, true);
        return n;
    }
    // The source goes into m_pConnectFrom first, because CanConnect is given only the target. No
    // other call here makes the link. A failed assertion leaves this helper only, not the test
    // that called it.
    void connect(ft::CFaultTreeDoc& tree, ft::FaultTreeNode* from, ft::FaultTreeNode* to) {
        tree.m_pConnectFrom = from;
        ASSERT_EQ(tree.CanConnect(to, true, false, true, true, false, nullptr), 1);
    }

    int next_x = 0;
    // Declared before log_capture_, which holds a reference to it: members are built in this order
    // and destroyed in reverse.
    std::string log;
    CJovDoc* workspace = nullptr;
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

// TOP = AND(OR(A, B), OR(A, C)) with A, B, C at 0.1, 0.2, 0.3.
TEST_F(FaultTreeRunTest, AFaultTreeMainModelCompilesAndGivesItsTopEventProbability) {
    // The same numbers as the texts given to the nodes below, in the order A, B, C; change both
    // together.
    const double p[3] = {0.1, 0.2, 0.3};
    ft::CFaultTreeDoc& tree = add_tree("Pumps");
    ft::FaultTreeNode* a = node(tree, ft::kBinaryEvent, "A", "0.1");
    ft::FaultTreeNode* b = node(tree, ft::kBinaryEvent, "B", "0.2");
    ft::FaultTreeNode* c = node(tree, ft::kBinaryEvent, "C", "0.3");
    ft::FaultTreeNode* ab = node(tree, ft::kOrGate, "AB");
    ft::FaultTreeNode* ac = node(tree, ft::kOrGate, "AC");
    ft::FaultTreeNode* top = node(tree, ft::kAndGate, "TOP");
    connect(tree, a, ab);
    connect(tree, b, ab);
    // A feeds both gates, so they are not independent: multiplying their probabilities would give
    // 0.28 x 0.37 = 0.1036, not 0.154.
    connect(tree, a, ac);
    connect(tree, c, ac);
    connect(tree, ab, top);
    connect(tree, ac, top);
    workspace->SetMainModel(&tree);

    RunContext* const prepared = prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, false);
    ASSERT_NE(prepared, nullptr) << log;
    RunBinding binding(*prepared);
    ASSERT_EQ(prepared, &tree.run_contexts[0]);
    // rfind from position 0 matches only at the start, so nothing may be logged before this line.
    EXPECT_EQ(log.rfind("\r\nCompiling: Pumps\r\n", 0), 0u) << log;
    EXPECT_NE(log.find("Complete\r\n"), std::string::npos) << log;
    EXPECT_NE(tree.compiled_time, 0);
    EXPECT_EQ(tree.run_contexts[0].run_document, &tree);

    // Every state of the three basic events, weighted by its probability.
    double expected = 0.0;
    // Bits 0, 1 and 2 of `state` stand for A, B and C. The four states with A sum to 0.1, and
    // state 6 (B and C without A) adds 0.9 x 0.2 x 0.3 = 0.054.
    for (int state = 0; state < 8; ++state) {
        const bool on[3] = {(state & 1) != 0, (state & 2) != 0, (state & 4) != 0};
        double weight = 1.0;
        for (int i = 0; i < 3; ++i) weight *= on[i] ? p[i] : 1.0 - p[i];
        if ((on[0] || on[1]) && (on[0] || on[2])) expected += weight;
    }
    RunContext& context = *prepared;
    Symbol* symbol = ft::find_binary(context, "TOP");
    ASSERT_NE(symbol, nullptr);
    ft::CutSetRun run;
    run.bounds.probability_enabled = false;
    const ft::CutSetOutcome outcome = ft::generate_cut_sets(context, symbol, run, 4);
    EXPECT_NEAR(outcome.top_probability, expected, 1e-15);
    EXPECT_NEAR(outcome.top_probability, 0.154, 1e-15);
    // Expanding the gates also gives {A, B} and {A, C}, but {A} alone already covers both.
    EXPECT_EQ(outcome.count, 2);  // {A} and {B, C}
}

// A fault tree without nodes has nothing to run, and the refusal says so.
TEST_F(FaultTreeRunTest, AnEmptyFaultTreeIsRefusedWithTheReason) {
    ft::CFaultTreeDoc& tree = add_tree("Nothing");
    workspace->SetMainModel(&tree);
    EXPECT_EQ(prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, false), nullptr);
    // The whole log is compared, so a "Compiling:" line before the refusal would fail the test.
    EXPECT_EQ(log,
              "Cannot run an analysis because there are no fault trees, models or programs in the "
              "workspace.\r\n");
    EXPECT_EQ(tree.compiled_time, 0);
}

}  // namespace
}  // namespace jov
