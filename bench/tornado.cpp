// A value tornado over 50 values on a model of 10^5 endpoints (a ten-way decision, then four
// chance events of ten states each, a payoff after each and a final payoff that adds the 50
// values). Prints the time of one full rollback, the time per tornado bar (two runs) and their
// ratio; the goal is a bar costing no more than two rollbacks. A tornado also makes one nominal
// run for all its bars, so the whole tornado divided by its bars costs at least 2 + 1/50
// rollbacks; the ratio is printed with that run shared among the bars and without it (what one
// more bar adds). Times are the thread's CPU time, medians of several rounds that each time
// both (the machine may be shared).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/run_context.h"
#include "engine/value_symbols.h"
#include "engine/worker_pool.h"
#include "lang/compiled_model.h"
#include "lang/driver.h"
#include "lang/symbols.h"
#include "results/bar_graph_doc.h"
#include "runs/document_host.h"
#include "runs/prepare.h"
#include "runs/sensitivity_run.h"
#include "runs/tornado_run.h"
#include "workspace/workspace.h"

namespace {

using namespace jov;

// The workspace this program keeps open.
WorkspacePlace open_workspace;
WorkspaceHolder workspaces(open_workspace);

constexpr int kValues = 50;
constexpr int kStates = 10;
constexpr int kChanceLevels = 4;

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::string states(const char* prefix) {
    std::string s = "{";
    for (int i = 0; i < kStates; ++i) s += (i ? ", " : "") + std::string(prefix) + std::to_string(i);
    return s + "}";
}

std::string program_text() {
    std::string text = "decision D." + states("d") + ";\n";
    std::string probabilities = "{";
    for (int i = 0; i < kStates - 1; ++i) probabilities += (i ? ", " : "") + std::string("0.1");
    probabilities += "}";
    std::string sequence = "sequence:\ndecide on D";
    for (int level = 1; level <= kChanceLevels; ++level) {
        const std::string c = "C" + std::to_string(level);
        text += "chance " + c + "." + states("s") + " = " + probabilities + ";\n";
        text += "value P" + std::to_string(level) + " given " + c + " = ";
        for (int i = 0; i < kStates; ++i)
            text += (i ? ", " : "") + std::to_string((i * 7 + level * 3) % 11 - 5);
        text += ";\n";
        sequence += " then gamble on " + c + " then get P" + std::to_string(level);
    }
    text += "value W given D = ";
    for (int i = 0; i < kStates; ++i) text += (i ? ", " : "") + std::to_string((i * 5) % 7);
    text += ";\n";
    std::string sum = "W";
    for (int v = 1; v <= kValues; ++v) {
        text += "value V" + std::to_string(v) + " = " + std::to_string(v) + ";\n";
        sum += " + V" + std::to_string(v);
    }
    return text + sequence + " then get " + sum + "\n";
}

struct Session {
    Session() {
        install_compiler_with_engine();
        install_builtin_fold_hooks();
        install_builtin_reset();
        install_evaluator();
        install_prob_evaluator();
        install_value_symbols();
        install_collector_hooks();
        install_policy_store_hooks();
        static DocumentHost document_host(&workspaces);
        install_host(&document_host);
        install_default_settings_context();
        error_state.batch_mode = 1;
        // A bar's cost against a rollback is the calling thread's: the bars run on it alone
        // (bench_cores times them on several workers).
        set_worker_count(1);
        workspace = &workspaces.OpenNew();
        program = &workspace->AddProgram("tornado bench");
        program->SetText(program_text());
        program->run_options.evaluation_method = 1;
        workspace->SetMainModel(program);
        if (!prepare_program_compile(*program, true, program->run_contexts[0]))
            std::fprintf(stderr, "the bench model did not compile\n");
    }
    RunContext& context() { return program->run_contexts[0]; }
    CJovDoc* workspace = nullptr;
    CEditTextDoc* program = nullptr;
};

Session& session() {
    static Session s;
    return s;
}

std::vector<double> rollback_seconds;
std::vector<double> bar_seconds;
std::vector<double> ratios;
std::vector<double> own_ratios;  // the bar without its share of the nominal run

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TornadoRequest tornado_request(CompiledModel& model) {
    TornadoRequest request;
    for (int v = 1; v <= kValues; ++v) {
        TornadoInput in;
        in.title = in.label = "V" + std::to_string(v);
        in.symbol = model.FindSymbol(in.title);
        in.cell = static_cast<ValueCell*>(in.symbol->cells);
        in.values[0] = v - 1.0;
        in.values[1] = v;
        in.values[2] = v + 1.0;
        request.inputs.push_back(in);
    }
    return request;
}

// Each iteration times as many full rollbacks as the tornado runs, then the tornado, so that
// both meet the same load on a shared machine; the ratio is taken per iteration.
void BM_ValueTornado50(benchmark::State& state) {
    RunContext& context = session().context();
    const TornadoRequest request = tornado_request(*context.compiled_model);
    for (auto _ : state) {
        double start = thread_seconds();
        for (int run = 0; run < 2 * kValues; ++run) {
            const RunValue v = run_quiet(context, AnalysisMethod::kFullEnumeration);
            benchmark::DoNotOptimize(v.ev);
        }
        const double rollback = (thread_seconds() - start) / (2 * kValues);
        CBarGraphDoc chart;
        start = thread_seconds();
        run_value_tornado(context, chart, request);
        const double tornado = thread_seconds() - start;
        const double bar = tornado / kValues;
        rollback_seconds.push_back(rollback);
        bar_seconds.push_back(bar);
        ratios.push_back(bar / rollback);
        own_ratios.push_back((tornado - rollback) / kValues / rollback);
    }
}
BENCHMARK(BM_ValueTornado50)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("endpoints per rollback: %.0f\n",
                session().context().compiled_model->sequence.path_count);
    std::printf("one full rollback: %.3f ms\n", median(rollback_seconds) * 1e3);
    std::printf("one tornado bar:   %.3f ms (%.3f rollbacks with the nominal run shared among the bars)\n",
                median(bar_seconds) * 1e3, median(ratios));
    std::printf("one tornado bar beyond the nominal run: %.3f rollbacks (goal: at most 2)\n",
                median(own_ratios));
    std::printf("(medians of %zu rounds, each of %d rollbacks and one tornado of %d bars)\n",
                ratios.size(), 2 * kValues, kValues);
    return 0;
}
