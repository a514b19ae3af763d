// The compiled program of one input document: the CompiledModel with its
// compile settings and objective cells. The compiler builds it in the model's
// compile pool; the run records of the engine point at it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/pool.h"
#include "core/system_memory.h"
#include "lang/program.h"
#include "lang/sequence.h"

namespace jov {

struct Symbol;
struct SymbolIndex;
struct SequenceNode;
// The engine's record of one compile-and-run; the compiler only carries the pointer.
struct RunContext;

inline constexpr int kGambleOverrideNone = -2;
inline constexpr int kFastSequenceUndecided = 2;
// ---- Compiled model ----------------------------------------------------------
inline constexpr int kGambleOverrideNameSize = 257;

// One objective function of the sequence header, in the order written.
struct ObjectiveCell {
    ValueCell cell;
    ObjectiveCell* next;
};

// Compile settings and marks of a model that the compile driver copies in
// from the parsers' globals and that the stored model carries.
struct CompileSettings {
    std::int32_t halt_used = 0;           // the expression compiler's "halt" mark
    std::int32_t poke_used = 0;           // the expression compiler's "poke" mark
    std::int32_t user_function_used = 0;  // a user-function library is called
    std::int32_t has_decisions = 0;
    std::int32_t has_chance_events = 0;
    std::int32_t requires_monte_carlo = 0;
    std::int32_t reserved = 0;                 // kept unchanged by copy, save and load
    std::int32_t option_g = 0;                 // preprocessor option G
    std::int32_t value_stride = 0;             // 0 with a utility, else 8
    std::int32_t objective_or_attributes = 0;  // objective list, or more than one attribute
    std::int32_t attribute_offset_bytes = 0;   // (attribute count - 1) x 8
    std::int32_t node_block_bytes = 0;         // bytes of a node's attribute block
    std::int32_t compile_time = 0;             // seconds
    std::int32_t lottery_optimization = 0;     // the run option at the sequence statement
    std::int32_t verbose = 0;
    std::int32_t expression_storage = 0;  // optimisation storage counters
    std::int32_t series_storage = 0;
    std::int32_t lottery_storage = 0;
    std::int32_t decision_without_default = 0;  // a decision without a valid default state
};

struct CompiledModel {
    std::int32_t state = 0;
    std::int32_t quiet = 0;
    std::vector<std::string> metric_ranges;  // keys "workbook\item" of metric links
    std::vector<std::string> driver_ranges;  // keys of driver links
    MemoryPool compile_pool;
    // Times the compile pool went back to the system (Release): pointers into the model taken
    // before a change of this count are stale. New blocks taken since do not count.
    std::uint32_t releases = 0;
    RunContext* owning_run_context = nullptr;
    std::int32_t fast_sequence_evaluation = kFastSequenceUndecided;
    std::int32_t get_pay_by_dialog = 0;
    std::int32_t utility_defined = 0;
    std::int32_t objective_nonlinear = 0;
    std::int32_t pathprob_used = 0;
    void* objective_function = nullptr;
    std::int32_t linearity_question_asked = 0;
    std::int32_t halt_question_asked = 0;
    std::int32_t recursion_budget = 1;
    Event* event_list = nullptr;
    Symbol* symbol_list = nullptr;
    // The same symbols in the order they were made: passes that visit every symbol and need no
    // name order walk this array, whose records lie in pool order, not the list.
    std::vector<Symbol*> symbols;
    SequenceNode* main_sequence = nullptr;
    SequenceNode* main_sequence_last = nullptr;
    Symbol* marked_symbols = nullptr;
    SymbolIndex* symbol_index = nullptr;
    void* referenced_models = nullptr;
    std::int32_t cache_bytes = 0;
    char gamble_override_event[kGambleOverrideNameSize] = {};
    std::int32_t gamble_override_all = 0;
    std::int32_t gamble_override_mode = kGambleOverrideNone;

    // The symbol made last.
    Symbol* last_symbol = nullptr;
    // The newest symbol of every name, by a hash of the name. A slot names its symbol by number
    // (its place in `symbols`, plus one; 0 for an empty slot), so that it takes eight bytes and a
    // large table half the cache it would with a pointer. Open addressing, at most half full;
    // empty or a power of two long.
    struct NameSlot {
        std::uint32_t hash = 0;
        std::uint32_t number = 0;
    };
    std::vector<NameSlot, LargeTableAllocator<NameSlot>> name_slots;
    std::uint32_t names_used = 0;
    // The symbol made last, when its slot is not written yet, with its hash and number; and the
    // named symbol made before it (null when there is none).
    Symbol* name_pending = nullptr;
    std::uint32_t name_pending_hash = 0;
    std::uint32_t name_pending_number = 0;
    Symbol* name_prior = nullptr;
    // The names of the model's last compile: the size the next compile's table starts at.
    std::uint32_t names_expected = 0;
    // The events by a hash of their names, for the lookup of an event by name. The table
    // describes the list whose head and tail it recorded: a lookup that finds either changed
    // (events put in front or added behind by other code, a list replaced) builds it again from
    // the list; new_event keeps it up. Code that renames or unlinks an event inside the list
    // calls forget_event_index. Open addressing; empty or a power of two long.
    struct EventSlot {
        Event* event = nullptr;
        std::uint32_t hash = 0;
    };
    std::vector<EventSlot> event_slots;
    Event* event_slots_head = nullptr;
    Event* event_slots_tail = nullptr;
    std::uint32_t events_indexed = 0;
    // Room in the compile pool that symbol records and index nodes are cut from in turn, so
    // they lie together and a new symbol costs no search of the pool's free chain.
    char* symbol_room = nullptr;
    std::uint32_t symbol_room_left = 0;
    // The index leaf that holds last_symbol and its position there: where a new name that sorts
    // right after it goes.
    SymbolIndex* last_leaf = nullptr;
    std::int32_t last_place = 0;
    // A symbol of this compile was given a link state (declared only, driver or metric): only
    // then has the check after the declarations anything to look at.
    bool link_states_used = false;
    // Cost mode of binary declarations: 1 true cost, 2 false cost, 0 off.
    std::int32_t binary_cost_mode = 0;
    // The model still asks about missing default states (until "Yes All").
    std::int32_t ask_default_states = 1;
    // Compiler defaults set by every reset.
    std::int32_t compiler_defaults[3] = {1, 1, 1};
    // Settings and marks that travel with a stored model (cleared by Reset).
    CompileSettings settings;
    // The sequence parser's fields: header counts, node lists, tree statistics.
    SequenceFields sequence;
    // The sequence header: objective functions and constraint.
    ObjectiveCell* objectives = nullptr;   // null: the single default objective
    ValueCell* constraint = nullptr;       // or the first objective's cell ("*")
    std::int32_t rollback_constraint = 0;  // written "rollback_constraint"
    std::int32_t has_sequence = 0;         // a sequence statement was read
    // A generated or converted program (not written by the user) was compiled into it.
    std::int32_t generated_source = 0;

    CompiledModel();
    ~CompiledModel();
    CompiledModel(const CompiledModel&) = delete;
    CompiledModel& operator=(const CompiledModel&) = delete;
    // Clears every list head, count and flag; leaves the compile pool alone.
    void Reset();
    // Returns the compile pool to the system and resets.
    void Release();
    Event* FindEvent(std::string_view name) const;
    Symbol* FindSymbol(std::string_view name) const;
};

bool compiled_model_is_empty(const CompiledModel& model);
// Records that `model` refers to `other`. Engine error 4 when the compile pool
// cannot supply the node.
void compiled_model_add_reference(CompiledModel& model, CompiledModel* other);
// The models `model` refers to, the one recorded last first.
std::vector<CompiledModel*> compiled_model_references(const CompiledModel& model);

}  // namespace jov
