// The prob evaluator: probability query statements with their exact output and formula trace,
// evidence, decisions enumerated as conditions, zero denominators, probability rows of
// expressions, and nested saving.
#include <gtest/gtest.h>

#include <string>

#include "core/number_display.h"
#include "tests/engine/prob_fixture.h"

namespace jov {
namespace {

// Forecast (Good, Bad) conditions Weather (Sun, Rain); Coin is unrelated; the decision Act
// conditions Outcome; a Flag whose Tail state can never happen under Source.
const char* const kWeather =
    "chance Forecast.{Good, Bad} = {0.6};\n"
    "chance Weather.{Sun, Rain} given Forecast = {0.8}, {0.3};\n"
    "chance Coin.{2} = {0.5};\n"
    "decision Act.{a, b};\n"
    "chance Outcome.{x, y} given Act = {0.9}, {0.2};\n"
    "chance Source.{g, b} = {0.5};\n"
    "chance Flag.{Head, Tail} given Source = {1}, {1};\n"
    "value Q = 0.7;\n"
    "chance Mood.{up, down} given Forecast = default: {0.5}, case Forecast.Good: {Q};\n";

class ProbTest : public ProbFixture {
protected:
    // Runs one query statement and returns what it wrote to the session log.
    std::string query(const std::string& text) {
        log.clear();
        scan_open(scanner_globals.the_scanner);
        scan_set_text(scanner_globals.the_scanner, text);
        scan_next_token(scanner_globals.the_scanner);
        try {
            run_probability_query(context);
        } catch (const JovError&) {
            scan_close(scanner_globals.the_scanner);
            throw;
        }
        EXPECT_EQ(scanner_globals.the_scanner.current_kind, kTokenEnd) << text;
        scan_close(scanner_globals.the_scanner);
        return log;
    }

    std::string query_error(const std::string& text) {
        return error_of([&] {
            try {
                query(text);
            } catch (const JovError&) {
                scan_close(scanner_globals.the_scanner);
                throw;
            }
        });
    }
};

TEST_F(ProbTest, QueriesPrintTheirProbabilities) {
    compile(kWeather);
    struct Case {
        const char* statement;
        const char* output;
    } cases[] = {
        // Distributions of free targets under each enumerated condition.
        {"Weather given Forecast",
         "\r\n~~~Forecast.Good\r\n------Weather.Sun: 0.8000\r\n------Weather.Rain: 0.2000"
         "\r\n~~~Forecast.Bad\r\n------Weather.Sun: 0.3000\r\n------Weather.Rain: 0.7000\r\n"},
        {"Weather.Sun given Forecast.Good", "\r\n : 0.8000\r\n"},
        {"Weather.Sun | Forecast.Bad", "\r\n : 0.3000\r\n"},
        // Marginal, summed over the unknown parent.
        {"Weather.Sun", "\r\n : 0.6000\r\n"},
        // Evidence below the target divides by its probability.
        {"Forecast.Good given Weather.Sun", "\r\n : 0.8000\r\n"},
        {"Forecast given Weather.Rain",
         "\r\n---Forecast.Good: 0.3000\r\n---Forecast.Bad: 0.7000\r\n"},
        // Several targets without evidence: the joint probability.
        {"Forecast.Good, Weather.Rain", "\r\n : 0.1200\r\n"},
        // Evidence that no link joins to the target is not used.
        {"Weather.Sun given Coin.s1", "\r\n : 0.6000\r\n"},
        {"Coin", "\r\n---Coin.s1: 0.5000\r\n---Coin.s2: 0.5000\r\n"},
        // A decision conditioning the target is enumerated even when the query does not name it.
        {"Outcome.x", "\r\n~~~Act.a\r\n : 0.9000\r\n~~~Act.b\r\n : 0.2000\r\n"},
        {"Outcome given Act.b", "\r\n---Outcome.x: 0.2000\r\n---Outcome.y: 0.8000\r\n"},
        // Enumerated conditions without free targets keep the ordering across the evidence.
        {"Forecast.Good given Weather",
         "\r\n~~~Weather.Sun\r\n : 0.8000\r\n~~~Weather.Rain\r\n : 0.3000\r\n"},
        // A zero denominator prints "?".
        {"Source.g given Flag.Tail", "\r\n : ?\r\n"},
        {"Source given Flag.Tail", "\r\n---Source.g: ?\r\n---Source.b: ?\r\n"},
        {"Flag.Tail", "\r\n : 0.0000\r\n"},
        // A table written by cases, one row of expressions.
        {"Mood given Forecast",
         "\r\n~~~Forecast.Good\r\n------Mood.up: 0.7000\r\n------Mood.down: 0.3000"
         "\r\n~~~Forecast.Bad\r\n------Mood.up: 0.5000\r\n------Mood.down: 0.5000\r\n"},
        {"Forecast.Bad given Mood.down", "\r\n : 0.5263\r\n"},  // 0.2 / 0.38
    };
    for (const Case& c : cases) EXPECT_EQ(query(c.statement), c.output) << c.statement;
}

TEST_F(ProbTest, QueriesFollowTheWorkspaceNumberSettings) {
    compile(kWeather);
    // P(Bad | down) = 0.4 x 0.5 / (0.6 x 0.3 + 0.4 x 0.5) = 0.2 / 0.38 = 0.526315...
    init_numeric_settings(number_display);  // a new workspace: 1 place, threshold 1e-12
    EXPECT_EQ(query("Forecast.Bad given Mood.down"), "\r\n : 0.5\r\n");
    EXPECT_EQ(query("Forecast given Mood.down"),
              "\r\n---Forecast.Good: 0.5\r\n---Forecast.Bad: 0.5\r\n");
    number_display.decimal_places = 3;
    EXPECT_EQ(query("Forecast given Mood.down"),
              "\r\n---Forecast.Good: 0.474\r\n---Forecast.Bad: 0.526\r\n");
    // A probability below the zero threshold prints as 0.
    number_display.zero_threshold = 0.5;
    EXPECT_EQ(query("Forecast given Mood.down"),
              "\r\n---Forecast.Good: 0.000\r\n---Forecast.Bad: 0.526\r\n");
}

TEST_F(ProbTest, FormulaTraceWritesTheChain) {
    compile(kWeather);
    context.rollback_state.flags.prob_mode = 1;
    EXPECT_EQ(
        query("Weather.Sun"),
        "\r\nForecast.Good*(Weather.Sun|Forecast.Good)+Forecast.Bad*(Weather.Sun|Forecast.Bad)"
        "\r\n : 0.6000\r\n");
    // Evidence: the joint, then the evidence alone after a rule.
    EXPECT_EQ(query("Forecast.Good given Weather.Sun"),
              "\r\n(Weather.Sun|Forecast.Good)*Forecast.Good"
              "\r\n--------------------\r\n"
              "Forecast.Good*(Weather.Sun|Forecast.Good)+Forecast.Bad*(Weather.Sun|Forecast.Bad)"
              "\r\n\r\n : 0.8000\r\n");
    // Free targets: the numerators' formulas, then the probabilities.
    EXPECT_EQ(query("Coin"),
              "\r\n\r\n>>>>>>>>>>>>> FORMULAS\r\n"
              "\r\n---Coin.s1\r\nCoin.s1\r\n---Coin.s2\r\nCoin.s2"
              "\r\n\r\n>>>>>>>>>>>>> PROBABILITIES\r\n"
              "\r\n---Coin.s1: 0.5000\r\n---Coin.s2: 0.5000\r\n\r\n");
}

TEST_F(ProbTest, QueryErrors) {
    compile(kWeather);
    struct Case {
        const char* statement;
        const char* message;
    } cases[] = {
        {"Act", "Not a probability event"},
        {"Weather, Weather", "Event specified twice"},
        {"Weather given Weather.Sun", "Event specified twice"},
        {"Cloud", "Event \"Cloud\" not found"},
        {"Weather.Snow", "State name not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(query_error(c.statement), c.message) << c.statement;
    // A failed query leaves nothing behind: the next one answers normally.
    EXPECT_EQ(query("Weather.Sun"), "\r\n : 0.6000\r\n");
}

TEST_F(ProbTest, ProbabilityRowsOfExpressions) {
    compile(
        "value P = 0.25;\n"
        "chance E.{a, b, c} = {P, 0.5};\n"
        "chance Bad.{a, b, c} = {P, 0.8};\n");
    // The last state takes what the others leave.
    EXPECT_EQ(query("E"), "\r\n---E.a: 0.2500\r\n---E.b: 0.5000\r\n---E.c: 0.2500\r\n");
    EXPECT_EQ(query_error("Bad.a"), "Invalid probabilities for event \"Bad\"");
    // The failed row is evaluated again at its next use, not read from a stale last cell.
    EXPECT_EQ(query_error("Bad.c"), "Invalid probabilities for event \"Bad\"");
    // A changed input recomputes the row.
    Symbol* p = symbol("P");
    static_cast<ValueCell*>(p->cells)->value = 0.5;
    invalidate_dependents(context, p, kAllLow, kAllHigh);
    EXPECT_EQ(query("E.c"), "\r\n : 0.0000\r\n");
    EXPECT_EQ(query_error("Bad.c"), "Invalid probabilities for event \"Bad\"");
}

TEST_F(ProbTest, ConditionBeginOrdersTheRelevantEvents) {
    compile(kWeather);
    Event* forecast = event("Forecast");
    Event* weather = event("Weather");
    Event* coin = event("Coin");
    struct Case {
        bool forecast_known;
        bool coin_known;
        int placed;
        double p_sun;  // Weather's chain value for Sun divided by the sum over its states
    } cases[] = {
        {false, false, 2, 0.6},
        {true, false, 1, 0.8},  // Forecast.Good on the path: not placed, its row is used
        {false, true, 2, 0.6},  // Coin on the path does not condition Weather
    };
    for (const Case& c : cases) {
        context.ResetEvents();
        if (c.forecast_known) {
            set_event_state(context, forecast, 0);
            forecast->flags |= kEventActive;
        }
        if (c.coin_known) {
            set_event_state(context, coin, 1);
            coin->flags |= kEventActive;
        }
        prob_condition_begin(context, *weather, 0);
        EXPECT_EQ(context.prob_work_count, c.placed);
        EXPECT_TRUE(weather->flags & kProbPlaced);
        EXPECT_EQ((forecast->flags & kProbPlaced) != 0, !c.forecast_known);
        EXPECT_FALSE(coin->flags & kProbPlaced);
        double p[2];
        for (int s = 0; s < 2; ++s) {
            set_event_state(context, weather, s);
            p[s] = prob_of_current_state(context, prob_state.chain_head);
        }
        EXPECT_DOUBLE_EQ(p[0] / (p[0] + p[1]), c.p_sun);
    }
}

TEST_F(ProbTest, ModeOneFollowsValuesInProbabilityExpressions) {
    compile(
        "chance Coin.{h, t} = {0.5};\n"
        "value Q given Coin = 0.2, 0.4;\n"
        "chance E.{a, b} = {Q};\n");
    Event* coin = event("Coin");
    Event* e = event("E");
    // Mode 1 places Coin through the value Q and makes E wait for it.
    context.ResetEvents();
    EXPECT_EQ(error_of([&] { prob_condition_begin(context, *e, 1); }), "");
    EXPECT_EQ(context.prob_work_count, 2);
    EXPECT_TRUE(coin->flags & kProbPlaced);
    EXPECT_EQ(prob_pending_count(*e), 1);
    // Mode 0 follows declared conditioning only, so the default-state check finds Coin unset.
    context.ResetEvents();
    EXPECT_EQ(error_of([&] { prob_condition_begin(context, *e, 0); }),
              "Influencing event \"Coin\" is not in a known state.");
    EXPECT_FALSE(coin->flags & kProbPlaced);
}

TEST_F(ProbTest, EvidenceBelowTheTargetIsPlacedAndRestoredFromASnapshot) {
    compile(kWeather);
    Event* forecast = event("Forecast");
    Event* weather = event("Weather");
    // Weather known (Rain) above a gamble on Forecast.
    context.ResetEvents();
    set_event_state(context, weather, 1);
    weather->flags |= kEventActive;
    prob_condition_begin(context, *forecast, 0);
    EXPECT_EQ(context.prob_work_count, 2);
    EXPECT_EQ(prob_state.evidence, 1);
    ConditioningEntry* snapshot = prob_snapshot_marks(context, context.engine_pool);
    auto posterior = [&] {
        double p[2];
        for (int s = 0; s < 2; ++s) {
            set_event_state(context, forecast, s);
            p[s] = prob_of_current_state(context, prob_state.chain_head);
        }
        return p[0] / (p[0] + p[1]);
    };
    EXPECT_DOUBLE_EQ(posterior(), 0.3);
    // Another calculation in between; the snapshot brings the ordering back.
    prob_condition_begin(context, *weather, 0);
    prob_restore_marks(context, snapshot);
    set_event_state(context, weather, 0);
    EXPECT_DOUBLE_EQ(posterior(), 0.8);
    pool_free(context.engine_pool, snapshot);
}

TEST_F(ProbTest, SavedStateComesBackAfterANestedCalculation) {
    compile(kWeather);
    Event* forecast = event("Forecast");
    Event* weather = event("Weather");
    context.ResetEvents();
    prob_condition_begin(context, *weather, 0);
    set_event_state(context, weather, 1);
    Event* head = prob_state.chain_head;
    const std::uint32_t flags = weather->flags;
    push_prob_state(context);
    prob_condition_begin(context, *forecast, 0);
    set_event_state(context, weather, 0);
    pop_prob_state(context);
    EXPECT_EQ(prob_state.chain_head, head);
    EXPECT_EQ(weather->flags, flags);
    EXPECT_EQ(weather->current_state, 1);
    EXPECT_EQ(context.saved_probability_states, nullptr);
    EXPECT_DOUBLE_EQ(prob_of_current_state(context, head), 0.4);
}

TEST_F(ProbTest, UnsetDecisionConditioningDuringARunIsRefused) {
    compile(kWeather);
    context.ResetEvents();
    context.rollback_state.flags.run_in_progress = 1;
    EXPECT_EQ(error_of([&] { prob_condition_begin(context, *event("Outcome"), 0); }),
              "State not set for controlled or decision conditioning event \"Act\"");
}

}  // namespace
}  // namespace jov
