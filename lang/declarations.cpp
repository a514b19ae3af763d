// The declaration parser: one value declaration of a program with its
// prefixes, influencing events, bounds and initializer (value lists, case
// lists, array lists, array formulas, series intervals, named-distribution x
// values and binary costs), and the influence links between values and events.
#include "lang/declarations.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

// One set of marks per thread, so programs parsed on two threads do not mix their chains of binary
// values. The marks outlive a single declaration: set_marks appends to the chain and
// read_binary_costs records that costs were seen.
thread_local DeclarationGlobals declaration_globals;

// The marks hold raw symbol pointers, and the symbols lie in a compile pool. Marks kept past the
// life of that pool would make set_marks write next_binary through a stale binary_last.
void reset_declaration_globals() { declaration_globals.declaration_marks = DeclarationMarks{}; }

// The event parser reaches these functions through pointers, so this has to run before a parse
// that goes through them.
void install_declaration_parsers() {
    event_parser_services.parse_override_prefix = parse_override_prefix;
    event_parser_services.parse_declaration = parse_declaration;
    event_parser_services.parse_link_declaration = parse_link_declaration;
}

namespace {

// Sixteen bytes below 1 GiB, or room for 134217726 pointers of 8 bytes. assign_strides also uses
// it as a ceiling on the number of state combinations, which keeps that number inside a 32-bit
// signed count.
constexpr std::uint64_t kMaxBlockBytes = 0x3FFFFFF0;
// Marks a cell as an x value of a named distribution. It is added after the cell is compiled or
// emptied, because set_empty assigns the flags afresh and would wipe it.
constexpr std::uint32_t kCellXValue = 0x1000;

int cur() { return scanner_globals.the_scanner.current_kind; }
// Returns the kind of the token it moved to, which read_given_and_bounds relies on when it tests
// the result directly. peek below leaves the current token where it is.
int adv() { return scan_next_token(scanner_globals.the_scanner); }
int peek() { return scan_peek_token(scanner_globals.the_scanner); }

// A zero-filled block of the compile pool; "Too many values." beyond the
// largest chunk.
void* alloc_block(CompiledModel& model, std::uint64_t bytes) {
    // The test is made on the 64-bit size, before the cast below. Cast first, a request of
    // 0x100000008 bytes would turn into one of 8 and pass.
    if (bytes > kMaxBlockBytes) raise_engine_error(kErrTooManyValues);
    // A request for nothing still yields a real block, so null keeps its one meaning of a failed
    // allocation.
    if (bytes == 0) bytes = sizeof(void*);
    void* p = pool_alloc_zeroed(model.compile_pool, static_cast<std::uint32_t>(bytes));
    if (p == nullptr) raise_engine_error(kErrInsufficientMemory);
    return p;
}

template <typename T>
T* alloc_records(CompiledModel& model, std::uint64_t count) {
    // No constructor runs; callers build on the zero bytes instead. read_case_list, for one, takes
    // a null entry in its new table to mean a combination no case has covered.
    return static_cast<T*>(alloc_block(model, count * sizeof(T)));
}

// An omitted value becomes a valid constant 0. The flags are assigned and not merged, so marks
// from an earlier use of the cell are dropped.
void set_empty(ValueCell& cell) {
    cell.flags = kCellValid;
    cell.code = nullptr;
    cell.value = 0.0;
}

[[noreturn]] void raise_linked_both(std::string_view name) {
    std::string text = "Value \"";
    text += name;
    text += "\" linked as both metric and driver";
    raise_error_text(text);
}

// A cell's code points either straight at its leaves or at an influence record that holds them,
// and only the flag tells which. Casting without looking at it would read the wrong kind of
// record. A cell without code gives null.
CodeLeaf* cell_chain(const ValueCell* cell) {
    if (!cell->code) return nullptr;
    if (cell->flags & kCellInfluenceRecord) return static_cast<InfluenceRecord*>(cell->code)->chain;
    return static_cast<CodeLeaf*>(cell->code);
}

// The number in a constant cell, or false when it holds none.
bool constant_number(const ValueCell& cell, double& out) {
    // Tagged values, such as arrays and symbols, share the storage of plain numbers, so they have
    // to be ruled out before the value is used in arithmetic. The output is untouched when the
    // answer is false.
    if (!(cell.flags & kCellValid) || cell.code || is_tagged(cell.value)) return false;
    out = cell.value;
    return true;
}

// A constant integer expression at the current token (array bounds, series bounds).
int read_constant_integer(CompiledModel& model, const char* error) {
    // The expression is compiled into a local cell and its storage is freed before an error is
    // raised, so neither outcome leaves code behind. With no error text given, the failure is
    // reported as a missing constant.
    ValueCell cell{};
    ExpressionModes modes;
    modes.const_required = 1;
    compile_expression(model, &cell, modes, nullptr);
    double v = 0.0;
    // Both limits are exclusive, which makes the conversion to int below defined; -2147483648
    // itself is refused as well.
    bool ok = constant_number(cell, v) && std::isfinite(v) && v > -2147483648.0 && v < 2147483648.0;
    free_expression(model, &cell);
    if (!ok) {
        if (error) raise_error_text(error);
        raise_engine_error(kErrConstantRequired);
    }
    // The conversion cuts the fraction off, so a bound of 3.9 becomes 3 and -2.5 becomes -2. This
    // differs from an integer value's cell, which finish_cell rounds.
    return static_cast<int>(v);
}

// The declaration being read.
struct Declaration {
    CompiledModel* model = nullptr;
    Symbol* symbol = nullptr;
    Event* event = nullptr;
    // Can change while the initializer is read: a binary whose initializer starts with "from"
    // turns into a series, and the later steps then go by the new kind.
    int kind = kKwValue;
    int in_link = 0;
    bool is_string = false;
    bool integer = false;
    bool prob = false;
    bool binary = false;
    // The value is a driver. Its data is still read in the normal way; the mark only affects the
    // link state and the checks against a value linked both ways.
    bool linked = false;
    bool cost = false;  // a binary's true- or false-cost value
};

// Integer rounding or the probability check of a compiled cell, and the
// spread of its flags to the symbol.
[[gnu::always_inline]] inline void finish_cell(Declaration& d, Symbol* s, ValueCell* cell) {
    // Runs once a cell is compiled, since it looks at the resulting value and flags. A constant is
    // rounded or checked here at once, while a cell with code only receives the flag, its number
    // not being known yet.
    double v = 0.0;
    if (d.integer) {
        cell->flags |= kCellIntegerResult;
        // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
        if (constant_number(*cell, v))
            cell->value = v >= 0.0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
    }
    if (d.prob) {
        cell->flags |= kCellProbability;
        // The test is written as a negation so that a NaN, which fails both comparisons, is
        // refused too.
        if (constant_number(*cell, v) && !(v >= 0.0 && v <= 1.0))
            raise_engine_error(kErrInvalidInitializer);
    }
    if (cell->flags & kCellInfluenceRecord) s->value_flags |= kValueHasInfluences;
    // This has to come before the next line, which may add the series position flag to the cell.
    // In the other order each value with its own library would be marked as having volatile cells.
    if (cell->flags & (kCellVolatile | kCellSeriesPosition)) s->value_flags |= kValueVolatileCells;
    if (s->value_flags & kValueOwnLibrary) cell->flags |= kCellSeriesPosition;
}

// Strides of the symbol's influence links; returns the number of state
// combinations (the cell count).
std::uint64_t assign_strides(Symbol* s) {
    // Lays the combinations out like the digits of a number, the first link on the list changing
    // fastest. With events of 3 and 2 states on the list the strides are 1 and 3 and the result is
    // 6: one state further in the first event moves one cell, in the second three cells. Without
    // links the result is 1.
    std::uint64_t n = 1;
    for (InfluenceLink* l = s->influence_list; l; l = l->next_of_symbol) {
        l->stride = static_cast<std::int32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
        l->work[0] = 0;
        l->work[1] = 0;
        s->value_flags |= kValueHasInfluences;
        // An event with no states yet counts as one, so it does not bring the whole product down
        // to zero.
        std::uint64_t k =
            l->event->state_count > 0 ? static_cast<std::uint64_t>(l->event->state_count) : 1;
        // The product cannot overflow 64 bits, because the limit is tested after each factor and
        // so holds when the next one is applied.
        n *= k;
        if (n > kMaxBlockBytes) raise_engine_error(kErrTooManyValues);
    }
    return n;
}

// The modes of a plain and of a const declaration's cells. Kept whole rather than written
// field by field before each compile, which then reads them back at once.
constexpr ExpressionModes kPlainCellModes{};
constexpr ExpressionModes kConstCellModes{.const_required = 1};

[[gnu::always_inline]] inline void compile_cell(Declaration& d, Symbol* s, ValueCell* cell,
                                                int const_required) {
    compile_expression(*d.model, cell, const_required ? kConstCellModes : kPlainCellModes, s);
    finish_cell(d, s, cell);
}

void set_leaf_owners(ValueCell* cell, void* owner) {
    for (CodeLeaf* l = cell_chain(cell); l; l = l->next_leaf) l->owner = owner;
}

// A distribution group: the k cells read the distribution's elements, and
// the x values (all expressions or all asterisks) may follow.
void read_distribution_group(Declaration& d, Symbol* s, ValueCell* cells, int k,
                             DistributionUse* use) {
    CompiledModel& model = *d.model;
    // The k cells get a leaf each, and the leaves share one owner, the distribution record.
    // cell_has_code later follows that owner from the cell to the parameters that decide whether
    // the value is constant.
    for (int i = 0; i < k; ++i) {
        auto* leaf = alloc_records<CodeLeaf>(model, 1);
        leaf->slot = kSlotRoot;
        leaf->flags = kLeafDistributionElement;
        leaf->cell = &cells[i];
        leaf->owner = use;
        cells[i].flags = kCellNamedDistribution;
        cells[i].value = 0.0;
        cells[i].code = leaf;
    }
    static const char* const kMixed =
        "\"x\" values for named distributions must be either all expressions or all asterisks";
    use->x_values = 0;
    // Fewer than k asterisks are accepted, but nothing else may stand among them. With k at 3, the
    // comma after a third asterisk is left current, since read_value_list takes it as the
    // separator before the next group.
    if (cur() == kOpStar) {
        for (int i = 0; i < k; ++i) {
            if (cur() != kOpStar) raise_error_text(kMixed);
            adv();
            if (cur() != kOpComma || i == k - 1) break;
            adv();
        }
        if (cur() != kOpSemicolon && cur() != kOpComma) raise_error_text(kMixed);
    } else if (cur() != kOpSemicolon) {
        // The x values lie behind the parameters in the same array: with 2 parameters and 3 states
        // they are cells 2, 3 and 4. distribution_has_code depends on this layout.
        ValueCell* x = use->cells() + use->parameter_count;
        int i = 0;
        // With k at 3, the input ",5;" leaves x[0] empty, puts 5 in x[1] and stops at ";", and the
        // loop below empties x[2]. As with the asterisks, a comma after the last x value stays for
        // the caller.
        while (i < k) {
            if (cur() == kOpStar) raise_error_text(kMixed);
            if (cur() == kOpComma) {
                set_empty(x[i]);
            } else {
                ExpressionModes modes;
                compile_expression(model, &x[i], modes, nullptr);
                // The expression was compiled without a symbol, so the leaves learn here which
                // value they belong to.
                set_leaf_owners(&x[i], s);
            }
            x[i].flags |= kCellXValue;
            ++i;
            if (cur() != kOpComma || i == k) break;
            adv();
        }
        for (; i < k; ++i) {
            set_empty(x[i]);
            x[i].flags |= kCellXValue;
        }
        if (cur() != kOpSemicolon && cur() != kOpComma) raise_error_text(kMixed);
        // Set only when expressions were read. The constant check counts the x cells only under
        // this mark, so asterisks and a missing list leave them out.
        use->x_values = 1;
    }
    // The parameter and x-value leaves are owned by the value: a change of what they read
    // reaches it through its distribution chain, which names the distribution to recompute.
    for (int i = 0; i < use->parameter_count; ++i) set_leaf_owners(&use->cells()[i], s);
    use->symbol = s;
    use->next_use = static_cast<DistributionUse*>(s->distribution_chain);
    s->distribution_chain = use;
    // Takes the finished distribution off the queue, so that read_value_list finds the next one at
    // the head. The tail is cleared along with the last entry; otherwise it would still name an
    // entry that is no longer queued.
    PendingDistribution* head = event_model_marks.pending_first;
    event_model_marks.pending_first = head->next;
    if (!event_model_marks.pending_first) event_model_marks.pending_last = nullptr;
}

// Reads up to `count` cells of a value list. Returns the number read.
int read_cell_group(Declaration& d, Symbol* s, ValueCell* cells, int count) {
    int i = 0;
    while (i < count) {
        if (cur() == kOpSemicolon) break;
        // A comma where a value should start stands for an omitted value. In "1,,3" with a count
        // of 3, the 1 is compiled and its comma taken, the second comma empties cell 1, and the 3
        // lands in cell 2. A string has no such empty form.
        if (cur() == kOpComma) {
            if (d.is_string) raise_engine_error(kErrInvalidStringInitializer);
            set_empty(cells[i]);
            ++i;
            adv();
            continue;
        }
        compile_cell(d, s, &cells[i], d.kind == kKwConst);
        ++i;
        // When the group is full, the comma after its last expression is not taken: it separates
        // this group from the next or precedes what follows the list.
        if (cur() != kOpComma || i == count) break;
        adv();
    }
    return i;
}

// The one cell of a value list without events: the list below with its single group. Only
// such a cell of a plain value may mark the value simple.
[[gnu::always_inline]] inline void read_single_cell(Declaration& d, Symbol* s, ValueCell* cell) {
    // Remembered because compiling moves the scanner on, while the test for a simple value at the
    // end needs to know how the expression began.
    const int first = cur();
    if (first == kOpSemicolon || first == kOpComma) {
        if (d.is_string) raise_engine_error(kErrInvalidStringInitializer);
        set_empty(*cell);
        if (first == kOpComma) adv();
        return;
    }
    compile_cell(d, s, cell, d.kind == kKwConst);
    // Judges by the first token alone, so "2*x" qualifies just as "2" does. Costs and strings
    // never qualify, and the whole marking depends on the simple_values switch.
    if (d.kind == kKwValue && !d.is_string && !d.cost &&
        declaration_globals.declaration_marks.simple_values &&
        (first == kTokenNumber || first == kTokenName))
        s->value_flags |= kValueSimple;
}

// A value, const or string given as a list of cells (one group per state
// combination of the event when a named distribution is pending).
void read_value_list(Declaration& d, Symbol* s, std::uint64_t n) {
    CompiledModel& model = *d.model;
    auto* cells = alloc_records<ValueCell>(model, n);
    s->cells = cells;
    s->cell_count = static_cast<std::int32_t>(n);
    if (n == 1 && !d.event) {
        read_single_cell(d, s, cells);
        return;
    }
    // The event's own state varies fastest, so each run of state_count cells belongs to one
    // combination of its conditioning events. With 3 states and 6 cells the groups start at 0 and
    // 3, and a pending distribution whose first cell is 3 supplies the second group. Without
    // pending distributions there is one group of n cells.
    const bool pending = d.event && event_model_marks.pending_first;
    const std::uint64_t group =
        pending && d.event->state_count > 0 ? static_cast<std::uint64_t>(d.event->state_count) : n;
    bool reading = true;
    for (std::uint64_t base = 0; base < n; base += group) {
        const int count = static_cast<int>(group < n - base ? group : n - base);
        // Read again for each group, because read_distribution_group removes the head it used.
        // Only the head is compared, so the queue has to be in the order of the first cells.
        PendingDistribution* head = event_model_marks.pending_first;
        int filled = 0;
        if (head && d.event && head->use->first_cell == static_cast<std::int32_t>(base)) {
            // After the end of the list (";" current) the group takes no x values.
            read_distribution_group(d, s, cells + base, count, head->use);
            filled = count;
        } else if (reading) {
            filled = read_cell_group(d, s, cells + base, count);
        }
        // What the list left out becomes constant 0, including whole groups after its end. A
        // string value has to be complete.
        for (int i = filled; i < count; ++i) {
            if (d.is_string) raise_engine_error(kErrInvalidStringInitializer);
            set_empty(cells[base + i]);
        }
        // A comma is taken here only if another group follows. Without one the list is over, but
        // the loop goes on so that the remaining cells get filled.
        if (reading && base + group < n) {
            if (cur() == kOpComma)
                adv();
            else
                reading = false;
        }
    }
}

// A value given by "case" and "default" selections over its influencing events.
void read_case_list(Declaration& d, Symbol* s, std::uint64_t n) {
    CompiledModel& model = *d.model;
    if (d.kind == kKwConst) raise_error_text("Invalid constant initializer");
    if (!s->influence_list) raise_engine_error(kErrInvalidInitializer);
    if (event_model_marks.pending_first) raise_error_text("Not valid with named distributions");
    // The table holds pointers, so the combinations selected by one case can share a single cell.
    // It starts out null throughout, which the check at the end uses to find gaps.
    auto** table = alloc_records<ValueCell*>(model, n);
    s->cells = table;
    s->cell_count = static_cast<std::int32_t>(n);
    s->value_flags |= kValueCellPointers;

    // The events' current states are kept aside and put back after the last case, so that reading
    // the list leaves the events as it found them.
    std::vector<std::pair<Event*, std::int32_t>> saved;
    for (InfluenceLink* l = s->influence_list; l; l = l->next_of_symbol)
        saved.emplace_back(l->event, l->event->current_state);

    for (;;) {
        parse_case_condition(model, s->influence_list);
        adv();
        auto* cell = alloc_records<ValueCell>(model, 1);
        compile_cell(d, s, cell, 0);
        void* group[1] = {cell};
        assign_case_cells(model, s->influence_list, reinterpret_cast<void**>(table), group,
                          sizeof(void*), static_cast<std::int64_t>(n));
        // The comma is looked past before it is taken. If no further case follows, it stays
        // current for declaration_after_name, which accepts one comma before a binary's costs or
        // the ";".
        if (cur() == kOpComma && (peek() == kKwCase || peek() == kKwDefault)) {
            adv();
            continue;
        }
        break;
    }
    for (auto& [event, state] : saved) event->current_state = state;
    // Each combination needs a cell. With events of 2 and 3 states all six entries must be set, by
    // cases or by a default.
    for (std::uint64_t i = 0; i < n; ++i)
        if (!table[i]) raise_error_text("Full value space not initialized");
}

// An array given as rows of elements in braces.
void read_array_list(Declaration& d, Symbol* s, int rows_bound, int cols_bound) {
    CompiledModel& model = *d.model;
    if (cur() != kOpLBrace) raise_engine_error(kErrExpectedLeftBrace);
    adv();
    std::vector<ValueCell*> elements;
    std::vector<ValueCell*> deferred;
    int rows = 0;
    // Zero means that no bounds were given; the first row then fixes the width and later rows are
    // held to it.
    int cols = cols_bound;
    int in_row = 0;
    for (;;) {
        const int t = cur();
        ValueCell* cell = nullptr;
        // An omitted element is stored as a null pointer, not as an empty cell, and
        // update_constant_flag skips it. Thus "{1,,3}" is one row of three with a gap, and "{}" is
        // one row with a single omitted element.
        if (t != kOpComma && t != kOpSemicolon && t != kOpRBrace) {
            cell = alloc_records<ValueCell>(model, 1);
            ExpressionModes modes;
            compile_expression(model, cell, modes, s);
            // Such an element cannot be finished yet. It is set aside until the whole table is in
            // place, and its flags are spread to the symbol only after it is resolved.
            if (!(cell->flags & kCellValid) && value_tag(cell->value) == kTagDeferred)
                deferred.push_back(cell);
            else
                finish_cell(d, s, cell);
        }
        elements.push_back(cell);
        ++in_row;
        if (cur() == kOpComma) {
            adv();
            continue;
        }
        if (cur() != kOpSemicolon && cur() != kOpRBrace) raise_engine_error(kErrExpectedRightBrace);
        if (cols == 0)
            cols = in_row;
        else if (in_row != cols)
            raise_engine_error(kErrRowLengthsDiffer);
        ++rows;
        in_row = 0;
        if (cur() == kOpRBrace) break;
        adv();
    }
    if (rows_bound && rows != rows_bound) raise_error_text("Incorrect number of rows");

    const std::uint64_t count = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    const std::uint64_t bytes = count * sizeof(ValueCell*);
    ValueCell** table = nullptr;
    // A pointer table larger than the usual limit gets a block of its own from the pool. The inner
    // test keeps its size in bytes within 32 bits, that is, at most 536870911 elements.
    if (bytes > kMaxBlockBytes) {
        if (count > 0xFFFFFFFFull / sizeof(ValueCell*)) raise_engine_error(kErrInsufficientMemory);
        table = static_cast<ValueCell**>(pool_new_block(
            model.compile_pool.first_block, static_cast<std::uint32_t>(count), sizeof(ValueCell*)));
        if (!table) raise_engine_error(kErrInsufficientMemory);
    } else {
        table = alloc_records<ValueCell*>(model, count);
    }
    for (std::uint64_t i = 0; i < count; ++i) table[i] = elements[i];
    s->cells = table;
    s->value_flags |= kValueCellPointers;
    s->rows = rows;
    s->columns = cols;
    s->element_count = static_cast<std::int32_t>(count);

    // Repeats over the unresolved elements, since settling one may allow another to be settled. A
    // round that settles none can never make progress and means that the elements depend on each
    // other in a circle; otherwise the set shrinks each time and the loop ends.
    while (!deferred.empty()) {
        std::vector<ValueCell*> left;
        for (ValueCell* cell : deferred) {
            if (resolve_deferred_influences(model, s, cell))
                finish_cell(d, s, cell);
            else
                left.push_back(cell);
        }
        if (left.size() == deferred.size()) raise_error_text("Array is recursively defined");
        deferred.swap(left);
    }
    adv();
}

// Series intervals: "from" lower [ "to" upper ] ":" expression, separated by ",".
// Returns true when the series is a metric that ends here.
bool read_series(Declaration& d, Symbol* s) {
    CompiledModel& model = *d.model;
    if (cur() != kKwFrom) raise_error_text("Expected \"from\"");
    adv();
    const int low = read_constant_integer(model, nullptr);
    // For a series the fields of an array take other meanings: rows is the low bound and columns,
    // set further down, the high bound. The two counters start one below the low bound, 0 for a
    // series from 1, so they name no element of it yet.
    s->rows = low;
    s->element_count = low - 1;
    s->last_evaluated = low - 1;

    std::vector<SeriesInterval*> intervals;
    std::vector<SeriesInterval*> boundaries;
    int high = low;
    bool any_expression = false;
    int metric_intervals = 0;
    bool metric_end = false;
    auto* first = alloc_records<SeriesInterval>(model, 1);
    first->from = low;
    // An interval's end is known only when the next one begins. "from 1: 5, from 4 to 10: x" gives
    // the interval 1 to 3, the boundary 4 and the interval 4 to 10. Only the last one may carry
    // "to", and it must, so the high bound is always set by the time the loop is left.
    for (SeriesInterval* interval = first;;) {
        bool has_to = false;
        if (cur() == kKwTo) {
            adv();
            high = read_constant_integer(model, nullptr);
            has_to = true;
            interval->to = high;
        }
        if (cur() != kOpColon) raise_engine_error(kErrExpectedColon);
        adv();
        // In a link declaration an interval may stop after its colon, which makes the series a
        // metric without data. The "(" counts only with "=" behind it, since it could otherwise
        // open an expression.
        const bool metric = d.in_link && (cur() == kOpSemicolon || cur() == kOpComma ||
                                          (cur() == kOpLParen && peek() == kOpAssign));
        if (metric) {
            if (++metric_intervals > 1)
                raise_error_text("Metric series may only have a single interval.");
            set_empty(interval->cell);
        } else {
            ExpressionModes modes;
            modes.series_mode = 1;
            compile_expression(model, &interval->cell, modes, s);
            finish_cell(d, s, &interval->cell);
            any_expression = true;
        }
        intervals.push_back(interval);
        if (cur() != kOpComma) {
            if (!has_to)
                raise_error_text("Final series interval must contain \"to\" specification");
            // The "(" is taken so that "=" becomes current, while a ";" is left alone. Both make
            // the function return true, which skips end_declaration and leaves the rest to the
            // caller.
            if (metric && cur() == kOpLParen) {
                adv();
                metric_end = true;
            } else if (metric && cur() == kOpSemicolon) {
                metric_end = true;
            }
            break;
        }
        if (has_to) raise_error_text("Only final series interval may contain \"to\" specification");
        adv();
        if (cur() != kKwFrom) raise_error_text("Expected \"from\"");
        adv();
        auto* boundary = alloc_records<SeriesInterval>(model, 1);
        boundary->boundary = 1;
        ExpressionModes modes;
        modes.boundary_mode = 1;
        compile_expression(model, &boundary->cell, modes, s);
        double b = 0.0;
        // Boundaries have to be numbers at this point because the end of the interval before is
        // computed from them at once. A fraction is cut off, as for the outer bounds.
        if (!constant_number(boundary->cell, b) || !(b > -2147483648.0 && b < 2147483648.0))
            raise_error_text("Variable interval boundaries not valid for fault trees");
        const int start = static_cast<int>(b);
        boundary->from = start;
        boundary->to = start;
        boundaries.push_back(boundary);
        interval->to = start - 1;
        interval = alloc_records<SeriesInterval>(model, 1);
        interval->from = start;
    }
    if (high < low) raise_engine_error(kErrSeriesHighBelowLow);

    const std::size_t n = intervals.size();
    // The sign tells whether there is anything to evaluate. An interval without an expression must
    // be a metric, and a metric may have just one interval, so a series without data gets -1.
    // update_constant_flag takes the absolute value for this reason.
    s->segment_count = static_cast<std::int32_t>(any_expression ? n : 0 - n);
    s->value_flags |= kValueCellPointers | kValueElementCache;
    // Intervals and boundaries alternate: three intervals give five pointers, with the intervals
    // at 0, 2 and 4 and the boundaries at 1 and 3.
    auto** cells = alloc_records<SeriesInterval*>(model, 2 * n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        cells[2 * i] = intervals[i];
        if (i + 1 < n) cells[2 * i + 1] = boundaries[i];
    }
    s->cells = cells;
    s->cell_count = static_cast<std::int32_t>(2 * n - 1);
    s->columns = high;

    // Computed in 64 bits, because the distance between two int bounds may not fit in an int.
    const std::uint64_t elements = static_cast<std::uint64_t>(std::int64_t{high} - low + 1);
    if (elements * sizeof(TaggedValue) > kMaxBlockBytes) raise_engine_error(kErrTooManyValues);
    s->element_values = alloc_records<TaggedValue>(model, elements);
    // Fills each cached value with one bits, a NaN pattern that stands for an element not computed
    // yet. Zero would not do, since it is a valid result.
    std::memset(s->element_values, 0xFF, static_cast<std::size_t>(elements * sizeof(TaggedValue)));
    s->element_flags = alloc_records<std::uint8_t>(model, elements);
    // Raised to the length of the longest series met so far and not lowered by a shorter one.
    if (model.recursion_budget < static_cast<std::int64_t>(elements))
        model.recursion_budget = static_cast<std::int32_t>(elements);

    // An interval from 5 to 4 is empty and passes, while one from 5 to 3 is an error, as it means
    // boundaries out of order.
    for (SeriesInterval* interval : intervals) {
        // Every interval must lie inside the series; an empty one is allowed.
        if (std::int64_t{interval->to} - interval->from + 1 < 0 || interval->from < low ||
            interval->to > high)
            raise_engine_error(kErrSeriesHighBelowLow);
        if ((interval->cell.flags & kCellValid) && !interval->cell.code) {
            // Constant intervals need no evaluation, so their elements go straight into the cache.
            // With a low bound of 1, the interval 4 to 6 fills positions 3 to 5.
            for (int i = interval->from; i <= interval->to; ++i)
                s->element_values[i - low] = interval->cell.value;
        }
    }
    return metric_end;
}

}  // namespace

// ---- Influence links -----------------------------------------------------------------------

void add_dependency(CompiledModel& model, Event* event, Symbol* symbol) {
    // One link record sits on two lists, the symbol's and the event's, and goes to the front of
    // both. The event added last is therefore the first that assign_strides meets and the one that
    // varies fastest. Duplicates are not looked for here.
    auto* link =
        static_cast<InfluenceLink*>(pool_alloc_zeroed(model.compile_pool, sizeof(InfluenceLink)));
    if (link == nullptr) raise_engine_error(kErrInsufficientMemory);
    link->event = event;
    link->symbol = symbol;
    link->next_of_symbol = symbol->influence_list;
    symbol->influence_list = link;
    link->next_of_event = event->dependants;
    event->dependants = link;
}

// Returns 0 and adds nothing when the symbol already depends on the event; read_given_and_bounds
// turns that into an error, since a second link would multiply the cells by the same states again.
int add_influence(CompiledModel& model, Event* event, Symbol* symbol) {
    for (InfluenceLink* l = symbol->influence_list; l; l = l->next_of_symbol)
        if (l->event == event) return 0;
    add_dependency(model, event, symbol);
    return 1;
}

// Links are put in front, so the events are added from last to first to keep the order of the
// given list: for A, B it adds B and then A, and the symbol's list reads A, B.
void add_event_influences(CompiledModel& model, InfluenceLink* list, Symbol* symbol) {
    std::vector<Event*> events;
    for (InfluenceLink* l = list; l; l = l->next_of_symbol) events.push_back(l->event);
    for (auto it = events.rbegin(); it != events.rend(); ++it) add_dependency(model, *it, symbol);
}

// ---- Constant flag -------------------------------------------------------------------------

namespace {

bool distribution_has_code(const DistributionUse* use) {
    auto* self = const_cast<DistributionUse*>(use);
    ValueCell* cells = self->cells();
    int count = use->parameter_count;
    // The x cells count only when expressions were read for them, one for each state of the event.
    if (use->x_values && use->event) count += use->event->state_count;
    for (int i = 0; i < count; ++i)
        if (cells[i].code) return true;
    return false;
}

// A distribution's element always has a leaf as its code, even if the parameters are plain
// numbers, so the test has to look through to the distribution. One already seen answers false,
// because a true answer would have ended the scan at its first cell.
bool cell_has_code(const ValueCell* cell, std::vector<const DistributionUse*>& seen) {
    if (!cell) return false;
    if (cell->flags & kCellNamedDistribution) {
        auto* leaf = static_cast<const CodeLeaf*>(cell->code);
        auto* use = leaf ? static_cast<const DistributionUse*>(leaf->owner) : nullptr;
        if (!use) return false;
        for (const DistributionUse* u : seen)
            if (u == use) return false;
        seen.push_back(use);
        return distribution_has_code(use);
    }
    return cell->code != nullptr;
}

// True when a cell of the symbol from `first` on has code, a named distribution's element
// counting by the distribution's cells (each distribution once).
[[gnu::noinline]] bool cells_have_code(const Symbol* symbol, std::int64_t first,
                                       std::int64_t count) {
    std::vector<const DistributionUse*> seen;
    for (std::int64_t i = first; i < count; ++i)
        if (cell_has_code(symbol_cell(symbol, static_cast<int>(i)), seen)) return true;
    return false;
}

}  // namespace

void update_constant_flag(CompiledModel& /*model*/, Symbol* symbol) {
    // Cleared first and set again only at the end, so the early returns below simply mean that the
    // symbol is not constant.
    symbol->value_flags &= ~kValueAllConstant;
    std::int64_t count = 0;
    switch (symbol->kind) {
    case kKwValue:
        count = symbol->cell_count;
        break;
    case kKwArray:
        count = symbol->element_count;
        break;
    case kSymbolArrayFormula:
        count = 1;
        break;
    case kKwSeries:
        // A series of n intervals has n - 1 boundaries between them, hence 2n - 1 cells, matching
        // the table read_series builds.
        count = symbol->segment_count ? 2 * std::abs(symbol->segment_count) - 1 : 0;
        break;
    default:
        symbol->value_flags |= kValueAllConstant;
        return;
    }
    if (symbol->cells) {
        // Plain cells are settled by their code pointer alone. At the first distribution cell the
        // rest of the scan goes to cells_have_code, which keeps the list of distributions seen;
        // once that finds no code, nothing is left to check here.
        for (std::int64_t i = 0; i < count; ++i) {
            const ValueCell* cell = symbol_cell(symbol, static_cast<int>(i));
            if (!cell) continue;
            if (cell->flags & kCellNamedDistribution) {
                if (cells_have_code(symbol, i, count)) return;
                break;
            }
            if (cell->code) return;
        }
    }
    symbol->value_flags |= kValueAllConstant;
}

// ---- Array formulas ------------------------------------------------------------------------

namespace {

// The size is tested before the allocation. Only the header is filled in, so the caller has to
// supply the elements.
ArrayValue* new_array_value(CompiledModel& model, int rows, int cols) {
    const std::uint64_t elements =
        static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    if (array_block_bytes_counted(elements) > kMaxArrayBytes) raise_engine_error(kErrArrayTooLarge);
    auto* a = static_cast<ArrayValue*>(expr_alloc(model, array_value_bytes(elements)));
    a->flags = 0;
    a->rows = rows;
    a->columns = cols;
    return a;
}

// Tagged elements, such as an empty array marker, pass unchanged. Rounding comes before the range
// test, so with both marks set 1.4 would become 1 and be accepted.
TaggedValue finish_element(TaggedValue v, int integer, int prob) {
    if (is_tagged(v)) return v;
    if (integer) v = v >= 0.0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
    if (prob && !(v >= 0.0 && v <= 1.0)) raise_engine_error(kErrInvalidInitializer);
    return v;
}

// The node or leaf whose result goes to the cell.
void* code_root(ValueCell* cell, bool& is_leaf) {
    // Branch leaves are passed over, as they do not lead to the result. From the first other leaf
    // the parents are followed up to the part with a negative slot. The climb has to stop there,
    // because that part's parent is the cell itself and not another node.
    is_leaf = true;
    CodeLeaf* leaf = cell_chain(cell);
    while (leaf && (leaf->flags & kLeafBranch)) leaf = leaf->next_leaf;
    if (!leaf) return nullptr;
    if (leaf->slot < 0) return leaf;
    auto* node = static_cast<CodeNode*>(leaf->parent);
    while (node && node->slot >= 0) node = static_cast<CodeNode*>(node->parent);
    is_leaf = false;
    return node;
}

}  // namespace

bool compile_array_value(CompiledModel& model, Symbol* symbol, ValueCell* cell, int rows, int cols,
                         int integer, int prob, int force) {
    // Makes the cell hold an array of the wanted size, whatever the expression yields. Without
    // force it only compiles and reports whether the result is a constant array. Bounds count only
    // when both are positive; otherwise the size comes from the expression where it can be told,
    // else it is 1 by 1.
    ExpressionModes modes;
    modes.array_result = 1;
    compile_expression(model, cell, modes, symbol);
    const bool constant = (cell->flags & kCellValid) && !cell->code;
    const bool is_array =
        constant && value_tag(cell->value) == kTagArray && value_payload(cell->value);
    if (!force) return is_array;
    const bool bounded = rows > 0 && cols > 0;

    if (constant) {
        if (is_array) {
            auto* src = value_pointer<ArrayValue>(cell->value);
            // An array that already fits is adjusted in place, without a new allocation.
            if (!bounded || (src->rows == rows && src->columns == cols)) {
                const std::int64_t n = std::int64_t{src->rows} * src->columns;
                for (std::int64_t i = 0; i < n; ++i)
                    src->values[i] = finish_element(src->values[i], integer, prob);
                return true;
            }
        }
        const int r = bounded ? rows : 1;
        const int c = bounded ? cols : 1;
        ArrayValue* out = new_array_value(model, r, c);
        for (int i = 0; i < r; ++i) {
            for (int j = 0; j < c; ++j) {
                TaggedValue v;
                if (is_array) {
                    auto* src = value_pointer<ArrayValue>(cell->value);
                    // A single row or column is repeated along its short side: a 1 by 3 source in
                    // a 2 by 3 target fills both rows alike. Otherwise, positions beyond the
                    // source get an empty array marker, as the third row does when a 2 by 2 source
                    // meets 3 by 2. A plain number goes into each position.
                    const int si = src->rows == 1 ? 0 : i;
                    const int sj = src->columns == 1 ? 0 : j;
                    if (si < src->rows && sj < src->columns)
                        v = src->values[std::int64_t{si} * src->columns + sj];
                    else
                        v = make_tagged(kTagArray, nullptr);
                } else {
                    v = cell->value;
                }
                out->values[std::int64_t{i} * c + j] = finish_element(v, integer, prob);
            }
        }
        // The source is released only now, since the loops above read from it until the last
        // element.
        if (is_array) release_array_value(model, cell->value);
        cell->value = make_tagged(kTagArray, out);
        return true;
    }

    bool root_is_leaf = true;
    void* root = code_root(cell, root_is_leaf);
    if (!root) return false;
    if (!root_is_leaf) {
        auto* top = static_cast<CodeNode*>(root);
        // The top operation may already own a result array of the right size. The cell then points
        // at that array and no further node is needed. A conditional is left out of this shortcut.
        TaggedValue result = top->slots[0];
        if (top->opcode != OP_COND && value_tag(result) == kTagArray && value_payload(result)) {
            auto* a = value_pointer<ArrayValue>(result);
            if (!bounded || (a->rows == rows && a->columns == cols)) {
                cell->value = result;
                return true;
            }
        }
    }
    int r = bounded ? rows : 1;
    int c = bounded ? cols : 1;
    std::uint32_t flags = 0;
    TaggedValue reference = 0.0;
    if (root_is_leaf) {
        auto* leaf = static_cast<CodeLeaf*>(root);
        Symbol* ref = leaf->symbol;
        // When the expression is just a reference to a whole symbol, the array can take that
        // symbol's shape. A series counts as one row, so one from 3 to 7 gives 1 by 5.
        if (ref && (leaf->flags & kLeafWhole)) {
            reference = make_tagged(kTagSymbol, ref);
            if (!bounded) {
                if (ref->kind == kKwArray) {
                    r = ref->rows;
                    c = ref->columns;
                } else if (ref->kind == kSymbolArrayFormula) {
                    ValueCell* rc = symbol_cell(ref, 0);
                    if (rc && value_tag(rc->value) == kTagArray && value_payload(rc->value)) {
                        auto* a = value_pointer<ArrayValue>(rc->value);
                        r = a->rows;
                        c = a->columns;
                        flags = a->flags;
                    }
                } else if (ref->kind == kKwSeries) {
                    r = 1;
                    c = ref->high_bound() - ref->low_bound() + 1;
                }
                // A reference whose size is not set yet still gets an array of at least one
                // element.
                if (r < 1) r = 1;
                if (c < 1) c = 1;
            }
        }
    }
    ArrayValue* out = new_array_value(model, r, c);
    out->flags = flags;
    // Puts a node between the expression and the cell to turn the result into the array: slot 0
    // holds the array and slot 1 receives the operand, the one thing the node waits for. The root
    // slot makes code_root stop at this node from now on.
    CodeNode* node = new_code_node(model, OP_ARRAY_VALUE, 2);
    node->slots[0] = make_tagged(kTagArray, out);
    node->slots[1] = reference;
    node->parent = cell;
    node->slot = kSlotRoot;
    node->children = 1;
    node->countdown = 1;
    // The old root must now deliver to the new node. Left with its former parent, it would write
    // to the cell directly and bypass the array.
    if (root_is_leaf) {
        auto* leaf = static_cast<CodeLeaf*>(root);
        leaf->parent = node;
        leaf->slot = 1;
    } else {
        auto* top = static_cast<CodeNode*>(root);
        top->parent = node;
        top->slot = 1;
    }
    cell->value = make_tagged(kTagArray, out);
    return true;
}

// ---- The declaration -----------------------------------------------------------------------

namespace {

// "integer", "prob", "binary" and "string" before the kind: the marks they set and the kind
// they leave.
int read_prefixes(Declaration& d, int keyword) {
    // The prefix word itself is already taken, so the current token is either the word for the
    // kind or the name. Only a word that names a kind is taken; otherwise the kind is a value, as
    // in "integer x = 3".
    const int in_link = d.in_link;
    int kind = keyword;
    if (keyword == kKwInteger || keyword == kKwProb) {
        const bool is_integer = keyword == kKwInteger;
        const int t = cur();
        if (t == kKwValue) {
            adv();
            kind = kKwValue;
        } else if (t == kKwArray || t == kKwConst || t == kKwSeries) {
            if (in_link && t == kKwConst) raise_engine_error(kErrCellNotApplicable);
            adv();
            kind = t;
        } else if (t == kKwString) {
            raise_error_text(is_integer ? "\"integer\" prefix invalid" : "\"prob\" prefix invalid");
        } else if (t == kKwBinary) {
            if (is_integer) raise_error_text("\"integer\" prefix invalid");
            adv();
            d.binary = true;
            kind = kKwValue;
        } else {
            kind = kKwValue;
        }
        (is_integer ? d.integer : d.prob) = true;
    } else if (keyword == kKwBinary) {
        // A binary value is a probability as well, so finish_cell holds its constants to the range
        // 0 to 1.
        d.prob = true;
        d.binary = true;
        kind = kKwValue;
    } else if (keyword == kKwString) {
        d.is_string = true;
        kind = kKwValue;
    }
    return kind;
}

// The override prefix of a plain declaration, or the link mark of an event's value. True when
// the prefix asked for a metric that names no value.
bool read_override(Declaration& d) {
    CompiledModel& model = *d.model;
    Event* const event = d.event;
    const int kind = d.kind;
    bool metric_prefix = false;
    if (!event) {
        // These marks are shared between declarations. Without this reset a declaration with no
        // prefix would act on the target of an earlier one.
        event_model_marks.override_target = nullptr;
        event_model_marks.override_mode = kOverrideDriver;
        if (cur() == kOpLParen) {
            d.linked = parse_override_prefix(model, kind) == 1;
            metric_prefix = !d.linked && event_model_marks.override_mode == kOverrideMetric;
        }
    } else {
        // An event declared with a prefix of its own is a driver; a prefix that
        // named another value left the override target set instead.
        d.linked = (event->flags & kEventOverride) && !event_model_marks.override_target;
    }
    return metric_prefix;
}

Symbol* declared_symbol_found(Declaration& d, Symbol* s, bool metric_prefix);

// The symbol a plain declaration defines: a new one, or one declared without data that this
// declaration completes. Null when a redefinition inside an included file is skipped.
Symbol* declared_symbol(Declaration& d, bool metric_prefix) {
    CompiledModel& model = *d.model;
    Symbol* s = lookup_value(model, kNoCheck, false);
    if (s) return declared_symbol_found(d, s, metric_prefix);
    return new_symbol(model, d.kind, scanner_globals.the_scanner.current.view());
}

// declared_symbol for a name that is declared already.
Symbol* declared_symbol_found(Declaration& d, Symbol* s, bool metric_prefix) {
    CompiledModel& model = *d.model;
    const int kind = d.kind;
    const bool same_kind = s->kind == kind;
    // The order of the tests matters. Completing an open declaration comes first, so it also works
    // inside an included file; only then is a repeated name skipped there, and outside an included
    // file it is an error.
    if ((s->state_word & (kLinkDeclaredOnly | kLinkMetricPlaceholder)) && same_kind) {
        if (d.linked) raise_linked_both(s->name_view());
        s->state_word &= ~(kLinkDeclaredOnly | kLinkMetricPlaceholder);
        // The prefix marks of the first declaration are dropped, so that set_marks applies those
        // written with the data.
        s->value_flags &= ~(kValueProb | kValueString | kValueInteger);
    } else if (scanner_globals.include_depth > 0) {
        skip_redefinition(model, s, kind);
        s->state_word |= kLinkRedefinedInInclude;
        return nullptr;
    } else if (metric_prefix && (s->state_word & kLinkDriverOrMetric) && same_kind) {
        raise_linked_both(s->name_view());
    } else {
        raise_engine_error(kErrValueExists);
    }
    return s;
}

// The symbol of an event's value, named after the event: its cells vary with the event's own
// state fastest and its first conditioning event slowest. Null when a redefinition inside an
// included file is skipped.
Symbol* event_value_symbol(Declaration& d, Symbol* target) {
    CompiledModel& model = *d.model;
    Event* const event = d.event;
    const int kind = d.kind;
    const std::string_view name(event->name, event->name_length);
    Symbol* s = lookup_value_name(model, name, kNoCheck, false);
    // A symbol found under the event's name is used as it is when it is the override target. Any
    // other one must be a value declared without data, or an inclusion that may be skipped, which
    // is not done while distributions wait for their cells.
    if (s && s != target) {
        if (scanner_globals.include_depth > 0 && !event_model_marks.pending_first) {
            skip_redefinition(model, s, kind);
            return nullptr;
        }
        if (!(s->state_word & kLinkDeclaredOnly) || s->kind != kKwValue)
            raise_engine_error(kErrValueExists);
        s->state_word &= ~kLinkDeclaredOnly;
        s->value_flags &= ~(kValueProb | kValueString | kValueInteger);
    } else if (!s) {
        s = new_symbol(model, kKwValue, name);
    }
    s->owning_event = event;
    // The event itself has to be linked last, which puts it first on the list. An event with 2
    // states conditioned on one with 3 gets the strides 1 and 2 and six cells, its own states
    // lying side by side.
    add_event_influences(model, event->influence_list, s);
    add_dependency(model, event, s);
    return s;
}

// The prefix marks and the override links of the symbol. True when the symbol became a metric
// alias of the override target: the declaration then has no data of its own.
bool set_marks(Declaration& d, Symbol* target) {
    CompiledModel& model = *d.model;
    Symbol* const s = d.symbol;
    if (d.is_string) s->value_flags |= kValueString;
    if (d.integer) s->value_flags |= kValueInteger;
    if (d.prob) s->value_flags |= kValueProb;
    if (d.binary) {
        s->fault_tree_marks = kFaultTreeBinary;
        // The last symbol of the chain has no successor either, so it needs the second test.
        // Without it a repeat would append the symbol to itself and close the chain into a loop.
        if (!s->next_binary && declaration_globals.declaration_marks.binary_last != s) {
            if (declaration_globals.declaration_marks.binary_last)
                declaration_globals.declaration_marks.binary_last->next_binary = s;
            else
                declaration_globals.declaration_marks.binary_first = s;
            declaration_globals.declaration_marks.binary_last = s;
        }
    }

    bool go_to_end = false;
    if (d.linked) {
        s->state_word |= kLinkDriverOrMetric;
        model.link_states_used = true;
    } else if (target) {
        // A driver override only redirects the target to this symbol, whose data follows as usual.
        // A metric works the other way round: the symbol itself becomes the alias.
        if (event_model_marks.override_mode == kOverrideDriver) {
            target->alias_target = s;
        } else {
            if (target->state_word & kLinkDriverOrMetric) raise_linked_both(target->name_view());
            // Follows the aliases from the target on. If a is already an alias of b, then making b
            // a metric of a reaches b at the second step and is refused; lookups along the chain
            // would otherwise never end.
            for (Symbol* t = target; t;
                 t = (t->value_flags & kValueAlias) ? t->alias_target : nullptr) {
                if (t == s) {
                    std::string text = "Value \"";
                    text += s->name_view();
                    text += "\" creates a recursive cycle among metric values.";
                    raise_error_text(text);
                }
            }
            // The alias gets one empty constant cell, so code that visits a symbol's cells finds a
            // valid one.
            auto* cell = static_cast<ValueCell*>(alloc_block(model, sizeof(ValueCell)));
            set_empty(*cell);
            s->cells = cell;
            s->cell_count = 1;
            s->value_flags |= kValueAlias | kValueAllConstant;
            s->alias_target = target;
            adv();
            go_to_end = true;
        }
    }
    return go_to_end;
}

// A plain declaration's influencing events and an array's bounds, the name read. True when a
// ";" right after the name ends a declaration without data.
bool read_given_and_bounds(Declaration& d, int& rows, int& cols) {
    CompiledModel& model = *d.model;
    Symbol* const s = d.symbol;
    const int kind = d.kind;
    // In a link declaration the ";" has another meaning and is left for stops_without_initializer.
    if (cur() == kOpSemicolon && !d.in_link) {
        s->state_word |= kLinkDeclaredOnly;
        model.link_states_used = true;
        model.binary_cost_mode = 0;
        adv();
        return true;
    }
    if (cur() == kKwGiven || cur() == kOpBar) {
        if (kind == kKwSeries || kind == kKwArray || kind == kKwConst || d.binary)
            raise_error_text(
                "Influencing events not allowed for constants, arrays, series, or binary events");
        // Each event goes to the front of the list, so the last one named varies fastest. With
        // "given A, B", where A has 2 states and B has 3, B gets stride 1 and A stride 3.
        do {
            adv();
            Event* e = lookup_event(model, kMustExist);
            if (!add_influence(model, e, s)) raise_engine_error(kErrConditioningEventTwice);
            adv();
        } while (cur() == kOpComma);
    }
    if (kind == kKwArray && cur() == kOpLBracket) {
        static const char* const kBadBound = "Invalid array bound";
        adv();
        // A bound must be at least 1, which leaves 0 free to mean that none was written. Both
        // bounds are required once the first bracket is open.
        rows = read_constant_integer(model, kBadBound);
        if (rows < 1 || cur() != kOpRBracket) raise_error_text(kBadBound);
        if (adv() != kOpLBracket) raise_error_text(kBadBound);
        adv();
        cols = read_constant_integer(model, kBadBound);
        if (cols < 1 || cur() != kOpRBracket) raise_error_text(kBadBound);
        adv();
    }
    return false;
}

// Without "=" only a link declaration may stop here, at ";" or at "(" before "=": true then.
bool stops_without_initializer(Declaration& d, bool pending, int rows, int cols) {
    Symbol* const s = d.symbol;
    const int kind = d.kind;
    // Pending named distributions supply the cells themselves, so an event's value may lack the
    // "=".
    if (cur() != kOpAssign && !pending) {
        if (d.in_link && !s->influence_list &&
            (cur() == kOpSemicolon || (cur() == kOpLParen && peek() == kOpAssign))) {
            if (cur() == kOpLParen) adv();
            if (kind != kKwArray) return true;
            if (!rows || !cols) raise_error_text("Array bounds must be defined");
            s->rows = rows;
            s->columns = cols;
            return true;
        }
        raise_engine_error(kErrExpectedEqualSign);
    }
    return false;
}

// The initializer: a multiple or spreadsheet initializer, or by the kind an array list or
// formula, series intervals, a case list or a value list. True when a metric series without
// data ends the declaration.
bool read_initializer_after(Declaration& d, bool pending, int rows, int cols, bool assign) {
    CompiledModel& model = *d.model;
    Symbol* const s = d.symbol;
    int kind = d.kind;
    const int first = cur();
    if (first == kKwRequestMultiple || first == kKwLoadMultiple || first == kKwExcel ||
        first == kKwLotus) {
        if ((kind != kKwValue && kind != kKwArray) || pending)
            raise_error_text("Initializer valid only for \"value\" and \"array\" declarations");
        std::uint64_t n = 0;
        if (kind == kKwArray) {
            if (!rows || !cols) raise_error_text("Array bounds must be defined");
            s->rows = rows;
            s->columns = cols;
            n = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
            s->element_count = static_cast<std::int32_t>(n);
        } else {
            n = assign_strides(s);
        }
        // Cells and not pointers are stored here, so the limit is tested against the full cell
        // size before the block is taken.
        if (n * sizeof(ValueCell) > kMaxBlockBytes) raise_engine_error(kErrTooManyValues);
        auto* cells = alloc_records<ValueCell>(model, n);
        s->cells = cells;
        s->cell_count = static_cast<std::int32_t>(n);
        if (first == kKwExcel || first == kKwLotus) s->value_flags |= kValueSpreadsheet;
        parse_multiple_initializer(model, cells, 0, s, static_cast<int>(n), static_cast<int>(n),
                                   assign);
    } else {
        // The kind is changed in all three places: the local copy picks the branch below, the
        // declaration carries it to later steps, and the symbol's own kind decides how
        // update_constant_flag counts its cells.
        if (d.binary && cur() == kKwFrom) {
            kind = kKwSeries;
            d.kind = kKwSeries;
            s->kind = kKwSeries;
        }
        if (kind == kKwArray) {
            if (cur() == kOpLBrace && peek() == kOpAssign) {
                s->kind = kSymbolArrayFormula;
                auto* cell = alloc_records<ValueCell>(model, 1);
                s->cells = cell;
                s->cell_count = 1;
                compile_array_value(model, s, cell, rows, cols, d.integer, d.prob, 1);
                // The cell holds a tagged array, so no rounding happens here. compile_array_value
                // has already treated the elements of a constant one, and this call adds the
                // flags.
                finish_cell(d, s, cell);
            } else {
                read_array_list(d, s, rows, cols);
            }
        } else if (kind == kKwSeries) {
            if (read_series(d, s)) return true;
        } else {
            // The strides come first, since their product is the number of cells to read. A value
            // without influencing events gets 1.
            const std::uint64_t n = assign_strides(s);
            if (cur() == kKwCase || cur() == kKwDefault)
                read_case_list(d, s, n);
            else
                read_value_list(d, s, n);
        }
    }
    return false;
}

bool read_initializer(Declaration& d, bool pending, int rows, int cols) {
    // The "=" is taken first: the word after it decides the kind of initializer.
    const bool assign = cur() == kOpAssign;
    if (assign) adv();
    return read_initializer_after(d, pending, rows, cols, assign);
}

// True for the words after "=" that start an initializer other than a value list.
bool starts_special_initializer(int token) {
    return token == kKwRequestMultiple || token == kKwLoadMultiple || token == kKwExcel ||
           token == kKwLotus || token == kKwCase || token == kKwDefault;
}

// A binary's extra initializers: its true cost, then its false cost, each an unnamed value
// linked from the one before.
void read_binary_costs(Declaration& d) {
    CompiledModel& model = *d.model;
    Symbol* last = d.symbol;
    int extra = 0;
    // In "binary b = 0.1, = 500, = 20;" the 500 is the true cost and the 20 the false cost. They
    // hang on the binary as a chain, b to true cost to false cost, and a third "=" fails the test
    // for ";" in end_declaration.
    while (d.binary && cur() == kOpAssign && extra < 2) {
        ++extra;
        model.binary_cost_mode = extra;
        // Costs are not probabilities; with the mark left on, finish_cell would refuse a cost of
        // 500.
        d.prob = false;
        lookup_value_name(model, std::string_view("", 0), kNoCheck, false);
        Symbol* cost = new_symbol(model, kKwValue, std::string_view("", 0));
        last->cost_link = cost;
        last = cost;
        declaration_globals.declaration_marks.costs_present = 1;
        adv();
        // Works on a copy, so the binary's own description stays intact for the second round. With
        // no event and a count of 1, read_value_list takes its single-cell path.
        Declaration cd = d;
        cd.kind = kKwValue;
        cd.binary = false;
        cd.cost = true;
        cd.event = nullptr;
        read_value_list(cd, cost, 1);
        if (cur() == kOpComma) adv();
        update_constant_flag(model, cost);
    }
}

// The end of a declaration: binary costs, then ";".
Symbol* end_declaration(Declaration& d) {
    CompiledModel& model = *d.model;
    Symbol* const s = d.symbol;
    // Has to wait until the cells are complete, because it looks at each cell's code.
    update_constant_flag(model, s);
    read_binary_costs(d);
    if (cur() != kOpSemicolon) raise_engine_error(kErrExpectedSemicolon);
    model.binary_cost_mode = 0;
    adv();
    return s;
}

// The declaration after its name (an event's value has none): influencing events and bounds,
// the initializer and the end.
Symbol* declaration_after_name(Declaration& d, bool pending) {
    int rows = 0;
    int cols = 0;
    // The steps that can end a declaration early return here without passing end_declaration. A
    // declaration without data has taken its own ";", while a link declaration leaves it to the
    // caller.
    if (!d.event && read_given_and_bounds(d, rows, cols)) return d.symbol;
    if (stops_without_initializer(d, pending, rows, cols)) return d.symbol;
    d.model->binary_cost_mode = 0;
    if (read_initializer(d, pending, rows, cols)) return d.symbol;
    if (cur() == kOpComma) adv();
    return end_declaration(d);
}

// "value" without prefixes, outside an event and a link declaration: the steps of the general
// path with the marks such a declaration cannot have left out. A new value whose name is
// followed by "=" and a value list takes the shortest way; anything else joins the general
// path where it differs.
Symbol* parse_plain_value(Declaration& d) {
    CompiledModel& model = *d.model;
    // Does the same reset as read_override, which this path does not go through.
    event_model_marks.override_target = nullptr;
    event_model_marks.override_mode = kOverrideDriver;
    Symbol* s = lookup_value(model, kNoCheck, false);
    if (s) {
        s = declared_symbol_found(d, s, false);
        if (!s) return nullptr;
        d.symbol = s;
        adv();
        return declaration_after_name(d, false);
    }
    s = new_symbol(model, kKwValue, scanner_globals.the_scanner.current.view());
    d.symbol = s;
    adv();
    if (cur() != kOpAssign) return declaration_after_name(d, false);
    model.binary_cost_mode = 0;
    adv();
    if (starts_special_initializer(cur())) {
        if (read_initializer_after(d, false, 0, 0, true)) return s;
        if (cur() == kOpComma) adv();
        return end_declaration(d);
    }
    // A new value without influencing events has one cell: read_value_list and end_declaration
    // for it.
    auto* cell = alloc_records<ValueCell>(model, 1);
    s->cells = cell;
    s->cell_count = 1;
    read_single_cell(d, s, cell);
    if (cur() == kOpComma) adv();
    // For a single cell the code pointer settles the flag without the general scan. A
    // distribution's element is the exception: its leaf counts as code even when the parameters
    // are constant.
    if (cell->flags & kCellNamedDistribution)
        update_constant_flag(model, s);
    else if (cell->code)
        s->value_flags &= ~kValueAllConstant;
    else
        s->value_flags |= kValueAllConstant;
    if (cur() != kOpSemicolon) raise_engine_error(kErrExpectedSemicolon);
    model.binary_cost_mode = 0;
    adv();
    return s;
}

}  // namespace

// Sets up the shared description and passes it through prefixes, override, symbol, marks and
// initializer in that order; the marks must be on before cells are compiled, since finish_cell
// reads them. A null result means that a redefinition in an included file was skipped, not that
// parsing failed.
Symbol* parse_declaration(CompiledModel& model, int keyword, Event* event, int in_link) {
    Declaration d;
    d.model = &model;
    d.event = event;
    d.in_link = in_link;
    // A "(" starts an override prefix, which the short path does not read, so such a value takes
    // the general one.
    if (!event && !in_link && keyword == kKwValue && cur() != kOpLParen)
        return parse_plain_value(d);
    d.kind = event ? kKwValue : read_prefixes(d, keyword);

    const bool metric_prefix = read_override(d);
    // Read after read_override, which clears the target for a plain declaration and may set a new
    // one. For an event's value it is the target left by the event's own prefix.
    Symbol* target = event_model_marks.override_target;
    Symbol* s = event ? event_value_symbol(d, target) : declared_symbol(d, metric_prefix);
    if (!s) return nullptr;
    d.symbol = s;

    if (set_marks(d, target)) return end_declaration(d);
    const bool pending = event && event_model_marks.pending_first;
    // A plain declaration still has its name as the current token at this point; an event's value
    // was named by the event and has none to step over.
    if (!event) adv();
    return declaration_after_name(d, pending);
}

}  // namespace jov
