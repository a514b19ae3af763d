// The event parser: event records, their states and conditioning events, and
// the probability tables of chance events.

#include "lang/events.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/engine_interface.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

// Each thread has its own marks, so compiles on different threads do not mix their pending
// distributions or counts. The service table and the named distribution parser below are shared by
// the whole process.
thread_local EventModelMarks event_model_marks;
EventParserServices event_parser_services;

// Besides the counts this drops the pending list. Its entries live in a model's compile pool, so
// the pointers must not be carried into the parse of another model.
void reset_event_globals() { event_model_marks = EventModelMarks{}; }

namespace {

// Reached only through set_named_distribution_parser and parse_named_distribution; while null, a
// named distribution raises an error.
NamedDistributionParser named_distribution_parser = nullptr;

// Internal failure: an event compiled with no run context to evaluate its
// constant expressions in.

int current() { return scanner_globals.the_scanner.current_kind; }
// Moves to the next token and returns its kind, so callers can advance and test in one expression.
int advance() { return scan_next_token(scanner_globals.the_scanner); }
int peek() { return scan_peek_token(scanner_globals.the_scanner); }

// Checks without consuming: on success the expected token is still current and the caller must
// advance past it.
void expect(int kind, EngineError error) {
    if (current() != kind) raise_engine_error(error);
}

[[noreturn]] void not_available(const char* what) {
    raise_error_text(std::string(what) + " are not available");
}

// A zero-filled block of `count` records of `size` bytes from the compile
// pool: "Too many values." beyond the table limit, "Insufficient memory."
// when the pool has no room.
void* table_alloc(CompiledModel& model, std::uint64_t count, std::uint64_t size) {
    // Dividing the limit by the record size tests the product without computing it, so a huge
    // count cannot wrap. What passes also fits the 32-bit size the pool takes. A zero count raises
    // the same error.
    if (count == 0 || count > kMaxTableBytes / size) raise_engine_error(kErrTooManyValues);
    auto bytes = static_cast<std::uint32_t>(count * size);
    void* p = pool_alloc_checked(model.compile_pool, bytes);
    std::memset(p, 0, bytes);
    return p;
}

// These words fill a block of cells from one initializer. Callers pass a peeked kind, because the
// choice of table layout is made before the word is consumed.
bool is_multiple_word(int kind) {
    return kind == kKwRequestMultiple || kind == kKwLoadMultiple || kind == kKwExcel ||
           kind == kKwLotus;
}

// Reads a constant expression at the current token as a number.
double constant_now(CompiledModel& model) { return evaluate_expression_now(model, 1); }

// The leaves of a compiled cell.
CodeLeaf* cell_leaves(const ValueCell& cell) {
    // An influence record wraps the leaf chain, so the flag must be tested before the code pointer
    // is cast; without the flag the pointer is the first leaf itself.
    if (!cell.code) return nullptr;
    if (cell.flags & kCellInfluenceRecord) return static_cast<InfluenceRecord*>(cell.code)->chain;
    return static_cast<CodeLeaf*>(cell.code);
}

// The leaves of a probability cell name its event as their owner, so that an
// invalidation reaching the cell finds the event.
void own_leaves(ValueCell& cell, Event& event) {
    for (CodeLeaf* leaf = cell_leaves(cell); leaf; leaf = leaf->next_leaf) {
        // Branch leaves only steer control and refer to no value, so their owner field is left as
        // the expression compiler set it.
        if (!(leaf->flags & kLeafBranch)) leaf->owner = &event;
    }
}

// Compiles one probability of a group into `cell`.
void compile_probability(CompiledModel& model, Event& event, ValueCell& cell) {
    // The expression is compiled with default modes and no owning symbol; own_leaves then supplies
    // the event. The probability flag is added afterwards with an OR, which keeps the flags the
    // compiler set, kCellValid among them.
    ExpressionModes modes;
    compile_expression(model, &cell, modes, nullptr);
    own_leaves(cell, event);
    cell.flags |= kCellEventProbability;
}

// Tagged values such as strings and arrays are refused before the range test. Both ends of the
// range are allowed, and a NaN fails the comparisons.
bool is_probability(TaggedValue v) { return !is_tagged(v) && v >= 0.0 && v <= 1.0; }

// ---- Event record -----------------------------------------------------------------------

Event* new_event(CompiledModel& model, int kind, std::string_view name) {
    auto* event = static_cast<Event*>(pool_alloc_checked(model.compile_pool, sizeof(Event)));
    // Later steps rely on the zero fill: the influence list, the dependent list and the table
    // flags all start out empty.
    std::memset(static_cast<void*>(event), 0, sizeof(Event));
    ++event_model_marks.event_count;

    CompilerEngine& engine = compiler_engine();
    // In information mode no container is made and the pointer stays null from the zero fill.
    if (!engine.setting(&model, RunSetting::InformationMode))
        event->rollback_container = engine.make_rollback_container(model, *event);

    // New events go to the front, so the model's list runs from the newest event to the oldest.
    event->next = model.event_list;
    model.event_list = event;
    event->kind = kind;
    // Names are at most 256 characters (the scanner's limit), so the full
    // length fits the field.
    std::size_t n = name.size() < kNameField - 1 ? name.size() : kNameField - 1;
    std::memcpy(event->name, name.data(), n);
    event->name[n] = '\0';
    event->name_length = static_cast<std::uint16_t>(n);
    // State indexes start at 0, so -1 is what marks "none" here. read_state_names depends on it to
    // detect a second default.
    event->tree_level = -1;
    event->decision_number = -1;
    event->default_state = -1;
    event->chosen_state = -1;
    // Entered with name and kind already filled in. The state count is still 0 at this point;
    // parse_event_definition sets it once the states are read.
    enter_event(model, event);
    return event;
}

// Reads the state count after ".{": a number or a constant's name.
int read_state_count(CompiledModel& model) {
    double count = constant_now(model);
    expect(kOpRBrace, kErrExpectedRightBrace);
    // The comparison is negated so that a NaN is refused too.
    if (!(count >= 1.0)) {
        // Truncation toward zero: anything below 1 has no states.
        raise_engine_error(kErrTooFewStates);
    }
    // The range test comes before the cast, since converting a double that does not fit an int is
    // undefined in C++.
    if (count > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        raise_engine_error(kErrTooManyValues);
    // A fraction is dropped: 2.9 gives 2 states.
    return static_cast<int>(count);
}

// Reads the state names after ".{" into the event's state name block and
// returns their number. The current token is the first name.
int read_state_names(CompiledModel& model, Event& event) {
    // The names are collected first because the block's size depends on their number and lengths,
    // neither known until the closing brace.
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (;;) {
        std::string name(scanner_globals.the_scanner.current.view());
        if (!seen.insert(name).second) raise_error_text("State name specified twice");
        names.push_back(std::move(name));
        int t = advance();
        if (t == kOpTilde) {
            if (event.default_state >= 0) raise_error_text("Default state previously set.");
            // The tilde follows the name it marks, which is the one just pushed. For "low, high~"
            // the list holds two names and the default becomes 1.
            event.default_state = static_cast<std::int32_t>(names.size() - 1);
            t = advance();
        }
        // The comma is consumed only when a name follows. After a trailing comma the loop ends
        // with the comma still current, and the brace check below raises the error.
        if (t == kOpComma && peek() == kTokenName) {
            advance();
            continue;
        }
        break;
    }
    expect(kOpRBrace, kErrExpectedRightBrace);

    // One block: the pointers, then each name's length, text and NUL. Each
    // record starts on an even address so that its length field is aligned.
    std::uint64_t bytes = names.size() * sizeof(StateName*);
    // A record needs 2 bytes of length, the text and 1 byte of NUL, rounded up to even. "yes"
    // gives (2+3+2) & ~1 = 6, an exact fit; "no" gives 6, of which 5 are used.
    for (const std::string& name : names)
        bytes += (sizeof(std::uint16_t) + name.size() + 2) & ~1ull;
    if (bytes > kMaxTableBytes) raise_error_text("Too many state names");
    auto* block = static_cast<char*>(
        pool_alloc_checked(model.compile_pool, static_cast<std::uint32_t>(bytes)));
    // The zero fill supplies the NUL after each text, as the copy below moves only the characters.
    std::memset(block, 0, static_cast<std::size_t>(bytes));
    auto** table = reinterpret_cast<StateName**>(block);
    char* record = block + names.size() * sizeof(StateName*);
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto* state = reinterpret_cast<StateName*>(record);
        state->length = static_cast<std::uint16_t>(names[i].size());
        std::memcpy(state->text, names[i].data(), names[i].size());
        table[i] = state;
        // This step must use the same rounding as the size sum above, or the records would run
        // past the block.
        record += (sizeof(std::uint16_t) + names[i].size() + 2) & ~std::size_t{1};
    }
    event.state_names = table;

    int count = static_cast<int>(names.size());
    if (event.kind == kEventDecision && (event.default_state < 0 || event.default_state >= count))
        event_model_marks.decision_without_default = 1;
    return count;
}

// Reads the events after "given" or "|" onto the event's influence list, the
// last named first. Returns with the token after the last name current.
void read_conditioning_events(CompiledModel& model, Event& event) {
    // Entered with "given", "|" or a comma current, so the first advance reaches a name and the
    // loop test steps past it.
    do {
        advance();
        Event* condition = lookup_event(model, kMustExist);
        // The list holds the events named so far, so this scan finds a repeat. Two links to one
        // event would multiply the table by its states twice.
        for (InfluenceLink* l = event.influence_list; l; l = l->next_of_symbol) {
            if (l->event == condition) raise_engine_error(kErrConditioningEventTwice);
        }
        auto* link = static_cast<InfluenceLink*>(
            pool_alloc_checked(model.compile_pool, sizeof(InfluenceLink)));
        std::memset(static_cast<void*>(link), 0, sizeof(InfluenceLink));
        link->event = condition;
        // Inserting at the front is what puts the last named event first, the order assign_strides
        // needs.
        link->next_of_symbol = event.influence_list;
        event.influence_list = link;
        // One link sits on two lists: next_of_symbol chains the conditions of this event,
        // next_of_event the dependents of the condition. Only chance events keep dependents; for
        // other kinds the symbol field stays null. dependent_event reads the pointer stored here
        // back as an Event.
        if (condition->kind == kEventChance) {
            link->symbol = reinterpret_cast<Symbol*>(&event);
            link->next_of_event = condition->dependent_chance;
            condition->dependent_chance = link;
        }
    } while (advance() == kOpComma);
}

// Gives the conditioning links their strides (the event's own state varies
// fastest, then the last named event) and returns the number of cells.
std::uint64_t assign_strides(Event& event) {
    // With 2 own states, given A (3 states), B (4 states), the list is B, A. B gets stride 2, A
    // gets 2*4 = 8, and the table has 24 cells. The group for A=1, B=2 starts at cell 1*8 + 2*2 =
    // 12.
    std::uint64_t product = static_cast<std::uint64_t>(event.state_count);
    for (InfluenceLink* l = event.influence_list; l; l = l->next_of_symbol) {
        // Testing before each use keeps the stride within 32 bits, and the next product, at most
        // about 2^30 times 2^31, within 64 bits.
        if (product > kMaxTableBytes) raise_engine_error(kErrTooManyValues);
        l->stride = static_cast<std::int32_t>(product);
        l->work[0] = 0;
        l->work[1] = 0;
        product *= static_cast<std::uint64_t>(l->event->state_count);
    }
    if (product > kMaxTableBytes) raise_engine_error(kErrTooManyValues);
    return product;
}

// The probability table of a chance event with n cells; "=" is current.
void read_probability_table(CompiledModel& model, Event& event, std::uint64_t n) {
    const int k = event.state_count;
    // Only peeked: "=" has to stay current, because the initializer parsers advance past the token
    // before their group themselves.
    const int first = peek();

    if (is_multiple_word(first)) {
        auto* cells = static_cast<ValueCell*>(table_alloc(model, n, sizeof(ValueCell)));
        event.probability_cells = cells;
        if (first == kKwExcel || first == kKwLotus) event.table_flags |= kTableSpreadsheet;
        // A table that is a single group may leave out its last probability, so k-1 values are
        // enough; with conditioning events each group needs its full k.
        int per_group = n == static_cast<std::uint64_t>(k) ? k - 1 : k;
        parse_multiple_initializer(model, cells, 1, &event, per_group, static_cast<int>(n));
        return;
    }

    if (first == kKwCase || first == kKwDefault) {
        // Cases select by the states of conditioning events, so without any there is nothing to
        // select on.
        if (!event.influence_list) raise_engine_error(kErrInvalidInitializer);
        auto** table = static_cast<void**>(table_alloc(model, n, sizeof(void*)));
        event.probability_cells = table;
        // The table now holds pointers to cells, not cells. The flag tells readers of
        // probability_cells which layout to expect.
        event.table_flags |= kTableCellPointers;
        std::vector<void*> group(static_cast<std::size_t>(k));
        advance();
        for (;;) {
            parse_case_condition(model, event.influence_list);
            // Each case has one group of k cells. Table positions selected by the case point at
            // these same cells, so the group is compiled once however many positions it covers.
            auto* cells = static_cast<ValueCell*>(table_alloc(model, k, sizeof(ValueCell)));
            // The ":" left current by parse_case_condition is the token before the group, as this
            // call requires. List form 0 rules out named distributions.
            parse_event_initializer(model, event, cells, 0);
            for (int i = 0; i < k; ++i) group[static_cast<std::size_t>(i)] = cells + i;
            assign_case_cells(model, event.influence_list, table, group.data(),
                              group.size() * sizeof(void*), static_cast<std::int64_t>(n / k));
            if (current() == kOpComma && (peek() == kKwCase || peek() == kKwDefault)) {
                advance();
                continue;
            }
            break;
        }
        // The pointer table starts zero-filled, so a null here is a combination of states that no
        // case and no default covered.
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!table[i]) raise_error_text("Full event space not initialized");
        }
        for (InfluenceLink* l = event.influence_list; l; l = l->next_of_symbol)
            l->event->current_state = 0;
        return;
    }

    auto* cells = static_cast<ValueCell*>(table_alloc(model, n, sizeof(ValueCell)));
    event.probability_cells = cells;
    // For 24 cells and 2 states this expects 12 groups, in the order the strides lay out.
    const std::uint64_t groups = n / static_cast<std::uint64_t>(k);
    std::uint64_t read = 0;
    ValueCell* next = cells;
    // A comma does two jobs: it separates groups and, where a group should start, stands for equal
    // probabilities. In "= , {0.2}" the first group is equal and the same comma then leads to the
    // second group.
    do {
        next = parse_event_initializer(model, event, next, 1);
        ++read;
    } while (read < groups && current() == kOpComma);
    if (read < groups) raise_engine_error(kErrTooFewInitializers);
    // Reached with the full number of groups read, so a comma left here is a trailing one.
    if (current() == kOpComma) advance();
}

// Finishes a group whose first k-1 cells are read: the last cell takes what
// the others leave. `sum` is the total of the constant cells.
void finish_group(Event& event, ValueCell* cells, bool all_constant, double sum, bool has_last,
                  double last) {
    const int k = event.state_count;
    ValueCell& tail = cells[k - 1];
    tail.code = nullptr;
    tail.value = 0.0;
    tail.flags = kCellEventProbability | kCellGroupLast;
    // Set after the tail's flags are assigned, because with one state cells[0] is the tail and the
    // assignment would wipe this flag.
    cells[0].flags |= kCellGroupFirst;
    if (all_constant) {
        // A written last probability must bring the total to 1 from either side. Without one, only
        // a sum above 1 is wrong, as the tail takes up any shortfall.
        double excess = has_last ? std::fabs(sum + last - 1.0) : sum - 1.0;
        if (excess > kProbabilityTolerance) raise_error_text("Probabilities do not total 1.0");
        // Within the tolerance the remainder may come out a hair below zero.
        double remainder = 1.0 - sum;
        // The tail is computed even when a last value was written: {0.2, 0.3, 0.5} checks the 0.5
        // and then stores 1 - (0.2 + 0.3). The written value itself is not kept.
        tail.value = remainder > 0.0 ? remainder : 0.0;
        tail.flags |= kCellValid;
    } else {
        // Some cell has code, so the tail stays without kCellValid and has no code of its own; its
        // value depends on the others at run time.
        for (int i = 0; i < k - 1; ++i) cells[i].flags |= kCellGroupTogether;
    }
}

// A named distribution for the group at `cells`; its name is current.
ValueCell* read_named_distribution(CompiledModel& model, Event& event, ValueCell* cells,
                                   int list_form) {
    // first_cell below is an offset into an array of cells. In a "case" table probability_cells
    // holds pointers, so no such offset exists.
    if (!list_form) raise_error_text("Named distribution may not be used");
    if (event.table_flags & kTableContinuous)
        raise_error_text(
            "Continuous (1-state) chance nodes may not be initialized by named distributions");
    const int k = event.state_count;
    DistributionUse* use = parse_named_distribution(k, 0);
    use->event = &event;
    // For the second group of a 3-state event this is 3.
    use->first_cell =
        static_cast<std::int32_t>(cells - static_cast<ValueCell*>(event.probability_cells));

    auto* entry = static_cast<PendingDistribution*>(
        pool_alloc_checked(model.compile_pool, sizeof(PendingDistribution)));
    entry->next = nullptr;
    entry->use = use;
    // Appending at the end keeps the pending entries in the order the distributions were read.
    if (event_model_marks.pending_last)
        event_model_marks.pending_last->next = entry;
    else
        event_model_marks.pending_first = entry;
    event_model_marks.pending_last = entry;

    // Each cell gets a single leaf of its own. Its owner is the distribution use, not the event as
    // in own_leaves, and the cell is left without kCellValid because its value is not known yet.
    for (int i = 0; i < k; ++i) {
        auto* leaf =
            static_cast<CodeLeaf*>(pool_alloc_checked(model.compile_pool, sizeof(CodeLeaf)));
        std::memset(static_cast<void*>(leaf), 0, sizeof(CodeLeaf));
        leaf->slot = kSlotRoot;
        leaf->flags = kLeafDistributionElement;
        leaf->cell = &cells[i];
        leaf->owner = use;
        cells[i].code = leaf;
        cells[i].flags = kCellEventProbability | kCellGroupTogether | kCellNamedDistribution;
        cells[i].value = 0.0;
    }
    cells[0].flags |= kCellGroupFirst;
    cells[k - 1].flags |= kCellGroupLast;
    return cells + k;
}

// The root of a cell's code: the node (or leaf) that hands its result to the cell.
void* code_root(const ValueCell& cell, bool& is_leaf) {
    CodeLeaf* leaf = cell_leaves(cell);
    while (leaf && (leaf->flags & kLeafBranch)) leaf = leaf->next_leaf;
    is_leaf = true;
    if (!leaf) return nullptr;
    // A negative slot means the leaf feeds the cell directly, with no operator above it. Otherwise
    // the parents are climbed until a node with a negative slot, the one whose result is the
    // cell's.
    if (leaf->slot < 0) return leaf;
    auto* node = static_cast<CodeNode*>(leaf->parent);
    while (node && node->slot >= 0) node = static_cast<CodeNode*>(node->parent);
    is_leaf = false;
    return node;
}

}  // namespace

// Returning the former parser lets a caller put it back later.
NamedDistributionParser set_named_distribution_parser(NamedDistributionParser parser) {
    return std::exchange(named_distribution_parser, parser);
}

DistributionUse* parse_named_distribution(int state_count, int keep) {
    if (!named_distribution_parser) raise_error_text("Named distributions are not available");
    return named_distribution_parser(state_count, keep);
}

// ---- parse_event_definition ---------------------------------------------------------------

Symbol* parse_event_definition(CompiledModel& model, int kind, int linked) {
    // Cleared for each definition, since a target left from an earlier one would mark this event
    // as linked further down.
    event_model_marks.override_target = nullptr;
    bool prefix = false;
    if (current() == kOpLParen) {
        if (!event_parser_services.parse_override_prefix) not_available("Override prefixes");
        event_parser_services.parse_override_prefix(model, -1);
        prefix = true;
    }

    // Must come before new_event, which enters the name; afterwards the event would clash with
    // itself.
    lookup_event(model, kMustNotExist);
    Event* event = new_event(model, kind, scanner_globals.the_scanner.current.view());
    if (prefix) event->flags |= kEventOverride;

    // An event without a ".{...}" part has two unnamed states.
    int states = 2;
    if (advance() == kOpDot) {
        if (advance() != kOpLBrace) raise_engine_error(kErrExpectedLeftBrace);
        int t = advance();
        bool count_form = t == kTokenNumber;
        if (t == kTokenName) {
            // One name after the brace is ambiguous. If it belongs to a constant it starts a count
            // expression, otherwise it is the first state name; so a first state cannot share its
            // name with a constant.
            Symbol* named = lookup_value(model, kNoCheck, false);
            count_form = named && named->kind == kKwConst;
        }
        if (count_form)
            states = read_state_count(model);
        else if (t == kTokenName)
            states = read_state_names(model, *event);
        else
            raise_error_text("Expected state name");
        // One state, whether counted or named, makes the event continuous.
        if (states == 1) {
            event->table_flags |= kTableContinuous;
            expression_globals.expression_model_marks.monte_carlo = 1;
        }
        advance();
    }
    // Has to be set before assign_strides and the table parser, which size everything from it.
    event->state_count = states;

    if (kind == kEventChance) {
        event_model_marks.has_chance_events = 1;
        if (current() == kKwGiven || current() == kOpBar) read_conditioning_events(model, *event);
        std::uint64_t n = assign_strides(*event);
        expect(kOpAssign, kErrExpectedEqualSign);
        read_probability_table(model, *event, n);
    }
    if (kind == kEventDecision) event_model_marks.has_decisions = 1;
    if (linked || prefix || event_model_marks.override_target) event->table_flags |= kTableLinked;

    // A pending named distribution sends even a bare ";" to the declaration parser, because that
    // is where pending entries are consumed.
    if (current() == kOpAssign || (current() == kOpSemicolon && event_model_marks.pending_first)) {
        if (!event_parser_services.parse_declaration) not_available("Value declarations");
        return event_parser_services.parse_declaration(model, kKwValue, event, 0);
    }
    if (current() != kOpSemicolon) raise_engine_error(kErrExpectedSemicolon);
    // Reaching this point means no value declaration followed, which a linked event may not do.
    if (event->table_flags & kTableLinked) raise_error_text("Linked nodes must have values");
    advance();
    return nullptr;
}

// ---- parse_event_initializer --------------------------------------------------------------

ValueCell* parse_event_initializer(CompiledModel& model, Event& event, ValueCell* cells,
                                   int list_form) {
    const int k = event.state_count;
    int t = advance();

    if (t == kTokenName && peek() == kOpLParen)
        return read_named_distribution(model, event, cells, list_form);

    bool all_constant = true;
    double sum = 0.0;
    bool has_last = false;
    double last = 0.0;

    if (t == kOpLBrace) {
        // Single-state events carry the continuous flag, so past this check a group has at least
        // two states.
        if (event.table_flags & kTableContinuous)
            raise_error_text("Discrete probabilities specified for continuous distribution");
        int word = peek();
        if (is_multiple_word(word)) {
            if (word == kKwExcel || word == kKwLotus) event.table_flags |= kTableSpreadsheet;
            // Inside braces the fetch covers just this group of k cells, unlike the same word
            // directly after "=", which covers the whole table.
            parse_multiple_initializer(model, cells, 1, &event, k - 1, k);
            expect(kOpRBrace, kErrExpectedRightBrace);
            advance();
            return cells + k;
        }
        // Reads k-1 expressions. For the first one the brace is current, for later ones it must be
        // the comma, and the advance steps past either.
        for (int i = 0; i < k - 1; ++i) {
            if (i > 0 && current() != kOpComma) raise_engine_error(kErrTooFewInitializers);
            advance();
            if (current() == kOpRBrace) raise_engine_error(kErrTooFewInitializers);
            ValueCell& cell = cells[i];
            compile_probability(model, event, cell);
            // A constant can be range-checked now; an expression with code has no value until the
            // run.
            if (cell.flags & kCellValid) {
                if (!is_probability(cell.value)) raise_engine_error(kErrInvalidInitializer);
                sum += cell.value;
            } else {
                all_constant = false;
            }
        }
        // Either the comma trails before the brace, or it introduces the k-th probability. That
        // one is accepted only when the others are constant, since the total could not be checked
        // otherwise.
        if (current() == kOpComma && advance() != kOpRBrace) {
            if (!all_constant) raise_engine_error(kErrInvalidInitializer);
            last = constant_now(model);
            if (!is_probability(last)) raise_engine_error(kErrInvalidInitializer);
            has_last = true;
            if (current() == kOpComma) advance();
        }
        expect(kOpRBrace, kErrExpectedRightBrace);
        advance();
    } else if (t == kOpComma || t == kOpSemicolon || t == kOpAssign) {
        // Equal probabilities; the token stays current.
        for (int i = 0; i < k - 1; ++i) {
            // With 4 states three cells get 0.25 and finish_group gives the tail the remaining
            // 0.25. With one state the loop does not run and the tail becomes 1.
            cells[i].code = nullptr;
            cells[i].value = 1.0 / k;
            cells[i].flags = kCellEventProbability | kCellValid;
            sum += cells[i].value;
        }
    } else {
        raise_engine_error(kErrExpectedLeftBrace);
    }

    finish_group(event, cells, all_constant, sum, has_last, last);
    return cells + k;
}

// ---- parse_multiple_initializer -----------------------------------------------------------

void parse_multiple_initializer(CompiledModel& model, ValueCell* cells, int event_cells,
                                void* owner, int per_group, int total, bool at_word) {
    // The total is packed into 8 bits below, so 255 is the largest that survives.
    if (total > 255) raise_engine_error(kErrTooManyValues);
    // The destination is packed into one 64-bit value: the address of the first cell in the low
    // bits, the values per group from bit 48 and the total from bit 56. A 2-state table of 6 cells
    // packs 2 and 6.
    const std::uint64_t target_bits =
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cells)) & kPayloadMask) |
        (static_cast<std::uint64_t>(static_cast<std::uint8_t>(per_group)) << 48) |
        (static_cast<std::uint64_t>(static_cast<std::uint8_t>(total)) << 56);
    // Carried as a TaggedValue so that it fits a node's operand slot; it is a bit pattern, not a
    // number to compute with.
    const TaggedValue target = value_from_bits(target_bits);

    ValueCell& first = cells[0];
    int t = at_word ? current() : advance();
    if (t == kKwExcel || t == kKwLotus) {
        advance();
        if (!event_parser_services.parse_link_declaration) not_available("Spreadsheet links");
        event_parser_services.parse_link_declaration(model, t, owner, cells);
    } else {
        ExpressionModes modes;
        modes.functions_allowed = 1;
        compile_expression(model, &first, modes,
                           event_cells ? nullptr : static_cast<Symbol*>(owner));
        if (event_cells) own_leaves(first, *static_cast<Event*>(owner));
    }

    // A constant is handed to the engine at once, together with the destination. Otherwise the
    // destination is stored in the root node's operand, slot 3 or slot 1 by function, and the
    // fetch is left to the run.
    if (first.flags & kCellValid) {
        if (event_cells) first.flags |= kCellEventProbability;
        compiler_engine().parse_initializer_list(model, first.value, target, owner, 0);
    } else {
        bool is_leaf = true;
        void* root = code_root(first, is_leaf);
        auto* node = is_leaf ? nullptr : static_cast<CodeNode*>(root);
        if (node && node->opcode == OP_REQUEST_MULTIPLE)
            node->slots[3] = target;
        else if (node && node->opcode == OP_LOAD_MULTIPLE)
            node->slots[1] = target;
        else
            raise_error_text("Function invalid in an expression");
    }

    // Every cell shares the first cell's code and flags; a cell is valid only
    // when data was loaded into it.
    const std::uint32_t base = first.flags & ~kCellValid;
    if (event_cells) {
        // A difference of at most 1 means a single group whose last value may be left out: 3 cells
        // with 2 per group form one group of 3. With 6 cells and 2 per group the difference is 4,
        // giving three groups of 2.
        int group = total - per_group <= 1 ? total : per_group;
        if (group < 2) raise_error_text("Invalid probability initializer for request multiple");
        for (int i = 0; i < total; ++i) {
            // With groups of 2, cells 0, 2 and 4 are marked first and cells 1, 3 and 5 last.
            int at = i % group;
            std::uint32_t mark = kCellEventProbability | kCellGroupTogether;
            if (at == 0) mark |= kCellGroupFirst;
            if (at == group - 1) mark |= kCellGroupLast;
            cells[i].code = first.code;
            cells[i].flags = base | (cells[i].flags & kCellValid) | mark;
        }
    } else {
        // Starts at 1 because cell 0 already holds the code and flags being copied.
        for (int i = 1; i < total; ++i) {
            cells[i].code = first.code;
            cells[i].flags = base | (cells[i].flags & kCellValid);
        }
    }
}

}  // namespace jov
