// Fault-tree operators over independent events ("or", "and", atleast, exactly) and the
// derivative built-in: partial derivatives of a top value's probability with respect to the
// probabilities of basic binary events.
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "engine/builtin_internal.h"
#include "engine/builtins.h"
#include "engine/eval_hooks.h"
#include "engine/run_context.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

using namespace builtin_detail;

namespace {

// Leaf flag of a reference the derivative walk passes over.
constexpr std::uint32_t kLeafNoDerivative = 0x20;

// Fault-tree marks of a binary value: a basic event is marked 0x2 or 0x4, and not 0x8.
constexpr std::int32_t kMarkBasicEvents = 0x2 | 0x4;
constexpr std::int32_t kMarkExcluded = 0x8;

// The argument count of a count cell and the arguments after it.
std::int32_t argument_count(const TaggedValue* count_cell) {
    return count_cell_value(count_cell[0]);
}

// k of atleast and exactly: 1 <= k <= m, else the operator's invalid-argument message.
int occurrence_count(const TaggedValue* count_cell, const char* message) {
    const std::int32_t n = argument_count(count_cell);
    std::int64_t k = 0;
    if (!truncate_index(count_cell[1], k) || k < 1 || k > n - 1) raise_error_text(message);
    return static_cast<int>(k);
}

// The factor by which a node's value changes with the operand in `slot`; false when the node
// is not one the derivative follows.
bool local_partial(const CodeNode* node, std::int32_t slot, double& factor) {
    const TaggedValue* o = node->slots;
    switch (node->opcode) {
    case OP_FT_TERM_P:
        return slot == 0;
    case OP_FT_TERM_T:
        if (slot > 1) return false;
        factor *= o[1 - slot];
        return true;
    case OP_FT_TERM_F:
        if (slot == 0)
            factor *= -o[1];
        else if (slot == 1)
            factor *= 1.0 - o[0];
        else
            return false;
        return true;
    case OP_FT_TERM_TF:
        if (slot == 0)
            factor *= o[1] - o[2];
        else if (slot == 1)
            factor *= o[0];
        else if (slot == 2)
            factor *= 1.0 - o[0];
        else
            return false;
        return true;
    case OP_FT_OR:
    case OP_FT_AND: {
        const std::int32_t n = argument_count(&o[1]);
        const std::int32_t b = slot - 2;
        if (b < 0 || b >= n) return false;
        for (std::int32_t i = 0; i < n; ++i) {
            if (i == b) continue;
            factor *= node->opcode == OP_FT_OR ? 1.0 - o[2 + i] : o[2 + i];
        }
        return true;
    }
    case OP_FT_NOT:
        if (slot != 2) return false;
        factor = -factor;
        return true;
    default:
        return false;
    }
}

// The derivative of top with respect to event, the accumulator reset first.
double partial_derivative(RunContext& context, Symbol* top, Symbol* event) {
    const ValueCell* cell = first_symbol_cell(top);
    if (top->kind == kKwValue && cell && !(cell->flags & kCellValid))
        demand_value_symbol(context, top);
    builtin_globals.probability_accumulator = 0.0;
    add_partial_derivative(context, top, event, 1.0);
    return builtin_globals.probability_accumulator;
}

// The binary values of the model in declaration order: the chains of next_binary links,
// each started at the binary no other one links to.
std::vector<Symbol*> binaries_in_declaration_order(const CompiledModel& model) {
    std::vector<Symbol*> binaries;
    std::unordered_set<const Symbol*> linked;
    for (Symbol* s = model.symbol_list; s; s = s->next) {
        if (s->fault_tree_marks == 0) continue;
        binaries.push_back(s);
        if (s->next_binary) linked.insert(s->next_binary);
    }
    std::vector<Symbol*> ordered;
    std::unordered_set<const Symbol*> seen;
    for (Symbol* head : binaries) {
        if (linked.count(head)) continue;
        for (Symbol* s = head; s && seen.insert(s).second; s = s->next_binary) ordered.push_back(s);
    }
    return ordered;
}

}  // namespace

// ---- Operators ---------------------------------------------------------------------------------

double fault_tree_or(TaggedValue* count_cell) {
    const std::int32_t n = argument_count(count_cell);
    double r = 1.0;
    for (std::int32_t i = 1; i <= n; ++i) r *= 1.0 - count_cell[i];
    return 1.0 - r;
}

double fault_tree_and(TaggedValue* count_cell) {
    const std::int32_t n = argument_count(count_cell);
    double r = 1.0;
    for (std::int32_t i = 1; i <= n; ++i) r *= count_cell[i];
    return r;
}

void atleast_recursion(double x, int occurred, int k, int remaining, const TaggedValue* next) {
    const double p = *next;
    if (occurred + 1 == k) {
        // The k-th occurrence: the later events no longer matter.
        builtin_globals.probability_accumulator += x * p;
    } else if (remaining > 1) {
        atleast_recursion(x * p, occurred + 1, k, remaining - 1, next + 1);
    }
    if (remaining > 1) atleast_recursion(x * (1.0 - p), occurred, k, remaining - 1, next + 1);
}

void exactly_recursion(double x, int occurred, int k, int remaining, const TaggedValue* next) {
    const double p = *next;
    if (occurred < k) {
        if (remaining == 1) {
            if (occurred + 1 == k) builtin_globals.probability_accumulator += x * p;
        } else {
            exactly_recursion(x * p, occurred + 1, k, remaining - 1, next + 1);
        }
    }
    x *= 1.0 - p;
    if (remaining > 1) {
        exactly_recursion(x, occurred, k, remaining - 1, next + 1);
    } else if (occurred == k) {
        builtin_globals.probability_accumulator += x;
    }
}

double fault_tree_atleast(TaggedValue* count_cell) {
    const int k = occurrence_count(count_cell, "\"atleast\": invalid argument");
    builtin_globals.probability_accumulator = 0.0;
    atleast_recursion(1.0, 0, k, argument_count(count_cell) - 1, &count_cell[2]);
    return builtin_globals.probability_accumulator;
}

double fault_tree_exactly(TaggedValue* count_cell) {
    const int k = occurrence_count(count_cell, "\"exactly\": invalid argument");
    builtin_globals.probability_accumulator = 0.0;
    exactly_recursion(1.0, 0, k, argument_count(count_cell) - 1, &count_cell[2]);
    return builtin_globals.probability_accumulator;
}

// ---- Derivatives --------------------------------------------------------------------------------

void add_partial_derivative(RunContext& context, Symbol* top, Symbol* event, double factor) {
    for (CodeLeaf* leaf = event->referrer_list; leaf; leaf = leaf->next_referrer) {
        const ValueCell* cell = leaf->cell;
        if (!cell || (cell->flags & (kCellEventProbability | kCellNamedDistribution)) ||
            (leaf->flags & kLeafNoDerivative) || !leaf->owner) {
            continue;
        }
        // From the using node up to the root of its expression.
        double a = factor;
        void* parent = leaf->parent;
        std::int32_t slot = leaf->slot;
        bool followed = true;
        while (slot >= 0 && parent) {
            const auto* node = static_cast<const CodeNode*>(parent);
            if (!local_partial(node, slot, a)) {
                followed = false;
                break;
            }
            parent = node->parent;
            slot = node->slot;
        }
        if (!followed || slot >= 0) continue;
        auto* defining = static_cast<Symbol*>(leaf->owner);
        if (defining == top)
            builtin_globals.probability_accumulator += a;
        else
            add_partial_derivative(context, top, defining, a);
    }
}

double builtin_derivative(RunContext& context, TaggedValue* slots) {
    auto* top = value_pointer<Symbol>(slots[0]);
    auto* event = value_pointer<Symbol>(slots[1]);
    if (event) return partial_derivative(context, top, event);

    std::snprintf(
        error_state.message_buffer, kMessageBufferSize,
        "\r\nPartial derivatives of \"%s\" with respect to all basic binary events\r\n\r\n",
        top->name);
    session_log_write(error_state.message_buffer);
    if (!context.compiled_model) return 0.0;
    for (Symbol* binary : binaries_in_declaration_order(*context.compiled_model)) {
        const std::int32_t marks = binary->fault_tree_marks;
        if (!(marks & kMarkBasicEvents) || (marks & kMarkExcluded)) continue;
        const double d = partial_derivative(context, top, binary);
        std::snprintf(error_state.message_buffer, kMessageBufferSize, "%-13lg %s\r\n", d,
                      binary->name);
        session_log_write(error_state.message_buffer);
    }
    return 0.0;
}

}  // namespace jov
