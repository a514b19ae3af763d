// Batch runs of 10^6 endpoints through the analysis entry.
//
// A separable tree: a ten-way decision, then five chance events of ten states each, a payoff
// after every chance event and a final payoff given the decision and the first two events, so
// that the endpoint values are spread widely and the collector's record of 500 intervals is full
// almost at once. BM_Batch/1 collects the profile (what a batch run does: the decision holds each
// alternative's endpoints, and only the kept alternative's reach the record), BM_Batch/0 is the
// bare rollback of the same tree. After the benchmarks the program times the two runs in
// alternation, so that a change in the machine's load falls on both alike, and prints the median
// of the rounds' ratios (thread CPU time with the profile over the bare time); it fails when the
// two runs disagree on the expected value.
//
// A coupled tree: the same decision and chance events under an exponential utility, with one
// payoff at the end that is arithmetic over a value of every event (nothing below a node can be
// reused for another path). BM_CoupledBatch runs it as a batch run does (fast sequence, the risk
// profile collected), BM_CoupledLoop is a hand-written loop doing the same work (the payoff, the
// utility, probability-weighted sums and the decision by expected utility, no profile). The two
// are then timed alternately, the engine by fast sequence with the risk profile and by full
// enumeration without it (the loop's own work), and the program prints each method's throughput
// as a ratio of the loop's; it fails when an engine run's expected value or certain equivalent is
// not the loop's.
//
// A chained tree: six chance events of ten states and one payoff that reads fifteen values, each
// event's own value and the values given each pair of neighbouring events and each pair two
// apart. BM_ChainedBatch runs it as a batch run does, BM_ChainedLoop is a hand-written loop doing
// the same work; the two are timed alternately (the run with the risk profile, then without)
// and the program prints the ratio of their throughputs, failing when their expected values
// differ.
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

// One compiled program in its own run context.
struct Batch {
    CompiledModel model;
    RunOptions options;
    RunContext context;

    Batch(const std::string& text, const char* name) {
        error_state.batch_mode = 1;
        error_state.log_mode = 0;
        context.compiled_model = &model;
        context.run_options = &options;
        model.owning_run_context = &context;
        RunBinding binding(context);
        scanner_globals.source_path = name;
        text_capture_begin(0x100000, 0x100000);
        text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        compile_program(model, nullptr, 1);
        while (text_sink.text_capture_count != 0) text_capture_end();
        set_collect_mode(context.distribution_collector, 0, 0, 0);
    }

    // Expected value and certain equivalent of a run by `method`, as a batch run makes it (no
    // policy data, no progress), with or without the risk profile.
    std::pair<double, double> run(AnalysisMethod method, bool profile) {
        AnalysisRequest request;
        request.method = method;
        request.outputs.risk_profile = profile;
        request.outputs.record_policy = false;
        request.outputs.policy_depth = 0;
        request.outputs.show_progress = false;
        const AnalysisResult r = run_analysis_request(context, request);
        if (r.status != AnalysisStatus::kComplete || (profile && !r.profile)) {
            std::fprintf(stderr, "the batch run failed\n");
            std::exit(1);
        }
        return {r.expected_value, r.certain_equivalent};
    }

    double run(bool profile) { return run(AnalysisMethod::kFullEnumeration, profile).first; }
};

// Seconds per run of every timed run by profile flag, with the iterations of its benchmark run.
std::map<int, std::vector<std::pair<std::int64_t, double>>> times;
std::map<int, double> expected_values;

void BM_Batch(benchmark::State& state) {
    const bool profile = state.range(0) != 0;
    Batch batch(batch_program(), "batch");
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
    Batch batch(batch_program(), "batch");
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
    return ratios;
}

// ---- The coupled tree ----------------------------------------------------------------------

constexpr double kCoupledTolerance = 2500.0;
constexpr std::array<double, kStates - 1> kGivenProbabilities = {0.05, 0.15, 0.1, 0.1, 0.05,
                                                                 0.2,  0.1,  0.05, 0.1};

std::string coupled_number(std::uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return std::to_string(static_cast<int>((seed >> 8) % 2000) - 700) + ".25";
}

// The numbers of the coupled tree: the decision's value by alternative, then each chance
// event's value by state.
std::vector<std::vector<std::string>> coupled_numbers() {
    std::uint32_t seed = 29;
    std::vector<std::vector<std::string>> rows(kChanceLevels + 1);
    for (auto& row : rows)
        for (int s = 0; s < kStates; ++s) row.push_back(coupled_number(seed));
    return rows;
}

std::string joined_row(const std::vector<std::string>& row) {
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) text += (i ? ", " : "") + row[i];
    return text;
}

std::string coupled_program() {
    const auto numbers = coupled_numbers();
    std::string probabilities;
    for (std::size_t i = 0; i < kGivenProbabilities.size(); ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%g", i ? ", " : "", kGivenProbabilities[i]);
        probabilities += text;
    }
    std::string text = "decision D.{" + states("d") + "};\n";
    text += "value Dv given D = " + joined_row(numbers[0]) + ";\n";
    std::string sequence =
        "sequence:\n  use tolerance " + std::to_string(static_cast<int>(kCoupledTolerance)) +
        " then decide on D";
    for (int k = 1; k <= kChanceLevels; ++k) {
        const std::string c = "C" + std::to_string(k);
        text += "chance " + c + ".{" + states("s") + "} = {" + probabilities + "};\n";
        text += "value G" + std::to_string(k) + " given " + c + " = " + joined_row(numbers[k]) +
                ";\n";
        sequence += " then gamble on " + c;
    }
    text += "value Pay = Dv + G1 - G2 + G3 * G4 / 1000 - G5 * Dv / 2000;\n";
    return text + sequence + " then get Pay\n";
}

// The coupled tree rolled back by plain nested loops: the payoff at every endpoint (the same
// operations in the same order as the program's expression), the exponential utility there,
// probability-weighted sums in branch order at the chance events and the decision taken on each
// side by the larger value (the first of equals).
class HandCoupled {
public:
    HandCoupled() {
        const auto numbers = coupled_numbers();
        for (int s = 0; s < kStates; ++s) decision_[s] = std::stod(numbers[0][s]);
        for (int k = 0; k < kChanceLevels; ++k)
            for (int s = 0; s < kStates; ++s) values_[k][s] = std::stod(numbers[k + 1][s]);
        double given = 0.0;
        for (std::size_t s = 0; s < kGivenProbabilities.size(); ++s) {
            probabilities_[s] = kGivenProbabilities[s];
            given += kGivenProbabilities[s];
        }
        probabilities_[kStates - 1] = 1.0 - given;
    }

    // Expected value and certain equivalent of the whole tree.
    std::pair<double, double> run() const {
        double best_value = 0.0;
        double best_utility = 0.0;
        for (int d = 0; d < kStates; ++d) {
            const double dv = decision_[d];
            double value = 0.0;
            double utility = 0.0;
            const double* g = values_[0].data();
            const double* q = probabilities_.data();
            for (int a = 0; a < kStates; ++a) {
                double va = 0.0, ua = 0.0;
                for (int b = 0; b < kStates; ++b) {
                    double vb = 0.0, ub = 0.0;
                    for (int c = 0; c < kStates; ++c) {
                        double vc = 0.0, uc = 0.0;
                        for (int e = 0; e < kStates; ++e) {
                            const double partial = dv + g[a] - g[kStates + b] +
                                                   g[2 * kStates + c] * g[3 * kStates + e] / 1000;
                            double ve = 0.0, ue = 0.0;
                            for (int f = 0; f < kStates; ++f) {
                                const double pay = partial - g[4 * kStates + f] * dv / 2000;
                                const double u = -std::exp(-pay / kCoupledTolerance);
                                ve = ve + pay * q[f];
                                ue = ue + u * q[f];
                            }
                            vc = vc + ve * q[e];
                            uc = uc + ue * q[e];
                        }
                        vb = vb + vc * q[c];
                        ub = ub + uc * q[c];
                    }
                    va = va + vb * q[b];
                    ua = ua + ub * q[b];
                }
                value = value + va * q[a];
                utility = utility + ua * q[a];
            }
            if (d == 0 || value > best_value) best_value = value;
            if (d == 0 || utility > best_utility) best_utility = utility;
        }
        return {best_value, -kCoupledTolerance * std::log(-best_utility)};
    }

private:
    std::array<double, kStates> decision_{};
    std::array<std::array<double, kStates>, kChanceLevels> values_{};
    std::array<double, kStates> probabilities_{};
};

constexpr double kCoupledEndpoints = 1e6;

// The coupled program compiled in its own run context, run as a batch run runs it: fast
// sequence evaluation (the compiled model allows it), the risk profile collected.
struct CoupledBatch : Batch {
    CoupledBatch() : Batch(coupled_program(), "coupled") {
        if (!context.CheckFastSequence()) {
            std::fprintf(stderr, "the coupled program does not allow fast sequence evaluation\n");
            std::exit(1);
        }
    }

    std::pair<double, double> run(AnalysisMethod method = AnalysisMethod::kFastSequence,
                                  bool profile = true) {
        return Batch::run(method, profile);
    }
};

std::pair<double, double> coupled_engine_result;
std::pair<double, double> coupled_loop_result;

void BM_CoupledBatch(benchmark::State& state) {
    CoupledBatch batch;
    for (auto _ : state) {
        coupled_engine_result = batch.run();
        benchmark::DoNotOptimize(coupled_engine_result);
    }
    state.counters["endpoints/s"] = benchmark::Counter(
        kCoupledEndpoints * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("fast sequence, with the risk profile");
}
BENCHMARK(BM_CoupledBatch)->Unit(benchmark::kMillisecond);

void BM_CoupledLoop(benchmark::State& state) {
    const HandCoupled tree;
    for (auto _ : state) {
        coupled_loop_result = tree.run();
        benchmark::DoNotOptimize(coupled_loop_result);
    }
    state.counters["endpoints/s"] = benchmark::Counter(
        kCoupledEndpoints * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("hand-written loop");
}
BENCHMARK(BM_CoupledLoop)->Unit(benchmark::kMillisecond);

// Per round, the engine's throughput by `method` (with the risk profile or without) over the
// loop's: each round times a run of each, one after the other, so that both see the same load of
// a shared machine.
std::vector<double> coupled_ratios(int rounds, AnalysisMethod method, bool profile) {
    CoupledBatch batch;
    const HandCoupled tree;
    coupled_engine_result = batch.run(method, profile);
    coupled_loop_result = tree.run();
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double start = thread_seconds();
        benchmark::DoNotOptimize(batch.run(method, profile));
        const double engine = thread_seconds() - start;
        start = thread_seconds();
        benchmark::DoNotOptimize(tree.run());
        const double loop = thread_seconds() - start;
        if (engine > 0 && loop > 0) ratios.push_back(loop / engine);
    }
    return ratios;
}

// ---- The chained tree ----------------------------------------------------------------------

constexpr int kChainedLevels = 6;

// The chained tree's numbers: each event's value by state (6 rows of 10), then the values given
// neighbours (5 tables of 100) and given events two apart (4 tables of 100).
struct ChainedNumbers {
    std::vector<std::vector<std::string>> own, next, apart;
};

ChainedNumbers chained_numbers() {
    std::uint32_t seed = 41;
    ChainedNumbers n;
    auto table = [&](int size) {
        std::vector<std::string> row;
        for (int i = 0; i < size; ++i) row.push_back(coupled_number(seed));
        return row;
    };
    for (int k = 0; k < kChainedLevels; ++k) n.own.push_back(table(kStates));
    for (int k = 0; k + 1 < kChainedLevels; ++k) n.next.push_back(table(kStates * kStates));
    for (int k = 0; k + 2 < kChainedLevels; ++k) n.apart.push_back(table(kStates * kStates));
    return n;
}

// Pay = G1 + N12 + A13 + G2 + N23 + A24 + ... + G5 + N56 + G6, summed from the left.
std::string chained_program() {
    const ChainedNumbers numbers = chained_numbers();
    std::string probabilities;
    for (std::size_t i = 0; i < kGivenProbabilities.size(); ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%g", i ? ", " : "", kGivenProbabilities[i]);
        probabilities += text;
    }
    std::string text;
    std::string sequence = "sequence:\n  ";
    std::string pay;
    auto add = [&](const std::string& name) { pay += (pay.empty() ? "" : " + ") + name; };
    for (int k = 1; k <= kChainedLevels; ++k) {
        const std::string c = "C" + std::to_string(k);
        text += "chance " + c + ".{" + states("s") + "} = {" + probabilities + "};\n";
        sequence += (k > 1 ? " then gamble on " : "gamble on ") + c;
    }
    for (int k = 1; k <= kChainedLevels; ++k) {
        const std::string c = "C" + std::to_string(k);
        text += "value G" + std::to_string(k) + " given " + c + " = " +
                joined_row(numbers.own[k - 1]) + ";\n";
        add("G" + std::to_string(k));
        if (k + 1 <= kChainedLevels) {
            text += "value N" + std::to_string(k) + " given " + c + ", C" + std::to_string(k + 1) +
                    " = " + joined_row(numbers.next[k - 1]) + ";\n";
            add("N" + std::to_string(k));
        }
        if (k + 2 <= kChainedLevels) {
            text += "value A" + std::to_string(k) + " given " + c + ", C" + std::to_string(k + 2) +
                    " = " + joined_row(numbers.apart[k - 1]) + ";\n";
            add("A" + std::to_string(k));
        }
    }
    text += "value Pay = " + pay + ";\n";
    return text + sequence + " then get Pay\n";
}

// The chained tree by nested loops: the payoff summed in the program's order at every endpoint,
// probability-weighted sums in branch order at each event.
class HandChained {
public:
    HandChained() {
        const ChainedNumbers numbers = chained_numbers();
        for (int k = 0; k < kChainedLevels; ++k)
            for (int s = 0; s < kStates; ++s) own_[k][s] = std::stod(numbers.own[k][s]);
        for (int k = 0; k + 1 < kChainedLevels; ++k)
            for (int i = 0; i < kStates * kStates; ++i) next_[k][i] = std::stod(numbers.next[k][i]);
        for (int k = 0; k + 2 < kChainedLevels; ++k)
            for (int i = 0; i < kStates * kStates; ++i)
                apart_[k][i] = std::stod(numbers.apart[k][i]);
        double given = 0.0;
        for (std::size_t s = 0; s < kGivenProbabilities.size(); ++s) {
            q_[s] = kGivenProbabilities[s];
            given += kGivenProbabilities[s];
        }
        q_[kStates - 1] = 1.0 - given;
    }

    double run() const {
        int c[kChainedLevels];
        return level(c, 0);
    }

private:
    double pay(const int* c) const {
        double v = 0.0;
        bool first = true;
        auto add = [&](double x) {
            v = first ? x : v + x;
            first = false;
        };
        for (int k = 0; k < kChainedLevels; ++k) {
            add(own_[k][c[k]]);
            if (k + 1 < kChainedLevels) add(next_[k][c[k] * kStates + c[k + 1]]);
            if (k + 2 < kChainedLevels) add(apart_[k][c[k] * kStates + c[k + 2]]);
        }
        return v;
    }
    double level(int* c, int k) const {
        double v = 0.0;
        for (int s = 0; s < kStates; ++s) {
            c[k] = s;
            const double x = k + 1 == kChainedLevels ? pay(c) : level(c, k + 1);
            v = v + x * q_[s];
        }
        return v;
    }

    std::array<std::array<double, kStates>, kChainedLevels> own_{};
    std::array<std::array<double, kStates * kStates>, kChainedLevels - 1> next_{};
    std::array<std::array<double, kStates * kStates>, kChainedLevels - 2> apart_{};
    std::array<double, kStates> q_{};
};

// The chained program as a batch run runs it: fast sequence where the model allows it, else
// full enumeration, with the risk profile unless told.
struct ChainedBatch : Batch {
    ChainedBatch() : Batch(chained_program(), "chained") {}
    double run(bool profile = true) {
        return Batch::run(context.CheckFastSequence() ? AnalysisMethod::kFastSequence
                                                      : AnalysisMethod::kFullEnumeration,
                          profile)
            .first;
    }
};

double chained_engine_ev = 0.0;
double chained_loop_ev = 0.0;

void BM_ChainedBatch(benchmark::State& state) {
    ChainedBatch batch;
    for (auto _ : state) {
        chained_engine_ev = batch.run();
        benchmark::DoNotOptimize(chained_engine_ev);
    }
    state.counters["endpoints/s"] = benchmark::Counter(
        kCoupledEndpoints * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("batch run, with the risk profile");
}
BENCHMARK(BM_ChainedBatch)->Unit(benchmark::kMillisecond);

void BM_ChainedLoop(benchmark::State& state) {
    const HandChained tree;
    for (auto _ : state) {
        chained_loop_ev = tree.run();
        benchmark::DoNotOptimize(chained_loop_ev);
    }
    state.counters["endpoints/s"] = benchmark::Counter(
        kCoupledEndpoints * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("hand-written loop");
}
BENCHMARK(BM_ChainedLoop)->Unit(benchmark::kMillisecond);

// Per round, the engine's throughput (with the risk profile or without) over the loop's.
std::vector<double> chained_ratios(int rounds, bool profile) {
    ChainedBatch batch;
    const HandChained tree;
    chained_engine_ev = batch.run(profile);
    chained_loop_ev = tree.run();
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double start = thread_seconds();
        benchmark::DoNotOptimize(batch.run(profile));
        const double engine = thread_seconds() - start;
        start = thread_seconds();
        benchmark::DoNotOptimize(tree.run());
        const double loop = thread_seconds() - start;
        if (engine > 0 && loop > 0) ratios.push_back(loop / engine);
    }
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
    int status = 0;
    for (const AnalysisMethod method :
         {AnalysisMethod::kFastSequence, AnalysisMethod::kFullEnumeration}) {
        constexpr int kCoupledRounds = 15;
        const bool full = method == AnalysisMethod::kFullEnumeration;
        const std::vector<double> ratios = coupled_ratios(kCoupledRounds, method, !full);
        std::printf("coupled tree, batch run (%s): %.3fx the "
                    "hand-written loop's throughput (median of %d alternating rounds; lowest "
                    "%.3fx, highest %.3fx%s)\n",
                    full ? "full enumeration, without the profile"
                         : "fast sequence, with the risk profile",
                    median(ratios), kCoupledRounds,
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), full ? "; goal >= 0.5x" : "");
        const auto [ev, ce] = coupled_engine_result;
        const auto [loop_ev, loop_ce] = coupled_loop_result;
        std::printf("coupled tree: EV %.12f CE %.12f (engine), EV %.12f CE %.12f (loop)\n", ev,
                    ce, loop_ev, loop_ce);
        const double scale = std::max({1.0, std::fabs(loop_ev), std::fabs(loop_ce)});
        if (std::fabs(ev - loop_ev) > 1e-13 * scale || std::fabs(ce - loop_ce) > 1e-13 * scale) {
            std::printf("  the engine and the loop disagree\n");
            status = 1;
        }
    }
    for (const bool profile : {true, false}) {
        constexpr int kChainedRounds = 15;
        const std::vector<double> ratios = chained_ratios(kChainedRounds, profile);
        std::printf("chained tree (15 reads per payoff), batch run %s: %.3fx the hand-written "
                    "loop's throughput (median of %d alternating rounds; lowest %.3fx, highest "
                    "%.3fx; goal >= 0.2x)\n",
                    profile ? "with the risk profile" : "without the profile", median(ratios),
                    kChainedRounds, *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        std::printf("chained tree: EV %.12f (engine), %.12f (loop)\n", chained_engine_ev,
                    chained_loop_ev);
        if (std::fabs(chained_engine_ev - chained_loop_ev) >
            1e-13 * std::max(1.0, std::fabs(chained_loop_ev))) {
            std::printf("  the engine and the loop disagree\n");
            status = 1;
        }
    }
    if (expected_values.count(0) && expected_values.count(1)) {
        std::printf("EV %.12f (bare) %.12f (with the profile)\n", expected_values[0],
                    expected_values[1]);
        if (expected_values[0] != expected_values[1]) {
            std::printf("  the runs disagree\n");
            status = 1;
        }
    }
    return status;
}
