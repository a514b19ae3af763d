// The influence listing of a compiled model: what a value is computed from, written to the
// session log value by value with a warning when the chain leads back to the value itself, and
// how long the chains of values that depend on an event are. The marks of a listing are its
// own, so the model's evaluation state is left as it was.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace jov {

struct CompiledModel;
struct Event;
struct Symbol;
struct ValueCell;

class InfluenceListing {
public:
    // `list_values`: each value met is written as it is met; otherwise only events and
    // recursion warnings are.
    InfluenceListing(CompiledModel& model, bool list_values);

    // "Influences for value: NAME", then the value's influences.
    void ListValue(Symbol& value);
    // "Influences for event: NAME", the values met, then the depth of the longest chain of
    // values that depend on the event.
    void ListEvent(Event& event);

    void ListInfluences(Symbol& value);
    int InfluenceDepth(Symbol& value, int depth);

private:
    void LogEvent(Event& event);
    void LogValue(Symbol& value);
    void WalkCell(Symbol& value, const ValueCell* cell);

    CompiledModel& model_;
    bool list_values_;
    Symbol* root_ = nullptr;
    std::unordered_set<const Symbol*> visited_;
    std::unordered_set<const Symbol*> logged_;
    std::unordered_set<const Event*> logged_events_;
    std::unordered_map<const ValueCell*, Symbol*> owner_;  // the value each cell belongs to
};

}  // namespace jov
