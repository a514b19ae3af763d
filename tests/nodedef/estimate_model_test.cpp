// Probability estimation on a model document: nodes found or created, arcs of the chosen tests,
// the tables written (and the program generated from them) and the report, against a small
// data set worked by hand; and the failures that must leave the model as it was.
#include "nodedef/estimate_model.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "nodedef/outcome_data.h"
#include "tests/model/model_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

class EstimateModel : public ::testing::Test {
protected:
    void SetUp() override {
        host_.box = [this](const std::string& text, unsigned) {
            warnings_.push_back(text);
            return 1;
        };
        host_.log_pane = [this](std::string_view text, const LogCharFormat*, int) { log_ += text; };
    }
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
    }
    std::string write(const std::string& text) {
        // Named after the process too: the tests of this file run side by side.
        const std::string path = ::testing::TempDir() + "estimate_" + std::to_string(::getpid()) + "_" +
                                 std::to_string(files_.size()) + ".csv";
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path;
    }
    int node_count() const {
        int n = 0;
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* m = doc_.node_first[k]; m; m = m->next) ++n;
        return n;
    }
    ModelNode* node(const char* name) const { return doc_.FindNode(name); }

    fixture::BatchSession batch_{{0, 1, -1}};
    fixture::TestHost host_;
    CDrawDoc doc_;
    std::vector<std::string> warnings_;
    std::string log_;
    std::vector<std::string> files_;
};

// Test: a a a a b b; Outcome: x x x y y y. Worked by hand: Test 4/6, 2/6; Outcome given a 3/4,
// 1/4, given b 0, 1; predicted 4/6 * 3/4 + 2/6 * 1 = 83.3%; information 1/4 of 1/2 = 50%.
const char kSmallData[] = "Test,Outcome\r\na,x\r\na,x\r\na,x\r\na,y\r\nb,y\r\nb,y\r\n";

TEST_F(EstimateModel, CreatesNodesTheTestArcAndTheTables) {
    std::string report;
    ModelNode* target = run_probability_estimation(doc_, write(kSmallData), true, false, 1, report);
    ASSERT_NE(target, nullptr) << (warnings_.empty() ? "" : warnings_[0]);
    EXPECT_EQ(target, node("Outcome"));
    ModelNode* test = node("Test");
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->kind, kChanceNode);
    std::vector<std::string> states;
    test->GetStateNames(states, true);
    EXPECT_EQ(states, (std::vector<std::string>{"a", "b"}));
    ASSERT_NE(target->first_in_arc, nullptr);
    EXPECT_EQ(target->first_in_arc->from, test);
    EXPECT_TRUE(target->first_in_arc->flags & kArcProbabilities);
    EXPECT_EQ(fixture::entries(test, 0), (std::vector<std::string>{"0.667", "0.333"}));
    EXPECT_EQ(fixture::entries(target, 0), (std::vector<std::string>{"0.750", "0.250", "0.000", "1.000"}));
    EXPECT_EQ(report,
              "Import complete.\nProbabilities were calculated for 2 chance nodes (2 newly created).\n"
              "Target predicted: 83.3%.\nInformation: 50.0%.\n");
    EXPECT_NE(log_.find("Nodes created: Test, Outcome\r\n"), std::string::npos) << log_;
    EXPECT_NE(log_.find("Endpoints: 6, Events: 2, Tests: 1\r\nTarget event: Outcome\r\n"), std::string::npos);
    EXPECT_NE(log_.find("Added test for Test +50.0% (50.0%)\r\n"), std::string::npos) << log_;
    // One test: the target stands two steps to the right of it.
    EXPECT_EQ(test->x, 0);
    EXPECT_GT(target->x, 0);
    EXPECT_EQ(target->y, 0);
    // The program reads the rows per state of the conditioning node.
    const GeneratedProgram program = generate_program(doc_);
    EXPECT_NE(program.text.find("chance Outcome.{x,y}|Test="), std::string::npos) << program.text;
    EXPECT_NE(program.text.find("{0.750,0.250},"), std::string::npos) << program.text;
    EXPECT_NE(program.text.find("// Test.a"), std::string::npos) << program.text;
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(EstimateModel, ZeroOneTargetBecomesFalseTrueWithValues) {
    std::string report;
    ModelNode* target =
        run_probability_estimation(doc_, write("Rain,Flood\nyes,1\nno,0\nno,0\nyes,0\n"), true, false, 0, report);
    ASSERT_NE(target, nullptr);
    std::vector<std::string> states;
    target->GetStateNames(states, true);
    EXPECT_EQ(states, (std::vector<std::string>{"False", "True"}));
    EXPECT_EQ(fixture::entries(target, 1), (std::vector<std::string>{"0", "1"}));
    // No tests: marginals, and no arc between the events.
    EXPECT_EQ(target->first_in_arc, nullptr);
    EXPECT_EQ(fixture::entries(target, 0), (std::vector<std::string>{"0.750", "0.250"}));
    EXPECT_NE(report.find("Target predicted: 75.0%.\nInformation: 0.0%."), std::string::npos);
}

TEST_F(EstimateModel, KeywordEventAndNumberedStates) {
    std::string text = "chance,T\n";
    for (int i = 0; i < 12; ++i) text += "v " + std::to_string(i) + "," + std::to_string(i % 2) + "\n";
    std::string report;
    ASSERT_NE(run_probability_estimation(doc_, write(text), true, false, 0, report), nullptr);
    ModelNode* n = node("chance_");
    ASSERT_NE(n, nullptr);
    std::vector<std::string> states;
    n->GetStateNames(states, true);
    ASSERT_EQ(states.size(), 12u);
    EXPECT_EQ(states[0], "s01 v 0");
    EXPECT_EQ(states[11], "s12 v 9");  // text order: v 0, v 1, v 10, v 11, v 2, ...
    // A second import of the same data matches the numbered node by its state count.
    const int before = node_count();
    ASSERT_NE(run_probability_estimation(doc_, write(text), false, false, kTestsKeepStructure, report), nullptr)
        << (warnings_.empty() ? "" : warnings_[0]);
    EXPECT_EQ(node_count(), before);
}

TEST_F(EstimateModel, EventNamesAreLaidOutAsNodeLabels) {
    const char data[] = "Cost of capital,Outcome\na,x\na,x\nb,y\nb,y\n";
    std::string report;
    ModelNode* target = run_probability_estimation(doc_, write(data), true, false, 1, report);
    ASSERT_NE(target, nullptr) << (warnings_.empty() ? "" : warnings_[0]);
    ModelNode* test = node("Cost_of_capital");
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(std::string(test->name, static_cast<std::size_t>(test->name_length)), "Cost of\r\ncapital");
    ASSERT_NE(target->first_in_arc, nullptr);
    EXPECT_EQ(target->first_in_arc->from, test);
    EXPECT_NE(log_.find("Nodes created: Cost of capital, Outcome\r\n"), std::string::npos) << log_;
    // Estimating again over the model's own nodes finds the conditioning event by its stored
    // name, which is the laid-out one.
    const int before = node_count();
    ASSERT_NE(run_probability_estimation(doc_, write(data), false, false, kTestsKeepStructure, report), nullptr)
        << (warnings_.empty() ? "" : warnings_[0]);
    EXPECT_EQ(node_count(), before);
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(EstimateModel, FailuresLeaveTheModelAsItWas) {
    std::string report;
    // Existing nodes required, and the model has none.
    EXPECT_EQ(run_probability_estimation(doc_, write(kSmallData), false, false, kTestsKeepStructure, report), nullptr);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], kEstimationMissingEvents);
    EXPECT_EQ(node_count(), 0);
    // A file that does not open.
    warnings_.clear();
    EXPECT_EQ(run_probability_estimation(doc_, "/nonexistent/data.csv", true, false, 1, report), nullptr);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], format_estimation_message(kOutcomeOpenFailed, "/nonexistent/data.csv"));
    // A node with other states.
    warnings_.clear();
    ModelNode* t = doc_.AddNode(kChanceNode, "Test");
    t->SetStateNames({"p", "q"}, doc_.pool);
    ModelNode* o = doc_.AddNode(kChanceNode, "Outcome");
    o->SetStateNames({"x", "y"}, doc_.pool);
    EXPECT_EQ(run_probability_estimation(doc_, write(kSmallData), true, false, 1, report), nullptr);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], "External data has a node with different states (Test). Import aborted.");
    EXPECT_EQ(t->table_entries[0], 0);
}

TEST_F(EstimateModel, MoreTestsThanEventsAreRefusedAndAllOthersAccepted) {
    std::string report;
    const std::string three = "A,B,T\n0,1,1\n1,1,0\n0,0,1\n1,0,0\n";
    EXPECT_EQ(run_probability_estimation(doc_, write(three), true, false, 3, report), nullptr);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], kEstimationTooManyTests);
    warnings_.clear();
    ModelNode* target = run_probability_estimation(doc_, write(three), false, true, 2, report);
    ASSERT_NE(target, nullptr) << (warnings_.empty() ? "" : warnings_[0]);
    // A, then B conditioned on A, then T on both: T's table has 2 x 2 x 2 entries.
    EXPECT_EQ(target->table_entries[0], 8);
    EXPECT_EQ(node("B")->table_entries[0], 4);
    // T equals not-A: given A = False, T is True.
    const auto t = fixture::entries(target, 0);
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[0], "0.000");  // B False, A False: T False
    EXPECT_EQ(t[1], "1.000");
}

TEST_F(EstimateModel, DescribesTheFile) {
    EXPECT_EQ(describe_outcome_file(write(kSmallData)), "Flat data file contains 2 events");
    EXPECT_EQ(describe_outcome_file(write("Number of endpoints,4\nNumber of events,3\n")),
              "Endpoint data file contains 3 events and 4 endpoints/observations");
    EXPECT_EQ(describe_outcome_file(write("Number of endpoints,4\n")), "Data file format error");
}

}  // namespace
}  // namespace jov
