// The exact rollback methods against an independent oracle. The oracle below uses no engine code:
// it builds the joint distribution of a model's chance events from their declared tables, walks
// the sequence, takes each chance branch's probability conditioned on every event already known
// on the path (by summing the joint), and lets decisions maximise. A "dont" node leaves its event
// unknown, and a value given such an event is its average over the event's probabilities given
// the path. Random models are written out as program text, compiled by the real compiler and
// rolled back by each method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// ---- The model as the oracle sees it --------------------------------------------------------

struct ModelEvent {
    std::string name;
    bool chance = false;
    int states = 2;
    std::vector<int> parents;       // earlier-declared events, in the order they are named
    std::vector<std::string> rows;  // chance: one "{p, ...}" text per parent combination
    std::vector<double> table;      // chance: rows x states, each row completed to 1
};

struct ModelValue {
    std::string name;
    std::vector<int> given;
    std::vector<double> cells;  // the last given event varies fastest
    std::vector<std::string> texts;
};

struct Step {
    enum Kind { gamble, decide, get, pay } kind;
    int index;              // the event, or the value
    bool averaged = false;  // gamble: a "dont" node, one branch over all states
    bool squared = false;   // get, pay: the value times itself over 100
};

struct Model {
    std::vector<ModelEvent> events;
    std::vector<ModelValue> values;
    std::vector<Step> steps;
    int tolerance = 0;  // 0: no risk attitude; negative: risk seeking

    std::string text() const {
        std::string t;
        for (const ModelEvent& e : events) {
            t += (e.chance ? "chance " : "decision ") + e.name + ".{";
            for (int s = 0; s < e.states; ++s)
                t += (s ? ", " : "") + e.name + "s" + std::to_string(s);
            t += "}";
            if (e.chance) {
                for (std::size_t k = 0; k < e.parents.size(); ++k)
                    t += (k ? ", " : " given ") + events[e.parents[k]].name;
                t += " = ";
                for (std::size_t r = 0; r < e.rows.size(); ++r) t += (r ? ", " : "") + e.rows[r];
            }
            t += ";\n";
        }
        for (const ModelValue& v : values) {
            t += "value " + v.name;
            for (std::size_t k = 0; k < v.given.size(); ++k)
                t += (k ? ", " : " given ") + events[v.given[k]].name;
            t += " = ";
            for (std::size_t k = 0; k < v.texts.size(); ++k) t += (k ? ", " : "") + v.texts[k];
            t += ";\n";
        }
        t += "sequence:\n";
        if (tolerance) t += "use tolerance " + std::to_string(tolerance) + " then ";
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const Step& s = steps[k];
            if (k) t += " then ";
            const std::string& value =
                s.kind == Step::get || s.kind == Step::pay ? values[s.index].name : "";
            const std::string amount = s.squared ? value + "*" + value + "/100" : value;
            switch (s.kind) {
            case Step::gamble:
                t += (s.averaged ? "dont gamble on " : "gamble on ") + events[s.index].name;
                break;
            case Step::decide:
                t += "decide on " + events[s.index].name;
                break;
            case Step::get:
                t += "get " + amount;
                break;
            case Step::pay:
                t += "pay " + amount;
                break;
            }
        }
        return t + "\n";
    }
};

// ---- The oracle --------------------------------------------------------------------------------

struct Outcome {
    double ev = 0.0;
    double ce = 0.0;
};

class Oracle {
public:
    explicit Oracle(const Model& m) : m_(m), state_(m.events.size(), -1) {}

    Outcome solve() {
        const auto [ev, moment] = walk(0, 0.0);
        return {ev, certain_equivalent(moment)};
    }

private:
    int row_of(const ModelEvent& e, const std::vector<int>& states) const {
        int row = 0;
        for (int p : e.parents) row = row * m_.events[p].states + states[p];
        return row;
    }

    // P(every chance event in the state `full` gives it), the decisions at the states `full` gives
    // them (a decision not made yet conditions nothing that is summed here).
    double joint(const std::vector<int>& full) const {
        double p = 1.0;
        for (const ModelEvent& e : m_.events) {
            if (!e.chance) continue;
            const std::size_t i = static_cast<std::size_t>(&e - m_.events.data());
            p *= e.table[static_cast<std::size_t>(row_of(e, full) * e.states + full[i])];
        }
        return p;
    }

    // Sums the joint over every assignment of the chance events that agrees with the known states.
    template <typename Visit>
    void enumerate(std::vector<int>& full, std::size_t i, Visit& visit) const {
        if (i == m_.events.size()) {
            visit(full, joint(full));
            return;
        }
        const ModelEvent& e = m_.events[i];
        if (state_[i] >= 0 || !e.chance) {
            full[i] = state_[i] >= 0 ? state_[i] : 0;
            enumerate(full, i + 1, visit);
            return;
        }
        for (int s = 0; s < e.states; ++s) {
            full[i] = s;
            enumerate(full, i + 1, visit);
        }
    }

    std::vector<double> posterior(int event) const {
        std::vector<double> p(static_cast<std::size_t>(m_.events[event].states), 0.0);
        std::vector<int> full(m_.events.size(), 0);
        auto add = [&](const std::vector<int>& f, double q) {
            p[static_cast<std::size_t>(f[event])] += q;
        };
        enumerate(full, 0, add);
        double total = 0.0;
        for (double q : p) total += q;
        for (double& q : p) q /= total;
        return p;
    }

    double cell_of(const ModelValue& v, const std::vector<int>& states) const {
        int cell = 0;
        for (int g : v.given) cell = cell * m_.events[g].states + states[g];
        return v.cells[static_cast<std::size_t>(cell)];
    }

    // A value given an event that a "dont" node left unknown is its average over that event's
    // probabilities conditioned on everything known on the path.
    double value_of(const ModelValue& v) const {
        bool known = true;
        for (int g : v.given) known = known && state_[g] >= 0;
        if (known) return cell_of(v, state_);
        double total = 0.0;
        double weighted = 0.0;
        std::vector<int> full(m_.events.size(), 0);
        auto add = [&](const std::vector<int>& f, double q) {
            total += q;
            weighted += q * cell_of(v, f);
        };
        enumerate(full, 0, add);
        return weighted / total;
    }

    double amount_of(const Step& s) const {
        const double v = value_of(m_.values[s.index]);
        return s.squared ? v * v / 100 : v;
    }

    // Under a risk tolerance R the certain-equivalent side carries E[exp(-x / R)], whose certain
    // equivalent is -R ln of it, for a risk-averse (R > 0) and a risk-seeking (R < 0) attitude
    // alike; without one it carries the value itself.
    double moment(double x) const { return m_.tolerance ? std::exp(-x / m_.tolerance) : x; }
    double certain_equivalent(double moment) const {
        return m_.tolerance ? -m_.tolerance * std::log(moment) : moment;
    }

    // (expected value, the certain-equivalent side's expectation) of the rest of the sequence;
    // each side chooses its own alternatives, the second the one of the largest certain
    // equivalent.
    std::pair<double, double> walk(std::size_t k, double x) {
        if (k == m_.steps.size()) return {x, moment(x)};
        const Step& s = m_.steps[k];
        switch (s.kind) {
        case Step::get:
            return walk(k + 1, x + amount_of(s));
        case Step::pay:
            return walk(k + 1, x - amount_of(s));
        case Step::decide: {
            std::pair<double, double> best;
            for (int a = 0; a < m_.events[s.index].states; ++a) {
                state_[s.index] = a;
                const auto r = walk(k + 1, x);
                if (a == 0 || r.first > best.first) best.first = r.first;
                if (a == 0 || certain_equivalent(r.second) > certain_equivalent(best.second))
                    best.second = r.second;
            }
            state_[s.index] = -1;
            return best;
        }
        case Step::gamble: {
            if (s.averaged) return walk(k + 1, x);  // one branch; the event stays unknown
            const std::vector<double> q = posterior(s.index);
            std::pair<double, double> sum{0.0, 0.0};
            for (int b = 0; b < m_.events[s.index].states; ++b) {
                state_[s.index] = b;
                const auto r = walk(k + 1, x);
                sum.first += q[static_cast<std::size_t>(b)] * r.first;
                sum.second += q[static_cast<std::size_t>(b)] * r.second;
            }
            state_[s.index] = -1;
            return sum;
        }
        }
        return {};
    }

    const Model& m_;
    std::vector<int> state_;
};

// ---- Random models ---------------------------------------------------------------------------

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // 1 to 2 decisions and 1 to 4 chance events in random declaration order, each chance event
    // conditioned on some earlier-declared events; a random sequence order; payoffs given known
    // events (some squared, so that averages do not pass through linearly); some chance events
    // gambled by "dont" nodes; a third of the models under an exponential risk tolerance.
    Model make() {
        Model m;
        const int decisions = pick(1, 2);
        const int chances = pick(1, 4);
        std::vector<bool> kinds(static_cast<std::size_t>(decisions), false);
        kinds.insert(kinds.end(), static_cast<std::size_t>(chances), true);
        std::shuffle(kinds.begin(), kinds.end(), rng_);
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            ModelEvent e;
            e.name = std::string(kinds[i] ? "C" : "D") + std::to_string(i);
            e.chance = kinds[i];
            e.states = pick(2, 3);
            if (e.chance) {
                for (std::size_t j = 0; j < i && e.parents.size() < 3; ++j)
                    if (pick(0, 99) < 45) e.parents.push_back(static_cast<int>(j));
                int rows = 1;
                for (int p : e.parents) rows *= m.events[p].states;
                for (int r = 0; r < rows; ++r) add_row(e);
            }
            m.events.push_back(std::move(e));
        }

        // Every chance event that a decision influences is gambled after that decision; some
        // chance events are left out of the sequence and only condition others.
        const std::size_t n = m.events.size();
        std::vector<std::vector<bool>> below(
            n, std::vector<bool>(n, false));  // below[d][c]: c descends from d
        for (std::size_t c = 0; c < n; ++c)
            for (int p : m.events[c].parents) {
                below[static_cast<std::size_t>(p)][c] = true;
                for (std::size_t a = 0; a < n; ++a)
                    if (below[a][static_cast<std::size_t>(p)]) below[a][c] = true;
            }
        std::vector<int> pending;
        for (std::size_t i = 0; i < n; ++i) {
            const bool left_out = m.events[i].chance && pick(0, 99) < 20;
            if (!left_out) pending.push_back(static_cast<int>(i));
        }
        bool any_chance = false;
        for (int i : pending) any_chance = any_chance || m.events[i].chance;
        if (!any_chance)
            for (std::size_t i = 0; i < n; ++i)
                if (m.events[i].chance) {
                    pending.push_back(static_cast<int>(i));
                    break;
                }
        std::vector<int> known;
        while (!pending.empty()) {
            std::vector<std::size_t> ready;
            for (std::size_t k = 0; k < pending.size(); ++k) {
                bool blocked = false;
                for (int d : pending)
                    if (!m.events[d].chance &&
                        below[static_cast<std::size_t>(d)][static_cast<std::size_t>(pending[k])])
                        blocked = true;
                if (!blocked) ready.push_back(k);
            }
            const std::size_t k =
                ready[static_cast<std::size_t>(pick(0, static_cast<int>(ready.size()) - 1))];
            const int e = pending[k];
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(k));
            const bool averaged = m.events[e].chance && pick(0, 99) < 15;
            m.steps.push_back({m.events[e].chance ? Step::gamble : Step::decide, e, averaged});
            known.push_back(e);
            if (!pending.empty() && pick(0, 2) == 0)
                m.steps.push_back({pick(0, 1) ? Step::get : Step::pay, add_value(m, known, 2),
                                   false, pick(0, 2) == 0});
        }
        m.steps.push_back({Step::get, add_value(m, known, 3), false, pick(0, 2) == 0});
        // A quarter of those are risk seeking.
        if (pick(0, 2) == 0) m.tolerance = pick(300, 1500) * (pick(0, 3) == 0 ? -1 : 1);
        return m;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // One row of a chance table: every state at least 0.05, the last completed to 1 as the
    // engine completes it.
    void add_row(ModelEvent& e) {
        std::string text = "{";
        double sum = 0.0;
        int left = 100 - 5 * e.states;
        for (int s = 0; s + 1 < e.states; ++s) {
            const int extra = pick(0, left);
            left -= extra;
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "0.%02d", 5 + extra);
            const double p = std::strtod(buffer, nullptr);
            e.table.push_back(p);
            sum += p;
            text += (s ? ", " : "") + std::string(buffer);
        }
        e.table.push_back(1.0 - sum);
        e.rows.push_back(text + "}");
    }

    // A value given up to `most` of the known events.
    int add_value(Model& m, const std::vector<int>& known, int most) {
        ModelValue v;
        v.name = "V" + std::to_string(m.values.size());
        for (int e : known)
            if (static_cast<int>(v.given.size()) < most && pick(0, 1)) v.given.push_back(e);
        int cells = 1;
        for (int g : v.given) cells *= m.events[g].states;
        for (int k = 0; k < cells; ++k) {
            const std::string text = std::to_string(pick(-60, 160) * 5 / 4.0);
            v.texts.push_back(text);
            v.cells.push_back(std::strtod(text.c_str(), nullptr));
        }
        m.values.push_back(std::move(v));
        return static_cast<int>(m.values.size()) - 1;
    }

    std::mt19937 rng_;
};

// ---- The engine ---------------------------------------------------------------------------------

enum class Method { full, fast_sequence, lottery_cache, distributed_simulation };
constexpr Method kMethods[] = {Method::full, Method::fast_sequence, Method::lottery_cache,
                               Method::distributed_simulation};
const char* method_name(Method m) {
    switch (m) {
    case Method::full:
        return "full enumeration";
    case Method::fast_sequence:
        return "fast sequence evaluation";
    case Method::lottery_cache:
        return "lottery-cache reuse";
    case Method::distributed_simulation:
        return "distributed discrete simulation";
    }
    return "";
}

class RollbackOracleTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    // Compiles the program for the method (lottery caches are made at compile time) and rolls
    // it back. With distributed sampling and more samples than any branch can thin out, the
    // discrete simulation rolls every branch back with its probability.
    Outcome run(const std::string& program, Method method) {
        options.lottery_optimization = method == Method::lottery_cache ? 1 : 0;
        options.samples_initial = 100000000;
        options.samples_restart = 1;
        options.distributed_sampling = 1;
        options.pure_monte_carlo = 0;
        log.clear();
        fixture::compile_program_text(model, program, "snippet", 0);
        RollbackState& state = context.rollback_state;
        state.flags.fast_sequence = method == Method::fast_sequence || method == Method::lottery_cache;
        state.flags.simulation_mode = method == Method::distributed_simulation ? 1 : 0;
        state.flags.run_in_progress = 1;  // as the run driver has it: values may be averaged
        prepare_rollback_nodes(state);
        rollback_allocate_arrays(state);
        roll_back_tree(state);
        rollback_free_arrays(state);
        state.flags.simulation_mode = 0;
        state.flags.run_in_progress = 0;
        return {context.expected_value, context.certain_equivalent};
    }

    // The events the compile log names as removable.
    std::vector<std::string> removable_events() const {
        const std::string head =
            "The following events may optionally be removed from the decision tree without "
            "affecting "
            "the expected value: ";
        std::vector<std::string> names;
        const std::size_t at = log.find(head);
        if (at == std::string::npos) return names;
        std::size_t p = at + head.size();
        const std::size_t end = log.find("\r\n", p);
        while (p < end) {
            std::size_t comma = log.find(", ", p);
            if (comma == std::string::npos || comma > end) comma = end;
            names.push_back(log.substr(p, comma - p));
            p = comma == end ? end : comma + 2;
        }
        return names;
    }

    std::string log;

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

bool close_to(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

TEST_F(RollbackOracleTest, ExactMethodsMatchTheOracleOnRandomModels) {
    int revised = 0;  // models where a chance event is gambled after evidence about it
    int offered = 0;  // events the compile log offered for removal
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        const Model m = Generator(seed).make();
        const std::string program = m.text();
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + program);
        const Outcome expected = Oracle(m).solve();
        for (Method method : kMethods) {
            SCOPED_TRACE(method_name(method));
            Outcome got;
            try {
                got = run(program, method);
            } catch (const JovError& error) {
                ADD_FAILURE() << error.text();
                continue;
            }
            EXPECT_TRUE(close_to(got.ev, expected.ev)) << got.ev << " expected " << expected.ev;
            EXPECT_TRUE(close_to(got.ce, expected.ce)) << got.ce << " expected " << expected.ce;
        }

        // An event the compile log calls removable leaves the expected value as it is when its
        // gamble step is taken out of the sequence.
        for (const std::string& name : removable_events()) {
            SCOPED_TRACE("removed " + name);
            ++offered;
            Model without = m;
            std::erase_if(without.steps, [&](const Step& s) {
                return s.kind == Step::gamble && without.events[s.index].name == name;
            });
            EXPECT_TRUE(close_to(Oracle(without).solve().ev, expected.ev));
        }

        // Count the models that need revision: a gambled chance event with a known descendant.
        std::vector<bool> seen(m.events.size(), false);
        bool needs = false;
        for (const Step& s : m.steps) {
            if (s.kind != Step::gamble) continue;
            for (std::size_t k = 0; k < m.events.size(); ++k)
                if (seen[k])
                    for (int p : m.events[k].parents) needs = needs || p == s.index;
            seen[static_cast<std::size_t>(s.index)] = true;
        }
        revised += needs;
    }
    // The generator does exercise revision by evidence (direct children known before the parent),
    // and the removal check has events to check.
    EXPECT_GT(revised, 30);
    EXPECT_GT(offered, 30);
}

// ---- A signal before a decision ----------------------------------------------------------------

// The market's probabilities must be revised on each branch of the signal gambled before it:
// P(pos) = 0.6 x 0.8 + 0.4 x 0.3 = 0.6, P(good | pos) = 0.8, P(good | neg) = 0.3; investing pays
// 100 x 0.8 - 80 x 0.2 = 64 after "pos", and after "neg" 30 - 56 < 0, so not investing.
const char kSignalBeforeDecision[] =
    "decision Invest.{yes, no};\n"
    "chance Market.{good, bad} = {0.6};\n"
    "chance Signal.{%s} given Market = {%s}, {%s};\n"
    "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
    "sequence:\n"
    "gamble on Signal then decide on Invest then gamble on Market then get Payoff\n";

std::string signal_program(bool positive_first) {
    char text[512];
    std::snprintf(text, sizeof text, kSignalBeforeDecision,
                  positive_first ? "pos, neg" : "neg, pos", positive_first ? "0.8" : "0.2",
                  positive_first ? "0.3" : "0.7");
    return text;
}

TEST_F(RollbackOracleTest, SignalRevisesTheMarketOnEveryBranchInEitherStateOrder) {
    for (bool positive_first : {true, false}) {
        const std::string program = signal_program(positive_first);
        SCOPED_TRACE(program);
        for (Method method : kMethods) {
            SCOPED_TRACE(method_name(method));
            const Outcome r = run(program, method);
            EXPECT_NEAR(r.ev, 0.6 * 64.0, 1e-9);
            EXPECT_NEAR(r.ce, 0.6 * 64.0, 1e-9);
            // Taking the signal out changes the value (max(0.6 x 100 - 0.4 x 80, 0) = 28), so
            // the compile log must not offer it for removal.
            EXPECT_TRUE(removable_events().empty()) << log;
        }
    }
}

// Values computed from the probabilities at the payoff: a prob value conditioned on the signal,
// and values averaged by a "dont" node over the market's probabilities given the signal.
// P(good | pos) = 0.8, P(good | neg) = 0.3; P(W.a | pos) = 0.8 x 0.9 + 0.2 x 0.2 = 0.76 and
// P(W.a | neg) = 0.3 x 0.9 + 0.7 x 0.2 = 0.41; the average gain is 64 after "pos", -26 after "neg".
TEST_F(RollbackOracleTest, ValuesReadAtThePayoffFollowTheSignal) {
    const std::string events =
        "decision Invest.{yes, no};\n"
        "chance Market.{good, bad} = {0.6};\n"
        "chance Signal.{pos, neg} given Market = {0.8}, {0.3};\n"
        "chance W.{a, b} given Market = {0.9}, {0.2};\n"
        "value Gain given Market = 100, -80;\n"
        "value Take given Invest = 1, 0;\n"
        "sequence:\n";
    struct Case {
        const char* sequence;
        double ev;
    };
    const Case cases[] = {
        // Both reads of the prob value are taken afresh on each branch of the signal.
        {"gamble on Signal then get 100*prob(W.a)*prob(W.a)",
         100 * (0.6 * 0.76 * 0.76 + 0.4 * 0.41 * 0.41)},
        // The average is taken after the signal, before or after the "dont" node that leaves the
        // market unknown.
        {"gamble on Signal then dont gamble on Market then get Gain*Gain/100",
         0.6 * 40.96 + 0.4 * 6.76},
        {"dont gamble on Market then gamble on Signal then get Gain*Gain/100",
         0.6 * 40.96 + 0.4 * 6.76},
        // Invest only after "pos".
        {"dont gamble on Market then gamble on Signal then decide on Invest then get Gain*Take",
         0.6 * 64},
        {"gamble on Signal then decide on Invest then dont gamble on Market then get Gain*Take",
         0.6 * 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        for (Method method : kMethods) {
            SCOPED_TRACE(method_name(method));
            const Outcome r = run(events + c.sequence + "\n", method);
            EXPECT_NEAR(r.ev, c.ev, 1e-9);
            // Learning the signal changes every one of these values.
            EXPECT_TRUE(removable_events().empty()) << log;
        }
    }
}

TEST_F(RollbackOracleTest, OnlyEventsThatChangeNothingAreOfferedForRemoval) {
    struct Case {
        const char* sequence;
        std::vector<std::string> removable;
    };
    const Case cases[] = {
        // Learnt before the decision: the signal's value is the value of information.
        {"gamble on Signal then decide on Invest then gamble on Market then get Payoff", {}},
        // Learnt after the decision it informs nothing: the market's average is the same.
        {"decide on Invest then gamble on Signal then gamble on Market then get Payoff",
         {"Signal"}},
        // The market itself is revised by the signal, but nothing is decided after it.
        {"decide on Invest then gamble on Market then gamble on Signal then get Payoff",
         {"Signal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        std::string program = signal_program(true);
        program = program.substr(0, program.find("sequence:\n") + 10) + c.sequence + "\n";
        run(program, Method::fast_sequence);
        EXPECT_EQ(removable_events(), c.removable) << log;
    }
}

}  // namespace
}  // namespace jov
