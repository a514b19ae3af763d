// A run context with the compiler and the evaluation engine installed as at start-up, programs
// compiled from text, the session log collected in a string, and small helpers that put events
// on a path the way the rollback does. Everything installed is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/textbuf.h"
#include "engine/builtins.h"
#include "engine/evaluate.h"
#include "engine/interpreter.h"
#include "engine/prob.h"
#include "engine/value_symbols.h"
#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/driver.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/preprocessor.h"
#include "lang/run_context.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "lang/symbols.h"

namespace jov {

class ProbFixture : public ::testing::Test {
protected:
    void SetUp() override {
        saved_batch_ = batch_mode;
        saved_log_mode_ = log_mode;
        saved_plain_ = plain_log_mode;
        saved_places_ = display_decimal_places;
        batch_mode = 1;
        log_mode = 0;
        plain_log_mode = 1;
        display_decimal_places = 4;
        saved_pane_ = set_session_log_pane(
            [this](std::string_view text, const LogCharFormat*, int) { log.append(text); });
        for (ErrorHook hook : kHooks) saved_hooks_.push_back(set_error_hook(hook, nullptr));
        saved_reset_hooks_ = run_context_reset_hooks();
        saved_event_services_ = event_parser_services;
        saved_expression_services_ = expression_services;
        saved_compiler_services_ = compiler_services;
        saved_sequence_services_ = sequence_services;
        saved_directives_ = set_directive_services(nullptr);

        install_compiler();
        install_builtin_fold_hooks();
        install_evaluator();
        install_value_symbols();
        context.compiled_model = &model;
        context.run_options = &options;
        model.owning_run_context = &context;
        current_run_context = &context;
    }

    void TearDown() override {
        scan_close(the_scanner);
        while (text_capture_count != 0) text_capture_end();
        text_capture_end_pending = 0;
        prob_state = ProbState{};
        reset_evaluator_state();
        evaluator_services = EvaluatorServices{};
        current_payoff_cells = nullptr;
        current_run_context = nullptr;
        set_directive_services(saved_directives_);
        sequence_services = saved_sequence_services_;
        compiler_services = saved_compiler_services_;
        expression_services = saved_expression_services_;
        event_parser_services = saved_event_services_;
        run_context_reset_hooks() = saved_reset_hooks_;
        for (std::size_t i = 0; i < saved_hooks_.size(); ++i) set_error_hook(kHooks[i], saved_hooks_[i]);
        set_session_log_pane(saved_pane_);
        reset_expression_globals();
        reset_event_globals();
        reset_declaration_globals();
        reset_link_globals();
        reset_sequence_parser_state();
        reset_perform_state();
        compile_error_mode = 0;
        batch_mode = saved_batch_;
        log_mode = saved_log_mode_;
        plain_log_mode = saved_plain_;
        display_decimal_places = saved_places_;
    }

    // Compiles program text as the model documents do; the log starts empty afterwards.
    void compile(const std::string& text) {
        source_path = "snippet";
        text_capture_begin(0x10000, 0x10000);
        text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        try {
            compile_program(model, nullptr, 1);
        } catch (int) {
            while (text_capture_count != 0) text_capture_end();
            ADD_FAILURE() << "compile failed: " << last_error_message << "\n" << text;
            throw;
        }
        while (text_capture_count != 0) text_capture_end();
        log.clear();
        // Errors from here on only unwind the evaluation and keep the model for the checks.
        context.command_program_running = 1;
    }

    // The compile error of a program.
    std::string compile_error(const std::string& text) {
        last_error_message.clear();
        source_path = "snippet";
        text_capture_begin(0x10000, 0x10000);
        text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        try {
            compile_program(model, nullptr, 1);
        } catch (int) {
            while (text_capture_count != 0) text_capture_end();
            return last_error_message;
        }
        while (text_capture_count != 0) text_capture_end();
        ADD_FAILURE() << "no error for: " << text;
        return {};
    }

    // Runs f and returns the text of the error it raises ("" when none).
    template <typename F>
    std::string error_of(F f) {
        last_error_message.clear();
        try {
            f();
        } catch (int value) {
            EXPECT_EQ(value, kErrorReported);
            return last_error_message;
        }
        return {};
    }

    Event* event(const char* name) {
        Event* e = model.FindEvent(name);
        EXPECT_NE(e, nullptr) << name;
        return e;
    }

    Symbol* symbol(const char* name) {
        Symbol* s = model.FindSymbol(name);
        EXPECT_NE(s, nullptr) << name;
        return s;
    }

    // Puts the event on the current path in a node of its own, as the rollback does: a gambled
    // node fixes `state`; a "dont" node (averaging) leaves it unknown over all its states.
    void on_path(Event* e, int state, bool averaged = false) {
        auto* node = static_cast<EventNode*>(pool_alloc_checked(model.compile_pool, sizeof(EventNode)));
        std::memset(node, 0, sizeof(EventNode));
        node->event = e;
        node->flags = averaged ? kNodeDont : 0;
        auto* group = static_cast<BranchGroup*>(pool_alloc_checked(model.compile_pool, sizeof(BranchGroup)));
        std::memset(group, 0, sizeof(BranchGroup));
        group->owner = node;
        group->state_count = e->state_count;
        group->states = static_cast<std::int32_t*>(
            pool_alloc_checked(model.compile_pool, static_cast<std::uint32_t>(sizeof(std::int32_t) * e->state_count)));
        for (int s = 0; s < e->state_count; ++s) group->states[s] = s;
        e->current_group = group;
        set_event_state(context, e, averaged ? -1 : state);
    }

    RunOptions options;
    RunContext context;
    CompiledModel model;
    std::string log;

private:
    static constexpr ErrorHook kHooks[] = {ErrorHook::CleanUpRun, ErrorHook::ClearSymbolFlags,
                                           ErrorHook::ResetRunContext};
    int saved_batch_ = 0;
    int saved_log_mode_ = 0;
    int saved_plain_ = 0;
    int saved_places_ = 0;
    SessionLogPane saved_pane_;
    std::vector<ErrorHookCallback> saved_hooks_;
    RunContextResetHooks saved_reset_hooks_;
    EventParserServices saved_event_services_;
    ExpressionServices saved_expression_services_;
    CompilerServices saved_compiler_services_;
    SequenceServices saved_sequence_services_;
    DirectiveServices* saved_directives_ = nullptr;
};

}  // namespace jov
