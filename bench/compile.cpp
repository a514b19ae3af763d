// Compile time and pool use of a large program: 20,000 values, 200 events,
// 10 series of 1,000 elements that read their previous element, and a
// six-level decision tree; the argument multiplies the values and the series
// (1x, 2x, 4x, 8x: the time should grow linearly). The program text is
// generated once and compiled from a text capture on every iteration; the
// counters report the bytes the compile pool and the engine pool hold after
// the compile, the page faults and the time per value of one compile, and the
// time of the first compile of each size. BM_ReadProgramFile reads the 1x text
// from a file, the floor the compile is compared with. The ratios of the
// times (medians with --benchmark_repetitions) are printed at the end; then the
// 1x compile, the read and the 8x compile are timed in alternation, so that a
// change in the machine's speed falls on all alike, and the medians of the
// rounds' ratios are printed too.
#include <benchmark/benchmark.h>

#include <algorithm>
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
#include <time.h>
#include <unistd.h>

#include "bench/large_program.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/textbuf.h"
#include "engine/builtins.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "lang/driver.h"
#include "lang/fast_paths.h"
#include "lang/scanner.h"

namespace {

using namespace jov;
using bench::kValues;
using bench::large_program;

// Page faults the process has taken so far (minor and major).
long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The engine's installs chain onto each other: once per process.
void install_once() {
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
}

// A run context and model that compile the large program of one size from a text capture.
class LargeCompile {
public:
    explicit LargeCompile(int scale) : program_(large_program(scale)) {
        install_once();
        context_.compiled_model = &model_;
        context_.run_options = &options_;
        model_.owning_run_context = &context_;
        RunBinding binding(context_);
        context_.rollback_state.flags.quiet = 1;
        scanner_globals.source_path = "large";
    }
    LargeCompile(const LargeCompile&) = delete;
    LargeCompile& operator=(const LargeCompile&) = delete;
    ~LargeCompile() {
        while (text_sink.text_capture_count != 0) text_capture_end();
    }

    // Puts the program text in a fresh capture, which the next compile reads.
    void capture() {
        text_capture_begin(0x100000, 0x100000);
        text_sink.text_capture_buffer->Append(program_.data(),
                                              static_cast<std::uint32_t>(program_.size()));
    }
    // One compile from the captured text; the error's text on a failure, else empty.
    std::string compile() {
        RunBinding binding(context_);
        try {
            compile_program(model_, nullptr, 1);
        } catch (const JovError& error) {
            return error.text().empty() ? std::string("compile failed") : error.text();
        }
        return {};
    }
    // Drops the capture and the compiled model, ready for the next capture.
    void release() {
        while (text_sink.text_capture_count != 0) text_capture_end();
        context_.Reset(true, false);
        context_.rollback_state.flags.quiet = 1;
    }

    std::uint32_t compile_pool_bytes() { return pool_bytes_used(model_.compile_pool); }
    std::uint32_t engine_pool_bytes() { return pool_bytes_used(context_.engine_pool); }
    std::size_t program_bytes() const { return program_.size(); }

private:
    const std::string program_;
    RunContext context_;
    CompiledModel model_;
    RunOptions options_;
};

// Times compiles of the program of the given scale.
void time_compiles(benchmark::State& state, int scale) {
    LargeCompile large(scale);

    // The first compile of each size is not timed in the loop: it takes the memory that the
    // timed ones find in the process (fresh pages cost a fault each), so timing it would weigh
    // a size by how many iterations it gets. Its time is reported apart.
    static std::map<std::int64_t, double> first_ms;
    if (first_ms.count(scale) == 0) {
        large.capture();
        const auto start = std::chrono::steady_clock::now();
        const std::string error = large.compile();
        first_ms[scale] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        large.release();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }

    std::uint32_t compile_bytes = 0;
    std::uint32_t engine_bytes = 0;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        large.capture();
        const long faults_before = page_faults();
        state.ResumeTiming();
        const std::string error = large.compile();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        faults += page_faults() - faults_before;
        compile_bytes = large.compile_pool_bytes();
        engine_bytes = large.engine_pool_bytes();
        large.release();
        state.ResumeTiming();
    }
    state.counters["compile_pool_bytes"] = compile_bytes;
    state.counters["engine_pool_bytes"] = engine_bytes;
    state.counters["program_bytes"] = static_cast<double>(large.program_bytes());
    state.counters["first_ms"] = first_ms[scale];
    // Per compile: the page faults it took, and its time for each value of the program.
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    state.counters["s_per_value"] = benchmark::Counter(
        static_cast<double>(kValues * scale),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CompileLargeProgram(benchmark::State& state) {
    time_compiles(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_CompileLargeProgram)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The fast paths of the scanner and the symbol table, by the argument of BM_CompileGeneralPath.
constexpr const char* kFastPathNames[] = {"all", "line_tokens", "symbol_order", "name_table"};

// The 1x compile with one fast path of the scanner or the symbol table turned off, or all of
// them (argument 0): against BM_CompileLargeProgram/1, what each pays.
void BM_CompileGeneralPath(benchmark::State& state) {
    const LangFastPaths kept = lang_fast_paths;
    const auto which = state.range(0);
    if (which == 0 || which == 1) lang_fast_paths.line_tokens = false;
    if (which == 0 || which == 2) lang_fast_paths.symbol_order = false;
    if (which == 0 || which == 3) lang_fast_paths.name_table = false;
    time_compiles(state, 1);
    lang_fast_paths = kept;
}
BENCHMARK(BM_CompileGeneralPath)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A file that holds the 1x program text while it lives.
class ProgramFile {
public:
    ProgramFile() : path_("/tmp/jov_bench_compile_" + std::to_string(::getpid()) + ".jov") {
        std::ofstream out(path_, std::ios::binary);
        out << large_program(1);
    }
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;
    ~ProgramFile() { std::remove(path_.c_str()); }

    // Reads the whole file into a string, as a plain program would; returns the bytes read.
    std::size_t read() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str().size();
    }

private:
    std::string path_;
};

// Reading the 1x program text from a file: the least a compile of it can cost.
void BM_ReadProgramFile(benchmark::State& state) {
    const ProgramFile file;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = file.read();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["program_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadProgramFile)->Unit(benchmark::kMillisecond);

// CPU time of the calling thread: on a shared, loaded machine it follows the work done, where the
// wall clock also counts the time the thread waited for a processor.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n == 0) return 0.0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rounds of the alternating measurement: a few 1x compiles, then as many reads of the file, then
// one 8x compile, each timed on its own, so that a change in the machine's speed falls on all
// alike.
constexpr int kRounds = 15;
constexpr int kRunsPerSide = 3;

struct AlternatingTimes {
    std::vector<double> compile, read, compile8;
    std::vector<double> read_ratios, scale_ratios;  // 1x over the read, 8x over 1x
    std::string error;
};

// The time of one compile of `large` in thread CPU seconds; the error's text in `error`.
double timed_compile(LargeCompile& large, std::string& error) {
    large.capture();
    const double start = thread_seconds();
    error = large.compile();
    const double seconds = thread_seconds() - start;
    large.release();
    return seconds;
}

AlternatingTimes alternate_compiles_and_read() {
    AlternatingTimes times;
    LargeCompile large(1);
    LargeCompile large8(8);
    const ProgramFile file;
    // The first compile of each size takes the memory the timed ones reuse.
    timed_compile(large, times.error);
    if (times.error.empty()) timed_compile(large8, times.error);
    if (!times.error.empty()) return times;
    for (int round = 0; round < kRounds; ++round) {
        double compile_seconds = 0.0;
        for (int k = 0; k < kRunsPerSide; ++k) {
            compile_seconds += timed_compile(large, times.error);
            if (!times.error.empty()) return times;
        }
        // An untimed read first, as the compiles' memory is warm: the timed reads find the
        // allocator's heap as a loop of reads leaves it.
        benchmark::DoNotOptimize(file.read());
        const double start = thread_seconds();
        for (int k = 0; k < kRunsPerSide; ++k) benchmark::DoNotOptimize(file.read());
        const double read_seconds = thread_seconds() - start;
        const double compile8_seconds = timed_compile(large8, times.error);
        if (!times.error.empty()) return times;
        times.compile.push_back(compile_seconds / kRunsPerSide);
        times.read.push_back(read_seconds / kRunsPerSide);
        times.compile8.push_back(compile8_seconds);
        times.read_ratios.push_back(compile_seconds / read_seconds);
        times.scale_ratios.push_back(compile8_seconds / (compile_seconds / kRunsPerSide));
    }
    return times;
}

// "median (lowest, highest)" of a round's ratios.
void print_ratios(const char* what, const std::vector<double>& ratios) {
    std::printf("%s, alternating = %.2f (median of %d rounds; lowest %.2f, highest %.2f)\n", what,
                median(ratios), kRounds, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
}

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
    for (int which = 0; which < 4; ++which) {
        const double t =
            reporter.time_of("BM_CompileGeneralPath/" + std::to_string(which));
        if (one > 0 && t > 0)
            std::printf("compile 1x without the fast path %s / with it = %.2f\n",
                        kFastPathNames[which], t / one);
    }
    const double read = reporter.time_of("BM_ReadProgramFile");
    if (one <= 0 || read <= 0) {
        benchmark::Shutdown();
        return 0;
    }
    std::printf("compile 1x / read of the file = %.1f\n", one / read);
    // The alternating rounds (which time the 8x compile too), when the 1x compile and the read
    // were both asked for.
    const AlternatingTimes times = alternate_compiles_and_read();
    if (!times.error.empty()) {
        std::printf("a compile failed: %s\n", times.error.c_str());
        benchmark::Shutdown();
        return 1;
    }
    std::printf(
        "alternating runs: 1x compile %.3f ms, 8x compile %.2f ms, read of the file %.3f "
        "ms (medians)\n",
        1e3 * median(times.compile), 1e3 * median(times.compile8), 1e3 * median(times.read));
    print_ratios("compile 8x / 1x", times.scale_ratios);
    print_ratios("compile 1x / read of the file", times.read_ratios);
    benchmark::Shutdown();
    return 0;
}
