// A decision's records while the risk profile is collected. With room for every value the
// profile is the chosen policy's lottery, found here by a plain enumeration of the tree. With few
// intervals (merges everywhere) the records a run leaves must be the same, to the last bit, whether
// the decisions hold their alternatives' points in lists or copy the records at every alternative
// as they did before: on random trees of nested decisions, with and without a risk tolerance,
// under each exact method, with the captured alternatives of a decision of interest, with the
// lists' limit so low that they overflow, and with values large enough to note floating-point
// work.
#include <gtest/gtest.h>

#include <optional>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "engine/collector.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/sequence.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// ---- Random trees --------------------------------------------------------------------------

struct TreeEvent {
    bool chance = false;
    std::vector<double> probabilities;  // chance: one per state
    std::vector<bool> ends;             // chance: the path ends after the state's payoff
};

// Events gambled or decided in the order declared, a payoff of its own after each, and a final
// payoff given every event.
struct Tree {
    std::vector<TreeEvent> events;
    std::vector<std::vector<double>> payoffs;  // per event, one per state
    std::vector<double> final_payoff;          // the last event varies fastest
    int tolerance = 0;

    static std::string name(std::size_t k) { return "E" + std::to_string(k); }

    std::string text() const {
        std::string t;
        auto number = [](double x) {
            char b[64];
            std::snprintf(b, sizeof b, "%.17g", x);
            return std::string(b);
        };
        for (std::size_t k = 0; k < events.size(); ++k) {
            const TreeEvent& e = events[k];
            t += std::string(e.chance ? "chance " : "decision ") + name(k) + ".{";
            for (std::size_t s = 0; s < payoffs[k].size(); ++s)
                t += (s ? ", s" : "s") + std::to_string(s);
            t += "}";
            if (e.chance) {
                t += " = {";
                for (std::size_t s = 0; s + 1 < e.probabilities.size(); ++s)
                    t += (s ? ", " : "") + number(e.probabilities[s]);
                t += "}";
            }
            t += ";\n";
            t += "value G" + std::to_string(k) + " given " + name(k) + " = ";
            for (std::size_t s = 0; s < payoffs[k].size(); ++s)
                t += (s ? ", " : "") + number(payoffs[k][s]);
            t += ";\n";
        }
        t += "value Final given ";
        for (std::size_t k = 0; k < events.size(); ++k) t += (k ? ", " : "") + name(k);
        t += " = ";
        for (std::size_t i = 0; i < final_payoff.size(); ++i)
            t += (i ? ", " : "") + number(final_payoff[i]);
        t += ";\nsequence:\n";
        std::string line = tolerance ? "use tolerance " + std::to_string(tolerance) + " then " : "";
        return t + line + steps(0, line.size()) + "\n";
    }

    // The sequence from event k on, written from column `column`. A chance event with states
    // that end the path names each state's branch, the branches one below the other.
    std::string steps(std::size_t k, std::size_t column) const {
        if (k == events.size()) return "get Final";
        const std::string pay = " then get G" + std::to_string(k) + " then ";
        const TreeEvent& e = events[k];
        if (!e.chance || std::find(e.ends.begin(), e.ends.end(), true) == e.ends.end()) {
            const std::string head = (e.chance ? "gamble on " : "decide on ") + name(k) + pay;
            return head + steps(k + 1, column + head.size());
        }
        std::string t = "gamble ";
        for (std::size_t s = 0; s < e.ends.size(); ++s) {
            if (s) t += "\n" + std::string(column + 7, ' ');
            const std::string head = "on " + name(k) + ".s" + std::to_string(s) + pay;
            t += head + (e.ends[s] ? "get 0" : steps(k + 1, column + 7 + head.size()));
        }
        return t;
    }
};

Tree random_tree(std::mt19937& rng, bool huge_values) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Tree tree;
    const int count = pick(2, 5);
    // At least one decision, not always the first event: a decision below a chance event finds
    // records with points and merge candidates in them.
    const int decision = pick(0, count - 1);
    std::size_t leaves = 1;
    for (int k = 0; k < count; ++k) {
        TreeEvent e;
        e.chance = k != decision && pick(0, 99) < 60;
        const int states = pick(2, 4);
        if (e.chance) {
            double left = 1.0;
            for (int s = 0; s + 1 < states; ++s) {
                const double p = std::round(left * pick(10, 60)) / 100.0;
                e.probabilities.push_back(p);
                left -= p;
            }
            e.probabilities.push_back(left);
            // Some paths end early, so that points come between two visits of a decision.
            for (int s = 0; s < states; ++s) e.ends.push_back(k + 1 < count && pick(0, 99) < 30);
        }
        std::vector<double> pay;
        for (int s = 0; s < states; ++s) pay.push_back(pick(-400, 600) + 0.25 * pick(0, 3));
        tree.events.push_back(e);
        tree.payoffs.push_back(pay);
        leaves *= static_cast<std::size_t>(states);
    }
    for (std::size_t i = 0; i < leaves; ++i) tree.final_payoff.push_back(pick(-900, 1500) + 0.5);
    // Ties between alternatives: the first of equals is kept.
    if (pick(0, 3) == 0) tree.final_payoff.assign(leaves, 7.5);
    tree.tolerance = pick(0, 2) == 0 ? pick(200, 2000) : 0;
    // A value this large goes to the records at once (and has no utility in range).
    if (huge_values) {
        tree.final_payoff[static_cast<std::size_t>(pick(0, int(leaves) - 1))] = 3e301;
        tree.tolerance = 0;
    }
    return tree;
}

// ---- The plain enumeration ---------------------------------------------------------------

struct Point {
    double p;
    double x;
};

// The chosen policy's lottery (value by value), and its expected value, without a risk
// tolerance: decisions keep the first alternative of the highest expected value.
class Enumeration {
public:
    explicit Enumeration(const Tree& t) : t_(t), states_(t.events.size(), 0) {}

    double solve(std::map<double, double>& lottery) {
        std::vector<Point> points;
        const double ev = walk(0, 0.0, 1.0, points);
        for (const Point& pt : points) lottery[pt.x] += pt.p;
        return ev;
    }

private:
    double walk(std::size_t k, double x, double p, std::vector<Point>& points) {
        if (k == t_.events.size()) {
            std::size_t i = 0;
            for (std::size_t j = 0; j < states_.size(); ++j)
                i = i * t_.payoffs[j].size() + static_cast<std::size_t>(states_[j]);
            const double y = x + t_.final_payoff[i];
            points.push_back({p, y});
            return y;
        }
        const int n = static_cast<int>(t_.payoffs[k].size());
        if (t_.events[k].chance) {
            double ev = 0.0;
            for (int s = 0; s < n; ++s) {
                states_[k] = s;
                const double q = t_.events[k].probabilities[static_cast<std::size_t>(s)];
                const double y = x + t_.payoffs[k][static_cast<std::size_t>(s)];
                if (t_.events[k].ends[static_cast<std::size_t>(s)]) {
                    points.push_back({p * q, y});
                    ev += q * y;
                } else {
                    ev += q * walk(k + 1, y, p * q, points);
                }
            }
            return ev;
        }
        double best = 0.0;
        std::vector<Point> kept;
        for (int s = 0; s < n; ++s) {
            states_[k] = s;
            std::vector<Point> mine;
            const double ev = walk(k + 1, x + t_.payoffs[k][static_cast<std::size_t>(s)], p, mine);
            if (s == 0 || ev > best) {
                best = ev;
                kept = std::move(mine);
            }
        }
        points.insert(points.end(), kept.begin(), kept.end());
        return best;
    }

    const Tree& t_;
    std::vector<int> states_;
};

// ---- Runs -------------------------------------------------------------------------------------

// Every bit of a record group's rows: interval counts, bounds and probabilities.
std::vector<std::uint64_t> record_bits(const DistributionCollector& c, void* group) {
    std::vector<std::uint64_t> bits;
    if (!group) return bits;
    const int rows = c.record_size ? c.group_size / c.record_size : 0;
    for (int row = 0; row < rows; ++row) {
        const DistributionRecord* r = collector_row(c, group, row);
        bits.push_back(r->count);
        for (std::uint32_t k = 0; k < r->count; ++k) {
            const CollectorInterval in = record_interval(*r, k);
            for (double d : {in.low, in.high, in.probability})
                bits.push_back(std::bit_cast<std::uint64_t>(d));
        }
    }
    return bits;
}

struct RunBits {
    AnalysisStatus status = AnalysisStatus::kFailed;
    double ev = 0.0;
    double ce = 0.0;
    std::vector<std::uint64_t> value_record;
    std::vector<std::uint64_t> utility_record;
    std::vector<std::vector<std::uint64_t>> captured;

    bool operator==(const RunBits&) const = default;
};

class CollectorDecisionTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    static void SetUpTestSuite() {
        install_collector_hooks();
        install_policy_store_hooks();
    }
    void TearDown() override {
        collector_globals.hold_alternatives = true;
        collector_globals.held_points_limit = default_limit_;
    }

    void compile(const std::string& text) {
        options.samples_initial = 100000000;
        options.samples_restart = 1;
        options.distributed_sampling = 1;
        options.pure_monte_carlo = 0;
        fixture::compile_program_text(model, text, "snippet", 0);
        set_collect_mode(context.distribution_collector, 0, 0, 0);
    }

    // One run with the risk profile; `interest` captures the alternatives of the first
    // decision.
    RunBits run(AnalysisMethod method, int intervals, bool hold, bool interest) {
        collector_globals.hold_alternatives = hold;
        context.distribution_intervals = intervals;
        RollbackState& rb = context.rollback_state;
        if (interest) {
            for (EventNode* n = sequence_fields(model).event_nodes; n; n = n->next_in_model)
                if (n->verb != kVerbChance) {
                    rb.profile.node_of_interest = reinterpret_cast<SequenceNode*>(n);
                    int alternatives = 0;
                    for (BranchGroup* g = n->first_group; g; g = g->next_group)
                        alternatives += g->state_count;
                    rb.profile.profiled_alternatives = alternatives;
                    break;
                }
        }
        AnalysisRequest request;
        request.method = method;
        request.outputs.risk_profile = true;
        request.outputs.show_progress = false;
        const AnalysisResult r = run_analysis_request(context, request);
        RunBits bits;
        bits.status = r.status;
        EXPECT_EQ(collector_globals.holding, nullptr);
        if (r.status != AnalysisStatus::kComplete) return bits;
        const DistributionCollector& c = context.distribution_collector;
        bits.ev = r.expected_value;
        bits.ce = r.certain_equivalent;
        bits.value_record = record_bits(c, c.base_record);
        bits.utility_record = record_bits(c, c.base_utility_record);
        for (int k = 0; k < 16; ++k)
            for (bool utility : {false, true})
                if (void* g = captured_alternative_record(context, k, utility))
                    bits.captured.push_back(record_bits(c, g));
        return bits;
    }

    std::string log;
    const std::size_t default_limit_ = collector_globals.held_points_limit;

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

TEST_F(CollectorDecisionTest, ProfileWithRoomForEveryValueIsTheChosenPolicysLottery) {
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        Tree tree = random_tree(rng, false);
        tree.tolerance = 0;
        SCOPED_TRACE(tree.text());
        std::map<double, double> lottery;
        const double ev = Enumeration(tree).solve(lottery);
        compile(tree.text());
        const RunBits got = run(AnalysisMethod::kFullEnumeration, 2000, true, false);
        ASSERT_EQ(got.status, AnalysisStatus::kComplete) << log;
        EXPECT_NEAR(got.ev, ev, 1e-9 * std::max(1.0, std::fabs(ev)));
        const DistributionCollector& c = context.distribution_collector;
        const DistributionRecord* r = collector_row(c, c.base_record, 0);
        ASSERT_EQ(r->count, lottery.size());
        std::uint32_t k = 0;
        for (const auto& [x, p] : lottery) {
            const CollectorInterval in = record_interval(*r, k++);
            EXPECT_EQ(in.low, x);
            EXPECT_EQ(in.high, x);
            EXPECT_NEAR(in.probability, p, 1e-12);
        }
    }
}

TEST_F(CollectorDecisionTest, HeldAlternativesLeaveTheRecordsThatCopiesLeave) {
    std::mt19937 rng(17);
    int merged = 0;  // runs whose record was full, so that intervals merged
    int settled_by_limit = 0;
    for (int round = 0; round < 150; ++round) {
        const Tree tree = random_tree(rng, round % 10 == 9);
        const std::string program = tree.text();
        SCOPED_TRACE(program);
        compile(program);
        const int intervals = 2 + round % 9;
        const bool interest = round % 4 == 1;
        for (AnalysisMethod method :
             {AnalysisMethod::kFullEnumeration, AnalysisMethod::kFastSequence,
              AnalysisMethod::kDiscreteSimulation}) {
            SCOPED_TRACE(analysis_method_name(method));
            collector_globals.held_points_limit = default_limit_;
            const RunBits copied = run(method, intervals, false, interest);
            ASSERT_EQ(copied.status, AnalysisStatus::kComplete) << log;
            const RunBits held = run(method, intervals, true, interest);
            EXPECT_TRUE(held == copied) << "held and copied records differ";
            // Lists too small for a decision's alternatives settle it midway.
            collector_globals.held_points_limit = static_cast<std::size_t>(1 + round % 7);
            const RunBits limited = run(method, intervals, true, interest);
            EXPECT_TRUE(limited == copied) << "records differ after the lists overflowed";
            if (!copied.value_record.empty() &&
                copied.value_record[0] == static_cast<std::uint64_t>(intervals))
                ++merged;
            settled_by_limit += round % 7 == 0;
        }
    }
    EXPECT_GT(merged, 150);
    EXPECT_GT(settled_by_limit, 0);
}

// A decision below a chance event keeps its second alternative at every visit, with a record of
// two intervals that merges all along: held and copied records agree, and the expected value is
// the one worked by hand.
TEST_F(CollectorDecisionTest, DecisionBelowAChanceEventKeepsItsLaterAlternative) {
    compile(
        "chance A.{a0, a1, a2} = {0.3, 0.3};\n"
        "value GA given A = 0, 50, 120;\n"
        "decision D.{d0, d1};\n"
        "chance C.{c0, c1, c2, c3} = {0.1, 0.2, 0.3};\n"
        "value V given D, C = 1, 2, 3, 4, 10, 31, 7, 400;\n"
        "sequence:\n"
        "gamble on A then get GA then decide on D then gamble on C then get V\n");
    const RunBits copied = run(AnalysisMethod::kFullEnumeration, 2, false, false);
    const RunBits held = run(AnalysisMethod::kFullEnumeration, 2, true, false);
    EXPECT_TRUE(held == copied);
    // d1 (expected value 0.1 x 10 + 0.2 x 31 + 0.3 x 7 + 0.4 x 400 = 169.3) is kept after
    // every A.
    EXPECT_NEAR(held.ev, 0.3 * 0 + 0.3 * 50 + 0.4 * 120 + 169.3, 1e-9);
}

// ---- Decisions driven directly ------------------------------------------------------------

// A collector with value and utility records and the decision area, as a run has them, driven
// by a random walk of nested decisions: points come in blocks and one at a time, between
// decisions too, the alternatives kept on the two sides differ, and the decisions are settled at
// random moments. Points cluster on a few values, so that intervals grow inside before a value
// outside makes them merge, and the merge candidates a copy clears would choose otherwise.
class DrivenDecisionTest : public ::testing::Test {
protected:
    RunContext context;
    CompiledModel model;
    RunOptions options;
    DistributionCollector& c = context.distribution_collector;
    std::optional<RunBinding> binding_;

    void SetUp() override {
        context.compiled_model = &model;
        context.run_options = &options;
        binding_.emplace(context);
        set_expected_derivatives_mode(false);
        model.utility_defined = 1;
        sequence_fields(model).max_decision_depth = 8;
    }
    void TearDown() override {
        collector_free(c);
        binding_.reset();
        collector_globals.hold_alternatives = true;
        collector_globals.held_points_limit = default_limit_;
    }

    struct Walk {
        std::mt19937 rng;
        int settles;
        int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    };

    void points(Walk& w) {
        const int n = w.pick(1, 12);
        double p[12];
        double v[12];
        for (int k = 0; k < n; ++k) {
            p[k] = w.pick(1, 100) / 1000.0;
            v[k] = w.pick(0, 9) < 7 ? 10.0 * w.pick(0, 12) : w.pick(-50, 200) + 0.5;
        }
        if (w.pick(0, 2) == 0) {
            for (int k = 0; k < n; ++k) expected_derivatives_callback(p[k], v[k]);
        } else {
            collector_add_endpoints(p, v, n);
        }
        if (w.settles && w.pick(0, 99) < w.settles) collector_settle_decisions();
    }

    void decision(Walk& w, int depth) {
        CollectorDecision d(c, true);
        const int alternatives = w.pick(1, 4);
        for (int a = 0; a < alternatives; ++a) {
            d.begin_alternative(a == 0);
            subtree(w, depth + 1);
            // Decisions inside others keep the same alternative on both sides, or settle.
            const bool value = a == 0 || w.pick(0, 2) == 0;
            const bool utility = a == 0 || (w.pick(0, 9) < 8 ? value : w.pick(0, 2) == 0);
            if (value) d.take(false);
            if (utility) d.take(true);
        }
        d.finish();
    }

    void subtree(Walk& w, int depth) {
        const int steps = w.pick(1, 4);
        for (int k = 0; k < steps; ++k) {
            if (depth < 6 && w.pick(0, 2) == 0)
                decision(w, depth);
            else
                points(w);
        }
    }

    // The records after a whole random walk.
    std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> drive(std::uint32_t seed,
                                                                            int intervals,
                                                                            bool hold, int settles,
                                                                            std::size_t limit) {
        collector_globals.hold_alternatives = hold;
        collector_globals.held_points_limit = limit;
        context.distribution_intervals = intervals;
        set_collect_mode(c, 0, 0, 0);
        collector_begin(c);
        Walk w{std::mt19937(seed), settles};
        for (int k = 0; k < 6; ++k) subtree(w, 0);
        EXPECT_EQ(collector_globals.holding, nullptr);
        return {record_bits(c, c.base_record), record_bits(c, c.base_utility_record)};
    }

    const std::size_t default_limit_ = collector_globals.held_points_limit;
};

TEST_F(DrivenDecisionTest, HeldDecisionsLeaveTheRecordsThatCopiesLeave) {
    struct Case {
        const char* name;
        int settles;        // percent of point blocks after which the decisions settle
        std::size_t limit;  // the held lists' limit
    };
    const Case cases[] = {
        {"held to the end", 0, default_limit_},
        {"settled now and then", 5, default_limit_},
        {"lists overflow", 0, 40},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (std::uint32_t seed = 1; seed <= 200; ++seed) {
            SCOPED_TRACE(seed);
            const int intervals = 3 + static_cast<int>(seed % 12);
            const auto copied = drive(seed, intervals, false, k.settles, k.limit);
            const auto held = drive(seed, intervals, true, k.settles, k.limit);
            ASSERT_FALSE(copied.first.empty());
            EXPECT_TRUE(held.first == copied.first) << "value records differ";
            EXPECT_TRUE(held.second == copied.second) << "utility records differ";
        }
    }
}

// Decisions left by an error hold nothing afterwards: the next points reach the records.
TEST_F(DrivenDecisionTest, DecisionsLeftByAnErrorHoldNothing) {
    context.distribution_intervals = 5;
    set_collect_mode(c, 0, 0, 0);
    collector_begin(c);
    const double p[2] = {0.25, 0.5};
    const double v[2] = {3.0, 8.0};
    try {
        CollectorDecision outer(c, true);
        outer.begin_alternative(true);
        collector_add_endpoints(p, v, 1);
        CollectorDecision inner(c, true);
        inner.begin_alternative(true);
        collector_add_endpoints(p + 1, v + 1, 1);
        EXPECT_TRUE(collector_holding_points());
        throw std::runtime_error("cancelled");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(collector_holding_points());
    collector_add_endpoints(p + 1, v + 1, 1);
    const DistributionRecord* r = collector_row(c, c.base_record, 0);
    ASSERT_EQ(r->count, 1u);
    EXPECT_EQ(record_interval(*r, 0).low, 8.0);
    EXPECT_EQ(record_interval(*r, 0).probability, 0.5);
}

}  // namespace
}  // namespace jov
