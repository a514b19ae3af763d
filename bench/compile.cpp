// Compile time and pool use of a large program: 20,000 values, 200 events,
// 10 series of 1,000 elements that read their previous element, and a
// six-level decision tree; the argument multiplies the values and the series
// (1x, 2x, 4x, 8x: the time should grow linearly). The program text is
// generated once and compiled from a text capture on every iteration; the
// counters report the bytes the compile pool and the engine pool hold after
// the compile, the page faults and the time per value of one compile, and the
// time of the first compile of each size. BM_ReadProgramFile reads the 1x text
// from a file, the floor the compile is compared with. The ratios of the
// times (medians with --benchmark_repetitions) are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/textbuf.h"
#include "engine/builtins.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "lang/driver.h"
#include "lang/scanner.h"

namespace {

using namespace jov;

constexpr int kValues = 20000;
constexpr int kEvents = 200;
constexpr int kTreeLevels = 6;
constexpr int kSeries = 10;
constexpr int kSeriesLength = 1000;

// Page faults the process has taken so far (minor and major).
long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

std::string large_program(int scale) {
    const int values = kValues * scale;
    const int series = kSeries * scale;
    std::string p;
    p.reserve(2 << 20);
    // The tree's events alternate decisions and chance events.
    for (int i = 0; i < kTreeLevels; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0)
            p += "decision T" + n + ".{a" + n + ", b" + n + "};\n";
        else
            p += "chance T" + n + ".{a" + n + ", b" + n + "} = {0.4};\n";
    }
    for (int i = kTreeLevels; i < kEvents; ++i) {
        const std::string n = std::to_string(i);
        p += "chance E" + n + ".{x" + n + ", y" + n + ", z" + n + "} = {0.2, 0.3};\n";
    }
    // A chain of plain values; every tenth value depends on an event that is
    // not in the tree and stays off the chain that the payoff reads.
    p += "value V0 = 1;\n";
    int last_plain = 0;
    for (int i = 1; i < values; ++i) {
        const std::string n = std::to_string(i);
        const std::string previous = "V" + std::to_string(last_plain);
        if (i % 10 == 0) {
            const std::string e = std::to_string(kTreeLevels + i % (kEvents - kTreeLevels));
            p += "value V" + n + " given E" + e + " = " + previous + ", " + n + ", 0;\n";
        } else {
            p += "value V" + n + " = " + previous + " * 0.5 + " + n + ";\n";
            last_plain = i;
        }
    }
    for (int j = 0; j < series; ++j) {
        const std::string n = std::to_string(j);
        p += "series S" + n + " = from 1: " + n + ", from 2 to " + std::to_string(kSeriesLength) +
             ": S" + n + "[$-1] * 1.01 + V" + std::to_string(j * 7) + ";\n";
    }
    p += "value Payoff given T0, T1, T2, T3, T4, T5 = ";
    for (int i = 0; i < (1 << kTreeLevels); ++i) {
        if (i) p += ", ";
        p += std::to_string(i);
    }
    p += ";\nvalue Total = Payoff + V" + std::to_string(values - 1) + " + S9[" +
         std::to_string(kSeriesLength) + "];\n";
    p += "sequence:\n  decide on T0 then gamble on T1 then decide on T2 then gamble on T3\n"
         "  then decide on T4 then gamble on T5 then get Total\n";
    return p;
}

void BM_CompileLargeProgram(benchmark::State& state) {
    // The engine's installs chain onto each other: once per process.
    static const bool installed = [] {
        error_state.batch_mode = 1;
        error_state.log_mode = 0;
        install_compiler_with_engine();
        install_builtin_fold_hooks();
        install_builtin_reset();
        install_evaluator();
        scanner_construct(scanner_globals.the_scanner);
        return true;
    }();
    (void)installed;

    RunContext context;
    CompiledModel model;
    RunOptions options;
    context.compiled_model = &model;
    context.run_options = &options;
    model.owning_run_context = &context;
    current_run_context = &context;
    context.rollback_state.quiet = 1;

    const std::string program = large_program(static_cast<int>(state.range(0)));
    scanner_globals.source_path = "large";
    // One compile from the captured text; false (the run skipped) on an error.
    auto compile_once = [&]() {
        try {
            compile_program(model, nullptr, 1);
        } catch (const JovError& error) {
            state.SkipWithError(error.text().c_str());
            return false;
        }
        return true;
    };
    auto capture_program = [&]() {
        text_capture_begin(0x100000, 0x100000);
        log_state.text_capture_buffer->Append(program.data(),
                                              static_cast<std::uint32_t>(program.size()));
    };
    auto end_capture = [&]() {
        while (log_state.text_capture_count != 0) text_capture_end();
        context.Reset(true, false);
        context.rollback_state.quiet = 1;
    };

    // The first compile of each size is not timed in the loop: it takes the memory that the
    // timed ones find in the process (fresh pages cost a fault each), so timing it would weigh
    // a size by how many iterations it gets. Its time is reported apart.
    static std::map<std::int64_t, double> first_ms;
    if (first_ms.count(state.range(0)) == 0) {
        capture_program();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = compile_once();
        first_ms[state.range(0)] = std::chrono::duration<double, std::milli>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
        end_capture();
        if (!ok) return;
    }

    std::uint32_t compile_bytes = 0;
    std::uint32_t engine_bytes = 0;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        capture_program();
        const long faults_before = page_faults();
        state.ResumeTiming();
        if (!compile_once()) break;
        state.PauseTiming();
        faults += page_faults() - faults_before;
        compile_bytes = pool_bytes_used(model.compile_pool);
        engine_bytes = pool_bytes_used(context.engine_pool);
        end_capture();
        state.ResumeTiming();
    }
    while (log_state.text_capture_count != 0) text_capture_end();
    state.counters["compile_pool_bytes"] = compile_bytes;
    state.counters["engine_pool_bytes"] = engine_bytes;
    state.counters["program_bytes"] = static_cast<double>(program.size());
    state.counters["first_ms"] = first_ms[state.range(0)];
    // Per compile: the page faults it took, and its time for each value of the program.
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["s_per_value"] =
        benchmark::Counter(static_cast<double>(kValues * state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    current_run_context = nullptr;
}
BENCHMARK(BM_CompileLargeProgram)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

// Reading the 1x program text from a file: the least a compile of it can cost.
void BM_ReadProgramFile(benchmark::State& state) {
    const std::string path = "/tmp/jov_bench_compile_" + std::to_string(::getpid()) + ".jov";
    {
        std::ofstream out(path, std::ios::binary);
        out << large_program(1);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        bytes = text.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    std::remove(path.c_str());
    state.counters["program_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadProgramFile)->Unit(benchmark::kMillisecond);

// Console output as usual, keeping each benchmark's time per iteration (the median when the
// runs are repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                times_[run.run_name.str()].push_back({median, run.GetAdjustedRealTime()});
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median if there is one, else the last run's time; 0 when the benchmark did not run.
    double time_of(const std::string& name) const {
        auto it = times_.find(name);
        if (it == times_.end()) return 0.0;
        for (const auto& [median, time] : it->second)
            if (median) return time;
        return it->second.back().second;
    }

private:
    std::map<std::string, std::vector<std::pair<bool, double>>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double one = reporter.time_of("BM_CompileLargeProgram/1");
    for (const char* scale : {"2", "4", "8"}) {
        const double t = reporter.time_of(std::string("BM_CompileLargeProgram/") + scale);
        if (one > 0 && t > 0) std::printf("compile %sx / 1x = %.2f\n", scale, t / one);
    }
    const double read = reporter.time_of("BM_ReadProgramFile");
    if (one > 0 && read > 0) std::printf("compile 1x / read of the file = %.1f\n", one / read);
    benchmark::Shutdown();
    return 0;
}
