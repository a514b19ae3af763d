// The Monte Carlo benches' model and its runner: ten continuous chance events, each with a value
// of its name drawn by the Monte Carlo library (ten families), and a payoff that sums the ten
// values; optionally padded with values that nothing reads. bench_montecarlo and bench_cores
// run it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
#include "engine/user_library_engine.h"
#include "engine/value_symbols.h"
#include "lang/driver.h"
#include "lang/scanner.h"
#include "lang/settings.h"

namespace jov::bench {

// The ten distributions: the library entry and its parameters.
struct Draw {
    const char* entry;
    std::vector<double> parameters;
};
inline const std::vector<Draw> kDraws = {
    {"NORMAL", {10, 2}},     {"LOGNORMAL", {0, 0.5}},    {"UNIFORM", {2, 5}},
    {"EXPONENTIAL", {2}},    {"TRIANGULAR", {0, 10, 3}}, {"WEIBULL", {2, 3}},
    {"POISSON", {3}},        {"BINOMIAL", {20, 0.3}},    {"GEOMETRIC", {0.3}},
    {"XPASCAL", {3, 0.4}},
};

inline std::string program(int unused) {
    std::string text = "#options -e\n";
    std::string sum;
    std::string sequence = "sequence:\n  ";
    for (std::size_t k = 0; k < kDraws.size(); ++k) {
        const std::string name = "X" + std::to_string(k + 1);
        text += "chance " + name + ".{1} = ;\n";
        text += "value " + name + " = MOCAR." + kDraws[k].entry + "(";
        for (std::size_t i = 0; i < kDraws[k].parameters.size(); ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "%s%g", i ? ", " : "", kDraws[k].parameters[i]);
            text += number;
        }
        text += ");\n";
        sum += (k ? " + " : "") + name;
        sequence += (k ? " then gamble on " : "gamble on ") + name;
    }
    for (int u = 1; u <= unused; ++u)
        text += "value Unused" + std::to_string(u) + " = " + std::to_string(u) + ".5;\n";
    text += "value Total = " + sum + ";\n";
    return text + sequence + " then get Total\n";
}

// One compiled program in its own run context.
struct MonteCarlo {
    CompiledModel model;
    RunOptions options;
    RunContext context;
    // The program text the workers compile to run the samples in chunks; empty: the samples
    // stay on the run's thread.
    std::string worker_program;

    MonteCarlo(const std::string& text, int samples) {
        error_state.batch_mode = 1;
        context.compiled_model = &model;
        context.run_options = &options;
        model.owning_run_context = &context;
        RunBinding binding(context);
        scanner_globals.source_path = "montecarlo";
        text_capture_begin(0x100000, 0x100000);
        text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        compile_program(model, nullptr, 1);
        while (text_sink.text_capture_count != 0) text_capture_end();
        if (!model.main_sequence) {
            std::fprintf(stderr, "the Monte Carlo program did not compile\n");
            std::exit(1);
        }
        // As the run driver sets up a Monte Carlo run.
        options.samples_initial = samples;
        options.distributed_sampling = 0;
        options.pure_monte_carlo = 1;
        options.sample_branch_randomly = 1;
        set_collect_mode(context.distribution_collector, 0, 0, 0);
    }

    // The expected value of a run from the library random state `seed`.
    double run(const std::int32_t* seed) {
        RunBinding binding(context);
        std::memcpy(context.library_random_state, seed, sizeof context.library_random_state);
        AnalysisRequest request;
        request.method = AnalysisMethod::kMonteCarlo;
        request.outputs.risk_profile = false;
        request.outputs.record_policy = false;
        request.outputs.policy_depth = 0;
        request.outputs.show_progress = false;
        request.worker_program = worker_program;
        request.worker_program_name = "montecarlo";
        const AnalysisResult r = run_analysis_request(context, request);
        if (r.status != AnalysisStatus::kComplete) {
            std::fprintf(stderr, "the Monte Carlo run failed\n");
            std::exit(1);
        }
        return r.expected_value;
    }
};

// The engine's parts a Monte Carlo run takes, with the sampling library found beside the built
// one.
inline void install_monte_carlo_engine(const std::string& library_file) {
    install_compiler_with_engine();
    install_builtin_fold_hooks();
    install_builtin_reset();
    install_evaluator();
    install_prob_evaluator();
    install_value_symbols();
    install_collector_hooks();
    install_policy_store_hooks();
    install_user_library_engine();
    lang_settings.library_path = library_file.substr(0, library_file.rfind('/'));
}

}  // namespace jov::bench
