// The constant values a sensitivity set-up may vary, and the value path that names one cell of
// such a value: the value's name, then, for a value indexed by events, "|" and one
// "Event.State" part per indexing event in the value's own order, parts separated by ",";
// an unnamed state i (from 0) is written "s" followed by i + 1. The cell index of a path is
// the sum over its parts of state index times the event's stride in the value's cell table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace jov {

class CJovDoc;
struct CompiledModel;
struct RunContext;
struct Symbol;
struct ValueCell;
struct Event;

// The most indexing events a value offered for sensitivity may have.
inline constexpr int kMaxConditioningEvents = 6;

// The number of decimals of the numbers the set-up dialogs show.
inline constexpr int kSetupDecimals = 15;

// "%.*lf" with `places` decimals, trailing zeros (and a trailing point) dropped.
std::string format_setup_number(double value, int places = kSetupDecimals);
// The number a text begins with (leading blanks skipped, an optional sign, reading stops at
// the first character that cannot continue it); 0 when the text begins with no number.
double leading_number(const std::string& text);

// The text of state `state` of an event: its name, or "s" and the state's number from 1.
std::string state_text(const Event& event, int state);
// The state whose text is `text`; -1 when none.
int state_of_text(const Event& event, const std::string& text);

// An indexing event of a value with its stride in the value's cell table.
struct IndexingEvent {
    Event* event;
    int stride;
};
// The indexing events of a value in its own order (the one of its cell table).
std::vector<IndexingEvent> indexing_events(const Symbol& value);
// Cell `index` of a value; null outside its cells.
ValueCell* value_cell_at(const Symbol& value, int index);

// The current number of a constant cell: its stored number, or for a cell read through a
// spreadsheet link or a single reference to a "db_" value without code, the cell evaluated.
// None when the cell is not constant.
std::optional<double> constant_cell_number(RunContext& context, const Symbol& value, int index);

// Whether `value` is a constant value with at most `max_events` indexing events: a value of
// the model's own (no spreadsheet channel, string or alias), named, not "db_", with a first
// constant cell whose number is an ordinary number. A spreadsheet-read cell counts only for a
// value flagged as a linked input.
bool is_constant_value(RunContext& context, const Symbol& value, int max_events);
// The constant values of the model in its symbol-list order.
std::vector<Symbol*> constant_values(RunContext& context, int max_events);

// The path of the cell of `value` whose indexing events take `states` (one per event, in the
// value's order), and its cell index.
std::string value_path(const Symbol& value, const std::vector<int>& states, int* cell_index);
// Reads a path: the value (null when the model has none of that name), the state of each
// indexing event the path names (missing or unknown parts leave 0) and the cell index, which
// always lies within the value's cells.
struct ParsedValuePath {
    Symbol* value = nullptr;
    std::vector<int> states;
    int cell = 0;
};
ParsedValuePath parse_value_path(CompiledModel& model, const std::string& path);

// A value path with its identifiers replaced by the display texts of `workspace`'s main model
// (unchanged without a workspace, when the main item is not a model or has no such node).
std::string translate_value_path(const CJovDoc* workspace, const std::string& path);

// The evaluation method a set-up dialog shows, with the sample counts of a simulation. At
// opening a Monte Carlo model shows "Monte Carlo simulation"; after a change of the run
// settings the run options' own method is named.
std::string setup_method_text(RunContext& context, bool at_opening);

// Every event of the model holds no state for the run.
void reset_event_run_states(CompiledModel& model);

}  // namespace jov
