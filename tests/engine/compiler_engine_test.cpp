/*
 * Checks the engine's side of the compiler interface: how it reads and writes a run's settings,
 * which run it picks, what it answers when parts are absent, and how it is installed. A table
 * pairs a setting with a function returning a reference to its record field, so access through the
 * engine can be compared with direct access. The run is sought through the model's owner first,
 * then through the current binding; with neither, a setting reads 0 and a write is dropped. The
 * parts are a static member, so a test that changes them does so for every EngineForCompiler
 * object.
 */
#include "engine/compiler_engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/engine_interface.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

class CompilerEngineTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    fixture::CompilerServicesSaved services_;
    // A reference, not a copy: the tests work on the same object that install_engine_for_compiler
    // puts in place, which the last test confirms by address.
    EngineForCompiler& engine = engine_for_compiler();
};

// Each setting names one field of the run records; the field is found here by hand.
struct SettingCase {
    RunSetting which;
    const char* name;
    // Returns a reference so that one function serves for reading, writing and restoring the
    // field. The lambdas must spell out their reference return type; without it they would return
    // a copy, and writes would miss the record.
    std::function<std::int32_t&(RunContext&, RunOptions&)> field;
    bool in_options;  // a field of the run options (absent when the run has none)
};

// A setting without a row here is neither tested nor watched for stray writes from the others, so
// a new setting needs its own row.
std::vector<SettingCase> setting_cases() {
    return {
        {RunSetting::ExpressionOptimization, "expression_optimization",
         [](RunContext&, RunOptions& o) -> std::int32_t& { return o.expression_optimization; },
         true},
        {RunSetting::SeriesOptimization, "series_optimization",
         [](RunContext&, RunOptions& o) -> std::int32_t& { return o.series_optimization; }, true},
        {RunSetting::LotteryOptimization, "lottery_optimization",
         [](RunContext&, RunOptions& o) -> std::int32_t& { return o.lottery_optimization; }, true},
        {RunSetting::LinksSequenceMode, "links_sequence_mode",
         [](RunContext&, RunOptions& o) -> std::int32_t& { return o.links_sequence_mode; }, true},
        {RunSetting::AllowEventAlreadyActive, "AllowEventAlreadyActive",
         [](RunContext&, RunOptions& o) -> std::int32_t& { return o.AllowEventAlreadyActive; },
         true},
        {RunSetting::IgnoreUnsuppDataTypes, "IgnoreUnsuppDataTypes",
         [](RunContext&, RunOptions& o) -> std::int32_t& { return o.IgnoreUnsuppDataTypes; }, true},
        {RunSetting::FatPolicy, "fat_policy",
         [](RunContext&, RunOptions& o) -> std::int32_t& { return o.fat_policy; }, true},
        {RunSetting::AutomatedCaller, "automated_caller",
         [](RunContext& c, RunOptions&) -> std::int32_t& {
             // This field belongs to the run context itself and stays reachable when run_options
             // is null, which is why in_options is false for such rows.
             return c.rollback_state.flags.automated_caller;
         },
         false},
        {RunSetting::InformationMode, "information_mode",
         [](RunContext& c, RunOptions&) -> std::int32_t& {
             return c.rollback_state.information.information_mode;
         },
         false},
        {RunSetting::InformationFlag, "information_flag",
         [](RunContext& c, RunOptions&) -> std::int32_t& {
             return c.rollback_state.information.information_flag;
         },
         false},
        {RunSetting::Quiet, "quiet",
         [](RunContext& c, RunOptions&) -> std::int32_t& { return c.rollback_state.flags.quiet; }, false},
        {RunSetting::LogSuppressed, "log_suppressed",
         [](RunContext& c, RunOptions&) -> std::int32_t& {
             return c.rollback_state.output.log_suppressed;
         },
         false},
        {RunSetting::PolicyDepth, "policy_depth",
         [](RunContext& c, RunOptions&) -> std::int32_t& { return c.rollback_state.policy.policy_depth; },
         false},
        {RunSetting::FastSequence, "fast_sequence",
         [](RunContext& c, RunOptions&) -> std::int32_t& { return c.rollback_state.flags.fast_sequence; },
         false},
        {RunSetting::SimulationMode, "simulation_mode",
         [](RunContext& c, RunOptions&) -> std::int32_t& {
             return c.rollback_state.flags.simulation_mode;
         },
         false},
        {RunSetting::PartialCopy, "partial_copy",
         [](RunContext& c, RunOptions&) -> std::int32_t& { return c.partial_copy; }, false},
        {RunSetting::ProbWorkCount, "prob_work_count",
         [](RunContext& c, RunOptions&) -> std::int32_t& { return c.prob_work_count; }, false},
    };
}

TEST_F(CompilerEngineTest, EverySettingReadsAndWritesItsOwnRecordField) {
    for (const SettingCase& c : setting_cases()) {
        // A write reaches exactly the field; a field written directly reads back.
        std::int32_t& field = c.field(context, options);
        // Kept so that the field can be put back after each half of the check, leaving the records
        // unchanged for the next setting.
        const std::int32_t before = field;
        engine.set_setting(&model, c.which, 7301);
        EXPECT_EQ(field, 7301) << c.name;
        // Catches a setting mapped to a second field as well as its own: 7301 must not turn up in
        // any other row's field.
        for (const SettingCase& other : setting_cases()) {
            if (other.which == c.which) continue;
            EXPECT_NE(other.field(context, options), 7301) << c.name << " wrote " << other.name;
        }
        // Written past the engine and with a new value, so a getter that merely remembered the
        // 7301 passed to the setter would fail.
        field = -44;
        EXPECT_EQ(engine.setting(&model, c.which), -44) << c.name;
        field = before;

        // Without run options the options' settings read 0 and a write goes nowhere.
        context.run_options = nullptr;
        // The reference taken above is bound to the options object, not reached through the
        // pointer just cleared, so it can still show whether this write got through.
        engine.set_setting(&model, c.which, 5);
        // For quiet, say, the 5 is stored and read back, then undone; for fat_policy the read
        // gives 0 and the field still holds its earlier value.
        if (c.in_options) {
            EXPECT_EQ(engine.setting(&model, c.which), 0) << c.name;
            EXPECT_EQ(field, before) << c.name;
        } else {
            EXPECT_EQ(engine.setting(&model, c.which), 5) << c.name;
            field = before;
        }
        context.run_options = &options;
    }
}

TEST_F(CompilerEngineTest, TheModelsOwnRunComesBeforeTheCurrentOne) {
    RunOptions other_options;
    RunContext other;
    other.run_options = &other_options;
    CompiledModel other_model;
    other.compiled_model = &other_model;
    // Different values in the two runs let each read below show which run it came from: 1 for the
    // model's owner, 2 for the bound one.
    context.rollback_state.flags.quiet = 1;
    other.rollback_state.flags.quiet = 2;

    std::optional<RunBinding> bound;
    bound.emplace(other);
    EXPECT_EQ(engine.setting(&model, RunSetting::Quiet), 1);   // the owner
    EXPECT_EQ(engine.setting(nullptr, RunSetting::Quiet), 2);  // the current run
    EXPECT_EQ(engine.current_model(), &other_model);
    model.owning_run_context = nullptr;
    EXPECT_EQ(engine.setting(&model, RunSetting::Quiet), 2);  // no owner: the current run
    EXPECT_EQ(engine.link_context(model), nullptr);           // the link table needs an owner

    // No run at all: every setting reads 0, writes and resets change nothing.
    bound.reset();
    // Binding null leaves no current run, and the model's owner was cleared above, so neither
    // route leads to a run.
    bound.emplace(nullptr);
    EXPECT_EQ(engine.setting(&model, RunSetting::Quiet), 0);
    engine.set_setting(&model, RunSetting::Quiet, 9);
    EXPECT_EQ(context.rollback_state.flags.quiet, 1);
    EXPECT_EQ(other.rollback_state.flags.quiet, 2);
    EXPECT_EQ(engine.current_model(), nullptr);
    EXPECT_FALSE(engine.can_evaluate(&model));

    model.owning_run_context = &context;
    context.link_context = &other;
    EXPECT_EQ(engine.link_context(model), &other);
    // Compared by address, since equal numbers would not prove that the engine hands out the
    // owner's own counter. The null binding is still in force, so the owner alone is enough here.
    std::int32_t& depth = engine.node_depth(model);
    EXPECT_EQ(&depth, &context.depth);
}

TEST_F(CompilerEngineTest, PartsNotInstalledLeaveTheCompilersFallback) {
    // Empties the parts while the model still has its run, so the refusals below come from the
    // absent parts and not from an absent run.
    EngineForCompiler::parts = EngineParts{};
    EXPECT_FALSE(engine.can_evaluate(&model));
    EXPECT_FALSE(engine.folds_builtins());
    EXPECT_FALSE(engine.compile_user_call(model));
    engine.set_excel_lookup(true);  // nothing to switch without the built-ins

    EngineForCompiler::parts.evaluator = true;
    EngineForCompiler::parts.builtin_folds = true;
    EXPECT_TRUE(engine.can_evaluate(&model));
    EXPECT_TRUE(engine.folds_builtins());

    // The base class is the compiler without an engine: nothing to read, nothing to evaluate.
    CompilerEngine none;
    // Set to a nonzero value so that the 0 read next shows the base class ignores the record,
    // rather than happening to match it.
    options.expression_optimization = 1;
    EXPECT_EQ(none.setting(&model, RunSetting::ExpressionOptimization), 0);
    EXPECT_FALSE(none.can_evaluate(&model));
    EXPECT_FALSE(none.folds_builtins());
    EXPECT_EQ(none.current_model(), nullptr);
    Event event{};
    EXPECT_EQ(none.make_rollback_container(model, event), nullptr);
}

TEST_F(CompilerEngineTest, InstallingKeepsAnEngineAlreadyInstalled) {
    // A local object, so the installed pointer must stop referring to it before the test returns;
    // the null install below sees to that.
    EngineForCompiler stand_in;
    install_compiler_engine(&stand_in);
    install_engine_for_compiler();
    EXPECT_EQ(&compiler_engine(), &stand_in);
    install_compiler_engine(nullptr);
    install_engine_for_compiler();
    EXPECT_EQ(&compiler_engine(), &engine_for_compiler());
}

}  // namespace
}  // namespace jov
