// Programs that nest deeper than the native stack can follow: long chains of values, of
// conditioned events and of sequence steps end the run with a clear error however small the
// stack, the same programs of modest length give their right results, and a decision tree at the
// nesting limit compiles and rolls back. Each run is made on a thread with a stack of known
// size, so the outcome does not depend on the limits of the machine.
#include <pthread.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/errors.h"
#include "core/stack_guard.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/run_context.h"
#include "engine/value_symbols.h"
#include "lang/driver.h"
#include "lang/sequence.h"
#include "runs/prepare.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

constexpr std::size_t kSmallStack = std::size_t{1} << 20;
// The stack a program's main thread usually has.
constexpr std::size_t kUsualStack = std::size_t{8} << 20;

// value V1 = 1; value Vk = V(k-1) + 1; the sequence gets Vn.
std::string value_chain(int n) {
    std::string text = "value V1 = 1;\n";
    for (int k = 2; k <= n; ++k)
        text += "value V" + std::to_string(k) + " = V" + std::to_string(k - 1) + " + 1;\n";
    return text + "sequence:\nget V" + std::to_string(n) + "\n";
}

// Ck is conditioned on C(k-1); the sequence gambles on Cn alone, so its probability is
// summed over the whole chain.
std::string chance_chain(int n) {
    std::string text = "chance C1.{a, b} = {0.5};\n";
    for (int k = 2; k <= n; ++k)
        text += "chance C" + std::to_string(k) + ".{a, b} given C" + std::to_string(k - 1) +
                " = {0.4}, {0.7};\n";
    const std::string last = "C" + std::to_string(n);
    return text + "value W given " + last + " = 10, 0;\nsequence:\ngamble on " + last +
           " then get W\n";
}

// P(Cn = a) worked forward from P(C1 = a) = 0.5.
double chance_chain_value(int n) {
    double p = 0.5;
    for (int k = 2; k <= n; ++k) p = 0.4 * p + 0.7 * (1 - p);
    return 10 * p;
}

// Fault-tree gates, each an "or" of the one before and a basic event of its own.
std::string gate_chain(int n) {
    std::string text = "binary g0 = 0.5;\n";
    for (int k = 1; k <= n; ++k) {
        text += "binary b" + std::to_string(k) + " = 0.1;\n";
        text += "binary g" + std::to_string(k) + " = or(g" + std::to_string(k - 1) + ", b" +
                std::to_string(k) + ");\n";
    }
    return text + "sequence:\nget g" + std::to_string(n) + "\n";
}

// P(gn) = 1 - 0.5 x 0.9 to the n: the basic events are independent.
double gate_chain_value(int n) { return 1 - 0.5 * std::pow(0.9, n); }

// n payoff steps one after the other, each getting 1.
std::string step_chain(int n) {
    std::string text = "sequence:\n";
    for (int k = 1; k < n; ++k) text += "get 1 then\n";
    return text + "get 1\n";
}

// n decisions, each standing in the one before with the one alternative a; value 7 at the end.
std::string narrow_tree(int n) {
    std::string text;
    for (int k = 1; k <= n; ++k) text += "decision D" + std::to_string(k) + ".{a, b};\n";
    text += "value V = 7;\nsequence:\n";
    for (int k = 1; k <= n; ++k) text += "decide to D" + std::to_string(k) + ".a then\n";
    return text + "get V\n";
}

// The chain: "decide on D1 then decide on D2 then ... get V".
std::string decision_chain(int n) {
    std::string text;
    for (int k = 1; k <= n; ++k) text += "decision D" + std::to_string(k) + ".{a, b};\n";
    text += "value V = 1;\nsequence:\n";
    for (int k = 1; k <= n; ++k) text += "decide on D" + std::to_string(k) + " then\n";
    return text + "get V\n";
}

struct RunOutcome {
    bool ok = false;
    std::string log;
};

class DeepProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }

    void SetUp() override { open_new_workspace(); }
    void TearDown() override { close_workspace(); }

    // Runs the decision analysis of `text` on a thread with a stack of `stack` bytes.
    RunOutcome run(const std::string& text, std::size_t stack) {
        log.clear();
        CJovDoc& workspace = open_new_workspace();
        CEditTextDoc& p = workspace.AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = 1;
        workspace.SetMainModel(&p);
        set_collect_mode(p.run_contexts[0].distribution_collector, 0, 0, 0);

        struct Job {
            bool ok = false;
            static void* main(void* self) {
                static_cast<Job*>(self)->ok = run_decision_analysis_command(*test_workspace());
                return nullptr;
            }
        } job;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        EXPECT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
        pthread_t thread;
        EXPECT_EQ(pthread_create(&thread, &attr, &Job::main, &job), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);

        EXPECT_EQ(p.run_contexts[0].rollback_state.flags.run_in_progress, 0);
        EXPECT_EQ(bound_run_context(), nullptr);
        return {job.ok, log};
    }

    static std::string expected_value_line(double v) {
        char line[64];
        std::snprintf(line, sizeof line, "\r\nExpected value = %.1f\r\n", v);
        return line;
    }

    std::string log;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

struct ChainCase {
    const char* name;
    std::function<std::string(int)> program;
    std::function<double(int)> value;
    int modest;  // a length that runs on the small stack
    int deep;    // a length the small stack cannot follow
};

const ChainCase kChains[] = {
    {"values", value_chain, [](int n) { return static_cast<double>(n); }, 40, 20000},
    {"conditioned events", chance_chain, chance_chain_value, 12, 10000},
    {"sequence steps", step_chain, [](int n) { return static_cast<double>(n); }, 40, 20000},
    {"fault-tree gates", gate_chain, gate_chain_value, 3, 3000},
};

TEST_F(DeepProgramTest, ChainsOfModestLengthGiveTheirValues) {
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.name);
        const RunOutcome r = run(c.program(c.modest), kSmallStack);
        EXPECT_TRUE(r.ok) << r.log;
        EXPECT_NE(r.log.find(expected_value_line(c.value(c.modest))), std::string::npos) << r.log;
    }
}

TEST_F(DeepProgramTest, ChainsTooDeepForTheStackEndWithAClearError) {
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.name);
        const RunOutcome r = run(c.program(c.deep), kSmallStack);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.log.find(std::string("*** ERROR *** ") + kStackExhaustedText),
                  std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("Expected value ="), std::string::npos);
    }
}

TEST_F(DeepProgramTest, ATreeAtTheNestingLimitRollsBack) {
    const RunOutcome r = run(narrow_tree(kMaxSequenceNesting), kUsualStack);
    EXPECT_TRUE(r.ok) << r.log.substr(0, 2000);
    EXPECT_NE(r.log.find("Number of paths = 1\r\n"), std::string::npos);
    EXPECT_NE(r.log.find(expected_value_line(7)), std::string::npos);
}

TEST_F(DeepProgramTest, TheChainOfTwentyThousandDecisionsIsRefusedForItsDepth) {
    const RunOutcome r = run(decision_chain(20000), kUsualStack);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(
        r.log.find(
            "*** ERROR *** Decision tree nested too deeply (more than 2000 levels of decision and "
            "chance nodes)"),
        std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("Insufficient memory."), std::string::npos);
}

}  // namespace
}  // namespace jov
