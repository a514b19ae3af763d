// Shared set-up of the expression compiler tests: a compiled model with its
// run context, the program scanner reading a caller's text, a recording
// stand-in for the engine's folding, and helpers to make symbols and events.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "tests/support/model_fixture.h"

namespace jov {

// What the folding stand-in was handed, and what it answers.
struct FoldRecord {
    std::int32_t opcode = 0;
    std::vector<TaggedValue> slots;
};

struct FoldProbe {
    std::vector<FoldRecord> calls;
    TaggedValue result = 42.5;
    int size_calls = 0;
};

inline FoldProbe* active_probe = nullptr;
inline constexpr int kRecordedSlots = 8;

inline TaggedValue probe_fold(CompiledModel&, CodeNode* node) {
    FoldRecord r;
    r.opcode = node->opcode;
    // Read no further than the node's pool chunk.
    const std::size_t room =
        (pool_chunk_size(node) - 4 - offsetof(CodeNode, slots)) / sizeof(TaggedValue);
    const std::size_t n = room < kRecordedSlots ? room : kRecordedSlots;
    r.slots.assign(node->slots, node->slots + n);
    r.slots.resize(kRecordedSlots, 0.0);
    active_probe->calls.push_back(r);
    return active_probe->result;
}

inline void probe_size(CompiledModel&, CodeNode*, int, int, int) { ++active_probe->size_calls; }

// The engine as the expression compiler sees it: the run records as the engine keeps them, with
// the recording fold probe in place of the engine's folding.
class ProbeEngine : public EngineForCompiler {
public:
    bool folds_builtins() const override { return true; }
    TaggedValue fold_builtin(CompiledModel& model, CodeNode* node) override {
        return probe_fold(model, node);
    }
    void size_array_node(CompiledModel& model, CodeNode* node, int count, int first_slot,
                         int fold) override {
        probe_size(model, node, count, first_slot, fold);
    }
};
inline ProbeEngine probe_engine;

struct CompileResult {
    std::string error;      // the error's text when the compile raised
    int error_column = -1;  // token_column of the scanner at the error
    int next_kind = -1;     // the current token after the compile
};

class ExprTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    FoldProbe probe;
    Symbol* owner = nullptr;

    void SetUp() override {
        options.expression_optimization = 0;
        expression_globals = ExpressionGlobals{};
        active_probe = &probe;
        install_compiler_engine(&probe_engine);
        scanner_construct(scanner_globals.the_scanner);
    }

    void TearDown() override {
        active_probe = nullptr;
        expression_globals = ExpressionGlobals{};
    }

    CompileResult compile(std::string_view text, ValueCell& cell,
                          const ExpressionModes& modes = {}) {
        CompileResult result;
        scan_open(scanner_globals.the_scanner);
        scan_set_text(scanner_globals.the_scanner, text);
        scan_next_token(scanner_globals.the_scanner);
        try {
            compile_expression(model, &cell, modes, owner);
        } catch (const JovError& error) {
            result.error = error.text();
            result.error_column = scanner_globals.the_scanner.token_column;
        }
        result.next_kind = scanner_globals.the_scanner.current_kind;
        scan_close(scanner_globals.the_scanner);
        return result;
    }

    // Compiles text that must fold to a constant and returns the constant.
    TaggedValue fold(std::string_view text, const ExpressionModes& modes = {}) {
        ValueCell cell{};
        CompileResult r = compile(text, cell, modes);
        EXPECT_EQ(r.error, "") << text;
        EXPECT_EQ(cell.flags, kCellCompiled | kCellValid) << text;
        EXPECT_EQ(cell.code, nullptr) << text;
        return cell.value;
    }

    std::string error_of(std::string_view text, const ExpressionModes& modes = {}) {
        ValueCell cell{};
        CompileResult r = compile(text, cell, modes);
        EXPECT_EQ(cell.flags, 0u) << text;
        EXPECT_EQ(cell.code, nullptr) << text;
        return r.error;
    }

    template <typename T>
    T* zeroed(std::size_t bytes = sizeof(T)) {
        return fixture::pool_zeroed<T>(model, bytes);
    }

    Symbol* add_symbol(std::string_view name, std::int32_t kind) {
        EXPECT_EQ(lookup_value_name(model, name, kMustNotExist, false), nullptr);
        return new_symbol(model, kind, name);
    }

    // A value whose one cell holds a constant number but is read at run time.
    Symbol* add_value(std::string_view name, double v = 0.0) {
        Symbol* s = add_symbol(name, kKwValue);
        auto* cell = zeroed<ValueCell>();
        cell->flags = kCellCompiled | kCellValid;
        cell->value = v;
        s->cells = cell;
        s->cell_count = 1;
        return s;
    }

    Symbol* add_const(std::string_view name, TaggedValue v) {
        Symbol* s = add_symbol(name, kKwConst);
        auto* cell = zeroed<ValueCell>();
        cell->flags = kCellCompiled | kCellValid;
        cell->value = v;
        s->cells = cell;
        s->cell_count = 1;
        return s;
    }

    // A list-form array of constant cells (null pointers where `present` is false).
    Symbol* add_array(std::string_view name, int rows, int columns,
                      const std::vector<double>& values) {
        Symbol* s = add_symbol(name, kKwArray);
        s->rows = rows;
        s->columns = columns;
        s->value_flags |= kValueCellPointers;
        auto** table = zeroed<ValueCell*>(sizeof(ValueCell*) * rows * columns);
        for (int i = 0; i < rows * columns && i < static_cast<int>(values.size()); ++i) {
            auto* cell = zeroed<ValueCell>();
            cell->flags = kCellCompiled | kCellValid;
            cell->value = values[i];
            table[i] = cell;
        }
        s->cells = table;
        s->element_count = values.empty() ? 0 : rows * columns;
        return s;
    }

    Event* add_event(std::string_view name, int states, std::int32_t kind = kEventChance) {
        auto* e = zeroed<Event>();
        e->kind = kind;
        e->state_count = states;
        e->name_length = static_cast<std::uint16_t>(name.size());
        std::memcpy(e->name, name.data(), name.size());
        e->next = model.event_list;
        model.event_list = e;
        return e;
    }

    CodeLeaf* chain_of(const ValueCell& cell) { return cell_leaf_chain_of(&cell); }

    std::vector<CodeLeaf*> leaves_of(const ValueCell& cell) {
        std::vector<CodeLeaf*> out;
        for (CodeLeaf* l = chain_of(cell); l; l = l->next_leaf) out.push_back(l);
        return out;
    }

    static CodeNode* parent_of(const CodeLeaf* leaf) {
        return static_cast<CodeNode*>(leaf->parent);
    }
    static CodeNode* parent_of(const CodeNode* node) {
        return static_cast<CodeNode*>(node->parent);
    }
    static CodeLeaf* pointer_slot(const CodeNode* node, int slot) {
        return value_pointer<CodeLeaf>(node->slots[slot]);
    }

private:
    fixture::BatchSession batch_;
    fixture::CompilerServicesSaved services_;
};

}  // namespace jov
