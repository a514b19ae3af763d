/*
 * Connects the compiler to the engine. Questions about settings, events and pools go to the run
 * context that run_of picks for a model, while requests for work go to an engine part only when
 * its switch in parts is on. With the switch off, a request falls back to the base class, does
 * nothing or returns false, so the compiler also runs with few parts or none. The install
 * functions at the end put the one engine object in place and hook the compiler's clean-up into
 * the run context's reset.
 */
#include "engine/compiler_engine.h"

#include "core/errors.h"
#include "core/pool.h"
#include "engine/builtins.h"
#include "engine/evaluate.h"
#include "engine/prob.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "engine/value_symbols.h"
#include "lang/compiled_model.h"
#include "lang/driver.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/sequence.h"

namespace jov {

namespace {

// The code parse_initializer_list stops with when the evaluator is on but neither the model nor
// the thread of control has a run context.
constexpr int kInternalNoRunContext = 2105;

// The run a model belongs to: its owning context, else the bound one. Null names the bound
// run.
RunContext* run_of(const CompiledModel* model) {
    // The owner has to win over the bound run: a model may be asked about while another run is
    // bound, and its settings must then come from its own run.
    if (model && model->owning_run_context) return model->owning_run_context;
    return bound_run_context();
}

// Where a setting lives in the run records; null when the run has no such record.
std::int32_t* setting_field(RunContext* context, RunSetting which) {
    if (!context) return nullptr;
    // The options hang on a pointer that may be null, so their cases test it. The rollback state
    // is part of the context itself, so its fields exist whenever the context does.
    RunOptions* options = context->run_options;
    RollbackState& rollback = context->rollback_state;
    switch (which) {
    case RunSetting::ExpressionOptimization:
        return options ? &options->expression_optimization : nullptr;
    case RunSetting::SeriesOptimization:
        return options ? &options->series_optimization : nullptr;
    case RunSetting::LotteryOptimization:
        return options ? &options->lottery_optimization : nullptr;
    case RunSetting::LinksSequenceMode:
        return options ? &options->links_sequence_mode : nullptr;
    case RunSetting::AllowEventAlreadyActive:
        return options ? &options->AllowEventAlreadyActive : nullptr;
    case RunSetting::IgnoreUnsuppDataTypes:
        return options ? &options->IgnoreUnsuppDataTypes : nullptr;
    case RunSetting::FatPolicy:
        return options ? &options->fat_policy : nullptr;
    case RunSetting::AutomatedCaller:
        return &rollback.flags.automated_caller;
    case RunSetting::InformationMode:
        return &rollback.information.information_mode;
    case RunSetting::InformationFlag:
        return &rollback.information.information_flag;
    case RunSetting::Quiet:
        return &rollback.flags.quiet;
    case RunSetting::LogSuppressed:
        return &rollback.output.log_suppressed;
    case RunSetting::PolicyDepth:
        return &rollback.policy.policy_depth;
    case RunSetting::FastSequence:
        return &rollback.flags.fast_sequence;
    case RunSetting::SimulationMode:
        return &rollback.flags.simulation_mode;
    case RunSetting::PartialCopy:
        return &context->partial_copy;
    case RunSetting::ProbWorkCount:
        return &context->prob_work_count;
    }
    // Reached only for a value outside the cases above; setting then reads 0 and set_setting
    // changes nothing.
    return nullptr;
}

}  // namespace

// A missing record reads as 0, which the caller cannot tell from a stored 0.
std::int32_t EngineForCompiler::setting(const CompiledModel* model, RunSetting which) const {
    const std::int32_t* field = setting_field(run_of(model), which);
    return field ? *field : 0;
}

// The value is dropped without notice when the run has no such record, so a later read still gives
// 0.
void EngineForCompiler::set_setting(const CompiledModel* model, RunSetting which,
                                    std::int32_t value) {
    if (std::int32_t* field = setting_field(run_of(model), which)) *field = value;
}

Event* EngineForCompiler::information_event(const CompiledModel& model) const {
    RunContext* context = run_of(&model);
    return context ? context->rollback_state.information.information_event : nullptr;
}

Event* EngineForCompiler::control_event(const CompiledModel& model) const {
    RunContext* context = run_of(&model);
    return context ? context->rollback_state.information.control_event : nullptr;
}

// Hands out a reference, so the caller counts in the run's own field. A model without a run uses
// the base class's counter instead.
std::int32_t& EngineForCompiler::node_depth(const CompiledModel& model) {
    RunContext* context = run_of(&model);
    return context ? context->depth : CompilerEngine::node_depth(model);
}

// Looks only at the bound run, since there is no model here to ask for an owner.
CompiledModel* EngineForCompiler::current_model() const {
    RunContext* context = bound_run_context();
    return context ? context->compiled_model : nullptr;
}

// Does not go through run_of: a model without an owning context has no link context, even while
// another run is bound.
RunContext* EngineForCompiler::link_context(const CompiledModel& model) const {
    return model.owning_run_context ? model.owning_run_context->link_context : nullptr;
}

std::size_t EngineForCompiler::engine_pool_bytes(const CompiledModel& model) const {
    RunContext* context = run_of(&model);
    return context ? pool_bytes_used(context->engine_pool) : 0;
}

bool EngineForCompiler::engine_pool_in_use(const CompiledModel& model) const {
    RunContext* context = run_of(&model);
    return context && pool_in_use(context->engine_pool);
}

void EngineForCompiler::clear_symbol_flags(CompiledModel& model) {
    if (RunContext* context = run_of(&model)) context->ClearSymbolFlags();
}

// False means there was no run: no flags were cleared and the list was left as it came.
bool EngineForCompiler::clear_symbol_flags_listing_series(CompiledModel& model,
                                                          std::vector<Symbol*>& series) {
    RunContext* context = run_of(&model);
    if (!context) return false;
    context->ClearSymbolFlags(&series);
    return true;
}

void EngineForCompiler::reset_events(CompiledModel& model) {
    if (RunContext* context = run_of(&model)) context->ResetEvents();
}

// Tests the same two conditions as evaluate_value, so true here means that call goes to the engine
// and not to the base class.
bool EngineForCompiler::can_evaluate(const CompiledModel* model) const {
    return parts.evaluator && run_of(model);
}

TaggedValue EngineForCompiler::evaluate_value(const CompiledModel* model, ValueCell* cell) {
    RunContext* context = run_of(model);
    if (!parts.evaluator || !context) return CompilerEngine::evaluate_value(model, cell);
    // The jov:: prefix is needed: without it the name would find this member function and not the
    // engine's free function.
    return jov::evaluate_value(*context, cell);
}

bool EngineForCompiler::folds_builtins() const { return parts.builtin_folds; }

TaggedValue EngineForCompiler::fold_builtin(CompiledModel& model, CodeNode* node) {
    if (!parts.builtin_folds) return CompilerEngine::fold_builtin(model, node);
    return fold_builtin_node(model, node);
}

// Has no fallback: with the folds off, the node is left as it is.
void EngineForCompiler::size_array_node(CompiledModel& model, CodeNode* node, int count,
                                        int first_slot, int fold) {
    if (parts.builtin_folds) size_builtin_node(model, node, count, first_slot, fold);
}

int EngineForCompiler::parse_initializer_list(CompiledModel& model, TaggedValue data,
                                              TaggedValue target, void* owner, int counted_block) {
    // The fallback depends on the evaluator switch alone. Once the evaluator is on, a missing run
    // is an internal error, and the dereference below relies on that error not returning.
    if (!parts.evaluator)
        return CompilerEngine::parse_initializer_list(model, data, target, owner, counted_block);
    RunContext* context = run_of(&model);
    if (!context) fatal_internal_error(kInternalNoRunContext);
    return jov::parse_initializer_list(*context, data, target, owner, counted_block);
}

// False tells the caller that nothing was compiled, so it must deal with the call itself.
bool EngineForCompiler::compile_user_call(CompiledModel& model) {
    if (!parts.user_libraries) return false;
    compile_user_function_call(model);
    return true;
}

void EngineForCompiler::add_prob_scope(CompiledModel& model, Symbol* prob, Event* event) {
    if (parts.value_symbols) jov::add_prob_scope(model, prob, event);
}

// Both ways leave the count in the run's prob_work_count as well as returning it, so a later read
// of RunSetting::ProbWorkCount agrees with the result. The mode matters only to the engine's
// evaluator; the direct way does not use it.
int EngineForCompiler::condition_on_event(CompiledModel& model, Event& event, int mode) {
    RunContext* context = run_of(&model);
    if (parts.prob_evaluator && context) {
        prob_condition_begin(*context, event, mode);
        return context->prob_work_count;
    }
    const int count = direct_conditioning(model, event);
    if (context) context->prob_work_count = count;
    return count;
}

void EngineForCompiler::set_excel_lookup(bool on) {
    // "#options X" switches the lookup rules at once, for the folds of the same compile too.
    if (parts.builtin_folds) builtin_globals.excel_lookup = on ? 1 : 0;
}

void EngineForCompiler::clean_up_failed_run() {
    // The states the events had at the error go to the session log, as a command program that
    // sets them again. A compile error that the compile driver reports itself at the editor
    // leaves them out.
    RunContext* context = bound_run_context();
    if (parts.failed_run_clean_up && context && error_state.compile_error_mode != 1)
        log_event_states(*context);
}

EngineForCompiler& engine_for_compiler() {
    static EngineForCompiler engine;
    return engine;
}

// Installing null hands back the engine installed so far, which is then put back, or replaced by
// the standard object if there was none. Between the two calls no engine is installed, so nothing
// may compile there.
void install_engine_for_compiler() {
    CompilerEngine* installed = install_compiler_engine(nullptr);
    install_compiler_engine(installed ? installed : &engine_for_compiler());
}

void install_compiler_with_engine() {
    install_compiler();
    install_engine_for_compiler();
    install_run_context_error_hooks();
    RunContextResetHooks& hooks = run_context_reset_hooks();
    // The scanner is looked up when the hook runs, not now, so the hook closes whichever scanner
    // is current at the reset.
    hooks.close_scanner = [] { scan_close(scanner_globals.the_scanner); };
    hooks.clear_compiler_state = clear_compiler_state;
}

}  // namespace jov
