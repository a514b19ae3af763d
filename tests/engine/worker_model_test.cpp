// Models of workers' own: each thread compiles its program and rolls its tree back in run state
// of its own, so two threads that do so at the same time get exactly what each gets alone, and
// both get what a plain computation of the same tree gives.
#include "engine/worker_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/policy_store.h"
#include "engine/worker_pool.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// A decision of three alternatives, then `levels` chance events of three states each with a
// payoff after each, and a final payoff given the decision and the first event. The numbers
// come from `seed`, so that two trees of the same shape give different values.
struct Tree {
    int levels;
    std::vector<std::array<double, 3>> probabilities, payoffs;
    std::array<double, 9> pay{};

    Tree(int levels_in, std::uint32_t seed) : levels(levels_in) {
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<int>((seed >> 8) % 2000) - 700;
        };
        for (int k = 0; k < levels; ++k) {
            const double a = 0.05 * (1 + (next() & 7)), b = 0.05 * (1 + (next() & 7));
            probabilities.push_back({a, b, 1.0 - a - b});
            payoffs.push_back({next() + 0.25, next() + 0.5, next() + 0.75});
        }
        for (double& v : pay) v = next() + 0.125;
    }

    std::string program() const {
        auto num = [](double v) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", v);
            return std::string(text);
        };
        std::string text = "decision D.{a, b, c};\n";
        std::string sequence = "sequence: decide on D";
        for (int k = 1; k <= levels; ++k) {
            const auto& p = probabilities[static_cast<std::size_t>(k - 1)];
            const auto& g = payoffs[static_cast<std::size_t>(k - 1)];
            const std::string c = "C" + std::to_string(k);
            text += "chance " + c + ".{x, y, z} = {" + num(p[0]) + ", " + num(p[1]) + "};\n";
            text += "value G" + std::to_string(k) + " given " + c + " = " + num(g[0]) + ", " +
                    num(g[1]) + ", " + num(g[2]) + ";\n";
            sequence += " then gamble on " + c + " then get G" + std::to_string(k);
        }
        text += "value Pay given D, C1 = ";
        for (std::size_t i = 0; i < pay.size(); ++i) text += (i ? ", " : "") + num(pay[i]);
        return text + ";\n" + sequence + " then get Pay\n";
    }

    // The expected value worked out directly: the payoffs add up along a path, so the best
    // alternative's value is its final payoff's expectation over C1 plus every level's mean.
    double expected_value() const {
        double means = 0.0;
        for (int k = 0; k < levels; ++k)
            for (int s = 0; s < 3; ++s)
                means += probabilities[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)] *
                         payoffs[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)];
        double best = -1e300;
        for (int d = 0; d < 3; ++d) {
            double final_pay = 0.0;
            for (int s = 0; s < 3; ++s)
                final_pay += probabilities[0][static_cast<std::size_t>(s)] *
                             pay[static_cast<std::size_t>(3 * d + s)];
            best = std::max(best, final_pay);
        }
        return best + means;
    }
};

class WorkerModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        install_collector_hooks();
        install_policy_store_hooks();
    }

    // Stands for the context a chart's model runs in: default run settings.
    struct Like {
        RunOptions options;
        RunContext context;
        Like() { context.run_options = &options; }
    };

    fixture::BatchSession batch_;
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    Like like_;
};

struct Outcome {
    double ev = 0.0, ce = 0.0;
    bool complete = false;
};

// Compiles the tree's program into a model of this thread's own and rolls it back `runs` times
// (a fresh compile for each when `recompile`), giving the last run's values.
Outcome compile_and_roll_back(const RunContext& like, const Tree& tree, AnalysisMethod method,
                              int runs, bool recompile) {
    WorkerErrors errors;
    Outcome out;
    for (int r = 0; r < runs; ++r) {
        WorkerModel worker(like, tree.program(), "tree");
        for (int again = 0; again < (recompile ? 1 : runs); ++again) {
            AnalysisRequest request;
            request.method = method;
            request.outputs.show_progress = false;
            request.quiet = true;
            const AnalysisResult result = run_analysis_request(worker.context(), request);
            out = {result.expected_value, result.certain_equivalent,
                   result.status == AnalysisStatus::kComplete};
        }
        if (!recompile) break;
    }
    return out;
}

TEST_F(WorkerModelTest, TwoThreadsCompileAndRollBackTheirOwnModelsAsEachDoesAlone) {
    struct Case {
        const char* name;
        AnalysisMethod method;
        bool recompile;  // every run compiles anew; else one compile, several runs
    };
    const Case cases[] = {
        {"full enumeration, compiled for every run", AnalysisMethod::kFullEnumeration, true},
        {"full enumeration, one compile", AnalysisMethod::kFullEnumeration, false},
        {"fast sequence, compiled for every run", AnalysisMethod::kFastSequence, true},
    };
    const std::vector<Tree> trees = {Tree(7, 11), Tree(6, 2026), Tree(7, 5), Tree(5, 99)};
    for (const Case& c : cases) {
        std::vector<Outcome> alone(trees.size());
        for (std::size_t i = 0; i < trees.size(); ++i)
            alone[i] = compile_and_roll_back(like_.context, trees[i], c.method, 3, c.recompile);
        // Each pair of trees side by side on two threads, several times over.
        std::vector<Outcome> together(trees.size() * 4);
        parallel_for(
            together.size(),
            [&](std::size_t i) {
                together[i] = compile_and_roll_back(like_.context, trees[i % trees.size()],
                                                    c.method, 3, c.recompile);
            },
            2);
        for (std::size_t i = 0; i < trees.size(); ++i) {
            ASSERT_TRUE(alone[i].complete) << c.name << " tree " << i;
            EXPECT_NEAR(alone[i].ev, trees[i].expected_value(),
                        1e-9 * std::fabs(trees[i].expected_value()))
                << c.name << " tree " << i;
        }
        for (std::size_t i = 0; i < together.size(); ++i) {
            const Outcome& a = alone[i % trees.size()];
            EXPECT_TRUE(together[i].complete) << c.name << " run " << i;
            EXPECT_EQ(together[i].ev, a.ev) << c.name << " run " << i;
            EXPECT_EQ(together[i].ce, a.ce) << c.name << " run " << i;
        }
    }
}

// A program that fails to compile fails on its own thread only: the error comes back to the
// caller, and the other thread's model rolls back as it does alone.
TEST_F(WorkerModelTest, ACompileErrorOnOneThreadLeavesTheOtherThreadsRun) {
    const Tree good(6, 7);
    const Outcome alone =
        compile_and_roll_back(like_.context, good, AnalysisMethod::kFullEnumeration, 1, true);
    ASSERT_TRUE(alone.complete);
    Outcome other;
    std::string error;
    for (int round = 0; round < 4; ++round) {
        try {
            // Iterations are handed out in order: the good one, first, always starts.
            parallel_for(
                2,
                [&](std::size_t i) {
                    if (i == 0) {
                        other = compile_and_roll_back(like_.context, good,
                                                      AnalysisMethod::kFullEnumeration, 1, true);
                        return;
                    }
                    WorkerErrors errors;
                    WorkerModel broken(
                        like_.context,
                        "decision D.{a, b};\nsequence: decide on D then get Nothing\n", "broken");
                },
                2);
            ADD_FAILURE() << "no error";
        } catch (const JovError& e) {
            error = e.text();
        }
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(other.complete) << round;
        EXPECT_EQ(other.ev, alone.ev) << round;
        other = {};
    }
    const Outcome after =
        compile_and_roll_back(like_.context, good, AnalysisMethod::kFullEnumeration, 1, true);
    EXPECT_EQ(after.ev, alone.ev);
}

}  // namespace
}  // namespace jov
