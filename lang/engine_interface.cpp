/*
 * Supplies the fallback answers the compiler gets while no engine is installed, and keeps the
 * pointer through which it reaches the current one. Calls go through compiler_engine() to
 * whichever object installed_engine points at, so an override takes effect as soon as it is
 * installed. Queries here answer zero, null or false, and most actions do nothing; the few that
 * must deliver a result raise an error instead.
 */
#include "lang/engine_interface.h"

#include "core/errors.h"
#include "lang/compiled_model.h"
#include "lang/sequence.h"

namespace jov {

namespace {

constexpr int kInternalNoFoldHook = 16;

CompilerEngine no_engine;
// Never null, so callers can use the reference without a check. The pointer does not own its
// target: an installed engine must outlive its installation.
CompilerEngine* installed_engine = &no_engine;

}  // namespace

CompilerEngine::~CompilerEngine() = default;

std::int32_t CompilerEngine::setting(const CompiledModel*, RunSetting) const { return 0; }

void CompilerEngine::set_setting(const CompiledModel*, RunSetting, std::int32_t) {}

Event* CompilerEngine::information_event(const CompiledModel&) const { return nullptr; }

Event* CompilerEngine::control_event(const CompiledModel&) const { return nullptr; }

// The caller gets a reference it can change, so this needs real storage; the one static counter is
// shared by all models and keeps its value between calls.
std::int32_t& CompilerEngine::node_depth(const CompiledModel&) {
    static std::int32_t detached = 0;
    return detached;
}

CompiledModel* CompilerEngine::current_model() const { return nullptr; }

RunContext* CompilerEngine::link_context(const CompiledModel&) const { return nullptr; }

std::size_t CompilerEngine::engine_pool_bytes(const CompiledModel&) const { return 0; }

bool CompilerEngine::engine_pool_in_use(const CompiledModel&) const { return false; }

void CompilerEngine::clear_symbol_flags(CompiledModel&) {}

// False leaves `series` untouched, so a caller must not take its contents as the model's list.
bool CompilerEngine::clear_symbol_flags_listing_series(CompiledModel&, std::vector<Symbol*>&) {
    return false;
}

void CompilerEngine::reset_events(CompiledModel&) {}

bool CompilerEngine::can_evaluate(const CompiledModel*) const { return false; }

TaggedValue CompilerEngine::evaluate_value(const CompiledModel*, ValueCell*) {
    raise_engine_error(kErrConstantRequired);
}

bool CompilerEngine::folds_builtins() const { return false; }

// Reached only if a caller ignored folds_builtins(), hence an internal error rather than a program
// error.
TaggedValue CompilerEngine::fold_builtin(CompiledModel&, CodeNode*) {
    fatal_internal_error(kInternalNoFoldHook);
}

void CompilerEngine::size_array_node(CompiledModel&, CodeNode*, int, int, int) {}

int CompilerEngine::parse_initializer_list(CompiledModel&, TaggedValue, TaggedValue, void*, int) {
    raise_error_text("Initializer lists are not available");
}

void* CompilerEngine::make_rollback_container(CompiledModel&, Event&) { return nullptr; }

bool CompilerEngine::compile_user_call(CompiledModel&) { return false; }

void CompilerEngine::add_prob_scope(CompiledModel&, Symbol*, Event*) {}

int CompilerEngine::condition_on_event(CompiledModel& model, Event& event, int) {
    return direct_conditioning(model, event);
}

void CompilerEngine::fill_empty_link_cells(CompiledModel&) {}

void CompilerEngine::set_excel_lookup(bool) {}

void CompilerEngine::clean_up_failed_run() {}

CompilerEngine& compiler_engine() { return *installed_engine; }

// The base class is reported as null, so passing the result back restores the earlier state:
// installing A first returns null, and installing that null brings back no_engine.
CompilerEngine* install_compiler_engine(CompilerEngine* engine) {
    CompilerEngine* before = installed_engine == &no_engine ? nullptr : installed_engine;
    installed_engine = engine ? engine : &no_engine;
    return before;
}

}  // namespace jov
