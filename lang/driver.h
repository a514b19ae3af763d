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
#include <functional>
#include <string>
#include <string_view>

namespace jov {

class JovError;
struct CompiledModel;
class CEditTextDoc;
class CJovSubDoc;

// ---- Set-up ---------------------------------------------------------------------------------
// Installs the compiler's parts into each other, once at start-up: the
// declaration parsers, the sequence's expression services, the preprocessor's
// directive services and the error path's run clean-up (the dependent sets of
// the current model are flushed, then the engine cleans up the failed run).
// The engine then installs itself as the compiler's engine
// (lang/engine_interface.h).
void install_compiler();

// Clears the compiling flags and the sequence parser's work state; the
// engine's reset of a run context calls it.
void clear_compiler_state();

// ---- Compiling ------------------------------------------------------------------------------
// Compiles the current source into `model`, the compiled model of the run
// context the caller bound for the compile. `program` is the program document compiled from its
// editor, or null; `quiet` suppresses the optimisation warning and the caret
// placement. Failures are thrown after the error is shown.
void compile_program(CompiledModel& model, CEditTextDoc* program, int quiet);

// Compiles the program a model document generated into the active text capture: logs
// "Compiling: " with `title`, parses it (`quiet`, `linearity` and `document` as for
// parse_program) and logs "Complete". A compile error that the error path left to the
// compiler's caller is handed to `show` (with the compile's error mode back at 0; none: the
// error is shown nowhere), which knows which part of the model the text came from; then,
// shown or not, the error goes on to the caller.
void compile_generated_program(CompiledModel& model, const std::string& title, int quiet,
                               int linearity, CJovSubDoc* document,
                               const std::function<void(const JovError&)>& show);

// Compiles the program `text` into `model` on a thread that works for a parallel loop: as
// compile_program compiles a program without an editor, but nothing is logged and no wait cursor
// is shown (the model's run context has its log suppressed) and a failure is thrown without being
// shown. The thread's text capture holds the text during the compile; one it had before is
// current again afterwards. `name` stands for the source in error texts.
void compile_worker_program(CompiledModel& model, std::string_view text, const std::string& name);

// As compile_worker_program, the lines compile_program writes for a program titled `title` kept
// in the session log as the model's run context sets it: "Compiling: " and the title, the
// number of paths, "Complete" and, when verbose, the sizes of the pools.
void compile_worker_program_logged(CompiledModel& model, std::string_view text,
                                   const std::string& name, const std::string& title);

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
