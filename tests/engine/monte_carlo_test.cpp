// Monte Carlo runs with the sampling library: each sample draws the values bound to the sampled
// events afresh, also where the payoff reads them through other values, and values that nothing
// reads change nothing. Every expected value is compared with a loop written here that calls
// the library's entries directly, fed by the same uniform generator from the same state, and
// sums the payoffs in the same order: the two agree to the bit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "distlib/mocar/mocar.h"
#include "engine/analysis.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "engine/user_library_engine.h"
#include "platform/paths.h"
#include "tests/support/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

constexpr int kSamples = 2000;
constexpr std::int32_t kSeed = -4242;

// One compiled program run as the run driver runs a Monte Carlo simulation, with the sampling
// library found in the program's library folder.
class MonteCarloRun : protected fixture::ModelUnderTest {
public:
    explicit MonteCarloRun(const std::string& program) {
        // Compile-time optimisation of expressions does not go with Monte Carlo values.
        options.expression_optimization = 0;
        fixture::compile_program_text(model, program, "snippet", 0);
        options.samples_initial = kSamples;
        options.distributed_sampling = 0;
        options.pure_monte_carlo = 1;
        options.sample_branch_randomly = 1;
        set_collect_mode(context.distribution_collector, 0, 0, 0);
    }

    // The expected value of a run whose library draws start from kSeed.
    double run() {
        current_run_context = &context;
        std::memset(context.library_random_state, 0, sizeof context.library_random_state);
        context.library_random_state[0] = kSeed;
        AnalysisRequest request;
        request.method = AnalysisMethod::kMonteCarlo;
        request.outputs.show_progress = false;
        const AnalysisResult r = run_analysis_request(context, request);
        EXPECT_EQ(r.status, AnalysisStatus::kComplete);
        return r.expected_value;
    }

    // A run with the risk profile: the expected value, the certain equivalent and the profile,
    // either every sample's value and weight in sample order (`all_samples`) or the collected
    // intervals' low, probability and high in ascending order.
    struct Profiled {
        double ev = 0.0;
        double ce = 0.0;
        std::vector<double> profile;
    };
    Profiled run_with_profile(bool all_samples) {
        current_run_context = &context;
        std::memset(context.library_random_state, 0, sizeof context.library_random_state);
        context.library_random_state[0] = kSeed;
        // The discrete events' branches are drawn from the engine's own generator.
        std::memset(context.engine_random_state, 0, sizeof context.engine_random_state);
        context.engine_random_state[0] = kSeed - 1;
        const std::int32_t intervals = context.distribution_intervals;
        if (all_samples) context.distribution_intervals = 0;
        AnalysisRequest request;
        request.method = AnalysisMethod::kMonteCarlo;
        request.outputs.risk_profile = true;
        request.outputs.all_samples = all_samples;
        request.outputs.show_progress = false;
        const AnalysisResult r = run_analysis_request(context, request);
        context.distribution_intervals = intervals;
        EXPECT_EQ(r.status, AnalysisStatus::kComplete);
        Profiled out{r.expected_value, r.certain_equivalent, {}};
        EXPECT_NE(r.profile, nullptr);
        if (!r.profile) return out;
        if (all_samples) {
            const std::uint32_t n = collector_sample_count();
            const double* values = collector_sample_values(*r.profile, 0);
            const double* weights = collector_sample_probabilities(*r.profile, 0);
            for (std::uint32_t i = 0; values && weights && i < n; ++i) {
                out.profile.push_back(values[i]);
                out.profile.push_back(weights[i]);
            }
        } else {
            const DistributionRecord& row = *collector_row(*r.profile, r.profile->base_record, 0);
            for (std::uint32_t k = 0; k < record_interval_count(row); ++k) {
                const CollectorInterval i = record_interval(row, k);
                out.profile.insert(out.profile.end(), {i.low, i.probability, i.high});
            }
        }
        return out;
    }

    // The same draws by hand: `sample` computes one payoff from a function that draws from a
    // library entry; the payoffs are weighted by 1/n and summed in sample order.
    double by_hand(const std::function<double(const std::function<double(const char*,
                                                                         std::vector<double>)>&)>&
                       sample) {
        current_run_context = &context;
        std::memset(context.library_random_state, 0, sizeof context.library_random_state);
        context.library_random_state[0] = kSeed;
        void* library = dlopen(JOV_MOCAR_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(library, nullptr);
        if (!library) return 0.0;
        auto draw = [library](const char* entry, std::vector<double> parameters) {
            auto f = reinterpret_cast<mocar_entry_fn>(dlsym(library, entry));
            parameters.push_back(0.0);  // the mean slot: draw a sample
            return f(2, parameters.data(), static_cast<int>(parameters.size()));
        };
        const double q = 1.0 / kSamples;
        double ev = 0.0;
        for (int s = 0; s < kSamples; ++s) ev += sample(draw) * q;
        dlclose(library);
        return ev;
    }
};

class MonteCarloTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_collector_hooks();
        install_policy_store_hooks();
        setenv("JOV_PROFILE", (testing::TempDir() + "monte_carlo_test_no_profile.ini").c_str(), 1);
        host_.library_folder = [] { return std::string(path_directory(JOV_MOCAR_PATH)); };
        saved_user_libraries_ = engine_for_compiler().parts.user_libraries;
        saved_reset_libraries_ = run_context_reset_hooks().reset_libraries;
        saved_library_reset_ = set_error_hook(ErrorHook::ResetLibraries, nullptr);
        saved_call_ = evaluator_services.call_user_function;
        install_user_library_engine();
    }
    void TearDown() override {
        unload_user_function_libraries();
        engine_for_compiler().parts.user_libraries = saved_user_libraries_;
        run_context_reset_hooks().reset_libraries = saved_reset_libraries_;
        set_error_hook(ErrorHook::ResetLibraries, saved_library_reset_);
        user_library_engine_services = {};
        evaluator_services.call_user_function = saved_call_;
        current_run_context = nullptr;
        unsetenv("JOV_PROFILE");
    }

    fixture::TestHost host_;
    fixture::BatchSession batch_;
    bool saved_user_libraries_ = false;
    decltype(run_context_reset_hooks().reset_libraries) saved_reset_libraries_ = nullptr;
    ErrorHookCallback saved_library_reset_;
    decltype(evaluator_services.call_user_function) saved_call_ = nullptr;
};

// Two sampled events and a discrete one: the payoff adds the two values and a value given the
// discrete event. 5,000 values that nothing reads, declared among them, change no bit.
TEST_F(MonteCarloTest, UnusedValuesChangeNothing) {
    auto program = [](int unused) {
        std::string text =
            "#options -e\n"
            "chance Demand.{1} = ;\n"
            "value Demand = MOCAR.normal(100, 15);\n";
        for (int u = 1; u <= unused; ++u)
            text += "value Spare" + std::to_string(u) + " = " + std::to_string(u) + " * 2;\n";
        text +=
            "chance Price.{1} = ;\n"
            "value Price = MOCAR.triangular(2, 9, 4);\n"
            "value Total = Demand * Price;\n"
            "sequence: gamble on Demand then gamble on Price then get Total\n";
        return text;
    };
    MonteCarloRun plain(program(0));
    const double ev = plain.run();
    const double hand = plain.by_hand([](const auto& draw) {
        const double demand = draw("NORMAL", {100, 15});
        return demand * draw("TRIANGULAR", {2, 9, 4});
    });
    EXPECT_EQ(ev, hand);
    MonteCarloRun padded(program(5000));
    EXPECT_EQ(padded.run(), ev);
    // The same run again gives the same draws.
    EXPECT_EQ(plain.run(), ev);
}

// The payoff reads the sampled value only through other values (Z through Y through X), and a
// second sampled value takes the first as a parameter: each sample draws both afresh and
// everything computed from them is computed again.
TEST_F(MonteCarloTest, ValuesReadThroughOtherValuesAreDrawnAgain) {
    MonteCarloRun chained(
        "#options -e\n"
        "chance X.{1} = ;\n"
        "value X = MOCAR.normal(10, 2);\n"
        "value Y = X * X;\n"
        "value Z = Y + 1;\n"
        "chance W.{1} = ;\n"
        "value W = MOCAR.uniform(X, 20);\n"
        "value Pay = Z - W;\n"
        "sequence: gamble on X then gamble on W then get Pay\n");
    const double ev = chained.run();
    const double hand = chained.by_hand([](const auto& draw) {
        const double x = draw("NORMAL", {10, 2});
        const double z = x * x + 1;
        return z - draw("UNIFORM", {x, 20});
    });
    EXPECT_EQ(ev, hand);
    // The mean of x^2 + 1 - (x + 20) / 2 is 105 - 15 = 90 (x^2 has mean 100 + 4), where one
    // draw standing for all would give a single sample's value.
    EXPECT_NEAR(ev, 90.0, 1.5);
}

// A sampled chance node that carries one sample takes a short visit of its own; turned off, every
// node takes the general visit. Decisions, a discrete event and a utility between the sampled
// events: the two give the same expected value, certain equivalent and samples to the bit, and
// the expected value is the hand loop's.
TEST_F(MonteCarloTest, SingleSampleVisitMatchesTheGeneralVisit) {
    MonteCarloRun mixed(
        "#options -e\n"
        "decision Plan.{small, large};\n"
        "value Scale given Plan = 1, 2.5;\n"
        "chance Demand.{1} = ;\n"
        "value Demand = MOCAR.normal(100, 15);\n"
        "chance Weather.{dry, wet} = {0.3};\n"
        "value Price given Weather = 4, 7;\n"
        "chance Cost.{1} = ;\n"
        "value Cost = MOCAR.triangular(2, 9, Demand / 20);\n"
        "chance Delay.{1} = ;\n"
        "value Delay = MOCAR.exponential(3);\n"
        "value Total = Demand * Price * Scale - Cost * Delay;\n"
        "sequence: use tolerance 400 then decide on Plan then gamble on Demand then gamble on "
        "Weather then gamble on Cost then gamble on Delay then get Total\n");
    struct Reset {
        ~Reset() { rollback_globals.single_sample_allowed = true; }
    } reset;
    for (const bool all_samples : {true, false}) {
        SCOPED_TRACE(all_samples ? "every sample kept" : "intervals collected");
        rollback_globals.single_sample_allowed = false;
        const auto general = mixed.run_with_profile(all_samples);
        rollback_globals.single_sample_allowed = true;
        const auto fast = mixed.run_with_profile(all_samples);
        EXPECT_EQ(fast.ev, general.ev);
        EXPECT_EQ(fast.ce, general.ce);
        EXPECT_NE(fast.ce, fast.ev);  // the utility is in force
        if (all_samples) EXPECT_EQ(fast.profile.size(), 2u * kSamples);
        else EXPECT_GT(fast.profile.size(), 3u * 10);
        EXPECT_EQ(fast.profile, general.profile);
    }

    MonteCarloRun sampled_only(
        "#options -e\n"
        "chance Demand.{1} = ;\n"
        "value Demand = MOCAR.normal(100, 15);\n"
        "chance Cost.{1} = ;\n"
        "value Cost = MOCAR.triangular(2, 9, Demand / 20);\n"
        "chance Delay.{1} = ;\n"
        "value Delay = MOCAR.exponential(3);\n"
        "value Total = Demand * 4 - Cost * Delay;\n"
        "sequence: gamble on Demand then gamble on Cost then gamble on Delay then get Total\n");
    rollback_globals.single_sample_allowed = false;
    const double general_ev = sampled_only.run();
    rollback_globals.single_sample_allowed = true;
    const double fast_ev = sampled_only.run();
    EXPECT_EQ(fast_ev, general_ev);
    const double hand = sampled_only.by_hand([](const auto& draw) {
        const double demand = draw("NORMAL", {100, 15});
        const double cost = draw("TRIANGULAR", {2, 9, demand / 20});
        return demand * 4 - cost * draw("EXPONENTIAL", {3});
    });
    EXPECT_EQ(fast_ev, hand);
}

}  // namespace
}  // namespace jov
