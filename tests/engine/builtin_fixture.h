// A small world for the built-in tests: hand-built arrays, series, array formulas and
// ArrayValues, operation nodes, and an in-memory stand-in for evaluation on demand that
// counts its work and can fail or ask for a series restart on chosen cells and series.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_display.h"
#include "engine/builtin_math.h"
#include "engine/builtins.h"
#include "engine/eval_hooks.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov::test {

inline TaggedValue text(const char* s) { return make_tagged(kTagPoolString, s); }
inline TaggedValue ref(Symbol* s) { return make_tagged(kTagSymbol, s); }
inline TaggedValue range_ref(Symbol* s) { return make_tagged(kTagEmpty, s); }
inline TaggedValue ref(ArrayValue* a) { return make_tagged(kTagArray, a); }
inline TaggedValue empty() { return make_tagged(kTagEmpty, nullptr); }
inline TaggedValue na() { return na_element(); }
inline bool is_na(TaggedValue v) { return value_tag(v) == kTagArray; }
inline TaggedValue count_cell(int n) { return make_int_pair(n, 0); }
// The head cell of a list node: the function's code in the payload, the count in the top bits.
inline TaggedValue list_head(int code, int count) {
    return value_from_bits((static_cast<std::uint64_t>(count) << 48) |
                           static_cast<std::uint64_t>(code));
}

// How a cell the stand-in evaluator reaches behaves.
enum class CellFault { none, error, restart };

class BuiltinTest : public ::testing::Test {
protected:
    RunContext context;

    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode = 1;
        error_state.log_mode = 0;
        reset_builtin_globals(1);
        number_display.zero_threshold = kDefaultZeroEquivalentTolerance;
        builtin_globals.probability_accumulator = 0.0;
        current_ = this;
        EvaluationHooks hooks;
        hooks.evaluate_value = &BuiltinTest::evaluate_value_stand_in;
        hooks.evaluate_series_elements = &BuiltinTest::evaluate_series_stand_in;
        saved_hooks_ = install_evaluation_hooks(hooks);
    }

    void TearDown() override {
        install_evaluation_hooks(saved_hooks_);
        reset_builtin_globals(1);
        current_ = nullptr;
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_;
    }

    // ---- Building ------------------------------------------------------------------------
    Symbol* symbol(std::int32_t kind, const char* name) {
        symbols_.push_back(std::make_unique<Symbol>());
        Symbol* s = symbols_.back().get();
        s->kind = kind;
        s->name_length = static_cast<std::uint16_t>(std::strlen(name));
        std::memcpy(s->name, name, s->name_length + 1);
        return s;
    }

    // A cell the stand-in evaluator computes to `value` on first demand.
    ValueCell* lazy_cell(TaggedValue value) {
        cells_.push_back(ValueCell{0, nullptr, value});
        return &cells_.back();
    }

    // An array of rows x columns. In list form (pointers) an empty() element is a null pointer;
    // in stored form every element is a cell.
    Symbol* array(const char* name, int rows, int columns, const std::vector<TaggedValue>& values,
                  bool list_form = true) {
        Symbol* s = symbol(kKwArray, name);
        s->rows = rows;
        s->columns = columns;
        s->element_count = rows * columns;
        if (list_form) {
            s->value_flags = kValueCellPointers;
            pointer_tables_.push_back(std::make_unique<ValueCell*[]>(values.size()));
            ValueCell** table = pointer_tables_.back().get();
            for (std::size_t i = 0; i < values.size(); ++i)
                table[i] = value_tag(values[i]) == kTagEmpty ? nullptr : lazy_cell(values[i]);
            s->cells = table;
        } else {
            stored_.push_back(std::make_unique<ValueCell[]>(values.size()));
            ValueCell* block = stored_.back().get();
            for (std::size_t i = 0; i < values.size(); ++i)
                block[i] = ValueCell{0, nullptr, values[i]};
            s->cells = block;
        }
        return s;
    }

    // A series low..low+n-1 whose elements are computed on demand.
    Symbol* series(const char* name, int low, const std::vector<TaggedValue>& values) {
        Symbol* s = symbol(kKwSeries, name);
        s->value_flags = kValueCellPointers;
        s->rows = low;
        s->columns = low + static_cast<int>(values.size()) - 1;
        element_values_.emplace_back(values.size(), not_available_value());
        pending_.emplace_back(values);
        s->element_values = element_values_.back().data();
        series_values_.push_back({s, &pending_.back()});
        return s;
    }

    ArrayValue* block(int rows, int columns, const std::vector<TaggedValue>& values,
                      std::uint32_t flags = 0) {
        const std::size_t bytes = array_value_bytes(values.size() ? values.size() : 1);
        blocks_.push_back(std::make_unique<std::byte[]>(bytes));
        auto* a = reinterpret_cast<ArrayValue*>(blocks_.back().get());
        a->flags = flags;
        a->rows = rows;
        a->columns = columns;
        for (std::size_t i = 0; i < values.size(); ++i) a->values[i] = values[i];
        return a;
    }

    // An array formula value whose cell holds the ArrayValue once evaluated.
    Symbol* formula(const char* name, ArrayValue* value) {
        Symbol* s = symbol(kSymbolArrayFormula, name);
        s->cells = lazy_cell(make_tagged(kTagArray, value));
        return s;
    }

    // An operation node with the given slots, parent null.
    CodeNode* node(std::int32_t opcode, const std::vector<TaggedValue>& slots) {
        const std::size_t bytes = code_node_bytes(static_cast<int>(slots.size()));
        nodes_.push_back(std::make_unique<std::byte[]>(bytes));
        auto* n = reinterpret_cast<CodeNode*>(nodes_.back().get());
        std::memset(static_cast<void*>(n), 0, bytes);
        n->slot = kSlotRoot;
        n->opcode = opcode;
        for (std::size_t i = 0; i < slots.size(); ++i) n->slots[i] = slots[i];
        return n;
    }

    // An array-formula node: result slot empty, (code, operand count), the operand cells.
    CodeNode* array_call(std::int32_t code, int operands, const std::vector<TaggedValue>& cells) {
        std::vector<TaggedValue> slots = {make_tagged(kTagArray, nullptr),
                                          make_int_pair(code, operands)};
        slots.insert(slots.end(), cells.begin(), cells.end());
        return node(OP_ARRAY_CALL, slots);
    }

    // The elements of the ArrayValue a value holds, row by row.
    static std::vector<TaggedValue> elements(TaggedValue v) {
        auto* a = value_pointer<ArrayValue>(v);
        if (value_tag(v) != kTagArray || !a) {
            ADD_FAILURE() << "not an ArrayValue";
            return {};
        }
        return std::vector<TaggedValue>(a->values, a->values + a->rows * a->columns);
    }
    static std::pair<int, int> shape(TaggedValue v) {
        auto* a = value_pointer<ArrayValue>(v);
        return a ? std::pair<int, int>{a->rows, a->columns} : std::pair<int, int>{0, 0};
    }

    // ---- Faults and counts -----------------------------------------------------------------
    void fail_cell(ValueCell* cell, CellFault fault) { cell_faults_.push_back({cell, fault}); }
    void fail_series(Symbol* s, CellFault fault) { series_faults_.push_back({s, fault}); }
    int evaluations() const { return evaluations_; }

    // ---- Errors ------------------------------------------------------------------------------
    // The text of the reported error that `call` raises.
    static std::string error_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const JovError& error) {
            return error.text();
        }
        ADD_FAILURE() << "no error raised";
        return {};
    }
    // What `call` throws: "restart" for a series restart, the text of a JovError, "nothing"
    // when it throws nothing.
    static std::string thrown_by(const std::function<void()>& call) {
        try {
            call();
        } catch (const DeferredSeriesRestart&) {
            return "restart";
        } catch (const JovError& error) {
            return error.text();
        }
        return "nothing";
    }

private:
    static void apply_fault(CellFault fault) {
        if (fault == CellFault::restart) throw DeferredSeriesRestart{};
        if (fault == CellFault::error) raise_error_text("Cell failed");
    }

    static TaggedValue evaluate_value_stand_in(RunContext&, ValueCell* cell) {
        ++current_->evaluations_;
        for (const auto& [c, fault] : current_->cell_faults_)
            if (c == cell) apply_fault(fault);
        cell->flags |= kCellValid;
        return cell->value;
    }

    static void evaluate_series_stand_in(RunContext&, Symbol* s, std::int32_t first,
                                         std::int32_t last) {
        ++current_->evaluations_;
        for (const auto& [f, fault] : current_->series_faults_)
            if (f == s) apply_fault(fault);
        for (const auto& [sym, values] : current_->series_values_) {
            if (sym != s) continue;
            EXPECT_GE(first, s->low_bound());
            EXPECT_LE(last, s->high_bound());
            for (std::int32_t i = first; i <= last; ++i)
                s->element_values[i - s->low_bound()] = (*values)[i - s->low_bound()];
        }
    }

    inline static BuiltinTest* current_ = nullptr;
    EvaluationHooks saved_hooks_;
    int saved_batch_ = 0;
    int saved_log_ = 0;
    int evaluations_ = 0;
    std::vector<std::unique_ptr<Symbol>> symbols_;
    std::deque<ValueCell> cells_;
    std::vector<std::unique_ptr<ValueCell*[]>> pointer_tables_;
    std::vector<std::unique_ptr<ValueCell[]>> stored_;
    std::deque<std::vector<TaggedValue>> element_values_;
    std::deque<std::vector<TaggedValue>> pending_;
    std::vector<std::pair<Symbol*, const std::vector<TaggedValue>*>> series_values_;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::vector<std::unique_ptr<std::byte[]>> nodes_;
    std::vector<std::pair<ValueCell*, CellFault>> cell_faults_;
    std::vector<std::pair<Symbol*, CellFault>> series_faults_;
};

}  // namespace jov::test
