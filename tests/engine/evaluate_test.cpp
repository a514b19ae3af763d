// Evaluation on demand: recursion errors, invalidation of dependants, event states and values
// per event state, series computed element by element (X[$-1]), deferral of forward references,
// moved series bounds, the built-ins' road into evaluation, multiple loads and unwinding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "engine/builtins.h"
#include "engine/eval_hooks.h"
#include "engine/evaluate.h"
#include "engine/interpreter.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// Fixture that builds values, events and series by hand, so each test controls exactly which
// cells, links and flags exist. The usual course is to build the symbols, compile an expression
// into a cell, evaluate it, then change an input through assign() or set_event_state() and
// evaluate the same cell again. Errors are caught as text by error_of(), after which the tests
// look at the evaluator's shared state for leftovers.
class EvaluateTest : public fixture::ExpressionEngineTest {
protected:
    // The name must be new to the model. The check is an EXPECT, so a duplicate is reported but
    // the symbol is still created.
    Symbol* symbol(std::string_view name, std::int32_t kind) {
        EXPECT_EQ(lookup_value_name(model, name, kMustNotExist, false), nullptr);
        return new_symbol(model, kind, name);
    }

    // Assigns a number to a value from outside and invalidates what depends on it.
    void assign(Symbol* s, double v) {
        // Writes straight into the first cell and leaves its flags alone, so the symbol must hold
        // a plain ValueCell, not a series. The write comes before the invalidation, so whatever is
        // recomputed afterwards reads the new number.
        static_cast<ValueCell*>(s->cells)->value = v;
        invalidate_dependents(context, s, kAllLow, kAllHigh);
    }

    // A value with one constant cell per state of `e`.
    Symbol* value_per_state(std::string_view name, Event* e, const std::vector<double>& values) {
        // The cell index is the state index: with {10, 20, 30} and the event in state 2, cells[2]
        // is read and the value is 30. There must be as many numbers as the event has states.
        Symbol* s = symbol(name, kKwValue);
        auto* cells = zeroed<ValueCell>(sizeof(ValueCell) * values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The cells hold plain numbers and no code, so they are marked compiled and valid from
            // the start; evaluation has nothing to compute for them.
            cells[i].flags = kCellCompiled | kCellValid;
            cells[i].value = values[i];
        }
        s->cells = cells;
        s->cell_count = static_cast<std::int32_t>(values.size());
        // One link serves both directions: it hangs in the event's list of dependants, so a state
        // change can find the value, and in the value's influence list, so a read can find the
        // event. With a single event the stride is 1, one cell per state.
        auto* link = zeroed<InfluenceLink>();
        link->event = e;
        link->symbol = s;
        link->stride = 1;
        // Pushed at the head, which keeps dependants already registered with the event.
        link->next_of_event = e->dependants;
        e->dependants = link;
        s->influence_list = link;
        s->value_flags |= kValueHasInfluences;
        return s;
    }

    // Both ends are inclusive and in the series' own subscripts; text is the expression that
    // computes each element of the interval.
    struct Interval {
        std::int32_t from;
        std::int32_t to;
        const char* text;
    };

    // A series of intervals; boundary k (a constant or an expression) starts interval k.
    Symbol* series(std::string_view name, const std::vector<Interval>& intervals,
                   const std::vector<const char*>& boundaries) {
        // The intervals must be in ascending order and adjoin, because the first one's start and
        // the last one's end become the bounds of the series. There must be one boundary text
        // fewer than there are intervals.
        Symbol* s = symbol(name, kKwSeries);
        const int n = static_cast<int>(intervals.size());
        s->rows = intervals.front().from;
        s->columns = intervals.back().to;
        s->segment_count = n;
        s->value_flags = kValueCellPointers;
        // One below the low bound means that no element has been computed yet. After X[1..10] is
        // read to its end, element_count is 10.
        s->element_count = s->rows - 1;
        s->last_evaluated = s->rows - 1;
        const int count = s->columns - s->rows + 1;
        s->element_values = zeroed<TaggedValue>(sizeof(TaggedValue) * count);
        // Every element starts as not available, so a zeroed slot can't pass for a computed 0.
        for (int i = 0; i < count; ++i) s->element_values[i] = not_available_value();
        s->element_flags = zeroed<std::uint8_t>(count);
        // Intervals sit at even positions and the boundaries between them at odd ones. Two
        // intervals give three cells: interval, boundary, interval; three give five.
        auto** cells = zeroed<SeriesInterval*>(sizeof(SeriesInterval*) * (2 * n - 1));
        s->cells = cells;
        // The budget is raised to at least the number of elements and never lowered, so an
        // earlier, longer series keeps its allowance.
        model.recursion_budget = std::max(model.recursion_budget, count);
        for (int k = 0; k < n; ++k) {
            auto* interval = zeroed<SeriesInterval>();
            interval->from = intervals[k].from;
            interval->to = intervals[k].to;
            cells[2 * k] = interval;
            if (k > 0) {
                auto* boundary = zeroed<SeriesInterval>();
                boundary->boundary = kBoundaryCell;
                cells[2 * k - 1] = boundary;
            }
        }
        // Compiling waits for a second pass because an expression may name the series itself, as
        // X[$-1] does; by then the whole cell table is in place.
        for (int k = 0; k < n; ++k) {
            ExpressionModes modes;
            modes.series_mode = 1;
            compile(&cells[2 * k]->cell, intervals[k].text, s, modes);
            if (k > 0) {
                ExpressionModes bound;
                bound.boundary_mode = 1;
                compile(&cells[2 * k - 1]->cell, boundaries[k - 1], s, bound);
            }
        }
        return s;
    }

    // Each call compiles into a fresh cell, so the result can't come from an earlier call's cell.
    // Values and series it refers to keep whatever they have cached.
    TaggedValue eval(std::string_view text) {
        auto* cell = zeroed<ValueCell>();
        compile(cell, text);
        return evaluate_value(context, cell);
    }

    // Every element as a program reads it.
    std::vector<double> read_all(const Symbol* s) {
        // Goes through compiled reads, so elements that are out of date get recomputed on the way,
        // unlike a look at the stored array.
        std::vector<double> out;
        for (int i = s->rows; i <= s->columns; ++i)
            out.push_back(eval(std::string(s->name) + "[" + std::to_string(i) + "]"));
        return out;
    }

    // Looks at the stored elements without evaluating anything, so a test can see what has been
    // computed so far. Slot 0 holds the element at the low bound. An element with a symbol tag, as
    // not yet computed ones have, is shown as -999.
    static std::vector<double> elements(const Symbol* s) {
        std::vector<double> out;
        for (int i = 0; i <= s->columns - s->rows; ++i) {
            const TaggedValue v = s->element_values[i];
            out.push_back(value_tag(v) == kTagSymbol ? -999.0 : v);
        }
        return out;
    }
};

TEST_F(EvaluateTest, RecursiveDefinitionsAreNamed) {
    value("a", "a + 1");
    Symbol* c = value("c", "c * 2");
    // With both flags set, the self-reference is reported in the wording for "cell" definitions,
    // which leaves out the name. Further down, d carries just the first flag and gives 0 + 1 = 1.
    c->value_flags |= kValueCellDefinition | kValueSheetInitialised;
    EXPECT_EQ(error_of([&] { eval("a"); }), "Value \"a\" is recursively defined");
    EXPECT_EQ(error_of([&] { eval("c + 1"); }), "\"cell\" definitions are recursively defined");
    EXPECT_EQ(evaluator.pending_stack, nullptr);

    // A "cell" definition not filled by a spreadsheet reads as 0 without being computed.
    Symbol* d = value("d", "d * 2");
    d->value_flags |= kValueCellDefinition;
    EXPECT_EQ(eval("d + 1"), 1.0);
}

TEST_F(EvaluateTest, ChangedValuesInvalidateTheirDependants) {
    Symbol* k = value("k", "3");
    Symbol* a = value("a", "k + 1");
    value("b", "a * 2");
    auto* cell = zeroed<ValueCell>();
    compile(cell, "b - k");
    // With k = 3, a is 4 and b is 8, so b - k is 5. After k becomes 10, a is 11 and b is 22, which
    // gives 12.
    EXPECT_EQ(evaluate_value(context, cell), 5.0);
    EXPECT_TRUE(cell->flags & kCellValid);

    assign(k, 10);
    EXPECT_FALSE(cell->flags & kCellValid);
    // The invalidation is transitive: the probe cell reaches k both directly and through b and a,
    // and the cell in the middle of that chain must lose its result too.
    EXPECT_FALSE(static_cast<ValueCell*>(a->cells)->flags & kCellValid);
    EXPECT_EQ(evaluate_value(context, cell), 12.0);

    // Two changes before the next read are both seen.
    assign(k, 1);
    // This change arrives while the dependants are still invalid from the one before. The last
    // number wins: a = 3, b = 6, 6 - 2 = 4.
    assign(k, 2);
    EXPECT_EQ(evaluate_value(context, cell), 4.0);
}

TEST_F(EvaluateTest, ValuesFollowTheStatesOfTheirEvents) {
    Event* e = event("E", 3);
    e->current_state = 0;
    value_per_state("V", e, {10, 20, 30});
    auto* cell = zeroed<ValueCell>();
    compile(cell, "V + 1");
    EXPECT_EQ(evaluate_value(context, cell), 11.0);
    // The cell is valid and holds 11 at this point, so the state change must also invalidate it;
    // otherwise the old result would be returned again.
    set_event_state(context, e, 2);
    EXPECT_EQ(evaluate_value(context, cell), 31.0);
    set_event_state(context, e, 1);
    EXPECT_EQ(evaluate_value(context, cell), 21.0);
}

TEST_F(EvaluateTest, UnknownInfluencingEventOutsideARunIsNamed) {
    Event* e = event("Weather", 2);
    value_per_state("V", e, {1, 2});
    auto* cell = zeroed<ValueCell>();
    compile(cell, "V * 3");
    // State -1 stands for unknown. Outside a run there is nothing to average with, so the read
    // fails and names the event.
    set_event_state(context, e, -1);
    EXPECT_EQ(error_of([&] { evaluate_value(context, cell); }),
              "Influencing event \"Weather\" is not in a known state.");
    EXPECT_EQ(evaluator.pending_stack, nullptr);

    // During a run the value is averaged by the unit that knows the probabilities.
    context.rollback_state.flags.run_in_progress = 1;
    evaluator_services.average_over_unknown_events = [](RunContext& c, Symbol* s, CodeLeaf*, int*) {
        value_symbol_cache(c, s) = 1.5;
        return 1;
    };
    EXPECT_EQ(evaluate_value(context, cell), 4.5);
}

TEST_F(EvaluateTest, EventsResetToTheirDefaultStates) {
    Event* a = event("A", 3);
    Event* b = event("B", 3);
    Event* c = event("C", 3);
    a->default_state = 2;
    b->default_state = 3;   // not a state of B
    c->default_state = -1;  // none
    // All three start in state 1, so a 0 afterwards can only come from the reset. A default
    // outside 0..2, whether too high or negative, falls back to state 0.
    a->current_state = b->current_state = c->current_state = 1;
    Symbol* v = value_per_state("V", a, {5, 6, 7});
    (void)v;
    auto* cell = zeroed<ValueCell>();
    compile(cell, "V");
    // This read caches 6. The 7 after the reset therefore shows that resetting also invalidates
    // dependants, besides changing the states.
    EXPECT_EQ(evaluate_value(context, cell), 6.0);
    reset_event_states(context);
    EXPECT_EQ(a->current_state, 2);
    EXPECT_EQ(b->current_state, 0);
    EXPECT_EQ(c->current_state, 0);
    EXPECT_EQ(evaluate_value(context, cell), 7.0);
}

TEST_F(EvaluateTest, SeriesComputesElementsInOrderFromThePreviousOne) {
    Symbol* x = series("X", {{1, 1, "1"}, {2, 10, "X[$-1] * 2"}}, {"2"});
    EXPECT_EQ(eval("X[10]"), 512.0);
    EXPECT_EQ(elements(x), (std::vector<double>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512}));
    // The count is the highest subscript computed, so later reads such as X[5] and X[3] find their
    // elements already stored.
    EXPECT_EQ(x->element_count, 10);
    EXPECT_EQ(eval("X[5] + X[3]"), 16.0 + 4.0);

    // An interval whose chosen branch changes along the series.
    Symbol* z = series("Z", {{1, 1, "1"}, {2, 6, "Z[$-1] < 3 ? Z[$-1] + 1 : Z[$-1] * 3"}}, {"2"});
    // Z[2] and Z[3] take the adding branch (1 + 1, 2 + 1). From Z[4] on the previous element is no
    // longer below 3, so the other branch gives 9, 27, 81.
    EXPECT_EQ(eval("Z[6]"), 81.0);
    EXPECT_EQ(elements(z), (std::vector<double>{1, 2, 3, 9, 27, 81}));
}

// A plan step record as the series optimizer packs it: kind word, target address, then the
// kind's operand (an element base and offset, a node, or an offset).
void put_step(std::vector<unsigned char>& plan, std::int32_t kind, TaggedValue* target,
              const void* pointer, std::int32_t offset) {
    const std::size_t at = plan.size();
    // The kind is in the low two bits; masking drops extra flags such as kPlanLastStep, which
    // still go into the stored word.
    const std::int32_t base = kind & 0x3;
    // Kind and target take 4 + 8 = 12 bytes. A copy adds a pointer and an offset (24), an
    // operation a pointer (20), an index step an offset (16).
    plan.resize(at + (base == kPlanCopy ? 24 : base == kPlanOperation ? 20 : 16));
    // The fields are packed without padding, so the 8-byte addresses may be unaligned; memcpy
    // writes them correctly whatever their position.
    std::memcpy(&plan[at], &kind, 4);
    std::memcpy(&plan[at + 4], &target, 8);
    // An index step has no pointer, so its offset comes directly after the target, at byte 12 and
    // not at 20 as in a copy.
    if (base == kPlanIndex) {
        std::memcpy(&plan[at + 12], &offset, 4);
        return;
    }
    std::memcpy(&plan[at + 12], &pointer, 8);
    if (base == kPlanCopy) std::memcpy(&plan[at + 20], &offset, 4);
}

TEST_F(EvaluateTest, SeriesPlanReplaysElementsAfterTheFirst) {
    Symbol* x = series("X", {{1, 1, "1"}, {2, 6, "X[$-1] * 2"}}, {"2"});
    SeriesInterval* interval = series_cell(x, 2);
    // The cell's code starts at a leaf, here the X[$-1] operand, and the multiplication is that
    // leaf's parent.
    CodeLeaf* leaf = static_cast<CodeLeaf*>(interval->cell.code);
    auto* mul = static_cast<CodeNode*>(leaf->parent);
    // An ASSERT, because the plan below writes into this node's slots and makes sense just for a
    // multiplication.
    ASSERT_EQ(mul->opcode, OP_MUL);
    // Replayed, the factor is the element's own index instead of the compiled 2: the plan,
    // not the code, computes every element after the interval's first.
    std::vector<unsigned char> plan;
    // Subtracting the low bound lets the base be indexed by subscript. For element 3 the offset -1
    // selects base[2], which is X[2].
    put_step(plan, kPlanCopy, &mul->slots[0], x->element_values - x->rows, -1);
    put_step(plan, kPlanIndex, &mul->slots[1], nullptr, 0);
    // Steps run in the order packed: both operands are filled before the multiplication reads
    // them. The result goes to the interval's own cell value.
    put_step(plan, kPlanOperation | kPlanLastStep, &interval->cell.value, mul, 0);
    interval->plan = plan.data();
    // X[2] is 1 * 2 = 2 from the code. The plan then gives 2 * 3 = 6, 6 * 4 = 24, 120 and 720; the
    // compiled factor would have ended at 32.
    EXPECT_EQ(eval("X[6]"), 2.0 * 3 * 4 * 5 * 6);
    EXPECT_EQ(elements(x), (std::vector<double>{1, 2, 6, 24, 120, 720}));
    // The bytes belong to the local vector, so the interval must let go of them before the vector
    // is destroyed.
    interval->plan = nullptr;
}

TEST_F(EvaluateTest, SeriesReadErrorsNameTheSeries) {
    series("X", {{1, 1, "1"}, {2, 5, "X[$-1] + 1"}}, {"2"});
    Symbol* k = value("k", "3");
    EXPECT_EQ(eval("X[k]"), 3.0);
    // The bounds are 1..5, so 6 is one past the high end and the 0 below is one before the low
    // end. Both use the same message.
    assign(k, 6);
    EXPECT_EQ(error_of([&] { eval("X[k]"); }), "Series \"X\" subscript is out of bounds");
    assign(k, 0);
    EXPECT_EQ(error_of([&] { eval("X[k]"); }), "Series \"X\" subscript is out of bounds");
    // Here $ has no current element to count from, since no series is being computed.
    EXPECT_EQ(error_of([&] { eval("X[$-1]"); }),
              "Relative subscript encountered while not computing series, evaluating X.");
    EXPECT_EQ(evaluator.pending_stack, nullptr);
}

TEST_F(EvaluateTest, OutsideAssignmentClearsTheCacheEntriesOfInactiveEvents) {
    Event* e = event("E", 2);
    Event* f = event("F", 2);
    Symbol* k = value("k", "100");
    options.expression_optimization = 1;
    auto* cell = zeroed<ValueCell>();
    compile(cell, "state(E) * 10 + state(F) + k");
    ASSERT_TRUE(cell->flags & kCellValueCache);
    // States are set from 0, but state() in an expression counts from 1: at(0, 0) is 1 * 10 + 1 +
    // 100 = 111.
    auto at = [&](int se, int sf) {
        set_event_state(context, e, se);
        set_event_state(context, f, sf);
        return evaluate_value(context, cell);
    };
    // Visits all four combinations so that each one has a cache entry before k changes.
    for (int se = 0; se < 2; ++se)
        for (int sf = 0; sf < 2; ++sf) EXPECT_EQ(at(se, sf), 111.0 + se * 10 + sf);

    // E is fixed at state 1 on the path: only its entries are cleared by the assignment.
    set_event_state(context, e, 1);
    e->flags |= kEventActive;
    evaluator.selective_cache_invalidation = 1;
    assign(k, 200);
    evaluator.selective_cache_invalidation = 0;
    EXPECT_EQ(at(1, 0), 221.0);
    EXPECT_EQ(at(1, 1), 222.0);
    EXPECT_EQ(at(0, 1), 112.0);  // kept: the entry still holds the value before the assignment

    // With no event fixed every entry goes.
    e->flags &= ~kEventActive;
    evaluator.selective_cache_invalidation = 1;
    // Now the entry that survived before goes too: at(0, 1) is 10 + 2 + 300 = 312.
    assign(k, 300);
    evaluator.selective_cache_invalidation = 0;
    EXPECT_EQ(at(0, 1), 312.0);
    EXPECT_EQ(at(1, 0), 321.0);
}

TEST_F(EvaluateTest, ErrorOutsideACommandProgramResetsTheRunContext) {
    context.command_program_running = 0;
    value("z", "0");
    series("X", {{1, 1, "1"}, {2, 5, "X[$-1] + 1"}}, {"2"});
    value("w", "1 + X[3] / z");
    // Y needs w, and w needs X[3] before it divides by z, so the failure occurs inside a value
    // that is being evaluated for a series. That nesting is what the unwinding has to clear.
    series("Y", {{1, 1, "0"}, {2, 5, "Y[$-1] + w"}}, {"2"});
    ValueCell probe{};
    compile(&probe, "Y[4]");
    const std::string text = error_of([&] { evaluate_value(context, &probe); });
    // Compares just the prefix; the rest of the message is left open and is printed if the check
    // fails.
    EXPECT_EQ(text.rfind("Floating point math: ", 0), 0u) << text;
    EXPECT_EQ(evaluator.pending_stack, nullptr);
    EXPECT_EQ(evaluator.series_unwind_mark, nullptr);
    EXPECT_EQ(evaluator.computing_series, 0);
    // The reset empties the model's symbol list as well, so symbols made earlier in this test must
    // not be used after this point.
    EXPECT_EQ(model.symbol_list, nullptr);
}

TEST_F(EvaluateTest, ForwardReferencesDeferUntilTheBudgetIsUsed) {
    // Each element needs the next one, and the chain does end at Y[10] = 0. Even so, the expected
    // result is the recursion error, with no pending cell or running series left behind.
    series("Y", {{1, 9, "Y[$+1] + 1"}, {10, 10, "0"}}, {"10"});
    EXPECT_EQ(error_of([&] { eval("Y[1]"); }), "Series definitions involving \"Y\" are recursive.");
    EXPECT_EQ(evaluator.pending_stack, nullptr);
    EXPECT_EQ(evaluator.computing_series, 0);
}

TEST_F(EvaluateTest, ChangesReachSeriesElements) {
    Symbol* k = value("k", "3");
    Symbol* x = series("X", {{1, 1, "k"}, {2, 6, "X[$-1] + 1"}}, {"2"});
    Symbol* y = series("Y", {{1, 6, "X[$] * 10"}}, {});
    EXPECT_EQ(eval("Y[6]"), 80.0);
    assign(k, 10);
    // The stored elements are already dropped by the assignment itself, before anything reads the
    // series again.
    EXPECT_EQ(elements(x), (std::vector<double>{-999, -999, -999, -999, -999, -999}));
    // The change passes through one series into another: X[6] becomes 10 + 5 = 15, so Y[6] is 150.
    EXPECT_EQ(eval("Y[6]"), 150.0);
    EXPECT_EQ(elements(x), (std::vector<double>{10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(elements(y), (std::vector<double>{100, 110, 120, 130, 140, 150}));
}

TEST_F(EvaluateTest, MovingASeriesBoundRecomputesTheChangedElements) {
    Symbol* k = value("k", "5");
    Symbol* x = series("X", {{1, 4, "1"}, {5, 10, "X[$-1] * 2"}}, {"k"});
    // With k = 5, elements 1 to 4 are 1 and doubling starts at X[5] = 2, which gives six doublings
    // and X[10] = 64. Moving the start to 4 adds one (128); moving it to 7 leaves four (16).
    EXPECT_EQ(eval("X[10]"), 64.0);
    assign(k, 4);
    EXPECT_EQ(eval("X[10]"), 128.0);
    EXPECT_EQ(read_all(x), (std::vector<double>{1, 1, 1, 2, 4, 8, 16, 32, 64, 128}));
    assign(k, 7);
    EXPECT_EQ(eval("X[10]"), 16.0);
    EXPECT_EQ(read_all(x), (std::vector<double>{1, 1, 1, 1, 1, 1, 2, 4, 8, 16}));
    // A start of 12 lies beyond the end at 10. The error is raised even for X[3], which is in the
    // first interval.
    assign(k, 12);
    EXPECT_EQ(error_of([&] { eval("X[3]"); }),
              "Series high bound lower than low bound, evaluating k");
}

TEST_F(EvaluateTest, BuiltinsReachSeriesAndValuesThroughTheHooks) {
    Symbol* x = series("X", {{1, 1, "1"}, {2, 5, "X[$-1] + 2"}}, {"2"});
    // Elements 2 to 4 are asked for, yet element 5 is filled in as well, as is element 1, which
    // the others build on.
    demand_series_elements(context, x, 2, 4);
    EXPECT_EQ(elements(x), (std::vector<double>{1, 3, 5, 7, 9}));

    Symbol* y = series("Y", {{1, 4, "Y[$+1] + 1"}, {5, 5, "0"}}, {"5"});
    EXPECT_EQ(error_of([&] { demand_series_elements(context, y, 1, 2); }),
              "Series definitions involving \"Y\" are recursive.");

    value("x2", "2.5");
    Symbol* v = value("v", "x2 * 4");
    demand_value_symbol(context, v);
    // The demand call's result is read from the symbol's cache: 2.5 * 4 = 10.
    EXPECT_EQ(value_symbol_cache(context, v), 10.0);
    EXPECT_TRUE(static_cast<ValueCell*>(v->cells)->flags & kCellValid);
}

TEST_F(EvaluateTest, ErrorsUnwindEveryPendingCell) {
    Symbol* z = value("z", "0");
    Symbol* a = value("a", "1 / z");
    Symbol* b = value("b", "a + 1");
    const std::string text = error_of([&] { eval("b * 2"); });
    EXPECT_EQ(text.rfind("Floating point math: ", 0), 0u) << text;
    EXPECT_EQ(evaluator.pending_stack, nullptr);
    // Both cells were in the middle of evaluation when the division failed, a nested inside b.
    // Their marks must be gone, and b's symbol mark too, so that the retry below can evaluate them
    // again: 1 / 4 + 1 = 1.25, doubled 2.5.
    EXPECT_FALSE(static_cast<ValueCell*>(a->cells)->flags & kCellEvaluating);
    EXPECT_FALSE(static_cast<ValueCell*>(b->cells)->flags & kCellEvaluating);
    EXPECT_FALSE(b->state_word & kSymbolEvaluating);
    assign(z, 4);
    EXPECT_EQ(eval("b * 2"), 2.5);
}

TEST_F(EvaluateTest, MultipleLoadsCheckTheirCount) {
    Event* e = event("E", 3);
    Symbol* owner = symbol("w", kKwValue);
    struct Case {
        bool event_cells;
        std::vector<double> numbers;
        int minimum;
        const char* error;  // empty: accepted
    };
    // An event with three states accepts two numbers when the minimum is 2. The value w needs all
    // three, although its minimum is 1.
    const Case cases[] = {
        {true, {0.2, 0.3, 0.5}, 2, ""},
        {true, {0.2, 0.8}, 2, ""},
        {true, {1.0}, 2, "Too few initializers for event E"},
        {true, {0.1, 0.2, 0.3, 0.4}, 2, "Too many initializers for event E"},
        {false, {1, 2}, 1, "Too few initializers for value w"},
        {false, {1, 2, 3}, 1, ""},
    };
    for (const Case& c : cases) {
        // Fresh cells for each case, so a valid flag can't be left over from an accepted load.
        auto* cells = zeroed<ValueCell>(3 * sizeof(ValueCell));
        if (c.event_cells)
            for (int i = 0; i < 3; ++i) cells[i].flags = kCellEventProbability;
        // The target descriptor packs three things into one word: the cell address in the payload
        // bits, the minimum count from bit 48 and the cell count, 3, from bit 56.
        const std::uint64_t bits = (reinterpret_cast<std::uintptr_t>(cells) & kPayloadMask) |
                                   (static_cast<std::uint64_t>(c.minimum) << 48) | (3ull << 56);
        evaluator.initializer_lists.numbers = c.numbers;
        void* owner_ptr = c.event_cells ? static_cast<void*>(e) : static_cast<void*>(owner);
        const std::string text = error_of([&] {
            // The expected return is the number of cells, 3, even when just two numbers were
            // given.
            EXPECT_EQ(parse_initializer_list(context, 0.0, value_from_bits(bits), owner_ptr, 0), 3);
        });
        EXPECT_EQ(text, c.error);
        // The collected numbers are used up on failure too; otherwise they would be added to the
        // next list.
        EXPECT_TRUE(evaluator.initializer_lists.numbers.empty());
        if (text.empty()) {
            for (std::size_t i = 0; i < c.numbers.size(); ++i) {
                EXPECT_EQ(cells[i].value, c.numbers[i]);
                EXPECT_TRUE(cells[i].flags & kCellValid);
            }
        } else {
            // A rejected list leaves every cell not valid, so no part of it can be read as a
            // result.
            for (int i = 0; i < 3; ++i) EXPECT_FALSE(cells[i].flags & kCellValid);
        }
    }
}

TEST_F(EvaluateTest, CountedDataBlockFillsTheCells) {
    Symbol* owner = symbol("w", kKwValue);
    auto* cells = zeroed<ValueCell>(2 * sizeof(ValueCell));
    const std::uint64_t bits =
        (reinterpret_cast<std::uintptr_t>(cells) & kPayloadMask) | (2ull << 48) | (2ull << 56);
    // The block is a 4-byte count directly followed by the doubles, 4 + 16 = 20 bytes. The doubles
    // start at offset 4 and so may be unaligned, hence the memcpy.
    auto* block = static_cast<char*>(std::malloc(sizeof(std::int32_t) + 2 * sizeof(double)));
    const std::int32_t n = 2;
    const double values[2] = {4.5, -1.0};
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + sizeof n, values, sizeof values);
    // Here the numbers come from the tagged block, with a last argument of 1, and not from the
    // evaluator's collected list as in the test above.
    EXPECT_EQ(parse_initializer_list(context, make_tagged(kTagDeferred, block),
                                     value_from_bits(bits), owner, 1),
              2);
    EXPECT_EQ(cells[0].value, 4.5);
    EXPECT_EQ(cells[1].value, -1.0);
}

}  // namespace
}  // namespace jov
