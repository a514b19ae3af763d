// Rollback speed by method on a symmetric tree: a four-way decision, then a chain of chance
// events of five states each (six: 62,500 endpoints; eight: about 1.56 million), a payoff after
// every chance event, and a final payoff given the decision and the first two chance events.
// Reports endpoints per second; after the runs it prints each method's expected value and
// certain equivalent and fails when the exact methods disagree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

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

enum Method { kFull = 0, kFastSequence = 1, kLotteryCache = 2 };
const char* const kMethodNames[] = {"full enumeration", "fast sequence", "lottery cache"};

std::string number(std::uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return std::to_string(static_cast<int>((seed >> 8) % 2000) - 700) + ".25";
}

std::string tree_program(int chance_levels, bool utility) {
    std::uint32_t seed = 7;
    std::string text = "decision D.{a, b, c, d};\n";
    std::string sequence = "sequence:\n";
    if (utility) sequence += "use tolerance 2500 then ";
    sequence += "decide on D";
    for (int k = 1; k <= chance_levels; ++k) {
        const std::string c = "C" + std::to_string(k);
        text += "chance " + c + ".{v, w, x, y, z} = {0.1, 0.3, 0.25, 0.15};\n";
        text += "value G" + std::to_string(k) + " given " + c + " = ";
        for (int s = 0; s < 5; ++s) text += (s ? ", " : "") + number(seed);
        text += ";\n";
        sequence += " then gamble on " + c + " then get G" + std::to_string(k);
    }
    text += "value Pay given D, C1, C2 = ";
    for (int i = 0; i < 4 * 5 * 5; ++i) text += (i ? ", " : "") + number(seed);
    text += ";\n";
    return text + sequence + " then get Pay\n";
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
        current_run_context = &context;
        options.lottery_optimization = method == kLotteryCache ? 1 : 0;
        const std::string text = tree_program(levels, true);
        scanner_globals.source_path = "bench";
        text_capture_begin(0x100000, 0x100000);
        log_state.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        compile_program(model, nullptr, 1);
        while (log_state.text_capture_count != 0) text_capture_end();
        context.rollback_state.fast_sequence = method != kFull ? 1 : 0;
        context.rollback_state.simulation_mode = 0;
        rollback_allocate_arrays(context.rollback_state);
    }

    std::pair<double, double> run() {
        prepare_rollback_nodes(context.rollback_state);
        roll_back_tree(context.rollback_state);
        return {context.expected_value, context.certain_equivalent};
    }
};

std::map<std::pair<int, int>, std::pair<double, double>> results;

void BM_Rollback(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0));
    const auto method = static_cast<Method>(state.range(1));
    Bench bench(levels, method);
    std::pair<double, double> r;
    for (auto _ : state) {
        r = bench.run();
        benchmark::DoNotOptimize(r);
    }
    const double endpoints = 4.0 * std::pow(5.0, levels);
    state.counters["endpoints/s"] = benchmark::Counter(
        endpoints * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(kMethodNames[method]);
    results[{levels, method}] = r;
    current_run_context = nullptr;
}
BENCHMARK(BM_Rollback)
    ->ArgsProduct({{6, 8}, {kFull, kFastSequence, kLotteryCache}})
    ->Unit(benchmark::kMillisecond);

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
