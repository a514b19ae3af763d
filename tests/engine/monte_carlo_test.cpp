// Monte Carlo runs with the sampling library: each sample draws the values bound to the sampled
// events afresh, also where the payoff reads them through other values, and values that nothing
// reads change nothing. Every expected value is compared with a loop written here that calls
// the library's entries directly, fed by the same uniform generator from the same state, and
// sums the payoffs in the same order: the two agree to the bit.
//
// A value whose distribution has constant parameters is drawn in blocks (engine/sample_blocks.h):
// the loop draws such a value's next kSampleBlock samples, one entry call each, from a stream of
// the block's own when the sample that needs them enters the value's event, and the values with
// changing parameters one at a time, as the payoff reads them, from the run's stream after the
// two numbers the run takes for its key. The streams' seeds are derived here from the run's
// seed as the engine is meant to derive them, with the generator written out here.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "distlib/mocar/mocar.h"
#include "engine/analysis.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/fast_paths.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/sample_blocks.h"
#include "engine/user_library.h"
#include "engine/user_library_engine.h"
#include "engine/utility.h"
#include "engine/worker_pool.h"
#include "platform/paths.h"
#include "tests/support/model_fixture.h"
#include "tests/support/sampling_library.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

constexpr int kSamples = 2000;
constexpr std::int32_t kSeed = -4242;

// The uniform generator written out (two multiplicative congruential generators combined through
// a shuffle table of 32, in 64-bit arithmetic), in the engine's 35-word layout: the two states,
// the last output, the table.
struct PlainStream {
    static constexpr std::int64_t kM1 = 2147483563, kA1 = 40014, kM2 = 2147483399, kA2 = 40692;
    std::int32_t words[kRandomStateWords] = {};

    // Both generators from `first` (the table from the first after eight warm-up steps), then
    // the second set to `second`.
    PlainStream(std::int64_t first, std::int64_t second) {
        std::int64_t s = first;
        for (int j = 39; j >= 0; --j) {
            s = kA1 * s % kM1;
            if (j < 32) words[3 + j] = static_cast<std::int32_t>(s);
        }
        words[0] = static_cast<std::int32_t>(s);
        words[1] = static_cast<std::int32_t>(second);
        words[2] = words[3];
    }
    // A block's stream: its 64-bit seed split into the two generators' seeds.
    explicit PlainStream(std::uint64_t seed)
        : PlainStream(1 + static_cast<std::int64_t>((seed & 0xFFFFFFFFu) % (kM1 - 1)),
                      1 + static_cast<std::int64_t>((seed >> 32) % (kM2 - 1))) {}
    // The next raw output, 1 .. kM1 - 1.
    std::int32_t step() {
        words[0] = static_cast<std::int32_t>(kA1 * words[0] % kM1);
        words[1] = static_cast<std::int32_t>(kA2 * words[1] % kM2);
        const int j = words[2] / static_cast<std::int32_t>(1 + (kM1 - 1) / 32);
        std::int64_t y = static_cast<std::int64_t>(words[3 + j]) - words[1];
        words[3 + j] = words[0];
        if (y < 1) y += kM1 - 1;
        words[2] = static_cast<std::int32_t>(y);
        return words[2];
    }
};

// The generator's uniform number: the raw output over kM1 as a float, at most kMaxUniform.
float plain_uniform(PlainStream& stream) {
    return std::min(static_cast<float>(stream.step() * (1.0 / PlainStream::kM1)), kMaxUniform);
}

std::uint64_t splitmix_finish(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The seed of block `block` of the value `name` (the first of its name) in a run whose library
// stream starts from kSeed: the run's key is the stream's first two raw outputs; the value's key
// mixes the key with the name's 64-bit FNV-1a hash.
std::uint64_t block_seed(const std::string& name, std::uint64_t block) {
    PlainStream run(-kSeed, -kSeed);
    const std::uint64_t high = static_cast<std::uint32_t>(run.step());
    const std::uint64_t run_key = high << 31 | static_cast<std::uint32_t>(run.step());
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    const std::uint64_t value_key = splitmix_finish(run_key ^ splitmix_finish(h));
    return splitmix_finish(value_key + (block + 1) * 0x9E3779B97F4A7C15ull);
}

// Sets the worker count for a scope; the machine's count comes back after.
struct Workers {
    explicit Workers(unsigned n) { set_worker_count(n); }
    ~Workers() { set_worker_count(0); }
};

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
        RunBinding binding(context);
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

    // The expected value of a run that goes on from the library stream where the last run left it.
    double run_on() {
        RunBinding binding(context);
        AnalysisRequest request;
        request.method = AnalysisMethod::kMonteCarlo;
        request.outputs.show_progress = false;
        const AnalysisResult r = run_analysis_request(context, request);
        EXPECT_EQ(r.status, AnalysisStatus::kComplete);
        return r.expected_value;
    }

    // Whether a run completes, without expecting either.
    bool completes() {
        RunBinding binding(context);
        std::memset(context.library_random_state, 0, sizeof context.library_random_state);
        context.library_random_state[0] = kSeed;
        AnalysisRequest request;
        request.method = AnalysisMethod::kMonteCarlo;
        request.outputs.show_progress = false;
        return run_analysis_request(context, request).status == AnalysisStatus::kComplete;
    }

    static std::string error_text(const AnalysisResult& r) {
        try {
            if (r.error) std::rethrow_exception(r.error);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    // The text of the error that ends a run which must fail.
    std::string failure() {
        RunBinding binding(context);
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
        RunBinding binding(context);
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
        EXPECT_EQ(r.status, AnalysisStatus::kComplete) << error_text(r);
        Profiled out{r.expected_value, r.certain_equivalent, {}};
        EXPECT_NE(r.profile, nullptr);
        if (!r.profile) return out;
        out.profile = fixture::first_row_numbers(*r.profile, all_samples);
        return out;
    }

    using Draw = std::function<double(const char*, std::vector<double>)>;
    // The next sample of the value drawn in blocks named by the first argument; the entry and
    // parameters follow.
    using BlockDraw = std::function<double(const std::string&, const char*, std::vector<double>)>;

    // The same draws by hand: `sample` computes one payoff from a function that draws from a
    // library entry and one that takes the next sample of a value drawn in blocks; the payoffs
    // are weighted by 1/n and summed in sample order. `blocks`: the model has a value drawn in
    // blocks, so the run takes its key from the stream first.
    double by_hand(const std::function<double(const Draw&, const BlockDraw&)>& sample,
                   bool blocks_drawn = true) {
        RunBinding binding(context);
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
        if (blocks_drawn) {
            // The run's key: two numbers of the run's stream.
            PlainStream run(-kSeed, -kSeed);
            run.step();
            run.step();
            std::memcpy(context.library_random_state, run.words, sizeof run.words);
        }
        struct Buffer {
            std::vector<double> samples;
            std::size_t used = 0;
            std::uint64_t blocks = 0;
        };
        std::map<std::string, Buffer> buffers;
        auto blocked = [&](const std::string& name, const char* entry, std::vector<double> parameters) {
            Buffer& b = buffers[name];
            if (b.used == b.samples.size()) {
                // The block's own stream drives the library's uniform numbers for its samples.
                std::int32_t run_stream[kRandomStateWords];
                std::memcpy(run_stream, context.library_random_state, sizeof run_stream);
                const PlainStream stream(block_seed(name, b.blocks++));
                std::memcpy(context.library_random_state, stream.words, sizeof stream.words);
                b.samples.clear();
                for (int i = 0; i < kSampleBlock; ++i) b.samples.push_back(draw(entry, parameters));
                std::memcpy(context.library_random_state, run_stream, sizeof run_stream);
                b.used = 0;
            }
            return b.samples[b.used++];
        };
        const double q = 1.0 / kSamples;
        double ev = 0.0;
        for (int s = 0; s < kSamples; ++s) ev += sample(draw, blocked) * q;
        dlclose(library);
        return ev;
    }
};

// A value of the ten-value model: the library entry that draws it and its parameters.
struct SampledValue {
    const char* entry;
    std::vector<double> parameters;
};

// The ten-value model: Xk drawn by the k-th entry of `values`, the payoff their sum.
std::string ten_values_program(const std::vector<SampledValue>& values) {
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
    return text + "value Total = " + sum + ";\n" + sequence + " then get Total\n";
}

class MonteCarloTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_collector_hooks();
        install_policy_store_hooks();
    }

    fixture::BatchSession batch_;
    fixture::SamplingLibraryInstalled library_{path_directory(JOV_MOCAR_PATH),
                                               "monte_carlo_test_no_profile.ini"};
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
        const double demand = blocked("Demand", "NORMAL", {100, 15});
        return demand * blocked("Price", "TRIANGULAR", {2, 9, 4});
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
        const double x = blocked("X", "NORMAL", {10, 2});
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
// the expected value is the hand loop's. Demand's deviation keeps the triangular's mode
// (Demand / 20) within its range: six deviations away.
TEST_F(MonteCarloTest, SingleSampleVisitMatchesTheGeneralVisit) {
    MonteCarloRun mixed(
        "#options -e\n"
        "decision Plan.{small, large};\n"
        "value Scale given Plan = 1, 2.5;\n"
        "chance Demand.{1} = ;\n"
        "value Demand = MOCAR.normal(100, 10);\n"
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
        ~Reset() { rollback_globals().single_sample_allowed = true; }
    } reset;
    for (const bool all_samples : {true, false}) {
        SCOPED_TRACE(all_samples ? "every sample kept" : "intervals collected");
        rollback_globals().single_sample_allowed = false;
        const auto general = mixed.run_with_profile(all_samples);
        rollback_globals().single_sample_allowed = true;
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
        "value Demand = MOCAR.normal(100, 10);\n"
        "chance Cost.{1} = ;\n"
        "value Cost = MOCAR.triangular(2, 9, Demand / 20);\n"
        "chance Delay.{1} = ;\n"
        "value Delay = MOCAR.exponential(3);\n"
        "value Total = Demand * 4 - Cost * Delay;\n"
        "sequence: gamble on Demand then gamble on Cost then gamble on Delay then get Total\n");
    rollback_globals().single_sample_allowed = false;
    const double general_ev = sampled_only.run();
    rollback_globals().single_sample_allowed = true;
    const double fast_ev = sampled_only.run();
    EXPECT_EQ(fast_ev, general_ev);
    const double hand = sampled_only.by_hand([](const auto& draw, const auto& blocked) {
        // Delay's event comes before the payoff reads Cost.
        const double demand = blocked("Demand", "NORMAL", {100, 10});
        const double delay = blocked("Delay", "EXPONENTIAL", {3});
        const double cost = draw("TRIANGULAR", {2, 9, demand / 20});
        return demand * 4 - cost * delay;
    });
    EXPECT_EQ(fast_ev, hand);
}

// The interpreter's fast step of the four basic operations changes no number of a run: with it
// turned off, a Monte Carlo run whose payoff and sampling arguments add, subtract, multiply and
// divide sampled values gives the same expected value, certain equivalent and samples to the
// bit, and with it on the expected value is the hand loop's.
TEST_F(MonteCarloTest, BasicArithmeticFastStepLeavesTheRunUnchanged) {
    MonteCarloRun model(
        "#options -e\n"
        "decision Plan.{small, large};\n"
        "value Scale given Plan = 1, 2.5;\n"
        "chance Demand.{1} = ;\n"
        "value Demand = MOCAR.normal(100, 10);\n"
        "chance Cost.{1} = ;\n"
        "value Cost = MOCAR.triangular(2, 9, Demand / 20);\n"
        "chance Delay.{1} = ;\n"
        "value Delay = MOCAR.exponential(3);\n"
        "value Total = Demand * Scale - Cost * Delay + Demand / (Delay + 1);\n"
        "sequence: use tolerance 400 then decide on Plan then gamble on Demand then gamble on "
        "Cost then gamble on Delay then get Total\n");
    struct Reset {
        ~Reset() { engine_fast_paths.basic_arithmetic = true; }
    } reset;
    engine_fast_paths.basic_arithmetic = false;
    const auto general = model.run_with_profile(true);
    engine_fast_paths.basic_arithmetic = true;
    const auto fast = model.run_with_profile(true);
    EXPECT_EQ(fast.ev, general.ev);
    EXPECT_EQ(fast.ce, general.ce);
    EXPECT_EQ(fast.profile.size(), 2u * kSamples);
    EXPECT_EQ(fast.profile, general.profile);

    MonteCarloRun sampled_only(
        "#options -e\n"
        "chance Demand.{1} = ;\n"
        "value Demand = MOCAR.normal(100, 10);\n"
        "chance Delay.{1} = ;\n"
        "value Delay = MOCAR.exponential(3);\n"
        "value Total = Demand * 4 - Demand / (Delay + 1);\n"
        "sequence: gamble on Demand then gamble on Delay then get Total\n");
    const double ev = sampled_only.run();
    const double hand = sampled_only.by_hand([](const auto&, const auto& blocked) {
        const double demand = blocked("Demand", "NORMAL", {100, 10});
        const double delay = blocked("Delay", "EXPONENTIAL", {3});
        return demand * 4 - demand / (delay + 1);
    });
    EXPECT_EQ(ev, hand);
}

// Flips the block draws for a scope.
struct SampleBlocksOff {
    SampleBlocksOff() { rollback_globals().sample_blocks_allowed = false; }
    ~SampleBlocksOff() { rollback_globals().sample_blocks_allowed = true; }
};

// A model of one sampled value per case. Drawn in blocks, the value takes each block from a stream
// of its own: the run's expected value is the hand loop's, and within five standard errors of
// the distribution's mean. Without blocks the run draws one sample at a time from the run's
// stream, as the sampler always did: the expected value is the one it gave before values were
// drawn in blocks (written here as it was then computed, 2,000 samples from state -4242). The
// discrete families walk up from their first value over a table; the wide geometric walks on
// past the table's end; Poisson(1000) and the wide binomial have a first probability lost to
// underflow and are drawn one sample at a time in either case.
TEST_F(MonteCarloTest, OneValueDrawsItsBlocksFromStreamsOfTheirOwn) {
    struct Case {
        const char* entry;
        std::vector<double> parameters;
        double one_at_a_time;
        double mean;
        double deviation;
        bool in_blocks;
    };
    const Case cases[] = {
        {"NORMAL", {10, 2}, 0x1.40acdbe6a9583p+3, 10, 2, true},
        {"LOGNORMAL", {0, 0.5}, 0x1.23dd41284ee14p+0, 1.1331485, 0.6039, true},
        {"UNIFORM", {2, 5}, 0x1.be4ac23b67a35p+1, 3.5, 0.8660, true},
        {"EXPONENTIAL", {2}, 0x1.f688d7573acc8p-2, 0.5, 0.5, true},
        {"TRIANGULAR", {0, 10, 3}, 0x1.136c2664121a8p+2, 13.0 / 3, 2.0950, true},
        {"WEIBULL", {2, 3}, 0x1.5187b6a722b9cp+1, 2.6587, 1.3898, true},
        {"POISSON", {3}, 0x1.7d0e5604188c9p+1, 3, 1.7321, true},
        {"BINOMIAL", {20, 0.3}, 0x1.7e0c49ba5e337p+2, 6, 2.0494, true},
        {"GEOMETRIC", {0.3}, 0x1.a4083126e9744p+1, 10.0 / 3, 2.7889, true},
        {"XPASCAL", {3, 0.4}, 0x1.dc395810624a1p+2, 7.5, 3.3541, true},
        {"NEGATIVEBINOMIAL", {3, 0.4}, 0x1.1c395810624b9p+2, 4.5, 3.3541, true},
        {"GEOMETRIC", {0.001}, 0x1.eac2f1a9fbe6fp+9, 1000, 999.5, true},
        {"POISSON", {1000}, 0x1.f3cee978d4fe2p+9, 1000, 31.623, false},
        {"BINOMIAL", {100000, 0.5}, 0x1.869c28f5c28fp+15, 50000, 158.11, false},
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
        const double hand = run.by_hand(
            [&](const auto& draw, const auto& blocked) {
                return c.in_blocks ? blocked("X", c.entry, c.parameters) : draw(c.entry, c.parameters);
            },
            c.in_blocks);
        EXPECT_EQ(blocks, hand);
        EXPECT_NEAR(blocks, c.mean, 5 * c.deviation / std::sqrt(double{kSamples}));
        SampleBlocksOff off;
        const double one_at_a_time = run.run();
        EXPECT_EQ(one_at_a_time, c.one_at_a_time);
        if (!c.in_blocks) {
            EXPECT_EQ(blocks, one_at_a_time);
        }
    }
}

// Ten values with constant parameters, as the Monte Carlo bench has them: each draws its blocks
// (four each for 2,000 samples) from streams of their own. Without blocks the same run takes the
// numbers one at a time from the run's stream in the order the payoff reads them, as before.
TEST_F(MonteCarloTest, TenValuesDrawTheirBlocksFromStreamsOfTheirOwn) {
    const std::vector<SampledValue> values = {
        {"NORMAL", {10, 2}},     {"LOGNORMAL", {0, 0.5}},    {"UNIFORM", {2, 5}},
        {"EXPONENTIAL", {2}},    {"TRIANGULAR", {0, 10, 3}}, {"WEIBULL", {2, 3}},
        {"POISSON", {3}},        {"BINOMIAL", {20, 0.3}},    {"GEOMETRIC", {0.3}},
        {"XPASCAL", {3, 0.4}},
    };
    MonteCarloRun run(ten_values_program(values));
    const double blocks = run.run();
    const double block_order = run.by_hand([&](const auto&, const auto& blocked) {
        double total = 0.0;
        for (std::size_t k = 0; k < values.size(); ++k) {
            const double x = blocked("X" + std::to_string(k + 1), values[k].entry, values[k].parameters);
            total = k ? total + x : x;
        }
        return total;
    });
    EXPECT_EQ(blocks, block_order);
    // The sum of the ten means, within five standard errors (the sum's deviation is 6.2).
    EXPECT_NEAR(blocks, 41.958, 0.7);

    SampleBlocksOff off;
    const double one_at_a_time = run.run();
    const double read_order = run.by_hand(
        [&](const auto& draw, const auto&) {
            double total = 0.0;
            for (std::size_t k = 0; k < values.size(); ++k) {
                const double x = draw(values[k].entry, values[k].parameters);
                total = k ? total + x : x;
            }
            return total;
        },
        false);
    EXPECT_EQ(one_at_a_time, read_order);
    EXPECT_NE(one_at_a_time, blocks);
    EXPECT_NEAR(one_at_a_time, 41.958, 0.7);
}

// A sample whose draw overflows ends the run with the error a draw through the interpreter
// gives: exp(x) of lognormal(708, 1) overflows for a sample above 709.78, in about one sample of
// 27. Parameters out of the family's domain end it with the library's text, as before. A run
// that ends before the first failing sample completes, though the block drawn for it holds that
// sample; the first failing sample is the same on one worker and on four.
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
    // The samples of the shortest run that fails.
    auto first_failing = [&run] {
        for (int n = 1; n <= kSamples; ++n) {
            run.set_samples(n);
            if (!run.completes()) return n;
        }
        return 0;
    };
    int on_one = 0, on_four = 0;
    {
        Workers one(1);
        on_one = first_failing();
    }
    {
        Workers four(4);
        on_four = first_failing();
    }
    EXPECT_GT(on_one, 1);
    EXPECT_LT(on_one, kSampleBlock);
    EXPECT_EQ(on_four, on_one);
    // The failing sample is the first sample of the block's stream whose lognormal overflows:
    // the polar method's pairs written out here, from the block's own stream.
    PlainStream stream(block_seed("X", 0));
    int sample = 0;
    for (;;) {
        const double v1 = 2.0 * plain_uniform(stream) - 1.0;
        const double v2 = 2.0 * plain_uniform(stream) - 1.0;
        const double r = v1 * v1 + v2 * v2;
        if (r >= 1.0 || r == 0.0) continue;
        ++sample;
        if (708 + v1 * std::sqrt(-2.0 * std::log(r) / r) > 709.782712893384) break;
    }
    EXPECT_EQ(on_one, sample);
}

// The same run on 1, 2, 4 and 8 workers: the ten-value model's expected value and every sample's
// value to the bit (each block comes from its own stream whoever draws it), 20,000 samples, so
// that a refill draws many blocks side by side; and the mean within five standard errors of
// the sum of the ten means.
TEST_F(MonteCarloTest, WorkersDrawTheSameSamples) {
    const std::vector<SampledValue> values = {
        {"NORMAL", {10, 2}},     {"LOGNORMAL", {0, 0.5}},    {"UNIFORM", {2, 5}},
        {"EXPONENTIAL", {2}},    {"TRIANGULAR", {0, 10, 3}}, {"WEIBULL", {2, 3}},
        {"POISSON", {3}},        {"BINOMIAL", {20, 0.3}},    {"GEOMETRIC", {0.3}},
        {"XPASCAL", {3, 0.4}},
    };
    MonteCarloRun run(ten_values_program(values));
    constexpr int kMany = 20000;
    run.set_samples(kMany);
    std::vector<MonteCarloRun::Profiled> runs;
    for (const unsigned workers : {1u, 2u, 4u, 8u}) {
        Workers w(workers);
        runs.push_back(run.run_with_profile(true));
    }
    ASSERT_EQ(runs[0].profile.size(), 2u * kMany);
    for (std::size_t i = 1; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].ev, runs[0].ev);
        EXPECT_EQ(runs[i].profile, runs[0].profile);
    }
    EXPECT_NEAR(runs[0].ev, 41.958, 5 * 6.2 / std::sqrt(double{kMany}));
}

// Drawing the uniform numbers of several blocks side by side before the blocks (and refilling
// together the values used up together, also on one worker) changes no sample: with it off, runs
// of eleven values (the normal's blocks take more numbers than samples, the wide geometric walks
// on past its table) give the same samples to the bit, on one worker and on three.
TEST_F(MonteCarloTest, BlocksDrawnSideBySideGiveTheSameSamples) {
    const std::vector<SampledValue> values = {
        {"NORMAL", {10, 2}},     {"LOGNORMAL", {0, 0.5}},    {"UNIFORM", {2, 5}},
        {"EXPONENTIAL", {2}},    {"TRIANGULAR", {0, 10, 3}}, {"WEIBULL", {2, 3}},
        {"POISSON", {3}},        {"BINOMIAL", {20, 0.3}},    {"GEOMETRIC", {0.0005}},
        {"XPASCAL", {3, 0.4}},   {"NEGATIVEBINOMIAL", {3, 0.4}},
    };
    MonteCarloRun run(ten_values_program(values));
    constexpr int kMany = 5000;
    run.set_samples(kMany);
    struct Reset {
        ~Reset() { engine_fast_paths.blocks_side_by_side = true; }
    } reset;
    for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        Workers w(workers);
        engine_fast_paths.blocks_side_by_side = false;
        const auto apart = run.run_with_profile(true);
        engine_fast_paths.blocks_side_by_side = true;
        const auto side_by_side = run.run_with_profile(true);
        ASSERT_EQ(apart.profile.size(), 2u * kMany);
        EXPECT_EQ(side_by_side.ev, apart.ev);
        EXPECT_EQ(side_by_side.profile, apart.profile);
    }
}

// Runs one after the other from the same stream, without seeding it again, draw other numbers:
// each takes its key from where the last left the stream. Seeded again, a run repeats.
TEST_F(MonteCarloTest, ARunTakesItsKeyFromTheStream) {
    MonteCarloRun run("#options -e\n"
                      "chance X.{1} = ;\n"
                      "value X = MOCAR.uniform(0, 1);\n"
                      "sequence: gamble on X then get X\n");
    Workers four(4);
    const double first = run.run();
    const double again = run.run();
    EXPECT_EQ(again, first);
    const double next = run.run_on();
    EXPECT_NE(next, first);
    EXPECT_NEAR(next, 0.5, 5 * 0.2887 / std::sqrt(double{kSamples}));
}

// A stream seeded from a 64-bit key is the generator written out here from the key's two halves;
// keys that differ only in their high half give other streams.
TEST(SampleStreamTest, AKeySeedsBothGenerators) {
    for (const std::uint64_t key : {0x1ull, 0x123456789ABCDEFull, 0xFFFFFFFFFFFFFFFFull,
                                    0x0000000500000007ull}) {
        SCOPED_TRACE(key);
        std::int32_t state[kRandomStateWords];
        seed_random_stream(state, key);
        PlainStream plain(key);
        for (int i = 0; i < 100; ++i) {
            const float u = engine_uniform_random(state);
            EXPECT_EQ(u, plain_uniform(plain));
        }
    }
    std::int32_t a[kRandomStateWords], b[kRandomStateWords];
    seed_random_stream(a, 0x0000000100000007ull);
    seed_random_stream(b, 0x0000000200000007ull);
    int same = 0;
    for (int i = 0; i < 100; ++i) same += engine_uniform_random(a) == engine_uniform_random(b);
    EXPECT_LT(same, 3);
}

}  // namespace
}  // namespace jov
