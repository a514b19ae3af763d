// The risk-profile collector under a long run: 10 million endpoints added to one record of 500
// intervals, so nearly every point after the first 500 finds the record full and either joins a
// neighbour or merges the cheapest pair.
// BM_CollectorTreeSums feeds endpoints as a batch run does: ten alternatives, each refilling an
// emptied record with the 10^5 sums of five chance levels of ten payoffs in enumeration order,
// handed over in blocks of ten (one per last chance node). Its points fall outside the intervals
// more often, and each refill inserts 500 intervals, so the inserts, merges and moves weigh more.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/collector.h"
#include "engine/run_context.h"

namespace {

using namespace jov;

constexpr int kPoints = 10'000'000;
constexpr int kIntervals = 500;

// One fixed stream of (probability, value) pairs shared by every iteration.
const std::vector<std::pair<double, double>>& stream() {
    static const std::vector<std::pair<double, double>> points = [] {
        std::vector<std::pair<double, double>> out;
        out.reserve(kPoints);
        std::mt19937_64 rng(2024);
        std::normal_distribution<double> value(1000.0, 250.0);
        for (int i = 0; i < kPoints; ++i) out.emplace_back(1.0 / kPoints, value(rng));
        return out;
    }();
    return points;
}

void BM_CollectorAddPoints(benchmark::State& state) {
    const auto& points = stream();
    RunContext context;
    CompiledModel model;
    context.compiled_model = &model;
    context.distribution_intervals = kIntervals;
    DistributionCollector& collector = context.distribution_collector;
    set_collect_mode(collector, 0, 0, 0);
    collector_begin(collector);
    DistributionRecord* row = collector_row(collector, collector.base_record, 0);
    for (auto _ : state) {
        collector_reset_record(collector, collector.base_record);
        for (const auto& [p, v] : points) collector_add_point(p, v, row);
        benchmark::DoNotOptimize(row->probabilities[0]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["intervals"] = record_interval_count(*row);
}
BENCHMARK(BM_CollectorAddPoints)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kAlternatives = 10;
constexpr int kLevels = 5;
constexpr int kStates = 10;
constexpr int kLeaves = 100'000;  // kStates^kLevels

struct TreeSums {
    std::vector<double> probabilities;  // kLeaves per alternative, alternative by alternative
    std::vector<double> values;
};

const TreeSums& tree_sums() {
    static const TreeSums sums = [] {
        TreeSums out;
        std::mt19937_64 rng(11);
        std::uniform_int_distribution<int> pay(-7000, 13000);
        const double prob[kStates] = {0.05, 0.15, 0.1, 0.1, 0.05, 0.2, 0.1, 0.05, 0.1, 0.1};
        for (int d = 0; d < kAlternatives; ++d) {
            double payoff[kLevels][kStates];
            for (auto& level : payoff)
                for (double& x : level) x = pay(rng) + 0.125;
            for (int i = 0; i < kLeaves; ++i) {
                double v = 0.0;
                double p = 1.0;
                // The first digit is the first chance level, the last the last.
                for (int k = kLevels - 1, rest = i; k >= 0; --k, rest /= kStates) {
                    v += payoff[k][rest % kStates];
                    p *= prob[rest % kStates];
                }
                out.probabilities.push_back(p);
                out.values.push_back(v);
            }
        }
        return out;
    }();
    return sums;
}

void BM_CollectorTreeSums(benchmark::State& state) {
    const TreeSums& sums = tree_sums();
    RunContext context;
    CompiledModel model;
    context.compiled_model = &model;
    context.distribution_intervals = kIntervals;
    RunBinding binding(context);
    DistributionCollector& collector = context.distribution_collector;
    set_collect_mode(collector, 0, 0, 0);
    collector_begin(collector);
    void* groups[kAlternatives];
    for (void*& group : groups) {
        group = collector_new_record(collector);
        if (!group) {
            state.SkipWithError("the engine pool has no room for the records");
            return;
        }
    }
    for (auto _ : state) {
        for (int d = 0; d < kAlternatives; ++d) {
            collector_reset_record(collector, groups[d]);
            collector.current_record = groups[d];
            const double* p = sums.probabilities.data() + static_cast<std::size_t>(d) * kLeaves;
            const double* v = sums.values.data() + static_cast<std::size_t>(d) * kLeaves;
            for (int i = 0; i < kLeaves; i += kStates) collector_add_endpoints(p + i, v + i, kStates);
        }
        benchmark::DoNotOptimize(collector_row(collector, groups[0], 0)->probabilities[0]);
    }
    state.SetItemsProcessed(state.iterations() * kAlternatives * kLeaves);
    state.counters["intervals"] = record_interval_count(*collector_row(collector, groups[0], 0));
}
BENCHMARK(BM_CollectorTreeSums)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
