/*
 * Checks how a named distribution is replaced by a few weighted points, first by calling the
 * reduction directly and then through small compiled programs. The direct tests look up a code by
 * name, reduce it for given parameters and a number of states, and compare the points, weights,
 * moments or error text with values worked out independently. The model tests put the program text
 * into the capture buffer, compile it, roll the tree back and look at the expected value or the
 * filled cells. Both fixtures change process-wide state, so each saves what it replaces before
 * installing its own and puts it back in TearDown.
 */
#include "engine/named_distributions.h"

#include <gtest/gtest.h>

#include <optional>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/builtins.h"
#include "engine/compiler_engine.h"
#include "engine/distribution_library.h"
#include "engine/evaluate.h"
#include "engine/prob.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/value_symbols.h"
#include "lang/declarations.h"
#include "lang/driver.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/preprocessor.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "lang/sheet_link.h"
#include "lang/symbols.h"

namespace jov {
namespace {

// Runs `f` and returns the text of the error it raises ("" when it raises none).
template <typename F>
std::string error_of(F f) {
    // Only JovError is turned into text; another exception type passes through and fails the test
    // in gtest itself.
    try {
        f();
    } catch (const JovError& error) {
        return error.text();
    }
    return {};
}

// Errors are recorded, never shown; the library is loaded from the build.
class NamedDistributionTest : public ::testing::Test {
protected:
    // The old values are saved before they are overwritten, because error_state and the hooks are
    // global and outlive the test.
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        saved_log_mode_ = error_state.log_mode;
        error_state.batch_mode = 1;
        error_state.log_mode = 0;
        // set_error_hook returns the callback it replaces, so this one pass both clears the hooks
        // and collects the old ones in the order of kHooks.
        for (ErrorHook hook : kHooks) saved_hooks_.push_back(set_error_hook(hook, nullptr));
        load_named_distribution_library(JOV_NADIS_PATH);
    }
    void TearDown() override {
        unload_named_distribution_library();
        // Entry k of saved_hooks_ belongs to kHooks[k]. Going by the saved count also keeps this
        // right if SetUp stopped before it had replaced all the hooks.
        for (std::size_t k = 0; k < saved_hooks_.size(); ++k)
            set_error_hook(kHooks[k], saved_hooks_[k]);
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_mode_;
    }

private:
    static constexpr ErrorHook kHooks[] = {ErrorHook::CleanUpRun, ErrorHook::ClearSymbolFlags,
                                           ErrorHook::ResetRunContext};
    int saved_batch_ = 0;
    int saved_log_mode_ = 0;
    std::vector<ErrorHookCallback> saved_hooks_;
};

// Entry i of both vectors describes the same branch, and both have one entry per state.
struct Reduction {
    std::vector<double> probabilities;
    std::vector<double> points;
};

// Reduces a distribution by name. With no x_values a null pointer is passed and the reduction
// chooses the points itself; otherwise x_values must hold one point per state and just the
// probabilities are worked out.
Reduction reduce(const char* name, std::vector<double> parameters, int states,
                 const std::vector<double>& x_values = {}) {
    const int code = find_named_distribution(name);
    // A fatal assertion needs a function that returns void, so this check uses EXPECT_ and adds
    // the name to the failure.
    EXPECT_GE(code, 0) << name;
    Reduction r{std::vector<double>(states), std::vector<double>(states)};
    reduce_named_distribution(code, states, parameters.data(),
                              x_values.empty() ? nullptr : x_values.data(), r.probabilities.data(),
                              r.points.data());
    return r;
}

// ---- The reduction ---------------------------------------------------------------------------

TEST_F(NamedDistributionTest, ReducesToTheKnownPointsAndProbabilities) {
    struct Case {
        const char* name;
        std::vector<double> parameters;
        std::vector<double> probabilities;
        std::vector<double> points;
        double tolerance;
    };
    // Each set of probabilities sums to 1, and the weighted points give the mean. For
    // triangular(0, 10, 3) that is about 0.495 + 2.491 + 1.348 = 4.333, which is (0 + 10 + 3) / 3,
    // so the third parameter is the mode.
    const Case cases[] = {
        {"normal",
         {100, 15},
         {0.045875854768068492, 0.45412414523193151, 0.45412414523193151, 0.045875854768068492},
         {64.983786724915341, 88.870543235459112, 111.12945676454089, 135.01621327508466},
         1e-8},
        {"triangular",
         {0, 10, 3},
         {0.2919212078, 0.5407627074, 0.1673160848},
         {1.6952604556, 4.6060361177, 8.0546846028},
         1e-9},
        // gaussian is another name of the normal; the standard normal on three points.
        {"gaussian",
         {0, 1},
         {1.0 / 6, 2.0 / 3, 1.0 / 6},
         {-std::sqrt(3.0), 0.0, std::sqrt(3.0)},
         1e-12},
    };
    for (const Case& c : cases) {
        const Reduction r = reduce(c.name, c.parameters, static_cast<int>(c.points.size()));
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            // The tolerance is relative to the expected probability, so a small tail weight such
            // as 0.0459 is held to as many digits as a large one.
            EXPECT_NEAR(r.probabilities[i], c.probabilities[i], c.tolerance * c.probabilities[i])
                << c.name << " " << i;
            // The floor of 1.0 matters for a point at zero: the middle point of gaussian(0, 1)
            // would otherwise have a tolerance of 0.
            EXPECT_NEAR(r.points[i], c.points[i],
                        c.tolerance * std::max(1.0, std::fabs(c.points[i])))
                << c.name << " " << i;
        }
    }
}

// Narrow distributions far from zero keep their shape: the reduced points reproduce the
// central moments of the family, which raw moments in doubles could not carry.
TEST_F(NamedDistributionTest, NarrowDistributionsFarFromZeroReproduceTheirCentralMoments) {
    struct Case {
        const char* name;
        std::vector<double> parameters;
        int states;
        // Location and scale repeat the parameters, so that the check can standardize each point
        // as (x - location) / scale without knowing the family.
        double location;
        double scale;
        bool laplace;  // central moments k! (even k) instead of (k - 1)!! (even k)
    };
    const Case cases[] = {
        {"normal", {1000, 1}, 6, 1000, 1, false},
        {"normal", {300, 1}, 4, 300, 1, false},
        {"gaussian", {-5e4, 0.5}, 5, -5e4, 0.5, false},
        {"laplace", {1e5, 2}, 4, 1e5, 2, true},
    };
    for (const Case& c : cases) {
        Reduction r;
        const std::string error = error_of([&] { r = reduce(c.name, c.parameters, c.states); });
        ASSERT_EQ(error, "") << c.name << "(" << c.parameters[0] << ") on " << c.states;
        // For normal(1000, 1) the tenth central moment is 945 while the tenth raw moment is near
        // 1e30, so taking one from the other would need far more than the 16 or so digits a double
        // has.
        double expected = 1.0;  // central moment k, in units of the scale
        // An n-point reduction has 2n free values, n points and n weights, and so can match
        // moments 0 to 2n - 1; six states are checked up to moment 11.
        for (int k = 0; k < 2 * c.states; ++k) {
            // The expected moment is built up from the one two steps back. The normal gives 1, 3,
            // 15 for k = 2, 4, 6 by factors 1, 3, 5; the laplace gives 2, 24, 720 by factors 2,
            // 12, 30.
            if (k > 0 && k % 2 == 0) expected *= c.laplace ? k * (k - 1) : (k - 1);
            double moment = 0.0;
            for (int i = 0; i < c.states; ++i)
                moment += r.probabilities[i] * std::pow((r.points[i] - c.location) / c.scale, k);
            // Both families are symmetric about their location, so the odd central moments are
            // zero.
            const double want = (k % 2 == 0) ? expected : 0.0;
            EXPECT_NEAR(moment, want, 1e-6 * std::max(1.0, want)) << c.name << " moment " << k;
        }
        // The points must also come out in strictly ascending order, which the moments alone would
        // not show, since they are the same for any order of the pairs.
        for (int i = 1; i < c.states; ++i) EXPECT_LT(r.points[i - 1], r.points[i]) << c.name;
    }
}

// Every family, reduced through its standard member or its own moments, keeps the mean and the
// variance that the library gives for the parameters as written.
TEST_F(NamedDistributionTest, EveryFamilyKeepsItsMeanAndVariance) {
    struct Case {
        const char* name;
        std::vector<double> parameters;
    };
    const Case cases[] = {
        {"normal", {5, 2}},
        {"gaussian", {-3, 0.5}},
        {"lognormal", {0.5, 0.3}},
        {"beta", {2, 5}},
        {"geometric", {0.3}},
        {"binomial", {12, 0.4}},
        {"poisson", {4}},
        {"pascal", {3, 0.4}},
        {"negativeBinomial", {2, 0.6}},
        {"uniform", {-2, 7}},
        {"exponential", {0.5}},
        {"hyperexponential", {0.3, 2}},
        {"gamma", {2.5, 3}},
        {"erlang", {3, 2}},
        {"chiSquare", {4, 1.5}},
        {"weibull", {2, 3}},
        {"laplace", {1, 2}},
        {"logistic", {2, -1}},
        {"chi", {3, 2}},
        {"rayleigh", {1.5}},
        {"maxwell", {0.7}},
        {"triangular", {-1, 4, 2}},
    };
    for (const Case& c : cases) {
        const int code = find_named_distribution(c.name);
        ASSERT_GE(code, 0) << c.name;
        // Entry k receives the k-th raw moment, and the call asks for moments up to 2. For
        // normal(5, 2) that means raw[1] = 5 and raw[2] = 29, hence a variance of 29 - 25 = 4.
        double raw[4] = {};
        // The moment function is chosen by ordinal, which is not the code that the lookup returns,
        // so the code has to be converted first.
        call_moment_function(named_distribution_ordinal(code), 2, raw, c.parameters.data(),
                             static_cast<int>(c.parameters.size()));
        const double mean = raw[1];
        const double variance = raw[2] - raw[1] * raw[1];
        // Two points already fix moments 0 to 3, so mean and variance must hold from two states
        // on; six is the most states a named distribution may have.
        for (int states = 2; states <= 6; ++states) {
            Reduction r;
            const std::string error = error_of([&] { r = reduce(c.name, c.parameters, states); });
            // A refusal is recorded as a failure and the loop goes on, so one run reports each
            // family and state count that fails.
            if (!error.empty()) {
                ADD_FAILURE() << c.name << " on " << states << ": " << error;
                continue;
            }
            double total = 0.0, m1 = 0.0, m2 = 0.0;
            for (int i = 0; i < states; ++i) {
                total += r.probabilities[i];
                m1 += r.probabilities[i] * r.points[i];
                // The second moment is taken about the library's mean rather than about zero, so
                // it compares directly with the variance and no large squares have to cancel.
                m2 += r.probabilities[i] * (r.points[i] - mean) * (r.points[i] - mean);
            }
            EXPECT_NEAR(total, 1.0, 1e-12) << c.name << " on " << states;
            EXPECT_NEAR(m1, mean, 1e-9 * std::max(1.0, std::fabs(mean)))
                << c.name << " on " << states;
            EXPECT_NEAR(m2, variance, 1e-8 * std::max(1.0, variance)) << c.name << " on " << states;
        }
    }
}

TEST_F(NamedDistributionTest, GivenPointsTakeOnlyTheirProbabilities) {
    // Moments 0 to 2 of normal(1000, 1) about its mean: 1, 0, 1.
    const Reduction r = reduce("normal", {1000, 1}, 3, {998, 1000, 1002});
    // Three given points leave three unknown weights. In offsets -2, 0, 2 the equations are p0 +
    // p1 + p2 = 1, -2 p0 + 2 p2 = 0 and 4 p0 + 4 p2 = 1, which gives 1/8, 3/4, 1/8.
    EXPECT_NEAR(r.probabilities[0], 0.125, 1e-12);
    EXPECT_NEAR(r.probabilities[1], 0.75, 1e-12);
    EXPECT_NEAR(r.probabilities[2], 0.125, 1e-12);
    // Exact equality is meant here: given points are passed through to the output without any
    // arithmetic on them.
    EXPECT_EQ(r.points, (std::vector<double>{998, 1000, 1002}));
}

TEST_F(NamedDistributionTest, ParametersBreakingTheirRuleGiveTheArgumentError) {
    struct Case {
        const char* name;
        std::vector<double> parameters;
        const char* error;  // "" when accepted
    };
    // Neighbouring cases mark where a rule begins: binomial(3,0.5) is refused and binomial(4,0.5)
    // accepted, and the mode of a triangular may sit on neither end. The message repeats the name
    // as the caller wrote it, so gaussian is not reported as normal.
    const Case cases[] = {
        {"gaussian", {0, -1}, "Argument error -- gaussian(0,-1)"},
        {"normal", {0, 0}, "Argument error -- normal(0,0)"},
        {"binomial", {3, 0.5}, "Argument error -- binomial(3,0.5)"},
        {"binomial", {4, 0.5}, ""},
        {"binomial", {4.5, 0.5}, "Argument error -- binomial(4.5,0.5)"},
        {"weibull", {2.5, 1}, "Argument error -- weibull(2.5,1)"},
        {"weibull", {2, 1}, ""},
        {"beta", {2, 2}, "Argument error -- beta(2,2)"},
        {"beta", {2, 5}, ""},
        {"triangular", {0, 10, 0}, "Argument error -- triangular(0,10,0)"},
        {"triangular", {0, 10, 10}, "Argument error -- triangular(0,10,10)"},
        {"geometric", {1}, "Argument error -- geometric(1)"},
        {"logistic", {0, 1}, "Argument error -- logistic(0,1)"},
        {"uniform", {1, 1}, "Argument error -- uniform(1,1)"},
        {"exponential", {0.25}, ""},
        {"normal", {INFINITY, 1}, "Argument error -- normal(inf,1)"},
        {"poisson", {NAN}, "Argument error -- poisson(nan)"},
    };
    for (const Case& c : cases) {
        // The state count stays at 3 throughout, so the outcome depends on the name and parameters
        // alone.
        const std::string error = error_of([&] { reduce(c.name, c.parameters, 3); });
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST_F(NamedDistributionTest, SpreadsBeyondTheDoublesAreRefusedPlainly) {
    struct Case {
        const char* name;
        std::vector<double> parameters;
    };
    // The parameters are finite, but a value derived from them is not: the width is 2e308 where a
    // double ends near 1.8e308, and -b/a is -1e610. Such cases get a different message from a
    // broken parameter rule.
    const Case cases[] = {
        {"uniform", {-1e308, 1e308}},   // width overflows
        {"lognormal", {800, 1}},        // exp(800) overflows
        {"logistic", {1e-310, 1e300}},  // location -b/a overflows
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { reduce(c.name, c.parameters, 2); }),
                  "Unable to generate distribution.")
            << c.name;
}

TEST_F(NamedDistributionTest, WithoutTheLibraryNothingIsReduced) {
    // The name lookup inside reduce must still succeed without the library, as the error has to
    // come from the reduction. TearDown unloads a second time, so unloading twice has to be
    // allowed.
    unload_named_distribution_library();
    EXPECT_EQ(error_of([] {
                  reduce("normal", {0, 1}, 2);
              }),
              "Named distributions are not available");
}

// ---- In a model ------------------------------------------------------------------------------

class NamedDistributionModelTest : public NamedDistributionTest {
protected:
    // The base fixture goes first, so that the error hooks are off and the library is loaded. All
    // services are then saved before the install calls replace them; a save placed after an
    // install would restore the test's own version.
    void SetUp() override {
        NamedDistributionTest::SetUp();
        saved_plain_ = log_state.plain_log_mode;
        log_state.plain_log_mode = 1;
        saved_reset_hooks_ = run_context_reset_hooks();
        saved_event_services_ = event_parser_services;
        saved_expression_services_ = expression_services;
        saved_evaluator_services_ = evaluator_services;
        saved_parts_ = engine_for_compiler().parts;
        // Installing an engine returns the one before it, so swapping in null and then putting the
        // result back reads the current engine without changing it.
        saved_engine_ = install_compiler_engine(nullptr);
        install_compiler_engine(saved_engine_);
        // The parser is read by the same kind of swap but stays null until the install calls
        // below.
        saved_parser_ = set_named_distribution_parser(nullptr);
        install_compiler_with_engine();
        install_builtin_fold_hooks();
        install_evaluator();
        install_prob_evaluator();
        install_value_symbols();
        install_named_distributions();
        // Context and model point at each other, and the context is bound last, once its pointers
        // are set.
        context.compiled_model = &model;
        context.run_options = &options;
        model.owning_run_context = &context;
        binding_.emplace(context);
    }
    // Scanner, captures and binding are closed before the globals are restored, since they belong
    // to the test's own run. The parser and evaluator state is then reset, as it is global and
    // would carry over into the next test.
    void TearDown() override {
        scan_close(scanner_globals.the_scanner);
        while (text_sink.text_capture_count != 0) text_capture_end();
        text_sink.text_capture_end_pending = 0;
        binding_.reset();
        set_named_distribution_parser(saved_parser_);
        engine_for_compiler().parts = saved_parts_;
        install_compiler_engine(saved_engine_);
        evaluator_services = saved_evaluator_services_;
        expression_services = saved_expression_services_;
        event_parser_services = saved_event_services_;
        run_context_reset_hooks() = saved_reset_hooks_;
        reset_evaluator_state();
        reset_expression_globals();
        reset_event_globals();
        reset_declaration_globals();
        reset_link_globals();
        reset_sequence_parser_state();
        reset_perform_state();
        // A test may end with a compile that threw, so the mode is cleared here whatever that
        // compile left in it.
        error_state.compile_error_mode = 0;
        log_state.plain_log_mode = saved_plain_;
        NamedDistributionTest::TearDown();
    }

    // Compiles a program held in memory: the capture is opened first, because its buffer is where
    // the text is placed for the compiler. A compile error is passed on to the caller, but only
    // after the open captures have been ended.
    void compile_text(const std::string& text) {
        scanner_globals.source_path = "snippet";
        text_capture_begin(0x10000, 0x10000);
        text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        try {
            // Captures are ended in a loop on both ways out, so that levels opened during the
            // compile are closed too and the next call starts with none.
            compile_program(model, nullptr, 0);
        } catch (const JovError&) {
            while (text_sink.text_capture_count != 0) text_capture_end();
            throw;
        }
        while (text_sink.text_capture_count != 0) text_capture_end();
    }

    // Runs the rollback of the compiled model by hand. The order is fixed: nodes are prepared,
    // arrays allocated, the tree rolled back and the arrays freed; the result is read from the
    // context and so survives the freeing.
    double roll_back() {
        RollbackState& state = context.rollback_state;
        prepare_rollback_nodes(state);
        rollback_allocate_arrays(state);
        roll_back_tree(state);
        rollback_free_arrays(state);
        return context.expected_value;
    }

    CompiledModel model;
    RunOptions options;
    RunContext context;
    // Optional, so that the binding can begin in SetUp after the pointers are set and end in
    // TearDown before the services go back. It is declared after the context and so is destroyed
    // before it.
    std::optional<RunBinding> binding_;

private:
    int saved_plain_ = 0;
    RunContextResetHooks saved_reset_hooks_;
    EventParserServices saved_event_services_;
    ExpressionServices saved_expression_services_;
    EvaluatorServices saved_evaluator_services_;
    EngineParts saved_parts_;
    CompilerEngine* saved_engine_ = nullptr;
    NamedDistributionParser saved_parser_ = nullptr;
};

TEST_F(NamedDistributionModelTest, ModelsCompileAndRollBackWithTheReducedBranches) {
    struct Case {
        const char* program;
        double expected_value;
    };
    // The payoffs are moments the reduction keeps: the mean, E[X^2], the fourth central moment.
    const Case cases[] = {
        {"chance Score.{3} = normal(100, 15);\n"
         "sequence:\ngamble on Score then get Score\n",
         100.0},
        {"const mean = 90;\n"
         "chance Score.{low, mid, high} = gaussian(mean + 10, 15,);\n"
         "sequence:\ngamble on Score then get Score * Score\n",
         10225.0},
        {"chance Big.{6} = normal(1000, 1) = *, *, *, *, *, *;\n"
         "sequence:\ngamble on Big then get (Big - 1000) * (Big - 1000) * (Big - 1000) * (Big - "
         "1000)\n",
         3.0},
        {"chance Pick.{3} = uniform(0, 10) = 2, 5, 8;\n"
         "sequence:\ngamble on Pick then get Pick\n",
         5.0},
    };
    // The second program pays 100 * 100 + 15 * 15 = 10225, with its mean computed as 90 + 10. In
    // the fourth, the given points 2, 5, 8 lie evenly about the mean of uniform(0, 10), so the
    // weights are symmetric and the payoff is 5.
    for (const Case& c : cases) {
        const std::string error = error_of([&] { compile_text(c.program); });
        ASSERT_EQ(error, "") << c.program;
        // Taken after the compile and before the rollback: reducing a distribution during the
        // rollback must leave the context's own request as it was.
        const ReductionRequest before = context.reduction_request;
        double ev = 0.0;
        ASSERT_EQ(error_of([&] { ev = roll_back(); }), "") << c.program;
        EXPECT_NEAR(ev, c.expected_value, 1e-8 * std::max(1.0, c.expected_value)) << c.program;
        EXPECT_EQ(context.reduction_request.reduced_states, before.reduced_states);
        EXPECT_EQ(context.reduction_request.moment_count, before.moment_count);
        EXPECT_EQ(context.reduction_request.moments, before.moments);
    }
}

TEST_F(NamedDistributionModelTest, TheEventAndItsValueReceiveTheReduction) {
    compile_text(
        "chance Score.{3} = normal(100, 15);\nsequence:\ngamble on Score then get Score\n");
    // The cells are looked at after a rollback because that is when the distribution is reduced.
    roll_back();
    Event* event = model.FindEvent("Score");
    Symbol* value = model.FindSymbol("Score");
    // Fatal checks, since both pointers are dereferenced below.
    ASSERT_NE(event, nullptr);
    ASSERT_NE(value, nullptr);
    const double probabilities[] = {1.0 / 6, 2.0 / 3, 1.0 / 6};
    const double points[] = {100 - 15 * std::sqrt(3.0), 100.0, 100 + 15 * std::sqrt(3.0)};
    for (int i = 0; i < 3; ++i) {
        // The event's probabilities are an untyped block of cells, one per state, so the pointer
        // is cast before it is indexed. The points sit in the cells of the symbol that has the
        // same name as the event.
        ValueCell* p = static_cast<ValueCell*>(event->probability_cells) + i;
        EXPECT_TRUE(p->flags & kCellValid);
        EXPECT_NEAR(p->value, probabilities[i], 1e-12);
        ValueCell* x = symbol_cell(value, i);
        EXPECT_TRUE(x->flags & kCellValid);
        EXPECT_NEAR(x->value, points[i], 1e-10);
    }
}

TEST_F(NamedDistributionModelTest, BadInitializersStopTheCompileWithTheirMessage) {
    struct Case {
        const char* program;
        const char* error;
    };
    // Names are case-sensitive, so Normal is unknown. Seven states is one above the limit. A third
    // parameter for normal is reported as a missing parenthesis, because the parser expects the
    // list to end after the second.
    const Case cases[] = {
        {"chance C.{3} = Normal(0, 1);\n", "Unknown distribution"},
        {"chance C.{7} = normal(0, 1);\n", "Named distributions may have a maximum of six states"},
        {"chance C.{3} = normal(0);\n", "Too few initializers."},
        {"chance C.{3} = normal(0, 1, 2);\n", "Expected right parenthesis."},
    };
    for (const Case& c : cases) {
        const std::string error = error_of([&] { compile_text(c.program); });
        // The expected message is searched for inside the error text, which may hold more than the
        // message itself.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.program << " gave " << error;
    }
    // Without the library the program is already refused at compile time, not first in the
    // rollback.
    unload_named_distribution_library();
    const std::string error = error_of([&] { compile_text("chance C.{3} = normal(0, 1);\n"); });
    EXPECT_NE(error.find("Named distributions are not available"), std::string::npos) << error;
}

TEST_F(NamedDistributionModelTest, ABadParameterStopsTheRunWithTheArgumentError) {
    // This compile is not wrapped, so it must succeed: the rule for the parameters is applied when
    // the rollback reduces the distribution, not when the program is parsed.
    compile_text("chance C.{3} = binomial(3, 0.5);\nsequence:\ngamble on C then get C\n");
    const std::string error = error_of([&] { roll_back(); });
    EXPECT_NE(error.find("Argument error -- binomial(3,0.5)"), std::string::npos) << error;
}

}  // namespace
}  // namespace jov
