/*
 * Keeps the lifetime and the simple lookups of one compiled program. Construction and Reset put
 * the compile bookkeeping at its starting values without freeing memory, while Release and the
 * destructor give the pool back, which ends the life of the blocks the lists point into. Lookups
 * walk the linked lists from the head and return null when nothing matches. References to other
 * models are pool nodes too, so they vanish with the pool, but the models they point at are not
 * owned.
 */
#include "lang/compiled_model.h"

#include <cstring>

#include "core/pool.h"
#include "lang/symbols.h"

namespace jov {

namespace {

// A node of the referenced-models list.
struct ModelReference {
    ModelReference* next;
    CompiledModel* model;
};

}  // namespace

// ---- Compiled model -----------------------------------------------------------------------

CompiledModel::CompiledModel() { Reset(); }

CompiledModel::~CompiledModel() { pool_release_all(compile_pool); }

void CompiledModel::Reset() {
    state = 0;
    get_pay_by_dialog = 0;
    utility_defined = 0;
    objective_nonlinear = 0;
    pathprob_used = 0;
    objective_function = nullptr;
    linearity_question_asked = 0;
    halt_question_asked = 0;
    recursion_budget = 1;
    event_list = nullptr;
    symbol_list = nullptr;
    symbols.clear();
    main_sequence = nullptr;
    main_sequence_last = nullptr;
    marked_symbols = nullptr;
    symbol_index = nullptr;
    referenced_models = nullptr;
    generated_source = 0;
    cache_bytes = 0;
    // Must run before the counts are cleared below. With 5 slots written and one name pending it
    // stores 6; a second reset in a row finds both at zero and keeps that 6 instead of losing the
    // size hint.
    if (names_used || name_pending) names_expected = names_used + (name_pending ? 1 : 0);
    name_slots.clear();
    names_used = 0;
    name_pending = nullptr;
    name_prior = nullptr;
    event_slots.clear();
    event_slots_head = nullptr;
    event_slots_tail = nullptr;
    events_indexed = 0;
    symbol_room = nullptr;
    symbol_room_left = 0;
    last_leaf = nullptr;
    last_place = 0;
    last_symbol = nullptr;
    link_states_used = false;
    binary_cost_mode = 0;
    ask_default_states = 1;
    compiler_defaults[0] = compiler_defaults[1] = compiler_defaults[2] = 1;
    settings = CompileSettings{};
    metric_ranges.clear();
    driver_ranges.clear();
    sequence = SequenceFields{};
    objectives = nullptr;
    constraint = nullptr;
    rollback_constraint = 0;
    has_sequence = 0;
}

// The pool goes first and Reset last, so no list head is left pointing into returned memory.
void CompiledModel::Release() {
    pool_release_all(compile_pool);
    ++releases;
    Reset();
}

Event* CompiledModel::FindEvent(std::string_view name) const {
    for (Event* e = event_list; e; e = e->next) {
        if (e->name_length == name.size() && std::memcmp(e->name, name.data(), name.size()) == 0)
            return e;
    }
    return nullptr;
}

Symbol* CompiledModel::FindSymbol(std::string_view name) const {
    for (Symbol* s = symbol_list; s; s = s->next) {
        if (s->name_view() == name) return s;
    }
    return nullptr;
}

bool compiled_model_is_empty(const CompiledModel& model) {
    // Looks at three heads only, so a model whose settings or marks are set can still count as
    // empty.
    return !model.main_sequence && !model.event_list && !model.symbol_list;
}

void compiled_model_add_reference(CompiledModel& model, CompiledModel* other) {
    auto* node = static_cast<ModelReference*>(
        pool_alloc_checked(model.compile_pool, sizeof(ModelReference)));
    node->model = other;
    node->next = static_cast<ModelReference*>(model.referenced_models);
    model.referenced_models = node;
}

std::vector<CompiledModel*> compiled_model_references(const CompiledModel& model) {
    std::vector<CompiledModel*> out;
    for (auto* node = static_cast<const ModelReference*>(model.referenced_models); node;
         node = node->next)
        out.push_back(node->model);
    return out;
}

}  // namespace jov
