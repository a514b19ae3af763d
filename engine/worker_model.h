// A model of a worker's own: a compiled model in a run context of its own, compiled on the
// worker's thread from the text of the program another context's model was compiled from, and
// run with that context's run settings. Workers of a parallel loop each run one beside the
// others: the run and compile state they use is their thread's (lang and engine keep it per
// thread), and the model, its symbols' values and its steps' marks are the worker's alone.
#pragma once

#include <string>
#include <string_view>

#include "engine/run_context.h"

namespace jov {

class WorkerModel {
public:
    // Compiles `program` (the text of the program `like` runs, `name` standing for it in
    // error texts) on the calling thread. Raises as the compile does, showing nothing.
    WorkerModel(const RunContext& like, std::string_view program, const std::string& name);
    ~WorkerModel();
    WorkerModel(const WorkerModel&) = delete;
    WorkerModel& operator=(const WorkerModel&) = delete;

    RunContext& context() { return context_; }
    CompiledModel& model() { return model_; }

private:
    CompiledModel model_;
    RunOptions options_;
    RunContext context_;
};

// Gives a worker's model `to` the state `from` is in before a loop: the events' default and held
// states and the fixed marks of the steps. Both models come from one program, so their events
// and steps are listed in the same order.
void take_model_state(const CompiledModel& from, CompiledModel& to);

// Compiles `program` into the model of the worker's context again, on the calling thread, as
// WorkerModel's constructor did: what was set on the model before that a compile reads (its
// gamble settings) applies, and what the user answered about the other model is the compile's
// own again. The session log gets what a compile of the program titled `title` writes in the log
// settings of `like`. Raises as the compile does, showing nothing.
void compile_worker_model_again(RunContext& worker, const RunContext& like,
                                std::string_view program, const std::string& name,
                                const std::string& title);

}  // namespace jov
