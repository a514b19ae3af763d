/*
 * Decides which values of a compiled model can be varied in a sensitivity set-up, and converts
 * between a cell's position, its path text and the text shown to the user. The constant test walks
 * a value's cells and stops at the first one that yields a number, evaluating a cell only where
 * its code is a linked range or a lone reference. Writing and reading a path both take event order
 * and strides from the same influence list, which is what lets a written path be read back.
 */
#include "app/ui/run/sensitivity_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/declarations.h"
#include "lang/program.h"
#include "lang/symbols.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr std::uint32_t kNotOffered = kValueChannelSymbol | kValueString | kValueAlias;
// The linked-input flag: the value's cells may be read through a spreadsheet link.
constexpr std::uint32_t kLinkedInput = kValueSpreadsheet;

bool is_db_name(std::string_view name) { return name.substr(0, 3) == "db_"; }

// The first operation a cell's code leads to is the read of a linked spreadsheet range.
bool reads_linked_range(const ValueCell& cell) {
    const CodeLeaf* first = cell_chain(&cell);
    const CodeNode* node = first != nullptr ? parent_node(first) : nullptr;
    return node != nullptr && node->opcode == OP_REQUEST_MULTIPLE;
}

// The value a cell's code is no more than a reference to; null for any other code.
Symbol* single_reference(const ValueCell& cell) {
    const CodeLeaf* first = cell_chain(&cell);
    // The code must be one leaf with no operation above it: a second leaf or a parent node means
    // something is computed.
    if (first == nullptr || first->next_leaf != nullptr || parent_node(first) != nullptr) return nullptr;
    if ((first->flags & (kLeafBranch | kLeafAttribute)) != 0) return nullptr;
    return first->symbol != nullptr && first->symbol->kind == kKindValue ? first->symbol : nullptr;
}

std::optional<double> number_of(TaggedValue v) {
    const int tag = value_tag(v);
    if (tag == kTagPoolString || tag == kTagString) return std::nullopt;
    if (tag != 0) return std::nullopt;
    return static_cast<double>(v);
}

// A JovError becomes no number, so one cell that fails to evaluate does not stop a scan over all
// the values; other exceptions still pass through.
std::optional<double> evaluated(RunContext& context, ValueCell* cell) {
    try {
        return number_of(evaluate_value(context, cell));
    } catch (const JovError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string format_setup_number(double value, int places) {
    // The longest double has 309 digits before the point, so with sign, point and 15 decimals it
    // takes 326 characters and fits; snprintf cuts off whatever the buffer cannot hold.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*lf", places, value);
    std::string text = buffer;
    // Zeros are dropped only behind a point, or 100 printed with no decimals would shrink to 1.
    // With decimals, 2.500 becomes 2.5 and 3.000 becomes 3.
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    // A tiny negative number such as -1e-16 prints at 15 decimals as minus zero, which must not
    // keep its sign.
    if (text == "-0") text = "0";
    return text;
}

double leading_number(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // strtod also accepts inf and nan and returns infinity on overflow, so a result that is not
    // finite counts as no number, like text it cannot read at all.
    return end == begin || !std::isfinite(v) ? 0.0 : v;
}

std::string state_text(const Event& event, int state) {
    if (event.state_names != nullptr && state >= 0 && state < event.state_count &&
        event.state_names[state] != nullptr)
        return std::string(event.state_names[state]->text, event.state_names[state]->length);
    return "s" + std::to_string(state + 1);
}

// Comparing through state_text lets the numbered text of an unnamed state match too: s3 finds
// index 2. With duplicate names the lowest index wins.
int state_of_text(const Event& event, const std::string& text) {
    for (int s = 0; s < event.state_count; ++s)
        if (state_text(event, s) == text) return s;
    return -1;
}

std::vector<IndexingEvent> indexing_events(const Symbol& value) {
    std::vector<IndexingEvent> out;
    // Links without an event are left out, so a position in the result counts events and not
    // links.
    for (const InfluenceLink* l = value.influence_list; l != nullptr; l = l->next_of_symbol)
        if (l->event != nullptr) out.push_back({l->event, l->stride});
    return out;
}

ValueCell* value_cell_at(const Symbol& value, int index) {
    if (value.cells == nullptr || index < 0 || index >= value.cell_count) return nullptr;
    // The cell table has two layouts, told apart by this flag: an array of cell pointers, or the
    // cells themselves side by side.
    if (value.value_flags & kValueCellPointers) return static_cast<ValueCell**>(value.cells)[index];
    return static_cast<ValueCell*>(value.cells) + index;
}

std::optional<double> constant_cell_number(RunContext& context, const Symbol& value, int index) {
    ValueCell* cell = value_cell_at(value, index);
    if (cell == nullptr) return std::nullopt;
    if (cell->code == nullptr) return number_of(cell->value);
    if (reads_linked_range(*cell)) return evaluated(context, cell);
    Symbol* target = single_reference(*cell);
    if (target == nullptr || !is_db_name(target->name_view())) return std::nullopt;
    // The reference is followed at the same index, and only to a source cell without code; a
    // source with code or with too few cells makes this cell not constant.
    ValueCell* source = value_cell_at(*target, index);
    if (source == nullptr || source->code != nullptr) return std::nullopt;
    return evaluated(context, cell);
}

bool is_constant_value(RunContext& context, const Symbol& value, int max_events) {
    if (value.kind != kKindValue || (value.value_flags & kNotOffered) != 0) return false;
    if (value.name_length == 0 || is_db_name(value.name_view())) return false;
    if (static_cast<int>(indexing_events(value).size()) > max_events) return false;
    for (int c = 0; c < value.cell_count; ++c) {
        ValueCell* cell = value_cell_at(value, c);
        if (cell == nullptr) continue;
        const bool linked = cell->code != nullptr && reads_linked_range(*cell);
        // An unflagged linked cell is skipped before it can be evaluated, and later cells may
        // still qualify the value.
        if (linked && (value.value_flags & kLinkedInput) == 0) continue;
        const std::optional<double> number = constant_cell_number(context, value, c);
        if (!number) continue;
        return true;  // the first constant cell decides
    }
    return false;
}

std::vector<Symbol*> constant_values(RunContext& context, int max_events) {
    std::vector<Symbol*> out;
    if (context.compiled_model == nullptr) return out;
    for (Symbol* s = context.compiled_model->symbol_list; s != nullptr; s = s->next)
        if (is_constant_value(context, *s, max_events)) out.push_back(s);
    return out;
}

std::string value_path(const Symbol& value, const std::vector<int>& states, int* cell_index) {
    std::string path(value.name_view());
    int cell = 0;
    const std::vector<IndexingEvent> events = indexing_events(value);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const int s = i < states.size() ? states[i] : 0;
        // With strides 3 and 1, states 1 and 2 give cell 1*3 + 2*1 = 5. States are not
        // range-checked here; missing ones count as 0.
        cell += s * events[i].stride;
        path += i == 0 ? "|" : ",";
        path.append(events[i].event->name, events[i].event->name_length);
        path += "." + state_text(*events[i].event, s);
    }
    if (cell_index != nullptr) *cell_index = cell;
    return path;
}

ParsedValuePath parse_value_path(CompiledModel& model, const std::string& path) {
    ParsedValuePath out;
    const std::size_t bar = path.find('|');
    out.value = model.FindSymbol(path.substr(0, bar));
    if (out.value == nullptr) return out;
    const std::vector<IndexingEvent> events = indexing_events(*out.value);
    out.states.assign(events.size(), 0);
    if (bar == std::string::npos) return out;
    std::string rest = path.substr(bar + 1);
    // Parts are matched to the indexing events by position, so a part skipped below still uses up
    // its place and leaves state 0 there.
    for (std::size_t i = 0; i < events.size() && i < kMaxConditioningEvents && !rest.empty(); ++i) {
        const std::size_t comma = rest.find(',');
        const std::string part = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        const std::size_t dot = part.find('.');
        if (dot == std::string::npos) continue;
        const Event* named = model.FindEvent(part.substr(0, dot));
        if (named == nullptr) continue;
        const int s = state_of_text(*named, part.substr(dot + 1));
        if (s < 0 || s >= events[i].event->state_count) continue;
        out.states[i] = s;
        out.cell += s * events[i].stride;
    }
    // If the sum falls outside the cell table, states and cell are reset together, so that they
    // keep naming the same cell.
    if (out.cell < 0 || out.cell >= out.value->cell_count) {
        out.cell = 0;
        std::fill(out.states.begin(), out.states.end(), 0);
    }
    return out;
}

std::string translate_value_path(const CJovDoc* workspace, const std::string& path) {
    if (workspace == nullptr || workspace->mainModel == nullptr || !workspace->mainModel->IsModel()) return path;
    const std::size_t bar = path.find('|');
    if (bar == std::string::npos) {
        const std::string shown = workspace->GetDisplayText(path, "");
        return shown.empty() ? path : shown;
    }
    std::string out = workspace->GetDisplayText(path.substr(0, bar), "") + "|";
    std::string rest = path.substr(bar + 1);
    bool first = true;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string pair = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        const std::size_t dot = pair.find('.');
        const std::string event = pair.substr(0, dot);
        const std::string state = dot == std::string::npos ? std::string() : pair.substr(dot + 1);
        if (!first) out += ",";
        first = false;
        out += workspace->GetDisplayText(event, "") + "." + workspace->GetDisplayText(event, state);
    }
    return out;
}

std::string setup_method_text(RunContext& context, bool at_opening) {
    static const char* const names[] = {"Fast sequence evaluation", "Full tree enumeration",
                                        "Discrete tree simulation", "Monte Carlo simulation"};
    const bool monte_carlo = context.compiled_model && context.compiled_model->settings.requires_monte_carlo;
    const int own = context.run_options ? context.run_options->evaluation_method : 0;
    const int method = std::clamp(monte_carlo && at_opening ? 3 : own, 0, 3);
    std::string text = names[method];
    // The counts depend on the model or on method 2, not on the name picked above, so a Monte
    // Carlo model lists them after a change of method as well.
    if ((monte_carlo || method == 2) && context.run_options)
        text += "\r\nInitial samples " + std::to_string(context.run_options->samples_initial) + "   Restart samples " +
                std::to_string(context.run_options->samples_restart) + "\r\n";
    return text;
}

void reset_event_run_states(CompiledModel& model) {
    for (Event* e = model.event_list; e != nullptr; e = e->next) e->chosen_state = -1;
}

}  // namespace jov
