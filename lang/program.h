// Records of a compiled program that the compiler stages and the engine share:
// value cells with their reference leaves, events with their influence links,
// and the branch groups of the sequence. All of them live in the compile pool
// of their CompiledModel, are zero-filled when made, and go with that pool.
//
// Each stage fills in its own fields; the symbol table and the run context
// read the ones named here (states, influence lists, reference leaves).
#pragma once

#include <cstdint>

namespace jov {

struct Symbol;
struct Event;
struct EventNode;
struct SequenceNode;

// Tagged 64-bit value held as a double: when its top 16 bits are one of the
// tags -1 to -8 the low 48 bits are a pointer, else it is a plain double.
using TaggedValue = double;

// The unit of compiled data. `code` is the head of the cell's leaf chain, or
// its InfluenceRecord when the cell has one (flag 0x2).
struct ValueCell {
    std::uint32_t flags;
    void* code;
    TaggedValue value;
};

// A leaf of a cell's code: a reference to a Symbol, an attribute ("$") leaf
// or a branch marker; leaves are chained through next_leaf in source order.
struct CodeLeaf {
    void* parent;
    std::int32_t slot;
    std::int32_t index;
    std::uint32_t flags;
    CodeLeaf* next_leaf;
    CodeLeaf* next_referrer;  // next leaf reading the same Symbol; a branch marker's target
    ValueCell* cell;
    Symbol* symbol;  // null for an attribute leaf or a branch marker
    void* owner;
};

// The influencing events of a cell with their value cache; the cell's leaf
// chain moves here when the record is attached. Entries follow the header.
struct InfluenceRecord {
    double* cache;
    CodeLeaf* chain;
    std::uint32_t count;
    std::int32_t index;
};

// A named distribution used by a chance event's probability group (the
// group's cells are named-distribution elements whose reference leaves have
// it as owner). The parameter cells follow the record, then one x-value cell
// per state when x_values is set.
struct DistributionUse {
    Event* event;
    std::int32_t first_cell;
    std::int32_t parameter_count;
    std::int32_t x_values;
    Symbol* symbol;
    DistributionUse* next_use;
    // Row of the named-distribution table (its distribution code); set by the engine's parser.
    std::int32_t distribution_code;

    ValueCell* cells() { return reinterpret_cast<ValueCell*>(this + 1); }
};

// One dependency of a Symbol (or of a chance event's probability table) on an
// Event. `stride` is the product of the state counts of the links before it.
struct InfluenceLink {
    Event* event;
    Symbol* symbol;
    InfluenceLink* next_of_event;   // the event's dependants list
    InfluenceLink* next_of_symbol;  // the symbol's influence list
    std::int32_t stride;
    std::int32_t work[2];
};

// One branch clause of an event node of the sequence; its states are the
// subset of the event's states that the clause (the path) allows.
struct BranchGroup {
    SequenceNode* next;
    std::int32_t verb;
    std::int32_t group_flags;
    std::uint16_t connective;
    std::uint16_t form;
    EventNode* owner;
    BranchGroup* next_group;
    BranchGroup* previous_group;
    void* dependents;
    void* linked_nodes;
    void* dependent_set;
    std::int32_t state_count;
    std::int32_t* states;
    void* rollback;
    void* source;
};

// Event kinds.
inline constexpr std::int32_t kEventControlled = 1;
inline constexpr std::int32_t kEventDecision = 2;
inline constexpr std::int32_t kEventChance = 3;

// Event flags.
inline constexpr std::uint32_t kEventActive = 0x1;
inline constexpr std::uint32_t kEventProbMarked = 0x8;
inline constexpr std::uint32_t kEventOverride = 0x20;
inline constexpr std::uint32_t kEventDefaultAnswered = 0x80;
inline constexpr std::uint32_t kEventInTree = 0x400;

// Event table flags.
inline constexpr std::uint32_t kTableCellPointers = 0x1;

// Room for an event or value name (up to 257 characters) and its NUL.
inline constexpr int kNameField = 258;

// A state name: its length, its text and a NUL.
struct StateName {
    std::uint16_t length;
    char text[1];
};

// A decision, chance or controlled event with its states.
struct Event {
    Event* next;
    void* work_links[3];
    InfluenceLink* influence_list;    // conditioning events, last named first
    InfluenceLink* dependent_chance;  // chance events conditioned on this one
    InfluenceLink* dependants;        // symbols that depend on the event
    BranchGroup* current_group;       // while the event is on the path being parsed
    void* sequence_uses[2];
    void* rollback_container;
    std::int32_t kind;
    std::int32_t reserved;
    std::uint32_t flags;
    std::uint32_t table_flags;
    std::uint16_t reserved16;
    std::int32_t state_count;
    std::int32_t current_state;
    StateName** state_names;  // one per state; null when the states have no names
    std::int32_t chosen_state;
    std::int32_t default_state;  // -1 when none
    std::int32_t tree_level;
    std::int32_t decision_number;
    void* probability_cells;  // a block of cells, or cell pointers (kTableCellPointers)
    double* state_values[2];
    std::uint16_t name_length;
    char name[kNameField];
};

}  // namespace jov
