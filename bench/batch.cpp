// A batch run of 10^6 endpoints through the analysis entry, with and without the risk profile:
// a ten-way decision, then five chance events of ten states each, a payoff after every chance
// event and a final payoff given the decision and the first two events, so that the endpoint
// values are spread widely and the collector's record of 500 intervals is full almost at once.
// BM_Batch/1 collects the profile (what a batch run does: the decision holds each alternative's
// endpoints, and only the kept alternative's reach the record), BM_Batch/0 is the bare rollback
// of the same tree. After the benchmarks the program times the two runs in alternation, so that a
// change in the machine's load falls on both alike, and prints the median of the rounds' ratios
// (thread CPU time with the profile over the bare time); it fails when the two runs disagree on
// the expected value.
#include <benchmark/benchmark.h>

#include <algorithm>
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
#include "engine/analysis.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/run_context.h"
#include "engine/value_symbols.h"
#include "lang/driver.h"
#include "lang/scanner.h"

namespace {

using namespace jov;

// CPU time of the calling thread: on a shared, loaded machine it follows the work done, where the
// wall clock also counts the time the thread waited for a processor.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

constexpr int kStates = 10;
constexpr int kChanceLevels = 5;

std::string number(std::uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return std::to_string(static_cast<int>((seed >> 8) % 20000) - 7000) + ".125";
}

std::string states(const char* prefix) {
    std::string s;
    for (int i = 0; i < kStates; ++i) s += (i ? ", " : "") + std::string(prefix) + std::to_string(i);
    return s;
}

std::string batch_program() {
    std::uint32_t seed = 11;
    std::string text = "decision D.{" + states("d") + "};\n";
    std::string sequence = "sequence:\n  decide on D";
    for (int k = 1; k <= kChanceLevels; ++k) {
        const std::string c = "C" + std::to_string(k);
        text += "chance " + c + ".{" + states("s") + "} = {0.05, 0.15, 0.1, 0.1, 0.05, 0.2, 0.1, "
                                                      "0.05, 0.1};\n";
        text += "value G" + std::to_string(k) + " given " + c + " = ";
        for (int s = 0; s < kStates; ++s) text += (s ? ", " : "") + number(seed);
        text += ";\n";
        sequence += " then gamble on " + c + " then get G" + std::to_string(k);
    }
    text += "value Pay given D, C1, C2 = ";
    for (int i = 0; i < kStates * kStates * kStates; ++i) text += (i ? ", " : "") + number(seed);
    text += ";\n";
    return text + sequence + " then get Pay\n";
}

// One compiled model in its own run context.
struct Batch {
    CompiledModel model;
    RunOptions options;
    RunContext context;

    Batch() {
        error_state.batch_mode = 1;
        error_state.log_mode = 0;
        context.compiled_model = &model;
        context.run_options = &options;
        model.owning_run_context = &context;
        current_run_context = &context;
        const std::string text = batch_program();
        scanner_globals.source_path = "batch";
        text_capture_begin(0x100000, 0x100000);
        log_state.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        compile_program(model, nullptr, 1);
        while (log_state.text_capture_count != 0) text_capture_end();
        set_collect_mode(context.distribution_collector, 0, 0, 0);
    }

    double run(bool profile) {
        AnalysisRequest request;
        request.method = AnalysisMethod::kFullEnumeration;
        request.outputs.risk_profile = profile;
        request.outputs.show_progress = false;
        const AnalysisResult r = run_analysis_request(context, request);
        if (r.status != AnalysisStatus::kComplete) {
            std::fprintf(stderr, "the batch run failed\n");
            std::exit(1);
        }
        return r.expected_value;
    }
};

// Seconds per run of every timed run by profile flag, with the iterations of its benchmark run.
std::map<int, std::vector<std::pair<std::int64_t, double>>> times;
std::map<int, double> expected_values;

void BM_Batch(benchmark::State& state) {
    const bool profile = state.range(0) != 0;
    Batch batch;
    double ev = 0.0;
    const double start = thread_seconds();
    for (auto _ : state) {
        ev = batch.run(profile);
        benchmark::DoNotOptimize(ev);
    }
    const double seconds = thread_seconds() - start;
    const auto n = static_cast<double>(state.iterations());
    state.counters["endpoints/s"] =
        benchmark::Counter(1e6 * n, benchmark::Counter::kIsRate);
    state.SetLabel(profile ? "with the risk profile" : "bare rollback");
    times[profile].emplace_back(state.iterations(), seconds / n);
    expected_values[profile] = ev;
    current_run_context = nullptr;
}
BENCHMARK(BM_Batch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n == 0) return 0.0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of the runs with the most iterations (the timed repetitions).
double median_time(const std::vector<std::pair<std::int64_t, double>>& runs) {
    std::int64_t most = 0;
    for (const auto& run : runs) most = std::max(most, run.first);
    std::vector<double> v;
    for (const auto& run : runs)
        if (run.first == most) v.push_back(run.second);
    return median(v);
}

// Rounds of the alternating measurement: a few bare runs, then as many with the profile, each
// run timed on its own.
constexpr int kRounds = 15;
constexpr int kRunsPerSide = 3;

// Per round, the time of the runs with the profile over the time of the bare runs.
std::vector<double> alternating_ratios(std::vector<double>& bare, std::vector<double>& profiled) {
    Batch batch;
    expected_values[0] = batch.run(false);
    expected_values[1] = batch.run(true);
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        double seconds[2] = {0.0, 0.0};
        for (int side = 0; side < 2; ++side) {
            const double start = thread_seconds();
            for (int k = 0; k < kRunsPerSide; ++k) benchmark::DoNotOptimize(batch.run(side == 1));
            seconds[side] = (thread_seconds() - start) / kRunsPerSide;
        }
        bare.push_back(seconds[0]);
        profiled.push_back(seconds[1]);
        ratios.push_back(seconds[1] / seconds[0]);
    }
    current_run_context = nullptr;
    return ratios;
}

}  // namespace

int main(int argc, char** argv) {
    install_compiler_with_engine();
    install_builtin_fold_hooks();
    install_builtin_reset();
    install_evaluator();
    install_prob_evaluator();
    install_value_symbols();
    install_collector_hooks();
    install_policy_store_hooks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (times.count(0) && times.count(1)) {
        std::printf("benchmark runs: with the risk profile %.2fx the bare rollback (medians)\n",
                    median_time(times[1]) / median_time(times[0]));
    }
    {
        std::vector<double> bare, profiled;
        const std::vector<double> ratios = alternating_ratios(bare, profiled);
        std::printf("alternating runs: bare %.2f ms, with the risk profile %.2f ms (medians)\n",
                    1e3 * median(bare), 1e3 * median(profiled));
        std::printf("batch run with the risk profile: %.2fx the bare rollback (median of %d "
                    "alternating rounds; lowest %.2fx, highest %.2fx)\n",
                    median(ratios), kRounds, *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
    }
    if (expected_values.count(0) && expected_values.count(1)) {
        std::printf("EV %.12f (bare) %.12f (with the profile)\n", expected_values[0],
                    expected_values[1]);
        if (expected_values[0] != expected_values[1]) {
            std::printf("  the runs disagree\n");
            return 1;
        }
    }
    return 0;
}
