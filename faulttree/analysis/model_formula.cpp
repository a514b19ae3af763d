/*
 * Turns the fault tree structures of a compiled model into a FaultTreeFormula. symbol_operand and
 * structure call each other down from the top event: a symbol with a structure becomes gates, one
 * without becomes a basic event, and both are remembered per symbol so that repeated uses share
 * one operand. Events are numbered as they are met; formula_from_model then ranks the model's
 * binaries by their links, and take renumbers the events by that rank. take moves the gates out,
 * so it has to be the last call on a reader.
 */
#include "faulttree/analysis/model_formula.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "core/errors.h"
#include "engine/evaluate.h"
#include "lang/code.h"
#include "lang/expr.h"
#include "lang/fault_tree_pass.h"
#include "lang/program.h"
#include "engine/run_context.h"
#include "lang/symbols.h"

namespace jov::ft {

namespace {

constexpr const char* kInvalid = "Invalid fault tree expression";

std::string symbol_name(const Symbol* s) { return std::string(s->name_view()); }

[[noreturn]] void series_without_period(const Symbol* s, std::int32_t period) {
    raise_error_text("series \"" + symbol_name(s) + "\" does not contain period " + std::to_string(period) + ".");
}

// The start of the error for a value that cannot be evaluated; the symbol's name follows.
constexpr char kProbabilities[] = "Cannot compute expected probabilities for ";
constexpr char kCosts[] = "Cannot compute expected costs for ";

// The value of a scalar, or of a series' element for the period.
double number_value(RunContext& context, Symbol* s, std::int32_t period, const char* what = kProbabilities) {
    if (s->kind == kKwSeries) {
        if (period < s->low_bound() || period > s->high_bound()) series_without_period(s, period);
        // Evaluates just this element; its slot counts from the low bound, so with bounds 5 to 9
        // period 7 is in slot 2.
        evaluate_series_elements(context, s, period, period);
        const TaggedValue v = s->element_values[period - s->low_bound()];
        if (is_tagged(v))
            raise_error_text(std::string(what) + "\"" + symbol_name(s) + "\"");
        return v;
    }
    ValueCell* cell = symbol_cell(s, 0);
    const TaggedValue v = cell ? evaluate_value(context, cell) : not_available_value();
    if (is_tagged(v)) raise_error_text(std::string(what) + "\"" + symbol_name(s) + "\"");
    return v;
}

class ModelReader {
public:
    ModelReader(RunContext& context, CostUse costs, bool top_series, std::int32_t period, bool evaluate)
        : context_(context), costs_(costs), top_series_(top_series), period_(period), evaluate_(evaluate) {}

    // The definition of a derived binary: its structure, for a series the one of the first
    // interval that ends at or after the period.
    const FaultTreeStructure* definition(Symbol* s) {
        // The pointer field has two meanings: one structure for a scalar, an array with one
        // structure per interval for a series.
        if (s->kind != kKwSeries) return static_cast<const FaultTreeStructure*>(s->fault_tree_structure);
        const int n = series_interval_count(s);
        auto* const* array = static_cast<FaultTreeStructure* const*>(s->fault_tree_structure);
        // With intervals ending at 3 and 10, period 5 passes over the first and takes array[1].
        // This relies on the intervals being in ascending order.
        for (int i = 0; i < n; ++i)
            if (series_cell(s, 2 * i)->to >= period_) return array[i];
        series_without_period(s, period_);
    }

    Operand symbol_operand(Symbol* s) {
        if (s->kind == kKwSeries) {
            if (!top_series_)
                raise_error_text("Binary event \"" + symbol_name(s) +
                                 "\" is a series but the top event is not (an element corresponding to the top "
                                 "event cannot be selected)");
            if (period_ < s->low_bound() || period_ > s->high_bound()) series_without_period(s, period_);
        }
        if (s->fault_tree_structure) {
            auto it = gates_.find(s);
            if (it != gates_.end()) return gate_operand(it->second);
            const Operand o = structure(definition(s), symbol_name(s));
            gates_[s] = o.index;
            return o;
        }
        // One event per symbol keeps repeated uses of a binary the same Boolean variable, not
        // independent ones with equal probability.
        auto it = events_.find(s);
        if (it != events_.end()) return event_operand(it->second);
        // Without evaluation the probability and costs stay 0, but the cost flags below are still
        // set; collect_event_values needs them to decide which costs to fill.
        const std::int32_t e = formula_.add_event(symbol_name(s), evaluate_ ? number_value(context_, s, period_) : 0.0);
        BasicEvent& event = formula_.events[static_cast<std::size_t>(e)];
        if (costs_ != CostUse::kNone && s->cost_link) {
            event.has_true_cost = true;
            if (evaluate_) event.true_cost = number_value(context_, s->cost_link, period_, kCosts);
            // The false cost is linked from the true cost's symbol, so an event without a true
            // cost gets no false cost either.
            if (costs_ == CostUse::kTrueAndFalseCosts && s->cost_link->cost_link) {
                event.has_false_cost = true;
                if (evaluate_) event.false_cost = number_value(context_, s->cost_link->cost_link, period_, kCosts);
            }
        }
        events_[s] = e;
        return event_operand(e);
    }

    // An operand of a structure: a binary, a nested structure, or (in a term) the constant 0 or 1.
    Operand operand(TaggedValue v, const std::string& name, bool* constant, bool* constant_value) {
        *constant = false;
        if (value_tag(v) == kTagFaultLeaf) return symbol_operand(value_pointer<Symbol>(v));
        if (value_tag(v) == kTagFaultNode) return structure(value_pointer<const FaultTreeStructure>(v), name);
        if (!is_tagged(v) && (v == 0.0 || v == 1.0)) {
            *constant = true;
            *constant_value = v == 1.0;
            // A placeholder that would read as event 0; callers must test constant before using
            // it.
            return Operand{};
        }
        raise_error_text(kInvalid);
    }

    Operand structure(const FaultTreeStructure* s, const std::string& name) {
        if (!s || s->count < 1) raise_error_text(kInvalid);
        // The gate is added empty so that its index is fixed before nested structures append
        // theirs. The running number keeps names apart: the fifth gate, when read for T, is T#4.
        const std::int32_t g = formula_.add_gate(name + "#" + std::to_string(formula_.gates.size()), GateOp::kOr, {});
        std::vector<Operand> ops;
        GateOp op = GateOp::kOr;
        std::int32_t count = 0;
        bool constant = false, value = false;
        // Constants are accepted just as the X or Y of a term; an operand read through here must
        // be a binary or a structure.
        auto fault_operand = [&](int i) {
            const Operand o = operand(s->operands[i], name, &constant, &value);
            if (constant) raise_error_text(kInvalid);
            return o;
        };
        switch (s->opcode) {
        case OP_FT_OR:
        case OP_FT_AND:
            op = s->opcode == OP_FT_OR ? GateOp::kOr : GateOp::kAnd;
            for (int i = 0; i < s->count; ++i) ops.push_back(fault_operand(i));
            break;
        case OP_FT_NOT:
            op = GateOp::kNot;
            ops.push_back(fault_operand(0));
            break;
        case OP_FT_ATLEAST:
        case OP_FT_EXACTLY: {
            op = s->opcode == OP_FT_ATLEAST ? GateOp::kAtLeast : GateOp::kExactly;
            // Operand 0 is the count and the rest are the inputs, so a structure of 4 operands
            // allows 1 to 3. Without inputs the upper limit is 0 and no count passes.
            const TaggedValue k = s->operands[0];
            if (is_tagged(k) || k < 1 || k > s->count - 1) raise_error_text(kInvalid);
            count = static_cast<std::int32_t>(k);
            for (int i = 1; i < s->count; ++i) ops.push_back(fault_operand(i));
            break;
        }
        case OP_FT_TERM_P:
        case OP_FT_TERM_T:
        case OP_FT_TERM_F:
        case OP_FT_TERM_TF: {
            // p(A), p(A)·X, (1 − p(A))·X, p(A)·X + (1 − p(A))·Y as Boolean functions of A, X, Y.
            const Operand a = fault_operand(0);
            if (s->opcode == OP_FT_TERM_P) {
                op = GateOp::kAnd;
                ops.push_back(a);
                break;
            }
            // Joins A, or its complement, with operand i. A constant 0 drops the branch, a
            // constant 1 leaves the literal alone, and anything else needs an and gate of its own.
            // With X = 1 and Y = 0 the term's or gate thus holds just A.
            auto branch = [&](int i, bool with_a) -> std::optional<Operand> {
                Operand lit = a;
                if (!with_a) lit.negated = !lit.negated;
                const Operand x = operand(s->operands[i], name, &constant, &value);
                if (constant) {
                    if (!value) return std::nullopt;
                    return lit;
                }
                const std::int32_t both = formula_.add_gate(name + "#" + std::to_string(formula_.gates.size()),
                                                            GateOp::kAnd, {lit, x});
                return gate_operand(both);
            };
            // The two branches hold A and its complement, so they cannot both be true and the or's
            // probability is the sum in the formula: with independent p(A) = 0.2, X = 0.5 and Y =
            // 0.1 it is 0.1 + 0.08 = 0.18.
            op = GateOp::kOr;
            if (s->opcode == OP_FT_TERM_T || s->opcode == OP_FT_TERM_F) {
                if (s->count < 2) raise_error_text(kInvalid);
                if (auto t = branch(1, s->opcode == OP_FT_TERM_T)) ops.push_back(*t);
            } else {
                if (s->count < 3) raise_error_text(kInvalid);
                if (auto t = branch(1, true)) ops.push_back(*t);
                if (auto f = branch(2, false)) ops.push_back(*f);
            }
            // A and not A stands for false here because check_formula refuses a gate without
            // operands.
            if (ops.empty()) {  // both branches false: the term is never true
                op = GateOp::kAnd;
                Operand na = a;
                na.negated = !na.negated;
                ops = {a, na};
            }
            break;
        }
        default:
            raise_error_text(kInvalid);
        }
        // The reference is taken only now: reading the operands may have appended gates and moved
        // the vector's storage.
        Gate& gate = formula_.gates[static_cast<std::size_t>(g)];
        gate.op = op;
        gate.count = count;
        gate.operands = std::move(ops);
        return gate_operand(g);
    }

    // The formula with its events in declaration order (the order of the cut sets' bits).
    FaultTreeFormula take(Operand top, const std::map<const Symbol*, std::size_t>& rank) {
        std::vector<std::pair<std::size_t, std::int32_t>> order;  // (rank, old index)
        // events_ is ordered by symbol address, so the sort below has to set the order. Events
        // without a rank go last, in the order they were met.
        for (const auto& [symbol, index] : events_) {
            const auto it = rank.find(symbol);
            order.emplace_back(it == rank.end() ? SIZE_MAX : it->second, index);
        }
        std::sort(order.begin(), order.end());
        std::vector<std::int32_t> new_index(formula_.events.size());
        FaultTreeFormula out;
        // Old events 0, 1, 2 with ranks 5, 1, 3 come out as 1, 2, 0, so new_index becomes 2, 0, 1.
        for (const auto& [r, old] : order) {
            new_index[static_cast<std::size_t>(old)] = static_cast<std::int32_t>(out.events.size());
            out.events.push_back(formula_.events[static_cast<std::size_t>(old)]);
        }
        // Gates keep their indexes, so just the event operands need remapping, including a top
        // that is itself a basic event.
        out.gates = std::move(formula_.gates);
        auto remap = [&](Operand& o) {
            if (!o.is_gate) o.index = new_index[static_cast<std::size_t>(o.index)];
        };
        for (Gate& g : out.gates)
            for (Operand& o : g.operands) remap(o);
        out.top = top;
        remap(out.top);
        return out;
    }

private:
    RunContext& context_;
    CostUse costs_;
    bool top_series_;
    std::int32_t period_;
    bool evaluate_;
    FaultTreeFormula formula_;
    std::map<Symbol*, std::int32_t> gates_, events_;
};

}  // namespace

FaultTreeFormula formula_from_model(RunContext& context, Symbol* top, CostUse costs, std::int32_t period,
                                    bool evaluate_values) {
    if (!top) raise_error_text(kInvalid);
    ModelReader reader(context, costs, top->kind == kKwSeries, period, evaluate_values);
    const Operand o = reader.symbol_operand(top);
    // Declaration order: the chains of next_binary links, each from the binary no other links to.
    std::map<const Symbol*, std::size_t> rank;
    std::vector<Symbol*> binaries;
    std::map<const Symbol*, bool> linked;
    for (Symbol* s = context.compiled_model->symbol_list; s; s = s->next) {
        if (s->fault_tree_marks == 0) continue;
        binaries.push_back(s);
        if (s->next_binary) linked[s->next_binary] = true;
    }
    // A chain A to B to C leaves just A unlinked, and following it gives ranks 0, 1, 2; further
    // chains continue the count in symbol list order. The rank test ends a chain that runs into a
    // symbol already ranked.
    for (Symbol* head : binaries) {
        if (linked.count(head)) continue;
        for (Symbol* s = head; s && !rank.count(s); s = s->next_binary) rank.emplace(s, rank.size());
    }
    return reader.take(o, rank);
}

Symbol* find_binary(RunContext& context, const char* name) {
    if (!context.compiled_model) return nullptr;
    // Events are named with the text of name_view, so comparing with it leads from an event back
    // to its symbol; the first match in list order wins.
    for (Symbol* s = context.compiled_model->symbol_list; s; s = s->next)
        if (s->fault_tree_marks != 0 && s->name_view() == name) return s;
    return nullptr;
}

}  // namespace jov::ft
