// Links between a model's values and a calculation program it includes: the
// override prefixes (drivers and metrics), the skipping of redefinitions met
// in included files, and the check after the declarations that every link
// found its partner and every value used was defined.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/pool.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/declarations.h"
#include "lang/events.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

namespace {

int cur() { return scanner_globals.the_scanner.current_kind; }
// Moves the shared scanner on by one token and returns its kind; cur() then gives that same kind
// again without moving.
int adv() { return scan_next_token(scanner_globals.the_scanner); }

[[noreturn]] void raise_linked_both(std::string_view name) {
    std::string text = "Value \"";
    text += name;
    text += "\" linked as both metric and driver";
    raise_error_text(text);
}

// Both views are copied first because %s needs terminated strings. The first snprintf only
// measures, the second writes into a string of that length; size() + 1 leaves room for the
// terminator.
std::string format2(const char* format, std::string_view a, std::string_view b) {
    std::string sa(a);
    std::string sb(b);
    int n = std::snprintf(nullptr, 0, format, sa.c_str(), sb.c_str());
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, format, sa.c_str(), sb.c_str());
    return out;
}

}  // namespace

// ---- Skipping ------------------------------------------------------------------------------

int skip_block(Scanner& scanner) {
    for (;;) {
        int t = scan_next_token(scanner);
        if (t == kTokenEnd) raise_engine_error(kErrEndOfFile);
        if (t == kOpRBrace) return t;
        if (t == kOpLBrace) skip_block(scanner);
    }
}

// Starts from the current token, not the next one, so a call made on the semicolon itself skips
// nothing more.
int skip_to_token(Scanner& scanner) {
    int t = scanner.current_kind;
    while (t != kOpSemicolon) {
        if (t == kTokenEnd) raise_engine_error(kErrEndOfFile);
        // Semicolons inside braces are swallowed here, so only one outside them ends the loop: "{
        // 1; 2 };" stops at the last.
        if (t == kOpLBrace) skip_block(scanner);
        t = scan_next_token(scanner);
    }
    // Capture goes off before the next scan, so the first token after the semicolon is read
    // without it.
    scanner.capture_on = 0;
    return scan_next_token(scanner);
}

void skip_redefinition(CompiledModel& /*model*/, Symbol* /*symbol*/, int /*kind*/) {
    skip_to_token(scanner_globals.the_scanner);
}

// ---- Override prefixes ---------------------------------------------------------------------

Symbol* resolve_override_target(CompiledModel& model, int mode) {
    const int lookup_mode = mode == kOverrideDriver ? kMustNotExist : kNoCheck;
    Symbol* s = lookup_value(model, lookup_mode, false);
    if (!s) {
        s = new_symbol(model, kKwValue, scanner_globals.the_scanner.current.view());
        if (mode == kOverrideDriver) {
            // A driver gets a real cell at once, a valid constant 0.0, and carries the driver
            // mark. The check after the declarations reports it unless kLinkRedefinedInInclude has
            // been set by then.
            auto* cell =
                static_cast<ValueCell*>(pool_alloc_checked(model.compile_pool, sizeof(ValueCell)));
            cell->flags = kCellValid;
            cell->code = nullptr;
            cell->value = 0.0;
            s->cells = cell;
            s->cell_count = 1;
            s->value_flags |= kValueAlias | kValueAllConstant;
            s->state_word |= kLinkDriverOrMetric;
        } else {
            // A metric gets no cell here, only a placeholder that counts as declared only until
            // that mark is cleared.
            s->state_word |= kLinkMetricPlaceholder | kLinkDeclaredOnly;
        }
        // Without this flag check_overrides_and_definitions returns early and a link with no
        // partner would go unreported.
        model.link_states_used = true;
    }
    adv();
    return s;
}

// Returns 1 when no link is needed, leaving the marks untouched, and 0 when event_model_marks
// holds the new link. "(*x) y" and "(>x) y" link y to driver x, "(<x) y" links it to metric x, and
// "(<) y" takes y as its own metric name. "(*) y" and "(*y) y" return 1.
int parse_override_prefix(CompiledModel& model, int kind) {
    int mode = 0;
    switch (adv()) {
    case kOpStar:
    case kOpGreater:
        mode = kOverrideDriver;
        break;
    case kOpLess:
        mode = kOverrideMetric;
        break;
    default:
        raise_error_text("Invalid override prefix");
    }
    Token link_name;
    bool same_name = false;
    if (adv() != kTokenName) {
        if (mode == kOverrideMetric && cur() == kOpRParen) {
            same_name = true;
        } else {
            if (cur() != kOpRParen) raise_engine_error(kErrExpectedRightParen);
            if (adv() != kTokenName) raise_engine_error(kErrExpectedValueName);
            return 1;
        }
    } else {
        link_name = scanner_globals.the_scanner.current;
        if (adv() != kOpRParen) raise_engine_error(kErrExpectedRightParen);
    }
    if (adv() != kTokenName) raise_engine_error(kErrExpectedValueName);
    if (same_name) link_name = scanner_globals.the_scanner.current;
    if (link_name.view() == scanner_globals.the_scanner.current.view()) same_name = true;
    if (same_name && mode == kOverrideDriver) return 1;

    // The link name becomes current with the declared name as look-ahead.
    scanner_globals.the_scanner.lookahead = scanner_globals.the_scanner.current;
    scanner_globals.the_scanner.lookahead_kind = kTokenName;
    // lookup_value and resolve_override_target take no name and work on the current token, so the
    // link name has to stand there while they run.
    scanner_globals.the_scanner.current = link_name;
    scanner_globals.the_scanner.current_kind = kTokenName;
    if (mode == kOverrideDriver && lookup_value(model, kNoCheck, false))
        raise_linked_both(link_name.view());
    Symbol* target = resolve_override_target(model, mode);
    // A kind of -1 leaves the target's kind alone; another value is stored and later picks the
    // word "series", "array" or "value" in the not-defined message.
    if (kind != -1) target->kind = kind;
    event_model_marks.override_mode = mode;
    // A null target stands for a value linked under its own name.
    event_model_marks.override_target = same_name ? nullptr : target;
    return 0;
}

// ---- The check after the declarations -------------------------------------------------------

void check_overrides_and_definitions(CompiledModel& model, CJovSubDoc* document) {
    host().begin_override_check(document);
    std::vector<std::string> problems;
    bool prompting = true;
    // Logs each problem and has the host locate it even after the user has declined further
    // prompts; only the question stops.
    auto report = [&](const std::string& text, std::string_view name, int is_event) {
        problems.push_back(text);
        session_log_write(text + "\r\n");
        if (prompting) {
            prompting = ask_yes_no(
                text + "\r\nMessage written to Session Log. \r\n\r\nContinue prompting?");
        }
        std::string n(name);
        host().locate_override_problem(document, n.c_str(), is_event);
    };

    // Most programs have nothing to report: without a link state no symbol can have a problem.
    // Otherwise the symbols are first looked over in the order they were made (a quick pass over
    // the pool), and the name-ordered list is walked only when one of them has a problem.
    if (!model.link_states_used) return;
    // These conditions mirror those of the walk below. A new kind of problem has to be added to
    // both, or this early return hides it.
    const bool any_problem = std::any_of(model.symbols.begin(), model.symbols.end(), [](Symbol* s) {
        return (s->state_word & kLinkDeclaredOnly) ||
               ((s->state_word & kLinkDriverOrMetric) &&
                !(s->state_word & kLinkRedefinedInInclude)) ||
               ((s->value_flags & kValueAlias) && s->alias_target &&
                (s->alias_target->state_word & kLinkMetricPlaceholder));
    });
    if (!any_problem) return;

    // One walk of the list: the symbols still declared only are noted on the way and checked
    // again after it, since the walk may clear the mark of a symbol it has passed.
    std::vector<Symbol*> declared_only;
    for (Symbol* s = model.symbol_list; s; s = s->next) {
        // Noted before the alias branch can clear the mark, hence the second look after the walk.
        if (s->state_word & kLinkDeclaredOnly) declared_only.push_back(s);
        if ((s->state_word & kLinkDriverOrMetric) && !(s->state_word & kLinkRedefinedInInclude)) {
            // A value declared as its own driver names itself.
            std::string_view target =
                s->alias_target ? s->alias_target->name_view() : s->name_view();
            report(format2(
                       "Override \"%s\" was not found in Jov Program driver link for value \"%s\".",
                       s->name_view(), target),
                   s->name_view(), 0);
        } else if ((s->value_flags & kValueAlias) && s->alias_target &&
                   (s->alias_target->state_word & kLinkMetricPlaceholder)) {
            Symbol* t = s->alias_target;
            // With the placeholder redefined in an include, a series or array linked to it gets
            // the mismatch text; a plain value gets the not-found text.
            if ((t->state_word & kLinkRedefinedInInclude) && s->kind != kKwValue)
                report(format2("Metric \"%s\" has series/array mismatch in Jov Program link for value \"%s\".",
                               t->name_view(), s->name_view()),
                       s->name_view(), 0);
            else
                report(format2("Override \"%s\" was not found in Jov Program metric link for value \"%s\".",
                               t->name_view(), s->name_view()),
                       s->name_view(), 0);
            // The missing metric has just been reported through its alias, so clearing the mark
            // keeps it from being reported again as not defined.
            t->state_word &= ~kLinkDeclaredOnly;
        }
    }
    for (Symbol* s : declared_only) {
        if (!(s->state_word & kLinkDeclaredOnly)) continue;
        // A name that belongs to an event gets its own wording and is passed to the host as an
        // event.
        if (model.FindEvent(s->name_view())) {
            report(
                format2(
                    "\"%s\" was used in an expression but values for this event are not defined.%s",
                    s->name_view(), ""),
                s->name_view(), 1);
        } else {
            const char* word = s->kind == kKwSeries  ? "series"
                               : s->kind == kKwArray ? "array"
                                                     : "value";
            report(format2("%s \"%s\" was used in an expression but is not defined.", word,
                           s->name_view()),
                   s->name_view(), 0);
        }
    }
    // Raised only now so that one pass reports every problem. A single problem is raised with its
    // own text; two or more give a summary that points to the log.
    if (problems.size() == 1) raise_error_text(problems.front());
    if (problems.size() > 1)
        raise_error_text("Errors found with overrides and/or missing values. Check Session Log.");
}

}  // namespace jov
