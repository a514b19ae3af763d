// The Monte Carlo sampling library, loaded from its build folder and driven through its entry
// points with a callback table of the test's own: errors come back as exceptions, printed text
// is kept, and the uniform numbers come from a seeded generator or a fixed script.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "distlib/mocar/mocar.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "engine/user_library_engine.h"
#include "engine/utility.h"
#include "platform/paths.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

namespace {

// A type of its own, so that an error raised by the library is told apart from other runtime
// errors, such as a missing export.
struct Raised : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// These are globals because the print and uniform callbacks get no context pointer; SetUp resets
// all three for each test of the fixture.
std::string printed;
std::mt19937_64 generator;
std::deque<double> script;  // taken first, then the generator

// Throwing means that control does not return to the library after a raise: the exception passes
// through its frames to the test.
extern "C" void test_raise(const char* text) { throw Raised(text); }
extern "C" void test_print(const char* text) { printed += text; }
// A scripted test sets the exact numbers an entry sees. An entry that asks for more than the
// script holds goes on with the generator, so tests that care check that the script is empty.
extern "C" double test_uniform() {
    if (!script.empty()) {
        const double u = script.front();
        script.pop_front();
        return u;
    }
    // The shift keeps 53 bits, and the divisor is 2^53. The added half keeps 0 out: the smallest
    // result is 0.5 / 2^53.
    return (static_cast<double>(generator() >> 11) + 0.5) / 9007199254740992.0;
}
// Stands in the slots the tests do not supply, so that the table holds no null pointer.
extern "C" void test_nothing() {}

class Mocar : public ::testing::Test {
protected:
    // Opened once, on first use, and shared by all tests of the fixture, so the library's own
    // state outlives each test and must be ended with UNLOAD. RTLD_LOCAL keeps exports with names
    // as plain as LOAD and TEST out of the global symbols.
    static void* library() {
        static void* handle = dlopen(JOV_MOCAR_PATH, RTLD_NOW | RTLD_LOCAL);
        return handle;
    }
    // Looks up an export by its exact name and throws if there is none, so a null address is not
    // called. Nothing checks F against the real signature; the caller must pick the matching type.
    template <typename F>
    static F entry(const char* name) {
        void* address = dlsym(library(), name);
        if (address == nullptr) throw std::runtime_error(std::string("no export ") + name);
        return reinterpret_cast<F>(address);
    }

    void SetUp() override {
        ASSERT_NE(library(), nullptr) << dlerror();
        // Every slot is filled first and the three working callbacks are put over it afterwards;
        // the other order would wipe them out.
        for (auto& slot : table) slot = reinterpret_cast<mocar_callback>(&test_nothing);
        table[MOCAR_CALLBACK_RAISE] = reinterpret_cast<mocar_callback>(&test_raise);
        table[MOCAR_CALLBACK_PRINT] = reinterpret_cast<mocar_callback>(&test_print);
        table[MOCAR_CALLBACK_UNIFORM] = reinterpret_cast<mocar_callback>(&test_uniform);
        printed.clear();
        script.clear();
        // The fixed seed makes the sampling tests give the same result on every run.
        generator.seed(20261213);
        // The load comes last, once the table is complete. It also prints the banner that the
        // first test reads.
        ASSERT_EQ(load(3, MOCAR_CALLBACK_COUNT), MOCAR_LOAD_RESULT);
    }
    // Ends the session. Without it the LOAD in the next SetUp would be refused as a second
    // session.
    void TearDown() override { entry<mocar_record_fn>("UNLOAD")(0, nullptr); }

    // Both counts are free, so tests can claim a wrong argument count or a short table; the table
    // passed is the full one whatever callbacks says.
    int load(int count, int callbacks) {
        return entry<mocar_load_fn>("LOAD")(count, table, callbacks, 0x90000);
    }

    // Takes the values by copy, so an entry gets an array of its own and not the test's table. For
    // a distribution the last value is the mean slot: 0 draws a sample, anything else asks for the
    // mean.
    static double call(const std::string& name, std::vector<double> values) {
        return entry<mocar_entry_fn>(name.c_str())(2, values.data(),
                                                   static_cast<int>(values.size()));
    }
    // Gives the text of the library's error. A call that succeeds gives a marker instead, so the
    // comparison fails with something readable; other exceptions pass through.
    static std::string error_of(const std::string& name, std::vector<double> values) {
        try {
            call(name, std::move(values));
        } catch (const Raised& e) {
            return e.what();
        }
        return "(no error)";
    }

    mocar_callback table[MOCAR_CALLBACK_COUNT];
};

TEST_F(Mocar, LoadPrintsBannerAndRefusesSecondSessionUntilUnload) {
    // rfind from position 0 can match only at the start, so this tests the prefix. The text was
    // printed by the load in SetUp.
    EXPECT_EQ(printed.rfind("\r\nJov Monte Carlo DLL (Build date ", 0), 0u) << printed;
    EXPECT_NE(printed.find(")\r\n"), std::string::npos);
    EXPECT_EQ(printed.substr(printed.size() - 4), "\r\n\r\n");
    // The inner handler checks the text and throws again, so that the outer check still sees the
    // type.
    EXPECT_THROW(
        {
            try {
                load(3, MOCAR_CALLBACK_COUNT);
            } catch (const Raised& e) {
                EXPECT_STREQ(e.what(), "MOCAR.DLL cannot be used from more than one Jov session.");
                throw;
            }
        },
        Raised);
    entry<mocar_record_fn>("UNLOAD")(0, nullptr);
    // Emptied so that the prefix check below reads the second banner and not the first.
    printed.clear();
    EXPECT_EQ(load(3, MOCAR_CALLBACK_COUNT), MOCAR_LOAD_RESULT);
    EXPECT_EQ(printed.rfind("\r\nJov Monte Carlo DLL", 0), 0u);
}

TEST_F(Mocar, LoadRefusesWrongArgumentCountOrShortTable) {
    // SetUp has already opened a session, which has to end before the argument checks can be seen
    // alone.
    entry<mocar_record_fn>("UNLOAD")(0, nullptr);
    // The count of callbacks is compared unsigned: -1 counts as enough.
    EXPECT_EQ(load(3, -1), MOCAR_LOAD_RESULT);
    entry<mocar_record_fn>("UNLOAD")(0, nullptr);
    // The first pair has the wrong argument count, the other two have too few callbacks.
    for (auto [count, callbacks] : {std::pair{2, 31}, std::pair{3, 30}, std::pair{3, 0}}) {
        try {
            load(count, callbacks);
            ADD_FAILURE() << "accepted " << count << ", " << callbacks;
        } catch (const Raised& e) {
            EXPECT_STREQ(e.what(), "User function library incompatible with this version of Jov");
        }
    }
    // A refused load must not leave a session open, or this one would be refused.
    EXPECT_EQ(load(3, MOCAR_CALLBACK_COUNT), MOCAR_LOAD_RESULT);
}

TEST_F(Mocar, ProtocolEntriesAndTest) {
    EXPECT_EQ(call("CALCULATE", {}), 0.0);
    EXPECT_EQ(entry<mocar_begin_fn>("BEGIN_ANALYSIS")(5, 0, 0, 4, 1000, 100), 0);
    EXPECT_EQ(entry<mocar_record_fn>("END_ANALYSIS")(0, nullptr), 0);
    // The script is empty here, so these numbers come from the generator.
    for (int i = 0; i < 1000; ++i) {
        const double u = call("TEST", {});
        EXPECT_GT(u, 0.0);
        EXPECT_LT(u, 1.0);
    }
    // TEST hands back the uniform number unchanged.
    script = {0.25};
    EXPECT_EQ(call("TEST", {}), 0.25);
}

TEST_F(Mocar, MeanSlotGivesTheMean) {
    const double nan = std::nan("");
    struct Case {
        const char* entry;
        // Ends with the mean slot. The values 1, -1 and not-a-number all ask for the mean, since
        // only 0 means a sample.
        std::vector<double> values;
        // XPASCAL truncates 3.7 to 3 and gives 3 / 0.4 = 7.5 trials; NEGATIVEBINOMIAL counts
        // failures only, 3 x 0.6 / 0.4 = 4.5. A triangular mean is the sum of its three parameters
        // over 3.
        double mean;
    } cases[] = {
        {"NORMAL", {10, 2, 1}, 10},
        {"NORMAL", {10, 2, nan}, 10},  // not a number counts as not 0
        {"LOGNORMAL", {0, 0.5, 1}, std::exp(0.125)},
        {"GEOMETRIC", {0.5, 1}, 2},
        {"BINOMIAL", {10.9, 0.5, 1}, 5},  // N truncated to 10
        {"POISSON", {3, 1}, 3},
        {"XPASCAL", {3.7, 0.4, 1}, 7.5},
        {"NEGATIVEBINOMIAL", {3, 0.4, -1}, 4.5},
        {"UNIFORM", {2, 5, 1}, 3.5},
        {"EXPONENTIAL", {2, 1}, 0.5},
        {"WEIBULL", {2, 3, 1}, 3 * std::tgamma(1.5)},  // the second parameter is a scale
        {"WEIBULL", {0.5, 1, 1}, 2},
        {"TRIANGULAR", {0, 10, 0, 1}, 10.0 / 3},
        {"TRIANGULAR", {0, 10, 10, 1}, 20.0 / 3},
    };
    for (const Case& c : cases) {
        // The tolerance is relative, so a row with mean 0 would demand exact equality.
        EXPECT_NEAR(call(c.entry, c.values), c.mean, 1e-8 * std::fabs(c.mean)) << c.entry;
    }
}

TEST_F(Mocar, CountAndDomainErrors) {
    struct Case {
        const char* entry;
        // The messages leave out the mean slot: "two arguments" needs three values. The count is
        // checked first, as XPASCAL {3, 0} shows: its probability of 0 is bad too, yet the count
        // is reported. Counts are truncated before the range check, so 0.5 trials become 0 and are
        // refused.
        std::vector<double> values;
        const char* message;
    } cases[] = {
        {"NORMAL", {10, 2}, "Function MOCAR.NORMAL requires two arguments."},
        {"NORMAL", {10, 0, 1}, "Argument domain error -- normal distribution"},
        {"NORMAL", {10, -2, 1}, "Argument domain error -- normal distribution"},
        {"NORMAL", {10, std::nan(""), 1}, "Argument domain error -- normal distribution"},
        {"LOGNORMAL", {0, 0, 0}, "Argument domain error -- lognormal distribution"},
        {"GEOMETRIC", {0.000001, 1}, "Argument domain error -- geometric distribution"},
        {"GEOMETRIC", {0.9999995, 1}, "Argument domain error -- geometric distribution"},
        {"GEOMETRIC", {0.5, 1, 1}, "Function MOCAR.GEOMETRIC requires one argument."},
        {"BINOMIAL", {0.5, 0.5, 1}, "Argument domain error -- binomial distribution"},
        {"BINOMIAL", {10, 1, 1}, "Argument domain error -- binomial distribution"},
        {"POISSON", {3, 0, 0}, "Function MOCAR.POISSON requires one argument."},
        {"POISSON", {0, 1}, "Argument domain error -- poisson distribution"},
        {"XPASCAL", {0.9, 0.5, 1}, "Argument domain error -- pascal distribution"},
        {"XPASCAL", {3, 0}, "Function MOCAR.XPASCAL requires two arguments."},
        {"NEGATIVEBINOMIAL", {2, 0, 1}, "Argument domain error -- negativeBinomial distribution"},
        {"UNIFORM", {5, 5, 1}, "Argument domain error -- uniform distribution"},
        {"EXPONENTIAL", {0, 1}, "Argument domain error -- exponential distribution"},
        {"WEIBULL", {2, 0, 1}, "Argument domain error -- weibull distribution"},
        {"WEIBULL", {0, 3, 1}, "Argument domain error -- weibull distribution"},
        {"TRIANGULAR", {0, 10, 11, 1}, "Argument domain error -- triangular distribution"},
        {"TRIANGULAR", {5, 5, 5, 1}, "Argument domain error -- triangular distribution"},
        {"TRIANGULAR", {0, 10, 1}, "Function MOCAR.TRIANGULAR requires three arguments."},
    };
    // error_of returns a std::string, so this compares the text and not the pointers.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.entry, c.values), c.message) << c.entry;
}

TEST_F(Mocar, DiscreteOnlyFamiliesRefuse) {
    struct Case {
        const char* entry;
        // Number of parameters without the mean slot.
        int parameters;
        const char* count_message;
        const char* refusal;
    } cases[] = {
        {"BETA", 2, "Function MOCAR.BETA requires two arguments.",
         "Beta distribution only available for discrete named distributions."},
        {"HYPEREXPONENTIAL", 2, "Function MOCAR.HYPEREXPONENTIAL requires two arguments.",
         "Hyperexponential distribution only available for discrete named distributions."},
        {"GAMMA", 2, "Function MOCAR.GAMMA requires two arguments.",
         "Gamma distribution only available for discrete named distributions."},
        {"ERLANG", 2, "Function MOCAR.ERLANG requires two arguments.",
         "Erlang distribution only available for discrete named distributions."},
        {"CHISQUARE", 2, "Function MOCAR.CHISQUARE requires two arguments.",
         "Chisquare distribution only available for discrete named distributions."},
        {"LAPLACE", 2, "Function MOCAR.LAPLACE requires two arguments.",
         "Laplace distribution only available for discrete named distributions."},
        {"LOGISTIC", 2, "Function MOCAR.LOGISTIC requires two arguments.",
         "Logistic distribution only available for discrete named distributions."},
        {"CHI", 2, "Function MOCAR.CHI requires two arguments.",
         "Chi distribution only available for discrete named distributions."},
        {"RAYLEIGH", 1, "Function MOCAR.RAYLEIGH requires one argument.",
         "Rayleigh distribution only available for discrete named distributions."},
        {"MAXWELL", 1, "Function MOCAR.MAXWELL requires one argument.",
         "Maxwell distribution only available for discrete named distributions."},
    };
    for (const Case& c : cases) {
        // 2.0 serves for every parameter because these families are refused whatever the values
        // are.
        std::vector<double> good(c.parameters, 2.0);
        good.push_back(1.0);  // mean slot
        EXPECT_EQ(error_of(c.entry, good), c.refusal);
        good.back() = 0.0;  // a sample is refused as well
        EXPECT_EQ(error_of(c.entry, good), c.refusal);
        // One value too few must report the count, which shows that the count check comes before
        // the refusal.
        std::vector<double> short_list(c.parameters, 2.0);  // mean slot missing
        EXPECT_EQ(error_of(c.entry, short_list), c.count_message);
    }
}

// Sample mean and variance over many draws with a fixed seed, against the distribution's.
// The tolerance is six standard errors: sd / sqrt(n) for the mean, and
// variance * sqrt((kurtosis - 1) / n) for the variance. The rows with large counts or means
// start where the first probability underflows.
TEST_F(Mocar, SampleMeansAndVariances) {
    // A Weibull of shape 2 and scale 3 has mean 3 Gamma(1.5) and variance 9 (1 - Gamma(1.5)^2),
    // since Gamma(2) is 1.
    const double g15 = std::tgamma(1.5);
    struct Case {
        const char* entry;
        std::vector<double> parameters;
        double mean;
        double variance;
        // Plain kurtosis, not the excess: 3 for the normal, 1.8 for the uniform.
        double kurtosis;
        // Set for the discrete families, whose samples must all be whole numbers.
        bool whole;
    } cases[] = {
        {"NORMAL", {10, 2}, 10, 4, 3, false},
        {"LOGNORMAL", {0, 0.5}, std::exp(0.125), (std::exp(0.25) - 1) * std::exp(0.25), 8.9, false},
        {"GEOMETRIC", {0.3}, 1 / 0.3, 0.7 / 0.09, 9.13, true},
        {"BINOMIAL", {20, 0.3}, 6, 4.2, 2.94, true},
        {"BINOMIAL", {2000, 0.5}, 1000, 500, 3, true},
        {"POISSON", {3}, 3, 3, 3 + 1.0 / 3, true},
        {"POISSON", {1000}, 1000, 1000, 3, true},
        {"POISSON", {1e14}, 1e14, 1e14, 3, true},
        {"XPASCAL", {3, 0.4}, 7.5, 11.25, 5.09, true},
        {"XPASCAL", {1200, 0.5}, 2400, 2400, 3.01, true},
        {"NEGATIVEBINOMIAL", {3, 0.4}, 4.5, 11.25, 5.09, true},
        {"NEGATIVEBINOMIAL", {1200, 0.5}, 1200, 2400, 3.01, true},
        {"UNIFORM", {2, 5}, 3.5, 0.75, 1.8, false},
        {"EXPONENTIAL", {2}, 0.5, 0.25, 9, false},
        {"WEIBULL", {2, 3}, 3 * g15, 9 * (1 - g15 * g15), 3.25, false},
        {"TRIANGULAR", {0, 10, 3}, 13.0 / 3, 79.0 / 18, 2.4, false},
    };
    // For NORMAL {10, 2} the mean may be off by 6 x 2 / sqrt(200000), about 0.027.
    constexpr int n = 200000;
    for (const Case& c : cases) {
        std::vector<double> values = c.parameters;
        // Fills the mean slot with 0, which asks for a sample.
        values.push_back(0.0);
        double sum = 0, sum2 = 0;
        bool whole = true;
        for (int i = 0; i < n; ++i) {
            // The known mean is taken off before squaring. For the Poisson of mean 1e14 the
            // squares would be near 1e28 and the variance of 1e14 would be lost in rounding.
            const double x = call(c.entry, values) - c.mean;
            whole = whole && (x + c.mean) == std::trunc(x + c.mean);
            sum += x;
            sum2 += x * x;
        }
        const double mean = sum / n;
        // The sum of squares is corrected for the small mean left after centring, then divided by
        // n - 1.
        const double variance = (sum2 - n * mean * mean) / (n - 1);
        const std::string where = c.entry + std::string(" ") + std::to_string(c.parameters[0]);
        // The samples are already centred, so their mean is compared with 0.
        EXPECT_NEAR(mean, 0.0, 6 * std::sqrt(c.variance / n)) << where;
        EXPECT_NEAR(variance, c.variance, 6 * c.variance * std::sqrt((c.kurtosis - 1) / n))
            << where;
        if (c.whole) {
            EXPECT_TRUE(whole) << where;
        }
    }
}

// Uniform numbers at the ends of (0, 1) end every walk, inside the support.
TEST_F(Mocar, ExtremeUniformsEndInsideTheSupport) {
    // The largest double below 1, which is 1 - 2^-53.
    const double top = 1.0 - 1.0 / 9007199254740992.0;
    struct Case {
        const char* entry;
        std::vector<double> values;
        double low;
        // Loose enough for the tail at the largest u: the geometric of 0.5 ends near 53, and that
        // of 1.2e-6 near 3.1e7.
        double high;
    } cases[] = {
        {"GEOMETRIC", {0.5, 0}, 1, 80},
        {"GEOMETRIC", {1.2e-6, 0}, 1, 1e8},
        {"POISSON", {3, 0}, 0, 60},
        {"POISSON", {5000, 0}, 4000, 6000},
        {"BINOMIAL", {2000, 0.5, 0}, 0, 2000},
        {"BINOMIAL", {10, 0.999, 0}, 0, 10},
        {"XPASCAL", {1200, 0.5, 0}, 1200, 4000},
        {"NEGATIVEBINOMIAL", {1200, 0.5, 0}, 0, 3000},
    };
    for (const Case& c : cases) {
        for (double u : {1e-300, 0.5, top}) {
            // Only one number is scripted; an entry that needed more would take the rest from the
            // generator.
            script = {u};
            const double x = call(c.entry, c.values);
            EXPECT_GE(x, c.low) << c.entry << " u=" << u;
            EXPECT_LE(x, c.high) << c.entry << " u=" << u;
        }
    }
    // A binomial whose first probability underflows gives small values for small uniforms.
    script = {1e-9};
    // The standard deviation is sqrt(500), about 22.4, and 1e-9 lies about six of them below the
    // mean of 1000, so a right answer is near 866 and well clear of the limit.
    EXPECT_LT(call("BINOMIAL", {2000, 0.5, 0}), 1000);
}

TEST_F(Mocar, PolarMethodDrawsAgainOnZeroAndOutsideTheCircle) {
    // (0.5, 0.5) gives S = 0 and (0.95, 0.95) S > 1; (0.9, 0.3) gives v1 0.8, v2 -0.4.
    script = {0.5, 0.5, 0.95, 0.95, 0.9, 0.3};
    // 0.64 + 0.16 = 0.8, inside the unit circle, so the third pair is accepted.
    const double s = 0.8 * 0.8 + 0.4 * 0.4;
    // Uses v1 alone: 10 + 1.6 x sqrt(-2 ln 0.8 / 0.8), about 11.195.
    const double expected = 10 + 2 * 0.8 * std::sqrt(-2 * std::log(s) / s);
    EXPECT_NEAR(call("NORMAL", {10, 2, 0}), expected, 1e-12);
    // All six scripted numbers were used, so both rejected pairs were really drawn.
    EXPECT_TRUE(script.empty());
}

// SAMPLE_BLOCK draws the samples as many entry calls draw them, from the same uniform numbers,
// and asks for exactly as many numbers: 1,500 samples of each family (past the walk's table for
// the wide geometric; the normal's pairs inside and outside the circle), the uniform numbers
// counted on both sides. Entries it has no block form for, a mean asked for, a wrong count and
// a first probability lost to underflow answer 0; bad parameters raise the entry's error.
std::uint64_t uniforms_taken = 0;
// The stream pointer comes back from SAMPLE_BLOCK as the test gave it, here the request counter.
// The numbers come from test_uniform, the same source as for single calls, which makes the two
// sequences comparable.
extern "C" void test_uniform_block(void* stream, double* out, int n) {
    ++*static_cast<int*>(stream);
    for (int i = 0; i < n; ++i) out[i] = test_uniform();
    uniforms_taken += static_cast<std::uint64_t>(n);
}
// Counts the numbers taken by single calls. The block callback calls test_uniform directly and
// adds n itself, so no number is counted twice.
extern "C" double test_counted_uniform() {
    ++uniforms_taken;
    return test_uniform();
}

TEST_F(Mocar, SampleBlockDrawsWhatOneSampleAtATimeDraws) {
    const auto block = entry<mocar_block_fn>("SAMPLE_BLOCK");
    // The session from SetUp was opened with the plain callback, so the library is unloaded and
    // loaded again with the counting one in the table.
    table[MOCAR_CALLBACK_UNIFORM] = reinterpret_cast<mocar_callback>(&test_counted_uniform);
    entry<mocar_record_fn>("UNLOAD")(0, nullptr);
    ASSERT_EQ(load(3, MOCAR_CALLBACK_COUNT), MOCAR_LOAD_RESULT);
    struct Case {
        const char* entry;
        std::vector<double> values;  // with the mean slot
    };
    // Fractional counts such as 20.7 and 3.2 check that the block truncates as the entries do.
    // Poisson 600 still has a block form because exp(-600), about 1e-261, is a normal double.
    const Case cases[] = {
        {"NORMAL", {10, 2, 0}},        {"LOGNORMAL", {0, 0.5, 0}},
        {"UNIFORM", {2, 5, 0}},        {"EXPONENTIAL", {2, 0}},
        {"TRIANGULAR", {0, 10, 3, 0}}, {"WEIBULL", {2, 3, 0}},
        {"POISSON", {3, 0}},           {"BINOMIAL", {20.7, 0.3, 0}},
        {"GEOMETRIC", {0.3, 0}},       {"GEOMETRIC", {0.0005, 0}},
        {"XPASCAL", {3, 0.4, 0}},      {"NEGATIVEBINOMIAL", {3.2, 0.4, 0}},
        {"POISSON", {600, 0}},
    };
    constexpr int kCount = 1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry + std::string(" ") + std::to_string(c.values[0]));
        const auto f = entry<mocar_entry_fn>(c.entry);
        const int slots = static_cast<int>(c.values.size());
        // With a count of 0 and no buffer the call only asks whether there is a block form for
        // these values; 1 means yes.
        EXPECT_EQ(block(2, f, c.values.data(), slots, nullptr, 0, nullptr, nullptr), 1);
        generator.seed(77);
        uniforms_taken = 0;
        std::vector<double> one_at_a_time;
        for (int i = 0; i < kCount; ++i) one_at_a_time.push_back(call(c.entry, c.values));
        const std::uint64_t taken = uniforms_taken;
        // Starts the generator and the counter over, so the block meets the same numbers as the
        // single calls did.
        generator.seed(77);
        uniforms_taken = 0;
        std::vector<double> drawn(kCount);
        int requests = 0;
        ASSERT_EQ(block(2, f, c.values.data(), slots, drawn.data(), kCount, test_uniform_block,
                        &requests),
                  kCount);
        // Exact equality with no tolerance: the block must do the same arithmetic in the same
        // order of draws.
        EXPECT_EQ(drawn, one_at_a_time);
        EXPECT_EQ(uniforms_taken, taken);
        // The numbers come a piece at a time, not one call each.
        EXPECT_LT(requests, 50);
    }

    const auto normal = entry<mocar_entry_fn>("NORMAL");
    double out[4];
    int requests = 0;
    const std::vector<double> mean_asked = {10, 2, 1};
    // The mean slot is 1, and a block only draws samples.
    EXPECT_EQ(block(2, normal, mean_asked.data(), 3, out, 4, test_uniform_block, &requests), 0);
    const std::vector<double> short_list = {10, 0};
    EXPECT_EQ(block(2, normal, short_list.data(), 2, out, 4, test_uniform_block, &requests), 0);
    const std::vector<double> beta = {1, 2, 0};
    EXPECT_EQ(block(2, entry<mocar_entry_fn>("BETA"), beta.data(), 3, out, 4, test_uniform_block,
                    &requests),
              0);
    EXPECT_EQ(block(2, entry<mocar_entry_fn>("TEST"), beta.data(), 1, out, 4, test_uniform_block,
                    &requests),
              0);
    const std::vector<double> wide_poisson = {800, 0};  // exp(-800) underflows
    EXPECT_EQ(block(2, entry<mocar_entry_fn>("POISSON"), wide_poisson.data(), 2, out, 4,
                    test_uniform_block, &requests),
              0);
    const std::vector<double> wide_binomial = {5000, 0.5, 0};
    // The question form gives the same answer as a real request: 0.5^5000 underflows, so there is
    // no block.
    EXPECT_EQ(block(2, entry<mocar_entry_fn>("BINOMIAL"), wide_binomial.data(), 3, nullptr, 0,
                    nullptr, nullptr),
              0);
    // None of the calls answered with 0 took a uniform number, so a caller can go on with single
    // calls on an untouched stream.
    EXPECT_EQ(requests, 0);
    const std::vector<double> negative = {10, -2, 0};
    try {
        // Unlike the cases above, a bad parameter raises and does not answer 0, so it is not taken
        // for a missing block form.
        block(2, normal, negative.data(), 3, out, 4, test_uniform_block, &requests);
        ADD_FAILURE() << "no error";
    } catch (const Raised& e) {
        EXPECT_STREQ(e.what(), "Argument domain error -- normal distribution");
    }
    // The parameters are checked before any number is asked for.
    EXPECT_EQ(requests, 0);
}

// The discrete rows take the first value whose cumulative probability reaches u. GEOMETRIC 0.5 has
// sums 0.5 and 0.75, so u = 0.5 gives 1 and 0.7 gives 2. BINOMIAL {2, 0.5} has 0.25, 0.75 and 1,
// so 0.5 gives 1 and 0.8 gives 2.
TEST_F(Mocar, InverseTransformSamplesFollowTheUniform) {
    // Exact inverses: each sample draws one uniform number.
    struct Case {
        const char* entry;
        std::vector<double> values;
        double u;
        // Triangular {0, 10, 5} rises as x^2 / 50, so 2.5 belongs to 0.125 and, by symmetry, 7.5
        // to 0.875. At u = 0.5 the exponential and Weibull rows come out the same for u and 1 - u.
        double expected;
    } cases[] = {
        {"UNIFORM", {2, 6, 0}, 0.25, 3},
        {"EXPONENTIAL", {2, 0}, 0.5, std::log(2.0) / 2},
        {"WEIBULL", {2, 3, 0}, 0.5, 3 * std::sqrt(std::log(2.0))},
        {"TRIANGULAR", {0, 10, 5, 0}, 0.125, 2.5},
        {"TRIANGULAR", {0, 10, 5, 0}, 0.875, 7.5},
        {"GEOMETRIC", {0.5, 0}, 0.5, 1},
        {"GEOMETRIC", {0.5, 0}, 0.7, 2},
        {"POISSON", {2, 0}, std::exp(-2.0) * 0.5, 0},
        {"POISSON", {2, 0}, std::exp(-2.0) * 2, 1},
        {"BINOMIAL", {2, 0.5, 0}, 0.5, 1},
        {"BINOMIAL", {2, 0.5, 0}, 0.8, 2},
        {"XPASCAL", {2, 0.5, 0}, 0.2, 2},
        {"XPASCAL", {2, 0.5, 0}, 0.3, 3},
        {"NEGATIVEBINOMIAL", {2, 0.5, 0}, 0.3, 1},
    };
    for (const Case& c : cases) {
        script = {c.u};
        EXPECT_NEAR(call(c.entry, c.values), c.expected, 1e-12) << c.entry << " u=" << c.u;
        // An entry that drew no number would leave u in the script.
        EXPECT_TRUE(script.empty()) << c.entry;
    }
}

// The library loaded by the host, as a program naming MOCAR would: its samples draw from the
// run context's library random state, so the same seed gives the same samples.
TEST(MocarInHost, SamplesFollowTheRunContextsRandomStream) {
    const char* saved = std::getenv("JOV_PROFILE");
    // The text is copied because setenv can invalidate what getenv returned; afterwards saved only
    // tells whether the variable was set.
    const std::string saved_profile = saved ? saved : "";
    jov::fixture::TestHost host;
    // The host gives the build folder as its library folder, so the load below can use the bare
    // name.
    host.library_folder = [] { return std::string(jov::path_directory(JOV_MOCAR_PATH)); };
    setenv("JOV_PROFILE", "/nonexistent/jov-test.ini", 1);
    const int saved_batch = jov::error_state.batch_mode;
    jov::error_state.batch_mode = 1;
    jov::install_user_library_engine();
    // Declared before the binding, so the context outlives it.
    jov::RunContext context;
    jov::RunBinding binding(context);

    jov::UserFunctionLibrary* library = jov::load_user_function_library("mocar");
    EXPECT_EQ(library->flags, jov::kLibrarySampling);
    // The name is in lower case here while GAMMA below is in upper case; the resolver takes both,
    // unlike the exact lookup in the fixture.
    auto normal =
        reinterpret_cast<jov::UserValueEntry>(jov::resolve_user_function_entry(*library, "normal"));
    auto draw = [&](int n) {
        std::vector<double> out;
        for (int i = 0; i < n; ++i) {
            // Filled anew for each draw; the last slot of 0 asks for a sample.
            double values[3] = {0, 1, 0};
            out.push_back(normal(2, values, 3));
        }
        return out;
    };
    jov::seed_random_state(context.library_random_state, 17);
    const std::vector<double> first = draw(5);
    jov::seed_random_state(context.library_random_state, 17);
    // The same seed must restart the whole sequence. A normal deviate kept over from the first
    // five draws would show here.
    EXPECT_EQ(draw(5), first);
    jov::seed_random_state(context.library_random_state, 18);
    EXPECT_NE(draw(5), first);

    // A refusal reaches the host as an engine error with the library's text.
    auto gamma =
        reinterpret_cast<jov::UserValueEntry>(jov::resolve_user_function_entry(*library, "GAMMA"));
    // The mean slot is 1, so even the mean is refused for this family.
    double values[3] = {1, 2, 1};
    EXPECT_EQ(jov::raised_text([&] { gamma(2, values, 3); }),
              "Gamma distribution only available for discrete named distributions.");

    // Runs while the context, its binding and the host still exist; they go only at the end of the
    // test.
    jov::unload_user_function_libraries();
    jov::error_state.batch_mode = saved_batch;
    // A variable that was not set is removed again and not left as an empty one.
    if (saved) {
        setenv("JOV_PROFILE", saved_profile.c_str(), 1);
    } else {
        unsetenv("JOV_PROFILE");
    }
}

}  // namespace
