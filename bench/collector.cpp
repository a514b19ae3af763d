// The risk-profile collector under a long run: 10 million endpoints added to one record of 500
// intervals, so nearly every point after the first 500 finds the record full and either joins a
// neighbour or merges the cheapest pair.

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

}  // namespace

BENCHMARK_MAIN();
