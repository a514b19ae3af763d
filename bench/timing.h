// Mean wall-clock seconds of one call of `f`, over `calls` calls: the side-by-side ratios that
// the benchmarks print after their Google Benchmark runs.
#pragma once

#include <chrono>

template <class F>
double seconds_per_call(int calls, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}
