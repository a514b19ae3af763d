// Compile time of a fault-tree program against the same structure written as plain values, in
// the same process: N basic events under gates of ten inputs, level over level up to one top
// gate, every hundredth event shared by a second gate. The fault-tree pass should keep the
// compile linear: the ratio of the two times stays flat as N doubles, and so does the growth of
// each time from N to 2N (about 2).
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

// Seconds of one compile of `program`; exits on a compile error.
double compile_seconds(const std::string& program) {
    RunContext context;
    CompiledModel model;
    RunOptions options;
    context.compiled_model = &model;
    context.run_options = &options;
    model.owning_run_context = &context;
    current_run_context = &context;
    context.rollback_state.flags.quiet = 1;
    scanner_globals.source_path = "tree";
    text_capture_begin(0x100000, 0x100000);
    log_state.text_capture_buffer->Append(program.data(), static_cast<std::uint32_t>(program.size()));
    const double start = thread_seconds();
    try {
        compile_program(model, nullptr, 1);
    } catch (const JovError& error) {
        std::fprintf(stderr, "compile failed: %s\n", error.text().c_str());
        std::exit(1);
    }
    const double seconds = thread_seconds() - start;
    while (log_state.text_capture_count != 0) text_capture_end();
    context.Reset(true, false);
    current_run_context = nullptr;
    return seconds;
}

// The least of a few compiles: the machine is shared, and the least is the one least disturbed.
double best_of(const std::string& program, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, compile_seconds(program));
    return best;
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
    return 0;
}
