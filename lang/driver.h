// The compile driver and the program parser: turn one program text into the
// CompiledModel of the current run context.
//
// compile_program opens the source (the active text capture, else the file
// named by source_path), logs the compile, runs parse_program, logs the pool
// sizes and, when the compile fails, shows the error at the program editor
// (through the host) before the error goes on to the caller. parse_program reads the top level of a
// program (declarations, spreadsheet links, event definitions, the one sequence statement), then
// runs the passes that finish the model and logs the path count.
//
// A compile always starts from a released model and leaves the scanner
// closed and every event in its default state; after an error the error path
// has released the model, so the next compile starts clean. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace jov {

struct CompiledModel;
class CEditTextDoc;
class CJovSubDoc;

// ---- Services of higher layers ------------------------------------------------------------
// The spreadsheet link and the engine install these; each may be null, and
// the driver then does without. (The editor, the wait cursor and the
// questions are the host's: core/host_interface.h.)
struct CompilerServices {
    // Gives every link channel's driver symbol without a cell a constant 0 cell.
    void (*fill_empty_link_cells)(CompiledModel& model) = nullptr;
    // The spreadsheet-style lookup setting of "#options X".
    void (*set_excel_lookup)(bool on) = nullptr;
    // Further clean-up of a failed run after the dependent sets are flushed
    // (spreadsheet restore, event-state log, results of the main model).
    void (*clean_up_run)() = nullptr;
};
extern CompilerServices compiler_services;

// ---- Set-up ---------------------------------------------------------------------------------
// Installs the compiler's parts into each other and into the run records, once
// at start-up: the declaration parsers, the sequence's expression services,
// the run-context error hooks, the preprocessor's directive services, the
// scanner close and compiler clean-up of a run-context reset, and the error
// path's run clean-up (the dependent sets of the current model are flushed).
// The engine host then installs install_builtin_fold_hooks,
// install_builtin_reset, install_evaluator and the named-distribution parser,
// and may set compiler_services.clean_up_run for its own clean-up.
void install_compiler();

// ---- Compiling ------------------------------------------------------------------------------
// Compiles the current source into `model`, the compiled model of
// current_run_context. `program` is the program document compiled from its
// editor, or null; `quiet` suppresses the optimisation warning and the caret
// placement. Failures are thrown after the error is shown.
void compile_program(CompiledModel& model, CEditTextDoc* program, int quiet);

// Parses the whole program from the scanner's current source into `model`.
// `linearity` is the caller's linearity setting (0 not set, 1 yes, 2 no);
// `document` is the model document being compiled, or null.
void parse_program(CompiledModel& model, int quiet, int linearity, CJovSubDoc* document);

// Parses the sequence statement from the token after "sequence": its header
// (attributes, objectives, constraint), ":" and the sequence itself.
void parse_compile_options(CompiledModel& model);

// Limits of the sequence header.
inline constexpr int kMaxAttributes = 2048;
inline constexpr int kMaxObjectives = 16;

}  // namespace jov
