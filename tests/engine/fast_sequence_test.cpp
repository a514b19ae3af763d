// Fast sequence evaluation against full enumeration and against an enumerator of the test's own,
// on random trees of three kinds: separable (each payoff names one or two events, so subtrees are
// reused), coupled (one payoff at the end, arithmetic over a value of every event, so no subtree
// can be reused) and mixed (arithmetic and table payoffs along the path, a second decision).
// Both methods run in the plain walk and in the general walk, with the risk profile collected.
// The enumerator walks every path in plain C++, keeps each side's policy (the first of equal
// alternatives, as decisions do) and lists the endpoints (value, probability) each policy
// reaches. Every number in the trees is a multiple of 1/4 small enough that the payoffs are exact
// (products are divided by 4 only), so the endpoint values are the same however they are added;
// only the probability sums depend on their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/collector.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/events.h"
#include "lang/sequence.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/raised_error.h"

namespace jov {
namespace {

// ---- The trees ---------------------------------------------------------------------------------

enum class Kind { separable, coupled, mixed };

struct TreeEvent {
    std::string name;
    bool chance = false;
    std::vector<double> probabilities;  // chance: every state's, the last completing them to 1
    std::string row;                    // chance: "{p, ...}" without the last
};

// A payoff: a value given some events (a table), or arithmetic over such values.
struct Expr {
    enum Op { table, add, sub, mul_quarter, neg } op = table;
    int value = 0;  // table: the value
    std::vector<Expr> operands;
};

struct TreeValue {
    std::string name;
    std::vector<int> given;     // events; the last varies fastest
    std::vector<double> cells;  // table values (empty for arithmetic)
    Expr arithmetic;            // arithmetic values
};

struct TreeStep {
    enum Kind { decide, gamble, get } kind;
    int index;  // the event, or the value
};

struct Tree {
    std::vector<TreeEvent> events;
    std::vector<TreeValue> values;
    std::vector<TreeStep> steps;
    int tolerance = 0;  // 0: no risk attitude

    static std::string number(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", v);
        return text;
    }

    std::string expr_text(const Expr& e) const {
        switch (e.op) {
        case Expr::table:
            return values[e.value].name;
        case Expr::add:
            return "(" + expr_text(e.operands[0]) + " + " + expr_text(e.operands[1]) + ")";
        case Expr::sub:
            return "(" + expr_text(e.operands[0]) + " - " + expr_text(e.operands[1]) + ")";
        case Expr::mul_quarter:
            return "(" + expr_text(e.operands[0]) + " * " + expr_text(e.operands[1]) + " / 4)";
        case Expr::neg:
            return "-" + expr_text(e.operands[0]);
        }
        return "";
    }

    std::string text() const {
        std::string t;
        for (const TreeEvent& e : events) {
            t += (e.chance ? "chance " : "decision ") + e.name + ".{";
            for (std::size_t s = 0; s < (e.chance ? e.probabilities.size() : 3); ++s)
                t += (s ? ", " : "") + e.name + "s" + std::to_string(s);
            t += "}";
            if (e.chance) t += " = " + e.row;
            t += ";\n";
        }
        for (const TreeValue& v : values) {
            t += "value " + v.name;
            for (std::size_t k = 0; k < v.given.size(); ++k)
                t += (k ? ", " : " given ") + events[v.given[k]].name;
            t += " = ";
            if (v.cells.empty()) {
                t += expr_text(v.arithmetic);
            } else {
                for (std::size_t k = 0; k < v.cells.size(); ++k)
                    t += (k ? ", " : "") + number(v.cells[k]);
            }
            t += ";\n";
        }
        t += "sequence:\n";
        if (tolerance) t += "use tolerance " + std::to_string(tolerance) + " then ";
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const TreeStep& s = steps[i];
            t += i ? " then " : "";
            if (s.kind == TreeStep::decide) t += "decide on " + events[s.index].name;
            if (s.kind == TreeStep::gamble) t += "gamble on " + events[s.index].name;
            if (s.kind == TreeStep::get) t += "get " + values[s.index].name;
        }
        return t + "\n";
    }

    int states(int event) const {
        return events[event].chance ? static_cast<int>(events[event].probabilities.size()) : 3;
    }
};

class TreeGenerator {
public:
    explicit TreeGenerator(unsigned seed) : rng_(seed) {}

    Tree make(Kind kind) {
        tree_ = Tree{};
        const int d = add_decision("D");
        const int chances = pick(3, 4);
        std::vector<int> c;
        for (int k = 1; k <= chances; ++k) c.push_back(add_chance("C" + std::to_string(k)));
        tree_.tolerance = pick(0, 1) ? 150 : 0;
        std::vector<int> own;  // each event's value given it alone
        own.push_back(add_table({d}));
        for (const int e : c) own.push_back(add_table({e}));
        switch (kind) {
        case Kind::separable:
            step(TreeStep::decide, d);
            step(TreeStep::get, own[0]);
            for (int k = 0; k < chances; ++k) {
                step(TreeStep::gamble, c[k]);
                step(TreeStep::get, own[k + 1]);
            }
            step(TreeStep::get, add_table({d, c[0]}));
            break;
        case Kind::coupled:
            step(TreeStep::decide, d);
            for (const int e : c) step(TreeStep::gamble, e);
            step(TreeStep::get, add_arithmetic(own));
            break;
        case Kind::mixed: {
            const int inner = add_decision("E");
            own.push_back(add_table({inner}));
            step(TreeStep::decide, d);
            step(TreeStep::gamble, c[0]);
            step(TreeStep::get, add_arithmetic({own[0], own[1]}));
            step(TreeStep::gamble, c[1]);
            step(TreeStep::decide, inner);
            step(TreeStep::get, add_table({inner, c[1]}));
            for (int k = 2; k < chances; ++k) {
                step(TreeStep::gamble, c[k]);
                step(TreeStep::get, own[k + 1]);
            }
            step(TreeStep::get, add_arithmetic({own[2], own.back(), own[chances]}));
            break;
        }
        }
        return tree_;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    double quarter() { return pick(-160, 160) / 4.0; }

    int add_decision(const std::string& name) {
        tree_.events.push_back({name, false, {}, ""});
        return static_cast<int>(tree_.events.size()) - 1;
    }

    int add_chance(const std::string& name) {
        TreeEvent e{name, true, {}, "{"};
        const int states = pick(2, 3);
        int left = 20;  // twentieths of the probability still to give
        for (int s = 0; s + 1 < states; ++s) {
            const int part = pick(1, left - (states - 1 - s));
            left -= part;
            e.probabilities.push_back(part / 20.0);
            e.row += (s ? ", " : "") + Tree::number(part / 20.0);
        }
        double given = 0.0;
        for (const double p : e.probabilities) given += p;
        e.probabilities.push_back(1.0 - given);
        e.row += "}";
        tree_.events.push_back(e);
        return static_cast<int>(tree_.events.size()) - 1;
    }

    int add_table(std::vector<int> given) {
        TreeValue v;
        v.name = "V" + std::to_string(tree_.values.size());
        std::size_t cells = 1;
        for (const int e : given) cells *= static_cast<std::size_t>(tree_.states(e));
        for (std::size_t k = 0; k < cells; ++k) v.cells.push_back(quarter());
        v.given = std::move(given);
        tree_.values.push_back(v);
        return static_cast<int>(tree_.values.size()) - 1;
    }

    // Arithmetic over every value of `leaves` once, in a random shape.
    int add_arithmetic(const std::vector<int>& leaves) {
        std::vector<Expr> parts;
        for (const int leaf : leaves) {
            Expr e;
            e.value = leaf;
            if (pick(0, 5) == 0) e = Expr{Expr::neg, 0, {e}};
            parts.push_back(e);
        }
        std::shuffle(parts.begin(), parts.end(), rng_);
        while (parts.size() > 1) {
            const std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(parts.size()) - 2));
            const int op = pick(0, 2);
            Expr joined{op == 0 ? Expr::add : op == 1 ? Expr::sub : Expr::mul_quarter, 0,
                        {parts[at], parts[at + 1]}};
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at),
                        parts.begin() + static_cast<std::ptrdiff_t>(at) + 2);
            parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), joined);
        }
        TreeValue v;
        v.name = "A" + std::to_string(tree_.values.size());
        v.arithmetic = parts[0];
        tree_.values.push_back(v);
        return static_cast<int>(tree_.values.size()) - 1;
    }

    void step(TreeStep::Kind kind, int index) { tree_.steps.push_back({kind, index}); }

    std::mt19937 rng_;
    Tree tree_;
};

// ---- The enumerator ----------------------------------------------------------------------------

// Endpoints by value: the probability of each value a policy reaches.
using Points = std::map<double, double>;

struct Enumerated {
    double ev = 0.0;
    double eu = 0.0;  // expected utility; the value itself without a risk attitude
    Points value_points;
    Points utility_points;
};

class Enumerator {
public:
    explicit Enumerator(const Tree& tree) : tree_(tree), states_(tree.events.size(), 0) {}

    // Expected value, certain equivalent and the endpoints of both policies.
    Enumerated run(double& ce) {
        Enumerated r = walk(0, 0.0, 1.0);
        ce = tree_.tolerance ? -tree_.tolerance * std::log(-r.eu) : r.eu;
        return r;
    }

private:
    double value_of(int index) const {
        const TreeValue& v = tree_.values[index];
        if (v.cells.empty()) return eval(v.arithmetic);
        std::size_t at = 0;
        for (const int e : v.given)
            at = at * static_cast<std::size_t>(tree_.states(e)) + static_cast<std::size_t>(states_[e]);
        return v.cells[at];
    }

    double eval(const Expr& e) const {
        switch (e.op) {
        case Expr::table:
            return value_of(e.value);
        case Expr::add:
            return eval(e.operands[0]) + eval(e.operands[1]);
        case Expr::sub:
            return eval(e.operands[0]) - eval(e.operands[1]);
        case Expr::mul_quarter:
            return eval(e.operands[0]) * eval(e.operands[1]) / 4;
        case Expr::neg:
            return -eval(e.operands[0]);
        }
        return 0.0;
    }

    Enumerated walk(std::size_t step, double x, double p) {
        if (step == tree_.steps.size()) {
            Enumerated r;
            r.ev = x;
            r.eu = tree_.tolerance ? -std::exp(-x / tree_.tolerance) : x;
            r.value_points[x] = p;
            r.utility_points[x] = p;
            return r;
        }
        const TreeStep& s = tree_.steps[step];
        if (s.kind == TreeStep::get) return walk(step + 1, x + value_of(s.index), p);
        const TreeEvent& e = tree_.events[s.index];
        Enumerated sum;
        for (int k = 0; k < tree_.states(s.index); ++k) {
            states_[s.index] = k;
            const double q = e.chance ? e.probabilities[k] : 1.0;
            Enumerated r = walk(step + 1, x, e.chance ? p * q : p);
            if (e.chance) {
                sum.ev += r.ev * q;
                sum.eu += r.eu * q;
                for (const auto& [v, w] : r.value_points) sum.value_points[v] += w;
                for (const auto& [v, w] : r.utility_points) sum.utility_points[v] += w;
                continue;
            }
            if (k == 0 || r.ev > sum.ev) {
                sum.ev = r.ev;
                sum.value_points = r.value_points;
            }
            if (k == 0 || r.eu > sum.eu) {
                sum.eu = r.eu;
                sum.utility_points = r.utility_points;
            }
        }
        return sum;
    }

    const Tree& tree_;
    std::vector<int> states_;
};

// ---- The engine --------------------------------------------------------------------------------

struct RunResult {
    double ev = 0.0;
    double ce = 0.0;
    std::vector<CollectorInterval> value_side;
    std::vector<CollectorInterval> utility_side;
};

std::vector<CollectorInterval> intervals(const DistributionCollector& c, void* group) {
    std::vector<CollectorInterval> out;
    if (!group) return out;
    const DistributionRecord& row = *collector_row(c, group, 0);
    for (std::uint32_t k = 0; k < record_interval_count(row); ++k)
        out.push_back(record_interval(row, k));
    return out;
}

class FastSequenceTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void TearDown() override { rollback_globals().plain_walk_allowed = true; }

    // Compiles the program and rolls it back by the method in the plain or the general walk,
    // collecting the risk profile in records of `record_intervals` intervals.
    RunResult run(const std::string& program, bool fast, bool plain, int record_intervals = 500) {
        fixture::compile_program_text(model, program, "snippet", 0);
        context.distribution_intervals = record_intervals;
        set_collect_mode(context.distribution_collector, 0, 0, 0);
        collector_begin(context.distribution_collector);
        context.endpoint_hook_on = 1;
        rollback_globals().plain_walk_allowed = plain;
        RollbackState& state = context.rollback_state;
        state.flags.fast_sequence = fast ? 1 : 0;
        prepare_rollback_nodes(state);
        rollback_allocate_arrays(state);
        roll_back_tree(state);
        rollback_free_arrays(state);
        context.endpoint_hook_on = 0;
        rollback_globals().plain_walk_allowed = true;
        const DistributionCollector& c = context.distribution_collector;
        return {context.expected_value, context.certain_equivalent, intervals(c, c.base_record),
                intervals(c, c.base_utility_record)};
    }

    std::string log;

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

bool close_to(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

// The record holds every endpoint value of the policy as an interval of its own (there are fewer
// than its 500 intervals), with the probability of reaching it.
void expect_points(const std::vector<CollectorInterval>& got, const Points& expected) {
    ASSERT_EQ(got.size(), expected.size());
    std::size_t k = 0;
    for (const auto& [value, probability] : expected) {
        EXPECT_EQ(got[k].low, value) << "interval " << k;
        EXPECT_EQ(got[k].high, value) << "interval " << k;
        EXPECT_NEAR(got[k].probability, probability, 1e-12) << "interval " << k;
        ++k;
    }
}

void expect_same_bits(const RunResult& a, const RunResult& b) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.ev), std::bit_cast<std::uint64_t>(b.ev));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.ce), std::bit_cast<std::uint64_t>(b.ce));
    for (const auto side : {&RunResult::value_side, &RunResult::utility_side}) {
        ASSERT_EQ((a.*side).size(), (b.*side).size());
        for (std::size_t k = 0; k < (a.*side).size(); ++k) {
            EXPECT_EQ((a.*side)[k].low, (b.*side)[k].low);
            EXPECT_EQ((a.*side)[k].high, (b.*side)[k].high);
            EXPECT_EQ((a.*side)[k].probability, (b.*side)[k].probability);
        }
    }
}

const char* kind_name(Kind kind) {
    return kind == Kind::separable ? "separable" : kind == Kind::coupled ? "coupled" : "mixed";
}

// Both methods and both walks give the enumerator's expected value, certain equivalent and
// endpoints of each policy. Each walk gives the same bits as the other (the plain walk computes
// arithmetic payoffs without the interpreter); on a coupled tree, where no subtree is reused,
// fast sequence gives the same bits as full enumeration, its endpoints going to the records in
// the same order: also when the records are too small for them, and merge intervals.
TEST_F(FastSequenceTest, MatchesFullEnumerationAndTheEnumeratorOnRandomTrees) {
    for (const Kind kind : {Kind::separable, Kind::coupled, Kind::mixed}) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            const Tree tree = TreeGenerator(seed * 31 + static_cast<unsigned>(kind)).make(kind);
            const std::string program = tree.text();
            SCOPED_TRACE(std::string(kind_name(kind)) + ", seed " + std::to_string(seed) + "\n" +
                         program);
            double ce = 0.0;
            const Enumerated expected = Enumerator(tree).run(ce);
            RunResult runs[2][2];  // [fast][plain]
            for (const bool fast : {false, true})
                for (const bool plain : {true, false}) {
                    SCOPED_TRACE(std::string(fast ? "fast sequence" : "full enumeration") +
                                 (plain ? ", plain walk" : ", general walk"));
                    const RunResult r = run(program, fast, plain);
                    runs[fast][plain] = r;
                    EXPECT_TRUE(close_to(r.ev, expected.ev)) << r.ev << " expected " << expected.ev;
                    EXPECT_TRUE(close_to(r.ce, ce)) << r.ce << " expected " << ce;
                    expect_points(r.value_side, expected.value_points);
                    if (tree.tolerance) expect_points(r.utility_side, expected.utility_points);
                }
            for (const bool fast : {false, true}) expect_same_bits(runs[fast][true], runs[fast][false]);
            if (kind != Kind::coupled) continue;
            expect_same_bits(runs[true][true], runs[false][true]);
            SCOPED_TRACE("records of 6 intervals");
            const RunResult full = run(program, false, true, 6);
            const RunResult fast = run(program, true, true, 6);
            if (expected.value_points.size() > 6) {
                EXPECT_EQ(full.value_side.size(), 6u);
            }
            expect_same_bits(fast, full);
        }
    }
}

// An arithmetic payoff whose computation fails on some path ends the run there with the error
// the interpreter gives, in both walks and both methods: a division by zero, an overflow, a
// division by zero inside a product; a table with a string cell is read by the interpreter.
TEST_F(FastSequenceTest, ArithmeticPayoffErrorsAreTheInterpretersInEveryWalk) {
    struct Case {
        const char* name;
        const char* pay;
    };
    const Case cases[] = {
        {"division by zero", "G / H"},
        {"overflow", "G * 1e200 * 1e200"},
        {"division by zero inside a product", "H * (G / H)"},
        {"string", "G + S"},
    };
    for (const Case& c : cases) {
        const std::string program = std::string(
                                        "decision D.{a, b};\n"
                                        "chance C.{x, y} = {0.5};\n"
                                        "chance E.{p, q} = {0.25};\n"
                                        "value G given D = 3, 5;\n"
                                        "value H given C, E = 2, 4, 8, 0;\n"
                                        "value S given E = 1, \"abc\";\n"
                                        "value Pay = ") +
                                    c.pay +
                                    ";\n"
                                    "sequence:\n"
                                    "decide on D then gamble on C then gamble on E then get Pay\n";
        std::string errors[2][2];
        for (const bool fast : {false, true})
            for (const bool plain : {true, false}) {
                errors[fast][plain] = raised_text([&] { run(program, fast, plain); });
                EXPECT_EQ(context.rollback_state.flags.running, 0);
            }
        SCOPED_TRACE(c.name);
        EXPECT_NE(errors[0][0].find("Floating point math: "), std::string::npos) << errors[0][0];
        EXPECT_EQ(errors[0][1], errors[0][0]);
        EXPECT_EQ(errors[1][0], errors[0][0]);
        EXPECT_EQ(errors[1][1], errors[0][0]);
    }
}

// The same program with a payoff that computes on every path gives the value worked by hand:
// D.b pays 5 + (4, 8, 16, 32 by C and E) / 4 ... with H = 1, 2, 4, 8 and Pay = G + H / 4.
TEST_F(FastSequenceTest, ArithmeticPayoffGivesTheValueWorkedByHand) {
    const std::string program =
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.5};\n"
        "chance E.{p, q} = {0.25};\n"
        "value G given D = 3, 5;\n"
        "value H given C, E = 1, 2, 4, 8;\n"
        "value Pay = G + H / 4 - -1;\n"
        "sequence:\n"
        "decide on D then gamble on C then gamble on E then get Pay\n";
    // E[H] = 0.5 (0.25 + 0.75 x 2) + 0.5 (0.25 x 4 + 0.75 x 8) = 0.875 + 3.5 = 4.375.
    const double expected = 5 + 4.375 / 4 + 1;
    for (const bool fast : {false, true})
        for (const bool plain : {true, false}) {
            const RunResult r = run(program, fast, plain);
            EXPECT_DOUBLE_EQ(r.ev, expected);
            EXPECT_DOUBLE_EQ(r.ce, expected);
        }
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// Which nodes keep their results under fast sequence: C's payoff depends on D, so every branch
// of D marks C stale and C keeps none; E's subtree depends on E only, so E's result is found
// again on C's second branch. The first node, D, is visited once in a run whose nodes are all
// marked stale, but keeps its result for a driver's run that marks only the changed steps.
TEST_F(FastSequenceTest, NodesKeepResultsOnlyWhereALaterVisitFindsThem) {
    fixture::compile_program_text(model,
                                  "decision D.{a, b};\n"
                                  "chance C.{x, y} = {0.5};\n"
                                  "chance E.{p, q} = {0.25};\n"
                                  "value G given D, C = 1, 2, 3, 4;\n"
                                  "value H given E = 10, 20;\n"
                                  "sequence:\n"
                                  "decide on D then gamble on C then get G then gamble on E then "
                                  "get H\n",
                                  "snippet", 0);
    auto keeps = [&](const char* event) {
        for (EventNode* n = sequence_fields(model).event_nodes; n; n = n->next_in_model)
            if (n->event && std::string(n->event->name) == event)
                return (n->flags & kNodeCacheable) && !(n->flags & kNodeResultNotFound);
        ADD_FAILURE() << "no node of " << event;
        return false;
    };
    RollbackState& state = context.rollback_state;
    state.flags.fast_sequence = 1;
    prepare_rollback_nodes(state);
    EXPECT_FALSE(keeps("D"));
    EXPECT_FALSE(keeps("C"));
    EXPECT_TRUE(keeps("E"));
    mark_results_not_found(state, false);
    EXPECT_TRUE(keeps("D"));
    EXPECT_FALSE(keeps("C"));
    EXPECT_TRUE(keeps("E"));
    // Full enumeration keeps nothing.
    state.flags.fast_sequence = 0;
    prepare_rollback_nodes(state);
    EXPECT_FALSE(keeps("D") || keeps("C") || keeps("E"));
    // E.p: 0.25 x 10 + 0.75 x 20 = 17.5; D.b: 0.5 x 3 + 0.5 x 4 = 3.5.
    state.flags.fast_sequence = 1;
    prepare_rollback_nodes(state);
    rollback_allocate_arrays(state);
    roll_back_tree(state);
    rollback_free_arrays(state);
    EXPECT_DOUBLE_EQ(context.expected_value, 21.0);
}

}  // namespace
}  // namespace jov
