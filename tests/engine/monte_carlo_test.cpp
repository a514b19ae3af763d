// Monte Carlo runs with the sampling library: each sample draws the values bound to the sampled
// events afresh, also where the payoff reads them through other values, and values that nothing
// reads change nothing. Every expected value is compared with a loop written here that calls
// the library's entries directly, fed by the same uniform generator from the same state, and
// sums the payoffs in the same order: the two agree to the bit.
//
// A value whose distribution has constant parameters is drawn in blocks (engine/sample_blocks.h):
// the loop draws such a value's next kSampleBlock samples, one entry call each, when the sample
// that needs them enters the value's event (in the order of the events in the sequence), and
// the values with changing parameters one at a time as the payoff reads them.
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
#include "engine/sample_blocks.h"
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

    void set_samples(int samples) { options.samples_initial = samples; }

    // Whether a run completes, without expecting either.
    bool completes() {
        current_run_context = &context;
        std::memset(context.library_random_state, 0, sizeof context.library_random_state);
        context.library_random_state[0] = kSeed;
        AnalysisRequest request;
        request.method = AnalysisMethod::kMonteCarlo;
        request.outputs.show_progress = false;
        return run_analysis_request(context, request).status == AnalysisStatus::kComplete;
    }

    // The text of the error that ends a run which must fail.
    std::string failure() {
        current_run_context = &context;
        std::memset(context.library_random_state, 0, sizeof context.library_random_state);
        context.library_random_state[0] = kSeed;
        AnalysisRequest request;
        request.method = AnalysisMethod::kMonteCarlo;
        request.outputs.show_progress = false;
        const AnalysisResult r = run_analysis_request(context, request);
        EXPECT_EQ(r.status, AnalysisStatus::kFailed);
        std::string text = "(no error)";
        try {
            if (r.error) std::rethrow_exception(r.error);
        } catch (const std::exception& e) {
            text = e.what();
        }
        return text;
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

    using Draw = std::function<double(const char*, std::vector<double>)>;
    // The next sample of the value drawn in blocks whose position among them is the first
    // argument; the entry and parameters follow.
    using BlockDraw = std::function<double(int, const char*, std::vector<double>)>;

    // The same draws by hand: `sample` computes one payoff from a function that draws from a
    // library entry and one that takes the next sample of a value drawn in blocks; the payoffs
    // are weighted by 1/n and summed in sample order.
    double by_hand(const std::function<double(const Draw&, const BlockDraw&)>& sample) {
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
        std::vector<std::vector<double>> blocks;
        std::vector<std::size_t> used;
        auto blocked = [&](int k, const char* entry, std::vector<double> parameters) {
            if (blocks.size() <= static_cast<std::size_t>(k)) {
                blocks.resize(k + 1);
                used.resize(k + 1, 0);
            }
            if (used[k] == blocks[k].size()) {
                blocks[k].clear();
                for (int i = 0; i < kSampleBlock; ++i) blocks[k].push_back(draw(entry, parameters));
                used[k] = 0;
            }
            return blocks[k][used[k]++];
        };
        const double q = 1.0 / kSamples;
        double ev = 0.0;
        for (int s = 0; s < kSamples; ++s) ev += sample(draw, blocked) * q;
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
    const double hand = plain.by_hand([](const auto&, const auto& blocked) {
        const double demand = blocked(0, "NORMAL", {100, 15});
        return demand * blocked(1, "TRIANGULAR", {2, 9, 4});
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
    const double hand = chained.by_hand([](const auto& draw, const auto& blocked) {
        const double x = blocked(0, "NORMAL", {10, 2});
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
    const double hand = sampled_only.by_hand([](const auto& draw, const auto& blocked) {
        // Delay's event comes before the payoff reads Cost.
        const double demand = blocked(0, "NORMAL", {100, 15});
        const double delay = blocked(1, "EXPONENTIAL", {3});
        const double cost = draw("TRIANGULAR", {2, 9, demand / 20});
        return demand * 4 - cost * delay;
    });
    EXPECT_EQ(fast_ev, hand);
}


// Flips the block draws for a scope.
struct SampleBlocksOff {
    SampleBlocksOff() { rollback_globals.sample_blocks_allowed = false; }
    ~SampleBlocksOff() { rollback_globals.sample_blocks_allowed = true; }
};

// A model of one sampled value per case: drawn in blocks, the value takes the numbers it took
// one sample at a time, so the run's expected value is the one the sampler gave before values
// were drawn in blocks (written here as it was then computed, 2,000 samples from state -4242),
// the hand loop's, and the run's without blocks. The discrete families walk up from their
// first value over a table; the wide geometric walks on past the table's end; Poisson(1000)
// and the wide binomial have a first probability lost to underflow and are drawn one sample at
// a time as before.
TEST_F(MonteCarloTest, OneValueDrawsInBlocksTheNumbersItDrewOneSampleAtATime) {
    struct Case {
        const char* entry;
        std::vector<double> parameters;
        double expected;
    };
    const Case cases[] = {
        {"NORMAL", {10, 2}, 0x1.40acdbe6a9583p+3},
        {"LOGNORMAL", {0, 0.5}, 0x1.23dd41284ee14p+0},
        {"UNIFORM", {2, 5}, 0x1.be4ac23b67a35p+1},
        {"EXPONENTIAL", {2}, 0x1.f688d7573acc8p-2},
        {"TRIANGULAR", {0, 10, 3}, 0x1.136c2664121a8p+2},
        {"WEIBULL", {2, 3}, 0x1.5187b6a722b9cp+1},
        {"POISSON", {3}, 0x1.7d0e5604188c9p+1},
        {"BINOMIAL", {20, 0.3}, 0x1.7e0c49ba5e337p+2},
        {"GEOMETRIC", {0.3}, 0x1.a4083126e9744p+1},
        {"XPASCAL", {3, 0.4}, 0x1.dc395810624a1p+2},
        {"NEGATIVEBINOMIAL", {3, 0.4}, 0x1.1c395810624b9p+2},
        {"GEOMETRIC", {0.001}, 0x1.eac2f1a9fbe6fp+9},
        {"POISSON", {1000}, 0x1.f3cee978d4fe2p+9},
        {"BINOMIAL", {100000, 0.5}, 0x1.869c28f5c28fp+15},
    };
    for (const Case& c : cases) {
        std::string arguments;
        for (const double p : c.parameters) {
            char number[32];
            std::snprintf(number, sizeof number, "%s%g", arguments.empty() ? "" : ", ", p);
            arguments += number;
        }
        SCOPED_TRACE(std::string(c.entry) + "(" + arguments + ")");
        MonteCarloRun run("#options -e\n"
                          "chance X.{1} = ;\n"
                          "value X = MOCAR." +
                          std::string(c.entry) + "(" + arguments +
                          ");\n"
                          "sequence: gamble on X then get X\n");
        const double blocks = run.run();
        EXPECT_EQ(blocks, c.expected);
        const double hand =
            run.by_hand([&](const auto& draw, const auto&) { return draw(c.entry, c.parameters); });
        EXPECT_EQ(blocks, hand);
        SampleBlocksOff off;
        EXPECT_EQ(run.run(), blocks);
    }
}

// Ten values with constant parameters, as the Monte Carlo bench has them: each value takes a
// block of the stream in turn, in the order of their events, when its buffer runs out (2,000
// samples: four blocks each). Without blocks the same run takes the numbers one at a time in the
// order the payoff reads them, as before.
TEST_F(MonteCarloTest, TenValuesTakeTheStreamBlockByBlock) {
    struct Value {
        const char* entry;
        std::vector<double> parameters;
    };
    const std::vector<Value> values = {
        {"NORMAL", {10, 2}},     {"LOGNORMAL", {0, 0.5}},    {"UNIFORM", {2, 5}},
        {"EXPONENTIAL", {2}},    {"TRIANGULAR", {0, 10, 3}}, {"WEIBULL", {2, 3}},
        {"POISSON", {3}},        {"BINOMIAL", {20, 0.3}},    {"GEOMETRIC", {0.3}},
        {"XPASCAL", {3, 0.4}},
    };
    std::string text = "#options -e\n";
    std::string sum, sequence = "sequence: ";
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::string name = "X" + std::to_string(k + 1);
        text += "chance " + name + ".{1} = ;\nvalue " + name + " = MOCAR." + values[k].entry + "(";
        for (std::size_t i = 0; i < values[k].parameters.size(); ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "%s%g", i ? ", " : "", values[k].parameters[i]);
            text += number;
        }
        text += ");\n";
        sum += (k ? " + " : "") + name;
        sequence += (k ? " then gamble on " : "gamble on ") + name;
    }
    MonteCarloRun run(text + "value Total = " + sum + ";\n" + sequence + " then get Total\n");
    const double blocks = run.run();
    const double block_order = run.by_hand([&](const auto&, const auto& blocked) {
        double total = 0.0;
        for (std::size_t k = 0; k < values.size(); ++k) {
            const double x = blocked(static_cast<int>(k), values[k].entry, values[k].parameters);
            total = k ? total + x : x;
        }
        return total;
    });
    EXPECT_EQ(blocks, block_order);
    // The sum of the ten means, within five standard errors (the sum's deviation is 6.2).
    EXPECT_NEAR(blocks, 41.958, 0.7);

    SampleBlocksOff off;
    const double one_at_a_time = run.run();
    const double read_order = run.by_hand([&](const auto& draw, const auto&) {
        double total = 0.0;
        for (std::size_t k = 0; k < values.size(); ++k) {
            const double x = draw(values[k].entry, values[k].parameters);
            total = k ? total + x : x;
        }
        return total;
    });
    EXPECT_EQ(one_at_a_time, read_order);
    EXPECT_NE(one_at_a_time, blocks);
    EXPECT_NEAR(one_at_a_time, 41.958, 0.7);
}

// A sample whose draw overflows ends the run with the error a draw through the interpreter
// gives, at that sample: exp(x) of lognormal(708, 1) overflows for a sample above 709.78, in
// about one sample of 27; a run that ends before that sample completes, though its block holds
// it. Parameters out of the family's domain end it with the library's text, as before.
TEST_F(MonteCarloTest, AFailingDrawInABlockEndsTheRunAsADrawOfItsOwn) {
    for (const char* value : {"MOCAR.lognormal(708, 1)", "MOCAR.normal(10, -2)"}) {
        SCOPED_TRACE(value);
        MonteCarloRun run(std::string("#options -e\n"
                                      "chance X.{1} = ;\n"
                                      "value X = ") +
                          value +
                          ";\n"
                          "sequence: gamble on X then get X\n");
        const std::string in_blocks = run.failure();
        SampleBlocksOff off;
        const std::string one_at_a_time = run.failure();
        EXPECT_EQ(in_blocks, one_at_a_time);
        EXPECT_TRUE(in_blocks == "Floating point math: overflow" ||
                    in_blocks == "Argument domain error -- normal distribution")
            << in_blocks;
    }

    MonteCarloRun run("#options -e\n"
                      "chance X.{1} = ;\n"
                      "value X = MOCAR.lognormal(708, 1);\n"
                      "sequence: gamble on X then get X\n");
    int first_failing = 0;  // the samples of the shortest run that fails, one draw at a time
    {
        SampleBlocksOff off;
        for (int n = 1; n <= kSamples && !first_failing; ++n) {
            run.set_samples(n);
            if (!run.completes()) first_failing = n;
        }
    }
    ASSERT_GT(first_failing, 1);
    ASSERT_LT(first_failing, kSampleBlock);
    run.set_samples(first_failing - 1);
    EXPECT_TRUE(run.completes());
    run.set_samples(first_failing);
    EXPECT_FALSE(run.completes());
}

}  // namespace
}  // namespace jov
