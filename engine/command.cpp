// The statement interpreter of command programs, the redefinition of values and event
// probabilities, the outside assignment of values and the run of a command program document.
#include "engine/command.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/textbuf.h"
#include "engine/builtins.h"
#include "engine/evaluate.h"
#include "engine/interpreter.h"
#include "engine/prob.h"
#include "engine/run_context.h"
#include "lang/declarations.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

// Its hook may be null, so each call in this file tests it first and the interpreter runs without
// a spreadsheet link.
CommandServices command_services;
// Each thread has its own copy, so a flag set during a run on one thread is not seen on another.
thread_local CommandGlobals command_globals;

namespace {

constexpr const char* kSpecialLinkage = "Special linkages may not be modified";

// ---- Printing ------------------------------------------------------------------------------

void log_text(const std::string& text) { session_log_write(text); }

// Formats twice: the first pass only measures, the second writes. With 2 places, 3.14159 measures
// 4 and gives "3.14". The second size is one larger because the terminator goes into the slot
// std::string keeps after its last character.
std::string fixed(double v) {
    const int places = number_display.decimal_places;
    const int n = std::snprintf(nullptr, 0, "%.*f", places, v);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.*f", places, v);
    return text;
}

// A statement's value, unless the statement displayed its own text.
void print_result(TaggedValue v) {
    // The flag is raised again before each statement and each loop pass, so clearing it silences
    // one result and not the following ones.
    if (!evaluator_state().display_pending) return;
    if (is_string_value(v))
        log_text(std::string(" = \"") + string_text(v) + "\"\r\n");
    else
        log_text(" = " + fixed(v) + "\r\n");
}

std::string element_prefix(std::int64_t i, std::int64_t j) {
    return "[" + std::to_string(i) + "][" + std::to_string(j) + "] = ";
}

// One element of an array listing: empty elements and "@na" by name, strings quoted.
void print_element(std::int64_t i, std::int64_t j, TaggedValue v) {
    std::string line = element_prefix(i, j);
    // Tagged values have to be sorted out first: only what is left is a plain number that fixed
    // can format.
    const int tag = value_tag(v);
    if (tag == kTagEmpty)
        line += "(null)";
    else if (tag == kTagArray)
        line += "(@na)";
    else if (is_string_value(v))
        line += std::string("\"") + string_text(v) + "\"";
    else
        line += fixed(v);
    log_text(line + "\r\n");
}

void print_array_value(const ArrayValue* a) {
    // Elements lie row by row: with 3 columns, row 1 column 2 is values[1 * 3 + 2], the sixth
    // element. An array without rows or columns prints nothing.
    for (std::int64_t i = 0; i < a->rows; ++i)
        for (std::int64_t j = 0; j < a->columns; ++j)
            print_element(i, j, a->values[i * a->columns + j]);
}

// ---- Guards ----------------------------------------------------------------------------------

// Compiles in program-compile mode for its lifetime.
struct ProgramCompileMode {
    // The member initializer runs before the constructor body, so this holds the mode from before
    // the change. The destructor puts it back even when the compile raises an error.
    int saved = expression_globals.compiling_program;
    ProgramCompileMode() { expression_globals.compiling_program = 1; }
    ~ProgramCompileMode() { expression_globals.compiling_program = saved; }
};

// The destructor clears the flag instead of restoring an earlier state, so these scopes must not
// be nested: the inner one would end the mode for the outer one.
struct SelectiveInvalidation {
    SelectiveInvalidation() { evaluator_state().selective_cache_invalidation = 1; }
    ~SelectiveInvalidation() { evaluator_state().selective_cache_invalidation = 0; }
};

struct DeferredSymbol {
    Symbol* saved = evaluator_state().deferred_symbol;
    explicit DeferredSymbol(Symbol* s) { evaluator_state().deferred_symbol = s; }
    ~DeferredSymbol() { evaluator_state().deferred_symbol = saved; }
};

// Releases a work cell's code when an error leaves the statement, while the compile pool that
// holds its leaves still exists (its reference leaves are on their symbols' referrer lists).
struct WorkCell {
    // Held by reference, so the model must outlive the work cell.
    CompiledModel& model;
    ValueCell cell{};
    explicit WorkCell(CompiledModel& m) : model(m) {}
    ~WorkCell() {
        if (pool_in_use(model.compile_pool)) free_expression(model, &cell);
    }
    // A copy would release the same code a second time.
    WorkCell(const WorkCell&) = delete;
    WorkCell& operator=(const WorkCell&) = delete;
};

// ---- Cells -----------------------------------------------------------------------------------

ValueCell* symbol_cell_at(Symbol* s, std::int64_t index) {
    if (!s->cells || index < 0 || index >= s->cell_count)
        raise_engine_error(kErrSubscriptOutOfRange);
    // Here the table holds pointers and an entry may be null, so callers test the result. The
    // other layout is one contiguous block and gives no null.
    if (s->value_flags & kValueCellPointers) return static_cast<ValueCell**>(s->cells)[index];
    return static_cast<ValueCell*>(s->cells) + index;
}

// Refuses what may not be redefined: constants, non-values and linked values.
void check_redefinable(Symbol* s) {
    // Constants are tested before the general kind test so that they get their own message.
    if (s->kind == kKwConst) raise_engine_error(kErrConstChanged);
    if (s->kind != kKwValue) raise_engine_error(kErrExpectedValueName);
    if (s->value_flags & kValueSpreadsheet) raise_error_text(kSpecialLinkage);
}

void check_cell_changeable(const ValueCell* cell) {
    // A null cell comes from an empty entry of a pointer table, which symbol_cell_at passes on
    // unchanged.
    if (!cell) raise_engine_error(kErrSubscriptOutOfRange);
    if (cell->flags & kCellInfluenceRecord)
        raise_error_text("An expression having influencing events may not be changed");
    if (cell->flags & kCellNamedDistribution)
        raise_error_text("Elements of named distributions may not be modified");
}

// A prob value takes numbers from 0 to 1 only.
void check_probability(const Symbol* symbol, double v) {
    // Both ends are allowed: 0 and 1 pass, -0.1 and 1.5 are refused. Values not declared prob are
    // not restricted here.
    if ((symbol->value_flags & kValueProb) && (v < 0.0 || v > 1.0)) {
        std::string text = "prob value \"";
        text += symbol->name_view();
        text += "\": invalid probability value";
        raise_error_text(text);
    }
}

// Flags a redefinition keeps: the result rules of the declaration.
constexpr std::uint32_t kKeptCellFlags = kCellIntegerResult | kCellProbability;

// ---- Statements ------------------------------------------------------------------------------

void expression_statement(RunContext& context) {
    print_result(evaluate_expression_now(context, 0));
}

void list_array(RunContext& context, Symbol* s) {
    // Stays in force for the whole listing, since each element is evaluated on its own inside the
    // loops.
    DeferredSymbol deferred(s);
    const bool pointers = (s->value_flags & kValueCellPointers) != 0;
    for (std::int64_t i = 0; i < s->rows; ++i) {
        for (std::int64_t j = 0; j < s->columns; ++j) {
            const std::int64_t k = i * s->columns + j;
            ValueCell* cell = nullptr;
            // The shape may ask for more elements than exist. Those past element_count, and null
            // entries of a pointer table, are listed as "(null)" without being evaluated.
            if (s->cells && k < s->element_count)
                cell = pointers ? static_cast<ValueCell**>(s->cells)[k]
                                : static_cast<ValueCell*>(s->cells) + k;
            if (!cell) {
                log_text(element_prefix(i, j) + "(null)\r\n");
                continue;
            }
            print_element(i, j, evaluate_value(context, cell));
        }
    }
}

void list_series(RunContext& context, Symbol* s) {
    evaluate_series(context, s);
    consume_dirty_marks(context, s, s->low_bound(), s->high_bound());
    // element_count is used as the last index reached, not as a number of elements. With low bound
    // 2 and element_count 4 this prints [2], [3] and [4] from slots 0, 1 and 2.
    for (std::int64_t i = s->low_bound(); i <= s->element_count; ++i)
        log_text("[" + std::to_string(i) + "] = " + fixed(s->element_values[i - s->low_bound()]) +
                 "\r\n");
    // A series that stopped before its high bound still lists the elements it has, and only then
    // raises the error.
    if (s->element_count < s->high_bound()) {
        std::string text = engine_error_text(kErrSeriesRecursive);
        // The message must contain "%s": without it, find returns npos and replace throws
        // std::out_of_range.
        const std::size_t at = text.find("%s");
        text.replace(at, 2, s->name_view());
        raise_error_text(text);
    }
}

void list_array_formula(RunContext& context, Symbol* s) {
    DeferredSymbol deferred(s);
    // The whole formula sits in cell 0. A result that is not an array, or an array tag without a
    // payload, is printed like a single value.
    const TaggedValue v = evaluate_value(context, symbol_cell_at(s, 0));
    if (value_tag(v) == kTagArray && value_payload(v))
        print_array_value(value_pointer<ArrayValue>(v));
    else
        print_result(v);
}

// A statement that starts with a name that is not taken as an event.
void value_statement(RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    // Only peeks, so the name stays current for lookup_value and for the expression compiler,
    // which both start from it.
    const int after = peek_token();
    if (after == kOpLParen || after == kOpDot) return expression_statement(context);
    Symbol* s = lookup_value(model, kMustExist, true);
    if (after == kKwGiven || after == kOpBar) return print_result(given_value(context, s));
    // Only a bare name lists the whole: "a;" prints each element of array a, while "a + 1;" is
    // evaluated as an expression.
    const bool whole =
        s->kind == kKwArray || s->kind == kKwSeries || s->kind == kSymbolArrayFormula;
    if (!whole || (after != kOpSemicolon && after != kTokenEnd))
        return expression_statement(context);
    // Steps from the name to the ";" or the end, where run_command_statements expects to find the
    // scanner after a statement.
    next_token();
    if (s->kind == kKwArray)
        list_array(context, s);
    else if (s->kind == kKwSeries)
        list_series(context, s);
    else
        list_array_formula(context, s);
}

void set_statement(RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    // Each pass starts with "set" or a comma as the current token and steps past it, so "set a.s1,
    // b.s2;" takes two passes.
    do {
        next_token();
        Event* e = lookup_event(model, kMustExist);
        if (next_token() != kOpDot) raise_engine_error(kErrExpectedPeriod);
        next_token();
        parse_state_name(model, *e, true);
        e->flags |= kEventActive;
    } while (current_token() == kOpComma);
}

void let_statement(RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    const int t = next_token();
    // The plus sign forces the value meaning: "let +x = 5;" skips the event lookup that a plain
    // name goes through first.
    if (t == kOpPlus) {
        next_token();
        return redefine_value(context, lookup_value(model, kMustExist, true));
    }
    if (t == kTokenName) {
        if (Event* e = lookup_event(model, kNoCheck)) return redefine_event(context, e);
        // This lookup does not insist on a match, so an unknown name falls through to the general
        // message below.
        if (lookup_value(model, kNoCheck, true))
            return redefine_value(context, lookup_value(model, kMustExist, true));
    }
    raise_error_text("Expected event or value name");
}

// The number of iterations of a loop from start to end by step (±1); refuses a loop longer
// than kMaxForIterations. Bounds that are not numbers give no iteration.
std::int64_t for_iterations(double start, double end, double step) {
    // Multiplying by the step makes the distance positive in either direction. 1 to 3 and 3 to 1
    // both give span 2 and 3 iterations; 1 to 2.5 gives 1.5, so 2 iterations.
    const double span = (end - start) * step;
    // Written as a negation so that NaN, which fails every comparison, also gives no iteration.
    if (!(span >= 0.0)) return 0;
    // A span equal to the limit would mean one iteration too many, hence ">=". The test also stops
    // infinite spans before the cast to an integer, which would be undefined for them.
    if (span >= static_cast<double>(kMaxForIterations)) {
        raise_error_text("A \"for\" loop may run at most " + std::to_string(kMaxForIterations) +
                         " times");
    }
    return static_cast<std::int64_t>(std::floor(span)) + 1;
}

void for_statement(RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    if (next_token() != kOpLParen) raise_engine_error(kErrExpectedLeftParen);
    next_token();
    Symbol* index = lookup_value(model, kMustExist, true);
    ValueCell* cell = nullptr;
    // An index stored through a pointer table keeps cell null and is refused by the next test.
    if (index->cells && index->cell_count >= 1 && !(index->value_flags & kValueCellPointers))
        cell = static_cast<ValueCell*>(index->cells);
    // The loop writes numbers straight into this cell, so it must be the value's only definition:
    // no code, no influencing events, and already valid.
    if (index->kind != kKwValue || !cell || index->influence_list ||
        (index->value_flags & kValueHasInfluences) || cell->code || !(cell->flags & kCellValid)) {
        raise_error_text(
            "A \"for\" index must be a simple, independent \"value\" initialized with a constant expression");
    }
    // Has to come before the body is compiled, because the body's own references to the index join
    // this list.
    if (index->referrer_list)
        raise_error_text("Index \"value\" currently referenced in another expression(s)");
    if (next_token() != kOpAssign) raise_engine_error(kErrExpectedEqualSign);
    next_token();
    // Both bounds are evaluated once, ahead of the loop, so nothing the body does changes the
    // number of passes.
    const double start = evaluate_expression_now(context, 0);
    if (current_token() != kKwTo) raise_error_text("Expected \"to\"");
    next_token();
    const double end = evaluate_expression_now(context, 0);
    // The direction follows from the bounds. Equal bounds count upwards and give a single pass.
    const double step = end < start ? -1.0 : 1.0;
    expect_token(kOpRParen, kErrExpectedRightParen);
    const std::int64_t count = for_iterations(start, end, step);
    next_token();

    // The body is compiled once and evaluated on each pass. It is compiled even when there are no
    // passes, so its errors still show.
    WorkCell body(model);
    compile_expression(model, &body.cell, ExpressionModes{}, nullptr);
    // assign_value rounds and checks only cells marked valid, so the mark must be set before the
    // first pass.
    cell->flags |= kCellValid | kCellCompiled;
    // The index is computed from the iteration number, so the loop ends even where adding one
    // no longer changes a double; the bound check keeps the values the stepping would give.
    for (std::int64_t k = 0; k < count; ++k) {
        const double v = start + step * static_cast<double>(k);
        if (step > 0 ? v > end : v < end) break;
        cell->value = v;
        // Needed on each pass: it invalidates what was computed from the previous index value, so
        // the body is evaluated afresh. Nothing restores the index afterwards; "for (i = 1 to 3)"
        // leaves i at 3.
        assign_value(context, index, cell);
        evaluator_state().display_pending = 1;
        print_result(evaluate_value(context, &body.cell));
    }
}

void array_literal_statement(RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    WorkCell work(model);
    if (!compile_array_value(model, nullptr, &work.cell, 0, 0, 0, 0, 1)) return;
    // The literal belongs to no symbol, so none may be left set here from earlier work.
    evaluator_state().deferred_symbol = nullptr;
    const TaggedValue v = evaluate_value(context, &work.cell);
    if (value_tag(v) == kTagArray && value_payload(v))
        print_array_value(value_pointer<ArrayValue>(v));
    else
        print_result(v);
}

// Picks the statement by its first token. Each branch must leave the scanner on the ";" or the end
// of the text, since run_command_statements raises an error on anything else.
void run_statement(RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    switch (current_token()) {
    case kTokenName:
        // Events win over values of the same name: "x;" asks for a probability when x is an event,
        // while "+x;" goes to the value.
        if (lookup_event(model, kNoCheck)) {
            answer_prob_query(context);
            return;
        }
        return value_statement(context);
    case kKwSet:
        return set_statement(context);
    case kKwLet:
        return let_statement(context);
    case kKwFor:
        return for_statement(context);
    case kOpLBrace:
        return array_literal_statement(context);
    case kOpPlus:
        // The plus sign is consumed here and never reaches the expression: "+5;" is evaluated from
        // the 5 on.
        if (next_token() == kTokenName) return value_statement(context);
        return expression_statement(context);
    default:
        return expression_statement(context);
    }
}

// ---- Outside assignment ----------------------------------------------------------------------

std::string_view trim_blanks(std::string_view s) {
    // Null characters count as blanks too, so "5\r\n" followed by a terminator trims to "5".
    const char* blanks = " \t\r\n";
    while (!s.empty() && (std::strchr(blanks, s.front()) || s.front() == '\0')) s.remove_prefix(1);
    while (!s.empty() && (std::strchr(blanks, s.back()) || s.back() == '\0')) s.remove_suffix(1);
    // Still a view into the caller's characters; nothing is copied.
    return s;
}

bool is_value_name(std::string_view s) {
    // An empty name must be refused here, because the next line reads the first character.
    if (s.empty() || s.size() > static_cast<std::size_t>(kMaxNameLength)) return false;
    if (!(char_class_of(static_cast<unsigned char>(s.front())) & kClassLetter)) return false;
    for (char c : s) {
        if (!(char_class_of(static_cast<unsigned char>(c)) & (kClassLetter | kClassDigit)))
            return false;
        // These two control characters are refused whatever class the character table gives them.
        if (c == '\1' || c == '\2') return false;
    }
    return true;
}

struct Literal {
    bool is_string = false;
    double number = 0.0;
    // Points into the text handed to parse_literal, so it lasts only as long as that text; set for
    // strings only.
    std::string_view text;
};

bool parse_literal(std::string_view s, Literal& out) {
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        const std::string_view inner = s.substr(1, s.size() - 2);
        if (inner.size() > static_cast<std::size_t>(kMaxStringLength)) return false;
        // There is no escape for a quote, so a string with one inside is refused rather than cut
        // short.
        if (inner.find('"') != std::string_view::npos || inner.find('\0') != std::string_view::npos)
            return false;
        out.is_string = true;
        out.text = inner;
        return true;
    }
    // std::from_chars does not take a leading plus, so "+5" is read as "5". In "+-5" the plus
    // stays, and the next test refuses it.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
    // Keeps out words such as "inf" and "nan", which std::from_chars would read as numbers. "-inf"
    // gets through here and is stopped by the isfinite test.
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.' ||
                       s.front() == '-'))
        return false;
    double v = 0.0;
    const auto [end, ec] =
        std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The number must use up the whole text, so "5x" is refused; "1e999" fails with a range error.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
    out.number = v;
    return true;
}

}  // namespace

// ---- Public entries ----------------------------------------------------------------------------

void run_command_statements(RunContext& context) {
    if (command_services.invalidate_sheet_values) command_services.invalidate_sheet_values();
    next_token();
    while (current_token() != kTokenEnd) {
        evaluator_state().display_pending = 1;
        // Cleared for each statement so that an error is not reported against a symbol from the
        // one before.
        builtin_globals.error_context_symbol = nullptr;
        run_statement(context);
        // The last statement may end with the text instead of a semicolon.
        if (current_token() == kOpSemicolon)
            next_token();
        else if (current_token() != kTokenEnd)
            raise_engine_error(kErrExpectedSemicolon);
    }
    // run_command_program closes the same scanner again after a good run, so scan_close must
    // accept a repeated call.
    scan_close(scanner_globals.the_scanner);
}

// The caller has already put the new value or code into the cell. This function adjusts a plain
// number in place and then invalidates what depends on the symbol.
void assign_value(RunContext& context, Symbol* symbol, ValueCell* cell) {
    // Only a finished plain number can be rounded and checked here. A cell with code has no result
    // yet, and a tagged value such as a string is no number.
    if ((cell->flags & kCellValid) && !cell->code && !is_tagged(cell->value)) {
        // Rounding comes first, so the probability check sees the number that is kept: 2.5 becomes
        // 3 and -2.5 becomes -3.
        if (symbol->value_flags & kValueInteger) cell->value = round_half_away(cell->value);
        check_probability(symbol, cell->value);
    }
    context.ClearSymbolFlags();
    {
        // The inner block ends the mode right after the invalidation, before a warning may be
        // shown.
        SelectiveInvalidation selective;
        invalidate_dependents(context, symbol, kAllLow, kAllHigh);
    }
    if (symbol->value_flags & kValueCellPointers)
        show_warning(engine_error_text(kErrSubspaceModified));
}

void redefine_value(RunContext& context, Symbol* symbol) {
    CompiledModel& model = *context.compiled_model;
    // Comes before the "given" clause is read, because that clause sets event states of its own.
    context.ResetEvents();
    check_redefinable(symbol);
    ValueCell* cell = symbol_cell_at(symbol, read_given_clause(model, symbol->influence_list));
    check_cell_changeable(cell);
    expect_token(kOpAssign, kErrExpectedEqualSign);
    next_token();
    context.distribution_collector.results_present = 0;
    // Read before the old code is freed and the new code compiled, then merged back, so that a
    // cell declared integer or probability stays so under its new definition.
    const std::uint32_t kept = cell->flags & kKeptCellFlags;
    // The refusals above come first because the old definition is gone from here on.
    free_expression(model, cell);
    {
        ProgramCompileMode mode;
        compile_expression(model, cell, ExpressionModes{}, symbol);
    }
    cell->flags |= kept;
    update_constant_flag(model, symbol);
    assign_value(context, symbol, cell);
}

void redefine_event(RunContext& context, Event* event) {
    CompiledModel& model = *context.compiled_model;
    if (event->kind != kEventChance) raise_engine_error(kErrExpectedChanceEvent);
    if ((event->flags & kEventOverride) || (event->table_flags & kTableSpreadsheet))
        raise_error_text(kSpecialLinkage);
    const int index = read_given_clause(model, event->influence_list);
    const bool pointers = (event->table_flags & kTableCellPointers) != 0;
    ValueCell* cells = nullptr;
    // In a direct table the index is the offset of the first state's cell; in a pointer table that
    // entry holds its address. Either way, cells[0] to cells[state_count - 1] are the event's
    // states.
    if (event->probability_cells && index >= 0) {
        cells = pointers ? static_cast<ValueCell**>(event->probability_cells)[index]
                         : static_cast<ValueCell*>(event->probability_cells) + index;
    }
    if (!cells) raise_engine_error(kErrSubscriptOutOfRange);
    // The first state's flag is taken to speak for the whole row.
    if (cells[0].flags & kCellNamedDistribution)
        raise_error_text("Elements of named distributions may not be modified");
    expect_token(kOpAssign, kErrExpectedEqualSign);
    context.distribution_collector.results_present = 0;
    // Each state has an expression of its own, so all of them are released before the initializer
    // fills the row again.
    for (int i = 0; i < event->state_count; ++i) free_expression(model, &cells[i]);
    {
        ProgramCompileMode mode;
        parse_event_initializer(model, *event, cells, 1);
    }
    context.ClearSymbolFlags();
    {
        SelectiveInvalidation selective;
        invalidate_event_definition(context, event);
    }
    if (pointers) show_warning(engine_error_text(kErrSubspaceModified));
}

int read_given_clause(CompiledModel& model, InfluenceLink* list) {
    // Moves off the name. Without a clause, the token read here stays current for the caller, such
    // as the "=" of a "let".
    const int t = next_token();
    if (t == kKwGiven || t == kOpBar) {
        if (!list) raise_error_text("Influencing events may not be specified");
        return read_given_states(model, list);
    }
    // A clause is required exactly when the list is not empty, so the 0 returned below stands for
    // the single cell of a value or the single row of an event without influences.
    if (list) raise_error_text("Influencing events must be specified");
    return 0;
}

int read_given_states(CompiledModel& model, InfluenceLink* list) {
    // The list holds the last named event first; the clause names them in definition order.
    std::vector<InfluenceLink*> order;
    for (InfluenceLink* l = list; l; l = l->next_of_symbol) order.push_back(l);
    std::int64_t index = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // The first event follows "given" or "|", so a comma is required only from the second one
        // on.
        if (it != order.rbegin() && current_token() != kOpComma)
            raise_error_text("Expected comma (all influencing events must be specified)");
        next_token();
        Event* e = lookup_event(model, kMustExist);
        // Compared position by position: the right events in another order are refused as well.
        if (e != (*it)->event)
            raise_error_text(
                "Influencing events must be the same as those in the original definition");
        if (next_token() != kOpDot) raise_engine_error(kErrExpectedPeriod);
        next_token();
        parse_state_name(model, *e, true);
        e->flags |= kEventActive;
        // Each state number is weighted by its event's stride. With strides 3 and 1 and states 1
        // and 2, the index is 1 * 3 + 2 * 1 = 5.
        index += static_cast<std::int64_t>(e->current_state) * (*it)->stride;
    }
    // The sum is kept in 64 bits so that this test can catch an index too large for the int
    // returned.
    if (index > INT32_MAX) raise_engine_error(kErrSubscriptOutOfRange);
    return static_cast<int>(index);
}

TaggedValue given_value(RunContext& context, Symbol* symbol) {
    if (symbol->kind != kKwValue) raise_engine_error(kErrExpectedValueName);
    ValueCell* cell =
        symbol_cell_at(symbol, read_given_clause(*context.compiled_model, symbol->influence_list));
    if (!cell) raise_engine_error(kErrSubscriptOutOfRange);
    struct Evaluating {
        Symbol* s;
        // Taken when the mark is set. If evaluation moves on to another generation, the destructor
        // leaves the symbol's state word alone.
        std::uint64_t generation = evaluator_state().generation;
        explicit Evaluating(Symbol* sym) : s(sym) { s->state_word |= kSymbolEvaluating; }
        ~Evaluating() {
            if (generation == evaluator_state().generation) s->state_word &= ~kSymbolEvaluating;
        }
    } evaluating(symbol);
    return evaluate_value(context, cell);
}

void assign_outside_value(RunContext& context, std::string_view name, std::string_view literal) {
    CompiledModel& model = *context.compiled_model;
    name = trim_blanks(name);
    literal = trim_blanks(literal);
    // Only a bare name passes, so text such as "x(2)" or "x given e.s1" cannot select a cell.
    if (!is_value_name(name)) raise_engine_error(kErrExpectedValueName);
    Symbol* symbol = lookup_value_name(model, name, kMustExist, true);
    Literal parsed;
    if (!parse_literal(literal, parsed)) {
        std::string text = "Value \"";
        text += name;
        text += "\" may be given only a number or a string in double quotes";
        raise_error_text(text);
    }
    if (command_services.invalidate_sheet_values) command_services.invalidate_sheet_values();
    context.ResetEvents();
    check_redefinable(symbol);
    // An outside assignment has no way to name event states, so only values with a single cell can
    // take one.
    if (symbol->influence_list) raise_error_text("Influencing events must be specified");
    ValueCell* cell = symbol_cell_at(symbol, 0);
    check_cell_changeable(cell);
    // Everything is checked before the cell changes: a refused value leaves the old one.
    if (!parsed.is_string) check_probability(symbol, parsed.number);
    context.distribution_collector.results_present = 0;
    const std::uint32_t kept = cell->flags & kKeptCellFlags;
    free_expression(model, cell);
    // Assigned rather than merged, so no flag of the old definition survives except the kept ones.
    cell->flags = kCellValid | kCellCompiled | kept;
    cell->code = nullptr;
    // The parsed text is only a view of the caller's data, so the string is copied through the
    // model before the cell refers to it.
    if (parsed.is_string)
        cell->value = make_tagged(kTagPoolString,
                                  expr_copy_string(model, parsed.text.data(), parsed.text.size()));
    else
        cell->value = parsed.number;
    update_constant_flag(model, symbol);
    assign_value(context, symbol, cell);
}

// ---- Command program documents ------------------------------------------------------------------

ErrorCaret error_caret(int scanner_line, int scanner_column, int window_columns) {
    ErrorCaret caret{};
    // The scanner counts lines from 1 and the caret from 0; a scanner line of 0 also gives 0.
    caret.line_index = scanner_line - 1 > 0 ? scanner_line - 1 : 0;
    // A column equal to the width is already outside the window and scrolls.
    if (scanner_column < window_columns) {
        caret.window_column = scanner_column;
        caret.scroll_columns = 0;
    } else {
        // Puts the caret in mid-window, with both parts adding up to the scanner's column: column
        // 100 in an 80-column window gives 40 and a scroll of 60.
        caret.window_column = window_columns / 2;
        caret.scroll_columns = scanner_column - window_columns / 2;
    }
    return caret;
}

void run_command_program(CommandProgramHost& host, const CommandProgramDocument& document) {
    // Ends the wait display on every way out, including the errors raised below.
    struct Wait {
        CommandProgramHost& host;
        explicit Wait(CommandProgramHost& h) : host(h) { host.begin_wait(); }
        ~Wait() { host.end_wait(); }
    } wait(host);

    session_log_line("\r\n", "Executing: ", document.title.c_str());
    void* owner = host.find_owner(document.owner_key);
    if (!owner) {
        // The caller opened the capture, so each early exit has to close it before raising its
        // error.
        if (text_sink.text_capture_count != 0) text_capture_end();
        raise_error_text("Unable to find Command Program owner.");
    }
    // Remembered before the compile, which may use the text sink itself; put back afterwards so
    // that the statements read the right text.
    MappedFileBuffer* buffer = text_sink.text_capture_buffer;
    const int count = text_sink.text_capture_count;
    RunContext* context = host.compile_for_run(owner);
    if (!context) {
        if (text_sink.text_capture_count != 0) text_capture_end();
        buffer = nullptr;
        if (host.owner_is_model(owner)) raise_error_text("Model is blank.");
        throw JovError();
    }
    text_sink.text_capture_buffer = buffer;
    // Rewinds the captured text so that the scanner starts at its beginning.
    if (buffer) buffer->read_cursor = 0;

    // The statements run in the owner's context: the error path resets it after an error.
    RunBinding binding(context);
    try {
        if (!context || !context->compiled_model) raise_error_text("Model is blank.");
        context->rollback_state.flags.prob_mode = (document.options & kProgramOptionProbMode) ? 1 : 0;
        // Set only once the model is known to exist: an error before this line gets neither a
        // caret position nor a message box from the handler.
        command_globals.running_from_editor = 1;
        scan_open(scanner_globals.the_scanner);
        scanner_globals.the_scanner.echo = (document.options & kProgramOptionEcho) ? 1 : 0;
        context->command_program_running = 1;
        run_command_statements(*context);
        // Marked before the scanner is closed, while the capture is still open.
        if (text_sink.text_capture_count != 0) text_sink.text_capture_end_pending = 1;
        scan_close(scanner_globals.the_scanner);
        context->command_program_running = 0;
        host.restore_spreadsheet();
        command_globals.running_from_editor = 0;
    } catch (...) {
        // Taken first, before the clean-up below can disturb the error being handled.
        const std::string error_text = handled_error_text();
        if (context) context->command_program_running = 0;
        // The failed statements may have left another capture state behind, so the buffer and
        // count saved before the compile are put back.
        text_sink.text_capture_buffer = buffer;
        if (buffer) {
            text_sink.text_capture_end_pending = 1;
            text_sink.text_capture_count = count;
        }
        // The position and the include state must be copied out before scan_close gives up the
        // scanner's state.
        const int line = scanner_globals.the_scanner.token_line;
        const int column = scanner_globals.the_scanner.token_column;
        const bool included = scanner_globals.include_depth > 0;
        const std::string included_title = scanner_globals.source_path;
        scan_close(scanner_globals.the_scanner);
        if (command_globals.running_from_editor) {
            command_globals.running_from_editor = 0;
            // An error in the command program itself is reported with an empty title. One in an
            // included text goes to the program of that title; if the title is empty, only the
            // message appears.
            if (!included)
                host.show_error_position(std::string(), line, column);
            else if (!included_title.empty())
                host.show_error_position(included_title, line, column);
            show_message(error_text, MB_ICONWARNING);
        }
        host.restore_spreadsheet();
        // Passes the same error on after the clean-up, so the caller still learns that the run
        // failed, even though the message may already have been shown.
        throw;
    }
}

}  // namespace jov
