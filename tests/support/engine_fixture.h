// Engine side of the shared test set-up: the compiler and the evaluation engine installed as at
// start-up and put back afterwards, the display precision held for a test, and the ready state
// of tests that compile single expressions and evaluate them at once. Kept apart from
// model_fixture.h so the language tests, which do not link the engine, never see it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "core/number_display.h"
#include "engine/builtins.h"
#include "engine/eval_hooks.h"
#include "engine/evaluate.h"
#include "engine/interpreter.h"
#include "engine/prob.h"
#include "engine/value_symbols.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "tests/support/model_fixture.h"

namespace jov::fixture {

// Holds the number display at `places` decimal places and puts the whole setting back when it
// goes.
class DisplayPlaces : Pinned {
public:
    explicit DisplayPlaces(int places) : saved_(number_display) {
        number_display.decimal_places = places;
    }
    ~DisplayPlaces() { number_display = saved_; }

private:
    NumberDisplaySettings saved_;
};

// Keeps the evaluator's services, the evaluation hooks and the event-state setter, and puts
// them back (with the evaluator's state reset) when it goes.
class EvaluatorSaved : Pinned {
public:
    EvaluatorSaved()
        : services_(evaluator_services),
          hooks_(install_evaluation_hooks(EvaluationHooks{})),
          setter_(set_event_state_setter(nullptr)) {
        install_evaluation_hooks(hooks_);
        set_event_state_setter(setter_);
    }
    ~EvaluatorSaved() {
        reset_evaluator_state();
        set_event_state_setter(setter_);
        install_evaluation_hooks(hooks_);
        evaluator_services = services_;
    }

private:
    EvaluatorServices services_;
    EvaluationHooks hooks_;
    EventStateSetter setter_;
};

// Everything the compiler and the engine install themselves into: the run's error hooks (taken
// out until something installs them again), the compiler's services and the evaluator's.
struct EngineStateSaved {
    ErrorHooksCleared hooks{kRunErrorHooks};
    CompilerServicesSaved services;
    EvaluatorSaved evaluator;
};

// The optional parts of the engine a test installs.
struct EngineParts {
    bool prob_evaluator = false;  // the prob function's conditioning of the sequence
    bool value_symbols = false;   // averaging over unknown events and prob symbols
};

// The compiler and the evaluation engine installed into each other as the host does at start-up
// (compiler, built-in folding, evaluator, then the optional parts), with the run's error hooks
// theirs. Everything it installs is put back when it goes.
class EngineInstalled : Pinned {
public:
    explicit EngineInstalled(EngineParts parts = {}) {
        install_compiler_with_engine();
        install_builtin_fold_hooks();
        install_evaluator();
        if (parts.prob_evaluator) install_prob_evaluator();
        if (parts.value_symbols) install_value_symbols();
    }

private:
    EngineStateSaved saved_;
};

// Ready to compile single expressions of `m` and evaluate them at once: as inside a program
// (events need no known state when an expression is compiled), errors only unwinding the
// evaluation and keeping the model for the checks, no optimisation, case-blind strings, the
// evaluator and the built-in folding installed, a recursion budget of 20 and the scanner
// constructed. Puts the globals it set back when it goes.
class ExpressionEvaluation : Pinned {
public:
    explicit ExpressionEvaluation(ModelUnderTest& m) {
        m.context.command_program_running = 1;
        m.options.expression_optimization = 0;
        expression_globals = ExpressionGlobals{};
        expression_globals.compiling_program = 1;
        install_evaluator();
        install_builtin_fold_hooks();
        reset_evaluator_state();
        m.model.recursion_budget = 20;
        scanner_construct(scanner_globals.the_scanner);
    }
    ~ExpressionEvaluation() { expression_globals = ExpressionGlobals{}; }

private:
    EngineStateSaved saved_;
};

// How an expression compile ended.
struct ExpressionCompile {
    bool raised = false;
    std::string error;  // the error's text when it raised
};

// Compiles `text` into `cell` of `model` as an expression the scanner reads on its own.
inline ExpressionCompile compile_expression_text(CompiledModel& model, ValueCell* cell,
                                                 std::string_view text,
                                                 const ExpressionModes& modes = {},
                                                 Symbol* owner = nullptr) {
    scan_open(scanner_globals.the_scanner);
    scan_set_text(scanner_globals.the_scanner, text);
    scan_next_token(scanner_globals.the_scanner);
    ExpressionCompile result;
    try {
        compile_expression(model, cell, modes, owner);
    } catch (const JovError& error) {
        result.raised = true;
        result.error = error.text();
    }
    scan_close(scanner_globals.the_scanner);
    return result;
}

// Compiles `text` into `cell` as compile_expression_text does; a test failure when it raises.
inline void expect_expression_compiles(CompiledModel& model, ValueCell* cell, std::string_view text,
                                       const ExpressionModes& modes = {}, Symbol* owner = nullptr) {
    const ExpressionCompile r = compile_expression_text(model, cell, text, modes, owner);
    if (r.raised) ADD_FAILURE() << "compile of " << text << ": " << r.error;
}

// A new value symbol `name` (a test failure when the name is taken) whose one cell is compiled
// from `text`, read at run time.
inline Symbol* add_compiled_value(CompiledModel& model, std::string_view name,
                                  std::string_view text) {
    EXPECT_EQ(lookup_value_name(model, name, kMustNotExist, false), nullptr);
    Symbol* s = new_symbol(model, kKwValue, name);
    auto* cell = pool_zeroed<ValueCell>(model);
    s->cells = cell;
    s->cell_count = 1;
    expect_expression_compiles(model, cell, text, {}, s);
    return s;
}

// A chance event named `name` with `states` states and no default state, first in the model's
// event list.
inline Event* add_chance_event(CompiledModel& model, std::string_view name, int states) {
    auto* e = pool_zeroed<Event>(model);
    e->kind = kEventChance;
    e->state_count = states;
    e->default_state = -1;
    e->name_length = static_cast<std::uint16_t>(name.size());
    std::memcpy(e->name, name.data(), name.size());
    e->next = model.event_list;
    model.event_list = e;
    return e;
}

// Base of the tests that build a model by hand, compile single expressions into it and evaluate
// them at once (see ExpressionEvaluation), with the helpers they share.
class ExpressionEngineTest : public ::testing::Test, protected ModelUnderTest {
protected:
    template <typename T>
    T* zeroed(std::size_t bytes = sizeof(T)) {
        return pool_zeroed<T>(model, bytes);
    }

    void compile(ValueCell* cell, std::string_view text, Symbol* owner = nullptr,
                 const ExpressionModes& modes = {}) {
        expect_expression_compiles(model, cell, text, modes, owner);
    }

    Symbol* value(std::string_view name, std::string_view text) {
        return add_compiled_value(model, name, text);
    }

    Event* event(std::string_view name, int states) {
        return add_chance_event(model, name, states);
    }

    std::string error_of(const std::function<void()>& f) { return raised_error(f); }

private:
    BatchSession batch_;
    ExpressionEvaluation evaluation_{*this};
};

}  // namespace jov::fixture
