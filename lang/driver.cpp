// The compile driver and the program parser.
#include "lang/driver.h"
#include "lang/model_get_pay.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/textbuf.h"
#include "core/util.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/declarations.h"
#include "lang/engine_interface.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/fault_tree_pass.h"
#include "lang/preprocessor.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {


namespace {

constexpr const char* kOptionalEventsText =
    "The following events may optionally be removed from the decision tree without affecting the expected value: ";
// Takes three strings: the event's name, the kind of document, and an ending that is either a
// question or a line break.
constexpr const char* kMissingLinkedEventText =
    "Linked event \"%s\" does not appear in the %s. Its default state will be used for calculations in Excel or linked programs.%s";
constexpr const char* kNoPayoffText =
    "The decision tree does not contain any Get/Pay expressions\r\n(expected value will be zero)";

// The parser holds one token at a time: current() reads its kind, and advance() replaces it and
// returns the new kind.
int current() { return scanner_globals.the_scanner.current_kind; }
int advance() { return scan_next_token(scanner_globals.the_scanner); }

CompilerEngine& engine() { return compiler_engine(); }

std::int32_t setting_of(const CompiledModel& model, RunSetting which) {
    return engine().setting(&model, which);
}

// The buffer is fixed and snprintf cuts off what does not fit, so formats passed here must stay
// short.
std::string format_number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string format_count(const char* format, unsigned long value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Restores the run options' three optimisation flags however the compile ends.
class OptimizationFlagsGuard {
public:
    // The flags are read before the program text is parsed, because directives in the text switch
    // them through CompileDirectives::set_option. The model is held by reference and must outlive
    // the guard.
    explicit OptimizationFlagsGuard(const CompiledModel& model) : model_(model) {
        expression_ = setting_of(model_, RunSetting::ExpressionOptimization);
        series_ = setting_of(model_, RunSetting::SeriesOptimization);
        lottery_ = setting_of(model_, RunSetting::LotteryOptimization);
    }
    ~OptimizationFlagsGuard() {
        engine().set_setting(&model_, RunSetting::ExpressionOptimization, expression_);
        engine().set_setting(&model_, RunSetting::SeriesOptimization, series_);
        engine().set_setting(&model_, RunSetting::LotteryOptimization, lottery_);
    }
    OptimizationFlagsGuard(const OptimizationFlagsGuard&) = delete;
    OptimizationFlagsGuard& operator=(const OptimizationFlagsGuard&) = delete;

private:
    const CompiledModel& model_;
    std::int32_t expression_ = 0;
    std::int32_t series_ = 0;
    std::int32_t lottery_ = 0;
};

// Clears the compiling flags however the parse ends, so that an error leaves
// no compile under way.
struct CompilingFlagsGuard {
    // Influence tracking starts off, since parse_compile_options turns it on just for the sequence
    // statement itself.
    CompilingFlagsGuard() {
        expression_globals.compiling_program = 1;
        expression_globals.compiling_sequence_section = 0;
        sequence_globals.influence_tracking = 0;
    }
    ~CompilingFlagsGuard() {
        expression_globals.compiling_program = 0;
        expression_globals.compiling_sequence_section = 0;
        sequence_globals.influence_tracking = 0;
    }
    CompilingFlagsGuard(const CompilingFlagsGuard&) = delete;
    CompilingFlagsGuard& operator=(const CompilingFlagsGuard&) = delete;
};

// Holds the model's expression optimisation setting for the expression compiler while its
// program is compiled; a compile inside it leaves the outer one's setting read afresh.
class OptimizationSettingScope {
public:
    // The outer model is saved in the initialiser, before hold replaces it. The destructor then
    // holds that model again, which reads its setting anew instead of restoring a stored number.
    explicit OptimizationSettingScope(const CompiledModel& model)
        : outer_(expression_globals.optimization_model) {
        hold(&model);
    }
    ~OptimizationSettingScope() { hold(outer_); }
    OptimizationSettingScope(const OptimizationSettingScope&) = delete;
    OptimizationSettingScope& operator=(const OptimizationSettingScope&) = delete;

    // Reads the setting of the model held again (a directive has switched it).
    static void refresh() {
        // With no model held, as after the outermost compile, the last setting read stays as it
        // was.
        if (const CompiledModel* model = expression_globals.optimization_model)
            expression_globals.optimization_setting =
                setting_of(*model, RunSetting::ExpressionOptimization);
    }

private:
    static void hold(const CompiledModel* model) {
        expression_globals.optimization_model = model;
        refresh();
    }

    const CompiledModel* outer_;
};

// The destructor also runs while an error unwinds. The compile functions declare it inside their
// try block, so the cursor is back to normal before a handler shows a message.
struct WaitCursor {
    WaitCursor() { host().wait_cursor(true); }
    ~WaitCursor() { host().wait_cursor(false); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// ---- Directive services of a compile ------------------------------------------------------

class CompileDirectives : public DirectiveServices {
public:
    bool compile_active() override { return engine().current_model() != nullptr; }

    double condition_value(Scanner&) override {
        CompiledModel& model = *engine().current_model();
        // The name must already exist: a condition can use just what the program has declared
        // above the directive.
        Symbol* symbol = lookup_value(model, kMustExist, true);
        ValueCell* cell = symbol_cell(symbol, 0);
        if (symbol->kind == kKwConst && cell) return cell->value;
        if (symbol->kind == kKwValue && !(symbol->state_word & kLinkDeclaredOnly) && cell) {
            // A valid cell without code already holds its number. Other cells need the engine, and
            // when it cannot evaluate, control falls through to the error below.
            if ((cell->flags & kCellValid) && !cell->code) return cell->value;
            if (engine().can_evaluate(nullptr)) return engine().evaluate_value(nullptr, cell);
        }
        raise_error_text("Expected constant name or value name");
    }

    void set_option(CompileOption option, bool on) override {
        CompiledModel& model = *engine().current_model();
        switch (option) {
        case CompileOption::ExpressionOptimization:
            engine().set_setting(nullptr, RunSetting::ExpressionOptimization, on ? 1 : 0);
            // The expression compiler reads a held copy of this setting, so without the refresh
            // the directive would not reach the expressions that follow it.
            OptimizationSettingScope::refresh();
            break;
        case CompileOption::SeriesOptimization:
            engine().set_setting(nullptr, RunSetting::SeriesOptimization, on ? 1 : 0);
            break;
        case CompileOption::LotteryOptimization:
            engine().set_setting(nullptr, RunSetting::LotteryOptimization, on ? 1 : 0);
            break;
        case CompileOption::Linearity:
            // On is 1 and off is 2, which keeps both apart from a 0 set by parse_program. The halt
            // option below is coded the same way.
            model.linearity_question_asked = on ? 1 : 2;
            break;
        case CompileOption::Halt:
            model.halt_question_asked = on ? 1 : 2;
            break;
        case CompileOption::SimpleValues:
            model.settings.option_g = on ? 1 : 0;
            // Both places are written because copy_model_marks overwrites option_g with this mark
            // at the end of the compile.
            declaration_globals.declaration_marks.simple_values = model.settings.option_g;
            break;
        case CompileOption::ExcelLookup:
            engine().set_excel_lookup(on);
            break;
        case CompileOption::IgnoreCase:
            // The sense is inverted: ignoring case on means case sensitivity off.
            expression_globals.strings_case_sensitive = on ? 0 : 1;
            break;
        }
    }
};

// Lives for the whole program, since install_compiler hands out its address.
CompileDirectives compile_directives;

// ---- Sequence header ----------------------------------------------------------------------

// At a name followed by "=": takes `word` (and "="), raising "Invalid option"
// for another name. Returns whether the word was there.
bool take_option_word(std::initializer_list<std::string_view> words, std::string_view* taken) {
    // The look-ahead is needed because an expression may also begin with a name. "objective = x"
    // has an option word, while "x + 1" is left untouched for the expression compiler.
    if (current() != kTokenName || scan_peek_token(scanner_globals.the_scanner) != kOpAssign)
        return false;
    for (std::string_view w : words) {
        if (scanner_globals.the_scanner.current.view() == w) {
            // The view returned points at the caller's literal, not at the scanner's token, so it
            // stays good after the two advances below.
            if (taken) *taken = w;
            // One advance passes the word and the next passes the "=".
            advance();
            advance();
            return true;
        }
    }
    raise_error_text("Invalid option");
}

ValueCell* compile_header_cell(CompiledModel& model, ValueCell* cell) {
    ExpressionModes modes;
    // Objectives and constraints go through the same expression compiler as other values; this
    // mode is what sets them apart.
    modes.objective_mode = 1;
    compile_expression(model, cell, modes, nullptr);
    return cell;
}

void parse_objectives(CompiledModel& model) {
    SequenceFields& f = model.sequence;
    take_option_word({"objective"}, nullptr);
    // Braces are what allow several objectives. Without them exactly one is read.
    const bool braces = current() == kOpLBrace;
    if (braces) advance();
    ObjectiveCell* last = nullptr;
    int count = 0;
    for (;;) {
        // The limit is tested before the new cell is allocated and linked.
        if (++count > kMaxObjectives)
            raise_error_text("Exceeded maximum number of objective functions");
        auto* objective = static_cast<ObjectiveCell*>(sequence_alloc(model, sizeof(ObjectiveCell)));
        if (last)
            last->next = objective;
        else
            model.objectives = objective;
        last = objective;
        compile_header_cell(model, &objective->cell);
        // Without braces a comma ends the objective and stays the current token, because
        // parse_sequence_header reads it as the start of the constraint.
        if (braces && current() == kOpComma) {
            advance();
            continue;
        }
        break;
    }
    if (braces) {
        if (current() != kOpRBrace) raise_error_text("Expected right brace");
        advance();
    } else if (current() == kOpRBrace) {
        raise_error_text("Missing left brace");
    }
    f.objective_count = count;
    // The first objective also serves as the plain objective function. The loop creates at least
    // one cell before it ends, so the list is not empty here.
    model.objective_function = &model.objectives->cell;
}

void parse_constraint(CompiledModel& model) {
    SequenceFields& f = model.sequence;
    std::string_view word;
    // The word is set just when an option word was taken, so a bare expression is an ordinary
    // constraint.
    if (take_option_word({"constraint", "rollback_constraint"}, &word) &&
        word == "rollback_constraint") {
        // Relies on the attribute count, which the header reads before the constraint.
        if (f.attribute_count < 2)
            raise_error_text("Rollback constraint function requires two or more attributes");
        if (lottery_optimization_on(model))
            raise_error_text(
                "Lottery optimization cannot be used with a rollback constraint function");
        model.rollback_constraint = 1;
    }
    if (f.objective_count > 1)
        raise_error_text("Constraint functions not allowed with multiple objective functions");
    // A star makes the constraint share the first objective's cell. Nothing is copied, so both
    // names refer to the same compiled expression.
    if (current() == kOpStar) {
        if (!model.objectives) raise_error_text("No objective function specified");
        model.constraint = &model.objectives->cell;
        advance();
        return;
    }
    auto* cell = static_cast<ValueCell*>(sequence_alloc(model, sizeof(ValueCell)));
    model.constraint = compile_header_cell(model, cell);
}

// Reads up to three parts in fixed order: attribute count, objectives, constraint. A part may be
// left empty between its commas, so "(2,,x)" gives two attributes and a constraint but no
// objective. The current token is the left parenthesis on entry and the one after the right
// parenthesis on return.
void parse_sequence_header(CompiledModel& model) {
    SequenceFields& f = model.sequence;
    advance();
    if (current() != kOpComma) {
        take_option_word({"attributes"}, nullptr);
        const double count = evaluate_expression_now(model, 1);
        // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
        // A fraction is cut off afterwards: 2.7 gives 2 attributes.
        if (!(count >= 1.0 && count < kMaxAttributes + 1.0))
            raise_error_text("Invalid number of attributes");
        f.attribute_count = static_cast<std::int32_t>(count);
        // The expression compiler gets the count before the objectives and constraint of this
        // header are compiled.
        expression_globals.expression_model_marks.attribute_count = f.attribute_count;
    }
    if (current() == kOpComma) {
        advance();
        if (current() != kOpComma && current() != kOpRParen) parse_objectives(model);
    }
    // Tested after both parts are read, because either of them may have been left out.
    if (f.objective_count > 1 && f.attribute_count == 1)
        raise_error_text("Multiple objective functions require more than one attribute");
    if (current() == kOpComma) {
        advance();
        if (current() != kOpRParen) parse_constraint(model);
    }
    if (current() != kOpRParen) raise_engine_error(kErrExpectedRightParen);
    advance();
}

// ---- After the parse ----------------------------------------------------------------------

// The events tied through probability tables, directly or through other events, to an event
// that a "dont" node averages over. Values averaged there follow the posterior of that event
// given everything known on the path, so learning a tied event can change them.
std::unordered_set<const Event*> tied_to_averaged_events(CompiledModel& model) {
    std::unordered_set<const Event*> tied;
    std::vector<const Event*> work;
    auto reach = [&](const Event* e) {
        // insert reports whether the event is new, so each one enters the work list once and
        // circular ties come to an end.
        if (e && tied.insert(e).second) work.push_back(e);
    };
    // The averaged events are the seeds and belong to the result themselves. Both link directions
    // are then followed, so the order in which events were conditioned does not matter.
    for (EventNode* node = model.sequence.event_nodes; node; node = node->next_in_model)
        if (node->verb == kVerbChance && (node->flags & kNodeDont)) reach(node->event);
    while (!work.empty()) {
        const Event* e = work.back();
        work.pop_back();
        for (const InfluenceLink* l = e->influence_list; l; l = l->next_of_symbol) reach(l->event);
        for (const InfluenceLink* l = e->dependent_chance; l; l = l->next_of_event)
            reach(dependent_event(*l));
    }
    return tied;
}

// Chance nodes whose events nothing depends on, whose single branch group
// leads only to chance nodes, and whose events no averaged value can learn from.
void report_optional_events(CompiledModel& model) {
    std::string names;
    const std::unordered_set<const Event*> tied = tied_to_averaged_events(model);
    for (EventNode* node = model.sequence.event_nodes; node; node = node->next_in_model) {
        // An event that something else depends on is ruled out at once.
        if (node->verb != kVerbChance || !node->event || node->event->dependants) continue;
        if (tied.count(node->event)) continue;
        BranchGroup* group = node->first_group;
        // Exactly one branch group is required; a node with none or with several is passed over.
        if (!group || group->next_group) continue;
        bool all_chance = true;
        // linked_nodes was filled during the parse by record_influence_links. An empty list passes
        // the test, and one entry without a node or with another verb fails it.
        for (auto* e = static_cast<NodeListEntry*>(group->linked_nodes); e; e = e->next) {
            if (!e->node || e->node->verb != kVerbChance) {
                all_chance = false;
                break;
            }
        }
        if (!all_chance) continue;
        names.append(node->event->name, node->event->name_length);
        names += ", ";
    }
    if (names.empty()) return;
    // Takes off the ", " left after the last name.
    names.resize(names.size() - 2);
    session_log_write(kOptionalEventsText + names + "\r\n");
}

// A value that calls a sampling library is drawn afresh for each sample of the continuous chance
// event of its name; without that event nothing would draw it again, and one draw would stand for
// its distribution.
void check_sampled_values(const CompiledModel& model) {
    for (const Symbol* s : model.symbols) {
        if (!(s->value_flags & kValueOwnLibrary)) continue;
        const Event* e = model.FindEvent(s->name_view());
        // An event of the right name is not enough; its table must also be marked continuous.
        if (e && (e->table_flags & kTableContinuous)) continue;
        const std::string name(s->name_view());
        raise_error_text("Value \"" + name +
                         "\" calls a Monte Carlo library but has no continuous chance event of "
                         "its name (chance " +
                         name + ".{1} = ;)");
    }
}

void mark_sequence_events(CompiledModel& model) {
    // Marks events reached through tree nodes and, in the second loop, through set nodes.
    // check_linked_events treats both as appearing in the model.
    for (EventNode* node = model.sequence.event_nodes; node; node = node->next_in_model)
        if (node->event) node->event->flags |= kEventInTree;
    for (SetNode* node = model.sequence.set_nodes; node; node = node->next_set)
        if (node->event) node->event->flags |= kEventInTree;
}

void check_linked_events(CompiledModel& model, CJovSubDoc* document) {
    // Mode 1 is the one that checks. The last line of this function stores 2 to turn later checks
    // off.
    if (setting_of(model, RunSetting::LinksSequenceMode) != 1) return;
    mark_sequence_events(model);
    const bool automated = setting_of(model, RunSetting::AutomatedCaller) != 0;
    const bool model_document = document && host().is_model_document(document);
    bool dont_check_again = false;
    for (Event* e = model.event_list; e; e = e->next) {
        // Events in use, events without a linked table and events with a negative default state
        // need no message.
        if ((e->flags & kEventInTree) || !(e->table_flags & kTableLinked) || e->default_state < 0)
            continue;
        // Automated runs, and hosts that cannot put the question, get a log line for each missing
        // event and carry on.
        const bool ask = !automated && host().can_ask_missing_linked_event();
        const std::string name(e->name, e->name_length);
        // The extra 32 bytes cover the longest document word and ending, 13 and 10 characters,
        // with the terminating null.
        std::vector<char> buffer(std::strlen(kMissingLinkedEventText) + name.size() + 32);
        std::snprintf(buffer.data(), buffer.size(), kMissingLinkedEventText, name.c_str(),
                      model_document ? "decision tree" : "sequence", ask ? " Continue?" : "\r\n");
        const std::string text = buffer.data();
        if (!ask) {
            session_log_write(text);
            continue;
        }
        const int answer = host().ask_missing_linked_event(text, dont_check_again);
        // Answer 0 ends the compile, 2 stops looking at further events, and other answers go on to
        // the next one.
        if (answer == 0) raise_error_text("Missing event");
        if (answer == 2) break;
    }
    // Reached after the loop, so an answer that ends the compile does not store the choice to stop
    // checking.
    if (dont_check_again) engine().set_setting(&model, RunSetting::LinksSequenceMode, 2);
}

// Two per-state arrays for every event, in one block of the compile pool.
void give_events_state_arrays(CompiledModel& model) {
    // A utility function doubles the numbers kept for each state. Three states then take 3 * 2 * 2
    // = 12 doubles, and the second array starts at the seventh.
    const std::size_t width = model.utility_defined ? 2 : 1;
    for (Event* e = model.event_list; e; e = e->next) {
        const std::size_t n = static_cast<std::size_t>(e->state_count);
        auto* block = static_cast<double*>(sequence_alloc(model, n * 2 * width * sizeof(double)));
        e->state_values[0] = block;
        e->state_values[1] = block + n * width;
    }
}

void tally_tree(CompiledModel& model) {
    SequenceFields& f = model.sequence;
    give_events_state_arrays(model);
    // The counters are cleared before the walk, which starts from the main sequence with a weight
    // of 1 and supplies the level and path counts read below.
    reset_sequence_statistics(model);
    tally_sequence(model, model.main_sequence, 1.0);
    // Quiet runs skip the path line and also the policy depth and finish_tree_flags, so neither
    // can be relied on after them.
    if (!setting_of(model, RunSetting::Quiet)) {
        engine().set_setting(&model, RunSetting::PolicyDepth, f.tree_levels);
        // A tree of more paths than a double can count (about 2 to the 1024th) says so, not "inf".
        std::string line =
            std::isfinite(f.path_count)
                ? format_number("Number of paths = %.15lg", f.path_count)
                : format_number("Number of paths > %.15lg", std::numeric_limits<double>::max());
        if (expression_globals.expression_model_marks.monte_carlo) line += " (continuous)";
        line += "\r\n";
        if (!setting_of(model, RunSetting::LogSuppressed)) session_log_write(line);
        finish_tree_flags(model);
    }
    // Shown after the tally has finished; it informs and does not fail the compile.
    if (!f.payoffs_used) show_message(kNoPayoffText, MB_ICONINFORMATION);
}

// The parsers' marks about the model that travel with it.
void copy_model_marks(CompiledModel& model) {
    CompileSettings& settings = model.settings;
    settings.halt_used = expression_globals.expression_model_marks.halt_used;
    settings.poke_used = expression_globals.expression_model_marks.poke_used;
    settings.requires_monte_carlo = expression_globals.expression_model_marks.monte_carlo;
    settings.has_decisions = event_model_marks.has_decisions;
    settings.has_chance_events = event_model_marks.has_chance_events;
    settings.decision_without_default = event_model_marks.decision_without_default;
    // Takes the mark, not the setting, which is why a directive has to change the mark as well.
    settings.option_g = declaration_globals.declaration_marks.simple_values;
}

}  // namespace

// ---- Set-up ---------------------------------------------------------------------------------

void install_compiler() {
    // These hooks have to be in place before the first compile, because declarations, directives
    // and the influence records of expressions all go through them.
    install_declaration_parsers();
    install_sequence_expression_services();
    set_directive_services(&compile_directives);
    set_error_hook(ErrorHook::CleanUpRun, [] {
        // Dependent sets come from new and not from the compile pool, so releasing the pool would
        // not free them. They are flushed while the engine still has its current model, before its
        // own clean-up.
        if (CompiledModel* model = engine().current_model()) flush_dependent_sets(*model);
        engine().clean_up_failed_run();
    });
    // A worker's compile or run that fails frees what its own half-made model holds.
    set_error_hook(ErrorHook::CleanUpWorkerRun, [] {
        if (CompiledModel* model = engine().current_model()) flush_dependent_sets(*model);
    });
}

void clear_compiler_state() {
    // Clears the same three flags as CompilingFlagsGuard, and the sequence parser's state with
    // them.
    expression_globals.compiling_program = 0;
    expression_globals.compiling_sequence_section = 0;
    sequence_globals.influence_tracking = 0;
    reset_sequence_parser_state();
}

// ---- Compile driver -------------------------------------------------------------------------

namespace {

// The first line a compile writes, unless the model's log is suppressed.
void log_compile_start(const CompiledModel& model, const std::string& title) {
    if (!setting_of(model, RunSetting::LogSuppressed))
        session_log_line("\r\n", "Compiling: ", title.c_str());
}

// The last lines of a compile that ended, unless the model's log is suppressed.
void log_compile_end(CompiledModel& model) {
    if (setting_of(model, RunSetting::LogSuppressed)) return;
    session_log_line(nullptr, "Complete", nullptr);
    if (model.settings.verbose) {
        // The pool is measured here, at the end, so the figures include what the late passes of
        // the parse allocated.
        const auto compile_bytes = static_cast<unsigned long>(pool_bytes_used(model.compile_pool));
        const auto engine_bytes = static_cast<unsigned long>(engine().engine_pool_bytes(model));
        session_log_write(format_count("Compile pool: %lu\r\n", compile_bytes));
        session_log_write(format_count("Engine pool: %lu\r\n", engine_bytes));
    }
}

}  // namespace

void compile_program(CompiledModel& model, CEditTextDoc* program, int quiet) {
    const bool automated = setting_of(model, RunSetting::AutomatedCaller) != 0;
    const bool quiet_run = setting_of(model, RunSetting::Quiet) != 0;

    // Program text already captured in memory is compiled from its start; otherwise the source
    // file is opened.
    if (text_sink.text_capture_count != 0 && text_sink.text_capture_buffer)
        text_sink.text_capture_buffer->read_cursor = 0;
    else
        scan_open_source_file(scanner_globals.source_path);

    OptimizationFlagsGuard flags(model);
    if (!quiet_run) log_compile_start(model, program ? host().editor_title(program) : "");
    // Mode 1 means an error is still to be shown by the code below, and 2 is for automated
    // callers. parse_program sets it to 0 before its last passes, and that is how the handler
    // knows whose turn it is.
    error_state.compile_error_mode = automated ? 2 : 1;

    try {
        WaitCursor wait;
        raising_memory_errors([&] { parse_program(model, quiet, 0, nullptr); });
    } catch (const JovError& error) {
        // A failure that nobody has shown yet is shown here, at the editor.
        const bool show = error_state.compile_error_mode == 1 && !automated && !quiet;
        // Set back before anything is shown, so an outer handler does not show the same error
        // again.
        if (error_state.compile_error_mode == 1) error_state.compile_error_mode = 0;
        if (show) {
            // An error inside an included file is not in the editor's own text, so the location is
            // given by path without the document.
            const bool included = scanner_globals.include_depth > 0;
            if (program || !scanner_globals.source_path.empty())
                host().show_error_location(included ? nullptr : program,
                                           scanner_globals.source_path, included ? 1 : 0,
                                           scanner_globals.the_scanner.token_line,
                                           scanner_globals.the_scanner.token_column);
            show_message(error.text(), MB_ICONWARNING);
        }
        // Showing the error does not settle it; the caller still has to learn that the compile
        // failed.
        throw;
    }

    if (!quiet && !automated) log_compile_end(model);
}

void compile_worker_program(CompiledModel& model, std::string_view text, const std::string& name) {
    // The capture that was current before comes back however the compile ends.
    struct OwnCapture {
        // These initialisers run when the object is made, before text_capture_begin below, so they
        // hold the outer capture's state.
        int outer_count = text_sink.text_capture_count;
        MappedFileBuffer* outer_buffer = text_sink.text_capture_buffer;
        int outer_end_pending = text_sink.text_capture_end_pending;
        ~OwnCapture() {
            while (text_sink.text_capture_count > outer_count) {
                // The outer buffer is detached before the capture is ended, so that
                // text_capture_end does not act on a buffer that belongs to the outer capture.
                if (text_sink.text_capture_buffer == outer_buffer)
                    text_sink.text_capture_buffer = nullptr;
                text_capture_end();
            }
            text_sink.text_capture_buffer = outer_buffer;
            text_sink.text_capture_end_pending = outer_end_pending;
        }
    } capture;
    text_capture_begin(static_cast<std::uint32_t>(text.size()) + 1, 0x10000);
    text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
    // The scanner reads the capture from its cursor, so it is put at the first character after the
    // append.
    text_sink.text_capture_buffer->read_cursor = 0;
    scanner_globals.source_path = name;
    OptimizationFlagsGuard flags(model);
    // Runs quietly with linearity 0 and no document. Nothing is caught here, so errors pass to the
    // caller while the capture and the flags are put back.
    raising_memory_errors([&] { parse_program(model, 1, 0, nullptr); });
}

void compile_worker_program_logged(CompiledModel& model, std::string_view text,
                                   const std::string& name, const std::string& title) {
    const bool automated = setting_of(model, RunSetting::AutomatedCaller) != 0;
    // The start line goes out before the compile, so a failure leaves it without "Complete"; the
    // error passes straight through.
    if (!setting_of(model, RunSetting::Quiet)) log_compile_start(model, title);
    compile_worker_program(model, text, name);
    if (!automated) log_compile_end(model);
}

void compile_generated_program(CompiledModel& model, const std::string& title, int quiet,
                               int linearity, CJovSubDoc* document,
                               const std::function<void(const JovError&)>& show) {
    // Differs from compile_program in that an error goes to the caller's callback instead of the
    // editor, and linearity and the document are passed on to the parser.
    const bool automated = setting_of(model, RunSetting::AutomatedCaller) != 0;
    // Decided once before the parse, so the opening and closing lines use the same answer even if
    // settings change in between.
    const bool logged =
        !setting_of(model, RunSetting::Quiet) && !setting_of(model, RunSetting::LogSuppressed);
    if (text_sink.text_capture_count != 0 && text_sink.text_capture_buffer)
        text_sink.text_capture_buffer->read_cursor = 0;
    else
        scan_open_source_file(scanner_globals.source_path);

    OptimizationFlagsGuard flags(model);
    if (logged) session_log_line("\r\n", "Compiling: ", title.c_str());
    error_state.compile_error_mode = automated ? 2 : 1;
    try {
        WaitCursor wait;
        parse_program(model, quiet, linearity, document);
    } catch (const JovError& error) {
        // An error raised before the parser's last passes is left to this caller to show.
        const bool left_to_caller = error_state.compile_error_mode == 1;
        if (left_to_caller) error_state.compile_error_mode = 0;
        // The callback may be empty, in which case the error is just rethrown.
        if (left_to_caller && !automated && show) show(error);
        throw;
    }
    if (logged) session_log_line(nullptr, "Complete", nullptr);
}

// ---- Program parser -------------------------------------------------------------------------

void parse_program(CompiledModel& model, int quiet, int linearity, CJovSubDoc* document) {
    // Start from a released model: what a previous compile built goes with
    // its pool. The caller's verbose setting stays.
    const std::int32_t verbose = model.settings.verbose;
    model.Release();
    model.settings.verbose = verbose;
    model.quiet = quiet;

    CompilingFlagsGuard compiling;
    reset_event_globals();
    reset_declaration_globals();
    reset_link_globals();
    reset_sequence_fields(model);
    reset_perform_state();
    reset_sequence_parser_state();
    reset_expression_globals();
    // Made after reset_expression_globals, so that the reset cannot undo what it holds.
    OptimizationSettingScope optimization_setting(model);
    sequence_globals.current_series = nullptr;
    scanner_globals.source_marker.clear_reference();
    model.recursion_budget = 1;
    // A quiet run leaves both question marks as Release left them, while other runs take the
    // caller's linearity.
    if (!setting_of(model, RunSetting::Quiet)) {
        model.linearity_question_asked = linearity;
        model.halt_question_asked = 0;
    }

    scan_open(scanner_globals.the_scanner);
    if (advance() == kTokenEnd) raise_error_text("Program file is empty.");

    while (current() != kTokenEnd) {
        // The keyword is remembered and passed, so each parser below starts at the token after it.
        const int keyword = current();
        advance();
        switch (keyword) {
        case kKwProb:
        case kKwValue:
        case kKwArray:
        case kKwConst:
        case kKwSeries:
        case kKwString:
        case kKwBinary:
        case kKwInteger:
            parse_declaration(model, keyword, nullptr, 0);
            break;
        case kKwExcel:
        case kKwLotus:
            parse_link_declaration(model, keyword, nullptr, nullptr);
            break;
        case kKwChance:
            parse_event_definition(model, kEventChance, 0);
            break;
        case kKwDecision:
            parse_event_definition(model, kEventDecision, 0);
            break;
        case kKwControlled:
            parse_event_definition(model, kEventControlled, 0);
            break;
        case kKwSequence:
            // Overrides are checked once the declarations are complete and before the sequence
            // uses them. A program without a sequence gets the same check after the loop.
            check_overrides_and_definitions(model, document);
            model.has_sequence = 1;
            sequence_globals.sequence_parser_state.connective = 0;
            sequence_globals.sequence_parser_state.form = 0;
            sequence_globals.sequence_parser_state.utility_scope = 0;
            // Reads to the end of the text or raises, so a sequence is the last thing a program
            // can contain.
            parse_compile_options(model);
            break;
        default:
            raise_error_text("Expected event, variable, constant, or sequence specification");
        }
    }
    if (!model.has_sequence) check_overrides_and_definitions(model, document);
    check_sampled_values(model);

    compile_fault_trees(model);

    // Taken before the series pass, which adds to the same counter. With 4000 bytes here and 5000
    // after that pass, 4000 count as expression storage and 1000 as series storage.
    model.settings.expression_storage =
        static_cast<std::int32_t>(expression_globals.expression_model_marks.memo_bytes);
    // The run's walk of the symbols that clears what the parse left in their state words also
    // finds the series, so the series pass starts with no walk of its own and clears its marks
    // when done. Without a run, the series pass walks the symbols itself.
    std::vector<Symbol*> series;
    const bool flags_cleared = engine().clear_symbol_flags_listing_series(model, series);
    if (setting_of(model, RunSetting::SeriesOptimization)) {
        if (flags_cleared)
            optimize_listed_series(model, series);
        else
            optimize_all_series(model);
    }
    model.settings.series_storage =
        static_cast<std::int32_t>(expression_globals.expression_model_marks.memo_bytes) -
        model.settings.expression_storage;
    model.settings.lottery_storage = model.cache_bytes;

    engine().fill_empty_link_cells(model);
    // The value-correlation probes are built when first asked for (correlation_probes): a probe
    // per linked value would compile an expression per value and put a leaf on its referrers.

    SequenceFields& f = model.sequence;
    if (f.attribute_count > 1) {
        // With a utility function, 3 attributes and 2 objectives, a block takes 2 * 8 * 2 = 32
        // bytes. The fat policy adds the 3 attributes and makes it 2 * 8 * 5 = 80. A model with
        // one attribute skips this.
        int entries = f.objective_count > 1 ? f.objective_count : 0;
        if (setting_of(model, RunSetting::FatPolicy)) entries += f.attribute_count;
        model.settings.node_block_bytes = (model.utility_defined ? 2 : 1) * 8 * entries;
    }

    // Done here when the listing walk above did not take place, so the flags are cleared once on
    // either path.
    if (!flags_cleared) engine().clear_symbol_flags(model);
    // From here on compile_program and compile_generated_program no longer show an error. A user
    // who answers a missing linked event by stopping is therefore not told again.
    if (!setting_of(model, RunSetting::AutomatedCaller)) error_state.compile_error_mode = 0;

    // User functions and Monte Carlo values rule the report out, whatever the tree looks like.
    if (!setting_of(model, RunSetting::Quiet) && !model.settings.user_function_used &&
        !expression_globals.expression_model_marks.monte_carlo)
        report_optional_events(model);
    check_linked_events(model, document);

    model.settings.value_stride = model.utility_defined ? 0 : 8;
    // Comes after the linked event check, so a compile the user stops there does not count its
    // paths.
    if (model.main_sequence) tally_tree(model);

    if (model.settings.verbose && !setting_of(model, RunSetting::Quiet) &&
        !setting_of(model, RunSetting::LogSuppressed)) {
        session_log_write(
            format_count("Expression optimization storage = %lu\r\n",
                         static_cast<unsigned long>(model.settings.expression_storage)));
        session_log_write(format_count("Series optimization storage = %lu\r\n",
                                       static_cast<unsigned long>(model.settings.series_storage)));
        session_log_write(format_count("Lottery optimization storage = %lu\r\n",
                                       static_cast<unsigned long>(model.settings.lottery_storage)));
    }

    copy_model_marks(model);
    // Cleared ahead of the guard, so the engine's reset of the events below no longer runs as part
    // of a compile.
    expression_globals.compiling_program = 0;
    scan_close(scanner_globals.the_scanner);
    engine().reset_events(model);
    // Stamped last, so a compile that fails does not get a new time.
    model.settings.compile_time = static_cast<std::int32_t>(current_time());
}

// Adds a one-expression sequence to the model as it stands, without the release and resets of
// parse_program, so the expression can use what was declared before. Returns whether a main
// sequence resulted.
bool compile_get_pay_expression(CompiledModel& model, const std::string& expression) {
    {
        CompilingFlagsGuard compiling;
        OptimizationSettingScope optimization_setting(model);
        Scanner& scanner = scanner_globals.the_scanner;
        scan_open(scanner);
        try {
            // The leading colon is the one parse_compile_options asks for. As no parenthesis comes
            // before it, the header takes its defaults of one attribute and one objective.
            scan_set_text(scanner, ":get " + expression);
            advance();
            sequence_globals.sequence_parser_state.connective = 0;
            sequence_globals.sequence_parser_state.form = 0;
            sequence_globals.sequence_parser_state.utility_scope = 0;
            model.has_sequence = 1;
            parse_compile_options(model);
            if (model.main_sequence) tally_tree(model);
        } catch (const JovError&) {
            // The error ends here. Clearing both ends of the sequence drops the half-made result
            // and makes the function return false.
            model.main_sequence = nullptr;
            model.main_sequence_last = nullptr;
        }
        // Stands after the handler so that the scanner is closed for a bad expression as well.
        scan_close(scanner);
    }
    model.get_pay_by_dialog = 1;
    return model.main_sequence != nullptr;
}

void parse_compile_options(CompiledModel& model) {
    SequenceFields& f = model.sequence;
    expression_globals.compiling_sequence_section = 1;
    // Stored in the model because the run option goes back to its earlier value when
    // OptimizationFlagsGuard ends, while the model has to remember how it was compiled.
    model.settings.lottery_optimization = lottery_optimization_on(model) ? 1 : 0;

    if (current() == kOpLParen) {
        parse_sequence_header(model);
    } else {
        // Without a header the model has one attribute, counts one objective and keeps no
        // objective or constraint expression.
        f.attribute_count = 1;
        f.objective_count = 1;
        model.objectives = nullptr;
        model.constraint = nullptr;
    }
    // The distance from the first 8-byte attribute to the last: 3 attributes give 16, and a single
    // one gives 0.
    model.settings.attribute_offset_bytes = (f.attribute_count - 1) * 8;
    model.settings.objective_or_attributes = (model.objectives || f.attribute_count > 1) ? 1 : 0;

    if (current() != kOpColon) raise_engine_error(kErrExpectedColon);
    advance();
    // No node is open yet. The influence records read innermost_open, and a node left from earlier
    // parsing would be taken for an enclosing one.
    f.current_group = nullptr;
    f.innermost_open = nullptr;

    // Turned on after the header, so expressions of the objectives and the constraint record no
    // influences.
    sequence_globals.influence_tracking = 1;
    parse_sequence_statement(model);
    if (current() != kTokenEnd)
        raise_error_text("Unexpected data after end of sequence specification");
    sequence_globals.influence_tracking = 0;

    // The dependent sets serve the parse of the sequence and are flushed once it ends. If the
    // parse fails, the hooks set in install_compiler do this instead.
    flush_dependent_sets(model);
    expression_globals.compiling_sequence_section = 0;
}

}  // namespace jov
