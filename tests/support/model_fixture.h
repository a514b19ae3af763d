// Shared set-up of the tests that compile model text: guards that put the batch and log
// globals, the session log pane, the error hooks and the compiler's services back when they go,
// a compiled model wired to its run context, and helpers that read a program text as the model
// documents do (through a text capture), either with the whole compile driver or by driving one
// parser from the scanner. Each piece is small so a fixture takes only what it needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/textbuf.h"
#include "engine/compiler_engine.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/driver.h"
#include "lang/engine_interface.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/preprocessor.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "lang/sheet_link.h"
#include "tests/support/test_host.h"

namespace jov::fixture {

// Base of the guards and holders below: each puts back what it took, so none is copied.
struct Pinned {
    Pinned() = default;
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
};

// ---- Batch and log globals ------------------------------------------------------------------

struct BatchSettings {
    int batch = 1;       // 0 runs interactively: boxes are shown (to whatever handler is installed)
    int log = 0;         // log_mode: 1 or 2 copy messages and errors to the session log
    int plain_log = -1;  // -1 keeps plain_log_mode as it is
};

// Runs in batch mode (no box is shown, errors are only recorded) with the session log copy off,
// unless the settings say otherwise, and optionally in plain log mode; puts the error state
// and plain_log_mode back when it goes.
class BatchSession : Pinned {
public:
    explicit BatchSession(BatchSettings settings = {})
        : errors_(error_state), plain_(log_state.plain_log_mode) {
        error_state.batch_mode = settings.batch;
        error_state.log_mode = settings.log;
        if (settings.plain_log >= 0) log_state.plain_log_mode = settings.plain_log;
    }
    ~BatchSession() {
        error_state = errors_;
        log_state.plain_log_mode = plain_;
    }

private:
    ErrorState errors_;
    int plain_;
};

// ---- Session log ----------------------------------------------------------------------------

// Appends everything written to the session log pane to `into` until it goes, then puts the
// previous host back.
class SessionLogCapture : Pinned {
public:
    explicit SessionLogCapture(std::string& into) {
        host_.log_pane = [&into](std::string_view text, const LogCharFormat*, int) {
            into.append(text);
        };
    }

private:
    TestHost host_;
};

// ---- Error hooks ----------------------------------------------------------------------------

// The hooks a parser's error path calls.
inline constexpr std::initializer_list<ErrorHook> kParserErrorHooks = {ErrorHook::ClearSymbolFlags,
                                                                       ErrorHook::ResetRunContext};
// The hooks a run's error path calls.
inline constexpr std::initializer_list<ErrorHook> kRunErrorHooks = {
    ErrorHook::CleanUpRun, ErrorHook::ClearSymbolFlags, ErrorHook::ResetRunContext};

// Takes the given error hooks out (an error then only unwinds to the test) and puts back what
// was there when it goes, also when the test installed others in the meantime.
class ErrorHooksCleared : Pinned {
public:
    explicit ErrorHooksCleared(std::initializer_list<ErrorHook> hooks) : hooks_(hooks) {
        for (ErrorHook hook : hooks_) saved_.push_back(set_error_hook(hook, nullptr));
    }
    ~ErrorHooksCleared() {
        for (std::size_t i = 0; i < hooks_.size(); ++i)
            set_error_hook(hooks_[i], std::move(saved_[i]));
    }

private:
    std::vector<ErrorHook> hooks_;
    std::vector<ErrorHookCallback> saved_;
};

// ---- The compiler's engine ------------------------------------------------------------------

// Every test program using these fixtures compiles with the engine's object as the compiler's
// engine, so that the run records a test sets up (run options, rollback state) reach the
// compiler. Which engine parts it offers is up to each test: none until an install_* call.
inline const bool compiler_engine_installed = [] {
    install_compiler_engine(&engine_for_compiler());
    return true;
}();

// ---- Compiler services ----------------------------------------------------------------------

// Keeps the services and hooks the compiler's parts are installed into (event parser,
// expression, directive services, the compiler's engine and the engine parts it
// offers, run-context reset hooks, named-distribution parser, spreadsheet link) and puts them
// back when it goes, so a test may install real parts or fakes freely.
class CompilerServicesSaved : Pinned {
public:
    CompilerServicesSaved()
        : event_(event_parser_services),
          expression_(expression_services),
          engine_(install_compiler_engine(nullptr)),
          parts_(engine_for_compiler().parts),
          reset_(run_context_reset_hooks()),
          directives_(set_directive_services(nullptr)),
          distribution_(set_named_distribution_parser(nullptr)),
          sheet_link_(set_sheet_link(nullptr)) {
        install_compiler_engine(engine_);
        set_directive_services(directives_);
        set_named_distribution_parser(distribution_);
        set_sheet_link(sheet_link_);
    }
    ~CompilerServicesSaved() {
        set_sheet_link(sheet_link_);
        set_named_distribution_parser(distribution_);
        set_directive_services(directives_);
        run_context_reset_hooks() = reset_;
        engine_for_compiler().parts = parts_;
        install_compiler_engine(engine_);
        expression_services = expression_;
        event_parser_services = event_;
    }

private:
    EventParserServices event_;
    ExpressionServices expression_;
    CompilerEngine* engine_;
    EngineParts parts_;
    RunContextResetHooks reset_;
    DirectiveServices* directives_;
    NamedDistributionParser distribution_;
    SheetLink* sheet_link_;
};

// ---- The model under test -------------------------------------------------------------------

struct ModelSettings {
    bool make_current = true;  // false leaves the thread's run binding to the test
};

// A compiled model with its run context and run options, wired to each other, the context bound
// as the thread's run context while it lives (unless the settings say otherwise). A fixture derives
// from it to name them `model`, `context` and `options`.
struct ModelUnderTest : Pinned {
    explicit ModelUnderTest(ModelSettings settings = {}) {
        context.compiled_model = &model;
        context.run_options = &options;
        model.owning_run_context = &context;
        if (settings.make_current) binding.emplace(context);
    }

    RunOptions options;
    RunContext context;
    CompiledModel model;
    std::optional<RunBinding> binding;
};

// Zero-filled room for a T (or `bytes`) in the model's compile pool, released with the model.
template <typename T>
T* pool_zeroed(CompiledModel& model, std::size_t bytes = sizeof(T)) {
    void* p = pool_alloc_checked(model.compile_pool, static_cast<std::uint32_t>(bytes));
    std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}

// ---- Compiler state -------------------------------------------------------------------------

// The per-compile globals of the parsers: expression, event, declaration, link, sequence and
// perform state, back to their start.
inline void reset_parser_globals() {
    reset_expression_globals();
    reset_event_globals();
    reset_declaration_globals();
    reset_link_globals();
    reset_sequence_parser_state();
    reset_perform_state();
}

// Ends every open text capture.
inline void end_text_captures() {
    while (text_sink.text_capture_count != 0) text_capture_end();
}

// Closes the scanner and every text capture, as after a compile that may have stopped midway.
inline void close_program_text() {
    scan_close(scanner_globals.the_scanner);
    end_text_captures();
    text_sink.text_capture_end_pending = 0;
}

// Closes whatever a test left open and puts the compiler's globals back to idle: not compiling,
// no error mode, no inclusion, clean parser globals.
inline void leave_compiler_idle() {
    close_program_text();
    expression_globals.compiling_program = 0;
    expression_globals.compiling_sequence_section = 0;
    sequence_globals.influence_tracking = 0;
    scanner_globals.include_depth = 0;
    error_state.compile_error_mode = 0;
    reset_parser_globals();
}

// Starts from clean parser globals and leaves the compiler idle when it goes. A fixture whose
// tests restart it case by case calls reset_parser_globals and leave_compiler_idle from its
// SetUp and TearDown instead.
class CompilerStateReset : Pinned {
public:
    CompilerStateReset() { reset_parser_globals(); }
    ~CompilerStateReset() { leave_compiler_idle(); }
};

// ---- Reading program text -------------------------------------------------------------------

// Puts `text` in a text capture as the source named `name`: the compiler and the scanner then
// read it as they read a model document.
inline void capture_program_text(const std::string& text, const char* name) {
    scanner_globals.source_path = name;
    text_capture_begin(0x10000, 0x10000);
    if (!text.empty())
        text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
}

// Opens the scanner on `text` and reads its first token, for a test that drives a parser.
inline void open_program_text(const std::string& text, const char* name) {
    capture_program_text(text, name);
    scan_open(scanner_globals.the_scanner);
    scan_next_token(scanner_globals.the_scanner);
}

// Compiles `text` into `model` with the compile driver (`quiet` as compile_program takes it).
// The captures are ended either way; a failure is thrown on as the JovError that carries its text.
inline void compile_program_text(CompiledModel& model, const std::string& text, const char* name,
                                 int quiet) {
    capture_program_text(text, name);
    try {
        compile_program(model, nullptr, quiet);
    } catch (const JovError&) {
        end_text_captures();
        throw;
    }
    end_text_captures();
}

// The error of compiling `text`, which must fail; "" and a test failure when it compiles.
inline std::string compile_program_error(CompiledModel& model, const std::string& text,
                                         const char* name, int quiet) {
    try {
        compile_program_text(model, text, name, quiet);
    } catch (const JovError& error) {
        return error.text();
    }
    ADD_FAILURE() << "no error for: " << text;
    return {};
}

// ---- Errors ---------------------------------------------------------------------------------

// The message of the error `f` raises (a reported error, which a test failure checks), none
// when it raises none.
template <typename F>
std::optional<std::string> error_raised_by(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const JovError& error) {
        return error.text();
    }
    return std::nullopt;
}

// The message of the error `f` raises, "" when it raises none.
template <typename F>
std::string raised_error(F&& f) {
    return error_raised_by(std::forward<F>(f)).value_or(std::string());
}

// The message of the error `f` must raise; "" and a test failure when it raises none.
template <typename F>
std::string required_error(F&& f) {
    std::optional<std::string> error = error_raised_by(std::forward<F>(f));
    if (!error) ADD_FAILURE() << "no error was raised";
    return error.value_or(std::string());
}

// An error a parser stopped at, and where the scanner stood.
struct ParseFailure {
    std::string message;
    int line = 0;
    int column = 0;
};

// Runs `parse`, which must fail, and gives the message and the scanner's position; `clean_up`
// then runs (closing what the parse left open). A test failure when nothing is raised.
template <typename Parse, typename CleanUp>
ParseFailure parse_failure(const std::string& text, Parse&& parse, CleanUp&& clean_up) {
    try {
        std::forward<Parse>(parse)();
    } catch (const JovError& error) {
        ParseFailure f{error.text(), scanner_globals.the_scanner.token_line,
                       scanner_globals.the_scanner.token_column};
        std::forward<CleanUp>(clean_up)();
        return f;
    }
    ADD_FAILURE() << "no error for: " << text;
    return {};
}

}  // namespace jov::fixture
