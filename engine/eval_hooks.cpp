// The built-ins' calls into evaluation on demand, through the routines the evaluator installs.
#include "engine/eval_hooks.h"

#include "core/errors.h"
#include "engine/run_context.h"
#include "lang/symbols.h"

namespace jov {

namespace {

// A cell or series element had to be computed but no evaluator is installed.
constexpr int kInternalNoEvaluator = 3120;
// More run-globals reset steps than the table holds.
constexpr int kInternalResetSteps = 3121;

}  // namespace

EvaluationHooks evaluation_hooks;

// Replaces the whole set, so a routine left null in hooks becomes uninstalled; passing the
// returned set back in restores the earlier state.
EvaluationHooks install_evaluation_hooks(const EvaluationHooks& hooks) {
    EvaluationHooks previous = evaluation_hooks;
    evaluation_hooks = hooks;
    return previous;
}

TaggedValue demand_cell_value(RunContext& context, ValueCell* cell) {
    // Tested before the hook, so cells already computed stay readable with no evaluator installed.
    if (cell->flags & kCellValid) return cell->value;
    if (!evaluation_hooks.evaluate_value) fatal_internal_error(kInternalNoEvaluator);
    return evaluation_hooks.evaluate_value(context, cell);
}

void demand_series_elements(RunContext& context, Symbol* series, std::int32_t first,
                            std::int32_t last) {
    if (evaluation_hooks.evaluate_series_elements) {
        evaluation_hooks.evaluate_series_elements(context, series, first, last);
        return;
    }
    // Both ends are inclusive, and first > last checks nothing. Slots count from the low bound:
    // with a low bound of -2, element 0 is in slot 2.
    for (std::int32_t i = first; i <= last; ++i) {
        const TaggedValue v = series->element_values[i - series->low_bound()];
        if (value_tag(v) == kTagSymbol) fatal_internal_error(kInternalNoEvaluator);
    }
}

void demand_value_symbol(RunContext& context, Symbol* value) {
    if (evaluation_hooks.evaluate_value_symbol) {
        evaluation_hooks.evaluate_value_symbol(context, value);
        return;
    }
    if (!value->cells) return;
    // The flag tells whether cells holds pointers to cells or the cells themselves; either way
    // just the first cell is demanded, and a null pointer is skipped.
    ValueCell* cell = (value->value_flags & kValueCellPointers)
                          ? static_cast<ValueCell**>(value->cells)[0]
                          : static_cast<ValueCell*>(value->cells);
    if (cell) demand_cell_value(context, cell);
}

namespace {

constexpr int kMaxResetSteps = 8;
void (*reset_steps[kMaxResetSteps])() = {};
int reset_step_count = 0;
void (*foreign_reset_step)() = nullptr;  // the step installed before the engine's

void run_reset_steps() {
    for (int i = 0; i < reset_step_count; ++i) reset_steps[i]();
    if (foreign_reset_step) foreign_reset_step();
}

}  // namespace

void add_run_globals_reset_step(void (*step)()) {
    RunContextResetHooks& hooks = run_context_reset_hooks();
    // Without this test a second call would save run_reset_steps as its own foreign step, and a
    // reset would recurse endlessly.
    if (hooks.clear_run_globals != run_reset_steps) {
        foreign_reset_step = hooks.clear_run_globals;
        hooks.clear_run_globals = run_reset_steps;
    }
    for (int i = 0; i < reset_step_count; ++i)
        if (reset_steps[i] == step) return;
    // Checked after the duplicate search, so re-adding a known step to a full table still
    // succeeds; a ninth distinct step is fatal.
    if (reset_step_count == kMaxResetSteps) fatal_internal_error(kInternalResetSteps);
    reset_steps[reset_step_count++] = step;
}

}  // namespace jov
