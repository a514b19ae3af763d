// Set-up shared by the fuzz targets: a spreadsheet link that answers without a spreadsheet, and
// the engine wired for compiling whole programs without boxes or a log pane.
#pragma once

#include <cstdint>

#include "core/errors.h"
#include "core/log.h"
#include "engine/builtins.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "lang/driver.h"
#include "lang/scanner.h"
#include "lang/sheet_link.h"

namespace jov::fuzz {

class QuietLink : public SheetLink {
public:
    std::uint64_t open(int, const char*, const char*, const char*, RunContext*) override {
        return 1;
    }
    double read(std::uint64_t, const char*, RunContext*, int, int, int, int) override { return 0; }
    double execute(std::uint64_t, const char*, RunContext*, int) override { return 0; }
    double write_value(std::uint64_t, const char*, RunContext*, double, int) override { return 0; }
    double write_array(std::uint64_t, const char*, RunContext*, Symbol*) override { return 0; }
    double release_channel(std::uint64_t, RunContext*) override { return 0; }
};

// Makes `context` own `model` with `options`.
inline void wire_context(RunContext& context, CompiledModel& model, RunOptions& options) {
    context.compiled_model = &model;
    context.run_options = &options;
    model.owning_run_context = &context;
}

// Batch mode (boxes answer by themselves), no log, the compiler and the engine's evaluation
// hooks installed and the quiet link; each input binds `context` for its compile.
inline void install_for_programs(RunContext& /*context*/) {
    static QuietLink quiet_link;
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    install_compiler_with_engine();
    install_builtin_fold_hooks();
    install_builtin_reset();
    install_evaluator();
    set_sheet_link(&quiet_link);
    scanner_construct(scanner_globals.the_scanner);
}

}  // namespace jov::fuzz
