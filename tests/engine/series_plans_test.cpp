// The compile's series pass: each series is judged on its own. A value that reads one series is
// dependent while that series is optimized and invariant for every other, so the marks the pass
// leaves on the symbols while it works on one series never decide for the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace jov
