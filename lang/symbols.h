// The symbol table of a compiled model: every named value of the program is a
// Symbol, found by name through a hash table and kept in one list sorted by name,
// placed there through a SymbolIndex tree. Also the
// lookups of values, events and event states by the current token, and the
// check that the influencing events of a value are in a known state wherever
// the decision tree uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lang/program.h"
#include "lang/words.h"

namespace jov {

struct CompiledModel;

// Symbol kinds: the token code of the declaring keyword, and two of their own.
inline constexpr std::int32_t kSymbolArrayFormula = 13;
inline constexpr std::int32_t kKindArrayFormula = kSymbolArrayFormula;
inline constexpr std::int32_t kKindConst = kKwConst;
inline constexpr std::int32_t kKindValue = kKwValue;
inline constexpr std::int32_t kKindArray = kKwArray;
inline constexpr std::int32_t kKindSeries = kKwSeries;
inline constexpr std::int32_t kKindProb = kKwProb;
inline constexpr std::int32_t kKindState = kKwState;
inline constexpr std::int32_t kKindStatename = kKwStatename;
inline constexpr std::int32_t kKindRequest = kKwRequest;
inline constexpr std::int32_t kKindRequestMultiple = kKwRequestMultiple;
inline constexpr std::int32_t kKindNa = kFnNa;  // the hidden symbol that holds "@na"

// State-word bits.
inline constexpr std::uint32_t kSymbolEvaluationBits = 0x1 | 0x2 | 0x4 | 0x10;
inline constexpr std::uint32_t kSymbolMarked = 0x8;  // visited by the default-state check
inline constexpr std::uint32_t kLinkDriverOrMetric = 0x20;
inline constexpr std::uint32_t kLinkRedefinedInInclude = 0x40;
inline constexpr std::uint32_t kLinkMetricPlaceholder = 0x80;
inline constexpr std::uint32_t kLinkDeclaredOnly = 0x100;
inline constexpr std::uint32_t kLinkStateBits =
    kLinkDriverOrMetric | kLinkRedefinedInInclude | kLinkMetricPlaceholder | kLinkDeclaredOnly;

// Value flags (the declaration parser sets the rest).
inline constexpr std::uint32_t kValueCellPointers = 0x1;
inline constexpr std::uint32_t kValueHasInfluences = 0x2;
inline constexpr std::uint32_t kValueInteger = 0x8;
inline constexpr std::uint32_t kValueString = 0x1000;
inline constexpr std::uint32_t kValueAlias = 0x2000;
inline constexpr std::uint32_t kValueProb = 0x4000;

// A named value of a compiled program, in the model's compile pool.
struct Symbol {
    Symbol* next;              // next symbol in name order
    Symbol* next_marked;       // the model's marked-symbol list
    Symbol* alias_target;      // with kValueAlias
    CodeLeaf* referrer_list;   // reference leaves that read this symbol
    void* distribution_chain;  // named distributions feeding the symbol
    std::int32_t kind;
    std::uint32_t state_word;
    std::uint32_t value_flags;
    void* cells;  // ValueCells, or ValueCell pointers (kValueCellPointers)
    Symbol* next_binary;
    Symbol* cost_link;
    std::int32_t fault_tree_marks;
    InfluenceLink* influence_list;  // values only
    std::int32_t rows;              // arrays; series: low bound
    std::int32_t columns;           // arrays; series: high bound
    std::int32_t element_count;     // arrays; series: last computed element
    std::int32_t last_evaluated;    // series: second last-evaluated marker
    std::int32_t cell_count;
    std::int32_t segment_count;  // series: intervals (negative for a metric series)
    Event* owning_event;
    std::uint8_t* element_flags;  // series: high - low + 1 bytes
    TaggedValue* element_values;  // series: high - low + 1 values
    // Written by the fault-tree pass: the rank (level, order) of a binary, its
    // latest start level, and its gate expression (a FaultTreeStructure, or for
    // a series an array with one per interval).
    std::int32_t fault_tree_level;
    std::int32_t fault_tree_order;
    std::int32_t fault_tree_latest_start;
    void* fault_tree_structure;
    std::uint16_t name_length;
    // Always last: a symbol's record holds only the bytes of its name and the NUL after it.
    char name[kNameField];

    std::string_view name_view() const { return {name, name_length}; }
    std::int32_t low_bound() const { return rows; }
    std::int32_t high_bound() const { return columns; }
};

// One entry of the index: a leaf covering `count` consecutive symbols of the
// list from `first`, or (count -1) an inner node.
struct SymbolIndexNode;
struct SymbolIndex {
    std::int32_t count;
    union {
        Symbol* first;
        SymbolIndexNode* node;
    };
};

// An inner node: names below the separator, the name of `key`, are on the left. The symbol is the
// first of the right side when the node was made; symbols keep their names while the model lives.
// The node keeps the length and the first bytes of the name, so that a walk down the index reads
// the symbol only when a name agrees with a long separator in all of those bytes.
inline constexpr std::size_t kIndexKeyHead = 14;
struct SymbolIndexNode {
    SymbolIndex left;
    SymbolIndex right;
    const Symbol* key;
    std::uint16_t key_length;
    char key_head[kIndexKeyHead];

    std::string_view key_view() const { return key->name_view(); }
};

// A leaf that reaches this many symbols is split into two of kLeafSplit.
inline constexpr int kIndexLeafCapacity = 10;
inline constexpr int kIndexLeafSplit = 5;

// Lookup modes.
inline constexpr int kMustNotExist = 0;
inline constexpr int kMustExist = 1;
inline constexpr int kNoCheck = 2;

// Creates a symbol and puts it in the list in name order, before any older symbol of the same
// name; lookups of the name find it from then on. Engine error 4 when the pool is exhausted;
// engine error 63 for a name longer than a symbol can hold.
Symbol* new_symbol(CompiledModel& model, std::int32_t kind, std::string_view name);

// Finds the newest value named `name` (the first of that name in the list).
// Mode kMustNotExist raises "Value \"<name>\" already exists" when found;
// kMustExist raises "Value \"<name>\" not found" when missing or only
// declared. With follow_alias, alias chains are followed to their end; the
// declaration parser's binary cost mode picks the cost values.
Symbol* lookup_value_name(CompiledModel& model, std::string_view name, int mode, bool follow_alias);

// The same for the current token of the scanner, which must be a name
// (engine error 28 "Expected value name.").
Symbol* lookup_value(CompiledModel& model, int mode, bool follow_alias);

// Finds the first event of the name `name` in the model's event list (exact bytes and length).
// Mode kMustExist raises "Event \"<name>\" not found", kMustNotExist
// "Event \"<name>\" already exists".
Event* lookup_event_name(CompiledModel& model, std::string_view name, int mode);

// The same for the current token, which must be a name (engine error 20); the
// token is not consumed.
Event* lookup_event(CompiledModel& model, int mode);

// Enters `event`, just put at the head of the model's event list, in the table that
// lookup_event_name answers from.
void enter_event(CompiledModel& model, Event* event);

// Drops that table, for code that renames an event or unlinks one from inside the list: the
// next lookup builds it again from the list.
void forget_event_index(CompiledModel& model);

// The state of `event` that the name `text` stands for: a state name of the
// event; without state names "s<n>" or "S<n>" (1-based) and, for two states,
// one of t/T/y/Y (first state) or f/F/n/N (second). Raises "State name not
// found" or engine error 60 "Invalid state name.".
int resolve_state_name(const Event& event, std::string_view text);

// Resolves the current token as a state of `event` (engine error 21 when it is
// not a name), sets it (set_now: through the engine's state setter, which
// invalidates dependants) or stores it as the current state, and reads the
// next token. Returns the kind of that token.
int parse_state_name(CompiledModel& model, Event& event, bool set_now);

// How the engine sets an event to a state and invalidates what depends on it.
// Without one installed the state is stored as the event's current state.
using EventStateSetter = std::function<void(Event& event, int state)>;
EventStateSetter set_event_state_setter(EventStateSetter setter);
// Sets the event's state through the installed setter.
void assign_event_state(Event& event, int state);

// The default-state question asks the host (HostInterface::ask_yes_all in
// core/host_interface.h); in batch mode the answer is Yes and nothing is asked.

// Default-state check modes.
inline constexpr int kCheckCompile = 0;  // report
inline constexpr int kCheckRun = 1;      // tell whether a cell can be computed
inline constexpr int kCheckProb = 2;     // the prob evaluator

// 1 when every influencing event that `cell` reaches is in a known state on
// the path being parsed. Marks the symbols it visits; an outermost call
// clears the marks afterwards.
int check_expression_states(CompiledModel& model, ValueCell* cell, int mode);

// The same over the probability tables of every chance event of the current
// run context's model that the prob evaluator has marked; stops at the first
// failure.
int check_chance_event_states(CompiledModel& model, int mode);

// Steps of the check, for callers that walk their own cells.
int check_value_states(CompiledModel& model, ValueCell* cell, int mode);
int check_link_states(CompiledModel& model, InfluenceLink* link, void* cells, bool cell_pointers,
                      std::int64_t offset, int mode);
int check_event_probability_states(CompiledModel& model, Event& event, InfluenceLink* link,
                                   void* cells, bool cell_pointers, std::int64_t offset, int mode);

}  // namespace jov
