// Sorting and filtering an endpoint grid of 10^6 rows (three events, probability, objective)
// through the grid document, beside the plain way over the same numbers:
//   SortGrid / StdSortValues      the rows ordered by the objective column, descending, through
//                                 the grid's sort, and std::sort of a copy of the column;
//   SortGridByEvent               the rows ordered by an event column (state names compared);
//   FilterGrid / PlainLoopFilter  "Col_1 == 1 && Col_5 >= 0" applied to every row by the grid's
//                                 filter, and the same test written as a loop over the cells;
//   SortVsStdSort, FilterVsLoop   both in turn each round; the counters give the median ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "grids/grid_doc.h"
#include "grids/grid_filter.h"
#include "grids/grid_sort.h"
#include "workspace/desktop_session.h"

namespace jov {
namespace {

constexpr int kRows = 1000000;
constexpr int kEvents = 3;
constexpr int kObjective = 1 + kEvents + 1;  // document column
constexpr char kFilter[] = "Col_1 == 1 && Col_5 >= 0";

CGridDoc& grid() {
    static CGridDoc* doc = [] {
        auto* g = new CGridDoc;
        g->AddSheet("Endpoints", kRows, 1, kEvents + 2, 1);
        g->doc_flags = kGridEndpointDatabase;
        for (int e = 0; e < kEvents; ++e)
            for (const char* s : {"low", "mid", "high"}) g->AppendColumnLabel(0, 1 + e, s);
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> value(-100.0, 100.0);
        for (int r = 1; r <= kRows; ++r) {
            g->SetCellNumber(0, r, 0, r - 1, kCellInteger);
            for (int e = 0; e < kEvents; ++e)
                g->SetCellNumber(0, r, 1 + e, static_cast<double>(random() % 3), kCellInteger | kCellColumnLabel);
            g->SetCellNumber(0, r, 1 + kEvents, 1.0 / kRows, kCellProbability);
            g->SetCellNumber(0, r, kObjective, value(random), 0);
        }
        return g;
    }();
    return *doc;
}

std::vector<int> identity() {
    std::vector<int> rows(kRows);
    for (int i = 0; i < kRows; ++i) rows[static_cast<std::size_t>(i)] = i;
    return rows;
}

std::vector<double> objective_column() {
    const GridSheet& sh = grid().Sheet(0);
    std::vector<double> v(kRows);
    for (int i = 0; i < kRows; ++i)
        v[static_cast<std::size_t>(i)] = std::bit_cast<double>(sh.values[sh.At(1 + i, kObjective)]);
    return v;
}

void sort_grid() {
    std::vector<int> rows = identity();
    const GridSortKey key{kObjective, true};
    sort_grid_rows(grid(), 0, std::span<const GridSortKey>(&key, 1), rows);
    benchmark::DoNotOptimize(rows.data());
}

void std_sort() {
    std::vector<double> v = objective_column();
    std::sort(v.begin(), v.end(), std::greater<>());
    benchmark::DoNotOptimize(v.data());
}

void filter_grid() {
    // The filter program runs as this session's run.
    static WorkspacePlace no_workspace;
    static DesktopSession session(no_workspace);
    grid().Sheet(0).filter = kFilter;
    if (apply_grid_filter(grid(), 0, false, session) != 1) std::abort();
}

int plain_filter() {
    const GridSheet& sh = grid().Sheet(0);
    int shown = 0;
    for (int i = 0; i < kRows; ++i) {
        const double event = std::bit_cast<double>(sh.values[sh.At(1 + i, 1)]);
        const double objective = std::bit_cast<double>(sh.values[sh.At(1 + i, kObjective)]);
        shown += (event == 1 && objective >= 0) ? 1 : 0;
    }
    return shown;
}

double seconds(void (*f)()) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SortGrid(benchmark::State& state) {
    grid();
    for (auto _ : state) sort_grid();
}
BENCHMARK(SortGrid)->Unit(benchmark::kMillisecond);

void StdSortValues(benchmark::State& state) {
    grid();
    for (auto _ : state) std_sort();
}
BENCHMARK(StdSortValues)->Unit(benchmark::kMillisecond);

void SortGridByEvent(benchmark::State& state) {
    grid();
    for (auto _ : state) {
        std::vector<int> rows = identity();
        const GridSortKey key{1, false};
        sort_grid_rows(grid(), 0, std::span<const GridSortKey>(&key, 1), rows);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(SortGridByEvent)->Unit(benchmark::kMillisecond);

void FilterGrid(benchmark::State& state) {
    grid();
    for (auto _ : state) filter_grid();
}
BENCHMARK(FilterGrid)->Unit(benchmark::kMillisecond);

void PlainLoopFilter(benchmark::State& state) {
    grid();
    for (auto _ : state) benchmark::DoNotOptimize(plain_filter());
}
BENCHMARK(PlainLoopFilter)->Unit(benchmark::kMillisecond);

// Both ways in turn each round; the median ratio of the rounds.
void Ratio(benchmark::State& state, void (*ours)(), void (*plain)(), const char* label,
           const char* goal = "") {
    grid();
    std::vector<double> ratios;
    for (auto _ : state) ratios.push_back(seconds(ours) / seconds(plain));
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["ratio"] = median;
    std::printf("%s: the grid takes %.2f times the plain way%s\n", label, median, goal);
}
void SortVsStdSort(benchmark::State& state) { 
    Ratio(state, sort_grid, std_sort, "sort by objective", " (goal: within 3 times)");
}
BENCHMARK(SortVsStdSort)->Iterations(5)->Unit(benchmark::kMillisecond);
void FilterVsLoop(benchmark::State& state) {
    Ratio(state, filter_grid, [] { benchmark::DoNotOptimize(plain_filter()); }, "filter", " (goal: within 5 times)");
}
BENCHMARK(FilterVsLoop)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jov

BENCHMARK_MAIN();
