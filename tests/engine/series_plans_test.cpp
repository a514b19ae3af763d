// The compile's series pass: each series is judged on its own. A value that reads one series is
// dependent while that series is optimized and invariant for every other, so the marks the pass
// leaves on the symbols while it works on one series never decide for the next.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/compiler_engine.h"
#include "engine/run_context.h"
#include "lang/expr.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

class SeriesPlansTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    // Whether the interval from 2 to 6 of series `name` got a plan.
    bool planned(const char* name) {
        Symbol* s = lookup_value_name(model, name, kMustExist, false);
        EXPECT_EQ(s->kind, kKwSeries) << name;
        return static_cast<SeriesInterval**>(s->cells)[2]->plan != nullptr;
    }
};

TEST_F(SeriesPlansTest, EachSeriesIsJudgedWithoutTheMarksOfTheOthers) {
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::pair<const char*, bool>> plans;  // worked out by hand
    };
    const Case cases[] = {
        {"a value that reads the first series only",
         "value V = A[1];\n"
         "series A = from 1: 0, from 2 to 6: A[$-1] + V;\n"
         "series B = from 1: 0, from 2 to 6: B[$-1] + V;\n"
         "series C = from 1: 0, from 2 to 6: C[$-1] * 2 + V;\n",
         {{"A", false}, {"B", true}, {"C", true}}},
        {"a value that reads the last series only",
         "value V = C[1];\n"
         "series A = from 1: 0, from 2 to 6: A[$-1] + V;\n"
         "series B = from 1: 0, from 2 to 6: B[$-1] + V;\n"
         "series C = from 1: 0, from 2 to 6: C[$-1] + V;\n",
         {{"A", true}, {"B", true}, {"C", false}}},
        {"values in a chain, each series read by one link",
         "value X = B[2] + 1;\n"
         "value W = X * 2;\n"
         "series A = from 1: 0, from 2 to 6: A[$-1] + W;\n"
         "series B = from 1: 0, from 2 to 6: B[$-1] + W;\n"
         "series C = from 1: 0, from 2 to 6: C[$-1] + X;\n",
         {{"A", true}, {"B", false}, {"C", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.Release();
        options.series_optimization = 1;
        fixture::compile_program_text(model, std::string(c.program) + "sequence: get 1\n",
                                      "snippet", 0);
        for (const auto& [series, plan] : c.plans) EXPECT_EQ(planned(series), plan) << series;
    }
}

// An engine whose run does not list the series while it clears the symbols' state words: the
// compile's series pass then walks the symbols itself, the way a compile without a run goes.
class WalkingEngine : public EngineForCompiler {
public:
    bool clear_symbol_flags_listing_series(CompiledModel&, std::vector<Symbol*>&) override {
        return false;
    }
};

// Everything the series pass and the clearing of the state words leave in the model, free of
// addresses: every symbol's state word, and every interval's plan, step by step.
// `plans` counts the plans.
std::string series_outcome(CompiledModel& model, int& plans) {
    std::ostringstream out;
    plans = 0;
    out << "series storage " << model.settings.series_storage << "\n";
    for (Symbol* s : model.symbols) {
        out << s->name_view() << " state " << s->state_word << "\n";
        if (s->kind != kKwSeries || s->segment_count <= 0 || !s->cells) continue;
        auto** cells = static_cast<SeriesInterval**>(s->cells);
        for (std::int32_t i = 0; i < s->cell_count; i += 2) {
            out << " interval " << i / 2 << ":";
            if (!cells[i] || !cells[i]->plan) {
                out << " no plan\n";
                continue;
            }
            ++plans;
            const auto* p = static_cast<const std::uint8_t*>(cells[i]->plan);
            SeriesPlanStep step;
            do {
                p += read_series_plan_step(p, step);
                out << " " << step.kind << "/" << step.offset;
            } while (!step.last);
            out << "\n";
        }
    }
    return out.str();
}

TEST_F(SeriesPlansTest, ListingTheSeriesInTheClearingWalkGivesWhatTheSeriesPassOwnWalkGives) {
    struct Case {
        const char* program;
        int plans;  // worked out by hand
        int series_optimization = 1;
    };
    const Case cases[] = {
        {"value V = A[1];\n"
         "series A = from 1: 0, from 2 to 6: A[$-1] + V;\n"
         "series B = from 1: 0, from 2 to 6: B[$-1] + V;\n"
         "series C = from 1: 0, from 2 to 6: C[$-1] * 2 + V;\n",
         2},
        // Made in another order than the names sort; a chain of values between them, through
        // which Y reads itself (Z reads Y).
        {"series Z = from 1: 1, from 2 to 8: Z[$-1] + Y[$-1] + W;\n"
         "value X = Z[2] + 1;\n"
         "value W = X * 2;\n"
         "series Y = from 1: 0, from 2 to 8: Y[$-1] * 2 + W;\n"
         "series M = from 1: 3, from 2: M[$-1] - 1, from 5 to 8: M[$-2] + Y[$-1];\n",
         2},
        // Series read through events and by values that depend on the events.
        {"chance E.{x, y} = {0.5};\n"
         "value G given E = 1, 2;\n"
         "series S = from 1: G, from 2 to 5: S[$-1] + G;\n"
         "series T = from 1: 0, from 2 to 5: T[$-1] + S[$-1];\n"
         "value H = T[5] + S[2];\n",
         2},
        // The same with series optimization off.
        {"series P = from 1: 0, from 2 to 6: P[$-1] + 1;\n"
         "series Q = from 1: 0, from 2 to 6: Q[$-1] + P[$-1];\n",
         0, 0},
        {"series P = from 1: 0, from 2 to 6: P[$-1] + 1;\n"
         "series Q = from 1: 0, from 2 to 6: Q[$-1] + P[$-1];\n",
         2},
        {"value U = 4;\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string text = std::string(c.program) + "sequence: get 1\n";
        std::string outcome[2];
        int plans[2];
        for (int walking = 0; walking < 2; ++walking) {
            WalkingEngine walking_engine;
            CompilerEngine* installed =
                install_compiler_engine(walking ? &walking_engine : &engine_for_compiler());
            model.Release();
            options.series_optimization = c.series_optimization;
            fixture::compile_program_text(model, text, "snippet", 0);
            install_compiler_engine(installed);
            outcome[walking] = series_outcome(model, plans[walking]);
        }
        EXPECT_EQ(outcome[0], outcome[1]);
        EXPECT_EQ(plans[0], c.plans) << outcome[0];
        EXPECT_EQ(plans[1], c.plans) << outcome[1];
    }
}

}  // namespace
}  // namespace jov
