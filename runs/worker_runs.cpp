/*
 * Decides whether a loop of independent model runs may go to several workers, and runs it there.
 * One of the program_for functions yields the source text, or an empty program when the loop must
 * stay on the calling thread; run_on_workers then compiles that text in each worker and lets the
 * workers draw item numbers from one shared counter. Since each worker has a model of its own,
 * symbol_in and cell_in carry the caller's symbols and cells over to it, by name and by position.
 */
#include "runs/worker_runs.h"

#include <algorithm>
#include <atomic>
#include <string_view>

#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "engine/worker_model.h"
#include "engine/worker_pool.h"
#include "lang/compiled_model.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

bool simulates(AnalysisMethod method) {
    return method == AnalysisMethod::kMonteCarlo || method == AnalysisMethod::kDiscreteSimulation;
}

// The text of the program document the context's model is a current compile of, and of nothing
// else; with `default_context_too`, the model may be the program's compile in the default run
// context. Empty otherwise.
WorkerProgram program_text(const RunContext& context, bool default_context_too) {
    const auto* program = dynamic_cast<const CEditTextDoc*>(context.run_document);
    if (!context.compiled_model || !program || !program->HasText() ||
        (context.compiled_model != &program->compiled_model && !default_context_too) ||
        !context_compile_is_current(*program, context))
        return {};
    // A model that draws on a second compiled model could not be rebuilt from this one text, so
    // the program's own compile must be the sole source. In the default run context this test also
    // ties the model to the document.
    const std::vector<CompiledModel*> sources = compiled_model_references(*context.compiled_model);
    if (sources.size() != 1 || sources.front() != &program->compiled_model) return {};
    return {program->Text(), program->source_path.empty() ? program->title : program->source_path};
}

// The program for the workers of a loop whose model has at least `paths_least` paths; with
// `default_context_too`, the model may be the program's compile in the default run context.
WorkerProgram program_for(const RunContext& context, AnalysisMethod method, std::size_t items,
                          double paths_least, bool default_context_too) {
    if (items < 2 || worker_count() < 2 || simulates(method)) return {};
    const CompiledModel& model = *context.compiled_model;
    if (model.sequence.path_count < paths_least || model.settings.requires_monte_carlo ||
        model.settings.user_function_used || !model.metric_ranges.empty() ||
        !model.driver_ranges.empty() || model.link_states_used ||
        user_library_globals.user_function_libraries || context.link_context != &context ||
        context.rollback_state.output.tree_display_levels > 0 ||
        context.rollback_state.flags.portfolio_run || context.rollback_state.flags.event_tornado ||
        (context.endpoint_database.flags & (kEndpointsRecording | kEndpointsPlayingBack)))
        return {};
    return program_text(context, default_context_too);
}

}  // namespace

// The path count is compared with "less than": a tree of 4095 paths stays on the calling thread,
// one of 4096 goes to the workers.
WorkerProgram program_for_workers(const RunContext& context, AnalysisMethod method,
                                  std::size_t items) {
    return program_for(context, method, items, kWorkerPathsLeast, false);
}

WorkerProgram program_for_compiling_workers(const RunContext& context, AnalysisMethod method,
                                            std::size_t items) {
    return program_for(context, method, items, 0.0, true);
}

WorkerProgram program_for_sample_chunks(const RunContext& context) {
    return program_text(context, false);
}

// Equal cell counts and an equal cell layout are required because cell_in afterwards indexes the
// found symbol by position without checking it again.
Symbol* symbol_in(const Symbol& symbol, const CompiledModel& to) {
    Symbol* out = to.FindSymbol(symbol.name_view());
    if (!out || out->cell_count != symbol.cell_count ||
        (out->value_flags & kValueCellPointers) != (symbol.value_flags & kValueCellPointers))
        raise_engine_error(kErrValueNotFound);
    return out;
}

// Finds the cell by address, in an array of cells or of cell pointers. A cell at index 2 of symbol
// gives index 2 of in, so in must be the match that symbol_in returned.
ValueCell* cell_in(const Symbol& symbol, const ValueCell* cell, const Symbol& in) {
    if (!cell) return nullptr;
    const bool pointers = (symbol.value_flags & kValueCellPointers) != 0;
    for (std::int32_t i = 0; i < symbol.cell_count; ++i) {
        const ValueCell* at = pointers ? static_cast<ValueCell* const*>(symbol.cells)[i]
                                       : static_cast<const ValueCell*>(symbol.cells) + i;
        if (at == cell)
            return pointers ? static_cast<ValueCell* const*>(in.cells)[i]
                            : static_cast<ValueCell*>(in.cells) + i;
    }
    raise_engine_error(kErrValueNotFound);
}

bool run_on_workers(RunContext& context, const WorkerProgram& program, std::size_t items,
                    const std::function<std::function<void(std::size_t)>(RunContext&)>& start,
                    std::vector<KeptSessionLog>& logs) {
    // Sized before the workers start, so that they write to separate elements and the vector does
    // not move under them.
    logs.assign(items, KeptSessionLog{});
    const std::size_t workers = std::min<std::size_t>(worker_count(), items);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const CompiledModel& model = *context.compiled_model;
    try {
        parallel_for(
            workers,
            [&](std::size_t) {
                WorkerErrors errors;
                try {
                    WorkerModel worker(context, program.text, program.name);
                    take_model_state(model, worker.model());
                    RunBinding binding(worker.context());
                    const std::function<void(std::size_t)> item = start(worker.context());
                    // The failure flag is read before a number is drawn. With 3 items the counter
                    // hands out 0, 1 and 2, and a worker that draws 3 or more stops.
                    for (std::size_t i; !failed.load() && (i = next.fetch_add(1)) < items;) {
                        SessionLogKeeper keeper(logs[i]);
                        item(i);
                    }
                } catch (...) {
                    // Tells the other workers to stop after their current item; the rethrown error
                    // ends in the outer catch, which turns it into false.
                    failed.store(true);
                    throw;
                }
            },
            static_cast<unsigned>(workers));
    } catch (...) {
        logs.clear();
        return false;
    }
    return true;
}

}  // namespace jov
