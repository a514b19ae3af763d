// Named distributions whose parameters or x values read other values: a "let" of such a value in
// a command program makes the event's probabilities and the value's branch points follow on the
// next read, and the rolled-back expected value with them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/command.h"
#include "engine/distribution_library.h"
#include "engine/evaluate.h"
#include "engine/named_distributions.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

class DistributionInvalidationTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void SetUp() override {
        install_named_distributions();
        load_named_distribution_library(JOV_NADIS_PATH);
        ASSERT_TRUE(named_distribution_library_loaded());
    }
    void TearDown() override {
        context.command_program_running = 0;
        unload_named_distribution_library();
    }

    void compile(const std::string& text) {
        try {
            fixture::compile_program_text(model, text, "model", 1);
        } catch (const JovError& error) {
            ADD_FAILURE() << "model: " << error.text() << " at "
                          << scanner_globals.the_scanner.token_line << ":"
                          << scanner_globals.the_scanner.token_column;
        }
        fixture::close_program_text();
        context.ResetEvents();
    }

    // Runs a command program as the document runner does; returns its error text ("" for none).
    std::string run(const std::string& text) {
        std::string error;
        fixture::capture_program_text(text, "commands");
        context.command_program_running = 1;
        try {
            scan_open(scanner_globals.the_scanner);
            run_command_statements(context);
        } catch (const JovError& raised) {
            error = raised.text();
        }
        context.command_program_running = 0;
        fixture::close_program_text();
        return error;
    }

    double roll_back() {
        RollbackState& state = context.rollback_state;
        prepare_rollback_nodes(state);
        rollback_allocate_arrays(state);
        roll_back_tree(state);
        rollback_free_arrays(state);
        return context.expected_value;
    }

    struct Reduction {
        std::vector<double> probabilities;
        std::vector<double> points;
    };

    // The event's probabilities and its value's points as the next read gives them.
    Reduction read(const char* name) {
        Reduction r;
        Event* event = model.FindEvent(name);
        Symbol* value = model.FindSymbol(name);
        EXPECT_NE(event, nullptr) << name;
        EXPECT_NE(value, nullptr) << name;
        if (!event || !value) return r;
        for (int i = 0; i < event->state_count; ++i) {
            ValueCell* p = static_cast<ValueCell*>(event->probability_cells) + i;
            ValueCell* x = symbol_cell(value, i);
            double pv = 0.0, xv = 0.0;
            EXPECT_EQ(fixture::raised_error([&] {
                          pv = evaluate_value(context, p);
                          xv = evaluate_value(context, x);
                      }),
                      "")
                << name << " state " << i;
            r.probabilities.push_back(pv);
            r.points.push_back(xv);
        }
        return r;
    }

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::DisplayPlaces places_{2};
    std::string log_;
    fixture::SessionLogCapture log_capture_{log_};
    fixture::EngineInstalled engine_;
    fixture::CompilerStateReset compiler_state_;
};

struct Case {
    const char* model;
    const char* event;
    const char* command;
    // The points after the command: a * (point before) + b.
    double scale;
    double shift;
    // The probabilities after the command; empty when they must stay as they were.
    std::vector<double> probabilities;
    double expected_value_after;
};

TEST_F(DistributionInvalidationTest, ALetOfAnInputGivesTheNewReductionOnTheNextRead) {
    const char* parameters =
        "value m = 100;\n"
        "value s = 15;\n"
        "chance Score.{4} = normal(m, s);\n"
        "sequence:\ngamble on Score then get Score\n";
    // Points m - d, m, m + d of a normal(m, 15): the outer two take 225 / (2 d^2) each.
    const char* x_values =
        "value m = 100;\n"
        "value s = 15;\n"
        "value d = 20;\n"
        "chance Pick.{3} = normal(m, s) = m - d, m, m + d;\n"
        "sequence:\ngamble on Pick then get Pick\n";
    const Case cases[] = {
        {parameters, "Score", "let m = 200;", 1.0, 100.0, {}, 200.0},
        {parameters, "Score", "let s = 30;", 2.0, -100.0, {}, 100.0},
        {parameters, "Score", "let m = 50; let s = 5;", 1.0 / 3, 50.0 - 100.0 / 3, {}, 50.0},
        {x_values, "Pick", "let m = 200;", 1.0, 100.0, {}, 200.0},
        {x_values, "Pick", "let d = 30;", 1.5, -50.0, {0.125, 0.75, 0.125}, 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        compile(c.model);
        EXPECT_NEAR(roll_back(), 100.0, 1e-9);
        const Reduction before = read(c.event);
        ASSERT_FALSE(before.points.empty());

        ASSERT_EQ(run(c.command), "");
        const Reduction after = read(c.event);
        ASSERT_EQ(after.points.size(), before.points.size());
        for (std::size_t i = 0; i < before.points.size(); ++i) {
            EXPECT_NEAR(after.points[i], c.scale * before.points[i] + c.shift, 1e-9)
                << "state " << i;
            const double p = c.probabilities.empty() ? before.probabilities[i] : c.probabilities[i];
            EXPECT_NEAR(after.probabilities[i], p, 1e-12) << "state " << i;
        }
        EXPECT_NEAR(roll_back(), c.expected_value_after, 1e-9);
    }
}

// A value that no distribution reads leaves the reduction valid; one a parameter reads clears it.
TEST_F(DistributionInvalidationTest, ALetOfAnUnrelatedValueLeavesTheReductionValid) {
    compile(
        "value m = 100;\n"
        "value s = 15;\n"
        "value other = 1;\n"
        "chance Score.{4} = normal(m, s);\n");
    const Reduction before = read("Score");
    ASSERT_EQ(run("let other = 2;"), "");
    Event* event = model.FindEvent("Score");
    Symbol* value = model.FindSymbol("Score");
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(static_cast<ValueCell*>(event->probability_cells)[i].flags & kCellValid) << i;
        EXPECT_TRUE(symbol_cell(value, i)->flags & kCellValid) << i;
    }
    ASSERT_EQ(run("let m = 101;"), "");
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(static_cast<ValueCell*>(event->probability_cells)[i].flags & kCellValid) << i;
        EXPECT_FALSE(symbol_cell(value, i)->flags & kCellValid) << i;
    }
    const Reduction after = read("Score");
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(after.points[i], before.points[i] + 1.0, 1e-9) << i;
}

// A parameter reading a value given another event follows that event's state in the roll-back.
TEST_F(DistributionInvalidationTest, AParameterFollowsTheStateOfTheEventItReads) {
    const char* payoffs[] = {"v", "X"};
    for (const char* payoff : payoffs) {
        SCOPED_TRACE(payoff);
        compile(std::string("chance E.{lo, hi} = {0.5};\n"
                            "value v given E = 10, 20;\n"
                            "chance X.{3} = normal(v, 1);\n"
                            "sequence:\ngamble on E then gamble on X then get ") +
                payoff + "\n");
        EXPECT_NEAR(roll_back(), 15.0, 1e-9);
    }
}

}  // namespace
}  // namespace jov
