#include "engine/rollback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/run_context.h"
#include "engine/subtree_reuse.h"
#include "engine/value_symbols.h"
#include "lang/declarations.h"
#include "lang/driver.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/preprocessor.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "lang/sheet_link.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/raised_error.h"

namespace jov {
namespace {

enum class Method { full, fast_sequence, lottery_cache };

// The error of arithmetic on a string.
const std::string kStringArithmetic =
    "Floating point math: invalid.  May occur when:\r\n"
    "\t- arithmetic is performed on JOV strings;  e.g., \"abc\"+1\r\n"
    "\t- zero is divided by zero";

struct Result {
    double ev = 0.0;
    double ce = 0.0;
};

// A run context with the compiler and the evaluator installed as at start-up; programs are
// compiled from text and rolled back by one of the exact methods or a simulation.
class RollbackTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void TearDown() override {
        rollback_globals().endpoint_check_callback = nullptr;
        if (reset_hook_installed_) set_error_hook(ErrorHook::ResetRunContext, reset_hook_);
    }

    // A run's error resets the run context, which releases the model, events included: the
    // states of `events` are read as the first reset after this call begins, and are then in
    // states_at_reset_ (reset_seen_ set).
    void watch_states_at_reset(std::vector<const Event*> events) {
        if (!reset_hook_installed_) {
            reset_hook_ = set_error_hook(ErrorHook::ResetRunContext, nullptr);
            set_error_hook(ErrorHook::ResetRunContext, [this] {
                if (!reset_seen_) {
                    reset_seen_ = true;
                    states_at_reset_.clear();
                    for (const Event* e : watched_)
                        states_at_reset_.push_back(e ? e->current_state : 0);
                }
                if (reset_hook_) reset_hook_();
            });
            reset_hook_installed_ = true;
        }
        watched_ = std::move(events);
        reset_seen_ = false;
        states_at_reset_.clear();
    }
    std::vector<const Event*> watched_;
    std::vector<int> states_at_reset_;
    bool reset_seen_ = false;
    ErrorHookCallback reset_hook_;
    bool reset_hook_installed_ = false;

    void compile_text(const std::string& text) {
        fixture::compile_program_text(model, text, "snippet", 0);
    }

    void compile_example(const std::string& name) {
        scanner_globals.source_path = std::string(JOV_SOURCE_DIR) + "/examples/" + name;
        compile_program(model, nullptr, 0);
    }

    // Collects the risk profile (500 intervals unless told) of the next rollback through the
    // endpoint hook.
    void collect_profile(int intervals = 500) {
        context.distribution_intervals = intervals;
        set_collect_mode(context.distribution_collector, 0, 0, 0);
        collector_begin(context.distribution_collector);
        context.endpoint_hook_on = 1;
    }

    // In a failing run's expected states: the state the event had before the run.
    static constexpr int kUnset = -2;
    // The events of a program that fails part way (C, E and D unless told), with their states
    // before the run.
    struct FailingRun {
        std::vector<Event*> events;
        std::vector<int> before;
    };
    // Compiles `program` for a run by `method` in the plain or the general walk, with or without
    // the risk profile.
    FailingRun prepare_failing_run(const std::string& program, Method method, bool plain_allowed,
                                   bool profile,
                                   std::initializer_list<const char*> names = {"C", "E", "D"}) {
        options.lottery_optimization = method == Method::lottery_cache ? 1 : 0;
        compile_text(program);
        FailingRun run;
        for (const char* name : names) {
            Event* e = model.FindEvent(name);
            EXPECT_NE(e, nullptr) << name;
            run.events.push_back(e);
            run.before.push_back(e ? e->current_state : 0);
        }
        if (profile) collect_profile();
        rollback_globals().plain_walk_allowed = plain_allowed;
        watch_states_at_reset({run.events.begin(), run.events.end()});
        return run;
    }
    // The run's events held the states `expected` gives at the error (kUnset: as before the
    // run), as its reset began.
    void expect_states_at_error(const FailingRun& run, std::initializer_list<int> expected) {
        ASSERT_EQ(expected.size(), run.events.size());
        ASSERT_TRUE(reset_seen_);
        for (std::size_t i = 0; i < run.events.size(); ++i) {
            const int state = expected.begin()[i];
            if (!run.events[i]) continue;
            EXPECT_EQ(states_at_reset_[i], state == kUnset ? run.before[i] : state)
                << "event " << i;
        }
    }
    // Calls `body(method, plain_allowed, profile)` for every method in the plain and the general
    // walk, without and (when `profiles`) with the risk profile, under a trace naming the run.
    template <class Body>
    static void for_each_walk(const std::string& name, bool profiles, Body body) {
        for (const Method method : {Method::full, Method::fast_sequence, Method::lottery_cache})
            for (const bool plain_allowed : {true, false})
                for (const bool profile : {false, true}) {
                    if (profile && !profiles) continue;
                    SCOPED_TRACE(name + ", method " + std::to_string(static_cast<int>(method)) +
                                 (plain_allowed ? ", plain walk" : ", general walk") +
                                 (profile ? ", with the profile" : ""));
                    body(method, plain_allowed, profile);
                }
    }

    Result roll_back(bool fast_sequence) {
        RollbackState& state = context.rollback_state;
        state.flags.fast_sequence = fast_sequence ? 1 : 0;
        prepare_rollback_nodes(state);
        rollback_allocate_arrays(state);
        roll_back_tree(state);
        rollback_free_arrays(state);
        return {context.expected_value, context.certain_equivalent};
    }

    // Compiles the program for the method (lottery caches need the option at compile time) and
    // rolls it back.
    Result run(const std::string& program, Method method) {
        options.lottery_optimization = method == Method::lottery_cache ? 1 : 0;
        compile_text(program);
        return roll_back(method != Method::full);
    }

    // Holds the decision of `event` at `state` for the next run (as the tornado drivers do).
    void hold_decision(const char* event, int state) {
        Event* e = model.FindEvent(event);
        ASSERT_NE(e, nullptr);
        e->chosen_state = state;
        for (EventNode* n = sequence_fields(model).event_nodes; n; n = n->next_in_model)
            if (n->event == e) n->flags |= kNodeFixed;
    }

    std::string log;

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

// ---- The shipped examples -------------------------------------------------------------------

struct ExampleCase {
    const char* file;
    const char* decision;
    double ev;
    double ce;
    int ev_policy;  // the alternative the expected value comes from
    int ce_policy;  // the alternative the certain equivalent comes from
};

TEST_F(RollbackTest, ExamplesGiveTheirValuesAndPolicies) {
    const ExampleCase cases[] = {
        // No risk attitude: the certain equivalent is the expected value.
        {"launch.jov", "Launch", 13.7236, 13.7236, 0, 0},
        {"drill.jov", "Drill", 20.0, 20.0, 0, 0},
        // Risk tolerance 400: the expected value follows "high", the certain equivalent "low".
        {"bid.jov", "Bid", 150.0, 98.8196, 0, 1},
    };
    for (const ExampleCase& c : cases) {
        SCOPED_TRACE(c.file);
        for (bool fast : {false, true}) {
            compile_example(c.file);
            const Result r = roll_back(fast);
            EXPECT_NEAR(r.ev, c.ev, 5e-5);
            EXPECT_NEAR(r.ce, c.ce, 5e-5);

            // Holding the decision at each alternative shows which one the policy took.
            Result held[2];
            for (int s = 0; s < 2; ++s) {
                compile_example(c.file);
                hold_decision(c.decision, s);
                held[s] = roll_back(fast);
            }
            EXPECT_DOUBLE_EQ(r.ev, held[c.ev_policy].ev);
            EXPECT_GT(held[c.ev_policy].ev, held[1 - c.ev_policy].ev);
            EXPECT_DOUBLE_EQ(r.ce, held[c.ce_policy].ce);
            EXPECT_GT(held[c.ce_policy].ce, held[1 - c.ce_policy].ce);
        }
    }
}

// ---- The exact methods agree ------------------------------------------------------------------

// A random symmetric program: every level is a decision or a chance event over all its states;
// probabilities may be conditioned on an earlier event; payoffs along the way and at the end
// depend on random subsets of the earlier events; sometimes under an exponential utility.
std::string random_program(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto amount = [&] { return std::to_string(pick(-400, 900) / 4.0); };
    const int levels = pick(3, 5);
    std::vector<int> states;
    std::vector<bool> chance;
    std::string text;
    std::string sequence = "sequence:\n";
    if (pick(0, 2) == 0) sequence += "use tolerance " + std::to_string(pick(200, 900)) + " then ";
    int values = 0;
    auto value_given = [&](int upto) {
        // A value given a random subset of events 0..upto-1.
        std::vector<int> given;
        for (int i = 0; i < upto; ++i)
            if (pick(0, 1)) given.push_back(i);
        int cells = 1;
        for (int g : given) cells *= states[g];
        std::string name = "V" + std::to_string(values++);
        text += "value " + name;
        for (std::size_t k = 0; k < given.size(); ++k)
            text += (k ? ", E" : " given E") + std::to_string(given[k]);
        text += " = ";
        for (int k = 0; k < cells; ++k) text += (k ? ", " : "") + amount();
        text += ";\n";
        return name;
    };
    for (int level = 0; level < levels; ++level) {
        const int n = pick(2, 3);
        const bool is_chance = level > 0 ? pick(0, 2) != 0 : pick(0, 1) != 0;
        states.push_back(n);
        chance.push_back(is_chance);
        std::string name = "E" + std::to_string(level);
        std::string list = ".{";
        for (int s = 0; s < n; ++s) list += (s ? ", s" : "s") + std::to_string(s);
        list += "}";
        if (!is_chance) {
            text += "decision " + name + list + ";\n";
            sequence += (level ? " then decide on " : "decide on ") + name;
        } else {
            int given = level > 0 && pick(0, 1) ? pick(0, level - 1) : -1;
            text += "chance " + name + list;
            const int groups = given >= 0 ? states[given] : 1;
            if (given >= 0) text += " given E" + std::to_string(given);
            text += " = ";
            for (int g = 0; g < groups; ++g) {
                double left = 1.0;
                text += g ? ", {" : "{";
                for (int s = 0; s < n - 1; ++s) {
                    const double p = std::round(left * pick(10, 60)) / 100.0;
                    left -= p;
                    text += (s ? ", " : "") + std::to_string(p);
                }
                text += "}";
            }
            text += ";\n";
            sequence += (level ? " then gamble on " : "gamble on ") + name;
        }
        if (pick(0, 1))
            sequence += (pick(0, 1) ? " then get " : " then pay ") + value_given(level + 1);
    }
    sequence += " then get " + value_given(levels) + "\n";
    return text + sequence;
}

TEST_F(RollbackTest, ExactMethodsAgreeOnGeneratedTrees) {
    // How many trees each reusing method rolled back with fewer endpoints than the one before.
    int fast_reused = 0;
    int lottery_reused = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const std::string program = random_program(seed);
        SCOPED_TRACE(program);
        const Result full = run(program, Method::full);
        const std::uint32_t full_count = rollback_globals().rollback_node_count;
        const Result fast = run(program, Method::fast_sequence);
        const std::uint32_t fast_count = rollback_globals().rollback_node_count;
        const Result lottery = run(program, Method::lottery_cache);
        fast_reused += fast_count < full_count;
        lottery_reused += rollback_globals().rollback_node_count < fast_count;
        EXPECT_NEAR(fast.ev, full.ev, 1e-12);
        EXPECT_NEAR(fast.ce, full.ce, 1e-12);
        EXPECT_NEAR(lottery.ev, full.ev, 1e-12);
        EXPECT_NEAR(lottery.ce, full.ce, 1e-12);
    }
    EXPECT_GT(fast_reused, 0);
    EXPECT_GT(lottery_reused, 0);
}

// What a run leaves behind, bit for bit: the registers, the endpoint count, every decision and
// chance node's stored results, and the error text and the events' states when it fails.
struct WalkOutcome {
    std::uint64_t ev = 0;
    std::uint64_t ce = 0;
    std::uint32_t endpoints = 0;
    std::vector<std::uint64_t> nodes;
    std::vector<int> states;
    std::string error;
    bool plain = false;

    bool operator==(const WalkOutcome& o) const {
        return ev == o.ev && ce == o.ce && endpoints == o.endpoints && nodes == o.nodes &&
               states == o.states && error == o.error;
    }
};

// The plain walk (taken when a run needs none of the walk's optional work but the risk profile)
// and the general walk give the same bits, risk profile included, on every program: symmetric trees of decisions and chance events, probabilities
// conditioned on earlier events, payoffs read from tables and computed by expressions, "set",
// minimized decisions, nested utility scopes, an event already on the path, and runs that end
// on a floating-point error.
TEST_F(RollbackTest, PlainAndGeneralWalksGiveTheSameBits) {
    std::vector<std::string> programs;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) programs.push_back(random_program(seed));
    programs.push_back(
        "decision D.{a, b, c};\n"
        "chance C.{x, y} = {0.3};\n"
        "chance E.{u, v, w} given C = {0.2, 0.5}, {0.6, 0.1};\n"
        "value Cost given D = 10.5, 3.25, 7;\n"
        "value Prize given C, E = 100, 40, -3, 8.5, 61, 12;\n"
        "sequence:\n"
        "use tolerance 250 then decide on D then pay Cost then gamble on C then use tolerance "
        "90 then gamble on E then get Prize * 1.5 - Cost / 3\n");
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.45};\n"
        "value Loss given D, C = 4, 9, 7, 1;\n"
        "sequence:\n"
        "set C.y then make a min decision on D then gamble on C then pay Loss then get 2\n");
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.5};\n"
        "sequence:\n"
        "decide on D then gamble on C then gamble on C then get 5\n");
    // Branches ending in payoffs of tables only: payoffs that vary with the branching event and
    // ones that do not, "pay" and "receive" mixed, a tolerance and a utility expression, a table with more key events than are kept per read, a path of more
    // payoffs than a tail holds, a group whose branches mark other nodes stale, an event
    // whose state decides a payoff further down a tail, and the same under a decision.
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.45};\n"
        "chance W.{u, v} given C = {0.3}, {0.6}, {0.1};\n"
        "value A given W = 12.5, -7.25;\n"
        "value B given D = 3, 11;\n"
        "value K given D, C, W = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12;\n"
        "sequence:\n"
        "use tolerance 150 then decide on D then gamble on C then gamble on W then get A then "
        "pay B then get K then pay A\n");
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.45};\n"
        "value A given C = 12.5, -7.25, 30;\n"
        "value B given D = 3, 11;\n"
        "sequence:\n"
        "use utility 1 - exp(-$ / 70), -70 * log(1 - $) then decide on D then gamble on C "
        "then get A then pay B\n");
    programs.push_back(
        "chance E1.{a, b} = {0.5};\n"
        "chance E2.{a, b} = {0.4};\n"
        "chance E3.{a, b} = {0.3};\n"
        "chance E4.{a, b} = {0.2};\n"
        "chance E5.{a, b} = {0.1};\n"
        "chance E6.{a, b} = {0.6};\n"
        "chance E7.{a, b} = {0.7};\n"
        "value Wide given E1, E2, E3, E4, E5, E6, E7 = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, "
        "13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, "
        "34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, "
        "55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, "
        "76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, "
        "97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, "
        "114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128;\n"
        "value Five given E7 = 0.5, 1.5;\n"
        "sequence:\n"
        "gamble on E1 then gamble on E2 then gamble on E3 then gamble on E4 then gamble on E5 "
        "then gamble on E6 then gamble on E7 then get Wide then get Five then pay Five then get "
        "Five then pay Five then get Five\n");
    programs.push_back(
        "decision D.{a, b, c};\n"
        "chance C.{x, y} = {0.35};\n"
        "chance G.{g, h} given D = {0.1}, {0.8}, {0.5};\n"
        "value P given C, D = 5, 6, 7, 8, 9, 10;\n"
        "value Q given G = 40, -40;\n"
        "sequence:\n"
        "gamble on C then decide on D then get P then gamble on G then get Q\n");
    programs.push_back(
        "chance C.{x, y} = {0.25};\n"
        "value Den given C = 2, 0;\n"
        "sequence:\n"
        "gamble on C then get 1 / Den\n");
    // An addition that overflows in a tail of tables, and a table read that is not a number.
    programs.push_back(
        "chance C.{x, y} = {0.25};\n"
        "value Big given C = 1, 1e308;\n"
        "value Sum given C = 2, 1.5e308;\n"
        "sequence:\n"
        "gamble on C then get Big then get Sum\n");
    programs.push_back(
        "chance C.{x, y} = {0.5};\n"
        "decision D.{a, b};\n"
        "value S given D = 1, \"abc\";\n"
        "sequence:\ngamble on C then decide on D then get S\n");
    // A string read by a payoff that only a chance node follows.
    programs.push_back(
        "chance C.{x, y} = {0.5};\n"
        "chance E.{p, q} = {0.5};\n"
        "value S given C = 1, \"abc\";\n"
        "sequence:\ngamble on C then get S then gamble on E then get 2\n");
    // Payoffs of tables that lead to the next decision or chance node: more of them than a
    // lead holds, an addition that overflows and a read that is not a number on the way, and
    // leads deep enough that the groups below take the slots of the groups above.
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.45};\n"
        "chance W.{u, v} given C = {0.3}, {0.6}, {0.1};\n"
        "value A given C = 12.5, -7.25, 30;\n"
        "value B given D = 3, 11;\n"
        "sequence:\n"
        "use tolerance 90 then decide on D then gamble on C then get A then pay B then get A "
        "then pay B then get A then gamble on W then get A then pay B\n");
    programs.push_back(
        "chance C.{x, y} = {0.25};\n"
        "chance E.{u, v} = {0.5};\n"
        "value Big given C = 1, 1e308;\n"
        "value Sum given C = 2, 1.5e308;\n"
        "sequence:\n"
        "gamble on C then get Big then get Sum then gamble on E then get 1\n");
    programs.push_back(
        "chance C.{x, y} = {0.5};\n"
        "decision D.{a, b};\n"
        "value S given C = 1, \"abc\";\n"
        "sequence:\ngamble on C then get S then decide on D then get 2\n");
    // The last chance event before the endpoints under another chance event, whose branches
    // take it one after the other: its payoffs given the event above (read on every branch
    // above, not once for them all), given both events, and given neither; the events in
    // both orders; a string, a utility out of range and a sum that overflows part of the way
    // through the branches below; an event already on the path.
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.45};\n"
        "chance E.{u, v} = {0.3};\n"
        "value P given C = 1.5, -2.25, 40;\n"
        "value Q given E = 10.5, 20.25;\n"
        "value R given C, E = 1, 2, 3, 4, 5, 6;\n"
        "value S given D = 7.5, -3;\n"
        "sequence:\n"
        "use tolerance 60 then decide on D then gamble on C then get P then gamble on E then "
        "get Q then pay P then get S\n");

    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.45};\n"
        "chance E.{u, v} = {0.3};\n"
        "value R given C, E = 1, 2, 3, 4, 5, 6;\n"
        "value T given E, C = 1.25, 2.5, 3.75, -4, 5, -6;\n"
        "value S given D = 7.5, -3;\n"
        "sequence:\n"
        "decide on D then pay S then gamble on C then gamble on E then get R then pay S\n");
    programs.push_back(
        "chance C.{x, y, z} = {0.2, 0.45};\n"
        "chance E.{u, v} = {0.3};\n"
        "value T given E, C = 1.25, 2.5, 3.75, -4, 5, -6;\n"
        "sequence:\n"
        "gamble on C then gamble on E then get T\n");
    programs.push_back(
        "chance C.{x, y} = {0.5};\n"
        "chance E.{u, v, w} = {0.25, 0.25};\n"
        "value S given E = 1, 2, \"abc\";\n"
        "sequence:\ngamble on C then gamble on E then get S\n");
    programs.push_back(
        "chance C.{x, y} = {0.5};\n"
        "chance E.{u, v, w} = {0.25, 0.25};\n"
        "value A given C = 1, 2;\n"
        "value B given E = 3, 1500, 4;\n"
        "sequence:\nuse tolerance 2 then gamble on C then get A then gamble on E then get B\n");
    programs.push_back(
        "chance C.{x, y} = {0.5};\n"
        "chance E.{u, v, w} = {0.25, 0.25};\n"
        "value B given E = 3, 1.5e308, 1.5e308;\n"
        "sequence:\ngamble on C then gamble on E then get B then get B\n");
    programs.push_back(
        "chance C.{x, y} = {0.5};\n"
        "value A given C = 1, 2;\n"
        "sequence:\ngamble on C then get A then gamble on C then get A\n");
    // The same at the second alternative of a decision only, where the branches below have
    // been taken in one block before.
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.5};\n"
        "chance E.{u, v, w} = {0.25, 0.25};\n"
        "value B given D, E = 3, 1, 4, 3, 1500, 4;\n"
        "sequence:\nuse tolerance 2 then decide on D then gamble on C then gamble on E then "
        "get B\n");
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.5};\n"
        "chance E.{u, v, w} = {0.25, 0.25};\n"
        "value B given D, E = 3, 1, 4, 3, 1.5e308, 4;\n"
        "sequence:\ndecide on D then gamble on C then gamble on E then get B then get B\n");
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.25};\n"
        "chance E.{u, v} = {0.5};\n"
        "value Big given D, C = 1, 2, 1, 1e308;\n"
        "value Sum given C = 2, 1.5e308;\n"
        "value One given E = 1, 2;\n"
        "sequence:\n"
        "decide on D then gamble on C then get Big then get Sum then gamble on E then get "
        "One\n");
    {
        std::string text = "decision D.{a, b, c};\n";
        std::string sequence = "sequence:\nuse tolerance 400 then decide on D";
        for (int k = 1; k <= 9; ++k) {
            const std::string c = "C" + std::to_string(k);
            text += "chance " + c + ".{v, w} = {0." + std::to_string(k) + "};\n";
            text += "value G" + std::to_string(k) + " given " + c + " = " +
                    std::to_string(k * 3) + ".5, -" + std::to_string(k) + ".25;\n";
            sequence += " then gamble on " + c + " then get G" + std::to_string(k);
            if (k % 3 == 0) sequence += " then pay P";
        }
        text += "value P given D, C1 = 1, 2.5, 4, 8, 16.5, 32;\n";
        programs.push_back(text + sequence + "\n");
    }
    // Branch groups of more states than the plain walk takes in one block, one of them ending
    // on a utility out of range part of the way through.
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15, s16, s17, s18, s19} = {0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05};\n"
        "value A given C = -7.5, 6.5, -2.5, 11.5, 2.5, -6.5, 7.5, -1.5, 12.5, 3.5, -5.5, 8.5, -0.5, 13.5, 4.5, -4.5, 9.5, 0.5, 14.5, 5.5;\n"
        "value B given D = 2, -3.5;\n"
        "sequence:\n"
        "use tolerance 37 then decide on D then gamble on C then get A then pay B\n");
    programs.push_back(
        "chance C.{s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15, s16, s17, s18, s19} = {0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05};\n"
        "value A given C = 0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480, 520, 560, 600, 640, 680, 720, 760;\n"
        "sequence:\n"
        "use tolerance 1 then gamble on C then get A\n");

    // Weighted sums that overflow at the last branch of a block, whose payoffs do not.
    {
        std::string text = "chance C.{s0";
        for (int k = 1; k < 20; ++k) text += ", s" + std::to_string(k);
        text += "} = {0.05";
        for (int k = 1; k < 19; ++k) text += ", 0.05";
        text += "};\nvalue A given C = 1.7976931348623157e308";
        for (int k = 1; k < 20; ++k) text += ", 1.7976931348623157e308";
        programs.push_back(text + ";\nsequence:\ngamble on C then get A\n");
    }
    // More distinct endpoint values than the profile's 500 intervals, from branch groups of
    // more states than a block, so that the profile's records fill and merge; and endpoint
    // values large enough that the profile's arithmetic must be watched for overflow.
    {
        std::string twenty_states, pays, gains;
        std::uint32_t seed = 3;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return std::to_string(static_cast<int>((seed >> 8) % 20000) - 9000) + ".375";
        };
        for (int s = 0; s < 20; ++s) twenty_states += (s ? ", s" : "s") + std::to_string(s);
        for (int i = 0; i < 800; ++i) pays += (i ? ", " : "") + next();
        for (int i = 0; i < 20; ++i) gains += (i ? ", " : "") + next();
        programs.push_back("decision D.{a, b};\n"
                           "chance C.{x, y, z, w} = {0.1, 0.2, 0.3};\n"
                           "chance F.{f0, f1, f2, f3, f4, f5, f6, f7, f8, f9} = {0.05, 0.15, "
                           "0.1, 0.1, 0.05, 0.2, 0.1, 0.05, 0.1};\n"
                           "chance E.{" + twenty_states + "} = {" +
                           "0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.1, 0.11, "
                           "0.1, 0.09, 0.05, 0.04, 0.03, 0.02, 0.005, 0.001};\n"
                           "value Cost given D = 2.5, -1.25;\n"
                           "value Pay given C, F, E = " + pays + ";\n"
                           "value Gain given E = " + gains + ";\n"
                           "sequence:\n"
                           "decide on D then pay Cost then gamble on C then gamble on F then "
                           "gamble on E then pay Pay then get Gain\n");
    }
    programs.push_back(
        "chance C.{x, y} = {0.5};\n"
        "chance E.{u, v, w} = {0.25, 0.25};\n"
        "value Huge given C, E = 1e301, -3e301, 5, 2, 4e302, -1;\n"
        "sequence:\n"
        "gamble on C then gamble on E then get Huge\n");

    // Arithmetic payoffs of more reads than a form once held (fifteen here), several of them
    // given the last event: chains whose operations take a read given the event on either
    // side, with negation, products and quotients; a payoff where both operands of an operation
    // depend on the event; and a string and an overflow reached through such a chain.
    {
        std::string text;
        std::string sequence = "sequence:\n";
        std::uint32_t seed = 17;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return std::to_string(static_cast<int>((seed >> 8) % 2000) - 700) + ".25";
        };
        auto table = [&](int n) {
            std::string row;
            for (int i = 0; i < n; ++i) row += (i ? ", " : "") + next();
            return row;
        };
        for (int k = 1; k <= 6; ++k)
            text += "chance C" + std::to_string(k) + ".{a, b, c} = {0.25, 0.35};\n";
        for (int k = 1; k <= 6; ++k) {
            const std::string c = "C" + std::to_string(k);
            text += "value G" + std::to_string(k) + " given " + c + " = " + table(3) + ";\n";
            if (k < 6)
                text += "value N" + std::to_string(k) + " given " + c + ", C" +
                        std::to_string(k + 1) + " = " + table(9) + ";\n";
            if (k < 5)
                text += "value A" + std::to_string(k) + " given " + c + ", C" +
                        std::to_string(k + 2) + " = " + table(9) + ";\n";
            sequence += std::string(k > 1 ? " then " : "") + "gamble on " + c;
        }
        text += "value Str given C6 = 1, \"abc\", 2;\n";
        text += "value Big given C6 = 1, 2, 1.5e308;\n";
        const char* payoffs[] = {
            "G1 + N1 + A1 + G2 + N2 + A2 + G3 + N3 + A3 + G4 + N4 + A4 + G5 + N5 + G6",
            "G1 - N1 * A1 / 1000 + G2 - (A4 - N5 * G6 / 7) - -G5 / 3 + N4 - A3 + G4 * 0.5 + N2 "
            "+ A2 - G3 + N3",
            "G1 + N1 - (G6 * 2 - N5) / (A4 + 3000.5) + G2 + N2",
            "G1 + A1 - N5 * (G6 + Str) + G2",
            "G1 + N1 + A4 + Big * 2 - G6 + G2",
        };
        for (const char* pay : payoffs)
            programs.push_back(text + "value Pay = " + pay + ";\n" + sequence + " then get Pay\n");
    }

    // Arithmetic payoffs given the last event of twenty states, whose branches are read a
    // block at a time: a chain whose other operands are values of the visit, and one that
    // reads a second table given the event; each once with plain numbers only and once with a
    // string, an overflow or a division by zero part of the way through a block.
    {
        std::string head = "chance C.{x, y} = {0.4};\nchance E.{s0";
        for (int k = 1; k < 20; ++k) head += ", s" + std::to_string(k);
        head += "} = {0.05";
        for (int k = 1; k < 19; ++k) head += ", 0.05";
        head += "};\nvalue A given C = 3.5, -2;\n";
        auto given_e = [](const char* name, int odd_state, const std::string& odd) {
            std::string text = std::string("value ") + name + " given E = ";
            for (int k = 0; k < 20; ++k)
                text += (k ? ", " : "") +
                        (k == odd_state ? odd : std::to_string(k * 37 % 23 - 9) + ".5");
            return text + ";\n";
        };
        auto given_ce = [](int odd_state, const std::string& odd) {
            std::string text = "value F given C, E = ";
            for (int k = 0; k < 40; ++k)
                text += (k ? ", " : "") +
                        (k == 20 + odd_state ? odd : std::to_string(k * 13 % 17 - 6) + ".25");
            return text + ";\n";
        };
        const std::string by_visit =
            "sequence:\nuse tolerance 500 then gamble on C then gamble on E then get A - B * A "
            "/ 7 + 1\n";
        const std::string by_read =
            "sequence:\nuse tolerance 500 then gamble on C then gamble on E then get B * F - A\n";
        const std::string quotient =
            "sequence:\nuse tolerance 500 then gamble on C then gamble on E then get A - A / B\n";
        programs.push_back(head + given_e("B", -1, "") + by_visit);
        programs.push_back(head + given_e("B", 12, "\"abc\"") + by_visit);
        programs.push_back(head + given_e("B", 17, "1e308") + by_visit);
        programs.push_back(head + given_e("B", 5, "0") + quotient);
        programs.push_back(head + given_e("B", -1, "") + given_ce(-1, "") + by_read);
        programs.push_back(head + given_e("B", -1, "") + given_ce(9, "\"abc\"") + by_read);
    }
    // Arithmetic payoffs whose part that does not vary with the last event is an operation on
    // two parts given different events above, so that from one visit to the next one operand
    // keeps its events' states while the other does not; one of them divides by zero.
    {
        const std::string text =
            "chance C1.{a, b, c} = {0.25, 0.35};\n"
            "chance C2.{a, b, c, d} = {0.1, 0.2, 0.3};\n"
            "chance E.{u, v, w, x, y} = {0.1, 0.2, 0.3, 0.15};\n"
            "value H given C1 = 7.5, -3.25, 11;\n"
            "value K given C2 = 1.5, 40.25, -6, 9;\n"
            "value B given E = 2.5, -1, 13.75, 0.5, 8;\n"
            "sequence:\nuse tolerance 300 then gamble on C1 then gamble on C2 then gamble on E "
            "then get ";
        programs.push_back(text + "(K * 2 - H) / (H + 5) - B * K\n");
        programs.push_back(text + "(H * 3 - 1) - K / 4 + B\n");
        programs.push_back(text + "B * (H - K * 2) / (H + 3.25)\n");
    }

    options.lottery_optimization = 0;
    options.AllowEventAlreadyActive = 1;
    options.AlreadyActivePenalty = -50.0;
    auto walk = [&](const std::string& program, bool plain_allowed, bool profile) {
        compile_text(program);
        if (profile) collect_profile();
        rollback_globals().plain_walk_allowed = plain_allowed;
        WalkOutcome out;
        try {
            roll_back(false);
        } catch (const JovError& error) {
            out.error = error.text();
        }
        rollback_globals().plain_walk_allowed = true;
        out.plain = rollback_globals().rollback_walk.plain;
        out.ev = std::bit_cast<std::uint64_t>(context.expected_value);
        out.ce = std::bit_cast<std::uint64_t>(context.certain_equivalent);
        out.endpoints = rollback_globals().rollback_node_count;
        for (EventNode* n = sequence_fields(model).event_nodes; n; n = n->next_in_model) {
            out.nodes.push_back(std::bit_cast<std::uint64_t>(node_expected_value(*n)));
            out.nodes.push_back(std::bit_cast<std::uint64_t>(node_expected_utility(*n)));
        }
        for (Event* e = model.event_list; e; e = e->next) out.states.push_back(e->current_state);
        // The risk profile: every interval of every row of the value and utility records.
        const DistributionCollector& c = context.distribution_collector;
        if (profile && out.error.empty()) {
            EXPECT_NE(c.current_record, nullptr);
            for (void* group : {c.current_record, c.current_utility_record}) {
                if (!group) continue;
                for (int r = 0; r < collector_row_count(c); ++r) {
                    const DistributionRecord& row = *collector_row(c, group, r);
                    for (std::uint32_t k = 0; k < record_interval_count(row); ++k) {
                        const CollectorInterval i = record_interval(row, k);
                        for (double v : {i.low, i.probability, i.high})
                            out.nodes.push_back(std::bit_cast<std::uint64_t>(v));
                    }
                }
            }
        }
        context.endpoint_hook_on = 0;
        context.distribution_intervals = 0;
        release_collector_state(context);
        return out;
    };
    int failed = 0;
    for (const bool profile : {false, true}) {
        for (const std::string& program : programs) {
            SCOPED_TRACE(program + (profile ? "(with the risk profile)" : ""));
            const WalkOutcome general = walk(program, false, profile);
            const WalkOutcome plain = walk(program, true, profile);
            EXPECT_FALSE(general.plain);
            EXPECT_TRUE(plain.plain);
            EXPECT_TRUE(plain == general) << plain.error << " / " << general.error;
            EXPECT_GT(plain.endpoints, 0u);
            failed += !plain.error.empty();
        }
    }
    // Twenty-one programs end on their errors (three divisions by zero, eight overflows, seven
    // strings where a number is due, three utilities out of range), with and without the
    // profile.
    EXPECT_EQ(failed, 42);
}

// An arithmetic form keeps the answer for the state word it was last asked about: asked in
// turn about words it reads through a table's keys, directly, and not at all, in runs of the
// same word and alternating, it answers each as a look at every read does.
TEST(CompactPayoffTest, KeptDependenceAnswersAsEveryReadDoes) {
    std::int32_t keyed = 0, read = 0, other = 0, second_key = 0;
    CompactPayoff form;
    DirectRead& table = form.tables.emplace_back();
    table.keys = 2;
    table.states = {&keyed, &second_key};
    form.table_count = 1;
    form.states = {&read};
    form.state_count = 1;
    struct Ask {
        const std::int32_t* word;
        bool reads;
    };
    const Ask asks[] = {{&keyed, true},  {&keyed, true},  {&other, false}, {&other, false},
                        {&read, true},   {&other, false}, {&second_key, true},
                        {nullptr, false}, {&keyed, true},  {&read, true}};
    for (const Ask& a : asks) {
        SCOPED_TRACE(a.word == &keyed ? "table key" : a.word == &second_key ? "second key"
                     : a.word == &read ? "state read" : "not read");
        EXPECT_EQ(form.reads_state(a.word), a.reads);
        EXPECT_EQ(form.depends_on(a.word), a.reads);
    }
}

// Arithmetic payoffs of the last chance event whose chain keeps the values of its first steps
// from one block of branches to the next, and whose parts computed once per visit come back
// with the states of the events they read: chains whose first links read values given events
// above the node before it (so that they hold through its branches) and whose later links read
// values of that node's event, parts given two events above, and runs that end on an error
// found part of the way down the chain. The plain walk gives the general walk's bits with the
// chain's block memo and the parts' values taken again, and without them.
TEST_F(RollbackTest, ChainBlockMemoAndPartValuesGiveTheSameBits) {
    const std::string head =
        "decision D.{a, b, c};\n"
        "chance C1.{a, b, c} = {0.25, 0.35};\n"
        "chance C2.{a, b, c, d} = {0.1, 0.2, 0.3};\n"
        "chance E.{u, v, w, x, y} = {0.1, 0.2, 0.3, 0.15};\n"
        "value Dv given D = 3.5, -12.25, 0;\n"
        "value H given C1 = 7.5, -3.25, 11;\n"
        "value K given C2 = 1.5, 40.25, -6, 9;\n"
        "value L given C1, C2 = 2, -7, 1.25, 30, 4.5, -0.5, 6, 12, -9.75, 3, 8, -1;\n"
        "value B given E = 2.5, -1, 13.75, 0.5, 8;\n"
        "value F given C2, E = ";
    std::string text = head;
    for (int k = 0; k < 20; ++k) text += (k ? ", " : "") + std::to_string(k * 11 % 13 - 5) + ".5";
    text += ";\nvalue S given E = 1, 2, \"abc\", 4, 5;\n";
    const std::string sequence =
        "sequence:\nuse tolerance 300 then decide on D then gamble on C1 then gamble on C2 "
        "then gamble on E then get ";
    const char* payoffs[] = {
        // Links reading D's value, then a constant, then the part given C1 and C2.
        "Dv + H - (K * L / 1000) - B * (Dv + 1) / 7",
        // A link given C1 between links given D and one given C2.
        "K * (B * (Dv - 2) - H) / 3",
        // A read of the event's value given C2 on the chain: its index changes with C2.
        "H - B * F + L",
        // Dividing by B * Dv, zero under D's third alternative.
        "H - K / (B * Dv)",
        // A string part of the way down, and an overflow.
        "L - B * S",
        "(B * 1e306) * (Dv * 100) - K",
        // More links than the memo keeps, reading the event's value between values given D, C1
        // and C2.
        "(B * Dv + B - H + B) * K - B + L - B + Dv - B + H",
    };
    options.lottery_optimization = 0;
    auto walk = [&](const std::string& program, bool plain_allowed, bool memos, bool profile) {
        compile_text(program);
        if (profile) collect_profile();
        rollback_globals().plain_walk_allowed = plain_allowed;
        rollback_globals().chain_block_memo_allowed = memos;
        rollback_globals().part_values_allowed = memos;
        WalkOutcome out;
        try {
            roll_back(false);
        } catch (const JovError& error) {
            out.error = error.text();
        }
        rollback_globals().plain_walk_allowed = true;
        rollback_globals().chain_block_memo_allowed = true;
        rollback_globals().part_values_allowed = true;
        out.plain = rollback_globals().rollback_walk.plain;
        out.ev = std::bit_cast<std::uint64_t>(context.expected_value);
        out.ce = std::bit_cast<std::uint64_t>(context.certain_equivalent);
        out.endpoints = rollback_globals().rollback_node_count;
        for (EventNode* n = sequence_fields(model).event_nodes; n; n = n->next_in_model) {
            out.nodes.push_back(std::bit_cast<std::uint64_t>(node_expected_value(*n)));
            out.nodes.push_back(std::bit_cast<std::uint64_t>(node_expected_utility(*n)));
        }
        for (Event* e = model.event_list; e; e = e->next) out.states.push_back(e->current_state);
        const DistributionCollector& c = context.distribution_collector;
        if (profile && out.error.empty()) {
            for (void* group : {c.current_record, c.current_utility_record}) {
                if (!group) continue;
                for (int r = 0; r < collector_row_count(c); ++r) {
                    const DistributionRecord& row = *collector_row(c, group, r);
                    for (std::uint32_t k = 0; k < record_interval_count(row); ++k) {
                        const CollectorInterval i = record_interval(row, k);
                        for (double v : {i.low, i.probability, i.high})
                            out.nodes.push_back(std::bit_cast<std::uint64_t>(v));
                    }
                }
            }
        }
        context.endpoint_hook_on = 0;
        context.distribution_intervals = 0;
        release_collector_state(context);
        return out;
    };
    std::vector<std::string> programs;
    for (const char* pay : payoffs) programs.push_back(text + sequence + pay + "\n");
    // A part given two events of twenty states each: more states than the parts' values have
    // room for, so that values of different states meet in one place.
    {
        std::string wide = "chance P.{p0";
        for (int k = 1; k < 20; ++k) wide += ", p" + std::to_string(k);
        wide += "} = {0.05";
        for (int k = 1; k < 19; ++k) wide += ", 0.05";
        wide += "};\nchance Q.{q0";
        for (int k = 1; k < 20; ++k) wide += ", q" + std::to_string(k);
        wide += "} = {0.05";
        for (int k = 1; k < 19; ++k) wide += ", 0.05";
        wide += "};\nchance E.{u, v, w} = {0.5, 0.25};\nvalue A given P = ";
        for (int k = 0; k < 20; ++k) wide += (k ? ", " : "") + std::to_string(k * 7 % 19) + ".25";
        wide += ";\nvalue M given P, Q = ";
        for (int k = 0; k < 400; ++k) wide += (k ? ", " : "") + std::to_string(k * 37 % 401 - 200);
        wide += ";\nvalue B given E = 2.5, -1, 13.75;\n"
                "sequence:\nuse tolerance 300 then gamble on P then gamble on Q then gamble on E "
                "then get A + M / 7 - B\n";
        programs.push_back(wide);
    }
    std::vector<std::string> errors;
    for (const bool profile : {false, true}) {
        for (const std::string& program : programs) {
            SCOPED_TRACE(program + (profile ? " (with the risk profile)" : ""));
            const WalkOutcome general = walk(program, false, true, profile);
            const WalkOutcome without = walk(program, true, false, profile);
            const WalkOutcome with = walk(program, true, true, profile);
            EXPECT_FALSE(general.plain);
            EXPECT_TRUE(with.plain);
            EXPECT_TRUE(without == general) << without.error << " / " << general.error;
            EXPECT_TRUE(with == general) << with.error << " / " << general.error;
            if (!profile) errors.push_back(general.error);
        }
    }
    // The first three payoffs complete, the next end on a division by zero, a string where a
    // number is due and an overflow; the long chain and the wide part complete.
    for (int k : {0, 1, 2, 6, 7}) EXPECT_EQ(errors[k], "") << programs[k];
    for (int k : {3, 4, 5}) EXPECT_NE(errors[k], "") << programs[k];
}

// The last chance event before the endpoints under another chance event, with the risk profile
// collected: generated trees of three chance events (the last of fewer states than a block and
// of more; some with more endpoints below one branch of the first than ten full blocks hold,
// so that the endpoints of one visit reach the collector in several parts), payoffs given
// either event or both, "get" and "pay", with and without an exponential utility, and values
// large enough that the profile's arithmetic is watched. The plain walk's profile equals the
// general walk's to the bit, with records that merge and with records of room for every point;
// with that room each record holds exactly the distinct endpoint values, each with the
// probability of its endpoints, as a plain enumeration of the tree's endpoints gives them, and
// so do the percentiles read from it.
TEST_F(RollbackTest, RiskProfileOfTheLastChanceEventsMatchesEveryEndpoint) {
    struct Endpoint {
        double value;
        double probability;
    };
    struct Tree {
        std::string program;
        std::vector<Endpoint> endpoints;
    };
    std::mt19937 random(20261214u);
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto states = [](const char* prefix, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::string(prefix) + std::to_string(i);
        return s;
    };
    // Probabilities of n states in eighths of a 2^-10 grid: the last takes the rest.
    auto probabilities = [&](int n, std::vector<double>& p) {
        p.assign(n, 0.0);
        int left = 1024;
        for (int i = 0; i + 1 < n; ++i) {
            const int share = pick(1, std::max(1, left / (n - i) * 2 - 1));
            p[i] = share / 1024.0;
            left -= share;
        }
        p[n - 1] = left / 1024.0;
    };
    auto list = [](const std::vector<double>& v, std::size_t n) {
        std::string s;
        char buffer[40];
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(buffer, sizeof buffer, "%.17g", v[i]);
            s += (i ? ", " : "") + std::string(buffer);
        }
        return s;
    };
    auto generate = [&](bool large, bool wide) {
        Tree tree;
        const int nc = wide ? pick(12, 16) : pick(2, 6);
        const int ne = wide ? pick(14, 16) : pick(0, 3) == 0 ? pick(17, 20) : pick(2, 16);
        const int nt = pick(2, 3);
        std::vector<double> pt, pc, pe;
        probabilities(nt, pt);
        probabilities(nc, pc);
        probabilities(ne, pe);
        // Payoffs in quarters, so that every sum of them is exact in any order.
        auto payoff = [&] { return pick(-4000, 4000) / 4.0; };
        std::vector<double> z(nt), a(nc), b(ne), cb(static_cast<std::size_t>(nc) * ne);
        for (double& v : z) v = payoff();
        for (double& v : a) v = payoff();
        for (double& v : b) v = payoff();
        for (double& v : cb) v = payoff();
        if (large) cb[pick(0, nc * ne - 1)] = 0x1p1001;
        const bool tolerance = !large && pick(0, 1) == 1;
        const int tail = pick(0, 3);  // payoffs after E: B, then pay CB, then get A, in turn
        std::string text = "chance T.{" + states("t", nt) + "} = {" + list(pt, nt - 1) + "};\n" +
                           "chance C.{" + states("c", nc) + "} = {" + list(pc, nc - 1) + "};\n" +
                           "chance E.{" + states("e", ne) + "} = {" + list(pe, ne - 1) + "};\n" +
                           "value Z given T = " + list(z, z.size()) + ";\n" +
                           "value A given C = " + list(a, a.size()) + ";\n" +
                           "value B given E = " + list(b, b.size()) + ";\n" +
                           "value CB given C, E = " + list(cb, cb.size()) + ";\n";
        std::string sequence = "sequence:\n";
        if (tolerance) sequence += "use tolerance 5000 then ";
        sequence += "gamble on T then get Z then gamble on C then get A then gamble on E";
        const char* steps[] = {" then get B", " then pay CB", " then get A"};
        for (int i = 0; i < tail; ++i) sequence += steps[i];
        tree.program = text + sequence + "\n";
        for (int t = 0; t < nt; ++t)
            for (int c = 0; c < nc; ++c)
                for (int e = 0; e < ne; ++e) {
                    double y = z[t] + a[c];
                    if (tail > 0) y += b[e];
                    if (tail > 1) y -= cb[static_cast<std::size_t>(c) * ne + e];
                    if (tail > 2) y += a[c];
                    tree.endpoints.push_back({y, pt[t] * pc[c] * pe[e]});
                }
        return tree;
    };

    options.lottery_optimization = 0;
    auto walk = [&](const std::string& program, bool plain_allowed, int intervals) {
        compile_text(program);
        collect_profile(intervals);
        rollback_globals().plain_walk_allowed = plain_allowed;
        roll_back(false);
        rollback_globals().plain_walk_allowed = true;
        EXPECT_EQ(rollback_globals().rollback_walk.plain, plain_allowed);
        // Every interval of every row of the value and utility records.
        std::vector<std::vector<CollectorInterval>> rows;
        const DistributionCollector& c = context.distribution_collector;
        for (void* group : {c.current_record, c.current_utility_record}) {
            if (!group) continue;
            for (int r = 0; r < collector_row_count(c); ++r) {
                const DistributionRecord& row = *collector_row(c, group, r);
                rows.emplace_back();
                for (std::uint32_t k = 0; k < record_interval_count(row); ++k)
                    rows.back().push_back(record_interval(row, k));
            }
        }
        context.endpoint_hook_on = 0;
        context.distribution_intervals = 0;
        release_collector_state(context);
        return rows;
    };
    auto bits = [](const std::vector<std::vector<CollectorInterval>>& rows) {
        std::vector<std::uint64_t> out;
        for (const auto& row : rows)
            for (const CollectorInterval& i : row)
                for (double v : {i.low, i.probability, i.high})
                    out.push_back(std::bit_cast<std::uint64_t>(v));
        return out;
    };
    // The value below which a share `f` of the probability lies, read from sorted points.
    auto percentile = [](const std::vector<Endpoint>& sorted, double f) {
        double below = 0.0;
        for (const Endpoint& e : sorted) {
            below += e.probability;
            if (below >= f - 1e-12) return e.value;
        }
        return sorted.back().value;
    };
    for (int round = 0; round < 70; ++round) {
        const Tree tree = generate(round % 10 == 9, round >= 60);
        SCOPED_TRACE(tree.program);
        for (int intervals : {40, 2000}) {
            const auto general = walk(tree.program, false, intervals);
            const auto plain = walk(tree.program, true, intervals);
            ASSERT_FALSE(plain.empty());
            EXPECT_EQ(bits(plain), bits(general)) << intervals << " intervals";
            if (intervals < 2000) continue;
            // The distinct endpoint values, ascending, with their probabilities summed.
            std::vector<Endpoint> points = tree.endpoints;
            std::sort(points.begin(), points.end(),
                      [](const Endpoint& l, const Endpoint& r) { return l.value < r.value; });
            std::vector<Endpoint> distinct;
            for (const Endpoint& e : points) {
                if (!distinct.empty() && distinct.back().value == e.value)
                    distinct.back().probability += e.probability;
                else
                    distinct.push_back(e);
            }
            const std::vector<CollectorInterval>& row = plain.front();
            ASSERT_EQ(row.size(), distinct.size());
            std::vector<Endpoint> held;
            for (std::size_t k = 0; k < row.size(); ++k) {
                EXPECT_EQ(row[k].low, distinct[k].value) << k;
                EXPECT_EQ(row[k].high, distinct[k].value) << k;
                EXPECT_NEAR(row[k].probability, distinct[k].probability, 1e-12) << k;
                held.push_back({row[k].low, row[k].probability});
            }
            for (double f : {0.05, 0.25, 0.5, 0.75, 0.95})
                EXPECT_EQ(percentile(held, f), percentile(distinct, f)) << f;
        }
    }
}

// A run that starts with an event still in the state an earlier run left it in (a run that
// ended on an error puts nothing back) reads the payoffs given that event at the state of
// each branch: the branches below the event read a table given it on every branch, both walks.
TEST_F(RollbackTest, AStateLeftByAnEarlierRunIsNotReadBelowItsEvent) {
    const std::string program =
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.45};\n"
        "chance E.{u, v} = {0.3};\n"
        "value P given C = 1.5, -2.25, 40;\n"
        "value Q given E = 10.5, 20.25;\n"
        "value S given D = 1, 2;\n"
        "sequence:\n"
        "decide on D then gamble on C then gamble on E then get Q then pay P then get S\n";
    // Q's mean less P's, and the better S, worked by hand.
    const double expected =
        (0.3 * 10.5 + 0.7 * 20.25) - (0.2 * 1.5 + 0.45 * -2.25 + 0.35 * 40) + 2;
    options.lottery_optimization = 0;
    for (const bool plain_allowed : {false, true}) {
        for (const int left : {0, 1, 2}) {
            SCOPED_TRACE("plain walk " + std::to_string(plain_allowed) + ", C left at " +
                         std::to_string(left));
            compile_text(program);
            Event* c = model.FindEvent("C");
            ASSERT_NE(c, nullptr);
            c->current_state = left;
            rollback_globals().plain_walk_allowed = plain_allowed;
            const Result r = roll_back(false);
            rollback_globals().plain_walk_allowed = true;
            EXPECT_EQ(rollback_globals().rollback_walk.plain, plain_allowed);
            EXPECT_NEAR(r.ev, expected, 1e-12);
            EXPECT_EQ(c->current_state, left);
        }
    }
}

// A run that records policy data takes the general walk only where the data is recorded; below
// those levels the plain walk serves. The results, the nodes' stored results, the risk profile
// and the policy data itself (its positions turned into offsets) are the bits the general
// walk alone gives, at every recorded depth: decisions above and below chance events, a
// decision held at a state, tails of tables, a utility, and runs that end on an error.
TEST_F(RollbackTest, PlainWalkBelowThePolicyLevelsKeepsResultsAndPolicyData) {
    std::vector<std::string> programs;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) programs.push_back(random_program(seed));
    programs.push_back(
        "decision D.{a, b, c};\n"
        "chance C.{x, y} = {0.3};\n"
        "decision F.{f, g};\n"
        "chance E.{u, v, w} given C = {0.2, 0.5}, {0.6, 0.1};\n"
        "value Cost given D = 10.5, 3.25, 7;\n"
        "value Fee given F = 2, 4.5;\n"
        "value Prize given C, E = 100, 40, -3, 8.5, 61, 12;\n"
        "sequence:\n"
        "use tolerance 250 then decide on D then pay Cost then gamble on C then decide on F "
        "then pay Fee then gamble on E then get Prize then pay Fee\n");
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.45};\n"
        "chance W.{u, v} given C = {0.3}, {0.6}, {0.1};\n"
        "value A given W = 12.5, -7.25;\n"
        "value K given D, C, W = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12;\n"
        "sequence:\n"
        "gamble on C then make a min decision on D then gamble on W then get A then get K\n");
    programs.push_back(
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.25};\n"
        "value Big given C = 1, 1e308;\n"
        "value Sum given C = 2, 1.5e308;\n"
        "sequence:\n"
        "decide on D then gamble on C then get Big then get Sum\n");
    const std::size_t held = programs.size();  // the first program again, with D held
    programs.push_back(programs[40]);

    auto walk = [&](std::size_t index, int depth, bool plain_allowed, bool profile) {
        options.lottery_optimization = 0;
        compile_text(programs[index]);
        if (index == held) hold_decision("D", 1);
        if (profile) collect_profile();
        RollbackState& state = context.rollback_state;
        PolicyDataStore& store = context.own_policy_store;
        context.policy_store_in_use = &store;
        state.policy.policy_depth = depth;
        state.policy.record_policy = 1;
        rollback_globals().plain_walk_allowed = plain_allowed;
        WalkOutcome out;
        try {
            roll_back(false);
        } catch (const JovError& error) {
            out.error = error.text();
        }
        rollback_globals().plain_walk_allowed = true;
        // Whether the plain walk served any branch group of this walk.
        out.plain = false;
        for (const PlainTail& t : rollback_globals().plain_tails)
            out.plain = out.plain || (t.group && t.walk == rollback_globals().form_serial);
        out.ev = std::bit_cast<std::uint64_t>(context.expected_value);
        out.ce = std::bit_cast<std::uint64_t>(context.certain_equivalent);
        out.endpoints = rollback_globals().rollback_node_count;
        for (EventNode* n = sequence_fields(model).event_nodes; n; n = n->next_in_model) {
            out.nodes.push_back(std::bit_cast<std::uint64_t>(node_expected_value(*n)));
            out.nodes.push_back(std::bit_cast<std::uint64_t>(node_expected_utility(*n)));
        }
        for (Event* e = model.event_list; e; e = e->next) out.states.push_back(e->current_state);
        const DistributionCollector& c = context.distribution_collector;
        if (profile && out.error.empty()) {
            for (void* group : {c.current_record, c.current_utility_record}) {
                if (!group) continue;
                for (int r = 0; r < collector_row_count(c); ++r) {
                    const DistributionRecord& row = *collector_row(c, group, r);
                    for (std::uint32_t k = 0; k < record_interval_count(row); ++k) {
                        const CollectorInterval i = record_interval(row, k);
                        for (double v : {i.low, i.probability, i.high})
                            out.nodes.push_back(std::bit_cast<std::uint64_t>(v));
                    }
                }
            }
        }
        std::vector<std::uint8_t> data;
        if (out.error.empty()) {
            EXPECT_TRUE(policy_store_to_offsets(store, model.main_sequence));
            data.assign(store.base, store.base + store.used_size);
        }
        policy_store_release(store, false, 0);
        context.policy_store_in_use = nullptr;
        state.policy.policy_depth = 0;
        state.policy.record_policy = 0;
        context.endpoint_hook_on = 0;
        context.distribution_intervals = 0;
        release_collector_state(context);
        return std::pair{out, data};
    };
    int served = 0;
    int failed = 0;
    for (const bool profile : {false, true}) {
        for (std::size_t index = 0; index < programs.size(); ++index) {
            for (int depth = 1; depth <= 4; ++depth) {
                SCOPED_TRACE(programs[index] + " recorded to depth " + std::to_string(depth) +
                             (profile ? " (with the risk profile)" : "") +
                             (index == held ? " (D held)" : ""));
                const auto [general, general_data] = walk(index, depth, false, profile);
                const auto [plain, plain_data] = walk(index, depth, true, profile);
                EXPECT_FALSE(general.plain);
                EXPECT_TRUE(plain == general) << plain.error << " / " << general.error;
                EXPECT_EQ(plain_data, general_data);
                EXPECT_GT(plain.endpoints, 0u);
                served += plain.plain;
                failed += !plain.error.empty();
            }
        }
    }
    // The plain walk served most of the runs; the overflowing program failed at every depth,
    // with and without the profile.
    EXPECT_GT(served, static_cast<int>(programs.size()) * 4);
    EXPECT_EQ(failed, 8);
}

TEST_F(RollbackTest, SeveralAttributesAddUpAndAgreeAcrossMethods) {
    // Without an objective function the value of an endpoint is the sum of its attributes.
    struct Case {
        const char* header;
        double ev;
    };
    const Case cases[] = {
        {"sequence(2):\n", 0.5 * (100 + 5) + 0.5 * (40 + 1) - 10 - 2},
        {"sequence(2, {$1 + 2 * $2, $1}):\n", 0.5 * (100 + 10) + 0.5 * (40 + 2) - 10 - 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string program =
            std::string(
                "decision D.{a, b};\n"
                "chance C.{x, y} = {0.5};\n"
                "value Cost given D = 10, 30;\n"
                "value Prize given C = 100, 40;\n"
                "value Extra given C = 5, 1;\n") +
            c.header + "decide on D then pay Cost, 2 then gamble on C then get Prize, Extra\n";
        for (Method method : {Method::full, Method::fast_sequence, Method::lottery_cache})
            EXPECT_NEAR(run(program, method).ev, c.ev, 1e-12);
    }
}

TEST_F(RollbackTest, ReusedSubtreesCountTheirEndpointsOnce) {
    // The chance node under the decision does not depend on the decision: fast sequence
    // evaluation rolls it back once and reuses it for the second alternative.
    const std::string program =
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.3};\n"
        "value Cost given D = 10, 25;\n"
        "value Prize given C = 100, 40, -20;\n"
        "sequence:\n"
        "decide on D then pay Cost then gamble on C then get Prize\n";
    run(program, Method::full);
    EXPECT_EQ(rollback_globals().rollback_node_count, 6u);
    const Result fast = run(program, Method::fast_sequence);
    EXPECT_EQ(rollback_globals().rollback_node_count, 3u);
    EXPECT_NEAR(fast.ev, 0.2 * 100 + 0.3 * 40 - 0.5 * 20 - 10, 1e-12);
}

// The risk profile a run collects: (value, probability) of every interval of the value side's
// accumulate row.
std::vector<std::pair<double, double>> profile(const RunContext& context) {
    std::vector<std::pair<double, double>> points;
    const DistributionCollector& c = context.distribution_collector;
    const DistributionRecord& row = *collector_row(c, c.base_record, 0);
    for (std::uint32_t k = 0; k < record_interval_count(row); ++k)
        points.emplace_back(record_interval(row, k).low, record_interval(row, k).probability);
    return points;
}

TEST_F(RollbackTest, ReusedSubtreesAddTheirStoredRiskProfile) {
    // C's subtree is rolled back under D.a and reused under D.b, the alternative D takes.
    const std::string program =
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.3};\n"
        "chance W.{u, v} given C = {0.5}, {0.1}, {0.9};\n"
        "value Cost given D = 25, 10;\n"
        "value Prize given C, W = 100, 40, -20, 5, 7, 9;\n"
        "sequence:\n"
        "gamble on W then decide on D then pay Cost then gamble on C then get Prize\n";
    std::vector<std::pair<double, double>> profiles[3];
    Result results[3];
    for (Method method : {Method::full, Method::fast_sequence, Method::lottery_cache}) {
        const int m = static_cast<int>(method);
        options.lottery_optimization = method == Method::lottery_cache ? 1 : 0;
        compile_text(program);
        RollbackState& state = context.rollback_state;
        state.flags.fast_sequence = method != Method::full;
        prepare_rollback_nodes(state);
        context.endpoint_hook_on = 1;
        set_collect_mode(context.distribution_collector, 0, 0, 0);
        collector_begin(context.distribution_collector);
        rollback_allocate_arrays(state);
        roll_back_tree(state);
        results[m] = {context.expected_value, context.certain_equivalent};
        profiles[m] = profile(context);
        release_collector_state(context);
    }
    double total = 0.0;
    double mean = 0.0;
    for (const auto& [value, probability] : profiles[0]) {
        total += probability;
        mean += value * probability;
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_NEAR(mean, results[0].ev, 1e-9);
    for (int m = 1; m < 3; ++m) {
        SCOPED_TRACE(m);
        EXPECT_NEAR(results[m].ev, results[0].ev, 1e-12);
        ASSERT_EQ(profiles[m].size(), profiles[0].size());
        for (std::size_t k = 0; k < profiles[0].size(); ++k) {
            EXPECT_NEAR(profiles[m][k].first, profiles[0][k].first, 1e-12);
            EXPECT_NEAR(profiles[m][k].second, profiles[0][k].second, 1e-12);
        }
    }
}

// ---- Decisions --------------------------------------------------------------------------------

TEST_F(RollbackTest, EqualAlternativesKeepTheFirstInOrder) {
    // "sure" pays 10 at one endpoint; "risky" pays 0 or 20 at two. Both are worth 10, so the
    // value side keeps the alternative whose clause comes first; its endpoint count tells which.
    struct Case {
        const char* verb;
        const char* first;  // the clause written first
        std::int32_t endpoints;
    };
    const Case cases[] = {
        {"decide on", "sure", 1},
        {"decide on", "risky", 2},
        {"make a min decision on", "sure", 1},
        {"make a min decision on", "risky", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " " + c.first);
        // The second clause starts in the column of the first clause's "on".
        const std::string verb = c.verb;
        const std::string sure = "D.sure then get 10\n";
        const std::string risky = "D.risky then gamble on C then get Risky\n";
        const bool sure_first = std::string(c.first) == "sure";
        const std::string program =
            "decision D.{sure, risky};\n"
            "chance C.{lo, hi} = {0.5};\n"
            "value Risky given C = 0, 20;\n"
            "sequence:\n" +
            verb + " " + (sure_first ? sure : risky) + std::string(verb.size() - 2, ' ') + "on " +
            (sure_first ? risky : sure);
        const Result r = run(program, Method::full);
        EXPECT_DOUBLE_EQ(r.ev, 10.0);
        EXPECT_EQ(rollback_globals().policy_endpoint_flag, c.endpoints);
    }
}

TEST_F(RollbackTest, EventAlreadyActiveOnThePathTakesThePenalty) {
    options.AllowEventAlreadyActive = 1;
    options.AlreadyActivePenalty = -5000.0;
    const Result r =
        run("chance C.{x, y} = {0.25};\n"
            "sequence:\n"
            "gamble on C then get 8 then gamble on C then get 1\n",
            Method::full);
    EXPECT_DOUBLE_EQ(r.ev, -5000.0);
    EXPECT_DOUBLE_EQ(r.ce, -5000.0);
}

TEST_F(RollbackTest, ConstraintThatHaltsEndsThePathWithTheHaltValue) {
    // Paying 60 brings the path value below -50 at the chance node: the constraint halts there.
    const std::string program =
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.5};\n"
        "value Cost given D = 10, 60;\n"
        "value Prize given C = 100, 20;\n"
        "sequence(1, , constraint = $1 < -50 ? halt(-1000) : 0):\n"
        "decide on D then pay Cost then gamble on C then get Prize\n";
    const Result r = run(program, Method::full);
    EXPECT_DOUBLE_EQ(r.ev, 50.0);
    compile_text(program);
    hold_decision("D", 1);
    const Result held = roll_back(false);
    EXPECT_DOUBLE_EQ(held.ev, -1000.0);
    EXPECT_DOUBLE_EQ(held.ce, -1000.0);
}

// A constraint that halts by a path quantity cuts paths differently on each path into a subtree,
// so a result stored on one path does not hold on another. Every method must give the value
// worked out by hand over the whole tree.
struct PathHaltCase {
    const char* name;
    const char* program;
    double ev;
};

TEST_F(RollbackTest, ConstraintThatHaltsByThePathGivesTheSameValueWithEveryExactMethod) {
    const PathHaltCase cases[] = {
        // a: -10 + (90 + 10) / 2 = 50; b: the path value -60 halts at C with 70.
        {"path value",
         "decision D.{a, b};\n"
         "chance C.{x, y} = {0.5};\n"
         "value Cost given D = 10, 60;\n"
         "value Prize given C = 100, 20;\n"
         "sequence(1, , constraint = $1 < -50 ? halt(70) : 0):\n"
         "decide on D then pay Cost then gamble on C then get Prize\n",
         70.0},
        // The same with the two-value halt.
        {"path value, two-value halt",
         "decision D.{a, b};\n"
         "chance C.{x, y} = {0.5};\n"
         "value Cost given D = 10, 60;\n"
         "value Prize given C = 100, 20;\n"
         "sequence(1, , constraint = $1 < -50 ? halt(70, 70) : 0):\n"
         "decide on D then pay Cost then gamble on C then get Prize\n",
         70.0},
        // After a1 the E nodes are reached with probability 0.125 and halt with -100; after a2
        // (probability 0.375) C is worth ((8 + 4) + (2 + 6)) / 4 = 5.
        {"path probability",
         "chance A.{a1, a2} = {0.25};\n"
         "chance C.{x, y} = {0.5};\n"
         "chance E.{u, v} = {0.5};\n"
         "value Prize given C, E = 8, 4, 2, 6;\n"
         "sequence(1, , constraint = $0 < 0.2 ? halt(-100) : 0):\n"
         "gamble on A then gamble on C then gamble on E then get Prize\n",
         0.25 * -100.0 + 0.75 * 5.0},
        // a: (10 + 30) / 2 - 1 = 19; b: the second attribute -4 halts at C with 100.
        {"second attribute",
         "decision D.{a, b};\n"
         "chance C.{x, y} = {0.5};\n"
         "chance E.{u, v} = {0.5};\n"
         "value Risk given D = 1, 4;\n"
         "value Prize given E = 10, 30;\n"
         "sequence(2, , constraint = $2 < -3 ? halt(100) : 0):\n"
         "decide on D then pay 0, Risk then gamble on C then gamble on E then get Prize, 0\n",
         100.0},
        // A decision below a chance node: after a1 (path value 0) D takes 50; after a2 (path
        // value 30) it halts with half the path value, 15.
        {"halt value from the path, below a chance node",
         "chance A.{a1, a2} = {0.5};\n"
         "decision D.{go, stay};\n"
         "value Gain given A = 0, 30;\n"
         "value Go given D = 50, 0;\n"
         "sequence(1, , constraint = $1 > 20 ? halt($1 / 2) : 0):\n"
         "gamble on A then receive Gain then decide on D then get Go\n",
         0.5 * 50.0 + 0.5 * 15.0},
        // A decision below a decision: after a (path value -10) D takes 50, 40 in all; after b
        // (path value -60) it halts with -60 / 2 + 100 = 70.
        {"halt value from the path, below a decision",
         "decision P.{a, b};\n"
         "decision D.{go, stay};\n"
         "value Cost given P = 10, 60;\n"
         "value Go given D = 50, 0;\n"
         "sequence(1, , constraint = $1 < -50 ? halt($1 / 2 + 100) : 0):\n"
         "decide on P then pay Cost then decide on D then get Go\n",
         70.0},
    };
    for (const PathHaltCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (Method method : {Method::full, Method::fast_sequence, Method::lottery_cache}) {
            SCOPED_TRACE(static_cast<int>(method));
            const Result r = run(c.program, method);
            EXPECT_DOUBLE_EQ(r.ev, c.ev);
            EXPECT_DOUBLE_EQ(r.ce, c.ev);  // no risk attitude
        }
    }
}

// Stored results stay in use wherever the constraint cannot cut a path by where it is: no
// "halt", or a "halt" that reads no path quantity.
TEST_F(RollbackTest, FastSequenceReusesSubtreesUnlessTheConstraintHaltsByThePath) {
    struct Case {
        const char* header;
        bool halts_by_path;
        double ev;  // worked by hand
    };
    // a: -10 + 60 = 50; b: -60 + 60 = 0 unless the constraint cuts it at C (path value -60).
    const Case cases[] = {
        {"sequence:\n", false, 50.0},
        {"sequence(1, , constraint = $1 < -50 ? -1 : 0):\n", false, 50.0},
        {"sequence(1, , constraint = Limit > 5 ? halt(70) : 0):\n", false, 50.0},
        {"sequence(1, , constraint = $1 < -50 ? halt(70) : 0):\n", true, 70.0},
        {"sequence(1, , constraint = $0 < 0.5 ? halt(70) : 0):\n", true, 50.0},
        // Halts at once, at D, with the path value there.
        {"sequence(1, , constraint = Limit > 5 ? 0 : halt($1)):\n", true, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        options.lottery_optimization = 0;
        compile_text(std::string("const Limit = 3;\n"
                                 "decision D.{a, b};\n"
                                 "chance C.{x, y} = {0.5};\n"
                                 "value Cost given D = 10, 60;\n"
                                 "value Prize given C = 100, 20;\n") +
                     c.header + "decide on D then pay Cost then gamble on C then get Prize\n");
        EXPECT_EQ(constraint_halts_by_path(model), c.halts_by_path);
        RollbackState& state = context.rollback_state;
        state.flags.fast_sequence = 1;
        prepare_rollback_nodes(state);
        for (EventNode* n = sequence_fields(model).event_nodes; n; n = n->next_in_model)
            EXPECT_EQ((n->flags & kNodeCacheable) != 0, !c.halts_by_path);
        EXPECT_EQ(subtree_results_reusable(state), !c.halts_by_path);
        // Simulation never reuses.
        state.flags.simulation_mode = 1;
        EXPECT_FALSE(subtree_results_reusable(state));
        state.flags.simulation_mode = 0;
        EXPECT_DOUBLE_EQ(roll_back(true).ev, c.ev);
    }
}

// An objective that halts leaves its value as the endpoint's value; without a risk attitude it is
// the certain equivalent too, also where a decision compares the certain equivalents.
TEST_F(RollbackTest, ObjectiveThatHaltsGivesTheCertainEquivalentWithoutAUtility) {
    const PathHaltCase cases[] = {
        {"one endpoint", "sequence(2, halt(35.5)):\nget 1, 2\n", 35.5},
        // x: 1 + 4 = 5; y: 70 halts with 35.5.
        {"chance",
         "chance C.{x, y} = {0.5};\n"
         "value A given C = 1, 70;\n"
         "value B given C = 4, 2;\n"
         "sequence(2, $1 > 50 ? halt(35.5) : $1 + $2):\n"
         "gamble on C then get A, B\n",
         0.5 * 5.0 + 0.5 * 35.5},
        // a: 10; b: 60 halts with 35.5.
        {"decision",
         "decision D.{a, b};\n"
         "value A given D = 10, 60;\n"
         "sequence(2, $1 > 50 ? halt(35.5) : $1 + $2):\n"
         "decide on D then get A, 0\n",
         35.5},
    };
    for (const PathHaltCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (Method method : {Method::full, Method::fast_sequence}) {
            SCOPED_TRACE(static_cast<int>(method));
            const Result r = run(c.program, method);
            EXPECT_DOUBLE_EQ(r.ev, c.ev);
            EXPECT_DOUBLE_EQ(r.ce, c.ev);
        }
    }
}

// ---- Policy data ------------------------------------------------------------------------------

TEST_F(RollbackTest, RecordingWritesTheDepthFirstPolicyStream) {
    compile_example("drill.jov");
    RollbackState& state = context.rollback_state;
    context.policy_store_in_use = &context.own_policy_store;
    state.policy.policy_depth = 3;
    state.policy.record_policy = 1;
    roll_back(false);
    PolicyDataStore& store = context.own_policy_store;
    const std::uint8_t* p = store.base;
    ASSERT_NE(p, nullptr);

    // The decision's record, then per alternative: its record, the payoffs and the subtree.
    const NodeRecord drill = read_node_record(p);
    EXPECT_DOUBLE_EQ(cell_to_double(drill.value), 20.0);
    EXPECT_EQ(drill.end, position_bits(store.base + store.used_size));
    p += kNodeRecordSize;
    const AlternativeRecord go = read_alternative_record(p, false);
    EXPECT_FALSE(go.has_probability());
    EXPECT_DOUBLE_EQ(cell_to_double(go.value), 20.0);
    p += kAlternativeRecordSize;
    double payoff;
    std::memcpy(&payoff, p, sizeof payoff);
    EXPECT_DOUBLE_EQ(payoff, 70.0);
    p += sizeof payoff;

    const NodeRecord oil = read_node_record(p);
    EXPECT_DOUBLE_EQ(cell_to_double(oil.value), 20.0);
    EXPECT_EQ(oil.end, go.end);
    p += kNodeRecordSize;
    const double probabilities[] = {0.5, 0.3, 0.2};
    for (double expected : probabilities) {
        double v;
        std::memcpy(&v, p, sizeof v);
        EXPECT_DOUBLE_EQ(v, expected);
        p += sizeof v;
    }
    const double prizes[] = {0.0, 120.0, 270.0};
    for (double prize : prizes) {
        const AlternativeRecord branch = read_alternative_record(p, false);
        EXPECT_DOUBLE_EQ(cell_to_double(branch.value), prize - 70.0);
        EXPECT_EQ(branch.end, position_bits(p + kAlternativeRecordSize + sizeof(double)));
        p += kAlternativeRecordSize;
        std::memcpy(&payoff, p, sizeof payoff);
        EXPECT_DOUBLE_EQ(payoff, prize);
        p += sizeof payoff;
    }
    const AlternativeRecord skip = read_alternative_record(p, false);
    EXPECT_DOUBLE_EQ(cell_to_double(skip.value), 0.0);
    p += kAlternativeRecordSize + sizeof payoff;
    EXPECT_EQ(p, store.base + store.used_size);
    policy_store_release(store, false, 0);
}

TEST_F(RollbackTest, AReusedSubtreeIsRecordedAsAReferenceToItsFullRecord) {
    options.lottery_optimization = 0;
    compile_text(
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.25};\n"
        "value Cost given D = 10, 25;\n"
        "value Prize given C = 100, 40;\n"
        "sequence:\n"
        "decide on D then pay Cost then gamble on C then get Prize\n");
    RollbackState& state = context.rollback_state;
    context.policy_store_in_use = &context.own_policy_store;
    state.policy.policy_depth = 3;
    state.policy.record_policy = 1;
    roll_back(true);
    PolicyDataStore& store = context.own_policy_store;

    // D's record, alternative a, its payoff, then C's full record with probabilities and two
    // branches (record and payoff each).
    const std::size_t branch = kAlternativeRecordSize + sizeof(double);
    const std::uint8_t* full = store.base + kNodeRecordSize + branch;
    const NodeRecord c = read_node_record(full);
    EXPECT_FALSE(c.is_reference());
    EXPECT_DOUBLE_EQ(cell_to_double(c.cell_a), -10.0);  // the path value it was rolled back at
    EXPECT_DOUBLE_EQ(cell_to_double(c.value), 0.25 * 100 + 0.75 * 40 - 10);

    // Alternative b: its payoff, then a reference record for C.
    const std::uint8_t* b = full + kNodeRecordSize + 2 * sizeof(double) + 2 * branch;
    const NodeRecord ref = read_node_record(b + branch);
    EXPECT_TRUE(ref.is_reference());
    EXPECT_EQ(ref.second_value, position_bits(full));
    EXPECT_DOUBLE_EQ(cell_to_double(ref.cell_a), -25.0);
    EXPECT_EQ(b + branch + kNodeRecordSize, store.base + store.used_size);
    policy_store_release(store, false, 0);
}

// ---- Payoffs and faults -------------------------------------------------------------------------

double supplied_payoff(double) { return 7.0; }

TEST_F(RollbackTest, UpdateModeUsesTheCheckCallbackOnlyWhenThereIsOne) {
    const std::string program =
        "chance C.{x, y} = {0.25};\n"
        "value Prize given C = 100, 20;\n"
        "sequence:\n"
        "gamble on C then get Prize\n";
    struct Case {
        std::int32_t mode;
        EndpointCheckCallback callback;
        double ev;
    };
    const Case cases[] = {
        {kUpdateSupplyPayoffs | kUpdateReportPayoffs, nullptr, 40.0},  // check off: evaluated
        {kUpdateReportPayoffsChecked, nullptr, 40.0},
        {kUpdateSupplyPayoffs, &supplied_payoff, 7.0},  // supplied by the library
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        options.lottery_optimization = 0;
        compile_text(program);
        context.rollback_state.flags.update_mode = c.mode;
        rollback_globals().endpoint_check_callback = c.callback;
        EXPECT_DOUBLE_EQ(roll_back(false).ev, c.ev);
    }
}

TEST_F(RollbackTest,
       SuppliedPayoffsAreReadFromRecordedPolicyDataWhenReplayingZeroProbabilityAlternatives) {
    // Supplied by the callback every payoff is 7: "drill" pays 7 and gets 7, "skip" gets 7.
    struct Case {
        std::int32_t record_zero_probability_alternatives;
        double ev;
    };
    const Case cases[] = {
        {1, 20.0},  // the payoffs recorded by the first run
        {0, 7.0},   // the callback's payoffs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record_zero_probability_alternatives);
        compile_example("drill.jov");
        RollbackState& state = context.rollback_state;
        context.policy_store_in_use = &context.own_policy_store;
        state.policy.policy_depth = 3;
        state.policy.record_policy = 1;
        ASSERT_DOUBLE_EQ(roll_back(false).ev, 20.0);

        state.policy.record_policy = 0;
        state.policy.keep_policy_data = 1;
        state.flags.update_mode = kUpdateSupplyPayoffs;
        state.policy.record_zero_probability_alternatives = c.record_zero_probability_alternatives;
        rollback_globals().endpoint_check_callback = &supplied_payoff;
        EXPECT_DOUBLE_EQ(roll_back(false).ev, c.ev);

        state.flags.update_mode = 1;
        state.policy.keep_policy_data = 0;
        state.policy.record_zero_probability_alternatives = 0;
        state.policy.policy_depth = 0;
        rollback_globals().endpoint_check_callback = nullptr;
        policy_store_release(context.own_policy_store, false, 0);
        context.policy_store_in_use = nullptr;
    }
}

TEST_F(RollbackTest, DivisionByZeroInAPayoffEndsTheRunWithTheFloatingPointError) {
    options.lottery_optimization = 0;
    compile_text(
        "chance C.{x, y} = {0.25};\n"
        "value Den given C = 2, 0;\n"
        "sequence:\n"
        "gamble on C then get 1 / Den\n");
    const std::string error = raised_text([&] { roll_back(false); });
    EXPECT_NE(error.find("Floating point math: "), std::string::npos) << error;
    EXPECT_EQ(context.rollback_state.flags.running, 0);
}

// A floating-point fault of the walk's own arithmetic (a payoff sum, the comparison of a decision)
// ends the run at the step that raised it: the message names the kind and the events stand where
// they stood at that step, whatever the method.
TEST_F(RollbackTest, FaultsOfTheWalkEndTheRunAtTheStepThatRaisedThem) {
    struct Case {
        const char* name;
        const char* program;
        const char* error;
        const char* event;
        int state;  // the event's state at the error; -2: the state it had before the run
    };
    const Case cases[] = {
        {"payoff sum overflows on the second branch",
         "chance C.{x, y} = {0.5};\n"
         "value B given C = 1, 1e308;\n"
         "sequence:\ngamble on C then get B then get B\n",
         "Floating point math: overflow", "C", 1},
        {"a text payoff given its decision, read at the alternative that gives it",
         "decision D.{a, b};\n"
         "value S given D = 1, \"abc\";\n"
         "sequence:\ndecide on D then get S\n",
         "Floating point math: invalid", "D", 1},
        {"a text payoff compared below a chance event",
         "chance C.{x, y} = {0.5};\n"
         "decision D.{a, b};\n"
         "value S given D = \"abc\", 1;\n"
         "sequence:\ngamble on C then decide on D then get S\n",
         "Floating point math: invalid", "C", 0},
    };
    for (const Case& c : cases) {
        for (const Method method : {Method::full, Method::fast_sequence, Method::lottery_cache}) {
            // With the risk profile every endpoint value also goes to the collector.
            for (const bool profile : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", method " +
                             std::to_string(static_cast<int>(method)) +
                             (profile ? ", with the profile" : ""));
                options.lottery_optimization = method == Method::lottery_cache ? 1 : 0;
                compile_text(c.program);
                const Event* e = model.FindEvent(c.event);
                ASSERT_NE(e, nullptr);
                const int before = e->current_state;
                if (profile) collect_profile();
                watch_states_at_reset({e});
                const std::string error = raised_text([&] { roll_back(method != Method::full); });
                context.endpoint_hook_on = 0;
                EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
                ASSERT_TRUE(reset_seen_);
                EXPECT_EQ(states_at_reset_[0], c.state == -2 ? before : c.state);
                EXPECT_EQ(context.rollback_state.flags.running, 0);
            }
        }
    }
}

// A payoff whose value is a string ends the run where the payoff is read, with the error of
// arithmetic on a string, wherever the payoff stands and whatever follows it: the string's bits
// are a quiet NaN, so a sum that only carries it on raises no flag and would end in a NaN
// reported as the expected value. The general and the plain walk fail alike, in every method.
TEST_F(RollbackTest, AStringPayoffEndsTheRunWhereItIsRead) {
    struct Case {
        const char* name;
        const char* sequence;
        int c, e, d;  // states of C, E and D at the error
    };
    const Case cases[] = {
        {"before a chance node", "gamble on C then get S then gamble on E then get 2", 1, kUnset,
         kUnset},
        {"before a decision", "gamble on C then get S then decide on D then get 2", 1, kUnset,
         kUnset},
        {"at an endpoint", "gamble on C then get S", 1, kUnset, kUnset},
        {"paid at an endpoint", "gamble on C then pay S", 1, kUnset, kUnset},
        {"in a lead of several payoffs",
         "gamble on C then get 1 then get S then pay 3 then gamble on E then get 2", 1, kUnset,
         kUnset},
        {"last of a lead before a decision",
         "gamble on E then gamble on C then get 1 then get 2 then get S then decide on D then "
         "get 2",
         1, 0, kUnset},
        {"read through another value", "gamble on C then get T then gamble on E then get 2", 1,
         kUnset, kUnset},
        {"given a decision, compared by it", "decide on D then get R", kUnset, kUnset, 0},
        {"given a decision below a chance node",
         "gamble on E then decide on D then get R then gamble on C then get 1", kUnset, 0, 0},
        {"second attribute", "gamble on C then get 1, S then gamble on E then get 2, 0", 1,
         kUnset, kUnset},
    };
    for (const Case& c : cases) {
        const std::string header =
            std::strstr(c.sequence, ", ") ? "sequence(2):\n" : "sequence:\n";
        const std::string program =
            "chance C.{x, y} = {0.5};\n"
            "chance E.{p, q} = {0.5};\n"
            "decision D.{a, b};\n"
            "value S given C = 1, \"abc\";\n"
            "value T = S;\n"
            "value R given D = \"abc\", 1;\n" +
            header + c.sequence + "\n";
        // With the risk profile every endpoint value also goes to the collector.
        for_each_walk(c.name, true, [&](Method method, bool plain_allowed, bool profile) {
            const FailingRun run = prepare_failing_run(program, method, plain_allowed, profile);
            const std::string error = raised_text([&] { roll_back(method != Method::full); });
            rollback_globals().plain_walk_allowed = true;
            context.endpoint_hook_on = 0;
            EXPECT_EQ(error, kStringArithmetic);
            expect_states_at_error(run, {c.c, c.e, c.d});
            EXPECT_EQ(context.rollback_state.flags.running, 0);
        });
    }
}

// A string where the walk reads a number outside the payoffs (a utility, its inverse, an
// objective, a value averaged over an unknown event) ends the run where it is read, with the
// error of arithmetic on a string, in both walks and every method. The same programs with a
// number in place of the string give the values worked by hand, so the check costs nothing
// where nothing is wrong.
TEST_F(RollbackTest, AStringReadAsANumberOutsideThePayoffsEndsTheRunWhereItIsRead) {
    struct Case {
        const char* name;
        const char* sequence;
        int c, e, d;    // states of C, E and D at the error
        double ev, ce;  // with S = 7 in place of the string, worked by hand
    };
    // G is 1 or 5 by C, H 1 or 5 by D; S is the string (or 7), A is 1 or S by C.
    const Case cases[] = {
        // U(1) = 1, U(5) = S: the expected utility is (1 + 7) / 2 and V is the identity.
        {"utility at an endpoint",
         "sequence:\nuse utility $ > 2 ? S : $, $ then gamble on C then get G", 1, kUnset, kUnset,
         3.0, 4.0},
        // The decision takes b for its utility 7 over 1.
        {"utility compared by a decision",
         "sequence:\nuse utility $ > 2 ? S : $, $ then decide on D then get H", kUnset, kUnset, 1,
         5.0, 7.0},
        // The expected utility 3 turns back into S at the scope's end.
        {"inverse utility at the end of its scope",
         "sequence:\nuse utility $, $ > 2 ? S : $ then gamble on C then get G", kUnset, kUnset,
         kUnset, 3.0, 7.0},
        // The inner scope's certain equivalent, S, is re-expressed in the outer tolerance on the
        // first branch of E: both branches give 7.
        {"inverse utility of an inner scope",
         "sequence:\nuse tolerance 100 then gamble on E then use utility $, $ > 2 ? S : $ then "
         "gamble on C then get G",
         kUnset, 0, kUnset, 3.0, 7.0},
        // Endpoint objectives: 1 + 1 and S.
        {"objective at an endpoint",
         "sequence(2, $1 > 2 ? S : $1 + $2):\ngamble on C then get G, 1", 1, kUnset, kUnset, 4.5,
         4.5},
        {"objective compared by a decision",
         "sequence(2, $1 > 2 ? S : $1 + $2):\ndecide on D then get H, 1", kUnset, kUnset, 1, 7.0,
         7.0},
        // The second objective is read at every endpoint; the first one makes the value.
        {"second objective at an endpoint",
         "sequence(2, {$1, $1 > 2 ? S : $2}):\ngamble on C then get G, 1", 1, kUnset, kUnset, 3.0,
         3.0},
        {"second objective compared by a decision",
         "sequence(2, {$1, $1 > 2 ? S : $2}):\ndecide on D then get H, 1", kUnset, kUnset, 1, 5.0,
         5.0},
        // A is averaged over the unknown C: (1 + 7) / 2.
        {"value averaged over an unknown event", "sequence:\ndont gamble on C then get A", 1,
         kUnset, kUnset, 4.0, 4.0},
        {"average read below a chance node and a decision",
         "sequence:\ngamble on E then dont gamble on C then decide on D then get A", 1, 0, 0, 4.0,
         4.0},
    };
    for (const Case& c : cases) {
        for (const bool string : {true, false}) {
            const std::string program =
                "chance C.{x, y} = {0.5};\n"
                "chance E.{p, q} = {0.5};\n"
                "decision D.{a, b};\n"
                "value G given C = 1, 5;\n"
                "value H given D = 1, 5;\n" +
                std::string(string ? "value S = \"abc\";\n" : "value S = 7;\n") +
                "value A given C = 1, S;\n" + c.sequence + "\n";
            const std::string name = std::string(c.name) + (string ? ", string" : ", number");
            for_each_walk(name, true, [&](Method method, bool plain_allowed, bool profile) {
                const FailingRun run = prepare_failing_run(program, method, plain_allowed, profile);
                // As the run driver has it: values may be averaged.
                context.rollback_state.flags.run_in_progress = 1;
                Result r;
                std::string error;
                if (string)
                    error = raised_text([&] { roll_back(method != Method::full); });
                else
                    r = roll_back(method != Method::full);
                context.rollback_state.flags.run_in_progress = 0;
                rollback_globals().plain_walk_allowed = true;
                context.endpoint_hook_on = 0;
                context.distribution_intervals = 0;
                release_collector_state(context);
                EXPECT_EQ(context.rollback_state.flags.running, 0);
                if (!string) {
                    EXPECT_NEAR(r.ev, c.ev, 1e-12);
                    EXPECT_NEAR(r.ce, c.ce, 1e-12);
                    return;
                }
                EXPECT_EQ(error, kStringArithmetic);
                expect_states_at_error(run, {c.c, c.e, c.d});
            });
        }
    }
}

// An error met while a value is averaged over an unknown event resets the run context, and its
// pool, before it leaves the average: the average's own block must not go back to that pool, or
// the next run of the same context takes corrupted blocks from it.
TEST_F(RollbackTest, AnErrorWhileAveragingLeavesTheContextFitForTheNextRun) {
    struct Case {
        const char* name;
        const char* value;  // A given C, averaged over the unknown C
        const char* error;
    };
    const Case cases[] = {
        {"division by zero", "value A given C = 1, 1 / Z;\n", "Floating point math: zero divide"},
        {"a string", "value A given C = 1, \"abc\";\n", "Floating point math: invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 3; ++round) {
            compile_text(std::string("chance C.{x, y} = {0.25};\nvalue Z = 0;\n") + c.value +
                         "sequence:\ndont gamble on C then get A\n");
            context.rollback_state.flags.run_in_progress = 1;
            const std::string error = raised_text([&] { roll_back(false); });
            context.rollback_state.flags.run_in_progress = 0;
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            // A clean run after it, with the profile taken from the same pool: 0.25 * 1 +
            // 0.75 * 9 on both branches of E.
            compile_text(
                "chance C.{x, y} = {0.25};\nchance E.{p, q} = {0.5};\n"
                "value A given C = 1, 9;\n"
                "sequence:\ngamble on E then dont gamble on C then get A\n");
            collect_profile();
            context.rollback_state.flags.run_in_progress = 1;
            const Result r = roll_back(false);
            context.rollback_state.flags.run_in_progress = 0;
            context.endpoint_hook_on = 0;
            context.distribution_intervals = 0;
            release_collector_state(context);
            EXPECT_DOUBLE_EQ(r.ev, 0.25 * 1 + 0.75 * 9);
        }
    }
}

// The values a halt leaves become the path's value (and, in its two-value form, its utility): a
// string there ends the run at the halt, in a constraint as in an objective, where it would
// otherwise leave a NaN in the registers. With numbers in place of the strings (H = 70, U = -0.7)
// the halted paths take the halt's values.
TEST_F(RollbackTest, AStringLeftByAHaltEndsTheRunAtTheHalt) {
    // Two-value halt at the decision below C.y: 70 stands for its expected value and -0.7 for its
    // expected utility, so the certain equivalent of the whole is that of the expected utility
    // 0.5 u(1 + 1) - 0.5 * 0.7 under the tolerance 100, u(x) = -exp(-x / 100).
    const double eu = 0.5 * -std::exp(-2.0 / 100.0) + 0.5 * -0.7;
    struct Case {
        const char* name;
        const char* program;  // after the declarations of C, D, G, H and U
        int c, d;             // states of C and D at the error
        double ev, ce;        // with the numbers, worked by hand (ce with a tolerance only)
    };
    const Case cases[] = {
        // The constraint halts the decision below C.y with H: (1 + 1 + 70) / 2.
        {"one-value halt of a constraint",
         "sequence(1, , constraint = $1 > 2 ? halt(H) : 0):\n"
         "gamble on C then get G then decide on D then get 1",
         1, kUnset, 36.0, 0.0},
        // The objective of C.y's endpoint halts with H: (1 + 70) / 2.
        {"halt of an objective", "sequence(2, $1 > 2 ? halt(H) : $1):\ngamble on C then get G, 0",
         1, kUnset, 35.5, 0.0},
        {"expected value of a two-value halt",
         "sequence(1, , constraint = $1 > 2 ? halt(H, -0.7) : 0):\n"
         "use tolerance 100 then gamble on C then get G then decide on D then get 1",
         1, kUnset, 0.5 * 2 + 0.5 * 70, -100.0 * std::log(-eu)},
        {"utility of a two-value halt",
         "sequence(1, , constraint = $1 > 2 ? halt(70, U) : 0):\n"
         "use tolerance 100 then gamble on C then get G then decide on D then get 1",
         1, kUnset, 0.5 * 2 + 0.5 * 70, -100.0 * std::log(-eu)},
    };
    for (const Case& c : cases) {
        for (const bool string : {true, false}) {
            const std::string program =
                "decision D.{a, b};\n"
                "chance C.{x, y} = {0.5};\n"
                "value G given C = 1, 5;\n" +
                std::string(string ? "value H = \"abc\";\nvalue U = \"abc\";\n"
                                   : "value H = 70;\nvalue U = -0.7;\n") +
                c.program + "\n";
            const std::string name = std::string(c.name) + (string ? ", string" : ", number");
            for_each_walk(name, false, [&](Method method, bool plain_allowed, bool) {
                const FailingRun run =
                    prepare_failing_run(program, method, plain_allowed, false, {"C", "D"});
                if (!string) {
                    const Result r = roll_back(method != Method::full);
                    rollback_globals().plain_walk_allowed = true;
                    EXPECT_NEAR(r.ev, c.ev, 1e-12);
                    // The certain equivalent only where a risk attitude makes one.
                    if (model.utility_defined) {
                        EXPECT_NEAR(r.ce, c.ce, 1e-12);
                    }
                    return;
                }
                const std::string error = raised_text([&] { roll_back(method != Method::full); });
                rollback_globals().plain_walk_allowed = true;
                EXPECT_EQ(error, kStringArithmetic);
                expect_states_at_error(run, {c.c, c.d});
                EXPECT_EQ(context.rollback_state.flags.running, 0);
            });
        }
    }
}

// A payoff that names a table of constants given events is read straight from the table; values
// that read the same table are still evaluated on demand and follow every change of the events.
TEST_F(RollbackTest, ConstantTablePayoffsAndOtherReadersOfTheTableAgree) {
    struct Case {
        const char* name;
        const char* program;
        double ev;  // worked by hand
    };
    const Case cases[] = {
        {"table read by a payoff and by another value",
         "chance C.{x, y} = {0.25};\n"
         "value G given C = 1, 2;\n"
         "value H = G * 10;\n"
         "sequence:\ngamble on C then get G then get H\n",
         0.25 * (1 + 10) + 0.75 * (2 + 20)},
        {"the other reader first, then the table",
         "chance C.{x, y} = {0.25};\n"
         "value G given C = 1, 2;\n"
         "value H = G * 10;\n"
         "sequence:\ngamble on C then get H then get G\n",
         0.25 * (10 + 1) + 0.75 * (20 + 2)},
        {"a table given a decision and a chance event",
         "decision D.{a, b};\n"
         "chance C.{x, y} = {0.5};\n"
         "value P given D, C = 1, 5, 4, 3;\n"
         "sequence:\ndecide on D then gamble on C then get P\n",
         3.5},
    };
    for (const Case& c : cases) {
        for (const Method method : {Method::full, Method::fast_sequence, Method::lottery_cache}) {
            SCOPED_TRACE(std::string(c.name) + ", method " +
                         std::to_string(static_cast<int>(method)));
            EXPECT_NEAR(run(c.program, method).ev, c.ev, 1e-12);
        }
    }
}

// The cells of a table of constants read by every walk as they are when it starts: a cell set
// between runs (as a sensitivity run sets one) is read at its new number, and a cell that no
// longer holds a number ends the next run where it is read, in both walks.
TEST_F(RollbackTest, TableCellsChangedBetweenRunsAreReadAsTheyAreNow) {
    const std::string program =
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.45};\n"
        "chance E.{u, v} = {0.3};\n"
        "value A given E = 1, 2;\n"
        "value S given E = \"abc\", \"d\";\n"
        "sequence:\n"
        "decide on D then gamble on C then gamble on E then get A\n";
    options.lottery_optimization = 0;
    for (const bool plain_allowed : {false, true}) {
        SCOPED_TRACE(plain_allowed ? "plain walk" : "general walk");
        compile_text(program);
        const Symbol* a = model.FindSymbol("A");
        const Symbol* s = model.FindSymbol("S");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(s, nullptr);
        const Event* events[] = {model.FindEvent("D"), model.FindEvent("C"),
                                 model.FindEvent("E")};
        for (const Event* e : events) ASSERT_NE(e, nullptr);
        rollback_globals().plain_walk_allowed = plain_allowed;
        // The expected values worked by hand: E's probabilities times A's cells.
        EXPECT_NEAR(roll_back(false).ev, 0.3 * 1 + 0.7 * 2, 1e-12);
        EXPECT_EQ(rollback_globals().rollback_walk.plain, plain_allowed);
        symbol_cell(a, 1)->value = 12.5;
        EXPECT_NEAR(roll_back(false).ev, 0.3 * 1 + 0.7 * 12.5, 1e-12);
        symbol_cell(a, 0)->value = symbol_cell(s, 0)->value;
        watch_states_at_reset({std::begin(events), std::end(events)});
        const std::string error = raised_text([&] { roll_back(false); });
        rollback_globals().plain_walk_allowed = true;
        EXPECT_EQ(error.rfind("Floating point math: invalid", 0), 0u) << error;
        // The first endpoint read it: every event is at its first state.
        ASSERT_TRUE(reset_seen_);
        for (const int state : states_at_reset_) EXPECT_EQ(state, 0);
    }
}

// A payoff the run refuses is refused by the compile when its operands are constants, with the
// same message: the run would end on it, so a folded infinity or a string counted as 0 would
// be a false success.
TEST_F(RollbackTest, ConstantsTheRunWouldRefuseAreRefusedByTheCompile) {
    options.lottery_optimization = 0;
    const struct {
        const char* constant;  // the payoff of state a with constants
        const char* run;       // the same with an operand read at run time
        const char* error;     // the start of the message both give
    } cases[] = {
        {"\"abc\" + 1", "S + 1", "Floating point math: invalid"},
        {"1 / 0", "1 / Z", "Floating point math: zero divide"},
        {"1e308 * 10", "B * 10", "Floating point math: overflow"},
        {"1e999", "B * 1e1", "Floating point math: overflow"},
        {"@sln(100, 0, 0) + 1", "@sln(100, 0, Z) + 1", "Floating point math: zero divide"},
        {"log(0)", "log(Z)", "log: argument singularity"},
    };
    const std::string declarations =
        "chance C.{a, b} = {0.5};\n"
        "value S given C = \"abc\", \"d\";\n"
        "value Z given C = 0, 0;\n"
        "value B given C = 1e308, 1e308;\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.constant);
        const std::string compile_error =
            fixture::compile_program_error(model,
                                           declarations + "value P given C = " + c.constant +
                                               ", 10;\nsequence: gamble on C then get P\n",
                                           "snippet", 0);
        EXPECT_EQ(compile_error.rfind(c.error, 0), 0u) << compile_error;

        compile_text(declarations + "value P given C = " + c.run +
                     ", 10;\nsequence: gamble on C then get P\n");
        const std::string error = raised_text([&] { roll_back(false); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(context.rollback_state.flags.running, 0);
    }
    // A constant guard keeps the run from the branch it discards.
    compile_text(
        "const N = 0;\nchance C.{a, b} = {0.5};\n"
        "value P given C = N == 0 ? 7 : 1 / N, N != 0 && 1 / N > 1;\n"
        "sequence: gamble on C then get P\n");
    EXPECT_DOUBLE_EQ(roll_back(false).ev, 3.5);
}

TEST_F(RollbackTest, NonLinearObjectiveIsNotTakenAsLinearInBatchMode) {
    struct Case {
        const char* options_line;
        bool fast;
    };
    const Case cases[] = {{"", false}, {"#options +n\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options_line);
        options.lottery_optimization = 0;
        compile_text(std::string(c.options_line) +
                     "chance C.{x, y} = {0.5};\n"
                     "value A given C = 1, 9;\n"
                     "value B given C = 4, 2;\n"
                     "sequence(2, @max($1, $2)):\n"
                     "gamble on C then get A, B\n");
        EXPECT_EQ(context.CheckFastSequence(), c.fast);
    }
}

// ---- Simulation ---------------------------------------------------------------------------------

struct SamplingCase {
    const char* name;
    std::int32_t samples;
    std::int32_t distributed;
    std::vector<double> allowed;  // the expected values the sample allocation can give
};

TEST_F(RollbackTest, DiscreteSimulationSpreadsSamplesByProbability) {
    // Probabilities 0.25, 0.25, 0.5 and prizes 100, 20, 4.
    const SamplingCase cases[] = {
        // 4 samples split exactly 1, 1, 2.
        {"exact split", 4, 0, {0.25 * 100 + 0.25 * 20 + 0.5 * 4}},
        // 10 samples: 2, 2, 5 and the last one to state 0 or 1.
        {"remainder drawn",
         10,
         0,
         {(3 * 100 + 2 * 20 + 5 * 4) / 10.0, (2 * 100 + 3 * 20 + 5 * 4) / 10.0}},
        // Distributed sampling with more than 3 samples per state rolls every branch back.
        {"many distributed", 10, 1, {0.25 * 100 + 0.25 * 20 + 0.5 * 4}},
    };
    for (const SamplingCase& c : cases) {
        SCOPED_TRACE(c.name);
        options.lottery_optimization = 0;
        options.samples_initial = c.samples;
        options.samples_restart = 1;
        options.distributed_sampling = c.distributed;
        options.pure_monte_carlo = 0;
        compile_text(
            "chance C.{a, b, c} = {0.25, 0.25};\n"
            "value Prize given C = 100, 20, 4;\n"
            "sequence:\n"
            "gamble on C then get Prize\n");
        context.rollback_state.flags.simulation_mode = 1;
        const double ev = roll_back(false).ev;
        const bool allowed = std::any_of(c.allowed.begin(), c.allowed.end(),
                                         [&](double v) { return std::fabs(v - ev) < 1e-12; });
        EXPECT_TRUE(allowed) << ev;
        EXPECT_NE(log.find("End points = "), std::string::npos);
    }
}

// A simulated branch that draws no sample is recorded as an alternative of zero probability:
// no subtree data follows its record.
TEST_F(RollbackTest, UnsampledBranchIsRecordedAsAZeroProbabilityAlternative) {
    options.lottery_optimization = 0;
    options.samples_initial = 4;
    options.samples_restart = 1;
    options.distributed_sampling = 0;
    options.pure_monte_carlo = 0;
    // Four samples split 2, 2, 0: the last state draws none, and its record is the last written.
    compile_text(
        "chance C.{a, b, c} = {0.5, 0.5};\n"
        "value Prize given C = 100, 20, 4;\n"
        "sequence:\n"
        "gamble on C then get Prize\n");
    RollbackState& state = context.rollback_state;
    state.flags.simulation_mode = 1;
    context.policy_store_in_use = &context.own_policy_store;
    state.policy.policy_depth = 3;
    state.policy.record_policy = 1;
    EXPECT_DOUBLE_EQ(roll_back(false).ev, 0.5 * 100 + 0.5 * 20);
    // The record closes the stream: its end position is the end of the data.
    PolicyDataStore& store = context.own_policy_store;
    const std::uint8_t* end = store.cursor;
    const AlternativeRecord alt =
        read_alternative_record(end - rollback_globals().alternative_record_bytes, false);
    EXPECT_TRUE(alt.is_leaf());
    EXPECT_EQ(alt.end, position_bits(end));
    state.policy.record_policy = 0;
    state.policy.policy_depth = 0;
    policy_store_release(context.own_policy_store, false, 0);
    context.policy_store_in_use = nullptr;
}

TEST_F(RollbackTest, PureMonteCarloRepeatsItsDrawsOnReplay) {
    options.lottery_optimization = 0;
    options.samples_initial = 2000;
    options.samples_restart = 1;
    options.pure_monte_carlo = 1;
    options.distributed_sampling = 0;
    compile_text(
        "chance C.{a, b} = {0.3};\n"
        "value Prize given C = 100, 0;\n"
        "sequence:\n"
        "gamble on C then get Prize\n");
    RollbackState& state = context.rollback_state;
    state.flags.simulation_mode = 2;
    context.engine_random_state[0] = -17;
    const double first = roll_back(false).ev;
    EXPECT_NEAR(first, 30.0, 3.0);  // 2000 draws of a 0.3 chance

    context.distribution_collector.results_present = 1;
    state.flags.replay_random_sequence = 1;
    EXPECT_DOUBLE_EQ(roll_back(false).ev, first);
}

}  // namespace
}  // namespace jov

// ---- Endpoint database
// ----------------------------------------------------------------------------

namespace jov {
namespace {

// What the endpoint hook saw at each endpoint: the path probability, the value, and the state of
// every event of the model (-1 for an event not fixed on the path).
struct SeenEndpoint {
    double p;
    double x;
    std::vector<int> states;
};
std::vector<SeenEndpoint>* seen_endpoints = nullptr;
const CompiledModel* seen_model = nullptr;

double remember_endpoint(double p, double x) {
    SeenEndpoint s{p, x, {}};
    for (const Event* e = seen_model->event_list; e; e = e->next)
        s.states.push_back(e->current_group ? e->current_state : -1);
    seen_endpoints->push_back(s);
    return x;
}

class EndpointDatabaseTest : public RollbackTest {
protected:
    void TearDown() override {
        collector_globals.endpoint_hook = nullptr;
        context.endpoint_hook_on = 0;
        seen_endpoints = nullptr;
        context.endpoint_database.flags = 0;
        context.endpoint_database.Clear();
        RollbackTest::TearDown();
    }

    // Sets every event of the model to the recorded states; an event at -1 gets no current group.
    void put_states(const std::vector<int>& states) {
        std::size_t i = 0;
        for (Event* e = model.event_list; e; e = e->next, ++i) {
            e->current_group = states[i] < 0 ? nullptr : &on_path_;
            e->current_state = states[i] < 0 ? 0 : states[i];
        }
    }

    std::vector<SeenEndpoint> seen;
    BranchGroup on_path_{};
};

// ---- Risk profile per initial alternative
// ----------------------------------------------------------

class InitialAlternativeProfileTest : public RollbackTest {
protected:
    // Rolls the example back with its first decision as the node of interest and its
    // distribution collected.
    void run_profiled(const char* file, const char* decision, int alternatives) {
        compile_example(file);
        RollbackState& state = context.rollback_state;
        state.profile.node_of_interest = nullptr;
        const Event* e = model.FindEvent(decision);
        for (EventNode* n = sequence_fields(model).event_nodes; n; n = n->next_in_model)
            if (n->event == e) state.profile.node_of_interest = reinterpret_cast<SequenceNode*>(n);
        ASSERT_NE(state.profile.node_of_interest, nullptr);
        state.profile.profiled_alternatives = alternatives;
        state.flags.fast_sequence = 0;
        prepare_rollback_nodes(state);
        context.endpoint_hook_on = 1;
        set_collect_mode(context.distribution_collector, 0, 0, 0);
        collector_begin(context.distribution_collector);
        rollback_allocate_arrays(state);
        roll_back_tree(state);
        rollback_free_arrays(state);
    }

    // The (value, probability) points of a captured alternative's accumulate row.
    std::vector<std::pair<double, double>> points(int k, bool utility) {
        std::vector<std::pair<double, double>> out;
        const DistributionCollector& c = context.distribution_collector;
        void* group = captured_alternative_record(context, k, utility);
        if (!group) return out;
        const DistributionRecord& row = *collector_row(c, group, 0);
        for (std::uint32_t k = 0; k < record_interval_count(row); ++k) {
            const CollectorInterval i = record_interval(row, k);
            if (i.probability > 0.0) out.emplace_back(i.low, i.probability);
        }
        return out;
    }

    void TearDown() override {
        context.rollback_state.profile.node_of_interest = nullptr;
        context.endpoint_hook_on = 0;
        release_collector_state(context);
        RollbackTest::TearDown();
    }
};

TEST_F(InitialAlternativeProfileTest, LaunchProfilesGoAndHold) {
    run_profiled("launch.jov", "Launch", 2);
    ASSERT_EQ(rollback_globals().alternative_capture.count, 2);
    EXPECT_EQ(rollback_globals().alternative_capture.utility_records,
              nullptr);  // no utility in the model

    // go: strong demand pays pv(60) - 100, weak pv(10) - 100; hold pays 0 for sure.
    const double annuity = (1.0 - std::pow(1.1, -5)) / 0.1;
    const std::vector<std::pair<double, double>> expected[2] = {
        {{10 * annuity - 100, 0.6}, {60 * annuity - 100, 0.4}},
        {{0.0, 1.0}},
    };
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto got = points(k, false);
        ASSERT_EQ(got.size(), expected[k].size());
        double total = 0.0;
        double mean = 0.0;
        for (std::size_t j = 0; j < got.size(); ++j) {
            EXPECT_NEAR(got[j].first, expected[k][j].first, 1e-9);
            EXPECT_NEAR(got[j].second, expected[k][j].second, 1e-12);
            total += got[j].second;
            mean += got[j].first * got[j].second;
        }
        EXPECT_NEAR(total, 1.0, 1e-12);
        EXPECT_NEAR(mean, rollback_globals().alternative_capture.expected_values[k], 1e-9);
        EXPECT_DOUBLE_EQ(rollback_globals().alternative_capture.certain_equivalents[k],
                         rollback_globals().alternative_capture.expected_values[k]);
    }
    EXPECT_NEAR(expected[0][0].first, -62.09, 0.01);
    EXPECT_NEAR(expected[0][1].first, 127.45, 0.01);
    EXPECT_NEAR(rollback_globals().alternative_capture.expected_values[0], 13.7236, 5e-5);
    EXPECT_EQ(rollback_globals().alternative_capture.expected_values[1], 0.0);
    EXPECT_EQ(captured_alternative_record(context, 2, false), nullptr);
}

TEST_F(InitialAlternativeProfileTest, CapturedValuesEqualRunsHeldAtEachAlternative) {
    struct Case {
        const char* file;
        const char* decision;
    };
    // bid.jov decides under risk tolerance 400: the utility side is captured too.
    for (const Case& c : {Case{"launch.jov", "Launch"}, Case{"bid.jov", "Bid"}}) {
        SCOPED_TRACE(c.file);
        Result held[2];
        for (int s = 0; s < 2; ++s) {
            compile_example(c.file);
            hold_decision(c.decision, s);
            held[s] = roll_back(false);
        }
        // A capacity of one keeps the first alternative only.
        for (int capacity : {2, 1}) {
            SCOPED_TRACE(capacity);
            run_profiled(c.file, c.decision, capacity);
            ASSERT_EQ(rollback_globals().alternative_capture.count, capacity);
            for (int k = 0; k < capacity; ++k) {
                EXPECT_NEAR(rollback_globals().alternative_capture.expected_values[k], held[k].ev,
                            1e-9);
                EXPECT_NEAR(rollback_globals().alternative_capture.certain_equivalents[k], held[k].ce,
                            1e-9);
                const bool utility =
                    rollback_globals().alternative_capture.utility_records != nullptr;
                EXPECT_EQ(utility, std::string(c.file) == "bid.jov");
                for (bool side : {false, true}) {
                    if (side && !utility) continue;
                    double total = 0.0;
                    for (const auto& point : points(k, side)) total += point.second;
                    EXPECT_NEAR(total, 1.0, 1e-12);
                }
            }
            release_collector_state(context);
        }
    }
}

constexpr char kEndpointTree[] =
    "decision D.{a, b};\n"
    "chance C.{x, y, z} = {0.2, 0.3};\n"
    "chance W.{u, v} given C = {0.5}, {0.1}, {0.9};\n"
    "value Cost given D = 25, 10;\n"
    "value Prize given C, W = 100, 40, -20, 5, 7, 9;\n"
    "sequence:\n"
    "gamble on C then decide on D then pay Cost then gamble on W then get Prize\n";

TEST_F(EndpointDatabaseTest, RecordedEndpointsAreFoundByTheirStates) {
    options.lottery_optimization = 0;
    compile_text(kEndpointTree);
    seen_endpoints = &seen;
    seen_model = &model;
    collector_globals.endpoint_hook = remember_endpoint;
    context.endpoint_hook_on = 1;
    EndpointDatabase& db = context.endpoint_database;
    db.flags = kEndpointsRecording;
    const Result recorded = roll_back(false);

    // Every path C x D x W is an endpoint with its own states.
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(db.endpoint_count, 12u);
    // Where each event stands in the model's list.
    std::size_t d = 0, c = 0, w = 0, i = 0;
    for (const Event* e = model.event_list; e; e = e->next, ++i) {
        const std::string name = e->name;
        (name == "D" ? d : name == "C" ? c : w) = i;
    }
    const double prize[3][2] = {{100, 40}, {-20, 5}, {7, 9}};
    for (const SeenEndpoint& s : seen) {
        SCOPED_TRACE(s.x);
        ASSERT_EQ(s.states.size(), 3u);
        put_states(s.states);
        double value = -1.0;
        db.FindEndpoint(value, nullptr);
        EXPECT_DOUBLE_EQ(value, s.x);
        const double cost = s.states[d] == 0 ? 25 : 10;
        EXPECT_DOUBLE_EQ(value, prize[s.states[c]][s.states[w]] - cost);
    }

    put_states(std::vector<int>(3, -1));

    // Played back, payoffs are not evaluated (they count 0): the values come from the records.
    seen.clear();
    db.flags = kEndpointsPlayingBack;
    Result played;
    EXPECT_NO_THROW(played = roll_back(false));
    EXPECT_DOUBLE_EQ(played.ev, recorded.ev);
    EXPECT_EQ(seen.size(), 12u);

    // A combination never recorded: the decision not fixed on the path. (Last: the error resets
    // the run context.)
    std::vector<int> missing = seen.front().states;
    missing[d] = -1;
    put_states(missing);
    double value = 0.0;
    const std::string error = raised_text([&] { db.FindEndpoint(value, nullptr); });
    EXPECT_NE(error.find("Endpoint not found."), std::string::npos) << error;
}

TEST_F(EndpointDatabaseTest, PlaybackRestoresEveryAttribute) {
    // The value is the sum of the attributes, so playback only matches with attribute 2 restored.
    options.lottery_optimization = 0;
    compile_text(
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.5};\n"
        "value Cost given D = 10, 30;\n"
        "value Prize given C = 100, 40;\n"
        "value Extra given C = 5, 1;\n"
        "sequence(2):\n"
        "decide on D then pay Cost, 2 then gamble on C then get Prize, Extra\n");
    EndpointDatabase& db = context.endpoint_database;
    db.flags = kEndpointsRecording;
    const Result recorded = roll_back(false);
    EXPECT_NEAR(recorded.ev, 0.5 * (100 + 5) + 0.5 * (40 + 1) - 10 - 2, 1e-12);
    EXPECT_EQ(db.attribute_count, 2u);
    db.flags = kEndpointsPlayingBack;
    EXPECT_DOUBLE_EQ(roll_back(false).ev, recorded.ev);

    // Played back against an empty database, the first endpoint is not found.
    db.Clear();
    db.flags = kEndpointsPlayingBack;
    const std::string error = raised_text([&] { roll_back(false); });
    EXPECT_NE(error.find("Endpoint not found."), std::string::npos) << error;
}

// Endpoints recorded by a run, exported to text and imported into a fresh database replay to
// the same expected value and the same (probability, value) at every endpoint, to the last bit.
TEST_F(EndpointDatabaseTest, ExportedAndImportedEndpointsReplayToTheSameBits) {
    options.lottery_optimization = 0;
    compile_text(
        "decision D.{a, b};\n"
        "chance C.{x, y, z} = {0.2, 0.3};\n"
        "chance W.{u, v} given C = {0.55}, {0.1}, {0.93};\n"
        "value Cost given D = 25.1, 10.3;\n"
        "value Prize given C, W = 100.7, 40.11, -20.3, 5.9, 7.77, 9.01;\n"
        "sequence:\n"
        "gamble on C then decide on D then pay Cost then gamble on W then get Prize\n");
    seen_endpoints = &seen;
    seen_model = &model;
    collector_globals.endpoint_hook = remember_endpoint;
    context.endpoint_hook_on = 1;
    EndpointDatabase& db = context.endpoint_database;
    db.flags = kEndpointsRecording;
    const Result recorded = roll_back(false);
    db.flags = kEndpointsComplete;
    const std::vector<SeenEndpoint> recorded_seen = seen;
    ASSERT_EQ(db.endpoint_count, 12u);

    const std::string path = ::testing::TempDir() + "jov_replay_endpoints.csv";
    ASSERT_EQ(db.ExportText(path, false), 1);
    db.Clear();
    ASSERT_EQ(db.ImportText(path, false, true), 1);
    std::remove(path.c_str());
    ASSERT_EQ(db.CheckReusable(true), 2);
    db.ResetCursor();
    db.flags |= kEndpointsPlayingBack;
    seen.clear();
    const Result replayed = roll_back(false);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(replayed.ev), std::bit_cast<std::uint64_t>(recorded.ev));
    ASSERT_EQ(seen.size(), recorded_seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(seen[i].x), std::bit_cast<std::uint64_t>(recorded_seen[i].x));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(seen[i].p), std::bit_cast<std::uint64_t>(recorded_seen[i].p));
        EXPECT_EQ(seen[i].states, recorded_seen[i].states);
    }
}

TEST_F(EndpointDatabaseTest, RangedRecordingKeepsOnlyTheNumberedEndpoints) {
    options.lottery_optimization = 0;
    compile_text(kEndpointTree);
    EndpointDatabase& db = context.endpoint_database;
    db.flags = kEndpointsRecording | kEndpointsRange;
    db.range_first = 4;
    db.range_last = 9;
    roll_back(false);
    EXPECT_EQ(db.endpoint_count, 6u);
    EXPECT_EQ(rollback_globals().rollback_node_count, 12u);
}

// ---- Range recordings that pass over subtrees outside their range ------------------------------

// One recorded endpoint as bits: states, probability, value.
struct RecordBits {
    std::vector<std::int16_t> states;
    std::uint64_t p = 0;
    std::uint64_t x = 0;
    bool operator==(const RecordBits&) const = default;
};

std::vector<RecordBits> record_bits(const EndpointDatabase& db) {
    std::vector<RecordBits> out;
    for (const EndpointRecord* r = db.first_record; r; r = r->next)
        out.push_back({std::vector<std::int16_t>(db.states(*r), db.states(*r) + db.event_count),
                       std::bit_cast<std::uint64_t>(r->probability),
                       std::bit_cast<std::uint64_t>(r->value)});
    return out;
}

class RangeRecordingTest : public EndpointDatabaseTest {
protected:
    void TearDown() override {
        rollback_globals().range_skip_allowed = true;
        EndpointDatabaseTest::TearDown();
    }

    struct Recorded {
        std::vector<RecordBits> records;
        std::uint32_t numbered = 0;  // endpoints the walk numbered
    };

    // Records endpoints first..last of the compiled model, passing over subtrees outside the
    // range or walking them all.
    Recorded record_range(std::uint32_t first, std::uint32_t last, bool skip) {
        rollback_globals().range_skip_allowed = skip;
        EndpointDatabase& db = context.endpoint_database;
        db.Clear();
        db.flags = kEndpointsRecording | kEndpointsRange;
        db.range_first = first;
        db.range_last = last;
        roll_back(false);
        Recorded out{record_bits(db), rollback_globals().rollback_node_count};
        db.flags = 0;
        return out;
    }

    // The endpoints of the whole tree, as a recording without a range numbers them.
    std::uint32_t count_all() {
        EndpointDatabase& db = context.endpoint_database;
        db.Clear();
        db.flags = kEndpointsRecording;
        roll_back(false);
        db.flags = 0;
        db.Clear();
        return rollback_globals().rollback_node_count;
    }

    // Both ways give the same records and numbers for ranges cut at every position in `cuts`.
    void expect_same_both_ways(const std::vector<std::uint32_t>& cuts) {
        for (std::uint32_t first : cuts) {
            for (std::uint32_t last : cuts) {
                if (last + 1 < first) continue;
                SCOPED_TRACE(std::to_string(first) + "-" + std::to_string(last));
                try {
                    const Recorded passed = record_range(first, last, true);
                    const Recorded walked = record_range(first, last, false);
                    EXPECT_EQ(passed.numbered, walked.numbered);
                    EXPECT_TRUE(passed.records == walked.records);
                } catch (const JovError& error) {
                    ADD_FAILURE() << error.text();
                    return;
                }
            }
        }
    }
};

// In C x D x W order the endpoint numbered k has C = (k-1) / 4, D = (k-1) / 2 % 2 and W = (k-1)
// % 2; its value is the prize of C and W less the cost of D, its probability that of C times
// that of W given C. Every range records exactly those endpoints, whether the walk passes over
// the subtrees outside the range or not, and the walk numbers all 12.
TEST_F(RangeRecordingTest, ARangeRecordsTheEndpointsNumberedInIt) {
    options.lottery_optimization = 0;
    compile_text(kEndpointTree);
    const double prize[3][2] = {{100, 40}, {-20, 5}, {7, 9}};
    const double cost[2] = {25, 10};
    const double pc[3] = {0.2, 0.3, 0.5};
    const double pw[3][2] = {{0.5, 0.5}, {0.1, 0.9}, {0.9, 0.1}};
    std::size_t d = 0, c = 0, w = 0, i = 0;
    for (const Event* e = model.event_list; e; e = e->next, ++i) {
        const std::string name = e->name;
        (name == "D" ? d : name == "C" ? c : w) = i;
    }
    for (std::uint32_t first = 0; first <= 13; ++first) {
        for (std::uint32_t last = first == 0 ? 0 : first - 1; last <= 13; ++last) {
            for (bool skip : {true, false}) {
                SCOPED_TRACE(std::to_string(first) + "-" + std::to_string(last) +
                             (skip ? " passing over" : " walking all"));
                const Recorded got = record_range(first, last, skip);
                EXPECT_EQ(got.numbered, 12u);
                // The records come in key order; the expected ones are listed by number.
                std::vector<std::vector<int>> keys;
                std::vector<std::pair<double, double>> values;  // probability, value
                for (std::uint32_t k = std::max(first, 1u); k <= std::min(last, 12u); ++k) {
                    const int cs = static_cast<int>((k - 1) / 4), ds = static_cast<int>((k - 1) / 2 % 2),
                              ws = static_cast<int>((k - 1) % 2);
                    std::vector<int> key(3);
                    key[c] = cs;
                    key[d] = ds;
                    key[w] = ws;
                    keys.push_back(key);
                    values.emplace_back(pc[cs] * pw[cs][ws], prize[cs][ws] - cost[ds]);
                }
                ASSERT_EQ(got.records.size(), keys.size());
                for (const RecordBits& r : got.records) {
                    // The database lists the events in the model's list read backwards.
                    std::vector<int> key(r.states.rbegin(), r.states.rend());
                    const auto at = std::find(keys.begin(), keys.end(), key);
                    ASSERT_NE(at, keys.end());
                    const auto& [p, x] = values[static_cast<std::size_t>(at - keys.begin())];
                    EXPECT_DOUBLE_EQ(std::bit_cast<double>(r.p), p);
                    EXPECT_DOUBLE_EQ(std::bit_cast<double>(r.x), x);
                }
            }
        }
    }
}

// A payoff on the way into a subtree outside the range is not computed when the walk passes
// over the subtree: here the one of C = z divides by zero, which the walk of every subtree
// reaches and the recording of the endpoints under C = x and y does not.
TEST_F(RangeRecordingTest, SubtreesOutsideTheRangeAreNotEntered) {
    options.lottery_optimization = 0;
    compile_text(
        "chance C.{x, y, z} = {0.2, 0.3};\n"
        "chance W.{u, v} = {0.5};\n"
        "value Den given C = 4, 2, 0;\n"
        "sequence:\n"
        "gamble on C then pay 1 / Den then gamble on W then get 1\n");
    const Recorded passed = record_range(1, 4, true);
    EXPECT_EQ(passed.records.size(), 4u);
    EXPECT_EQ(passed.numbered, 6u);
    for (const RecordBits& r : passed.records) {
        // W's states are 0 and 1 for both of C's (x = 0, y = 1): 1 - 1/4 and 1 - 1/2.
        const double x = std::bit_cast<double>(r.x);
        EXPECT_TRUE(x == 0.75 || x == 0.5) << x;
    }
    const std::string walked = raised_text([&] { record_range(1, 4, false); });
    EXPECT_NE(walked.find("Floating point math"), std::string::npos) << walked;
}

// Trees whose endpoint counts vary along their paths give the same records and numbers either
// way: an event met twice on a path (its second node ends the path), "set" before a node of
// its event, a group taken as one branch, branches that stop, a decision held at one
// alternative, and random trees of decisions and chance events.
TEST_F(RangeRecordingTest, PassingOverSubtreesKeepsTheRecordsOfTheWholeWalk) {
    struct Case {
        const char* name;
        std::string program;
        const char* held = nullptr;  // a decision held at its second alternative
    };
    std::vector<Case> cases = {
        {"event met twice",
         "decision D.{a, b};\nchance C.{x, y} = {0.5};\nchance W.{u, v, w} = {0.2, 0.3};\n"
         "sequence:\ndecide on D then gamble on C then gamble on W then gamble on C then get 5\n"},
        {"set before the event",
         "decision D.{a, b};\nchance C.{x, y} = {0.45};\nvalue Loss given D, C = 4, 9, 7, 1;\n"
         "sequence:\nset C.y then make a min decision on D then gamble on C then pay Loss then get 2\n"},
        {"group as one branch",
         "chance E.{p, q, r} = {0.3, 0.3};\nchance C.{x, y} = {0.5};\nvalue A given E = 3, 8, 1;\n"
         "sequence:\ngamble on E then dont gamble on C then get A\n"},
        {"branches that stop",
         "decision L.{go, wait};\nchance M.{strong, weak} = {0.6};\nchance N.{u, v, w} = {0.2, 0.3};\n"
         "sequence:\ndecide on L then gamble on M.strong then gamble on N then get 10\n"
         "                        on M.weak then stop\n"},
        {"held decision",
         "decision D.{a, b, c};\nchance C.{x, y} = {0.3};\nvalue P given D, C = 1, 2, 3, 4, 5, 6;\n"
         "sequence:\ngamble on C then decide on D then gamble on C then get P\n",
         "D"},
    };
    for (std::uint32_t seed = 101; seed <= 112; ++seed)
        cases.push_back({"random tree", random_program(seed)});
    options.AllowEventAlreadyActive = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ":\n" + c.program);
        options.lottery_optimization = 0;
        compile_text(c.program);
        if (c.held) hold_decision(c.held, 1);
        const std::uint32_t n = count_all();
        ASSERT_GT(n, 0u);
        // Every cut for small trees; for larger ones the ends and cuts spread over the tree.
        std::vector<std::uint32_t> cuts;
        const std::uint32_t step = n <= 24 ? 1 : n / 9;
        for (std::uint32_t k = 0; k <= n + 1; k += step) cuts.push_back(k);
        for (std::uint32_t k : {1u, 2u, n - 1, n, n + 1}) cuts.push_back(k);
        expect_same_both_ways(cuts);
    }
}

// The count of a subtree is that of the whole walk where the walk's numbers follow from the tree
// alone, and no count is taken as exact where an event is met twice on a path.
TEST_F(RangeRecordingTest, SubtreeCountsMatchTheWalk) {
    options.lottery_optimization = 0;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const std::string program = random_program(seed);
        SCOPED_TRACE(program);
        compile_text(program);
        const std::uint32_t n = count_all();
        // A range recording sets up the counts of its walk.
        record_range(1, 1, true);
        const SubtreeEndpoints& root = subtree_endpoints(model.main_sequence);
        EXPECT_TRUE(root.exact);
        EXPECT_EQ(root.count, n);
    }
    options.AllowEventAlreadyActive = 1;
    compile_text(
        "chance C.{x, y} = {0.5};\nchance W.{u, v, w} = {0.2, 0.3};\n"
        "sequence:\ngamble on C then gamble on W then gamble on C then get 5\n");
    // Counted as the tree stands, 2 x 3 x 2; walked, the second C ends each path: 6.
    EXPECT_EQ(count_all(), 6u);
    record_range(1, 1, true);
    const SubtreeEndpoints& root = subtree_endpoints(model.main_sequence);
    EXPECT_FALSE(root.exact);
    EXPECT_EQ(root.count, 12u);
}

}  // namespace
}  // namespace jov
