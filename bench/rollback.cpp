// Rollback speed by method on a symmetric tree: a four-way decision, then a chain of chance
// events of five states each (six: 62,500 endpoints; eight: about 1.56 million), a payoff after
// every chance event, and a final payoff given the decision and the first two chance events.
// Reports endpoints per second. Beside the engine, BM_HandLoop does the same work in plain C++
// (the payoffs, exponential utility at every endpoint, the decision by expected utility); after
// the runs the program prints each method's expected value and certain equivalent, the median
// speed of each method (endpoints per second of thread CPU time) as a ratio of the hand loop's,
// the same ratio measured in pairs of runs side by side (steadier on a loaded machine), and
// fails when the exact methods or the hand loop disagree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <time.h>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/builtins.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/prob.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/value_symbols.h"
#include "lang/driver.h"
#include "lang/scanner.h"
#include "lang/sequence.h"

namespace {

using namespace jov;

// CPU time of the calling thread: on a shared, loaded machine it follows the work done, where the
// wall clock also counts the time the thread waited for a processor.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

enum Method { kFull = 0, kFastSequence = 1, kLotteryCache = 2, kHand = 3 };
const char* const kMethodNames[] = {"full enumeration", "fast sequence", "lottery cache",
                                    "hand loop"};
constexpr double kTolerance = 2500.0;
constexpr std::array<double, 4> kGivenProbabilities = {0.1, 0.3, 0.25, 0.15};

std::string number(std::uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return std::to_string(static_cast<int>((seed >> 8) % 2000) - 700) + ".25";
}

// The numbers of the tree: the payoff of every chance level by state, then the final payoff by
// decision, first and second chance event (the first event varies slowest).
struct TreeNumbers {
    std::vector<std::array<std::string, 5>> levels;
    std::array<std::string, 4 * 5 * 5> pay;
};

TreeNumbers tree_numbers(int chance_levels) {
    std::uint32_t seed = 7;
    TreeNumbers n;
    n.levels.resize(static_cast<std::size_t>(chance_levels));
    for (auto& level : n.levels)
        for (auto& v : level) v = number(seed);
    for (auto& v : n.pay) v = number(seed);
    return n;
}

std::string tree_program(int chance_levels, bool utility) {
    const TreeNumbers numbers = tree_numbers(chance_levels);
    std::string text = "decision D.{a, b, c, d};\n";
    std::string sequence = "sequence:\n";
    if (utility) sequence += "use tolerance 2500 then ";
    sequence += "decide on D";
    for (int k = 1; k <= chance_levels; ++k) {
        const std::string c = "C" + std::to_string(k);
        text += "chance " + c + ".{v, w, x, y, z} = {0.1, 0.3, 0.25, 0.15};\n";
        text += "value G" + std::to_string(k) + " given " + c + " = ";
        for (int s = 0; s < 5; ++s) text += (s ? ", " : "") + numbers.levels[k - 1][s];
        text += ";\n";
        sequence += " then gamble on " + c + " then get G" + std::to_string(k);
    }
    text += "value Pay given D, C1, C2 = ";
    for (std::size_t i = 0; i < numbers.pay.size(); ++i) text += (i ? ", " : "") + numbers.pay[i];
    text += ";\n";
    return text + sequence + " then get Pay\n";
}

// The same tree rolled back by a plain recursive loop: the payoff after every chance event, the
// final payoff at the endpoint, the exponential utility there, probability-weighted sums at the
// chance events and the decision taken on each side by the larger value (the first of equals).
class HandTree {
public:
    explicit HandTree(int chance_levels) : levels_(chance_levels) {
        const TreeNumbers numbers = tree_numbers(chance_levels);
        for (const auto& level : numbers.levels) {
            std::array<double, 5> row{};
            for (int s = 0; s < 5; ++s) row[s] = std::stod(level[s]);
            payoffs_.push_back(row);
        }
        for (std::size_t i = 0; i < pay_.size(); ++i) pay_[i] = std::stod(numbers.pay[i]);
        double given = 0.0;
        for (std::size_t s = 0; s < kGivenProbabilities.size(); ++s) {
            probabilities_[s] = kGivenProbabilities[s];
            given += kGivenProbabilities[s];
        }
        probabilities_[4] = 1.0 - given;
    }

    // Expected value and certain equivalent of the whole tree.
    std::pair<double, double> run() const {
        double best_value = 0.0;
        double best_utility = 0.0;
        for (int d = 0; d < 4; ++d) {
            double value = 0.0;
            double utility = 0.0;
            chance(1, d * 25, 0.0, value, utility);
            if (d == 0 || value > best_value) best_value = value;
            if (d == 0 || utility > best_utility) best_utility = utility;
        }
        return {best_value, -kTolerance * std::log(-best_utility)};
    }

private:
    // Level k (1-based) below the final-payoff index `pay` and the path value x.
    void chance(int k, int pay, double x, double& value, double& utility) const {
        const std::array<double, 5>& g = payoffs_[static_cast<std::size_t>(k - 1)];
        const int stride = k == 1 ? 5 : k == 2 ? 1 : 0;
        value = 0.0;
        utility = 0.0;
        for (int s = 0; s < 5; ++s) {
            double v;
            double u;
            const double y = x + g[s];
            if (k == levels_) {
                v = y + pay_[static_cast<std::size_t>(pay + stride * s)];
                u = -std::exp(-v / kTolerance);
            } else {
                chance(k + 1, pay + stride * s, y, v, u);
            }
            value += v * probabilities_[s];
            utility += u * probabilities_[s];
        }
    }

    int levels_;
    std::vector<std::array<double, 5>> payoffs_;
    std::array<double, 4 * 5 * 5> pay_{};
    std::array<double, 5> probabilities_{};
};

// Iterations and endpoints per second of every run, by (levels, method).
std::map<std::pair<int, int>, std::vector<std::pair<std::int64_t, double>>> rates;

// The median rate of the runs with the most iterations: the timed repetitions, not the short
// runs the library makes to find the iteration count.
double median_rate(const std::vector<std::pair<std::int64_t, double>>& runs, std::size_t& count) {
    std::int64_t most = 0;
    for (const auto& run : runs) most = std::max(most, run.first);
    std::vector<double> v;
    for (const auto& run : runs)
        if (run.first == most) v.push_back(run.second);
    std::sort(v.begin(), v.end());
    count = v.size();
    const std::size_t n = v.size();
    if (n == 0) return 0.0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One compiled model in its own run context, with the engine installed.
struct Bench {
    CompiledModel model;
    RunOptions options;
    RunContext context;

    Bench(int levels, Method method) {
        error_state.batch_mode = 1;
        error_state.log_mode = 0;
        context.compiled_model = &model;
        context.run_options = &options;
        model.owning_run_context = &context;
        RunBinding binding(context);
        options.lottery_optimization = method == kLotteryCache ? 1 : 0;
        const std::string text = tree_program(levels, true);
        scanner_globals.source_path = "bench";
        text_capture_begin(0x100000, 0x100000);
        text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        compile_program(model, nullptr, 1);
        while (text_sink.text_capture_count != 0) text_capture_end();
        context.rollback_state.flags.fast_sequence = method != kFull ? 1 : 0;
        context.rollback_state.flags.simulation_mode = 0;
        rollback_allocate_arrays(context.rollback_state);
    }

    std::pair<double, double> run() {
        RunBinding binding(context);
        prepare_rollback_nodes(context.rollback_state);
        roll_back_tree(context.rollback_state);
        return {context.expected_value, context.certain_equivalent};
    }
};

std::map<std::pair<int, int>, std::pair<double, double>> results;

template <class Run>
void measure(benchmark::State& state, int levels, Method method, Run&& run) {
    std::pair<double, double> r;
    const double start = thread_seconds();
    for (auto _ : state) {
        r = run();
        benchmark::DoNotOptimize(r);
    }
    const double seconds = thread_seconds() - start;
    const double endpoints = 4.0 * std::pow(5.0, levels) * static_cast<double>(state.iterations());
    state.counters["endpoints/s"] = benchmark::Counter(endpoints, benchmark::Counter::kIsRate);
    state.SetLabel(kMethodNames[method]);
    results[{levels, method}] = r;
    if (seconds > 0)
        rates[{levels, method}].emplace_back(state.iterations(), endpoints / seconds);
}

void BM_Rollback(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0));
    const auto method = static_cast<Method>(state.range(1));
    Bench bench(levels, method);
    measure(state, levels, method, [&] { return bench.run(); });
}
BENCHMARK(BM_Rollback)
    ->ArgsProduct({{6, 8}, {kFull, kFastSequence, kLotteryCache}})
    ->Unit(benchmark::kMillisecond);

void BM_HandLoop(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0));
    const HandTree tree(levels);
    measure(state, levels, kHand, [&] { return tree.run(); });
}
BENCHMARK(BM_HandLoop)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

// The engine's speed as a ratio of the hand loop's measured in pairs: each round times one run
// of each side by side, so that both see the same load of a shared machine; the median of the
// rounds' ratios is reported.
double paired_ratio(int levels, Method method, int rounds) {
    Bench bench(levels, method);
    const HandTree tree(levels);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double start = thread_seconds();
        benchmark::DoNotOptimize(bench.run());
        const double engine = thread_seconds() - start;
        start = thread_seconds();
        benchmark::DoNotOptimize(tree.run());
        const double hand = thread_seconds() - start;
        if (engine > 0 && hand > 0) ratios.push_back(hand / engine);
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    if (n == 0) return 0.0;
    return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    install_compiler_with_engine();
    install_builtin_fold_hooks();
    install_evaluator();
    install_prob_evaluator();
    install_value_symbols();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    int status = 0;
    for (const auto& [key, r] : rates) {
        const auto hand = rates.find({key.first, kHand});
        if (key.second == kHand || hand == rates.end()) continue;
        std::size_t runs = 0;
        std::size_t hand_runs = 0;
        const double ratio = median_rate(r, runs) / median_rate(hand->second, hand_runs);
        std::printf("%d chance levels, %-16s %.3fx the hand loop (medians of %zu and %zu runs)\n",
                    key.first, kMethodNames[key.second], ratio, runs, hand_runs);
    }
    // The same ratios measured in pairs, for the engine's methods that ran beside the hand loop.
    constexpr int kPairedRounds = 15;
    for (const auto& [key, r] : rates) {
        if (key.second == kHand || !rates.count({key.first, kHand})) continue;
        std::printf("%d chance levels, %-16s %.3fx the hand loop (median of %d paired runs)\n",
                    key.first, kMethodNames[key.second],
                    paired_ratio(key.first, static_cast<Method>(key.second), kPairedRounds),
                    kPairedRounds);
    }
    for (const auto& [key, r] : results) {
        std::printf("%d chance levels, %-16s EV %.12f  CE %.12f\n", key.first,
                    kMethodNames[key.second], r.first, r.second);
        const auto full = results.find({key.first, kFull});
        if (full == results.end()) continue;
        const double scale = std::max(1.0, std::fabs(full->second.first));
        if (std::fabs(r.first - full->second.first) > 1e-9 * scale ||
            std::fabs(r.second - full->second.second) > 1e-9 * scale) {
            std::printf("  disagrees with full enumeration\n");
            status = 1;
        }
    }
    return status;
}
