// Values averaged over events that are unknown at averaging nodes, prob symbols read at their
// payoff steps, and the compile-time checks of prob references.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lang/words.h"
#include "tests/engine/prob_fixture.h"

namespace jov {
namespace {

// Forecast (g, b) conditions Weather (s, r); Never's second state has probability 0.
const char* const kModel =
    "chance Forecast.{g, b} = {0.6};\n"
    "chance Weather.{s, r} given Forecast = {0.8}, {0.3};\n"
    "chance Never.{yes, no} = {1};\n"
    "value Big = 1.5;\n"
    "value ByWeather given Weather = 10, 20;\n"
    "value ByForecast given Forecast = 100, 200;\n"
    "value ByBoth given Forecast, Weather = 1, 2, 3, 4;\n"
    "integer value Rounded given Weather = 1, 2;\n"
    "prob value Chance given Weather = 1, Big;\n"
    "value ByNever given Never = 5, 7;\n"
    "value ByNeverTwice given Never, Forecast = 1, 2, 3, 4;\n";

class ValueSymbolsTest : public ProbFixture {
protected:
    // Reads a value as the interpreter does for a reference without a leaf.
    double read(const char* name) {
        Symbol* s = symbol(name);
        s->state_word &= ~kSymbolCached;
        EXPECT_EQ(evaluate_value_symbol(context, s, nullptr, nullptr), 1) << name;
        return value_symbol_cache(context, s);
    }

    // The payoff node that follows the first branch of the first node of the main sequence.
    PayoffNode* first_payoff() {
        auto* node = reinterpret_cast<EventNode*>(model.main_sequence);
        EXPECT_NE(node, nullptr);
        auto* payoff = reinterpret_cast<PayoffNode*>(node->first_group->next);
        EXPECT_TRUE(payoff && (payoff->verb == kVerbReceive || payoff->verb == kVerbPay));
        return payoff;
    }

    // Evaluates the payoff's first cell with `e` fixed in `state` above it, as the rollback does.
    double payoff_with(PayoffNode* payoff, Event* e, int state) {
        on_path(e, state);
        sequence_globals.current_payoff_cells = &payoff->cells;
        payoff->cells[0].flags &= ~kCellValid;
        return evaluate_value(context, &payoff->cells[0]);
    }
};

TEST_F(ValueSymbolsTest, AveragesOverEventsUnknownAtAveragingNodes) {
    struct Case {
        const char* name;
        const char* value;
        int forecast;  // -1 averaged, -2 not on the path, else the state fixed on the path
        int weather;
        double expected;
    } cases[] = {
        // Weather averaged under a known forecast: its conditional row weighs the cells.
        {"weather averaged, forecast good", "ByWeather", 0, -1, 0.8 * 10 + 0.2 * 20},
        {"weather averaged, forecast bad", "ByWeather", 1, -1, 0.3 * 10 + 0.7 * 20},
        // An unknown parent is summed over whether averaged or off the path.
        {"both averaged", "ByWeather", -1, -1, 0.6 * 10 + 0.4 * 20},
        {"forecast off the path", "ByWeather", -2, -1, 0.6 * 10 + 0.4 * 20},
        // Known evidence below the averaged event weighs by the posterior.
        {"forecast averaged, weather rain", "ByForecast", -1, 1, 0.3 * 100 + 0.7 * 200},
        {"forecast averaged, weather sun", "ByForecast", -1, 0, 0.8 * 100 + 0.2 * 200},
        // Two averaged events: the joint distribution.
        {"joint", "ByBoth", -1, -1, 0.48 * 1 + 0.12 * 2 + 0.12 * 3 + 0.28 * 4},
        {"one of two averaged", "ByBoth", 1, -1, 0.3 * 3 + 0.7 * 4},
        // Integer values are rounded after averaging.
        {"integer rounds down", "Rounded", 0, -1, 1.0},  // 1.2
        {"integer rounds up", "Rounded", 1, -1, 2.0},    // 1.7
    };
    compile(kModel);
    Event* forecast = event("Forecast");
    Event* weather = event("Weather");
    context.rollback_state.flags.run_in_progress = 1;
    for (const Case& c : cases) {
        context.ResetEvents();
        if (c.forecast != -2) on_path(forecast, c.forecast, c.forecast == -1);
        on_path(weather, c.weather, c.weather == -1);
        EXPECT_NEAR(read(c.value), c.expected, 1e-12) << c.name;
        // The averaged events are left unknown.
        if (c.weather == -1) {
            EXPECT_EQ(weather->current_state, -1) << c.name;
        }
        if (c.forecast == -1) {
            EXPECT_EQ(forecast->current_state, -1) << c.name;
        }
    }
}

TEST_F(ValueSymbolsTest, AveragingLimitsAndErrors) {
    compile(kModel);
    Event* forecast = event("Forecast");
    Event* weather = event("Weather");
    Event* never = event("Never");
    context.rollback_state.flags.run_in_progress = 1;

    // An impossible state weighs nothing; when every allowed combination is impossible the value
    // is 0.
    context.ResetEvents();
    on_path(never, -1, true);
    EXPECT_DOUBLE_EQ(read("ByNever"), 5.0);
    context.ResetEvents();
    on_path(never, -1, true);
    never->current_group->state_count = 1;
    never->current_group->states[0] = 1;  // only the impossible state is allowed
    EXPECT_DOUBLE_EQ(read("ByNever"), 0.0);

    // A prob value averaging above 1 is refused.
    context.ResetEvents();
    on_path(forecast, 0);
    on_path(weather, -1, true);
    EXPECT_EQ(error_of([&] { read("Chance"); }),
              "prob value \"Chance\": invalid probability value");

    // An unknown state that no averaging node explains names the event, in a run or outside one.
    context.ResetEvents();
    on_path(never, 0);
    set_event_state(context, forecast, -1);
    EXPECT_EQ(error_of([&] { read("ByNeverTwice"); }),
              "Influencing event \"Forecast\" is not in a known state.");
    context.rollback_state.flags.run_in_progress = 0;
    on_path(weather, -1, true);
    EXPECT_EQ(error_of([&] { read("ByWeather"); }),
              "Influencing event \"Weather\" is not in a known state.");
}

TEST_F(ValueSymbolsTest, NullLeafIsCachedOnlyWhenAlwaysCached) {
    compile(kModel);
    Event* weather = event("Weather");
    context.rollback_state.flags.run_in_progress = 1;
    Symbol* s = symbol("ByWeather");
    struct Case {
        bool averaged;
        bool forecast_known;
        bool always_cached;
        bool cached;
    } cases[] = {{false, true, false, false},
                 {false, true, true, true},
                 // An average over the weather alone stays valid.
                 {true, false, false, true},
                 {true, false, true, true},
                 // Given the forecast on the path it follows the forecast, which its own influences
                 // do not name: it is read afresh every time.
                 {true, true, false, false},
                 {true, true, true, false}};
    for (const Case& c : cases) {
        context.ResetEvents();
        if (c.forecast_known) on_path(event("Forecast"), 0);
        on_path(weather, 0, c.averaged);
        if (c.always_cached)
            s->value_flags |= kValueAlwaysCached;
        else
            s->value_flags &= ~kValueAlwaysCached;
        s->state_word &= ~kSymbolCached;
        ASSERT_EQ(evaluate_value_symbol(context, s, nullptr, nullptr), 1);
        EXPECT_EQ((s->state_word & kSymbolCached) != 0, c.cached)
            << c.averaged << c.forecast_known << c.always_cached;
    }
}

TEST_F(ValueSymbolsTest, ProbSymbolsGiveConditionalProbabilitiesAtTheirStep) {
    struct Case {
        const char* program;
        const char* fixed;  // the event gambled above the payoff
        int state;
        double expected;
    } cases[] = {
        {"sequence: gamble on Forecast then get prob(Weather.s) then gamble on Weather then get 0",
         "Forecast", 0, 0.8},
        {"sequence: gamble on Forecast then get prob(Weather.s) then gamble on Weather then get 0",
         "Forecast", 1, 0.3},
        // Bayes: the forecast given the weather already seen.
        {"sequence: gamble on Weather then get prob(Forecast.g) then gamble on Forecast then get 0",
         "Weather", 0, 0.8},
        {"sequence: gamble on Weather then pay prob(Forecast.b) then gamble on Forecast then get 0",
         "Weather", 1, 0.7},
        // An unrelated event above: the marginal.
        {"sequence: gamble on Never then get prob(Weather.r) then gamble on Weather then get 0",
         "Never", 0, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        compile(std::string(kModel) + c.program);
        context.rollback_state.flags.run_in_progress = 1;
        context.ResetEvents();
        Symbol* prob = nullptr;
        PayoffNode* payoff = first_payoff();
        for (CodeLeaf* l = cell_leaf_chain_of(&payoff->cells[0]); l; l = l->next_leaf)
            if (l->symbol && l->symbol->kind == kKwProb) prob = l->symbol;
        ASSERT_NE(prob, nullptr);
        const double v = payoff_with(payoff, event(c.fixed), c.state);
        EXPECT_NEAR(v, c.expected, 1e-12);
        // The read leaves the prob symbol's event in state 0.
        EXPECT_EQ(prob->owning_event->current_state, 0);
        context.command_program_running = 0;
        context.rollback_state.flags.run_in_progress = 0;
    }
}

TEST_F(ValueSymbolsTest, PerformCopiesReadProbSymbolsAtTheirOwnStep) {
    compile(std::string(kModel) +
            "sequence:\n"
            "gamble on Forecast.g then L: get prob(Weather.s) then gamble on Weather then get 0\n"
            "       on Forecast.b then perform L");
    context.rollback_state.flags.run_in_progress = 1;
    context.ResetEvents();
    auto* node = reinterpret_cast<EventNode*>(model.main_sequence);
    auto* original = reinterpret_cast<PayoffNode*>(node->first_group->next);
    auto* copy = reinterpret_cast<PayoffNode*>(node->first_group->next_group->next);
    ASSERT_NE(original, copy);
    ASSERT_EQ(original->cells, copy->cells);
    EXPECT_NEAR(payoff_with(original, event("Forecast"), 0), 0.8, 1e-12);
    EXPECT_NEAR(payoff_with(copy, event("Forecast"), 1), 0.3, 1e-12);
}

TEST_F(ValueSymbolsTest, ProbSymbolWithAllStatesImpossibleIsRefused) {
    compile(std::string(kModel) +
            "chance Test.{pos, neg} given Never = {1}, {1};\n"
            "sequence: gamble on Test then get prob(Never.no) then gamble on Never then get 0");
    context.rollback_state.flags.run_in_progress = 1;
    context.ResetEvents();
    PayoffNode* payoff = first_payoff();
    // Test.neg is impossible whatever Never is.
    EXPECT_EQ(error_of([&] { payoff_with(payoff, event("Test"), 1); }),
              "Cannot compute probability of event \"Never\" (requires division by zero).");
}

TEST_F(ValueSymbolsTest, ProbReferencesAreCheckedAtCompileTime) {
    struct Case {
        const char* sequence;
        const char* message;
    } cases[] = {
        {"sequence: gamble on Forecast then get prob(Forecast.g)",
         "Event already active in earlier lottery/decision."},
        {"sequence: dont gamble on Forecast then get prob(Weather.s) then gamble on Weather then "
         "get 0",
         "\"prob\", \"state\" and \"statename\" not valid within scope of \"dont\" lottery."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compile_error(std::string(kModel) + c.sequence), c.message) << c.sequence;
    }
}

}  // namespace
}  // namespace jov
