// The engine's side of the compiler's interface (lang/engine_interface.h).
//
// One object serves the compiler: it reads and changes the settings of the
// run a model belongs to in the run records (engine/run_context.h) and gives
// the compiler the engine parts installed so far. A part not yet installed
// leaves the compiler's own fallback in place, so a test may install only the
// parts it needs; with no part installed the object still answers from the
// run records. GUI thread only.
#pragma once

#include "lang/engine_interface.h"

namespace jov {

// The engine parts the compiler may use. They are installed for EngineForCompiler as a whole:
// a test's stand-in derived from it offers the same parts.
struct EngineParts {
    bool evaluator = false;            // install_evaluator: evaluation, initializer lists
    bool builtin_folds = false;        // install_builtin_fold_hooks: folding, "#options X"
    bool prob_evaluator = false;       // install_prob_evaluator: conditioning analysis
    bool value_symbols = false;        // install_value_symbols: prob scopes
    bool user_libraries = false;       // install_user_libraries: user-function calls
    bool failed_run_clean_up = false;  // the engine host: event states of a failed run
};

class EngineForCompiler : public CompilerEngine {
public:
    static inline EngineParts parts;

    std::int32_t setting(const CompiledModel* model, RunSetting which) const override;
    void set_setting(const CompiledModel* model, RunSetting which, std::int32_t value) override;
    Event* information_event(const CompiledModel& model) const override;
    Event* control_event(const CompiledModel& model) const override;
    std::int32_t& node_depth(const CompiledModel& model) override;
    CompiledModel* current_model() const override;
    RunContext* link_context(const CompiledModel& model) const override;
    std::size_t engine_pool_bytes(const CompiledModel& model) const override;
    bool engine_pool_in_use(const CompiledModel& model) const override;
    void clear_symbol_flags(CompiledModel& model) override;
    bool clear_symbol_flags_listing_series(CompiledModel& model,
                                           std::vector<Symbol*>& series) override;
    void reset_events(CompiledModel& model) override;

    bool can_evaluate(const CompiledModel* model) const override;
    TaggedValue evaluate_value(const CompiledModel* model, ValueCell* cell) override;
    bool folds_builtins() const override;
    TaggedValue fold_builtin(CompiledModel& model, CodeNode* node) override;
    void size_array_node(CompiledModel& model, CodeNode* node, int count, int first_slot,
                         int fold) override;

    int parse_initializer_list(CompiledModel& model, TaggedValue data, TaggedValue target,
                               void* owner, int counted_block) override;
    bool compile_user_call(CompiledModel& model) override;
    void add_prob_scope(CompiledModel& model, Symbol* prob, Event* event) override;
    int condition_on_event(CompiledModel& model, Event& event, int mode) override;
    void set_excel_lookup(bool on) override;
    void clean_up_failed_run() override;
};

// The one engine object the compiler is given.
EngineForCompiler& engine_for_compiler();

// Makes the engine object the compiler's engine unless one is installed already (a test's
// stand-in stays). Every install_* of an engine part calls it; calling it again changes nothing.
void install_engine_for_compiler();

// Installs the compiler (install_compiler) together with the engine's side of it: the engine
// object as the compiler's engine, the run context's reset steps that belong to the compiler
// (scanner close, compiler state) and the error path's run-context clean-up. Called once at
// start-up, before the engine parts are installed.
void install_compiler_with_engine();

}  // namespace jov
