/*
 * Follows the formulas of a compiled model in two directions and logs what it meets. Listing a
 * value goes down from its cells to the symbols their leaves read, until a probability or state
 * ends the chain at its event. Listing an event goes up through the leaves that refer to a value,
 * and the cell index built at construction tells which value such a leaf belongs to. Both share
 * the visited and logged sets, which are kept between calls on the same object.
 */
#include "grids/influence_listing.h"

#include <algorithm>
#include <cstdlib>

#include "core/log.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/symbols.h"

namespace jov {

namespace {

// Null comes back for a symbol without cells and also for an empty slot in the pointer layout, so
// callers test the result.
ValueCell* cell_of(const Symbol& s, bool pointers, int i) {
    if (!s.cells) return nullptr;
    if (pointers) return static_cast<ValueCell**>(s.cells)[i];
    return static_cast<ValueCell*>(s.cells) + i;
}

// How many cells a value's formulas fill, and whether they are held as pointers.
int cell_count_of(const Symbol& s, bool& pointers) {
    pointers = (s.value_flags & kValueCellPointers) != 0;
    switch (s.kind) {
    case kKindValue: return s.cell_count;
    case kKindArray: return s.element_count;
    case kKindArrayFormula: return 1;
    // The sign of the count does not matter here: 3 or -3 segments give 5 cells. Zero is handled
    // apart because the formula would give -1.
    case kKindSeries: {
        pointers = true;
        const int n = std::abs(s.segment_count);
        return n == 0 ? 0 : 2 * n - 1;
    }
    default: return 0;
    }
}

std::string name_of(const Symbol& s) { return std::string(s.name_view()); }
std::string name_of(const Event& e) { return std::string(e.name, e.name_length); }

}  // namespace

InfluenceListing::InfluenceListing(CompiledModel& model, bool list_values) : model_(model), list_values_(list_values) {
    for (Symbol* s = model_.symbol_list; s; s = s->next) {
        bool pointers = false;
        const int n = cell_count_of(*s, pointers);
        for (int i = 0; i < n; ++i)
            if (const ValueCell* c = cell_of(*s, pointers, i)) owner_.emplace(c, s);
    }
}

void InfluenceListing::LogEvent(Event& event) {
    if (!logged_events_.insert(&event).second) return;
    session_log_write("Event: " + name_of(event) + "\r\n");
}

void InfluenceListing::LogValue(Symbol& value) {
    if (!list_values_ || value.name_length == 0 || !logged_.insert(&value).second) return;
    session_log_write(std::string("Value: ") + (value.kind == kKindSeries ? '*' : ' ') + name_of(value) + "\r\n");
}

void InfluenceListing::ListInfluences(Symbol& value) {
    if (value.kind == kKindProb || value.kind == kKindState) {
        if (value.owning_event) LogEvent(*value.owning_event);
        return;
    }
    if (value.kind == kKindValue)
        for (InfluenceLink* link = value.influence_list; link; link = link->next_of_symbol)
            if (link->event) LogEvent(*link->event);
    bool pointers = false;
    const int n = cell_count_of(value, pointers);
    // Marked before its cells are walked, so that a cycle of formulas ends instead of recursing
    // without limit.
    visited_.insert(&value);
    for (int i = 0; i < n; ++i) WalkCell(value, cell_of(value, pointers, i));
}

void InfluenceListing::WalkCell(Symbol& value, const ValueCell* cell) {
    if (!cell) return;
    for (CodeLeaf* leaf = cell_chain(cell); leaf; leaf = leaf->next_leaf) {
        if (leaf->flags & kLeafBranch) continue;
        Symbol* read = leaf->symbol;
        if (!read) continue;
        if (!visited_.count(read)) {
            LogValue(*read);
            ListInfluences(*read);
        } else if (read == root_ && &value != root_) {
            // If A is listed, A reads B and B reads A, the warning comes while B is walked. A
            // value that reads itself directly gives none.
            session_log_write("\t**** Value may be recursive\r\n");
        }
    }
}

// `depth` is the place of this value in the chain. If B reads A and C reads B, a call on A with 1
// returns 3.
int InfluenceListing::InfluenceDepth(Symbol& value, int depth) {
    if (visited_.count(&value)) return depth;
    visited_.insert(&value);
    LogValue(value);
    int result = depth;
    // The dependents: the values whose formulas read this one.
    for (CodeLeaf* leaf = value.referrer_list; leaf; leaf = leaf->next_referrer) {
        const auto owner = owner_.find(leaf->cell);
        if (owner == owner_.end() || owner->second == nullptr) continue;
        result = std::max(result, InfluenceDepth(*owner->second, depth + 1));
    }
    // Unmarking lets a value reached by two routes be measured on both, while a value still on the
    // current path stops the recursion.
    visited_.erase(&value);
    return result;
}

void InfluenceListing::ListValue(Symbol& value) {
    session_log_write("\r\nInfluences for value: " + name_of(value) + "\r\n");
    root_ = &value;
    ListInfluences(value);
    root_ = nullptr;
}

void InfluenceListing::ListEvent(Event& event) {
    session_log_write("\r\nInfluences for event: " + name_of(event) + "\r\n");
    int depth = 0;
    for (InfluenceLink* link = event.dependants; link; link = link->next_of_event)
        if (link->symbol) depth = std::max(depth, InfluenceDepth(*link->symbol, 1));
    session_log_write("\tdepth = " + std::to_string(depth) + "\r\n");
}

}  // namespace jov
