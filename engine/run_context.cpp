/*
 * Keeps the state of one evaluation run and ties it to the thread that runs it. A thread finds its
 * run through an explicit binding or, without one, through a pointer kept by the run's owner; the
 * error hooks at the end use the same lookup to clean up after a failure. The run context owns an
 * engine pool and a rollback pool, while its sub-states point back to it. Its reset gives back
 * single chunks, calls the hooks that other modules install, releases the compiled model and
 * empties the engine pool last, so the order of those steps matters. The rest prepares events and
 * symbols for evaluation and decides whether fast sequence evaluation may be used.
 */
#include "engine/run_context.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "engine/collector.h"
#include "lang/code.h"
#include "lang/settings.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "platform/profile.h"

namespace jov {

namespace {

// The thread's bound run context; `bound_set` tells a binding of null (nothing runs) from none.
thread_local RunContext* bound = nullptr;
thread_local bool bound_set = false;
// Where the thread's owner of a run in progress keeps it (keep_run_record); null: nowhere.
thread_local RunContext** run_record = nullptr;

}  // namespace

// An explicit binding wins even when it is null. Otherwise the owner's pointer is read afresh at
// every call, so the owner can switch runs by changing that pointer alone.
RunContext* bound_run_context() {
    if (bound_set) return bound;
    return run_record ? *run_record : nullptr;
}

// Stores the address of the owner's pointer, not the context. That pointer must therefore stay
// alive until forget_run_record is called on the same thread.
void keep_run_record(RunContext** record) { run_record = record; }

// Does nothing when another record has been kept since, so an owner that leaves late cannot drop
// its successor's record.
void forget_run_record(RunContext** record) {
    if (run_record == record) run_record = nullptr;
}

// Saves both the pointer and the flag, so bindings nest. They must end in reverse order and on the
// thread that made them, because each destructor puts back what it found.
RunBinding::RunBinding(RunContext* context) : previous_(bound), previous_set_(bound_set) {
    bound = context;
    bound_set = true;
}

RunBinding::~RunBinding() {
    bound = previous_;
    bound_set = previous_set_;
}

// A model without an owning context needs a non-null run bound to the thread, since the result is
// dereferenced untested.
RunContext& sequence_context(CompiledModel& model) {
    return model.owning_run_context ? *model.owning_run_context : *bound_run_context();
}

namespace {

constexpr const char* kPathprobWarning =
    "Fast sequence evaluation not valid with \"pathprob\" (\"$0\").";
constexpr const char* kLinearityQuestion =
    "For Fast sequence evaluation to function properly, the objective and utility functions must be linear (e.g., Weight1 * Attribute1 + Weight2 * Attribute2). Some examples of non-linear functions are those that use @min, @max, @if or division.\n\nAre the objective and utility functions linear?";
constexpr const char* kHaltQuestion =
    "For Fast sequence evaluation to function properly, the conditions under which the halt function are executed must not depend on the state of events.\n\nIs this requirement satisfied?";

// Returns a chunk to the engine pool and nulls its pointer.
template <typename T>
void give_back(MemoryPool& pool, T*& p) {
    // The pointer is taken by reference and nulled, so giving back the same field twice does
    // nothing the second time.
    if (p) pool_free(pool, p);
    p = nullptr;
}

// The objective function is one plain reference to a value.
bool plain_reference(const ValueCell* cell) {
    if (!cell || (cell->flags & kCellValid) || !cell->code) return false;
    // The code pointer is untyped: the flag tells whether it leads to an influence record, whose
    // chain holds the leaves, or straight to a leaf.
    const CodeLeaf* leaf = (cell->flags & kCellInfluenceRecord)
                               ? static_cast<const InfluenceRecord*>(cell->code)->chain
                               : static_cast<const CodeLeaf*>(cell->code);
    // No next leaf and no parent means the expression is a single term. It must also fetch a
    // symbol that is not an attribute; Weight1 * Attribute1, with several leaves, fails.
    return leaf && !leaf->next_leaf && !leaf->parent && leaf->symbol &&
           (leaf->flags & kLeafFetch) && !(leaf->flags & kLeafAttribute);
}

}  // namespace

// ---- Reduction request, policy store ------------------------------------------------------

void reduction_init(ReductionRequest& request) {
    request.reduced_states = 3;
    request.moment_count = 0;
    request.moments = nullptr;
    request.distribution_name = nullptr;
}

void policy_store_init(PolicyDataStore& store) {
    // These four fields are set here because policy_store_clear leaves them alone: clearing a
    // store keeps its owner and its links.
    store.attached_result = nullptr;
    store.owner = nullptr;
    store.compiled_model = nullptr;
    store.flags = 0;
    policy_store_clear(store);
}

// Forgets the memory without freeing it. Whoever needs the chunk returned must do that before
// calling this.
void policy_store_clear(PolicyDataStore& store) {
    store.element_count = 0;
    store.reserved_size = 0;
    store.base = nullptr;
    store.committed_size = 0;
    store.used_size = 0;
    store.start_offset = 0;
    store.cursor = nullptr;
    store.records_attributes = 0;
    store.recorded_depth = 0;
    store.int_fields[0] = store.int_fields[1] = 0;
}

// ---- Rollback state -----------------------------------------------------------------------

void RollbackFlags::Reset() {
    *this = {.fast_sequence = fast_sequence,
             .simulation_mode = simulation_mode,
             .portfolio_run = portfolio_run,
             .export_flags = export_flags,
             .running = running,
             .evaluation_method = evaluation_method,
             .sensitivity_flags = sensitivity_flags,
             .automated_caller = automated_caller,
             .subtree_run = subtree_run};
}

// The fields named here survive; the others return to their defaults. The new value is built in
// full before it is assigned, so reading the old fields inside it is sound. A field added to the
// struct is reset unless it is listed here too.
void PolicyRecording::Reset() {
    *this = {.policy_depth = policy_depth,
             .record_policy = record_policy,
             .compare_policy = compare_policy,
             .policy_changed = policy_changed,
             .utility_policy_changed = utility_policy_changed,
             .record_zero_probability_alternatives = record_zero_probability_alternatives};
}

void AttributeBuffers::Reset() {
    *this = {.objective_count = objective_count,
             .recorded_attribute_count = recorded_attribute_count};
}

void ProfileRequest::Reset() { *this = {.profiled_alternatives = profiled_alternatives}; }

void OutputSwitches::Reset() {
    *this = {.tree_display_levels = tree_display_levels, .show_progress = show_progress};
}

// Nothing survives here, information_mode included, so RunContext::Reset has to test that mode
// before it resets the rollback state.
void InformationState::Reset() { *this = {}; }

// Leaves the back pointer to the run context and the rollback pool untouched; the pool is emptied
// when the context is destroyed.
void RollbackState::Reset() {
    flags.Reset();
    policy.Reset();
    buffers.Reset();
    profile.Reset();
    output.Reset();
    information.Reset();
}

// ---- Distribution collector ---------------------------------------------------------------

void DistributionCollector::Reset() {
    // Pointers that are not copied into the fresh object are dropped, not freed, so Release must
    // come first unless the whole engine pool is about to go. The sample buffers and their
    // capacity are carried over for reuse.
    DistributionCollector fresh;
    fresh.owner = owner;
    fresh.store_flag = store_flag;
    fresh.sample_probabilities = sample_probabilities;
    fresh.sample_values = sample_values;
    fresh.sample_capacity = sample_capacity;
    *this = fresh;
}

void DistributionCollector::Release() {
    // Without an owner there is no pool to give the chunks back to.
    if (!owner) return;
    MemoryPool& pool = owner->engine_pool;
    if (area_base) {
        // The decision area: a null-ended table of record groups.
        for (void** entry = static_cast<void**>(area_base); *entry; ++entry)
            give_back(pool, *entry);
        // The table goes after its entries because the loop above reads it up to the closing null.
        // With area_base nulled, a second Release skips this block, though the hook below runs
        // again.
        give_back(pool, area_base);
    }
    area_cursor = nullptr;
    give_back(pool, capture_area);
    // The per-node records and the level slots belong to the sequence.
    if (auto hook = run_context_reset_hooks().release_collector_state) hook(*owner);
}

// ---- Run options --------------------------------------------------------------------------

RunOptions::RunOptions() {
    // Gives a known zero to whatever SetDefaults does not name, padding included.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    SetDefaults();
}

void RunOptions::SetDefaults() {
    expression_optimization = 1;
    series_optimization = 1;
    lottery_optimization = 0;
    links_sequence_mode = 0;
    AllowEventAlreadyActive = 0;
    distributed_sampling = 1;
    pure_monte_carlo = 0;
    sample_branch_randomly = 1;
    samples_initial = 1000;
    samples_restart = 100;
    record_endpoints = 0;
    fat_policy = 0;
    large_endpoint_display = 2;
    IgnoreUnsuppDataTypes = 0;
    AlreadyActivePenalty = kDefaultAlreadyActivePenalty;
    initial_alternatives_profile = 2;
    value_correlations = 0;
    policy_tree = 1;
    policy_summary = 0;
    value_of_information = 0;
    risk_profile = 1;
    risk_profile_attribute = 1;
    policy_levels = 0;
    tornado_kind = -1;
    rainbow_kind = -1;
    evaluation_method = -1;
    distribution_intervals = kDefaultDistributionIntervals;
    all_samples = 0;
    distribution_graph_format = -1;
    option_value_default_states = 0;
    subtree_profile_from_policy_tree = 0;
    clear_outputs_silently = 0;
}

// A bytewise copy, so the options must stay plain data: a string or vector member would end up
// shared by two objects and be freed twice.
void RunOptions::CopyFrom(const RunOptions& src) {
    std::memcpy(static_cast<void*>(this), &src, sizeof(*this));
}

// Overwrites three of the values given by SetDefaults, so it has to run after it to have an
// effect.
void RunOptions::ReadProfile() {
    AllowEventAlreadyActive = lang_settings.allow_event_already_active;
    IgnoreUnsuppDataTypes = lang_settings.ignore_unsupp_data_types;
    AlreadyActivePenalty = lang_settings.already_active_penalty;
}

// ---- Run context --------------------------------------------------------------------------

RunContextResetHooks& run_context_reset_hooks() {
    // One table serves all threads, built at first use. A hook may be left null, which is why
    // callers test it before the call.
    static RunContextResetHooks hooks;
    return hooks;
}

RunContext::RunContext() {
    policy_store_init(own_policy_store);
    distribution_intervals = kDefaultDistributionIntervals;
    partial_copy = 1;
    endpoint_hook_on = 0;
    command_program_running = 0;
    depth = 0;
    current_utility_node = nullptr;
    prob_work_count = 0;
    compiled_model = nullptr;
    run_options = nullptr;
    // The sub-states, and link_context below, hold this object's address, so a context must not be
    // copied or moved bytewise.
    rollback_state.run_context = this;
    distribution_collector.owner = this;
    // Has to follow policy_store_init, which nulls the owner.
    own_policy_store.owner = this;
    endpoint_database.run_context = this;
    policy_store_in_use = nullptr;
    link_context = this;
    saved_probability_states = nullptr;
    run_driver_flag = 0;
    reduction_init(reduction_request);
    std::memset(engine_random_state, 0, sizeof(engine_random_state));
    std::memset(saved_random_state, 0, sizeof(saved_random_state));
    std::memset(library_random_state, 0, sizeof(library_random_state));
    ClearExtras();
}

RunContext::~RunContext() {
    // Keeps bound_run_context from returning a destroyed context through the owner's record. Both
    // tests see just the variables of the thread that runs the destructor.
    if (run_record && *run_record == this) *run_record = nullptr;
    // bound_set stays as it is, so the thread then reads as bound to nothing and does not fall
    // back to the record.
    if (bound == this) bound = nullptr;
    // Samples kept whole by a run whose profile was never made go with the context.
    collector_free(distribution_collector);
    pool_release_all(rollback_state.rollback_pool);
    pool_release_all(engine_pool);
}

void RunContext::ClearExtras() {
    run_document = nullptr;
    expected_value = 0.0;
    certain_equivalent = 0.0;
}

void RunContext::Reset(bool release_policy_data, bool refresh) {
    const RunContextResetHooks& hooks = run_context_reset_hooks();
    DistributionCollector& collector = distribution_collector;

    // Read before rollback_state.Reset() clears the mode. In information mode these chunks are not
    // given back one by one; they go with the engine pool at the end.
    if (!rollback_state.information.information_mode) {
        if (collector.base_record) {
            give_back(engine_pool, collector.base_record);
            collector.current_record = nullptr;
            if (collector.base_utility_record)
                give_back(engine_pool, collector.base_utility_record);
            collector.current_utility_record = nullptr;
        }
        collector.Release();
    }

    // Blocks pushed by the prob evaluator; each starts with its link.
    while (saved_probability_states) {
        // The link lies inside the block, so the head moves on before the block is freed. With A
        // linked to B, the head becomes B, then A is freed.
        void* block = saved_probability_states;
        saved_probability_states = *static_cast<void**>(block);
        pool_free(engine_pool, block);
    }

    if (hooks.close_scanner) hooks.close_scanner();
    if (hooks.reset_analysis_state) hooks.reset_analysis_state();
    if (hooks.unwind_evaluation) hooks.unwind_evaluation(*this);
    if (hooks.clear_compiler_state) hooks.clear_compiler_state();

    reduction_init(reduction_request);
    rollback_state.Reset();

    if (hooks.release_spreadsheet) hooks.release_spreadsheet(*this);

    // A reset always discards the compiled program.
    if (compiled_model) compiled_model->Release();

    // Drops the remaining pointers into the engine pool, so the Release inside ReleaseResults
    // finds no area to free and just calls its hook.
    collector.Reset();
    ClearExtras();

    // RollbackFlags::Reset carries this flag over, so it has to be cleared by hand.
    rollback_state.flags.running = 0;
    if (hooks.clear_run_globals) hooks.clear_run_globals();
    if (hooks.reset_libraries) hooks.reset_libraries();

    ReleaseResults(release_policy_data, refresh);
    // Last, because the steps above still read chunks of this pool and give them back one at a
    // time.
    pool_release_all(engine_pool);
}

void RunContext::ReleaseResults(bool release_policy_data, bool refresh) {
    if (release_policy_data && !rollback_state.policy.keep_policy_data) {
        auto release = [&](PolicyDataStore& store) {
            // Without a hook the store's fields are merely cleared and no memory is returned here.
            if (auto hook = run_context_reset_hooks().release_policy_store)
                hook(store, refresh);
            else
                policy_store_clear(store);
        };
        if (policy_store_in_use) release(*policy_store_in_use);
        // The store in use may be the context's own, which must be released once. If it is null or
        // belongs elsewhere, the own store is released here as well.
        if (policy_store_in_use != &own_policy_store) release(own_policy_store);
    }
    // Runs even when the policy data is kept.
    distribution_collector.Release();
}

namespace {

// Brings into the cache the dependants lists of the events from `first` up to `end` and the
// symbols on them, which setting the events' states then reads. The lists are followed side by
// side, so that their misses overlap: a list is a chain of links made as the program was read,
// far apart in the pool. Reads only. Inlined: a call of it would change nothing a compiler can
// see, and be dropped.
constexpr int kFetchedEvents = 8;
[[gnu::always_inline]] inline void fetch_dependants(const Event* first, const Event* end) {
    // Holds kFetchedEvents entries with no bounds check, so the caller must not pass a longer
    // stretch of events.
    const InfluenceLink* lists[kFetchedEvents];
    int count = 0;
    for (const Event* e = first; e != end; e = e->next) lists[count++] = e->dependants;
    // Each round moves every unfinished list on by one link. Lists of three and one links take
    // three rounds, and a fourth finds them all ended and stops.
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < count; ++i) {
            const InfluenceLink* l = lists[i];
            if (!l) continue;
            if (const Symbol* s = l->symbol) {
                __builtin_prefetch(&s->referrer_list);
                __builtin_prefetch(&s->state_word);
            }
            lists[i] = l->next_of_event;
            more = true;
        }
    }
}

}  // namespace

void RunContext::ResetEvents() {
    if (!compiled_model) return;
    const Event* fetched = compiled_model->event_list;  // the first event not yet fetched
    for (Event* e = compiled_model->event_list; e; e = e->next) {
        if (e == fetched) {
            // Moves the mark up to eight events ahead, so the next fetch happens when the loop
            // reaches it. With 20 events the fetches come at the 1st, 9th and 17th, the last
            // covering four; the mark is then null and matches no event.
            for (int n = 0; fetched && n < kFetchedEvents; ++n) fetched = fetched->next;
            fetch_dependants(e, fetched);
        }
        e->flags = 0;
        // A negative default state counts as state 0: -1 gives 0, while 2 stays 2.
        assign_event_state(*e, e->default_state < 0 ? 0 : e->default_state);
        if (auto hook = run_context_reset_hooks().mark_event_nodes_stale) hook(*e);
        e->current_group = nullptr;
    }
}

// Clears the state bits outside kLinkStateBits in each symbol and zeroes the element flags of
// series. Series symbols are appended to the caller's list if one is given; the list is not
// emptied first.
void RunContext::ClearSymbolFlags(std::vector<Symbol*>* series) {
    if (!compiled_model) return;
    // The records lie apart in the pool and are seldom in the cache when this runs: each is
    // fetched a few symbols ahead of its turn, so that the misses overlap.
    constexpr std::size_t kAhead = 32;
    Symbol* const* symbols = compiled_model->symbols.data();
    const std::size_t count = compiled_model->symbols.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The second argument asks for the line in order to write it. With 100 symbols the last
        // fetch is made at index 67, for symbol 99.
        if (i + kAhead < count) __builtin_prefetch(&symbols[i + kAhead]->state_word, 1);
        Symbol* s = symbols[i];
        // A word with no bit to clear is not written: its line stays clean.
        if (s->state_word & ~kLinkStateBits) s->state_word &= kLinkStateBits;
        if (s->kind != kKwSeries) continue;
        if (series) series->push_back(s);
        // Both bounds are included, at one byte per element: -2 to 3 clears 6 bytes. The test
        // keeps out an inverted range, where a difference of -2 would turn into a huge unsigned
        // size.
        if (s->element_flags && s->high_bound() >= s->low_bound()) {
            std::memset(s->element_flags, 0,
                        static_cast<std::size_t>(s->high_bound() - s->low_bound()) + 1);
        }
    }
}

// Can turn the evaluation off but not on, since both checks need it already on. The answers and
// the asked flags live in the model, so later calls return the stored result without asking again.
bool RunContext::CheckFastSequence() {
    if (!compiled_model) return false;
    CompiledModel& m = *compiled_model;
    if (m.fast_sequence_evaluation && !m.linearity_question_asked) {
        m.linearity_question_asked = 1;
        auto* objective = static_cast<ValueCell*>(m.objective_function);
        if (m.pathprob_used) {
            show_warning(kPathprobWarning);
            m.fast_sequence_evaluation = 0;
        } else if (objective && plain_reference(objective) && !m.objective_nonlinear) {
            // A single value reference is linear by itself, so no question is needed. With no
            // objective and no non-linear mark, neither this branch nor the next applies and the
            // setting stays.
            m.fast_sequence_evaluation = 1;
        } else if (m.objective_nonlinear || objective) {
            // Nobody can answer in batch and automation runs: a non-linear objective must not
            // be rolled back by fast sequence evaluation unless the program says "#options +n".
            const bool unattended = error_state.batch_mode || error_state.started_for_automation;
            // The unattended test comes first, so no prompt is opened in batch or automation runs
            // and the evaluation is turned off.
            m.fast_sequence_evaluation = !unattended && ask_yes_no(kLinearityQuestion) ? 1 : 0;
        }
    }
    // Only a program that calls halt has conditions to ask about.
    if (m.fast_sequence_evaluation && !m.halt_question_asked && m.settings.halt_used) {
        m.halt_question_asked = 1;
        m.fast_sequence_evaluation = ask_yes_no(kHaltQuestion) ? 1 : 0;
    }
    return m.fast_sequence_evaluation != 0;
}

// ---- Error path ---------------------------------------------------------------------------

void install_run_context_error_hooks() {
    // The context is looked up when the error strikes, on the failing thread, so one installation
    // serves successive runs. With nothing bound the hook does nothing.
    set_error_hook(ErrorHook::ClearSymbolFlags, [] {
        if (RunContext* context = bound_run_context()) context->ClearSymbolFlags();
    });
    set_error_hook(ErrorHook::ResetRunContext, [] {
        RunContext* context = bound_run_context();
        if (!context) return;
        // A full reset would release the compiled model and the engine pool. While a command
        // program runs, just the evaluation is unwound and the rest of the context stays.
        if (!context->command_program_running) {
            context->Reset(true, true);
        } else if (auto hook = run_context_reset_hooks().unwind_evaluation) {
            hook(*context);
        }
    });
}

}  // namespace jov
