// The Monte Carlo command on a workspace program whose samples go to workers in chunks: the
// same expected value, session-log lines and filed risk profile on 1, 2 and 4 workers, an
// expected value within five standard errors of the payoff's mean (worked out here by formula)
// and of the run of all samples on the run's own thread, and every sample's endpoint counted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pump.h"
#include "engine/analysis.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "engine/sample_chunks.h"
#include "engine/user_library.h"
#include "engine/user_library_engine.h"
#include "engine/utility.h"
#include "engine/worker_pool.h"
#include "platform/paths.h"
#include "runs/prepare.h"
#include "runs/risk_profile.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/sampling_library.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

constexpr std::int32_t kSamples = 2 * kSampleChunk + 500;

// Demand normal(100, 15) times a price uniform(2, 6), less a cost exponential with mean 1/2.
constexpr char kProgram[] =
    "#options -e\n"
    "chance Demand.{1} = ;\n"
    "value Demand = MOCAR.normal(100, 15);\n"
    "chance Price.{1} = ;\n"
    "value Price = MOCAR.uniform(2, 6);\n"
    "chance Cost.{1} = ;\n"
    "value Cost = MOCAR.exponential(2);\n"
    "value Total = Demand * Price - Cost;\n"
    "sequence:\n"
    "gamble on Demand then gamble on Price then gamble on Cost then get Total\n";

// The payoff's mean and variance: E[DP] = E[D]E[P]; Var[DP] = E[D^2]E[P^2] - E[D]^2 E[P]^2.
constexpr double kDemandMean = 100.0, kDemandVariance = 225.0;
constexpr double kPriceMean = 4.0, kPriceVariance = 16.0 / 12.0;
constexpr double kCostMean = 0.5, kCostVariance = 0.25;
constexpr double kMean = kDemandMean * kPriceMean - kCostMean;
constexpr double kVariance =
    (kDemandVariance + kDemandMean * kDemandMean) * (kPriceVariance + kPriceMean * kPriceMean) -
    kDemandMean * kDemandMean * kPriceMean * kPriceMean + kCostVariance;

struct Workers {
    explicit Workers(unsigned n) { set_worker_count(n); }
    ~Workers() { set_worker_count(0); }
};

struct UserRun {
    bool ran = false;
    double ev = 0.0;
    std::string log;
    std::vector<std::uint8_t> profile;
};

class MonteCarloRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }

    void TearDown() override { close_workspace(); }

    // The program in a new workspace, its streams seeded alike for every run.
    CEditTextDoc& add_program() {
        workspace_ = &open_new_workspace();
        CEditTextDoc& p = workspace_->AddProgram("program for batch run");
        p.SetText(kProgram);
        p.run_options.policy_tree = 0;
        p.run_options.samples_initial = kSamples;
        workspace_->SetMainModel(&p);
        set_collect_mode(p.run_contexts[0].distribution_collector, 0, 0, 0);
        seed(p.run_contexts[0]);
        return p;
    }

    static void seed(RunContext& context) {
        seed_random_state(context.engine_random_state, -31);
        seed_random_state(context.library_random_state, -15);
    }

    // The Monte Carlo command as the user gives it.
    UserRun run_command() {
        log_.clear();
        CEditTextDoc& p = add_program();
        UserRun out;
        out.ran = run_analysis_command(*test_workspace(), kCommandMonteCarlo, true);
        out.ev = p.run_contexts[0].expected_value;
        out.log = log_;
        for (const DistribListEntry& e : workspace_->distribList.entries())
            if (e.model_key == p.key && e.kind == 1) out.profile = e.block;
        return out;
    }

    std::string log_;
    CJovDoc* workspace_ = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log_};
    fixture::SamplingLibraryInstalled library_{path_directory(JOV_MOCAR_PATH),
                                               "monte_carlo_run_test_no_profile.ini"};

protected:
    // Installed over the library's host: what a test sets here goes before it.
    fixture::TestHost host_;
};

// The part of the session log from the run's "Analyzing" line on, without the elapsed time.
std::string run_lines(const std::string& log) {
    std::string text = log.substr(std::min(log.find("Analyzing ... "), log.size()));
    const std::size_t elapsed = text.find("Elapsed time: ");
    if (elapsed != std::string::npos) text.erase(elapsed, text.find("\r\n", elapsed) - elapsed);
    return text;
}

TEST_F(MonteCarloRunTest, TheCommandGivesTheSameRunOnAnyWorkerCount) {
    std::vector<UserRun> runs;
    for (const unsigned w : {1u, 2u, 4u}) {
        Workers workers(w);
        runs.push_back(run_command());
    }
    char endpoints[64];
    std::snprintf(endpoints, sizeof endpoints, "End points = %d\r\n", kSamples);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("count " + std::to_string(i));
        ASSERT_TRUE(runs[i].ran) << runs[i].log;
        EXPECT_NE(runs[i].log.find("Analyzing ... Monte Carlo simulation\r\nInitial samples " +
                                   std::to_string(kSamples)),
                  std::string::npos)
            << runs[i].log;
        // The run's one count of endpoints: the chunks write none of their own.
        EXPECT_NE(runs[i].log.find(endpoints), std::string::npos) << runs[i].log;
        EXPECT_EQ(runs[i].log.find("End points = "), runs[i].log.rfind("End points = "));
        EXPECT_EQ(runs[i].ev, runs[0].ev);
        EXPECT_EQ(run_lines(runs[i].log), run_lines(runs[0].log));
        EXPECT_FALSE(runs[i].profile.empty());
        EXPECT_EQ(runs[i].profile, runs[0].profile);
    }
    const double error = std::sqrt(kVariance / kSamples);
    EXPECT_NEAR(runs[0].ev, kMean, 5 * error);

    // The same run with every sample on the run's own thread: other streams after the first
    // chunk, the same distribution.
    CEditTextDoc& p = add_program();
    Workers workers(4);
    RunContext* context =
        prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, true);
    ASSERT_NE(context, nullptr) << log_;
    seed(*context);
    context->run_options->samples_initial = kSamples;
    context->run_options->pure_monte_carlo = 1;
    context->run_options->sample_branch_randomly = 1;
    context->run_options->distributed_sampling = 0;
    AnalysisRequest request;
    request.method = AnalysisMethod::kMonteCarlo;
    request.outputs.show_progress = false;
    const AnalysisResult alone = run_analysis_request(*context, request);
    ASSERT_EQ(alone.status, AnalysisStatus::kComplete);
    EXPECT_NE(alone.expected_value, runs[0].ev);
    EXPECT_NEAR(alone.expected_value, runs[0].ev, 5 * std::sqrt(2.0) * error);
    EXPECT_EQ(context, &p.run_contexts[0]);
}

// The run status shows the endpoints of the chunks done as the calling thread finishes its own
// chunks (on one worker: every chunk), then the end of the range.
TEST_F(MonteCarloRunTest, TheRunStatusShowsTheChunksDone) {
    std::vector<double> positions;
    host_.run_status = [&positions](int command) {
        if (command == kRunStatusPositionChanged)
            positions.push_back(pump_state.theRunStatus.position);
    };
    Workers workers(1);
    const UserRun run = run_command();
    host_.run_status = nullptr;
    ASSERT_TRUE(run.ran) << run.log;
    const std::vector<double> chunks = {kSampleChunk, 2.0 * kSampleChunk, kSamples};
    ASSERT_GE(positions.size(), chunks.size());
    std::vector<double> seen;
    for (const double p : positions)
        if (p > 0 && p <= kSamples && (seen.empty() || p != seen.back())) seen.push_back(p);
    EXPECT_EQ(seen, chunks);
    EXPECT_EQ(positions.back(), pump_state.theRunStatus.range_maximum);
}

}  // namespace
}  // namespace jov
