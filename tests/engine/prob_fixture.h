// A run context with the compiler and the evaluation engine installed as at start-up, programs
// compiled from text, the session log collected in a string, and small helpers that put events
// on a path the way the rollback does. Everything installed is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/pool.h"
#include "engine/evaluate.h"
#include "engine/prob.h"
#include "engine/run_context.h"
#include "lang/events.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {

class ProbFixture : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void TearDown() override {
        prob_state = ProbState{};
        sequence_globals.current_payoff_cells = nullptr;
    }

    // Compiles program text as the model documents do; the log starts empty afterwards.
    void compile(const std::string& text) {
        try {
            fixture::compile_program_text(model, text, "snippet", 1);
        } catch (const JovError& error) {
            ADD_FAILURE() << "compile failed: " << error.text() << "\n" << text;
            throw;
        }
        log.clear();
        // Errors from here on only unwind the evaluation and keep the model for the checks.
        context.command_program_running = 1;
    }

    // The compile error of a program.
    std::string compile_error(const std::string& text) {
        return fixture::compile_program_error(model, text, "snippet", 1);
    }

    // Runs f and returns the text of the error it raises ("" when none).
    template <typename F>
    std::string error_of(F f) {
        return fixture::raised_error(f);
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
        auto* node =
            static_cast<EventNode*>(pool_alloc_checked(model.compile_pool, sizeof(EventNode)));
        std::memset(node, 0, sizeof(EventNode));
        node->event = e;
        node->flags = averaged ? kNodeDont : 0;
        auto* group =
            static_cast<BranchGroup*>(pool_alloc_checked(model.compile_pool, sizeof(BranchGroup)));
        std::memset(group, 0, sizeof(BranchGroup));
        group->owner = node;
        group->state_count = e->state_count;
        group->states = static_cast<std::int32_t*>(pool_alloc_checked(
            model.compile_pool, static_cast<std::uint32_t>(sizeof(std::int32_t) * e->state_count)));
        for (int s = 0; s < e->state_count; ++s) group->states[s] = s;
        e->current_group = group;
        set_event_state(context, e, averaged ? -1 : state);
    }

    std::string log;

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::DisplayPlaces places_{4};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_{{.value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

}  // namespace jov
