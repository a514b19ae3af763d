// The runs of a loop whose items are independent runs of one model (tornado bars, rainbow
// points), on several workers: each worker compiles a model of its own from the program the
// model was compiled from, takes the model's state and runs the items it is handed one after
// another as the calling thread would run them, keeping each item's session-log text. The
// workers touch no document and no session-wide output: the caller writes the items' logs out
// and records their results in item order. A model whose runs reach past a model of the worker's
// own, or too small to pay for the compiles, runs its items on the calling thread alone.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "engine/analysis.h"

namespace jov {

struct RunContext;
struct CompiledModel;
struct Symbol;
struct ValueCell;

struct WorkerProgram {
    std::string text;  // empty: the items run on the calling thread
    std::string name;  // the source the error texts name
};

// The program for the workers of a loop of `items` runs of the context's model by `method`:
// the text of the program document the model is a current compile of, when the machine has
// several workers, the tree has at least kWorkerPathsLeast paths, nothing is simulated and
// neither the model nor its runs reach past the worker's own model (links, user-function
// libraries, replayed or recorded endpoints, tree display, portfolio or event tornado runs).
WorkerProgram program_for_workers(const RunContext& context, AnalysisMethod method,
                                  std::size_t items);

// The program for the workers of a Monte Carlo run's chunks of samples
// (engine/sample_chunks.h): the text of the program document the context's model is a current
// compile of, from that document alone; empty otherwise. Whether the run itself can be split
// the engine judges.
WorkerProgram program_for_sample_chunks(const RunContext& context);

// The fewest paths of a model whose loops go to workers: below this the runs of an item take
// less time than a worker's compile of the program.
inline constexpr double kWorkerPathsLeast = 4096.0;

// As program_for_workers, for a loop whose every item compiles the program again (with settings
// of its own) before its runs: a worker's own compile then costs no more than one item, and a
// tree of any size goes to the workers; the model may also be the program's compile in the
// default run context.
WorkerProgram program_for_compiling_workers(const RunContext& context, AnalysisMethod method,
                                            std::size_t items);

// The value `symbol` of another model compiled from the same program as `to`, in `to`; its cell
// `cell` (null: none) by position. Raises when `to` has no such value.
Symbol* symbol_in(const Symbol& symbol, const CompiledModel& to);
ValueCell* cell_in(const Symbol& symbol, const ValueCell* cell, const Symbol& in);

// Runs the `items` of a loop on up to worker_count() workers. Each worker compiles `program`
// with the run settings of `context`, takes the state of the context's model (the events'
// default and held states, the steps' fixed marks), calls start(its context) once and then the
// function start gave for each item it is handed, with a SessionLogKeeper keeping the item's log
// in logs[item]. False, with logs emptied, when a worker failed: its error was shown nowhere, and
// the caller runs the items itself, which reports the error as a run on one worker does.
bool run_on_workers(RunContext& context, const WorkerProgram& program, std::size_t items,
                    const std::function<std::function<void(std::size_t)>(RunContext&)>& start,
                    std::vector<KeptSessionLog>& logs);

}  // namespace jov
