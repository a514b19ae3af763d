#include "grids/filter_engine.h"

#include <bit>
#include <cstdint>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/command.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "grids/grid_filter.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/driver.h"
#include "lang/program.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "workspace/desktop_session.h"

namespace jov {

GridFilterFastPaths grid_filter_fast_paths;

namespace {

// The first cell of a value symbol of the compiled program; null when it is no value.
ValueCell* value_cell(Symbol* symbol) {
    if (symbol == nullptr || symbol->kind != kKwValue || symbol->cell_count < 1 || symbol->cells == nullptr)
        return nullptr;
    return (symbol->value_flags & kValueCellPointers) ? static_cast<ValueCell**>(symbol->cells)[0]
                                                      : static_cast<ValueCell*>(symbol->cells);
}

}  // namespace

FilterEngine::FilterEngine(RunContext& context, DesktopSession& session)
    : context_(context), session_(session), captures_(log_state.text_capture_count) {
    session_.SetRun(&context_);
    context_.policy_store_in_use = nullptr;
}

FilterEngine::~FilterEngine() {
    while (log_state.text_capture_count > captures_) text_capture_end();
    session_.SetRun(nullptr);
}

void FilterEngine::Compile(const std::string& text, bool quiet) {
    filter_ = nullptr;
    symbols_.clear();
    cells_.clear();
    context_.Reset(true, true);
    // An earlier failed compile may have left no run current; this one needs its context.
    session_.SetRun(&context_);
    scanner_globals.source_marker = SourceMarker{};
    const auto size = static_cast<std::uint32_t>(text.size() + 0x1000);
    text_capture_begin(size, size);
    log_state.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
    compile_generated_program(*context_.compiled_model, kFilterProgramTitle, 1, 0, nullptr,
                              [quiet](const JovError& error) {
                                  if (!quiet && !error.silent()) show_warning(error.text());
                              });
    while (log_state.text_capture_count > captures_) text_capture_end();
}

int FilterEngine::ErrorColumn() const { return scanner_globals.the_scanner.token_column; }

bool FilterEngine::Bind(int last_column) {
    CompiledModel& model = *context_.compiled_model;
    symbols_.assign(static_cast<std::size_t>(last_column) + 1, nullptr);
    cells_.assign(static_cast<std::size_t>(last_column) + 1, nullptr);
    for (int j = 1; j <= last_column; ++j) {
        symbols_[static_cast<std::size_t>(j)] = model.FindSymbol("Col_" + std::to_string(j));
        cells_[static_cast<std::size_t>(j)] = value_cell(symbols_[static_cast<std::size_t>(j)]);
    }
    filter_symbol_ = model.FindSymbol("filter");
    filter_ = value_cell(filter_symbol_);
    primed_ = false;
    fast_ = filter_ != nullptr && grid_filter_fast_paths.row_values && PlainProgram();
    return filter_ != nullptr;
}

// The columns are plain numbers read only by "filter", which nothing reads: a new number of a
// column then makes only the filter's cell stale.
bool FilterEngine::PlainProgram() const {
    if (filter_symbol_->referrer_list != nullptr || (filter_symbol_->value_flags & kValueCellPointers))
        return false;
    for (std::size_t j = 1; j < symbols_.size(); ++j) {
        const Symbol* s = symbols_[j];
        if (s == nullptr || cells_[j] == nullptr) continue;
        if (s->value_flags & (kValueInteger | kValueProb | kValueCellPointers)) return false;
        for (const CodeLeaf* leaf = s->referrer_list; leaf; leaf = leaf->next_referrer)
            if (leaf->owner != filter_symbol_ || leaf->cell != filter_) return false;
    }
    return true;
}

void FilterEngine::AssignChanged(const std::vector<double>& columns) {
    bool changed = false;
    for (std::size_t j : read_) {
        ValueCell* cell = cells_[j];
        if (std::bit_cast<std::uint64_t>(cell->value) == std::bit_cast<std::uint64_t>(columns[j]))
            continue;
        cell->value = columns[j];
        if (!changed) {
            // Only these symbols take state bits from an invalidation of the columns.
            for (std::size_t k : read_) symbols_[k]->state_word &= kLinkStateBits;
            filter_symbol_->state_word &= kLinkStateBits;
            changed = true;
        }
        struct Selective {
            Selective() { evaluator.selective_cache_invalidation = 1; }
            ~Selective() { evaluator.selective_cache_invalidation = 0; }
        } selective;
        invalidate_dependents(context_, symbols_[j], kAllLow, kAllHigh);
    }
}

double FilterEngine::Evaluate(const std::vector<double>& columns) {
    if (fast_ && primed_) {
        AssignChanged(columns);
        return evaluate_value(context_, filter_);
    }
    if (fast_) {
        read_.clear();
        for (std::size_t j = 1; j < cells_.size() && j < columns.size(); ++j)
            if (cells_[j] != nullptr && symbols_[j]->referrer_list != nullptr) read_.push_back(j);
        primed_ = true;
    }
    for (std::size_t j = 1; j < cells_.size() && j < columns.size(); ++j) {
        ValueCell* cell = cells_[j];
        if (cell == nullptr) continue;
        cell->value = columns[j];
        assign_value(context_, symbols_[j], cell);
        cell->flags |= kCellValid;
    }
    return evaluate_value(context_, filter_);
}

}  // namespace jov
