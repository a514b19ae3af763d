// The independent loops on several workers, on 1, 2, 4 and 8 workers, each run timed whole
// (wall clock):
// - a Monte Carlo run of the ten-distribution model (bench/montecarlo_model.h; 10^6 samples
//   unless --mc says otherwise, 0 leaves it out): the samples go to the workers in chunks
//   (engine/sample_chunks.h), each worker compiling the program once and rolling back whole
//   chunks, the run joining them in chunk order;
// - a value tornado of 20 bars (two runs each) over a tree of 10^7 endpoints
//   (--tornado 0 leaves it out): the bars go to the workers, each compiling the program once;
//   then the probabilistic event tornado of the same program, each of its six events compiled
//   with its own gamble settings and run on a worker. Its base run, of the whole tree, stays on
//   the calling thread, and the events' runs differ in size: the first event's takes some
//   twenty times as long as each other one, so that it bounds the speed-up (to about 1.2x);
// - the minimal cut sets and exact top-event probability of large fault trees (the BDD of every
//   module, the sets, their count and the probability).
// Prints each count's time and its speed-up over one worker in the same process, and that
// speed-up as a share of linear (the goal: at least 0.6 at 4 workers on a quiet machine). First
// it times a plain loop of independent arithmetic on the same counts: the speed-up the machine
// gives at the moment, the ceiling for the runs on a shared machine. Fails when a count of
// workers gives another expected value, tornado bar, number of sets or probability than one
// worker.
//
// The machine's speed drifts, so the counts are timed in rounds (each round times every
// count); the figures are the medians over the rounds.
//
//   bench_cores [aralia folder] [--rounds N] [--mc SAMPLES] [--tornado 0|1] [tree ...]
// A tree is an Open-PSA file of the folder (without ".xml") or a generated tree with shared
// events written shared:GROUPS:EVENTS:SUPPORT[:FANOUT] (see bench/cutsets_shared.h); TREE*N is
// N copies of the tree over events of their own under one OR (a plant of N independent
// systems: N modules that each take a worker). In the Aralia trees one module holds nearly all
// of the work: there the workers share its large conjunctions (faulttree/analysis/
// shared_and.cpp), while of its prime-implicant step only the conjunctions of a level's nodes
// go to the workers: the rest, most of das9601's time, stays on one core.
// edf9204, 2026-12-20, runs of 5 rounds: 1.8x to 2.2x at 4 workers (0.45 to 0.55 of linear),
// where it was 1.03x before; then 2.35x (0.59, the plain loop 3.80x) once the node array grew by
// moving its pages instead of copying them (it was copied whole for each shared conjunction's
// room) and the collections and the compaction marked, freed and rehashed on the workers. A
// quarter of its time at 4 workers was then still on one core: the first 8,192 steps of each
// large conjunction and the smaller conjunctions (about 480,000 of its 6.6 million steps), the
// tables made larger for the shared ones, the compaction's moves and the module values. With a
// module's gates built a height at a time, the conjunctions of all the gates of a height shared
// out together, six runs of 5 to 7 rounds on a machine at a load of 1 to 3 gave 2.32x to 2.71x
// (0.58 to 0.68; at 8 workers 0.42 to 0.46, where it was 0.36 to 0.38), beside 2.08x to 2.39x
// (0.52 to 0.60) from the build before in the same minutes. At 4 workers the threads then take
// about 1.4 times the processor time of one thread: the table's look-ups and the cache's, each
// a memory miss that more often finds its line on another core, take a third to two thirds
// longer, and the tables grown for the shared conjunctions are rehashed and touched afresh.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "bench/cutsets_openpsa.h"
#include "bench/cutsets_shared.h"
#include "bench/montecarlo_model.h"
#include "core/errors.h"
#include "engine/worker_pool.h"
#include "faulttree/analysis/cut_sets.h"
#include "lang/compiled_model.h"
#include "lang/symbols.h"
#include "results/bar_graph_doc.h"
#include "runs/document_host.h"
#include "runs/prepare.h"
#include "runs/tornado_run.h"
#include "workspace/workspace.h"

namespace {

using namespace jov;

struct Outcome {
    std::uint64_t sets = 0;
    double probability = 0.0;
    double seconds = 0.0;
    double bdd_seconds = 0.0;  // the regrouping and the BDD of every module
};

Outcome analyse(const ft::FaultTreeFormula& formula) {
    const auto start = std::chrono::steady_clock::now();
    ft::CutSetAnalysis analysis(formula, ft::CostUse::kNone);
    analysis.bdd_within_budget();
    const double bdd_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ft::CutSetBounds bounds;
    bounds.probability = 1e-9;
    const ft::NodeRef family = analysis.prime_implicants(bounds);
    Outcome out;
    out.sets = analysis.count(family, bounds);
    out.probability = analysis.top_probability();
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.bdd_seconds = bdd_seconds;
    return out;
}

// n copies of the formula, each over events of its own, under one OR.
ft::FaultTreeFormula copies_of(const ft::FaultTreeFormula& one, int n) {
    ft::FaultTreeFormula out;
    std::vector<ft::Operand> tops;
    for (int c = 0; c < n; ++c) {
        const auto events = static_cast<std::int32_t>(out.events.size());
        const auto gates = static_cast<std::int32_t>(out.gates.size());
        for (const ft::BasicEvent& e : one.events) {
            out.events.push_back(e);
            out.events.back().name += "_" + std::to_string(c);
        }
        for (const ft::Gate& g : one.gates) {
            ft::Gate copy = g;
            copy.name += "_" + std::to_string(c);
            for (ft::Operand& o : copy.operands) o.index += o.is_gate ? gates : events;
            out.gates.push_back(std::move(copy));
        }
        ft::Operand top = one.top;
        top.index += top.is_gate ? gates : events;
        tops.push_back(top);
    }
    out.top = ft::gate_operand(out.add_gate("top", ft::GateOp::kOr, tops));
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds of 64 independent pieces of arithmetic on the pool.
double plain_loop_seconds() {
    std::vector<double> out(64);
    const auto start = std::chrono::steady_clock::now();
    parallel_for(out.size(), [&out](std::size_t i) {
        double s = 0.0;
        for (int k = 1; k < 2000000; ++k) s += std::sqrt(static_cast<double>(k) + static_cast<double>(i));
        out[i] = s;
    });
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!(out[63] > 0.0)) std::abort();
    return t;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The Monte Carlo run on each count of workers; false when a count gives another expected value.
bool monte_carlo_on_workers(int samples, int rounds, const std::vector<unsigned>& counts) {
    bench::install_monte_carlo_engine(JOV_MOCAR_PATH);
    bench::MonteCarlo run(bench::program(0), samples);
    run.worker_program = bench::program(0);
    const std::int32_t seed[kRandomStateWords] = {-20261216};
    std::map<unsigned, std::vector<double>> seconds;
    std::map<unsigned, double> ev;
    for (int r = 0; r < rounds; ++r)
        for (unsigned w : counts) {
            set_worker_count(w);
            const auto start = std::chrono::steady_clock::now();
            ev[w] = run.run(seed);
            seconds[w].push_back(seconds_since(start));
        }
    std::printf("Monte Carlo, %d samples of 10 distributions\tworkers\texpected value\tseconds\tspeed-up\tof linear\n",
                samples);
    bool same = true;
    const double one = median(seconds[1]);
    for (unsigned w : counts) {
        const double t = median(seconds[w]);
        const bool equal = ev[w] == ev[1];
        std::printf("monte carlo\t%u\t%.12g\t%.3f\t%.2fx\t%.2f%s\n", w, ev[w], t, one / t, one / t / w,
                    equal ? "" : "\tDIFFERS from one worker");
        same = same && equal;
    }
    std::fflush(stdout);
    return same;
}

// The tornado's model: a decision of ten alternatives, then six chance events of ten states
// each with a payoff after each (10^7 endpoints), and a final payoff adding the 20 values the
// bars vary.
constexpr int kTornadoBars = 20;

std::string tornado_program() {
    auto states = [](const char* prefix) {
        std::string s = "{";
        for (int i = 0; i < 10; ++i) s += (i ? ", " : "") + std::string(prefix) + std::to_string(i);
        return s + "}";
    };
    std::string text = "decision D." + states("d") + ";\n";
    std::string sequence = "sequence:\ndecide on D";
    for (int level = 1; level <= 6; ++level) {
        const std::string c = "C" + std::to_string(level);
        text += "chance " + c + "." + states("s") +
                " = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};\n";
        text += "value P" + std::to_string(level) + " given " + c + " = ";
        for (int i = 0; i < 10; ++i)
            text += (i ? ", " : "") + std::to_string((i * 7 + level * 3) % 11 - 5);
        text += ";\n";
        sequence += " then gamble on " + c + " then get P" + std::to_string(level);
    }
    text += "value W given D = 0, 5, 3, 1, 6, 4, 2, 0, 5, 3;\n";
    std::string sum = "W";
    for (int v = 1; v <= kTornadoBars; ++v) {
        text += "value V" + std::to_string(v) + " = " + std::to_string(v) + ";\n";
        sum += " + V" + std::to_string(v);
    }
    return text + sequence + " then get " + sum + "\n";
}

// Every bar's low and high result, in the chart's order.
std::vector<double> results_of(const CBarGraphDoc& chart) {
    std::vector<double> out;
    for (const BarSeries& series : chart.series)
        for (const BarItem& bar : series.bars)
            for (const BarPoint& point : bar.points) {
                out.push_back(point.low);
                out.push_back(point.high);
            }
    return out;
}

// Times `fill` on a new chart `rounds` times on each count of workers and prints the medians
// under `heading`; false when a count gives another bar than one worker.
bool chart_on_workers(const std::string& heading, const char* tag, int rounds,
                      const std::vector<unsigned>& counts,
                      const std::function<void(CBarGraphDoc&)>& fill) {
    std::map<unsigned, std::vector<double>> seconds;
    std::map<unsigned, std::vector<double>> results;
    for (int r = 0; r < rounds; ++r)
        for (unsigned w : counts) {
            set_worker_count(w);
            CBarGraphDoc chart;
            const auto start = std::chrono::steady_clock::now();
            fill(chart);
            seconds[w].push_back(seconds_since(start));
            results[w] = results_of(chart);
        }
    std::printf("%s\tworkers\tseconds\tspeed-up\tof linear\n", heading.c_str());
    bool same = true;
    const double one = median(seconds[1]);
    for (unsigned w : counts) {
        const double t = median(seconds[w]);
        const bool equal = results[w] == results[1] && !results[1].empty();
        std::printf("%s\t%u\t%.3f\t%.2fx\t%.2f%s\n", tag, w, t, one / t, one / t / w,
                    equal ? "" : "\tDIFFERS from one worker");
        same = same && equal;
    }
    std::fflush(stdout);
    return same;
}

// The value tornado and the event tornado on each count of workers, their program compiled
// into a program document as a user's is; false when a count gives another bar than one worker.
bool tornado_on_workers(int rounds, const std::vector<unsigned>& counts) {
    static WorkspacePlace open_workspace;
    static WorkspaceHolder workspaces(open_workspace);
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
    CJovDoc& workspace = workspaces.OpenNew();
    CEditTextDoc& program = workspace.AddProgram("tornado of the cores bench");
    program.SetText(tornado_program());
    program.run_options.evaluation_method = 1;
    workspace.SetMainModel(&program);
    RunContext& context = program.run_contexts[0];
    if (!prepare_program_compile(program, true, context)) {
        std::printf("tornado\tthe model did not compile\n");
        return false;
    }
    TornadoRequest request;
    for (int v = 1; v <= kTornadoBars; ++v) {
        TornadoInput in;
        in.title = in.label = "V" + std::to_string(v);
        in.symbol = context.compiled_model->FindSymbol(in.title);
        in.cell = static_cast<ValueCell*>(in.symbol->cells);
        in.values[0] = v - 1.0;
        in.values[1] = v;
        in.values[2] = v + 1.0;
        request.inputs.push_back(in);
    }
    const double paths = context.compiled_model->sequence.path_count;
    char heading[120];
    std::snprintf(heading, sizeof heading, "value tornado, %d bars over %.0f endpoints",
                  kTornadoBars, paths);
    bool same = chart_on_workers(heading, "tornado", rounds, counts, [&](CBarGraphDoc& chart) {
        run_value_tornado(context, chart, request);
    });
    EventTornadoRequest events;
    events.mode = kEventTornadoProbabilistic;
    events.compile = [&program](RunContext& c) { return prepare_program_compile(program, true, c); };
    std::snprintf(heading, sizeof heading, "event tornado, 6 events over %.0f endpoints", paths);
    same = chart_on_workers(heading, "events", rounds, counts, [&](CBarGraphDoc& chart) {
               run_event_tornado(context, chart, events);
           }) && same;
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = std::string(JOV_SOURCE_DIR) + "/../shared/data/aralia";
    int rounds = 3;
    int mc_samples = 1000000;
    bool tornado = true;
    std::vector<std::string> trees;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--tornado" && i + 1 < argc) {
            tornado = std::atoi(argv[++i]) != 0;
        } else if (a == "--mc" && i + 1 < argc) {
            mc_samples = std::max(0, std::atoi(argv[++i]));
        } else if (a.find('/') != std::string::npos) {
            folder = a;
        } else {
            trees.push_back(a);
        }
    }
    if (trees.empty()) trees = {"edf9203*8", "edf9204", "das9601", "shared:14667:3:4889:8"};
    const std::vector<unsigned> counts = {1, 2, 4, 8};
    {
        std::map<unsigned, std::vector<double>> seconds;
        for (int r = 0; r < rounds; ++r)
            for (unsigned w : counts) {
                set_worker_count(w);
                seconds[w].push_back(plain_loop_seconds());
            }
        std::printf("plain loop (the machine's ceiling now):");
        for (unsigned w : counts)
            std::printf("  %u workers %.2fx", w, median(seconds[1]) / median(seconds[w]));
        std::printf("\n");
    }
    int failed = 0;
    // Before the Monte Carlo run, whose sampling library stays loaded: a model of a session with
    // a user-function library loaded runs its bars on the calling thread alone.
    if (tornado && !tornado_on_workers(rounds, counts)) failed = 1;
    if (mc_samples > 0 && !monte_carlo_on_workers(mc_samples, rounds, counts)) failed = 1;
    std::printf("tree\tworkers\tsets\tprobability\tseconds\tspeed-up\tof linear\tBDD seconds\tspeed-up\n");
    for (const std::string& tree : trees) {
        ft::FaultTreeFormula formula;
        const std::size_t star = tree.find('*');
        const std::string name = tree.substr(0, star);
        try {
            if (bench::is_shared_tree_name(name)) {
                formula = bench::shared_tree(name).formula;
            } else {
                bench::OpenPsaReader reader;
                formula = reader.read_file(folder + "/" + name + ".xml");
            }
        } catch (const std::exception& e) {
            std::printf("%s\tnot read: %s\n", tree.c_str(), e.what());
            continue;
        }
        if (star != std::string::npos) formula = copies_of(formula, std::max(1, std::atoi(tree.c_str() + star + 1)));
        std::map<unsigned, std::vector<double>> seconds, bdd_seconds;
        std::map<unsigned, Outcome> last;
        for (int r = 0; r < rounds; ++r)
            for (unsigned w : counts) {
                set_worker_count(w);
                const Outcome o = analyse(formula);
                seconds[w].push_back(o.seconds);
                bdd_seconds[w].push_back(o.bdd_seconds);
                last[w] = o;
            }
        const double one = median(seconds[1]);
        for (unsigned w : counts) {
            const Outcome& o = last[w];
            const bool same = o.sets == last[1].sets && o.probability == last[1].probability;
            const double t = median(seconds[w]);
            const double b = median(bdd_seconds[w]);
            std::printf("%s\t%u\t%llu\t%.9g\t%.3f\t%.2fx\t%.2f\t%.3f\t%.2fx%s\n", tree.c_str(), w,
                        static_cast<unsigned long long>(o.sets), o.probability, t, one / t, one / t / w, b,
                        median(bdd_seconds[1]) / b, same ? "" : "\tDIFFERS from one worker");
            if (!same) failed = 1;
        }
        std::fflush(stdout);
    }
    set_worker_count(0);
    return failed;
}
