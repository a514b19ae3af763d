#include "engine/worker_model.h"

#include "engine/rollback.h"
#include "lang/compiled_model.h"
#include "lang/driver.h"
#include "lang/events.h"
#include "lang/sequence.h"
#include "lang/scanner.h"

namespace jov {

namespace {

// Gives back the buffers of this thread's program scanner: a worker's thread may end with the
// loop, and what its scanner's pool holds would be lost with it.
void close_thread_scanner() { scan_close(scanner_globals.the_scanner); }

}  // namespace

WorkerModel::WorkerModel(const RunContext& like, std::string_view program,
                         const std::string& name) {
    if (like.run_options) options_ = *like.run_options;
    context_.run_options = &options_;
    context_.compiled_model = &model_;
    model_.owning_run_context = &context_;
    context_.distribution_intervals = like.distribution_intervals;
    context_.rollback_state.flags = like.rollback_state.flags;
    context_.rollback_state.flags.running = 0;
    context_.rollback_state.flags.run_in_progress = 0;
    context_.rollback_state.output = like.rollback_state.output;
    // The worker's compile and runs write nothing to the session and show no progress.
    context_.rollback_state.output.log_suppressed = 1;
    context_.rollback_state.output.show_progress = 0;
    context_.rollback_state.output.tree_display_levels = 0;
    RunBinding binding(context_);
    try {
        compile_worker_program(model_, program, name);
    } catch (...) {
        close_thread_scanner();
        throw;
    }
    // The questions the user answered about the other model hold for this one.
    if (const CompiledModel* answered = like.compiled_model) {
        model_.fast_sequence_evaluation = answered->fast_sequence_evaluation;
        model_.linearity_question_asked = answered->linearity_question_asked;
        model_.halt_question_asked = answered->halt_question_asked;
    }
}

void take_model_state(const CompiledModel& from, CompiledModel& to) {
    const Event* e = from.event_list;
    for (Event* t = to.event_list; e && t; e = e->next, t = t->next) {
        t->default_state = e->default_state;
        t->chosen_state = e->chosen_state;
    }
    const EventNode* n = from.sequence.event_nodes;
    for (EventNode* t = to.sequence.event_nodes; n && t; n = n->next_in_model, t = t->next_in_model)
        t->flags = static_cast<std::uint16_t>((t->flags & ~kNodeFixed) | (n->flags & kNodeFixed));
}

WorkerModel::~WorkerModel() { close_thread_scanner(); }

void compile_worker_model_again(RunContext& worker, const RunContext& like,
                                std::string_view program, const std::string& name,
                                const std::string& title) {
    struct LogSetting {
        std::int32_t& suppressed;
        const std::int32_t own = suppressed;
        ~LogSetting() { suppressed = own; }
    } log{worker.rollback_state.output.log_suppressed};
    log.suppressed = like.rollback_state.output.log_suppressed;
    RunBinding binding(worker);
    compile_worker_program_logged(*worker.compiled_model, program, name, title);
}

}  // namespace jov
