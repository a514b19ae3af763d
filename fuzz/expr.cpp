// Compiles arbitrary expressions against a small model and releases them again.
//
// The first byte chooses the compile modes, the rest is the expression text.
// Errors are the integer exception of the error facility. After every input
// the compiled code is released and no Symbol may still list a reference
// leaf; the model's pool is then released as a whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/errors.h"
#include "core/pool.h"
#include "engine/compiler_engine.h"
#include "engine/run_context.h"
#include "fuzz/fuzz_support.h"
#include "lang/code.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/sheet_link.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace {

using namespace jov;

// Built-ins answer 0; array nodes keep their result slot as it is.
// The engine for the expression compiler: the run records, with every fold giving 0 and no
// array node sized.
class ZeroFoldEngine : public EngineForCompiler {
public:
    bool folds_builtins() const override { return true; }
    TaggedValue fold_builtin(CompiledModel&, CodeNode*) override { return 0.0; }
    void size_array_node(CompiledModel&, CodeNode*, int, int, int) override {}
};
ZeroFoldEngine zero_fold_engine;

RunContext* context;
CompiledModel* model;
RunOptions* options;
fuzz::QuietLink quiet_link;

template <typename T>
T* zeroed(std::size_t bytes = sizeof(T)) {
    void* p = pool_alloc_checked(model->compile_pool, static_cast<std::uint32_t>(bytes));
    std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}

Symbol* add(std::string_view name, std::int32_t kind) {
    lookup_value_name(*model, name, kNoCheck, false);
    return new_symbol(*model, kind, name);
}

ValueCell* constant_cell(double v) {
    auto* cell = zeroed<ValueCell>();
    cell->flags = kCellCompiled | kCellValid;
    cell->value = v;
    return cell;
}

// Values x and y, a binary b, a const k, a 2 x 2 array a, a series s from
// 1 to 5 and a chance event E with two states.
void build_model() {
    Symbol* x = add("x", kKwValue);
    x->cells = constant_cell(1);
    x->cell_count = 1;
    Symbol* y = add("y", kKwValue);
    y->cells = constant_cell(2);
    y->cell_count = 1;
    Symbol* b = add("b", kKwValue);
    b->cells = constant_cell(0.5);
    b->cell_count = 1;
    b->fault_tree_marks = 3;
    Symbol* k = add("k", kKwConst);
    k->cells = constant_cell(3);
    k->cell_count = 1;
    Symbol* a = add("a", kKwArray);
    a->rows = 2;
    a->columns = 2;
    a->value_flags = kValueCellPointers;
    auto** table = zeroed<ValueCell*>(4 * sizeof(ValueCell*));
    for (int i = 0; i < 4; ++i) table[i] = constant_cell(i);
    a->cells = table;
    a->element_count = 4;
    Symbol* s = add("s", kKwSeries);
    s->rows = 1;
    s->columns = 5;
    s->segment_count = 1;
    s->value_flags = kValueCellPointers;
    auto** intervals = zeroed<ValueCell*>(sizeof(ValueCell*));
    intervals[0] = constant_cell(0);
    s->cells = intervals;
    auto* e = zeroed<Event>();
    e->kind = kEventChance;
    e->state_count = 2;
    e->name_length = 1;
    e->name[0] = 'E';
    model->event_list = e;
}

void check_no_referrers() {
    for (Symbol* s = model->symbol_list; s; s = s->next)
        if (s->referrer_list) std::abort();
    const ExpressionContext& ctx = expression_globals.expression_context;
    if (ctx.position_symbol && ctx.position_symbol->referrer_list) std::abort();
    if (ctx.na_symbol && ctx.na_symbol->referrer_list) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool initialised = [] {
        error_state.compile_error_mode = 1;  // errors are recorded, never shown
        error_state.batch_mode = 1;          // questions answer by themselves
        context = new RunContext;
        model = new CompiledModel;
        options = new RunOptions;
        context->compiled_model = model;
        context->run_options = options;
        model->owning_run_context = context;
        model->quiet = 1;
        install_compiler_engine(&zero_fold_engine);
        set_sheet_link(&quiet_link);
        scanner_construct(scanner_globals.the_scanner);
        return true;
    }();
    (void)initialised;
    // The compiles and loads of this input work in the context.
    RunBinding binding(*context);
    if (size == 0 || size >= kLineBufferSize) return 0;

    const std::uint8_t modes_byte = data[0];
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    reset_expression_globals();
    expression_globals.expression_model_marks.attribute_count = 3;
    expression_globals.compiling_program = (modes_byte & 0x80) ? 1 : 0;
    options->expression_optimization = (modes_byte & 0x40) ? 1 : 0;
    try {
        build_model();
    } catch (const JovError&) {
        std::abort();
    }

    ExpressionModes modes;
    modes.const_required = modes_byte & 0x01;
    modes.prob_allowed = (modes_byte >> 1) & 1;
    modes.utility_mode = (modes_byte >> 2) & 1;
    modes.objective_mode = (modes_byte >> 2) & 1;
    modes.series_mode = (modes_byte >> 3) & 1;
    modes.array_result = (modes_byte >> 4) & 1;
    modes.ranges_allowed = (modes_byte >> 5) & 1;
    modes.functions_allowed = (modes_byte >> 5) & 1;

    ValueCell cell{};
    try {
        scan_open(scanner_globals.the_scanner);
        scan_set_text(scanner_globals.the_scanner, text);
        scan_next_token(scanner_globals.the_scanner);
        compile_expression(*model, &cell, modes, nullptr);
    } catch (const JovError&) {
        if (cell.flags != 0 || cell.code != nullptr) std::abort();
    }
    scan_close(scanner_globals.the_scanner);
    if (cell.flags & kCellCompiled) free_expression(*model, &cell);
    check_no_referrers();

    model->Release();
    reset_expression_globals();
    expression_globals.compiling_program = 0;
    return 0;
}
