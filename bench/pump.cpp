// Cost of the message pump between intervals: inner loops of the compiler and the rollback
// call it on every step, so a call that does not pump must cost next to nothing.
#include <benchmark/benchmark.h>

#include "core/pump.h"

namespace {

void BM_PumpBetweenIntervals(benchmark::State& state) {
    jov::start_long_work(0xFFFFFFF0u);  // an interval that never passes during the run
    for (auto _ : state) {
        benchmark::DoNotOptimize(jov::pump_messages_check_cancel(1));
    }
}
BENCHMARK(BM_PumpBetweenIntervals);

}  // namespace

BENCHMARK_MAIN();
