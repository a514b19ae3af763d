// "case" and "default" conditions of conditional tables: a condition over the
// table's conditioning events selects state combinations, and the group of
// cells that follows it is stored at every position of the table that the
// condition selects.
//
// While a table is filled, each conditioning event's current state is
// scratch: -1 means the condition has not fixed the event.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "lang/compiled_model.h"
#include "lang/events.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

namespace {

constexpr std::int32_t kCaseLeaf = 0;
constexpr std::int32_t kCaseOr = 1;
constexpr std::int32_t kCaseAnd = 2;

// Leaf: matched a state set further out. Operator: working on the right operand.
constexpr std::int32_t kCaseIterating = 0x2;

// Internal failure: a selected position lies outside the table.
constexpr int kInternalCasePosition = 2108;

// One node of a parsed condition, in the compile pool.
struct CaseNode {
    CaseNode* next;  // the work list
    std::int32_t kind;
    std::int32_t flags;
    Event* event;         // leaf
    std::int32_t count;   // leaf: listed states
    std::int32_t cursor;  // leaf: -1 when idle
    CaseNode* left;       // operator
    CaseNode* right;
    std::int32_t states[];  // leaf: listed state indices, ascending
};

// The work list; its head is the root of the condition parsed last. Nodes
// left by a failed compile went with their pool, so every parse starts it anew.
thread_local CaseNode* case_work_list = nullptr;

int current() { return scanner_globals.the_scanner.current_kind; }
int advance() { return scan_next_token(scanner_globals.the_scanner); }

CaseNode* push_node(CompiledModel& model, std::int32_t kind, std::size_t states) {
    std::size_t bytes = sizeof(CaseNode) + states * sizeof(std::int32_t);
    auto* node = static_cast<CaseNode*>(
        pool_alloc_checked(model.compile_pool, static_cast<std::uint32_t>(bytes)));
    std::memset(static_cast<void*>(node), 0, bytes);
    node->kind = kind;
    node->cursor = -1;
    node->next = case_work_list;
    case_work_list = node;
    return node;
}

bool is_condition_event(const InfluenceLink* links, const Event* event) {
    for (const InfluenceLink* l = links; l; l = l->next_of_symbol) {
        if (l->event == event) return true;
    }
    return false;
}

// Resolves the current token as a state of `event` and reads the next token.
std::int32_t read_state(CompiledModel& model, Event& event) {
    parse_state_name(model, event, false);
    return event.current_state;
}

void parse_or(CompiledModel& model, InfluenceLink* links);

void parse_primary(CompiledModel& model, InfluenceLink* links) {
    check_native_stack();
    if (current() == kOpLParen) {
        advance();
        parse_or(model, links);
        if (current() != kOpRParen) raise_engine_error(kErrExpectedRightParen);
        advance();
        return;
    }
    Event* event = lookup_event(model, kMustExist);
    if (!is_condition_event(links, event)) raise_error_text("Not an influencing event");
    if (advance() != kOpDot) raise_engine_error(kErrExpectedPeriod);

    std::vector<std::int32_t> states;
    if (advance() == kOpLBrace) {
        advance();
        for (;;) {
            states.push_back(read_state(model, *event));
            if (current() != kOpComma) break;
            advance();
        }
        if (current() != kOpRBrace) raise_engine_error(kErrExpectedRightBrace);
        advance();
    } else {
        states.push_back(read_state(model, *event));
    }
    std::sort(states.begin(), states.end());
    if (std::adjacent_find(states.begin(), states.end()) != states.end())
        raise_engine_error(kErrStateTwice);

    CaseNode* leaf = push_node(model, kCaseLeaf, states.size());
    leaf->event = event;
    leaf->count = static_cast<std::int32_t>(states.size());
    std::copy(states.begin(), states.end(), leaf->states);
}

// Operands joined by `op` ("&&" or "||"), each read by `operand`.
template <typename Operand>
void parse_joined(CompiledModel& model, InfluenceLink* links, int op, std::int32_t kind,
                  Operand operand) {
    operand(model, links);
    while (current() == op) {
        CaseNode* left = case_work_list;
        advance();
        operand(model, links);
        CaseNode* right = case_work_list;
        CaseNode* node = push_node(model, kind, 0);
        node->left = left;
        node->right = right;
    }
}

void parse_and(CompiledModel& model, InfluenceLink* links) {
    parse_joined(model, links, kOpAndAnd, kCaseAnd, parse_primary);
}

void parse_or(CompiledModel& model, InfluenceLink* links) {
    parse_joined(model, links, kOpOrOr, kCaseOr, parse_and);
}

bool listed(const CaseNode* leaf, std::int32_t state) {
    return std::binary_search(leaf->states, leaf->states + leaf->count, state);
}

// The next assignment of the events under `node`: 1 when it made one, 0 when
// exhausted (the node is then ready to start over).
int next_case_assignment(CaseNode* node) {
    check_native_stack();
    switch (node->kind) {
    case kCaseLeaf: {
        Event* event = node->event;
        if (node->cursor < 0) {
            if (event->current_state != -1) {
                // Fixed by an enclosing node: one match at most.
                if (!listed(node, event->current_state)) return 0;
                node->cursor = 0;
                node->flags |= kCaseIterating;
                return 1;
            }
            node->cursor = 0;
        } else if (node->flags & kCaseIterating) {
            node->flags &= ~kCaseIterating;
            node->cursor = -1;
            return 0;
        } else {
            ++node->cursor;
        }
        if (node->cursor < node->count) {
            event->current_state = node->states[node->cursor];
            return 1;
        }
        event->current_state = -1;
        node->cursor = -1;
        return 0;
    }
    case kCaseOr:
        if (!(node->flags & kCaseIterating)) {
            if (next_case_assignment(node->left)) return 1;
            node->flags |= kCaseIterating;
        }
        if (next_case_assignment(node->right)) return 1;
        node->flags &= ~kCaseIterating;
        return 0;
    default:  // kCaseAnd
        for (;;) {
            if (node->flags & kCaseIterating) {
                if (next_case_assignment(node->right)) return 1;
                node->flags &= ~kCaseIterating;
            }
            if (!next_case_assignment(node->left)) return 0;
            node->flags |= kCaseIterating;
        }
    }
}

struct TableFill {
    void** table;
    void* const* group;
    std::size_t group_bytes;
    std::int64_t table_slots;
};

void store_group(const TableFill& fill, std::int64_t position) {
    std::int64_t slots = static_cast<std::int64_t>(fill.group_bytes / sizeof(void*));
    if (position < 0 || position + slots > fill.table_slots)
        fatal_internal_error(kInternalCasePosition);
    std::memcpy(fill.table + position, fill.group, fill.group_bytes);
}

// Stores the group at every position that the events still at -1 (from
// `link` on) can add to `position`.
void fill_free_events(const TableFill& fill, const InfluenceLink* link, std::int64_t position) {
    while (link && link->event->current_state != -1) link = link->next_of_symbol;
    if (!link) {
        store_group(fill, position);
        return;
    }
    for (std::int32_t s = 0; s < link->event->state_count; ++s)
        fill_free_events(fill, link->next_of_symbol,
                         position + static_cast<std::int64_t>(s) * link->stride);
}

void release_condition(CompiledModel& model) {
    while (CaseNode* node = case_work_list) {
        case_work_list = node->next;
        pool_free(model.compile_pool, node);
    }
}

}  // namespace

void parse_case_condition(CompiledModel& model, InfluenceLink* links) {
    case_work_list = nullptr;
    if (current() == kKwDefault) {
        advance();
    } else {
        advance();
        parse_or(model, links);
    }
    if (current() != kOpColon) raise_engine_error(kErrExpectedColon);
}

void assign_case_cells(CompiledModel& model, InfluenceLink* links, void** table, void* const* group,
                       std::size_t group_bytes, std::int64_t group_count) {
    const std::int64_t slots = static_cast<std::int64_t>(group_bytes / sizeof(void*));
    TableFill fill{table, group, group_bytes, group_count * slots};

    CaseNode* root = case_work_list;
    if (!root) {
        for (std::int64_t i = 0; i < group_count; ++i) store_group(fill, i * slots);
        return;
    }

    for (InfluenceLink* l = links; l; l = l->next_of_symbol) l->event->current_state = -1;
    while (next_case_assignment(root)) {
        std::int64_t base = 0;
        for (InfluenceLink* l = links; l; l = l->next_of_symbol) {
            if (l->event->current_state != -1)
                base += static_cast<std::int64_t>(l->event->current_state) * l->stride;
        }
        fill_free_events(fill, links, base);
    }
    release_condition(model);
}

}  // namespace jov
