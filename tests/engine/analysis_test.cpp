// The analysis entry: each exact method gives the values worked by hand; a run that fails or is
// cancelled comes back with its status and leaves the context ready for the next run (nothing
// running, no endpoint hook, no node of interest, no playback, events at their defaults, the
// libraries told), and the next run on the same context gives the right values.
#include "engine/analysis.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pump.h"
#include "engine/collector.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "platform/paths.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// D chooses between two lotteries on C; E adds 0 or 10 with even odds after either.
//   a: 100 (0.25) or 20 (0.75), plus E      b: 40 (0.6) or 50 (0.4), plus E
constexpr char kTwoLotteries[] =
    "decision D.{a, b};\n"
    "chance C.{x, y} given D = {0.25}, {0.6};\n"
    "chance E.{l, h} = {0.5};\n"
    "value V given D, C = 100, 20, 40, 50;\n"
    "value W given E = 0, 10;\n"
    "sequence:\n";
constexpr char kNeutralSequence[] =
    "decide on D then gamble on C then gamble on E then get V + W\n";
// After "use tolerance " and the tolerance.
constexpr char kRiskSequence[] =
    " then decide on D then gamble on C then gamble on E then get V + W\n";

struct Outcome {
    double p;
    double x;
};

double expected_value(const std::vector<Outcome>& lottery) {
    double ev = 0.0;
    for (const Outcome& o : lottery) ev += o.p * o.x;
    return ev;
}

// The certain equivalent under the exponential utility of risk tolerance r: risk averse for a
// positive r, risk seeking for a negative one.
double certain_equivalent(const std::vector<Outcome>& lottery, double r) {
    double u = 0.0;
    for (const Outcome& o : lottery) u += o.p * std::exp(-o.x / r);
    return -r * std::log(u);
}

// The whole lottery of an alternative: C's outcomes, each followed by E's.
std::vector<Outcome> alternative(double p_first, double first, double second) {
    std::vector<Outcome> lottery;
    for (const Outcome c : {Outcome{p_first, first}, Outcome{1.0 - p_first, second}})
        for (double w : {0.0, 10.0}) lottery.push_back({c.p * 0.5, c.x + w});
    return lottery;
}

// The user-function library of the tests, opened once more so that its record of calls can be
// read (the loader's open shares the same image).
struct TestLibrary {
    void* handle = dlopen(JOV_TESTLIB_PATH, RTLD_NOW | RTLD_LOCAL);
    std::string record() const {
        return reinterpret_cast<const char* (*)()>(dlsym(handle, "testlib_record"))();
    }
    void clear() const { reinterpret_cast<void (*)()>(dlsym(handle, "testlib_clear"))(); }
};

const TestLibrary& test_library() {
    static TestLibrary library;
    return library;
}

// A clock that moves a second on each reading, so that every pump of the rollback pumps.
class RacingClock : public PumpClock {
public:
    std::uint32_t now_ms() override { return now += 1000; }
    void sleep_ms(std::uint32_t) override {}
    std::uint32_t now = 0;
};

class AnalysisTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    static void SetUpTestSuite() {
        install_collector_hooks();
        install_policy_store_hooks();
    }

    void SetUp() override {
        ASSERT_NE(test_library().handle, nullptr) << dlerror();
        setenv("JOV_PROFILE", (testing::TempDir() + "analysis_test_no_profile.ini").c_str(), 1);
        host_.library_folder = [] { return std::string(path_directory(JOV_TESTLIB_PATH)); };
        saved_user_libraries_ = engine_for_compiler().parts.user_libraries;
        saved_reset_libraries_ = run_context_reset_hooks().reset_libraries;
        saved_library_reset_ = set_error_hook(ErrorHook::ResetLibraries, nullptr);
        install_user_libraries();
    }
    void TearDown() override {
        unload_user_function_libraries();
        engine_for_compiler().parts.user_libraries = saved_user_libraries_;
        run_context_reset_hooks().reset_libraries = saved_reset_libraries_;
        set_error_hook(ErrorHook::ResetLibraries, saved_library_reset_);
        unsetenv("JOV_PROFILE");
    }

    // Compiles the program into the test's context with the test library in use, ready for a
    // run that collects the objective's distribution.
    void compile(const std::string& text, bool lottery_cache = false) {
        options.lottery_optimization = lottery_cache ? 1 : 0;
        fixture::compile_program_text(model, text, "snippet", 0);
        load_user_function_library("TESTLIB")->flags |= kLibraryUsed;
        set_collect_mode(context.distribution_collector, 0, 0, 0);
        test_library().clear();
    }

    AnalysisResult run(AnalysisMethod method) {
        AnalysisRequest request;
        request.method = method;
        request.outputs.risk_profile = true;
        return run_analysis_request(context, request);
    }

    // What a run must leave behind however it ended.
    void expect_ready_for_the_next_run() {
        const RollbackState& rb = context.rollback_state;
        EXPECT_EQ(rb.flags.run_in_progress, 0);
        EXPECT_EQ(rb.profile.node_of_interest, nullptr);
        EXPECT_EQ(context.endpoint_hook_on, 0);
        EXPECT_EQ(context.endpoint_database.flags & kEndpointsPlayingBack, 0u);
        for (const Event* e = model.event_list; e; e = e->next) {
            SCOPED_TRACE(e->name);
            EXPECT_EQ(e->current_state, e->default_state < 0 ? 0 : e->default_state);
            EXPECT_EQ(e->current_group, nullptr);
            EXPECT_EQ(e->flags, 0u);
        }
    }

    void expect_the_neutral_values(const AnalysisResult& r) {
        ASSERT_EQ(r.status, AnalysisStatus::kComplete) << log;
        EXPECT_FALSE(r.error);
        EXPECT_NEAR(r.expected_value, 49.0, 1e-9);  // b: 0.6 x 40 + 0.4 x 50 + 5
        EXPECT_NEAR(r.certain_equivalent, 49.0, 1e-9);
        EXPECT_EQ(r.expected_value, context.expected_value);
        EXPECT_NE(r.profile, nullptr);
        EXPECT_EQ(context.distribution_collector.results_present, 1);
    }

    std::string log;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::TestHost host_;
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
    bool saved_user_libraries_ = false;
    decltype(run_context_reset_hooks().reset_libraries) saved_reset_libraries_ = nullptr;
    ErrorHookCallback saved_library_reset_;
};

TEST_F(AnalysisTest, ExactMethodsGiveTheValuesWorkedByHand) {
    const std::vector<Outcome> a = alternative(0.25, 100.0, 20.0);
    const std::vector<Outcome> b = alternative(0.6, 40.0, 50.0);
    const double ev = std::max(expected_value(a), expected_value(b));
    ASSERT_DOUBLE_EQ(ev, 49.0);

    struct Case {
        const char* name;
        AnalysisMethod method;
        bool lottery_cache;
        const char* mode;  // the mode word BEGIN_ANALYSIS receives
    };
    const Case cases[] = {
        {"full enumeration", AnalysisMethod::kFullEnumeration, false, "0x1"},
        {"fast sequence", AnalysisMethod::kFastSequence, false, "0x2"},
        {"lottery cache", AnalysisMethod::kFastSequence, true, "0x2"},
    };
    for (const Case& c : cases) {
        // 0: risk neutral; 100 risk averse; -100 risk seeking.
        for (const double tolerance : {0.0, 100.0, -100.0}) {
            SCOPED_TRACE(std::string(c.name) + ", tolerance " + std::to_string(tolerance));
            compile(std::string(kTwoLotteries) +
                        (tolerance == 0.0
                             ? kNeutralSequence
                             : "use tolerance " + std::to_string(tolerance) + kRiskSequence),
                    c.lottery_cache);
            const double ce = tolerance == 0.0 ? ev
                                               : std::max(certain_equivalent(a, tolerance),
                                                          certain_equivalent(b, tolerance));
            const AnalysisResult r = run(c.method);
            ASSERT_EQ(r.status, AnalysisStatus::kComplete) << log;
            EXPECT_NEAR(r.expected_value, ev, 1e-9);
            EXPECT_NEAR(r.certain_equivalent, ce, 1e-9);
            EXPECT_NE(r.profile, nullptr);
            EXPECT_EQ(context.rollback_state.flags.fast_sequence,
                      c.method == AnalysisMethod::kFastSequence);
            EXPECT_EQ(test_library().record(), std::string("BEGIN_ANALYSIS(5,0,0,") + c.mode + "," +
                                                   std::to_string(options.samples_initial) + "," +
                                                   std::to_string(options.samples_restart) +
                                                   ");END_ANALYSIS(0,1);");
            expect_ready_for_the_next_run();
        }
    }
}

TEST_F(AnalysisTest, RequestOutputsReachTheRun) {
    compile(std::string(kTwoLotteries) + kNeutralSequence);
    AnalysisRequest request;
    request.method = AnalysisMethod::kFullEnumeration;
    request.quiet = true;
    request.outputs.record_policy = true;
    request.outputs.policy_depth = 0;
    request.outputs.tree_display_levels = 2;
    request.outputs.show_progress = false;
    std::vector<std::string> steps;
    request.steps.rollback_starting = [&] {
        steps.push_back("starting");
        EXPECT_EQ(context.rollback_state.flags.run_in_progress, 1);
    };
    request.steps.rollback_finished = [&](double seconds) {
        steps.push_back("finished");
        EXPECT_GE(seconds, 0.0);
    };
    const AnalysisResult r = run_analysis_request(context, request);
    ASSERT_EQ(r.status, AnalysisStatus::kComplete) << log;
    EXPECT_EQ(steps, (std::vector<std::string>{"starting", "finished"}));
    EXPECT_DOUBLE_EQ(r.expected_value, 49.0);
    const RollbackState& rb = context.rollback_state;
    EXPECT_EQ(rb.policy.record_policy, 1);
    EXPECT_EQ(rb.policy.policy_depth, 0);
    EXPECT_EQ(rb.output.tree_display_levels, 2);
    EXPECT_EQ(rb.output.show_progress, 0);
    EXPECT_EQ(r.profile, nullptr);  // no risk profile asked for
    EXPECT_EQ(context.endpoint_hook_on, 0);
    // The libraries hear that the run is quiet.
    EXPECT_EQ(test_library().record().rfind("BEGIN_ANALYSIS(5,1,0,0x1,", 0), 0u)
        << test_library().record();
}

TEST_F(AnalysisTest, PayoffErrorLeavesTheContextReadyForTheNextRun) {
    // The payoff of C = y takes the logarithm of 0.
    compile(
        "chance C.{x, y} = {0.5};\n"
        "value Z given C = 1, 0;\n"
        "value V = @ln(Z);\n"
        "sequence:\ngamble on C then get V\n");
    context.rollback_state.profile.node_of_interest = model.main_sequence;
    const AnalysisResult failed = run(AnalysisMethod::kFullEnumeration);
    EXPECT_EQ(failed.status, AnalysisStatus::kFailed);
    EXPECT_TRUE(failed.error);
    EXPECT_EQ(failed.profile, nullptr);
    EXPECT_NE(log.find("*** ERROR *** "), std::string::npos) << log;
    EXPECT_ANY_THROW(rethrow_analysis_error(failed));
    expect_ready_for_the_next_run();
    // The error path sends RESET; a failed run never reaches END_ANALYSIS.
    EXPECT_EQ(test_library().record().find("END_ANALYSIS"), std::string::npos)
        << test_library().record();
    EXPECT_NE(test_library().record().find("RESET(0,1);"), std::string::npos)
        << test_library().record();

    compile(std::string(kTwoLotteries) + kNeutralSequence);
    expect_the_neutral_values(run(AnalysisMethod::kFastSequence));
    expect_ready_for_the_next_run();
}

// With the run's error hooks out nothing but the entry's guards puts the context back, and the
// same compiled model runs again.
TEST_F(AnalysisTest, GuardsAloneRestoreTheContextAfterAnErrorOrACancel) {
    fixture::ErrorHooksCleared hooks{fixture::kRunErrorHooks};
    compile(std::string(kTwoLotteries) + kNeutralSequence);

    // Playing back endpoints that were never recorded: the first endpoint is not found.
    context.endpoint_database.flags |= kEndpointsPlayingBack;
    context.rollback_state.profile.node_of_interest = model.main_sequence;
    AnalysisResult r = run(AnalysisMethod::kFullEnumeration);
    EXPECT_EQ(r.status, AnalysisStatus::kFailed);
    EXPECT_NE(log.find("Endpoint not found."), std::string::npos) << log;
    expect_ready_for_the_next_run();
    expect_the_neutral_values(run(AnalysisMethod::kFullEnumeration));

    // The user cancels at the first pump of the rollback.
    RacingClock clock;
    PumpClock* saved_clock = set_pump_clock(&clock);
    {
        fixture::TestHost cancelling;
        cancelling.pump = [] { pump_state.cancel_requested = 1; };
        r = run(AnalysisMethod::kFastSequence);
    }
    set_pump_clock(saved_clock);
    const bool cancelled = pump_state.cancel_requested != 0;
    pump_state.cancel_requested = 0;
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(r.status, AnalysisStatus::kCancelled);
    EXPECT_TRUE(r.error);
    expect_ready_for_the_next_run();
    EXPECT_EQ(test_library().record().find("END_ANALYSIS",
                                           test_library().record().rfind("BEGIN_ANALYSIS")),
              std::string::npos);
    expect_the_neutral_values(run(AnalysisMethod::kFastSequence));
    expect_ready_for_the_next_run();
}

}  // namespace
}  // namespace jov
