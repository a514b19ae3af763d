// A Monte Carlo run's samples in chunks on several workers (engine/sample_chunks.h): a run of
// several chunks gives the same numbers to the bit on 1, 2 and 4 workers, agrees with the
// distribution of its payoff (mean and variance worked out here by formula) and with the run of
// all its samples on one thread within a tolerance from that variance; a run of one chunk, a run
// that cannot be split and a run whose workers fail give exactly what the run on its own
// thread gives.
#include "engine/sample_chunks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "engine/user_library_engine.h"
#include "engine/worker_pool.h"
#include "platform/paths.h"
#include "tests/support/model_fixture.h"
#include "tests/support/sampling_library.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

constexpr std::int32_t kSeed = -977;
constexpr std::int32_t kSamples = 3 * kSampleChunk + 1000;

// Two sampled values and a discrete bonus: X normal(10, 2), Y uniform(2, 5), the bonus 4 with
// probability 1/2 (its branch drawn from the engine's stream).
const char kProgram[] =
    "#options -e\n"
    "chance X.{1} = ;\n"
    "value X = MOCAR.normal(10, 2);\n"
    "chance Y.{1} = ;\n"
    "value Y = MOCAR.uniform(2, 5);\n"
    "chance D.{a, b} = {0.5};\n"
    "value Bonus given D = 4, 0;\n"
    "value Total = X + Y + Bonus;\n"
    "sequence: gamble on X then gamble on Y then gamble on D then get Total\n";

// The payoff's mean and variance: the three parts are independent.
constexpr double kMean = 10.0 + 3.5 + 4.0 * 0.5;
constexpr double kVariance = 2.0 * 2.0 + 3.0 * 3.0 / 12.0 + 16.0 * 0.5 * 0.5;

struct Workers {
    explicit Workers(unsigned n) { set_worker_count(n); }
    ~Workers() { set_worker_count(0); }
};

enum class Profile { kNone, kIntervals, kAllSamples };

// What a run gives: the expected value, the certain equivalent and the profile (every sample's
// value and weight, or every interval's low, probability and high).
struct Outcome {
    AnalysisStatus status = AnalysisStatus::kFailed;
    double ev = 0.0;
    double ce = 0.0;
    std::vector<double> profile;
    std::string error;
};

class ChunkedRun : protected fixture::ModelUnderTest {
public:
    ChunkedRun(const std::string& program, std::int32_t samples) : program_(program) {
        options.expression_optimization = 0;
        fixture::compile_program_text(model, program, "snippet", 0);
        options.samples_initial = samples;
        options.distributed_sampling = 0;
        options.pure_monte_carlo = 1;
        options.sample_branch_randomly = 1;
        set_collect_mode(context.distribution_collector, 0, 0, 0);
    }

    void seed() {
        std::memset(context.library_random_state, 0, sizeof context.library_random_state);
        context.library_random_state[0] = kSeed;
        std::memset(context.engine_random_state, 0, sizeof context.engine_random_state);
        context.engine_random_state[0] = kSeed - 1;
    }

    // A run from the streams as they stand; `worker_program` the text the workers compile
    // (empty: the run stays on its thread).
    Outcome run(Profile profile, const std::string& worker_program) {
        RunBinding binding(context);
        const std::int32_t intervals = context.distribution_intervals;
        if (profile == Profile::kAllSamples) context.distribution_intervals = 0;
        if (profile == Profile::kIntervals) context.distribution_intervals = 100;
        AnalysisRequest request;
        request.method = AnalysisMethod::kMonteCarlo;
        request.outputs.risk_profile = profile != Profile::kNone;
        request.outputs.all_samples = profile == Profile::kAllSamples;
        request.outputs.show_progress = false;
        request.worker_program = worker_program;
        request.worker_program_name = "snippet";
        const AnalysisResult r = run_analysis_request(context, request);
        context.distribution_intervals = intervals;
        Outcome out{r.status, r.expected_value, r.certain_equivalent, {}, {}};
        try {
            if (r.error) std::rethrow_exception(r.error);
        } catch (const std::exception& e) {
            out.error = e.what();
        }
        if (r.status != AnalysisStatus::kComplete || profile == Profile::kNone) return out;
        EXPECT_NE(r.profile, nullptr);
        if (!r.profile) return out;
        out.profile = fixture::first_row_numbers(*r.profile, profile == Profile::kAllSamples);
        return out;
    }

    Outcome seeded(Profile profile, bool on_workers) {
        seed();
        return run(profile, on_workers ? program_ : std::string());
    }

    bool applies() {
        AnalysisRequest request;
        request.method = AnalysisMethod::kMonteCarlo;
        request.worker_program = program_;
        context.rollback_state.flags.simulation_mode = 2;
        const bool out = sample_chunks_apply(context.rollback_state, request);
        context.rollback_state.flags.simulation_mode = 0;
        return out;
    }

    const std::string& program() const { return program_; }
    void set_restart_samples(std::int32_t samples) { options.samples_restart = samples; }

private:
    std::string program_;
};

class SampleChunksTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_collector_hooks();
        install_policy_store_hooks();
    }

    fixture::BatchSession batch_;
    fixture::SamplingLibraryInstalled library_{path_directory(JOV_MOCAR_PATH),
                                               "sample_chunks_test_no_profile.ini"};
};

// Two runs one after the other (the second going on from the streams the first left), on 1, 2
// and 4 workers, with each kind of profile: the same numbers to the bit.
TEST_F(SampleChunksTest, ChunkedRunsGiveTheSameNumbersOnAnyWorkerCount) {
    ChunkedRun run(kProgram, kSamples);
    ASSERT_TRUE(run.applies());
    for (const Profile profile : {Profile::kNone, Profile::kIntervals, Profile::kAllSamples}) {
        std::vector<Outcome> first, second;
        for (const unsigned w : {1u, 2u, 4u}) {
            Workers workers(w);
            first.push_back(run.seeded(profile, true));
            second.push_back(run.run(profile, run.program()));
        }
        for (std::size_t i = 0; i < first.size(); ++i) {
            SCOPED_TRACE("profile " + std::to_string(static_cast<int>(profile)) + ", count " +
                         std::to_string(i));
            ASSERT_EQ(first[i].status, AnalysisStatus::kComplete) << first[i].error;
            ASSERT_EQ(second[i].status, AnalysisStatus::kComplete) << second[i].error;
            EXPECT_EQ(first[i].ev, first[0].ev);
            EXPECT_EQ(first[i].ce, first[0].ce);
            EXPECT_EQ(first[i].profile, first[0].profile);
            EXPECT_EQ(second[i].ev, second[0].ev);
            EXPECT_EQ(second[i].profile, second[0].profile);
        }
        // The second run drew samples of its own.
        EXPECT_NE(second[0].ev, first[0].ev);
        EXPECT_EQ(first[0].profile.empty(), profile == Profile::kNone);
        if (profile == Profile::kAllSamples) {
            EXPECT_EQ(first[0].profile.size(), 2u * kSamples);
        }
    }
}

// The chunked run against the payoff's distribution and against the run of all samples on one
// thread: the mean within five standard errors, the difference of the two runs within five of
// its own; every sample kept with weight 1/N, the samples' variance within 5%, the chunks'
// samples drawn from streams of their own.
TEST_F(SampleChunksTest, ChunkedRunsAgreeWithTheDistribution) {
    ChunkedRun run(kProgram, kSamples);
    Workers workers(4);
    const double n = kSamples;
    const double error = std::sqrt(kVariance / n);
    const Outcome one = run.seeded(Profile::kAllSamples, false);
    const Outcome chunked = run.seeded(Profile::kAllSamples, true);
    ASSERT_EQ(one.status, AnalysisStatus::kComplete) << one.error;
    ASSERT_EQ(chunked.status, AnalysisStatus::kComplete) << chunked.error;
    EXPECT_NEAR(one.ev, kMean, 5 * error);
    EXPECT_NEAR(chunked.ev, kMean, 5 * error);
    EXPECT_NEAR(chunked.ev, one.ev, 5 * std::sqrt(2.0) * error);
    EXPECT_EQ(chunked.ce, chunked.ev);
    EXPECT_NE(chunked.ev, one.ev);

    ASSERT_EQ(chunked.profile.size(), 2u * kSamples);
    double weights = 0.0, mean = 0.0;
    for (std::size_t i = 0; i < chunked.profile.size(); i += 2) {
        EXPECT_NEAR(chunked.profile[i + 1], 1.0 / n, 1e-15);
        weights += chunked.profile[i + 1];
        mean += chunked.profile[i] * chunked.profile[i + 1];
    }
    EXPECT_NEAR(weights, 1.0, 1e-9);
    EXPECT_NEAR(mean, chunked.ev, 1e-9 * kMean);
    double variance = 0.0;
    for (std::size_t i = 0; i < chunked.profile.size(); i += 2)
        variance += (chunked.profile[i] - mean) * (chunked.profile[i] - mean) / n;
    EXPECT_NEAR(variance, kVariance, 0.05 * kVariance);
    // The first chunk is the run's streams as they stand: its samples open the one-thread run.
    const std::size_t chunk = 2u * kSampleChunk;
    EXPECT_EQ(std::vector<double>(chunked.profile.begin(), chunked.profile.begin() + 1000 * 2),
              [&] {
                  std::vector<double> v;
                  for (std::size_t i = 0; i < 1000 * 2; i += 2) {
                      v.push_back(one.profile[i]);
                      v.push_back(chunked.profile[i + 1]);
                  }
                  return v;
              }());
    // The second chunk's samples are not the first chunk's again.
    EXPECT_NE(std::vector<double>(chunked.profile.begin(), chunked.profile.begin() + 200),
              std::vector<double>(chunked.profile.begin() + chunk,
                                  chunked.profile.begin() + chunk + 200));

    // The intervals of the profile hold all the probability, around the same mean.
    const Outcome intervals = run.seeded(Profile::kIntervals, true);
    ASSERT_EQ(intervals.status, AnalysisStatus::kComplete) << intervals.error;
    double p = 0.0, m = 0.0;
    for (std::size_t i = 0; i < intervals.profile.size(); i += 3) {
        p += intervals.profile[i + 1];
        m += intervals.profile[i + 1] * (intervals.profile[i] + intervals.profile[i + 2]) / 2;
    }
    EXPECT_NEAR(p, 1.0, 1e-9);
    EXPECT_NEAR(m, intervals.ev, 0.05 * std::sqrt(kVariance));
}

// Runs that give what the run on the calling thread gives, to the bit, though the workers
// have the program: one chunk of samples or fewer; models whose samples are not independent
// of each other or whose outputs do not join; a worker program that does not compile.
TEST_F(SampleChunksTest, RunsThatStayOnTheirThreadGiveTodaysNumbers) {
    const std::string decision_first =
        "#options -e\n"
        "decision G.{go, stay};\n"
        "chance X.{1} = ;\n"
        "value X = MOCAR.normal(10, 2);\n"
        "value Pay given G = X, 9.5;\n"
        "sequence: decide on G then gamble on X then get Pay\n";
    const std::string discrete_first =
        "#options -e\n"
        "chance D.{a, b} = {0.5};\n"
        "chance X.{1} = ;\n"
        "value X = MOCAR.normal(10, 2);\n"
        "value Pay given D = X, X + 1;\n"
        "sequence: gamble on D then gamble on X then get Pay\n";
    const std::string decision_below =
        "#options -e\n"
        "chance X.{1} = ;\n"
        "value X = MOCAR.normal(10, 2);\n"
        "decision G.{go, stay};\n"
        "value Pay given G = X, 9.5;\n"
        "sequence: gamble on X then decide on G then get Pay\n";
    const std::string tolerance =
        "#options -e\n"
        "chance X.{1} = ;\n"
        "value X = MOCAR.normal(10, 2);\n"
        "sequence: use tolerance 40 then gamble on X then get X\n";
    struct Case {
        const char* name;
        std::string program;
        std::int32_t samples;
        std::string worker_program;  // empty: the program itself
        bool applies;
        std::int32_t restart = 0;
    };
    const Case cases[] = {
        {"one chunk", kProgram, kSampleChunk, "", false},
        {"fewer than a chunk", kProgram, 1000, "", false},
        {"a decision first", decision_first, kSamples, "", false},
        {"a discrete event first", discrete_first, kSamples, "", false},
        {"restart samples under a decision", decision_below, kSamples, "", false, 100},
        {"a utility", tolerance, kSamples, "", false},
        {"a worker program that does not compile", kProgram, kSamples, "value = ;\n", true},
    };
    Workers workers(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkedRun run(c.program, c.samples);
        run.set_restart_samples(c.restart);
        EXPECT_EQ(run.applies(), c.applies);
        const std::string worker_program = c.worker_program.empty() ? c.program : c.worker_program;
        for (const Profile profile : {Profile::kNone, Profile::kAllSamples}) {
            run.seed();
            const Outcome alone = run.run(profile, "");
            run.seed();
            const Outcome offered = run.run(profile, worker_program);
            ASSERT_EQ(alone.status, AnalysisStatus::kComplete) << alone.error;
            ASSERT_EQ(offered.status, AnalysisStatus::kComplete) << offered.error;
            EXPECT_EQ(offered.ev, alone.ev);
            EXPECT_EQ(offered.profile, alone.profile);
        }
    }
}

// A decision below the samples is made for each sample, in every chunk: without restart
// samples the run goes to the workers, gives the same numbers on 1 and 4 workers and the mean
// of max(X, 9.5) for X normal(10, 2), worked out from the normal's density and distribution.
TEST_F(SampleChunksTest, ADecisionBelowTheSamplesIsMadeForEachSample) {
    ChunkedRun run(
        "#options -e\n"
        "chance X.{1} = ;\n"
        "value X = MOCAR.normal(10, 2);\n"
        "decision G.{go, stay};\n"
        "value Pay given G = X, 9.5;\n"
        "sequence: gamble on X then decide on G then get Pay\n",
        kSamples);
    run.set_restart_samples(0);
    ASSERT_TRUE(run.applies());
    std::vector<Outcome> outcomes;
    for (const unsigned w : {1u, 4u}) {
        Workers workers(w);
        outcomes.push_back(run.seeded(Profile::kNone, true));
        ASSERT_EQ(outcomes.back().status, AnalysisStatus::kComplete) << outcomes.back().error;
    }
    EXPECT_EQ(outcomes[1].ev, outcomes[0].ev);
    const double mu = 10.0, sigma = 2.0, c = 9.5, d = (mu - c) / sigma;
    const double phi = std::exp(-d * d / 2) / std::sqrt(2 * M_PI);
    const double cdf = 0.5 * std::erfc(-d / std::sqrt(2.0));
    const double mean = mu * cdf + sigma * phi + c * (1 - cdf);
    const double square =
        mu * mu * cdf + 2 * mu * sigma * phi + sigma * sigma * (cdf - d * phi) + c * c * (1 - cdf);
    const double error = std::sqrt((square - mean * mean) / kSamples);
    EXPECT_NEAR(outcomes[0].ev, mean, 5 * error);
}

// A draw that fails on a worker leaves the run to the calling thread, which fails as a run
// on one thread does, with the same error.
TEST_F(SampleChunksTest, AFailingDrawFailsAsOnOneThread) {
    const std::string program =
        "#options -e\n"
        "chance X.{1} = ;\n"
        "value X = MOCAR.lognormal(708, 1);\n"
        "sequence: gamble on X then get X\n";
    ChunkedRun run(program, kSamples);
    Workers workers(4);
    ASSERT_TRUE(run.applies());
    const Outcome alone = run.seeded(Profile::kNone, false);
    const Outcome offered = run.seeded(Profile::kNone, true);
    EXPECT_EQ(alone.status, AnalysisStatus::kFailed);
    EXPECT_EQ(offered.status, AnalysisStatus::kFailed);
    EXPECT_FALSE(alone.error.empty());
    EXPECT_EQ(offered.error, alone.error);
}

TEST(SampleChunkSeedTest, ChunksAndStreamsGetSeedsOfTheirOwn) {
    std::int32_t library[kRandomStateWords] = {kSeed};
    std::int32_t engine[kRandomStateWords] = {kSeed - 1};
    std::set<std::uint64_t> seeds;
    for (std::uint64_t k = 1; k <= 64; ++k) {
        seeds.insert(sample_chunk_seed(library, engine, k, false));
        seeds.insert(sample_chunk_seed(library, engine, k, true));
    }
    EXPECT_EQ(seeds.size(), 128u);
    const std::uint64_t before = sample_chunk_seed(library, engine, 1, false);
    engine[34] ^= 1;  // any word of either stream changes every seed
    EXPECT_NE(sample_chunk_seed(library, engine, 1, false), before);
}

}  // namespace
}  // namespace jov
