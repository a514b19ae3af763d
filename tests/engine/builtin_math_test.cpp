// Numeric kernels of the financial, rounding, aggregate and statistical built-ins, checked
// against the values a spreadsheet gives for the same arguments (where the built-in follows a
// rule of its own, the row says so) and against their exact error texts.
#include "engine/builtin_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/evaluate.h"
#include "lang/code.h"

namespace jov {
namespace {

constexpr double kRelTol = 1e-12;

// The tolerance is relative above 1 and absolute below it: 40969.84 may be off by about 4e-8,
// while an expected 0 still allows 1e-12 instead of nothing. A not-a-number result fails, because
// no ordered comparison with it holds.
void expect_near_rel(double expected, double actual, double tolerance = kRelTol) {
    EXPECT_NEAR(actual, expected, tolerance * std::max(1.0, std::fabs(expected)))
        << "expected " << expected;
}

// Both string elements below are tagged with the address of this array, so it has to stay in place
// as long as they are used; static storage sees to that.
const char kText[] = "abc";
const double kString = make_tagged(kTagPoolString, kText);   // a string written in the program
const double kOtherString = make_tagged(kTagString, kText);  // a string from elsewhere
// The tag alone marks an empty element, so its pointer is null. What a kernel makes of it differs:
// @sum and @avg skip it, @npv takes it as a zero flow that still uses up a period, and the median
// counts it as 0.
const double kEmpty = make_tagged(kTagEmpty, nullptr);
const double kNa = na_element();

// A plain not-a-number is classed as a number by element_kind, so this tells "@na" from the result
// of an undefined calculation.
bool is_na(double value) { return element_kind(value) == ElementKind::not_available; }

// Errors are raised in batch mode without logging, so they show and log nothing.
class BuiltinMathTest : public ::testing::Test {
protected:
    // error_state outlives each test, so both modes are saved before they are overwritten and put
    // back in TearDown, which also runs after a failed test.
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode = 1;
        error_state.log_mode = 0;
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_;
    }

    // The text of the reported error that `call` raises.
    static std::string error_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const JovError& error) {
            return error.text();
        }
        // Reached only when the call returns. The failure is recorded without throwing, and the
        // empty string then fails the caller's comparison too, so a missing error cannot pass
        // unnoticed.
        ADD_FAILURE() << "no error raised";
        return {};
    }

    // What `call` throws, rethrown from inside a handler of `thrown`: "restart" for a series
    // restart, the text of a JovError, "nothing" when it throws nothing.
    template <typename Thrown>
    static std::string passed_on(Thrown thrown, const std::function<void()>& call) {
        // The inner try throws only so that the call runs inside a handler: rethrowing the current
        // exception with a bare throw ends the program when none is being handled. What the call
        // throws leaves that handler and reaches the outer try; if the call returns, the first
        // exception is dropped and the result is "nothing".
        try {
            try {
                throw thrown;
            } catch (...) {
                call();
            }
        } catch (const DeferredSeriesRestart&) {
            return "restart";
        } catch (const JovError& error) {
            return error.text();
        }
        return "nothing";
    }

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
};

const BuiltinContext kNoName{};
const BuiltinContext kNamed{"Profit", nullptr, false};
// The first name is missing, so a message falls back on the second: "encountered evaluating
// Sales". With both missing it says "during execution".
const BuiltinContext kEvaluatingOnly{nullptr, "Sales", false};
// The flag turns an error into a returned "@na", and the name then goes unused.
const BuiltinContext kArrayFormula{"Profit", nullptr, true};

// ---- Annuities and depreciation ---------------------------------------------------------------

struct ScalarCase {
    const char* what;
    double (*function)(const double*);
    std::vector<double> arguments;
    double expected;
};

TEST_F(BuiltinMathTest, AnnuityAndDepreciationMatchTheSpreadsheet) {
    // The built-ins take the amounts as positive numbers and in their own order, so 1000, 0.1, 2
    // stands for PMT(0.1,2,-1000): 1000 * 0.1 / (1 - 1.1^-2) = 576.19. For @syd in year 1 of 3 the
    // share is 3 / (1 + 2 + 3) of the 900 to write off, which is 450.
    const ScalarCase cases[] = {
        {"@pmt = PMT(0.1,2,-1000)", builtin_pmt, {1000, 0.1, 2}, 576.1904761904762},
        {"@pmt = PMT(0.005,360,-200000)", builtin_pmt, {200000, 0.005, 360}, 1199.1010503055138},
        {"@pv = PV(0.1,2,-576.19)", builtin_pv, {576.19, 0.1, 2}, 999.999173553719},
        {"@pv = PV(0.08,10,-100)", builtin_pv, {100, 0.08, 10}, 671.0081398941447},
        {"@fv = FV(0.1,2,-100)", builtin_fv, {100, 0.1, 2}, 210.0},
        {"@fv = FV(0.005,120,-250)", builtin_fv, {250, 0.005, 120}, 40969.836701614506},
        {"@rate = RRI(2,100,121)", builtin_rate, {121, 100, 2}, 0.1},
        {"@rate = RRI(7,1000,2000)", builtin_rate, {2000, 1000, 7}, 0.10408951367381225},
        {"@term = NPER(0.1,-100,0,210)", builtin_term, {100, 0.1, 210}, 2.0},
        {"@term = NPER(0.07,-500,0,10000)", builtin_term, {500, 0.07, 10000}, 12.939494907184297},
        {"@cterm = NPER(0.1,0,-100,121)", builtin_cterm, {0.1, 121, 100}, 2.0},
        {"@cterm = NPER(0.06,0,-1000,2000)", builtin_cterm, {0.06, 2000, 1000}, 11.895661045941875},
        {"@sln = SLN(1000,100,9)", builtin_sln, {1000, 100, 9}, 100.0},
        {"@sln = SLN(30000,7500,10)", builtin_sln, {30000, 7500, 10}, 2250.0},
        {"@syd = SYD(1000,100,3,1)", builtin_syd, {1000, 100, 3, 1}, 450.0},
        {"@syd = SYD(30000,7500,10,1)", builtin_syd, {30000, 7500, 10, 1}, 4090.909090909091},
        {"@syd = SYD(30000,7500,10,10)", builtin_syd, {30000, 7500, 10, 10}, 409.09090909090907},
        // At a rate of 0 the payments count without interest, as PV(0,10,-100) = 1000 does.
        {"@pv = PV(0,10,-100)", builtin_pv, {100, 0, 10}, 1000.0},
        {"@fv = FV(0,4,-10)", builtin_fv, {10, 0, 4}, 40.0},
        {"@pmt = PMT(0,12,-1200)", builtin_pmt, {1200, 0, 12}, 100.0},
        {"@term = NPER(0,-100,0,1000)", builtin_term, {100, 0, 1000}, 10.0},
    };
    // The rows with a rate of 0 fail if the usual annuity formula is applied to them, as it comes
    // to 0 / 0 there; the plain count gives 100 * 10 = 1000.
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.what);
        expect_near_rel(c.expected, c.function(c.arguments.data()));
    }
}

TEST_F(BuiltinMathTest, DoubleDecliningBalance) {
    struct Case {
        const char* what;
        double cost, salvage, life, period, expected;
    };
    // Each period takes 2 / life of what is left, but not below the salvage. For 1000, 100 and 5
    // years that is 400, 240, 144 and 86.4, which leaves 129.6, so period 5 takes only 29.6. With
    // a salvage of 900 the first period is cut from 400 to 100 and nothing remains for the second.
    // With no salvage the last period takes the whole 129.6 instead of 40% of it.
    const Case cases[] = {
        {"DDB(1000,100,5,1)", 1000, 100, 5, 1, 400.0},
        {"DDB(1000,100,5,2)", 1000, 100, 5, 2, 240.0},
        {"DDB(1000,100,5,5): what remains above the salvage", 1000, 100, 5, 5, 29.6},
        {"DDB(2400,300,10,1)", 2400, 300, 10, 1, 480.0},
        {"DDB(2400,300,10,2)", 2400, 300, 10, 2, 384.0},
        {"DDB(2400,300,10,9)", 2400, 300, 10, 9, 80.5306368},
        {"DDB(2400,300,10,10)", 2400, 300, 10, 10, 22.1225472},
        {"DDB(1000,900,5,1): capped at cost - salvage", 1000, 900, 5, 1, 100.0},
        {"DDB(1000,900,5,2): fully depreciated", 1000, 900, 5, 2, 0.0},
        {"life and period are truncated", 2400, 300, 10.9, 2.7, 384.0},
        // Own rule: the last period of the life takes all that remains above the salvage.
        {"last period takes the rest (1000,0,5,5)", 1000, 0, 5, 5, 129.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double args[] = {c.cost, c.salvage, c.life, c.period};
        expect_near_rel(c.expected, builtin_ddb(args));
    }
}

TEST_F(BuiltinMathTest, DoubleDecliningBalanceRejectsBadArguments) {
    struct Case {
        std::vector<double> args;
        const char* short_text;
        const char* named_text;
    };
    // A life of 0.9 and a period of 0.5 count as 0 once truncated, so both are refused. A period
    // may not exceed the life, so 6 of 5 fails. Not-a-number has to be caught as well, although a
    // test such as "period < 1" is false for it.
    const Case cases[] = {
        {{-1, 0, 5, 1},
         "@ddb, invalid cost or salvage",
         "@ddb, invalid cost or salvage, evaluating Profit."},
        {{1000, -1, 5, 1},
         "@ddb, invalid cost or salvage",
         "@ddb, invalid cost or salvage, evaluating Profit."},
        {{100, 200, 5, 1},
         "@ddb, invalid cost or salvage",
         "@ddb, invalid cost or salvage, evaluating Profit."},
        {{1000, 100, 0.9, 1}, "@ddb, invalid life", "@ddb, invalid life, evaluating Profit."},
        {{1000, 100, 1e12, 1}, "@ddb, invalid life", "@ddb, invalid life, evaluating Profit."},
        {{1000, 100, 5, 6}, "@ddb, invalid period", "@ddb, invalid period, evaluating Profit."},
        {{1000, 100, 5, 0.5}, "@ddb, invalid period", "@ddb, invalid period, evaluating Profit."},
        {{1000, 100, 5, NAN}, "@ddb, invalid period", "@ddb, invalid period, evaluating Profit."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.short_text);
        EXPECT_EQ(error_of([&] { builtin_ddb(c.args.data()); }), c.short_text);
        EXPECT_EQ(error_of([&] { builtin_ddb(c.args.data(), kNamed); }), c.named_text);
        EXPECT_TRUE(is_na(builtin_ddb(c.args.data(), kArrayFormula)));
    }
}

// ---- Rounding ---------------------------------------------------------------------------------

TEST_F(BuiltinMathTest, RoundingMatchesTheSpreadsheet) {
    struct Case {
        const char* what;
        double x, places;
        int mode;
        double expected;
    };
    // Nearest takes halves away from zero (-2.5 to -3, 1250 at -2 places to 1300), up moves away
    // from zero (-15.1 at -1 to -20) and down toward it (-1.99 to -1). The places are cut to an
    // integer, 1.9 to 1, and only their low 16 bits count: 65537 is 65536 + 1, so it acts as 1
    // place and gives 2.6.
    const Case cases[] = {
        {"ROUND(2.5,0)", 2.5, 0, kRoundNearest, 3.0},
        {"ROUND(-2.5,0)", -2.5, 0, kRoundNearest, -3.0},
        {"ROUND(0.5,0)", 0.5, 0, kRoundNearest, 1.0},
        {"ROUND(2.4999,0)", 2.4999, 0, kRoundNearest, 2.0},
        {"ROUND(1234,-2)", 1234, -2, kRoundNearest, 1200.0},
        {"ROUND(1250,-2)", 1250, -2, kRoundNearest, 1300.0},
        {"ROUND(-15,-1)", -15, -1, kRoundNearest, -20.0},
        {"ROUND(-1234.5678,2)", -1234.5678, 2, kRoundNearest, -1234.57},
        {"ROUND(3.14159,3)", 3.14159, 3, kRoundNearest, 3.142},
        {"ROUNDUP(1.21,1)", 1.21, 1, kRoundUp, 1.3},
        {"ROUNDUP(-1.21,1)", -1.21, 1, kRoundUp, -1.3},
        {"ROUNDUP(5,0)", 5, 0, kRoundUp, 5.0},
        {"ROUNDUP(3.2,0)", 3.2, 0, kRoundUp, 4.0},
        {"ROUNDUP(-15.1,-1)", -15.1, -1, kRoundUp, -20.0},
        {"ROUNDUP(1201,-2)", 1201, -2, kRoundUp, 1300.0},
        {"ROUNDDOWN(1.29,1)", 1.29, 1, kRoundDown, 1.2},
        {"ROUNDDOWN(-1.99,0)", -1.99, 0, kRoundDown, -1.0},
        {"ROUNDDOWN(12345,-3)", 12345, -3, kRoundDown, 12000.0},
        {"places truncated toward zero", 2.567, 1.9, kRoundNearest, 2.6},
        {"negative places truncated toward zero", 1234, -2.9, kRoundNearest, 1200.0},
        {"places taken as a 16-bit number", 2.567, 65537, kRoundNearest, 2.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double args[] = {c.x, c.places};
        expect_near_rel(c.expected, builtin_round(args, c.mode));
    }
}

// ---- @npv and @irr ----------------------------------------------------------------------------

TEST_F(BuiltinMathTest, NetPresentValue) {
    struct Case {
        const char* what;
        double rate;
        std::vector<double> flows;
        double expected;
    };
    // The first flow is already discounted by one period: 110 / 1.1 + 121 / 1.21 = 200. The empty
    // element keeps its place, so 133.1 is divided by 1.1^3 = 1.331 and the sum is again 100 +
    // 100; skipping it would divide by 1.21 and give 210.
    const Case cases[] = {
        {"NPV(0.1,110,121)", 0.1, {110, 121}, 200.0},
        {"a plain number: NPV(0.1,110)", 0.1, {110}, 100.0},
        {"NPV(0.1,-10000,3000,4200,6800)", 0.1, {-10000, 3000, 4200, 6800}, 1188.4434123352216},
        {"NPV(0.08,8000,9200,10000,12000,14500)",
         0.08,
         {8000, 9200, 10000, 12000, 14500},
         41922.061554932363},
        // Own rule: an empty element is a zero flow and still takes its period's discount.
        {"an empty element is a discounted zero flow", 0.1, {110, kEmpty, 133.1}, 200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_near_rel(c.expected, npv_of_flows(c.rate, c.flows, kNoName));
    }
}

TEST_F(BuiltinMathTest, NetPresentValueMeetingNa) {
    const std::vector<double> flows = {110, kNa, 121};
    EXPECT_EQ(error_of([&] { npv_of_flows(0.1, flows, kNamed); }),
              "\"@na\" encountered evaluating Profit");
    EXPECT_EQ(error_of([&] { npv_of_flows(0.1, flows, kEvaluatingOnly); }),
              "\"@na\" encountered evaluating Sales");
    EXPECT_EQ(error_of([&] { npv_of_flows(0.1, flows, kNoName); }),
              "\"@na\" encountered during execution.");
    EXPECT_TRUE(is_na(npv_of_flows(0.1, flows, kArrayFormula)));
}

TEST_F(BuiltinMathTest, InternalRateOfReturn) {
    struct Case {
        const char* what;
        double guess;
        std::vector<double> flows;
        double expected;
    };
    // A rate solves a row when the discounted flows sum to 0: -100 + 110 / 1.1 = 0. A guess of -1
    // would make the divisor 1 + rate zero, hence the start from 0. In the rows with two roots, x
    // = 1 + rate solves 100x^2 - 230x + 132 = 0, so x is 1.1 or 1.2 and the guess decides which is
    // found.
    const Case cases[] = {
        {"IRR(-100,110)", 0.1, {-100, 110}, 0.1},
        {"leading zero flows are skipped", 0.1, {0, kEmpty, -100, 110}, 0.1},
        {"a guess of -1 starts from 0", -1, {-100, 110}, 0.1},
        {"IRR(-70000,12000,15000,18000,21000,26000)",
         0.1,
         {-70000, 12000, 15000, 18000, 21000, 26000},
         0.08663094803653161},
        {"IRR(-70000,12000,15000,18000,21000)",
         0.1,
         {-70000, 12000, 15000, 18000, 21000},
         -0.021244848273410992},
        {"IRR(-70000,12000,15000,-0.1)", -0.1, {-70000, 12000, 15000}, -0.44350694133474056},
        {"IRR(-1000,0,0,1500): empty and zero flows inside",
         0.1,
         {-1000, kEmpty, 0, 1500},
         0.14471424255333187},
        {"flows in the other sign", 0.1, {100, -110}, 0.1},
        {"flows summing to zero give 0", 0.1, {-100, 50, 50}, 0.0},
        // Two roots (rates 0.1 and 0.2): Newton's method finds the one near the guess.
        {"two roots, guess near 0.1", 0.05, {100, -230, 132}, 0.1},
        {"two roots, guess near 0.2", 0.25, {100, -230, 132}, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 1e-12 goes to the solver; the result is compared at 1e-9 because a root reached by
        // iteration is only approximate.
        expect_near_rel(c.expected, irr_of_flows(c.guess, c.flows, 1e-12, kNoName), 1e-9);
    }
}

TEST_F(BuiltinMathTest, InternalRateOfReturnWithoutSolution) {
    // For -100, 50, -100 the equation 100x^2 - 50x + 100 = 0 has the discriminant 2500 - 40000,
    // below zero, so the search has to give up at some point instead of running on.
    const std::vector<std::vector<double>> no_solution = {
        {100, 200, 300},   // no sign change
        {-100, -200},      // no sign change
        {0, kEmpty, 0},    // no non-zero flow
        {},                // no flow at all
        {-100, 50, -100},  // a sign change but no real root: Newton never converges
    };
    for (const std::vector<double>& flows : no_solution) {
        SCOPED_TRACE(flows.size());
        EXPECT_EQ(error_of([&] { irr_of_flows(0.1, flows, 1e-12, kNoName); }), "@irr, no solution");
        // This text appends the bare name, without the word "evaluating" that the @ddb texts put
        // before it.
        EXPECT_EQ(error_of([&] { irr_of_flows(0.1, flows, 1e-12, kNamed); }),
                  "@irr, no solution Profit");
        EXPECT_TRUE(is_na(irr_of_flows(0.1, flows, 1e-12, kArrayFormula)));
    }
}

TEST_F(BuiltinMathTest, InternalRateOfReturnMeetingNa) {
    // In the first list the "@na" stands where leading zero and empty flows are skipped, and the
    // skipping must not swallow it. Without the "@na" both lists have the solution 0.1, so the
    // error has no other cause.
    for (const std::vector<double>& flows :
         {std::vector<double>{kNa, -100, 110}, std::vector<double>{-100, kNa, 110}}) {
        EXPECT_EQ(error_of([&] { irr_of_flows(0.1, flows, 1e-12, kNamed); }),
                  "\"@na\" encountered evaluating Profit");
        EXPECT_TRUE(is_na(irr_of_flows(0.1, flows, 1e-12, kArrayFormula)));
    }
}

// ---- Aggregates -------------------------------------------------------------------------------

struct AggregateCase {
    const char* what;
    AccumulateFn accumulate;
    std::vector<double> values;
    double expected;
};

TEST_F(BuiltinMathTest, AggregatesMatchTheSpreadsheet) {
    const std::vector<double> a = {2, 4, 4, 4, 5, 5, 7, 9};
    const std::vector<double> b = {1.5, 2.25, -3.75, 10, 0.125};
    // The deviation and variance divide by the count, not by the count less one: for 2 and 4 the
    // squares 1 + 1 over 2 give 1, where a sample deviation would give 1.41. In the logical
    // kernels a non-zero value is true, so -3 does not spoil the AND.
    const AggregateCase cases[] = {
        {"SUM", accumulate_sum, a, 40.0},
        {"PRODUCT", accumulate_product, a, 201600.0},
        {"COUNT", accumulate_count, a, 8.0},
        {"AVERAGE", accumulate_avg, a, 5.0},
        {"MIN", accumulate_min, a, 2.0},
        {"MAX", accumulate_max, a, 9.0},
        {"STDEVP", accumulate_std, a, 2.0},
        {"VARP", accumulate_var, a, 4.0},
        {"SUM b", accumulate_sum, b, 10.125},
        {"PRODUCT b", accumulate_product, b, -15.8203125},
        {"AVERAGE b", accumulate_avg, b, 2.025},
        {"MIN b", accumulate_min, b, -3.75},
        {"MAX b", accumulate_max, b, 10.0},
        {"STDEVP b", accumulate_std, b, 4.491937221288828},
        {"VARP b", accumulate_var, b, 20.1775},
        {"STDEVP(2,4)", accumulate_std, {2, 4}, 1.0},
        {"AND", accumulate_and, {1, 2, -3}, 1.0},
        {"AND with a zero", accumulate_and, {1, 0, 5}, 0.0},
        {"OR", accumulate_or, {0, 0, 3}, 1.0},
        {"OR of zeros", accumulate_or, {0, 0}, 0.0},
    };
    for (const AggregateCase& c : cases) {
        SCOPED_TRACE(c.what);
        expect_near_rel(c.expected, aggregate_of_values(c.accumulate, c.values, kNoName));
    }
}

TEST_F(BuiltinMathTest, AggregatesOverStringsAndEmptyElements) {
    // A string is treated differently from kernel to kernel. @avg adds nothing for it but counts
    // it, so 2, string, 4 gives 6 / 3 = 2; @std takes it as 0, so string, 2 has the mean 1 and the
    // deviation 1; @sum and @product leave it out. An empty element is left out of total and count
    // alike, also in last place, where the result still has to be completed.
    const AggregateCase cases[] = {
        {"@avg: a string counts toward the divisor only", accumulate_avg, {2, kString, 4}, 2.0},
        {"@count counts strings", accumulate_count, {2, kOtherString, 4}, 3.0},
        {"@count ignores @na", accumulate_count, {2, kNa, 4}, 2.0},
        {"@sum ignores strings", accumulate_sum, {2, kString, 4}, 6.0},
        {"@product ignores strings", accumulate_product, {2, kString, 4}, 8.0},
        {"@min: a string counts as 0", accumulate_min, {5, kString}, 0.0},
        {"@max: a string counts as 0", accumulate_max, {-5, kString, -2}, 0.0},
        {"@std: a string counts as 0", accumulate_std, {kString, 2}, 1.0},
        {"xland ignores strings", accumulate_and, {1, kString}, 1.0},
        {"xland: not-a-number is true", accumulate_and, {1, NAN}, 1.0},
        {"xlor: not-a-number is true", accumulate_or, {0, NAN}, 1.0},
        {"@sum: last element empty", accumulate_sum, {1, 2, kEmpty}, 3.0},
        {"@avg: last element empty", accumulate_avg, {2, 4, kEmpty}, 3.0},
        {"@avg: empty elements skipped", accumulate_avg, {kEmpty, 2, kEmpty, 4}, 3.0},
        {"@var: last element empty", accumulate_var, {2, 4, kEmpty}, 1.0},
        {"@std: last element empty", accumulate_std, {2, 4, kEmpty}, 1.0},
        {"@min: last element empty", accumulate_min, {3, 1, kEmpty}, 1.0},
        {"xland: last element empty", accumulate_and, {1, 0, kEmpty}, 0.0},
        {"@sum of nothing", accumulate_sum, {kEmpty}, 0.0},
        {"@product of nothing", accumulate_product, {kEmpty, kEmpty}, 1.0},
        {"@count of nothing", accumulate_count, {kEmpty}, 0.0},
        {"xland of nothing", accumulate_and, {kEmpty}, 1.0},
        {"xlor of nothing", accumulate_or, {kEmpty}, 0.0},
        {"@std of equal values is 0, not a rounding artefact",
         accumulate_std,
         {0.7, 0.7, 0.7, 0.7, 0.7},
         0.0},
        {"@var of equal values is 0", accumulate_var, {0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, 0.0},
    };
    for (const AggregateCase& c : cases) {
        SCOPED_TRACE(c.what);
        expect_near_rel(c.expected, aggregate_of_values(c.accumulate, c.values, kNoName));
    }
}

TEST_F(BuiltinMathTest, AggregateErrors) {
    // Two empty elements amount to no values at all. The text is shared by the three functions and
    // has no name in it, even though the context supplies Profit.
    for (AccumulateFn empty_list_error : {accumulate_avg, accumulate_min, accumulate_max}) {
        EXPECT_EQ(
            error_of([&] {
                aggregate_of_values(empty_list_error, std::vector<double>{kEmpty, kEmpty}, kNamed);
            }),
            "Empty \"@avg,min,max\" argument list.");
    }
    // Having no values is not an error for these two: the result is not-a-number, so a caller has
    // to test for it.
    for (AccumulateFn undefined_when_empty : {accumulate_std, accumulate_var}) {
        EXPECT_TRUE(std::isnan(
            aggregate_of_values(undefined_when_empty, std::vector<double>{kEmpty}, kNoName)));
    }
    // accumulate_count is absent because it passes over "@na" without an error.
    for (AccumulateFn na_error :
         {accumulate_sum, accumulate_avg, accumulate_min, accumulate_max, accumulate_std,
          accumulate_var, accumulate_product, accumulate_and, accumulate_or}) {
        const std::vector<double> values = {1, kNa, 2};
        EXPECT_EQ(error_of([&] { aggregate_of_values(na_error, values, kNamed); }),
                  "\"@na\" encountered evaluating Profit");
        EXPECT_EQ(error_of([&] { aggregate_of_values(na_error, values, kNoName); }),
                  "\"@na\" encountered during execution.");
    }
}

TEST_F(BuiltinMathTest, AggregateWalkNamesTheArgumentBeingRead) {
    // The dispatch hands over elements one by one and switches the names between arguments.
    const BuiltinContext first{"Costs", nullptr, false};
    const BuiltinContext second{"Revenue", nullptr, false};
    // The walk is given the address of a context, so both contexts are declared before it and
    // outlive it. The flag in add marks the last element.
    AggregateWalk walk(accumulate_sum, &first);
    walk.add(1, false);
    walk.add(kEmpty, false);
    walk.set_context(&second);
    EXPECT_EQ(error_of([&] { walk.add(kNa, true); }), "\"@na\" encountered evaluating Revenue");

    // The walk keeps its total across the change of name: (3 + 5) / 2 = 4. The empty element
    // arrives as the last one and still adds nothing to the divisor, otherwise the result would be
    // 8 / 3. The result is read with finish after the element flagged as last.
    AggregateWalk sum(accumulate_avg, &first);
    sum.add(3, false);
    sum.set_context(&second);
    sum.add(5, false);
    sum.add(kEmpty, true);
    EXPECT_DOUBLE_EQ(sum.finish(), 4.0);
}

// ---- Median and order statistics --------------------------------------------------------------

TEST_F(BuiltinMathTest, MedianMatchesTheSpreadsheet) {
    struct Case {
        const char* what;
        std::vector<double> values;
        double expected;
    };
    // With an even count the two middle values are averaged: 1, 2, 3, 4 gives 2.5. Elements
    // without a number stay in the list as 0, so 5, empty, 1, 3 is ordered as 0, 1, 3, 5 and gives
    // 2, where leaving the empty one out would give 3.
    const Case cases[] = {
        {"MEDIAN(1,3,2,4)", {1, 3, 2, 4}, 2.5},
        {"MEDIAN(3,1,2)", {3, 1, 2}, 2.0},
        {"MEDIAN(7)", {7}, 7.0},
        {"MEDIAN(2,4,4,4,5,5,7,9)", {9, 2, 5, 4, 7, 4, 5, 4}, 4.5},
        {"MEDIAN(12.5,3.75,8,21.25,5.5,9)", {12.5, 3.75, 8.0, 21.25, 5.5, 9.0}, 8.5},
        // Own rules: an empty element is a 0 at the end of the list, and so is a string.
        {"an empty element counts as 0", {5, kEmpty, 1, 3}, 2.0},
        {"a string counts as 0", {5, kString, 1}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> values = c.values;
        expect_near_rel(c.expected, median_of_values(values, kNoName));
    }
}

TEST_F(BuiltinMathTest, MedianOfNothingOrNa) {
    // With no values the median reports "@na", unlike @avg, which has a text of its own for an
    // empty list.
    std::vector<double> none;
    EXPECT_EQ(error_of([&] { median_of_values(none, kNamed); }),
              "\"@na\" encountered evaluating Profit");
    EXPECT_EQ(error_of([&] { median_of_values(none, kNoName); }),
              "\"@na\" encountered during execution.");
    EXPECT_TRUE(is_na(median_of_values(none, kArrayFormula)));

    std::vector<double> with_na = {1, kNa, 3};
    EXPECT_EQ(error_of([&] { median_of_values(with_na, kNamed); }),
              "\"@na\" encountered evaluating Profit");
    with_na = {1, kNa, 3};
    EXPECT_TRUE(is_na(median_of_values(with_na, kArrayFormula)));
}

TEST_F(BuiltinMathTest, LargeAndSmallMatchTheSpreadsheet) {
    const std::vector<double> table = {3, 1, 4, 1, 5, 9, 2, 6};  // sorted: 1 1 2 3 4 5 6 9
    struct Case {
        const char* what;
        std::vector<double> values;
        double k;
        bool largest, spreadsheet;
        double expected;
    };
    // Repeated values hold a position each, so the second smallest of 1, 1, 2 is 1. The
    // spreadsheet flag decides how a fractional k is made whole: 1.9 is cut to position 1 for
    // @large and gives 9, while 1.1 is rounded up to position 2 for xllarge and gives 6. Rounding
    // up also makes 0.5 valid as position 1. Empty elements take no position, unlike in the
    // median.
    const Case cases[] = {
        {"LARGE(t,1) is the maximum", table, 1, true, false, 9.0},
        {"SMALL(t,1) is the minimum", table, 1, false, false, 1.0},
        {"LARGE(t,3)", table, 3, true, false, 5.0},
        {"SMALL(t,2) with a repeated value", table, 2, false, false, 1.0},
        {"SMALL(t,8)", table, 8, false, false, 9.0},
        {"@large truncates k", table, 1.9, true, false, 9.0},
        {"@small truncates k", table, 3.99, false, false, 2.0},
        {"xllarge rounds k up", table, 1.1, true, true, 6.0},
        {"xlsmall rounds k up", table, 2.5, false, true, 2.0},
        {"xllarge with a whole k", table, 2, true, true, 6.0},
        {"xlsmall with k below 1", table, 0.5, false, true, 1.0},
        {"empty elements are left out", {3, kEmpty, 7}, 2, true, false, 3.0},
        {"a string counts as 0", {3, kString, 7}, 1, false, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> values = c.values;
        expect_near_rel(c.expected,
                        large_small_of_values(values, c.k, c.largest, c.spreadsheet, kNoName));
    }
}

TEST_F(BuiltinMathTest, LargeAndSmallPositionOutOfRange) {
    struct Case {
        double k;
        bool largest, spreadsheet;
        const char* short_text;
        const char* named_text;
    };
    // The buffer below holds four elements but three values, so position 4 is out of range. Of the
    // fractions, 0.9 is cut to 0 and 3.5 is rounded up to 4. The rows with the spreadsheet flag
    // expect the same @large and @small texts; only the rounding of k differs.
    const Case cases[] = {
        {0, true, false, "@large, position out of range",
         "@large, position out of range, evaluating Profit"},
        {0.9, true, false, "@large, position out of range",
         "@large, position out of range, evaluating Profit"},
        {4, false, false, "@small, position out of range",
         "@small, position out of range, evaluating Profit"},
        {-1, false, false, "@small, position out of range",
         "@small, position out of range, evaluating Profit"},
        {1e10, true, false, "@large, position out of range",
         "@large, position out of range, evaluating Profit"},
        {NAN, false, false, "@small, position out of range",
         "@small, position out of range, evaluating Profit"},
        {3.5, true, true, "@large, position out of range",
         "@large, position out of range, evaluating Profit"},
        {0, false, true, "@small, position out of range",
         "@small, position out of range, evaluating Profit"},
        {NAN, true, true, "@large, position out of range",
         "@large, position out of range, evaluating Profit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named_text);
        SCOPED_TRACE(c.k);
        // Three values and an empty element; the kernel rearranges its buffer, so each call
        // gets a fresh one.
        const auto call = [&](const BuiltinContext& context) {
            std::vector<double> values = {3, kEmpty, 1, 2};
            return large_small_of_values(values, c.k, c.largest, c.spreadsheet, context);
        };
        EXPECT_EQ(error_of([&] { call(kNoName); }), c.short_text);
        EXPECT_EQ(error_of([&] { call(kNamed); }), c.named_text);
        EXPECT_TRUE(is_na(call(kArrayFormula)));
    }
}

TEST_F(BuiltinMathTest, LargeAndSmallMeetingNa) {
    std::vector<double> values = {3, kNa, 1};
    EXPECT_EQ(error_of([&] { large_small_of_values(values, 1, true, false, kNamed); }),
              "\"@na\" encountered evaluating Profit");
    values = {3, kNa, 1};
    EXPECT_TRUE(is_na(large_small_of_values(values, 1, true, false, kArrayFormula)));
}

// ---- @sumproduct ------------------------------------------------------------------------------

TEST_F(BuiltinMathTest, SumproductMatchesTheSpreadsheet) {
    const std::vector<double> a = {1, 2, 3}, b = {4, 5, 6};
    const std::vector<double> m1 = {1, 2, 3, 4}, m2 = {0.5, 0.25, 2, -1}, m3 = {2, 2, 2, 2};
    const std::vector<double> holes = {1, kEmpty, 3};
    const std::vector<double> one = {7}, other = {3};

    const ValueBlock rows[] = {{1, 3, a}, {1, 3, b}};
    EXPECT_DOUBLE_EQ(sumproduct_of_blocks(rows, kNoName), 32.0);

    const ValueBlock squares[] = {{2, 2, m1}, {2, 2, m2}, {2, 2, m3}};
    EXPECT_DOUBLE_EQ(sumproduct_of_blocks(squares, kNoName), 2.0 * (0.5 + 0.5 + 6 - 4));

    // The empty element counts as 0 and wipes out its own product only: 4 * 1 + 5 * 0 + 6 * 3 =
    // 22.
    const ValueBlock with_empty[] = {{1, 3, b}, {1, 3, holes}};
    EXPECT_DOUBLE_EQ(sumproduct_of_blocks(with_empty, kNoName), 4.0 + 18.0);

    const ValueBlock numbers[] = {{1, 1, one}, {1, 1, other}};
    EXPECT_DOUBLE_EQ(sumproduct_of_blocks(numbers, kNoName), 21.0);
}

TEST_F(BuiltinMathTest, SumproductErrors) {
    const std::vector<double> a = {1, 2, 3};
    // Both blocks hold the same three values; only the shapes differ, 1 x 3 against 3 x 1, and an
    // equal count of elements is not enough.
    const ValueBlock mismatched[] = {{1, 3, a}, {3, 1, a}};
    EXPECT_EQ(error_of([&] { sumproduct_of_blocks(mismatched, kNamed); }),
              "Error executing @sumproduct for Profit");
    EXPECT_EQ(error_of([&] { sumproduct_of_blocks(mismatched, kEvaluatingOnly); }),
              "Error executing @sumproduct for Sales");
    EXPECT_EQ(error_of([&] { sumproduct_of_blocks(mismatched, kNoName); }),
              "Error executing @sumproduct");

    const ValueBlock single[] = {{1, 3, a}};
    EXPECT_EQ(error_of([&] { sumproduct_of_blocks(single, kNamed); }),
              "Too few arguments to @sumproduct evaluating Profit");
    EXPECT_EQ(error_of([&] { sumproduct_of_blocks(single, kNoName); }),
              "Too few arguments to @sumproduct");
}

TEST_F(BuiltinMathTest, SumproductOfAStringGivesAPlainNotANumber) {
    const std::vector<double> a = {1, kString}, b = {2, 3};
    const ValueBlock blocks[] = {{1, 2, a}, {1, 2, b}};
    const double result = sumproduct_of_blocks(blocks, kNoName);
    EXPECT_TRUE(std::isnan(result));
    // The string's own tag must not survive the multiplication, or the result would be classed as
    // a string by whoever reads it next. std::isnan alone does not show that, so the kind is
    // checked as well.
    EXPECT_EQ(element_kind(result), ElementKind::number);
}

// ---- Errors caught while a buffer is held -------------------------------------------------------

TEST_F(BuiltinMathTest, OperandReadErrorsPassTheSeriesRestartThrough) {
    const char* routines[] = {kRoutineLarge, kRoutineSmall, kRoutineListFunction,
                              kRoutineSumproduct};
    for (const char* routine : routines) {
        SCOPED_TRACE(routine);
        // A restart has to come out unchanged in both states of the pool, even in the one where a
        // reported error is replaced.
        for (bool pool_holds_blocks : {true, false}) {
            EXPECT_EQ(
                passed_on(DeferredSeriesRestart{},
                          [&] { rethrow_operand_read_error(routine, pool_holds_blocks, kNamed); }),
                "restart");
        }

        // A reported error passes on as caught once the pool has been released.
        const JovError earlier(kErrNone, "earlier error", false);
        EXPECT_EQ(passed_on(earlier, [&] { rethrow_operand_read_error(routine, false, kNamed); }),
                  "earlier error");

        // With blocks still in the pool the caught text is replaced: the new one gives the routine
        // and the name Profit, and "earlier error" is lost.
        EXPECT_EQ(passed_on(earlier, [&] { rethrow_operand_read_error(routine, true, kNamed); }),
                  std::string("Error executing ") + routine + " for Profit");
    }
}

}  // namespace
}  // namespace jov
