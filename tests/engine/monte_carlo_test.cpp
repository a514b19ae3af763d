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

}  // namespace
}  // namespace jov
