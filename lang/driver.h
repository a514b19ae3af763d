// The compile driver and the program parser: turn one program text into the
// CompiledModel of the current run context.
//
// compile_program opens the source (the active text capture, else the file
// named by source_path), logs the compile, runs parse_program, logs the pool
// sizes and, when the compile fails, shows the error at the program editor
// (through the services the GUI installs) before the error goes on to the
// caller. parse_program reads the top level of a program (declarations,
// spreadsheet links, event definitions, the one sequence statement), then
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

// ---- Services of higher layers ------------------------------------------------------------
// The GUI, the workspace, the spreadsheet link and the engine install these;
// each may be null, and the driver then does without (no editor, no wait
// cursor, no question).
struct CompilerServices {
    // The title logged after "Compiling: " for a compile from `window`: its
    // document's title when the window is that document's editor, else empty.
    std::string (*editor_title)(void* window) = nullptr;
    // Shows or removes the wait cursor.
    void (*wait_cursor)(bool on) = nullptr;
    // Brings the program editor to the front with the caret at the error:
    // the given window, or (null window, or an error in an included program)
    // the workspace program titled `source`. Steps over it when none is found.
    void (*show_error_location)(void* window, const std::string& source, int in_include, int line,
                                int column) = nullptr;
    // Whether `document` is a model document (for the linked-event question).
    bool (*is_model_document)(void* document) = nullptr;
    // Asks the missing-linked-event question. Returns 0 for "No" (or the
    // dialog closed), 1 for "Yes", 2 for "Yes, ignore all"; sets
    // `dont_check_again` from the dialog's check box. Null: the text is
    // written to the session log, as for an automated caller.
    int (*ask_missing_linked_event)(const std::string& text, bool& dont_check_again) = nullptr;
};
extern CompilerServices compiler_services;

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
// Compiles the current source into `model`, the compiled model of the
// current run. `editor_window` is the program editor's window or
// null; `quiet` suppresses the optimisation warning and the caret placement.
// Failures are thrown (int) after the error is shown.
void compile_program(CompiledModel& model, void* editor_window, int quiet);

// Parses the whole program from the scanner's current source into `model`.
// `linearity` is the caller's linearity setting (0 not set, 1 yes, 2 no);
// `document` is the model document being compiled, or null.
void parse_program(CompiledModel& model, int quiet, int linearity, void* document);

// Parses the sequence statement from the token after "sequence": its header
// (attributes, objectives, constraint), ":" and the sequence itself.
void parse_compile_options(CompiledModel& model);

// Limits of the sequence header.
inline constexpr int kMaxAttributes = 2048;
inline constexpr int kMaxObjectives = 16;

}  // namespace jov
