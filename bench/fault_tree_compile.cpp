// Compile time of a fault-tree program against the same structure written as plain values, in
// the same process: N basic events under gates of ten inputs, level over level up to one top
// gate, every hundredth event shared by a second gate. The fault-tree pass should keep the
// compile linear: the ratio of the two times stays flat as N doubles, and so does the growth of
// each time from N to 2N (about 2). Then ladders of shared events, each event shared by two gates
// that meet only near the top, at doubling sizes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <time.h>

#include "bench/fault_tree_program.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/builtins.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "lang/driver.h"
#include "lang/scanner.h"

namespace {

using namespace jov;

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds of one compile of `program`; exits on a compile error unless `refusal` is given, which
// then receives the error's text (and the seconds until it).
double compile_seconds(const std::string& program, std::string* refusal = nullptr) {
    RunContext context;
    CompiledModel model;
    RunOptions options;
    context.compiled_model = &model;
    context.run_options = &options;
    model.owning_run_context = &context;
    RunBinding binding(context);
    context.rollback_state.flags.quiet = 1;
    scanner_globals.source_path = "tree";
    text_capture_begin(0x100000, 0x100000);
    text_sink.text_capture_buffer->Append(program.data(), static_cast<std::uint32_t>(program.size()));
    const double start = thread_seconds();
    try {
        compile_program(model, nullptr, 1);
    } catch (const JovError& error) {
        if (!refusal) {
            std::fprintf(stderr, "compile failed: %s\n", error.text().c_str());
            std::exit(1);
        }
        *refusal = error.text();
    }
    const double seconds = thread_seconds() - start;
    while (text_sink.text_capture_count != 0) text_capture_end();
    context.Reset(true, false);
    return seconds;
}

// The least of a few compiles: the machine is shared, and the least is the one least disturbed.
double best_of(const std::string& program, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, compile_seconds(program));
    return best;
}

// A ladder of n shared events: gate a_i = and(s_i, s_i+1), all under the top "or" (flat), or in
// pairs under "or" gates, those in pairs again, up to the top "or". Flat, every event is shared
// by two operands of the top gate, and the pass conditions on all of them in one term.
std::string ladder_program(int n, bool flat) {
    std::string p;
    for (int i = 0; i < n; ++i) p += "binary s" + std::to_string(i) + " = 0." + std::to_string(10 + i % 80) + ";\n";
    std::vector<std::string> level;
    for (int i = 0; i + 1 < n; ++i) {
        level.push_back("a" + std::to_string(i));
        p += "binary " + level.back() + " = and(s" + std::to_string(i) + ", s" + std::to_string(i + 1) + ");\n";
    }
    int made = 0;
    while (level.size() > 1) {
        if (flat) {
            p += "binary top = or(";
            for (std::size_t i = 0; i < level.size(); ++i) p += (i ? (i % 50 ? ", " : ",\n    ") : "") + level[i];
            p += ");\n";
            level = {"top"};
            break;
        }
        std::vector<std::string> next;
        for (std::size_t i = 0; i < level.size(); i += 2) {
            if (i + 1 == level.size()) {
                next.push_back(level[i]);
                continue;
            }
            next.push_back("m" + std::to_string(made++));
            p += "binary " + next.back() + " = or(" + level[i] + ", " + level[i + 1] + ");\n";
        }
        level = std::move(next);
    }
    return p + "value Top = " + level[0] + ";\nsequence:\n  get Top\n";
}

}  // namespace

int main() {
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    install_compiler_with_engine();
    install_builtin_fold_hooks();
    install_builtin_reset();
    install_evaluator();
    scanner_construct(scanner_globals.the_scanner);

    std::printf("%10s %12s %12s %10s %14s\n", "events", "values s", "tree s", "tree/values", "tree growth");
    double previous = 0.0;
    for (int events = 12500; events <= 100000; events *= 2) {
        const double values = best_of(bench::fault_tree_program(events, false), 3);
        const double tree = best_of(bench::fault_tree_program(events, true), 3);
        std::printf("%10d %12.3f %12.3f %10.2f", events, values, tree, tree / values);
        if (previous > 0.0) std::printf(" %14.2f", tree / previous);
        std::printf("\n");
        previous = tree;
    }

    // Shared events along many paths: the compile should grow with the ladder, not double with
    // each event (a pass that copies terms into every branch stops with its memory budget).
    for (const bool flat : {true, false}) {
        std::printf("\n%10s %12s %14s   (%s)\n", "ladder", "compile s", "growth (x2)",
                    flat ? "every gate under the top" : "gates in pairs under intermediate gates");
        previous = 0.0;
        for (int n = 10; n <= 2560; n *= 2) {
            std::string refusal;
            const double seconds = compile_seconds(ladder_program(n, flat), &refusal);
            std::printf("%10d %12.3f", n, seconds);
            if (!refusal.empty()) {
                std::printf("   %s\n", refusal.c_str());
                break;
            }
            if (previous > 0.0) std::printf(" %14.2f", seconds / previous);
            std::printf("\n");
            std::fflush(stdout);
            previous = seconds;
        }
    }
    return 0;
}
