// Event definitions of a program: "decision", "chance" and "controlled"
// events with their states, default state and conditioning events, the
// probability table of a chance event (explicit groups, equal probabilities,
// named distributions, "case" lists, and values fetched by request_multiple,
// load_multiple, excel or lotus), and the "case" conditions over conditioning
// events that probability tables and conditional values share.
//
// Everything is built in the compile pool of the CompiledModel being
// compiled, read from the program scanner `the_scanner`. Errors are raised
// through core/errors.h and end the compile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lang/program.h"

namespace jov {

struct CompiledModel;
struct Symbol;

// ---- Flags ------------------------------------------------------------------------------
// Event table flags (kTableCellPointers is in lang/program.h).
inline constexpr std::uint32_t kTableSpreadsheet = 0x20;   // fetched through a spreadsheet link
inline constexpr std::uint32_t kTableContinuous = 0x8000;  // single state: a continuous event
inline constexpr std::uint32_t kTableLinked = 0x40000;     // linked event

// Cell flags of probability cells.
inline constexpr std::uint32_t kCellGroupTogether = 0x1000;  // the group is recomputed together
inline constexpr std::uint32_t kCellGroupFirst = 0x2000;
inline constexpr std::uint32_t kCellGroupLast = 0x4000;

// Leaf flags of the reference leaf that ties a named-distribution element to
// its DistributionUse (the leaf's owner).
inline constexpr std::uint32_t kLeafDistributionElement = 0x11;

// Probabilities that should total 1 may miss it by this much (rounding of
// decimal fractions such as 0.33 + 0.56 + 0.11).
inline constexpr double kProbabilityTolerance = 1e-12;

// The largest block of cells or cell pointers a table may take.
inline constexpr std::uint64_t kMaxTableBytes = 0x3FFFFFF0;

// A chance event that another one is conditioned on keeps the link of that
// dependent event on its dependent-chance list; the link's symbol field then
// holds the dependent Event.
inline Event* dependent_event(const InfluenceLink& link) {
    return reinterpret_cast<Event*>(link.symbol);
}

// ---- Model marks ------------------------------------------------------------------------
// One entry of the pending named-distribution list: a DistributionUse whose
// value declaration has not been read yet.
struct PendingDistribution {
    PendingDistribution* next;
    DistributionUse* use;
};

// What the event parser records about the model being compiled. The compile
// driver clears it (reset_event_globals) at the start of every parse; the
// declaration parser consumes the pending named distributions and the
// override-prefix parser sets the override target.
struct EventModelMarks {
    std::int32_t event_count = 0;
    std::int32_t has_decisions = 0;
    std::int32_t has_chance_events = 0;
    std::int32_t decision_without_default = 0;  // a decision without a valid default state
    PendingDistribution* pending_first = nullptr;
    PendingDistribution* pending_last = nullptr;
    Symbol* override_target = nullptr;
    std::int32_t override_mode = 0;
};
extern thread_local EventModelMarks event_model_marks;

void reset_event_globals();

// ---- Services of other stages -----------------------------------------------------------
// The declaration, link and override parsers install these (the engine's
// share goes through lang/engine_interface.h). A parser that is needed but
// not installed raises an error naming what is not available.
struct EventParserServices {
    // Reads the override prefix at "(" for a declaration of `kind` (-1: no
    // kind change); leaves the declared name current. Returns 1 when the
    // declared value is itself a driver.
    int (*parse_override_prefix)(CompiledModel& model, int kind) = nullptr;
    // Reads the value declaration that follows an event (current token "="
    // or ";"); returns its Symbol, or null when it was skipped.
    Symbol* (*parse_declaration)(CompiledModel& model, int keyword, Event* event,
                                 int in_link) = nullptr;
    // Reads an "excel" or "lotus" link for the cells of `owner` (an Event
    // for probability cells, else a Symbol); "(" is current.
    void (*parse_link_declaration)(CompiledModel& model, int keyword, void* owner,
                                   ValueCell* cells) = nullptr;
};
extern EventParserServices event_parser_services;

// ---- Named distributions ----------------------------------------------------------------
// Reads a named distribution for `state_count` states: the distribution's
// name is current and "(" follows; leaves the token after ")" current and
// returns the DistributionUse it made (keep 0: a chunk without a size word).
using NamedDistributionParser = DistributionUse* (*)(int state_count, int keep);
// Installs the parser (null: none) and returns the one installed before.
NamedDistributionParser set_named_distribution_parser(NamedDistributionParser parser);
// Runs the installed parser; "Named distributions are not available" when none is.
DistributionUse* parse_named_distribution(int state_count, int keep);

// ---- Event definitions ------------------------------------------------------------------
// Parses one event definition; the current token is the one after "chance"
// (kind 3), "decision" (2) or "controlled" (1). `linked` is 1 for the event
// of a spreadsheet link. Returns the Symbol of the value that follows the
// event, or null when it has none. Leaves the token after the definition
// current.
Symbol* parse_event_definition(CompiledModel& model, int kind, int linked);

// Reads one group of the event's k probabilities into cells[0..k-1]; the
// current token is the one before the group. list_form 0 in a "case" table.
// Returns the cell after the group.
ValueCell* parse_event_initializer(CompiledModel& model, Event& event, ValueCell* cells,
                                   int list_form);

// Reads a "request_multiple", "load_multiple", "excel" or "lotus" initializer
// for `total` cells; the current token is the one before it, or with `at_word` the
// initializer's word itself. `owner` is the Event (event_cells 1) or the Symbol
// (event_cells 0) the cells belong to; `per_group` is the smallest number of values
// accepted per group.
void parse_multiple_initializer(CompiledModel& model, ValueCell* cells, int event_cells,
                                void* owner, int per_group, int total, bool at_word = false);

// ---- Case conditions --------------------------------------------------------------------
// Reads "default" or "case" and its condition over the events of `links`,
// then requires ":" (which stays current).
void parse_case_condition(CompiledModel& model, InfluenceLink* links);

// Stores the group (group_bytes of cell pointers) at every position of the
// table that the condition read last selects ("default": every one of the
// table's group_count groups), then frees the condition. Positions are sums
// of state x stride over the links.
void assign_case_cells(CompiledModel& model, InfluenceLink* links, void** table, void* const* group,
                       std::size_t group_bytes, std::int64_t group_count);

}  // namespace jov
